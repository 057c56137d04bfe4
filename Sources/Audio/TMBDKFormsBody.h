#pragma once

// The kernel bodies behind the forms of TMBDKForms.h, each written once over
// a lane type (TMBDKLanes.h). Included by one translation unit per
// instruction set, which instantiates them with its own lane type; the
// unnamed namespace keeps every instantiation inside its unit.

#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKLanes.h"
#include "Audio/TMBDKMeterSteps.h"
#include "Audio/TMBDKSaturationSteps.h"

namespace tmb {
namespace {

// W outputs per pass, one per lane; each lane sums its taps in the order of
// t, as the scalar form does. The outputs left over take the scalar form.
template <class V>
void firDotRun(double* y, const double* x, const double* taps, int32_t tapCount, int32_t frames)
{
    using L = LaneInfo<V>;
    constexpr int32_t W = L::kWidth;
    int32_t j = 0;
    for (; j + W <= frames; j += W) {
        V acc(0.0);
        const double* window = x + j;
        for (int32_t t = 0; t < tapCount; ++t)
            acc = acc + V(taps[t]) * L::load(window + t);
        L::store(y + j, acc);
    }
    for (; j < frames; ++j) {
        double acc = 0.0;
        const double* window = x + j;
        for (int32_t t = 0; t < tapCount; ++t)
            acc = acc + taps[t] * window[t];
        y[j] = acc;
    }
}

// The table of one level.
template <class V>
constexpr TMBDKForms formsOf(TMBDKLevel level, const char* name)
{
    return TMBDKForms{level, name, &firDotRun<V>, LaneInfo<V>::kWidth, &triodeRunLanes<V>, &thirdRunLanes<V>,
                      &triodeChainRun<V>, &meterLevelLanes<V>};
}

} // namespace
} // namespace tmb
