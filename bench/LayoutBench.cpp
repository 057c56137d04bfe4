// The layout engine on an editor-sized tree: a resize step (the root's size
// changes, the formulas follow, every moved area is reported) and a full
// rebuild of every area's placement formulas.

#include "Core/AppInit.h"
#include "UI/CViewArea.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace tmb;

namespace {

// Each area gets its own handler, which counts the reports and returns nullptr, meaning no error,
// so the timing holds almost nothing but layout work. Both benchmarks build an EditorTree, make
// part or all of it stale, and time root->update().
struct NullHandler : CViewAreaUpdateHandler {
    int64_t calls = 0;
    CError* handleViewAreaUpdate(const ViewRect&, const ViewRect&) override
    {
        ++calls;
        return nullptr;
    }
};

// About 900 areas: four docked panels, each with groups of inline controls
// in rows, the groups sized to their content.
struct EditorTree {
    std::vector<std::unique_ptr<NullHandler>> handlers;
    std::vector<CViewArea*> areas; // creation order: parents before children

    // Each handler sits behind its own pointer, so the address given to the area stays valid when
    // the vector grows. The root has no parent, and its placement argument is ignored.
    CViewArea* add(CViewArea* parent, int placement, bool scrollable = false)
    {
        handlers.push_back(std::make_unique<NullHandler>());
        CViewArea* a = new CViewArea(handlers.back().get(), parent, scrollable);
        if (parent)
            a->setPlacement(placement);
        areas.push_back(a);
        return a;
    }

    EditorTree()
    {
        UIScale = 1.25;
        CViewArea* root = add(nullptr, PlacementNone);
        root->setWidthFixed(1000);
        root->setHeightFixed(700);
        const int panelPlacements[] = {PlacementTop, PlacementLeft, PlacementRight, PlacementFull};
        for (int p = 0; p < 4; ++p) {
            CViewArea* panel = add(root, panelPlacements[p], p == 3);
            panel->setInnerBorderLeft(5);
            panel->setInnerBorderTop(5);
            if (p == 0) {
                panel->setWidthFull(1);
                panel->setHeightCompact();
            } else if (p < 3) {
                panel->setWidthFull(0.2);
                panel->setHeightFull(1);
            } else {
                panel->setWidthFull(1);
                panel->setHeightFull(1);
                // The bar added below has the same fixed width of 12; change both together.
                panel->setScrollerWidth(12);
                CViewArea* bar = add(panel, PlacementScrollerV);
                bar->setWidthFixed(12);
                bar->setHeightFull(1);
            }
            for (int g = 0; g < 10; ++g) {
                CViewArea* group = add(panel, PlacementInline);
                group->setWidthCompact();
                group->setHeightCompact();
                group->setNewInlineRow(g % 3 == 0);
                group->setOuterBorderLeft(4);
                for (int c = 0; c < 20; ++c) {
                    CViewArea* control = add(group, PlacementInline);
                    // Every fifth control starts a row, so a row's widths are 20 + 21 + 22 + 23 +
                    // 24 = 110 before scaling.
                    control->setWidthFixed(20 + c % 5);
                    control->setHeightFixed(18);
                    control->setNewInlineRow(c % 5 == 0);
                }
            }
        }
        // Keeps the first layout, of 846 areas, out of the timed loops.
        root->update();
    }
    ~EditorTree()
    {
        // Children go before their parents. The handlers are members, destroyed after this body,
        // so they outlive the areas that point to them.
        for (auto it = areas.rbegin(); it != areas.rend(); ++it)
            delete *it;
    }
};

void BM_LayoutResizeStep(benchmark::State& state)
{
    EditorTree tree;
    CViewArea* root = tree.areas[0];
    double width = 1000;
    for (auto _ : state) {
        // The tree starts at 1000, so the first step sets 1037 and each later one switches back or
        // forth; no step repeats the width before it.
        width = width == 1000 ? 1037 : 1000;
        root->setWidthFixed(width);
        if (CError* err = root->update())
            err->destroyAndDelete();
        // Empties the repaint list at each step, so it does not grow over the iterations.
        root->context->releaseList(root->context->takeRepaintAreas());
    }
    state.counters["areas"] = (double)tree.areas.size();
    state.counters["cells"] = root->context->getCellCount();
}
BENCHMARK(BM_LayoutResizeStep);

void BM_LayoutRebuildAll(benchmark::State& state)
{
    EditorTree tree;
    CViewArea* root = tree.areas[0];
    for (auto _ : state) {
        // No size changes here; the marks alone give update() its work.
        for (CViewArea* a : tree.areas)
            root->context->addStructureDirtyArea(a);
        if (CError* err = root->update())
            err->destroyAndDelete();
        root->context->releaseList(root->context->takeRepaintAreas());
    }
    state.counters["areas"] = (double)tree.areas.size();
}
BENCHMARK(BM_LayoutRebuildAll);

} // namespace
