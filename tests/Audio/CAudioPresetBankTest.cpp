#include "Audio/CAudioPresetBank.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceMap.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// A bank "Bank" of two presets: "TMBV:Default" with the factory entry
// "oversampling" (1.0), and "TMBV:B" with the entries "a" (no bytes) and
// "b" (01 02), written in key order.
const Bytes kBank = {
    0x04, 0x00, 0x00, 0x00, 0x42, 0x61, 0x6E, 0x6B,                         // name "Bank"
    0x02, 0x00, 0x00, 0x00,                                                 // 2 presets
    0x0C, 0x00, 0x00, 0x00,                                                 // preset 0: name, 12 bytes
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
    0x06, 0x00, 0x00, 0x00, 0x54, 0x4D, 0x42, 0x56, 0x3A, 0x42,             // preset 1: name "TMBV:B"
    0x02, 0x00, 0x00, 0x00,                                                 // 2 entries
    0x01, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x00,                   // key "a", size 0
    0x01, 0x00, 0x00, 0x00, 0x62, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02,       // key "b", size 2, 01 02
};

Bytes int32Bytes(int32_t v)
{
    Bytes b(4);
    putInt32(b, 0, v);
    return b;
}
Bytes stringBytes(const std::string& text)
{
    Bytes b = int32Bytes((int32_t)text.size());
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

void setEntry(CAudioPreset& preset, const char* key, const Bytes& bytes)
{
    preset.findOrAddEntry(CString(key)).assign(bytes.data(), (int32_t)bytes.size());
}

// The golden bank built through the interfaces the registries use: the
// entry of "oversampling" is what a parameter writes (its definition's name,
// then its value storage record).
void buildBank(CAudioPresetBank& bank)
{
    bank.name = "Bank";
    CAudioPreset* first = bank.addPreset();
    first->name = "TMBV:Default";
    {
        CAudioParamFormat format;
        format.elementSize = 1;
        CAudioParamStorage storage;
        storage.reset(format);
        const double one = 1.0;
        CAudioParamChange change;
        change.group = 0;
        change.count = 1;
        change.isReplacing = true;
        change.format = format;
        change.values = &one;
        storage.setValues(change);
        CMemoryWriteBuffer buffer;
        ASSERT_EQ(buffer.writeString(CString("audio.modMain.oversampling")), nullptr);
        ASSERT_EQ(storage.save(buffer, -1), nullptr);
        buffer.takeData(first->findOrAddEntry(CString("oversampling")), false);
    }
    CAudioPreset* second = bank.addPreset();
    second->name = "TMBV:B";
    setEntry(*second, "b", {1, 2});
    setEntry(*second, "a", {});
}

Bytes saved(const CAudioPresetBank& bank)
{
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(bank.save(buffer), nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    return bytesOf(block);
}

CError* loadBytes(CAudioPresetBank& bank, const Bytes& bytes)
{
    CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
    return bank.load(reader);
}

Bytes sectionOf(const Bytes& record, int32_t id)
{
    CByteBlock block;
    block.assign(record.data(), (int32_t)record.size());
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(buffer.writeCompressedData(block, id), nullptr);
    CByteBlock out;
    buffer.takeData(out, false);
    return bytesOf(out);
}

// Name, and per preset its name and entries in iteration order.
using PresetShot = std::pair<std::string, std::vector<std::pair<std::string, Bytes>>>;
using BankShot = std::pair<std::string, std::vector<PresetShot>>;
BankShot snapshotOf(const CAudioPresetBank& bank)
{
    BankShot s{bank.name.toUtf8(), {}};
    for (int32_t i = 0; i < bank.getPresetCount(); ++i) {
        const CAudioPreset* p = bank.getPreset(i);
        PresetShot ps{p->name.toUtf8(), {}};
        for (auto* n = p->entries.firstNode(); n; n = p->entries.next(n))
            ps.second.emplace_back(n->key.toUtf8(), bytesOf(n->value.block));
        s.second.push_back(ps);
    }
    return s;
}

// A bank of n presets "P0" .. with one entry each.
void fillBank(CAudioPresetBank& bank, const char* name, int n)
{
    bank.name = name;
    bank.setPresetCount(0);
    for (int i = 0; i < n; ++i) {
        CAudioPreset* p = bank.addPreset();
        p->name = CString::fromUtf8(std::string(name) + ":" + std::to_string(i));
        setEntry(*p, "k", {(uint8_t)i});
    }
}

} // namespace

TEST(CAudioPresetBankTest, WritesTheGoldenBankAndReadsItBackEntryByEntry)
{
    CAudioPresetBank bank;
    buildBank(bank);
    EXPECT_EQ(saved(bank), kBank);

    CAudioPresetBank back;
    ASSERT_EQ(loadBytes(back, kBank), nullptr);
    ASSERT_EQ(back.getPresetCount(), 2);
    EXPECT_EQ(snapshotOf(back), snapshotOf(bank));
    EXPECT_EQ(saved(back), kBank);
}

TEST(CAudioPresetBankTest, LoadingReusesPresetObjectsAndFitsTheCount)
{
    CAudioPresetBank three, five;
    fillBank(three, "Three", 3);
    fillBank(five, "Five", 5);

    CAudioPresetBank bank;
    fillBank(bank, "Old", 5);
    std::vector<CAudioPreset*> objects(bank.presets.begin(), bank.presets.end());
    ASSERT_EQ(loadBytes(bank, saved(three)), nullptr);
    EXPECT_EQ(snapshotOf(bank), snapshotOf(three));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bank.getPreset(i), objects[(size_t)i]);

    ASSERT_EQ(loadBytes(bank, saved(five)), nullptr);
    EXPECT_EQ(snapshotOf(bank), snapshotOf(five));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bank.getPreset(i), objects[(size_t)i]);

    // Assigning works the same way and leaves the source alone.
    bank.assign(three);
    EXPECT_EQ(snapshotOf(bank), snapshotOf(three));
    EXPECT_EQ(bank.getPreset(0), objects[0]);
    bank.getPreset(0)->name = "changed";
    EXPECT_EQ(three.getPreset(0)->name.toUtf8(), "Three:0");

    // An empty bank record empties the bank.
    ASSERT_EQ(loadBytes(bank, cat({stringBytes(""), int32Bytes(0)})), nullptr);
    EXPECT_EQ(bank.getPresetCount(), 0);
    EXPECT_TRUE(bank.name.isEmpty());
}

// Every cut of the record fails and leaves the bank as it was.
TEST(CAudioPresetBankTest, AFailedLoadLeavesTheBankAsItWas)
{
    CAudioPresetBank bank;
    fillBank(bank, "Before", 3);
    BankShot before = snapshotOf(bank);
    for (size_t cut = 0; cut < kBank.size(); ++cut) {
        Bytes part(kBank.begin(), kBank.begin() + (long)cut);
        Lines lines = take(loadBytes(bank, part));
        ASSERT_FALSE(lines.empty()) << cut;
        EXPECT_EQ(snapshotOf(bank), before) << cut;
    }
}

TEST(CAudioPresetBankTest, DamagedCountsAreRefusedWithTheirPlaces)
{
    CAudioPresetBank bank;
    fillBank(bank, "Before", 2);
    BankShot before = snapshotOf(bank);
    struct Case {
        Bytes record;
        Lines lines;
    } cases[] = {
        {cat({stringBytes("B"), int32Bytes(-1)}),
         {"Invalid preset count -1 in bank record.", "/libtmb/Sources/Audio/CAudioPresetBank( 100 )"}},
        {cat({stringBytes("B"), int32Bytes(0x7FFFFFFF), Bytes(64, 0)}),
         {"Invalid preset count 2147483647 in bank record.", "/libtmb/Sources/Audio/CAudioPresetBank( 100 )"}},
        // The second preset's entry size is negative.
        {cat({stringBytes("B"), int32Bytes(2), stringBytes("P"), int32Bytes(0), stringBytes("Q"), int32Bytes(1),
              stringBytes("k"), int32Bytes(-5)}),
         {"Invalid preset entry size -5.", "/libtmb/Sources/Audio/CAudioPreset( 148 )",
          "/libtmb/Sources/Audio/CAudioPresetBank( 110 )"}},
        {cat({int32Bytes(3), Bytes{'B', 'a'}}),
         {"Premature end of memory resource while reading (pos 4, count 3, size 6).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Core/CInputStream( 166 )",
          "/libtmb/Sources/Audio/CAudioPresetBank( 92 )"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(loadBytes(bank, c.record)), c.lines);
        EXPECT_EQ(snapshotOf(bank), before);
    }
}

TEST(CAudioPresetBankTest, WriteFailuresArePassedUp)
{
    CAudioPresetBank bank;
    buildBank(bank);
    // Writes: name length and text, count, then the first preset's name length.
    struct Case {
        int failAt;
        Lines tail;
    } cases[] = {{1, {"/libtmb/Sources/Audio/CAudioPresetBank( 71 )"}},
                 {3, {"/libtmb/Sources/Audio/CAudioPresetBank( 74 )"}},
                 {4, {"/libtmb/Sources/Audio/CAudioPreset( 96 )", "/libtmb/Sources/Audio/CAudioPresetBank( 79 )"}}};
    for (const Case& c : cases) {
        RecordingStream stream(c.failAt);
        Lines lines = take(bank.save(stream));
        ASSERT_GE(lines.size(), c.tail.size() + 1) << c.failAt;
        EXPECT_EQ(lines.front(), "Disk full.");
        EXPECT_EQ(Lines(lines.end() - (long)c.tail.size(), lines.end()), c.tail);
    }
}

class CAudioPresetBankResourceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        resourceMap.clear();
        resourceMap.registerDirectory();
    }
    // Registers a blob (size, then bytes) under the name; it must outlive the test.
    void embed(const char* name, const Bytes& bytes)
    {
        blob = int32Bytes((int32_t)bytes.size());
        blob.insert(blob.end(), bytes.begin(), bytes.end());
        ASSERT_TRUE(resourceMap.registerResource(CString(name), blob.data()));
    }
    Bytes blob;
};

// The factory bank is read from the module even when no file of that name
// exists, and only from there.
TEST_F(CAudioPresetBankResourceTest, ReadsTheEmbeddedFactoryBank)
{
    TempFolder folder;
    CurrentFolderScope current(folder.path);
    embed("FactoryROM.cbf", sectionOf(kBank, kSectionBank));
    CAudioPresetBank bank;
    ASSERT_EQ(bank.loadResource(CString("FactoryROM.cbf")), nullptr);
    EXPECT_EQ(saved(bank), kBank);
}

// A missing or damaged factory bank is an error that changes nothing; a
// file of that name in the current folder is not read.
TEST_F(CAudioPresetBankResourceTest, AMissingOrDamagedFactoryBankChangesNothing)
{
    TempFolder folder;
    CurrentFolderScope current(folder.path);
    Bytes section = sectionOf(kBank, kSectionBank);
    folder.makeFile("FactoryROM.cbf", std::string(section.begin(), section.end()));

    CAudioPresetBank bank;
    fillBank(bank, "Before", 2);
    BankShot before = snapshotOf(bank);
    resourceMap.clear();
    Lines missing = take(bank.loadResource(CString("FactoryROM.cbf")));
    ASSERT_GE(missing.size(), 2u);
    EXPECT_EQ(missing.back(), "/libtmb/Sources/Audio/CAudioPresetBank( 130 )");
    EXPECT_EQ(snapshotOf(bank), before);

    Bytes badCheck = section;
    badCheck[8] ^= 0xFF;
    embed("FactoryROM.cbf", badCheck);
    Lines crc = take(bank.loadResource(CString("FactoryROM.cbf")));
    ASSERT_EQ(crc.size(), 3u);
    EXPECT_EQ(crc[0].rfind("Invalid CRC encountered when reading compressed data", 0), 0u);
    EXPECT_EQ(crc[2], "/libtmb/Sources/Audio/CAudioPresetBank( 134 )");
    EXPECT_EQ(snapshotOf(bank), before);

    // A preset section is not a bank.
    embed("FactoryROM.cbf", sectionOf(kBank, kSectionPreset));
    Lines wrongId = take(bank.loadResource(CString("FactoryROM.cbf")));
    ASSERT_EQ(wrongId.size(), 3u);
    EXPECT_EQ(wrongId[0], "Invalid ID encountered when reading compressed data (expected " +
                              std::to_string(kSectionBank) + ", read " + std::to_string(kSectionPreset) + ").");
    EXPECT_EQ(snapshotOf(bank), before);

    // A section that inflates but holds a broken record.
    Bytes cut(kBank.begin(), kBank.end() - 3);
    embed("FactoryROM.cbf", sectionOf(cut, kSectionBank));
    Lines broken = take(bank.loadResource(CString("FactoryROM.cbf")));
    ASSERT_GE(broken.size(), 2u);
    EXPECT_EQ(broken.back(), "/libtmb/Sources/Audio/CAudioPresetBank( 139 )");
    EXPECT_EQ(snapshotOf(bank), before);
}

// Bank files (any other name) are read from disk; bytes after the record
// inside the section are not read.
TEST_F(CAudioPresetBankResourceTest, ReadsBankFiles)
{
    TempFolder folder;
    Bytes padded = kBank;
    padded.insert(padded.end(), {0xDE, 0xAD});
    Bytes section = sectionOf(padded, kSectionBank);
    std::string path = folder.makeFile("Mine.cbf", std::string(section.begin(), section.end()));
    CAudioPresetBank bank;
    ASSERT_EQ(bank.loadResource(CString::fromUtf8(path)), nullptr);
    EXPECT_EQ(saved(bank), kBank);
}
