#pragma once

// Host buffer conversions of the audio thread, written once over a lane
// type: 32-bit host samples widened to the graph's 64-bit ones and back, a
// chunk of samples at a time (4 in SSE2, 8 in AVX2, 16 in AVX-512), the last
// few alone. Each value converts as a cast does (widening is exact;
// narrowing rounds under the thread's rounding mode, as the scalar
// conversion does), so every form gives the cast's bits. The loops carry no
// dependency from one sample to the next.

#include "Audio/TMBDKLanes.h"

#include <cstdint>

namespace tmb {
namespace {

template <class V>
struct SampleChunk;

template <>
struct SampleChunk<double> {
    static constexpr int32_t kSamples = 1;
    static void convert(const float* in, double* out) { *out = double(*in); }
    static void convert(const double* in, float* out) { *out = float(*in); }
};

template <>
struct SampleChunk<Lanes2> {
    static constexpr int32_t kSamples = 4;
    static void convert(const float* in, double* out)
    {
        const __m128 f = _mm_loadu_ps(in);
        _mm_storeu_pd(out, _mm_cvtps_pd(f));
        _mm_storeu_pd(out + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
    }
    static void convert(const double* in, float* out)
    {
        const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(in));
        const __m128 hi = _mm_cvtpd_ps(_mm_loadu_pd(in + 2));
        _mm_storeu_ps(out, _mm_movelh_ps(lo, hi));
    }
};

#if defined(__AVX2__)
template <>
struct SampleChunk<Lanes4> {
    static constexpr int32_t kSamples = 8;
    static void convert(const float* in, double* out)
    {
        _mm256_storeu_pd(out, _mm256_cvtps_pd(_mm_loadu_ps(in)));
        _mm256_storeu_pd(out + 4, _mm256_cvtps_pd(_mm_loadu_ps(in + 4)));
    }
    static void convert(const double* in, float* out)
    {
        _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_loadu_pd(in)));
        _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(_mm256_loadu_pd(in + 4)));
    }
};
#endif

#if defined(__AVX512F__)
// (The zero-masked conversions: the plain ones trip a false uninitialised
// warning of the compiler's header.)
template <>
struct SampleChunk<Lanes8> {
    static constexpr int32_t kSamples = 16;
    static __m512d wide(const float* in) { return _mm512_maskz_cvtps_pd(__mmask8(0xFF), _mm256_loadu_ps(in)); }
    static __m256 narrowed(const double* in) { return _mm512_maskz_cvtpd_ps(__mmask8(0xFF), _mm512_loadu_pd(in)); }
    static void convert(const float* in, double* out)
    {
        _mm512_storeu_pd(out, wide(in));
        _mm512_storeu_pd(out + 8, wide(in + 8));
    }
    static void convert(const double* in, float* out)
    {
        _mm256_storeu_ps(out, narrowed(in));
        _mm256_storeu_ps(out + 8, narrowed(in + 8));
    }
};
#endif

// Widening (From float, To double) or narrowing (the other way).
template <class V, class From, class To>
void convertSamplesRun(const From* in, To* out, int32_t n)
{
    constexpr int32_t K = SampleChunk<V>::kSamples;
    int32_t i = 0;
    for (; i + K <= n; i += K)
        SampleChunk<V>::convert(in + i, out + i);
    for (; i < n; ++i)
        out[i] = To(in[i]);
}

} // namespace
} // namespace tmb
