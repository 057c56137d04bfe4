/*
 * Sets up and runs saturation and smoothing kernels, each working on a state record kept in a
 * buffer slot. A module's setParams fills a record from its bound parameters, replaceState copies
 * it into a fresh slot, and an init kernel given the sample rate completes it there; runStep then
 * runs the selected kernel on that slot. Modules that share a non-null pair or chain key can run
 * together, and that key is the address of the common kernel form, which is what makes the
 * downcasts in the run methods valid. Without a state slot a module's step fills its output with
 * silence.
 */
#include "Audio/Processes/CModSaturators.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/TMBDKArith.h"
#include "Audio/TMBDKForms.h"
#include "Core/CObjectFactory.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace tmb {

// NaN, infinities and values of 1e9 or more in magnitude give 0, so an unusable selector falls
// back to choice 0. For example 2.5 gives 3, -2.5 gives -3 and 3e9 gives 0.
int32_t roundedIndex(double v)
{
    const double r = roundHalfAway(v);
    // The test is negated because NaN fails both comparisons. It also keeps the cast inside the
    // int32_t range, outside which the conversion would be undefined.
    if (!(r > -1e9 && r < 1e9))
        return 0;
    return (int32_t)r;
}

// ---- CAudioStateModule ----------------------------------------------------------

void CAudioStateModule::releaseState()
{
    // The slot goes back to the context that issued it, recorded by replaceState, so the release
    // stays right even if dspContext has been set to another one.
    if (stateHandle >= 0 && stateContext)
        stateContext->releaseBuffer(stateHandle);
    // With the handle at -1 a second call does nothing, which matters because both replaceState
    // and the destructor come through here.
    stateHandle = -1;
}

bool CAudioStateModule::replaceState(const void* record, int32_t bytes)
{
    // The old slot is given up before the new one is asked for. If the request then fails, the
    // module is left with no state at all rather than with an outdated one.
    releaseState();
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    if (CError* err = dspContext->acquireBuffer(bytes, h)) {
        // The error object is ours to delete; the caller learns of the failure only through the
        // false result.
        err->destroyAndDelete();
        return false;
    }
    stateHandle = h;
    stateContext = dspContext;
    stateBytes = bytes;
    // Serials are unique among all modules: a module made where a deleted
    // one was never takes over that one's identity.
    static std::atomic<uint32_t> serials{0};
    // The first serial handed out is 1, which differs from the initial 0 of a module that has not
    // taken a state. Relaxed order is enough because only the uniqueness of the number counts, not
    // its order against other memory.
    stateSerial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    std::memcpy(dspContext->bufferData(h), record, (size_t)bytes);
    return true;
}

void CAudioStateModule::auditState(CSlotAudit& audit, const CString& owner) const
{
    audit.add(stateHandle, owner, "module-state");
}

// The frame count is 0 and the one value a kernel needs travels in the constant: the sample rate
// for an init, 0.0 for a clear. Without a state nothing runs, so restart can call this without
// checking.
void CAudioStateModule::runOnState(const TMBDKKernelDesc& desc, double constant)
{
    if (stateHandle >= 0)
        dspContext->runJob(desc, 0, constant, stateHandle);
}

void CAudioStateModule::runKernel(const TMBDKKernelDesc& desc)
{
    const ChunkSegment* in = input(0);
    if (outputCount < 1 || outputs[0].handle < 0)
        return;
    if (!in || in->handle < 0 || stateHandle < 0) {
        // Nothing to run on: the channel carries silence this step.
        dspContext->runJob(kTMBDK_fill0, stepFrames, 0.0, outputs[0].handle);
        return;
    }
    dspContext->runJob(desc, stepFrames, 0.0, outputs[0].handle, stateHandle, in->handle);
}

bool CAudioStateModule::hasStateAndSignals() const
{
    const ChunkSegment* in = input(0);
    return stateHandle >= 0 && in && in->handle >= 0 && outputCount == 1;
}

// The address of the paired form serves as the key, so equal keys mean the same record type and
// the same kernel. Null means the module has to run alone.
const void* CAudioStateModule::pairKey() const
{
    const PairForm form = pairForm();
    return form && hasStateAndSignals() ? reinterpret_cast<const void*>(form) : nullptr;
}

void CAudioStateModule::runPair(CAudioModule* other)
{
    // Same key: the other module is a state module with the same form.
    auto* b = static_cast<CAudioStateModule*>(other);
    // Each module's buffers are looked up through its own context, while the frame count of this
    // module is used for both, so the two must be in a step of equal length.
    const PairForm form = pairForm();
    form(dspContext->bufferData(stateHandle), b->dspContext->bufferData(b->stateHandle),
         dspContext->bufferData(input(0)->handle), b->dspContext->bufferData(b->input(0)->handle),
         dspContext->bufferData(outputs[0].handle), b->dspContext->bufferData(b->outputs[0].handle), stepFrames);
}

namespace {
// Up to eight recursions side by side (the kernels' widest form).
constexpr int32_t kMaxLanes = 8;
} // namespace

// The limit counts this module too, so 8 means itself and seven others, and 2 means one partner
// through runPair.
int32_t CAudioStateModule::laneLimit() const { return lanesForm() ? kMaxLanes : 2; }

// Runs this module and `count` others in one call of the lanes form. The arrays hold eight
// entries, so count 7 fills them exactly, while count 8 or a missing form goes to the base class
// instead.
void CAudioStateModule::runLanes(CAudioModule* const* others, int32_t count)
{
    const LanesForm form = lanesForm();
    if (!form || count + 1 > kMaxLanes) {
        CAudioModule::runLanes(others, count);
        return;
    }
    // Same key: the others are state modules with the same form.
    void* records[kMaxLanes];
    const double* in[kMaxLanes];
    double* out[kMaxLanes];
    for (int32_t k = 0; k <= count; ++k) {
        // Lane 0 is this module, so the others are shifted by one: lane 3 is others[2].
        auto* m = static_cast<CAudioStateModule*>(k == 0 ? this : others[k - 1]);
        records[k] = m->dspContext->bufferData(m->stateHandle);
        in[k] = m->dspContext->bufferData(m->input(0)->handle);
        out[k] = m->dspContext->bufferData(m->outputs[0].handle);
    }
    form(records, in, out, count + 1, stepFrames);
}

const void* CAudioStateModule::chainKey() const
{
    const ChainForm form = chainForm();
    return form && hasStateAndSignals() ? reinterpret_cast<const void*>(form) : nullptr;
}

// Unlike chainKey this does not ask for an input. ChainSignals never looks at the input of a
// second stage, because that stage reads the first one's output.
const void* CAudioStateModule::chainFormKey() const
{
    const ChainForm form = chainForm();
    return form && stateHandle >= 0 && outputCount == 1 ? reinterpret_cast<const void*>(form) : nullptr;
}

namespace {
// The records and signals of `count` chains of state modules (at most
// kMaxLanes); third[k], where given, runs on outs[k] into followOuts[k].
struct ChainSignals {
    // a, b and c are the records of the first, second and third stages. c and follow stay unset
    // when there is no third stage, so only the followed form may read them.
    void* a[kMaxLanes];
    void* b[kMaxLanes];
    void* c[kMaxLanes];
    const double* in[kMaxLanes];
    double* mid[kMaxLanes];
    double* out[kMaxLanes];
    double* follow[kMaxLanes];
    int32_t count;

    // The arrays have kMaxLanes entries, so the count is capped there, and callers must pass on
    // this object's count and not their own.
    ChainSignals(CAudioModule* const* first, CAudioModule* const* second, CAudioModule* const* third,
                 const int32_t* outs, const int32_t* followOuts, int32_t chains)
        : count(chains < kMaxLanes ? chains : kMaxLanes)
    {
        for (int32_t k = 0; k < count; ++k) {
            auto* f = static_cast<CAudioStateModule*>(first[k]);
            auto* s = static_cast<CAudioStateModule*>(second[k]);
            a[k] = f->dspContext->bufferData(f->stateHandle);
            b[k] = s->dspContext->bufferData(s->stateHandle);
            in[k] = f->dspContext->bufferData(f->input(0)->handle);
            // The signal between the stages goes into the first module's own output slot, but the
            // chain's result goes to the handle given in outs, not to the second module's own
            // output.
            mid[k] = f->dspContext->bufferData(f->outputs[0].handle);
            out[k] = s->dspContext->bufferData(outs[k]);
            if (third) {
                auto* t = static_cast<CAudioStateModule*>(third[k]);
                c[k] = t->dspContext->bufferData(t->stateHandle);
                follow[k] = t->dspContext->bufferData(followOuts[k]);
            }
        }
    }
};
} // namespace

// This module only supplies the form and the frame count; the chains to run are those in first and
// second, whether or not it is among them.
void CAudioStateModule::runChains(CAudioModule* const* first, CAudioModule* const* second, const int32_t* outs,
                                  int32_t count)
{
    // Same key: every module is a state module with the same form.
    const ChainSignals s(first, second, nullptr, outs, nullptr, count);
    chainForm()(s.a, s.b, s.in, s.mid, s.out, s.count, stepFrames);
}

// Returns the number of bytes written, or -1 with nothing written when there is no state or `room`
// is too small for the whole record.
int32_t CAudioStateModule::saveState(void* to, int32_t room) const
{
    if (stateHandle < 0 || stateBytes > room)
        return -1;
    std::memcpy(to, dspContext->bufferData(stateHandle), (size_t)stateBytes);
    return stateBytes;
}

// No size is passed in, so `from` must hold at least stateBytes bytes of a record of the same
// layout, as saveState wrote it. The whole record is overwritten, coefficients included, while
// stateSerial keeps its value.
void CAudioStateModule::restoreState(const void* from)
{
    if (stateHandle >= 0)
        std::memcpy(dspContext->bufferData(stateHandle), from, (size_t)stateBytes);
}

namespace {
// Each chain has two recursions, so the forms are chosen for twice the chain count: 4 chains ask
// for 8 lanes. The adapters in this block give the typed kernels the untyped signatures whose
// addresses act as keys.
void triodeChains(void* const* a, void* const* b, const double* const* in, double* const* mid, double* const* out,
                  int32_t count, int32_t n)
{
    tmbdkFormsForLanes(2 * count)
        .triodeChainRun(reinterpret_cast<TMBDKTriodeState* const*>(a), reinterpret_cast<TMBDKTriodeState* const*>(b),
                        in, mid, out, count, n);
}
void triodeLanes(void* const* r, const double* const* in, double* const* out, int32_t count, int32_t n)
{
    tmbdkFormsForLanes(count).triodeRun(reinterpret_cast<TMBDKTriodeState* const*>(r), in, out, count, n);
}
// The flag picks the signal form (false) or the gain form (true). It has to match the choice in
// CModSatThirdFModule::lanesForm, which maps kTMBDK_satthirdf to this function and
// kTMBDK_satthirdfm to the next.
void thirdLanes(void* const* r, const double* const* in, double* const* out, int32_t count, int32_t n)
{
    tmbdkFormsForLanes(count).thirdRun(false, reinterpret_cast<SatThirdFState* const*>(r), in, out, count, n);
}
void thirdGainLanes(void* const* r, const double* const* in, double* const* out, int32_t count, int32_t n)
{
    tmbdkFormsForLanes(count).thirdRun(true, reinterpret_cast<SatThirdFState* const*>(r), in, out, count, n);
}
void triodePair(void* a, void* b, const double* ia, const double* ib, double* oa, double* ob, int32_t n)
{
    tmbdkTriodePair(static_cast<TMBDKTriodeState*>(a), static_cast<TMBDKTriodeState*>(b), ia, ib, oa, ob, n);
}
void smootherPair(void* a, void* b, const double* ia, const double* ib, double* oa, double* ob, int32_t n)
{
    tmbdkWSSmootherPair(0, static_cast<TMBDKWSSmootherState*>(a), static_cast<TMBDKWSSmootherState*>(b), ia, ib, oa,
                        ob, n);
}
// A function of its own, not a run-time flag, so that its address differs from smootherPair and
// smoothers of different type never get equal pair keys.
void smoother2Pair(void* a, void* b, const double* ia, const double* ib, double* oa, double* ob, int32_t n)
{
    tmbdkWSSmootherPair(1, static_cast<TMBDKWSSmootherState*>(a), static_cast<TMBDKWSSmootherState*>(b), ia, ib, oa,
                        ob, n);
}
void thirdPair(void* a, void* b, const double* ia, const double* ib, double* oa, double* ob, int32_t n)
{
    tmbdkSatThirdFPair(false, static_cast<SatThirdFState*>(a), static_cast<SatThirdFState*>(b), ia, ib, oa, ob, n);
}
void thirdGainPair(void* a, void* b, const double* ia, const double* ib, double* oa, double* ob, int32_t n)
{
    tmbdkSatThirdFPair(true, static_cast<SatThirdFState*>(a), static_cast<SatThirdFState*>(b), ia, ib, oa, ob, n);
}
void tanhPair(void* a, void* b, const double* ia, const double* ib, double* oa, double* ob, int32_t n)
{
    tmbdkSatTanhPair(static_cast<TMBDKSatTanhState*>(a), static_cast<TMBDKSatTanhState*>(b), ia, ib, oa, ob, n);
}
} // namespace

// ---- CModTriodeModule ------------------------------------------------------------

namespace {
// Unbound values of the fourteen parameters: outgain, outinv, power, gbias,
// ggain, freq1, mode1, gain1, freq2, mode2, gain2, freq3, mode3, gain3.
constexpr double kTriodeUnbound[kTriodeParamCount] = {1, 0, 200, 7, 1, 1000, 0, 1, 22000, 0, 1, 5.1, 0, 1};
// Stands in for a computed filter coefficient where a stage's mode flag is not set.
constexpr double kFrozen = 0.9999999;
constexpr double kTriodeTolerance = 1e-8;
} // namespace

void CModTriodeModule::regParams()
{
    // The slot number is also the index into kTriodeUnbound and into the values read by fitModel,
    // so all three must keep the same order.
    for (int32_t i = 0; i < kTriodeParamCount; ++i)
        regParam(i, bindings[i], changed[i]);
}

// Loads the trial point into the running states, steps the model once with zero input and sums the
// squares of the output and of each state's change. The cost is therefore 0 only at a point with
// no negative coordinate that the step leaves unchanged and that gives no output.
double CModTriodeModule::cost(const double* p)
{
    const double a = p[0], k = p[1], l = p[2];
    record.biasState = a;
    record.loadState = k;
    record.dcState = l;
    // Negative coordinates cost 100 per unit, which pushes the search back to values of zero or
    // more: a bias of -0.5 adds 50.
    const double penalty = 100.0 * (a < 0.0 ? -a : 0.0) + 100.0 * (k < 0.0 ? -k : 0.0) + 100.0 * (l < 0.0 ? -l : 0.0);
    const double o = tmbdkTriodeStep(&record, 0.0);
    const double da = record.biasState - a, dk = record.loadState - k, dl = record.dcState - l;
    return o * o + penalty + da * da + dk * dk + dl * dl;
}

// The record must have its parameters and coefficients before the first cost call, because the
// search steps the model through this same record.
void CModTriodeModule::fitModel()
{
    double v[kTriodeParamCount];
    for (int32_t i = 0; i < kTriodeParamCount; ++i)
        v[i] = paramValue(bindings[i], kTriodeUnbound[i]);
    // Only a value that rounds to 1 sets a flag: 0.5 and 1.4 do, 2 does not.
    auto flag = [](double x) -> uint8_t { return roundedIndex(x) == 1 ? 1 : 0; };
    const double fs = sampleRate;
    record = TMBDKTriodeState{};
    record.outinv = flag(v[1]);
    record.power = v[2];
    record.gbias = v[3];
    record.ggain = v[4];
    record.freq1 = v[5];
    record.mode1 = flag(v[6]);
    record.gain1 = v[7];
    record.freq2 = v[8];
    record.mode2 = flag(v[9]);
    record.gain2 = v[10];
    record.freq3 = v[11];
    record.mode3 = flag(v[12]);
    record.gain3 = v[13];
    record.coef1 = record.mode1 ? tmbdkTriodeSearchCoef(record.freq1, fs) : kFrozen;
    record.coef2 = record.mode2 ? tmbdkTriodeSearchCoef(record.freq2, fs) : kFrozen;
    record.coef3 = record.mode3 ? tmbdkOnePole(record.freq3, fs) : kFrozen;
    // A zero power or bias would give an infinite quotient; it is replaced by 0 so that it cannot
    // spread through the model. The unbound power of 200 gives 0.5 / 200 = 0.0025.
    const double hp = 0.5 / record.power, hb = 0.5 / record.gbias;
    record.halfInvPower = std::isfinite(hp) ? hp : 0.0;
    record.halfInvBias = std::isfinite(hb) ? hb : 0.0;
    // Start simplex: (0,0,0) and a step of 1 along each coordinate.
    for (int32_t row = 0; row <= 3; ++row) {
        // Row 0 is the origin and row r moves coordinate r - 1 to 1, so row 2 is (0,1,0). Four
        // points are what a simplex in three dimensions needs.
        trialPoint[0] = trialPoint[1] = trialPoint[2] = 0.0;
        if (row > 0)
            trialPoint[row - 1] += 1.0;
        for (int32_t j = 0; j < 3; ++j)
            vertexStore[row][j] = trialPoint[j];
        vertexCosts[row] = cost(vertexStore[row]);
    }
    minimize(vertexRows, vertexCosts, kTriodeTolerance);
    // The search result is taken from row 0 after minimize returns, so these reads must come after
    // it and before the record is copied.
    record.quiescentBias = vertexRows[0][0];
    record.quiescentLoad = vertexRows[0][1];
    record.quiescentDc = vertexRows[0][2];
    // The slot receives a copy, and the init kernel works on that copy; the member record is not
    // touched by it.
    if (replaceState(&record, (int32_t)sizeof(TMBDKTriodeState)))
        runOnState(kTMBDK_triodei, fs);
}

// Works on the state already in the slot, so a restart does not repeat the search for the
// quiescent point.
void CModTriodeModule::restart() { runOnState(kTMBDK_triodec, 0.0); }

void CModTriodeModule::runStep() { runKernel(kTMBDK_triode); }

CAudioStateModule::PairForm CModTriodeModule::pairForm() const { return &triodePair; }

CAudioStateModule::LanesForm CModTriodeModule::lanesForm() const { return &triodeLanes; }

CAudioStateModule::ChainForm CModTriodeModule::chainForm() const { return &triodeChains; }

// The same descriptor address that CModSatThirdFModule::followKey returns, which is how a clipper
// is matched to these chains.
const void* CModTriodeModule::chainFollowKey() const { return &kTMBDK_satthirdf; }

void CModTriodeModule::runChainsFollowed(CAudioModule* const* first, CAudioModule* const* second,
                                         CAudioModule* const* third, const int32_t* outs, const int32_t* followOuts,
                                         int32_t count)
{
    // Same keys: triode chains, each followed by a clipper in signal form.
    const ChainSignals s(first, second, third, outs, followOuts, count);
    // The lane count covers only the two triode recursions of each chain; the clipper behind them
    // is not counted.
    tmbdkFormsForLanes(2 * s.count)
        .triodeChainClipRun(reinterpret_cast<TMBDKTriodeState* const*>(s.a),
                            reinterpret_cast<TMBDKTriodeState* const*>(s.b),
                            reinterpret_cast<SatThirdFState* const*>(s.c), s.in, s.mid, s.out, s.follow, s.count,
                            stepFrames);
}

CObject* CModTriodeDef::create(CClassInfo* info) { return createObjectOf<CModTriodeDef>(info); }

// ---- CModSatVSModule ---------------------------------------------------------------

void CModSatVSModule::regParams()
{
    regParam(0, modeBinding, modeChanged);
    regParam(1, smoothnessBinding, smoothnessChanged);
    regParam(2, gainBinding, gainChanged);
}

void CModSatVSModule::setParams()
{
    // The kernel is picked before the early return, so a change of mode alone swaps the kernel and
    // keeps the running state. The two kernels must therefore share one record layout.
    kernelDesc = roundedIndex(paramValue(modeBinding, 0.0)) == 0 ? &kTMBDK_satvs : &kTMBDK_satvsm;
    // The check on stateHandle makes a later call try again when no slot was free the last time,
    // even if no parameter has changed since.
    if (!needsInit && !smoothnessChanged && !gainChanged && stateHandle >= 0)
        return;
    TMBDKSatVSState st{};
    st.drive = paramValue(gainBinding, 1.0);
    st.m = paramValue(smoothnessBinding, 1.0);
    if (replaceState(&st, (int32_t)sizeof(st)))
        runOnState(kTMBDK_satvsi, sampleRate);
}

CObject* CModSatVSDef::create(CClassInfo* info) { return createObjectOf<CModSatVSDef>(info); }

// ---- CModWSSmootherModule -------------------------------------------------------------

void CModWSSmootherModule::regParams()
{
    regParam(0, freqBinding, freqChanged);
    regParam(1, typeBinding, typeChanged);
}

void CModWSSmootherModule::setParams()
{
    TMBDKWSSmootherState st{};
    st.F = paramValue(freqBinding, 300.0);
    // The state is rebuilt on each call, so a change of type alone also starts the smoother
    // afresh, unlike the mode of the clippers.
    if (replaceState(&st, (int32_t)sizeof(st)))
        runOnState(kTMBDK_wssmootheri, sampleRate);
    kernelDesc = roundedIndex(paramValue(typeBinding, 0.0)) == 0 ? &kTMBDK_wssmoother : &kTMBDK_wssmoother2;
}

CAudioStateModule::PairForm CModWSSmootherModule::pairForm() const
{
    // Follows the kernel chosen last, so the pair key changes together with the type.
    return kernelDesc == &kTMBDK_wssmoother ? &smootherPair : kernelDesc == &kTMBDK_wssmoother2 ? &smoother2Pair : nullptr;
}

CObject* CModWSSmootherDef::create(CClassInfo* info) { return createObjectOf<CModWSSmootherDef>(info); }

// ---- CModSatTanhModule --------------------------------------------------------------------

void CModSatTanhModule::setParams()
{
    // The kernel's record with the module's spare room: nine values.
    const double st[9] = {};
    // The nine doubles take 72 bytes; should the kernel's record outgrow them, the build stops
    // here instead of the kernel running past the copied data.
    static_assert(sizeof(st) >= sizeof(TMBDKSatTanhState));
    if (replaceState(st, (int32_t)sizeof(st)))
        runOnState(kTMBDK_sattanhi, sampleRate);
    kernelDesc = roundedIndex(paramValue(modeBinding, 0.0)) == 0 ? &kTMBDK_sattanh : &kTMBDK_sattanhm;
}

CAudioStateModule::PairForm CModSatTanhModule::pairForm() const
{
    // The other kernel has no paired form here, so in that mode pairKey is null and the module
    // runs alone.
    return kernelDesc == &kTMBDK_sattanh ? &tanhPair : nullptr;
}

CObject* CModSatTanhDef::create(CClassInfo* info) { return createObjectOf<CModSatTanhDef>(info); }

// ---- CModSatThirdFModule ------------------------------------------------------------------

void CModSatThirdFModule::regParams()
{
    regParam(0, modeBinding, modeChanged);
    regParam(1, smoothnessBinding, smoothnessChanged);
    // Slot 2 is the frequency here and the gain sits in slot 3, whereas CModSatVSModule has its
    // gain in slot 2.
    regParam(2, freqBinding, freqChanged);
    regParam(3, gainBinding, gainChanged);
}

void CModSatThirdFModule::setParams()
{
    kernelDesc = roundedIndex(paramValue(modeBinding, 0.0)) == 0 ? &kTMBDK_satthirdf : &kTMBDK_satthirdfm;
    // Mode is left out of this test on purpose of the kernel choice above: a new mode needs no new
    // record, while smoothness, frequency and gain are part of it.
    if (!needsInit && !smoothnessChanged && !freqChanged && !gainChanged && stateHandle >= 0)
        return;
    SatThirdFState st{};
    st.k = paramValue(gainBinding, 1.0);
    st.F = paramValue(freqBinding, 300.0);
    st.g = paramValue(smoothnessBinding, 1.0);
    if (replaceState(&st, (int32_t)sizeof(st)))
        runOnState(kTMBDK_satthirdfi, sampleRate);
}

CAudioStateModule::PairForm CModSatThirdFModule::pairForm() const
{
    return kernelDesc == &kTMBDK_satthirdf ? &thirdPair : kernelDesc == &kTMBDK_satthirdfm ? &thirdGainPair : nullptr;
}

CAudioStateModule::LanesForm CModSatThirdFModule::lanesForm() const
{
    return kernelDesc == &kTMBDK_satthirdf ? &thirdLanes : kernelDesc == &kTMBDK_satthirdfm ? &thirdGainLanes : nullptr;
}

const void* CModSatThirdFModule::followKey() const
{
    // Only the signal form can follow a chain. No input is asked for, because the clipper then
    // reads the chain's output directly.
    return kernelDesc == &kTMBDK_satthirdf && stateHandle >= 0 && outputCount == 1 ? &kTMBDK_satthirdf : nullptr;
}

CObject* CModSatThirdFDef::create(CClassInfo* info) { return createObjectOf<CModSatThirdFDef>(info); }

} // namespace tmb
