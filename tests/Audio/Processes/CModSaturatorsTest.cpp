// The saturation terminals in a graph: the knee clipper's calibrated output
// factors, the smoother's followers, the triode's quiescent point, and a
// parameter automated on every block without steps beyond the signal's own.

#include "Audio/Processes/SoundTestSupport.h"
#include "Audio/SaturationReferences.h"
#include "Audio/SignalTestSupport.h"

#include <cmath>
#include <cstring>
#include <map>

namespace tmb::graphtest {
namespace {


double dB(double v) { return std::exp(v / 8.685889638065037); }

using tmbtest::sine;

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
        if (mainProcess) {
            EXPECT_TRUE(auditProblems().empty());
        }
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
    EXPECT_GE(rec.quiescentDc, 0.0);
    // The rest point is a fixed point of the model: one step of the written
    // model at zero input, from the stage's parameters, leaves it in place.
    // With every follower coefficient 1 a step moves each state by its whole
    // residual, whatever the rate's coefficients are.
    std::map<std::string, double> p(values.begin(), values.end());
    tmbtest::TriodeRef model{p["power"], p["gbias"], p["ggain"], p["gain1"], p["gain2"], p["gain3"], 1.0, 1.0, 1.0,
                             1.0,        rec.quiescentBias, rec.quiescentLoad, rec.quiescentDc};
    EXPECT_NEAR(model.step(0.0), 0.0, 1e-4);
    EXPECT_NEAR(model.J, rec.quiescentBias, 1e-4);
    EXPECT_NEAR(model.K, rec.quiescentLoad, 1e-4);
    EXPECT_NEAR(model.L, rec.quiescentDc, 1e-4);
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
    // The valve stage alone at host rates and oversampled ones: silent at its
    // quiescent point, and a half-scale 500 Hz tone comes out at the level
    // it has at 44.1 kHz, within 1 dB (its level calibration is meant to
    // hold at every rate).
    auto toneLevel = [&](double rate) {
        openGraph(chain({terminal("audio:modTriode", "t1", {}, params)}), 1, rate);
        const int32_t n = (int32_t)(rate * 0.05);
        double quiet = 0.0;
        for (double y : runMono(std::vector<double>((size_t)n, 0.0)))
            quiet = std::max(quiet, std::fabs(y));
        EXPECT_LT(quiet, 1e-6) << rate;
        const std::vector<double> out = runMono(sine(n, 500, rate, 0.5));
        double sum = 0.0;
        for (size_t i = out.size() / 2; i < out.size(); ++i)
            sum += out[i] * out[i];
        closeGraph();
        return 10.0 * std::log10(sum / double(out.size() - out.size() / 2));
    };
    const double reference = toneLevel(44100.0);
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 48000.0, 64000.0, 96000.0, 192000.0, 384000.0,
                        3072000.0})
        EXPECT_NEAR(toneLevel(rate), reference, 1.0) << rate;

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

namespace tmb::graphtest {
namespace {

// The kernels of a saturator family run directly on one state prepared by
// its "i" kernel, one job per piece of the signal: what the terminal must
// reproduce however the steps are cut.
struct Piece {
    TMBDKKernelFn run;
    std::vector<double> x;
};
template <class State>
std::vector<double> kernelRun(TMBDKKernelFn init, State st, const std::vector<Piece>& pieces)
{
    double room[16] = {};
    std::memcpy(room, &st, sizeof(st));
    TMBDKJob job{};
    job.constant = 44100.0;
    job.data[0] = room;
    init(&job);
    std::vector<double> out;
    for (const Piece& p : pieces) {
        std::vector<double> o(p.x.size());
        job = TMBDKJob{};
        job.frames = (int32_t)p.x.size();
        job.data[0] = o.data();
        job.data[1] = room;
        job.data[2] = const_cast<double*>(p.x.data());
        p.run(&job);
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}
template <class State>
std::vector<double> kernelRun(TMBDKKernelFn init, TMBDKKernelFn run, State st, const std::vector<double>& x)
{
    return kernelRun(init, st, {Piece{run, x}});
}

class TanhThirdTest : public SaturatorTest {
protected:
    // Each graph starts its stream at 0: events are stamped from there.
    void openTanh()
    {
        position = 0.0;
        openGraph(chain({terminal("audio:modSatTanh", "tanh", {}, {{0, "mode", "plugin.mode"}})}));
    }
    void openThird(std::vector<std::pair<std::string, std::string>> attrs = {})
    {
        position = 0.0;
        openGraph(chain({terminal("audio:modSatThirdF", "third", std::move(attrs),
                                  {{0, "mode", "plugin.mode"}, {1, "smoothness", "plugin.smooth"},
                                   {2, "freq", "plugin.freq"}, {3, "gain", "plugin.drive"}})}));
    }
    // Runs x in steps of the given sizes (the last takes the rest).
    std::vector<double> runCut(const std::vector<double>& x, std::initializer_list<size_t> cuts)
    {
        std::vector<double> out;
        size_t at = 0;
        for (size_t c : cuts) {
            const size_t end = std::min(x.size(), at + c);
            const std::vector<double> o = runMono(std::vector<double>(x.begin() + (long)at, x.begin() + (long)end));
            out.insert(out.end(), o.begin(), o.end());
            at = end;
        }
        if (at < x.size()) {
            const std::vector<double> o = runMono(std::vector<double>(x.begin() + (long)at, x.end()));
            out.insert(out.end(), o.begin(), o.end());
        }
        return out;
    }
    template <class Module>
    Module* module()
    {
        auto* c = dynamic_cast<CAudioProcess*>(mainProcess);
        auto* t = dynamic_cast<CAudioProcessTerminalBase*>(c->children[0]->process);
        return t ? dynamic_cast<Module*>(t->moduleSlots[0]->module) : nullptr;
    }
    void SetUp() override
    {
        SaturatorTest::SetUp();
        defineParam("plugin.mode", 0.0);
        defineParam("plugin.smooth", 0.25);
        defineParam("plugin.freq", 300.0);
        defineParam("plugin.drive", 2.0);
    }
    SatThirdFState third(double k, double F, double g)
    {
        SatThirdFState st{};
        st.k = k;
        st.F = F;
        st.g = g;
        return st;
    }
};

// Both terminals run their kernel bit for bit across odd step sizes, keep
// their state from step to step, and return to rest on reset.
TEST_F(TanhThirdTest, TerminalsRunTheirKernelsAcrossOddStepsAndResetToRest)
{
    const std::vector<double> x = sine(700, 300, 44100, 1.2);
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<double> ref =
            kind == 0 ? kernelRun(TMBDK_sattanhi, TMBDK_sattanh, TMBDKSatTanhState{}, x)
                      : kernelRun(TMBDK_satthirdfi, TMBDK_satthirdf, third(2.0, 300.0, 0.25), x);
        kind == 0 ? openTanh() : openThird();
        EXPECT_EQ(runCut(x, {1, 99, 37, 475}), ref) << kind;
        mainProcess->reset();
        EXPECT_EQ(runMono(std::vector<double>(x.begin(), x.begin() + 100)),
                  std::vector<double>(ref.begin(), ref.begin() + 100))
            << kind;
        closeGraph();
    }
}

// The mode rounds half away from zero: 0.49 and -0.49 are the direct
// curve (an input of 0 gives 0), 0.5 and -0.5 the gain signal (1 at rest).
TEST_F(TanhThirdTest, ModeRoundsHalfAwayFromZero)
{
    const std::vector<std::pair<double, double>> cases = {{0.0, 0.0}, {0.49, 0.0}, {-0.49, 0.0},
                                                          {0.5, 1.0}, {-0.5, 1.0}, {1.0, 1.0}};
    for (int kind = 0; kind < 2; ++kind)
        for (const auto& [mode, expected] : cases) {
            defineParam("plugin.mode", mode);
            defineParam("plugin.drive", 1.0);
            kind == 0 ? openTanh() : openThird();
            const std::vector<double> out = runMono(std::vector<double>(16, 0.0));
            if (kind == 1 && expected != 0.0) {
                // The third-order clipper's gain signal carries its output factor.
                const std::vector<double> ref = kernelRun(TMBDK_satthirdfi, TMBDK_satthirdfm,
                                                          third(1.0, 300.0, 0.25), std::vector<double>(16, 0.0));
                EXPECT_EQ(out, ref) << mode;
            } else {
                EXPECT_EQ(out, std::vector<double>(16, expected)) << kind << " " << mode;
            }
            closeGraph();
        }
}

// Changes applied in place: the tanh saturator's mode change restarts its
// followers; the third-order clipper's mode change swaps the kernel and
// keeps followers and calibration, while a new gain starts a fresh state.
TEST_F(TanhThirdTest, InPlaceChangesRestartOrKeepTheFollowersAsEachCurveSays)
{
    const std::vector<double> a = sine(300, 200, 44100, 1.5);
    const std::vector<double> b = sine(300, 200, 44100, 1.5, 300);

    openTanh();
    runMono(a);
    setParam("plugin.mode", 1.0, 0.0);
    EXPECT_EQ(runMono(b), kernelRun(TMBDK_sattanhi, TMBDK_sattanhm, TMBDKSatTanhState{}, b));
    closeGraph();

    // Third-order, mode only: one state runs on with the other kernel.
    openThird();
    runMono(a);
    setParam("plugin.mode", 1.0, 0.0);
    const std::vector<double> both =
        kernelRun(TMBDK_satthirdfi, third(2.0, 300.0, 0.25), {{TMBDK_satthirdf, a}, {TMBDK_satthirdfm, b}});
    EXPECT_EQ(runMono(b), std::vector<double>(both.begin() + (long)a.size(), both.end()));
    // A new gain: fresh followers and a calibration for the new value.
    setParam("plugin.drive", 0.5, 0.0);
    const std::vector<double> c = sine(200, 200, 44100, 1.5, 600);
    EXPECT_EQ(runMono(c), kernelRun(TMBDK_satthirdfi, TMBDK_satthirdfm, third(0.5, 300.0, 0.25), c));
    EXPECT_EQ(module<CModSatThirdFModule>()->kernelDesc, &kTMBDK_satthirdfm);
}

// Without values behind the bindings the clipper runs at gain 1, 300 Hz,
// smoothness 1, mode 0; the output keeps the input's latency.
TEST_F(TanhThirdTest, UnboundParametersTakeTheirDefaults)
{
    openGraph(chain({terminal("audio:modSatThirdF", "third", {}, {})}));
    const std::vector<double> x = sine(256, 440, 44100, 0.9);
    EXPECT_EQ(runMono(x), kernelRun(TMBDK_satthirdfi, TMBDK_satthirdf, third(1.0, 300.0, 1.0), x));
    EXPECT_EQ(audioEnv->latency, 0);
}

// With smooth updates every change builds a new module and fades to it
// over round(0.015 x rate) samples: after the fade the output is the new
// module's alone, and at no time does it step beyond the signal's own.
TEST_F(TanhThirdTest, SmoothChangesCrossFadeToAFreshModule)
{
    defineParam("plugin.drive", 1.0);
    openThird({{"is-smooth-update", "1"}, {"xfade-length", "0.015"}});
    const std::vector<double> a = sine(1000, 440, 44100, 0.8);
    runMono(a);
    setParam("plugin.drive", 1.5, 0.0);
    std::vector<double> out;
    for (int blk = 0; blk < 4; ++blk) {
        const std::vector<double> o = runMono(sine(256, 440, 44100, 0.8, 1000 + 256 * blk));
        out.insert(out.end(), o.begin(), o.end());
    }
    // The new module started with the change; after 662 samples only it is heard.
    const std::vector<double> fresh =
        kernelRun(TMBDK_satthirdfi, TMBDK_satthirdf, third(1.5, 300.0, 0.25), sine(1024, 440, 44100, 0.8, 1000));
    for (size_t i = 662; i < out.size(); ++i)
        ASSERT_EQ(out[i], fresh[i]) << i;
    EXPECT_NE(out[100], fresh[100]);
    EXPECT_LE(largestStep(out), 1.2 * largestStep(fresh));
}

} // namespace
} // namespace tmb::graphtest

namespace tmb::graphtest {
namespace {

// Channels side by side: neighbouring modules of one recursion run through
// the paired kernels (triode, smoothers, tanh, third-order clipper in both
// modes); every channel's output is bit for bit its own scalar
// kernel's, also for an odd channel left alone and across odd steps.
TEST_F(SaturatorTest, NeighbouringChannelsRunPairedAndMatchTheScalarKernelExactly)
{
    const std::vector<std::pair<std::string, double>> values = {
        {"outgain", dB(-10.5)}, {"outinv", 1},   {"power", 350},      {"gbias", 12},     {"ggain", dB(17)},
        {"freq1", 1200},        {"mode1", 1},    {"gain1", dB(-8)},   {"freq2", 16000},  {"mode2", 1},
        {"gain2", dB(12)},      {"freq3", 5.1},  {"mode3", 1},        {"gain3", dB(0)}};
    std::vector<ParamSpec> triodeParams;
    for (size_t i = 0; i < values.size(); ++i) {
        defineParam("plugin.t" + values[i].first, values[i].second);
        triodeParams.push_back({(int)i, values[i].first, "plugin.t" + values[i].first});
    }
    defineParam("plugin.freq", 500.0);
    defineParam("plugin.mode", 0.0);
    struct Case {
        Spec spec;
        const TMBDKKernelDesc* kernel;
    };
    for (double type : {0.0, 1.0}) {
        defineParam("plugin.type", type);
        const std::vector<Case> cases = {
            {terminal("audio:modTriode", "t", {}, triodeParams), &kTMBDK_triode},
            {terminal("audio:modWSSmoother", "s", {}, {{0, "freq", "plugin.freq"}, {1, "type", "plugin.type"}}),
             type == 0.0 ? &kTMBDK_wssmoother : &kTMBDK_wssmoother2},
            {terminal("audio:modSatTanh", "h", {}, {{0, "mode", "plugin.mode"}}), &kTMBDK_sattanh},
            {terminal("audio:modSatThirdF", "3", {}, {{0, "mode", "plugin.type"}, {2, "freq", "plugin.freq"}}),
             type == 0.0 ? &kTMBDK_satthirdf : &kTMBDK_satthirdfm}};
        for (const Case& c : cases) {
            position = 0.0;
            openGraph(chain({c.spec}), 3);
            runBlock({{0.0}, {0.0}, {0.0}});
            auto* t = dynamic_cast<CAudioProcessTerminalBase*>(dynamic_cast<CAudioProcess*>(mainProcess)->children[0]->process);
            ASSERT_EQ(t->moduleSlots.getCount(), 3);
            std::vector<std::vector<double>> states;
            for (CAudioModuleArray* slot : t->moduleSlots) {
                auto* m = dynamic_cast<CAudioStateModule*>(slot->module);
                ASSERT_NE(m->pairKey(), nullptr);
                const double* st = context->bufferData(m->stateHandle);
                states.emplace_back(st, st + context->bufferCapacity(m->stateHandle) / 8);
            }
            std::vector<std::vector<double>> in, got(3), want(3);
            for (int32_t ch = 0; ch < 3; ++ch)
                in.push_back(sine(777, 300 + 250 * ch, 44100, 0.3 + 0.4 * ch, 1));
            for (size_t at : {0, 5, 261, 512}) {
                const size_t end = at == 512 ? 777 : (at == 0 ? 5 : (at == 5 ? 261 : 512));
                std::vector<std::vector<double>> part;
                for (const auto& x : in)
                    part.emplace_back(x.begin() + (long)at, x.begin() + (long)end);
                const auto o = runBlock(part);
                for (int32_t ch = 0; ch < 3; ++ch)
                    got[(size_t)ch].insert(got[(size_t)ch].end(), o[(size_t)ch].begin(), o[(size_t)ch].end());
            }
            for (int32_t ch = 0; ch < 3; ++ch) {
                std::vector<double>& st = states[(size_t)ch];
                want[(size_t)ch].resize(777);
                TMBDKJob job{};
                job.frames = 777;
                job.data[0] = want[(size_t)ch].data();
                job.data[1] = st.data();
                job.data[2] = in[(size_t)ch].data();
                c.kernel->kernel(&job);
                EXPECT_EQ(got[(size_t)ch], want[(size_t)ch]) << c.spec.type << " " << type << " channel " << ch;
            }
            closeGraph();
        }
    }
}

} // namespace
} // namespace tmb::graphtest
