// The bank library's stored layout: the banks' records as an earlier
// version reads them, then two blocks of stamps and tombstones (the first
// the previous release reads, the second it passes over); reading and
// writing it, the record hash, the host's id and the tombstones an edit
// leaves.

#include "UI/PresetLibraryLayout.h"

#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/RandomBits.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tmb {

namespace presetlibrary {

namespace {

constexpr CErrorLocation kLocCount{"/libtmb/Sources/UI/PresetLibrary", 18};
constexpr CErrorLocation kLocBank{"/libtmb/Sources/UI/PresetLibrary", 24};
constexpr CErrorLocation kLocWrite{"/libtmb/Sources/UI/PresetLibrary", 40};

// The stamps follow the banks as two blocks, all little-endian.
//
// The first is all an earlier version reads, and it passes over whatever
// follows it: the tag, its layout's version (1), the bank count, per bank
// its stamp (id, revision, record hash: of the bank's whole record, its
// name, preset count and presets) and its preset count, per preset its stamp
// (id, revision, record hash), then the tombstone count and per tombstone
// its id, revision, record hash (of the whole record, a bank's with its
// presets) and deleter; last the record hash of the block up to there.
//
// The second tells what the first cannot: the tag, its layout's version
// (1), the length of its body, the body, and the record hash of all that.
// The body holds per bank and preset, in the order of the first block, its
// full stamp (the id, the lineage, the revision, the hash of its own record
// (a preset's record, a bank's name), the flags (1: the id was made up), the
// count of the versions it was made from and each of those (revision,
// hash), ascending); then the tombstone count and per tombstone its full
// stamp and the bank deleted with it.
//
// A first block that does not read whole, does not fit the banks before it,
// names an id twice or 0, or names another record than the one it stamps,
// is passed over with the second: the library then reads as one without
// stamps. A second block that is missing (an earlier version stored the
// library) or does not read whole or fit the first is passed over alone:
// the ids and revisions of the first stand, and what each version was made
// from is not known (as for an id made up, versions are then told apart by
// their records).
constexpr int32_t kIdsTag = makeSectionId('L', 'I', 'D', 'S');
constexpr uint32_t kIdsVersion = 1;
constexpr size_t kIdStampBytes = 8 * 3;
constexpr int32_t kDescentTag = makeSectionId('L', 'D', 'S', 'C');
constexpr uint32_t kDescentVersion = 1;
constexpr uint32_t kMadeUpFlag = 1;
constexpr size_t kStampBytes = 8 * 4 + 4 + 4;
constexpr size_t kVersionBytes = 16;
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

std::mutex hostIdLock;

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

void putStamp(std::string& out, const Stamp& s)
{
    putU64(out, s.id);
    putU64(out, s.descent.lineage);
    putU64(out, s.version.revision);
    putU64(out, s.version.hash);
    putU32(out, s.descent.isMadeUp ? kMadeUpFlag : 0);
    putU32(out, (uint32_t)s.descent.ancestors.size());
    for (const CLibraryVersion& v : s.descent.ancestors) {
        putU64(out, v.revision);
        putU64(out, v.hash);
    }
}

// A little-endian reader over bytes that stops at their end.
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
    bool skip(uint64_t n)
    {
        if (size - at < n)
            return false;
        at += (size_t)n;
        return true;
    }
    size_t position() const { return at; }

    // A stamp as putStamp writes it, its versions ascending and each before
    // its own.
    bool stamp(Stamp& s)
    {
        uint32_t flags = 0, ancestors = 0;
        if (!u64(s.id) || !u64(s.descent.lineage) || !u64(s.version.revision) || !u64(s.version.hash) ||
            !u32(flags) || !count(ancestors, kVersionBytes) || s.version.revision == 0)
            return false;
        s.descent.isMadeUp = (flags & kMadeUpFlag) != 0;
        s.descent.ancestors.resize(ancestors);
        for (CLibraryVersion& v : s.descent.ancestors) {
            if (!u64(v.revision) || !u64(v.hash) || v.revision >= s.version.revision ||
                (&v != s.descent.ancestors.data() && !((&v)[-1] < v)))
                return false;
        }
        return true;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// The descent the second block gives the stamps and tombstones the first
// block read (at data: the bytes after the first block), set into them;
// false (nothing set) when it is missing, does not read whole or does not
// fit them.
bool readDescentBlock(const uint8_t* data, size_t size, std::vector<Stamp>& stamps, CLibraryTombstones& tombstones)
{
    IdReader reader(data, size);
    uint32_t tag = 0, version = 0, length = 0;
    if (!reader.u32(tag) || (int32_t)tag != kDescentTag || !reader.u32(version) || version != kDescentVersion ||
        !reader.u32(length) || !reader.skip(length))
        return false;
    const size_t hashed = reader.position();
    uint64_t check = 0;
    if (!reader.u64(check) || check != libraryRecordHash(data, hashed))
        return false;
    IdReader body(data + (hashed - length), length);
    std::vector<Stamp> read(stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i)
        if (!body.stamp(read[i]) || read[i].id != stamps[i].id || !(read[i].version == stamps[i].version))
            return false;
    uint32_t tombstoneCount = 0;
    if (!body.count(tombstoneCount, kStampBytes + 8) || tombstoneCount != tombstones.size())
        return false;
    std::vector<Stamp> buried(tombstoneCount);
    std::vector<uint64_t> banks(tombstoneCount);
    for (size_t t = 0; t < tombstoneCount; ++t)
        if (!body.stamp(buried[t]) || !body.u64(banks[t]) || buried[t].id != tombstones[t].id ||
            buried[t].version.revision != tombstones[t].version.revision)
            return false;
    if (body.position() != length)
        return false;
    for (size_t i = 0; i < stamps.size(); ++i)
        stamps[i].descent = std::move(read[i].descent);
    for (size_t t = 0; t < tombstoneCount; ++t) {
        tombstones[t].version = buried[t].version;
        tombstones[t].descent = std::move(buried[t].descent);
        tombstones[t].bank = banks[t];
    }
    return true;
}

// The records of a library as its stamp blocks name them, in reading order
// (a bank's, then its presets'): each piece's own record's hash (a preset's
// record, a bank's name), and each one's whole record's hash (a bank's with
// its presets).
struct RecordHashes {
    std::vector<int32_t> presetCounts;
    std::vector<uint64_t> own;
    std::vector<uint64_t> whole;
};

// The stamps (in reading order) and the tombstones of the blocks at data,
// for the records given; false (nothing set) when the first does not read
// whole, does not fit them, or names an id twice or 0. hasDescent: the
// second block read too (else every stamp and tombstone is marked as made
// up, which tells their versions apart by their records).
bool readIdBlocks(const uint8_t* data, size_t size, const RecordHashes& records, std::vector<Stamp>& stamps,
                  CLibraryTombstones& tombstones, bool& hasDescent)
{
    hasDescent = false;
    IdReader reader(data, size);
    uint32_t tag = 0, version = 0, bankCount = 0;
    if (!reader.u32(tag) || (int32_t)tag != kIdsTag || !reader.u32(version) || version != kIdsVersion ||
        !reader.count(bankCount, kIdStampBytes + 4) || bankCount != (uint32_t)records.presetCounts.size())
        return false;
    std::vector<Stamp> read;
    read.reserve(records.own.size());
    std::unordered_set<uint64_t> ids;
    auto piece = [&] {
        Stamp s;
        uint64_t hash = 0;
        const size_t at = read.size();
        if (!reader.u64(s.id) || !reader.u64(s.version.revision) || !reader.u64(hash) || s.id == 0 ||
            s.version.revision == 0 || !ids.insert(s.id).second || at >= records.own.size() ||
            hash != records.whole[at])
            return false;
        s.version.hash = records.own[at];
        read.push_back(std::move(s));
        return true;
    };
    for (int32_t expected : records.presetCounts) {
        uint32_t presetCount = 0;
        if (!piece() || !reader.count(presetCount, kIdStampBytes) || presetCount != (uint32_t)expected)
            return false;
        for (uint32_t p = 0; p < presetCount; ++p)
            if (!piece())
                return false;
    }
    uint32_t tombstoneCount = 0;
    if (!reader.count(tombstoneCount, kIdStampBytes + 8))
        return false;
    CLibraryTombstones buried(tombstoneCount);
    for (CLibraryTombstone& t : buried) {
        if (!reader.u64(t.id) || !reader.u64(t.version.revision) || !reader.u64(t.record) || !reader.u64(t.deleter) ||
            t.id == 0 || t.version.revision == 0)
            return false;
        t.version.hash = t.record;
    }
    const size_t hashed = reader.position();
    uint64_t check = 0;
    if (!reader.u64(check) || check != libraryRecordHash(data, hashed))
        return false;
    const size_t next = reader.position();
    hasDescent = readDescentBlock(data + next, size - next, read, buried);
    if (!hasDescent) {
        for (Stamp& s : read)
            s.descent.isMadeUp = true;
        for (CLibraryTombstone& t : buried)
            t.descent.isMadeUp = true;
    }
    stamps = std::move(read);
    tombstones = std::move(buried);
    return true;
}

// Stamps made from the records of a library without stamps: an id made from
// the bank's record (bankHash(b): the hash of its bytes, asked for only
// then), its place among banks of the same bytes and the preset's place in
// it, each once; no revision, marked as made up.
template <class BankHash>
void madeUpStamps(const COwnedArray<CAudioPresetBank, 4>& banks, BankHash bankHash,
                  const std::vector<uint64_t>& ownHashes, std::vector<Stamp>& stamps)
{
    std::unordered_map<uint64_t, uint64_t> sameSpan;
    std::unordered_set<uint64_t> seen;
    stamps.clear();
    auto add = [&](uint64_t id) {
        while (!seen.insert(id).second)
            id = mixId(id + kGolden);
        Stamp s;
        s.id = id;
        s.version = CLibraryVersion{0, ownHashes[stamps.size()]};
        s.descent.isMadeUp = true;
        stamps.push_back(std::move(s));
    };
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        const uint64_t hash = bankHash(b);
        const uint64_t made = mixId(hash + kGolden * ++sameSpan[hash]);
        add(made);
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p)
            add(mixId(made ^ (0xd1b54a32d192ed03ull * (uint64_t)(p + 1))));
    }
}

// Sets each bank's and preset's object stamp from the stamps in reading order.
void setObjectStamps(COwnedArray<CAudioPresetBank, 4>& banks, const std::vector<Stamp>& stamps)
{
    size_t next = 0;
    auto set = [&](CLibraryStamp& to) {
        const Stamp& s = stamps[next++];
        to = CLibraryStamp{s.id, s.version.revision, s.version.hash};
    };
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        set(banks[b]->libraryStamp);
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p)
            set(banks[b]->getPreset(p)->libraryStamp);
    }
}

// The versions a record written with that hash takes after the versions
// it was made from (basis): the one version of the basis that none other
// there was made from, when its record is this one; else a new version,
// one revision after the latest of them, made from all of them. Versions
// not known (made up without a revision) count for nothing.
void descend(const std::vector<const Stamp*>& basis, uint64_t hash, CLibraryVersion& version,
             CLibraryVersions& ancestors)
{
    // The tips: each known version of the basis that no other there was
    // made from (of versions alike, the first).
    std::vector<const Stamp*> tips;
    for (size_t i = 0; i < basis.size(); ++i) {
        const Stamp* b = basis[i];
        if (!b || b->version.revision == 0)
            continue;
        bool isBefore = false;
        for (size_t j = 0; j < basis.size() && !isBefore; ++j) {
            const Stamp* c = basis[j];
            if (j == i || !c || c->version.revision == 0 ||
                !isAtOrBefore(b->version, b->descent, c->version, c->descent))
                continue;
            // Alike both ways (a record alike in versions made up): one
            // stays, a stored id's over one made up, then the later, then
            // the first.
            isBefore = !isAtOrBefore(c->version, c->descent, b->version, b->descent) ||
                       (b->descent.isMadeUp != c->descent.isMadeUp ? b->descent.isMadeUp
                        : !(b->version == c->version)              ? b->version < c->version
                                                                   : j < i);
        }
        if (!isBefore)
            tips.push_back(b);
    }
    if (tips.size() == 1 && tips[0]->version.hash == hash) {
        version = tips[0]->version;
        ancestors = tips[0]->descent.ancestors;
        return;
    }
    ancestors.clear();
    uint64_t latest = 0;
    for (const Stamp* t : tips) {
        latest = std::max(latest, t->version.revision);
        CLibraryVersions joined;
        CLibraryVersions own = t->descent.ancestors;
        own.insert(std::upper_bound(own.begin(), own.end(), t->version), t->version);
        std::set_union(ancestors.begin(), ancestors.end(), own.begin(), own.end(), std::back_inserter(joined));
        joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
        ancestors = std::move(joined);
    }
    version = CLibraryVersion{latest + 1, hash};
}

} // namespace

bool isAtOrBefore(const CLibraryVersion& v, const CLibraryDescent& vDescent, const CLibraryVersion& s,
                  const CLibraryDescent& sDescent)
{
    if (v.revision && s.revision && !vDescent.isMadeUp && !sDescent.isMadeUp)
        return v == s || std::binary_search(sDescent.ancestors.begin(), sDescent.ancestors.end(), v);
    if (v.hash == s.hash)
        return true;
    for (const CLibraryVersion& a : sDescent.ancestors)
        if (a.hash == v.hash)
            return true;
    return false;
}

// The bytes write writes to a buffer (those written before an error, which
// is logged).
template <class Write>
std::string writtenBytes(Write write)
{
    CMemoryWriteBuffer buffer;
    logAndDropError(write(buffer));
    CByteBlock bytes;
    buffer.takeData(bytes, false);
    return std::string(reinterpret_cast<const char*>(bytes.getData()), (size_t)bytes.getSize());
}

std::string streamStringOf(const CString& text)
{
    return writtenBytes([&](CMemoryWriteBuffer& buffer) { return buffer.writeString(text); });
}

CError* readLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out, std::vector<RecordSpans>* spans,
                    std::vector<Stamp>& stamps, CLibraryTombstones& tombstones, bool& hasIds)
{
    out.release();
    stamps.clear();
    tombstones.clear();
    hasIds = false;
    std::vector<RecordSpans> own;
    std::vector<RecordSpans>& where = spans ? *spans : own;
    where.clear();
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    const uint8_t* data = bytes.getData();
    int32_t count = 0;
    if (CError* err = reader.readInt32(count))
        return passError(err, kLocCount);
    std::vector<uint64_t> presetEnds;
    RecordHashes hashes;
    auto hashOf = [&](const Span& s) { return libraryRecordHash(data + s.begin, (size_t)(s.end - s.begin)); };
    auto bankHash = [&](int32_t b) { return hashOf(where[(size_t)b].bank); };
    CError* broke = nullptr;
    uint64_t at = 4;
    for (int32_t i = 0; i < count; ++i) {
        auto* bank = new CAudioPresetBank();
        out.append(bank);
        if (CError* err = bank->load(reader, &presetEnds)) {
            // The bank that broke off goes; the whole ones before it stay.
            out.removeLast();
            deletePooled(bank);
            broke = passError(err, kLocBank);
            break;
        }
        uint64_t end = at;
        logAndDropError(reader.getPosition(end));
        // The presets' records follow the bank's name (a length and its
        // bytes) and preset count, one after another.
        RecordSpans record;
        record.bank = Span{at, end};
        int32_t nameLength = 0;
        std::memcpy(&nameLength, data + at, 4);
        record.name = Span{at, at + 4 + (uint64_t)std::max(nameLength, 0)};
        hashes.presetCounts.push_back(bank->getPresetCount());
        hashes.own.push_back(hashOf(record.name));
        hashes.whole.push_back(hashOf(record.bank));
        uint64_t begin = record.name.end + 4;
        for (uint64_t presetEnd : presetEnds) {
            record.presets.push_back(Span{begin, presetEnd});
            hashes.own.push_back(hashOf(record.presets.back()));
            hashes.whole.push_back(hashes.own.back());
            begin = presetEnd;
        }
        where.push_back(std::move(record));
        at = end;
    }
    bool hasDescent = false;
    if (!broke)
        hasIds = readIdBlocks(data + at, (size_t)((uint64_t)bytes.getSize() - at), hashes, stamps, tombstones,
                              hasDescent);
    if (!hasIds)
        madeUpStamps(out, bankHash, hashes.own, stamps);
    setObjectStamps(out, stamps);
    return broke;
}

bool readStampsOnly(const CByteBlock& bytes, std::vector<Stamp>& stamps, CLibraryTombstones& tombstones)
{
    const uint8_t* data = bytes.getData();
    IdReader reader(data, (size_t)bytes.getSize());
    RecordHashes hashes;
    auto text = [&] {
        uint32_t length = 0;
        return reader.u32(length) &&
               ((int32_t)length <= 0 || ((int32_t)length <= CInputStream::kMaxStringBytes && reader.skip(length)));
    };
    auto hashFrom = [&](size_t begin) { return libraryRecordHash(data + begin, reader.position() - begin); };
    uint32_t count = 0;
    if (!reader.u32(count))
        return false;
    for (int32_t b = 0; b < (int32_t)count; ++b) {
        uint32_t presets = 0;
        const size_t nameAt = reader.position();
        if (!text())
            return false;
        const size_t bankAt = hashes.own.size();
        hashes.own.push_back(hashFrom(nameAt));
        hashes.whole.push_back(0);
        if (!reader.u32(presets) || (int32_t)presets < 0)
            return false;
        hashes.presetCounts.push_back((int32_t)presets);
        for (uint32_t p = 0; p < presets; ++p) {
            const size_t presetAt = reader.position();
            uint32_t entries = 0;
            if (!text() || !reader.u32(entries))
                return false;
            for (int32_t e = 0; e < (int32_t)entries; ++e) {
                uint32_t size = 0;
                if (!text() || !reader.u32(size) || (int32_t)size < 0 || !reader.skip(size))
                    return false;
            }
            hashes.own.push_back(hashFrom(presetAt));
            hashes.whole.push_back(hashes.own.back());
        }
        hashes.whole[bankAt] = hashFrom(nameAt);
    }
    const size_t at = reader.position();
    bool hasDescent = false;
    return readIdBlocks(data + at, (size_t)bytes.getSize() - at, hashes, stamps, tombstones, hasDescent) &&
           hasDescent;
}

CError* writeLibrary(std::vector<OutBank>& banks, const CLibraryTombstones& tombstones, CByteBlock& out,
                     CLibraryTombstones* keptOut)
{
    CMemoryWriteBuffer buffer;
    std::vector<Span> spans; // per bank its name, then its presets
    std::vector<Span> bankSpans; // per bank its whole record
    auto position = [&] {
        uint64_t size = 0;
        logAndDropError(buffer.getSize(size));
        return size;
    };
    CError* err = buffer.writeInt32((int32_t)banks.size());
    for (const OutBank& bank : banks) {
        if (err)
            break;
        const uint64_t nameAt = position();
        bankSpans.push_back(Span{nameAt, 0});
        err = buffer.write(bank.nameBytes.data(), (int32_t)bank.nameBytes.size());
        spans.push_back(Span{nameAt, position()});
        if (!err)
            err = buffer.writeInt32((int32_t)bank.presets.size());
        for (const OutPreset& preset : bank.presets) {
            if (err)
                break;
            const uint64_t begin = position();
            if (preset.rename.isEmpty()) {
                err = buffer.write(preset.record.data(), (int32_t)preset.record.size());
            } else {
                err = buffer.writeString(preset.rename);
                if (!err)
                    err = buffer.write(preset.content.data(), (int32_t)preset.content.size());
            }
            spans.push_back(Span{begin, position()});
        }
        bankSpans.back().end = position();
    }
    if (err)
        return passError(err, kLocWrite);
    CByteBlock records;
    buffer.takeData(records, false);

    auto hashOf = [&](const Span& span) {
        return libraryRecordHash(records.getData() + span.begin, (size_t)(span.end - span.begin));
    };
    std::unordered_set<uint64_t> seen;
    size_t next = 0;
    auto stamp = [&](OutStamp& s) {
        uint64_t id = s.id;
        while (id == 0 || !seen.insert(id).second)
            id = mixId(randomBits64());
        const Span& span = spans[next++];
        Stamp& written = s.written;
        written.id = id;
        written.descent.lineage = s.lineage;
        written.descent.isMadeUp = s.isMadeUp;
        descend(s.basis, hashOf(span), written.version, written.descent.ancestors);
    };
    // The first block with the stamps' ids, revisions and whole records'
    // hashes; the second with their full stamps.
    std::string ids, descent;
    auto put = [&](const Stamp& s, uint64_t wholeHash) {
        putU64(ids, s.id);
        putU64(ids, s.version.revision);
        putU64(ids, wholeHash);
        putStamp(descent, s);
    };
    putU32(ids, (uint32_t)kIdsTag);
    putU32(ids, kIdsVersion);
    putU32(ids, (uint32_t)banks.size());
    for (size_t b = 0; b < banks.size(); ++b) {
        OutBank& bank = banks[b];
        stamp(bank.stamp);
        put(bank.stamp.written, hashOf(bankSpans[b]));
        putU32(ids, (uint32_t)bank.presets.size());
        for (OutPreset& preset : bank.presets) {
            stamp(preset.stamp);
            put(preset.stamp.written, preset.stamp.written.version.hash);
        }
    }
    // Every tombstone of a piece the library does not hold, each id once
    // (its last), in the order of those.
    std::vector<const CLibraryTombstone*> kept;
    std::unordered_set<uint64_t> buried;
    for (size_t t = tombstones.size(); t-- > 0;)
        if (!seen.count(tombstones[t].id) && buried.insert(tombstones[t].id).second)
            kept.push_back(&tombstones[t]);
    putU32(ids, (uint32_t)kept.size());
    putU32(descent, (uint32_t)kept.size());
    for (size_t t = kept.size(); t-- > 0;) {
        const CLibraryTombstone& k = *kept[t];
        putU64(ids, k.id);
        putU64(ids, k.version.revision);
        putU64(ids, k.record ? k.record : k.version.hash);
        putU64(ids, k.deleter);
        putStamp(descent, Stamp{k.id, k.version, k.descent});
        putU64(descent, k.bank);
    }
    putU64(ids, libraryRecordHash(ids.data(), ids.size()));
    std::string block = std::move(ids);
    const size_t descentAt = block.size();
    putU32(block, (uint32_t)kDescentTag);
    putU32(block, kDescentVersion);
    putU32(block, (uint32_t)descent.size());
    block += descent;
    putU64(block, libraryRecordHash(block.data() + descentAt, block.size() - descentAt));
    if (keptOut) {
        keptOut->clear();
        for (size_t t = kept.size(); t-- > 0;)
            keptOut->push_back(*kept[t]);
    }
    CMemoryWriteBuffer whole;
    err = whole.write(records.getData(), records.getSize());
    if (!err)
        err = whole.write(block.data(), (int32_t)block.size());
    if (err)
        return passError(err, kLocWrite);
    whole.takeData(out, false);
    return nullptr;
}

} // namespace presetlibrary

using namespace presetlibrary;

namespace {

// The stamp an object's library stamp and the state's descent make: the
// version it was read at (none when its revision is not known).
Stamp stampOf(const CLibraryStamp& stamp, const CLibraryState& state)
{
    Stamp s;
    s.id = stamp.id;
    s.version = CLibraryVersion{stamp.revision, stamp.recordHash};
    if (auto found = state.descents.find(stamp.id); found != state.descents.end())
        s.descent = found->second;
    return s;
}

std::string recordOf(const CAudioPreset& preset)
{
    return writtenBytes([&](CMemoryWriteBuffer& buffer) { return preset.save(buffer); });
}

// A tombstone of a piece of the library as it is now (record: its own
// record's bytes; whole: the hash of its whole record, a bank's with its
// presets).
void bury(const CLibraryStamp& stamp, const std::string& record, uint64_t whole, CLibraryState& state, uint64_t bank)
{
    if (stamp.id == 0)
        return; // never stored: no host holds it
    const Stamp was = stampOf(stamp, state);
    CLibraryTombstone tombstone;
    tombstone.id = stamp.id;
    tombstone.descent.lineage = was.descent.lineage;
    tombstone.descent.isMadeUp = was.descent.isMadeUp;
    descend({&was}, libraryRecordHash(record.data(), record.size()), tombstone.version, tombstone.descent.ancestors);
    tombstone.record = whole;
    tombstone.deleter = libraryHostId();
    tombstone.bank = bank;
    state.tombstones.push_back(std::move(tombstone));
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

bool sameBytes(const CByteBlock& a, const CByteBlock& b)
{
    return a.getSize() == b.getSize() &&
           (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), (size_t)a.getSize()) == 0);
}

CError* readPresetLibrary(const CByteBlock& bytes, COwnedArray<CAudioPresetBank, 4>& out, CLibraryState* state)
{
    std::vector<Stamp> stamps;
    CLibraryTombstones tombstones;
    bool hasIds = false;
    CError* err = readLibrary(bytes, out, nullptr, stamps, tombstones, hasIds);
    if (state) {
        state->hasIds = hasIds;
        state->tombstones = std::move(tombstones);
        state->descents.clear();
        for (Stamp& s : stamps)
            if (s.descent.lineage || s.descent.isMadeUp || !s.descent.ancestors.empty())
                state->descents.emplace(s.id, std::move(s.descent));
    }
    return err;
}

CError* writePresetLibrary(const COwnedArray<CAudioPresetBank, 4>& banks, CLibraryState& state, CByteBlock& out)
{
    // The presets' records, serialized once; the views below point into them.
    std::vector<std::string> records;
    std::vector<Stamp> read; // each piece as it was read, in reading order
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        read.push_back(stampOf(banks[b]->libraryStamp, state));
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p) {
            records.push_back(recordOf(*banks[b]->getPreset(p)));
            read.push_back(stampOf(banks[b]->getPreset(p)->libraryStamp, state));
        }
    }
    size_t next = 0, record = 0;
    auto outStamp = [&] {
        const Stamp& was = read[next++];
        OutStamp s;
        s.id = was.id;
        s.lineage = was.descent.lineage;
        s.isMadeUp = was.descent.isMadeUp;
        s.basis.push_back(&was);
        return s;
    };
    std::vector<OutBank> written;
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        OutBank bank;
        bank.nameBytes = streamStringOf(banks[b]->name);
        bank.stamp = outStamp();
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p) {
            OutPreset preset;
            preset.record = records[record++];
            preset.stamp = outStamp();
            bank.presets.push_back(std::move(preset));
        }
        written.push_back(std::move(bank));
    }
    CLibraryTombstones kept;
    if (CError* err = writeLibrary(written, state.tombstones, out, &kept))
        return err;
    // The state and the objects' stamps as written.
    state.tombstones = std::move(kept);
    state.descents.clear();
    state.hasIds = true;
    for (int32_t b = 0; b < banks.getCount(); ++b) {
        auto set = [&](CLibraryStamp& to, const Stamp& s) {
            to = CLibraryStamp{s.id, s.version.revision, s.version.hash};
            if (s.descent.lineage || s.descent.isMadeUp || !s.descent.ancestors.empty())
                state.descents[s.id] = s.descent;
        };
        set(banks[b]->libraryStamp, written[(size_t)b].stamp.written);
        for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p)
            set(banks[b]->getPreset(p)->libraryStamp, written[(size_t)b].presets[(size_t)p].stamp.written);
    }
    return nullptr;
}

void buryLibraryPreset(const CAudioPreset& preset, CLibraryState& state, uint64_t bank)
{
    const std::string record = recordOf(preset);
    bury(preset.libraryStamp, record, libraryRecordHash(record.data(), record.size()), state, bank);
}

void buryLibraryBank(const CAudioPresetBank& bank, CLibraryState& state)
{
    const std::string whole = writtenBytes([&](CMemoryWriteBuffer& buffer) { return bank.save(buffer); });
    bury(bank.libraryStamp, streamStringOf(bank.name), libraryRecordHash(whole.data(), whole.size()), state, 0);
    for (int32_t p = 0; p < bank.getPresetCount(); ++p)
        buryLibraryPreset(*bank.getPreset(p), state, bank.libraryStamp.id);
}

} // namespace tmb
