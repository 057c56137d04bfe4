#pragma once

#include "Core/CError.h"
#include "Core/Memory.h"
#include "UI/PixelRect.h"

#include <cstdint>

namespace tmb {

class CBrush;
class CColor;
class CImageLayer;
struct CoverageBuffer;

// A point of a polyline, in window coordinates.
struct CPolylinePoint {
    double x = 0.0;
    double y = 0.0;
};

// The 32-bit software bitmap everything of the editor is drawn into: rows
// top-down without gaps (stride = width x 4), 4 bytes per pixel in memory
// order blue, green, red and a fourth byte that is no alpha: fills, image
// layers and polylines leave it as it is; copies, cross-fades and XOR treat
// it like the colour bytes.
//
// The operations are integer fixed point on 8-bit channels, exact to the
// formulas given with each. Every rectangle is clipped to the bitmap first,
// so that nothing is ever written outside it, and opacities that are not
// numbers draw nothing.
class CLinearBitmap : public CCheckedObject {
public:
    uint8_t* pixels = nullptr; // owned (a device bitmap's are not)
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    CoverageBuffer* polylineBuffer = nullptr; // the polyline work buffer, owned

    // The largest bitmap: its bytes must be addressable with 32-bit counts.
    static constexpr int64_t kMaxBytes = (int64_t)1 << 30;

    CLinearBitmap() = default;
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;
    virtual ~CLinearBitmap();

    // Gives the bitmap that size; the same size keeps the pixels, other sizes
    // leave them undefined; a zero (or negative) dimension empties it. A size
    // beyond kMaxBytes is refused and leaves the bitmap empty.
    virtual CError* resize(int32_t newWidth, int32_t newHeight);

    bool isEmpty() const { return pixels == nullptr; }
    uint8_t* pixelAt(int32_t x, int32_t y) const { return pixels + (int64_t)y * stride + (int64_t)x * 4; }

    // Becomes a copy of the source (size and pixels). A failing resize is
    // discarded and nothing is copied.
    void copyFrom(const CLinearBitmap& source);
    // Takes the source's size, then copies the rectangle to the same place.
    void copyRectFrom(const CLinearBitmap& source, const PixelRect& rect);
    // a = 255 x opacity x colour opacity, rounded half away from zero; the
    // colour bytes d of the rectangle become (a x s + (256 - a) x d) >> 8 with
    // s the ramp colour at the level (stored as it is when a = 255).
    void fillRect(const PixelRect& rect, const CColor& color, int32_t level, double opacity);
    // XORs the four bytes of every pixel with fourth, red, green and blue.
    void xorRect(const PixelRect& rect, uint8_t fourth, uint8_t red, uint8_t green, uint8_t blue);
    // Cross-fades towards a source of the same size: k = opacity x 65536
    // rounded half away from zero (kept within 0..65536); every byte d
    // becomes ((d << 16) + (s - d) x k + 32768) >> 16.
    void blendFrom(const CLinearBitmap& source, double opacity, const PixelRect& rect);
    // Draws the kept rendering of a layer with its top-left stored pixel at
    // (x + originX, y + originY), inside the clip rectangle, in the colour
    // (the level-255 colour for masks, the ramp at each pixel's level for
    // 2-byte layers, each pixel's own colour for 4-byte layers) at the
    // opacity F = floor(32768 x colour opacity x opacity): translucent
    // formulas below F = 32640, the opaque ones from there (and always with
    // forceOpaque).
    void drawImageLayer(const CImageLayer& layer, int32_t x, int32_t y, const PixelRect& clip, const CColor& color,
                        double opacity, bool forceOpaque);

    // An open polyline drawn with a brush: one stamp of the pen every
    // quarter of its nominal width along each segment, merged by maximum
    // into the work buffer, then composited into the clip rectangle in the
    // ramp colour at the level. The offsets are added to every point.
    // Points that are not numbers, or far outside the clip, draw nothing.
    void drawPolyline(const CPolylinePoint* points, int32_t count, int32_t xOffset, int32_t yOffset,
                      const CBrush& brush, const PixelRect& clip, const CColor& color, int32_t level,
                      double opacity);
    // The two steps of drawPolyline (the work buffer must exist).
    void rasterizePolyline(const CPolylinePoint* points, int32_t count, double xOffset, double yOffset,
                           const CBrush& brush, const PixelRect& clip);
    void compositeCoverage(const PixelRect& clip, const CColor& color, int32_t level, double opacity);

    // The rectangle clipped to the bitmap; false when nothing is left.
    bool clipRect(const PixelRect& rect, PixelRect& clipped) const;

protected:
    void releasePolylineBuffer();
};

// Rounds half away from zero and limits the result to lowest..highest; a
// value that is not a number gives lowest.
int32_t roundToRange(double value, int32_t lowest, int32_t highest);

} // namespace tmb
