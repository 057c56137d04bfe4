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
    int32_t phase = 0; // 0: the first sample of the next step is taken
    bool steady = false; // a step ran since the last reset or realignment
    CModUtilDelay* inputDelays[kMaxChannelTags] = {};
    int32_t inputDelayCount = 0;

    ~CModDecimator() override;
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void auditOwned(CSlotAudit& audit) const override;

    // Which outputs of `producer` the next steps keep, counted from the
    // producer's next output sample: 0 those at even distances from it, 1
    // those at odd ones; -1 when that is not certain. Certain only between
    // steps, when the producer feeds this decimator alone, sample for
    // sample (its one link, the only source, nothing delayed, padded or
    // left unread), and the decimator ran a step since its last reset or
    // realignment and keeps its one-sample delay running (no restart
    // pending, no fade).
    int32_t keptPhaseOf(const CAudioProcessBase* producer) const;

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
