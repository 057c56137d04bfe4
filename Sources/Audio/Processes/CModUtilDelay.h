#pragma once

// The delay line of latency alignment (also used by the rate changers and
// the latency uniformer): a ring of buffer chunks with an output tap and an
// optional feedback tap. A change of a tap's delay is cross-faded over the
// line's fade length; changes during a fade are queued and follow it.

#include "Audio/CTMBDKContext.h"
#include "Core/CSmallArray.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

struct PortDelayLine;

struct DelayTap {
    PortDelayLine* owner = nullptr;
    int32_t delay = 0;
    int32_t oldDelay = 0;
    int32_t queuedDelay = -1;
    double gain = 0.0;
    double oldGain = 0.0;
    double queuedGain = -1.0;
    uint8_t fading = 0;
    int32_t fadeState = -1;   // 24-byte cross-fade state, or -1
    int32_t fadeRemaining = 0;

    void advanceFade(int32_t frames);
    // Sets the delay and gain, cross-fading from the present ones.
    void setDelay(int32_t newDelay, double newGain);
    void startFade();
    // Ends a running fade at once, applying what is queued.
    void endFade();
};

// The chunk handles of a line; -1 = not allocated yet.
struct IntRing {
    CSmallArray<int32_t, 4> handles;
    int32_t length() const { return handles.getCount(); }
};

struct PortDelayLine {
    CTMBDKContext* dspContext = nullptr;
    int32_t chunkSize = 1024;
    int32_t xfadeLength = 512;
    double fillValue = 0.0;
    int32_t holdBuffer = -1;
    uint8_t holdFirstSample = 0;
    uint8_t feedbackTap = 0;
    int32_t capacity = 0;
    uint8_t restart = 1;
    IntRing ring;
    int32_t writeIndex = 0;
    int32_t writeOffset = 0;
    DelayTap tapA;
    DelayTap tapB;

    // Ring size for the present delays; resizes when it differs.
    void fitRing();
    void resizeRing(int32_t n);
    // Releases every chunk and starts over (restart set, fades ended).
    void empty();
    void process(int32_t in, int32_t out, int32_t frames);
    void releaseAll();

private:
    // Chunk handle and offset of a read position `delay` samples back; the
    // chunk is allocated (and filled) when missing. False without a buffer.
    bool readPosition(int32_t delay, int32_t& handle, int32_t& left);
    bool ensureWriteChunk();
};

class CModUtilDelay : public CCheckedObject {
public:
    PortDelayLine line;

    CModUtilDelay(CTMBDKContext* context, int32_t chunkSize, int32_t xfadeLength, bool holdFirst);
    virtual ~CModUtilDelay();
    // Write hooks of the feedback tap.
    virtual void writeFeedback(int32_t out, int32_t a, int32_t b, int32_t frames, double c);
    virtual void accumulate(int32_t out, int32_t in, int32_t frames);
};

// The delay of one channel of an input source.
struct PortLatencyDelay : CCheckedObject {
    uint8_t inUse = 0;
    struct ChunkSegment** segmentSlot = nullptr;
    CModUtilDelay* line = nullptr;

    ~PortLatencyDelay() { deletePooled(line); }
};

// Ring margin of the latency delays.
constexpr int32_t kDelayRingMargin = 256;
constexpr int32_t kDelayMaxPass = 256;

} // namespace tmb
