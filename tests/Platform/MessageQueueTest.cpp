#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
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
// (it posts), and its calls run once the hold is released. A hold of the
// calling thread itself holds nothing.
TEST(MessageQueue, AHoldFromAnotherThreadKeepsTheThreadOutOfItsProcedures)
{
    static std::atomic<bool> holding;
    static std::atomic<int32_t> overlaps;
    static int64_t shared;
    holding = false;
    overlaps = 0;
    shared = 0;
    Windows windows;
    Log log;
    log.action = [](Log&, PlatformWindow, uint32_t) {
        if (holding)
            ++overlaps;
        shared += 1;
    };
    PlatformWindow w = windows.create(log);
    constexpr int32_t kHolds = 200;
    std::atomic<bool> done{false};
    std::thread holder([thread = currentPlatformThread(), &done] {
        for (int32_t i = 0; i < kHolds; ++i) {
            PlatformThreadHold hold(thread);
            holding = true;
            shared += 1000;
            holding = false;
        }
        done = true;
    });
    int64_t delivered = 0;
    while (!done) {
        EXPECT_EQ(postPlatformMessage(w, 1, 0, 0), 0);
        delivered += pumpPlatformMessages();
    }
    holder.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(shared, kHolds * 1000 + delivered);

    PlatformThreadHold own(currentPlatformThread());
    ASSERT_EQ(postPlatformMessage(w, 2, 0, 0), 0);
    EXPECT_EQ(pumpPlatformMessages(), 1);
}
