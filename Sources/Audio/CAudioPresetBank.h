#pragma once

#include "Audio/CAudioPreset.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

#include <cstdint>
#include <vector>

namespace tmb {

class CInputStream;
class COutputStream;

// A named, ordered list of presets. The order matters: index i is program i of
// the session bank. Preset objects are kept and reused when the bank is
// assigned or loaded again.
//
// Bank record: name (stream string), int32 preset count, then that many preset
// records in list order. In a file or resource the record is the content of
// one compressed section "abnk".
//
// A plain class without a lock: one owner uses it at a time.
class CAudioPresetBank {
public:
    // Owned presets, inline room for four; grows to 2n + 1 places at a time.
    COwnedArray<CAudioPreset, 4> presets;
    CString name;
    // Where the bank stands in a shared bank library.
    CLibraryStamp libraryStamp;

    CAudioPresetBank() = default;
    CAudioPresetBank(const CAudioPresetBank&) = delete;
    CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;
    ~CAudioPresetBank() = default;

    int32_t getPresetCount() const { return presets.getCount(); }
    CAudioPreset* getPreset(int32_t index) const
    {
        return index >= 0 && index < presets.getCount() ? presets[index] : nullptr;
    }

    // Becomes a copy of the other bank: its name, and its presets in order
    // (existing preset objects are reused, missing ones created empty at the
    // end, surplus ones deleted from the end).
    void assign(const CAudioPresetBank& other);
    // Appends a new empty preset and returns it.
    CAudioPreset* addPreset();
    // Brings the list to count presets: new empty ones at the end, surplus
    // ones deleted from the end, the others kept as they are.
    void setPresetCount(int32_t count);

    // Writes the bank record.
    CError* save(COutputStream& stream) const;
    // Replaces name and presets with a bank record read from the stream. All
    // or nothing: when the record does not read, the bank is left as it was
    // and the error is returned. A negative preset count is refused. With
    // presetEnds, a positionable stream's position after each preset record
    // is appended there (nothing for another stream).
    CError* load(CInputStream& stream, std::vector<uint64_t>* presetEnds = nullptr);
    // Reads a bank file or embedded resource of that name (one compressed
    // section "abnk"); all or nothing as load.
    CError* loadResource(const CString& resourceName);

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }
};

} // namespace tmb
