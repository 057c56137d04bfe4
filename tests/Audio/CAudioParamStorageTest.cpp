/*
 * Exercises a storage of grouped double values, with a default row that fills gaps, by changing,
 * saving and loading it. changeOf() wraps a caller's array in a change, setValues() applies it,
 * and groupOf(), rowOf() and textsOf() copy the outcome for comparison. For texts the doubles are
 * item ids, and setValues() imports the named items into the storage's own data set, where they
 * get ids of their own. saved() turns a storage into bytes, which are compared with expected
 * records or fed back to load(). One-group changes and load() need a storage that already has a
 * format, from reset(), initFromParam() or an all-groups change.
 */
#include "Audio/CAudioParamStorage.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CMemoryReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tmb;
using tmbtest::Bytes;
using tmbtest::Lines;

namespace {

using Values = std::vector<double>;
using Texts = std::vector<std::string>;

// Builds the integer parts of a record, least significant byte first, whatever the byte order of
// the machine. The cast to unsigned before the shift keeps negative input well defined: -1 becomes
// four FF bytes.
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

// The default version 0 matches the storages made with reset(floatFormat()). A one-group change
// with another version is ignored, so tests pass a version just where they want that or an
// all-groups change.
CAudioParamFormat floatFormat(int32_t elementSize = 1, int32_t version = 0)
{
    CAudioParamFormat f;
    f.elementSize = elementSize;
    f.dataType = CAudioParamData::kTypeFloat;
    f.definitionVersion = version;
    return f;
}

CAudioParamFormat textFormat()
{
    CAudioParamFormat f;
    f.elementSize = 1;
    f.dataType = CAudioParamData::kTypeString;
    return f;
}

// The change borrows the values and the data set and copies neither. A braced list lives until the
// end of the full expression, which is enough when the change goes straight into setValues(); a
// change kept in a variable needs a named vector.
CAudioParamChange changeOf(const CAudioParamFormat& format, int32_t group, int32_t first, const Values& values,
                           bool replacing = false, const CAudioParamData* data = nullptr)
{
    CAudioParamChange c;
    c.group = group;
    c.firstElement = first;
    // The count is in elements, not values: with element size 2, {9, 9} is one element, while a
    // text element is one id. A default format has element size 0, and the test for slots > 0
    // keeps the division from failing there.
    const int32_t slots = format.dataType == 0 ? format.elementSize : 1;
    c.count = slots > 0 ? (int32_t)values.size() / slots : (int32_t)values.size();
    c.isReplacing = replacing;
    c.format = format;
    c.values = values.data();
    c.data = data;
    return c;
}

Values groupOf(const CAudioParamStorage& s, int32_t g)
{
    // A float element takes elementSize values and any other element one. The pointer is not read
    // when the group has no values, so an empty group gives an empty vector.
    int32_t n = s.getElementCount(g) * (s.format.dataType == 0 ? s.format.elementSize : 1);
    const double* v = s.getGroupValues(g);
    return n > 0 ? Values(v, v + n) : Values();
}

Values rowOf(const CAudioParamStorage& s)
{
    return Values(s.defaultRow.begin(), s.defaultRow.end());
}

// The ids are doubles in the group and are turned back into item ids before the lookup in the
// storage's own data set, not in the set the change came from.
Texts textsOf(const CAudioParamStorage& s, int32_t g)
{
    Texts t;
    for (double id : groupOf(s, g))
        t.push_back(s.data.getString(CAudioParamData::idFromValue(id)).toUtf8());
    return t;
}

// Group -1 saves the whole storage, another number a record of that group alone. A failed save
// fails the test but does not stop it.
Bytes saved(const CAudioParamStorage& s, int32_t group = -1)
{
    tmbtest::RecordingStream out;
    EXPECT_EQ(s.save(out, group), nullptr);
    return out.bytes;
}

// A text item set with the given texts under ids 1, 2, ...
void fill(CAudioParamData& data, const Texts& texts)
{
    for (const std::string& t : texts)
        data.addString(CString(t.c_str()));
}

// A float storage with a default row and one group.
struct FloatStorage {
    CAudioParamStorage s;
    // The format has to be set first, since the defaults and the change are read by it. An empty
    // group0 leaves the storage with no groups at all, which differs from having an empty group 0.
    explicit FloatStorage(const Values& row, const Values& group0 = {})
    {
        s.reset(floatFormat());
        s.setDefaults(row.data(), (int32_t)row.size(), s.data);
        if (!group0.empty())
            s.setValues(changeOf(floatFormat(), 0, 0, group0));
    }
};

const Bytes kFloatOne = {
    0x01, 0x00, 0x00, 0x00,                         // version 1
    0x01, 0x00, 0x00, 0x00,                         // element size 1
    0x00, 0x00, 0x00, 0x00,                         // data type 0
    0x01, 0x00, 0x00, 0x00,                         // 1 group
    0x01, 0x00, 0x00, 0x00,                         // 1 element
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, // 1.0
};

// The text items stand before the groups, so the ids in a group can be checked against items
// already read.
const Bytes kTextLR = {
    0x01, 0x00, 0x00, 0x00, // version 1
    0x01, 0x00, 0x00, 0x00, // element size 1
    0x01, 0x00, 0x00, 0x00, // data type 1
    0x01, 0x00, 0x00, 0x00, // 1 group
    0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4C, // L
    0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x52,                         // R
    0x02, 0x00, 0x00, 0x00, // 2 elements
    0x01, 0x00, 0x00, 0x00, // id 1
    0x02, 0x00, 0x00, 0x00, // id 2
};

} // namespace

TEST(CAudioParamStorageTest, FloatRecordOfOneValue)
{
    FloatStorage f({0.0}, {1.0});
    EXPECT_EQ(saved(f.s), kFloatOne);

    CAudioParamStorage back;
    // Needed before load(): a record is refused unless its element size and data type match the
    // storage's.
    back.reset(floatFormat());
    CMemoryReader reader(kFloatOne.data(), (int32_t)kFloatOne.size());
    ASSERT_EQ(back.load(reader), nullptr);
    EXPECT_EQ(back.getGroupCount(), 1);
    EXPECT_EQ(groupOf(back, 0), Values{1.0});
    EXPECT_EQ(saved(back), kFloatOne);
}

TEST(CAudioParamStorageTest, TextRecordOfTwoElements)
{
    CAudioParamData source;
    fill(source, {"L", "R"});
    CAudioParamStorage s;
    s.reset(textFormat());
    s.setValues(changeOf(textFormat(), 0, 0, {2, 1}, false, &source)); // ids in reverse
    // This replaces both items of the first change with newly imported ones, so the ids held are
    // no longer simply 1 and 2. The record must not show that.
    s.setValues(changeOf(textFormat(), 0, 0, {1, 2}, false, &source));
    EXPECT_EQ(textsOf(s, 0), (Texts{"L", "R"}));
    ASSERT_EQ(kTextLR.size(), 58u);
    EXPECT_EQ(saved(s), kTextLR); // renumbered 1, 2 whatever the ids held

    CAudioParamStorage back;
    back.reset(textFormat());
    fill(back.data, {"a", "b", "c"}); // ids 1..3 used before: new ones continue above
    CMemoryReader reader(kTextLR.data(), (int32_t)kTextLR.size());
    ASSERT_EQ(back.load(reader), nullptr);
    EXPECT_EQ(textsOf(back, 0), (Texts{"L", "R"}));
    // The ids 1 to 3 were handed out before the load, so L and R get 4 and 5. Saving numbers them
    // 1 and 2 again, which makes the bytes equal to the record read.
    EXPECT_EQ(groupOf(back, 0), (Values{4, 5}));
    EXPECT_EQ(saved(back), kTextLR);
}

TEST(CAudioParamStorageTest, OneGroupChangeGrowsGroupsAndFillsGapsFromTheRow)
{
    // Group 3 of a storage with one group: empty groups 1 and 2, group 3
    // filled from the row up to the first element.
    FloatStorage a({7, 8}, {1});
    a.s.setValues(changeOf(floatFormat(), 3, 3, {9}));
    EXPECT_EQ(a.s.getGroupCount(), 4);
    EXPECT_EQ(a.s.getElementCount(1), 0);
    EXPECT_EQ(a.s.getElementCount(2), 0);
    EXPECT_EQ(groupOf(a.s, 3), (Values{7, 8, 7, 9})); // row element e, else row element 0

    // First element 5 on a group of 2 elements.
    FloatStorage b({10, 11, 12}, {1, 2});
    b.s.setValues(changeOf(floatFormat(), 0, 5, {6}));
    // Elements 0 and 1 were there. Element 2 takes row element 2, which is 12; elements 3 and 4
    // lie past the row and take its element 0, which is 10; then comes the new 6.
    EXPECT_EQ(groupOf(b.s, 0), (Values{1, 2, 12, 10, 10, 6}));

    // Element size 2: row elements are pairs.
    CAudioParamStorage c;
    c.reset(floatFormat(2));
    Values row = {1, 2, 3, 4};
    // The count passed to setDefaults() is in values, so these 4 values make two row elements, {1,
    // 2} and {3, 4}. Element 2 of the group below is past them and repeats {1, 2}.
    c.setDefaults(row.data(), 4, c.data);
    c.setValues(changeOf(floatFormat(2), 0, 3, {9, 9}));
    EXPECT_EQ(groupOf(c, 0), (Values{1, 2, 3, 4, 1, 2, 9, 9}));

    // An empty row fills zeros (numbers) or new empty items (texts).
    FloatStorage d({});
    d.s.setValues(changeOf(floatFormat(), 0, 2, {5}));
    EXPECT_EQ(groupOf(d.s, 0), (Values{0, 0, 5}));
    CAudioParamStorage t;
    t.reset(textFormat());
    CAudioParamData source;
    fill(source, {"x"});
    t.setValues(changeOf(textFormat(), 0, 1, {1}, false, &source));
    EXPECT_EQ(textsOf(t, 0), (Texts{"", "x"}));
    // One item for the empty element that fills the gap and one for "x": a gap element gets an
    // item of its own and not a null id.
    EXPECT_EQ(t.data.getCount(), 2);
}

TEST(CAudioParamStorageTest, ReplacingDecidesWhetherLaterElementsStay)
{
    FloatStorage keep({0}, {0, 1, 2, 3, 4, 5});
    // Elements 1 and 2 are overwritten. Without the replacing flag the elements from 3 on stay;
    // with it, as in the next block, the group ends after the last new element.
    keep.s.setValues(changeOf(floatFormat(), 0, 1, {8, 9}));
    EXPECT_EQ(groupOf(keep.s, 0), (Values{0, 8, 9, 3, 4, 5}));

    FloatStorage cut({0}, {0, 1, 2, 3, 4, 5});
    cut.s.setValues(changeOf(floatFormat(), 0, 1, {8, 9}, true));
    EXPECT_EQ(groupOf(cut.s, 0), (Values{0, 8, 9}));

    cut.s.setValues(changeOf(floatFormat(), 0, 0, {}, true));
    EXPECT_EQ(cut.s.getElementCount(0), 0);

    // For texts a replacing change of nothing deletes the group's items.
    CAudioParamData source;
    fill(source, {"a", "b", "c"});
    CAudioParamStorage t;
    t.reset(textFormat());
    t.setValues(changeOf(textFormat(), 0, 0, {1, 2, 3}, false, &source));
    EXPECT_EQ(t.data.getCount(), 3);
    // Element 1 gets a fresh copy of "c" and the item of "b" is deleted, so the item count stays
    // 3. The two elements reading "c" name two separate items.
    t.setValues(changeOf(textFormat(), 0, 1, {3}, false, &source));
    EXPECT_EQ(textsOf(t, 0), (Texts{"a", "c", "c"}));
    EXPECT_EQ(t.data.getCount(), 3); // the replaced item went
    t.setValues(changeOf(textFormat(), 0, 0, {}, true, &source));
    EXPECT_EQ(t.data.getCount(), 0);
}

TEST(CAudioParamStorageTest, ChangesThatDoNotFitAreIgnored)
{
    CAudioParamStorage fresh;
    // The change carries the same default format as the storage and is still ignored, because the
    // storage has no values until it is reset or given an all-groups change.
    fresh.setValues(changeOf(CAudioParamFormat(), 0, 0, {1}));
    EXPECT_EQ(fresh.getGroupCount(), 0); // no values yet

    // Named vectors, because the changes in the table keep pointers to them until the loop below
    // has run.
    const Values five = {5};
    const Values pair = {5, 5};
    struct Case {
        const char* name;
        CAudioParamChange change;
    };
    CAudioParamChange negativeCount = changeOf(floatFormat(), 0, 0, five);
    negativeCount.count = -1;
    CAudioParamChange missingValues = changeOf(floatFormat(), 0, 0, five);
    missingValues.values = nullptr;
    // Each entry spoils one property of a change that would otherwise apply. kMaxGroups is itself
    // already too high for a group index. With kMaxGroupValues as first element, one more value
    // makes a group longer than the bound, and with INT32_MAX the sum of first element and count
    // would not fit in 32 bits, so the range has to be tested without forming it there.
    const Case cases[] = {
        {"other definition version", changeOf(floatFormat(1, 3), 0, 0, five)},
        {"other element size", changeOf(floatFormat(2), 0, 0, pair)},
        {"negative group", changeOf(floatFormat(), -1, 0, five)},
        {"group beyond the bound", changeOf(floatFormat(), CAudioParamFormat::kMaxGroups, 0, five)},
        {"negative first element", changeOf(floatFormat(), 0, -2, five)},
        {"gap beyond the bound", changeOf(floatFormat(), 0, CAudioParamFormat::kMaxGroupValues, five)},
        {"first element near overflow", changeOf(floatFormat(), 0, INT32_MAX, five)},
        {"negative count", negativeCount},
        {"no values", missingValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new storage for each case, so a change wrongly accepted in one cannot affect the next.
        FloatStorage f({0}, {1, 2});
        f.s.setValues(c.change);
        EXPECT_EQ(f.s.getGroupCount(), 1);
        EXPECT_EQ(groupOf(f.s, 0), (Values{1, 2}));
    }
}

TEST(CAudioParamStorageTest, AllGroupsChangeLeavesOneGroupAndSetsTheRow)
{
    FloatStorage f({0}, {1});
    for (int32_t g = 1; g < 4; ++g)
        f.s.setValues(changeOf(floatFormat(), g, 0, {1, 1}));
    ASSERT_EQ(f.s.getGroupCount(), 4);
    EXPECT_TRUE(f.s.groupValues.isInline() && f.s.elementCounts.isInline()); // no block for the lists
    // Unlike a one-group change, this one is accepted with another version, and the storage takes
    // that version over.
    f.s.setValues(changeOf(floatFormat(1, 2), CAudioParamChange::GroupAll, 1, {4, 5, 6}));
    EXPECT_EQ(f.s.getGroupCount(), 1);
    EXPECT_EQ(f.s.format.definitionVersion, 2);
    EXPECT_EQ(rowOf(f.s), (Values{4, 5, 6})); // whatever the first element
    // The row is replaced before group 0 is filled: the gap at element 0 takes 4 from the new row,
    // not 0 from the old one.
    EXPECT_EQ(groupOf(f.s, 0), (Values{4, 4, 5, 6}));

    f.s.setValues(changeOf(floatFormat(), CAudioParamChange::GroupAll, 0, {}));
    EXPECT_EQ(f.s.getGroupCount(), 1);
    EXPECT_EQ(f.s.getElementCount(0), 0);
    EXPECT_TRUE(rowOf(f.s).empty());

    // Its items are imported twice: once for the row, once for group 0.
    CAudioParamData source;
    fill(source, {"L", "R"});
    CAudioParamStorage t;
    // This storage was not reset. The all-groups change itself supplies the format and sets
    // hasValues.
    t.setValues(changeOf(textFormat(), CAudioParamChange::GroupAll, 0, {1, 2}, true, &source));
    EXPECT_TRUE(t.hasValues);
    EXPECT_EQ(t.data.getCount(), 4);
    EXPECT_EQ(textsOf(t, 0), (Texts{"L", "R"}));
}

TEST(CAudioParamStorageTest, ChangeMadeFromTheStoragesOwnValuesAndItems)
{
    // The values point into group 0 and the ids name the storage's own
    // items: both are taken before anything moves.
    CAudioParamData source;
    fill(source, {"a", "b"});
    CAudioParamStorage t;
    t.reset(textFormat());
    t.setValues(changeOf(textFormat(), 0, 0, {1, 2}, false, &source));
    CAudioParamChange c;
    c.group = CAudioParamChange::GroupAll;
    c.count = 2;
    c.format = t.format;
    // The change now points into the storage it is applied to, and its data set is the storage's
    // own. An implementation that freed the groups or items first would read released memory here.
    c.values = t.getGroupValues(0);
    c.data = &t.data;
    t.setValues(c);
    EXPECT_EQ(textsOf(t, 0), (Texts{"a", "b"}));

    FloatStorage f({0}, {1, 2});
    // The count and values are filled in by hand because the values come from the storage and not
    // from a vector. Appending two elements may move the array they point into, so {1, 2, 1, 2} is
    // reached just when they are copied first.
    CAudioParamChange grow = changeOf(floatFormat(), 0, 2, {});
    grow.count = 2;
    grow.values = f.s.getGroupValues(0);
    f.s.setValues(grow);
    EXPECT_EQ(groupOf(f.s, 0), (Values{1, 2, 1, 2}));
}

TEST(CAudioParamStorageTest, SavingOneGroupWritesARecordOfOneGroup)
{
    FloatStorage f({0}, {1});
    f.s.setValues(changeOf(floatFormat(), 2, 0, {3, 4}));
    Bytes one = saved(f.s, 2);
    // The first five integers are version 1, element size 1, data type 0, one group and two
    // elements. The group's number 2 is not among them, so the record loads as group 0.
    EXPECT_EQ(Bytes(one.begin(), one.begin() + 20), le32({1, 1, 0, 1, 2}));

    FloatStorage back({0}, {9});
    // The target has four groups before the load, which shows that loading replaces the groups as
    // a whole and does not merge into them.
    back.s.setValues(changeOf(floatFormat(), 3, 0, {9}));
    CMemoryReader reader(one.data(), (int32_t)one.size());
    ASSERT_EQ(back.s.load(reader), nullptr);
    EXPECT_EQ(back.s.getGroupCount(), 1);
    EXPECT_EQ(groupOf(back.s, 0), (Values{3, 4}));
    EXPECT_EQ(rowOf(back.s), Values{0}); // the row is not part of the record

    tmbtest::RecordingStream out;
    // The storage has groups 0 to 2. The group is checked before the first byte goes out, so the
    // stream stays empty on this error.
    EXPECT_EQ(tmbtest::take(f.s.save(out, 7)),
              (Lines{"Group 7 does not exist.", "/libtmb/Sources/Audio/CAudioParamStorage( 402 )"}));
    EXPECT_TRUE(out.bytes.empty());
}

TEST(CAudioParamStorageTest, ElementsNamingOneItemAreSavedAsTwoItems)
{
    CAudioParamStorage t;
    t.reset(textFormat());
    CAudioParamData source;
    fill(source, {"same"});
    // Naming item 1 twice imports it twice, so sharing an item has to be forced by hand in the
    // next step.
    t.setValues(changeOf(textFormat(), 0, 0, {1, 1}, false, &source));
    // Make both elements name one item, as a damaged in-memory state would.
    t.getGroupValues(0)[1] = t.getGroupValues(0)[0];
    Bytes bytes = saved(t);
    const Bytes item = le32({1, 4}) + Bytes{'s', 'a', 'm', 'e'};
    // After the header come the item count 2, then id 1 with its item and id 2 with its item, and
    // last the element count 2 with the ids 1 and 2. An item is its type, its length and its
    // bytes.
    EXPECT_EQ(bytes, le32({1, 1, 1, 1, 2, 1}) + item + le32({2}) + item + le32({2, 1, 2}));
}

TEST(CAudioParamStorageTest, ClampKeepsValuesInTheirRange)
{
    CAudioParamInfo info;
    // The limits go by position within an element, so the first of each pair has the ends 1 and 0
    // and the second -1 and 1. Ends in the wrong order still bound the range 0 to 1.
    info.minValues.append(1.0); // minimum above maximum for position 0
    info.maxValues.append(0.0);
    info.minValues.append(-1.0);
    info.maxValues.append(1.0);
    CAudioParamStorage s;
    s.reset(floatFormat(2));
    const double inf = std::numeric_limits<double>::infinity();
    s.setValues(changeOf(floatFormat(2), 0, 0, {5, 5, -3, -3, 0.5, NAN, NAN, inf, -inf, -inf}));
    s.clampValues(info);
    // A NaN fits no range: without defaults it takes the range's first end.
    EXPECT_EQ(groupOf(s, 0), (Values{1.0, 1.0, 0.0, -1.0, 0.5, -1.0, 1.0, 1.0, 0.0, -1.0}));

    // With defaults, a NaN takes its place's default (element 0's past
    // the defaults' elements), within the range.
    info.resizeGroups(1);
    info.defaultGroups[0]->append(0.25);
    info.defaultGroups[0]->append(0.75);
    info.defaultGroups[0]->append(2.0);
    info.defaultGroups[0]->append(-0.5);
    s.setValues(changeOf(floatFormat(2), 0, 0, {NAN, NAN, NAN, NAN, NAN, NAN}, true));
    s.clampValues(info);
    // The defaults make two elements, {0.25, 0.75} and {2, -0.5}. Element 1 takes the second, with
    // 2 cut to 1 by the range, and element 2 has no default of its own and takes element 0's. The
    // replacing change before has cut the group from five elements to three.
    EXPECT_EQ(groupOf(s, 0), (Values{0.25, 0.75, 1.0, -0.5, 0.25, 0.75}));
}

TEST(CAudioParamStorageTest, InitFromParamTakesTheDescriptionsDefaults)
{
    CAudioParamInfo info;
    info.elementSize = 1;
    info.dataType = CAudioParamData::kTypeString;
    info.defVersion = 4;
    info.resizeGroups(2);
    fill(info.defaultData, {"L", "R", "M"});
    info.defaultGroups[0]->append(1);
    info.defaultGroups[0]->append(2);
    info.defaultGroups[1]->append(3);

    CAudioParamStorage all;
    // The arguments after the description choose a group and an element, and -1 stands for all of
    // them.
    all.initFromParam(info, -1, -1);
    EXPECT_TRUE(all.hasValues);
    EXPECT_EQ(all.format.definitionVersion, 4);
    EXPECT_EQ(all.getGroupCount(), 2);
    EXPECT_EQ(textsOf(all, 0), (Texts{"L", "R"}));
    EXPECT_EQ(textsOf(all, 1), (Texts{"M"}));
    EXPECT_EQ(all.data.getString(CAudioParamData::idFromValue(all.getDefaultElement(1)[0])).toUtf8(), "R");

    CAudioParamStorage one;
    one.initFromParam(info, 0, 0);
    EXPECT_EQ(one.getGroupCount(), 1);
    EXPECT_EQ(textsOf(one, 0), (Texts{"L"}));
    // Picking one element narrows the group but not the default row, which still holds both
    // defaults of group 0.
    EXPECT_EQ(one.defaultRow.getCount(), 2);

    CAudioParamStorage none;
    none.initFromParam(info, 5, -1);
    // A group the description lacks gives no groups and no error, yet the storage counts as having
    // values.
    EXPECT_EQ(none.getGroupCount(), 0);
    EXPECT_TRUE(none.hasValues);
}

TEST(CAudioParamStorageTest, FormatAndVersionErrorsStopEarly)
{
    struct Case {
        const char* name;
        CAudioParamFormat format;
        Bytes record;
        Lines lines;
        uint64_t position;
    };
    // The positions show how far load() reads before it gives up: 4 bytes when the version is
    // wrong, 12 when the format is, since element size and data type are both read before they are
    // compared. The last case shows that even a good record is refused by a storage without a
    // format.
    const Case cases[] = {
        {"element size",
         floatFormat(),
         le32({1, 2, 0, 1, 0}),
         {"Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0).",
          "/libtmb/Sources/Audio/CAudioParamStorage( 483 )"},
         12},
        {"version",
         floatFormat(),
         le32({2, 1, 0, 1, 0}),
         {"Unsupported data set version 2.", "/libtmb/Sources/Audio/CAudioParamStorage( 475 )"},
         4},
        {"new storage",
         CAudioParamFormat(),
         kFloatOne,
         {"Unsupported storage format (esize=1, dtype=0; should be: esize=0, dtype=0).",
          "/libtmb/Sources/Audio/CAudioParamStorage( 483 )"},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParamStorage s;
        // The format is set directly instead of through reset(), so the last case really runs on
        // an untouched storage.
        s.format = c.format;
        CMemoryReader reader(c.record.data(), (int32_t)c.record.size());
        EXPECT_EQ(tmbtest::take(s.load(reader)), c.lines);
        EXPECT_EQ(tmbtest::positionOf(reader), c.position);
    }
}

// A damaged record is an error and the storage keeps all it held before
// (the record is read whole before anything is replaced).
TEST(CAudioParamStorageTest, DamagedRecordsFailAndLeaveTheStorageUnchanged)
{
    // A data record with one item: count 1, id 1, type 1, length 1 and the letter.
    const Bytes itemL = le32({1, 1, 1, 1}) + Bytes{'L'};
    struct Case {
        const char* name;
        int32_t dataType;
        Bytes record;
        Lines lines;
    };
    const std::string loc = "/libtmb/Sources/Audio/CAudioParamStorage";
    // Counts are checked before they are used. In "values beyond the bytes", group 1 claims
    // 1000000 elements of 8 bytes each, hence the 8000000 bytes needed. In "second group cut
    // short", the two zeros after element count 1 are the 8 bytes of group 0's value, so the count
    // of group 1 is missing at position 28, after seven integers. The later lines of an error name
    // the places it passed through on its way up.
    const Case cases[] = {
        {"negative group count", 0, le32({1, 1, 0, -1}), {"Invalid group count -1.", loc + "( 496 )"}},
        {"group count beyond the bound", 0, le32({1, 1, 0, 5000}), {"Invalid group count 5000.", loc + "( 496 )"}},
        {"negative element count",
         0,
         le32({1, 1, 0, 2, 0, -4}),
         {"Invalid element count -4 in group 1.", loc + "( 508 )"}},
        {"element count beyond the bound",
         0,
         le32({1, 1, 0, 1, CAudioParamFormat::kMaxGroupValues + 1}),
         {"Invalid element count 4194305 in group 0.", loc + "( 508 )"}},
        {"values beyond the bytes",
         0,
         le32({1, 1, 0, 2, 0, 1000000}),
         {"Record data ends early (8000000 bytes needed, 0 remain).", "/libtmb/Sources/Audio/CAudioParamData( 318 )",
          loc + "( 512 )"}},
        {"second group cut short",
         0,
         le32({1, 1, 0, 2, 1, 0, 0}),
         {"Premature end of memory resource while reading (pos 28, count 4, size 28).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Audio/../Core/CInputStream( 123 )",
          loc + "( 505 )"}},
        {"id not in the data record",
         1,
         le32({1, 1, 1, 1}) + itemL + le32({2, 1, 9}),
         {"Item id 9 is not in the record's data items.", loc + "( 519 )"}},
        {"unknown type in the data record",
         1,
         le32({1, 1, 1, 1, 1, 1, 5, 0}),
         {"Unknown data type 5 encountered", "/libtmb/Sources/Audio/CAudioParamData( 289 )", loc + "( 500 )"}},
        {"unknown storage type", 6, le32({1, 1, 6, 0}), {"Unknown data type 6.", loc + "( 487 )"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParamFormat format = c.dataType == 1 ? textFormat() : floatFormat();
        format.dataType = c.dataType;
        CAudioParamStorage s;
        s.reset(format);
        CAudioParamData source;
        fill(source, {"a", "b"});
        s.setValues(changeOf(format, 0, 0, {1, 2}, false, &source));
        s.setValues(changeOf(format, 1, 0, {2}, false, &source));
        // The storage of type 6 is not saved, here or after the load. Its groups and item counts
        // are compared all the same.
        Bytes before = c.dataType <= 2 ? saved(s) : Bytes();
        const int32_t itemsBefore = s.data.getCount();
        // The last id is compared as well as the item count: importing items and deleting them
        // again would restore the count but not the id.
        const int32_t lastIdBefore = s.data.lastId;

        CMemoryReader reader(c.record.data(), (int32_t)c.record.size());
        EXPECT_EQ(tmbtest::take(s.load(reader)), c.lines);
        EXPECT_EQ(s.getGroupCount(), 2);
        EXPECT_EQ(groupOf(s, 0), (Values{1, 2}));
        // The two texts of group 0 took ids 1 and 2, so the item imported for group 1 has id 3.
        // For the other types the 2 is stored as a plain number.
        EXPECT_EQ(groupOf(s, 1), (Values{c.dataType == 1 ? 3.0 : 2.0}));
        EXPECT_EQ(s.data.getCount(), itemsBefore);
        EXPECT_EQ(s.data.lastId, lastIdBefore);
        if (c.dataType <= 2) {
            EXPECT_EQ(saved(s), before);
        }
    }
}

TEST(CAudioParamStorageTest, AssignMakesAnIndependentCopy)
{
    CAudioParamData source;
    fill(source, {"a", "b"});
    CAudioParamStorage t;
    t.reset(textFormat());
    t.setDefaults(Values{1}.data(), 1, source);
    t.setValues(changeOf(textFormat(), 1, 0, {1, 2}, false, &source));
    CAudioParamStorage copy;
    copy.assign(t);
    // Clearing the source before the copy is looked at would expose values or items shared between
    // the two.
    t.clear();
    EXPECT_EQ(copy.getGroupCount(), 2);
    EXPECT_EQ(textsOf(copy, 1), (Texts{"a", "b"}));
    // Group 0 came into being empty when group 1 was set, so element 3 is read from the default
    // row. The row has one element, so its element 0 is used, whose item must have been copied
    // too.
    EXPECT_EQ(copy.data.getString(CAudioParamData::idFromValue(copy.getElement(0, 3)[0])).toUtf8(), "a");
    EXPECT_TRUE(t.hasValues); // clear keeps the state
    EXPECT_EQ(t.getGroupCount(), 0);
}
