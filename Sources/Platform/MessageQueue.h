#pragma once

#include <cstdint>

namespace tmb {

// The user-interface thread's message queue.
//
// The system creates no threads of its own: every window belongs to the
// thread that created it, and that thread has one in-process queue. A post
// from any thread only enqueues the message into the owning thread's queue and
// wakes that thread; the window's procedure runs later, on the owning thread,
// when it drains its queue (the host's editor idle call and the editor
// window's own event handling do that). Messages are delivered one at a time
// in posting order.
//
// A window handle is an opaque, never reused id; it is never dereferenced, so
// a handle of a destroyed window (or of a window whose thread has ended) is
// safely refused. Windows here carry no pixels: the hidden windows of the
// event bridge, the timers and the dialogs, and later the editor window, are
// all message targets of this layer.

struct PlatformWindowId;
using PlatformWindow = PlatformWindowId*;

// The window procedure: the window, the message number and its two
// parameters. The result is returned to nobody for posted messages; it is
// kept for procedures that are also called directly.
using PlatformWindowProc = intptr_t (*)(PlatformWindow window, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam);

// System error codes of the posting call (the codes message texts show).
constexpr int32_t kErrorInvalidWindowHandle = 1400; // the window does not exist (any more)
constexpr int32_t kErrorNotEnoughQuota = 1816;      // the owning thread's queue is full

// The most messages one thread's queue holds; a post beyond fails with
// kErrorNotEnoughQuota instead of growing without bound while the thread
// does not drain its queue.
constexpr int32_t kMaxQueuedMessages = 10000;

// Creates a window owned by the calling thread with its procedure and user
// data. Never fails for a valid procedure; a null procedure gives none.
PlatformWindow createPlatformWindow(PlatformWindowProc procedure, void* userData);

// Destroys a window: its handle becomes invalid at once and its pending
// messages are dropped, never delivered. Only the owning thread destroys a
// window (also from inside the window's own procedure); false for an unknown
// window or a call from another thread, which changes nothing. The windows of
// a thread that ends are destroyed with it.
bool destroyPlatformWindow(PlatformWindow window);

// True while the window exists.
bool isPlatformWindow(PlatformWindow window);

// The window's user data (null for an unknown window) and its replacement
// (false for an unknown window).
void* getPlatformWindowUserData(PlatformWindow window);
bool setPlatformWindowUserData(PlatformWindow window, void* userData);

// Enqueues the message for the window's owning thread and wakes it; never
// runs the procedure itself. Safe from any thread. Returns 0, or
// kErrorInvalidWindowHandle when the window does not exist, or
// kErrorNotEnoughQuota when the owning thread's queue is full.
int32_t postPlatformMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Delivers the calling thread's queued messages, in posting order, each to its
// window's procedure on this thread. Messages posted while the pump runs
// (also by the procedures themselves) wait for the next pump, so a procedure
// that posts to its own window cannot keep the pump busy forever. Re-entrant:
// a procedure may pump. Returns the number of messages delivered.
int32_t pumpPlatformMessages();

// Waits until the calling thread's queue holds a message or the timeout (in
// milliseconds; negative waits without limit) has passed. True when a message
// is waiting. Nothing is delivered.
bool waitPlatformMessage(int32_t timeoutMs);

// The number of messages waiting in the calling thread's queue.
int32_t pendingPlatformMessageCount();

} // namespace tmb
