// Input realignment of a process: removal of ended sources, the port
// channels and their source lists, sample rate and latency, stream-time
// padding of late sources and the latency delays that align every input
// channel with the largest latency.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CModUtilDelay.h"
#include "Audio/TMBDKArith.h"

#include <algorithm>

namespace tmb {

namespace {
constexpr int32_t kDelayChunk = 1024;
constexpr int32_t kDelayFade = 512;
constexpr double kDelayGain = 0.5;

// Sum of the unread frames a source holds for a tag over all its chunks.
int32_t queuedFramesOfTag(const InputSource* s, int32_t tag)
{
    int32_t total = 0;
    for (const AudioChunk* c : s->chunks) {
        const ChunkChannel* ring = c->ringOf(tag);
        if (!ring)
            continue;
        for (const ChunkSegment* seg = ring->read; seg != ring->write; seg = seg->next)
            total += seg->frames;
    }
    return total;
}
} // namespace

// Works in a fixed order: pads first, because they replace the current segments, then ports and
// channels, then write chunks and the fast path, and delays last, because they need the largest
// latency over every port. Returns true when the rate, the latency or the channel layout differs
// from the previous call.
bool CAudioProcessBase::realignInputs()
{
    if (timeChangeCount > 0) {
        timeChangeCount = 0;
        prerollSources();
    }
    const int32_t oldLatency = latency;
    const double oldRate = sampleRate;
    sourceChangeCount = 0;
    latency = 0;
    bool changed = false;
    bool rateTaken = false;
    bool fastPossible = true;

    for (int32_t pi = 0; pi < ports.getCount();) {
        InputPort* port = ports[pi];
        for (int32_t si = 0; si < port->sources.getCount();) {
            InputSource* s = port->sources[si];
            // A source that has ended is kept while it still has frames in its current step. After
            // a removal the index stays put, since another source may now stand there.
            if (!s->live && s->frames == 0) {
                delete s;
                port->sources.remove(si);
                changed = true;
                continue;
            }
            ++si;
        }
        if (port->sources.getCount() == 0 && port->routeCount == 0) {
            port->active = false;
            // The port with index 0 outlives its last source and route and is only marked
            // inactive; other ports are deleted.
            if (port->index != 0) {
                delete port;
                ports.remove(pi);
                changed = true;
                continue;
            }
        }
        // The first source of the first port that has one sets the rate for the whole process.
        if (!rateTaken && port->sources.getCount() > 0) {
            sampleRate = port->sources[0]->chunkRate;
            samplePeriod = 1.0 / sampleRate;
            rateTaken = true;
        }
        // Group the current segments by channel number.
        int32_t counts[kMaxPortChannels] = {};
        int32_t groups[kMaxPortChannels] = {};
        bool any = false;
        for (InputSource* s : port->sources) {
            const int32_t n = std::min(*s->readChannelCount, kMaxChannelTags);
            for (int32_t k = 0; k < n; ++k) {
                const ChunkSegment* seg = s->current[k];
                // The tag divided by 16 gives the output port, so tag 35 belongs to port 2.
                // Segments of other output ports are left out of both the latency and the
                // channels.
                if (!seg || seg->tag / 16 != s->outputPort)
                    continue;
                // Taken before the group test, so a segment refused for its group still raises the
                // latency.
                latency = std::max(latency, seg->latency);
                const int32_t ch = channelOfTag(seg->tag);
                // The first segment found on a channel fixes its group; later segments of another
                // group on that channel are not counted and get no source slot below.
                if (counts[ch] > 0 && groups[ch] != seg->group)
                    continue;
                if (counts[ch] == 0)
                    groups[ch] = seg->group;
                ++counts[ch];
                any = true;
            }
        }
        const int32_t oldCount = port->channelCount;
        int32_t newCount = 0;
        port->sourceSlots.resize(0);
        if (any) {
            for (int32_t ch = 0; ch < kMaxPortChannels; ++ch) {
                if (counts[ch] == 0)
                    continue;
                PortChannel& pc = port->channels[newCount];
                // The entry still holds the values of the previous call, which is how a channel
                // replaced by another is noticed even when the channel count stays the same.
                if (pc.tag != ch || pc.group != groups[ch])
                    changed = true;
                pc.tag = ch;
                pc.group = groups[ch];
                pc.latency = latency;
                pc.sourceCount = counts[ch];
                pc.mixedHandle = -1;
                // A channel fed by two or more segments has to be mixed, which the one-to-one
                // copies of the fast path cannot express.
                if (counts[ch] > 1)
                    fastPossible = false;
                for (InputSource* s : port->sources) {
                    const int32_t n = std::min(*s->readChannelCount, kMaxChannelTags);
                    for (int32_t k = 0; k < n; ++k) {
                        // The test must match the counting pass above, so that each channel adds
                        // exactly sourceCount slots and the slots lie in channel order.
                        const ChunkSegment* seg = s->current[k];
                        if (seg && seg->tag / 16 == s->outputPort && channelOfTag(seg->tag) == ch &&
                            seg->group == groups[ch])
                            port->sourceSlots.append(&s->current[k]);
                    }
                }
                port->inputs[newCount] = reinterpret_cast<ChunkSegment*>(&pc);
                ++newCount;
            }
        } else {
            fastPossible = false;
        }
        if (newCount != oldCount) {
            // Entries beyond the new count lose their tag, so a stale one cannot pass for an
            // unchanged channel later.
            for (int32_t k = newCount; k < oldCount; ++k)
                port->channels[k].tag = -1;
            changed = true;
        }
        port->channelCount = newCount;
        ++pi;
    }
    if (!rateTaken) {
        sampleRate = 44100.0;
        samplePeriod = 1.0 / 44100.0;
    }
    // Latency is in frames and the shift in seconds: 441 frames at 44100 give 0.01.
    timeShift = useTimeShift ? latency / sampleRate : 0.0;

    for (InputPort* port : ports) {
        bool needChunks = port->changeCount > 0;
        for (int32_t r = 0; r < port->routeCount && !needChunks; ++r)
            needChunks = port->routes[r].writeChunk == nullptr;
        if (!needChunks)
            continue;
        port->changeCount = 0;
        // One route without a chunk is enough to start new chunks on all routes of the port, each
        // with one ring per current channel.
        for (int32_t r = 0; r < port->routeCount; ++r) {
            PortRoute& route = port->routes[r];
            route.writeChunk = route.feed->beginChunk(sampleRate);
            for (int32_t k = 0; k < port->channelCount; ++k) {
                const PortChannel& pc = port->channels[k];
                route.writeChunk->addRing(pc.tag, pc.group, pc.latency);
            }
        }
    }
    rebuildForwardList();

    // Every port needs a source here, and by the flag above each of its channels must have exactly
    // one segment.
    fastPath = fastPossible && ports.getCount() > 0 && mainPort && mainPort->sources.getCount() > 0;
    for (InputPort* port : ports)
        if (port->sources.getCount() == 0)
            fastPath = false;
    if (fastPath)
        rebuildFastLists();

    if (sampleRate != oldRate) {
        // Delay lines hold samples of the old rate, so they are emptied before they are used
        // again.
        insertLatencyDelays(true);
        return true;
    }
    insertLatencyDelays(false);
    return latency != oldLatency || changed;
}

// Slot k belongs to channel k only because realignInputs calls this when no channel has several
// segments. The copies store addresses inside sources and ports, not segments, so they follow a
// source as it advances but must be rebuilt once a source or port is deleted.
void CAudioProcessBase::rebuildFastLists()
{
    fastSources.resize(0);
    fastCopies.resize(0);
    for (InputPort* port : ports) {
        for (InputSource* s : port->sources)
            fastSources.append(s);
        const int32_t n = std::min(port->channelCount, port->sourceSlots.getCount());
        for (int32_t k = 0; k < n; ++k)
            fastCopies.append(FastCopy{port->sourceSlots[k], &port->inputs[k]});
    }
}

// Puts a pad in front of each source that starts late, as long as its offset in frames: 0.01 s at
// 44100 gives 441. Offsets that round to zero or less are left untouched.
void CAudioProcessBase::prerollSources()
{
    for (InputPort* port : ports) {
        for (InputSource* s : port->sources) {
            const int32_t d = (int32_t)roundHalfAway(s->timeOffset * s->chunkRate);
            if (d <= 0)
                continue;
            const int32_t count = *s->readChannelCount;
            // Every ring needs a free place before its read segment.
            bool room = count > 0;
            for (ChunkChannel* ring = s->readFirstChannel; room && ring && count > 0; ring = ring->nextChannel)
                room = ring->unreadCount() < kRingSegments - 1;
            if (!room)
                continue;
            for (ChunkChannel* ring = s->readFirstChannel; ring; ring = ring->nextChannel) {
                const int32_t tag = ring->read->tag;
                const int32_t pad = takeBuffer(d);
                if (pad < 0)
                    continue;
                // The pad is silent for as long as another source of the port has queued frames of
                // this tag, and the rest is filled from this source's own first buffer. With d =
                // 441 and 300 frames queued elsewhere, 300 are zeros and 141 are filled.
                int32_t f = 0;
                for (InputSource* other : port->sources)
                    if (other != s)
                        f = std::max(f, queuedFramesOfTag(other, tag));
                const int32_t zeros = std::min(f, d);
                if (zeros > 0)
                    dspContext->runJob(kTMBDK_fill0, zeros, 0.0, pad);
                if (d - zeros > 0) {
                    const int32_t at = tmbdkAdvance(pad, zeros);
                    if (ring->hasUnread())
                        dspContext->runJob(kTMBDK_filld, d - zeros, 0.0, at, ring->read->handle);
                    else
                        dspContext->runJob(kTMBDK_fill0, d - zeros, 0.0, at);
                }
                // Remembers which buffer is the pad of each tag, with -1 for none, so that
                // insertLatencyDelays can recognise it.
                if (!s->pads) {
                    s->pads = (int32_t*)allocMemory(sizeof(int32_t) * kMaxChannelTags);
                    for (int32_t i = 0; i < kMaxChannelTags; ++i)
                        s->pads[i] = -1;
                }
                s->pads[tag & 31] = pad;
                // Segments link forward only, so the predecessor is found by going once round the
                // ring. It takes just the pad's buffer and length, and moving read back to it
                // makes the pad play first.
                ChunkSegment* before = ring->read;
                while (before->next != ring->read)
                    before = before->next;
                before->handle = pad;
                before->frames = d;
                ring->read = before;
            }
            // The current pointers and the frame count still describe the segments behind the
            // pads, so both are taken again from the rings.
            ChunkChannel* ring = s->readFirstChannel;
            for (int32_t k = 0; k < count && ring; ++k, ring = ring->nextChannel)
                s->current[k] = ring->read;
            s->frames = s->readFirstChannel->hasUnread() ? s->readFirstChannel->read->frames : 0;
            // The step may not run past the end of the pad.
            if (s->frames > 0)
                stepFrames = std::min(stepFrames, s->frames);
            // Cleared so that a later call does not pad the source again.
            s->timeOffset = 0.0;
        }
    }
}

// Marks every delay record unused, claims those still needed, then deletes the rest. Records are
// kept by channel, so a line keeps its content when the channel moves to another position in the
// source.
void CAudioProcessBase::insertLatencyDelays(bool rateChanged)
{
    for (InputPort* port : ports) {
        for (InputSource* s : port->sources) {
            for (PortLatencyDelay* d : s->delays)
                if (d)
                    d->inUse = 0;
            bool skipped = false;
            const int32_t n = std::min(*s->readChannelCount, kMaxChannelTags);
            for (int32_t k = 0; k < n; ++k) {
                ChunkSegment* seg = s->current[k];
                if (!seg)
                    continue;
                if (s->pads) {
                    // A pad still playing gets no delay, and an existing delay of its channel is
                    // swept below. The pad table is kept until no current segment is a pad.
                    if (s->pads[seg->tag & 31] == seg->handle && seg->handle >= 0) {
                        skipped = true;
                        continue;
                    }
                    // Forgotten once passed, so a later segment that gets the same handle is not
                    // taken for the pad.
                    s->pads[seg->tag & 31] = -1;
                }
                if (seg->tag / 16 != s->outputPort)
                    continue;
                // With a largest latency of 512, a segment at 128 is delayed by 384 frames, and
                // one at 512 needs no delay.
                const int32_t diff = latency - seg->latency;
                if (diff <= 0)
                    continue;
                const int32_t ch = channelOfTag(seg->tag);
                PortLatencyDelay*& rec = s->delays[ch];
                if (!rec) {
                    rec = new PortLatencyDelay();
                    rec->line = new CModUtilDelay(dspContext, kDelayChunk, kDelayFade, true);
                } else if (rateChanged) {
                    rec->line->line.empty();
                }
                // Points at the slot rather than the segment, so runPortDelay sees whichever
                // segment is current when it runs.
                rec->segmentSlot = &s->current[k];
                rec->line->line.tapA.setDelay(diff, kDelayGain);
                rec->inUse = 1;
            }
            if (!skipped && s->pads) {
                freeMemory(s->pads);
                s->pads = nullptr;
            }
            for (PortLatencyDelay*& d : s->delays)
                if (d && !d->inUse) {
                    delete d;
                    d = nullptr;
                }
        }
    }
    // Rebuilt from scratch because the sweep may have deleted records the old list pointed to. The
    // sources keep the records; this list only refers to them.
    portDelays.resize(0);
    for (InputPort* port : ports)
        for (InputSource* s : port->sources)
            for (PortLatencyDelay* d : s->delays)
                if (d)
                    portDelays.append(d);
}

// Delays the current segment by one step. A buffer with a single reference is changed in place; a
// shared one is left intact for its other users and the result goes to a fresh buffer.
void CAudioProcessBase::runPortDelay(PortLatencyDelay* record)
{
    ChunkSegment* s = *record->segmentSlot;
    if (!s || s->frames <= 0 || s->handle < 0)
        return;
    PortDelayLine& line = record->line->line;
    const int32_t h = s->handle;
    // On a restart the first input sample is saved to the hold buffer. This has to come before the
    // line runs, since the in-place case overwrites that input.
    const bool holdNow = line.restart && line.holdFirstSample && line.holdBuffer >= 0;
    if (dspContext->bufferReferences(h) == 1) {
        if (holdNow && stepFrames != 0)
            dspContext->runJob(kTMBDK_copy, 1, 0.0, line.holdBuffer, h);
        line.process(h, h, stepFrames);
        return;
    }
    // The copy keeps the same offset inside its buffer, so the fresh buffer must have room for the
    // offset as well as the frames.
    const int32_t offset = tmbdkOffsetOf(h);
    TMBDKBufferHandle fresh = kTMBDKNoBuffer;
    if (CError* err = dspContext->acquireBuffer(offset + s->frames * 8, fresh)) {
        err->destroyAndDelete();
        return; // no buffer free: this step passes undelayed
    }
    const int32_t h2 = fresh + (offset << kTMBDKOffsetShift);
    if (holdNow) {
        if (stepFrames > 0) {
            dspContext->runJob(kTMBDK_copy, 1, 0.0, line.holdBuffer, h);
            line.process(h, h2, stepFrames);
        }
    } else {
        line.process(h, h2, stepFrames);
    }
    // Frames after this step are carried over undelayed, because later steps will read them from
    // the new buffer. With 512 frames and a step of 128, 384 are copied.
    if (s->frames > stepFrames)
        dspContext->runJob(kTMBDK_copy, s->frames - stepFrames, 0.0, tmbdkAdvance(h2, stepFrames),
                           tmbdkAdvance(h, stepFrames));
    // Gives up this segment's hold on the shared buffer only after the last job that reads it has
    // been issued.
    dspContext->releaseBuffer(h);
    s->handle = h2;
}

} // namespace tmb
