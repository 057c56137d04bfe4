#pragma once

#include <cstdint>
#include <memory>

namespace tmb {

// The user-interface thread's message queue.
//
// The system creates no threads of its own: every window belongs to the
// thread that created it, and that thread has one in-process queue. A post
// from any thread only enqueues the message into the owning thread's queue and
// wakes that thread; the window's procedure runs later, on the owning thread,
// when it drains its queue (the host's editor idle call and the editor
// window's own event handling do that). Messages are delivered one at a time
// in posting order. The same pump delivers the window timers of the thread
// when they fall due; nextPlatformTimerDue tells a loop when to pump next.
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

// Destroys a window: its handle becomes invalid at once, its pending messages
// are dropped and its timers killed; nothing reaches its procedure any more.
// On the owning thread (also from inside the window's own procedure) the
// window goes at once. From another thread, the window is closed at once and
// removed by its own thread's next pump (or when that thread ends), a native
// window with its part on the display and the windows it owns, but without a
// destroy message; so an owner released on any thread leaves no window
// behind. A call of the window's procedure that is under way on its thread
// then is waited for, so that once this returns the owner may free what the
// procedure reads: call it from another thread without holding a lock that
// the procedure takes. True when the window is gone for the caller; false for
// an unknown window, which changes nothing. The windows of a thread that ends
// are destroyed with it.
bool destroyPlatformWindow(PlatformWindow window);

// True while the window exists.
bool isPlatformWindow(PlatformWindow window);

// The number of windows of all threads, windows destroyed from another
// thread that wait for their thread's next pump included. For tests that
// check that nothing is left behind.
int32_t platformWindowCount();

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
// window's procedure on this thread, and then the timer messages of the
// thread's timers that are due (see Window timers below). Messages posted
// while the pump runs (also by the procedures themselves) wait for the next
// pump, so a procedure that posts to its own window cannot keep the pump busy
// forever. Re-entrant: a procedure may pump. A pump that no procedure made
// also runs the thread's tasks, before and after the messages (see Thread
// tasks). Returns the number of messages delivered, timer messages included
// (tasks are not counted).
int32_t pumpPlatformMessages();

// Waits until the calling thread's queue holds a message, or one of its
// timers is due, or (outside every procedure) a task was handed to it, or
// the timeout (in milliseconds; negative waits without limit) has passed.
// True when a message or task is waiting or a timer is due, so that the
// next pump delivers something. Nothing is delivered.
bool waitPlatformMessage(int32_t timeoutMs);

// The number of posted messages waiting in the calling thread's queue (due
// timers are not counted).
int32_t pendingPlatformMessageCount();

// How many window procedures this layer has called on the calling thread
// that have not returned yet (0 outside every message). Code that would
// release what a running procedure uses waits until it is 0.
int32_t platformDispatchDepth();

// Calls a window procedure as this layer does, counted in the dispatch depth
// and behind the thread's gate (see PlatformThreadHold).
intptr_t callPlatformWindowProc(PlatformWindowProc procedure, PlatformWindow window, uint32_t message,
                                uintptr_t wParam, intptr_t lParam);

// ---------------------------------------------------------------------------
// Holding a thread out of its window procedures
//
// What a thread's window procedures reach is often more than their windows'
// owners: the views of an editor are drawn by its window's paints, its
// timers' and its event bridges' procedures, and by a settings store's
// procedure that announces changes to them. Code that releases such a whole
// on another thread than the windows' (a host closing an instance on another
// thread than its editor's) holds that thread: the hold waits until no
// procedure of the thread is under way and keeps new ones (and the thread's
// tasks, see below) from starting until released; the thread's own code
// outside its procedures goes on. Windows destroyed under the hold (see
// destroyPlatformWindow) never reach their procedures again.
//
// A thread inside a procedure that calls out of the system (a plug-in's
// call of its host, marked with PlatformCallOut) may wait there for anything
// the host holds, a lock the holder's own caller took among them: the hold
// does not wait for such a thread. It then holds the thread out of further
// procedures and tasks only, and holds() tells the holder that a procedure
// of the thread is under way and may go on at any time: the holder must
// leave what it reaches alone and hand its release to the thread (see
// postPlatformThreadTask).
//
// Lock order: a hold is taken before any lock that a procedure of the held
// thread may wait for, and the held thread waits for a hold only as it
// enters its outermost procedure or a task (never from inside one, and no
// lock of the plug-in is held around a pump), so the held thread cannot be
// waiting for its holder; the holder takes locks under the hold as it
// likes. Holds of one thread by several threads at once are allowed, also
// two threads holding each other from inside their own procedures while
// they call out; a hold of the calling thread itself holds nothing (its
// procedures cannot run under the code that holds it, except the ones it is
// called from: isPlatformWindowGroupRunning and platformDispatchDepth tell).

// The queue of a thread, kept for as long as a reference to it is.
struct PlatformThreadQueue;
using PlatformThreadRef = std::shared_ptr<PlatformThreadQueue>;

// The calling thread's queue.
PlatformThreadRef currentPlatformThread();

class PlatformThreadHold {
public:
    // Holds the thread of the queue (nothing for the calling thread's own or
    // for none); waits until no procedure of it is under way, or until the
    // one under way calls out.
    explicit PlatformThreadHold(PlatformThreadRef thread);
    ~PlatformThreadHold();
    PlatformThreadHold(const PlatformThreadHold&) = delete;
    PlatformThreadHold& operator=(const PlatformThreadHold&) = delete;

    // False when a procedure of the held thread is under way (it calls out):
    // what it reaches must stay as it is. True otherwise, also for the
    // calling thread's own queue and for none.
    bool holds() const { return outOfProcedures; }

private:
    PlatformThreadRef held;
    bool outOfProcedures = true;
};

// How many holds of other threads the calling thread has taken and not let
// go: code that would call out of the system (a plug-in's call of its
// host) makes no such call while it is above 0, since the host may wait
// there for a thread held (see PlatformCallOut).
int32_t platformThreadHoldsTaken();

// Marks a call out of the system made by the calling thread (a plug-in's
// call of its host) for as long as it lasts: inside a window procedure, a
// hold of the thread does not wait for the procedure meanwhile. Outside
// every procedure it changes nothing, and takes no lock (the audio thread
// calls its host too).
class PlatformCallOut {
public:
    PlatformCallOut();
    ~PlatformCallOut();
    PlatformCallOut(const PlatformCallOut&) = delete;
    PlatformCallOut& operator=(const PlatformCallOut&) = delete;

private:
    PlatformThreadQueue* queue = nullptr;
};

// Called by a thread each time it starts to wait for a hold to end, before
// it enters a procedure; null removes it. The hook runs with the thread's
// queue locked (it must not post or pump). For tests, which learn from it
// that the thread would have run a procedure under the hold.
using PlatformHoldWaitHook = void (*)();
void setPlatformHoldWaitHook(PlatformHoldWaitHook hook);

// ---------------------------------------------------------------------------
// Thread tasks
//
// A task is work handed to a thread for when it runs none of its window
// procedures: the thread runs it at the start or at the end of its next
// pump that no procedure called (in posting order, behind its gate as a
// procedure is, so that a hold of the thread keeps tasks from starting), or
// as it ends. A task that cannot do its work yet posts itself again for the
// next pump. Tasks posted while the thread runs its tasks wait for its next
// pump. A wait of the thread outside its procedures ends for a task.

using PlatformThreadTask = void (*)(void* data);

// Hands the task with its data to the thread (nothing for none). Safe from
// any thread; the data must stay valid until the task has run or has been
// cancelled.
void postPlatformThreadTask(const PlatformThreadRef& thread, PlatformThreadTask task, void* data);

// Takes the thread's tasks with that data out, before they run; the number
// taken out. A task that is running is not waited for: cancel the tasks of a
// thread that the caller holds (or of its own thread) to know that none of
// them runs.
int32_t cancelPlatformThreadTasks(const PlatformThreadRef& thread, void* data);

// ---------------------------------------------------------------------------
// Window groups
//
// The windows of one owner (a plug-in instance and its editor: the editor's
// windows, its timers', event bridges' and dialogs' windows) are made by many
// parts of it. Each window belongs to the group the code that made it runs
// in: the group of the window whose procedure made it, else the group a
// PlatformWindowGroupScope of the thread names (none by default). Whether a
// procedure of a group's window is under way on the calling thread tells an
// owner released from inside a procedure whether that procedure (and the
// owner's code it called) is its own.

using PlatformWindowGroup = uint64_t; // 0: none

// A new group, never one given before.
PlatformWindowGroup newPlatformWindowGroup();

// Windows the calling thread makes while the scope lasts belong to the
// group, unless a procedure called meanwhile belongs to another.
class PlatformWindowGroupScope {
public:
    explicit PlatformWindowGroupScope(PlatformWindowGroup group);
    ~PlatformWindowGroupScope();
    PlatformWindowGroupScope(const PlatformWindowGroupScope&) = delete;
    PlatformWindowGroupScope& operator=(const PlatformWindowGroupScope&) = delete;

private:
    PlatformWindowGroup outer;
};

// True while a procedure of a window of the group is under way on the
// calling thread (at any depth); false for no group.
bool isPlatformWindowGroupRunning(PlatformWindowGroup group);

// The group of a window (0 for none, or for an unknown window).
PlatformWindowGroup getPlatformWindowGroup(PlatformWindow window);

// ---------------------------------------------------------------------------
// Default procedure

// What a window procedure does with a message it does not handle: nothing,
// and the result 0.
intptr_t defaultPlatformWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---------------------------------------------------------------------------
// Window classes
//
// A window class names a procedure under which windows are created. The
// classes live in this module's process-wide table: registering a name that
// is present fails with kErrorClassAlreadyExists (so that a caller can accept
// a class it did not register and leave it alone), and creating a window of
// a name that is not registered fails with kErrorCannotFindClass. Names are
// compared exactly (UTF-8 bytes).

constexpr int32_t kErrorInvalidParameter = 87;     // an empty class name or a null procedure
constexpr int32_t kErrorCannotFindClass = 1407;    // no class of that name is registered
constexpr int32_t kErrorClassAlreadyExists = 1410; // the class name is taken
constexpr int32_t kErrorClassDoesNotExist = 1411;  // unregistering an unknown class

// Registers the class: 0, or one of the codes above.
int32_t registerPlatformWindowClass(const char* className, PlatformWindowProc procedure);

// Unregisters the class: 0, or kErrorClassDoesNotExist. Windows created
// under it keep their procedure until they are destroyed.
int32_t unregisterPlatformWindowClass(const char* className);

// Creates a window of the class, owned by the calling thread, with the
// class's procedure and the user data. None when the class is not registered;
// the code is then stored in *error when error is not null (0 on success).
PlatformWindow createPlatformWindowOfClass(const char* className, void* userData, int32_t* error = nullptr);

// ---------------------------------------------------------------------------
// Window timers
//
// A window timer belongs to a window and to the window's owning thread. When
// it falls due, the owning thread's next pump delivers the timer message
// (kPlatformTimerMessage, first parameter the timer's id, second 0) to the
// window's procedure, after the posted messages of that pump. Timers never
// queue up: a timer that fell due several times since the last pump is
// delivered once, and its next due time keeps the timer's phase (the next
// multiple of its period after now). Due timers are delivered in the order of
// their due times, timers due at the same moment in the order they were set.
// A timer set, reset or killed by a procedure during a pump takes effect at
// once; a timer set during a pump is not due before its period has passed.
// Destroying a window kills its timers; the timers of a thread that ends go
// with its windows.

// The timer message number as window procedures see it.
constexpr uint32_t kPlatformTimerMessage = 0x0113;

// The period bounds: shorter periods become 10 ms, longer ones 0x7FFFFFFF ms.
constexpr uint32_t kMinTimerPeriodMs = 10;
constexpr uint32_t kMaxTimerPeriodMs = 0x7FFFFFFF;

constexpr int32_t kErrorAccessDenied = 5; // the window belongs to another thread

// Starts the timer (window, id) with the period in milliseconds, due one
// period from now; a timer of the same window and id is replaced and starts
// its period anew. Only the window's owning thread sets its timers. Returns 0,
// or kErrorInvalidWindowHandle for an unknown window, or kErrorAccessDenied
// for a window of another thread.
int32_t setPlatformTimer(PlatformWindow window, uintptr_t id, uint32_t periodMs);

// Stops the timer (window, id) of the calling thread: true when it existed.
bool killPlatformTimer(PlatformWindow window, uintptr_t id);

// Milliseconds until the calling thread's next timer falls due: 0 when one is
// due now, -1 when the thread has no timer. A host idle call or an editor
// loop waits at most this long before it pumps again.
int32_t nextPlatformTimerDue();

// The timers' clock: monotonic milliseconds. The default is the system's
// steady clock; a test installs its own clock to drive timers without waiting
// (null restores the default). The clock governs the timers only; the
// timeout of waitPlatformMessage is real time.
using PlatformClock = int64_t (*)();
void setPlatformClock(PlatformClock clock);
int64_t platformTickCount();

// Called by waitPlatformMessage on the waiting thread each time it is about
// to sleep, after its last look at the queue: a post made from then on is
// one the sleep must wake for. The hook may run with the thread's queue
// locked (it must not post or pump); null removes it. For tests, which use it to
// post, or move their clock, once the waiter really waits.
using PlatformWaitHook = void (*)();
void setPlatformWaitHook(PlatformWaitHook hook);

} // namespace tmb
