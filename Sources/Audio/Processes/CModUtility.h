#pragma once

// The utility terminals of the signal path: gain (with mute and polarity),
// dry mix, band mute with solo, sample-by-sample multiply or divide,
// bypass with channel-group solo, and anti-denormal noise. A channel that
// a module leaves unchanged is handed on by buffer reference, never copied;
// silence is anti-denormal noise (+-1e-11), never exact zeros.

#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace tmb {

// The 4-byte state of one noise generator. Its seed comes from what the
// module serves (the process's name, channel group and element, the
// channel's tag), so every channel runs its own sequence while every
// instance and every run make the same noise: a render depends only on its
// input, settings and automation.
struct NoiseState {
    int32_t handle = -1;
    CTMBDKContext* context = nullptr;

    bool held() const { return handle >= 0; }
    // Takes a fresh slot in the module's context, seeded for the module
    // (releasing a held one first).
    void seed(const CAudioModule* module);
    void release();
};

// A module's output becomes its input buffer (one more reference), in place
// of the buffer the cycle took for it; silence when there is no input.
void passInputThrough(CAudioModule* m, const ChunkSegment* in);

#define TMB_TERMINAL_CLASSES(Name)                                                                                     \
    class CMod##Name : public CAudioProcessTerminal<CMod##Name##Module> {};                                              \
    class CMod##Name##Def : public CAudioProcessDefBase {                                                                \
    public:                                                                                                            \
        CAudioProcessBase* createProcess() override { return new CMod##Name(); }                                       \
        using CAudioProcessDefBase::createProcess;                                                                     \
        static CObject* create(CClassInfo* info);                                                                      \
    };

class CModGainModule : public CAudioModule {
public:
    ParamBinding* gainBinding = nullptr;
    ParamBinding* muteBinding = nullptr;
    ParamBinding* invertBinding = nullptr;
    uint8_t gainChanged = 0, muteChanged = 0, invertChanged = 0;
    bool muted = false;
    bool active = false;
    double factor = 0.0;
    NoiseState noise;

    ~CModGainModule() override { noise.release(); }
    void regParams() override;
    void setParams() override;
    void runStep() override;
    void auditState(CSlotAudit& audit, const CString& owner) const override;
};
TMB_TERMINAL_CLASSES(Gain)

class CModMixModule : public CAudioModule {
public:
    ParamBinding* mixBinding = nullptr;
    uint8_t mixChanged = 0;
    double mixFactor = 0.0;
    bool portZeroOnly = false;
    bool portOneOnly = false;
    ChunkSegment** dryChannel = nullptr;

    void regParams() override;
    void setParams() override;
    void runStep() override;
};
TMB_TERMINAL_CLASSES(Mix)

class CModMuteModule : public CAudioModule {
public:
    ParamBinding* muteBinding = nullptr;
    ParamBinding* soloBinding = nullptr;
    ParamBinding* soloCountBinding = nullptr;
    uint8_t muteChanged = 0, soloChanged = 0, soloCountChanged = 0;
    bool muted = false;
    NoiseState noise;

    ~CModMuteModule() override { noise.release(); }
    void regParams() override;
    void setUp() override;
    void setParams() override;
    void runStep() override;
    void auditState(CSlotAudit& audit, const CString& owner) const override;
};
TMB_TERMINAL_CLASSES(Mute)

class CModMultModule : public CAudioModule {
public:
    const TMBDKKernelDesc* kernelDesc = nullptr;
    ChunkSegment** operandChannel = nullptr;

    void setUp() override;
    void setParams() override;
    void runStep() override;
};
TMB_TERMINAL_CLASSES(Mult)

class CModBypassModule : public CAudioModule {
public:
    ParamBinding* enableBinding = nullptr;
    ParamBinding* soloBinding = nullptr;
    uint8_t enableChanged = 0, soloChanged = 0;
    bool enabled = false;
    bool silent = false;
    ChunkSegment** dryChannel = nullptr;
    NoiseState noise;

    ~CModBypassModule() override { noise.release(); }
    void regParams() override;
    void setParams() override;
    void runStep() override;
    void auditState(CSlotAudit& audit, const CString& owner) const override;
};
TMB_TERMINAL_CLASSES(Bypass)

class CModDenormModule : public CAudioModule {
public:
    NoiseState noise;

    ~CModDenormModule() override { noise.release(); }
    void setUp() override;
    void runStep() override;
    void auditState(CSlotAudit& audit, const CString& owner) const override;
};
TMB_TERMINAL_CLASSES(Denorm)

#undef TMB_TERMINAL_CLASSES

} // namespace tmb
