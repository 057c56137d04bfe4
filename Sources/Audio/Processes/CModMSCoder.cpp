/*
 * Encodes or decodes pairs of channels as mid and side and forwards the remaining channels by
 * reference. update mirrors the input channels as outputs, sorts them into pairs and passThrough,
 * and chooses the kernel; process relies on those lists for each block and emits one handle per
 * channel.
 */
#include "Audio/Processes/CModMSCoder.h"

#include "Audio/TMBDKMeter.h"
#include "Core/CObjectFactory.h"

#include <algorithm>

namespace tmb {

void CModMSCoder::regParams()
{
    bindParam(0, pairsBinding, &pairsMask);
    bindParam(1, modeBinding, &modeMask);
    bindParam(2, bypassBinding, &bypassMask);
}

// Puts each input channel into exactly one of two lists, a complete pair or passThrough. With pair
// values 1, 1, 2, 0 the first two channels form a pair; the third, alone with its number, and the
// fourth pass through.
void CModMSCoder::rebuildPairs()
{
    pairCount = 0;
    passThroughCount = 0;
    const int32_t n = mainPort ? std::min(mainPort->channelCount, kMaxChannelTags) : 0;
    const double b = bypassBinding ? getParamValue(*bypassBinding, 0.0) : 0.0;
    // Bypass leaves no pairs at all, so every channel goes through by reference.
    if (b >= 0.5) {
        for (int32_t k = 0; k < n; ++k)
            passThrough[passThroughCount++] = k;
        return;
    }
    bool used[kMaxChannelTags] = {};
    for (int32_t k = 0; k < n; ++k) {
        const PortChannel& pc = mainPort->channels[k];
        // The pair value is looked up by the channel's tag, not by its position in the port.
        const int32_t channel = channelOfTag(pc.tag);
        const double* e = pairsBinding ? pairsBinding->values.getElement(0, channel) : nullptr;
        if (!e)
            continue;
        const double v = roundHalfAway(e[0]);
        // Only MS1 to MS4 exist; anything else leaves the channel unpaired.
        if (!(v >= 1.0 && v <= kMaxMSPairs))
            continue;
        const int32_t number = (int32_t)v - 1;
        MSPair* p = nullptr;
        for (int32_t i = 0; i < pairCount; ++i)
            if (pairs[i].number == number)
                p = &pairs[i];
        if (!p) {
            if (pairCount >= kMaxMSPairs)
                continue;
            p = &pairs[pairCount++];
            *p = MSPair{};
            p->number = number;
            p->first = MSPairMember{k, pc.tag, pc.group, -1};
        } else if (p->second.index < 0) {
            // The first channel with a number becomes first, the next one second, which fixes the
            // order of the kernel's arguments. A third with the same number is not marked as used
            // and passes through.
            p->second = MSPairMember{k, pc.tag, pc.group, -1};
            used[p->first.index] = true;
            used[k] = true;
        }
    }
    // Drops pairs that never found a second member by moving the complete ones down; their lone
    // channels are still unused and join passThrough below.
    int32_t kept = 0;
    for (int32_t i = 0; i < pairCount; ++i)
        if (pairs[i].second.index >= 0)
            pairs[kept++] = pairs[i];
    pairCount = kept;
    for (int32_t k = 0; k < n; ++k)
        if (!used[k])
            passThrough[passThroughCount++] = k;
}

void CModMSCoder::update()
{
    if (realigned) {
        outputRate = sampleRate;
        outputChannelCount = 0;
        for (int32_t k = 0; mainPort && k < mainPort->channelCount && k < kMaxOutputChannels; ++k) {
            const PortChannel& pc = mainPort->channels[k];
            outputChannels[outputChannelCount++] = OutputChannel{pc.tag, pc.group, latency};
        }
        prepareOutputChunks();
    }
    if (realigned || pairsMask || bypassMask)
        rebuildPairs();
    if (realigned || modeMask || !kernelDesc) {
        // Mode 0, also the value without a binding, encodes and every other rounded value decodes:
        // 0.4 encodes, 0.5 rounds to 1 and decodes.
        const double m = modeBinding ? roundHalfAway(getParamValue(*modeBinding, 0.0)) : 0.0;
        kernelDesc = m == 0.0 ? &kTMBDK_msenc : &kTMBDK_msdec;
    }
}

void CModMSCoder::process()
{
    if (!gatherInputs())
        return;
    for (;;) {
        const int32_t n = stepFrames;
        // Output channel k mirrors input channel k; a slot not written stays -1.
        int32_t handles[kMaxOutputChannels];
        std::fill(handles, handles + kMaxOutputChannels, -1);
        for (int32_t i = 0; i < passThroughCount; ++i) {
            const int32_t k = passThrough[i];
            const ChunkSegment* s = k < outputChannelCount ? mainPort->inputs[k] : nullptr;
            if (s && s->handle >= 0) {
                // The output needs a reference of its own, because it shares the buffer with the
                // input.
                dspContext->retainBuffer(s->handle);
                handles[k] = s->handle;
            }
        }
        for (int32_t i = 0; i < pairCount; ++i) {
            MSPair& p = pairs[i];
            const ChunkSegment* a = mainPort->inputs[p.first.index];
            const ChunkSegment* b = mainPort->inputs[p.second.index];
            if (!a || !b || a->handle < 0 || b->handle < 0 || p.first.index >= outputChannelCount
                || p.second.index >= outputChannelCount)
                continue;
            p.first.handle = takeBuffer(n);
            p.second.handle = takeBuffer(n);
            // Both buffers or neither: if only one could be had, it is given back, and the two
            // channels keep -1 for this block.
            if (p.first.handle < 0 || p.second.handle < 0) {
                if (p.first.handle >= 0)
                    dspContext->releaseBuffer(p.first.handle);
                if (p.second.handle >= 0)
                    dspContext->releaseBuffer(p.second.handle);
                continue;
            }
            dspContext->runJob(*kernelDesc, n, 0.0, p.first.handle, p.second.handle, a->handle, b->handle);
            handles[p.first.index] = p.first.handle;
            handles[p.second.index] = p.second.handle;
        }
        emitOutputs(handles, n);
        streamTime += n / sampleRate;
        // One call may cover several blocks; the loop ends when consumeInputs says so or no
        // further input can be gathered.
        if (consumeInputs() || !gatherInputs())
            return;
    }
}

CObject* CModMSCoderDef::create(CClassInfo* info) { return createObjectOf<CModMSCoderDef>(info); }

} // namespace tmb
