// The control surface's cursor read-out. The surface draws no read-out text:
// it publishes what lies under the pointer as "curpos-" attributes of the
// surface object, which text views of the document follow, and places the
// two crosshair lines in its clip-region slots.

#include "UI/Controls/CControlSurfaceBase.h"

#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Core/AppInit.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CSpectrumContainer.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

// Divisors at or below this are treated as zero in the segment projection and the alternate-axis
// scaling.
constexpr double kEpsilon = 2.220446049250313e-16;

// NaN fails the comparison and comes out as 0, so callers get a number from 0 to 1 for any input.
double clamp01(double v)
{
    return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

// The text a bridge-bound parameter shows for a normalised value, or false
// when the parameter has no bridge.
bool bridgeText(CUIParam* param, double normalized, int32_t vi, CString& text)
{
    // When there is no bridge the text is left untouched, which lets callers try several
    // parameters in turn on the same string.
    CParamBridge* bridge = param && param->isBridgeMode() ? param->getBridge() : nullptr;
    if (!bridge)
        return false;
    bridge->formatNormalized(text, normalized, vi, -1);
    return true;
}

} // namespace

// Splits a frequency into the nearest note with its octave and the signed distance from it in
// cents. For 450 Hz the distance from A is about 0.39 semitones, which rounds to 0, so the result
// is "A4" and 39.
void CControlSurfaceBase::describeNote(double frequency, CString& note, CString& cents)
{
    note = CString();
    cents = CString();
    // Zero, negative, infinite and NaN input leave both texts empty. updateCursorReadout relies on
    // this by passing 0 when no parameter or range gave a frequency.
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        return;
    // Semitones from the A at 440 Hz.
    const double semitones = 17.312340490667562 * std::log(frequency / 440.0);
    if (!(std::fabs(semitones) < 1e6))
        return;
    const int32_t e = (int32_t)std::round(semitones);
    // C++ remainders take the sign of the dividend, so notes below A need their own formula. For e
    // = -9 it gives -8 + 11 = 3, the C in the table; for e = -12 it gives -11 + 11 = 0, an A
    // again.
    const int32_t i = e >= 0 ? e % 12 : ((e + 1) % 12) + 11;
    static const char letters[] = "AABCCDDEFFGG";
    static const char sharps[] = " #  # #  # #";
    char name[3] = {letters[i], 0, 0};
    if (sharps[i] != ' ')
        name[1] = '#';
    // Octave numbers change at C, three semitones above A, hence the shifted divisions. e = 2 is
    // B4 and e = 3 is C5; downwards, e = -9 is C4 and e = -10 is B3.
    const int32_t octave = e < 0 ? (e - 2) / 12 + 4 : (e + 9) / 12 + 4;
    note = CString(name);
    note.append(CString::fromInt(octave));
    // Measured from the rounded note, so it stays between -50 and 50.
    cents = CString::fromInt((int32_t)std::round((semitones - e) * 100.0));
}

// The coordinates are discarded; only whether a cursor position could be obtained matters.
bool CControlSurfaceBase::isReadoutSuppressed()
{
    double x = 0.0, y = 0.0;
    return isCursorOutside || !getCursorPosInView(x, y, true) || isRightButtonDown;
}

// Gives a position in plot pixels, not parameter values: a spot on the dragged segment, or else
// the current point. When neither exists it returns false and the outputs hold the lower left
// corner of the plot.
bool CControlSurfaceBase::getCurrentPointValue(double& x, double& y)
{
    double px = 0.0, py = 0.0;
    bool ok = false;
    if (draggedSegment >= 0 && segmentEnds.size() == 2) {
        ControlPoint* a = getPoint(segmentEnds[0]);
        ControlPoint* b = getPoint(segmentEnds[1]);
        if (a && b) {
            // The position along the segment is turned round when neither end matches the stored
            // order, so 0.25 from one end becomes 0.75 from the other.
            double t = segmentPosition;
            if (draggedSegment < (int32_t)segments.size() && segments[(size_t)draggedSegment]->from != segmentEnds[0] &&
                segments[(size_t)draggedSegment]->to != segmentEnds[1])
                t = 1.0 - t;
            px = a->x + (b->x - a->x) * t;
            py = a->y + (b->y - a->y) * t;
            ok = true;
        }
    } else if (ControlPoint* p = getPoint(currentPoint)) {
        px = p->x;
        py = p->y;
        ok = true;
    }
    x = plotLeft + clamp01(px) * plotWidth;
    // Normalised y grows upwards and pixels grow downwards. With plotTop 10, plotHeight 200 and y
    // = 0.75 the row is 10 + 0.25 * 200 = 60.
    y = plotTop + (1.0 - clamp01(py)) * plotHeight;
    return ok;
}

// Works in stages: choose a position, choose the point it refers to, write the texts of the
// enabled exports, then the hide flags, the band state and the crosshair. While suppressed, the
// value texts keep their last content and the hide flags are raised instead. An error from any
// write ends the update at once.
CError* CControlSurfaceBase::updateCursorReadout()
{
    if ((!isExportX && !isExportY && !isExportBw) || layers.empty()) {
        clearClipRegionRect(crosshairSlotH);
        clearClipRegionRect(crosshairSlotV);
        return nullptr;
    }
    // The span is one less than the size, so the last pixel maps to 1: in a plot 101 wide, a
    // cursor 25 pixels in gives 0.25. The floor of 1.1 keeps the span at 0.1 or more, so the
    // divisions below never meet zero.
    const double sx = std::max(1.1, plotWidth) - 1.0;
    double sy = std::max(1.1, plotHeight) - 1.0;
    const ViewRect total = viewArea ? viewArea->totalRect : notifiedTotalRect;
    const ViewRect clip = viewArea ? viewArea->clipRect : notifiedClipRect;
    // Both lines start one pixel outside the view and stay there unless their axis is exported and
    // not suppressed.
    ViewRect lineH{0.0, -1.0, total.width, 1.0};
    ViewRect lineV{-1.0, 0.0, 1.0, total.height};

    double px = 0.0, py = 0.0;
    getCursorPosInView(px, py, false);
    const bool suppressed = isReadoutSuppressed();

    // With a segment under the pointer, the cursor is projected onto it so that the read-out
    // follows the line.
    if (draggedSegment < 0 && hoverSegment >= 0 && hoverSegment < (int32_t)segments.size()) {
        const ControlSegment* seg = segments[(size_t)hoverSegment];
        const double ax = seg->ends[0][0] - total.x, ay = seg->ends[0][1] - total.y;
        const double dx = seg->ends[1][0] - total.x - ax, dy = seg->ends[1][1] - total.y - ay;
        // k / d2 is the fraction along the segment. For a segment from (0, 0) to (10, 0) and a
        // cursor at (4, 3), k = 40 and d2 = 100, which gives the point (4, 0).
        const double k = (px - ax) * dx + (py - ay) * dy, d2 = dx * dx + dy * dy;
        if (k <= 0.0 || k >= d2 || d2 <= kEpsilon) {
            px = py = 0.0;
        } else {
            px = ax + dx * k / d2;
            py = ay + dy * k / d2;
        }
    } else if (draggedSegment >= 0) {
        double x = 0.0, y = 0.0;
        if (getCurrentPointValue(x, y)) {
            px = x;
            py = y;
            // getCurrentPointValue scales by the full plot height, so the span gets its pixel back
            // and the division below returns the same fraction.
            sy += 1.0;
        }
    }

    ControlPointRef r = kNoPoint;
    // A running sweep takes precedence, then the hovered point, then the selected band, which
    // counts only during a drag.
    if (!sweep.tempPoints.empty())
        r = sweep.mainPoint;
    else if (hoverPoint.isValid())
        r = hoverPoint;
    else if (bandSelection.isValid() && dragInfo.isActive)
        r = bandSelection;
    ControlPoint* point = getPoint(r);
    const bool referenced = point != nullptr;
    // The current layer is used only when nothing is referenced. A reference whose point cannot be
    // found still selects its layer, while the position comes from the cursor.
    const int32_t layer = r.isNone() ? currentLayer : r.layer;
    ControlSurfaceLayerData* d = layerAt(layer);

    auto write = [this](const char* name, const CString& text, int32_t line) {
        return pass(setAttr(CString(name), text, true), line);
    };

    if (isExportX && !suppressed) {
        const double f = referenced ? point->x : (px - plotLeft) / sx;
        lineV.x = sx * f + plotLeft;
        double v = mapParamToView(false, layer, f, true);
        // Only the value of a referenced point is limited to 0 to 1; one taken from the cursor
        // goes on as mapped.
        if (referenced)
            v = clamp01(v);
        CString text;
        double frequency = 0.0;
        // Sources are tried in order: element 0 of the combined parameter, the separate X
        // parameter, then the plain range. If all fail, the text stays empty and the frequency
        // stays 0, which clears the note and cents as well.
        if (d && bridgeText(d->paramXY, v, 0, text)) {
            frequency = d->paramXY->getDisplayNumber(v, 0);
        } else if (d && bridgeText(d->paramX, v, 0, text)) {
            frequency = d->paramX->getDisplayNumber(v, 0);
        } else if (CMinMax* range = d ? d->minMaxX.resolve() : nullptr) {
            frequency = range->mapNormalized(v);
            text = formatFrequency(frequency, ConverterDisplayMode(0));
        }
        CString note, cents;
        describeNote(frequency, note, cents);
        if (CError* e = write("curpos-x", text, 1790))
            return e;
        if (CError* e = write("curpos-note", note, 1791))
            return e;
        if (CError* e = write("curpos-detone", cents, 1792))
            return e;
    }

    bool hasLabelRow = false;
    double labelRow = 0.0;
    if (isExportY && !suppressed) {
        const double e = referenced ? point->y : 1.0 - (py - plotTop) / sy;
        const double scale = UIScale > 0.0 ? UIScale : 1.0;
        lineH.y = referenced && point->kind == kKindAnchor ? plotTop + sy - 15.0 * scale : (1.0 - e) * sy + plotTop;
        hasLabelRow = true;
        labelRow = e;
        double v = mapParamToView(true, layer, e, true);
        if (referenced)
            v = clamp01(v);
        CString text;
        // Element 1 of the combined parameter is its Y half. The branch is empty because the test
        // itself has already filled in the text.
        if (d && bridgeText(d->paramXY, v, 1, text)) {
        } else if (d && bridgeText(d->paramY, v, 0, text)) {
        } else if (CMinMax* range = d ? d->minMaxY.resolve() : nullptr) {
            text = CString::fromDouble(range->mapNormalized(v), 1);
        }
        CString alt;
        CMinMax* altRange = d ? d->minMaxYAlt.resolve() : nullptr;
        CView* altView = altRange ? altValueView.resolve() : nullptr;
        if (altView && altView->viewArea) {
            const ViewRect altTotal = altView->viewArea->totalRect;
            const double q = altTotal.height - 1.0;
            double yAlt = 0.0;
            if (referenced) {
                // Converts the row from this view to the other one through their shared origin:
                // row 40 in a view at 100 is row 20 in a view at 120.
                yAlt = ((1.0 - point->y) * sy + plotTop) + total.y - altTotal.y;
            } else {
                double ax = 0.0;
                altView->getCursorPosInView(ax, yAlt, false);
            }
            // A view one pixel high has no span to divide by, so it reads as 0.
            const double vAlt = std::fabs(q) <= kEpsilon ? 0.0 : clamp01(1.0 - yAlt / q);
            alt = CString::fromDouble(altRange->mapNormalized(vAlt), 1);
        }
        const CWindowSharedData* shared = sharedData();
        // The Y text appears when gain display is on or while Ctrl is held. Otherwise an empty
        // text and zero opacity are written, so no old value remains.
        const bool shown = isGainShown || (shared && shared->hid.ctrl);
        if (CError* err = write("curpos-y", shown ? text : CString(), 1840))
            return err;
        if (CError* err = pass(setAttrDouble(CString("curpos-y-opacity"), shown && !text.isEmpty() ? 1.0 : 0.0, true),
                               1841))
            return err;
        if (CError* err = write("curpos-y-alt", alt, 1843))
            return err;
    }

    if (isExportBw && !suppressed) {
        CString text;
        // Bandwidth belongs to a point, so a bare cursor position clears the text and its opacity.
        if (!referenced || !d || !bridgeText(d->paramBw, point->bw, 0, text))
            text = CString();
        if (CError* e = write("curpos-bw", text, 1852))
            return e;
        if (CError* e = pass(setAttrDouble(CString("curpos-bw-opacity"), text.isEmpty() ? 0.0 : 1.0, true), 1853))
            return e;
    }

    if (hasLabelRow) {
        // The attribute itself holds the previous side, and the two limits keep the labels from
        // flickering. With a clip from 0 to 400, labels at the top move to the bottom above row 30
        // and return only below row 370.
        const bool wasBottom = getAttrString(CString("curpos-alignment")).equals("bottom");
        bool bottom = wasBottom;
        const double row = (1.0 - labelRow) * total.height + total.y;
        if (bottom && row > clip.y + clip.height - 30.0)
            bottom = false;
        else if (!bottom && row < clip.y + 30.0)
            bottom = true;
        if (bottom != wasBottom)
            if (CError* e = write("curpos-alignment", CString(bottom ? "bottom" : "top"), 1870))
                return e;
    }

    if (CError* e = pass(setAttrInt(CString("curpos-hide-labels"), suppressed ? 1 : 0, true), 1875))
        return e;
    if (CError* e = pass(setAttrInt(CString("curpos-hide-spectrum"), suppressed ? 1 : 0, true), 1876))
        return e;

    bool band = false;
    // The selected band may name a point that is gone, so it is checked against the layer's
    // present point count.
    if (bandSelection.isValid() && layerAt(bandSelection.layer)) {
        int32_t count = 0, maximum = 0;
        if (CError* e = getPointCount(bandSelection.layer, count, maximum, -1))
            return pass(e, 1882);
        band = bandSelection.point >= 0 && bandSelection.point < count;
    }
    // At most one of the two value groups is shown: the first when the band is on the current
    // layer, the second when it is on another. Without a band both are hidden.
    const bool here = band && bandSelection.layer == currentLayer;
    if (CError* e = pass(setAttrInt(CString("curpos-hide-values"), here ? 0 : 1, true), 1886))
        return e;
    if (CError* e = pass(setAttrInt(CString("curpos-hide-td-values"), band && !here ? 0 : 1, true), 1887))
        return e;
    if (band)
        for (const ControlPointBox* box : pointBoxes)
            if (box->ref == bandSelection) {
                if (CError* e = write("curpos-active-color", box->colorName, 1892))
                    return e;
                break;
            }

    setClipRegionRect(crosshairSlotH, lineH);
    setClipRegionRect(crosshairSlotV, lineV);
    return nullptr;
}

// Shows the level difference between two spectrum curves under the cursor. Curve 0 is compared
// with curve 1, or with curve 2 when curve 1 has no data.
CError* CControlSurfaceBase::updateDbDeltaReadout()
{
    CSpectrumContainer* container = spectrumContainer.resolve();
    if (!container)
        return nullptr;
    auto withData = [container](int32_t i) -> const SpectrumCurve* {
        const SpectrumCurve* c = container->getCurve(i);
        return c && c->hasData() ? c : nullptr;
    };
    const SpectrumCurve* first = withData(0);
    const SpectrumCurve* second = withData(1);
    if (!second)
        second = withData(2);
    // Only the opacity is cleared here; the text keeps its last value until a new difference is
    // written.
    if (isReadoutSuppressed() || !first || !second)
        return pass(setAttrDouble(CString("curpos-db-delta-opacity"), 0.0, true), 1966);

    double px = 0.0, py = 0.0;
    getCursorPosInView(px, py, false);
    const ViewRect total = viewArea ? viewArea->totalRect : notifiedTotalRect;
    const ViewRect clip = viewArea ? viewArea->clipRect : notifiedClipRect;
    // Columns count from the left edge of the visible part. If that lies 30 pixels into the view,
    // a cursor at 100 reads column 70.
    const double cx = std::round(px - (clip.x - total.x));
    // Converting a non-finite or huge number to int32_t is undefined, so such positions become
    // column -1.
    const int32_t column = std::isfinite(cx) && std::fabs(cx) < 1e9 ? (int32_t)cx : -1;
    const double delta = std::fabs(second->levelAt(column) - first->levelAt(column));
    if (CError* e = pass(setAttr(CString("curpos-db-delta"), CString::fromDouble(delta, 1), true), 1961))
        return e;
    return pass(setAttrDouble(CString("curpos-db-delta-opacity"), 1.0, true), 1962);
}

// A reference to no existing point clears the selection and publishes -1. When clearing, the
// attribute is written first, so a failed write leaves the old selection in place.
CError* CControlSurfaceBase::selectReadoutBand(const ControlPointRef& ref)
{
    const ControlPointRef before = bandSelection;
    if (isExistingPoint(ref)) {
        bandSelection = ref;
        if (CError* e = pass(setAttrInt(CString("curpos-band-sel"), ref.point, true), 1925))
            return e;
        addToSelection(bandSelection, false);
    } else {
        if (CError* e = pass(setAttrInt(CString("curpos-band-sel"), -1, true), 1929))
            return e;
        bandSelection = kNoPoint;
    }
    // A redraw is requested only when the selection really differs from the one on entry.
    if (bandSelection != before)
        requestViewAreaUpdate();
    return nullptr;
}

} // namespace tmb
