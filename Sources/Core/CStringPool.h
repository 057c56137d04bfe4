#pragma once

#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

// The string table of one loaded document, shared by reference count between
// the load itself and the template records that keep bodies of the document.
class CStringPool : public CCheckedObject {
public:
    int32_t refCount = 1;                // 1 for the load, +1 per template record
    int32_t stringCount = 0;             // N
    const uint8_t* tableStart = nullptr; // offset 8 of the document (the offset table)
    bool isTableBorrowed = true;         // tableStart points into bytes the pool does not own
    CSmallArray<CString*, 1> strings;    // owned; string i decoded from UTF-8

    // An owned document buffer (when the table is not borrowed): the whole
    // document, freed with the pool.
    uint8_t* ownedBytes = nullptr;

    CStringPool() = default;
    CStringPool(const CStringPool&) = delete;
    CStringPool& operator=(const CStringPool&) = delete;

    // The string of an index; emptyString for an index without a string.
    const CString& get(int32_t index) const
    {
        if (index < 0 || index >= strings.getCount() || !strings[index])
            return emptyString;
        return *strings[index];
    }

    void addRef() { ++refCount; }
    // Gives up one reference; the last one deletes the pool: its strings,
    // last index first, and the table bytes unless they are borrowed.
    void releaseRef();

private:
    ~CStringPool();
};

} // namespace tmb
