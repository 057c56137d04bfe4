// The mid/side coder and the two rate-change stages inside a graph: the
// samples they produce, the latency they report and the buffer balance.

#include "Audio/Processes/SoundTestSupport.h"

namespace tmb::graphtest {
namespace {

class RateStageTest : public SoundGraphTest {
protected:
    std::vector<double> collectMono(const std::vector<int32_t>& steps, const std::vector<double>& stream)
    {
        std::vector<std::vector<double>> acc;
        size_t at = 0;
        for (int32_t n : steps) {
            runInto({std::vector<double>(stream.begin() + (long)at, stream.begin() + (long)at + n)}, acc);
            at += (size_t)n;
        }
        return acc.empty() ? std::vector<double>() : acc[0];
    }
};

Spec msCoder(const std::string& name, const char* mode)
{
    return Spec{"audio:modMSCoder",
                name,
                {{"use-all-param-groups", "1"}, {"use-all-param-elements", "1"}},
                {Spec{"audio:param-alloc", "alloc", {{"param-name", "pairs"}, {"index", "0"}}, {}},
                 Spec{"audio:param-remap", "remap", {{"orig", "pairs"}, {"new", "/plugin.ms-pairs"}}, {}},
                 Spec{"audio:param-alloc", "alloc", {{"param-name", "mode"}, {"index", "1"}}, {}},
                 Spec{"audio:param-remap", "remap", {{"orig", "mode"}, {"new", std::string("/plugin.") + mode}}, {}},
                 Spec{"audio:param-alloc", "alloc", {{"param-name", "bypass"}, {"index", "2"}}, {}},
                 Spec{"audio:param-remap", "remap", {{"orig", "bypass"}, {"new", "/plugin.ms-bypass"}}, {}}}};
}

TEST_F(RateStageTest, DecimatorTakesTheEvenSamplesHoweverTheStepsAreCut)
{
    openGraph(chain({Spec{"audio:modDecimator", "dec", {}, {}}}));
    const std::vector<double> x = ramp(12, 0.0);
    EXPECT_EQ(collectMono({5, 4, 3}, x), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(dynamic_cast<CModDecimator*>(mainProcess->outputChildren.getCount() ? mainProcess->outputChildren[0]
                                                                                     : nullptr)
                  ->outputRate,
              22050.0);
    EXPECT_TRUE(auditProblems().empty());
    // A step of one frame at phase 0 takes it; one more leaves none.
    EXPECT_EQ(collectMono({1, 1, 2}, ramp(4, 100.0)), (std::vector<double>{100, 102}));
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(RateStageTest, DecimatorDelaysAnOddLatencyByOnePrimedSample)
{
    // Latency 7 in front: reported 4, stream x0 x0 x1 x2 ... taken at even
    // positions. Latency 6: reported 3, no delay.
    for (const char* l : {"7", "6"}) {
        openGraph(chain({scale("lat", {{"latency", l}}), Spec{"audio:modDecimator", "dec", {}, {}}}));
        const std::vector<double> out = collectMono({5, 4, 3}, ramp(12, 1.0));
        if (l[0] == '7') {
            EXPECT_EQ(out, (std::vector<double>{1, 2, 4, 6, 8, 10}));
            EXPECT_EQ(audioEnv->latency, 4);
        } else {
            EXPECT_EQ(out, (std::vector<double>{1, 3, 5, 7, 9, 11}));
            EXPECT_EQ(audioEnv->latency, 3);
        }
        EXPECT_TRUE(auditProblems().empty()) << l;
        closeGraph();
    }
}

TEST_F(RateStageTest, DecimatorNamesTheOutputsOfItsFeedItKeepsNext)
{
    // Between steps the decimator tells which outputs of its producer its
    // next steps keep (0: the next one and every second after it, 1: those
    // between). A ramp shows which it took: with an odd latency (the
    // one-sample delay) and without, after steps of even and odd lengths.
    struct Case {
        const char* latency;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {{"7", {5}}, {"7", {4}}, {"7", {3, 2, 2}}, {"6", {5}}, {"6", {4, 1}}, {"6", {1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latency) + " after " + std::to_string(c.steps.size()) + " steps");
        openGraph(chain({scale("lat", {{"latency", c.latency}}), Spec{"audio:modDecimator", "dec", {}, {}}}));
        int32_t fed = 0;
        for (int32_t n : c.steps)
            fed += n;
        collectMono(c.steps, ramp(fed, 1.0));
        auto* main = dynamic_cast<CAudioProcess*>(mainProcess);
        ASSERT_NE(main, nullptr);
        CAudioProcessBase* producer = nullptr;
        CModDecimator* dec = nullptr;
        for (ChildRecord* r : main->children) {
            if (auto* d = dynamic_cast<CModDecimator*>(r->process))
                dec = d;
            else if (r->process)
                producer = r->process;
        }
        ASSERT_TRUE(dec && producer);
        const int32_t phase = dec->keptPhaseOf(producer);
        ASSERT_GE(phase, 0);
        EXPECT_EQ(dec->keptPhaseOf(nullptr), -1);
        EXPECT_EQ(dec->keptPhaseOf(dec), -1);
        // The next 8 samples are 1000 .. 1007: the outputs from them are
        // the samples kept.
        std::vector<std::vector<double>> acc;
        runInto({ramp(8, 1000.0)}, acc);
        std::vector<int32_t> kept;
        for (size_t i = 0; i < acc[0].size(); ++i)
            if (acc[0][i] >= 1000.0)
                kept.push_back(int32_t(acc[0][i]) - 1000);
        ASSERT_FALSE(kept.empty());
        for (int32_t k : kept)
            EXPECT_EQ(k & 1, phase) << "kept " << k;
        // A reset starts the stream over: nothing is certain until a step ran.
        mainProcess->reset();
        EXPECT_EQ(dec->keptPhaseOf(producer), -1);
        closeGraph();
    }
}

TEST_F(RateStageTest, InterpolatorDoublesRateAndLatencyAndDecimatorUndoesIt)
{
    openGraph(chain({scale("lat", {{"latency", "3"}}), Spec{"audio:modInterpolator", "int", {}, {}}}), 2);
    std::vector<std::vector<double>> acc;
    runInto({{1, 2, 3}, {-1, 0.5, 4}}, acc);
    EXPECT_EQ(acc[0], (std::vector<double>{2, 0, 4, 0, 6, 0}));
    EXPECT_EQ(acc[1], (std::vector<double>{-2, 0, 1, 0, 8, 0}));
    EXPECT_EQ(audioEnv->latency, 6);
    EXPECT_TRUE(auditProblems().empty());
    closeGraph();

    // Three steps up and three down at 44.1 kHz: 352.8 kHz in between, the
    // signal back at twice its value, latency back to the input's.
    openGraph(chain({Spec{"audio:modInterpolator", "i1", {}, {}}, Spec{"audio:modInterpolator", "i2", {}, {}},
                     Spec{"audio:modInterpolator", "i3", {}, {}}, Spec{"audio:modDecimator", "d1", {}, {}},
                     Spec{"audio:modDecimator", "d2", {}, {}}, Spec{"audio:modDecimator", "d3", {}, {}}}));
    const std::vector<double> out = collectMono({7, 64, 1, 33}, ramp(105));
    ASSERT_EQ(out.size(), 105u);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 8.0 * (double)(i + 1)) << i;
    EXPECT_EQ(audioEnv->latency, 0);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(RateStageTest, MidSideCoderPairsChannelsByTheirPairNumbers)
{
    struct Case {
        std::vector<double> pairs;
        double bypass;
        std::vector<bool> coded; // channels that are part of a pair
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0}},
        {{1, 1, 0, 0, 0, 0, 0, 0}, 0, {1, 1, 0, 0, 0, 0}},
        {{1, 1, 1, 0, 0, 0, 0, 0}, 0, {1, 1, 0, 0, 0, 0}},
        {{0, 0, 0, 2, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0}},
        {{1, 1, 4, 0, 0, 4, 0, 0}, 0, {1, 1, 1, 0, 0, 1}},
        {{1, 1, 0, 0, 0, 0, 0, 0}, 1, {0, 0, 0, 0, 0, 0}},
        // out of range values leave the channel unpaired
        {{7, 7, -3, -3, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        defineElements("plugin.ms-pairs", c.pairs);
        defineParam("plugin.enc", 0.4); // rounds to 0: encoder
        defineParam("plugin.ms-bypass", c.bypass);
        openGraph(chain({msCoder("ms", "enc")}), 6);
        std::vector<std::vector<double>> in;
        for (int ch = 0; ch < 6; ++ch)
            in.push_back(ramp(8, 10.0 * ch + 1, ch + 1.0));
        std::vector<std::vector<double>> out = runBlock(in);
        for (int ch = 0; ch < 6; ++ch) {
            if (!c.coded[(size_t)ch]) {
                EXPECT_EQ(out[(size_t)ch], in[(size_t)ch]) << ch;
                continue;
            }
        }
        // The pairs' mid and side.
        auto check = [&](int a, int b) {
            for (int i = 0; i < 8; ++i) {
                const double l = in[(size_t)a][(size_t)i], r = in[(size_t)b][(size_t)i];
                const double s = (r - l) * -0.5;
                EXPECT_EQ(out[(size_t)a][(size_t)i], r + s);
                EXPECT_EQ(out[(size_t)b][(size_t)i], s);
            }
        };
        if (c.coded[0])
            check(0, 1);
        if (c.coded[2])
            check(2, 5);
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
    }
}

TEST_F(RateStageTest, EncoderThenDecoderGivesTheInputBack)
{
    defineElements("plugin.ms-pairs", {1, 1, 0, 0, 0, 0, 0, 0});
    defineParam("plugin.enc", 0.0);
    defineParam("plugin.dec", 0.5); // rounds to 1: decoder
    openGraph(chain({msCoder("e", "enc"), msCoder("d", "dec")}), 2);
    const std::vector<double> l = {1, -2, 0.5, 3}, r = {4, 1, -0.25, 3};
    std::vector<std::vector<double>> out = runBlock({l, r});
    EXPECT_EQ(out[0], l);
    EXPECT_EQ(out[1], r);
    EXPECT_TRUE(auditProblems().empty());
}

} // namespace
} // namespace tmb::graphtest
