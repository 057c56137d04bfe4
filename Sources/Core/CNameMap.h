#pragma once

#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace tmb {

// Key order of name maps: character by character as unsigned values across
// widths (an 8-bit and a UTF-16 key with the same characters are the same
// key), up to the first zero unit of either key.
struct CNameKeyOrder {
    static int compare(const CString& a, const CString& b) { return CString::compare(a, b); }
};

// The framework's ordered map keyed by CString. Each key keeps the width it
// had when it was inserted; a key found through a key of the other width is
// not replaced.
template <typename V>
class CNameMap : public CTreeMap<CString, V, CNameKeyOrder> {
public:
    using Node = typename CTreeMap<CString, V, CNameKeyOrder>::Node;
    using Iterator = typename CTreeMap<CString, V, CNameKeyOrder>::Iterator;

    CNameMap() = default;

    // Keys end at their first zero unit, so a name with a zero inside would
    // stand for its part before the zero: names taken from outside (files,
    // chunks, host calls) are refused when this is false.
    static bool isValidKey(const CString& key) { return !key.hasEmbeddedNul(); }
};

} // namespace tmb
