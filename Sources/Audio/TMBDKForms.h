#pragma once

// The kernels' forms by instruction set: the scalar reference, SSE2 (always
// there on x86-64), AVX2 and AVX-512, each a table of the same entries. The
// best table the processor runs is chosen once, at the first use, from its
// features; every form gives the scalar reference's results bit for bit, so
// the choice changes speed only. Tests and benchmarks reach each level
// directly.

#include <cstdint>

namespace tmb {

struct TMBDKTriodeState;
struct SatThirdFState;
struct TMBDKMeterState;
struct TMBDKMeterLane;
struct TMBDKBiquadCascade;

enum class TMBDKLevel : int32_t { Scalar = 0, SSE2 = 1, AVX2 = 2, AVX512 = 3 };
constexpr int32_t kTMBDKLevelCount = 4;

struct TMBDKForms {
    TMBDKLevel level;
    const char* name;   // "scalar", "sse2", "avx2", "avx512"

    // Direct FIR: y[j] = sum over t of taps[t] * x[j + t] for j < frames,
    // summed in the order of t (taps reversed against the impulse; x holds
    // frames + tapCount - 1 samples).
    void (*firDot)(double* y, const double* x, const double* taps, int32_t tapCount, int32_t frames);

    // Recursions side by side: `count` independent ones of a family, each
    // with its record, input and output (TMBDK_triode, TMBDK_satthirdf or,
    // with gainOnly, TMBDK_satthirdfm on each), `lanes` at a time.
    int32_t lanes;
    void (*triodeRun)(TMBDKTriodeState* const* records, const double* const* in, double* const* out, int32_t count,
                      int32_t frames);
    void (*thirdRun)(bool gainOnly, SatThirdFState* const* records, const double* const* in, double* const* out,
                     int32_t count, int32_t frames);
    // Chains of two triode stages, the second fed by the first's output
    // (mid), with the bits of the two run one after the other.
    void (*triodeChainRun)(TMBDKTriodeState* const* first, TMBDKTriodeState* const* second, const double* const* in,
                           double* const* mid, double* const* out, int32_t count, int32_t frames);
    // Exactly `lanes` level meters side by side (tmbdkMeterLanes).
    void (*meterRun)(TMBDKMeterState* const* st, double* const* history, const double* const* in, int32_t frames);
    // Exactly `lanes` difference meters side by side (tmbdkMeterDiffLanes),
    // each on its inputs a and b.
    void (*meterDiffRun)(TMBDKMeterState* const* st, double* const* history, const double* const* a,
                         const double* const* b, int32_t frames);
    // A meter batch (tmbdkMeterBatch) of at most 4 x `lanes` lanes.
    void (*meterBatchRun)(const TMBDKMeterLane* lanes, int32_t count, int32_t frames);
    // Chains of two triode stages (as triodeChainRun, into out) followed by
    // the third-order clipper (TMBDK_satthirdf on records third) on out into
    // clip, the clipper running in the same loop a sample behind: the bits
    // of the chains run first and the clipper after them.
    void (*triodeChainClipRun)(TMBDKTriodeState* const* first, TMBDKTriodeState* const* second,
                               SatThirdFState* const* third, const double* const* in, double* const* mid,
                               double* const* out, double* const* clip, int32_t count, int32_t frames);
    // The anti-denormal noise added to `in` into `out` (TMBDK_denorm), or
    // with `in` null the noise alone (TMBDK_denormn); `state` is the
    // generator's, left where the last sample took it.
    void (*denormRun)(uint32_t* state, const double* in, double* out, int32_t frames);
    // Direct FIR at every second position of a window held as its even
    // and odd samples apart (even[i] = x[2i], odd[i] = x[2i + 1]):
    // y[m] = sum over t of taps[t] * x[2m + t] for m < frames, summed in the
    // order of t, so each is the firDot output at position 2m bit for bit
    // (even holds frames + tapCount / 2 samples, odd one fewer for an odd
    // tapCount).
    void (*firDotSplit)(double* y, const double* even, const double* odd, const double* taps, int32_t tapCount,
                        int32_t frames);
    // The partitioned convolver's spectrum products (TMBDK_convmult where
    // fresh[c], else TMBDK_convmultadd, over every bin): the packed spectrum
    // x of 2^order bins times h[c] into out[c], for c < count.
    void (*spectrumProducts)(double* const* out, const uint8_t* fresh, const double* x, const double* const* h,
                             int32_t count, int32_t order);
    // `count` biquad cascades of `sections` sections each, side by side in
    // lanes and their sections pipelined (the next section a sample behind
    // the one before it): each cascade's outputs and states have the bits
    // of its sections' kernels run one after the other. Only for sections
    // that may run in lanes (tmbdkBiquadCanPair).
    void (*biquadCascadeRun)(const TMBDKBiquadCascade* cascades, int32_t count, int32_t sections, int32_t frames);
    // Host samples into the graph's: each finite value as it is (32-bit
    // ones as their cast), each NaN or infinity as 0.
    void (*takeHostSamples)(const float* in, double* out, int32_t n);
    void (*takeHostDoubles)(const double* in, double* out, int32_t n);
    // The graph's samples into a 32-bit host buffer, each value as its cast.
    void (*narrowSamples)(const double* in, float* out, int32_t n);
    // The sum of two signals, out[i] = a[i] + b[i]; out may be a or b
    // itself, but no other overlap.
    void (*addSamples)(double* out, const double* a, const double* b, int32_t n);
    // A stream split into its even and odd samples: even[i] = in[2i],
    // odd[i] = in[2i + 1] for i < pairs, bits[0] or-ed with every even
    // sample's bits, bits[1] with every odd one's; and joined back:
    // out[2i] = even[i], out[2i + 1] = odd[i].
    void (*splitPairs)(const double* in, double* even, double* odd, int32_t pairs, uint64_t* bits);
    void (*joinPairs)(double* out, const double* even, const double* odd, int32_t pairs);
};

// The best form the processor runs (chosen once).
const TMBDKForms& tmbdkForms();
// The forms of a level, or null when the processor cannot run them.
const TMBDKForms* tmbdkFormsAt(TMBDKLevel level);
// For recursions side by side: the form that runs `count` of them fastest
// (AVX2 up to four where there is AVX2, else SSE2; AVX-512 from five up).
const TMBDKForms& tmbdkFormsForLanes(int32_t count);

} // namespace tmb
