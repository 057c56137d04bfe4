/*
 * Sends an editor's parameter, undo and registry requests as named messages and routes the answers
 * to listeners. A request packs its arguments in a fixed order and leaves through sendToBase,
 * which needs the connector that init looks up. Listening stores an entry in a map under a new id
 * that travels with the message; parameter and registry answers begin with such an id, by which
 * the handlers find the entry again. The handlers read messageReader field by field, so their
 * order of reads is the message format. done unlistens while the connector is still bound, and the
 * destructor frees the entries.
 */
#include "Other/CParamInterfaceClient.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CClassInfo.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/Other/CParamInterfaceClient";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitConnector{kFile, 13};

// The locations given to TMB_COMMAND spell the path differently from kFile, which keeps them
// distinct from the locations the handlers report themselves.
#define DISPATCH(name, line) \
    constexpr CErrorLocation name{"/libtmb/Sources/Audio/../Other/CParamInterfaceClient", line}
DISPATCH(kDsUndoHistory, 410);
DISPATCH(kDsParamInfo, 423);
DISPATCH(kDsParam, 435);
DISPATCH(kDsRegistry, 450);
DISPATCH(kDsRegistryData, 467);
#undef DISPATCH

// Fixed numbers for error locations in place of __LINE__, so moving code here does not change what
// an error reports. Each is used at one place, so the number tells which field or call failed.
enum : int32_t {
    LineHistoryPos = 397, LineHistoryCount = 400, LineHistoryTitle = 406, LineHistoryEvent = 411,
    LineInfoId = 421, LineInfoListener = 433, LineInfoHasValues = 436, LineInfoRecord = 442,
    LineParamId = 455, LineParamRecord = 467, LineRegId = 481, LineRegKind = 494, LineRegRegistry = 499,
    LineRegCurrent = 502, LineRegCount = 505, LineRegName = 513, LineDataId = 529, LineDataTag = 531,
    LineDataKind = 533, LineDataPreset = 548, LineDataBank = 555,
};

} // namespace

// Frees the map entries only; the listeners they point to belong to the editor objects and are not
// deleted.
CParamInterfaceClient::~CParamInterfaceClient()
{
    for (auto* node = registryListeners.firstNode(); node; node = registryListeners.next(node))
        delete node->value;
    registryListeners.clear();
    for (auto* node = paramListeners.firstNode(); node; node = paramListeners.next(node))
        delete node->value;
    paramListeners.clear();
    undoTitles.deleteStrings();
}

void CParamInterfaceClient::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CParamInterfaceClient, "update-undo-history", onUpdateUndoHistory, kDsUndoHistory);
    TMB_COMMAND(info, CParamInterfaceClient, "update-param-info", onUpdateParamInfo, kDsParamInfo);
    TMB_COMMAND(info, CParamInterfaceClient, "update-param", onUpdateParam, kDsParam);
    TMB_COMMAND(info, CParamInterfaceClient, "update-registry", onUpdateRegistry, kDsRegistry);
    TMB_COMMAND(info, CParamInterfaceClient, "registry-data", onRegistryData, kDsRegistryData);
}

// Binds to the connector and asks for the undo history, which arrives through onUpdateUndoHistory.
// A failed lookup returns before anything is sent.
CError* CParamInterfaceClient::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CParamInterfaceClientConnector>(&connector, CString("client-connector"), true))
        return makeError(e, kLocInitConnector, getFullName(), emptyString);
    // Must come before the first message: the connector gets the address of clientId here, and
    // both the request below and allocateId build on that value.
    connector->bindClient(this, &clientId);
    CInterfaceMessage message("request-undo-history");
    message.int32(clientId);
    sendToBase(message);
    return nullptr;
}

void CParamInterfaceClient::done()
{
    // The connector is null when init failed before or during the lookup; then there is nothing to
    // unlisten or unbind.
    if (connector) {
        for (auto* node = paramListeners.firstNode(); node; node = paramListeners.next(node)) {
            CInterfaceMessage message("unlisten-param");
            message.int32(node->key);
            sendToBase(message);
        }
        for (auto* node = registryListeners.firstNode(); node; node = registryListeners.next(node)) {
            CInterfaceMessage message("unlisten-registry");
            message.int32(node->key);
            sendToBase(message);
        }
        // Unbinding comes last, after the unlisten messages have gone out through the same
        // connector. The map entries stay until the destructor.
        connector->bindClient(nullptr, nullptr);
    }
    CObject::done();
}

// Builds an id from the client id in the upper 16 bits and a running number in the lower 16. Each
// kind has its own counter, so ids are unique only within a kind: client 2's first parameter
// listener and its first undo data are both 131073. Counters never go down, so an id is not reused
// after unlistening.
int32_t CParamInterfaceClient::allocateId(int32_t& count, const char* kind)
{
    // The lower 16 bits hold n + 1: one more id would carry into the client
    // id of the next client, whose answers would then come here.
    if (count >= kMaxIdsPerKind) {
        logMessage(getFullName(), "No %s ids left for client %d.", kind, clientId);
        return -1;
    }
    // For client 2 with count 0 this gives 0x20000 + 0 + 1 = 0x20001. The last count let through,
    // 65534, gives 0x2FFFF, the highest id that still belongs to client 2.
    int32_t id = (int32_t)((uint32_t)clientId << 16) + count + 1;
    ++count;
    return id;
}

// Moves the message's payload into a block and hands that to the connector; the result is false
// when there is no connector. Only activatePreset passes the result on to its caller.
bool CParamInterfaceClient::sendToBase(CInterfaceMessage& message)
{
    if (!connector)
        return false;
    CByteBlock block;
    message.take(block);
    return connector->sendToBase(block);
}

// Reads one int32 of the current message; a failure carries the given line, so each call site
// passes its own constant.
CError* CParamInterfaceClient::readInt(int32_t& out, int32_t line)
{
    return passError(messageReader.readInt32(out), CErrorLocation{kFile, line}, getFullName());
}

// ---- senders ---------------------------------------------------------------------------

int32_t CParamInterfaceClient::listenParam(const CString& fullName, CParamInterfaceParamListener* listener)
{
    int32_t id = allocateId(paramIdCount, "parameter listener");
    if (id < 0)
        return -1;
    // The entry is stored before the message goes out, so an answer that arrives during the send
    // already finds its listener.
    auto* node = paramListeners.findOrInsert(id);
    delete node->value;
    node->value = new ParamEntry{fullName, listener};
    CInterfaceMessage message("listen-param");
    message.string(fullName).int32(id);
    sendToBase(message);
    return id;
}

// An unknown or already removed id does nothing, so a second call sends no second message.
void CParamInterfaceClient::unlistenParam(int32_t listenerId)
{
    auto* node = paramListeners.find(listenerId);
    if (!node)
        return;
    CInterfaceMessage message("unlisten-param");
    message.int32(listenerId);
    sendToBase(message);
    // Looked up again: the send may have run nested messages.
    if ((node = paramListeners.find(listenerId)) != nullptr) {
        delete node->value;
        paramListeners.erase(node);
    }
}

void CParamInterfaceClient::changeParam(int32_t listenerId, const CAudioParamChange& change, int32_t undoDataId)
{
    CInterfaceMessage message("change-param");
    // The two ids precede the change record; the receiver has to read them in this order.
    message.int32(listenerId).int32(undoDataId);
    message.check(change.write(message.stream()));
    sendToBase(message);
}

void CParamInterfaceClient::resetParam(int32_t listenerId, int32_t group, int32_t element, int32_t undoDataId,
                                       bool useFirst)
{
    CInterfaceMessage message("reset-param");
    message.int32(listenerId).int32(group).int32(element).int32(undoDataId).int32(useFirst ? 1 : 0);
    sendToBase(message);
}

// The id is made here, so the caller can use it in changeParam, resetParam, submitUndoData or
// removeUndoData at once, without waiting for an answer.
int32_t CParamInterfaceClient::createUndoData(const CString& title, bool mergeable, int32_t mergeId)
{
    int32_t id = allocateId(undoIdCount, "undo data");
    if (id < 0)
        return -1;
    CInterfaceMessage message("create-undo-data");
    message.int32(id).string(title).int32(mergeable ? 1 : 0).int32(mergeId);
    sendToBase(message);
    return id;
}

void CParamInterfaceClient::removeUndoData(int32_t undoDataId)
{
    CInterfaceMessage message("remove-undo-data");
    message.int32(undoDataId);
    sendToBase(message);
}

void CParamInterfaceClient::submitUndoData(int32_t undoDataId, const CString& title)
{
    CInterfaceMessage message("submit-undo-data");
    message.int32(undoDataId).string(title);
    sendToBase(message);
}

// Only asks for the move: undoPosition keeps its old value until an update-undo-history message
// brings the new one.
void CParamInterfaceClient::setUndoHistoryPos(int32_t position)
{
    CInterfaceMessage message("set-undo-history-pos");
    message.int32(position);
    sendToBase(message);
}

void CParamInterfaceClient::listenRegistry(const CString& fullName, CParamInterfaceRegistryListener* listener,
                                           int32_t& id)
{
    // Written to the caller's variable before the send and the callback, so a listener that keeps
    // its id there can already use it in onRegistryConnected. It is -1 when the ids have run out,
    // and the callback is then not made.
    id = allocateId(registryIdCount, "registry listener");
    if (id < 0)
        return;
    auto* node = registryListeners.findOrInsert(id);
    delete node->value;
    node->value = new RegistryEntry{fullName, listener};
    CInterfaceMessage message("listen-registry");
    message.string(fullName).int32(id);
    sendToBase(message);
    if (listener)
        listener->onRegistryConnected();
}

void CParamInterfaceClient::unlistenRegistry(int32_t id)
{
    if (!registryListeners.find(id))
        return;
    CInterfaceMessage message("unlisten-registry");
    message.int32(id);
    sendToBase(message);
    // Looked up afresh, as in unlistenParam, because the node found above may be gone after the
    // send.
    if (auto* node = registryListeners.find(id)) {
        delete node->value;
        registryListeners.erase(node);
    }
}

void CParamInterfaceClient::setCurrentProgram(int32_t id, int32_t index)
{
    CInterfaceMessage message("set-current-program");
    message.int32(id).int32(index);
    sendToBase(message);
}

void CParamInterfaceClient::renamePreset(int32_t id, int32_t index, const CString& name)
{
    CInterfaceMessage message("rename-preset");
    message.int32(id).int32(index).string(name);
    sendToBase(message);
}

void CParamInterfaceClient::activateFactoryPreset(int32_t id, int32_t index)
{
    CInterfaceMessage message("activate-factory-preset");
    message.int32(id).int32(index);
    sendToBase(message);
}

// The preset's data follows the id and group in the same message. The result tells whether the
// message was handed over, not whether the preset was activated.
bool CParamInterfaceClient::activatePreset(int32_t id, const CAudioPreset& preset, int32_t group)
{
    CInterfaceMessage message("activate-preset");
    message.int32(id).int32(group);
    message.check(preset.save(message.stream()));
    return sendToBase(message);
}

// The preset comes back later through onRegistryData, whose tag lets the listener match data to a
// request. The base's bank answers take the same way.
void CParamInterfaceClient::requestPreset(int32_t id, int32_t tag, bool fromFactory, int32_t index, int32_t group)
{
    CInterfaceMessage message("request-preset");
    message.int32(id).int32(tag).int32(fromFactory ? 1 : 0).int32(index).int32(group);
    sendToBase(message);
}

void CParamInterfaceClient::requestBank(int32_t id, int32_t tag, bool fromFactory)
{
    CInterfaceMessage message("request-bank");
    message.int32(id).int32(tag).int32(fromFactory ? 1 : 0);
    sendToBase(message);
}

void CParamInterfaceClient::exchangeShadowPreset(int32_t id)
{
    CInterfaceMessage message("exchange-shadow-preset");
    message.int32(id);
    sendToBase(message);
}

void CParamInterfaceClient::updateShadowPreset(int32_t id)
{
    CInterfaceMessage message("update-shadow-preset");
    message.int32(id);
    sendToBase(message);
}

void CParamInterfaceClient::activateDefaultPreset(int32_t id)
{
    CInterfaceMessage message("activate-default-preset");
    message.int32(id);
    sendToBase(message);
}

void CParamInterfaceClient::setDefaultPreset(int32_t id, const CAudioPreset& preset)
{
    CInterfaceMessage message("set-default-preset");
    message.int32(id);
    message.check(preset.save(message.stream()));
    sendToBase(message);
}

// ---- handlers of the base's messages ------------------------------------------------------

CError* CParamInterfaceClient::onUpdateUndoHistory()
{
    undoTitles.deleteStrings();
    int32_t position = 0;
    if (CError* e = readInt(position, LineHistoryPos))
        return e;
    undoPosition = position;
    int32_t count = 0;
    if (CError* e = readInt(count, LineHistoryCount))
        return e;
    for (int32_t i = 0; i < count; ++i) {
        // Appends an empty string first and reads straight into it, so the array owns the title
        // from the start.
        CString* title = undoTitles.append(CString());
        if (CError* e = messageReader.readString(*title))
            return makeError(e, CErrorLocation{kFile, LineHistoryTitle}, getFullName(), emptyString);
    }
    // Sent last, so that whoever handles the event sees the new titles together with the new
    // position.
    if (CError* e = sendEvent(CString("undo-history-changed"), false))
        return makeError(e, CErrorLocation{kFile, LineHistoryEvent}, getFullName(), emptyString);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParamInfo()
{
    int32_t id = 0;
    if (CError* e = readInt(id, LineInfoId))
        return e;
    auto* node = paramListeners.find(id);
    // An id without an entry is no error: an update may still arrive after the parameter was
    // unlistened.
    if (!node)
        return nullptr;
    CParamInterfaceParamListener* listener = node->value->listener;
    if (!listener)
        return nullptr;
    // The listener reads from the shared reader itself. It must consume exactly its record, since
    // the flag read next starts where it stops.
    if (CError* e = listener->onParamInfo(messageReader))
        return makeError(e, CErrorLocation{kFile, LineInfoListener}, getFullName(), emptyString);
    int32_t hasValues = 0;
    if (CError* e = readInt(hasValues, LineInfoHasValues))
        return e;
    // Zero means the message ends after the description, and the listener gets no change.
    if (hasValues != 0) {
        CAudioParamChangeBuffer buffer;
        CAudioParamChange change;
        if (CError* e = change.read(messageReader, buffer))
            return makeError(e, CErrorLocation{kFile, LineInfoRecord}, getFullName(), emptyString);
        listener->onParamChange(change);
    }
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParam()
{
    int32_t id = 0;
    if (CError* e = readInt(id, LineParamId))
        return e;
    auto* node = paramListeners.find(id);
    if (!node || !node->value->listener)
        return nullptr;
    CParamInterfaceParamListener* listener = node->value->listener;
    // The buffer and the change are locals of this call, so a listener that needs the values later
    // must copy them.
    CAudioParamChangeBuffer buffer;
    CAudioParamChange change;
    if (CError* e = change.read(messageReader, buffer))
        return makeError(e, CErrorLocation{kFile, LineParamRecord}, getFullName(), emptyString);
    listener->onParamChange(change);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateRegistry()
{
    int32_t id = 0;
    if (CError* e = readInt(id, LineRegId))
        return e;
    auto* node = registryListeners.find(id);
    if (!node)
        return nullptr;
    CParamInterfaceRegistryListener* listener = node->value->listener;
    int32_t kind = 0, current = 0, count = 0;
    CString registryId;
    if (CError* e = readInt(kind, LineRegKind))
        return e;
    if (CError* e = messageReader.readString(registryId))
        return makeError(e, CErrorLocation{kFile, LineRegRegistry}, getFullName(), emptyString);
    if (CError* e = readInt(current, LineRegCurrent))
        return e;
    if (CError* e = readInt(count, LineRegCount))
        return e;
    // The names live only for this call and are freed on the failure path as well as after the
    // callback, so a listener must copy what it keeps.
    CStringArray* names = new CStringArray();
    for (int32_t i = 0; i < count; ++i) {
        CString* name = names->append(CString());
        if (CError* e = messageReader.readString(*name)) {
            names->destroyAndDelete();
            return makeError(e, CErrorLocation{kFile, LineRegName}, getFullName(), emptyString);
        }
    }
    if (listener)
        listener->onRegistryUpdate(kind != 0, registryId, *names, current);
    names->destroyAndDelete();
    return nullptr;
}

CError* CParamInterfaceClient::onRegistryData()
{
    int32_t id = 0, tag = 0, kind = 0;
    if (CError* e = readInt(id, LineDataId))
        return e;
    if (CError* e = readInt(tag, LineDataTag))
        return e;
    if (CError* e = readInt(kind, LineDataKind))
        return e;
    auto* node = registryListeners.find(id);
    if (!node || !node->value->listener)
        return nullptr;
    CParamInterfaceRegistryListener* listener = node->value->listener;
    // Nonzero kind means a single preset follows, zero a whole bank. Either is loaded into a local
    // object that the listener sees only during the callback.
    if (kind != 0) {
        CAudioPreset preset;
        if (CError* e = preset.load(messageReader))
            return makeError(e, CErrorLocation{kFile, LineDataPreset}, getFullName(), emptyString);
        listener->onPresetData(tag, preset);
    } else {
        CAudioPresetBank bank;
        if (CError* e = bank.load(messageReader))
            return makeError(e, CErrorLocation{kFile, LineDataBank}, getFullName(), emptyString);
        listener->onBankData(tag, bank);
    }
    return nullptr;
}

} // namespace tmb
