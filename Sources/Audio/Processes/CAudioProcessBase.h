#pragma once

// The node of the audio processing graph and the records of its data flow.
//
// Audio moves between processes by reference: a producer appends a segment
// {buffer handle, frames} to the ring of every output channel in the chunk of
// each of its output links and takes one buffer reference per link; the
// reader releases it once it has consumed the segment. Every record of the
// graph comes from the framework allocator; on the audio thread the step
// path works from pools (segments preallocated in rings, buffer slots and job
// records of the DSP context) and allocates only while the wiring or a
// format changes.

#include "Audio/CAudioParamEvent.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CTMBDKContext.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"
#include "Core/CTreeMap.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CAudioEnv;
class CAudioParam;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioProcessDefBase;
class CAudioProcessTerminalBase;
class CModUtilDelay;
class CSlotAudit;
struct CAudioParamListener;

// Fixed capacities of the graph.
constexpr int32_t kMaxProcessLinks = 16;
constexpr int32_t kMaxOutputChannels = 32;
constexpr int32_t kMaxChannelTags = 32;
constexpr int32_t kMaxPortChannels = 16;
constexpr int32_t kMaxPortRoutes = 64;
constexpr int32_t kRingSegments = 16;
constexpr int32_t kNoStepFrames = 99999999;
// |offset| at or above this counts as a stream-time change.
constexpr double kTimeChangeEpsilon = 2.220446049250313e-16;

// One entry of a channel ring. The first five fields are shared with
// PortChannel, which stands in for a segment once several sources are mixed.
struct ChunkSegment {
    int32_t tag;      // output port * 16 + channel number
    int32_t group;
    int32_t latency;  // samples from the graph input to this point
    int32_t handle;   // first unread sample
    int32_t frames;   // unread frames from handle
    ChunkSegment* next;
};

// The ring of one channel of a chunk: 16 segments in a circle; read == write
// means nothing unread, so at most 15 segments are unread.
struct ChunkChannel : CCheckedObject {
    ChunkSegment* read;
    ChunkSegment* write;
    // Beside read and write, so that a step's walk over the rings of a chunk
    // touches one cache line of each ring.
    ChunkChannel* nextChannel;
    ChunkSegment segments[kRingSegments];

    ChunkChannel();
    // read, write and the segments' links point into this ring's own array.
    ChunkChannel(const ChunkChannel&) = delete;
    ChunkChannel& operator=(const ChunkChannel&) = delete;
    // Presets tag, group and latency in every segment.
    void preset(int32_t tag, int32_t group, int32_t latency);
    bool hasUnread() const { return read != write; }
    // Number of unread segments.
    int32_t unreadCount() const;
    // Appends {handle, frames}; false when the ring is full (the caller keeps
    // its reference). The segment after write is found from its place in
    // the array (the links run in array order), not by loading its link: one
    // cache miss less on every step of every output.
    bool push(int32_t handle, int32_t frames)
    {
        ChunkSegment* after = write == &segments[kRingSegments - 1] ? segments : write + 1;
        if (after == read)
            return false; // 15 unread segments: full
        write->handle = handle;
        write->frames = frames;
        write = after;
        return true;
    }
    // Releases every unread segment's reference and empties the ring.
    void drain(CTMBDKContext* context);
};

// One format epoch of one input source.
struct AudioChunk : CCheckedObject {
    double sampleRate = 44100.0;
    ChunkChannel* channels[kMaxChannelTags] = {};
    int32_t channelCount = 0;
    CTMBDKContext* dspContext = nullptr;
    int32_t tagTableSize = 0;
    ChunkChannel* byTag[kMaxChannelTags] = {};
    ChunkChannel* firstChannel = nullptr; // allocated with the chunk

    AudioChunk(CTMBDKContext* context, double rate);
    ~AudioChunk();
    // Adds the ring of a tag; none when the tag or the channel count is out
    // of bounds.
    ChunkChannel* addRing(int32_t tag, int32_t group, int32_t latency);
    ChunkChannel* ringOf(int32_t tag) const
    {
        return tag >= 0 && tag < tagTableSize ? byTag[tag] : nullptr;
    }
    // Whether every ring holds an unread segment (and there is one).
    bool allRingsHaveData() const;
    bool anyRingHasData() const;
};

struct PortLatencyDelay;

// One incoming feed of an input port.
struct InputSource : CCheckedObject {
    bool live = true;
    double timeOffset = 0.0;
    int32_t* pads = nullptr;              // 32 handles or none
    int32_t outputPort = 0;
    CTMBDKContext* dspContext = nullptr;
    CSmallArray<AudioChunk*, 4> chunks;   // read chunk first, write chunk last
    int32_t* readChannelCount = nullptr;
    ChunkChannel* readFirstChannel = nullptr;
    AudioChunk* writeChunk = nullptr;
    int32_t newChunkMarker[2] = {1, -1};
    ChunkSegment* current[kMaxChannelTags] = {};
    int32_t frames = 0;
    int32_t channelCount = 0;
    double chunkRate = 44100.0;
    int32_t* changeCounter = nullptr;
    PortLatencyDelay* delays[kMaxChannelTags] = {};

    InputSource(CTMBDKContext* context, double offset, int32_t acceptedPort, int32_t* counter);
    ~InputSource();

    // Starts a new write chunk (see the processing step for the reader side).
    AudioChunk* beginChunk(double rate);
    // Grows the queue with empty chunks or drops trailing chunks down to n.
    void resizeChunkQueue(int32_t n);
    AudioChunk* readChunk() const { return chunks.getCount() ? chunks[0] : nullptr; }
    // Makes chunk 0 the read chunk.
    void pointAtReadChunk();
    // Drops every chunk but the write chunk and empties it (reset).
    void dropQueued();
    // Appends a segment to the ring of a tag in the write chunk (host feed).
    bool write(int32_t tag, int32_t handle, int32_t frames);
};

// One channel of an input port, as realignment computes it. It stands in for
// a segment (same first five fields, same alignment) where a channel is the
// mix of several sources; only those five fields are read through it.
struct alignas(ChunkSegment) PortChannel {
    int32_t tag;          // channel number; -1 for an empty entry
    int32_t group;
    int32_t latency;
    int32_t mixedHandle;  // sum of the sources (sourceCount > 1)
    int32_t sourceCount;
};

class CAudioProcessBase;

// The forwarding of a container's input port into a child's input port.
struct PortRoute {
    CAudioProcessBase* child;
    int32_t childPort;
    InputSource* feed;
    AudioChunk* writeChunk;
};

struct InputPort : CCheckedObject {
    int32_t index = 0;
    bool active = false;
    CSmallArray<InputSource*, 4> sources;
    ChunkSegment* inputs[kMaxChannelTags] = {};
    PortChannel channels[kMaxChannelTags];
    int32_t channelCount = 0;
    CSmallArray<ChunkSegment**, 8> sourceSlots;
    PortRoute routes[kMaxPortRoutes] = {};
    int32_t routeCount = 0;
    int32_t changeCount = 0;

    explicit InputPort(int32_t portIndex);
    ~InputPort();
    InputSource* findSourceByFeed(const InputSource* feed) const;
};

struct ProcessLink {
    CAudioProcessBase* target;
    int32_t targetPort;
    int32_t outputPort;
    InputSource* feed;
};

struct OutputChannel {
    int32_t tag;
    int32_t group;
    int32_t latency;
};

class CAudioModule;
struct ProcessEnv;

// Work that modules hold back while the instance's outermost process step
// runs, to run it together at the step's end (the meters accumulate over
// their held inputs in one loop). Touched by the processing thread alone.
struct HeldWork {
    static constexpr int32_t kMaxHolders = 64;
    int32_t depth = 0;   // process calls under way
    int32_t count = 0;
    CAudioModule* holders[kMaxHolders] = {};
    void (*run)(ProcessEnv& env) = nullptr;   // runs every holder's work and empties the list
};

// Sums of several sources that input ports of the outermost process step
// under way have made (the output of a multiband read by the bypass and by
// the meters): a port whose sources are the same segments takes the sum
// made before instead of adding them again. Each entry holds a reference to
// its sum and to its sources, so that no handle it names is reused while it
// stands; the outermost step lets them go at its end. Touched by the
// processing thread alone.
struct SharedMixes {
    static constexpr int32_t kMaxEntries = 8;
    static constexpr int32_t kMaxSources = 4;
    struct Entry {
        CTMBDKContext* context;
        int32_t frames;
        int32_t count;
        bool average;
        int32_t sources[kMaxSources];
        int32_t sum;
    };
    int32_t count = 0;
    Entry entries[kMaxEntries] = {};
    // Sums taken from an entry instead of being added again.
    int64_t reused = 0;
    // Whether ports share sums at all (tests compare both ways).
    static bool sharing;
};

// The facts of one instance that every process it creates receives.
struct ProcessEnv {
    CAudioEnv* audioEnv = nullptr;
    CTMBDKContext* dspContext = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    HeldWork held;
    SharedMixes mixes;

    void runHeld()
    {
        if (held.count > 0 && held.run)
            held.run(*this);
    }
    // Lets go of the shared sums (the end of an outermost step).
    void releaseMixes();
};

// A process's copy of one parameter's values.
struct ParamBinding : CCheckedObject {
    CAudioParamStorage values;
    const void* key = nullptr;  // the parameter, or a private cell
    bool isGroup0 = false;
    bool isElement0 = false;

    // The value at (group, element): stored, else default of the element,
    // else default 0, else the fallback.
    double valueAt(int32_t group, int32_t element, double fallback) const;
};

struct ParamBindingEntry {
    ParamBinding* binding = nullptr; // owned
    int32_t* mask = nullptr;         // the owner's changed-groups mask
};
using ParamBindingMap = CTreeMap<const void*, ParamBindingEntry>;

// {stream time, byte}: the byte is set once the time has passed.
struct TimedFlag {
    double time;
    uint8_t* flag;
    TimedFlag* next;
};

// An entry of the forward list: a route's chunk and the port it copies.
struct ForwardEntry {
    AudioChunk** writeChunk;   // the route's writeChunk field
    ChunkSegment** inputs;
    int32_t* channelCount;
};
struct FastCopy {
    ChunkSegment** from;
    ChunkSegment** to;
};

class CAudioProcessBase : public CCheckedObject {
public:
    // ---- fields, in declared order ----------------------------------------
    CTMBDKContext* dspContext = nullptr;
    bool isLeaf = true;
    bool useAllParamGroups = false;
    bool isGroupBound = false;
    bool useAllParamElements = false;
    bool useTimeShift = false;
    const CString* name = nullptr;
    CAudioProcessDefBase* def = nullptr;
    ProcessEnv* env = nullptr;
    int32_t group = 0;
    int32_t element = 0;
    CAudioEnv* audioEnv = nullptr;
    CAudioParamEventList pendingEvents;
    CSmallArray<InputPort*, 4> ports;
    InputPort* mainPort = nullptr;
    int32_t stepFrames = 0;
    double streamTime = 0.0;
    double dueTime = 0.0;
    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
    int32_t latency = 0;
    double timeShift = 0.0;
    bool realigned = false;
    bool fastPath = false;
    CSmallArray<CAudioProcessBase*, 4> outputChildren;
    AudioChunk* writeChunks[kMaxProcessLinks] = {};
    CSmallArray<ProcessLink, 1> links;
    int32_t linkCount = 0;
    int32_t lastLinkIndex = -1;
    double outputRate = 44100.0;
    OutputChannel outputChannels[kMaxOutputChannels] = {};
    int32_t outputChannelCount = 0;
    int32_t timeChangeCount = 0;
    int32_t sourceChangeCount = 0;
    // Prepared lists of the fast path.
    CSmallArray<InputSource*, 8> fastSources;
    CSmallArray<FastCopy, 8> fastCopies;
    CSmallArray<ForwardEntry, 4> forwardList;
    CSmallArray<PortLatencyDelay*, 4> portDelays;
    // Parameter side.
    CAudioParamListener* listeners = nullptr;
    CStringArray aliasNames;
    CSmallArray<CAudioParamFilter*, 2> filters;
    ParamBindingMap bindings;
    bool eventsApplied = false;
    uint8_t eventsPending = 0;
    TimedFlag* timedFlags = nullptr;
    TimedFlag* timedFlagsTail = nullptr;
    TimedFlag* freeFlags = nullptr;
    CSmallArray<TimedFlag*, 2> flagBlocks;
    CSmallArray<int32_t*, 2> cellBlocks;
    int32_t cellsUsed = 0;

    CAudioProcessBase();
    CAudioProcessBase(const CAudioProcessBase&) = delete;
    CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;

    // ---- virtual operations, in slot order ----------------------------------
    virtual ~CAudioProcessBase();
    virtual CError* init() { return nullptr; }
    virtual void reset();
    virtual void update() {}
    virtual void process() {}
    virtual void disconnectAll();
    // Runs this process's step and that of `twin`, an independent process of
    // the same definition fed alike (the bands of a multiband). Composites
    // and terminals run the two side by side, so that the recursions of both
    // share vector lanes wherever their steps line up; the results are those
    // of process() on each.
    virtual void processBeside(CAudioProcessBase* twin)
    {
        process();
        twin->process();
    }
    // The process as a terminal, or none.
    virtual CAudioProcessTerminalBase* asTerminal() { return nullptr; }
    // Whether the next process in run order, fed by this one, can run its
    // steps with this one's as a chain (CAudioProcessTerminalBase).
    virtual bool chainsInto(CAudioProcessBase* next)
    {
        (void)next;
        return false;
    }
    // Whether twins run side by side and chains run as one (tests compare
    // both ways).
    static bool lockstep;
    virtual void regParams() {}
    // Debug audit: counts the buffer references the process owns beyond its
    // ports (children, modules, states).
    virtual void auditOwned(CSlotAudit& audit) const { (void)audit; }

    // ---- graph operations ---------------------------------------------------
    InputPort* findOrMakePort(int32_t index);
    InputPort* findPort(int32_t index) const;
    InputSource* openInput(int32_t port, int32_t acceptedOutputPort, double time);
    void connectTo(CAudioProcessBase* target, int32_t targetPort, int32_t outputPort);
    void disconnectFrom(CAudioProcessBase* target, int32_t targetPort, int32_t outputPort);
    void linkInputToChild(int32_t port, CAudioProcessBase* child, int32_t childPort);
    void unlinkInputFromChild(int32_t port, CAudioProcessBase* child, int32_t childPort);
    void linkChildToOutput(CAudioProcessBase* child);
    void unlinkChildFromOutput(CAudioProcessBase* child);
    void rebuildForwardList();

    // ---- processing step ----------------------------------------------------
    bool gatherInputs();
    bool gatherMixedInputs();
    bool consumeInputs();
    // Appends one segment per output channel to every link's write chunk:
    // handles[i] belongs to outputChannels[i]; the caller's reference moves
    // into the first link (further links take one more each; with no link
    // the buffer is released).
    void emitOutputs(const int32_t* handles, int32_t frames);
    // Begins a new write chunk on every link with outputRate and the current
    // output channels.
    void prepareOutputChunks();

    // ---- latency alignment --------------------------------------------------
    bool realignInputs();
    void prerollSources();
    void insertLatencyDelays(bool rateChanged);
    void runPortDelay(PortLatencyDelay* record);

    // ---- parameters ---------------------------------------------------------
    void bindParam(int32_t index, ParamBinding*& binding, int32_t* mask);
    void bindAlloc(CAudioParamAllocDef* alloc, ParamBinding*& binding, int32_t* mask);
    void listenParam(const CString& fullName, ParamBinding& binding, bool allElements, bool allGroups);
    void applyDueEvents();
    // Hands every due event of the queue (time below dueTime) to `apply` and
    // drops it; later events stay queued in order.
    void takeDueEvents(void (*apply)(void*, CAudioParamEvent*), void* data);
    template <class F>
    void takeDueEvents(F&& apply)
    {
        takeDueEvents([](void* d, CAudioParamEvent* e) { (*static_cast<F*>(d))(e); }, &apply);
    }
    double getParamValue(const ParamBinding& binding, double defaultValue) const;
    void scheduleFlag(double time, uint8_t* flag);
    void dropTimedFlags();
    CError* addParamFilter(CAudioParamFilterDef* filterDef);
    void addAliasName(const CString& aliasName);

    // A new buffer with the sum (or, averaging, the mean) of the current
    // segments the entries point at, over stepFrames; -1 when no buffer was
    // free.
    int32_t sumSegments(ChunkSegment** const* entries, int32_t count, bool average);
    // The same, taken from the outermost step's shared sums when a port
    // before made it from the same segments (and kept there for the ports
    // after); outside a step always a new sum.
    int32_t sharedSum(ChunkSegment** const* entries, int32_t count, bool average);

    // A buffer of `frames` samples from the context, or -1 when none is free.
    int32_t takeBuffer(int32_t frames);

protected:
    void makeSource(InputPort* port, InputSource*& out, int32_t acceptedPort, double writerTime);
    void endSource(CAudioProcessBase* target, int32_t targetPort, InputSource* feed);
    void readSource(InputSource* s, InputPort* port, bool& wait);
    void setMixedInputs();
    void consumeSource(InputSource* s);
    void forwardPort(InputPort* port);
    void rebuildFastLists();
    void realignAndApplyEvents();
    const void* takePrivateCell();
};

// The channel number of a tag.
inline int32_t channelOfTag(int32_t tag) { return tag & 15; }

} // namespace tmb
