/*
 * Measures one input, or the difference between two, and posts level and peak readings to a viz
 * collector at a fixed interval. setParams starts a measurement through restartMeasurement, which
 * sets countdown and postInterval and rebuilds the kernel state in resetStats. runOver cuts each
 * step into segments at the posting points; keepReading queues the results and postReadings sends
 * them. Steps may also run for several meters at once in runLanes, or be held by holdStep and run
 * later by runHeldMeters, and these paths repeat the segment arithmetic of runOver, so a change to
 * one belongs in all.
 */
#include "Audio/Processes/CModMeter.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioGraphAudit.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/TMBDKMeter.h"
#include "Core/CObjectFactory.h"
#include "Core/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tmb {

namespace {
// Unbound values: peak-time, rms-time, gain, bias-time, use-bias, release,
// peakgain, rms-time2, release2, use-time2.
constexpr double kMeterUnbound[kMeterParamCount] = {1.0, 0.15, 1.0, 1.0, 0.0, 0.0, 1.0, 0.15, 0.0, 0.0};
// One index serves bindings, changed and kMeterUnbound, so the order here has to match the table
// above and the parameter numbers bound in regParams.
enum { kPeakTime, kRmsTime, kGain, kBiasTime, kUseBias, kRelease, kPeakGain, kRmsTime2, kRelease2, kUseTime2 };

// Nearest integer of a ratio, halves away from zero, within [lo, hi].
int32_t boundedRound(double v, int32_t lo, int32_t hi)
{
    // Both tests are negated so that NaN fails the first and yields lo. The upper test stands
    // before the cast, which keeps values too large for int32_t, infinity included, away from it.
    const double r = roundHalfAway(v);
    if (!(r >= lo))
        return lo;
    if (!(r <= hi))
        return hi;
    return (int32_t)r;
}

// The handle is reset to -1, so a second call does nothing.
void releaseHandle(CTMBDKContext* context, int32_t& h)
{
    if (h >= 0)
        context->releaseBuffer(h);
    h = -1;
}
} // namespace

// Takes an optional minus, digits and an optional fraction after a point or a comma, and nothing
// else: "29,97" is read as 29.97, while "30.", ".5" and "30 fps" are refused.
bool parseMeterFps(const CString& text, double& out)
{
    const std::string s = text.toUtf8();
    size_t i = 0;
    if (i < s.size() && s[i] == '-')
        ++i;
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == digits)
        return false;
    std::string normal = s.substr(0, i);
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        const size_t frac = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == frac)
            return false;
        normal += "." + s.substr(frac, i - frac);
    }
    if (i != s.size())
        return false;
    return parseNumber(normal, out);
}

// Steps still held are dropped without being measured; their input buffers go back and the module
// leaves the holder list, which would otherwise keep a pointer to it.
CModMeterModule::~CModMeterModule()
{
    dropHeld();
    releaseHandle(dspContext, stateHandle);
    releaseHandle(dspContext, holdHandle);
    releaseHandle(dspContext, resultHandle);
}

void CModMeterModule::regParams()
{
    for (int32_t i = 0; i < kMeterParamCount; ++i)
        regParam(i, bindings[i], changed[i]);
}

void CModMeterModule::setUp()
{
    // Held steps have to run before the kernels and the rate change below.
    runHeldWork();
    if (collector)
        return; // a module serving a new layout keeps its source
    CObject* paramTree = env ? static_cast<CObject*>(env->paramCollector) : nullptr;
    collector = paramTree ? dynamic_cast<CAudioVizCollector*>(paramTree->findObject(CString("^viz-collector"))) : nullptr;
    if (collector && name)
        source = collector->acquireSource(*name);
    updatesPerSecond = env && env->audioEnv ? env->audioEnv->vizFps : 30.0;
    const CString fps = def ? def->getAttrString(CString("fps")) : CString();
    // A text that cannot be read gives 30, not the environment's rate, since the parser may
    // already have written to updatesPerSecond.
    if (fps.getLength() > 0 && !parseMeterFps(fps, updatesPerSecond))
        updatesPerSecond = 30.0;
    isInverted = def && def->getAttrBool(CString("is-inverted"));
    // When both attributes are set, is-diff decides.
    const bool diff = def && def->getAttrBool(CString("is-diff"));
    const bool compression = def && def->getAttrBool(CString("is-compression"));
    twoInputs = diff;
    accumulate = diff ? &kTMBDK_meterd : compression ? &kTMBDK_meterc : &kTMBDK_meter;
    emit = diff ? &kTMBDK_metersubd : compression ? &kTMBDK_metersubc : &kTMBDK_metersub;
    initialLevel = diff || compression ? 1.0 : 0.0;
    // Makes the next setParams start a new measurement even if needsInit is not set there.
    isSetUp = false;
}

void CModMeterModule::restartMeasurement()
{
    pendingCount = 0;
    quietFrames = 0;
    // At 48000 Hz and 30 updates a second a reading falls due every 1600 frames. A rate of 0 gives
    // infinity and so the longest interval; a negative one gives 32.
    postInterval = countdown = boundedRound(sampleRate / updatesPerSecond, 32, kMeterMaxInterval);
    const double position = env && env->audioEnv ? env->audioEnv->getStreamPosition() : 0.0;
    // The latency is taken off so that readings carry the time of the signal and not that of its
    // processing.
    time = position - latency / sampleRate;
    resetStats();
}

// Rebuilds the kernel's state and its hold buffer. If either cannot be acquired, both handles end
// up at -1, and runSegment then skips its work until a later reset succeeds.
void CModMeterModule::resetStats()
{
    runHeldWork();
    releaseHandle(dspContext, stateHandle);
    releaseHandle(dspContext, holdHandle);
    TMBDKBufferHandle st = kTMBDKNoBuffer;
    if (CError* err = dspContext->acquireBuffer(160, st)) {
        err->destroyAndDelete();
        return;
    }
    stateHandle = st;
    auto value = [&](int32_t i) { return paramValue(bindings[i], kMeterUnbound[i]); };
    TMBDKMeterState* s = dspContext->bufferAs<TMBDKMeterState>(st);
    std::memset(s, 0, sizeof(TMBDKMeterState));
    s->initialLevel = initialLevel;
    s->tickLength = boundedRound(sampleRate / updatesPerSecond, 1, kMeterMaxInterval);
    // The number of ticks the peak is held, one double each in the hold buffer: 1 second at 48000
    // Hz with ticks of 1600 frames makes 30 ticks and 240 bytes.
    s->holdTicks = boundedRound(value(kPeakTime) * sampleRate / s->tickLength, 1, kMeterMaxHoldTicks);
    // use-time2 switches the averaging and the release time together to their second set.
    const bool second = value(kUseTime2) >= 0.5;
    s->averageTime = value(second ? kRmsTime2 : kRmsTime);
    s->releaseTime = value(second ? kRelease2 : kRelease);
    s->biasTime = value(kBiasTime);
    s->useBias = value(kUseBias) >= 0.5 ? 1 : 0;
    TMBDKBufferHandle hold = kTMBDKNoBuffer;
    if (CError* err = dspContext->acquireBuffer(s->holdTicks * 8, hold)) {
        err->destroyAndDelete();
        releaseHandle(dspContext, stateHandle);
        return;
    }
    holdHandle = hold;
    // The init kernel reads the fields set above, so it has to come last.
    dspContext->runJob(kTMBDK_meteri, 0, sampleRate, holdHandle, stateHandle);
}

void CModMeterModule::setParams()
{
    runHeldWork();
    bool restart = needsInit || !isSetUp;
    // These parameters are built into the kernel state, so a change restarts the measurement. gain
    // and peakgain are absent because they are applied only to finished readings.
    for (int32_t i : {kPeakTime, kRmsTime, kBiasTime, kUseBias, kRelease, kRmsTime2, kRelease2, kUseTime2})
        restart = restart || changed[i];
    if (restart) {
        ChunkSegment** found = nullptr;
        owner->findMatchingInputs(&found, inputs, 1, 1);
        // Kept as a pointer to the input's slot and followed anew in each step, because the
        // segment behind it changes.
        secondInput = found ? found : (inputCount > 1 ? inputs[1] : nullptr);
        outputCount = 0;
        isSetUp = true;
        restartMeasurement();
    }
    if (changed[kGain] || needsInit)
        gainFactor = paramValue(bindings[kGain], 1.0);
    if (changed[kPeakGain] || needsInit)
        peakGainFactor = paramValue(bindings[kPeakGain], 1.0);
}

void CModMeterModule::restart()
{
    runHeldWork();
    pendingCount = 0;
    if (isSetUp)
        restartMeasurement();
}

void CModMeterModule::runSegment(int32_t inA, int32_t inB, int32_t offset, int32_t frames, bool emitting)
{
    // runOver has already moved countdown and time, so a meter without input or state stays on its
    // schedule and merely produces no reading.
    if (inA < 0 || stateHandle < 0 || holdHandle < 0)
        return;
    const int32_t a = tmbdkAdvance(inA, offset);
    // A missing second input is replaced by the first, so a difference meter then compares the
    // signal with itself.
    const int32_t b = inB >= 0 ? tmbdkAdvance(inB, offset) : a;
    if (twoInputs)
        hearReference(dspContext->bufferData(b), frames);
    if (!emitting) {
        if (twoInputs)
            dspContext->runJob(*accumulate, frames, 0.0, holdHandle, stateHandle, a, b);
        else
            dspContext->runJob(*accumulate, frames, 0.0, holdHandle, stateHandle, a);
        return;
    }
    // Room for two doubles, level and peak; acquired at the first reading and kept for the later
    // ones.
    if (resultHandle < 0) {
        TMBDKBufferHandle r = kTMBDKNoBuffer;
        if (CError* err = dspContext->acquireBuffer(16, r)) {
            err->destroyAndDelete();
            return;
        }
        resultHandle = r;
    }
    if (twoInputs)
        dspContext->runJob(*emit, frames, gainFactor, holdHandle, stateHandle, resultHandle, a, b);
    else
        dspContext->runJob(*emit, frames, gainFactor, holdHandle, stateHandle, resultHandle, a);
    // The job has run (the context has no workers): keep the two values.
    double* v = dspContext->bufferData(resultHandle);
    // Replaces both values the kernel wrote, so gainFactor has no effect on a difference meter.
    if (twoInputs)
        diffReading(dspContext->bufferAs<TMBDKMeterState>(stateHandle), v);
    keepReading(v[0], v[1]);
}

namespace {
// The silence floor of a difference meter's reference: -180 dBFS, 40 dB
// over the anti-denormal noise and far under the last bit of 24-bit audio.
constexpr double kReferenceFloor = 1e-9;
} // namespace

// Counts the frames since the reference was last above the floor, searching from the end. In 64
// frames with the last loud one at index 50 the count becomes 13; a block that is quiet throughout
// adds its 64 to the count so far.
void CModMeterModule::hearReference(const double* reference, int32_t frames)
{
    for (int32_t i = frames - 1; i >= 0; --i)
        if (std::fabs(reference[i]) > kReferenceFloor) {
            quietFrames = frames - 1 - i;
            return;
        }
    quietFrames += frames;
}

// Once the reference has been quiet for the release time, or for one posting interval if that is
// longer, a ratio to it means nothing. The reading then becomes 1, no difference, and the sums
// restart from zero so that old energy does not return with the signal.
void CModMeterModule::diffReading(TMBDKMeterState* st, double* reading)
{
    const double hold = std::max(st->releaseTime * sampleRate, (double)postInterval);
    if ((double)quietFrames < hold) {
        tmbdkMeterDiffReading(st, reading);
        return;
    }
    st->m1 = st->m2 = 0.0;
    reading[0] = reading[1] = 1.0;
}

// When the queue is full the oldest reading is moved out, so the latest ones survive.
void CModMeterModule::keepReading(double level, double peak)
{
    if (pendingCount == kMeterPendingMax) {
        std::memmove(pending[0], pending[1], sizeof(pending[0]) * (kMeterPendingMax - 1));
        --pendingCount;
    }
    pending[pendingCount][0] = level;
    pending[pendingCount][1] = peak;
    ++pendingCount;
}

// Empties the queue in any case: without a collector or a source the readings are discarded.
void CModMeterModule::postReadings()
{
    for (int32_t i = 0; i < pendingCount && collector && source; ++i) {
        // The inversion comes before the peak gain, so the gain still multiplies the result: a
        // peak of 0.5 with gain 2 is posted as 4, and a level of 0.5 as 2.
        const double v1 = isInverted ? 1.0 / pending[i][0] : pending[i][0];
        const double v2 = isInverted ? peakGainFactor / pending[i][1] : pending[i][1] * peakGainFactor;
        collector->postMeter(source, tag >= 0 ? tag : 0, group, element, time, v1, v2);
    }
    pendingCount = 0;
}

namespace {
// The pairing keys of level and of difference meters; runLanes checks the
// rest.
const char kLevelMeterPairKey = 0;
// Only the two addresses count, and they differ, so a level meter and a difference meter never get
// the same key.
const char kDiffMeterPairKey = 0;
} // namespace

// The kernels are compared as well as the input count, so compression meters get null and run
// alone.
const void* CModMeterModule::pairKey() const
{
    const ChunkSegment* in = input(0);
    if (stateHandle < 0 || holdHandle < 0 || !in || in->handle < 0)
        return nullptr;
    if (accumulate == &kTMBDK_meter && emit == &kTMBDK_metersub && !twoInputs)
        return &kLevelMeterPairKey;
    if (accumulate == &kTMBDK_meterd && emit == &kTMBDK_metersubd && twoInputs)
        return &kDiffMeterPairKey;
    return nullptr;
}

void CModMeterModule::runPair(CAudioModule* other) { runLanes(&other, 1); }

void CModMeterModule::runLanes(CAudioModule* const* others, int32_t count)
{
    // While steps are being held, each meter goes through its own runStep, which puts the step on
    // its list.
    if (env && env->held.depth > 0) {
        runStep();
        for (int32_t k = 0; k < count; ++k)
            others[k]->runStep();
        return;
    }
    constexpr int32_t kMax = 8;
    CModMeterModule* m[kMax];
    TMBDKMeterState* st[kMax];
    double* hold[kMax];
    const double* in[kMax];
    const double* inB[kMax];
    const int32_t n = std::min(count + 1, kMax);
    // Same key: the others are meters of the same kind.
    const bool difference = pairKey() == &kDiffMeterPairKey;
    // All or nothing: one meter that differs in schedule, rate or step length, or more meters than
    // the arrays hold, sends every one through its own runStep.
    bool together = count + 1 <= kMax;
    for (int32_t k = 0; k < n; ++k) {
        m[k] = k == 0 ? this : static_cast<CModMeterModule*>(others[k - 1]);
        st[k] = m[k]->dspContext->bufferAs<TMBDKMeterState>(m[k]->stateHandle);
        hold[k] = m[k]->dspContext->bufferData(m[k]->holdHandle);
        in[k] = m[k]->dspContext->bufferData(m[k]->input(0)->handle);
        // As runSegment: a missing second input is the first one.
        const ChunkSegment* other = m[k]->secondInput ? *m[k]->secondInput : nullptr;
        inB[k] = other && other->handle >= 0 ? m[k]->dspContext->bufferData(other->handle) : in[k];
        together = together && m[k]->countdown == countdown && m[k]->postInterval == postInterval &&
                   m[k]->sampleRate == sampleRate && m[k]->stepFrames == stepFrames &&
                   tmbdkMeterCanPair(st[0], st[k]) && st[k]->useBias == st[0]->useBias;
    }
    if (!together) {
        runStep();
        for (int32_t k = 0; k < count; ++k)
            others[k]->runStep();
        return;
    }
    // The segments of runStep, for all at once.
    int32_t remaining = stepFrames, done = 0;
    while (remaining > 0) {
        const bool emitting = remaining >= countdown;
        const int32_t segment = emitting ? countdown : remaining;
        // Worked out before the loop below, which overwrites this meter's own countdown as well,
        // since m[0] is this.
        const int32_t next = emitting ? postInterval : countdown - remaining;
        const double* at[kMax];
        const double* atB[kMax];
        for (int32_t k = 0; k < n; ++k) {
            m[k]->countdown = next;
            m[k]->time += segment / sampleRate;
            at[k] = in[k] + done;
            atB[k] = inB[k] + done;
        }
        if (difference) {
            tmbdkMeterDiffLanes(st, hold, at, atB, n, segment);
            for (int32_t k = 0; k < n; ++k)
                m[k]->hearReference(atB[k], segment);
        } else {
            tmbdkMeterLanes(st, hold, at, n, segment);
        }
        if (emitting)
            for (int32_t k = 0; k < n; ++k) {
                double reading[2];
                if (difference)
                    m[k]->diffReading(st[k], reading);
                else
                    tmbdkMeterReading(st[k], m[k]->gainFactor, reading);
                m[k]->keepReading(reading[0], reading[1]);
            }
        remaining -= segment;
        done += segment;
    }
    for (int32_t k = 0; k < n; ++k)
        m[k]->postReadings();
}

void CModMeterModule::runStep()
{
    if (holdStep())
        return;
    const ChunkSegment* in = input(0);
    const ChunkSegment* other = secondInput ? *secondInput : nullptr;
    runOver(in && in->handle >= 0 ? in->handle : -1, other && other->handle >= 0 ? other->handle : -1, stepFrames);
}

// With 512 frames, a countdown of 100 and an interval of 1600, the first 100 frames end in a
// reading; the other 412 only accumulate and leave a countdown of 1188.
void CModMeterModule::runOver(int32_t a, int32_t b, int32_t frames)
{
    int32_t remaining = frames, done = 0;
    while (remaining > 0) {
        if (remaining < countdown) {
            countdown -= remaining;
            time += remaining / sampleRate;
            runSegment(a, b, done, remaining, false);
            break;
        }
        const int32_t segment = countdown;
        countdown = postInterval;
        time += segment / sampleRate;
        runSegment(a, b, done, segment, true);
        remaining -= segment;
        done += segment;
    }
    if (pendingCount > 0)
        postReadings();
}

// ---- held steps ------------------------------------------------------------------------------

bool CModMeterModule::holdStep()
{
    if (!env || env->held.depth <= 0 || !dspContext)
        return false;
    HeldWork& held = env->held;
    // Room may be lacking in this meter's step list or, for a meter that holds nothing yet, in the
    // shared list of holders. Running the held work empties both.
    if (heldCount == kMeterHeldMax || (heldCount == 0 && held.count == HeldWork::kMaxHolders))
        env->runHeld();
    if (heldCount == kMeterHeldMax || (heldCount == 0 && held.count == HeldWork::kMaxHolders))
        return false; // the held work did not run: this step runs at once
    const ChunkSegment* in = input(0);
    const ChunkSegment* other = secondInput ? *secondInput : nullptr;
    MeterHeldStep step{in && in->handle >= 0 ? in->handle : -1, other && other->handle >= 0 ? other->handle : -1,
                       stepFrames};
    // The step is measured after the caller has moved on, so it needs its own references to keep
    // the input buffers alive.
    if (step.a >= 0)
        dspContext->retainBuffer(step.a);
    if (step.b >= 0)
        dspContext->retainBuffer(step.b);
    // A meter enters the holder list with its first step only; a second entry would have
    // runHeldMeters run its steps twice.
    if (heldCount == 0)
        held.holders[held.count++] = this;
    held.run = &CModMeterModule::runHeldMeters;
    heldSteps[heldCount++] = step;
    return true;
}

// Called before state, kernels or parameters change, so that held steps are measured under the
// settings they arrived with.
void CModMeterModule::runHeldWork()
{
    if (heldCount > 0 && env)
        env->runHeld();
}

void CModMeterModule::dropHeld()
{
    if (heldCount == 0 || !env)
        return;
    for (int32_t i = 0; i < heldCount; ++i) {
        if (heldSteps[i].a >= 0)
            dspContext->releaseBuffer(heldSteps[i].a);
        if (heldSteps[i].b >= 0)
            dspContext->releaseBuffer(heldSteps[i].b);
    }
    heldCount = 0;
    HeldWork& held = env->held;
    for (int32_t i = 0; i < held.count; ++i)
        if (held.holders[i] == this) {
            // The last holder moves into the gap, so the order of the list may change.
            held.holders[i] = held.holders[--held.count];
            break;
        }
}

// Tells whether runBatch can handle this meter: level meters, and difference meters without bias.
// The sample rate test also turns NaN away.
bool CModMeterModule::batchable() const
{
    if (stateHandle < 0 || holdHandle < 0 || !(sampleRate > 0.0))
        return false;
    if (accumulate == &kTMBDK_meter && emit == &kTMBDK_metersub && !twoInputs)
        return true;
    return accumulate == &kTMBDK_meterd && emit == &kTMBDK_metersubd && twoInputs &&
           !dspContext->bufferAs<TMBDKMeterState>(stateHandle)->useBias;
}

// Works in rounds, round r taking step r of each meter that has one, which keeps every meter's own
// steps in order. If three meters hold 3, 1 and 3 steps, round 0 runs all three and the next two
// rounds run the first and the third.
void CModMeterModule::runHeldMeters(ProcessEnv& env)
{
    HeldWork& held = env.held;
    // The list is taken whole: a meter that holds again while it runs (it
    // cannot: the work runs between steps) would start a new one.
    CModMeterModule* m[HeldWork::kMaxHolders];
    const int32_t n = held.count;
    int32_t rounds = 0;
    for (int32_t i = 0; i < n; ++i) {
        m[i] = static_cast<CModMeterModule*>(held.holders[i]);
        rounds = std::max(rounds, m[i]->heldCount);
    }
    held.count = 0;
    for (int32_t r = 0; r < rounds; ++r) {
        // The meters with a step r, batched where they are alike, each
        // other alone, in the order they held.
        CModMeterModule* open[HeldWork::kMaxHolders];
        int32_t openCount = 0;
        for (int32_t i = 0; i < n; ++i)
            if (r < m[i]->heldCount)
                open[openCount++] = m[i];
        while (openCount > 0) {
            CModMeterModule* group[HeldWork::kMaxHolders];
            int32_t g = 0, rest = 0;
            CModMeterModule* first = open[0];
            // The group must share frame count, countdown, interval, rate and context with its
            // first meter, because runBatch takes the segment lengths from that one alone.
            const MeterHeldStep& s0 = first->heldSteps[r];
            const bool canBatch = first->batchable() && s0.a >= 0;
            const TMBDKMeterState* ticks = nullptr;
            for (int32_t i = 0; i < openCount; ++i) {
                CModMeterModule* k = open[i];
                const MeterHeldStep& s = k->heldSteps[r];
                bool alike = i == 0 || (canBatch && k->batchable() && s.a >= 0 && s.frames == s0.frames &&
                                        k->countdown == first->countdown && k->postInterval == first->postInterval &&
                                        k->sampleRate == first->sampleRate && k->dspContext == first->dspContext);
                // Level meters must also agree with the first level meter of the group; difference
                // meters are left out of this test, as they use no hold buffer in a batch.
                if (alike && !k->twoInputs) {
                    const TMBDKMeterState* st = k->dspContext->bufferAs<TMBDKMeterState>(k->stateHandle);
                    alike = !ticks || tmbdkMeterCanPair(ticks, st);
                    if (alike && !ticks)
                        ticks = st;
                }
                if (alike)
                    group[g++] = k;
                else
                    open[rest++] = k;
            }
            // Those left over have been moved to the front of open. The first meter always joins
            // its group, so the list shrinks with each pass and the loop ends.
            openCount = rest;
            if (canBatch)
                runBatch(group, g, r);
            else
                first->runOver(s0.a, s0.b, s0.frames);
        }
    }
    // The references taken in holdStep are given back only after all rounds, as the steps are read
    // from these lists until then.
    for (int32_t i = 0; i < n; ++i) {
        CModMeterModule* k = m[i];
        for (int32_t r = 0; r < k->heldCount; ++r) {
            if (k->heldSteps[r].a >= 0)
                k->dspContext->releaseBuffer(k->heldSteps[r].a);
            if (k->heldSteps[r].b >= 0)
                k->dspContext->releaseBuffer(k->heldSteps[r].b);
        }
        k->heldCount = 0;
    }
}

// Turns the meters into lanes, one for a level meter and two for a difference meter, hence room
// for twice the holders. The second lane accumulates the reference in m2 beside the input's m1.
void CModMeterModule::runBatch(CModMeterModule* const* m, int32_t n, int32_t round)
{
    constexpr int32_t kMaxLanes = 2 * HeldWork::kMaxHolders;
    TMBDKMeterLane lanes[kMaxLanes];
    const double* base[kMaxLanes];
    const double* reference[HeldWork::kMaxHolders] = {};
    int32_t laneCount = 0;
    for (int32_t k = 0; k < n; ++k) {
        CModMeterModule* mk = m[k];
        const MeterHeldStep& s = mk->heldSteps[round];
        TMBDKMeterState* st = mk->dspContext->bufferAs<TMBDKMeterState>(mk->stateHandle);
        const double* a = mk->dspContext->bufferData(s.a);
        if (!mk->twoInputs) {
            // Keeps the start of the block, because the lane's own pointer is set again for each
            // segment.
            base[laneCount] = a;
            lanes[laneCount++] = {st, mk->dspContext->bufferData(mk->holdHandle), a, &st->m1};
        } else {
            // As runSegment: a missing second input is the first one.
            const double* b = s.b >= 0 ? mk->dspContext->bufferData(s.b) : a;
            base[laneCount] = a;
            lanes[laneCount++] = {st, nullptr, a, &st->m1};
            base[laneCount] = b;
            lanes[laneCount++] = {st, nullptr, b, &st->m2};
            reference[k] = b;
        }
    }
    // The segments of runOver, for all at once.
    CModMeterModule* first = m[0];
    const double rate = first->sampleRate;
    int32_t remaining = first->heldSteps[round].frames, done = 0;
    while (remaining > 0) {
        // Copied because the loop below overwrites the first meter's countdown too.
        const int32_t countdown = first->countdown;
        const bool emitting = remaining >= countdown;
        const int32_t segment = emitting ? countdown : remaining;
        const int32_t next = emitting ? first->postInterval : countdown - remaining;
        for (int32_t k = 0; k < n; ++k) {
            m[k]->countdown = next;
            m[k]->time += segment / rate;
        }
        for (int32_t l = 0; l < laneCount; ++l)
            lanes[l].in = base[l] + done;
        tmbdkMeterBatch(lanes, laneCount, segment);
        // Has to precede the readings, since diffReading decides by the count of quiet frames;
        // level meters have no reference and are passed over.
        for (int32_t k = 0; k < n; ++k)
            if (reference[k])
                m[k]->hearReference(reference[k] + done, segment);
        if (emitting)
            for (int32_t k = 0; k < n; ++k) {
                TMBDKMeterState* st = m[k]->dspContext->bufferAs<TMBDKMeterState>(m[k]->stateHandle);
                double reading[2];
                if (m[k]->twoInputs)
                    m[k]->diffReading(st, reading);
                else
                    tmbdkMeterReading(st, m[k]->gainFactor, reading);
                m[k]->keepReading(reading[0], reading[1]);
            }
        remaining -= segment;
        done += segment;
    }
    for (int32_t k = 0; k < n; ++k)
        if (m[k]->pendingCount > 0)
            m[k]->postReadings();
}

// The buffers of held steps are not listed here, only the three the meter acquires for itself.
void CModMeterModule::auditState(CSlotAudit& audit, const CString& owner) const
{
    audit.add(stateHandle, owner, "meter-state");
    audit.add(holdHandle, owner, "meter-hold");
    audit.add(resultHandle, owner, "meter-result");
}

CObject* CModMeterDef::create(CClassInfo* info) { return createObjectOf<CModMeterDef>(info); }

} // namespace tmb
