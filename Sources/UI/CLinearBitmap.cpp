/*
 * Keeps a buffer of four-byte pixels, stored as blue, green, red and a fourth byte, and fills,
 * XORs, copies, blends and draws run-length coded image layers into it. The rectangle operations
 * first cut their area with clipRect, which also refuses an empty bitmap. A layer passes from
 * drawImageLayer, which finds the visible rows and columns and the blend form, through
 * drawLayerRows, which decodes the runs, to LayerPen, which writes the pixels. A change of size in
 * resize frees the old buffer, so pixel pointers must not be kept across it.
 */
#include "UI/CLinearBitmap.h"

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/BitmapKernels.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocResizeTooLarge{"/libtmb/Sources/UI/CLinearBitmap", 38};

const char* const kMsgTooLarge = "@tmbstr_CLinearBitmap_resize_TooLarge Bitmap of %1 x %2 pixels is too large.";

uint32_t readU32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The source colour of the pixels of a run, and how a pixel blends into the
// target: one of the formulas of the image-layer drawing, for the three
// colour bytes.
struct LayerPen {
    uint32_t F;         // opacity factor, 0..32768
    bool opaque;        // the 8-bit and copy forms
    const uint8_t* ramp;
    uint8_t full[3];    // the level-255 colour (blue, green, red)

    // The ramp holds 256 red, then 256 green, then 256 blue bytes, while the target wants blue
    // first; hence the reversed offsets.
    void colourOfLevel(uint32_t v, uint8_t s[3]) const
    {
        s[0] = ramp[512 + v];
        s[1] = ramp[256 + v];
        s[2] = ramp[v];
    }
    // A pixel with its own alpha A (translucent run). In 32-bit integers:
    // F x A < 2^23, so no sum leaves 0..255 x 2^23.
    static void blendAlpha(uint8_t* d, const uint8_t* s, uint32_t A, uint32_t F, bool opaque)
    {
        if (opaque) {
            for (int c = 0; c < 3; ++c)
                d[c] = (uint8_t)(((int32_t)d[c] * 256 + ((int32_t)s[c] - (int32_t)d[c]) * (int32_t)A) >> 8);
        } else {
            // F has 15 fraction bits and A counts as 8, hence the shift by 23. With F = 16384, A =
            // 128, d = 0 and s = 200, M is 2^21 and the result is 50.
            int32_t M = (int32_t)(F * A);
            for (int c = 0; c < 3; ++c)
                d[c] = (uint8_t)((uint32_t)((int32_t)d[c] * (1 << 23) + ((int32_t)s[c] - (int32_t)d[c]) * M) >> 23);
        }
    }
    // A pixel without alpha (opaque run).
    static void blendFull(uint8_t* d, const uint8_t* s, uint32_t F, bool opaque)
    {
        if (opaque) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        } else {
            // F = 32768 would give exactly s and F = 0 leaves d; F = 16384 takes 100 towards 200
            // to 150.
            for (int c = 0; c < 3; ++c)
                d[c] = (uint8_t)(((int32_t)d[c] * 32768 + ((int32_t)s[c] - (int32_t)d[c]) * (int32_t)F) >> 15);
        }
    }

    // Draws n pixels of a run from its pixel bytes p into the target d.
    template <int D, bool Opaque>
    void drawRunIn(uint8_t* d, const uint8_t* p, int32_t n, uint32_t state) const
    {
        uint8_t s[3];
        // State 1 carries an alpha byte last in each pixel, so its step is D; the other drawn
        // states lack it and step D - 1. For D = 1 that step is 0: the run has no pixel bytes and
        // takes the level-255 colour.
        if (state == 1) {
            for (int32_t i = 0; i < n; ++i, d += 4, p += D) {
                if constexpr (D == 1) {
                    blendAlpha(d, full, p[0], F, Opaque);
                } else if constexpr (D == 2) {
                    colourOfLevel(p[0], s);
                    blendAlpha(d, s, p[1], F, Opaque);
                } else {
                    blendAlpha(d, p, p[3], F, Opaque);
                }
            }
        } else {
            for (int32_t i = 0; i < n; ++i, d += 4, p += D - 1) {
                if constexpr (D == 1) {
                    blendFull(d, full, F, Opaque);
                } else if constexpr (D == 2) {
                    colourOfLevel(p[0], s);
                    blendFull(d, s, F, Opaque);
                } else {
                    blendFull(d, p, F, Opaque);
                }
            }
        }
    }
    template <int D>
    void drawRun(uint8_t* d, const uint8_t* p, int32_t n, uint32_t state) const
    {
        if (opaque)
            drawRunIn<D, true>(d, p, n, state);
        else
            drawRunIn<D, false>(d, p, n, state);
    }
};

// Walks the rows top..bottom-1 of checked layer data and draws the columns
// skip..end-1 of each (see drawImageLayer).
template <int D>
void drawLayerRows(const uint8_t* data, const LayerPen& pen, uint8_t* pixels, int32_t stride, int64_t x0, int64_t y0,
                   int32_t top, int32_t bottom, int32_t skip, int32_t end)
{
    for (int32_t r = top; r < bottom; ++r) {
        // After two leading bytes comes one little-endian offset per row, counted from the start
        // of the data; 0 marks a row with nothing to draw.
        uint32_t offset = readU32(data + 2 + 4 * r);
        if (offset == 0)
            continue;
        const uint8_t* p = data + offset;
        int64_t rowStart = (y0 + r) * stride;
        // t counts the columns left up to end, including those still to be skipped, and s the
        // columns left to skip. With skip 3, end 10 and a first run of 5, two pixels are drawn at
        // column 3, leaving t = 5 and column = 5.
        int32_t t = end;
        int32_t s = skip;
        int32_t column = 0;
        while (t > 0) {
            // The low two bits are the state, bit 2 announces a second length byte, and the top
            // five bits are the low part of the length. Byte 45 followed by 2 means state 1 and 5
            // + 32 x 2 = 69 pixels.
            uint32_t first = *p++;
            int32_t length = (int32_t)(first >> 3);
            if (first & 4)
                length += 32 * *p++;
            uint32_t state = first & 3;
            // Transparent runs store no pixel bytes, so p must not move for them; a wrong step
            // here would misread every later header of the row.
            int32_t perPixel = state == 0 ? 0 : (state == 1 ? D : D - 1);
            if (s > 0) {
                if (length <= s) {
                    t -= length;
                    s -= length;
                    p += (int64_t)length * perPixel;
                    column += length;
                    continue;
                }
                t -= s;
                length -= s;
                p += (int64_t)s * perPixel;
                column += s;
                s = 0;
            }
            int32_t n = t < length ? t : length;
            if (state != 0)
                pen.drawRun<D>(pixels + rowStart + (x0 + column) * 4, p, n, state);
            // Moves by the whole remaining run, not just the n pixels drawn, to stay in step with
            // the stored bytes.
            p += (int64_t)length * perPixel;
            column += length;
            t -= n;
        }
    }
}

} // namespace

// Rounds halves away from zero (2.5 to 3, -2.5 to -3) and gives lowest for not-a-number. The
// limits are compared as doubles before the cast, so huge or infinite values never reach the
// integer conversion.
int32_t roundToRange(double value, int32_t lowest, int32_t highest)
{
    if (!(value == value))
        return lowest;
    double r = value >= 0 ? std::floor(value + 0.5) : -std::floor(0.5 - value);
    if (r < lowest)
        return lowest;
    if (r > highest)
        return highest;
    return (int32_t)r;
}

CLinearBitmap::~CLinearBitmap()
{
    freeMemory(pixels);
    releasePolylineBuffer();
}

// An unchanged size keeps the buffer and its contents. Otherwise the bitmap is emptied first, so a
// zero or negative size, which is no error, and a too-large one, which is, both leave it with size
// 0 and no pixels.
CError* CLinearBitmap::resize(int32_t newWidth, int32_t newHeight)
{
    if (newWidth == width && newHeight == height)
        return nullptr;
    freeMemory(pixels);
    pixels = nullptr;
    width = height = stride = 0;
    if (newWidth <= 0 || newHeight <= 0)
        return nullptr;
    if ((int64_t)newWidth * 4 * newHeight > kMaxBytes)
        return makeError(nullptr, kLocResizeTooLarge, emptyString, kMsgTooLarge, CString::fromInt(newWidth),
                         CString::fromInt(newHeight));
    width = newWidth;
    height = newHeight;
    stride = newWidth * 4;
    pixels = (uint8_t*)allocMemory((uint64_t)stride * (uint64_t)height);
    return nullptr;
}

// Cuts rect to the bitmap; x = -5 with width 10 becomes x = 0 with width 5. Edges are summed in 64
// bits so that large rectangles do not overflow. When nothing remains it returns false and leaves
// out untouched.
bool CLinearBitmap::clipRect(const PixelRect& rect, PixelRect& out) const
{
    int64_t x0 = rect.x > 0 ? rect.x : 0;
    int64_t y0 = rect.y > 0 ? rect.y : 0;
    int64_t x1 = (int64_t)rect.x + rect.width;
    int64_t y1 = (int64_t)rect.y + rect.height;
    if (x1 > width)
        x1 = width;
    if (y1 > height)
        y1 = height;
    if (x1 <= x0 || y1 <= y0 || !pixels)
        return false;
    out = PixelRect{(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
    return true;
}

void CLinearBitmap::copyFrom(const CLinearBitmap& source)
{
    if (source.width != width || source.height != height) {
        if (CError* error = resize(source.width, source.height)) {
            // The caller gets no report: the error is dropped and this bitmap stays empty.
            error->destroyAndDelete();
            return;
        }
    }
    if (!pixels || !source.pixels || &source == this)
        return;
    if (stride == source.stride) {
        std::memcpy(pixels, source.pixels, (size_t)stride * (size_t)height);
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixelAt(0, y), source.pixelAt(0, y), (size_t)width * 4);
}

void CLinearBitmap::copyRectFrom(const CLinearBitmap& source, const PixelRect& rect)
{
    // Resizing discards all former pixels, yet only rect is copied afterwards; the area outside it
    // is not taken from source.
    if (source.width != width || source.height != height) {
        if (CError* error = resize(source.width, source.height)) {
            error->destroyAndDelete();
            return;
        }
    }
    PixelRect r;
    if (&source == this || !source.pixels || !clipRect(rect, r))
        return;
    for (int32_t y = r.y; y < r.y + r.height; ++y)
        std::memcpy(pixelAt(r.x, y), source.pixelAt(r.x, y), (size_t)r.width * 4);
}

void CLinearBitmap::fillRect(const PixelRect& rect, const CColor& color, int32_t level, double opacity)
{
    PixelRect r;
    if (!clipRect(rect, r))
        return;
    // Half opacity gives 127.5, rounded to 128. A product that rounds to 0 draws nothing.
    int32_t a = roundToRange(255.0 * opacity * color.opacity, 0, 255);
    if (a == 0)
        return;
    const uint8_t s[3] = {color.blue(level), color.green(level), color.red(level)};
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* p = pixelAt(r.x, y);
        // At full strength the kernel's factor 256 stores the colour as it is.
        bitmapKernels->fillRow(p, r.width, a == 255 ? 256u : (uint32_t)a, s);
    }
}

void CLinearBitmap::xorRect(const PixelRect& rect, uint8_t fourth, uint8_t red, uint8_t green, uint8_t blue)
{
    PixelRect r;
    if (!clipRect(rect, r))
        return;
    // Blue sits in the lowest byte to match the pixel's memory order on a little-endian machine.
    // Applying the same mask twice restores the pixels.
    uint32_t mask = (uint32_t)blue | (uint32_t)green << 8 | (uint32_t)red << 16 | (uint32_t)fourth << 24;
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* p = pixelAt(r.x, y);
        for (int32_t i = 0; i < r.width; ++i, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            v ^= mask;
            std::memcpy(p, &v, 4);
        }
    }
}

void CLinearBitmap::blendFrom(const CLinearBitmap& source, double opacity, const PixelRect& rect)
{
    // Unlike the copy methods, this does not adopt the source's size; a mismatch leaves the target
    // unchanged.
    if (source.width != width || source.height != height || !source.pixels)
        return;
    PixelRect r;
    if (!clipRect(rect, r))
        return;
    uint32_t k = (uint32_t)roundToRange(opacity * 65536.0, 0, 65536);
    if (k == 0)
        return; // every byte stays
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* d = pixelAt(r.x, y);
        const uint8_t* s = source.pixelAt(r.x, y);
        if (k == 65536)
            std::memmove(d, s, (size_t)r.width * 4);
        else
            bitmapKernels->blendRow(d, s, r.width * 4, k);
    }
}

void CLinearBitmap::drawImageLayer(const CImageLayer& layer, int32_t x, int32_t y, const PixelRect& clipIn,
                                   const CColor& color, double opacity, bool forceOpaque)
{
    // Layer data is checked whole when it is read or encoded; only the three
    // pixel forms are drawn.
    const uint8_t* data = layer.data.getData();
    int32_t D = layer.bytesPerPixel;
    if (!data || layer.data.getSize() < 2 || (D != 1 && D != 2 && D != 4))
        return;
    PixelRect clip;
    if (clipIn.width == 0 || clipIn.height == 0 || !clipRect(clipIn, clip))
        return;
    int64_t sw = layer.storedWidth;
    int64_t sh = layer.storedHeight;
    int64_t x0 = (int64_t)x + layer.originX;
    int64_t y0 = (int64_t)y + layer.originY;
    // Columns and rows are counted from the layer's stored corner. A layer at x0 = -3 with clip.x
    // = 0 skips 3 columns; one of width 10 at x0 = 95 in a clip ending at 100 has over = 5 and end
    // = 5.
    int64_t skip = x0 < clip.x ? clip.x - x0 : 0;
    if (skip >= sw)
        return;
    int64_t over = (x0 + sw) - ((int64_t)clip.x + clip.width);
    int64_t end = over < 1 ? sw : sw - over;
    if (end < 1)
        return;
    int64_t top = y0 < clip.y ? clip.y - y0 : 0;
    if (top >= sh)
        return;
    int64_t below = (y0 + sh) - ((int64_t)clip.y + clip.height);
    int64_t bottom = below < 1 ? sh : sh - below;
    if (bottom < 1 || top >= bottom)
        return;

    LayerPen pen;
    // forceOpaque overrides both opacities. Otherwise their product is scaled to 0..32768, so 0.5
    // x 0.5 gives 8192.
    double f = std::floor(32768.0 * color.opacity * opacity);
    if (forceOpaque || f > 32768.0) {
        pen.F = 32768;
    } else {
        pen.F = f >= 0.0 ? (uint32_t)f : 0; // not a number, or below 0: no effect
    }
    // From 32640 upwards the simpler opaque formulas are used and F no longer matters: an opacity
    // of 0.997 gives 32669 and draws as full strength. Alpha bytes in the layer still apply.
    pen.opaque = forceOpaque || pen.F >= 32640;
    pen.ramp = color.getRamp();
    // Needs pen.ramp, so it must follow the line that sets it.
    pen.colourOfLevel(255, pen.full);

    // The stored pixel (0, 0) lies at (x0, y0); only rows and columns
    // inside the clip are addressed.
    auto rows = D == 1 ? &drawLayerRows<1> : (D == 2 ? &drawLayerRows<2> : &drawLayerRows<4>);
    rows(data, pen, pixels, stride, x0, y0, (int32_t)top, (int32_t)bottom, (int32_t)skip, (int32_t)end);
}

} // namespace tmb
