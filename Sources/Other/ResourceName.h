#pragma once

#include "Core/CString.h"

namespace tmb {

// Whether a name read from a resource writes back as itself: UTF-16
// surrogate units are never written and a NUL ends the written name, so a
// name holding either would come back as another entry (or merge with one)
// once the resource is written.
inline bool isWritableResourceName(const CString& name)
{
    for (int32_t i = 0; i < name.getLength(); ++i) {
        uint32_t c = name.charAt(i);
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF))
            return false;
    }
    return true;
}

} // namespace tmb
