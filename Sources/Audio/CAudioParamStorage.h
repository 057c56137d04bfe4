#pragma once

#include "Audio/CAudioParamData.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"

#include <cstdint>
#include <cstring>

namespace tmb {

class CAudioParamInfo;
class CInputStream;
class COutputStream;
struct CAudioParamChange;

// The format of a parameter's values, shared by the storage, the value-change
// record, undo entries and the parameter description. A storage takes a
// change of one group only when all five fields equal its own.
struct CAudioParamFormat {
    // Group number that stands for every channel group.
    static constexpr int32_t kGroupAll = 9999;

    // Bounds of what a storage or a record holds: a change or record beyond
    // them is refused (it can only come from damaged data).
    static constexpr int32_t kMaxElementSize = 4096;
    static constexpr int32_t kMaxGroups = 1024;
    static constexpr int32_t kMaxGroupValues = 1 << 22; // values per group

    int32_t elementSize = 0;    // float64 values per element (1 for text and raw)
    int32_t dataType = 0;       // CAudioParamData::kTypeFloat / kTypeString / kTypeRaw
    bool isSingleGroup = false;
    bool isSingleElement = false;
    int32_t definitionVersion = 0;

    bool operator==(const CAudioParamFormat& other) const
    {
        return elementSize == other.elementSize && dataType == other.dataType &&
               isSingleGroup == other.isSingleGroup && isSingleElement == other.isSingleElement &&
               definitionVersion == other.definitionVersion;
    }
    bool operator!=(const CAudioParamFormat& other) const { return !(*this == other); }

    // The format a description gives its values.
    static CAudioParamFormat fromInfo(const CAudioParamInfo& info);
};

// A list of float64 values with room for 16 in place; a longer list lives in
// a heap block of exactly its length.
class CAudioParamValueList : public CSmallArray<double, 16> {
public:
    // Releases the previous storage and makes room for exactly n values
    // (in place when n is at most 16); the values are not initialised.
    void setLength(int32_t n)
    {
        releaseStorage();
        if (n <= 0)
            return;
        if (n <= 16) {
            items = inlineItems();
            capacity = 16;
        } else {
            items = (double*)allocMemory(sizeof(double) * (uint64_t)n);
            capacity = n;
        }
        count = n;
    }
    // Makes the list a copy of the values.
    void assignValues(const double* values, int32_t n)
    {
        setLength(n);
        if (n > 0)
            std::memcpy(items, values, sizeof(double) * (size_t)n);
    }
};

// The values of one parameter: per channel group a run of elements of
// elementSize float64 values (for text and raw data one item id per element),
// the format, the items the ids name and a default row that stands in for
// elements not stored. A plain class without a lock: its owner serialises
// access.
class CAudioParamStorage {
public:
    CAudioParamFormat format;
    // Items named by the ids in the value arrays and the default row.
    CAudioParamData data;
    // Per group: the value array (none for a group that never held values)
    // and the element count n_g. Both lists have groupCount entries. The
    // lists grow 1, 3, 7, 15 ...: with these inline sizes a storage of up to
    // 7 groups needs no block for them.
    CSmallArray<double*, 7> groupValues;
    CSmallArray<int32_t, 15> elementCounts;
    int32_t groupCount = 0;
    // Set once the format has been set (reset, all-groups change,
    // initFromParam); never cleared.
    bool hasValues = false;
    // The values standing in for elements not stored (length in values).
    CAudioParamValueList defaultRow;

    CAudioParamStorage() = default;
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;
    ~CAudioParamStorage();

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    // Removes every group, item and the default row, takes the format and
    // sets hasValues.
    void reset(const CAudioParamFormat& newFormat);
    // The same without the format: format and hasValues stay.
    void clear();
    // Applies a value change. A change that does not fit (storage without
    // values, other format, group or element range beyond the bounds,
    // negative counts) is ignored.
    void setValues(const CAudioParamChange& change);
    // Sets the number of groups: surplus groups are removed from the end
    // (their items deleted), new groups are empty. Counts outside
    // 0 .. kMaxGroups are ignored.
    void setGroupCount(int32_t count);
    // Makes the storage hold a description's default values: every group
    // (group -1) or one, every element (element -1) or the first element + 1.
    void initFromParam(const CAudioParamInfo& info, int32_t group, int32_t element);
    // The default row becomes a copy of the values; for text and raw data the
    // items they name are imported from source under fresh ids.
    void setDefaults(const double* values, int32_t count, const CAudioParamData& source);
    // Limits every stored value to the range of its value index.
    void clampValues(const CAudioParamInfo& info);
    // Deep copy of another storage (format, values, items, row, hasValues).
    void assign(const CAudioParamStorage& other);

    // Writes the storage record of every group (group -1) or of one existing
    // group (written as a record of one group).
    CError* save(COutputStream& stream, int32_t group) const;
    // Reads a storage record into this storage, whose format is already set.
    // The record is read whole into a temporary first: on any failure the
    // storage is unchanged.
    CError* load(CInputStream& stream);

    // Queries.
    int32_t getGroupCount() const { return groupCount; }
    // n_g of a group; 0 for a group outside the list.
    int32_t getElementCount(int32_t group) const
    {
        return group >= 0 && group < groupCount ? elementCounts[group] : 0;
    }
    // The value array of a group (none when the group has none).
    const double* getGroupValues(int32_t group) const
    {
        return group >= 0 && group < groupCount ? groupValues[group] : nullptr;
    }
    double* getGroupValues(int32_t group) { return group >= 0 && group < groupCount ? groupValues[group] : nullptr; }
    // The elementSize values of the default row's element e: row element e
    // when the row holds it, else row element 0; none when the row is empty.
    const double* getDefaultElement(int32_t element) const;
    // The values of an element: the stored ones, else the default row's.
    // None when neither exists.
    const double* getElement(int32_t group, int32_t element) const;

private:
    void removeGroupItems(int32_t group);
    void freeGroups();
    // Resizes the value array of a group to exactly the element count.
    void resizeGroupArray(int32_t group, int32_t elements);
};

} // namespace tmb
