/*
 * Delivers named events from a sender, known by its full name, to the listeners registered for it,
 * and keeps a process-wide table so that an event can also be sent by server id. Registrations
 * nest three deep: event name, sender name, listener address. A send walks the listeners once,
 * posting to bridges and collecting the calls to make on the sending thread, and only then makes
 * those calls. The collected list stays on the event entry's stack while it runs, which is how
 * removeListener can still drop calls that a running delivery has not reached.
 */
#include "Core/CNotifyServer.h"

#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocSendPost{"/libtmb/Sources/Core/CNotifyServer", 205};
constexpr CErrorLocation kLocSendParamHandler{"/libtmb/Sources/Core/CNotifyServer", 220};
constexpr CErrorLocation kLocSendPlainHandler{"/libtmb/Sources/Core/CNotifyServer", 224};
constexpr CErrorLocation kLocSendToServer{"/libtmb/Sources/UI/../Core/CNotifyServer", 126};

// The process-wide registry of servers by id (the servers are not owned).
struct ServerRegistry {
    CTreeMap<int32_t, CNotifyServer*> servers;
    CCriticalSection lock{4000};
    int32_t counter = 0;
};

ServerRegistry serverRegistry;

// Whether an item calls the registered handler of a listener entry.
bool sameHandler(const CNotifyServer::CDispatchItem& item, const CCommandEntry& handler)
{
    // The kinds are compared first, so that only the handler pointer belonging to that kind
    // decides.
    if (item.takesParams != handler.takesParams)
        return false;
    return item.takesParams ? item.paramHandler == handler.paramHandler
                            : item.plainHandler == handler.plainHandler;
}

} // namespace

CNotifyServer::CEventEntry::~CEventEntry()
{
    for (int32_t i = dispatchStack.getCount() - 1; i >= 0; --i)
        delete dispatchStack[i];
    dispatchStack.releaseStorage();
    senders.forEach([](const CString&, CSenderEntry*& sender) { delete sender; });
    senders.clear();
}

CNotifyServer::CNotifyServer()
{
    CCriticalSectionLock hold(serverRegistry.lock);
    // The counter is raised before it is read, so the first server gets id 1. takeObjectId reads
    // before it raises, so the first object of a server gets id 0.
    id = ++serverRegistry.counter;
    serverRegistry.servers.findOrInsert(id)->value = this;
}

CNotifyServer::~CNotifyServer()
{
    {
        // The server leaves the registry before its events are freed, so sendEventToServer can no
        // longer find it while its maps are being taken apart.
        CCriticalSectionLock hold(serverRegistry.lock);
        auto* node = serverRegistry.servers.find(id);
        if (node && node->value == this)
            serverRegistry.servers.erase(node);
    }
    events.forEach([](const CString&, CEventEntry*& entry) { delete entry; });
    events.clear();
}

int32_t CNotifyServer::takeObjectId()
{
    CCriticalSectionLock hold(objectIdLock);
    return nextObjectId++;
}

bool CNotifyServer::isServerRegistered(int32_t serverId)
{
    CCriticalSectionLock hold(serverRegistry.lock);
    return serverRegistry.servers.contains(serverId);
}

CNotifyServer::CEventEntry* CNotifyServer::findOrInsertEvent(const CString& eventName)
{
    auto* node = events.findOrInsert(eventName);
    // A null value marks a node that findOrInsert has just made; only then is an entry created, so
    // later registrations share the first one.
    if (!node->value) {
        node->value = new CEventEntry();
        node->value->name = eventName;
    }
    return node->value;
}

void CNotifyServer::addListener(CObject* listener, const CCommandEntry& handler, const CString& handlerName,
                                const CString& senderFullName, const CString& eventName)
{
    CEventEntry* entry;
    {
        CCriticalSectionLock hold(mapLock);
        entry = findOrInsertEvent(eventName);
    }
    CCriticalSectionLock hold(entry->lock);
    auto* senderNode = entry->senders.findOrInsert(senderFullName);
    if (!senderNode->value)
        senderNode->value = new CSenderEntry();
    // One listener has one registration per sender and event: registering again overwrites the
    // handler and its name in the same node.
    CListenerEntry& registration = senderNode->value->listeners.findOrInsert(listener)->value;
    registration.handler = handler;
    registration.handlerName = handlerName;
}

void CNotifyServer::removeListener(CObject* listener, const CString& senderFullName, const CString& eventName)
{
    CEventEntry* entry;
    {
        CCriticalSectionLock hold(mapLock);
        auto* node = events.find(eventName);
        if (!node)
            return;
        entry = node->value;
    }
    CCriticalSectionLock hold(entry->lock);
    auto* senderNode = entry->senders.find(senderFullName);
    if (!senderNode)
        return;
    CSenderEntry* sender = senderNode->value;
    auto* listenerNode = sender->listeners.find(listener);
    if (!listenerNode)
        return;
    // This refers into the listener node, so the node may be erased only after the lists below
    // have been filtered.
    const CCommandEntry& handler = listenerNode->value.handler;

    // Calls not yet made by the deliveries in progress are dropped; the call
    // being made and those before it stay.
    for (CDispatchList* list : entry->dispatchStack) {
        // The list is compacted in place from the next call on. With items A B C D and position 2,
        // dropping C moves D to index 2 and cuts the list to three items; A and B, already made or
        // running, keep their places.
        int32_t kept = list->position;
        for (int32_t i = list->position; i < list->items.getCount(); ++i) {
            const CDispatchItem& item = list->items[i];
            if (item.listener == listener && sameHandler(item, handler))
                continue;
            list->items[kept++] = item;
        }
        list->items.resize(kept);
    }

    sender->listeners.erase(listenerNode);
    // The sender entry can go even while a delivery for it is running: the call pass works on
    // collected items and does not touch the entry again.
    if (sender->listeners.isEmpty()) {
        entry->senders.erase(senderNode);
        delete sender;
    }
}

CError* CNotifyServer::sendEvent(const CString& senderFullName, const CString& eventName, CEventParams& params,
                                 bool force)
{
    CEventEntry* entry;
    {
        CCriticalSectionLock hold(mapLock);
        auto* node = events.find(eventName);
        if (!node)
            return nullptr;
        entry = node->value;
    }
    // These are set before the sender is looked up, so params changes even when this sender has no
    // listeners; it stays as it was only when the event name is unknown.
    params.at(CString("sender")).setString(senderFullName);
    params.at(CString("event-name")).setString(eventName);

    CCriticalSectionLock hold(entry->lock);
    auto* senderNode = entry->senders.find(senderFullName);
    if (!senderNode)
        return nullptr;

    uint32_t thisThread = getCurrentThreadId();
    CDispatchList* list = new CDispatchList();
    entry->dispatchStack.append(list);

    // Pops this delivery's list, which is the innermost one: nested sends on
    // this thread have popped theirs before returning.
    auto finish = [&](CError* err, const CErrorLocation* where) -> CError* {
        entry->dispatchStack.removeLast();
        delete list;
        return err ? makeError(err, *where, emptyString, emptyString) : nullptr;
    };

    // Collection pass: every post happens before any handler runs.
    CSenderEntry* sender = senderNode->value;
    for (auto* node = sender->listeners.firstNode(); node; node = sender->listeners.next(node)) {
        CObject* listener = node->key;
        uint32_t ownerThread = 0;
        CObjectEventBridge* bridge = nullptr;
        if (!CObject::findEventBridgeOwner(listener, &ownerThread, &bridge))
            continue;
        const CListenerEntry& registration = node->value;
        if (force || ownerThread != thisThread) {
            params.at(CString("listener")).setString(listener->fullName);
            params.at(CString("listener-proc")).setString(registration.handlerName);
            params.at(CString("listener-id")).setInt(listener->objectId);
            // A failed post ends the delivery before the call pass, so none of the collected
            // direct calls is made and the listeners after this one get nothing.
            if (CError* err = postToEventBridge(bridge, params))
                return finish(err, &kLocSendPost);
        } else {
            list->items.append(CDispatchItem{listener, registration.handler.plainHandler,
                                             registration.handler.paramHandler, registration.handler.takesParams});
        }
    }

    // Call pass. The count is read again before each call: a handler may
    // have removed later items.
    while (list->position < list->items.getCount()) {
        // The item is copied because the handler may unlisten, which shifts and shortens the list
        // it came from. A handler's error ends the delivery, and the remaining calls are dropped
        // with the list.
        CDispatchItem item = list->items[list->position];
        ++list->position;
        if (item.takesParams) {
            if (CError* err = item.paramHandler(item.listener, params))
                return finish(err, &kLocSendParamHandler);
        } else {
            if (CError* err = item.plainHandler(item.listener))
                return finish(err, &kLocSendPlainHandler);
        }
    }
    return finish(nullptr, nullptr);
}

CError* CNotifyServer::sendEventToServer(int32_t serverId, const CString& senderFullName, const CString& eventName,
                                         CEventParams& params)
{
    // The registry lock is kept for the whole send, so the server cannot be
    // destroyed under it.
    CCriticalSectionLock hold(serverRegistry.lock);
    auto* node = serverRegistry.servers.find(serverId);
    if (!node)
        return nullptr;
    // Being forced, this send only posts and makes no direct handler call, so no handler runs
    // while the registry lock is held.
    CError* err = node->value->sendEvent(senderFullName, eventName, params, true);
    return passError(err, kLocSendToServer);
}

} // namespace tmb
