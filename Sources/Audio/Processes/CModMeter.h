#pragma once

// Level meters: per channel an RMS level with release and a held peak (or,
// in compression mode, the minima of the level normalised by its slow mean;
// in difference mode the ratio of port 0 to port 1), posted to the
// visualisation collector at a fixed rate ("fps", else the environment's
// "viz-fps") under the process's full name. Records are stamped with the
// stream time at the end of the step that produced them.

#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace tmb {

class CAudioVizCollector;
struct TMBDKMeterState;
struct CAudioVizSource;

constexpr int32_t kMeterParamCount = 10;
// Records one step can hold before it posts (steps are at most a few
// thousand frames and records at least 32 frames apart).
constexpr int32_t kMeterPendingMax = 256;
// Bounds of the tick length and the hold ring (a zero, negative or huge
// "fps" cannot stall the kernels or ask for an unbounded ring).
constexpr int32_t kMeterMaxInterval = 1 << 24;
constexpr int32_t kMeterMaxHoldTicks = 1 << 16;
// Steps a meter holds before the held work runs.
constexpr int32_t kMeterHeldMax = 8;

// A step a meter holds: its inputs (retained; b -1 when the meter reads
// input a twice or has none) and its length.
struct MeterHeldStep {
    int32_t a;
    int32_t b;
    int32_t frames;
};

class CModMeterModule : public CAudioModule {
public:
    ParamBinding* bindings[kMeterParamCount] = {};
    uint8_t changed[kMeterParamCount] = {};
    CAudioVizCollector* collector = nullptr;
    CAudioVizSource* source = nullptr;
    double updatesPerSecond = 30.0;
    double time = 0.0;
    bool isSetUp = false;
    bool isInverted = false;
    int32_t postInterval = 32;
    int32_t countdown = 32;
    double gainFactor = 1.0;
    double peakGainFactor = 1.0;
    const TMBDKKernelDesc* accumulate = nullptr;
    const TMBDKKernelDesc* emit = nullptr;
    bool twoInputs = false;
    double initialLevel = 0.0;
    ChunkSegment** secondInput = nullptr;
    int32_t stateHandle = -1;
    int32_t holdHandle = -1;
    int32_t resultHandle = -1; // two float64 the emit kernel writes
    double pending[kMeterPendingMax][2] = {};
    int32_t pendingCount = 0;
    MeterHeldStep heldSteps[kMeterHeldMax] = {};
    int32_t heldCount = 0;
    // Difference mode: frames since the reference (port 1) last rose above
    // the silence floor.
    int64_t quietFrames = 0;

    ~CModMeterModule() override;
    void regParams() override;
    void setUp() override;
    void setParams() override;
    void restart() override;
    // Inside a process step the meter holds its inputs and runs at the
    // step's end, together with every other meter of the instance at the
    // same place of the same ticks and posts (level meters and difference
    // meters without the bias in one loop: tmbdkMeterBatch); alone it runs
    // at once.
    void runStep() override;
    // Outside a process step, the level meters of neighbouring channels
    // (and, beside a twin terminal, of both) at the same place of the same
    // ticks and posts run side by side (see tmbdkMeterLanes); so do
    // difference meters (tmbdkMeterDiffLanes).
    const void* pairKey() const override;
    void runPair(CAudioModule* other) override;
    int32_t laneLimit() const override { return 8; }
    void runLanes(CAudioModule* const* others, int32_t count) override;
    void auditState(CSlotAudit& audit, const CString& owner) const override;

    void resetStats();
    void restartMeasurement();

private:
    // Holds this step's inputs for the held work of the process step under
    // way; false when none is under way.
    bool holdStep();
    // Runs the held work of the instance (before a change of this meter's
    // settings or state).
    void runHeldWork();
    // Lets go of held steps unrun (the meter goes away).
    void dropHeld();
    static void runHeldMeters(ProcessEnv& env);
    // Meters whose held step `round` is alike (kind, step length, ticks and
    // posts) in one batch.
    static void runBatch(CModMeterModule* const* m, int32_t n, int32_t round);
    bool batchable() const;
    void runOver(int32_t a, int32_t b, int32_t frames);
    void runSegment(int32_t a, int32_t b, int32_t offset, int32_t frames, bool emitting);
    // Difference mode: notes a segment of the reference. A reference below
    // the silence floor (far under any signal, far over the anti-denormal
    // noise) for the release time, at least one post interval, is no
    // signal: the reading is the ratio 1 that a silent reference gives, and
    // both mean squares start again from 0, so that neither the system's
    // own noise nor the slow fall of the two means after the audio stops is
    // shown as a difference.
    void hearReference(const double* reference, int32_t frames);
    void diffReading(TMBDKMeterState* st, double* reading);
    // Keeps a reading for the records of this step; the oldest give way
    // when a step holds more.
    void keepReading(double level, double peak);
    void postReadings();
};

// Its modules publish no output channels.
class CModMeter : public CAudioProcessTerminal<CModMeterModule> {};

class CModMeterDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CModMeter(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

// The "fps" text: an optional minus, digits, optionally "." or "," and
// digits; false for anything else.
bool parseMeterFps(const CString& text, double& out);

} // namespace tmb
