/*
 * Keeps text and byte-block values under int32 ids, so that arrays of doubles can refer to them by
 * number. The set owns plain item pointers: store puts them in, while removeItem, clear and a
 * replacing store delete them. Between sets an item travels as a clone, except in takeFrom, which
 * moves the pointers. New ids follow from lastId, so operations that replace the whole set carry
 * lastId along with the items. Loading goes from load through loadInto to the item's own read and,
 * for byte blocks, on to readBytes, and an error at any depth is returned to the caller.
 */
#include "Audio/CAudioParamData.h"

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace tmb {

namespace {

// Places that raise or pass on errors.
constexpr CErrorLocation kLocStringWrite{"/libtmb/Sources/Audio/CAudioParamData", 58};
constexpr CErrorLocation kLocStringRead{"/libtmb/Sources/Audio/CAudioParamData", 66};
constexpr CErrorLocation kLocRawWriteSize{"/libtmb/Sources/Audio/CAudioParamData", 98};
constexpr CErrorLocation kLocRawWriteBytes{"/libtmb/Sources/Audio/CAudioParamData", 101};
constexpr CErrorLocation kLocRawReadSize{"/libtmb/Sources/Audio/CAudioParamData", 110};
constexpr CErrorLocation kLocRawSizeError{"/libtmb/Sources/Audio/CAudioParamData", 113};
constexpr CErrorLocation kLocRawReadBytes{"/libtmb/Sources/Audio/CAudioParamData", 118};
constexpr CErrorLocation kLocSaveCount{"/libtmb/Sources/Audio/CAudioParamData", 236};
constexpr CErrorLocation kLocSaveId{"/libtmb/Sources/Audio/CAudioParamData", 241};
constexpr CErrorLocation kLocSaveType{"/libtmb/Sources/Audio/CAudioParamData", 243};
constexpr CErrorLocation kLocSaveBody{"/libtmb/Sources/Audio/CAudioParamData", 245};
constexpr CErrorLocation kLocLoadCount{"/libtmb/Sources/Audio/CAudioParamData", 262};
constexpr CErrorLocation kLocLoadCountError{"/libtmb/Sources/Audio/CAudioParamData", 266};
constexpr CErrorLocation kLocLoadId{"/libtmb/Sources/Audio/CAudioParamData", 272};
constexpr CErrorLocation kLocLoadType{"/libtmb/Sources/Audio/CAudioParamData", 276};
constexpr CErrorLocation kLocLoadTypeError{"/libtmb/Sources/Audio/CAudioParamData", 289};
constexpr CErrorLocation kLocLoadBody{"/libtmb/Sources/Audio/CAudioParamData", 293};
constexpr CErrorLocation kLocReadBytesEnd{"/libtmb/Sources/Audio/CAudioParamData", 318};
constexpr CErrorLocation kLocReadBytes{"/libtmb/Sources/Audio/CAudioParamData", 331};

const char* const kMsgTypeError = "@tmbstr_CAudioParamData_load_TypeError Unknown data type %1 encountered";
const char* const kMsgCountError =
    "@tmbstr_CAudioParamData_load_CountError Item count %1 exceeds the data that remains (%2 bytes).";
const char* const kMsgRawSizeError = "@tmbstr_CAudioParamDataItemRaw_read_SizeError Invalid raw data size %1.";
const char* const kMsgDataEnd =
    "@tmbstr_CAudioParamData_readBytes_EOF Record data ends early (%1 bytes needed, %2 remain).";

// The smallest data record item: id, type and a 4-byte body length.
constexpr int64_t kMinItemBytes = 12;

// A stream that cannot tell its remaining size is read in steps of this many
// bytes, so memory grows only as far as bytes actually arrive.
constexpr int32_t kReadStep = 64 * 1024;

// Goes through std::to_string, which has a 64-bit overload, so a remaining size above the int32
// range is printed whole.
CString fromInt64(int64_t value)
{
    return CString(std::to_string(value).c_str());
}

} // namespace

// --- CAudioParamDataItemString

CAudioParamDataItem* CAudioParamDataItemString::clone() const
{
    return new CAudioParamDataItemString(text);
}

CError* CAudioParamDataItemString::write(COutputStream& stream) const
{
    return passError(stream.writeString(text), kLocStringWrite);
}

CError* CAudioParamDataItemString::read(CInputStream& stream)
{
    return passError(stream.readString(text), kLocStringRead);
}

int32_t CAudioParamDataItemString::getType() const
{
    return CAudioParamData::kTypeString;
}

// --- CAudioParamDataItemRaw

void CAudioParamDataItemRaw::setBytes(const void* bytes, int32_t size)
{
    block.assign(bytes, size);
}

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const
{
    CAudioParamDataItemRaw* copy = new CAudioParamDataItemRaw();
    copy->block.copyFrom(block);
    return copy;
}

CError* CAudioParamDataItemRaw::write(COutputStream& stream) const
{
    // The size is written even when it is 0, because read expects it in front of the bytes; an
    // empty block thus has a body of 4 bytes.
    int32_t size = block.getSize();
    if (CError* error = stream.writeInt32(size))
        return passError(error, kLocRawWriteSize);
    if (size > 0)
        return passError(stream.write(block.getData(), size), kLocRawWriteBytes);
    return nullptr;
}

CError* CAudioParamDataItemRaw::read(CInputStream& stream)
{
    int32_t size = 0;
    // Emptied before the first read, so that a failed read or a refused size leaves an empty item
    // and not the old bytes.
    block.clear();
    if (CError* error = stream.readInt32(size))
        return passError(error, kLocRawReadSize);
    // Checked before readBytes sees the size: negative sizes and sizes above 64 * 1024 * 1024 =
    // 67108864 are refused, the limit itself is accepted.
    if (size < 0 || size > CAudioParamData::kMaxRawSize)
        return makeError(nullptr, kLocRawSizeError, emptyString, kMsgRawSizeError, CString::fromInt(size));
    return passError(CAudioParamData::readBytes(stream, size, block), kLocRawReadBytes);
}

int32_t CAudioParamDataItemRaw::getType() const
{
    return CAudioParamData::kTypeRaw;
}

// --- CAudioParamData

CAudioParamData::~CAudioParamData()
{
    clear();
}

int32_t CAudioParamData::nextId()
{
    if (lastId < INT32_MAX) {
        ++lastId;
        return lastId;
    }
    // Only a record naming the largest id gets here: continue with the
    // lowest free positive id rather than wrap around.
    int32_t id = 1;
    while (items.find(id))
        ++id;
    lastId = id;
    return id;
}

// Takes ownership of the item. An item already under the id is deleted, so pointers obtained
// earlier from getItem or getRaw for that id no longer hold. lastId is left alone; callers that
// need it moved do so themselves.
void CAudioParamData::store(int32_t id, CAudioParamDataItem* item)
{
    ItemMap::Node* node = items.findOrInsert(id);
    // This test relies on a newly inserted node starting with a null value.
    if (node->value)
        delete node->value;
    node->value = item;
}

int32_t CAudioParamData::addString(const CString& text)
{
    int32_t id = nextId();
    store(id, new CAudioParamDataItemString(text));
    return id;
}

int32_t CAudioParamData::addRaw()
{
    int32_t id = nextId();
    store(id, new CAudioParamDataItemRaw());
    return id;
}

// The set keeps ownership of the returned item; the pointer holds until the item is removed,
// replaced or cleared.
CAudioParamDataItem* CAudioParamData::getItem(int32_t id) const
{
    ItemMap::Node* node = items.find(id);
    return node ? node->value : nullptr;
}

const CString& CAudioParamData::getString(int32_t id) const
{
    CAudioParamDataItem* item = getItem(id);
    // static_cast does no check at run time, so the type code has to be compared first. The
    // returned reference points into the item and lasts no longer than it.
    if (item && item->getType() == kTypeString)
        return static_cast<CAudioParamDataItemString*>(item)->text;
    return emptyString;
}

CAudioParamDataItemRaw* CAudioParamData::getRaw(int32_t id) const
{
    CAudioParamDataItem* item = getItem(id);
    if (item && item->getType() == kTypeRaw)
        return static_cast<CAudioParamDataItemRaw*>(item);
    return nullptr;
}

int32_t CAudioParamData::importItem(int32_t id, const CAudioParamData& source, int32_t missingType)
{
    // Clone before the new id is stored: the source may be this set.
    CAudioParamDataItem* item = source.getItem(id);
    // With lastId 5 here, importing id 3 stores a clone under 6. If the source lacks id 3, an
    // empty item goes under 6 instead: a byte block for kTypeRaw, a text for every other
    // missingType.
    CAudioParamDataItem* copy;
    if (item)
        copy = item->clone();
    else if (missingType == kTypeRaw)
        copy = new CAudioParamDataItemRaw();
    else
        copy = new CAudioParamDataItemString();
    int32_t newId = nextId();
    store(newId, copy);
    return newId;
}

bool CAudioParamData::copyItemInPlace(int32_t id, int32_t sourceId, const CAudioParamData& source)
{
    CAudioParamDataItem* target = getItem(id);
    const CAudioParamDataItem* from = source.getItem(sourceId);
    // Naming the same item as source and target also gives false, just as a missing item or a
    // differing type does.
    if (!target || !from || target == from || target->getType() != from->getType())
        return false;
    if (target->getType() == kTypeString) {
        static_cast<CAudioParamDataItemString*>(target)->text =
            static_cast<const CAudioParamDataItemString*>(from)->text;
        return true;
    }
    auto* raw = static_cast<CAudioParamDataItemRaw*>(target);
    auto* rawFrom = static_cast<const CAudioParamDataItemRaw*>(from);
    // The bytes go into the block the target already has, so the sizes must match: 16 over 16 is
    // copied, 20 over 16 gives false.
    if (raw->getSize() != rawFrom->getSize())
        return false;
    // Two empty blocks count as copied without a memcpy call, which would need valid pointers even
    // for 0 bytes.
    if (raw->getSize() > 0)
        std::memcpy(raw->block.getData(), rawFrom->getBytes(), (size_t)raw->getSize());
    return true;
}

void CAudioParamData::removeItem(int32_t id)
{
    ItemMap::Node* node = items.find(id);
    if (!node)
        return;
    // The pointer is fetched first, because the node must not be read once it has been erased.
    CAudioParamDataItem* item = node->value;
    items.erase(node);
    delete item;
}

void CAudioParamData::clear()
{
    // The map holds plain pointers, so dropping its nodes would leak the items; they are deleted
    // here first. The destructor relies on this too.
    items.forEach([](const int32_t&, CAudioParamDataItem*& item) {
        delete item;
        item = nullptr;
    });
    items.clear();
    lastId = 0;
}

void CAudioParamData::assign(const CAudioParamData& other)
{
    // Without this exit, clear would delete the very items that are about to be cloned.
    if (&other == this)
        return;
    clear();
    for (ItemMap::Node* n = other.items.firstNode(); n; n = other.items.next(n))
        store(n->key, n->value ? n->value->clone() : nullptr);
    // Set last, since clear has put lastId to 0 and store does not move it. Copying it, and not
    // the largest key, keeps ids of removed items from being handed out again straight away.
    lastId = other.lastId;
}

void CAudioParamData::takeFrom(CAudioParamData& other)
{
    // Taking over from itself would delete all items in clear, hence the early exit.
    if (&other == this)
        return;
    clear();
    for (ItemMap::Node* n = other.items.firstNode(); n; n = other.items.next(n)) {
        // This set was just cleared, so each id gets a new node and no item is overwritten.
        items.findOrInsert(n->key)->value = n->value;
        // Nulled at once, so that each item has one owner while the two maps both still hold its
        // id.
        n->value = nullptr;
    }
    other.items.clear();
    lastId = other.lastId;
    other.lastId = 0;
}

int32_t CAudioParamData::idFromValue(double value)
{
    // Tested first, because NaN fails both range comparisons below and converting it to an integer
    // is undefined.
    if (std::isnan(value))
        return 0;
    double r = roundHalfAway(value);
    // The limits are tested before the cast, since converting a double outside the int32 range is
    // undefined. 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
    if (r <= (double)INT32_MIN)
        return INT32_MIN;
    if (r >= (double)INT32_MAX)
        return INT32_MAX;
    return (int32_t)r;
}

CError* CAudioParamData::save(COutputStream& stream) const
{
    // A set holding just the text "ab" takes 18 bytes: count, id, type and text length at 4 each,
    // then 2 bytes of text.
    if (CError* error = stream.writeInt32(items.getCount()))
        return passError(error, kLocSaveCount);
    for (ItemMap::Node* n = items.firstNode(); n; n = items.next(n)) {
        const CAudioParamDataItem* item = n->value;
        // Every stored item is a text or raw item; a hole never arises.
        int32_t type = item ? item->getType() : kTypeString;
        if (CError* error = stream.writeInt32(n->key))
            return passError(error, kLocSaveId);
        if (CError* error = stream.writeInt32(type))
            return passError(error, kLocSaveType);
        CError* error = item ? item->write(stream) : stream.writeInt32(0);
        if (error)
            return passError(error, kLocSaveBody);
    }
    return nullptr;
}

CError* CAudioParamData::load(CInputStream& stream)
{
    // Read whole into a temporary set: a damaged record leaves this set as
    // it was rather than partly replaced.
    CAudioParamData temp;
    // On failure the items read so far are deleted with temp when it goes out of scope.
    if (CError* error = temp.loadInto(stream))
        return error;
    takeFrom(temp);
    return nullptr;
}

CError* CAudioParamData::loadInto(CInputStream& stream)
{
    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocLoadCount);
    // A negative count is treated like 0: the record is an empty set and load succeeds, replacing
    // the old content with nothing.
    if (count <= 0)
        return nullptr;
    int64_t remaining = remainingBytes(stream);
    // A negative remaining size means the stream cannot tell, and the test is skipped. With 30
    // bytes left, 30 / 12 = 2 items can fit, so a count of 3 is refused before any item is read.
    if (remaining >= 0 && (int64_t)count > remaining / kMinItemBytes)
        return makeError(nullptr, kLocLoadCountError, emptyString, kMsgCountError, CString::fromInt(count),
                         fromInt64(remaining));

    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        int32_t type = 0;
        if (CError* error = stream.readInt32(id))
            return passError(error, kLocLoadId);
        // lastId follows the largest id read, so later additions do not land on a loaded item: ids
        // 4, 9 and 2 leave it at 9, and the next new id is 10. Negative ids do not move it.
        if (id > lastId)
            lastId = id;
        if (CError* error = stream.readInt32(type))
            return passError(error, kLocLoadType);
        // The type is settled before anything is stored, so an unknown type leaves no half-made
        // item behind.
        CAudioParamDataItem* item;
        if (type == kTypeString)
            item = new CAudioParamDataItemString();
        else if (type == kTypeRaw)
            item = new CAudioParamDataItemRaw();
        else
            return makeError(nullptr, kLocLoadTypeError, emptyString, kMsgTypeError, CString::fromInt(type));
        // A record that names an id twice keeps the later item.
        store(id, item);
        // The set already owns the item here, so a failed read needs no delete: the item goes when
        // the set does.
        if (CError* error = item->read(stream))
            return passError(error, kLocLoadBody);
    }
    return nullptr;
}

CError* CAudioParamData::readBytes(CInputStream& stream, int32_t count, CByteBlock& block)
{
    block.clear();
    if (count <= 0) {
        block.allocate(0);
        return nullptr;
    }
    int64_t remaining = remainingBytes(stream);
    if (remaining >= 0) {
        // Refused before allocating, so a large count in a short record costs no memory.
        if ((int64_t)count > remaining)
            return makeError(nullptr, kLocReadBytesEnd, emptyString, kMsgDataEnd, CString::fromInt(count),
                             fromInt64(remaining));
        block.allocate(count);
        CError* error = stream.read(block.getData(), count);
        if (error)
            block.clear();
        return passError(error, kLocReadBytes);
    }

    // Unknown size: grow the buffer as the bytes arrive, never beyond what
    // was delivered plus one step.
    uint8_t* buffer = nullptr;
    int64_t capacity = 0;
    int64_t have = 0;
    while (have < count) {
        int64_t step = count - have < kReadStep ? count - have : kReadStep;
        if (have + step > capacity) {
            // Doubling keeps the number of reallocations low, and the cap avoids excess. For a
            // count of 200000 the capacity goes 65536, 131072, then 200000 in place of 262144; the
            // last step of 3392 bytes fits without growing.
            int64_t grown = capacity * 2 > have + step ? capacity * 2 : have + step;
            if (grown > count)
                grown = count;
            buffer = (uint8_t*)reallocMemory(buffer, (uint64_t)grown);
            capacity = grown;
        }
        if (CError* error = stream.read(buffer + have, (int32_t)step)) {
            // The block does not own the buffer yet, so it has to be freed here; the block stays
            // empty from the clear above.
            freeMemory(buffer);
            return passError(error, kLocReadBytes);
        }
        have += step;
    }
    // The capacity is capped at count and all count bytes fit in it, so the buffer handed over is
    // exactly count bytes long.
    block.adopt(buffer, count);
    return nullptr;
}

} // namespace tmb
