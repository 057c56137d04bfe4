#pragma once

// Host buffer conversions of the audio thread: host samples taken into the
// graph's 64-bit ones and the graph's narrowed back, with the widest form the
// processor runs (TMBDKForms.h, TMBDKConvertSteps.h). Each finite value gets
// its cast's bits.

#include "Audio/TMBDKForms.h"

#include <cstdint>

namespace tmb {

// Host input into the graph: finite values as they are (32-bit ones as
// their cast), NaN and infinities as 0, so that one bad sample from the host
// does not outlive itself in the filters' states.
inline void tmbdkTakeHostSamples(const float* in, double* out, int32_t n) { tmbdkForms().takeHostSamples(in, out, n); }
inline void tmbdkTakeHostSamples(const double* in, double* out, int32_t n)
{
    tmbdkForms().takeHostDoubles(in, out, n);
}

inline void tmbdkNarrowSamples(const double* in, float* out, int32_t n) { tmbdkForms().narrowSamples(in, out, n); }

} // namespace tmb
