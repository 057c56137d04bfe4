#pragma once

#include "Core/CObject.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

// "audio:audio-env": the facts of one instance's audio stream. The lock
// guards the parameter collector's pending events, the processing flag and
// the sample rate (and the host layer's channel counts); the other fields are
// written by one thread at a time (the host's processing calls, or with
// processing suspended).
class CAudioEnv : public CObject {
public:
    // Fields, in declaration order.
    CCriticalSection lock{4000};
    bool isProcessing = false;      // set by resume, cleared by suspend
    double sampleRate = 44100.0;
    int32_t maxBlockLength = 512;   // frames per host call at most
    int32_t latency = 0;            // graph latency in samples
    double vizFps = 0.0;            // "viz-fps"; 0 when missing or not a number
    double streamPosition = 0.0;    // seconds at the start of the next host block

    CAudioEnv() = default;
    ~CAudioEnv() override = default;

    CError* init() override;

    static CObject* create(CClassInfo* info);

    // Switches the processing flag under the lock (resume / suspend).
    void setProcessing(bool processing);
    // Reads the processing flag under the lock.
    bool getProcessing();
    // Advances the stream position by frames at the current sample rate.
    void advance(int32_t frames);
    // The stream position read from any thread without the lock (the editor
    // side stamps its visualisation packets with it while the audio thread
    // advances it).
    double getStreamPosition() const;
};

} // namespace tmb
