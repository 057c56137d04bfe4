#pragma once

// A stream split into its even and odd samples and joined back, written
// once over a lane type (the direct FIR keeps its past split that way): a
// chunk of pairs at a time (2 in SSE2, 4 in AVX2, 8 in AVX-512), the last
// few alone. Splitting also ors the bits of each parity's samples, so that
// a caller can tell a parity whose samples are all zero without another
// pass. Pure copies: every form gives the same values.

#include "Audio/TMBDKLanes.h"

#include <cstdint>
#include <cstring>

namespace tmb {
namespace {

template <class V>
struct PairChunk;

// One pair: the scalar form.
template <>
struct PairChunk<double> {
    static constexpr int32_t kPairs = 1;
    struct Bits {
        uint64_t even, odd;
    };
    static Bits noBits() { return {0, 0}; }
    static void split(const double* in, double* even, double* odd, Bits& bits)
    {
        uint64_t a, b;
        std::memcpy(&a, in, sizeof a);
        std::memcpy(&b, in + 1, sizeof b);
        bits.even |= a;
        bits.odd |= b;
        *even = in[0];
        *odd = in[1];
    }
    static void addBits(const Bits& bits, uint64_t* out)
    {
        out[0] |= bits.even;
        out[1] |= bits.odd;
    }
    static void join(double* out, const double* even, const double* odd)
    {
        out[0] = *even;
        out[1] = *odd;
    }
};

// A vector loaded at an even position holds even samples in its even lanes:
// the or of the loaded vectors keeps each parity in its own lanes.
template <class V>
struct PairBitsOf {
    using Bits = V;
    static void addBits(const V& bits, uint64_t* out)
    {
        constexpr int32_t W = LaneInfo<V>::kWidth;
        uint64_t lanes[W];
        std::memcpy(lanes, &bits.v, sizeof lanes);
        for (int32_t l = 0; l < W; ++l)
            out[l & 1] |= lanes[l];
    }
};

template <>
struct PairChunk<Lanes2> : PairBitsOf<Lanes2> {
    static constexpr int32_t kPairs = 2;
    static Bits noBits() { return Lanes2(_mm_setzero_pd()); }
    static void split(const double* in, double* even, double* odd, Bits& bits)
    {
        const __m128d a = _mm_loadu_pd(in), b = _mm_loadu_pd(in + 2);
        bits.v = _mm_or_pd(bits.v, _mm_or_pd(a, b));
        _mm_storeu_pd(even, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(odd, _mm_unpackhi_pd(a, b));
    }
    static void join(double* out, const double* even, const double* odd)
    {
        const __m128d e = _mm_loadu_pd(even), o = _mm_loadu_pd(odd);
        _mm_storeu_pd(out, _mm_unpacklo_pd(e, o));
        _mm_storeu_pd(out + 2, _mm_unpackhi_pd(e, o));
    }
};

#if defined(__AVX2__)
template <>
struct PairChunk<Lanes4> : PairBitsOf<Lanes4> {
    static constexpr int32_t kPairs = 4;
    static Bits noBits() { return Lanes4(_mm256_setzero_pd()); }
    static void split(const double* in, double* even, double* odd, Bits& bits)
    {
        const __m256d a = _mm256_loadu_pd(in), b = _mm256_loadu_pd(in + 4);
        bits.v = _mm256_or_pd(bits.v, _mm256_or_pd(a, b));
        // unpacklo: e0 e2 e1 e3, unpackhi: o0 o2 o1 o3; lanes 0 2 1 3 of each.
        _mm256_storeu_pd(even, _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8));
        _mm256_storeu_pd(odd, _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8));
    }
    static void join(double* out, const double* even, const double* odd)
    {
        const __m256d e = _mm256_loadu_pd(even), o = _mm256_loadu_pd(odd);
        // lo: e0 o0 e2 o2, hi: e1 o1 e3 o3.
        const __m256d lo = _mm256_unpacklo_pd(e, o), hi = _mm256_unpackhi_pd(e, o);
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
};
#endif

#if defined(__AVX512F__)
template <>
struct PairChunk<Lanes8> : PairBitsOf<Lanes8> {
    static constexpr int32_t kPairs = 8;
    static Bits noBits() { return Lanes8(_mm512_setzero_pd()); }
    static void split(const double* in, double* even, double* odd, Bits& bits)
    {
        const __m512d a = _mm512_loadu_pd(in), b = _mm512_loadu_pd(in + 8);
        bits.v = _mm512_castsi512_pd(_mm512_or_epi64(_mm512_castpd_si512(bits.v),
                                                     _mm512_or_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b))));
        _mm512_storeu_pd(even, _mm512_permutex2var_pd(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b));
        _mm512_storeu_pd(odd, _mm512_permutex2var_pd(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b));
    }
    static void join(double* out, const double* even, const double* odd)
    {
        const __m512d e = _mm512_loadu_pd(even), o = _mm512_loadu_pd(odd);
        _mm512_storeu_pd(out, _mm512_permutex2var_pd(e, _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), o));
        _mm512_storeu_pd(out + 8, _mm512_permutex2var_pd(e, _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4), o));
    }
};
#endif

// even[i] = in[2i], odd[i] = in[2i + 1] for i < pairs; bits[0] gains the
// or of the even samples' bits, bits[1] of the odd ones'.
template <class V>
void splitPairsRun(const double* in, double* even, double* odd, int32_t pairs, uint64_t* bits)
{
    using C = PairChunk<V>;
    typename C::Bits acc = C::noBits();
    int32_t i = 0;
    for (; i + C::kPairs <= pairs; i += C::kPairs)
        C::split(in + 2 * i, even + i, odd + i, acc);
    C::addBits(acc, bits);
    PairChunk<double>::Bits rest = PairChunk<double>::noBits();
    for (; i < pairs; ++i)
        PairChunk<double>::split(in + 2 * i, even + i, odd + i, rest);
    PairChunk<double>::addBits(rest, bits);
}

// out[2i] = even[i], out[2i + 1] = odd[i] for i < pairs.
template <class V>
void joinPairsRun(double* out, const double* even, const double* odd, int32_t pairs)
{
    using C = PairChunk<V>;
    int32_t i = 0;
    for (; i + C::kPairs <= pairs; i += C::kPairs)
        C::join(out + 2 * i, even + i, odd + i);
    for (; i < pairs; ++i)
        PairChunk<double>::join(out + 2 * i, even + i, odd + i);
}

} // namespace
} // namespace tmb
