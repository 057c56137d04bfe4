/*
 * Delays a signal through a ring of fixed-size chunks, with an optional feedback tap and
 * crossfades whenever a delay or gain changes. PortDelayLine::process cuts the frames into passes
 * that stay inside one chunk and one fade; each pass writes input plus feedback at the write
 * position, then reads the output tap, then moves the position and the fades on. The taps and the
 * line share the ring: a tap's fade makes the ring grow to hold both the old and the new delay,
 * and the ring shrinks again when the fade ends. Chunks get their buffers only when a read or
 * write first reaches them.
 */
#include "Audio/Processes/CModUtilDelay.h"

#include "Audio/TMBDKArith.h"

#include <algorithm>

namespace tmb {

namespace {
constexpr int32_t kFadeStateBytes = 24;

// A new 24-byte fade state over n frames starting on the second input.
int32_t newFadeState(CTMBDKContext* context, int32_t n)
{
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    // Without a slot the result is -1, and the output tap then goes straight to its new delay
    // instead of blending.
    if (CError* err = context->acquireBuffer(kFadeStateBytes, h)) {
        err->destroyAndDelete();
        return -1;
    }
    context->runJob(kTMBDK_xfadei, n, 0.0, h);
    return h;
}
} // namespace

// ---- DelayTap -------------------------------------------------------------

void DelayTap::startFade()
{
    PortDelayLine* line = owner;
    // The ring must already hold the old delay as well as the new one before the first blended
    // read, so callers set oldDelay and fading before they come here.
    line->fitRing();
    fadeRemaining = line->xfadeLength;
    // The state of a finished fade stays allocated until the next fade starts or releaseAll runs.
    if (fadeState >= 0)
        line->dspContext->releaseBuffer(fadeState);
    fadeState = newFadeState(line->dspContext, fadeRemaining);
}

void DelayTap::advanceFade(int32_t frames)
{
    // process never passes more than fadeRemaining, so equality is the end of the fade. A fade of
    // 100 frames run as 64 and 36 has 36 left after the first pass and ends on the second.
    if (frames != fadeRemaining) {
        fadeRemaining -= frames;
        return;
    }
    fadeRemaining = 0;
    if (queuedDelay >= 0) {
        oldDelay = delay;
        delay = queuedDelay;
        queuedDelay = -1;
        if (queuedGain != -1.0) {
            oldGain = gain;
            gain = queuedGain;
            queuedGain = -1.0;
        }
        startFade();
    } else if (queuedGain != -1.0) {
        // Only the gain was queued. Both sides of the new fade read the same delay, so just the
        // gain moves.
        oldGain = gain;
        gain = queuedGain;
        queuedGain = -1.0;
        oldDelay = delay;
        startFade();
    } else {
        // With fading cleared, fitRing no longer counts oldDelay and can drop the chunks that only
        // the old delay needed.
        fading = 0;
        owner->fitRing();
    }
}

void DelayTap::setDelay(int32_t newDelay, double newGain)
{
    if (fading) {
        // A running fade is never redirected; the latest request waits for its end. Asking for the
        // delay already being faded to clears the queue: during a fade from 100 to 200, a request
        // for 300 is queued and a following one for 200 removes it. -1 and -1.0 mean nothing
        // queued.
        queuedDelay = newDelay == delay ? -1 : newDelay;
        queuedGain = gain != newGain ? newGain : -1.0;
        return;
    }
    if (delay == newDelay && gain == newGain)
        return;
    // Nothing has been processed since the line was emptied, so there is no old signal to blend
    // from and the values apply at once.
    if (owner->restart) {
        delay = newDelay;
        gain = newGain;
        owner->fitRing();
        return;
    }
    oldDelay = delay;
    oldGain = gain;
    delay = newDelay;
    gain = newGain;
    queuedDelay = -1;
    queuedGain = -1.0;
    fading = 1;
    startFade();
}

// Jumps to where the queued changes would have led, without blending. The ring is not refitted
// here; empty does that after both taps have ended.
void DelayTap::endFade()
{
    if (!fading)
        return;
    if (queuedDelay >= 0)
        delay = queuedDelay;
    if (queuedGain != -1.0)
        gain = queuedGain;
    queuedDelay = -1;
    queuedGain = -1.0;
    fading = 0;
    fadeRemaining = 0;
}

// ---- PortDelayLine ----------------------------------------------------------

void PortDelayLine::fitRing()
{
    // The output tap is read after the pass has been written, so it needs room beyond its delay.
    // The feedback tap is read before the write and can do without the margin.
    int32_t needed = tapA.delay + kDelayRingMargin;
    if (tapA.fading)
        needed = std::max(needed, tapA.oldDelay + kDelayRingMargin);
    if (feedbackTap) {
        needed = std::max(needed, tapB.delay);
        if (tapB.fading)
            needed = std::max(needed, tapB.oldDelay);
    }
    // Rounds up to whole chunks: 1000 frames needed with chunks of 256 give (1000 + 255) / 256 = 4
    // chunks, or 1024 frames.
    const int32_t n = (needed + chunkSize - 1) / chunkSize;
    if (n != ring.length())
        resizeRing(n);
}

void PortDelayLine::resizeRing(int32_t n)
{
    // The chunks in ring order from the write chunk: old[0] is being
    // written, old[k-1] holds the most recent history behind it.
    const int32_t k = ring.length();
    CSmallArray<int32_t, 8> old;
    // Reordering from the write chunk lets the new layout start at index 0, which is why
    // writeIndex is reset at the end while writeOffset stays.
    for (int32_t i = 0; i < k; ++i)
        old.append(ring.handles[(writeIndex + i) % k]);
    ring.handles.resize(n);
    if (n >= k) {
        // New chunks go furthest back in time, behind the existing history,
        // so no delay reads an empty chunk where history was kept. The
        // older lap of the write chunk moves along into the chunk next to
        // that history.
        const int32_t added = n - k;
        for (int32_t i = 0; i < n; ++i)
            ring.handles[i] = -1;
        if (k > 0)
            ring.handles[0] = old[0];
        // Growing from 3 to 5 chunks puts old[1] and old[2] at 3 and 4, the copy of the write
        // chunk at 2, and leaves 1 without a buffer until it is reached.
        for (int32_t i = 1; i < k; ++i)
            ring.handles[added + i] = old[i];
        if (added > 0 && k > 0 && old[0] >= 0) {
            int32_t& copy = ring.handles[added];
            if (CError* err = dspContext->acquireBuffer(chunkSize * 8, copy)) {
                err->destroyAndDelete();
                copy = -1;
            } else {
                dspContext->runJob(kTMBDK_copy, chunkSize, 0.0, copy, old[0]);
            }
        }
    } else {
        // Shrinking drops the oldest chunks and keeps the recent history;
        // the older part of the write chunk (not yet overwritten in this
        // lap) takes the matching samples of the newest dropped chunk.
        const int32_t dropped = k - n;
        ring.handles[0] = old[0];
        // Shrinking from 5 to 3 chunks keeps old[3] and old[4] at 1 and 2; old[1] and old[2] are
        // dropped, and old[2] supplies the samples copied below.
        for (int32_t i = 1; i < n; ++i)
            ring.handles[i] = old[dropped + i];
        if (old[0] >= 0 && old[dropped] >= 0 && writeOffset < chunkSize)
            dspContext->runJob(kTMBDK_copy, chunkSize - writeOffset, 0.0, tmbdkAdvance(old[0], writeOffset),
                               tmbdkAdvance(old[dropped], writeOffset));
        // The release has to come after the copy above, which still reads the newest dropped
        // chunk.
        for (int32_t i = 1; i <= dropped; ++i)
            if (old[i] >= 0)
                dspContext->releaseBuffer(old[i]);
    }
    capacity = n * chunkSize;
    writeIndex = 0;
}

void PortDelayLine::empty()
{
    for (int32_t i = 0; i < ring.length(); ++i) {
        if (ring.handles[i] >= 0)
            dspContext->releaseBuffer(ring.handles[i]);
        ring.handles[i] = -1;
    }
    writeIndex = 0;
    writeOffset = 0;
    restart = 1;
    // The fades end before fitRing runs, so the ring is sized for the final delays only.
    tapA.endFade();
    tapB.endFade();
    fitRing();
}

void PortDelayLine::releaseAll()
{
    for (int32_t i = 0; i < ring.length(); ++i)
        if (ring.handles[i] >= 0)
            dspContext->releaseBuffer(ring.handles[i]);
    ring.handles.releaseStorage();
    for (DelayTap* tap : {&tapA, &tapB})
        if (tap->fadeState >= 0) {
            dspContext->releaseBuffer(tap->fadeState);
            tap->fadeState = -1;
        }
    if (holdBuffer >= 0)
        dspContext->releaseBuffer(holdBuffer);
    holdBuffer = -1;
}

// Finds the buffer position `delay` frames behind the write position and how many frames can be
// read from there before the chunk ends. False means there is no ring or no free slot.
bool PortDelayLine::readPosition(int32_t delay, int32_t& handle, int32_t& left)
{
    const int32_t len = ring.length();
    if (len < 1)
        return false;
    // With 4 chunks of 256, writeIndex 1, writeOffset 10 and a delay of 300, p is 1024 + 10 + 256
    // - 300 = 990: chunk 3, offset 222, 34 frames left.
    int32_t p = capacity + writeOffset + chunkSize * writeIndex - delay;
    p %= capacity;
    if (p < 0)
        p += capacity;
    const int32_t chunk = (p / chunkSize) % len;
    const int32_t offset = p % chunkSize;
    int32_t& h = ring.handles[chunk];
    if (h < 0) {
        if (CError* err = dspContext->acquireBuffer(chunkSize * 8, h)) {
            err->destroyAndDelete();
            h = -1;
            return false;
        }
        // A chunk that was never written stands for time before the signal began, so it is filled
        // with the held sample or, without one, with fillValue.
        if (holdFirstSample && holdBuffer >= 0)
            dspContext->runJob(kTMBDK_filld, chunkSize, 0.0, h, holdBuffer);
        else
            dspContext->runJob(kTMBDK_fillc, chunkSize, fillValue, h);
    }
    handle = tmbdkAdvance(h, offset);
    left = chunkSize - offset;
    return true;
}

bool PortDelayLine::ensureWriteChunk()
{
    int32_t& h = ring.handles[writeIndex];
    if (h >= 0)
        return true;
    if (CError* err = dspContext->acquireBuffer(chunkSize * 8, h)) {
        err->destroyAndDelete();
        h = -1;
        return false;
    }
    return true;
}

void PortDelayLine::process(int32_t in, int32_t out, int32_t frames)
{
    if (frames < 1 || ring.length() < 1)
        return;
    int32_t done = 0;
    while (done < frames) {
        // From here on there is signal in the line, so later delay changes fade instead of
        // jumping.
        restart = 0;
        int32_t aHandle = 0, aLeft = 0;
        if (!readPosition(tapA.delay, aHandle, aLeft))
            return;
        // Each pass stops at the nearest limit, so all of its reads and writes are contiguous and
        // a chunk or fade can only end exactly at the end of a pass.
        int32_t m = std::min({frames - done, kDelayMaxPass, chunkSize - writeOffset, aLeft});
        int32_t oldHandle = 0, oldLeft = 0;
        if (tapA.fading) {
            if (!readPosition(tapA.oldDelay, oldHandle, oldLeft))
                return;
            m = std::min({m, oldLeft, tapA.fadeRemaining});
        }
        if (!ensureWriteChunk())
            return;
        const int32_t inAt = tmbdkAdvance(in, done);
        const int32_t outAt = tmbdkAdvance(out, done);
        const int32_t writeAt = tmbdkAdvance(ring.handles[writeIndex], writeOffset);
        if (feedbackTap) {
            int32_t bHandle = 0, bLeft = 0, bOld = 0, bOldLeft = 0;
            if (!readPosition(tapB.delay, bHandle, bLeft))
                return;
            m = std::min(m, bLeft);
            if (tapB.fading) {
                if (!readPosition(tapB.oldDelay, bOld, bOldLeft))
                    return;
                m = std::min({m, bOldLeft, tapB.fadeRemaining});
                if (tapB.oldDelay > 0)
                    m = std::min(m, tapB.oldDelay);
            }
            // Feedback may only read what earlier passes have written. A feedback delay of 32
            // therefore limits a pass to 32 frames.
            if (tapB.delay > 0)
                m = std::min(m, tapB.delay);
            if (tapB.fading) {
                int32_t t1 = -1, t2 = -1;
                CError* e1 = dspContext->acquireBuffer(m * 8, t1);
                // The second buffer is asked for only if the first was granted, so on failure t1
                // is the only one that may have to go back.
                CError* e2 = e1 ? nullptr : dspContext->acquireBuffer(m * 8, t2);
                if (e1 || e2) {
                    if (e1)
                        e1->destroyAndDelete();
                    if (e2)
                        e2->destroyAndDelete();
                    if (t1 >= 0)
                        dspContext->releaseBuffer(t1);
                    return;
                }
                // Each side is scaled by its own gain before the blend, so delay and gain change
                // over together.
                dspContext->runJob(kTMBDK_mulc, m, tapB.gain, t1, bHandle);
                dspContext->runJob(kTMBDK_mulc, m, tapB.oldGain, t2, bOld);
                if (tapB.fadeState >= 0)
                    dspContext->runJob(kTMBDK_xfade, m, 0.0, writeAt, tapB.fadeState, t1, t2);
                dspContext->runJob(kTMBDK_add2i, m, 0.0, writeAt, inAt);
                dspContext->releaseBuffer(t1);
                dspContext->releaseBuffer(t2);
            } else {
                // With no fade running, one job does the scaling and the adding, and no temporary
                // buffers are needed.
                dspContext->runJob(kTMBDK_add2mul1c, m, tapB.gain, writeAt, bHandle, inAt);
            }
        } else {
            dspContext->runJob(kTMBDK_copy, m, 0.0, writeAt, inAt);
        }
        if (tapA.fading) {
            if (tapA.fadeState >= 0)
                dspContext->runJob(kTMBDK_xfade, m, 0.0, outAt, tapA.fadeState, aHandle, oldHandle);
            else
                dspContext->runJob(kTMBDK_copy, m, 0.0, outAt, aHandle);
        } else {
            dspContext->runJob(kTMBDK_copy, m, 0.0, outAt, aHandle);
        }
        // The write position moves on before a fade ends, so that a ring
        // resized at its end sees the samples of this pass as written.
        const bool aFaded = tapA.fading != 0;
        const bool bFaded = feedbackTap && tapB.fading;
        writeOffset += m;
        // m was limited to the rest of the chunk, so the offset lands exactly on chunkSize and the
        // reset loses no frames.
        if (writeOffset >= chunkSize) {
            writeOffset = 0;
            writeIndex = (writeIndex + 1) % ring.length();
        }
        if (aFaded)
            tapA.advanceFade(m);
        if (bFaded)
            tapB.advanceFade(m);
        done += m;
    }
}

// ---- CModUtilDelay ------------------------------------------------------------

CModUtilDelay::CModUtilDelay(CTMBDKContext* context, int32_t chunkSize, int32_t xfadeLength, bool holdFirst)
{
    line.dspContext = context;
    line.chunkSize = chunkSize;
    line.xfadeLength = xfadeLength;
    line.holdFirstSample = holdFirst ? 1 : 0;
    // The taps reach the ring, the context and the fade length through this pointer, so it must be
    // set before any delay change and the line must stay at its address.
    line.tapA.owner = &line;
    line.tapB.owner = &line;
    line.tapA.gain = 0.5;
    if (holdFirst) {
        // One double, starting at 0. If no slot is free the handle stays -1 and readPosition uses
        // fillValue instead.
        if (CError* err = context->acquireBuffer(8, line.holdBuffer)) {
            err->destroyAndDelete();
            line.holdBuffer = -1;
        } else {
            context->bufferData(line.holdBuffer)[0] = 0.0;
        }
    }
    // Comes last because it divides by chunkSize and works from the taps' delays.
    line.fitRing();
}

CModUtilDelay::~CModUtilDelay() { line.releaseAll(); }

void CModUtilDelay::writeFeedback(int32_t out, int32_t a, int32_t b, int32_t frames, double c)
{
    // The same kernel and operand order as the steady feedback write in process, with c in the
    // place of tapB.gain and a in that of the delayed samples.
    line.dspContext->runJob(kTMBDK_add2mul1c, frames, c, out, a, b);
}

void CModUtilDelay::accumulate(int32_t out, int32_t in, int32_t frames)
{
    // Adds in place: out must already hold valid samples, as the blended feedback does when
    // process adds the input to it.
    line.dspContext->runJob(kTMBDK_add2i, frames, 0.0, out, in);
}

} // namespace tmb
