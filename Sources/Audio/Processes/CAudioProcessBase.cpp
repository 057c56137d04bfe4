/*
 * Runs one node of an audio graph in steps: it pulls buffers from its input sources, mixes them
 * for each port, applies parameter changes that are due, and passes results on to linked nodes.
 * Samples travel as reference-counted buffer handles through a queue of chunks per source, with
 * one ring per channel tag in every chunk. A step starts with gatherInputs, which settles
 * stepFrames, the length that mixing, forwarding and consuming all share. It ends with
 * consumeInputs, which forwards the inputs to child nodes, gives back what was read and moves on
 * to the next chunk. A node that is no leaf hands its links to its output children, or wires its
 * input straight through while it has none.
 */
#include "Audio/Processes/CAudioProcessBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamFilterDef.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CModUtilDelay.h"
#include "Audio/TMBDKArith.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tmb {

namespace {

// asSegment views a PortChannel as a ChunkSegment, so these fields must sit at the same offsets in
// both structs. Through that view, handle reads mixedHandle, and frames reads sourceCount, which
// is not a length.
static_assert(offsetof(PortChannel, tag) == offsetof(ChunkSegment, tag));
static_assert(offsetof(PortChannel, group) == offsetof(ChunkSegment, group));
static_assert(offsetof(PortChannel, latency) == offsetof(ChunkSegment, latency));
static_assert(offsetof(PortChannel, mixedHandle) == offsetof(ChunkSegment, handle));
static_assert(offsetof(PortChannel, sourceCount) == offsetof(ChunkSegment, frames));

constexpr int32_t kFlagBlock = 32;
constexpr int32_t kCellBlock = 16;

inline ChunkSegment* asSegment(PortChannel* channel) { return reinterpret_cast<ChunkSegment*>(channel); }

int32_t roundToInt(double v)
{
    return (int32_t)roundHalfAway(v);
}
} // namespace

// ---- rings and chunks --------------------------------------------------------

ChunkChannel::ChunkChannel()
{
    for (int32_t i = 0; i < kRingSegments; ++i) {
        // The segments form a circle through next, and the last one points back to the first. A
        // handle of -1 means the segment holds no buffer.
        segments[i] = ChunkSegment{0, 0, 0, -1, 0, &segments[(i + 1) % kRingSegments]};
    }
    read = write = &segments[0];
    nextChannel = nullptr;
}

void ChunkChannel::preset(int32_t tag, int32_t group, int32_t latency)
{
    // The tag, group and latency are stamped on every segment, so a reader that holds only a
    // segment pointer still knows which channel it belongs to.
    for (ChunkSegment& s : segments) {
        s.tag = tag;
        s.group = group;
        s.latency = latency;
    }
}

int32_t ChunkChannel::unreadCount() const
{
    int32_t n = 0;
    // Read equal to write means empty, so a count from here is at most kRingSegments - 1.
    for (const ChunkSegment* s = read; s != write; s = s->next)
        ++n;
    return n;
}

void ChunkChannel::drain(CTMBDKContext* context)
{
    // Gives back the buffers nobody has read and lets read catch up with write. The channel
    // description in the segments stays, so the ring can be filled again without another preset.
    while (read != write) {
        if (read->frames > 0 && read->handle >= 0)
            context->releaseBuffer(read->handle);
        read->frames = 0;
        read = read->next;
    }
}

AudioChunk::AudioChunk(CTMBDKContext* context, double rate) : sampleRate(rate), dspContext(context)
{
    // One ring exists even before any channel is added. Readers can therefore cache firstChannel
    // and call hasUnread on it while channelCount is still 0.
    firstChannel = new ChunkChannel();
}

AudioChunk::~AudioChunk()
{
    // Without channels the first ring is not yet in channels and has to be deleted on its own.
    // Otherwise channels[0] is that same ring and the loop covers it.
    if (channelCount == 0) {
        delete firstChannel;
        return;
    }
    for (int32_t i = 0; i < channelCount; ++i) {
        channels[i]->drain(dspContext);
        delete channels[i];
    }
}

ChunkChannel* AudioChunk::addRing(int32_t tag, int32_t group, int32_t latency)
{
    // Null comes back for a tag out of range, a full chunk or a tag that already has a ring, and
    // the chunk is left unchanged.
    if (tag < 0 || tag >= kMaxChannelTags || channelCount >= kMaxChannelTags || ringOf(tag))
        return nullptr;
    // byTag is only filled up to tagTableSize. With a table size of 2, adding tag 5 clears entries
    // 2 to 5 and raises the size to 6.
    if (tag >= tagTableSize) {
        for (int32_t t = tagTableSize; t <= tag; ++t)
            byTag[t] = nullptr;
        tagTableSize = tag + 1;
    }
    ChunkChannel* ring;
    // The first channel takes over the ring made in the constructor, so a firstChannel pointer
    // that a reader already holds stays valid. Later rings are chained behind the previous one in
    // the order they were added.
    if (channelCount == 0) {
        ring = firstChannel;
    } else {
        ring = new ChunkChannel();
        channels[channelCount - 1]->nextChannel = ring;
    }
    ring->preset(tag, group, latency);
    byTag[tag] = ring;
    channels[channelCount++] = ring;
    return ring;
}

bool AudioChunk::allRingsHaveData() const
{
    // A chunk without channels counts as having no data, which lets beginChunk replace it.
    if (channelCount == 0)
        return false;
    for (int32_t i = 0; i < channelCount; ++i)
        if (!channels[i]->hasUnread())
            return false;
    return true;
}

bool AudioChunk::anyRingHasData() const
{
    for (int32_t i = 0; i < channelCount; ++i)
        if (channels[i]->hasUnread())
            return true;
    return false;
}

// ---- sources -------------------------------------------------------------------

InputSource::InputSource(CTMBDKContext* context, double offset, int32_t acceptedPort, int32_t* counter)
    : timeOffset(offset), outputPort(acceptedPort), dspContext(context), changeCounter(counter)
{
    // This chunk has no rings and its rate is a placeholder. The first beginChunk call finds it
    // without data and puts a chunk with the writer's rate in its place.
    AudioChunk* chunk = new AudioChunk(context, 44100.0);
    chunks.append(chunk);
    writeChunk = chunk;
    pointAtReadChunk();
}

InputSource::~InputSource()
{
    for (PortLatencyDelay*& d : delays) {
        deletePooled(d);
        d = nullptr;
    }
    for (AudioChunk* c : chunks)
        delete c;
    chunks.releaseStorage();
    if (pads)
        freeMemory(pads);
}

void InputSource::pointAtReadChunk()
{
    // Caches pointers into the front chunk, so it must be called whenever chunks[0] is replaced or
    // removed, or the reader would follow pointers into a deleted chunk. The channel count is kept
    // by address, so rings added later are seen.
    AudioChunk* c = chunks[0];
    readChannelCount = &c->channelCount;
    readFirstChannel = c->firstChannel;
}

AudioChunk* InputSource::beginChunk(double rate)
{
    // Chunks at the end of the queue that lack data in some ring are thrown away before the new
    // one is added. A queue of one filled and one empty chunk loses the empty one, keeps the
    // filled one and gets the new chunk behind it.
    for (;;) {
        AudioChunk* last = chunks[chunks.getCount() - 1];
        if (last->allRingsHaveData()) {
            writeChunk = new AudioChunk(dspContext, rate);
            chunks.append(writeChunk);
            return writeChunk;
        }
        delete last;
        chunks.removeLast();
        // The reader's own chunk has gone too, so its cached pointers are renewed and the marker
        // is set. The next readSource then reports the first data as the start of a new chunk.
        if (chunks.getCount() == 0) {
            writeChunk = new AudioChunk(dspContext, rate);
            chunks.append(writeChunk);
            pointAtReadChunk();
            newChunkMarker[0] = 1;
            newChunkMarker[1] = -1;
            return writeChunk;
        }
    }
}

void InputSource::resizeChunkQueue(int32_t n)
{
    // At least one chunk always remains, because reader and writer both depend on chunks[0]
    // existing. Trimming from the end also leaves the front chunk, the one being read, in place.
    if (n < 1)
        n = 1;
    while (chunks.getCount() > n) {
        delete chunks[chunks.getCount() - 1];
        chunks.removeLast();
    }
    while (chunks.getCount() < n) {
        AudioChunk* c = new AudioChunk(dspContext, writeChunk ? writeChunk->sampleRate : 44100.0);
        chunks.append(c);
    }
    writeChunk = chunks[chunks.getCount() - 1];
    pointAtReadChunk();
}

void InputSource::dropQueued()
{
    bool dropped = false;
    // Chunks are removed from the front until only the newest is left, and that one keeps its
    // rings, so a writer that holds a pointer to it can carry on.
    while (chunks.getCount() > 1) {
        delete chunks[0];
        chunks.remove(0);
        dropped = true;
    }
    if (dropped) {
        pointAtReadChunk();
        newChunkMarker[0] = 1;
        newChunkMarker[1] = -1;
    }
    AudioChunk* c = chunks[0];
    for (int32_t i = 0; i < c->channelCount; ++i)
        c->channels[i]->drain(dspContext);
    // These pointers may lead into segments of chunks that were just deleted, so they are cleared
    // until the next readSource sets them.
    for (ChunkSegment*& s : current)
        s = nullptr;
    frames = 0;
}

bool InputSource::write(int32_t tag, int32_t handle, int32_t n)
{
    ChunkChannel* ring = writeChunk ? writeChunk->ringOf(tag) : nullptr;
    return ring && ring->push(handle, n);
}

// ---- ports ---------------------------------------------------------------------

InputPort::InputPort(int32_t portIndex) : index(portIndex)
{
    for (PortChannel& c : channels)
        c = PortChannel{-1, 0, 0, -1, 0};
}

InputPort::~InputPort()
{
    for (int32_t k = 0; k < channelCount; ++k) {
        // A mixed buffer is only held within a step; nothing to release here.
        channels[k].mixedHandle = -1;
    }
    // The port owns its sources. The feed pointers kept in links and routes of other nodes only
    // refer to them.
    for (InputSource* s : sources)
        delete s;
    sources.releaseStorage();
    sourceSlots.releaseStorage();
}

InputSource* InputPort::findSourceByFeed(const InputSource* feed) const
{
    // The feed is only compared, never dereferenced. Null means this port does not have that
    // source.
    for (InputSource* s : sources)
        if (s == feed)
            return s;
    return nullptr;
}

// ---- bindings --------------------------------------------------------------------

double ParamBinding::valueAt(int32_t g, int32_t e, double fallback) const
{
    if (!values.hasValues)
        return fallback;
    if (const double* v = values.getElement(g, e))
        return v[0];
    return fallback;
}

// ---- process ---------------------------------------------------------------------

bool CAudioProcessBase::lockstep = true;

CAudioProcessBase::CAudioProcessBase() = default;

CAudioProcessBase::~CAudioProcessBase()
{
    // Listeners go first, because each was registered with pointers to pendingEvents,
    // eventsPending and the values inside a binding, all of which are torn down further on. The
    // successor is read before the listener is given up.
    for (CAudioParamListener* l = listeners; l;) {
        CAudioParamListener* next = l->ownerNext;
        CAudioParamCollector::removeListener(l);
        l = next;
    }
    listeners = nullptr;
    if (env && env->paramCollector)
        for (CString* alias : aliasNames)
            env->paramCollector->releaseAlias(*alias);
    aliasNames.clear();
    for (TimedFlag* block : flagBlocks)
        freeMemory(block);
    flagBlocks.releaseStorage();
    for (int32_t* block : cellBlocks)
        freeMemory(block);
    cellBlocks.releaseStorage();
    for (auto it = bindings.begin(); it != bindings.end(); ++it)
        delete it->value.binding;
    bindings.clear();
    for (CAudioParamFilter* f : filters)
        f->destroyAndDelete();
    filters.releaseStorage();
    for (InputPort* p : ports)
        delete p;
    ports.releaseStorage();
    pendingEvents.clear();
}

int32_t CAudioProcessBase::takeBuffer(int32_t frames)
{
    // Asks for 8 units per frame and for at least one frame, so 64 frames request 512. A failure
    // destroys the error object and is reported as -1, which callers must test for.
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    if (CError* err = dspContext->acquireBuffer(std::max(frames, 1) * 8, h)) {
        err->destroyAndDelete();
        return -1;
    }
    return h;
}

InputPort* CAudioProcessBase::findPort(int32_t index) const
{
    for (InputPort* p : ports)
        if (p->index == index)
            return p;
    return nullptr;
}

InputPort* CAudioProcessBase::findOrMakePort(int32_t index)
{
    if (InputPort* p = findPort(index))
        return p;
    InputPort* p = new InputPort(index);
    ports.append(p);
    // The fast path works from lists built for the previous set of ports, so a new port turns it
    // off and gatherInputs takes the general route.
    fastPath = false;
    if (index == 0 && !mainPort)
        mainPort = p;
    return p;
}

void CAudioProcessBase::makeSource(InputPort* port, InputSource*& out, int32_t acceptedPort, double writerTime)
{
    // The offset is the writer's time minus this node's own stream time: a writer at 2.5 feeding a
    // node at 2.0 gives 0.5. Only an offset of at least kTimeChangeEpsilon in either direction
    // counts as a time change.
    const double offset = writerTime - streamTime;
    InputSource* s = new InputSource(dspContext, offset, acceptedPort, &port->changeCount);
    port->sources.append(s);
    port->active = true;
    if (std::fabs(offset) >= kTimeChangeEpsilon)
        ++timeChangeCount;
    fastPath = false;
    out = s;
}

InputSource* CAudioProcessBase::openInput(int32_t portIndex, int32_t acceptedOutputPort, double time)
{
    InputPort* port = findOrMakePort(portIndex);
    InputSource* s = nullptr;
    makeSource(port, s, acceptedOutputPort, time);
    fastPath = false;
    return s;
}

// Records the link and then lets whichever node really produces the sound carry it out. A leaf
// opens a source in the target, a node with output children passes the call down to them, and one
// without children links its input port 0 directly to the target. A null target or a full link
// table leaves everything as it was.
void CAudioProcessBase::connectTo(CAudioProcessBase* target, int32_t targetPort, int32_t outputPort)
{
    if (!target || links.getCount() >= kMaxProcessLinks)
        return;
    links.append(ProcessLink{target, targetPort, outputPort, nullptr});
    linkCount = links.getCount();
    lastLinkIndex = linkCount - 1;
    if (isLeaf) {
        InputPort* port = target->findOrMakePort(targetPort);
        InputSource* s = nullptr;
        target->makeSource(port, s, outputPort, streamTime);
        links[lastLinkIndex].feed = s;
        // Gives the source a chunk with one ring for each output channel at once. emitOutputs
        // looks rings up by tag and skips a link whose chunk has none for it.
        AudioChunk* chunk = s->beginChunk(outputRate);
        for (int32_t i = 0; i < outputChannelCount; ++i) {
            const OutputChannel& oc = outputChannels[i];
            chunk->addRing(oc.tag, oc.group, oc.latency);
        }
        writeChunks[lastLinkIndex] = chunk;
    } else if (outputChildren.getCount() == 0) {
        linkInputToChild(0, target, targetPort);
    } else {
        for (CAudioProcessBase* child : outputChildren)
            child->connectTo(target, targetPort, outputPort);
    }
}

void CAudioProcessBase::endSource(CAudioProcessBase* target, int32_t targetPort, InputSource* feed)
{
    InputPort* port = target->findOrMakePort(targetPort);
    // The source is only marked as ended, not deleted, so buffers still queued in it are played
    // out. Once it runs dry, readSource counts it as a source change instead of waiting for it.
    if (InputSource* s = port->findSourceByFeed(feed))
        s->live = false;
}

void CAudioProcessBase::disconnectFrom(CAudioProcessBase* target, int32_t targetPort, int32_t outputPort)
{
    int32_t found = -1;
    // Only the first matching link is taken, so a connection that was made twice has to be removed
    // twice.
    for (int32_t i = 0; i < linkCount; ++i) {
        const ProcessLink& l = links[i];
        if (l.target == target && l.targetPort == targetPort && l.outputPort == outputPort) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return;
    if (isLeaf) {
        endSource(target, targetPort, links[found].feed);
    } else if (outputChildren.getCount() == 0) {
        unlinkInputFromChild(0, target, targetPort);
    } else {
        for (CAudioProcessBase* child : outputChildren)
            child->disconnectFrom(target, targetPort, outputPort);
    }
    links.remove(found);
    // writeChunks runs parallel to links and must be shifted with it. After link 1 is removed, the
    // chunk of former link 2 has to sit in slot 1, or emitOutputs would write to the wrong target.
    for (int32_t i = found; i < kMaxProcessLinks - 1; ++i)
        writeChunks[i] = writeChunks[i + 1];
    writeChunks[kMaxProcessLinks - 1] = nullptr;
    linkCount = links.getCount();
    lastLinkIndex = linkCount - 1;
}

void CAudioProcessBase::disconnectAll()
{
    while (linkCount > 0) {
        const ProcessLink l = links[0];
        if (isLeaf) {
            endSource(l.target, l.targetPort, l.feed);
        } else if (outputChildren.getCount() == 0) {
            unlinkInputFromChild(0, l.target, l.targetPort);
        } else {
            for (CAudioProcessBase* child : outputChildren)
                child->disconnectFrom(l.target, l.targetPort, l.outputPort);
        }
        links.remove(0);
        for (int32_t i = 0; i < kMaxProcessLinks - 1; ++i)
            writeChunks[i] = writeChunks[i + 1];
        writeChunks[kMaxProcessLinks - 1] = nullptr;
        linkCount = links.getCount();
    }
    lastLinkIndex = -1;
    outputChildren.releaseStorage();
    // The children fed from this node's input ports are cut off as well, by ending their sources.
    // forwardList is emptied afterwards because its entries point into the routes dropped here.
    for (InputPort* port : ports) {
        for (int32_t r = 0; r < port->routeCount; ++r) {
            PortRoute& route = port->routes[r];
            endSource(route.child, route.childPort, route.feed);
        }
        port->routeCount = 0;
    }
    forwardList.releaseStorage();
}

void CAudioProcessBase::linkInputToChild(int32_t portIndex, CAudioProcessBase* child, int32_t childPort)
{
    InputPort* port = findOrMakePort(portIndex);
    if (!child || port->routeCount >= kMaxPortRoutes)
        return;
    PortRoute& route = port->routes[port->routeCount++];
    route = PortRoute{child, childPort, nullptr, nullptr};
    port->active = true;
    InputPort* target = child->findOrMakePort(childPort);
    child->makeSource(target, route.feed, 0, streamTime);
    // While source changes are pending, the port's channel list may be out of date, so no rings
    // are made from it. The route keeps a null writeChunk, and forwardPort skips it until one is
    // set.
    if (sourceChangeCount > 0)
        return;
    route.writeChunk = route.feed->beginChunk(sampleRate);
    for (int32_t k = 0; k < port->channelCount; ++k) {
        const PortChannel& pc = port->channels[k];
        route.writeChunk->addRing(pc.tag, pc.group, pc.latency);
    }
    if (fastPath)
        rebuildForwardList();
}

void CAudioProcessBase::unlinkInputFromChild(int32_t portIndex, CAudioProcessBase* child, int32_t childPort)
{
    InputPort* port = findPort(portIndex);
    if (!port)
        return;
    int32_t found = -1;
    for (int32_t r = 0; r < port->routeCount; ++r)
        if (port->routes[r].child == child && port->routes[r].childPort == childPort) {
            found = r;
            break;
        }
    if (found < 0)
        return;
    endSource(child, childPort, port->routes[found].feed);
    for (int32_t r = found; r < port->routeCount - 1; ++r)
        port->routes[r] = port->routes[r + 1];
    --port->routeCount;
    // The forward list points at route fields: keep it in step at once.
    rebuildForwardList();
}

void CAudioProcessBase::linkChildToOutput(CAudioProcessBase* child)
{
    outputChildren.append(child);
    const bool first = outputChildren.getCount() == 1;
    // Without output children each link was wired straight through from input port 0. The first
    // child ends that wiring, or the target would hear the unprocessed input next to the child's
    // output. Further children are simply added to every link.
    for (int32_t i = 0; i < linkCount; ++i) {
        const ProcessLink l = links[i];
        if (first)
            unlinkInputFromChild(0, l.target, l.targetPort);
        child->connectTo(l.target, l.targetPort, l.outputPort);
    }
}

void CAudioProcessBase::unlinkChildFromOutput(CAudioProcessBase* child)
{
    int32_t found = -1;
    for (int32_t i = 0; i < outputChildren.getCount(); ++i)
        if (outputChildren[i] == child) {
            found = i;
            break;
        }
    if (found < 0)
        return;
    for (int32_t i = 0; i < linkCount; ++i) {
        const ProcessLink l = links[i];
        child->disconnectFrom(l.target, l.targetPort, l.outputPort);
    }
    outputChildren.remove(found);
    // With the last child gone, the straight connection from input port 0 to every target is
    // restored, the reverse of what linkChildToOutput did for the first child.
    if (outputChildren.getCount() == 0)
        for (int32_t i = 0; i < linkCount; ++i)
            linkInputToChild(0, links[i].target, links[i].targetPort);
}

void CAudioProcessBase::rebuildForwardList()
{
    forwardList.resize(0);
    // Entries hold the addresses of writeChunk and channelCount rather than their values, so a new
    // chunk or channel count is picked up without a rebuild. A route that moves within the array
    // does need one.
    for (InputPort* port : ports)
        for (int32_t r = 0; r < port->routeCount; ++r)
            forwardList.append(ForwardEntry{&port->routes[r].writeChunk, port->inputs, &port->channelCount});
}

void CAudioProcessBase::reset()
{
    // Clears queued audio and the contents of the delay lines. Links, routes and sources stay
    // connected.
    for (InputPort* port : ports)
        for (InputSource* s : port->sources)
            s->dropQueued();
    for (PortLatencyDelay* d : portDelays) {
        PortDelayLine& line = d->line->line;
        line.empty();
    }
}

// ---- processing step ---------------------------------------------------------------

void CAudioProcessBase::readSource(InputSource* s, InputPort* /*port*/, bool& wait)
{
    ChunkChannel* r = s->readFirstChannel;
    const int32_t count = *s->readChannelCount;
    ChunkChannel* ring = r;
    // Notes for each channel the segment that this step reads.
    for (int32_t k = 0; k < count && ring; ++k, ring = ring->nextChannel)
        s->current[k] = ring->read;
    // The first ring alone decides how many frames the source offers. The other rings are taken to
    // run in step with it.
    const int32_t f = (count > 0 && r->hasUnread()) ? r->read->frames : 0;
    // The marker turns the sign negative for the first data of a new chunk. With {1, -1}, 64
    // frames become 63 ^ -1 = -64, while 0 becomes -1 ^ -1 = 0 and still means no data. With {0,
    // 0} the count passes unchanged.
    s->frames = (f - s->newChunkMarker[0]) ^ s->newChunkMarker[1];
    if (s->frames > 0) {
        // The step is as long as the shortest source allows: with 64 and 48 frames on offer it is
        // 48, and the remaining 16 wait for the next step.
        stepFrames = std::min(stepFrames, s->frames);
    } else if (s->frames < 0) {
        // A new chunk may differ in channel count or rate, so both are taken over and the change
        // is counted, which makes realignAndApplyEvents call realignInputs. The sign is then
        // removed so that frames is a plain length again.
        AudioChunk* c = s->readChunk();
        s->channelCount = c->channelCount;
        s->chunkRate = c->sampleRate;
        ++sourceChangeCount;
        if (s->changeCounter)
            ++*s->changeCounter;
        s->frames = -s->frames;
        stepFrames = std::min(stepFrames, s->frames);
    } else if (s->live) {
        // A live source without data holds up the whole step. Gathering stops and nothing is
        // consumed, so the node can try again once more has been written.
        wait = true;
    } else {
        ++sourceChangeCount;
        if (s->changeCounter)
            ++*s->changeCounter;
    }
}

void CAudioProcessBase::realignAndApplyEvents()
{
    // After a realignment all groups count as changed, hence masks of -1. Setting eventsApplied
    // makes applyDueEvents clear those masks once update has seen them.
    if (sourceChangeCount > 0 && realignInputs()) {
        realigned = true;
        for (auto it = bindings.begin(); it != bindings.end(); ++it)
            if (it->value.mask)
                *it->value.mask = -1;
        eventsApplied = true;
        applyDueEvents();
    } else if (eventsPending) {
        applyDueEvents();
    }
    // The delays run last because applyDueEvents may still shorten stepFrames.
    for (PortLatencyDelay* d : portDelays)
        runPortDelay(d);
}

bool CAudioProcessBase::gatherMixedInputs()
{
    stepFrames = kNoStepFrames;
    bool wait = false;
    for (InputPort* port : ports)
        for (InputSource* s : port->sources) {
            readSource(s, port, wait);
            if (wait)
                return false;
        }
    // The start value is still there, so no source offered any frames. This covers a node without
    // sources and one whose sources have all ended.
    if (stepFrames == kNoStepFrames)
        return false;
    realignAndApplyEvents();
    setMixedInputs();
    return true;
}

bool CAudioProcessBase::gatherInputs()
{
    if (!fastPath)
        return gatherMixedInputs();
    stepFrames = kNoStepFrames;
    bool wait = false;
    for (InputSource* s : fastSources) {
        readSource(s, nullptr, wait);
        if (wait)
            return false;
    }
    if (stepFrames == kNoStepFrames)
        return false;
    realignAndApplyEvents();
    // Checked a second time because the realignment or update may have switched the fast path off,
    // and then the prepared copies no longer apply.
    if (fastPath) {
        for (const FastCopy& c : fastCopies)
            *c.to = *c.from;
    } else {
        setMixedInputs();
    }
    return true;
}

void CAudioProcessBase::setMixedInputs()
{
    // sourceSlots is one flat list that holds the sources of channel 0, then those of channel 1
    // and so on. With source counts 1 and 3, channel 0 uses slot 0 and channel 1 uses slots 1 to
    // 3. The walk stops if the list is too short for a channel.
    for (InputPort* port : ports) {
        int32_t slot = 0;
        for (int32_t k = 0; k < port->channelCount; ++k) {
            PortChannel& pc = port->channels[k];
            const int32_t count = pc.sourceCount;
            if (slot + count > port->sourceSlots.getCount())
                break;
            // A single source needs no mixing: the input points straight at its ring segment, and
            // no extra reference is taken.
            if (count == 1) {
                port->inputs[k] = *port->sourceSlots[slot];
                ++slot;
                continue;
            }
            int32_t a = sharedSum(port->sourceSlots.at(slot), count, def && def->isWeightedInput);
            if (a < 0) {
                // No buffer free: the first source stands in for the sum.
                a = (*port->sourceSlots[slot])->handle;
                // consumeInputs releases mixedHandle after the step, so the borrowed source buffer
                // needs a reference of its own to balance that.
                dspContext->retainBuffer(a);
            }
            pc.mixedHandle = a;
            port->inputs[k] = asSegment(&pc);
            slot += count;
        }
    }
}

// Lets nodes that mix the same buffers share one result. Entries match on context, step length,
// averaging and the source handles in order, so A, B does not match B, A. The caller receives its
// own reference either way, and -1 if no buffer was free.
int32_t CAudioProcessBase::sharedSum(ChunkSegment** const* entries, int32_t count, bool average)
{
    if (!SharedMixes::sharing || !env || env->held.depth <= 0 || count > SharedMixes::kMaxSources)
        return sumSegments(entries, count, average);
    SharedMixes& mixes = env->mixes;
    int32_t sources[SharedMixes::kMaxSources];
    for (int32_t i = 0; i < count; ++i) {
        sources[i] = (*entries[i])->handle;
        if (sources[i] < 0)
            return sumSegments(entries, count, average);
    }
    // The sources are held by this port's own rings, and every entry holds
    // its own: equal handles are the same samples.
    for (int32_t e = 0; e < mixes.count; ++e) {
        const SharedMixes::Entry& m = mixes.entries[e];
        if (m.context != dspContext || m.frames != stepFrames || m.count != count || m.average != average)
            continue;
        bool same = true;
        for (int32_t i = 0; i < count && same; ++i)
            same = m.sources[i] == sources[i];
        if (same) {
            dspContext->retainBuffer(m.sum);
            ++mixes.reused;
            return m.sum;
        }
    }
    const int32_t sum = sumSegments(entries, count, average);
    // With the table full the sum is still valid for this caller. It is just not kept for others.
    if (sum < 0 || mixes.count == SharedMixes::kMaxEntries)
        return sum;
    SharedMixes::Entry& m = mixes.entries[mixes.count++];
    m = SharedMixes::Entry{dspContext, stepFrames, count, average, {}, sum};
    // The entry holds a reference to the sum besides the caller's, and one to each source. Without
    // the latter a source handle could be freed and reused for other samples, and a later
    // comparison would match wrongly.
    dspContext->retainBuffer(sum);
    for (int32_t i = 0; i < count; ++i) {
        m.sources[i] = sources[i];
        dspContext->retainBuffer(sources[i]);
    }
    return sum;
}

bool SharedMixes::sharing = true;

void ProcessEnv::releaseMixes()
{
    // Gives back exactly what sharedSum retained for each entry, the sources and the sum, through
    // the context each entry was made with.
    for (int32_t e = 0; e < mixes.count; ++e) {
        SharedMixes::Entry& m = mixes.entries[e];
        for (int32_t i = 0; i < m.count; ++i)
            m.context->releaseBuffer(m.sources[i]);
        m.context->releaseBuffer(m.sum);
    }
    mixes.count = 0;
}

int32_t CAudioProcessBase::sumSegments(ChunkSegment** const* entries, int32_t count, bool average)
{
    // Left to right in jobs of up to four buffers: the first four by one
    // add4, each further three with the running sum by another, the rest
    // (one to three buffers) by the final job, which scales by 1/n when
    // averaging.
    const int32_t n = stepFrames;
    // Six sources show the flow: the first three fill list, the fourth triggers an add4 whose
    // result becomes list[0], the fifth and sixth fill the list again, and the final add3 yields
    // the sum. When averaging, only that last job scales, here by 1/6.
    int32_t list[3] = {-1, -1, -1};
    int32_t held = 0;
    bool partial = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t d = (*entries[i])->handle;
        if (held < 3) {
            list[held++] = d;
            continue;
        }
        const int32_t e = takeBuffer(n);
        // The running sum is the only buffer owned here, so it alone is released on failure. The
        // source buffers still belong to their rings.
        if (e < 0) {
            if (partial)
                dspContext->releaseBuffer(list[0]);
            return -1;
        }
        dspContext->runJob(kTMBDK_add4, n, 0.0, e, list[0], list[1], list[2], d);
        if (partial)
            dspContext->releaseBuffer(list[0]);
        partial = true;
        list[0] = e;
        held = 1;
    }
    // Counts such as 4 or 7 end exactly on an add4, so without averaging the running sum already
    // is the result and needs no copy.
    if (held == 1 && partial && !average)
        return list[0]; // the partial sum keeps its reference
    const int32_t a = takeBuffer(n);
    if (a >= 0) {
        const double c = 1.0 / count;
        if (average && held == 1)
            dspContext->runJob(kTMBDK_mulc, n, c, a, list[0]);
        else if (held == 1)
            dspContext->runJob(kTMBDK_copy, n, 0.0, a, list[0]);
        else if (held == 2)
            dspContext->runJob(average ? kTMBDK_add2mul : kTMBDK_add2, n, c, a, list[0], list[1]);
        else
            dspContext->runJob(average ? kTMBDK_add3mul : kTMBDK_add3, n, c, a, list[0], list[1], list[2]);
    }
    // The last job has read the running sum by now, so its reference goes. This also happens when
    // no result buffer was free and -1 is returned.
    if (partial)
        dspContext->releaseBuffer(list[0]);
    return a;
}

void CAudioProcessBase::forwardPort(InputPort* port)
{
    for (int32_t r = 0; r < port->routeCount; ++r) {
        AudioChunk* chunk = port->routes[r].writeChunk;
        if (!chunk)
            continue;
        for (int32_t k = 0; k < port->channelCount; ++k) {
            const ChunkSegment* in = port->inputs[k];
            ChunkChannel* ring = in ? chunk->ringOf(port->channels[k].tag) : nullptr;
            // A reference is taken only for a push that succeeded, one per ring, so a full ring
            // leaves the count unchanged. Channels without a buffer are not forwarded.
            if (ring && in->handle >= 0 && ring->push(in->handle, stepFrames))
                dspContext->retainBuffer(in->handle);
        }
    }
}

void CAudioProcessBase::consumeSource(InputSource* s)
{
    ChunkChannel* r = s->readFirstChannel;
    const bool hasData = *s->readChannelCount > 0 && r->hasUnread();
    bool movedChunk = false;
    if (hasData) {
        ChunkSegment* seg = r->read;
        // The first ring decides for all rings whether the segment is used up. If 48 of 64 frames
        // are consumed, 16 remain and each handle is advanced by 48. If nothing remains, the
        // buffers are released and every ring moves to its next segment.
        seg->frames -= stepFrames;
        if (seg->frames > 0) {
            seg->handle = tmbdkAdvance(seg->handle, stepFrames);
            for (ChunkChannel* ring = r->nextChannel; ring; ring = ring->nextChannel)
                if (ring->hasUnread()) {
                    ring->read->frames -= stepFrames;
                    ring->read->handle = tmbdkAdvance(ring->read->handle, stepFrames);
                }
        } else {
            dspContext->releaseBuffer(seg->handle);
            seg->frames = 0;
            r->read = seg->next;
            for (ChunkChannel* ring = r->nextChannel; ring; ring = ring->nextChannel)
                if (ring->hasUnread()) {
                    ChunkSegment* rs = ring->read;
                    rs->frames = 0;
                    dspContext->releaseBuffer(rs->handle);
                    ring->read = rs->next;
                }
        }
    }
    // The front chunk is empty and another one waits, so the reader moves on. With a single chunk
    // left the queue stays as it is, since chunks[0] must exist. The marker makes the next
    // readSource announce the new chunk.
    if (!r->hasUnread() && s->chunks.getCount() > 1) {
        delete s->chunks[0];
        s->chunks.remove(0);
        s->pointAtReadChunk();
        s->newChunkMarker[0] = 1;
        s->newChunkMarker[1] = -1;
        movedChunk = true;
    }
    // Without a switch the chunk is no longer new, so later reads deliver plain positive lengths.
    if (!movedChunk) {
        s->newChunkMarker[0] = 0;
        s->newChunkMarker[1] = 0;
    }
}

bool CAudioProcessBase::consumeInputs()
{
    // True means that every source is empty and has no further chunk waiting, which also holds for
    // a node without sources.
    bool result = true;
    for (InputPort* port : ports) {
        // Forwarding must come first, because the lines below release the mixed buffers and the
        // ring buffers that the port's inputs refer to.
        forwardPort(port);
        for (int32_t k = 0; k < port->channelCount; ++k) {
            PortChannel& pc = port->channels[k];
            // Only channels with several sources own a mixed buffer. With one source the input is
            // the ring's own segment, whose reference consumeSource gives back.
            if (pc.sourceCount > 1 && pc.mixedHandle >= 0) {
                dspContext->releaseBuffer(pc.mixedHandle);
                pc.mixedHandle = -1;
            }
        }
        for (InputSource* s : port->sources) {
            consumeSource(s);
            const bool finished = !s->readFirstChannel->hasUnread() && s->chunks.getCount() == 1;
            result = result && finished;
        }
    }
    return result;
}

void CAudioProcessBase::prepareOutputChunks()
{
    for (int32_t i = 0; i < linkCount; ++i) {
        // Only leaves open a feed of their own in connectTo. Links without one are served by the
        // output children or by the direct route.
        InputSource* feed = links[i].feed;
        if (!feed)
            continue;
        AudioChunk* chunk = feed->beginChunk(outputRate);
        for (int32_t c = 0; c < outputChannelCount; ++c)
            chunk->addRing(outputChannels[c].tag, outputChannels[c].group, outputChannels[c].latency);
        writeChunks[i] = chunk;
    }
}

// Takes over the caller's reference to each handle. The first successful push uses it, and every
// further link retains one more before pushing, so three links cost two extra references. A failed
// push undoes its own retain, and a buffer that no ring accepted is released at the end.
void CAudioProcessBase::emitOutputs(const int32_t* handles, int32_t frames)
{
    for (int32_t c = 0; c < outputChannelCount; ++c) {
        const int32_t h = handles[c];
        if (h < 0)
            continue;
        int32_t given = 0;
        for (int32_t i = 0; i < linkCount; ++i) {
            AudioChunk* chunk = writeChunks[i];
            ChunkChannel* ring = chunk ? chunk->ringOf(outputChannels[c].tag) : nullptr;
            if (!ring)
                continue;
            if (given > 0)
                dspContext->retainBuffer(h);
            if (ring->push(h, frames)) {
                ++given;
            } else if (given > 0) {
                dspContext->releaseBuffer(h);
            }
        }
        if (given == 0)
            dspContext->releaseBuffer(h);
    }
}

// ---- parameters ------------------------------------------------------------------------

const void* CAudioProcessBase::takePrivateCell()
{
    // A new zeroed block starts at every multiple of kCellBlock: cells 0 to 15 lie in the first
    // block, cell 16 opens the second. Blocks do not move, so a cell's address can serve as a
    // unique key for a private binding.
    if (cellsUsed % kCellBlock == 0) {
        int32_t* block = (int32_t*)allocMemory(sizeof(int32_t) * kCellBlock);
        for (int32_t i = 0; i < kCellBlock; ++i)
            block[i] = 0;
        cellBlocks.append(block);
    }
    int32_t* cell = cellBlocks[cellBlocks.getCount() - 1] + (cellsUsed % kCellBlock);
    ++cellsUsed;
    return cell;
}

void CAudioProcessBase::bindParam(int32_t index, ParamBinding*& binding, int32_t* mask)
{
    if (!def)
        return;
    auto* node = def->allocsByIndex.find(index);
    if (!node || !node->value)
        return;
    bindAlloc(node->value, binding, mask);
}

void CAudioProcessBase::bindAlloc(CAudioParamAllocDef* alloc, ParamBinding*& binding, int32_t* mask)
{
    if (!alloc || !def || !name)
        return;
    // The definition supplies the defaults, and a scope overrides group and element separately,
    // each only if it was given.
    bool g0 = def->isGroup0;
    bool e0 = def->isElement0;
    if (alloc->scope) {
        if (alloc->scope->group0Given)
            g0 = alloc->scope->group0;
        if (alloc->scope->element0Given)
            e0 = alloc->scope->element0;
    }
    // The lookup name is the process name, a dot and the parameter name, so "Lfo" and "Rate" make
    // "Lfo.Rate".
    CString fullName(*name);
    fullName.append(CString("."));
    fullName.append(alloc->paramName);
    CAudioParamCollector* collector = env ? env->paramCollector : nullptr;
    const bool global = alloc->paramDef && alloc->paramDef->getInfo().isGlobal;
    if (collector && (collector->isAlias(fullName) || global)) {
        CAudioParam* param = collector->getParamByAlias(fullName);
        // A parameter that is already bound shares its binding. The mask and scope from the first
        // call stay in force.
        if (auto* existing = bindings.find(param)) {
            binding = existing->value.binding;
            return;
        }
        auto* node = bindings.findOrInsert(param);
        node->value.binding = new ParamBinding();
        node->value.mask = mask;
        ParamBinding* b = node->value.binding;
        b->key = param;
        b->isGroup0 = g0;
        b->isElement0 = e0;
        binding = b;
        // A filter of -1 names no particular group or element. Otherwise the listener is
        // registered for this process's own group and element.
        const int32_t gf = (!isGroupBound || useAllParamGroups || g0) ? -1 : group;
        const int32_t ef = (useAllParamElements || e0) ? -1 : element;
        if (CAudioParamListener* l =
                collector->addListener(param, &pendingEvents, &b->values, &eventsPending, gf, ef)) {
            l->ownerNext = listeners;
            listeners = l;
        }
        return;
    }
    // A parameter that is neither an alias nor global gets a binding under its own cell address.
    // No listener is added for it, and its values start from the parameter definition.
    const void* cell = takePrivateCell();
    auto* node = bindings.findOrInsert(cell);
    node->value.binding = new ParamBinding();
    node->value.mask = mask;
    ParamBinding* b = node->value.binding;
    b->key = cell;
    b->isGroup0 = g0;
    b->isElement0 = e0;
    if (alloc->paramDef)
        b->values.initFromParam(alloc->paramDef->getInfo(), group, element);
    binding = b;
}

void CAudioProcessBase::listenParam(const CString& fullName, ParamBinding& binding, bool allElements,
                                    bool allGroups)
{
    CAudioParamCollector* collector = env ? env->paramCollector : nullptr;
    if (!collector)
        return;
    CAudioParam* param = collector->getParamByAlias(fullName);
    // This binding belongs to the caller and is not entered in bindings, so applyDueEvents does
    // not write new values to it.
    binding.key = param;
    binding.isGroup0 = def && def->isGroup0;
    binding.isElement0 = def && def->isElement0;
    const int32_t gf = (allGroups || (def && def->isGroup0)) ? -1 : group;
    const int32_t ef = (allElements || (def && def->isElement0)) ? -1 : element;
    if (CAudioParamListener* l =
            collector->addListener(param, &pendingEvents, &binding.values, &eventsPending, gf, ef)) {
        l->ownerNext = listeners;
        listeners = l;
    }
}

double CAudioProcessBase::getParamValue(const ParamBinding& binding, double defaultValue) const
{
    if (!binding.values.hasValues)
        return defaultValue;
    // A binding marked as group 0 or element 0 reads index 0 whatever group or element this
    // process has.
    const int32_t g = binding.isGroup0 ? 0 : group;
    const int32_t e = binding.isElement0 ? 0 : element;
    return binding.valueAt(g, e, defaultValue);
}

void CAudioProcessBase::scheduleFlag(double time, uint8_t* flag)
{
    if (!freeFlags) {
        TimedFlag* block = (TimedFlag*)allocMemory(sizeof(TimedFlag) * kFlagBlock);
        // The block is threaded from its end, so the free list hands out block[0] first.
        for (int32_t i = kFlagBlock - 1; i >= 0; --i) {
            block[i].next = freeFlags;
            freeFlags = block + i;
        }
        flagBlocks.append(block);
    }
    TimedFlag* f = freeFlags;
    freeFlags = f->next;
    f->time = time;
    f->flag = flag;
    f->next = nullptr;
    // Flags are kept in the order they were scheduled, not by time, so applyDueEvents has to look
    // through the whole list.
    if (timedFlagsTail)
        timedFlagsTail->next = f;
    else
        timedFlags = f;
    timedFlagsTail = f;
    eventsPending = 1;
}

void CAudioProcessBase::dropTimedFlags()
{
    while (timedFlags) {
        // The nodes return to the free list without their flags being set. Their memory stays in
        // flagBlocks until the destructor.
        TimedFlag* f = timedFlags;
        timedFlags = f->next;
        f->next = freeFlags;
        freeFlags = f;
    }
    timedFlagsTail = nullptr;
}

void CAudioProcessBase::takeDueEvents(void (*apply)(void*, CAudioParamEvent*), void* data)
{
    // One pass over the queue: due events are handed over and dropped, the
    // others go back to the tail in their order (nodes are recycled).
    const int32_t n = pendingEvents.getCount();
    for (int32_t i = 0; i < n; ++i) {
        CAudioParamEvent* e = pendingEvents.popFront();
        if (!e)
            break;
        if (e->time < dueTime)
            apply(data, e);
        else
            pendingEvents.append(e);
        // The queue's reference: an event whose other holders are gone is
        // freed on the posting side, not here.
        if (env && env->paramCollector)
            env->paramCollector->releaseOnAudioThread(e);
        else
            e->release();
    }
}

void CAudioProcessBase::applyDueEvents()
{
    // Everything earlier than the next sample is due: at stream time 1.0 with a period of 0.001,
    // that is any time below 1.001.
    dueTime = streamTime + samplePeriod;
    // Timed flags whose time has passed.
    TimedFlag** link = &timedFlags;
    // The tail is found anew during the walk as the last flag that stays. Walking by the address
    // of the link lets the head and later nodes be unlinked in the same way.
    timedFlagsTail = nullptr;
    while (*link) {
        TimedFlag* f = *link;
        if (f->time < dueTime) {
            *f->flag = 1;
            *link = f->next;
            f->next = freeFlags;
            freeFlags = f;
        } else {
            timedFlagsTail = f;
            link = &f->next;
        }
    }
    // Event times differ from stream time by timeShift. With a due time of 1.2 and a shift of 0.2,
    // events before 1.0 are due. The search for the next event below adds the shift back.
    dueTime -= timeShift;
    if (!bindings.isEmpty() && !pendingEvents.isEmpty()) {
        takeDueEvents([this](CAudioParamEvent* e) {
            // An event for a parameter that is not in bindings changes nothing and is simply
            // dropped from the queue.
            if (auto* node = bindings.find(e->param)) {
                node->value.binding->values.setValues(e->change);
                if (int32_t* mask = node->value.mask) {
                    // Each group sets one of 32 bits, and 9999 sets them all. Groups 5 and 37
                    // share bit 5, since 37 & 31 is 5, so a set bit can stand for several groups.
                    const int32_t g = e->change.group;
                    *mask |= g == 9999 ? -1 : (int32_t)(1u << (g & 31));
                }
                eventsApplied = true;
            }
        });
    }
    // update must run before the masks are cleared, as they tell it which groups changed. It is
    // called even if no event was due.
    update();
    if (eventsApplied) {
        eventsApplied = false;
        for (auto it = bindings.begin(); it != bindings.end(); ++it)
            if (it->value.mask)
                *it->value.mask = 0;
    }
    realigned = false;
    eventsPending = (!pendingEvents.isEmpty() || timedFlags) ? 1 : 0;
    if (!eventsPending)
        return;
    double next = 1e300;
    for (TimedFlag* f = timedFlags; f; f = f->next)
        next = std::min(next, f->time);
    for (auto* node = pendingEvents.first(); node; node = CAudioParamEventList::next(node))
        next = std::min(next, node->event->time + timeShift);
    // The step is cut so that the next event falls on the start of a later step. At 48000 Hz, an
    // event 0.01 seconds ahead is 480 frames away, so a step of 512 becomes 480.
    const double frames = (next - streamTime) * sampleRate;
    // An event this far off cannot shorten the step, and leaving here keeps the value within the
    // range of the integer conversion below.
    if (frames > 1e9)
        return;
    const int32_t n = roundToInt(frames);
    // The step never drops below one frame, so the stream still moves forward when an event is
    // almost due.
    if (n < 2)
        stepFrames = 1;
    else
        stepFrames = std::min(stepFrames, n);
}

// Each name recorded here is released again through the collector in the destructor.
void CAudioProcessBase::addAliasName(const CString& aliasName) { aliasNames.append(aliasName); }

} // namespace tmb
