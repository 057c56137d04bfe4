#pragma once

// Host buffer conversions of the audio thread: 32-bit host samples widened
// to the graph's 64-bit ones and back, with the widest form the processor
// runs (TMBDKForms.h, TMBDKConvertSteps.h). Each value gets its cast's bits.

#include "Audio/TMBDKForms.h"

#include <cstdint>

namespace tmb {

inline void tmbdkWidenSamples(const float* in, double* out, int32_t n) { tmbdkForms().widenSamples(in, out, n); }

inline void tmbdkNarrowSamples(const double* in, float* out, int32_t n) { tmbdkForms().narrowSamples(in, out, n); }

} // namespace tmb
