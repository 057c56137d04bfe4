#pragma once

// The kernel bodies behind the forms of TMBDKForms.h, each written once over
// a lane type (TMBDKLanes.h). Included by one translation unit per
// instruction set, which instantiates them with its own lane type; the
// unnamed namespace keeps every instantiation inside its unit.

#include "Audio/TMBDKBiquadSteps.h"
#include "Audio/TMBDKConvertSteps.h"
#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKLanes.h"
#include "Audio/TMBDKMeterSteps.h"
#include "Audio/TMBDKNoiseSteps.h"
#include "Audio/TMBDKPairSteps.h"
#include "Audio/TMBDKSaturationSteps.h"
#include "Audio/TMBDKSpectrumSteps.h"

namespace tmb {
namespace {

// Outputs y[j .. j + K * W) as K vectors of W outputs, one per lane; each
// lane sums its taps in the order of t, as the scalar form does. The K sums
// are independent and share each tap's broadcast, so their adds overlap
// instead of each waiting on the one before.
template <class V, int32_t K>
inline void firDotBlock(double* y, const double* window, const double* taps, int32_t tapCount)
{
    using L = LaneInfo<V>;
    constexpr int32_t W = L::kWidth;
    V acc[K];
#pragma GCC unroll 8
    for (int32_t k = 0; k < K; ++k)
        acc[k] = V(0.0);
    for (int32_t t = 0; t < tapCount; ++t) {
        const V h(taps[t]);
#pragma GCC unroll 8
        for (int32_t k = 0; k < K; ++k)
            acc[k] = acc[k] + h * L::load(window + t + k * W);
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < K; ++k)
        L::store(y + k * W, acc[k]);
}

// Outputs 0 .. frames of a dot form in blocks: four vectors of outputs a
// pass, then one vector at a time, then the scalar form for the outputs
// left over. block.template operator()<U, K>(j) writes the K blocks of lane
// type U from output j on.
template <class V, class Block>
inline void inOutputBlocks(int32_t frames, const Block& block)
{
    constexpr int32_t W = LaneInfo<V>::kWidth;
    constexpr int32_t K = 4;
    int32_t j = 0;
    for (; j + K * W <= frames; j += K * W)
        block.template operator()<V, K>(j);
    for (; j + W <= frames; j += W)
        block.template operator()<V, 1>(j);
    for (; j < frames; ++j)
        block.template operator()<double, 1>(j);
}

template <class V>
void firDotRun(double* y, const double* x, const double* taps, int32_t tapCount, int32_t frames)
{
    inOutputBlocks<V>(frames, [&]<class U, int32_t K>(int32_t j) { firDotBlock<U, K>(y + j, x + j, taps, tapCount); });
}

// firDotBlock over a window held as its even and odd samples apart
// (even[i] = window[2i], odd[i] = window[2i + 1]): the outputs of every
// second position, y[m] = sum over t of taps[t] * window[2m + t], each lane
// still summing its taps in the order of t.
template <class V, int32_t K>
inline void firDotSplitBlock(double* y, const double* even, const double* odd, const double* taps,
                             int32_t tapCount)
{
    using L = LaneInfo<V>;
    constexpr int32_t W = L::kWidth;
    V acc[K];
#pragma GCC unroll 8
    for (int32_t k = 0; k < K; ++k)
        acc[k] = V(0.0);
    int32_t t = 0;
    for (; t + 1 < tapCount; t += 2) {
        const int32_t u = t >> 1;
        const V h0(taps[t]);
        const V h1(taps[t + 1]);
#pragma GCC unroll 8
        for (int32_t k = 0; k < K; ++k) {
            acc[k] = acc[k] + h0 * L::load(even + u + k * W);
            acc[k] = acc[k] + h1 * L::load(odd + u + k * W);
        }
    }
    if (t < tapCount) {
        const V h(taps[t]);
#pragma GCC unroll 8
        for (int32_t k = 0; k < K; ++k)
            acc[k] = acc[k] + h * L::load(even + (t >> 1) + k * W);
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < K; ++k)
        L::store(y + k * W, acc[k]);
}

template <class V>
void firDotSplitRun(double* y, const double* even, const double* odd, const double* taps, int32_t tapCount,
                    int32_t frames)
{
    inOutputBlocks<V>(frames, [&]<class U, int32_t K>(int32_t j) {
        firDotSplitBlock<U, K>(y + j, even + j, odd + j, taps, tapCount);
    });
}

// out[i] = a[i] + b[i]: four vectors a pass, then one, then the samples
// left one by one; one rounding each, as in the scalar form. Each vector is
// read before it is written, so out may be a or b itself.
template <class V>
void addSamplesRun(double* out, const double* a, const double* b, int32_t n)
{
    using L = LaneInfo<V>;
    constexpr int32_t W = L::kWidth;
    int32_t i = 0;
    for (; i + 4 * W <= n; i += 4 * W) {
        const V s0 = L::load(a + i) + L::load(b + i);
        const V s1 = L::load(a + i + W) + L::load(b + i + W);
        const V s2 = L::load(a + i + 2 * W) + L::load(b + i + 2 * W);
        const V s3 = L::load(a + i + 3 * W) + L::load(b + i + 3 * W);
        L::store(out + i, s0);
        L::store(out + i + W, s1);
        L::store(out + i + 2 * W, s2);
        L::store(out + i + 3 * W, s3);
    }
    for (; i + W <= n; i += W)
        L::store(out + i, L::load(a + i) + L::load(b + i));
    for (; i < n; ++i)
        out[i] = a[i] + b[i];
}

// The table of one level.
template <class V>
constexpr TMBDKForms formsOf(TMBDKLevel level, const char* name)
{
    return TMBDKForms{level, name, &firDotRun<V>, LaneInfo<V>::kWidth, &triodeRunLanes<V>, &thirdRunLanes<V>,
                      &triodeChainRun<V>, &meterLevelLanes<V>, &meterDiffLanes<V>,
                      &meterBatchRun<V>, &triodeChainClipRun<V>, &denormRun<V>, &firDotSplitRun<V>,
                      &spectrumProductsRun<V>, &biquadCascadeRun<V>, &takeHostSamplesRun<V>,
                      &takeHostSamplesRun<V>, &narrowSamplesRun<V>, &addSamplesRun<V>, &splitPairsRun<V>,
                      &joinPairsRun<V>};
}

} // namespace
} // namespace tmb
