// The bank library's item: its stamps and tombstones as an earlier version
// and this one read them, and the merge of two hosts' edits, case by case
// in the tests' library notation (tests/LibraryNotation.h).

#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "TestSupport.h"
#include "LibraryNotation.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tmb;
using tmbtest::bankId;
using tmbtest::presetId;

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// The bytes as a block, for a call.
struct blockOf : CByteBlock {
    explicit blockOf(const Bytes& bytes) { assign(bytes.data(), (int32_t)bytes.size()); }
};

Bytes bytesOf(const CByteBlock& block)
{
    return Bytes(block.getData(), block.getData() + block.getSize());
}

// A library as this version stores it; deletedHere are tombstones of this
// process, deletedThere of another host.
Bytes library(const Lines& banks, const Lines& deletedThere = {}, const Lines& deletedHere = {})
{
    Bytes out = tmbtest::libraryPayload(tmbtest::shownLines(banks));
    std::vector<tmbtest::NotationTombstone> tombstones;
    for (const std::string& d : deletedThere)
        for (const auto& t : tmbtest::tombstonesOf(d))
            tombstones.push_back(t);
    for (const std::string& d : deletedHere)
        for (const auto& t : tmbtest::tombstonesOf(d, "pelmora", libraryHostId()))
            tombstones.push_back(t);
    const Bytes block = tmbtest::idBlock(banks, tombstones);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// A library as an earlier version or another program writes it: no stamps.
Bytes earlier(const Lines& banks)
{
    return tmbtest::libraryPayload(tmbtest::shownLines(banks));
}

// The identities of a case's libraries, by id, to show a result in the
// notation: a bank or preset whose id is none of them is "~new".
struct Identities {
    std::map<uint64_t, std::string> banks;
    std::map<uint64_t, std::string> presets;

    void add(const Lines& lines)
    {
        std::map<std::string, int> seenBanks;
        for (const std::string& line : lines) {
            std::string name, shown, identity;
            std::vector<std::string> words;
            tmbtest::readBankLine(line, name, words);
            tmbtest::splitIdentity(name, shown, identity);
            const int bankN = ++seenBanks[identity];
            banks[bankId(identity, bankN)] = identity;
            std::map<std::string, int> seenPresets;
            for (const std::string& word : words) {
                std::string presetName, presetIdentity;
                tmbtest::splitIdentity(word, presetName, presetIdentity);
                presets[presetId(identity, presetIdentity, bankN, ++seenPresets[presetIdentity])] = presetIdentity;
            }
        }
    }
    // "shown~identity^revision", the identity left out where it is the
    // name and the revision where it is 1; "+line" for a copy kept of the
    // piece line, "?" for an id made up.
    static std::string word(const std::string& shown, const std::map<uint64_t, std::string>& known,
                            const tmbtest::NotationStamp& s)
    {
        auto identityOf = [&](uint64_t id) {
            auto found = known.find(id);
            return found == known.end() ? std::string("new") : found->second;
        };
        const std::string identity = identityOf(s.id);
        return (identity == shown ? shown : shown + "~" + identity) +
               (s.revision == 1 ? std::string() : "^" + std::to_string(s.revision)) +
               (s.lineage ? "+" + identityOf(s.lineage) : std::string()) + (s.isMadeUp ? "?" : "");
    }
};

// A stored library in the notation, each word with its identity where it
// is not its name; a preset with values is marked "*".
Lines notationOf(const Bytes& payload, const Identities& identities)
{
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(payload);
    EXPECT_TRUE(stored.banksWhole);
    EXPECT_TRUE(stored.idsWhole);
    CMemoryReader reader(payload.data(), (int32_t)stored.banksSize);
    int32_t count = 0;
    EXPECT_EQ(reader.readInt32(count), nullptr);
    Lines out;
    for (int32_t b = 0; b < count && (size_t)b < stored.banks.size(); ++b) {
        CAudioPresetBank bank;
        EXPECT_EQ(bank.load(reader), nullptr);
        std::string line = Identities::word(bank.name.toUtf8(), identities.banks, stored.banks[(size_t)b]) + ":";
        for (int32_t p = 0; p < bank.getPresetCount(); ++p) {
            CString prefix, display;
            splitPresetName(bank.getPreset(p)->name, prefix, display);
            line += " " + Identities::word(display.toUtf8(), identities.presets, stored.presets[(size_t)b][(size_t)p]) +
                    (bank.getPreset(p)->getEntryCount() ? "*" : "");
        }
        out.push_back(line);
    }
    return out;
}

std::string kindOf(CLibraryMergeNote::Kind kind)
{
    switch (kind) {
    case CLibraryMergeNote::kPresetChangedOnBoth: return "presetChangedOnBoth";
    case CLibraryMergeNote::kPresetChangedApart: return "presetChangedApart";
    case CLibraryMergeNote::kPresetChangedOnBothDeletedHere: return "presetChangedOnBothDeletedHere";
    case CLibraryMergeNote::kPresetChangedApartDeletedHere: return "presetChangedApartDeletedHere";
    case CLibraryMergeNote::kPresetChangedThere: return "presetChangedThere";
    case CLibraryMergeNote::kBankChangedThere: return "bankChangedThere";
    case CLibraryMergeNote::kBankRenamedOnBoth: return "bankRenamedOnBoth";
    case CLibraryMergeNote::kBankRenamedApart: return "bankRenamedApart";
    case CLibraryMergeNote::kPresetDeletedThere: return "presetDeletedThere";
    case CLibraryMergeNote::kBankDeletedThere: return "bankDeletedThere";
    case CLibraryMergeNote::kPresetDeletedApart: return "presetDeletedApart";
    case CLibraryMergeNote::kBankDeletedApart: return "bankDeletedApart";
    case CLibraryMergeNote::kPresetLackedThere: return "presetLackedThere";
    case CLibraryMergeNote::kBankLackedThere: return "bankLackedThere";
    case CLibraryMergeNote::kPresetBack: return "presetBack";
    case CLibraryMergeNote::kBankBack: return "bankBack";
    case CLibraryMergeNote::kPresetTakenForDeleted: return "presetTakenForDeleted";
    case CLibraryMergeNote::kPresetTakenForRenamed: return "presetTakenForRenamed";
    }
    return "?";
}

// Each note as "kind bank/was: here | there" (the names it is kept under
// here and there, where it has them), and "=> kept" for a renamed bank.
Lines notesOf(const CLibraryMergeNotes& notes)
{
    Lines out;
    for (const CLibraryMergeNote& n : notes)
        out.push_back(kindOf(n.kind) + " " + n.bank.toUtf8() + "/" + n.was.toUtf8() + ": " + n.here.toUtf8() + " | " +
                      n.there.toUtf8() + (n.kept.isEmpty() ? std::string() : " => " + n.kept.toUtf8()));
    return out;
}

// The stamps a library reads with, in reading order.
std::vector<CLibraryStamp> stampsOf(const COwnedArray<CAudioPresetBank, 4>& banks)
{
    std::vector<CLibraryStamp> out;
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        out.push_back(banks[b]->libraryStamp);
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p)
            out.push_back(banks[b]->getPreset(p)->libraryStamp);
    }
    return out;
}

} // namespace

// ---- the item as stored -------------------------------------------------------------------------

// The banks come first, as an earlier version wrote and reads them; the
// stamps and tombstones follow as one block, which that version passes over.
// Read and written again, the same bytes.
TEST(PresetLibrary, TheStampsFollowTheBanksAsAnEarlierVersionReadsThem)
{
    const Lines banks{"X: x1 x2^3<y<z", "Bank: b1", "Bank~B^2<Old:"};
    COwnedArray<CAudioPresetBank, 4> read;
    CLibraryState state;
    const Bytes stored = library(banks, {"Gone: g1", "X/x0"});
    ASSERT_EQ(readPresetLibrary(blockOf(stored), read, &state), nullptr);
    EXPECT_TRUE(state.hasIds);
    ASSERT_EQ(read.getCount(), 3);
    EXPECT_EQ(read[1]->libraryStamp.id, bankId("Bank", 1));
    EXPECT_EQ(read[2]->libraryStamp.id, bankId("B"));
    EXPECT_EQ(read[2]->libraryStamp.revision, 2u);
    EXPECT_EQ(read[0]->getPreset(1)->libraryStamp.id, presetId("X", "x2"));
    EXPECT_EQ(read[0]->getPreset(1)->libraryStamp.revision, 3u);
    ASSERT_EQ(state.descents.count(presetId("X", "x2")), 1u);
    const CLibraryVersions& was = state.descents[presetId("X", "x2")].ancestors;
    ASSERT_EQ(was.size(), 2u);
    EXPECT_EQ(was[1].hash, tmbtest::recordHashOf(tmbtest::presetNamedRecordOf("y", "pelmora")));
    EXPECT_EQ(was[0].hash, tmbtest::recordHashOf(tmbtest::presetNamedRecordOf("z", "pelmora")));
    // The bank "Gone" with its preset, deleted with it, and a preset of X.
    ASSERT_EQ(state.tombstones.size(), 3u);
    EXPECT_EQ(state.tombstones[0].id, bankId("Gone"));
    EXPECT_EQ(state.tombstones[1].id, presetId("Gone", "g1"));
    EXPECT_EQ(state.tombstones[1].bank, bankId("Gone"));
    EXPECT_EQ(state.tombstones[2].id, presetId("X", "x0"));
    EXPECT_EQ(state.tombstones[2].bank, 0u);
    EXPECT_EQ(state.tombstones[2].deleter, tmbtest::kOtherHost);

    CByteBlock again;
    ASSERT_EQ(writePresetLibrary(read, state, again), nullptr);
    EXPECT_EQ(bytesOf(again), stored);
    const tmbtest::StoredLibrary parsed = tmbtest::readStoredLibrary(bytesOf(again));
    EXPECT_TRUE(parsed.banksWhole);
    EXPECT_EQ(parsed.banksSize, tmbtest::libraryPayload(tmbtest::shownLines(banks)).size());
    EXPECT_TRUE(parsed.idsWhole);
}

// A library without stamps (another program's), or whose first stamp block
// does not fit its banks, is damaged or cut, names a record that is not the
// one it follows, or names an id twice or 0, reads with ids made from its
// records: the same in every reader,
// distinct for banks alike, marked as made up, and none of its tombstones.
TEST(PresetLibrary, IdsNotStoredAreMadeTheSameInEveryReader)
{
    const Lines banks{"X: x1", "X: x1", "Y: y1 y1"};
    const Bytes plain = earlier(banks);
    auto withBlock = [&](Bytes block) {
        Bytes out = plain;
        out.insert(out.end(), block.begin(), block.end());
        return out;
    };
    const Bytes misfit = withBlock(tmbtest::idBlock({"X: x1", "Y: y1 y1"}, {})); // one bank short
    Bytes flipped = library(banks, {"Z:"});
    flipped[plain.size() + 20] ^= 1; // inside the block: its hash fails
    Bytes truncated = library(banks);
    truncated.resize(plain.size() + 40); // inside the first block
    // Another record than the one the stamps name: "Y" renamed, its stamp kept.
    Bytes renamed = earlier({"X: x1", "X: x1", "W: y1 y1"});
    const Bytes oldBlock = tmbtest::idBlock(banks, {});
    renamed.insert(renamed.end(), oldBlock.begin(), oldBlock.end());
    // Blocks whose stamps name one id twice, or 0 (hashes and all made
    // right): the first preset of the first bank takes the bank's own id.
    auto crafted = [&](uint64_t id) {
        tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(library(banks));
        stored.presets[0][0].id = id;
        return withBlock(tmbtest::idBlockOf(stored));
    };
    Bytes repeated = crafted(bankId("X", 1));
    Bytes zero = crafted(0);
    // A first block of no banks.
    Bytes firstLayout = plain;
    {
        const std::vector<uint8_t> head{'L', 'I', 'D', 'S', 1, 0, 0, 0, 0, 0, 0, 0};
        firstLayout.insert(firstLayout.end(), head.begin(), head.end());
    }
    const Bytes cases[] = {plain, misfit, flipped, truncated, renamed, repeated, zero, firstLayout};
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        COwnedArray<CAudioPresetBank, 4> first, second;
        CLibraryState state;
        ASSERT_EQ(readPresetLibrary(blockOf(cases[c]), first, &state), nullptr);
        ASSERT_EQ(readPresetLibrary(blockOf(cases[c]), second), nullptr);
        EXPECT_FALSE(state.hasIds);
        EXPECT_TRUE(state.tombstones.empty());
        std::set<uint64_t> ids;
        const std::vector<CLibraryStamp> a = stampsOf(first), b = stampsOf(second);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].id, b[i].id);
            EXPECT_EQ(a[i].revision, 0u);
            EXPECT_TRUE(state.descents[a[i].id].isMadeUp);
            ids.insert(a[i].id);
        }
        EXPECT_EQ(ids.size(), 7u);
        EXPECT_EQ(ids.count(0), 0u);
    }

    // Blocks with counts beyond their bytes are passed over without taking
    // memory for them: the first block's tombstone count, and the versions
    // a stamp of the second was made from (its hash made right).
    Bytes huge = library({"A:"});
    const size_t second = huge.size() - 8 - 4 - 40 - 12; // its tag; the body: the bank's stamp, the tombstone count
    auto put = [&](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            huge[at + (size_t)i] = (uint8_t)(v >> (8 * i));
    };
    put(second + 12 + 36, 0x7fffffff, 4);
    put(huge.size() - 8, tmbtest::recordHash(huge.data() + second, huge.size() - 8 - second), 8);
    Bytes hugeFirst = library({"A:"});
    const size_t tombstoneCount = earlier({"A:"}).size() + 12 + 28;
    hugeFirst[tombstoneCount + 3] = 0x7f;
    for (const Bytes* damaged : {&huge, &hugeFirst}) {
        COwnedArray<CAudioPresetBank, 4> read;
        CLibraryState state;
        ASSERT_EQ(readPresetLibrary(blockOf(*damaged), read, &state), nullptr);
        EXPECT_EQ(state.hasIds, damaged == &huge);
        EXPECT_TRUE(state.descents[read[0]->libraryStamp.id].isMadeUp);
    }

    // Written: every bank and preset with an id of its own, none 0.
    COwnedArray<CAudioPresetBank, 4> read;
    for (int i = 0; i < 3; ++i) {
        read.append(new CAudioPresetBank());
        read[i]->addPreset();
        read[i]->libraryStamp.id = 5;
    }
    CByteBlock out;
    CLibraryState none;
    ASSERT_EQ(writePresetLibrary(read, none, out), nullptr);
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(bytesOf(out));
    ASSERT_TRUE(stored.idsWhole);
    std::set<uint64_t> ids;
    for (size_t b = 0; b < stored.banks.size(); ++b) {
        ids.insert(stored.banks[b].id);
        for (const auto& preset : stored.presets[b])
            ids.insert(preset.id);
    }
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(0), 0u);
}

// A library keeps every deletion (a host may hold any of those pieces
// still), each id once, and none of a piece it holds; a piece changed
// since it was read is stored as a new version made from the one it was.
TEST(PresetLibrary, EveryDeletionIsKeptAndAChangeIsANewVersion)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(library({"X: x1^2<x0"})), banks, &state), nullptr);
    const size_t deletions = 1040;
    for (uint64_t id = 1; id <= deletions; ++id) {
        CLibraryTombstone t;
        t.id = id + 100;
        t.version = CLibraryVersion{1, id};
        t.deleter = 9;
        state.tombstones.push_back(t);
    }
    CLibraryTombstone held;
    held.id = bankId("X"); // the bank the library holds
    held.version = CLibraryVersion{1, 1};
    state.tombstones.push_back(held);
    held.id = 200; // again
    held.version = CLibraryVersion{2, 2};
    state.tombstones.push_back(held);
    banks[0]->getPreset(0)->name = CString("pelmora:x2");
    CByteBlock out;
    ASSERT_EQ(writePresetLibrary(banks, state, out), nullptr);
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(bytesOf(out));
    ASSERT_TRUE(stored.idsWhole);
    ASSERT_EQ(stored.tombstones.size(), deletions);
    EXPECT_EQ(stored.tombstones.back().stamp.id, 200u);
    EXPECT_EQ(stored.tombstones.back().stamp.revision, 2u);
    EXPECT_EQ(stored.tombstones.front().stamp.id, 101u);
    for (const tmbtest::NotationTombstone& t : stored.tombstones)
        EXPECT_NE(t.stamp.id, bankId("X"));
    // x1, renamed: revision 3, made from x1 at 2 and x0 at 1.
    const tmbtest::NotationStamp& renamed = stored.presets[0][0];
    EXPECT_EQ(renamed.id, presetId("X", "x1"));
    EXPECT_EQ(renamed.revision, 3u);
    ASSERT_EQ(renamed.ancestors.size(), 2u);
    EXPECT_EQ(renamed.ancestors[1].second, tmbtest::recordHashOf(tmbtest::presetNamedRecordOf("x1", "pelmora")));
    EXPECT_EQ(renamed.ancestors[0].second, tmbtest::recordHashOf(tmbtest::presetNamedRecordOf("x0", "pelmora")));
    EXPECT_EQ(banks[0]->getPreset(0)->libraryStamp.revision, 3u);
    // Buried now, a deletion of that version with what it was made from,
    // and the bank's deletion takes its presets with it.
    buryLibraryBank(*banks[0], state);
    ASSERT_EQ(state.tombstones.size(), deletions + 2);
    EXPECT_EQ(state.tombstones[deletions].id, bankId("X"));
    EXPECT_EQ(state.tombstones[deletions + 1].id, presetId("X", "x1"));
    EXPECT_EQ(state.tombstones[deletions + 1].bank, bankId("X"));
    EXPECT_EQ(state.tombstones[deletions + 1].version.revision, 3u);
    EXPECT_EQ(state.tombstones[deletions + 1].descent.ancestors.size(), 2u);
    EXPECT_EQ(state.tombstones[deletions + 1].deleter, libraryHostId());
}

// A preset chosen in one library, found in another as a merge pairs them:
// by id; where ids were made up, its bank by record, then a name unique on
// both sides, then content, and the preset in it likewise; none where that
// is not one piece.
TEST(PresetLibrary, APresetIsFoundInAnotherLibraryAsTheMergePairsIt)
{
    struct Case {
        Bytes from;
        int32_t bank, preset;
        Bytes to;
        int32_t toBank, toPreset; // -1: none
    };
    const Case cases[] = {
        // Two banks of one name, the second's preset renamed.
        {earlier({"X: a1", "X: b1"}), 1, 0, earlier({"X: a1", "X: b2"}), 1, 0},
        // One record in two banks, the banks moved.
        {earlier({"X: a1", "Y: a1"}), 1, 0, earlier({"Y: a1", "X: a1"}), 0, 0},
        // A bank renamed and moved pairs by the presets only it holds, also
        // with them reordered.
        {earlier({"X: a1 a2", "Y: y1"}), 0, 1, earlier({"Y: y1", "W: a1 a2"}), 1, 1},
        {earlier({"X: a1 a2", "Y: y1"}), 0, 1, earlier({"Y: y1", "W: a2 a1"}), 1, 0},
        // Both presets renamed alike: which one is not known.
        {earlier({"X: a1 a2"}), 0, 0, earlier({"X: c d"}), -1, -1},
        // Stored ids: by id alone, whatever the names.
        {library({"X: x1 x2"}), 0, 1, library({"X: x2 x1", "Y: y1"}), 0, 0},
        {library({"X: x1"}), 0, 0, library({"X~Y: y1"}), -1, -1},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        int32_t bank = -1, preset = -1;
        const bool found =
            pairLibraryPreset(blockOf(cases[c].from), cases[c].bank, cases[c].preset, blockOf(cases[c].to), bank, preset);
        EXPECT_EQ(found, cases[c].toBank >= 0);
        if (found) {
            EXPECT_EQ(bank, cases[c].toBank);
            EXPECT_EQ(preset, cases[c].toPreset);
        }
    }
    int32_t bank = -1, preset = -1;
    EXPECT_FALSE(pairLibraryPreset(blockOf(earlier({"X: a1"})), 1, 0, blockOf(earlier({"X: a1"})), bank, preset));
    EXPECT_FALSE(pairLibraryPreset(blockOf(earlier({"X: a1"})), 0, -1, blockOf(earlier({"X: a1"})), bank, preset));
}

// ---- the previous release ----------------------------------------------------------------------

namespace {

// A library as the previous release reads it, written here from its layout
// apart from the framework: the banks' records, stepped over by their
// lengths; then its block: "LIDS", version 1, the bank count, per bank its
// id, revision and the record hash of its whole record and its preset
// count, per preset its id, revision and record hash, the tombstone count
// and per tombstone its id, revision, record hash and deleter, then the
// record hash of all that. It looks at nothing after its block; a block it
// cannot read leaves every id made up (none here).
struct PreviousRelease {
    bool blockRead = false;
    std::vector<uint64_t> bankRecords; // the hash of each bank's whole record, as it finds it
    struct Stamp {
        uint64_t id = 0, revision = 0, hash = 0;
    };
    std::vector<Stamp> banks;
    std::vector<std::vector<Stamp>> presets;
    struct Tombstone {
        uint64_t id = 0, revision = 0, record = 0, deleter = 0;
    };
    std::vector<Tombstone> tombstones;
};

PreviousRelease readAsThePreviousRelease(const Bytes& payload)
{
    PreviousRelease out;
    const tmbtest::StoredLibrary records = tmbtest::readStoredLibrary(payload);
    if (!records.banksWhole)
        return out;
    out.bankRecords = records.bankRecords;
    size_t at = records.banksSize;
    auto get = [&](uint64_t& v, int bytes) {
        if (payload.size() - at < (size_t)bytes)
            return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= (uint64_t)payload[at + (size_t)i] << (8 * i);
        at += (size_t)bytes;
        return true;
    };
    auto stamp = [&](PreviousRelease::Stamp& s) { return get(s.id, 8) && get(s.revision, 8) && get(s.hash, 8); };
    uint64_t tag = 0, version = 0, banks = 0, tombstones = 0, check = 0;
    if (!get(tag, 4) || tag != 0x5344494cull || !get(version, 4) || version != 1 || !get(banks, 4) ||
        banks != records.bankRecords.size())
        return out;
    for (uint64_t b = 0; b < banks; ++b) {
        PreviousRelease::Stamp bank;
        uint64_t presets = 0;
        if (!stamp(bank) || !get(presets, 4))
            return out;
        out.banks.push_back(bank);
        out.presets.emplace_back(presets);
        for (PreviousRelease::Stamp& preset : out.presets.back())
            if (!stamp(preset))
                return out;
    }
    if (!get(tombstones, 4) || tombstones > payload.size() / 32)
        return out;
    out.tombstones.resize(tombstones);
    for (PreviousRelease::Tombstone& t : out.tombstones)
        if (!get(t.id, 8) || !get(t.revision, 8) || !get(t.record, 8) || !get(t.deleter, 8))
            return out;
    const size_t hashed = at;
    out.blockRead = get(check, 8) &&
                    check == tmbtest::recordHash(payload.data() + records.banksSize, hashed - records.banksSize);
    return out;
}

// A library as the previous release stores it: the banks and its block,
// nothing after it (see readAsThePreviousRelease); its tombstones are
// those given, each with its whole record's hash.
Bytes asThePreviousReleaseStores(const Lines& banks, const std::vector<tmbtest::NotationTombstone>& tombstones = {})
{
    Bytes out = earlier(banks);
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(library(banks));
    std::vector<uint8_t> block{'L', 'I', 'D', 'S'};
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            block.push_back((uint8_t)(v >> (8 * i)));
    };
    put(1, 4);
    put(stored.banks.size(), 4);
    for (size_t b = 0; b < stored.banks.size(); ++b) {
        put(stored.banks[b].id, 8);
        put(stored.banks[b].revision, 8);
        put(stored.bankRecords[b], 8);
        put(stored.presets[b].size(), 4);
        for (const tmbtest::NotationStamp& p : stored.presets[b]) {
            put(p.id, 8);
            put(p.revision, 8);
            put(p.hash, 8);
        }
    }
    put(tombstones.size(), 4);
    for (const tmbtest::NotationTombstone& t : tombstones) {
        put(t.stamp.id, 8);
        put(t.stamp.revision, 8);
        put(t.record ? t.record : t.stamp.hash, 8);
        put(t.deleter, 8);
    }
    put(tmbtest::recordHash(block.data(), block.size()), 8);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

} // namespace

// A host of the previous release reads what this version stores with the
// ids, revisions and tombstones it knows: each bank's whole record hashed,
// and a deleted bank's tombstone naming the whole record it deleted.
TEST(PresetLibrary, ThePreviousReleaseReadsTheIdsThisVersionStores)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(library({"X: x1 x2^3<y<z", "Bank: b1 b2", "Y: y1"}, {"Gone: g1"})), banks,
                                &state),
              nullptr);
    banks[0]->getPreset(0)->name = "pelmora:renamed";
    buryLibraryBank(*banks[1], state);
    CAudioPresetBank* gone = banks[1];
    banks.remove(1);
    deletePooled(gone);
    CByteBlock stored;
    ASSERT_EQ(writePresetLibrary(banks, state, stored), nullptr);

    const PreviousRelease read = readAsThePreviousRelease(bytesOf(stored));
    ASSERT_TRUE(read.blockRead);
    ASSERT_EQ(read.banks.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        const CAudioPresetBank& bank = *banks[(int32_t)b];
        EXPECT_EQ(read.banks[b].id, bank.libraryStamp.id);
        EXPECT_EQ(read.banks[b].revision, bank.libraryStamp.revision);
        EXPECT_EQ(read.banks[b].hash, read.bankRecords[b]);
        ASSERT_EQ(read.presets[b].size(), (size_t)bank.getPresetCount());
        for (size_t p = 0; p < read.presets[b].size(); ++p) {
            EXPECT_EQ(read.presets[b][p].id, bank.getPreset((int32_t)p)->libraryStamp.id);
            EXPECT_EQ(read.presets[b][p].revision, bank.getPreset((int32_t)p)->libraryStamp.revision);
        }
    }
    EXPECT_EQ(read.banks[0].id, bankId("X"));
    EXPECT_EQ(read.presets[0][0].id, presetId("X", "x1"));
    EXPECT_EQ(read.presets[0][0].revision, 2u);
    EXPECT_EQ(read.presets[0][0].hash, tmbtest::recordHashOf(tmbtest::presetNamedRecordOf("renamed", "pelmora")));
    EXPECT_EQ(read.presets[0][1].revision, 3u);
    EXPECT_EQ(read.banks[1].id, bankId("Y"));

    // The tombstones: "Gone" and its preset, then "Bank" and its presets,
    // each bank's with the hash of its whole record as deleted.
    auto whole = [](const std::string& line) {
        const Bytes payload = earlier({line});
        return tmbtest::recordHash(payload.data() + 4, payload.size() - 4);
    };
    ASSERT_EQ(read.tombstones.size(), 5u);
    EXPECT_EQ(read.tombstones[0].id, bankId("Gone"));
    EXPECT_EQ(read.tombstones[0].record, whole("Gone: g1"));
    EXPECT_EQ(read.tombstones[1].id, presetId("Gone", "g1"));
    EXPECT_EQ(read.tombstones[2].id, bankId("Bank"));
    EXPECT_EQ(read.tombstones[2].revision, 1u);
    EXPECT_EQ(read.tombstones[2].record, whole("Bank: b1 b2"));
    EXPECT_EQ(read.tombstones[2].deleter, libraryHostId());
    EXPECT_EQ(read.tombstones[3].id, presetId("Bank", "b1"));
    EXPECT_EQ(read.tombstones[3].record, tmbtest::recordHashOf(tmbtest::presetNamedRecordOf("b1", "pelmora")));

    // And this version reads it back with all it stored.
    COwnedArray<CAudioPresetBank, 4> again;
    CLibraryState againState;
    ASSERT_EQ(readPresetLibrary(stored, again, &againState), nullptr);
    EXPECT_TRUE(againState.hasIds);
    EXPECT_FALSE(againState.descents[presetId("X", "x1")].isMadeUp);
    EXPECT_EQ(againState.descents[presetId("X", "x1")].ancestors.size(), 1u);
    EXPECT_EQ(againState.tombstones[2].bank, 0u);
    EXPECT_EQ(againState.tombstones[3].bank, bankId("Bank"));
}

// A library the previous release stored (its block alone) reads with its
// ids, revisions and tombstones kept; what each version was made from is not
// known, so versions are told apart by their records. A host of this
// version that knew the library merges its histories back in and keeps what
// the previous release changed and deleted, and tells nothing.
TEST(PresetLibrary, ALibraryThePreviousReleaseStoredKeepsItsIds)
{
    const std::vector<tmbtest::NotationTombstone> goneY{tmbtest::tombstonesOf("Y: y1").front()};
    const Bytes previous = asThePreviousReleaseStores({"X: q~x1^3<x1<x0", "Z: z1"}, goneY);
    COwnedArray<CAudioPresetBank, 4> read;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(previous), read, &state), nullptr);
    EXPECT_TRUE(state.hasIds);
    ASSERT_EQ(read.getCount(), 2);
    EXPECT_EQ(read[0]->libraryStamp.id, bankId("X"));
    EXPECT_EQ(read[0]->getPreset(0)->libraryStamp.id, presetId("X", "x1"));
    EXPECT_EQ(read[0]->getPreset(0)->libraryStamp.revision, 3u);
    EXPECT_EQ(read[1]->getPreset(0)->libraryStamp.id, presetId("Z", "z1"));
    EXPECT_TRUE(state.descents[presetId("X", "x1")].isMadeUp);
    EXPECT_TRUE(state.descents[presetId("X", "x1")].ancestors.empty());
    ASSERT_EQ(state.tombstones.size(), 1u);
    EXPECT_EQ(state.tombstones[0].id, bankId("Y"));
    EXPECT_EQ(state.tombstones[0].record, goneY[0].record);

    // This host knew X, Y and Z as it stored them; the previous release
    // changed x1 and deleted Y.
    const Bytes known = library({"X: x1^2<x0", "Y: y1", "Z: z1"});
    CByteBlock out;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(known), blockOf(previous), out, notes));
    EXPECT_EQ(notesOf(notes), Lines{});
    Identities identities;
    identities.add({"X: x1", "Y: y1", "Z: z1"});
    const Lines merged = notationOf(bytesOf(out), identities);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].substr(0, 7), "X: q~x1");
    EXPECT_EQ(merged[1], "Z: z1");
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(bytesOf(out));
    ASSERT_TRUE(stored.idsWhole);
    // x1's history: what this host knew of it, and the version the
    // previous release stored.
    const tmbtest::NotationStamp& x1 = stored.presets[0][0];
    auto hashOf = [](const char* name) { return tmbtest::recordHashOf(tmbtest::presetNamedRecordOf(name, "pelmora")); };
    std::set<uint64_t> was;
    for (const auto& [revision, hash] : x1.ancestors)
        was.insert(hash);
    EXPECT_TRUE(was.count(hashOf("x0")) && was.count(hashOf("x1")));
    EXPECT_EQ(x1.hash, hashOf("q"));
    // Stored so, it accounts for all of it.
    CByteBlock again;
    EXPECT_FALSE(keepWhatTheFileLacks(out, out, again, notes));
}

// The second block damaged, cut, of another version, or naming other ids
// than the first: the ids, revisions and tombstones of the first stand.
TEST(PresetLibrary, ADamagedDescentBlockLeavesTheIds)
{
    const Lines banks{"X: x1 x2^2<x0", "Y: y1"};
    const Bytes good = library(banks, {"Gone: g1"});
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(good);
    ASSERT_TRUE(stored.idsWhole);
    // The first block: its head, 3 banks' and presets' stamps, 2 tombstones, its hash.
    const size_t second = stored.banksSize + 12 + 2 * (24 + 4) + 3 * 24 + 4 + 2 * 32 + 8;
    ASSERT_EQ(good[second], 'L');
    const Bytes first(good.begin(), good.begin() + (long)second);
    auto withSecond = [&](const tmbtest::StoredLibrary& of) {
        const Bytes blocks = tmbtest::idBlockOf(of);
        Bytes out = first;
        out.insert(out.end(), blocks.begin() + (long)(second - stored.banksSize), blocks.end());
        return out;
    };
    Bytes flipped = good;
    flipped[second + 20] ^= 1;
    const Bytes cut(good.begin(), good.end() - 9);
    Bytes otherVersion = good;
    otherVersion[second + 4] = 2;
    tmbtest::StoredLibrary repeated = stored;
    repeated.presets[0][1].id = repeated.presets[0][0].id;
    tmbtest::StoredLibrary otherRevision = stored;
    otherRevision.presets[0][1].revision = 5;
    Bytes trailing = good;
    trailing.insert(trailing.end(), good.begin() + (long)second, good.end());
    const Bytes cases[] = {first, flipped, cut, otherVersion, withSecond(repeated), withSecond(otherRevision)};
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        COwnedArray<CAudioPresetBank, 4> read;
        CLibraryState state;
        ASSERT_EQ(readPresetLibrary(blockOf(cases[c]), read, &state), nullptr);
        EXPECT_TRUE(state.hasIds);
        const std::vector<CLibraryStamp> stamps = stampsOf(read);
        ASSERT_EQ(stamps.size(), 5u);
        EXPECT_EQ(stamps[0].id, bankId("X"));
        EXPECT_EQ(stamps[2].id, presetId("X", "x2"));
        EXPECT_EQ(stamps[2].revision, 2u);
        EXPECT_EQ(stamps[4].id, presetId("Y", "y1"));
        for (const CLibraryStamp& s : stamps) {
            EXPECT_TRUE(state.descents[s.id].isMadeUp);
            EXPECT_TRUE(state.descents[s.id].ancestors.empty());
        }
        ASSERT_EQ(state.tombstones.size(), 2u);
        EXPECT_EQ(state.tombstones[0].id, bankId("Gone"));
        EXPECT_EQ(state.tombstones[1].bank, 0u); // not known without the second block
    }
    // Bytes after the blocks change nothing.
    COwnedArray<CAudioPresetBank, 4> read;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(trailing), read, &state), nullptr);
    EXPECT_FALSE(state.descents[presetId("X", "x2")].isMadeUp);
    EXPECT_EQ(state.descents[presetId("X", "x2")].ancestors.size(), 1u);
}

// ---- the merge -------------------------------------------------------------------------------------

// Three libraries, base and each side's edit of it, in the notation with
// identities; deletions are tombstones: ours (this process's) and theirs
// (another host's). The merged library is shown with its identities
// (~new: an id none of them had; +x: a copy kept of x's line), and the
// notes as "kind bank/was: here | there".
TEST(PresetLibrary, AMergeKeepsEveryEditAndDeletesOnlyByTombstone)
{
    struct Case {
        const char* what;
        Lines base, ours, oursDeleted, theirs, theirsDeleted;
        Lines merged;
        Lines notes;
    };
    // The name of two renamed apart at one revision that every host keeps.
    const bool mineWins = tmbtest::recordHashOf(tmbtest::bankNameRecordOf("Mine")) >
                          tmbtest::recordHashOf(tmbtest::bankNameRecordOf("Theirs"));
    const std::string keptName = mineWins ? "Mine" : "Theirs";
    const Case cases[] = {
        {"changed there only", {"X: x1"}, {"X: x1"}, {}, {"X: x1 x2"}, {}, {"X: x1 x2"}, {}},
        {"changed here only", {"X: x1"}, {"X: x1 x2"}, {}, {"X: x1"}, {}, {"X: x1 x2"}, {}},
        {"deleted there, left as it was here", {"X: x1", "Y: y1"}, {"X: x1", "Y: y1"}, {}, {"Y: y1"}, {"X: x1"},
         {"Y: y1"}, {}},
        {"deleted there, changed here", {"X: x1", "Y: y1"}, {"X: x1 x2", "Y: y1"}, {}, {"Y: y1"}, {"X: x1"},
         {"X: x1 x2", "Y: y1"}, {"bankDeletedThere X/X: X | "}},
        {"deleted here, left as it was there", {"X: x1", "Y: y1"}, {"Y: y1"}, {"X: x1"}, {"X: x1", "Y: y1"}, {},
         {"Y: y1"}, {}},
        {"deleted here, changed there", {"X: x1", "Y: y1"}, {"Y: y1"}, {"X: x1"}, {"X: x1 x2", "Y: y1"}, {},
         {"X: x1 x2", "Y: y1"}, {"bankChangedThere X/X:  | X"}},
        {"a preset deleted there, then its bank, changed here", {"X: x1 x2"}, {"X: x1 x2 x3"}, {}, {},
         {"X/x1", "X: x2"}, {"X: x2 x3"}, {"bankDeletedThere X/X: X | "}},
        // A bank deleted with a preset renamed before (x1, as Q), kept as
        // changed on the other side, which held x1 as it was: x1 stays
        // deleted, its rename not undone.
        {"a preset renamed there, then its bank deleted, changed here", {"X: x1 x2"}, {"X: x1 Mine~x2^2"}, {}, {},
         {"X: Q~x1^2 x2"}, {"X: Mine~x2^2"}, {"bankDeletedThere X/X: X | "}},
        {"a preset renamed here, then its bank deleted, changed there", {"X: x1 x2"}, {}, {"X: Q~x1^2 x2"},
         {"X: x1 Mine~x2^2"}, {}, {"X: Mine~x2^2"}, {"bankChangedThere X/X:  | X"}},
        {"stored there from a view that never held it", {"K:", "A:"}, {"K:", "A:"}, {}, {"K:", "C:"}, {},
         {"K:", "C:", "A:"}, {"bankLackedThere A/A: A | "}},
        {"a preset the other side's bank lacks", {"X: x1 x2"}, {"X: x1 x2"}, {}, {"X: x2 x3"}, {}, {"X: x1 x2 x3"},
         {"presetLackedThere X/x1: x1 | "}},
        {"a preset deleted there, changed here", {"X: x1 x2"}, {"X: Mine~x1^2 x2"}, {}, {"X: x2"}, {"X/x1"},
         {"X: Mine~x1^2 x2"}, {"presetDeletedThere X/x1: Mine | "}},
        {"two banks named Bank: the first deleted here, changed there", {"Bank~a: a1", "Bank~b: b1"},
         {"Bank~b: b1 x"}, {"Bank~a: a1"}, {"Bank~a: a1 y", "Bank~b: b1"}, {}, {"Bank~a: a1 y", "Bank~b: b1 x"},
         {"bankChangedThere Bank/Bank:  | Bank"}},
        {"a bank added on both sides under one name", {"X:"}, {"X:", "Bank~h:"}, {}, {"X:", "Bank~t:"}, {},
         {"X:", "Bank~t:", "Bank~h:"}, {}},
        // Changed apart on both sides: the later version (by revision, then
        // hash: the same whichever side merges) under its id, the other
        // beside it as a copy.
        {"a preset renamed on both sides", {"X: x1 x2"}, {"X: Mine~x1^2 x2"}, {}, {"X: Yours~x1^2 x2"}, {},
         {"X: Yours~x1^2 Mine~new^2+x1 x2"}, {"presetChangedOnBoth X/x1: Mine | Yours"}},
        {"a preset renamed on both sides, merged by the other side", {"X: x1 x2"}, {"X: Yours~x1^2 x2"}, {},
         {"X: Mine~x1^2 x2"}, {}, {"X: Yours~x1^2 Mine~new^2+x1 x2"}, {"presetChangedOnBoth X/x1: Yours | Mine"}},
        // Alike to the byte, two versions made apart are one, made from both.
        {"a preset renamed on both sides to one name", {"X: x1"}, {"X: Same~x1^2"}, {}, {"X: Same~x1^3<Old"}, {},
         {"X: Same~x1^4"}, {}},
        // A bank's name: the later version; of two apart, the later
        // revision (one name, whichever host merges).
        {"a bank renamed on both sides", {"X: x1"}, {"Mine~X^3<M: x1"}, {}, {"Theirs~X^2: x1 x2"}, {},
         {"Mine~X^3: x1 x2"}, {"bankRenamedOnBoth Mine/X: Mine | Theirs => Mine"}},
        {"a bank renamed on both sides, at one revision", {"X: x1"}, {"Mine~X^2: x1"}, {}, {"Theirs~X^2: x1"}, {},
         {keptName + "~X^2: x1"}, {"bankRenamedOnBoth " + keptName + "/X: Mine | Theirs => " + keptName}},
        {"a bank renamed there, a preset added here", {"X: x1"}, {"X: x1 x2"}, {}, {"Theirs~X^2: x1"}, {},
         {"Theirs~X^2: x1 x2"}, {}},
        // An older copy of the library written back there changes nothing;
        // what it lacks is kept, and told.
        {"an older version of a bank there", {"Mine~X^3<Old: x1 x2"}, {"Mine~X^3<Old: x1 x2"}, {}, {"Old~X^2: x1"},
         {}, {"Mine~X^3: x1 x2"}, {"presetLackedThere Mine/x2: x2 | "}},
        {"an older version of a preset there", {"X: Mine~x1^3<Old"}, {"X: Mine~x1^3<Old"}, {}, {"X: Old~x1^2"}, {},
         {"X: Mine~x1^3"}, {}},
        // Deleted there from a version before the one held here: kept, and
        // told as a deletion by a host that had not seen it.
        {"a bank deleted there at an older version", {"Mine~X^2: x1 x2"}, {"Mine~X^2: x1 x2"}, {}, {}, {"X: x1"},
         {"Mine~X^2: x1 x2"}, {"bankDeletedApart Mine/Mine: Mine | "}},
        {"a preset changed there from a version before the one held here", {"X: p^3<p2"}, {"X: p^3<p2"}, {},
         {"X: q~p^2"}, {}, {"X: p^3 q~new^2+p"}, {"presetChangedApart X/p: p | q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Identities identities;
        for (const Lines* lines : {&c.base, &c.ours, &c.theirs})
            identities.add(*lines);
        blockOf ours(library(c.ours, {}, c.oursDeleted));
        CLibraryMergeNotes notes;
        EXPECT_EQ(mergePresetLibraries(blockOf(library(c.base)), blockOf(library(c.theirs, c.theirsDeleted)), ours,
                                       notes),
                  nullptr);
        EXPECT_EQ(notationOf(bytesOf(ours), identities), c.merged);
        EXPECT_EQ(notesOf(notes), c.notes);
    }
}

// The other side's library from an earlier version holds no stamps: its
// banks and presets pair with base's by record, then by a name or a content
// no other piece on either side has, take the ids base had, and what it
// lacks is kept and told. Two banks that share a name are never paired by
// it.
TEST(PresetLibrary, ALibraryWithoutIdsPairsByRecordThenByUniqueNameOrContent)
{
    Identities identities;
    const Lines base{"X: x1", "Y: y1", "Z: z1", "Bank: b1", "Bank: b2"};
    identities.add(base);
    const Lines theirs{"X: x1 x3", "V: y1", "Bank: b1", "Bank: b2 b3"};
    blockOf ours(library({"X: x1", "Y: y1 y2", "Z: z1", "Bank: b1", "Bank: b2"}));
    identities.add({"X: x1", "Y: y1 y2"});
    CLibraryMergeNotes notes;
    EXPECT_EQ(mergePresetLibraries(blockOf(library(base)), blockOf(earlier(theirs)), ours, notes), nullptr);
    // X by its name, V (renamed from Y) by its content; the second Bank by
    // its name, left as the only one of that name once the first paired by
    // its record. A name given there is a later version.
    EXPECT_EQ(notationOf(bytesOf(ours), identities),
              (Lines{"X: x1 x3~new?", "V~Y^2: y1 y2", "Z: z1", "Bank: b1", "Bank: b2 b3~new?"}));
    EXPECT_EQ(notesOf(notes), Lines{"bankLackedThere Z/Z: Z | "});

    // Two banks named Bank, both given other presets there, in the other
    // order: neither record, name, content nor a preset they hold tells
    // them apart, so neither is taken for the other; what each holds stays
    // whole.
    const Lines twoBase{"Bank~a: a1", "Bank~b: b1"};
    Identities two;
    two.add(twoBase);
    blockOf twoOurs(library(twoBase));
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(blockOf(library(twoBase)), blockOf(earlier({"Bank: y", "Bank: x"})), twoOurs,
                                   notes),
              nullptr);
    EXPECT_EQ(notationOf(bytesOf(twoOurs), two),
              (Lines{"Bank~new?: y~new?", "Bank~new?: x~new?", "Bank~a: a1", "Bank~b: b1"}));
    EXPECT_EQ(notesOf(notes), (Lines{"bankLackedThere Bank/Bank: Bank | ", "bankLackedThere Bank/Bank: Bank | "}));
    // With a preset each kept, each pairs by the preset only it holds on
    // both sides.
    blockOf pairedOurs(library(twoBase));
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(blockOf(library(twoBase)), blockOf(earlier({"Bank: b1 y", "Bank: a1 x"})),
                                   pairedOurs, notes),
              nullptr);
    EXPECT_EQ(notationOf(bytesOf(pairedOurs), two), (Lines{"Bank~a: a1 x~new?", "Bank~b: b1 y~new?"}));
    EXPECT_EQ(notesOf(notes), Lines{});

    // Alike to the byte, banks both sides added are one.
    const Bytes oursAgain = library({"X: x1", "New: n1"});
    ours.assign(oursAgain.data(), (int32_t)oursAgain.size());
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(blockOf(library({"X: x1"})), blockOf(earlier({"X: x1", "New: n1", "Other:"})),
                                   ours, notes),
              nullptr);
    identities.add({"New: n1"});
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"X: x1", "New: n1", "Other~new?:"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// The other side's library breaks off: its whole banks are merged, what it
// lacks is kept without a word (the damage is told), and the read error is
// returned.
TEST(PresetLibrary, ALibraryThatBreaksOffDeletesNothing)
{
    Bytes theirs = library({"X: x1 x2", "Y: y1"});
    theirs[0] = 3; // a third bank, which is not there
    Identities identities;
    identities.add({"X: x1 x2", "Y: y1", "Z: z1"});
    blockOf ours(library({"X: x1", "Y: y1", "Z: z1"}));
    CLibraryMergeNotes notes;
    CError* damage = mergePresetLibraries(blockOf(library({"X: x1", "Y: y1", "Z: z1"})), blockOf(theirs), ours, notes);
    ASSERT_NE(damage, nullptr);
    damage->destroyAndDelete();
    // Its stamps are not read (they stand where a third bank should): x2 is
    // new to this side, with an id made up.
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"X: x1 x2~new?", "Y: y1", "Z: z1"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// What this process knew against the file as it is now: kept where the
// file lacks it without a tombstone, or holds an older version; both kept
// where the file holds a version changed apart from it; what this process
// deleted and another host kept is told; a file without stamps is merged
// whole, under the ids this process knew.
TEST(PresetLibrary, WhatTheFileLacksIsKeptAndWhatCameBackIsTold)
{
    struct Case {
        const char* what;
        Lines known, knownDeleted; // deleted: by this process
        Lines theirs, theirsDeleted;
        bool withoutIds; // theirs as an earlier version writes it
        bool kept;
        Lines result; // with kept
        Lines notes;
    };
    const Case cases[] = {
        {"the file holds all and more", {"X: x1"}, {}, {"X: x1 x2", "Y:"}, {}, false, false, {}, {}},
        {"deleted there", {"X: x1", "Y:"}, {}, {"Y:"}, {"X: x1"}, false, false, {}, {}},
        {"renamed there", {"X: x1"}, {}, {"R~X^2: x1"}, {}, false, false, {}, {}},
        {"the file lacks a bank", {"K:", "A:"}, {}, {"K:", "C:"}, {}, false, true, {"K:", "A:", "C:"},
         {"bankLackedThere A/A: A | "}},
        {"the file lacks a preset", {"X: x1 x2"}, {}, {"X: x2"}, {}, false, true, {"X: x1 x2"},
         {"presetLackedThere X/x1: x1 | "}},
        {"deleted here, changed there", {"Y:"}, {"X: x1"}, {"X: x1 x2", "Y:"}, {}, false, false, {},
         {"bankBack X/X:  | X"}},
        {"deleted here, stored there from an older view", {"Y:"}, {"X: x1"}, {"X: x1", "Y:"}, {}, false, true,
         {"Y:"}, {}},
        {"a preset deleted here, changed there", {"X: x2"}, {"X/x1"}, {"X: Other~x1^2 x2"}, {}, false, false, {},
         {"presetBack X/Other:  | Other"}},
        {"a preset deleted here, then its bank, changed there", {"Y:"}, {"X/x1", "X: x2"}, {"X: x1 x2 x3", "Y:"},
         {}, false, true, {"X: x2 x3", "Y:"}, {"bankBack X/X:  | X"}},
        // Of a bank deleted here, a preset changed there from the version
        // deleted is told with the bank; one changed there apart from the
        // version deleted (renamed here first) is told by its own name too.
        {"a bank deleted here, a preset changed there after it", {"Y:"}, {"X: x1"}, {"X: Other~x1^2", "Y:"}, {},
         false, false, {}, {"bankBack X/X:  | X"}},
        {"a bank deleted here, a preset changed there apart from it", {"Y:"}, {"X: Mine~x1^2"},
         {"X: Other~x1^2", "Y:"}, {}, false, false, {}, {"presetBack X/Other:  | Other", "bankBack X/X:  | X"}},
        {"an older copy written back", {"X: x1 x2", "Y: Mine~y1^2"}, {"Z: z1"}, {"X: x1", "Y: y1", "Z: z1"}, {},
         false, true, {"X: x1 x2", "Y: Mine~y1^2"}, {"presetLackedThere X/x2: x2 | "}},
        // The file was removed, and a host that had not seen the latest
        // versions changed what it held: both kept, the bank's name the
        // later revision's.
        {"a preset changed there from a version before the one held here", {"X: p^4<p3<p2"}, {}, {"X: q~p^2"}, {},
         false, true, {"X: p^4 q~new^2+p"}, {"presetChangedApart X/p: p | q"}},
        {"a bank renamed apart, the later held here", {"Mine~X^4<B<A: x1"}, {}, {"R~X^2: x1"}, {}, false, true,
         {"Mine~X^4: x1"}, {"bankRenamedApart Mine/Mine: Mine | R => Mine"}},
        {"a bank renamed apart, the later there", {"Mine~X^2: x1"}, {}, {"R~X^4<B<A: x1"}, {}, false, false, {},
         {"bankRenamedApart R/Mine: Mine | R => R"}},
        {"an older version of a bank renamed there", {"Mine~X^3<R: x1"}, {}, {"R~X^2: x1"}, {}, false, true,
         {"Mine~X^3: x1"}, {}},
        // Deleted there from a version before the one held here: kept, and
        // told so (the file holds the deletion).
        {"a bank deleted there at an older version", {"Mine~X^2: x1"}, {}, {"Y:"}, {"X: x1"}, false, true,
         {"Mine~X^2: x1", "Y:"}, {"bankDeletedApart Mine/Mine: Mine | "}},
        {"a preset deleted there at an older version", {"X: Mine~x1^2"}, {}, {"X:"}, {"X/x1"}, false, true,
         {"X: Mine~x1^2"}, {"presetDeletedApart X/Mine: Mine | "}},
        // A file without stamps (an earlier version's, another program's):
        // merged, under the ids, versions and tombstones known here.
        {"the same banks without ids", {"X: x1", "Y: y1"}, {"Z: z1"}, {"X: x1", "Y: y1"}, {}, true, true,
         {"X: x1", "Y: y1"}, {}},
        {"without ids, a preset added and a bank dropped", {"X: x1", "Y: y1"}, {}, {"X: x1 x2", "N: n1"}, {}, true,
         true, {"X: x1 x2~new?", "Y: y1", "N~new?: n1~new?"}, {"bankLackedThere Y/Y: Y | "}},
        {"without ids, a bank deleted here", {"Y: y1"}, {"X: x1"}, {"X: x1", "Y: y1"}, {}, true, true, {"Y: y1"}, {}},
        // The file holds a preset deleted here, byte for byte, and lacks one
        // of the same values under another name: the deleted one is not
        // taken for the other, which stays.
        {"without ids, a preset deleted here beside one of its values", {"X: a"}, {"X/d"}, {"X: d"}, {}, true,
         true, {"X: a"}, {"presetLackedThere X/a: a | "}},
        {"without ids, a preset renamed there", {"X: x1 x2"}, {}, {"X: R x2"}, {}, true, true, {"X: R~x1^2? x2"},
         {"presetTakenForRenamed X/x1: x1 | R"}},
        {"without ids, an older copy", {"X: Mine~x1^2 x2"}, {}, {"X: x1 x2"}, {}, true, true, {"X: Mine~x1^2 x2"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Identities identities;
        identities.add(c.known);
        identities.add(c.theirs);
        CByteBlock out;
        CLibraryMergeNotes notes;
        const Bytes theirs = c.withoutIds ? earlier(c.theirs) : library(c.theirs, c.theirsDeleted);
        EXPECT_EQ(keepWhatTheFileLacks(blockOf(library(c.known, {}, c.knownDeleted)), blockOf(theirs), out, notes),
                  c.kept);
        if (c.kept) {
            EXPECT_EQ(notationOf(bytesOf(out), identities), c.result);
            // The tombstones known here are kept, but of what is kept.
            const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(bytesOf(out));
            std::set<uint64_t> buried, held;
            for (const auto& t : stored.tombstones)
                buried.insert(t.stamp.id);
            for (size_t b = 0; b < stored.banks.size(); ++b) {
                held.insert(stored.banks[b].id);
                for (const auto& p : stored.presets[b])
                    held.insert(p.id);
            }
            for (const std::string& d : c.knownDeleted)
                for (const auto& t : tmbtest::tombstonesOf(d))
                    EXPECT_EQ(buried.count(t.stamp.id), held.count(t.stamp.id) ? 0u : 1u) << d;
        } else {
            EXPECT_EQ(out.getSize(), 0);
        }
        EXPECT_EQ(notesOf(notes), c.notes);
    }
    // Deleted by another host, changed by a third: that host hears of it.
    CByteBlock out;
    CLibraryMergeNotes notes;
    Bytes known = library({"Y:"}, {"X: x1"});
    EXPECT_FALSE(keepWhatTheFileLacks(blockOf(known), blockOf(library({"X: x1 x2", "Y:"})), out, notes));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// Two versions of a preset changed apart: the host that merges keeps both,
// its own under the preset's id and the other as a copy of its line; a host
// holding either version learns it once and stores nothing; a host that
// merges the same versions again keeps one copy, not two.
TEST(PresetLibrary, ACopyOfAVersionChangedApartIsMadeOnceAndToldToEachHost)
{
    const Bytes heldHere = library({"X: p^4<p3<p2", "Y:"}); // A, and C, held this
    const Bytes storedThere = library({"X: q~p^2", "Y:"});   // B stored this after the file was removed
    CByteBlock merged;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(heldHere), blockOf(storedThere), merged, notes));
    EXPECT_EQ(notesOf(notes), Lines{"presetChangedApart X/p: p | q"});
    const Bytes file = bytesOf(merged);
    // Another host that held A's version: its version is the copy.
    CByteBlock out;
    notes.clear();
    EXPECT_FALSE(keepWhatTheFileLacks(blockOf(heldHere), blockOf(file), out, notes));
    EXPECT_EQ(notesOf(notes), Lines{"presetChangedApart X/p: p | q"});
    // B: its version keeps the id, the other is the copy beside it.
    notes.clear();
    EXPECT_FALSE(keepWhatTheFileLacks(blockOf(storedThere), blockOf(file), out, notes));
    EXPECT_EQ(notesOf(notes), Lines{"presetChangedApart X/q: q | p"});
    // A, once it holds the file: nothing more.
    notes.clear();
    EXPECT_FALSE(keepWhatTheFileLacks(blockOf(file), blockOf(file), out, notes));
    EXPECT_TRUE(notes.empty());
    // Two hosts held A's version while they could not store the library,
    // and both merged B's: one copy.
    blockOf first(heldHere), second(heldHere);
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(heldHere), blockOf(storedThere), first, notes), nullptr);
    ASSERT_EQ(mergePresetLibraries(blockOf(heldHere), blockOf(bytesOf(first)), second, notes), nullptr);
    Identities identities;
    identities.add({"X: p", "Y:"});
    EXPECT_EQ(notationOf(bytesOf(second), identities), (Lines{"X: p^4 q~new^2+p", "Y:"}));
}

// A host holds two versions of a preset changed apart: its own under the
// preset's id, the other host's as a copy. A third host deleted this host's
// version, and the other host, kept against that deletion, stored its
// version under the id, a later version of both (it was kept having seen
// the deletion). The deletion takes this host's version, never the copy:
// this host then holds the other's version once, under the id, and nothing
// is told. The host that deleted holds it too, told it is back.
TEST(PresetLibrary, ACopyHeldOfTheVersionTheFileHoldsUnderItsIdStays)
{
    CByteBlock both;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: b~p^2"})), blockOf(library({"X: a~p^2"})), both, notes));
    Identities identities;
    identities.add({"X: p"});
    ASSERT_EQ(notationOf(bytesOf(both), identities), (Lines{"X: b~p^2 a~new^2+p"}));
    // The other host against the deletion of b: its own a, under the id.
    const Bytes deleted = library({"X:"}, {"X: b~p^2"});
    CByteBlock keptThere;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: a~p^2"})), blockOf(deleted), keptThere, notes));
    ASSERT_EQ(notationOf(bytesOf(keptThere), identities), (Lines{"X: a~p^3"}));
    CByteBlock merged;
    notes.clear();
    EXPECT_FALSE(keepWhatTheFileLacks(both, keptThere, merged, notes));
    EXPECT_EQ(notesOf(notes), Lines{});
    blockOf ours(bytesOf(both));
    ASSERT_EQ(mergePresetLibraries(both, keptThere, ours, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"X: a~p^3"}));
    EXPECT_EQ(notesOf(notes), Lines{});
    // The host that deleted b, against that: the other's version stays,
    // alone, told as back.
    CByteBlock after;
    notes.clear();
    EXPECT_FALSE(keepWhatTheFileLacks(blockOf(library({"X:"}, {}, {"X: b~p^2"})), keptThere, after, notes));
    EXPECT_EQ(notesOf(notes), Lines{"presetBack X/a:  | a"});
}

// A preset whose versions stay made up (a library without ids paired it by
// its content alone under another name) is changed apart by two hosts. The
// one whose store comes second keeps the later version under the id and the
// other host's as a copy of that line. The other host, still holding its
// version under the id, then reads that file: it keeps the copy (its own
// version, as a preset of its own) beside the later version, and is told of
// the two once. The made-up versions do not make the copy a guess taken for
// the version it holds.
TEST(PresetLibrary, ACopyOfALineOfMadeUpVersionsStaysBesideTheVersionUnderTheId)
{
    Identities identities;
    identities.add({"X: p"});
    CLibraryMergeNotes notes;
    blockOf paired(library({"X: p"}));
    ASSERT_EQ(mergePresetLibraries(blockOf(library({"X: p"})), blockOf(earlier({"X: q"})), paired, notes), nullptr);
    const Bytes guessed = bytesOf(paired);
    ASSERT_EQ(notationOf(guessed, identities), (Lines{"X: q~p^2?"}));
    auto renamed = [&](const char* name) {
        COwnedArray<CAudioPresetBank, 4> banks;
        CLibraryState state;
        EXPECT_EQ(readPresetLibrary(blockOf(guessed), banks, &state), nullptr);
        banks[0]->getPreset(0)->name = CString(name);
        CByteBlock out;
        EXPECT_EQ(writePresetLibrary(banks, state, out), nullptr);
        return bytesOf(out);
    };
    const Bytes first = renamed("pelmora:a");
    const Bytes second = renamed("pelmora:b");
    // The host holding b stores over a: both kept, one of them as a copy.
    blockOf stored(second);
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(guessed), blockOf(first), stored, notes), nullptr);
    const Lines both = notationOf(bytesOf(stored), identities);
    ASSERT_EQ(both.size(), 1u);
    const bool isAUnderTheId = both[0].rfind("X: a~p^3?", 0) == 0;
    ASSERT_EQ(both, (Lines{isAUnderTheId ? "X: a~p^3? b~new^3+p?" : "X: b~p^3? a~new^3+p?"}));
    // The host holding, under the id, the version the file holds as the copy.
    const Bytes& held = isAUnderTheId ? second : first;
    blockOf merged(held);
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(held), blockOf(bytesOf(stored)), merged, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(merged), identities), both);
    EXPECT_EQ(notes.size(), 1u);
}

// A library an earlier version or another program wrote, read by a host
// that knew no ids and stored (ids made up, marked so), then by hosts that
// knew the library's stored ids: they pair by record, the stored ids stay,
// and no bank is doubled; the host that made them up takes the stored ones.
TEST(PresetLibrary, IdsMadeUpGiveWayToStoredOnes)
{
    const Lines banks{"X: x1", "Y: y1"};
    const Bytes known = library(banks);
    COwnedArray<CAudioPresetBank, 4> fresh;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(earlier(banks)), fresh, &state), nullptr);
    fresh.append(new CAudioPresetBank());
    fresh[2]->name = CString("N");
    CByteBlock madeUp;
    ASSERT_EQ(writePresetLibrary(fresh, state, madeUp), nullptr);
    Identities identities;
    identities.add(banks);
    CByteBlock out;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(known), madeUp, out, notes));
    EXPECT_EQ(notationOf(bytesOf(out), identities), (Lines{"X: x1", "Y: y1", "N~new:"}));
    EXPECT_TRUE(notes.empty());
    // The host that made them up, against the stored ids: takes them.
    CByteBlock again;
    EXPECT_FALSE(keepWhatTheFileLacks(madeUp, out, again, notes));
    EXPECT_TRUE(notes.empty());
}

// A rename both sides hold (this host stored it, then could not store; the
// other host read it, then the library was written again without ids) is
// no longer base's on either side: the two pair by their record, and the
// bank is one.
TEST(PresetLibrary, AChangeBothSidesHoldSinceBasePairsWithALibraryWithoutIds)
{
    Identities identities;
    identities.add({"K: k1", "X:", "Y: y1 y2"});
    blockOf ours(library({"K: k1", "New~X^2<Old:", "Y: y1 y2"}));
    CLibraryMergeNotes notes;
    EXPECT_EQ(mergePresetLibraries(blockOf(library({"K: k1", "Old~X:", "Y: y1"})),
                                   blockOf(earlier({"K: k1", "New:", "Z~Y: y1 y2"})), ours, notes),
              nullptr);
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"K: k1", "New~X^2:", "Z~Y^2: y1 y2"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host holds p5 as it stored it; the library comes back without ids,
// lacking p5 and holding p9 with the same settings (another host that never
// saw p5 added it after the file was removed). The merge takes p9 for p5
// renamed, a guess: the host is told once, naming both, and not again.
TEST(PresetLibrary, APresetTakenForAnotherOfItsSettingsInALibraryWithoutIdsIsTold)
{
    Identities identities;
    identities.add({"K: k1 p5"});
    const Bytes known = library({"K: k1 p5"});
    const Lines told{"presetTakenForRenamed K/p5: p5 | p9"};
    blockOf ours(known);
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(known), blockOf(earlier({"K: k1 p9"})), ours, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"K: k1 p9~p5^2?"}));
    EXPECT_EQ(notesOf(notes), told);
    // Read on its own (nothing held), the same.
    CByteBlock read;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(known), blockOf(earlier({"K: k1 p9"})), read, notes));
    EXPECT_EQ(notesOf(notes), told);
    // Once held so, neither the library with ids nor the one without tells it again.
    for (const Bytes& again : {bytesOf(ours), earlier({"K: k1 p9"})}) {
        CByteBlock out;
        notes.clear();
        keepWhatTheFileLacks(ours, blockOf(again), out, notes);
        EXPECT_EQ(notesOf(notes), Lines{});
    }
    // Named so there, it is no guess to tell.
    notes.clear();
    CByteBlock same;
    keepWhatTheFileLacks(blockOf(known), blockOf(earlier({"K: k1 p5"})), same, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
}

namespace {
// A host that knew the bank X as "Old" reads a library without ids that
// holds it as "New": it keeps X and holds a made-up copy "New" beside it.
bool holdMadeUpCopy(CByteBlock& split, CLibraryMergeNotes& notes)
{
    return keepWhatTheFileLacks(blockOf(library({"K:", "Old~X:"})), blockOf(earlier({"K:", "New:"})), split, notes);
}
} // namespace

// A host holds an empty bank renamed elsewhere twice (as it knew it, and a
// made-up copy of the new name from a library without ids), and adds a
// preset to the copy. The host that renamed it took the copy for its bank
// and stored that. The preset goes into the bank the copy stands for: the
// copy is not back beside it.
TEST(PresetLibrary, APresetAddedToAMadeUpCopyGoesIntoTheBankItCopies)
{
    Identities identities;
    identities.add({"K:", "X: p"});
    CByteBlock split;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(holdMadeUpCopy(split, notes));
    CByteBlock held;
    ASSERT_TRUE(keepWhatTheFileLacks(split, blockOf(earlier({"K:", "Old:", "New: p"})), held, notes));
    ASSERT_EQ(notationOf(bytesOf(held), identities), (Lines{"K:", "Old~X:", "New~new?: p~new?"}));
    CByteBlock folded;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K:", "New~X^2<Old:"})), split, folded, notes));
    ASSERT_EQ(notationOf(bytesOf(folded), identities), (Lines{"K:", "New~X^2:"}));
    CByteBlock merged;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(held, folded, merged, notes));
    EXPECT_EQ(notationOf(bytesOf(merged), identities), (Lines{"K:", "New~X^2: p~new?"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// Two hosts changed a preset apart; the library keeps one's version under
// its id and the other's as a copy, and is written again without ids. The
// host whose version is the copy reads that (and holds the other version,
// its id made up, beside its own), then the library with ids comes back:
// it holds both versions already, and is told nothing of them again.
TEST(PresetLibrary, VersionsChangedApartThatAreHeldAlreadyAreNotToldAgain)
{
    blockOf kept(library({"X: q49~p^2<p"}));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(library({"X: p"})), blockOf(library({"X: q75~p^2<p"})), kept, notes),
              nullptr);
    ASSERT_EQ(notes.size(), 1u);
    Bytes withoutIds = bytesOf(kept);
    withoutIds.resize(tmbtest::readStoredLibrary(withoutIds).banksSize);
    CByteBlock held;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: q75~p^2<p"})), blockOf(withoutIds), held, notes));
    Identities identities;
    identities.add({"X: p"});
    ASSERT_EQ(notationOf(bytesOf(held), identities), (Lines{"X: q49~new? q75~p^2"}));
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(blockOf(withoutIds), kept, held, notes), nullptr);
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host that kept an empty bank renamed elsewhere twice (as it knew it and
// under the new name, made up from a library without ids) then reads the
// library without ids again, the bank renamed and holding the preset this
// host had added: it pairs with the bank the preset stands in, not with the
// made-up copy of its name, and the preset is not held twice.
TEST(PresetLibrary, ABankPairsByItsPresetsBeforeAMadeUpCopyOfItsName)
{
    CByteBlock held;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K:", "Old~X: p"})), blockOf(earlier({"K:", "New:"})), held,
                                     notes));
    Identities identities;
    identities.add({"K:", "X: p"});
    ASSERT_EQ(notationOf(bytesOf(held), identities), (Lines{"K:", "Old~X: p", "New~new?:"}));
    CByteBlock again;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(held, blockOf(earlier({"K:", "New: p"})), again, notes));
    EXPECT_EQ(notationOf(bytesOf(again), identities), (Lines{"K:", "New~X^2: p"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host that knew a bank under its older name reads the library written
// again without ids after another host renamed it: it cannot pair the two
// (an empty bank, another name) and keeps both. The host that renamed it
// reads that: the bank whose id was made up is its own bank, and goes.
TEST(PresetLibrary, ACopyMadeByAHostThatKnewAnOlderNameGoesAgain)
{
    const Bytes renamedHere = library({"K: k1", "New~X^2<Old:"});
    const Bytes staleThere = library({"K: k1", "Old~X:"});
    CByteBlock stored;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(staleThere), blockOf(earlier({"K: k1", "New:"})), stored, notes));
    Identities identities;
    identities.add({"K: k1", "X:"});
    EXPECT_EQ(notationOf(bytesOf(stored), identities), (Lines{"K: k1", "Old~X:", "New~new?:"}));
    CByteBlock again;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(renamedHere), stored, again, notes));
    EXPECT_EQ(notationOf(bytesOf(again), identities), (Lines{"K: k1", "New~X^2:"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host that knew a bank under its older name, with its preset under its
// older name, reads the library written again without ids after another host
// renamed both: it keeps its bank and, beside it, the renamed one under ids
// made up. The host that renamed them takes that copy for its bank. The
// stale host then renames the copy, or its preset, and adds a preset to it:
// that is a later version of the bank the copy was taken for, whichever host
// merges it, and the bank is held once, with its preset once.
namespace {
// The library with a bank's name, or the name of one of its presets (the
// registry's id, a colon and its word), changed: a new version of it.
Bytes renamedIn(const Bytes& from, int32_t bank, int32_t preset, const char* name, const char* added = nullptr)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    EXPECT_EQ(readPresetLibrary(blockOf(from), banks, &state), nullptr);
    if (preset < 0)
        banks[bank]->name = CString(name);
    else
        banks[bank]->getPreset(preset)->name = CString(name);
    if (added)
        banks[bank]->addPreset()->name = CString(added);
    CByteBlock out;
    EXPECT_EQ(writePresetLibrary(banks, state, out), nullptr);
    return bytesOf(out);
}
} // namespace

// A host adds a preset to a made-up copy of a bank (its own id stored for
// the preset); another host took the copy for its bank and read the preset
// from a library without ids, under an id made up. The first host, reading
// that, takes its copy and the preset under its own id for those (of no
// deleter); a third host that holds the preset under the stored id, the
// made-up one in its base, then merges that library: the two ids are one
// preset, kept once, and neither takes the other away.
TEST(PresetLibrary, APresetOfACopyTakenUnderAnIdMadeUpStaysOnce)
{
    CLibraryMergeNotes notes;
    CByteBlock split;
    ASSERT_TRUE(holdMadeUpCopy(split, notes));
    const Bytes added = renamedIn(bytesOf(split), 2, -1, "New", "pelmora:p");
    Identities identities;
    identities.add({"K:", "X:"});
    ASSERT_EQ(notationOf(added, identities), (Lines{"K:", "Old~X:", "New~new?: p~new"}));
    CByteBlock taken;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K:", "New~X^2<Old:"})), blockOf(earlier({"K:", "New: p"})),
                                     taken, notes));
    ASSERT_EQ(notationOf(bytesOf(taken), identities), (Lines{"K:", "New~X^2: p~new?"}));
    CByteBlock folded;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(added), taken, folded, notes));
    ASSERT_EQ(notationOf(bytesOf(folded), identities), (Lines{"K:", "New~X^2: p~new?"}));
    // The third host: the preset under the id the first host stored.
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(added), banks, &state), nullptr);
    const CLibraryStamp storedId = banks[2]->getPreset(0)->libraryStamp;
    ASSERT_EQ(readPresetLibrary(taken, banks, &state), nullptr);
    state.descents.erase(banks[1]->getPreset(0)->libraryStamp.id);
    banks[1]->getPreset(0)->libraryStamp = storedId;
    CByteBlock held;
    ASSERT_EQ(writePresetLibrary(banks, state, held), nullptr);
    ASSERT_EQ(notationOf(bytesOf(held), identities), (Lines{"K:", "New~X^2: p~new"}));
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(taken, folded, held, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(held), identities), (Lines{"K:", "New~X^2: p~new"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

TEST(PresetLibrary, AChangeOfACopyTakenForItsBankIsALaterVersionOfThatBank)
{
    const Bytes renamedHere = library({"K: k1", "New~X^2<Old: q~p^2<p"});
    CByteBlock stale;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K: k1", "Old~X: p"})), blockOf(earlier({"K: k1", "New: q"})),
                                     stale, notes));
    Identities identities;
    identities.add({"K: k1", "X: p"});
    ASSERT_EQ(notationOf(bytesOf(stale), identities), (Lines{"K: k1", "Old~X: p", "New~new?: q~new?"}));
    CByteBlock folded;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(renamedHere), stale, folded, notes));
    ASSERT_EQ(notationOf(bytesOf(folded), identities), (Lines{"K: k1", "New~X^2: q~p^2"}));
    struct Case {
        const char* what;
        Bytes changed; // the stale host's library, the copy changed
        Lines merged;
    };
    const Case cases[] = {
        {"the copy renamed, a preset added", renamedIn(bytesOf(stale), 2, -1, "Newer", "pelmora:a"),
         {"K: k1", "Newer~X^3: q~p^2 a~new"}},
        {"the copy's preset renamed", renamedIn(bytesOf(stale), 2, 0, "pelmora:r"), {"K: k1", "New~X^2: r~p^3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether the host that renamed the bank reads the stale host's
        // store, or the stale host the library that took the copy.
        const struct {
            const char* who;
            const CByteBlock& known;
            const CByteBlock& theirs;
        } ways[] = {{"the renamer", folded, blockOf(c.changed)}, {"the stale host", blockOf(c.changed), folded}};
        for (const auto& w : ways) {
            SCOPED_TRACE(w.who);
            CByteBlock merged;
            notes.clear();
            ASSERT_TRUE(keepWhatTheFileLacks(w.known, w.theirs, merged, notes));
            EXPECT_EQ(notationOf(bytesOf(merged), identities), c.merged);
            EXPECT_EQ(notesOf(notes), Lines{});
        }
    }
    // The bank renamed again meanwhile by the host that took the copy for
    // it: it keeps that name, and each host hears of the other.
    const Bytes renamedAgain = renamedIn(bytesOf(folded), 1, -1, "Other");
    const Bytes copyRenamed = renamedIn(bytesOf(stale), 2, -1, "Newer");
    const struct {
        const char* who;
        Bytes known;
        Bytes theirs;
        Lines notes;
    } apart[] = {
        {"the renamer", renamedAgain, copyRenamed, {"bankRenamedApart Other/Other: Other | Newer => Other"}},
        {"the stale host", copyRenamed, renamedAgain, {"bankRenamedApart Other/Newer: Newer | Other => Other"}},
    };
    for (const auto& a : apart) {
        SCOPED_TRACE(a.who);
        CByteBlock merged;
        notes.clear();
        ASSERT_TRUE(keepWhatTheFileLacks(blockOf(a.known), blockOf(a.theirs), merged, notes));
        EXPECT_EQ(notationOf(bytesOf(merged), identities), (Lines{"K: k1", "Other~X^3: q~p^2"}));
        EXPECT_EQ(notesOf(notes), a.notes);
    }
}

// The same copy, changed by a host that read it from the stale host's store
// before any host took it for its bank; the host that renamed the bank
// stored its library without ever reading the copy. The copy was made from
// the bank as that host holds it: it is that bank, whichever host merges,
// its change a later version of it. A copy that holds a preset of its own
// (a bank another program added under the bank's name) stays a bank.
TEST(PresetLibrary, AChangeOfACopyNoHostTookYetIsALaterVersionOfItsBank)
{
    const Bytes renamedHere = library({"K: k1", "New~X^2<Old: q~p^2<p"});
    Identities identities;
    identities.add({"K: k1", "X: p"});
    auto staleWith = [&](const Lines& written) {
        CByteBlock stale;
        CLibraryMergeNotes notes;
        EXPECT_TRUE(keepWhatTheFileLacks(blockOf(library({"K: k1", "Old~X: p"})), blockOf(earlier(written)), stale,
                                         notes));
        return bytesOf(stale);
    };
    const Bytes copy = staleWith({"K: k1", "New: q"});
    ASSERT_EQ(notationOf(copy, identities), (Lines{"K: k1", "Old~X: p", "New~new?: q~new?"}));
    const Bytes other = staleWith({"K: k1", "New: z"});
    struct Case {
        const char* what;
        Bytes changed; // the library of the host that changed the copy
        Lines merged;
        Lines toldChanger; // what that host hears (the renamer hears nothing)
    };
    const Case cases[] = {
        {"the copy renamed", renamedIn(copy, 2, -1, "Newer"), {"K: k1", "Newer~X^3: q~p^2"}, {}},
        {"the copy's preset renamed", renamedIn(copy, 2, 0, "pelmora:r"), {"K: k1", "New~X^2: r~p^3"}, {}},
        {"another bank of the name renamed", renamedIn(other, 2, -1, "Newer"),
         {"K: k1", "New~X^2: q~p^2", "Newer~new^2?: z~new?"},
         {"bankLackedThere Newer/Newer: Newer | "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const struct {
            const char* who;
            Bytes known;
            Bytes theirs;
            Lines told;
        } ways[] = {{"the renamer", renamedHere, c.changed, {}},
                    {"the host that changed the copy", c.changed, renamedHere, c.toldChanger}};
        for (const auto& w : ways) {
            SCOPED_TRACE(w.who);
            CByteBlock merged;
            CLibraryMergeNotes notes;
            keepWhatTheFileLacks(blockOf(w.known), blockOf(w.theirs), merged, notes);
            EXPECT_EQ(notationOf(merged.getSize() ? bytesOf(merged) : w.theirs, identities), c.merged);
            EXPECT_EQ(notesOf(notes), w.told);
        }
    }
}

// A host that knew a bank under its older name reads the library written
// again without ids after another host renamed it, and keeps the renamed
// bank beside its own under an id made up. It then deletes its own version
// of the bank, which the other host changed apart from that deletion: the
// bank stays (each host told), and the copy, whichever host holds it, is
// that bank, held once, with a preset added to the copy.
namespace {
// The library with a bank deleted, here or by another host; or, where
// preset is given, that preset of the bank, deleted on its own.
Bytes deletedIn(const Bytes& from, int32_t bank, uint64_t deleter = libraryHostId(), int32_t preset = -1)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    EXPECT_EQ(readPresetLibrary(blockOf(from), banks, &state), nullptr);
    CAudioPresetBank& in = *banks[bank];
    if (preset < 0)
        buryLibraryBank(in, state);
    else
        buryLibraryPreset(*in.getPreset(preset), state);
    const uint64_t id = preset < 0 ? in.libraryStamp.id : in.getPreset(preset)->libraryStamp.id;
    for (CLibraryTombstone& t : state.tombstones)
        if (t.id == id)
            t.deleter = deleter;
    if (preset < 0) {
        CAudioPresetBank* gone = banks[bank];
        banks.remove(bank);
        deletePooled(gone);
    } else {
        for (int32_t next = preset + 1; next < in.getPresetCount(); ++next)
            std::swap(in.presets[next - 1], in.presets[next]);
        in.setPresetCount(in.getPresetCount() - 1);
    }
    CByteBlock out;
    EXPECT_EQ(writePresetLibrary(banks, state, out), nullptr);
    return bytesOf(out);
}
} // namespace

TEST(PresetLibrary, ACopyOfABankKeptAgainstADeletionOfItsEarlierVersionIsThatBank)
{
    Identities identities;
    identities.add({"K: k1", "X:"});
    const Bytes renamed = library({"K: k1", "New~X^2<Old:"});
    CByteBlock stale;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K: k1", "Old~X:"})), blockOf(earlier({"K: k1", "New:"})),
                                     stale, notes));
    ASSERT_EQ(notationOf(bytesOf(stale), identities), (Lines{"K: k1", "Old~X:", "New~new?:"}));
    {
        SCOPED_TRACE("the stale host, its deletion held, reads the renamer's store");
        blockOf ours(deletedIn(bytesOf(stale), 1));
        notes.clear();
        EXPECT_EQ(mergePresetLibraries(stale, blockOf(renamed), ours, notes), nullptr);
        EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"K: k1", "New~X^2:"}));
        EXPECT_EQ(notesOf(notes), Lines{"bankChangedThere New/Old:  | New"});
    }
    {
        SCOPED_TRACE("the renamer, which took the copy for its bank, reads the stale host's store");
        CByteBlock ours;
        notes.clear();
        ASSERT_TRUE(keepWhatTheFileLacks(blockOf(renamed), stale, ours, notes));
        ASSERT_EQ(notationOf(bytesOf(ours), identities), (Lines{"K: k1", "New~X^2:"}));
        // The stale host deleted its own version and added a preset to the copy.
        const Bytes changed = deletedIn(renamedIn(bytesOf(stale), 2, -1, "New", "pelmora:a"), 1, tmbtest::kOtherHost);
        notes.clear();
        EXPECT_EQ(mergePresetLibraries(stale, blockOf(changed), ours, notes), nullptr);
        EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"K: k1", "New~X^2: a~new"}));
        EXPECT_EQ(notesOf(notes), Lines{"bankDeletedThere New/Old: New | "});
    }
}

// The same copy held by the stale host, whose store a third host reads: it
// deletes the stale host's version and renames the copy, a later version of
// the bank as the renamer holds it. The renamer, which took the copy for its
// bank (its store then removed, the stale host's written in its place) and
// holds an edit it could not store, reads that: the copy's name is its
// bank's later name, and the deletion took only an earlier version of what
// it holds, which that host saw and kept: nothing to tell.
TEST(PresetLibrary, ADeletionBesideACopyRenamedSinceOfTheVersionHeldIsNoneOfIt)
{
    Identities identities;
    identities.add({"K: k1", "X:"});
    CByteBlock stale;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K: k1", "Old~X:"})), blockOf(earlier({"K: k1", "New:"})),
                                     stale, notes));
    ASSERT_EQ(notationOf(bytesOf(stale), identities), (Lines{"K: k1", "Old~X:", "New~new?:"}));
    CByteBlock folded;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K: k1", "New~X^2<Old:"})), stale, folded, notes));
    ASSERT_EQ(notationOf(bytesOf(folded), identities), (Lines{"K: k1", "New~X^2:"}));
    blockOf ours(renamedIn(bytesOf(folded), 0, -1, "K", "pelmora:a"));
    const Bytes third = renamedIn(deletedIn(bytesOf(stale), 1, tmbtest::kOtherHost), 1, -1, "Newer");
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(stale, blockOf(third), ours, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"K: k1 a~new", "Newer~X^3:"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host reads the library written again without ids after another host
// renamed a bank it knows and added a preset to it: neither the bank's
// record nor its name nor its content pairs it, the presets it holds do
// (a bank that is the only one on each side holding them), so it is not
// held twice. That host's library, under the stored ids, comes in: one
// bank, with every preset, and the base without ids deletes nothing of it.
TEST(PresetLibrary, ABaseWithoutIdsDeletesNothingOfThePieceItsCopyStandsFor)
{
    const Bytes renamedThere = library({"K:", "R~O^2: a b c"});
    const Bytes withoutIds = earlier({"K:", "R: a b c"});
    CByteBlock held;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K:", "O: a b"})), blockOf(withoutIds), held, notes));
    Identities identities;
    identities.add({"K:", "O: a b c"});
    EXPECT_EQ(notationOf(bytesOf(held), identities), (Lines{"K:", "R~O^2: a b c~new?"}));
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(withoutIds), blockOf(renamedThere), held, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(held), identities), (Lines{"K:", "R~O^2: a b c"}));
}

// A host that knew nothing of a bank reads it from a library written again
// without ids (its id made up) and renames it while it cannot store the
// library; the host that made the bank deleted it meanwhile. The deletion
// is of the version the rename was made from: the renamed bank is kept,
// and both hosts are told, the renamer that it was deleted there (whatever
// base it merges from), the deleter that it is back.
TEST(PresetLibrary, ADeletionOfTheVersionAMadeUpBankWasRenamedFromIsTold)
{
    CByteBlock read;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K:"})), blockOf(earlier({"K:", "X:"})), read, notes));
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(read, banks, &state), nullptr);
    ASSERT_EQ(banks.getCount(), 2);
    banks[1]->name = CString("R");
    CByteBlock renamed;
    ASSERT_EQ(writePresetLibrary(banks, state, renamed), nullptr);
    Identities identities;
    identities.add({"K:", "X:"});
    struct Case {
        const char* base;
        const CByteBlock& bytes;
        Lines notes;
    };
    const CByteBlock none{};
    const Case cases[] = {
        {"what the library without ids gave", read, {"bankDeletedThere R/X: R | "}},
        {"nothing read whole", none, {"bankDeletedThere R/R: R | "}},
    };
    CByteBlock stored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        blockOf ours(bytesOf(renamed));
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(c.bytes, blockOf(library({"K:"}, {"X:"})), ours, notes), nullptr);
        EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"K:", "R~new^2?:"}));
        EXPECT_EQ(notesOf(notes), c.notes);
        stored.copyFrom(ours);
    }
    // The deleter reads what the renamer stored.
    CByteBlock out;
    notes.clear();
    keepWhatTheFileLacks(blockOf(library({"K:"}, {}, {"X:"})), stored, out, notes);
    EXPECT_EQ(notesOf(notes), Lines{"bankBack R/R:  | R"});
}

// A host deletes a preset while it cannot store the library (what the file
// held is unknown to it by then); another changed it without seeing the
// deletion; a program wrote the library again without ids; the deleter
// stores its deletion into that, which keeps the changed version under an
// id made up beside the tombstone of the preset's own id. Whichever host
// pairs the two is told: the one that changed it that another host deleted
// it, the deleter that it is back.
TEST(PresetLibrary, ADeletionBesideACopyWithoutIdsOfAChangeIsTold)
{
    auto deleterStore = [](const Lines& deletedThere, const Lines& deletedHere) {
        blockOf held(library({"X:"}, deletedThere, deletedHere));
        CLibraryMergeNotes notes;
        EXPECT_EQ(mergePresetLibraries(CByteBlock(), blockOf(earlier({"X: q"})), held, notes), nullptr);
        return bytesOf(held);
    };
    struct Case {
        const char* what;
        Bytes known;
        Bytes theirs;
        Lines notes;
    };
    const Case cases[] = {
        {"the host that changed it reads the deleter's store", library({"X: q~p^2"}), deleterStore({"X/p"}, {}),
         {"presetDeletedApart X/q: q | "}},
        {"the deleter reads the changed version's store", deleterStore({}, {"X/p"}), library({"X: q~p^2"}),
         {"presetBack X/q:  | q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CByteBlock out;
        CLibraryMergeNotes notes;
        keepWhatTheFileLacks(blockOf(c.known), blockOf(c.theirs), out, notes);
        EXPECT_EQ(notesOf(notes), c.notes);
    }
}

// A host deletes a preset while it cannot store the library; another host
// deletes its bank and stores that, which the first takes in; a third host,
// which had changed the preset without seeing either deletion, stores the
// bank again with it. The first host is told its deletion came back.
TEST(PresetLibrary, APresetDeletedHereThenWithItsBankThereIsToldBackWithTheBank)
{
    const Bytes base = library({"X: x1 x2", "Y:"});
    const Bytes bankDeleted = library({"Y:"}, {"X: x1 x2"});
    blockOf held(library({"X: x2", "Y:"}, {}, {"X/x1"}));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(bankDeleted), held, notes), nullptr);
    EXPECT_EQ(notesOf(notes), Lines{});
    const Bytes changed = library({"X: Other~x1^2 x2", "Y:"});
    struct Case {
        const char* what;
        bool knownOnly;
        Lines notes;
    };
    const Case cases[] = {
        {"still unable to store", false, {"presetChangedThere X/Other:  | Other"}},
        {"stored since", true, {"presetBack X/Other:  | Other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notes.clear();
        CByteBlock out;
        if (c.knownOnly) {
            keepWhatTheFileLacks(held, blockOf(changed), out, notes);
        } else {
            blockOf ours(bytesOf(held));
            ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(changed), ours, notes), nullptr);
            Identities identities;
            identities.add({"X: x1 x2", "Y:"});
            EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"X: Other~x1^2 x2", "Y:"}));
        }
        EXPECT_EQ(notesOf(notes), c.notes);
    }
}

// A host knew a preset p; a program wrote the library again without ids,
// holding instead a preset q of p's content (another host had deleted p and
// added q). The host pairs q with p by content alone: a guess, told, kept
// as a version made up under p's id. The host that deleted p and made q, and a
// third that knew both, read that store: q is one preset under its own id,
// and nobody is told p is back or deleted.
TEST(PresetLibrary, APairingByContentAloneIsNoHistory)
{
    CByteBlock guessed;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: p"})), blockOf(earlier({"X: q"})), guessed, notes));
    EXPECT_EQ(notesOf(notes), Lines{"presetTakenForRenamed X/p: p | q"}); // the guess, told
    Identities identities;
    identities.add({"X: p q"});
    EXPECT_EQ(notationOf(bytesOf(guessed), identities), Lines{"X: q~p^2?"});
    struct Case {
        const char* who;
        Bytes known;
    };
    const Case cases[] = {
        {"the deleter of p", library({"X: q"}, {}, {"X/p"})},
        {"a host that saw the deletion", library({"X: q"}, {"X/p"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        CByteBlock out;
        notes.clear();
        if (keepWhatTheFileLacks(blockOf(c.known), guessed, out, notes)) {
            EXPECT_EQ(notationOf(bytesOf(out), identities), Lines{"X: q"});
        }
        EXPECT_EQ(notesOf(notes), Lines{});
    }
}

// A host that knew an older version of a preset read the library written
// again without ids after another host had changed and renamed it: it keeps
// its version and the newer one under an id made up. The host that changed
// it took that copy for its preset, then changed the preset again, and the
// library went out without ids once more: the stale host's copy takes the
// new version in (paired by name). Back with ids, the copy is still a
// version of the preset the library holds, later than the one that was
// taken for it: it goes again, and is not held twice.
namespace {
// The library with its first bank's first preset named name (the registry's
// id, a colon and its word) and holding value: a new version of it.
Bytes edited(const Bytes& from, const char* name, uint8_t value)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    EXPECT_EQ(readPresetLibrary(blockOf(from), banks, &state), nullptr);
    CAudioPreset& preset = *banks[0]->getPreset(0);
    preset.name = CString(name);
    preset.findOrAddEntry(CString("drive")).assign(&value, 1);
    CByteBlock out;
    EXPECT_EQ(writePresetLibrary(banks, state, out), nullptr);
    return bytesOf(out);
}

// The banks of a library as another program writes them again: no stamps.
Bytes bytesOnly(Bytes bytes)
{
    bytes.resize(tmbtest::readStoredLibrary(bytes).banksSize);
    return bytes;
}

// What a host holding known reads of bytes: the bytes, or what it kept of
// known beside them.
Bytes readBy(const Bytes& known, const Bytes& bytes, CLibraryMergeNotes& notes)
{
    CByteBlock out;
    if (!keepWhatTheFileLacks(blockOf(known), blockOf(bytes), out, notes))
        return bytes;
    return bytesOf(out);
}

// Each preset of the first bank: its display name and value.
using Presets = std::multiset<std::pair<std::string, int>>;
Presets presetsOf(const Bytes& bytes)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    EXPECT_EQ(readPresetLibrary(blockOf(bytes), banks, nullptr), nullptr);
    Presets out;
    for (int32_t k = 0; k < banks[0]->getPresetCount(); ++k) {
        const CAudioPreset& preset = *banks[0]->getPreset(k);
        const CByteBlock* value = preset.findEntry(CString("drive"));
        CString prefix, display;
        splitPresetName(preset.name, prefix, display);
        out.emplace(display.toUtf8(), value ? value->getData()[0] : -1);
    }
    return out;
}
} // namespace

// A host holds two presets named k1 of other values. Another host renamed
// the first q and a program wrote the library again without ids: the merge
// takes q for that one renamed, by its values, and tells it, though the
// host still holds a k1 (the other, which keeps its name).
TEST(PresetLibrary, OneOfTwoPresetsOfANameTakenForAnotherInALibraryWithoutIdsIsTold)
{
    // The library with the presets of its first bank named and valued so.
    auto valued = [](const Bytes& from, const std::vector<std::pair<const char*, uint8_t>>& presets) {
        COwnedArray<CAudioPresetBank, 4> banks;
        CLibraryState state;
        EXPECT_EQ(readPresetLibrary(blockOf(from), banks, &state), nullptr);
        for (size_t k = 0; k < presets.size(); ++k) {
            CAudioPreset& preset = *banks[0]->getPreset((int32_t)k);
            preset.name = CString(presets[k].first);
            preset.findOrAddEntry(CString("drive")).assign(&presets[k].second, 1);
        }
        CByteBlock out;
        EXPECT_EQ(writePresetLibrary(banks, state, out), nullptr);
        return bytesOf(out);
    };
    const Bytes known = valued(library({"K: k1 k1"}), {{"pelmora:k1", 7}, {"pelmora:k1", 5}});
    Bytes renamed = valued(known, {{"pelmora:q", 7}, {"pelmora:k1", 5}});
    renamed.resize(tmbtest::readStoredLibrary(renamed).banksSize);
    CByteBlock out;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(known), blockOf(renamed), out, notes));
    EXPECT_EQ(notesOf(notes), Lines{"presetTakenForRenamed K/k1: k1 | q"});
    EXPECT_EQ(presetsOf(bytesOf(out)), (Presets{{"q", 7}, {"k1", 5}}));
}

TEST(PresetLibrary, AMadeUpCopyThatTookInALaterVersionOfItsPresetGoesAgain)
{
    auto withoutIds = [](Bytes bytes) {
        bytes.resize(tmbtest::readStoredLibrary(bytes).banksSize);
        return bytes;
    };
    const Bytes known = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes renamed = edited(edited(known, "pelmora:p", 2), "pelmora:q", 2);
    CByteBlock stale;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(known), blockOf(withoutIds(renamed)), stale, notes));
    Identities identities;
    identities.add({"K: p"});
    ASSERT_EQ(notationOf(bytesOf(stale), identities), (Lines{"K: p^2* q~new?*"}));
    CByteBlock folded;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(renamed), stale, folded, notes));
    ASSERT_EQ(notationOf(bytesOf(folded), identities), (Lines{"K: q~p^4*"}));
    const Bytes changed = edited(bytesOf(folded), "pelmora:q", 3);
    CByteBlock staleAgain;
    ASSERT_TRUE(keepWhatTheFileLacks(stale, blockOf(withoutIds(changed)), staleAgain, notes));
    ASSERT_EQ(notationOf(bytesOf(staleAgain), identities), (Lines{"K: p^2* q~new^2?*"}));
    // Whether the stale host reads the library with ids, or the host that
    // changed it reads the stale host's store.
    const blockOf withIds(changed);
    const struct {
        const char* what;
        const CByteBlock& known;
        const CByteBlock& theirs;
    } cases[] = {{"the stale host", staleAgain, withIds}, {"the host that changed it", withIds, staleAgain}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CByteBlock merged;
        notes.clear();
        keepWhatTheFileLacks(c.known, c.theirs, merged, notes);
        EXPECT_EQ(notationOf(merged.getSize() ? bytesOf(merged) : changed, identities), (Lines{"K: q~p^5*"}));
        EXPECT_EQ(notesOf(notes), Lines{});
    }
}

// One host deleted the preset x1 on its own; another, which had not seen
// that, deleted its bank X with x1 in it; whichever stored first, the merge
// of the two remembers that x1 was deleted on its own. A third host that
// held X from before both renamed it: the bank stays as renamed, with the
// presets deleted only with it (x2), not x1.
TEST(PresetLibrary, APresetDeletedOnItsOwnStaysDeletedWhenItsBankDeletedElsewhereIsKept)
{
    struct Case {
        const char* what;
        Bytes stored; // this host's library as it stored it
        Bytes theirs; // the other host's deletion, stored since
        Lines notes;  // told of the renamed bank
    };
    const Case cases[] = {
        {"deleted on its own here", library({"X: x2"}, {}, {"X/x1"}), library({}, {"X: x1 x2"}), {}},
        {"deleted on its own there", library({}, {}, {"X: x1 x2"}), library({"X: x2"}, {"X/x1"}),
         {"bankBack R/R:  | R"}},
    };
    const Bytes renamed = library({"R~X^2: x1 x2"});
    Identities identities;
    identities.add({"X: x1 x2"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLibraryMergeNotes notes;
        blockOf merged(c.stored);
        ASSERT_EQ(mergePresetLibraries(blockOf(c.stored), blockOf(c.theirs), merged, notes), nullptr);
        notes.clear();
        CByteBlock out;
        ASSERT_TRUE(keepWhatTheFileLacks(merged, blockOf(renamed), out, notes));
        EXPECT_EQ(notationOf(bytesOf(out), identities), Lines{"R~X^2: x2"});
        EXPECT_EQ(notesOf(notes), c.notes);
    }
}

// A host knew presets p and r; another host deleted r, and a program wrote
// the library again without ids, holding a preset q of p's content: the
// other host paired q with p by content alone, a version made up under p's
// id, and stored it with r's deletion. A third host, holding a change it
// could not store from a library of a and r (it never saw p), merges that
// store: r is deleted, q is one preset under the id stored, nothing is told,
// and the deleter of r is told nothing back when it reads the result.
TEST(PresetLibrary, APieceDeletedThereIsNotPairedWithAnotherByContent)
{
    CByteBlock guessed;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: a p"}, {}, {"X/r"})), blockOf(earlier({"X: a q"})),
                                     guessed, notes));
    Identities identities;
    identities.add({"X: a p q r", "Y:"});
    ASSERT_EQ(notationOf(bytesOf(guessed), identities), Lines{"X: a q~p^2?"});
    blockOf ours(library({"X: a r", "Y:"}));
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(blockOf(library({"X: a r"})), guessed, ours, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"X: a q~p^2?", "Y:"}));
    EXPECT_EQ(notesOf(notes), Lines{});
    CByteBlock out;
    notes.clear();
    keepWhatTheFileLacks(guessed, ours, out, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
}

// One host renamed a preset and another changed its values; the first could
// not store, then kept both, the other host's version beside its own. A
// third host had read the second's version and changed it again while it
// could not store: its version stands for the one it was made from, which
// goes; the renamed one stays beside it, and each host hears once of the
// version it had not seen.
TEST(PresetLibrary, ACopyOfAVersionChangedSinceHereGoesIntoTheLaterVersion)
{
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    // The second host's values: the file keeps its version under the id,
    // or the renamed one, as the hashes fall (the two meet both).
    std::set<bool> idHolders;
    for (uint8_t second : {2, 14}) {
        const Bytes changed = edited(base, "pelmora:p", second);
        blockOf file(edited(base, "pelmora:q", 1));
        CLibraryMergeNotes notes;
        ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(changed), file, notes), nullptr);
        const Bytes stored = bytesOf(file);
        ASSERT_EQ(presetsOf(stored), (Presets{{"p", second}, {"q", 1}}));
        Identities identities;
        identities.add({"K: p"});
        const bool renamedHeldTheId = notationOf(stored, identities)[0].rfind("K: q~p", 0) == 0;
        idHolders.insert(renamedHeldTheId);
        // The third host's values, one of them its first record again.
        for (uint8_t third : {1, 3, 4, 5}) {
            SCOPED_TRACE("values " + std::to_string(second) + ", " + std::to_string(third));
            blockOf merged(edited(changed, "pelmora:p", third));
            notes.clear();
            ASSERT_EQ(mergePresetLibraries(blockOf(changed), blockOf(stored), merged, notes), nullptr);
            EXPECT_EQ(presetsOf(bytesOf(merged)), (Presets{{"p", third}, {"q", 1}}));
            EXPECT_EQ(notesOf(notes), Lines{"presetChangedOnBoth K/p: p | q"});
            // A host that held the file takes the third version as a later
            // one of the second's; where the renamed one held the id, it
            // hears that this now stands beside the third, named so.
            blockOf held(stored);
            notes.clear();
            ASSERT_EQ(mergePresetLibraries(blockOf(stored), blockOf(bytesOf(merged)), held, notes), nullptr);
            EXPECT_EQ(presetsOf(bytesOf(held)), (Presets{{"p", third}, {"q", 1}}));
            EXPECT_EQ(notesOf(notes), renamedHeldTheId ? Lines{"presetChangedApart K/q: q | p"} : Lines{});
        }
    }
    EXPECT_EQ(idHolders.size(), 2u);
}

// Three versions of one preset changed apart from one base: one host renamed
// it and could not store, a second changed its values and stored, and the
// first then kept both. A third, which had changed its values too without
// reading the second's store, finds the two in the file, one under the id
// and the other as a copy (as the hashes fall, the table's two rows): all
// three stay, its own (which no other host has seen) under a name of its
// own, and it hears once of each version it had not seen. The hosts that
// held the file, or the second's version alone, hear once of each version
// they had not seen either.
TEST(PresetLibrary, AThirdVersionChangedApartFromTwoKeptTakesANameOfItsOwn)
{
    struct Case {
        uint8_t second;                 // the second host's values
        const char* idHolder;           // the file's version under the id
        Lines third;                    // what the third host hears
        Lines fileHolder, secondHolder; // what the others hear of its store
    };
    const Case cases[] = {
        {14, "q", {"presetChangedOnBoth K/p: p (2) | q", "presetChangedOnBoth K/p: p (2) | p"},
         {"presetChangedApart K/q: q | p (2)"},
         {"presetChangedApart K/p: p | p (2)", "presetChangedApart K/p: p | q"}},
        {2, "p", {"presetChangedOnBoth K/p: p (2) | p", "presetChangedOnBoth K/p: p (2) | q"},
         {"presetChangedApart K/p: p | p (2)"},
         {"presetChangedApart K/p: p | p (2)", "presetChangedApart K/p: p | q"}},
    };
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("under the id: ") + c.idHolder);
        const Bytes second = edited(base, "pelmora:p", c.second);
        blockOf file(edited(base, "pelmora:q", 1));
        CLibraryMergeNotes notes;
        ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(second), file, notes), nullptr);
        const Bytes stored = bytesOf(file);
        ASSERT_EQ(presetsOf(stored), (Presets{{"p", c.second}, {"q", 1}}));
        Identities identities;
        identities.add({"K: p"});
        ASSERT_EQ(notationOf(stored, identities)[0].rfind(std::string("K: ") + c.idHolder, 0), 0u);

        blockOf third(edited(base, "pelmora:p", 3));
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(stored), third, notes), nullptr);
        const Bytes merged = bytesOf(third);
        EXPECT_EQ(presetsOf(merged), (Presets{{"p", c.second}, {"p (2)", 3}, {"q", 1}}));
        EXPECT_EQ(notesOf(notes), c.third);
        for (const auto& [held, told] : {std::pair{stored, c.fileHolder}, std::pair{second, c.secondHolder}}) {
            blockOf out(held);
            notes.clear();
            ASSERT_EQ(mergePresetLibraries(blockOf(held), blockOf(merged), out, notes), nullptr);
            EXPECT_EQ(presetsOf(bytesOf(out)), presetsOf(merged));
            EXPECT_EQ(notesOf(notes), told);
        }
    }
}

// Two hosts change one preset apart: B stores, a program writes the library
// again without ids, and A, which could not store, keeps both (B's version
// as "p (2)") and still cannot store. B then deletes the version it made.
// A keeps its own version against that deletion and is told; the copy of
// B's version is a preset of its own, which no host deleted: it stays, and
// neither A nor B (when it reads A's store) is told of it as deleted.
TEST(PresetLibrary, ACopyKeptBesideAChangeOfItsPresetIsNoneOfThatPresetsDeletion)
{
    auto withoutIds = [](Bytes bytes) {
        bytes.resize(tmbtest::readStoredLibrary(bytes).banksSize);
        return bytes;
    };
    // The library without its first bank's only preset, deleted by this
    // process or, with deleter, by another host.
    auto deletedFirst = [](const Bytes& from, uint64_t deleter) {
        COwnedArray<CAudioPresetBank, 4> banks;
        CLibraryState state;
        EXPECT_EQ(readPresetLibrary(blockOf(from), banks, &state), nullptr);
        buryLibraryPreset(*banks[0]->getPreset(0), state);
        if (deleter)
            state.tombstones.back().deleter = deleter;
        banks[0]->setPresetCount(0); // its only preset
        CByteBlock out;
        EXPECT_EQ(writePresetLibrary(banks, state, out), nullptr);
        return bytesOf(out);
    };
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes changedThere = edited(base, "pelmora:p", 2);
    const Bytes rewritten = withoutIds(changedThere);
    blockOf held(edited(base, "pelmora:p", 3));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(rewritten), held, notes), nullptr);
    ASSERT_EQ(notesOf(notes), Lines{"presetChangedOnBoth K/p: p | p (2)"});
    // A merges B's deletion, its base the library it last read.
    blockOf merged(bytesOf(held));
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(rewritten), blockOf(deletedFirst(changedThere, libraryHostId() ^ 1)),
                                   merged, notes),
              nullptr);
    EXPECT_EQ(notesOf(notes), Lines{"presetDeletedThere K/p: p | "});
    Identities identities;
    identities.add({"K: p"});
    EXPECT_EQ(notationOf(bytesOf(merged), identities), Lines{"K: p^4* p (2)~new^3+p?*"});
    // B reads what A stores.
    CByteBlock out;
    notes.clear();
    keepWhatTheFileLacks(blockOf(deletedFirst(changedThere, 0)), blockOf(bytesOf(held)), out, notes);
    EXPECT_EQ(notesOf(notes), Lines{"presetBack K/p:  | p"});
}


// Two hosts change a preset apart: one renames it to q and stores; the
// library is written again without ids; the other, which could not store
// its change of p, reads it and keeps both, its own p under the preset's id
// and q as a copy of that preset's line. A third host, from an older copy
// of the library, deletes q, the very version the copy holds; the keeper
// deletes its own p and reads that. Every host, reading and storing in
// turn, ends with the bank empty and nothing told: the copy goes with the
// deletion of its version, in every host alike.
TEST(PresetLibrary, ACopyGoesWithTheDeletionOfItsVersionInEveryHost)
{
    // What a host holding known stores after it reads bytes.
    auto storedBy = [](const Bytes& known, const Bytes& bytes, CLibraryMergeNotes& notes) {
        notes.clear();
        return readBy(known, bytes, notes);
    };
    Identities identities;
    identities.add({"K: p"});
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes renamer = edited(base, "pelmora:q", 1);
    CLibraryMergeNotes notes;
    blockOf keeper(edited(base, "pelmora:p", 3));
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(bytesOnly(renamer)), keeper, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(keeper), identities), Lines{"K: p^3* q~new^3+p?*"});
    ASSERT_EQ(notesOf(notes), Lines{"presetChangedOnBoth K/p: p | q"});
    const Bytes deleter = deletedIn(renamer, 0, libraryHostId() ^ 2, 0);
    const Bytes keeperKnew = deletedIn(bytesOf(keeper), 0, libraryHostId(), 0);

    const Bytes f0 = storedBy(keeperKnew, deleter, notes);
    EXPECT_EQ(notationOf(f0, identities), Lines{"K:"});
    EXPECT_EQ(notesOf(notes), Lines{});
    const Bytes f1 = storedBy(renamer, f0, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
    const Bytes f2 = storedBy(deleter, f1, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
    const Bytes f3 = storedBy(f0, f2, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
    const Bytes f4 = storedBy(f1, f3, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
    for (const Bytes* stored : {&f1, &f2, &f3, &f4})
        EXPECT_EQ(notationOf(*stored, identities), Lines{"K:"});
}
// Two hosts changed a preset apart; the second to store kept its version
// under the preset's id and the other's as a copy, "p (2)". A program wrote
// that library again without ids, and a third host, which knew only the
// preset's first version, stored it with its ids again: the copy is a piece
// of an id made up, named as a copy is. The first host then reads that file
// with its own version still under the preset's id: the copy is its
// version, kept once (not again as "p (3)"), under the id the second host
// gave the copy. That host hears nothing of it, and when the first host
// deletes the copy, the second loses it untold, as one deletion of the
// version it held.
TEST(PresetLibrary, ACopyThatCameThroughALibraryWithoutIdsIsTheCopyOfTheVersionHeldHere)
{
    auto withoutIds = [](Bytes bytes) {
        bytes.resize(tmbtest::readStoredLibrary(bytes).banksSize);
        return bytes;
    };
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes first = edited(base, "pelmora:p", 3);
    blockOf second(edited(base, "pelmora:p", 2));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(first), second, notes), nullptr);
    ASSERT_EQ(notesOf(notes), Lines{"presetChangedOnBoth K/p: p | p (2)"});
    ASSERT_EQ(presetsOf(bytesOf(second)), (Presets{{"p", 2}, {"p (2)", 3}}));
    CByteBlock third;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(base), blockOf(withoutIds(bytesOf(second))), third, notes));
    // The first host.
    CByteBlock firstNow;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(first), third, firstNow, notes));
    EXPECT_EQ(presetsOf(bytesOf(firstNow)), (Presets{{"p", 2}, {"p (2)", 3}}));
    EXPECT_EQ(notesOf(notes), Lines{"presetChangedApart K/p: p (2) | p"});
    COwnedArray<CAudioPresetBank, 4> held, kept;
    ASSERT_EQ(readPresetLibrary(second, held, nullptr), nullptr);
    ASSERT_EQ(readPresetLibrary(firstNow, kept, nullptr), nullptr);
    ASSERT_EQ(kept[0]->getPresetCount(), 2);
    EXPECT_EQ(kept[0]->getPreset(1)->libraryStamp.id, held[0]->getPreset(1)->libraryStamp.id);
    // The second host reads it: nothing to tell.
    CByteBlock out;
    notes.clear();
    keepWhatTheFileLacks(second, firstNow, out, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
    // The first host deletes the copy; the second merges that deletion.
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(firstNow, banks, &state), nullptr);
    buryLibraryPreset(*banks[0]->getPreset(1), state);
    state.tombstones.back().deleter = libraryHostId() ^ 1;
    banks[0]->setPresetCount(1); // the copy, the last
    CByteBlock deleted;
    ASSERT_EQ(writePresetLibrary(banks, state, deleted), nullptr);
    notes.clear();
    keepWhatTheFileLacks(second, deleted, out, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
    EXPECT_EQ(presetsOf(out.getSize() ? bytesOf(out) : bytesOf(deleted)), (Presets{{"p", 2}}));
}

// Another host kept two versions of a preset changed apart: q under the
// preset's id, r as a copy of its line (its version made up where it came
// through a library without ids). This host, which saw only q, deletes it
// and reads that host's store: r is a preset of its own, never deleted
// here. It stays, and this host hears nothing of it, whether its version
// was stored or made up.
TEST(PresetLibrary, ACopyOfALineIsNoneOfTheDeletionOfThePieceUnderItsId)
{
    using tmbtest::NotationStamp;
    // A library of the bank K holding the presets of line, with their
    // stamps, and the tombstones.
    auto stamped = [](const std::string& line, const std::vector<NotationStamp>& presets,
                      const std::vector<tmbtest::NotationTombstone>& tombstones) {
        Bytes out = tmbtest::libraryPayload(tmbtest::shownLines({line}));
        const Bytes block =
            tmbtest::stampBlocks({tmbtest::stampOf("K", true, bankId("K"), "pelmora")},
                                 {tmbtest::recordHash(out.data() + 4, out.size() - 4)}, {presets}, tombstones);
        out.insert(out.end(), block.begin(), block.end());
        return out;
    };
    const NotationStamp q = tmbtest::stampOf("q~p^2", false, presetId("K", "p"), "pelmora");
    for (const bool isMadeUp : {false, true}) {
        SCOPED_TRACE(isMadeUp ? "the copy's version made up" : "the copy's version stored");
        NotationStamp r = tmbtest::stampOf("r~p^2", false, 0xc0b7ull, "pelmora");
        r.lineage = q.id;
        r.isMadeUp = isMadeUp;
        const Bytes base = stamped("K: q", {q}, {});
        const Bytes theirs = stamped("K: q r", {q, r}, {});
        blockOf ours(stamped("K:", {}, {{q, libraryHostId(), 0}}));
        CLibraryMergeNotes notes;
        ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(theirs), ours, notes), nullptr);
        EXPECT_EQ(notesOf(notes), Lines{});
        Identities identities;
        identities.add({"K: p"});
        EXPECT_EQ(notationOf(bytesOf(ours), identities), Lines{std::string("K: r~new^2+p") + (isMadeUp ? "?" : "")});
    }
}

// A host that knew the presets m and a reads the library written again
// without ids, holding m and n: it pairs a with n by their content alone
// and keeps n under a's id, a guess. Another host had renamed m to n and
// deleted a. Neither takes the guess for a changed since its deletion: the
// deleter reads it as its own n, hears of no deletion come back and holds
// n once; the guesser, reading the deleter's store, gives its guess up for
// that n, as it would have taken the deletion of a it had not changed.
TEST(PresetLibrary, AGuessUnderADeletedIdIsThePresetThatHoldsItsRecord)
{
    CByteBlock guessed;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: m a"})), blockOf(earlier({"X: m n"})), guessed, notes));
    Identities identities;
    identities.add({"X: m a"});
    ASSERT_EQ(notationOf(bytesOf(guessed), identities), Lines{"X: m n~a^2?"});

    CByteBlock out;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: n~m^2"}, {}, {"X/a"})), guessed, out, notes));
    EXPECT_EQ(notationOf(bytesOf(out), identities), Lines{"X: n~m^2"});
    EXPECT_EQ(notesOf(notes), Lines{});

    blockOf held(bytesOf(guessed));
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(guessed, blockOf(library({"X: n~m^2"}, {"X/a"})), held, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(held), identities), Lines{"X: n~m^2"});
    EXPECT_EQ(notesOf(notes), Lines{});

    // Not deleted: a host that held n under n's own id changed a and
    // stored. The guess is n, held there under its id, and a's id keeps the
    // version changed there: neither is doubled, nothing is told, and a
    // host that then deletes that version of a and reads this store hears
    // of nothing back.
    const Bytes changedThere = edited(library({"X: a m n"}), "pelmora:a", 7);
    blockOf guesser(bytesOf(guessed));
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(guessed, blockOf(changedThere), guesser, notes), nullptr);
    EXPECT_EQ(presetsOf(bytesOf(guesser)), (Presets{{"a", 7}, {"m", -1}, {"n", -1}}));
    EXPECT_EQ(notesOf(notes), Lines{});

    blockOf deleter(deletedIn(changedThere, 0, libraryHostId() ^ 1, 0));
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(changedThere), blockOf(bytesOf(guesser)), deleter, notes), nullptr);
    EXPECT_EQ(presetsOf(bytesOf(deleter)), (Presets{{"m", -1}, {"n", -1}}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A library edited as another host stores it: each preset named from, of
// the first bank, renamed to (with the value given) or, to empty, deleted;
// the deletions this process made in it are that host's.
Bytes storedThere(const Bytes& from, const std::vector<std::pair<std::string, std::string>>& edits, uint8_t value)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    EXPECT_EQ(readPresetLibrary(blockOf(from), banks, &state), nullptr);
    CAudioPresetBank& bank = *banks[0];
    for (const auto& [was, now] : edits)
        for (int32_t k = 0; k < bank.getPresetCount(); ++k) {
            CString prefix, display;
            splitPresetName(bank.getPreset(k)->name, prefix, display);
            if (display.toUtf8() != was)
                continue;
            if (now.empty()) {
                buryLibraryPreset(*bank.getPreset(k), state);
                for (int32_t next = k + 1; next < bank.getPresetCount(); ++next)
                    std::swap(bank.presets[next - 1], bank.presets[next]);
                bank.setPresetCount(bank.getPresetCount() - 1);
            } else {
                bank.getPreset(k)->name = CString(("pelmora:" + now).c_str());
                bank.getPreset(k)->findOrAddEntry(CString("drive")).assign(&value, 1);
            }
            break;
        }
    for (CLibraryTombstone& t : state.tombstones)
        if (t.deleter == libraryHostId())
            t.deleter = libraryHostId() ^ 1;
    CByteBlock out;
    EXPECT_EQ(writePresetLibrary(banks, state, out), nullptr);
    return bytesOf(out);
}

// A host deletes a preset while it cannot store the library; another host
// changes it and stores that, and a program writes the library again
// without ids. The deleter's merge keeps the changed preset, told, under
// the preset's id as the version the other host stored (no tombstone
// beside it under another id). The deleter renames it and stores; the
// other host, reading that store as it is or still holding a change it
// could not store since it read the library without ids, takes the rename
// for its preset and hears of no deletion.
TEST(PresetLibrary, APresetKeptAgainstADeletionHereThroughALibraryWithoutIdsKeepsItsId)
{
    Identities identities;
    identities.add({"K: p"});
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes changedThere = edited(base, "pelmora:p", 2);
    const Bytes rewritten = bytesOnly(changedThere);
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(base), banks, &state), nullptr);
    buryLibraryPreset(*banks[0]->getPreset(0), state);
    banks[0]->setPresetCount(0);
    CByteBlock held;
    ASSERT_EQ(writePresetLibrary(banks, state, held), nullptr);
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(rewritten), held, notes), nullptr);
    EXPECT_EQ(notesOf(notes), Lines{"presetChangedThere K/p:  | p"});
    EXPECT_EQ(notationOf(bytesOf(held), identities), notationOf(changedThere, identities));
    EXPECT_TRUE(tmbtest::readStoredLibrary(bytesOf(held)).tombstones.empty());

    const Bytes renamed = storedThere(bytesOf(held), {{"p", "r"}}, 2);
    CByteBlock read;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(changedThere), blockOf(rewritten), read, notes));
    ASSERT_EQ(notesOf(notes), Lines{});
    for (const bool isHeld : {false, true}) {
        SCOPED_TRACE(isHeld ? "a change held since it read the library without ids" : "the store read as it is");
        CByteBlock out;
        out.copyFrom(read);
        notes.clear();
        if (isHeld)
            ASSERT_EQ(mergePresetLibraries(blockOf(rewritten), blockOf(renamed), out, notes), nullptr);
        else if (!keepWhatTheFileLacks(read, blockOf(renamed), out, notes))
            out.copyFrom(blockOf(renamed));
        EXPECT_EQ(notesOf(notes), Lines{});
        EXPECT_EQ(notationOf(bytesOf(out), identities), Lines{"K: r~p^4*"});
    }
}

// Two hosts change a preset apart; one reads the other's version through a
// library written without ids, where it pairs with nothing (its name and
// content both changed): a preset of its own there, under an id made up.
// That host renames it, deletes its own version and stores. The host that
// made the version renamed there reads the store: its preset renamed,
// nothing deleted of what it holds, nothing told.
TEST(PresetLibrary, ADeletionOfAVersionHeldApartIsNotToldToTheHostWhoseVersionWasKept)
{
    const Bytes base = library({"K: p"});
    const Bytes ours = edited(base, "pelmora:q", 1);
    const Bytes theirs = edited(base, "pelmora:p", 2);
    CByteBlock read;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(theirs), blockOf(bytesOnly(ours)), read, notes));
    ASSERT_EQ(notesOf(notes), Lines{"presetLackedThere K/p: p | "});
    const Bytes stored = storedThere(bytesOf(read), {{"p", ""}, {"q", "s"}}, 1);
    Identities identities;
    identities.add({"K: p"});
    ASSERT_EQ(presetsOf(stored), (Presets{{"s", 1}}));

    CByteBlock out;
    notes.clear();
    keepWhatTheFileLacks(blockOf(ours), blockOf(stored), out, notes);
    EXPECT_EQ(notesOf(notes), Lines{});
    EXPECT_EQ(presetsOf(out.getSize() ? bytesOf(out) : stored), (Presets{{"s", 1}}));
}

// A host renames a preset and stores; two hosts that had not seen the
// rename change the preset apart. The first to store keeps its version
// under the id and the rename as a copy beside it, the second its own as
// another copy. A host that saw the renamed copy there deletes it. The host
// that renamed it reads that store (holding a change elsewhere, or none):
// its version is gone as any deletion by a host that saw it, and it hears
// of no version of its own kept beside the other copy.
TEST(PresetLibrary, AVersionDeletedThereAsACopyIsToldKeptBesideNoOtherCopy)
{
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes renamed = edited(base, "pelmora:a", 1);
    blockOf first(edited(base, "pelmora:p", 2));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(renamed), first, notes), nullptr);
    blockOf second(edited(base, "pelmora:p", 3));
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(bytesOf(first)), second, notes), nullptr);
    Identities identities;
    identities.add({"K: p"});
    ASSERT_EQ(notationOf(bytesOf(second), identities), (Lines{"K: p^3* p (2)~new^4+p* a~new^3+p*"}));
    const Bytes deleted = storedThere(bytesOf(second), {{"a", ""}}, 0);
    ASSERT_EQ(presetsOf(deleted), (Presets{{"p", 2}, {"p (2)", 3}}));

    for (const bool isHeld : {true, false}) {
        SCOPED_TRACE(isHeld ? "a change held" : "nothing held");
        CByteBlock out;
        notes.clear();
        if (isHeld) {
            out.copyFrom(blockOf(renamed));
            ASSERT_EQ(mergePresetLibraries(blockOf(renamed), blockOf(deleted), out, notes), nullptr);
        } else if (!keepWhatTheFileLacks(blockOf(renamed), blockOf(deleted), out, notes))
            out.copyFrom(blockOf(deleted));
        EXPECT_EQ(notesOf(notes), Lines{});
        EXPECT_EQ(notationOf(bytesOf(out), identities), notationOf(deleted, identities));
    }
}

// A host that knew the preset m reads the library written again without
// ids, where another host deleted m and added a: it pairs a with m by their
// content alone and keeps a under m's id, a guess, which it stores. The host
// that added a, holding it under its own id, reads that store: the guess is
// its a, held once and told as lacked by no one, and m, of which the file
// holds no version of its own and no deletion, is kept and told lacked.
// Where an older copy with m under its stored id is written back first,
// the guess stays the later version and still a guess: the host that added
// a and deleted m reads it as its a, held once, with nothing told.
TEST(PresetLibrary, AGuessUnderAnIdHeldHereIsThePresetThatHoldsItsRecord)
{
    CByteBlock guessed;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: m"})), blockOf(earlier({"X: a"})), guessed, notes));
    Identities identities;
    identities.add({"X: m a"});
    ASSERT_EQ(notationOf(bytesOf(guessed), identities), Lines{"X: a~m^2?"});

    CByteBlock out;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: m a"})), guessed, out, notes));
    EXPECT_EQ(notationOf(bytesOf(out), identities), Lines{"X: m a"});
    EXPECT_EQ(notesOf(notes), Lines{"presetLackedThere X/m: m | "});

    CByteBlock written;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(guessed, blockOf(library({"X: m"})), written, notes));
    EXPECT_EQ(notationOf(bytesOf(written), identities), Lines{"X: a~m^2?"});
    CByteBlock read;
    notes.clear();
    if (!keepWhatTheFileLacks(blockOf(library({"X: a"}, {}, {"X/m"})), written, read, notes))
        read.copyFrom(written);
    EXPECT_EQ(presetsOf(bytesOf(read)), (Presets{{"a", -1}}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host renamed the bank Old to New and its preset p to q, and stored it.
// Another host, which had deleted p, read that library written again
// without ids: it keeps New as a made-up copy beside its own bank, and
// renames q there to r. The host that renamed p reads that store: r is the
// later version of its q, made from it, and the deletion of p, which q
// came after, loses nothing of it: it is not told.
TEST(PresetLibrary, ADeletionOfAnEarlierVersionIsNotToldWhereACopyHoldsALaterOne)
{
    const Bytes renamedHere = library({"K: k1", "New~X^2<Old: q~p^2<p"});
    CByteBlock stale;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K: k1", "Old~X:"}, {"X/p"})),
                                     blockOf(earlier({"K: k1", "New: q"})), stale, notes));
    Identities identities;
    identities.add({"K: k1", "X: p"});
    ASSERT_EQ(notationOf(bytesOf(stale), identities), (Lines{"K: k1", "Old~X:", "New~new?: q~new?"}));
    const Bytes renamedThere = renamedIn(bytesOf(stale), 2, 0, "pelmora:r");

    CByteBlock merged;
    notes.clear();
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(renamedHere), blockOf(renamedThere), merged, notes));
    EXPECT_EQ(notationOf(bytesOf(merged), identities), (Lines{"K: k1", "New~X^2: r~p^3"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host read a library without ids, then renamed its preset b to c while
// it could not store, and took c for the stored preset q as the library
// came back with ids. An older copy written back holds another preset, p,
// of b's content, which this host holds deleted. Base pairs with c by
// descent and with p by content alone; c and p, under stored ids that
// differ, are two presets: the deletion of p stands, c is kept and told
// as lacked there, and nothing is told as changed on both sides.
TEST(PresetLibrary, TwoStoredIdsAreTwoPiecesWhateverABaseWithoutIdsPairs)
{
    Identities identities;
    identities.add({"X: p q"});
    blockOf held(library({"X: c~q^2<b"}, {"X/p"}));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(earlier({"X: b"})), blockOf(library({"X: p"})), held, notes), nullptr);
    EXPECT_EQ(presetsOf(bytesOf(held)), (Presets{{"c", -1}}));
    EXPECT_EQ(notesOf(notes), Lines{"presetLackedThere X/b: c | "});
}

// This host deleted m and stored the deletion. Another host that knew m
// read the library written again without ids, holding a, which a third host
// had added with m's content, and took a for m renamed: a guess under m's
// id, which it stored. This host reads that store: a is kept as the other
// host holds it, and its user hears that a is in the library again, taken
// by its settings for a preset deleted here (true whether a is m renamed
// or not), rather than that m, deleted here, is back as a.
TEST(PresetLibrary, AGuessUnderAnIdDeletedHereIsToldAsTakenForIt)
{
    CByteBlock guessed;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"X: k m"})), blockOf(earlier({"X: k a"})), guessed, notes));
    Identities identities;
    identities.add({"X: k m a"});
    ASSERT_EQ(notationOf(bytesOf(guessed), identities), Lines{"X: k a~m^2?"});

    CByteBlock read;
    notes.clear();
    if (!keepWhatTheFileLacks(blockOf(library({"X: k"}, {}, {"X/m"})), guessed, read, notes))
        read.copyFrom(guessed);
    EXPECT_EQ(presetsOf(bytesOf(read)), (Presets{{"k", -1}, {"a", -1}}));
    EXPECT_EQ(notesOf(notes), Lines{"presetTakenForDeleted X/a:  | a"});

    // A rename of m stored by the previous release (what its version was
    // made from not stored) is m changed since, no guess: told back.
    notes.clear();
    CByteBlock renamed;
    if (!keepWhatTheFileLacks(blockOf(library({"X: k"}, {}, {"X/m"})),
                              blockOf(asThePreviousReleaseStores({"X: k n~m^2"})), renamed, notes))
        renamed.copyFrom(blockOf(asThePreviousReleaseStores({"X: k n~m^2"})));
    EXPECT_EQ(presetsOf(bytesOf(renamed)), (Presets{{"k", -1}, {"n", -1}}));
    EXPECT_EQ(notesOf(notes), Lines{"presetBack X/n:  | n"});
}

// A host added a preset beside one it changed the values of, and stored
// both; then the file was replaced by another host's, which had taken the
// first preset from a library without ids and renamed it. The renamed one
// is made from the version the changed one was made from: it is of that
// preset's line, and no rename of the added one, whose content it shares.
// All three stay, and the host hears of the two the file lacks.
TEST(PresetLibrary, APieceOfAnotherLineIsNoRenameOfOneWithItsContent)
{
    const Bytes held = edited(library({"X: a n"}), "pelmora:a", 5);
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(earlier({"X: a"})), banks, &state), nullptr);
    CByteBlock taken;
    ASSERT_EQ(writePresetLibrary(banks, state, taken), nullptr);
    ASSERT_EQ(readPresetLibrary(taken, banks, &state), nullptr);
    banks[0]->getPreset(0)->name = CString("pelmora:c");
    CByteBlock renamed;
    ASSERT_EQ(writePresetLibrary(banks, state, renamed), nullptr);
    blockOf ours(held);
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(held), renamed, ours, notes), nullptr);
    EXPECT_EQ(presetsOf(bytesOf(ours)), (Presets{{"a", 5}, {"c", -1}, {"n", -1}}));
    EXPECT_EQ(notesOf(notes), (Lines{"presetLackedThere X/a: a | ", "presetLackedThere X/n: n | "}));
}

// A host renames a bank and deletes it, and stores; a host that had not
// seen that renames the bank otherwise while it cannot store the library;
// the file is removed and written again, at last without ids, holding the
// second rename. The deleter reads it: nothing pairs the renamed bank with
// the one it deleted (no record, name or preset), so it holds it under an
// id made up, beside its tombstone. The renamer reads that store: its bank
// is kept as it holds it, and it is told that another host deleted it
// without having seen it so, as it would be had the deleter never read the
// rename (the deleter may have deleted before it did: its store does not
// tell).
TEST(PresetLibrary, ADeletionOfABankRenamedApartIsToldWhereTheDeleterHoldsTheRenameUnderAnotherId)
{
    const Bytes base = library({"K:", "X:"});
    const Bytes renamed = renamedIn(base, 1, -1, "R");
    const Bytes deleted = deletedIn(renamedIn(base, 1, -1, "D"), 1, tmbtest::kOtherHost);
    CByteBlock read;
    CLibraryMergeNotes notes;
    if (!keepWhatTheFileLacks(blockOf(deleted), blockOf(earlier({"K:", "R:"})), read, notes))
        read.copyFrom(blockOf(earlier({"K:", "R:"})));
    Identities identities;
    identities.add({"K:", "X:"});
    ASSERT_EQ(notationOf(bytesOf(read), identities), (Lines{"K:", "R~new?:"}));
    ASSERT_EQ(tmbtest::readStoredLibrary(bytesOf(read)).tombstones.size(), 1u);

    CByteBlock out;
    notes.clear();
    if (!keepWhatTheFileLacks(blockOf(renamed), read, out, notes))
        out.copyFrom(read);
    EXPECT_EQ(notesOf(notes), Lines{"bankDeletedApart R/R: R | "});
    EXPECT_EQ(notationOf(bytesOf(out), identities), (Lines{"K:", "R~X^2:"}));
}

// A host renames a preset and changes it, and stores that; another host,
// holding a change of it of its own that it could not store, reads the
// library written again without ids, cannot pair the two (the id made up
// for this host's version) and changes that version since. The first host
// then finds its version changed there under the made-up id: that is its
// preset, and it is not kept again beside its later version under the
// preset's id, which keeps the other host's version; it hears once that
// both versions stand. The other host, reading the first host's store
// again (an older copy written back), keeps its own later version alike.
TEST(PresetLibrary, AVersionChangedSinceUnderAMadeUpIdIsNotKeptAgainBesideIt)
{
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes storedHere = edited(base, "pelmora:q", 3);
    blockOf there(edited(base, "pelmora:p", 2));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(bytesOnly(storedHere)), there, notes), nullptr);
    ASSERT_EQ(presetsOf(bytesOf(there)), (Presets{{"p", 2}, {"q", 3}}));
    // Values whose hashes give either version the later record.
    for (const uint8_t value : {5, 14, 15, 200}) {
        SCOPED_TRACE((int)value);
        const Bytes changedThere = storedThere(bytesOf(there), {{"q", "q"}}, value);
        blockOf ours(storedHere);
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(blockOf(storedHere), blockOf(changedThere), ours, notes), nullptr);
        EXPECT_EQ(presetsOf(bytesOf(ours)), (Presets{{"p", 2}, {"q", value}}));
        EXPECT_EQ(notesOf(notes), Lines{"presetChangedApart K/q: q | p"});
        // A window reading the file: it holds all, as it is.
        CByteBlock read;
        notes.clear();
        EXPECT_FALSE(keepWhatTheFileLacks(blockOf(storedHere), blockOf(changedThere), read, notes));
        EXPECT_EQ(notesOf(notes), Lines{"presetChangedApart K/q: q | p"});

        blockOf held(changedThere);
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(blockOf(changedThere), blockOf(storedHere), held, notes), nullptr);
        EXPECT_EQ(presetsOf(bytesOf(held)), (Presets{{"p", 2}, {"q", value}}));
        EXPECT_EQ(notesOf(notes), Lines{"presetLackedThere K/q: q | "});
    }
}

// Another host deleted bank K with its preset k1; this host, which had
// renamed k1 to q1 without seeing that deletion, kept K, then renamed q1 to
// q2 and deleted K itself, and stored that. A copy of the file written back
// holds the first deletion. Whichever host merges the two, the deletion of
// the later version is kept: a host still holding K with q1 (the version
// the first deletion had not seen, the second had) loses it in silence, as
// it would have had the copy never been written back.
TEST(PresetLibrary, OfTwoDeletionsOfAPieceTheOneOfTheLaterVersionIsKept)
{
    Identities identities;
    identities.add({"B:", "K: k1"});
    const Bytes deletedFirst = library({"B:"}, {"K: k1"});
    const Bytes deletedHere = library({"B:"}, {}, {"K: q2~k1^3<q1"});
    const Bytes deletedThere = library({"B:"}, {"K: q2~k1^3<q1"});
    const struct {
        const char* what;
        Bytes known;  // what the merging host stored
        Bytes theirs; // the file as it reads it
    } ways[] = {
        {"the later deletion here, the copy written back read", deletedHere, deletedFirst},
        {"the later deletion there, the earlier one held here", deletedFirst, deletedThere},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        CByteBlock merged;
        CLibraryMergeNotes notes;
        if (!keepWhatTheFileLacks(blockOf(w.known), blockOf(w.theirs), merged, notes))
            merged.copyFrom(blockOf(w.theirs));
        EXPECT_EQ(notesOf(notes), Lines{});
        // A host that kept K with q1 and has stored nothing since reads it.
        const Bytes keptChanged = library({"B:", "K: q1~k1^2"});
        blockOf ours(keptChanged);
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(blockOf(keptChanged), merged, ours, notes), nullptr);
        EXPECT_EQ(notationOf(bytesOf(ours), identities), Lines{"B:"});
        EXPECT_EQ(notesOf(notes), Lines{});
    }
}

// A host renames p to q and stores it; a program writes the library again
// without ids. Another host, which never held p, reads it there (q under
// an id made up from its record), deletes q and stores that where the file
// was removed meanwhile: its tombstone names the made-up id. A host that
// knew p alone stores it back (lacked there); the renaming host reads that
// and takes the deletion of its very version for its preset's. Where the
// renaming host stored q again before it read the deletion (the file
// removed once more), the deleter reads that store: q under its stored id
// is the very version it deleted, and its deletion is stored under that id
// too. Each host that holds p or q under that id reads the deleter's
// library with the preset deleted: nothing kept back, nothing told.
TEST(PresetLibrary, ADeletionOfAPresetReadWithoutIdsHoldsForItsStoredId)
{
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes renamed = storedThere(base, {{"p", "q"}}, 2);
    CLibraryMergeNotes notes;
    const Bytes deleterRead = readBy(library({"K:"}), bytesOnly(renamed), notes);
    ASSERT_EQ(presetsOf(deleterRead), (Presets{{"q", 2}}));
    const Bytes deleted = storedThere(deleterRead, {{"q", ""}}, 0);
    notes.clear();
    const Bytes keptBack = readBy(base, deleted, notes);
    ASSERT_EQ(notesOf(notes), Lines{"presetLackedThere K/p: p | "});
    notes.clear();
    EXPECT_EQ(presetsOf(readBy(renamed, keptBack, notes)), Presets{});
    EXPECT_EQ(notesOf(notes), Lines{});

    notes.clear();
    const Bytes deleterStore = readBy(deleted, renamed, notes);
    EXPECT_EQ(presetsOf(deleterStore), Presets{});
    EXPECT_EQ(notesOf(notes), Lines{});
    for (const Bytes* held : {&keptBack, &renamed}) {
        SCOPED_TRACE(held == &keptBack ? "holding p" : "holding q");
        notes.clear();
        EXPECT_EQ(presetsOf(readBy(*held, deleterStore, notes)), Presets{});
        EXPECT_EQ(notesOf(notes), Lines{});
    }
}

// A host renames a preset, and a second host renames it again from that.
// A program writes the library again without ids; a third host, which
// knew the preset's first name, takes the one there for it renamed (by
// its settings), and the first host, finding under the id a version made
// up beside its own, keeps both. The second host, reading
// that, holds under the id a later version of the first host's and the
// very record of the copy: the copy is its own version, kept once. The
// first host, reading the second's store, keeps that alike, told nothing.
TEST(PresetLibrary, ACopyOfTheVersionHeldUnderItsIdIsKeptOnce)
{
    // Values whose hashes give either version the preset's id.
    for (const uint8_t value : {1, 2, 5, 14, 200}) {
        SCOPED_TRACE((int)value);
        const Bytes base = edited(library({"K: p"}), "pelmora:p", value);
        const Bytes renamedFirst = edited(base, "pelmora:q", value);
        const Bytes renamedAgain = edited(renamedFirst, "pelmora:r", value);
        CByteBlock taken;
        CLibraryMergeNotes notes;
        ASSERT_TRUE(keepWhatTheFileLacks(blockOf(base), blockOf(bytesOnly(renamedAgain)), taken, notes));
        EXPECT_EQ(notesOf(notes), Lines{"presetTakenForRenamed K/p: p | r"});
        blockOf first(renamedFirst);
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(blockOf(renamedFirst), taken, first, notes), nullptr);
        ASSERT_EQ(presetsOf(bytesOf(first)), (Presets{{"q", value}, {"r", value}}));

        CByteBlock second;
        notes.clear();
        ASSERT_TRUE(keepWhatTheFileLacks(blockOf(renamedAgain), first, second, notes));
        EXPECT_EQ(presetsOf(bytesOf(second)), (Presets{{"r", value}}));
        EXPECT_EQ(notesOf(notes), Lines{});

        blockOf held(bytesOf(first));
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(first, second, held, notes), nullptr);
        EXPECT_EQ(presetsOf(bytesOf(held)), (Presets{{"r", value}}));
        EXPECT_EQ(notesOf(notes), Lines{});
    }
}

// Two hosts change one version of a preset apart; a host holding the first
// reads the second: both are kept, the library's under the preset's id, its
// own as a copy named apart. It then reads the first version renamed by a
// host that had seen neither, and keeps that as a copy too, which a fourth
// host renames since. The host that renamed it, reading the library, finds
// its version kept there, changed apart from the other two: it is told of
// each, its own version by the name the copy bears now (never by the name
// it had here, which the library no longer holds), and nothing is stored.
TEST(PresetLibrary, AVersionKeptAsACopyRenamedSinceIsToldByTheCopysName)
{
    const Bytes common = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes held = edited(common, "pelmora:p", 17);
    const Bytes renamedHere = renamedIn(held, 0, 0, "pelmora:r");
    // Values whose versions keep the preset's id against the one held.
    for (const uint8_t value : {2, 5, 20, 200}) {
        SCOPED_TRACE((int)value);
        CLibraryMergeNotes notes;
        CByteBlock keptBoth;
        ASSERT_TRUE(keepWhatTheFileLacks(blockOf(held), blockOf(edited(common, "pelmora:p", value)), keptBoth, notes));
        blockOf merged(bytesOf(keptBoth));
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(keptBoth, blockOf(renamedHere), merged, notes), nullptr);
        ASSERT_EQ(presetsOf(bytesOf(merged)), (Presets{{"p", value}, {"p (2)", 17}, {"r", 17}}));
        int32_t copyAt = -1;
        {
            COwnedArray<CAudioPresetBank, 4> banks;
            ASSERT_EQ(readPresetLibrary(merged, banks, nullptr), nullptr);
            for (int32_t k = 0; k < banks[0]->getPresetCount(); ++k)
                if (banks[0]->getPreset(k)->name == CString("pelmora:r"))
                    copyAt = k;
        }
        ASSERT_GE(copyAt, 0);
        const Bytes stored = renamedIn(bytesOf(merged), 0, copyAt, "pelmora:s");
        notes.clear();
        CByteBlock read;
        EXPECT_FALSE(keepWhatTheFileLacks(blockOf(renamedHere), blockOf(stored), read, notes));
        EXPECT_EQ(notesOf(notes), (Lines{"presetChangedApart K/r: s | p", "presetChangedApart K/r: s | p (2)"}));
    }
}

// A host that knew bank K with preset p reads a library without ids, which
// another program wrote after two hosts renamed K to R and p to q: it cannot
// take R for K, so it holds K with p (kept as the file lacks it) and a made-up
// R with q. Its user deletes that q. q is the version the host that renamed
// it still holds: the deletion is that preset's, in every host that merges
// it (neither side's older p is kept as a later version, nor told back).
TEST(PresetLibrary, ADeletionOfALaterVersionReadWithoutIdsIsThatPresetsDeletion)
{
    Identities identities;
    identities.add({"K: p", "B:"});
    const Bytes base = edited(library({"K: p", "B:"}), "pelmora:p", 1);
    const Bytes renamed = renamedIn(renamedIn(base, 0, -1, "R"), 0, 0, "pelmora:q");
    CByteBlock read;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(base), blockOf(bytesOnly(renamed)), read, notes));
    ASSERT_EQ(notationOf(bytesOf(read), identities), (Lines{"K: p^2*", "R~new?: q~new?*", "B:"}));
    ASSERT_EQ(notesOf(notes), Lines{"bankLackedThere K/K: K | "});
    const Bytes deleted = deletedIn(bytesOf(read), 1, libraryHostId(), 0);

    // The host that renamed p merges the deletion.
    blockOf there(renamed);
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(renamed), blockOf(deleted), there, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(there), identities), (Lines{"R~K^2:", "B:"}));
    EXPECT_EQ(notesOf(notes), Lines{});
    // The deleter merges that store.
    blockOf here(deleted);
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(deleted), blockOf(bytesOf(there)), here, notes), nullptr);
    EXPECT_EQ(notationOf(bytesOf(here), identities), (Lines{"R~K^2:", "B:"}));
    EXPECT_EQ(notesOf(notes), Lines{});
    // Or reads the renaming host's library before it stored again.
    notes.clear();
    EXPECT_EQ(notationOf(readBy(deleted, renamed, notes), identities), (Lines{"R~K^2:", "B:"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// A host renamed a bank and added a preset to it; a program wrote the
// library again without ids, holding the bank as that host stored it and,
// as an older copy held it, under its old name without that preset. A host
// that knew the bank so kept it beside the renamed one, under an id made
// up; another host renamed the preset in that copy. The host that added
// the preset reads that library: the copy is its bank, the preset renamed
// there a later version of its own, and the library, though the bank under
// the bank's id lacks the preset, lacks nothing.
TEST(PresetLibrary, APresetRenamedInACopyTakenForItsBankIsNotLackedThere)
{
    Identities identities;
    identities.add({"K: k1", "X: p q"});
    const Bytes added = library({"K: k1", "New~X^2<Old: p q"});
    CByteBlock stale;
    CLibraryMergeNotes notes;
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K: k1", "Old~X: p"})),
                                     blockOf(earlier({"K: k1", "Old: p", "New: p q"})), stale, notes));
    ASSERT_EQ(notationOf(bytesOf(stale), identities), (Lines{"K: k1", "Old~X: p", "New~new?: p~new? q~new?"}));
    const Bytes renamedInCopy = renamedIn(bytesOf(stale), 2, 1, "pelmora:r");
    notes.clear();
    EXPECT_EQ(notationOf(readBy(added, renamedInCopy, notes), identities), (Lines{"K: k1", "New~X^2: p r~q^2"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// Two hosts change a preset apart (one renames it, one changes its
// settings); both versions are kept. The renamer, which could not store,
// reads the library written again without ids: it pairs its own version
// with the one there and makes an id up for the other, and stores that.
// The other host takes that made-up piece for the preset it copies. The
// renamer meanwhile changes the made-up piece again: a later version of
// that preset, which takes it under the preset's id, not a second preset
// beside the version it was made from.
TEST(PresetLibrary, AChangeOfAPieceTakenForAPresetIsALaterVersionOfThatPreset)
{
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes renamed = edited(base, "pelmora:q", 1);
    // Values whose hashes give either version the preset's id.
    for (const uint8_t value : {2, 5, 14, 200}) {
        SCOPED_TRACE((int)value);
        blockOf changed(edited(base, "pelmora:p", value));
        CLibraryMergeNotes notes;
        ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(renamed), changed, notes), nullptr);
        ASSERT_EQ(presetsOf(bytesOf(changed)), (Presets{{"p", value}, {"q", 1}}));

        CByteBlock renamer;
        notes.clear();
        ASSERT_TRUE(keepWhatTheFileLacks(blockOf(renamed), blockOf(bytesOnly(bytesOf(changed))), renamer, notes));
        ASSERT_EQ(presetsOf(bytesOf(renamer)), (Presets{{"p", value}, {"q", 1}}));

        blockOf other(bytesOf(changed));
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(changed, renamer, other, notes), nullptr);
        ASSERT_EQ(presetsOf(bytesOf(other)), (Presets{{"p", value}, {"q", 1}}));

        const Bytes changedAgain = storedThere(bytesOf(renamer), {{"p", "p"}}, 3);
        blockOf ours(changedAgain);
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(renamer, other, ours, notes), nullptr);
        EXPECT_EQ(presetsOf(bytesOf(ours)), (Presets{{"p", 3}, {"q", 1}}));

        // The other host, reading that store, takes the later version.
        blockOf there(bytesOf(other));
        notes.clear();
        ASSERT_EQ(mergePresetLibraries(other, ours, there, notes), nullptr);
        EXPECT_EQ(presetsOf(bytesOf(there)), (Presets{{"p", 3}, {"q", 1}}));
        EXPECT_EQ(notesOf(notes), Lines{});
    }
}

// A host renames K to R and deletes it; another, which had not seen that,
// added a preset to K, which its merge keeps against the deletion. It then
// renames K to S, and S is deleted. A copy of the file from before the
// first deletion, holding R, is written back: R is the very version the
// first deletion deleted, and the version kept against it, which the
// second deletion deleted, was made having seen that: R stays deleted,
// nothing told, whichever host holding the last deletion reads the copy.
TEST(PresetLibrary, AVersionKeptAgainstADeletionTakesThatDeletionIntoItsLaterOnes)
{
    Identities identities;
    identities.add({"B:", "K: k1"});
    const Bytes base = library({"B:", "K: k1"});
    const Bytes deletedRenamed = library({"B:"}, {"R~K^2: k1"});
    blockOf kept(library({"B:", "K: k1 a"}));
    CLibraryMergeNotes notes;
    ASSERT_EQ(mergePresetLibraries(blockOf(base), blockOf(deletedRenamed), kept, notes), nullptr);
    ASSERT_EQ(notesOf(notes), Lines{"bankDeletedThere K/K: K | "});
    const Bytes renamed = renamedIn(bytesOf(kept), 1, -1, "S");
    const Bytes oldCopy = library({"B:", "R~K^2: k1"});
    for (const uint64_t deleter : {libraryHostId(), tmbtest::kOtherHost}) {
        SCOPED_TRACE(deleter == tmbtest::kOtherHost ? "deleted there" : "deleted here");
        const Bytes deleted = deletedIn(renamed, 1, deleter);
        notes.clear();
        EXPECT_EQ(notationOf(readBy(deleted, oldCopy, notes), identities), Lines{"B:"});
        EXPECT_EQ(notesOf(notes), Lines{});
    }
}

// A host renames and changes a preset and stores it; another program writes
// the library again without ids. A second host, which knew the preset as it
// was, keeps its version (the file lacks it) beside the one there under an
// id made up; the first host takes that made-up piece for its own preset. A
// third host renames and changes the made-up piece, and the second host
// deletes its older version. When the first host merges that, its preset is
// kept against the deletion and takes the third host's later version: the
// note names it as the library keeps it.
TEST(PresetLibrary, APresetKeptAgainstADeletionIsNamedAsTheLaterVersionItTakes)
{
    const Bytes base = edited(library({"K: p"}), "pelmora:p", 1);
    const Bytes renamed = storedThere(base, {{"p", "q"}}, 2);
    CLibraryMergeNotes notes;
    const Bytes kept = readBy(base, bytesOnly(renamed), notes);
    ASSERT_EQ(presetsOf(kept), (Presets{{"p", 1}, {"q", 2}}));
    notes.clear();
    const Bytes taken = readBy(renamed, kept, notes);
    ASSERT_EQ(presetsOf(taken), (Presets{{"q", 2}}));
    const Bytes changedThere = storedThere(kept, {{"q", "r"}}, 3);
    const Bytes deletedThere = deletedIn(changedThere, 0, tmbtest::kOtherHost, 0);
    ASSERT_EQ(presetsOf(deletedThere), (Presets{{"r", 3}}));

    blockOf ours(taken);
    notes.clear();
    ASSERT_EQ(mergePresetLibraries(blockOf(kept), blockOf(deletedThere), ours, notes), nullptr);
    EXPECT_EQ(presetsOf(bytesOf(ours)), (Presets{{"r", 3}}));
    EXPECT_EQ(notesOf(notes), Lines{"presetDeletedThere K/p: r | "});
}
