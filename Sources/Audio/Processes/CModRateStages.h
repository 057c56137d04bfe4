#pragma once

// The rate-change halves of one oversampling step: the interpolator doubles
// the rate (2x, 0 between samples; the filter stage behind it does the
// rest), the decimator halves it by taking every second sample of the
// continuous stream. Neither filters. Latency is counted in samples of each
// stage's own output rate: the interpolator doubles it, the decimator halves
// it rounding up, after delaying an odd latency by one sample so that the
// reported value is exact.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace tmb {

// Counts the buffer slots a delay line holds (ring chunks, priming sample,
// fade states) for the slot audit.
void auditDelayLine(CSlotAudit& audit, const CModUtilDelay* delay, const CString& owner);

class CModInterpolator : public CAudioProcessBase {
public:
    void update() override;
    void process() override;
};

class CModInterpolatorDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModInterpolator(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

class CModDecimator : public CAudioProcessBase {
public:
    const TMBDKKernelDesc* kernelDescs[2] = {};
    int32_t phase = 0; // 0: the first sample of the next step is taken
    CModUtilDelay* inputDelays[kMaxChannelTags] = {};
    int32_t inputDelayCount = 0;

    ~CModDecimator() override;
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void auditOwned(CSlotAudit& audit) const override;

private:
    void deleteDelays();
};

class CModDecimatorDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModDecimator(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

} // namespace tmb
