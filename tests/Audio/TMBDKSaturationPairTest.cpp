// The paired (two channels in SIMD lanes) saturation kernels against the
// single-channel reference kernels: every output sample and the state left
// behind must be bit-identical, over several steps, with input that is not
// finite and with parameter sets whose recursion diverges.

#include "Audio/TMBDKSaturation.h"
#include "Audio/TMBDKTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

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
    auto state = [](double k, double F, double g, double fs) {
        SatThirdFState st{};
        st.k = k;
        st.F = F;
        st.g = g;
        runInit(&TMBDK_satthirdfi, &st, fs);
        return st;
    };
    for (bool gainOnly : {false, true}) {
        const auto pair = [gainOnly](SatThirdFState* sa, SatThirdFState* sb, const double* ia, const double* ib,
                                     double* oa, double* ob,
                                     int32_t n) { tmbdkSatThirdFPair(gainOnly, sa, sb, ia, ib, oa, ob, n); };
        const TMBDKKernelFn ref = gainOnly ? &TMBDK_satthirdfm : &TMBDK_satthirdf;
        expectPairMatches(ref, state(2.0, 300.0, 0.25, 44100.0), state(0.7, 1500.0, 1.0, 352800.0), 1.2, pair);
        expectPairMatches(ref, state(1.0, 100.0, 0.05, 88200.0), state(1e9, 0.0, 0.5, 44100.0), 3.0, pair);
    }
}

} // namespace
} // namespace tmb
