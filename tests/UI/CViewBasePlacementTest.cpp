/*
 * Attributes are set by text on views of one small tree, and the tests then check what parsing and
 * layout made of them: cells, placement, opacity, dirty marks and repaint areas. Problems show up
 * in two places, as error lines returned from setting an attribute or as lines in the log, and the
 * tests keep these apart. Steps within a test build on each other, since views keep the values and
 * dirty flags that earlier steps gave them.
 */
#include "UI/CViewBasePlacement.h"

#include "UI/CSectorMap.h"
#include "ViewTestSupport.h"

#include <functional>

using namespace tmb;
using namespace tmbtest;

using V = std::vector<double>;

// The tree is loaded again for each test. "p" fills the 200 by 100 window, so percentages on "a"
// resolve against these numbers: a "max-width" of 50% becomes 100.
class PlacementTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        load({window("w", 200, 100,
                     {v("p", {{"placement", "full"}, {"width", "full"}, {"height", "full"}},
                        {v("a", {{"placement", "inline"}}, {v("a1", {}), v("a2", {})}), v("b", {})})})});
        a = view("ui.w.p.a");
    }
    // Returns the error lines of the call, so an empty result means the attribute was accepted.
    Lines set(CObject* o, const char* name, const char* value) { return take(o->setAttr(name, value, true)); }

    CView* a = nullptr;
};

TEST_F(PlacementTest, AttributeForms)
{
    // Rows run in order on the same view. Pixel lengths are multiplied by the scale: width 100 at
    // 1.25 gives 125. Borders also end up whole, so 3 becomes 3.75 and then 4, and -2.5 becomes
    // -3, while "spread" keeps 3.75. In a border list a later word changes just the sides it
    // names: "4 L8" leaves the top at 4 and makes the left 8, and "6 *T2" raises the top from 6 to
    // 8.
    struct Case {
        const char* name;
        const char* value;
        double scale;
        std::function<double(CView*)> read;
        double expected;
    } cases[] = {
        {"compact-width", "12px", 1, [](CView* x) { return x->viewArea->getCell(CompactWidth); }, 0},
        {"compact-width", "auto", 1, [](CView* x) { return x->viewArea->getCell(CompactWidth); }, 0},
        {"opacity", "50%", 1, [](CView* x) { return x->opacity; }, 0.5},
        {"opacity", "150", 1, [](CView* x) { return x->opacity; }, 1},
        {"opacity", "-1", 1, [](CView* x) { return x->opacity; }, 0},
        {"opacity", "half", 1, [](CView* x) { return x->opacity; }, 0},
        {"draw-opacity", "50%", 1, [](CView* x) { return x->drawOpacity; }, 1},
        {"draw-opacity", "", 1, [](CView* x) { return x->drawOpacity; }, 0},
        {"ratio-x", "abc", 1, [](CView* x) { return (double)x->viewArea->isScrollable; }, 0},
        {"min-ratio-x", "abc", 1, [](CView* x) { return x->viewArea->minRatioX; }, 0.0001},
        {"width", "100", 1.25, [](CView* x) { return x->viewArea->getCell(Width); }, 125},
        {"width", "50%", 1.25, [](CView* x) { return (double)x->viewArea->widthMode; }, SizeFull},
        {"width", "inline", 1, [](CView* x) { return x->viewArea->getCell(Width); }, 0},
        {"inner-border", "3", 1.25, [](CView* x) { return x->viewArea->getCell(InnerBorderLeft); }, 4},
        {"spread", "3", 1.25, [](CView* x) { return x->viewArea->spreadTop; }, 3.75},
        {"outer-border", "4 L8", 1, [](CView* x) { return x->viewArea->getCell(OuterBorderLeft); }, 8},
        {"outer-border", "4 L8", 1, [](CView* x) { return x->viewArea->getCell(OuterBorderTop); }, 4},
        {"outer-border", "6 *T2", 1, [](CView* x) { return x->viewArea->getCell(OuterBorderTop); }, 8},
        {"outer-border", "LR2 TB1", 1, [](CView* x) { return x->viewArea->getCell(OuterBorderRight); }, 2},
        {"outer-border", "L", 1, [](CView* x) { return x->viewArea->getCell(OuterBorderLeft); }, 0},
        {"outer-border", "+3", 1, [](CView* x) { return x->viewArea->getCell(OuterBorderBottom); }, 3},
        {"outer-border", "-2.5", 1, [](CView* x) { return x->viewArea->getCell(OuterBorderBottom); }, -3},
        {"max-width", "50%", 1, [](CView* x) { return x->viewArea->getCell(MaxWidth); }, 100},
        {"min-height", "20", 1.25, [](CView* x) { return x->viewArea->getCell(MinHeight); }, 25},
        {"offset-x", "0.5", 1.25, [](CView* x) { return (double)x->viewArea->getCell(OffsetX); }, 0},
    };
    for (const Case& c : cases) {
        UIScale = c.scale;
        Lines err = set(a, c.name, c.value);
        // Unreadable numbers are no error here. "half" as an opacity reads as 0, and "abc" as
        // "min-ratio-x" ends at the lower bound 0.0001.
        EXPECT_TRUE(err.empty()) << c.name << " " << c.value;
        update("ui.w");
        EXPECT_NEAR(c.read(a), c.expected, 1e-6) << c.name << " '" << c.value << "'";
        set(a, "outer-border", "0");
    }
}

TEST_F(PlacementTest, BorderSyntaxErrorsAreLogged)
{
    struct Case {
        const char* value;
        double left;
    } cases[] = {{"4 x 5", 4}, {"1,5", 0}, {"4\t5", 0}, {"4L", 0}};
    // Nothing resets the border between rows. The 0 expected for "1,5" therefore shows that a bad
    // first word clears the 4 left by the row before, while "4 x 5" keeps the 4 read ahead of its
    // bad word.
    for (const Case& c : cases) {
        // Emptying the log first lets the comparison below demand exactly one line per bad value.
        log.take();
        EXPECT_TRUE(set(a, "outer-border", c.value).empty());
        EXPECT_FLOAT_EQ(a->viewArea->getCell(OuterBorderLeft), (float)c.left) << c.value;
        EXPECT_EQ(log.take(), (Lines{"Invalid border syntax: '" + std::string(c.value) + "' (2) // ui.w.p.a"}));
    }
}

TEST_F(PlacementTest, ErrorsAndWords)
{
    Lines err = set(a, "alignment-h", "Center");
    // Guards the indexing below. The message comes first and the trace lines follow; they are
    // compared literally, numbers in brackets included.
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(err[0], "Invalid alignment-h 'Center'.");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/CViewBasePlacement( 275 ) // ui.w.p.a");
    EXPECT_EQ(err[2], "/libtmb/Sources/UI/Controls/../CViewBasePlacement( 447 )");
    err = set(a, "placement", "sideways");
    EXPECT_EQ(err[0], "Invalid placement 'sideways'.");
    EXPECT_EQ(err[2], "/libtmb/Sources/UI/Controls/../CViewBasePlacement( 471 )");
    // "match" needs "placement-match" to be set beforehand. Without it the error quotes an empty
    // name and the view stays inline, which is why "b" below gets the two attributes in the
    // opposite order.
    err = set(a, "placement", "match");
    EXPECT_EQ(err[0], "Invalid match ''.");
    EXPECT_EQ(a->viewArea->placement, PlacementInline);
    // A root view ignores its placement.
    EXPECT_TRUE(set(view("ui.w"), "placement", "left").empty());
    EXPECT_EQ(view("ui.w")->viewArea->placement, PlacementFull);
    // full-compact turns an inline view into a top (width) or left (height) one.
    EXPECT_TRUE(set(a, "placement", "inline").empty());
    EXPECT_TRUE(set(a, "width", "full-compact").empty());
    EXPECT_EQ(a->viewArea->placement, PlacementTop);
    EXPECT_EQ(a->viewArea->widthMode, SizeFullCompact);
    // A matched view ignores its size attributes.
    CView* b = view("ui.w.p.b");
    EXPECT_TRUE(set(b, "placement-match", "^.a").empty());
    EXPECT_TRUE(set(b, "placement", "match").empty());
    EXPECT_TRUE(set(b, "width", "33").empty());
    EXPECT_EQ(b->viewArea->widthMode, SizeNone);
    update("ui.w");
    EXPECT_EQ(rectOf(b->notifiedTotalRect), rectOf(a->notifiedTotalRect));
    // "is-visible" writes "is-hidden" as an integer.
    EXPECT_TRUE(set(a, "is-visible", "false").empty());
    EXPECT_EQ(a->getAttrInt("is-hidden"), 1);
    EXPECT_FALSE(a->viewArea->isVisible);
}

TEST_F(PlacementTest, InvalidationAndDisabling)
{
    CView* p = view("ui.w.p");
    CView* a1 = view("ui.w.p.a.a1");
    ViewAreaContext* ctx = a->viewArea->context;
    ctx->releaseList(ctx->takeRepaintAreas());
    a->invalidate();
    a->invalidate();
    p->invalidate();
    // Three calls leave two areas, because the second call on "a" finds it already dirty. "a" and
    // its parent add to the same context.
    EXPECT_EQ(ctx->repaintAreas->getCount(), 2);
    ctx->releaseList(ctx->takeRepaintAreas());
    // Draining the list does not paint, so the flag is cleared by hand; a view that is still
    // wholly dirty could ignore the rectangles below.
    a->isDirty = false;
    // Thin rectangles change nothing, not even the drawable pass.
    a->drawablePass = 5;
    a->invalidateRect(ViewRect{0, 0, 0.000005, 10});
    EXPECT_EQ(a->drawablePass, 5);
    EXPECT_EQ(ctx->repaintAreas, nullptr);
    ViewRect total = a->viewArea->totalRect;
    a->invalidateRect(ViewRect{2, 3, 10, 5});
    ASSERT_EQ(a->dirtyRects.getCount(), 1);
    // Callers pass view coordinates, but the stored rectangle is shifted by the origin of the
    // view's total rectangle.
    EXPECT_EQ(rectOf(*a->dirtyRects[0]), (V{total.x + 2, total.y + 3, 10, 5}));
    a->invalidate();
    a->invalidateRect(ViewRect{2, 3, 10, 5}); // whole-dirty with a rectangle: ignored
    EXPECT_EQ(a->dirtyRects.getCount(), 1);
    // Disabling runs "mouse-exit" once and marks the subtree.
    ctx->releaseList(ctx->takeRepaintAreas());
    a1->isDirty = false;
    // "hover" is the visible trace here: it must be gone after "mouse-exit" has run.
    a->setState("hover", true);
    EXPECT_TRUE(set(a, "is-disabled", "true").empty());
    EXPECT_TRUE(set(a, "is-disabled", "true").empty());
    EXPECT_FALSE(a->isStateSet("hover"));
    EXPECT_TRUE(a1->isDirty);
    EXPECT_TRUE(a1->isDisabledInTree());
    // The child counts as disabled through its parent, while its own flag stays untouched.
    EXPECT_FALSE(a1->isDisabled);
    // Opacity multiplies down the tree; only the view itself is marked.
    set(p, "opacity", "0.5");
    ctx->releaseList(ctx->takeRepaintAreas());
    a1->isDirty = false;
    a->setOpacity(0.5);
    // The parent's 0.5 times the view's own 0.5 gives 0.25, and "a1", with no opacity of its own,
    // takes that product over.
    EXPECT_DOUBLE_EQ(a->effectiveOpacity, 0.25);
    EXPECT_DOUBLE_EQ(a1->effectiveOpacity, 0.25);
    EXPECT_FALSE(a1->isDirty);
    set(a, "draw-opacity", "0.5");
    EXPECT_DOUBLE_EQ(a1->effectiveDrawOpacity, 0.5);
}
