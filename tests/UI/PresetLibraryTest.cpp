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

// A library without stamps (an earlier version's), or whose block does not
// fit its banks, is damaged, is of the layout before descent was kept,
// names a record that is not the one it follows, or names an id twice or
// 0, reads with ids made from its records: the same in every reader,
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
    truncated.pop_back();
    // Another record than the one the stamps name: "Y" renamed, its stamp kept.
    Bytes renamed = earlier({"X: x1", "X: x1", "W: y1 y1"});
    const Bytes oldBlock = tmbtest::idBlock(banks, {});
    renamed.insert(renamed.end(), oldBlock.begin(), oldBlock.end());
    // A block whose stamps name one id twice, or 0 (hash and all made right).
    auto crafted = [&](uint64_t second) {
        Bytes block = tmbtest::idBlock(banks, {});
        const size_t stamp = 12 + 44; // the tag, version and count; the first bank's stamp and preset count
        for (int i = 0; i < 8; ++i)
            block[stamp + (size_t)i] = (uint8_t)(second >> (8 * i));
        block.resize(block.size() - 8);
        const uint64_t hash = tmbtest::recordHash(block.data(), block.size());
        for (int i = 0; i < 8; ++i)
            block.push_back((uint8_t)(hash >> (8 * i)));
        return withBlock(block);
    };
    // The first preset of the first bank's stamp starts after that bank's
    // stamp (40 bytes) and its preset count; make it the bank's own id.
    Bytes repeated = crafted(bankId("X", 1));
    Bytes zero = crafted(0);
    // Version 1 of the layout: ids, revisions and record hashes only.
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

    // A block with counts beyond its bytes is passed over without taking
    // memory for them.
    Bytes huge = earlier({"A:"});
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            huge.push_back((uint8_t)(v >> (8 * i)));
    };
    huge.insert(huge.end(), {'L', 'I', 'D', 'S'});
    put(2, 4);          // the layout
    put(1, 4);          // one bank
    put(1, 8);          // its id
    put(0, 8);          // its lineage
    put(1, 8);          // its revision
    put(tmbtest::recordHashOf(tmbtest::bankNameRecordOf("A")), 8);
    put(0, 4);          // its flags
    put(0x7fffffff, 4); // the versions it was made from
    for (int i = 0; i < 64; ++i)
        huge.push_back(0);
    COwnedArray<CAudioPresetBank, 4> read;
    CLibraryState state;
    ASSERT_EQ(readPresetLibrary(blockOf(huge), read, &state), nullptr);
    EXPECT_FALSE(state.hasIds);

    // Written: every bank and preset with an id of its own, none 0.
    read.release();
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
        {"without ids, a preset renamed there", {"X: x1 x2"}, {}, {"X: R x2"}, {}, true, true, {"X: R~x1^2 x2"}, {}},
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
    ASSERT_TRUE(keepWhatTheFileLacks(blockOf(library({"K:", "Old~X:"})), blockOf(earlier({"K:", "New:"})), split,
                                     notes));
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
