#pragma once

#include "Core/CString.h"
#include "Platform/SystemError.h"

namespace tmb {

// A system error code (see Platform/SystemError.h) as a message argument:
// its cause in words followed by the code, "is a folder, error 336".
inline CString systemErrorCause(int32_t code)
{
    return CString(systemErrorText(code).c_str());
}

} // namespace tmb
