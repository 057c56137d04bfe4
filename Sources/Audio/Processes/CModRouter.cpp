/*
 * Sends input channels to output channels by a routing table, passing them on, mixing or dropping
 * them. update() turns the routing and grouping parameters into a list of routes, each with an
 * output tag, a group and its input slots, and describes the outputs in the same order. process()
 * walks that list for each step, so route i has to stay output channel i. The "is-output"
 * attribute read in init() decides from which side the table is read.
 */
#include "Audio/Processes/CModRouter.h"

#include "Audio/TMBDKArith.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {
// v rounded half away from zero, kept within a range that the tables can
// take (routing values and groups from presets or state are outside input).
int32_t roundClamped(double v, int32_t lo, int32_t hi)
{
    const double r = roundHalfAway(v);
    // The negated tests also catch NaN, which compares false and ends at lo. Clamping comes before
    // the cast because converting a double outside the int32_t range is undefined.
    if (!(r >= lo))
        return lo;
    if (!(r <= hi))
        return hi;
    return (int32_t)r;
}
} // namespace

CAudioProcessBase* CModRouterDef::createProcess() { return new CModRouter(); }

CObject* CModRouterDef::create(CClassInfo* info) { return createObjectOf<CModRouterDef>(info); }

CError* CModRouter::init()
{
    isOutput = def && def->getAttrBool(CString("is-output"));
    return nullptr;
}

void CModRouter::regParams()
{
    bindParam(0, routingBinding, &routingChanged);
    bindParam(1, groupingBinding, &groupingChanged);
}

// Reads the first value of element e in group 0; an element past the table reads as 0, which
// routes nothing. routingBinding must not be null, which update() checks before it calls this.
int32_t CModRouter::routingValue(int32_t e) const
{
    const CAudioParamStorage& s = routingBinding->values;
    const double* v = s.getGroupValues(0);
    if (!v || e >= s.getElementCount(0))
        return 0;
    // Values beyond the channel tags route nothing.
    return roundClamped(v[(size_t)e * (size_t)std::max(1, s.format.elementSize)], -1, kMaxChannelTags + 1);
}

int32_t CModRouter::groupingValue(int32_t tag) const
{
    if (!groupingBinding)
        return 0;
    const CAudioParamStorage& s = groupingBinding->values;
    const int32_t size = std::max(1, s.format.elementSize);
    double v = 0.0;
    const double* values = s.getGroupValues(0);
    // A tag without a stored value takes the parameter's default, and failing that group 0.
    if (s.hasValues && values && tag < s.getElementCount(0)) {
        v = values[(size_t)tag * (size_t)size];
    } else if (const double* d = s.getDefaultElement(tag)) {
        v = d[0];
    }
    // Groups index tables of eight entries downstream.
    return roundClamped(v, 0, 7);
}

RouterRoute* CModRouter::findRoute(int32_t tag)
{
    for (int32_t i = 0; i < routeCount; ++i)
        if (routes[i].tag == tag)
            return &routes[i];
    return nullptr;
}

// Rebuilds the routes at each call, whichever parameter changed, but describes the outputs anew
// only when they differ. Without a usable table or a port there are no routes.
void CModRouter::update()
{
    routeCount = 0;
    singleRoutes = nullptr;
    mixedRoutes = nullptr;
    InputPort* port = mainPort;
    const bool routable = routingBinding && routingBinding->values.hasValues && routingBinding->values.getGroupCount() > 0;
    if (routable && port) {
        const int32_t elements = routingBinding->values.getElementCount(0);
        // Table values are a tag plus one; below 1 means unrouted. Take the table 1, 1, 2. With
        // isOutput, output tags 0 and 1 both carry input tag 0, and tag 2 carries input tag 1.
        // Otherwise input tags 0 and 1 are mixed into output tag 0, and input tag 2 goes to output
        // tag 1.
        if (isOutput) {
            for (int32_t j = 0; j < elements && j < kMaxChannelTags && routeCount < kMaxRoutes; ++j) {
                const int32_t r = routingValue(j);
                if (r < 1)
                    continue;
                for (int32_t k = 0; k < port->channelCount; ++k)
                    if (port->channels[k].tag == r - 1) {
                        RouterRoute& route = routes[routeCount++];
                        route.tag = j;
                        route.sourceCount = 1;
                        // The address of the input slot is kept, not the segment in it, because
                        // process() reads the slot afresh in each step.
                        route.sources[0] = &port->inputs[k];
                        break;
                    }
            }
        } else {
            for (int32_t k = 0; k < port->channelCount; ++k) {
                const int32_t u = port->channels[k].tag;
                if (u < 0 || u >= elements)
                    continue;
                const int32_t r = routingValue(u);
                if (r < 1 || r > kMaxChannelTags)
                    continue;
                // An output tag already in use gains a source instead of a second route, so tags
                // stay unique among the routes.
                RouterRoute* route = findRoute(r - 1);
                if (!route) {
                    if (routeCount >= kMaxRoutes)
                        continue;
                    route = &routes[routeCount++];
                    route->tag = r - 1;
                    route->sourceCount = 0;
                }
                if (route->sourceCount < kMaxRoutes)
                    route->sources[route->sourceCount++] = &port->inputs[k];
            }
        }
    }
    for (int32_t i = 0; i < routeCount; ++i) {
        RouterRoute& route = routes[i];
        // Each route made above has at least one source, so this never divides by zero; two
        // sources give 0.5.
        route.scale = 1.0 / route.sourceCount;
        route.group = groupingValue(route.tag);
        RouterRoute*& list = route.sourceCount == 1 ? singleRoutes : mixedRoutes;
        route.next = list;
        list = &route;
    }
    OutputChannel wanted[kMaxOutputChannels];
    int32_t count = 0;
    for (int32_t i = 0; i < routeCount; ++i)
        wanted[count++] = OutputChannel{routes[i].tag, routes[i].group, latency};
    // Without routes one channel is still announced, and process() fills it with silence.
    if (routeCount == 0)
        wanted[count++] = OutputChannel{0, 0, latency};
    // The links get new chunks only when the output format changed.
    bool same = !realigned && count == outputChannelCount && outputRate == sampleRate && linkCount > 0;
    // Compared position by position, since process() matches handles to channels by their order;
    // the same channels in another order count as a change.
    for (int32_t i = 0; same && i < count; ++i)
        same = wanted[i].tag == outputChannels[i].tag && wanted[i].group == outputChannels[i].group &&
               wanted[i].latency == outputChannels[i].latency;
    if (same)
        return;
    // The description has to be complete before prepareOutputChunks() begins new chunks with it.
    outputRate = sampleRate;
    outputChannelCount = count;
    for (int32_t i = 0; i < count; ++i)
        outputChannels[i] = wanted[i];
    prepareOutputChunks();
}

void CModRouter::process()
{
    while (gatherInputs()) {
        const int32_t frames = stepFrames;
        // One handle per output channel, in the order of outputChannels.
        int32_t handles[kMaxOutputChannels];
        if (routeCount == 0) {
            handles[0] = takeBuffer(frames);
            if (handles[0] >= 0)
                dspContext->runJob(kTMBDK_fill0, frames, 0.0, handles[0]);
        }
        for (int32_t i = 0; i < routeCount; ++i) {
            RouterRoute& route = routes[i];
            if (route.sourceCount == 1) {
                const ChunkSegment* s = *route.sources[0];
                // A single source is passed on without copying its samples, and an empty slot
                // gives -1. Each output hands on a reference of its own, so an input feeding two
                // outputs is retained twice.
                handles[i] = s ? s->handle : -1;
                if (handles[i] >= 0)
                    dspContext->retainBuffer(handles[i]); // the reference handed on
            } else {
                handles[i] = sumSegments(route.sources, route.sourceCount, true);
            }
        }
        emitOutputs(handles, frames);
        streamTime += frames / sampleRate;
        // Input left over after this step sends the loop round again with a newly gathered step.
        if (consumeInputs())
            return;
    }
}

} // namespace tmb
