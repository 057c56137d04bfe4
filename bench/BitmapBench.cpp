// The software bitmap's operations on the editor's 128 x 128 pixel tiles, in
// pixels per second (items): fills, cross-fades (vector against scalar row
// kernels), image layers of a knob film strip and a level-meter bar in the
// opaque and translucent forms, anti-aliased polylines, and the redraw of a
// whole tile of knobs and meters from its cached background.

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/BitmapKernels.h"
#include "UI/CLinearBitmap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace tmb;

namespace {

constexpr int32_t kTile = 128;
constexpr int64_t kTilePixels = kTile * kTile;

CColor makeColour(double opacity)
{
    CColor color;
    color.opacity = opacity;
    uint8_t* ramp = color.makeOwnedRamp();
    for (int L = 0; L < 256; ++L) {
        ramp[L] = (uint8_t)L;
        ramp[256 + L] = (uint8_t)(L * 3 / 4);
        ramp[512 + L] = (uint8_t)(L / 3);
    }
    return color;
}

void makeTile(CLinearBitmap& bitmap)
{
    bitmap.resize(kTile, kTile);
    for (int64_t i = 0; i < kTilePixels * 4; ++i)
        bitmap.pixels[i] = (uint8_t)(i * 7 + (i >> 9));
}

// A knob face as a 2-byte layer: a shaded disc with a soft edge and a
// transparent outside, 74 x 74 pixels (the film strip's frame size).
CImageLayer* makeKnobLayer(int32_t slot, double radius)
{
    const int32_t n = 74;
    std::vector<uint8_t> pixels((size_t)n * n * 4);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            double dx = x + 0.5 - n / 2.0, dy = y + 0.5 - n / 2.0;
            double edge = radius - std::sqrt(dx * dx + dy * dy);
            double alpha = edge >= 1 ? 1 : (edge <= 0 ? 0 : edge);
            uint8_t* p = &pixels[((size_t)y * n + x) * 4];
            p[0] = (uint8_t)(128 + 100 * (dy - dx) / n);
            p[3] = (uint8_t)std::lround(alpha * 255);
        }
    CImageLayer* layer = new CImageLayer();
    layer->encode(1.0, slot, pixels.data(), n, n, 32, 0, 0, 0, 0, 0, 2, false);
    return layer;
}

// A level-meter bar as a 4-byte layer: 10 x 120 pixels, opaque with a
// translucent top.
CImageLayer* makeMeterLayer()
{
    const int32_t w = 10, h = 120;
    std::vector<uint8_t> pixels((size_t)w * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &pixels[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)(2 * y);
            p[1] = (uint8_t)(255 - 2 * y);
            p[2] = 40;
            p[3] = y < 20 ? (uint8_t)(y * 12) : 255;
        }
    CImageLayer* layer = new CImageLayer();
    layer->encode(1.0, 0, pixels.data(), w, h, 32, 0, 0, 0, 0, 0, 4, false);
    return layer;
}

// A pen like the shipped 2.5-pixel brush: 16 x 16 phases of 5 x 5 stamps.
CBrush* makePen()
{
    CBrush* brush = new CBrush();
    brush->nominalWidth = 2.5;
    brush->subPixelBits = 4;
    brush->stampSize = 5;
    brush->centreOffset = 1.75;
    std::vector<uint8_t> table(256 * 25);
    for (int sy = 0; sy < 16; ++sy)
        for (int sx = 0; sx < 16; ++sx)
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i) {
                    double dx = i + 0.5 - (1.75 + sx / 16.0), dy = j + 0.5 - (1.75 + sy / 16.0);
                    double c = 1.25 + 0.5 - std::sqrt(dx * dx + dy * dy);
                    table[(size_t)((sy * 16 + sx) * 25 + j * 5 + i)] =
                        (uint8_t)std::lround(255 * (c < 0 ? 0 : (c > 1 ? 1 : c)));
                }
    brush->coverage.getOwned().assign(table.data(), (int32_t)table.size());
    return brush;
}

void BM_FillRect(benchmark::State& state)
{
    CLinearBitmap tile;
    makeTile(tile);
    CColor colour = makeColour(1.0);
    double opacity = state.range(0) / 100.0;
    for (auto _ : state) {
        tile.fillRect(PixelRect{0, 0, kTile, kTile}, colour, 200, opacity);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTilePixels);
}
BENCHMARK(BM_FillRect)->Arg(100)->Arg(50);

void BM_BlendFrom(benchmark::State& state)
{
    CLinearBitmap tile, layer;
    makeTile(tile);
    makeTile(layer);
    for (auto _ : state) {
        tile.blendFrom(layer, 0.37, PixelRect{0, 0, kTile, kTile});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTilePixels);
}
BENCHMARK(BM_BlendFrom);

// The row kernels alone, scalar against vector (arg 0 scalar, 1 SSE2).
void BM_FillRowKernel(benchmark::State& state)
{
    const BitmapKernels& k = state.range(0) ? sse2BitmapKernels : scalarBitmapKernels;
    std::vector<uint8_t> row(kTile * 4, 90);
    const uint8_t colour[3] = {10, 200, 77};
    for (auto _ : state) {
        k.fillRow(row.data(), kTile, 77, colour);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTile);
}
BENCHMARK(BM_FillRowKernel)->Arg(0)->Arg(1);

void BM_BlendRowKernel(benchmark::State& state)
{
    const BitmapKernels& k = state.range(0) ? sse2BitmapKernels : scalarBitmapKernels;
    std::vector<uint8_t> row(kTile * 4, 90), source(kTile * 4, 200);
    for (auto _ : state) {
        k.blendRow(row.data(), source.data(), kTile * 4, 40000);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTile);
}
BENCHMARK(BM_BlendRowKernel)->Arg(0)->Arg(1);

// One layer: arg 0 the knob face (74 x 74, 2 bytes per pixel), 1 the meter
// bar (10 x 120, 4 bytes per pixel); arg 1 the opacity in percent (100 is
// the opaque form). Items are the layer's stored pixels.
void BM_DrawLayer(benchmark::State& state)
{
    CLinearBitmap tile;
    makeTile(tile);
    bool knob = state.range(0) == 0;
    std::unique_ptr<CImageLayer> layer(knob ? makeKnobLayer(0, 36) : makeMeterLayer());
    CColor colour = makeColour(1.0);
    double opacity = state.range(1) / 100.0;
    for (auto _ : state) {
        tile.drawImageLayer(*layer, knob ? 20 : 50, knob ? 30 : 4, PixelRect{0, 0, kTile, kTile}, colour, opacity,
                            false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * layer->storedWidth * layer->storedHeight);
}
BENCHMARK(BM_DrawLayer)->Args({0, 100})->Args({0, 60})->Args({1, 100})->Args({1, 60});

void BM_DrawPolyline(benchmark::State& state)
{
    CLinearBitmap tile;
    makeTile(tile);
    std::unique_ptr<CBrush> pen(makePen());
    CColor colour = makeColour(1.0);
    std::vector<CPolylinePoint> curve;
    for (int i = 0; i <= 64; ++i)
        curve.push_back({2.0 + i * 1.9, 64 + 50 * std::sin(i / 10.0)});
    for (auto _ : state) {
        tile.drawPolyline(curve.data(), (int32_t)curve.size(), 0, 0, *pen, PixelRect{0, 0, kTile, kTile}, colour,
                          255, 1.0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTilePixels);
}
BENCHMARK(BM_DrawPolyline);

// A tile redrawn as the render pass does: its cached background copied,
// then two knobs of three layers each and two meter bars drawn over it, one
// knob fading (a state cross-fade). Items are the tile's pixels.
void BM_RedrawKnobAndMeterTile(benchmark::State& state)
{
    CLinearBitmap background, tile;
    makeTile(background);
    makeTile(tile);
    std::unique_ptr<CImageLayer> knob[3] = {std::unique_ptr<CImageLayer>(makeKnobLayer(0, 36)),
                                            std::unique_ptr<CImageLayer>(makeKnobLayer(1, 30)),
                                            std::unique_ptr<CImageLayer>(makeKnobLayer(2, 8))};
    std::unique_ptr<CImageLayer> meter(makeMeterLayer());
    CColor colours[3] = {makeColour(1.0), makeColour(1.0), makeColour(0.8)};
    const PixelRect all{0, 0, kTile, kTile};
    for (auto _ : state) {
        tile.copyRectFrom(background, all);
        for (int i = 0; i < 3; ++i) {
            tile.drawImageLayer(*knob[i], -10, -10, all, colours[i], 1.0, false);
            tile.drawImageLayer(*knob[i], 60, 50, all, colours[i], 0.6, false);
        }
        tile.drawImageLayer(*meter, 100, 4, all, colours[0], 1.0, false);
        tile.drawImageLayer(*meter, 114, 4, all, colours[0], 1.0, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTilePixels);
}
BENCHMARK(BM_RedrawKnobAndMeterTile);

} // namespace
