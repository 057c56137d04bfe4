#pragma once

#include <cstdint>

namespace tmb {

// The interface through which host-visible parameters report automation to
// the host. The wrapper implements it (its first base); the host binding
// turns the call into the host's automation call.
class CAudioExtParamHostBridge {
public:
    virtual ~CAudioExtParamHostBridge() = default;
    // Reports that host parameter index now has the normalised value.
    virtual void automateParameter(int32_t index, double value) = 0;
};

} // namespace tmb
