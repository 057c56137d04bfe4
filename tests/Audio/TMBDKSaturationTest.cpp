/*
 * Drives the saturation kernels and the gain smoother through the context that runs them. A test
 * fills a state record and hands it to an init kernel, which derives the coefficients and, for the
 * calibrated curves, measures an output factor. The process kernel then takes samples with that
 * same record. The record carries the running state from call to call, so init comes first, and a
 * test that needs the rest state clears the record or makes a new one. Expected factors come from
 * a separate level measurement, a reference curve or fixed numbers.
 */
#include "Audio/TMBDKSaturation.h"

#include "Audio/SaturationReferences.h"
#include "Audio/SignalTestSupport.h"
#include "Audio/TMBDKTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace tmb;
using tmbtest::allFinite;
using tmbtest::refCalibrationFactor;
using tmbtest::refKneeGain;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The output level calibration by its definition, measured on a processing
// kernel: the sum of the half-wave RMS values of the two test sines, each
// run from the rest state.
template <typename RunFromRest>
double halfWaveLevel(double fs, RunFromRest runFromRest)
{
    // The reference returns 2.8284 / level, so dividing 2.8284 by it gives the level back. Sines
    // that pass unchanged measure close to 2.8284, which makes their factor about 1.
    return 2.8284 / refCalibrationFactor(fs, runFromRest);
}

class Saturation : public TMBDKFixture {
protected:
    template <typename S>
    TMBDKBufferHandle state(const S& values)
    {
        TMBDKBufferHandle h = acquire(int32_t(sizeof(S)));
        std::memcpy(ctx->bufferData(h), &values, sizeof(S));
        return h;
    }
    template <typename S>
    S& at(TMBDKBufferHandle h)
    {
        // Refers into the buffer, so what a later kernel run writes shows through it. Tests that
        // need the values as init left them copy the record instead.
        return *ctx->bufferAs<S>(h);
    }
    void init(const TMBDKKernelDesc& desc, TMBDKBufferHandle st, double fs) { ctx->runJob(desc, 0, fs, st); }
    std::vector<double> process(const TMBDKKernelDesc& desc, TMBDKBufferHandle st, const std::vector<double>& in)
    {
        // Input and output both hold one double more than n: 500 samples take 4008 bytes, and an
        // empty input still gets a buffer. The state is not reset here, so a second call goes on
        // where the first ended.
        const int32_t n = int32_t(in.size());
        TMBDKBufferHandle x = buffer(in, 1);
        TMBDKBufferHandle y = acquire((n + 1) * 8);
        ctx->runJob(desc, n, 0.0, y, st, x);
        std::vector<double> out = read(y, n);
        ctx->releaseBuffer(x);
        ctx->releaseBuffer(y);
        return out;
    }

    // A triode state at its quiescent point, found by running the model at
    // zero input until it settles.
    TMBDKBufferHandle settledTriode(TMBDKTriodeState t, double fs)
    {
        // The first init gets the model running. After 200000 zeros, about 4.5 s at 44100 Hz, the
        // running states are stored in the record as its quiescent values, and the second init
        // calibrates from there. Without it outFactor would still belong to the old quiescent
        // values.
        TMBDKBufferHandle h = state(t);
        init(kTMBDK_triodei, h, fs);
        process(kTMBDK_triode, h, std::vector<double>(200000, 0.0));
        TMBDKTriodeState& s = at<TMBDKTriodeState>(h);
        s.quiescentBias = s.biasState;
        s.quiescentLoad = s.loadState;
        s.quiescentDc = s.dcState;
        init(kTMBDK_triodei, h, fs);
        return h;
    }
};

// Outputs of the recursive kernels stay below their divergence limit.
constexpr double kDivergenceBound = 1e15;

} // namespace

// ---- calibration -----------------------------------------------------------

TEST_F(Saturation, ThirdOrderCalibrationMatchesItsOwnSignalPath)
{
    struct Case {
        double k, F, g, fs;
    };
    for (const Case& c : {Case{1.0, 100, 0.25, 44100}, Case{6.3, 500, 1.0, 44100}, Case{0.16, 20, 0.0, 88200},
                          Case{2.0, 300, 0.5, 22050}}) {
        SatThirdFState s{};
        s.k = c.k;
        s.F = c.F;
        s.g = c.g;
        TMBDKBufferHandle h = state(s);
        init(kTMBDK_satthirdfi, h, c.fs);
        // Taken right after init. The followers must read 1 here: nothing that the calibration ran
        // may be left in them.
        const SatThirdFState ready = at<SatThirdFState>(h);
        EXPECT_EQ(ready.s1, 1.0);
        EXPECT_EQ(ready.s2, 1.0);
        EXPECT_EQ(ready.s3, 1.0);
        EXPECT_EQ(ready.oneMinusG, 1.0 - c.g);
        EXPECT_DOUBLE_EQ(ready.c1, tmbdkOnePole(c.F, c.fs));
        EXPECT_DOUBLE_EQ(ready.c2, tmbdkOnePole(c.F / 2, c.fs));
        EXPECT_DOUBLE_EQ(ready.c3, tmbdkOnePole(c.F / 4, c.fs));

        const double level = halfWaveLevel(c.fs, [&](const std::vector<double>& sine) {
            // A fresh record for each sine gives the run from rest by which the level is defined.
            // The factor of 1 keeps the calibrated factor out of the output it is checked against.
            SatThirdFState probe = ready;
            probe.outFactor = 1.0;
            TMBDKBufferHandle p = state(probe);
            std::vector<double> out = process(kTMBDK_satthirdf, p, sine);
            ctx->releaseBuffer(p);
            return out;
        });
        EXPECT_NEAR(ready.outFactor, 2.8284 / level, 1e-9 * ready.outFactor) << c.k << " " << c.F;
        ctx->releaseBuffer(h);
    }
}

TEST_F(Saturation, KneeClipperCalibratesHotterThanItRuns)
{
    for (double k : {0.2, 1.0, 6.0})
        for (double m : {0.0, 0.25, 1.0}) {
            TMBDKSatVSState s{};
            s.drive = k;
            s.m = m;
            TMBDKBufferHandle h = state(s);
            init(kTMBDK_satvsi, h, 44100);
            const TMBDKSatVSState ready = at<TMBDKSatVSState>(h);
            // Init replaces the drive in the record: 1 goes in and 4.5 * 0.777778 = 3.500001 comes
            // out. The level is measured at 4.5, so the curve later runs at about 7/9 of the drive
            // it was calibrated for.
            EXPECT_EQ(ready.drive, 4.5 * k * 0.777778);
            EXPECT_EQ(ready.slope, -1.0);
            EXPECT_EQ(ready.u0, -0.5);
            EXPECT_NEAR(ready.arcOffset, -0.5 * std::tan(3 * M_PI / 8), 1e-15);
            EXPECT_NEAR(ready.linStart, 0.35355339059327373, 1e-15);
            EXPECT_EQ(ready.kneeLimit, 2.25);

            const double level = halfWaveLevel(44100, [&](const std::vector<double>& sine) {
                TMBDKSatVSState probe = ready;
                probe.drive = 4.5 * k;   // the measurement drive
                probe.outFactor = 1.0;
                TMBDKBufferHandle p = state(probe);
                std::vector<double> out = process(kTMBDK_satvs, p, sine);
                ctx->releaseBuffer(p);
                return out;
            });
            EXPECT_NEAR(ready.outFactor, 2.8284 / level, 1e-12 * ready.outFactor) << k << " " << m;
            ctx->releaseBuffer(h);
        }
}

// The knee clipper's output factor through the reference curve, measured
// at the calibration's drive 4.5 k.
double referenceKneeFactor(double k, double m, double fs)
{
    // The reference gain depends on the sample, the drive and the weight alone, so this path needs
    // no state record.
    return refCalibrationFactor(fs, [&](const std::vector<double>& sine) {
        std::vector<double> out;
        for (double x : sine)
            out.push_back(x * refKneeGain(x, 4.5 * k, m));
        return out;
    });
}

TEST_F(Saturation, KneeClipperFactorsMatchTheDocumentedValuesAndAnIndependentReference)
{
    struct Case {
        double m, documented;
    };
    // With m = 0 the factor is 0.997224 and not 1, because the sampled sines measure 2.8284 /
    // 0.997224, about 2.8363.
    for (const Case& c : {Case{0.0, 0.997224}, Case{0.05, 1.025533}, Case{0.25, 1.156251}, Case{1.0, 2.143258}}) {
        TMBDKSatVSState s{};
        s.drive = 1.0;
        s.m = c.m;
        TMBDKBufferHandle h = state(s);
        init(kTMBDK_satvsi, h, 44100);
        const double factor = at<TMBDKSatVSState>(h).outFactor;
        // The documented values have six decimals and 5e-7 is half of the last one: 1.156251
        // admits 1.1562505 to 1.1562515.
        EXPECT_NEAR(factor, c.documented, 5e-7) << c.m;
        EXPECT_NEAR(factor, referenceKneeFactor(1.0, c.m, 44100), 1e-9) << c.m;
        ctx->releaseBuffer(h);
    }
    // Other drives and rates against the reference alone.
    for (double k : {0.2, 3.0})
        for (double fs : {48000.0, 96000.0}) {
            TMBDKSatVSState s{};
            s.drive = k;
            s.m = 0.5;
            TMBDKBufferHandle h = state(s);
            init(kTMBDK_satvsi, h, fs);
            EXPECT_NEAR(at<TMBDKSatVSState>(h).outFactor, referenceKneeFactor(k, 0.5, fs), 1e-9) << k << " " << fs;
            ctx->releaseBuffer(h);
        }
}

TEST_F(Saturation, LinearCurveCalibratesToAboutOne)
{
    // m = 0 passes the sines unchanged: 88 and 22 samples at 44100 Hz, 176
    // and 44 at 88200 Hz.
    for (double fs : {44100.0, 88200.0}) {
        TMBDKSatVSState s{};
        s.drive = 1.0;
        s.m = 0.0;
        TMBDKBufferHandle h = state(s);
        init(kTMBDK_satvsi, h, fs);
        const double level = halfWaveLevel(fs, [](const std::vector<double>& sine) { return sine; });
        const double factor = at<TMBDKSatVSState>(h).outFactor;
        EXPECT_NEAR(factor, 2.8284 / level, 1e-12);
        EXPECT_NEAR(factor, 1.0, 0.01);
        // Linear at every level.
        const std::vector<double> in = {0.001, -0.5, 3.0, -1000.0, 0.0};
        // With a gain of exactly 1 the output is a single product of input and factor, so the
        // comparison can be exact.
        const std::vector<double> out = process(kTMBDK_satvs, h, in);
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(out[i], in[i] * factor);
    }
}

TEST_F(Saturation, TriodeCalibrationRunsFromTheQuiescentPoint)
{
    TMBDKBufferHandle h = settledTriode(tmbtest::shippedValveStage(), 44100);
    const TMBDKTriodeState ready = at<TMBDKTriodeState>(h);
    EXPECT_EQ(ready.biasState, ready.quiescentBias);
    EXPECT_EQ(ready.loadState, ready.quiescentLoad);
    EXPECT_EQ(ready.dcState, ready.quiescentDc);
    EXPECT_EQ(ready.halfInvPower, 0.5 / 350);
    EXPECT_EQ(ready.halfInvBias, 0.5 / 12);
    EXPECT_LT(ready.outFactor, 0.0);   // inverted

    const double level = halfWaveLevel(44100, [&](const std::vector<double>& sine) {
        TMBDKTriodeState probe = ready;
        probe.outFactor = 1.0;
        TMBDKBufferHandle p = state(probe);
        std::vector<double> out = process(kTMBDK_triode, p, sine);
        ctx->releaseBuffer(p);
        return out;
    });
    // A level is made of RMS values and is positive, so the sign of the factor comes from the
    // invert flag. The tolerance takes fabs because the factor is negative and a negative bound
    // would fail for any difference.
    EXPECT_NEAR(ready.outFactor, -2.8284 / level, 1e-9 * std::fabs(ready.outFactor));

    // Without the invert flag the factor and the output change sign only.
    TMBDKTriodeState plain = ready;
    plain.outinv = 0;
    TMBDKBufferHandle q = state(plain);
    init(kTMBDK_triodei, q, 44100);
    EXPECT_EQ(at<TMBDKTriodeState>(q).outFactor, -ready.outFactor);
    const std::vector<double> in = randomSignal(500, 3, 0.8);
    // Both records stand at the same rest point, as the probes above ran on copies. A change of
    // sign costs no rounding, so the outputs can be compared exactly.
    const std::vector<double> a = process(kTMBDK_triode, h, in);
    const std::vector<double> b = process(kTMBDK_triode, q, in);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(a[i], -b[i]);
}

// ---- triode ---------------------------------------------------------------------

TEST(TriodeSearch, StopsAtTheDocumentedMidpoints)
{
    // Halving the range 0 to 1 gives 0.5, 0.25, 0.375, 0.4375 and 0.40625, so the first result is
    // the fifth midpoint. The second, 993 / 1024, takes ten halvings. The count is set by the
    // call, not added to.
    int steps = 0;
    EXPECT_EQ(tmbdkTriodeSearchCoef(1200, 44100, &steps), 0.40625);
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(tmbdkTriodeSearchCoef(16000, 44100, &steps), 0.9697265625);
    EXPECT_EQ(steps, 10);
    // No coefficient reaches the target at 0 Hz, nor for a rate of 0: the
    // search still ends, with a coefficient in (0, 1).
    for (double fs : {44100.0, 0.0, kNaN}) {
        const double c = tmbdkTriodeSearchCoef(0.0, fs, &steps);
        // A count at the limit shows that the cap ended the search and not a match. The NaN rate
        // belongs here too, since ordered comparisons with NaN are false.
        EXPECT_EQ(steps, kTMBDKTriodeSearchLimit);
        EXPECT_GT(c, 0.0);
        EXPECT_LE(c, 1.0);
    }
}

// The smoother y += (x - y) c answers c / (2 - c) at half the rate. The
// shipped 16 kHz corner lies at or above half of the low rates: there it is
// taken at half the rate, never as its alias (at 8 and 16 kHz an alias of
// 0 Hz, which no coefficient can meet). The calibrated level then hardly
// depends on the rate.
TEST_F(Saturation, TriodeCornersAboveHalfTheRateAreTakenAtHalfTheRate)
{
    // The target is about 0.9512. Solving c / (2 - c) = 0.9512 gives c = 0.975, the coefficient to
    // expect at the rates below, whose halves are at most 16000.
    const double target = std::exp(-0.05);
    TMBDKBufferHandle ref = state(tmbtest::shippedValveStage());
    init(kTMBDK_triodei, ref, 44100);
    const double factor = at<TMBDKTriodeState>(ref).outFactor;
    for (double fs : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0}) {
        const double c = tmbdkTriodeSearchCoef(16000, fs);
        EXPECT_NEAR(c / (2.0 - c) / target, 1.0, 1.1e-3) << fs;
        TMBDKBufferHandle h = state(tmbtest::shippedValveStage());
        init(kTMBDK_triodei, h, fs);
        EXPECT_EQ(at<TMBDKTriodeState>(h).coef2, c) << fs;
        EXPECT_NEAR(at<TMBDKTriodeState>(h).outFactor / factor, 1.0, 0.02) << fs;
    }
}

TEST_F(Saturation, TriodeFlagsSelectSearchedOrFrozenCoefficients)
{
    TMBDKTriodeState t = tmbtest::shippedValveStage();
    // Freezes the second and third smoothers while the first keeps its searched coefficient. At
    // 0.9999999 a smoother takes over its input almost at once.
    t.mode2 = 0;
    t.mode3 = 0;
    TMBDKBufferHandle h = state(t);
    init(kTMBDK_triodei, h, 44100);
    const TMBDKTriodeState& s = at<TMBDKTriodeState>(h);
    EXPECT_EQ(s.coef1, 0.40625);
    EXPECT_EQ(s.coef2, 0.9999999);
    EXPECT_EQ(s.coef3, 0.9999999);
    // The first buffer holds its own copy of the record, so this change reaches the next one
    // alone. With the flag set, the third coefficient comes from tmbdkOnePole and not from the
    // search.
    t.mode3 = 1;
    TMBDKBufferHandle g = state(t);
    init(kTMBDK_triodei, g, 44100);
    EXPECT_EQ(at<TMBDKTriodeState>(g).coef3, tmbdkOnePole(5.1, 44100));
}

TEST_F(Saturation, TriodeRestsAtItsQuiescentPointAndResetsToIt)
{
    TMBDKBufferHandle h = settledTriode(tmbtest::shippedValveStage(), 44100);
    const std::vector<double> silence = process(kTMBDK_triode, h, std::vector<double>(1000, 0.0));
    for (double o : silence)
        EXPECT_NEAR(o, 0.0, 1e-9);

    const std::vector<double> in = randomSignal(2000, 11, 0.9);
    // Clearing before both runs gives them the same start: the silence may have moved the state by
    // a last digit, and the first run moves it further. Equal starts must then give equal outputs
    // to the last bit.
    ctx->runJob(kTMBDK_triodec, 0, 0.0, h);
    const std::vector<double> first = process(kTMBDK_triode, h, in);
    ctx->runJob(kTMBDK_triodec, 0, 0.0, h);
    const std::vector<double> again = process(kTMBDK_triode, h, in);
    EXPECT_EQ(first, again);
}

// ---- curves ---------------------------------------------------------------------

TEST_F(Saturation, ZeroInputKeepsUnityGainExceptInTheThirdOrderCurve)
{
    const std::vector<double> zeros(5000, 0.0);

    TMBDKBufferHandle tanh = state(TMBDKSatTanhState{});
    init(kTMBDK_sattanhi, tanh, 44100);
    for (double o : process(kTMBDK_sattanh, tanh, zeros))
        EXPECT_EQ(o, 0.0);
    // The curve has to supply its gain at 0 itself, since output / input would be 0 / 0 here.
    for (double o : process(kTMBDK_sattanhm, tanh, zeros))
        EXPECT_EQ(o, 1.0);

    TMBDKSatVSState vs{};
    vs.drive = 2.0;
    vs.m = 1.0;
    TMBDKBufferHandle knee = state(vs);
    init(kTMBDK_satvsi, knee, 44100);
    for (double o : process(kTMBDK_satvsm, knee, {0.0}))
        EXPECT_EQ(o, at<TMBDKSatVSState>(knee).outFactor);

    // The third-order curve uses the gain 3 at 0: its first follower rises.
    SatThirdFState third{};
    third.k = 1.0;
    third.F = 300;
    third.g = 0.25;
    TMBDKBufferHandle h = state(third);
    init(kTMBDK_satthirdfi, h, 44100);
    for (double o : process(kTMBDK_satthirdf, h, zeros))
        EXPECT_EQ(o, 0.0);
    // The output hides the gain, as 0 * 3 is 0, so the follower is read instead. On the way from 1
    // to 3, the value 2.9 is 95 % of the rise, and a value above 3 would be an overshoot.
    EXPECT_GT(at<SatThirdFState>(h).s1, 2.9);
    EXPECT_LE(at<SatThirdFState>(h).s1, 3.0);
}

TEST_F(Saturation, TanhCurveSettlesOnItsStaticGain)
{
    for (double x : {0.1, 0.5, 2.0, -3.0}) {
        TMBDKBufferHandle h = state(TMBDKSatTanhState{});
        init(kTMBDK_sattanhi, h, 44100);
        const std::vector<double> out = process(kTMBDK_sattanh, h, std::vector<double>(100000, x));
        const double c = 2 * std::fabs(x);
        // For x = 0.5, c is 1 and the sum is 1 + 3 + 6 + 12 + 24 = 46, so the curve gives 1 - 24 /
        // 46 = 0.4783, near tanh(0.5) = 0.4621. It works on |x|, and copysign restores the sign
        // for -3.
        const double curve = std::copysign(1.0 - 24.0 / (c * c * c * c + 3 * c * c * c + 6 * c * c + 12 * c + 24), x);
        EXPECT_NEAR(out.back(), curve, 1e-9) << x;
        ctx->releaseBuffer(h);
    }
}

TEST_F(Saturation, KneeClipperHoldsLargeInputsAtItsCeiling)
{
    TMBDKSatVSState vs{};
    vs.drive = 1.5;
    vs.m = 1.0;
    TMBDKBufferHandle h = state(vs);
    init(kTMBDK_satvsi, h, 44100);
    const TMBDKSatVSState& s = at<TMBDKSatVSState>(h);
    // Read after init, so the drive is the scaled one: 1.5 has become about 5.25, and the ceiling
    // is 1.625 / 5.25 = 0.3095 times the output factor.
    const double ceiling = 1.625 * s.outFactor / s.drive;
    const std::vector<double> out = process(kTMBDK_satvs, h, {1e6, -1e6, 1e9});
    EXPECT_NEAR(out[0], ceiling, 1e-5 * ceiling);
    EXPECT_NEAR(out[1], -ceiling, 1e-5 * ceiling);
    EXPECT_NEAR(out[2], ceiling, 1e-6 * ceiling);
    // Small inputs stay below the knee: the gain is 1.
    const std::vector<double> small = process(kTMBDK_satvs, h, {1e-9});
    EXPECT_DOUBLE_EQ(small[0], 1e-9 * s.outFactor);
}

TEST_F(Saturation, GainVariantsAreTheGainsOfTheSignalKernels)
{
    const std::vector<double> in = randomSignal(3000, 5, 2.0);
    // A recursive kernel moves its record, so the two variants get records that start alike.
    // ASSERT_NEAR leaves only the lambda, so a failing pair does not stop the next. The 1e-300
    // keeps the bound above zero, while a tolerance of 0 still asks for an exact match of ordinary
    // values.
    auto compare = [&](const TMBDKKernelDesc& signal, const TMBDKKernelDesc& gain, TMBDKBufferHandle a,
                       TMBDKBufferHandle b, double tolerance) {
        const std::vector<double> y = process(signal, a, in);
        const std::vector<double> g = process(gain, b, in);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(y[i], in[i] * g[i], tolerance * std::fabs(y[i]) + 1e-300) << signal.name << " " << i;
    };
    TMBDKBufferHandle t1 = state(TMBDKSatTanhState{}), t2 = state(TMBDKSatTanhState{});
    init(kTMBDK_sattanhi, t1, 44100);
    init(kTMBDK_sattanhi, t2, 44100);
    compare(kTMBDK_sattanh, kTMBDK_sattanhm, t1, t2, 0.0);

    SatThirdFState third{};
    third.k = 2.0;
    third.F = 200;
    third.g = 0.5;
    TMBDKBufferHandle f1 = state(third), f2 = state(third);
    init(kTMBDK_satthirdfi, f1, 44100);
    init(kTMBDK_satthirdfi, f2, 44100);
    compare(kTMBDK_satthirdf, kTMBDK_satthirdfm, f1, f2, 1e-14);

    TMBDKSatVSState vs{};
    vs.drive = 2.0;
    vs.m = 0.7;
    TMBDKBufferHandle v = state(vs);
    init(kTMBDK_satvsi, v, 44100);
    // One record serves both runs, because the knee gain follows from the sample and the settings
    // and not from earlier samples.
    compare(kTMBDK_satvs, kTMBDK_satvsm, v, v, 1e-15);
}

TEST_F(Saturation, GainSmootherPassesUnityGainAndRestsAtOne)
{
    for (const TMBDKKernelDesc* desc : {&kTMBDK_wssmoother, &kTMBDK_wssmoother2}) {
        TMBDKWSSmootherState s{};
        s.F = 300;
        TMBDKBufferHandle h = state(s);
        init(kTMBDK_wssmootheri, h, 44100);
        EXPECT_EQ(at<TMBDKWSSmootherState>(h).c2, tmbdkOnePole(0.75 * 300, 44100));
        EXPECT_EQ(at<TMBDKWSSmootherState>(h).c3, tmbdkOnePole(0.5 * 300, 44100));
        // A follower at 1 that is fed 1 has a difference of 0 to add, so the result is exactly 1
        // and not merely close.
        for (double o : process(*desc, h, std::vector<double>(2000, 1.0)))
            ASSERT_EQ(o, 1.0) << desc->name;
        // A lower gain is followed, and clear returns the followers to 1.
        const std::vector<double> down = process(*desc, h, std::vector<double>(20000, 0.25));
        EXPECT_NEAR(down.back(), 0.25, 1e-6) << desc->name;
        ctx->runJob(kTMBDK_wssmootherc, 0, 0.0, h);
        const TMBDKWSSmootherState& r = at<TMBDKWSSmootherState>(h);
        EXPECT_EQ(r.s1 + r.s2 + r.s3 + r.s4 + r.s5, 5.0);
    }
}

// ---- guards ----------------------------------------------------------------------

TEST_F(Saturation, DegenerateSettingsNeverProduceNaNOrInfinity)
{
    // Blocks of 2500 samples alternate in scale: 0 to 2499 are taken times 0.1, 2500 to 4999 times
    // 3, and so on for eight blocks. The jumps push the followers both up and down.
    const std::vector<double> loud = [] {
        std::vector<double> v = randomSignal(20000, 9, 1.0);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] *= (i / 2500) % 2 ? 3.0 : 0.1;
        return v;
    }();

    // A drive of 0: the calibration measures nothing, the factor stays 1.
    SatThirdFState third{};
    third.F = 300;
    third.g = 0.25;
    TMBDKBufferHandle h = state(third);
    init(kTMBDK_satthirdfi, h, 44100);
    EXPECT_EQ(at<SatThirdFState>(h).outFactor, 1.0);
    for (double o : process(kTMBDK_satthirdf, h, loud))
        ASSERT_EQ(o, 0.0);

    // Rates that are no rates, and the follower loop at its chaotic corner.
    for (double fs : {0.0, -44100.0, kNaN, kInf, 1e300, 44100.0})
        for (double F : {300.0, 21000.0, kNaN}) {
            // The signal kernel and then the gain kernel run on one record, so the second starts
            // from whatever the loud signal left behind. The releases keep the 18 rounds from
            // piling up buffers.
            SatThirdFState s{};
            s.k = 6.3;
            s.F = F;
            s.g = 1.0;
            TMBDKBufferHandle p = state(s);
            init(kTMBDK_satthirdfi, p, fs);
            EXPECT_TRUE(std::isfinite(at<SatThirdFState>(p).outFactor)) << fs << " " << F;
            EXPECT_TRUE(allFinite(process(kTMBDK_satthirdf, p, loud), kDivergenceBound)) << fs << " " << F;
            EXPECT_TRUE(allFinite(process(kTMBDK_satthirdfm, p, loud), kDivergenceBound)) << fs << " " << F;
            ctx->releaseBuffer(p);

            TMBDKBufferHandle t = state(TMBDKSatTanhState{});
            init(kTMBDK_sattanhi, t, fs);
            EXPECT_TRUE(allFinite(process(kTMBDK_sattanh, t, loud), kDivergenceBound));
            ctx->releaseBuffer(t);

            TMBDKWSSmootherState w{};
            w.F = F;
            TMBDKBufferHandle q = state(w);
            init(kTMBDK_wssmootheri, q, fs);
            EXPECT_TRUE(allFinite(process(kTMBDK_wssmoother, q, loud), kDivergenceBound));
            EXPECT_TRUE(allFinite(process(kTMBDK_wssmoother2, q, loud), kDivergenceBound));
            ctx->releaseBuffer(q);
        }

    // Knee clipper without drive (d = 0 for x != 0) or with a weight that is
    // not a number: linear.
    for (double drive : {0.0, kNaN}) {
        TMBDKSatVSState vs{};
        vs.drive = drive;
        vs.m = drive == 0.0 ? 1.0 : kNaN;
        TMBDKBufferHandle v = state(vs);
        init(kTMBDK_satvsi, v, 44100);
        const double factor = at<TMBDKSatVSState>(v).outFactor;
        EXPECT_NEAR(factor, 1.0, 0.01);
        const std::vector<double> out = process(kTMBDK_satvs, v, loud);
        for (size_t i = 0; i < loud.size(); ++i)
            ASSERT_EQ(out[i], loud[i] * factor);
    }

    // Triode without power or bias: no current, silent, factor 1.
    for (int which = 0; which < 2; ++which) {
        TMBDKTriodeState t = tmbtest::shippedValveStage();
        (which ? t.gbias : t.power) = 0.0;
        TMBDKBufferHandle p = state(t);
        init(kTMBDK_triodei, p, 44100);
        // The magnitude is 1 and the sign is that of the invert flag. The silent output may
        // therefore be -0.0, which compares equal to 0.
        EXPECT_EQ(at<TMBDKTriodeState>(p).outFactor, -1.0);
        for (double o : process(kTMBDK_triode, p, loud))
            ASSERT_EQ(o, 0.0);
    }
    // An unstable triode (strong feedback of a state that follows at once)
    // diverges: it restarts from rest instead of emitting infinities.
    TMBDKTriodeState unstable = tmbtest::shippedValveStage();
    // Clearing the flag freezes the third coefficient at 0.9999999, so the state feeds back
    // practically undelayed with the gain set below. The factor that init measures on this model
    // has to come out finite too.
    unstable.mode3 = 0;
    unstable.gain3 = 251.0;
    TMBDKBufferHandle u = state(unstable);
    init(kTMBDK_triodei, u, 44100);
    EXPECT_TRUE(std::isfinite(at<TMBDKTriodeState>(u).outFactor));
    EXPECT_TRUE(allFinite(process(kTMBDK_triode, u, loud), kDivergenceBound));

    // A gain smoother fed silence for long.
    TMBDKWSSmootherState w{};
    w.F = 300;
    TMBDKBufferHandle q = state(w);
    init(kTMBDK_wssmootheri, q, 44100);
    // About 6.8 s at 44100 Hz, in which the followers decay from 1 towards 0. The second kernel
    // goes on from the decayed record.
    EXPECT_TRUE(allFinite(process(kTMBDK_wssmoother, q, std::vector<double>(300000, 0.0)), kDivergenceBound));
    EXPECT_TRUE(allFinite(process(kTMBDK_wssmoother2, q, std::vector<double>(300000, 0.0)), kDivergenceBound));
}

TEST_F(Saturation, SamplesThatAreNotFiniteEnterAsSilence)
{
    std::vector<double> clean = randomSignal(4000, 21, 1.5);
    std::vector<double> dirty = clean;
    // At index 100 + 397 j the quotient i / 397 is j, so the kinds take turns: NaN at 100,
    // +infinity at 497, -infinity at 894, then NaN again. The clean copy gets 0 in the same
    // places.
    for (size_t i = 100; i < clean.size(); i += 397) {
        clean[i] = 0.0;
        dirty[i] = (i / 397) % 3 == 0 ? kNaN : ((i / 397) % 3 == 1 ? kInf : -kInf);
    }
    // The gain smoother takes gains: keep them positive.
    std::vector<double> cleanGain(clean.size()), dirtyGain(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        // Signals within 1.5 map to gains from 0.125 to 0.875. A replaced sample becomes the gain
        // 0 and not 0.5, because 0 is what the kernel is expected to use for a value that is not
        // finite.
        cleanGain[i] = clean[i] == 0.0 ? 0.0 : 0.5 + 0.25 * clean[i];
        dirtyGain[i] = std::isfinite(dirty[i]) ? cleanGain[i] : dirty[i];
    }

    struct Family {
        const TMBDKKernelDesc* process;
        const TMBDKKernelDesc* init;
        std::vector<double> raw;   // state record before init
        bool gains;
    };
    auto bytesOf = [](const auto& s) {
        // Carrying the record as doubles lets buffer() store it whatever its type. The size has to
        // be a multiple of 8: the division rounds down, and memcpy would otherwise write past the
        // end.
        std::vector<double> v(sizeof(s) / 8);
        std::memcpy(v.data(), &s, sizeof(s));
        return v;
    };
    SatThirdFState third{};
    third.k = 3.0;
    third.F = 150;
    third.g = 0.5;
    TMBDKSatVSState vs{};
    vs.drive = 3.0;
    vs.m = 1.0;
    TMBDKWSSmootherState ws{};
    ws.F = 300;
    const std::vector<Family> families = {
        {&kTMBDK_sattanh, &kTMBDK_sattanhi, bytesOf(TMBDKSatTanhState{}), false},
        {&kTMBDK_sattanhm, &kTMBDK_sattanhi, bytesOf(TMBDKSatTanhState{}), false},
        {&kTMBDK_satthirdf, &kTMBDK_satthirdfi, bytesOf(third), false},
        {&kTMBDK_satthirdfm, &kTMBDK_satthirdfi, bytesOf(third), false},
        {&kTMBDK_satvs, &kTMBDK_satvsi, bytesOf(vs), false},
        {&kTMBDK_satvsm, &kTMBDK_satvsi, bytesOf(vs), false},
        {&kTMBDK_triode, &kTMBDK_triodei, bytesOf(tmbtest::shippedValveStage()), false},
        {&kTMBDK_wssmoother, &kTMBDK_wssmootheri, bytesOf(ws), true},
        {&kTMBDK_wssmoother2, &kTMBDK_wssmootheri, bytesOf(ws), true},
    };
    for (const Family& f : families) {
        TMBDKBufferHandle a = buffer(f.raw);
        TMBDKBufferHandle b = buffer(f.raw);
        init(*f.init, a, 44100);
        init(*f.init, b, 44100);
        const std::vector<double> y1 = process(*f.process, a, f.gains ? cleanGain : clean);
        const std::vector<double> y2 = process(*f.process, b, f.gains ? dirtyGain : dirty);
        EXPECT_TRUE(allFinite(y2, kDivergenceBound)) << f.process->name;
        // Exact equality means that a replaced sample must act on the later ones just as a true 0
        // does. A NaN in the output would fail here as well, being unequal to itself.
        EXPECT_EQ(y1, y2) << f.process->name;
    }
}
