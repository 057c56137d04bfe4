/*
 * Tests the run coding of image layers and the records of image sets and fonts built on it.
 * Pictures are encoded into layers, layers go into images, and images go into a set under a
 * number, which for a font is the character code. Sets are then written to bytes and read back
 * under a fixed UI scale, where a layer keeps one rendering unless the set was told before reading
 * to keep all. Other records are assembled by hand, so that damaged fields, unusual orders and
 * unknown versions reach the reader too, both from memory and through a stream that copies.
 */
#include "GraphicsTestSupport.h"

#include "Other/CFont.h"
#include "Other/CImageSet.h"

#include <cmath>

using namespace tmb;
using namespace tmbtest;

namespace {

// Encodes one row of 32-bit pixels of the given alphas (colour byte = column)
// and returns the layer data.
Bytes encodeRow(const std::vector<uint8_t>& alphas, int32_t pixelBytes)
{
    Picture picture((int32_t)alphas.size(), 1);
    for (int32_t x = 0; x < picture.width; ++x)
        picture.set(x, 0, (uint8_t)x, (uint8_t)(x + 1), (uint8_t)(x + 2), alphas[(size_t)x]);
    CImageLayer layer;
    EXPECT_EQ(take(layer.encode(1.0, 0, picture.pixels.data(), picture.width, 1, 32, 0, 0, 0, 0, 0.0, pixelBytes,
                                false)),
              Lines{});
    // The bytes are copied out because the layer, and the data it holds, end with this function.
    return Bytes(layer.data.getData(), layer.data.getData() + layer.data.getSize());
}

Bytes header(int32_t rows, std::vector<uint32_t> offsets)
{
    // The layer data starts with the row count in two bytes, low byte first, then one four-byte
    // offset per row. Offsets count from the start of the data, so the runs of a single row begin
    // at 2 + 4 = 6; an offset of 0 marks a row without runs to draw.
    Bytes b{(uint8_t)rows, (uint8_t)(rows >> 8)};
    for (uint32_t o : offsets)
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)(o >> (8 * i)));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    // The left operand is a copy, so expected data can be chained from header, run bytes and
    // levels without changing any part.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes levels(int from, int count)
{
    // encodeRow stores the column as the blue byte, and two-byte pixels keep blue as their level,
    // so a run that starts at column 5 has the levels 5, 6, 7 and so on.
    Bytes b;
    for (int i = 0; i < count; ++i)
        b.push_back((uint8_t)(from + i));
    return b;
}

// An image set of one image (number 7, range "" = 7..7, range "Pushed" =
// 8..9) of one layer rendered at 0.8, 1.0 and 1.25: at scale s the picture
// is a square of round(10 s) pixels, opaque, level = 10 s.
Bytes threeScaleSet()
{
    CImageSet set;
    CImage* image = new CImage();
    CImageLayer* layer = new CImageLayer();
    // The scales are not encoded in ascending order. The rendering read at scale 1.125 is still
    // the one of 1.0 and not of 1.25, so a tie does not go to the one encoded first.
    for (double s : {1.25, 0.8, 1.0}) {
        // Side and level round differently at 1.25: lround(12.5) gives a side of 13, while the
        // cast of 12.5 to a byte below gives level 12.
        int32_t n = (int32_t)std::lround(10 * s);
        Picture picture(n, n);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                picture.set(x, y, (uint8_t)(10 * s), 0, 0, 255);
        // The picture is n x n, but the layer is given 2 more columns and 4 more rows than are
        // stored, with its origin at -1, -2. The tests below find these as a width of side + 2 and
        // a height of side + 4.
        EXPECT_EQ(take(layer->encode(s, 2, picture.pixels.data(), n, n, 32, -1, -2, 2, 4, 3.5 * s, 2, true)),
                  Lines{});
    }
    image->layers.append(layer);
    EXPECT_TRUE(set.setImage(7, image));
    set.findOrAddRange(CString("")) = CImageRange{7, 7};
    set.findOrAddRange(CString("Pushed")) = CImageRange{8, 9};
    return writeBytes(set);
}

} // namespace

TEST(CImageLayerEncodeTest, CodesRunsAsTheFormatSays)
{
    // 5 transparent, 30 opaque, 5 transparent pixels, 2 bytes per pixel.
    std::vector<uint8_t> alphas(40, 255);
    for (int i : {0, 1, 2, 3, 4, 35, 36, 37, 38, 39})
        alphas[(size_t)i] = 0;
    // A run header holds the length from bit 3 up, a two-byte flag in bit 2 and the state in the
    // low two bits: 0 transparent, 1 translucent, 2 opaque. So 5 transparent pixels give 5 x 8 =
    // 0x28 and 30 opaque ones 30 x 8 + 2 = 0xF2. Transparent runs carry no pixel bytes.
    EXPECT_EQ(encodeRow(alphas, 2), header(1, {6}) + Bytes({0x28, 0xF2}) + levels(5, 30) + Bytes({0x28}));

    // 100 opaque pixels: a two-byte header.
    EXPECT_EQ(encodeRow(std::vector<uint8_t>(100, 255), 2), header(1, {6}) + Bytes({0x26, 0x03}) + levels(0, 100));
    // 31 pixels have a one-byte header, 32 a two-byte one.
    EXPECT_EQ(encodeRow(std::vector<uint8_t>(31, 255), 1), header(1, {6}) + Bytes({0xFA}));
    // 32 x 8 + 4 + 2 = 0x0106, stored low byte first. Opaque pixels of one byte per pixel need no
    // data, so the header is the whole run. A two-byte header has 13 bits for the length, hence
    // the limit of 8191 pixels below.
    EXPECT_EQ(encodeRow(std::vector<uint8_t>(32, 255), 1), header(1, {6}) + Bytes({0x06, 0x01}));
    // 8192 equal pixels: runs of 8191 and 1.
    EXPECT_EQ(encodeRow(std::vector<uint8_t>(8192, 255), 1), header(1, {6}) + Bytes({0xFE, 0xFF, 0x0A}));

    // Alpha 3 is transparent, 4 and 248 translucent, 249 opaque: 4-byte
    // pixels keep blue, green, red (and the alpha when translucent).
    EXPECT_EQ(encodeRow({3, 4, 248, 249}, 4),
              header(1, {6}) + Bytes({0x08, 0x11, 1, 2, 3, 4, 2, 3, 4, 248, 0x0A, 3, 4, 5}));
    // In the one-byte form a translucent pixel keeps its alpha alone and an opaque one keeps
    // nothing: 0x11 is a run of 2 translucent pixels, followed by their alphas 4 and 248.
    EXPECT_EQ(encodeRow({3, 4, 248, 249}, 1), header(1, {6}) + Bytes({0x08, 0x11, 4, 248, 0x0A}));

    // A row of transparent pixels has no offset (its lone run is still
    // written); a row that ends transparent ends with a transparent run.
    EXPECT_EQ(encodeRow({0, 0, 0}, 2), header(1, {0}) + Bytes({0x18}));
    // 0x0A is one opaque pixel, the 0 after it is its level (column 0), and 0x10 is the run of 2
    // transparent pixels that fills the row.
    EXPECT_EQ(encodeRow({255, 0, 0}, 2), header(1, {6}) + Bytes({0x0A, 0, 0x10}));
}

TEST(CImageLayerEncodeTest, DecodesToThePixelsItWasGiven)
{
    // The fixed seed gives the same pictures on every run, so a failure can be repeated. The
    // generator is shared by the three pixel forms, so each form gets other pixels.
    std::mt19937 rng(5);
    for (int32_t pixelBytes : {1, 2, 4}) {
        Picture picture(37, 9);
        for (auto& b : picture.pixels)
            b = (uint8_t)rng();
        // Long opaque and transparent stretches as well.
        for (int32_t x = 3; x < 30; ++x)
            picture.at(x, 2)[3] = 255, picture.at(x, 5)[3] = 0;
        CImageLayer layer;
        ASSERT_EQ(take(layer.encode(1.0, 1, picture.pixels.data(), 37, 9, 32, 0, 0, 0, 0, 0, pixelBytes, false)),
                  Lines{});
        // The reader's check has to accept what the encoder writes, otherwise sets written here
        // could not be read again. It runs before decode, which follows the offsets and run
        // lengths in the data.
        ASSERT_TRUE(CImageLayer::checkData(layer.data.getData(), layer.data.getSize(), 37, 9, pixelBytes));
        // Decoding gives four bytes per pixel whatever the stored form is.
        Bytes decoded((size_t)37 * 9 * 4);
        ASSERT_TRUE(layer.decode(decoded.data()));
        for (int32_t i = 0; i < 37 * 9; ++i) {
            const uint8_t* s = picture.pixels.data() + 4 * i;
            const uint8_t* d = decoded.data() + 4 * i;
            // Coding loses detail, so the expected pixel is worked out from the source. Alpha up
            // to 3 becomes 0 with black colour, 4 to 248 stays, and 249 and above becomes 255.
            // Blue survives in the forms of 2 and 4 bytes, green and red in that of 4: (10, 20,
            // 30, 250) in 2 bytes comes back as (10, 0, 0, 255).
            int state = s[3] <= 3 ? 0 : (s[3] <= 248 ? 1 : 2);
            uint8_t alpha = state == 0 ? 0 : (state == 1 ? s[3] : 255);
            uint8_t b = state == 0 || pixelBytes == 1 ? 0 : s[0];
            uint8_t g = state == 0 || pixelBytes != 4 ? 0 : s[1];
            uint8_t r = state == 0 || pixelBytes != 4 ? 0 : s[2];
            // The parentheses keep the commas inside the braces from being taken as separate macro
            // arguments.
            ASSERT_EQ((Bytes{d[0], d[1], d[2], d[3]}), (Bytes{b, g, r, alpha})) << pixelBytes << " " << i;
        }
    }
}

TEST(CImageLayerEncodeTest, RefusesArgumentsItCannotCode)
{
    CImageLayer layer;
    uint8_t pixel[4] = {};
    EXPECT_EQ(take(layer.encode(1.0, 0, pixel, 1, 1, 32, 0, 0, 0, 0, 0, 3, false))[0],
              "Unable to encode 1 x 1 pixels of 32 bits into 3 bytes per pixel.");
    // The row count has two bytes, so 70000 rows cannot be stored. The buffer holds a single
    // pixel, so the refusal has to come before the pixels are read.
    EXPECT_FALSE(take(layer.encode(1.0, 0, pixel, 1, 70000, 32, 0, 0, 0, 0, 0, 2, false)).empty());
    EXPECT_FALSE(take(layer.encode(1.0, 0, nullptr, 1, 1, 32, 0, 0, 0, 0, 0, 2, false)).empty());
    EXPECT_FALSE(take(layer.encode(1.0, 0, pixel, 1, 1, 12, 0, 0, 0, 0, 0, 2, false)).empty());
}

TEST(CImageSetTest, KeepsTheRenderingNearestToTheScale)
{
    Bytes bytes = threeScaleSet();
    struct Case {
        double scale;
        int32_t side;
    };
    // 1.125 is as near to 1.0 as to 1.25: the first wins; 0.9 likewise keeps 0.8.
    for (Case c : {Case{1.1, 10}, Case{1.125, 10}, Case{0.9, 8}, Case{2.0, 13}, Case{0.8, 8}, Case{1.25, 13}}) {
        // The scale has to be set before the set is read. For 1.1 the distances are 0.1 to 1.0 and
        // 0.15 to 1.25, so side 10 is kept; 2.0 is beyond every rendering and gets the largest,
        // 13.
        UIScaleScope scale(c.scale);
        CImageSet set;
        ASSERT_EQ(readBytes(set, bytes), Lines{});
        CImageLayer* layer = set.getImage(7)->getLayer(0);
        EXPECT_EQ(layer->storedWidth, c.side) << c.scale;
        EXPECT_EQ(layer->width, c.side + 2) << c.scale;
        EXPECT_EQ(layer->height, c.side + 4) << c.scale;
        EXPECT_EQ(layer->originY, -2);
        EXPECT_EQ(layer->colorSlot, 2);
        EXPECT_EQ(layer->bytesPerPixel, 2);
        EXPECT_TRUE(layer->data.isInPlace());
        // The first pixel's level is the fill level.
        EXPECT_EQ(layer->fillLevel, c.side == 8 ? 8 : (c.side == 10 ? 10 : 12)) << c.scale;
        EXPECT_TRUE(layer->variants.isEmpty());
    }
}

TEST(CImageSetTest, ReadAndWrittenAgainGivesLayersWithoutRenderingsUnlessAllAreKept)
{
    UIScaleScope scale(1.0);
    Bytes bytes = threeScaleSet();
    CImageSet set;
    ASSERT_EQ(readBytes(set, bytes), Lines{});
    EXPECT_EQ(set.getKind(), 0x73676D69);
    // The renderings were dropped while reading, so the layer is written with a rendering count of
    // 0 and comes back without data.
    Bytes again = writeBytes(set);
    CImageSet reread;
    ASSERT_EQ(readBytes(reread, again), Lines{});
    EXPECT_EQ(reread.getImage(7)->getLayer(0)->data.getData(), nullptr);

    CImageSet tool;
    // The flag acts while reading, so it has to be set first. With all three renderings kept, the
    // set can be written again unchanged.
    tool.keepAllVariants = true;
    ASSERT_EQ(readBytes(tool, bytes), Lines{});
    EXPECT_EQ(tool.getImage(7)->getLayer(0)->variants.getCount(), 3);
    EXPECT_EQ(writeBytes(tool), bytes);
}

TEST(CImageSetTest, PlacesImagesByNumber)
{
    // The fields are the number of layers, the colour slot, the bytes per pixel and the number of
    // renderings. With no rendering the record ends there, which keeps the expected bytes short.
    auto layerRecord = [](RecordBuilder& r, int32_t slot) { r.i32(1).i32(slot).i32(1).i32(0); };
    RecordBuilder r;
    // Version 1, no ranges and three images; each image record then starts with its number.
    r.i32(1).i32(0).i32(3);
    r.i32(10);
    layerRecord(r, 1);
    r.i32(3);
    layerRecord(r, 2);
    r.i32(10); // the later of two records of one number wins
    layerRecord(r, 3);
    CImageSet set;
    ASSERT_EQ(readBytes(set, r.bytes), Lines{});
    // The count is the highest number plus one and not the number of images, so callers that walk
    // the set must expect null in the gaps.
    EXPECT_EQ(set.getImageCount(), 11);
    for (int32_t n = 0; n < 11; ++n)
        EXPECT_EQ(set.getImage(n) != nullptr, n == 3 || n == 10) << n;
    EXPECT_EQ(set.getImage(10)->getLayer(0)->colorSlot, 3);
    EXPECT_EQ(set.getImage(11), nullptr);
    EXPECT_EQ(set.getImage(-1), nullptr);

    // Writing goes by ascending number, skips the gaps and writes the repeated number once, so
    // three records read become two.
    RecordBuilder expected;
    expected.i32(1).i32(0).i32(2).i32(3);
    expected.i32(1).i32(2).i32(1).i32(0);
    expected.i32(10);
    expected.i32(1).i32(3).i32(1).i32(0);
    EXPECT_EQ(writeBytes(set), expected.bytes);
}

TEST(CImageSetTest, DamagedRecordsFailWithoutReadingOrAllocatingBeyondTheData)
{
    struct Case {
        const char* what;
        Bytes bytes;
        const char* first; // the first error line, or none for success
    };
    // Returns the builder and not its bytes, so that a case can append raw bytes and further
    // fields after the leading integers.
    auto set = [](std::initializer_list<int32_t> head) {
        RecordBuilder r;
        for (int32_t v : head)
            r.i32(v);
        return r;
    };
    // One image, one layer of 1 rendering with the given stored size and data.
    auto withLayer = [](int32_t storedW, int32_t storedH, int32_t pixelBytes, const Bytes& data) {
        // The layer has a single rendering, so it is the one kept at whatever UI scale is in
        // force, and its data is checked.
        RecordBuilder r;
        r.i32(1).i32(0).i32(1).i32(0).i32(1).i32(0).i32(pixelBytes).i32(1).f64(1.0);
        r.i32(storedW).i32(storedH).f64(0).i32(0).i32(0).i32(storedW).i32(storedH).block(data);
        return r.bytes;
    };
    // The huge block's length field ends at 40 + 32 + 4 = 76, the position in its message. In the
    // run cases 0x1A announces 3 opaque pixels with one level byte behind it, 0x10 and 0x20 cover
    // 2 and 4 pixels of a row of 3, and 0x06 has the two-byte flag but no second byte. Cases with
    // nullptr must read without error: negative counts act as none, a run may have length 0, and
    // an unknown version or pixel form is no failure.
    const Case cases[] = {
        {"negative number", set({1, 0, 1, -1, 0}).bytes, "Invalid image number -1."},
        {"huge number", set({1, 0, 1, 0x7FFFFFFF, 0}).bytes, "Invalid image number 2147483647."},
        {"huge counts", set({1, 0x7FFFFFFF}).bytes, "Premature end of memory resource while reading (pos 8, count "
                                                     "4, size 8)."},
        {"negative counts", set({1, -5, -5}).bytes, nullptr},
        {"huge block", set({1, 0, 1, 0, 1, 0, 2, 1, 0, 0}).raw(Bytes(32, 0)).i32(0x7FFFFFF0).bytes,
         "Premature end of memory resource while consuming (pos 76, count 2147483632, size 76)."},
        {"negative block", set({1, 0, 1, 0, 1, 0, 2, 1, 0, 0}).raw(Bytes(32, 0)).i32(-4).bytes,
         "Invalid block size -4 (0 bytes left)."},
        {"row count", withLayer(1, 1, 2, header(2, {0, 0})), "Invalid image layer data (10 bytes for 1 x 1 pixels "
                                                             "of 2 bytes)."},
        {"short table", withLayer(1, 2, 2, header(2, {0})), "Invalid image layer data (6 bytes for 1 x 2 pixels of "
                                                            "2 bytes)."},
        {"offset beyond", withLayer(1, 1, 2, header(1, {600})), "Invalid image layer data (6 bytes for 1 x 1 "
                                                                "pixels of 2 bytes)."},
        {"run beyond", withLayer(3, 1, 2, header(1, {6}) + Bytes({0x1A, 1})), "Invalid image layer data (8 bytes for "
                                                                            "3 x 1 pixels of 2 bytes)."},
        {"short row", withLayer(3, 1, 2, header(1, {6}) + Bytes({0x10})), "Invalid image layer data (7 bytes for 3 x "
                                                                        "1 pixels of 2 bytes)."},
        {"long row", withLayer(3, 1, 2, header(1, {6}) + Bytes({0x20})), "Invalid image layer data (7 bytes for 3 x 1 "
                                                                       "pixels of 2 bytes)."},
        {"state 3", withLayer(1, 1, 2, header(1, {6}) + Bytes({0x0B, 0, 0})), "Invalid image layer data (9 bytes for "
                                                                            "1 x 1 pixels of 2 bytes)."},
        {"cut two-byte header", withLayer(40, 1, 1, header(1, {6}) + Bytes({0x06})), "Invalid image layer data (7 "
                                                                                   "bytes for 40 x 1 pixels of 1 "
                                                                                   "bytes)."},
        {"zero-length runs and skipped rows", withLayer(2, 2, 2, header(2, {0, 10}) + Bytes({0x00, 0x12, 7, 8})),
         nullptr},
        {"unknown pixel form", withLayer(2, 1, 3, header(1, {6})), nullptr},
        {"version 2", set({2, 5, 5}).bytes, nullptr},
        // Range names with surrogate units: the bytes of an encoded lone
        // surrogate (kept as they were read), and a four-byte character.
        {"surrogate in a range name", set({1, 1, 3}).raw(Bytes({0xED, 0xA0, 0x80})).i32(0).i32(0).i32(0).bytes,
         "Invalid image range name."},
        {"pair in a range name", set({1, 1, 5}).raw(Bytes({'a', 0xF0, 0x90, 0x80, 0x80})).i32(0).i32(0).i32(0).bytes,
         "Invalid image range name."},
        {"accented range name", set({1, 1, 2}).raw(Bytes({0xC3, 0xA9})).i32(0).i32(0).i32(0).bytes, nullptr},
    };
    for (const Case& c : cases) {
        CImageSet target;
        Lines lines = readBytes(target, c.bytes);
        if (c.first) {
            ASSERT_FALSE(lines.empty()) << c.what;
            // The lines after the first tell where the error passed through, so the message alone
            // is compared.
            EXPECT_EQ(lines[0], c.first) << c.what;
        } else {
            EXPECT_EQ(lines, Lines{}) << c.what;
        }
        // The same through a stream that copies.
        CImageSet copied;
        CopyingStream stream(c.bytes);
        Lines copiedLines = take(copied.read(stream));
        // Through the copying stream only success or failure has to match, not the text of the
        // message.
        EXPECT_EQ(copiedLines.empty(), c.first == nullptr) << c.what << " " << (copiedLines.empty() ? "" : copiedLines[0]);
    }
}

TEST(CImageSetTest, ReadingErrorsNameEveryLevel)
{
    RecordBuilder r;
    // The record stops after the rendering count, 8 x 4 = 32 bytes in, so reading the 8-byte scale
    // is what fails. The lines then run from the innermost reader out to the set.
    r.i32(1).i32(0).i32(1).i32(0).i32(1).i32(0).i32(2).i32(1);
    CImageSet set;
    Lines lines = readBytes(set, r.bytes);
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Premature end of memory resource while reading (pos 32, count 8, size 32).");
    EXPECT_EQ(lines[2], "/libtmb/Sources/Other/../Core/CInputStream( 131 )");
    EXPECT_EQ(lines[3], "/libtmb/Sources/Other/ScaleVariant( 47 )");
    EXPECT_EQ(lines[4], "/libtmb/Sources/Other/CImageLayer( 65 )");
    EXPECT_EQ(lines[5], "/libtmb/Sources/Other/CImage( 37 )");
    EXPECT_EQ(lines[6], "/libtmb/Sources/Other/CImageSet( 95 )");
}

TEST(CImageSetTest, CopiedSmallBlocksLiveInline)
{
    UIScaleScope scale(1.0);
    Bytes bytes = threeScaleSet();
    CImageSet set;
    CopyingStream stream(bytes);
    ASSERT_EQ(take(set.read(stream)), Lines{});
    CImageLayer* layer = set.getImage(7)->getLayer(0);
    EXPECT_FALSE(layer->data.isInPlace());
    // 10 rows of one 10-pixel run: 2 + 40 + 10 x 11 bytes, on the heap.
    EXPECT_EQ(layer->data.getSize(), 152);
    EXPECT_FALSE(layer->data.getOwned().isInline());

    RecordBuilder r;
    // One opaque pixel in the one-byte form takes 6 bytes of header and one run byte. These 7
    // bytes fit into the block itself, unlike the 152 above.
    r.i32(1).i32(0).i32(1).i32(0).i32(1).i32(0).i32(1).i32(1).f64(1.0);
    r.i32(1).i32(1).f64(0).i32(0).i32(0).i32(1).i32(1).block(header(1, {6}) + Bytes({0x0A}));
    CImageSet small;
    CopyingStream smallStream(r.bytes);
    ASSERT_EQ(take(small.read(smallStream)), Lines{});
    EXPECT_TRUE(small.getImage(0)->getLayer(0)->data.getOwned().isInline());
    EXPECT_EQ(small.getImage(0)->getLayer(0)->fillLevel, 128); // no level byte follows
}

TEST(CImageSetTest, LayersWithoutAUsableRenderingKeepNone)
{
    const double nan = std::nan("");
    // A layer may have no rendering at all, or only scales that are not numbers. Comparisons with
    // such a scale are false, so it is never the nearest.
    for (std::vector<double> scales : {std::vector<double>{}, std::vector<double>{nan, nan}}) {
        RecordBuilder r;
        r.i32(1).i32(0).i32(1).i32(0).i32(1).i32(0).i32(2).i32((int32_t)scales.size());
        for (double s : scales)
            r.f64(s);
        // The renderings follow after all the scales. Their data is valid and has to be passed
        // over even though none is kept, or the reader would stop at the wrong place.
        for (size_t i = 0; i < scales.size(); ++i)
            r.i32(1).i32(1).f64(0).i32(0).i32(0).i32(1).i32(1).block(header(1, {6}) + Bytes({0x0A, 9}));
        CImageSet set;
        ASSERT_EQ(readBytes(set, r.bytes), Lines{});
        CImageLayer* layer = set.getImage(0)->getLayer(0);
        EXPECT_TRUE(layer->data.isEmpty());
        EXPECT_EQ(layer->storedWidth, 0);
    }
}

TEST(CFontTest, ReadsGlyphsAndMetricsAndWritesThemBack)
{
    UIScaleScope scale(1.0);
    CFont font;
    font.ascent = 14;
    font.descent = 3;
    font.topGap = 3;
    // The codes cover a control character, the first printable one, a letter and a code far above,
    // which leaves a long gap of empty numbers.
    for (uint32_t code : {10u, 32u, 65u, 0x2206u}) {
        CImage* glyph = new CImage();
        CImageLayer* layer = new CImageLayer();
        uint8_t pixel[4] = {0, 0, 0, 255};
        ASSERT_EQ(take(layer->encode(1.0, 0, pixel, 1, 1, 32, 0, -1, 0, 0, 4.4, 1, true)), Lines{});
        glyph->layers.append(layer);
        ASSERT_TRUE(font.setImage((int32_t)code, glyph));
    }
    // An image without layers can be stored and written, but getGlyph treats its character as
    // lacking.
    CImage* empty = new CImage();
    ASSERT_TRUE(font.setImage(66, empty));
    Bytes bytes = writeBytes(font);

    CFont read;
    ASSERT_EQ(readBytes(read, bytes), Lines{});
    EXPECT_EQ(read.getKind(), 0x746E6F66);
    EXPECT_EQ(read.ascent, 14);
    EXPECT_EQ(read.topGap, 3);
    // The highest code is 0x2206, so the count is one more. Code 10 is stored as well, though
    // getGlyph hides it.
    EXPECT_EQ(read.getImageCount(), 0x2207);
    EXPECT_EQ(read.getGlyph(10), nullptr); // below 32
    EXPECT_NE(read.getGlyph(32), nullptr);
    EXPECT_EQ(read.getGlyph(65)->getLayer(0)->advance, 4.0); // whole pixels
    EXPECT_EQ(read.getGlyph(66), nullptr);                   // no layer
    EXPECT_EQ(read.getGlyph(67), nullptr);
    EXPECT_NE(read.getGlyph(0x2206), nullptr);
    EXPECT_EQ(read.getGlyph(0x2207), nullptr);

    CFont tool;
    tool.keepAllVariants = true;
    ASSERT_EQ(readBytes(tool, bytes), Lines{});
    EXPECT_EQ(writeBytes(tool), bytes);

    // Another version leaves a new font empty.
    RecordBuilder r;
    // The whole record of version 1 follows a version field of 2, so its contents must be left
    // unread without an error.
    r.i32(2).raw(bytes);
    CFont other;
    EXPECT_EQ(readBytes(other, r.bytes), Lines{});
    EXPECT_EQ(other.getImageCount(), 0);
    EXPECT_EQ(other.ascent, 0);
}

// A character the font lacks is drawn as the font's replacement mark (the
// image at SUB, 0x1A), a control character as nothing; a font without a
// mark (made before it) draws what it lacks as nothing.
TEST(CFontTest, ACharacterTheFontLacksIsDrawnAsItsReplacementMark)
{
    UIScaleScope scale(1.0);
    // Makes a new image at each call, so glyphs can be told apart by their address.
    auto glyph = [] {
        CImage* image = new CImage();
        CImageLayer* layer = new CImageLayer();
        uint8_t pixel[4] = {0, 0, 0, 255};
        EXPECT_EQ(take(layer->encode(1.0, 0, pixel, 1, 1, 32, 0, -1, 0, 0, 4.0, 1, true)), Lines{});
        image->layers.append(layer);
        return image;
    };
    CFont marked, unmarked;
    for (CFont* font : {&marked, &unmarked})
        ASSERT_TRUE(font->setImage('A', glyph()));
    ASSERT_TRUE(marked.setImage(0x1A, glyph()));
    CFont read;
    ASSERT_EQ(readBytes(read, writeBytes(marked)), Lines{});
    CImage* const mark = read.getImage(0x1A);
    ASSERT_NE(mark, nullptr);

    struct Case {
        uint32_t code;
        bool marked; // drawn as the mark, else as nothing
    };
    // 0x1A counts as a control character and draws nothing, although its image exists. 0x9F is the
    // last of the upper control characters, and 0xA0 right after it already gets the mark.
    const Case cases[] = {
        {0x20AC, true}, {0xB0, true},  {0x4E2D, true}, {0xD83D, true}, {0xFFFD, true}, {0xA0, true},
        {0x1A, false},  {0x09, false}, {0x0A, false},  {0x7F, false},  {0x85, false},  {0x9F, false},
    };
    for (const Case& c : cases) {
        // This font has no image at 0x1B, so U+FFFD gets the mark like other characters it lacks.
        EXPECT_EQ(read.getGlyphOrMark(c.code), c.marked ? mark : nullptr) << std::hex << c.code;
        EXPECT_EQ(unmarked.getGlyphOrMark(c.code), nullptr) << std::hex << c.code;
    }
    EXPECT_EQ(read.getGlyphOrMark('A'), read.getGlyph('A'));
    EXPECT_NE(read.getGlyphOrMark('A'), nullptr);

    // A font with U+FFFD's glyph (at ESC, 0x1B) draws U+FFFD with it, and
    // ESC, a control character, still as nothing.
    ASSERT_TRUE(marked.setImage(0x1B, glyph()));
    // A second font is read because the one read earlier does not see images added to the source
    // afterwards.
    CFont replacing;
    ASSERT_EQ(readBytes(replacing, writeBytes(marked)), Lines{});
    ASSERT_NE(replacing.getImage(0x1B), nullptr);
    // getGlyph itself leads U+FFFD to the image at 0x1B, so the mark at 0x1A is not used for it,
    // while other lacking characters still get that mark.
    EXPECT_EQ(replacing.getGlyph(0xFFFD), replacing.getImage(0x1B));
    EXPECT_EQ(replacing.getGlyphOrMark(0xFFFD), replacing.getImage(0x1B));
    EXPECT_EQ(replacing.getGlyphOrMark(0x1B), nullptr);
    EXPECT_EQ(replacing.getGlyphOrMark(0x4E2D), replacing.getImage(0x1A));
}
