/*
 * Tests CTimer, an object that turns platform timer messages into "tick" events, against a clock
 * that moves only when a test moves it. The fixture registers a small class table, builds a tree
 * with a TickCounter as view, and hangs timers under that view. A test advances fakeNow and pumps
 * messages; the timer's window receives the message, the timer sends "tick", and the view's
 * command "count-tick" raises its counter. The window class must be registered before a timer is
 * made, and the tree is released before that class is.
 */
#include "Core/CTimer.h"

#include "Core/CNotifyServer.h"
#include "Core/CObjectFactory.h"
#include "UI/CStdEventBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tmb;

namespace {

// The time in milliseconds that the platform layer sees. SetUp puts it back to 5000, so no test
// depends on where an earlier one left it.
int64_t fakeNow = 0;
int64_t fakeClock()
{
    return fakeNow;
}

class CollectingSink : public CLogSink {
public:
    std::vector<std::string> lines;
    void writeLine(const CString& line) override { lines.push_back(line.toUtf8()); }
};

constexpr CErrorLocation kLocCountTick{"/libtmb/Sources/Core/CTickCounter", 1};

// A view-like object that needs the clock: counts the ticks of its timer with
// its command "count-tick", and fails the command when asked to.
class TickCounter : public CObject {
public:
    int ticks = 0;
    bool fail = false;
    virtual CError* countTick()
    {
        // Counted before the failure check, so a refused tick still shows in ticks.
        ++ticks;
        if (fail)
            return makeError(nullptr, kLocCountTick, fullName, "Tick refused.");
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        // The base attributes are registered first, then the command that makes countTick
        // reachable by name for a listener.
        CObject::registerAttrs(info);
        TMB_COMMAND(info, TickCounter, "count-tick", countTick, kLocCountTick);
    }
};

// A row ties a class name to its create and attribute functions, and the row of nulls ends the
// table. Order matters: the test of a loose timer passes getClassInfo(1) to CTimer::create, which
// matches the second row, "core:timer".
const ObjectFactoryEntry kTestTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"core:timer", &CTimer::create, &CTimer::registerAttrs},
    {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::registerAttrs},
    {"test:tick-counter", &createObjectOf<TickCounter>, &TickCounter::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// Copies the lines and leaves the error alone; the caller still has to destroy it.
std::vector<std::string> linesOf(const CError* e)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < e->getLineCount(); ++i)
        out.push_back(e->getLine(i).toUtf8());
    return out;
}

// An editor-like tree on this thread: root (with its notify server) > "ui"
// (the event bridge) > "view" (a tick counter), whose timers are its children.
class CTimerTest : public ::testing::Test {
protected:
    // Builds from the bottom up: clock and log, class table, timer window class, shared root, and
    // then the tree, whose children are created by class name and so need the table.
    void SetUp() override
    {
        fakeNow = 5000;
        setPlatformClock(&fakeClock);
        setLogSink(&log);
        // Tables left registered in this process are dropped first, so that the names resolve
        // through kTestTable.
        if (isApplicationTablesRegistered())
            releaseApplicationTables();
        ASSERT_EQ(registerApplicationTables(nullptr, kTestTable), nullptr);
        ASSERT_EQ(timerClass.init(CString("Tembric Pelmora vst ")), nullptr);

        // Objects built while no shared root exists are read-only.
        savedSharedRoot = sharedRootObject;
        shared = new CObject();
        shared->resetLinks();
        sharedRootObject = shared;

        root = new CObject();
        root->resetLinks();
        root->setNotifyServer(new CNotifyServer());
        CObject* ui = nullptr;
        ASSERT_EQ(root->createChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false, nullptr, nullptr),
                  nullptr);
        CObject* created = nullptr;
        ASSERT_EQ(ui->createChild(&created, CString("test:tick-counter"), CString("view"), false, nullptr, nullptr),
                  nullptr);
        // The factory hands back a plain CObject; the cast proves that the row for
        // "test:tick-counter" made the right type.
        view = dynamic_cast<TickCounter*>(created);
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override
    {
        // Also runs when SetUp stopped at a failed assertion, so root and shared may still be
        // null. The tree goes first, while the shared root, window class and tables it was built
        // with are still in place.
        if (root)
            CObject::release(root);
        sharedRootObject = savedSharedRoot;
        if (shared)
            CObject::release(shared);
        timerClass.done();
        releaseApplicationTables();
        setLogSink(nullptr);
        setPlatformClock(nullptr);
    }

    // A timer child of the view with the given attributes (name, value pairs
    // as the document gives them), listened to by the view.
    CTimer* makeTimer(std::vector<std::pair<const char*, const char*>> attributes = {})
    {
        // The attributes travel with the creation call, so a timer given "fps" is already running
        // when createChild returns. On failure the error is destroyed and null is returned, which
        // is why callers check the pointer.
        CAttrValueMap map;
        for (auto& [name, value] : attributes)
            map.at(CString(name)).setString(CString(value));
        CTimer* timer = nullptr;
        CError* err = view->createChild(&timer, CString("core:timer"), CString("timer"), false, nullptr, &map);
        EXPECT_EQ(err, nullptr) << (err ? err->getLine(0).toUtf8() : "");
        if (err)
            err->destroyAndDelete();
        // Without this link the timer would still run, but its ticks would not reach the view's
        // counter.
        if (timer)
            view->listenObject(timer->getFullName(), CString("tick"), CString("count-tick"));
        return timer;
    }
    // Moves the clock and then handles what is due, returning the number of messages handled. Time
    // alone delivers nothing: a tick needs the pump.
    int32_t pumpAfter(int64_t ms)
    {
        fakeNow += ms;
        return pumpPlatformMessages();
    }
    // Sets an attribute as a control would, expecting success.
    void set(CTimer* timer, const char* name, const char* value)
    {
        CError* err = timer->setAttr(CString(name), CString(value), true);
        EXPECT_EQ(err, nullptr) << name << "=" << value;
        if (err)
            err->destroyAndDelete();
    }

    CollectingSink log;
    // The shared root found by SetUp, put back by TearDown.
    CObject* savedSharedRoot = nullptr;
    CObject* shared = nullptr;
    CObject* root = nullptr;
    // Belongs to the tree and goes with root, so it is not released separately.
    TickCounter* view = nullptr;
};

} // namespace

TEST(CTimerPeriods, ElapseOfFpsAndInterval)
{
    // The second table reuses this type, with fps holding an interval in seconds.
    struct Row {
        double fps;
        uint32_t ms;
    };
    // Rates 60, 40 and 30 give shorter waits than the plain division: 10, 15 and 20 ms instead of
    // about 17, 25 and 33. The other usable rates round 1000 / fps, so 16 gives 62.5 and then 63.
    // Zero, negative, NaN and 0.0001 fall back to the 20 ms of 30 fps, while 0.00011 is just large
    // enough to count and gives 9090909 ms.
    const Row fpsRows[] = {{60, 10}, {40, 15}, {30, 20}, {30.0, 20}, {29, 34}, {16, 63}, {15, 67}, {3, 333},
                           {1, 1000}, {0, 20}, {0.0001, 20}, {-5, 20}, {NAN, 20}, {0.00011, 9090909}};
    for (const Row& r : fpsRows)
        EXPECT_EQ(CTimer::elapseForPeriod(CTimer::periodForFps(r.fps)), r.ms) << "fps " << r.fps;

    // Intervals are rounded to milliseconds, 0.0625 s giving 63. Zero, negative and NaN fall back
    // to 33 ms, not the 20 ms of a bad fps, and huge or infinite values stop at 0x7FFFFFFF.
    const Row intervalRows[] = {{0.5, 500}, {0, 33}, {-1, 33}, {0.0625, 63}, {NAN, 33}, {1e12, 0x7FFFFFFF},
                                {INFINITY, 0x7FFFFFFF}};
    for (const Row& r : intervalRows)
        EXPECT_EQ(CTimer::elapseForPeriod(CTimer::periodForInterval(r.fps)), r.ms) << "interval " << r.fps;
}

TEST_F(CTimerTest, DocumentFpsStartsTheTimerAndEveryTimerMessageTicksOnce)
{
    CTimer* timer = makeTimer({{"fps", "30"}});
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->running);
    EXPECT_TRUE(isPlatformWindow(timer->window));
    // The window's user data points back to the timer, which links a message for the window to its
    // object.
    EXPECT_EQ(getPlatformWindowUserData(timer->window), timer);
    EXPECT_EQ(nextPlatformTimerDue(), 20);

    // The limits are exact: nothing at 19 ms, one message at 20, and another 20 ms later without
    // starting the timer again.
    EXPECT_EQ(pumpAfter(19), 0);
    EXPECT_EQ(pumpAfter(1), 1);
    EXPECT_EQ(view->ticks, 1);
    EXPECT_EQ(pumpAfter(20), 1);
    EXPECT_EQ(view->ticks, 2);

    // Any timer message is a tick, whatever its identifier; other messages are not.
    postPlatformMessage(timer->window, kPlatformTimerMessage, 5, 0);
    postPlatformMessage(timer->window, 0x0400, 0, 0);
    // The clock has not moved, so just the two posted messages are handled, and one of them is a
    // tick.
    pumpPlatformMessages();
    EXPECT_EQ(view->ticks, 3);
}

TEST_F(CTimerTest, WithoutFpsOrIntervalItNeverTicksUntilOneIsSet)
{
    CTimer* timer = makeTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->running);
    EXPECT_EQ(timer->period, 0.0);
    // -1 means that no platform timer is set at all, so even a long wait brings no tick.
    EXPECT_EQ(nextPlatformTimerDue(), -1);
    pumpAfter(100000);
    EXPECT_EQ(view->ticks, 0);

    set(timer, "interval", "0.5");
    EXPECT_TRUE(timer->running);
    EXPECT_EQ(nextPlatformTimerDue(), 500);
    pumpAfter(500);
    EXPECT_EQ(view->ticks, 1);

    // A text that is no number counts as 0: 30 ticks a second.
    set(timer, "fps", "fast");
    // Setting "fps" replaces the earlier interval: the next tick is 20 ms away, not 500.
    EXPECT_EQ(nextPlatformTimerDue(), 20);
}

TEST_F(CTimerTest, TheSamePeriodKeepsThePhaseAnotherRestarts)
{
    CTimer* timer = makeTimer({{"fps", "30"}});
    ASSERT_NE(timer, nullptr);
    // Moves the clock without pumping, so the remaining time can be read in the middle of a
    // period: 20 - 15 leaves 5.
    fakeNow += 15;
    set(timer, "fps", "30.0");
    EXPECT_EQ(nextPlatformTimerDue(), 5); // untouched
    set(timer, "fps", "60");
    EXPECT_EQ(nextPlatformTimerDue(), 10); // restarted with 10 ms
    fakeNow += 4;
    set(timer, "interval", "0.01"); // the same period as "fps" 60
    // 10 ms less the 4 already gone. A restart would show 10 again.
    EXPECT_EQ(nextPlatformTimerDue(), 6);
    EXPECT_EQ(pumpAfter(6), 1);
    EXPECT_EQ(view->ticks, 1);
}

TEST_F(CTimerTest, AListenerErrorIsLoggedAndTheTimerKeepsRunning)
{
    CTimer* timer = makeTimer({{"interval", "0.1"}});
    ASSERT_NE(timer, nullptr);
    view->fail = true;
    // Drops anything logged while the tree was built, so the first line is the listener's message.
    log.lines.clear();
    // The failed command does not stop the message from being handled; the error ends up in the
    // log instead of with the caller of the pump.
    EXPECT_EQ(pumpAfter(100), 1);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), "Tick refused.");
    EXPECT_EQ(log.lines.back(), "/libtmb/Sources/Core/CTimer( 109 ) // " + timer->getFullName().toUtf8());
    EXPECT_TRUE(timer->running);
    view->fail = false;
    EXPECT_EQ(pumpAfter(100), 1);
    // One refused tick and one accepted tick.
    EXPECT_EQ(view->ticks, 2);
}

TEST_F(CTimerTest, ReleaseDestroysTheWindowAndItsTimer)
{
    CTimer* idle = makeTimer();
    CTimer* ticking = makeTimer({{"fps", "3"}});
    ASSERT_TRUE(idle && ticking);
    // The handles are copied now because the timer objects cannot be read once they are released.
    PlatformWindow idleWindow = idle->window;
    PlatformWindow tickingWindow = ticking->window;
    EXPECT_NE(idleWindow, tickingWindow);
    EXPECT_EQ(nextPlatformTimerDue(), 333);

    CObject::release(idle);
    EXPECT_FALSE(isPlatformWindow(idleWindow));
    // Releasing the idle timer leaves the other one's schedule as it was: 1000 / 3 rounds to 333
    // ms.
    EXPECT_EQ(nextPlatformTimerDue(), 333);
    CObject::release(ticking);
    EXPECT_FALSE(isPlatformWindow(tickingWindow));
    EXPECT_EQ(nextPlatformTimerDue(), -1);
    EXPECT_EQ(pumpAfter(1000), 0);
    EXPECT_EQ(view->ticks, 0);
}

TEST_F(CTimerTest, WindowAndTimerCreationErrors)
{
    // No timer window class: the object cannot be made.
    timerClass.done();
    CTimer* timer = nullptr;
    CError* err = view->createChild(&timer, CString("core:timer"), CString("timer"), false, nullptr, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(timer, nullptr);
    std::vector<std::string> lines = linesOf(err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Timer window creation error 1407.");
    // The location line already carries the full name the timer would have had under the view, so
    // the name is set before the window is made.
    EXPECT_EQ(lines[1], "/libtmb/Sources/Core/CTimer( 118 ) // " + view->getFullName().toUtf8() + ".timer");
    err->destroyAndDelete();
    // The failed timer is not left behind as a child of the view.
    EXPECT_EQ(view->getChildCount(), 0);

    // No window: the window timer cannot start.
    CTimer* loose = static_cast<CTimer*>(CTimer::create(getClassInfo(1)));
    loose->fullName = "loose";
    CAttrValue value;
    value.setDouble(0.25);
    err = loose->attrInterval(value);
    ASSERT_NE(err, nullptr);
    // From the inside out: the message, the place where starting the timer failed, then the
    // attribute method that asked for it.
    EXPECT_EQ(linesOf(err), (std::vector<std::string>{"Timer creation error 1400.", "/libtmb/Sources/Core/CTimer( 246 ) // loose",
                                                       "/libtmb/Sources/Core/CTimer( 200 ) // loose"}));
    err->destroyAndDelete();
    EXPECT_FALSE(loose->running);

    // Through the class's setter: the forwarding line without context.
    err = loose->setAttr(CString("fps"), CString("16"), true);
    ASSERT_NE(err, nullptr);
    lines = linesOf(err);
    // At least four, because setAttr may add lines of its own after those checked here.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "/libtmb/Sources/Core/CTimer( 246 ) // loose");
    EXPECT_EQ(lines[2], "/libtmb/Sources/Core/CTimer( 179 ) // loose");
    EXPECT_EQ(lines[3], "/libtmb/Sources/Core/CTimer( 100 )");
    err->destroyAndDelete();
    // Not part of the tree, so releasing root would not reach it.
    CObject::release(loose);
}

TEST_F(CTimerTest, AClassPresentAlreadyIsAcceptedAndLeftAlone)
{
    // The class name is the prefix given to init followed by "Timer", so the prefix has to bring
    // its own trailing space.
    EXPECT_EQ(timerClass.getClassName().toUtf8(), "Tembric Pelmora vst Timer");
    EXPECT_TRUE(timerClass.getClassName().isWide());
    EXPECT_TRUE(timerClass.isRegistered());

    // A second copy finds the class, accepts it and does not unregister it.
    CTimerClass second;
    EXPECT_EQ(second.init(CString("Tembric Pelmora vst ")), nullptr);
    // isRegistered tells whether this object registered the class, not whether the class exists,
    // and done leaves a class it did not register.
    EXPECT_FALSE(second.isRegistered());
    second.done();
    // A timer that can still be made and still ticks proves that second.done() left the window
    // class in place.
    CTimer* timer = makeTimer({{"fps", "1"}});
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(pumpAfter(1000), 1);
    EXPECT_EQ(view->ticks, 1);
}
