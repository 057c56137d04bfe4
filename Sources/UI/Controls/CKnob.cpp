/*
 * Shows one parameter element as an image frame with a value arc, and turns mouse input into calls
 * on a parameter controller, the engine. Input does not set the shown value itself: it is read
 * back from the parameter, and a real change asks for a repaint. A press chooses dragMode, moves
 * act on it and release clears it; 1 leaves the movement to the engine, 2 takes the value from the
 * pointer's angle. Linked knobs are driven through their own engines by the knob that was pressed,
 * and a panel can list the value for the active groups.
 */
#include "UI/Controls/CKnob.h"

#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/EventParams.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CKnob";
constexpr CErrorLocation kLocElement{"/libtmb/Sources/UI/Controls/CKnob", 60};
// A value moves the knob only when it moved by more than this (2^-52).
constexpr double kValueEpsilon = 2.220446049250313e-16;
// The event's "button" number is compared with character codes, 82 for 'R' and 76 for 'L'. An
// event without that value counts as 0 and matches neither.
constexpr int32_t kButtonR = 'R';
constexpr int32_t kButtonL = 'L';

} // namespace

CObject* CKnob::create(CClassInfo* info)
{
    return createObjectOf<CKnob>(info);
}

void CKnob::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CKnob, "element", attrElement, kLocElement);
}

CKnob::~CKnob()
{
    // The list holds CTarget objects made with new in updateLinkedKnobs, and this knob owns them,
    // so they must be deleted here.
    for (int32_t i = 0; i < linkedKnobs.getCount(); ++i)
        delete linkedKnobs[i];
    linkedKnobs.resize(0);
}

// ---- life cycle ---------------------------------------------------------------------------

CError* CKnob::init()
{
    if (CError* err = CView::init())
        return makeError(err, kPath, 20, fullName, emptyString);
    // The swatch is looked up only when one is named: a knob without it
    // takes the colour the shipped swatch gives its index.
    colorSwatch.setup(this, emptyString, emptyString, nullptr, CString("color-swatch"));
    colorSwatch.isRequired = !getAttrString("color-swatch").isEmpty();
    globalSettings.setup(this, CString("ui.global-settings"), emptyString, nullptr, emptyString);
    globalSettings.isRequired = true;
    isLinkedDrag = false;
    linkInversion = false;
    isLinkInversed = getAttrBool("is-link-inversed");
    isMultichangeShown = false;
    centerXFraction = getAttrDouble("center-x");
    centerYFraction = getAttrDouble("center-y");
    zoneStart = getAttrDouble("zone-start");
    zoneEnd = getAttrDouble("zone-end");
    innerRadiusFraction = getAttrDouble("inner-radius");
    outerRadiusFraction = getAttrDouble("outer-radius");
    colorIndex = getAttrInt("color-index");
    element = getAttrInt("element");
    if (colorTable) {
        CString swatchName;
        CObject* swatch = colorSwatch.isRequired ? colorSwatch.resolve() : nullptr;
        auto* source = dynamic_cast<CColorNameSource*>(swatch);
        if (!source || !source->getColorName(colorIndex, swatchName)) {
            // This fallback applies when no swatch was found: index 2 gives "Custom3". A swatch
            // that was found but gives no name for the index does not reach it, and slot 2 then
            // becomes just "/".
            if (!swatch && colorIndex >= 0 && colorIndex < 8)
                swatchName = CString(("Custom" + std::to_string(colorIndex + 1)).c_str());
        }
        CString slot2("/");
        slot2.append(swatchName);
        colorTable->setDefaultSlotColor(0, emptyString);
        colorTable->setDefaultSlotColor(1, CString("Indicator"));
        colorTable->setDefaultSlotColor(2, slot2);
    }
    return nullptr;
}

CError* CKnob::initChilds()
{
    if (CError* err = CView::initChilds())
        return makeError(err, kPath, 30, fullName, emptyString);
    if (CError* err = findObjectChecked(&engine, CString(".ui-param-controller")))
        return makeError(err, kPath, 31, fullName, emptyString);
    labels.setup(this, CString(".knob-labels"), emptyString, nullptr, emptyString);
    // A knob built without labels shows none: its hover would otherwise log
    // a missing target every time.
    labels.isRequired = findChild(CString("knob-labels")) != nullptr;
    multichangePanel.setup(this, emptyString, emptyString, nullptr, CString("knob-multichange"));
    if (CError* err = updateDisabled())
        return makeError(err, kPath, 35, fullName, emptyString);
    refreshShownValue();
    return nullptr;
}

CError* CKnob::attrElement(CAttrValue& value)
{
    int32_t e = value.getInt(0);
    // A new element can change both the disabled state and the value to show, so both are
    // refreshed below; the same element needs neither.
    if (e == element)
        return nullptr;
    element = e;
    if (CError* err = updateDisabled())
        return makeError(err, kPath, 45, fullName, emptyString);
    refreshShownValue();
    return nullptr;
}

CError* CKnob::updateDisabled()
{
    // A knob that has no parameter yet is not disabled for that reason, but a negative element
    // disables it in any case.
    return setDisabled((param && !param->isActive()) || element < 0);
}

void CKnob::refreshShownValue()
{
    // A count of 0 skips the range test in onUIParamChanged, so the current element is read
    // whatever its index. Without a parameter the call returns at once and the old value stays.
    if (CError* err = onUIParamChanged(param, 0, 0))
        logAndDropError(err);
}

// ---- geometry and drawing --------------------------------------------------------------------

CError* CKnob::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CView::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPath, 70);
    // The base update can end this view's life, so no member may be touched before this test.
    if (!guard.alive())
        return nullptr;
    // The position is worked out once, from the range's first image, and paint uses it for the
    // frames and the arc pieces alike. The images must therefore share one size and origin.
    if (findRangeImage(0, true)) {
        PixelPoint p{imageX, imageY};
        getAlignedImageCoords(0, true, -1, -1, contentClipRegion, p);
        imageX = p.x;
        imageY = p.y;
    }
    // The centre uses the width for x and the height for y, but both radii are fractions of the
    // width, so the press zones stay round in a view that is not square. A width of 80 and a
    // fraction of 0.25 give a radius of 20.
    centerX = total.width * centerXFraction;
    centerY = total.height * centerYFraction;
    innerRadius = total.width * innerRadiusFraction;
    outerRadius = total.width * outerRadiusFraction;
    // First 0 and last -1 stand for an empty range: without an image set or a matching range,
    // frameIndex returns -1 and paint draws nothing.
    firstFrame = 0;
    lastFrame = -1;
    if (imageSet) {
        const CString& name = paintImageSetRange.isEmpty() ? imageSetRangeName : paintImageSetRange;
        if (const CImageRange* range = imageSet->findRange(name)) {
            firstFrame = range->first;
            lastFrame = range->last;
        }
    }
    return nullptr;
}

double CKnob::zoneValue(double x, double y) const
{
    // The angle becomes a turn from 0 to 1: 0.5 is right of the centre, 0.25 towards smaller y,
    // 0.75 towards larger y, and 0 and 1 meet on the left.
    double a = std::atan2(y - centerY, x - centerX) / (2.0 * std::numbers::pi) + 0.5;
    const double s = zoneStart, e = zoneEnd;
    // The zone is expected to start at a greater turn than it ends, so that it runs through the
    // meeting point of 1 and 0. With start 0.875 and end 0.625, the gap between them snaps to the
    // nearer end: 0.8 gives 0.0 and 0.7 gives 1.0.
    if (s > a && a > e)
        return a > (s + e) / 2.0 ? 0.0 : 1.0;
    // Past the meeting point a whole turn is added, to keep the value continuous. With start 0.875
    // and end 0.625 the zone is 0.75 long, and a turn of 0.25 gives (0.25 + 0.125) / 0.75 = 0.5.
    if (a <= e)
        return (a + 1.0 - s) / (1.0 - s + e);
    return (a - s) / (1.0 - s + e);
}

int32_t CKnob::frameIndex(double value) const
{
    if (lastFrame < firstFrame)
        return -1;
    double v = std::clamp(value, 0.0, 1.0);
    // Frames 10 to 14 span 4 steps: a value of 0.6 gives 2.4, rounded to 2, so frame 12. The clamp
    // above keeps a value outside 0 to 1 within the range.
    return firstFrame + (int32_t)roundHalfAway((double)(lastFrame - firstFrame) * v);
}

double CKnob::arcOrigin()
{
    // A negative value means not worked out yet. The result is kept because finding it takes many
    // display conversions, too many to repeat at each paint.
    if (arcOriginValue >= 0.0)
        return arcOriginValue;
    // This 0.0 is not stored, so the search is made at a later paint, once the parameter is active
    // and has its bridge.
    if (!param || !param->isActive() || !param->getBridge())
        return 0.0;
    // The zero the user reads: where the shown number changes sign. The
    // shown number rises with the value (a range that falls is read as
    // starting at its start), and its rounding makes a stretch that reads 0;
    // the arc starts in the middle of it.
    const double start = param->getDisplayNumber(0.0), end = param->getDisplayNumber(1.0);
    arcOriginValue = 0.0;
    // A range that does not run from below zero to above zero has no inner zero point, and its arc
    // starts at value 0.
    if (!(start < 0.0 && end > 0.0))
        return arcOriginValue;
    // Finds one edge of the stretch that reads 0, by halving the interval 40 times, which leaves a
    // width of 2^-40. With true it finds where the number stops being negative, with false where
    // it becomes positive. For a linear range of -12 to 12 shown in whole numbers, the edges lie
    // near 0.479 and 0.521, and their middle is 0.5.
    auto edge = [this](bool belowZero) {
        double lo = 0.0, hi = 1.0; // lo on the side below the edge, hi above it
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2.0, shown = param->getDisplayNumber(mid);
            ((belowZero ? shown < 0.0 : shown <= 0.0) ? lo : hi) = mid;
        }
        return (lo + hi) / 2.0;
    };
    arcOriginValue = std::clamp((edge(true) + edge(false)) / 2.0, 0.0, 1.0);
    return arcOriginValue;
}

void CKnob::paint()
{
    int32_t index = frameIndex(shownValue);
    if (index < 0 || !imageSet || !colorTable)
        return;
    const CString& name = paintImageSetRange.isEmpty() ? imageSetRangeName : paintImageSetRange;
    if (!name.isEmpty() && !imageSet->findRange(name))
        logMessage(emptyString, "Range not found <%s>", logArg(name));
    // The range was stored at the last area update and may reach past the images the set holds
    // now.
    if (index >= imageSet->getImageCount())
        return;
    CImage* image = imageSet->getImage(index);
    if (!image)
        return;
    auto drawImage = [this](CImage* img) {
        for (int32_t i = 0; i < img->getLayerCount(); ++i) {
            const CImageLayer& layer = *img->getLayer(i);
            const CColor* color;
            // In a disabled tree the layers share one colour, whatever slot they name. It is read
            // straight from the table's field, so the table is resolved first.
            if (isDisabledInTreeCached) {
                colorTable->resolve();
                color = colorTable->disabledColor;
            } else {
                color = colorTable->getColor(layer.colorSlot);
            }
            drawColoredImage(layer, PixelPoint{imageX, imageY}, contentClipRegion, color, 1.0, false, false);
        }
    };
    drawImage(image);
    // The value arc: piece k joins frame steps k and k + 1; the pieces between
    // the origin's frame and the value's are laid, none when they coincide.
    static const CString arcRange("Arc");
    const CImageRange* arc = imageSet->findRange(arcRange);
    if (!arc)
        return;
    const int32_t origin = frameIndex(arcOrigin());
    // Frame numbers become steps counted from the first frame. With frames 10 to 14, an origin at
    // frame 12 and a value at frame 14, this gives 2 and 4, so pieces 2 and 3 are drawn. Taking
    // the smaller one first lets the arc grow to either side.
    const int32_t from = std::min(origin, index) - firstFrame, to = std::max(origin, index) - firstFrame;
    for (int32_t k = from; k < to; ++k) {
        const int32_t piece = arc->first + k;
        if (piece > arc->last || piece >= imageSet->getImageCount())
            break;
        if (CImage* img = imageSet->getImage(piece))
            drawImage(img);
    }
}

// ---- parameter notifications ---------------------------------------------------------------------

void CKnob::performRegisterUIParam(CUIParam* uiParam)
{
    // A view may be offered several parameters; just the one whose "name" is "ui-param" becomes
    // the knob's own.
    if (uiParam && uiParam->getAttrString("name").equals("ui-param"))
        param = uiParam;
}

void CKnob::onUIParamActivated(CUIParam* uiParam)
{
    if (uiParam != param)
        return;
    // The display range may differ after activation, so the stored arc origin is dropped and found
    // again at the next paint that needs it.
    arcOriginValue = -1.0;
    if (CError* err = updateDisabled())
        logAndDropError(err);
}

void CKnob::onUIParamDeactivated(CUIParam* uiParam)
{
    // Both directions share one handler, because updateDisabled asks the parameter for its present
    // state.
    onUIParamActivated(uiParam);
}

CError* CKnob::onUIParamChanged(CUIParam* uiParam, int32_t first, int32_t count)
{
    if (element < 0 || !uiParam || uiParam != param)
        return nullptr;
    // The notice covers elements first to first + count - 1: first 4 and count 3 reach 4, 5 and 6.
    // A count of 0 or less is taken to mean every element.
    if (count > 0 && (element < first || element > first + count - 1))
        return nullptr;
    double v = param->getValueInfo(element, -1)[0];
    if (std::fabs(v - shownValue) > kValueEpsilon) {
        shownValue = v;
        invalidate();
    }
    return nullptr;
}

// ---- settings ---------------------------------------------------------------------------------

bool CKnob::radialMode()
{
    // The setting is asked for at each use, so a change takes effect without rebuilding the knob.
    // If the settings object is not found, the mode is off.
    CGlobalSettings* settings = globalSettings.resolve();
    return settings && settings->radialKnobMode;
}

bool CKnob::showLabels()
{
    CGlobalSettings* settings = globalSettings.resolve();
    return settings && settings->showKnobLabels;
}

// ---- input --------------------------------------------------------------------------------------

CError* CKnob::press(CEventParams& params, bool alwaysLinked)
{
    double x = eventNumber(params, "x"), y = eventNumber(params, "y");
    bool doubleClick = eventFlag(params, "is-double-click");
    double dx = x - centerX, dy = y - centerY;
    double d2 = dx * dx + dy * dy;
    // Squared distances are compared, which saves the square root. A press passed on from a level
    // meter counts as inner wherever it lies, so it starts an ordinary drag even in radial mode.
    bool inner = d2 < innerRadius * innerRadius || eventFlag(params, "is-from-level-meter");
    bool outer = !inner && d2 < outerRadius * outerRadius;
    if ((inner || outer) && element >= 0 && engine) {
        // A double click resets the element and begins no drag, so dragMode keeps the 0 left by
        // the release before it and later moves do nothing.
        if (doubleClick) {
            engine->resetToDefault(element, 1);
        } else if (inner || !radialMode()) {
            dragMode = 1;
            engine->beginDrag(1, element, 1, nullptr);
        } else {
            dragMode = 2;
            engine->beginDrag(2, element, 1, nullptr);
            // In radial mode a press on the outer ring moves the value to the pointer at once,
            // without waiting for a move.
            engine->setValue(zoneValue(x, y));
        }
        // The link state is cleared and the list filled before startLinkedDrag below, which
        // returns at once while isLinkedDrag is still set and can start just the knobs already in
        // the list.
        isLinkedDrag = false;
        linkInversion = false;
        updateLinkedKnobs();
    }
    if (inner || outer)
        startLinkedDrag(alwaysLinked || eventFlag(params, "is-ctrl"), x, y, doubleClick);
    // The panel must be shown before its rows are filled, because updateMultichangeItems returns
    // while the panel is hidden. A press without Alt hides a panel that was still open.
    if (CError* err = showMultichange(eventFlag(params, "is-alt")))
        return makeError(err, kPath, 120, fullName, emptyString);
    if (CError* err = updateMultichangeItems())
        return makeError(err, kPath, 121, fullName, emptyString);
    return nullptr;
}

CError* CKnob::onMousePress(CEventParams& params)
{
    if (isDisabledInTree())
        return nullptr;
    return press(params, false);
}

CError* CKnob::onMousePressR(CEventParams& params)
{
    if (isDisabledInTree())
        return nullptr;
    // The right button links the other knobs from the press on; the left one needs Ctrl for that.
    return press(params, true);
}

CError* CKnob::onMouseMove(CEventParams& params)
{
    if (isDisabledInTree() || dragMode == 0)
        return nullptr;
    CAttrValue* b = params.findValue(CString("button"));
    int32_t button = b ? b->getInt(0) : 0;
    bool ctrl = eventFlag(params, "is-ctrl");
    bool levelMeterInverse = eventFlag(params, "is-from-level-meter-and-inverse");
    // Besides Shift, holding the second mouse button during a drag with the first also selects the
    // fine mode.
    bool fine = eventFlag(params, "is-shift") || (button == kButtonL && eventFlag(params, "is-button-r")) ||
                (button == kButtonR && eventFlag(params, "is-button-l"));
    bool link = button == kButtonR ? true : ctrl;
    // With the left button Ctrl switches the link and there is no inversion. With the right button
    // the link is on and Ctrl switches the inversion instead; isLinkInversed swaps that, so the
    // inversion is then on without Ctrl.
    bool inversion = button == kButtonR ? (isLinkInversed ? !ctrl : ctrl) : false;
    if (levelMeterInverse)
        inversion = !inversion;
    double x = eventNumber(params, "x"), y = eventNumber(params, "y");

    // The linked knobs follow the link and the inversion; a change of the
    // inversion re-anchors them at this point.
    if (inversion != linkInversion) {
        linkInversion = inversion;
        // The link is switched off and on again because startLinkedDrag ignores a request for the
        // state it is already in. The call after this block then sets the state the buttons ask
        // for.
        startLinkedDrag(false, x, y, false);
        startLinkedDrag(true, x, y, false);
    }
    startLinkedDrag(link, x, y, false);
    for (int32_t i = 0; i < linkedKnobs.getCount(); ++i)
        if (CKnob* linked = linkedKnobs[i]->resolve())
            if (CError* err = setLinkedPanel(linked, isMultichangeShown && isLinkedDrag))
                return makeError(err, kPath, 140, fullName, emptyString);

    // This knob passes on the level meter's flag alone, while the linked knobs below get
    // linkInversion, which already has that flag worked in.
    if (dragMode == 1 && engine)
        engine->drag(fine, levelMeterInverse, !isLinkedDrag);
    else if (dragMode == 2 && engine)
        engine->setValue(zoneValue(x, y));
    if (isLinkedDrag)
        for (int32_t i = 0; i < linkedKnobs.getCount(); ++i) {
            CKnob* linked = linkedKnobs[i]->resolve();
            if (!linked || !linked->engine)
                continue;
            if (dragMode == 1)
                linked->engine->drag(fine, linkInversion, false);
            else if (dragMode == 2)
                linked->engine->setValue(linked->zoneValue(x, y));
        }

    // The panels are refilled after the engines have moved, so that their texts are read from the
    // new values.
    if (CError* err = updateMultichangeItems())
        return makeError(err, kPath, 150, fullName, emptyString);
    for (int32_t i = 0; i < linkedKnobs.getCount(); ++i)
        if (CKnob* linked = linkedKnobs[i]->resolve())
            if (CError* err = linked->updateMultichangeItems())
                return makeError(err, kPath, 152, fullName, emptyString);
    return nullptr;
}

CError* CKnob::release()
{
    if (engine)
        engine->endDrag();
    dragMode = 0;
    refreshShownValue();
    if (isLinkedDrag) {
        for (int32_t i = 0; i < linkedKnobs.getCount(); ++i)
            if (CKnob* linked = linkedKnobs[i]->resolve())
                linked->stopDrag();
        isLinkedDrag = false;
        linkInversion = false;
    }
    // The panels are hidden even when the link ended before the release, as a linked panel may
    // have been opened earlier in the drag.
    if (CError* err = showMultichange(false))
        return makeError(err, kPath, 160, fullName, emptyString);
    for (int32_t i = 0; i < linkedKnobs.getCount(); ++i)
        if (CKnob* linked = linkedKnobs[i]->resolve())
            if (CError* err = setLinkedPanel(linked, false))
                return makeError(err, kPath, 163, fullName, emptyString);
    return nullptr;
}

CError* CKnob::onMouseRelease(CEventParams&)
{
    if (isDisabledInTree())
        return nullptr;
    return release();
}

CError* CKnob::onMouseReleaseR(CEventParams&)
{
    if (isDisabledInTree())
        return nullptr;
    return release();
}

CError* CKnob::onMouseWheel(CEventParams& params)
{
    if (isDisabledInTree() || element < 0 || !engine)
        return nullptr;
    double delta = eventNumber(params, "delta");
    bool fine = eventFlag(params, "is-shift");
    // A wheel step is complete in itself and leaves dragMode alone. Linked knobs get the same
    // delta while Ctrl is held, applied to their own elements.
    engine->wheel(delta, element, 1, fine);
    updateLinkedKnobs();
    if (eventFlag(params, "is-ctrl"))
        for (int32_t i = 0; i < linkedKnobs.getCount(); ++i) {
            CKnob* linked = linkedKnobs[i]->resolve();
            if (linked && linked->engine)
                linked->engine->wheel(delta, linked->element, 1, fine);
        }
    return nullptr;
}

// The knob takes the view state "hover" while the mouse is over it, so that
// its colours brighten as every other control's do.
CError* CKnob::onMouseEnter()
{
    if (isDisabledInTree())
        return nullptr;
    updateLinkedKnobs();
    if (CError* err = setState(CString("hover"), false))
        return makeError(err, kPath, 180, fullName, emptyString);
    CView* l = labels.resolve();
    if (l && showLabels())
        if (CError* err = l->setState(CString("show"), false))
            return makeError(err, kPath, 183, fullName, emptyString);
    return nullptr;
}

CError* CKnob::onMouseExit()
{
    if (isDisabledInTree())
        return nullptr;
    updateLinkedKnobs();
    if (CError* err = unsetState(CString("hover"), false))
        return makeError(err, kPath, 190, fullName, emptyString);
    // The labels are hidden without asking the setting, so they also go away if it was switched
    // off while the mouse was over the knob.
    if (CView* l = labels.resolve())
        if (CError* err = l->unsetState(CString("show"), false))
            return makeError(err, kPath, 193, fullName, emptyString);
    return nullptr;
}

// ---- linked knobs -----------------------------------------------------------------------------------

void CKnob::updateLinkedKnobs()
{
    // The list is built once and then kept, so later changes of "linked-knob" have no effect. An
    // empty list is tried again at the next call.
    if (linkedKnobs.getCount() > 0 || !parent)
        return;
    CStringArray names;
    getAttrString("linked-knob").split(names, ' ', false);
    for (int32_t i = 0; i < names.getCount(); ++i) {
        CString path = names.get(i);
        path.append(CString(".knob-base"));
        CString full = parent->getFullPath(path);
        // Knobs of a group can thus share one list that names them all. A knob linked to itself
        // would make stopDrag call itself without end, since isLinkedDrag is cleared after its
        // loop.
        if (full == fullName)
            continue;
        auto* target = new CTarget<CKnob*>();
        target->setup(this, full, emptyString, nullptr, emptyString);
        target->isRequired = true;
        linkedKnobs.append(target);
    }
}

void CKnob::startLinkedDrag(bool on, double x, double y, bool reset)
{
    if (!on) {
        if (!isLinkedDrag)
            return;
        for (int32_t i = 0; i < linkedKnobs.getCount(); ++i)
            if (CKnob* linked = linkedKnobs[i]->resolve())
                linked->stopDrag();
        isLinkedDrag = false;
        return;
    }
    if (isLinkedDrag)
        return;
    isLinkedDrag = true;
    for (int32_t i = 0; i < linkedKnobs.getCount(); ++i) {
        CKnob* linked = linkedKnobs[i]->resolve();
        // Knobs that cannot take a value are left out of the drag, but they stay in the list and
        // are tried again when the next link starts.
        if (!linked || linked->isDisabledInTree() || linked->element < 0 || !linked->engine)
            continue;
        if (reset) {
            linked->engine->resetToDefault(linked->element, 1);
        } else if (radialMode() && dragMode != 1) {
            linked->dragMode = 2;
            linked->engine->beginDrag(2, linked->element, 1, nullptr);
            linked->engine->setValue(linked->zoneValue(x, y));
        } else {
            linked->dragMode = 1;
            linked->engine->beginDrag(1, linked->element, 1, engine);
        }
        // A driven knob does not drive others, so the link reaches one step. This also keeps two
        // knobs that name each other from stopping each other in an endless loop.
        linked->isLinkedDrag = false;
        linked->linkInversion = false;
        linked->updateLinkedKnobs();
    }
}

// Ends the drag of a knob that another one drives. It leaves the multichange panel alone, which
// the driving knob closes through setLinkedPanel.
void CKnob::stopDrag()
{
    if (engine)
        engine->endDrag();
    dragMode = 0;
    refreshShownValue();
    if (isLinkedDrag)
        for (int32_t i = 0; i < linkedKnobs.getCount(); ++i)
            if (CKnob* linked = linkedKnobs[i]->resolve())
                linked->stopDrag();
    isLinkedDrag = false;
    linkInversion = false;
}

// ---- multichange panel ----------------------------------------------------------------------------------

CError* CKnob::setLinkedPanel(CKnob* linked, bool shown)
{
    CView* panel = linked->multichangePanel.resolve();
    if (!panel)
        return nullptr;
    if (shown) {
        // Mouse moves call this again and again, so the view state is touched just when the panel
        // really changes between shown and hidden.
        if (!linked->isMultichangeShown)
            if (CError* err = panel->setState(CString("show"), false))
                return err;
    } else if (linked->isMultichangeShown) {
        if (CError* err = panel->unsetState(CString("show"), false))
            return err;
    }
    linked->isMultichangeShown = shown;
    if (linked->engine)
        linked->engine->followActiveGroups = shown;
    return nullptr;
}

CError* CKnob::showMultichange(bool on)
{
    CView* panel = multichangePanel.resolve();
    // Without a panel isMultichangeShown stays as it is, so the engine is not told to follow the
    // active groups and the rows are not built.
    if (!panel || on == isMultichangeShown)
        return nullptr;
    if (CError* err = on ? panel->setState(CString("show"), false) : panel->unsetState(CString("show"), false))
        return makeError(err, kPath, 200, fullName, emptyString);
    isMultichangeShown = on;
    if (engine)
        engine->followActiveGroups = on;
    return nullptr;
}

CError* CKnob::collectMultichangeTexts(CStringArray& names, CStringArray& texts)
{
    // Both arrays are emptied first, so a knob without a parameter ends up with no rows. They grow
    // together below, which keeps a name and its text at the same index.
    names.clear();
    texts.clear();
    if (!param)
        return nullptr;
    CValueList* list = nullptr;
    if (CError* err = findObjectByAttr(&list, CString("active-audio-groups"), true))
        return makeError(err, kPath, 210, fullName, emptyString);
    CString label, text;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        int32_t group = -1;
        // A list entry that is not a group is left out, so there can be fewer rows than list
        // entries.
        if (!CUIParamController::parseGroupValue(list->getValue(i), label, group))
            continue;
        names.append(label);
        texts.append(param->getText(element, text, 0, group, 0));
    }
    return nullptr;
}

CError* CKnob::updateMultichangeItems()
{
    CView* panel = multichangePanel.resolve();
    if (!panel || !isMultichangeShown)
        return nullptr;
    CStringArray names, texts;
    if (CError* err = collectMultichangeTexts(names, texts))
        return err;
    CView* items = nullptr;
    if (CError* err = panel->findObjectChecked(&items, CString(".items")))
        return makeError(err, kPath, 220, fullName, emptyString);
    const CString& tag = panel->getAttrString("multichange-item-tag");
    // Rows are reused between calls: going from 3 groups to 5 creates two, and going from 5 to 3
    // releases the rows at index 4 and 3. The loop ends because a created row raises the child
    // count.
    while (items->getChildCount() < names.getCount()) {
        CView* row = nullptr;
        if (CError* err = items->createChild(&row, tag, CString("item"), true, nullptr, nullptr))
            return makeError(err, kPath, 224, fullName, emptyString);
    }
    // Surplus rows go from the last one down.
    for (int32_t i = items->getChildCount() - 1; i >= names.getCount(); --i)
        items->getChild(i)->sendReleaseChildBridged();
    // Kept rows are written again as well, since the group at an index may have changed along with
    // its value.
    for (int32_t i = 0; i < names.getCount(); ++i) {
        CObject* row = items->getChild(i);
        if (CError* err = row->setAttr(CString("group-name"), names.get(i), true))
            return makeError(err, kPath, 230, fullName, emptyString);
        if (CError* err = row->setAttr(CString("value"), texts.get(i), true))
            return makeError(err, kPath, 231, fullName, emptyString);
    }
    // The layout is brought up to date before the widths are read below, because new rows and
    // texts can change the panel's width.
    if (viewArea)
        if (CError* err = viewArea->update()) {
            err = makeError(err, "/libtmb/Sources/UI/Controls/../CViewBasePlacement", 0, fullName, emptyString);
            return makeError(err, kPath, 235, fullName, emptyString);
        }
    if (viewArea && panel->viewArea && rootView && rootView->viewArea) {
        double knobX = viewArea->totalRect.x;
        double knobW = viewArea->totalRect.width;
        double panelW = panel->viewArea->totalRect.width;
        double rootW = rootView->viewArea->totalRect.width;
        // Centres the panel on the knob and keeps it inside the root view. Knob x 10 and width 40,
        // panel 100, root 800: centring gives -30, limited to -10, so the panel starts at the
        // root's left edge. At knob x 750 the right limit of -50 applies and the panel ends at
        // 800. If the panel is wider than the root, the right limit wins.
        panel->viewArea->setOuterBorderLeft(std::min(rootW - knobX - panelW, std::max(-knobX, (knobW - panelW) * 0.5)));
        // The panel sits 12 units higher when the labels are on: at a UIScale of 2 the offset is
        // -124 instead of -100.
        panel->viewArea->setOuterBorderTop((showLabels() ? -62.0 : -50.0) * UIScale);
    }
    return nullptr;
}

} // namespace tmb
