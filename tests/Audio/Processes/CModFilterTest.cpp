// The IIR and FIR filter terminals in a graph: their output against the
// generator's design run directly through the kernels or the designed taps,
// pass-through by buffer reference, in-place coefficient updates, reset,
// and the latency the FIR filter reports against the delay an impulse
// really has.

#include "Audio/Processes/FilterTestSupport.h"
#include "Audio/SignalTestSupport.h"

namespace tmb::graphtest {
namespace {

using tmbtest::sine;

TEST_F(FilterTest, IIRBypassAndMissingFiltersHandTheInputOnByReference)
{
    // Index 0 is the bypass generator, 7 lies beyond the array.
    for (const char* index : {"0", "7"}) {
        std::vector<Spec> params = ownParam(0, "index", index);
        for (const Spec& p : ownParam(1, "freq", "1000"))
            params.push_back(p);
        openGraph(chain({iir("shared::flt.std", {}, params)}));
        const std::vector<double> x = noise(300, 3);
        EXPECT_EQ(runCut(x, {17, 200}), x) << index;
        EXPECT_EQ(dynamic_cast<CModFilterIIRModule*>(module())->stages.getCount(), 0);
        closeGraph();
    }
    // An array that cannot be found: one log line, and the input passes.
    openGraph(chain({iir("shared::flt.nothing", {}, ownParam(0, "index", "1"))}));
    const std::vector<double> x = noise(64, 5);
    EXPECT_EQ(runMono(x), x);
    const auto lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "The 'gen-array' 'shared::flt.nothing' not found in 'plugin.modMain.iir'.");
}

TEST_F(FilterTest, IIRHalfBandRunsItsKernelsAcrossOddStepsAndRestartsOnReset)
{
    openGraph(chain({iir("shared::flt.hbf-arr", {}, ownParam(0, "index", "0"))}));
    const std::vector<double> x = noise(777, 11);
    FilterStageList design;
    gen("hbf")->generate(design, 44100.0, nullptr, 0, CNameMap<int32_t>(), context, nullptr);
    std::vector<double> ref;
    {
        DirectIIR d{context, {}, {}};
        d.load(design, 44100.0, false);
        ref = d.run(x);
    }
    EXPECT_EQ(runCut(x, {1, 2, 3, 255, 256}), ref);
    EXPECT_EQ(audioEnv->latency, 0);
    mainProcess->reset();
    const std::vector<double> again = runMono(std::vector<double>(x.begin(), x.begin() + 100));
    EXPECT_EQ(again, std::vector<double>(ref.begin(), ref.begin() + 100));
}

TEST_F(FilterTest, IIRValueChangesUpdateTheStagesAndAnIndexChangeStartsAFreshFilter)
{
    defineParam("plugin.freq", 1000.0);
    defineParam("plugin.index", 1.0);
    std::vector<Spec> params = remappedParam(0, "index", "/plugin.index");
    for (const auto& v : {remappedParam(1, "freq", "/plugin.freq"), ownParam(2, "gain", "1"), ownParam(3, "bw", "0.7")})
        params.insert(params.end(), v.begin(), v.end());
    openGraph(chain({iir("shared::flt.std", {{"smooth-update-params", "index"}}, params)}));
    const std::vector<double> a = noise(400, 1), b = noise(3000, 2), c = noise(300, 4);
    runMono(a);
    const int32_t state = dynamic_cast<CModFilterIIRModule*>(module())->stages[0].state;
    setParam("plugin.freq", 3000.0, 0.0);
    const std::vector<double> gotB = runCut(b, {500, 1000});
    EXPECT_EQ(dynamic_cast<CModFilterIIRModule*>(module())->stages[0].state, state);

    CNameMap<int32_t> names;
    names.findOrInsert(CString("freq"))->value = 0;
    names.findOrInsert(CString("gain"))->value = 1;
    names.findOrInsert(CString("bw"))->value = 2;
    const double v1[3] = {1000.0, 1.0, 0.7}, v2[3] = {3000.0, 1.0, 0.7};
    FilterStageList d1, d2;
    gen("lp")->generate(d1, 44100.0, v1, 3, names, context, nullptr);
    gen("lp")->generate(d2, 44100.0, v2, 3, names, context, nullptr);
    {
        DirectIIR d{context, {}, {}};
        d.load(d1, 44100.0, false);
        d.run(a);
        d.load(d2, 44100.0, true);
        EXPECT_EQ(gotB, d.run(b));
    }
    // The index is a smooth parameter: a new module fades in over 662
    // samples; after that only the high-pass, from a cleared state, is heard.
    setParam("plugin.index", 2.0, 0.0);
    const std::vector<double> gotC = runCut(joined3(c, c, c), {256, 256});
    FilterStageList d3;
    gen("hp")->generate(d3, 44100.0, v2, 3, names, context, nullptr);
    DirectIIR d{context, {}, {}};
    d.load(d3, 44100.0, false);
    const std::vector<double> fresh = d.run(joined3(c, c, c));
    for (size_t i = 662; i < fresh.size(); ++i)
        ASSERT_EQ(gotC[i], fresh[i]) << i;
}

TEST_F(FilterTest, FIRImpulseComesOutAtTheReportedLatencyWithTheDesignedTaps)
{
    for (const FirCase& fc : {kSteep, kSoft})
        for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
            position = 0.0;
            openGraph(chain({fir(fc.length, fc.freq)}), 1, rate);
            std::vector<double> x(2048, 0.0);
            x[10] = 1.0;
            const std::vector<double> y = runCut(x, {100, 333, 512});
            EXPECT_EQ(audioEnv->latency, fc.reported) << rate;
            size_t peak = 0;
            for (size_t i = 0; i < y.size(); ++i)
                if (std::fabs(y[i]) > std::fabs(y[peak]))
                    peak = i;
            EXPECT_EQ((int32_t)peak - 10, fc.reported) << rate;
            // The taps of the design at 44100 Hz, delayed by the block.
            CNameMap<int32_t> names;
            names.findOrInsert(CString("length"))->value = 0;
            names.findOrInsert(CString("freq"))->value = 1;
            names.findOrInsert(CString("power"))->value = 2;
            const double v[3] = {fc.length, fc.freq, 1.0};
            FilterStageList design;
            gen("firlp")->generate(design, 44100.0, v, 3, names, context, nullptr);
            ASSERT_EQ(design.getCount(), 1);
            const FilterStage* taps = design.getStage(0);
            for (int32_t t = 0; t < 10 + 128; ++t)
                ASSERT_NEAR(y[(size_t)t], 0.0, 1e-11) << t;
            for (int32_t t = 0; t < taps->coeffs1.getCount(); ++t)
                ASSERT_NEAR(y[(size_t)(10 + 128 + t)], taps->coeffs1[t], 1e-11) << t;
            closeGraph();
        }
}

TEST_F(FilterTest, FIRCountRoundingAndBlockLengthDecideFilterAndLatency)
{
    struct Case {
        std::string count;
        std::string latency;
        int32_t reported; // -1: no filter, the input is handed on
    };
    const std::vector<Case> cases = {{"", "7", 154},    {"0", "7", -1},   {"0.49", "7", -1}, {"-1", "7", -1},
                                     {"0.5", "7", 154}, {"1", "8", 282}, {"1", "0", 58},   {"1", "30", 16410}};
    for (const Case& c : cases) {
        position = 0.0;
        openGraph(chain({fir(kSoft.length, kSoft.freq, {}, c.count, c.latency)}));
        const std::vector<double> x = noise(300, 9);
        const std::vector<double> y = runMono(x);
        if (c.reported < 0) {
            EXPECT_EQ(y, x) << c.count;
            EXPECT_EQ(audioEnv->latency, 0);
        } else {
            EXPECT_EQ(audioEnv->latency, c.reported) << c.count << " " << c.latency;
        }
        closeGraph();
    }
}

TEST_F(FilterTest, FIRResetStartsFromTheNextInputAndSteadyBlocksAllocateNothing)
{
    const std::vector<double> x = noise(1500, 21), y = noise(1500, 22);
    openGraph(chain({fir(kSteep.length, kSteep.freq)}));
    const std::vector<double> fresh = runCut(y, {512, 512});
    closeGraph();
    position = 0.0;
    openGraph(chain({fir(kSteep.length, kSteep.freq)}));
    runCut(x, {512, 512});
    mainProcess->reset();
    const std::vector<double> again = runCut(y, {512, 512});
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(again[i], fresh[i], 1e-12) << i;
    // Pre-warmed: blocks of the same sizes take no memory.
    EXPECT_EQ(allocationsOver(noise(512, 23), 8), 0);
    EXPECT_EQ(allocationsOver(noise(37, 23), 8), 0);
}

// A new design replaces the module: the old output is held for the new
// filter's latency, faded over 662 samples into the new one, which then
// runs alone as a filter started at the change; nothing steps out.
TEST_F(FilterTest, FIRChangeHoldsFadesAndHandsOverToTheNewDesign)
{
    const auto smooth = std::vector<std::pair<std::string, std::string>>{{"is-smooth-update", "1"},
                                                                         {"xfade-length", "0.015"}};
    const std::vector<double> x = sine(4000, 700, 44100, 0.8);
    const size_t at = 1000;
    // Each design alone: the old one from the start, the new one from the change.
    auto alone = [&](double freq, size_t from, int32_t* latency) {
        position = 0.0;
        defineParam("plugin.freq", freq);
        openGraph(chain({fir(kSteep.length, kSteep.freq, smooth, "", "7", "/plugin.freq")}));
        const std::vector<double> y = runCut(std::vector<double>(x.begin() + (long)from, x.end()), {512});
        *latency = audioEnv->latency;
        closeGraph();
        return y;
    };
    int32_t oldLatency = 0, latency = 0;
    const std::vector<double> old = alone(10788.0, 0, &oldLatency);
    const std::vector<double> fresh = alone(6000.0, at, &latency);
    // A lower cut-off is a longer design: the latency grows.
    EXPECT_EQ(oldLatency, 386);
    EXPECT_GT(latency, 386);

    position = 0.0;
    defineParam("plugin.freq", 10788.0);
    openGraph(chain({fir(kSteep.length, kSteep.freq, smooth, "", "7", "/plugin.freq")}));
    std::vector<double> got = runCut(std::vector<double>(x.begin(), x.begin() + (long)at), {512});
    setParam("plugin.freq", 6000.0, 0.0);
    const std::vector<double> after = runCut(std::vector<double>(x.begin() + (long)at, x.end()), {100, 412});
    got.insert(got.end(), after.begin(), after.end());
    EXPECT_EQ(audioEnv->latency, latency);
    for (size_t k = 0; k < at + (size_t)latency; ++k)
        ASSERT_NEAR(got[k], old[k], 1e-12) << k;
    for (size_t k = (size_t)latency + 662; k < fresh.size(); ++k)
        ASSERT_NEAR(got[at + k], fresh[k], 1e-12) << k;
    double own = 0.0, steps = 0.0;
    for (size_t k = 1; k < x.size(); ++k) {
        own = std::max(own, std::fabs(old[k] - old[k - 1]));
        steps = std::max(steps, std::fabs(got[k] - got[k - 1]));
    }
    EXPECT_LE(steps, 1.05 * own);
}

TEST_F(FilterTest, IIRSteadyBlocksAllocateNothing)
{
    openGraph(chain({iir("shared::flt.hbf-arr", {}, ownParam(0, "index", "0"))}));
    EXPECT_EQ(allocationsOver(noise(333, 23), 8), 0);
}

TEST_F(FilterTest, IIRDesignedAgainOnTheAudioThreadTakesNoMemory)
{
    // A moved frequency makes the module design its stages again inside the
    // block; once the list has held its stages, that design reuses them.
    defineParam("plugin.freq", 1000.0);
    std::vector<Spec> params = ownParam(0, "index", "1");
    for (const auto& v : {remappedParam(1, "freq", "/plugin.freq"), ownParam(2, "gain", "1"), ownParam(3, "bw", "0.7")})
        params.insert(params.end(), v.begin(), v.end());
    openGraph(chain({iir("shared::flt.std", {}, params)}));
    const std::vector<double> x = noise(256, 5);
    std::vector<double> out(x.size());
    double* ptr = out.data();
    int64_t taken = 0;
    for (int b = 0; b < 12; ++b) {
        setParam("plugin.freq", 800.0 + 150.0 * b, 0.0);
        TMBDKBufferHandle h = kTMBDKNoBuffer;
        ASSERT_EQ(context->acquireBuffer((int32_t)x.size() * 8, h), nullptr);
        std::copy(x.begin(), x.end(), context->bufferData(h));
        tmbtest::AllocationCounter counter;
        collector->flushEvents(position);
        ASSERT_TRUE(feed->write(0, h, (int32_t)x.size()));
        mainProcess->process();
        output->pull(&ptr, (int32_t)x.size());
        position += (double)x.size() / hostRate;
        if (b >= 2)
            taken += counter.allocations();
    }
    EXPECT_EQ(taken, 0);
}

} // namespace
} // namespace tmb::graphtest
