// The paired (two channels in SIMD lanes) saturation kernels against the
// single-channel reference kernels: every output sample and the state left
// behind must be bit-identical, over several steps, with input that is not
// finite and with parameter sets whose recursion diverges.

#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKSaturation.h"
#include "Audio/TMBDKTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace tmb {
namespace {

// Runs a reference kernel on plain memory.
void runScalar(TMBDKKernelFn fn, void* state, const double* in, double* out, int32_t frames, double constant = 0.0)
{
    TMBDKJob job{};
    job.frames = frames;
    job.constant = constant;
    job.data[0] = out;
    job.data[1] = static_cast<double*>(state);
    job.data[2] = const_cast<double*>(in);
    fn(&job);
}
void runInit(TMBDKKernelFn fn, void* state, double fs)
{
    TMBDKJob job{};
    job.constant = fs;
    job.data[0] = static_cast<double*>(state);
    fn(&job);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Two test signals: noise (A) and a louder noise with a NaN, an infinity
// and a stretch of exact zeros (B).
std::vector<std::vector<double>> signals(double scale)
{
    std::vector<double> a = randomSignal(700, 11, scale);
    std::vector<double> b = randomSignal(700, 12, 3 * scale);
    b[50] = std::numeric_limits<double>::quiet_NaN();
    b[51] = std::numeric_limits<double>::infinity();
    for (int i = 300; i < 340; ++i)
        b[(size_t)i] = 0.0;
    return {a, b};
}

// The paired run of both channels against two reference runs, in steps of
// varied length.
template <class State, class Pair>
void expectPairMatches(TMBDKKernelFn ref, State sa, State sb, double scale, Pair pair)
{
    const auto x = signals(scale);
    State ra = sa, rb = sb;
    std::vector<double> outRA(700), outRB(700), outPA(700), outPB(700);
    int32_t at = 0;
    for (int32_t n : {1, 64, 3, 512, 120}) {
        runScalar(ref, &ra, x[0].data() + at, outRA.data() + at, n);
        runScalar(ref, &rb, x[1].data() + at, outRB.data() + at, n);
        pair(&sa, &sb, x[0].data() + at, x[1].data() + at, outPA.data() + at, outPB.data() + at, n);
        at += n;
    }
    EXPECT_TRUE(sameBits(outRA, outPA));
    EXPECT_TRUE(sameBits(outRB, outPB));
    EXPECT_EQ(std::memcmp(&ra, &sa, sizeof(State)), 0);
    EXPECT_EQ(std::memcmp(&rb, &sb, sizeof(State)), 0);
}

TMBDKTriodeState triode(double power, double gbias, double ggain, double f1, double f2)
{
    TMBDKTriodeState t{};
    t.power = power;
    t.gbias = gbias;
    t.ggain = ggain;
    t.freq1 = f1;
    t.mode1 = 1;
    t.gain1 = 0.4;
    t.freq2 = f2;
    t.mode2 = 1;
    t.gain2 = 4.0;
    t.freq3 = 5.1;
    t.mode3 = 1;
    t.gain3 = 1.0;
    t.quiescentBias = 0.379;
    t.quiescentLoad = 1.897;
    t.quiescentDc = 1.897;
    runInit(&TMBDK_triodei, &t, 352800.0);
    return t;
}

SatThirdFState state(double k, double F, double g, double fs)
{
    SatThirdFState st{};
    st.k = k;
    st.F = F;
    st.g = g;
    runInit(&TMBDK_satthirdfi, &st, fs);
    return st;
}

TEST(TMBDKSaturationPair, TriodePairIsBitIdenticalToTheReference)
{
    // An ordinary pair of valves, and a pair whose second lane diverges
    // (a huge drive on a tiny bias).
    const auto pair = [](TMBDKTriodeState* a, TMBDKTriodeState* b, const double* ia, const double* ib, double* oa,
                         double* ob, int32_t n) { tmbdkTriodePair(a, b, ia, ib, oa, ob, n); };
    expectPairMatches(&TMBDK_triode, triode(350, 12, 7.08, 1200, 16000), triode(250, 4, 3.0, 800, 12000), 0.5, pair);
    expectPairMatches(&TMBDK_triode, triode(350, 12, 7.08, 1200, 16000), triode(1e-3, 1e-9, 1e12, 1e5, 1e5), 2.0,
                      pair);
}

TEST(TMBDKSaturationPair, SmootherPairsAreBitIdenticalToTheReference)
{
    for (int kind : {0, 1}) {
        TMBDKWSSmootherState a{}, b{};
        a.F = 300;
        b.F = 5000;
        runInit(&TMBDK_wssmootheri, &a, 88200.0);
        runInit(&TMBDK_wssmootheri, &b, 88200.0);
        expectPairMatches(kind == 0 ? &TMBDK_wssmoother : &TMBDK_wssmoother2, a, b, 0.3,
                          [kind](TMBDKWSSmootherState* sa, TMBDKWSSmootherState* sb, const double* ia,
                                 const double* ib, double* oa, double* ob,
                                 int32_t n) { tmbdkWSSmootherPair(kind, sa, sb, ia, ib, oa, ob, n); });
    }
}

TEST(TMBDKSaturationPair, TanhPairIsBitIdenticalToTheReference)
{
    TMBDKSatTanhState a{}, b{};
    runInit(&TMBDK_sattanhi, &a, 44100.0);
    runInit(&TMBDK_sattanhi, &b, 192000.0);
    expectPairMatches(&TMBDK_sattanh, a, b, 1.5,
                      [](TMBDKSatTanhState* sa, TMBDKSatTanhState* sb, const double* ia, const double* ib,
                         double* oa, double* ob, int32_t n) { tmbdkSatTanhPair(sa, sb, ia, ib, oa, ob, n); });
}

TEST(TMBDKSaturationPair, ThirdOrderPairsAreBitIdenticalToTheReference)
{
    // Ordinary settings at two rates, and a lane whose gain followers are
    // driven to nothing by a zero smoothing frequency.
    for (bool gainOnly : {false, true}) {
        const auto pair = [gainOnly](SatThirdFState* sa, SatThirdFState* sb, const double* ia, const double* ib,
                                     double* oa, double* ob,
                                     int32_t n) { tmbdkSatThirdFPair(gainOnly, sa, sb, ia, ib, oa, ob, n); };
        const TMBDKKernelFn ref = gainOnly ? &TMBDK_satthirdfm : &TMBDK_satthirdf;
        expectPairMatches(ref, state(2.0, 300.0, 0.25, 44100.0), state(0.7, 1500.0, 1.0, 352800.0), 1.2, pair);
        expectPairMatches(ref, state(1.0, 100.0, 0.05, 88200.0), state(1e9, 0.0, 0.5, 44100.0), 3.0, pair);
    }
}

// The triode's and the clipper's steps are reassociated (products by
// reciprocals of the followers, shorter chains from one sample to the
// next): against the written order, here step by step in plain double code,
// one second of a loud signal at 384 kHz on the shipped settings stays
// within 1e-13 of the peak (measured: about 1.5e-15 for the triode, 6e-15
// and 9e-15 for the clipper and its gain).
TEST(TMBDKSaturationForms, ReassociatedStepsStayWithinRoundingOfTheWrittenOrder)
{
    const double fs = 384000.0;
    std::vector<double> x = randomSignal(384000, 70, 0.2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += 0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / fs);
    const auto within = [](const std::vector<double>& got, const std::vector<double>& want, const char* what) {
        double peak = 0.0, worst = 0.0;
        for (size_t i = 0; i < want.size(); ++i) {
            peak = std::max(peak, std::fabs(want[i]));
            worst = std::max(worst, std::fabs(got[i] - want[i]));
        }
        EXPECT_LE(worst, 1e-13 * peak) << what << ": " << worst / peak << " of the peak";
    };

    TMBDKTriodeState t = triode(350, 12, 7.08, 1200, 16000);
    runInit(&TMBDK_triodei, &t, fs);
    std::vector<double> got(x.size()), want(x.size());
    {
        double J = t.biasState, K = t.loadState, L = t.dcState;
        for (size_t i = 0; i < x.size(); ++i) {
            double M = (t.power - J - K) * t.halfInvPower;
            M = M + std::fabs(M);
            double N = (t.ggain * x[i] + t.gbias - J) * t.halfInvBias;
            N = N + std::fabs(N);
            const double P = M * ((M - 3.0) * M + 3.0) * N * std::sqrt(N);
            const double Kn = K + (t.gain2 * P - K - t.gain3 * L) * t.coef2;
            const double Jn = J + (t.gain1 * P - J) * t.coef1;
            const double Ln = L + (K - L) * t.coef3;
            J = Jn, K = Kn, L = Ln;
            want[i] = (Kn - Ln) * t.outFactor;
        }
    }
    runScalar(&TMBDK_triode, &t, x.data(), got.data(), int32_t(x.size()));
    within(got, want, "triode");

    SatThirdFState c{};
    c.k = 1.0;
    c.F = 300.0;
    c.g = 0.25;
    runInit(&TMBDK_satthirdfi, &c, fs);
    for (bool gainOnly : {false, true}) {
        SatThirdFState run = c;
        double s1 = c.s1, s2 = c.s2, s3 = c.s3;
        for (size_t i = 0; i < x.size(); ++i) {
            const double d = ((x[i] * s2) * s3) * c.k;
            const double e = std::fabs(d);
            const double f = e < 1e-10 ? 3.0
                             : e >= 1.0 ? 1.0 / e
                                        : (((e - 1.0) * (e - 1.0) * (e - 1.0) + 1.0) * c.g + c.oneMinusG * e) / e;
            const double s1n = s2 * s2 > c.c1 ? s1 + (f - s1) * c.c1 / (s2 * s2) : f;
            const double u = f / s1;
            const double s2n = s2 >= u ? u : s3 * s3 > c.c2 ? s2 + (u - s2) * c.c2 / (s3 * s3) : u;
            const double v = u / s2;
            const double s3n = s3 >= v ? v : s3 + (v - s3) * c.c3;
            want[i] = gainOnly ? (((s2 * s3) * c.k) * c.outFactor) * s1n : (d * c.outFactor) * s1n;
            s1 = s1n, s2 = s2n, s3 = s3n;
        }
        runScalar(gainOnly ? &TMBDK_satthirdfm : &TMBDK_satthirdf, &run, x.data(), got.data(), int32_t(x.size()));
        within(got, want, gainOnly ? "third-order gain" : "third-order");
    }
}

// Every dispatch level against the scalar reference: up to eight
// recursions side by side (fewer than a form's lanes, as many, more), steps
// of odd lengths, a lane that diverges or sees input that is not finite next
// to healthy ones. Outputs and the records left behind keep the reference's
// bits, lane by lane.
template <class State, class Run>
void expectEveryLevelMatches(const std::vector<State>& start, double scale, Run run)
{
    const TMBDKForms* scalar = tmbdkFormsAt(TMBDKLevel::Scalar);
    ASSERT_NE(scalar, nullptr);
    const int32_t total = 1 + 2 + 3 + 127 + 4096;
    const int32_t count = int32_t(start.size());
    std::vector<std::vector<double>> x;
    for (int32_t c = 0; c < count; ++c) {
        x.push_back(randomSignal(size_t(total), 60 + uint32_t(c), (c % 3 == 1 ? 3.0 : 1.0) * scale));
        if (c % 3 == 1) {
            x.back()[10] = std::numeric_limits<double>::quiet_NaN();
            x.back()[200] = -std::numeric_limits<double>::infinity();
        }
    }
    for (int32_t l = 1; l < kTMBDKLevelCount; ++l) {
        const TMBDKForms* forms = tmbdkFormsAt(TMBDKLevel(l));
        if (!forms)
            continue;
        for (int32_t lanes = 1; lanes <= count; ++lanes) {
            SCOPED_TRACE(std::string(forms->name) + ", " + std::to_string(lanes) + " side by side");
            std::vector<State> want(start.begin(), start.begin() + lanes), got = want;
            std::vector<std::vector<double>> outWant(static_cast<size_t>(lanes), std::vector<double>(static_cast<size_t>(total))),
                outGot = outWant;
            int32_t at = 0;
            for (int32_t n : {1, 2, 3, 127, 4096}) {
                std::vector<State*> rw, rg;
                std::vector<const double*> in;
                std::vector<double*> ow, og;
                for (int32_t c = 0; c < lanes; ++c) {
                    rw.push_back(&want[size_t(c)]);
                    rg.push_back(&got[size_t(c)]);
                    in.push_back(x[size_t(c)].data() + at);
                    ow.push_back(outWant[size_t(c)].data() + at);
                    og.push_back(outGot[size_t(c)].data() + at);
                }
                run(*scalar, rw.data(), in.data(), ow.data(), lanes, n);
                run(*forms, rg.data(), in.data(), og.data(), lanes, n);
                at += n;
            }
            for (int32_t c = 0; c < lanes; ++c) {
                EXPECT_TRUE(sameBits(outWant[size_t(c)], outGot[size_t(c)])) << "lane " << c;
                EXPECT_EQ(std::memcmp(&want[size_t(c)], &got[size_t(c)], sizeof(State)), 0) << "lane " << c;
            }
        }
    }
}

TEST(TMBDKSaturationForms, TriodeFormsGiveTheScalarBitsPerLane)
{
    std::vector<TMBDKTriodeState> start;
    for (int c = 0; c < 8; ++c)
        start.push_back(c == 2 ? triode(1e-3, 1e-9, 1e12, 1e5, 1e5)   // diverges
                               : triode(350 - 20 * c, 12 - c, 7.08, 1200 + 100 * c, 16000));
    expectEveryLevelMatches(start, 0.5,
                            [](const TMBDKForms& f, TMBDKTriodeState* const* r, const double* const* i,
                               double* const* o, int32_t n, int32_t frames) { f.triodeRun(r, i, o, n, frames); });
}

// Two triode stages in a chain, the second pipelined a sample behind the
// first in the other half of the lanes: the bits of the two run one after
// the other, with a first stage that diverges in one chain and a second
// stage that diverges in another.
struct TriodeChain {
    TMBDKTriodeState first, second;
};

TEST(TMBDKSaturationForms, TriodeChainFormsGiveTheScalarBitsPerLane)
{
    const TMBDKTriodeState wild = triode(1e-3, 1e-9, 1e12, 1e5, 1e5);
    std::vector<TriodeChain> start;
    for (int c = 0; c < 8; ++c)
        start.push_back({c == 2 ? wild : triode(350 - 20 * c, 12 - c, 7.08, 1200 + 100 * c, 16000),
                         c == 5 ? wild : triode(300 + 10 * c, 10, 5.0, 900 + 50 * c, 12000)});
    expectEveryLevelMatches(start, 0.5,
                            [](const TMBDKForms& f, TriodeChain* const* r, const double* const* i, double* const* o,
                               int32_t n, int32_t frames) {
                                std::vector<TMBDKTriodeState*> first, second;
                                std::vector<std::vector<double>> mid(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(frames)));
                                std::vector<double*> midPtr;
                                for (int32_t c = 0; c < n; ++c) {
                                    first.push_back(&r[c]->first);
                                    second.push_back(&r[c]->second);
                                    midPtr.push_back(mid[size_t(c)].data());
                                }
                                f.triodeChainRun(first.data(), second.data(), i, midPtr.data(), o, n, frames);
                            });
}

// The two stages followed by the third-order clipper on the second's
// output, the clipper in the same loop a sample behind: the bits of the
// chains run first and the clipper after them, with a diverging first stage
// in one chain, a diverging second stage in another and a clipper whose
// followers are driven to nothing in a third.
struct TriodeChainClip {
    TMBDKTriodeState first, second;
    SatThirdFState third;
};

TEST(TMBDKSaturationForms, TriodeChainWithClipperFormsGiveTheScalarBitsPerLane)
{
    const TMBDKTriodeState wild = triode(1e-3, 1e-9, 1e12, 1e5, 1e5);
    std::vector<TriodeChainClip> start;
    for (int c = 0; c < 8; ++c)
        start.push_back({c == 2 ? wild : triode(350 - 20 * c, 12 - c, 7.08, 1200 + 100 * c, 16000),
                         c == 5 ? wild : triode(300 + 10 * c, 10, 5.0, 900 + 50 * c, 12000),
                         c == 3 ? state(1e9, 0.0, 0.5, 44100.0)
                                : state(0.5 + 0.25 * c, 100.0 + 150.0 * c, 0.1 * c, 88200.0 * (1 + c % 2))});
    expectEveryLevelMatches(start, 0.5,
                            [](const TMBDKForms& f, TriodeChainClip* const* r, const double* const* i,
                               double* const* o, int32_t n, int32_t frames) {
                                std::vector<TMBDKTriodeState*> first, second;
                                std::vector<SatThirdFState*> third;
                                std::vector<std::vector<double>> mid(static_cast<size_t>(n),
                                                                     std::vector<double>(static_cast<size_t>(frames))),
                                    valve = mid;
                                std::vector<double*> midPtr, valvePtr;
                                for (int32_t c = 0; c < n; ++c) {
                                    first.push_back(&r[c]->first);
                                    second.push_back(&r[c]->second);
                                    third.push_back(&r[c]->third);
                                    midPtr.push_back(mid[size_t(c)].data());
                                    valvePtr.push_back(valve[size_t(c)].data());
                                }
                                f.triodeChainClipRun(first.data(), second.data(), third.data(), i, midPtr.data(),
                                                     valvePtr.data(), o, n, frames);
                            });
}

TEST(TMBDKSaturationForms, ThirdOrderFormsGiveTheScalarBitsPerLane)
{
    std::vector<SatThirdFState> start;
    for (int c = 0; c < 8; ++c)
        start.push_back(c == 3 ? state(1e9, 0.0, 0.5, 44100.0)   // followers driven to nothing
                               : state(0.5 + 0.25 * c, 100.0 + 150.0 * c, 0.1 * c, 88200.0 * (1 + c % 2)));
    for (bool gainOnly : {false, true})
        expectEveryLevelMatches(start, 1.2,
                                [gainOnly](const TMBDKForms& f, SatThirdFState* const* r, const double* const* i,
                                           double* const* o, int32_t n,
                                           int32_t frames) { f.thirdRun(gainOnly, r, i, o, n, frames); });
}

} // namespace
} // namespace tmb
