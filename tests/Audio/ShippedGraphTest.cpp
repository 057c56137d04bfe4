// The shipped processing graph end to end: a plug-in instance made from the
// embedded shared document builds "plugin.modMain" and runs it at several
// rates with odd block sizes through every stage switch, with finite output,
// slot references back at the graph's own after every block, and the
// reported latency equal to the measured impulse delay; a steady tone at the
// top drives settles into its period through every stage but the "Hard"
// digital path, whose feedback limiter stays bounded. The wiring is written
// to "shipped-graph.txt" beside the test program, in the build folder.

#include "AllocationCounter.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioGraphAudit.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/StartedModuleSupport.h"
#include "Audio/VST/CAudioWrapperVST.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tmb;

namespace {

intptr_t shippedHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetCurrentProcessLevel:
        return 2;
    default:
        return 0;
    }
}

// The wrapper with its graph ends open to the test.
class ShippedPlugin : public CAudioWrapperVST {
public:
    ShippedPlugin() : CAudioWrapperVST(&shippedHost) {}
    using CAudioWrapper::dspContext;
    using CAudioWrapper::mainProcess;
    using CAudioWrapper::outputProcess;
    using CAudioWrapper::vizCollector;
};

// A parameter of the saturation composite due at its frame, in band `band`
// (-1: both bands).
struct DueParam {
    int32_t frame;
    const char* param;
    double value;
    int32_t band;
};

class ShippedGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tmbtest::StartedModule::start(); }
    static void TearDownTestSuite() { tmbtest::StartedModule::stop(); }
    void TearDown() override { closePlugin(); }

    void openPlugin(double rate, int32_t maxBlock = 4096)
    {
        closePlugin();
        plugin = new ShippedPlugin();
        if (CError* err = plugin->init()) {
            CString text;
            errorToText(err, text, false);
            delete plugin;
            plugin = nullptr;
            FAIL() << text.toUtf8();
        }
        fx = plugin->getAeffect();
        channels = fx->numInputs;
        plugin->dispatcher(effSetSampleRate, 0, 0, nullptr, (float)rate);
        plugin->dispatcher(effSetBlockSize, 0, maxBlock, nullptr, 0.0f);
        plugin->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
        this->rate = rate;
    }
    void closePlugin()
    {
        if (!plugin)
            return;
        plugin->dispatcher(effMainsChanged, 0, 0, nullptr, 0.0f);
        plugin->dispatcher(effClose, 0, 0, nullptr, 0.0f);
        plugin = nullptr;
        fx = nullptr;
    }

    // One host block of double samples; in[c] is channel c's input (missing
    // channels are silent).
    std::vector<std::vector<double>> run(const std::vector<std::vector<double>>& in, int32_t frames)
    {
        std::vector<std::vector<double>> inBuf((size_t)channels, std::vector<double>((size_t)frames, 0.0));
        std::vector<std::vector<double>> out((size_t)channels, std::vector<double>((size_t)frames, 0.0));
        for (size_t c = 0; c < in.size() && c < inBuf.size(); ++c)
            for (int32_t i = 0; i < frames && i < (int32_t)in[c].size(); ++i)
                inBuf[c][(size_t)i] = in[c][(size_t)i];
        std::vector<double*> ip, op;
        for (auto& v : inBuf)
            ip.push_back(v.data());
        for (auto& v : out)
            op.push_back(v.data());
        plugin->processDoubleReplacing(ip.data(), op.data(), frames);
        return out;
    }

    // Sets element e of group g of a parameter, due at `offset` seconds into
    // the next block.
    void setParam(const std::string& fullName, double value, double offset = 0.0, int32_t group = 0,
                  int32_t element = 0)
    {
        CAudioParam* p = plugin->getParamCollector()->getParam(CString(fullName.c_str()));
        CAudioParamLockHolder scope(p, nullptr);
        CAudioParamChange change;
        change.group = group;
        change.firstElement = element;
        change.count = 1;
        change.format = p->getFormat();
        change.values = &value;
        p->setValues(change, &scope, CAudioParamSetContext{nullptr, nullptr, false, offset});
    }

    // Sets those of `params` that fall into the block of n frames from `at`.
    template <size_t N>
    void setDueParams(const DueParam (&params)[N], int32_t at, int32_t n)
    {
        for (const DueParam& e : params)
            if (at <= e.frame && e.frame < at + n)
                for (int32_t band = 0; band < 2; ++band)
                    if (e.band < 0 || e.band == band)
                        setParam(std::string("plugin.modMain.modPelmora.") + e.param, e.value, (e.frame - at) / rate,
                                 0, band);
    }

    // A fresh instance at 48000 Hz with both saturation stages bypassed and
    // the crossover at its first slope.
    void openUnsaturated(double oversampling, double linearPhase)
    {
        openPlugin(48000.0);
        setParam("plugin.modMain.modPelmora.valve-bypass", 1.0);
        setParam("plugin.modMain.modPelmora.dgtl-bypass", 1.0);
        setParam("plugin.modMain.modPelmora.xover-type", 0.0);
        setParam("plugin.modMain.lp-oversampling-enable", linearPhase);
        setParam("plugin.modMain.oversampling", oversampling);
    }

    // Switches a stage on (or back off) at `offset` seconds into the next
    // block; a meter by a listener of its source, from the next block on.
    void switchStage(const struct StageSwitch& s, bool on, double offset);

    std::vector<std::string> auditProblems()
    {
        CSlotAudit audit(plugin->dspContext);
        audit.addProcess(plugin->mainProcess);
        audit.addProcess(plugin->outputProcess);
        CStringArray lines;
        audit.mismatches(lines);
        std::vector<std::string> out;
        for (int32_t i = 0; i < lines.getCount(); ++i)
            out.push_back(lines.get(i).toUtf8());
        return out;
    }

    // The frame of the largest magnitude on channel 0 after an impulse at
    // frame 0, fed in blocks of `block` frames.
    int32_t impulseDelay(int32_t block, int32_t frames)
    {
        std::vector<double> response;
        for (int32_t done = 0; done < frames; done += block) {
            std::vector<double> in((size_t)block, 0.0);
            if (done == 0)
                in[0] = 0.25;
            const auto out = run({in, in}, block);
            response.insert(response.end(), out[0].begin(), out[0].end());
        }
        int32_t peak = 0;
        for (int32_t i = 1; i < (int32_t)response.size(); ++i)
            if (std::fabs(response[(size_t)i]) > std::fabs(response[(size_t)peak]))
                peak = i;
        return peak;
    }

    // `frames` of two channels of noise (the second partly the first) from
    // `seed` through a fresh instance at 48 kHz, at 8x linear phase where
    // asked, in blocks of `block`; due(at, n) sets what falls into the block
    // of n frames from frame `at` before it runs, check(at) looks at the
    // instance after it. Both channels of every block, one after the other.
    template <class Due, class Check>
    std::vector<double> runNoise(uint32_t seed, int32_t frames, bool eightTimes, int32_t block, Due&& due,
                                 Check&& check)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> noise(-0.7, 0.7);
        std::vector<double> left((size_t)frames), right((size_t)frames);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = noise(random);
            right[i] = 0.5 * left[i] + noise(random) * 0.5;
        }
        openPlugin(48000.0);
        if (eightTimes) {
            fx->setParameter(fx, 1, 1.0f);
            setParam("plugin.modMain.lp-oversampling-enable", 1.0);
        }
        std::vector<double> y;
        for (int32_t at = 0; at < frames; at += block) {
            const int32_t n = std::min<int32_t>(block, frames - at);
            due(at, n);
            const auto out = run({std::vector<double>(left.begin() + at, left.begin() + at + n),
                                  std::vector<double>(right.begin() + at, right.begin() + at + n)},
                                 n);
            y.insert(y.end(), out[0].begin(), out[0].end());
            y.insert(y.end(), out[1].begin(), out[1].end());
            check(at);
        }
        return y;
    }

    ShippedPlugin* plugin = nullptr;
    AEffect* fx = nullptr;
    int32_t channels = 0;
    double rate = 44100.0;
};

std::vector<double> tone(int32_t frames, double rate, double hz, double amplitude, int64_t start)
{
    std::vector<double> v((size_t)frames);
    for (int32_t i = 0; i < frames; ++i)
        v[(size_t)i] = amplitude * std::sin(2.0 * M_PI * hz * (double)(start + i) / rate);
    return v;
}

TEST_F(ShippedGraphTest, TheMainProcessIsBuiltFromTheDocumentAndDumped)
{
    openPlugin(44100.0);
    run({tone(64, rate, 440.0, 0.5, 0), tone(64, rate, 440.0, 0.5, 0)}, 64);
    const std::string dump = dumpGraph(plugin->mainProcess).toUtf8();
    std::error_code ignored;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
    std::ofstream((folder / "shipped-graph.txt").string()) << dump;
    // The default chain of the main process (nine children run), one stack
    // copy per channel group of the default grouping, two bands.
    EXPECT_NE(dump.find("  links: in/0>modInRouter/0 modBypass/0>modDownsampler/0 modDenormMod/0>modUpsampler/0 "
                        "modDownsampler/0>modMSDecoder/0 modInRouter/0>modMSEncoder/0 modMSDecoder/0>modOutRouter/0 "
                        "modMSEncoder/0>modDenormMod/0 modOutRouter/0>out modPelmora/0>modBypass/0 "
                        "modUpsampler/0>modBypass/1 modUpsampler/0>modPelmora/0\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("  run: modInRouter modMSEncoder modDenormMod modUpsampler modPelmora modBypass "
                        "modDownsampler modMSDecoder modOutRouter\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("stack plugin.modMain.modPelmora copies "), std::string::npos) << dump;
    EXPECT_NE(dump.find("multiband plugin.modMain.modPelmora.modBand bands 2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("links: in/0>modOutMute/0 modDigitalSaturator/0>modMix/0 modMix/0>modOutGain/0 "
                        "modOutGain/0>out modOutMute/0>modMix/1 modOutMute/0>modValveSaturator/0 "
                        "modValveSaturator/0>modDigitalSaturator/0\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("links: in/0>modSatThird/0 modSatThird/0>out\n"), std::string::npos) << dump;
    EXPECT_TRUE(auditProblems().empty());
}

// The stage switches of the graph: each parameter (or, for a meter, its
// source, which an editor listens to), the value that switches its stage
// away from the default, and links the switch makes appear in the wiring.
struct StageSwitch {
    const char* param;
    double value;
    double off;
    const char* shows;
    bool isMeter = false;
};
const StageSwitch kSwitches[] = {
    {"plugin.modMain.modMeterOut", 1.0, 0.0, ">modMeterOut/0", true},
    {"plugin.modMain.modMeterIODiff", 1.0, 0.0, "modUpsampler/0>modMeterIODiff/1", true},
    {"plugin.modMain.mastersat-enable", 1.0, 0.0, "modPelmora/0>modSat/0"},
    {"plugin.modMain.denorm-enable", 0.0, 1.0, "modMSEncoder/0>modUpsampler/0"},
    {"plugin.modMain.lp-oversampling-enable", 1.0, 0.0, "modMSDecoder/0>modLatencyUniformer/0"},
    {"plugin.modMain.modPelmora.valve-bypass", 1.0, 0.0, "modOutMute/0>modDigitalSaturator/0"},
    {"plugin.modMain.modPelmora.dgtl-bypass", 1.0, 0.0, "modValveSaturator/0>modMix/0"},
    {"plugin.modMain.modPelmora.dgtl-mode", 1.0, 0.0, "modSmoother/0>modMult/0"},
    {"plugin.modMain.modPelmora.modBand.mod.modValveSaturator.modMeter", 1.0, 0.0,
     "in/0>modMeter/0 in/0>modTriode1/0", true},
    {"plugin.modMain.modPelmora.modBand.mod.modDigitalSaturator.modMeter", 1.0, 0.0,
     "in/0>modMeter/0 in/0>modSatThird/0", true},
    {"plugin.modMain.oversampling", 3.0, 1.0, ""},
};

void ShippedGraphTest::switchStage(const StageSwitch& s, bool on, double offset)
{
    if (s.isMeter) {
        CAudioVizSource* source = plugin->vizCollector->acquireSource(CString(s.param));
        if (on)
            plugin->vizCollector->addSourceListener(source);
        else
            plugin->vizCollector->removeSourceListener(source);
        return;
    }
    setParam(s.param, on ? s.value : s.off, offset);
}

TEST_F(ShippedGraphTest, EveryStageSwitchAtEveryRateWithOddBlocks)
{
    const int32_t blocks[] = {37, 301, 1, 128, 511, 2};
    for (double r : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(r);
        openPlugin(r);
        int64_t at = 0;
        auto runSome = [&](const char* what) {
            for (int32_t n : blocks) {
                const auto in = tone(n, rate, 997.0, 0.7, at);
                const auto out = run({in, tone(n, rate, 3001.0, 0.3, at)}, n);
                at += n;
                for (const auto& ch : out)
                    for (double v : ch)
                        ASSERT_TRUE(std::isfinite(v)) << what;
                ASSERT_EQ(auditProblems(), std::vector<std::string>{}) << what;
            }
        };
        runSome("defaults");
        for (const StageSwitch& s : kSwitches) {
            switchStage(s, true, 20.0 / rate);
            runSome(s.param);
            const std::string dump = dumpGraph(plugin->mainProcess).toUtf8();
            if (*s.shows) {
                EXPECT_NE(dump.find(s.shows), std::string::npos) << s.param << "\n" << dump;
            }
            switchStage(s, false, 7.0 / rate);
            runSome(s.param);
            if (*s.shows) {
                EXPECT_EQ(dumpGraph(plugin->mainProcess).toUtf8().find(s.shows), std::string::npos) << s.param;
            }
        }
        // Everything on at once, then off again.
        for (const StageSwitch& s : kSwitches)
            switchStage(s, true, 3.0 / rate);
        runSome("all on");
        for (const StageSwitch& s : kSwitches) {
            switchStage(s, false, 5.0 / rate);
            runSome(s.param);
        }
        closePlugin();
    }
}

TEST_F(ShippedGraphTest, ReportedLatencyIsTheMeasuredImpulseDelay)
{
    struct Case {
        double rate;
        bool linearPhase;
        double oversampling; // "Auto;1x;2x;4x;8x"
        int32_t block;
    } cases[] = {
        {44100.0, false, 1.0, 333}, {44100.0, true, 2.0, 333}, {48000.0, true, 3.0, 97},
        {96000.0, true, 2.0, 512},  {96000.0, true, 4.0, 129},  {48000.0, true, 1.0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.linearPhase ? " linear" : " minimum") + " x" +
                     std::to_string(c.oversampling) + " block " + std::to_string(c.block));
        openPlugin(c.rate);
        // The stages out and a first-order crossover, whose bands sum to the
        // input: what remains is the rate change and the alignment.
        setParam("plugin.modMain.modPelmora.valve-bypass", 1.0);
        setParam("plugin.modMain.modPelmora.dgtl-bypass", 1.0);
        setParam("plugin.modMain.modPelmora.xover-type", 0.0);
        setParam("plugin.modMain.denorm-enable", 0.0);
        setParam("plugin.modMain.lp-oversampling-enable", c.linearPhase ? 1.0 : 0.0);
        setParam("plugin.modMain.oversampling", c.oversampling);
        for (int32_t i = 0; i < 8; ++i)
            run({}, c.block);
        const int32_t latency = plugin->getAudioEnv()->latency;
        EXPECT_EQ(latency, c.linearPhase ? 502 : 0);
        EXPECT_EQ(impulseDelay(c.block, 4096), latency);
        EXPECT_EQ(plugin->getAudioEnv()->latency, latency);
        EXPECT_TRUE(auditProblems().empty());
    }
}

// The output meter and the output/input difference meter read the two bands
// of the crossover summed once: with both stages out and a first-order
// crossover (whose bands sum to the input) a sine of amplitude A reads the
// RMS level the meter's follower gives that sine at the rate it runs at,
// and falls back with its release once the sine stops; the difference meter
// reads 0 dB. Two copies of the sum would read 6 dB more. The follower is
// written out here: a one-pole mean square (the "meter-rmstime" 2 ms) and a
// level that rises at once and falls with the release (750 ms), both with
// the meters' coefficient c - 1 + sqrt((2 - c)^2 - 1),
// c = cos(2 pi / (fs T 1.3643161)). A record is stamped with the time of
// the input it has measured, so it is compared with the follower there.
TEST_F(ShippedGraphTest, OutputAndDifferenceMetersReadTheBandsSummedOnce)
{
    struct Case {
        const char* name;
        double oversampling; // "Auto;1x;2x;4x;8x"
        double linearPhase;
        double meterRate;
        double amplitude;
    } cases[] = {
        {"1x, 0 dBFS", 1.0, 0.0, 48000.0, 1.0},
        {"1x, -6 dBFS", 1.0, 0.0, 48000.0, 0.5},
        {"8x linear phase, 0 dBFS", 4.0, 1.0, 384000.0, 1.0},
        {"8x linear phase, -6 dBFS", 4.0, 1.0, 384000.0, 0.5},
    };
    auto coef = [](double seconds, double fs) {
        const double c = std::cos(2.0 * M_PI / (fs * seconds * 1.3643161));
        return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
    };
    const double sineSeconds = 1.2, silenceSeconds = 0.6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The follower's level (a mean square) at every sample of the meter's
        // rate: the sine, then silence.
        const double a1 = coef(0.002, c.meterRate), a2 = coef(0.75, c.meterRate);
        const int64_t sineEnd = (int64_t)(sineSeconds * c.meterRate);
        std::vector<double> follower((size_t)((sineSeconds + silenceSeconds) * c.meterRate));
        double m = 0.0, f = 0.0;
        for (int64_t n = 0; n < (int64_t)follower.size(); ++n) {
            const double x =
                n < sineEnd ? c.amplitude * std::sin(2.0 * M_PI * 1000.0 * (double)n / c.meterRate) : 0.0;
            m += (x * x - m) * a1;
            f = m > f ? m : f + (m - f) * a2;
            follower[(size_t)n] = f;
        }
        auto expectedDb = [&](double time) {
            const auto n = (size_t)std::llround(time * c.meterRate) - 1;
            return 10.0 * std::log10(follower[std::min(n, follower.size() - 1)]);
        };

        openUnsaturated(c.oversampling, c.linearPhase);
        CAudioVizCollector* viz = plugin->vizCollector;
        CAudioVizSource* out = viz->acquireSource(CString("plugin.modMain.modMeterOut"));
        CAudioVizSource* diff = viz->acquireSource(CString("plugin.modMain.modMeterIODiff"));
        viz->addSourceListener(out);
        viz->addSourceListener(diff);
        const int32_t block = 512;
        const auto sineFrames = (int64_t)(sineSeconds * rate);
        for (int64_t at = 0; at < (int64_t)((sineSeconds + silenceSeconds) * rate); at += block) {
            auto x = tone(block, rate, 1000.0, c.amplitude, at);
            for (int32_t i = 0; i < block; ++i)
                if (at + i >= sineFrames)
                    x[(size_t)i] = 0.0;
            run({x, x}, block);
        }
        // Per channel the last reading within the sine and the last one of
        // all (in the silence): time and level in dB.
        struct Last {
            double sineTime = -1.0, sineDb = 0.0, time = -1.0, db = 0.0;
        };
        auto lastReadings = [&](CAudioVizSource* source) {
            std::map<int32_t, Last> last;
            const CAudioVizQueue& q = source->queues[source->active];
            for (int32_t i = 0; i < q.getCount(); ++i)
                if (const auto* r = dynamic_cast<const CAudioVizDataMeter*>(q.get(i))) {
                    Last& l = last[r->channel];
                    const double db = 20.0 * std::log10(r->value1);
                    if (r->time <= sineSeconds && r->time > l.sineTime) {
                        l.sineTime = r->time;
                        l.sineDb = db;
                    }
                    if (r->time > l.time) {
                        l.time = r->time;
                        l.db = db;
                    }
                }
            return last;
        };
        const auto level = lastReadings(out), ratio = lastReadings(diff);
        ASSERT_EQ(level.size(), 2u);
        ASSERT_EQ(ratio.size(), 2u);
        for (int32_t channel : {0, 1}) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            const Last& l = level.at(channel);
            ASSERT_GT(l.sineTime, sineSeconds - 0.1);
            ASSERT_GT(l.time, sineSeconds + silenceSeconds - 0.1);
            EXPECT_NEAR(l.sineDb, expectedDb(l.sineTime), 0.05);
            // Fallen with the release, several dB below the sine's level. The
            // follower falls about 27 dB a second: the bound takes a stamp
            // within 3.7 ms of the input it measured (at 8x linear phase the
            // reading is that of about 2.4 ms earlier), and a release of
            // 500 or 1000 ms instead of 750 would miss it by dB.
            EXPECT_LT(l.db, l.sineDb - 3.0);
            EXPECT_NEAR(l.db, expectedDb(l.time), 0.1);
            EXPECT_NEAR(ratio.at(channel).sineDb, 0.0, 0.05);
        }
        EXPECT_TRUE(auditProblems().empty());
    }
}

// A click through the whole graph, saturation bypassed: the output meter
// inside the oversampled domain holds its peak in the first record stamped
// after the click's stream time. Its records are stamped at the input's
// stream time less the latency it is told, so a click fed one host sample
// before a stamp is in that record and one fed a host sample after it is
// not, at every oversampling factor with the linear-phase filters, whose
// latency is their delay. The half-band filters report no latency and
// delay the click's peak by two to three host samples at 48000 Hz.
TEST_F(ShippedGraphTest, OutputMeterStampsAClickWhereItWasFed)
{
    struct Case {
        const char* name;
        double oversampling; // "Auto;1x;2x;4x;8x"
        double linearPhase;
        int32_t peakDelay; // host samples by which the filters may delay the click's peak unreported
    } cases[] = {
        {"1x", 1.0, 0.0, 0},
        {"2x linear phase", 2.0, 1.0, 0},
        {"4x linear phase", 3.0, 1.0, 0},
        {"8x linear phase", 4.0, 1.0, 0},
        {"2x minimum phase", 2.0, 0.0, 3},
        {"4x minimum phase", 3.0, 0.0, 3},
        {"8x minimum phase", 4.0, 0.0, 3},
    };
    const int32_t block = 100;
    const int32_t frames = 24000;
    // The held peaks of channel 0 of the output meter by stamp, after a
    // click of 0.5 at host frame `clickAt`, and the stream time of host
    // frame 0.
    struct Run {
        std::map<double, double> peaks;
        double start = 0.0;
    };
    auto runClick = [&](const Case& c, int64_t clickAt) {
        Run result;
        openUnsaturated(c.oversampling, c.linearPhase);
        CAudioVizCollector* viz = plugin->vizCollector;
        CAudioVizSource* out = viz->acquireSource(CString("plugin.modMain.modMeterOut"));
        viz->addSourceListener(out);
        result.start = plugin->getAudioEnv()->getStreamPosition();
        for (int64_t at = 0; at < frames; at += block) {
            std::vector<double> x((size_t)block, 0.0);
            if (clickAt >= at && clickAt < at + block)
                x[(size_t)(clickAt - at)] = 0.5;
            run({x, x}, block);
        }
        const CAudioVizQueue& q = out->queues[out->active];
        for (int32_t i = 0; i < q.getCount(); ++i)
            if (const auto* r = dynamic_cast<const CAudioVizDataMeter*>(q.get(i)))
                if (r->channel == 0)
                    result.peaks[r->time] = r->value2;
        viz->removeSourceListener(out);
        closePlugin();
        return result;
    };
    // The stamp of the first record holding the click's peak.
    auto stampOfClick = [](const Run& r) {
        for (const auto& [time, peak] : r.peaks)
            if (peak > 0.25)
                return time;
        return -1.0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stamps, from a run with the click long before them.
        const Run grid = runClick(c, 100);
        ASSERT_GT(grid.peaks.size(), 8u);
        const double early = stampOfClick(grid);
        EXPECT_GT(early, (100.0 - 1.0) / rate + grid.start);
        EXPECT_LT(early, (100.0 + 1700.0) / rate + grid.start);
        double stamp = -1.0;
        for (const auto& entry : grid.peaks)
            if (entry.first > 0.25) {
                stamp = entry.first;
                break;
            }
        ASSERT_GT(stamp, 0.0);
        // Host frames whose stream time is at least one sample before the
        // stamp (and the peak delay before it), and one after it.
        const double at = (stamp - grid.start) * rate;
        const auto before = (int64_t)std::ceil(at - 1e-6) - 1 - c.peakDelay;
        const auto after = (int64_t)std::floor(at + 1e-6) + 1;
        const Run clickBefore = runClick(c, before), clickAfter = runClick(c, after);
        EXPECT_DOUBLE_EQ(clickBefore.start, grid.start);
        EXPECT_DOUBLE_EQ(stampOfClick(clickBefore), stamp) << "click at " << before << ", stamp at " << at;
        EXPECT_GT(stampOfClick(clickAfter), stamp) << "click at " << after << ", stamp at " << at;
    }
}

TEST_F(ShippedGraphTest, SharedSumsGiveTheSameSamplesAndMeterReadings)
{
    // Ports of one step whose sources are the same take the sum made once
    // (the bypass and the meters reading the bands). With every meter
    // listened to, at 1x and 8x linear phase and odd block cuts, output
    // samples and every meter record are those of adding each sum again,
    // and the shared path is really taken.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> noise(-0.8, 0.8);
    std::vector<double> left(6000), right(6000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = noise(random);
        right[i] = 0.4 * left[i] + noise(random) * 0.5;
    }
    struct Record {
        int32_t channel, group, band;
        double time, value1, value2;
        bool operator==(const Record&) const = default;
    };
    for (bool eightTimes : {false, true}) {
        for (int32_t block : {512, 301, 1, 37}) {
            SCOPED_TRACE(std::string(eightTimes ? "8x" : "1x") + " block " + std::to_string(block));
            std::vector<double> samples[2];
            std::vector<Record> records[2];
            int64_t reused[2] = {0, 0};
            for (int32_t pass : {0, 1}) {
                SharedMixes::sharing = pass == 1;
                openPlugin(48000.0);
                setParam("plugin.modMain.oversampling", eightTimes ? 4.0 : 1.0); // "Auto;1x;2x;4x;8x"
                setParam("plugin.modMain.lp-oversampling-enable", eightTimes ? 1.0 : 0.0);
                std::vector<CAudioVizSource*> meters;
                for (const StageSwitch& s : kSwitches)
                    if (s.isMeter) {
                        meters.push_back(plugin->vizCollector->acquireSource(CString(s.param)));
                        plugin->vizCollector->addSourceListener(meters.back());
                    }
                for (int32_t at = 0; at < (int32_t)left.size(); at += block) {
                    const int32_t n = std::min<int32_t>(block, (int32_t)left.size() - at);
                    const auto out = run({std::vector<double>(left.begin() + at, left.begin() + at + n),
                                          std::vector<double>(right.begin() + at, right.begin() + at + n)},
                                         n);
                    samples[pass].insert(samples[pass].end(), out[0].begin(), out[0].end());
                    samples[pass].insert(samples[pass].end(), out[1].begin(), out[1].end());
                    for (CAudioVizSource* m : meters) {
                        CAudioVizQueue& q = m->queues[m->active];
                        for (int32_t i = 0; i < q.getCount(); ++i)
                            if (const auto* r = dynamic_cast<const CAudioVizDataMeter*>(q.get(i)))
                                records[pass].push_back(
                                    Record{r->channel, r->group, r->band, r->time, r->value1, r->value2});
                        q.clear();
                    }
                }
                reused[pass] = plugin->mainProcess->env->mixes.reused;
            }
            SharedMixes::sharing = true;
            EXPECT_EQ(reused[0], 0);
            EXPECT_GT(reused[1], 0);
            EXPECT_FALSE(records[0].empty());
            ASSERT_EQ(samples[1], samples[0]);
            ASSERT_TRUE(records[1] == records[0]) << records[1].size() << " and " << records[0].size() << " records";
        }
    }
}

TEST_F(ShippedGraphTest, SteadyBlocksAllocateNothing)
{
    openPlugin(48000.0);
    const auto in = tone(256, rate, 440.0, 0.5, 0);
    std::vector<std::vector<double>> inBuf((size_t)channels, in), out((size_t)channels, in);
    std::vector<double*> ip, op;
    for (auto& v : inBuf)
        ip.push_back(v.data());
    for (auto& v : out)
        op.push_back(v.data());
    for (int32_t i = 0; i < 8; ++i)
        plugin->processDoubleReplacing(ip.data(), op.data(), 256);
    tmbtest::AllocationCounter counter;
    for (int32_t i = 0; i < 16; ++i)
        plugin->processDoubleReplacing(ip.data(), op.data(), 256);
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.frees(), 0);
}

TEST_F(ShippedGraphTest, RandomAutomationKeepsEverySlotAccounted)
{
    // Host parameters, stage switches, routing and grouping at random times
    // within blocks of random sizes; after every block the slots in use are
    // exactly those the graph holds.
    openPlugin(44100.0);
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::vector<std::string> routing = {"plugin.modMain.io-params.in-routing",
                                              "plugin.modMain.io-params.out-routing",
                                              "plugin.modMain.io-params.grouping"};
    int64_t at = 0;
    for (int32_t block = 0; block < 300; ++block) {
        const int32_t n = 1 + (int32_t)(random() % 700);
        const int32_t changes = (int32_t)(random() % 4);
        for (int32_t k = 0; k < changes; ++k) {
            const double offset = (double)(random() % (uint32_t)n) / rate;
            switch (random() % 3) {
            case 0:
                fx->setParameter(fx, (int32_t)(random() % (uint32_t)fx->numParams), (float)unit(random));
                break;
            case 1: {
                const StageSwitch& s = kSwitches[random() % std::size(kSwitches)];
                if (!s.isMeter)
                    switchStage(s, random() % 2, offset);
                break;
            }
            default:
                // Routing values beyond the tables are clamped by the routers.
                setParam(routing[random() % routing.size()], (double)(random() % 20) - 2.0, offset, 0,
                         (int32_t)(random() % 8));
                break;
            }
        }
        const auto out = run({tone(n, rate, 220.0, 0.9, at), tone(n, rate, 5000.0, 0.9, at)}, n);
        at += n;
        for (const auto& ch : out)
            for (double v : ch)
                ASSERT_TRUE(std::isfinite(v)) << "block " << block;
        ASSERT_EQ(auditProblems(), std::vector<std::string>{}) << "block " << block;
    }
}

TEST_F(ShippedGraphTest, BlocksOfAnySizeGiveTheSameSamples)
{
    // Every instance seeds its noise alike, and the output does not depend
    // on how the host cuts the signal: parameter events take effect at their
    // frame, and every stage keeps its state across steps.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<double> x(5000);
    for (double& v : x)
        v = noise(random);
    std::vector<std::vector<double>> results;
    for (int32_t block : {512, 1, 37, 511, 1300}) {
        openPlugin(48000.0);
        std::vector<double> y;
        for (int32_t at = 0; at < 5000; at += block) {
            const int32_t n = std::min(block, 5000 - at);
            // The crossover gain changes at frame 3001, the digital mode at
            // frame 1234, whichever block they fall in.
            if (at <= 3001 && 3001 < at + n)
                setParam("plugin.modMain.modPelmora.xover-gain", 6.0, (3001 - at) / rate);
            if (at <= 1234 && 1234 < at + n)
                setParam("plugin.modMain.modPelmora.dgtl-mode", 1.0, (1234 - at) / rate);
            const std::vector<double> in(x.begin() + at, x.begin() + at + n);
            const auto out = run({in, in}, n);
            y.insert(y.end(), out[0].begin(), out[0].end());
        }
        results.push_back(y);
        if (results.size() > 1) {
            ASSERT_EQ(results.back(), results.front()) << "block " << block;
        }
    }
}

TEST_F(ShippedGraphTest, BandsSideBySideGiveTheSamplesOfOneAfterTheOther)
{
    // The two bands run their modules side by side (shared vector lanes)
    // while their steps line up, and one after the other otherwise: a
    // parameter of one band cuts that band's steps alone and cross-fades its
    // modules. The two valve stages of a band run as one pipelined chain
    // while the second one's step turns out as the first one's output gives
    // it; a parameter of the second stage alone cuts its steps apart. Both
    // ways give the same samples at 1x and 8x, for any cut.
    struct Case {
        bool eightTimes;
        int32_t block;
    };
    for (const Case c : {Case{false, 512}, Case{false, 37}, Case{true, 512}, Case{true, 301}}) {
        std::vector<std::vector<double>> results;
        for (bool lockstep : {false, true}) {
            CAudioProcessBase::lockstep = lockstep;
            const auto events = [&](int32_t at, int32_t n) {
                auto due = [&](int32_t frame) { return at <= frame && frame < at + n; };
                // The high band's valve at frame 1234, its second valve
                // stage at 2222, the low band's first stage at 2600 and
                // digital pre-gain at 3001, both bands' valve at 4500.
                if (due(1234))
                    setParam("plugin.modMain.modPelmora.valve-fx", 0.8, (1234 - at) / rate, 0, 1);
                if (due(2222))
                    setParam("plugin.modMain.modPelmora.valve-bias2", 9.0, (2222 - at) / rate, 0, 1);
                if (due(2600))
                    setParam("plugin.modMain.modPelmora.valve-bias1", 4.0, (2600 - at) / rate, 0, 0);
                if (due(3001))
                    setParam("plugin.modMain.modPelmora.dgtl-pregain", 4.0, (3001 - at) / rate, 0, 0);
                if (due(4500)) {
                    setParam("plugin.modMain.modPelmora.valve-fx", 0.3, (4500 - at) / rate, 0, 0);
                    setParam("plugin.modMain.modPelmora.valve-fx", 0.3, (4500 - at) / rate, 0, 1);
                }
            };
            results.push_back(runNoise(11, 6000, c.eightTimes, c.block, events, [](int32_t) {}));
        }
        CAudioProcessBase::lockstep = true;
        ASSERT_EQ(results[1], results[0]) << (c.eightTimes ? "8x" : "1x") << " block " << c.block;
    }
}

TEST_F(ShippedGraphTest, CrossoverCascadesInLanesGiveTheSamplesOfTheirOwnSteps)
{
    // The low-pass and high-pass of the crossover run their channels'
    // cascades in one batch of lanes (and the pre-filter's two in another)
    // while no section fades; a new frequency fades them and a new slope
    // replaces their sections. Against every module running its own step
    // one after the other, the samples are the same at 1x and 8x, for any
    // block size.
    struct Case {
        bool eightTimes;
        int32_t block;
        int32_t frames;
    };
    for (const Case c : {Case{true, 512, 9000}, Case{true, 301, 9000}, Case{false, 37, 9000}, Case{true, 1, 1500}}) {
        std::vector<std::vector<double>> results;
        int32_t widest[2] = {};
        for (bool lanes : {false, true}) {
            CAudioProcessBase::lockstep = lanes;
            CModFilterIIRModule::inLanes = lanes;
            CModFilterIIRModule::widestLanes = 0;
            const auto events = [&](int32_t at, int32_t n) {
                const auto set = [&](int32_t frame, const char* name, double value) {
                    if (at <= frame && frame < at + n)
                        setParam(std::string("plugin.modMain.modPelmora.") + name, value, (frame - at) / rate);
                };
                // A frequency (fades), the -24 dB slope (two sections a
                // band), the pre-filter's gain, the -6 dB slope (first
                // order: no lanes) and back to -12 dB.
                set(700, "xover-freq", 300.0);
                set(1100, "xover-type", 2.0);
                set(3000, "xover-gain", 1.4125);
                set(3100, "xover-freq", 2500.0);
                set(5000, "xover-type", 0.0);
                set(6500, "xover-type", 1.0);
            };
            results.push_back(runNoise(12, c.frames, c.eightTimes, c.block, events, [](int32_t) {}));
            widest[lanes] = CModFilterIIRModule::widestLanes;
        }
        CAudioProcessBase::lockstep = true;
        CModFilterIIRModule::inLanes = true;
        SCOPED_TRACE(std::string(c.eightTimes ? "8x" : "1x") + " block " + std::to_string(c.block));
        ASSERT_EQ(results[1], results[0]);
        EXPECT_EQ(widest[0], 0);
        EXPECT_EQ(widest[1], 4); // both channels of both filters of the band
    }
}

// The downsampler of the main process: its stages and the passes its short
// linear-phase filters ran computing every second output alone.
struct DownsamplerView {
    int32_t stages = 0;
    int64_t halfPasses = 0;
};
DownsamplerView viewDownsampler(CAudioProcessBase* mainProcess)
{
    DownsamplerView view;
    auto* main = dynamic_cast<CAudioProcess*>(mainProcess);
    for (int32_t i = 0; main && i < main->children.getCount(); ++i) {
        auto* down = dynamic_cast<CModResampler*>(main->children[i]->process);
        if (!down || down->isUpsampler)
            continue;
        view.stages = down->stages.getCount();
        for (ResamplerStage* stage : down->stages) {
            auto* choice = dynamic_cast<CModProcessSwitch*>(stage->process);
            for (int32_t c = 0; choice && c < choice->children.getCount(); ++c)
                if (auto* fir = dynamic_cast<CModFilterFIR*>(choice->children[c]))
                    for (CAudioModuleArray* slot : fir->moduleSlots) {
                        auto* m = static_cast<CModFilterFIRModule*>(slot->module);
                        if (m->convolverSlot && m->convolverSlot->currentDirect)
                            view.halfPasses += m->convolverSlot->currentDirect->getHalfPasses();
                    }
        }
    }
    return view;
}

TEST_F(ShippedGraphTest, DecimatingFiltersComputingKeptOutputsAloneGiveTheSameSamples)
{
    // Down the oversampled chain, each short linear-phase filter computes
    // only the outputs its decimator keeps. The samples are those of
    // computing them all, for any block cut, across a switch to minimum
    // phase and back (the decimators start over, at other latencies), a
    // change of the oversampling factor, and channel group and routing
    // changes while audio plays (the filters stay, the decimators realign
    // and start their one-sample delays over); and the short stages do take
    // the path while the chain runs steadily.
    std::mt19937 random(17);
    std::uniform_real_distribution<double> noise(-0.7, 0.7);
    std::vector<double> left(9500), right(9500);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = noise(random);
        right[i] = 0.3 * left[i] + noise(random) * 0.6;
    }
    for (int32_t block : {512, 301, 1, 37}) {
        std::vector<std::vector<double>> results;
        for (bool keptOnly : {false, true}) {
            CModResampler::keptOutputsOnly = keptOnly;
            openPlugin(48000.0);
            fx->setParameter(fx, 1, 1.0f);   // 8x
            setParam("plugin.modMain.lp-oversampling-enable", 1.0);
            std::vector<double> y;
            int32_t stagesAt4x = -1;
            for (int32_t at = 0; at < (int32_t)left.size(); at += block) {
                const int32_t n = std::min<int32_t>(block, (int32_t)left.size() - at);
                auto due = [&](int32_t frame) { return at <= frame && frame < at + n; };
                if (due(1500))
                    setParam("plugin.modMain.lp-oversampling-enable", 0.0, (1500 - at) / rate);
                if (due(2600))
                    setParam("plugin.modMain.lp-oversampling-enable", 1.0, (2600 - at) / rate);
                if (due(3700))
                    fx->setParameter(fx, 1, 0.75f);   // 4x
                if (due(4800)) {
                    stagesAt4x = viewDownsampler(plugin->mainProcess).stages;
                    fx->setParameter(fx, 1, 1.0f);
                }
                // The right channel into a group of its own, a third
                // internal channel fed from the left input, then both back.
                if (due(5900))
                    setParam("plugin.modMain.io-params.grouping", 1.0, (5900 - at) / rate, 0, 1);
                if (due(6700))
                    setParam("plugin.modMain.io-params.in-routing", 1.0, (6700 - at) / rate, 0, 2);
                if (due(7600))
                    setParam("plugin.modMain.io-params.grouping", 0.0, (7600 - at) / rate, 0, 1);
                if (due(8500))
                    setParam("plugin.modMain.io-params.in-routing", 0.0, (8500 - at) / rate, 0, 2);
                const auto out = run({std::vector<double>(left.begin() + at, left.begin() + at + n),
                                      std::vector<double>(right.begin() + at, right.begin() + at + n)},
                                     n);
                y.insert(y.end(), out[0].begin(), out[0].end());
                y.insert(y.end(), out[1].begin(), out[1].end());
            }
            const DownsamplerView view = viewDownsampler(plugin->mainProcess);
            EXPECT_EQ(stagesAt4x, 4) << "block " << block;
            EXPECT_EQ(view.stages, 6) << "block " << block;
            if (keptOnly) {
                EXPECT_GT(view.halfPasses, 0) << "block " << block;
            } else {
                EXPECT_EQ(view.halfPasses, 0) << "block " << block;
            }
            results.push_back(y);
        }
        CModResampler::keptOutputsOnly = true;
        ASSERT_EQ(results[1], results[0]) << "block " << block;
    }
}

TEST_F(ShippedGraphTest, ClipperRunInTheValveChainsLoopGivesTheSamplesOfItsOwnSteps)
{
    // The "Hard" digital path's clipper runs its steps in the loop of the
    // valve chains before it, ahead of its own terminal, which takes them
    // only when its steps turn out the same. Automation of both stages,
    // replacements and cross-fades, the digital mode and both bypasses
    // switched back and forth, meters listened to and odd blocks: the
    // output is the one the clipper's own steps give, bit for bit.
    const DueParam events[] = {
        {700, "dgtl-pregain", 3.0, 0},     {1234, "valve-fx", 0.8, 1},      {1800, "dgtl-fx", 0.3, -1},
        {2222, "valve-bias2", 9.0, 1},     {2600, "dgtl-mode", 1.0, 0},     {3100, "dgtl-mode", 0.0, 0},
        {3500, "valve-bypass", 1.0, -1},   {3900, "valve-bypass", 0.0, -1}, {4300, "dgtl-bypass", 1.0, 1},
        {4700, "dgtl-bypass", 0.0, 1},     {5200, "dgtl-pregain", 0.5, 1},  {5201, "valve-bias1", 4.0, 0},
        {6000, "dgtl-mode", 1.0, -1},      {6001, "dgtl-mode", 0.0, -1},
    };
    const StageSwitch& valveMeter = kSwitches[8];
    const StageSwitch& digitalMeter = kSwitches[9];
    const auto due = [&](int32_t at, int32_t n) {
        setDueParams(events, at, n);
        if (at <= 2000 && 2000 < at + n)
            switchStage(valveMeter, true, 0.0);
        if (at <= 4000 && 4000 < at + n)
            switchStage(digitalMeter, true, 0.0);
        if (at <= 5000 && 5000 < at + n)
            switchStage(valveMeter, false, 0.0);
    };
    struct Case {
        bool eightTimes;
        int32_t block;
    };
    for (const Case c : {Case{true, 512}, Case{true, 301}, Case{false, 37}, Case{true, 1}}) {
        SCOPED_TRACE(std::string(c.eightTimes ? "8x" : "1x") + " block " + std::to_string(c.block));
        std::vector<std::vector<double>> results;
        uint64_t taken[2] = {};
        for (bool ahead : {false, true}) {
            CAudioProcessTerminalBase::runAhead = ahead;
            const uint64_t before = CAudioProcessTerminalBase::aheadTaken.load();
            results.push_back(runNoise(15, 7000, c.eightTimes, c.block, due, [&](int32_t at) {
                if (ahead && at % 7 == 0) {
                    ASSERT_EQ(auditProblems(), std::vector<std::string>{}) << "frame " << at;
                }
            }));
            taken[ahead] = CAudioProcessTerminalBase::aheadTaken.load() - before;
            closePlugin();
        }
        CAudioProcessTerminalBase::runAhead = true;
        // Both bands, both channels: four clipper steps a step.
        EXPECT_EQ(taken[0], 0u);
        EXPECT_GT(taken[1], 8u);
        ASSERT_EQ(results[1], results[0]);
    }
}

TEST_F(ShippedGraphTest, ChainKeysKeptBetweenChangesAreTheModulesOwn)
{
    // A terminal keeps its modules' chain and follow keys from one change
    // to the next. Through parameter updates in place and by replacement
    // with cross-fades, the clipper switched to its gain-only form and back
    // (its follow key goes and comes back), both bypasses and a reset of
    // the instance, every key kept is the one the module gives at that
    // moment, and the output is the one of keys read at every step.
    const DueParam events[] = {
        {700, "dgtl-pregain", 3.0, 0},   {1234, "valve-fx", 0.8, 1},        {1800, "valve-bias2", 9.0, -1},
        {3500, "valve-bypass", 1.0, -1}, {3900, "valve-bypass", 0.0, -1},   {4300, "dgtl-bypass", 1.0, 1},
        {4700, "dgtl-bypass", 0.0, 1},   {5201, "valve-bias1", 4.0, 0},
        {2222, "modBand.mod.modDigitalSaturator.modSatThird.mode", 1.0, -1},
        {2900, "modBand.mod.modDigitalSaturator.modSatThird.mode", 0.0, -1},
    };
    const auto due = [&](int32_t at, int32_t n) {
        setDueParams(events, at, n);
        if (at <= 6000 && 6000 < at + n) {
            plugin->dispatcher(effMainsChanged, 0, 0, nullptr, 0.0f);
            plugin->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
        }
    };
    struct Case {
        bool eightTimes;
        int32_t block;
    };
    for (const Case c : {Case{true, 512}, Case{false, 37}}) {
        SCOPED_TRACE(std::string(c.eightTimes ? "8x" : "1x") + " block " + std::to_string(c.block));
        std::vector<std::vector<double>> results;
        for (int32_t run = 0; run < 3; ++run) {
            CAudioProcessTerminalBase::cacheKeys = run > 0;
            CAudioProcessTerminalBase::auditKeys = run == 2;
            const uint64_t stale = CAudioProcessTerminalBase::staleKeys.load();
            results.push_back(runNoise(17, 7000, c.eightTimes, c.block, due, [](int32_t) {}));
            closePlugin();
            EXPECT_EQ(CAudioProcessTerminalBase::staleKeys.load() - stale, 0u);
        }
        CAudioProcessTerminalBase::cacheKeys = true;
        CAudioProcessTerminalBase::auditKeys = false;
        ASSERT_EQ(results[1], results[0]);
        ASSERT_EQ(results[2], results[0]);
    }
}

// The largest difference between one stretch of `period` samples and the one
// before it, from frame `from` on, in dB against the RMS of the tone at `hz`
// over the same stretches.
double periodDifferenceDb(const std::vector<double>& y, size_t from, int32_t period, double rate, double hz)
{
    double worst = -400.0;
    for (size_t at = from + (size_t)period; at + (size_t)period <= y.size(); at += (size_t)period) {
        double diff = 0.0, re = 0.0, im = 0.0;
        for (int32_t i = 0; i < period; ++i) {
            const double v = y[at + (size_t)i], d = v - y[at + (size_t)i - (size_t)period];
            diff += d * d;
            re += v * std::cos(2.0 * M_PI * hz * i / rate);
            im -= v * std::sin(2.0 * M_PI * hz * i / rate);
        }
        const double toneRms = std::hypot(re, im) * std::sqrt(2.0) / period;
        worst = std::max(worst, 20.0 * std::log10(std::sqrt(diff / period) / toneRms + 1e-300));
    }
    return worst;
}

TEST_F(ShippedGraphTest, SteadyToneAtTopDrivesSettlesOrStaysBounded)
{
    // A 10 kHz tone at 44.1 kHz repeats every 441 frames. With both pre-gains
    // of both bands at their top and 8x oversampling, the triode stages and
    // the "Soft" digital path settle into that period within half a second,
    // whatever the host's block size. The "Hard" path is a feedback limiter
    // with instant attack that reads the gain it applies: at this drive and
    // level its followers never settle into the tone's period (a change of
    // 1e-12 in one of them grows to full size within a few milliseconds), so
    // that path only has to stay finite with its irregular part far below
    // the tone.
    struct Case {
        const char* name;
        bool linearPhase;
        float digitalMode;   // host value: 0 "Hard", 1 "Soft"
        float digitalBypass;
        double limitDb;
    } cases[] = {
        {"soft, linear phase", true, 1.0f, 0.0f, -170.0},
        {"soft, minimum phase", false, 1.0f, 0.0f, -170.0},
        {"digital bypassed", true, 0.0f, 1.0f, -170.0},
        {"hard", true, 0.0f, 0.0f, -20.0},
    };
    const int32_t block = 333;   // no divisor of the period
    const int32_t frames = 441 * 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openPlugin(44100.0);
        setParam("plugin.modMain.lp-oversampling-enable", c.linearPhase ? 1.0 : 0.0);
        fx->setParameter(fx, 1, 1.0f);   // "Oversmp" 8x
        for (int32_t index : {4, 5, 9, 10})   // "VGainL", "VGainH", "DGainL", "DGainH"
            fx->setParameter(fx, index, 1.0f);
        fx->setParameter(fx, 19, c.digitalMode);
        fx->setParameter(fx, 13, c.digitalBypass);
        std::vector<double> y;
        for (int32_t at = 0; at < frames; at += block) {
            const auto in = tone(block, rate, 10000.0, 0.5, at);
            const auto out = run({in, in}, block);
            for (double v : out[0])
                ASSERT_TRUE(std::isfinite(v));
            y.insert(y.end(), out[0].begin(), out[0].end());
        }
        EXPECT_LT(periodDifferenceDb(y, 441 * 60, 441, rate, 10000.0), c.limitDb);
    }
}

} // namespace
