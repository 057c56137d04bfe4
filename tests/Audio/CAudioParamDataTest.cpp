#include "Audio/CAudioParamData.h"

#include "Core/CByteBlock.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tmb;
using tmbtest::Bytes;
using tmbtest::Lines;

namespace {

Bytes saved(const CAudioParamData& set)
{
    tmbtest::RecordingStream out;
    EXPECT_EQ(set.save(out), nullptr);
    return out.bytes;
}

Bytes le32(std::initializer_list<int32_t> values)
{
    Bytes b;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An input stream that cannot tell its size (as a decompressing stream):
// readers must bound what they allocate by what arrives.
class PlainStream : public CInputStream {
public:
    explicit PlainStream(const Bytes& bytes) : reader(bytes.data(), (int32_t)bytes.size()) {}
    CError* consume(int32_t count) override { return reader.consume(count); }
    CError* read(void* destination, int32_t count) override { return reader.read(destination, count); }
    CMemoryReader reader;
};

// A set holding item 1 = "L" and item 2 = "R".
const Bytes kLR = {
    0x02, 0x00, 0x00, 0x00,       // item count 2
    0x01, 0x00, 0x00, 0x00,       // id 1
    0x01, 0x00, 0x00, 0x00,       // type 1 (text)
    0x01, 0x00, 0x00, 0x00, 0x4C, // byte count 1, "L"
    0x02, 0x00, 0x00, 0x00,       // id 2
    0x01, 0x00, 0x00, 0x00,       // type 1
    0x01, 0x00, 0x00, 0x00, 0x52, // byte count 1, "R"
};

std::string textOf(const CAudioParamData& set, int32_t id)
{
    return set.getString(id).toUtf8();
}

} // namespace

TEST(CAudioParamDataTest, WritesAndReadsTheTwoTextItems)
{
    CAudioParamData set;
    EXPECT_EQ(set.addString("L"), 1);
    EXPECT_EQ(set.addString("R"), 2);
    EXPECT_EQ(saved(set), kLR);

    CAudioParamData back;
    CMemoryReader reader(kLR.data(), (int32_t)kLR.size());
    ASSERT_EQ(back.load(reader), nullptr);
    EXPECT_EQ(tmbtest::positionOf(reader), kLR.size());
    EXPECT_EQ(back.lastId, 2);
    EXPECT_EQ(textOf(back, 1), "L");
    EXPECT_EQ(textOf(back, 2), "R");
    EXPECT_EQ(saved(back), kLR);
    EXPECT_EQ(saved(CAudioParamData()), le32({0}));
}

TEST(CAudioParamDataTest, LoadRebuildsLastIdFromTheIdsRead)
{
    struct Case {
        const char* name;
        Bytes record;
        int32_t lastId;
        int32_t items;
        size_t bytesRead;
        int32_t nextId;
    };
    const Bytes text = le32({1, 1}) + Bytes{'x'};
    const Case cases[] = {
        {"zero count", le32({0, 77}), 0, 0, 4, 1},
        {"negative count", le32({-3, 77}), 0, 0, 4, 1},
        {"ids 5 and 3", le32({2, 5}) + text + le32({3}) + text, 5, 2, 30, 6},
        {"negative ids", le32({2, -5}) + text + le32({-1}) + text, 0, 2, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParamData set;
        set.addString("old");
        CMemoryReader reader(c.record.data(), (int32_t)c.record.size());
        ASSERT_EQ(set.load(reader), nullptr);
        EXPECT_EQ(tmbtest::positionOf(reader), c.bytesRead);
        EXPECT_EQ(set.lastId, c.lastId);
        EXPECT_EQ(set.getCount(), c.items);
        EXPECT_EQ(set.addString("new"), c.nextId);
    }
}

TEST(CAudioParamDataTest, RecordNamingAnIdTwiceKeepsTheLaterItemAndWritesBackAscending)
{
    const Bytes record = le32({3, 4, 1, 1}) + Bytes{'a'} + le32({2, 1, 1}) + Bytes{'b'} + le32({4, 1, 1}) + Bytes{'c'};
    CAudioParamData set;
    CMemoryReader reader(record.data(), (int32_t)record.size());
    ASSERT_EQ(set.load(reader), nullptr);
    EXPECT_EQ(set.getCount(), 2);
    EXPECT_EQ(textOf(set, 4), "c");
    EXPECT_EQ(saved(set), le32({2, 2, 1, 1}) + Bytes{'b'} + le32({4, 1, 1}) + Bytes{'c'});
}

TEST(CAudioParamDataTest, RawItemsRoundTripInPlaceAndOnTheHeap)
{
    CAudioParamData set;
    int32_t small = set.addRaw();
    int32_t large = set.addRaw();
    Bytes big = tmbtest::pattern(40);
    set.getRaw(small)->setBytes("abc", 3);
    set.getRaw(large)->setBytes(big.data(), 40);
    EXPECT_TRUE(set.getRaw(small)->block.isInline());
    EXPECT_FALSE(set.getRaw(large)->block.isInline());
    EXPECT_EQ(set.getString(small).getLength(), 0); // not a text item

    Bytes bytes = saved(set);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 19), (le32({2, 1, 2, 3}) + Bytes{'a', 'b', 'c'}));
    CAudioParamData back;
    CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
    ASSERT_EQ(back.load(reader), nullptr);
    ASSERT_NE(back.getRaw(large), nullptr);
    EXPECT_EQ(tmbtest::bytesOf(back.getRaw(large)->block), big);
    EXPECT_EQ(back.getRaw(small)->getSize(), 3);
    EXPECT_EQ(back.getRaw(1234), nullptr);
}

TEST(CAudioParamDataTest, ImportCopiesIntoFreshIdsAndNeverShares)
{
    CAudioParamData source;
    int32_t id = source.addString("Left");
    CAudioParamData set;
    set.addString("x");
    int32_t a = set.importItem(id, source);
    int32_t b = set.importItem(id, source);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
    static_cast<CAudioParamDataItemString*>(set.getItem(a))->text = "changed";
    set.removeItem(a);
    EXPECT_EQ(textOf(set, b), "Left");
    EXPECT_EQ(textOf(source, id), "Left");
    EXPECT_EQ(set.lastId, 3); // removing keeps the counter

    // From itself, and for an id the source does not hold: an empty item of
    // the asked type, so every id handed out names an item.
    int32_t self = set.importItem(b, set);
    EXPECT_EQ(textOf(set, self), "Left");
    int32_t missingText = set.importItem(99, source);
    int32_t missingRaw = set.importItem(99, source, CAudioParamData::kTypeRaw);
    ASSERT_NE(set.getItem(missingText), nullptr);
    EXPECT_EQ(set.getItem(missingText)->getType(), CAudioParamData::kTypeString);
    ASSERT_NE(set.getRaw(missingRaw), nullptr);
    EXPECT_EQ(set.getRaw(missingRaw)->getSize(), 0);
    set.removeItem(12345); // ignored
}

TEST(CAudioParamDataTest, WideTextStaysWideAndIsWrittenAsUtf8)
{
    CAudioParamData set;
    int32_t id = set.addString(tmbtest::stringOf({0x41, 0x20AC}, true)); // "A€"
    CAudioParamData copy;
    copy.assign(set);
    EXPECT_TRUE(copy.getString(id).isWide());
    EXPECT_EQ(copy.lastId, 1);
    EXPECT_EQ(saved(copy), (le32({1, 1, 1, 4}) + Bytes{'A', 0xE2, 0x82, 0xAC}));
    int32_t narrow = copy.addString("B");
    EXPECT_FALSE(copy.getString(narrow).isWide());
}

TEST(CAudioParamDataTest, IdsComeFromValuesRoundedHalfAwayFromZero)
{
    EXPECT_EQ(CAudioParamData::idFromValue(2.5), 3);
    EXPECT_EQ(CAudioParamData::idFromValue(-2.5), -3);
    EXPECT_EQ(CAudioParamData::idFromValue(2.4999), 2);
    EXPECT_EQ(CAudioParamData::idFromValue(1e300), INT32_MAX);
    EXPECT_EQ(CAudioParamData::idFromValue(-1e300), INT32_MIN);
    EXPECT_EQ(CAudioParamData::idFromValue(std::nan("")), 0);
}

TEST(CAudioParamDataTest, AfterTheLargestIdNewIdsTakeTheLowestFreeOne)
{
    const Bytes record = le32({2, 1, 1, 0, INT32_MAX, 1, 0});
    CAudioParamData set;
    CMemoryReader reader(record.data(), (int32_t)record.size());
    ASSERT_EQ(set.load(reader), nullptr);
    EXPECT_EQ(set.lastId, INT32_MAX);
    EXPECT_EQ(set.addString("z"), 2);
    EXPECT_EQ(set.getCount(), 3);
}

// A damaged record is an error, and the set keeps what it held before.
TEST(CAudioParamDataTest, DamagedRecordsFailAndLeaveTheSetUnchanged)
{
    struct Case {
        const char* name;
        Bytes record;
        Lines lines;
    };
    const Case cases[] = {
        {"unknown type",
         le32({1, 7, 3, 0}),
         {"Unknown data type 3 encountered", "/libtmb/Sources/Audio/CAudioParamData( 289 )"}},
        {"count beyond the bytes",
         le32({1000000, 1, 1, 0}),
         {"Item count 1000000 exceeds the data that remains (12 bytes).",
          "/libtmb/Sources/Audio/CAudioParamData( 266 )"}},
        {"negative raw size",
         le32({1, 1, 2, -1}),
         {"Invalid raw data size -1.", "/libtmb/Sources/Audio/CAudioParamData( 113 )",
          "/libtmb/Sources/Audio/CAudioParamData( 293 )"}},
        {"raw size beyond the bytes",
         le32({1, 1, 2, 50000000}) + Bytes{1, 2},
         {"Record data ends early (50000000 bytes needed, 2 remain).",
          "/libtmb/Sources/Audio/CAudioParamData( 318 )", "/libtmb/Sources/Audio/CAudioParamData( 118 )",
          "/libtmb/Sources/Audio/CAudioParamData( 293 )"}},
        {"short text",
         le32({1, 1, 1, 5}) + Bytes{'a', 'b'},
         {"Premature end of memory resource while reading (pos 16, count 5, size 18).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Core/CInputStream( 166 )",
          "/libtmb/Sources/Audio/CAudioParamData( 66 )", "/libtmb/Sources/Audio/CAudioParamData( 293 )"}},
        {"missing type",
         le32({2, 1, 1, 8}) + Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'} + le32({2}),
         {"Premature end of memory resource while reading (pos 28, count 4, size 28).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Audio/../Core/CInputStream( 123 )",
          "/libtmb/Sources/Audio/CAudioParamData( 276 )"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParamData set;
        set.addString("L");
        set.addString("R");
        CMemoryReader reader(c.record.data(), (int32_t)c.record.size());
        EXPECT_EQ(tmbtest::take(set.load(reader)), c.lines);
        EXPECT_EQ(set.lastId, 2);
        EXPECT_EQ(saved(set), kLR);
    }
}

TEST(CAudioParamDataTest, StreamOfUnknownSizeIsReadAsTheBytesArrive)
{
    Bytes big = tmbtest::pattern(200000);
    CAudioParamData set;
    int32_t id = set.addRaw();
    set.getRaw(id)->setBytes(big.data(), (int32_t)big.size());
    Bytes record = saved(set);

    PlainStream whole(record);
    CAudioParamData back;
    ASSERT_EQ(back.load(whole), nullptr);
    EXPECT_EQ(tmbtest::bytesOf(back.getRaw(id)->block), big);

    // A huge declared size with few bytes behind it fails at the end of the
    // bytes, the set unchanged.
    Bytes damaged = le32({1, 1, 2, 60000000}) + tmbtest::pattern(1000);
    PlainStream shortStream(damaged);
    Lines lines = tmbtest::take(back.load(shortStream));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Premature end of memory resource while reading (pos 16, count 65536, size 1016).");
    EXPECT_EQ(tmbtest::bytesOf(back.getRaw(id)->block), big);
}

TEST(CAudioParamDataTest, WriteFailuresArePassedUpWithTheirPlace)
{
    CAudioParamData set;
    set.addString("L");
    for (int failAt = 1; failAt <= 4; ++failAt) {
        SCOPED_TRACE(failAt);
        tmbtest::RecordingStream out(failAt);
        Lines lines = tmbtest::take(set.save(out));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Disk full.");
        EXPECT_EQ(lines[1], "Test/RecordingStream( 7 )");
    }
}
