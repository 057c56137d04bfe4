#pragma once

// The recursive filter terminal: a cascade of stages whose coefficients a
// generator of the definition's "gen-array" designs, chosen by the module
// parameter "index"; the other param-allocs are the generator's values by
// name. New coefficients for existing stages go through the stages' update
// kernels (biquads and first-order sections then blend the old and the new
// filter inside the kernel); a new index rebuilds the stages. A module
// without stages, or whose biquads all pass their input unchanged (a
// pre-filter at 0 dB), hands its input on by reference.

#include "Audio/Processes/CModFilterModule.h"

#include <atomic>

namespace tmb {

// One running stage: its state in a buffer slot and the kernels of its kind.
struct IIRStage {
    CTMBDKContext* context = nullptr;
    int32_t state = -1;
    const FilterKernelSet* kernels = nullptr;
};

class CModFilterIIRModule : public CModFilterModuleBase {
public:
    ParamBinding* indexBinding = nullptr;
    uint8_t indexChanged = 0;
    bool regenerate = false;
    int32_t filterIndex = 0;
    CAudioFilterGen* generator = nullptr; // not owned; none: no filter
    CSmallArray<double, 4> genValues;
    CSmallArray<IIRStage, 4> stages;
    FilterStageList design;

    ~CModFilterIIRModule() override;
    void regParams() override { regParam(0, indexBinding, indexChanged); }
    void setParams() override;
    void restart() override;
    void runStep() override;
    // The biquad cascades of several channels (and of the bands of a
    // crossover run side by side) with as many sections run in lanes, their
    // sections pipelined, while none of them fades (see
    // TMBDKForms::biquadCascadeRun); the others run their own steps.
    const void* pairKey() const override;
    int32_t laneLimit() const override { return 8; }
    void runPair(CAudioModule* other) override { runLanes(&other, 1); }
    void runLanes(CAudioModule* const* others, int32_t count) override;
    // Whether cascades run in lanes at all (tests compare both ways), and
    // the most cascades that ran in one batch.
    static bool inLanes;
    static std::atomic<int32_t> widestLanes;
    void auditState(CSlotAudit& audit, const CString& owner) const override;

protected:
    bool isOwnParamName(const CString& paramName) const override;

private:
    void generate();
    void dropFilter();
    void releaseStages();
    // The coefficient buffer of design set l: its uploaded copy, else a new
    // buffer (owned by the caller, *temporary set) holding both lists.
    int32_t coeffBuffer(const FilterStage* set, bool* temporary, int32_t* count);
    bool initStage(IIRStage& stage, const FilterStage* set);
    // Every stage is a general biquad that passes its input unchanged.
    bool isIdentity() const;
    // The step may run in lanes: biquads only, none fading, not an identity,
    // an output to write.
    bool runsInLanes() const;
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {};

class CModFilterIIRDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModFilterIIR(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

} // namespace tmb
