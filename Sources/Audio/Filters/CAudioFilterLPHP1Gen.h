#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

// "audio:fltgen-lphp1": one first-order low-pass or high-pass section from the
// design value "freq" (Hz). The section is the one-pole smoother
// s = s + (x - s) * a whose power gain at the cut-off is exactly one half;
// type 0 outputs s, type 1 x - s, type 2 (x - s) scaled to -3 dB at the
// cut-off. The stage holds y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1] as the lists
// (b0, b1) and (a1); the first-order kernels read b1 and a1.
class CAudioFilterLPHP1Gen : public CAudioFilterGen {
public:
    enum Type : int32_t {
        TypeLowPass = 0,      // kernel-set key 9, TMBDK_fltlp1
        TypeHighPass = 1,     // key 10, TMBDK_flthp1
        TypeHighPassGain = 2, // key 16, TMBDK_flthp1g
    };
    // The high-pass gain of type 2 at the cut-off (-3 dB).
    static constexpr double kCutoffGain = 0.7079457843841379;

    CError* init() override;
    void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const override;

    int32_t getType() const { return type; }
    // The kernel-set key of a type (9, 10 or 16; 0 for an unknown type).
    static int32_t kernelSetKey(int32_t type);

    static CObject* create(CClassInfo* info);

private:
    int32_t type = 0;
};

} // namespace tmb
