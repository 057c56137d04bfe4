// The factory programs of the shipped module, heard as a host hears them:
// each program is selected through the effect record, reference signals are
// rendered through it, and the property its name promises is measured
// against the "Default" program (level, peaks, harmonic content, tonal
// balance, stereo width).

#include "HostCli.h"
#include "HostTestSupport.h"

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace hosttest;

namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

AudioData stereo(int64_t frames)
{
    AudioData data;
    data.sampleRate = kRate;
    data.channels.assign(2, std::vector<double>((size_t)frames, 0.0));
    return data;
}

void addSine(AudioData& data, size_t channel, double freq, double amplitude)
{
    for (size_t i = 0; i < data.channels[channel].size(); ++i)
        data.channels[channel][i] += amplitude * std::sin(2.0 * kPi * freq * (double)i / kRate);
}

// Program material: a bass and a mid tone with drum-like noise bursts every
// 100 ms (sharp attack, 15 ms decay), peaking near -2 dBFS.
AudioData material()
{
    AudioData data = stereo(24000);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (size_t c = 0; c < 2; ++c) {
        addSine(data, c, 80.0, 0.25);
        addSine(data, c, 2500.0, 0.08);
    }
    for (size_t i = 0; i < data.channels[0].size(); ++i) {
        const double t = (double)(i % 4800) / kRate;
        const double burst = 0.45 * std::exp(-t / 0.015) * noise(random);
        data.channels[0][i] += burst;
        data.channels[1][i] += burst;
    }
    return data;
}

// Scales every channel by one factor so that the loudest sample peaks at
// peakDb dBFS.
void normalise(AudioData& data, double peakDb)
{
    double peak = 0.0;
    for (const auto& c : data.channels)
        for (double v : c)
            peak = std::max(peak, std::fabs(v));
    const double gain = std::pow(10.0, peakDb / 20.0) / peak;
    for (auto& c : data.channels)
        for (double& v : c)
            v *= gain;
}

// Two seconds of uniform noise, independent in each channel, peaking at
// -1 dBFS: the densest material there is (a crest factor of 4.8 dB).
AudioData denseNoise()
{
    AudioData data = stereo(96000);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (auto& c : data.channels)
        for (double& v : c)
            v = noise(random);
    normalise(data, -1.0);
    return data;
}

// A drum pattern in 16ths at 120 bpm: a kick whose pitch falls from 120 to
// 50 Hz on the 1, the 9 and the 11, a snare (noise and a 190 Hz body) on the
// 5 and the 13, a hi-hat of high-passed noise on every other 16th.
void addDrums(AudioData& data, unsigned seed, double gain)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const size_t frames = data.channels[0].size();
    const size_t step = (size_t)(kRate * 0.125);
    double highPassed = 0.0;
    double previous = 0.0;
    for (size_t s = 0; s * step < frames; ++s) {
        const size_t beat = s % 16;
        for (size_t i = 0; i < step && s * step + i < frames; ++i) {
            const double t = (double)i / kRate;
            double v = 0.0;
            if (beat % 8 == 0 || beat == 10) {
                const double phase = 2.0 * kPi * (50.0 * t + 70.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
                v += std::sin(phase) * std::exp(-t / 0.12);
            }
            if (beat % 8 == 4)
                v += 0.6 * noise(random) * std::exp(-t / 0.05) + 0.4 * std::sin(2.0 * kPi * 190.0 * t) * std::exp(-t / 0.08);
            const double w = noise(random);
            highPassed = 0.5 * (highPassed + w - previous);
            previous = w;
            if (beat % 2 == 1)
                v += 0.35 * highPassed * std::exp(-t / 0.02);
            data.channels[0][s * step + i] += gain * v;
            data.channels[1][s * step + i] += gain * v * (beat % 8 == 4 ? 0.9 : 1.0);
        }
    }
}

AudioData drumsMaterial()
{
    AudioData data = stereo(96000);
    addDrums(data, 3, 1.0);
    normalise(data, -1.0);
    return data;
}

// Music-like: a bass line with six harmonics, three chord voices of eight
// harmonics spread across the stereo image, drums below them; a chord every
// 500 ms.
AudioData musicMaterial()
{
    AudioData data = stereo(96000);
    addDrums(data, 9, 0.5);
    const double bass[4] = {55.0, 82.5, 55.0 * 4.0 / 3.0, 82.5};
    const double chords[4][3] = {{220.0, 277.18, 329.63}, {329.63, 415.3, 493.88}, {293.66, 369.99, 440.0},
                                 {329.63, 415.3, 493.88}};
    const double pan[3][2] = {{1.2, 0.8}, {0.8, 1.2}, {1.0, 1.0}};
    const size_t bar = (size_t)(kRate * 0.5);
    for (size_t i = 0; i < data.channels[0].size(); ++i) {
        const size_t b = (i / bar) % 4;
        const double t = (double)(i % bar) / kRate;
        double low = 0.0;
        for (int h = 1; h <= 6; ++h)
            low += 0.35 / h * std::sin(2.0 * kPi * bass[b] * h * t) * std::exp(-t / 0.4);
        for (size_t c = 0; c < 2; ++c) {
            double v = low;
            for (int k = 0; k < 3; ++k)
                for (int h = 1; h <= 8; ++h)
                    v += pan[k][c] * 0.08 / h * std::sin(2.0 * kPi * chords[b][k] * h * (double)i / kRate + k);
            data.channels[c][i] += v;
        }
    }
    normalise(data, -1.0);
    return data;
}

// The largest sample magnitude of a render, dBFS.
double peakDb(const AudioData& data)
{
    double peak = 0.0;
    for (const auto& c : data.channels)
        for (double v : c) {
            EXPECT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
    return 20.0 * std::log10(std::max(peak, 1e-30));
}

// The power of one frequency over frames [from, from + n) of a channel.
double tonePower(const std::vector<double>& x, size_t from, size_t n, double freq)
{
    const double w = 2.0 * kPi * freq / kRate;
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        re += x[from + i] * std::cos(w * (double)i);
        im += x[from + i] * std::sin(w * (double)i);
    }
    return (re * re + im * im) / ((double)n * (double)n);
}

double toDb(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

// Peak against RMS of the first difference of channel 0 after 50 ms: the
// crest factor of the signal's upper spectrum, dB.
double slopeCrest(const AudioData& data)
{
    const auto& x = data.channels[0];
    double sum = 0.0;
    double peak = 0.0;
    for (size_t i = 2400; i < x.size(); ++i) {
        const double d = x[i] - x[i - 1];
        sum += d * d;
        peak = std::max(peak, std::fabs(d));
    }
    return toDb(peak * peak / (sum / (double)(x.size() - 2400)));
}

struct Measures {
    double level = 0;   // RMS of the material, dB
    double peak = 0;    // peak of the material, dB
    double edge = 0;    // crest factor of the material's slope (its highs), dB
    double thd = 0;     // harmonics of a 200 Hz tone at -12 dBFS against it, dB
    double thdHigh = 0; // the same of a 1 kHz tone, dB
    double even = 0;    // 2nd harmonic against the 3rd, dB
    double tilt = 0;    // 8 kHz against 100 Hz at -40 dBFS, dB
    double bass = 0;    // 100 Hz at -40 dBFS, dB against the input
    double highs = 0;   // 8 kHz at -40 dBFS, dB against the input
    double width = 0;   // side against mid of a mostly-mid signal, dB
};

class FactoryPrograms : public ::testing::Test {
protected:
    // Host parameter indices the tests set.
    static constexpr int32_t kValveBypass = 8, kDigitalBypass = 13;

    std::unique_ptr<VstPlugin> open(int32_t program, const std::vector<std::pair<int32_t, float>>& sets = {})
    {
        HostSettings settings;
        settings.sampleRate = kRate;
        settings.blockSize = 512;
        std::string error;
        auto plugin = VstPlugin::create(pelmoraModule(), settings, error);
        EXPECT_TRUE(plugin) << error;
        if (plugin)
            plugin->dispatch(effSetProgram, 0, program);
        for (const auto& [index, value] : sets)
            plugin->setParameter(index, value);
        return plugin;
    }

    AudioData renderProgram(int32_t program, const AudioData& input,
                            const std::vector<std::pair<int32_t, float>>& sets = {})
    {
        auto plugin = open(program, sets);
        AudioData output;
        if (!plugin)
            return output;
        EXPECT_EQ(plugin->dispatch(effGetProgram), program);
        auto source = memorySource(input);
        auto sink = memorySink(output, 2);
        RenderOptions options;
        RenderResult result;
        std::string error;
        EXPECT_TRUE(pelmorahost::render(*plugin, *source, *sink, 2, options, result, error)) << error;
        return output;
    }

    Measures measure(int32_t program)
    {
        Measures m;
        // Level and peaks of program material, after the first 50 ms.
        const AudioData out = renderProgram(program, material());
        double sum = 0.0;
        double peak = 0.0;
        size_t n = 0;
        for (const auto& c : out.channels)
            for (size_t i = 2400; i < c.size(); ++i, ++n) {
                EXPECT_TRUE(std::isfinite(c[i]));
                sum += c[i] * c[i];
                peak = std::max(peak, std::fabs(c[i]));
            }
        m.level = toDb(sum / (double)n);
        m.peak = toDb(peak * peak);
        m.edge = slopeCrest(out);

        // Harmonics of a steady 200 Hz tone.
        AudioData tone = stereo(14400);
        addSine(tone, 0, 200.0, 0.25);
        addSine(tone, 1, 200.0, 0.25);
        const AudioData toneOut = renderProgram(program, tone);
        const auto& x = toneOut.channels[0];
        const double fundamental = tonePower(x, 4800, 9600, 200.0);
        double harmonics = 0.0;
        for (int k = 2; k <= 20; ++k)
            harmonics += tonePower(x, 4800, 9600, 200.0 * k);
        m.thd = toDb(harmonics / fundamental);
        m.even = toDb(tonePower(x, 4800, 9600, 400.0) / tonePower(x, 4800, 9600, 600.0));
        AudioData high = stereo(14400);
        addSine(high, 0, 1000.0, 0.25);
        addSine(high, 1, 1000.0, 0.25);
        const AudioData highOut = renderProgram(program, high);
        const double fundamentalHigh = tonePower(highOut.channels[0], 4800, 9600, 1000.0);
        double harmonicsHigh = 0.0;
        for (int k = 2; k <= 20; ++k)
            harmonicsHigh += tonePower(highOut.channels[0], 4800, 9600, 1000.0 * k);
        m.thdHigh = toDb(harmonicsHigh / fundamentalHigh);

        // Tonal balance at a level the saturators hardly touch.
        AudioData quiet = stereo(14400);
        for (size_t c = 0; c < 2; ++c) {
            addSine(quiet, c, 100.0, 0.01);
            addSine(quiet, c, 8000.0, 0.01);
        }
        const AudioData quietOut = renderProgram(program, quiet);
        const double in = toDb(0.01 * 0.01 / 4.0);
        m.bass = toDb(tonePower(quietOut.channels[0], 4800, 9600, 100.0)) - in;
        m.highs = toDb(tonePower(quietOut.channels[0], 4800, 9600, 8000.0)) - in;
        m.tilt = m.highs - m.bass;

        // Width: a loud mid tone with a quiet side tone.
        AudioData wide = stereo(14400);
        addSine(wide, 0, 300.0, 0.4);
        addSine(wide, 1, 300.0, 0.4);
        addSine(wide, 0, 300.0, 0.04);
        addSine(wide, 1, 300.0, -0.04);
        const AudioData wideOut = renderProgram(program, wide);
        std::vector<double> mid(wideOut.channels[0].size()), side(mid.size());
        for (size_t i = 0; i < mid.size(); ++i) {
            mid[i] = 0.5 * (wideOut.channels[0][i] + wideOut.channels[1][i]);
            side[i] = 0.5 * (wideOut.channels[0][i] - wideOut.channels[1][i]);
        }
        m.width = toDb(tonePower(side, 4800, 9600, 300.0) / tonePower(mid, 4800, 9600, 300.0));
        return m;
    }
};

const char* const kNames[15] = {"Default",
                                "Almost Tape",
                                "Drum Shine",
                                "Inflation",
                                "Loud and Distorted",
                                "Louder and Brighter",
                                "Richer Bass",
                                "Simply Louder",
                                "Stereo Impact",
                                "Trasher",
                                "Valve Limiting",
                                "Valve Vocal Overdrive",
                                "High Gain",
                                "Condensed Highs",
                                "Smooth Inflation"};

} // namespace

TEST_F(FactoryPrograms, EveryProgramKeepsItsPromise)
{
    std::vector<Measures> m;
    for (int32_t p = 0; p < 15; ++p) {
        auto plugin = open(p);
        ASSERT_TRUE(plugin);
        char name[64] = {};
        plugin->dispatch(effGetProgramName, 0, 0, name);
        EXPECT_EQ(std::string(name), kNames[p]);
        m.push_back(measure(p));
        std::printf("%-22s level %6.2f peak %6.2f edge %5.2f thd %7.2f thd 1k %7.2f 2nd/3rd %6.1f bass %6.2f "
                    "highs %6.2f width %6.2f\n",
                    kNames[p], m[p].level, m[p].peak, m[p].edge, m[p].thd, m[p].thdHigh, m[p].even, m[p].bass,
                    m[p].highs, m[p].width);
        // No program lets program material go over full scale.
        EXPECT_LT(m[p].peak, 0.0) << kNames[p];
    }
    const Measures& d = m[0];
    auto crest = [](const Measures& x) { return x.peak - x.level; };
    struct Promise {
        int32_t program;
        const char* what;
        bool kept;
    };
    const Promise promises[] = {
        {1, "more harmonics", m[1].thd > d.thd + 6},
        {1, "duller highs", m[1].tilt < d.tilt - 1.5},
        {2, "brighter", m[2].tilt > d.tilt + 1},
        {2, "sharper edges", m[2].edge > d.edge + 0.5},
        {3, "louder", m[3].level > d.level + 1.5},
        {3, "denser", crest(m[3]) < crest(d) - 1.5},
        {4, "louder", m[4].level > d.level + 1.5},
        {4, "distorted", m[4].thd > d.thd + 10},
        {5, "louder", m[5].level > d.level + 1.5},
        {5, "brighter", m[5].tilt > d.tilt + 1.5},
        {6, "more bass", m[6].bass > d.bass + 1},
        {6, "more bass harmonics", m[6].thd > d.thd + 3},
        {6, "second harmonic above the third", m[6].even > 0},
        {7, "louder", m[7].level > d.level + 2},
        {7, "denser", crest(m[7]) < crest(d) - 1.5},
        {8, "wider", m[8].width > d.width + 3},
        {9, "heavily distorted", m[9].thd > -15},
        {9, "flattened", crest(m[9]) < crest(d) - 3},
        {10, "peaks limited", crest(m[10]) < crest(d) - 1},
        {10, "valve harmonics", m[10].thd > d.thd + 10},
        {11, "overdrive in the voice range", m[11].thdHigh > d.thdHigh + 8},
        {11, "lows left clean", m[11].thd < d.thd},
        {12, "high gain", m[12].thd > d.thd + 15},
        {13, "quiet highs brought up", m[13].highs > d.highs + 3},
        {13, "loud highs held", m[13].peak < d.peak + 0.5},
        {14, "louder", m[14].level > d.level + 2},
        {14, "denser", crest(m[14]) < crest(d) - 2},
        {14, "smooth: no harmonics of a mid tone", m[14].thdHigh < d.thdHigh},
    };
    for (const Promise& promise : promises)
        EXPECT_TRUE(promise.kept) << kNames[promise.program] << ": " << promise.what;
}

// Dense material at -1 dBFS, drums and music-like material, each peaking at
// -1 dBFS, come out of every program at -0.1 dBFS or below: the programs
// leave their own headroom. "Default" holds the definitions' defaults, with
// both bands at 0 dB: its crossover alone (flat, but turning the phase) makes
// dense material peak higher, and its saturators add at most 1 dB to that.
TEST_F(FactoryPrograms, NoProgramPeaksAboveMinusPointOneDbfs)
{
    const struct {
        const char* name;
        AudioData input;
    } materials[] = {{"noise", denseNoise()}, {"drums", drumsMaterial()}, {"music", musicMaterial()}};
    for (const auto& material : materials) {
        const double crossoverOnly =
            peakDb(renderProgram(0, material.input, {{kValveBypass, 1.0f}, {kDigitalBypass, 1.0f}}));
        EXPECT_LE(peakDb(renderProgram(0, material.input)), crossoverOnly + 1.0) << "Default, " << material.name;
        for (int32_t p = 1; p < 15; ++p)
            EXPECT_LE(peakDb(renderProgram(p, material.input)), -0.1) << kNames[p] << ", " << material.name;
    }
}

// The command-line host renders one file through every program, each into a
// file of its own named after the program; each differs from the default.
TEST(FactoryProgramsHost, EachProgramRendersTheSameFile)
{
    const std::filesystem::path dir = workDir("each-program");
    const std::string input = (dir / "input.wav").string();
    {
        AudioData in = material();
        std::string error;
        auto sink = createAudioFile(input, 2, kRate, SampleFormat::Default, error);
        ASSERT_TRUE(sink) << error;
        std::vector<const double*> c{in.channels[0].data(), in.channels[1].data()};
        ASSERT_TRUE(sink->write(c.data(), (int32_t)in.frames(), error)) << error;
        ASSERT_TRUE(sink->close(error)) << error;
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const std::string folder = (dir / "programs").string();
    ASSERT_EQ(runHost({PELMORA_MODULE, "-i", input, "--each-program", folder, "-q"}, out, err), 0);
    std::fclose(out);
    std::fclose(err);

    auto readBack = [](const std::string& path) {
        AudioData data;
        std::string error;
        auto source = openAudioFile(path, error);
        EXPECT_TRUE(source) << path << ": " << error;
        if (!source)
            return data;
        data.channels.assign((size_t)source->channels(), std::vector<double>((size_t)source->frames()));
        std::vector<double*> c;
        for (auto& channel : data.channels)
            c.push_back(channel.data());
        EXPECT_TRUE(source->read(c.data(), (int32_t)source->frames(), error)) << error;
        return data;
    };
    const char* const files[15] = {"00-Default.wav",
                                   "01-Almost-Tape.wav",
                                   "02-Drum-Shine.wav",
                                   "03-Inflation.wav",
                                   "04-Loud-and-Distorted.wav",
                                   "05-Louder-and-Brighter.wav",
                                   "06-Richer-Bass.wav",
                                   "07-Simply-Louder.wav",
                                   "08-Stereo-Impact.wav",
                                   "09-Trasher.wav",
                                   "10-Valve-Limiting.wav",
                                   "11-Valve-Vocal-Overdrive.wav",
                                   "12-High-Gain.wav",
                                   "13-Condensed-Highs.wav",
                                   "14-Smooth-Inflation.wav"};
    const AudioData reference = readBack((std::filesystem::path(folder) / files[0]).string());
    ASSERT_EQ(reference.frames(), 24000);
    for (int i = 1; i < 15; ++i) {
        const AudioData rendered = readBack((std::filesystem::path(folder) / files[i]).string());
        ASSERT_EQ(rendered.frames(), reference.frames()) << files[i];
        double difference = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t k = 0; k < rendered.channels[c].size(); ++k)
                difference = std::max(difference, std::fabs(rendered.channels[c][k] - reference.channels[c][k]));
        EXPECT_GT(difference, 0.01) << files[i] << " sounds like the default";
    }
}
