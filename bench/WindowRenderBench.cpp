// Frames of an editor-sized window on the off-screen native window: a full
// redraw (every tile marked, restored and painted) and a typical meter frame
// (eight animated meters change a few pixels each), at interface scales 1.0
// and 1.25 (the argument is the scale in percent). Time per frame: render
// pass (layout, dirty tiles, draw lists, cache restore) plus the paint that
// copies the tiles to the window. The frames here carry no image sets, so
// the views themselves draw nothing: this is the window system's own cost
// per frame, to which the views' drawing adds.

#include "Core/AppInit.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectDocument.h"
#include "Core/CObjectFactory.h"
#include "Core/CResourceMap.h"
#include "Core/CTimer.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"
#include "Platform/NativeWindow.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CWindowClass.h"
#include "UI/CWindowRenderer.h"

#include "BenchWindow.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbbench;

namespace {

// A 1000 x 700 window (scaled) of panels, 120 buttons and 8 meters.
std::vector<uint8_t> windowBlob(double scale)
{
    CObjectDocumentWriter w;
    auto attr = [&w](int32_t id, const char* name, const std::string& value) {
        w.addAttr(id, CString(name), CString::fromUtf8(value));
    };
    // Sizes are written unscaled, as the editor document has them; the
    // interface scale enlarges them.
    (void)scale;
    auto px = [](double v) { return std::to_string((int)v); };
    int32_t ui = writeBenchUI(w, "bench-window-palette");
    int32_t root = writeBenchRoot(w, ui, px(1000), px(700));
    for (int i = 0; i < 120; ++i) {
        int32_t b = w.addObject(root, CString("ui:frame"), CString::fromUtf8("button-" + std::to_string(i)));
        attr(b, "placement", "overlay");
        attr(b, "width", px(60));
        attr(b, "height", px(22));
        attr(b, "outer-border", "L" + px(20 + (i % 12) * 75) + " T" + px(20 + (i / 12) * 40));
        attr(b, "color", "Button");
    }
    for (int m = 0; m < 8; ++m) {
        int32_t v = w.addObject(root, CString("ui:frame"), CString::fromUtf8("meter-" + std::to_string(m)));
        attr(v, "placement", "overlay");
        attr(v, "width", px(12));
        attr(v, "height", px(200));
        attr(v, "outer-border", "L" + px(700 + m * 30) + " T" + px(450));
        attr(v, "color", "Meter");
        attr(v, "is-dynamic", "true");
    }
    CByteBlock block;
    check(w.write(block), "document");
    return blobOf(block.getData(), (size_t)block.getSize());
}

struct Editor : BenchWindow {
    std::vector<CView*> meters;

    explicit Editor(double scale) : BenchWindow(scale, nullptr)
    {
        open(windowBlob(scale), "bench-window",
             paletteBlob({"Default", "Panel", "Button", "Meter", "Disabled", "DisabledText"}, 7),
             "bench-window-palette");
        for (int m = 0; m < 8; ++m)
            meters.push_back(dynamic_cast<CView*>(root->findObject(CString::fromUtf8("ui.main.meter-" + std::to_string(m)))));
        frame();
    }
};

void BM_WindowFullRedraw(benchmark::State& state)
{
    Editor editor(state.range(0) / 100.0);
    auto* main = dynamic_cast<CView*>(editor.root->findObject(CString("ui.main")));
    const ViewRect& r = main->viewArea->clipRect;
    for (auto _ : state) {
        editor.renderer->sectorMap->invalidateRect(r);
        main->invalidate();
        editor.frame();
    }
    state.counters["tiles"] = editor.renderer->sectorMap->getColumnCount() * editor.renderer->sectorMap->getRowCount();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowFullRedraw)->Arg(100)->Arg(125)->Unit(benchmark::kMillisecond);

void BM_WindowMeterFrame(benchmark::State& state)
{
    double scale = state.range(0) / 100.0;
    Editor editor(scale);
    int32_t step = 0;
    for (auto _ : state) {
        ++step;
        for (CView* meter : editor.meters) {
            // The bar's top moves by a few pixels.
            double top = 40.0 * scale + (step % 10) * scale;
            meter->invalidateRect(ViewRect{0, top, 12.0 * scale, 6.0 * scale});
        }
        editor.frame();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowMeterFrame)->Arg(100)->Arg(125)->Unit(benchmark::kMillisecond);

} // namespace
