/*
 * Turns the control points of the surface's layers into pixel geometry and paints it.
 * handleViewAreaUpdate derives the plot rectangle from the view's size, then updatePointViews
 * rebuilds the point boxes, segments and slider records from the layers, and the number labels,
 * hairlines and rulers follow from those. Changes flagged in between are caught up in isDrawable,
 * which redoes the layout without recomputing the plot rectangle. paint only reads the finished
 * records, so it relies on a layout having run since the last change. Box centres and slider
 * rectangles are relative to the view, while pixel positions and segment ends include the view's
 * origin.
 */
#include "UI/Controls/CControlSurfaceEvents.h"

#include "Core/AppInit.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/ViewAreaContext.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CRuler.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CControlSurfaceVisual";
constexpr double kEpsilon = 2.220446049250313e-16;

// The nearest integer, halves away from zero.
int32_t nearest(double v)
{
    return roundToInt(v);
}

// A position snapped to a tenth of a pixel.
double tenth(double v)
{
    // 12.34 becomes 123.4, then 123, then 12.3.
    return nearest(10.0 * v) / 10.0;
}

// Limits to [0, 1]; a NaN position counts as 0, so it never reaches a
// pixel or an integer conversion.
double clamp01(double v)
{
    // The comparison comes first because it is false for NaN, which selects 0.0; std::min alone
    // would hand the NaN back.
    return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

// Image numbers of the slider images, from the base S of the layer's
// orientation.
constexpr int32_t kSliderHorizontal = 200;
constexpr int32_t kSliderVertical = 100;
// The offsets below are added to a base: a vertical layer's knob is 100, its selected knob 101 and
// the end of its bar 104.
constexpr int32_t kKnobSelected = 1;
constexpr int32_t kBarStart = 2;
constexpr int32_t kBarBody = 3;
constexpr int32_t kBarEnd = 4;
constexpr int32_t kKnobShadow = 5;

} // namespace

void CControlSurfaceVisual::setBaseColorName(const CString& name)
{
    if (colorTable)
        colorTable->setBaseColorName(name);
}

// Looks for the layer's own swatch first and falls back to the surface's. False means that a
// required swatch did not resolve or that the object found gives no colour names; an index without
// a colour is still a success, with an empty name.
bool CControlSurfaceVisual::colorNameOf(int32_t layer, int32_t index, CString& name)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    CObject* swatch = d ? d->colorSwatch.resolve() : nullptr;
    if (!swatch)
        swatch = colorSwatch.resolve();
    if (!swatch && (!d || !d->colorSwatch.isRequired) && !colorSwatch.isRequired) {
        // No swatch named anywhere: the colour the sliders' swatch gives
        // index 0, and no colour for the others.
        name = CString(index == 0 ? "CSSliderBar" : "");
        return true;
    }
    // The cast of a null swatch is null too, so this also catches a required swatch that did not
    // resolve.
    auto* source = dynamic_cast<CColorNameSource*>(swatch);
    if (!source)
        return false;
    if (!source->getColorName(index, name))
        name = CString();
    return true;
}

// Brings deferred work up to date before answering whether there is something to draw. The result
// is a bool, so errors go to logAndDropError instead of the caller.
bool CControlSurfaceVisual::isDrawable()
{
    // The flag is cleared before the work, so a failed layout is not retried on every pass and a
    // request raised during the update is kept for the next one.
    if (isLayoutDirty) {
        isLayoutDirty = false;
        logAndDropError(updatePointViews());
        // The hairlines follow the sliders of this layout too.
        logAndDropError(updateSliderHairlines());
    }
    if (needsRefresh) {
        needsRefresh = false;
        logAndDropError(updateCurrentGraphPoint(false));
    }
    storeGroupSelection();
    // A pending selection stays pending until its point exists, and is then cleared so that it is
    // applied once.
    if (isExistingPoint(pendingSelection)) {
        logAndDropError(selectReadoutBand(pendingSelection));
        logAndDropError(updateCursorReadout());
        logAndDropError(updateDbDeltaReadout());
        logAndDropError(updateCurrentGraphPoint(false));
        pendingSelection = kNoPoint;
    }
    return isSliderMode || isAreaSelecting || !segments.empty() || isSimpleXYParamMode || !pointBoxes.empty() ||
           isCrosshairShown;
}

// Keeps a pool of label children, matched to the point boxes by position. The pool grows here but
// does not shrink: labels beyond the last box are hidden and used again later.
CError* CControlSurfaceVisual::updatePointNumberLabels()
{
    if (maxPointNumberShown <= 0)
        return nullptr;
    // With three labels and five boxes this creates "point-num-4" and "point-num-5".
    while (pointNumberLabels.size() < pointBoxes.size()) {
        CObject* child = nullptr;
        CString name("point-num-");
        name.append(CString::fromInt((int32_t)pointNumberLabels.size() + 1));
        if (CError* e = createChild(&child, getAttrString(CString("point-num-tag")), name, true, nullptr, nullptr))
            return makeError(e, kPath, 761, fullName, emptyString);
        auto* target = new CTarget<CView*>();
        target->setup(this, child->getFullName(), emptyString, nullptr, emptyString);
        target->isRequired = true;
        pointNumberLabels.push_back(target);
    }
    const double scale = UIScale > 0.0 ? UIScale : 1.0;
    for (size_t k = 0; k < pointNumberLabels.size(); ++k) {
        CView* label = pointNumberLabels[k]->resolve();
        if (!label)
            continue;
        // A label without a box gets an empty text and so takes the same hiding path as a point
        // without one. Past this check k is a valid index into pointBoxes.
        const CString text = k < pointBoxes.size() ? getPointLabelText(pointBoxes[k]->ref) : CString();
        if (text.isEmpty()) {
            if (CError* e = label->setAttrInt(CString("is-hidden"), 1, true))
                return makeError(e, kPath, k < pointBoxes.size() ? 777 : 800, fullName, emptyString);
            continue;
        }
        if (CError* e = label->setAttr(CString("title"), text, true))
            return makeError(e, kPath, 783, fullName, emptyString);
        if (CError* e = label->setAttrInt(CString("is-hidden"), 0, true))
            return makeError(e, kPath, 790, fullName, emptyString);
        if (label->viewArea) {
            // The offset from the centre grows with the scale: a centre at 200 with scale 2 puts
            // the border at 180.
            label->viewArea->setOuterBorderLeft(pointBoxes[k]->centreX - 10.0 * scale);
            label->viewArea->setOuterBorderTop(pointBoxes[k]->centreY - 10.0 * scale);
        }
    }
    return nullptr;
}

// Matches the number of hairline children to sliderCount, creating or releasing the difference,
// then moves each one to its knob. It reads sliderRects and sliderDraw, so updatePointViews has to
// run first.
CError* CControlSurfaceVisual::updateSliderHairlines()
{
    // Only sliders have hairlines, and only a surface that names their
    // template.
    const CString& tag = getAttrString(CString("hairlines-tag"));
    if (!isSliderMode || tag.isEmpty())
        return nullptr;
    const size_t n = hairlineViews.size(), s = (size_t)std::max(sliderCount, 0);
    const double scale = UIScale > 0.0 ? UIScale : 1.0;
    auto rulerPath = [](const CString& child, const char* ruler) {
        CString path = child;
        path.append(CString(ruler));
        return path;
    };
    if (n < s) {
        for (size_t i = n; i < s; ++i) {
            CEventParams params;
            params.at(CString("min-max")).setString(getAttrString(CString("min-max")));
            // The slider's width is in scaled pixels and is divided back for the template: 30 at
            // scale 2 is passed as 15.
            params.at(CString("width")).setDouble(sliderRects[i].width / scale);
            CObject* child = nullptr;
            if (CError* e = createChild(&child, tag, CString("hairlines"), true, nullptr, &params))
                return makeError(e, kPath, 839, fullName, emptyString);
            auto* view = new CTarget<CView*>();
            view->setup(this, child->getFullName(), emptyString, nullptr, emptyString);
            view->isRequired = true;
            hairlineViews.push_back(view);
            // Each hairline child brings two rulers, reached by path below the child. Their
            // targets are allocated here and deleted when the child goes.
            for (const char* name : {".ruler1", ".ruler2"}) {
                auto* ruler = new CTarget<CRuler*>();
                ruler->setup(this, rulerPath(child->getFullName(), name), emptyString, nullptr, emptyString);
                rulers.push_back(ruler);
            }
        }
        // New rulers have no span yet, and handleViewAreaUpdate sets spans only when the plot
        // rectangle changes.
        updateRulerSpans();
    } else if (n > s) {
        for (size_t i = s; i < n; ++i) {
            CObject* child = hairlineViews[i]->resolve();
            // The path is copied because the ruler targets of this child are found by rebuilding
            // the same two path strings.
            const CString childName = hairlineViews[i]->path;
            for (const char* name : {".ruler1", ".ruler2"}) {
                const CString path = rulerPath(childName, name);
                auto it = std::find_if(rulers.begin(), rulers.end(),
                                       [&](CTarget<CRuler*>* r) { return r->path == path; });
                if (it != rulers.end()) {
                    delete *it;
                    rulers.erase(it);
                }
            }
            // The child is resolved before its target is deleted, and its ruler targets are
            // already gone when it is released.
            if (child)
                child->sendReleaseChildBridged();
            delete hairlineViews[i];
        }
        // The entries cut off here point to targets deleted in the loop above.
        hairlineViews.resize(s);
        updateRulerSpans();
    }
    const double viewX = viewArea ? viewArea->totalRect.x : 0.0;
    for (size_t i = 0; i < s && i < hairlineViews.size(); ++i)
        if (CView* view = hairlineViews[i]->resolve())
            if (view->viewArea)
                view->viewArea->setOuterBorderLeft(sliderDraw[i].knobX - 0.5 - viewX - sliderRects[i].width / 2.0);
    // knobX includes the view's origin but the border does not, hence the subtraction. A knob at
    // 150 in a view at 100 with a slider width of 20 gives 39.5.
    return nullptr;
}

// Hands each ruler the plot's extent along its own axis, with the last pixel included: a plot top
// of 10 and a height of 100 give 10 to 109. Rulers that do not resolve are skipped.
void CControlSurfaceVisual::updateRulerSpans()
{
    for (CTarget<CRuler*>* target : rulers) {
        CRuler* ruler = target->resolve();
        if (!ruler)
            continue;
        if (ruler->isVertical)
            ruler->setFixedSpan(plotTop, plotTop + plotHeight - 1.0);
        else
            ruler->setFixedSpan(plotLeft, plotLeft + plotWidth - 1.0);
    }
}

CError* CControlSurfaceVisual::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    // The base handler may end this view's life, so no member is touched after it until the guard
    // says the view is alive.
    CViewGuard guard(this);
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return traceAfter(e, guard, kPath, 295);
    if (!guard.alive())
        return nullptr;
    // In slider mode the plot is inset by half a knob so that knobs at its edge stay inside the
    // view. With a 20 by 30 knob, one vertical slider insets only top and bottom by 15; two or
    // more also inset the sides by 10, and a 200 by 300 view then leaves a 180 by 270 plot.
    double mh = 0.0, mv = 0.0;
    bool useH = false, useV = false;
    if (isSliderMode)
        for (ControlSurfaceLayerData* d : layers) {
            if (d->pointCount > 1) {
                if (d->isVertical)
                    useH = true;
                else
                    useV = true;
            }
            for (int32_t i = 0; i < d->pointCount; ++i) {
                double w = 0.0, h = 0.0;
                getImageSize(d->isVertical ? kSliderVertical : kSliderHorizontal, true, w, h);
                if (w / 2.0 > mh) {
                    mh = w / 2.0;
                    if (!d->isVertical)
                        useH = true;
                }
                if (h / 2.0 > mv) {
                    mv = h / 2.0;
                    if (d->isVertical)
                        useV = true;
                }
            }
        }
    const double left = useH ? mh : 0.0, top = useV ? mv : 0.0;
    // The lower limit keeps the size positive when the insets use up the whole view.
    const double width = std::max(0.001, total.width - 2.0 * left);
    const double height = std::max(0.001, total.height - 2.0 * top);
    // Compared before the members are overwritten; the rulers depend on these four values alone.
    const bool changed = std::fabs(left - plotLeft) > kEpsilon || std::fabs(top - plotTop) > kEpsilon ||
                         std::fabs(width - plotWidth) > kEpsilon || std::fabs(height - plotHeight) > kEpsilon;
    plotLeft = left;
    plotTop = top;
    plotWidth = width;
    plotHeight = height;
    if (changed)
        updateRulerSpans();
    // Runs even when the plot rectangle is unchanged, because pixel positions and segment ends
    // contain the view's origin, which may have moved.
    if (CError* e = updatePointViews())
        return makeError(e, kPath, 299, fullName, emptyString);
    // The layout is current now; a flag left set would make isDrawable repeat it.
    isLayoutDirty = false;
    if (CError* e = updateSliderHairlines())
        return makeError(e, kPath, 300, fullName, emptyString);
    return nullptr;
}

// Rebuilds all boxes, segments and slider records from the layers. The surface owns the boxes and
// segments and deletes the old ones here, so a pointer to one must not be kept across this call; a
// ControlPointRef can be.
CError* CControlSurfaceVisual::updatePointViews()
{
    const int32_t oldSliderCount = sliderCount;
    sliderCount = 0;
    const double viewX = viewArea ? viewArea->totalRect.x : 0.0;
    const double viewY = viewArea ? viewArea->totalRect.y : 0.0;
    const double originX = viewX + plotLeft, originY = viewY + plotTop;
    for (ControlPointBox* box : pointBoxes)
        delete box;
    pointBoxes.clear();
    for (ControlSegment* segment : segments)
        delete segment;
    segments.clear();
    // Runs from the last layer to the first. paint follows the order of the boxes, so the points
    // of layer 0 are drawn last and lie on top.
    for (int32_t layer = (int32_t)layers.size() - 1; layer >= 0; --layer) {
        ControlSurfaceLayerData* d = layers[(size_t)layer];
        // Only the result matters here, not the name. The check comes before the visibility test,
        // so a hidden layer without a usable swatch fails the layout too.
        CString probe;
        if (!colorNameOf(layer, 0, probe))
            return makeError(nullptr, kPath, 483, fullName,
                             CString("@tmbstr_CControlSurfaceVisual_NoColorSwatch Unable to locate color swatch"));
        if (!d->isVisible || d->sortedOrder.empty())
            continue;
        const int32_t s = d->isVertical ? kSliderVertical : kSliderHorizontal;
        // Overwritten by each layer laid out, so the visible, non-empty layer with the lowest
        // index decides.
        lastLayoutVertical = d->isVertical ? 1 : 0;
        for (size_t k = 0; k < d->sortedOrder.size(); ++k) {
            const int32_t p = d->sortedOrder[k];
            const ControlPoint* point = d->pointAt(p);
            // Outside slider mode each kind has its own block of ten images; the steps of 1 and 2
            // added further down pick one inside the block.
            int32_t image = isSliderMode ? s : 10 * point->kind;
            double w = 0.0, h = 0.0;
            getImageSize(image, true, w, h);
            // The box is made smaller than the image: sliders only across their travel, other
            // points in both directions.
            if (isSliderMode) {
                if (d->isVertical)
                    w *= 0.65;
                else
                    h *= 0.65;
            } else {
                w *= 0.85;
                h *= 0.85;
            }
            auto* box = new ControlPointBox();
            pointBoxes.push_back(box);
            // Tested on the unclamped position with a small tolerance for rounding. The drawn
            // position is clamped, so a point outside sits at the edge and paint halves its
            // opacity.
            box->isInside = point->x > -1e-5 && point->y > -1e-5 && point->x < 1.00001 && point->y < 1.00001;
            // One pixel less than the width puts x = 1 on the last column: with a plot left of 10
            // and a width of 101, x = 0.5 gives 60. The y axis is turned over, so y = 1 is the
            // top.
            double cx = clamp01(point->x) * (plotWidth - 1.0) + plotLeft;
            double cy = (1.0 - clamp01(point->y)) * plotHeight + plotTop;
            box->isAnchor = point->kind == kKindAnchor;
            if (box->isAnchor && point->isFixedY)
                cy = plotTop + plotHeight - 15.0 * UIScale;
            box->centreX = cx;
            box->centreY = cy;
            colorNameOf(layer, point->colorIndex, box->colorName);
            // A point whose filter mode parameter reads zero takes colour 0 of its layer in place
            // of its own.
            if (d->paramFilterMode && std::fabs(d->paramFilterMode->getValue(p, -1)[0]) <= kEpsilon)
                colorNameOf(layer, 0, box->colorName);
            const double dd = tenth(cx), ee = tenth(cy);
            box->pixelX = nearest(viewX + dd);
            box->pixelY = nearest(viewY + ee);
            // Positions near half a pixel use another image instead of a rounded pixel. From a
            // view at 0, both 10.4 and 10.6 give pixel 10 with image + 1, while 10.2 gives pixel
            // 10 with the plain image. The y axis adds 2, so the two together add 3.
            if (!isSliderMode) {
                double dx = box->pixelX - dd - viewX;
                if (dx > 0.25) {
                    box->pixelX -= 1;
                    image += 1;
                } else if (dx < -0.25) {
                    image += 1;
                }
                double dy = box->pixelY - ee - viewY;
                if (dy > 0.25) {
                    box->pixelY -= 1;
                    image += 2;
                } else if (dy < -0.25) {
                    image += 2;
                }
            }
            // The count is limited by the fixed size of the slider arrays. Points past the limit,
            // or on a layer that is not editable, still get a box and a knob but no bar.
            if (isSliderMode && d->isEditable && sliderCount < kMaxSliders) {
                const int32_t r = sliderCount;
                double w2 = 0.0, h2 = 0.0, w4 = 0.0, h4 = 0.0;
                getImageSize(s + kBarStart, true, w2, h2);
                getImageSize(s + kBarEnd, true, w4, h4);
                sliderRects[r].ref = ControlPointRef{layer, p};
                if (d->isVertical)
                    sliderRects[r] = SliderRect{dd - w2 / 2.0, plotTop, w2, plotHeight, ControlPointRef{layer, p}};
                else
                    sliderRects[r] = SliderRect{plotLeft, ee - h2 / 2.0, plotWidth, h2, ControlPointRef{layer, p}};
                SliderDraw& draw = sliderDraw[r];
                draw.imageBase = s;
                // Both bar ends start at the knob; the branch below then spreads them along the
                // travel axis to the edges of the plot.
                draw.knobX = draw.startX = draw.endX = box->pixelX;
                draw.knobY = draw.startY = draw.endY = box->pixelY;
                // The bar's body is clipped to the stretch between the middles of its two end
                // images. With a plot top of 15, a height of 270 and end images 10 high, it runs
                // from 20 to 280.
                ViewRect body{0.0, 0.0, notifiedTotalRect.width, notifiedTotalRect.height};
                if (d->isVertical) {
                    draw.endY = nearest(viewY + plotTop + plotHeight);
                    draw.startY = nearest(viewY + plotTop);
                    body.y = h2 / 2.0 + plotTop;
                    body.height = plotHeight - (h4 + h2) / 2.0;
                } else {
                    draw.endX = nearest(viewX + plotLeft + plotWidth);
                    draw.startX = nearest(viewX + plotLeft);
                    body.x = w2 / 2.0 + plotLeft;
                    body.width = plotWidth - (w4 + w2) / 2.0;
                }
                // Zero means no region yet. A region is requested once per slider position and
                // used again by later layouts.
                if (draw.bodyClipSlot == 0)
                    draw.bodyClipSlot = addClipRegion();
                setClipRegionRect(draw.bodyClipSlot, body);
                ++sliderCount;
            }
            box->imageIndex = image;
            box->ref = ControlPointRef{layer, p};
            box->left = dd - w / 2.0;
            box->top = ee - h / 2.0;
            box->width = w;
            box->height = h;
            // Joins neighbours in sorted order, so n points give n - 1 segments. The ends use the
            // unclamped positions, so a line keeps its true slope towards a point outside the
            // plot.
            if (d->isDragSegments && k + 1 < d->sortedOrder.size()) {
                const int32_t next = d->sortedOrder[k + 1];
                const ControlPoint* q = d->pointAt(next);
                auto* segment = new ControlSegment();
                segment->color = colorTable ? colorTable->getColor(d->isEditable ? 2 : 3) : nullptr;
                segment->from = ControlPointRef{layer, p};
                segment->to = ControlPointRef{layer, next};
                segment->ends[0][0] = point->x * (plotWidth - 1.0) + originX;
                segment->ends[0][1] = (1.0 - point->y) * plotHeight + originY;
                segment->ends[1][0] = q->x * (plotWidth - 1.0) + originX;
                segment->ends[1][1] = (1.0 - q->y) * plotHeight + originY;
                segments.push_back(segment);
            }
        }
    }
    // Needs the finished boxes, whose order decides which label belongs to which point.
    if (CError* e = updatePointNumberLabels())
        return e;
    if (sliderCount != oldSliderCount)
        if (CError* e = sendEvent(CString("slider-count-changed"), false))
            return makeError(e, kPath, 806, fullName, emptyString);
    if (CError* e = updateCursorReadout())
        return makeError(e, kPath, 809, fullName, emptyString);
    return nullptr;
}

void CControlSurfaceVisual::paint()
{
    if (!colorTable)
        return;
    // The base colour is state of the table that each step below changes, so it is saved here and
    // put back at the end.
    const CString before = colorTable->baseColorName;
    if (isSliderMode) {
        setBaseColorName(CString("CSSliderBarPit"));
        for (int32_t r = 0; r < sliderCount; ++r) {
            const SliderDraw& draw = sliderDraw[r];
            // The end images use the content region, while the body has the slider's own region
            // and so stays between them.
            drawImageRange(draw.imageBase + kBarStart, true, PixelPoint{draw.startX, draw.startY},
                           contentClipRegion, 1.0, false, false, false);
            drawImageRange(draw.imageBase + kBarBody, true, PixelPoint{draw.startX, draw.startY}, draw.bodyClipSlot,
                           1.0, false, false, false);
            drawImageRange(draw.imageBase + kBarEnd, true, PixelPoint{draw.endX, draw.endY}, contentClipRegion, 1.0,
                           false, false, false);
        }
    } else {
        if (isCrosshairShown && !isRightButtonDown) {
            fillClipRegion(crosshairSlotH, colorTable->getColor(4), 255);
            fillClipRegion(crosshairSlotV, colorTable->getColor(4), 255);
        }
    }
    for (const ControlPointBox* box : pointBoxes) {
        const ControlSurfaceLayerData* d = layerAt(box->ref.layer);
        if (!d || d->isFreeformDrawing || d->isPointsHidden)
            continue;
        if (box->isAnchor) {
            // All anchors share one region, so it has to be set right before each fill.
            setClipRegionRect(anchorLineSlot, ViewRect{box->centreX, 0.0, 1.0, notifiedTotalRect.height});
            fillClipRegion(anchorLineSlot, colorTable->getColor(5), 255);
        }
        const bool hovered = std::find(highlightedPoints.begin(), highlightedPoints.end(), box->ref) !=
                             highlightedPoints.end();
        CString name = box->colorName;
        if (hovered)
            name.append(CString("_Hover"));
        setBaseColorName(name);
        int32_t number = box->imageIndex;
        if (isSliderMode) {
            // A selected knob has its own image and no shadow. The shadow is drawn before the knob
            // so that it lies beneath it.
            if (isSelected(box->ref))
                number += kKnobSelected;
            else if (!isShadowHidden)
                drawImageRange(box->imageIndex + kKnobShadow, true, PixelPoint{box->pixelX, box->pixelY},
                               contentClipRegion, 0.33, false, false, false);
        }
        // The two factors multiply: a point outside the plot on an inactive layer is drawn at
        // 0.125.
        double opacity = d->isInactive ? 0.25 : 1.0;
        if (!box->isInside)
            opacity *= 0.5;
        drawImageRange(number, true, PixelPoint{box->pixelX, box->pixelY}, contentClipRegion, opacity, false, false,
                       false);
    }
    // A second pass over the boxes, so that selection marks lie above every point and not just
    // above their own.
    if (!isSliderMode) {
        setBaseColorName(CString("CSSelectLine"));
        for (const ControlPointBox* box : pointBoxes) {
            const ControlSurfaceLayerData* d = layerAt(box->ref.layer);
            if (!d || d->isFreeformDrawing)
                continue;
            bool selected = isSelected(box->ref);
            // While an area is dragged, the points inside it are shown as if already selected.
            // Points of an inactive or hidden layer are not, and those of a layer that is not
            // editable only if they were selected before.
            if (isAreaSelecting && !isZoomSelecting && isInSelectionArea(box->centreX, box->centreY))
                selected = !d->isInactive && !d->isPointsHidden && (d->isEditable || selected);
            const bool band = box->ref == bandSelection;
            if (!selected && !band)
                continue;
            // A selected point's mark is ten images further on, and the band's point uses another
            // block: image 3 gives 13 when selected and 23 as band, image 30 gives 40 and 70.
            int32_t n = box->imageIndex + 10;
            double opacity = 0.5;
            if (band) {
                opacity = 1.0;
                if (n >= 10 && n <= 19)
                    n = box->imageIndex + 20;
                if (n >= 40 && n <= 49)
                    n += 30;
            }
            drawImageRange(n, true, PixelPoint{box->pixelX, box->pixelY}, contentClipRegion, opacity, false, false,
                           false);
        }
        if (isAreaSelecting) {
            fillClipRegion(selectionAreaSlot, colorTable->getColor(0), 255);
            const double viewX = viewArea ? viewArea->totalRect.x : 0.0;
            const double viewY = viewArea ? viewArea->totalRect.y : 0.0;
            const int32_t left = nearest(viewX + selectionArea[0]);
            const int32_t top = nearest(viewY + selectionArea[1]);
            // One pixel less keeps the right and bottom lines inside the area: from 10 with a
            // width of 50, the right line is at 59.
            const int32_t right = nearest(viewX + selectionArea[0] + selectionArea[2]) - 1;
            const int32_t bottom = nearest(viewY + selectionArea[1] + selectionArea[3]) - 1;
            drawImageRange(50, true, PixelPoint{left, top}, selectionAreaSlot, 1.0, true, false, false);
            drawImageRange(50, true, PixelPoint{left, bottom}, selectionAreaSlot, 1.0, true, false, false);
            drawImageRange(60, true, PixelPoint{left, top}, selectionAreaSlot, 1.0, false, true, false);
            drawImageRange(60, true, PixelPoint{right, top}, selectionAreaSlot, 1.0, false, true, false);
        }
    }
    setBaseColorName(before);
}

} // namespace tmb
