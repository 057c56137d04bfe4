// The saturation terminals in a graph: the knee clipper's calibrated output
// factors, the smoother's followers, the triode's quiescent point, and a
// parameter automated on every block without steps beyond the signal's own.

#include "Audio/Processes/SoundTestSupport.h"

#include <cmath>

namespace tmb::graphtest {
namespace {


double dB(double v) { return std::exp(v / 8.685889638065037); }

std::vector<double> sine(int32_t n, double f, double fs, double amp, int32_t start = 0)
{
    std::vector<double> v((size_t)n);
    for (int32_t i = 0; i < n; ++i)
        v[(size_t)i] = amp * std::sin(2.0 * 3.141592653589793 * f * (start + i) / fs);
    return v;
}

double largestStep(const std::vector<double>& v, size_t from = 1)
{
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < v.size(); ++i)
        m = std::max(m, std::fabs(v[i] - v[i - 1]));
    return m;
}

class SaturatorTest : public SoundGraphTest {
protected:
    void TearDown() override
    {
        if (mainProcess)
            EXPECT_TRUE(auditProblems().empty());
        SoundGraphTest::TearDown();
    }
    Spec satVS(std::vector<std::pair<std::string, std::string>> attrs = {})
    {
        return terminal("audio:modSatVS", "satvs", std::move(attrs),
                        {{0, "mode", "plugin.mode"}, {1, "smoothness", "plugin.smooth"}, {2, "gain", "plugin.drive"}});
    }
};

TEST_F(SaturatorTest, KneeClipperOutputFactorsAt44100)
{
    // In the gain-only mode an input of 0 outputs the output factor itself.
    const std::vector<std::pair<double, double>> cases = {
        {0.0, 0.997224}, {0.05, 1.025533}, {0.25, 1.156251}, {1.0, 2.143258}};
    for (const auto& [m, factor] : cases) {
        defineParam("plugin.mode", 0.5); // rounds to 1: gain only
        defineParam("plugin.smooth", m);
        defineParam("plugin.drive", 1.0);
        openGraph(chain({satVS()}));
        const std::vector<double> out = runMono(std::vector<double>(8, 0.0));
        EXPECT_NEAR(out[0], factor, 5e-7) << m;
        closeGraph();
    }
    // Direct mode, m = 1: a large input settles at factor x 1.625 / D.
    defineParam("plugin.mode", 0.49);
    defineParam("plugin.smooth", 1.0);
    defineParam("plugin.drive", 1.0);
    openGraph(chain({satVS()}));
    const std::vector<double> out = runMono({100.0, -100.0, 0.0});
    EXPECT_NEAR(out[0], 0.99508, 5e-6);
    EXPECT_NEAR(out[1], -0.99508, 5e-6);
    EXPECT_EQ(out[2], 0.0);
}

TEST_F(SaturatorTest, SmootherPassesASteadyGainAndFollowsAFallAtOnce)
{
    for (const char* type : {"0", "1"}) {
        defineParam("plugin.freq", 500.0);
        defineParam("plugin.type", std::atof(type));
        openGraph(chain({terminal("audio:modWSSmoother", "sm", {}, {{0, "freq", "plugin.freq"}, {1, "type", "plugin.type"}})}));
        EXPECT_EQ(runMono(std::vector<double>(32, 1.0)), std::vector<double>(32, 1.0));
        const std::vector<double> out = runMono({0.5, 0.5, 1.0, 1.0});
        EXPECT_NEAR(out[0], 0.5, 1e-9) << type;
        EXPECT_LT(out[3], 1.0);
        closeGraph();
    }
}

TEST_F(SaturatorTest, TriodeRestsAtItsQuiescentPointAndResetReturnsThere)
{
    // The first stage of the shipped valve saturator.
    const std::vector<std::pair<std::string, double>> values = {
        {"outgain", dB(-10.5)}, {"outinv", 1},   {"power", 350},      {"gbias", 12},     {"ggain", dB(17)},
        {"freq1", 1200},        {"mode1", 1},    {"gain1", dB(-8)},   {"freq2", 16000},  {"mode2", 1},
        {"gain2", dB(12)},      {"freq3", 5.1},  {"mode3", 1},        {"gain3", dB(0)}};
    std::vector<ParamSpec> params;
    for (size_t i = 0; i < values.size(); ++i) {
        defineParam("plugin.t" + values[i].first, values[i].second);
        params.push_back({(int)i, values[i].first, "plugin.t" + values[i].first});
    }
    openGraph(chain({terminal("audio:modTriode", "triode", {}, params)}));
    const std::vector<double> silence = runMono(std::vector<double>(256, 0.0));
    for (double x : silence)
        ASSERT_LT(std::fabs(x), 1e-4);
    auto* c = dynamic_cast<CAudioProcess*>(mainProcess);
    auto* t = dynamic_cast<CModTriode*>(c->children[0]->process);
    ASSERT_NE(t, nullptr);
    auto* m = dynamic_cast<CModTriodeModule*>(t->moduleSlots[0]->module);
    const TMBDKTriodeState& rec = m->record;
    EXPECT_GE(rec.quiescentBias, 0.0);
    EXPECT_GE(rec.quiescentLoad, 0.0);
    EXPECT_NEAR(rec.quiescentLoad, rec.quiescentDc, 1e-3);
    EXPECT_GT(m->lastIterations, 0);
    EXPECT_LE(m->lastIterations, kMaxCostIterations);
    const std::vector<double> in = sine(300, 440, 44100, 0.8);
    mainProcess->reset();
    const std::vector<double> first = runMono(in);
    mainProcess->reset();
    const std::vector<double> again = runMono(in);
    EXPECT_EQ(first, again);
    // A drive that is not finite enters as silence and leaves no trace.
    std::vector<double> bad = in;
    bad[10] = std::nan("");
    bad[11] = INFINITY;
    for (double x : runMono(bad))
        ASSERT_TRUE(std::isfinite(x));
    for (double x : runMono(in))
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(SaturatorTest, ADriveAutomatedOnEveryBlockMakesNoStepBeyondTheSignalsOwn)
{
    // Direct mode, smooth updates: the drive swings between 0.5 and 2 on
    // every block of 64 frames.
    auto runWith = [&](bool automate, double drive) {
        defineParam("plugin.mode", 0.0);
        defineParam("plugin.smooth", 1.0);
        defineParam("plugin.drive", drive);
        openGraph(chain({satVS({{"is-smooth-update", "1"}, {"xfade-length", "0.015"}})}));
        std::vector<double> out;
        for (int block = 0; block < 60; ++block) {
            if (automate)
                setParam("plugin.drive", block % 2 ? 0.5 : 2.0, 0.0);
            const std::vector<double> o = runMono(sine(64, 1000, 44100, 0.9, block * 64));
            out.insert(out.end(), o.begin(), o.end());
        }
        closeGraph();
        return out;
    };
    const double own = std::max(largestStep(runWith(false, 0.5)), largestStep(runWith(false, 2.0)));
    const std::vector<double> automated = runWith(true, 0.5);
    EXPECT_LE(largestStep(automated), own);
}

} // namespace
} // namespace tmb::graphtest

namespace tmb {
namespace {

// A quadratic bowl, or a cost that is never a number.
struct Bowl : CCostOptimizer<Bowl, 3> {
    bool nan = false;
    int calls = 0;
    double cost(const double* p)
    {
        ++calls;
        if (nan)
            return std::nan("");
        return (p[0] - 1) * (p[0] - 1) + (p[1] + 2) * (p[1] + 2) + (p[2] - 0.5) * (p[2] - 0.5);
    }
    void start()
    {
        for (int r = 0; r <= 3; ++r) {
            for (int j = 0; j < 3; ++j)
                vertexStore[r][j] = (r > 0 && j == r - 1) ? 1.0 : 0.0;
            vertexCosts[r] = cost(vertexStore[r]);
        }
    }
};

TEST(CostOptimizer, FindsTheMinimumEndsOnEqualCostsAndIsBounded)
{
    Bowl b;
    b.start();
    b.minimize(b.vertexRows, b.vertexCosts, 1e-12);
    EXPECT_NEAR(b.vertexRows[0][0], 1.0, 1e-4);
    EXPECT_NEAR(b.vertexRows[0][1], -2.0, 1e-4);
    EXPECT_NEAR(b.vertexRows[0][2], 0.5, 1e-4);
    // All costs equal: the last vertex is swapped into row 0 at once.
    for (int r = 0; r <= 3; ++r) {
        for (int j = 0; j < 3; ++j)
            b.vertexStore[r][j] = r;
        b.vertexCosts[r] = 7.0;
    }
    b.minimize(b.vertexRows, b.vertexCosts, 1e-8);
    EXPECT_EQ(b.vertexRows[0][0], 3.0);
    EXPECT_EQ(b.lastIterations, 0);
    // A cost that is not a number never meets the tolerance: the search ends
    // at its cap.
    Bowl n;
    n.nan = true;
    n.start();
    n.minimize(n.vertexRows, n.vertexCosts, 1e-8);
    EXPECT_EQ(n.lastIterations, kMaxCostIterations + 1);
}

} // namespace
} // namespace tmb

namespace tmb::graphtest {
namespace {

TEST_F(SaturatorTest, LowAndHighRatesGiveFiniteSensibleOutput)
{
    const std::vector<std::pair<std::string, double>> values = {
        {"power", 350}, {"gbias", 12},  {"ggain", dB(17)}, {"freq1", 1200}, {"mode1", 1},   {"gain1", dB(-8)},
        {"freq2", 16000}, {"mode2", 1}, {"gain2", dB(12)}, {"freq3", 5.1},  {"mode3", 1},   {"gain3", 1}};
    std::vector<ParamSpec> params;
    for (size_t i = 0; i < values.size(); ++i) {
        defineParam("plugin.t" + values[i].first, values[i].second);
        params.push_back({(int)i + 2, values[i].first, "plugin.t" + values[i].first});
    }
    defineParam("plugin.mode", 1.0);
    defineParam("plugin.smooth", 0.25);
    defineParam("plugin.drive", 1.0);
    defineParam("plugin.freq", 500.0);
    for (double rate : {8000.0, 16000.0, 384000.0}) {
        openGraph(chain({terminal("audio:modTriode", "t1", {}, params), satVS(),
                         terminal("audio:modWSSmoother", "sm", {}, {{0, "freq", "plugin.freq"}})}),
                  1, rate);
        double most = 0.0;
        for (int b = 0; b < 8; ++b) {
            std::vector<double> x = sine(512, 440, rate, 0.9, b * 512);
            if (b == 3)
                x[7] = std::nan("");
            for (double y : runMono(x)) {
                ASSERT_TRUE(std::isfinite(y)) << rate;
                most = std::max(most, std::fabs(y));
            }
        }
        // A gain signal: positive and of the calibrated order of 1.
        EXPECT_GT(most, 0.1) << rate;
        EXPECT_LT(most, 10.0) << rate;
        closeGraph();
    }
}

} // namespace
} // namespace tmb::graphtest
