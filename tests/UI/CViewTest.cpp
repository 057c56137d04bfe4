/*
 * Checks how loaded view trees are laid out and stacked, which view is found at a point, which
 * errors a bad tree gives, and that repeated layout passes take no memory. A fixture with many
 * kinds of placement serves most tests; its tree is loaded first, and results are then read from
 * the rectangles each view was last notified of. For the golden comparison a recursive walk turns
 * these rectangles into text. Later tests change attributes or sizes on the live tree and look
 * again.
 */
#include "UI/CView.h"

#include "UI/CSectorMap.h"
#include "UI/CStyle.h"
#include "UI/CViewCommand.h"
#include "AllocationCounter.h"
#include "ViewTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tmb;
using namespace tmbtest;

namespace {

// The editor-like fixture: a title bar, a side column, a scrolled content
// area with its bar, an overlay, a match and a hidden view.
std::vector<Node> fixture()
{
    std::vector<Node> items;
    // Only item 3 carries the row flag, so items 0 to 2 come before the forced break and 3 to 5
    // after it.
    for (int i = 0; i < 6; ++i)
        items.push_back(v("item" + std::to_string(i), {{"placement", "inline"},
                                                       {"width", "60"},
                                                       {"height", "40"},
                                                       {"outer-border", "2"},
                                                       {"is-new-inline-row", i == 3 ? "true" : "false"}}));
    items.push_back(v("bar", {{"placement", "scroller-v"}, {"width", "10"}, {"height", "full"}}));
    std::vector<Node> buttons;
    for (int i = 0; i < 3; ++i)
        buttons.push_back(v("button" + std::to_string(i),
                            {{"placement", "inline"}, {"width", "80"}, {"height", "20"}, {"outer-border", "T2"}}));
    // Some sizes leave fractions on purpose to layout: the label's 15 in a title of 24 leaves 9,
    // or 4.5 above and below. "matched" takes its place from "side" but its z-index from
    // "overlay", one below it.
    return {window(
        "main", 400, 300,
        {v("title", {{"placement", "top"}, {"width", "full"}, {"height", "24"}, {"inner-border", "LR6"}},
           {v("label", {{"placement", "inline"}, {"width", "101"}, {"height", "15"}, {"alignment-v", "center"}})}),
         v("side",
           {{"placement", "left"},
            {"width", "25%"},
            {"height", "full"},
            {"outer-border", "R2"},
            {"is-inline-vertical", "true"},
            {"inline-alignment-v", "top"}},
           buttons),
         v("content",
           {{"placement", "full"},
            {"width", "full"},
            {"height", "full"},
            {"is-scrollable", "true"},
            {"scroller-width", "10"},
            {"ratio-y", "0.5"},
            {"offset-y", "0.25"},
            {"inline-alignment-h", "left"},
            {"inline-alignment-v", "top"}},
           items),
         v("overlay", {{"placement", "overlay"}, {"width", "50%"}, {"height", "30"}, {"outer-border", "L10 T250"},
                       {"z-index", "5"}}),
         v("matched", {{"placement", "match"}, {"placement-match", "^.side"}, {"z-index", "-1 ^.overlay"}}),
         v("hidden", {{"placement", "top"}, {"width", "full"}, {"height", "10"}, {"is-hidden", "true"}})},
        {{"inner-border", "4"}})};
}

std::string fmt(double v)
{
    // Two decimals keep differences too small to matter out of the golden text.
    return CString::fromDouble(v, 2).toUtf8();
}

std::string rectText(const ViewRect& r)
{
    return "(" + fmt(r.x) + " " + fmt(r.y) + " " + fmt(r.width) + " " + fmt(r.height) + ")";
}

// Writes a parent before its children, in child order, so the order of lines follows the tree.
// Objects that are not views print nothing, but their children are still visited; otherwise the
// walk would end at the root.
void dumpViews(CObject* o, std::ostringstream& out)
{
    if (auto* view = dynamic_cast<CView*>(o))
        out << view->getFullName().toUtf8() << " z=" << view->zIndex << " total=" << rectText(view->notifiedTotalRect)
            << " clip=" << rectText(view->notifiedClipRect) << "\n";
    for (int32_t i = 0; i < o->getChildCount(); ++i)
        dumpViews(o->getChild(i), out);
}

} // namespace

class ViewLayoutTest : public ViewTreeTest {};

TEST_F(ViewLayoutTest, FixtureDumpsMatchTheGoldenFiles)
{
    for (double scale : {1.0, 1.25}) {
        // Each scale gets a fresh tree, so no view keeps a size from the round before and no name
        // is loaded twice.
        if (root) {
            CObject::release(root);
            root = newRoot();
        }
        // Set before the load, so the first layout already uses the scale.
        UIScale = scale;
        // Without this, the messages of the round at 1.0 would satisfy the two checks at the end
        // of the round at 1.25.
        received.clear();
        Lines err = take(loadViews(fixture()));
        ASSERT_TRUE(err.empty()) << err[0];
        std::ostringstream out;
        dumpViews(root, out);
        expectGoldenText(out.str(), scale == 1.0 ? "ViewLayout-1.00.txt" : "ViewLayout-1.25.txt");
        // The window was told that the tree is laid out, and of its bounds.
        EXPECT_NE(std::find(received.begin(), received.end(), "ui.main.window content-ready"), received.end());
        EXPECT_NE(std::find(received.begin(), received.end(), "ui.main.window update-window-bounds"),
                  received.end());
    }
}

TEST_F(ViewLayoutTest, SectorMapFindsTheTopmostView)
{
    load(fixture());
    CView* main = view("ui.main");
    ASSERT_NE(main->sectorMap, nullptr);
    // Sizes the map to the main view before any lookup. A null result means that no error came
    // back.
    ASSERT_EQ(main->sectorMap->resize(main, main->notifiedTotalRect.width, main->notifiedTotalRect.height), nullptr);
    // The overlay (z-index raised) lies above the content's items.
    CView* overlay = view("ui.main.overlay");
    const ViewRect& r = overlay->notifiedClipRect;
    // One unit inside the corner, so that rounding at the edge cannot decide the result.
    EXPECT_EQ(main->sectorMap->viewAt(r.x + 1, r.y + 1, false), overlay);
    EXPECT_EQ(main->sectorMap->viewAt(r.x + 1, r.y + 1, false)->zIndex, overlay->zIndex);
    // A hidden view is passed over; hiding one takes it out of the sectors.
    CView* item = view("ui.main.title.label");
    // A copy, unlike the reference above: the label is hidden below, and the second lookup must
    // use the same point even if its rectangle changes.
    ViewRect ir = item->notifiedClipRect;
    EXPECT_EQ(main->sectorMap->viewAt(ir.x + 1, ir.y + 1, false), item);
    Lines err = take(item->setAttr("is-hidden", "true", true));
    ASSERT_TRUE(err.empty());
    // With the label passed over, the point falls to its parent, which lies beneath it.
    EXPECT_EQ(main->sectorMap->viewAt(ir.x + 1, ir.y + 1, false), view("ui.main.title"));
}

TEST_F(ViewLayoutTest, InitErrors)
{
    // A view under an object that is not a view.
    Lines err = take(loadViews({}, {Node{"ui:view", "orphan", {}, {}}}));
    // ASSERT and not EXPECT, because err[0] must not be read from an empty list.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Unable to locate parent view.");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/CViewBasePlacement( 45 ) // ui.orphan");
    // A state without a name, and one with reserved attribute names.
    err = take(loadViews({window("w", 10, 10, {v("a", {}, {Node{"ui:view-state", "s", {}, {}}})})}));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "State name is empty.");
    // The names in state-attrs are separated by spaces; the load fails as a whole and the message
    // gives the state's full name.
    err = take(loadViews({window("w2", 10, 10,
                                 {v("a", {}, {Node{"ui:view-state", "s",
                                                   {{"state-name", "x"}, {"state-attrs", "opacity duration"}},
                                                   {}}})})}));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Reserved attribute name specified in state-attrs in ui.w2.a.s");
}

TEST_F(ViewLayoutTest, ZIndex)
{
    load({window("w", 100, 100,
                 {v("a", {}), v("b", {{"z-index", "5"}}), v("c", {{"z-index", "2 ^.b"}}),
                  v("d", {{"z-index", "2 ^.none"}}), v("dyn", {{"is-dynamic", "true"}}, {v("inner", {})})},
                 {{"z-index-static-childs", "10"}})});
    // The window object is the first child: the views are children 2 to 6.
    EXPECT_EQ(view("ui.w.a")->zIndex, 10 + 2 + 1000 + 200000);
    // The sum is the parent's static base, the child index, 1000, the index times 100000, and the
    // view's own z-index: 10 + 3 + 1000 + 300000 + 5 = 301018. Without a z-index, a gets 201012.
    EXPECT_EQ(view("ui.w.b")->zIndex, 10 + 3 + 1000 + 300000 + 5);
    // A named target replaces the view's own position: c gets 301018 + 2 = 301020, not the 401014
    // that child 4 would have.
    EXPECT_EQ(view("ui.w.c")->zIndex, view("ui.w.b")->zIndex + 2);
    // When the target is missing, the offset 2 is dropped as well, and d gets 501015 as if it had
    // no z-index.
    EXPECT_EQ(view("ui.w.d")->zIndex, 10 + 5 + 1000 + 500000);
    EXPECT_TRUE(logged("Z-index target not found: ^.none // ui.w.d"));
    CView* dyn = view("ui.w.dyn");
    EXPECT_EQ(dyn->zIndex, 0 + 6 + 1500 + 600000); // dynamic: the parent's dynamic base is not set
    // The inner view has no attribute of its own; it takes this from its parent.
    EXPECT_TRUE(view("ui.w.dyn.inner")->isDynamic);
    // Below a nested view there is no term of 100000: 601506 + 1 + 1500 = 603007.
    EXPECT_EQ(view("ui.w.dyn.inner")->zIndex, dyn->zIndex + 1 + 1500);
}

TEST_F(ViewLayoutTest, ResizePassesOfALoadedViewTreeTakeNoMemory)
{
    // A second window whose views have long full names (names beyond the
    // inline room of a string must not be copied in a pass).
    std::vector<Node> windows = fixture();
    windows.push_back(window("second-window-with-a-long-name", 300, 200,
                             {v("a-panel-with-a-rather-long-name", {{"placement", "full"}, {"width", "full"},
                                                                    {"height", "full"}},
                                {v("and-a-control-inside-it-as-well", {{"placement", "inline"}, {"width", "50%"},
                                                                       {"height", "20"}})})}));
    load(windows);
    CView* main = view("ui.main");
    CView* content = view("ui.main.content");
    CView* second = view("ui.second-window-with-a-long-name");
    // Widths and offset alternate with i % 2 and the height follows i % 3, so the combinations
    // repeat after six steps.
    auto step = [&](int i) {
        second->viewArea->setWidthFixed(i % 2 ? 333 : 300);
        EXPECT_EQ(second->viewArea->update(), nullptr);
        main->viewArea->setWidthFixed(i % 2 ? 431 : 400);
        main->viewArea->setHeightFixed(i % 3 ? 300 : 277);
        content->viewArea->setOffsetY(i % 2 ? 0.5 : 0.25);
        EXPECT_EQ(main->viewArea->update(), nullptr);
        // Hands the repaint areas of the pass back to the context, so that they do not pile up
        // from step to step.
        main->viewArea->context->releaseList(main->viewArea->context->takeRepaintAreas());
    };
    // Six uncounted steps go through every combination used later, so buffers can reach their full
    // size before counting starts.
    for (int i = 0; i < 6; ++i)
        step(i);
    // The recording test window would allocate its lines: take it away.
    CObject::release(object("ui.main.window"));
    CObject::release(object("ui.second-window-with-a-long-name.window"));
    // Looked up before the counter exists, since building the name may itself allocate.
    CView* item = view("ui.main.content.item5");
    double before = item->notifiedTotalRect.y;
    AllocationCounter counter;
    step(0);
    // Read after step 0 alone. Step 5 left main at 431 by 300 with offset 0.5, and step 0 sets 400
    // by 277 with 0.25, so the scrolled item has to move.
    double after = item->notifiedTotalRect.y;
    for (int i = 1; i < 6; ++i)
        step(i);
    // The checks inside step run while counting too, so whatever is added there must take no
    // memory either.
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.frees(), 0);
    EXPECT_NE(after, before); // the passes did move the views
}
