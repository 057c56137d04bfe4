/*
 * Runs the commands editor clients send to the base: they listen to parameters and registries,
 * edit or reset values, group edits into undo steps and exchange presets. A handler reads its
 * fields from messageReader in wire order, finds its target by an id the client chose, acts, and
 * answers through send and the base connector. Changes made later travel the other way, from a
 * bridge into a listener's onNotify and out as an update message. The undo lock guards the
 * listener maps and the open undo steps; a parameter's lock is taken after it, a registry's
 * program lock before it.
 */
#include "Other/CParamInterfaceBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Core/CClassInfo.h"
#include "Core/CStringArray.h"

#include <algorithm>
#include <optional>

namespace tmb {

namespace {

// A listener leaves: nothing more is delivered to it and its bridge lets go.
template <typename Listener>
void switchOff(Listener* listener)
{
    // The flag goes down before the bridge is disconnected, so a notification that arrives in
    // between finds the listener inactive and sends nothing. The release store pairs with the
    // acquire load in onNotify.
    listener->active.store(false, std::memory_order_release);
    listener->connect(nullptr, 0);
}

// Takes the listener of an id out of its map under the undo lock and switches
// it off; the caller deletes it after the lock is released.
template <typename Listener>
Listener* takeListener(CCriticalSection& undoLock, CTreeMap<int32_t, Listener*>& listeners, int32_t id)
{
    // Returns null for an unknown id, which the callers can pass straight to delete. The listener
    // leaves the map before it is switched off, and both happen under the lock, so no other
    // command can look it up half torn down.
    CCriticalSectionLock holdUndo(undoLock);
    auto* node = listeners.find(id);
    if (!node)
        return nullptr;
    Listener* listener = node->value;
    listeners.erase(node);
    switchOff(listener);
    return listener;
}

constexpr const char* kFile = "/libtmb/Sources/Other/CParamInterfaceBase";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitConnector{kFile, 13};
constexpr CErrorLocation kLocInitCollector{kFile, 14};
constexpr CErrorLocation kLocNoRegistry{kFile, 520};
constexpr CErrorLocation kLocRegistryOp{kFile, 530};

// Lines of the payload fields.
enum : int32_t {
    // The values are passed to readInt and readString as the error location, so a failed read
    // names the field it failed on. Handlers that read the same kind of field share a constant, as
    // the registry commands do with LineRegCommandId.
    LineCreateId = 94, LineCreateTitle = 96, LineCreateMergeable = 98, LineCreateMergeId = 100,
    LineRemoveId = 115, LineSubmitId = 139, LineSubmitTitle = 141, LineHistoryClient = 172,
    LineHistoryPos = 184, LineListenName = 196, LineListenId = 198, LineUnlistenId = 271,
    LineChangeId = 295, LineChangeUndo = 297, LineChangeRecord = 302, LineResetId = 375,
    LineResetGroup = 377, LineResetElement = 379, LineResetUndo = 381, LineResetUseFirst = 383,
    LineRegName = 420, LineRegId = 422, LineRegUnlistenId = 436, LineRegCommandId = 450,
    LineRegIndex = 452, LineRegName2 = 454, LineRegGroup = 456, LineRegTag = 458, LineRegFlag = 460,
};

// The command thunks' lines.
#define THUNK(name, line) constexpr CErrorLocation name{"/libtmb/Sources/Audio/../Other/CParamInterfaceBase", line}
THUNK(kThCreateUndo, 154);
THUNK(kThRemoveUndo, 165);
THUNK(kThSubmitUndo, 177);
THUNK(kThRequestHistory, 187);
THUNK(kThSetHistoryPos, 196);
THUNK(kThListenParam, 211);
THUNK(kThUnlistenParam, 222);
THUNK(kThChangeParam, 233);
THUNK(kThResetParam, 252);
THUNK(kThListenRegistry, 262);
THUNK(kThUnlistenRegistry, 271);
THUNK(kThSetCurrentProgram, 282);
THUNK(kThRenamePreset, 293);
THUNK(kThActivateFactory, 304);
THUNK(kThActivatePreset, 317);
THUNK(kThRequestPreset, 331);
THUNK(kThRequestBank, 343);
THUNK(kThSetDefault, 354);
THUNK(kThActivateDefault, 364);
THUNK(kThExchangeShadow, 374);
THUNK(kThUpdateShadow, 385);
#undef THUNK

const char* const kMsgNoRegistry =
    "@tmbstr_CParamInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' found.";

bool isItemType(int32_t dataType)
{
    return dataType == CAudioParamData::kTypeString || dataType == CAudioParamData::kTypeRaw;
}

int32_t slotsOf(const CAudioParamFormat& format)
{
    // A string or raw element takes one slot whatever elementSize says; a numeric element takes
    // elementSize slots. onListenParam divides by this result and must guard against zero, since
    // elementSize is returned as it stands.
    return isItemType(format.dataType) ? 1 : format.elementSize;
}

// The client a listener id belongs to.
int32_t clientOf(int32_t id)
{
    // The client id sits in the upper 16 bits and the client's own numbering in the lower 16. For
    // example, listener 0x00020005 belongs to client 2, so an answer needs no separate client
    // field.
    return id >> 16;
}

} // namespace

// ---- listeners ---------------------------------------------------------------------

CParamInterfaceBase::CParamListener::~CParamListener()
{
    // Disconnects while the object is still a complete CParamListener, so the bridge cannot call
    // onNotify on a half destroyed one. This also covers a listener that is deleted without having
    // gone through switchOff.
    connect(nullptr, 0);
}

void CParamInterfaceBase::CParamListener::onNotify(const CBridgeNotify* record)
{
    // The cast relies on the connection made in onListenParam, where the collector delivers change
    // notices under the parameter's key. Another kind of record must not be sent through that
    // bridge.
    const auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
    if (!notice || !notice->change || !active.load(std::memory_order_acquire))
        return;
    // A change for kGroupAll concerns the parameter as a whole, so the client gets the info again
    // together with the change. A change of a single group goes out as a plain update without the
    // info.
    if (notice->change->group == CAudioParam::kGroupAll) {
        // The info is read straight from the parameter while it is being written to the message,
        // so the parameter must stay locked until the send is through.
        CCriticalSectionLock hold(param->lock);
        owner->sendParamInfo(id, &param->info, notice->change);
    } else {
        owner->sendParamUpdate(id, *notice->change);
    }
}

CParamInterfaceBase::CRegistryListener::~CRegistryListener()
{
    connect(nullptr, 0);
}

void CParamInterfaceBase::CRegistryListener::onNotify(const CBridgeNotify* record)
{
    (void)record;
    // The record is not needed, because the list of names is read afresh from the registry. Only
    // the registry's own list is repeated; the factory list goes out when listening begins or
    // through sendRegistryUpdate.
    if (active.load(std::memory_order_acquire))
        owner->sendRegistryList(this, false);
}

// ---- life cycle ----------------------------------------------------------------------

CParamInterfaceBase::~CParamInterfaceBase()
{
    // The maps hold plain pointers, so the values are deleted here before clear drops the nodes.
    // The walk needs the nodes intact, which is why nothing is erased inside the loop.
    for (auto* node = registryListeners.firstNode(); node; node = registryListeners.next(node))
        delete node->value;
    registryListeners.clear();
    for (auto* node = paramListeners.firstNode(); node; node = paramListeners.next(node))
        delete node->value;
    paramListeners.clear();
    // Open undo data goes unrecorded.
    for (auto* node = undoData.firstNode(); node; node = undoData.next(node))
        delete node->value;
    undoData.clear();
}

CError* CParamInterfaceBase::init()
{
    // The undo base is set up first, then the connector and the collector are looked up. The first
    // failure ends the sequence and is wrapped with the location of its step.
    if (CError* e = CAudioParamUndo::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CParamInterfaceBaseConnector>(&baseConnector, CString("base-connector"), true))
        return makeError(e, kLocInitConnector, getFullName(), emptyString);
    CAudioParamCollector* found = nullptr;
    if (CError* e = findObjectByAttr<CAudioParamCollector>(&found, CString("param-collector"), true))
        return makeError(e, kLocInitCollector, getFullName(), emptyString);
    setCollector(found);
    return nullptr;
}

void CParamInterfaceBase::done()
{
    // Listeners are only switched off here and stay in their maps until the destructor deletes
    // them. They go quiet before the connector lets go of this object, so no notification starts a
    // new send during the rest of the shutdown.
    for (auto* node = paramListeners.firstNode(); node; node = paramListeners.next(node))
        switchOff(node->value);
    for (auto* node = registryListeners.firstNode(); node; node = registryListeners.next(node))
        switchOff(node->value);
    // From here on client messages fail at the connector instead of reaching an object that is
    // closing down. The check covers an init that failed before the connector was found.
    if (baseConnector)
        baseConnector->setBase(nullptr);
    CAudioParamUndo::done();
}

void CParamInterfaceBase::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    // The strings are the names the clients put at the front of a message, so renaming one breaks
    // the channel unless the sender changes too. A new command must also be accepted by
    // isBaseCommand to be reachable from a client.
    TMB_COMMAND(info, CParamInterfaceBase, "create-undo-data", onCreateUndoData, kThCreateUndo);
    TMB_COMMAND(info, CParamInterfaceBase, "remove-undo-data", onRemoveUndoData, kThRemoveUndo);
    TMB_COMMAND(info, CParamInterfaceBase, "submit-undo-data", onSubmitUndoData, kThSubmitUndo);
    TMB_COMMAND(info, CParamInterfaceBase, "request-undo-history", onRequestUndoHistory, kThRequestHistory);
    TMB_COMMAND(info, CParamInterfaceBase, "set-undo-history-pos", onSetUndoHistoryPos, kThSetHistoryPos);
    TMB_COMMAND(info, CParamInterfaceBase, "listen-param", onListenParam, kThListenParam);
    TMB_COMMAND(info, CParamInterfaceBase, "unlisten-param", onUnlistenParam, kThUnlistenParam);
    TMB_COMMAND(info, CParamInterfaceBase, "change-param", onChangeParam, kThChangeParam);
    TMB_COMMAND(info, CParamInterfaceBase, "reset-param", onResetParam, kThResetParam);
    TMB_COMMAND(info, CParamInterfaceBase, "listen-registry", onListenRegistry, kThListenRegistry);
    TMB_COMMAND(info, CParamInterfaceBase, "unlisten-registry", onUnlistenRegistry, kThUnlistenRegistry);
    TMB_COMMAND(info, CParamInterfaceBase, "set-current-program", onSetCurrentProgram, kThSetCurrentProgram);
    TMB_COMMAND(info, CParamInterfaceBase, "rename-preset", onRenamePreset, kThRenamePreset);
    TMB_COMMAND(info, CParamInterfaceBase, "activate-factory-preset", onActivateFactoryPreset, kThActivateFactory);
    TMB_COMMAND(info, CParamInterfaceBase, "activate-preset", onActivatePreset, kThActivatePreset);
    TMB_COMMAND(info, CParamInterfaceBase, "request-preset", onRequestPreset, kThRequestPreset);
    TMB_COMMAND(info, CParamInterfaceBase, "request-bank", onRequestBank, kThRequestBank);
    TMB_COMMAND(info, CParamInterfaceBase, "set-default-preset", onSetDefaultPreset, kThSetDefault);
    TMB_COMMAND(info, CParamInterfaceBase, "activate-default-preset", onActivateDefaultPreset, kThActivateDefault);
    TMB_COMMAND(info, CParamInterfaceBase, "exchange-shadow-preset", onExchangeShadowPreset, kThExchangeShadow);
    TMB_COMMAND(info, CParamInterfaceBase, "update-shadow-preset", onUpdateShadowPreset, kThUpdateShadow);
}

// Empty hooks. beginParamGestures and endParamGestures call the first two with the parameter, the
// group and the element, in that order, so in this class a gesture has no effect beyond the record
// kept in the undo step.
void CParamInterfaceBase::beginParamGesture(CAudioParam*, int32_t, int32_t) {}
void CParamInterfaceBase::endParamGesture(CAudioParam*, int32_t, int32_t) {}
void CParamInterfaceBase::beginClientEdit() {}
void CParamInterfaceBase::endClientEdit() {}

int32_t CParamInterfaceBase::getOpenUndoDataCount()
{
    // Counts by walking the map, so the lock is held for a time that grows with the number of open
    // steps.
    CCriticalSectionLock hold(getUndoLock());
    int32_t n = 0;
    for (auto* node = undoData.firstNode(); node; node = undoData.next(node))
        ++n;
    return n;
}

int32_t CParamInterfaceBase::getParamListenerCount()
{
    CCriticalSectionLock hold(getUndoLock());
    int32_t n = 0;
    for (auto* node = paramListeners.firstNode(); node; node = paramListeners.next(node))
        ++n;
    return n;
}

// ---- reading and sending ------------------------------------------------------------------

CError* CParamInterfaceBase::readInt(int32_t& out, int32_t line)
{
    // Null means the field was read. The fields have no names on the wire, so the order of these
    // calls in a handler is the message layout and must match the order in which the client writes
    // them.
    return passError(messageReader.readInt32(out), CErrorLocation{kFile, line}, getFullName());
}

CError* CParamInterfaceBase::readString(CString& out, int32_t line)
{
    return passError(messageReader.readString(out), CErrorLocation{kFile, line}, getFullName());
}

void CParamInterfaceBase::send(int32_t clientId, CInterfaceMessage& message)
{
    // Without a connector the message is dropped silently. A client id of -1 addresses every
    // registered client. The block is local because the recipient takes over its bytes.
    if (!baseConnector)
        return;
    CByteBlock block;
    message.take(block);
    baseConnector->sendToClient(clientId, block);
}

void CParamInterfaceBase::sendParamInfo(int32_t listenerId, const CAudioParamInfo* info,
                                        const CAudioParamChange* change)
{
    // Layout: listener id, the saved info or a 0, then 1 and a change record or a 0. A write error
    // is logged by check and the message still goes out.
    CInterfaceMessage message("update-param-info");
    message.int32(listenerId);
    // A parameter that is not defined yet has no info to save, so a 0 stands in its place. Callers
    // pass null for the same result.
    if (info && info->defined)
        message.check(info->save(message.stream()));
    else
        message.int32(0);
    if (change) {
        message.int32(1);
        message.check(change->write(message.stream()));
    } else {
        message.int32(0);
    }
    send(clientOf(listenerId), message);
}

void CParamInterfaceBase::sendParamUpdate(int32_t listenerId, const CAudioParamChange& change)
{
    CInterfaceMessage message("update-param");
    message.int32(listenerId);
    message.check(change.write(message.stream()));
    send(clientOf(listenerId), message);
}

// ---- parameter commands -------------------------------------------------------------------

CError* CParamInterfaceBase::onListenParam()
{
    // Starts listening to a parameter and answers at once with a full snapshot: the info with the
    // default row first, then one update for each group.
    CString name;
    int32_t id = 0;
    if (CError* e = readString(name, LineListenName))
        return e;
    if (CError* e = readInt(id, LineListenId))
        return e;
    CCriticalSectionLock holdUndo(getUndoLock());
    // An id already in use keeps its present listener and no second snapshot is sent. This and a
    // missing collector count as success, so the client sees no error.
    if (paramListeners.find(id) || !collector)
        return nullptr;
    CAudioParam* param = collector->getParam(name);
    auto* listener = new CParamListener(this, param, id);
    paramListeners.findOrInsert(id)->value = listener;
    // The parameter stays locked from before the connection until the last snapshot message is
    // sent. A change made under this lock therefore falls either before the snapshot, and is part
    // of it, or after it, and arrives as a notification.
    CAudioParamLockHolder scope(param, nullptr);
    listener->connect(collector, CAudioParamCollector::keyOf(param));
    // The listener is kept even though the parameter is undefined. The client gets an info message
    // with two zeros and hears of later changes through the connection made above.
    if (!param->isDefined()) {
        sendParamInfo(id, nullptr, nullptr);
        return nullptr;
    }
    const CAudioParamStorage& values = param->values;
    int32_t slots = slotsOf(values.format);
    CAudioParamChange common;
    common.group = CAudioParam::kGroupAll;
    common.firstElement = 0;
    // The default row is counted in slots, the record in elements. A row of 6 values with an
    // element size of 3 gives 2 elements; a string row of 6 gives 6. An element size of 0 yields a
    // count of 0 instead of a division by zero.
    common.count = slots > 0 ? values.defaultRow.getCount() / slots : 0;
    common.isReplacing = true;
    common.format = values.format;
    // The record borrows the parameter's own arrays without copying, so it is valid only while the
    // parameter lock above is held.
    common.values = values.defaultRow.begin();
    common.data = &values.data;
    sendParamInfo(id, &param->info, &common);
    for (int32_t g = 0; g < values.getGroupCount(); ++g) {
        CAudioParamChange groupChange;
        groupChange.group = g;
        groupChange.firstElement = 0;
        // A group without values of its own is still sent, with a count of 0 and no value pointer,
        // so the client learns that the group exists and is empty. A negative element count is
        // treated the same way.
        int32_t n = values.hasValues ? values.getElementCount(g) : 0;
        groupChange.count = n > 0 ? n : 0;
        groupChange.isReplacing = true;
        groupChange.format = values.format;
        groupChange.values = n > 0 ? values.getGroupValues(g) : nullptr;
        groupChange.data = &values.data;
        sendParamUpdate(id, groupChange);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenParam()
{
    int32_t id = 0;
    if (CError* e = readInt(id, LineUnlistenId))
        return e;
    // The lock is released when takeListener returns, so the destructor, which disconnects from
    // the bridge, runs without it. An unknown id leaves nothing to delete.
    delete takeListener(getUndoLock(), paramListeners, id);
    return nullptr;
}

CError* CParamInterfaceBase::onChangeParam()
{
    int32_t id = 0;
    int32_t undoId = 0;
    if (CError* e = readInt(id, LineChangeId))
        return e;
    if (CError* e = readInt(undoId, LineChangeUndo))
        return e;
    // The whole record is read before any lock is taken, so a damaged message fails without
    // touching the parameter. The buffer is declared here so that it lives until setValues is done
    // with the change.
    CAudioParamChangeBuffer buffer;
    CAudioParamChange change;
    if (CError* e = change.read(messageReader, buffer))
        return makeError(e, CErrorLocation{kFile, LineChangeRecord}, getFullName(), emptyString);
    change.originator = nullptr;

    CCriticalSectionLock holdUndo(getUndoLock());
    // The target is named by listener id, so a client can change only a parameter it listens to. A
    // change that comes after its unlisten is ignored without an error.
    auto* node = paramListeners.find(id);
    if (!node)
        return nullptr;
    CAudioParam* param = node->value->param;
    CAudioParamLockHolder scope(param, nullptr);
    // A record in another format, for instance one sent before the parameter was redefined, is
    // dropped instead of converted. The range test that follows adds in 64 bits, because a first
    // element near the 32-bit limit plus the count would overflow.
    if (!param->isDefined() || change.format != param->getFormat())
        return nullptr;
    // A run no group can hold is dropped before any gesture is begun.
    if (change.group < 0 || change.group > 255 || change.firstElement < 0 || change.count < 0 ||
        (int64_t)change.firstElement + change.count > CAudioParamFormat::kMaxGroupValues)
        return nullptr;
    // With an unknown undo id the step stays null: the change is still applied, but no gesture is
    // begun for it. Gestures start before the values change, so the edit falls inside them.
    CAudioParamUndoStep* step = nullptr;
    if (auto* stepNode = undoData.find(undoId)) {
        step = stepNode->value;
        beginParamGestures(step, param, change.group, change.firstElement, change.count);
    }
    if (param->info.isStorable)
        param->setLinkedNamesToUser(change.group, step);
    param->setValues(change, &scope, CAudioParamSetContext{step, nullptr, false, 0.0});
    return nullptr;
}

CError* CParamInterfaceBase::onResetParam()
{
    int32_t id = 0, group = 0, element = 0, undoId = 0, useFirst = 0;
    if (CError* e = readInt(id, LineResetId))
        return e;
    if (CError* e = readInt(group, LineResetGroup))
        return e;
    if (CError* e = readInt(element, LineResetElement))
        return e;
    if (CError* e = readInt(undoId, LineResetUndo))
        return e;
    if (CError* e = readInt(useFirst, LineResetUseFirst))
        return e;
    CCriticalSectionLock holdUndo(getUndoLock());
    auto* node = paramListeners.find(id);
    if (!node)
        return nullptr;
    CAudioParam* param = node->value->param;
    CAudioParamLockHolder scope(param, nullptr);
    // For the element, -1 means the whole group and anything lower is refused. The group has no
    // such limit, as any negative value stands for all groups.
    if (!param->isDefined() || element < -1)
        return nullptr;
    auto* stepNode = undoData.find(undoId);
    CAudioParamUndoStep* step = stepNode ? stepNode->value : nullptr;
    // A reset is an edit like any other: the host hears it inside a gesture
    // of each element it may change (every group for a group below 0, the
    // whole group for element -1, else the element and the missing ones in
    // front of it, which the reset fills).
    if (step) {
        // A reset can bring back groups that now exist only in the defaults, so the larger count
        // is used. With 1 group of values and 3 of defaults, a reset of all groups covers 0, 1 and
        // 2.
        const int32_t groups = std::max(param->values.getGroupCount(), param->defaults.getGroupCount());
        for (int32_t g = group < 0 ? 0 : group; g < (group < 0 ? groups : group + 1); ++g) {
            const int32_t present = param->values.hasValues ? param->values.getElementCount(g) : 0;
            const int32_t byDefault = param->defaults.hasValues ? param->defaults.getElementCount(g) : 0;
            // With 3 elements present, resetting element 5 gives first 3 and last 5, so gestures
            // begin for 3, 4 and 5; resetting element 1 gives just element 1. For a whole group
            // with 2 present and 4 by default the run is 0 to 3. If both are empty, last is -1 and
            // the count 0, so nothing begins.
            const int32_t first = element < 0 ? 0 : std::min(std::max(present, 0), element);
            const int32_t last = element < 0 ? std::max(present, byDefault) - 1 : element;
            beginParamGestures(step, param, g, first, last - first + 1);
        }
    }
    param->resetToDefaults(group, element, &scope, CAudioParamSetContext{step, nullptr, false, 0.0}, useFirst != 0);
    return nullptr;
}

// ---- undo commands --------------------------------------------------------------------------

CError* CParamInterfaceBase::onCreateUndoData()
{
    int32_t id = 0, mergeable = 0, mergeId = 0;
    CString title;
    if (CError* e = readInt(id, LineCreateId))
        return e;
    if (CError* e = readString(title, LineCreateTitle))
        return e;
    if (CError* e = readInt(mergeable, LineCreateMergeable))
        return e;
    if (CError* e = readInt(mergeId, LineCreateMergeId))
        return e;
    CCriticalSectionLock holdUndo(getUndoLock());
    // The client picks the id. If it is already open, the old step is deleted and the new one
    // takes its place. Deleting the value unconditionally relies on a freshly inserted node
    // holding null.
    auto* node = undoData.findOrInsert(id);
    delete node->value;
    node->value = new CAudioParamUndoStep(title, mergeable != 0, mergeId);
    return nullptr;
}

void CParamInterfaceBase::beginParamGestures(CAudioParamUndoStep* step, CAudioParam* param, int32_t group,
                                             int32_t first, int32_t count)
{
    // Begins a gesture at most once for each element within a step, however many changes a drag
    // sends. The step's node for the parameter remembers which elements have begun.
    CAudioParamUndoNode* entry = step->findOrInsertNode(param->getFullName());
    for (int32_t e = first; e < first + count; ++e) {
        // The key packs the element above the low 8 bits and the group into them, as
        // endParamGestures unpacks it: element 3 of group 2 is 770, and 770 & 255 is 2, 770 >> 8
        // is 3. A group above 255 would spill into the element.
        const int32_t key = CAudioParamUndoStep::editKey(e, group);
        if (entry->editedElements.find(key))
            continue;
        beginParamGesture(param, group, e);
        // The parameter is stored as the value so that endParamGestures can close the gesture
        // without looking it up by name.
        entry->editedElements.findOrInsert(key)->value = param;
    }
}

void CParamInterfaceBase::endParamGestures(CAudioParamUndoStep* step)
{
    CSmallArray<CAudioParamEditedMap*, 4> maps;
    // Ends what beginParamGestures recorded. The entries are not removed, so a second call for the
    // same step would end the gestures twice; both callers take the step out of undoData first.
    step->listEditedElements(maps);
    for (CAudioParamEditedMap* map : maps)
        for (auto* node = map->firstNode(); node; node = map->next(node))
            endParamGesture(node->value, node->key & 255, node->key >> 8);
}

CError* CParamInterfaceBase::onRemoveUndoData()
{
    int32_t id = 0;
    if (CError* e = readInt(id, LineRemoveId))
        return e;
    CCriticalSectionLock holdUndo(getUndoLock());
    auto* node = undoData.find(id);
    if (!node)
        return nullptr;
    CAudioParamUndoStep* step = node->value;
    // Drops the record of the edit, not the edit itself: the values stay as they were changed. The
    // step is deleted last, since its edited elements are still needed to end the gestures.
    undoData.erase(node);
    endParamGestures(step);
    delete step;
    return nullptr;
}

CError* CParamInterfaceBase::onSubmitUndoData()
{
    int32_t id = 0;
    CString title;
    if (CError* e = readInt(id, LineSubmitId))
        return e;
    if (CError* e = readString(title, LineSubmitTitle))
        return e;
    CCriticalSectionLock holdUndo(getUndoLock());
    auto* node = undoData.find(id);
    if (!node)
        return nullptr;
    CAudioParamUndoStep* step = node->value;
    undoData.erase(node);
    // The gestures end before the step is submitted, because it is no longer this object's to read
    // afterwards.
    endParamGestures(step);
    // An empty title keeps the one given when the step was created, so a client can name the edit
    // at either end.
    if (!title.isEmpty())
        step->title = title;
    // Ownership passes to submitStep, so the step is not deleted here as it is in
    // onRemoveUndoData.
    submitStep(step, true);
    return nullptr;
}

void CParamInterfaceBase::sendUndoHistory(int32_t clientId)
{
    CStringArray* titles = new CStringArray();
    int32_t position = 0;
    // The lock is held until the message has been handed over, so histories sent from different
    // threads reach the connector in the order they were read.
    CCriticalSectionLock holdUndo(getUndoLock());
    getHistoryTitles(*titles, position);
    CInterfaceMessage message("update-undo-history");
    message.int32(position);
    // The count goes before the titles, as the receiver has no other way to tell where the list
    // ends.
    message.int32(titles->getCount());
    for (int32_t i = 0; i < titles->getCount(); ++i)
        message.string(titles->get(i));
    titles->destroyAndDelete();
    send(clientId, message);
}

void CParamInterfaceBase::onHistoryChanged()
{
    // The history is shared by the clients, so a change is sent to each registered one and not
    // just to the one that caused it.
    sendUndoHistory(-1);
}

CError* CParamInterfaceBase::onRequestUndoHistory()
{
    int32_t clientId = 0;
    if (CError* e = readInt(clientId, LineHistoryClient))
        return e;
    sendUndoHistory(clientId);
    return nullptr;
}

CError* CParamInterfaceBase::onSetUndoHistoryPos()
{
    int32_t position = 0;
    if (CError* e = readInt(position, LineHistoryPos))
        return e;
    setHistoryPos(position, true);
    return nullptr;
}

// ---- registry commands ----------------------------------------------------------------------

void CParamInterfaceBase::sendRegistryList(CRegistryListener* listener, bool fromFactory)
{
    CAudioParamRegistry* registry = listener->registry;
    // A listener without a registry has nothing to report, and a factory list exists only for a
    // master registry. Neither case sends a message, so the client gets no empty list in its
    // place.
    if (!registry || (fromFactory && !registry->isMaster))
        return;
    CStringArray* names = new CStringArray();
    // Stays -1 in the message unless getPresetNames sets a current entry.
    int32_t current = -1;
    registry->getPresetNames(fromFactory, *names, current);
    CInterfaceMessage message("update-registry");
    message.int32(listener->id);
    message.int32(fromFactory ? 1 : 0);
    message.string(registry->getId());
    message.int32(current);
    message.int32(names->getCount());
    for (int32_t i = 0; i < names->getCount(); ++i)
        message.string(names->get(i));
    names->destroyAndDelete();
    send(clientOf(listener->id), message);
}

void CParamInterfaceBase::sendRegistryUpdate(int32_t registryListenerId, bool fromFactory)
{
    CCriticalSectionLock holdUndo(getUndoLock());
    // The listener is looked up by id under the lock, so an update for one that has been removed
    // meanwhile does nothing.
    auto* node = registryListeners.find(registryListenerId);
    if (node)
        sendRegistryList(node->value, fromFactory);
}

CError* CParamInterfaceBase::getRegistry(int32_t registryListenerId, CAudioParamRegistry** registry)
{
    *registry = nullptr;
    {
        // The lock covers only the lookup and is released before the caller uses the registry.
        // Calling a registry method with it held could take the program lock second, the reverse
        // of the order onListenRegistry keeps, and two threads could deadlock.
        CCriticalSectionLock holdUndo(getUndoLock());
        auto* node = registryListeners.find(registryListenerId);
        if (node)
            *registry = node->value->registry;
    }
    // A listener whose name matched no registry is refused like an unknown id.
    if (!*registry)
        return makeError(nullptr, kLocNoRegistry, getFullName(), CString(kMsgNoRegistry),
                         CString::fromInt(registryListenerId));
    return nullptr;
}

CError* CParamInterfaceBase::onListenRegistry()
{
    CString name;
    int32_t id = 0;
    if (CError* e = readString(name, LineRegName))
        return e;
    if (CError* e = readInt(id, LineRegId))
        return e;
    // A registry's program lock comes before the undo lock, as wherever a
    // registry change records an undo step (the first lists are read under
    // both).
    CAudioParamRegistry* registry = collector ? collector->findRegistryByName(name) : nullptr;
    // Optional, because there is no program lock to take when the name matches no registry.
    // Declared before the undo lock, it is also released after it.
    std::optional<CAudioParamRegistry::ProgramLockScope> holdPrograms;
    if (registry)
        holdPrograms.emplace(*registry);
    CCriticalSectionLock holdUndo(getUndoLock());
    if (registryListeners.find(id))
        return nullptr;
    // A listener is stored even when no registry was found. It never sends a list, and commands
    // that use its id fail in getRegistry.
    auto* listener = new CRegistryListener(this, registry, id);
    registryListeners.findOrInsert(id)->value = listener;
    if (registry) {
        // Connected before the first lists are read and with both locks held, so a change made
        // after the lists were read reaches the listener as a notification.
        listener->connect(registry, 0);
        sendRegistryList(listener, false);
        sendRegistryList(listener, true);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenRegistry()
{
    int32_t id = 0;
    if (CError* e = readInt(id, LineRegUnlistenId))
        return e;
    delete takeListener(getUndoLock(), registryListeners, id);
    return nullptr;
}

CError* CParamInterfaceBase::onSetCurrentProgram()
{
    int32_t id = 0, index = 0;
    CAudioParamRegistry* registry = nullptr;
    // The registry commands from here down start with the listener id, which getRegistry turns
    // into the registry. An unknown id is an error here, whereas the parameter and undo commands
    // pass over it silently.
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    if (CError* e = readInt(index, LineRegIndex))
        return e;
    registry->setCurrentProgram(index, this);
    return nullptr;
}

CError* CParamInterfaceBase::onRenamePreset()
{
    int32_t id = 0, index = 0;
    CString name;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    if (CError* e = readInt(index, LineRegIndex))
        return e;
    if (CError* e = readString(name, LineRegName2))
        return e;
    registry->renamePreset(index, name, this);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateFactoryPreset()
{
    int32_t id = 0, index = 0;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    if (CError* e = readInt(index, LineRegIndex))
        return e;
    registry->activateFactoryPreset(index);
    return nullptr;
}

CError* CParamInterfaceBase::onActivatePreset()
{
    int32_t id = 0, group = 0;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    if (CError* e = readInt(group, LineRegGroup))
        return e;
    // The preset follows in the same message, so the reader is handed over just as it stands. The
    // id and the group must be read first, or the registry would start in the wrong place.
    return passError(registry->activatePreset(messageReader, false, group), kLocRegistryOp, getFullName());
}

CError* CParamInterfaceBase::onRequestPreset()
{
    int32_t id = 0, tag = 0, fromFactory = 0, index = 0, group = 0;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = readInt(tag, LineRegTag))
        return e;
    if (CError* e = readInt(fromFactory, LineRegFlag))
        return e;
    if (CError* e = readInt(index, LineRegIndex))
        return e;
    if (CError* e = readInt(group, LineRegGroup))
        return e;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = getRegistry(id, &registry))
        return e;
    CInterfaceMessage message("registry-data");
    // The tag is returned as received, so the client can match the answer to its request. The
    // third field tells a preset, 1, from a bank, 0, as both travel as registry-data. The registry
    // then writes its data straight behind them.
    message.int32(id).int32(tag).int32(1);
    // On an error the half built message is discarded and the command fails, so the client gets no
    // registry-data for this tag.
    if (CError* e = registry->acquirePreset(fromFactory != 0, index, group, message.stream()))
        return passError(e, kLocRegistryOp, getFullName());
    // A field that could not be written would shift what the client reads after it, so the message
    // is held back. The command still counts as successful.
    if (message.failed())
        return nullptr;
    send(clientOf(id), message);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestBank()
{
    int32_t id = 0, tag = 0, fromFactory = 0;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = readInt(tag, LineRegTag))
        return e;
    if (CError* e = readInt(fromFactory, LineRegFlag))
        return e;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = getRegistry(id, &registry))
        return e;
    CInterfaceMessage message("registry-data");
    // Same layout as the answer to a preset request, with 0 in the third field to mark a bank.
    message.int32(id).int32(tag).int32(0);
    if (CError* e = registry->acquireBank(fromFactory != 0, message.stream()))
        return passError(e, kLocRegistryOp, getFullName());
    if (message.failed())
        return nullptr;
    send(clientOf(id), message);
    return nullptr;
}

CError* CParamInterfaceBase::onSetDefaultPreset()
{
    int32_t id = 0;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    // The preset is read from the rest of the message, right behind the id. The call yields no
    // error to pass on, so the command succeeds once the registry is found.
    registry->setDefaultPreset(messageReader);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateDefaultPreset()
{
    int32_t id = 0;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    registry->masterReset();
    return nullptr;
}

CError* CParamInterfaceBase::onExchangeShadowPreset()
{
    int32_t id = 0;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    registry->exchangeShadowPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onUpdateShadowPreset()
{
    int32_t id = 0;
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readInt(id, LineRegCommandId))
        return e;
    if (CError* e = getRegistry(id, &registry))
        return e;
    registry->updateShadowPreset();
    return nullptr;
}

} // namespace tmb
