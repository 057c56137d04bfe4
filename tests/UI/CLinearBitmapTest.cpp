/*
 * Checks the pixel arithmetic of the 32-bit bitmap byte by byte: resizing, filling, inverting,
 * copying, cross-fading, drawing encoded image layers and saving as PNG. Each test fills a small
 * bitmap with one known pixel, runs an operation and compares pixels inside and outside the
 * touched area, so a stray write fails as surely as a wrong blend. Pixels are stored blue, green,
 * red, fourth byte, while colour ramps are red, green, blue, so expected values swap the order.
 * Errors come back as objects: success is nullptr, or an empty list of lines after take().
 */
#include "Other/GraphicsTestSupport.h"

#include "Other/CImageLayer.h"
#include "UI/BitmapKernels.h"
#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"
#include "UI/CLinearBitmapDC.h"

#include <filesystem>

using namespace tmb;
using namespace tmbtest;

namespace {

// A bitmap filled with one pixel (blue, green, red, fourth).
void fill(CLinearBitmap& bitmap, int32_t w, int32_t h, std::array<uint8_t, 4> pixel)
{
    // A failed ASSERT leaves only this helper, not the test that called it, and compiles only
    // because the function returns void.
    ASSERT_EQ(bitmap.resize(w, h), nullptr);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            std::memcpy(bitmap.pixelAt(x, y), pixel.data(), 4);
}

// Copies the four bytes out, so a whole pixel can be compared and printed at once and stays valid
// after the bitmap changes.
std::array<uint8_t, 4> at(const CLinearBitmap& bitmap, int32_t x, int32_t y)
{
    std::array<uint8_t, 4> p;
    std::memcpy(p.data(), bitmap.pixelAt(x, y), 4);
    return p;
}

// A colour whose ramp at every level L is (red, green, blue) = (L, 255 - L,
// L / 2), except the levels given.
CColor rampColour(double opacity, std::map<int, std::array<uint8_t, 3>> levels = {})
{
    CColor color;
    color.opacity = opacity;
    // The ramp is three planes of 256 bytes, not interleaved triples: red at L, green at 256 + L,
    // blue at 512 + L. All 768 bytes are written below.
    uint8_t* ramp = color.makeOwnedRamp();
    for (int L = 0; L < 256; ++L) {
        std::array<uint8_t, 3> rgb = {(uint8_t)L, (uint8_t)(255 - L), (uint8_t)(L / 2)};
        if (levels.count(L))
            rgb = levels[L];
        ramp[L] = rgb[0];
        ramp[256 + L] = rgb[1];
        ramp[512 + L] = rgb[2];
    }
    return color;
}

} // namespace

TEST(CLinearBitmapTest, ResizeKeepsOrEmpties)
{
    CLinearBitmap bitmap;
    EXPECT_TRUE(bitmap.isEmpty());
    fill(bitmap, 3, 2, {1, 2, 3, 4});
    EXPECT_EQ(bitmap.stride, 12);
    // Resizing to the size the bitmap already has must keep its pixels.
    ASSERT_EQ(bitmap.resize(3, 2), nullptr);
    EXPECT_EQ(at(bitmap, 2, 1), (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // A zero or negative side is no error: it empties the bitmap and resets width and stride to 0.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 5}}) {
        // Filled again in each round, so that every case starts from a bitmap that has something
        // to lose.
        fill(bitmap, 3, 2, {1, 2, 3, 4});
        EXPECT_EQ(bitmap.resize(w, h), nullptr);
        EXPECT_TRUE(bitmap.isEmpty());
        EXPECT_EQ(bitmap.width, 0);
        EXPECT_EQ(bitmap.stride, 0);
    }
    // 2^20 x 2^20 is 2^40 pixels, a product that does not fit 32 bits, so the size check must not
    // wrap. The second line names the place that raised the error and changes if that place moves.
    EXPECT_EQ(take(bitmap.resize(1 << 20, 1 << 20)), (Lines{"Bitmap of 1048576 x 1048576 pixels is too large.",
                                                          "/libtmb/Sources/UI/CLinearBitmap( 38 )"}));
    EXPECT_TRUE(bitmap.isEmpty());

    CLinearBitmapDC device;
    // Unlike the plain bitmap, which a negative side merely empties, the device bitmap reports an
    // error here and is left empty.
    Lines lines = take(device.resize(-3, 70000));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CreateDIBSection() error 8 (width=-3, height=70000).");
    EXPECT_EQ(lines[1], "/libtmb/Sources/UI/CLinearBitmapDC( 70 )");
    EXPECT_TRUE(device.isEmpty());
    ASSERT_EQ(device.resize(4, 4), nullptr);
    EXPECT_TRUE(device.hasDevice());
    // An empty size succeeds but gives up the device that the 4 x 4 size had created.
    EXPECT_EQ(device.resize(0, 4), nullptr);
    EXPECT_FALSE(device.hasDevice());
}

// The two opacities are multiplied, scaled by 255 and rounded to a. For 0.5, a is 128 and blue
// becomes (128 * 100) >> 8 = 50. Over white the shift drops the fraction: (128 * 100 + 128 * 255)
// >> 8 = 177. The fourth byte, 44, must survive in every case.
TEST(CLinearBitmapTest, FillRectBlendsTheRampColourAtTheRoundedOpacity)
{
    // Level 10 is (red 30, green 20, blue 100).
    struct Case {
        double opacity, colourOpacity;
        std::array<uint8_t, 4> before, after;
    };
    const Case cases[] = {
        {1.0, 1.0, {7, 8, 9, 44}, {100, 20, 30, 44}},       // a = 255: stored as it is
        {0.5, 1.0, {0, 0, 0, 44}, {50, 10, 15, 44}},        // 127.5 rounds to 128: (128 s) >> 8
        {1.0, 0.5, {255, 255, 255, 44}, {177, 137, 142, 44}}, // (128 s + 128 d) >> 8
        {0.25, 1.0, {200, 100, 50, 44}, {175, 80, 45, 44}},  // a = 64: (64 s + 192 d) >> 8
        {0.001, 1.0, {1, 2, 3, 44}, {1, 2, 3, 44}},         // a rounds to 0: nothing
        {std::nan(""), 1.0, {1, 2, 3, 44}, {1, 2, 3, 44}},
    };
    CColor color = rampColour(1.0, {{10, {30, 20, 100}}});
    for (const Case& c : cases) {
        color.opacity = c.colourOpacity;
        CLinearBitmap bitmap;
        fill(bitmap, 4, 3, c.before);
        // The rectangle is x, y, width, height: columns 1 and 2, rows 1 to 5, of which only rows 1
        // and 2 exist.
        bitmap.fillRect(PixelRect{1, 1, 2, 5}, color, 10, c.opacity); // clipped to the bitmap
        EXPECT_EQ(at(bitmap, 1, 1), c.after) << c.opacity;
        EXPECT_EQ(at(bitmap, 2, 2), c.after) << c.opacity;
        EXPECT_EQ(at(bitmap, 0, 1), c.before);
        EXPECT_EQ(at(bitmap, 3, 2), c.before);
        EXPECT_EQ(at(bitmap, 1, 0), c.before);
    }
}

TEST(CLinearBitmapTest, XorAndCopiesTouchAllFourBytes)
{
    CLinearBitmap bitmap;
    fill(bitmap, 4, 4, {0x0F, 0xF0, 0x55, 0xAA});
    // The first value goes to the fourth byte and the other three to the colour bytes: 0xAA ^ 64
    // is 0xEA, and 0x0F ^ 255 is 0xF0. The same call made twice restores the pixel.
    bitmap.xorRect(PixelRect{1, 1, 2, 2}, 64, 255, 255, 255);
    EXPECT_EQ(at(bitmap, 1, 1), (std::array<uint8_t, 4>{0xF0, 0x0F, 0xAA, 0xEA}));
    EXPECT_EQ(at(bitmap, 0, 0), (std::array<uint8_t, 4>{0x0F, 0xF0, 0x55, 0xAA}));
    bitmap.xorRect(PixelRect{1, 1, 2, 2}, 64, 255, 255, 255);
    EXPECT_EQ(at(bitmap, 1, 1), (std::array<uint8_t, 4>{0x0F, 0xF0, 0x55, 0xAA}));
    bitmap.xorRect(PixelRect{-5, -5, 100, 0}, 1, 1, 1, 1); // height 0: nothing
    EXPECT_EQ(at(bitmap, 0, 0), (std::array<uint8_t, 4>{0x0F, 0xF0, 0x55, 0xAA}));

    CLinearBitmap copy;
    copy.copyFrom(bitmap);
    EXPECT_EQ(copy.width, 4);
    EXPECT_EQ(at(copy, 3, 3), at(bitmap, 3, 3));
    CLinearBitmap target;
    fill(target, 2, 2, {9, 9, 9, 9});
    // The 2 x 2 target first grows to 4 x 4. The rectangle reaches three pixels past the source on
    // each axis and is clipped, so (3, 3) is still copied.
    target.copyRectFrom(bitmap, PixelRect{2, 2, 5, 5}); // takes the source's size
    EXPECT_EQ(target.width, 4);
    EXPECT_EQ(at(target, 3, 3), at(bitmap, 3, 3));
}

// Results round to nearest, with halves going up in either direction: 127.5 gives 128 both from 0
// to 255 and from 255 to 0. Opacities very near 0 or 1 give the end values exactly. Unlike
// fillRect, the fourth byte is blended too.
TEST(CLinearBitmapTest, BlendFromCrossFadesEveryByte)
{
    struct Case {
        double opacity;
        uint8_t d, s, result;
    };
    const Case cases[] = {
        {0.5, 0, 255, 128}, {0.5, 255, 0, 128}, {1.0, 17, 200, 200}, {0.0, 17, 200, 17},
        {0.25, 100, 0, 75}, {0.75, 0, 100, 75}, {1e-6, 0, 255, 0}, {0.99999, 0, 255, 255},
    };
    for (const Case& c : cases) {
        CLinearBitmap target, source;
        fill(target, 3, 3, {c.d, c.d, c.d, c.d});
        fill(source, 3, 3, {c.s, c.s, c.s, c.s});
        // Only row 1 is blended; row 0 must keep the target's value.
        target.blendFrom(source, c.opacity, PixelRect{0, 1, 3, 1});
        EXPECT_EQ(at(target, 1, 1), (std::array<uint8_t, 4>{c.result, c.result, c.result, c.result})) << c.opacity;
        EXPECT_EQ(at(target, 1, 0)[0], c.d);
    }
    CLinearBitmap target, other;
    fill(target, 3, 3, {1, 1, 1, 1});
    fill(other, 3, 2, {9, 9, 9, 9});
    target.blendFrom(other, 1.0, PixelRect{0, 0, 3, 2}); // another size: nothing
    EXPECT_EQ(at(target, 0, 0)[0], 1);
}

// The scalar kernels are the reference, and the SSE2 ones must match them bit for bit, rounding
// included. The fixed seed makes a failure repeatable.
TEST(CLinearBitmapTest, VectorKernelsGiveTheScalarBytes)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        // Lengths from 0 to 39 pixels cover empty rows and those that do not fill whole 16-byte
        // registers.
        int32_t count = (int32_t)(rng() % 40);
        Bytes a = randomBytes((size_t)count * 4, (uint32_t)rng());
        Bytes b = a;
        // The weight runs from 1 to 256 inclusive; 0 is not tried here.
        uint32_t alpha = 1 + rng() % 256;
        uint8_t colour[3] = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng()};
        scalarBitmapKernels.fillRow(a.data(), count, alpha, colour);
        sse2BitmapKernels.fillRow(b.data(), count, alpha, colour);
        ASSERT_EQ(a, b) << alpha;

        // blendRow counts bytes, not pixels, so lengths that are no multiple of 4 occur as well.
        int32_t bytes = (int32_t)(rng() % 80);
        Bytes d1 = randomBytes((size_t)bytes, (uint32_t)rng());
        Bytes d2 = d1;
        Bytes s = randomBytes((size_t)bytes, (uint32_t)rng());
        const uint32_t edges[] = {0, 1, 32767, 32768, 32769, 65535, 65536};
        // The first seven rounds take the edge weights, then random ones from 0 to 65536, where
        // 65536 is full weight. 32768 no longer fits a signed 16-bit word and 65536 no unsigned
        // one, which matters for SSE2 word arithmetic.
        uint32_t k = round < 7 ? edges[round] : rng() % 65537;
        scalarBitmapKernels.blendRow(d1.data(), s.data(), bytes, k);
        sse2BitmapKernels.blendRow(d2.data(), s.data(), bytes, k);
        ASSERT_EQ(d1, d2) << k;
    }
}

namespace {

// A 4 x 2 picture of the pixel kinds T (transparent), H (alpha 128), O
// (opaque), Q (alpha 64), all of the colour (red 200, green 100, blue 50):
//   row 0: T H O O
//   row 1: O T Q T
// encoded into a layer of the pixel form; for 2-byte layers the colour is
// the ramp at level 7.
CImageLayer* makeLayer(int32_t pixelBytes)
{
    Picture picture(4, 2);
    // Row by row, T H O O and then O T Q T. The two neighbouring opaque pixels in row 0 form the
    // run that the clipping cases cut.
    const uint8_t alphas[8] = {0, 128, 255, 255, 255, 0, 64, 0};
    for (int32_t i = 0; i < 8; ++i)
        picture.set(i % 4, i / 4, pixelBytes == 2 ? 7 : 50, 100, 200, alphas[i]);
    CImageLayer* layer = new CImageLayer();
    // The 1 and -1 are the layer's origin, added to the position at drawing time. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(take(layer->encode(1.0, 0, picture.pixels.data(), 4, 2, 32, 1, -1, 0, 0, 0, pixelBytes, false)),
              Lines{});
    // The caller owns the layer; the tests hold it in a unique_ptr.
    return layer;
}

using Pixel = std::array<uint8_t, 4>;
constexpr Pixel kBack{10, 20, 30, 77};

} // namespace

// All three pixel forms must give the same picture, which is why the ramp carries one colour at
// both level 255 and level 7. At full opacity H gives blue (128 * 50 + 128 * 10) >> 8 = 30, and Q
// gives red (64 * 200 + 192 * 30) >> 8 = 72. At half opacity the weights halve, so O takes H's
// result and H takes Q's. Forcing ignores both opacities.
TEST(CLinearBitmapTest, DrawImageLayerGoldenPixels)
{
    // The mask colour (level 255) and the level-7 colour are (200, 100, 50).
    CColor color = rampColour(1.0, {{7, {200, 100, 50}}, {255, {200, 100, 50}}});
    struct Mode {
        const char* what;
        double colourOpacity, opacity;
        bool force;
        Pixel h, o, q; // the results over the background for H, O, Q
    };
    const Mode modes[] = {
        {"opaque", 1.0, 1.0, false, {30, 60, 115, 77}, {50, 100, 200, 77}, {20, 40, 72, 77}},
        {"within 1/256 of full", 0.99609375, 1.0, false, {30, 60, 115, 77}, {50, 100, 200, 77}, {20, 40, 72, 77}},
        {"forced", 0.1, 0.2, true, {30, 60, 115, 77}, {50, 100, 200, 77}, {20, 40, 72, 77}},
        {"half", 1.0, 0.5, false, {20, 40, 72, 77}, {30, 60, 115, 77}, {15, 30, 51, 77}},
        {"half by the colour", 0.5, 1.0, false, {20, 40, 72, 77}, {30, 60, 115, 77}, {15, 30, 51, 77}},
        {"none", 0.0, 1.0, false, kBack, kBack, kBack},
    };
    for (int32_t pixelBytes : {1, 2, 4}) {
        std::unique_ptr<CImageLayer> layer(makeLayer(pixelBytes));
        for (const Mode& m : modes) {
            color.opacity = m.colourOpacity;
            CLinearBitmap bitmap;
            fill(bitmap, 7, 4, kBack);
            // Placed at (1 + origin 1, 2 + origin -1) = (2, 1).
            bitmap.drawImageLayer(*layer, 1, 2, PixelRect{0, 0, 7, 4}, color, m.opacity, m.force);
            // The layer covers columns 2 to 5 of rows 1 and 2. Its transparent pixels, such as (2,
            // 1) and (3, 2), leave the background untouched.
            const Pixel expected[4][7] = {
                {kBack, kBack, kBack, kBack, kBack, kBack, kBack},
                {kBack, kBack, kBack, m.h, m.o, m.o, kBack},
                {kBack, kBack, m.o, kBack, m.q, kBack, kBack},
                {kBack, kBack, kBack, kBack, kBack, kBack, kBack},
            };
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 7; ++x)
                    EXPECT_EQ(at(bitmap, x, y), expected[y][x]) << pixelBytes << " " << m.what << " " << x << "," << y;
        }
    }
}

// Clipping may start or end within a run of pixels, so the drawing has to skip into the encoded
// row and stop early without shifting what follows.
TEST(CLinearBitmapTest, DrawImageLayerClipsToTheRectangle)
{
    CColor color = rampColour(1.0, {{7, {200, 100, 50}}, {255, {200, 100, 50}}});
    const Pixel o{50, 100, 200, 77};
    const Pixel h{30, 60, 115, 77};
    std::unique_ptr<CImageLayer> layer(makeLayer(2));
    struct Case {
        const char* what;
        int32_t x, y;
        PixelRect clip;
        std::vector<std::tuple<int, int, Pixel>> drawn; // every pixel that changes
    };
    // With the origin added, x = 7 starts at column 8 and y = 5 at row 4, just below the bitmap.
    // In the last case, adding the origin to INT32_MAX or INT32_MIN would overflow 32 bits, yet
    // nothing may be drawn.
    const Case cases[] = {
        {"clip starts inside a run", 1, 2, {4, 0, 7, 4}, {{4, 1, o}, {5, 1, o}, {4, 2, {20, 40, 72, 77}}}},
        {"clip ends inside a run", 1, 2, {0, 0, 5, 4}, {{3, 1, h}, {4, 1, o}, {2, 2, o}, {4, 2, {20, 40, 72, 77}}}},
        {"second row only", 1, 2, {0, 2, 7, 2}, {{2, 2, o}, {4, 2, {20, 40, 72, 77}}}},
        {"first row only", 1, 2, {0, 0, 7, 2}, {{3, 1, h}, {4, 1, o}, {5, 1, o}}},
        {"one pixel", 1, 2, {3, 1, 1, 1}, {{3, 1, h}}},
        {"zero width", 1, 2, {3, 1, 0, 4}, {}},
        {"left of the clip", -10, 2, {0, 0, 7, 4}, {}},
        {"right of the clip", 7, 2, {0, 0, 7, 4}, {}},
        {"above the clip", 1, -2, {0, 0, 7, 4}, {}},
        {"below the clip", 1, 5, {0, 0, 7, 4}, {}},
        {"clip beyond the bitmap", 1, 2, {-100, -100, 1000, 1000}, {{3, 1, h}, {4, 1, o}, {5, 1, o}, {2, 2, o},
                                                                   {4, 2, {20, 40, 72, 77}}}},
        {"far away", INT32_MAX, INT32_MIN, {0, 0, 7, 4}, {}},
    };
    for (const Case& c : cases) {
        CLinearBitmap bitmap;
        fill(bitmap, 7, 4, kBack);
        bitmap.drawImageLayer(*layer, c.x, c.y, c.clip, color, 1.0, false);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                // Background is expected wherever the case lists no pixel, so drawing outside the
                // clip fails too.
                Pixel expected = kBack;
                for (auto& [dx, dy, p] : c.drawn)
                    if (dx == x && dy == y)
                        expected = p;
                EXPECT_EQ(at(bitmap, x, y), expected) << c.what << " " << x << "," << y;
            }
    }
}

TEST(CLinearBitmapTest, PngWriterSavesWhatWasDrawn)
{
    CLinearBitmap bitmap;
    fill(bitmap, 3, 2, {10, 20, 30, 99});
    ASSERT_EQ(take(writeBitmapPngFile(bitmap, CString(rendersPath("png-writer.png").c_str()))), Lines{});
    std::string file = contentsOf(rendersPath("png-writer.png"));
    // The signature takes 8 bytes, the IHDR chunk 25 (12 of framing and 13 of data), and IDAT and
    // IEND at least 12 each.
    ASSERT_GT(file.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chunk's type follows the 8-byte signature and a 4-byte length.
    EXPECT_EQ(file.substr(12, 4), "IHDR");
    // The image data inflates to rows of a filter byte and red, green, blue.
    size_t idat = file.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The length is big-endian and stands just before the type. The casts keep bytes above 127
    // from being sign-extended. Only the first IDAT chunk is read, so it must hold the whole
    // image.
    uint32_t length = (uint8_t)file[idat - 4] << 24 | (uint8_t)file[idat - 3] << 16 | (uint8_t)file[idat - 2] << 8 |
                      (uint8_t)file[idat - 1];
    Bytes packed(file.begin() + (long)idat + 4, file.begin() + (long)idat + 4 + length);
    // Two rows of 1 + 3 * 3 bytes make 20. The fourth byte, 99, is not saved.
    EXPECT_EQ(zlibUncompress(packed, 20),
              (Bytes{0, 30, 20, 10, 30, 20, 10, 30, 20, 10, 0, 30, 20, 10, 30, 20, 10, 30, 20, 10}));

    CLinearBitmap empty;
    EXPECT_EQ(take(writeBitmapPngFile(empty, CString(rendersPath("empty.png").c_str())))[0], "An empty bitmap has no image.");
}

TEST(CLinearBitmapTest, DrawsAKnobTileForALook)
{
    // A knob face of two 2-byte layers (a shaded disc and an indicator) and
    // a 4-byte meter bar, drawn over a flat panel into a 128-pixel tile.
    auto disc = [](int32_t n, double radius, int32_t offsetX, int32_t offsetY) {
        Picture picture(n, n);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                // Distances are measured from pixel centres, hence the 0.5. Below, alpha falls
                // linearly from 1 to 0 over the outermost pixel of the radius, which smooths the
                // edge.
                double dx = x + 0.5 - n / 2.0 - offsetX, dy = y + 0.5 - n / 2.0 - offsetY;
                double edge = radius - std::sqrt(dx * dx + dy * dy);
                double alpha = edge >= 1 ? 1 : (edge <= 0 ? 0 : edge);
                picture.set(x, y, (uint8_t)(150 + 100 * (dy - dx) / n), 0, 0, (uint8_t)std::lround(alpha * 255));
            }
        return picture;
    };
    CImageLayer face, indicator, meter;
    Picture facePicture = disc(74, 34, 0, 0);
    // The same picture size with a shifted centre lets both layers be drawn at one position, the
    // indicator lying up and to the right of the centre.
    Picture indicatorPicture = disc(74, 5, 14, -14);
    ASSERT_EQ(take(face.encode(1.0, 0, facePicture.pixels.data(), 74, 74, 32, 0, 0, 0, 0, 0, 2, false)), Lines{});
    ASSERT_EQ(take(indicator.encode(1.0, 1, indicatorPicture.pixels.data(), 74, 74, 32, 0, 0, 0, 0, 0, 2, false)),
              Lines{});
    Picture bar(10, 100);
    // Down the bar green rises from 55 to 253 and red falls from 255 to 57, while alpha climbs
    // from 0 to 225 over the first ten rows and is 255 after that.
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 10; ++x)
            bar.set(x, y, 40, (uint8_t)(2 * y + 55), (uint8_t)(255 - 2 * y), y < 10 ? (uint8_t)(25 * y) : 255);
    ASSERT_EQ(take(meter.encode(1.0, 0, bar.pixels.data(), 10, 100, 32, 0, 0, 0, 0, 0, 4, false)), Lines{});

    CColor panel = rampColour(1.0);
    CColor knob = rampColour(1.0);
    CColor lamp = rampColour(1.0, {{255, {255, 220, 40}}});
    CLinearBitmap tile;
    fill(tile, 128, 128, {0, 0, 0, 0});
    const PixelRect all{0, 0, 128, 128};
    tile.fillRect(all, panel, 60, 1.0);
    tile.drawImageLayer(face, 10, 20, all, knob, 1.0, false);
    tile.drawImageLayer(indicator, 10, 20, all, lamp, 0.9, false);
    tile.drawImageLayer(meter, 100, 14, all, knob, 1.0, false);
    EXPECT_EQ(take(writeBitmapPngFile(tile, CString(rendersPath("knob-tile.png").c_str()))), Lines{});

    // The face's centre pixel is opaque: the ramp at its level (150).
    EXPECT_EQ(at(tile, 47, 57), (Pixel{75, 105, 150, 0}));
    // The meter's lower part shows its own colours; the panel stays around.
    EXPECT_EQ(at(tile, 105, 14 + 60), (Pixel{40, 175, 135, 0}));
    EXPECT_EQ(at(tile, 2, 2), (Pixel{30, 195, 60, 0}));
}
