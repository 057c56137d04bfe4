// Once a tree is loaded, the layout passes of resize steps, scrolling and
// showing or hiding a group (a rebuild of its parent's structure) take no
// memory: the cells keep the room of their formulas and dependents, builder
// formulas reuse their word blocks, and the work lists have their spares.

#include "AllocationCounter.h"
#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

using namespace tmb;
using namespace tmbtest;

namespace {

// Docked panels of inline groups of fixed controls, one panel scrolled.
// Returns the scrolled panel.
int buildEditorLike(LayoutTree& t)
{
    int scrolledPanel = 0;
    const int placements[] = {PlacementTop, PlacementLeft, PlacementFull};
    for (int p = 0; p < 3; ++p) {
        int panel = t.add(0, p == 2, placements[p]);
        t.area(panel)->setInnerBorderLeft(5);
        t.area(panel)->setInnerBorderTop(5);
        if (p == 0) {
            t.area(panel)->setWidthFull(1);
            t.area(panel)->setHeightCompact();
        } else {
            t.area(panel)->setWidthFull(p == 1 ? 0.3 : 1);
            t.area(panel)->setHeightFull(1);
        }
        if (p == 2) {
            scrolledPanel = panel;
            t.area(panel)->setScrollerWidth(12);
            int bar = t.add(panel, false, PlacementScrollerV);
            t.area(bar)->setWidthFixed(12);
            t.area(bar)->setHeightFull(1);
        }
        for (int g = 0; g < 6; ++g) {
            int group = t.add(panel, false, PlacementInline);
            t.area(group)->setWidthCompact();
            t.area(group)->setHeightCompact();
            t.area(group)->setNewInlineRow(g % 2 == 0);
            for (int c = 0; c < 8; ++c) {
                int control = t.addFixed(group, PlacementInline, 20 + c % 3, 18);
                t.area(control)->setNewInlineRow(c % 4 == 0);
            }
        }
    }
    return scrolledPanel;
}

CError* pass(CViewArea* root)
{
    CError* err = root->update();
    root->context->releaseList(root->context->takeRepaintAreas());
    return err;
}

} // namespace

TEST(CViewAreaAllocation, PassesOfALoadedTreeTakeNoMemory)
{
    ScaleScope scale(1.25);
    LayoutTree t(800, 500);
    CViewArea* scrolled = t.area(buildEditorLike(t));
    CViewArea* root = t.root();
    // Warm-up: every kind of step once, so the spare lists exist.
    auto steps = [&](int i) {
        root->setWidthFixed(i % 2 ? 837 : 800);
        root->setHeightFixed(i % 3 ? 500 : 431);
        EXPECT_EQ(pass(root), nullptr);
        scrolled->setOffsetY(i % 2 ? 0.25 : 0.0);
        EXPECT_EQ(pass(root), nullptr);
        t.area(2)->setVisible(i % 2 == 0);
        EXPECT_EQ(pass(root), nullptr);
    };
    for (int i = 0; i < 4; ++i)
        steps(i);
    size_t notifiedBefore = t.nodes.back().handler->calls.size();
    // The handlers record into vectors: give them room first.
    for (auto& n : t.nodes)
        n.handler->calls.reserve(n.handler->calls.size() + 64);
    AllocationCounter counter;
    for (int i = 0; i < 12; ++i)
        steps(i);
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.frees(), 0);
    // The passes did reach the controls.
    EXPECT_GT(t.nodes.back().handler->calls.size(), notifiedBefore);
}
