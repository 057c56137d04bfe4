#pragma once

// Shared pieces of the libFuzzer targets.

#include "Core/CError.h"

#include <cstdlib>

namespace tmbfuzz {

// Stops the run (a finding) when the condition does not hold.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Discards an expected error.
inline void drop(tmb::CError* error)
{
    if (error)
        error->destroyAndDelete();
}

} // namespace tmbfuzz
