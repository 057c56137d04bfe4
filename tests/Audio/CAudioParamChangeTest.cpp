/*
 * Checks the byte record that carries a parameter change between two sides. A record is nine
 * 32-bit fields, then the values: doubles for plain numbers, or item ids followed by the items
 * themselves for text. changeOf builds a change, written turns it into bytes, and Received reads
 * bytes back into a change whose values and items live in its buffer. Damaged records must fail
 * without touching what was read before.
 */
#include "Audio/CAudioParamChange.h"

#include "Core/CMemoryReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tmb;
using tmbtest::Bytes;
using tmbtest::Lines;

namespace {

using Values = std::vector<double>;

// Packs fields into the record's byte order independently of the machine, so the expected bytes
// can be written as numbers.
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

Bytes written(const CAudioParamChange& change)
{
    tmbtest::RecordingStream out;
    EXPECT_EQ(change.write(out), nullptr);
    return out.bytes;
}

// The count is in elements, not doubles: six values of element size 2 give a count of 3. The
// change keeps pointers to the values and the data, so both must outlive its use.
CAudioParamChange changeOf(int32_t dataType, int32_t first, const Values& values, const CAudioParamData* data = nullptr,
                           int32_t elementSize = 1)
{
    CAudioParamChange c;
    c.group = 0;
    c.firstElement = first;
    c.count = (int32_t)values.size() / elementSize;
    c.format.elementSize = elementSize;
    c.format.dataType = dataType;
    c.format.definitionVersion = 1;
    c.values = values.data();
    c.data = data;
    return c;
}

// Nine fields take 36 bytes and the double eight more, 44 in all. Plain numbers have no item list
// behind them.
const Bytes kFloatChange = {
    0x00, 0x00, 0x00, 0x00,                         // group 0
    0x01, 0x00, 0x00, 0x00,                         // first element 1
    0x01, 0x00, 0x00, 0x00,                         // count 1
    0x00, 0x00, 0x00, 0x00,                         // not replacing
    0x01, 0x00, 0x00, 0x00,                         // element size 1
    0x00, 0x00, 0x00, 0x00,                         // data type 0
    0x00, 0x00, 0x00, 0x00,                         // not single group
    0x00, 0x00, 0x00, 0x00,                         // not single element
    0x01, 0x00, 0x00, 0x00,                         // definition version 1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, // 0.5
};

const Bytes kTextHead = {
    0x00, 0x00, 0x00, 0x00, // group 0
    0x01, 0x00, 0x00, 0x00, // first element 1
    0x01, 0x00, 0x00, 0x00, // count 1
    0x00, 0x00, 0x00, 0x00, // not replacing
    0x01, 0x00, 0x00, 0x00, // element size 1
    0x01, 0x00, 0x00, 0x00, // data type 1
    0x00, 0x00, 0x00, 0x00, // not single group
    0x00, 0x00, 0x00, 0x00, // not single element
    0x01, 0x00, 0x00, 0x00, // definition version 1
};
// Text values travel as 32-bit ids, not as doubles. The numbers after the id are the item count,
// then the item's id, type and length, and last its bytes.
const Bytes kTextTail = {
    0x01, 0x00, 0x00, 0x00,                                                                   // id 1
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, // one item: id 1,
    0x00, 0x52,                                                                               // text, "R"
};

// Reads a record into a fresh change and buffer.
struct Received {
    // After a read the change points into the buffer beside it, so the two belong together; a
    // copied change still refers to the first object's buffer.
    CAudioParamChange change;
    CAudioParamChangeBuffer buffer;
    CError* readFrom(const Bytes& bytes)
    {
        CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
        return change.read(reader, buffer);
    }
};

} // namespace

TEST(CAudioParamChangeTest, FloatChangeOfOneElement)
{
    Values v = {0.5};
    EXPECT_EQ(written(changeOf(0, 1, v)), kFloatChange);

    Received r;
    int owner = 0;
    r.change.originator = &owner;
    ASSERT_EQ(r.readFrom(kFloatChange), nullptr);
    EXPECT_EQ(r.change.group, 0);
    EXPECT_EQ(r.change.firstElement, 1);
    EXPECT_EQ(r.change.count, 1);
    EXPECT_FALSE(r.change.isReplacing);
    EXPECT_EQ(r.change.format, changeOf(0, 1, v).format);
    EXPECT_EQ(r.change.values, r.buffer.values.begin());
    EXPECT_EQ(r.change.values[0], 0.5);
    EXPECT_EQ(r.change.originator, &owner); // not part of the record
    EXPECT_EQ(written(r.change), kFloatChange);
}

TEST(CAudioParamChangeTest, TextChangeCarriesItsItemsAfterTheIds)
{
    CAudioParamData source;
    source.addString("L");
    int32_t r = source.addString("R");
    Values ids = {(double)r};
    const Bytes expected = kTextHead + kTextTail;
    // 36 bytes of fields, 20 of id and item numbers and one letter make 57. "L" isn't used by the
    // change and so isn't sent, and "R" is renumbered to 1.
    ASSERT_EQ(expected.size(), 57u);
    EXPECT_EQ(written(changeOf(1, 1, ids, &source)), expected);

    Received back;
    // An item left from earlier use must be gone after the read, or ids in the new record could
    // meet old items.
    back.buffer.data.addString("stale");
    ASSERT_EQ(back.readFrom(expected), nullptr);
    EXPECT_EQ(back.change.data, &back.buffer.data);
    EXPECT_EQ(back.buffer.data.getCount(), 1);
    EXPECT_EQ(back.change.data->getString(CAudioParamData::idFromValue(back.change.values[0])).toUtf8(), "R");
    EXPECT_EQ(written(back.change), expected);
}

TEST(CAudioParamChangeTest, EmptyChangesAndSharedItems)
{
    EXPECT_EQ(written(changeOf(0, 0, {})).size(), 36u);
    // An empty text change still ends with an item count of 0, which explains 40 bytes against 36
    // for plain numbers.
    Bytes emptyText = written(changeOf(1, 0, {}));
    EXPECT_EQ(emptyText.size(), 40u);
    EXPECT_EQ(Bytes(emptyText.end() - 4, emptyText.end()), le32({0}));

    // Two values naming one item become two items.
    CAudioParamData source;
    int32_t id = source.addString("x");
    Values same = {(double)id, (double)id};
    Bytes bytes = written(changeOf(1, 0, same, &source));
    const Bytes item = le32({1, 1}) + Bytes{'x'};
    // The list starts with the ids 1 and 2, the item count 2 and the first item's id 1; then come
    // its type, length and letter, and the same again under id 2.
    EXPECT_EQ(Bytes(bytes.begin() + 36, bytes.end()), le32({1, 2, 2, 1}) + item + le32({2}) + item);
}

TEST(CAudioParamChangeTest, FlagsAndValueListPlacement)
{
    Bytes replacing = kFloatChange;
    // Offset 12 is the fourth field, the replacing flag. Any value other than 0 counts as true,
    // here 7.
    tmbtest::putInt32(replacing, 12, 7);
    Received r;
    ASSERT_EQ(r.readFrom(replacing), nullptr);
    EXPECT_TRUE(r.change.isReplacing);

    struct Case {
        int32_t count;
        bool inlineList;
    };
    // With two values per element these are 6, 16 and 18 doubles. The list stays inside the buffer
    // object up to 16 and moves out beyond that, so the last two cases sit on either side of the
    // limit.
    for (const Case& c : {Case{3, true}, Case{8, true}, Case{9, false}}) {
        SCOPED_TRACE(c.count);
        Values v(c.count * 2);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = (double)i;
        Received x;
        ASSERT_EQ(x.readFrom(written(changeOf(0, 0, v, nullptr, 2))), nullptr);
        EXPECT_EQ(x.buffer.values.isInline(), c.inlineList);
        EXPECT_EQ(Values(x.change.values, x.change.values + v.size()), v);
    }
}

TEST(CAudioParamChangeTest, GroupAllIsAnOrdinaryRecord)
{
    Values v = {1.0, 2.0};
    CAudioParamChange c = changeOf(0, 0, v);
    // The value 9999 is accepted as a special group, although 5000 is refused as out of range in
    // the damaged records below.
    c.group = CAudioParamChange::GroupAll;
    c.isReplacing = true;
    c.format.isSingleGroup = true;
    Bytes bytes = written(c);
    Received r;
    ASSERT_EQ(r.readFrom(bytes), nullptr);
    EXPECT_EQ(r.change.group, 9999);
    EXPECT_TRUE(r.change.format.isSingleGroup);
    EXPECT_EQ(written(r.change), bytes);
}

TEST(CAudioParamChangeTest, ReceivedChangeAppliesToAStorage)
{
    CAudioParamStorage storage;
    CAudioParamFormat f;
    f.elementSize = 1;
    f.dataType = CAudioParamData::kTypeString;
    f.definitionVersion = 1;
    storage.reset(f);
    Received r;
    ASSERT_EQ(r.readFrom(kTextHead + kTextTail), nullptr);
    storage.setValues(r.change);
    // The record sets element 1 of an empty group, so the storage has to fill in element 0 and
    // ends up with two.
    EXPECT_EQ(storage.getElementCount(0), 2);
    // The id is looked up in the storage's own data, which shows that the text was taken over from
    // the received buffer.
    EXPECT_EQ(storage.data.getString(CAudioParamData::idFromValue(storage.getGroupValues(0)[1])).toUtf8(), "R");
}

// A damaged record is an error; the record and the buffer stay as they were.
TEST(CAudioParamChangeTest, DamagedRecordsFailAndChangeNothing)
{
    const std::string loc = "/libtmb/Sources/Audio/CAudioParamStorage";
    auto head = [](int32_t group, int32_t first, int32_t count, int32_t esize, int32_t dtype) {
        return le32({group, first, count, 0, esize, dtype, 0, 0, 1});
    };
    struct Case {
        const char* name;
        Bytes record;
        Lines lines;
    };
    // Several cases aim at arithmetic on unchecked fields. A count of 1 << 20 times an element
    // size of 4096 is 2^32, which wraps to 0 in 32 bits, and 100000 doubles need 800000 bytes
    // where none remain. The cut record holds three of the nine fields, so it fails at byte 12
    // asking for four more. Each expected list starts with the cause and ends with the outermost
    // position.
    const Case cases[] = {
        {"negative count", head(0, 0, -1, 1, 0), {"Invalid change range (group 0, first element 0, count -1).", loc + "( 663 )"}},
        {"negative first element",
         head(0, -5, 1, 1, 0),
         {"Invalid change range (group 0, first element -5, count 1).", loc + "( 663 )"}},
        {"group beyond the bound",
         head(5000, 0, 0, 1, 0),
         {"Invalid change range (group 5000, first element 0, count 0).", loc + "( 663 )"}},
        {"negative group", head(-1, 0, 0, 1, 0), {"Invalid change range (group -1, first element 0, count 0).", loc + "( 663 )"}},
        {"gap beyond the bound",
         head(0, 1 << 30, 1, 1, 0),
         {"Invalid change range (group 0, first element 1073741824, count 1).", loc + "( 663 )"}},
        {"count times size overflows",
         head(0, 0, 1 << 20, 4096, 0),
         {"Invalid change range (group 0, first element 0, count 1048576).", loc + "( 663 )"}},
        {"element size 0", head(0, 0, 1, 0, 0), {"Unsupported change format (esize=0, dtype=0).", loc + "( 658 )"}},
        {"element size absurd",
         head(0, 0, 1, 100000, 0),
         {"Unsupported change format (esize=100000, dtype=0).", loc + "( 658 )"}},
        {"unknown data type", head(0, 0, 1, 1, 3), {"Unsupported change format (esize=1, dtype=3).", loc + "( 658 )"}},
        {"text of element size 2", head(0, 0, 1, 2, 1), {"Unsupported change format (esize=2, dtype=1).", loc + "( 658 )"}},
        {"values beyond the bytes",
         head(0, 0, 100000, 1, 0),
         {"Record data ends early (800000 bytes needed, 0 remain).", "/libtmb/Sources/Audio/CAudioParamData( 318 )",
          loc + "( 670 )"}},
        {"id not in the data record",
         head(0, 0, 1, 1, 1) + le32({2, 1, 1, 1, 1}) + Bytes{'R'},
         {"Item id 2 is not in the change's data items.", loc + "( 684 )"}},
        {"damaged data record",
         head(0, 0, 1, 1, 2) + le32({1, 1, 1, 4, 0}),
         {"Unknown data type 4 encountered", "/libtmb/Sources/Audio/CAudioParamData( 289 )", loc + "( 679 )"}},
        {"cut in the fields",
         le32({0, 0, 0}),
         {"Premature end of memory resource while reading (pos 12, count 4, size 12).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Audio/../Core/CInputStream( 123 )",
          loc + "( 652 )"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received r;
        // A good record is read first, so that the failing read has something it could spoil.
        ASSERT_EQ(r.readFrom(kTextHead + kTextTail), nullptr);
        const CAudioParamChange before = r.change;
        const double* valuesBefore = r.change.values;
        const double idBefore = r.buffer.values[0];
        EXPECT_EQ(tmbtest::take(r.readFrom(c.record)), c.lines);
        EXPECT_EQ(r.change.group, before.group);
        EXPECT_EQ(r.change.firstElement, before.firstElement);
        EXPECT_EQ(r.change.count, before.count);
        EXPECT_EQ(r.change.format, before.format);
        // The pointer itself is compared: a failed read may neither replace the value list nor
        // move it.
        EXPECT_EQ(r.change.values, valuesBefore);
        EXPECT_EQ(r.buffer.values.getCount(), 1);
        EXPECT_EQ(r.buffer.values[0], idBefore);
        EXPECT_EQ(r.buffer.data.getString(CAudioParamData::idFromValue(idBefore)).toUtf8(), "R");
    }
}

TEST(CAudioParamChangeTest, WriteRefusesWhatNoReaderTakes)
{
    // Data type 5 is refused even with no values to write, and before the first byte, so the
    // stream stays empty.
    CAudioParamChange c = changeOf(5, 0, {});
    tmbtest::RecordingStream out;
    EXPECT_EQ(tmbtest::take(c.write(out)),
              (Lines{"Invalid change format (esize=1, dtype=5, count=0).", "/libtmb/Sources/Audio/CAudioParamStorage( 612 )"}));
    EXPECT_TRUE(out.bytes.empty());

    Values v = {1.0};
    // Nine fields and one value make ten writes, and each is made to fail in turn. The stream's
    // own error must come first, followed by at least one line added on the way out.
    for (int failAt = 1; failAt <= 10; ++failAt) {
        SCOPED_TRACE(failAt);
        tmbtest::RecordingStream failing(failAt);
        Lines lines = tmbtest::take(changeOf(0, 0, v).write(failing));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Disk full.");
    }
}
