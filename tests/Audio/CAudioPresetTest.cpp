/*
 * Checks the byte format of a preset record, the preset's table of named byte blocks, and loading
 * from streams and files. Most tests build a record by hand from small byte helpers or save a
 * preset into memory, load it into a CAudioPreset, and compare snapshots or re-saved bytes. A
 * shared rule runs through the failure tests: a load that returns an error must leave the name and
 * entries as they were. Errors are compared as lines, the message first and then the places it
 * passed through, innermost first, so the expected place numbers must follow any change in the
 * library sources.
 */
#include "Audio/CAudioPreset.h"

#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace tmb;
using namespace tmbtest;

namespace {

// A preset "TMBV:Default" holding only the factory entry "oversampling".
const Bytes kDefaultPreset = {
    0x0C, 0x00, 0x00, 0x00,                                                 // name, 12 bytes
    0x54, 0x4D, 0x42, 0x56, 0x3A, 0x44, 0x65, 0x66, 0x61, 0x75, 0x6C, 0x74, // "TMBV:Default"
    0x01, 0x00, 0x00, 0x00,                                                 // 1 entry
    0x0C, 0x00, 0x00, 0x00,                                                 // key, 12 bytes
    0x6F, 0x76, 0x65, 0x72, 0x73, 0x61, 0x6D, 0x70, 0x6C, 0x69, 0x6E, 0x67, // "oversampling"
    0x3A, 0x00, 0x00, 0x00,                                                 // entry size 58
    0x1A, 0x00, 0x00, 0x00,                                                 // leading name, 26 bytes
    0x61, 0x75, 0x64, 0x69, 0x6F, 0x2E, 0x6D, 0x6F, 0x64, 0x4D, 0x61, 0x69, // "audio.modMai"
    0x6E, 0x2E, 0x6F, 0x76, 0x65, 0x72, 0x73, 0x61, 0x6D, 0x70, 0x6C, 0x69, // "n.oversampli"
    0x6E, 0x67,                                                             // "ng"
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                         // version 1, element size 1
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                         // data type 0, 1 group
    0x01, 0x00, 0x00, 0x00,                                                 // 1 element
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,                         // 1.0
};
// The entry's 58 bytes: they start after name, count, key and size.
constexpr size_t kEntryOffset = 16 + 4 + 16 + 4;

Bytes entryBytes()
{
    // The record is 98 bytes long and the offset is 40, which leaves the 58 bytes announced by the
    // size field.
    return Bytes(kDefaultPreset.begin() + kEntryOffset, kDefaultPreset.end());
}

// A little-endian int32 / a stream string, for hand-made records.
Bytes int32Bytes(int32_t v)
{
    Bytes b(4);
    putInt32(b, 0, v);
    return b;
}
Bytes stringBytes(const std::string& text)
{
    // The length counts bytes, not characters, and no terminator follows the text.
    Bytes b = int32Bytes((int32_t)text.size());
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
// Joins the parts in order without adding any lengths or padding, so a test can write counts that
// do not match the data.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed save the returned
// bytes are therefore still compared by the caller.
Bytes saved(const CAudioPreset& preset)
{
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(preset.save(buffer), nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    return bytesOf(block);
}

// The returned error belongs to the caller: tests that expect a failure pass it to take() or
// destroy it themselves, and the others check that it is null.
CError* loadBytes(CAudioPreset& preset, const Bytes& bytes)
{
    CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
    return preset.load(reader);
}

// Name, then every entry as key and bytes in iteration order.
using Snapshot = std::pair<std::string, std::vector<std::pair<std::string, Bytes>>>;
// Entries are listed as the container iterates them, not sorted here, so comparing two snapshots
// checks the key order as well as the contents.
Snapshot snapshotOf(const CAudioPreset& preset)
{
    Snapshot s{preset.name.toUtf8(), {}};
    for (auto* n = preset.entries.firstNode(); n; n = preset.entries.next(n))
        s.second.emplace_back(n->key.toUtf8(), bytesOf(n->value.block));
    return s;
}

// An existing entry of that key has its bytes replaced; otherwise a new one is added.
void setEntry(CAudioPreset& preset, const char* key, const Bytes& bytes)
{
    preset.findOrAddEntry(CString(key)).assign(bytes.data(), (int32_t)bytes.size());
}

// An input stream that cannot tell its position or size (as a zip stream).
class SequentialReader : public CInputStream {
public:
    // Only consume() and read() are forwarded to the memory reader. Position and size queries keep
    // the answers of the base class, which forces a preset to load without knowing how much data
    // remains.
    SequentialReader(const uint8_t* data, int32_t size) : inner(data, size) {}
    CError* consume(int32_t count) override { return inner.consume(count); }
    CError* read(void* destination, int32_t count) override { return inner.read(destination, count); }

private:
    CMemoryReader inner;
};

} // namespace

TEST(CAudioPresetTest, WritesAndReadsTheDefaultPresetRecord)
{
    CAudioPreset preset;
    preset.name = "TMBV:Default";
    setEntry(preset, "oversampling", entryBytes());
    // Compares with the fixed bytes rather than only loading back what was saved, since a mistake
    // made the same way in save and load would pass a mere round trip.
    EXPECT_EQ(saved(preset), kDefaultPreset);

    CAudioPreset back;
    ASSERT_EQ(loadBytes(back, kDefaultPreset), nullptr);
    EXPECT_EQ(snapshotOf(back), snapshotOf(preset));
    EXPECT_EQ(saved(back), kDefaultPreset);
}

TEST(CAudioPresetTest, EmptyAndNegativeCounts)
{
    CAudioPreset empty;
    empty.name = "TMBV:X";
    EXPECT_EQ(saved(empty), cat({stringBytes("TMBV:X"), int32Bytes(0)}));

    // A negative count reads as no entries; old entries are gone.
    CAudioPreset preset;
    // Gives the load something to remove: a count below zero must still clear the table, not skip
    // it.
    setEntry(preset, "old", {1});
    ASSERT_EQ(loadBytes(preset, cat({stringBytes("TMBV:Neg"), int32Bytes(-3)})), nullptr);
    EXPECT_EQ(preset.name.toUtf8(), "TMBV:Neg");
    EXPECT_EQ(preset.getEntryCount(), 0);
}

TEST(CAudioPresetTest, RepeatedKeysKeepTheLaterBytesAndEntriesSaveInKeyOrder)
{
    // Five entries are announced, but "modPelmora.drymix" occurs twice, first with two bytes and
    // later with three. The table ends up with four entries, and the keys are deliberately out of
    // order in the record.
    Bytes record = cat({stringBytes("TMBV:Mixed"), int32Bytes(5),                     //
                        stringBytes("oversampling"), int32Bytes(1), Bytes{0x11},          //
                        stringBytes("modPelmora.drymix"), int32Bytes(2), Bytes{1, 2},     //
                        stringBytes("modPelmora.xover-type"), int32Bytes(0),              //
                        stringBytes("io-params.in-routing"), int32Bytes(1), Bytes{0x22},  //
                        stringBytes("modPelmora.drymix"), int32Bytes(3), Bytes{7, 8, 9}});
    CAudioPreset preset;
    ASSERT_EQ(loadBytes(preset, record), nullptr);
    EXPECT_EQ(preset.getEntryCount(), 4);
    Snapshot expected{"TMBV:Mixed",
                      {{"io-params.in-routing", {0x22}},
                       {"modPelmora.drymix", {7, 8, 9}},
                       {"modPelmora.xover-type", {}},
                       {"oversampling", {0x11}}}};
    EXPECT_EQ(snapshotOf(preset), expected);
    // The saved count is that of the table, 4, not the 5 that was read, so a record with repeated
    // or unsorted keys does not write back to the same bytes.
    EXPECT_EQ(saved(preset), cat({stringBytes("TMBV:Mixed"), int32Bytes(4),                   //
                                  stringBytes("io-params.in-routing"), int32Bytes(1), Bytes{0x22}, //
                                  stringBytes("modPelmora.drymix"), int32Bytes(3), Bytes{7, 8, 9}, //
                                  stringBytes("modPelmora.xover-type"), int32Bytes(0),             //
                                  stringBytes("oversampling"), int32Bytes(1), Bytes{0x11}}));

    // Key order is by character code: a prefix first, "-" (0x2D) before "." and letters.
    CAudioPreset order;
    // Added out of order on purpose. "Z" (0x5A) must come before every "i" (0x69), and "grouping"
    // before "in-routing" after the shared prefix.
    for (const char* key : {"io-params.in-routing", "io-params.grouping", "io-params", "io-params-x", "Z"})
        setEntry(order, key, {});
    std::vector<std::string> keys;
    for (auto* n = order.entries.firstNode(); n; n = order.entries.next(n))
        keys.push_back(n->key.toUtf8());
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "io-params", "io-params-x", "io-params.grouping",
                                              "io-params.in-routing"}));
}

TEST(CAudioPresetTest, WideAndNarrowKeysNameTheSameEntry)
{
    CAudioPreset preset;
    setEntry(preset, "oversampling", {1});
    // Asks for the entry with the same text in wide form. It must return the block that already
    // holds the byte 1, not a new empty one.
    CByteBlock& wide = preset.findOrAddEntry(wideOf("oversampling"));
    EXPECT_EQ(bytesOf(wide), Bytes{1});
    EXPECT_EQ(preset.getEntryCount(), 1);
    EXPECT_NE(preset.findEntry(wideOf("oversampling")), nullptr);
    // A key that is only the beginning of an existing one does not match.
    EXPECT_EQ(preset.findEntry(CString("oversamplin")), nullptr);
}

// A key beyond U+FFFF is read as its surrogate pair and saved as the same
// four bytes, so the record writes back as it was read.
TEST(CAudioPresetTest, KeysBeyondU0000FFFFWriteBackAsRead)
{
    // The key is "a" followed by the four UTF-8 bytes of U+10000, so its length field is 5,
    // although it becomes three 16-bit units once read.
    const Bytes record = cat({stringBytes("TMBV:Wide"), int32Bytes(1), int32Bytes(5),
                              Bytes{'a', 0xF0, 0x90, 0x80, 0x80}, int32Bytes(1), Bytes{7}});
    CAudioPreset preset;
    ASSERT_EQ(loadBytes(preset, record), nullptr);
    ASSERT_EQ(preset.getEntryCount(), 1);
    const CString& key = preset.entries.firstNode()->key;
    // U+10000 is the first code point that needs a pair, hence the lowest value of each half:
    // 0xD800 and 0xDC00.
    EXPECT_EQ(unitsOf(key), (Units{'a', 0xD800, 0xDC00}));
    EXPECT_EQ(saved(preset), record);
}

TEST(CAudioPresetTest, SmallEntriesStayInline)
{
    Bytes big(33, 0x5A);
    // Sizes on either side of the limit: 32 bytes still fit inside the block object, 33 need
    // separate storage.
    Bytes record = cat({stringBytes("P"), int32Bytes(2), stringBytes("a"), int32Bytes(32), Bytes(32, 1),
                        stringBytes("b"), int32Bytes(33), big});
    CAudioPreset preset;
    ASSERT_EQ(loadBytes(preset, record), nullptr);
    EXPECT_TRUE(preset.findEntry(CString("a"))->isInline());
    EXPECT_FALSE(preset.findEntry(CString("b"))->isInline());
    EXPECT_EQ(bytesOf(*preset.findEntry(CString("b"))), big);
}

TEST(CAudioPresetTest, AssignCopiesNameAndEntriesAndClearKeepsTheName)
{
    CAudioPreset source;
    // A wide name checks that assigning keeps the form of the string and not just its text.
    source.name = wideOf("TMBV:Wide");
    // Block sizes run from 0 to 57 bytes in steps of three, so the copy covers an empty block,
    // blocks held inline and blocks in separate storage.
    for (int i = 0; i < 20; ++i)
        setEntry(source, ("k" + std::to_string(i)).c_str(), Bytes((size_t)i * 3, (uint8_t)i));
    CAudioPreset copy;
    // This entry is not in the source and must be gone after assign(); the count of 20 below would
    // otherwise be 21.
    setEntry(copy, "stale", {9});
    copy.assign(source);
    EXPECT_TRUE(copy.name.isWide());
    EXPECT_EQ(snapshotOf(copy), snapshotOf(source));
    EXPECT_EQ(copy.getEntryCount(), 20);
    // The copy is independent of its source.
    source.findOrAddEntry(CString("k5")).assign("x", 1);
    // Entry "k5" was 5 * 3 = 15 bytes of value 5 and must stay so after the source's own "k5" is
    // overwritten.
    EXPECT_EQ(bytesOf(*copy.findEntry(CString("k5"))), Bytes(15, 5));

    copy.clear();
    EXPECT_EQ(copy.getEntryCount(), 0);
    EXPECT_EQ(copy.name.toUtf8(), "TMBV:Wide");
}

// Every cut of the record fails, and the preset keeps what it held.
TEST(CAudioPresetTest, AFailedLoadLeavesThePresetAsItWas)
{
    CAudioPreset preset;
    preset.name = "TMBV:Before";
    setEntry(preset, "kept", {1, 2, 3});
    Snapshot before = snapshotOf(preset);
    // Runs from an empty record to one that lacks only its last byte. The full length is left out
    // because it loads. A cut at 40, for example, ends right after the size field, with none of
    // the 58 bytes present.
    for (size_t cut = 0; cut < kDefaultPreset.size(); ++cut) {
        Bytes part(kDefaultPreset.begin(), kDefaultPreset.begin() + (long)cut);
        Lines lines = take(loadBytes(preset, part));
        // A cut that loads without an error stops the test here, and the streamed number tells
        // which length it was.
        ASSERT_FALSE(lines.empty()) << cut;
        EXPECT_EQ(snapshotOf(preset), before) << cut;
    }
}

TEST(CAudioPresetTest, ErrorsNameTheirPlaces)
{
    CAudioPreset preset;
    preset.name = "TMBV:Before";
    Snapshot before = snapshotOf(preset);

    // Short entry bytes: a stream that knows its size refuses the entry size;
    // one that does not gives the reader's message and place, then the preset's.
    Bytes shortBytes(kDefaultPreset.begin(), kDefaultPreset.end() - 1);
    // The cut record has 97 bytes. After the size field at offset 36 only 57 remain, so 58 is
    // refused before any entry byte is read.
    EXPECT_EQ(take(loadBytes(preset, shortBytes)),
              (Lines{"Invalid preset entry size 58.", "/libtmb/Sources/Audio/CAudioPreset( 148 )"}));
    SequentialReader sequential(shortBytes.data(), (int32_t)shortBytes.size());
    // The same bytes without a known size: the entry size cannot be checked in advance, so the
    // read itself fails, as 40 + 58 is 98 and the data ends at 97. The place is then 156, not 148.
    EXPECT_EQ(take(preset.load(sequential)),
              (Lines{"Premature end of memory resource while reading (pos 40, count 58, size 97).",
                     "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Audio/CAudioPreset( 156 )"}));
    EXPECT_EQ(snapshotOf(preset), before);

    // Damaged sizes and counts are refused before anything is allocated.
    struct Case {
        // The whole record, made so that one field is wrong. In the third case an entry needs at
        // least 8 bytes, for the key length and the size, so three need 24 while only 5 + 4 + 7 =
        // 16 follow the count.
        Bytes record;
        Lines lines;
    } cases[] = {
        {cat({stringBytes("P"), int32Bytes(1), stringBytes("k"), int32Bytes(-1)}),
         {"Invalid preset entry size -1.", "/libtmb/Sources/Audio/CAudioPreset( 148 )"}},
        {cat({stringBytes("P"), int32Bytes(1), stringBytes("k"), int32Bytes(0x7FFFFFFF), Bytes{1, 2}}),
         {"Invalid preset entry size 2147483647.", "/libtmb/Sources/Audio/CAudioPreset( 148 )"}},
        {cat({stringBytes("P"), int32Bytes(3), stringBytes("k"), int32Bytes(0), Bytes(7, 0)}),
         {"Invalid preset entry count 3 (only 16 bytes of data remain).",
          "/libtmb/Sources/Audio/CAudioPreset( 135 )"}},
        {cat({stringBytes("P"), int32Bytes(0x40000000)}),
         {"Invalid preset entry count 1073741824 (only 0 bytes of data remain).",
          "/libtmb/Sources/Audio/CAudioPreset( 135 )"}},
        {cat({int32Bytes(61441)}),
         {"String length 61441 too long in readString().", "/libtmb/Sources/Core/CInputStream( 152 )",
          "/libtmb/Sources/Audio/CAudioPreset( 127 )"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(loadBytes(preset, c.record)), c.lines);
        // Most of these records carry a readable name "P", so this also shows that the name is not
        // taken over before the entries have been read.
        EXPECT_EQ(snapshotOf(preset), before);
    }
}

// A stream that cannot tell what remains still reads large entries, and a
// damaged size fails at the end of the data.
TEST(CAudioPresetTest, ReadsFromStreamsWithoutPosition)
{
    // Large enough to show that an entry of real size is read whole when the stream cannot confirm
    // the size beforehand.
    Bytes large = pattern(200000);
    Bytes record = cat({stringBytes("P"), int32Bytes(2), stringBytes("large"), int32Bytes((int32_t)large.size()),
                        large, stringBytes("small"), int32Bytes(3), Bytes{4, 5, 6}});
    // The small entry after the large one shows that reading stopped at exactly the right byte.
    SequentialReader reader(record.data(), (int32_t)record.size());
    CAudioPreset preset;
    ASSERT_EQ(preset.load(reader), nullptr);
    EXPECT_EQ(bytesOf(*preset.findEntry(CString("large"))), large);
    EXPECT_EQ(bytesOf(*preset.findEntry(CString("small"))), (Bytes{4, 5, 6}));

    // Announces 2147483647 bytes but supplies 1000.
    Bytes damaged = cat({stringBytes("Q"), int32Bytes(1), stringBytes("k"), int32Bytes(0x7FFFFFFF), Bytes(1000, 1)});
    SequentialReader damagedReader(damaged.data(), (int32_t)damaged.size());
    Lines lines = take(preset.load(damagedReader));
    ASSERT_FALSE(lines.empty());
    // The failure comes from reading the bytes, place 156, because this stream gives no size to
    // check the field against.
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioPreset( 156 )");
    // The name is still the one from the first load, not "Q".
    EXPECT_EQ(preset.name.toUtf8(), "P");
}

TEST(CAudioPresetTest, WriteFailuresArePassedUp)
{
    CAudioPreset preset;
    preset.name = "TMBV:Default";
    setEntry(preset, "oversampling", entryBytes());
    // Writes: name length and text, count, key length and text, size, bytes.
    struct Case {
        // The number of the write that fails, counting from 1. Writes 1 and 2 both belong to the
        // name and so report the same place, while the key, the size and the bytes each have their
        // own.
        int failAt;
        const char* line;
    } cases[] = {{1, "/libtmb/Sources/Audio/CAudioPreset( 96 )"},
                 {2, "/libtmb/Sources/Audio/CAudioPreset( 96 )"},
                 {3, "/libtmb/Sources/Audio/CAudioPreset( 99 )"},
                 {5, "/libtmb/Sources/Audio/CAudioPreset( 105 )"},
                 {6, "/libtmb/Sources/Audio/CAudioPreset( 108 )"},
                 {7, "/libtmb/Sources/Audio/CAudioPreset( 111 )"}};
    for (const Case& c : cases) {
        RecordingStream stream(c.failAt);
        Lines lines = take(preset.save(stream));
        // There must be at least two lines, the stream's message and one place, or the checks of
        // the first and last line would look at the same one.
        ASSERT_GE(lines.size(), 2u) << c.failAt;
        EXPECT_EQ(lines.front(), "Disk full.");
        EXPECT_EQ(lines.back(), c.line);
    }
}

// Files of one compressed section "aprs": read through the section reader.
// Every single-bit flip of a saved preset file either loads the very preset
// that was saved or is refused, leaving the preset as it was: damage never
// loads as another record.
TEST(CAudioPresetTest, EveryBitFlipOfAPresetFileLoadsTheSamePresetOrIsRefused)
{
    CAudioPreset original;
    ASSERT_EQ(loadBytes(original, kDefaultPreset), nullptr);
    original.name = CString("Warm Bus");
    for (int32_t i = 0; i < 6; ++i) {
        Bytes value = entryBytes();
        // The last eight of the 58 bytes are the double, lowest byte first, so index 55 lies in
        // its fraction just below the 0xF0 0x3F of 1.0. The byte becomes 0x03, 0x13 and so on up
        // to 0x53.
        value[value.size() - 3] = (uint8_t)(0x10 * i + 3); // a different double per entry
        setEntry(original, ("stage" + std::to_string(i) + ".drive").c_str(), value);
    }
    CByteBlock record;
    // Keeps the uncompressed record as the reference. Comparing with it later checks the contents,
    // whatever happened to the compressed bytes around them.
    const Bytes recordBytes = saved(original);
    record.assign(recordBytes.data(), (int32_t)recordBytes.size());
    CMemoryWriteBuffer buffer;
    ASSERT_EQ(buffer.writeCompressedData(record, kSectionPreset), nullptr);
    CByteBlock section;
    buffer.takeData(section, false);
    // The undamaged file image. Each round starts from a fresh copy, so there is never more than
    // one flipped bit at a time.
    const Bytes file = bytesOf(section);

    TempFolder folder;
    const CString path = CString::fromUtf8(folder.pathOf("Flipped.cpf"));
    CAudioPreset marker;
    marker.name = CString("untouched");
    // Taken once from a preset that never loads anything; each round below gives its own preset
    // the same name before loading.
    const Snapshot untouched = snapshotOf(marker);
    int32_t refused = 0;
    for (size_t at = 0; at < file.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = file;
            damaged[at] ^= (uint8_t)(1u << bit);
            // Writes the damaged image under the same name each time, so the path prepared above
            // stays valid for every round.
            folder.makeFile("Flipped.cpf", std::string(damaged.begin(), damaged.end()));
            CAudioPreset preset;
            preset.name = CString("untouched");
            // A refusal hands over an error object that has to be destroyed here, once per refused
            // flip.
            if (CError* error = preset.loadResource(path)) {
                error->destroyAndDelete();
                ++refused;
                EXPECT_EQ(snapshotOf(preset), untouched) << "byte " << at << " bit " << bit;
            } else {
                // A flip may land on a bit that does not affect the result. That is accepted only
                // if the loaded preset saves to exactly the original record.
                EXPECT_EQ(saved(preset), recordBytes) << "byte " << at << " bit " << bit;
            }
        }
    }
    // Without this the test would also pass if no flip at all were refused.
    EXPECT_GT(refused, 0);
}

TEST(CAudioPresetTest, LoadsPresetFiles)
{
    TempFolder folder;
    CByteBlock record;
    record.assign(kDefaultPreset.data(), (int32_t)kDefaultPreset.size());
    CMemoryWriteBuffer buffer;
    // A preset file is the plain record wrapped in one compressed section whose id marks it as a
    // preset.
    ASSERT_EQ(buffer.writeCompressedData(record, kSectionPreset), nullptr);
    CByteBlock section;
    buffer.takeData(section, false);
    Bytes sectionBytes = bytesOf(section);
    std::string path = folder.makeFile("Default.cpf", std::string(sectionBytes.begin(), sectionBytes.end()));

    CAudioPreset preset;
    ASSERT_EQ(preset.loadResource(CString::fromUtf8(path)), nullptr);
    EXPECT_EQ(saved(preset), kDefaultPreset);

    // A bank file is not a preset file; a missing file is reported. Either
    // leaves the preset as it was.
    CMemoryWriteBuffer bankBuffer;
    // Wraps the very same record under the bank id, so the id is the only reason left to refuse
    // the file.
    ASSERT_EQ(bankBuffer.writeCompressedData(record, kSectionBank), nullptr);
    CByteBlock bankSection;
    bankBuffer.takeData(bankSection, false);
    Bytes bankBytes = bytesOf(bankSection);
    std::string bankPath = folder.makeFile("Bank.cbf", std::string(bankBytes.begin(), bankBytes.end()));
    EXPECT_EQ(take(preset.loadResource(CString::fromUtf8(bankPath))),
              (Lines{"Invalid ID encountered when reading compressed data (expected " +
                         std::to_string(kSectionPreset) + ", read " + std::to_string(kSectionBank) + ").",
                     "/libtmb/Sources/Core/CInputStream( 244 )", "/libtmb/Sources/Audio/CAudioPreset( 176 )"}));
    // Only the last line is compared, since the text before it depends on the folder's path and on
    // the system.
    Lines missing = take(preset.loadResource(CString::fromUtf8(folder.pathOf("none.cpf"))));
    ASSERT_FALSE(missing.empty());
    EXPECT_EQ(missing.back(), "/libtmb/Sources/Audio/CAudioPreset( 172 )");
    // A pipe in place of a preset file is refused at once, never waited on.
    const std::string pipe = folder.pathOf("Pipe.cpf");
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Lines refused = take(preset.loadResource(CString::fromUtf8(pipe)));
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.front(), "Unable to open file '" + pipe + "' for reading (not a regular file, error 222, flags 0).");
    // After the wrong id, the missing file and the pipe, the preset still holds what the first
    // load gave it.
    EXPECT_EQ(saved(preset), kDefaultPreset);
}
