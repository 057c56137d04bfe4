#pragma once

// Lane types of the kernels' vector forms: Lanes2 (SSE2), Lanes4 (AVX2) and
// Lanes8 (AVX-512) hold 2, 4 or 8 doubles, each lane an independent
// recursion. A kernel's step is written once as a template over its lane
// type and runs over `double` as the scalar reference. Every operator is one
// instruction in the written order (no fused multiply-add: the whole tree is
// built with -ffp-contract=off and the AVX forms without -mfma), and sqrt and
// division are correctly rounded in every form, so each lane gives the
// scalar result bit for bit.
//
// The same free functions exist for double: vabs, vsqrt, select(mask, a, b),
// selectSum(mask, a, b, c) (m ? a : b + c, where AVX-512 folds the choice
// into a masked add: one instruction less on a recursion's path) and
// anyOf(mask); comparisons give a mask (bool for double). vmax(a, b) is
// a > b ? a : b and vmin(a, b) a < b ? a : b, in one instruction (the
// processor's max and min return their second operand when the comparison
// fails: for NaN and for zeros of either sign too).
//
// Each translation unit compiled for an instruction set (the SSE2 one is the
// plain build; the AVX2 and AVX-512 ones carry their own target flags) keeps
// its own copy of everything here (an unnamed namespace), so a wider form can
// never be linked in where a narrower one was compiled. For the same reason
// the code here and in the kernel bodies calls compiler built-ins rather
// than library functions, which would be shared between the units.

#include <cstdint>
#include <emmintrin.h>
#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace tmb {
namespace {

constexpr double kLargestDouble = 1.7976931348623157e308;

// ---- double: the scalar reference ----------------------------------------------------

inline double vabs(double v) { return __builtin_fabs(v); }
inline double vsqrt(double v) { return __builtin_sqrt(v); }
inline double vmax(double a, double b) { return a > b ? a : b; }
inline double vmin(double a, double b) { return a < b ? a : b; }
inline bool isFiniteValue(double v) { return __builtin_isfinite(v); }
inline double select(bool m, double a, double b) { return m ? a : b; }
inline double selectSum(bool m, double a, double b, double c) { return m ? a : b + c; }
inline bool anyOf(bool m) { return m; }

template <class V>
struct LaneInfo;

template <>
struct LaneInfo<double> {
    static constexpr int kWidth = 1;
    using Mask = bool;
    static double gather(const double* const* p, int32_t i) { return p[0][i]; }
    static void scatter(double* const* p, int32_t i, double v) { p[0][i] = v; }
    static double lane(double v, int) { return v; }
    static double fromLanes(const double* v) { return v[0]; }
    static double load(const double* p) { return *p; }
    static void store(double* p, double v) { *p = v; }
};

// ---- SSE2 -------------------------------------------------------------------------------

struct Mask2 {
    __m128d m;
};
struct Lanes2 {
    __m128d v;
    Lanes2() = default;
    Lanes2(__m128d x) : v(x) {}
    Lanes2(double x) : v(_mm_set1_pd(x)) {}
};
inline Lanes2 operator+(Lanes2 a, Lanes2 b) { return _mm_add_pd(a.v, b.v); }
inline Lanes2 operator-(Lanes2 a, Lanes2 b) { return _mm_sub_pd(a.v, b.v); }
inline Lanes2 operator*(Lanes2 a, Lanes2 b) { return _mm_mul_pd(a.v, b.v); }
inline Lanes2 operator/(Lanes2 a, Lanes2 b) { return _mm_div_pd(a.v, b.v); }
inline Mask2 operator<(Lanes2 a, Lanes2 b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline Mask2 operator<=(Lanes2 a, Lanes2 b) { return {_mm_cmple_pd(a.v, b.v)}; }
inline Mask2 operator>(Lanes2 a, Lanes2 b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline Mask2 operator>=(Lanes2 a, Lanes2 b) { return {_mm_cmpge_pd(a.v, b.v)}; }
inline Mask2 operator==(Lanes2 a, Lanes2 b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
inline Mask2 operator!(Mask2 a) { return {_mm_xor_pd(a.m, _mm_castsi128_pd(_mm_set1_epi32(-1)))}; }
inline Mask2 operator|(Mask2 a, Mask2 b) { return {_mm_or_pd(a.m, b.m)}; }
inline Lanes2 vabs(Lanes2 a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a.v); }
inline Lanes2 vsqrt(Lanes2 a) { return _mm_sqrt_pd(a.v); }
inline Lanes2 vmax(Lanes2 a, Lanes2 b) { return _mm_max_pd(a.v, b.v); }
inline Lanes2 vmin(Lanes2 a, Lanes2 b) { return _mm_min_pd(a.v, b.v); }
inline Lanes2 select(Mask2 m, Lanes2 a, Lanes2 b) { return _mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v)); }
inline Lanes2 selectSum(Mask2 m, Lanes2 a, Lanes2 b, Lanes2 c) { return select(m, a, b + c); }
inline bool anyOf(Mask2 m) { return _mm_movemask_pd(m.m) != 0; }

template <>
struct LaneInfo<Lanes2> {
    static constexpr int kWidth = 2;
    using Mask = Mask2;
    static Lanes2 gather(const double* const* p, int32_t i) { return _mm_set_pd(p[1][i], p[0][i]); }
    static void scatter(double* const* p, int32_t i, Lanes2 v)
    {
        _mm_storel_pd(p[0] + i, v.v);
        _mm_storeh_pd(p[1] + i, v.v);
    }
    static double lane(Lanes2 v, int k)
    {
        alignas(16) double d[2];
        _mm_store_pd(d, v.v);
        return d[k];
    }
    static Lanes2 fromLanes(const double* v) { return _mm_loadu_pd(v); }
    static Lanes2 load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, Lanes2 v) { _mm_storeu_pd(p, v.v); }
};

// ---- AVX2 -------------------------------------------------------------------------------

#if defined(__AVX2__)
struct Mask4 {
    __m256d m;
};
struct Lanes4 {
    __m256d v;
    Lanes4() = default;
    Lanes4(__m256d x) : v(x) {}
    Lanes4(double x) : v(_mm256_set1_pd(x)) {}
};
inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return _mm256_add_pd(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return _mm256_sub_pd(a.v, b.v); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return _mm256_mul_pd(a.v, b.v); }
inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return _mm256_div_pd(a.v, b.v); }
inline Mask4 operator<(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask4 operator<=(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
inline Mask4 operator>(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Mask4 operator>=(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
inline Mask4 operator==(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
inline Mask4 operator!(Mask4 a) { return {_mm256_xor_pd(a.m, _mm256_castsi256_pd(_mm256_set1_epi32(-1)))}; }
inline Mask4 operator|(Mask4 a, Mask4 b) { return {_mm256_or_pd(a.m, b.m)}; }
inline Lanes4 vabs(Lanes4 a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v); }
inline Lanes4 vsqrt(Lanes4 a) { return _mm256_sqrt_pd(a.v); }
inline Lanes4 vmax(Lanes4 a, Lanes4 b) { return _mm256_max_pd(a.v, b.v); }
inline Lanes4 vmin(Lanes4 a, Lanes4 b) { return _mm256_min_pd(a.v, b.v); }
inline Lanes4 select(Mask4 m, Lanes4 a, Lanes4 b) { return _mm256_blendv_pd(b.v, a.v, m.m); }
inline Lanes4 selectSum(Mask4 m, Lanes4 a, Lanes4 b, Lanes4 c) { return select(m, a, b + c); }
inline bool anyOf(Mask4 m) { return _mm256_movemask_pd(m.m) != 0; }

template <>
struct LaneInfo<Lanes4> {
    static constexpr int kWidth = 4;
    using Mask = Mask4;
    static Lanes4 gather(const double* const* p, int32_t i) { return _mm256_set_pd(p[3][i], p[2][i], p[1][i], p[0][i]); }
    static void scatter(double* const* p, int32_t i, Lanes4 v)
    {
        const __m128d lo = _mm256_castpd256_pd128(v.v), hi = _mm256_extractf128_pd(v.v, 1);
        _mm_storel_pd(p[0] + i, lo);
        _mm_storeh_pd(p[1] + i, lo);
        _mm_storel_pd(p[2] + i, hi);
        _mm_storeh_pd(p[3] + i, hi);
    }
    static double lane(Lanes4 v, int k)
    {
        alignas(32) double d[4];
        _mm256_store_pd(d, v.v);
        return d[k];
    }
    static Lanes4 fromLanes(const double* v) { return _mm256_loadu_pd(v); }
    static Lanes4 load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, Lanes4 v) { _mm256_storeu_pd(p, v.v); }
};
#endif

// ---- AVX-512 ----------------------------------------------------------------------------

#if defined(__AVX512F__)
struct Mask8 {
    __mmask8 m;
};
struct Lanes8 {
    __m512d v;
    Lanes8() = default;
    Lanes8(__m512d x) : v(x) {}
    Lanes8(double x) : v(_mm512_set1_pd(x)) {}
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return _mm512_add_pd(a.v, b.v); }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return _mm512_sub_pd(a.v, b.v); }
inline Lanes8 operator*(Lanes8 a, Lanes8 b) { return _mm512_mul_pd(a.v, b.v); }
inline Lanes8 operator/(Lanes8 a, Lanes8 b) { return _mm512_div_pd(a.v, b.v); }
inline Mask8 operator<(Lanes8 a, Lanes8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask8 operator<=(Lanes8 a, Lanes8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ)}; }
inline Mask8 operator>(Lanes8 a, Lanes8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
inline Mask8 operator>=(Lanes8 a, Lanes8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ)}; }
inline Mask8 operator==(Lanes8 a, Lanes8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
inline Mask8 operator!(Mask8 a) { return {__mmask8(~a.m)}; }
inline Mask8 operator|(Mask8 a, Mask8 b) { return {__mmask8(a.m | b.m)}; }
inline Lanes8 vabs(Lanes8 a)
{
    return _mm512_castsi512_pd(
        _mm512_and_epi64(_mm512_castpd_si512(a.v), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll)));
}
// (The zero-masked form: the plain one trips a false uninitialised warning
// of the compiler's header.)
inline Lanes8 vsqrt(Lanes8 a) { return _mm512_maskz_sqrt_pd(__mmask8(0xFF), a.v); }
inline Lanes8 vmax(Lanes8 a, Lanes8 b) { return _mm512_maskz_max_pd(__mmask8(0xFF), a.v, b.v); }
inline Lanes8 vmin(Lanes8 a, Lanes8 b) { return _mm512_maskz_min_pd(__mmask8(0xFF), a.v, b.v); }
inline Lanes8 select(Mask8 m, Lanes8 a, Lanes8 b) { return _mm512_mask_blend_pd(m.m, b.v, a.v); }
// The sum where the mask is clear, `a` kept where it is set.
inline Lanes8 selectSum(Mask8 m, Lanes8 a, Lanes8 b, Lanes8 c)
{
    return _mm512_mask_add_pd(a.v, __mmask8(~m.m), b.v, c.v);
}
inline bool anyOf(Mask8 m) { return m.m != 0; }

template <>
struct LaneInfo<Lanes8> {
    static constexpr int kWidth = 8;
    using Mask = Mask8;
    static Lanes8 gather(const double* const* p, int32_t i)
    {
        return _mm512_set_pd(p[7][i], p[6][i], p[5][i], p[4][i], p[3][i], p[2][i], p[1][i], p[0][i]);
    }
    // Samples i .. i + 3 of every lane (out[j] = gather(p, i + j)): four
    // loads of four samples a pair of lanes, transposed in registers (two
    // unpacks and two 128-bit shuffles a vector instead of the seven
    // inserts of four single gathers).
    static void gather4(const double* const* p, int32_t i, Lanes8* out)
    {
        // (The zero-masked forms, as vsqrt.)
        constexpr __mmask8 all = 0xFF;
        const auto pair = [&](int lo, int hi) {
            const __m512d low = _mm512_castpd256_pd512(_mm256_loadu_pd(p[lo] + i));
            return _mm512_maskz_insertf64x4(all, low, _mm256_loadu_pd(p[hi] + i), 1);
        };
        // z0 = lane 0's four samples | lane 2's, and so on.
        const __m512d z0 = pair(0, 2), z1 = pair(1, 3), z2 = pair(4, 6), z3 = pair(5, 7);
        // t0 = l0s0 l1s0 l0s2 l1s2 | l2s0 l3s0 l2s2 l3s2; t1 the same for samples 1 and 3.
        const __m512d t0 = _mm512_maskz_unpacklo_pd(all, z0, z1), t1 = _mm512_maskz_unpackhi_pd(all, z0, z1);
        const __m512d t2 = _mm512_maskz_unpacklo_pd(all, z2, z3), t3 = _mm512_maskz_unpackhi_pd(all, z2, z3);
        out[0] = _mm512_maskz_shuffle_f64x2(all, t0, t2, 0x88);
        out[1] = _mm512_maskz_shuffle_f64x2(all, t1, t3, 0x88);
        out[2] = _mm512_maskz_shuffle_f64x2(all, t0, t2, 0xDD);
        out[3] = _mm512_maskz_shuffle_f64x2(all, t1, t3, 0xDD);
    }
    static void scatter(double* const* p, int32_t i, Lanes8 v)
    {
        alignas(64) double d[8];
        _mm512_store_pd(d, v.v);
        for (int k = 0; k < 8; ++k)
            p[k][i] = d[k];
    }
    static double lane(Lanes8 v, int k)
    {
        alignas(64) double d[8];
        _mm512_store_pd(d, v.v);
        return d[k];
    }
    static Lanes8 fromLanes(const double* v) { return _mm512_loadu_pd(v); }
    static Lanes8 load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, Lanes8 v) { _mm512_storeu_pd(p, v.v); }
};
#endif

// Lanes whose value is a finite number.
template <class V>
inline typename LaneInfo<V>::Mask finiteLanes(V v)
{
    return vabs(v) <= V(kLargestDouble);
}

// A lane that is not finite enters the kernels as 0.
template <class V>
inline V finiteOrZero(V v)
{
    return select(finiteLanes(v), v, V(0.0));
}

} // namespace
} // namespace tmb
