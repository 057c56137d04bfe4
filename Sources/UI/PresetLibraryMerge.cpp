// The bank library's merge: two hosts' libraries, bank by bank and preset by
// preset, by ids and by what each version was made from; what a file lacks
// of what a process knew; and the read of the library item by a window or
// a menu, which merges what the process knew into what it reads.

#include "UI/PresetLibraryLayout.h"

#include "Audio/CAudioParamRegistry.h"
#include "Platform/RandomBits.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tmb {

using namespace presetlibrary;

namespace {

constexpr CErrorLocation kLocMerge{"/libtmb/Sources/UI/PresetLibrary", 60};

CString displayOf(const CString& name)
{
    CString prefix;
    CString display;
    splitPresetName(name, prefix, display);
    return display;
}

// A bank or a preset of one side of a merge: its stamp, its record's bytes,
// its own record (what its version hashes: a preset's record, a bank's
// name), its name, and its content without the name (a preset's record
// after its name; a bank's presets' records, or nothing when it holds none,
// which pairs with nothing).
struct Piece {
    Stamp stamp;
    std::string_view record;
    std::string_view own;
    std::string_view content;
    CString name;
    std::vector<Piece> presets; // a bank's

    uint64_t id() const { return stamp.id; }
    const CLibraryVersion& version() const { return stamp.version; }
    bool isMadeUp() const { return stamp.descent.isMadeUp; }
};
using Pieces = std::vector<Piece>;

bool isAtOrBefore(const Piece& a, const CLibraryVersion& v, const CLibraryDescent& d)
{
    return presetlibrary::isAtOrBefore(a.version(), a.stamp.descent, v, d);
}
bool isAtOrBefore(const Piece& a, const Piece& b)
{
    return isAtOrBefore(a, b.version(), b.stamp.descent);
}
// Whether a tombstone names the piece's whole record (a bank's with its
// presets) as it deleted it.
bool deletesWhole(const CLibraryTombstone& t, const Piece& a)
{
    return t.record && t.record == libraryRecordHash(a.record.data(), a.record.size());
}
// A tombstone whose descent is not known (an earlier version stored it)
// deletes the piece by its whole record too.
bool isAtOrBefore(const Piece& a, const CLibraryTombstone& t)
{
    return isAtOrBefore(a, t.version, t.descent) || (t.descent.isMadeUp && deletesWhole(t, a));
}

// How a version stands to another: the same, made before it (it was made
// from the first), after it, apart from it (neither made from the other,
// both from one version), or not known (an id made up: its first version
// tells nothing of what it was made from, so one whose record is no version
// of the other's, and that shares no earlier version with it, may be
// either).
enum class Order { same, before, after, apart, unknown };

Order orderOf(const Piece& a, const Piece& b)
{
    const bool before = isAtOrBefore(a, b);
    const bool after = isAtOrBefore(b, a);
    if (before || after)
        return before && after ? Order::same : before ? Order::before : Order::after;
    if (a.version().revision && b.version().revision && !a.isMadeUp() && !b.isMadeUp())
        return Order::apart;
    const CLibraryVersions& fewer = a.stamp.descent.ancestors.size() < b.stamp.descent.ancestors.size()
                                        ? a.stamp.descent.ancestors
                                        : b.stamp.descent.ancestors;
    const CLibraryVersions& more = &fewer == &a.stamp.descent.ancestors ? b.stamp.descent.ancestors
                                                                        : a.stamp.descent.ancestors;
    std::unordered_set<uint64_t> hashes;
    for (const CLibraryVersion& x : fewer)
        hashes.insert(x.hash);
    for (const CLibraryVersion& y : more)
        if (hashes.count(y.hash))
            return Order::apart;
    return Order::unknown;
}

// The deleter of the tombstone of a copy a merge took for the piece it
// copies: no host deleted it, and none is told of it.
constexpr uint64_t kNoDeleter = 0;

// One side of a merge: a library as read, with its pieces (views into the
// bytes the side was read from) and its tombstones, found by id, by the
// hashes of their versions, and by line.
struct Side {
    COwnedArray<CAudioPresetBank, 4> banks;
    Pieces pieces;
    CLibraryTombstones tombstones;
    bool hasIds = false;
    std::unordered_map<uint64_t, size_t> tombstoneAt;
    std::unordered_multimap<uint64_t, size_t> tombstonesByHash;
    std::unordered_multimap<uint64_t, const Piece*> presetsOfLine;
    std::unordered_multimap<uint64_t, size_t> tombstonesOfLine;

    // The read error of bytes that do not read whole; the banks that did
    // read are the side's. The bytes outlive the side.
    CError* read(const CByteBlock& bytes)
    {
        std::vector<RecordSpans> spans;
        std::vector<Stamp> stamps;
        CError* err = readLibrary(bytes, banks, &spans, stamps, tombstones, hasIds);
        for (size_t t = 0; t < tombstones.size(); ++t) {
            const CLibraryTombstone& tombstone = tombstones[t];
            tombstoneAt[tombstone.id] = t;
            tombstonesByHash.emplace(tombstone.version.hash, t);
            for (const CLibraryVersion& v : tombstone.descent.ancestors)
                tombstonesByHash.emplace(v.hash, t);
            tombstonesOfLine.emplace(tombstone.descent.lineage ? tombstone.descent.lineage : tombstone.id, t);
        }
        const auto* data = reinterpret_cast<const char*>(bytes.getData());
        auto view = [&](const Span& span) { return std::string_view(data + span.begin, (size_t)(span.end - span.begin)); };
        size_t next = 0;
        for (int32_t i = 0; i < banks.getCount(); ++i) {
            const CAudioPresetBank& bank = *banks[i];
            const RecordSpans& where = spans[(size_t)i];
            Piece piece;
            piece.stamp = std::move(stamps[next++]);
            piece.name = bank.name;
            piece.record = view(where.bank);
            piece.own = view(where.name);
            // Its content: the presets' records, or nothing when there are none.
            if (!where.presets.empty())
                piece.content = view(Span{where.presets.front().begin, where.bank.end});
            for (int32_t k = 0; k < bank.getPresetCount(); ++k) {
                const Span& span = where.presets[(size_t)k];
                Piece preset;
                preset.stamp = std::move(stamps[next++]);
                preset.name = bank.getPreset(k)->name;
                preset.record = preset.own = view(span);
                int32_t nameLength = 0;
                std::memcpy(&nameLength, data + span.begin, 4);
                preset.content = view(Span{span.begin + 4 + (uint64_t)std::max(nameLength, 0), span.end});
                piece.presets.push_back(std::move(preset));
            }
            pieces.push_back(std::move(piece));
        }
        for (const Piece& bank : pieces)
            for (const Piece& preset : bank.presets)
                presetsOfLine.emplace(preset.stamp.root(), &preset);
        return err;
    }

    // The tombstone of this side that may delete the other side's piece: by
    // its id (or the id base knew it by), or, where the piece's id or the
    // tombstone's was made up, by a record the tombstone's version or one
    // it was made from had, that the piece's version or one it was made
    // from had (renamed or changed since its id was made up); never, for a
    // copy kept beside a version changed apart from it, a tombstone of
    // another line, nor one of another piece of its own line (the deletion
    // of the piece under the line's id or of another copy, which share its
    // earlier versions: each copy is a piece of its own). Of several, one
    // that deletes the piece's version (covers: the piece is at or before
    // it). Null when none.
    const CLibraryTombstone* tombstoneOf(const Piece& piece, const Piece* base, bool& covers) const
    {
        covers = false;
        const CLibraryTombstone* found = nullptr;
        auto consider = [&](const CLibraryTombstone& t) {
            const bool deletes = isAtOrBefore(piece, t);
            if (!found || (deletes && !covers)) {
                found = &t;
                covers = deletes;
            }
        };
        for (const Piece* p : {&piece, base})
            if (p)
                if (auto at = tombstoneAt.find(p->id()); at != tombstoneAt.end())
                    consider(tombstones[at->second]);
        auto byRecord = [&](uint64_t hash) {
            auto [from, to] = tombstonesByHash.equal_range(hash);
            for (auto it = from; it != to; ++it) {
                const CLibraryTombstone& t = tombstones[it->second];
                const uint64_t line = t.descent.lineage ? t.descent.lineage : t.id;
                const bool isOtherLine = piece.stamp.descent.lineage && line != piece.stamp.root();
                const bool isOtherOfLine = line == piece.stamp.root() && t.id != piece.id();
                if ((piece.isMadeUp() || t.descent.isMadeUp) && !isOtherLine && !isOtherOfLine)
                    consider(t);
            }
        };
        if (!covers)
            byRecord(piece.version().hash);
        for (const CLibraryVersion& v : piece.stamp.descent.ancestors)
            if (!found)
                byRecord(v.hash);
        return found;
    }

    // Whether a host deleted the piece of that id here (not a copy taken
    // for the piece it copies).
    bool isDeleted(uint64_t id) const
    {
        auto at = tombstoneAt.find(id);
        return at != tombstoneAt.end() && tombstones[at->second].deleter != kNoDeleter;
    }
    // Whether a merge here took that piece, at its version or an earlier
    // one, for the piece it copies (a tombstone of it of no deleter).
    bool isTakenAsCopy(const Piece& piece) const
    {
        auto at = tombstoneAt.find(piece.id());
        return at != tombstoneAt.end() && tombstones[at->second].deleter == kNoDeleter &&
               isAtOrBefore(piece, tombstones[at->second]);
    }
    // Whether a host deleted that piece here: by its id, or, where its id
    // was made up (a library without ids), by a tombstone of its whole
    // record, byte for byte.
    bool isDeleted(const Piece& piece) const
    {
        if (isDeleted(piece.id()))
            return true;
        if (!piece.isMadeUp())
            return false;
        auto [from, to] = tombstonesByHash.equal_range(piece.version().hash);
        return std::any_of(from, to, [&](const auto& at) {
            const CLibraryTombstone& t = tombstones[at.second];
            return t.deleter != kNoDeleter && deletesWhole(t, piece);
        });
    }

    // Whether this side holds the preset of that id (of another side) at
    // its version or an earlier one: a merge keeps that side's version
    // under the id.
    bool keepsHeld(const Piece& held) const
    {
        auto [from, to] = presetsOfLine.equal_range(held.stamp.root());
        return std::any_of(from, to, [&](const auto& at) {
            return at.second->id() == held.id() && isAtOrBefore(*at.second, held);
        });
    }

    // Where another side's version of a preset lives on in this side under
    // another id of its line (kept beside a version changed apart from it):
    // that preset, or null; deleted: a tombstone of its line holds it.
    const Piece* keptAs(const Piece& preset, bool& deleted) const
    {
        deleted = false;
        auto [from, to] = presetsOfLine.equal_range(preset.stamp.root());
        for (auto it = from; it != to; ++it)
            if (it->second->id() != preset.id() && isAtOrBefore(preset, *it->second))
                return it->second;
        auto [tFrom, tTo] = tombstonesOfLine.equal_range(preset.stamp.root());
        for (auto it = tFrom; it != tTo; ++it)
            if (tombstones[it->second].id != preset.id() && isAtOrBefore(preset, tombstones[it->second]))
                deleted = true;
        return nullptr;
    }
};

// For each piece of a, the index of the same piece in b, or -1: by id; then,
// of the pieces left, where one of the two was made up: the same record (the
// first of b for the first of a), then a name that only one piece on each
// side has, then a content that only one piece on each side has. Where the
// sides the lists come from are given, a piece the other side holds deleted
// (by its id, or, its id made up, by its whole record) pairs there by no
// name or content: what became of it there is known, and another piece
// alike is not it. Nor does a piece that shares a version with another of
// the other list pair by name or content with a third.
using PieceList = std::vector<const Piece*>;

PieceList listOf(const Pieces& pieces)
{
    PieceList list;
    for (const Piece& piece : pieces)
        list.push_back(&piece);
    return list;
}

// The hashes of a piece's version and of those it was made from, each once.
std::vector<uint64_t> versionHashesOf(const Piece& piece)
{
    std::vector<uint64_t> out{piece.version().hash};
    for (const CLibraryVersion& v : piece.stamp.descent.ancestors)
        out.push_back(v.hash);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<int> pairUp(const PieceList& a, const PieceList& b, bool byNameOrContent = true,
                        const Side* aSide = nullptr, const Side* bSide = nullptr)
{
    std::vector<int> match(a.size(), -1);
    std::vector<bool> taken(b.size());
    std::unordered_map<uint64_t, int> at;
    bool anyMadeUp = false;
    for (size_t j = 0; j < b.size(); ++j) {
        at.emplace(b[j]->id(), (int)j);
        anyMadeUp |= b[j]->isMadeUp();
    }
    for (size_t i = 0; i < a.size(); ++i) {
        anyMadeUp |= a[i]->isMadeUp();
        if (auto found = at.find(a[i]->id()); found != at.end() && !taken[(size_t)found->second]) {
            match[i] = found->second;
            taken[(size_t)found->second] = true;
        }
    }
    if (!anyMadeUp)
        return match;
    auto mayPair = [&](size_t i, size_t j) { return a[i]->isMadeUp() || b[j]->isMadeUp(); };
    // The same record: the first of b left that may pair.
    std::unordered_map<std::string_view, std::vector<size_t>> byRecord;
    for (size_t j = 0; j < b.size(); ++j)
        if (!taken[j])
            byRecord[b[j]->record].push_back(j);
    for (size_t i = 0; i < a.size(); ++i)
        if (match[i] < 0)
            if (auto found = byRecord.find(a[i]->record); found != byRecord.end())
                for (size_t j : found->second)
                    if (!taken[j] && mayPair(i, j)) {
                        match[i] = (int)j;
                        taken[j] = true;
                        break;
                    }
    // Pairs each piece of a left with the one piece of b left that
    // candidates (i, add) adds for it, where no other piece of a has that
    // one as its only candidate.
    auto pairOnlyOnes = [&](auto candidates) {
        std::vector<int> choice(a.size(), -1);
        std::unordered_map<size_t, int> chosenBy;
        for (size_t i = 0; i < a.size(); ++i) {
            if (match[i] >= 0)
                continue;
            std::vector<size_t> found;
            candidates(i, [&](const std::vector<size_t>& js) {
                for (size_t j : js)
                    if (mayPair(i, j) && std::find(found.begin(), found.end(), j) == found.end())
                        found.push_back(j);
            });
            if (found.size() == 1) {
                choice[i] = (int)found[0];
                ++chosenBy[found[0]];
            }
        }
        for (size_t i = 0; i < a.size(); ++i)
            if (choice[i] >= 0 && chosenBy[(size_t)choice[i]] == 1) {
                match[i] = choice[i];
                taken[(size_t)choice[i]] = true;
            }
    };
    // Banks: the only bank on each side that holds a preset record of the
    // other (renamed and given other presets since the other side made its
    // ids up). Before descent and name: a bank renamed alike or named alike
    // by chance (empty, say) may be another bank than the one the presets
    // stand in.
    {
        std::unordered_map<std::string_view, std::vector<size_t>> bankOfPreset;
        for (size_t j = 0; j < b.size(); ++j)
            if (!taken[j])
                for (const Piece& preset : b[j]->presets)
                    bankOfPreset[preset.record].push_back(j);
        pairOnlyOnes([&](size_t i, auto add) {
            for (const Piece& preset : a[i]->presets)
                if (auto at = bankOfPreset.find(preset.record); at != bankOfPreset.end())
                    add(at->second);
        });
    }
    // Descent: a piece and one of the other side's made from it (or it
    // from that one) where either was made up, each the only one that
    // stands so to the other: renamed or changed on one side since the
    // other made its id up from a library without ids.
    {
        std::unordered_map<uint64_t, std::vector<size_t>> bOwn, bAny;
        for (size_t j = 0; j < b.size(); ++j)
            if (!taken[j]) {
                bOwn[b[j]->version().hash].push_back(j);
                for (uint64_t h : versionHashesOf(*b[j]))
                    bAny[h].push_back(j);
            }
        pairOnlyOnes([&](size_t i, auto add) {
            if (auto at = bAny.find(a[i]->version().hash); at != bAny.end())
                add(at->second);
            for (uint64_t h : versionHashesOf(*a[i]))
                if (auto at = bOwn.find(h); at != bOwn.end())
                    add(at->second);
        });
    }
    // A piece made up whose record is that of a piece the other side
    // paired already is a copy of that one (see Merge::isCopy), not another
    // piece of its name or content.
    std::unordered_set<std::string_view> pairedInA, pairedInB;
    for (size_t i = 0; i < a.size(); ++i)
        if (match[i] >= 0) {
            pairedInA.insert(a[i]->record);
            pairedInB.insert(b[(size_t)match[i]]->record);
        }
    auto isCopyOfPaired = [&](const Piece& piece, const std::unordered_set<std::string_view>& paired) {
        return piece.isMadeUp() && paired.count(piece.record) > 0;
    };
    // A piece that shares a version with one of the other side (one made
    // from the other, or both from one version: changed apart) is of that
    // one's line: its name or content alike to a third's, which shares no
    // version with it, makes it no rename or change of that third.
    std::unordered_map<uint64_t, std::vector<size_t>> aOfHash, bOfHash;
    if (byNameOrContent) {
        for (size_t i = 0; i < a.size(); ++i)
            for (uint64_t h : versionHashesOf(*a[i]))
                aOfHash[h].push_back(i);
        for (size_t j = 0; j < b.size(); ++j)
            for (uint64_t h : versionHashesOf(*b[j]))
                bOfHash[h].push_back(j);
    }
    auto isOfAnotherLine = [](const Piece& piece, size_t other,
                              const std::unordered_map<uint64_t, std::vector<size_t>>& ofHash) {
        bool ofThird = false;
        for (uint64_t h : versionHashesOf(piece))
            if (auto at = ofHash.find(h); at != ofHash.end())
                for (size_t k : at->second) {
                    if (k == other)
                        return false;
                    ofThird = true;
                }
        return ofThird;
    };
    // key gives a piece's bytes to pair it by (empty: none).
    auto byUnique = [&](auto key) {
        // Per key: how many pieces of a and of b left have it, and the last of each.
        struct Count {
            int inA = 0, inB = 0;
            size_t lastA = 0, lastB = 0;
        };
        std::unordered_map<std::string, Count> counts;
        for (size_t i = 0; i < a.size(); ++i)
            if (match[i] < 0 && !isCopyOfPaired(*a[i], pairedInB) && !(bSide && bSide->isDeleted(*a[i])))
                if (std::string k = key(*a[i]); !k.empty()) {
                    Count& c = counts[k];
                    ++c.inA;
                    c.lastA = i;
                }
        for (size_t j = 0; j < b.size(); ++j)
            if (!taken[j] && !isCopyOfPaired(*b[j], pairedInA) && !(aSide && aSide->isDeleted(*b[j])))
                if (std::string k = key(*b[j]); !k.empty()) {
                    Count& c = counts[k];
                    ++c.inB;
                    c.lastB = j;
                }
        for (auto& [k, c] : counts)
            if (c.inA == 1 && c.inB == 1 && mayPair(c.lastA, c.lastB) &&
                !isOfAnotherLine(*a[c.lastA], c.lastB, bOfHash) && !isOfAnotherLine(*b[c.lastB], c.lastA, aOfHash)) {
                match[c.lastA] = (int)c.lastB;
                taken[c.lastB] = true;
            }
    };
    if (byNameOrContent) {
        byUnique([](const Piece& x) { return x.name.toUtf8() + "\n"; }); // an empty name is a name
        byUnique([](const Piece& x) { return std::string(x.content); });
    }
    return match;
}

// One piece of a merged list: what base, ours and theirs hold of it (null
// where one does not).
struct Trio {
    const Piece* base = nullptr;
    const Piece* ours = nullptr;
    const Piece* theirs = nullptr;
};

// The trios of one list in the order of the merge: the pieces of the first
// side (ours, or theirs where ours only knew the list) in its order, each
// piece only the other side holds after the piece before it there that the
// first side holds (first when none). Pieces neither side holds are gone on
// both.
std::vector<Trio> arrange(const Pieces& base, const Pieces& ours, const Pieces& theirs, bool theirsFirst,
                          const Side& baseSide, const Side& ourSide, const Side& theirSide)
{
    // Who is who: a trio per piece. Ours and theirs under one id are one
    // piece (an id made up is made from the record, the same in every
    // host); the others are paired through base; pieces added on both
    // sides are one piece only under one id, or, where an id was made up,
    // with one record (alike to the byte, so nothing of either is lost).
    std::vector<Trio> trios;
    std::vector<int> trioOfOurs(ours.size(), -1), trioOfTheirs(theirs.size(), -1);
    auto add = [&](const Piece* b, int j, int k) {
        if (j < 0 && k < 0)
            return; // gone on both sides
        if (j >= 0)
            trioOfOurs[(size_t)j] = (int)trios.size();
        if (k >= 0)
            trioOfTheirs[(size_t)k] = (int)trios.size();
        trios.push_back({b, j >= 0 ? &ours[(size_t)j] : nullptr, k >= 0 ? &theirs[(size_t)k] : nullptr});
    };
    std::unordered_map<uint64_t, int> there;
    for (size_t k = 0; k < theirs.size(); ++k)
        there.emplace(theirs[k].id(), (int)k);
    for (size_t j = 0; j < ours.size(); ++j)
        if (auto found = there.find(ours[j].id()); found != there.end() && trioOfTheirs[(size_t)found->second] < 0)
            add(nullptr, (int)j, found->second);
    const PieceList baseList = listOf(base);
    const std::vector<int> baseToOurs = pairUp(baseList, listOf(ours), true, &baseSide, &ourSide);
    const std::vector<int> baseToTheirs = pairUp(baseList, listOf(theirs), true, &baseSide, &theirSide);
    // A base piece goes with the piece of ours it pairs with (what ours
    // holds of it); theirs joins where it is not paired already, and not
    // where both hold it under stored ids that differ: two pieces, which a
    // base whose id was made up paired with no more than a guess (its
    // content, say), whatever each was made from. One that pairs only with
    // a piece of theirs that stands with another of ours is not what that
    // one was made from, and goes nowhere.
    for (size_t i = 0; i < base.size(); ++i) {
        const int j = baseToOurs[i];
        const int k = baseToTheirs[i];
        const bool isOtherStored = j >= 0 && k >= 0 && !ours[(size_t)j].isMadeUp() &&
                                   !theirs[(size_t)k].isMadeUp() && ours[(size_t)j].id() != theirs[(size_t)k].id();
        const bool isTheirsFree = k >= 0 && trioOfTheirs[(size_t)k] < 0 && !isOtherStored;
        if (j >= 0 && trioOfOurs[(size_t)j] >= 0) {
            if (!trios[(size_t)trioOfOurs[(size_t)j]].base)
                trios[(size_t)trioOfOurs[(size_t)j]].base = &base[i];
        } else if (j >= 0 || isTheirsFree) {
            add(&base[i], j, isTheirsFree ? k : -1);
        }
    }
    // What ours holds that theirs has not paired with yet (added here, or
    // paired with base only) against what only theirs holds: one piece
    // where an id was made up and the two have one record or one stands
    // in the other's descent. (A piece changed alike on both sides since
    // base, such as a rename another host stored and this one read, which
    // a library without ids then took in, is no longer base's on either.)
    PieceList leftHere, addedThere;
    std::vector<int> hereAt, thereAt;
    for (size_t j = 0; j < ours.size(); ++j)
        if (trioOfOurs[j] < 0 || !trios[(size_t)trioOfOurs[j]].theirs) {
            leftHere.push_back(&ours[j]);
            hereAt.push_back((int)j);
        }
    for (size_t k = 0; k < theirs.size(); ++k)
        if (trioOfTheirs[k] < 0) {
            addedThere.push_back(&theirs[k]);
            thereAt.push_back((int)k);
        }
    const std::vector<int> alike = pairUp(leftHere, addedThere, false);
    for (size_t a = 0; a < alike.size(); ++a) {
        const int j = hereAt[a];
        const int k = alike[a] >= 0 ? thereAt[(size_t)alike[a]] : -1;
        if (trioOfOurs[(size_t)j] < 0) {
            add(nullptr, j, k);
        } else if (k >= 0) {
            trios[(size_t)trioOfOurs[(size_t)j]].theirs = &theirs[(size_t)k];
            trioOfTheirs[(size_t)k] = trioOfOurs[(size_t)j];
        }
    }
    for (size_t k = 0; k < theirs.size(); ++k)
        if (trioOfTheirs[k] < 0)
            add(nullptr, -1, (int)k);

    // The order: the first side's pieces in its order; each trio only the
    // second side holds after the last trio before it there that the first
    // side holds (first when none).
    const std::vector<int>& firstTrios = theirsFirst ? trioOfTheirs : trioOfOurs;
    const std::vector<int>& secondTrios = theirsFirst ? trioOfOurs : trioOfTheirs;
    std::vector<bool> isFirst(trios.size());
    for (int t : firstTrios)
        isFirst[(size_t)t] = true;
    std::vector<std::vector<int>> after(trios.size() + 1); // after[t + 1]: what follows trio t; after[0]: what comes first
    int anchor = -1;
    for (int t : secondTrios) {
        if (isFirst[(size_t)t])
            anchor = t;
        else
            after[(size_t)(anchor + 1)].push_back(t);
    }
    std::vector<Trio> out;
    auto emit = [&](int t) {
        out.push_back(trios[(size_t)t]);
        for (int next : after[(size_t)t + 1])
            out.push_back(trios[(size_t)next]);
    };
    for (int t : after[0])
        out.push_back(trios[(size_t)t]);
    for (int t : firstTrios)
        emit(t);
    return out;
}

// The id of the copy of a preset's version kept beside a version changed
// apart from it: the same in every host that keeps it.
uint64_t copyIdOf(const Piece& preset)
{
    const uint64_t id = mixBits64(preset.id() ^ mixBits64(preset.version().revision * 0xd1b54a32d192ed03ull ^
                                                        preset.version().hash));
    return id ? id : 1;
}

struct Merge {
    const Side& base;
    const Side& ours;
    const Side& theirs;
    bool theirsWhole = true;
    // Ours is the library this process knew, not an edit of its own: it
    // changed nothing, and theirs holds what another host stored since.
    bool isKnownOnly = false;
    CLibraryMergeNotes& notes;
    const uint64_t self = libraryHostId();

    void note(uint64_t id, CLibraryMergeNote::Kind kind, const CString& bank, const CString& was, const CString& here,
              const CString& there, const CString& kept = CString(), uint64_t otherId = 0)
    {
        notes.push_back(CLibraryMergeNote{kind, id, bank, was, here, there, kept, otherId});
    }

    // The stamp of a piece both or either side holds: the id every host
    // that read the file knows it by (a stored id over one made up, theirs
    // over ours where both were made up and theirs were stored), and the
    // versions the record written was made from.
    OutStamp stampOf(const Piece* o, const Piece* t, std::vector<const Piece*> basis) const
    {
        const Piece* named = !o ? t : !t ? o : o->isMadeUp() != t->isMadeUp() ? (o->isMadeUp() ? t : o)
                                           : theirs.hasIds                    ? t
                                                                              : o;
        OutStamp s;
        s.id = named->id();
        s.lineage = named->stamp.descent.lineage;
        s.isMadeUp = (!o || o->isMadeUp()) && (!t || t->isMadeUp());
        for (const Piece* p : basis)
            if (p)
                s.basis.push_back(&p->stamp);
        return s;
    }

    // Copies a merge of a library without ids took in: a piece that only
    // one side holds, its id made up, whose version is one of a piece the
    // other side holds (the same, or one it was made from; a bank's presets
    // all so of that bank's), which the merge pairs with a piece of the
    // first side in another version, or that the first side deleted in
    // another version (the merge keeps it against that deletion); the only
    // such piece. (A host that read
    // the library without ids while it knew an older version of that piece
    // could not pair them; the merge pairs them by id, or by the presets a
    // bank holds.) It is that piece: it is not kept, and tombstones of it
    // (in folded, of no deleter) tell the hosts that took it in. Such a
    // tombstone names the copy's version as it was taken; a host that held
    // the copy on may have given it a later version of that piece since (read
    // from a library without ids), so it does not keep the copy: the copy
    // is still taken for the piece, also where base holds the copy as
    // taken in (changed since where that host held it on: a preset added).
    CLibraryTombstones folded{};
    // Deletions of pieces under ids a host stored, each taken for the piece
    // that a tombstone of a made-up id deletes (the record it deleted is the
    // piece's version or a later one of it): the made-up id gives way to the
    // stored one, so a host that knows the piece by that id alone takes it
    // for deleted as this host does, and keeps no version of it that the
    // deleter had seen.
    CLibraryTombstones reburied{};
    // The versions deletions deleted that a merge kept a piece against
    // (changed apart from the deletion, or in what it holds): the version
    // kept is made from the deleted one too, so that a later deletion of
    // it deletes that one with it (the library keeps no tombstone beside a
    // piece it holds) and a copy of the deleted version written back stays
    // deleted. Kept in a deque: the stamps of a merge's pieces point here.
    // Not a deletion of another id, nor one whose versions are not known.
    std::deque<Stamp> keptAgainst{};
    OutStamp keptAgainstDeletion(OutStamp stamp, const Piece& kept, const CLibraryTombstone* tombstone)
    {
        if (!tombstone || tombstone->id != kept.id() || tombstone->deleter == kNoDeleter ||
            tombstone->descent.isMadeUp || !tombstone->version.revision || kept.isMadeUp() ||
            !kept.version().revision)
            return stamp;
        keptAgainst.push_back(Stamp{tombstone->id, tombstone->version, tombstone->descent});
        stamp.basis.push_back(&keptAgainst.back());
        return stamp;
    }
    void reburyUnderStoredId(const Piece& piece, const CLibraryTombstone& tombstone)
    {
        if (piece.isMadeUp() || !tombstone.descent.isMadeUp || piece.id() == tombstone.id)
            return;
        CLibraryTombstone t = tombstone;
        t.id = piece.id();
        t.version = piece.version();
        t.descent = piece.stamp.descent;
        t.record = 0;
        reburied.push_back(std::move(t));
    }
    // The tombstone of the side holding an earlier version of a preset that
    // deleted its later version, read from a library without ids under an
    // id made up from that record, or null.
    static const CLibraryTombstone* deletionOfLaterAsCopy(const Piece& later, const Side& earlierSide)
    {
        bool covers = false;
        const CLibraryTombstone* t = earlierSide.tombstoneOf(later, nullptr, covers);
        if (!t || !covers || !t->descent.isMadeUp || t->id == later.id() || t->deleter == kNoDeleter ||
            t->version.hash != later.version().hash)
            return nullptr;
        return t;
    }
    // Per side, the pieces of the other that stand so to be copied: by the
    // hashes of their versions.
    struct Copied {
        std::unordered_multimap<uint64_t, const Piece*> ofOurs;   // for copies theirs holds
        std::unordered_multimap<uint64_t, const Piece*> ofTheirs; // for copies ours holds
    };
    static Copied copiedOf(const std::vector<Trio>& trios)
    {
        Copied out;
        auto index = [](std::unordered_multimap<uint64_t, const Piece*>& into, const Piece& piece) {
            into.emplace(piece.version().hash, &piece);
            for (const CLibraryVersion& v : piece.stamp.descent.ancestors)
                into.emplace(v.hash, &piece);
        };
        for (const Trio& trio : trios) {
            if (trio.ours && trio.theirs && trio.ours->record != trio.theirs->record) {
                index(out.ofOurs, *trio.ours);
                index(out.ofTheirs, *trio.theirs);
            }
            // A piece one side deleted in another version than the other
            // holds: the side that deleted it knew it by that version.
            if (trio.base && !trio.ours && trio.theirs && trio.base->record != trio.theirs->record)
                index(out.ofTheirs, *trio.theirs);
            if (trio.base && trio.ours && !trio.theirs && trio.base->record != trio.ours->record)
                index(out.ofOurs, *trio.ours);
        }
        return out;
    }
    bool isCopy(const Piece& piece, bool isOurs, const Copied& copied, uint64_t bank)
    {
        if (!piece.isMadeUp())
            return false;
        const auto& of = isOurs ? copied.ofTheirs : copied.ofOurs;
        const Piece* original = nullptr;
        auto findOriginal = [&](uint64_t hash) {
            auto [from, to] = of.equal_range(hash);
            for (auto it = from; it != to; ++it) {
                if (original && original != it->second)
                    return false; // a copy of which of them?
                original = it->second;
            }
            return true;
        };
        if (!findOriginal(piece.version().hash))
            return false;
        // A bank the other side took already for the piece it copies (its
        // tombstone of no deleter tells so), that a host which held it on
        // has changed since: a later version of that piece.
        // Or one that no host took so yet, changed since it was made up from
        // a library without ids, which held that bank in the very version
        // the other side holds (the host that made it up knew an older
        // one): every version it was made from is one of that bank's, and
        // every preset of it one of the bank's presets, or made from one.
        bool isLater = false;
        bool byDescent = false;
        if (!original && !bank) {
            const Side& holder = isOurs ? theirs : ours;
            auto at = holder.tombstoneAt.find(piece.id());
            if (at == holder.tombstoneAt.end()) {
                if (piece.stamp.descent.ancestors.empty() || piece.presets.empty())
                    return false;
                byDescent = true;
            } else {
                const CLibraryTombstone& taken = holder.tombstones[at->second];
                if (taken.deleter != kNoDeleter ||
                    !presetlibrary::isAtOrBefore(taken.version, taken.descent, piece.version(), piece.stamp.descent))
                    return false;
            }
            for (const CLibraryVersion& v : piece.stamp.descent.ancestors)
                if (!findOriginal(v.hash))
                    return false;
            isLater = original != nullptr;
        }
        if (!original)
            return false;
        // A copy a merge kept beside another version of its line, changed
        // apart from it, is a preset of its own, also where the versions of
        // that line were made up from a library without ids: it holds the
        // version the other side holds under the line's id only because
        // that side is the host whose version it is.
        if (piece.stamp.descent.lineage && piece.stamp.root() == original->stamp.root() && piece.id() != original->id())
            return false;
        // A bank's presets that the piece lacks (added to the copy) go
        // into it, but those the other side deleted; one made from a
        // preset of it (renamed or changed in the copy) is a later version
        // of that preset.
        std::vector<const Piece*> added;
        std::vector<Later> laterPresets;
        for (const Piece& preset : piece.presets) {
            bool isOlder = false;
            const Piece* earlier = nullptr;
            int earlierCount = 0;
            for (const Piece& kept : original->presets) {
                isOlder |= isAtOrBefore(preset, kept);
                if (isAtOrBefore(kept, preset)) {
                    earlier = &kept;
                    ++earlierCount;
                }
            }
            if (isOlder)
                continue;
            if (bank)
                return false; // it holds what the piece does not
            bool covers = false;
            (isOurs ? theirs : ours).tombstoneOf(preset, nullptr, covers);
            if (covers)
                continue;
            if (earlierCount == 1)
                laterPresets.push_back({original, &piece, earlier, &preset, isOurs});
            else if (byDescent)
                return false; // a preset of its own: a bank of its own
            else
                added.push_back(&preset);
        }
        if (isLater)
            later.push_back({original, &piece, nullptr, nullptr, isOurs});
        later.insert(later.end(), laterPresets.begin(), laterPresets.end());
        for (const Piece* preset : added)
            moved.push_back({original, &piece, preset});
        fold(piece, bank);
        for (const Piece& preset : piece.presets)
            if (std::find(added.begin(), added.end(), &preset) == added.end())
                fold(preset, piece.id());
        return true;
    }
    // Keeps in folded the tombstone of a piece taken for another (in the
    // bank of that id, when not 0).
    void fold(const Piece& p, uint64_t inBank)
    {
        CLibraryTombstone tombstone;
        tombstone.id = p.id();
        tombstone.version = p.version().revision ? p.version() : CLibraryVersion{1, p.version().hash};
        tombstone.descent = p.stamp.descent;
        tombstone.descent.isMadeUp = true;
        tombstone.deleter = kNoDeleter;
        tombstone.bank = inBank;
        folded.push_back(std::move(tombstone));
    }
    // The presets of copies of banks that go into the bank each copies.
    struct Moved {
        const Piece* into;
        const Piece* copy;
        const Piece* preset;
    };
    std::vector<Moved> moved{};
    // Later versions a copy holds of the bank it was taken for (into): its
    // name (the copy renamed since), or one of its presets (of), changed
    // in the copy (preset).
    struct Later {
        const Piece* into;
        const Piece* copy;
        const Piece* of;
        const Piece* preset;
        bool isOurs; // the copy is this side's
    };
    std::vector<Later> later{};

    // Whether this side's piece was changed here since base, while this
    // host could not store the library.
    bool isChangedHere(const Trio& trio) const
    {
        return !isKnownOnly && (!trio.base || trio.ours->record != trio.base->record);
    }
    // Whether base held that tombstone already: what it deletes was told.
    bool wasKnown(const CLibraryTombstone& tombstone) const { return base.tombstoneAt.count(tombstone.id) > 0; }

    // What a deleter of this host hears of a piece of its own deletion kept
    // as another host changed it: that it was changed there while this host
    // could not store its deletion, or, once the deletion was stored, that
    // it is back.
    CLibraryMergeNote::Kind keptAgainstOwnDeletion(const CLibraryTombstone& tombstone, bool isBank) const
    {
        if (!isKnownOnly && !wasKnown(tombstone))
            return isBank ? CLibraryMergeNote::kBankChangedThere : CLibraryMergeNote::kPresetChangedThere;
        return isBank ? CLibraryMergeNote::kBankBack : CLibraryMergeNote::kPresetBack;
    }

    // The presets of a bank kept against the other side's deletion of it
    // (or kept where the other side lacks it): without those the deleter
    // deleted on their own (not with the bank), nor those it deleted with
    // the bank in a later version than the one kept (renamed or changed
    // there, then deleted: the version kept is one the deleter had left
    // behind, and it goes as an unchanged piece goes). One this host deleted on
    // its own that comes back so, changed by a host that had not seen the
    // deletion, is told as in a bank both hold; so is one deleted here with
    // the bank whose version kept was changed apart from the one deleted
    // (the bank's message tells nothing of the version held here, renamed
    // say, that gave way to it).
    void copyPresets(const Piece& bank, const Side& deleter, const CLibraryTombstone* bankTombstone, OutBank& out)
    {
        for (const Piece& preset : bank.presets) {
            bool covers = false;
            const CLibraryTombstone* t = deleter.tombstoneOf(preset, nullptr, covers);
            const bool withBank =
                t && t->bank && (t->bank == bank.id() || (bankTombstone && t->bank == bankTombstone->id));
            if (covers && (!withBank || t->version.hash != preset.version().hash))
                continue;
            OutPreset kept;
            kept.record = preset.record;
            kept.stamp = stampOf(&preset, nullptr, {&preset});
            out.presets.push_back(std::move(kept));
            const bool isApart =
                t && !covers &&
                !presetlibrary::isAtOrBefore(t->version, t->descent, preset.version(), preset.stamp.descent);
            if (&deleter == &ours && t && (!withBank || isApart) && t->deleter == self)
                note(preset.id(), keptAgainstOwnDeletion(*t, false), bank.name, displayOf(preset.name), CString(), displayOf(preset.name));
        }
    }

    // Whether the deleter's tombstones delete the whole bank as it stands:
    // its name's version and every preset of it.
    static bool deletesAll(const Piece& bank, const Side& deleter)
    {
        // A tombstone of its whole record (all an earlier version keeps).
        if (auto at = deleter.tombstoneAt.find(bank.id());
            at != deleter.tombstoneAt.end() && deletesWhole(deleter.tombstones[at->second], bank))
            return true;
        for (const Piece& preset : bank.presets) {
            bool covers = false;
            bool deleted = false;
            deleter.tombstoneOf(preset, nullptr, covers);
            if (!covers && !(deleter.keptAs(preset, deleted) == nullptr && deleted))
                return false;
        }
        return true;
    }

    // A preset of the merged bank, as the writer takes it.
    static OutPreset presetOf(const Piece& piece, OutStamp stamp)
    {
        OutPreset preset;
        preset.record = piece.record;
        preset.content = piece.content;
        preset.stamp = std::move(stamp);
        return preset;
    }

    // Names a version kept beside another version of its preset "<name>
    // (n)", the first n no preset of the bank has (taken, which takes it):
    // its display name in the bank.
    static CString nameApart(const Piece& piece, OutPreset& out, std::vector<CString>& taken)
    {
        CString prefix;
        CString display;
        splitPresetName(piece.name, prefix, display);
        CString name;
        for (int32_t n = 2; name.isEmpty() || std::find(taken.begin(), taken.end(), name) != taken.end(); ++n) {
            name = display;
            name.append(CString(" ("));
            name.append(CString::fromInt(n));
            name.append(CString(")"));
        }
        taken.push_back(name);
        CString full = prefix;
        full.append(CString(":"));
        full.append(name);
        out.rename = full;
        return name;
    }

    // A preset one side holds, kept against the other side's deletion or
    // lack of it: where it went in the bank, and the note that names it
    // (kNoNote: none).
    static constexpr size_t kNoNote = SIZE_MAX;
    struct KeptAlone {
        size_t at;
        const Piece* piece;
        size_t note;
        bool isOurs;
    };
    // Each preset kept so that stands in the bank beside another version of
    // its preset, changed apart from it, under the same name (one kept as a
    // copy of its line beside the version the other side deleted) takes a
    // name of its own, as a copy does, and its note names that.
    void nameKeptApart(const std::vector<KeptAlone>& keptAlone, OutBank& bank, const Piece& ourBank,
                       const Piece& theirBank, std::vector<CString>& taken)
    {
        std::unordered_map<const char*, const Piece*> sourceOf;
        for (const Piece* side : {&ourBank, &theirBank})
            for (const Piece& piece : side->presets)
                sourceOf.emplace(piece.record.data(), &piece);
        auto nameOf = [](const OutPreset& out, const Piece& source) {
            return displayOf(out.rename.isEmpty() ? source.name : out.rename);
        };
        for (const KeptAlone& k : keptAlone) {
            const Piece& piece = *k.piece;
            const CString display = nameOf(bank.presets[k.at], piece);
            const bool isNamedAlike = std::any_of(bank.presets.begin(), bank.presets.end(), [&](const OutPreset& out) {
                auto found = sourceOf.find(out.record.data());
                if (&out == &bank.presets[k.at] || found == sourceOf.end())
                    return false;
                const Piece& other = *found->second;
                return other.stamp.root() == piece.stamp.root() && orderOf(other, piece) == Order::apart &&
                       nameOf(out, other) == display;
            });
            if (!isNamedAlike)
                continue;
            const CString name = nameApart(piece, bank.presets[k.at], taken);
            if (k.note != kNoNote)
                (k.isOurs ? notes[k.note].here : notes[k.note].there) = name;
        }
    }

    // The pieces of the bank being merged that one side alone holds under
    // ids made up, neither side's base holding them: where each stands in
    // presetTrios. And those a merge took for a copy it keeps (not kept
    // again on their own).
    const std::vector<Trio>* presetTrios = nullptr;
    std::unordered_map<const Piece*, size_t> aloneAt{};
    std::unordered_set<const Piece*> takenAsCopy{};

    // Of a version kept as a copy beside another version of its preset
    // changed apart from it (other, ours when ourIsCopy), the piece the
    // other side alone holds, under an id made up, with its content under
    // another name: the only such piece, not yet merged.
    const Piece* heldCopyOf(const Trio& trio, const Piece& other, bool ourIsCopy) const
    {
        if (!presetTrios)
            return nullptr;
        const size_t at = (size_t)(&trio - presetTrios->data());
        const Piece* found = nullptr;
        for (const auto& [piece, where] : aloneAt) {
            const Trio& alone = (*presetTrios)[where];
            if ((ourIsCopy ? alone.theirs : alone.ours) != piece || piece->content != other.content ||
                piece->name == other.name || piece->content.empty())
                continue;
            if (found || where < at)
                return nullptr;
            found = piece;
        }
        return found;
    }

    // Both versions of a preset changed apart: the later one (the later
    // revision, then the greater hash: the same whichever host merges)
    // under its id, the other after it as a copy, under an id made from its
    // own and its version (the same in every host that keeps it), named
    // anew when the bank holds its name already.
    void keepBoth(const Trio& trio, const Piece& theirBank, OutBank& bank, const CString& bankName,
                  std::vector<CString>& taken)
    {
        const Piece& o = *trio.ours;
        const Piece& t = *trio.theirs;
        const bool oursKeepsId = !(o.version() < t.version());
        const Piece& main = oursKeepsId ? o : t;
        const Piece& other = oursKeepsId ? t : o;
        OutStamp kept = stampOf(&o, &t, {&main, trio.base});
        const uint64_t keptId = kept.id;
        const uint64_t keptLine = kept.lineage ? kept.lineage : kept.id;
        bank.presets.push_back(presetOf(main, std::move(kept)));
        // A copy there of a third version of the line, changed apart from
        // this one and kept beside it under its name: this version, which
        // no other host has seen, takes a name of its own.
        CString mainName = displayOf(main.name);
        if (oursKeepsId && std::any_of(theirBank.presets.begin(), theirBank.presets.end(), [&](const Piece& p) {
                bool covers = false;
                bool deleted = false;
                return p.id() != t.id() && p.stamp.descent.lineage && p.stamp.root() == o.stamp.root() &&
                       displayOf(p.name) == mainName && orderOf(o, p) == Order::apart &&
                       !ours.tombstoneOf(p, nullptr, covers) && !ours.keptAs(p, deleted) && !deleted;
            }))
            mainName = nameApart(o, bank.presets.back(), taken);
        // The other side may hold that copy already under an id made up (a
        // merge kept it so and a library without ids was read since, which
        // told nothing of what the copy was made from): the one piece that
        // side alone holds with this version's content under a name of its
        // own. It is that copy, not a preset beside it, and the hosts that
        // took it in under the made-up id take it for the copy.
        const Piece* held = heldCopyOf(trio, other, !oursKeepsId);
        OutPreset copy = presetOf(held ? *held : other, OutStamp());
        copy.stamp.id = copyIdOf(other);
        copy.stamp.lineage = keptLine;
        copy.stamp.isMadeUp = other.isMadeUp();
        copy.stamp.basis.push_back(other.version().revision ? &other.stamp : trio.base ? &trio.base->stamp : nullptr);
        const CString display = displayOf((held ? *held : other).name);
        const CString name = !held && std::count(taken.begin(), taken.end(), display) > 1
                                 ? nameApart(other, copy, taken)
                                 : display;
        bank.presets.push_back(std::move(copy));
        if (held) {
            takenAsCopy.insert(held);
            fold(*held, 0);
        }
        const CString was = displayOf((trio.base ? trio.base : trio.ours)->name);
        // Told by this side's piece (id) and the other side's (otherId).
        const uint64_t copyId = copyIdOf(other);
        note(oursKeepsId ? keptId : copyId,
             isChangedHere(trio) ? CLibraryMergeNote::kPresetChangedOnBoth : CLibraryMergeNote::kPresetChangedApart,
             bankName, was, oursKeepsId ? mainName : name, oursKeepsId ? name : displayOf(t.name), CString(),
             oursKeepsId ? copyId : keptId);
    }

    // Whether a version made up under the deleted id is one the other
    // piece, under a stored id, holds or was made from: a library without
    // ids was paired with the deleted piece by no more than its content,
    // and nothing of that piece comes back.
    static bool isGuessOf(const Piece& made, const Piece& stored)
    {
        return made.isMadeUp() && !stored.isMadeUp() && isAtOrBefore(made, stored);
    }
    // Whether a preset that only one side holds, under the id of a preset
    // deleted, is such a guess of a preset the other side's bank holds
    // under another id: that preset, not the deleted one changed since.
    static bool isGuessIn(const Piece& made, const Piece& otherBank)
    {
        return std::any_of(otherBank.presets.begin(), otherBank.presets.end(), [&](const Piece& stored) {
            return stored.id() != made.id() && isGuessOf(made, stored);
        });
    }

    // A later version of a preset that the other side's bank holds under
    // another id, of another line: a host that held the preset in a version
    // changed apart from this one read this one from a library without ids,
    // could not pair the two, and changed it since under the id it made up.
    // That piece, or null.
    static const Piece* changedSinceIn(const Piece& preset, const Piece& otherBank, uint64_t otherId)
    {
        for (const Piece& p : otherBank.presets)
            if (p.id() != preset.id() && p.id() != otherId && p.stamp.root() != preset.stamp.root() &&
                isAtOrBefore(preset, p) && !isAtOrBefore(p, preset))
                return &p;
        return nullptr;
    }

    // Whether the other side's bank holds a guess of that preset under
    // another id.
    static bool isGuessedIn(const Piece& stored, const Piece& otherBank)
    {
        return std::any_of(otherBank.presets.begin(), otherBank.presets.end(), [&](const Piece& made) {
            return made.id() != stored.id() && isGuessOf(made, stored);
        });
    }

    // Whether the piece kept is, under another id, the one held (at its
    // version or an earlier one) beside the version the tombstone deletes,
    // changed apart from it.
    static bool isHeldApartFrom(const Piece& kept, const Piece& held, const CLibraryTombstone& tombstone)
    {
        return isAtOrBefore(kept, held) &&
               !presetlibrary::isAtOrBefore(tombstone.version, tombstone.descent, kept.version(), kept.stamp.descent);
    }

    // A preset or bank paired with the other side's version of it under
    // another id (made up from a library without ids, which holds no
    // tombstones) while a side holds a tombstone of the other's id that
    // deletes an earlier version: deleted by a host that had not seen the
    // version kept, told once as a deletion of the piece itself would be.
    // Not where the tombstone deletes a version changed apart from the one
    // kept while the tombstone's side holds a later one under the other id:
    // that host held both versions, as two pieces, changed the one and
    // deleted only its other one. Where it holds the one kept as it is here,
    // its store does not tell whether it deleted before it read that one or
    // after: told to this side (the deletion of a version it had not seen,
    // true either way). A bank is told by the name the merge keeps
    // (bankName).
    void tellDeletedUnderOwnId(const Piece& o, const Piece& t, const Trio& trio, const CString& bankName,
                               const CString& was, bool isBank = false)
    {
        using Note = CLibraryMergeNote;
        if (auto at = theirs.tombstoneAt.find(o.id()); at != theirs.tombstoneAt.end()) {
            const CLibraryTombstone& tombstone = theirs.tombstones[at->second];
            if (tombstone.deleter != self && tombstone.deleter != kNoDeleter && !wasKnown(tombstone) &&
                !isAtOrBefore(o, tombstone) && !isGuessOf(o, t) &&
                !(isHeldApartFrom(o, t, tombstone) && !isAtOrBefore(t, o)))
                note(o.id(),
                     isChangedHere(trio) ? (isBank ? Note::kBankDeletedThere : Note::kPresetDeletedThere)
                                         : (isBank ? Note::kBankDeletedApart : Note::kPresetDeletedApart),
                     bankName, was, isBank ? bankName : displayOf(o.name), CString());
        }
        if (auto at = ours.tombstoneAt.find(t.id()); at != ours.tombstoneAt.end()) {
            const CLibraryTombstone& tombstone = ours.tombstones[at->second];
            if (tombstone.deleter == self && !isAtOrBefore(t, tombstone) && !isGuessOf(t, o) &&
                !isHeldApartFrom(t, o, tombstone))
                note(t.id(), keptAgainstOwnDeletion(tombstone, isBank), bankName, was, CString(),
                     isBank ? bankName : displayOf(t.name));
        }
    }

    // Whether a copy this side holds of a version that the other side holds
    // under another id of its line (there) is the only piece the merge
    // keeps of that version: this side holds that id in a version changed
    // apart from the other's, the other side keeps no copy of this one, and
    // so the merge of that id keeps this side's version in place of the
    // other's, leaving that version to the copy.
    bool isOnlyCopyOf(const Piece& copy, const Piece& there, const Piece& ourBank) const
    {
        const auto held = std::find_if(ourBank.presets.begin(), ourBank.presets.end(),
                                       [&](const Piece& p) { return p.id() == there.id(); });
        if (held == ourBank.presets.end() || held->record == there.record || orderOf(*held, there) != Order::apart)
            return false;
        bool deleted = false;
        if (theirs.keptAs(*held, deleted) || deleted)
            return false;
        return ours.keptAs(there, deleted) == &copy;
    }

    // A preset of one side, its id made up, that the other side took for
    // the piece of its bank it copies (a tombstone of no deleter names its
    // id, at the version taken) and that a host holding it on changed
    // since: a later version of that piece. The piece of the other side's
    // bank it was taken for (the only one at or after the version taken),
    // or null.
    static const Piece* takenFor(const Piece& preset, const CLibraryTombstone* tombstone, bool covers,
                                 const Piece& otherBank)
    {
        if (!preset.isMadeUp() || !tombstone || covers || tombstone->deleter != kNoDeleter ||
            tombstone->id != preset.id())
            return nullptr;
        const Piece* into = nullptr;
        for (const Piece& p : otherBank.presets)
            if (p.id() != preset.id() &&
                presetlibrary::isAtOrBefore(tombstone->version, tombstone->descent, p.version(), p.stamp.descent)) {
                if (into)
                    return nullptr; // taken for which of them?
                into = &p;
            }
        return into;
    }
    // Whether a version was made from the record given.
    static bool isMadeFrom(const Piece& piece, std::string_view record)
    {
        const uint64_t hash = libraryRecordHash(record.data(), record.size());
        return std::any_of(piece.stamp.descent.ancestors.begin(), piece.stamp.descent.ancestors.end(),
                           [&](const CLibraryVersion& v) { return v.hash == hash; });
    }

    // The merged presets of a bank both sides hold, into bank.
    void mergePresets(const Piece* baseBank, const Piece& ourBank, const Piece& theirBank, const CString& bankName,
                      OutBank& bank)
    {
        // The display names the bank may hold, for a copy to differ from.
        std::vector<CString> taken;
        for (const Piece* side : {&ourBank, &theirBank})
            for (const Piece& piece : side->presets)
                taken.push_back(displayOf(piece.name));
        const Pieces none;
        const std::vector<Trio> trios =
            arrange(baseBank ? baseBank->presets : none, ourBank.presets, theirBank.presets, isKnownOnly, base, ours,
                    theirs);
        const Copied copied = copiedOf(trios);
        std::vector<KeptAlone> keptAlone;
        presetTrios = &trios;
        aloneAt.clear();
        takenAsCopy.clear();
        for (size_t i = 0; i < trios.size(); ++i)
            if (!trios[i].base && (trios[i].ours == nullptr) != (trios[i].theirs == nullptr)) {
                const Piece* piece = trios[i].ours ? trios[i].ours : trios[i].theirs;
                if (piece->isMadeUp())
                    aloneAt.emplace(piece, i);
            }
        // Later versions of pieces a side took them for (see takenFor).
        std::vector<std::pair<const Piece*, const Piece*>> laterOf;
        for (const Trio& trio : trios) {
            const Piece* b = trio.base;
            const Piece* o = trio.ours;
            const Piece* t = trio.theirs;
            if ((o && takenAsCopy.count(o)) || (t && takenAsCopy.count(t)))
                continue;
            const CString was = displayOf((b ? b : o ? o : t)->name);
            // Theirs under this id only a guess of a preset this bank holds
            // under another, stored id: that preset, and none of this one.
            // Not where theirs took this side's preset for a copy of that
            // guess (a tombstone of no deleter of its version): the two are
            // one preset, which neither side's guess may take away.
            if (o && t && isGuessIn(*t, ourBank) && !theirs.isTakenAsCopy(*o))
                t = nullptr;
            // Ours under this id only a guess of a preset their bank holds
            // under another, stored id, beside a stored version there under
            // this one: the guess is that other preset, which their bank
            // keeps, and this id keeps theirs as it stands (kept beside the
            // guess, it would stand twice, and the guess would pass for a
            // version of this id to a host that deleted it).
            if (o && t && o->id() == t->id() && !t->isMadeUp() && isGuessIn(*o, theirBank) &&
                !ours.isTakenAsCopy(*t)) {
                bank.presets.push_back(presetOf(*t, stampOf(o, t, {t})));
                continue;
            }
            if (o && t) {
                if (o->id() != t->id())
                    tellDeletedUnderOwnId(*o, *t, trio, bankName, was);
                if (o->record == t->record) {
                    bank.presets.push_back(presetOf(*t, stampOf(o, t, {o, t})));
                    continue;
                }
                switch (orderOf(*o, *t)) {
                case Order::same:
                    bank.presets.push_back(presetOf(*t, stampOf(o, t, {t})));
                    continue;
                case Order::before:
                case Order::after: {
                    // The later version (an older one here or there, such
                    // as a copy written back, changes nothing). One that is
                    // a guess under the earlier one's id (a library without
                    // ids paired with that piece by its content alone) stays
                    // a guess: the earlier version stored under that id
                    // tells nothing of what the later was made from.
                    // A later version made up under another id, paired
                    // with the earlier one's stored id (a host changed a
                    // piece it read from a library without ids, which the
                    // other side took for this one): a new version of
                    // that id, made from the one stored under it.
                    const Piece& later = orderOf(*o, *t) == Order::before ? *t : *o;
                    // The side that holds the earlier version deleted the
                    // later one as it read it from a library without ids,
                    // under an id made up from its record (it could not
                    // pair it with its own): that deletion is this preset's,
                    // kept under its id, as its deleter saw it.
                    if (const CLibraryTombstone* deleted = deletionOfLaterAsCopy(later, &later == o ? theirs : ours)) {
                        reburyUnderStoredId(later, *deleted);
                        continue;
                    }
                    const Piece& earlier = &later == t ? *o : *t;
                    const bool isOfStoredId = o->id() != t->id() && later.isMadeUp() && !earlier.isMadeUp();
                    OutStamp stamp = stampOf(o, t, {isOfStoredId ? &earlier : &later});
                    stamp.isMadeUp |= later.isMadeUp() && o->id() == t->id();
                    bank.presets.push_back(presetOf(later, std::move(stamp)));
                    continue;
                }
                case Order::apart: {
                    // Kept already as a copy there (or deleted as one), or
                    // changed there since under an id made up for it: that
                    // piece holds this version's line on, and the id keeps
                    // theirs.
                    bool deleted = false;
                    const Piece* copy = theirs.keptAs(*o, deleted);
                    if (!copy && !deleted)
                        copy = changedSinceIn(*o, theirBank, t->id());
                    if (copy || deleted) {
                        bank.presets.push_back(presetOf(*t, stampOf(o, t, {t})));
                        // Told unless this side holds that version already
                        // (under an id made up from a library without ids).
                        const bool isHeld = std::any_of(ourBank.presets.begin(), ourBank.presets.end(),
                                                        [&](const Piece& p) { return &p != o && p.record == t->record; });
                        if (copy && !isHeld)
                            note(copy->id(), CLibraryMergeNote::kPresetChangedApart, bankName, was,
                                 displayOf(copy->name), displayOf(t->name), CString(), t->id());
                        continue;
                    }
                    // Theirs kept already as a copy here (or deleted as
                    // one), or changed here since under an id made up for it.
                    if (ours.keptAs(*t, deleted) || deleted || changedSinceIn(*t, ourBank, o->id())) {
                        bank.presets.push_back(presetOf(*o, stampOf(o, t, {o})));
                        continue;
                    }
                    keepBoth(trio, theirBank, bank, bankName, taken);
                    continue;
                }
                case Order::unknown: {
                    // A version made up: taken as made from base.
                    const bool changedThere = !b || t->record != b->record;
                    const bool changedHere = !b || o->record != b->record;
                    if (!changedThere || !changedHere) {
                        const Piece& kept = changedThere ? *t : *o;
                        OutStamp stamp = stampOf(o, t, {o, t, b});
                        // Paired by its content alone under another name: no
                        // more than a guess that it is base's renamed, so its
                        // version stays one made up (a version with a stored
                        // id of that record is the same, wherever it stands).
                        if (kept.isMadeUp() && b && kept.name != b->name)
                            stamp.isMadeUp = true;
                        const uint64_t keptId = stamp.id;
                        bank.presets.push_back(presetOf(kept, std::move(stamp)));
                        // Held here as base held it under its stored id, and
                        // taken for a preset of a library without ids by that
                        // guess: the name held here goes, told.
                        if (changedThere && b && !theirs.hasIds && t->isMadeUp() && !b->isMadeUp() &&
                            t->name != b->name && t->content == b->content)
                            note(keptId, CLibraryMergeNote::kPresetTakenForRenamed, bankName, was,
                                 displayOf(o->name), displayOf(t->name));
                    } else
                        keepBoth(trio, theirBank, bank, bankName, taken);
                    continue;
                }
                }
            }
            if (o) {
                // Theirs lacks it: deleted there only by a tombstone.
                bool covers = false;
                const CLibraryTombstone* tombstone = theirs.tombstoneOf(*o, b, covers);
                bool deleted = false;
                const Piece* keptThere = theirs.keptAs(*o, deleted);
                const bool isOnlyCopy = keptThere && isOnlyCopyOf(*o, *keptThere, ourBank);
                if (covers && tombstone)
                    reburyUnderStoredId(*o, *tombstone);
                if (covers || (keptThere && !isOnlyCopy) || deleted || (tombstone && isGuessIn(*o, theirBank)) ||
                    ((!tombstone || tombstone->deleter == kNoDeleter) && isCopy(*o, true, copied, ourBank.id())))
                    continue;
                if (const Piece* into = takenFor(*o, tombstone, covers, theirBank))
                    laterOf.emplace_back(o, into);
                bank.presets.push_back(presetOf(*o, keptAgainstDeletion(stampOf(o, nullptr, {o, b}), *o, tombstone)));
                const size_t noteAt = notes.size();
                if (tombstone) {
                    // Deleted there from an earlier version, or apart from
                    // this one: told once, unless it was this host's own.
                    if (tombstone->deleter != self && tombstone->deleter != kNoDeleter && !wasKnown(*tombstone))
                        note(o->id(),
                             isChangedHere(trio) ? CLibraryMergeNote::kPresetDeletedThere
                                                 : CLibraryMergeNote::kPresetDeletedApart,
                             bankName, was, displayOf(o->name), CString());
                } else if (b && theirsWhole && !isGuessedIn(*o, theirBank) && !isOnlyCopy) {
                    // A library cut short is told as damage.
                    note(o->id(), CLibraryMergeNote::kPresetLackedThere, bankName, was, displayOf(o->name), CString());
                }
                keptAlone.push_back({bank.presets.size() - 1, o, notes.size() > noteAt ? noteAt : kNoNote, true});
                continue;
            }
            // Ours lacks it: deleted here, or added there; or a version of
            // its line this host read under another id and changed since
            // (kept there as a copy beside a version changed apart from it),
            // which that later version stands for; or a copy there of the
            // very version this host holds under another id of its line,
            // which that id keeps (theirs holds it there at an earlier
            // version): a host that read this host's version from a library
            // without ids took it for one changed apart from its own.
            bool covers = false;
            const CLibraryTombstone* tombstone = ours.tombstoneOf(*t, b, covers);
            auto [lineFrom, lineTo] = ours.presetsOfLine.equal_range(t->stamp.root());
            const bool isChangedSince = std::any_of(lineFrom, lineTo, [&](const auto& held) {
                const Piece& h = *held.second;
                if (h.id() == t->id())
                    return false;
                const Order order = orderOf(*t, h);
                return order == Order::before || (order == Order::same && theirs.keepsHeld(h));
            });
            if (covers && tombstone)
                reburyUnderStoredId(*t, *tombstone);
            if (covers || isChangedSince || (tombstone && isGuessIn(*t, ourBank)) ||
                (!tombstone && b && orderOf(*t, *b) != Order::after && orderOf(*t, *b) != Order::apart) ||
                ((!tombstone || tombstone->deleter == kNoDeleter) && !b && isCopy(*t, false, copied, theirBank.id())))
                continue;
            if (const Piece* into = takenFor(*t, tombstone, covers, ourBank))
                laterOf.emplace_back(t, into);
            // Changed there from base's version, which this host deleted,
            // and read from a library without ids (its id made up): base's
            // preset kept against the deletion, under base's id (whose
            // tombstone then goes) as a version made from base's, as a
            // library with ids holds it. Under the made-up id beside that
            // tombstone, a host holding the changed version under base's id
            // would read the tombstone as its deletion. Paired with base by
            // its content alone under another name, its version stays made up.
            OutStamp stamp = keptAgainstDeletion(stampOf(nullptr, t, {t}), *t, tombstone);
            if (tombstone && t->isMadeUp() && b && !b->isMadeUp() && tombstone->id == b->id()) {
                stamp = stampOf(nullptr, b, {t, b});
                stamp.isMadeUp = t->name != b->name;
            }
            const uint64_t keptId = stamp.id;
            bank.presets.push_back(presetOf(*t, std::move(stamp)));
            // Changed there apart from its deletion here: told once.
            if (tombstone) {
                const size_t noteAt = notes.size();
                // Where its version is a guess under that id (a library
                // without ids paired with the deleted preset by its content:
                // made up, yet with the versions it was taken to be made
                // from, which a version whose descent is merely not stored
                // lacks) and this host holds no version of it, the preset
                // deleted here is only guessed to be it, and the guess may
                // bear a name this host never held: told as taken for it.
                const bool isGuessOfDeleted =
                    t->isMadeUp() && !t->stamp.descent.ancestors.empty() && !b && t->id() == tombstone->id;
                if (tombstone->deleter == self)
                    note(keptId,
                         isGuessOfDeleted ? CLibraryMergeNote::kPresetTakenForDeleted
                                          : keptAgainstOwnDeletion(*tombstone, false),
                         bankName, was, CString(), displayOf(t->name));
                keptAlone.push_back({bank.presets.size() - 1, t, notes.size() > noteAt ? noteAt : kNoNote, false});
            }
            // A copy there of a version changed apart from the one this host
            // holds (as the library does, or changed here since), which the
            // library keeps as it is: told once, unless this host holds that
            // version already under another id (its own, kept as the copy).
            const bool isHeldApart = std::any_of(lineFrom, lineTo, [&](const auto& held) {
                return held.second->id() != t->id() && orderOf(*t, *held.second) == Order::same;
            });
            const size_t toldAt = notes.size();
            if (!tombstone && !b && t->stamp.descent.lineage && !isHeldApart)
                for (const Trio& other : trios) {
                    if (notes.size() > toldAt)
                        break;
                    if (!other.ours || !other.theirs || other.ours->stamp.root() != t->stamp.root() ||
                        isAtOrBefore(*other.ours, *t))
                        continue;
                    const Order order = orderOf(*other.ours, *other.theirs);
                    if (order == Order::same) {
                        note(other.ours->id(), CLibraryMergeNote::kPresetChangedApart, bankName,
                             displayOf(other.ours->name), displayOf(other.ours->name), displayOf(t->name), CString(),
                             t->id());
                        continue;
                    }
                    // Told of the copy as of a version changed apart from
                    // this host's, kept under id and name.
                    auto tellApart = [&](uint64_t id, const CString& name) {
                        note(id,
                             isChangedHere(other) ? CLibraryMergeNote::kPresetChangedOnBoth
                                                  : CLibraryMergeNote::kPresetChangedApart,
                             bankName, displayOf((other.base ? other.base : other.ours)->name), displayOf(name),
                             displayOf(t->name), CString(), t->id());
                    };
                    if (order == Order::after)
                        tellApart(other.ours->id(), other.ours->name);
                    else if (order == Order::apart && orderOf(*other.ours, *t) == Order::apart) {
                        // This host's version, kept beside the library's
                        // (under the id or as a copy), is apart from this
                        // copy too: told of it as of the other. Not one
                        // the library kept as a copy that a host, having
                        // seen it there, deleted since: nothing of it is
                        // kept, as the merge of its own piece found.
                        bool deleted = false;
                        const Piece* copy = theirs.keptAs(*other.ours, deleted);
                        if (!copy && deleted)
                            continue;
                        auto kept = std::find_if(bank.presets.begin(), bank.presets.end(), [&](const OutPreset& out) {
                            return out.record == other.ours->record;
                        });
                        if (kept != bank.presets.end()) {
                            tellApart(kept->stamp.id, kept->rename.isEmpty() ? other.ours->name : kept->rename);
                        } else if (copy) {
                            // Kept there as a copy, changed since (renamed,
                            // say): this host's version is held as that copy
                            // is now, not under the name it had here.
                            kept = std::find_if(bank.presets.begin(), bank.presets.end(),
                                                [&](const OutPreset& out) { return out.stamp.id == copy->id(); });
                            const bool isRenamed = kept != bank.presets.end() && !kept->rename.isEmpty();
                            tellApart(copy->id(), isRenamed ? kept->rename : copy->name);
                        } else {
                            tellApart(other.ours->id(), other.ours->name);
                        }
                    }
                }
        }
        nameKeptApart(keptAlone, bank, ourBank, theirBank, taken);
        // Where the bank keeps the piece a later version was taken for as
        // that version was made from it, the piece takes that version (a
        // new one of its id) and the made-up id goes; else both stay.
        for (const auto& taken : laterOf) {
            const Piece* later = taken.first;
            const Piece* into = taken.second;
            auto kept = std::find_if(bank.presets.begin(), bank.presets.end(), [&](const OutPreset& p) {
                return p.stamp.id == into->id() && p.rename.isEmpty() && isMadeFrom(*later, p.record);
            });
            auto held = std::find_if(bank.presets.begin(), bank.presets.end(), [&](const OutPreset& p) {
                return p.stamp.id == later->id() && p.record.data() == later->record.data();
            });
            if (kept == bank.presets.end() || held == bank.presets.end())
                continue;
            kept->record = later->record;
            kept->content = later->content;
            // Kept against a deletion or a lack, and told so: the note names
            // it as the bank now holds it.
            for (const KeptAlone& k : keptAlone)
                if (k.piece == into && k.note != kNoNote)
                    (k.isOurs ? notes[k.note].here : notes[k.note].there) = displayOf(later->name);
            bank.presets.erase(held);
        }
        presetTrios = nullptr;
    }

    // The name a bank both sides hold keeps: the later of the two versions;
    // of two renamed apart, the same one whichever host merges (the later
    // revision, then the greater hash), told. Into basis, the versions the
    // name written was made from.
    const Piece& nameOf(const Trio& trio, std::vector<const Piece*>& basis)
    {
        const Piece* b = trio.base;
        const Piece& o = *trio.ours;
        const Piece& t = *trio.theirs;
        basis = {&o, &t};
        if (o.own == t.own)
            return t;
        const Piece* kept = nullptr;
        switch (orderOf(o, t)) {
        case Order::same:
        case Order::before:
            basis = {&t};
            return t;
        case Order::after:
            basis = {&o};
            return o;
        case Order::apart:
            kept = o.version() < t.version() ? &t : &o;
            basis = {kept};
            break;
        case Order::unknown: {
            // A name made up: taken as given to base's.
            basis = {&o, &t, b};
            const bool renamedThere = !b || t.own != b->own;
            const bool renamedHere = !b || o.own != b->own;
            if (!renamedThere || !renamedHere)
                return renamedThere ? t : o;
            kept = &o;
            break;
        }
        }
        note(kept->id(),
             isChangedHere(trio) && trio.base && o.own != trio.base->own ? CLibraryMergeNote::kBankRenamedOnBoth
                                                                          : CLibraryMergeNote::kBankRenamedApart,
             kept->name, (b ? b : &o)->name, o.name, t.name, kept->name);
        return *kept;
    }

    // The merged banks, into banks.
    void mergeBanks(std::vector<OutBank>& banks)
    {
        const std::vector<Trio> trios =
            arrange(base.pieces, ours.pieces, theirs.pieces, isKnownOnly, base, ours, theirs);
        const Copied copied = copiedOf(trios);
        for (const Trio& trio : trios) {
            const Piece* b = trio.base;
            const Piece* o = trio.ours;
            const Piece* t = trio.theirs;
            const CString& was = (b ? b : o ? o : t)->name;
            OutBank bank;
            if (o && t) {
                std::vector<const Piece*> basis;
                const Piece& named = nameOf(trio, basis);
                if (o->id() != t->id())
                    tellDeletedUnderOwnId(*o, *t, trio, named.name, was, true);
                bank.nameBytes = std::string(named.own);
                bank.stamp = stampOf(o, t, basis);
                mergePresets(b, *o, *t, named.name, bank);
                outAt[o] = outAt[t] = banks.size();
                banks.push_back(std::move(bank));
                continue;
            }
            if (o) {
                // Theirs lacks it: deleted there only by tombstones of its
                // name and of every preset it holds.
                bool covers = false;
                const CLibraryTombstone* tombstone = theirs.tombstoneOf(*o, b, covers);
                if ((covers && deletesAll(*o, theirs)) ||
                    ((!tombstone || tombstone->deleter == kNoDeleter) && isCopy(*o, true, copied, 0)))
                    continue;
                bank.nameBytes = std::string(o->own);
                bank.stamp = keptAgainstDeletion(stampOf(o, nullptr, {o, b}), *o, tombstone);
                copyPresets(*o, theirs, tombstone, bank);
                outAt[o] = banks.size();
                banks.push_back(std::move(bank));
                if (tombstone) {
                    if (tombstone->deleter != self && tombstone->deleter != kNoDeleter && !wasKnown(*tombstone))
                        note(o->id(),
                             isChangedHere(trio) ? CLibraryMergeNote::kBankDeletedThere
                                                 : CLibraryMergeNote::kBankDeletedApart,
                             o->name, was, o->name, CString());
                } else if (b && theirsWhole) {
                    note(o->id(), CLibraryMergeNote::kBankLackedThere, o->name, was, o->name, CString());
                }
                continue;
            }
            // Ours lacks it: deleted here, or added there.
            bool covers = false;
            const CLibraryTombstone* tombstone = ours.tombstoneOf(*t, b, covers);
            // A copy this side took already may be one base holds, changed
            // there since (a preset added to it, say): still taken so.
            if ((covers && deletesAll(*t, ours)) || (!tombstone && b && t->record == b->record) ||
                ((tombstone ? tombstone->deleter == kNoDeleter : !b) && isCopy(*t, false, copied, 0)))
                continue;
            bank.nameBytes = std::string(t->own);
            bank.stamp = keptAgainstDeletion(stampOf(nullptr, t, {t}), *t, tombstone);
            copyPresets(*t, ours, tombstone, bank);
            outAt[t] = banks.size();
            banks.push_back(std::move(bank));
            if (tombstone && tombstone->deleter == self)
                note(t->id(), keptAgainstOwnDeletion(*tombstone, true), t->name, was, CString(), t->name);
        }
        // What a copy changed since it was taken for a bank, where the
        // merge keeps that bank as the copy's change was made from (else
        // the copy's preset is kept beside it, as a preset added to it).
        // A later version a copy holds, made from the one held here (its
        // host read that one), stands for it: a deletion of an earlier
        // version took nothing held here, and a bank that lacks a preset
        // under the bank's id lacks nothing (as under one id, nothing to
        // tell).
        auto forgetDeletionOf = [&](uint64_t id, bool isBank) {
            using Note = CLibraryMergeNote;
            std::erase_if(notes, [&](const Note& n) {
                return n.id == id && (isBank ? n.kind == Note::kBankDeletedApart || n.kind == Note::kBankDeletedThere
                                             : n.kind == Note::kPresetDeletedApart ||
                                                   n.kind == Note::kPresetDeletedThere ||
                                                   n.kind == Note::kPresetLackedThere);
            });
        };
        for (const Later& r : later) {
            auto at = outAt.find(r.into);
            const bool isKept = at != outAt.end();
            OutBank* bank = isKept ? &banks[at->second] : nullptr;
            if (!r.preset) {
                if (!bank)
                    continue;
                if (isMadeFrom(*r.copy, bank->nameBytes)) {
                    bank->nameBytes = std::string(r.copy->own);
                    forgetDeletionOf(r.into->id(), true);
                    continue;
                }
                // Renamed there apart from the copy's name: the bank keeps
                // the name the merge gave it, and its user hears of the other.
                const Piece* named = r.into;
                for (const auto& [piece, index] : outAt)
                    if (index == at->second && piece->own == bank->nameBytes)
                        named = piece;
                const CString& here = r.isOurs ? r.copy->name : named->name;
                if (named->own != r.copy->own)
                    note(r.into->id(), CLibraryMergeNote::kBankRenamedApart, named->name, here, here,
                         r.isOurs ? named->name : r.copy->name, named->name);
                continue;
            }
            OutPreset* kept = nullptr;
            if (bank)
                for (OutPreset& p : bank->presets)
                    if (p.stamp.id == r.of->id() && p.rename.isEmpty() && isMadeFrom(*r.preset, p.record))
                        kept = &p;
            if (!kept) {
                moved.push_back({r.into, r.copy, r.preset});
                continue;
            }
            kept->record = r.preset->record;
            kept->content = r.preset->content;
            forgetDeletionOf(r.of->id(), false);
        }
        // What copies of banks held beside the banks they copy: at the end
        // of those (or, where the merge keeps none, of the library, in a
        // bank of the copy's name and stamp).
        for (const Moved& m : moved) {
            OutPreset preset;
            preset.record = m.preset->record;
            preset.stamp = stampOf(m.preset, nullptr, {m.preset});
            auto at = outAt.find(m.into);
            if (at == outAt.end()) {
                OutBank bank;
                bank.nameBytes = std::string(m.copy->own);
                bank.stamp = stampOf(m.copy, nullptr, {m.copy});
                at = outAt.emplace(m.into, banks.size()).first;
                banks.push_back(std::move(bank));
            }
            banks[at->second].presets.push_back(std::move(preset));
        }
    }
    std::unordered_map<const Piece*, size_t> outAt{}; // where mergeBanks wrote each bank of ours and theirs

    // The tombstones of the merged library: theirs, then those only ours
    // holds (the writer leaves out those of pieces the library holds). Of
    // a piece both deleted, the deletion of the later version, whichever
    // side holds it: a piece deleted, kept as a host changed it without
    // seeing the deletion, and deleted again, stays deleted in every
    // version up to the last one deleted (a copy of the file written back
    // with the first deletion forgets nothing). Of one version, this
    // host's own deletion that it could not store yet: by it this host
    // hears of the piece when a version that had not seen it comes back.
    // Else a preset's deletion on its own, where it deletes all that a
    // deletion with its bank does: a bank kept as another host changed it
    // brings back the presets deleted with it, not one deleted before.
    CLibraryTombstones tombstones() const
    {
        CLibraryTombstones out = theirs.tombstones;
        for (const CLibraryTombstone& t : ours.tombstones) {
            auto at = theirs.tombstoneAt.find(t.id);
            if (at == theirs.tombstoneAt.end()) {
                out.push_back(t);
                continue;
            }
            CLibraryTombstone& there = out[at->second];
            const bool deletesAllThere =
                presetlibrary::isAtOrBefore(there.version, there.descent, t.version, t.descent);
            const bool deletesLater =
                deletesAllThere && !presetlibrary::isAtOrBefore(t.version, t.descent, there.version, there.descent);
            if (deletesLater)
                there = t;
            else if (t.deleter == self && there.deleter != self && !wasKnown(t) && deletesAllThere)
                there = t;
            else if (!t.bank && there.bank && deletesAllThere)
                there = t;
        }
        out.insert(out.end(), folded.begin(), folded.end());
        std::unordered_set<uint64_t> buried;
        for (const CLibraryTombstone& t : out)
            buried.insert(t.id);
        for (const CLibraryTombstone& t : reburied)
            if (buried.insert(t.id).second)
                out.push_back(t);
        return out;
    }
};

// Whether the library on disk (theirs) accounts for every bank and preset
// of what this process knew, told by the stamps alone: it holds each at its
// version or a later one, or a tombstone of it at its version or a later
// one; it holds nothing this process knew deleted, no deletion of a piece
// at an earlier version than this process knew it deleted (a copy of the
// file written back), and no copy of a version changed apart from one this
// process holds. Then nothing of known is to be kept and nothing is to be
// told; false also where either has no stamps to tell.
bool accountsFor(const CByteBlock& theirs, const CByteBlock& known)
{
    std::vector<Stamp> knownStamps, theirStamps;
    CLibraryTombstones knownTombstones, theirTombstones;
    if (!readStampsOnly(known, knownStamps, knownTombstones) || !readStampsOnly(theirs, theirStamps, theirTombstones))
        return false;
    std::unordered_map<uint64_t, const Stamp*> held;
    for (const Stamp& s : theirStamps)
        held.emplace(s.id, &s);
    std::unordered_map<uint64_t, const CLibraryTombstone*> buried;
    for (const CLibraryTombstone& t : theirTombstones)
        buried.emplace(t.id, &t);
    std::unordered_set<uint64_t> knownIds, knownLines;
    for (const Stamp& s : knownStamps) {
        knownIds.insert(s.id);
        knownLines.insert(s.root());
        if (auto found = held.find(s.id); found != held.end()) {
            if (!presetlibrary::isAtOrBefore(s.version, s.descent, found->second->version, found->second->descent))
                return false;
        } else if (auto gone = buried.find(s.id);
                   gone == buried.end() || !presetlibrary::isAtOrBefore(s.version, s.descent, gone->second->version, gone->second->descent)) {
            return false;
        }
    }
    // The versions this process knew deleted, and whether the id of one
    // was made up: a piece it does not know by id whose version, or one it
    // was made from, is one of them may be the one deleted (the merge
    // tells, as Side::tombstoneOf does).
    std::unordered_map<uint64_t, bool> buriedVersions;
    for (const CLibraryTombstone& t : knownTombstones) {
        if (held.count(t.id))
            return false;
        if (auto gone = buried.find(t.id);
            gone != buried.end() &&
            !presetlibrary::isAtOrBefore(t.version, t.descent, gone->second->version, gone->second->descent))
            return false;
        buriedVersions[t.version.hash] |= t.descent.isMadeUp;
        for (const CLibraryVersion& v : t.descent.ancestors)
            buriedVersions[v.hash] |= t.descent.isMadeUp;
    }
    auto mayBeBuried = [&](const Stamp& s, uint64_t hash) {
        auto found = buriedVersions.find(hash);
        return found != buriedVersions.end() && (found->second || s.descent.isMadeUp);
    };
    for (const Stamp& s : theirStamps) {
        if (s.descent.lineage && !knownIds.count(s.id) && knownLines.count(s.root()))
            return false;
        if (!knownIds.count(s.id) &&
            (mayBeBuried(s, s.version.hash) ||
             std::any_of(s.descent.ancestors.begin(), s.descent.ancestors.end(),
                         [&](const CLibraryVersion& v) { return mayBeBuried(s, v.hash); })))
            return false;
    }
    return true;
}

} // namespace

CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours,
                             CLibraryMergeNotes& notes)
{
    Side baseSide, theirSide, ourSide;
    logAndDropError(baseSide.read(base));
    CError* damage = theirSide.read(theirs);
    logAndDropError(ourSide.read(ours));
    Merge merge{baseSide, ourSide, theirSide, damage == nullptr, false, notes};
    std::vector<OutBank> banks;
    merge.mergeBanks(banks);
    CByteBlock merged;
    if (CError* err = writeLibrary(banks, merge.tombstones(), merged)) {
        // Ours stays as it was.
        logAndDropError(passError(err, kLocMerge));
        return damage;
    }
    ours.copyFrom(merged);
    return damage;
}

bool keepWhatTheFileLacks(const CByteBlock& known, const CByteBlock& theirs, CByteBlock& out,
                          CLibraryMergeNotes& notes)
{
    out.clear();
    // What another host stored after this process read the library holds
    // all of it: told by the stamps alone, without reading the records.
    if (accountsFor(theirs, known))
        return false;
    Side knownSide, theirSide;
    logAndDropError(knownSide.read(known));
    if (CError* err = theirSide.read(theirs)) {
        // A file that does not read whole is told as damage by its reader.
        logAndDropError(err);
        return false;
    }
    Merge merge{knownSide, knownSide, theirSide, true, true, notes};
    std::vector<OutBank> banks;
    merge.mergeBanks(banks);
    CByteBlock merged;
    if (CError* err = writeLibrary(banks, merge.tombstones(), merged)) {
        logAndDropError(passError(err, kLocMerge));
        return false;
    }
    // The file as it is holds all of it, under the ids and versions this
    // process knows.
    if (sameBytes(merged, theirs))
        return false;
    out.copyFrom(merged);
    return true;
}

bool pairLibraryPreset(const CByteBlock& from, int32_t bank, int32_t preset, const CByteBlock& to, int32_t& toBank,
                       int32_t& toPreset)
{
    Side fromSide, toSide;
    logAndDropError(fromSide.read(from));
    logAndDropError(toSide.read(to));
    if (bank < 0 || (size_t)bank >= fromSide.pieces.size() || preset < 0 ||
        (size_t)preset >= fromSide.pieces[(size_t)bank].presets.size())
        return false;
    toBank = pairUp(listOf(fromSide.pieces), listOf(toSide.pieces))[(size_t)bank];
    if (toBank < 0)
        return false;
    toPreset = pairUp(listOf(fromSide.pieces[(size_t)bank].presets),
                      listOf(toSide.pieces[(size_t)toBank].presets))[(size_t)preset];
    return toPreset >= 0;
}

void readSharedLibrary(CApplicationData& store, const CString& name, bool reload, const void* source,
                       CSharedLibraryRead& out)
{
    CByteBlock known;
    store.getData(name, known, kAppDataList, false);
    out.damage = store.readData(name, out.bytes, kAppDataList, reload, true);
    CByteBlock kept;
    CLibraryMergeNotes notes;
    if (out.damage || known.getSize() == 0 || out.bytes.getSize() == 0 || sameBytes(known, out.bytes) ||
        !keepWhatTheFileLacks(known, out.bytes, kept, notes)) {
        out.notes.insert(out.notes.end(), notes.begin(), notes.end());
        return;
    }
    // Stored under the lock, to the library as it is then (another host may
    // store meanwhile); without the lock it is stored all the same.
    CAppDataItemLock itemLock;
    logAndDropError(itemLock.lock(store, name));
    CByteBlock now;
    logAndDropError(store.readData(name, now, kAppDataList, true, true));
    notes.clear();
    if (!keepWhatTheFileLacks(known, now, kept, notes)) {
        out.bytes.copyFrom(now);
    } else {
        out.isStored = true;
        out.storeFailure = store.storeData(name, kept, source, kAppDataList);
        out.bytes.copyFrom(kept);
    }
    out.notes.insert(out.notes.end(), notes.begin(), notes.end());
}

} // namespace tmb
