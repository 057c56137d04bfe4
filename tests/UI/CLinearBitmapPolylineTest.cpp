#include "Other/GraphicsTestSupport.h"

#include "Other/CBrush.h"
#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"
#include "UI/CoverageBuffer.h"

#include <cmath>
#include <filesystem>
#include <limits>

using namespace tmb;
using namespace tmbtest;

namespace {

// A pen of one phase (0 sub-pixel bits): a 2 x 2 stamp of 255, 200 over
// 100, 50, centred at 0.5; stamps every quarter of the nominal width.
std::unique_ptr<CBrush> squarePen(double nominalWidth)
{
    auto brush = std::make_unique<CBrush>();
    brush->nominalWidth = nominalWidth;
    brush->subPixelBits = 0;
    brush->stampSize = 2;
    brush->centreOffset = 0.5;
    const uint8_t table[4] = {255, 200, 100, 50};
    brush->coverage.getOwned().assign(table, 4);
    return brush;
}

// White at level 255.
CColor white()
{
    CColor color;
    uint8_t* ramp = color.makeOwnedRamp();
    std::memset(ramp, 255, CColor::kRampBytes);
    return color;
}

// The red bytes of a row.
std::vector<int> redRow(const CLinearBitmap& bitmap, int32_t y)
{
    std::vector<int> out;
    for (int32_t x = 0; x < bitmap.width; ++x)
        out.push_back(bitmap.pixelAt(x, y)[2]);
    return out;
}

void clear(CLinearBitmap& bitmap, int32_t w, int32_t h)
{
    ASSERT_EQ(bitmap.resize(w, h), nullptr);
    std::memset(bitmap.pixels, 0, (size_t)bitmap.stride * (size_t)h);
}

} // namespace

TEST(CLinearBitmapPolylineTest, StampsAndMergesGoldenPixels)
{
    auto pen = squarePen(4.0); // step 1
    CColor color = white();
    // Full coverage over black gives 254 ((255 x 255) >> 8), 200 gives 199,
    // 100 gives 99, 50 gives 49.
    struct Case {
        const char* what;
        std::vector<CPolylinePoint> points;
        std::vector<int> row2, row3;
    };
    const Case cases[] = {
        // Length 4: stamps at 0, 0.8, 1.6, 2.4 (divisor 5): columns 2, 2, 3, 4.
        {"rightwards", {{2.5, 2.5}, {6.5, 2.5}}, {0, 0, 254, 254, 254, 199, 0, 0}, {0, 0, 99, 99, 99, 49, 0, 0}},
        // The same leftwards: columns 6, 5, 4, 3 (each stamp left of the span).
        {"leftwards", {{6.5, 2.5}, {2.5, 2.5}}, {0, 0, 0, 254, 254, 254, 254, 199}, {0, 0, 0, 99, 99, 99, 99, 49}},
        // 2.5 steps: 2 stamps, at 0 and 1/3 of the length.
        {"two and a half steps", {{2.5, 2.5}, {5.0, 2.5}}, {0, 0, 254, 199, 0, 0, 0, 0}, {0, 0, 99, 49, 0, 0, 0, 0}},
        {"shorter than a step", {{2.5, 2.5}, {3.4, 2.5}}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"one point", {{2.5, 2.5}}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // There and back: the same stamps again change nothing (maximum, no sum).
        {"there and back", {{2.5, 2.5}, {6.5, 2.5}, {2.5, 2.5}},
         {0, 0, 254, 254, 254, 254, 254, 199}, {0, 0, 99, 99, 99, 99, 99, 49}},
    };
    for (const Case& c : cases) {
        CLinearBitmap bitmap;
        clear(bitmap, 8, 6);
        bitmap.drawPolyline(c.points.data(), (int32_t)c.points.size(), 0, 0, *pen, PixelRect{0, 0, 8, 6}, color,
                            255, 1.0);
        EXPECT_EQ(redRow(bitmap, 2), c.row2) << c.what;
        EXPECT_EQ(redRow(bitmap, 3), c.row3) << c.what;
        EXPECT_EQ(redRow(bitmap, 1), std::vector<int>(8, 0)) << c.what;
        EXPECT_EQ(bitmap.pixelAt(3, 2)[3], 0) << c.what; // the fourth byte stays
    }
}

TEST(CLinearBitmapPolylineTest, OpacityOffsetsClipAndGaps)
{
    auto pen = squarePen(4.0);
    CColor color = white();
    CLinearBitmap bitmap;
    const CPolylinePoint line[] = {{12.5, 22.5}, {16.5, 22.5}};

    // The offsets move the points; half opacity: (255 x 16384 x w) >> 23.
    clear(bitmap, 8, 6);
    bitmap.drawPolyline(line, 2, -10, -20, *pen, PixelRect{0, 0, 8, 6}, color, 255, 0.5);
    EXPECT_EQ(redRow(bitmap, 2), (std::vector<int>{0, 0, 127, 127, 127, 99, 0, 0}));
    EXPECT_EQ(redRow(bitmap, 3), (std::vector<int>{0, 0, 49, 49, 49, 24, 0, 0}));

    // Only the clip is drawn.
    clear(bitmap, 8, 6);
    bitmap.drawPolyline(line, 2, -10, -20, *pen, PixelRect{3, 3, 2, 3}, color, 255, 1.0);
    EXPECT_EQ(redRow(bitmap, 2), std::vector<int>(8, 0));
    EXPECT_EQ(redRow(bitmap, 3), (std::vector<int>{0, 0, 0, 99, 99, 0, 0, 0}));

    // Stamps further apart than their size leave a gap of no coverage, also
    // where an earlier call left coverage in the buffer.
    clear(bitmap, 8, 6);
    const CPolylinePoint wide[] = {{0.5, 2.5}, {7.5, 2.5}};
    bitmap.drawPolyline(wide, 2, 0, 0, *pen, PixelRect{0, 0, 8, 6}, color, 255, 1.0);
    clear(bitmap, 8, 6);
    auto sparse = squarePen(16.0); // step 4
    const CPolylinePoint apart[] = {{0.5, 2.5}, {10.5, 2.5}};
    bitmap.drawPolyline(apart, 2, 0, 0, *sparse, PixelRect{0, 0, 8, 6}, color, 255, 1.0);
    EXPECT_EQ(redRow(bitmap, 2), (std::vector<int>{254, 199, 0, 254, 199, 0, 0, 0}));

    // A pen of nominal width 0 draws nothing.
    clear(bitmap, 8, 6);
    bitmap.drawPolyline(line, 2, -10, -20, *squarePen(0.0), PixelRect{0, 0, 8, 6}, color, 255, 1.0);
    EXPECT_EQ(redRow(bitmap, 2), std::vector<int>(8, 0));
}

TEST(CLinearBitmapPolylineTest, SubPixelPhasesPickTheirStamps)
{
    // 1 sub-pixel bit: stamps (sx, sy) = (0,0), (1,0), (0,1), (1,1), each of
    // one byte that names its phase.
    CBrush pen;
    pen.nominalWidth = 8.0; // step 2: one stamp on a segment of 2.5
    pen.subPixelBits = 1;
    pen.stampSize = 1;
    pen.centreOffset = 0.0;
    const uint8_t table[4] = {40, 80, 120, 160};
    pen.coverage.getOwned().assign(table, 4);
    CColor color = white();
    struct Case {
        double x, y;
        int expected; // red at (1, 1)
    };
    for (Case c : {Case{1.2, 1.2, 39}, Case{1.7, 1.2, 79}, Case{1.2, 1.6, 119}, Case{1.5, 1.5, 159}}) {
        CLinearBitmap bitmap;
        clear(bitmap, 4, 4);
        const CPolylinePoint points[] = {{c.x, c.y}, {c.x + 2.5, c.y}};
        bitmap.drawPolyline(points, 2, 0, 0, pen, PixelRect{0, 0, 4, 4}, color, 255, 1.0);
        EXPECT_EQ(bitmap.pixelAt(1, 1)[2], c.expected) << c.x << "," << c.y;
    }
}

TEST(CLinearBitmapPolylineTest, PointsThatAreNotNumbersOrHugeStayInsideTheBuffers)
{
    auto pen = squarePen(1.0);
    CColor color = white();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<CPolylinePoint>> polylines = {
        {{nan, 2}, {5, 2}},
        {{2, 2}, {nan, nan}},
        {{-inf, 3}, {inf, 3}},
        {{-1e300, -1e300}, {1e300, 1e300}},
        {{-1e308, 3}, {1e308, 3}},
        {{3, -1e15}, {3, 1e15}},
        {{1e9, 1e9}, {-1e9, -1e9}, {1e9, -1e9}},
        {{2, 2}, {2.0000001, 2}},
    };
    for (const auto& points : polylines) {
        CLinearBitmap bitmap;
        clear(bitmap, 16, 16);
        bitmap.drawPolyline(points.data(), (int32_t)points.size(), INT32_MIN / 2, INT32_MAX / 2, *pen,
                            PixelRect{4, 4, 8, 8}, color, 255, 1.0);
        bitmap.drawPolyline(points.data(), (int32_t)points.size(), 0, 0, *pen, PixelRect{4, 4, 8, 8}, color, 255,
                            1.0);
        // Nothing outside the clip.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if (x < 4 || x >= 12 || y < 4 || y >= 12) {
                    ASSERT_EQ(bitmap.pixelAt(x, y)[2], 0) << x << "," << y;
                }
    }
}

TEST(CLinearBitmapPolylineTest, TheWorkBufferFollowsTheSizeClass)
{
    auto pen = squarePen(4.0);
    CColor color = white();
    CLinearBitmap bitmap;
    clear(bitmap, 128, 128);
    const CPolylinePoint points[] = {{10, 10}, {100, 80}, {20, 120}};
    bitmap.drawPolyline(points, 3, 0, 0, *pen, PixelRect{0, 0, 128, 128}, color, 255, 1.0);
    ASSERT_NE(bitmap.polylineBuffer, nullptr);
    EXPECT_EQ(bitmap.polylineBuffer->columnBits, 8);
    EXPECT_EQ(bitmap.polylineBuffer->rowCount * bitmap.polylineBuffer->rowStride, 76160);
    const uint8_t* rows = bitmap.polylineBuffer->rows;
    bitmap.drawPolyline(points, 3, 0, 0, *pen, PixelRect{0, 0, 128, 128}, color, 255, 1.0);
    EXPECT_EQ(bitmap.polylineBuffer->rows, rows); // reused
    clear(bitmap, 300, 20);
    bitmap.drawPolyline(points, 3, 0, 0, *pen, PixelRect{0, 0, 300, 20}, color, 255, 1.0);
    EXPECT_EQ(bitmap.polylineBuffer->columnBits, 9);
    EXPECT_EQ(bitmap.polylineBuffer->rowBits, 5);

    // Saved for a look: a curve over a tile.
    clear(bitmap, 128, 128);
    std::vector<CPolylinePoint> curve;
    for (int i = 0; i <= 64; ++i)
        curve.push_back({2.0 + i * 1.9, 64 + 50 * std::sin(i / 10.0)});
    bitmap.drawPolyline(curve.data(), (int32_t)curve.size(), 0, 0, *pen, PixelRect{0, 0, 128, 128}, color, 255,
                        1.0);
    EXPECT_EQ(take(writeBitmapPngFile(bitmap, CString(rendersPath("polyline.png").c_str()))), Lines{});
}
