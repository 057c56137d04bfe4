// A resize step of an editor-sized tree of views loaded through the factory:
// the layout pass plus what every moved view does with its notification
// (clip regions, sector map, scroll bars), as the window does at each step
// of a drag of its size.

#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectDocument.h"
#include "Core/CObjectFactory.h"
#include "Core/CResourceMap.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"
#include "Platform/MessageQueue.h"
#include "UI/CView.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbbench;

namespace {

// About 850 views: a window with four docked panels (one scrolled, with its
// bar), each holding ten groups of twenty inline controls sized to content.
std::vector<uint8_t> editorBlob(int32_t& viewCount)
{
    // Each addObject returns an id that serves as the parent of later objects and as the target of
    // attr, so a parent is written before its children.
    CObjectDocumentWriter w;
    auto attr = [&w](int32_t id, const char* name, const std::string& value) {
        w.addAttr(id, CString(name), CString::fromUtf8(value));
    };
    int32_t ui = w.addObject(CObjectDocumentWriter::kRoot, CString("ui:ui-event-bridge"), CString("ui"));
    w.addObject(ui, CString("ui:window-shared-data"), CString("window-shared-data"));
    // The name has to match the one the benchmark registers its palette bytes under.
    attr(w.addObject(ui, CString("palette"), CString("palette")), "file", "bench-palette");
    int32_t root = w.addObject(ui, CString("ui:view"), CString("editor-main-window"));
    attr(root, "is-root-view", "true");
    attr(root, "width", "1000");
    attr(root, "height", "700");
    // Counts the root view, then one more per "ui:view" added: 1 root + 4 panels + 1 bar + 40
    // groups + 800 controls = 846.
    viewCount = 1;
    const char* placements[] = {"top", "left", "right", "full"};
    for (int p = 0; p < 4; ++p) {
        int32_t panel = w.addObject(root, CString("ui:view"), CString::fromUtf8("panel-" + std::to_string(p)));
        ++viewCount;
        attr(panel, "placement", placements[p]);
        attr(panel, "inner-border", "5");
        // The side panels take a share of the window, so their width follows each step: 20% of
        // 1000 is 200, of 1037 it is 207.4.
        attr(panel, "width", p == 0 || p == 3 ? "full" : "20%");
        attr(panel, "height", p == 0 ? "compact" : "full");
        if (p == 3) {
            attr(panel, "is-scrollable", "true");
            attr(panel, "scroller-width", "12");
            attr(panel, "ratio-y", "0.5");
            int32_t bar = w.addObject(panel, CString("ui:view"), CString("scroller-v"));
            ++viewCount;
            attr(bar, "placement", "scroller-v");
            attr(bar, "width", "12");
            attr(bar, "height", "full");
        }
        for (int g = 0; g < 10; ++g) {
            int32_t group = w.addObject(panel, CString("ui:view"), CString::fromUtf8("group-" + std::to_string(g)));
            ++viewCount;
            attr(group, "placement", "inline");
            attr(group, "width", "compact");
            attr(group, "height", "compact");
            attr(group, "outer-border", "L4");
            // Groups 0, 3, 6 and 9 open a row, giving rows of 3, 3, 3 and 1.
            attr(group, "is-new-inline-row", g % 3 == 0 ? "true" : "false");
            for (int c = 0; c < 20; ++c) {
                int32_t control =
                    w.addObject(group, CString("ui:view"), CString::fromUtf8("control-" + std::to_string(c)));
                ++viewCount;
                attr(control, "placement", "inline");
                // Widths run from 20 to 24 and repeat every five controls, so each of a group's
                // four rows adds up to 110.
                attr(control, "width", std::to_string(20 + c % 5));
                attr(control, "height", "18");
                attr(control, "is-new-inline-row", c % 5 == 0 ? "true" : "false");
            }
        }
    }
    CByteBlock block;
    check(w.write(block), "document");
    return blobOf(block.getData(), (size_t)block.getSize());
}

// The library may call this several times while it settles the iteration count, so each call
// builds its tables and object trees and takes them down again.
void BM_ViewTreeResizeStep(benchmark::State& state)
{
    if (isApplicationTablesRegistered())
        releaseApplicationTables();
    check(registerApplicationTables(nullptr, moduleFactoryTable()), "tables");
    CObject* shared = new CObject();
    shared->resetLinks();
    sharedRootObject = shared;
    // The resource map is handed raw pointers into these vectors, so they are static and outlive
    // the call. The count is static too, because editorBlob fills it on the first call alone; a
    // plain local would read 0 afterwards.
    static std::vector<uint8_t> palette = paletteBlob({"Default", "Panel", "Disabled", "DisabledText"}, 1);
    static int32_t viewCount = 0;
    static std::vector<uint8_t> editor = editorBlob(viewCount);
    resourceMap.registerResource(CString("bench-palette"), palette.data());
    resourceMap.registerResource(CString("bench-view-tree"), editor.data());

    CObject* root = new CObject();
    root->resetLinks();
    root->setNotifyServer(new CNotifyServer());
    check(root->loadFromResource(CString("bench-view-tree"), true), "load");
    auto* window = dynamic_cast<CView*>(root->findObject(CString("ui.editor-main-window")));
    if (!window)
        std::abort();
    CViewArea* area = window->viewArea;
    double width = 1000;
    for (auto _ : state) {
        // Starts at the document's own 1000, so the first step goes to 1037 and every later one
        // flips back or forth. No step repeats the previous width.
        width = width == 1000 ? 1037 : 1000;
        area->setWidthFixed(width);
        check(area->update(), "update");
        // Nothing is painted here, so each step takes the pending repaint areas itself and gives
        // the list back to the context, within the measured time.
        area->context->releaseList(area->context->takeRepaintAreas());
    }
    state.counters["views"] = viewCount;
    // An item is one resize step, not one view.
    state.SetItemsProcessed(state.iterations());
    // Queued messages are pumped while the tree still exists; the tree, the shared root and the
    // tables go afterwards, in that order.
    pumpPlatformMessages();
    CObject::release(root);
    sharedRootObject = nullptr;
    CObject::release(shared);
    releaseApplicationTables();
}
BENCHMARK(BM_ViewTreeResizeStep)->Unit(benchmark::kMicrosecond);

} // namespace
