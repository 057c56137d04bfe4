// The saturators of a band, one channel at a time (the reference kernels)
// against two channels side by side (the paired kernels), on steps of the
// size the graph runs at 1x (512 frames) and 8x (4096 frames). Reported per
// channel-sample: "items" are samples of one channel, so items per second
// compare directly, and the label gives ns per sample and channel.

#include "Audio/TMBDKSaturation.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace tmb;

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

void initState(TMBDKKernelFn fn, void* state, double fs)
{
    TMBDKJob job{};
    job.constant = fs;
    job.data[0] = static_cast<double*>(state);
    fn(&job);
}

TMBDKTriodeState valve(double fs)
{
    TMBDKTriodeState t{};
    t.power = 350;
    t.gbias = 12;
    t.ggain = 7.08;
    t.freq1 = 1200;
    t.mode1 = 1;
    t.gain1 = 0.4;
    t.freq2 = 16000;
    t.mode2 = 1;
    t.gain2 = 4.0;
    t.freq3 = 5.1;
    t.mode3 = 1;
    t.gain3 = 1.0;
    t.quiescentBias = 0.379;
    t.quiescentLoad = 1.897;
    t.quiescentDc = 1.897;
    initState(&TMBDK_triodei, &t, fs);
    return t;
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

#define SOUND_ARGS ArgsProduct({{512, 4096}, {0, 1}})
BENCHMARK(BM_StereoTriode)->SOUND_ARGS;
BENCHMARK(BM_StereoSmoother)->SOUND_ARGS;
BENCHMARK(BM_StereoTanh)->SOUND_ARGS;

} // namespace
