#pragma once

#include "Core/CTreeMap.h"
#include "Core/Memory.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

class CBridge;

// The record a base notifies with. The first field names the originator of
// the change (callbacks compare it with their owner to skip changes their
// owner made), the second holds the key; a base may derive a longer record.
struct CBridgeNotify {
    const void* source = nullptr;
    int64_t key = 0;
};

// The observable end of a thread-safe notification link. Bridges connect to
// a base under a key; notify calls back every bridge connected under the
// record's key, on the notifying thread, in ascending order of the bridges'
// addresses.
//
// A base is entered in the process-wide liveness registry for its whole life,
// so either end may be destroyed first, on any thread. Classes derived from
// CBridgeBase call detachBridges() first thing in their destructor, so that
// no bridge reaches a half-destroyed object (translateKey overrides run on
// the connecting thread).
//
// Locks: the bridge's lock, then a registry bucket lock, then the base's lock
// (connect, disconnect); a dying base takes its bucket lock, its own lock and
// then each bridge's lock one at a time, never nested. notify holds the
// base's lock while it calls the callbacks: they run one at a time per base
// and must not connect or disconnect bridges (that would take a bridge lock
// under the base's lock); work for another thread is posted. A callback may
// notify the same base again (a nested run).
class CBridgeBase : public CCheckedObject {
public:
    CBridgeBase();
    CBridgeBase(const CBridgeBase&) = delete;
    CBridgeBase& operator=(const CBridgeBase&) = delete;
    virtual ~CBridgeBase();

    // The key a bridge is registered and notified under, for the key it asks
    // for. Identity here. Runs while the connecting bridge's lock and the
    // bucket lock are held, before the base's lock is taken.
    virtual int64_t translateKey(int64_t key);

    // Calls onNotify of every bridge registered under the record's key (key 0
    // when there is no record), with the record.
    void notify(const CBridgeNotify* record);

    // Removes the bridge's registration under the key; an absent key or a
    // bridge that is not registered changes nothing.
    void removeBridge(CBridge* bridge, int64_t key);

    // Inspection: the number of keys with bridges, and of bridges under a key.
    int32_t getKeyCount();
    int32_t getBridgeCount(int64_t key);

protected:
    // Leaves the liveness registry and detaches every bridge (their base
    // becomes none, their key stays). From then on no bridge reaches this
    // base. Runs once; the destructor runs it when a derived class did not.
    void detachBridges();

private:
    friend class CBridge;
    using BridgeSet = CTreeSet<CBridge*>;

    // Registers the bridge under the key (under the base's lock).
    void addBridge(CBridge* bridge, int64_t key);

    CCriticalSection bridgeLock{4000};
    CTreeMap<int64_t, BridgeSet> bridgeMap;
    bool detached = false;
};

} // namespace tmb
