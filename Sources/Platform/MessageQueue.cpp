#include "Platform/MessageQueue.h"

#include "Platform/NativeWindowBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tmb {

namespace {

struct QueuedMessage {
    uint64_t sequence;
    uint64_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// The posted messages of one thread: a ring that grows (doubling) only when
// it is full, so that a steady flow of posts, from the audio thread too,
// neither allocates nor frees once the ring has reached its working size.
class MessageRing {
public:
    MessageRing() : slots(kInitialSlots) {}

    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    const QueuedMessage& front() const { return slots[head]; }
    void push_back(const QueuedMessage& m)
    {
        if (count == slots.size())
            grow();
        slots[(head + count) % slots.size()] = m;
        ++count;
    }
    void pop_front()
    {
        head = (head + 1) % slots.size();
        --count;
    }
    void clear()
    {
        head = 0;
        count = 0;
    }
    // Removes the messages that match, keeping the order of the others.
    template <typename Pred>
    void removeIf(Pred pred)
    {
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            const QueuedMessage m = slots[(head + i) % slots.size()];
            if (!pred(m))
                slots[(head + kept++) % slots.size()] = m;
        }
        count = kept;
    }

private:
    static constexpr size_t kInitialSlots = 64;
    void grow()
    {
        std::vector<QueuedMessage> bigger(slots.size() * 2);
        for (size_t i = 0; i < count; ++i)
            bigger[i] = slots[(head + i) % slots.size()];
        slots.swap(bigger);
        head = 0;
    }
    std::vector<QueuedMessage> slots;
    size_t head = 0;
    size_t count = 0;
};

// One window timer. Timers are set, killed and delivered only by the owning
// thread, but they live under the queue's lock so that a wait can see them.
struct TimerRecord {
    uint64_t window;
    uintptr_t id;
    int64_t periodMs;
    int64_t due;    // clock time of the next delivery
    uint64_t order; // when it was (re)set: orders timers due at the same time
};

struct TaskRecord {
    uint64_t sequence;
    PlatformThreadTask run;
    void* data;
};

} // namespace

// One thread's queue. Shared by the thread (through its thread-local holder),
// by the windows it owns and by the threads that hold it (PlatformThreadHold).
struct PlatformThreadQueue {
    std::mutex mutex;
    std::condition_variable wake;
    // The gate between the thread's window procedures and the other threads
    // that hold it, guarded by the mutex: the thread enters its outermost
    // procedure (or a task) only while no thread holds it (inProcedure is set
    // until that procedure returns), and a hold waits until inProcedure is
    // clear or the procedure calls out (callingOut counts the calls out under
    // way inside procedures). Both sides wait on gate.
    std::condition_variable gate;
    bool inProcedure = false;
    int32_t holders = 0;
    int32_t callingOut = 0;
    // Tasks handed to the thread, run outside its procedures.
    std::vector<TaskRecord> tasks;
    uint64_t nextTaskSequence = 1;
    MessageRing messages;
    uint64_t nextSequence = 1;
    std::vector<TimerRecord> timers;
    uint64_t nextTimerOrder = 1;
    // Windows of this thread that another thread has destroyed: closed
    // already, removed from the table by this thread's next pump.
    std::vector<uint64_t> closedWindows;
    // Signalled by every post once a wait of the thread also watches the
    // display connection (poll cannot wait on the condition variable).
    std::atomic<int> wakeFd{-1};

    ~PlatformThreadQueue()
    {
        if (int fd = wakeFd.load(); fd >= 0)
            close(fd);
    }
};

namespace {

struct WindowRecord {
    PlatformWindowProc procedure;
    void* userData;
    std::shared_ptr<PlatformThreadQueue> queue;
    // Destroyed from another thread: to everyone but its own thread's next
    // pump, which removes it, the window no longer exists.
    bool closed = false;
    // Calls of its procedure under way on its thread (nested ones counted).
    // A closed window stays in the table until they have returned.
    int32_t running = 0;
    PlatformWindowGroup group = 0;
};

// The process-wide window table. Lock order: the table's lock, then a queue's
// lock; no lock of this layer is held while a window procedure runs. The
// table is never destroyed, so that threads ending during the process's
// static destruction still find it.
struct WindowClassRecord {
    PlatformWindowProc procedure;
    uint32_t style;
};

struct WindowTable {
    std::mutex mutex;
    // Signalled when the last running call of a closed window's procedure
    // returns and when a thread's windows go with it.
    std::condition_variable procedureReturned;
    std::unordered_map<uint64_t, WindowRecord> windows;
    uint64_t nextId = 1;
    std::unordered_map<std::string, WindowClassRecord> classes;
};

WindowTable& windowTable()
{
    static WindowTable* table = new WindowTable;
    return *table;
}

uint64_t idOf(PlatformWindow window)
{
    return (uint64_t)(uintptr_t)window;
}

PlatformWindow handleOf(uint64_t id)
{
    return (PlatformWindow)(uintptr_t)id;
}

void runTasksAtThreadEnd(const std::shared_ptr<PlatformThreadQueue>& own);

// The calling thread's queue. When the thread ends, its tasks run, its
// windows go away with it, as windows do when their thread ends, and its
// pending messages are dropped; later posts to those windows fail as posts
// to destroyed windows.
struct ThreadQueueHolder {
    std::shared_ptr<PlatformThreadQueue> queue = std::make_shared<PlatformThreadQueue>();

    ~ThreadQueueHolder()
    {
        // What was handed to the thread is done before its windows go.
        runTasksAtThreadEnd(queue);
        forgetPlatformNativeWindowsOfThread();
        WindowTable& table = windowTable();
        {
            std::lock_guard<std::mutex> tableLock(table.mutex);
            std::erase_if(table.windows, [this](const auto& entry) { return entry.second.queue == queue; });
            std::lock_guard<std::mutex> queueLock(queue->mutex);
            queue->messages.clear();
            queue->timers.clear();
            queue->closedWindows.clear();
        }
        table.procedureReturned.notify_all();
    }
};

const std::shared_ptr<PlatformThreadQueue>& currentQueue()
{
    thread_local ThreadQueueHolder holder;
    return holder.queue;
}

std::atomic<PlatformClock> installedClock{nullptr};
std::atomic<PlatformWaitHook> installedWaitHook{nullptr};
std::atomic<PlatformHoldWaitHook> installedHoldWaitHook{nullptr};
std::atomic<PlatformWindowGroup> lastWindowGroup{0};

// The group of the windows the thread makes now, and the groups of the
// procedures under way on it, innermost first.
thread_local PlatformWindowGroup creationGroup = 0;
struct RunningGroup {
    PlatformWindowGroup group;
    const RunningGroup* outer;
};
thread_local const RunningGroup* runningGroups = nullptr;

// A procedure of a window of the group under way: windows it makes join the
// group.
class GroupFrame {
public:
    explicit GroupFrame(PlatformWindowGroup group) : frame{group, runningGroups}, outerCreation(creationGroup)
    {
        runningGroups = &frame;
        creationGroup = group;
    }
    ~GroupFrame()
    {
        runningGroups = frame.outer;
        creationGroup = outerCreation;
    }
    GroupFrame(const GroupFrame&) = delete;
    GroupFrame& operator=(const GroupFrame&) = delete;

private:
    RunningGroup frame;
    PlatformWindowGroup outerCreation;
};

void runWaitHook()
{
    if (PlatformWaitHook hook = installedWaitHook.load())
        hook();
}

// Called with the table's lock held.
PlatformWindow addWindow(WindowTable& table, PlatformWindowProc procedure, void* userData,
                         const std::shared_ptr<PlatformThreadQueue>& queue)
{
    uint64_t id = table.nextId++;
    WindowRecord record{procedure, userData, queue};
    record.group = creationGroup;
    table.windows.emplace(id, std::move(record));
    return handleOf(id);
}

// The record of a window that exists (closed ones do not), or null. Called
// with the table's lock held.
WindowRecord* liveWindowLocked(WindowTable& table, uint64_t window)
{
    auto it = table.windows.find(window);
    return it == table.windows.end() || it->second.closed ? nullptr : &it->second;
}

thread_local int32_t dispatchDepth = 0;
// Holds of other threads the calling thread has taken (PlatformThreadHold).
thread_local int32_t holdsTaken = 0;

// One window procedure call (or task) of the calling thread, counted in its
// dispatch depth. The outermost one passes the thread's gate: it waits while
// another thread holds the thread, and keeps holds waiting until it returns
// (or calls out).
class ProcedureScope {
public:
    ProcedureScope()
    {
        if (dispatchDepth++ > 0)
            return;
        queue = currentQueue().get();
        std::unique_lock<std::mutex> lock(queue->mutex);
        if (queue->holders > 0)
            if (PlatformHoldWaitHook hook = installedHoldWaitHook.load())
                hook();
        queue->gate.wait(lock, [this] { return queue->holders == 0; });
        queue->inProcedure = true;
    }
    ~ProcedureScope()
    {
        --dispatchDepth;
        if (!queue)
            return;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->inProcedure = false;
        }
        queue->gate.notify_all();
    }
    ProcedureScope(const ProcedureScope&) = delete;
    ProcedureScope& operator=(const ProcedureScope&) = delete;

private:
    PlatformThreadQueue* queue = nullptr; // set for the outermost call
};

// Calls the procedure of a window of the calling thread, looked up once the
// thread has passed its gate, and counts the call as running on the window
// until it returns (a destroy from another thread waits for it). False, and
// no call, when the window does not exist (any more) or belongs to another
// thread.
bool dispatchToOwnWindow(uint64_t window, const std::shared_ptr<PlatformThreadQueue>& own, uint32_t message,
                         uintptr_t wParam, intptr_t lParam, intptr_t* result)
{
    ProcedureScope scope;
    WindowTable& table = windowTable();
    PlatformWindowProc procedure;
    PlatformWindowGroup group;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        WindowRecord* record = liveWindowLocked(table, window);
        if (!record || record->queue != own)
            return false;
        procedure = record->procedure;
        group = record->group;
        ++record->running;
    }
    struct Running {
        WindowTable& table;
        uint64_t window;
        ~Running()
        {
            bool returned = false;
            {
                std::lock_guard<std::mutex> lock(table.mutex);
                auto it = table.windows.find(window);
                if (it != table.windows.end())
                    returned = --it->second.running == 0 && it->second.closed;
            }
            if (returned)
                table.procedureReturned.notify_all();
        }
    } running{table, window};
    GroupFrame frame(group);
    const intptr_t r = procedure(handleOf(window), message, wParam, lParam);
    if (result)
        *result = r;
    return true;
}

// Removes the windows of the calling thread that other threads destroyed. A
// native window's part on the display (and the windows it owns) goes here,
// on the thread that made it; its destroy message finds no procedure, since
// its owner let go of it already.
void removeClosedWindows(const std::shared_ptr<PlatformThreadQueue>& own)
{
    std::vector<uint64_t> closed;
    {
        std::lock_guard<std::mutex> queueLock(own->mutex);
        if (own->closedWindows.empty())
            return;
        closed.swap(own->closedWindows);
    }
    WindowTable& table = windowTable();
    std::vector<uint64_t> stillRunning;
    for (uint64_t id : closed) {
        beginPlatformWindowDestroy(handleOf(id));
        std::lock_guard<std::mutex> tableLock(table.mutex);
        auto it = table.windows.find(id);
        if (it == table.windows.end() || !it->second.closed)
            continue;
        // A procedure of it still running under this (nested) pump: removed
        // by a pump after it has returned.
        if (it->second.running > 0)
            stillRunning.push_back(id);
        else
            table.windows.erase(it);
    }
    if (stillRunning.empty())
        return;
    std::lock_guard<std::mutex> queueLock(own->mutex);
    own->closedWindows.insert(own->closedWindows.end(), stillRunning.begin(), stillRunning.end());
}

void wakeQueue(PlatformThreadQueue& queue)
{
    queue.wake.notify_all();
    if (int fd = queue.wakeFd.load(); fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
    }
}

// Runs the tasks handed to the calling thread before this call, one at a
// time, each taken out only once the thread has passed its gate (a holder
// cancelling tasks never misses one that is about to run). Only outside every
// procedure. True when a task ran.
bool runThreadTasks(const std::shared_ptr<PlatformThreadQueue>& own)
{
    if (dispatchDepth > 0)
        return false;
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(own->mutex);
        if (own->tasks.empty())
            return false;
        last = own->nextTaskSequence - 1;
    }
    bool ran = false;
    for (;;) {
        ProcedureScope scope;
        TaskRecord task;
        {
            std::lock_guard<std::mutex> lock(own->mutex);
            if (own->tasks.empty() || own->tasks.front().sequence > last)
                break;
            task = own->tasks.front();
            own->tasks.erase(own->tasks.begin());
        }
        task.run(task.data);
        ran = true;
    }
    return ran;
}

// The tasks of a thread that ends, those handed to it meanwhile too. The
// gate is passed first: a holder that found the thread in a procedure hands
// its task over before it lets go.
void runTasksAtThreadEnd(const std::shared_ptr<PlatformThreadQueue>& own)
{
    {
        ProcedureScope gate;
    }
    while (runThreadTasks(own))
        ;
}

// Milliseconds from now until the earliest timer is due (0 when one is due
// already), or -1 without timers. Called with the queue's lock held.
int64_t timerDelayLocked(const PlatformThreadQueue& queue, int64_t now)
{
    if (queue.timers.empty())
        return -1;
    int64_t earliest = queue.timers.front().due;
    for (const TimerRecord& t : queue.timers)
        earliest = std::min(earliest, t.due);
    return std::max<int64_t>(earliest - now, 0);
}

// Delivers the timer messages of the timers that are due now, in the order of
// their due times. Each timer is checked again just before its delivery: an
// earlier procedure may have killed or reset it, or a nested pump may have
// delivered it already.
int32_t deliverDueTimers(const std::shared_ptr<PlatformThreadQueue>& own)
{
    struct Due {
        uint64_t window;
        uintptr_t id;
        int64_t due;
        uint64_t order;
    };
    const int64_t now = platformTickCount();
    std::vector<Due> due;
    {
        std::lock_guard<std::mutex> lock(own->mutex);
        for (const TimerRecord& t : own->timers)
            if (t.due <= now)
                due.push_back(Due{t.window, t.id, t.due, t.order});
    }
    if (due.empty())
        return 0;
    std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    int32_t delivered = 0;
    for (const Due& d : due) {
        {
            std::lock_guard<std::mutex> lock(own->mutex);
            auto it = std::find_if(own->timers.begin(), own->timers.end(), [&](const TimerRecord& t) {
                return t.window == d.window && t.id == d.id;
            });
            if (it == own->timers.end() || it->due > now)
                continue;
            // Missed periods are not made up: the next due time is the first
            // one of the timer's phase after now.
            it->due += it->periodMs;
            if (it->due <= now)
                it->due += ((now - it->due) / it->periodMs + 1) * it->periodMs;
        }
        if (dispatchToOwnWindow(d.window, own, kPlatformTimerMessage, d.id, 0, nullptr))
            ++delivered;
    }
    return delivered;
}

} // namespace

PlatformWindow createPlatformWindow(PlatformWindowProc procedure, void* userData)
{
    if (!procedure)
        return nullptr;
    const std::shared_ptr<PlatformThreadQueue>& queue = currentQueue();
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return addWindow(table, procedure, userData, queue);
}

bool destroyPlatformWindow(PlatformWindow window)
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    WindowTable& table = windowTable();
    {
        std::shared_ptr<PlatformThreadQueue> owner;
        {
            std::lock_guard<std::mutex> tableLock(table.mutex);
            WindowRecord* record = liveWindowLocked(table, idOf(window));
            if (!record)
                return false;
            if (record->queue != own) {
                // A window of another thread: closed at once, with its waiting
                // messages and its timers, so that nothing reaches its
                // procedure any more; its own thread removes it, with its
                // native part, at its next pump (or when it ends).
                owner = record->queue;
                record->closed = true;
                std::lock_guard<std::mutex> queueLock(owner->mutex);
                owner->messages.removeIf([id = idOf(window)](const QueuedMessage& m) { return m.window == id; });
                std::erase_if(owner->timers, [id = idOf(window)](const TimerRecord& t) { return t.window == id; });
                owner->closedWindows.push_back(idOf(window));
            }
        }
        if (owner) {
            wakeQueue(*owner);
            // A call of its procedure under way on its thread is waited for:
            // once this returns, the owner may free what the procedure uses.
            std::unique_lock<std::mutex> tableLock(table.mutex);
            table.procedureReturned.wait(tableLock, [&] {
                auto it = table.windows.find(idOf(window));
                return it == table.windows.end() || it->second.running == 0;
            });
            return true;
        }
    }
    // A native window hears of its end first and takes its native part (and
    // the windows it owns) down; a nested destroy of the same window from
    // inside that changes nothing more.
    if (!beginPlatformWindowDestroy(window))
        return true;
    std::lock_guard<std::mutex> tableLock(table.mutex);
    auto it = table.windows.find(idOf(window));
    if (it == table.windows.end())
        return true;
    table.windows.erase(it);
    std::lock_guard<std::mutex> queueLock(own->mutex);
    own->messages.removeIf([id = idOf(window)](const QueuedMessage& m) { return m.window == id; });
    std::erase_if(own->timers, [id = idOf(window)](const TimerRecord& t) { return t.window == id; });
    return true;
}

bool isPlatformWindow(PlatformWindow window)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return liveWindowLocked(table, idOf(window)) != nullptr;
}

int32_t platformWindowCount()
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return (int32_t)table.windows.size();
}

void* getPlatformWindowUserData(PlatformWindow window)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    WindowRecord* record = liveWindowLocked(table, idOf(window));
    return record ? record->userData : nullptr;
}

bool setPlatformWindowUserData(PlatformWindow window, void* userData)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    WindowRecord* record = liveWindowLocked(table, idOf(window));
    if (!record)
        return false;
    record->userData = userData;
    return true;
}

int32_t postPlatformMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::shared_ptr<PlatformThreadQueue> queue;
    {
        WindowTable& table = windowTable();
        std::lock_guard<std::mutex> tableLock(table.mutex);
        WindowRecord* record = liveWindowLocked(table, idOf(window));
        if (!record)
            return kErrorInvalidWindowHandle;
        queue = record->queue;
        // Enqueued under the table's lock: once destroyPlatformWindow has
        // returned, no message of that window can be waiting anywhere.
        std::lock_guard<std::mutex> queueLock(queue->mutex);
        if ((int64_t)queue->messages.size() >= kMaxQueuedMessages)
            return kErrorNotEnoughQuota;
        queue->messages.push_back(QueuedMessage{queue->nextSequence++, idOf(window), message, wParam, lParam});
    }
    wakeQueue(*queue);
    return 0;
}

int32_t pumpPlatformMessages()
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    // The tasks first (outside every procedure), then the display's input,
    // the posted messages and timers, then the paints of the windows with an
    // update region, and the tasks handed over meanwhile.
    runThreadTasks(own);
    removeClosedWindows(own);
    int32_t delivered = pumpPlatformNativeInput();
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(own->mutex);
        last = own->nextSequence - 1;
    }
    for (;;) {
        QueuedMessage m;
        {
            std::lock_guard<std::mutex> lock(own->mutex);
            if (own->messages.empty() || own->messages.front().sequence > last)
                break;
            m = own->messages.front();
            own->messages.pop_front();
        }
        // A window closed by another thread from here on gets no call; one
        // closed while its procedure runs stays until the call returns.
        if (dispatchToOwnWindow(m.window, own, m.message, m.wParam, m.lParam, nullptr))
            ++delivered;
    }
    delivered += deliverDueTimers(own);
    delivered += deliverPlatformNativePaints();
    runThreadTasks(own);
    return delivered;
}

bool waitPlatformMessage(int32_t timeoutMs)
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Tasks end a wait only where the next pump runs them.
    const bool tasksRun = dispatchDepth == 0;
    std::unique_lock<std::mutex> lock(own->mutex);
    for (;;) {
        if (!own->messages.empty() || !own->closedWindows.empty() || (tasksRun && !own->tasks.empty()))
            return true;
        const int64_t timerDelay = timerDelayLocked(*own, platformTickCount());
        if (timerDelay == 0)
            return true;
        lock.unlock();
        if (hasPlatformNativeWork())
            return true;
        if (const int displayFd = platformNativeDisplayFd(); displayFd >= 0) {
            // The display's events wake the wait as posts do.
            int wakeFd = platformQueueWakeFd();
            int64_t waitMs = timerDelay;
            if (timeoutMs >= 0) {
                int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now())
                                   .count();
                if (left <= 0)
                    return false;
                waitMs = waitMs < 0 ? left : std::min(waitMs, left);
            }
            lock.lock();
            bool ready = !own->messages.empty() || !own->closedWindows.empty() || (tasksRun && !own->tasks.empty());
            lock.unlock();
            if (!ready) {
                runWaitHook();
                pollfd fds[2] = {{displayFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
                poll(fds, wakeFd >= 0 ? 2 : 1, (int)std::min<int64_t>(waitMs, INT32_MAX));
                if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
                    uint64_t count;
                    [[maybe_unused]] ssize_t got = read(wakeFd, &count, sizeof count);
                }
            }
            lock.lock();
            continue;
        }
        lock.lock();
        if (!own->messages.empty() || !own->closedWindows.empty() || (tasksRun && !own->tasks.empty()))
            return true;
        // Sleep until the deadline or the next timer, whichever comes first;
        // a post wakes the wait at once.
        auto until = std::chrono::steady_clock::time_point::max();
        if (timeoutMs >= 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            until = deadline;
        }
        if (timerDelay > 0)
            until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(timerDelay));
        runWaitHook();
        if (until == std::chrono::steady_clock::time_point::max())
            own->wake.wait(lock);
        else
            own->wake.wait_until(lock, until);
    }
}

int32_t platformDispatchDepth()
{
    return dispatchDepth;
}

intptr_t callPlatformWindowProc(PlatformWindowProc procedure, PlatformWindow window, uint32_t message,
                                uintptr_t wParam, intptr_t lParam)
{
    ProcedureScope scope;
    PlatformWindowGroup group = 0;
    {
        WindowTable& table = windowTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (WindowRecord* record = liveWindowLocked(table, idOf(window)))
            group = record->group;
    }
    GroupFrame frame(group);
    return procedure(window, message, wParam, lParam);
}

PlatformThreadRef currentPlatformThread()
{
    return currentQueue();
}

PlatformThreadHold::PlatformThreadHold(PlatformThreadRef thread) : held(std::move(thread))
{
    if (held == currentQueue()) {
        held.reset();
        return;
    }
    if (!held)
        return;
    ++holdsTaken;
    std::unique_lock<std::mutex> lock(held->mutex);
    ++held->holders;
    // A procedure that calls out is not waited for: it may wait for the
    // caller of this hold.
    held->gate.wait(lock, [this] { return !held->inProcedure || held->callingOut > 0; });
    outOfProcedures = !held->inProcedure;
}

PlatformThreadHold::~PlatformThreadHold()
{
    if (!held)
        return;
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        --held->holders;
    }
    held->gate.notify_all();
    --holdsTaken;
}

int32_t platformThreadHoldsTaken()
{
    return holdsTaken;
}

PlatformCallOut::PlatformCallOut()
{
    if (dispatchDepth == 0)
        return;
    queue = currentQueue().get();
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        ++queue->callingOut;
    }
    queue->gate.notify_all();
}

PlatformCallOut::~PlatformCallOut()
{
    if (!queue)
        return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    --queue->callingOut;
}

void setPlatformHoldWaitHook(PlatformHoldWaitHook hook)
{
    installedHoldWaitHook.store(hook);
}

void postPlatformThreadTask(const PlatformThreadRef& thread, PlatformThreadTask task, void* data)
{
    if (!thread || !task)
        return;
    {
        std::lock_guard<std::mutex> lock(thread->mutex);
        thread->tasks.push_back(TaskRecord{thread->nextTaskSequence++, task, data});
    }
    wakeQueue(*thread);
}

int32_t cancelPlatformThreadTasks(const PlatformThreadRef& thread, void* data)
{
    if (!thread)
        return 0;
    std::lock_guard<std::mutex> lock(thread->mutex);
    return (int32_t)std::erase_if(thread->tasks, [data](const TaskRecord& t) { return t.data == data; });
}

PlatformWindowGroup newPlatformWindowGroup()
{
    return lastWindowGroup.fetch_add(1) + 1;
}

PlatformWindowGroupScope::PlatformWindowGroupScope(PlatformWindowGroup group) : outer(creationGroup)
{
    creationGroup = group;
}

PlatformWindowGroupScope::~PlatformWindowGroupScope()
{
    creationGroup = outer;
}

bool isPlatformWindowGroupRunning(PlatformWindowGroup group)
{
    if (group == 0)
        return false;
    for (const RunningGroup* r = runningGroups; r; r = r->outer)
        if (r->group == group)
            return true;
    return false;
}

PlatformWindowGroup getPlatformWindowGroup(PlatformWindow window)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    WindowRecord* record = liveWindowLocked(table, idOf(window));
    return record ? record->group : 0;
}

int32_t pendingPlatformMessageCount()
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    std::lock_guard<std::mutex> lock(own->mutex);
    return (int32_t)own->messages.size();
}

intptr_t defaultPlatformWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return defaultPlatformNativeProc(window, message, wParam, lParam);
}

intptr_t deliverToOwnPlatformWindow(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    intptr_t result = 0;
    dispatchToOwnWindow(idOf(window), currentQueue(), message, wParam, lParam, &result);
    return result;
}

int platformQueueWakeFd()
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    int fd = own->wakeFd.load();
    if (fd >= 0)
        return fd;
    fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    int expected = -1;
    if (!own->wakeFd.compare_exchange_strong(expected, fd)) {
        close(fd);
        return expected;
    }
    return fd;
}

int32_t registerPlatformWindowClass(const char* className, PlatformWindowProc procedure)
{
    return registerPlatformWindowClassEx(className, procedure, 0);
}

int32_t registerPlatformWindowClassEx(const char* className, PlatformWindowProc procedure, uint32_t classStyle)
{
    if (!className || !*className || !procedure)
        return kErrorInvalidParameter;
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.classes.emplace(className, WindowClassRecord{procedure, classStyle}).second ? 0
                                                                                             : kErrorClassAlreadyExists;
}

uint32_t platformWindowClassStyle(const char* className)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = className ? table.classes.find(className) : table.classes.end();
    return it == table.classes.end() ? 0 : it->second.style;
}

int32_t unregisterPlatformWindowClass(const char* className)
{
    if (!className)
        return kErrorClassDoesNotExist;
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.classes.erase(className) ? 0 : kErrorClassDoesNotExist;
}

PlatformWindow createPlatformWindowOfClass(const char* className, void* userData, int32_t* error)
{
    const std::shared_ptr<PlatformThreadQueue>& queue = currentQueue();
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = className ? table.classes.find(className) : table.classes.end();
    if (it == table.classes.end()) {
        if (error)
            *error = kErrorCannotFindClass;
        return nullptr;
    }
    if (error)
        *error = 0;
    return addWindow(table, it->second.procedure, userData, queue);
}

int32_t setPlatformTimer(PlatformWindow window, uintptr_t id, uint32_t periodMs)
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    const int64_t period = std::clamp<int64_t>(periodMs, kMinTimerPeriodMs, kMaxTimerPeriodMs);
    const int64_t now = platformTickCount();
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> tableLock(table.mutex);
    WindowRecord* target = liveWindowLocked(table, idOf(window));
    if (!target)
        return kErrorInvalidWindowHandle;
    if (target->queue != own)
        return kErrorAccessDenied;
    std::lock_guard<std::mutex> queueLock(own->mutex);
    TimerRecord record{idOf(window), id, period, now + period, own->nextTimerOrder++};
    auto timer = std::find_if(own->timers.begin(), own->timers.end(), [&](const TimerRecord& t) {
        return t.window == record.window && t.id == id;
    });
    if (timer != own->timers.end())
        *timer = record;
    else
        own->timers.push_back(record);
    return 0;
}

bool killPlatformTimer(PlatformWindow window, uintptr_t id)
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    std::lock_guard<std::mutex> lock(own->mutex);
    return std::erase_if(own->timers, [w = idOf(window), id](const TimerRecord& t) {
               return t.window == w && t.id == id;
           }) != 0;
}

int32_t nextPlatformTimerDue()
{
    const std::shared_ptr<PlatformThreadQueue>& own = currentQueue();
    const int64_t now = platformTickCount();
    std::lock_guard<std::mutex> lock(own->mutex);
    return (int32_t)std::min<int64_t>(timerDelayLocked(*own, now), INT32_MAX);
}

void setPlatformClock(PlatformClock clock)
{
    installedClock.store(clock);
}

void setPlatformWaitHook(PlatformWaitHook hook)
{
    installedWaitHook.store(hook);
}

int64_t platformTickCount()
{
    if (PlatformClock clock = installedClock.load())
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace tmb
