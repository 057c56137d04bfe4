// The parameter description record: its three parsers, its stream record
// (golden bytes, renumbering of data items, refusal of damaged records) and
// its deep copy.

#include "Audio/CAudioParamInfo.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tmb {
namespace {

using objtest::ObjectTreeTest;
using tmbtest::Bytes;
using tmbtest::Lines;
using tmbtest::take;

// The tests check a location line with rfind(kLoc, 0) == 0, which means "starts with", so the
// number after the bracket may change without breaking them.
const std::string kLoc = "/libtmb/Sources/Audio/CAudioParamInfo( ";

// A converter that notes every text it is asked to parse and reads it as a
// whole C number (anything left over makes it invalid).
class CNotingConverter : public CAudioParamConverter {
public:
    // The factory creates the converters, so the tests reach the notes through this static list.
    // It is shared by the instances and outlives a test, which is why SetUp clears it.
    static inline std::vector<std::string> parsed;

    double parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const override
    {
        // The text is noted before it is judged, so refused texts appear in the list too.
        parsed.push_back(text.toUtf8());
        std::string s = text.toUtf8();
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // strtod stops at the first character that is not part of a number: for "1 2" end points
        // at the blank, so the text is invalid. An empty text would leave end on the terminating
        // zero and pass as 0.0, hence the separate empty check.
        bool valid = !s.empty() && end && *end == 0;
        // Callers may pass null when they do not care whether the text was valid.
        if (ok)
            *ok = valid;
        return valid ? v : 0.0;
    }
    double textToValue(const CAudioParamInfo& i, int32_t k, const CString& t, bool* ok) const override
    {
        return parseValue(i, k, t, ok);
    }
    CString valueToText(const CAudioParamInfo&, int32_t, double v, const CAudioParamData*,
                        ConverterDisplayMode) const override
    {
        return CString::fromDouble(v, 2);
    }
    double normalizedToValue(const CAudioParamInfo&, int32_t, double x) const override { return x; }
    double valueToNormalized(const CAudioParamInfo&, int32_t, double v) const override { return v; }
};

// Type names that the tree of these tests can create. "core:object" is there to make a child that
// exists but is no converter; the null entry ends the table.
const ObjectFactoryEntry kInfoTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"test:cvt", &createObjectOf<CNotingConverter>, &CObject::registerAttrs},
    {"audio:cvt-real", &CAudioParamConverterReal::create, &CObject::registerAttrs},
    {"audio:cvt-text", &CAudioParamConverterText::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// Turns spaced hex text into bytes. Characters other than hex digits are dropped first, so blanks
// and string breaks are mere layout; then digits are taken in pairs, "2E 62" giving 0x2E and 0x62.
// A single digit left at the end is ignored.
Bytes hex(const char* text)
{
    Bytes out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (std::isxdigit((unsigned char)*p))
            digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

// The worked example: a defined float parameter "a.b" with converter "c",
// range 0..1 and one default group holding 0.5.
const Bytes kExample = hex("01 00 00 00"
                           "01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                           "00 00 00 00"
                           "03 00 00 00 61 2E 62"
                           "00 00 00 00"
                           "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"
                           "01 00 00 00 63"
                           "00 00 00 00 00 00 00 00"
                           "00 00 00 00 00 00 F0 3F"
                           "01 00 00 00"
                           "01 00 00 00 00 00 00 00 00 00 E0 3F");

// Offsets into kExample.
constexpr size_t kAtElementSize = 39;
// The element size takes bytes 39 to 42, so the data type follows at 43.
constexpr size_t kAtDataType = 43;
// The name's length field takes bytes 59 to 62; the name itself is the single byte 'c' at 63.
constexpr size_t kAtConverterName = 63;
// One name byte, then the minimum and the maximum as 8-byte doubles: 63 + 1 + 8 + 8 = 80.
constexpr size_t kAtGroupCount = 80;
// Behind this count stand just 8 bytes, 88 to 95, the one default value. The cases for damaged
// counts rely on that.
constexpr size_t kAtValueCount = 84;

// The fixture puts three converters and a plain object below the shared root, where converter
// names are looked up. Tests build records with prepare or buildExample and compare whole records
// through their saved bytes.
class CAudioParamInfoTest : public ObjectTreeTest {
protected:
    CAudioParamInfoTest() : ObjectTreeTest(kInfoTable) {}

    void SetUp() override
    {
        // The base class must run first, because make() creates its children below the shared
        // root.
        ObjectTreeTest::SetUp();
        CNotingConverter::parsed.clear();
        c = make("test:cvt", "c");
        real = make("audio:cvt-real", "real");
        text = make("audio:cvt-text", "text");
        // The result is dropped: this object is no converter, so make() returns null for it. It
        // serves the case where a name is found but has the wrong type.
        make("core:object", "plain");
    }

    // Creates a child of the shared root and returns it as a converter, or null when the type is
    // another one. An error from the tree is reported here, while the caller goes on.
    CAudioParamConverter* make(const char* type, const char* name)
    {
        CObject* child = nullptr;
        CError* err = shared->createChild(&child, CString(type), CString(name), false, nullptr, nullptr);
        EXPECT_EQ(take(err), Lines{});
        return dynamic_cast<CAudioParamConverter*>(child);
    }

    // A float record with E converters all named name (resolved).
    void prepare(CAudioParamInfo& info, int32_t e, const char* name = "c", int32_t type = 0)
    {
        // The size has to be set before the names are parsed, since parseConverterNames compares
        // the number of names with it and refuses too few.
        info.elementSize = e;
        info.dataType = type;
        for (int32_t k = 0; k < e; ++k)
            info.converterNames.append(CString(name));
        // A fatal assertion leaves just this helper; the test that called it continues.
        ASSERT_EQ(take(info.parseConverterNames()), Lines{});
    }

    // The record of the worked example, built field by field.
    void buildExample(CAudioParamInfo& info)
    {
        // Converters come first: the range and default texts below are turned into numbers through
        // them.
        prepare(info, 1);
        // Without this flag save() writes four zero bytes and none of the other fields.
        info.defined = true;
        info.isGlobal = true;
        info.isStorable = true;
        info.fullName = "a.b";
        info.defVersion = 1;
        ASSERT_EQ(take(info.convertMinMaxValues(CString("0"), CString("1"))), Lines{});
        ASSERT_EQ(take(info.parseDefValues(CString("0.5"))), Lines{});
    }

    // The byte image of a record. Tests use it to compare two records at once, so a difference in
    // a field that is not written would go unnoticed here.
    static Bytes saved(const CAudioParamInfo& info)
    {
        tmbtest::RecordingStream out;
        EXPECT_EQ(take(info.save(out)), Lines{});
        return out.bytes;
    }

    // Loads from a reader that lives for this call and reads the caller's bytes. The error goes
    // back unread, and the tests pass it to take().
    static CError* loadBytes(CAudioParamInfo& info, const Bytes& bytes)
    {
        CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
        return info.load(reader);
    }

    // Copies the default groups into plain vectors, so that gtest can compare and print them. The
    // pointer from getDefaultGroup may be used unchecked because g stays below the group count.
    static std::vector<std::vector<double>> groups(const CAudioParamInfo& info)
    {
        std::vector<std::vector<double>> out;
        for (int32_t g = 0; g < info.getGroupCount(); ++g) {
            const CAudioParamInfo::ValueArray& a = *info.getDefaultGroup(g);
            out.emplace_back(a.begin(), a.end());
        }
        return out;
    }

    // Set by SetUp. Tests compare these pointers with getConverter() to see that a name led to the
    // very object in the tree.
    CAudioParamConverter* c = nullptr;
    CAudioParamConverter* real = nullptr;
    CAudioParamConverter* text = nullptr;
};

// ---- stream record -----------------------------------------------------------------------

TEST_F(CAudioParamInfoTest, WorkedExampleIsWrittenAndReadBack)
{
    CAudioParamInfo info;
    buildExample(info);
    // Guards the offsets and the patched cases: 4 + 20 + 4 + 7 + 4 + 20 + 5 + 16 + 4 + 12 = 96
    // bytes.
    ASSERT_EQ(kExample.size(), 96u);
    EXPECT_EQ(saved(info), kExample);

    CAudioParamInfo back;
    ASSERT_EQ(take(loadBytes(back, kExample)), Lines{});
    EXPECT_TRUE(back.defined);
    EXPECT_TRUE(back.isGlobal);
    EXPECT_TRUE(back.isStorable);
    EXPECT_FALSE(back.isPersistent || back.isDiscrete || back.isUndoDisabled);
    EXPECT_EQ(back.fullName.toUtf8(), "a.b");
    EXPECT_TRUE(back.visualName.isEmpty() && back.registryName.isEmpty());
    EXPECT_EQ(back.elementSize, 1);
    EXPECT_EQ(back.defVersion, 1);
    // The record holds just the name "c"; load() itself has to find the object, as no parser is
    // called on this record.
    EXPECT_EQ(back.getConverter(0), c);
    EXPECT_EQ(back.getMinimum(0), 0.0);
    EXPECT_EQ(back.getMaximum(0), 1.0);
    EXPECT_EQ(groups(back), (std::vector<std::vector<double>>{{0.5}}));
    // Saving what was read must give the same bytes, which also covers written fields that are not
    // compared one by one above.
    EXPECT_EQ(saved(back), kExample);
}

TEST_F(CAudioParamInfoTest, UndefinedRecordIsFourZeroBytesAndMarkerZeroKeepsTheFields)
{
    CAudioParamInfo undefinedInfo;
    EXPECT_EQ(saved(undefinedInfo), hex("00 00 00 00"));

    CAudioParamInfo info;
    buildExample(info);
    // Marker 0 ends the record, so the FF behind it is not looked at. The load succeeds, clears
    // the defined flag and leaves name and defaults as they were.
    ASSERT_EQ(take(loadBytes(info, hex("00 00 00 00 FF"))), Lines{});
    EXPECT_FALSE(info.defined);
    EXPECT_EQ(info.fullName.toUtf8(), "a.b");
    EXPECT_EQ(groups(info), (std::vector<std::vector<double>>{{0.5}}));
}

TEST_F(CAudioParamInfoTest, TextDefaultsAreRenumberedInWritingOrder)
{
    CAudioParamInfo info;
    // With a text type the default values are not numbers of their own but ids of items in
    // defaultData.
    prepare(info, 1, "text", CAudioParamInfo::kTypeString);
    info.defined = true;
    ASSERT_EQ(take(info.convertMinMaxValues(emptyString, emptyString)), Lines{});
    // Items under the ids 7 and 3; the group names 7 first.
    for (int i = 0; i < 7; ++i)
        info.defaultData.addString(CString(("t" + std::to_string(i + 1)).c_str()));
    // The group has to exist before values can be appended to it.
    info.resizeGroups(1);
    // Ids are stored as doubles. The larger id comes first on purpose: numbering by order of use
    // gives 7 -> 1 and 3 -> 2, whereas numbering by old id would swap them.
    info.defaultGroups[0]->append(7.0);
    info.defaultGroups[0]->append(3.0);

    Bytes bytes = saved(info);
    const Bytes tail = hex("04 00 00 00 74 65 78 74"                         // converter "text"
                           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 60 41" // 0 and 2^23
                           "01 00 00 00"                                     // one group
                           "02 00 00 00"                                     // two items
                           "01 00 00 00 01 00 00 00 02 00 00 00 74 37"       // id 1: "t7"
                           "02 00 00 00 01 00 00 00 02 00 00 00 74 33"       // id 2: "t3"
                           "02 00 00 00 01 00 00 00 02 00 00 00");           // ids 1, 2
    ASSERT_GE(bytes.size(), tail.size());
    // Just the end of the record is compared; the fixed fields before it are covered by the worked
    // example.
    EXPECT_EQ(Bytes(bytes.end() - (long)tail.size(), bytes.end()), tail);

    CAudioParamInfo back;
    ASSERT_EQ(take(loadBytes(back, bytes)), Lines{});
    EXPECT_EQ(groups(back), (std::vector<std::vector<double>>{{1.0, 2.0}}));
    EXPECT_EQ(back.defaultData.getString(1).toUtf8(), "t7");
    EXPECT_EQ(back.defaultData.getString(2).toUtf8(), "t3");
    // The five items that no group names are not written, so two of the seven are left after
    // reading.
    EXPECT_EQ(back.defaultData.getCount(), 2);
    // The ids now run 1, 2 in order of use, so a second save has nothing to renumber.
    EXPECT_EQ(saved(back), bytes);
}

// Takes the bytes by value, so kExample itself stays intact from case to case.
Bytes patched(Bytes bytes, size_t at, int32_t value)
{
    tmbtest::putInt32(bytes, at, value);
    return bytes;
}

TEST_F(CAudioParamInfoTest, DamagedRecordsAreRefusedAndLeaveTheTargetAsItWas)
{
    // A text record whose list names an id its data record lacks.
    CAudioParamInfo textInfo;
    prepare(textInfo, 1, "text", CAudioParamInfo::kTypeString);
    textInfo.defined = true;
    ASSERT_EQ(take(textInfo.convertMinMaxValues(emptyString, emptyString)), Lines{});
    ASSERT_EQ(take(textInfo.parseDefValues(CString("L"))), Lines{});
    Bytes badId = saved(textInfo);
    // The record ends with the list of ids, four bytes each. The single id 1, which stands for
    // "L", becomes 9, while the data record still holds item 1 alone.
    tmbtest::putInt32(badId, badId.size() - 4, 9);

    Bytes unknownName = kExample;
    // One byte replaces another, so the length field in front of the name still fits and the name
    // lookup is what fails.
    unknownName[kAtConverterName] = 'x';

    struct Case {
        const char* what;
        Bytes bytes;
        // The full first line of the error; the location line after it is checked by its prefix.
        std::string message;
    };
    // The counts sit on limits. Two elements need at least 2 x (4 + 8 + 8) = 40 bytes for names
    // and ranges, but 37 follow the fixed fields. Four groups need 16 bytes for their counts, but
    // 12 follow. Two products would wrap in 32 bits: 2^30 groups x 4 bytes gives 0, and 0x20000001
    // values x 8 bytes gives 8, exactly the bytes present, so a check by 32-bit multiplication
    // would let them pass.
    const std::vector<Case> cases = {
        {"marker 2", patched(kExample, 0, 2), "Unsupported data set version 2."},
        {"marker -1", patched(kExample, 0, -1), "Unsupported data set version -1."},
        {"element size 0", patched(kExample, kAtElementSize, 0),
         "Invalid element size 0 in parameter description."},
        {"element size -3", patched(kExample, kAtElementSize, -3),
         "Invalid element size -3 in parameter description."},
        {"element size beyond the bytes", patched(kExample, kAtElementSize, 2),
         "Invalid element size 2 in parameter description."},
        {"absurd element size", patched(kExample, kAtElementSize, 0x7FFFFFFF),
         "Invalid element size 2147483647 in parameter description."},
        {"unknown data type", patched(kExample, kAtDataType, 3), "Unknown data type 3 in parameter description."},
        {"negative data type", patched(kExample, kAtDataType, -1), "Unknown data type -1 in parameter description."},
        {"unknown converter", unknownName, "Audio parameter converter 'x' not found."},
        {"negative group count", patched(kExample, kAtGroupCount, -1),
         "Invalid default group count -1 in parameter description."},
        {"group count beyond the bytes", patched(kExample, kAtGroupCount, 4),
         "Invalid default group count 4 in parameter description."},
        {"huge group count", patched(kExample, kAtGroupCount, 1 << 30),
         "Invalid default group count 1073741824 in parameter description."},
        {"negative value count", patched(kExample, kAtValueCount, -1),
         "Invalid default value count -1 in group 0 of parameter description."},
        {"value count beyond the bytes", patched(kExample, kAtValueCount, 2),
         "Invalid default value count 2 in group 0 of parameter description."},
        {"value count x size overflows", patched(kExample, kAtValueCount, 0x20000001),
         "Invalid default value count 536870913 in group 0 of parameter description."},
        {"item id not in the data record", badId, "Default value refers to a missing data item 9."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CAudioParamInfo target;
        buildExample(target);
        // The target otherwise equals the example that most cases are made from. This differing
        // field makes a load that copied part of the record before failing visible in the saved
        // bytes.
        target.visualName = "keep";
        const Bytes before = saved(target);
        Lines lines = take(loadBytes(target, k.bytes));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], k.message);
        EXPECT_EQ(lines[1].rfind(kLoc, 0), 0u) << lines[1];
        EXPECT_TRUE(target.defined);
        EXPECT_EQ(saved(target), before);
    }
}

TEST_F(CAudioParamInfoTest, EveryCutOfTheRecordFailsWithoutTouchingTheTarget)
{
    // Tries the lengths 0 to 95. The full 96 bytes are left out because they load without error.
    for (size_t n = 0; n < kExample.size(); ++n) {
        SCOPED_TRACE(n);
        CAudioParamInfo target;
        buildExample(target);
        // The record holds version 1, so a version taken over before the failure would change the
        // saved bytes.
        target.defVersion = 42;
        const Bytes before = saved(target);
        Bytes cut(kExample.begin(), kExample.begin() + (long)n);
        Lines lines = take(loadBytes(target, cut));
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(saved(target), before);
    }
}

// A record a fuzzer found: its converter name "c#+", a damaged 4-byte UTF-8
// sequence and "7" resolved to "c" while the sequence (a surrogate unit once
// read) kept the "7" out of the index, but the writer drops the unit, so the
// written record named "c#+7", which names nothing. A record must either be
// refused or write what reads back to the same bytes.
TEST_F(CAudioParamInfoTest, FoundRecordIsRefusedOrWritesWhatItReads)
{
    const Bytes found = hex(
                            "01 00 00 00 7f 00 00 00 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02"
                            "00 00 00 00 00 00 f9 ff ff ff ff ff 01 00 00 00 00 00 00 00 00 00 00 00"
                            "02 00 80 00 1d 00 00 ef 66 00 00 00 63 23 2b f3 ad b8 2d 37 00 00 30 ff"
                            "ff ff ff ff ff ff ff ff ff ff ff ff ff ff 94 0a 00 00 d0 61 00 00 ff ff"
                            "ff ff ff ff ff 6f 6e 76 65 72 74 65 72 45 02 00 00 00 00 00 00 00 00 00"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff ff ff ff ff ff ff 6f 6e 76"
                            "65 72 74 65 72 45 02 00 00 00 00 00 00 00 00 00 00 b7 00 00 00 00 00 00"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ef 66 72 45 02 00 00 00 f7");
    // Starts undefined, which lets the refusal branch below check that the failed load did not
    // define it.
    CAudioParamInfo target;
    Lines lines = take(loadBytes(target, found));
    if (lines.empty()) {
        // Read (the damaged sequence as U+FFFD): what it writes reads back
        // and writes the same bytes.
        ASSERT_TRUE(target.defined);
        // The first save is compared with the second and not with the found bytes, because reading
        // may already have replaced the damaged sequence.
        const Bytes once = saved(target);
        CAudioParamInfo again;
        ASSERT_EQ(take(loadBytes(again, once)), Lines{});
        EXPECT_EQ(saved(again), once);
    } else {
        // The check ends at "c#+", since what the message shows for the damaged sequence is not
        // fixed here.
        EXPECT_EQ(lines[0].rfind("Audio parameter converter 'c#+", 0), 0u) << lines[0];
        EXPECT_FALSE(target.defined);
    }

    // The same record with a clean name reads and writes back unchanged.
    Bytes clean = found;
    const size_t at = 63; // the damaged sequence
    // Makes sure that the offset still points at the first byte of the sequence if the record
    // above is edited.
    ASSERT_EQ(clean[at], 0xF3);
    // Four plain characters replace four bytes, so the name's length and the fields behind it stay
    // where they were.
    clean[at] = clean[at + 1] = clean[at + 2] = clean[at + 3] = 'x';
    ASSERT_EQ(take(loadBytes(target, clean)), Lines{});
    ASSERT_TRUE(target.defined);
    const Bytes once = saved(target);
    CAudioParamInfo again;
    ASSERT_EQ(take(loadBytes(again, once)), Lines{});
    EXPECT_EQ(saved(again), once);
}

// The example record with another converter name, given as its stored bytes.
Bytes withConverterName(const Bytes& name)
{
    // The head is copied up to the name and includes the old length field at 59, which the next
    // statement overwrites with the number of bytes in the new name.
    Bytes out(kExample.begin(), kExample.begin() + (long)kAtConverterName);
    tmbtest::putInt32(out, kAtConverterName - 4, (int32_t)name.size());
    out.insert(out.end(), name.begin(), name.end());
    // Skips the old name, the one byte at 63, and continues with the range at 64.
    out.insert(out.end(), kExample.begin() + (long)kAtConverterName + 1, kExample.end());
    return out;
}

// A damaged 4-byte UTF-8 sequence reads as the low 16 bits of its value: a
// surrogate unit (which the writer drops) or a NUL unit (where the writer
// ends the name). Each name below resolves to "c" as read (the unit spoils
// the index after "#"), but not as written, so the record is refused rather
// than taken and later written as one that names nothing.
TEST_F(CAudioParamInfoTest, ConverterNamesThatWouldNotWriteBackAreRefused)
{
    // F3 AD B8 AD carries the bits 0xC0000 + 0x2D000 + 0xE00 + 0x2D = 0xEDE2D, whose low 16 bits
    // are DE2D. F3 80 80 80 gives 0xC0000, whose low 16 bits are 0.
    const std::vector<Bytes> names = {
        {'c', '#', '+', 0xF3, 0xAD, 0xB8, 0xAD, '7'},      // "c#+", U+DE2D, "7"
        {'c', '#', '#', 'A', 'A', 0xF3, 0x80, 0x80, 0x80}, // "c##AA", U+0000
    };
    for (const Bytes& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        CAudioParamInfo target;
        buildExample(target);
        target.visualName = "keep";
        const Bytes before = saved(target);
        Lines lines = take(loadBytes(target, withConverterName(name)));
        ASSERT_FALSE(lines.empty());
        // "c#" is the readable start that both names share.
        EXPECT_EQ(lines[0].rfind("Audio parameter converter 'c#", 0), 0u) << lines[0];
        EXPECT_EQ(saved(target), before);
    }
    // The writable part of each name alone names nothing (the record's
    // reader agrees with the object tree).
    for (const char* plain : {"c#+7", "c##AA"}) {
        CAudioParamInfo target;
        // The range stops before the terminating zero, so the stored lengths are 4 and 5.
        const Bytes name(plain, plain + std::strlen(plain));
        EXPECT_FALSE(take(loadBytes(target, withConverterName(name))).empty()) << plain;
    }
}

// An input stream that cannot tell how much it holds.
class OpaqueStream : public CInputStream {
public:
    explicit OpaqueStream(const Bytes& b) : reader(b.data(), (int32_t)b.size()) {}
    // Besides read, this is the one override, and both pass straight on to the memory reader.
    // Nothing here reports the remaining size, so a count cannot be measured against the bytes
    // left.
    CError* consume(int32_t count) override { return reader.consume(count); }
    CError* read(void* destination, int32_t count) override { return reader.read(destination, count); }
    CMemoryReader reader;
};

TEST_F(CAudioParamInfoTest, LargeCountsOnAStreamWithoutSizeFailOnTheMissingBytes)
{
    // The largest permitted count, 4194304, announces 32 MiB of values where 8 bytes exist. It
    // passes the limit check, so the load has to fail on reading and leave no group behind.
    Bytes bytes = patched(kExample, kAtValueCount, CAudioParamInfo::kMaxGroupValues);
    OpaqueStream stream(bytes);
    CAudioParamInfo target;
    Lines lines = take(target.load(stream));
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(target.defined);
    EXPECT_EQ(target.getGroupCount(), 0);

    // One more than the limit is refused by the count alone, even on a stream that cannot tell its
    // size.
    Bytes tooMany = patched(kExample, kAtValueCount, CAudioParamInfo::kMaxGroupValues + 1);
    OpaqueStream stream2(tooMany);
    EXPECT_EQ(take(target.load(stream2))[0],
              "Invalid default value count 4194305 in group 0 of parameter description.");
}

TEST_F(CAudioParamInfoTest, WriteFailuresArePassedUpWithALocationLine)
{
    CAudioParamInfo info;
    buildExample(info);
    // Moves the failure through the first writes, so that errors from different places in save()
    // are covered.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        tmbtest::RecordingStream out(failAt);
        Lines lines = take(info.save(out));
        // The message, at least one location from below and the one added by the record: an error
        // collects lines on its way up, so the outermost location is the last.
        ASSERT_GE(lines.size(), 3u) << failAt;
        EXPECT_EQ(lines[0], "Disk full.");
        EXPECT_EQ(lines.back().rfind(kLoc, 0), 0u);
    }
}

// ---- parsers ------------------------------------------------------------------------------

TEST_F(CAudioParamInfoTest, ConverterNamesResolveFromTheSharedRoot)
{
    struct Case {
        int32_t e;
        std::vector<const char*> names;
        std::string message; // empty: success
    };
    // The first three cases spell a path from the shared root in different ways. An object of the
    // wrong type gives the same message as a missing one. The count is checked against E, so 2
    // names for E = 3 fail although both exist.
    const std::vector<Case> cases = {
        {1, {"c"}, ""},
        {1, {"shared::real"}, ""},
        {1, {"/text"}, ""},
        {1, {"c", "real"}, ""}, // more converters than values are accepted
        {1, {""}, "Audio parameter converter '' not found."},
        {1, {"nothing"}, "Audio parameter converter 'nothing' not found."},
        {1, {"plain"}, "Audio parameter converter 'plain' not found."},
        {3, {"c", "real"}, "Not enough converters defined 2 (should be 3)."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.names.size() ? k.names[0] : "");
        CAudioParamInfo info;
        // Set by hand instead of through prepare(), which would report the expected failures as
        // test errors.
        info.elementSize = k.e;
        for (const char* n : k.names)
            info.converterNames.append(CString(n));
        Lines lines = take(info.parseConverterNames());
        if (k.message.empty()) {
            EXPECT_EQ(lines, Lines{});
            // The list follows the names, not the element size: two names for E = 1 give two
            // converters.
            EXPECT_EQ(info.converters.getCount(), (int32_t)k.names.size());
        } else {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], k.message);
            EXPECT_EQ(lines[1].rfind(kLoc, 0), 0u);
        }
    }
}

TEST_F(CAudioParamInfoTest, MinimaAndMaxima)
{
    struct Case {
        int32_t e;
        int32_t type;
        const char* minText;
        const char* maxText;
        std::vector<double> minima;
        std::vector<double> maxima;
        std::string message;
    };
    // Texts are cut at runs of blanks, so "  0   1 " gives 0 and 1. An element with equal limits
    // is refused, while 5 down to 1 is accepted. Text and raw types (1 and 2) do not read the
    // texts at all, which is why "junk" passes, and get the id range 0 to 2^23 = 8388608.
    const std::vector<Case> cases = {
        {2, 0, "  0   1 ", " 2 3", {0, 1}, {2, 3}, ""},
        {1, 0, "0 9", "1", {0}, {1}, ""}, // pieces beyond E are ignored
        {1, 0, "5", "1", {5}, {1}, ""},   // minimum above maximum is accepted
        {2, 0, "0", "1 2", {}, {}, "Not enough minimum values defined 1 (should be 2)."},
        {2, 0, "", "1 2", {}, {}, "Not enough minimum values defined 0 (should be 2)."},
        {2, 0, "0 1", "   ", {}, {}, "Not enough maximum values defined 0 (should be 2)."},
        {1, 0, "5", "5", {}, {}, "Zero default min-max values difference detected in element 0."},
        {2, 0, "0 5", "1 5", {}, {}, "Zero default min-max values difference detected in element 1."},
        {1, 1, "", "", {0}, {8388608.0}, ""},
        {1, 2, "junk", "", {0}, {8388608.0}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.minText) + "|" + k.maxText);
        CAudioParamInfo info;
        // The type has to be known before the conversion, because it decides whether the texts are
        // read.
        prepare(info, k.e, "c", k.type);
        Lines lines = take(info.convertMinMaxValues(CString(k.minText), CString(k.maxText)));
        if (k.message.empty()) {
            EXPECT_EQ(lines, Lines{});
            EXPECT_EQ(std::vector<double>(info.minValues.begin(), info.minValues.end()), k.minima);
            EXPECT_EQ(std::vector<double>(info.maxValues.begin(), info.maxValues.end()), k.maxima);
        } else {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], k.message);
            EXPECT_EQ(lines[1].rfind(kLoc, 0), 0u);
        }
    }
}

TEST_F(CAudioParamInfoTest, DefaultValues)
{
    using Groups = std::vector<std::vector<double>>;
    const std::string kError = "Default values parsing error.";
    struct Case {
        int32_t e;
        const char* text;
        Groups groups;
        std::string message;
    };
    // A semicolon ends a group, a comma ends a set of E values and one blank separates values
    // within a set: with E = 2, "1 2,3 4;5 6" gives {1,2,3,4} and {5,6}. The position counts from
    // 0 and is where the missing value was expected: 1 is the comma in "1,2", 5 is the end of "1
    // 2,3". A second blank, or a separator with nothing behind it, is a parsing error.
    const std::vector<Case> cases = {
        {1, "12,12", {{12, 12}}, ""},
        {2, "1 2,3 4;5 6", {{1, 2, 3, 4}, {5, 6}}, ""},
        {2, "1 2", {{1, 2}}, ""},
        {1, "1;2;3", {{1}, {2}, {3}}, ""},
        {3, "1 2 3", {{1, 2, 3}}, ""},
        {2, "1,2", {}, "Not enough default elements at pos 1."},
        {2, "1 2,3", {}, "Not enough default elements at pos 5."},
        {2, "1 2;3 4,5", {}, "Not enough default elements at pos 9."},
        {2, "1 2 3", {}, kError},
        {1, "1;", {}, kError},
        {1, "1,", {}, kError},
        {1, "1,,2", {}, kError},
        {1, ";1", {}, kError},
        {2, "1  2", {}, kError},
        {2, "1 ,2 3", {}, kError},
        {2, "1 2, 3 4", {}, kError},
        {1, "", {}, kError},
        {1, "x", {}, kError},
        {1, "1 2", {}, kError}, // one token, which the converter refuses
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.e) + " '" + k.text + "'");
        CAudioParamInfo info;
        prepare(info, k.e);
        Lines lines = take(info.parseDefValues(CString(k.text)));
        if (k.message.empty()) {
            EXPECT_EQ(lines, Lines{});
            EXPECT_EQ(groups(info), k.groups);
        } else {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], k.message);
            EXPECT_EQ(lines[1].rfind(kLoc, 0), 0u);
        }
    }
}

TEST_F(CAudioParamInfoTest, WithOneValuePerElementABlankBelongsToTheValue)
{
    CAudioParamInfo info;
    // No range is converted here, so the noted list shows what parseDefValues alone passed on.
    prepare(info, 1);
    EXPECT_FALSE(take(info.parseDefValues(CString("1 2"))).empty());
    EXPECT_EQ(CNotingConverter::parsed, (std::vector<std::string>{"1 2"}));
}

TEST_F(CAudioParamInfoTest, TextAndRawDefaultsBecomeItems)
{
    CAudioParamInfo names;
    prepare(names, 1, "text", CAudioParamInfo::kTypeString);
    ASSERT_EQ(take(names.convertMinMaxValues(emptyString, emptyString)), Lines{});
    // With one value per element the blank is part of the text and the comma alone divides: two
    // items, numbered from 1 in order of appearance.
    ASSERT_EQ(take(names.parseDefValues(CString("Left side,R"))), Lines{});
    EXPECT_EQ(groups(names), (std::vector<std::vector<double>>{{1.0, 2.0}}));
    EXPECT_EQ(names.defaultData.getString(1).toUtf8(), "Left side");
    EXPECT_EQ(names.defaultData.getString(2).toUtf8(), "R");
    EXPECT_EQ(names.getMinimum(0), 0.0);
    EXPECT_EQ(names.getMaximum(0), 8388608.0);

    CAudioParamInfo raw;
    prepare(raw, 1, "text", CAudioParamInfo::kTypeRaw);
    // Defaults can be parsed without a range. For a raw type the text yields an item, but its
    // characters are not stored: the item's size is 0.
    ASSERT_EQ(take(raw.parseDefValues(CString("whatever"))), Lines{});
    EXPECT_EQ(groups(raw), (std::vector<std::vector<double>>{{1.0}}));
    ASSERT_NE(raw.defaultData.getRaw(1), nullptr);
    EXPECT_EQ(raw.defaultData.getRaw(1)->getSize(), 0);
}

// ---- copies and accessors ------------------------------------------------------------------

TEST_F(CAudioParamInfoTest, AssignMakesAnIndependentDeepCopy)
{
    CAudioParamInfo source;
    prepare(source, 1, "text", CAudioParamInfo::kTypeString);
    source.defined = true;
    source.visualName = "Names";
    ASSERT_EQ(take(source.convertMinMaxValues(emptyString, emptyString)), Lines{});
    std::string many;
    // Builds "0,1,...,19". Ids start at 1, so the item with id n holds the text n - 1 and id 20 is
    // "19".
    for (int i = 0; i < 20; ++i)
        many += (i ? "," : "") + std::to_string(i);
    ASSERT_EQ(take(source.parseDefValues(CString(many.c_str()))), Lines{});

    CAudioParamInfo copy;
    buildExample(copy); // replaced whole
    copy.assign(source);
    const Bytes expected = saved(source);
    // The converter is not copied: both records point at the same object in the tree.
    EXPECT_EQ(copy.getConverter(0), text);
    EXPECT_EQ(copy.getGroupCount(), 1);
    EXPECT_EQ(copy.getDefaultGroup(0)->getCount(), 20);

    // From here each kind of storage in the source is changed: a string, a value inside a group,
    // the items and the list of groups. Storage shared with the copy would show in the copy's
    // bytes, which is why the expected bytes were taken before.
    source.visualName = "changed";
    (*source.defaultGroups[0])[0] = 19.0;
    source.defaultData.clear();
    source.resizeGroups(3);
    EXPECT_EQ(saved(copy), expected);
    EXPECT_EQ(copy.defaultData.getString(20).toUtf8(), "19");
}

TEST_F(CAudioParamInfoTest, AccessorsOutsideTheListsGiveNeutralValues)
{
    CAudioParamInfo info;
    buildExample(info);
    EXPECT_EQ(info.getConverter(1), nullptr);
    EXPECT_EQ(info.getConverter(-1), nullptr);
    // The example's true minimum is 0 as well, so the maximum below says more: it is 1 inside the
    // list and 0 outside.
    EXPECT_EQ(info.getMinimum(5), 0.0);
    EXPECT_EQ(info.getMaximum(-1), 0.0);
    EXPECT_EQ(info.getDefaultGroup(1), nullptr);
    // A negative count acts like 0 and removes the groups.
    info.resizeGroups(-4);
    EXPECT_EQ(info.getGroupCount(), 0);
}

} // namespace
} // namespace tmb
