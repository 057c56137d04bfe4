#pragma once

// The two small leaf processes that complete the graph: the pass-through
// junction and the output end that the host layer reads.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace tmb {

// Hands its input port 0 (several links per channel summed as in any port)
// to every process it is linked to, without touching a sample.
class CModNode : public CAudioProcessBase {
public:
    ChunkSegment** nodeInputs = nullptr;
    int32_t nodeChannelCount = 0;

    void update() override;
    void process() override;
};

class CModNodeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModNode(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

// The output end: the host layer pulls it; its own work is to publish the
// graph's latency.
class CModOutput : public CAudioProcessBase {
public:
    bool hostSamplesAre64Bit = false;
    bool hostInterleaved = false;
    int32_t hostChannelCount = 0;

    void update() override;
    void process() override {}

    // The host layer's read of one sub-block of m frames: channel c of the
    // graph goes to out[c] (c < hostChannelCount) at frames [0, m); what no
    // graph channel reaches is zero. Returns the frames written per channel
    // at most. A 32-bit host's channels get the graph's samples narrowed
    // where they lie, with no copy in between.
    int32_t pull(double* const* out, int32_t m);
    int32_t pull(float* const* out, int32_t m);

private:
    template <class Sample>
    int32_t pullInto(Sample* const* out, int32_t m);
};

class CModOutputDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModOutput(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

} // namespace tmb
