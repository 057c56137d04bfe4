/*
 * Runs the sample kernels on small buffers and compares the results with scalar formulas written
 * out in the tests. Most tests go the same way: signals are placed in buffers of the fixture's
 * context, handles are moved by whole samples to set alignment or overlap, a job runs on them, and
 * the output is read back. The arithmetic kernels are compared exactly, the cross-fade weights
 * within a small tolerance. A cross-fade also needs a state buffer, which one kernel sets up
 * before another uses it and carries it forward from job to job.
 */
#include "Audio/TMBDKArith.h"

#include "TMBDKTestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace tmb;

namespace {

using Ref = std::function<double(const std::vector<const double*>& in, int i, double c, double prevOut)>;

// Pairs a kernel with the formula for one output sample. The formula receives the input pointers,
// the sample index, the job's constant and the value the output held before the job, which the
// accumulating kernels add to.
struct ElementCase {
    const TMBDKKernelDesc* desc;
    Ref ref;
};

// The parentheses are part of the expectation: floating-point addition is not associative, so a
// different grouping could round differently and fail the exact comparison. The last two entries
// and addcid differ in kind from the rest, since addcid and filld read only the first input
// sample, whatever the index.
const ElementCase kElementCases[] = {
    {&kTMBDK_copy, [](auto& in, int i, double, double) { return in[0][i]; }},
    {&kTMBDK_add2, [](auto& in, int i, double, double) { return in[0][i] + in[1][i]; }},
    {&kTMBDK_add2i, [](auto& in, int i, double, double o) { return o + in[0][i]; }},
    {&kTMBDK_add3, [](auto& in, int i, double, double) { return (in[0][i] + in[1][i]) + in[2][i]; }},
    {&kTMBDK_add4,
     [](auto& in, int i, double, double) { return ((in[0][i] + in[1][i]) + in[2][i]) + in[3][i]; }},
    {&kTMBDK_add2mul1c, [](auto& in, int i, double c, double) { return in[0][i] * c + in[1][i]; }},
    {&kTMBDK_mix, [](auto& in, int i, double c, double) { return (in[0][i] - in[1][i]) * c + in[1][i]; }},
    {&kTMBDK_add2mul, [](auto& in, int i, double c, double) { return (in[0][i] + in[1][i]) * c; }},
    {&kTMBDK_add3mul,
     [](auto& in, int i, double c, double) { return ((in[0][i] + in[1][i]) + in[2][i]) * c; }},
    {&kTMBDK_mulc, [](auto& in, int i, double c, double) { return in[0][i] * c; }},
    {&kTMBDK_mul2, [](auto& in, int i, double, double) { return in[0][i] * in[1][i]; }},
    {&kTMBDK_mul2addi, [](auto& in, int i, double, double o) { return in[0][i] * in[1][i] + o; }},
    {&kTMBDK_div2, [](auto& in, int i, double, double) { return in[0][i] / in[1][i]; }},
    {&kTMBDK_fill0, [](auto&, int, double, double) { return 0.0; }},
    {&kTMBDK_fillc, [](auto&, int, double c, double) { return c; }},
    {&kTMBDK_addcid, [](auto& in, int, double, double o) { return o + in[0][0]; }},
    {&kTMBDK_filld, [](auto& in, int, double, double) { return in[0][0]; }},
};

class TMBDKArithTest : public TMBDKFixture {};

// Every element-wise kernel equals its formula bit for bit, whatever path
// (scalar, aligned vector) the length and alignment select, and in place.
TEST_F(TMBDKArithTest, ElementWiseKernelsMatchTheirFormulas)
{
    const double c = 0.37;
    for (const ElementCase& kc : kElementCases) {
        // The argument count includes the output, so the inputs are one fewer.
        const int inputs = kc.desc->argCount - 1;
        for (int32_t n : {0, 1, 7, 12, 13, 16, 33, 100}) {
            for (int32_t shift : {0, 1}) {
                for (bool inPlace : {false, true}) {
                    // A kernel without inputs has no input buffer that could double as the output.
                    if (inPlace && inputs == 0)
                        continue;
                    SCOPED_TRACE(std::string(kc.desc->name) + " n=" + std::to_string(n) + " shift=" +
                                 std::to_string(shift) + (inPlace ? " in place" : ""));
                    // Two spare samples: one for the shift and one as a guard behind the output.
                    // With shift 1 the guard is index n + 1, the last element.
                    const int32_t len = n + 2;
                    std::vector<std::vector<double>> ins;
                    std::vector<TMBDKBufferHandle> handles;
                    for (int k = 0; k < inputs; ++k) {
                        ins.push_back(randomSignal(len, 100 + k));
                        // Moves each divisor at least 0.5 away from zero, so 0.1 becomes 0.6 and
                        // -0.1 becomes -0.6. The kernel answers zero for a zero divisor, which the
                        // plain quotient in the table does not.
                        if (kc.desc == &kTMBDK_div2 && k == 1)
                            for (double& v : ins.back())
                                v += v < 0 ? -0.5 : 0.5;
                        handles.push_back(tmbdkAdvance(buffer(ins.back()), shift));
                    }
                    const std::vector<double> prev = randomSignal(len, 7);
                    TMBDKBufferHandle out = inPlace ? handles[0] : tmbdkAdvance(buffer(prev), shift);
                    // In place, the output's earlier content is the first input itself, so the
                    // accumulating formulas and the guard check must take it from there.
                    const std::vector<double> prevOut = inPlace ? ins[0] : prev;

                    std::vector<const double*> ptrs;
                    for (auto& v : ins)
                        ptrs.push_back(v.data() + shift);
                    std::vector<double> expect(prevOut.begin() + shift, prevOut.begin() + shift + n);
                    for (int i = 0; i < n; ++i)
                        expect[i] = kc.ref(ptrs, i, c, prevOut[shift + i]);

                    // The output comes first and the inputs follow; five slots suffice for add4,
                    // the entry with the most inputs. Unused slots stay at -1.
                    TMBDKBufferHandle args[5] = {out, -1, -1, -1, -1};
                    for (int k = 0; k < inputs; ++k)
                        args[k + 1] = handles[k];
                    ASSERT_TRUE(ctx->runJob(*kc.desc, n, c, args));
                    EXPECT_EQ(read(out, n), expect);
                    // Nothing beyond the frames is touched.
                    EXPECT_EQ(ctx->bufferData(out)[n], prevOut[shift + n]);
                    for (TMBDKBufferHandle h : handles)
                        ctx->releaseBuffer(h);
                    // In place, the output handle is the first input's and was already released in
                    // the loop above.
                    if (!inPlace)
                        ctx->releaseBuffer(out);
                }
            }
        }
    }
}

// The sum of two signals at every level the processor runs: each sample is
// the one rounding of a + b (signed zeros, infinities and NaN included),
// for every length across the vector passes' edges, from unaligned starts,
// into a third buffer or in place over either input; nothing past the
// length is written.
TEST(TMBDKAddSamples, EveryFormGivesEachSumsBits)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {0.0, -0.0, 1e-310, -1e308, 1e308, inf, -inf, std::nan(""), 0.1, -0.3};
    constexpr int32_t kSpecial = int32_t(sizeof(special) / sizeof(special[0]));
    // Compares bit patterns, because == would call 0.0 and -0.0 equal and a NaN different from
    // itself.
    const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    for (const TMBDKForms* forms : everyFormLevel()) {
        SCOPED_TRACE(forms->name);
        for (int32_t n = 0; n <= 70; ++n)
            for (int32_t start : {0, 1, 3})
                for (int32_t into = 0; into < 3; ++into) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " start=" + std::to_string(start) +
                                 " into=" + std::to_string(into));
                    std::vector<double> a = randomSignal(size_t(start + n + 1), uint32_t(n + 11), 4.0);
                    std::vector<double> b = randomSignal(size_t(start + n + 1), uint32_t(n + 97), 4.0);
                    // Plants special values at every third sample. At i = 9, a gets special[9] =
                    // -0.3 and b gets special[3] = -1e308. As 3 and 10 share no factor, both
                    // inputs have gone through all ten values once n reaches 28.
                    for (int32_t i = 0; i < n; i += 3) {
                        a[size_t(start + i)] = special[i % kSpecial];
                        b[size_t(start + i)] = special[(i / 3) % kSpecial];
                    }
                    // Worked out before the call, since two of the three targets overwrite an
                    // operand.
                    std::vector<double> expected(a.size());
                    for (size_t i = 0; i < a.size(); ++i)
                        expected[i] = a[i] + b[i];
                    std::vector<double> out(a.size(), 99.0);
                    std::vector<double>& target = into == 0 ? out : into == 1 ? a : b;
                    // The sample just past the length, kept to show afterwards that the call left
                    // it alone.
                    const double after = target[size_t(start + n)];
                    forms->addSamples(target.data() + start, a.data() + start, b.data() + start, n);
                    for (int32_t i = 0; i < n; ++i)
                        ASSERT_TRUE(same(target[size_t(start + i)], expected[size_t(start + i)])) << "sample " << i;
                    EXPECT_TRUE(same(target[size_t(start + n)], after));
                }
    }
}

// An input that overlaps the output a few samples apart gives the result of
// the sample-by-sample order.
TEST_F(TMBDKArithTest, PartialOverlapFollowsSampleOrder)
{
    const int32_t n = 64;
    std::vector<double> v = randomSignal(n + 1, 3);
    TMBDKBufferHandle h = buffer(v);
    // With the output one sample ahead, each sum becomes the input of the next: 1, 2, 3 turns into
    // 1, 3, 6. Loading several inputs before storing would pick up old values and give 1, 3, 5.
    ctx->runJob(kTMBDK_add2i, n, 0.0, tmbdkAdvance(h, 1), h); // out[i] = out[i] + out[i-1]
    for (int i = 0; i < n; ++i)
        v[i + 1] = v[i + 1] + v[i];
    EXPECT_EQ(read(h, n + 1), v);

    // The band sum: out[i] = out[i - 1] + b[i], a running sum.
    std::vector<double> u = randomSignal(n + 1, 5);
    const std::vector<double> b = randomSignal(n, 6);
    TMBDKBufferHandle hu = buffer(u);
    TMBDKBufferHandle hb = buffer(b);
    ctx->runJob(kTMBDK_add2, n, 0.0, tmbdkAdvance(hu, 1), hu, hb);
    for (int i = 0; i < n; ++i)
        u[i + 1] = u[i] + b[i];
    EXPECT_EQ(read(hu, n + 1), u);

    std::vector<double> w = randomSignal(n + 1, 4);
    TMBDKBufferHandle g = buffer(w);
    ctx->runJob(kTMBDK_copy, n, 0.0, tmbdkAdvance(g, 1), g); // smears the first value
    // Each copy reads the sample written just before it, so the first value fills the whole
    // buffer. A move that preserved the source would fail here.
    EXPECT_EQ(read(g, n + 1), std::vector<double>(n + 1, w[0]));
}

TEST_F(TMBDKArithTest, DivisionByZeroGivesZero)
{
    // Covers 1/0, 0/0 and -2/-0, which plain division would turn into infinities or NaN, beside an
    // ordinary 6/3 = 2.
    TMBDKBufferHandle a = buffer({1.0, 0.0, -2.0, 6.0});
    TMBDKBufferHandle b = buffer({0.0, 0.0, -0.0, 3.0});
    TMBDKBufferHandle out = acquire(32);
    ctx->runJob(kTMBDK_div2, 4, 0.0, out, a, b);
    EXPECT_EQ(read(out, 4), (std::vector<double>{0.0, 0.0, 0.0, 2.0}));
    // The same on the vector path.
    TMBDKBufferHandle z = buffer(std::vector<double>(64, 0.0));
    TMBDKBufferHandle o = buffer(std::vector<double>(64, 1.0));
    TMBDKBufferHandle q = acquire(64 * 8);
    ctx->runJob(kTMBDK_div2, 64, 0.0, q, o, z);
    EXPECT_EQ(read(q, 64), std::vector<double>(64, 0.0));
}

// Weights of a (faded in) and b (faded out) for N = 4, phase 0.
TEST_F(TMBDKArithTest, CrossFadeWeightsForFourSamples)
{
    TMBDKBufferHandle st = acquire(24);
    ctx->runJob(kTMBDK_xfadei, 4, 0.0, st);
    TMBDKBufferHandle one = buffer(std::vector<double>(6, 1.0));
    TMBDKBufferHandle zero = buffer(std::vector<double>(6, 0.0));
    TMBDKBufferHandle wa = acquire(48);
    TMBDKBufferHandle wb = acquire(48);
    // A second state is needed because a fade advances the state it runs on; the second run must
    // start again from phase 0.
    TMBDKBufferHandle st2 = acquire(24);
    ctx->runJob(kTMBDK_xfadei, 4, 0.0, st2);
    // Fading between constant ones and zeros makes the output the weight itself. Five samples show
    // both ends of a fade of length 4; at sample 1 the weight is 0.5 - 0.5 cos(pi / 4), about
    // 0.146.
    ctx->runJob(kTMBDK_xfade, 5, 0.0, wa, st, one, zero);
    ctx->runJob(kTMBDK_xfade, 5, 0.0, wb, st2, zero, one);
    const double expectA[5] = {0.0, 0.1464466094067262, 0.5, 0.8535533905932737, 1.0};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(ctx->bufferData(wa)[i], expectA[i], 1e-12);
        EXPECT_NEAR(ctx->bufferData(wb)[i], 1.0 - expectA[i], 1e-12);
    }

    // Phase 0.5 goes the other way.
    ctx->runJob(kTMBDK_xfadei, 4, 0.5, st);
    ctx->runJob(kTMBDK_xfade, 5, 0.0, wa, st, one, zero);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(ctx->bufferData(wa)[i], 1.0 - expectA[i], 1e-12);
}

TEST_F(TMBDKArithTest, CrossFadeContinuesAcrossJobs)
{
    const int32_t n = 300, fade = 256;
    std::vector<double> a = randomSignal(n, 11), b = randomSignal(n, 12);
    TMBDKBufferHandle ha = buffer(a), hb = buffer(b);
    TMBDKBufferHandle whole = acquire(n * 8), parts = acquire(n * 8);
    TMBDKBufferHandle s1 = acquire(24), s2 = acquire(24);
    ctx->runJob(kTMBDK_xfadei, fade, 0.0, s1);
    ctx->runJob(kTMBDK_xfadei, fade, 0.0, s2);
    ctx->runJob(kTMBDK_xfade, n, 0.0, whole, s1, ha, hb);
    int32_t pos = 0;
    // The positive lengths add up to 300. The empty and the negative job must change neither the
    // output nor the state, so the position stays put for them.
    for (int32_t len : {1, 0, 17, 100, -3, 182}) {
        const int32_t k = len < 0 ? 0 : len;
        ctx->runJob(kTMBDK_xfade, len, 0.0, tmbdkAdvance(parts, pos), s2, tmbdkAdvance(ha, pos),
                    tmbdkAdvance(hb, pos));
        pos += k;
    }
    ASSERT_EQ(pos, n);
    // Exact equality: cutting the signal into jobs must not alter even the rounding.
    EXPECT_EQ(read(parts, n), read(whole, n));
    // Raised cosine: weight of a at sample j is 0.5 - 0.5 cos(j pi / N).
    const double* out = ctx->bufferData(whole);
    // Includes the end of the fade: at 128 both inputs weigh one half, at 256 only a is left.
    for (int j = 0; j <= fade; j += 32) {
        const double wa = 0.5 - 0.5 * std::cos(j * M_PI / fade);
        EXPECT_NEAR(out[j], wa * a[j] + (1.0 - wa) * b[j], 1e-9) << j;
    }
}

// A fade length below one switches at once instead of producing NaNs.
TEST_F(TMBDKArithTest, DegenerateFadeLengthSwitchesAtOnce)
{
    TMBDKBufferHandle st = acquire(24);
    ctx->runJob(kTMBDK_xfadei, 0, 0.0, st);
    TMBDKBufferHandle one = buffer({1, 1, 1}), zero = buffer({0, 0, 0});
    TMBDKBufferHandle out = acquire(24);
    ctx->runJob(kTMBDK_xfade, 2, 0.0, out, st, one, zero);
    // The result is that of a fade of length one: the first sample is still all b, the second all
    // a.
    EXPECT_EQ(read(out, 2), (std::vector<double>{0.0, 1.0}));
}

} // namespace
