#pragma once

#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CObject.h"

#include <cstdint>

namespace tmb {

struct CAudioParamChange;

// A range of a parameter value in quantisation steps: "[lo;hi]", "(lo;hi)"
// (bounds exclusive), "*" for an open bound, an optional third item giving
// the step (0.01 otherwise).
struct BypassRange {
    bool valid = false;
    int32_t lo = 0;
    bool loUnbounded = false;
    bool loInclusive = false;
    int32_t hi = 0;
    bool hiUnbounded = false;
    bool hiInclusive = false;
    double step = 0.01;

    bool parse(const CString& text);
    // Whether v lies in the range (v quantised by the step).
    bool contains(double v) const;
};

// "audio:process-bypass-state": a numbered condition on one parameter's
// value (optionally and a second one) of a composite. Children and links of
// the composite that name the state are left out while it holds.
class CAudioProcessBypassStateDef : public CObject {
public:
    int32_t id = 0;
    CString param;
    double value = 0.0;
    BypassRange range;
    CString andParam;
    double andValue = 0.0;
    BypassRange andRange;
    bool isMultiband = false;
    bool isInverted = false;
    bool isGroup0 = false;
    bool isAndGroup0 = false;

    ~CAudioProcessBypassStateDef() override = default;
    CError* init() override;

    static CObject* create(CClassInfo* info);
};

// The run-time record of one state in one composite.
struct BypassState : CCheckedObject {
    int32_t group = 0;
    CAudioProcessBypassStateDef* def = nullptr;
    ParamBinding binding;
    ParamBinding andBinding;

    bool applyChange(const CAudioParamChange& change, bool second);
    bool holds(int32_t element) const;
};

} // namespace tmb
