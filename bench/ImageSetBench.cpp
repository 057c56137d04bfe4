// The shipped image sets: loading all 28 from the module's resources at an
// interface scale (what the shared document does at start-up, once per
// process), the same for the ten fonts, and drawing the knob's film strip into an editor tile, frame by
// frame with its three colour layers (items: frames).

#include "Core/AppInit.h"
#include "Core/CResourceMap.h"
#include "Core/EmbeddedResource.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace tmb;

namespace {

const char* const kSets[] = {"autoscroll", "button",     "buttonreal", "buttonab",    "checkbox",  "close",
                             "csurface",   "editbox",    "frame",      "globallight", "groupcaption",
                             "history",    "instancename", "knob",     "levelmeter",  "listoutline",
                             "multichange", "palicon",   "popup",      "popup2",      "ruler",     "scroller",
                             "shadow",     "shadowhard", "shadowknob", "statusbar",   "texture",   "tembric"};

void registerResources()
{
    static bool done = false;
    if (!done)
        resourceMap.registerDirectory(embeddedResources);
    done = true;
}

const char* const kFonts[] = {"base_b", "base",     "micro_b", "micro", "micro-sm_b",
                              "micro-sm", "small_b", "small",   "title_b", "title"};

// Loads every named data set of a resource folder ("../../../Gfx/<folder>/
// <name><extension>") at the benchmark's interface scale (percent).
template <typename Set, size_t N>
void loadShipped(benchmark::State& state, const char* const (&names)[N], const std::string& folder,
                 const std::string& extension)
{
    registerResources();
    UIScale = state.range(0) / 100.0;
    for (auto _ : state) {
        for (const char* name : names) {
            Set set;
            CError* error = set.load(CString::fromUtf8("../../../Gfx/" + folder + "/" + name + extension));
            if (error) {
                error->destroyAndDelete();
                state.SkipWithError("a data set is not embedded");
                return;
            }
            benchmark::DoNotOptimize(set.getImageCount());
        }
    }
    UIScale = 1.0;
    state.SetItemsProcessed(state.iterations() * (int64_t)N);
}

void BM_LoadShippedImageSets(benchmark::State& state)
{
    loadShipped<CImageSet>(state, kSets, "Imagesets", ".is");
}
BENCHMARK(BM_LoadShippedImageSets)->Arg(80)->Arg(100)->Arg(125);

void BM_LoadShippedFonts(benchmark::State& state)
{
    loadShipped<CFont>(state, kFonts, "Fonts", ".fnt");
}
BENCHMARK(BM_LoadShippedFonts)->Arg(80)->Arg(100)->Arg(125);

void BM_DrawShippedKnobStrip(benchmark::State& state)
{
    registerResources();
    CImageSet knob;
    if (CError* error = knob.load(CString("../../../Gfx/Imagesets/knob.is"))) {
        error->destroyAndDelete();
        state.SkipWithError("knob.is is not embedded");
        return;
    }
    CLinearBitmap tile;
    tile.resize(128, 128);
    CColor colors[3];
    for (int i = 0; i < 3; ++i) {
        uint8_t* ramp = colors[i].makeOwnedRamp();
        for (int L = 0; L < 256; ++L)
            ramp[L] = ramp[256 + L] = ramp[512 + L] = (uint8_t)(L * (i + 2) / 4);
    }
    PixelRect clip{0, 0, 128, 128};
    int32_t frame = 0;
    for (auto _ : state) {
        CImage* image = knob.getImage(frame);
        for (int32_t i = 0; i < image->getLayerCount(); ++i) {
            const CImageLayer* layer = image->getLayer(i);
            tile.drawImageLayer(*layer, 20, 20, clip, colors[layer->colorSlot % 3], 1.0, false);
        }
        frame = (frame + 1) % 85;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawShippedKnobStrip);

} // namespace
