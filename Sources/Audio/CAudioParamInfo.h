#pragma once

#include "Audio/CAudioParamData.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"

#include <cstdint>

namespace tmb {

class CAudioParamConverter;
class CInputStream;
class COutputStream;

// The complete description of one parameter: flags, names, the layout of its
// values (elements of elementSize values), the converter, minimum and maximum
// of every value index of an element, and the default values per channel
// group. A definition builds it from its attributes; a parameter keeps a copy;
// the converters read ranges from it; the interface layer streams it to the
// editor, which resolves the converters again by name.
//
// The record owns its strings, lists, value arrays and data items; the
// converters are borrowed from the shared tree, which outlives every record.
// It has no lock of its own: its owner serialises access.
class CAudioParamInfo {
public:
    // The values of one channel group: element r, value k at r * E + k. Up to
    // 16 values are kept in place, more in a heap block.
    using ValueArray = CSmallArray<double, 16>;

    // Data type codes.
    static constexpr int32_t kTypeFloat = 0;
    static constexpr int32_t kTypeString = 1;
    static constexpr int32_t kTypeRaw = 2;

    // Stream record marker of a defined record (0: not defined).
    static constexpr int32_t kRecordVersion = 1;

    // Bounds the record reader enforces on what it reads: a damaged or hostile
    // record is refused before anything is allocated for it.
    static constexpr int32_t kMaxElementSize = 4096;
    static constexpr int32_t kMaxGroups = 1024;
    static constexpr int32_t kMaxGroupValues = 1 << 22;

    CAudioParamInfo() = default;
    CAudioParamInfo(const CAudioParamInfo&) = delete;
    CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;
    ~CAudioParamInfo();

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    // Fields, in record order.
    bool defined = false;
    int32_t elementSize = 0;
    int32_t dataType = kTypeFloat;
    bool isSingleGroup = false;
    bool isSingleElement = false;
    int32_t defVersion = 0;
    bool isGlobal = false;
    bool isStorable = false;
    bool isPersistent = false;
    bool isDiscrete = false;
    bool isUndoDisabled = false;
    CString visualName;
    CString fullName;
    CString registryName;
    CStringArray converterNames;                     // one per value index
    CSmallArray<CAudioParamConverter*, 4> converters; // borrowed, same order
    CSmallArray<double, 4> maxValues;                // one per value index
    CSmallArray<double, 4> minValues;                // one per value index
    COwnedArray<ValueArray, 4> defaultGroups;        // one array per group
    CAudioParamData defaultData;                     // items of text/raw defaults

    // Range and converter of value index k of an element (0 / none when the
    // index is outside the lists).
    double getMinimum(int32_t index) const;
    double getMaximum(int32_t index) const;
    CAudioParamConverter* getConverter(int32_t index) const;

    int32_t getGroupCount() const { return defaultGroups.getCount(); }
    // Default values of group g (none when g is outside the groups).
    const ValueArray* getDefaultGroup(int32_t g) const
    {
        return g >= 0 && g < defaultGroups.getCount() ? defaultGroups[g] : nullptr;
    }

    // Resolves converterNames from the shared root into converters.
    CError* parseConverterNames();
    // Fills minValues and maxValues from the document's texts.
    CError* convertMinMaxValues(const CString& minText, const CString& maxText);
    // Fills the default groups (and, for text and raw data, the default data).
    CError* parseDefValues(const CString& text);
    // Sets the number of default groups; new ones are empty, surplus ones are
    // deleted from the end.
    void resizeGroups(int32_t n);

    // The stream record.
    CError* save(COutputStream& stream) const;
    // Reads a record. The record is read into a temporary and taken over
    // only when it was read whole: on any error this record is unchanged.
    CError* load(CInputStream& stream);

    // Deep copy of another record (converters copied as pointers).
    void assign(const CAudioParamInfo& other);

    // Empties the record: not defined, all fields cleared.
    void clear();

private:
    CError* loadBody(CInputStream& stream);
};

} // namespace tmb
