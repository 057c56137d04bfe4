/*
 * Moves audio between planar double buffers and sound files, generated signals or memory, behind
 * the source and sink interfaces. The factory functions at the end pick the implementation, and
 * the file ones check format and limits before they hand an open handle to an object that then
 * owns it. A source keeps its own position, so successive reads continue where the last one
 * stopped and fill up with zeros past the end. A sink appends block after block; close it after
 * the last write, as that is where a file reports a failure to finish.
 */
#include "AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelmorahost {

namespace {

// A dot counts only after the last slash: "takes.v2/song" has no extension, while "a/Song.WAV"
// gives "wav".
std::string lowerExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    // The character is taken as unsigned because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return ext;
}

// Interleaved scratch of libsndfile, reused between calls.
class SndFileSource : public AudioSource {
public:
    // Takes over the open handle; the destructor closes it, so the caller must not.
    SndFileSource(SNDFILE* file, const SF_INFO& info, std::string path) : file(file), info(info), path(std::move(path))
    {
    }
    ~SndFileSource() override { sf_close(file); }
    int32_t channels() const override { return info.channels; }
    double sampleRate() const override { return info.samplerate; }
    int64_t frames() const override { return info.frames; }

    bool read(double* const* out, int32_t n, std::string& error) override
    {
        scratch.resize((size_t)n * (size_t)info.channels);
        sf_count_t got = 0;
        if (!ended) {
            got = sf_readf_double(file, scratch.data(), n);
            // A short count means either the end of the file or an error, and only sf_error tells
            // which. Once it has happened the file isn't asked again, and later calls deliver
            // zeros alone.
            if (got < n) {
                ended = true;
                if (sf_error(file) != SF_ERR_NO_ERROR) {
                    error = "cannot read '" + path + "': " + sf_strerror(file);
                    return false;
                }
            }
        }
        // Splits the frames into channels: with two channels, frame 3 of channel 1 is scratch[7].
        // What the file didn't deliver is zeroed, so old scratch contents never reach the caller.
        for (int32_t c = 0; c < info.channels; ++c) {
            for (sf_count_t i = 0; i < got; ++i)
                out[c][i] = scratch[(size_t)i * (size_t)info.channels + (size_t)c];
            std::fill(out[c] + got, out[c] + n, 0.0);
        }
        return true;
    }

private:
    SNDFILE* file;
    SF_INFO info;
    std::string path;
    std::vector<double> scratch;
    bool ended = false;
};

class SndFileSink : public AudioSink {
public:
    SndFileSink(SNDFILE* file, int32_t channels, std::string path) : file(file), count(channels), path(std::move(path))
    {
    }
    // Closes the handle only if close() has not done so, for instance when the work was given up
    // halfway; a failure here goes unreported.
    ~SndFileSink() override
    {
        if (file)
            sf_close(file);
    }
    bool write(const double* const* in, int32_t n, std::string& error) override
    {
        // Interleaves the channels, the reverse of the source's read. The handle must still be
        // open, so no write may follow close().
        scratch.resize((size_t)n * (size_t)count);
        for (int32_t c = 0; c < count; ++c)
            for (int32_t i = 0; i < n; ++i)
                scratch[(size_t)i * (size_t)count + (size_t)c] = in[c][i];
        if (sf_writef_double(file, scratch.data(), n) != n) {
            error = "cannot write '" + path + "': " + sf_strerror(file);
            return false;
        }
        return true;
    }
    bool close(std::string& error) override
    {
        // The member is cleared before the handle is closed, so neither the destructor nor a
        // second close() can close it again, even after a failure. A repeated call just succeeds.
        SNDFILE* f = file;
        file = nullptr;
        if (f && sf_close(f) != 0) {
            error = "cannot finish '" + path + "'";
            return false;
        }
        return true;
    }

private:
    SNDFILE* file;
    int32_t count;
    std::string path;
    std::vector<double> scratch;
};

// Computes each sample from the running position, and noise also from a state per channel, so the
// signal doesn't depend on the block sizes it is read in.
class GeneratedSource : public AudioSource {
public:
    GeneratedSource(std::string kind, int32_t channels, double rate, int64_t frames)
        : kind(std::move(kind)), count(channels), rate(rate), total(frames), seeds((size_t)channels)
    {
        // Gives each channel a different, non-zero start. The noise generator needs that: from a
        // zero state its shifts and xors would yield zero for ever, and equal starts would make
        // the channels identical.
        for (int32_t c = 0; c < channels; ++c)
            seeds[(size_t)c] = 0x9E3779B97F4A7C15ull * (uint64_t)(c + 1);
    }
    int32_t channels() const override { return count; }
    double sampleRate() const override { return rate; }
    int64_t frames() const override { return total; }

    bool read(double* const* out, int32_t n, std::string&) override
    {
        // The position moves on only after all channels have their sample, so they share the same
        // time within a frame.
        for (int32_t i = 0; i < n; ++i, ++pos) {
            for (int32_t c = 0; c < count; ++c)
                out[c][i] = pos < total ? sample(c) : 0.0;
        }
        return true;
    }

private:
    // Noise advances the channel's state, so call this once per channel and frame, in order. An
    // unknown kind gives silence, just as "silence" does; isSignalKind is there to tell them apart
    // beforehand.
    double sample(int32_t c)
    {
        double t = (double)pos / rate;
        if (kind == "sine")
            return 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t);
        if (kind == "impulse")
            return pos == 0 ? 1.0 : 0.0;
        if (kind == "noise") {
            uint64_t& s = seeds[(size_t)c];
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            // Dropping 11 bits leaves 53, as many as a double holds exactly. Dividing by 2^53
            // gives 0 up to but not including 1, and the subtraction centres that on zero.
            return (double)(s >> 11) / (double)(1ull << 53) - 0.5;
        }
        if (kind == "sweep") {
            // At least one frame is assumed, so the divisions by the duration stay defined for an
            // empty signal.
            double duration = std::max(1.0, (double)total) / rate;
            double k = std::log(20000.0 / 20.0);
            // The frequency is 20 * exp(k * t / duration), and this is its integral times 2 pi.
            // Putting the momentary frequency straight into the sine would sweep wrongly. The
            // pitch rises evenly in octaves: halfway through it is about 632 Hz, not 10 kHz.
            double phase = 2.0 * std::numbers::pi * 20.0 * duration / k * (std::exp(t / duration * k) - 1.0);
            return 0.5 * std::sin(phase);
        }
        return 0.0;
    }

    std::string kind;
    int32_t count;
    double rate;
    int64_t total;
    int64_t pos = 0;
    std::vector<uint64_t> seeds;
};

// Reads through a reference without copying, so the audio data must outlive the source.
class MemorySource : public AudioSource {
public:
    explicit MemorySource(const AudioData& data) : data(data) {}
    int32_t channels() const override { return (int32_t)data.channels.size(); }
    double sampleRate() const override { return data.sampleRate; }
    int64_t frames() const override { return data.frames(); }
    bool read(double* const* out, int32_t n, std::string&) override
    {
        // The length is that of the first channel, so every other channel must be at least as
        // long.
        for (size_t c = 0; c < data.channels.size(); ++c)
            for (int32_t i = 0; i < n; ++i)
                out[c][i] = pos + i < frames() ? data.channels[c][(size_t)(pos + i)] : 0.0;
        pos += n;
        return true;
    }

private:
    const AudioData& data;
    int64_t pos = 0;
};

// Writes straight into the caller's data, which must outlive the sink. Creating it discards
// earlier samples and sets the channel count; the sample rate is left to the caller.
class MemorySink : public AudioSink {
public:
    MemorySink(AudioData& data, int32_t channels) : data(data) { data.channels.assign((size_t)channels, {}); }
    bool write(const double* const* in, int32_t n, std::string&) override
    {
        for (size_t c = 0; c < data.channels.size(); ++c)
            data.channels[c].insert(data.channels[c].end(), in[c], in[c] + n);
        return true;
    }
    bool close(std::string&) override { return true; }

private:
    AudioData& data;
};

} // namespace

std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error)
{
    // libsndfile expects a zeroed format when it opens a file for reading, and fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return nullptr;
    }
    // Until the source object exists nothing else owns the handle, so this path has to close it
    // itself.
    if (info.channels < 1 || info.channels > kMaxFileChannels || info.samplerate <= 0) {
        sf_close(file);
        error = "'" + path + "' has " + std::to_string(info.channels) + " channels; at most " +
                std::to_string(kMaxFileChannels) + " are supported";
        return nullptr;
    }
    return std::make_unique<SndFileSource>(file, info, path);
}

// The match is exact and case matters. Default has no text of its own, and on false the format is
// left untouched.
bool parseSampleFormat(const std::string& text, SampleFormat& format)
{
    static const std::pair<const char*, SampleFormat> kFormats[] = {
        {"16", SampleFormat::Pcm16}, {"24", SampleFormat::Pcm24},   {"32", SampleFormat::Pcm32},
        {"float", SampleFormat::Float}, {"double", SampleFormat::Double}};
    for (const auto& [name, value] : kFormats)
        if (text == name) {
            format = value;
            return true;
        }
    return false;
}

std::unique_ptr<AudioSink> createAudioFile(const std::string& path, int32_t channels, double sampleRate,
                                           SampleFormat format, std::string& error)
{
    std::string ext = lowerExtension(path);
    int major = ext == "wav" ? SF_FORMAT_WAV : ext == "flac" ? SF_FORMAT_FLAC
                : (ext == "aif" || ext == "aiff") ? SF_FORMAT_AIFF : 0;
    if (!major) {
        error = "output '" + path + "' must end in .wav, .flac, .aif or .aiff";
        return nullptr;
    }
    // Default is settled before the subtype is chosen; otherwise it would fall through to double,
    // the last branch.
    if (format == SampleFormat::Default)
        format = major == SF_FORMAT_FLAC ? SampleFormat::Pcm24 : SampleFormat::Float;
    int subtype = format == SampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                  : format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                  : format == SampleFormat::Pcm32 ? SF_FORMAT_PCM_32
                  : format == SampleFormat::Float ? SF_FORMAT_FLOAT
                                                  : SF_FORMAT_DOUBLE;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = (int)std::lround(sampleRate);
    info.format = major | subtype;
    // Checked before opening, because opening for writing empties an existing file. FLAC with
    // float samples, for example, stops here and leaves the old file alone.
    if (!sf_format_check(&info)) {
        error = "that sample format cannot be written to '" + path + "' (FLAC takes 16 or 24 bits)";
        return nullptr;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return nullptr;
    }
    // Integer formats clip overs instead of wrapping them.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::make_unique<SndFileSink>(file, channels, path);
}

bool isSignalKind(const std::string& kind)
{
    return kind == "sweep" || kind == "sine" || kind == "impulse" || kind == "noise" || kind == "silence";
}

std::unique_ptr<AudioSource> generateSignal(const std::string& kind, int32_t channels, double sampleRate,
                                            int64_t frames)
{
    return std::make_unique<GeneratedSource>(kind, channels, sampleRate, frames);
}

std::unique_ptr<AudioSource> memorySource(const AudioData& data)
{
    return std::make_unique<MemorySource>(data);
}

std::unique_ptr<AudioSink> memorySink(AudioData& data, int32_t channels)
{
    return std::make_unique<MemorySink>(data, channels);
}

} // namespace pelmorahost
