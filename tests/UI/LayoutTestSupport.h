#pragma once

// A layout tree without views: areas with recording handlers, built and
// torn down in the right order, and the UI scale set for one test.

#include "Core/AppInit.h"
#include "UI/CViewArea.h"

#include "TestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tmbtest {

// Sets UIScale for one scope.
struct ScaleScope {
    double saved;
    explicit ScaleScope(double scale) : saved(tmb::UIScale) { tmb::UIScale = scale; }
    ~ScaleScope() { tmb::UIScale = saved; }
};

// Records every notification of its area.
struct RecordingHandler : tmb::CViewAreaUpdateHandler {
    std::vector<std::pair<tmb::ViewRect, tmb::ViewRect>> calls;
    int contentCalls = 0;
    std::function<tmb::CError*()> onUpdate;
    std::function<tmb::CError*()> onContent;

    tmb::CError* handleViewAreaUpdate(const tmb::ViewRect& total, const tmb::ViewRect& clip) override
    {
        if (tmb::CError* err = tmb::CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
            return err;
        calls.push_back({total, clip});
        return onUpdate ? onUpdate() : nullptr;
    }
    tmb::CError* updateContentSize() override
    {
        ++contentCalls;
        return onContent ? onContent() : nullptr;
    }
};

// A tree of areas; node 0 is the root. Areas are destroyed children first.
class LayoutTree {
public:
    struct Node {
        std::unique_ptr<RecordingHandler> handler;
        tmb::CViewArea* area = nullptr;
        int parent = -1;
    };
    std::vector<Node> nodes;

    LayoutTree(double width, double height)
    {
        add(-1, false);
        root()->setWidthFixed(width);
        root()->setHeightFixed(height);
    }
    ~LayoutTree()
    {
        for (int i = (int)nodes.size() - 1; i >= 0; --i)
            destroy(i);
    }
    LayoutTree(const LayoutTree&) = delete;
    LayoutTree& operator=(const LayoutTree&) = delete;

    // Adds an area under parent; returns its index.
    int add(int parent, bool scrollable = false, int placement = tmb::PlacementNone)
    {
        Node n;
        n.handler = std::make_unique<RecordingHandler>();
        n.parent = parent;
        n.area = new tmb::CViewArea(n.handler.get(), parent >= 0 ? nodes[(size_t)parent].area : nullptr,
                                    scrollable);
        nodes.push_back(std::move(n));
        if (placement != tmb::PlacementNone)
            nodes.back().area->setPlacement(placement);
        return (int)nodes.size() - 1;
    }
    // An inline child of a fixed size.
    int addFixed(int parent, int placement, double w, double h)
    {
        int i = add(parent, false, placement);
        area(i)->setWidthFixed(w);
        area(i)->setHeightFixed(h);
        return i;
    }
    // Destroys an area (its children first).
    void destroy(int index)
    {
        if (!nodes[(size_t)index].area)
            return;
        for (int i = (int)nodes.size() - 1; i > index; --i)
            if (nodes[(size_t)i].parent == index)
                destroy(i);
        delete nodes[(size_t)index].area;
        nodes[(size_t)index].area = nullptr;
    }

    tmb::CViewArea* root() { return nodes[0].area; }
    tmb::CViewArea* area(int i) { return nodes[(size_t)i].area; }
    RecordingHandler& handler(int i) { return *nodes[(size_t)i].handler; }
    tmb::ViewAreaContext* context() { return root()->context; }

    // Runs the update and requires success.
    void update()
    {
        Lines err = take(root()->update());
        ASSERT_TRUE(err.empty()) << err[0];
    }
    // x, y, width, height of an area's cells.
    std::vector<double> rect(int i)
    {
        tmb::CViewArea* a = area(i);
        return {a->getCell(tmb::X), a->getCell(tmb::Y), a->getCell(tmb::Width), a->getCell(tmb::Height)};
    }
};

inline std::vector<double> rectOf(const tmb::ViewRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

} // namespace tmbtest
