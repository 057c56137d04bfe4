// The bank library's item: reading and writing it with its ids and
// tombstones, the three-way merge of two hosts' edits, and the list text of
// a preset.

#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/RandomBits.h"
#include "UI/CView.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tmb {

namespace {

constexpr CErrorLocation kLocCount{"/libtmb/Sources/UI/PresetLibrary", 18};
constexpr CErrorLocation kLocBank{"/libtmb/Sources/UI/PresetLibrary", 24};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/UI/PresetLibrary", 40};
constexpr CErrorLocation kLocMerge{"/libtmb/Sources/UI/PresetLibrary", 60};

// ---- ids ------------------------------------------------------------------------------------

// The stamps follow the banks as one block: the tag, its layout's version,
// the bank count, per bank its stamp (id, revision, record hash) and its
// preset count, and per preset its stamp; then the tombstone count and per
// tombstone its id, revision, record hash and deleter; all little-endian,
// and last a hash of the block up to there. A block that does not read
// whole, or does not fit the banks before it, is passed over: the library
// then reads as one without stamps.
constexpr int32_t kIdsTag = makeSectionId('L', 'I', 'D', 'S');
constexpr int32_t kIdsVersion = 1;
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t fnv1a(const uint8_t* bytes, size_t size, uint64_t hash = kFnvBasis)
{
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

// The finaliser of splitmix64; never 0 for the ids made with it.
uint64_t mixId(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x ? x : 1;
}

void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((char)(v >> (8 * i)));
}

void putU64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back((char)(v >> (8 * i)));
}

// A little-endian reader over the id block that stops at its end.
class IdReader {
public:
    IdReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    template <class Unsigned>
    bool get(Unsigned& v)
    {
        if (size - at < sizeof v)
            return false;
        v = 0;
        for (size_t i = 0; i < sizeof v; ++i)
            v |= (Unsigned)data[at + i] << (8 * i);
        at += sizeof v;
        return true;
    }
    bool u32(uint32_t& v) { return get(v); }
    bool u64(uint64_t& v) { return get(v); }
    // A count that cannot be more than the rest holds of items of itemSize.
    bool count(uint32_t& v, size_t itemSize) { return u32(v) && v <= (size - at) / itemSize; }
    size_t position() const { return at; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// The stamps (in reading order: a bank's, then its presets') and the
// tombstones of the block at data, for banks; false (nothing set) when it
// does not read whole or does not fit them.
bool readIdBlock(const uint8_t* data, size_t size, const COwnedArray<CAudioPresetBank, 4>& banks,
                 std::vector<CLibraryStamp>& stamps, CLibraryTombstones& tombstones)
{
    IdReader reader(data, size);
    auto stamp = [&](CLibraryStamp& s) { return reader.u64(s.id) && reader.u64(s.revision) && reader.u64(s.recordHash); };
    uint32_t tag = 0, version = 0, bankCount = 0;
    if (!reader.u32(tag) || (int32_t)tag != kIdsTag || !reader.u32(version) || version != kIdsVersion ||
        !reader.count(bankCount, 28) || bankCount != (uint32_t)banks.getCount())
        return false;
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        CLibraryStamp bank;
        uint32_t presetCount = 0;
        if (!stamp(bank) || !reader.count(presetCount, 24) || presetCount != (uint32_t)banks[b]->getPresetCount())
            return false;
        stamps.push_back(bank);
        for (uint32_t p = 0; p < presetCount; ++p) {
            CLibraryStamp preset;
            if (!stamp(preset))
                return false;
            stamps.push_back(preset);
        }
    }
    uint32_t tombstoneCount = 0;
    if (!reader.count(tombstoneCount, 32))
        return false;
    for (uint32_t t = 0; t < tombstoneCount; ++t) {
        CLibraryTombstone tombstone;
        reader.u64(tombstone.id);
        reader.u64(tombstone.revision);
        reader.u64(tombstone.record);
        reader.u64(tombstone.deleter);
        tombstones.push_back(tombstone);
    }
    const size_t hashed = reader.position();
    uint64_t check = 0;
    return reader.u64(check) && check == fnv1a(data, hashed);
}

// Gives every bank and preset its stamp: the stored ones where the block
// gave them (stamps, in reading order), else, and for an id that is 0 or
// repeated, an id made from the bank's record (spans: the hash of its
// bytes), its place among banks of the same bytes and the preset's place in
// it, with no revision.
void setStamps(COwnedArray<CAudioPresetBank, 4>& banks, const std::vector<uint64_t>& spans,
               const std::vector<CLibraryStamp>& stamps)
{
    std::unordered_map<uint64_t, uint64_t> sameSpan;
    std::unordered_set<uint64_t> seen;
    size_t next = 0;
    auto take = [&](uint64_t made) {
        CLibraryStamp stamp = next < stamps.size() ? stamps[next] : CLibraryStamp();
        ++next;
        if (stamp.id && seen.insert(stamp.id).second)
            return stamp;
        while (!seen.insert(made).second)
            made = mixId(made + 0x9e3779b97f4a7c15ull);
        return CLibraryStamp{made, 0, 0};
    };
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        CAudioPresetBank& bank = *banks[b];
        const uint64_t made = mixId(spans[(size_t)b] + 0x9e3779b97f4a7c15ull * ++sameSpan[spans[(size_t)b]]);
        bank.libraryStamp = take(made);
        for (int32_t p = 0; p < bank.getPresetCount(); ++p)
            bank.getPreset(p)->libraryStamp = take(mixId(made ^ (0xd1b54a32d192ed03ull * (uint64_t)(p + 1))));
    }
}

// ---- the pieces of a merge --------------------------------------------------------------------

// The bytes of a record (a preset's or a bank's).
template <class Record>
std::string recordOf(const Record& record)
{
    CMemoryWriteBuffer buffer;
    logAndDropError(record.save(buffer));
    CByteBlock bytes;
    buffer.takeData(bytes, false);
    return std::string(reinterpret_cast<const char*>(bytes.getData()), (size_t)bytes.getSize());
}

CString displayOf(const CString& name)
{
    CString prefix;
    CString display;
    splitPresetName(name, prefix, display);
    return display;
}

// A bank or a preset of one side of a merge: its id, its record, its name
// and its content without the name (a preset's record after its name; a
// bank's presets' records, or nothing when it holds none, which pairs with
// nothing).
struct Piece {
    uint64_t id = 0;
    uint64_t revision = 0; // as stored (0: none, an earlier version wrote it)
    std::string record;
    std::string content;
    uint64_t hash = 0; // of the record, as tombstones keep it
    CString name;
    const CAudioPreset* preset = nullptr;
    const CAudioPresetBank* bank = nullptr;
    std::vector<Piece> presets; // a bank's
};
using Pieces = std::vector<Piece>;

Piece presetPiece(const CAudioPreset& preset)
{
    Piece piece;
    piece.id = preset.libraryStamp.id;
    piece.revision = preset.libraryStamp.revision;
    piece.preset = &preset;
    piece.name = preset.name;
    piece.record = recordOf(preset);
    piece.hash = libraryRecordHash(piece.record.data(), piece.record.size());
    // The record begins with the name.
    CMemoryWriteBuffer name;
    logAndDropError(name.writeString(preset.name));
    uint64_t nameSize = 0;
    logAndDropError(name.getSize(nameSize));
    piece.content = piece.record.substr(std::min((size_t)nameSize, piece.record.size()));
    return piece;
}

// One side of a merge: a library as read, with its pieces and its
// tombstones by id.
struct Side {
    COwnedArray<CAudioPresetBank, 4> banks;
    Pieces pieces;
    CLibraryTombstones tombstones;
    std::unordered_map<uint64_t, size_t> tombstoneAt;
    bool hasIds = false;

    // The read error of bytes that do not read whole; the banks that did
    // read are the side's.
    CError* read(const CByteBlock& bytes)
    {
        CError* err = readPresetLibrary(bytes, banks, &tombstones, &hasIds);
        for (size_t t = 0; t < tombstones.size(); ++t)
            tombstoneAt[tombstones[t].id] = t;
        for (int32_t i = 0; i < banks.getCount(); ++i) {
            Piece piece;
            piece.id = banks[i]->libraryStamp.id;
            piece.revision = banks[i]->libraryStamp.revision;
            piece.bank = banks[i];
            piece.name = banks[i]->name;
            piece.record = recordOf(*banks[i]);
            piece.hash = libraryRecordHash(piece.record.data(), piece.record.size());
            for (int32_t k = 0; k < banks[i]->getPresetCount(); ++k) {
                piece.presets.push_back(presetPiece(*banks[i]->getPreset(k)));
                piece.content += piece.presets.back().record;
            }
            pieces.push_back(std::move(piece));
        }
        return err;
    }
    // The tombstone of the piece (by its id, or by the id base knew it by).
    const CLibraryTombstone* tombstoneOf(const Piece& piece, const Piece* base) const
    {
        for (const Piece* p : {&piece, base})
            if (p)
                if (auto found = tombstoneAt.find(p->id); found != tombstoneAt.end())
                    return &tombstones[found->second];
        return nullptr;
    }
};

// For each piece of a, the index of the same piece in b, or -1. Where both
// sides' ids were stored, by id alone. Otherwise the same record (pieces of
// one record are alike, so the first of b serves the first of a), then,
// among the pieces left, a name that only one piece on each side has, then
// a content that only one piece on each side has.
using PieceList = std::vector<const Piece*>;

PieceList listOf(const Pieces& pieces)
{
    PieceList list;
    for (const Piece& piece : pieces)
        list.push_back(&piece);
    return list;
}

std::vector<int> pairUp(const PieceList& a, bool aIds, const PieceList& b, bool bIds, bool byNameOrContent = true)
{
    std::vector<int> match(a.size(), -1);
    if (aIds && bIds) {
        std::unordered_map<uint64_t, int> at;
        for (size_t j = 0; j < b.size(); ++j)
            at.emplace(b[j]->id, (int)j);
        for (size_t i = 0; i < a.size(); ++i)
            if (auto found = at.find(a[i]->id); found != at.end())
                match[i] = found->second;
        return match;
    }
    std::vector<bool> taken(b.size());
    // key gives a piece's bytes to pair it by (empty: none).
    auto byRecord = [&] {
        std::unordered_map<std::string_view, std::vector<size_t>> byKey;
        for (size_t j = b.size(); j-- > 0;)
            byKey[b[j]->record].push_back(j); // the first of b last, taken first
        for (size_t i = 0; i < a.size(); ++i)
            if (auto found = byKey.find(a[i]->record); found != byKey.end() && !found->second.empty()) {
                match[i] = (int)found->second.back();
                taken[found->second.back()] = true;
                found->second.pop_back();
            }
    };
    auto byUnique = [&](auto key) {
        // Per key: how many pieces of a and of b left have it, and the last of each.
        struct Count {
            int inA = 0, inB = 0;
            size_t lastA = 0, lastB = 0;
        };
        std::unordered_map<std::string, Count> counts;
        for (size_t i = 0; i < a.size(); ++i)
            if (match[i] < 0)
                if (std::string k = key(*a[i]); !k.empty()) {
                    Count& c = counts[k];
                    ++c.inA;
                    c.lastA = i;
                }
        for (size_t j = 0; j < b.size(); ++j)
            if (!taken[j])
                if (std::string k = key(*b[j]); !k.empty()) {
                    Count& c = counts[k];
                    ++c.inB;
                    c.lastB = j;
                }
        for (auto& [k, c] : counts)
            if (c.inA == 1 && c.inB == 1) {
                match[c.lastA] = (int)c.lastB;
                taken[c.lastB] = true;
            }
    };
    byRecord();
    if (byNameOrContent) {
        byUnique([](const Piece& x) { return x.name.toUtf8() + "\n"; }); // an empty name is a name
        byUnique([](const Piece& x) { return x.content; });
    }
    return match;
}

// Whether a piece was changed after its deletion: a later revision, or the
// same with another record; by its record alone where the piece has no
// revision (an earlier version wrote it).
bool changedSince(const Piece& piece, const CLibraryTombstone& tombstone)
{
    if (!piece.revision || !tombstone.revision)
        return piece.hash != tombstone.record;
    return piece.revision > tombstone.revision ||
           (piece.revision == tombstone.revision && piece.hash != tombstone.record);
}

// Whether a piece is an older version of another: an earlier revision (a
// copy of the library written back from before).
bool isOlder(const Piece& piece, const Piece& than)
{
    return piece.revision && than.revision && piece.revision < than.revision;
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
std::vector<Trio> arrange(const Pieces& base, bool baseIds, const Pieces& ours, bool ourIds, const Pieces& theirs,
                          bool theirIds, bool theirsFirst)
{
    const PieceList baseList = listOf(base);
    const std::vector<int> baseToOurs = pairUp(baseList, baseIds, listOf(ours), ourIds);
    const std::vector<int> baseToTheirs = pairUp(baseList, baseIds, listOf(theirs), theirIds);
    std::vector<const Piece*> baseOfOurs(ours.size()), baseOfTheirs(theirs.size());
    std::vector<int> theirsOfOurs(ours.size(), -1);
    for (size_t i = 0; i < base.size(); ++i) {
        if (baseToOurs[i] >= 0)
            baseOfOurs[(size_t)baseToOurs[i]] = &base[i];
        if (baseToTheirs[i] >= 0)
            baseOfTheirs[(size_t)baseToTheirs[i]] = &base[i];
        if (baseToOurs[i] >= 0 && baseToTheirs[i] >= 0)
            theirsOfOurs[(size_t)baseToOurs[i]] = baseToTheirs[i];
    }
    // Pieces added on both sides are one piece only under one id, or, where
    // a side's ids were not stored, with one record (alike to the byte, so
    // nothing of either is lost).
    {
        PieceList addedHere, addedThere;
        std::vector<size_t> hereAt, thereAt;
        for (size_t j = 0; j < ours.size(); ++j)
            if (!baseOfOurs[j]) {
                addedHere.push_back(&ours[j]);
                hereAt.push_back(j);
            }
        for (size_t k = 0; k < theirs.size(); ++k)
            if (!baseOfTheirs[k]) {
                addedThere.push_back(&theirs[k]);
                thereAt.push_back(k);
            }
        const std::vector<int> alike = pairUp(addedHere, ourIds, addedThere, theirIds, false);
        for (size_t a = 0; a < alike.size(); ++a)
            if (alike[a] >= 0)
                theirsOfOurs[hereAt[a]] = (int)thereAt[(size_t)alike[a]];
    }
    std::vector<Trio> first;
    const Pieces& secondSide = theirsFirst ? ours : theirs;
    std::vector<int> placeOfSecond(secondSide.size(), -1);
    if (!theirsFirst) {
        for (size_t j = 0; j < ours.size(); ++j) {
            const int k = theirsOfOurs[j];
            first.push_back({baseOfOurs[j], &ours[j], k >= 0 ? &theirs[(size_t)k] : nullptr});
            if (k >= 0)
                placeOfSecond[(size_t)k] = (int)j;
        }
    } else {
        std::vector<int> oursOfTheirs(theirs.size(), -1);
        for (size_t j = 0; j < ours.size(); ++j)
            if (theirsOfOurs[j] >= 0)
                oursOfTheirs[(size_t)theirsOfOurs[j]] = (int)j;
        for (size_t k = 0; k < theirs.size(); ++k) {
            const int j = oursOfTheirs[k];
            first.push_back({baseOfTheirs[k], j >= 0 ? &ours[(size_t)j] : nullptr, &theirs[k]});
            if (j >= 0)
                placeOfSecond[(size_t)j] = (int)k;
        }
    }
    // after[p + 1]: what follows first[p]; after[0]: what comes first.
    std::vector<std::vector<Trio>> after(first.size() + 1);
    size_t anchor = 0;
    for (size_t s = 0; s < secondSide.size(); ++s) {
        if (placeOfSecond[s] >= 0) {
            anchor = (size_t)placeOfSecond[s] + 1;
            continue;
        }
        Trio trio;
        trio.base = theirsFirst ? baseOfOurs[s] : baseOfTheirs[s];
        (theirsFirst ? trio.ours : trio.theirs) = &secondSide[s];
        after[anchor].push_back(trio);
    }
    std::vector<Trio> out(after[0]);
    for (size_t p = 0; p < first.size(); ++p) {
        out.push_back(first[p]);
        out.insert(out.end(), after[p + 1].begin(), after[p + 1].end());
    }
    return out;
}

// What a trio of a merge keeps: nothing (deleted on a side, and left as it
// was or deleted on the other), this side's piece, the other side's, or
// both sides' changes (a bank with both sides' presets; a preset twice).
enum class Take { none, ours, theirs, both };

// What the user hears of a trio, where anything.
enum class Tell { nothing, changedThere, deletedThere, lackedThere, back };

struct Merge {
    bool baseIds;
    const Side& ours;
    const Side& theirs;
    bool theirsWhole = true;
    // Ours is the library this process knew, not an edit of its own: it
    // changed nothing, and theirs holds what another host stored since.
    bool isKnownOnly = false;
    CLibraryMergeNotes& notes;
    // Whether the merge kept what theirs lacks or dropped what it holds.
    bool differsFromTheirs = false;

    // A bank both sides hold that differs is merged preset by preset
    // (isBank), whichever side changed it: a bank the other side changed may
    // lack presets it never saw.
    Take decide(const Trio& trio, bool isBank, Tell& tell)
    {
        const Piece* b = trio.base;
        const Piece* o = trio.ours;
        const Piece* t = trio.theirs;
        tell = Tell::nothing;
        if (o && t) {
            if (o->record == t->record)
                return Take::ours;
            if (isBank)
                return Take::both;
            // An older version there (a copy written back) changes nothing.
            const bool changedThere = !isOlder(*t, b ? *b : *o) && (!b || t->record != b->record);
            const bool changedHere = !isKnownOnly && (!b || o->record != b->record);
            if (!changedThere) {
                differsFromTheirs = true;
                return Take::ours;
            }
            if (!changedHere)
                return Take::theirs;
            return Take::both;
        }
        if (o) {
            // Theirs lacks it: deleted there only with a tombstone.
            const CLibraryTombstone* tombstone = theirs.tombstoneOf(*o, b);
            if (tombstone && !changedSince(*o, *tombstone))
                return Take::none;
            differsFromTheirs = true;
            // Changed here since another host deleted it; else a deletion
            // older than what this side holds (this host's own, or one in a
            // copy written back), which the library lacks as it lacks
            // anything it never saw.
            if (tombstone && !isKnownOnly && (!b || o->record != b->record) &&
                tombstone->deleter != libraryHostId())
                tell = Tell::deletedThere;
            else if (b && theirsWhole) // a library cut short is told as damage
                tell = Tell::lackedThere;
            return Take::ours;
        }
        // Ours lacks it: deleted here, or added there.
        const CLibraryTombstone* tombstone = ours.tombstoneOf(*t, b);
        if (!tombstone && !b)
            return Take::theirs;
        if (tombstone ? !changedSince(*t, *tombstone) : t->record == b->record || isOlder(*t, *b)) {
            differsFromTheirs = true;
            return Take::none;
        }
        // Changed there since it was deleted here (or by a host this one
        // heard of, which hears of it itself).
        if (!tombstone || tombstone->deleter == libraryHostId())
            tell = b && !isKnownOnly ? Tell::changedThere : Tell::back;
        return Take::theirs;
    }

    // The id a piece both sides hold keeps: the other side's, which every
    // host that read the file knows it by, unless that side's ids were
    // made from its records (an earlier version wrote it).
    uint64_t idOf(const Trio& trio) const
    {
        return trio.theirs && (theirs.hasIds || !trio.ours) ? trio.theirs->id : trio.ours->id;
    }

    void note(uint64_t id, CLibraryMergeNote::Kind kind, const CString& bank, const CString& was, const CString& here,
              const CString& there)
    {
        CLibraryMergeNote n;
        n.id = id;
        n.kind = kind;
        n.bank = bank;
        n.was = was;
        n.here = here;
        n.there = there;
        notes.push_back(n);
    }

    // A copy of a preset as one piece of the merged bank, under id, at the
    // revision of the version it copies.
    static void addPreset(CAudioPresetBank& bank, const Piece& preset, uint64_t id)
    {
        CAudioPreset* copy = bank.addPreset();
        copy->assign(*preset.preset);
        copy->libraryStamp = CLibraryStamp{id, preset.revision, preset.hash};
    }

    // The merged presets of a bank both sides hold, into bank.
    void mergePresets(const Piece* base, const Piece& ourBank, const Piece& theirBank, CAudioPresetBank& bank)
    {
        // The display names the bank may hold, for a new one to differ from.
        std::vector<CString> taken;
        for (const Piece* side : {&ourBank, &theirBank})
            for (const Piece& piece : side->presets)
                taken.push_back(displayOf(piece.name));
        const Pieces none;
        const std::vector<Trio> trios = arrange(base ? base->presets : none, baseIds, ourBank.presets, ours.hasIds,
                                                theirBank.presets, theirs.hasIds, isKnownOnly);
        for (const Trio& trio : trios) {
            Tell tell = Tell::nothing;
            const Take take = decide(trio, false, tell);
            const CString was = displayOf((trio.base ? trio.base : trio.ours ? trio.ours : trio.theirs)->name);
            switch (tell) {
            case Tell::nothing:
                break;
            case Tell::changedThere:
                note(idOf(trio), CLibraryMergeNote::kPresetChangedThere, bank.name, was, CString(), displayOf(trio.theirs->name));
                break;
            case Tell::deletedThere:
                note(idOf(trio), CLibraryMergeNote::kPresetDeletedThere, bank.name, was, displayOf(trio.ours->name), CString());
                break;
            case Tell::lackedThere:
                note(idOf(trio), CLibraryMergeNote::kPresetLackedThere, bank.name, was, displayOf(trio.ours->name), CString());
                break;
            case Tell::back:
                note(idOf(trio), CLibraryMergeNote::kPresetBack, bank.name, was, CString(), displayOf(trio.theirs->name));
                break;
            }
            if (take == Take::none)
                continue;
            if (take == Take::ours) {
                addPreset(bank, *trio.ours, idOf(trio));
                continue;
            }
            if (take == Take::theirs) {
                addPreset(bank, *trio.theirs, trio.theirs->id);
                continue;
            }
            // Changed on both sides: this side's, then the other side's
            // under an id of its own, whose name is made its own when the
            // bank holds that name already.
            addPreset(bank, *trio.ours, trio.ours->id);
            addPreset(bank, *trio.theirs, trio.ours->id != trio.theirs->id ? trio.theirs->id : 0);
            CAudioPreset* copy = bank.getPreset(bank.getPresetCount() - 1);
            CString prefix;
            CString display;
            splitPresetName(copy->name, prefix, display);
            CString name = display;
            if (std::count(taken.begin(), taken.end(), display) > 1)
                for (int32_t n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n) {
                    name = display;
                    name.append(CString(" ("));
                    name.append(CString::fromInt(n));
                    name.append(CString(")"));
                }
            if (name != display) {
                taken.push_back(name);
                CString full = prefix;
                full.append(CString(":"));
                full.append(name);
                copy->name = full;
            }
            note(trio.ours->id, CLibraryMergeNote::kPresetChangedOnBoth, bank.name, was, displayOf(trio.ours->name), name);
        }
    }

    // A copy of a bank as one bank of the merged library, under id; its
    // presets keep like's ids where like holds the same presets. Without the
    // presets the deleter (a side that deleted the bank) has a tombstone of
    // as they are.
    CAudioPresetBank* copyBank(const Piece& piece, uint64_t id, const Piece* like, const Side* deleter)
    {
        auto* bank = new CAudioPresetBank();
        bank->name = piece.name;
        bank->libraryStamp = CLibraryStamp{id, std::max(piece.revision, like ? like->revision : 0), piece.hash};
        const Piece& ids = like && like->id == id && like->record == piece.record ? *like : piece;
        for (size_t p = 0; p < piece.presets.size(); ++p) {
            const Piece& preset = piece.presets[p];
            if (deleter)
                if (const CLibraryTombstone* tombstone = deleter->tombstoneOf(preset, nullptr);
                    tombstone && !changedSince(preset, *tombstone)) {
                    differsFromTheirs |= deleter == &ours;
                    continue;
                }
            addPreset(*bank, preset, ids.presets[p].id);
        }
        return bank;
    }

    // The merged banks, into banks.
    void mergeBanks(const Side& base, COwnedArray<CAudioPresetBank, 4>& banks)
    {
        const std::vector<Trio> trios =
            arrange(base.pieces, base.hasIds, ours.pieces, ours.hasIds, theirs.pieces, theirs.hasIds, isKnownOnly);
        for (const Trio& trio : trios) {
            Tell tell = Tell::nothing;
            const Take take = decide(trio, true, tell);
            const CString& was = (trio.base ? trio.base : trio.ours ? trio.ours : trio.theirs)->name;
            switch (tell) {
            case Tell::nothing:
                break;
            case Tell::changedThere:
                note(idOf(trio), CLibraryMergeNote::kBankChangedThere, trio.theirs->name, was, CString(), trio.theirs->name);
                break;
            case Tell::deletedThere:
                note(idOf(trio), CLibraryMergeNote::kBankDeletedThere, trio.ours->name, was, trio.ours->name, CString());
                break;
            case Tell::lackedThere:
                note(idOf(trio), CLibraryMergeNote::kBankLackedThere, trio.ours->name, was, trio.ours->name, CString());
                break;
            case Tell::back:
                note(idOf(trio), CLibraryMergeNote::kBankBack, trio.theirs->name, was, CString(), trio.theirs->name);
                break;
            }
            switch (take) {
            case Take::none:
                break;
            case Take::ours:
                // Kept against the other side's deletion: the presets that
                // side deleted before it deleted the bank go all the same.
                banks.append(copyBank(*trio.ours, idOf(trio), trio.theirs,
                                      trio.theirs ? nullptr : theirs.tombstoneOf(*trio.ours, trio.base) ? &theirs : nullptr));
                break;
            case Take::theirs:
                banks.append(copyBank(*trio.theirs, trio.theirs->id, nullptr,
                                      trio.ours ? nullptr : ours.tombstoneOf(*trio.theirs, trio.base) ? &ours : nullptr));
                break;
            case Take::both: {
                // Changed on either side or both: one bank with both sides'
                // presets, under the name one side gave it, this side's when
                // both renamed it.
                // The later side's revision, counted up as stored unless the
                // merged bank is that side's.
                auto* bank = new CAudioPresetBank();
                banks.append(bank);
                bank->libraryStamp.id = idOf(trio);
                const CString& baseName = trio.base ? trio.base->name : trio.ours->name;
                // The other side's name, unless it is an older version's.
                const bool isTheirsOlder = isOlder(*trio.theirs, trio.base ? *trio.base : *trio.ours);
                bank->name = trio.ours->name == baseName && !isTheirsOlder ? trio.theirs->name : trio.ours->name;
                differsFromTheirs |= isTheirsOlder && bank->name != trio.theirs->name;
                if (trio.ours->name != baseName && trio.theirs->name != baseName &&
                    trio.ours->name != trio.theirs->name)
                    note(bank->libraryStamp.id, CLibraryMergeNote::kBankRenamedOnBoth, bank->name, baseName, trio.ours->name,
                         trio.theirs->name);
                mergePresets(trio.base, *trio.ours, *trio.theirs, *bank);
                // The other side's revision where the merged bank is that
                // side's, this side's where it is this side's and later;
                // else a revision after both, as stored.
                const std::string merged = recordOf(*bank);
                const uint64_t hash = libraryRecordHash(merged.data(), merged.size());
                const Piece* same = hash == trio.theirs->hash                                            ? trio.theirs
                                    : hash == trio.ours->hash && trio.ours->revision > trio.theirs->revision ? trio.ours
                                                                                                              : nullptr;
                bank->libraryStamp.revision = same ? same->revision : std::max(trio.ours->revision, trio.theirs->revision);
                bank->libraryStamp.recordHash = same ? same->hash : 0;
                break;
            }
            }
        }
    }

    // The tombstones of the merged library: theirs, then those only ours
    // holds (the writer leaves out those of pieces the library holds).
    CLibraryTombstones tombstones() const
    {
        CLibraryTombstones out = theirs.tombstones;
        for (const CLibraryTombstone& t : ours.tombstones)
            if (!theirs.tombstoneAt.count(t.id))
                out.push_back(t);
        return out;
    }
};

std::mutex hostIdLock;

bool sameBytes(const CByteBlock& a, const CByteBlock& b)
{
    return a.getSize() == b.getSize() &&
           (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), (size_t)a.getSize()) == 0);
}

// ---- what the user hears of ---------------------------------------------------------------------

// Without a bank list (the routing presets) the bank goes unnamed.
constexpr CErrorLocation kLocMerged{"/libtmb/Sources/UI/CPresetManager", 440};
const char* const kMsgPresetChangedOnBoth =
    "@tmbstr_CPresetManager_presetChangedOnBoth The preset '%1' of the bank '%2' was changed both here and by "
    "another host while this host could not save the library. Both are kept: this host's as '%3', the other "
    "host's as '%4'.";
const char* const kMsgPresetChangedOnBothNoBank =
    "@tmbstr_CPresetManager_presetChangedOnBothNoBank The preset '%1' was changed both here and by another host "
    "while this host could not save the presets. Both are kept: this host's as '%2', the other host's as '%3'.";
const char* const kMsgPresetChangedThere =
    "@tmbstr_CPresetManager_presetChangedThere The preset '%1' of the bank '%2', deleted here while this host "
    "could not save the library, was changed by another host meanwhile. It is kept as '%3', as that host changed "
    "it.";
const char* const kMsgPresetChangedThereNoBank =
    "@tmbstr_CPresetManager_presetChangedThereNoBank The preset '%1', deleted here while this host could not save "
    "the presets, was changed by another host meanwhile. It is kept as '%2', as that host changed it.";
const char* const kMsgBankRenamedOnBoth =
    "@tmbstr_CPresetManager_bankRenamedOnBoth The bank '%1' was renamed both here ('%2') and by another host "
    "('%3') while this host could not save the library. It keeps this host's name.";
const char* const kMsgBankChangedThere =
    "@tmbstr_CPresetManager_bankChangedThere The bank '%1', deleted here while this host could not save the "
    "library, was changed by another host meanwhile. It is kept as '%2', as that host changed it.";
const char* const kMsgPresetDeletedThere =
    "@tmbstr_CPresetManager_presetDeletedThere The preset '%1' of the bank '%2', changed here while this host "
    "could not save the library, was deleted by another host meanwhile. It is kept as '%3', as changed here.";
const char* const kMsgPresetDeletedThereNoBank =
    "@tmbstr_CPresetManager_presetDeletedThereNoBank The preset '%1', changed here while this host could not save "
    "the presets, was deleted by another host meanwhile. It is kept as '%2', as changed here.";
const char* const kMsgBankDeletedThere =
    "@tmbstr_CPresetManager_bankDeletedThere The bank '%1', changed here while this host could not save the "
    "library, was deleted by another host meanwhile. It is kept as '%2', as changed here.";
const char* const kMsgPresetBack =
    "@tmbstr_CPresetManager_presetBack The preset '%1' of the bank '%2', deleted here, had been changed by "
    "another host that could not save the library at the time. That host kept it: it is back as '%3'.";
const char* const kMsgPresetBackNoBank =
    "@tmbstr_CPresetManager_presetBackNoBank The preset '%1', deleted here, had been changed by another host "
    "that could not save the presets at the time. That host kept it: it is back as '%2'.";
const char* const kMsgBankBack =
    "@tmbstr_CPresetManager_bankBack The bank '%1', deleted here, had been changed by another host that could "
    "not save the library at the time. That host kept it: it is back as '%2'.";
const char* const kMsgLackedThere =
    "@tmbstr_CPresetManager_lackedThere The library another host stored lacks %1, held here, and holds no "
    "record of a deletion: that host had not seen them (the library's file was removed or replaced meanwhile, "
    "or an earlier version of the plug-in stored it). What it lacks is kept.";
const char* const kMsgLackedThereNoBank =
    "@tmbstr_CPresetManager_lackedThereNoBank The presets another host stored lack %1, held here, and hold no "
    "record of a deletion: that host had not seen them (the file was removed or replaced meanwhile, or an "
    "earlier version of the plug-in stored it). What they lack is kept.";

CString quoted(const CString& name)
{
    CString out("'");
    out.append(name);
    out.append(CString("'"));
    return out;
}

// "the bank 'A', the preset 'p' of the bank 'B' and the bank 'C'".
CString listOfLacked(const CLibraryMergeNotes& notes, bool hasBanks)
{
    std::vector<CString> parts;
    for (const CLibraryMergeNote& n : notes) {
        CString part;
        if (n.kind == CLibraryMergeNote::kBankLackedThere) {
            part = CString("the bank ");
            part.append(quoted(n.here));
        } else if (n.kind == CLibraryMergeNote::kPresetLackedThere) {
            part = CString("the preset ");
            part.append(quoted(n.here));
            if (hasBanks) {
                part.append(CString(" of the bank "));
                part.append(quoted(n.bank));
            }
        } else {
            continue;
        }
        parts.push_back(part);
    }
    CString out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(CString(i + 1 == parts.size() ? " and " : ", "));
        out.append(parts[i]);
    }
    return out;
}

} // namespace

uint64_t libraryHostId()
{
    // Made again in a child the process forks, which is another host.
    static pid_t madeIn = 0;
    static uint64_t id = 0;
    std::lock_guard<std::mutex> hold(hostIdLock);
    if (madeIn != ::getpid() || id == 0) {
        madeIn = ::getpid();
        id = mixId(randomBits64());
    }
    return id;
}

uint64_t libraryRecordHash(const void* bytes, size_t size)
{
    return fnv1a(static_cast<const uint8_t*>(bytes), size);
}

CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out,
                          CLibraryTombstones* tombstones, bool* hasIds)
{
    out.release();
    if (tombstones)
        tombstones->clear();
    if (hasIds)
        *hasIds = false;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    int32_t count = 0;
    if (CError* err = reader.readInt32(count))
        return passError(err, kLocCount);
    std::vector<uint64_t> spans;
    uint64_t at = 4;
    for (int32_t i = 0; i < count; ++i) {
        auto* bank = new CAudioPresetBank();
        out.append(bank);
        if (CError* err = bank->load(reader)) {
            // The bank that broke off goes; the whole ones before it stay.
            out.removeLast();
            deletePooled(bank);
            setStamps(out, spans, {});
            return passError(err, kLocBank);
        }
        uint64_t end = at;
        logAndDropError(reader.getPosition(end));
        spans.push_back(libraryRecordHash(bytes.getData() + at, (size_t)(end - at)));
        at = end;
    }
    std::vector<CLibraryStamp> stamps;
    CLibraryTombstones stored;
    const bool readIds =
        readIdBlock(bytes.getData() + at, (size_t)((uint64_t)bytes.getSize() - at), out, stamps, stored);
    if (!readIds) {
        stamps.clear();
        stored.clear();
    }
    setStamps(out, spans, stamps);
    if (tombstones)
        *tombstones = std::move(stored);
    if (hasIds)
        *hasIds = readIds;
    return nullptr;
}

CError* writePresetLibrary(const COwnedArray<CAudioPresetBank, 4>& banks, const CLibraryTombstones& tombstones,
                           CByteBlock& out)
{
    // The records, each bank written as its record is (its name, its preset
    // count, its presets' records) so that every record's bytes are known.
    CMemoryWriteBuffer buffer;
    std::vector<uint64_t> ends; // per bank, then its presets: where its record ends
    std::vector<uint64_t> starts;
    auto position = [&] {
        uint64_t size = 0;
        logAndDropError(buffer.getSize(size));
        return size;
    };
    if (CError* err = buffer.writeInt32(banks.getCount()))
        return passError(err, kLocWrite);
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        const CAudioPresetBank& bank = *banks[b];
        const size_t bankAt = starts.size();
        starts.push_back(position());
        ends.push_back(0);
        CError* err = buffer.writeString(bank.name);
        if (!err)
            err = buffer.writeInt32(bank.getPresetCount());
        for (int32_t p = 0; p < bank.getPresetCount() && !err; ++p) {
            starts.push_back(position());
            err = bank.getPreset(p)->save(buffer);
            ends.push_back(position());
        }
        if (err)
            return passError(err, kLocWrite);
        ends[bankAt] = position();
    }
    CByteBlock records;
    buffer.takeData(records, false);

    // Every bank and preset with an id of its own, and a revision counted up
    // where its record is no longer the one its stamp names.
    std::unordered_set<uint64_t> seen;
    size_t next = 0;
    auto stamp = [&](CLibraryStamp& s) {
        while (s.id == 0 || !seen.insert(s.id).second)
            s.id = mixId(randomBits64());
        const uint64_t hash = libraryRecordHash(records.getData() + starts[next], (size_t)(ends[next] - starts[next]));
        ++next;
        if (hash != s.recordHash || s.revision == 0) {
            ++s.revision;
            s.recordHash = hash;
        }
    };
    std::string block;
    putU32(block, (uint32_t)kIdsTag);
    putU32(block, (uint32_t)kIdsVersion);
    putU32(block, (uint32_t)banks.getCount());
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        CAudioPresetBank& bank = *banks[b];
        stamp(bank.libraryStamp);
        putU64(block, bank.libraryStamp.id);
        putU64(block, bank.libraryStamp.revision);
        putU64(block, bank.libraryStamp.recordHash);
        putU32(block, (uint32_t)bank.getPresetCount());
        for (int32_t p = 0; p < bank.getPresetCount(); ++p) {
            CLibraryStamp& s = bank.getPreset(p)->libraryStamp;
            stamp(s);
            putU64(block, s.id);
            putU64(block, s.revision);
            putU64(block, s.recordHash);
        }
    }
    // The newest tombstones of pieces the library does not hold, each once.
    std::vector<const CLibraryTombstone*> kept;
    std::unordered_set<uint64_t> buried;
    for (size_t t = tombstones.size(); t-- > 0 && kept.size() < kMaxLibraryTombstones;)
        if (!seen.count(tombstones[t].id) && buried.insert(tombstones[t].id).second)
            kept.push_back(&tombstones[t]);
    putU32(block, (uint32_t)kept.size());
    for (size_t t = kept.size(); t-- > 0;) {
        putU64(block, kept[t]->id);
        putU64(block, kept[t]->revision);
        putU64(block, kept[t]->record);
        putU64(block, kept[t]->deleter);
    }
    putU64(block, fnv1a(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
    CMemoryWriteBuffer whole;
    CError* err = whole.write(records.getData(), records.getSize());
    if (!err)
        err = whole.write(block.data(), (int32_t)block.size());
    if (err)
        return passError(err, kLocWrite);
    whole.takeData(out, false);
    return nullptr;
}

CError* mergePresetLibraries(const CByteBlock& base, const CByteBlock& theirs, CByteBlock& ours,
                             CLibraryMergeNotes& notes)
{
    Side baseSide, theirSide, ourSide;
    logAndDropError(baseSide.read(base));
    CError* damage = theirSide.read(theirs);
    logAndDropError(ourSide.read(ours));
    Merge merge{baseSide.hasIds, ourSide, theirSide, damage == nullptr, false, notes};
    COwnedArray<CAudioPresetBank, 4> banks;
    merge.mergeBanks(baseSide, banks);
    CByteBlock merged;
    if (CError* err = writePresetLibrary(banks, merge.tombstones(), merged)) {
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
    Side knownSide, theirSide;
    logAndDropError(knownSide.read(known));
    if (CError* err = theirSide.read(theirs)) {
        // A file that does not read whole is told as damage by its reader.
        logAndDropError(err);
        return false;
    }
    Merge merge{knownSide.hasIds, knownSide, theirSide, true, true, notes};
    COwnedArray<CAudioPresetBank, 4> banks;
    merge.mergeBanks(knownSide, banks);
    if (!merge.differsFromTheirs)
        return false;
    if (CError* err = writePresetLibrary(banks, merge.tombstones(), out)) {
        logAndDropError(passError(err, kLocMerge));
        out.clear();
        return false;
    }
    return true;
}

void readSharedLibrary(CApplicationData& store, const CString& name, bool reload, const void* source,
                       CSharedLibraryRead& out)
{
    CByteBlock known;
    store.getData(name, known, kAppDataList, false);
    out.damage = store.readData(name, out.bytes, kAppDataList, reload);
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
    store.getData(name, now, kAppDataList, true);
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

void tellLibraryNotes(CView& view, const CLibraryMergeNotes& notes, bool hasBanks)
{
    auto tell = [&](CError* message) {
        logError(message);
        view.showErrorMessage(message, emptyString, true); // takes the message
    };
    const CString lacked = listOfLacked(notes, hasBanks);
    if (!lacked.isEmpty())
        tell(makeError(nullptr, kLocMerged, emptyString, hasBanks ? kMsgLackedThere : kMsgLackedThereNoBank,
                       lacked));
    for (const CLibraryMergeNote& n : notes) {
        switch (n.kind) {
        case CLibraryMergeNote::kPresetChangedOnBoth:
            tell(hasBanks ? makeError(nullptr, kLocMerged, emptyString, kMsgPresetChangedOnBoth, n.was, n.bank,
                                      n.here, n.there)
                          : makeError(nullptr, kLocMerged, emptyString, kMsgPresetChangedOnBothNoBank, n.was,
                                      n.here, n.there));
            break;
        case CLibraryMergeNote::kPresetChangedThere:
            tell(hasBanks ? makeError(nullptr, kLocMerged, emptyString, kMsgPresetChangedThere, n.was, n.bank,
                                      n.there)
                          : makeError(nullptr, kLocMerged, emptyString, kMsgPresetChangedThereNoBank, n.was,
                                      n.there));
            break;
        case CLibraryMergeNote::kBankRenamedOnBoth:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankRenamedOnBoth, n.was, n.here, n.there));
            break;
        case CLibraryMergeNote::kBankChangedThere:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankChangedThere, n.was, n.there));
            break;
        case CLibraryMergeNote::kPresetDeletedThere:
            tell(hasBanks ? makeError(nullptr, kLocMerged, emptyString, kMsgPresetDeletedThere, n.was, n.bank,
                                      n.here)
                          : makeError(nullptr, kLocMerged, emptyString, kMsgPresetDeletedThereNoBank, n.was,
                                      n.here));
            break;
        case CLibraryMergeNote::kBankDeletedThere:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankDeletedThere, n.was, n.here));
            break;
        case CLibraryMergeNote::kPresetBack:
            tell(hasBanks ? makeError(nullptr, kLocMerged, emptyString, kMsgPresetBack, n.was, n.bank, n.there)
                          : makeError(nullptr, kLocMerged, emptyString, kMsgPresetBackNoBank, n.was, n.there));
            break;
        case CLibraryMergeNote::kBankBack:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankBack, n.was, n.there));
            break;
        case CLibraryMergeNote::kPresetLackedThere:
        case CLibraryMergeNote::kBankLackedThere:
            break;
        }
    }
}

CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable)
{
    CString prefix;
    CString display;
    splitPresetName(preset.name, prefix, display);
    notAvailable = checkRouting && !preset.isRoutingCompatible(midSide, sidechain);
    if (!notAvailable)
        return display;
    CString marked("(n/a) ");
    marked.append(display);
    return marked;
}

} // namespace tmb
