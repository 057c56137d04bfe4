#include "Audio/Filters/CAudioFilterLPHP1Gen.h"

#include "FilterDesignTestSupport.h"

#include <limits>

using namespace tmb;
using namespace tmb::fltgentest;

namespace {

using Lines = std::vector<std::string>;

class LPHP1GenTest : public FilterGenTreeTest {
protected:
    CAudioFilterLPHP1Gen* gen(int type)
    {
        std::string text = std::to_string(type);
        return make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", text.c_str()}});
    }
};

TEST_F(LPHP1GenTest, QuarterRateCoefficients)
{
    const double a = std::sqrt(3.0) - 1.0;
    FilterStageList lp, hp;
    DesignValues v{{"freq", 12000.0}};
    v.generate(*gen(0), lp, 48000.0);
    v.generate(*make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "1"}}, "hp"), hp, 48000.0);
    ASSERT_EQ(lp.getCount(), 1);
    ASSERT_EQ(hp.getCount(), 1);
    EXPECT_EQ(lp.latency, 0);
    const FilterStage& l = *lp.getStage(0);
    ASSERT_EQ(l.coeffs1.getCount(), 2);
    ASSERT_EQ(l.coeffs2.getCount(), 1);
    EXPECT_NEAR(l.coeffs1[0], a, 1e-15);
    EXPECT_EQ(l.coeffs1[1], 0.0);
    EXPECT_NEAR(l.coeffs2[0], a - 1.0, 1e-15);
    const FilterStage& h = *hp.getStage(0);
    EXPECT_NEAR(h.coeffs1[0], 1.0 - a, 1e-15);
    EXPECT_NEAR(h.coeffs1[1], a - 1.0, 1e-15);
    EXPECT_NEAR(h.coeffs2[0], a - 1.0, 1e-15);
    // Without a context: no kernel set, the module fields untouched.
    EXPECT_EQ(l.kernelSet, nullptr);
    EXPECT_EQ(l.context, nullptr);
    EXPECT_EQ(l.coeffBuffer, kTMBDKNoBuffer);
    EXPECT_EQ(l.coeffCount, 0);
}

// Per type: the low-pass passes half the power at the cut-off, the high-pass
// blocks DC, type 2 is 0.7079457843841379 at the cut-off; the kernels of the
// stage's set reproduce the designed response on a sine.
TEST_F(LPHP1GenTest, ResponsesAtTheCutoffAndThroughTheKernels)
{
    struct Case {
        double fs, freq;
    };
    const Case cases[] = {{48000, 1000}, {44100, 100}, {96000, 20000}, {44100, 15000}};
    CAudioFilterLPHP1Gen* gens[3] = {gen(0), make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "1"}}, "g1"),
                                     make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "2"}}, "g2")};
    const TMBDKKernelDesc* processKernels[3] = {&kTMBDK_fltlp1, &kTMBDK_flthp1, &kTMBDK_flthp1g};
    const int32_t keys[3] = {9, 10, 16};
    for (const Case& c : cases) {
        for (int type = 0; type < 3; ++type) {
            SCOPED_TRACE(std::to_string(c.fs) + " Hz, " + std::to_string(c.freq) + " Hz, type " + std::to_string(type));
            FilterStageList list;
            DesignValues{{"freq", c.freq}}.generate(*gens[type], list, c.fs, ctx.get());
            ASSERT_EQ(list.getCount(), 1);
            const FilterStage& stage = *list.getStage(0);
            ASSERT_NE(stage.kernelSet, nullptr);
            EXPECT_EQ(stage.kernelSet, ctx->getFilterWorkspace()->findKernelSet(keys[type]));
            EXPECT_EQ(stage.kernelSet->process, processKernels[type]);
            EXPECT_EQ(stage.kernelSet->init, &kTMBDK_fltlphp1i);
            EXPECT_EQ(stage.kernelSet->update, &kTMBDK_fltlphp1u);
            EXPECT_EQ(stage.kernelSet->stateSize, 104);

            const double atCutoff = magnitude(list, c.freq, c.fs);
            if (type == 0) {
                EXPECT_NEAR(atCutoff, std::sqrt(0.5), 1e-12);
                EXPECT_NEAR(magnitude(list, 0.0, c.fs), 1.0, 1e-12);
            } else {
                EXPECT_NEAR(magnitude(list, 0.0, c.fs), 0.0, 1e-12);
            }
            if (type == 2) {
                EXPECT_NEAR(atCutoff, CAudioFilterLPHP1Gen::kCutoffGain, 1e-12);
            }
            for (double f : {c.freq * 0.5, c.freq, std::min(c.freq * 2.0, c.fs * 0.45)})
                EXPECT_NEAR(kernelGain(*ctx, list, f, c.fs), magnitude(list, f, c.fs), 1e-6) << f << " Hz";
        }
    }
}

TEST_F(LPHP1GenTest, WithoutFreqNothingIsDesigned)
{
    FilterStageList list;
    DesignValues{{"gain", 1.0}}.generate(*gen(0), list, 48000.0, ctx.get());
    EXPECT_EQ(list.getCount(), 0);
    // A name whose position lies outside the values counts as absent.
    DesignValues v{{"freq", 1000.0}};
    gen(1)->generate(list, 48000.0, v.values.data(), 0, v.names, ctx.get(), nullptr);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.latency, 0);
}

TEST_F(LPHP1GenTest, TypeOutsideZeroToTwoFailsToLoad)
{
    for (const char* text : {"3", "-1"}) {
        make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", text}}, text);
        EXPECT_EQ(initLines, (Lines{std::string("Invalid filter type '") + text + "' specified.",
                                    std::string("/libtmb/Sources/Audio/Filters/CAudioFilterLPHP1Gen( 17 ) // ") +
                                        text}));
    }
    // Text that is no integer, and no attribute at all, give type 0.
    CAudioFilterLPHP1Gen* g = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "low"}}, "low");
    EXPECT_TRUE(initLines.empty());
    EXPECT_EQ(g->getType(), 0);
    g = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {}, "none");
    EXPECT_TRUE(initLines.empty());
    EXPECT_EQ(g->getType(), 0);
    EXPECT_EQ(make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "2"}}, "two")->getType(), 2);
}

// Frequencies of 0 or below, at or above half the sample rate, and rates or
// values that are no finite numbers: either no stage or a stage with finite
// coefficients whose kernels keep the output finite.
TEST_F(LPHP1GenTest, DegenerateInputsGiveNoNaNOrInfinity)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double fs, freq;
        bool stage;
    };
    const Case cases[] = {{48000, 0.0, true},  {48000, -500.0, true}, {48000, 24000.0, true}, {48000, 30000.0, true},
                          {48000, 1e300, true}, {48000, 1e-300, true}, {48000, nan, false},   {48000, inf, false},
                          {0.0, 1000.0, false}, {-48000, 1000.0, false}, {nan, 1000.0, false}};
    const std::vector<double> noise = randomSignal(4096, 7);
    for (int type = 0; type < 3; ++type) {
        CAudioFilterLPHP1Gen* g = make<CAudioFilterLPHP1Gen>(
            "audio:fltgen-lphp1", {{"type", std::to_string(type).c_str()}}, ("d" + std::to_string(type)).c_str());
        for (const Case& c : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + ", fs " + std::to_string(c.fs) + ", freq " +
                         std::to_string(c.freq));
            FilterStageList list;
            DesignValues{{"freq", c.freq}}.generate(*g, list, c.fs, ctx.get());
            ASSERT_EQ(list.getCount(), c.stage ? 1 : 0);
            if (!c.stage)
                continue;
            EXPECT_TRUE(isUsable(*list.getStage(0)));
            for (double y : runStages(*ctx, list, 48000.0, noise))
                ASSERT_TRUE(std::isfinite(y));
        }
    }
    // At 0 Hz the low-pass holds nothing through and the high-pass everything.
    FilterStageList lp, hp;
    DesignValues{{"freq", 0.0}}.generate(*make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {}, "z0"), lp, 48000.0);
    DesignValues{{"freq", 0.0}}.generate(
        *make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "1"}}, "z1"), hp, 48000.0);
    EXPECT_LT(magnitude(lp, 1000.0, 48000.0), 1e-3);
    EXPECT_NEAR(magnitude(hp, 1000.0, 48000.0), 1.0, 1e-3);
}

} // namespace
