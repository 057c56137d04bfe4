#pragma once

#include "Core/CAttrValueMap.h"
#include "Core/CError.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"
#include "Platform/MessageQueue.h"

#include <cstdint>

namespace tmb {

class CStdEventBridge;

// The cross-thread event bridge. A post, on any thread, stores a copy of the
// event's parameters in the queue under a fresh id and posts MsgBridgeEvent
// with that id to the bridge's hidden window; the thread that created the
// bridge (the user-interface thread) receives the message when it pumps its
// queue, takes the copy out of the queue and hands it to the owner's
// runBridgedEvent. Events run one at a time, in the order of their messages.
class CUIEventBridge : public CObjectEventBridge {
public:
    // Creates the hidden window on the calling thread, which becomes the
    // bridge's thread. A window that cannot be made leaves the bridge without
    // one: its posts are then refused.
    explicit CUIEventBridge(CStdEventBridge* owner);
    // On the bridge's thread: leaves the live set (waiting for a post in
    // progress), destroys the window (its pending messages are dropped), then
    // frees every queued event unrun.
    ~CUIEventBridge() override;

    // Any thread. The copy drops cached text conversions and setter marks.
    // A post that cannot be delivered (window gone, queue full) leaves
    // nothing queued and returns the posting error.
    CError* postEvent(const CEventParams& params) override;

    // On the bridge's thread, for MsgBridgeEvent: runs the queued event of
    // that id through the owner (an id not queued: nothing).
    CError* deliverEvent(int32_t id);

    // The procedure of the hidden window, run under the floating-point guard.
    static intptr_t bridgeWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    CStdEventBridge* getOwner() const { return owner; }
    PlatformWindow getWindow() const { return window; }
    // Number of events queued and not yet delivered.
    int32_t getQueuedCount();

private:
    CStdEventBridge* owner;
    PlatformWindow window = nullptr;
    CCriticalSection lock{4000};
    int32_t nextId = 0;
    CTreeMap<int32_t, CEventParams> queue;
};

} // namespace tmb
