#pragma once

// The anti-denormal noise (TMBDK_denorm, TMBDK_denormn), written once over a
// lane type. Each sample steps the generator s -> 30013 s + 30011 (mod 2^32)
// once; its bit 23 decides the sample's noise. The vector forms run several
// generators apart, each stepped a whole block of samples at a time (s -> a s
// + c with a and c of the block's length), so that no multiplication waits on
// the one before; the integer steps are exact, so the bits are those of the
// generator stepped sample by sample, whatever the form.
//
// NoiseBits<V>::run(s, n, emit) calls emit(i, mask) for the first samples of
// n, a vector of W (the lane width) at a time, with the mask of the lanes
// whose bit is set, and returns how many samples it did, with s at the state
// of the last of them; the caller does the rest one by one.

#include "Audio/TMBDKLanes.h"

#include <cstdint>

namespace tmb {
namespace {

inline uint32_t nextNoise(uint32_t state) { return state * 30013u + 30011u; }

// The generator stepped `count` times at once: s -> a s + c becomes
// s -> a^count s + c (a^(count-1) + ... + a + 1), all mod 2^32.
struct NoiseStride {
    uint32_t a = 1, c = 0;
    constexpr explicit NoiseStride(int count)
    {
        for (int i = 0; i < count; ++i) {
            a = a * 30013u;
            c = c * 30013u + 30011u;
        }
    }
};

constexpr uint32_t kNoiseBit = 0x800000u;

template <class V>
struct NoiseBits;

template <>
struct NoiseBits<double> {
    template <class Emit>
    static int32_t run(uint32_t& s, int32_t n, Emit emit)
    {
        for (int32_t i = 0; i < n; ++i) {
            s = nextNoise(s);
            emit(i, (s & kNoiseBit) != 0);
        }
        return n;
    }
};

// Eight generators in the low halves of the 64-bit lanes of four registers
// (SSE2 has no 32-bit multiply that keeps the low halves), register r holding
// samples 2r and 2r + 1 of each eight.
template <>
struct NoiseBits<Lanes2> {
    template <class Emit>
    static int32_t run(uint32_t& s, int32_t n, Emit emit)
    {
        constexpr int kBlock = 8;
        constexpr int kRegisters = kBlock / 2;
        const int32_t whole = n - n % kBlock;
        if (whole == 0)
            return 0;
        constexpr NoiseStride stride(kBlock);
        __m128i g[kRegisters];
        uint32_t t = s;
        for (int r = 0; r < kRegisters; ++r) {
            const uint32_t even = t = nextNoise(t);
            const uint32_t odd = t = nextNoise(t);
            g[r] = _mm_set_epi64x(odd, even);
        }
        const __m128i low = _mm_set1_epi64x(0xffffffffLL);
        const __m128i mul = _mm_set1_epi64x(stride.a), add = _mm_set1_epi64x(stride.c);
        const __m128i bit = _mm_set1_epi64x(kNoiseBit);
        const auto emitAll = [&](int32_t at) {
            for (int r = 0; r < kRegisters; ++r) {
                const __m128i mask = _mm_sub_epi64(_mm_setzero_si128(), _mm_srli_epi64(_mm_and_si128(g[r], bit), 23));
                emit(at + 2 * r, Mask2{_mm_castsi128_pd(mask)});
            }
        };
        emitAll(0);
        for (int32_t i = kBlock; i < whole; i += kBlock) {
            for (int r = 0; r < kRegisters; ++r)
                g[r] = _mm_and_si128(_mm_add_epi64(_mm_mul_epu32(g[r], mul), add), low);
            emitAll(i);
        }
        s = uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(g[kRegisters - 1], g[kRegisters - 1])));
        return whole;
    }
};

// The wide forms: generators in the 32-bit lanes of two registers (the
// wrapping 32-bit multiply is the generator's own), two registers so that
// one's multiply overlaps the other's. R (the register's operations) holds
// kPerRegister generators and hands out each register's bits as vectors of
// samples.
template <class R>
struct NoiseBitsWide {
    template <class Emit>
    static int32_t run(uint32_t& s, int32_t n, Emit emit)
    {
        constexpr int kPer = R::kPerRegister;
        constexpr int kBlock = 2 * kPer;
        const int32_t whole = n - n % kBlock;
        if (whole == 0)
            return 0;
        constexpr NoiseStride stride(kBlock);
        alignas(64) uint32_t first[kBlock];
        uint32_t t = s;
        for (uint32_t& v : first)
            v = t = nextNoise(t);
        typename R::Reg g0 = R::load(first), g1 = R::load(first + kPer);
        const typename R::Reg mul = R::splat(stride.a), add = R::splat(stride.c);
        R::emitBits(0, g0, emit);
        R::emitBits(kPer, g1, emit);
        for (int32_t i = kBlock; i < whole; i += kBlock) {
            g0 = R::step(g0, mul, add);
            g1 = R::step(g1, mul, add);
            R::emitBits(i, g0, emit);
            R::emitBits(i + kPer, g1, emit);
        }
        s = R::lastLane(g1);
        return whole;
    }
};

#if defined(__AVX2__)
// Eight generators a register, two vectors of four samples.
struct NoiseRegisterAVX2 {
    using Reg = __m256i;
    static constexpr int kPerRegister = 8;
    static Reg load(const uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static Reg splat(uint32_t v) { return _mm256_set1_epi32(int32_t(v)); }
    static Reg step(Reg g, Reg mul, Reg add) { return _mm256_add_epi32(_mm256_mullo_epi32(g, mul), add); }
    static uint32_t lastLane(Reg g) { return uint32_t(_mm256_extract_epi32(g, 7)); }
    template <class Emit>
    static void emitBits(int32_t at, Reg g, Emit& emit)
    {
        // Bit 23 moved to the sign, spread over the lane, then each lane
        // widened to the 64 bits of a double's mask.
        const __m256i m = _mm256_srai_epi32(_mm256_slli_epi32(g, 8), 31);
        emit(at, Mask4{_mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(m)))});
        emit(at + 4, Mask4{_mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(m, 1)))});
    }
};
template <>
struct NoiseBits<Lanes4> : NoiseBitsWide<NoiseRegisterAVX2> {};
#endif

#if defined(__AVX512F__)
// Sixteen generators a register, two vectors of eight samples.
struct NoiseRegisterAVX512 {
    using Reg = __m512i;
    static constexpr int kPerRegister = 16;
    static Reg load(const uint32_t* p) { return _mm512_load_si512(p); }
    static Reg splat(uint32_t v) { return _mm512_set1_epi32(int32_t(v)); }
    static Reg step(Reg g, Reg mul, Reg add) { return _mm512_add_epi32(_mm512_mullo_epi32(g, mul), add); }
    // (The zero-masked extraction: the plain one trips a false
    // uninitialised warning of the compiler's header.)
    static uint32_t lastLane(Reg g)
    {
        return uint32_t(_mm_extract_epi32(_mm512_maskz_extracti32x4_epi32(__mmask8(0xF), g, 3), 3));
    }
    template <class Emit>
    static void emitBits(int32_t at, Reg g, Emit& emit)
    {
        const __mmask16 m = _mm512_test_epi32_mask(g, _mm512_set1_epi32(int32_t(kNoiseBit)));
        emit(at, Mask8{__mmask8(m)});
        emit(at + 8, Mask8{__mmask8(m >> 8)});
    }
};
template <>
struct NoiseBits<Lanes8> : NoiseBitsWide<NoiseRegisterAVX512> {};
#endif

// The noise's values: added to the offset input, its bit 2^23 scaled (0 or
// 2.0e-17); alone, +-1e-11 as 1 x 2e-11 - 1e-11 or 0 x 2e-11 - 1e-11.
constexpr double kNoiseScale = 2.38418579101563e-18;
constexpr double kNoiseOffset = 1e-11;

// One vector of W samples of the noise from sample i, with the mask of the
// lanes whose bit is set: the same formula for every lane type, so the
// samples the vector forms leave over take the scalar form of it.
template <class W, bool kWithInput>
struct NoiseSamples {
    using L = LaneInfo<W>;
    const double* in;
    double* out;
    void operator()(int32_t i, typename L::Mask bit) const
    {
        if constexpr (kWithInput)
            L::store(out + i,
                     (L::load(in + i) - W(kNoiseOffset)) + select(bit, W(double(kNoiseBit) * kNoiseScale), W(0.0)));
        else
            L::store(out + i, select(bit, W(1.0 * 2e-11 - kNoiseOffset), W(0.0 * 2e-11 - kNoiseOffset)));
    }
};

template <class V, bool kWithInput>
void denormLanes(uint32_t* state, const double* in, double* out, int32_t n)
{
    uint32_t s = *state;
    const int32_t done = NoiseBits<V>::run(s, n, NoiseSamples<V, kWithInput>{in, out});
    const NoiseSamples<double, kWithInput> one{in, out};
    NoiseBits<double>::run(s, n - done, [&](int32_t i, bool bit) { one(done + i, bit); });
    *state = s;
}

// The noise added to `in` into `out`, or with `in` null the noise alone.
template <class V>
void denormRun(uint32_t* state, const double* in, double* out, int32_t n)
{
    if (n < 1)
        return;
    if (in)
        denormLanes<V, true>(state, in, out, n);
    else
        denormLanes<V, false>(state, in, out, n);
}

} // namespace
} // namespace tmb
