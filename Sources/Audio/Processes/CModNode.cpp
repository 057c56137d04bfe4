/*
 * Carries graph audio through a junction and out to the host. The junction mirrors its main port's
 * channels as its own outputs and passes on the buffer handles it receives, so no samples are
 * copied there. The output end copies samples when the host layer pulls, into double or float
 * arrays, and zeroes what the graph leaves unfilled. Both take their input step by step with
 * gatherInputs and consumeInputs, moving streamTime on by each step's length.
 */
#include "Audio/Processes/CModNode.h"

#include "Core/CObjectFactory.h"

#include "Audio/CAudioEnv.h"
#include "Audio/TMBDKSampleConvert.h"

#include <algorithm>
#include <cstring>

namespace tmb {

void CModNode::update()
{
    if (!realigned)
        return;
    const int32_t l = latency;
    outputRate = sampleRate;
    outputChannelCount = 0;
    InputPort* port = mainPort;
    for (int32_t k = 0; port && k < port->channelCount && k < kMaxOutputChannels; ++k) {
        // Output k keeps the tag and group of input k, and process() relies on this shared index
        // when it passes handles on. Channels past kMaxOutputChannels get no output.
        const PortChannel& pc = port->channels[k];
        outputChannels[outputChannelCount++] = OutputChannel{pc.tag, pc.group, l};
    }
    prepareOutputChunks();
    nodeInputs = port ? port->inputs : nullptr;
    nodeChannelCount = port ? port->channelCount : 0;
}

void CModNode::process()
{
    if (!gatherInputs())
        return;
    for (;;) {
        int32_t handles[kMaxOutputChannels];
        const int32_t n = std::min(nodeChannelCount, outputChannelCount);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t h = nodeInputs[k] ? nodeInputs[k]->handle : -1;
            handles[k] = h;
            if (h >= 0)
                dspContext->retainBuffer(h); // the reference emitOutputs hands on
        }
        // Only the first n entries of handles are filled, so the channel count is lowered to n
        // while they are emitted and then put back.
        const int32_t saved = outputChannelCount;
        outputChannelCount = n;
        emitOutputs(handles, stepFrames);
        outputChannelCount = saved;
        streamTime += stepFrames / sampleRate;
        if (consumeInputs() || !gatherInputs())
            return;
    }
}

CObject* CModNodeDef::create(CClassInfo* info) { return createObjectOf<CModNodeDef>(info); }

void CModOutput::update()
{
    if (realigned && audioEnv)
        audioEnv->latency = latency;
}

namespace {
// A graph channel's samples into a host channel: as they are, or narrowed to
// the host's 32-bit samples (each as its cast).
void deliver(double* to, const double* from, int32_t n) { std::memcpy(to, from, sizeof(double) * (size_t)n); }
void deliver(float* to, const double* from, int32_t n) { tmbdkNarrowSamples(from, to, n); }
} // namespace

template <class Sample>
int32_t CModOutput::pullInto(Sample* const* out, int32_t m)
{
    // Frames delivered so far per host channel, so that a later step continues where the last one
    // ended.
    int32_t written[kMaxChannelTags] = {};
    if (gatherInputs()) {
        for (;;) {
            InputPort* port = mainPort;
            for (int32_t k = 0; port && k < port->channelCount; ++k) {
                const ChunkSegment* s = port->inputs[k];
                const int32_t c = channelOfTag(port->channels[k].tag);
                if (!s || s->handle < 0 || c >= hostChannelCount || !out[c])
                    continue;
                // The room left in the host block caps the copy: with m = 512 and 300 frames
                // already written, a 300-frame step adds 212.
                const int32_t n = std::min(m - written[c], stepFrames);
                if (n <= 0)
                    continue;
                deliver(out[c] + written[c], dspContext->bufferData(s->handle), n);
                written[c] += n;
            }
            streamTime += stepFrames / sampleRate;
            if (consumeInputs() || !gatherInputs())
                break;
        }
    }
    int32_t most = 0;
    for (int32_t c = 0; c < hostChannelCount && c < kMaxChannelTags; ++c) {
        // A channel that got 480 of 512 frames has its last 32 zeroed. If no input could be
        // gathered, the host channels are zeroed whole and 0 is returned.
        if (out[c] && written[c] < m)
            std::fill(out[c] + written[c], out[c] + m, Sample(0));
        most = std::max(most, written[c]);
    }
    return most;
}

int32_t CModOutput::pull(double* const* out, int32_t m) { return pullInto(out, m); }

int32_t CModOutput::pull(float* const* out, int32_t m) { return pullInto(out, m); }

CObject* CModOutputDef::create(CClassInfo* info) { return createObjectOf<CModOutputDef>(info); }

} // namespace tmb
