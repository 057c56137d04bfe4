#pragma once

#include "Core/CAttrValueMap.h"
#include "Core/CError.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

// The window message an event bridge posts to its hidden window: wParam 0,
// lParam the id of the queued event (sign-extended from 32 bits).
constexpr uint32_t MsgBridgeEvent = 0x1400;

// The interface of an event bridge: it takes a copy of an event's parameters
// on any thread and later hands the copy to its owner on the thread that
// created the bridge. CUIEventBridge is the one implementation.
//
// Every bridge is entered in a process-wide set of live bridges while it
// exists. Code that reached a bridge through an object tree that another
// thread may be tearing down posts through postToEventBridge, which never
// touches a bridge that has left that set; an implementation leaves the set
// (retireEventBridge) first thing in its destructor, so that no post is in
// progress while it is taken apart.
class CObjectEventBridge : public CCheckedObject {
public:
    CObjectEventBridge();
    virtual ~CObjectEventBridge();
    CObjectEventBridge(const CObjectEventBridge&) = delete;
    CObjectEventBridge& operator=(const CObjectEventBridge&) = delete;

    // Copies the parameters into the bridge's queue and posts their delivery;
    // any thread; never runs a handler itself.
    virtual CError* postEvent(const CEventParams& params) = 0;
};

// The empty interface a bridge's owner implements besides CObject.
class CObjectEventBridgeHandler {};

// Posts to a bridge while it is alive (the set's lock is held for the whole
// post, so the bridge cannot be destroyed under it); a bridge that is gone or
// being destroyed refuses the post with the error a post to a destroyed
// window gives, and is never touched.
CError* postToEventBridge(CObjectEventBridge* bridge, const CEventParams& params);

// Takes a bridge out of the live set, waiting for a post to it in progress;
// later posts through postToEventBridge are refused. Repeating it is harmless.
void retireEventBridge(CObjectEventBridge* bridge);

// Whether the bridge is in the live set.
bool isLiveEventBridge(const CObjectEventBridge* bridge);

// The 32-bit id of the calling thread, as event-bridge owners record it.
uint32_t getCurrentThreadId();

} // namespace tmb
