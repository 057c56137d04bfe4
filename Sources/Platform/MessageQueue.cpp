#include "Platform/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tmb {

namespace {

struct QueuedMessage {
    uint64_t sequence;
    uint64_t window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// One thread's queue. Shared by the thread (through its thread-local holder)
// and by the windows it owns.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QueuedMessage> messages;
    uint64_t nextSequence = 1;
};

struct WindowRecord {
    PlatformWindowProc procedure;
    void* userData;
    std::shared_ptr<ThreadQueue> queue;
};

// The process-wide window table. Lock order: the table's lock, then a queue's
// lock; no lock is held while a window procedure runs. The table is never
// destroyed, so that threads ending during the process's static destruction
// still find it.
struct WindowTable {
    std::mutex mutex;
    std::unordered_map<uint64_t, WindowRecord> windows;
    uint64_t nextId = 1;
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

// The calling thread's queue. When the thread ends, its windows go away with
// it, as windows do when their thread ends, and its pending messages are
// dropped; later posts to those windows fail as posts to destroyed windows.
struct ThreadQueueHolder {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();

    ~ThreadQueueHolder()
    {
        WindowTable& table = windowTable();
        std::lock_guard<std::mutex> tableLock(table.mutex);
        std::erase_if(table.windows, [this](const auto& entry) { return entry.second.queue == queue; });
        std::lock_guard<std::mutex> queueLock(queue->mutex);
        queue->messages.clear();
    }
};

const std::shared_ptr<ThreadQueue>& currentQueue()
{
    thread_local ThreadQueueHolder holder;
    return holder.queue;
}

} // namespace

PlatformWindow createPlatformWindow(PlatformWindowProc procedure, void* userData)
{
    if (!procedure)
        return nullptr;
    const std::shared_ptr<ThreadQueue>& queue = currentQueue();
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    uint64_t id = table.nextId++;
    table.windows.emplace(id, WindowRecord{procedure, userData, queue});
    return handleOf(id);
}

bool destroyPlatformWindow(PlatformWindow window)
{
    const std::shared_ptr<ThreadQueue>& own = currentQueue();
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> tableLock(table.mutex);
    auto it = table.windows.find(idOf(window));
    if (it == table.windows.end() || it->second.queue != own)
        return false;
    table.windows.erase(it);
    std::lock_guard<std::mutex> queueLock(own->mutex);
    std::erase_if(own->messages, [id = idOf(window)](const QueuedMessage& m) { return m.window == id; });
    return true;
}

bool isPlatformWindow(PlatformWindow window)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.windows.count(idOf(window)) != 0;
}

void* getPlatformWindowUserData(PlatformWindow window)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.windows.find(idOf(window));
    return it == table.windows.end() ? nullptr : it->second.userData;
}

bool setPlatformWindowUserData(PlatformWindow window, void* userData)
{
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.windows.find(idOf(window));
    if (it == table.windows.end())
        return false;
    it->second.userData = userData;
    return true;
}

int32_t postPlatformMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::shared_ptr<ThreadQueue> queue;
    {
        WindowTable& table = windowTable();
        std::lock_guard<std::mutex> tableLock(table.mutex);
        auto it = table.windows.find(idOf(window));
        if (it == table.windows.end())
            return kErrorInvalidWindowHandle;
        queue = it->second.queue;
        // Enqueued under the table's lock: once destroyPlatformWindow has
        // returned, no message of that window can be waiting anywhere.
        std::lock_guard<std::mutex> queueLock(queue->mutex);
        if ((int64_t)queue->messages.size() >= kMaxQueuedMessages)
            return kErrorNotEnoughQuota;
        queue->messages.push_back(QueuedMessage{queue->nextSequence++, idOf(window), message, wParam, lParam});
    }
    queue->wake.notify_all();
    return 0;
}

int32_t pumpPlatformMessages()
{
    const std::shared_ptr<ThreadQueue>& own = currentQueue();
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(own->mutex);
        last = own->nextSequence - 1;
    }
    int32_t delivered = 0;
    for (;;) {
        QueuedMessage m;
        {
            std::lock_guard<std::mutex> lock(own->mutex);
            if (own->messages.empty() || own->messages.front().sequence > last)
                break;
            m = own->messages.front();
            own->messages.pop_front();
        }
        PlatformWindowProc procedure = nullptr;
        {
            WindowTable& table = windowTable();
            std::lock_guard<std::mutex> lock(table.mutex);
            auto it = table.windows.find(m.window);
            // Only this thread destroys its windows, so a window found here
            // still exists when its procedure is called below.
            if (it != table.windows.end() && it->second.queue == own)
                procedure = it->second.procedure;
        }
        if (!procedure)
            continue;
        procedure(handleOf(m.window), m.message, m.wParam, m.lParam);
        ++delivered;
    }
    return delivered;
}

bool waitPlatformMessage(int32_t timeoutMs)
{
    const std::shared_ptr<ThreadQueue>& own = currentQueue();
    std::unique_lock<std::mutex> lock(own->mutex);
    auto ready = [&] { return !own->messages.empty(); };
    if (timeoutMs < 0) {
        own->wake.wait(lock, ready);
        return true;
    }
    return own->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

int32_t pendingPlatformMessageCount()
{
    const std::shared_ptr<ThreadQueue>& own = currentQueue();
    std::lock_guard<std::mutex> lock(own->mutex);
    return (int32_t)own->messages.size();
}

} // namespace tmb
