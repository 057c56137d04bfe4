#pragma once

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CNameMap.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

class CInputStream;
class COutputStream;

// The value of one preset entry: the entry's bytes (inline up to 32 bytes,
// else on the pooled heap). Copies are deep, so that whole entry trees can be
// copied node by node.
struct CAudioPresetEntry {
    CByteBlock block;

    CAudioPresetEntry() = default;
    CAudioPresetEntry(const CAudioPresetEntry& other) { block.copyFrom(other.block); }
    CAudioPresetEntry& operator=(const CAudioPresetEntry& other)
    {
        if (this != &other)
            block.copyFrom(other.block);
        return *this;
    }
};

// Where a preset or a bank stands in a shared bank library: its id (0: none
// yet), the revision of its own record (a preset's record, a bank's name)
// and the hash of that record at that revision, as the library gave them
// (what that version was made from the library keeps beside). No part of the
// record, and not copied by assign, so that an edit of the content keeps the
// identity; the library stores a new version when it stores a record that
// differs from the hash.
struct CLibraryStamp {
    uint64_t id = 0;
    uint64_t revision = 0;
    uint64_t recordHash = 0;
};

// A named snapshot of the parameters of one registry: per parameter an entry,
// keyed by the parameter's name below the registry's hierarchy, holding the
// parameter's values in stream form (its definition's name, then its value
// storage record). The name has the form registry id, colon, display name
// ("TMBV:Default"); the preset itself does not interpret it.
//
// Preset record: name (stream string), int32 entry count, then per entry in
// key order the key (stream string), an int32 byte count and the bytes. In a
// file or resource the record is the content of one compressed section "aprs".
//
// A plain class without a lock: one owner uses it at a time.
class CAudioPreset {
public:
    using EntryMap = CNameMap<CAudioPresetEntry>;

    // Entries by key; iteration is in key order (character values, 8-bit and
    // UTF-16 keys alike, a prefix before the longer key).
    EntryMap entries;
    CString name;
    // Where the preset stands in a shared bank library.
    CLibraryStamp libraryStamp;

    CAudioPreset() = default;
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;

    // Becomes a copy of the other preset: its name (in its width) and its
    // entry tree, copied node by node.
    void assign(const CAudioPreset& other);
    // Deletes every entry; the name stays.
    void clear();
    // The bytes of the entry of that key, inserted empty when missing.
    CByteBlock& findOrAddEntry(const CString& key);
    // The bytes of the entry of that key, or null.
    const CByteBlock* findEntry(const CString& key) const;
    int32_t getEntryCount() const { return entries.getCount(); }

    // Writes the preset record.
    CError* save(COutputStream& stream) const;
    // Replaces name and entries with a preset record read from the stream.
    // All or nothing: when the record does not read, the preset is left as it
    // was and the error is returned. A key that the record repeats keeps the
    // later bytes; a count of zero or below reads as no entries.
    CError* load(CInputStream& stream);
    // Reads a preset file or embedded resource of that name (one compressed
    // section "aprs"); all or nothing as load.
    CError* loadResource(const CString& resourceName);

    // Copies the entry tree of another preset, keeping its shape.
    void copyEntryTree(const CAudioPreset& other);

    // --- added for registries (implemented in CAudioParamRegistryPresets.cpp)
    // Whether the preset fits a configuration: false when it uses mid/side
    // ("ms-pairs") and allowMidSide is false, or the side-chain ("sidechain",
    // "sidechain-mute") and allowSideChain is false.
    bool isRoutingCompatible(bool allowMidSide, bool allowSideChain) const;
    // Whether group 0 of an entry uses a routing feature: test 0 and 2 any
    // element that rounds to non-zero, test 1 any element that differs from
    // its own index. An entry that does not read, or holds no group, uses
    // none.
    static bool entryUsesRouting(const CByteBlock& value, int32_t test);
    // --- end of the registries block

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    // Reads a preset record into this preset as it comes, without the all or
    // nothing guard: after an error the preset holds what was read. The bank
    // reads its scratch presets with it.
    CError* readRecord(CInputStream& stream);
    // Takes over the content of a scratch preset (name and entries).
    void takeContent(CAudioPreset& scratch);
};

} // namespace tmb
