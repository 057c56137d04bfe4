#pragma once

// Preset libraries in the tests' short notation, one line a bank: "Name: p1
// p2", the bank's name, a colon and a word for each of its presets; and the
// one-section container in which a store keeps such an item, made here with
// zlib, apart from the framework's writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace tmbtest {

// The bank's name and its presets' words of a line of the notation.
inline void readBankLine(const std::string& line, std::string& name, std::vector<std::string>& presets)
{
    std::istringstream words(line);
    words >> name;
    name.pop_back(); // the colon
    presets.assign(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
}

// A library's payload as a store keeps it: the bank count and each bank of
// the lines: its name, its preset count and each preset's record (its name,
// the registry's id, a colon and its word, and no values); a text is its byte count and its
// bytes, a count four bytes little endian.
inline std::vector<uint8_t> libraryPayload(const std::vector<std::string>& banks,
                                           const std::string& registry = "pelmora")
{
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    auto putText = [&](const std::string& text) {
        put32((uint32_t)text.size());
        out.insert(out.end(), text.begin(), text.end());
    };
    put32((uint32_t)banks.size());
    for (const std::string& line : banks) {
        std::string name;
        std::vector<std::string> presets;
        readBankLine(line, name, presets);
        putText(name);
        put32((uint32_t)presets.size());
        for (const std::string& preset : presets) {
            putText(registry + ":" + preset);
            put32(0);
        }
    }
    return out;
}

// ---- stamps and tombstones, as this version stores them after the banks ----
//
// In the notation a bank or preset word may name its identity, its revision
// and its earlier versions: "V~X^3<W" is the bank (or preset) V known by X's
// id at revision 3, made from a version named W at revision 2, made from one
// named X (its identity) at revision 1; without "~" its name is its
// identity, without "^" its revision is 1, and an earlier version not named
// after "<" is named as its identity. A bank's version is its name's, a
// preset's its record's. The n-th bank of one identity in a list is another
// bank, and so is the n-th preset of one identity in a bank.

// FNV-1a, 64 bits: the ids of the notation.
inline uint64_t fnv1a64(const void* data, size_t size, uint64_t hash = 14695981039346656037ull)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// A word's shown name, its identity, its revision and the names of its
// earlier versions, the latest first.
inline void splitIdentity(const std::string& word, std::string& name, std::string& identity,
                          uint64_t* revision = nullptr, std::vector<std::string>* earlier = nullptr)
{
    std::string head = word.substr(0, word.find('<'));
    if (earlier) {
        earlier->clear();
        for (size_t at = word.find('<'); at != std::string::npos;) {
            const size_t next = word.find('<', at + 1);
            earlier->push_back(word.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
            at = next;
        }
    }
    const size_t caret = head.find('^');
    const std::string named = head.substr(0, caret);
    if (revision)
        *revision = caret == std::string::npos ? 1 : std::stoull(head.substr(caret + 1));
    const size_t tilde = named.find('~');
    name = named.substr(0, tilde);
    identity = tilde == std::string::npos ? named : named.substr(tilde + 1);
}

inline uint64_t notationId(const std::string& key)
{
    return fnv1a64(key.data(), key.size()) | 1;
}

// The id of the n-th (from 1) bank of an identity, and of the n-th preset
// of an identity in that bank.
inline uint64_t bankId(const std::string& identity, int n = 1)
{
    return notationId("bank:" + identity + "#" + std::to_string(n));
}
inline uint64_t presetId(const std::string& bankIdentity, const std::string& identity, int bankN = 1, int n = 1)
{
    return notationId("preset:" + bankIdentity + "#" + std::to_string(bankN) + "/" + identity + "#" +
                      std::to_string(n));
}

// The lines with every word's identity, revision and earlier versions
// dropped: what the banks' records hold.
inline std::vector<std::string> shownLines(const std::vector<std::string>& banks)
{
    std::vector<std::string> out;
    for (const std::string& line : banks) {
        std::string name, identity, shown;
        std::vector<std::string> presets;
        readBankLine(line, name, presets);
        splitIdentity(name, shown, identity);
        std::string text = shown + ":";
        for (const std::string& preset : presets) {
            splitIdentity(preset, shown, identity);
            text += " " + shown;
        }
        out.push_back(text);
    }
    return out;
}

// The own record of a bank named so (its name as its record writes it:
// the byte count and the bytes) and the record of a preset named so, as
// libraryPayload writes them.
inline std::vector<uint8_t> bankNameRecordOf(const std::string& shown)
{
    std::vector<uint8_t> record;
    for (int i = 0; i < 4; ++i)
        record.push_back((uint8_t)(shown.size() >> (8 * i)));
    record.insert(record.end(), shown.begin(), shown.end());
    return record;
}
inline std::vector<uint8_t> presetNamedRecordOf(const std::string& shown, const std::string& registry)
{
    std::vector<uint8_t> record = libraryPayload({"P: " + shown}, registry);
    record.erase(record.begin(), record.begin() + 4 + 4 + 1 + 4); // the count, "P", the preset count
    return record;
}
// The record of a preset word, as libraryPayload writes it.
inline std::vector<uint8_t> presetRecordOf(const std::string& word, const std::string& registry)
{
    std::string shown, identity;
    splitIdentity(word, shown, identity);
    return presetNamedRecordOf(shown, registry);
}
// The hash a library keeps of a record and of its stamp block: FNV-1a over
// the 64-bit little-endian words of the bytes, then over the bytes after the
// last whole word one by one, the byte count xored in, and the bits mixed by
// splitmix64's finaliser (0 is taken as 1).
inline uint64_t recordHash(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t hash = 14695981039346656037ull;
    size_t at = 0;
    for (; size - at >= 8; at += 8) {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word |= (uint64_t)bytes[at + (size_t)i] << (8 * i);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (; at < size; ++at)
        hash = (hash ^ bytes[at]) * 1099511628211ull;
    uint64_t x = hash ^ (uint64_t)size;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x ? x : 1;
}
inline uint64_t recordHashOf(const std::vector<uint8_t>& record)
{
    return recordHash(record.data(), record.size());
}

// A bank's or preset's stamp: its id, the id its line began with (0: its
// own), its version (revision and hash) and the versions it was made from,
// ascending; made up: its id was made from its record.
struct NotationStamp {
    uint64_t id = 0;
    uint64_t lineage = 0;
    uint64_t revision = 0;
    uint64_t hash = 0;
    bool isMadeUp = false;
    std::vector<std::pair<uint64_t, uint64_t>> ancestors;
};

// The stamp of a word (a bank's when isBank) under that id.
inline NotationStamp stampOf(const std::string& word, bool isBank, uint64_t id, const std::string& registry)
{
    NotationStamp s;
    s.id = id;
    std::string shown, identity;
    std::vector<std::string> earlier;
    splitIdentity(word, shown, identity, &s.revision, &earlier);
    auto hashOf = [&](const std::string& name) {
        return recordHashOf(isBank ? bankNameRecordOf(name) : presetNamedRecordOf(name, registry));
    };
    s.hash = hashOf(shown);
    for (uint64_t r = 1; r < s.revision; ++r) {
        const size_t back = (size_t)(s.revision - 1 - r);
        s.ancestors.push_back({r, hashOf(back < earlier.size() ? earlier[back] : identity)});
    }
    std::sort(s.ancestors.begin(), s.ancestors.end());
    return s;
}

// A tombstone of the notation.
struct NotationTombstone {
    NotationStamp stamp;
    uint64_t deleter = 0;
    uint64_t bank = 0;   // deleted with that bank
    uint64_t record = 0; // the hash of its whole record (a bank's with its presets; 0: the stamp's)
};

// The deleter of the notation's tombstones: a host other than the test's.
constexpr uint64_t kOtherHost = 0x7e57ull;

// The tombstones of a deleted bank, given as its line ("X: x1 x2", the bank
// as it was deleted: the bank's and its presets', deleted with it), or of a
// deleted preset, given as "X/x1" (the preset of the first bank X).
inline std::vector<NotationTombstone> tombstonesOf(const std::string& deleted, const std::string& registry = "pelmora",
                                                   uint64_t deleter = kOtherHost)
{
    const size_t slash = deleted.find('/');
    std::string shown, identity;
    if (slash != std::string::npos && deleted.find(':') == std::string::npos) {
        const std::string bank = deleted.substr(0, slash);
        const std::string preset = deleted.substr(slash + 1);
        splitIdentity(preset, shown, identity);
        return {{stampOf(preset, false, presetId(bank, identity), registry), deleter, 0}};
    }
    std::string name;
    std::vector<std::string> presets;
    readBankLine(deleted, name, presets);
    splitIdentity(name, shown, identity);
    const std::vector<uint8_t> whole = libraryPayload(shownLines({deleted}), registry);
    std::vector<NotationTombstone> out{{stampOf(name, true, bankId(identity), registry), deleter, 0,
                                        recordHash(whole.data() + 4, whole.size() - 4)}};
    std::map<std::string, int> seen;
    for (const std::string& word : presets) {
        std::string presetName, presetIdentity;
        splitIdentity(word, presetName, presetIdentity);
        out.push_back({stampOf(word, false, presetId(identity, presetIdentity, 1, ++seen[presetIdentity]), registry),
                       deleter, bankId(identity)});
    }
    return out;
}

inline void putStamp(std::vector<uint8_t>& out, const NotationStamp& s)
{
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    put(s.id, 8);
    put(s.lineage, 8);
    put(s.revision, 8);
    put(s.hash, 8);
    put(s.isMadeUp ? 1 : 0, 4);
    put(s.ancestors.size(), 4);
    for (const auto& [revision, hash] : s.ancestors) {
        put(revision, 8);
        put(hash, 8);
    }
}

// The two stamp blocks after the banks. The first, all an earlier version
// reads: a tag ("LIDS"), its layout's version (1), the bank count, per bank
// its id, revision and the record hash of the bank's whole record (bankRecords)
// and its preset count, per preset its id, revision and record hash, the
// tombstone count and per tombstone its id, revision, record hash (of its
// whole record) and deleter, then the record hash of all that. The second:
// a tag ("LDSC"), its layout's version (1), the body's length, the body (per
// bank and preset its stamp, the tombstone count and per tombstone its stamp
// and the bank deleted with it) and the record hash of all that. A stamp is
// the id, the lineage, the revision, the hash, the flags (1: made up), the
// count of earlier versions and each (revision, hash). Every number little
// endian, counts and flags four bytes, the rest eight.
inline std::vector<uint8_t> stampBlocks(const std::vector<NotationStamp>& banks,
                                        const std::vector<uint64_t>& bankRecords,
                                        const std::vector<std::vector<NotationStamp>>& presets,
                                        const std::vector<NotationTombstone>& tombstones)
{
    std::vector<uint8_t> out{'L', 'I', 'D', 'S'}, body;
    auto put = [](std::vector<uint8_t>& to, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to.push_back((uint8_t)(v >> (8 * i)));
    };
    auto stamp = [&](const NotationStamp& s, uint64_t whole) {
        put(out, s.id, 8);
        put(out, s.revision, 8);
        put(out, whole, 8);
        putStamp(body, s);
    };
    put(out, 1, 4);
    put(out, banks.size(), 4);
    for (size_t b = 0; b < banks.size(); ++b) {
        stamp(banks[b], bankRecords[b]);
        put(out, presets[b].size(), 4);
        for (const NotationStamp& preset : presets[b])
            stamp(preset, preset.hash);
    }
    put(out, tombstones.size(), 4);
    put(body, tombstones.size(), 4);
    for (const NotationTombstone& t : tombstones) {
        put(out, t.stamp.id, 8);
        put(out, t.stamp.revision, 8);
        put(out, t.record ? t.record : t.stamp.hash, 8);
        put(out, t.deleter, 8);
        putStamp(body, t.stamp);
        put(body, t.bank, 8);
    }
    put(out, recordHash(out.data(), out.size()), 8);
    const size_t second = out.size();
    out.insert(out.end(), {'L', 'D', 'S', 'C'});
    put(out, 1, 4);
    put(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    put(out, recordHash(out.data() + second, out.size() - second), 8);
    return out;
}

// The stamp blocks after the banks of the lines (see stampBlocks).
inline std::vector<uint8_t> idBlock(const std::vector<std::string>& banks,
                                    const std::vector<NotationTombstone>& tombstones,
                                    const std::string& registry = "pelmora")
{
    std::vector<NotationStamp> bankStamps;
    std::vector<uint64_t> bankRecords;
    std::vector<std::vector<NotationStamp>> presetStamps;
    std::map<std::string, int> seenBanks;
    for (const std::string& line : banks) {
        std::string name, shown, identity;
        std::vector<std::string> presets;
        readBankLine(line, name, presets);
        splitIdentity(name, shown, identity);
        const int bankN = ++seenBanks[identity];
        bankStamps.push_back(stampOf(name, true, bankId(identity, bankN), registry));
        const std::vector<uint8_t> whole = libraryPayload(shownLines({line}), registry);
        bankRecords.push_back(recordHash(whole.data() + 4, whole.size() - 4));
        presetStamps.emplace_back();
        std::map<std::string, int> seenPresets;
        for (const std::string& word : presets) {
            std::string presetName, presetIdentity;
            splitIdentity(word, presetName, presetIdentity);
            presetStamps.back().push_back(stampOf(
                word, false, presetId(identity, presetIdentity, bankN, ++seenPresets[presetIdentity]), registry));
        }
    }
    return stampBlocks(bankStamps, bankRecords, presetStamps, tombstones);
}

// A library's payload as this version stores it: the banks (all an earlier
// version reads), then their stamps and the tombstones of the deletions
// given (see tombstonesOf).
inline std::vector<uint8_t> libraryPayloadWithIds(const std::vector<std::string>& banks,
                                                  const std::vector<std::string>& deleted = {},
                                                  const std::string& registry = "pelmora")
{
    std::vector<uint8_t> out = libraryPayload(shownLines(banks), registry);
    std::vector<NotationTombstone> tombstones;
    for (const std::string& d : deleted)
        for (const NotationTombstone& t : tombstonesOf(d, registry))
            tombstones.push_back(t);
    const std::vector<uint8_t> block = idBlock(banks, tombstones, registry);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// A stored library read as an earlier version reads it, and what follows:
// the length of the banks' part (the bank count and the records), and the
// stamp block after it, read apart from the framework's reader.
struct StoredLibrary {
    bool banksWhole = false;            // the count and every bank record read
    size_t banksSize = 0;               // the bytes they take
    bool idsWhole = false;              // both stamp blocks follow, fit the banks and their hashes hold
    bool firstWhole = false;            // the first of them (what an earlier version reads) does
    std::vector<uint64_t> bankRecords;  // per bank: the record hash of its whole record
    std::vector<NotationStamp> banks;   // per bank
    std::vector<std::vector<NotationStamp>> presets;
    std::vector<NotationTombstone> tombstones;
    // The ids alone.
    std::vector<uint64_t> bankIds() const
    {
        std::vector<uint64_t> out;
        for (const NotationStamp& s : banks)
            out.push_back(s.id);
        return out;
    }
};

inline StoredLibrary readStoredLibrary(const std::vector<uint8_t>& payload)
{
    StoredLibrary out;
    size_t at = 0;
    auto get = [&](uint64_t& v, int bytes) {
        if (payload.size() - at < (size_t)bytes)
            return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= (uint64_t)payload[at + i] << (8 * i);
        at += (size_t)bytes;
        return true;
    };
    auto skip = [&](uint64_t n) {
        if (payload.size() - at < n)
            return false;
        at += n;
        return true;
    };
    uint64_t count = 0, v = 0;
    if (!get(count, 4))
        return out;
    std::vector<uint64_t> presetCounts;
    for (uint64_t b = 0; b < count; ++b) {
        uint64_t presets = 0;
        const size_t bankAt = at;
        if (!get(v, 4) || !skip(v) || !get(presets, 4))
            return out;
        presetCounts.push_back(presets);
        for (uint64_t p = 0; p < presets; ++p) {
            uint64_t entries = 0;
            if (!get(v, 4) || !skip(v) || !get(entries, 4))
                return out;
            for (uint64_t e = 0; e < entries; ++e)
                if (!get(v, 4) || !skip(v) || !get(v, 4) || !skip(v))
                    return out;
        }
        out.bankRecords.push_back(recordHash(payload.data() + bankAt, at - bankAt));
    }
    out.banksWhole = true;
    out.banksSize = at;
    auto stamp = [&](NotationStamp& s) {
        uint64_t flags = 0, ancestors = 0;
        if (!get(s.id, 8) || !get(s.lineage, 8) || !get(s.revision, 8) || !get(s.hash, 8) || !get(flags, 4) ||
            !get(ancestors, 4) || ancestors > (payload.size() - at) / 16)
            return false;
        s.isMadeUp = flags & 1;
        for (uint64_t a = 0; a < ancestors; ++a) {
            uint64_t revision = 0, hash = 0;
            if (!get(revision, 8) || !get(hash, 8))
                return false;
            s.ancestors.push_back({revision, hash});
        }
        return true;
    };
    // The first block: ids, revisions and hashes, kept as the stamps until
    // the second tells the rest.
    uint64_t tag = 0, version = 0, banks = 0;
    if (!get(tag, 4) || tag != 0x5344494cull || !get(version, 4) || version != 1 || !get(banks, 4) || banks != count)
        return out;
    auto idStamp = [&](NotationStamp& s) { return get(s.id, 8) && get(s.revision, 8) && get(s.hash, 8); };
    for (uint64_t b = 0; b < banks; ++b) {
        NotationStamp bank;
        uint64_t presets = 0;
        if (!idStamp(bank) || !get(presets, 4) || presets != presetCounts[b])
            return out;
        out.banks.push_back(bank);
        out.presets.emplace_back();
        for (uint64_t p = 0; p < presets; ++p) {
            NotationStamp preset;
            if (!idStamp(preset))
                return out;
            out.presets.back().push_back(preset);
        }
    }
    uint64_t tombstones = 0;
    if (!get(tombstones, 4))
        return out;
    for (uint64_t t = 0; t < tombstones; ++t) {
        NotationTombstone ts;
        if (!idStamp(ts.stamp) || !get(ts.deleter, 8))
            return out;
        ts.record = ts.stamp.hash;
        out.tombstones.push_back(ts);
    }
    uint64_t check = 0;
    const size_t hashed = at;
    out.firstWhole = get(check, 8) && check == recordHash(payload.data() + out.banksSize, hashed - out.banksSize);
    // The second block: the full stamps.
    const size_t second = at;
    uint64_t length = 0;
    if (!out.firstWhole || !get(tag, 4) || tag != 0x4353444cull || !get(version, 4) || version != 1 ||
        !get(length, 4) || length > payload.size() - at)
        return out;
    for (size_t b = 0; b < out.banks.size(); ++b) {
        if (!stamp(out.banks[b]))
            return out;
        for (NotationStamp& preset : out.presets[b])
            if (!stamp(preset))
                return out;
    }
    if (!get(tombstones, 4) || tombstones != out.tombstones.size())
        return out;
    for (NotationTombstone& ts : out.tombstones)
        if (!stamp(ts.stamp) || !get(ts.bank, 8))
            return out;
    out.idsWhole = at - second == 12 + length && get(check, 8) &&
                   check == recordHash(payload.data() + second, 12 + length) && at == payload.size();
    return out;
}

// The stamp blocks of a stored library, written again as read (a test may
// have changed its stamps and tombstones).
inline std::vector<uint8_t> idBlockOf(const StoredLibrary& stored)
{
    return stampBlocks(stored.banks, stored.bankRecords, stored.presets, stored.tombstones);
}

// Tombstones of every bank and preset of a stored library, as a host that
// deleted them all would leave (another host's).
inline std::vector<NotationTombstone> tombstonesOfAll(const StoredLibrary& stored)
{
    std::vector<NotationTombstone> out;
    if (!stored.idsWhole)
        return out;
    for (size_t b = 0; b < stored.banks.size(); ++b) {
        out.push_back({stored.banks[b], kOtherHost, 0, stored.bankRecords[b]});
        for (const NotationStamp& preset : stored.presets[b])
            out.push_back({preset, kOtherHost, stored.banks[b].id});
    }
    return out;
}

// A one-section container: the type code, the payload's size and the
// Adler-32 of the four size bytes (both little endian), then the payload
// compressed with zlib.
inline std::vector<uint8_t> sectionOf(const char* type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(type, type + 4);
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    put32((uint32_t)payload.size());
    put32((uint32_t)::adler32(1, out.data() + 4, 4));
    uLongf size = ::compressBound((uLong)payload.size());
    std::vector<uint8_t> z(size);
    EXPECT_EQ(::compress(z.data(), &size, payload.data(), (uLong)payload.size()), Z_OK);
    out.insert(out.end(), z.begin(), z.begin() + (long)size);
    return out;
}

} // namespace tmbtest
