/*
 * Keeps the control points of several layers in step with the parameters behind them, and answers
 * what lies under the pointer and what is selected. Values come in through handleLayerUIParam,
 * which maps them to view positions and sorts the layer again; edits are gathered as pending
 * changes or touched points and leave through commitPointChanges as undoable writes. Hit tests and
 * neighbour selection work on the lists of point boxes and segments, not on the points themselves,
 * so they see only what those lists hold. A layer is named by its index everywhere, and a point by
 * layer and index together.
 */
#include "UI/Controls/CControlSurfaceBase.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/AppInit.h"
#include "Core/CStringArray.h"
#include "UI/CGlobalSettings.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/ViewAreaContext.h"
#include "UI/Controls/CRuler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CControlSurfaceBase";
// Doubles closer than 2^-52 count as equal.
constexpr double kEpsilon = 2.220446049250313e-16;
// The starting distance of hitTestPoint; a box that is not nearer than this cannot be chosen.
constexpr double kFarAway = 1e10;

// Limits to [0, 1]; a NaN position counts as 0, so it never reaches a
// pixel or an integer conversion.
double clamp01(double v)
{
    return v > 0.0 ? std::min(v, 1.0) : 0.0;
}

template <class List>
bool contains(const List& list, const CControlSurfaceStructs::ControlPointRef& ref)
{
    return std::find(list.begin(), list.end(), ref) != list.end();
}

// One removal is enough for the selection lists, because addToSelection enters no point twice.
template <class List>
void removeFirst(List& list, const CControlSurfaceStructs::ControlPointRef& ref)
{
    auto it = std::find(list.begin(), list.end(), ref);
    if (it != list.end())
        list.erase(it);
}

// Text to an integer as the attribute lists write them; 0 when invalid.
int32_t parseListInt(const CString& text)
{
    int32_t value = 0;
    return CControlSurfaceBase::parseListInteger(text.trim(), value) ? value : 0;
}

} // namespace

// Reads an optional minus, an optional hexadecimal prefix ("0x", "0X", "#" or "$") and then digits
// up to the end of the text: "-#1F" gives -31. On failure out keeps its old value. Blanks are not
// skipped, so the caller trims first.
bool CControlSurfaceBase::parseListInteger(const CString& text, int32_t& out)
{
    std::string s = text.toUtf8();
    bool negative = false;
    size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    int radix = 10;
    // i is at most s.size() here, the last position compare accepts, so an empty text or a lone
    // "-" does not throw.
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        radix = 16;
        i += 2;
    } else if (i < s.size() && (s[i] == '#' || s[i] == '$')) {
        radix = 16;
        ++i;
    }
    // A bare sign or prefix has no digits and is refused.
    if (i >= s.size())
        return false;
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        int d = -1;
        char c = s[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return false;
        value = value * radix + d;
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // The limit applies to the magnitude, which makes -2147483647 the lowest number accepted.
        if (value > 0x7fffffffLL)
            return false;
    }
    out = (int32_t)(negative ? -value : value);
    return true;
}

CValueList* CControlSurfaceBase::filterModeList(const ControlSurfaceLayerData* d) const
{
    if (!d || d->filterModeValueList.isEmpty())
        return nullptr;
    // The cast also turns an object of another type into null, so callers have one case to check.
    return dynamic_cast<CValueList*>(findObject(d->filterModeValueList));
}

void CControlSurfaceBase::writeFilterMode(ControlSurfaceLayerData* d, int32_t point, int32_t mode)
{
    // The parameter joins the undo group before its value changes, and the submit closes the step.
    // The caller must pass a layer that has a filter mode parameter.
    undoGroup.addParam(d->paramFilterMode);
    UIParamValues v;
    v[0] = mode;
    d->paramFilterMode->setValue(point, v, -1);
    undoGroup.submit(emptyString);
}

// ---- layer record ---------------------------------------------------------------------------------

CControlSurfaceStructs::ControlPoint* CControlSurfaceStructs::ControlSurfaceLayerData::pointAt(int32_t index)
{
    if (index < 0)
        return nullptr;
    // Asking for index 5 in a list of 2 grows it to 6, the new entries being copies of the
    // template. Growth may move the points, so a pointer from an earlier call should not be kept
    // across this one. The index has no upper limit here; handleLayerUIParam keeps its own within
    // kMaxLayerPoints.
    if ((size_t)index >= points.size())
        points.resize((size_t)index + 1, templatePoint);
    return &points[(size_t)index];
}

CUIParam** CControlSurfaceStructs::ControlSurfaceLayerData::paramSlot(const CString& n)
{
    // A pointer to member lets one static table serve all layers: the row names the slot and this
    // supplies the record. The address of the slot is returned, so the caller can set or clear it;
    // an unknown name gives null.
    struct Row {
        const char* name;
        CUIParam* ControlSurfaceLayerData::*slot;
    };
    static const Row rows[] = {
        {"ui-param-count", &ControlSurfaceLayerData::paramCount},
        {"ui-param-xy", &ControlSurfaceLayerData::paramXY},
        {"ui-param-x", &ControlSurfaceLayerData::paramX},
        {"ui-param-y", &ControlSurfaceLayerData::paramY},
        {"ui-param-bw", &ControlSurfaceLayerData::paramBw},
        {"ui-param-dyn", &ControlSurfaceLayerData::paramDyn},
        {"ui-param-filter-mode", &ControlSurfaceLayerData::paramFilterMode},
        {"ui-param-prev-filter-mode", &ControlSurfaceLayerData::paramPrevFilterMode},
        {"ui-param-sel", &ControlSurfaceLayerData::paramSel},
        {"ui-param-reset", &ControlSurfaceLayerData::paramReset},
        {"ui-param-freeform-drawing", &ControlSurfaceLayerData::paramFreeformDrawing},
        {"ui-param-hide-points", &ControlSurfaceLayerData::paramHidePoints},
    };
    for (const Row& row : rows)
        if (n.equals(row.name))
            return &(this->*row.slot);
    return nullptr;
}

// ---- life cycle --------------------------------------------------------------------------------------

CControlSurfaceBase::~CControlSurfaceBase()
{
    // The surface owns what these lists point to and deletes it here; the layers go last.
    for (auto it = rulers.rbegin(); it != rulers.rend(); ++it)
        delete *it;
    for (auto* label : pointNumberLabels)
        delete label;
    for (auto* view : hairlineViews)
        delete view;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        delete *it;
    for (auto it = pointBoxes.rbegin(); it != pointBoxes.rend(); ++it)
        delete *it;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        delete *it;
}

void CControlSurfaceBase::done()
{
    // The parameters of a gesture still open belong to the layers, which go before the
    // surface itself; the client may be gone first when the whole tree goes.
    if (interfaceClient.resolve() != undoGroup.interfaceClient)
        undoGroup.interfaceClient = nullptr;
    undoGroup.end();
    CView::done();
}

// Lets a caller return a call's result in one statement: null stays success, and an error gets the
// caller's position added.
CError* CControlSurfaceBase::pass(CError* err, int32_t line) const
{
    return err ? makeError(err, kPath, line, fullName, emptyString) : nullptr;
}

CError* CControlSurfaceBase::init()
{
    if (CError* e = CView::init())
        return pass(e, 12);
    globalSettings.setup(this, CString("ui.global-settings"), emptyString, nullptr, emptyString);
    globalSettings.isRequired = true;
    interfaceClient.setup(this, emptyString, emptyString, nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    colorSwatch.setup(this, emptyString, emptyString, nullptr, CString("color-swatch"));
    // The swatch is required only when the attribute names one.
    colorSwatch.isRequired = !getAttrString(CString("color-swatch")).isEmpty();
    // Without a client there is no undo step to open; the gestures then
    // write their values without one.
    if (!getAttrString(CString("interface-client")).isEmpty())
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            undoGroup.begin(client);

    CStringArray names;
    // The attribute is a list of ruler paths separated by blanks. Each target is allocated on its
    // own, so its address stays the same while the list grows; the destructor deletes it.
    getAttrString(CString("ruler")).split(names, ' ', true);
    for (int32_t i = 0; i < names.getCount(); ++i) {
        auto* ruler = new CTarget<CRuler*>();
        ruler->setup(this, names.get(i), emptyString, nullptr, emptyString);
        rulers.push_back(ruler);
    }

    freehandThreshold = getAttrDouble(CString("freehand-right-button-delta"));
    isDblclickAddPoint = getAttrBool(CString("is-dblclick-add-point"));
    isDrawSegments = getAttrBool(CString("is-draw-segments"));
    isExportX = getAttrBool(CString("is-export-x"));
    isExportY = getAttrBool(CString("is-export-y"));
    isExportBw = getAttrBool(CString("is-export-bw"));
    isFreehandModeAllowed = getAttrBool(CString("is-freehand-mode-allowed"));
    isGainShown = getAttrBool(CString("is-gain-shown"));
    isSelectionAreaEnabled = getAttrBool(CString("is-selection-area-enabled"));
    isSimpleXYIgnoreMinMax = getAttrBool(CString("is-simple-xy-ignore-minmax"));
    isSimpleXYParamMode = getAttrBool(CString("is-simple-xy-param-mode"));
    isZoomingEnabled = getAttrBool(CString("is-zooming-enabled"));
    maxPointNumberShown = getAttrInt(CString("max-point-number-shown"));
    maxPointNumberShownGroups = getAttrInt(CString("max-point-number-shown-groups"));
    // This mode switches freehand drawing on whatever the attribute says, so it has to follow the
    // reading of that attribute.
    if (isSimpleXYParamMode)
        isFreehandModeAllowed = true;
    needsRefresh = true;

    struct Start {
        const char* name;
        const char* text;
        int32_t line;
    };
    // Each row carries its own error position, so one loop can set all the starting values and
    // still report which one failed.
    static const Start starts[] = {
        {"curpos-active-color", "Default", 57}, {"curpos-alignment", "bottom", 60},
        {"curpos-band-sel", "-1", 61},          {"curpos-hide-labels", "1", 62},
        {"curpos-hide-spectrum", "1", 63},      {"curpos-hide-values", "1", 64},
        {"curpos-hide-td-values", "1", 65},
    };
    for (const Start& s : starts)
        if (CError* e = setAttr(CString(s.name), CString(s.text), true))
            return pass(e, s.line);

    // Starts just above zero, so a division by the plot size before a real size is known stays
    // finite.
    plotWidth = plotHeight = 0.001;
    selectionAreaSlot = addClipRegion();
    crosshairSlotH = addClipRegion();
    crosshairSlotV = addClipRegion();
    isCrosshairShown = false;
    anchorLineSlot = addClipRegion();
    isShowHairlines = getAttrBool(CString("is-show-hairlines"));

    if (colorTable) {
        colorTable->setDefaultSlotColor(0, CString("/CSSelectBG"));
        colorTable->setDefaultSlotColor(1, CString("/CSSelectLine"));
        colorTable->setDefaultSlotColor(2, CString("/CSSegment"));
        colorTable->setDefaultSlotColor(3, getAttrString(CString("segment-underlay-color")));
        colorTable->setDefaultSlotColor(4, CString("/CrosshairLine"));
        colorTable->setDefaultSlotColor(5, CString("/GraphCurrentLines"));
    }

    const CString& bands = getAttrString(CString("add-band-auto-types"));
    if (!bands.isEmpty()) {
        CStringArray parts;
        bands.split(parts, ',', false);
        // Entries come in threes, and the third text becomes the first field: "0x10,20,3" gives
        // the entry 3, 16, 20. An incomplete group at the end is dropped, so seven texts make two
        // entries.
        if (parts.getCount() > 2)
            for (int32_t i = 0; i + 2 < parts.getCount(); i += 3)
                autoBandTypes.push_back(AutoBandType{parseListInt(parts.get(i + 2)), parseListInt(parts.get(i)),
                                                     parseListInt(parts.get(i + 1))});
    }

    CObject* timer = nullptr;
    CEventParams timerParams;
    timerParams.at(CString("fps")).setInt(60);
    // The timer is made as a child and then reached through its full name, so the target rather
    // than a plain pointer is what the surface keeps. Its "tick" runs the command
    // "auto-scroll-timer".
    if (CError* e = createChild(&timer, getAttrString(CString("timer-tag")), CString("auto-scroll-timer"), true,
                                nullptr, &timerParams))
        return pass(e, 118);
    autoScrollTimer.setup(this, timer->getFullName(), emptyString, nullptr, emptyString);
    autoScrollTimer.isRequired = true;
    autoScrollTimer.bindEvent(CString("tick"), CString("auto-scroll-timer"));

    // The surface listens to its own events, which turns each of them into one of its commands.
    listenObject(fullName, CString("on-csv-load"), CString("perform-csv-load"));
    listenObject(fullName, CString("on-csv-save"), CString("perform-csv-save"));
    return nullptr;
}

CError* CControlSurfaceBase::initChilds()
{
    if (CError* e = CView::initChilds())
        return pass(e, 138);
    // The readout is settled before the ready event, so a listener does not meet the bare starting
    // values.
    if (CError* e = updateCursorReadout())
        return pass(e, 141);
    return pass(sendEvent(CString("control-surface-ready"), false), 148);
}

void CControlSurfaceBase::requestViewAreaUpdate()
{
    // The flag is set even when there is no area to queue yet, so the wish for a new layout is not
    // lost.
    isLayoutDirty = true;
    if (viewArea && viewArea->context)
        viewArea->context->addChangedArea(viewArea);
    invalidate();
}

void CControlSurfaceBase::clearHoverState()
{
    // The hovered segment and slider are left alone; a caller that wants those gone as well has to
    // clear them itself, as resetPointAt does for the slider.
    highlightedPoints.clear();
    hoverPoint = kNoPoint;
    needsRefresh = true;
    invalidate();
}

// ---- layers ------------------------------------------------------------------------------------------

int32_t CControlSurfaceBase::addLayer(const CString& name)
{
    auto* layer = new ControlSurfaceLayerData();
    layer->name = name;
    layers.push_back(layer);
    // The position in the list is the layer number that the other methods expect.
    return (int32_t)layers.size() - 1;
}

int32_t CControlSurfaceBase::findLayerByName(const CString& name) const
{
    // With equal names the earliest layer wins.
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->name == name)
            return (int32_t)i;
    return -1;
}

bool CControlSurfaceBase::isExistingPoint(const ControlPointRef& ref) const
{
    const ControlSurfaceLayerData* d = layerAt(ref.layer);
    // Compared with pointCount and not with the size of the list, because the list keeps its
    // entries when the count drops and may be longer.
    return d && ref.point >= 0 && ref.point < d->pointCount;
}

CControlSurfaceStructs::ControlPoint* CControlSurfaceBase::getPoint(const ControlPointRef& ref)
{
    if (!isExistingPoint(ref))
        return nullptr;
    return layers[(size_t)ref.layer]->pointAt(ref.point);
}

void CControlSurfaceBase::checkLayerActivity(int32_t layer)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d)
        return;
    d->isInactive = false;
    // One inactive parameter is enough to make the whole layer inactive. The count and selection
    // parameters have no say in this.
    for (CUIParam* p : {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn, d->paramFilterMode,
                        d->paramPrevFilterMode})
        if (p && !p->isActive()) {
            d->isInactive = true;
            break;
        }
    requestViewAreaUpdate();
}

void CControlSurfaceBase::markLayerInactive(int32_t layer)
{
    if (ControlSurfaceLayerData* d = layerAt(layer)) {
        d->isInactive = true;
        requestViewAreaUpdate();
    }
}

void CControlSurfaceBase::setLayerColorSwatch(int32_t layer, CObject* swatch)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    // Naming the swatch already in use changes nothing, and a null swatch leaves the present one
    // in place.
    if (!d || !swatch || swatch == d->colorSwatch.resolve())
        return;
    d->colorSwatch.setup(this, swatch->getFullName(), emptyString, nullptr, emptyString);
    d->colorSwatch.isRequired = true;
    requestViewAreaUpdate();
}

void CControlSurfaceBase::setLayerFreeformDistance(int32_t layer, double value)
{
    if (ControlSurfaceLayerData* d = layerAt(layer))
        d->freeformDistance = value;
}

void CControlSurfaceBase::setLayerFreeformPointCount(int32_t layer, int32_t value)
{
    if (ControlSurfaceLayerData* d = layerAt(layer))
        d->freeformPointCount = value;
}

void CControlSurfaceBase::setLayerDragSegments(int32_t layer, bool value)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d || d->isDragSegments == value)
        return;
    d->isDragSegments = value;
    requestViewAreaUpdate();
}

void CControlSurfaceBase::setLayerEditable(int32_t layer, bool value)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d || d->isEditable == value)
        return;
    d->isEditable = value;
    requestViewAreaUpdate();
}

void CControlSurfaceBase::setLayerSorted(int32_t layer, bool value)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d || d->isSorted == value)
        return;
    d->isSorted = value;
    if (value)
        sortLayerPoints(layer);
}

void CControlSurfaceBase::setLayerVertical(int32_t layer, bool value)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d || d->isVertical == value)
        return;
    d->isVertical = value;
    // The flag chooses the axis the points are ordered by, so a sorted layer has to be ordered
    // again.
    if (d->isSorted)
        sortLayerPoints(layer);
}

void CControlSurfaceBase::setLayerVisible(int32_t layer, bool value)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d || d->isVisible == value)
        return;
    d->isVisible = value;
    requestViewAreaUpdate();
}

void CControlSurfaceBase::setLayerPoints(int32_t layer, const PointArray& newPoints)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d)
        return;
    // Copied before the new list is taken over, because the old positions are still needed below.
    PointArray old = d->points;
    d->points = newPoints;
    size_t common = std::min(old.size(), newPoints.size());
    for (size_t i = 0; i < common; ++i) {
        // A point that existed before keeps its old position on each axis that is not marked
        // fixed; a fixed axis takes the new one. Points past the old list come in exactly as
        // given.
        if (!d->points[i].isFixedX)
            d->points[i].x = old[i].x;
        if (!d->points[i].isFixedY)
            d->points[i].y = old[i].y;
    }
    // The points under the pointer may have been replaced, so the hover marks are dropped before
    // the layer is read again.
    clearHoverState();
    if (isExistingPoint(bandSelection))
        addToSelection(bandSelection, false);
    refreshLayer(layer);
}

// Swaps the selection when the group or bridge being edited has changed: the present lists are
// filed under the old key and those of the new key are brought back.
void CControlSurfaceBase::storeGroupSelection()
{
    if (groupKey == storedGroupKey)
        return;
    std::string oldKey = storedGroupKey.toUtf8();
    // Must happen before storedGroupKey moves on, or the lists would be filed under the wrong key.
    savedSelections[oldKey] = selection;
    savedGroupSelections[oldKey] = groupSelection;
    storedGroupKey = groupKey;
    std::string newKey = storedGroupKey.toUtf8();
    // A key seen for the first time creates an empty entry, so a new group starts with nothing
    // selected.
    selection = savedSelections[newKey];
    groupSelection = savedGroupSelections[newKey];
    // The number of points may have dropped since the lists were saved; references past it are
    // removed.
    auto stale = [this](const ControlPointRef& r) { return !isExistingPoint(r); };
    selection.erase(std::remove_if(selection.begin(), selection.end(), stale), selection.end());
    groupSelection.erase(std::remove_if(groupSelection.begin(), groupSelection.end(), stale), groupSelection.end());
}

// ---- values ------------------------------------------------------------------------------------------

double CControlSurfaceBase::mapParamToView(bool yAxis, int32_t layer, double value, bool toParameter)
{
    // In this combination positions and parameter values are the same numbers, so nothing is
    // converted in either direction.
    if (isSimpleXYParamMode && isSimpleXYIgnoreMinMax)
        return value;
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d)
        return value;
    // A joint XY parameter takes precedence and carries Y as its second value; separate parameters
    // each use their first.
    CUIParam* param = d->paramXY ? d->paramXY : (yAxis ? d->paramY : d->paramX);
    int32_t vi = d->paramXY && yAxis ? 1 : 0;
    CMinMax* range = yAxis ? d->minMaxY.resolve() : d->minMaxX.resolve();
    if (!param || !range)
        return value;
    // The displayed numbers at both ends of the parameter. They connect its 0 to 1 scale with the
    // units of the visible range.
    const double lo = param->getDisplayNumber(0.0, vi);
    const double hi = param->getDisplayNumber(1.0, vi);
    const double m0 = range->minValue, m1 = range->maxValue, s = range->scalePower;
    const bool isLog = range->isLog;
    double result;
    if (!toParameter) {
        // With a parameter running from 0 to 10 and a visible range of 0 to 20, the value 0.5 is 5
        // in units and lands at 0.25. On a logarithmic scale from 20 to 20000, one third is 200,
        // which lands at 0 when the range starts at 200.
        double v = isLog ? std::exp(std::log(lo) + value * std::log(hi / lo)) : lo + (hi - lo) * value;
        double t;
        // The logarithm of zero is not finite, so a range starting at zero puts every point at 0.
        if (isLog)
            t = std::fabs(m0) <= kEpsilon ? 0.0 : (std::log(v) - std::log(m0)) / std::log(m1 / m0);
        else
            t = (v - m0) / (m1 - m0);
        // The power bends the scale: 0.25 with a power of 0.5 lands at 0.5. Positions left of the
        // range are set to 0 first, because a negative base with a fractional power gives NaN.
        if (std::fabs(s - 1.0) > kEpsilon)
            t = t < 0.0 ? 0.0 : std::pow(t, s);
        result = t;
    } else {
        double t = value;
        // Undoes the power before the range is applied, the reverse order of the other direction:
        // 0.5 with a power of 0.5 goes back to 0.25.
        if (std::fabs(s - 1.0) > kEpsilon)
            t = std::pow(t, 1.0 / s);
        if (isLog)
            result = std::fabs(lo) <= kEpsilon
                         ? 0.0
                         : (std::log(m0) + t * std::log(m1 / m0) - std::log(lo)) / std::log(hi / lo);
        else
            result = (m0 + (m1 - m0) * t - lo) / (hi - lo);
    }
    return result;
}

int32_t CControlSurfaceBase::getLayerGroup(int32_t layer) const
{
    const ControlSurfaceLayerData* d = layerAt(layer);
    if (!d)
        return -1;
    // The first parameter present decides, in this order; a layer without any of them has no group
    // and gives -1.
    for (CUIParam* p : {d->paramX, d->paramY, d->paramXY})
        if (p)
            return p->getGroup();
    return -1;
}

CError* CControlSurfaceBase::getPointCount(int32_t layer, int32_t& count, int32_t& maximum, int32_t group)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    // An unknown layer counts as empty and is not an error.
    if (!d) {
        count = maximum = 0;
        return nullptr;
    }
    if (d->paramCount) {
        count = roundToInt(d->paramCount->getValue(0, group)[0]);
        maximum = roundToInt(d->paramCount->getMaxValue(0));
        return nullptr;
    }
    // Outside the simple XY mode a layer must have a count parameter. Inside it the rows of the
    // first position parameter are counted, with a fixed maximum of 999.
    if (!isSimpleXYParamMode)
        return makeError(nullptr, kPath, 1145, fullName,
                         CString("@tmbstr_CControlSurfaceBase_getPointCount_NoUIParamCount UIParamCount not defined."));
    for (CUIParam* p : {d->paramXY, d->paramX, d->paramY})
        if (p) {
            count = p->getRowCount(group);
            maximum = 999;
            return nullptr;
        }
    count = maximum = 0;
    return nullptr;
}

CError* CControlSurfaceBase::setLayerPointCount(int32_t layer, int32_t count)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    // A count from a parameter is bounded like one from a file: never
    // negative, never more points than a layer can show.
    count = std::clamp(count, 0, kMaxLayerPoints);
    if (!d || count == d->pointCount)
        return nullptr;
    int32_t old = d->pointCount;
    // Stored before the new elements are read: handleLayerUIParam checks its range against this
    // count, and in the simple XY mode it calls back here, where an equal count ends the call at
    // once.
    d->pointCount = count;
    // Only the added elements are read: going from 3 points to 5 asks each parameter for 2
    // elements from index 3. When the count drops, the points past it stay in the list and are
    // merely no longer counted.
    if (count > old) {
        static const int32_t lines[] = {2511, 2517, 2523, 2529, 2535};
        CUIParam* params[] = {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn};
        for (int32_t i = 0; i < 5; ++i)
            if (params[i])
                if (CError* e = handleLayerUIParam(layer, params[i], old, count - old))
                    return pass(e, lines[i]);
    }
    sortLayerPoints(layer);
    requestViewAreaUpdate();
    return nullptr;
}

// Takes a change of one of the layer's parameters into the layer. Switches, the count and the
// selection are dealt with first and return early; what remains are values per point, read for the
// changed range. A count below 1 asks for the whole parameter, which is how refreshLayer uses it.
CError* CControlSurfaceBase::handleLayerUIParam(int32_t layer, CUIParam* param, int32_t first, int32_t count)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d || !param || param == d->paramDyn)
        return nullptr;
    auto plainValue = [param]() { return param->getValue(0, -1)[0]; };
    if (param == d->paramFreeformDrawing) {
        d->isFreeformDrawing = plainValue() > 0.5;
        requestViewAreaUpdate();
        return nullptr;
    }
    if (param == d->paramHidePoints) {
        d->isPointsHidden = plainValue() > 0.5;
        // Hidden points cannot be selected, so a selection made earlier has to go with them.
        if (d->isPointsHidden)
            clearSelection(true);
        requestViewAreaUpdate();
        return nullptr;
    }
    // Only the editable current layer decides which group's selection is in use;
    // storeGroupSelection compares this key with the stored one.
    if (d->isEditable && layer == currentLayer) {
        CUIParam* key = isSimpleXYParamMode ? d->paramXY : d->paramX;
        if (key && key->isBridgeMode() && key->getBridge()) {
            groupKey = CString("Group=");
            groupKey.append(CString::fromInt(key->getGroup()));
            groupKey.append(CString(",Bridge="));
            groupKey.append(key->getBridge()->getFullName());
        }
    }
    if (param == d->paramCount)
        return pass(setLayerPointCount(layer, roundToInt(plainValue())), 3646);
    // Here the number of points follows the rows of the parameters, so it is brought up to date
    // before the changed range is checked against it.
    if (isSimpleXYParamMode) {
        int32_t n = 0, maximum = 0;
        if (CError* e = getPointCount(layer, n, maximum, -1))
            return pass(e, 3660);
        if (CError* e = setLayerPointCount(layer, n))
            return pass(e, 3661);
    }
    if (param == d->paramSel) {
        int32_t n = roundToInt(plainValue());
        // The parameter counts from 1 and uses 0 for no point: a value of 3 selects point 2, and 0
        // leaves the layer without one.
        if (n != 0)  // a value at the bottom of the integers names no point either way
            pendingSelection = ControlPointRef{layer, n > std::numeric_limits<int32_t>::min() ? n - 1 : n};
        else
            bandSelection = ControlPointRef{layer, -1};
        needsRefresh = true;
        return nullptr;
    }
    int32_t from, to;
    if (count >= 1) {
        from = first;
        to = first + count - 1;
        // A range that does not fit the points is replaced by all of them. With 4 points, a change
        // of 3 elements from index 2 would reach index 4, so 0 to 3 is read.
        if (first < 0 || first + count > d->pointCount) {
            from = 0;
            to = d->pointCount - 1;
        }
    } else {
        from = 0;
        // The parameter may have more rows than the layer counts. They are read too, up to the
        // limit, so their points are already filled in when the count grows.
        to = std::min(std::max(d->pointCount, param->getRowCount(-1)), kMaxLayerPoints) - 1;
    }
    if (param == d->paramFilterMode) {
        for (int32_t i = from; i <= to; ++i) {
            CEventParams p;
            p.at(CString("index")).setInt(i);
            if (CError* e = sendEvent(CString("band-mode-changed"), p, false))
                return pass(e, 3722);
        }
    }
    for (int32_t i = from; i <= to; ++i) {
        // Once positions come from a parameter, markLayerTouched goes back to recording single
        // points instead of the whole layer.
        isDirectXY = false;
        ControlPoint* point = d->pointAt(i);
        if (!point)
            continue;
        UIParamValues v = param->getValueInfo(i, -1);
        if (param == d->paramXY) {
            point->x = mapParamToView(false, layer, v[0], false);
            point->y = mapParamToView(true, layer, v[1], false);
        } else if (param == d->paramX) {
            point->x = mapParamToView(false, layer, v[0], false);
        } else if (param == d->paramY) {
            point->y = mapParamToView(true, layer, v[0], false);
        } else if (param == d->paramBw) {
            // Taken without mapping, and collectPointValues writes it back the same way; only X
            // and Y go through mapParamToView.
            point->bw = v[0];
        }
    }
    if (CError* e = updateCursorReadout())
        return pass(e, 3841);
    refreshChangedSliders();
    // The order depends on the positions just read, so sorting comes after the loop.
    sortLayerPoints(layer);
    requestViewAreaUpdate();
    requestAutoScroll();
    return nullptr;
}

void CControlSurfaceBase::refreshLayer(int32_t layer)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d)
        return;
    sortLayerPoints(layer);
    // The count comes first, so the parameters after it are read with the right number of points.
    // A failure in one is logged and the rest are still read.
    for (CUIParam* p : {d->paramCount, d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn,
                        d->paramFilterMode, d->paramPrevFilterMode})
        if (p)
            logAndDropError(handleLayerUIParam(layer, p, 0, 0));
    requestViewAreaUpdate();
}

// ---- selection -----------------------------------------------------------------------------------------

bool CControlSurfaceBase::isSelected(const ControlPointRef& ref) const
{
    return contains(selection, ref);
}

bool CControlSurfaceBase::isElementSelected(CUIParam* param, int32_t element) const
{
    // An empty selection stands for all elements, so nothing counts as left out until a point is
    // selected.
    if (selection.empty())
        return true;
    for (size_t i = 0; i < layers.size(); ++i)
        if ((layers[i]->paramXY == param || layers[i]->paramY == param) &&
            contains(selection, ControlPointRef{(int32_t)i, element}))
            return true;
    return false;
}

void CControlSurfaceBase::clearSelection(bool publish)
{
    selection.clear();
    groupSelection.clear();
    // Publishing also resets the selection parameter of the layer that owns bandSelection, but
    // only while that parameter is bridged. Without it just the local lists change.
    if (publish)
        if (ControlSurfaceLayerData* d = layerAt(bandSelection.layer))
            if (d->paramSel && d->paramSel->isBridgeMode() && d->paramSel->getBridge())
                d->paramSel->setValue(0, UIParamValues{}, -1);
    needsRefresh = true;
    invalidate();
}

void CControlSurfaceBase::addToSelection(const ControlPointRef& ref, bool asGroup)
{
    if (!isExistingPoint(ref))
        return;
    const ControlSurfaceLayerData* d = layers[(size_t)ref.layer];
    // Keeps points the user cannot work with out of both lists, whichever way the request came.
    if (d->isInactive || d->isPointsHidden)
        return;
    if (!contains(selection, ref))
        selection.push_back(ref);
    // A point added as part of the group is in both lists. Adding it again without the flag keeps
    // it selected but takes it out of the group.
    if (asGroup) {
        if (!contains(groupSelection, ref))
            groupSelection.push_back(ref);
    } else {
        removeFirst(groupSelection, ref);
    }
}

void CControlSurfaceBase::publishSelectedPoint(const ControlPointRef& ref)
{
    ControlSurfaceLayerData* band = layerAt(bandSelection.layer);
    ControlSurfaceLayerData* own = layerAt(ref.layer);
    CUIParam* s = band ? band->paramSel : nullptr;
    CUIParam* n = own ? own->paramSel : nullptr;
    CParamBridge* nBridge = n && n->isBridgeMode() ? n->getBridge() : nullptr;
    // The layer that held the selection before is reset only when its bridge differs from the new
    // one. With the same bridge behind both, the write below is the only one made.
    if (s && s->isBridgeMode() && s->getBridge() && s->getBridge() != nBridge)
        s->setValue(0, UIParamValues{}, -1);
    if (n) {
        UIParamValues v;
        // Counted from 1, since 0 means no point: point 2 is published as 3, and
        // handleLayerUIParam takes the 1 off again.
        v[0] = ref.point + 1;
        n->setValue(0, v, -1);
    }
}

bool CControlSurfaceBase::passesEditableFilter(const ControlPointRef& ref) const
{
    const ControlSurfaceLayerData* d = layerAt(ref.layer);
    return d && d->isEditable && !d->isInactive && !d->isPointsHidden;
}

// Returns an index into pointBoxes, not a point index, or -1; the caller takes the point from the
// ref of that box.
int32_t CControlSurfaceBase::hitTestPoint(double x, double y, bool editableOnly, bool xOnly) const
{
    int32_t best = -1;
    double bestDistance = kFarAway;
    // The list is searched from its end and only a smaller distance replaces the best, so among
    // boxes equally near the later one wins.
    for (int32_t i = (int32_t)pointBoxes.size() - 1; i >= 0; --i) {
        const ControlPointBox* box = pointBoxes[(size_t)i];
        if (editableOnly && !passesEditableFilter(box->ref))
            continue;
        double distance;
        // In this mode the size of the box does not matter: the nearest centre along X is found at
        // whatever height the pointer is.
        if (xOnly) {
            distance = std::fabs(box->centreX - x);
        } else {
            if (!box->contains(x, y))
                continue;
            distance = std::hypot(box->centreX - x, box->centreY - y);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

bool CControlSurfaceBase::hitTestSelectedPoint(double x, double y) const
{
    for (const ControlPointBox* box : pointBoxes)
        if (box->contains(x, y) && isSelected(box->ref))
            return true;
    return false;
}

int32_t CControlSurfaceBase::hitTestSegment(double x, double y, bool editableOnly)
{
    const ViewRect total = notifiedTotalRect;
    // The segment ends include the offset of the total rectangle, while x and y are relative to
    // it, so the offset is added before comparing.
    const double px = x + total.x, py = y + total.y;
    int32_t best = -1;
    // A segment has to be nearer than 6 to be hit at all.
    double bestDistance = 6.0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const ControlSegment* s = segments[i];
        if (editableOnly && !passesEditableFilter(s->from))
            continue;
        const double e1x = s->ends[0][0], e1y = s->ends[0][1], e2x = s->ends[1][0], e2y = s->ends[1][1];
        double d1 = std::hypot(px - e1x, py - e1y);
        double d2 = std::hypot(px - e2x, py - e2y);
        // Close to an end the pointer is meant for the point there, so the segment does not
        // compete for it.
        if (d1 < 12.0 || d2 < 12.0)
            continue;
        double vx = e2x - e1x, vy = e2y - e1y;
        // b divided by c is how far along the segment the foot of the pointer lies. From (0, 0) to
        // (100, 0) with the pointer at (50, 4), b is 5000 and c is 10000, so the foot is (50, 0)
        // and the distance 4, a hit. Past either end the distance is at least 12 and cannot win.
        double b = (px - e1x) * vx + (py - e1y) * vy;
        double c = vx * vx + vy * vy;
        double distance;
        if (b <= 0.0)
            distance = d1;
        else if (b >= c)
            distance = d2;
        else if (c <= kEpsilon)
            continue;
        else
            distance = std::hypot(px - (e1x + vx * b / c), py - (e1y + vy * b / c));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = (int32_t)i;
        }
    }
    return best;
}

// Finds the nearest place on the segment for a pointer beside it and returns the share of the
// length up to there. Unlike hitTestSegment, it takes the offset off the ends, so out is relative
// to the total rectangle like x and y.
double CControlSurfaceBase::projectOnSegment(double x, double y, int32_t segment, double* out)
{
    if (segment < 0 || segment >= (int32_t)segments.size())
        return 0.0;
    const ViewRect total = notifiedTotalRect;
    const ControlSegment* s = segments[(size_t)segment];
    const double e1x = s->ends[0][0] - total.x, e1y = s->ends[0][1] - total.y;
    const double vx = s->ends[1][0] - total.x - e1x, vy = s->ends[1][1] - total.y - e1y;
    const double b = (x - e1x) * vx + (y - e1y) * vy, c = vx * vx + vy * vy;
    // out is replaced only when the foot lies within the segment; otherwise the result is measured
    // from what the caller put there, so it must hold a position beforehand. On a segment from (0,
    // 0) to (100, 0), the pointer (25, 8) gives (25, 0) and the result 0.25.
    if (b > 0.0 && b < c && std::fabs(c) > kEpsilon && out) {
        out[0] = e1x + vx * b / c;
        out[1] = e1y + vy * b / c;
    }
    // A segment of almost no length would divide by nearly zero; it gives 0, as does a call
    // without out.
    if (std::sqrt(c) < 0.001 || !out)
        return 0.0;
    return std::hypot(out[0] - e1x, out[1] - e1y) / std::sqrt(c);
}

CError* CControlSurfaceBase::selectPointAt(double x, double y, bool toggle, bool editableOnly)
{
    needsRefresh = true;
    invalidate();
    if (pointBoxes.empty())
        return nullptr;
    int32_t hit = hitTestPoint(x, y, editableOnly, false);
    // Points come before segments: a segment is looked for only when no point box is hit.
    if (hit >= 0) {
        ControlPointRef ref = pointBoxes[(size_t)hit]->ref;
        if (toggle && isSelected(ref)) {
            // The selection parameter names a single point, so it is reset only when that very
            // point is switched off; removing another leaves it alone.
            if (ref == bandSelection)
                if (ControlSurfaceLayerData* d = layerAt(ref.layer))
                    if (d->paramSel && d->paramSel->isBridgeMode() && d->paramSel->getBridge())
                        d->paramSel->setValue(0, UIParamValues{}, -1);
            removeFirst(selection, ref);
            removeFirst(groupSelection, ref);
        } else {
            publishSelectedPoint(ref);
            addToSelection(ref, true);
        }
        refreshChangedSliders();
        return nullptr;
    }
    selectedSegment = hitTestSegment(x, y, editableOnly);
    if (selectedSegment >= 0) {
        const ControlSegment* s = segments[(size_t)selectedSegment];
        // A hit segment selects both of its ends and records the present totalX as the locked X of
        // the drag, so that value is the one kept for the rest of the gesture.
        dragInfo.isLockedX = true;
        dragInfo.lockedX = dragInfo.totalX;
        addToSelection(s->from, false);
        addToSelection(s->to, false);
        segmentEnds = RefArray{s->from, s->to};
    }
    refreshChangedSliders();
    return nullptr;
}

// Moves the selection to the box left or right of the selected one in order of pixel position,
// across all layers that have boxes, and wraps round at the ends. Without a selected point it
// starts with point 0 of the current layer.
CError* CControlSurfaceBase::selectNeighbourPoint(int32_t direction)
{
    if (layers.empty())
        return nullptr;
    ControlPointRef target{currentLayer, 0};
    if (bandSelection.layer != -1 && bandSelection.point != -1) {
        target = bandSelection;
        std::map<int64_t, size_t> order;
        for (size_t i = 0; i < pointBoxes.size(); ++i) {
            // The factor leaves room between pixels for boxes in the same column: three boxes at
            // pixel 40 get the keys 40000, 40001 and 40002 and so keep their order in the list.
            // Without it, equal keys would drop all but one.
            int64_t key = (int64_t)pointBoxes[i]->pixelX * 1000;
            while (order.count(key))
                ++key;
            order[key] = i;
        }
        std::vector<size_t> boxes;
        for (auto& [key, index] : order)
            boxes.push_back(index);
        if (!boxes.empty()) {
            int32_t at = -1;
            for (size_t k = 0; k < boxes.size(); ++k)
                if (pointBoxes[boxes[k]]->ref == bandSelection) {
                    at = (int32_t)k;
                    break;
                }
            // With four boxes, one step on from the last gives 4 and wraps to 0. When the selected
            // point has no box, at is -1, so a step forward takes the first box and a step back
            // the last.
            int32_t next = at + direction;
            if (next < 0)
                next = (int32_t)boxes.size() - 1;
            else if (next >= (int32_t)boxes.size())
                next = 0;
            target = pointBoxes[boxes[(size_t)next]]->ref;
        }
        // A point that is gone is replaced by the last one when moving back and by the first when
        // moving on.
        if (!isExistingPoint(target)) {
            const ControlSurfaceLayerData* d = layerAt(currentLayer);
            target.point = direction < 0 ? (d ? d->pointCount - 1 : 0) : 0;
        }
    }
    selection.clear();
    groupSelection.clear();
    needsRefresh = true;
    invalidate();
    addToSelection(target, false);
    publishSelectedPoint(target);
    return nullptr;
}

void CControlSurfaceBase::updateHoverPoint(double x, double y)
{
    hoverSegment = -1;
    int32_t hit = hitTestPoint(x, y, true, false);
    highlightedPoints.clear();
    hoverPoint = kNoPoint;
    if (hit >= 0) {
        hoverPoint = pointBoxes[(size_t)hit]->ref;
        highlightedPoints.push_back(hoverPoint);
    }
    needsRefresh = true;
    invalidate();
    // A segment can be hovered only while no point is, which matches the precedence in
    // selectPointAt.
    if (highlightedPoints.empty())
        hoverSegment = hitTestSegment(x, y, true);
    hoverSlider = kNoPoint;
    for (int32_t i = 0; i < sliderCount; ++i) {
        const SliderRect& r = sliderRects[i];
        // The right and bottom edges are outside, so on the border between two adjoining sliders
        // only one matches.
        if (x >= r.left && y >= r.top && x < r.left + r.width && y < r.top + r.height) {
            hoverSlider = r.ref;
            break;
        }
    }
}

bool CControlSurfaceBase::isInSelectionArea(double x, double y) const
{
    double left = selectionArea[0], top = selectionArea[1], width = selectionArea[2], height = selectionArea[3];
    // A real area can be grabbed 7 outside its edges: one from 10 with a width of 100 accepts x
    // from 3 up to, but not including, 117. An empty area gets no margin and so contains nothing.
    if (width >= 0.00001 && height >= 0.00001) {
        left -= 7.0;
        top -= 7.0;
        width += 14.0;
        height += 14.0;
    }
    return x >= left && y >= top && x < left + width && y < top + height;
}

void CControlSurfaceBase::sortLayerPoints(int32_t layer)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    if (!d)
        return;
    // Starts as plain index order, which is what a layer without sorting keeps.
    d->sortedOrder.clear();
    for (int32_t i = 0; i < d->pointCount; ++i)
        d->sortedOrder.push_back(i);
    if (d->isSorted) {
        const bool vertical = d->isVertical;
        // Positions are read through pointAt, which may grow the list.
        std::vector<double> positions;
        for (int32_t i = 0; i < d->pointCount; ++i) {
            const ControlPoint* p = d->pointAt(i);
            const double v = vertical ? p->y : p->x;
            positions.push_back(std::isnan(v) ? 0.0 : v); // NaN would break the order
        }
        // Equal positions stay in index order, so points on top of each other do not swap between
        // calls: X values of 0.5, 0.2 and 0.5 give the order 1, 0, 2. The positions were copied
        // beforehand, so the comparison does not touch the list of points.
        std::stable_sort(d->sortedOrder.begin(), d->sortedOrder.end(),
                         [&](int32_t a, int32_t b) { return positions[(size_t)a] < positions[(size_t)b]; });
    }
}

void CControlSurfaceBase::refreshChangedSliders()
{
    if (!isSliderMode) {
        requestViewAreaUpdate();
        return;
    }
    // Equal sizes are taken to mean the same boxes as last time, and only sliders whose position,
    // hover or selection changed are redrawn. A different size means the states have to be built
    // anew below.
    if (sliderStates.size() == pointBoxes.size()) {
        for (SliderState& state : sliderStates) {
            if (!isExistingPoint(state.ref))
                continue;
            const ControlPoint* p = layers[(size_t)state.ref.layer]->pointAt(state.ref.point);
            bool hovered = contains(highlightedPoints, state.ref);
            bool selected = isSelected(state.ref);
            if (std::fabs(p->x - state.x) <= kEpsilon && std::fabs(p->y - state.y) <= kEpsilon &&
                hovered == state.isHovered && selected == state.isSelected)
                continue;
            state.x = p->x;
            state.y = p->y;
            state.isHovered = hovered;
            state.isSelected = selected;
            // The point index also picks the slider rectangle; points past the number of sliders
            // have none to redraw.
            if (state.ref.point < sliderCount) {
                isSliderRedrawPending = true;
                ViewRect r{sliderRects[state.ref.point].left, sliderRects[state.ref.point].top,
                           sliderRects[state.ref.point].width, sliderRects[state.ref.point].height};
                const ViewRect total = notifiedTotalRect;
                // The strip is widened to the full extent of the view in one direction, so the old
                // and the new position of the slider are both covered.
                if (layers[(size_t)state.ref.layer]->isVertical) {
                    r.y = 0.0;
                    r.height = total.height;
                } else {
                    r.x = 0.0;
                    r.width = total.width;
                }
                invalidateRect(r);
            }
        }
        return;
    }
    sliderStates.clear();
    for (const ControlPointBox* box : pointBoxes) {
        SliderState state;
        state.ref = box->ref;
        state.isHovered = contains(highlightedPoints, box->ref);
        state.isSelected = isSelected(box->ref);
        if (isExistingPoint(box->ref)) {
            const ControlPoint* p = layers[(size_t)box->ref.layer]->pointAt(box->ref.point);
            state.x = p->x;
            state.y = p->y;
        }
        sliderStates.push_back(state);
    }
    requestViewAreaUpdate();
}

// ---- commits ----------------------------------------------------------------------------------------

void CControlSurfaceBase::markLayerTouched(const ControlPointRef& ref)
{
    // Marks the whole layer as changed. The single points recorded for it are then superfluous and
    // are dropped.
    if (isSimpleXYParamMode && isDirectXY) {
        touchedLayers.insert(ref.layer);
        touchedPoints.erase(ref.layer);
        return;
    }
    // A layer already marked as a whole covers each of its points.
    if (touchedLayers.count(ref.layer))
        return;
    touchedPoints[ref.layer].insert(ref.point);
}

void CControlSurfaceBase::collectPointValues(int32_t layer, int32_t point, ParamValueMap& values,
                                             std::set<int32_t>& reread)
{
    ControlSurfaceLayerData* d = layerAt(layer);
    ControlPoint* p = d ? d->pointAt(point) : nullptr;
    if (!p)
        return;
    // The points hold view positions, so both axes are mapped back to the scale of the parameters
    // before they are stored.
    const double a = mapParamToView(false, layer, p->x, true);
    const double b = mapParamToView(true, layer, p->y, true);
    if (d->paramXY) {
        UIParamValues& v = values[d->paramXY][point];
        v[0] = a;
        v[1] = b;
        // Remembers the layer for commitPointChanges, which reads its points back after the write
        // in the simple XY mode.
        reread.insert(layer);
    }
    if (d->paramX) {
        values[d->paramX][point][0] = a;
        reread.insert(layer);
    }
    if (d->paramY)
        values[d->paramY][point][0] = b;
    if (d->paramBw)
        values[d->paramBw][point][0] = p->bw;
    // The sweep's temporary points of the other groups move with its main
    // point.
    if (!sweep.tempPoints.empty() && ControlPointRef{layer, point} == sweep.mainPoint) {
        const int32_t own = getLayerGroup(layer);
        for (const auto& [tempGroup, tempRef] : sweep.tempPoints) {
            // Plain copies: a lambda may not capture structured bindings everywhere.
            const int32_t group = tempGroup;
            const ControlPointRef ref = tempRef;
            // The point's own group is already served by the values gathered above. The others are
            // written straight to the parameter, because the gathered values carry no group.
            if (group == own || ref.point < 0)
                continue;
            auto write = [&](CUIParam* param, double v0, double v1) {
                if (!param)
                    return;
                UIParamValues v;
                v[0] = v0;
                v[1] = v1;
                param->setNormalizedValues(ref.point, v, group);
            };
            write(d->paramXY, a, b);
            write(d->paramX, a, 0.0);
            write(d->paramY, b, 0.0);
            write(d->paramBw, p->bw, 0.0);
        }
    }
}

// Gathers all edits into one table per parameter and element, then writes it in as few calls as
// possible. Pending moves are entered first and touched points after them, so for the same element
// the touched position replaces the moved value.
CError* CControlSurfaceBase::commitPointChanges()
{
    ParamValueMap values;
    std::set<int32_t> reread;
    for (const PendingPointChange& c : pendingChanges) {
        if (!isExistingPoint(c.ref) || (!c.isXChanged && !c.isYChanged))
            continue;
        ControlSurfaceLayerData* d = layers[(size_t)c.ref.layer];
        const int32_t p = c.ref.point;
        if (d->paramXY) {
            UIParamValues v = d->paramXY->getValueInfo(p, -1);
            // The move is added to what the parameter holds now and kept within its scale: 0.9
            // moved by 0.2 is written as 1.
            v[0] = clamp01(v[0] + c.dx);
            v[1] = clamp01(v[1] + c.dy);
            values[d->paramXY][p] = v;
        }
        if (d->paramX && c.isXChanged)
            values[d->paramX][p][0] = clamp01(d->paramX->getValueInfo(p, -1)[0] + c.dx);
        if (d->paramY && c.isYChanged)
            values[d->paramY][p][0] = clamp01(d->paramY->getValueInfo(p, -1)[0] + c.dy);
    }
    // Emptied before anything is written, so the same moves are not applied a second time by a
    // later commit.
    pendingChanges.clear();
    for (int32_t layer : touchedLayers)
        if (const ControlSurfaceLayerData* d = layerAt(layer))
            for (int32_t p = 0; p < d->pointCount; ++p)
                collectPointValues(layer, p, values, reread);
    touchedLayers.clear();
    for (auto& [layer, points] : touchedPoints)
        if (layerAt(layer))
            for (int32_t p : points)
                collectPointValues(layer, p, values, reread);
    touchedPoints.clear();
    // Neighbouring elements are written together: 2, 3, 4 and 7 make one call for three elements
    // from 2 and another for element 7. This relies on the elements being visited in rising order.
    for (auto& [param, elements] : values) {
        auto it = elements.begin();
        while (it != elements.end()) {
            std::vector<UIParamValues> run{it->second};
            const int32_t first = it->first;
            auto next = std::next(it);
            while (next != elements.end() && next->first == first + (int32_t)run.size()) {
                run.push_back(next->second);
                ++next;
            }
            // The parameter has to be in the undo group before its values change.
            undoGroup.addParam(param);
            param->setValues(first, (int32_t)run.size(), run.data(), false, -1);
            it = next;
        }
    }
    // The view positions are taken again from what the parameters hold after the write.
    if (isSimpleXYParamMode)
        for (int32_t layer : reread)
            if (CError* e = readSimpleXYPoints(layer, true, -1, nullptr))
                return pass(e, 2129);
    return nullptr;
}

// Holds back the notifications of the editable layers' parameters. stopUnholdTimer goes through
// the same parameters to let them go again, so a parameter added to one list has to be added to
// the other.
void CControlSurfaceBase::holdParamNotifications()
{
    for (ControlSurfaceLayerData* d : layers) {
        if (!d->isEditable)
            continue;
        for (CUIParam* p : {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn, d->paramFilterMode,
                            d->paramPrevFilterMode})
            if (p)
                p->deferNotifications();
    }
}

// ---- editing operations -------------------------------------------------------------------------------

void CControlSurfaceBase::resetPointAt(double x, double y, bool withLinked)
{
    if (!isSliderMode)
        return;
    const int32_t found = hitTestPoint(x, y, true, false);
    // Puts one element of every value parameter of a layer back to its default.
    auto resetAll = [](ControlSurfaceLayerData* d, int32_t point) {
        for (CUIParam* p : {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn, d->paramFilterMode,
                            d->paramPrevFilterMode})
            if (p)
                p->resetToDefault(point, true, false, -1, -1);
    };
    if (found >= 0) {
        ControlPointRef ref = pointBoxes[(size_t)found]->ref;
        if (isExistingPoint(ref))
            resetAll(layers[(size_t)ref.layer], ref.point);
        if (withLinked && layerAt(ref.layer)) {
            // The linked layer is found by name, and the same point index is reset there if it has
            // one; an unknown name gives -1 and is skipped.
            int32_t linked = findLayerByName(layers[(size_t)ref.layer]->linkedLayer);
            if (linked >= 0 && ref.point >= 0 && ref.point < layers[(size_t)linked]->pointCount)
                resetAll(layers[(size_t)linked], ref.point);
        }
    }
    clearHoverState();
    // Done separately, because clearHoverState does not touch the slider.
    hoverSlider = kNoPoint;
}

CString CControlSurfaceBase::getPointLabelText(const ControlPointRef& ref)
{
    // The sweep's temporary points carry no number, nor does a reference that names no existing
    // point.
    if (sweep.isTempPoint(ref) || !isExistingPoint(ref))
        return CString();
    ControlSurfaceLayerData* d = layers[(size_t)ref.layer];
    CUIParam* p = d->paramX ? d->paramX : (d->paramY ? d->paramY : d->paramXY);
    if (!p)
        return CString();
    int32_t group = p->getGroup();
    // Numbers are limited by group and by point, so a limit of 0 for either shows none.
    if (group < 0 || group >= maxPointNumberShownGroups || ref.point >= maxPointNumberShown)
        return CString();
    // The label is one character counted up from the point's base: with a base of 49, the code of
    // "1", point 2 gives 51 and so "3". The mask keeps the code within a byte, and a code of 0
    // would end the text at once, so it counts as no label.
    int32_t code = (d->pointAt(ref.point)->baseNumber + ref.point) & 0xff;
    if (code == 0)
        return CString();
    char text[2] = {(char)code, 0};
    return CString(text);
}

void CControlSurfaceBase::releaseTimer(CTarget<CObject*>& timer)
{
    // A timer that no longer resolves is left alone, so the call can be repeated. Otherwise its
    // release is requested, its events are unbound and the target is emptied, so that it no longer
    // leads to the old timer.
    if (CObject* t = timer.resolve()) {
        t->sendReleaseChildBridged();
        timer.unbindEvents();
        timer.setup(nullptr, emptyString, emptyString, nullptr, emptyString);
    }
}

CError* CControlSurfaceBase::startUnholdTimer()
{
    // A running timer is replaced, not extended. Stopping it also delivers the notifications held
    // so far, so a restart does not hold them any longer.
    if (unholdTimer.resolve())
        if (CError* e = stopUnholdTimer())
            return pass(e, 1696);
    CEventParams params;
    params.at(CString("interval")).setDouble(0.2);
    CObject* timer = nullptr;
    if (CError* e = createChild(&timer, getAttrString(CString("timer-tag")), CString("unhold-timer"), true, nullptr, &params))
        return pass(e, 1697);
    // The target is set to the new child by its full name, which is how stopUnholdTimer finds it
    // again.
    unholdTimer.setup(this, timer->getFullName(), emptyString, nullptr, emptyString);
    unholdTimer.isRequired = true;
    unholdTimer.bindEvent(CString("tick"), CString("unhold-timer"));
    return nullptr;
}

// Ends the waiting time and delivers what holdParamNotifications kept back. It also works without
// a timer: the release then does nothing and the notifications still go out.
CError* CControlSurfaceBase::stopUnholdTimer()
{
    releaseTimer(unholdTimer);
    for (ControlSurfaceLayerData* d : layers) {
        if (!d->isEditable)
            continue;
        // The same parameters, and the same restriction to editable layers, as in
        // holdParamNotifications.
        for (CUIParam* p : {d->paramXY, d->paramX, d->paramY, d->paramBw, d->paramDyn, d->paramFilterMode,
                            d->paramPrevFilterMode})
            if (p)
                if (CError* e = p->flushNotifications())
                    return pass(e, 1702);
    }
    return nullptr;
}

} // namespace tmb
