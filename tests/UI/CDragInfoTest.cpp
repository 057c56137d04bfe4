/*
 * Checks how a drag turns pointer positions into steps and a running value. A test writes
 * positions into the window tree's shared input state, and the drag reads them at its next update,
 * so one update covers one move whatever its length. Between begin and end the drag is listed in
 * that shared state, and the tests follow the list as well as the numbers. Range limits, a leading
 * drag, locked axes and cursor handling are then added to this basic cycle.
 */
#include "UI/CDragInfo.h"

#include "UI/CGlobalSettings.h"
#include "ViewTestSupport.h"

#include <cmath>

using namespace tmb;
using namespace tmbtest;

namespace {

// Loads one window holding one view, plus the settings object that supplies the fine factor. The
// pointers belong to the loaded tree and may be used only while it lives.
class DragInfoTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        load({window("w", 400, 300,
                     {v("a", {{"placement", "overlay"}, {"outer-border", "L100 T50"}, {"width", "200"},
                              {"height", "100"}})})},
             {Node{"ui:global-settings", "global-settings", {{"shift-key-precision", "0.5"}}, {}}});
        shared = dynamic_cast<CWindowSharedData*>(object("ui.window-shared-data"));
        settings = dynamic_cast<CGlobalSettings*>(object("ui.global-settings"));
        a = view("ui.w.a");
        ASSERT_NE(settings, nullptr);
        moveTo(0, 0);
    }
    // Sends no event, so a drag notices the new position only when its update is called. Both
    // coordinate pairs get the same numbers, which fits a window whose corner is at 0, 0.
    void moveTo(double x, double y)
    {
        shared->hid.x = shared->hid.frameX = x;
        shared->hid.y = shared->hid.frameY = y;
    }
    CWindowSharedData* shared = nullptr;
    CGlobalSettings* settings = nullptr;
    CView* a = nullptr;
};

} // namespace

TEST(CGlobalSettings, PrecisionFactors)
{
    // The root of 20/3 is 2.582, so the factor is 1 / 3.873 = 0.2582: a fine drag advances about a
    // quarter of the pointer's way.
    EXPECT_NEAR(CGlobalSettings::fineFactorOf(0.5), 1.0 / (1.5 * std::sqrt(20.0 / 3.0)), 1e-15);
    EXPECT_NEAR(CGlobalSettings::fineFactorOf(0.5), 0.2582, 1e-4);
    EXPECT_NEAR(CGlobalSettings::dragFactorOf(0.8), 0.05 * std::pow(0.02, 0.8), 1e-15);
    EXPECT_NEAR(CGlobalSettings::wheelStepOf(0.5), 0.2 * std::sqrt(0.025), 1e-12);
    EXPECT_DOUBLE_EQ(CGlobalSettings::dragFactorOf(0.0), 0.05);
}

TEST_F(DragInfoTest, FineMovesAndTheListOfHandlers)
{
    CDragInfo drag;
    ASSERT_EQ(drag.begin(a, nullptr, false, false, false), nullptr);
    EXPECT_EQ(shared->hid.handlers.getCount(), 1);
    ASSERT_EQ(drag.begin(a, nullptr, false, false, false), nullptr); // afresh, listed once
    EXPECT_EQ(shared->hid.handlers.getCount(), 1);
    moveTo(10, 0);
    drag.update(true);
    EXPECT_NEAR(drag.deltaX, 10 * settings->fineFactor, 1e-12);
    EXPECT_NEAR(drag.deltaX, 2.582, 1e-3);
    moveTo(20, 0);
    // The step is measured from pixel 10, where the fine update left off, so it is the full 10;
    // the distance lost in fine mode is not made up.
    drag.update(false);
    EXPECT_DOUBLE_EQ(drag.deltaX, 10);
    // A programmatic cursor move measures the next delta from the start.
    a->setCursorPos(50, 0, true);
    EXPECT_DOUBLE_EQ(drag.lastX, 0);
    drag.end();
    drag.end();
    EXPECT_EQ(shared->hid.handlers.getCount(), 0);
    EXPECT_DOUBLE_EQ(drag.valueX, 0);
    drag.update(false); // inactive: nothing
    EXPECT_DOUBLE_EQ(drag.deltaX, 0);
}

TEST_F(DragInfoTest, RangeClampLocksAndFollowers)
{
    struct Step {
        double move, delta, value, total;
    };
    // Range 0..100: movement past the max is absorbed until the total is
    // back inside.
    const Step steps[] = {{90, 90, 90, 90}, {30, 10, 100, 120}, {20, 0, 100, 140}, {-30, 0, 100, 110},
                          {-20, -20, 80, 90}};
    CDragInfo drag;
    drag.begin(a, nullptr, false, false, false);
    drag.setRange(0, 100);
    double x = 0;
    // The third step brings the total to 140 while the value stays at 100. Going back 30 leaves
    // the total at 110, still outside, so nothing moves; 20 more gives 90, inside again, and that
    // whole step counts: 100 - 20 = 80.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.move);
        x += s.move;
        moveTo(x, 0);
        drag.update(false);
        EXPECT_DOUBLE_EQ(drag.deltaX, s.delta);
        EXPECT_DOUBLE_EQ(drag.valueX, s.value);
        EXPECT_DOUBLE_EQ(drag.totalX, s.total);
    }
    // A clamp at the current value: 80 becomes the max, going back leaves it.
    drag.setLimitAtCurrent();
    EXPECT_TRUE(drag.hasMaxX);
    // The value is held at 80 although the reported step is the full 15. The 5 back then take
    // effect at once, giving 75.
    moveTo(x += 15, 0);
    drag.update(false);
    EXPECT_DOUBLE_EQ(drag.valueX, 80);
    EXPECT_DOUBLE_EQ(drag.deltaX, 15);
    moveTo(x -= 5, 0);
    drag.update(false);
    EXPECT_DOUBLE_EQ(drag.valueX, 75);
    // A follower copies its leader's step exactly, fine or not.
    CDragInfo follower;
    follower.begin(a, &drag, false, false, false);
    EXPECT_DOUBLE_EQ(follower.startX, drag.startX);
    moveTo(x += 7, 3);
    // The leader has to be updated first, because the follower takes over the step the leader has
    // just computed.
    drag.update(false);
    follower.update(true);
    EXPECT_DOUBLE_EQ(follower.deltaX, 7);
    EXPECT_DOUBLE_EQ(follower.deltaY, 3);
    // A locked axis holds its value.
    drag.isLockedY = true;
    drag.lockedY = 12;
    moveTo(x, 40);
    drag.update(false);
    EXPECT_DOUBLE_EQ(drag.deltaY, 0);
    EXPECT_DOUBLE_EQ(drag.valueY, 12);
}

TEST_F(DragInfoTest, CursorHidingRestoringAndWrapping)
{
    CDragInfo drag;
    moveTo(150, 60);
    drag.begin(a, nullptr, false, true, true);
    moveTo(170, 60);
    drag.update(false);
    EXPECT_FALSE(shared->hid.cursorShown);
    drag.end();
    EXPECT_TRUE(shared->hid.cursorShown);
    EXPECT_DOUBLE_EQ(shared->hid.x, 150); // put back at the start

    // Wrapping: the view is 200 wide at x 100 (window at 0, 0).
    const std::pair<double, double> wraps[] = {{99, 300}, {301, 100}, {100, 100}, {300, 300}};
    // Both edges belong to the view: 99 lies left of 100 and jumps to 300, 301 jumps to 100, while
    // 100 and 300 themselves stay.
    for (const auto& [from, to] : wraps) {
        moveTo(from, 60);
        drag.begin(a, nullptr, false, false, false);
        drag.keepCursorInView(false);
        EXPECT_DOUBLE_EQ(drag.lastX, to) << from;
        drag.end();
    }

    // In tablet mode nothing hides, shows or moves the cursor.
    ASSERT_TRUE(take(settings->setAttr(CString("tablet-mode"), CString("true"), true)).empty());
    moveTo(99, 60);
    drag.begin(a, nullptr, false, true, true);
    moveTo(120, 60);
    drag.update(false);
    EXPECT_TRUE(shared->hid.cursorShown);
    drag.keepCursorInView(false);
    EXPECT_DOUBLE_EQ(drag.lastX, 120);
    // Ending leaves the pointer at 120 instead of putting it back at 99, where this drag began.
    drag.end();
    EXPECT_DOUBLE_EQ(shared->hid.x, 120);
}

TEST_F(DragInfoTest, ADragOutlivingItsTreeForgetsIt)
{
    // Kept on the heap so that the drag can be destroyed after the shared data has been released.
    auto drag = std::make_unique<CDragInfo>();
    drag->begin(a, nullptr, false, false, false);
    EXPECT_EQ(drag->registeredIn, shared);
    CObject::release(shared);
    EXPECT_EQ(drag->registeredIn, nullptr);
    drag.reset(); // ends without reaching the released list
}
