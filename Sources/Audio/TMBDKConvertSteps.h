#pragma once

// Host buffer conversions of the audio thread, written once over a lane
// type: host samples taken into the graph's 64-bit ones (32-bit ones widened,
// non-finite ones replaced by 0) and the graph's narrowed back, a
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

// Narrowing: the graph's samples into a host's 32-bit buffer.
template <class V>
void narrowSamplesRun(const double* in, float* out, int32_t n)
{
    constexpr int32_t K = SampleChunk<V>::kSamples;
    int32_t i = 0;
    for (; i + K <= n; i += K)
        SampleChunk<V>::convert(in + i, out + i);
    for (; i < n; ++i)
        out[i] = float(in[i]);
}

// Host samples into the graph, in the one pass that copies them: 32-bit ones
// widened a chunk at a time (each finite value as its cast), 64-bit ones a
// vector at a time; a NaN or an infinity becomes 0 (finiteOrZero), since one
// such sample would stay in every recursion's state and silence or poison
// the channel for good. A finite value keeps its bits.
template <class V>
void takeHostSamplesRun(const float* in, double* out, int32_t n)
{
    using L = LaneInfo<V>;
    constexpr int32_t W = L::kWidth;
    constexpr int32_t K = SampleChunk<V>::kSamples;
    int32_t i = 0;
    for (; i + K <= n; i += K) {
        SampleChunk<V>::convert(in + i, out + i);
        for (int32_t k = 0; k < K; k += W)
            L::store(out + i + k, finiteOrZero(L::load(out + i + k)));
    }
    for (; i < n; ++i)
        out[i] = finiteOrZero(double(in[i]));
}

template <class V>
void takeHostSamplesRun(const double* in, double* out, int32_t n)
{
    using L = LaneInfo<V>;
    constexpr int32_t W = L::kWidth;
    int32_t i = 0;
    for (; i + W <= n; i += W)
        L::store(out + i, finiteOrZero(L::load(in + i)));
    for (; i < n; ++i)
        out[i] = finiteOrZero(in[i]);
}

} // namespace
} // namespace tmb
