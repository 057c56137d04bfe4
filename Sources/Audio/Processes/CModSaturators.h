#pragma once

// The saturation terminals of a band: the triode valve stage, the
// knee-and-arc clipper of the soft digital path and the smoother of its gain
// signal. Each module keeps its kernel state in a buffer slot of its own,
// replaced (never rewritten under a running job) whenever it is set up anew.

#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CCostOptimizer.h"
#include "Audio/TMBDKSaturation.h"

namespace tmb {

// A module with one kernel state record in a buffer slot.
class CAudioStateModule : public CAudioModule {
public:
    int32_t stateHandle = -1;
    CTMBDKContext* stateContext = nullptr;
    int32_t stateBytes = 0;
    uint32_t stateSerial = 0; // counts the states taken

    ~CAudioStateModule() override { releaseState(); }
    // Releases the present state slot and takes a fresh one holding `bytes`
    // of `record`; false (no state) when no slot is free.
    bool replaceState(const void* record, int32_t bytes);
    void releaseState();
    void auditState(CSlotAudit& audit, const CString& owner) const override;
    // Runs a one-argument kernel on the state (init or clear).
    void runOnState(const TMBDKKernelDesc& desc, double constant);
    // The step's job: kernel (output, state, input 0).
    void runKernel(const TMBDKKernelDesc& desc);

    // The paired form of a kernel: two states, two inputs, two outputs.
    using PairForm = void (*)(void* a, void* b, const double* inA, const double* inB, double* outA, double* outB,
                              int32_t frames);
    // The paired form of the kernel this module's step runs, or none.
    virtual PairForm pairForm() const { return nullptr; }
    // The form of a kernel that runs `count` states side by side, each with
    // its input and output.
    using LanesForm = void (*)(void* const* records, const double* const* in, double* const* out, int32_t count,
                               int32_t frames);
    // That form of the kernel this module's step runs, or none (pairs only).
    virtual LanesForm lanesForm() const { return nullptr; }
    // A module pairs (or chains) when its kernel has a paired (chained)
    // form and it has a state, an input and an output to run on.
    bool hasStateAndSignals() const;
    const void* pairKey() const override;
    void runPair(CAudioModule* other) override;
    int32_t laneLimit() const override;
    void runLanes(CAudioModule* const* others, int32_t count) override;
    // The form of a kernel that runs `count` chains of two stages: first[k]
    // on in[k] into mid[k], second[k] on mid[k] into out[k].
    using ChainForm = void (*)(void* const* first, void* const* second, const double* const* in, double* const* mid,
                               double* const* out, int32_t count, int32_t frames);
    // That form of the kernel this module's step runs, or none.
    virtual ChainForm chainForm() const { return nullptr; }
    const void* chainKey() const override;
    const void* chainFormKey() const override;
    void runChains(CAudioModule* const* first, CAudioModule* const* second, const int32_t* outs,
                   int32_t count) override;
    int32_t saveState(void* to, int32_t room) const override;
    void restoreState(const void* from) override;
    uint32_t stateIdentity() const override { return stateSerial; }
};

// ---- triode -----------------------------------------------------------------------

constexpr int32_t kTriodeParamCount = 14;

class CModTriodeModule : public CAudioStateModule, public CCostOptimizer<CModTriodeModule, 3> {
public:
    ParamBinding* bindings[kTriodeParamCount] = {};
    uint8_t changed[kTriodeParamCount] = {};
    TMBDKTriodeState record{};

    void regParams() override;
    void setParams() override { fitModel(); }
    void restart() override;
    void runStep() override;
    PairForm pairForm() const override;
    LanesForm lanesForm() const override;
    ChainForm chainForm() const override;
    // Its chains take the third-order clipper (signal form) behind them.
    const void* chainFollowKey() const override;
    void runChainsFollowed(CAudioModule* const* first, CAudioModule* const* second, CAudioModule* const* third,
                           const int32_t* outs, const int32_t* followOuts, int32_t count) override;
    void auditState(CSlotAudit& audit, const CString& owner) const override
    {
        CAudioStateModule::auditState(audit, owner);
    }

    // Reads the parameters, finds the quiescent point and prepares a fresh
    // state (coefficients, calibration, running states at rest).
    void fitModel();
    // The search's cost of a trial point (bias, load, dc).
    double cost(const double* p);
};

class CModTriode : public CAudioProcessTerminal<CModTriodeModule> {};

class CModTriodeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModTriode(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

// ---- knee-and-arc clipper -----------------------------------------------------------

class CModSatVSModule : public CAudioStateModule {
public:
    ParamBinding* modeBinding = nullptr;
    ParamBinding* smoothnessBinding = nullptr;
    ParamBinding* gainBinding = nullptr;
    uint8_t modeChanged = 0;
    uint8_t smoothnessChanged = 0;
    uint8_t gainChanged = 0;
    const TMBDKKernelDesc* kernelDesc = &kTMBDK_satvs;

    void regParams() override;
    void setParams() override;
    void restart() override { runOnState(kTMBDK_satvsc, 0.0); }
    void runStep() override { runKernel(*kernelDesc); }
};

class CModSatVS : public CAudioProcessTerminal<CModSatVSModule> {};

class CModSatVSDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModSatVS(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

// ---- gain-signal smoother -------------------------------------------------------------

class CModWSSmootherModule : public CAudioStateModule {
public:
    ParamBinding* freqBinding = nullptr;
    ParamBinding* typeBinding = nullptr;
    uint8_t freqChanged = 0;
    uint8_t typeChanged = 0;
    const TMBDKKernelDesc* kernelDesc = &kTMBDK_wssmoother;

    void regParams() override;
    void setParams() override;
    void restart() override { runOnState(kTMBDK_wssmootherc, 0.0); }
    void runStep() override { runKernel(*kernelDesc); }
    PairForm pairForm() const override;
};

class CModWSSmoother : public CAudioProcessTerminal<CModWSSmootherModule> {};

class CModWSSmootherDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModWSSmoother(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

// ---- tanh output saturator ------------------------------------------------------------

class CModSatTanhModule : public CAudioStateModule {
public:
    ParamBinding* modeBinding = nullptr;
    uint8_t modeChanged = 0;
    const TMBDKKernelDesc* kernelDesc = &kTMBDK_sattanh;

    void regParams() override { regParam(0, modeBinding, modeChanged); }
    void setParams() override;
    void restart() override { runOnState(kTMBDK_sattanhc, 0.0); }
    void runStep() override { runKernel(*kernelDesc); }
    PairForm pairForm() const override;
};

class CModSatTanh : public CAudioProcessTerminal<CModSatTanhModule> {};

class CModSatTanhDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModSatTanh(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

// ---- third-order clipper -----------------------------------------------------------------

class CModSatThirdFModule : public CAudioStateModule {
public:
    ParamBinding* modeBinding = nullptr;
    ParamBinding* smoothnessBinding = nullptr;
    ParamBinding* freqBinding = nullptr;
    ParamBinding* gainBinding = nullptr;
    uint8_t modeChanged = 0, smoothnessChanged = 0, freqChanged = 0, gainChanged = 0;
    const TMBDKKernelDesc* kernelDesc = &kTMBDK_satthirdf;

    void regParams() override;
    void setParams() override;
    void restart() override { runOnState(kTMBDK_satthirdfc, 0.0); }
    void runStep() override { runKernel(*kernelDesc); }
    PairForm pairForm() const override;
    LanesForm lanesForm() const override;
    // The signal form follows triode chains (in their loop).
    const void* followKey() const override;
};

class CModSatThirdF : public CAudioProcessTerminal<CModSatThirdFModule> {
protected:
    bool followsChains() const override { return true; }
};

class CModSatThirdFDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModSatThirdF(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

// A selector or count: rounded half away from zero.
int32_t roundedIndex(double v);

} // namespace tmb
