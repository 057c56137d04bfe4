#include "UI/BitmapKernels.h"

#include <emmintrin.h>

namespace tmb {

namespace {

void fillRowScalar(uint8_t* p, int32_t count, uint32_t a, const uint8_t colour[3])
{
    for (int32_t i = 0; i < count; ++i, p += 4)
        for (int c = 0; c < 3; ++c)
            p[c] = (uint8_t)((a * colour[c] + (256 - a) * p[c]) >> 8);
}

void blendRowScalar(uint8_t* d, const uint8_t* s, int32_t bytes, uint32_t k)
{
    for (int32_t i = 0; i < bytes; ++i)
        d[i] = (uint8_t)((((uint32_t)d[i] << 16) + (uint32_t)(((int32_t)s[i] - (int32_t)d[i]) * (int32_t)k) + 32768u) >>
                         16);
}

// One loop shape for the vector forms: whole 16-byte blocks, then the rest
// through the scalar form, which gives the same bytes.
template <typename Block, typename Tail>
void overBlocks(int32_t bytes, Block block, Tail tail)
{
    int32_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        block(i);
    if (i < bytes)
        tail(i, bytes - i);
}

void fillRowSSE2(uint8_t* p, int32_t count, uint32_t a, const uint8_t colour[3])
{
    // Per 16-bit lane: a x s (a constant) plus w x d, with a = 0, w = 256 in
    // the fourth byte's lanes, so that byte comes out unchanged.
    const __m128i as = _mm_setr_epi16((short)(a * colour[0]), (short)(a * colour[1]), (short)(a * colour[2]), 0,
                                      (short)(a * colour[0]), (short)(a * colour[1]), (short)(a * colour[2]), 0);
    const short w = (short)(256 - a);
    const __m128i weight = _mm_setr_epi16(w, w, w, 256, w, w, w, 256);
    const __m128i zero = _mm_setzero_si128();
    overBlocks(
        count * 4,
        [&](int32_t i) {
            __m128i d = _mm_loadu_si128((const __m128i*)(p + i));
            __m128i lo = _mm_unpacklo_epi8(d, zero);
            __m128i hi = _mm_unpackhi_epi8(d, zero);
            lo = _mm_srli_epi16(_mm_add_epi16(as, _mm_mullo_epi16(lo, weight)), 8);
            hi = _mm_srli_epi16(_mm_add_epi16(as, _mm_mullo_epi16(hi, weight)), 8);
            _mm_storeu_si128((__m128i*)(p + i), _mm_packus_epi16(lo, hi));
        },
        [&](int32_t i, int32_t n) { fillRowScalar(p + i, n / 4, a, colour); });
}

void blendRowSSE2(uint8_t* d, const uint8_t* s, int32_t bytes, uint32_t k)
{
    // (s - d) x k as a 32-bit product P = hi x 65536 + lo in 16-bit halves:
    // the signed high half corrected for a k of 32768 or more, and the
    // rounding term 32768 adds 1 exactly when lo >= 32768.
    const __m128i kv = _mm_set1_epi16((short)(uint16_t)k);
    const __m128i kHigh = k >= 32768 ? _mm_set1_epi16(-1) : _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    auto half = [&](__m128i d16, __m128i s16) {
        __m128i diff = _mm_sub_epi16(s16, d16);
        __m128i lo = _mm_mullo_epi16(diff, kv);
        __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(diff, kv), _mm_and_si128(diff, kHigh));
        return _mm_add_epi16(_mm_add_epi16(d16, hi), _mm_srli_epi16(lo, 15));
    };
    overBlocks(
        bytes,
        [&](int32_t i) {
            __m128i dv = _mm_loadu_si128((const __m128i*)(d + i));
            __m128i sv = _mm_loadu_si128((const __m128i*)(s + i));
            __m128i lo = half(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(sv, zero));
            __m128i hi = half(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(sv, zero));
            _mm_storeu_si128((__m128i*)(d + i), _mm_packus_epi16(lo, hi));
        },
        [&](int32_t i, int32_t n) { blendRowScalar(d + i, s + i, n, k); });
}

} // namespace

const BitmapKernels scalarBitmapKernels = {&fillRowScalar, &blendRowScalar};
const BitmapKernels sse2BitmapKernels = {&fillRowSSE2, &blendRowSSE2};
const BitmapKernels* bitmapKernels = &sse2BitmapKernels;

} // namespace tmb
