#pragma once

// The spectrum products of the partitioned convolver over the lane types:
// packed spectra of N bins ([DC, Nyquist, re1, im1, ..., re(N-1), im(N-1)])
// multiplied bin by bin, the complex bins W / 2 to a vector. Each lane
// computes re = ar * br - ai * bi and im = ar * bi + ai * br with the
// scalar order of operations (two products, then one subtraction or
// addition), so every form gives the scalar bits. Included by the kernel
// bodies of each instruction set (TMBDKFormsBody.h).

#include "Audio/TMBDKLanes.h"

#include <cstdint>

namespace tmb {
namespace {

// The complex helpers by lane type: re/im pairs side by side in a vector.
// evenDup: every pair's first value in both its lanes; oddDup: its second;
// pairSwap: the two values of each pair exchanged; subAdd: a - b in each
// pair's first lane, a + b in its second.
inline Lanes2 evenDup(Lanes2 a) { return _mm_unpacklo_pd(a.v, a.v); }
inline Lanes2 oddDup(Lanes2 a) { return _mm_unpackhi_pd(a.v, a.v); }
inline Lanes2 pairSwap(Lanes2 a) { return _mm_shuffle_pd(a.v, a.v, 1); }
// SSE2 has no add-subtract: the first lane adds the negated b (exact).
inline Lanes2 subAdd(Lanes2 a, Lanes2 b) { return _mm_add_pd(a.v, _mm_xor_pd(b.v, _mm_set_pd(0.0, -0.0))); }

#if defined(__AVX2__)
inline Lanes4 evenDup(Lanes4 a) { return _mm256_movedup_pd(a.v); }
inline Lanes4 oddDup(Lanes4 a) { return _mm256_permute_pd(a.v, 0xF); }
inline Lanes4 pairSwap(Lanes4 a) { return _mm256_permute_pd(a.v, 0x5); }
inline Lanes4 subAdd(Lanes4 a, Lanes4 b) { return _mm256_addsub_pd(a.v, b.v); }
#endif

#if defined(__AVX512F__)
// (The zero-masking forms with every lane kept: GCC 12 warns about the
// undefined source vector of the plain ones.)
inline Lanes8 evenDup(Lanes8 a) { return _mm512_maskz_unpacklo_pd(0xFF, a.v, a.v); }
inline Lanes8 oddDup(Lanes8 a) { return _mm512_maskz_unpackhi_pd(0xFF, a.v, a.v); }
inline Lanes8 pairSwap(Lanes8 a) { return _mm512_maskz_shuffle_pd(0xFF, a.v, a.v, 0x55); }
inline Lanes8 subAdd(Lanes8 a, Lanes8 b) { return _mm512_mask_sub_pd(_mm512_add_pd(a.v, b.v), 0x55, a.v, b.v); }
#endif

// out = x * h, or out + x * h when accumulating, over the complex bins of
// the doubles [from, to) (pairs; `from` even).
inline void complexProductsScalar(double* out, const double* x, const double* h, int32_t from, int32_t to,
                                  bool accumulate)
{
    for (int32_t i = from; i + 1 < to; i += 2) {
        const double ar = x[i], ai = x[i + 1], br = h[i], bi = h[i + 1];
        const double re = ar * br - ai * bi;
        const double im = ar * bi + ai * br;
        if (accumulate) {
            out[i] = out[i] + re;
            out[i + 1] = out[i + 1] + im;
        } else {
            out[i] = re;
            out[i + 1] = im;
        }
    }
}

template <class V, bool kAccumulate>
inline void complexProducts(double* out, const double* x, const double* h, int32_t to)
{
    using L = LaneInfo<V>;
    constexpr int32_t W = L::kWidth;
    int32_t i = 2;
    if constexpr (W > 1) {
        for (; i + W <= to; i += W) {
            const V a = L::load(x + i), b = L::load(h + i);
            const V p = evenDup(a) * b;
            const V q = oddDup(a) * pairSwap(b);
            const V r = subAdd(p, q);
            L::store(out + i, kAccumulate ? L::load(out + i) + r : r);
        }
    }
    complexProductsScalar(out, x, h, i, to, kAccumulate);
}

// The products of one spectrum x with `count` spectra h[c] of N = 2^order
// bins into out[c]: written where fresh[c], else added (the DC and Nyquist
// terms real, as the packed layout holds them).
template <class V>
void spectrumProductsRun(double* const* out, const uint8_t* fresh, const double* x, const double* const* h,
                         int32_t count, int32_t order)
{
    const int32_t to = 2 << order;
    for (int32_t c = 0; c < count; ++c) {
        double* o = out[c];
        const double* b = h[c];
        if (fresh[c]) {
            o[0] = x[0] * b[0];
            o[1] = x[1] * b[1];
            complexProducts<V, false>(o, x, b, to);
        } else {
            o[0] = o[0] + x[0] * b[0];
            o[1] = o[1] + x[1] * b[1];
            complexProducts<V, true>(o, x, b, to);
        }
    }
}

} // namespace
} // namespace tmb
