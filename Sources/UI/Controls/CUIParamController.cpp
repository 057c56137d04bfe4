/*
 * Turns drags, wheel steps and scale commands into normalised values of a CUIParam; resets are
 * passed on to the param. startDrag records the start values, then drag and setValue compute new
 * ones and send them through queueOrApply, either straight to applyValue or into pendingValues
 * until a timer tick. A drag's change is opened by its first applied value, and endDrag flushes
 * what still waits before closing it. Wheel steps and one-shot scaling open and close a change of
 * their own. Bindings are resolved on demand, so the param is used after a successful
 * resolveParam.
 */
#include "UI/Controls/CUIParamController.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CObjectFactory.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CValueList.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CUIParamController";
#define TMB_ENGINE_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/Controls/CUIParamController", line}
TMB_ENGINE_LOC(kLocUpdateFps, 207);
TMB_ENGINE_LOC(kLocAdvanceScale, 217);
TMB_ENGINE_LOC(kLocFinishScale, 226);
TMB_ENGINE_LOC(kLocScale, 240);
TMB_ENGINE_LOC(kLocStartScale, 253);
TMB_ENGINE_LOC(kLocUpdateTimer, 263);
#undef TMB_ENGINE_LOC

double clamp01(double v)
{
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

// An integer parameter of a command: absent or unparsable gives -1, which
// selects the default range.
int32_t rangeParam(CEventParams& params, const char* name)
{
    CAttrValue* value = params.findValue(CString(name));
    if (!value)
        return -1;
    int32_t out = -1;
    if (!CAttrValue::parseIntegerText(value->getString(), out))
        return -1;
    return out;
}

bool boolParam(CEventParams& params, const char* name)
{
    CAttrValue* value = params.findValue(CString(name));
    return value && value->getBool(false);
}

} // namespace

CObject* CUIParamController::create(CClassInfo* info)
{
    return createObjectOf<CUIParamController>(info);
}

void CUIParamController::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CUIParamController, "update-fps", attrUpdateFps, kLocUpdateFps);
    TMB_COMMAND(info, CUIParamController, "advance-scale", onAdvanceScale, kLocAdvanceScale);
    TMB_COMMAND(info, CUIParamController, "finish-scale", onFinishScale, kLocFinishScale);
    TMB_COMMAND(info, CUIParamController, "scale", onScale, kLocScale);
    TMB_COMMAND(info, CUIParamController, "start-scale", onStartScale, kLocStartScale);
    TMB_COMMAND(info, CUIParamController, "update-timer", onUpdateTimer, kLocUpdateTimer);
}

CUIParamController::~CUIParamController()
{
    dragTracker.end();
}

CError* CUIParamController::init()
{
    if (CError* err = CView::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    isAxisZero = getAttrBool("is-axis-zero");
    useFirstElementReset = getAttrBool("use-first-element-reset");
    CAttrValue* s = attrs.findValue(CString("sensitivity"));
    sensitivity = s ? s->getDouble(0.0) : 0.0;
    globalSettings.setup(this, CString("ui.global-settings"), emptyString, nullptr, emptyString);
    globalSettings.isRequired = true;
    return nullptr;
}

// ---- bindings -------------------------------------------------------------------------

void CUIParamController::resolveOne(CUIParam*& target, const char* attr)
{
    // A binding found once is kept; a missing one is looked up again at the next call, so an
    // object that joins the tree later is still found.
    if (target || getAttrString(attr).isEmpty())
        return;
    CUIParam* found = nullptr;
    if (CError* err = findObjectByAttr(&found, CString(attr), false))
        logAndDropError(err);
    target = found;
}

bool CUIParamController::resolveParam()
{
    if (!controlSurface && !getAttrString("control-surface").isEmpty()) {
        CObject* found = nullptr;
        if (CError* err = findObjectByAttr(&found, CString("control-surface"), false))
            logAndDropError(err);
        controlSurface = found;
    }
    if (!uiParam) {
        resolveOne(uiParam, "ui-param");
        // Decided once, when the param is first found: with two values per element the second is
        // the edited one, and valueIndex selects it from then on.
        if (uiParam)
            editSecondValue = uiParam->getValueCount() == 2;
    }
    resolveOne(countParam, "ui-param-count");
    return uiParam != nullptr;
}

void CUIParamController::defaultRange(int32_t& first, int32_t& count)
{
    // A single -1 replaces both numbers; a first element given with count -1 is not kept.
    if (first != -1 && count != -1)
        return;
    first = 0;
    count = countParam ? roundToInt(countParam->getValue(0, -1)[0]) : uiParam->getRowCount(-1);
}

double CUIParamController::computeAxis()
{
    if (isAxisZero)
        return 0.5;
    int32_t first = -1, count = -1;
    defaultRange(first, count);
    // The inverted start values make an empty range give (1 + 0) / 2 = 0.5. Elements at 0.2 and
    // 0.6 give the axis 0.4. The whole default range counts, even when a drag covers fewer
    // elements.
    double lo = 1.0, hi = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        double v = uiParam->getValueInfo(first + i, -1)[valueIndex()];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (lo + hi) / 2.0;
}

// Without a connected bridge the param counts as continuous; roundDiscrete and wheel rely on this
// and use the bridge without testing it again.
bool CUIParamController::isDiscrete()
{
    if (!uiParam->isActive())
        return false;
    CParamBridge* bridge = uiParam->getBridge();
    CAudioParamConverter* converter = bridge && bridge->isConnected() ? bridge->paramInfo.getConverter(0) : nullptr;
    return converter && converter->isDiscrete;
}

double CUIParamController::roundDiscrete(double v)
{
    if (!isDiscrete())
        return v;
    // Rounding takes place on the plain scale, where the steps are whole numbers, and the result
    // is converted back to the normalised scale.
    CParamBridge* bridge = uiParam->getBridge();
    double plain = bridge->toPlainValue(v, valueIndex());
    return bridge->toNormalizedValue((double)roundToInt(plain), valueIndex());
}

// ---- value groups -----------------------------------------------------------------------

bool CUIParamController::parseGroupValue(const CString& value, CString& label, int32_t& group)
{
    CStringArray raw, pieces;
    value.split(raw, ';', false);
    // An empty piece is kept in the last place alone. "Left;2" gives group 1, and ";Left;2" gives
    // the same because the empty first piece is dropped; a bare "Left" is a single piece and
    // fails.
    for (int32_t i = 0; i < raw.getCount(); ++i)
        if (!raw.get(i).isEmpty() || i == raw.getCount() - 1)
            pieces.append(raw.get(i));
    if (pieces.getCount() != 2)
        return false;
    label = pieces.get(0);
    int32_t n = 0;
    group = CAttrValue::parseIntegerText(pieces.get(1), n) ? n - 1 : -1;
    return true;
}

void CUIParamController::collectActiveGroups()
{
    // Emptied first, so that groups of an earlier gesture do not linger once followActiveGroups is
    // off or the list is gone.
    activeGroups.resize(0);
    if (!followActiveGroups)
        return;
    auto* list = dynamic_cast<CValueList*>(findObject(getAttrString("active-audio-groups")));
    if (!list)
        return;
    CString label;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        int32_t group = -1;
        if (parseGroupValue(list->getValue(i), label, group))
            activeGroups.append(group);
    }
}

// ---- writing ----------------------------------------------------------------------------

void CUIParamController::openChange()
{
    // Called for each applied value, yet a drag gets one change at most, and a drag that applies
    // no value opens none.
    if (isChangeOpen)
        return;
    collectActiveGroups();
    // A slave on its master's bridge without groups of its own writes inside
    // the master's change.
    if (activeGroups.getCount() == 0 && master && master->uiParam &&
        master->uiParam->getBridge() == uiParam->getBridge() && uiParam->getBridge())
        return;
    // The groups have to be collected by now, because the param is handed the list. The flag makes
    // endDrag close the change; a slave inside its master's change leaves it unset and closes
    // nothing.
    uiParam->beginChange(false, -1, &activeGroups);
    isChangeOpen = true;
}

void CUIParamController::writeValue(int32_t e, double v)
{
    const int32_t vi = valueIndex();
    // The whole record is read and written back, so the value that is not being edited keeps its
    // state.
    UIParamValues record = uiParam->getValueInfo(e, -1);
    double old = record[vi];
    // Nothing moves (a drag held at an end, a wheel step past it): nothing
    // is sent, so that a gesture that changed nothing leaves no undo step.
    if (v == old)
        return;
    record[vi] = v;
    uiParam->setNormalizedValues(e, record, -1);
    // Other groups follow by the step just made, each clamped on its own.
    const int32_t current = uiParam->getGroup();
    for (int32_t i = 0; i < activeGroups.getCount(); ++i) {
        int32_t g = activeGroups[i];
        // -1 would name the current group a second time.
        if (g == current || g < 0)
            continue;
        // A step from 0.5 to 0.7 takes another group from 0.3 to 0.5, and one at 0.9 to 1.0: the
        // distance between groups lasts until one of them reaches an end of the range.
        UIParamValues other = uiParam->getValueInfo(e, g);
        other[vi] = clamp01(other[vi] + (v - old));
        uiParam->setNormalizedValues(e, other, g);
    }
}

void CUIParamController::applyValue(int32_t e, double v, bool rounding)
{
    // Comes first because it collects the active groups that writeValue then walks through.
    openChange();
    writeValue(e, rounding ? roundDiscrete(v) : v);
}

void CUIParamController::queueOrApply(int32_t e, double v, bool rounding)
{
    // A newer value replaces the one waiting for the same element, so a tick writes just the
    // latest.
    if (updateTimer)
        pendingValues.findOrInsert(e)->value = v;
    else
        applyValue(e, v, rounding);
}

// ---- drags ------------------------------------------------------------------------------

void CUIParamController::startDrag(int32_t dragMode, int32_t first, int32_t count,
                                   CUIParamController* masterEngine, double factor)
{
    sensitivityFactor = factor;
    mode = dragMode;
    defaultRange(first, count);
    firstElement = first;
    // A negative count leaves the list empty, and the drag then moves nothing.
    startValues.assign((size_t)std::max(count, 0), 0.0);
    for (int32_t i = 0; i < count; ++i)
        startValues[(size_t)i] = uiParam->getValueInfo(first + i, -1)[valueIndex()];
    axis = computeAxis();
    master = masterEngine;
    isCursorKeptInView = dragMode != kModeAbsolute;
    auto* parentView = dynamic_cast<CView*>(parent);
    // The cursor is the master's: a slave that hid it and put it back at its
    // own start when released would throw the master's drag back to where it
    // began whenever the linked knobs are re-anchored mid-drag.
    bool ownsCursor = isCursorKeptInView && !masterEngine;
    if (CError* err = dragTracker.begin(parentView, masterEngine ? &masterEngine->dragTracker : nullptr, true,
                                        ownsCursor, ownsCursor))
        logAndDropError(err);
    // The flag is cleared without an endChange, so a running drag must be ended before another
    // begins.
    isChangeOpen = false;
    isDragging = true;
}

void CUIParamController::beginDrag(int32_t dragMode, int32_t first, int32_t count,
                                   CUIParamController* masterEngine)
{
    if (!resolveParam())
        return;
    CGlobalSettings* settings = globalSettings.resolve();
    double drag = settings ? settings->dragFactor : 0.0;
    // A slave takes the master's sensitivity, so that linked knobs do not drift apart through
    // different settings. Without global settings the factor is 0 and the distance has no effect.
    double s = masterEngine ? masterEngine->sensitivity : sensitivity;
    startDrag(dragMode, first, count, masterEngine, drag * s);
}

void CUIParamController::drag(bool fine, bool invert, bool reanchor)
{
    if (!isDragging || mode == kModeAbsolute || !resolveParam())
        return;
    dragTracker.update(fine);
    if (isCursorKeptInView && !master)
        dragTracker.keepCursorInView(false);
    double d = dragTracker.valueY;
    if (invert)
        d = -d;
    bool limited = false;
    // Each call computes from the start values, not from the param's present ones, so clamping and
    // rounding do not add up over a long drag.
    for (size_t i = 0; i < startValues.size(); ++i) {
        int32_t e = firstElement + (int32_t)i;
        double h;
        if (mode == kModeLinear) {
            // Start 0.5, factor 0.005 and distance -40 give 0.5 + 0.2 = 0.7.
            h = startValues[i] - sensitivityFactor * d;
        } else {
            auto* selection = dynamic_cast<CElementSelection*>(controlSurface);
            if (selection && !selection->isElementSelected(uiParam, e))
                continue;
            // Scales the distance from the axis: with axis 0.4, start 0.6 and factor times
            // distance 0.5 the result is 0.2 * 0.5 + 0.4 = 0.5. At a product of 1 the values meet
            // on the axis, and beyond it they change sides.
            h = (startValues[i] - axis) * (1.0 - sensitivityFactor * d) + axis;
        }
        // The limit is set once per call at most, by the first element that overshoots. The margin
        // of 0.0001 keeps tiny floating-point errors at 0 or 1 from counting as an overshoot.
        if (reanchor && !limited && (h < -0.0001 || h > 1.0001)) {
            dragTracker.setLimitAtCurrent();
            limited = true;
        }
        queueOrApply(e, clamp01(h), true);
    }
}

void CUIParamController::setValue(double value)
{
    if (!resolveParam() || !isDragging || mode != kModeAbsolute)
        return;
    double v = clamp01(value);
    for (size_t i = 0; i < startValues.size(); ++i)
        queueOrApply(firstElement + (int32_t)i, v, false);
}

void CUIParamController::endDrag()
{
    // Waiting values are written first: applying them may open the change that is closed below,
    // and openChange still needs master, which is cleared last.
    if (updateTimer)
        if (CError* err = onUpdateTimer())
            logAndDropError(err);
    if (isChangeOpen) {
        uiParam->endChange();
        isChangeOpen = false;
    }
    if (isDragging)
        dragTracker.end();
    startValues.clear();
    isDragging = false;
    master = nullptr;
}

// ---- wheel, reset and scale -----------------------------------------------------------------

void CUIParamController::wheel(double delta, int32_t first, int32_t count, bool fine)
{
    // An open change belongs to a drag that is already writing; the wheel step is dropped instead
    // of starting a second change inside it.
    if (isChangeOpen || !resolveParam())
        return;
    double s;
    if (isDiscrete()) {
        // One plain unit up or down, measured from the bottom of the range:
        // for a range from 0 this is the normalised value of plain 1, and a
        // range that starts elsewhere (1 to 4) still steps by one unit instead
        // of by the normalised value of plain 1, which lies at or below its
        // bottom.
        CParamBridge* bridge = uiParam->getBridge();
        const int32_t vi = valueIndex();
        double lo = uiParam->getMinValue(vi);
        double unit = bridge->toNormalizedValue(lo + 1.0, vi) - bridge->toNormalizedValue(lo, vi);
        s = delta > 0.01 ? unit : -unit;
    } else {
        CGlobalSettings* settings = globalSettings.resolve();
        double step = settings ? settings->wheelStep : 0.0;
        double f = fine && settings ? settings->fineFactor : 1.0;
        s = delta * step * f;
    }
    // A wheel step does not go through openChange, so the groups are collected here.
    collectActiveGroups();
    uiParam->beginChange(true, count == 1 ? first : -1, &activeGroups);
    for (int32_t i = 0; i < count; ++i) {
        int32_t e = first + i;
        writeValue(e, clamp01(uiParam->getValueInfo(e, -1)[valueIndex()] + s));
    }
    uiParam->endChange();
    // A drag that has begun but opened no change yet computes from its start values; without this
    // shift its next movement would undo the wheel step. A start of 0.4 and a step of 0.05
    // continue from 0.45.
    for (size_t i = 0; i < startValues.size(); ++i) {
        int32_t e = firstElement + (int32_t)i;
        if (e >= first && e < first + count)
            startValues[i] += s;
    }
}

void CUIParamController::resetToDefault(int32_t first, int32_t count)
{
    if (!resolveParam())
        return;
    defaultRange(first, count);
    for (int32_t e = first; e < first + count; ++e) {
        // Without active groups -1 addresses the current group; otherwise each listed group is
        // reset in turn.
        if (activeGroups.getCount() == 0) {
            uiParam->resetToDefault(e, true, useFirstElementReset, -1);
            continue;
        }
        for (int32_t i = 0; i < activeGroups.getCount(); ++i)
            uiParam->resetToDefault(e, true, useFirstElementReset, activeGroups[i]);
    }
}

CError* CUIParamController::onStartScale(CEventParams& params)
{
    int32_t first = rangeParam(params, "element");
    int32_t count = rangeParam(params, "element-count");
    if (!resolveParam())
        return nullptr;
    CGlobalSettings* settings = globalSettings.resolve();
    startDrag(kModeScale, first, count, nullptr, (settings ? settings->dragFactor : 0.0) * sensitivity);
    return nullptr;
}

CError* CUIParamController::onAdvanceScale(CEventParams& params)
{
    drag(boolParam(params, "is-shift"), false, false);
    return nullptr;
}

CError* CUIParamController::onFinishScale()
{
    endDrag();
    return nullptr;
}

CError* CUIParamController::onScale(CEventParams& params)
{
    CAttrValue* k = params.findValue(CString("scale"));
    // A missing factor counts as 0, which brings the values onto the axis.
    double factor = k ? k->getDouble(0.0) : 0.0;
    int32_t first = rangeParam(params, "element");
    int32_t count = rangeParam(params, "element-count");
    if (!resolveParam())
        return nullptr;
    // Fixed before the first write, since the writes move the values it is computed from. With 0.2
    // and 0.6 the axis is 0.4, and factor 0.5 gives 0.3 and 0.5.
    double a = computeAxis();
    defaultRange(first, count);
    collectActiveGroups();
    uiParam->beginChange(false, -1, &activeGroups);
    for (int32_t e = first; e < first + count; ++e)
        writeValue(e, clamp01((uiParam->getValueInfo(e, -1)[valueIndex()] - a) * factor + a));
    uiParam->endChange();
    return nullptr;
}

// ---- update timer ---------------------------------------------------------------------------

CError* CUIParamController::attrUpdateFps(CAttrValue& value)
{
    int32_t n = value.getInt(0);
    if (n < 1) {
        if (updateTimer) {
            // Done before the release, as the timer's name is needed. The null pointer afterwards
            // makes queueOrApply write at once again.
            unlistenObject(updateTimer->getFullName(), CString("tick"));
            updateTimer->sendReleaseChildBridged();
            updateTimer = nullptr;
        }
        return nullptr;
    }
    if (updateTimer) {
        if (CError* err = updateTimer->setAttrInt(CString("fps"), n, true))
            return makeError(err, kPath, 359, fullName, emptyString);
        return nullptr;
    }
    CAttrValueMap map;
    map.at(CString("fps")).setInt(n);
    CObject* timer = nullptr;
    const CString& tag = getAttrString("timer-tag");
    if (CError* err = createChild(&timer, tag.isEmpty() ? CString("core:timer") : tag, CString("update-timer"), true,
                                  &map, nullptr))
        return makeError(err, kPath, 351, fullName, emptyString);
    updateTimer = timer;
    // Each tick runs the command "update-timer", which is bound to onUpdateTimer and writes the
    // pending values.
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CError* CUIParamController::onUpdateTimer()
{
    // A tick with nothing pending returns before applyValue, so idle ticks open no change. If the
    // param cannot be resolved, the values stay pending for a later tick.
    if (pendingValues.getCount() == 0 || !resolveParam())
        return nullptr;
    pendingValues.forEach([this](int32_t e, double v) { applyValue(e, v, false); });
    pendingValues.clear();
    return nullptr;
}

} // namespace tmb
