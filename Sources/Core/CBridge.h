#pragma once

#include "Core/CBridgeBase.h"
#include "Core/Memory.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

// The observer end of a notification link: connected to at most one base
// under one key, called back (onNotify, on the notifying thread) whenever the
// base notifies that key.
//
// A bridge touches its base only after finding it live in the liveness
// registry, so a base may be destroyed first; its bridges then become
// unconnected. The owner of a bridge disconnects it (connect with no base)
// before the bridge's own class is torn down: the destructor disconnects as
// well, but by then a notification running on another thread could already
// reach a half-destroyed callback. A bridge destroyed while its base is being
// destroyed on another thread waits until that base has let go of it.
class CBridge : public CCheckedObject {
public:
    CBridge();
    CBridge(const CBridge&) = delete;
    CBridge& operator=(const CBridge&) = delete;
    // Disconnects from a live base.
    virtual ~CBridge();

    // The callback. The record is none when the base notified without one.
    virtual void onNotify(const CBridgeNotify* record) = 0;

    // Moves the bridge to the new base under the key the base makes of
    // askedKey (CBridgeBase::translateKey); no base disconnects. Connecting
    // to a base that is not live keeps the base pointer without registering
    // (no notification arrives) and leaves the key as it was.
    void connect(CBridgeBase* newBase, int64_t askedKey);

    CBridgeBase* getBase();
    int64_t getKey();
    // Whether the bridge is registered at its base.
    bool isRegistered();

protected:
    CCriticalSection lock{4000};
    CBridgeBase* base = nullptr;
    int64_t key = 0;

private:
    friend class CBridgeBase;

    // With the lock held: removes the registration at the current base. While
    // that base is being destroyed on another thread the lock is left until
    // the base has detached this bridge.
    void leaveBaseLocked();

    bool registered = false;
};

} // namespace tmb
