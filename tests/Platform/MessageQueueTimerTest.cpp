#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tmb;

namespace {

// The timers run on a clock the test moves by hand.
int64_t fakeNow = 0;
int64_t fakeClock()
{
    return fakeNow;
}

struct Delivery {
    PlatformWindow window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct Recorder {
    std::vector<Delivery> seen;
    // Optional action run after each delivery is recorded.
    void (*action)(Recorder& self, PlatformWindow window, uint32_t message, uintptr_t wParam) = nullptr;
    PlatformWindow other = nullptr;
};

intptr_t recordProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Recorder* r = static_cast<Recorder*>(getPlatformWindowUserData(window));
    r->seen.push_back({window, message, wParam, lParam});
    if (r->action)
        r->action(*r, window, message, wParam);
    return 0;
}

// The timer ids the recorder saw, in order (posted messages show as 1000 + number).
std::vector<uintptr_t> idsOf(const Recorder& r)
{
    std::vector<uintptr_t> out;
    for (const Delivery& d : r.seen)
        out.push_back(d.message == kPlatformTimerMessage ? d.wParam : 1000 + d.message);
    return out;
}

class MessageQueueTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNow = 1000;
        setPlatformClock(&fakeClock);
    }
    void TearDown() override
    {
        for (PlatformWindow w : windows)
            destroyPlatformWindow(w);
        pumpPlatformMessages();
        setPlatformClock(nullptr);
    }
    PlatformWindow window(Recorder& r)
    {
        PlatformWindow w = createPlatformWindow(&recordProc, &r);
        windows.push_back(w);
        return w;
    }
    // Moves the clock to the given offset from the start and pumps.
    int32_t pumpAt(int64_t offset)
    {
        fakeNow = 1000 + offset;
        return pumpPlatformMessages();
    }
    std::vector<PlatformWindow> windows;
};

} // namespace

TEST_F(MessageQueueTimer, FiresOncePerPeriodOnThePumpAndKeepsItsPhase)
{
    Recorder r;
    PlatformWindow w = window(r);
    EXPECT_EQ(nextPlatformTimerDue(), -1);
    ASSERT_EQ(setPlatformTimer(w, 7, 20), 0);
    EXPECT_EQ(nextPlatformTimerDue(), 20);

    EXPECT_EQ(pumpAt(19), 0);
    EXPECT_EQ(nextPlatformTimerDue(), 1);
    EXPECT_EQ(pumpAt(20), 1);
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].window, w);
    EXPECT_EQ(r.seen[0].message, kPlatformTimerMessage);
    EXPECT_EQ(r.seen[0].wParam, 7u);
    EXPECT_EQ(r.seen[0].lParam, 0);
    EXPECT_EQ(pumpAt(20), 0); // delivered once per due time
    EXPECT_EQ(nextPlatformTimerDue(), 20);

    // Late by several periods: one delivery, the next one on the old phase.
    EXPECT_EQ(pumpAt(107), 1);
    EXPECT_EQ(nextPlatformTimerDue(), 13);
    EXPECT_EQ(pumpAt(119), 0);
    EXPECT_EQ(pumpAt(120), 1);
    EXPECT_EQ(r.seen.size(), 3u);

    // A due timer counts as something to pump; waiting for it returns at once.
    fakeNow += 20;
    EXPECT_EQ(nextPlatformTimerDue(), 0);
    EXPECT_TRUE(waitPlatformMessage(0));
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
}

TEST_F(MessageQueueTimer, PostedMessagesFirstThenTimersInDueOrder)
{
    Recorder r;
    PlatformWindow a = window(r);
    PlatformWindow b = window(r);
    setPlatformTimer(a, 1, 30); // due 30
    setPlatformTimer(b, 2, 20); // due 20
    setPlatformTimer(a, 3, 20); // due 20, set after 2
    postPlatformMessage(b, 5, 0, 0);
    EXPECT_EQ(pumpAt(60), 4);
    EXPECT_EQ(idsOf(r), (std::vector<uintptr_t>{1005, 2, 3, 1}));
    EXPECT_EQ(r.seen[1].window, b);
    EXPECT_EQ(r.seen[2].window, a);
}

TEST_F(MessageQueueTimer, SettingAgainReplacesTheTimerAndRestartsItsPeriod)
{
    Recorder r;
    PlatformWindow w = window(r);
    setPlatformTimer(w, 1, 20);
    fakeNow += 15;
    setPlatformTimer(w, 1, 20); // now due at 35
    EXPECT_EQ(pumpAt(20), 0);
    EXPECT_EQ(pumpAt(35), 1);
    // The same id on another window is another timer.
    Recorder other;
    PlatformWindow v = window(other);
    setPlatformTimer(v, 1, 50);
    EXPECT_EQ(pumpAt(55), 1);
    EXPECT_EQ(pumpAt(85), 2);
    EXPECT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(other.seen.size(), 1u);
}

TEST_F(MessageQueueTimer, PeriodsAreBounded)
{
    Recorder r;
    PlatformWindow w = window(r);
    setPlatformTimer(w, 1, 0);
    EXPECT_EQ(nextPlatformTimerDue(), (int32_t)kMinTimerPeriodMs);
    setPlatformTimer(w, 1, 0xFFFFFFFFu);
    EXPECT_EQ(nextPlatformTimerDue(), (int32_t)kMaxTimerPeriodMs);
}

TEST_F(MessageQueueTimer, KillStopsTheTimerAtOnce)
{
    Recorder r;
    // Timer 1's procedure kills timer 2, due in the same pump.
    r.action = [](Recorder&, PlatformWindow window, uint32_t message, uintptr_t id) {
        if (message == kPlatformTimerMessage && id == 1) {
            EXPECT_TRUE(killPlatformTimer(window, 2));
        }
    };
    PlatformWindow w = window(r);
    setPlatformTimer(w, 1, 10);
    setPlatformTimer(w, 2, 10);
    EXPECT_EQ(pumpAt(10), 1);
    EXPECT_EQ(idsOf(r), (std::vector<uintptr_t>{1}));
    EXPECT_FALSE(killPlatformTimer(w, 2));

    EXPECT_TRUE(killPlatformTimer(w, 1));
    EXPECT_EQ(nextPlatformTimerDue(), -1);
    EXPECT_EQ(pumpAt(1000), 0);
    EXPECT_EQ(r.seen.size(), 1u);
}

TEST_F(MessageQueueTimer, TimersSetDuringAPumpWaitAPeriodAndNestedPumpsDeliverOnce)
{
    Recorder r;
    r.action = [](Recorder& self, PlatformWindow window, uint32_t message, uintptr_t) {
        if (message != kPlatformTimerMessage || self.seen.size() > 1)
            return;
        setPlatformTimer(window, 9, 10);      // new: due one period from now
        setPlatformTimer(self.other, 1, 10);  // reset while due: not delivered now
        EXPECT_EQ(pumpPlatformMessages(), 1); // the nested pump delivers timer 2
    };
    PlatformWindow w = window(r);
    Recorder second;
    r.other = window(second);
    setPlatformTimer(w, 1, 10);        // the first to fire
    setPlatformTimer(r.other, 1, 10);  // reset by it
    setPlatformTimer(w, 2, 10);        // delivered by the nested pump
    EXPECT_EQ(pumpAt(10), 1);
    EXPECT_EQ(idsOf(r), (std::vector<uintptr_t>{1, 2}));
    EXPECT_TRUE(second.seen.empty());
    EXPECT_EQ(pumpAt(20), 4);
    EXPECT_EQ(idsOf(r), (std::vector<uintptr_t>{1, 2, 1, 2, 9}));
    EXPECT_EQ(second.seen.size(), 1u);
}

TEST_F(MessageQueueTimer, TimersGoWithTheirWindowAndBelongToItsThread)
{
    Recorder r;
    PlatformWindow w = window(r);
    setPlatformTimer(w, 1, 10);
    setPlatformTimer(w, 2, 30);

    int32_t fromOtherThread = 0;
    bool killedElsewhere = true;
    std::thread([&] {
        fromOtherThread = setPlatformTimer(w, 3, 10);
        killedElsewhere = killPlatformTimer(w, 1);
    }).join();
    EXPECT_EQ(fromOtherThread, kErrorAccessDenied);
    EXPECT_FALSE(killedElsewhere);

    EXPECT_TRUE(destroyPlatformWindow(w));
    EXPECT_EQ(nextPlatformTimerDue(), -1);
    EXPECT_FALSE(killPlatformTimer(w, 1));
    EXPECT_EQ(setPlatformTimer(w, 1, 10), kErrorInvalidWindowHandle);
    EXPECT_EQ(pumpAt(100), 0);
    EXPECT_TRUE(r.seen.empty());

    // A window destroyed by an earlier timer's procedure gets no later timer.
    Recorder killer;
    killer.action = [](Recorder& self, PlatformWindow, uint32_t, uintptr_t) { destroyPlatformWindow(self.other); };
    Recorder victim;
    PlatformWindow k = window(killer);
    killer.other = window(victim);
    setPlatformTimer(k, 1, 10);
    setPlatformTimer(killer.other, 1, 10);
    EXPECT_EQ(pumpAt(110), 1);
    EXPECT_TRUE(victim.seen.empty());
}

// An owner released on another thread destroys its window from there: the
// window receives nothing from then on, neither its waiting messages nor its
// timers nor new posts, and its own thread removes it at its next pump.
TEST_F(MessageQueueTimer, AWindowDestroyedFromAnotherThreadGetsNothingAndGoesAtItsThreadsNextPump)
{
    Recorder r, neighbour;
    PlatformWindow w = window(r);
    PlatformWindow n = window(neighbour);
    setPlatformTimer(w, 1, 10);
    setPlatformTimer(n, 2, 10);
    postPlatformMessage(w, 5, 0, 0);
    postPlatformMessage(n, 6, 0, 0);
    const int32_t before = platformWindowCount();

    bool destroyed = false;
    int32_t postedAfter = 0;
    std::thread([&] {
        destroyed = destroyPlatformWindow(w);
        postedAfter = postPlatformMessage(w, 7, 0, 0);
    }).join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(postedAfter, kErrorInvalidWindowHandle);
    EXPECT_FALSE(isPlatformWindow(w));
    EXPECT_EQ(getPlatformWindowUserData(w), nullptr);
    EXPECT_EQ(setPlatformTimer(w, 3, 10), kErrorInvalidWindowHandle);
    EXPECT_FALSE(destroyPlatformWindow(w));
    EXPECT_TRUE(waitPlatformMessage(0));

    EXPECT_EQ(pumpAt(10), 2);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(idsOf(neighbour), (std::vector<uintptr_t>{1006, 2}));
    EXPECT_EQ(platformWindowCount(), before - 1);
    EXPECT_EQ(pumpAt(100), 1);
    EXPECT_TRUE(r.seen.empty());
}

// The timers of a window destroyed from another thread go at once: its
// thread has no timer due, before its next pump and after it (a periodic
// timer left behind would wake the thread every period for as long as the
// thread lives).
TEST_F(MessageQueueTimer, AWindowDestroyedFromAnotherThreadTakesItsTimersWithIt)
{
    Recorder r;
    PlatformWindow w = window(r);
    setPlatformTimer(w, 1, 10);
    ASSERT_EQ(nextPlatformTimerDue(), 10);
    std::thread([&] { destroyPlatformWindow(w); }).join();
    EXPECT_EQ(nextPlatformTimerDue(), -1);
    EXPECT_EQ(pumpAt(20), 0);
    EXPECT_EQ(nextPlatformTimerDue(), -1);
    EXPECT_TRUE(r.seen.empty());
}

TEST_F(MessageQueueTimer, WindowClassesNameTheProcedure)
{
    const char* name = "Test MessageQueueTimer Class";
    EXPECT_EQ(registerPlatformWindowClass(name, &recordProc), 0);
    EXPECT_EQ(registerPlatformWindowClass(name, &defaultPlatformWindowProc), kErrorClassAlreadyExists);
    EXPECT_EQ(registerPlatformWindowClass("", &recordProc), kErrorInvalidParameter);
    EXPECT_EQ(registerPlatformWindowClass("x", nullptr), kErrorInvalidParameter);

    Recorder r;
    int32_t error = -1;
    PlatformWindow w = createPlatformWindowOfClass(name, &r, &error);
    ASSERT_NE(w, nullptr);
    windows.push_back(w);
    EXPECT_EQ(error, 0);
    postPlatformMessage(w, 4, 0, 0); // the first registration's procedure
    pumpPlatformMessages();
    EXPECT_EQ(idsOf(r), (std::vector<uintptr_t>{1004}));

    EXPECT_EQ(unregisterPlatformWindowClass(name), 0);
    EXPECT_EQ(unregisterPlatformWindowClass(name), kErrorClassDoesNotExist);
    EXPECT_EQ(createPlatformWindowOfClass(name, &r, &error), nullptr);
    EXPECT_EQ(error, kErrorCannotFindClass);
    EXPECT_EQ(createPlatformWindowOfClass(nullptr, &r), nullptr);
    // A window made under the class keeps its procedure.
    postPlatformMessage(w, 5, 0, 0);
    pumpPlatformMessages();
    EXPECT_EQ(idsOf(r), (std::vector<uintptr_t>{1004, 1005}));
}

// Waiting without limit wakes for the next timer, and the pump delivers it:
// the clock moves by a period each time the waiter goes to sleep.
TEST_F(MessageQueueTimer, WaitWakesForTheNextTimer)
{
    Recorder r;
    PlatformWindow w = window(r);
    ASSERT_EQ(setPlatformTimer(w, 1, 10), 0);
    EXPECT_FALSE(waitPlatformMessage(0));
    static int sleeps;
    sleeps = 0;
    setPlatformWaitHook([] {
        ++sleeps;
        fakeNow += 10;
    });
    for (int i = 0; i < 3; ++i) {
        // A wait that did not look at the timer again after its sleep would
        // hang here; the test runner's timeout fails it.
        EXPECT_TRUE(waitPlatformMessage(-1));
        EXPECT_EQ(pumpPlatformMessages(), 1);
    }
    setPlatformWaitHook(nullptr);
    EXPECT_EQ(idsOf(r), (std::vector<uintptr_t>{1, 1, 1}));
    EXPECT_EQ(sleeps, 3);
}
