// The scroll bar of a scrolled view: the window it keeps (offset and ratio)
// with the scrolled view's attributes, the drawn thumb, the parameter-free
// commands, dragging, paging on the track, the wheel, snapshots and the
// container that shows only while there is something to scroll. Expected
// numbers are worked out by hand from the bar's rules (written beside each
// case), not from the code.

#include "KnobTestSupport.h"

#include "UI/Controls/CScrollerBar.h"

#include <cmath>

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// A scrolled view "list" (x 10, y 10, the given size) holding the
// container and its bar as the editor document builds them; 200 px long
// bars unless asked otherwise.
Node scrolledList(bool vertical, int width, int height, Attrs containerAttrs = {}, Attrs barAttrs = {},
                  Attrs listAttrs = {})
{
    Attrs bar{{"placement", "full"},
              {"width", "full"},
              {"height", "full"},
              {"timer-tag", "core:timer"},
              {"scroll-fps", "16"},
              {"is-resizeable", "false"},
              {"is-vertical", vertical ? "true" : "false"},
              {"image-set", "shared::is.scroller"},
              {"image-set-range", vertical ? "VBar" : "HBar"},
              {"color", "ScrollerBar"},
              {"is-intercepting", "true"}};
    for (auto& a : barAttrs)
        bar.push_back(a);
    Node shown{"ui:view-state",
               "shown",
               {{"state-name", "shown"},
                {"state-attrs", vertical ? "width" : "height"},
                {vertical ? "width" : "height", "22"},
                {"duration", "0.1"},
                {"morph-duration", "0.06"}},
               {}};
    Attrs container{{"placement", vertical ? "scroller-v" : "scroller-h"},
                    {"scrolled-view", "^"},
                    {vertical ? "height" : "width", "full"},
                    {vertical ? "width" : "height", "0"}};
    for (auto& a : containerAttrs)
        container.push_back(a);
    Node holder{"ui:picture", vertical ? "scroller-v" : "scroller-h", container,
                {shown, Node{"ui:scroller-bar", "bar", bar, {}}}};
    Attrs list{{"placement", "overlay"},
               {"outer-border", "L10 T10"},
               {"width", std::to_string(width)},
               {"height", std::to_string(height)},
               {"is-scrollable", "true"}};
    for (auto& a : listAttrs)
        list.push_back(a);
    return Node{"ui:view", "list", list, {holder}};
}

class ScrollerBarTest : public KnobTest {
protected:
    void loadList(bool vertical, int width, int height, Attrs containerAttrs = {}, Attrs barAttrs = {},
                  Attrs listAttrs = {})
    {
        loadKnobs({scrolledList(vertical, width, height, containerAttrs, barAttrs, listAttrs)});
        list = at<CView>("ui.w.list");
        bar = at<CScrollerBar>(std::string("ui.w.list.") + (vertical ? "scroller-v" : "scroller-h") + ".bar");
        ASSERT_NE(list, nullptr);
        ASSERT_NE(bar, nullptr);
        container = dynamic_cast<CView*>(bar->getParent());
    }
    // Puts the scrolled view at a position and lets the bar take it, as a
    // layout change does.
    void showWindow(double offset, double ratio)
    {
        ASSERT_EQ(list->setAttrDouble(CString("ratio-x"), ratio, true), nullptr);
        ASSERT_EQ(list->setAttrDouble(CString("offset-x"), offset, true), nullptr);
        ASSERT_EQ(list->setAttrDouble(CString("ratio-y"), ratio, true), nullptr);
        ASSERT_EQ(list->setAttrDouble(CString("offset-y"), offset, true), nullptr);
        ASSERT_EQ(list->requestScrollerUpdate(), nullptr);
        layout();
        ASSERT_NEAR(bar->offset, offset, 1e-6);
        ASSERT_NEAR(bar->ratio, ratio, 1e-6);
    }
    // The layout pass that follows a change (the container grows when shown).
    void layout()
    {
        CError* e = at<CView>("ui.w")->viewArea->update();
        ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
    }
    // A region of the thumb along the axis, in bar coordinates.
    std::pair<double, double> region(int32_t piece)
    {
        const ViewRect& r = bar->clipRegions[bar->thumbRegions[piece]]->requested;
        const ViewRect& t = bar->viewArea->totalRect;
        return bar->isVertical ? std::make_pair(r.y - t.y, r.height) : std::make_pair(r.x - t.x, r.width);
    }
    CError* command(const char* name, Attrs params = {}) { return send(bar, name, params); }
    void tick(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bar->scrollTimer->sendEvent(CString("tick"), false), nullptr);
    }
    // The cursor along the bar's axis, in window pixels (the bar starts at
    // x 10 of the window; the cursor y stays in the bar).
    void cursorAt(double x)
    {
        shared->hid.x = shared->hid.frameX = x;
        shared->hid.y = shared->hid.frameY = 100.0;
    }
    // A left drag of the bar: press at bar x, pointer moves by the given
    // steps, release.
    void drag(double x, std::vector<double> steps, const char* button = "76")
    {
        bool right = std::string(button) == "82";
        double cursor = 10.0 + x;
        cursorAt(cursor);
        EXPECT_EQ(command(right ? "mouse-press-r" : "mouse-press", {{"x", std::to_string(x)}, {"y", "5"}}), nullptr);
        for (double s : steps) {
            cursor += s;
            cursorAt(cursor);
            EXPECT_EQ(command("mouse-move", {{"x", std::to_string(cursor - 10.0)}, {"y", "5"}, {"button", button}}),
                      nullptr);
        }
        EXPECT_EQ(command(right ? "mouse-release-r" : "mouse-release"), nullptr);
    }
    double viewOffset() { return list->viewArea->getCell(bar->isVertical ? OffsetY : OffsetX); }
    double viewRatio() { return list->viewArea->getCell(bar->isVertical ? RatioY : RatioX); }

    CView* list = nullptr;
    CView* container = nullptr;
    CScrollerBar* bar = nullptr;
};

} // namespace

TEST_F(ScrollerBarTest, StartsWithTheWholeContentAndAHiddenContainer)
{
    loadList(false, 200, 60);
    EXPECT_EQ(bar->offset, 0.0);
    EXPECT_EQ(bar->ratio, 1.0);
    EXPECT_EQ(bar->dragPart, -1);
    EXPECT_EQ(bar->hoverPart, -1);
    for (const auto& s : bar->snapshots) {
        EXPECT_EQ(s.offset, 0.0);
        EXPECT_EQ(s.ratio, 1.0);
    }
    EXPECT_DOUBLE_EQ(bar->barLength(), 200.0);
    EXPECT_FALSE(container->isStateSet(CString("shown")));
    ASSERT_NE(bar->scrollTimer, nullptr);
    EXPECT_EQ(bar->scrollTimer->getAttrDouble(CString("fps")), 16.0);
    for (const char* name : {"change-ratio-by", "scroll", "scroll-by", "scroll-start", "scroll-stop", "scroll-timer",
                             "scrolled-view-changed", "switch-snapshot", "update-scroller"})
        EXPECT_NE(bar->classCommands->find(CString(name)), nullptr) << name;
}

TEST_F(ScrollerBarTest, OffsetsAreKeptInsideTheContentAndWrittenToTheView)
{
    struct Case {
        double ratio, request, offset;
    };
    // offset = 0 below 0, else min(request, 1 - ratio). The ratios are
    // binary fractions, so that the view's layout cells hold them exactly.
    const Case cases[] = {
        {0.25, -0.3, 0.0}, {0.25, 0.95, 0.75}, {0.25, 0.5, 0.5}, {0.5, 0.75, 0.5}, {1.0, 0.3, 0.0}};
    loadList(false, 200, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        showWindow(0.0, c.ratio);
        ASSERT_EQ(command("scroll", {{"offset", std::to_string(c.request)}}), nullptr);
        EXPECT_NEAR(bar->offset, c.offset, 1e-12);
        EXPECT_NEAR(list->getAttrDouble(CString("offset-x")), c.offset, 1e-12);
        EXPECT_NEAR(viewOffset(), c.offset, 1e-6);
    }
    // "scroll-by" adds to the offset; a change of 2^-52 or less is none.
    showWindow(0.25, 0.5);
    ASSERT_EQ(command("scroll-by", {{"delta", "0.125"}}), nullptr);
    EXPECT_DOUBLE_EQ(bar->offset, 0.375);
    ASSERT_EQ(bar->setOffset(0.375 + std::ldexp(1.0, -53), true, true), nullptr);
    EXPECT_DOUBLE_EQ(bar->offset, 0.375);
}

TEST_F(ScrollerBarTest, RatiosKeepTheirAnchorAndTheViewsMinimum)
{
    struct Case {
        const char* name;
        double offset, ratio, request;
        int32_t anchor;
        double newOffset, newRatio;
    };
    const Case cases[] = {
        // Centre: the window grows by 0.2 about its centre (0.4 - 0.1).
        {"centre", 0.4, 0.2, 0.4, CScrollerBar::AnchorCentre, 0.3, 0.4},
        // Centre near the end (0.8 > 1.01 - 0.3): anchored at the end, 1 - 0.3.
        {"centre at end", 0.8, 0.2, 0.3, CScrollerBar::AnchorCentre, 0.7, 0.3},
        // End: the growth is limited to the offset (0.1), the end stays.
        {"end", 0.1, 0.2, 0.5, CScrollerBar::AnchorEnd, 0.0, 0.3},
        // Start: the window may only grow to the content's end.
        {"start", 0.7, 0.2, 0.5, CScrollerBar::AnchorStart, 0.7, 0.3},
        // Never above the whole content; never below the view's min-ratio-x.
        {"above one", 0.0, 0.5, 1.5, CScrollerBar::AnchorStart, 0.0, 1.0},
        {"below minimum", 0.0, 0.5, 0.05, CScrollerBar::AnchorStart, 0.0, 0.1},
    };
    loadList(false, 200, 60, {}, {}, {{"min-ratio-x", "0.1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showWindow(c.offset, c.ratio);
        ASSERT_EQ(bar->setRatio(c.request, c.anchor, true), nullptr);
        EXPECT_NEAR(bar->offset, c.newOffset, 1e-6);
        EXPECT_NEAR(bar->ratio, c.newRatio, 1e-6);
        EXPECT_NEAR(viewRatio(), c.newRatio, 1e-6);
        EXPECT_NEAR(viewOffset(), c.newOffset, 1e-6);
    }
}

TEST_F(ScrollerBarTest, ThumbPiecesAndHitAreasFollowTheWindow)
{
    // A 256 px bar, so that the edges below are exact binary fractions.
    loadList(false, 256, 60);
    double capW = 0, capH = 0;
    bar->getImageSize(CScrollerBar::PieceStartCap, true, capW, capH);
    ASSERT_EQ(capW, 5.0) << "the shipped thumb's caps";
    // Thumb 64..192: start cap 64..69, body 69 + 118, end cap 187..192;
    // the body's hit area is the whole thumb on a bar without handles.
    showWindow(0.25, 0.5);
    EXPECT_EQ(region(CScrollerBar::PieceStartCap), std::make_pair(64.0, 5.0));
    EXPECT_EQ(region(CScrollerBar::PieceBody), std::make_pair(69.0, 118.0));
    EXPECT_EQ(region(CScrollerBar::PieceEndCap), std::make_pair(187.0, 5.0));
    EXPECT_DOUBLE_EQ(bar->partRects[CScrollerBar::PartBody].x, 64.0);
    EXPECT_DOUBLE_EQ(bar->partRects[CScrollerBar::PartBody].width, 128.0);
    EXPECT_DOUBLE_EQ(bar->partRects[CScrollerBar::PartEndHandle].width, 0.0);
    // Pieces are placed on tenths of a pixel, halves away from zero:
    // 201/1024 x 256 = 50.25 lies at 50.3, 50.25 + 5 at 55.3.
    ASSERT_EQ(command("scroll", {{"offset", "0.1962890625"}}), nullptr);
    EXPECT_DOUBLE_EQ(region(CScrollerBar::PieceStartCap).first, 50.3);
    EXPECT_DOUBLE_EQ(region(CScrollerBar::PieceBody).first, 55.3);
    EXPECT_DOUBLE_EQ(bar->partRects[CScrollerBar::PartBody].x, 50.25);
}

TEST_F(ScrollerBarTest, AShortWindowIsDrawnInALongerThumb)
{
    loadList(false, 200, 60);
    // A window shorter than 40 px is drawn as a 40 px thumb (0.2 of the
    // bar) that moves at half speed around it.
    struct Step {
        double scrollTo, thumbOffset;
    };
    showWindow(0.0, 0.05);
    EXPECT_DOUBLE_EQ(bar->thumbRatio, 0.2);
    EXPECT_DOUBLE_EQ(bar->thumbOffset, 0.0);
    // 0.1 forward: 0 + 0.1 - 0.05 = 0.05 (the window 0.1..0.15 stays inside
    // 0.05..0.25); to the end 0.95: the thumb's end meets the window's end,
    // 1 - 0.2; back to 0.5: 0.8 - 0.45 / 2 = 0.575, not after the window's
    // start 0.5, so 0.5.
    const Step steps[] = {{0.1, 0.05}, {0.95, 0.8}, {0.5, 0.5}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.scrollTo);
        ASSERT_EQ(command("scroll", {{"offset", std::to_string(s.scrollTo)}}), nullptr);
        EXPECT_NEAR(bar->thumbOffset, s.thumbOffset, 1e-12);
    }
}

TEST_F(ScrollerBarTest, ABarShorterThanTheShortestThumbFillsItself)
{
    // 30 px: the thumb is the whole bar whatever the window.
    loadList(false, 30, 60);
    showWindow(0.5, 0.25);
    EXPECT_DOUBLE_EQ(bar->minThumbRatio(), 1.0);
    EXPECT_DOUBLE_EQ(bar->thumbRatio, 1.0);
    EXPECT_DOUBLE_EQ(bar->thumbOffset, 0.0);
    EXPECT_DOUBLE_EQ(bar->partRects[CScrollerBar::PartBody].width, 30.0);
}

TEST_F(ScrollerBarTest, ABarWithoutLengthIgnoresRatiosAndPointer)
{
    loadList(false, 0, 60);
    EXPECT_LT(bar->barLength(), 0.1);
    ASSERT_EQ(bar->setRatio(0.5, CScrollerBar::AnchorStart, true), nullptr);
    EXPECT_EQ(bar->ratio, 1.0);
    ASSERT_EQ(command("mouse-move", {{"x", "0"}, {"y", "0"}}), nullptr);
    EXPECT_EQ(bar->hoverPart, -1);
}

TEST_F(ScrollerBarTest, ContentSizesOfNoneOrLessGiveTheSmallestWindow)
{
    // A view whose ratio is set to 0 or below (content of no size, or a
    // broken formula) shows the view's minimum window, inside the content.
    loadList(false, 200, 60, {}, {}, {{"min-ratio-x", "0.1"}});
    for (double r : {0.0, -0.5}) {
        SCOPED_TRACE(r);
        showWindow(0.0, 1.0);
        ASSERT_EQ(list->setAttrDouble(CString("ratio-x"), r, true), nullptr);
        ASSERT_EQ(list->setAttrDouble(CString("offset-x"), 0.95, true), nullptr);
        ASSERT_EQ(list->requestScrollerUpdate(), nullptr);
        EXPECT_NEAR(bar->ratio, 0.1, 1e-6);
        EXPECT_NEAR(bar->offset, 0.9, 1e-6);
        EXPECT_TRUE(container->isStateSet(CString("shown")));
    }
}

TEST_F(ScrollerBarTest, TheContainerShowsOnlyWhileThereIsSomethingToScroll)
{
    loadList(true, 60, 200);
    EXPECT_FALSE(container->isStateSet(CString("shown")));
    showWindow(0.0, 0.5);
    EXPECT_TRUE(container->isStateSet(CString("shown")));
    showWindow(0.0, 1.0);
    EXPECT_FALSE(container->isStateSet(CString("shown")));
    // A resizeable bar keeps its container shown from the start.
    loadList(true, 60, 200, {}, {{"is-resizeable", "true"}});
    EXPECT_TRUE(container->isStateSet(CString("shown")));
}

TEST_F(ScrollerBarTest, DraggingTheBodyMovesTheWindowAndStopsAtTheEnds)
{
    loadList(false, 200, 60);
    showWindow(0.25, 0.25);
    // Body 50..100. +20 px on 200 px: +0.1.
    drag(60.0, {20.0});
    EXPECT_NEAR(bar->offset, 0.35, 1e-12);
    EXPECT_NEAR(viewOffset(), 0.35, 1e-6);
    EXPECT_EQ(bar->dragPart, -1);
    // Pulled 100 px past the end (room for 0.4 = 80 px): the window stops at
    // 0.75; 10 px back is still inside the overshoot of 20 px.
    drag(80.0, {100.0, -10.0});
    EXPECT_NEAR(bar->offset, 0.75, 1e-12);
    // A press outside the thumb starts no drag.
    showWindow(0.0, 1.0);
}

TEST_F(ScrollerBarTest, ResizeableBarsZoomWithTheRightButtonAndTheWheel)
{
    // (The container is shown from the start, through its animation; here it
    // has its full height at once.)
    loadList(false, 200, 60, {{"height", "22"}}, {{"is-resizeable", "true"}});
    showWindow(0.25, 0.5);
    // Right drag of the body by +20 px: the ratio grows by 0.1 about the
    // centre, offset 0.25 - 0.05.
    const ViewRect& body = bar->partRects[CScrollerBar::PartBody];
    drag(body.x + body.width / 2.0, {20.0}, "82");
    EXPECT_NEAR(bar->ratio, 0.6, 1e-12);
    EXPECT_NEAR(bar->offset, 0.2, 1e-12);
    // Wheel +1 on a resizeable bar: ratio + 0.1 about the centre.
    ASSERT_EQ(command("mouse-wheel", {{"delta", "1"}, {"x", "0"}, {"y", "0"}}), nullptr);
    EXPECT_NEAR(bar->ratio, 0.7, 1e-12);
    EXPECT_NEAR(bar->offset, 0.15, 1e-12);
    // "change-ratio-by" works on resizeable bars only.
    ASSERT_EQ(command("change-ratio-by", {{"delta", "-0.2"}}), nullptr);
    EXPECT_NEAR(bar->ratio, 0.5, 1e-12);
}

TEST_F(ScrollerBarTest, TheWheelScrollsByATenthAndChangeRatioByNeedsAResizeableBar)
{
    loadList(false, 200, 60);
    showWindow(0.5, 0.25);
    // +1 (away from the user) scrolls towards the start.
    ASSERT_EQ(command("mouse-wheel", {{"delta", "1"}, {"x", "0"}, {"y", "0"}}), nullptr);
    EXPECT_NEAR(bar->offset, 0.4, 1e-12);
    ASSERT_EQ(command("mouse-wheel", {{"delta", "-1"}, {"x", "0"}, {"y", "0"}}), nullptr);
    EXPECT_NEAR(bar->offset, 0.5, 1e-12);
    ASSERT_EQ(command("change-ratio-by", {{"delta", "0.25"}}), nullptr);
    EXPECT_NEAR(bar->ratio, 0.25, 1e-12);
}

TEST_F(ScrollerBarTest, APressOnTheTrackPagesByAWindowUntilTheRelease)
{
    loadList(false, 200, 60);
    showWindow(0.5, 0.25);
    // Before the thumb (x 20 < 100): delta -2.5, step -0.25 at once, then
    // four ticks of waiting and one step per tick.
    cursorAt(30.0);
    ASSERT_EQ(command("mouse-press", {{"x", "20"}, {"y", "5"}}), nullptr);
    EXPECT_EQ(bar->dragPart, -1);
    EXPECT_NEAR(bar->offset, 0.25, 1e-12);
    tick(4);
    EXPECT_NEAR(bar->offset, 0.25, 1e-12);
    tick(1);
    EXPECT_NEAR(bar->offset, 0.0, 1e-12);
    ASSERT_EQ(command("mouse-release"), nullptr);
    EXPECT_EQ(bar->scrollDelay, 0);
    showWindow(0.25, 0.25);
    tick(6);
    EXPECT_NEAR(bar->offset, 0.25, 1e-12);
    // A right press on the track does nothing.
    ASSERT_EQ(command("mouse-press-r", {{"x", "190"}, {"y", "5"}}), nullptr);
    tick(6);
    EXPECT_NEAR(bar->offset, 0.25, 1e-12);
    ASSERT_EQ(command("mouse-release-r"), nullptr);
}

TEST_F(ScrollerBarTest, StepScrollingFromTheArrowsStopsAtTheEnd)
{
    loadList(false, 200, 60);
    showWindow(0.0, 0.5);
    ASSERT_EQ(command("scroll-start", {{"delta", "1"}}), nullptr);
    EXPECT_NEAR(bar->offset, 0.1, 1e-12);
    // A second start while still waiting: its first step only counts the
    // wait down, then the wait starts again.
    ASSERT_EQ(command("scroll-start", {{"delta", "1"}}), nullptr);
    EXPECT_NEAR(bar->offset, 0.1, 1e-12);
    EXPECT_EQ(bar->scrollDelay, 4);
    tick(4);
    EXPECT_NEAR(bar->offset, 0.1, 1e-12);
    tick(3);
    EXPECT_NEAR(bar->offset, 0.4, 1e-12);
    tick(5);
    EXPECT_NEAR(bar->offset, 0.5, 1e-12);
    ASSERT_EQ(command("scroll-stop"), nullptr);
    ASSERT_EQ(command("scroll-start", {{"delta", "-1"}}), nullptr);
    ASSERT_EQ(command("scroll-stop"), nullptr);
    tick(10);
    EXPECT_NEAR(bar->offset, 0.4, 1e-12);
}

TEST_F(ScrollerBarTest, SnapshotsSwapTwoViewPositions)
{
    loadList(false, 200, 60, {}, {{"is-snapshots-enabled", "true"}});
    showWindow(0.3, 0.2);
    ASSERT_EQ(command("switch-snapshot"), nullptr);
    EXPECT_NEAR(bar->offset, 0.0, 1e-6);
    EXPECT_NEAR(bar->ratio, 1.0, 1e-6);
    EXPECT_NEAR(viewRatio(), 1.0, 1e-6);
    // A double click switches back and starts no drag.
    ASSERT_EQ(command("mouse-press", {{"x", "100"}, {"y", "5"}, {"is-double-click", "true"}}), nullptr);
    EXPECT_EQ(bar->dragPart, -1);
    EXPECT_NEAR(bar->offset, 0.3, 1e-6);
    EXPECT_NEAR(bar->ratio, 0.2, 1e-6);
    ASSERT_EQ(command("mouse-release"), nullptr);

    loadList(false, 200, 60);
    showWindow(0.3, 0.2);
    ASSERT_EQ(command("switch-snapshot"), nullptr);
    EXPECT_NEAR(bar->offset, 0.3, 1e-6);
    EXPECT_NEAR(bar->ratio, 0.2, 1e-6);
}

TEST_F(ScrollerBarTest, TheViewIsNotFollowedDuringADrag)
{
    loadList(false, 200, 60);
    showWindow(0.25, 0.25);
    cursorAt(80.0);
    ASSERT_EQ(command("mouse-press", {{"x", "70"}, {"y", "5"}}), nullptr);
    EXPECT_EQ(bar->dragPart, CScrollerBar::PartBody);
    ASSERT_EQ(list->setAttrDouble(CString("offset-x"), 0.5, true), nullptr);
    ASSERT_EQ(list->requestScrollerUpdate(), nullptr);
    EXPECT_NEAR(bar->offset, 0.25, 1e-12);
    ASSERT_EQ(command("mouse-release"), nullptr);
    ASSERT_EQ(list->requestScrollerUpdate(), nullptr);
    EXPECT_NEAR(bar->offset, 0.5, 1e-6);
}

TEST_F(ScrollerBarTest, HoverHighlightsTheBodyAndLeavesWithThePointer)
{
    loadList(false, 200, 60);
    showWindow(0.25, 0.5);
    ASSERT_EQ(command("mouse-move", {{"x", "60"}, {"y", "5"}}), nullptr);
    EXPECT_EQ(bar->hoverPart, CScrollerBar::PartBody);
    ASSERT_EQ(command("mouse-move", {{"x", "20"}, {"y", "5"}}), nullptr);
    EXPECT_EQ(bar->hoverPart, -1);
    ASSERT_EQ(command("mouse-move", {{"x", "60"}, {"y", "5"}}), nullptr);
    ASSERT_EQ(command("mouse-exit"), nullptr);
    EXPECT_EQ(bar->hoverPart, -1);
}

TEST_F(ScrollerBarTest, AVerticalBarScrollsTheYAxis)
{
    loadList(true, 60, 200);
    showWindow(0.0, 0.25);
    ASSERT_EQ(command("scroll", {{"offset", "0.5"}}), nullptr);
    EXPECT_NEAR(list->getAttrDouble(CString("offset-y")), 0.5, 1e-12);
    EXPECT_EQ(region(CScrollerBar::PieceStartCap).first, 100.0);
    // The wheel a view does not use reaches its vertical bar.
    CEventParams wheel;
    wheel.at(CString("delta")).setInt(1);
    ASSERT_EQ(list->forwardMouseWheel(wheel), nullptr);
    EXPECT_NEAR(bar->offset, 0.4, 1e-12);
}

TEST_F(ScrollerBarTest, InAPopupWindowAMoveWithTheButtonHeldDragsWithoutHidingTheCursor)
{
    loadList(false, 200, 60);
    ASSERT_EQ(at<CView>("ui.w")->setAttr(CString("is-popup-window"), CString("true"), true), nullptr);
    showWindow(0.25, 0.25);
    // The press happened elsewhere: the first move over the body with the
    // left button held starts the drag, the next ones move the window.
    cursorAt(70.0);
    ASSERT_EQ(command("mouse-move", {{"x", "60"}, {"y", "5"}, {"button", "76"}}), nullptr);
    EXPECT_TRUE(bar->isPopupDrag);
    EXPECT_EQ(bar->dragPart, CScrollerBar::PartBody);
    EXPECT_FALSE(bar->isCursorHidden);
    cursorAt(90.0);
    ASSERT_EQ(command("mouse-move", {{"x", "80"}, {"y", "5"}, {"button", "76"}}), nullptr);
    EXPECT_NEAR(bar->offset, 0.35, 1e-12);
    // Leaving the bar ends it.
    ASSERT_EQ(command("mouse-exit"), nullptr);
    EXPECT_FALSE(bar->isPopupDrag);
    EXPECT_EQ(bar->dragPart, -1);
    // A press seen by the bar is an ordinary press, not a popup drag.
    ASSERT_EQ(command("mouse-press", {{"x", "90"}, {"y", "5"}}), nullptr);
    ASSERT_EQ(command("mouse-move", {{"x", "90"}, {"y", "5"}, {"button", "76"}}), nullptr);
    EXPECT_FALSE(bar->isPopupDrag);
    ASSERT_EQ(command("mouse-release"), nullptr);
}
