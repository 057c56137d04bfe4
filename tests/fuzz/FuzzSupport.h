#pragma once

// Shared pieces of the libFuzzer targets.

#include "Core/CError.h"

#include <cstdio>
#include <cstdlib>

namespace tmbfuzz {

// Stops the run (a finding) when the condition does not hold, naming the
// check that failed.
inline void check(bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s:%d\n", file, line);
        std::abort();
    }
}

// Discards an expected error.
inline void drop(tmb::CError* error)
{
    if (error)
        error->destroyAndDelete();
}

} // namespace tmbfuzz
