/*
 * Turns pointer, wheel, timer and named command events into edits of the control points of a plot.
 * A press picks the points, segment, sweep or selection area a gesture works on, moves change
 * point values in memory and mark them touched, and commitPointChanges writes them to the
 * parameters on timer ticks or at release. Presses that start a gesture hold parameter
 * notifications and open the undo bookkeeping; the release commits, closes the undo step, stops
 * the timer listener and starts the unhold timer, and that order has to be kept. Scrolling,
 * zooming and panning work by setting offset and ratio attributes on separate scroll views. CSV
 * loading and saving, reset and group copy run as commands on the same layers.
 */
#include "UI/Controls/CControlSurfaceEvents.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "Core/CSystem.h"
#include "UI/CFileDialog.h"
#include "UI/CGlobalSettings.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CsvPointFile.h"
#include "UI/EventParams.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

// passEvents stamps this same path on the errors that go through it, so errors from registration
// and from handlers point to one place.
constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CControlSurfaceEvents";
constexpr CErrorLocation kLocCrosshair{kPath, 73};
constexpr CErrorLocation kLocSliderMode{kPath, 74};
constexpr CErrorLocation kLocShadowHidden{kPath, 75};
constexpr CErrorLocation kLocUpdateFps{kPath, 76};
constexpr CErrorLocation kLocAutoScroll{kPath, 84};
constexpr CErrorLocation kLocCopyGroup{kPath, 94};
constexpr CErrorLocation kLocCsvLoad{kPath, 102};
constexpr CErrorLocation kLocCsvSave{kPath, 110};
constexpr CErrorLocation kLocDisableFreeform{kPath, 117};
constexpr CErrorLocation kLocMinMaxUpdate{kPath, 126};
constexpr CErrorLocation kLocPerformCsvLoad{kPath, 134};
constexpr CErrorLocation kLocPerformCsvSave{kPath, 142};
constexpr CErrorLocation kLocReset{kPath, 151};
constexpr CErrorLocation kLocSelNext{kPath, 160};
constexpr CErrorLocation kLocSelPrev{kPath, 169};
constexpr CErrorLocation kLocToggleFreeform{kPath, 177};
constexpr CErrorLocation kLocUnholdTimer{kPath, 186};
constexpr CErrorLocation kLocUpdateTimer{kPath, 196};

// Machine epsilon of double. applyAutoScroll treats smaller changes as no change, and
// applyFreehandStroke uses it to avoid dividing by a stroke length of almost zero.
constexpr double kEpsilon = 2.220446049250313e-16;
// Starting distance to a neighbour in applyFreehandStroke. If no neighbour is found on one side it
// stays in place, and half of it, 5e9 pixels, leaves the zone of an outermost point open on that
// side.
constexpr double kFarAwayPixels = 1e10;
// The "button" event parameter carries a character code, so it is compared with the letter itself,
// which is 76 in ASCII.
constexpr int32_t kButtonL = 'L';

CString text(CEventParams& params, const char* name)
{
    // A missing parameter reads as an empty string, so callers need no null check and cannot tell
    // it from a parameter that was sent empty.
    CAttrValue* v = params.findValue(CString(name));
    return v ? v->getString() : CString();
}

// Limits to [0, 1]; a NaN position counts as 0, so it never reaches a
// pixel or an integer conversion.
double clamp01(double v)
{
    // The test has to come before std::min: a comparison with NaN is false and takes the 0.0
    // branch, while std::min(NaN, 1.0) would hand the NaN on. For example, 1.7 gives 1.0 and -0.2
    // gives 0.0.
    return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

} // namespace

CObject* CControlSurface::create(CClassInfo* info)
{
    return createObjectOf<CControlSurface>(info);
}

// Ties the attribute and command names to their handlers, after the base class has registered its
// own. The names are a contract with whoever sends them, so renaming one here silently cuts off
// its senders.
void CControlSurfaceEvents::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CControlSurfaceEvents, "is-crosshair-shown", attrIsCrosshairShown, kLocCrosshair);
    TMB_ATTR(info, CControlSurfaceEvents, "is-slider-mode", attrIsSliderMode, kLocSliderMode);
    TMB_ATTR(info, CControlSurfaceEvents, "ui-style-shadow-hidden", attrUiStyleShadowHidden, kLocShadowHidden);
    TMB_ATTR(info, CControlSurfaceEvents, "update-fps", attrUpdateFps, kLocUpdateFps);
    TMB_COMMAND(info, CControlSurfaceEvents, "auto-scroll-timer", onAutoScrollTimer, kLocAutoScroll);
    TMB_COMMAND(info, CControlSurfaceEvents, "copy-group", onCopyGroup, kLocCopyGroup);
    TMB_COMMAND(info, CControlSurfaceEvents, "csv-load", onCsvLoad, kLocCsvLoad);
    TMB_COMMAND(info, CControlSurfaceEvents, "csv-save", onCsvSave, kLocCsvSave);
    TMB_COMMAND(info, CControlSurfaceEvents, "disable-freeform-drawing", onDisableFreeformDrawing,
                kLocDisableFreeform);
    TMB_COMMAND(info, CControlSurfaceEvents, "min-max-update", onMinMaxUpdate, kLocMinMaxUpdate);
    // "csv-load" and "csv-save" only open a file dialog. These two commands do the actual file
    // work and expect "path" and "filename" among their parameters.
    TMB_COMMAND(info, CControlSurfaceEvents, "perform-csv-load", onPerformCsvLoad, kLocPerformCsvLoad);
    TMB_COMMAND(info, CControlSurfaceEvents, "perform-csv-save", onPerformCsvSave, kLocPerformCsvSave);
    TMB_COMMAND(info, CControlSurfaceEvents, "reset", onReset, kLocReset);
    TMB_COMMAND(info, CControlSurfaceEvents, "sel-next", onSelNext, kLocSelNext);
    TMB_COMMAND(info, CControlSurfaceEvents, "sel-prev", onSelPrev, kLocSelPrev);
    TMB_COMMAND(info, CControlSurfaceEvents, "toggle-freeform-drawing", onToggleFreeformDrawing,
                kLocToggleFreeform);
    TMB_COMMAND(info, CControlSurfaceEvents, "unhold-timer", onUnholdTimer, kLocUnholdTimer);
    // listenUpdateTimer passes this command name to listenObject as a plain string, so both places
    // must change together or ticks no longer reach onUpdateTimer.
    TMB_COMMAND(info, CControlSurfaceEvents, "update-timer", onUpdateTimer, kLocUpdateTimer);
}

CControlSurfaceEvents::~CControlSurfaceEvents() = default;

// Adds this object's name and a location to an error on its way up. A null error stays null, which
// is why handlers can wrap a call directly in their return statement.
CError* CControlSurfaceEvents::passEvents(CError* err, int32_t line) const
{
    return err ? makeError(err, kPath, line, fullName, emptyString) : nullptr;
}

CError* CControlSurfaceEvents::init()
{
    if (CError* e = CControlSurfaceBase::init())
        return e;
    scrollerBaseViewX.setup(this, emptyString, emptyString, nullptr, CString("scroller-base-view-x"));
    scrollerBaseViewY.setup(this, emptyString, emptyString, nullptr, CString("scroller-base-view-y"));
    // Zooming and panning move the vertical axis through this view, while automatic scrolling uses
    // scrollerBaseViewY. A change to vertical scrolling has to consider both.
    altValueView.setup(this, emptyString, emptyString, nullptr, CString("scroller-base-view-y-alt"));
    spectrumContainer.setup(this, emptyString, emptyString, nullptr, CString("spectrum-container"));
    return nullptr;
}

// Runs after the base class has prepared its children. The ready event is sent last, so that a
// listener finds the sweep, the cursor readout and the zoom label already set up.
CError* CControlSurfaceEvents::initChilds()
{
    if (CError* e = CView::initChilds())
        return passEvents(e, 138);
    if (CError* e = sweep.init(this))
        return passEvents(e, 140);
    if (CError* e = updateCursorReadout())
        return passEvents(e, 141);
    // The label is resolved in this code only while isZoomSelecting is set, and onMousePress sets
    // that flag only with zooming enabled, so without zooming it can stay unset.
    if (isZoomingEnabled) {
        zoomInLabel.setup(this, emptyString, emptyString, nullptr, CString("zoom-in-label"));
        zoomInLabel.isRequired = true;
    }
    return passEvents(sendEvent(CString("control-surface-ready"), false), 148);
}

// ---- attributes -------------------------------------------------------------------------------------

CError* CControlSurfaceEvents::attrIsCrosshairShown(CAttrValue& value)
{
    bool shown = value.getBool(false);
    // Setting the value it already has causes no redraw.
    if (shown != isCrosshairShown) {
        isCrosshairShown = shown;
        invalidate();
    }
    return nullptr;
}

CError* CControlSurfaceEvents::attrIsSliderMode(CAttrValue& value)
{
    bool slider = value.getBool(false);
    if (slider != isSliderMode) {
        isSliderMode = slider;
        requestViewAreaUpdate();
    }
    return nullptr;
}

CError* CControlSurfaceEvents::attrUiStyleShadowHidden(CAttrValue& value)
{
    isShadowHidden = value.getBool(false);
    invalidate();
    return nullptr;
}

// Creates, retunes or drops the timer whose ticks write point changes. Text that does not parse,
// or a rate of 0 or less, releases the timer; with a timer present only its rate changes;
// otherwise a child timer is created. Ticks are not listened to here, since listenUpdateTimer does
// that per gesture.
CError* CControlSurfaceEvents::attrUpdateFps(CAttrValue& value)
{
    bool ok = false;
    int32_t fps = value.getString().trim().toInt(0, &ok);
    if (!ok || fps <= 0) {
        releaseTimer(updateTimer);
        return nullptr;
    }
    if (CObject* timer = updateTimer.resolve()) {
        if (CError* e = timer->setAttrInt(CString("fps"), fps, true))
            return passEvents(e, 80);
        return nullptr;
    }
    // The rate travels with the creation parameters, so the new timer is given it from the start
    // instead of by a second call.
    CEventParams params;
    params.at(CString("fps")).setInt(fps);
    CObject* timer = nullptr;
    if (CError* e = createChild(&timer, getAttrString(CString("timer-tag")), CString("update-timer"), true, nullptr,
                                &params))
        return passEvents(e, 73);
    // Stores the timer by its full name. The next change of the attribute then resolves it and
    // takes the branch above instead of creating a second timer.
    updateTimer.setup(this, timer->getFullName(), emptyString, nullptr, emptyString);
    updateTimer.isRequired = true;
    return nullptr;
}

// Ticks are wanted only while a gesture runs: the press handlers switch them on and the release
// handlers switch them off.
void CControlSurfaceEvents::listenUpdateTimer(bool on)
{
    // Without a timer the gesture still works, because the release handlers call
    // commitPointChanges themselves; the parameters then just get no updates from ticks in
    // between.
    CObject* timer = updateTimer.resolve();
    if (!timer)
        return;
    if (on)
        listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    else
        unlistenObject(timer->getFullName(), CString("tick"));
}

// ---- commands ------------------------------------------------------------------------------------------

CError* CControlSurfaceEvents::onCopyGroup(CEventParams& params)
{
    // The event counts groups from 1 and copyToGroup from 0, so "3" copies to group index 2. A
    // number below 1 copies nothing.
    int32_t group = eventInt(params, "text");
    for (ControlSurfaceLayerData* d : layers) {
        if (!d->isEditable || d->isInactive)
            continue;
        // Only the first parameter present in this order is used for a layer, because the break
        // ends the search. A layer without paramCount but with paramXY copies through paramXY.
        for (CUIParam* p : {d->paramCount, d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn,
                            d->paramFilterMode, d->paramPrevFilterMode})
            if (p) {
                if (group >= 1)
                    p->copyToGroup(group - 1);
                break;
            }
    }
    return nullptr;
}

// Shared by both CSV commands and touches no file itself. The flag picks the dialog mode and the
// event name; onPerformCsvLoad and onPerformCsvSave do the reading and writing.
CError* CControlSurfaceEvents::openCsvDialog(bool save)
{
    CFileDialogRequest request;
    request.mode = save ? 1 : 0;
    request.folder = CString(".");
    request.filters.findOrInsert(CString("csv"))->value = CString("Comma-separated values file");
    request.eventName = CString(save ? "on-csv-save" : "on-csv-load");
    return passEvents(CFileDialog::createDialog(this, request), save ? 235 : 220);
}

CError* CControlSurfaceEvents::onCsvLoad()
{
    return openCsvDialog(false);
}

CError* CControlSurfaceEvents::onCsvSave()
{
    return openCsvDialog(true);
}

CError* CControlSurfaceEvents::onDisableFreeformDrawing()
{
    return passEvents(toggleFreeformDrawing(currentLayer, false), 244);
}

// Called when a min/max range has changed. It finds the range object by the sender's name and has
// the parameters of the layers that use it handled again, so that their points match the new
// range.
CError* CControlSurfaceEvents::onMinMaxUpdate(CEventParams& params)
{
    CString sender = text(params, "sender");
    CTarget<CMinMax*> range;
    range.setup(this, sender, emptyString, nullptr, emptyString);
    CMinMax* object = range.resolve();
    if (!object) {
        std::string line = "Unable to find min/max object: " + sender.toUtf8();
        if (!fullName.isEmpty())
            line += " // " + fullName.toUtf8();
        // An unknown sender is only logged and is not an error. The line goes through "%s" because
        // an object name may itself contain a percent sign, which must not be read as a format.
        logMessage(emptyString, "%s", line.c_str());
        return nullptr;
    }
    for (size_t i = 0; i < layers.size(); ++i) {
        ControlSurfaceLayerData* d = layers[i];
        // Both the object and the path it was found under must match. A layer that reaches the
        // same object through a differently written path is not refreshed.
        const bool isX = d->minMaxX.resolve() == object && d->minMaxX.path == sender;
        const bool isY = d->minMaxY.resolve() == object && d->minMaxY.path == sender;
        // paramXY covers both axes, so a match on either one is enough. It is handled once even
        // when the same range serves X and Y, whereas paramX and paramY below are handled
        // separately.
        if (d->paramXY && (isX || isY))
            if (CError* e = handleLayerUIParam((int32_t)i, d->paramXY, 0, 0))
                return passEvents(e, 276);
        if (isX && d->paramX)
            if (CError* e = handleLayerUIParam((int32_t)i, d->paramX, 0, 0))
                return passEvents(e, 282);
        if (isY && d->paramY)
            if (CError* e = handleLayerUIParam((int32_t)i, d->paramY, 0, 0))
                return passEvents(e, 287);
    }
    return nullptr;
}

// Replaces the points of the current layer with those of a file and submits that as one titled
// undo step. Without a current layer or a paramXY it does nothing.
CError* CControlSurfaceEvents::onPerformCsvLoad(CEventParams& params)
{
    ControlSurfaceLayerData* d = layerAt(currentLayer);
    if (!d || !d->paramXY)
        return nullptr;
    CString path = text(params, "path");
    path.append(text(params, "filename"));
    // The whole file is read before anything changes: a file that cannot be
    // opened or read to its end is reported and leaves the layer as it was.
    CsvPointList list;
    if (CError* readError = readCsvPointFile(path, list)) {
        // The read error ends here: it is logged and dropped, and the "error-csv-load" command
        // gives the interface its chance to react. The caller sees an error only if that command
        // fails.
        logAndDropError(readError);
        return passEvents(runCommand(CString("error-csv-load"), nullptr), 1491);
    }
    // Freeform drawing is switched off only now, after a successful read, so that a bad file does
    // not change the drawing mode either.
    if (CError* e = toggleFreeformDrawing(currentLayer, false))
        return passEvents(e, 1578);
    CUIParam* xy = d->paramXY;
    CParamBridge* bridge = xy->isBridgeMode() ? xy->getBridge() : nullptr;
    // The parameter joins the undo group before its first change, and the submit at the end closes
    // the step under a single title.
    undoGroup.addParam(xy);
    const int32_t n = list.getCount();
    // Layers with a variable number of points get the new count before the points themselves are
    // written. An empty list sets the count to 0.
    if (d->paramCount) {
        UIParamValues count;
        count[0] = n;
        d->paramCount->setValue(0, count, -1);
    }
    std::vector<UIParamValues> records((size_t)n);
    for (int32_t i = 0; i < n; ++i) {
        const CsvPoint& p = list.at(i);
        // The bridge turns file units into the normalized values the parameter stores, with index
        // 0 for the horizontal axis and 1 for the vertical one. The second column stays text until
        // here so that the bridge's own parser reads it. Without a bridge x is taken as it is and
        // y becomes 0.
        double x = bridge ? bridge->toNormalizedValue(p.frequency, 0) : p.frequency;
        double y = bridge ? bridge->toNormalizedValue(bridge->parseText(p.valueText, 1), 1) : 0.0;
        records[(size_t)i][0] = x;
        records[(size_t)i][1] = std::isnan(y) ? 0.0 : clamp01(y);
    }
    xy->setValues(0, n, records.data(), false, -1);
    undoGroup.submit(CString("CSV file load"));
    return nullptr;
}

// Writes the points of the current layer as text, one line per point. It needs paramXY and both
// ranges; if one is missing it returns without creating a file.
CError* CControlSurfaceEvents::onPerformCsvSave(CEventParams& params)
{
    ControlSurfaceLayerData* d = layerAt(currentLayer);
    CString path = text(params, "path");
    path.append(text(params, "filename"));
    if (!d || !d->paramXY || !d->minMaxX.resolve() || !d->minMaxY.resolve())
        return nullptr;
    // The whole content is built in memory first, so the write starts only when the last point has
    // been turned into text.
    std::string out;
    for (int32_t i = 0; i < d->pointCount; ++i) {
        CString xText, yText;
        d->paramXY->getText(i, xText, 3, -1, 0);
        d->paramXY->getText(i, yText, 3, -1, 1);
        appendCsvLine(out, xText, yText);
    }
    if (CError* writeError = writeCsvPointFile(path, out)) {
        // As with loading, a failed write is logged and dropped here and announced through a
        // command instead of being returned.
        logAndDropError(writeError);
        return passEvents(runCommand(CString("error-csv-save"), nullptr), 1655);
    }
    return nullptr;
}

// Resets the parameters of the layers that are not inactive, and does not check isEditable, unlike
// copying to a group. With a client the resets are collected in one undo record.
CError* CControlSurfaceEvents::onReset(CEventParams& params)
{
    CString title = text(params, "title");
    int32_t group = eventInt(params, "group");
    CAudioInterfaceClient* client = interfaceClient.resolve();
    CString undoTitle;
    if (title.isEmpty()) {
        undoTitle = CString("Control surface reset");
    } else {
        // The title names the group that was reset. Without a client the name falls back to the
        // number counted from 1, so title "Bands" with group 1 gives "Bands (2) reset".
        CString name;
        if (client)
            client->getGroupName(name, group);
        else
            name = CString::fromInt(group + 1);
        undoTitle = title;
        undoTitle.append(CString(" ("));
        undoTitle.append(name);
        undoTitle.append(CString(") reset"));
    }
    int32_t undoId = client ? client->createUndoData(undoTitle, false, -1) : -1;
    // An id of -1 means there is no shared undo record, so each reset is told to create its own.
    // Otherwise the resets write into undoId and submitUndoData closes it after the loop; doing
    // both would record the change twice.
    const bool createUndo = undoId == -1;
    for (ControlSurfaceLayerData* d : layers) {
        if (d->isInactive)
            continue;
        if (d->paramFreeformDrawing)
            d->paramFreeformDrawing->resetToDefault(0, createUndo, false, -1, undoId);
        for (CUIParam* p : {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn, d->paramFilterMode,
                            d->paramPrevFilterMode, d->paramCount})
            if (p)
                p->resetToDefault(-1, createUndo, false, -1, undoId);
    }
    if (client && undoId != -1)
        client->submitUndoData(undoId, emptyString);
    return nullptr;
}

CError* CControlSurfaceEvents::onSelNext()
{
    // Stepping through points is switched off in simple XY mode. The argument is the direction: 1
    // for the next point, -1 for the previous one.
    return isSimpleXYParamMode ? nullptr : passEvents(selectNeighbourPoint(1), 1782);
}

CError* CControlSurfaceEvents::onSelPrev()
{
    return isSimpleXYParamMode ? nullptr : passEvents(selectNeighbourPoint(-1), 1794);
}

CError* CControlSurfaceEvents::onToggleFreeformDrawing(CEventParams&)
{
    // The new state is the opposite of what the layer has now, so the layer must exist before its
    // flag can be read.
    ControlSurfaceLayerData* d = layerAt(currentLayer);
    if (!d)
        return nullptr;
    return passEvents(toggleFreeformDrawing(currentLayer, !d->isFreeformDrawing), 1804);
}

CError* CControlSurfaceEvents::onUnholdTimer()
{
    return passEvents(stopUnholdTimer(), 1814);
}

// Writes what has been touched since the last tick. Mouse moves only change points in memory, so
// the timer rate, not the mouse rate, limits how often parameters are written during a drag.
CError* CControlSurfaceEvents::onUpdateTimer()
{
    return passEvents(commitPointChanges(), 1822);
}

// ---- auto-scroll, zoom and pan -------------------------------------------------------------------------

void CControlSurfaceEvents::scrollStateOf(CView* view, bool yAxis, double& offset, double& ratio)
{
    // These defaults describe a view that shows its whole content. A missing or non-scrollable
    // view therefore reads as offset 0 and ratio 1, and callers need no special case.
    offset = 0.0;
    ratio = 1.0;
    if (view && view->viewArea && view->viewArea->isScrollable) {
        offset = view->viewArea->getCell(yAxis ? OffsetY : OffsetX);
        ratio = view->viewArea->getCell(yAxis ? RatioY : RatioX);
    }
}

// Marks scrolling as wanted and sets both targets to the present offsets. The targets therefore
// start as "stay here", and only applyMarginRule moves them. Requests made before the object is
// ready are dropped.
void CControlSurfaceEvents::requestAutoScroll()
{
    if (state < ObjectStateReady)
        return;
    double ratio = 1.0;
    scrollStateOf(scrollerBaseViewX.resolve(), false, autoScrollTarget[0], ratio);
    scrollStateOf(scrollerBaseViewY.resolve(), true, autoScrollTarget[1], ratio);
    isAutoScrollPending = true;
}

void CControlSurfaceEvents::applyMarginRule(CView* view, bool yAxis, double fraction, double offset,
                                            double& target) const
{
    // Moves the target so that a point given as a fraction of the content keeps 20 pixels from the
    // edges of the visible part. With size 1000, ratio 0.5 and offset 0, a point at 0.6 lies at
    // 600, past 480, so n is 120 and the target 0.12: the view then shows 120 to 620. A point
    // already within the margins leaves the target alone.
    if (!view)
        return;
    const double size = yAxis ? view->notifiedTotalRect.height : view->notifiedTotalRect.width;
    // A view that has not been laid out yet has no usable size, and the division by it further
    // down would blow up.
    if (size < 0.1)
        return;
    double current = 0.0, ratio = 1.0;
    scrollStateOf(view, yAxis, current, ratio);
    const double p = fraction * size, a = size * offset;
    double n;
    if (p > a + size * ratio - 20.0)
        n = p + 20.0 - size * ratio;
    else if (p < a + 20.0)
        n = p - 20.0;
    else
        return;
    // The offset may run from 0 to 1 - ratio, otherwise the view would show space beyond the
    // content. In the example above, a point at 0.99 asks for 0.51 and gets 0.5.
    double o = std::max(0.0, offset + (n - a) / size);
    if (ratio + o > 1.0)
        o = 1.0 - ratio;
    target = o;
}

// Moves both views one step towards their targets. It is meant to be called tick after tick, each
// call covering part of the remaining way.
CError* CControlSurfaceEvents::applyAutoScroll()
{
    bool changed = false;
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* view = axis == 0 ? scrollerBaseViewX.resolve() : scrollerBaseViewY.resolve();
        if (!view)
            continue;
        double offset = 0.0, ratio = 1.0;
        scrollStateOf(view, axis == 1, offset, ratio);
        // Each step takes 15 percent of the target and 85 percent of the present offset, which
        // makes the motion slow down as it arrives. From 0 towards 0.12 the offsets run 0.018,
        // 0.0333 and so on.
        double t = 0.15 * autoScrollTarget[axis];
        if (view->viewArea && view->viewArea->isScrollable)
            t += 0.85 * offset;
        CString name(axis == 0 ? "offset-x" : "offset-y");
        if (std::fabs(view->getAttrDouble(name) - t) > kEpsilon) {
            changed = true;
            if (CError* e = view->setAttrDouble(name, t, true))
                return passEvents(e, 2591);
        }
    }
    // The request stays pending until a step changes neither axis; only then has the motion
    // settled. Clearing it earlier would stop the view halfway.
    if (!changed)
        isAutoScrollPending = false;
    return nullptr;
}

// Runs on a repeating tick and keeps the pointer or the selected points visible. It stays idle in
// slider mode and during bandwidth and freehand drags, where a moving view would disturb the
// gesture. It also waits for a real size, since the pointer position is divided by it.
CError* CControlSurfaceEvents::onAutoScrollTimer()
{
    if (isSliderMode || isBandwidthDragging || isFreehandDrawing || notifiedTotalRect.width < 0.1 ||
        notifiedTotalRect.height < 0.1)
        return nullptr;
    CView* viewX = scrollerBaseViewX.resolve();
    CView* viewY = scrollerBaseViewY.resolve();
    // While a selection area is drawn the view follows the pointer without waiting for a request.
    // The area is updated here too, because scrolling goes on while the mouse rests and sends no
    // move events.
    if (isAreaSelecting) {
        double cx = 0.0, cy = 0.0;
        getCursorPosInView(cx, cy, false);
        requestAutoScroll();
        double offset = 0.0, ratio = 1.0;
        scrollStateOf(viewX, false, offset, ratio);
        applyMarginRule(viewX, false, cx / notifiedTotalRect.width, offset, autoScrollTarget[0]);
        scrollStateOf(viewY, true, offset, ratio);
        applyMarginRule(viewY, true, cy / notifiedTotalRect.height, offset, autoScrollTarget[1]);
        if (CError* e = applyAutoScroll())
            return passEvents(e, 113);
        return passEvents(updateSelectionArea(cx, cy), 115);
    }
    if (!isAutoScrollPending)
        return nullptr;
    bool first = true;
    // The first existing point starts from the real offset and later ones from the target found so
    // far, so their corrections build on each other. If the points do not fit together, the last
    // one has the final say, and that is bandSelection when it exists.
    auto bringIntoView = [&](const ControlPointRef& ref) {
        ControlPoint* p = getPoint(ref);
        if (!p)
            return;
        double offset = 0.0, ratio = 1.0;
        scrollStateOf(viewX, false, offset, ratio);
        applyMarginRule(viewX, false, p->x, first ? offset : autoScrollTarget[0], autoScrollTarget[0]);
        scrollStateOf(viewY, true, offset, ratio);
        // Point values grow upwards while the vertical offset grows downwards, so y is flipped
        // before the comparison.
        applyMarginRule(viewY, true, 1.0 - p->y, first ? offset : autoScrollTarget[1], autoScrollTarget[1]);
        first = false;
    };
    for (const ControlPointRef& ref : selection)
        bringIntoView(ref);
    bringIntoView(bandSelection);
    return passEvents(applyAutoScroll(), 142);
}

CError* CControlSurfaceEvents::updateSelectionArea(double x, double y)
{
    // The end moves one pixel further when the pointer is right of or below the press, so that the
    // pixel under the pointer is included. A press at (100, 80) with the pointer at (140, 60) ends
    // at (141, 60) and gives left 100, top 60, width 41, height 20.
    selectionAreaEnd[0] = x > pressPosition[0] ? x + 1.0 : x;
    selectionAreaEnd[1] = y > pressPosition[1] ? y + 1.0 : y;
    selectionArea[0] = std::min(pressPosition[0], selectionAreaEnd[0]);
    selectionArea[1] = std::min(pressPosition[1], selectionAreaEnd[1]);
    selectionArea[2] = std::fabs(selectionAreaEnd[0] - pressPosition[0]);
    selectionArea[3] = std::fabs(selectionAreaEnd[1] - pressPosition[1]);
    setClipRegionRect(selectionAreaSlot,
                      ViewRect{selectionArea[0], selectionArea[1], selectionArea[2], selectionArea[3]});
    if (isZoomSelecting)
        if (CTextView* label = zoomInLabel.resolve()) {
            // The label stays hidden below a diagonal of 10 pixels, the same limit under which
            // zoomToRectangle ignores the rectangle, so it shows up about when letting go would
            // really zoom.
            bool hidden = std::hypot(selectionArea[2], selectionArea[3]) < 10.0;
            if (CError* e = label->setAttrInt(CString("is-hidden"), hidden ? 1 : 0, true))
                return passEvents(e, 2446);
            if (!hidden && label->viewArea) {
                label->viewArea->setOuterBorderLeft(selectionArea[0] + 4.0 * UIScale);
                label->viewArea->setOuterBorderTop(selectionArea[1] + UIScale);
            }
        }
    invalidate();
    return nullptr;
}

// Shifts both views by fractions of the plot and keeps each offset between 0 and 1 - ratio. With
// ratio 0.25 and offset 0.7, a shift of 0.1 asks for 0.8 and ends at 0.75.
CError* CControlSurfaceEvents::panView(double dx, double dy)
{
    double offset = 0.0, ratio = 1.0;
    if (CView* view = scrollerBaseViewX.resolve()) {
        scrollStateOf(view, false, offset, ratio);
        double o = std::max(0.0, offset + dx);
        if (ratio + o > 1.0)
            o = 1.0 - ratio;
        if (CError* e = view->setAttrDouble(CString("offset-x"), o, true))
            return passEvents(e, 2786);
    }
    if (CView* view = altValueView.resolve()) {
        scrollStateOf(view, true, offset, ratio);
        double o = std::max(0.0, offset + dy);
        if (ratio + o > 1.0)
            o = 1.0 - ratio;
        if (CError* e = view->setAttrDouble(CString("offset-y"), o, true))
            return passEvents(e, 2809);
    }
    return nullptr;
}

// Shows the whole range again. The offset is cleared before the ratio grows to 1; the other way
// round, offset and ratio would add up to more than 1 for a moment.
CError* CControlSurfaceEvents::resetZoom()
{
    if (CView* view = scrollerBaseViewX.resolve()) {
        if (CError* e = view->setAttrDouble(CString("offset-x"), 0.0, true))
            return passEvents(e, 2748);
        if (CError* e = view->setAttrDouble(CString("ratio-x"), 1.0, true))
            return passEvents(e, 2749);
    }
    if (CView* view = altValueView.resolve()) {
        if (CError* e = view->setAttrDouble(CString("offset-y"), 0.0, true))
            return passEvents(e, 2754);
        if (CError* e = view->setAttrDouble(CString("ratio-y"), 1.0, true))
            return passEvents(e, 2755);
    }
    return nullptr;
}

// Zooms to the rectangle between zoomStart, stored at the press, and the given corner, both as
// fractions of the plot. Below a diagonal of 10 pixels it counts as a click and changes nothing.
CError* CControlSurfaceEvents::zoomToRectangle(double x1, double y1)
{
    const double x0 = zoomStart[0], y0 = zoomStart[1];
    if (std::hypot((x1 - x0) * plotWidth, (y1 - y0) * plotHeight) < 10.0)
        return nullptr;
    struct Axis {
        CView* view;
        double a, b;
        const char* ratio;
        const char* offset;
        int32_t lines[2];
        bool yAxis;
    };
    Axis axes[] = {{scrollerBaseViewX.resolve(), x0, x1, "ratio-x", "offset-x", {2704, 2705}, false},
                   {altValueView.resolve(), y0, y1, "ratio-y", "offset-y", {2732, 2735}, true}};
    for (Axis& axis : axes) {
        if (!axis.view)
            continue;
        double lo = std::min(axis.a, axis.b);
        double w = std::max(axis.a, axis.b) - lo;
        // The view's own smallest ratio limits how far a zoom can go; without a view area 0.0001
        // takes its place, so the ratio never becomes 0.
        double minimum = axis.view->viewArea
                             ? (axis.yAxis ? axis.view->viewArea->minRatioY : axis.view->viewArea->minRatioX)
                             : 0.0001;
        if (w < minimum)
            w = minimum;
        if (CError* e = axis.view->setAttrDouble(CString(axis.ratio), w, true))
            return passEvents(e, axis.lines[0]);
        // Raising the width to the minimum can push the rectangle past the end, so the offset is
        // pulled back. With lo 0.95 and a minimum of 0.1 the sum is 1.05, and the offset becomes
        // 0.9.
        if (CError* e = axis.view->setAttrDouble(CString(axis.offset), w + lo > 1.0 ? 1.0 - w : lo, true))
            return passEvents(e, axis.lines[1]);
    }
    return nullptr;
}

// ---- point drag -------------------------------------------------------------------------------------

double CControlSurfaceEvents::limitAlongAxis(const ControlPointRef& ref, bool yAxis, double v)
{
    // The caller must have checked that the layer exists, since the index is used directly.
    // dragSelectedPoints does so through getPoint.
    ControlSurfaceLayerData* d = layers[(size_t)ref.layer];
    // Neighbours keep their distance along the axis the layer is sorted on;
    // they are read as they stand, moved earlier in this step or not.
    if (d->isVertical == yAxis && d->minDistance > 0.0) {
        auto along = [&](int32_t point) { return yAxis ? d->pointAt(point)->y : d->pointAt(point)->x; };
        // With a minimum distance of 0.05 and neighbours at 0.3 and 0.5 the value is held between
        // 0.35 and 0.45. If there is no room for both distances the upper neighbour wins, because
        // its limit is applied last.
        if (ref.point > 0)
            v = std::max(v, along(ref.point - 1) + d->minDistance);
        if (ref.point + 1 < d->pointCount)
            v = std::min(v, along(ref.point + 1) - d->minDistance);
    }
    v = clamp01(v);
    // The value must also stay between the places where mapParamToView puts the parameter values 0
    // and 1, so a point cannot leave the range its layer displays.
    const double lo = mapParamToView(yAxis, ref.layer, 0.0, false);
    const double hi = mapParamToView(yAxis, ref.layer, 1.0, false);
    return lo > v ? lo : std::min(v, hi);
}

// Moves the selected points for one mouse move. Positions are worked out from where the points
// stood at the press plus the whole distance dragged, not from the last step, so a point held back
// by a limit catches up with the pointer once the limit no longer applies.
void CControlSurfaceEvents::dragSelectedPoints(bool recordLinkedMoves, bool fine, bool pointerOutside)
{
    // The pixel distances are divided by the plot size below.
    if (plotWidth < 1.0 || plotHeight < 1.0)
        return;
    CGlobalSettings* settings = globalSettings.resolve();
    if (settings && settings->tabletMode) {
        double cx = 0.0, cy = 0.0;
        if (!getCursorPosInView(cx, cy, false))
            return;
    }
    dragInfo.update(fine);
    // Less than one pixel is not a drag yet. onMouseRelease uses the same limit to treat the
    // gesture as a click.
    if (dragInfo.distanceFromStart() < 1.0)
        return;
    if (pointerOutside)
        dragInfo.keepCursorInView(false);
    // Done once per gesture, at the first real movement: the parameters of the grabbed layer join
    // the undo group before a point changes. For a segment, the layer comes from the point it
    // starts at. The next press clears the flag.
    if (!isDragStarted && (isExistingPoint(currentPoint) || draggedSegment >= 0)) {
        isDragStarted = true;
        int32_t layer = draggedSegment >= 0 && draggedSegment < (int32_t)segments.size()
                            ? segments[(size_t)draggedSegment]->from.layer
                            : currentPoint.layer;
        if (ControlSurfaceLayerData* d = layerAt(layer)) {
            freehandUndoParams.clear();
            for (CUIParam* p : {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn})
                if (p) {
                    freehandUndoParams.push_back(p);
                    undoGroup.addParam(p);
                }
        }
    }
    const double dx = dragInfo.valueX / plotWidth;
    const double dy = dragInfo.valueY / plotHeight;
    for (size_t i = 0; i < selection.size(); ++i) {
        const ControlPointRef ref = selection[i];
        ControlPoint* p = getPoint(ref);
        if (!p)
            continue;
        ControlSurfaceLayerData* d = layers[(size_t)ref.layer];
        bool fixedX = p->isFixedX;
        // In simple XY mode the first and last points are the fixed ends of the curve and keep
        // their x.
        if (isSimpleXYParamMode && (ref.point == 0 || ref.point == d->pointCount - 1))
            fixedX = true;
        if (!fixedX) {
            // The index ties selection to dragStartPositions, which the press fills in the same
            // order. A point selected later has no start position and keeps its present value.
            double x = i < dragStartPositions.size() ? dragStartPositions[i].first + dx : p->x;
            if (isSimpleXYParamMode && d->pointCount > 0) {
                // Inner points stay at least 0.001 inside the two ends, so sorting cannot put them
                // before the first or after the last point.
                x = std::max(x, d->pointAt(0)->x + 0.001);
                x = std::min(x, d->pointAt(d->pointCount - 1)->x - 0.001);
            }
            p = d->pointAt(ref.point);
            p->x = limitAlongAxis(ref, false, x);
            markLayerTouched(ref);
        }
        if (!p->isFixedY) {
            // Screen distances grow downwards and point values upwards, hence the minus sign.
            double y = i < dragStartPositions.size() ? dragStartPositions[i].second - dy : p->y;
            p = d->pointAt(ref.point);
            p->y = limitAlongAxis(ref, true, y);
            markLayerTouched(ref);
        }
        // Collects the movement for the point with the same index in the linked layer, to be
        // applied later. There is one entry per target and each step is subtracted from it: steps
        // of -5 and -3 pixels on a plot 400 wide add up to a dx of 0.02.
        if (recordLinkedMoves) {
            ControlPointRef linked{findLayerByName(d->linkedLayer), ref.point};
            auto it = std::find_if(pendingChanges.begin(), pendingChanges.end(),
                                   [&](const PendingPointChange& c) { return c.ref == linked; });
            if (it == pendingChanges.end()) {
                pendingChanges.push_back(PendingPointChange{0.0, 0.0, false, false, linked});
                it = pendingChanges.end() - 1;
            }
            it->isXChanged |= !p->isFixedX;
            it->isYChanged |= !p->isFixedY;
            it->dx -= dragInfo.deltaX / plotWidth;
            it->dy -= dragInfo.deltaY / plotHeight;
        }
    }
    // Sorting waits until the whole selection has moved. Selected points are addressed by index,
    // and a sort inside the loop could make the remaining references point at other points.
    for (int32_t layer : touchedLayers)
        sortLayerPoints(layer);
    for (auto& [layer, points] : touchedPoints)
        sortLayerPoints(layer);
    requestAutoScroll();
    refreshChangedSliders();
}

// ---- left button -----------------------------------------------------------------------------------

CError* CControlSurfaceEvents::onMousePress(CEventParams& params)
{
    // Works in stages, each able to end the press early: zoom reset and freeform drawing, double
    // clicks, then the selection, then the start of a sweep, selection area or drag. The start
    // positions come last because they depend on the final selection.
    if (CError* e = runCommand(CString("mouse-press"), &params))
        return passEvents(e, 480);
    const bool isDouble = eventFlag(params, "is-double-click");
    const bool alt = eventFlag(params, "is-alt");
    const bool ctrl = eventFlag(params, "is-ctrl");
    const bool shift = eventFlag(params, "is-shift");
    const double x = eventNumber(params, "x"), y = eventNumber(params, "y");

    if (alt && isZoomingEnabled && isDouble) {
        isZoomSelecting = false;
        return passEvents(resetZoom(), 496);
    }
    // Holding ctrl or shift skips freehand drawing, so selecting and dragging stay reachable while
    // freeform mode is on.
    if (isSimpleXYParamMode && !ctrl && !shift)
        if (const ControlSurfaceLayerData* d = layerAt(currentLayer); d && d->isFreeformDrawing) {
            startFreehandStroke(x, y, false);
            listenUpdateTimer(true);
            return nullptr;
        }
    if (isSliderMode && isDouble) {
        // The release that follows runs as a click's.
        resetPointAt(x, y, ctrl);
        return nullptr;
    }
    if (!isSliderMode && isDouble) {
        if (ctrl) {
            if (isSimpleXYParamMode && selection.size() == 1)
                return passEvents(ensureSimpleXYPoint(selection[0]), 540);
            for (const ControlPointRef& ref : selection)
                if (ControlSurfaceLayerData* d = layerAt(ref.layer))
                    if (d->paramY)
                        d->paramY->resetToDefault(ref.point, true, false, -1, -1);
            // The release after this double click must not run as a click, which would change the
            // selection; onMouseRelease sees this flag, clears it and returns.
            isResetByDoubleClick = true;
            return nullptr;
        }
        const int32_t hit = hitTestPoint(x, y, true, false);
        if (hit >= 0 && pointBoxes[(size_t)hit]->ref.isValid()) {
            const ControlPointRef ref = pointBoxes[(size_t)hit]->ref;
            if (isSimpleXYParamMode)
                return passEvents(removePoint(ref, false, -1), 594);
            togglePointFilterType(ref, false, true);
            return nullptr;
        }
        if (isDblclickAddPoint && !layers.empty()) {
            int32_t count = 0, maximum = 0;
            if (CError* e = getPointCount(currentLayer, count, maximum, -1))
                return passEvents(e, 613);
            // A full layer takes no further point, and the double click ends here without falling
            // through to a normal press.
            if (count >= maximum)
                return nullptr;
            if (CError* e = addPoint(currentLayer, x, y, false, -1))
                return passEvents(e, 622);
            // Only a point that was really added ends the press. If none was, the event goes on as
            // an ordinary press at this place.
            if (!lastAddedPoint.isNone())
                return nullptr;
        }
    }

    // Snapshots for the release: a finished sweep puts the old selection back, and
    // hadSelectionAtPress tells a click that only dismissed a selection from a click on empty
    // ground with nothing selected.
    bandSelectionAtPress = bandSelection;
    selectionAtPress = selection;
    hadSelectionAtPress = !selection.empty();
    isAreaSelecting = false;
    if (!hitTestSelectedPoint(x, y)) {
        size_t before = selection.size();
        bool onSegment = hitTestSegment(x, y, true) >= 0;
        if (!shift) {
            // Dragging a segment replaces the selection for the time of the drag; onMouseRelease
            // restores it from this copy.
            selectionBeforePress = selection;
            if (!onSegment)
                clearSelection(true);
        }
        if (onSegment && selection.size() == 1)
            clearSelection(true);
        if (CError* e = selectPointAt(x, y, shift, true))
            return passEvents(e, 666);
        // Shift with nothing new under the pointer starts a selection area instead of extending
        // the selection by a point.
        if (shift && selection.size() == before)
            isAreaSelecting = true;
    } else if (!shift && selection.size() > 1) {
        // Pressing one of several selected points does not clear the selection first, so the group
        // can be dragged as a whole. A plain click reduces it later, in onMouseRelease.
        if (CError* e = selectPointAt(x, y, false, true))
            return passEvents(e, 677);
    } else {
        if (!shift && selection.size() == 1)
            clearSelection(true);
        if (CError* e = selectPointAt(x, y, shift, true))
            return passEvents(e, 686);
    }

    // Notifications stay held for the whole gesture. The release starts the unhold timer, and
    // onUnholdTimer stops it.
    holdParamNotifications();
    isButtonDown = true;
    isShiftAtPress = shift;
    if (selection.empty()) {
        // On empty ground a plain press draws a selection area and ctrl starts a sweep. Slider
        // mode has no sweep, and simple XY mode needs a tempFilterMode other than -1 for one.
        if (!ctrl || isSliderMode || (isSimpleXYParamMode && sweep.tempFilterMode == -1)) {
            isAreaSelecting = true;
        } else {
            isAreaSelecting = false;
            if (CError* e = sweep.start(x, y))
                return passEvents(e, 707);
        }
    }
    selectionArea[0] = selectionArea[1] = selectionArea[2] = selectionArea[3] = 0.0;
    pressPosition[0] = x;
    pressPosition[1] = y;
    clearClipRegionRect(selectionAreaSlot);
    // With selection areas disabled the press ends here, before a drag is begun or timer ticks are
    // listened to. An area drawn with alt for zooming is still allowed.
    if (isAreaSelecting && !isSelectionAreaEnabled && !(alt && isZoomingEnabled)) {
        isAreaSelecting = false;
        return nullptr;
    }
    if (CError* e = dragInfo.begin(this, nullptr, lastLayoutVertical != 0, true, false))
        return passEvents(e, 730);
    isDragStarted = false;
    isSimpleXYChanged = false;

    // What the drag holds on to is decided in a fixed order: a running sweep's main point, then a
    // point box, then a segment. currentPoint and draggedSegment are not both set, which the drag
    // code relies on.
    int32_t hit = sweep.isRunning() ? -1 : hitTestPoint(x, y, true, false);
    if (sweep.isRunning()) {
        currentPoint = sweep.mainPoint;
        draggedSegment = -1;
    } else if (hit >= 0) {
        currentPoint = pointBoxes[(size_t)hit]->ref;
        draggedSegment = -1;
    } else {
        currentPoint = kNoPoint;
        int32_t segment = hitTestSegment(x, y, false);
        if (segment >= 0 && segment < (int32_t)segments.size()) {
            draggedSegment = segment;
            double point[2] = {x, y};
            segmentPosition = projectOnSegment(x, y, segment, point);
        } else {
            draggedSegment = -1;
            segmentPosition = 0.0;
        }
    }
    double px = 0.0, py = 0.0;
    if (getCurrentPointValue(px, py)) {
        // Distance from the point to the spot where it was grabbed. The release adds it back, so
        // the cursor ends at the same place relative to the moved point.
        grabOffset[0] = x - px;
        grabOffset[1] = y - py;
    } else {
        grabOffset[0] = grabOffset[1] = 0.0;
    }

    dragStartPositions.clear();
    // The bounds start inverted so that the first existing point sets both ends.
    double xMin = 1.0, xMax = 0.0, vMin = 1.0, vMax = 0.0;
    for (const ControlPointRef& ref : selection) {
        std::pair<double, double> start{0.0, 0.0};
        if (ControlPoint* p = getPoint(ref)) {
            start = {clamp01(p->x), clamp01(p->y)};
            xMin = std::min(xMin, start.first);
            xMax = std::max(xMax, start.first);
            vMin = std::min(vMin, 1.0 - start.second);
            vMax = std::max(vMax, 1.0 - start.second);
        }
        // A missing point still gets an entry, because dragSelectedPoints finds start positions by
        // their index in the selection.
        dragStartPositions.push_back(start);
    }
    // Hands over the plot and the box around the selected points, in pixels and with y flipped.
    // Points at (0.2, 0.9) and (0.6, 0.4) give a box starting 0.2 across and 0.1 down, 0.4 wide
    // and 0.5 high.
    dragInfo.setOverlapLimits(ViewRect{plotLeft, plotTop, plotWidth, plotHeight},
                              ViewRect{plotLeft + xMin * plotWidth, plotTop + vMin * plotHeight,
                                       (xMax - xMin) * plotWidth, (vMax - vMin) * plotHeight});
    highlightedPoints = selection;
    isPointDrag = !isAreaSelecting;
    if (isAreaSelecting && alt && isZoomingEnabled) {
        isZoomSelecting = true;
        // Stored as fractions of the plot, the form zoomToRectangle expects.
        zoomStart[0] = clamp01(x / plotWidth);
        zoomStart[1] = clamp01(y / plotHeight);
    }
    listenUpdateTimer(true);
    return passEvents(updateCursorReadout(), 858);
}

// Picks one action by state: panning first, then bandwidth drag, freehand stroke, selection area,
// point drag, and hovering when nothing is held. Dragged points are only marked touched here; the
// timer tick or the release writes them.
CError* CControlSurfaceEvents::onMouseMove(CEventParams& params)
{
    if (CError* e = runCommand(CString("mouse-move"), &params))
        return passEvents(e, 325);
    const int32_t button = eventInt(params, "button");
    const bool buttonL = eventFlag(params, "is-button-l");
    const bool buttonR = eventFlag(params, "is-button-r");
    const bool alt = eventFlag(params, "is-alt");
    const bool ctrl = eventFlag(params, "is-ctrl");
    const bool shift = eventFlag(params, "is-shift");
    const double x = eventNumber(params, "x"), y = eventNumber(params, "y");
    // In slider mode the right button held together with the left works like shift and gives fine
    // movement.
    const bool fine = shift || (isSliderMode && button == kButtonL && buttonR);

    // Panning with the right button takes the whole move, so no point is hovered or dragged
    // meanwhile.
    if (isRightButtonDown) {
        dragInfo.update(fine);
        double cx = 0.0, cy = 0.0;
        if (!getCursorPosInView(cx, cy, true))
            dragInfo.keepCursorInView(false);
        return passEvents(panView(dragInfo.deltaX / plotWidth, dragInfo.deltaY / plotHeight), 356);
    }
    const bool sweepIdle = !sweep.isRunning();
    if (!isSliderMode && sweepIdle) {
        // Set anew on every move, so pressing or letting go of ctrl or alt during a drag takes
        // effect at once. The segment and group cases below set their own locks afterwards and
        // therefore must come later.
        dragInfo.isLockedX = ctrl && !alt;
        dragInfo.isLockedY = ctrl && alt;
    }
    if (dragInfo.isActive) {
        // A dragged segment keeps its horizontal position unless ctrl is held.
        if (draggedSegment >= 0 && !ctrl) {
            dragInfo.isLockedX = true;
            dragInfo.lockedX = 0.0;
        } else if (draggedSegment < 0 && isSimpleXYParamMode && isDrawSegments && selection.size() > 1 && !ctrl) {
            // A group of a drawn simple-XY curve moves only vertically.
            const int32_t layer = selection[0].layer;
            const auto boxes = std::count_if(pointBoxes.begin(), pointBoxes.end(),
                                             [layer](const ControlPointBox* b) { return b->ref.layer == layer; });
            if (boxes > 2) {
                dragInfo.isLockedY = true;
                dragInfo.lockedY = 0.0;
            }
        }
    }
    const bool simpleIdle = isSimpleXYParamMode && sweepIdle;
    const bool both = !simpleIdle && buttonL && buttonR && button == kButtonL;
    const bool altDrag = !simpleIdle && buttonL && !buttonR && button == kButtonL && alt && !ctrl;
    // As soon as the button and key combination ends, the bandwidth drag ends too and the pointer
    // goes back to the position drag.
    if (isBandwidthDragging && !both && !altDrag) {
        isBandwidthDragging = false;
        bandwidthDragInfo.end();
        dragInfo.keepCursorInView(true);
    }
    bool changed = isButtonDown;
    if (!isSliderMode && (both || altDrag) && !highlightedPoints.empty()) {
        if (!isBandwidthDragging)
            if (CError* e = beginBandwidthDrag())
                return passEvents(e, 424);
        bandwidthDragInfo.update(shift);
        bandwidthDragInfo.keepCursorInView(false);
        // The horizontal distance becomes a bandwidth change in fractions of the plot. On a plot
        // 500 wide, 50 pixels add 0.1, so a start value of 0.95 gives 1.05, which sets the limit
        // and is stored as 1.0.
        const double d = bandwidthDragInfo.valueX / plotWidth;
        // The start values were taken for the selected points that exist, in order.
        size_t k = 0;
        for (size_t i = 0; i < selection.size() && k < bandwidthStartValues.size(); ++i) {
            ControlPoint* p = getPoint(selection[i]);
            if (!p)
                continue;
            double bw = bandwidthStartValues[k++] + d;
            // The small tolerance keeps rounding errors at exactly 0 or 1 from counting as having
            // passed the end.
            if (bw < -0.0001 || bw > 1.0001)
                bandwidthDragInfo.setLimitAtCurrent();
            p->bw = clamp01(bw);
            markLayerTouched(selection[i]);
        }
    } else if (!isBandwidthDragging) {
        if (isFreehandDrawing) {
            applyFreehandStroke(x, y, ctrl);
            changed = true;
        } else if (isAreaSelecting) {
            if (CError* e = updateSelectionArea(x, y))
                return passEvents(e, 438);
        } else if (isButtonDown) {
            double cx = 0.0, cy = 0.0;
            bool inside = getCursorPosInView(cx, cy, true);
            dragSelectedPoints(isSliderMode && ctrl, fine, !inside);
        } else {
            int32_t before = hoverSegment;
            updateHoverPoint(x, y);
            changed = hoverSegment != before;
        }
    }
    if (changed)
        refreshChangedSliders();
    return passEvents(updateCursorReadout(), 471);
}

// Takes the bandwidths once, at the start of the drag. Moves are then computed from these values,
// so repeated steps do not add up rounding or clamping losses. Calling it during a running drag
// changes nothing.
CError* CControlSurfaceEvents::beginBandwidthDrag()
{
    if (isBandwidthDragging)
        return nullptr;
    isBandwidthDragging = true;
    if (CError* e = bandwidthDragInfo.begin(this, nullptr, false, true, true))
        return passEvents(e, 2635);
    bandwidthStartValues.clear();
    for (const ControlPointRef& ref : selection)
        if (ControlPoint* p = getPoint(ref))
            bandwidthStartValues.push_back(p->bw);
    return nullptr;
}

// Ends a left-button gesture: resolve the click, area or zoom, commit the points, close the undo
// step, then clear the gesture state. Steps that read this state, such as the undo title and the
// cursor target, have to come before it is cleared.
CError* CControlSurfaceEvents::onMouseRelease(CEventParams& params)
{
    const double x = eventNumber(params, "x"), y = eventNumber(params, "y");
    const bool alt = eventFlag(params, "is-alt");
    isFreehandDrawing = false;
    if (isResetByDoubleClick) {
        isResetByDoubleClick = false;
        return nullptr;
    }
    bool hasCursorTarget = false;
    double target[2] = {0.0, 0.0};
    CGlobalSettings* settings = globalSettings.resolve();
    // The final cursor place is worked out now, while currentPoint still names the grabbed point.
    // In tablet mode the cursor is left where it is.
    if (!(settings && settings->tabletMode) && getCurrentPointValue(target[0], target[1])) {
        target[0] += grabOffset[0];
        target[1] += grabOffset[1];
        hasCursorTarget = true;
    }
    bool sweepEnded = false;
    if (sweep.isRunning()) {
        if (CError* e = sweep.finish())
            return passEvents(e, 963);
        sweepEnded = true;
    }
    // Movement under one pixel without shift is a click. It drops the selection unless it landed
    // on a selected point, then selects what lies under the pointer.
    if (!isShiftAtPress && std::hypot(dragInfo.valueX, dragInfo.valueY) < 1.0 && !isBandwidthDragging) {
        int32_t hit = hitTestPoint(x, y, true, false);
        if (hit < 0 || !isSelected(pointBoxes[(size_t)hit]->ref))
            clearSelection(true);
        // In simple XY mode a point just added by the double click is left as it is and not
        // selected again by this release.
        if (!isSimpleXYParamMode || lastAddedPoint.isNone())
            if (CError* e = selectPointAt(x, y, false, true))
                return passEvents(e, 993);
        // A click on empty ground with nothing selected before or after triggers the layer's reset
        // parameter and refreshes the spectrum curves.
        if (!alt && !hadSelectionAtPress && (selectionArea[2] < 0.00001 || selectionArea[3] < 0.00001) &&
            selection.empty())
            if (ControlSurfaceLayerData* d = layerAt(currentLayer)) {
                if (d->paramReset)
                    d->paramReset->setValue(0, UIParamValues{}, -1);
                if (CSpectrumContainer* container = spectrumContainer.resolve())
                    if (CError* e = container->notifyCurves())
                        return passEvents(e, 1015);
            }
    }
    hadSelectionAtPress = false;
    if (!isAreaSelecting) {
        if (selectedSegment != -1) {
            selection = selectionBeforePress;
            selectedSegment = -1;
            segmentEnds.clear();
        }
    } else if (!isZoomSelecting) {
        selection.clear();
        groupSelection.clear();
        // The selection is rebuilt from the boxes whose centres lie inside the area. Points of
        // layers that are not editable are left out.
        for (const ControlPointBox* box : pointBoxes)
            if (isInSelectionArea(box->centreX, box->centreY))
                if (const ControlSurfaceLayerData* d = layerAt(box->ref.layer); d && d->isEditable)
                    addToSelection(box->ref, true);
        if (selection.size() == 1 && !isExistingPoint(bandSelection))
            publishSelectedPoint(selection[0]);
    } else {
        if (CError* e = zoomToRectangle(clamp01(x / plotWidth), clamp01(y / plotHeight)))
            return passEvents(e, 1031);
    }
    // Counted before slider mode clears the selection, because the undo title depends on it.
    const size_t n = selection.size();
    if (isSliderMode)
        clearSelection(true);
    // The last movement is written before the gesture's undo step closes, so
    // that it belongs to this step and not to the next gesture's.
    if (CError* e = commitPointChanges())
        return passEvents(e, 1114);
    // A sweep does not submit a position change; the undo group is only started afresh.
    if (sweepEnded)
        undoGroup.restart();
    else
        undoGroup.submit(CString(n > 1 ? "Control points group position change" : "Control point position change"));
    freehandUndoParams.clear();
    dragInfo.end();
    if (isBandwidthDragging) {
        isBandwidthDragging = false;
        bandwidthDragInfo.end();
        dragInfo.keepCursorInView(true);
    }
    isButtonDown = false;
    isShiftAtPress = false;
    isAreaSelecting = false;
    isSimpleXYChanged = false;
    selectionArea[0] = selectionArea[1] = selectionArea[2] = selectionArea[3] = 0.0;
    clearClipRegionRect(selectionAreaSlot);
    if (isZoomSelecting) {
        isZoomSelecting = false;
        if (CTextView* label = zoomInLabel.resolve())
            if (CError* e = label->setAttrInt(CString("is-hidden"), 1, true))
                return passEvents(e, 1109);
    }
    // The gesture's changes were committed before its undo step closed.
    if (CError* e = sendFocusLost())
        return passEvents(e, 1113);
    if (isPointDrag) {
        isPointDrag = false;
        // Limits may have stopped the point while the pointer moved on, so the cursor is put back
        // to where it grabbed the point.
        if (hasCursorTarget)
            setCursorPosInView(target[0], target[1], true);
        currentPoint = kNoPoint;
        draggedSegment = -1;
    }
    listenUpdateTimer(false);
    if (CError* e = startUnholdTimer())
        return passEvents(e, 1134);
    if (CError* e = updateCursorReadout())
        return passEvents(e, 1135);
    refreshChangedSliders();
    if (isSimpleXYParamMode)
        for (int32_t layer = 0; layer < getLayerCount(); ++layer)
            if (CError* e = readSimpleXYPoints(layer, true, -1, nullptr))
                return passEvents(e, 1145);
    // Kept until now because the click handling above still had to know that this gesture added a
    // point.
    lastAddedPoint = kNoPoint;
    // The sweep used the selection for its own points, so the selection and the published point
    // from before the press come back.
    if (sweepEnded) {
        selection = selectionAtPress;
        selectionAtPress.clear();
        publishSelectedPoint(bandSelectionAtPress);
    }
    invalidate();
    return passEvents(runCommand(CString("mouse-release"), &params), 1159);
}

// ---- right button, wheel, extra buttons -----------------------------------------------------------

CError* CControlSurfaceEvents::onMousePressR(CEventParams& params)
{
    const bool alt = eventFlag(params, "is-alt");
    if (CError* e = runCommand(CString("mouse-press-r"), &params))
        return passEvents(e, 872);
    // With alt the right button only pans. It returns before notifications are held, so
    // onMouseReleaseR has no undo step or unhold timer to deal with in that case.
    if (alt && isZoomingEnabled) {
        if (CError* e = dragInfo.begin(this, nullptr, lastLayoutVertical != 0, true, true))
            return passEvents(e, 876);
        isRightButtonDown = true;
        return nullptr;
    }
    holdParamNotifications();
    if (!isFreehandModeAllowed) {
        if (CWindowSharedData* shared = sharedData())
            shared->pressView = CString();
        // The popup ends the gesture as far as held notifications are concerned, so the unhold
        // timer starts before it opens.
        if (CError* e = startUnholdTimer())
            return passEvents(e, 911);
        if (CError* e = openPointPopup(eventNumber(params, "x"), eventNumber(params, "y")))
            return passEvents(e, 915);
    } else {
        // Ctrl draws in restore mode, which puts parameter values back instead of drawing new
        // ones.
        startFreehandStroke(eventNumber(params, "x"), eventNumber(params, "y"), eventFlag(params, "is-ctrl"));
    }
    listenUpdateTimer(true);
    requestViewAreaUpdate();
    return nullptr;
}

CError* CControlSurfaceEvents::onMouseReleaseR(CEventParams& params)
{
    const double x = eventNumber(params, "x"), y = eventNumber(params, "y");
    // The end of a pan changes no points, so nothing is committed and no undo step is made.
    if (isRightButtonDown) {
        dragInfo.end();
        isRightButtonDown = false;
        return nullptr;
    }
    // Committed before the submit, so that the last part of the stroke belongs to this undo step.
    if (CError* e = commitPointChanges())
        return passEvents(e, 1179);
    undoGroup.submit(CString("Control point position change"));
    freehandUndoParams.clear();
    isFreehandDrawing = false;
    requestViewAreaUpdate();
    listenUpdateTimer(false);
    if (CError* e = startUnholdTimer())
        return passEvents(e, 1193);
    if (isBandwidthDragging) {
        isBandwidthDragging = false;
        bandwidthDragInfo.end();
        dragInfo.keepCursorInView(true);
    }
    // A right click away from the selected points, or a stroke too short to have drawn, selects
    // the points of the current layer if that layer is editable.
    if (!hitTestSelectedPoint(x, y) && !isSliderMode &&
        (!isFreehandModeAllowed || freehandLength < freehandThreshold)) {
        selection.clear();
        groupSelection.clear();
        for (const ControlPointBox* box : pointBoxes)
            if (box->ref.layer == currentLayer)
                if (const ControlSurfaceLayerData* d = layerAt(box->ref.layer); d && d->isEditable)
                    addToSelection(box->ref, true);
    }
    return passEvents(runCommand(CString("mouse-release-r"), &params), 1223);
}

CError* CControlSurfaceEvents::onMouseWheel(CEventParams& params)
{
    CGlobalSettings* settings = globalSettings.resolve();
    // Without settings the wheel step is 0 and nothing moves. With a step of 0.05 and a fine
    // factor of 0.1, one notch with shift gives 0.005.
    const double fine = eventFlag(params, "is-shift") && settings ? settings->fineFactor : 1.0;
    const double wheel = settings ? settings->wheelStep : 0.0;
    const double step = fine * eventNumber(params, "delta") * wheel;
    const double x = eventNumber(params, "x"), y = eventNumber(params, "y");
    if (!isSliderMode && !isSimpleXYParamMode) {
        // Closes whatever step is open, so this wheel turn can be undone on its own.
        if (!isButtonDown)
            undoGroup.submitAndReopen();
        // During a drag the wheel changes the bandwidth of the whole selection, otherwise only
        // that of the hovered point. The list is a copy, because clearSelection runs inside the
        // loop.
        RefArray targets = isButtonDown ? selection : RefArray{hoverPoint};
        bool first = true;
        for (const ControlPointRef& ref : targets) {
            ControlPoint* p = getPoint(ref);
            if (!p)
                continue;
            p->bw = clamp01(p->bw + step);
            markLayerTouched(ref);
            if (CError* e = commitPointChanges())
                return passEvents(e, 1366);
            if (first && !isButtonDown) {
                clearSelection(true);
                publishSelectedPoint(ref);
            }
            first = false;
        }
        if (!isButtonDown)
            undoGroup.submit(emptyString);
    } else if (!isButtonDown) {
        ControlPointRef target = hoverSlider;
        if (isSimpleXYParamMode) {
            int32_t hit = hitTestPoint(x, y, true, true);
            target = hit >= 0 ? pointBoxes[(size_t)hit]->ref : kNoPoint;
        }
        ControlPoint* p = isExistingPoint(target) && passesEditableFilter(target) ? getPoint(target) : nullptr;
        // Sliders move along x unless their x is fixed; simple XY points move only along y.
        const bool alongX = p && !p->isFixedX && !isSimpleXYParamMode;
        // A step against an end moves nothing and leaves no undo step.
        if (p && clamp01((alongX ? p->x : p->y) + step) != (alongX ? p->x : p->y)) {
            undoGroup.submitAndReopen();
            if (alongX)
                p->x = clamp01(p->x + step);
            else
                p->y = clamp01(p->y + step);
            markLayerTouched(target);
            if (CError* e = commitPointChanges())
                return passEvents(e, 1308);
            refreshChangedSliders();
            undoGroup.submit(emptyString);
        }
    }
    if (!hoverPoint.isNone())
        return passEvents(updateCursorReadout(), 1385);
    return nullptr;
}

// Steps the hovered point's filter type forwards or backwards and wraps at both ends.
CError* CControlSurfaceEvents::onMouseXbuttonRelease(CEventParams& params)
{
    // The hovered point may have gone with a smaller count since the pointer came.
    if (hoverPoint.isNone() || !isExistingPoint(hoverPoint))
        return nullptr;
    ControlSurfaceLayerData* d = layerAt(hoverPoint.layer);
    CValueList* list = d && d->paramFilterMode ? filterModeList(d) : nullptr;
    if (!list)
        return nullptr;
    const double mode = d->paramFilterMode->getValue(hoverPoint.point, -1)[0];
    // The value is limited before the conversion, because a double outside the range of int32_t
    // cannot be converted meaningfully. Infinity and NaN count as type 0.
    int32_t m = std::isfinite(mode) ? roundToInt(std::clamp(mode, -1e9, 1e9)) : 0;
    // The first fixedCount entries are not types. A list of 10 entries with 2 fixed ones has types
    // 0 to 7: forwards from 7 leads to 0 and backwards from 0 to 7.
    const int32_t top = list->getCount() - list->fixedCount - 1;
    if (top < 0)  // no type to step to
        return nullptr;
    int32_t button = eventInt(params, "xbutton");
    if (button == 1)
        ++m;
    else if (button == 2)
        --m;
    if (m < 0)
        m = top;
    if (m > top)
        m = 0;
    undoGroup.submitAndReopen();
    writeFilterMode(d, hoverPoint.point, m);
    return nullptr;
}

CError* CControlSurfaceEvents::onPopupResult(CEventParams& params)
{
    if (CError* e = CView::onPopupResult(params))
        return passEvents(e, 1665);
    isPointPopupOpen = false;
    // A result with nothing selected has no point to apply to; the popup
    // opens only over a point, so such a result adds nothing.
    if (selection.empty())
        return nullptr;
    const int32_t index = eventInt(params, "index");
    // A copy, because applying the result can change the selection while the loop runs.
    const RefArray targets = selection;
    for (const ControlPointRef& ref : targets) {
        ControlSurfaceLayerData* d = layerAt(ref.layer);
        CValueList* list = getPoint(ref) ? filterModeList(d) : nullptr;
        if (!list)
            continue;
        // Fixed entries get negative numbers and types start at 0. With two fixed entries, index 0
        // is -2 and removes the point outside simple XY mode, and index 5 selects type 3.
        const int32_t i = index - list->fixedCount;
        // Returns after one removal, since the indexes of the remaining references may no longer
        // fit.
        if (i == (isSimpleXYParamMode ? -1 : -2))
            return passEvents(removePoint(ref, false, -1), 1706);
        if (i >= 0 && d->paramFilterMode)
            writeFilterMode(d, ref.point, i);
    }
    return nullptr;
}

// ---- freehand stroke ----------------------------------------------------------------------------------

void CControlSurfaceEvents::startFreehandStroke(double x, double y, bool restore)
{
    // The stroke starts with length 0, and this first call adds none. Unless the threshold is 0 or
    // slider mode is on, nothing is drawn until the pointer has moved far enough.
    freehandLastPosition[0] = x;
    freehandLastPosition[1] = y;
    freehandLength = 0.0;
    highlightedPoints.clear();
    hoverPoint = kNoPoint;
    needsRefresh = true;
    invalidate();
    hoverSlider = kNoPoint;
    isFreehandDrawing = true;
    freehandUndoParams.clear();
    applyFreehandStroke(x, y, restore);
}

void CControlSurfaceEvents::applyFreehandStroke(double x, double y, bool restore)
{
    // Handles the stretch from the last position to the new one and sets the points it passes. The
    // position is stored even below the threshold, so drawing later starts from the latest place
    // and not from the press.
    const double px = freehandLastPosition[0], py = freehandLastPosition[1];
    freehandLastPosition[0] = x;
    freehandLastPosition[1] = y;
    const double step = std::hypot(x - px, y - py);
    // A step that is not finite is left out, otherwise the length would stay unusable for the rest
    // of the stroke.
    if (std::isfinite(step))
        freehandLength += step;
    if (!isSliderMode && !(freehandLength >= freehandThreshold))
        return;
    // Collects the points that may be drawn on. They also serve as each other's neighbours below,
    // whichever layer they belong to.
    std::vector<size_t> candidates;
    for (size_t i = 0; i < pointBoxes.size(); ++i) {
        const ControlPointRef& ref = pointBoxes[i]->ref;
        const ControlSurfaceLayerData* d = layerAt(ref.layer);
        if (d && d->isEditable && !d->isInactive && getPoint(ref))
            candidates.push_back(i);
    }
    for (size_t c : candidates) {
        const ControlPointBox* box = pointBoxes[c];
        const ControlPointRef ref = box->ref;
        ControlSurfaceLayerData* d = layers[(size_t)ref.layer];
        const bool vertical = d->isVertical;
        const double o = vertical ? box->centreX : box->centreY;
        const double v = vertical ? x : y, u = vertical ? px : py;
        // The zone of the point reaches halfway to its neighbours.
        double above = kFarAwayPixels, below = kFarAwayPixels;
        for (size_t other : candidates) {
            if (other == c)
                continue;
            const double coordinate = vertical ? pointBoxes[other]->centreX : pointBoxes[other]->centreY;
            if (coordinate > o)
                above = std::min(above, coordinate - o);
            else if (coordinate < o)
                below = std::min(below, o - coordinate);
        }
        // g is how far along the stretch the point lies: 1 for a point whose zone holds the
        // pointer, a fraction for one jumped over, and -1 for one not reached. A stretch from 100
        // to 200 passes a point at 150 with g 0.5, so fast strokes leave no gaps.
        double g = -1.0;
        if (o - below / 2.0 < v && v < o + above / 2.0)
            g = 1.0;
        else if (std::min(u, v) < o && o < std::max(u, v))
            g = std::fabs(v - u) <= kEpsilon ? 1.0 : std::fabs((o - u) / (v - u));
        if (!(g > 0.0))
            continue;
        ControlPoint* p = getPoint(ref);
        // Interpolates between the two pointer positions and converts pixels to a value. With py
        // 40, y 80, g 0.5, plotTop 0 and plotHeight 200 the stroke is at 60, which gives 0.7.
        if (vertical)
            p->y = clamp01(1.0 - (py - plotTop - g * (py - y)) / plotHeight);
        else
            p->x = clamp01((px - plotLeft - g * (px - x)) / plotWidth);
        CUIParam* written = d->paramXY ? d->paramXY : (vertical ? d->paramY : d->paramX);
        if (ref.isValid())
            togglePointFilterType(ref, true, true);
        // In restore mode the drawn value is replaced by the one paramY holds for this point.
        if (restore && vertical && d->paramY)
            if (ControlPoint* q = getPoint(ref))
                q->y = d->paramY->getNormalized(ref.point, 0);
        markLayerTouched(ref);
        // The first point drawn adds its parameter to the undo group. The list is then no longer
        // empty, so later points of the stroke skip this.
        if (freehandUndoParams.empty() && written) {
            undoGroup.addParam(written);
            freehandUndoParams.push_back(written);
        }
    }
}

CError* CControlSurfaceEvents::onMouseEnter()
{
    isCursorOutside = false;
    return passEvents(updateCursorReadout(), 300);
}

CError* CControlSurfaceEvents::onMouseExit()
{
    // The flag and the hover state change first, so that the readout is refreshed from the state
    // without a pointer.
    isCursorOutside = true;
    clearHoverState();
    hoverSlider = kNoPoint;
    refreshChangedSliders();
    return updateCursorReadout();
}

} // namespace tmb
