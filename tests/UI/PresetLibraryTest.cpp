// The bank library's item: its ids and tombstones as an earlier version and
// this one read them, and the merge of two hosts' edits, case by case in the
// tests' library notation (tests/LibraryNotation.h).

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
        tombstones.push_back(tmbtest::tombstoneOf(d));
    for (const std::string& d : deletedHere)
        tombstones.push_back(tmbtest::tombstoneOf(d, "pelmora", libraryHostId()));
    const Bytes block = tmbtest::idBlock(banks, tombstones);
    out.insert(out.end(), block.begin(), block.end());
    return out;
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
    static std::string word(const std::string& shown, const std::map<uint64_t, std::string>& known, uint64_t id,
                            uint64_t revision)
    {
        auto found = known.find(id);
        const std::string identity = found == known.end() ? "new" : found->second;
        return (identity == shown ? shown : shown + "~" + identity) +
               (revision == 1 ? std::string() : "^" + std::to_string(revision));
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
    for (int32_t b = 0; b < count && (size_t)b < stored.bankIds.size(); ++b) {
        CAudioPresetBank bank;
        EXPECT_EQ(bank.load(reader), nullptr);
        std::string line = Identities::word(bank.name.toUtf8(), identities.banks, stored.bankIds[(size_t)b],
                                            stored.bankRevisions[(size_t)b]) +
                           ":";
        for (int32_t p = 0; p < bank.getPresetCount(); ++p) {
            CString prefix, display;
            splitPresetName(bank.getPreset(p)->name, prefix, display);
            line += " " +
                    Identities::word(display.toUtf8(), identities.presets, stored.presetIds[(size_t)b][(size_t)p],
                                     stored.presetRevisions[(size_t)b][(size_t)p]) +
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
    case CLibraryMergeNote::kPresetChangedThere: return "presetChangedThere";
    case CLibraryMergeNote::kBankChangedThere: return "bankChangedThere";
    case CLibraryMergeNote::kBankRenamedOnBoth: return "bankRenamedOnBoth";
    case CLibraryMergeNote::kPresetDeletedThere: return "presetDeletedThere";
    case CLibraryMergeNote::kBankDeletedThere: return "bankDeletedThere";
    case CLibraryMergeNote::kPresetLackedThere: return "presetLackedThere";
    case CLibraryMergeNote::kBankLackedThere: return "bankLackedThere";
    case CLibraryMergeNote::kPresetBack: return "presetBack";
    case CLibraryMergeNote::kBankBack: return "bankBack";
    }
    return "?";
}

// Each note as "kind bank/was -> kept" (kept: the name the merge keeps it
// under, the other side's or this side's).
Lines notesOf(const CLibraryMergeNotes& notes)
{
    Lines out;
    for (const CLibraryMergeNote& n : notes)
        out.push_back(kindOf(n.kind) + " " + n.bank.toUtf8() + "/" + n.was.toUtf8() + " -> " +
                      (n.there.isEmpty() ? n.here : n.there).toUtf8());
    return out;
}

} // namespace

// ---- the item as stored -------------------------------------------------------------------------

// The banks come first, as an earlier version wrote and reads them; the ids
// and tombstones follow as one block, which that version passes over.
TEST(PresetLibrary, TheIdsFollowTheBanksAsAnEarlierVersionReadsThem)
{
    const Lines banks{"X: x1 x2", "Bank: b1", "Bank:"};
    COwnedArray<CAudioPresetBank, 4> read;
    bool hasIds = false;
    CLibraryTombstones tombstones;
    const Bytes stored = library(banks, {"Gone: g1", "X/x0"});
    ASSERT_EQ(readPresetLibrary(blockOf(stored), read, &tombstones, &hasIds), nullptr);
    EXPECT_TRUE(hasIds);
    ASSERT_EQ(read.getCount(), 3);
    EXPECT_EQ(read[1]->libraryStamp.id, bankId("Bank", 1));
    EXPECT_EQ(read[2]->libraryStamp.id, bankId("Bank", 2));
    EXPECT_EQ(read[0]->getPreset(1)->libraryStamp.id, presetId("X", "x2"));
    ASSERT_EQ(tombstones.size(), 2u);
    EXPECT_EQ(tombstones[0].id, bankId("Gone"));
    EXPECT_EQ(tombstones[1].id, presetId("X", "x0"));
    EXPECT_EQ(tombstones[1].deleter, tmbtest::kOtherHost);

    // Written again: the same bytes, which the test's own reader reads as an
    // earlier version would, the banks whole and then the block.
    CByteBlock again;
    ASSERT_EQ(writePresetLibrary(read, tombstones, again), nullptr);
    EXPECT_EQ(bytesOf(again), stored);
    const tmbtest::StoredLibrary parsed = tmbtest::readStoredLibrary(bytesOf(again));
    EXPECT_TRUE(parsed.banksWhole);
    EXPECT_EQ(parsed.banksSize, tmbtest::libraryPayload(banks).size());
    EXPECT_TRUE(parsed.idsWhole);
}

// A library without ids (an earlier version's), or whose block does not fit
// its banks or is damaged, reads with ids made from its records: the same
// in every reader, distinct for banks alike, and none of its tombstones.
TEST(PresetLibrary, IdsNotStoredAreMadeTheSameInEveryReader)
{
    const Lines banks{"X: x1", "X: x1", "Y: y1 y1"};
    const Bytes earlier = tmbtest::libraryPayload(banks);
    Bytes misfit = earlier;
    const Bytes otherBlock = tmbtest::idBlock({"X: x1", "Y: y1 y1"}, {}); // one bank short
    misfit.insert(misfit.end(), otherBlock.begin(), otherBlock.end());
    Bytes flipped = library(banks, {"Z:"});
    flipped[earlier.size() + 20] ^= 1; // inside the block: its hash fails
    Bytes truncated = library(banks);
    truncated.pop_back();
    for (const Bytes& bytes : {earlier, misfit, flipped, truncated}) {
        COwnedArray<CAudioPresetBank, 4> first, second;
        bool hasIds = true;
        CLibraryTombstones tombstones;
        ASSERT_EQ(readPresetLibrary(blockOf(bytes), first, &tombstones, &hasIds), nullptr);
        ASSERT_EQ(readPresetLibrary(blockOf(bytes), second), nullptr);
        EXPECT_FALSE(hasIds);
        EXPECT_TRUE(tombstones.empty());
        std::set<uint64_t> ids;
        for (int32_t b = 0; b < first.getCount(); ++b) {
            EXPECT_EQ(first[b]->libraryStamp.id, second[b]->libraryStamp.id);
            ids.insert(first[b]->libraryStamp.id);
            for (int32_t p = 0; p < first[b]->getPresetCount(); ++p) {
                EXPECT_EQ(first[b]->getPreset(p)->libraryStamp.id, second[b]->getPreset(p)->libraryStamp.id);
                ids.insert(first[b]->getPreset(p)->libraryStamp.id);
            }
        }
        EXPECT_EQ(ids.size(), 7u);
        EXPECT_EQ(ids.count(0), 0u);
    }
}

// Ids a library repeats, or 0, are made anew; a block with counts beyond
// its bytes is passed over without taking memory for them.
TEST(PresetLibrary, RepeatedOrMissingIdsAreMadeAnew)
{
    Bytes bytes = tmbtest::libraryPayload({"A:", "B:"});
    std::vector<uint8_t> block{'L', 'I', 'D', 'S', 1, 0, 0, 0, 2, 0, 0, 0};
    for (uint64_t id : {7ull, 7ull}) {
        for (uint64_t v : std::initializer_list<uint64_t>{id, 1, 0}) // id, revision, record hash
            for (int i = 0; i < 8; ++i)
                block.push_back((uint8_t)(v >> (8 * i)));
        block.insert(block.end(), {0, 0, 0, 0});
    }
    block.insert(block.end(), {0, 0, 0, 0});
    const uint64_t hash = tmbtest::recordHash(block.data(), block.size());
    for (int i = 0; i < 8; ++i)
        block.push_back((uint8_t)(hash >> (8 * i)));
    bytes.insert(bytes.end(), block.begin(), block.end());
    COwnedArray<CAudioPresetBank, 4> read;
    bool hasIds = false;
    ASSERT_EQ(readPresetLibrary(blockOf(bytes), read, nullptr, &hasIds), nullptr);
    EXPECT_TRUE(hasIds);
    EXPECT_EQ(read[0]->libraryStamp.id, 7u);
    EXPECT_NE(read[1]->libraryStamp.id, 7u);
    EXPECT_NE(read[1]->libraryStamp.id, 0u);

    Bytes huge = tmbtest::libraryPayload({"A:"});
    const std::vector<uint8_t> claim{'L', 'I', 'D', 'S', 1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    huge.insert(huge.end(), claim.begin(), claim.end());
    ASSERT_EQ(readPresetLibrary(blockOf(huge), read, nullptr, &hasIds), nullptr);
    EXPECT_FALSE(hasIds);

    // Written: every bank and preset with an id of its own, none 0.
    read.release();
    for (int i = 0; i < 3; ++i) {
        read.append(new CAudioPresetBank());
        read[i]->addPreset();
        read[i]->libraryStamp.id = 5;
    }
    CByteBlock out;
    ASSERT_EQ(writePresetLibrary(read, {}, out), nullptr);
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(bytesOf(out));
    ASSERT_TRUE(stored.idsWhole);
    std::set<uint64_t> ids(stored.bankIds.begin(), stored.bankIds.end());
    for (const auto& presets : stored.presetIds)
        ids.insert(presets.begin(), presets.end());
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(0), 0u);
}

// The library keeps the newest deletions, each once, and none of a piece
// it holds.
TEST(PresetLibrary, TheNewestTombstonesAreKept)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    banks.append(new CAudioPresetBank());
    banks[0]->libraryStamp.id = 3;
    CLibraryTombstones tombstones;
    for (uint64_t id = 1; id <= kMaxLibraryTombstones + 10; ++id)
        tombstones.push_back({id + 100, 1, id, 9});
    tombstones.push_back({3, 1, 1, 9});   // the bank the library holds
    tombstones.push_back({200, 1, 2, 9}); // again
    CByteBlock out;
    ASSERT_EQ(writePresetLibrary(banks, tombstones, out), nullptr);
    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(bytesOf(out));
    ASSERT_TRUE(stored.idsWhole);
    ASSERT_EQ(stored.tombstones.size(), kMaxLibraryTombstones);
    EXPECT_EQ(stored.tombstones.back().id, 200u);
    EXPECT_EQ(stored.tombstones.back().record, 2u);
    EXPECT_EQ(stored.tombstones.front().id, 100u + 11); // the oldest ten are gone, and 200's older one
    for (const tmbtest::NotationTombstone& t : stored.tombstones)
        EXPECT_NE(t.id, 3u);
}

// ---- the merge -------------------------------------------------------------------------------------

// Three libraries, base and each side's edit of it, in the notation with
// identities; deletions are tombstones: ours (this process's) and theirs
// (another host's). The merged library is shown with its identities
// (~new: an id none of them had), and the notes as "kind bank/was -> kept".
TEST(PresetLibrary, AMergeKeepsEveryEditAndDeletesOnlyByTombstone)
{
    struct Case {
        const char* what;
        Lines base, ours, oursDeleted, theirs, theirsDeleted;
        Lines merged;
        Lines notes;
    };
    const Case cases[] = {
        {"changed there only", {"X: x1"}, {"X: x1"}, {}, {"X^2: x1 x2"}, {}, {"X^2: x1 x2"}, {}},
        {"changed here only", {"X: x1"}, {"X^2: x1 x2"}, {}, {"X: x1"}, {}, {"X^2: x1 x2"}, {}},
        {"deleted there, left as it was here", {"X: x1", "Y: y1"}, {"X: x1", "Y: y1"}, {}, {"Y: y1"}, {"X: x1"},
         {"Y: y1"}, {}},
        {"deleted there, changed here", {"X: x1", "Y: y1"}, {"X^2: x1 x2", "Y: y1"}, {}, {"Y: y1"}, {"X: x1"},
         {"X^2: x1 x2", "Y: y1"}, {"bankDeletedThere X/X -> X"}},
        {"deleted here, left as it was there", {"X: x1", "Y: y1"}, {"Y: y1"}, {"X: x1"}, {"X: x1", "Y: y1"}, {},
         {"Y: y1"}, {}},
        {"deleted here, changed there", {"X: x1", "Y: y1"}, {"Y: y1"}, {"X: x1"}, {"X^2: x1 x2", "Y: y1"}, {},
         {"X^2: x1 x2", "Y: y1"}, {"bankChangedThere X/X -> X"}},
        {"a preset deleted there, then its bank, changed here", {"X: x1 x2"}, {"X^2: x1 x2 x3"}, {}, {},
         {"X/x1", "X^2: x2"}, {"X^3: x2 x3"}, {"bankDeletedThere X/X -> X"}},
        {"stored there from a view that never held it", {"K:", "A:"}, {"K:", "A:"}, {}, {"K:", "C:"}, {},
         {"K:", "C:", "A:"}, {"bankLackedThere A/A -> A"}},
        {"a preset the other side's bank lacks", {"X: x1 x2"}, {"X: x1 x2"}, {}, {"X^2: x2 x3"}, {},
         {"X^3: x1 x2 x3"}, {"presetLackedThere X/x1 -> x1"}},
        {"a preset deleted there, changed here", {"X: x1 x2"}, {"X^2: Mine~x1^2 x2"}, {}, {"X^2: x2"}, {"X/x1"},
         {"X^3: Mine~x1^2 x2"}, {"presetDeletedThere X/x1 -> Mine"}},
        {"two banks named Bank: the first deleted here, changed there", {"Bank~a: a1", "Bank~b: b1"},
         {"Bank~b^2: b1 x"}, {"Bank~a: a1"}, {"Bank~a^2: a1 y", "Bank~b: b1"}, {},
         {"Bank~a^2: a1 y", "Bank~b^2: b1 x"}, {"bankChangedThere Bank/Bank -> Bank"}},
        {"a bank added on both sides under one name", {"X:"}, {"X:", "Bank~h:"}, {}, {"X:", "Bank~t:"}, {},
         {"X:", "Bank~t:", "Bank~h:"}, {}},
        {"a preset renamed on both sides", {"X: x1 x2"}, {"X^2: Mine~x1^2 x2"}, {}, {"X^2: Yours~x1^2 x2"}, {},
         {"X^3: Mine~x1^2 Yours~new^2 x2"}, {"presetChangedOnBoth X/x1 -> Yours"}},
        {"a bank renamed on both sides", {"X: x1"}, {"Mine~X^2: x1"}, {}, {"Theirs~X^2: x1 x2"}, {},
         {"Mine~X^3: x1 x2"}, {"bankRenamedOnBoth Mine/X -> Theirs"}},
        {"a bank renamed there, a preset added here", {"X: x1"}, {"X^2: x1 x2"}, {}, {"Theirs~X^2: x1"}, {},
         {"Theirs~X^3: x1 x2"}, {}},
        // An older copy of the library written back there changes nothing;
        // what it lacks is kept, and told.
        {"an older version of a bank there", {"Mine~X^3: x1 x2"}, {"Mine~X^3: x1 x2"}, {}, {"Old~X^2: x1"}, {},
         {"Mine~X^3: x1 x2"}, {"presetLackedThere Mine/x2 -> x2"}},
        {"an older version of a preset there", {"X^2: Mine~x1^3"}, {"X^2: Mine~x1^3"}, {}, {"X: Old~x1^2"}, {},
         {"X^2: Mine~x1^3"}, {}},
        {"a bank deleted there at an older version, changed since", {"X^2: x1 x2"}, {"X^2: x1 x2"}, {},
         {}, {"X: x1"}, {"X^2: x1 x2"}, {"bankLackedThere X/X -> X"}},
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

// The other side's library from an earlier version holds no ids: its banks
// and presets pair with base's by record, then by a name or a content no
// other piece on either side has, and what it lacks is kept and told.
TEST(PresetLibrary, ALibraryWithoutIdsPairsByRecordThenByUniqueNameOrContent)
{
    Identities identities;
    const Lines base{"X: x1", "Y: y1", "Z: z1", "Bank: b1", "Bank: b2"};
    identities.add(base);
    const Lines theirs{"X: x1 x3", "V: y1", "Bank: b1", "Bank: b2 b3"};
    blockOf ours(library({"X: x1", "Y: y1 y2", "Z: z1", "Bank: b1", "Bank: b2"}));
    identities.add({"X: x1", "Y: y1 y2"});
    CLibraryMergeNotes notes;
    EXPECT_EQ(mergePresetLibraries(blockOf(library(base)), blockOf(tmbtest::libraryPayload(theirs)), ours, notes),
              nullptr);
    // X by its name, V (renamed from Y) by its content; the second Bank by
    // its content, as no name tells the two apart.
    EXPECT_EQ(notationOf(bytesOf(ours), identities),
              (Lines{"X^2: x1 x3~new", "V~Y^2: y1 y2", "Z: z1", "Bank: b1", "Bank^2: b2 b3~new"}));
    EXPECT_EQ(notesOf(notes), Lines{"bankLackedThere Z/Z -> Z"});

    // Alike to the byte, banks both sides added are one.
    const Bytes oursAgain = library({"X: x1", "New: n1"});
    ours.assign(oursAgain.data(), (int32_t)oursAgain.size());
    notes.clear();
    EXPECT_EQ(mergePresetLibraries(blockOf(library({"X: x1"})),
                                   blockOf(tmbtest::libraryPayload({"X: x1", "New: n1", "Other:"})), ours, notes),
              nullptr);
    identities.add({"New: n1"});
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"X: x1", "New: n1", "Other~new:"}));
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
    // new to this side, and X a later version than this side's.
    EXPECT_EQ(notationOf(bytesOf(ours), identities), (Lines{"X^2: x1 x2~new", "Y: y1", "Z: z1"}));
    EXPECT_EQ(notesOf(notes), Lines{});
}

// What this process knew against the file as it is now: kept where the
// file lacks it without a tombstone; what this process deleted and another
// host kept is told.
TEST(PresetLibrary, WhatTheFileLacksIsKeptAndWhatCameBackIsTold)
{
    struct Case {
        const char* what;
        Lines known, knownDeleted; // deleted: by this process
        Lines theirs, theirsDeleted;
        bool kept;
        Lines result; // with kept
        Lines notes;
    };
    const Case cases[] = {
        {"the file holds all and more", {"X: x1"}, {}, {"X^2: x1 x2", "Y:"}, {}, false, {}, {}},
        {"deleted there", {"X: x1", "Y:"}, {}, {"Y:"}, {"X: x1"}, false, {}, {}},
        {"the file lacks a bank", {"K:", "A:"}, {}, {"K:", "C:"}, {}, true, {"K:", "A:", "C:"},
         {"bankLackedThere A/A -> A"}},
        {"the file lacks a preset", {"X: x1 x2"}, {}, {"X^2: x2"}, {}, true, {"X^3: x1 x2"},
         {"presetLackedThere X/x1 -> x1"}},
        {"deleted here, changed there", {"Y:"}, {"X: x1"}, {"X^2: x1 x2", "Y:"}, {}, false, {},
         {"bankBack X/X -> X"}},
        {"deleted here, stored there from an older view", {"Y:"}, {"X: x1"}, {"X: x1", "Y:"}, {}, true, {"Y:"}, {}},
        {"a preset deleted here, changed there", {"X^2: x2"}, {"X/x1"}, {"X^3: Other~x1^2 x2"}, {}, false, {},
         {"presetBack X/Other -> Other"}},
        {"a preset deleted here, then its bank, changed there", {"Y:"}, {"X/x1", "X^2: x2"}, {"X^3: x1 x2 x3", "Y:"},
         {}, true, {"X^4: x2 x3", "Y:"}, {"bankBack X/X -> X"}},
        {"an older copy written back", {"X^2: x1 x2", "Y^2: Mine~y1^2"}, {"Z: z1"}, {"X: x1", "Y: y1", "Z: z1"}, {},
         true, {"X^2: x1 x2", "Y^2: Mine~y1^2"}, {"presetLackedThere X/x2 -> x2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Identities identities;
        identities.add(c.known);
        identities.add(c.theirs);
        CByteBlock out;
        CLibraryMergeNotes notes;
        EXPECT_EQ(keepWhatTheFileLacks(blockOf(library(c.known, {}, c.knownDeleted)),
                                       blockOf(library(c.theirs, c.theirsDeleted)), out, notes),
                  c.kept);
        if (c.kept)
            EXPECT_EQ(notationOf(bytesOf(out), identities), c.result);
        else
            EXPECT_EQ(out.getSize(), 0);
        EXPECT_EQ(notesOf(notes), c.notes);
    }
    // Deleted by another host, changed by a third: that host hears of it.
    CByteBlock out;
    CLibraryMergeNotes notes;
    Bytes known = library({"Y:"}, {"X: x1"});
    EXPECT_FALSE(keepWhatTheFileLacks(blockOf(known), blockOf(library({"X: x1 x2", "Y:"})), out, notes));
    EXPECT_EQ(notesOf(notes), Lines{});
}
