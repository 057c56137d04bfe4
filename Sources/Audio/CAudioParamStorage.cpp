/*
 * Keeps a parameter's values as one array of doubles per group, with a default row that answers
 * reads of elements not stored. For text and raw data the doubles are ids into the item set, where
 * elements get items of their own so that one can be removed without harming another. The format
 * fixes how many slots an element takes, so it has to be in place before arrays are sized or read.
 * Changes go through setValues, which grows groups and fills gaps, while save and load move the
 * groups through a stream as a versioned record.
 */
#include "Audio/CAudioParamStorage.h"

#include "Audio/AudioStreamValues.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {

// Places that raise or pass on errors.
constexpr CErrorLocation kLocSaveGroupError{"/libtmb/Sources/Audio/CAudioParamStorage", 402};
constexpr CErrorLocation kLocSaveTypeError{"/libtmb/Sources/Audio/CAudioParamStorage", 405};
constexpr CErrorLocation kLocSaveVersion{"/libtmb/Sources/Audio/CAudioParamStorage", 409};
constexpr CErrorLocation kLocSaveElementSize{"/libtmb/Sources/Audio/CAudioParamStorage", 411};
constexpr CErrorLocation kLocSaveDataType{"/libtmb/Sources/Audio/CAudioParamStorage", 413};
constexpr CErrorLocation kLocSaveGroupCount{"/libtmb/Sources/Audio/CAudioParamStorage", 415};
constexpr CErrorLocation kLocSaveElementCount{"/libtmb/Sources/Audio/CAudioParamStorage", 422};
constexpr CErrorLocation kLocSaveValues{"/libtmb/Sources/Audio/CAudioParamStorage", 425};
constexpr CErrorLocation kLocSaveIdCount{"/libtmb/Sources/Audio/CAudioParamStorage", 434};
constexpr CErrorLocation kLocSaveId{"/libtmb/Sources/Audio/CAudioParamStorage", 438};
constexpr CErrorLocation kLocSaveData{"/libtmb/Sources/Audio/CAudioParamStorage", 442};
constexpr CErrorLocation kLocSaveIds{"/libtmb/Sources/Audio/CAudioParamStorage", 445};
constexpr CErrorLocation kLocLoadVersion{"/libtmb/Sources/Audio/CAudioParamStorage", 472};
constexpr CErrorLocation kLocLoadVersionError{"/libtmb/Sources/Audio/CAudioParamStorage", 475};
constexpr CErrorLocation kLocLoadElementSize{"/libtmb/Sources/Audio/CAudioParamStorage", 478};
constexpr CErrorLocation kLocLoadDataType{"/libtmb/Sources/Audio/CAudioParamStorage", 480};
constexpr CErrorLocation kLocLoadFormatError{"/libtmb/Sources/Audio/CAudioParamStorage", 483};
constexpr CErrorLocation kLocLoadTypeError{"/libtmb/Sources/Audio/CAudioParamStorage", 487};
constexpr CErrorLocation kLocLoadElementSizeError{"/libtmb/Sources/Audio/CAudioParamStorage", 490};
constexpr CErrorLocation kLocLoadGroupCount{"/libtmb/Sources/Audio/CAudioParamStorage", 493};
constexpr CErrorLocation kLocLoadGroupCountError{"/libtmb/Sources/Audio/CAudioParamStorage", 496};
constexpr CErrorLocation kLocLoadData{"/libtmb/Sources/Audio/CAudioParamStorage", 500};
constexpr CErrorLocation kLocLoadElementCount{"/libtmb/Sources/Audio/CAudioParamStorage", 505};
constexpr CErrorLocation kLocLoadElementCountError{"/libtmb/Sources/Audio/CAudioParamStorage", 508};
constexpr CErrorLocation kLocLoadValues{"/libtmb/Sources/Audio/CAudioParamStorage", 512};
constexpr CErrorLocation kLocLoadItemError{"/libtmb/Sources/Audio/CAudioParamStorage", 519};

const char* const kMsgVersionError = "@tmbstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.";
const char* const kMsgFormatError = "@tmbstr_CAudioParamStorage_load_FormatError Unsupported storage format "
                                    "(esize=%1, dtype=%2; should be: esize=%3, dtype=%4).";
const char* const kMsgLoadTypeError = "@tmbstr_CAudioParamStorage_load_TypeError Unknown data type %1.";
const char* const kMsgElementSizeError = "@tmbstr_CAudioParamStorage_load_ElementSizeError Invalid element size %1.";
const char* const kMsgGroupCountError = "@tmbstr_CAudioParamStorage_load_GroupCountError Invalid group count %1.";
const char* const kMsgElementCountError =
    "@tmbstr_CAudioParamStorage_load_ElementCountError Invalid element count %1 in group %2.";
const char* const kMsgItemError =
    "@tmbstr_CAudioParamStorage_load_ItemError Item id %1 is not in the record's data items.";
const char* const kMsgSaveGroupError = "@tmbstr_CAudioParamStorage_save_GroupError Group %1 does not exist.";
const char* const kMsgSaveTypeError = "@tmbstr_CAudioParamStorage_save_TypeError Unknown data type %1.";

// Written first in a record. load refuses any other number, so a change of the layout needs a new
// one here.
constexpr int32_t kRecordVersion = 1;

bool isItemType(int32_t dataType)
{
    return dataType == CAudioParamData::kTypeString || dataType == CAudioParamData::kTypeRaw;
}

// Float64 slots an element takes in a value array: elementSize numbers, or
// one item id for text and raw data.
int32_t slotsPerElement(const CAudioParamFormat& format)
{
    return isItemType(format.dataType) ? 1 : format.elementSize;
}

int32_t decodeInt32(const uint8_t* p)
{
    // The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513. Each byte is widened to
    // unsigned before the shift, so the top one does not shift into a sign bit.
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// True when p lies within the bytes from start on.
bool insideRange(const void* p, const void* start, uint64_t bytes)
{
    if (!p || !start)
        return false;
    // The addresses are compared as integers because ordering pointers into unrelated blocks has
    // no defined result in C++.
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t b = reinterpret_cast<uintptr_t>(start);
    // Testing a >= b first keeps the unsigned difference from wrapping. The end is exclusive: with
    // 16 bytes, offset 15 is inside and 16 is not.
    return a >= b && a - b < bytes;
}

} // namespace

CAudioParamFormat CAudioParamFormat::fromInfo(const CAudioParamInfo& info)
{
    CAudioParamFormat f;
    f.elementSize = info.elementSize;
    f.dataType = info.dataType;
    f.isSingleGroup = info.isSingleGroup;
    f.isSingleElement = info.isSingleElement;
    f.definitionVersion = info.defVersion;
    return f;
}

CAudioParamStorage::~CAudioParamStorage()
{
    freeGroups();
}

// Frees the arrays but leaves the items their ids name in the item set. clear() therefore empties
// the set as well, while the destructor leaves that to the members.
void CAudioParamStorage::freeGroups()
{
    while (groupCount > 0) {
        --groupCount;
        if (groupValues[groupCount])
            freeMemory(groupValues[groupCount]);
    }
    groupValues.resize(0);
    elementCounts.resize(0);
}

// Needs the format the ids were stored under. The removed ids stay in the array, so the caller has
// to free it, overwrite it or set its element count to 0 before anything reads it again.
void CAudioParamStorage::removeGroupItems(int32_t group)
{
    if (!isItemType(format.dataType))
        return;
    const double* values = groupValues[group];
    for (int32_t e = 0; e < elementCounts[group]; ++e)
        data.removeItem(CAudioParamData::idFromValue(values[e]));
}

void CAudioParamStorage::resizeGroupArray(int32_t group, int32_t elements)
{
    // Only the memory changes size here. The caller fills the new slots and sets elementCounts,
    // and passes at least one element. The size is computed in 64 bits so that the product does
    // not overflow an int32_t.
    uint64_t bytes = sizeof(double) * (uint64_t)elements * (uint64_t)slotsPerElement(format);
    groupValues[group] = (double*)reallocMemory(groupValues[group], bytes);
}

void CAudioParamStorage::reset(const CAudioParamFormat& newFormat)
{
    clear();
    format = newFormat;
    hasValues = true;
}

// Leaves format and hasValues as they are; callers that start afresh set both themselves after
// this.
void CAudioParamStorage::clear()
{
    freeGroups();
    data.clear();
    defaultRow.releaseStorage();
}

void CAudioParamStorage::setGroupCount(int32_t count)
{
    // A count out of range is ignored without a report, so callers check their group numbers
    // beforehand.
    if (count < 0 || count > CAudioParamFormat::kMaxGroups || count == groupCount)
        return;
    while (groupCount > count) {
        int32_t last = groupCount - 1;
        // The items go first because their ids are read from the array that is freed next.
        removeGroupItems(last);
        if (groupValues[last])
            freeMemory(groupValues[last]);
        groupValues[last] = nullptr;
        elementCounts[last] = 0;
        groupCount = last;
    }
    groupValues.resize(count);
    elementCounts.resize(count);
    // New groups begin with a null array and no elements, which is the state resizeGroupArray
    // grows from and getElement answers from the default row.
    for (int32_t g = groupCount; g < count; ++g) {
        groupValues[g] = nullptr;
        elementCounts[g] = 0;
    }
    groupCount = count;
}

// The row may hold several elements; one outside it takes the row's element 0. With 2 slots and a
// row of 6 numbers, element 1 starts at index 2 and element 5 at index 0. The result is null when
// the row has less than one whole element, so callers have to test it.
const double* CAudioParamStorage::getDefaultElement(int32_t element) const
{
    int32_t slots = slotsPerElement(format);
    int32_t length = defaultRow.getCount();
    if (slots < 1 || length < slots)
        return nullptr;
    if (element >= 0 && element < length / slots)
        return defaultRow.at(element * slots);
    return defaultRow.at(0);
}

const double* CAudioParamStorage::getElement(int32_t group, int32_t element) const
{
    // A group that does not exist is treated like a missing element: both read the default row. A
    // returned pointer leads into this storage and may go stale with the next change.
    if (group >= 0 && group < groupCount && element >= 0 && element < elementCounts[group])
        return groupValues[group] + (int64_t)element * slotsPerElement(format);
    return getDefaultElement(element);
}

// Works in a fixed order: check the change, copy what it borrows from this storage, apply a change
// to all groups, fill the gap before the first element, release or reuse old items, resize, then
// write. A change that fails a check is dropped silently and leaves the storage as it was.
void CAudioParamStorage::setValues(const CAudioParamChange& change)
{
    const bool all = change.group == CAudioParamFormat::kGroupAll;
    // A change to all groups brings its own format and replaces everything, so it is checked
    // against that format. A change to one group has to match the format already held.
    const CAudioParamFormat& f = all ? change.format : format;
    if (!all) {
        if (!hasValues || change.format != format)
            return;
        if (change.group < 0 || change.group >= CAudioParamFormat::kMaxGroups)
            return;
    } else if (f.dataType < CAudioParamData::kTypeFloat || f.dataType > CAudioParamData::kTypeRaw) {
        return;
    }
    // Refuse what no parameter makes before anything is touched: the gap in
    // front of the first element is filled in memory, so its size is bounded.
    const int32_t slots = slotsPerElement(f);
    if (slots < 1 || slots > CAudioParamFormat::kMaxElementSize)
        return;
    if (change.firstElement < 0 || change.count < 0)
        return;
    // The sum is taken in 64 bits, since two large int32_t values could overflow before the limit
    // is tested.
    const int64_t end = (int64_t)change.firstElement + change.count;
    if (end * slots > CAudioParamFormat::kMaxGroupValues)
        return;
    const int64_t valueCount = (int64_t)change.count * slots;
    if (valueCount > 0 && !change.values)
        return;

    const bool items = isItemType(f.dataType);
    const int32_t type = f.dataType;

    // The change may point into this storage (its own values or item set):
    // take copies before anything is resized, freed or removed.
    const double* values = change.values;
    CAudioParamValueList ownValues;
    if (valueCount > 0) {
        // The capacity is tested rather than the count, so a pointer into the unused tail of a
        // buffer is recognised too. Only values found inside are copied, and other changes avoid
        // the cost.
        bool own = insideRange(values, defaultRow.begin(), sizeof(double) * (uint64_t)defaultRow.getCapacity());
        for (int32_t g = 0; g < groupCount && !own; ++g)
            own = groupValues[g] && insideRange(values, groupValues[g], memoryCapacityOf(groupValues[g]));
        if (own) {
            ownValues.assignValues(values, (int32_t)valueCount);
            values = ownValues.begin();
        }
    }
    CAudioParamData noItems;
    CAudioParamData ownItems;
    const CAudioParamData* source = change.data ? change.data : &noItems;
    // Without this copy, clear() or removeItem below would destroy items that are still to be
    // imported. The copy has to keep the ids, because the values go on naming items by them.
    if (items && source == &data) {
        ownItems.assign(data);
        source = &ownItems;
    }

    int32_t g;
    if (all) {
        clear();
        format = change.format;
        hasValues = true;
        defaultRow.setLength((int32_t)valueCount);
        // The row takes the values from its own start, whatever firstElement is, and its items are
        // separate from those group 0 imports below. With firstElement 2 and 3 elements, the row
        // holds elements 0 to 2; group 0 takes its elements 0 and 1 from the row and puts the
        // values at 2 to 4.
        for (int32_t i = 0; i < (int32_t)valueCount; ++i)
            defaultRow[i] = items ? data.importItem(CAudioParamData::idFromValue(values[i]), *source, type)
                                  : values[i];
        g = 0;
    } else {
        g = change.group;
    }

    // Groups skipped on the way come into being empty. With 2 groups held, a change to group 5
    // creates groups 2 to 5, of which only 5 can receive elements.
    if (g >= groupCount)
        setGroupCount(g + 1);

    const int32_t first = change.firstElement;
    int32_t n = elementCounts[g];
    if (n < first) {
        // Gap: elements before the change's first one come from the default
        // row (zeros, or new empty items, while the row is empty).
        resizeGroupArray(g, first);
        double* array = groupValues[g];
        for (int32_t e = n; e < first; ++e) {
            const double* row = getDefaultElement(e);
            double* slot = array + (int64_t)e * slots;
            if (items) {
                // The item is imported from this storage into itself, which gives the gap element
                // its own copy. Sharing the row's id would let a later removal of the element take
                // the default's item along.
                int32_t id = row ? data.importItem(CAudioParamData::idFromValue(row[0]), data, type)
                                 : (type == CAudioParamData::kTypeRaw ? data.addRaw() : data.addString(emptyString));
                slot[0] = id;
            } else if (row) {
                std::memcpy(slot, row, sizeof(double) * (size_t)slots);
            } else {
                for (int32_t k = 0; k < slots; ++k)
                    slot[k] = 0.0;
            }
        }
        n = first;
        // The count is raised only after the gap is filled, so the steps below find valid ids in
        // all elements they count as stored.
        elementCounts[g] = n;
    }

    const int32_t e = (int32_t)end;
    // Stored elements the change overwrites keep their items, which take a
    // copy of the new content in place where they can (a text reuses its
    // buffer): changing a text value then neither allocates nor frees, also
    // on the audio thread. The rest are replaced by imported copies below.
    const int32_t overwritten = n < e ? n : e;
    if (items) {
        double* array = groupValues[g];
        // A replacing change also drops the elements behind its last one, so their items have to
        // go too. With 6 stored and e at 4, elements 4 and 5 lose their items here.
        int32_t limit = change.isReplacing ? n : overwritten;
        for (int32_t i = first; i < limit; ++i) {
            if (i < overwritten &&
                data.copyItemInPlace(CAudioParamData::idFromValue(array[i]),
                                     CAudioParamData::idFromValue(values[i - first]), *source))
                continue;
            data.removeItem(CAudioParamData::idFromValue(array[i]));
            // The mark tells the import loop which old elements have lost their item, so -1 must
            // not be used as the id of a real one. Marks at or beyond e are cut off when the count
            // falls.
            array[i] = -1.0; // imported below
        }
    }
    if (n < e) {
        resizeGroupArray(g, e);
        // The count can grow here with elements still unset, as the block below writes all of
        // them: each one from the old count up to e belongs to the change.
        elementCounts[g] = e;
    } else if (change.isReplacing) {
        // Shrinking lowers the count and keeps the memory, so a later change that grows the group
        // still goes through resizeGroupArray.
        elementCounts[g] = e;
    }

    // A replacing change with no elements has already done its work: it cut the group to
    // firstElement, or emptied it when that is 0.
    if (change.count > 0) {
        double* array = groupValues[g] + (int64_t)first * slots;
        if (items) {
            // Here i counts from the change's first element, since array was moved there. Elements
            // whose item was updated in place are skipped; importing again would leave that item
            // without an owner.
            for (int32_t i = 0; i < change.count; ++i)
                if (first + i >= overwritten || array[i] == -1.0)
                    array[i] = data.importItem(CAudioParamData::idFromValue(values[i]), *source, type);
        } else {
            // The ranges cannot overlap, because values from this storage were copied aside before
            // any resize.
            std::memcpy(array, values, sizeof(double) * (size_t)valueCount);
        }
    }
}

// A group of -1 takes all groups and a negative element all elements. A chosen element limits how
// far the group is filled, not which element is stored, so element numbers stay the same as in the
// description.
void CAudioParamStorage::initFromParam(const CAudioParamInfo& info, int32_t group, int32_t element)
{
    clear();
    format = CAudioParamFormat::fromInfo(info);
    hasValues = true;

    const CAudioParamInfo::ValueArray* first = info.getDefaultGroup(0);
    // The row comes from group 0 even when another group is chosen. This has to follow the format,
    // which decides whether the values are numbers or item ids.
    if (first)
        setDefaults(first->begin(), first->getCount(), info.defaultData);

    const int32_t slots = slotsPerElement(format);
    if (slots < 1)
        return;
    for (int32_t i = 0; i < info.getGroupCount(); ++i) {
        if (group != -1 && i != group)
            continue;
        const CAudioParamInfo::ValueArray* list = info.getDefaultGroup(i);
        if (!list)
            continue;
        // The division drops an incomplete last element: 7 numbers with 3 slots make 2 elements.
        int32_t count = list->getCount() / slots;
        // Element 2 of a list of 5 keeps elements 0 to 2, so the count becomes 3. A list that ends
        // before the chosen element is taken whole.
        if (element >= 0 && element + 1 < count)
            count = element + 1;
        CAudioParamChange change;
        change.group = i;
        change.firstElement = 0;
        change.count = count;
        change.isReplacing = true;
        change.format = format;
        change.values = list->begin();
        change.data = &info.defaultData;
        setValues(change);
    }
}

void CAudioParamStorage::setDefaults(const double* values, int32_t count, const CAudioParamData& source)
{
    // Bad arguments leave the current row in place, without a report.
    if (count < 0 || count > CAudioParamFormat::kMaxGroupValues || (count > 0 && !values))
        return;
    CAudioParamValueList copy;
    copy.assignValues(values, count); // the values may be the row itself
    defaultRow.setLength(count);
    const bool items = isItemType(format.dataType);
    for (int32_t i = 0; i < count; ++i)
        defaultRow[i] = items ? data.importItem(CAudioParamData::idFromValue(copy[i]), source, format.dataType)
                              : copy[i];
}

// Limits the stored elements slot by slot and leaves the default row alone. The slots are read as
// plain numbers, which suits numeric formats; for text and raw data they would be item ids.
void CAudioParamStorage::clampValues(const CAudioParamInfo& info)
{
    // The range lists are read in place (a missing entry counts as 0), so
    // that the storage needs nothing of the description's own code.
    auto rangeAt = [](const CSmallArray<double, 4>& list, int32_t j) {
        return j < list.getCount() ? list[j] : 0.0;
    };
    // A NaN has no place in a range (every comparison with it fails): it
    // takes the description's default for its place (the group's, else
    // group 0's; the element's, else element 0's), else the range's first
    // end. Infinities are ordered and end at the range's ends.
    auto defaultAt = [&info](int32_t g, int32_t e, int32_t j, int32_t slots, double fallback) {
        const CAudioParamInfo::ValueArray* row = info.getDefaultGroup(g);
        if (!row || row->getCount() == 0)
            row = info.getDefaultGroup(0);
        if (!row)
            return fallback;
        // With 2 slots, element 3 and place 1 give index 7. If the row has only 4 numbers, the
        // value at index 1, from element 0, is used instead.
        const int64_t at = (int64_t)e * slots + j;
        if (at < row->getCount())
            return (*row)[(int32_t)at];
        return j < row->getCount() ? (*row)[j] : fallback;
    };
    const int32_t slots = slotsPerElement(format);
    for (int32_t g = 0; g < groupCount; ++g) {
        double* array = groupValues[g];
        for (int32_t e = 0; e < elementCounts[g]; ++e) {
            for (int32_t j = 0; j < slots; ++j) {
                double& v = array[(int64_t)e * slots + j];
                const double lo = rangeAt(info.minValues, j);
                const double hi = rangeAt(info.maxValues, j);
                // This comes before the range test so that the default put in place of a NaN is
                // limited as well.
                if (std::isnan(v))
                    v = defaultAt(g, e, j, slots, lo);
                if (lo <= hi) {
                    if (v < lo)
                        v = lo;
                    else if (v > hi)
                        v = hi;
                } else {
                    // The range may be given backwards. With lo 10 and hi 0, a value of 12 becomes
                    // 10 and one of -1 becomes 0.
                    if (v < hi)
                        v = hi;
                    else if (v > lo)
                        v = lo;
                }
            }
        }
    }
}

void CAudioParamStorage::assign(const CAudioParamStorage& other)
{
    // Without this test, clear() would wipe the source before it is copied.
    if (&other == this)
        return;
    clear();
    format = other.format;
    hasValues = other.hasValues;
    // The arrays and the default row are copied below as bare numbers, ids included, so the copied
    // item set has to keep the same ids.
    data.assign(other.data);
    defaultRow.assignValues(other.defaultRow.begin(), other.defaultRow.getCount());
    setGroupCount(other.groupCount);
    const int32_t slots = slotsPerElement(format);
    for (int32_t g = 0; g < groupCount; ++g) {
        int32_t n = other.elementCounts[g];
        if (n > 0 && other.groupValues[g]) {
            resizeGroupArray(g, n);
            std::memcpy(groupValues[g], other.groupValues[g], sizeof(double) * (size_t)n * (size_t)slots);
        }
        elementCounts[g] = n;
    }
}

// Writes all groups for -1, else just the given one as a record with a group count of 1, which
// load puts into group 0. The header of version, element size, data type and group count is
// followed by each group's element count and numbers. For text and raw data, the item set comes
// next instead, then each group's element count and ids.
CError* CAudioParamStorage::save(COutputStream& stream, int32_t group) const
{
    // The group and the type are checked before the first write, so these two errors leave the
    // stream untouched.
    if (group != -1 && (group < 0 || group >= groupCount))
        return makeError(nullptr, kLocSaveGroupError, emptyString, kMsgSaveGroupError, CString::fromInt(group));
    if (format.dataType < CAudioParamData::kTypeFloat || format.dataType > CAudioParamData::kTypeRaw)
        return makeError(nullptr, kLocSaveTypeError, emptyString, kMsgSaveTypeError,
                         CString::fromInt(format.dataType));
    const int32_t first = group == -1 ? 0 : group;
    const int32_t end = group == -1 ? groupCount : group + 1;
    const int32_t slots = slotsPerElement(format);

    if (CError* error = stream.writeInt32(kRecordVersion))
        return passError(error, kLocSaveVersion);
    if (CError* error = stream.writeInt32(format.elementSize))
        return passError(error, kLocSaveElementSize);
    if (CError* error = stream.writeInt32(format.dataType))
        return passError(error, kLocSaveDataType);
    if (CError* error = stream.writeInt32(end - first))
        return passError(error, kLocSaveGroupCount);

    if (!isItemType(format.dataType)) {
        for (int32_t g = first; g < end; ++g) {
            if (CError* error = stream.writeInt32(elementCounts[g]))
                return passError(error, kLocSaveElementCount);
            if (CError* error = writeFloat64Block(stream, groupValues[g], (int64_t)elementCounts[g] * slots))
                return passError(error, kLocSaveValues);
        }
        return nullptr;
    }

    // Every element gets its own item under ids 1, 2, 3 ... in element order,
    // even where two elements name the same item.
    CAudioParamData written;
    // The ids are known only once the items are imported, yet they follow the item set in the
    // stream. They are held in memory until the set is written.
    CMemoryWriteBuffer ids;
    for (int32_t g = first; g < end; ++g) {
        if (CError* error = ids.writeInt32(elementCounts[g]))
            return passError(error, kLocSaveIdCount);
        for (int32_t e = 0; e < elementCounts[g]; ++e) {
            int32_t id = written.importItem(CAudioParamData::idFromValue(groupValues[g][e]), data, format.dataType);
            if (CError* error = ids.writeInt32(id))
                return passError(error, kLocSaveId);
        }
    }
    if (CError* error = written.save(stream))
        return passError(error, kLocSaveData);
    return passError(ids.writeTo(stream), kLocSaveIds);
}

// Expects the format to be set beforehand: the record has to match it and cannot change it. Errors
// in the record or the stream are returned before the held values change, and the default row is
// not replaced.
CError* CAudioParamStorage::load(CInputStream& stream)
{
    const int32_t slots = slotsPerElement(format);
    const bool items = isItemType(format.dataType);

    int32_t version = 0;
    if (CError* error = stream.readInt32(version))
        return passError(error, kLocLoadVersion);
    if (version != kRecordVersion)
        return makeError(nullptr, kLocLoadVersionError, emptyString, kMsgVersionError, CString::fromInt(version));
    int32_t elementSize = 0;
    int32_t dataType = 0;
    if (CError* error = stream.readInt32(elementSize))
        return passError(error, kLocLoadElementSize);
    if (CError* error = stream.readInt32(dataType))
        return passError(error, kLocLoadDataType);
    if (elementSize != format.elementSize || dataType != format.dataType)
        return makeError(nullptr, kLocLoadFormatError, emptyString, kMsgFormatError, CString::fromInt(elementSize),
                         CString::fromInt(dataType), CString::fromInt(format.elementSize),
                         CString::fromInt(format.dataType));
    // The record agrees with the held format by now, so this test and the next one turn away a
    // held format that is itself out of range.
    if (dataType < CAudioParamData::kTypeFloat || dataType > CAudioParamData::kTypeRaw)
        return makeError(nullptr, kLocLoadTypeError, emptyString, kMsgLoadTypeError, CString::fromInt(dataType));
    if (elementSize < 1 || elementSize > CAudioParamFormat::kMaxElementSize)
        return makeError(nullptr, kLocLoadElementSizeError, emptyString, kMsgElementSizeError,
                         CString::fromInt(elementSize));

    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocLoadGroupCount);
    if (count < 0 || count > CAudioParamFormat::kMaxGroups)
        return makeError(nullptr, kLocLoadGroupCountError, emptyString, kMsgGroupCountError, CString::fromInt(count));

    // The record is read whole before this storage is touched: the item set
    // and every group's bytes are kept aside until the last one has arrived.
    CAudioParamData recordItems;
    if (items) {
        if (CError* error = recordItems.load(stream))
            return passError(error, kLocLoadData);
    }
    COwnedArray<CByteBlock, 4> blocks;
    CSmallArray<int32_t, 8> counts;
    // An item id takes 4 bytes in the record, a number 8 per slot, so an element of 3 numbers
    // takes 24 bytes.
    const int32_t slotBytes = items ? 4 : 8 * slots;
    for (int32_t g = 0; g < count; ++g) {
        int32_t n = 0;
        if (CError* error = stream.readInt32(n))
            return passError(error, kLocLoadElementCount);
        // The count is limited before its bytes are requested, so a damaged record cannot ask for
        // an unbounded block.
        if (n < 0 || (int64_t)n * slots > CAudioParamFormat::kMaxGroupValues)
            return makeError(nullptr, kLocLoadElementCountError, emptyString, kMsgElementCountError,
                             CString::fromInt(n), CString::fromInt(g));
        CByteBlock* block = newPooled<CByteBlock>();
        // The list holds the block before it is filled, so the error returns below need no
        // clean-up of their own.
        blocks.append(block);
        counts.append(n);
        if (CError* error = CAudioParamData::readBytes(stream, n * slotBytes, *block))
            return passError(error, kLocLoadValues);
        if (items) {
            for (int32_t e = 0; e < n; ++e) {
                int32_t id = decodeInt32(block->getData() + 4 * e);
                // Ids are checked while refusing the record is still possible; the import below
                // relies on finding each of them.
                if (!recordItems.contains(id))
                    return makeError(nullptr, kLocLoadItemError, emptyString, kMsgItemError, CString::fromInt(id));
            }
        }
    }

    // Apply: nothing below can fail.
    if (items) {
        for (int32_t g = 0; g < groupCount; ++g) {
            removeGroupItems(g);
            // With the count at 0, setGroupCount finds no items to remove a second time from the
            // groups it drops.
            elementCounts[g] = 0;
        }
    }
    setGroupCount(count);
    for (int32_t g = 0; g < count; ++g) {
        const int32_t n = counts[g];
        const uint8_t* bytes = blocks[g]->getData();
        // An empty group may still hold its old array. It is kept for later use, and the count
        // alone makes the group empty.
        if (n == 0) {
            elementCounts[g] = 0;
            continue;
        }
        resizeGroupArray(g, n);
        double* array = groupValues[g];
        if (items) {
            for (int32_t e = 0; e < n; ++e)
                array[e] = data.importItem(decodeInt32(bytes + 4 * e), recordItems, format.dataType);
        } else {
            for (int64_t i = 0; i < (int64_t)n * slots; ++i)
                array[i] = decodeFloat64(bytes + 8 * i);
        }
        elementCounts[g] = n;
    }
    return nullptr;
}

} // namespace tmb
