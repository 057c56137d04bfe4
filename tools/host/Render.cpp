/*
 * Runs a plug-in over a whole source in blocks of its configured size and passes the output to the
 * sink. render checks the output count, offers the channels, resumes the plug-in, picks the sample
 * type and suspends it again whether or not the loop succeeded. renderAs reads a block as doubles,
 * converts it, processes it in pieces cut at automation events and writes what lies past the
 * latency. It relies on the latency that render has already stored in the shared RenderResult.
 */
#include "Render.h"

#include <algorithm>

namespace pelmorahost {

namespace {

template <typename Sample>
class Buffers {
public:
    Buffers(int32_t channels, int32_t frames)
        : storage((size_t)channels, std::vector<Sample>((size_t)frames)), pointers((size_t)channels)
    {
    }
    // Channel pointers starting at frame offset.
    Sample** at(int32_t offset)
    {
        // The one pointer array is rewritten here, so a result holds only until the next at() on
        // the same object.
        for (size_t c = 0; c < storage.size(); ++c)
            pointers[c] = storage[c].data() + offset;
        return pointers.data();
    }
    std::vector<Sample>& channel(int32_t c) { return storage[(size_t)c]; }

private:
    std::vector<std::vector<Sample>> storage;
    std::vector<Sample*> pointers;
};

template <typename Sample>
bool renderAs(VstPlugin& plugin, AudioSource& source, AudioSink& sink, int32_t outputChannels,
              const RenderOptions& options, RenderResult& result, std::string& error)
{
    const int32_t block = std::max(1, plugin.settings().blockSize);
    const int32_t sourceChannels = source.channels();
    // Rows for the larger of the two counts keep both the copy loops and the plug-in's own channel
    // indexes inside the buffers.
    const int32_t inCount = std::max(plugin.numInputs(), sourceChannels);
    const int32_t outCount = std::max(plugin.numOutputs(), outputChannels);

    // A negative latency counts as 0. With 1000 source frames and a latency of 700, 1700 frames
    // are processed, so the last delayed frame still comes out.
    int64_t skip = options.compensate ? std::max(0, result.latency) : 0;
    const int64_t total = source.frames() + skip;

    std::vector<std::vector<double>> read((size_t)sourceChannels, std::vector<double>((size_t)block));
    std::vector<double*> readPointers((size_t)sourceChannels);
    for (int32_t c = 0; c < sourceChannels; ++c)
        readPointers[(size_t)c] = read[(size_t)c].data();
    std::vector<std::vector<double>> written((size_t)outputChannels, std::vector<double>((size_t)block));
    std::vector<const double*> writtenPointers((size_t)outputChannels);
    Buffers<Sample> in(inCount, block), out(outCount, block);

    const std::vector<AutomationEvent>& events = options.automation;
    size_t next = 0;
    int64_t blocks = 0;
    for (int64_t pos = 0; pos < total; pos += block) {
        const int32_t n = (int32_t)std::min<int64_t>(block, total - pos);
        if (!source.read(readPointers.data(), n, error))
            return false;
        for (int32_t c = 0; c < inCount; ++c) {
            std::vector<Sample>& channel = in.channel(c);
            for (int32_t i = 0; i < n; ++i)
                channel[(size_t)i] = c < sourceChannels && c < plugin.numInputs() ? (Sample)read[(size_t)c][(size_t)i]
                                                                                  : Sample(0);
        }
        // Cut the block at every event inside it.
        for (int32_t offset = 0; offset < n;) {
            const int64_t now = pos + offset;
            for (; next < events.size() && events[next].frame <= now; ++next) {
                plugin.setParameter(events[next].param, events[next].value);
                ++result.eventsApplied;
            }
            // Events up to now are already consumed, so until lies past now and m is at least 1,
            // which keeps the loop moving. This needs events in ascending frame order. With blocks
            // of 512 and an event at 700, the second block runs 188 frames, sets the parameter,
            // then runs 324.
            int64_t until = next < events.size() ? events[next].frame : INT64_MAX;
            int32_t m = (int32_t)std::min<int64_t>(n - offset, until - now);
            plugin.setPosition(now);
            plugin.process(in.at(offset), out.at(offset), m);
            offset += m;
        }
        // Hand the frames past the latency to the sink.
        int32_t from = (int32_t)std::clamp<int64_t>(skip - pos, 0, n);
        // With skip 700 and blocks of 512, from is 512 in the first block (nothing written), 188
        // in the second (324 frames written) and 0 afterwards.
        if (from < n) {
            for (int32_t c = 0; c < outputChannels; ++c) {
                std::vector<Sample>& channel = out.channel(c);
                for (int32_t i = from; i < n; ++i)
                    written[(size_t)c][(size_t)(i - from)] = (double)channel[(size_t)i];
                writtenPointers[(size_t)c] = written[(size_t)c].data();
            }
            if (!sink.write(writtenPointers.data(), n - from, error))
                return false;
            result.frames += n - from;
        }
        if (options.idleEvery > 0 && ++blocks % options.idleEvery == 0)
            plugin.dispatch(tmb::effEditIdle);
        if (options.progress)
            options.progress(pos + n, total);
    }
    // What is left lies at frame total or later; an event exactly at total counts as ignored.
    result.eventsIgnored = (int32_t)(events.size() - next);
    return true;
}

} // namespace

bool render(VstPlugin& plugin, AudioSource& source, AudioSink& sink, int32_t outputChannels,
            const RenderOptions& options, RenderResult& result, std::string& error)
{
    result = RenderResult{};
    if (outputChannels < 1 || outputChannels > plugin.numOutputs()) {
        error = "the module has " + std::to_string(plugin.numOutputs()) + " outputs; " +
                std::to_string(outputChannels) + " were asked for";
        return false;
    }
    plugin.offerChannels(source.channels());
    plugin.resume();
    // Read after resume, since a plug-in may settle its delay only then.
    result.latency = plugin.latency();
    bool ok = plugin.doublePrecision() ? renderAs<double>(plugin, source, sink, outputChannels, options, result, error)
                                       : renderAs<float>(plugin, source, sink, outputChannels, options, result, error);
    plugin.suspend();
    // The sink is closed here only after a complete render, and a failing close makes the whole
    // render fail.
    if (ok)
        ok = sink.close(error);
    return ok;
}

} // namespace pelmorahost
