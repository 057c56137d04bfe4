#include "Audio/TMBDKMeter.h"
#include "Audio/TMBDKForms.h"

#include "TMBDKTestSupport.h"

#include <cmath>
#include <cstring>

using namespace tmb;

namespace {

class TMBDKMeterTest : public TMBDKFixture {
protected:
    struct Meter {
        TMBDKBufferHandle history, state, result;
    };
    Meter makeMeter(double v0, int32_t H, int32_t L, double t1, double t2, double t3, bool bias, double fs = 44100)
    {
        Meter m{acquire(std::max(H, 1) * 8), acquire(160), acquire(16)};
        TMBDKMeterState* st = ctx->bufferAs<TMBDKMeterState>(m.state);
        st->initialLevel = v0;
        st->holdTicks = H;
        st->tickLength = L;
        st->averageTime = t1;
        st->releaseTime = t2;
        st->biasTime = t3;
        st->useBias = bias ? 1 : 0;
        ctx->runJob(kTMBDK_meteri, 0, fs, m.history, m.state);
        return m;
    }
    TMBDKMeterState* state(const Meter& m) { return ctx->bufferAs<TMBDKMeterState>(m.state); }
    // Two values are the same bits, or both NaN: which NaN an operation
    // with two NaN operands gives depends on the order the compiler puts
    // them in, which differs between builds (the sanitizer build's), and no
    // reading shows it.
    static bool sameBits(double a, double b)
    {
        return std::memcmp(&a, &b, 8) == 0 || (std::isnan(a) && std::isnan(b));
    }
    // The states and hold rings of two meters hold the same bits (any NaN
    // where the other holds one).
    void expectSameBits(const Meter& got, const Meter& want, int32_t k)
    {
        const TMBDKMeterState *sg = state(got), *sw = state(want);
        for (const double TMBDKMeterState::*field :
             {&TMBDKMeterState::m1, &TMBDKMeterState::m2, &TMBDKMeterState::q, &TMBDKMeterState::f,
              &TMBDKMeterState::e, &TMBDKMeterState::held, &TMBDKMeterState::x})
            EXPECT_TRUE(sameBits(sg->*field, sw->*field)) << k << ": " << sg->*field << " against " << sw->*field;
        EXPECT_EQ(sg->left, sw->left) << k;
        EXPECT_EQ(sg->life, sw->life) << k;
        EXPECT_EQ(sg->writePos, sw->writePos) << k;
        const std::vector<double> hg = read(got.history, sw->hCount), hw = read(want.history, sw->hCount);
        ASSERT_EQ(hg.size(), hw.size());
        for (size_t i = 0; i < hw.size(); ++i)
            EXPECT_TRUE(sameBits(hg[i], hw[i])) << k << " history " << i;
    }
    // Runs a "sub" kernel over x and returns the reading pair.
    std::pair<double, double> readSub(const TMBDKKernelDesc& desc, const Meter& m, const std::vector<double>& x,
                                      double gain = 1.0)
    {
        TMBDKBufferHandle in = buffer(x);
        ctx->runJob(desc, int32_t(x.size()), gain, m.history, m.state, m.result, in);
        ctx->releaseBuffer(in);
        const double* r = ctx->bufferData(m.result);
        return {r[0], r[1]};
    }
};

// The one-pole coefficient coef(T) is onepole(F) with F = 1 / (1.3643161 T).
TEST_F(TMBDKMeterTest, CoefficientsFollowTheTimes)
{
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        for (double T : {0.0003, 0.01, 0.3, 1.5}) {
            const double t = 2.0 - std::cos(2.0 * M_PI / (fs * T * 1.3643161));
            EXPECT_NEAR(tmbdkMeterCoef(T, fs), 1.0 - t + std::sqrt(t * t - 1.0), 1e-12) << fs << " " << T;
        }
    }
    EXPECT_EQ(tmbdkMeterCoef(0.0, 44100), 1.0);
    EXPECT_EQ(tmbdkMeterCoef(0.3, 0.0), 1.0);
    EXPECT_EQ(tmbdkMeterCoef(-1.0, 44100), 1.0);

    Meter m = makeMeter(0.25, 3, 64, 0.3, 0.00005, 2.0, false, 48000);
    TMBDKMeterState* st = state(m);
    EXPECT_EQ(st->a1, tmbdkMeterCoef(0.3, 48000));
    EXPECT_EQ(st->a2, 1.0);
    EXPECT_EQ(st->a3, tmbdkMeterCoef(2.0, 48000));
    EXPECT_EQ(st->m1, 0.25);
    EXPECT_EQ(st->f, 0.25);
    EXPECT_EQ(st->held, 0.25);
    EXPECT_EQ(st->left, 64);
    EXPECT_EQ(st->life, 3);
    EXPECT_EQ(st->writePos, 2);
    EXPECT_EQ(read(m.history, 3), (std::vector<double>{0.25, 0.25, 0.25}));
}

TEST_F(TMBDKMeterTest, WithoutReleaseTheFollowerIsTheMeanSquare)
{
    Meter m = makeMeter(0.0, 2, 16, 0.01, 0.00001, 1.0, false);
    const std::vector<double> x = randomSignal(200, 30);
    TMBDKBufferHandle in = buffer(x);
    const double a1 = state(m)->a1;
    double m1 = 0.0;
    for (int i = 0; i < 200; ++i) {
        ctx->runJob(kTMBDK_meter, 1, 0.0, m.history, m.state, tmbdkAdvance(in, i));
        m1 = m1 + (x[i] * x[i] - m1) * a1;
        ASSERT_NEAR(state(m)->f, state(m)->m1, 1e-15);
        ASSERT_EQ(state(m)->m1, m1);
    }
}

// A peak is held for H ticks, then replaced by the largest value left in the
// window; a larger peak replaces it at once. With T1 = 0 and no release the
// follower is x^2 itself; each tick ends on a zero sample, so the next tick's
// extreme (which restarts at the follower) is its own level.
std::vector<double> tickOf(double level, int32_t L)
{
    std::vector<double> v(L, level);
    v.back() = 0.0;
    return v;
}

TEST_F(TMBDKMeterTest, PeakHoldWindow)
{
    const int32_t H = 4, L = 8;
    Meter m = makeMeter(0.0, H, L, 0.0, 0.00001, 1.0, false);
    EXPECT_EQ(state(m)->a1, 1.0);
    auto tick = [&](double level) { return readSub(kTMBDK_metersub, m, tickOf(level, L)).second; };
    EXPECT_NEAR(tick(0.5), 0.5, 1e-12); // tick 0
    EXPECT_NEAR(tick(0.3), 0.5, 1e-12); // tick 1
    EXPECT_NEAR(tick(0.1), 0.5, 1e-12); // tick 2
    EXPECT_NEAR(tick(0.1), 0.5, 1e-12); // tick 3: held for H ticks
    EXPECT_NEAR(tick(0.1), 0.3, 1e-12); // tick 4: 0.5 has left the window
    EXPECT_NEAR(tick(0.2), 0.2, 1e-12); // tick 5: 0.3 has left, max of {0.1, 0.1, 0.1, 0.2}
    EXPECT_NEAR(tick(0.9), 0.9, 1e-12); // larger: at once
    EXPECT_EQ(state(m)->life, H - 1);
    // Within a tick the reading includes the running tick's extreme.
    auto part = readSub(kTMBDK_metersub, m, std::vector<double>(3, 1.0), 2.0);
    EXPECT_NEAR(part.second, 2.0, 1e-12);
    EXPECT_NEAR(part.first, 2.0, 1e-12);
    EXPECT_EQ(state(m)->left, L - 3);
}

// Ties in the window: the newest equal extreme wins, so it lives longest.
TEST_F(TMBDKMeterTest, NewestOfEqualExtremesWins)
{
    const int32_t H = 3, L = 2;
    Meter m = makeMeter(0.0, H, L, 0.0, 0.00001, 1.0, false);
    TMBDKMeterState* st = state(m);
    // Tick values 1, 0.25, 0.25, 0.01: when 1 leaves, the rescan takes the
    // newer 0.25, one tick from the oldest entry.
    for (double v : {1.0, 0.5, 0.5, 0.1})
        readSub(kTMBDK_metersub, m, tickOf(v, L));
    EXPECT_NEAR(st->x, 0.25, 1e-12);
    EXPECT_EQ(st->life, 1);
}

// Jobs of any length give the same meter as one long job.
TEST_F(TMBDKMeterTest, TicksCarryOverBetweenJobs)
{
    const std::vector<double> x = randomSignal(1000, 31);
    struct Kind {
        const TMBDKKernelDesc* desc;
        bool bias;
    };
    for (Kind k : {Kind{&kTMBDK_meter, false}, Kind{&kTMBDK_meterc, true}, Kind{&kTMBDK_meterc, false}}) {
        SCOPED_TRACE(k.desc->name);
        Meter a = makeMeter(0.1, 5, 37, 0.002, 0.05, 0.3, k.bias);
        Meter b = makeMeter(0.1, 5, 37, 0.002, 0.05, 0.3, k.bias);
        TMBDKBufferHandle in = buffer(x);
        ctx->runJob(*k.desc, 1000, 0.0, a.history, a.state, in);
        int32_t pos = 0;
        for (int32_t len : {5, 100, 1, 36, 37, 300, 521}) {
            ctx->runJob(*k.desc, len, 0.0, b.history, b.state, tmbdkAdvance(in, pos));
            pos += len;
        }
        ASSERT_EQ(pos, 1000);
        auto fields = [](const TMBDKMeterState* st) {
            return std::vector<double>{st->m1,          st->m2,          st->f,
                                       st->q,           st->held,        st->e,
                                       st->x,           double(st->left), double(st->life),
                                       double(st->writePos), st->a1 + st->a2 + st->a3};
        };
        EXPECT_EQ(fields(state(a)), fields(state(b)));
        EXPECT_EQ(read(a.history, 5), read(b.history, 5));
        EXPECT_EQ(state(a)->left, 37 - 1000 % 37);
    }
}

// The reduction meter keeps minima; with bias it measures against the bias
// follower, which may start at 0 without producing NaN or infinity.
TEST_F(TMBDKMeterTest, ReductionMeterWithBiasStaysFinite)
{
    Meter m = makeMeter(0.0, 3, 16, 0.001, 0.01, 0.2, true);
    std::vector<double> x(64, 0.0);
    const std::vector<double> s = randomSignal(400, 32);
    x.insert(x.end(), s.begin(), s.end());
    for (int rep = 0; rep < 3; ++rep) {
        auto r = readSub(kTMBDK_metersubc, m, x, 1.0);
        EXPECT_TRUE(std::isfinite(r.first));
        EXPECT_TRUE(std::isfinite(r.second));
        EXPECT_LE(r.second, r.first + 1e-12);
    }
    const TMBDKMeterState* st = state(m);
    for (double v : {st->m1, st->f, st->q, st->e, st->held})
        EXPECT_TRUE(std::isfinite(v));
}

TEST_F(TMBDKMeterTest, DifferenceMeterRatios)
{
    // Without bias: sqrt(m1 / m2), 1 for a silent second input.
    Meter m = makeMeter(0.0, 2, 8, 0.01, 0.0, 0.1, false);
    TMBDKBufferHandle a = buffer(std::vector<double>(100, 0.5));
    TMBDKBufferHandle b = buffer(std::vector<double>(100, 0.0));
    ctx->runJob(kTMBDK_metersubd, 100, 0.0, m.history, m.state, m.result, a, b);
    EXPECT_EQ(read(m.result, 2), (std::vector<double>{1.0, 1.0}));
    TMBDKBufferHandle c = buffer(std::vector<double>(4000, 0.5));
    TMBDKBufferHandle d = buffer(std::vector<double>(4000, 0.25));
    ctx->runJob(kTMBDK_metersubd, 4000, 0.0, m.history, m.state, m.result, c, d);
    EXPECT_NEAR(ctx->bufferData(m.result)[0], 2.0, 1e-6);
    EXPECT_EQ(state(m)->left, 8); // no ticks without bias

    // With bias the normalised ratio settles at 1 too.
    Meter n = makeMeter(0.0, 2, 8, 0.01, 0.0, 0.1, true);
    TMBDKBufferHandle longA = buffer(std::vector<double>(60000, 0.5));
    TMBDKBufferHandle longB = buffer(std::vector<double>(60000, 0.0));
    ctx->runJob(kTMBDK_metersubd, 60000, 0.0, n.history, n.state, n.result, longA, longB);
    EXPECT_NEAR(ctx->bufferData(n.result)[0], 1.0, 1e-6);
    EXPECT_NEAR(ctx->bufferData(n.result)[1], 1.0, 1e-6);
    EXPECT_EQ(state(n)->left, 8 - 60000 % 8);

    // From V0 = 0 (bias follower at 0) nothing turns NaN or infinite.
    Meter z = makeMeter(0.0, 2, 8, 0.01, 0.0, 0.1, true);
    ctx->runJob(kTMBDK_metersubd, 100, 0.0, z.history, z.state, z.result, b, b);
    ctx->runJob(kTMBDK_metersubd, 100, 0.0, z.history, z.state, z.result, a, b);
    ctx->runJob(kTMBDK_metersubd, 4000, 0.0, z.history, z.state, z.result, c, d);
    for (double v : read(z.result, 2))
        EXPECT_TRUE(std::isfinite(v));
}

TEST_F(TMBDKMeterTest, AntiDenormalNoise)
{
    const int32_t n = 1000;
    TMBDKBufferHandle noise = acquire(4);
    *ctx->bufferAs<uint32_t>(noise) = 12345;
    TMBDKBufferHandle out = acquire(n * 8);
    ctx->runJob(kTMBDK_denormn, n, 0.0, out, noise);
    uint32_t s = 12345;
    int plus = 0;
    for (int i = 0; i < n; ++i) {
        s = s * 30013u + 30011u;
        const double v = ctx->bufferData(out)[i];
        ASSERT_EQ(v, (s & 0x800000u) ? 1e-11 : -1e-11) << i;
        plus += v > 0;
    }
    EXPECT_EQ(*ctx->bufferAs<uint32_t>(noise), s);
    EXPECT_GT(plus, 400);
    EXPECT_LT(plus, 600);

    // Added to silence: -1e-11 or 1.0000000000000041e-11.
    TMBDKBufferHandle zero = buffer(std::vector<double>(n, 0.0));
    ctx->runJob(kTMBDK_denorm, n, 0.0, out, noise, zero);
    for (int i = 0; i < n; ++i) {
        s = s * 30013u + 30011u;
        ASSERT_EQ(ctx->bufferData(out)[i], (s & 0x800000u) ? 1.0000000000000041e-11 : -1e-11) << i;
    }
    const uint32_t before = *ctx->bufferAs<uint32_t>(noise);
    ctx->runJob(kTMBDK_denorm, 0, 0.0, out, noise, zero);
    EXPECT_EQ(*ctx->bufferAs<uint32_t>(noise), before);
}

TEST_F(TMBDKMeterTest, MidSideRoundTrip)
{
    const std::vector<double> L = randomSignal(257, 33), R = randomSignal(257, 34);
    TMBDKBufferHandle hl = buffer(L), hr = buffer(R);
    TMBDKBufferHandle m = acquire(257 * 8), s = acquire(257 * 8);
    ctx->runJob(kTMBDK_msenc, 257, 0.0, m, s, hl, hr);
    for (int i = 0; i < 257; ++i) {
        EXPECT_NEAR(ctx->bufferData(m)[i], (L[i] + R[i]) / 2, 1e-15);
        EXPECT_NEAR(ctx->bufferData(s)[i], (L[i] - R[i]) / 2, 1e-15);
    }
    // Decoding in place over the coded buffers restores the channels.
    ctx->runJob(kTMBDK_msdec, 257, 0.0, m, s, m, s);
    for (int i = 0; i < 257; ++i) {
        EXPECT_NEAR(ctx->bufferData(m)[i], L[i], 1e-15);
        EXPECT_NEAR(ctx->bufferData(s)[i], R[i], 1e-15);
    }
    // Encoding in place as well.
    ctx->runJob(kTMBDK_msenc, 257, 0.0, hl, hr, hl, hr);
    EXPECT_NEAR(ctx->bufferData(hl)[5], (L[5] + R[5]) / 2, 1e-15);
    EXPECT_NEAR(ctx->bufferData(hr)[5], (L[5] - R[5]) / 2, 1e-15);
}

TEST_F(TMBDKMeterTest, RateChangesMatchReferences)
{
    for (int32_t n : {1, 2, 3, 101}) {
        const std::vector<double> x = randomSignal(size_t(n), 35 + uint32_t(n));
        TMBDKBufferHandle in = buffer(x);
        TMBDKBufferHandle up = buffer(std::vector<double>(size_t(2 * n + 1), 9.0));
        ctx->runJob(kTMBDK_interp2, n, 0.0, up, in);
        std::vector<double> expectUp(size_t(2 * n + 1), 9.0);
        for (int i = 0; i < n; ++i)
            expectUp[size_t(2 * i)] = x[size_t(i)] + x[size_t(i)], expectUp[size_t(2 * i + 1)] = 0.0;
        EXPECT_EQ(read(up, 2 * n + 1), expectUp) << n;

        TMBDKBufferHandle even = buffer(std::vector<double>(size_t(n + 1), 9.0));
        TMBDKBufferHandle odd = acquire(n * 8);
        ctx->runJob(kTMBDK_decim2, n, 0.0, even, up);
        ctx->runJob(kTMBDK_decim2s, n, 0.0, odd, up);
        std::vector<double> twice(x);
        for (double& v : twice)
            v = v + v;
        twice.push_back(9.0);
        EXPECT_EQ(read(even, n + 1), twice) << n;
        EXPECT_EQ(read(odd, n), std::vector<double>(size_t(n), 0.0)) << n;

        // In place, both ways.
        TMBDKBufferHandle io = buffer(x, n);
        ctx->runJob(kTMBDK_interp2, n, 0.0, io, io);
        EXPECT_EQ(read(io, 2 * n), std::vector<double>(expectUp.begin(), expectUp.begin() + 2 * n)) << n;
        ctx->runJob(kTMBDK_decim2, n, 0.0, io, io);
        twice.pop_back();
        EXPECT_EQ(read(io, n), twice) << n;
    }
}

} // namespace

// Level meters side by side (two, three, four, five and eight: each form
// of lanes and a last meter alone), each with its own times and hold window
// but ticks of one length: states, histories and readings keep the kernel's
// bits per meter, across tick boundaries and steps of odd lengths. Meters at
// different places of their ticks do not pair.
TEST_F(TMBDKMeterTest, LevelMetersSideBySideGiveEachTheKernelsBits)
{
    for (int32_t count : {2, 3, 4, 5, 8}) {
        SCOPED_TRACE(count);
        std::vector<std::vector<double>> x;
        std::vector<Meter> kernel, lanes;
        std::vector<TMBDKBufferHandle> in;
        for (int32_t k = 0; k < count; ++k) {
            x.push_back(randomSignal(4400, 50 + k, 1.0 + k));
            const int32_t H = 3 + k % 3;
            const double t1 = k % 2 ? 0.3 : 0.01, t2 = k % 2 ? 0.00001 : 0.3, v0 = 0.1 * k;
            kernel.push_back(makeMeter(v0, H, 37, t1, t2, 1.0, false));
            lanes.push_back(makeMeter(v0, H, 37, t1, t2, 1.0, false));
            in.push_back(buffer(x.back()));
            ASSERT_TRUE(tmbdkMeterCanPair(state(lanes[0]), state(lanes.back())));
        }
        int32_t at = 0;
        for (int32_t n : {1, 2, 3, 127, 4096, 171}) {
            std::vector<TMBDKMeterState*> st;
            std::vector<double*> history;
            std::vector<const double*> from;
            for (int32_t k = 0; k < count; ++k) {
                ctx->runJob(kTMBDK_metersub, n, 2.0, kernel[k].history, kernel[k].state, kernel[k].result,
                            tmbdkAdvance(in[k], at));
                st.push_back(state(lanes[k]));
                history.push_back(ctx->bufferData(lanes[k].history));
                from.push_back(x[k].data() + at);
            }
            tmbdkMeterLanes(st.data(), history.data(), from.data(), count, n);
            at += n;
            SCOPED_TRACE(at);
            for (int32_t k = 0; k < count; ++k) {
                const TMBDKMeterState *sp = state(lanes[k]), *sk = state(kernel[k]);
                EXPECT_EQ(0, std::memcmp(&sp->m1, &sk->m1, 8)) << k;
                EXPECT_EQ(0, std::memcmp(&sp->f, &sk->f, 8)) << k;
                EXPECT_EQ(0, std::memcmp(&sp->e, &sk->e, 8)) << k;
                EXPECT_EQ(0, std::memcmp(&sp->held, &sk->held, 8)) << k;
                EXPECT_EQ(0, std::memcmp(&sp->x, &sk->x, 8)) << k;
                EXPECT_EQ(sp->left, sk->left) << k;
                EXPECT_EQ(sp->life, sk->life) << k;
                EXPECT_EQ(sp->writePos, sk->writePos) << k;
                EXPECT_EQ(read(lanes[k].history, sk->hCount), read(kernel[k].history, sk->hCount)) << k;
                double reading[2];
                tmbdkMeterReading(sp, 2.0, reading);
                EXPECT_EQ(0, std::memcmp(reading, ctx->bufferData(kernel[k].result), 16)) << k;
            }
        }
        for (TMBDKBufferHandle h : in)
            ctx->releaseBuffer(h);
    }
    Meter fresh = makeMeter(0.0, 3, 37, 0.01, 0.3, 1.0, false), other = makeMeter(0.0, 3, 37, 0.01, 0.3, 1.0, false);
    Meter shorter = makeMeter(0.0, 3, 36, 0.01, 0.3, 1.0, false);
    std::vector<double> x = randomSignal(10, 1);
    TMBDKMeterState* st[1] = {state(fresh)};
    double* history[1] = {ctx->bufferData(fresh.history)};
    const double* from[1] = {x.data()};
    tmbdkMeterLanes(st, history, from, 1, 10);
    EXPECT_FALSE(tmbdkMeterCanPair(state(fresh), state(other)));   // inside a tick against a fresh one
    EXPECT_FALSE(tmbdkMeterCanPair(state(other), state(shorter)));
}

// The anti-denormal noise: each sample steps the generator s = 30013 s +
// 30011 (mod 2^32) once and adds its bit 23 as 2e-11 beside the -1e-11
// offset; the noise alone is that bit scaled to +-1e-11. Steps of odd
// lengths (across the vector forms' blocks of 8, 16 and 32), run after one
// another, give the bits of the generator stepped sample by sample from
// where the last step left it: through the job and through every form the
// processor runs.
TEST_F(TMBDKMeterTest, DenormalNoiseFollowsItsGeneratorSampleBySample)
{
    const std::vector<double> x = randomSignal(6000, 70);
    const std::vector<int32_t> steps = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127, 512, 0, 6, 4096};
    // The level's form, or the job (level -1).
    for (int32_t level = -1; level < kTMBDKLevelCount; ++level) {
        const TMBDKForms* forms = level < 0 ? nullptr : tmbdkFormsAt(TMBDKLevel(level));
        if (level >= 0 && !forms)
            continue;
        for (const bool withInput : {true, false}) {
            SCOPED_TRACE(forms ? forms->name : "job");
            TMBDKBufferHandle noise = acquire(4);
            *ctx->bufferAs<uint32_t>(noise) = 12345u;
            uint32_t s = 12345u;
            int32_t at = 0;
            for (int32_t n : steps) {
                SCOPED_TRACE(at);
                TMBDKBufferHandle in = buffer(std::vector<double>(x.begin() + at, x.begin() + at + std::max(n, 1)));
                TMBDKBufferHandle out = acquire(std::max(n, 1) * 8);
                if (forms)
                    forms->denormRun(ctx->bufferAs<uint32_t>(noise), withInput ? ctx->bufferData(in) : nullptr,
                                     ctx->bufferData(out), n);
                else if (withInput)
                    ctx->runJob(kTMBDK_denorm, n, 0.0, out, noise, in);
                else
                    ctx->runJob(kTMBDK_denormn, n, 0.0, out, noise);
                const double* y = ctx->bufferData(out);
                for (int32_t i = 0; i < n; ++i) {
                    s = s * 30013u + 30011u;
                    const bool bit = (s >> 23) & 1u;
                    const double want = withInput
                                            ? (x[size_t(at + i)] - 1e-11) + (bit ? 0x1p23 * 2.38418579101563e-18 : 0.0)
                                            : (bit ? 2e-11 : 0.0) - 1e-11;
                    ASSERT_EQ(std::memcmp(&y[i], &want, sizeof(double)), 0) << withInput << ", sample " << i;
                }
                EXPECT_EQ(*ctx->bufferAs<uint32_t>(noise), s);
                at += n;
                ctx->releaseBuffer(in);
                ctx->releaseBuffer(out);
            }
            ctx->releaseBuffer(noise);
        }
    }
}

// Difference meters side by side (two, three, four, five and eight), with
// the bias and without it, each on its own pair of inputs with its own times
// and hold window but ticks of one length: states, histories and readings
// keep the kernel's bits per meter, across ticks and steps of odd lengths,
// with a vanishing second input (its ratios fall back to 1) on one of them.
TEST_F(TMBDKMeterTest, DifferenceMetersSideBySideGiveEachTheKernelsBits)
{
    for (const bool bias : {true, false}) {
        for (int32_t count : {2, 3, 4, 5, 8}) {
            SCOPED_TRACE(testing::Message() << count << (bias ? " with bias" : " without bias"));
            std::vector<std::vector<double>> xa, xb;
            std::vector<Meter> kernel, lanes;
            std::vector<TMBDKBufferHandle> ina, inb;
            for (int32_t k = 0; k < count; ++k) {
                xa.push_back(randomSignal(4400, 80 + k, 1.0 + k));
                xb.push_back(k == 1 ? std::vector<double>(4400, 0.0) : randomSignal(4400, 90 + k, 0.5 + 0.25 * k));
                const int32_t H = 3 + k % 3;
                const double t1 = k % 2 ? 0.03 : 0.001, t3 = k % 2 ? 0.2 : 0.01, v0 = k == 1 ? 0.0 : 1.0 + 0.1 * k;
                kernel.push_back(makeMeter(v0, H, 37, t1, 0.3, t3, bias));
                lanes.push_back(makeMeter(v0, H, 37, t1, 0.3, t3, bias));
                ina.push_back(buffer(xa.back()));
                inb.push_back(buffer(xb.back()));
            }
            int32_t at = 0;
            for (int32_t n : {1, 2, 3, 127, 4096, 171}) {
                std::vector<TMBDKMeterState*> st;
                std::vector<double*> history;
                std::vector<const double*> a, b;
                for (int32_t k = 0; k < count; ++k) {
                    ctx->runJob(kTMBDK_metersubd, n, 1.0, kernel[k].history, kernel[k].state, kernel[k].result,
                                tmbdkAdvance(ina[k], at), tmbdkAdvance(inb[k], at));
                    st.push_back(state(lanes[k]));
                    history.push_back(ctx->bufferData(lanes[k].history));
                    a.push_back(xa[k].data() + at);
                    b.push_back(xb[k].data() + at);
                }
                tmbdkMeterDiffLanes(st.data(), history.data(), a.data(), b.data(), count, n);
                at += n;
                SCOPED_TRACE(at);
                for (int32_t k = 0; k < count; ++k) {
                    expectSameBits(lanes[k], kernel[k], k);
                    double reading[2];
                    tmbdkMeterDiffReading(state(lanes[k]), reading);
                    EXPECT_EQ(0, std::memcmp(reading, ctx->bufferData(kernel[k].result), 16)) << k;
                }
            }
            // The meter with the silent second input (from a level of 0)
            // divided by 0 throughout: each ratio is the neutral 1 (without
            // the bias the reading itself).
            EXPECT_EQ(state(lanes[1])->m2, 0.0);
            double reading[2];
            tmbdkMeterDiffReading(state(lanes[1]), reading);
            if (!bias) {
                EXPECT_EQ(reading[0], 1.0);
            }
            for (TMBDKBufferHandle h : ina)
                ctx->releaseBuffer(h);
            for (TMBDKBufferHandle h : inb)
                ctx->releaseBuffer(h);
        }
    }
}

// Inputs of a level meter that take the follower's two ways: a single peak
// followed by silence (the follower falls by its release all along and never
// meets the mean square again), a rising ramp (the follower takes the mean
// square at every sample) and silence from a level of 0 (mean square and
// follower equal throughout).
std::vector<double> peakThenSilence(size_t n)
{
    std::vector<double> x(n, 0.0);
    x[5] = 3.0;
    return x;
}
std::vector<double> risingRamp(size_t n)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.001 * double(i + 1);
    return x;
}

// The level follower written out sample by sample: the mean square m1 and
// the follower f, which takes m1 when m1 exceeds it and otherwise moves
// towards it by the release coefficient.
void followerReference(const double* x, int32_t n, double a1, double a2, double& m1, double& f)
{
    for (int32_t i = 0; i < n; ++i) {
        const double p = x[i] * x[i];
        m1 = m1 + (p - m1) * a1;
        if (m1 > f)
            f = m1;
        else
            f = f + (m1 - f) * a2;
    }
}

// A meter batch: level meters and difference meters without the bias (each
// two lanes, its mean squares of A and of B) mixed in one loop, at every
// form level, in counts that fill one vector, several, and more than one
// loop takes, with ticks long and short (runs of the batch shorter and
// longer than its groups of samples); one level meter's input diverges (an
// infinity, then NaN) beside healthy ones, one falls after a peak and one
// rises throughout. Each meter keeps the bits its own kernel gives it,
// across ticks and steps of odd lengths, and the mean square and follower
// of the written-out recursion.
TEST_F(TMBDKMeterTest, MeterBatchGivesEachLaneItsKernelsBits)
{
    struct Case {
        int32_t levels, differences, tick;
    };
    for (const TMBDKLevel level : {TMBDKLevel::Scalar, TMBDKLevel::SSE2, TMBDKLevel::AVX2, TMBDKLevel::AVX512}) {
        const TMBDKForms* form = tmbdkFormsAt(level);
        if (!form)
            continue;
        for (const Case c : {Case{1, 0, 37}, Case{0, 1, 37}, Case{3, 1, 37}, Case{10, 2, 37}, Case{13, 5, 37},
                             Case{9, 0, 6}, Case{8, 4, 6}, Case{10, 2, 4096}}) {
            SCOPED_TRACE(testing::Message() << form->name << " " << c.levels << " level, " << c.differences
                                            << " difference meters, ticks of " << c.tick);
            const int32_t count = c.levels + c.differences;
            std::vector<std::vector<double>> xa, xb;
            std::vector<Meter> kernel, batch;
            std::vector<TMBDKBufferHandle> ina, inb;
            std::vector<double> refM1, refF;
            for (int32_t k = 0; k < count; ++k) {
                const bool diff = k >= c.levels;
                xa.push_back(randomSignal(4400, 30 + k, 1.0 + 0.5 * k));
                xb.push_back(randomSignal(4400, 60 + k, 0.75));
                if (k == 1 && !diff) {
                    xa.back()[200] = INFINITY;
                    xa.back()[300] = NAN;
                }
                if (k == 2 && !diff)
                    xa.back() = peakThenSilence(4400);
                if (k == 3 && !diff)
                    xa.back() = risingRamp(4400);
                if (k == 4 && !diff)
                    xa.back().assign(4400, 0.0);
                const int32_t H = 2 + k % 4;
                const double t1 = k % 2 ? 0.3 : 0.002, t2 = k % 3 ? 0.75 : 0.00001;
                const double v0 = diff ? 1.0 : k == 4 ? 0.0 : 0.05 * k;
                kernel.push_back(makeMeter(v0, H, c.tick, t1, t2, 1.0, false));
                batch.push_back(makeMeter(v0, H, c.tick, t1, t2, 1.0, false));
                refM1.push_back(v0);
                refF.push_back(v0);
                ina.push_back(buffer(xa.back()));
                inb.push_back(buffer(xb.back()));
            }
            int32_t at = 0;
            for (int32_t n : {1, 2, 3, 127, 4096}) {
                std::vector<TMBDKMeterLane> lanes;
                for (int32_t k = 0; k < count; ++k) {
                    TMBDKMeterState* st = state(batch[k]);
                    if (k < c.levels) {
                        ctx->runJob(kTMBDK_metersub, n, 1.0, kernel[k].history, kernel[k].state, kernel[k].result,
                                    tmbdkAdvance(ina[k], at));
                        lanes.push_back({st, ctx->bufferData(batch[k].history), xa[k].data() + at, &st->m1});
                    } else {
                        ctx->runJob(kTMBDK_metersubd, n, 1.0, kernel[k].history, kernel[k].state, kernel[k].result,
                                    tmbdkAdvance(ina[k], at), tmbdkAdvance(inb[k], at));
                        lanes.push_back({st, nullptr, xa[k].data() + at, &st->m1});
                        lanes.push_back({st, nullptr, xb[k].data() + at, &st->m2});
                    }
                }
                tmbdkMeterBatchAt(*form, lanes.data(), int32_t(lanes.size()), n);
                for (int32_t k = 0; k < c.levels; ++k)
                    followerReference(xa[k].data() + at, n, state(batch[k])->a1, state(batch[k])->a2, refM1[k],
                                      refF[k]);
                at += n;
                SCOPED_TRACE(at);
                for (int32_t k = 0; k < count; ++k)
                    expectSameBits(batch[k], kernel[k], k);
                for (int32_t k = 0; k < c.levels; ++k) {
                    EXPECT_TRUE(sameBits(state(batch[k])->m1, refM1[k])) << k;
                    EXPECT_TRUE(sameBits(state(batch[k])->f, refF[k])) << k;
                }
            }
            // After the peak the follower stays above the mean square (it
            // falls by its release); on the ramp it is the mean square; in
            // silence from 0 both stay 0.
            if (c.levels > 4) {
                EXPECT_GT(state(batch[2])->f, state(batch[2])->m1);
                EXPECT_EQ(state(batch[3])->f, state(batch[3])->m1);
                EXPECT_EQ(state(batch[4])->f, 0.0);
                EXPECT_EQ(state(batch[4])->m1, 0.0);
            }
            // The diverging meter reads no number; its neighbours do.
            if (c.levels > 2) {
                EXPECT_FALSE(std::isfinite(state(batch[1])->m1));
                EXPECT_TRUE(std::isfinite(state(batch[0])->m1));
                EXPECT_TRUE(std::isfinite(state(batch[2])->m1));
            }
            for (TMBDKBufferHandle h : ina)
                ctx->releaseBuffer(h);
            for (TMBDKBufferHandle h : inb)
                ctx->releaseBuffer(h);
        }
    }
}
