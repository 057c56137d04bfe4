#pragma once

// The command-line host's processing loop: it feeds a source through a
// resumed plug-in into a sink in host blocks, cut at automation events so that
// every event takes effect at its exact frame.

#include "AudioFile.h"
#include "Automation.h"
#include "VstHost.h"

#include <functional>

namespace pelmorahost {

struct RenderOptions {
    // Drop the reported latency from the start of the output and process as
    // many frames of silence after the input, so that output and input line up.
    bool compensate = false;
    std::vector<AutomationEvent> automation;
    // Called after each host block with the frames done and the frames in all.
    std::function<void(int64_t done, int64_t total)> progress;
    // The editor gets an idle call every this many host blocks (0: never).
    int32_t idleEvery = 16;
};

struct RenderResult {
    int64_t frames = 0;         // frames written to the sink
    int32_t latency = 0;        // initial delay reported after resume
    int32_t eventsApplied = 0;
    int32_t eventsIgnored = 0;  // events after the end of the audio
};

// Offers the plug-in the source's channel count, resumes it, renders and
// suspends it again. outputChannels channels (at most the plug-in's outputs)
// go to the sink. The plug-in's precision and block size are used as set.
bool render(VstPlugin& plugin, AudioSource& source, AudioSink& sink, int32_t outputChannels,
            const RenderOptions& options, RenderResult& result, std::string& error);

} // namespace pelmorahost
