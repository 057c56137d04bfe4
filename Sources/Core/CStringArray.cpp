/*
 * Keeps a list of separately allocated strings: append and assignStrings store fresh copies, and
 * deletion runs from the end.
 */
#include "Core/CStringArray.h"

namespace tmb {

namespace {
CString* copyForList(const CString& source)
{
    CString* copy = newPooled<CString>();
    // The width is set before the characters, so units above 255 fit and a wide source stays wide.
    if (source.isWide())
        copy->makeWide();
    copy->resize(source.getLength(), false);
    for (int32_t i = 0; i < source.getLength(); ++i)
        copy->setCharAt(i, source.charAt(i));
    return copy;
}
} // namespace

CString* CStringArray::append(const CString& text)
{
    CString* copy = copyForList(text);
    CSmallArray<CString*, 4>::append(copy);
    return copy;
}

void CStringArray::deleteStrings()
{
    while (count > 0) {
        // The count drops first, so the list no longer covers a string while it is being deleted.
        --count;
        CString* s = items[count];
        if (s)
            s->destroyAndDelete();
    }
}

void CStringArray::clear()
{
    deleteStrings();
    releaseStorage();
}

CStringArray& CStringArray::assignStrings(const CStringArray& source)
{
    if (&source == this)
        return *this;
    int32_t n = source.getCount();
    if (n > capacity) {
        int32_t c = capacity;
        // Capacity 4 with 10 strings to hold grows to 9, then 19.
        while (c < n)
            c = 2 * c + 1;
        moveStorage(c);
    }
    deleteStrings();
    for (int32_t i = 0; i < n; ++i) {
        items[i] = copyForList(*source.items[i]);
        ++count;
    }
    return *this;
}

} // namespace tmb
