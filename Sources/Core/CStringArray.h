#pragma once

#include "Core/CSmallArray.h"
#include "Core/CString.h"

namespace tmb {

// A list of strings owned by the list: every element is a separate CString
// from the pooled allocator. Strings keep their own width.
class CStringArray : public CSmallArray<CString*, 4> {
public:
    CStringArray() = default;
    ~CStringArray() { clear(); }

    // Appends a new string holding a copy of the given one and returns it.
    CString* append(const CString& text);
    // Makes the list a copy of another list (the source is unchanged).
    CStringArray& assignStrings(const CStringArray& source);
    // Deletes the strings (newest first) and frees the storage; the list is
    // back in its new-array state afterwards.
    void clear();
    // Deletes the strings (newest first) but keeps the storage.
    void deleteStrings();
    // Destroys a list object that was itself allocated from the pools,
    // deleting its strings first.
    void destroyAndDelete() { deletePooled(this); }

    CString& get(int32_t index) { return *items[index]; }
    const CString& get(int32_t index) const { return *items[index]; }
};

} // namespace tmb
