// Level meters in a graph: the record rate, the level and peak values, the
// compression and difference modes, and odd "fps" values.

#include "Audio/Processes/SoundTestSupport.h"
#include "LocaleTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tmb::graphtest {
namespace {

class MeterTest : public SoundGraphTest {
protected:
    void SetUp() override
    {
        SoundGraphTest::SetUp();
        // The enable parameter's definition the collector looks for.
        CObject* audio = add(shared, "core:object", "audio");
        ASSERT_NE(build(audio, Spec{"core:object", "paramcvt", {}, {Spec{"audio:cvt-real", "real", {}, {}}}}), nullptr);
        ASSERT_NE(build(audio, Spec{"audio:param",
                                    "param-enable-viz",
                                    {{"element-size", "1"}, {"is-global", "true"}, {"min-values", "0"},
                                     {"converter", "shared::audio.paramcvt.real"},
                                     {"max-values", "1"}, {"def-values", "0"}},
                                    {}}),
                  nullptr);
        viz = dynamic_cast<CAudioVizCollector*>(add(root, "audio:viz-collector", "viz-collector"));
        ASSERT_NE(viz, nullptr);
        ASSERT_EQ(viz->setAttr(CString("env"), CString("^audio-env"), false), nullptr);
        ASSERT_EQ(viz->setAttr(CString("param-collector"), CString("^param-collector"), false), nullptr);
        CError* err = viz->init();
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        audioEnv->vizFps = 30.0;
    }
    // A node carries the signal; the meter listens beside it.
    void openMeter(std::vector<std::pair<std::string, std::string>> attrs, int32_t channels = 1,
                   std::vector<Spec> extra = {})
    {
        attrs.push_back({"is-outoforder", "1"});
        std::vector<Spec> children = {Spec{"audio:modNode", "sig", {}, {}}, meterSpec("meter", attrs),
                                      link("sig", "meter")};
        for (Spec& s : extra)
            children.push_back(s);
        openGraph(chain(children), channels);
    }
    // A difference meter of port 0 over port 1, which gets half the signal;
    // integration and release times in seconds.
    void openDifferenceMeter(int32_t channels, double rms, double release)
    {
        defineParam("plugin.rms", rms);
        defineParam("plugin.peak", 1.0);
        defineParam("plugin.rel", release);
        defineParam("plugin.bias", 0.0);
        defineParam("plugin.half", 0.5);
        openMeter({{"is-diff", "1"}}, channels,
                  {terminal("audio:modGain", "half", {{"is-outoforder", "1"}}, {{0, "gain", "plugin.half"}}),
                   link("sig", "half"), link("half", "meter/1")});
    }
    static Spec meterSpec(const char* name, std::vector<std::pair<std::string, std::string>> attrs)
    {
        return terminal("audio:modMeter", name, attrs,
                        {{1, "rms-time", "plugin.rms"}, {0, "peak-time", "plugin.peak"}, {5, "release", "plugin.rel"},
                         {4, "use-bias", "plugin.bias"}});
    }
    std::vector<std::array<double, 2>> records(const char* source = "plugin.modMain.meter")
    {
        CAudioVizSource* s = viz->acquireSource(CString(source));
        std::vector<std::array<double, 2>> out;
        const CAudioVizQueue& q = s->queues[s->active];
        for (int32_t i = 0; i < q.getCount(); ++i) {
            const auto* m = dynamic_cast<const CAudioVizDataMeter*>(q.get(i));
            if (m)
                out.push_back({m->value1, m->value2});
        }
        return out;
    }
    CAudioVizCollector* viz = nullptr;
};

TEST_F(MeterTest, OneRecordPer1470SamplesAt44100And30Fps)
{
    defineParam("plugin.rms", 0.001);
    defineParam("plugin.peak", 1.0);
    defineParam("plugin.rel", 0.0);
    defineParam("plugin.bias", 0.0);
    openMeter({});
    for (int b = 0; b < 23; ++b) // 23 x 512 = 11776 = 8 x 1470 + 16
        runMono(std::vector<double>(512, 0.5));
    const auto r = records();
    ASSERT_EQ(r.size(), 8u);
    // A steady 0.5: RMS level 0.5, peak 0.5.
    EXPECT_NEAR(r.back()[0], 0.5, 1e-9);
    EXPECT_NEAR(r.back()[1], 0.5, 1e-12);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(MeterTest, PeakIsHeldForThePeakTimeWhileTheLevelFalls)
{
    defineParam("plugin.rms", 0.001);
    defineParam("plugin.peak", 0.5);
    defineParam("plugin.rel", 0.0);
    defineParam("plugin.bias", 0.0);
    openMeter({});
    std::vector<double> x(512, 0.0);
    x[3] = -0.8;
    runMono(x);
    for (int b = 0; b < 5; ++b)
        runMono(std::vector<double>(512, 0.0));
    auto r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1][1], 0.8);           // |-0.8| held
    EXPECT_LT(r[1][0], 1e-3);          // the RMS has fallen
    for (int b = 0; b < 60; ++b)       // beyond 0.5 s the peak is gone
        runMono(std::vector<double>(512, 0.0));
    r = records();
    EXPECT_LT(r.back()[1], 1e-3);
}

TEST_F(MeterTest, OddFpsValuesStayBounded)
{
    defineParam("plugin.rms", 0.01);
    defineParam("plugin.peak", 1.0);
    defineParam("plugin.rel", 0.0);
    defineParam("plugin.bias", 0.0);
    for (const char* fps : {"0", "-5", "1e9", "abc", "100000", "30,5"}) {
        openMeter({{"fps", fps}});
        for (int b = 0; b < 4; ++b)
            runMono(std::vector<double>(512, 0.25));
        for (const auto& v : records()) {
            EXPECT_TRUE(std::isfinite(v[0])) << fps;
            EXPECT_TRUE(std::isfinite(v[1])) << fps;
        }
        EXPECT_TRUE(auditProblems().empty()) << fps;
        closeGraph();
        viz->clearData();
    }
}

TEST_F(MeterTest, FpsTextRules)
{
    double v = 0;
    EXPECT_TRUE(parseMeterFps(CString("25"), v));
    EXPECT_EQ(v, 25.0);
    EXPECT_TRUE(parseMeterFps(CString("-2,5"), v));
    EXPECT_EQ(v, -2.5);
    for (const char* bad : {"", "1.", ".5", "1e3", " 30", "30 ", "1.2.3"})
        EXPECT_FALSE(parseMeterFps(CString(bad), v)) << bad;
    // A host's comma-decimal locale reads the same.
    tmbtest::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.active);
    for (const char* text : {"7.5", "7,5"}) {
        v = 0;
        EXPECT_TRUE(parseMeterFps(CString(text), v)) << text;
        EXPECT_EQ(v, 7.5) << text;
    }
}

TEST_F(MeterTest, DifferenceModeMeasuresTheRatioOfItsPorts)
{
    openDifferenceMeter(1, 0.01, 0.0);
    for (int b = 0; b < 30; ++b)
        runMono(std::vector<double>(512, 0.3));
    const auto r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_NEAR(r.back()[0], 2.0, 1e-6); // port 0 over port 1
    EXPECT_EQ(r.back()[0], r.back()[1]);
}

// A reference that falls silent (digital silence, or only the system's
// anti-denormal noise) is no signal once the release time has passed: the
// ratio 1 of a silent reference, not the ratio the two slowly falling means
// keep, nor that of the noise; a signal coming back is measured afresh.
TEST_F(MeterTest, ASilentReferenceReadsAsNoSignalAfterTheReleaseTime)
{
    openDifferenceMeter(1, 0.05, 0.5);
    const double rate = 44100.0;
    auto play = [&](double seconds, double level) {
        for (int32_t b = 0; b < (int32_t)(seconds * rate / 512); ++b) {
            std::vector<double> block(512);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = (i % 2 ? -1.0 : 1.0) * level;
            runMono(block);
        }
    };
    play(2.0, 0.3);
    ASSERT_FALSE(records().empty());
    EXPECT_NEAR(records().back()[0], 2.0, 1e-6);
    // Silence: still the signal's ratio within the release time, then 1.
    const size_t before = records().size();
    play(0.3, 0.0);
    EXPECT_NEAR(records().back()[0], 2.0, 1e-3);
    play(0.4, 1e-11);
    EXPECT_GT(records().size(), before);
    EXPECT_EQ(records().back()[0], 1.0);
    EXPECT_EQ(records().back()[1], 1.0);
    // The signal again: its ratio, measured from its return.
    play(0.1, 0.3);
    EXPECT_NEAR(records().back()[0], 2.0, 1e-6);
}

// Two channels: their difference meters run side by side in vector lanes,
// each on its own pair of ports (levels of 0.3 and 0.1 over half of them).
TEST_F(MeterTest, DifferenceMetersOfTwoChannelsEachMeasureTheirPorts)
{
    openDifferenceMeter(2, 0.01, 0.0);
    for (int b = 0; b < 30; ++b)
        runBlock({std::vector<double>(512, 0.3), std::vector<double>(512, 0.1)});
    const auto r = records();
    ASSERT_GE(r.size(), 2u);
    for (size_t i = r.size() - 2; i < r.size(); ++i) {
        EXPECT_NEAR(r[i][0], 2.0, 1e-6) << i;   // port 0 over port 1, each channel
        EXPECT_EQ(r[i][0], r[i][1]) << i;
    }
}

// A level meter and a difference meter of one graph on two channels: inside
// each step they hold their inputs and run together at its end (the level
// meters' lanes beside the difference meters' mean squares), and each keeps
// its own readings; no held buffer outlives the blocks.
TEST_F(MeterTest, LevelAndDifferenceMetersOfOneStepKeepTheirOwnReadings)
{
    defineParam("plugin.rms", 0.01);
    defineParam("plugin.peak", 1.0);
    defineParam("plugin.rel", 0.0);
    defineParam("plugin.bias", 0.0);
    defineParam("plugin.half", 0.5);
    openMeter({}, 2,
              {meterSpec("diff", {{"is-outoforder", "1"}, {"is-diff", "1"}}),
               terminal("audio:modGain", "half", {{"is-outoforder", "1"}}, {{0, "gain", "plugin.half"}}),
               link("sig", "half"), link("sig", "diff"), link("half", "diff/1")});
    for (int b = 0; b < 30; ++b)
        runBlock({std::vector<double>(512, 0.3), std::vector<double>(512, 0.1)});
    const auto level = records(), ratio = records("plugin.modMain.diff");
    ASSERT_GE(level.size(), 2u);
    ASSERT_GE(ratio.size(), 2u);
    // The last record of each channel: steady levels of 0.3 and 0.1.
    std::array<double, 2> last = {level[level.size() - 2][0], level.back()[0]};
    std::sort(last.begin(), last.end());
    EXPECT_NEAR(last[0], 0.1, 1e-6);
    EXPECT_NEAR(last[1], 0.3, 1e-6);
    for (size_t i = ratio.size() - 2; i < ratio.size(); ++i)
        EXPECT_NEAR(ratio[i][0], 2.0, 1e-6) << i;
    EXPECT_TRUE(auditProblems().empty());
}

} // namespace
} // namespace tmb::graphtest
