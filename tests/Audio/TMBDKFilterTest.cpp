#include "Audio/TMBDKFilter.h"

#include "TMBDKTestSupport.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include <xmmintrin.h>

using namespace tmb;

namespace {

using Coeffs = std::array<double, 5>; // b0, b1, b2, a1, a2

// The biquad with a coefficient fade as described: closed-form weights
// w_j = 0.5 cos(j pi / N), a running filter on blended coefficients and a
// second filter on the old ones, cross-faded.
struct BiquadRef {
    double c[5], t[5], p[5];
    double s1 = 0, s2 = 0, s1b = 0, s2b = 0;
    int fadeLen, pos = -1; // pos: sample index within the fade, -1 none
    bool pending = false;

    BiquadRef(const Coeffs& k, int n) : fadeLen(n) { set(c, k); }
    static void set(double* d, const Coeffs& k) { d[0] = k[0], d[1] = k[1], d[2] = k[2], d[3] = -k[3], d[4] = -k[4]; }
    static double y(const double* k, double w, double s1, double s2) { return (k[0] * w + k[1] * s1) + k[2] * s2; }
    void update(const Coeffs& k)
    {
        if (pos >= 0) {
            set(p, k);
            pending = true;
            return;
        }
        set(t, k);
        startFade();
    }
    void startFade()
    {
        pos = 0;
        s1b = s1;
        s2b = s2;
    }
    double step(double x)
    {
        if (pos < 0) {
            double w = (c[3] * s1 + c[4] * s2) + x;
            double out = y(c, w, s1, s2);
            s2 = s1, s1 = w;
            return out;
        }
        const double fw = 0.5 * std::cos(pos * M_PI / fadeLen);
        const double B = 0.5 - fw, A = 0.5 + fw;
        double bc[5];
        for (int m = 0; m < 5; ++m)
            bc[m] = t[m] * B + c[m] * A;
        double wr = (bc[3] * s1 + bc[4] * s2) + x;
        double yr = y(bc, wr, s1, s2);
        s2 = s1, s1 = wr;
        double wo = (c[3] * s1b + c[4] * s2b) + x;
        double yo = y(c, wo, s1b, s2b);
        s2b = s1b, s1b = wo;
        if (++pos == fadeLen) {
            for (int m = 0; m < 5; ++m)
                c[m] = t[m];
            pos = -1;
            if (pending) {
                for (int m = 0; m < 5; ++m)
                    t[m] = p[m];
                pending = false;
                startFade();
            }
        }
        return yr * B + yo * A;
    }
};

const Coeffs kLow = {0.0200833655642112, 0.0401667311284225, 0.0200833655642112, -1.5610180758007182,
                     0.6413515380575631};
const Coeffs kHigh = {0.8005999, -1.6011998, 0.8005999, -1.5610181, 0.6413515};
const Coeffs kPeak = {1.05, -1.7, 0.72, -1.7, 0.77};

class TMBDKFilterTest : public TMBDKFixture {
protected:
    TMBDKBufferHandle coeffBuffer(const Coeffs& k) { return buffer(std::vector<double>(k.begin(), k.end())); }
    TMBDKBufferHandle biquad(const Coeffs& k, double fs, const TMBDKKernelDesc& init = kTMBDK_fltbiqi)
    {
        TMBDKBufferHandle st = acquire(200);
        TMBDKBufferHandle cb = coeffBuffer(k);
        ctx->runJob(init, 0, fs, st, cb);
        ctx->releaseBuffer(cb);
        return st;
    }
    void update(TMBDKBufferHandle st, const Coeffs& k)
    {
        TMBDKBufferHandle cb = coeffBuffer(k);
        ctx->runJob(kTMBDK_fltbiqu, 0, 0.0, st, cb);
        ctx->releaseBuffer(cb);
    }
    // Runs the processing kernel over `in` in blocks of the given lengths (cycled).
    std::vector<double> process(const TMBDKKernelDesc& desc, TMBDKBufferHandle st, const std::vector<double>& in,
                                const std::vector<int32_t>& blocks)
    {
        const int32_t n = int32_t(in.size());
        TMBDKBufferHandle hin = buffer(in);
        TMBDKBufferHandle hout = acquire(n * 8);
        int32_t pos = 0;
        for (size_t b = 0; pos < n; ++b) {
            int32_t len = std::min(blocks[b % blocks.size()], n - pos);
            ctx->runJob(desc, len, 0.0, tmbdkAdvance(hout, pos), st, tmbdkAdvance(hin, pos));
            pos += len;
        }
        std::vector<double> out = read(hout, n);
        ctx->releaseBuffer(hin);
        ctx->releaseBuffer(hout);
        return out;
    }
};

TEST_F(TMBDKFilterTest, FadeLengthsFollowTheRate)
{
    struct Row {
        double fs;
        int32_t biquad, firstOrder;
    };
    const Row rows[] = {{44100, 1103, 662}, {48000, 1200, 720}, {88200, 2205, 1323},
                        {96000, 2400, 1440}, {0, 1, 1},         {std::nan(""), 1, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fs);
        TMBDKBufferHandle bq = biquad(kLow, r.fs);
        EXPECT_EQ(ctx->bufferAs<TMBDKBiquadState>(bq)->fadeLen, r.biquad);
        TMBDKBufferHandle fo = acquire(104);
        TMBDKBufferHandle cb = buffer({0.0, 1.0, -0.1});
        ctx->runJob(kTMBDK_fltlphp1i, 0, r.fs, fo, cb);
        EXPECT_EQ(ctx->bufferAs<TMBDKFirstOrderState>(fo)->fadeLen, r.firstOrder);
    }
}

// A coefficient fade ends exactly N_bq samples after the update, however the
// samples are cut into blocks, and follows the described blend.
TEST_F(TMBDKFilterTest, BiquadFadeIsContinuousAcrossBlocks)
{
    for (double fs : {44100.0, 48000.0}) {
        SCOPED_TRACE(fs);
        const int32_t N = fs == 44100.0 ? 1103 : 1200;
        const std::vector<double> x = randomSignal(N + 400, 5);
        const std::vector<double> pre = randomSignal(64, 6);
        std::vector<double> outs[3];
        const std::vector<int32_t> splits[3] = {{N + 400}, {1, 127, 512, 3}, {N - 1, 1, 1}};
        for (int v = 0; v < 3; ++v) {
            TMBDKBufferHandle st = biquad(kLow, fs);
            process(kTMBDK_fltbiqcommon, st, pre, {64});
            update(st, kPeak);
            TMBDKBiquadState* s = ctx->bufferAs<TMBDKBiquadState>(st);
            EXPECT_EQ(s->counter, N);
            outs[v] = process(kTMBDK_fltbiqcommon, st, std::vector<double>(x.begin(), x.begin() + N - 1), splits[v]);
            EXPECT_EQ(s->counter, 1);
            auto rest = process(kTMBDK_fltbiqcommon, st, std::vector<double>(x.begin() + N - 1, x.end()), splits[v]);
            EXPECT_EQ(s->counter, 0);
            EXPECT_EQ(s->c[3], -kPeak[3]);
            outs[v].insert(outs[v].end(), rest.begin(), rest.end());
        }
        EXPECT_EQ(outs[1], outs[0]);
        EXPECT_EQ(outs[2], outs[0]);

        BiquadRef ref(kLow, N);
        for (double v : pre)
            ref.step(v);
        ref.update(kPeak);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(outs[0][i], ref.step(x[i]), 1e-9) << i;
    }
}

TEST_F(TMBDKFilterTest, BiquadUpdatesDuringAFadeWaitAndOnlyTheLastCounts)
{
    const int32_t N = 1103;
    TMBDKBufferHandle st = biquad(kLow, 44100);
    TMBDKBiquadState* s = ctx->bufferAs<TMBDKBiquadState>(st);
    const std::vector<double> x = randomSignal(3 * N, 8);
    update(st, kHigh);
    process(kTMBDK_fltbiqcommon, st, std::vector<double>(x.begin(), x.begin() + 10), {10});
    update(st, kPeak); // replaced by the next one
    update(st, kLow);
    EXPECT_EQ(s->counter, N - 10);
    EXPECT_EQ(s->pending, 1);
    process(kTMBDK_fltbiqcommon, st, std::vector<double>(x.begin() + 10, x.begin() + N), {300});
    // The first fade has ended and the pending one started at once.
    EXPECT_EQ(s->counter, N);
    EXPECT_EQ(s->pending, 0);
    EXPECT_EQ(s->c[0], kHigh[0]);
    EXPECT_EQ(s->t[0], kLow[0]);
    process(kTMBDK_fltbiqcommon, st, std::vector<double>(x.begin() + N, x.begin() + 2 * N), {500});
    EXPECT_EQ(s->counter, 0);
    EXPECT_EQ(s->c[0], kLow[0]);
    EXPECT_EQ(s->c[4], -kLow[4]);

    // Against the reference with the same sequence of events.
    TMBDKBufferHandle st2 = biquad(kLow, 44100);
    BiquadRef ref(kLow, N);
    update(st2, kHigh);
    ref.update(kHigh);
    auto a = process(kTMBDK_fltbiqcommon, st2, std::vector<double>(x.begin(), x.begin() + 10), {10});
    update(st2, kPeak), update(st2, kLow);
    ref.update(kPeak), ref.update(kLow);
    auto b = process(kTMBDK_fltbiqcommon, st2, std::vector<double>(x.begin() + 10, x.end()), {64});
    a.insert(a.end(), b.begin(), b.end());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(a[i], ref.step(x[i]), 1e-9) << i;
}

// After a fade the filter is the new biquad, continuing from the state that
// evolved under the blended coefficients.
TEST_F(TMBDKFilterTest, AfterAFadeTheNewBiquadRuns)
{
    TMBDKBufferHandle st = biquad(kLow, 44100);
    update(st, kHigh);
    process(kTMBDK_fltbiqcommon, st, randomSignal(1103, 9), {256});
    TMBDKBiquadState* s = ctx->bufferAs<TMBDKBiquadState>(st);
    double s1 = s->s1, s2 = s->s2;
    const std::vector<double> x = randomSignal(100, 10);
    auto out = process(kTMBDK_fltbiqcommon, st, x, {100});
    for (size_t i = 0; i < x.size(); ++i) {
        double w = (-kHigh[3] * s1 + -kHigh[4] * s2) + x[i];
        double y = (kHigh[0] * w + kHigh[1] * s1) + kHigh[2] * s2;
        s2 = s1, s1 = w;
        EXPECT_EQ(out[i], y) << i;
    }
}

// The shaped kernels agree with the general one for coefficients of their
// shape, also through a fade.
TEST_F(TMBDKFilterTest, ShapedBiquadKernelsMatchTheGeneralForm)
{
    struct Row {
        const TMBDKKernelDesc* desc;
        Coeffs from, to;
    };
    const Row rows[] = {
        {&kTMBDK_fltbiqlp, {0.02, 0.04, 0.02, -1.56, 0.64}, {0.1, 0.2, 0.1, -0.9, 0.3}},
        {&kTMBDK_fltbiqhp, {0.8, -1.6, 0.8, -1.56, 0.64}, {0.6, -1.2, 0.6, -0.9, 0.3}},
        {&kTMBDK_fltbiqbp, {0.1, 0.0, -0.1, -1.7, 0.8}, {0.2, 0.0, -0.2, -1.2, 0.6}},
        {&kTMBDK_fltbiqnotch, {0.9, -1.7, 0.9, -1.7, 0.8}, {0.8, -1.2, 0.8, -1.2, 0.6}},
    };
    const std::vector<double> x = randomSignal(2000, 12);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.desc->name);
        TMBDKBufferHandle a = biquad(r.from, 44100), b = biquad(r.from, 44100);
        auto ya = process(*r.desc, a, std::vector<double>(x.begin(), x.begin() + 500), {500});
        auto yb = process(kTMBDK_fltbiqcommon, b, std::vector<double>(x.begin(), x.begin() + 500), {500});
        update(a, r.to);
        update(b, r.to);
        auto za = process(*r.desc, a, std::vector<double>(x.begin() + 500, x.end()), {333});
        auto zb = process(kTMBDK_fltbiqcommon, b, std::vector<double>(x.begin() + 500, x.end()), {333});
        ya.insert(ya.end(), za.begin(), za.end());
        yb.insert(yb.end(), zb.begin(), zb.end());
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(ya[i], yb[i], 1e-12) << i;
        // And against the reference on its own: 1103 fade samples at 44100 Hz.
        BiquadRef ref(r.from, 1103);
        for (size_t i = 0; i < x.size(); ++i) {
            if (i == 500)
                ref.update(r.to);
            ASSERT_NEAR(ya[i], ref.step(x[i]), 1e-9) << r.desc->name << " departs from the reference at " << i;
        }
    }
}

// First-order: the smoothing coefficient c = 1 + k (and h = g / k) fades
// over N_1 samples; one state only.
TEST_F(TMBDKFilterTest, FirstOrderFadeIsContinuousAcrossBlocks)
{
    for (double fs : {44100.0, 48000.0}) {
        SCOPED_TRACE(fs);
        const int32_t N = fs == 44100.0 ? 662 : 720;
        const double from[3] = {0.0, 0.5, -0.2}, to[3] = {0.0, 0.25, -0.05};
        const std::vector<double> x = randomSignal(N + 200, 13);
        std::vector<double> outs[2];
        const std::vector<int32_t> splits[2] = {{N + 200}, {3, 61, 200}};
        for (int v = 0; v < 2; ++v) {
            TMBDKBufferHandle st = acquire(104);
            TMBDKBufferHandle c0 = buffer({from[0], from[1], from[2]}), c1 = buffer({to[0], to[1], to[2]});
            ctx->runJob(kTMBDK_fltlphp1i, 0, fs, st, c0);
            ctx->runJob(kTMBDK_fltlphp1u, 0, 0.0, st, c1);
            TMBDKFirstOrderState* s = ctx->bufferAs<TMBDKFirstOrderState>(st);
            EXPECT_EQ(s->counter, N);
            outs[v] = process(kTMBDK_flthp1g, st, std::vector<double>(x.begin(), x.begin() + N - 1), splits[v]);
            EXPECT_EQ(s->counter, 1);
            auto rest = process(kTMBDK_flthp1g, st, std::vector<double>(x.begin() + N - 1, x.end()), splits[v]);
            EXPECT_EQ(s->counter, 0);
            EXPECT_EQ(s->c, 1.0 + to[2]);
            EXPECT_EQ(s->h, to[1] / to[2]);
            outs[v].insert(outs[v].end(), rest.begin(), rest.end());
        }
        EXPECT_EQ(outs[1], outs[0]);

        double c = 1.0 + from[2], h = from[1] / from[2], tc = 1.0 + to[2], th = to[1] / to[2], s = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            double cb = c, hb = h;
            if (int(i) < N) {
                const double w = 0.5 * std::cos(i * M_PI / N);
                cb = (0.5 - w) * tc + (w + 0.5) * c;
                hb = (0.5 - w) * th + (w + 0.5) * h;
            } else {
                cb = tc, hb = th;
            }
            s = s + (x[i] - s) * cb;
            ASSERT_NEAR(outs[0][i], (x[i] - s) * hb, 1e-9) << i;
        }
    }
}

TEST_F(TMBDKFilterTest, FirstOrderOutputs)
{
    TMBDKBufferHandle coeffs = buffer({0.0, 2.0, -0.01});
    TMBDKBufferHandle lp = acquire(104), hp = acquire(104);
    ctx->runJob(kTMBDK_fltlphp1i, 0, 44100, lp, coeffs);
    ctx->runJob(kTMBDK_fltlphp1i, 0, 44100, hp, coeffs);
    const std::vector<double> dc(5000, 0.7);
    auto l = process(kTMBDK_fltlp1, lp, dc, {5000});
    auto h = process(kTMBDK_flthp1, hp, dc, {5000});
    EXPECT_EQ(l[0], 0.7 * 0.99);
    for (size_t i = 0; i < dc.size(); ++i)
        ASSERT_EQ(h[i], dc[i] - l[i]);
    EXPECT_NEAR(l.back(), 0.7, 1e-12);
    EXPECT_NEAR(h.back(), 0.0, 1e-12);

    // k = 0 has no high-pass gain g / k: the gain is 0 and nothing turns NaN.
    TMBDKBufferHandle zero = buffer({0.0, 1.0, 0.0});
    TMBDKBufferHandle g = acquire(104);
    ctx->runJob(kTMBDK_fltlphp1i, 0, 44100, g, zero);
    EXPECT_EQ(ctx->bufferAs<TMBDKFirstOrderState>(g)->h, 0.0);
    for (double v : process(kTMBDK_flthp1g, g, randomSignal(50, 14), {50}))
        ASSERT_EQ(v, 0.0);
}

// Direct evaluation of H(z) = 0.5 (A(z^2) + z^-1 B(z^2)) on whole arrays.
std::vector<double> halfBandRef(const std::vector<double>& a, const std::vector<double>& b,
                                const std::vector<double>& x)
{
    auto branch = [&](const std::vector<double>& coeffs) {
        std::vector<double> u = x;
        for (double k : coeffs) {
            std::vector<double> v(u.size());
            for (size_t i = 0; i < u.size(); ++i)
                v[i] = k * (u[i] - (i >= 2 ? v[i - 2] : 0.0)) + (i >= 2 ? u[i - 2] : 0.0);
            u = v;
        }
        return u;
    };
    std::vector<double> A = branch(a), B = branch(b), out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = (A[i] + (i >= 1 ? B[i - 1] : 0.0)) * 0.5;
    return out;
}

TEST_F(TMBDKFilterTest, HalfBandKernelsMatchTheDirectForm)
{
    const std::vector<double> x = randomSignal(700, 15);
    for (int idx = 0; idx < 8; ++idx) {
        const int M = idx + 1;
        SCOPED_TRACE(kTMBDK_flthbf[idx].name);
        std::vector<double> coeffs = randomSignal(2 * M, 20 + idx, 0.5);
        for (double& c : coeffs)
            c += 0.5; // all-pass coefficients in (0, 1)
        std::vector<double> a(coeffs.begin(), coeffs.begin() + M), b(coeffs.begin() + M, coeffs.end());
        const std::vector<double> expect = halfBandRef(a, b, x);

        TMBDKBufferHandle cb = buffer(coeffs);
        TMBDKBufferHandle st = acquire(tmbdkHalfBandStateSize(2 * M));
        ctx->runJob(kTMBDK_flthbfi[idx], 0, 44100, st, cb);
        EXPECT_EQ(process(kTMBDK_flthbf[idx], st, x, {700}), expect);
        // Re-initialising restarts from silence; block cuts change nothing.
        ctx->runJob(kTMBDK_flthbfi[idx], 0, 44100, st, cb);
        EXPECT_EQ(process(kTMBDK_flthbf[idx], st, x, {1, 2, 5, 64}), expect);

        // In place.
        ctx->runJob(kTMBDK_flthbfi[idx], 0, 44100, st, cb);
        TMBDKBufferHandle io = buffer(x);
        ctx->runJob(kTMBDK_flthbf[idx], 700, 0.0, io, st, io);
        EXPECT_EQ(read(io, 700), expect);
    }
}

TEST_F(TMBDKFilterTest, HalfBandWithZeroCoefficientsIsADelay)
{
    TMBDKBufferHandle cb = buffer({0.0, 0.0});
    TMBDKBufferHandle st = acquire(tmbdkHalfBandStateSize(2));
    ctx->runJob(kTMBDK_flthbfi[0], 0, 48000, st, cb);
    const std::vector<double> x = randomSignal(40, 16);
    auto y = process(kTMBDK_flthbf[0], st, x, {7});
    for (size_t n = 0; n < x.size(); ++n) {
        const double x2 = n >= 2 ? x[n - 2] : 0.0, x3 = n >= 3 ? x[n - 3] : 0.0;
        EXPECT_EQ(y[n], (x2 + x3) * 0.5) << n;
    }
}

// With the input silent after a signal the all-pass sections decay below
// the smallest normal value and then cycle through subnormal values (which
// cost many times a normal operation where flush-to-zero is off). The
// kernel's state reaches exact zeros, and its output stays that of the
// direct form run with subnormals kept: bit for bit wherever the direct form
// gives a normal value; where that gives a subnormal value or a zero (of
// either sign), a value below the smallest normal one.
TEST_F(TMBDKFilterTest, HalfBandStateSettlesToZerosInSilenceWithoutChangingTheOutput)
{
    struct Design {
        const char* name;
        std::vector<double> a, b;
    };
    // Shipped designs: the longest, the two the oversampler uses by default
    // and the shortest ones.
    const Design designs[] = {
        {"hbf212t20",
         {0.009671236272564429, 0.082947356972484801, 0.210366155920985650, 0.364041004654972740,
          0.519643573857522910, 0.663202022419399520, 0.791622976783688200, 0.910330668655478850},
         {0.037984028660154184, 0.141586217109648530, 0.285641118181376830, 0.442747446534294100,
          0.593353291960788230, 0.729134762155008610, 0.851584164747336450, 0.969559720402660590}},
        {"hbf106t20",
         {0.035832788431062100, 0.272040143396457710, 0.572057197235700250, 0.827124761997323770},
         {0.134090141943066930, 0.424324871271868350, 0.706292142138639220, 0.941503094173755220}},
        {"hbf171t4",
         {0.020342469726993929, 0.184299628014595620, 0.535754127708285230},
         {0.081470965110413199, 0.332445500134007090, 0.816782360082087490}},
        {"hbf116t4", {0.042454709865267684, 0.393319893190328010}, {0.170739850497499070, 0.745713588720222980}},
        {"hbf62t4", {0.138024994073021350}, {0.584683257487323190}},
    };
    // Subnormal values kept (flush-to-zero and denormals-are-zero off),
    // whatever the process's mode.
    struct KeepSubnormals {
        const uint32_t mode = _mm_getcsr();
        KeepSubnormals() { _mm_setcsr(mode & ~0x8040u); }
        ~KeepSubnormals() { _mm_setcsr(mode); }
    } keep;
    // A burst, a silence long enough for the longest design to decay below
    // the smallest normal value, a second burst and a second silence.
    constexpr size_t kBurst = 3000, kSilence = 80000;
    std::vector<double> x = randomSignal(kBurst, 31);
    x.resize(kBurst + kSilence, 0.0);
    const std::vector<double> again = randomSignal(kBurst, 32);
    x.insert(x.end(), again.begin(), again.end());
    x.resize(2 * (kBurst + kSilence), 0.0);
    for (const Design& d : designs) {
        SCOPED_TRACE(d.name);
        const int M = int(d.a.size());
        std::vector<double> coeffs = d.a;
        coeffs.insert(coeffs.end(), d.b.begin(), d.b.end());
        const std::vector<double> expect = halfBandRef(d.a, d.b, x);
        TMBDKBufferHandle cb = buffer(coeffs);
        TMBDKBufferHandle st = acquire(tmbdkHalfBandStateSize(2 * M));
        ctx->runJob(kTMBDK_flthbfi[M - 1], 0, 48000, st, cb);
        // The state after the coefficients, e to the last ring, at the end
        // of each silence.
        auto stateIsZero = [&] {
            const std::vector<double> state = read(st, 2 * M + 1 + 8 * (M + 1));
            return std::all_of(state.begin() + 2 * M, state.end(), [](double v) { return v == 0.0; });
        };
        // In slices a buffer handle can reach, in blocks of the given size.
        std::vector<double> y;
        auto run = [&](size_t from, size_t to, int32_t block) {
            for (size_t at = from; at < to; at += 32768) {
                const std::vector<double> slice(x.begin() + at, x.begin() + std::min(to, at + 32768));
                const std::vector<double> out = process(kTMBDK_flthbf[M - 1], st, slice, {block});
                y.insert(y.end(), out.begin(), out.end());
            }
        };
        run(0, kBurst + kSilence, 512);
        EXPECT_TRUE(stateIsZero());
        run(kBurst + kSilence, x.size(), 333);
        EXPECT_TRUE(stateIsZero());
        ASSERT_EQ(y.size(), expect.size());
        size_t subnormal = 0, differing = 0;
        for (size_t n = 0; n < y.size(); ++n) {
            if (std::fabs(expect[n]) < DBL_MIN) {
                subnormal += expect[n] != 0.0;
                ASSERT_LT(std::fabs(y[n]), DBL_MIN) << n;
                differing += std::memcmp(&y[n], &expect[n], sizeof(double)) != 0;
                continue;
            }
            ASSERT_EQ(std::memcmp(&y[n], &expect[n], sizeof(double)), 0) << n << ": " << y[n] << " " << expect[n];
        }
        // The direct form does go subnormal here: the case is exercised.
        EXPECT_GT(subnormal, 0u);
        EXPECT_GT(differing, 0u);
    }
}

} // namespace

// Cascades side by side in lanes at every form level, each lane with its
// own coefficients, states and output forms (mixed within a section), with
// up to six sections (pipelined four at a time), give each cascade the bits
// of its sections' kernels run one after the other, for any step length: in
// place or not, beside a lane that diverges (unstable) and one fed a NaN.
TEST_F(TMBDKFilterTest, BiquadCascadesInLanesGiveEachCascadeTheKernelsBits)
{
    const TMBDKKernelDesc* const forms[] = {&kTMBDK_fltbiqcommon, &kTMBDK_fltbiqlp, &kTMBDK_fltbiqhp, &kTMBDK_fltbiqbp,
                                            &kTMBDK_fltbiqnotch};
    const Coeffs stable[] = {
        {0.3, -0.2, 0.1, -1.1, 0.4}, {0.02, 0.04, 0.02, -1.56, 0.64}, {0.8, -1.6, 0.8, -1.56, 0.64},
        {0.1, 0.0, -0.1, -1.7, 0.8}, {0.9, -1.7, 0.9, -1.7, 0.8},     {1.0, -1.9, 0.95, -1.9, 0.95},
        {0.6, -1.2, 0.6, -0.9, 0.3}, {0.2, 0.0, -0.2, -1.2, 0.6},
    };
    const Coeffs unstable = {0.5, 0.1, 0.1, -2.5, 1.7};
    struct Lane {
        std::vector<TMBDKBufferHandle> want, got;
        std::vector<TMBDKBiquadState*> states;
        std::vector<uint8_t> kinds;
        std::vector<double> x, y, expect;
    };
    // Forms mixed every way, or a crossover's low-pass and high-pass lanes.
    for (const TMBDKForms* f : everyFormLevel())
        for (bool crossover : {false, true}) {
            for (int32_t sections : {1, 2, 3, 4, 6}) {
                for (int32_t count : {1, 2, 3, 4, 5, 8, 9}) {
                    for (int32_t frames : {1, 2, 3, 127, 4096}) {
                        SCOPED_TRACE(std::string(f->name) + (crossover ? ", crossover, " : ", ") +
                                     std::to_string(sections) + " sections, " + std::to_string(count) + " cascades, " +
                                     std::to_string(frames) + " frames");
                        std::vector<Lane> lanes(static_cast<size_t>(count));
                        std::vector<TMBDKBiquadCascade> cascades(static_cast<size_t>(count));
                        for (int32_t k = 0; k < count; ++k) {
                            Lane& l = lanes[size_t(k)];
                            l.x = randomSignal(size_t(frames), uint32_t(40 + k));
                            if (k == 2)
                                l.x[size_t(frames / 2)] = std::nan("");
                            l.expect = l.x;
                            for (int32_t s = 0; s < sections; ++s) {
                                const int32_t form = crossover ? 1 + k % 2 : (k + 2 * s) % 5;
                                const Coeffs& c = k == 1 && s == 0 ? unstable : stable[(3 * k + s) % 8];
                                l.want.push_back(biquad(c, 44100));
                                l.got.push_back(biquad(c, 44100));
                                l.states.push_back(ctx->bufferAs<TMBDKBiquadState>(l.got.back()));
                                l.kinds.push_back(uint8_t(tmbdkBiquadKind(forms[form])));
                                l.expect = process(*forms[form], l.want.back(), l.expect, {frames});
                            }
                            l.y = k % 2 ? l.x : std::vector<double>(size_t(frames), 0.0);
                            cascades[size_t(k)] = {l.states.data(), l.kinds.data(), l.x.data(), l.y.data()};
                            if (k % 2)
                                cascades[size_t(k)].in = l.y.data(); // in place
                        }
                        f->biquadCascadeRun(cascades.data(), count, sections, frames);
                        for (int32_t k = 0; k < count; ++k) {
                            const Lane& l = lanes[size_t(k)];
                            EXPECT_EQ(0, std::memcmp(l.y.data(), l.expect.data(), sizeof(double) * size_t(frames)))
                                << "cascade " << k;
                            for (int32_t s = 0; s < sections; ++s) {
                                const auto* ref = ctx->bufferAs<TMBDKBiquadState>(l.want[size_t(s)]);
                                EXPECT_EQ(0, std::memcmp(&l.states[size_t(s)]->s1, &ref->s1, 2 * sizeof(double)))
                                    << "cascade " << k << ", section " << s;
                            }
                            for (TMBDKBufferHandle h : l.want)
                                ctx->releaseBuffer(h);
                            for (TMBDKBufferHandle h : l.got)
                                ctx->releaseBuffer(h);
                        }
                    }
                }
            }
        }
    // The diverging and NaN-fed lanes really left the finite range.
    const std::vector<double> x = randomSignal(4096, 41);
    TMBDKBufferHandle st = biquad(unstable, 44100);
    const auto y = process(kTMBDK_fltbiqcommon, st, x, {4096});
    EXPECT_FALSE(std::isfinite(y.back()));
    ctx->releaseBuffer(st);
}

// A biquad whose coefficients give y = x whatever its state (b = a) may be
// skipped; any other, or one fading, may not.
TEST_F(TMBDKFilterTest, IdentityBiquadIsRecognisedOnlyAtRest)
{
    const Coeffs identity = {1.0, -1.3, 0.45, -1.3, 0.45};
    TMBDKBufferHandle st = biquad(identity, 44100);
    auto* s = ctx->bufferAs<TMBDKBiquadState>(st);
    EXPECT_TRUE(tmbdkBiquadIsIdentity(s));
    const std::vector<double> x = randomSignal(300, 42);
    const auto y = process(kTMBDK_fltbiqcommon, st, x, {300});
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-12) << i;
    update(st, {0.9, -1.3, 0.45, -1.3, 0.45});
    EXPECT_FALSE(tmbdkBiquadIsIdentity(s));   // a fade away from it runs
    tmbdkBiquadRest(s);
    EXPECT_EQ(s->s1, 0.0);
    EXPECT_EQ(s->s2, 0.0);
    for (const Coeffs& k : {Coeffs{0.99, -1.3, 0.45, -1.3, 0.45}, Coeffs{1.0, -1.3, 0.45, -1.3, 0.4}}) {
        TMBDKBufferHandle other = biquad(k, 44100);
        EXPECT_FALSE(tmbdkBiquadIsIdentity(ctx->bufferAs<TMBDKBiquadState>(other)));
        ctx->releaseBuffer(other);
    }
    ctx->releaseBuffer(st);
}
