/*
 * Reads, writes and copies one preset: a name plus a map from parameter names to blocks of bytes,
 * whose content is not interpreted here. Saving walks the map in key order. Loading checks counts
 * and sizes against what the stream still holds and fills a scratch preset, so a bad record leaves
 * the target as it was. A resource is unpacked into memory first and then takes the same path as a
 * stream. Errors are returned as objects, with null meaning success.
 */
#include "Audio/CAudioPreset.h"

#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CResourceReader.h"

namespace tmb {

namespace {

// Places that raise or pass on errors.
constexpr CErrorLocation kLocSaveName{"/libtmb/Sources/Audio/CAudioPreset", 96};
constexpr CErrorLocation kLocSaveCount{"/libtmb/Sources/Audio/CAudioPreset", 99};
constexpr CErrorLocation kLocSaveKey{"/libtmb/Sources/Audio/CAudioPreset", 105};
constexpr CErrorLocation kLocSaveSize{"/libtmb/Sources/Audio/CAudioPreset", 108};
constexpr CErrorLocation kLocSaveBytes{"/libtmb/Sources/Audio/CAudioPreset", 111};
constexpr CErrorLocation kLocLoadName{"/libtmb/Sources/Audio/CAudioPreset", 127};
constexpr CErrorLocation kLocLoadCount{"/libtmb/Sources/Audio/CAudioPreset", 131};
constexpr CErrorLocation kLocLoadCountError{"/libtmb/Sources/Audio/CAudioPreset", 135};
constexpr CErrorLocation kLocLoadKey{"/libtmb/Sources/Audio/CAudioPreset", 140};
constexpr CErrorLocation kLocLoadKeyError{"/libtmb/Sources/Audio/CAudioPreset", 142};
constexpr CErrorLocation kLocLoadSize{"/libtmb/Sources/Audio/CAudioPreset", 145};
constexpr CErrorLocation kLocLoadSizeError{"/libtmb/Sources/Audio/CAudioPreset", 148};
constexpr CErrorLocation kLocLoadBytes{"/libtmb/Sources/Audio/CAudioPreset", 156};
constexpr CErrorLocation kLocResourceOpen{"/libtmb/Sources/Audio/CAudioPreset", 172};
constexpr CErrorLocation kLocResourceSection{"/libtmb/Sources/Audio/CAudioPreset", 176};
constexpr CErrorLocation kLocResourceRecord{"/libtmb/Sources/Audio/CAudioPreset", 181};

// The places %1 and %2 are filled in order from the values given to makeError, here the count and
// then the bytes left.
const char* const kMsgEntryCount = "@tmbstr_CAudioPreset_load_EntryCountError Invalid preset entry count %1 "
                                   "(only %2 bytes of data remain).";
const char* const kMsgEntryKey = "@tmbstr_CAudioPreset_load_KeyError Invalid key of preset entry %1.";
const char* const kMsgEntrySize = "@tmbstr_CAudioPreset_load_EntrySizeError Invalid preset entry size %1.";

// The smallest entry: an empty key (4 bytes) and a zero size (4 bytes).
constexpr int64_t kMinEntryBytes = 8;

// A stream that cannot tell how much remains receives large entries piece by
// piece, so that a damaged size costs no more memory than the data there is.
constexpr int32_t kFirstPiece = 64 * 1024;

// sizeChecked says that the caller has compared size with the bytes the stream still holds, which
// justifies one allocation of the full size. size must not be negative; readRecord refuses that
// before the call.
CError* readEntryBytes(CInputStream& stream, CByteBlock& block, int32_t size, bool sizeChecked)
{
    if (sizeChecked || size <= kFirstPiece) {
        block.allocate(size);
        return stream.read(block.getData(), size);
    }
    block.clear();
    uint8_t* data = nullptr;
    int32_t have = 0;
    while (have < size) {
        // For a size of 200000 the pieces are 65536, 65536 and 68928 bytes: the first is fixed,
        // the second equals what is held, the last is cut to what is missing.
        int32_t piece = have < kFirstPiece ? kFirstPiece : have; // doubles the held bytes
        if (piece > size - have)
            piece = size - have;
        data = (uint8_t*)reallocMemory(data, (uint64_t)have + (uint64_t)piece);
        if (CError* error = stream.read(data + have, piece)) {
            // The buffer does not belong to the block yet, so it has to be freed here before the
            // error goes back.
            freeMemory(data);
            return error;
        }
        have += piece;
    }
    // The block takes the buffer over, so it is not freed here.
    block.adopt(data, size);
    return nullptr;
}

} // namespace

void CAudioPreset::assign(const CAudioPreset& other)
{
    if (&other == this)
        return;
    name.assign(other.name);
    copyEntryTree(other);
}

void CAudioPreset::copyEntryTree(const CAudioPreset& other)
{
    if (&other == this)
        return;
    // Deletes every own entry, then copies the nodes with the other's shape,
    // colours and count.
    entries.assign(other.entries);
}

void CAudioPreset::clear()
{
    entries.clear();
}

CByteBlock& CAudioPreset::findOrAddEntry(const CString& key)
{
    return entries.findOrInsert(key)->value.block;
}

const CByteBlock* CAudioPreset::findEntry(const CString& key) const
{
    EntryMap::Node* node = entries.find(key);
    return node ? &node->value.block : nullptr;
}

CError* CAudioPreset::save(COutputStream& stream) const
{
    if (CError* error = stream.writeString(name))
        return passError(error, kLocSaveName);
    if (CError* error = stream.writeInt32(entries.getCount()))
        return passError(error, kLocSaveCount);
    for (EntryMap::Node* node = entries.firstNode(); node; node = entries.next(node)) {
        const CByteBlock& block = node->value.block;
        if (CError* error = stream.writeString(node->key))
            return passError(error, kLocSaveKey);
        if (CError* error = stream.writeInt32(block.getSize()))
            return passError(error, kLocSaveSize);
        // An empty entry is complete with its zero size, and no bytes follow it in the record.
        if (block.getSize() > 0) {
            if (CError* error = stream.write(block.getData(), block.getSize()))
                return passError(error, kLocSaveBytes);
        }
    }
    return nullptr;
}

CError* CAudioPreset::readRecord(CInputStream& stream)
{
    // The old entries go first, because the loop below adds to the map and would otherwise mix
    // them with those of the record.
    entries.clear();
    if (CError* error = stream.readString(name))
        return passError(error, kLocLoadName);
    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocLoadCount);
    if (count <= 0)
        return nullptr;

    // Every entry takes at least 8 bytes: a count that the data cannot hold
    // comes from damage and is refused before anything is read for it.
    int64_t remaining = remainingBytes(stream);
    // A negative result means that the stream cannot tell how much is left; the checks against it
    // are then left out.
    bool bounded = remaining >= 0;
    // With 20 bytes left, 20 / 8 = 2 entries fit at most, so a count of 3 is refused.
    if (bounded && (int64_t)count > remaining / kMinEntryBytes)
        return makeError(nullptr, kLocLoadCountError, emptyString, kMsgEntryCount, CString::fromInt(count),
                         CString::fromInt((int32_t)(remaining > INT32_MAX ? INT32_MAX : remaining)));

    CString key;
    for (int32_t i = 0; i < count; ++i) {
        if (CError* error = stream.readString(key))
            return passError(error, kLocLoadKey);
        // A key ends at its first zero character, so a key with one inside
        // (only damaged data decodes to one) would stand for another key.
        if (!EntryMap::isValidKey(key))
            return makeError(nullptr, kLocLoadKeyError, emptyString, kMsgEntryKey, CString::fromInt(i));
        // A key that the record repeats keeps the later bytes.
        CByteBlock& block = entries.findOrInsert(key)->value.block;
        int32_t size = 0;
        if (CError* error = stream.readInt32(size))
            return passError(error, kLocLoadSize);
        // Asked again for each entry, since the key and the size just read have shortened what is
        // left.
        remaining = remainingBytes(stream);
        bounded = remaining >= 0;
        if (size < 0 || (bounded && (int64_t)size > remaining)) {
            // The entry is already in the map and, for a repeated key, may hold the earlier bytes,
            // so it is emptied before the error returns.
            block.clear();
            return makeError(nullptr, kLocLoadSizeError, emptyString, kMsgEntrySize, CString::fromInt(size));
        }
        if (CError* error = readEntryBytes(stream, block, size, bounded))
            return passError(error, kLocLoadBytes);
    }
    return nullptr;
}

void CAudioPreset::takeContent(CAudioPreset& scratch)
{
    if (&scratch == this)
        return;
    // The name is moved, while the entries are copied and then dropped from the scratch preset.
    // The library stamp of this preset stays as it is.
    name = static_cast<CString&&>(scratch.name);
    entries.assign(scratch.entries);
    scratch.entries.clear();
}

CError* CAudioPreset::load(CInputStream& stream)
{
    // Only a record read to its end reaches takeContent; after a failure the scratch preset goes
    // away with whatever it had gathered.
    CAudioPreset scratch;
    if (CError* error = scratch.readRecord(stream))
        return error;
    takeContent(scratch);
    return nullptr;
}

CError* CAudioPreset::loadResource(const CString& resourceName)
{
    CByteBlock bytes;
    {
        CResourceReader reader;
        if (CError* error = reader.open(resourceName))
            return passError(error, kLocResourceOpen);
        if (CError* error = reader.readCompressedData(bytes, kSectionPreset))
            return passError(error, kLocResourceSection);
    }
    // The memory reader works on the bytes of the block above, so the block has to live until load
    // returns.
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    if (CError* error = load(reader))
        return passError(error, kLocResourceRecord);
    return nullptr;
}

} // namespace tmb
