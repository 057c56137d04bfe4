// The saturation kernels against references written from their algorithms
// (SaturationReferences.h): a loud sine and a burst from given coefficients
// and states through the single-channel kernels, their gain variants and
// their paired forms, compared sample by sample; a first sample worked out
// by hand for the third-order clipper and the triode; the set-up kernels'
// coefficients and output calibration against the same references.

#include "Audio/SaturationReferences.h"
#include "Audio/SignalTestSupport.h"
#include "Audio/TMBDKSaturation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// Absolute for reference values up to 1 and relative above: a reference of 50 allows a departure
// of 5e-11. Both comparison helpers below scale it in this way.
constexpr double kTolerance = 1e-12;

// Runs a processing kernel on plain memory, as the context would.
template <class State>
std::vector<double> runKernel(TMBDKKernelFn fn, State& st, const std::vector<double>& in)
{
    // A processing kernel finds its output in slot 0, its state in slot 1 and its input in slot 2.
    // The state is advanced in place, so after the call the caller can compare the final state
    // too, but must build a fresh one before another run from the start.
    std::vector<double> out(in.size());
    TMBDKJob job{};
    job.frames = int32_t(in.size());
    job.data[0] = out.data();
    // The job's slots hold double pointers, so the state's type is lost here. Nothing checks that
    // State is the struct fn expects; a mismatched pair would still compile.
    job.data[1] = reinterpret_cast<double*>(&st);
    // The const is cast away only to fit the slot's type. The same signal vector feeds several
    // runs and its reference is already computed, so a kernel that wrote to its input would spoil
    // the later comparisons.
    job.data[2] = const_cast<double*>(in.data());
    fn(&job);
    return out;
}

template <class State>
void runInit(TMBDKKernelFn fn, State& st, double fs)
{
    // Set-up kernels use another layout: the sample rate travels in the job's constant and the
    // state sits in slot 0, where a processing kernel has its output.
    TMBDKJob job{};
    job.constant = fs;
    job.data[0] = reinterpret_cast<double*>(&st);
    fn(&job);
}

// Runs a reference step over a signal.
template <class Step>
std::vector<double> runReference(const std::vector<double>& in, Step step)
{
    // The step is called once per sample, in order. The lambdas passed in capture their reference
    // model by reference, so the model keeps its state after the run and the tests can read its
    // final followers.
    std::vector<double> out;
    for (double x : in)
        out.push_back(step(x));
    return out;
}

// The first sample where a kernel departs from its reference by more than
// the tolerance (relative above 1), reported with the kernel's name.
void expectMatches(const std::string& kernel, const std::string& what, const std::vector<double>& got,
                   const std::vector<double>& want, double tolerance = kTolerance)
{
    // A fatal assertion leaves only this function, which keeps the loop from indexing past the
    // shorter vector; the calling test carries on with its other checks.
    ASSERT_EQ(got.size(), want.size()) << kernel;
    // The test is written as "not within tolerance" so that a NaN on either side counts as a
    // departure: a comparison with NaN is false, and a plain "greater than" would let it pass.
    for (size_t i = 0; i < got.size(); ++i)
        if (!(std::fabs(got[i] - want[i]) <= tolerance * std::max(1.0, std::fabs(want[i])))) {
            std::ostringstream s;
            // Seventeen significant digits tell any two doubles apart. With the stream's default
            // of six, two values differing by 1e-11 would print alike.
            s << std::setprecision(17) << kernel << " departs from its written algorithm (" << what << ") at sample "
              << i << ": " << got[i] << ", reference " << want[i];
            ADD_FAILURE() << s.str();
            // Only the first departure is reported. The models with followers carry an error
            // forward, so the samples after it would mostly repeat the same failure.
            return;
        }
}

void expectState(const std::string& kernel, const char* field, double got, double want)
{
    // Uses the same scaling as expectMatches: absolute up to a magnitude of 1, relative above it.
    EXPECT_NEAR(got, want, kTolerance * std::max(1.0, std::fabs(want)))
        << kernel << " leaves its " << field << " away from its written algorithm";
}

// The two test signals: a loud sine, and a burst of a louder, higher sine
// between stretches of silence.
struct Signal {
    const char* name;
    std::vector<double> samples;
};

std::vector<Signal> signals(double fs, double scale)
{
    // The burst is 80 zeros, 150 loud samples and 90 zeros, 320 in all like the loud sine. The
    // leading silence runs the start state on its own and the trailing one shows the release.
    // Exact zeros matter as well: the third-order curve, as worked by hand below, divides by the
    // driven sample.
    std::vector<double> burst(80, 0.0);
    // The burst peaks at 2.5 times the case's amplitude, so a scale of 1.2 gives 3.0.
    const std::vector<double> loud = sine(150, 3100, fs, 2.5 * scale);
    burst.insert(burst.end(), loud.begin(), loud.end());
    burst.insert(burst.end(), 90, 0.0);
    return {{"loud sine", sine(320, 440, fs, scale)}, {"burst", burst}};
}

// ---- third-order soft clipper ----------------------------------------------------

struct ThirdOrderCase {
    const char* name;
    // F is the corner frequency of the first follower; the second and third run at F / 2 and F /
    // 4, so 300 gives 300, 150 and 75. The output factor here is an arbitrary given level, not a
    // calibrated one.
    double k, g, F, fs, outFactor;
    double s1, s2, s3;   // the state it starts from
    double scale;        // signal amplitude
};

// The paired check picks its partner as the next entry modulo 3, so that number has to follow the
// table's length when a case is added or removed.
const ThirdOrderCase kThirdOrderCases[] = {
    {"rest, moderate drive", 2.0, 0.25, 300, 44100, 1.37, 1.0, 1.0, 1.0, 1.2},
    {"mid-run state, hot drive", 6.3, 0.8, 150, 88200, 0.61, 2.2, 0.8, 0.95, 1.5},
    {"soft, slow followers", 0.7, 0.1, 40, 48000, 2.3, 1.4, 1.1, 1.02, 0.9},
};

// Fills the state by hand instead of through the set-up kernel, so the processing kernels are
// checked apart from the set-up, which has its own test below.
SatThirdFState thirdOrderState(const ThirdOrderCase& c)
{
    SatThirdFState st{};
    st.k = c.k;
    st.F = c.F;
    st.g = c.g;
    // Stored next to g and has to agree with it: a g of 0.25 needs 0.75 here.
    st.oneMinusG = 1.0 - c.g;
    st.c1 = refOnePole(c.F, c.fs);
    st.c2 = refOnePole(c.F / 2, c.fs);
    st.c3 = refOnePole(c.F / 4, c.fs);
    st.s1 = c.s1;
    st.s2 = c.s2;
    st.s3 = c.s3;
    st.outFactor = c.outFactor;
    return st;
}

ThirdOrderRef thirdOrderRef(const ThirdOrderCase& c)
{
    // The initialiser is positional: k, g, the three follower coefficients, then the output
    // factor. The coefficients come from the same calls as in thirdOrderState, so a mismatch in
    // the test points at the step and not at the set-up.
    ThirdOrderRef r{c.k, c.g, refOnePole(c.F, c.fs), refOnePole(c.F / 2, c.fs), refOnePole(c.F / 4, c.fs),
                    c.outFactor};
    r.s1 = c.s1;
    r.s2 = c.s2;
    r.s3 = c.s3;
    return r;
}

TEST(SaturationReference, ThirdOrderClipperFollowsItsWrittenSteps)
{
    for (const ThirdOrderCase& c : kThirdOrderCases)
        for (const Signal& s : signals(c.fs, c.scale))
            for (bool gainOnly : {false, true}) {
                const std::string kernel = gainOnly ? "TMBDK_satthirdfm" : "TMBDK_satthirdf";
                const std::string what = std::string(c.name) + ", " + s.name;
                ThirdOrderRef ref = thirdOrderRef(c);
                // This run also advances ref to its final state, which the follower checks below
                // rely on, so it has to come before them.
                const std::vector<double> want =
                    runReference(s.samples, [&](double x) { return ref.step(x, gainOnly); });

                SatThirdFState st = thirdOrderState(c);
                expectMatches(kernel, what,
                              runKernel(gainOnly ? &TMBDK_satthirdfm : &TMBDK_satthirdf, st, s.samples), want);
                // The final followers are compared because an error in the last sample's update of
                // the second or third follower need not show in that sample's output.
                expectState(kernel, "first follower", st.s1, ref.s1);
                expectState(kernel, "second follower", st.s2, ref.s2);
                expectState(kernel, "third follower", st.s3, ref.s3);

                // The paired form, this case in either lane beside another.
                const ThirdOrderCase& other = kThirdOrderCases[(&c - kThirdOrderCases + 1) % 3];
                // Each lane gets its own coefficients, state and signal. If the lanes were mixed
                // up or leaked into each other, the lane under test would leave its reference.
                SatThirdFState a = thirdOrderState(c), b = thirdOrderState(other);
                std::vector<double> outA(s.samples.size()), outB(s.samples.size());
                // The partner's input only keeps the other lane busy with different values; its
                // output is not compared here. Each case gets its turn in the checked lane as the
                // outer loop moves on.
                const std::vector<double> noise = sine(int32_t(s.samples.size()), 1234, c.fs, other.scale);
                tmbdkSatThirdFPair(gainOnly, &a, &b, s.samples.data(), noise.data(), outA.data(), outB.data(),
                                   int32_t(s.samples.size()));
                expectMatches(kernel + " (paired, first lane)", what, outA, want);
                // The first paired call has advanced both states, so they are rebuilt before the
                // lanes are swapped.
                a = thirdOrderState(c);
                b = thirdOrderState(other);
                tmbdkSatThirdFPair(gainOnly, &b, &a, noise.data(), s.samples.data(), outB.data(), outA.data(),
                                   int32_t(s.samples.size()));
                expectMatches(kernel + " (paired, second lane)", what, outA, want);
            }
}

TEST(SaturationReference, ThirdOrderClipperFirstSampleByHand)
{
    // From rest, k = 2, g = 0.25, c1 = 0.1, c2 = 0.05, c3 = 0.02, output
    // factor 1.5, x = 0.3: d = 0.6; f = ((-0.4)^3 + 1) 0.25 / 0.6 + 0.75
    // = 1.14; s1 = 1 + 0.14 x 0.1 = 1.014; u = v = 1.14 is above s2 = s3 = 1,
    // so s2 = 1 + 0.14 x 0.05 = 1.007 and s3 = 1 + 0.14 x 0.02 = 1.0028.
    // Output 0.6 x 1.5 x 1.014 = 0.9126; the gain 2 x 1.5 x 1.014 = 3.042.
    for (bool gainOnly : {false, true}) {
        // The coefficients are set directly, without a corner frequency or sample rate, so the
        // expected numbers do not depend on refOnePole.
        SatThirdFState st{};
        st.k = 2.0;
        st.g = 0.25;
        st.oneMinusG = 0.75;
        st.c1 = 0.1;
        st.c2 = 0.05;
        st.c3 = 0.02;
        st.s1 = st.s2 = st.s3 = 1.0;
        st.outFactor = 1.5;
        const char* kernel = gainOnly ? "TMBDK_satthirdfm" : "TMBDK_satthirdf";
        const std::vector<double> out = runKernel(gainOnly ? &TMBDK_satthirdfm : &TMBDK_satthirdf, st, {0.3});
        // The two expectations agree with each other: the gain 3.042 times the input 0.3 is the
        // output 0.9126. The bound is absolute and tighter than kTolerance, as one sample gathers
        // only a few roundings.
        EXPECT_NEAR(out[0], gainOnly ? 3.042 : 0.9126, 1e-14) << kernel;
        EXPECT_NEAR(st.s1, 1.014, 1e-14) << kernel;
        EXPECT_NEAR(st.s2, 1.007, 1e-14) << kernel;
        EXPECT_NEAR(st.s3, 1.0028, 1e-14) << kernel;
    }
}

TEST(SaturationReference, ThirdOrderSetUpCalibratesThroughTheWrittenCurve)
{
    for (const ThirdOrderCase& c : kThirdOrderCases) {
        // Only k, F and g are given; the coefficients and the output factor checked below have to
        // come from the set-up kernel.
        SatThirdFState st{};
        st.k = c.k;
        st.F = c.F;
        st.g = c.g;
        runInit(&TMBDK_satthirdfi, st, c.fs);
        const std::string kernel = std::string("TMBDK_satthirdfi (") + c.name + ")";
        expectState(kernel, "first coefficient", st.c1, refOnePole(c.F, c.fs));
        expectState(kernel, "second coefficient", st.c2, refOnePole(c.F / 2, c.fs));
        expectState(kernel, "third coefficient", st.c3, refOnePole(c.F / 4, c.fs));
        // The calibration helper hands its sine to this callback and derives the factor from what
        // the model returns. The model is built afresh inside, so each call starts from the same
        // state.
        const double factor = refCalibrationFactor(c.fs, [&](const std::vector<double>& sine) {
            ThirdOrderRef ref = thirdOrderRef(c);
            // thirdOrderRef brings the case's own start state and output factor. Both are
            // overridden: followers at their rest value of 1 and a unity factor, since a factor of
            // 1.37 left in place would be measured as part of the level.
            ref.s1 = ref.s2 = ref.s3 = 1.0;
            ref.outFactor = 1.0;
            return runReference(sine, [&](double x) { return ref.step(x); });
        });
        // The bound is relative to the factor whatever its size, unlike in expectState, so a small
        // factor is held just as closely.
        EXPECT_NEAR(st.outFactor, factor, kTolerance * factor) << kernel << " output factor";
    }
}

// ---- triode ------------------------------------------------------------------------

struct TriodeCase {
    const char* name;
    TMBDKTriodeState params;   // power, bias, drive and the three gains
    // The coefficients pair up with the states below: cJ drives the bias state, cK the load state
    // and cL the dc state.
    double cJ, cK, cL, outFactor;
    double J, K, L;            // the state it starts from
    double fs, scale;
};

std::vector<TriodeCase> triodeCases()
{
    // Starts as a copy of the shipped stage, so just the drive and the third gain differ between
    // the two parameter sets. The cases also differ in the sign of the output factor, -0.37
    // against 0.8.
    TMBDKTriodeState hot = shippedValveStage();
    hot.ggain = 20.0;
    hot.gain3 = 2.5;
    // The shipped stage with its documented search results at 44100 Hz,
    // near its rest point; a hot stage driven into cut-off and saturation.
    return {
        {"shipped stage", shippedValveStage(), 0.40625, 0.9697265625, refOnePole(5.1, 44100), -0.37, 0.379, 1.897,
         1.897, 44100, 1.0},
        {"hot stage", hot, 0.6, 0.3, 0.01, 0.8, 2.0, 9.0, 4.0, 96000, 2.0},
    };
}

TMBDKTriodeState triodeState(const TriodeCase& c)
{
    TMBDKTriodeState st = c.params;
    st.coef1 = c.cJ;
    st.coef2 = c.cK;
    st.coef3 = c.cL;
    // Derived from the case's own power and bias, and must be kept in step with them: a power of
    // 10 gives 0.05 and a bias of 2 gives 0.25.
    st.halfInvPower = 0.5 / c.params.power;
    st.halfInvBias = 0.5 / c.params.gbias;
    st.outFactor = c.outFactor;
    // The running state and the stored rest point get the same value, here and for the load and dc
    // states, so the case begins at its own rest point.
    st.biasState = st.quiescentBias = c.J;
    st.loadState = st.quiescentLoad = c.K;
    st.dcState = st.quiescentDc = c.L;
    return st;
}

TriodeRef triodeRef(const TriodeCase& c)
{
    const TMBDKTriodeState& p = c.params;
    // Positional again: power, bias, drive, the three gains, the three coefficients, the output
    // factor, then the start states J, K and L.
    return TriodeRef{p.power, p.gbias, p.ggain, p.gain1, p.gain2, p.gain3, c.cJ, c.cK, c.cL, c.outFactor,
                     c.J,     c.K,     c.L};
}

TEST(SaturationReference, TriodeFollowsItsWrittenSteps)
{
    const std::vector<TriodeCase> cases = triodeCases();
    for (size_t ci = 0; ci < cases.size(); ++ci) {
        const TriodeCase& c = cases[ci];
        // Partner for the paired form. The index wraps round, so the last case is paired with the
        // first.
        const TriodeCase& other = cases[(ci + 1) % cases.size()];
        for (const Signal& s : signals(c.fs, c.scale)) {
            const std::string what = std::string(c.name) + ", " + s.name;
            TriodeRef ref = triodeRef(c);
            const std::vector<double> want = runReference(s.samples, [&](double x) { return ref.step(x); });

            TMBDKTriodeState st = triodeState(c);
            expectMatches("TMBDK_triode", what, runKernel(&TMBDK_triode, st, s.samples), want);
            expectState("TMBDK_triode", "bias state", st.biasState, ref.J);
            expectState("TMBDK_triode", "load state", st.loadState, ref.K);
            expectState("TMBDK_triode", "dc state", st.dcState, ref.L);

            // The single step the quiescent-point search costs with: the
            // output before the calibration factor.
            TMBDKTriodeState one = triodeState(c);
            // The step returns its value without the output factor, so the factor is applied here
            // and the same reference serves. It works on its own state, as st has already run
            // through the signal.
            const std::vector<double> raw =
                runReference(s.samples, [&](double x) { return tmbdkTriodeStep(&one, x) * c.outFactor; });
            expectMatches("tmbdkTriodeStep", what, raw, want);

            // Input for the partner lane, at the partner's amplitude; as in the third-order test,
            // only the lane under test is compared.
            const std::vector<double> noise = sine(int32_t(s.samples.size()), 777, c.fs, other.scale);
            std::vector<double> outA(s.samples.size()), outB(s.samples.size());
            TMBDKTriodeState a = triodeState(c), b = triodeState(other);
            tmbdkTriodePair(&a, &b, s.samples.data(), noise.data(), outA.data(), outB.data(),
                            int32_t(s.samples.size()));
            expectMatches("TMBDK_triode (paired, first lane)", what, outA, want);
            // Fresh states again before swapping lanes, since the pair has moved both on.
            a = triodeState(c);
            b = triodeState(other);
            tmbdkTriodePair(&b, &a, noise.data(), s.samples.data(), outB.data(), outA.data(),
                            int32_t(s.samples.size()));
            expectMatches("TMBDK_triode (paired, second lane)", what, outA, want);
        }
    }
}

TEST(SaturationReference, TriodeFirstSampleByHand)
{
    // power 10, bias 2, drive 3; J, K, L = 0, 5, 1; x = 2. Headroom
    // (10 - 0 - 5) / 10 = 0.5 gives 1 - 0.5^3 = 0.875; grid 1 + 6 / 2 = 4
    // gives 4^1.5 = 8; current 7. With gains H 0.25, G 1, I 0.5 and
    // coefficients 0.5, 0.5, 0.125: J = 0.875, K = 5 + (7 - 5 - 0.5) 0.5
    // = 5.75, L = 1 + (5 - 1) 0.125 = 1.5 (the load before its update);
    // output (5.75 - 1.5) x -0.5 = -2.125.
    TMBDKTriodeState st{};
    st.power = 10;
    st.gbias = 2;
    st.ggain = 3;
    st.gain1 = 0.25;
    st.gain2 = 1;
    st.gain3 = 0.5;
    st.coef1 = 0.5;
    st.coef2 = 0.5;
    st.coef3 = 0.125;
    // These two are 0.5 / 10 and 0.5 / 2; they have to match the power and bias set above.
    st.halfInvPower = 0.05;
    st.halfInvBias = 0.25;
    st.outFactor = -0.5;
    st.biasState = 0;
    st.loadState = 5;
    st.dcState = 1;
    const std::vector<double> out = runKernel(&TMBDK_triode, st, {2.0});
    // The value depends on the update order. If the dc state followed the new load of 5.75 instead
    // of the old 5, it would become 1 + 4.75 x 0.125 = 1.59375 and the output -2.078125.
    EXPECT_NEAR(out[0], -2.125, 1e-14) << "TMBDK_triode";
    EXPECT_NEAR(st.biasState, 0.875, 1e-14) << "TMBDK_triode";
    EXPECT_NEAR(st.loadState, 5.75, 1e-14) << "TMBDK_triode";
    EXPECT_NEAR(st.dcState, 1.5, 1e-14) << "TMBDK_triode";
}

TEST(SaturationReference, TriodeSetUpCalibratesThroughTheWrittenModel)
{
    // The coefficients and the rest point stay the kernel's; the level is
    // measured through the reference model from the rest point.
    for (double fs : {44100.0, 96000.0}) {
        TMBDKTriodeState st = shippedValveStage();
        // The rest point is given before the set-up runs, and the reference below starts from the
        // same three numbers.
        st.quiescentBias = 0.379;
        st.quiescentLoad = 1.897;
        st.quiescentDc = 1.897;
        runInit(&TMBDK_triodei, st, fs);
        // 350 and 12 are the shipped stage's power and bias written out, so changing that stage
        // means changing these lines. Exact equality is asked for because each is a single
        // division.
        EXPECT_EQ(st.halfInvPower, 0.5 / 350) << "TMBDK_triodei";
        EXPECT_EQ(st.halfInvBias, 0.5 / 12) << "TMBDK_triodei";
        expectState("TMBDK_triodei", "dc coefficient", st.coef3, refOnePole(5.1, fs));
        // Takes over the bias, load and dc coefficients the set-up has just stored, with a unity
        // output factor so that the bare level is measured. Of the three, only the dc coefficient
        // is checked against a reference of its own.
        const TriodeCase c{"shipped stage", shippedValveStage(), st.coef1, st.coef2, st.coef3, 1.0, 0.379, 1.897,
                           1.897, fs, 1.0};
        const double factor = refCalibrationFactor(fs, [&](const std::vector<double>& sine) {
            TriodeRef ref = triodeRef(c);
            return runReference(sine, [&](double x) { return ref.step(x); });
        });
        // The set-up stores the calibration factor negated, so the stage's output is inverted; the
        // tolerance uses the positive factor.
        EXPECT_NEAR(st.outFactor, -factor, kTolerance * factor) << "TMBDK_triodei output factor at " << fs;
        // The running states must stand exactly on the rest point after set-up. Any trace of the
        // calibration run left in them would make the first samples start off rest.
        EXPECT_EQ(st.biasState, 0.379) << "TMBDK_triodei";
        EXPECT_EQ(st.loadState, 1.897) << "TMBDK_triodei";
        EXPECT_EQ(st.dcState, 1.897) << "TMBDK_triodei";
    }
}

// ---- tanh-like saturator -------------------------------------------------------------

TEST(SaturationReference, TanhSaturatorFollowsItsWrittenSteps)
{
    struct Case {
        const char* name;
        double fs, scale;
        bool fromRest;   // else from a given mid-run state
    };
    for (const Case& c : {Case{"rest", 44100, 1.0, true}, Case{"mid-run state", 192000, 3.0, false}})
        for (const Signal& s : signals(c.fs, c.scale))
            for (bool gainOnly : {false, true}) {
                const std::string kernel = gainOnly ? "TMBDK_sattanhm" : "TMBDK_sattanh";
                const std::string what = std::string(c.name) + ", " + s.name;
                TanhRef ref(c.fs);
                TMBDKSatTanhState st{};
                runInit(&TMBDK_sattanhi, st, c.fs);
                // Unlike the third-order test, this one takes its coefficients from the set-up
                // kernel, while the reference derives its own from the sample rate. They are
                // compared first, so a wrong coefficient is named before the samples depart.
                expectState("TMBDK_sattanhi", "250 Hz coefficient", st.a250, ref.a250);
                expectState("TMBDK_sattanhi", "1500 Hz coefficient", st.a1500, ref.a1500);
                expectState("TMBDK_sattanhi", "40 Hz coefficient", st.a40, ref.a40);
                expectState("TMBDK_sattanhi", "100 Hz coefficient", st.a100, ref.a100);
                if (!c.fromRest) {
                    // Kernel and reference must receive the same numbers, after the set-up and
                    // before the first sample.
                    st.s0 = ref.s0 = 0.8;
                    st.s1 = ref.s1 = 0.1;
                    st.s2 = ref.s2 = -0.05;
                    st.s3 = ref.s3 = 0.02;
                }
                // A copy taken before the run, because the kernel advances st and the paired form
                // below has to start from the same point.
                const TMBDKSatTanhState start = st;
                // One call to gain advances the reference by one sample, so it is made exactly
                // once whichever output is wanted; the signal form is the input times that gain.
                const std::vector<double> want = runReference(s.samples, [&](double x) {
                    const double g = ref.gain(x);
                    return gainOnly ? g : x * g;
                });
                expectMatches(kernel, what, runKernel(gainOnly ? &TMBDK_sattanhm : &TMBDK_sattanh, st, s.samples),
                              want);
                expectState(kernel, "slow follower", st.s0, ref.s0);
                expectState(kernel, "release follower", st.s3, ref.s3);
                // The paired function takes no gain-only switch, so it is compared in the signal
                // pass alone, with this case in the second lane beside a quiet 50 Hz sine.
                if (!gainOnly) {
                    TMBDKSatTanhState a = start, b = start;
                    std::vector<double> outA(s.samples.size()), outB(s.samples.size());
                    const std::vector<double> noise = sine(int32_t(s.samples.size()), 50, c.fs, 0.3);
                    tmbdkSatTanhPair(&b, &a, noise.data(), s.samples.data(), outB.data(), outA.data(),
                                     int32_t(s.samples.size()));
                    expectMatches("TMBDK_sattanh (paired, second lane)", what, outA, want);
                }
            }
}

// ---- knee-and-arc clipper --------------------------------------------------------------

TEST(SaturationReference, KneeClipperFollowsItsWrittenCurve)
{
    for (double k : {0.3, 1.0, 4.0})
        for (double m : {0.0, 0.4, 1.0}) {
            TMBDKSatVSState st{};
            st.drive = k;
            st.m = m;
            runInit(&TMBDK_satvsi, st, 44100);
            // The signal path runs at 4.5 k 0.777778 and the calibration
            // at 4.5 k.
            const double drive = 4.5 * k * 0.777778;
            const double factor = refCalibrationFactor(44100, [&](const std::vector<double>& sine) {
                return runReference(sine, [&](double x) { return x * refKneeGain(x, 4.5 * k, m); });
            });
            EXPECT_NEAR(st.outFactor, factor, 1e-9 * factor) << "TMBDK_satvsi";
            for (const Signal& s : signals(44100, 1.5)) {
                std::ostringstream what;
                what << "k " << k << ", m " << m << ", " << s.name;
                // Scales by the kernel's own output factor, not the reference one. The factor is
                // only held to 1e-9 above, and that difference would fail the sample comparison at
                // 1e-12.
                const std::vector<double> gains =
                    runReference(s.samples, [&](double x) { return refKneeGain(x, drive, m) * st.outFactor; });
                std::vector<double> signal(gains.size());
                for (size_t i = 0; i < gains.size(); ++i)
                    signal[i] = s.samples[i] * gains[i];
                // Both kernels run on the same state one after the other without a reset. The
                // reference curve depends only on the sample, the drive and m, so there is no
                // history to restore.
                expectMatches("TMBDK_satvs", what.str(), runKernel(&TMBDK_satvs, st, s.samples), signal);
                expectMatches("TMBDK_satvsm", what.str(), runKernel(&TMBDK_satvsm, st, s.samples), gains);
            }
        }
}

// ---- gain-signal smoother ------------------------------------------------------------------

TEST(SaturationReference, GainSmoothersFollowTheirWrittenSteps)
{
    // A gain signal as a clipper gives one: 1 / (1 + 2|x|) of the test signals.
    for (int type : {0, 1})
        for (double F : {300.0, 2000.0})
            for (double fs : {44100.0, 88200.0})
                for (const Signal& s : signals(fs, 1.0)) {
                    const std::string kernel = type == 0 ? "TMBDK_wssmoother" : "TMBDK_wssmoother2";
                    std::ostringstream what;
                    what << "F " << F << " at " << fs << ", " << s.name;
                    std::vector<double> gain(s.samples.size());
                    // The gain stays between 0 and 1: silence gives 1, and a sample of 1.0 gives 1
                    // / 3.
                    for (size_t i = 0; i < gain.size(); ++i)
                        gain[i] = 1.0 / (1.0 + 2.0 * std::fabs(s.samples[i]));

                    TMBDKWSSmootherState st{};
                    st.F = F;
                    // One set-up kernel serves both smoother types, so the type enters only
                    // through the processing kernel and the reference.
                    runInit(&TMBDK_wssmootheri, st, fs);
                    // The three coefficients belong to F, 0.75 F and 0.5 F, so 2000 gives 2000,
                    // 1500 and 1000; the third-order clipper halves its corner each time instead.
                    SmootherRef ref{type, refOnePole(F, fs), refOnePole(0.75 * F, fs), refOnePole(0.5 * F, fs)};
                    expectState("TMBDK_wssmootheri", "first coefficient", st.c1, ref.c1);
                    expectState("TMBDK_wssmootheri", "second coefficient", st.c2, ref.c2);
                    expectState("TMBDK_wssmootheri", "third coefficient", st.c3, ref.c3);
                    // Kept before the run for the paired check, as the kernel moves st on.
                    const TMBDKWSSmootherState start = st;
                    const std::vector<double> want = runReference(gain, [&](double g) { return ref.step(g); });
                    expectMatches(kernel, what.str(),
                                  runKernel(type == 0 ? &TMBDK_wssmoother : &TMBDK_wssmoother2, st, gain), want);

                    TMBDKWSSmootherState a = start, b = start;
                    std::vector<double> outA(gain.size()), outB(gain.size());
                    // A constant gain in the partner lane differs from the moving one under test,
                    // so a leak between the lanes would show in outA.
                    const std::vector<double> steady(gain.size(), 0.5);
                    // The type is passed once and applies to both lanes, so a pair cannot mix the
                    // two smoothers.
                    tmbdkWSSmootherPair(type, &b, &a, steady.data(), gain.data(), outB.data(), outA.data(),
                                        int32_t(gain.size()));
                    expectMatches(kernel + " (paired, second lane)", what.str(), outA, want);
                }
}

} // namespace
