#pragma once

// Mid/side coding of channel pairs. The encoder sits right after the input
// router and the decoder after the down-sampler; both read the same
// per-channel pair assignment, so every paired channel is processed as mid
// and side and handed back as left and right. Unpaired channels pass through
// by reference.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace tmb {

constexpr int32_t kMaxMSPairs = 4;

struct MSPairMember {
    int32_t index = -1;    // in the input port
    int32_t tag = 0;
    int32_t group = 0;
    int32_t handle = -1;   // buffer written in the current step
};

struct MSPair {
    int32_t number = 0;    // pair number (parameter value - 1)
    MSPairMember first;
    MSPairMember second;
};

class CModMSCoder : public CAudioProcessBase {
public:
    ParamBinding* pairsBinding = nullptr;
    ParamBinding* modeBinding = nullptr;
    ParamBinding* bypassBinding = nullptr;
    int32_t pairsMask = 0;
    int32_t modeMask = 0;
    int32_t bypassMask = 0;
    const TMBDKKernelDesc* kernelDesc = nullptr;
    MSPair pairs[kMaxMSPairs];
    int32_t pairCount = 0;
    int32_t passThrough[kMaxChannelTags] = {};
    int32_t passThroughCount = 0;

    void regParams() override;
    void update() override;
    void process() override;

private:
    void rebuildPairs();
};

class CModMSCoderDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModMSCoder(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

} // namespace tmb
