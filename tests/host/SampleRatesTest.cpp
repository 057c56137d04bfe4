// The shipped module at every host sample rate and oversampling factor, as a
// host drives it: silence in gives silence out (no offset, no runaway), and a
// loud burst stays finite, within what the gains allow, and dies away.

#include "HostTestSupport.h"

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace hosttest;

namespace {

// Host parameter indices.
enum : int32_t {
    kOversampling = 1,
    kXFreq = 2,
    kXGain = 3,
    kVGainL = 4,
    kVGainH = 5,
    kVFXL = 6,
    kVFXH = 7,
    kDGainL = 9,
    kDGainH = 10,
    kDFXL = 11,
    kDFXH = 12,
    kOGainL = 14,
    kOGainH = 15,
    kDMode = 19,
    kXType = 20,
};

// Nine settings that can make a stage unstable or loud, each at its bottom
// (0) or top (1). Rows 0 to 5 pair every two of them in all four
// combinations (a covering array of strength 2: row 0 all at the bottom, the
// columns nine of the ways of choosing three of rows 1 to 5); row 6 puts all
// at the top, row 7 is the default program and row 8 the default program
// with both digital gains at the top. The dry mix stays at 0 %: a dry
// signal would hide the saturators.
const int32_t kFactors[9][2] = {
    {kVGainL, kVGainH}, {kDGainL, kDGainH}, {kVFXL, kVFXH}, {kDFXL, kDFXH}, {kOGainL, kOGainH},
    {kXFreq, kXFreq},   {kXGain, kXGain},   {kXType, kXType}, {kDMode, kDMode},
};
constexpr int kCornerRows = 9;

void setCorner(VstPlugin& plugin, int row)
{
    if (row == 7)
        return;
    if (row == 8) {
        plugin.setParameter(kDGainL, 1.0f);
        plugin.setParameter(kDGainH, 1.0f);
        return;
    }
    // Column f: the f-th three-element subset of rows 1..5 in lexicographic order.
    int f = 0;
    for (int a = 1; a <= 5; ++a)
        for (int b = a + 1; b <= 5; ++b)
            for (int c = b + 1; c <= 5 && f < 9; ++c, ++f) {
                const bool top = row == 6 || row == a || row == b || row == c;
                for (int32_t p : kFactors[f])
                    plugin.setParameter(p, top ? 1.0f : 0.0f);
            }
}

// The largest gain any setting allows between input and output: pre-filter
// +6 dB, valve +48 dB, digital +16 dB and output +16 dB.
const double kMostGain = std::pow(10.0, (6.0 + 48.0 + 16.0 + 16.0) / 20.0);

std::unique_ptr<VstPlugin> open(double rate, int32_t factor, int row)
{
    HostSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = 512;
    std::string error;
    auto plugin = VstPlugin::create(pelmoraModule(), settings, error);
    EXPECT_TRUE(plugin) << error;
    if (!plugin)
        return plugin;
    // 1x, 2x, 4x, 8x are 0.25 .. 1.0 of the oversampling parameter.
    plugin->setParameter(kOversampling, (float)(factor + 1) / 4.0f);
    setCorner(*plugin, row);
    return plugin;
}

AudioData renderThrough(VstPlugin& plugin, const AudioData& input)
{
    AudioData output;
    auto source = memorySource(input);
    auto sink = memorySink(output, (int32_t)input.channels.size());
    RenderOptions options;
    RenderResult result;
    std::string error;
    EXPECT_TRUE(render(plugin, *source, *sink, (int32_t)input.channels.size(), options, result, error)) << error;
    return output;
}

// 100 ms of silence, 50 ms of uniform noise peaking at -1 dBFS, then 300 ms
// of silence.
constexpr double kBurstStart = 0.1, kBurstEnd = 0.15, kLength = 0.45;
const double kBurstPeak = std::pow(10.0, -1.0 / 20.0);

AudioData silenceAndBurst(double rate)
{
    AudioData data;
    data.sampleRate = rate;
    data.channels.assign(2, std::vector<double>((size_t)std::lround(rate * kLength), 0.0));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-kBurstPeak, kBurstPeak);
    for (size_t i = (size_t)std::lround(kBurstStart * rate); i < (size_t)std::lround(kBurstEnd * rate); ++i)
        for (auto& c : data.channels)
            c[i] = noise(random);
    return data;
}

// Silence is silence within -120 dBFS: no offset, no hum, no runaway.
constexpr double kSilence = 1e-6;

struct Levels {
    bool finite = true;
    double before = 0.0; // peak while the input is silent, before the burst
    double peak = 0.0;   // peak of the whole render
    double late = 0.0;   // peak from 200 to 250 ms after the burst
    double last = 0.0;   // peak of the last 50 ms
};

Levels measure(const AudioData& out, double rate)
{
    Levels s;
    const size_t burst = (size_t)std::lround(kBurstStart * rate);
    const size_t late = (size_t)std::lround((kLength - 0.1) * rate);
    const size_t last = (size_t)std::lround((kLength - 0.05) * rate);
    for (const auto& c : out.channels)
        for (size_t i = 0; i < c.size(); ++i) {
            const double a = std::fabs(c[i]);
            s.finite = s.finite && std::isfinite(c[i]);
            s.peak = std::max(s.peak, a);
            double& part = i < burst ? s.before : i >= last ? s.last : i >= late ? s.late : s.peak;
            part = std::max(part, a);
        }
    return s;
}

class SampleRates : public ::testing::TestWithParam<double> {};

TEST_P(SampleRates, SilenceStaysSilentAndABurstStaysInRangeAndDiesAway)
{
    const double rate = GetParam();
    const AudioData in = silenceAndBurst(rate);
    for (int32_t factor = 0; factor < 4; ++factor)
        for (int row = 0; row < kCornerRows; ++row) {
            const std::string where =
                std::to_string((int)rate) + " Hz, " + std::to_string(1 << factor) + "x, corner " + std::to_string(row);
            auto plugin = open(rate, factor, row);
            ASSERT_TRUE(plugin);
            const Levels s = measure(renderThrough(*plugin, in), rate);
            EXPECT_TRUE(s.finite) << where;
            EXPECT_LT(s.before, kSilence) << where;
            EXPECT_LE(s.peak, kBurstPeak * kMostGain) << where;
            // The valve stages return to rest with their slow followers (a
            // time constant of about 30 ms): 200 ms after the burst the output
            // is far below the burst's and still falling, or silent.
            EXPECT_LT(s.late, 0.01 * s.peak) << where;
            EXPECT_TRUE(s.last < 0.5 * s.late || s.last < kSilence) << where << ": " << s.last << " after " << s.late;
        }
}

INSTANTIATE_TEST_SUITE_P(HostRates, SampleRates,
                         ::testing::Values(8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0,
                                           192000.0, 384000.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::to_string((int)info.param) + "Hz";
                         });

} // namespace
