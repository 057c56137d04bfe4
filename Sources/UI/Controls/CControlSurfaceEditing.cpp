// The control surface's editing operations: adding and removing points,
// the filter-type toggle, the point popup, the freeform drawing switch, the
// current graph point and the simple-XY re-read. Each writes the layer's
// parameters inside the surface's undo group; the points follow when the
// parameters report back.

#include "UI/Controls/CControlSurfaceBase.h"

#include "Core/AppInit.h"
#include "UI/CValueList.h"
#include "UI/Controls/CurveTable.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tmb {

namespace {

// Machine epsilon for double; toggleFreeformDrawing uses it as the shortest chord length it will
// divide by.
constexpr double kEpsilon = 2.220446049250313e-16;

double clamp01(double v)
{
    // The test is written so that NaN fails it and comes out as 0; 1.3 gives 1 and -0.2 gives 0.
    return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

// The most points a count parameter may name before a new one is refused.
constexpr int32_t kMaxPoints = CControlSurfaceBase::kMaxLayerPoints;

// A parameter count read as a point index: half away from zero, and -1 for
// anything that is not a number of points a layer can hold.
int32_t countOf(double value)
{
    // The negated range test also refuses NaN, and it runs before the rounding so that no huge
    // value reaches the integer conversion. The bound is 999.5, so 999.4 still reads as 999.
    if (!(value >= 0.0 && value < (double)kMaxPoints + 0.5))
        return -1;
    return roundToInt(value);
}

UIParamValues single(double v)
{
    // Only element 0 is set; the other elements keep what UIParamValues starts with.
    UIParamValues r;
    r[0] = v;
    return r;
}

} // namespace

// ---- simple-XY mode ---------------------------------------------------------------------------------------

CError* CControlSurfaceBase::readSimpleXYPoints(int32_t layer, bool enabled, int32_t group, const double* extra)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!isSimpleXYParamMode || !d || !d->paramXY || !enabled)
        return nullptr;
    int32_t n = 0, maximum = 0;
    if (CError* e = getPointCount(layer, n, maximum, group))
        return pass(e, 2698);
    n = std::clamp(n, 0, kMaxLayerPoints);
    struct Entry {
        int32_t source;
        UIParamValues values;
    };
    // The map does the sorting: its keys are x in steps of 1/10000, so walking it yields the pairs
    // in ascending x. An x of 0.25 gets key 2500.
    std::map<int64_t, Entry> entries;
    auto keyed = [&entries](double x) {
        // NaN and far values sort to the ends without an overflow.
        const double k = std::isnan(x) ? 0.0 : std::clamp(x * 10000.0, -1e15, 1e15);
        int64_t key = (int64_t)std::round(k);
        // Pairs whose x rounds to the same key move up to the next free one, so none overwrites
        // another and they keep their reading order. Two points at 0.5 get 5000 and 5001.
        while (entries.count(key))
            ++key;
        return key;
    };
    for (int32_t k = 0; k < n; ++k) {
        UIParamValues v = d->paramXY->getValueInfo(k, group);
        entries[keyed(v[0])] = Entry{k, v};
    }
    if (extra) {
        UIParamValues v;
        v[0] = extra[0];
        v[1] = extra[1];
        // The source -1 equals no index, so an extra pair always counts as a change and forces the
        // write at the end. No existing reference is moved to it.
        entries[keyed(v[0])] = Entry{-1, v};
    }
    // New indices go into copies while the comparisons read the untouched members. Writing in
    // place could move a reference twice: after 1 became 2, the step that turns 2 into 1 would
    // catch it again.
    RefArray highlighted = highlightedPoints, selected = selection, ends = segmentEnds;
    ControlPointRef current = currentPoint, hover = hoverPoint;
    bool changed = false;
    std::vector<UIParamValues> ordered;
    ordered.reserve(entries.size());
    auto move = [layer](RefArray& copy, const RefArray& before, int32_t source, int32_t k) {
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] == ControlPointRef{layer, source}) {
                copy[i].point = k;
                break;
            }
    };
    int32_t k = 0;
    for (auto& [key, entry] : entries) {
        ordered.push_back(entry.values);
        // Positions are refreshed here even when the order proves unchanged, since the early
        // return comes after the loop. An extra pair can make k run past the layer's present
        // points, hence the null test.
        if (ControlPoint* p = d->pointAt(k)) {
            p->x = mapParamToView(false, layer, entry.values[0], false);
            p->y = mapParamToView(true, layer, entry.values[1], false);
        }
        // With three points and an extra pair after the first, the sources run 0, -1, 1, 2, so
        // references to point 1 become 2 and those to point 2 become 3.
        if (entry.source != k) {
            changed = true;
            if (entry.source >= 0) {
                // The current and hover points follow the reordering only during an active drag;
                // the highlighted points, selection and segment ends follow it in either case.
                if (dragInfo.isActive) {
                    if (currentPoint == ControlPointRef{layer, entry.source})
                        current.point = k;
                    if (hoverPoint == ControlPointRef{layer, entry.source})
                        hover.point = k;
                }
                move(highlighted, highlightedPoints, entry.source, k);
                move(selected, selection, entry.source, k);
                move(ends, segmentEnds, entry.source, k);
            }
        }
        ++k;
    }
    // A re-read that finds the pairs already in order writes nothing back to the parameter.
    if (!changed)
        return nullptr;
    currentPoint = current;
    hoverPoint = hover;
    highlightedPoints = highlighted;
    selection = selected;
    segmentEnds = ends;
    // The dragged segment still names its ends by the old indices, so comparing it with the
    // remapped ends shows whether the reordering touched that segment. This needs segmentEnds to
    // be assigned first.
    if (draggedSegment >= 0 && draggedSegment < (int32_t)segments.size() && segmentEnds.size() == 2) {
        const ControlSegment* s = segments[(size_t)draggedSegment];
        isSimpleXYChanged = !(s->from == segmentEnds[0] && s->to == segmentEnds[1]);
    }
    // The whole list goes out in one call from index 0, as inserting or reordering one pair shifts
    // the indices of others. With an extra pair it is one longer than the count read above.
    d->paramXY->setValues(0, (int32_t)ordered.size(), ordered.data(), true, group);
    return nullptr;
}

CError* CControlSurfaceBase::ensureSimpleXYPoint(const ControlPointRef& ref)
{
    // removePoint calls this for the first and last pair, which it does not delete. The point's y
    // is taken again from the parameter and committed, and the selection is dropped only once the
    // commit has succeeded.
    if (!isSimpleXYParamMode || !ref.isValid())
        return nullptr;
    ControlSurfaceLayerData* d = layerAt(ref.layer);
    if (!d || !d->paramXY || ref.point < 0)
        return nullptr;
    if (ControlPoint* p = d->pointAt(ref.point))
        p->y = clamp01(mapParamToView(true, ref.layer, d->paramXY->getNormalized(ref.point, 1), false));
    markLayerTouched(ref);
    if (CError* e = commitPointChanges())
        return pass(e, 1765);
    clearSelection(true);
    clearHoverState();
    requestViewAreaUpdate();
    return nullptr;
}

// ---- adding and removing --------------------------------------------------------------------------------

int32_t CControlSurfaceBase::autoBandTypeAt(int32_t layer, double x)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d)
        return 0;
    CUIParam* param = isSimpleXYParamMode ? d->paramXY : d->paramX;
    if (!param)
        return 0;
    // The position is turned into the parameter's display number, because the ranges in
    // autoBandTypes are compared in that unit. In simple-XY mode element 0 of the pair is the x
    // value.
    const double f = param->getDisplayNumber(mapParamToView(false, layer, x, true), 0);
    // The limit of 2e9 keeps the rounded number inside a 32-bit integer, whose largest value is
    // 2147483647.
    if (!std::isfinite(f) || std::fabs(f) > 2e9)
        return 0;
    const int32_t t = roundToInt(f);
    // Both ends of a range are inclusive and the first match wins. With ranges 20 to 100 and 100
    // to 500, the number 100 takes the type of whichever comes first in the list.
    for (const AutoBandType& band : autoBandTypes)
        if (band.low <= t && t <= band.high)
            return band.type;
    return 0;
}

CError* CControlSurfaceBase::addPoint(int32_t layer, double x, double y, bool fromSweep, int32_t group)
{
    // Reset before any check, so that after a refusal or an error it names no point; it is set
    // again only at the very end.
    lastAddedPoint = kNoPoint;
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d || (!d->paramCount && !isSimpleXYParamMode))
        return nullptr;
    clearHoverState();
    clearSelection(true);
    // The surface's points are committed first because the insertion below rebuilds the list from
    // the parameter's pairs, not from the points on the plane.
    if (isSimpleXYParamMode && isDirectXY) {
        markLayerTouched(ControlPointRef{layer, 0});
        if (CError* e = commitPointChanges())
            return pass(e, 1395);
    }
    const double xn = (x - plotLeft) / plotWidth;
    // Pixel rows grow downwards while the plane's y grows upwards, hence the flip. With plotTop 10
    // and plotHeight 200, a y of 60 gives 1 - 50/200 = 0.75.
    const double yn = 1.0 - (y - plotTop) / plotHeight;
    int32_t n = 0;
    if (isSimpleXYParamMode && !fromSweep) {
        // A point goes only strictly between the two end points; a layer
        // without points has no ends to add between.
        if (d->pointCount < 1)
            return nullptr;
        // This relies on the points being in ascending x, so that the first and last are the outer
        // ends. The margin of 0.001 keeps a new point off them: with ends at 0 and 1, an x of
        // 0.9995 is refused. NaN is refused too.
        const double first = d->pointAt(0)->x, last = d->pointAt(d->pointCount - 1)->x;
        if (!(xn >= first + 0.001 && xn <= last - 0.001))
            return nullptr;
        int32_t maximum = 0;
        if (CError* e = getPointCount(layer, n, maximum, group))
            return pass(e, 1419);
        if (n >= kMaxLayerPoints)
            return nullptr;
        const double pair[2] = {clamp01(mapParamToView(false, layer, xn, true)),
                                clamp01(mapParamToView(true, layer, yn, true))};
        // The parameter joins the undo group before readSimpleXYPoints writes the longer list into
        // it.
        if (d->paramXY)
            undoGroup.addParam(d->paramXY);
        if (CError* e = readSimpleXYPoints(layer, true, group, pair))
            return pass(e, 1447);
    } else {
        if (!d->paramCount)
            return nullptr;
        const double count = d->paramCount->getValue(0, group)[0];
        // The old count is the index of the new point: with a count of 3, the values go to element
        // 3 and the count becomes 4.
        n = countOf(count);
        // A count parameter at its largest takes no further point.
        if (n < 0 || n >= kMaxLayerPoints || count + 1.0 > d->paramCount->getMaxValue(0))
            return nullptr;
        // The count parameter comes last in the list, so the new element has its values before the
        // count takes it in. Keep that order when adding a parameter.
        for (CUIParam* p : {d->paramX, d->paramY, d->paramBw, d->paramDyn, d->paramFilterMode,
                            d->paramPrevFilterMode, d->paramCount}) {
            if (!p)
                continue;
            // Points added by the sweep stay out of the undo group here, and nothing is submitted
            // for them below either.
            if (!fromSweep)
                undoGroup.addParam(p);
            if (p == d->paramCount) {
                p->setValue(0, single(count + 1.0), group);
            } else if (p == d->paramX) {
                p->setNormalizedValues(n, single(clamp01(mapParamToView(false, layer, xn, true))), group);
            } else if (p == d->paramY) {
                p->setNormalizedValues(n, single(clamp01(mapParamToView(true, layer, yn, true))), group);
            } else if (p == d->paramFilterMode && d->paramX) {
                // The sweep's own filter type wins unless it is -1; otherwise the type follows
                // from the position. A layer without an x parameter takes the last branch instead.
                const int32_t type =
                    fromSweep && sweep.tempFilterMode != -1 ? sweep.tempFilterMode : autoBandTypeAt(layer, xn);
                p->setValue(n, single(type), group);
            } else if (p == d->paramBw && fromSweep) {
                p->setValue(n, single(sweep.savedBandwidth), group);
            } else {
                // Parameters without a value of their own for the new point get element n's
                // present values written back.
                p->setNormalizedValues(n, p->getValueInfo(n, group), group);
            }
        }
        if (!fromSweep) {
            undoGroup.submit(CString("Control point add"));
            // Only a point added outside the sweep gets the default bandwidth; for a sweep point
            // this would discard the saved bandwidth written above. The reset of paramDyn below
            // applies to both.
            if (d->paramBw)
                d->paramBw->resetToDefault(n, false, false, -1);
        }
        if (d->paramDyn)
            d->paramDyn->resetToDefault(n, false, false, -1);
    }
    refreshLayer(layer);
    if (!isSimpleXYParamMode)
        publishSelectedPoint(ControlPointRef{layer, n});
    if (CError* e = updatePointViews())
        return pass(e, 1528);
    lastAddedPoint = ControlPointRef{layer, n};
    return nullptr;
}

CError* CControlSurfaceBase::removePoint(const ControlPointRef& ref, bool onlySweepMode, int32_t group)
{
    ControlSurfaceLayerData* d = layerAt(ref.layer);
    if (!d || ref.point < 0)
        return nullptr;
    clearHoverState();
    clearSelection(true);
    if (isSimpleXYParamMode && isDirectXY) {
        markLayerTouched(ref);
        if (CError* e = commitPointChanges())
            return pass(e, 1562);
    }
    // The sweep's layer keeps its points by a count parameter; a layer
    // without one (the sweep's layer index is 0 when no sweep layer is
    // named) holds its points as pairs even there.
    const bool xyPath = isSimpleXYParamMode && (ref.layer != sweep.tempLayerIndex || !d->paramCount);
    // From here there are two ways to remove. Pairs are rewritten as a shorter list that keeps its
    // order, while a layer with a count parameter has its last point moved into the gap and its
    // count lowered.
    int32_t n = 0;
    if (xyPath) {
        // The end pairs stay in place, which keeps the two limits that addPoint needs to insert
        // between.
        if (ref.point == 0 || ref.point == d->pointCount - 1)
            return pass(ensureSimpleXYPoint(ref), 1575);
        int32_t maximum = 0;
        if (CError* e = getPointCount(ref.layer, n, maximum, group))
            return pass(e, 1580);
        n = std::clamp(n, 0, kMaxLayerPoints);
    } else {
        if (!d->paramCount)
            return nullptr;
        n = countOf(d->paramCount->getValue(0, group)[0]);
    }
    // Only a point of the parameters' present count is removed.
    if (n < 1 || ref.point >= n)
        return nullptr;
    // With a sweep filter type set, a sweep removal takes only a point that still carries that
    // type; another point is left alone and no error is reported.
    if (onlySweepMode && sweep.tempFilterMode != -1 && d->paramFilterMode &&
        roundToInt(d->paramFilterMode->getValue(ref.point, group)[0]) != sweep.tempFilterMode)
        return nullptr;
    // The count parameter must stay last, so that element n - 1 is read while the count still
    // includes it. Removing point 1 of 5 copies element 4 into element 1 and then sets the count
    // to 4.
    for (CUIParam* p : {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn, d->paramFilterMode,
                        d->paramPrevFilterMode, d->paramCount}) {
        if (!p)
            continue;
        if (!onlySweepMode)
            undoGroup.addParam(p);
        if (xyPath) {
            // Leaving out one element keeps the others in ascending x, which moving the last pair
            // into the gap would not. Removing 1 of 4 leaves the old 0, 2 and 3.
            std::vector<UIParamValues> rest;
            for (int32_t k = 0; k < n; ++k)
                if (k != ref.point)
                    rest.push_back(p->getValueInfo(k, group));
            p->setValues(0, (int32_t)rest.size(), rest.data(), true, group);
        } else if (p == d->paramCount) {
            p->setValue(0, single(std::max(0.0, p->getValue(0, group)[0] - 1.0)), group);
        } else {
            // The last point takes the removed one's place.
            p->setNormalizedValues(ref.point, p->getValueInfo(n - 1, group), group);
        }
    }
    if (!onlySweepMode)
        undoGroup.submit(CString("Control point remove"));
    refreshLayer(ref.layer);
    return nullptr;
}

// ---- filter types and the point popup ---------------------------------------------------------------------

void CControlSurfaceBase::togglePointFilterType(const ControlPointRef& ref, bool keepWhenActive, bool submit)
{
    ControlSurfaceLayerData* d = layerAt(ref.layer);
    if (!d || ref.point < 0 || !d->paramFilterMode || !d->paramPrevFilterMode)
        return;
    const double mode = d->paramFilterMode->getValue(ref.point, -1)[0];
    const double previous = d->paramPrevFilterMode->getValue(ref.point, -1)[0];
    // A filter type that is not finite counts as 0, meaning off; the clamp keeps the rounding
    // within the integer range.
    const int32_t m = std::isfinite(mode) ? roundToInt(std::clamp(mode, -1e9, 1e9)) : 0;
    const int32_t p = std::isfinite(previous) ? roundToInt(std::clamp(previous, -1e9, 1e9)) : 0;
    undoGroup.addParam(d->paramFilterMode);
    if (m != 0) {
        if (keepWhenActive)
            return;
        // Switching off remembers the type so that the next toggle can restore it: mode 3 becomes
        // previous 3 and mode 0, then mode 3 again.
        undoGroup.addParam(d->paramPrevFilterMode);
        d->paramPrevFilterMode->setValue(ref.point, single(mode), -1);
        d->paramFilterMode->setValue(ref.point, single(0.0), -1);
    } else {
        // With no remembered type, the point's position picks one through autoBandTypeAt; a
        // missing point counts as position 0.
        const int32_t type = p != 0 ? p : autoBandTypeAt(ref.layer, getPoint(ref) ? getPoint(ref)->x : 0.0);
        d->paramFilterMode->setValue(ref.point, single(p != 0 ? previous : (double)type), -1);
        // This method returns nothing, so an error from the update is logged here instead of being
        // passed on.
        logAndDropError(updateCurrentGraphPoint(true));
    }
    // A caller can pass false for submit to gather several toggles into one undo step and submit
    // it itself.
    if (submit)
        undoGroup.submit(CString("Filter type change"));
}

CError* CControlSurfaceBase::updateCurrentGraphPoint(bool force)
{
    // The hovered point takes precedence over the band selection.
    const ControlPointRef r = hoverPoint.layer != -1 && hoverPoint.point != -1 ? hoverPoint : bandSelection;
    int32_t shown = -1;
    if (isExistingPoint(r)) {
        CUIParam* mode = layers[(size_t)r.layer]->paramFilterMode;
        // Without force, only a point with a filter type above 0 is published. A layer without a
        // filter-type parameter publishes -1 even when forced.
        if (mode && (force || roundToInt(std::clamp(mode->getValue(r.point, -1)[0], -1e9, 1e9)) > 0))
            shown = r.point;
    }
    return pass(setAttrInt(CString("current-graph-point"), shown, true), 1671);
}

CError* CControlSurfaceBase::openPointPopup(double x, double y)
{
    if (isSliderMode || isSimpleXYParamMode || pointBoxes.empty())
        return nullptr;
    const int32_t hit = hitTestPoint(x, y, true, false);
    if (hit < 0)
        return nullptr;
    ControlSurfaceLayerData* d = layerAt(pointBoxes[(size_t)hit]->ref.layer);
    if (!d || d->filterModeValueList.isEmpty())
        return nullptr;
    // The old selection goes first so that the popup acts on the point under the pointer alone.
    clearSelection(true);
    if (CError* e = selectPointAt(x, y, false, true))
        return pass(e, 1695);
    isPointPopupOpen = true;
    // A scale that is zero or negative falls back to 1, because the coordinates below are divided
    // by it.
    const double scale = UIScale > 0.0 ? UIScale : 1.0;
    const ViewRect total = notifiedTotalRect;
    CEventParams params;
    params.at(CString("popup-tag")).setString(getAttrString(CString("popup-list-tag")));
    params.at(CString("is-manual-coords")).setInt(1);
    params.at(CString("is-popup-toggle-always-create")).setInt(1);
    // View pixels are offset by the view's own position and then brought to unscaled units: x 150,
    // offset 50 and scale 2 give 100.
    params.at(CString("shift-x")).setDouble((x + total.x) / scale);
    params.at(CString("shift-y")).setDouble((y + total.y) / scale);
    params.at(CString("popup-inner-border")).setString(CString("LR6"));
    params.at(CString("popup-text-source")).setString(d->filterModeValueList);
    if (selection.size() == 1) {
        ControlSurfaceLayerData* s = layerAt(selection[0].layer);
        CValueList* list = s && s->paramFilterMode ? filterModeList(s) : nullptr;
        if (list) {
            const double mode = s->paramFilterMode->getValue(selection[0].point, -1)[0];
            // The list has fixedCount entries ahead of the filter types, so the mode is shifted by
            // that many: mode 2 with one such entry selects item 3. Without a finite mode no item
            // is preselected.
            if (std::isfinite(mode))
                params.at(CString("selected-item"))
                    .setInt(roundToInt(std::clamp(mode, -1e9, 1e9)) + list->fixedCount);
        }
    }
    return pass(runEvent(CString("popup-toggle"), params), 1742);
}

// ---- freeform drawing -------------------------------------------------------------------------------------

CError* CControlSurfaceBase::toggleFreeformDrawing(int32_t layer, bool on)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    // Asking for the state the layer already has returns before any parameter or the undo group is
    // touched.
    if (!d || d->isFreeformDrawing == on)
        return nullptr;
    d->isFreeformDrawing = on;
    requestViewAreaUpdate();
    clearSelection(true);
    // Each parameter joins the undo group before its write, so one undo step covers both the
    // switch and the replaced points.
    if (d->paramXY)
        undoGroup.addParam(d->paramXY);
    if (d->paramFreeformDrawing) {
        undoGroup.addParam(d->paramFreeformDrawing);
        d->paramFreeformDrawing->setValue(0, single(on ? 1.0 : 0.0), -1);
    }
    int32_t n = 0, maximum = 0;
    if (CError* e = getPointCount(layer, n, maximum, -1))
        return pass(e, 1613);
    n = std::clamp(n, 0, kMaxLayerPoints);
    if (d->paramXY) {
        std::vector<double> xs, ys;
        for (int32_t k = 0; k < n; ++k) {
            const UIParamValues v = d->paramXY->getValueInfo(k, -1);
            xs.push_back(v[0]);
            ys.push_back(v[1]);
        }
        std::vector<UIParamValues> out;
        if (on) {
            // At least two columns, so that the ends sit at 0 and 1.
            const int32_t m = std::clamp(d->freeformPointCount, 2, kMaxLayerPoints);
            // Switching on resamples the curve through the existing points into m evenly spaced
            // columns. With m = 5 the x values are 0, 0.25, 0.5, 0.75 and 1.
            CurveTable table;
            table.resize(m, 0.5);
            std::vector<double> columns((size_t)m);
            table.render(xs.data(), ys.data(), n, columns.data(), m, 0.0);
            for (int32_t j = 0; j < m; ++j) {
                UIParamValues v;
                v[0] = (double)j / (m - 1);
                v[1] = columns[(size_t)j];
                out.push_back(v);
            }
        } else {
            // Switching off thins the points: of three neighbours, the middle one goes when it
            // lies closer than freeformDistance to the line through the outer two. The first and
            // last points are never removed.
            size_t j = 0;
            while (j + 2 < xs.size()) {
                const double ax = xs[j], ay = ys[j], bx = xs[j + 1], by = ys[j + 1], cx = xs[j + 2], cy = ys[j + 2];
                const double dx = cx - ax, dy = cy - ay, length = std::hypot(dx, dy);
                // Outer points that coincide give no line to measure from; the -1 then keeps the
                // middle point. For (0,0), (0.5,0.01) and (1,0) the distance is 0.01, so a
                // freeformDistance of 0.02 drops the middle one.
                const double distance =
                    length <= kEpsilon ? -1.0 : std::fabs(dx * (ay - by) - dy * (ax - bx)) / length;
                if (distance >= 0.0 && d->freeformDistance > distance) {
                    // After an erase j stays put, so the same left point is tested against its new
                    // neighbours; it advances only when a point is kept.
                    xs.erase(xs.begin() + (long)j + 1);
                    ys.erase(ys.begin() + (long)j + 1);
                } else {
                    ++j;
                }
            }
            for (size_t k = 0; k < xs.size(); ++k) {
                UIParamValues v;
                v[0] = xs[k];
                v[1] = ys[k];
                out.push_back(v);
            }
        }
        d->paramXY->setValues(0, (int32_t)out.size(), out.data(), true, -1);
    }
    undoGroup.submit(CString("Freeform drawing mode toggle"));
    return nullptr;
}

} // namespace tmb
