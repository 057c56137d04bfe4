/*
 * Tests reading, writing and searching a set of brushes whose coverage tables are rendered for
 * several UI scales. Records are built field by field and read under a fixed UI scale, which has
 * to be in force first because reading picks the rendering that the brush keeps. Damaged records
 * must end in error lines while the brush read before them stays.
 */
#include "GraphicsTestSupport.h"

#include "Other/CBrushSet.h"

using namespace tmb;
using namespace tmbtest;

namespace {

// A brush record of sub-pixel bits b with renderings (scale, N, centre); the
// table bytes of a rendering are its N repeated.
void addBrush(RecordBuilder& r, double width, int32_t bits, std::vector<std::tuple<double, int32_t, double>> variants)
{
    // All scales come first and the renderings follow in the same order, so a rendering can be
    // chosen before its table is met.
    r.f64(width).i32(bits).i32((int32_t)variants.size());
    for (auto& v : variants)
        r.f64(std::get<0>(v));
    for (auto& v : variants) {
        int32_t n = std::get<1>(v);
        // With b bits there are 2^b positions on each axis, so the table holds 2^(2b) stamps of N
        // x N bytes: 256 x 49 = 12544 for b = 4 and N = 7.
        r.i32(n).f64(std::get<2>(v)).block(Bytes((size_t)(1 << (2 * bits)) * n * n, (uint8_t)n));
    }
}

Bytes shippedLikeSet()
{
    RecordBuilder r;
    r.i32(1).i32(4);
    addBrush(r, 0.0, 4, {{0.8, 2, 0.5}, {1.0, 2, 0.5}, {1.25, 2, 0.5}});
    addBrush(r, 1.48, 4, {{0.8, 4, 1.092}, {1.0, 4, 1.24}, {1.25, 4, 1.425}});
    addBrush(r, 2.5, 4, {{0.8, 4, 1.5}, {1.0, 5, 1.75}, {1.25, 6, 2.0625}});
    addBrush(r, 4.5, 4, {{0.8, 6, 2.3}, {1.0, 7, 2.75}, {1.25, 8, 3.3125}});
    return r.bytes;
}

} // namespace

TEST(CBrushSetTest, ReadsTheRenderingOfTheScaleInPlace)
{
    Bytes bytes = shippedLikeSet();
    // The head takes 8 bytes, each brush 88 besides its tables (16 + 3 x 8 for scales + 3 x 16),
    // and the tables 256 x 286 stamp pixels: 8 + 352 + 73216 = 73576.
    EXPECT_EQ(bytes.size(), 73576u); // the size of the shipped set of this layout
    UIScaleScope scale(1.0);
    CBrushSet set;
    ASSERT_EQ(readBytes(set, bytes), Lines{});
    EXPECT_EQ(set.getKind(), 0x68737262);
    ASSERT_EQ(set.getBrushCount(), 4);
    CBrush* brush = set.getBrush(3);
    EXPECT_EQ(brush->nominalWidth, 4.5);
    EXPECT_EQ(brush->subPixelBits, 4);
    EXPECT_EQ(brush->stampSize, 7);
    EXPECT_EQ(brush->centreOffset, 2.75);
    EXPECT_TRUE(brush->coverage.isInPlace());
    EXPECT_EQ(brush->coverage.getSize(), 256 * 49);
    EXPECT_EQ(brush->getTable()[0], 7);
    EXPECT_TRUE(brush->variants.isEmpty());

    // Read and written again: every brush without renderings; in the tools'
    // mode the set comes back byte for byte.
    RecordBuilder bare;
    bare.i32(1).i32(4);
    for (double w : {0.0, 1.48, 2.5, 4.5})
        bare.f64(w).i32(4).i32(0);
    EXPECT_EQ(writeBytes(set), bare.bytes);
    CBrushSet tool;
    // Has to be set before reading, because a rendering dropped while reading cannot be written
    // again.
    tool.keepAllVariants = true;
    ASSERT_EQ(readBytes(tool, bytes), Lines{});
    EXPECT_EQ(writeBytes(tool), bytes);

    // Copied through a stream that offers no memory.
    CBrushSet copied;
    CopyingStream stream(bytes);
    ASSERT_EQ(take(copied.read(stream)), Lines{});
    EXPECT_FALSE(copied.getBrush(3)->coverage.isInPlace());
    EXPECT_EQ(copied.getBrush(3)->getTable()[100], 7);
}

TEST(CBrushSetTest, FindsTheNearestBrush)
{
    UIScaleScope scale(1.0);
    CBrushSet set;
    Bytes bytes = shippedLikeSet();
    ASSERT_EQ(readBytes(set, bytes), Lines{});
    // The smallest distance wins: 2 is 0.5 away from 2.5 but 0.52 from 1.48, and 100 gets the
    // widest brush.
    const std::pair<double, double> cases[] = {{3, 2.5}, {4.5, 4.5}, {2, 2.5}, {1, 1.48}, {0, 0.0}, {100, 4.5}};
    for (auto [wanted, width] : cases)
        EXPECT_EQ(set.findBrush(wanted)->nominalWidth, width) << wanted;
    EXPECT_EQ(set.findBrush(std::nan("")), nullptr);

    CBrushSet empty;
    RecordBuilder version2;
    version2.i32(2).i32(1);
    EXPECT_EQ(readBytes(empty, version2.bytes), Lines{});
    EXPECT_EQ(empty.findBrush(1.0), nullptr);
    RecordBuilder none;
    none.i32(1).i32(0);
    EXPECT_EQ(readBytes(empty, none.bytes), Lines{});
    EXPECT_EQ(empty.getBrushCount(), 0);
}

TEST(CBrushSetTest, RefusesRenderingsTheLineDrawingCannotUse)
{
    UIScaleScope scale(1.0);
    struct Case {
        const char* what;
        double width;
        int32_t bits;
        int32_t n;
        double centre;
        int32_t tableBytes;
    };
    // A 4 x 4 stamp with 4 bits needs 256 x 16 bytes, so the first two tables are one stamp too
    // short and too long. With 23 bits the count of stamps, 2^46, would not fit 32 bits.
    const Case cases[] = {
        {"short table", 2.0, 4, 4, 1.0, 255 * 16},
        {"long table", 2.0, 4, 4, 1.0, 257 * 16},
        {"too many sub-pixel bits", 2.0, 23, 1, 0.5, 0},
        {"negative bits", 2.0, -1, 1, 0.5, 1},
        {"centre not a number", 2.0, 0, 1, std::nan(""), 1},
        {"width not a number", std::nan(""), 0, 1, 0.5, 1},
        {"negative width", -1.0, 0, 1, 0.5, 1},
    };
    for (const Case& c : cases) {
        RecordBuilder r;
        r.i32(1).i32(2);
        addBrush(r, 1.0, 0, {{1.0, 1, 0.5}});
        // Written field by field because addBrush gives a table its fitting size. The scale equals
        // the UI scale, so this rendering is the one kept and checked.
        r.f64(c.width).i32(c.bits).i32(1).f64(1.0).i32(c.n).f64(c.centre).block(Bytes((size_t)c.tableBytes, 9));
        CBrushSet set;
        Lines lines = readBytes(set, r.bytes);
        ASSERT_GE(lines.size(), 3u) << c.what;
        EXPECT_EQ(lines[0].rfind("Invalid brush rendering (width ", 0), 0u) << c.what << ": " << lines[0];
        EXPECT_EQ(lines.back(), "/libtmb/Sources/Other/CBrushSet( 55 )") << c.what;
        EXPECT_EQ(set.getBrushCount(), 1) << c.what; // the brush before stays
    }
    // Renderings that are not kept are skipped unchecked; a brush without
    // renderings draws nothing.
    RecordBuilder r;
    r.i32(1).i32(2);
    addBrush(r, 1.0, 4, {{0.5, 3, 1.0}, {1.0, 2, 0.5}});
    r.f64(1.0).i32(4).i32(0);
    CBrushSet set;
    ASSERT_EQ(readBytes(set, r.bytes), Lines{});
    EXPECT_EQ(set.getBrush(0)->stampSize, 2);
    EXPECT_FALSE(set.getBrush(1)->isDrawable());
}
