#pragma once

// Audio in and out of the command-line host: files through libsndfile (WAV,
// FLAC, AIFF; up to 8 channels), generated test signals and memory buffers.
// Samples travel as planar float64.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmorahost {

constexpr int32_t kMaxFileChannels = 8;

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual int32_t channels() const = 0;
    virtual double sampleRate() const = 0;
    virtual int64_t frames() const = 0;
    // Reads the next n frames into channels[c][0..n); frames past the end are
    // zeros. False on a read error (error says why).
    virtual bool read(double* const* channels, int32_t n, std::string& error) = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual bool write(const double* const* channels, int32_t n, std::string& error) = 0;
    virtual bool close(std::string& error) = 0;
};

// Opens a sound file for reading; null with error on failure (missing or
// unreadable file, unknown format, no channels or more than 8).
std::unique_ptr<AudioSource> openAudioFile(const std::string& path, std::string& error);

// Output sample formats.
enum class SampleFormat { Default, Pcm16, Pcm24, Pcm32, Float, Double };
bool parseSampleFormat(const std::string& text, SampleFormat& format);

// Creates a sound file whose type follows the extension (.wav, .flac, .aif,
// .aiff); Default is float for WAV and AIFF and 24-bit for FLAC.
std::unique_ptr<AudioSink> createAudioFile(const std::string& path, int32_t channels, double sampleRate,
                                           SampleFormat format, std::string& error);

// Test signals: "sweep" (20 Hz to 20 kHz, exponential), "sine" (1 kHz),
// "impulse" (one full-scale frame at the start), "noise" (white, a fixed seed
// per channel), "silence"; all but the impulse at half scale.
bool isSignalKind(const std::string& kind);
std::unique_ptr<AudioSource> generateSignal(const std::string& kind, int32_t channels, double sampleRate,
                                            int64_t frames);

// Planar memory audio, for tests and in-process use.
struct AudioData {
    double sampleRate = 48000.0;
    std::vector<std::vector<double>> channels;
    int64_t frames() const { return channels.empty() ? 0 : (int64_t)channels[0].size(); }
};
std::unique_ptr<AudioSource> memorySource(const AudioData& data);
std::unique_ptr<AudioSink> memorySink(AudioData& data, int32_t channels);

} // namespace pelmorahost
