// The saturators of a band, one channel at a time (the reference kernels)
// against two channels side by side (the paired kernels), on steps of the
// size the graph runs at 1x (512 frames) and 8x (4096 frames). Reported per
// channel-sample: "items" are samples of one channel, so items per second
// compare directly, and the label gives ns per sample and channel.

#include "Audio/TMBDKSaturation.h"
#include "SaturationBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace tmb;
using tmbbench::initState;
using tmbbench::valve;

namespace {

std::vector<double> noiseOf(size_t n, unsigned seed, double scale)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-scale, scale);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

// Stereo through a kernel: per channel (pair = false) or paired.
template <class State, class Single, class Pair>
void stereo(benchmark::State& bench, State st, double scale, Single single, Pair pair)
{
    const int32_t n = int32_t(bench.range(0));
    const bool paired = bench.range(1) != 0;
    std::vector<double> a = noiseOf((size_t)n, 1, scale), b = noiseOf((size_t)n, 2, scale);
    std::vector<double> oa((size_t)n), ob((size_t)n);
    State sa = st, sb = st;
    for (auto _ : bench) {
        if (paired) {
            pair(&sa, &sb, a.data(), b.data(), oa.data(), ob.data(), n);
        } else {
            TMBDKJob job{};
            job.frames = n;
            job.data[0] = oa.data();
            job.data[1] = reinterpret_cast<double*>(&sa);
            job.data[2] = a.data();
            single(&job);
            job.data[0] = ob.data();
            job.data[1] = reinterpret_cast<double*>(&sb);
            job.data[2] = b.data();
            single(&job);
        }
        benchmark::DoNotOptimize(oa[(size_t)n - 1]);
        benchmark::DoNotOptimize(ob[(size_t)n - 1]);
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * n * 2);
    bench.SetLabel(paired ? "paired, items = channel samples" : "per channel, items = channel samples");
}

void BM_StereoTriode(benchmark::State& s)
{
    stereo(s, valve(44100.0 * (s.range(0) / 512)), 0.5, &TMBDK_triode,
           [](TMBDKTriodeState* a, TMBDKTriodeState* b, const double* ia, const double* ib, double* oa, double* ob,
              int32_t n) { tmbdkTriodePair(a, b, ia, ib, oa, ob, n); });
}

void BM_StereoSmoother(benchmark::State& s)
{
    TMBDKWSSmootherState st{};
    st.F = 300;
    initState(&TMBDK_wssmootheri, &st, 44100.0 * (s.range(0) / 512));
    stereo(s, st, 0.2, &TMBDK_wssmoother,
           [](TMBDKWSSmootherState* a, TMBDKWSSmootherState* b, const double* ia, const double* ib, double* oa,
              double* ob, int32_t n) { tmbdkWSSmootherPair(0, a, b, ia, ib, oa, ob, n); });
}

void BM_StereoTanh(benchmark::State& s)
{
    TMBDKSatTanhState st{};
    initState(&TMBDK_sattanhi, &st, 44100.0 * (s.range(0) / 512));
    stereo(s, st, 1.0, &TMBDK_sattanh,
           [](TMBDKSatTanhState* a, TMBDKSatTanhState* b, const double* ia, const double* ib, double* oa, double* ob,
              int32_t n) { tmbdkSatTanhPair(a, b, ia, ib, oa, ob, n); });
}

void BM_StereoThird(benchmark::State& s)
{
    SatThirdFState st{};
    st.k = 1.0;
    st.F = 300.0;
    st.g = 0.25;
    initState(&TMBDK_satthirdfi, &st, 44100.0 * (s.range(0) / 512));
    stereo(s, st, 1.0, &TMBDK_satthirdf,
           [](SatThirdFState* a, SatThirdFState* b, const double* ia, const double* ib, double* oa, double* ob,
              int32_t n) { tmbdkSatThirdFPair(false, a, b, ia, ib, oa, ob, n); });
}

// One band of the shipped chain, stereo, on whole steps: two triodes in
// series, the knee clipper's gain signal, its smoother and the multiply (the
// mute, mix and output gain pass buffers on by reference at their defaults).
// Per channel (the reference kernels through jobs) or with the recursions of
// both channels side by side. Items are channel samples at the oversampled
// rate; the label gives the real-time multiple of a 44.1 kHz stereo stream.
void BM_Band(benchmark::State& bench)
{
    const int32_t n = int32_t(bench.range(0));
    const bool paired = bench.range(1) != 0;
    const double factor = n / 512;
    const double fs = 44100.0 * factor;
    std::vector<double> in[2] = {noiseOf((size_t)n, 1, 0.5), noiseOf((size_t)n, 2, 0.5)};
    std::vector<double> t1[2], t2[2], g[2], sm[2], out[2];
    TMBDKTriodeState a[2] = {valve(fs), valve(fs)}, b[2] = {valve(fs), valve(fs)};
    TMBDKSatVSState vs[2] = {};
    TMBDKWSSmootherState ws[2] = {};
    for (int c = 0; c < 2; ++c) {
        t1[c].resize((size_t)n);
        t2[c].resize((size_t)n);
        g[c].resize((size_t)n);
        sm[c].resize((size_t)n);
        out[c].resize((size_t)n);
        vs[c].drive = 1.0;
        vs[c].m = 0.05;
        initState(&TMBDK_satvsi, &vs[c], fs);
        ws[c].F = 500;
        initState(&TMBDK_wssmootheri, &ws[c], fs);
    }
    auto job = [n](TMBDKKernelFn fn, double* o, void* st, const double* i) {
        TMBDKJob j{};
        j.frames = n;
        j.data[0] = o;
        j.data[1] = static_cast<double*>(st);
        j.data[2] = const_cast<double*>(i);
        fn(&j);
    };
    for (auto _ : bench) {
        if (paired) {
            tmbdkTriodePair(&a[0], &a[1], in[0].data(), in[1].data(), t1[0].data(), t1[1].data(), n);
            tmbdkTriodePair(&b[0], &b[1], t1[0].data(), t1[1].data(), t2[0].data(), t2[1].data(), n);
        } else {
            for (int c = 0; c < 2; ++c) {
                job(&TMBDK_triode, t1[c].data(), &a[c], in[c].data());
                job(&TMBDK_triode, t2[c].data(), &b[c], t1[c].data());
            }
        }
        for (int c = 0; c < 2; ++c)
            job(&TMBDK_satvsm, g[c].data(), &vs[c], t2[c].data());
        if (paired) {
            tmbdkWSSmootherPair(0, &ws[0], &ws[1], g[0].data(), g[1].data(), sm[0].data(), sm[1].data(), n);
        } else {
            for (int c = 0; c < 2; ++c)
                job(&TMBDK_wssmoother, sm[c].data(), &ws[c], g[c].data());
        }
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i)
                out[c][(size_t)i] = sm[c][(size_t)i] * t2[c][(size_t)i];
        benchmark::DoNotOptimize(out[0][(size_t)n - 1]);
        benchmark::DoNotOptimize(out[1][(size_t)n - 1]);
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * n * 2);
    bench.counters["x_realtime_44k1_stereo"] = benchmark::Counter(
        double(bench.iterations()) * n / factor / 44100.0, benchmark::Counter::kIsRate);
    bench.counters["ns_per_sample_channel"] = benchmark::Counter(
        double(bench.iterations()) * n * 2 * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bench.SetLabel(paired ? "paired" : "per channel");
}

#define SOUND_ARGS ArgsProduct({{512, 4096}, {0, 1}})
BENCHMARK(BM_StereoTriode)->SOUND_ARGS;
BENCHMARK(BM_StereoSmoother)->SOUND_ARGS;
BENCHMARK(BM_StereoTanh)->SOUND_ARGS;
BENCHMARK(BM_StereoThird)->SOUND_ARGS;
BENCHMARK(BM_Band)->SOUND_ARGS;

// Each saturator alone, one channel, at 1x and 8x step sizes.
template <class State>
void single(benchmark::State& bench, TMBDKKernelFn init, TMBDKKernelFn run, State st, double scale)
{
    const int32_t n = int32_t(bench.range(0));
    initState(init, &st, 44100.0 * (n / 512));
    std::vector<double> x = noiseOf((size_t)n, 3, scale), y((size_t)n);
    for (auto _ : bench) {
        TMBDKJob j{};
        j.frames = n;
        j.data[0] = y.data();
        j.data[1] = reinterpret_cast<double*>(&st);
        j.data[2] = x.data();
        run(&j);
        benchmark::DoNotOptimize(y[(size_t)n - 1]);
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * n);
}
void BM_Triode1(benchmark::State& s)
{
    TMBDKTriodeState t = valve(44100.0);
    single(s, &TMBDK_triodei, &TMBDK_triode, t, 0.5);
}
void BM_SatVS1(benchmark::State& s)
{
    TMBDKSatVSState st{};
    st.drive = 1.0;
    st.m = 0.25;
    single(s, &TMBDK_satvsi, &TMBDK_satvs, st, 1.0);
}
void BM_Smoother1(benchmark::State& s)
{
    TMBDKWSSmootherState st{};
    st.F = 500;
    single(s, &TMBDK_wssmootheri, &TMBDK_wssmoother, st, 0.2);
}
void BM_Tanh1(benchmark::State& s) { single(s, &TMBDK_sattanhi, &TMBDK_sattanh, TMBDKSatTanhState{}, 1.0); }
void BM_SatThird1(benchmark::State& s)
{
    SatThirdFState st{};
    st.k = 1.0;
    st.F = 300.0;
    st.g = 0.25;
    single(s, &TMBDK_satthirdfi, &TMBDK_satthirdf, st, 1.0);
}
BENCHMARK(BM_Triode1)->Arg(512)->Arg(4096);
BENCHMARK(BM_SatVS1)->Arg(512)->Arg(4096);
BENCHMARK(BM_Smoother1)->Arg(512)->Arg(4096);
BENCHMARK(BM_Tanh1)->Arg(512)->Arg(4096);
BENCHMARK(BM_SatThird1)->Arg(512)->Arg(4096);

} // namespace
