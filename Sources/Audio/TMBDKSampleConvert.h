#pragma once

// Host buffer conversions of the audio thread: 32-bit host samples widened
// to the graph's 64-bit ones and back, four at a time in SSE2 registers
// (always there on x86-64), the last few alone. Each value converts as
// a cast does (widening is exact; narrowing rounds under the thread's
// rounding mode, as the scalar conversion does), so the results are the
// cast's bits. The loops carry no dependency from one sample to the next.

#include <cstdint>
#include <emmintrin.h>

namespace tmb {

inline void tmbdkWidenSamples(const float* in, double* out, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 f = _mm_loadu_ps(in + i);
        _mm_storeu_pd(out + i, _mm_cvtps_pd(f));
        _mm_storeu_pd(out + i + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
    }
    for (; i < n; ++i)
        out[i] = double(in[i]);
}

inline void tmbdkNarrowSamples(const double* in, float* out, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(in + i));
        const __m128 hi = _mm_cvtpd_ps(_mm_loadu_pd(in + i + 2));
        _mm_storeu_ps(out + i, _mm_movelh_ps(lo, hi));
    }
    for (; i < n; ++i)
        out[i] = float(in[i]);
}

} // namespace tmb
