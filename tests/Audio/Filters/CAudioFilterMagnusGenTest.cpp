#include "Audio/Filters/CAudioFilterMagnusGen.h"

#include "FilterDesignTestSupport.h"

#include <limits>

using namespace tmb;
using namespace tmb::fltgentest;

namespace {

using Lines = std::vector<std::string>;

constexpr double kFs = 48000.0;

class MagnusGenTest : public FilterGenTreeTest {
protected:
    void SetUp() override
    {
        FilterGenTreeTest::SetUp();
        for (int type = 0; type < CAudioFilterMagnusGen::TypeCount; ++type) {
            std::string t = std::to_string(type);
            gens[type] = make<CAudioFilterMagnusGen>("audio:fltgen-magnus", {{"type", t.c_str()}}, ("g" + t).c_str());
            ASSERT_NE(gens[type], nullptr);
        }
    }
    const FilterStage* design(int type, FilterStageList& list, double freq, double gain, double bw)
    {
        DesignValues{{"freq", freq}, {"gain", gain}, {"bw", bw}}.generate(*gens[type], list, kFs, ctx.get());
        EXPECT_EQ(list.getCount(), 1);
        return list.getCount() == 1 ? list.getStage(0) : nullptr;
    }
    CAudioFilterMagnusGen* gens[CAudioFilterMagnusGen::TypeCount] = {};
};

// 700 Hz, gain 2, 2.5 octaves: the peaking types are 1 at 0 Hz and 2 at the
// centre; the edge and parametric designs are sqrt(2) at the band edges; all
// three follow the analog prototype to about 1.0024 at half the sample rate,
// and the two-point design hits it exactly there and at a quarter of the rate.
// Their kernel set is the general biquad's, whose kernels reproduce the gain.
TEST_F(MagnusGenTest, PeakingDesignsAtTheirPoints)
{
    const double f = 700.0, lower = 700.0 * std::pow(2.0, -1.25), upper = 700.0 * std::pow(2.0, 1.25);
    for (int type = 0; type < 3; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        FilterStageList list;
        const FilterStage* s = design(type, list, f, 2.0, 2.5);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(magnitude(list, 0.0, kFs), 1.0, 1e-9);
        EXPECT_NEAR(magnitude(list, f, kFs), 2.0, 1e-6);
        if (type != 1) {
            EXPECT_NEAR(magnitude(list, lower, kFs), std::sqrt(2.0), 1e-3);
            EXPECT_NEAR(magnitude(list, upper, kFs), std::sqrt(2.0), 1e-3);
        }
        EXPECT_NEAR(magnitude(list, kFs / 2, kFs), 1.0024, 1e-4);
        ASSERT_NE(s->kernelSet, nullptr);
        EXPECT_EQ(s->kernelSet, ctx->getFilterWorkspace()->findKernelSet(11));
        EXPECT_EQ(s->kernelSet->process, &kTMBDK_fltbiqcommon);
        for (double fx : {lower, f, 5000.0})
            EXPECT_NEAR(kernelGain(*ctx, list, fx, kFs), magnitude(list, fx, kFs), 1e-6) << fx << " Hz";
    }
    FilterStageList twoPoint;
    design(1, twoPoint, f, 2.0, 2.5);
    EXPECT_NEAR(magnitude(twoPoint, kFs / 2, kFs), 1.00244, 1e-5);
    EXPECT_NEAR(magnitude(twoPoint, kFs / 4, kFs), 1.00974, 1e-5);
}

// At 15 kHz, gain 2, one octave, a bilinear peaking design would fall back to
// 1 at half the sample rate; these designs keep the prototype's 1.2746.
TEST_F(MagnusGenTest, HighCentreFrequenciesKeepThePrototypeGainAtNyquist)
{
    double atNyquist[3];
    for (int type = 0; type < 3; ++type) {
        FilterStageList list;
        design(type, list, 15000.0, 2.0, 1.0);
        atNyquist[type] = magnitude(list, kFs / 2, kFs);
        EXPECT_NEAR(atNyquist[type], 1.2746, 1e-4) << type;
        EXPECT_NEAR(magnitude(list, 15000.0, kFs), 2.0, 1e-6) << type;
    }
    EXPECT_NEAR(atNyquist[0], atNyquist[1], 1e-9);
    EXPECT_NEAR(atNyquist[0], atNyquist[2], 1e-9);
}

// Band-pass types: 0 at 0 Hz; type 3's centre gain is the gain value, types 4
// and 5 have centre gain 1 whatever the gain.
TEST_F(MagnusGenTest, BandPassDesigns)
{
    for (double gain : {0.5, 3.0}) {
        for (int type = 3; type < 6; ++type) {
            SCOPED_TRACE("type " + std::to_string(type) + " gain " + std::to_string(gain));
            FilterStageList list;
            design(type, list, 1000.0, gain, 1.0);
            EXPECT_NEAR(magnitude(list, 0.0, kFs), 0.0, 1e-9);
            EXPECT_NEAR(magnitude(list, 1000.0, kFs), type == 3 ? gain : 1.0, 1e-6);
            EXPECT_NEAR(kernelGain(*ctx, list, 1000.0, kFs), magnitude(list, 1000.0, kFs), 1e-6);
        }
    }
    // The parametric design alone, as the band-pass type 5 calls it.
    const CAudioFilterMagnusGen::Coeffs k =
        CAudioFilterMagnusGen::designParametric(0.0, 1.0, 0.7071067811865476, 0.1, 0.1 * (std::exp2(0.5) - std::pow(0.5, 0.5)));
    EXPECT_NEAR(k.b0 + k.b1 + k.b2, 0.0, 1e-12); // zero at 0 Hz
    EXPECT_GT(k.a0, 0.0);
}

// A gain of exactly 1 designs with 0.999: close to, not exactly, a
// pass-through.
TEST_F(MagnusGenTest, UnityGainIsNudged)
{
    for (int type = 0; type < 3; ++type) {
        FilterStageList list, nudged;
        design(type, list, 1000.0, 1.0, 2.0);
        design(type, nudged, 1000.0, 0.999, 2.0);
        EXPECT_EQ(listOf(list.getStage(0)->coeffs1), listOf(nudged.getStage(0)->coeffs1)) << type;
        EXPECT_NEAR(magnitude(list, 1000.0, kFs), 0.999, 1e-9) << type;
    }
}

// Within 0.005 fs of a quarter of the rate the two-point design moves its
// centre by 0.99; above 0.49 fs the edge design keeps the centre at 0.49 fs
// (in single precision), the two-point design at 0.495 fs; above half the
// sample rate no stage is designed.
TEST_F(MagnusGenTest, FrequencyLimits)
{
    FilterStageList quarter;
    design(1, quarter, 12100.0, 2.0, 1.0);
    EXPECT_NEAR(magnitude(quarter, 12100.0 * 0.99, kFs), 2.0, 1e-6);
    EXPECT_GT(std::fabs(magnitude(quarter, 12100.0, kFs) - 2.0), 1e-3);

    for (int type : {0, 1}) {
        FilterStageList a, b;
        design(type, a, 0.496 * kFs, 2.0, 0.02);
        design(type, b, 0.4999 * kFs, 2.0, 0.02);
        EXPECT_EQ(listOf(a.getStage(0)->coeffs1), listOf(b.getStage(0)->coeffs1)) << type;
        EXPECT_EQ(listOf(a.getStage(0)->coeffs2), listOf(b.getStage(0)->coeffs2)) << type;
    }
    for (int type = 0; type < 6; ++type) {
        FilterStageList list;
        DesignValues{{"freq", kFs / 2 + 0.01}, {"gain", 2.0}, {"bw", 1.0}}.generate(*gens[type], list, kFs, ctx.get());
        DesignValues{{"freq", 1000.0}, {"bw", 1.0}}.generate(*gens[type], list, kFs, ctx.get());
        DesignValues{{"freq", 1000.0}, {"gain", 2.0}}.generate(*gens[type], list, kFs, ctx.get());
        EXPECT_EQ(list.getCount(), 0) << type;
    }
    FilterStageList without;
    DesignValues{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 1.0}}.generate(*gens[1], without, kFs, nullptr);
    ASSERT_EQ(without.getCount(), 1);
    EXPECT_EQ(without.getStage(0)->kernelSet, nullptr);
}

TEST_F(MagnusGenTest, TypeOutsideZeroToFiveFailsToLoad)
{
    for (const char* text : {"6", "-1"}) {
        make<CAudioFilterMagnusGen>("audio:fltgen-magnus", {{"type", text}}, text);
        EXPECT_EQ(initLines,
                  (Lines{std::string("Invalid filter type '") + text + "' specified.",
                         std::string("/libtmb/Sources/Audio/Filters/CAudioFilterMagnusGen( 17 ) // ") + text}));
    }
    CAudioFilterMagnusGen* g = make<CAudioFilterMagnusGen>("audio:fltgen-magnus", {}, "none");
    EXPECT_TRUE(initLines.empty());
    EXPECT_EQ(g->getType(), 0);
}

// Degenerate values: either no stage, or finite coefficients with poles inside
// the unit circle, and finite output of the kernels.
TEST_F(MagnusGenTest, DegenerateInputsGiveNoNaNOrInfinity)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double freq, gain, bw;
    };
    const Case cases[] = {
        {0.0, 2.0, 2.5},    {-100.0, 2.0, 2.5},  {1e-6, 2.0, 2.5},    {kFs / 2, 2.0, 2.5},  {kFs / 4, 2.0, 2.5},
        {40.0, 2.0, 0.0},   {700.0, 2.0, -1.0},  {700.0, 2.0, 1e-12}, {700.0, 2.0, 100.0},  {700.0, 0.0, 2.5},
        {700.0, -2.0, 2.5}, {700.0, 1e-300, 2.5}, {700.0, 1e300, 2.5}, {700.0, 0.5, 2.5},   {20000.0, 0.25, 4.0},
        {nan, 2.0, 2.5},    {700.0, nan, 2.5},   {700.0, 2.0, inf},   {700.0, -inf, 2.5},
    };
    const std::vector<double> noise = randomSignal(4096, 5);
    for (int type = 0; type < CAudioFilterMagnusGen::TypeCount; ++type)
        for (const Case& c : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + ": " + std::to_string(c.freq) + " " + std::to_string(c.gain) +
                         " " + std::to_string(c.bw));
            FilterStageList list;
            DesignValues{{"freq", c.freq}, {"gain", c.gain}, {"bw", c.bw}}.generate(*gens[type], list, kFs, ctx.get());
            ASSERT_LE(list.getCount(), 1);
            if (list.getCount() == 0)
                continue;
            ASSERT_TRUE(isUsable(*list.getStage(0)));
            for (double y : runStages(*ctx, list, kFs, noise))
                ASSERT_TRUE(std::isfinite(y));
        }
    // A cut is designed like a boost.
    for (int type = 0; type < 3; ++type) {
        FilterStageList list;
        design(type, list, 700.0, 0.5, 2.5);
        EXPECT_NEAR(magnitude(list, 700.0, kFs), 0.5, 1e-6) << type;
    }
}

} // namespace
