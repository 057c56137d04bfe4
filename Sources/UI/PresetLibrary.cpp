// The bank library's item: reading and writing it with its stamps and
// tombstones, the three-way merge of two hosts' edits, what a window tells
// of them, and the list text of a preset.

#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/RandomBits.h"
#include "UI/AppDataReport.h"
#include "UI/CView.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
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

// ---- stamps -----------------------------------------------------------------------------------

// The stamps follow the banks as one block: the tag, its layout's version,
// the bank count, per bank its stamp (id, revision, record hash) and its
// preset count, and per preset its stamp; then the tombstone count and per
// tombstone its id, revision, record hash and deleter; all little-endian,
// and last the record hash of the block up to there. A block that does not
// read whole, or does not fit the banks before it, is passed over: the
// library then reads as one without stamps.
constexpr int32_t kIdsTag = makeSectionId('L', 'I', 'D', 'S');
constexpr int32_t kIdsVersion = 1;
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Every bit of x reaches every bit of the result; never 0, which is no id.
uint64_t mixId(uint64_t x)
{
    x = mixBits64(x);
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

// A little-endian reader over the stamp block that stops at its end.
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
bool readIdBlock(const uint8_t* data, size_t size, const std::vector<int32_t>& presetCounts,
                 std::vector<CLibraryStamp>& stamps, CLibraryTombstones& tombstones)
{
    IdReader reader(data, size);
    auto stamp = [&](CLibraryStamp& s) { return reader.u64(s.id) && reader.u64(s.revision) && reader.u64(s.recordHash); };
    uint32_t tag = 0, version = 0, bankCount = 0;
    if (!reader.u32(tag) || (int32_t)tag != kIdsTag || !reader.u32(version) || version != kIdsVersion ||
        !reader.count(bankCount, 28) || bankCount != (uint32_t)presetCounts.size())
        return false;
    for (int32_t expected : presetCounts) {
        CLibraryStamp bank;
        uint32_t presetCount = 0;
        if (!stamp(bank) || !reader.count(presetCount, 24) || presetCount != (uint32_t)expected)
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
    return reader.u64(check) && check == libraryRecordHash(data, hashed);
}

// Gives every bank and preset its stamp: the stored ones where the block
// gave them (stamps, in reading order), else, and for an id that is 0 or
// repeated, an id made from the bank's record (bankHash(b): the hash of its
// bytes, asked for only then), its place among banks of the same bytes and
// the preset's place in it, with no revision.
template <class BankHash>
void setStamps(COwnedArray<CAudioPresetBank, 4>& banks, BankHash bankHash, const std::vector<CLibraryStamp>& stamps)
{
    std::unordered_map<uint64_t, uint64_t> sameSpan;
    std::unordered_set<uint64_t> seen;
    size_t next = 0;
    auto take = [&](auto made) {
        CLibraryStamp stamp = next < stamps.size() ? stamps[next] : CLibraryStamp();
        ++next;
        if (stamp.id && seen.insert(stamp.id).second)
            return stamp;
        uint64_t id = made();
        while (!seen.insert(id).second)
            id = mixId(id + 0x9e3779b97f4a7c15ull);
        return CLibraryStamp{id, 0, 0};
    };
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        CAudioPresetBank& bank = *banks[b];
        uint64_t made = 0;
        auto madeForBank = [&] {
            if (!made) {
                const uint64_t hash = bankHash(b);
                made = mixId(hash + 0x9e3779b97f4a7c15ull * ++sameSpan[hash]);
            }
            return made;
        };
        bank.libraryStamp = take(madeForBank);
        for (int32_t p = 0; p < bank.getPresetCount(); ++p)
            bank.getPreset(p)->libraryStamp =
                take([&] { return mixId(madeForBank() ^ (0xd1b54a32d192ed03ull * (uint64_t)(p + 1))); });
    }
}

// Where each record of a library stands in its bytes: per bank its record,
// and its presets' records.
struct Span {
    uint64_t begin = 0;
    uint64_t end = 0;
};
struct RecordSpans {
    Span bank;
    std::vector<Span> presets;
};

// readPresetLibrary, and (when spans is given) where each record stands.
CError* readLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out, CLibraryTombstones* tombstones,
                    bool* hasIds, std::vector<RecordSpans>* spans)
{
    out.release();
    if (tombstones)
        tombstones->clear();
    if (hasIds)
        *hasIds = false;
    if (spans)
        spans->clear();
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    int32_t count = 0;
    if (CError* err = reader.readInt32(count))
        return passError(err, kLocCount);
    std::vector<Span> bankSpans;
    std::vector<uint64_t> presetEnds;
    auto bankHash = [&](int32_t b) {
        return libraryRecordHash(bytes.getData() + bankSpans[(size_t)b].begin,
                                 (size_t)(bankSpans[(size_t)b].end - bankSpans[(size_t)b].begin));
    };
    uint64_t at = 4;
    for (int32_t i = 0; i < count; ++i) {
        auto* bank = new CAudioPresetBank();
        out.append(bank);
        if (CError* err = bank->load(reader, spans ? &presetEnds : nullptr)) {
            // The bank that broke off goes; the whole ones before it stay.
            out.removeLast();
            deletePooled(bank);
            setStamps(out, bankHash, {});
            return passError(err, kLocBank);
        }
        uint64_t end = at;
        logAndDropError(reader.getPosition(end));
        bankSpans.push_back(Span{at, end});
        if (spans) {
            // The presets' records follow the bank's name (a length and its
            // bytes) and preset count, one after another.
            RecordSpans record;
            record.bank = Span{at, end};
            int32_t nameLength = 0;
            std::memcpy(&nameLength, bytes.getData() + at, 4);
            uint64_t begin = at + 8 + (uint64_t)std::max(nameLength, 0);
            for (uint64_t presetEnd : presetEnds) {
                record.presets.push_back(Span{begin, presetEnd});
                begin = presetEnd;
            }
            spans->push_back(std::move(record));
        }
        at = end;
    }
    std::vector<int32_t> presetCounts;
    for (int32_t b = 0; b < out.getCount(); ++b)
        presetCounts.push_back(out[b]->getPresetCount());
    std::vector<CLibraryStamp> stamps;
    CLibraryTombstones stored;
    const bool readIds =
        readIdBlock(bytes.getData() + at, (size_t)((uint64_t)bytes.getSize() - at), presetCounts, stamps, stored);
    if (!readIds) {
        stamps.clear();
        stored.clear();
    }
    setStamps(out, bankHash, stamps);
    if (tombstones)
        *tombstones = std::move(stored);
    if (hasIds)
        *hasIds = readIds;
    return nullptr;
}

// The stamps (a bank's, then its presets') and tombstones of a library read
// without reading its records: they are stepped over by their lengths as a
// reader takes them. False where they do not step whole, or the block does
// not read whole.
bool readStampsOnly(const CByteBlock& bytes, std::vector<CLibraryStamp>& stamps, CLibraryTombstones& tombstones)
{
    IdReader reader(bytes.getData(), (size_t)bytes.getSize());
    auto skip = [&](uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t byte = 0;
            if (!reader.get(byte))
                return false;
        }
        return true;
    };
    auto text = [&] {
        uint32_t length = 0;
        return reader.u32(length) &&
               ((int32_t)length <= 0 || ((int32_t)length <= CInputStream::kMaxStringBytes && skip(length)));
    };
    uint32_t count = 0;
    if (!reader.u32(count))
        return false;
    std::vector<int32_t> presetCounts;
    for (int32_t b = 0; b < (int32_t)count; ++b) {
        uint32_t presets = 0;
        if (!text() || !reader.u32(presets) || (int32_t)presets < 0)
            return false;
        presetCounts.push_back((int32_t)presets);
        for (uint32_t p = 0; p < presets; ++p) {
            uint32_t entries = 0;
            if (!text() || !reader.u32(entries))
                return false;
            for (int32_t e = 0; e < (int32_t)entries; ++e) {
                uint32_t size = 0;
                if (!text() || !reader.u32(size) || (int32_t)size < 0 || !skip(size))
                    return false;
            }
        }
    }
    const size_t at = reader.position();
    return readIdBlock(bytes.getData() + at, (size_t)bytes.getSize() - at, presetCounts, stamps, tombstones);
}

// Whether the library on disk (theirs) accounts for every bank and preset
// of what this process knew: it holds each at its revision or a later one,
// or a tombstone of it at its revision or a later one, and holds nothing
// this process knew deleted. Then nothing of known is to be kept and nothing
// came back; false also where either has no stamps to tell.
bool accountsFor(const CByteBlock& theirs, const CByteBlock& known)
{
    std::vector<CLibraryStamp> knownStamps, theirStamps;
    CLibraryTombstones knownTombstones, theirTombstones;
    if (!readStampsOnly(known, knownStamps, knownTombstones) || !readStampsOnly(theirs, theirStamps, theirTombstones))
        return false;
    std::unordered_map<uint64_t, const CLibraryStamp*> held;
    for (const CLibraryStamp& s : theirStamps)
        held.emplace(s.id, &s);
    std::unordered_map<uint64_t, const CLibraryTombstone*> buried;
    for (const CLibraryTombstone& t : theirTombstones)
        buried.emplace(t.id, &t);
    for (const CLibraryStamp& s : knownStamps) {
        if (auto found = held.find(s.id); found != held.end()) {
            if (found->second->revision < s.revision ||
                (found->second->revision == s.revision && found->second->recordHash != s.recordHash))
                return false;
        } else if (auto gone = buried.find(s.id); gone == buried.end() || gone->second->revision < s.revision ||
                                                 (gone->second->revision == s.revision && gone->second->record != s.recordHash)) {
            return false;
        }
    }
    for (const CLibraryTombstone& t : knownTombstones)
        if (held.count(t.id))
            return false;
    return true;
}

// ---- the pieces of a merge --------------------------------------------------------------------

CString displayOf(const CString& name)
{
    CString prefix;
    CString display;
    splitPresetName(name, prefix, display);
    return display;
}

// A bank or a preset of one side of a merge: its id and revision, its
// record's bytes and their hash, its name, and its content without the name
// (a preset's record after its name; a bank's presets' records, or nothing
// when it holds none, which pairs with nothing).
struct Piece {
    uint64_t id = 0;
    uint64_t revision = 0; // as stored (0: none, an earlier version wrote it)
    std::string_view record;
    std::string_view content;
    uint64_t hash = 0;
    CString name;
    std::vector<Piece> presets; // a bank's
};
using Pieces = std::vector<Piece>;

// One side of a merge: a library as read, with its pieces (views into the
// bytes the side was read from) and its tombstones by id.
struct Side {
    COwnedArray<CAudioPresetBank, 4> banks;
    Pieces pieces;
    CLibraryTombstones tombstones;
    std::unordered_map<uint64_t, size_t> tombstoneAt;
    bool hasIds = false;

    // The read error of bytes that do not read whole; the banks that did
    // read are the side's. The bytes outlive the side.
    CError* read(const CByteBlock& bytes)
    {
        std::vector<RecordSpans> spans;
        CError* err = readLibrary(bytes, banks, &tombstones, &hasIds, &spans);
        for (size_t t = 0; t < tombstones.size(); ++t)
            tombstoneAt[tombstones[t].id] = t;
        const auto* data = reinterpret_cast<const char*>(bytes.getData());
        auto view = [&](const Span& span) { return std::string_view(data + span.begin, (size_t)(span.end - span.begin)); };
        for (int32_t i = 0; i < banks.getCount(); ++i) {
            const CAudioPresetBank& bank = *banks[i];
            const RecordSpans& where = spans[(size_t)i];
            // Its content: the presets' records, or nothing when there are none.
            const std::string_view content =
                where.presets.empty() ? std::string_view() : view(Span{where.presets.front().begin, where.bank.end});
            Piece piece = pieceOf(bank.libraryStamp, bank.name, view(where.bank), content);
            for (int32_t k = 0; k < bank.getPresetCount(); ++k) {
                const CAudioPreset& preset = *bank.getPreset(k);
                const Span& span = where.presets[(size_t)k];
                int32_t nameLength = 0;
                std::memcpy(&nameLength, data + span.begin, 4);
                piece.presets.push_back(pieceOf(preset.libraryStamp, preset.name, view(span),
                                                view(Span{span.begin + 4 + (uint64_t)std::max(nameLength, 0), span.end})));
            }
            pieces.push_back(std::move(piece));
        }
        return err;
    }
    static Piece pieceOf(const CLibraryStamp& stamp, const CString& name, std::string_view record,
                         std::string_view content)
    {
        Piece piece;
        piece.id = stamp.id;
        piece.revision = stamp.revision;
        piece.name = name;
        piece.record = record;
        piece.content = content;
        piece.hash = libraryRecordHash(record.data(), record.size());
        return piece;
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
        byUnique([](const Piece& x) { return std::string(x.content); });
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
    // Who is who: a trio per piece. Ours and theirs are paired through base;
    // pieces added on both sides are one piece only under one id, or, where
    // a side's ids were not stored, with one record (alike to the byte, so
    // nothing of either is lost).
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
    const PieceList baseList = listOf(base);
    const std::vector<int> baseToOurs = pairUp(baseList, baseIds, listOf(ours), ourIds);
    const std::vector<int> baseToTheirs = pairUp(baseList, baseIds, listOf(theirs), theirIds);
    for (size_t i = 0; i < base.size(); ++i)
        add(&base[i], baseToOurs[i], baseToTheirs[i]);
    PieceList addedHere, addedThere;
    std::vector<int> hereAt, thereAt;
    for (size_t j = 0; j < ours.size(); ++j)
        if (trioOfOurs[j] < 0) {
            addedHere.push_back(&ours[j]);
            hereAt.push_back((int)j);
        }
    for (size_t k = 0; k < theirs.size(); ++k)
        if (trioOfTheirs[k] < 0) {
            addedThere.push_back(&theirs[k]);
            thereAt.push_back((int)k);
        }
    const std::vector<int> alike = pairUp(addedHere, ourIds, addedThere, theirIds, false);
    for (size_t a = 0; a < alike.size(); ++a)
        add(nullptr, hereAt[a], alike[a] >= 0 ? thereAt[(size_t)alike[a]] : -1);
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

// What a trio of a merge keeps: nothing (deleted on a side, and left as it
// was or deleted on the other), this side's piece, the other side's, or
// both sides' changes (a bank with both sides' presets; a preset twice).
enum class Take { none, ours, theirs, both };

// What the user hears of a trio, where anything.
enum class Tell { nothing, changedThere, deletedThere, lackedThere, back };

// ---- writing ----------------------------------------------------------------------------------

// A preset of a library to write: its record (under another name where
// rename is not empty: that name, then the record's content) and the
// versions it was (their revisions and record hashes).
struct OutPreset {
    const Piece* piece = nullptr;
    CString rename;
    uint64_t id = 0;
    std::vector<CLibraryStamp> versions;
};
// A bank of a library to write, likewise.
struct OutBank {
    CString name;
    uint64_t id = 0;
    std::vector<CLibraryStamp> versions;
    std::vector<OutPreset> presets;
    std::vector<CLibraryStamp> written; // the stamps as written: the bank's, then its presets'
};

// The revision a record written with that hash has: the latest revision of
// the versions it was, where every version of that revision is this record;
// else the one after it, which every host that holds one of them takes for
// a later change (never 0).
uint64_t revisionOf(const std::vector<CLibraryStamp>& versions, uint64_t hash)
{
    uint64_t latest = 0;
    for (const CLibraryStamp& v : versions)
        latest = std::max(latest, v.revision);
    bool isLatest = latest > 0;
    for (const CLibraryStamp& v : versions)
        if (v.revision == latest)
            isLatest &= v.recordHash == hash;
    return isLatest ? latest : latest + 1;
}

// Writes a library item of the banks: the bank count and the banks' records
// (each its name, its preset count and its presets' records, as a bank
// record is), then the stamps (ids made unique, revisions as revisionOf
// says), set into each bank's written, and the newest tombstones of pieces
// the library does not hold.
CError* writeLibrary(std::vector<OutBank>& banks, const CLibraryTombstones& tombstones, CByteBlock& out)
{
    CMemoryWriteBuffer buffer;
    std::vector<Span> spans; // per bank, then its presets
    auto position = [&] {
        uint64_t size = 0;
        logAndDropError(buffer.getSize(size));
        return size;
    };
    CError* err = buffer.writeInt32((int32_t)banks.size());
    for (const OutBank& bank : banks) {
        if (err)
            break;
        const size_t bankAt = spans.size();
        spans.push_back(Span{position(), 0});
        err = buffer.writeString(bank.name);
        if (!err)
            err = buffer.writeInt32((int32_t)bank.presets.size());
        for (const OutPreset& preset : bank.presets) {
            if (err)
                break;
            const uint64_t begin = position();
            if (preset.rename.isEmpty()) {
                err = buffer.write(preset.piece->record.data(), (int32_t)preset.piece->record.size());
            } else {
                err = buffer.writeString(preset.rename);
                if (!err)
                    err = buffer.write(preset.piece->content.data(), (int32_t)preset.piece->content.size());
            }
            spans.push_back(Span{begin, position()});
        }
        spans[bankAt].end = position();
    }
    if (err)
        return passError(err, kLocWrite);
    CByteBlock records;
    buffer.takeData(records, false);

    std::unordered_set<uint64_t> seen;
    size_t next = 0;
    auto stamp = [&](uint64_t id, const std::vector<CLibraryStamp>& versions) {
        while (id == 0 || !seen.insert(id).second)
            id = mixId(randomBits64());
        const Span& span = spans[next++];
        const uint64_t hash = libraryRecordHash(records.getData() + span.begin, (size_t)(span.end - span.begin));
        return CLibraryStamp{id, revisionOf(versions, hash), hash};
    };
    std::string block;
    putU32(block, (uint32_t)kIdsTag);
    putU32(block, (uint32_t)kIdsVersion);
    putU32(block, (uint32_t)banks.size());
    auto put = [&](const CLibraryStamp& s) {
        putU64(block, s.id);
        putU64(block, s.revision);
        putU64(block, s.recordHash);
    };
    for (OutBank& bank : banks) {
        bank.written.clear();
        bank.written.push_back(stamp(bank.id, bank.versions));
        put(bank.written.back());
        putU32(block, (uint32_t)bank.presets.size());
        for (const OutPreset& preset : bank.presets) {
            bank.written.push_back(stamp(preset.id, preset.versions));
            put(bank.written.back());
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
    putU64(block, libraryRecordHash(block.data(), block.size()));
    CMemoryWriteBuffer whole;
    err = whole.write(records.getData(), records.getSize());
    if (!err)
        err = whole.write(block.data(), (int32_t)block.size());
    if (err)
        return passError(err, kLocWrite);
    whole.takeData(out, false);
    return nullptr;
}

// The pieces of banks held as objects: their presets' records serialized
// into bytes (which must outlive the pieces), as views and nothing more; the
// writer takes ids and names from the banks themselves.
CError* piecesOf(const COwnedArray<CAudioPresetBank, 4>& banks, CByteBlock& bytes, Pieces& out)
{
    CMemoryWriteBuffer buffer;
    std::vector<RecordSpans> spans;
    auto position = [&] {
        uint64_t size = 0;
        logAndDropError(buffer.getSize(size));
        return size;
    };
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        RecordSpans where;
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p) {
            const uint64_t begin = position();
            if (CError* err = banks[b]->getPreset(p)->save(buffer))
                return passError(err, kLocWrite);
            where.presets.push_back(Span{begin, position()});
        }
        spans.push_back(std::move(where));
    }
    buffer.takeData(bytes, false);
    const auto* data = reinterpret_cast<const char*>(bytes.getData());
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        Piece bank;
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p) {
            const Span& span = spans[(size_t)b].presets[(size_t)p];
            Piece preset;
            preset.record = std::string_view(data + span.begin, (size_t)(span.end - span.begin));
            bank.presets.push_back(preset);
        }
        out.push_back(std::move(bank));
    }
    return nullptr;
}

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

    // A preset of the merged bank: a copy of a piece under id, at the
    // revisions of the versions it copies.
    static OutPreset presetOf(const Piece& piece, uint64_t id, std::vector<CLibraryStamp> versions)
    {
        OutPreset preset;
        preset.piece = &piece;
        preset.id = id;
        preset.versions = std::move(versions);
        return preset;
    }
    static CLibraryStamp versionOf(const Piece& piece) { return CLibraryStamp{piece.id, piece.revision, piece.hash}; }

    // The merged presets of a bank both sides hold, into bank.
    void mergePresets(const Piece* base, const Piece& ourBank, const Piece& theirBank, OutBank& bank)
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
                note(idOf(trio), CLibraryMergeNote::kPresetChangedThere, bank.name, was, CString(),
                     displayOf(trio.theirs->name));
                break;
            case Tell::deletedThere:
                note(idOf(trio), CLibraryMergeNote::kPresetDeletedThere, bank.name, was,
                     displayOf(trio.ours->name), CString());
                break;
            case Tell::lackedThere:
                note(idOf(trio), CLibraryMergeNote::kPresetLackedThere, bank.name, was, displayOf(trio.ours->name),
                     CString());
                break;
            case Tell::back:
                note(idOf(trio), CLibraryMergeNote::kPresetBack, bank.name, was, CString(),
                     displayOf(trio.theirs->name));
                break;
            }
            if (take == Take::none)
                continue;
            if (take == Take::ours) {
                std::vector<CLibraryStamp> versions{versionOf(*trio.ours)};
                if (trio.theirs)
                    versions.push_back(versionOf(*trio.theirs));
                bank.presets.push_back(presetOf(*trio.ours, idOf(trio), versions));
                continue;
            }
            if (take == Take::theirs) {
                bank.presets.push_back(presetOf(*trio.theirs, trio.theirs->id, {versionOf(*trio.theirs)}));
                continue;
            }
            // Changed on both sides: this side's, then the other side's
            // under an id of its own, whose name is made its own when the
            // bank holds that name already.
            bank.presets.push_back(presetOf(*trio.ours, trio.ours->id, {versionOf(*trio.ours)}));
            bank.presets.push_back(presetOf(*trio.theirs, trio.ours->id != trio.theirs->id ? trio.theirs->id : 0,
                                            {versionOf(*trio.theirs)}));
            CString prefix;
            CString display;
            splitPresetName(trio.theirs->name, prefix, display);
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
                bank.presets.back().rename = full;
            }
            note(trio.ours->id, CLibraryMergeNote::kPresetChangedOnBoth, bank.name, was, displayOf(trio.ours->name),
                 name);
        }
    }

    // A copy of a bank as one bank of the merged library, under id; its
    // presets keep like's ids where like holds the same presets. Without the
    // presets the deleter (a side that deleted the bank) has a tombstone of
    // as they are.
    OutBank copyBank(const Piece& piece, uint64_t id, const Piece* like, const Side* deleter)
    {
        OutBank bank;
        bank.name = piece.name;
        bank.id = id;
        bank.versions.push_back(versionOf(piece));
        if (like)
            bank.versions.push_back(versionOf(*like));
        const Piece& ids = like && like->id == id && like->record == piece.record ? *like : piece;
        for (size_t p = 0; p < piece.presets.size(); ++p) {
            const Piece& preset = piece.presets[p];
            if (deleter)
                if (const CLibraryTombstone* tombstone = deleter->tombstoneOf(preset, nullptr);
                    tombstone && !changedSince(preset, *tombstone)) {
                    differsFromTheirs |= deleter == &ours;
                    continue;
                }
            std::vector<CLibraryStamp> versions{versionOf(preset)};
            if (&ids != &piece)
                versions.push_back(versionOf(ids.presets[p]));
            bank.presets.push_back(presetOf(preset, ids.presets[p].id, versions));
        }
        return bank;
    }

    // The merged banks, into banks.
    void mergeBanks(const Side& base, std::vector<OutBank>& banks)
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
                note(idOf(trio), CLibraryMergeNote::kBankChangedThere, trio.theirs->name, was, CString(),
                     trio.theirs->name);
                break;
            case Tell::deletedThere:
                note(idOf(trio), CLibraryMergeNote::kBankDeletedThere, trio.ours->name, was, trio.ours->name,
                     CString());
                break;
            case Tell::lackedThere:
                note(idOf(trio), CLibraryMergeNote::kBankLackedThere, trio.ours->name, was, trio.ours->name,
                     CString());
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
                banks.push_back(copyBank(*trio.ours, idOf(trio), trio.theirs,
                                         !trio.theirs && theirs.tombstoneOf(*trio.ours, trio.base) ? &theirs : nullptr));
                break;
            case Take::theirs:
                banks.push_back(copyBank(*trio.theirs, trio.theirs->id, nullptr,
                                         !trio.ours && ours.tombstoneOf(*trio.theirs, trio.base) ? &ours : nullptr));
                break;
            case Take::both: {
                // Changed on either side or both: one bank with both sides'
                // presets, under the name one side gave it (this side's when
                // both renamed it, or the other side's is an older
                // version's), at the revision after both unless it is the
                // later side's bank.
                OutBank bank;
                bank.id = idOf(trio);
                bank.versions = {versionOf(*trio.ours), versionOf(*trio.theirs)};
                const CString& baseName = trio.base ? trio.base->name : trio.ours->name;
                const bool isTheirsOlder = isOlder(*trio.theirs, trio.base ? *trio.base : *trio.ours);
                bank.name = trio.ours->name == baseName && !isTheirsOlder ? trio.theirs->name : trio.ours->name;
                differsFromTheirs |= isTheirsOlder && bank.name != trio.theirs->name;
                if (trio.ours->name != baseName && trio.theirs->name != baseName &&
                    trio.ours->name != trio.theirs->name)
                    note(bank.id, CLibraryMergeNote::kBankRenamedOnBoth, bank.name, baseName, trio.ours->name,
                         trio.theirs->name);
                mergePresets(trio.base, *trio.ours, *trio.theirs, bank);
                banks.push_back(std::move(bank));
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
    // FNV-1a over 64-bit little-endian words, then the tail byte by byte,
    // the length folded in and the bits mixed.
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint64_t hash = kFnvBasis;
    size_t at = 0;
    for (; size - at >= 8; at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data + at, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        hash = (hash ^ word) * kFnvPrime;
    }
    for (; at < size; ++at)
        hash = (hash ^ data[at]) * kFnvPrime;
    return mixId(hash ^ (uint64_t)size);
}

CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out,
                          CLibraryTombstones* tombstones, bool* hasIds)
{
    return readLibrary(bytes, out, tombstones, hasIds, nullptr);
}

CError* writePresetLibrary(const COwnedArray<CAudioPresetBank, 4>& banks, const CLibraryTombstones& tombstones,
                           CByteBlock& out)
{
    CByteBlock records;
    Pieces pieces;
    if (CError* err = piecesOf(banks, records, pieces))
        return err;
    std::vector<OutBank> written;
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        OutBank bank;
        bank.name = banks[b]->name;
        bank.id = banks[b]->libraryStamp.id;
        bank.versions.push_back(banks[b]->libraryStamp);
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p) {
            OutPreset preset;
            preset.piece = &pieces[(size_t)b].presets[(size_t)p];
            preset.id = banks[b]->getPreset(p)->libraryStamp.id;
            preset.versions.push_back(banks[b]->getPreset(p)->libraryStamp);
            bank.presets.push_back(std::move(preset));
        }
        written.push_back(std::move(bank));
    }
    if (CError* err = writeLibrary(written, tombstones, out))
        return err;
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        const std::vector<CLibraryStamp>& stamps = written[(size_t)b].written;
        banks[b]->libraryStamp = stamps[0];
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p)
            banks[b]->getPreset(p)->libraryStamp = stamps[(size_t)p + 1];
    }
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
    std::vector<OutBank> banks;
    merge.mergeBanks(baseSide, banks);
    CByteBlock merged;
    if (CError* err = writeLibrary(banks, merge.tombstones(), merged)) {
        // Ours stays as it was.
        logAndDropError(passError(err, kLocMerge));
        return damage;
    }
    ours.copyFrom(merged);
    return damage;
}

bool sameBytes(const CByteBlock& a, const CByteBlock& b)
{
    return a.getSize() == b.getSize() &&
           (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), (size_t)a.getSize()) == 0);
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
    Merge merge{knownSide.hasIds, knownSide, theirSide, true, true, notes};
    std::vector<OutBank> banks;
    merge.mergeBanks(knownSide, banks);
    if (!merge.differsFromTheirs)
        return false;
    if (CError* err = writeLibrary(banks, merge.tombstones(), out)) {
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
    auto tell = [&](CError* message) { tellNotice(view, message); }; // no error: titled so
    // A preset's message names its bank where there are banks.
    auto presetMessage = [&](const char* withBank, const char* withoutBank, const CLibraryMergeNote& n,
                             const CString& a, const CString& b = emptyString) {
        return hasBanks ? makeError(nullptr, kLocMerged, emptyString, withBank, n.was, n.bank, a, b)
                        : makeError(nullptr, kLocMerged, emptyString, withoutBank, n.was, a, b);
    };
    const CString lacked = listOfLacked(notes, hasBanks);
    if (!lacked.isEmpty())
        tell(makeError(nullptr, kLocMerged, emptyString, hasBanks ? kMsgLackedThere : kMsgLackedThereNoBank,
                       lacked));
    for (const CLibraryMergeNote& n : notes) {
        switch (n.kind) {
        case CLibraryMergeNote::kPresetChangedOnBoth:
            tell(presetMessage(kMsgPresetChangedOnBoth, kMsgPresetChangedOnBothNoBank, n, n.here, n.there));
            break;
        case CLibraryMergeNote::kPresetChangedThere:
            tell(presetMessage(kMsgPresetChangedThere, kMsgPresetChangedThereNoBank, n, n.there));
            break;
        case CLibraryMergeNote::kBankRenamedOnBoth:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankRenamedOnBoth, n.was, n.here, n.there));
            break;
        case CLibraryMergeNote::kBankChangedThere:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankChangedThere, n.was, n.there));
            break;
        case CLibraryMergeNote::kPresetDeletedThere:
            tell(presetMessage(kMsgPresetDeletedThere, kMsgPresetDeletedThereNoBank, n, n.here));
            break;
        case CLibraryMergeNote::kBankDeletedThere:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankDeletedThere, n.was, n.here));
            break;
        case CLibraryMergeNote::kPresetBack:
            tell(presetMessage(kMsgPresetBack, kMsgPresetBackNoBank, n, n.there));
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
