// The editor's side of the level meters at 30 frames a second: three meter
// panels (two channels each, 4-pixel lamps, a scale ruler beside each) in an
// editor-sized window on the off-screen window layer. Each iteration is one
// frame: every meter's listener takes a new record per channel, as the
// visualisation exchange hands them on, then the window's render pass and
// paint run. Reported per frame: the time, "draw_items" (the blits of all
// three meters: at most five per column in bar mode, whatever the lamp
// count), "meter_tiles" of "window_tiles" (the 128-pixel tiles the meters'
// invalidations can reach; only those are redrawn) and "core_pct_at_30fps",
// the share of one core the meters take at 30 frames a second.

#include "Audio/CAudioVizData.h"
#include "Core/CByteBlock.h"
#include "Core/CObjectDocument.h"
#include "UI/CLevelMeterListener.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"

#include "BenchWindow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbbench;

namespace {

const char* const kSources[] = {"plugin.modMain.modValveMeter", "plugin.modMain.modDigitalMeter",
                                "plugin.modMain.modMeterOut"};

std::vector<uint8_t> meterWindowBlob()
{
    CObjectDocumentWriter w;
    auto attr = [&w](int32_t id, const char* name, const std::string& value) {
        w.addAttr(id, CString(name), CString::fromUtf8(value));
    };
    int32_t ui = writeBenchUI(w, "bench-meter-palette");
    w.addTemplate(ui, CString("template"), CString("core:timer"), CString("core:timer"));
    w.addObject(ui, CString("ui:param-group-selector"), CString("groupsel"));
    int32_t range = w.addObject(ui, CString("ui:min-max"), CString("mm"));
    attr(range, "min", "-48");
    attr(range, "max", "6");
    attr(range, "scale-power", "1");
    int32_t root = writeBenchRoot(w, ui, "768", "338");
    for (int p = 0; p < 3; ++p) {
        int32_t panel = w.addObject(root, CString("ui:view"), CString::fromUtf8("panel-" + std::to_string(p)));
        attr(panel, "placement", "overlay");
        attr(panel, "outer-border", "L" + std::to_string(584 + 60 * p) + " T58");
        attr(panel, "width", "56");
        attr(panel, "height", "196");
        int32_t ruler = w.addObject(panel, CString("ui:ruler"), CString("ruler"));
        attr(ruler, "ruled-view", "^meter");
        attr(ruler, "min-max", "ui.mm");
        attr(ruler, "placement", "left");
        attr(ruler, "height", "full");
        attr(ruler, "ruler-size", "28");
        attr(ruler, "ruler-stepping", "3/6 6/12 12/24");
        attr(ruler, "label-size", "14");
        int32_t meter = w.addObject(panel, CString("ui:level-meter"), CString("meter"));
        for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"placement", "full"}, {"width", "full"}, {"height", "full"}, {"group-selector", "ui.groupsel"},
                 {"combo-mode", "sum"}, {"accept-single-band", "-1"}, {"out-format", "%0.1f"},
                 {"is-vertical", "true"}, {"lamp-size", "4"}, {"color", "LevelMeter"}, {"min-max", "ui.mm"},
                 {"ruler-scale", "^ruler"}, {"zone-yellow", "-12"}, {"zone-red", "0"},
                 {"is-update-ruler-scale", "true"}, {"is-peak-shown", "true"}, {"is-dynamic", "true"}})
            attr(meter, name, value);
        int32_t listener = w.addObject(meter, CString("ui:level-meter-listener"), CString("listener"));
        attr(listener, "viz-name", kSources[p]);
        attr(listener, "group-selector", "ui.groupsel");
        attr(listener, "init-band-count", "1");
    }
    CByteBlock block;
    check(w.write(block), "document");
    return blobOf(block.getData(), (size_t)block.getSize());
}

struct MeterEditor : BenchWindow {
    std::vector<CLevelMeterListener*> listeners;
    std::vector<CView*> meters;

    MeterEditor() : BenchWindow(1.0, nullptr)
    {
        open(meterWindowBlob(), "bench-meters",
             paletteBlob({"Default", "Panel", "LevelMeter", "LevelMeterPeak", "LevelMeterPeakRed",
                          "LevelMeterThreshold", "LevelMeterZoneGradient", "Disabled", "DisabledText"},
                         5),
             "bench-meter-palette");
        for (int p = 0; p < 3; ++p) {
            std::string path = "ui.main.panel-" + std::to_string(p) + ".meter";
            meters.push_back(dynamic_cast<CView*>(root->findObject(CString::fromUtf8(path))));
            listeners.push_back(
                dynamic_cast<CLevelMeterListener*>(root->findObject(CString::fromUtf8(path + ".listener"))));
        }
        feed(0);
        frame();
        frame();
    }
    // One record per channel of every meter: a level that wanders by a few
    // lamps from frame to frame, as music does.
    void feed(int64_t step)
    {
        CAudioVizDataMeter record;
        for (size_t m = 0; m < listeners.size(); ++m)
            for (int32_t c = 0; c < 2; ++c) {
                double dB = -18.0 + 9.0 * std::sin(0.37 * (double)step + (double)(m * 2 + c));
                record.channel = c;
                record.time = (double)step / 30.0;
                record.value1 = std::pow(10.0, dB / 20.0);
                record.value2 = std::pow(10.0, (dB + 4.0) / 20.0);
                listeners[m]->onVizData(CString(kSources[m]), &record);
            }
    }
};

void BM_MeterFrame(benchmark::State& state)
{
    MeterEditor editor;
    int64_t step = 0;
    int64_t items = 0;
    for (auto _ : state) {
        editor.feed(++step);
        editor.frame();
        for (CView* meter : editor.meters)
            items += static_cast<CLevelMeter*>(meter)->drawItems.getCount();
    }
    state.counters["draw_items"] = benchmark::Counter((double)items, benchmark::Counter::kAvgIterations);
    int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    ViewRect span = editor.meters.front()->viewArea->totalRect;
    const ViewRect& last = editor.meters.back()->viewArea->totalRect;
    span.width = last.x + last.width - span.x;
    editor.renderer->sectorMap->sectorRange(span, c0, c1, r0, r1);
    state.counters["meter_tiles"] = (c1 - c0 + 1) * (r1 - r0 + 1);
    int32_t all = editor.renderer->sectorMap->getColumnCount() * editor.renderer->sectorMap->getRowCount();
    state.counters["window_tiles"] = all;
    // time per frame x 30 frames a second, in percent of one core.
    state.counters["core_pct_at_30fps"] = benchmark::Counter(
        1.0 / 3000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeterFrame)->Unit(benchmark::kMicrosecond);

} // namespace
