#pragma once

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CInputStream;
class COutputStream;

// One non-numeric value of a parameter, kept in an id-keyed set
// (CAudioParamData). Items are never shared between two sets: values move
// between holders by cloning the items they name.
class CAudioParamDataItem : public CCheckedObject {
public:
    virtual ~CAudioParamDataItem() = default;
    // A new item of the same class with a deep copy of the content; the
    // caller owns it.
    virtual CAudioParamDataItem* clone() const = 0;
    // Writes the item body.
    virtual CError* write(COutputStream& stream) const = 0;
    // Replaces the content with a body read from the stream. On failure the
    // item is left empty.
    virtual CError* read(CInputStream& stream) = 0;
    // The data type code (CAudioParamData::kTypeString / kTypeRaw).
    virtual int32_t getType() const = 0;
};

// A text item. The text keeps the 8-bit or UTF-16 form it was given in; the
// body is a stream string (int32 byte count, UTF-8 bytes).
class CAudioParamDataItemString : public CAudioParamDataItem {
public:
    CString text;

    CAudioParamDataItemString() = default;
    explicit CAudioParamDataItemString(const CString& t) : text(t) {}

    CAudioParamDataItem* clone() const override;
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    int32_t getType() const override;
};

// A byte-block item: up to 32 bytes in place, larger blocks in a heap block
// of exactly their size. Body: int32 size, then the bytes.
class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
    CByteBlock block;

    CAudioParamDataItemRaw() = default;

    int32_t getSize() const { return block.getSize(); }
    const uint8_t* getBytes() const { return block.getData(); }
    // Replaces the bytes with a copy.
    void setBytes(const void* bytes, int32_t size);

    CAudioParamDataItem* clone() const override;
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    int32_t getType() const override;
};

// The id-keyed set of items that the ids in a parameter's value arrays name.
// Every holder of values owns one. No lock: owners serialise access.
class CAudioParamData {
public:
    // Data type codes of parameters.
    static constexpr int32_t kTypeFloat = 0;  // float64 numbers, no items
    static constexpr int32_t kTypeString = 1; // ids of text items
    static constexpr int32_t kTypeRaw = 2;    // ids of byte-block items

    // The largest raw item a reader accepts (the data travels in compressed
    // sections, which are bounded too).
    static constexpr int32_t kMaxRawSize = 64 * 1024 * 1024;

    using ItemMap = CTreeMap<int32_t, CAudioParamDataItem*>;

    // The last id handed out; 0 in a new set.
    int32_t lastId = 0;
    // Owned items by id, in ascending id order.
    ItemMap items;

    CAudioParamData() = default;
    CAudioParamData(const CAudioParamData&) = delete;
    CAudioParamData& operator=(const CAudioParamData&) = delete;
    ~CAudioParamData();

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    // Stores a copy of the text under lastId + 1 and returns that id.
    int32_t addString(const CString& text);
    // Stores an empty byte block under lastId + 1 and returns that id.
    int32_t addRaw();
    // The text of a text item, else the shared empty string.
    const CString& getString(int32_t id) const;
    // The item of the id, or none.
    CAudioParamDataItem* getItem(int32_t id) const;
    // The raw item of the id, or none (absent or not raw).
    CAudioParamDataItemRaw* getRaw(int32_t id) const;
    int32_t getCount() const { return items.getCount(); }
    bool contains(int32_t id) const { return items.find(id) != nullptr; }

    // Stores a clone of the source's item (the source may be this set) under
    // lastId + 1 and returns the new id. An id the source does not hold (only
    // a damaged record can name one, and the record readers refuse those)
    // gets an empty item of missingType (text unless raw is given), so that
    // every id handed out names an item.
    int32_t importItem(int32_t id, const CAudioParamData& source, int32_t missingType = kTypeString);
    // Makes the item of id (kept under its id) a copy of the source's item
    // of sourceId, reusing its storage: a text reuses the item's string
    // buffer, a byte block of the same size is copied over. False (nothing
    // changed) when either item is missing, the types differ or a raw item
    // would need a block of another size; the caller then imports.
    bool copyItemInPlace(int32_t id, int32_t sourceId, const CAudioParamData& source);
    // Deletes the item of the id; an absent id is ignored; lastId stays.
    void removeItem(int32_t id);
    // Deletes every item and sets lastId to 0.
    void clear();
    // This set becomes a deep copy of the other (same ids, same lastId).
    void assign(const CAudioParamData& other);
    // This set takes over the other's items and lastId; the other is left
    // empty with lastId 0. No item is copied.
    void takeFrom(CAudioParamData& other);

    // The item id a value slot holds: the value rounded half away from zero.
    // A value outside the int32 range (or NaN) names no item a writer could
    // have made; it gives the nearest int32 (NaN gives 0).
    static int32_t idFromValue(double value);

    // The data record: int32 item count, then per item in ascending id order
    // the id, the type and the body.
    CError* save(COutputStream& stream) const;
    // Replaces the content with a data record. The record is read into a
    // temporary set and taken over only when read whole: on failure the set
    // is unchanged.
    CError* load(CInputStream& stream);

    // Reads count bytes into the block, which is replaced. The block is
    // allocated only as far as the stream can back it: with a known remaining
    // size a larger count fails before allocating, otherwise the block grows
    // as the bytes arrive. On failure the block is empty.
    static CError* readBytes(CInputStream& stream, int32_t count, CByteBlock& block);

private:
    // lastId + 1, stored back (after the largest id: the lowest free one).
    int32_t nextId();
    CError* loadInto(CInputStream& stream);
    void store(int32_t id, CAudioParamDataItem* item);
};

} // namespace tmb
