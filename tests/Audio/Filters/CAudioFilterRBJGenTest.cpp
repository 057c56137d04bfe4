#include "Audio/Filters/CAudioFilterRBJGen.h"

#include "FilterDesignTestSupport.h"

#include <limits>

using namespace tmb;
using namespace tmb::fltgentest;

namespace {

using Lines = std::vector<std::string>;

constexpr double kFs = 48000.0;

class RBJGenTest : public FilterGenTreeTest {
protected:
    CAudioFilterRBJGen* gen(int type, bool isQ = true, bool isType2 = false, bool isInverted = false)
    {
        std::string t = std::to_string(type);
        std::string name = "g" + std::to_string(++count);
        return make<CAudioFilterRBJGen>("audio:fltgen-rbj",
                                        {{"type", t.c_str()},
                                         {"is-q", isQ ? "true" : "0"},
                                         {"is-type2", isType2 ? "1" : "false"},
                                         {"is-inverted", isInverted ? "true" : "0"}},
                                        name.c_str());
    }
    // One stage (asserted) designed with a context.
    const FilterStage* design(const CAudioFilterRBJGen& g, FilterStageList& list, double freq, double gain, double bw,
                              double fs = kFs)
    {
        DesignValues{{"freq", freq}, {"gain", gain}, {"bw", bw}}.generate(g, list, fs, ctx.get());
        EXPECT_EQ(list.getCount(), 1);
        return list.getCount() == 1 ? list.getStage(0) : nullptr;
    }
    int count = 0;
};

// Every type at 1 kHz, Q 2 and gain 4 (+12 dB): the magnitude at 0 Hz, at the
// centre or corner frequency and at half the sample rate, and the kernel kind
// (key 11 + kind, with its process kernel) whose numerator shape the design
// must have.
TEST_F(RBJGenTest, EveryTypeAtItsPoints)
{
    const double f = 1000.0, gain = 4.0, Q = 2.0;
    const double A = 2.0;
    struct Case {
        int type;
        double dc, centre, nyquist;
        int kind;
    };
    const Case cases[] = {
        {0, 1.0, Q, 0.0, 1},      {1, 0.0, Q, 1.0, 2},       {2, 0.0, 1.0, 0.0, 3},    {3, 0.0, Q, 0.0, 3},
        {4, 1.0, 0.0, 1.0, 4},    {5, 1.0, 1.0, 1.0, 0},     {6, 1.0, gain, 1.0, 0},   {7, gain, A, 1.0, 0},
        {8, 1.0, A, gain, 0},
    };
    const TMBDKKernelDesc* kernels[5] = {&kTMBDK_fltbiqcommon, &kTMBDK_fltbiqlp, &kTMBDK_fltbiqhp, &kTMBDK_fltbiqbp,
                                         &kTMBDK_fltbiqnotch};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        FilterStageList list;
        const FilterStage* s = design(*gen(c.type), list, f, gain, Q);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(magnitude(list, 0.0, kFs), c.dc, 1e-9);
        EXPECT_NEAR(magnitude(list, f, kFs), c.centre, 1e-9);
        EXPECT_NEAR(magnitude(list, kFs / 2, kFs), c.nyquist, 1e-9);
        ASSERT_NE(s->kernelSet, nullptr);
        EXPECT_EQ(s->kernelSet, ctx->getFilterWorkspace()->findKernelSet(11 + c.kind));
        EXPECT_EQ(s->kernelSet->process, kernels[c.kind]);
        EXPECT_EQ(s->kernelSet->init, &kTMBDK_fltbiqi);
        EXPECT_EQ(s->kernelSet->update, &kTMBDK_fltbiqu);
        EXPECT_EQ(s->kernelSet->stateSize, 200);
        const double* b = s->coeffs1.begin();
        switch (c.kind) {
        case 1:
            EXPECT_EQ(b[1], 2 * b[0]);
            EXPECT_EQ(b[2], b[0]);
            break;
        case 2:
            EXPECT_EQ(b[1], -2 * b[0]);
            EXPECT_EQ(b[2], b[0]);
            break;
        case 3:
            EXPECT_EQ(b[1], 0.0);
            EXPECT_EQ(b[2], -b[0]);
            break;
        case 4:
            EXPECT_EQ(b[2], b[0]);
            break;
        }
        // The kernels of the set, which read only part of the numerator,
        // give the designed gain.
        for (double fx : {200.0, f, 5000.0})
            EXPECT_NEAR(kernelGain(*ctx, list, fx, kFs), magnitude(list, fx, kFs), 1e-6) << fx << " Hz";
    }
    // Type 9: all-pass with pole radius 0.9; type 10: +1 at 0 Hz, -1 at half
    // the sample rate.
    FilterStageList ap;
    design(*gen(9), ap, f, gain, 0.9);
    for (double fx : {0.0, 500.0, f, 7000.0, kFs / 2})
        EXPECT_NEAR(magnitude(ap, fx, kFs), 1.0, 1e-9) << fx;
    EXPECT_NEAR(kernelGain(*ctx, ap, 3000.0, kFs), 1.0, 1e-6);
    FilterStageList diff;
    design(*gen(10), diff, f, gain, Q);
    EXPECT_NEAR(response(diff, 0.0, kFs).real(), 1.0, 1e-9);
    EXPECT_NEAR(response(diff, kFs / 2, kFs).real(), -1.0, 1e-9);
    EXPECT_EQ(diff.getStage(0)->kernelSet->process, &kTMBDK_fltbiqcommon);
}

// The cookbook's worked numbers: low-pass at 1 kHz, Q 0.7071, fs 48 kHz.
TEST_F(RBJGenTest, LowPassWithQ)
{
    FilterStageList list;
    const FilterStage* s = design(*gen(0), list, 1000.0, 1.0, 0.7071);
    ASSERT_NE(s, nullptr);
    const double w0 = 6.283185307179586 * 1000.0 / 48000.0;
    EXPECT_NEAR(w0, 0.1308997, 1e-7);
    const double alpha = std::sin(w0) / (2 * 0.7071);
    const double a0 = 1 + alpha;
    EXPECT_DOUBLE_EQ(s->coeffs1[0], (1 - std::cos(w0)) * 0.5 / a0);
    EXPECT_DOUBLE_EQ(s->coeffs2[0], -2 * std::cos(w0) / a0);
    EXPECT_DOUBLE_EQ(s->coeffs2[1], (1 - alpha) / a0);
    const double* b = s->coeffs1.begin();
    EXPECT_NEAR(b[0] + b[1] + b[2], 1 + s->coeffs2[0] + s->coeffs2[1], 1e-15);
    EXPECT_NEAR(magnitude(list, 1000.0, kFs), 0.7071, 1e-9);
}

// Bandwidth in octaves: the warped formula keeps the -3 dB points of the
// 0 dB band-pass close to the given octaves apart up to high frequencies,
// where the unwarped one (is-type2) narrows; is-type2 takes the analog alpha,
// so it equals the Q design of Q = 1 / (2 sinh(ln 2 / 2 x BW)). The shelves
// reach half their gain in dB (sqrt(gain)) at the corner in every mode.
TEST_F(RBJGenTest, BandwidthModes)
{
    const double bw = 1.5;
    // The octaves between the -3 dB points on both sides of the centre.
    auto octaves = [](const FilterStageList& list, double f) {
        auto edge = [&](double lo, double hi) {
            const bool rising = magnitude(list, lo, kFs) < magnitude(list, hi, kFs);
            for (int i = 0; i < 200; ++i) {
                const double mid = std::sqrt(lo * hi);
                ((magnitude(list, mid, kFs) < std::sqrt(0.5)) == rising ? lo : hi) = mid;
            }
            return lo;
        };
        return std::log2(edge(f, kFs / 2 - 1e-3) / edge(1.0, f));
    };
    for (double f : {500.0, 4000.0, 12000.0}) {
        SCOPED_TRACE(f);
        FilterStageList warped, type2, withQ;
        design(*gen(2, false), warped, f, 1.0, bw);
        design(*gen(2, false, true), type2, f, 1.0, bw);
        design(*gen(2, true), withQ, f, 1.0, 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * bw)));
        EXPECT_NEAR(octaves(warped, f), bw, f < 1000.0 ? 1e-3 : 0.03);
        EXPECT_LE(std::fabs(octaves(warped, f) - bw), std::fabs(octaves(type2, f) - bw));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(type2.getStage(0)->coeffs1[i], withQ.getStage(0)->coeffs1[i], 1e-13);
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(type2.getStage(0)->coeffs2[i], withQ.getStage(0)->coeffs2[i], 1e-13);
    }
    for (bool isQ : {true, false})
        for (bool isType2 : {false, true})
            for (int type : {7, 8})
                for (double gain : {4.0, 0.125}) {
                    FilterStageList list;
                    design(*gen(type, isQ, isType2), list, 2000.0, gain, isQ ? 0.7 : 1.0);
                    EXPECT_NEAR(magnitude(list, 2000.0, kFs), std::sqrt(gain), 1e-9)
                        << type << " " << isQ << isType2 << " " << gain;
                }
}

TEST_F(RBJGenTest, InvertedLowAndHighPass)
{
    for (int type : {0, 1}) {
        FilterStageList plain, inverted;
        design(*gen(type), plain, 2000.0, 1.0, 0.5);
        design(*gen(type, true, false, true), inverted, 2000.0, 1.0, 0.5);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(inverted.getStage(0)->coeffs1[i], -plain.getStage(0)->coeffs1[i]);
        EXPECT_EQ(listOf(inverted.getStage(0)->coeffs2), listOf(plain.getStage(0)->coeffs2));
        EXPECT_EQ(inverted.getStage(0)->kernelSet, plain.getStage(0)->kernelSet);
        EXPECT_NEAR(kernelGain(*ctx, inverted, 2000.0, kFs), 0.5, 1e-6);
    }
    // Other types ignore the flag.
    FilterStageList plain, inverted;
    design(*gen(6), plain, 2000.0, 2.0, 0.5);
    design(*gen(6, true, false, true), inverted, 2000.0, 2.0, 0.5);
    EXPECT_EQ(listOf(inverted.getStage(0)->coeffs1), listOf(plain.getStage(0)->coeffs1));
}

TEST_F(RBJGenTest, PeakingAtUnityGainPassesTheSignal)
{
    FilterStageList list;
    const FilterStage* s = design(*gen(6, false), list, 3000.0, 1.0, 2.0);
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->coeffs1[0], 1.0);
    EXPECT_DOUBLE_EQ(s->coeffs1[1], s->coeffs2[0]);
    EXPECT_DOUBLE_EQ(s->coeffs1[2], s->coeffs2[1]);
    const std::vector<double> x = randomSignal(2048, 3);
    const std::vector<double> y = runStages(*ctx, list, kFs, x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-12) << i;
}

// Half the sample rate exactly still designs a stage, a little above it does
// not; every type needs freq, gain and bw; without a context the lists are
// the same and no kernel set is attached.
TEST_F(RBJGenTest, WhenAStageIsDesigned)
{
    CAudioFilterRBJGen* lp = gen(0);
    FilterStageList list;
    DesignValues{{"freq", kFs / 2}, {"gain", 1.0}, {"bw", 0.7}}.generate(*lp, list, kFs, ctx.get());
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_TRUE(isUsable(*list.getStage(0)));
    list.clear();
    DesignValues{{"freq", kFs / 2 + 0.01}, {"gain", 1.0}, {"bw", 0.7}}.generate(*lp, list, kFs, ctx.get());
    EXPECT_EQ(list.getCount(), 0);
    DesignValues{{"freq", 1000.0}, {"bw", 0.7}}.generate(*lp, list, kFs, ctx.get());
    DesignValues{{"freq", 1000.0}, {"gain", 1.0}}.generate(*lp, list, kFs, ctx.get());
    DesignValues{{"gain", 1.0}, {"bw", 0.7}}.generate(*lp, list, kFs, ctx.get());
    EXPECT_EQ(list.getCount(), 0);

    FilterStageList with, without;
    DesignValues v{{"bw", 0.7}, {"freq", 1000.0}, {"gain", 2.0}};
    v.generate(*gen(8), with, kFs, ctx.get());
    v.generate(*gen(8), without, kFs, nullptr);
    ASSERT_EQ(without.getCount(), 1);
    EXPECT_EQ(without.getStage(0)->kernelSet, nullptr);
    EXPECT_EQ(listOf(without.getStage(0)->coeffs1), listOf(with.getStage(0)->coeffs1));
    EXPECT_EQ(listOf(without.getStage(0)->coeffs2), listOf(with.getStage(0)->coeffs2));
    EXPECT_EQ(without.latency, 0);
}

TEST_F(RBJGenTest, InitReadsTypeAndFlags)
{
    for (const char* text : {"11", "-1"}) {
        make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", text}, {"is-q", "true"}}, text);
        EXPECT_EQ(initLines, (Lines{std::string("Invalid filter type '") + text + "' specified.",
                                    std::string("/libtmb/Sources/Audio/Filters/CAudioFilterRBJGen( 17 ) // ") + text}));
    }
    CAudioFilterRBJGen* g = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", "shelf"}}, "text");
    EXPECT_TRUE(initLines.empty());
    EXPECT_EQ(g->getType(), 0);
    EXPECT_FALSE(g->getIsQ());
    EXPECT_FALSE(g->getIsType2());
    EXPECT_FALSE(g->getIsInverted());
    g = make<CAudioFilterRBJGen>("audio:fltgen-rbj",
                                 {{"type", "10"}, {"is-q", "1"}, {"is-type2", "true"}, {"is-inverted", "yes"}}, "ten");
    EXPECT_EQ(g->getType(), 10);
    EXPECT_TRUE(g->getIsQ());
    EXPECT_TRUE(g->getIsType2());
    EXPECT_FALSE(g->getIsInverted());
}

// Frequencies of 0 or below, Q or bandwidth 0 or negative, gains of 0,
// negative or extreme, values that are no numbers: every type in every mode
// designs either no stage or a stage whose coefficients are finite and whose
// poles lie inside the unit circle, so that its kernels keep noise finite.
TEST_F(RBJGenTest, DegenerateInputsGiveNoNaNOrInfinity)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double freq, gain, bw;
    };
    const Case cases[] = {
        {0.0, 2.0, 1.0},     {-100.0, 2.0, 1.0},  {1e-9, 2.0, 1.0},   {kFs / 2, 2.0, 1.0},   {kFs / 2 - 1e-9, 2.0, 3.0},
        {1000.0, 2.0, 0.0},  {1000.0, 2.0, -1.0}, {1000.0, 2.0, 1e-300}, {1000.0, 2.0, 1e300}, {1000.0, 0.0, 1.0},
        {1000.0, -2.0, 1.0}, {1000.0, 1e-300, 1.0}, {1000.0, 1e300, 1.0}, {1000.0, 2.0, 4000.0},
        {nan, 2.0, 1.0},     {1000.0, nan, 1.0},  {1000.0, 2.0, nan}, {1000.0, inf, 1.0},   {1000.0, 2.0, -inf},
        {-inf, 2.0, 1.0},
    };
    const std::vector<double> noise = randomSignal(4096, 11);
    for (int type = 0; type < CAudioFilterRBJGen::TypeCount; ++type)
        for (int mode = 0; mode < 3; ++mode) {
            CAudioFilterRBJGen* g = gen(type, mode == 0, mode == 2);
            for (const Case& c : cases) {
                SCOPED_TRACE("type " + std::to_string(type) + " mode " + std::to_string(mode) + ": " +
                             std::to_string(c.freq) + " " + std::to_string(c.gain) + " " + std::to_string(c.bw));
                FilterStageList list;
                DesignValues{{"freq", c.freq}, {"gain", c.gain}, {"bw", c.bw}}.generate(*g, list, kFs, ctx.get());
                ASSERT_LE(list.getCount(), 1);
                if (list.getCount() == 0)
                    continue;
                ASSERT_TRUE(isUsable(*list.getStage(0)));
                for (double y : runStages(*ctx, list, kFs, noise))
                    ASSERT_TRUE(std::isfinite(y));
            }
        }
    // A frequency of 0 Hz designs at a few tenths of a hertz: the low-pass
    // holds the audio band back, the high-pass lets it through.
    FilterStageList lp, hp;
    design(*gen(0), lp, 0.0, 1.0, 0.7071);
    design(*gen(1), hp, 0.0, 1.0, 0.7071);
    EXPECT_LT(magnitude(lp, 100.0, kFs), 1e-3);
    EXPECT_NEAR(magnitude(hp, 100.0, kFs), 1.0, 1e-3);
    // Pole radius 1 or more (type 9) has no stable design.
    FilterStageList ap;
    DesignValues{{"freq", 1000.0}, {"gain", 1.0}, {"bw", 1.0}}.generate(*gen(9), ap, kFs, ctx.get());
    EXPECT_EQ(ap.getCount(), 0);
}

} // namespace
