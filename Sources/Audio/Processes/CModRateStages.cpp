/*
 * Doubles or halves the rate of a sample stream, step by step. On a realignment update() announces
 * the new rate, channels and latency; process() then repeats gather, convert, emit and consume
 * until the input is used up. The decimator also carries state from step to step: which sample is
 * taken next, and one-sample delay lines when the input latency is odd. keptPhaseOf() turns that
 * state into a forecast that lets the producer skip outputs about to be dropped.
 */
#include "Audio/Processes/CModRateStages.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/Processes/CModUtilDelay.h"
#include "Audio/TMBDKArith.h"
#include "Audio/TMBDKMeter.h"
#include "Core/CObjectFactory.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

// Output channel k of a rate stage mirrors input channel k with a new
// latency; a new chunk is begun on every link with the output rate.
void describeOutputs(CAudioProcessBase* p, double factor, int32_t outLatency)
{
    p->outputRate = factor * p->sampleRate;
    p->outputChannelCount = 0;
    InputPort* port = p->mainPort;
    for (int32_t k = 0; port && k < port->channelCount && k < kMaxOutputChannels; ++k) {
        const PortChannel& pc = port->channels[k];
        p->outputChannels[p->outputChannelCount++] = OutputChannel{pc.tag, pc.group, outLatency};
    }
    p->prepareOutputChunks();
}

} // namespace

// The ring's chunks, the hold buffer and both taps' fade states are booked under the owner's name;
// a null delay books nothing.
void auditDelayLine(CSlotAudit& audit, const CModUtilDelay* d, const CString& owner)
{
    if (!d)
        return;
    const PortDelayLine& line = d->line;
    for (int32_t h : line.ring.handles)
        audit.add(h, owner, "delay");
    audit.add(line.holdBuffer, owner, "delay-hold");
    audit.add(line.tapA.fadeState, owner, "delay-fade");
    audit.add(line.tapB.fadeState, owner, "delay-fade");
}

// ---- CModInterpolator -----------------------------------------------------------

void CModInterpolator::update()
{
    if (realigned)
        describeOutputs(this, 2.0, 2 * latency);
}

void CModInterpolator::process()
{
    if (!gatherInputs())
        return;
    for (;;) {
        const int32_t n = stepFrames;
        int32_t handles[kMaxOutputChannels];
        const int32_t count = std::min(outputChannelCount, mainPort->channelCount);
        for (int32_t k = 0; k < count; ++k) {
            const ChunkSegment* s = mainPort->inputs[k];
            // -1 stays for a channel without a segment or a buffer, so emitOutputs still gets one
            // entry per channel.
            handles[k] = -1;
            if (!s || s->handle < 0 || n <= 0)
                continue;
            handles[k] = takeBuffer(2 * n);
            if (handles[k] < 0)
                continue;
            double* out = dspContext->bufferData(handles[k]);
            const double* in = dspContext->bufferData(s->handle);
            tmbdkInterp2(out, in, n);
        }
        // handles is filled only up to count, so the channel count is lowered to match during the
        // call and put back afterwards.
        const int32_t saved = outputChannelCount;
        outputChannelCount = count;
        emitOutputs(handles, 2 * n);
        outputChannelCount = saved;
        // Stream time advances by the input's duration; 2n frames at the doubled rate last just as
        // long.
        streamTime += n / sampleRate;
        if (consumeInputs() || !gatherInputs())
            return;
    }
}

CObject* CModInterpolatorDef::create(CClassInfo* info) { return createObjectOf<CModInterpolatorDef>(info); }

// ---- CModDecimator --------------------------------------------------------------

CModDecimator::~CModDecimator() { deleteDelays(); }

void CModDecimator::deleteDelays()
{
    for (int32_t i = 0; i < inputDelayCount; ++i) {
        delete inputDelays[i];
        inputDelays[i] = nullptr;
    }
    inputDelayCount = 0;
}

CError* CModDecimator::init()
{
    phase = 0;
    return nullptr;
}

// The delay lines are emptied but kept, since whether they are needed depends on the latency,
// which update() follows on a realignment. With steady false, keptPhaseOf() gives no forecast
// until a step has run.
void CModDecimator::reset()
{
    CAudioProcessBase::reset();
    phase = 0;
    steady = false;
    for (int32_t i = 0; i < inputDelayCount; ++i)
        inputDelays[i]->line.empty();
}

void CModDecimator::update()
{
    if (!realigned)
        return;
    steady = false;
    deleteDelays();
    const int32_t l = latency;
    // Latency 6 is reported as 3. Latency 7 becomes (7 + 1) >> 1 = 4, which is exact only because
    // the delay lines made below add the missing input sample.
    describeOutputs(this, 0.5, (l + (l & 1)) >> 1);
    if ((l & 1) == 0 || !mainPort)
        return;
    // 15 ms in samples, 720 at 48000 Hz; the max() below keeps it at 1 or more.
    const int32_t fade = (int32_t)std::floor(0.015 * sampleRate + 0.5);
    for (int32_t k = 0; k < mainPort->channelCount && k < kMaxChannelTags; ++k) {
        CModUtilDelay* d = new CModUtilDelay(dspContext, 512, std::max(fade, 1), true);
        d->line.tapA.setDelay(1, d->line.tapA.gain);
        inputDelays[inputDelayCount++] = d;
    }
}

void CModDecimator::process()
{
    if (!gatherInputs())
        return;
    for (;;) {
        const int32_t n = stepFrames;
        const int32_t p = phase & 1;
        // Samples p, p + 2 and so on below n are taken: 5 frames from phase 0 give 3 outputs (0,
        // 2, 4), and 1 frame from phase 1 gives none.
        const int32_t out = std::max((n - p + 1) >> 1, 0);
        int32_t handles[kMaxOutputChannels];
        const int32_t count = std::min(outputChannelCount, mainPort->channelCount);
        for (int32_t k = 0; k < count; ++k) {
            handles[k] = -1;
            const ChunkSegment* s = mainPort->inputs[k];
            if (!s || s->handle < 0)
                continue;
            int32_t source = s->handle;
            int32_t delayed = -1;
            if (inputDelayCount > 0 && n > 0 && k < inputDelayCount) {
                delayed = takeBuffer(n);
                if (delayed >= 0) {
                    PortDelayLine& line = inputDelays[k]->line;
                    // On a restart the hold buffer gets one sample of the source, and this copy
                    // has to come ahead of line.process().
                    if (line.restart && line.holdBuffer >= 0)
                        dspContext->runJob(kTMBDK_copy, 1, 0.0, line.holdBuffer, source);
                    line.process(source, delayed, n);
                    source = delayed;
                }
            }
            if (out > 0) {
                handles[k] = takeBuffer(out);
                double* to = handles[k] >= 0 ? dspContext->bufferData(handles[k]) : nullptr;
                const double* from = to ? dspContext->bufferData(source) + p : nullptr;
                if (to)
                    tmbdkDecim2(to, from, out, n - p);
            }
            // The delayed copy was needed only for the decimation above; the input segment's own
            // buffer is not released here.
            if (delayed >= 0)
                dspContext->releaseBuffer(delayed);
        }
        // A step too short to reach the next kept sample sends nothing, yet still moves the phase
        // and the time on.
        if (out > 0) {
            const int32_t saved = outputChannelCount;
            outputChannelCount = count;
            emitOutputs(handles, out);
            outputChannelCount = saved;
        }
        // Distance from the end of this step to the next sample taken, 0 or 1. After 5 frames from
        // phase 0 it is 2 * 3 - 5 + 0 = 1, so the next step skips its first sample.
        phase = 2 * out - n + p;
        steady = true;
        streamTime += n / sampleRate;
        if (consumeInputs() || !gatherInputs())
            return;
    }
}

// Rules out, one by one, what could shift the count between the producer's next output and the
// next sample read here. A wrong parity would make the producer skip the very samples that are
// needed, so one failed test gives -1.
int32_t CModDecimator::keptPhaseOf(const CAudioProcessBase* producer) const
{
    if (!steady || !producer || !mainPort || mainPort->sources.getCount() != 1 || portDelays.getCount() > 0)
        return -1;
    const InputSource* s = mainPort->sources[0];
    // The link has to be the producer's only one, since another target might need the outputs
    // dropped here.
    if (producer->linkCount != 1 || producer->links[0].target != this || producer->links[0].feed != s ||
        producer->links[0].targetPort != mainPort->index)
        return -1;
    if (!s->live || s->pads || s->timeOffset != 0.0)
        return -1;
    for (const PortLatencyDelay* d : s->delays)
        if (d)
            return -1;
    // Samples still waiting in a ring come before the producer's next output and could turn the
    // parity round.
    for (const AudioChunk* chunk : s->chunks)
        if (chunk && chunk->anyRingHasData())
            return -1;
    // The one-sample delay (an odd input latency) keeps the output before
    // the one its phase picks.
    int32_t delay = 0;
    if (inputDelayCount > 0) {
        // Channels with and without a delay line would keep opposite parities, and one answer has
        // to fit them all.
        if (inputDelayCount < std::min(mainPort->channelCount, kMaxChannelTags))
            return -1;
        for (int32_t i = 0; i < inputDelayCount; ++i) {
            const PortDelayLine& line = inputDelays[i]->line;
            if (line.restart || line.tapA.fading || line.tapA.delay != 1 || line.tapA.queuedDelay >= 0)
                return -1;
        }
        delay = 1;
    }
    // With phase 0 and the delay, the next step takes the sample just before the producer's next
    // output, then those at distances 1, 3 and so on, hence 1. Phase 1 with the delay gives 0.
    return (phase + delay) & 1;
}

void CModDecimator::auditOwned(CSlotAudit& audit) const
{
    const CString owner = name ? *name : CString();
    for (int32_t i = 0; i < inputDelayCount; ++i)
        auditDelayLine(audit, inputDelays[i], owner);
}

CObject* CModDecimatorDef::create(CClassInfo* info) { return createObjectOf<CModDecimatorDef>(info); }

} // namespace tmb
