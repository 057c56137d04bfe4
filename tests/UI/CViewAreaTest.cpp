#include "UI/CViewArea.h"

#include "LayoutTestSupport.h"

#include <cmath>
#include <vector>

using namespace tmb;
using namespace tmbtest;

using V = std::vector<double>;

namespace {

bool onList(ViewAreaList* list, CViewArea* a)
{
    if (!list)
        return false;
    for (CViewArea* x : *list)
        if (x == a)
            return true;
    return false;
}

void clearLists(ViewAreaContext* ctx)
{
    ctx->releaseList(ctx->detachList(ctx->structureDirtyAreas));
    ctx->releaseList(ctx->detachList(ctx->changedAreas));
    ctx->releaseList(ctx->detachList(ctx->dirtyAreas));
    ctx->releaseList(ctx->detachList(ctx->repaintAreas));
}

} // namespace

// ---- construction and setters -------------------------------------------------

TEST(CViewArea, ConstructionDefaults)
{
    ScaleScope scale(1.0);
    LayoutTree t(100, 100);
    CViewArea* root = t.root();
    EXPECT_EQ(root->placement, PlacementFull);
    EXPECT_EQ(root->getCellCount(), 25);
    EXPECT_EQ(root->root, root);
    int s = t.add(0, true);
    CViewArea* a = t.area(s);
    EXPECT_EQ(a->getCellCount(), 31);
    EXPECT_FLOAT_EQ(a->getCell(RatioX), 1);
    EXPECT_FLOAT_EQ(a->getCell(RatioY), 1);
    EXPECT_FLOAT_EQ(a->getCell(MaxWidth), 999999);
    EXPECT_FLOAT_EQ(a->getCell(MaxHeight), 999999);
    EXPECT_EQ(a->context, root->context);
    EXPECT_TRUE(onList(t.context()->structureDirtyAreas, root));
    // Destroying a child unlinks it and marks the parent.
    clearLists(t.context());
    t.context()->addRepaintArea(a);
    t.context()->addChangedArea(a);
    t.destroy(s);
    EXPECT_EQ(root->children.getCount(), 0);
    EXPECT_FALSE(onList(t.context()->repaintAreas, a));
    EXPECT_FALSE(onList(t.context()->changedAreas, a));
    EXPECT_TRUE(onList(t.context()->structureDirtyAreas, root));
}

TEST(CViewArea, Visibility)
{
    LayoutTree t(100, 100);
    int p = t.add(0);
    int c1 = t.add(p), c2 = t.add(p);
    t.area(p)->setVisible(false);
    EXPECT_FALSE(t.area(c1)->isEffectivelyVisible);
    // A new child of an invisible parent starts invisible with its own flag set.
    int c3 = t.add(p);
    EXPECT_FALSE(t.area(c3)->isEffectivelyVisible);
    EXPECT_TRUE(t.area(c3)->isVisible);
    t.area(c1)->setVisible(false);
    t.area(p)->setVisible(true);
    EXPECT_FALSE(t.area(c1)->isEffectivelyVisible);
    EXPECT_FALSE(t.area(c1)->isVisible);
    EXPECT_TRUE(t.area(c2)->isEffectivelyVisible);
    EXPECT_TRUE(t.area(c3)->isEffectivelyVisible);
    // The root ignores visibility.
    t.root()->setVisible(false);
    EXPECT_TRUE(t.root()->isVisible);
}

TEST(CViewArea, StructureMarksAndPlacement)
{
    LayoutTree t(100, 100);
    int c = t.add(0);
    CViewArea* a = t.area(c);
    ViewAreaContext* ctx = t.context();
    clearLists(ctx);
    a->setAlignmentH(0); // the stored value: nothing
    EXPECT_FALSE(onList(ctx->structureDirtyAreas, t.root()));
    a->setInlineAlignmentH(0); // marks the area itself even unchanged
    EXPECT_TRUE(onList(ctx->structureDirtyAreas, a));
    a->setAlignmentH(1);
    EXPECT_TRUE(onList(ctx->structureDirtyAreas, t.root()));
    SinkScope log;
    a->setPlacement(PlacementScrollerV);
    EXPECT_EQ(a->placement, PlacementInline);
    EXPECT_TRUE(a->isInScroller);
    ASSERT_EQ(log.sink.lines.size(), 1u);
    EXPECT_EQ(log.sink.lines[0], "Invalid placement 11, parent view does not support scrolling");
    t.root()->setPlacement(PlacementInline);
    EXPECT_EQ(t.root()->placement, PlacementFull);
    // Ratios.
    int s = t.add(0, true);
    CViewArea* sa = t.area(s);
    sa->setMinRatioX(0);
    EXPECT_DOUBLE_EQ(sa->minRatioX, 0.0001);
    sa->setMinRatioX(2);
    EXPECT_DOUBLE_EQ(sa->minRatioX, 1);
    sa->setRatioX(0.5);
    EXPECT_FLOAT_EQ(sa->getCell(RatioX), 1);
    // Scroll setters do nothing on areas that do not scroll.
    a->setOffsetX(0.5);
    EXPECT_FLOAT_EQ(a->getCell(OffsetX), 0);
}

TEST(CViewArea, SizeRules)
{
    ScaleScope scale(1.0);
    struct Case {
        const char* what;
        std::function<void(CViewArea*, CViewArea*)> set;
        double expected;
    } cases[] = {
        {"full 1.5 uses 1", [](CViewArea*, CViewArea* a) { a->setWidthFull(1.5); }, 301},
        {"full 0.5 is not rounded", [](CViewArea*, CViewArea* a) { a->setWidthFull(0.5); }, 150.5},
        {"fixed -5 is 0", [](CViewArea*, CViewArea* a) { a->setWidthFixed(-5); }, 0},
        {"max below min wins",
         [](CViewArea*, CViewArea* a) {
             a->setMinWidth(50);
             a->setMaxWidth(40);
             a->setWidthFixed(45);
         },
         40},
        {"balanced among three", [](CViewArea*, CViewArea* a) { a->setWidthBalanced(); }, 100},
        {"min fraction",
         [](CViewArea*, CViewArea* a) {
             a->setMinWidthFraction(0.5);
             a->setWidthFixed(10);
         },
         151},
        {"full-compact never below the parent's compact width",
         [](CViewArea* parent, CViewArea* a) {
             parent->setCompactWidth(400);
             a->setWidthFullCompact();
         },
         400},
    };
    for (const Case& c : cases) {
        LayoutTree t(1000, 1000);
        int parent = t.add(0);
        int child = t.add(parent);
        t.add(parent, false, PlacementInline);
        t.add(parent, false, PlacementInline);
        t.area(child)->setPlacement(PlacementInline);
        t.context()->setConstant((int32_t)t.area(child)->cellId(WidthBasis), 301);
        t.context()->setConstant((int32_t)t.area(parent)->cellId(PlacedChildCount), 3);
        c.set(t.area(parent), t.area(child));
        EXPECT_FLOAT_EQ(t.area(child)->getCell(Width), (float)c.expected) << c.what;
    }
    // A scrollable area's compact width holds the scroll bar.
    LayoutTree t(100, 100);
    CViewArea* s = t.area(t.add(0, true));
    s->setScrollerWidth(12);
    s->setCompactWidth(100);
    s->setInnerBorderLeft(4);
    s->setInnerBorderRight(4);
    s->setWidthCompact();
    EXPECT_FLOAT_EQ(s->getCell(Width), 120);
    EXPECT_EQ(s->widthMode, SizeCompact);
    EXPECT_FALSE(s->isAutoCompactWidth);
}

// ---- structure builders ----------------------------------------------------------

TEST(CViewAreaBuild, TopChildAndCentredRow)
{
    ScaleScope scale(1.0);
    LayoutTree t(500, 500);
    int p = t.add(0, false, PlacementOverlay);
    t.area(p)->setWidthFixed(200);
    t.area(p)->setHeightFixed(100);
    t.area(p)->setOuterBorderLeft(0);
    int top = t.add(p, false, PlacementTop);
    t.area(top)->setWidthFull(1);
    t.area(top)->setHeightFixed(20);
    int a = t.addFixed(p, PlacementInline, 30, 10);
    int b = t.addFixed(p, PlacementInline, 30, 10);
    t.update();
    EXPECT_EQ(t.rect(top), (V{0, 0, 200, 20}));
    EXPECT_EQ(t.rect(a), (V{70, 55, 30, 10}));
    EXPECT_EQ(t.rect(b), (V{100, 55, 30, 10}));
    EXPECT_FLOAT_EQ(t.area(p)->getCell(CompactWidth), 60);
    EXPECT_FLOAT_EQ(t.area(p)->getCell(CompactHeight), 30);
    EXPECT_FLOAT_EQ(t.area(p)->getCell(PlacedChildCount), 3);
    // Start alignment: the row sits at the start of the box.
    t.area(p)->setInlineAlignmentH(-1);
    t.area(p)->setInlineAlignmentV(-1);
    t.update();
    EXPECT_EQ(t.rect(a), (V{0, 20, 30, 10}));
    EXPECT_EQ(t.rect(b), (V{30, 20, 30, 10}));
    // The formulas follow a resize without a rebuild.
    t.area(p)->setWidthFixed(300);
    EXPECT_EQ(t.context()->structureDirtyAreas, nullptr);
    t.update();
    EXPECT_EQ(t.rect(top), (V{0, 0, 300, 20}));
}

TEST(CViewAreaBuild, Docking)
{
    ScaleScope scale(1.0);
    {
        // A right child of width 20.4 in a slot 100 wide.
        LayoutTree t(100, 50);
        int r = t.add(0, false, PlacementRight);
        t.area(r)->setWidthFull(0.204);
        t.area(r)->setHeightFixed(10);
        t.update();
        EXPECT_FLOAT_EQ(t.area(r)->getCell(Width), 20.4f);
        EXPECT_FLOAT_EQ(t.area(r)->getCell(X), 80);
        EXPECT_FLOAT_EQ(t.area(r)->getCell(Y), 20); // centred vertically
    }
    {
        // Two left children of half width share one basis ...
        LayoutTree t(200, 50);
        int l1 = t.add(0, false, PlacementLeft);
        int l2 = t.add(0, false, PlacementLeft);
        for (int i : {l1, l2}) {
            t.area(i)->setWidthFull(0.5);
            t.area(i)->setHeightFixed(10);
        }
        t.update();
        EXPECT_EQ(t.rect(l1), (V{0, 20, 100, 10}));
        EXPECT_EQ(t.rect(l2), (V{100, 20, 100, 10}));
    }
    {
        // ... a top child between them gives the second the box left after the first.
        LayoutTree t(200, 50);
        int l1 = t.add(0, false, PlacementLeft);
        int top = t.addFixed(0, PlacementTop, 10, 10);
        int l2 = t.add(0, false, PlacementLeft);
        for (int i : {l1, l2}) {
            t.area(i)->setWidthFull(0.5);
            t.area(i)->setHeightFixed(10);
        }
        t.update();
        EXPECT_EQ(t.rect(l1), (V{0, 20, 100, 10}));
        EXPECT_EQ(t.rect(top), (V{145, 0, 10, 10}));
        EXPECT_EQ(t.rect(l2), (V{100, 25, 50, 10}));
    }
    {
        // Bottom and start alignment; outer borders.
        LayoutTree t(100, 100);
        int b = t.addFixed(0, PlacementBottom, 20, 10);
        t.area(b)->setAlignmentH(-1);
        t.area(b)->setOuterBorderLeft(3);
        t.area(b)->setOuterBorderBottom(2);
        t.update();
        EXPECT_EQ(t.rect(b), (V{3, 88, 20, 10}));
    }
}

TEST(CViewAreaBuild, RowsAndColumns)
{
    ScaleScope scale(1.0);
    {
        // A row break, also when requested by a hidden inline child.
        LayoutTree t(100, 100);
        int a = t.addFixed(0, PlacementInline, 20, 10);
        int hidden = t.addFixed(0, PlacementInline, 20, 10);
        int b = t.addFixed(0, PlacementInline, 40, 20);
        t.area(hidden)->setNewInlineRow(true);
        t.area(hidden)->setVisible(false);
        t.update();
        EXPECT_EQ(t.root()->inlineRows.getCount(), 2);
        EXPECT_EQ(t.rect(a), (V{40, 35, 20, 10}));
        EXPECT_EQ(t.rect(b), (V{30, 45, 40, 20}));
        EXPECT_FLOAT_EQ(t.root()->getCell(CompactWidth), 40);
        EXPECT_FLOAT_EQ(t.root()->getCell(CompactHeight), 30);
    }
    {
        // Vertical inline layout: columns.
        LayoutTree t(100, 100);
        t.root()->setInlineVertical(true);
        int a = t.addFixed(0, PlacementInline, 20, 10);
        int b = t.addFixed(0, PlacementInline, 30, 20);
        int c = t.addFixed(0, PlacementInline, 10, 10);
        t.area(c)->setNewInlineRow(true);
        t.update();
        EXPECT_FLOAT_EQ(t.root()->getCell(CompactHeight), 30); // the tallest column
        EXPECT_FLOAT_EQ(t.root()->getCell(CompactWidth), 40);  // the column widths summed
        EXPECT_EQ(t.rect(a), (V{35, 35, 20, 10}));
        EXPECT_EQ(t.rect(b), (V{30, 45, 30, 20}));
        EXPECT_EQ(t.rect(c), (V{60, 45, 10, 10}));
    }
    {
        // Every child hidden.
        LayoutTree t(100, 100);
        int a = t.addFixed(0, PlacementInline, 20, 10);
        t.area(a)->setVisible(false);
        t.update();
        EXPECT_FLOAT_EQ(t.root()->getCell(PlacedChildCount), 0);
        EXPECT_FLOAT_EQ(t.root()->getCell(CompactWidth), 0);
        EXPECT_FLOAT_EQ(t.root()->getCell(CompactHeight), 0);
    }
}

TEST(CViewAreaBuild, ScrolledContentAndScrollBars)
{
    ScaleScope scale(1.0);
    LayoutTree t(200, 200);
    int s = t.add(0, true, PlacementFull);
    t.area(s)->setWidthFull(1);
    t.area(s)->setHeightFull(1);
    t.area(s)->setScrollerHeight(10);
    t.area(s)->setInlineAlignmentH(-1);
    t.area(s)->setInlineAlignmentV(-1);
    int item = t.addFixed(s, PlacementInline, 50, 20);
    int bar = t.add(s, false, PlacementScrollerH);
    t.area(bar)->setWidthFull(1);
    t.area(bar)->setHeightFixed(10);
    t.update();
    EXPECT_EQ(t.rect(item), (V{0, 0, 50, 20}));
    EXPECT_EQ(t.rect(bar), (V{0, 190, 200, 10}));
    // Half the content visible, scrolled to the end.
    t.area(s)->setRatioX(0.5);
    t.area(s)->setOffsetX(0.5);
    t.update();
    EXPECT_EQ(t.rect(item), (V{-200, 0, 50, 20}));
    EXPECT_EQ(t.rect(bar), (V{0, 190, 200, 10}));
    EXPECT_EQ(rectOf(t.area(s)->totalRect), (V{-200, 0, 400, 190}));
    EXPECT_EQ(rectOf(t.area(s)->clipRect), (V{0, 0, 200, 190}));
    // The bar keeps its part in the scroller strip.
    EXPECT_EQ(rectOf(t.area(bar)->clipRect), (V{0, 190, 200, 10}));
    EXPECT_EQ(rectOf(t.area(item)->clipRect), (V{0, 0, 0, 20}));
}

TEST(CViewAreaBuild, ContentOriginRoundedAwayFromScaleOne)
{
    for (double scale : {1.0, 1.25}) {
        ScaleScope ss(scale);
        LayoutTree t(101, 101);
        int a = t.addFixed(0, PlacementFull, 10, 10);
        t.root()->setInnerBorderLeft(0.4);
        t.update();
        EXPECT_FLOAT_EQ(t.area(a)->getCell(SlotX), scale == 1.0 ? 0.4f : 0.0f) << scale;
    }
}

TEST(CViewAreaBuild, MatchAndWindowOverlay)
{
    ScaleScope scale(1.0);
    LayoutTree t(300, 200);
    int panel = t.add(0, false, PlacementOverlay);
    t.area(panel)->setOuterBorderLeft(20);
    t.area(panel)->setOuterBorderTop(10);
    t.area(panel)->setWidthFixed(100);
    t.area(panel)->setHeightFixed(50);
    int inner = t.add(panel, false, PlacementWindowOverlay);
    t.area(inner)->setWidthFull(1);
    t.area(inner)->setHeightFull(1);
    int m = t.add(0);
    t.area(m)->setMatchTarget(t.area(panel));
    t.area(m)->setPlacement(PlacementMatch);
    t.update();
    EXPECT_EQ(t.rect(panel), (V{20, 10, 100, 50}));
    EXPECT_EQ(t.rect(inner), (V{0, 0, 300, 200}));
    EXPECT_EQ(t.rect(m), (V{20, 10, 100, 50}));
    // The window overlay is clipped by the window only.
    EXPECT_EQ(rectOf(t.area(inner)->clipRect), (V{0, 0, 300, 200}));
    // The target going away unbinds the match.
    t.destroy(panel);
    EXPECT_EQ(t.area(m)->matchTarget, nullptr);
    t.update();
}

// ---- update pass and notification ---------------------------------------------------

TEST(CViewAreaUpdate, ClippingLevels)
{
    ScaleScope scale(1.0);
    // Root 100 x 100; grandparent 80 x 80 at the origin; parent 50 x 50 with
    // inner borders of 10; the child's rectangle is (-10, -10, 100, 100).
    struct Case {
        const char* what;
        bool overlay;
        int unclip;
        V expected;
    } cases[] = {
        {"level 0 clips at the parent's inner borders", false, 0, {10, 10, 30, 30}},
        {"an overlay is clipped by the parent's rectangle", true, 0, {0, 0, 50, 50}},
        {"level 1 escapes the parent", false, 1, {0, 0, 80, 80}},
        {"level 2 escapes parent and grandparent", false, 2, {0, 0, 90, 90}},
        {"level -2: the window only", false, -2, {0, 0, 90, 90}},
        {"level -1: scrollable ancestors only", false, -1, {-10, -10, 100, 100}},
    };
    for (const Case& c : cases) {
        LayoutTree t(100, 100);
        int g = t.addFixed(0, PlacementOverlay, 80, 80);
        int p = t.addFixed(g, PlacementOverlay, 50, 50);
        t.area(p)->setInnerBorderLeft(10);
        t.area(p)->setInnerBorderTop(10);
        t.area(p)->setInnerBorderRight(10);
        t.area(p)->setInnerBorderBottom(10);
        int child = t.addFixed(p, c.overlay ? PlacementOverlay : PlacementFull, 100, 100);
        // Overlays sit on the box without inner borders, docked children inside them.
        double shift = c.overlay ? -10 : -20;
        t.area(child)->setAlignmentH(-1);
        t.area(child)->setAlignmentV(-1);
        t.area(child)->setOuterBorderLeft(shift);
        t.area(child)->setOuterBorderTop(shift);
        if (c.unclip != 0)
            t.area(child)->setUnclipLevel(c.unclip);
        t.update();
        EXPECT_EQ(t.rect(child), (V{-10, -10, 100, 100})) << c.what;
        EXPECT_EQ(rectOf(t.area(child)->clipRect), c.expected) << c.what;
    }
}

TEST(CViewAreaUpdate, NotificationRules)
{
    ScaleScope scale(1.0);
    LayoutTree t(100, 100);
    int p = t.add(0, false, PlacementOverlay);
    t.area(p)->setWidthFixed(50);
    t.area(p)->setHeightFixed(50);
    int c = t.addFixed(p, PlacementOverlay, 10, 10);
    std::vector<int> order;
    t.handler(p).onUpdate = [&] {
        order.push_back(p);
        return nullptr;
    };
    t.handler(c).onUpdate = [&] {
        order.push_back(c);
        return nullptr;
    };
    t.update();
    order.clear();
    clearLists(t.context());
    // Moving the parent queues the child first (deepest first), yet the
    // parent is reported first.
    t.area(p)->setOuterBorderLeft(5);
    EXPECT_EQ((*t.context()->changedAreas)[0], t.area(c));
    t.update();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], p);
    EXPECT_EQ(order[1], c);
    EXPECT_TRUE(onList(t.context()->repaintAreas, t.area(c)));
    clearLists(t.context());
    // A change below the tolerance reports nothing.
    size_t before = t.handler(c).calls.size();
    t.area(c)->setWidthFixed(10.00005);
    t.update();
    EXPECT_EQ(t.handler(c).calls.size(), before);
    // The unclip level set to its value reports once.
    t.area(c)->setUnclipLevel(0);
    t.update();
    EXPECT_EQ(t.handler(c).calls.size(), before + 1);
    // A hidden area reports zeros, keeps its clip rectangle and is not repainted.
    clearLists(t.context());
    t.area(c)->setVisible(false);
    t.context()->addChangedArea(t.area(c));
    t.update();
    EXPECT_EQ(rectOf(t.handler(c).calls.back().first), (V{0, 0, 0, 0}));
    EXPECT_EQ(rectOf(t.handler(c).calls.back().second), (V{0, 0, 0, 0}));
    EXPECT_EQ(rectOf(t.area(c)->clipRect), (V{5, 0, 10, 10}));
    EXPECT_FALSE(onList(t.context()->repaintAreas, t.area(c)));
}

TEST(CViewAreaUpdate, ContentPhaseErrorsAndTrace)
{
    ScaleScope scale(1.0);
    LayoutTree t(100, 100);
    int a = t.addFixed(0, PlacementOverlay, 10, 10);
    t.update();
    // A content phase that changes nothing still ends with one more pass.
    t.context()->addDirtyArea(t.area(a));
    t.update();
    EXPECT_EQ(t.handler(a).contentCalls, 1);
    // A content handler that changes the size: reported in the repeated pass.
    t.handler(a).onContent = [&] {
        t.area(a)->setWidthFixed(20);
        return nullptr;
    };
    t.context()->addDirtyArea(t.area(a));
    t.update();
    EXPECT_EQ(rectOf(t.handler(a).calls.back().first), (V{0, 0, 20, 10}));
    // Errors carry the pass's lines.
    t.handler(a).onUpdate = [] { return makeError(nullptr, "/x", 1, emptyString, "bad"); };
    t.area(a)->setWidthFixed(30);
    Lines lines = take(t.root()->update());
    EXPECT_EQ(lines, (Lines{"bad", "/x( 1 )", "/libtmb/Sources/UI/CViewArea( 2996 )",
                            "/libtmb/Sources/UI/CViewArea( 1728 )", "/libtmb/Sources/UI/CViewArea( 931 )"}));
    t.handler(a).onUpdate = nullptr;
    // The trace line, with "no" for equal rectangles.
    SinkScope log;
    t.handler(a).isTraced = true;
    t.handler(a).traceName = "ui.main";
    t.area(a)->setWidthFixed(40);
    t.update();
    ASSERT_FALSE(log.sink.lines.empty());
    EXPECT_EQ(log.sink.lines.back(), "handleViewAreaUpdate \"ui.main\" Total=(0.00 0.00; 40.00 x 10.00) Clip=no");
}

TEST(CViewAreaUpdate, PassThatDoesNotSettleStops)
{
    ScaleScope scale(1.0);
    LayoutTree t(100, 100);
    int a = t.addFixed(0, PlacementOverlay, 10, 10);
    double w = 10;
    t.handler(a).onUpdate = [&] {
        w += 1;
        t.area(a)->setWidthFixed(w);
        return nullptr;
    };
    SinkScope log;
    t.update();
    ASSERT_FALSE(log.sink.lines.empty());
    EXPECT_EQ(log.sink.lines.back(), "Layout update did not settle after 64 passes");
}

TEST(CViewAreaUpdate, AreaReleasedDuringThePassIsNotTouched)
{
    ScaleScope scale(1.0);
    LayoutTree t(100, 100);
    int a = t.addFixed(0, PlacementOverlay, 10, 10);
    int b = t.addFixed(0, PlacementOverlay, 10, 10);
    t.update();
    t.handler(a).onUpdate = [&] {
        t.destroy(b);
        return nullptr;
    };
    t.context()->addChangedArea(t.area(a));
    t.context()->addChangedArea(t.area(b));
    t.area(a)->setWidthFixed(12);
    t.area(b)->setWidthFixed(12);
    t.update(); // b is on the detached list when a's handler releases it
    EXPECT_EQ(t.area(b), nullptr);
}

TEST(ViewRect, Text)
{
    EXPECT_EQ(ViewRect({10, 20.5, 300, 41.25}).toText().toUtf8(), "(10.00 20.50; 300.00 x 41.25)");
}

TEST(CViewAreaUpdate, LongRowsFollowAResizeBeyondThePropagationLimit)
{
    // Each inline child's position refers to the previous one's, so a row of
    // n children is a chain of n hops. A chain deeper than the level limit of
    // one propagation goes on in further rounds: rows of 150 and of 250
    // views follow a resize in full, without a log line (more than about 255
    // visible children of one view is beyond what one formula holds).
    for (int n : {150, 250}) {
        SCOPED_TRACE(n);
        ScaleScope scale(1.0);
        LayoutTree t(100, 100);
        int panel = t.add(0, false, PlacementFull);
        t.area(panel)->setWidthFull(1);
        t.area(panel)->setHeightFull(1);
        t.area(panel)->setInlineAlignmentH(0);
        std::vector<int> items;
        for (int i = 0; i < n; ++i)
            items.push_back(t.addFixed(panel, PlacementInline, 1, 2));
        SinkScope log;
        t.update();
        t.root()->setWidthFixed(1000);
        t.update();
        EXPECT_TRUE(log.sink.lines.empty()) << log.sink.lines[0];
        // The row is centred: it starts at (1000 - n) / 2.
        double first = std::floor((1000.0 - n) / 2 + 0.5);
        EXPECT_FLOAT_EQ(t.area(items[0])->getCell(X), first);
        EXPECT_FLOAT_EQ(t.area(items[(size_t)n - 1])->getCell(X), first + n - 1);
        EXPECT_FLOAT_EQ(t.handler(items[(size_t)n - 1]).calls.back().first.x, first + n - 1);
    }
}

