/*
 * Draws an open polyline by stamping a pen image along its segments into a coverage buffer, then
 * blending a colour into the bitmap through that buffer. The first step marks the buffer rows
 * empty, clips the segments and places the stamps; the second reads only the span of columns a row
 * says it holds, so the order is fixed. Overlapping stamps keep the larger coverage instead of
 * adding up, so a translucent line gets no denser where they meet. Buffer coordinates are bitmap
 * coordinates plus 8 in both directions.
 */
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "UI/CoverageBuffer.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {

// Positions along a segment: 22 fractional bits.
constexpr int32_t kFractionBits = 22;
constexpr double kOne = (double)(1 << kFractionBits);

// Binary digits of a value (0 counts as one digit).
int32_t digitsOf(int32_t value)
{
    // The smallest n with value < 2^n, but at least 1: 1000 gives 10, 1024 gives 11. The limit of
    // 31 keeps the shift inside the 32-bit type.
    int32_t n = 1;
    while (n < 31 && (value >> n) > 0)
        ++n;
    return n;
}

int64_t roundStep(double v)
{
    return (int64_t)(v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v));
}

struct Point {
    double x, y;
};

// Cohen-Sutherland clipping of a segment against the stamp window. False
// when nothing of it lies inside; coordinates that are not numbers, or that
// arithmetic on huge values turns into none, never pass.
bool clipSegment(Point& p0, Point& p1, const CoverageBuffer& b)
{
    auto code = [&](const Point& p) {
        return (p.x < b.xMin ? 8 : 0) | (p.x > b.xMax ? 4 : 0) | (p.y < b.yMin ? 2 : 0) | (p.y > b.yMax ? 1 : 0);
    };
    // A NaN fails each comparison in code() and so gets 0 as if it were inside; these tests are
    // turned round so that it fails here.
    auto inside = [&](const Point& p) { return p.x >= b.xMin && p.x <= b.xMax && p.y >= b.yMin && p.y <= b.yMax; };
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y))
        return false;
    int c0 = code(p0);
    int c1 = code(p1);
    for (int round = 0; round < 16; ++round) {
        if ((c0 | c1) == 0)
            return inside(p0) && inside(p1);
        // Both ends lie beyond the same limit. Past this test the other end lacks the bit handled
        // below, so the dx or dy divided by is not zero.
        if (c0 & c1)
            return false;
        Point& p = c0 ? p0 : p1;
        int& c = c0 ? c0 : c1;
        double dx = p1.x - p0.x;
        double dy = p1.y - p0.y;
        if (c & 8) {
            // Needs the old p.x, so it comes before the assignment. From (-10, 0) to (10, 20) with
            // xMin about 0, y becomes 0 + 10 x 20 / 20 = 10.
            p.y += (b.xMin - p.x) * dy / dx;
            p.x = b.xMin;
        } else if (c & 4) {
            p.y += (b.xMax - p.x) * dy / dx;
            p.x = b.xMax;
        } else if (c & 2) {
            p.x += (b.yMin - p.y) * dx / dy;
            p.y = b.yMin;
        } else {
            p.x += (b.yMax - p.y) * dx / dy;
            p.y = b.yMax;
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
        c = code(p);
    }
    return false;
}

} // namespace

void CoverageBuffer::setSizeClass(int32_t newColumnBits, int32_t newRowBits)
{
    // Sizes are powers of two, so widths 600 and 1000 share 1024 columns and keep the memory. New
    // memory is not cleared here; rasterizePolyline marks the rows empty.
    if (rows && newColumnBits == columnBits && newRowBits == rowBits)
        return;
    freeMemory(rows);
    columnBits = newColumnBits;
    columns = 1 << columnBits;
    rowBits = newRowBits;
    rowCount = (1 << rowBits) + 16;
    rowStride = columns + 24;
    rows = (uint8_t*)allocMemory((uint64_t)rowStride * (uint64_t)rowCount);
}

// A row holds one span from start up to, not including, end; start = -1 means empty, and bytes
// outside the span are undefined. The cases below keep the span gapless, so a gap between it and
// the stamp has to be zeroed. A stamp that does not fit the buffer completely is skipped.
void CoverageBuffer::placeStamp(int32_t x, int32_t y, const uint8_t* stamp)
{
    const int32_t N = stampSize;
    if (x < 0 || y < 0 || x > rowBytes() - N || y > rowCount - N)
        return;
    for (int32_t j = 0; j < N; ++j, stamp += N) {
        int32_t* span = spanOf(y + j);
        uint8_t* bytes = bytesOf(y + j);
        int32_t& start = span[0];
        int32_t& end = span[1];
        if (start == -1) {
            start = x;
            end = x + N;
            std::memcpy(bytes + x, stamp, (size_t)N);
        } else if (x < start) {
            // The stamps of one drawing share a size, so the span is at least N wide and this
            // stamp cannot pass end. With start = 20, x = 15 and N = 12, 5 columns are copied and
            // 7 merged.
            int32_t stampEnd = x + N;
            int32_t copied = stampEnd < start ? N : start - x;
            std::memcpy(bytes + x, stamp, (size_t)copied);
            if (stampEnd < start)
                std::memset(bytes + stampEnd, 0, (size_t)(start - stampEnd));
            for (int32_t i = copied; i < N; ++i)
                bytes[x + i] = bytes[x + i] > stamp[i] ? bytes[x + i] : stamp[i];
            start = x;
        } else if (x + N <= end) {
            for (int32_t i = 0; i < N; ++i)
                bytes[x + i] = bytes[x + i] > stamp[i] ? bytes[x + i] : stamp[i];
        } else if (x < end) {
            // With end = 30, x = 25 and N = 12, columns 25 to 29 are merged, 30 to 36 copied, and
            // end becomes 37.
            int32_t merged = end - x;
            for (int32_t i = 0; i < merged; ++i)
                bytes[x + i] = bytes[x + i] > stamp[i] ? bytes[x + i] : stamp[i];
            std::memcpy(bytes + end, stamp + merged, (size_t)(N - merged));
            end = x + N;
        } else {
            std::memset(bytes + end, 0, (size_t)(x - end));
            std::memcpy(bytes + x, stamp, (size_t)N);
            end = x + N;
        }
    }
}

void CLinearBitmap::releasePolylineBuffer()
{
    delete polylineBuffer;
    polylineBuffer = nullptr;
}

void CLinearBitmap::drawPolyline(const CPolylinePoint* points, int32_t count, int32_t xOffset, int32_t yOffset,
                                 const CBrush& brush, const PixelRect& clipIn, const CColor& color, int32_t level,
                                 double opacity)
{
    PixelRect clip;
    if (!clipRect(clipIn, clip))
        return;
    if (!polylineBuffer)
        polylineBuffer = new CoverageBuffer();
    polylineBuffer->setSizeClass(digitsOf(width), digitsOf(height));
    rasterizePolyline(points, count, (double)xOffset, (double)yOffset, brush, clip);
    compositeCoverage(clip, color, level, opacity);
}

void CLinearBitmap::rasterizePolyline(const CPolylinePoint* points, int32_t count, double xOffset, double yOffset,
                                      const CBrush& brush, const PixelRect& clip)
{
    CoverageBuffer& b = *polylineBuffer;
    // A brush read from data always has a table that fits its dimensions;
    // one without a rendering draws nothing.
    bool drawable = brush.isDrawable() && brush.subPixelBits >= 0 && brush.subPixelBits <= CBrush::kMaxSubPixelBits &&
                    brush.coverage.getSize() == CBrush::tableBytes(brush.subPixelBits, brush.stampSize);
    const uint8_t* table = drawable ? brush.getTable() : nullptr;
    b.step = 0.25 * brush.nominalWidth;
    b.table = table;
    b.stampSize = table ? brush.stampSize : 0;
    b.stampArea = b.stampSize * b.stampSize;
    b.subPixelBits = table ? brush.subPixelBits : 0;
    b.subPixelMask = (1 << b.subPixelBits) - 1;
    b.phaseShift = kFractionBits - b.subPixelBits;
    const int32_t N = b.stampSize;
    // Limits for a stamp's top-left corner in buffer coordinates. With clip.x = 0, width 100 and N
    // = 12, x stays just below 104, so the last stamp ends at column 114. The 1e-5 keeps a point
    // clipped to the upper limit from flooring to the next column.
    b.xMin = (double)clip.x + 1e-5;
    b.xMax = (double)((int64_t)clip.x + clip.width - N + 16) - 1e-5;
    b.yMin = (double)clip.y + 1e-5;
    b.yMax = (double)((int64_t)clip.y + clip.height - N + 16) - 1e-5;
    // Has to come before the return below, or compositing would find the spans of the previous
    // polyline.
    for (int32_t r = 0; r < b.rowCount; ++r)
        b.spanOf(r)[0] = -1;
    if (!table || N <= 0 || !points || count < 2 || !(b.step > 0) || !std::isfinite(b.step))
        return;

    const double shiftX = xOffset + 8 - brush.centreOffset;
    const double shiftY = yOffset + 8 - brush.centreOffset;
    for (int32_t i = 0; i + 1 < count; ++i) {
        Point p0{points[i].x + shiftX, points[i].y + shiftY};
        Point p1{points[i + 1].x + shiftX, points[i + 1].y + shiftY};
        if (!clipSegment(p0, p1, b))
            continue;
        double dx = p1.x - p0.x;
        double dy = p1.y - p0.y;
        double length = std::sqrt(dx * dx + dy * dy);
        double stamps = std::floor(length / b.step);
        // Stamps closer than one sub-pixel phase add nothing new; a pen too
        // thin for its phases gets no more than that many.
        double most = std::ceil(length * (double)(1 << b.subPixelBits));
        if (stamps > most)
            stamps = most;
        if (!(stamps > 0))
            continue;
        int64_t n = (int64_t)stamps;
        // Length 10 with a step of 1 gives n = 10 stamps, 10 / 11 apart, the first at the start of
        // the segment.
        int64_t stepX = roundStep(dx / (double)(n + 1) * kOne);
        int64_t stepY = roundStep(dy / (double)(n + 1) * kOne);
        // 64 bits wide, because with 22 fractional bits position 512 is already 2^31.
        int64_t X = (int64_t)std::floor(p0.x * kOne);
        int64_t Y = (int64_t)std::floor(p0.y * kOne);
        for (int64_t k = 0; k < n; ++k, X += stepX, Y += stepY) {
            // The top fractional bits choose the stamp in the table: with 2 sub-pixel bits, x =
            // 10.75 gives 3 and y = 4.25 gives 1, hence stamp 3 + 1 x 4 = 7.
            int32_t sx = (int32_t)((X >> b.phaseShift) & b.subPixelMask);
            int32_t sy = (int32_t)((Y >> b.phaseShift) & b.subPixelMask);
            const uint8_t* stamp = table + (int64_t)(sx + (sy << b.subPixelBits)) * b.stampArea;
            b.placeStamp((int32_t)(X >> kFractionBits), (int32_t)(Y >> kFractionBits), stamp);
        }
    }
}

void CLinearBitmap::compositeCoverage(const PixelRect& clipIn, const CColor& color, int32_t level, double opacity)
{
    PixelRect clip;
    if (!polylineBuffer || !clipRect(clipIn, clip))
        return;
    CoverageBuffer& b = *polylineBuffer;
    const uint8_t s[3] = {color.blue(level), color.green(level), color.red(level)};
    // An opacity that is not a number gives 0, and the blend below then yields the old bytes.
    int32_t k = roundToRange(32768.0 * opacity * color.opacity, 0, 32768);
    for (int32_t y = clip.y; y < clip.y + clip.height; ++y) {
        if (y + 8 >= b.rowCount)
            break;
        const int32_t* span = b.spanOf(y + 8);
        if (span[0] == -1)
            continue;
        const uint8_t* w = b.bytesOf(y + 8) + 8;
        // Back to bitmap columns: start 5 and end 17 cover columns -3 to 8, of which clip.x = 0
        // leaves 0 to 8.
        int32_t from = span[0] - 8 > clip.x ? span[0] - 8 : clip.x;
        int32_t to = span[1] - 8 < clip.x + clip.width ? span[1] - 8 : clip.x + clip.width;
        uint8_t* d = pixelAt(0, y);
        for (int32_t x = from; x < to; ++x) {
            uint32_t coverage = w[x];
            if (coverage == 0)
                continue;
            uint8_t* p = d + (int64_t)x * 4;
            if (k >= 32768) {
                for (int c = 0; c < 3; ++c)
                    p[c] = (uint8_t)(((int32_t)p[c] * 256 + ((int32_t)s[c] - (int32_t)p[c]) * (int32_t)coverage) >> 8);
            } else {
                int32_t M = k * (int32_t)coverage; // below 2^23
                // k = 16384 and coverage 128 give M = 2^21, a quarter, so 100 moves towards 200 as
                // far as 125. The sum lies between the two bytes scaled by 2^23 and thus below
                // 2^31.
                for (int c = 0; c < 3; ++c)
                    p[c] = (uint8_t)((uint32_t)((int32_t)p[c] * (1 << 23) + ((int32_t)s[c] - (int32_t)p[c]) * M) >>
                                     23);
            }
        }
    }
}

} // namespace tmb
