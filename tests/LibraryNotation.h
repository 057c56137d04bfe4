#pragma once

// Preset libraries in the tests' short notation, one line a bank: "Name: p1
// p2", the bank's name, a colon and a word for each of its presets; and the
// one-section container in which a store keeps such an item, made here with
// zlib, apart from the framework's writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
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
// In the notation a bank or preset word may name its identity and its
// revision: "V~X^3" is the bank (or preset) V known by X's id (renamed from
// X) at revision 3; without "~" its name is its identity, without "^" its
// revision is 1. The n-th bank of one identity in a list is another bank,
// and so is the n-th preset of one identity in a bank.

// FNV-1a, 64 bits: the ids of the notation.
inline uint64_t fnv1a64(const void* data, size_t size, uint64_t hash = 14695981039346656037ull)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// A word's shown name, its identity and its revision.
inline void splitIdentity(const std::string& word, std::string& name, std::string& identity, uint64_t* revision = nullptr)
{
    const size_t caret = word.find('^');
    const std::string named = word.substr(0, caret);
    if (revision)
        *revision = caret == std::string::npos ? 1 : std::stoull(word.substr(caret + 1));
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

// The lines with every word's identity and revision dropped: what the banks'
// records hold.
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

// The record of a bank line, and of the preset of a word, as libraryPayload
// writes them.
inline std::vector<uint8_t> bankRecordOf(const std::string& line, const std::string& registry)
{
    std::vector<uint8_t> record = libraryPayload(shownLines({line}), registry);
    record.erase(record.begin(), record.begin() + 4); // the count
    return record;
}
inline std::vector<uint8_t> presetRecordOf(const std::string& word, const std::string& registry)
{
    std::string shown, identity;
    splitIdentity(word, shown, identity);
    std::vector<uint8_t> record = libraryPayload({"P: " + shown}, registry);
    record.erase(record.begin(), record.begin() + 4 + 4 + 1 + 4); // the count, "P", the preset count
    return record;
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

// A tombstone of the notation.
struct NotationTombstone {
    uint64_t id = 0;
    uint64_t revision = 0;
    uint64_t record = 0;
    uint64_t deleter = 0;
};

// The deleter of the notation's tombstones: a host other than the test's.
constexpr uint64_t kOtherHost = 0x7e57ull;

// The tombstone of a deleted bank, given as its line ("X: x1 x2", the bank
// as it was deleted), or of a deleted preset, given as "X/x1" (the preset of
// the first bank X, with no values).
inline NotationTombstone tombstoneOf(const std::string& deleted, const std::string& registry = "pelmora",
                                     uint64_t deleter = kOtherHost)
{
    NotationTombstone t;
    t.deleter = deleter;
    const size_t slash = deleted.find('/');
    std::string shown, identity;
    if (slash != std::string::npos && deleted.find(':') == std::string::npos) {
        const std::string bank = deleted.substr(0, slash);
        const std::string preset = deleted.substr(slash + 1);
        splitIdentity(preset, shown, identity, &t.revision);
        t.id = presetId(bank, identity);
        t.record = recordHashOf(presetRecordOf(preset, registry));
        return t;
    }
    std::string name;
    std::vector<std::string> presets;
    readBankLine(deleted, name, presets);
    splitIdentity(name, shown, identity, &t.revision);
    t.id = bankId(identity);
    t.record = recordHashOf(bankRecordOf(deleted, registry));
    return t;
}

// The stamp block after the banks of the lines: a tag ("LIDS"), its
// layout's version (1), the bank count, per bank its id, revision and record
// hash and its preset count, per preset its id, revision and record hash,
// the tombstone count and per tombstone its id, revision, record hash and
// deleter, then the FNV-1a hash of all that; every number little endian,
// counts four bytes, the rest eight.
inline std::vector<uint8_t> idBlock(const std::vector<std::string>& banks,
                                    const std::vector<NotationTombstone>& tombstones,
                                    const std::string& registry = "pelmora")
{
    std::vector<uint8_t> out{'L', 'I', 'D', 'S'};
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    put(1, 4);
    put(banks.size(), 4);
    std::map<std::string, int> seenBanks;
    for (const std::string& line : banks) {
        std::string name, shown, identity;
        uint64_t revision = 1;
        std::vector<std::string> presets;
        readBankLine(line, name, presets);
        splitIdentity(name, shown, identity, &revision);
        const int bankN = ++seenBanks[identity];
        put(bankId(identity, bankN), 8);
        put(revision, 8);
        put(recordHashOf(bankRecordOf(line, registry)), 8);
        put(presets.size(), 4);
        std::map<std::string, int> seenPresets;
        for (const std::string& word : presets) {
            std::string presetName, presetIdentity;
            uint64_t presetRevision = 1;
            splitIdentity(word, presetName, presetIdentity, &presetRevision);
            put(presetId(identity, presetIdentity, bankN, ++seenPresets[presetIdentity]), 8);
            put(presetRevision, 8);
            put(recordHashOf(presetRecordOf(word, registry)), 8);
        }
    }
    put(tombstones.size(), 4);
    for (const NotationTombstone& t : tombstones) {
        put(t.id, 8);
        put(t.revision, 8);
        put(t.record, 8);
        put(t.deleter, 8);
    }
    put(recordHash(out.data(), out.size()), 8);
    return out;
}

// A library's payload as this version stores it: the banks (all an earlier
// version reads), then their stamps and the tombstones of the deletions
// given (see tombstoneOf).
inline std::vector<uint8_t> libraryPayloadWithIds(const std::vector<std::string>& banks,
                                                  const std::vector<std::string>& deleted = {},
                                                  const std::string& registry = "pelmora")
{
    std::vector<uint8_t> out = libraryPayload(shownLines(banks), registry);
    std::vector<NotationTombstone> tombstones;
    for (const std::string& d : deleted)
        tombstones.push_back(tombstoneOf(d, registry));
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
    bool idsWhole = false;              // a stamp block follows, fits the banks and its hash holds
    std::vector<uint64_t> bankIds;      // per bank
    std::vector<uint64_t> bankRevisions;
    std::vector<uint64_t> bankHashes;
    std::vector<std::vector<uint64_t>> presetIds;
    std::vector<std::vector<uint64_t>> presetRevisions;
    std::vector<std::vector<uint64_t>> presetHashes;
    std::vector<NotationTombstone> tombstones;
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
    }
    out.banksWhole = true;
    out.banksSize = at;
    uint64_t tag = 0, version = 0, banks = 0, revision = 0, hash = 0;
    if (!get(tag, 4) || tag != 0x5344494cull || !get(version, 4) || version != 1 || !get(banks, 4) || banks != count)
        return out;
    for (uint64_t b = 0; b < banks; ++b) {
        uint64_t presets = 0;
        if (!get(v, 8) || !get(revision, 8) || !get(hash, 8) || !get(presets, 4) || presets != presetCounts[b])
            return out;
        out.bankIds.push_back(v);
        out.bankRevisions.push_back(revision);
        out.bankHashes.push_back(hash);
        out.presetIds.emplace_back();
        out.presetRevisions.emplace_back();
        out.presetHashes.emplace_back();
        for (uint64_t p = 0; p < presets; ++p) {
            if (!get(v, 8) || !get(revision, 8) || !get(hash, 8))
                return out;
            out.presetIds.back().push_back(v);
            out.presetRevisions.back().push_back(revision);
            out.presetHashes.back().push_back(hash);
        }
    }
    uint64_t tombstones = 0;
    if (!get(tombstones, 4))
        return out;
    for (uint64_t t = 0; t < tombstones; ++t) {
        NotationTombstone ts;
        if (!get(ts.id, 8) || !get(ts.revision, 8) || !get(ts.record, 8) || !get(ts.deleter, 8))
            return out;
        out.tombstones.push_back(ts);
    }
    const size_t hashed = at;
    uint64_t check = 0;
    out.idsWhole = get(check, 8) && check == recordHash(payload.data() + out.banksSize, hashed - out.banksSize) &&
                   at == payload.size();
    return out;
}

// Tombstones of every bank and preset of a stored library, as a host that
// deleted them all would leave (another host's).
inline std::vector<NotationTombstone> tombstonesOfAll(const StoredLibrary& stored)
{
    std::vector<NotationTombstone> out;
    if (!stored.idsWhole)
        return out;
    for (size_t b = 0; b < stored.bankIds.size(); ++b) {
        out.push_back({stored.bankIds[b], stored.bankRevisions[b], stored.bankHashes[b], kOtherHost});
        for (size_t p = 0; p < stored.presetIds[b].size(); ++p)
            out.push_back({stored.presetIds[b][p], stored.presetRevisions[b][p], stored.presetHashes[b][p], kOtherHost});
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
