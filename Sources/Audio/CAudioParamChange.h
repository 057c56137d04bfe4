#pragma once

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"

#include <cstdint>

namespace tmb {

class CInputStream;
class COutputStream;

// The owner of a received change's contents: the items under its own ids
// and the value list (up to 16 values in place).
class CAudioParamChangeBuffer {
public:
    CAudioParamData data;
    CAudioParamValueList values;

    CAudioParamChangeBuffer() = default;
    CAudioParamChangeBuffer(const CAudioParamChangeBuffer&) = delete;
    CAudioParamChangeBuffer& operator=(const CAudioParamChangeBuffer&) = delete;

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }
};

// One change of one parameter's values: a channel group (kGroupAll for all),
// a run of elements, whether the group ends after the run, the format the
// values were made for and the values (item ids for text and raw data). The
// record does not own its values: whoever built it keeps the array and the
// item set alive while it is used.
struct CAudioParamChange {
    static constexpr int32_t GroupAll = CAudioParamFormat::kGroupAll;

    int32_t group = 0;
    int32_t firstElement = 0;
    int32_t count = 0;
    // The group holds exactly firstElement + count elements afterwards.
    bool isReplacing = false;
    // The object that made the change; never dereferenced here, handed on
    // to the parameter's listeners. Not part of the stream form.
    const void* originator = nullptr;
    CAudioParamFormat format;
    // count * elementSize float64 values (data type 0) or count item ids.
    const double* values = nullptr;
    // The set the ids name; not read for data type 0.
    const CAudioParamData* data = nullptr;

    // Writes the stream form; the record and its items are not changed.
    CError* write(COutputStream& stream) const;
    // Reads the stream form into this record (all fields but originator) and
    // the buffer, to whose list and item set values and data then point. The
    // record is read whole first: on any failure neither the record nor the
    // buffer is changed.
    CError* read(CInputStream& stream, CAudioParamChangeBuffer& buffer);
};

} // namespace tmb
