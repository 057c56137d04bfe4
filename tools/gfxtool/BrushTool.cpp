// The brush set: round pens pre-rendered for every sub-pixel position of the
// pen centre, at each user-interface scale, from the table in Gfx/Brushes.
//
// A pen of diameter D (the nominal width times the scale) covers a pixel by
// the mean, over a grid of sample points in the pixel, of a disc with a soft
// edge: 1 inside radius R - e/2, 0 beyond R + e/2, linear between, where R is
// the radius factor times D / 2 and e the edge width. The soft edge keeps
// thin lines from flickering between pixel rows as they move; a pen of width
// 0 covers nothing.

#include "GfxTool.h"

#include "Other/CBrushSet.h"

#include <cmath>

namespace gfxtool {
namespace {

struct Pen {
    double edge = 0.5;
    double radiusFactor = 1.0;
    int samples = 16;
};

void renderVariant(const Pen& pen, double diameter, int bits, int size, double centre, tmb::CBrushVariant& variant)
{
    int positions = 1 << bits;
    int64_t bytes = tmb::CBrush::tableBytes(bits, size);
    if (bytes < 0 || !variant.table.allocate((int32_t)bytes))
        fail("a brush table of that size cannot be made");
    uint8_t* out = variant.table.getData();
    double radius = pen.radiusFactor * diameter / 2;
    for (int sy = 0; sy < positions; ++sy)
        for (int sx = 0; sx < positions; ++sx) {
            double cx = centre + (double)sx / positions, cy = centre + (double)sy / positions;
            for (int j = 0; j < size; ++j)
                for (int i = 0; i < size; ++i) {
                    double sum = 0;
                    if (diameter > 0)
                        for (int b = 0; b < pen.samples; ++b)
                            for (int a = 0; a < pen.samples; ++a) {
                                double x = i + (a + 0.5) / pen.samples, y = j + (b + 0.5) / pen.samples;
                                double d = std::hypot(x - cx, y - cy);
                                sum += std::min(1.0, std::max(0.0, (radius - d) / pen.edge + 0.5));
                            }
                    double v = sum / ((double)pen.samples * pen.samples);
                    *out++ = (uint8_t)std::floor(v * 255 + 0.5);
                }
        }
    variant.stampSize = size;
    variant.centreOffset = centre;
}

} // namespace

int makeBrushes(const std::string& tablePath, const std::string& outputPath)
{
    Pen pen;
    tmb::CBrushSet set;
    for (const TableLine& line : readTable(tablePath)) {
        const auto& f = line.fields;
        if (f[0] == "pen") {
            if (f.size() != 4)
                failAt(tablePath, line, "pen takes the edge width, the radius factor and the samples per axis");
            pen.edge = parseNumber(tablePath, line, f[1]);
            pen.radiusFactor = parseNumber(tablePath, line, f[2]);
            pen.samples = parseInt(tablePath, line, f[3]);
            if (!(pen.edge > 0) || !(pen.radiusFactor > 0) || pen.samples < 1 || pen.samples > 64)
                failAt(tablePath, line, "the pen needs a positive edge and factor and 1 to 64 samples");
            continue;
        }
        if (f[0] != "brush" || f.size() < 3 || (f.size() - 3) % 3 != 0)
            failAt(tablePath, line, "a brush row has its width, its sub-pixel bits and per scale the scale, "
                                    "the stamp size and the centre offset");
        auto* brush = new tmb::CBrush();
        set.brushes.append(brush);
        brush->nominalWidth = parseNumber(tablePath, line, f[1]);
        brush->subPixelBits = parseInt(tablePath, line, f[2]);
        if (brush->subPixelBits < 0 || brush->subPixelBits > 6 || !(brush->nominalWidth >= 0))
            failAt(tablePath, line, "sub-pixel bits are 0 to 6 and the width is not negative");
        for (size_t i = 3; i < f.size(); i += 3) {
            double scale = parseNumber(tablePath, line, f[i]);
            int size = parseInt(tablePath, line, f[i + 1]);
            double centre = parseNumber(tablePath, line, f[i + 2]);
            if (!(scale > 0) || size < 1 || size > 64)
                failAt(tablePath, line, "a scale is positive and a stamp 1 to 64 pixels wide");
            renderVariant(pen, brush->nominalWidth * scale, brush->subPixelBits, size, centre,
                          brush->variants.findOrInsert(scale)->value);
        }
    }
    writeDataSet(set, outputPath);
    return 0;
}

} // namespace gfxtool
