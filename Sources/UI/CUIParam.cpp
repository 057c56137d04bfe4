// CUIParam: binding, activity, reads and writes in the three modes, edit
// gestures with their undo steps, and the deferred notifications.

#include "UI/CUIParam.h"

#include "Core/CObjectFactory.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/SharedSettingStore.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CUIParam";
constexpr const char* kHeader = "/libtmb/Sources/UI/Controls/../CUIParam";
constexpr CErrorLocation kLocInit{kFile, 28};
constexpr CErrorLocation kLocInvalidParent{kFile, 38};
constexpr CErrorLocation kLocNoSharedAttribute{kFile, 47};
constexpr CErrorLocation kLocBridgeLookup{kFile, 55};
constexpr CErrorLocation kLocSelectorLookup{kFile, 63};
constexpr CErrorLocation kLocRegister{kFile, 75};
constexpr CErrorLocation kLocFirstNotice{kFile, 84};
constexpr CErrorLocation kLocInitChilds{kFile, 96};
constexpr CErrorLocation kLocInitChildsReport{kFile, 101};
constexpr CErrorLocation kLocReady{kFile, 103};
constexpr CErrorLocation kLocAttrBridge{kFile, 121};
constexpr CErrorLocation kLocAttrBridgeReport{kFile, 131};
constexpr CErrorLocation kLocAttrElement{kFile, 141};
constexpr CErrorLocation kLocAttrValue{kFile, 152};
constexpr CErrorLocation kLocGroupChange{kFile, 168};
constexpr CErrorLocation kLocParamChange{kFile, 189};
constexpr CErrorLocation kLocFlush{kFile, 214};
constexpr CErrorLocation kLocSetAttr{kFile, 260};
constexpr CErrorLocation kLocValueChanged{kFile, 264};
constexpr CErrorLocation kLocRegBridge{kHeader, 430};
constexpr CErrorLocation kLocRegElement{kHeader, 438};
constexpr CErrorLocation kLocRegSharedValue{kHeader, 444};
constexpr CErrorLocation kLocRegGroupChange{kHeader, 450};
constexpr CErrorLocation kLocRegParamChange{kHeader, 456};

// listenObject gets this name for both of its name arguments, and registerAttrs registers the
// command under the same text, so the two must stay equal. The same holds for groupChangeEvent.
const CString& paramChangeEvent()
{
    static const CString name("param-change");
    return name;
}

const CString& groupChangeEvent()
{
    static const CString name("group-change");
    return name;
}

// The number a text shows: optional "-", digits, optionally one "." or ","
// and digits; anything else is 0.
double readNumber(const CString& text)
{
    double value = 0.0;
    if (text.isEmpty() || !CAttrValue::parseDecimalText(text, value))
        return 0.0;
    return value;
}

} // namespace

int32_t roundToInt(double value)
{
    // Only NaN differs from itself. It is caught first because it would pass both limit tests
    // below and reach the cast, which is undefined for it.
    if (!(value == value))
        return 0;
    // Negative values are mirrored so that halves go away from zero on both sides: -2.5 gives
    // floor(3.0), so -3, while -2.4 gives floor(2.9), so -2.
    double r = value >= 0.0 ? std::floor(value + 0.5) : -std::floor(0.5 - value);
    // The limits are tested while the value is still a double, because casting one outside the
    // 32-bit range is undefined.
    if (r >= 2147483647.0)
        return INT32_MAX;
    if (r <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)r;
}

// ---- creation, registration ------------------------------------------------------------

CUIParam::~CUIParam() = default;

CObject* CUIParam::create(CClassInfo* info)
{
    return createObjectOf<CUIParam>(info);
}

void CUIParam::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CUIParam, "bridge", attrBridge, kLocRegBridge);
    TMB_ATTR(info, CUIParam, "element", attrElement, kLocRegElement);
    TMB_ATTR(info, CUIParam, "shared-attribute-value", attrSharedAttributeValue, kLocRegSharedValue);
    // These two are run by the events that init and listenBridge subscribe to, not by attribute
    // changes.
    TMB_COMMAND(info, CUIParam, "group-change", onGroupChange, kLocRegGroupChange);
    TMB_COMMAND(info, CUIParam, "param-change", onParamChange, kLocRegParamChange);
}

// ---- initialisation --------------------------------------------------------------------------

CError* CUIParam::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    isUpdateOnAnyGroup = getAttrBool(CString("is-update-on-any-group"));
    isSimpleAttr = getAttrBool(CString("is-simple-attr"));
    // The cast gives null both for a missing parent and for a parent of another kind, so both end
    // in the error below. Nothing later in init has to test the handler.
    updateHandler = dynamic_cast<CUIParamUpdateHandler*>(getParent());
    if (!updateHandler)
        return makeError(nullptr, kLocInvalidParent, getFullName(),
                         "@tmbstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");

    // A shared attribute takes precedence: "bridge", "element" and "group-selector" are then not
    // read at all, and isBridgeMode stays false even if "is-simple-attr" is set as well.
    CString sharedPath = getAttrString(CString("shared-attribute"));
    if (!sharedPath.isEmpty()) {
        sharedAttribute = dynamic_cast<CSharedAttribute*>(findObject(sharedPath));
        if (!sharedAttribute)
            return makeError(nullptr, kLocNoSharedAttribute, getFullName(),
                             "@tmbstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                             sharedPath);
        isActiveFlag = true;
    } else {
        // Finding no bridge is not an error here. In simple-attribute mode without one, the active
        // flag starts false and no first notice is sent; the next isActive call turns it true and
        // tells the handler.
        if (CError* e = findObjectByAttr<CParamBridge>(&bridge, CString("bridge"), false))
            return passError(e, kLocBridgeLookup, getFullName());
        elementOffset = getAttrInt(CString("element"));
        isActiveFlag = bridge != nullptr;
        if (CError* e = findObjectByAttr<CParamGroupSelector>(&groupSelector, CString("group-selector"), false))
            return passError(e, kLocSelectorLookup, getFullName());
        if (groupSelector) {
            // The event reports only later selections, so the group selected now has to be read
            // directly.
            group = groupSelector->selectedGroup;
            listenObject(groupSelector->getFullName(), groupChangeEvent(), groupChangeEvent());
        } else {
            group = 0;
        }
    }

    // The handler must know the param before the first notice below refers to it.
    if (CError* e = updateHandler->registerUIParam(this))
        return passError(e, kLocRegister, getFullName());

    CError* notice = nullptr;
    if (bridge) {
        // The flag is set directly instead of through setActive: the first notice must go out
        // whichever state it finds, and its error is returned to the caller, whereas setActive
        // would log and drop it.
        isActiveFlag = bridge->isConnected();
        if (bridge->isSingleGroup())
            isUpdateOnAnyGroup = true;
        notice = isActiveFlag ? updateHandler->notifyActive(this) : updateHandler->notifyInactive(this);
    } else if (sharedAttribute) {
        notice = updateHandler->notifyActive(this);
    }
    return passError(notice, kLocFirstNotice, getFullName());
}

CError* CUIParam::initChilds()
{
    if (CError* e = CObject::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    // Bridge changes are listened to only from here on. Those that came earlier are covered by the
    // full report that follows, so the order of these two steps matters.
    listenBridge();
    if (CError* e = updateHandler ? updateHandler->handleUIParam(this, 0, 0) : nullptr)
        return passError(e, kLocInitChildsReport, getFullName());
    return passError(sendEvent(CString("ui-param-ready"), false), kLocReady, getFullName());
}

void CUIParam::listenBridge()
{
    if (!bridge)
        return;
    // The name is kept from the moment of subscribing, so that unlistenBridge ends exactly this
    // subscription even after the bridge pointer has changed.
    listenedBridgeName = bridge->getFullName();
    listenObject(listenedBridgeName, paramChangeEvent(), paramChangeEvent());
}

void CUIParam::unlistenBridge()
{
    // An empty name means that nothing is listened to, which makes a second call harmless.
    if (listenedBridgeName.isEmpty())
        return;
    unlistenObject(listenedBridgeName, paramChangeEvent());
    listenedBridgeName = CString();
}

// ---- attributes and commands -------------------------------------------------------------------

CError* CUIParam::attrBridge(CAttrValue&)
{
    // While the tree loads, init does the binding.
    if (state < ObjectStateChilds)
        return nullptr;
    // This comes before the new bridge is bound, because listenBridge overwrites the stored name
    // that is needed to end the old subscription.
    unlistenBridge();
    CParamBridge* found = nullptr;
    if (CError* e = findObjectByAttr<CParamBridge>(&found, CString("bridge"), false))
        return passError(e, kLocAttrBridge, getFullName());
    bridge = found;
    if (bridge && bridge->isSingleGroup())
        isUpdateOnAnyGroup = true;
    // The notice is forced: even if the old and the new bridge are both connected, the handler has
    // to learn that it now faces a different one.
    setActive(bridge && bridge->isConnected(), true);
    // The error is held back rather than returned at once, so that the param listens to the new
    // bridge even when the handler's report fails.
    CError* e = updateHandler ? updateHandler->handleUIParam(this, 0, 0) : nullptr;
    listenBridge();
    return passError(e, kLocAttrBridgeReport, getFullName());
}

CError* CUIParam::attrElement(CAttrValue& value)
{
    int32_t offset = value.getInt(0);
    if (offset == elementOffset)
        return nullptr;
    elementOffset = offset;
    return passError(reportAll(), kLocAttrElement, getFullName());
}

CError* CUIParam::attrSharedAttributeValue(CAttrValue& value)
{
    sharedAttributeValue = value.getString();
    // While notifications are deferred, the change is only marked. The -1 stands for all elements,
    // and addPending then ignores the count.
    if (isNotificationPending) {
        addPending(-1, 1);
        return nullptr;
    }
    return passError(reportAll(), kLocAttrValue, getFullName());
}

CError* CUIParam::onGroupChange(CEventParams& params)
{
    bool ok = false;
    int32_t index = params.at(CString("index")).getString().toInt(-1, &ok);
    // A group number that cannot be read is refused: the param keeps its
    // group rather than taking -1, which operations read as "the current
    // group" again.
    if (!ok || index == group)
        return nullptr;
    group = index;
    // Called for its side effect: the handler hears of a change in activity before it is told
    // about the values.
    isActive();
    if (isNotificationPending) {
        addPending(-1, 1);
        return nullptr;
    }
    return passError(reportAll(), kLocGroupChange, getFullName());
}

CError* CUIParam::onParamChange(CEventParams& params)
{
    int32_t changed = params.at(CString("group")).getInt(0);
    // A change passes if it concerns the current group, if the param follows any group, or if it
    // is marked as being for all groups. With group 1 current, a change in group 2 is dropped
    // unless isUpdateOnAnyGroup is set.
    if (changed != group && !isUpdateOnAnyGroup && changed != CAudioParamFormat::kGroupAll)
        return nullptr;
    isActive();
    bool replacing = params.at(CString("is-replacing")).getBool(false);
    int32_t offset = params.at(CString("element-offset")).getInt(0);
    // The handler reads count 0 as all elements, so a replacing change of 3 elements at offset 2
    // is reported as offset 2, count 0.
    int32_t count = replacing ? 0 : params.at(CString("element-count")).getInt(0);
    if (isNotificationPending) {
        // A replacing change may have removed elements: all count as changed.
        if (replacing)
            addPending(-1, 1);
        else
            addPending(offset, count);
        return nullptr;
    }
    if (!updateHandler)
        return nullptr;
    return passError(updateHandler->handleUIParam(this, offset, count), kLocParamChange, getFullName());
}

CError* CUIParam::reportAll()
{
    // Before init has found the handler this does nothing, so attribute values set while the tree
    // loads cause no report and no error.
    return updateHandler ? updateHandler->handleUIParam(this, 0, 0) : nullptr;
}

// ---- activity --------------------------------------------------------------------------------

bool CUIParam::computeActive() const
{
    if (!isBridgeMode())
        return true;
    // A negative element offset keeps the binding inactive even on a connected bridge, so the
    // bridge is not asked for elements below the first.
    return bridge && elementOffset >= 0 && bridge->isConnected();
}

void CUIParam::setActive(bool active, bool always)
{
    if (active == isActiveFlag && !always)
        return;
    // The flag changes before the handler is told. A handler that calls isActive from within the
    // notice then finds the state already up to date, and the notice does not repeat itself.
    isActiveFlag = active;
    if (!updateHandler)
        return;
    // The callers have no error result to pass on, so a failing handler is logged and the new
    // state stands.
    logAndDropError(active ? updateHandler->notifyActive(this) : updateHandler->notifyInactive(this));
}

bool CUIParam::isActive()
{
    setActive(computeActive(), false);
    return isActiveFlag;
}

// ---- reading ---------------------------------------------------------------------------------

double CUIParam::attrNumber() const
{
    return readNumber(sharedAttributeValue);
}

UIParamValues CUIParam::readValues(int32_t element, int32_t requestedGroup, bool normalized)
{
    // An inactive binding returns these four zeros, so a caller that must tell them from real
    // zeros has to ask isActive.
    UIParamValues values;
    if (!isActive())
        return values;
    // The attribute modes hold a single number: element, group and the choice between normalised
    // and plain make no difference, and places 1 to 3 stay 0.
    if (!isBridgeMode()) {
        values[0] = attrNumber();
        return values;
    }
    // Element numbers become the parameter's own here: with an offset of 4, element 1 reads
    // element 5. Past the isActive test, bridge cannot be null in bridge mode.
    if (normalized)
        bridge->getNormalizedValues(groupFor(requestedGroup), elementOffset + element, values.value);
    else
        bridge->copyValues(groupFor(requestedGroup), elementOffset + element, values.value);
    return values;
}

UIParamValues CUIParam::getValueInfo(int32_t element, int32_t requestedGroup)
{
    return readValues(element, requestedGroup, true);
}

UIParamValues CUIParam::getValue(int32_t element, int32_t requestedGroup)
{
    return readValues(element, requestedGroup, false);
}

CString& CUIParam::getText(int32_t element, CString& out, int32_t mode, int32_t requestedGroup, int32_t vi)
{
    out = CString();
    if (!isActive())
        return out;
    if (!isBridgeMode()) {
        out = sharedAttributeValue;
        return out;
    }
    return bridge->formatValue(groupFor(requestedGroup), elementOffset + element, vi, out, mode < 1 ? 0 : mode);
}

double CUIParam::getDisplayNumber(double x, int32_t vi)
{
    if (!bridge)
        return 0.0;
    CString text;
    bridge->formatNormalized(text, x, vi, 0);
    int32_t n = text.getLength();
    // For "2.5k" the length is 4 and the last character is k, so "2.5" is read and multiplied to
    // 2500. A lone "k" fails the length test and reads as 0.
    if (n > 1 && (text.charAt(n - 1) == 'k' || text.charAt(n - 1) == 'K'))
        return readNumber(text.substring(0, n - 1)) * 1000.0;
    return readNumber(text);
}

double CUIParam::getNormalized(int32_t element, int32_t vi)
{
    // Activity is not asked for: defaults are read from any bound bridge, connected or not, and no
    // notice to the handler can result.
    return bridge ? bridge->getDefaultNormalized(elementOffset + element, vi) : 0.0;
}

double CUIParam::getPlain(int32_t element, int32_t vi)
{
    return bridge ? bridge->getDefaultValue(elementOffset + element, vi) : 0.0;
}

int32_t CUIParam::getRowCount(int32_t requestedGroup)
{
    if (!isActive())
        return 0;
    // An attribute counts as one row, and getValueCount likewise gives it one value, so loops over
    // rows and values need no special case.
    if (!isBridgeMode())
        return 1;
    return bridge->getRowCount(groupFor(requestedGroup));
}

int32_t CUIParam::getValueCount()
{
    if (!isActive())
        return 0;
    if (!isBridgeMode())
        return 1;
    return bridge->getElementSize();
}

double CUIParam::getMinValue(int32_t vi)
{
    // With a shared attribute neither this test nor the next one holds, so minimum and maximum are
    // both 0. A control must not divide by their difference unchecked.
    if (isSimpleAttr && !sharedAttribute)
        return getAttrDouble(CString("simple-min-value"));
    if (isBridgeMode() && bridge && isActive())
        return bridge->getMinValue(vi);
    return 0.0;
}

double CUIParam::getMaxValue(int32_t vi)
{
    if (isSimpleAttr && !sharedAttribute)
        return getAttrDouble(CString("simple-max-value"));
    if (isBridgeMode() && bridge && isActive())
        return bridge->getMaxValue(vi);
    return 0.0;
}

// ---- writing ---------------------------------------------------------------------------------

void CUIParam::disarm()
{
    // The merge settings belong to one gesture and go with the armed flag, so they cannot leak
    // into a later one. isUndoGroupOpen and openedUndoId are left alone, because openPendingChange
    // calls this right after setting them.
    isChangePending = false;
    undoMergeable = false;
    undoMergeId = -1;
    undoGroups.resize(0);
}

void CUIParam::openPendingChange()
{
    if (!isChangePending)
        return;
    // If no step can be opened, the gesture is still disarmed below. A binding that becomes active
    // halfway through a gesture therefore opens no step until the next outermost beginChange.
    if (isBridgeMode() && bridge && isActive()) {
        bridge->openUndoGroup(group, undoMergeable, undoMergeId, &undoGroups);
        // The id is remembered so that endChange can tell this step from one that another control
        // has opened on the same bridge since.
        openedUndoId = bridge->undoId;
        isUndoGroupOpen = true;
    }
    disarm();
}

void CUIParam::writeAttrValue(double value)
{
    logAndDropError(setSharedAttributeValue(CString::fromDouble(value, 4), false));
}

void CUIParam::setNormalizedValues(int32_t element, const UIParamValues& values, int32_t requestedGroup)
{
    // The undo step has to be open before the bridge is written to, or the change would fall
    // outside it. The other writes that call openPendingChange keep the same order.
    openPendingChange();
    if (!isActive())
        return;
    if (!isBridgeMode())
        writeAttrValue(values[0]);
    else
        bridge->setNormalizedValues(groupFor(requestedGroup), elementOffset + element, values.value);
}

void CUIParam::setValues(int32_t element, int32_t count, const UIParamValues* records, bool replacing,
                         int32_t requestedGroup)
{
    openPendingChange();
    if (!isActive())
        return;
    if (!isBridgeMode()) {
        // Only value 0 of the first record fits into an attribute. An empty list writes nothing,
        // even when replacing is set.
        if (count > 0)
            writeAttrValue(records[0][0]);
        return;
    }
    // The records are handed over as one flat run of doubles: with 2 records the second begins at
    // index 4. A field added to UIParamValues would shift every row after the first, and this
    // assertion stops that at compile time.
    static_assert(sizeof(UIParamValues) == sizeof(double) * CParamBridge::kMaxRowValues);
    // With count 0 there is no first record to take an address from, so null is passed. The call
    // is still made, since an empty replacing change differs from no change.
    bridge->changeRows(groupFor(requestedGroup), elementOffset + element, count,
                       count > 0 ? records[0].value : nullptr, replacing);
}

void CUIParam::setValue(int32_t element, const UIParamValues& values, int32_t requestedGroup)
{
    openPendingChange();
    if (!isActive())
        return;
    if (!isBridgeMode())
        writeAttrValue(values[0]);
    else
        bridge->changeRow(groupFor(requestedGroup), elementOffset + element, values.value);
}

bool CUIParam::setText(int32_t element, const CString& text, int32_t vi)
{
    openPendingChange();
    if (!isActive())
        return false;
    // There is no group argument here: typed text goes to the current group.
    if (isBridgeMode())
        return bridge->setText(group, elementOffset + element, vi, text);
    logAndDropError(setSharedAttributeValue(text, false));
    return true;
}

void CUIParam::resetToDefault(int32_t element, bool createUndo, bool useFirstElement, int32_t requestedGroup,
                              int32_t undoId)
{
    // The pending gesture is not opened here. Undo is governed by createUndo and undoId, which go
    // to the bridge; the attribute modes ignore both.
    if (isBridgeMode()) {
        if (bridge && isActive())
            bridge->resetParam(groupFor(requestedGroup), elementOffset + element, undoId, createUndo,
                               useFirstElement);
        return;
    }
    // The default comes from wherever the value lives: the shared attribute's own "def-value", or
    // this param's "simple-def-value".
    CString text = sharedAttribute ? sharedAttribute->getAttrString(CString("def-value"))
                                   : getAttrString(CString("simple-def-value"));
    logAndDropError(setSharedAttributeValue(text, true));
}

CError* CUIParam::setSharedAttributeValue(const CString& text, bool applyNow)
{
    // A shared setting is only written to the store; sharedAttributeValue is not touched here, and
    // applyNow has no effect in this mode.
    if (sharedAttribute) {
        storeSharedSetting(*this, *sharedAttribute, text);
        return nullptr;
    }
    if (!isSimpleAttr)
        return nullptr;
    if (CError* e = setAttr(CString("shared-attribute-value"), text, applyNow))
        return passError(e, kLocSetAttr, getFullName());
    // The text is also stored directly, so that a read or a "value-changed" listener sees it
    // whether or not setAttr has already run the attribute's handler.
    sharedAttributeValue = text;
    return passError(sendEvent(CString("value-changed"), false), kLocValueChanged, getFullName());
}

// ---- gestures --------------------------------------------------------------------------------

void CUIParam::beginChange(bool mergeable, int32_t mergeId, const GroupList* groups)
{
    // Only the outermost call arms the gesture; the arguments of nested calls are ignored. Nothing
    // is opened on the bridge yet, which is why a gesture without a write leaves no step.
    if (changeDepth == 0) {
        isChangePending = true;
        undoMergeable = mergeable;
        undoMergeId = mergeId;
        // The groups are copied, so the caller's list need not live until the first write.
        undoGroups.resize(0);
        if (groups)
            for (int32_t g : *groups)
                undoGroups.append(g);
    }
    ++changeDepth;
}

void CUIParam::endChange()
{
    // An endChange without its beginChange is ignored. A negative depth would keep the next
    // beginChange from arming.
    if (changeDepth <= 0)
        return;
    if (--changeDepth > 0)
        return;
    // Only the step this gesture opened is submitted: a gesture of another
    // control on the same bridge may have replaced it meanwhile.
    if (isUndoGroupOpen && bridge && isActive() && bridge->undoId == openedUndoId)
        bridge->submitUndoGroup();
    isUndoGroupOpen = false;
    openedUndoId = -1;
    // A gesture that wrote nothing leaves nothing armed behind it.
    disarm();
}

void CUIParam::copyToGroup(int32_t targetGroup)
{
    if (targetGroup == group || !bridge || !isBridgeMode() || !isActive())
        return;
    // The copy has an undo step of its own, separate from beginChange and endChange, and it always
    // submits that step itself.
    bridge->openUndoGroup(targetGroup, false, -1, nullptr);
    int32_t n = bridge->getRowCount(group);
    CSmallArray<UIParamValues, 8> values;
    // Elements count from 0 and not from elementOffset: the whole parameter is copied, not just
    // the element this control shows.
    for (int32_t e = 0; e < n; ++e) {
        UIParamValues row;
        bridge->getNormalizedValues(group, e, row.value);
        values.append(row);
    }
    bridge->changeRows(targetGroup, 0, n, n > 0 ? values[0].value : nullptr, true);
    bridge->submitUndoGroup();
}

// ---- deferred notifications ---------------------------------------------------------------------

void CUIParam::addPending(int32_t first, int32_t count)
{
    if (first < 0) {
        pendingElements.findOrInsert(-1)->value = true;
        return;
    }
    // Elements are keys of the map, so overlapping changes collapse: 3 elements from 2 and then 2
    // elements from 4 leave 2, 3, 4 and 5.
    for (int32_t e = first; e < first + count; ++e)
        pendingElements.findOrInsert(e)->value = true;
}

void CUIParam::deferNotifications()
{
    // Deferring does not nest. A second call keeps what has been collected, and a single flush
    // ends the deferral.
    if (isNotificationPending)
        return;
    isNotificationPending = true;
    pendingElements.clear();
}

CError* CUIParam::flushNotifications()
{
    if (!isNotificationPending)
        return nullptr;
    // Cleared before the handler is called, so that changes it causes are reported directly
    // instead of being added to the map while the loop below walks through it.
    isNotificationPending = false;
    if (!updateHandler) {
        pendingElements.clear();
        return nullptr;
    }
    // The -1 mark outweighs any single elements, so one full report replaces them all.
    if (pendingElements.contains(-1)) {
        if (CError* e = updateHandler->handleUIParam(this, 0, 0))
            return passError(e, kLocFlush, getFullName());
        pendingElements.clear();
        return nullptr;
    }
    int32_t first = -1;
    int32_t length = 0;
    // Neighbouring elements are joined into runs, which relies on the map giving its keys in
    // ascending order. Keys 2, 3, 4 and 7 give two reports: first 2 with length 3, then 7 with
    // length 1.
    for (auto* node = pendingElements.firstNode(); node; node = pendingElements.next(node)) {
        if (length > 0 && node->key == first + length) {
            ++length;
            continue;
        }
        if (length > 0)
            if (CError* e = updateHandler->handleUIParam(this, first, length))
                return passError(e, kLocFlush, getFullName());
        first = node->key;
        length = 1;
    }
    // A run is reported when the next one begins, so the last run is still open when the loop
    // ends. An empty map leaves the length at 0 and reports nothing.
    if (length > 0 && first >= 0)
        if (CError* e = updateHandler->handleUIParam(this, first, length))
            return passError(e, kLocFlush, getFullName());
    pendingElements.clear();
    return nullptr;
}

} // namespace tmb
