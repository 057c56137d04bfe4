// The utility terminals in a graph: gain, mix, mute with solo, multiply,
// bypass and anti-denormal noise. Outputs against the rules as tables, the
// raised-cosine switch of a smooth change, and the buffer balance.

#include "Audio/Processes/SoundTestSupport.h"

#include <cmath>
#include <set>

namespace tmb::graphtest {
namespace {


bool isNoise(const std::vector<double>& v)
{
    for (double x : v)
        if (x != 1e-11 && x != -1e-11)
            return false;
    return true;
}

class UtilityTest : public SoundGraphTest {
protected:
    void TearDown() override
    {
        if (mainProcess) {
            EXPECT_TRUE(auditProblems().empty());
        }
        SoundGraphTest::TearDown();
    }
};

TEST_F(UtilityTest, GainMutesInvertsOrPassesTheBufferOn)
{
    struct Case {
        double gain, mute, invert;
        double factor; // NaN: noise
    };
    const double noise = std::nan("");
    const std::vector<Case> cases = {
        {1.0, 0, 0, 1.0},       {1.0, 0, 1, -1.0},         {1.9952623149688795, 0, 0, 1.9952623149688795},
        {1.0, 0.5, 0, noise},   {1.0, 0.4999, 0, 1.0},     {2.0, 1, 1, noise},
        {1.0 + 0x1p-52, 0, 0, 1.0}, {1.0 - 0x1p-53, 0, 0, 1.0}, {1.0 + 0x1p-51, 0, 0, 1.0 + 0x1p-51},
    };
    for (const Case& c : cases) {
        defineParam("plugin.g", c.gain);
        defineParam("plugin.m", c.mute);
        defineParam("plugin.i", c.invert);
        openGraph(chain({terminal("audio:modGain", "gain", {},
                                  {{0, "gain", "plugin.g"}, {1, "mute", "plugin.m"}, {2, "phaseinvert", "plugin.i"}})}));
        const std::vector<double> in = ramp(40, -3.0, 0.37);
        for (int block = 0; block < 2; ++block) {
            const std::vector<double> out = runMono(in);
            if (std::isnan(c.factor)) {
                EXPECT_TRUE(isNoise(out));
                continue;
            }
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(out[i], c.factor == 1.0 ? in[i] : in[i] * c.factor) << c.gain;
        }
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
    }
}

TEST_F(UtilityTest, ASmoothGainChangeIsARaisedCosineOf662SamplesAt44100)
{
    defineParam("plugin.g", 1.0);
    openGraph(chain({terminal("audio:modGain", "gain", {{"is-smooth-update", "1"}, {"xfade-length", "0.015"}},
                              {{0, "gain", "plugin.g"}})}));
    runMono(std::vector<double>(256, 1.0));
    setParam("plugin.g", 0.5, 10.0 / 44100.0);
    std::vector<double> out;
    for (int block = 0; block < 4; ++block) {
        std::vector<double> o = runMono(std::vector<double>(256, 1.0));
        out.insert(out.end(), o.begin(), o.end());
    }
    const int N = 662;
    for (int n = 0; n < 800; ++n) {
        double expected = n < 10 ? 1.0 : 0.5;
        if (n >= 10 && n - 10 < N) {
            const double c = 0.5 * std::cos(3.141592653589793 * (n - 10) / N);
            expected = (0.5 - c) * 0.5 + (0.5 + c) * 1.0;
        }
        ASSERT_NEAR(out[(size_t)n], expected, 1e-12) << n;
    }
}

TEST_F(UtilityTest, MixWeightsFollowTheRaisedCosineCurve)
{
    // Port 0 the wet signal (gain 3), port 1 the dry signal through a node.
    for (double v : {0.0, 5e-6, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99999999, 1.0}) {
        defineParam("plugin.mix", v);
        defineParam("plugin.wet", 3.0);
        openGraph(chain({Spec{"audio:modNode", "dry", {}, {}},
                         terminal("audio:modGain", "wet", {}, {{0, "gain", "plugin.wet"}}),
                         terminal("audio:modMix", "mix", {}, {{0, "mix", "plugin.mix"}}), link("dry", "mix/1")}));
        const std::vector<double> in = ramp(32, 1.0, 0.5);
        const std::vector<double> out = runMono(in);
        const double f = 0.5 - 0.5 * std::cos(3.141592653589793 * v);
        for (size_t i = 0; i < in.size(); ++i) {
            const double wet = 3.0 * in[i], dry = in[i];
            const double expected = f <= 1e-10 ? wet : f >= 0.9999999999 ? dry : (dry - wet) * f + wet;
            ASSERT_EQ(out[i], expected) << v;
        }
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
    }
}

TEST_F(UtilityTest, MuteAndSoloTruthTable)
{
    struct Case {
        double mute, soloCount;
        std::vector<double> solo; // per element
        int element;
        bool silent;
    };
    const std::vector<Case> cases = {
        {0.5, 1, {0, 0}, 0, true},      {0.4999, 1, {0, 0}, 0, false}, {0, 1, {1, 0}, 0, false},
        {0, 1, {1, 0}, 1, true},        {0, 1, {1, 1}, 1, true},       {0, 1, {0, 1}, 0, false},
        {0, 2, {1, 1}, 1, false},       {0, 2, {0, 1}, 0, true},       {0, 0.49, {0, 1}, 0, false},
        {0, -2, {0, 1}, 0, false},      {0, 1.5, {0, 1}, 0, true},     {1, 2, {1, 1}, 0, true},
    };
    // The count is read at the module's own element: with solo on element 1
    // only, an element counting 2 is silenced, one counting 1 is not.
    for (const Case& c : cases) {
        defineElements("plugin.mute", {c.mute, c.mute}, false);
        defineElements("plugin.count", {c.soloCount, c.soloCount}, false);
        defineElements("plugin.solo", c.solo, false);
        // The process's element (its band) comes from the definition's shift.
        openGraph(chain({terminal("audio:modMute", "mute",
                                  {{"use-all-param-elements", "1"}, {"stack-index-shift", std::to_string(c.element)}},
                                  {{0, "mute", "plugin.mute"}, {1, "solo", "plugin.solo"}, {2, "solocount", "plugin.count"}})}));
        const std::vector<double> in = ramp(16);
        const std::vector<double> out = runMono(in);
        if (c.silent)
            EXPECT_TRUE(isNoise(out)) << c.mute << " " << c.soloCount << " e" << c.element;
        else
            EXPECT_EQ(out, in) << c.mute << " " << c.soloCount << " e" << c.element;
        closeGraph();
    }
    for (double count : {2.0, 1.0}) {
        defineElements("plugin.count", {count, 1.0}, false);
        defineElements("plugin.solo", {0, 1}, false);
        defineElements("plugin.mute", {0.0, 0.0}, false);
        openGraph(chain({terminal("audio:modMute", "mute", {{"use-all-param-elements", "1"}},
                                  {{0, "mute", "plugin.mute"}, {1, "solo", "plugin.solo"}, {2, "solocount", "plugin.count"}})}));
        EXPECT_EQ(isNoise(runMono(ramp(8))), count == 2.0);
        closeGraph();
    }
}

TEST_F(UtilityTest, MultiplyPairsChannelsOfPortOneOrPassesThrough)
{
    for (const char* division : {"0", "1"}) {
        defineParam("plugin.k", 4.0);
        openGraph(chain({Spec{"audio:modNode", "src", {}, {}}, terminal("audio:modGain", "k", {}, {{0, "gain", "plugin.k"}}),
                         Spec{"audio:modMult", "mult", {{"is-division", division}}, {}}, link("src", "mult/1")}),
                  2);
        const std::vector<double> l = {1, 2, 3}, r = {-1, 0.5, 8};
        std::vector<std::vector<double>> out = runBlock({l, r});
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < 3; ++i) {
                const double x = ch == 0 ? l[i] : r[i];
                EXPECT_EQ(out[(size_t)ch][i], division[0] == '1' ? 4.0 * x / x : 4.0 * x * x);
            }
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
    }
    // Nothing on port 1: port 0 passes.
    openGraph(chain({Spec{"audio:modMult", "mult", {}, {}}}));
    EXPECT_EQ(runMono({1, 2, 3}), (std::vector<double>{1, 2, 3}));
}

TEST_F(UtilityTest, BypassTruthTable)
{
    struct Case {
        double enable;
        bool dryLinked;
        std::vector<double> groupSolo; // per channel group (this process is group 0)
        const char* output; // "wet", "dry" or "noise"
    };
    const std::vector<Case> cases = {
        {0, true, {0, 0}, "wet"},  {0, true, {1, 0}, "wet"},  {0, true, {0, 1}, "noise"},
        {1, true, {0, 0}, "dry"},  {1, true, {1, 1}, "dry"},  {1, true, {0, 1}, "noise"},
        {1, false, {0, 0}, "noise"}, {0.49, true, {0, 0}, "wet"},
    };
    for (const Case& c : cases) {
        defineParam("plugin.byp", c.enable);
        CAudioParamInfo info;
        std::vector<std::vector<double>> groups;
        for (double g : c.groupSolo)
            groups.push_back({g});
        fillInfo(info, InfoSpec{"plugin.gsolo", 1, 0, false, false, false, groups, {}});
        param("plugin.gsolo")->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        for (int32_t g = 0; g < (int32_t)groups.size(); ++g) {
            CAudioParamChange ch = makeChange(param("plugin.gsolo"), g, 0, 1, &groups[(size_t)g][0]);
            param("plugin.gsolo")->setValues(ch, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        }
        defineParam("plugin.wet", 2.0);
        std::vector<Spec> children = {Spec{"audio:modNode", "pre", {}, {}},
                                      terminal("audio:modGain", "wet", {}, {{0, "gain", "plugin.wet"}}),
                                      terminal("audio:modBypass", "bypass", {{"use-all-param-groups", "1"}},
                                               {{0, "enable", "plugin.byp"}, {1, "group-solo", "plugin.gsolo"}})};
        if (c.dryLinked)
            children.push_back(link("pre", "bypass/1"));
        openGraph(chain(children));
        const std::vector<double> in = ramp(16);
        const std::vector<double> out = runMono(in);
        const std::string o = c.output;
        if (o == "noise") {
            EXPECT_TRUE(isNoise(out)) << c.enable;
        } else {
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(out[i], o == "dry" ? in[i] : 2.0 * in[i]) << c.enable;
        }
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
    }
}

TEST_F(UtilityTest, DenormNoiseIsTheSameInEveryGraphAndDiffersPerChannel)
{
    // Two channels of silence, rendered in fresh graphs as blocks of 64 and
    // 4 frames and as one block of 68: every graph makes the same noise, the
    // sequences go on across blocks, and the channels differ.
    auto render = [&](const std::vector<int32_t>& blocks) {
        openGraph(chain({Spec{"audio:modDenorm", "denorm", {}, {}}}), 2);
        std::vector<std::vector<double>> out(2);
        for (int32_t frames : blocks) {
            const auto block = runBlock({std::vector<double>((size_t)frames, 0.0), std::vector<double>((size_t)frames, 0.0)});
            for (size_t c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), block[c].begin(), block[c].end());
        }
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
        return out;
    };
    const auto first = render({64, 4});
    ASSERT_EQ(first[0].size(), 68u);
    for (const auto& channel : first)
        for (double v : channel)
            ASSERT_NEAR(std::fabs(v), 1e-11, 1e-24);
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(std::set<double>(first[0].begin(), first[0].end()).size(), 1u);
    EXPECT_EQ(render({64, 4}), first);
    EXPECT_EQ(render({68}), first);
}

} // namespace
} // namespace tmb::graphtest
