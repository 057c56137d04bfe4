#pragma once

#include "Audio/CAudioParamFilter.h"

namespace tmb {

// The FX filter: a linear map from its first source to its first destination.
// Destination value = minimum + (maximum - minimum) * source value; minimum
// and maximum are the definition's "min" and "max", read through the first
// destination's converter and clamped into its range. Further destinations
// keep the values they have.
class CAudioParamFilterFX : public CAudioParamFilter {
public:
    double minimum = 0.0; // the destination value for source value 0
    double maximum = 0.0; // the destination value for source value 1

    // Binds the parameters, then reads "min" and "max" under the first
    // destination's lock; the first destination must be defined.
    CError* init(CAudioParamFilterDef* def, CAudioParamCollector* paramCollector, const CStringArray& srcNames,
                 const CStringArray& dstNames) override;
    int32_t requiredSrcCount() const override { return 1; }
    int32_t requiredDstCount() const override { return 1; }
    int32_t computeValue(CAudioParamLockHolder* const* srcHolders, int32_t group, int32_t element,
                         double* out) override;
};

} // namespace tmb
