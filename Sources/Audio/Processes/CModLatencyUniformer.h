#pragma once

// The latency uniformer: delays every channel so that the total latency at
// its output is the table value of the current sample rate ("latencies":
// "rate=latency;..."). Where the latency in front already exceeds the table
// value, nothing is added and the real latency is what it reports, so the
// host is never told less than the signal's true delay.

#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CSmallArray.h"

namespace tmb {

class CModUtilDelay;

struct CLatencyEntry {
    int32_t rate;
    int32_t latency;
};

// The rate-to-latency table in text order (never sorted).
class CLatencyDef {
public:
    CSmallArray<CLatencyEntry, 8> latencies;

    // Reads the table; malformed pieces are dropped.
    void parseLatencies(const CString& text);
    // The entry for a rate (the first whose rate is at least the rate
    // rounded to an integer); none when the rate is above them all.
    const CLatencyEntry* find(double sampleRate) const;
};

class CModLatencyUniformerModule : public CAudioModule {
public:
    CModUtilDelay* delayLine = nullptr;
    const CLatencyDef* latencyDef = nullptr;

    ~CModLatencyUniformerModule() override;
    void setUp() override;
    void setParams() override;
    void restart() override;
    void runStep() override;
    void auditState(CSlotAudit& audit, const CString& owner) const override;
};

class CModLatencyUniformer : public CAudioProcessTerminal<CModLatencyUniformerModule> {};

class CModLatencyUniformerDef : public CAudioProcessDefBase, public CLatencyDef {
public:
    CError* init() override;
    CAudioProcessBase* createProcess() override { return new CModLatencyUniformer(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

} // namespace tmb
