#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

// "audio:fltgen-bypass": designs no filter. The list keeps no new stage and
// its latency is unchanged.
class CAudioFilterBypassGen : public CAudioFilterGen {
public:
    void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
