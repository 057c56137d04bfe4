#pragma once

#include "Audio/CAudioParamFilterDef.h"

namespace tmb {

// Factory type "audio:param-filter-fx": the definition of an FX filter, a
// linear map from its first source to its first destination. Attributes
// "src", "dst", and "min" / "max" (the destination's value at source 0 and 1,
// written in the destination converter's units), which the filter reads.
class CAudioParamFilterFXDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
