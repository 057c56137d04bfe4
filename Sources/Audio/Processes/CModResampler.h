#pragma once

// Oversampling by powers of two: a composite whose chain of stages it builds
// and tears down itself from templates of the shared document. One rate
// step is a rate-change stage (interpolator up, decimator down) and a filter
// stage (a switch between a minimum-phase half-band IIR filter and a
// linear-phase FIR low-pass); the step next to the host rate uses the steep
// filter, every further step the soft one. The number of steps follows
// "mode" (Auto, 1x, 2x, 4x, 8x) and, for Auto, "host-mode". The chain adds no
// latency of its own: each stage reports its own, so what leaves the chain
// is the latency the stages really have.
//
// Down the chain, a filter stage whose every second output its decimator
// drops computes only the outputs kept: after each step the decimator
// tells the filter which ones its next steps keep, counted from the
// filter's next output, whenever it can tell for certain (see
// CModDecimator::keptPhaseOf); otherwise the filter computes them all. The
// outputs kept are the same bits either way.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace tmb {

// One element of a chain: its name (which its process refers to) and its
// process.
struct ResamplerStage : CCheckedObject {
    CString name;
    CAudioProcessBase* process = nullptr; // owned

    ~ResamplerStage()
    {
        if (process)
            process->disconnectAll();
        delete process;
    }
};

// A composite running a sequence of stages it owns, in chain order.
class CModProcessSeq : public CAudioProcessBase {
public:
    CSmallArray<ResamplerStage*, 8> stages; // owned; 0 takes the input
    bool numberStages = false;
    int32_t stageCounter = 0;

    CModProcessSeq() { isLeaf = false; }
    ~CModProcessSeq() override;
    void reset() override;
    void disconnectAll() override;
    void process() override;
    void auditOwned(CSlotAudit& audit) const override;

    // Puts a new stage made from `stageDef` at position p (elementIndex -1:
    // the sequence's own element) and links it in. False when the stage's
    // process could not be made (logged; the chain is unchanged).
    bool insertStage(int32_t p, const char* stageName, CAudioProcessDefBase* stageDef, int32_t elementIndex);
    // Takes the stage at p out of the chain and deletes it.
    void removeStage(int32_t p);

protected:
    // After every stage has run its part of a step.
    virtual void stagesRan() {}
};

class CModResampler : public CModProcessSeq {
public:
    // Rate steps at most (8x).
    static constexpr int32_t kMaxRateSteps = 3;

    ParamBinding* modeBinding = nullptr;
    int32_t modeChanged = 0;
    ParamBinding* hostModeBinding = nullptr;
    int32_t hostModeChanged = 0;
    bool isUpsampler = false;
    CAudioProcessDefBase* rateStageDef = nullptr;
    CAudioProcessDefBase* steepFilterDef = nullptr;
    CAudioProcessDefBase* softFilterDef = nullptr;

    // Whether filter stages before a decimator compute the kept outputs
    // alone (tests compare both ways).
    static bool keptOutputsOnly;

    CError* init() override;
    void update() override;
    void regParams() override;

    // The rate steps the parameter values ask for: mode - 1, or host-mode
    // for mode 0 (Auto); within 0 to kMaxRateSteps.
    static int32_t rateStepsOf(double mode, double hostMode);

protected:
    void stagesRan() override;
};

class CModResamplerDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override;
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

} // namespace tmb
