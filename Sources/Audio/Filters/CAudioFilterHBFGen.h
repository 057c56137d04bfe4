#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

// "audio:fltgen-hbf": a fixed polyphase half-band design of two branches of
// all-pass sections in z^-2. "a" lists the coefficients of the branch that
// goes straight to the sum, "b" those of the branch delayed by one sample
// (comma-separated). generate emits one stage with both lists and the kernel
// set of their length; it ignores the sample rate and every design value.
class CAudioFilterHBFGen : public CAudioFilterGen {
public:
    // The most coefficients per branch a half-band kernel takes.
    static constexpr int32_t kMaxCoeffs = 8;

    ~CAudioFilterHBFGen() override;

    CError* init() override;
    void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const override;

    const CSmallArray<double>& getListA() const { return listA; }
    const CSmallArray<double>& getListB() const { return listB; }

    // One coefficient as the lists write it: an optional leading "-", digits,
    // optionally "." or "," and digits. Anything else gives 0.0.
    static double parseCoeff(const CString& piece);

    static CObject* create(CClassInfo* info);

private:
    CSmallArray<double> listA;
    CSmallArray<double> listB;
};

} // namespace tmb
