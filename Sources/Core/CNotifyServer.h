#pragma once

#include "Core/CAttrValueMap.h"
#include "Core/CClassInfo.h"
#include "Core/CError.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/Memory.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

class CObject;

// The event server and object-id source of one instance or editor tree (the
// shared tree has none). A listener registers one of its commands for a named
// event of a sender, named by its full name; a send delivers the event to the
// handlers registered for that sender: at once on the sending thread when the
// listener's event-bridge owner belongs to that thread, otherwise posted
// through the owner's bridge. Listeners without an owner are never called.
//
// Locks: the registry lock, then the map lock, then an event's lock; the map
// lock is released before an event lock is taken. An event's lock is held for
// a whole registration, removal or delivery, handler calls included; it is
// re-entrant, so a handler may send, listen and unlisten on its own thread.
class CNotifyServer : public CCheckedObject {
public:
    // One listener of one sender and event.
    struct CListenerEntry {
        CCommandEntry handler;
        CString handlerName; // sent along when the event is posted
    };

    // The listeners of one sender and event, visited in ascending order of
    // their addresses.
    struct CSenderEntry : CCheckedObject {
        CTreeMap<CObject*, CListenerEntry> listeners;
    };

    // One handler call of a delivery in progress.
    struct CDispatchItem {
        CObject* listener;
        CPlainHandler plainHandler;
        CParamHandler paramHandler;
        bool takesParams;
    };

    // The calls of one delivery; position is the index of the next call (it
    // is advanced before each call).
    struct CDispatchList : CCheckedObject {
        CSmallArray<CDispatchItem, 16> items;
        int32_t position = 0;
    };

    // One event name that was ever listened to; it stays until the server
    // is destroyed, so a pointer to it outlives the map lock.
    struct CEventEntry : CCheckedObject {
        CString name;
        CCriticalSection lock{4000};
        CNameMap<CSenderEntry*> senders;               // owned
        CSmallArray<CDispatchList*, 4> dispatchStack;  // owned, innermost last
        ~CEventEntry();
    };

    // fields
    int32_t id = 0;
    CCriticalSection objectIdLock{4000};
    int32_t nextObjectId = 0;
    CCriticalSection mapLock{4000};
    CNameMap<CEventEntry*> events; // owned

    // Takes the next id of the process and enters the server in the registry.
    CNotifyServer();
    // Leaves the registry and frees everything. Must not overlap a send of
    // this server.
    ~CNotifyServer();
    void destroyAndDelete() { delete this; }

    int32_t getId() const { return id; }
    // The id of the next object bound to the server (under the object-id lock).
    int32_t takeObjectId();

    // Registers (or re-registers, replacing the handler) the listener's
    // command for the sender's event.
    void addListener(CObject* listener, const CCommandEntry& handler, const CString& handlerName,
                     const CString& senderFullName, const CString& eventName);
    // Removes one registration, also from the deliveries in progress; an
    // unknown registration is ignored.
    void removeListener(CObject* listener, const CString& senderFullName, const CString& eventName);
    // Delivers one event. params gets "sender" and "event-name" (and, for
    // posted listeners, "listener", "listener-id" and "listener-proc"). With
    // force every listener that has a bridge owner gets a post, also on its
    // own thread.
    CError* sendEvent(const CString& senderFullName, const CString& eventName, CEventParams& params, bool force);
    // A forced send through the server of that id; an unknown id: none.
    static CError* sendEventToServer(int32_t serverId, const CString& senderFullName, const CString& eventName,
                                     CEventParams& params);

    // Find-or-insert of an event entry; called with the map lock held.
    CEventEntry* findOrInsertEvent(const CString& eventName);

    // Registry inspection (tests): whether a server of that id is registered.
    static bool isServerRegistered(int32_t serverId);
};

} // namespace tmb
