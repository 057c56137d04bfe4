#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace tmb;

namespace {

// What a window saw: its user data names the log to write into.
struct Seen {
    PlatformWindow window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    std::thread::id thread;
};

struct Log {
    std::vector<Seen> seen;
    // Optional action run for each delivery (after logging it).
    void (*action)(Log& log, PlatformWindow window, uint32_t message) = nullptr;
    PlatformWindow other = nullptr;
};

intptr_t logProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Log* log = static_cast<Log*>(getPlatformWindowUserData(window));
    log->seen.push_back({window, message, wParam, lParam, std::this_thread::get_id()});
    if (log->action)
        log->action(*log, window, message);
    return 0;
}

std::vector<uint32_t> messagesOf(const Log& log)
{
    std::vector<uint32_t> out;
    for (const Seen& s : log.seen)
        out.push_back(s.message);
    return out;
}

// Destroys every window of a test, also when an assertion ends it early.
struct Windows {
    std::vector<PlatformWindow> list;
    PlatformWindow create(Log& log)
    {
        PlatformWindow w = createPlatformWindow(&logProc, &log);
        list.push_back(w);
        return w;
    }
    ~Windows()
    {
        for (PlatformWindow w : list)
            destroyPlatformWindow(w);
        pumpPlatformMessages();
    }
};

} // namespace

TEST(MessageQueue, DeliversInPostingOrderAcrossWindows)
{
    Log log;
    Windows windows;
    PlatformWindow a = windows.create(log);
    PlatformWindow b = windows.create(log);
    ASSERT_NE(a, b);
    EXPECT_EQ(postPlatformMessage(a, 1, 10, -1), 0);
    EXPECT_EQ(postPlatformMessage(b, 2, 20, -2), 0);
    EXPECT_EQ(postPlatformMessage(a, 3, 30, -3), 0);
    EXPECT_EQ(pendingPlatformMessageCount(), 3);
    EXPECT_TRUE(log.seen.empty());

    EXPECT_EQ(pumpPlatformMessages(), 3);
    ASSERT_EQ(log.seen.size(), 3u);
    EXPECT_EQ(messagesOf(log), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(log.seen[0].window, a);
    EXPECT_EQ(log.seen[1].window, b);
    EXPECT_EQ(log.seen[1].wParam, 20u);
    EXPECT_EQ(log.seen[1].lParam, -2);
    EXPECT_EQ(pumpPlatformMessages(), 0);
}

TEST(MessageQueue, PostsMadeDuringAPumpWaitForTheNext)
{
    Log log;
    log.action = [](Log&, PlatformWindow window, uint32_t message) {
        postPlatformMessage(window, message + 1, 0, 0); // reposts itself forever
    };
    Windows windows;
    PlatformWindow w = windows.create(log);
    postPlatformMessage(w, 1, 0, 0);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(messagesOf(log), (std::vector<uint32_t>{1, 2}));
}

TEST(MessageQueue, ReentrantPumpDeliversEachMessageOnceInOrder)
{
    Log log;
    log.action = [](Log&, PlatformWindow, uint32_t message) {
        if (message == 1)
            pumpPlatformMessages();
    };
    Windows windows;
    PlatformWindow w = windows.create(log);
    for (uint32_t m = 1; m <= 4; ++m)
        postPlatformMessage(w, m, 0, 0);
    pumpPlatformMessages();
    EXPECT_EQ(messagesOf(log), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(MessageQueue, DestroyDropsPendingMessagesAndInvalidatesTheHandle)
{
    Log log;
    Windows windows;
    PlatformWindow a = windows.create(log);
    PlatformWindow b = windows.create(log);
    postPlatformMessage(a, 1, 0, 0);
    postPlatformMessage(b, 2, 0, 0);
    postPlatformMessage(a, 3, 0, 0);

    EXPECT_TRUE(destroyPlatformWindow(a));
    EXPECT_FALSE(isPlatformWindow(a));
    EXPECT_FALSE(destroyPlatformWindow(a));
    EXPECT_EQ(postPlatformMessage(a, 4, 0, 0), kErrorInvalidWindowHandle);
    EXPECT_EQ(getPlatformWindowUserData(a), nullptr);
    EXPECT_FALSE(setPlatformWindowUserData(a, &log));

    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(messagesOf(log), (std::vector<uint32_t>{2}));

    // A new window never gets the handle of a destroyed one.
    PlatformWindow c = windows.create(log);
    EXPECT_NE(c, a);
    EXPECT_EQ(postPlatformMessage(nullptr, 1, 0, 0), kErrorInvalidWindowHandle);
    EXPECT_EQ(createPlatformWindow(nullptr, nullptr), nullptr);
}

TEST(MessageQueue, WindowDestroyedByItsOwnProcedureGetsNoMoreMessages)
{
    Log log;
    log.action = [](Log& self, PlatformWindow window, uint32_t message) {
        if (message == 1) {
            destroyPlatformWindow(window);
            postPlatformMessage(self.other, 9, 0, 0); // still reaches the other window
        }
    };
    Windows windows;
    PlatformWindow w = windows.create(log);
    Log otherLog;
    log.other = windows.create(otherLog);
    postPlatformMessage(w, 1, 0, 0);
    postPlatformMessage(w, 2, 0, 0);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(messagesOf(log), (std::vector<uint32_t>{1}));
    EXPECT_EQ(messagesOf(otherLog), (std::vector<uint32_t>{9}));
}

TEST(MessageQueue, UserDataCanBeReplaced)
{
    Log first, second;
    Windows windows;
    PlatformWindow w = windows.create(first);
    EXPECT_EQ(getPlatformWindowUserData(w), &first);
    EXPECT_TRUE(setPlatformWindowUserData(w, &second));
    postPlatformMessage(w, 5, 0, 0);
    pumpPlatformMessages();
    EXPECT_TRUE(first.seen.empty());
    EXPECT_EQ(messagesOf(second), (std::vector<uint32_t>{5}));
}

TEST(MessageQueue, WindowsOfAnEndedThreadAreGone)
{
    Log log;
    PlatformWindow w = nullptr;
    std::thread([&] {
        w = createPlatformWindow(&logProc, &log);
        postPlatformMessage(w, 1, 0, 0); // never pumped
    }).join();
    EXPECT_FALSE(isPlatformWindow(w));
    EXPECT_EQ(postPlatformMessage(w, 2, 0, 0), kErrorInvalidWindowHandle);
    EXPECT_EQ(pumpPlatformMessages(), 0);
    EXPECT_TRUE(log.seen.empty());
}

TEST(MessageQueue, FullQueueRefusesFurtherPosts)
{
    Log log;
    Windows windows;
    PlatformWindow w = windows.create(log);
    for (int32_t i = 0; i < kMaxQueuedMessages; ++i)
        ASSERT_EQ(postPlatformMessage(w, 1, (uintptr_t)i, 0), 0);
    EXPECT_EQ(postPlatformMessage(w, 2, 0, 0), kErrorNotEnoughQuota);
    EXPECT_EQ(pumpPlatformMessages(), kMaxQueuedMessages);
    EXPECT_EQ(log.seen.back().wParam, (uintptr_t)kMaxQueuedMessages - 1);
    EXPECT_EQ(postPlatformMessage(w, 3, 0, 0), 0); // room again
}

TEST(MessageQueue, WaitWakesWhenAnotherThreadPosts)
{
    Log log;
    Windows windows;
    PlatformWindow w = windows.create(log);
    EXPECT_FALSE(waitPlatformMessage(0));

    // The poster posts only once the waiter has gone to sleep (the wait hook
    // runs after its last look at the queue): the post must wake it.
    static std::atomic<bool> asleep;
    asleep = false;
    setPlatformWaitHook([] { asleep.store(true); });
    std::thread poster([&] {
        while (!asleep.load())
            std::this_thread::yield();
        postPlatformMessage(w, 7, 0, 0);
    });
    EXPECT_TRUE(waitPlatformMessage(-1));
    poster.join();
    setPlatformWaitHook(nullptr);
    EXPECT_TRUE(asleep.load());
    EXPECT_TRUE(log.seen.empty()); // waiting delivers nothing
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(log.seen[0].thread, std::this_thread::get_id());
}

TEST(MessageQueue, ConcurrentPostersKeepTheirOwnOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    Log log;
    Windows windows;
    PlatformWindow w = windows.create(log);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([w, t] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_EQ(postPlatformMessage(w, (uint32_t)t, (uintptr_t)i, 0), 0);
        });
    // Pump while they post.
    size_t delivered = 0;
    while (delivered < (size_t)kThreads * kPerThread) {
        waitPlatformMessage(100);
        delivered += (size_t)pumpPlatformMessages();
    }
    for (std::thread& p : posters)
        p.join();
    ASSERT_EQ(log.seen.size(), (size_t)kThreads * kPerThread);
    std::vector<uintptr_t> next(kThreads, 0);
    for (const Seen& s : log.seen) {
        ASSERT_EQ(s.wParam, next[s.message]) << "poster " << s.message;
        ++next[s.message];
        ASSERT_EQ(s.thread, std::this_thread::get_id());
    }
}

// An owner released on another thread destroys its window and then frees
// what the window's procedure uses: a call of the procedure under way on
// the window's thread has returned before the destroy does (the thread
// checker's build also sees the procedure's writes ordered before the free).
TEST(MessageQueue, ADestroyFromAnotherThreadWaitsForTheCallUnderWay)
{
    static std::atomic<bool> inside, destroying, destroyed, destroyedBeforeReturn;
    inside = destroying = destroyed = destroyedBeforeReturn = false;
    auto* used = new std::vector<int64_t>(64, 0);
    PlatformWindow w = createPlatformWindow(
        [](PlatformWindow window, uint32_t, uintptr_t, intptr_t) -> intptr_t {
            auto* data = static_cast<std::vector<int64_t>*>(getPlatformWindowUserData(window));
            if (!data)
                return 0;
            // Still at work once the owner has begun to destroy the window.
            inside = true;
            while (!destroying)
                ++(*data)[0];
            for (int32_t i = 0; i < 1000000; ++i)
                ++(*data)[(size_t)i % data->size()];
            destroyedBeforeReturn = destroyed.load();
            return 0;
        },
        used);
    ASSERT_EQ(postPlatformMessage(w, 1, 0, 0), 0);
    std::thread owner([&] {
        while (!inside)
            std::this_thread::yield();
        destroying = true;
        EXPECT_TRUE(destroyPlatformWindow(w));
        destroyed = true;
        delete used;
    });
    EXPECT_EQ(pumpPlatformMessages(), 1);
    owner.join();
    EXPECT_FALSE(destroyedBeforeReturn) << "the destroy returned while the procedure ran";
    EXPECT_FALSE(isPlatformWindow(w));
    EXPECT_EQ(pumpPlatformMessages(), 0);
}

// A thread that holds another keeps it out of its window procedures: no
// call runs while a hold lasts (the thread checker's build sees the holder's
// writes and the procedure's ordered), the held thread's own code goes on
// (it pumps), and its calls run once the hold is released. Each hold lasts
// until the held thread has come to its procedure's call (the hold-wait
// hook tells) or the procedure has run, which it would have under the hold
// without the gate: the test needs no luck with timing. A hold of the
// calling thread itself holds nothing.
TEST(MessageQueue, AHoldFromAnotherThreadKeepsTheThreadOutOfItsProcedures)
{
    static std::atomic<bool> holding;
    static std::atomic<bool> waitedForHold;
    static std::atomic<int32_t> ran;
    static std::atomic<int32_t> overlaps;
    static int64_t shared;
    holding = false;
    waitedForHold = false;
    ran = 0;
    overlaps = 0;
    shared = 0;
    Windows windows;
    Log log;
    log.action = [](Log&, PlatformWindow, uint32_t message) {
        if (message != 1)
            return;
        if (holding)
            ++overlaps;
        shared += 1;
        ++ran;
    };
    PlatformWindow w = windows.create(log);
    setPlatformHoldWaitHook([] { waitedForHold = true; });
    constexpr int32_t kHolds = 100;
    std::atomic<bool> done{false};
    std::thread holder([thread = currentPlatformThread(), w, &done] {
        for (int32_t i = 0; i < kHolds; ++i) {
            // The call of the hold before has run.
            while (ran < i)
                std::this_thread::yield();
            PlatformThreadHold hold(thread);
            EXPECT_TRUE(hold.holds());
            holding = true;
            shared += 1000;
            waitedForHold = false;
            EXPECT_EQ(postPlatformMessage(w, 1, 0, 0), 0);
            while (!waitedForHold && ran == i)
                std::this_thread::yield();
            holding = false;
        }
        done = true;
        // Wakes the held thread's last wait.
        EXPECT_EQ(postPlatformMessage(w, 2, 0, 0), 0);
    });
    while (!done) {
        waitPlatformMessage(-1);
        pumpPlatformMessages();
    }
    holder.join();
    setPlatformHoldWaitHook(nullptr);
    pumpPlatformMessages();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(ran, kHolds);
    EXPECT_EQ(shared, kHolds * 1000 + kHolds);

    PlatformThreadHold own(currentPlatformThread());
    EXPECT_TRUE(own.holds());
    ASSERT_EQ(postPlatformMessage(w, 3, 0, 0), 0);
    EXPECT_EQ(pumpPlatformMessages(), 1);
}

namespace {

// Waits, yielding, until the condition holds; false after a bound that only
// a hung test reaches.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread with one window, whose procedure runs `inside` once the window
// gets a message: the thread pumps until the procedure has run.
class ThreadInProcedure {
public:
    explicit ThreadInProcedure(std::function<void()> inside) : inside(std::move(inside))
    {
        thread = std::thread([this] {
            PlatformWindow w = createPlatformWindow(
                [](PlatformWindow window, uint32_t, uintptr_t, intptr_t) -> intptr_t {
                    static_cast<ThreadInProcedure*>(getPlatformWindowUserData(window))->inside();
                    return 0;
                },
                this);
            queue = currentPlatformThread();
            started = true;
            postPlatformMessage(w, 1, 0, 0);
            pumpPlatformMessages();
            destroyPlatformWindow(w);
        });
        waitFor([this] { return started.load(); });
    }
    ~ThreadInProcedure() { thread.join(); }
    PlatformThreadRef queue;

private:
    std::function<void()> inside;
    std::atomic<bool> started{false};
    std::thread thread;
};

} // namespace

// A thread inside a procedure that calls out (a plug-in calling its host,
// which may wait there for a lock that the holder's own caller holds) is not
// waited for: the hold tells that a procedure of the thread is under way.
// So two threads holding each other from inside such procedures both go
// on: b holds a only once a's hold of b has ended (a's hold waiting for b's
// procedure fails the test rather than hanging it).
TEST(MessageQueue, AHoldDoesNotWaitForAProcedureThatCallsOut)
{
    struct Side {
        std::atomic<bool> inside{false}, held{false}, holds{true};
    } a, b;
    PlatformThreadRef aQueue, bQueue;
    std::atomic<bool> queuesKnown{false};
    auto procedure = [&](Side& self, Side& other, PlatformThreadRef& otherQueue, bool second) {
        PlatformCallOut out;
        self.inside = true;
        ASSERT_TRUE(waitFor([&] { return other.inside && queuesKnown; }));
        if (second) {
            ASSERT_TRUE(waitFor([&] { return other.held.load(); })) << "the first hold waited for this procedure";
        }
        {
            PlatformThreadHold hold(otherQueue);
            self.holds = hold.holds();
        }
        self.held = true;
        EXPECT_TRUE(waitFor([&] { return other.held.load(); }));
    };
    ThreadInProcedure aThread([&] { procedure(a, b, bQueue, false); });
    ThreadInProcedure bThread([&] { procedure(b, a, aQueue, true); });
    aQueue = aThread.queue;
    bQueue = bThread.queue;
    queuesKnown = true;
    EXPECT_TRUE(waitFor([&] { return a.held && b.held; }));
    EXPECT_FALSE(a.holds);
    EXPECT_FALSE(b.holds);
}

// Work handed to a thread runs there outside its procedures: not in a pump
// that a procedure makes, but at the end of the pump that called the
// procedure; in posting order; a task taken out never runs; a wait ends for a
// task posted from another thread; a thread that ends runs what it was
// handed.
TEST(MessageQueue, TasksRunOnTheirThreadOutsideItsProcedures)
{
    static std::vector<int> order;
    static bool ranInNestedPump;
    static std::thread::id ranOn;
    order.clear();
    ranInNestedPump = false;
    static const PlatformThreadTask task = [](void* data) {
        order.push_back((int)(intptr_t)data);
        ranOn = std::this_thread::get_id();
    };
    static PlatformThreadRef self;
    self = currentPlatformThread();
    Windows windows;
    Log log;
    log.action = [](Log&, PlatformWindow, uint32_t) {
        std::thread([] {
            for (intptr_t i : {1, 2, 3})
                postPlatformThreadTask(self, task, (void*)i);
        }).join();
        EXPECT_EQ(cancelPlatformThreadTasks(self, (void*)2), 1);
        pumpPlatformMessages();
        ranInNestedPump = !order.empty();
    };
    PlatformWindow w = windows.create(log);
    ASSERT_EQ(postPlatformMessage(w, 1, 0, 0), 0);
    pumpPlatformMessages();
    EXPECT_FALSE(ranInNestedPump);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    std::thread([] { postPlatformThreadTask(self, task, (void*)4); }).join();
    EXPECT_TRUE(waitPlatformMessage(0)) << "a wait does not end for a task";
    pumpPlatformMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));

    // A thread that ends without a pump.
    std::thread::id endingId;
    std::thread ending([&] {
        postPlatformThreadTask(currentPlatformThread(), task, (void*)5);
        endingId = std::this_thread::get_id();
    });
    ending.join();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(ranOn, endingId);
    self.reset();
}

// A window belongs to the group its maker runs in: the group of a scope
// outside procedures, the group of the procedure's window inside one (a
// scope of no group leaves a window in none); a group runs on the thread
// while a procedure of one of its windows is under way there.
TEST(MessageQueue, WindowsJoinTheGroupOfTheCodeThatMakesThem)
{
    static PlatformWindowGroup group;
    static std::vector<std::pair<uint32_t, bool>> running;
    group = newPlatformWindowGroup();
    running.clear();
    EXPECT_NE(group, newPlatformWindowGroup());
    Windows windows;
    static Windows* made;
    made = &windows;
    static Log log;
    log = Log{};
    log.action = [](Log& l, PlatformWindow, uint32_t message) {
        running.emplace_back(message, isPlatformWindowGroupRunning(group));
        // The window of the group makes one, which joins it.
        if (message == 1) {
            l.other = made->create(l);
            postPlatformMessage(l.other, 3, 0, 0);
        }
    };
    PlatformWindow inGroup;
    {
        PlatformWindowGroupScope scope(group);
        inGroup = windows.create(log);
    }
    PlatformWindow outside = windows.create(log);
    EXPECT_FALSE(isPlatformWindowGroupRunning(group));
    ASSERT_EQ(postPlatformMessage(inGroup, 1, 0, 0), 0);
    ASSERT_EQ(postPlatformMessage(outside, 2, 0, 0), 0);
    pumpPlatformMessages();
    pumpPlatformMessages();
    EXPECT_EQ(running, (std::vector<std::pair<uint32_t, bool>>{{1, true}, {2, false}, {3, true}}));
    EXPECT_FALSE(isPlatformWindowGroupRunning(group));
    EXPECT_FALSE(isPlatformWindowGroupRunning(0));
}
