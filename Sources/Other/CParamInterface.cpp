/*
 * Carries commands between a parameter base and its clients as byte messages that begin with a
 * command name. Towards the base a message runs at once, on the caller's thread, under the
 * connector and base locks. Towards a client it is queued with the client's connector and run
 * later by a drain, either on the current thread once its locks are left or through an event when
 * another thread owns the connector. The Uni classes link the two sides directly: a client
 * connector registers with a base connector at init() and is addressed by the id it gets.
 */
#include "Other/CParamInterface.h"

#include "Audio/AudioStreamValues.h"
#include "Audio/CAudioParam.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CObjectFactory.h"
#include "Other/CParamInterfaceBase.h"
#include "Other/CParamInterfaceClient.h"

#include <cstring>

namespace tmb {

namespace {

#define IF_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/Other/CParamInterface", line}
IF_LOC(kLocClientInit, 31);
IF_LOC(kLocNoBase, 74);
IF_LOC(kLocBaseCommand, 88);
IF_LOC(kLocNoClient, 152);
IF_LOC(kLocClientCommand, 168);
#undef IF_LOC
constexpr CErrorLocation kLocUniInit{"/libtmb/Sources/Other/CParamInterfaceUni", 42};
constexpr CErrorLocation kLocProcessBaseData{"/libtmb/Sources/Audio/../Other/CParamInterface", 196};

const char* const kMsgNoBase =
    "@tmbstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object defined.";
const char* const kMsgNoClient =
    "@tmbstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject No client object defined.";
const char* const kMsgUnknownEvent = "@tmbstr_CObject_runEvent_UnknownEvent Unknown event '%1'.";
const char* const kMsgNoClientIds =
    "@tmbstr_CParamInterfaceBaseConnectorUni_registerClient_NoIds No client ids left.";
const char* const kProxyEvent = "process-base-data-proxy";

// ---- deferred drains of the editor threads ---------------------------------------

thread_local int32_t baseScopeDepth = 0;
// Connectors this thread still has to drain, in the order they were added. It is null until the
// first one is added, so users of the list test it first.
thread_local CSmallArray<CParamInterfaceClientConnector*, 4>* pendingDrains = nullptr;

// The flag tells whether the thread's single task is already handed to the lock holder.
struct DrainTask : CAudioParamLockHolder::DeferredTask {
    bool queued = false;
};
thread_local DrainTask drainTask;

void runPendingDrains()
{
    // A drain may send to the base, whose scope ends by draining again: the
    // list is worked from its front until it is empty.
    while (baseScopeDepth == 0 && pendingDrains && pendingDrains->getCount() > 0) {
        // Taken off the list before it is drained, so that a message queued for the same connector
        // during the drain can put it back for another turn.
        CParamInterfaceClientConnector* connector = (*pendingDrains)[0];
        pendingDrains->remove(0);
        connector->drainNow();
    }
}

void runDrainTask(CAudioParamLockHolder::DeferredTask* task)
{
    // Reset before the drains run, so that work they leave behind can queue the task again.
    static_cast<DrainTask*>(task)->queued = false;
    runPendingDrains();
}

// Runs the drains now when the thread holds no interface and no parameter
// lock; otherwise when the last of them is left.
void flushPendingDrains()
{
    // Inside a base scope nothing is started; the end of the outermost scope calls this again.
    if (baseScopeDepth > 0 || !pendingDrains || pendingDrains->getCount() == 0)
        return;
    if (drainTask.queued)
        return;
    // Set before the task is handed over, because it may run at once and reset the flag. Set
    // afterwards, the flag would stay true and block later drains on this thread.
    drainTask.queued = true;
    drainTask.run = &runDrainTask;
    CAudioParamLockHolder::deferUntilUnlocked(&drainTask);
}

// A connector is listed once however many messages wait, since one drain takes its whole queue.
void addPendingDrain(CParamInterfaceClientConnector* connector)
{
    if (!pendingDrains)
        pendingDrains = new CSmallArray<CParamInterfaceClientConnector*, 4>();
    for (CParamInterfaceClientConnector* c : *pendingDrains)
        if (c == connector)
            return;
    pendingDrains->append(connector);
}

// Reaches the list of the calling thread only, because the list is thread-local.
void forgetPendingDrain(CParamInterfaceClientConnector* connector)
{
    if (!pendingDrains)
        return;
    for (int32_t i = 0; i < pendingDrains->getCount(); ++i) {
        if ((*pendingDrains)[i] == connector) {
            pendingDrains->remove(i);
            return;
        }
    }
}

bool isOneOf(const CString& name, const char* const* names, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (name == CString(names[i]))
            return true;
    return false;
}

// Reads the command name and runs it on the receiver when the channel
// allows it.
CError* runMessage(CObject* receiver, CInterfaceMessageReader& reader, bool (*allowed)(const CString&))
{
    // Reading the name leaves the reader at the arguments. Callers pass the receiver's own
    // messageReader, so the command's handler continues from there.
    CString name;
    if (CError* e = reader.readString(name))
        return e;
    // runEvent() takes a name that came out of the message, so the channel's list is what limits a
    // sender to the commands meant for this direction.
    if (!allowed(name))
        return makeError(nullptr, CErrorLocation{"/libtmb/Sources/Core/CObject", 532}, receiver->getFullName(),
                         CString(kMsgUnknownEvent), name);
    return receiver->runEvent(name);
}

} // namespace

// ---- command names ------------------------------------------------------------

bool isBaseCommand(const CString& name)
{
    // A new command towards the base needs its name here, or runMessage() rejects it as an unknown
    // event before the receiver sees it.
    static const char* const names[] = {
        "create-undo-data", "remove-undo-data", "submit-undo-data", "request-undo-history",
        "set-undo-history-pos", "listen-param", "unlisten-param", "change-param", "reset-param",
        "listen-registry", "unlisten-registry", "set-current-program", "rename-preset",
        "activate-factory-preset", "activate-preset", "request-preset", "request-bank",
        "set-default-preset", "activate-default-preset", "exchange-shadow-preset", "update-shadow-preset",
        "listen-viz", "unlisten-viz", "request-viz-data", "request-export-slot-names",
        "request-internal-channel-count", "request-group-count", "request-io-channel-counts",
        "request-sample-rate", "import-channel-labels"};
    return isOneOf(name, names, (int32_t)(sizeof names / sizeof names[0]));
}

// The counterpart for the other direction. The two lists share no name, so a message sent the
// wrong way is rejected.
bool isClientCommand(const CString& name)
{
    static const char* const names[] = {
        "update-undo-history", "update-param-info", "update-param", "update-registry", "registry-data",
        "clear-client", "start-viz", "stop-viz", "update-internal-channel-count", "update-group-count",
        "update-io-channel-counts", "update-sample-rate", "viz-data", "export-slot-names"};
    return isOneOf(name, names, (int32_t)(sizeof names / sizeof names[0]));
}

// ---- CInterfaceMessage ----------------------------------------------------------

CInterfaceMessage::CInterfaceMessage(const char* command)
{
    // The name goes in first because runMessage() reads it before anything else. Arguments then
    // have to be appended in the order the handler reads them.
    check(buffer.writeString(CString(command)));
}

// Takes over the error: it is logged and deleted here, and only hasFailed remains. Later writes of
// a chained call still run and do not reset the flag.
CInterfaceMessage& CInterfaceMessage::check(CError* error)
{
    if (error) {
        hasFailed = true;
        logError(error);
        error->destroyAndDelete();
    }
    return *this;
}

CInterfaceMessage& CInterfaceMessage::int32(int32_t value)
{
    return check(buffer.writeInt32(value));
}

CInterfaceMessage& CInterfaceMessage::float64(double value)
{
    return check(writeFloat64(buffer, value));
}

CInterfaceMessage& CInterfaceMessage::string(const CString& text)
{
    return check(buffer.writeString(text));
}

// ---- CInterfaceBaseScope ----------------------------------------------------------

CInterfaceBaseScope::CInterfaceBaseScope()
{
    ++baseScopeDepth;
}

CInterfaceBaseScope::~CInterfaceBaseScope()
{
    // Scopes nest, and only the outermost one flushes: with two open, the inner end takes the
    // depth from 2 to 1 and does nothing more.
    if (--baseScopeDepth == 0)
        flushPendingDrains();
}

bool CInterfaceBaseScope::isActive()
{
    return baseScopeDepth > 0;
}

// ---- CParamInterfaceBaseConnector ---------------------------------------------------

void CParamInterfaceBaseConnector::setBase(CParamInterfaceBase* newBase)
{
    // processClientData() holds the same lock for the whole command, so a change of base from
    // another thread waits until the running command is done.
    CCriticalSectionLock hold(connectorLock);
    base = newBase;
}

CParamInterfaceBase* CParamInterfaceBaseConnector::getBase()
{
    CCriticalSectionLock hold(connectorLock);
    return base;
}

// Runs one client command on the base and returns its error to the sender. The locks are taken
// connector first, then base.
CError* CParamInterfaceBaseConnector::processClientData(CMemoryReader& reader)
{
    // Declared first: ends after both locks were left, and then runs the
    // drains of the answers this command produced on this thread.
    CInterfaceBaseScope scope;
    CCriticalSectionLock holdConnector(connectorLock);
    if (!base)
        return makeError(nullptr, kLocNoBase, getFullName(), CString(kMsgNoBase));
    CParamInterfaceBase* receiver = base;
    CCriticalSectionLock holdBase(receiver->baseLock);
    uint64_t position = 0;
    uint64_t size = 0;
    reader.getPosition(position);
    reader.getSize(size);
    // The reader belongs to the base and may be in the middle of another message if this call is
    // nested. Its state is put back below so the outer command can go on reading its arguments.
    CInterfaceMessageReader::State saved = receiver->messageReader.save();
    // The length is what remains from the reader's position: 40 bytes at position 8 leave 32.
    receiver->messageReader.setMessage(reader.getDataPointer(), (int32_t)(size - position));
    // The message's changes reach the host (after each parameter's lock is
    // left, still inside the message) inside the edit's gestures.
    receiver->beginClientEdit();
    CError* error = runMessage(receiver, receiver->messageReader, &isBaseCommand);
    // Reached after a failed command too, so each beginClientEdit() here gets its end.
    receiver->endClientEdit();
    receiver->messageReader.restore(saved);
    return passError(error, kLocBaseCommand, getFullName());
}

// ---- CParamInterfaceBaseConnectorUni --------------------------------------------------

CParamInterfaceBaseConnectorUni::~CParamInterfaceBaseConnectorUni()
{
    CCriticalSectionLock hold(clientMapLock);
    clients.clear();
}

CObject* CParamInterfaceBaseConnectorUni::create(CClassInfo* info)
{
    return createObjectOf<CParamInterfaceBaseConnectorUni>(info);
}

// Returns the new id, or -1 when the ids are used up. unregisterClient() does not lower the
// counter, so the id of a client that left is not given out again here.
int32_t CParamInterfaceBaseConnectorUni::registerClient(CParamInterfaceClientConnectorUni* client)
{
    CCriticalSectionLock hold(clientMapLock);
    if (clientIdCounter >= kMaxClientId)
        return -1;
    ++clientIdCounter;
    clients.findOrInsert(clientIdCounter)->value = client;
    return clientIdCounter;
}

// An id that is not registered is ignored.
void CParamInterfaceBaseConnectorUni::unregisterClient(int32_t clientId)
{
    CCriticalSectionLock hold(clientMapLock);
    if (auto* node = clients.find(clientId))
        clients.erase(node);
}

int32_t CParamInterfaceBaseConnectorUni::getClientCount()
{
    CCriticalSectionLock hold(clientMapLock);
    int32_t n = 0;
    for (auto* node = clients.firstNode(); node; node = clients.next(node))
        ++n;
    return n;
}

// Sends to one client, or to every registered one when the id is -1. An id that matches no client
// drops the message without an error. The caller's block is empty afterwards if it was queued
// itself.
void CParamInterfaceBaseConnectorUni::sendToClient(int32_t clientId, CByteBlock& message)
{
    bool drainHere = false;
    {
        // The map lock keeps the recipients registered (and so alive) while
        // the message is queued with them; nothing runs under it.
        CCriticalSectionLock hold(clientMapLock);
        if (clientId == -1) {
            for (auto* node = clients.firstNode(); node; node = clients.next(node)) {
                // queueMessage() empties the block it is given, so each client but the last gets a
                // copy. With three clients, two copies are made and the third takes the original.
                if (clients.next(node)) {
                    CByteBlock copy;
                    if (!copy.assign(message.getData(), message.getSize()))
                        continue;
                    // The call stands on the right of |= so that it runs for each client, even
                    // when an earlier one already asked for a drain on this thread.
                    drainHere |= node->value->queueMessage(copy);
                } else {
                    drainHere |= node->value->queueMessage(message);
                }
            }
        } else if (auto* node = clients.find(clientId)) {
            drainHere = node->value->queueMessage(message);
        }
    }
    // Delivery on this thread comes after the map lock was left, and only
    // once the thread holds no base-side lock.
    if (drainHere)
        flushPendingDrains();
}

// ---- CParamInterfaceClientConnector ----------------------------------------------------

CParamInterfaceClientConnector::~CParamInterfaceClientConnector()
{
    // Otherwise the thread's list would keep a pointer to the deleted connector and drain it
    // later.
    forgetPendingDrain(this);
    if (pending) {
        for (CByteBlock* block : *pending)
            delete block;
        delete pending;
        pending = nullptr;
    }
}

void CParamInterfaceClientConnector::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    static constexpr CErrorLocation loc = kLocProcessBaseData;
    TMB_COMMAND(info, CParamInterfaceClientConnector, "process-base-data", onProcessBaseData, loc);
}

CError* CParamInterfaceClientConnector::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocClientInit, getFullName(), emptyString);
    // The connector listens to its own proxy event and answers it with "process-base-data".
    // queueMessage() relies on this to get the drain started when another thread owns the
    // connector.
    listenObject(getFullName(), CString(kProxyEvent), CString("process-base-data"));
    return nullptr;
}

// The id is handed out under the same lock that sets the client. With a null client, queued
// messages are dropped with an error at the next drain.
void CParamInterfaceClientConnector::bindClient(CParamInterfaceClient* newClient, int32_t* clientIdOut)
{
    CCriticalSectionLock hold(connectorLock);
    client = newClient;
    if (clientIdOut)
        *clientIdOut = clientId;
}

int32_t CParamInterfaceClientConnector::getPendingCount()
{
    CCriticalSectionLock hold(queueLock);
    return pending ? pending->getCount() : 0;
}

// Queues the content and empties the caller's block. True means that the drain is on this thread's
// list and the caller has to call flushPendingDrains() once it has left its own locks; false means
// that the event was used instead.
bool CParamInterfaceClientConnector::queueMessage(CByteBlock& message)
{
    {
        CCriticalSectionLock hold(queueLock);
        if (!pending)
            pending = new CSmallArray<CByteBlock*, 4>();
        CByteBlock* record = new CByteBlock();
        record->assign(message.getData(), message.getSize());
        message.clear();
        pending->append(record);
    }
    uint32_t ownerThread = 0;
    CObjectEventBridge* bridge = nullptr;
    // Without an event bridge there is no other thread to hand the drain to, so it is done here,
    // as it is when this thread is the owner.
    if (!CObject::findEventBridgeOwner(this, &ownerThread, &bridge) || ownerThread == getCurrentThreadId()) {
        addPendingDrain(this);
        return true;
    }
    // One event is sent per message, but a drain takes the whole queue, so a later event may find
    // nothing left to do.
    if (CError* e = sendEvent(CString(kProxyEvent), false)) {
        logError(e);
        e->destroyAndDelete();
    }
    return false;
}

void CParamInterfaceClientConnector::enqueueBaseData(CByteBlock& message)
{
    if (queueMessage(message))
        flushPendingDrains();
}

// A drain started from the list has no caller that could take an error, so it is logged and
// deleted here.
void CParamInterfaceClientConnector::drainNow()
{
    if (CError* e = onProcessBaseData()) {
        CError* full = passError(e, kLocProcessBaseData);
        logError(full);
        full->destroyAndDelete();
    }
}

// Runs the waiting messages on the client in the order they were queued. The queue is detached
// under queueLock and worked without it, so senders can go on queueing while commands run; what
// they add starts a new list for the next drain.
CError* CParamInterfaceClientConnector::onProcessBaseData()
{
    CSmallArray<CByteBlock*, 4>* taken;
    {
        CCriticalSectionLock hold(queueLock);
        taken = pending;
        pending = nullptr;
    }
    // Normal when an earlier drain already took the messages this call was meant for.
    if (!taken)
        return nullptr;
    CError* error = nullptr;
    {
        CCriticalSectionLock holdConnector(connectorLock);
        if (!client) {
            error = makeError(nullptr, kLocNoClient, getFullName(), CString(kMsgNoClient));
        } else {
            CParamInterfaceClient* receiver = client;
            CCriticalSectionLock holdClient(receiver->clientLock);
            // Saved once for the whole batch, as a drain may be nested inside a command that is
            // still reading from the same reader.
            CInterfaceMessageReader::State saved = receiver->messageReader.save();
            for (CByteBlock* message : *taken) {
                receiver->messageReader.setMessage(message->getData(), message->getSize());
                if (CError* e = runMessage(receiver, receiver->messageReader, &isClientCommand)) {
                    error = passError(e, kLocClientCommand, getFullName());
                    // The first failing command ends the batch: if the second of three fails, the
                    // third is not run but is still deleted below.
                    break;
                }
            }
            receiver->messageReader.restore(saved);
        }
    }
    // Deleted only after the reader was restored, as it pointed into these blocks. This also
    // covers the case of no client.
    for (CByteBlock* message : *taken)
        delete message;
    delete taken;
    return error;
}

// ---- CParamInterfaceClientConnectorUni ---------------------------------------------------

CParamInterfaceClientConnectorUni::~CParamInterfaceClientConnectorUni()
{
    // Null after detach() or an init() that failed, so the id is taken back at most once.
    if (baseConnector)
        baseConnector->unregisterClient(clientId);
    baseConnector = nullptr;
}

CObject* CParamInterfaceClientConnectorUni::create(CClassInfo* info)
{
    return createObjectOf<CParamInterfaceClientConnectorUni>(info);
}

CError* CParamInterfaceClientConnectorUni::init()
{
    if (CError* e = CParamInterfaceClientConnector::init())
        return e;
    // The instance's audio tree: the variable the editor's root points at,
    // else this tree.
    CObject* audioRoot = getRoot();
    if (CObject* editorRoot = getRoot()) {
        if (CAttrValue* ptr = editorRoot->findAttr(CString("BaseConnectorRootPtr"))) {
            // The attribute holds the address of a variable, which in turn points at the audio
            // tree. The variable may still be null, and then the connector's own root is kept.
            auto** variable = static_cast<CObject**>(ptr->getPointer(nullptr));
            if (variable && *variable)
                audioRoot = *variable;
        }
    }
    if (!audioRoot)
        audioRoot = this;
    CString path = getAttrString(CString("base-connector"));
    CParamInterfaceBaseConnectorUni* found = nullptr;
    if (CError* e = audioRoot->findObjectChecked<CParamInterfaceBaseConnectorUni>(&found, path))
        return makeError(e, kLocUniInit, getFullName(), emptyString);
    // From here on the base side can queue messages, so registering comes after the steps that can
    // still fail. The members are set only once an id was given, which leaves the destructor
    // nothing to undo otherwise.
    int32_t id = found->registerClient(this);
    if (id < 0)
        return makeError(nullptr, kLocUniInit, getFullName(), CString(kMsgNoClientIds));
    baseConnector = found;
    clientId = id;
    return nullptr;
}

// Unregistering waits for a send in progress, since both take the map lock, and after it the base
// connector no longer finds this client. The drain this thread may still owe it is then dropped.
void CParamInterfaceClientConnectorUni::detach()
{
    if (baseConnector) {
        baseConnector->unregisterClient(clientId);
        baseConnector = nullptr;
    }
    forgetPendingDrain(this);
    CObject::detach();
}

// Runs the command before it returns, so true means that the base carried it out, not just that it
// was sent. Answers for this thread may already have been delivered by then, as they are flushed
// when processClientData() ends. The error text is not kept: the caller learns only that it failed
// or that there is no connection.
bool CParamInterfaceClientConnectorUni::sendToBase(CByteBlock& message)
{
    if (!baseConnector)
        return false;
    CMemoryReader reader(message.getData(), message.getSize());
    if (CError* e = baseConnector->processClientData(reader)) {
        e->destroyAndDelete();
        return false;
    }
    return true;
}

} // namespace tmb
