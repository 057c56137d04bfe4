// The kernels' forms at each dispatch level the processor runs (0 scalar,
// 1 SSE2, 2 AVX2, 3 AVX-512), on whole steps of the sizes the graph runs.
// Items are output samples of one channel; the counter gives ns per sample
// and channel.

#include "Audio/TMBDKDirectFIR.h"
#include "Audio/TMBDKForms.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

using namespace tmb;

namespace {

std::vector<double> noiseOf(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

const TMBDKForms* formsOrSkip(benchmark::State& state)
{
    const TMBDKForms* forms = tmbdkFormsAt(TMBDKLevel(state.range(0)));
    if (!forms)
        state.SkipWithError("the processor lacks this level");
    return forms;
}

void perSample(benchmark::State& state, const TMBDKForms& forms, int64_t samplesPerIteration, const std::string& what)
{
    const double samples = double(state.iterations()) * double(samplesPerIteration);
    state.SetItemsProcessed(int64_t(samples));
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(forms.name) + ", " + what);
}

// A direct FIR of the resampler's short stage (54 taps) and of the longest
// impulse that runs directly (128 taps), delayed by 128, in steps of 4096
// (8x at host blocks of 512).
void BM_DirectFIR(benchmark::State& state)
{
    const TMBDKForms* forms = formsOrSkip(state);
    if (!forms)
        return;
    const int32_t taps = int32_t(state.range(1));
    constexpr int32_t kFrames = 4096;
    const std::vector<double> h = noiseOf(size_t(taps), 1), x = noiseOf(kFrames, 2);
    std::vector<double> y(kFrames);
    TMBDKDirectFIR fir(h.data(), taps, 128, *forms);
    for (auto _ : state) {
        fir.run(x.data(), y.data(), kFrames);
        benchmark::DoNotOptimize(y.back());
    }
    perSample(state, *forms, kFrames, std::to_string(taps) + " taps");
}

} // namespace

BENCHMARK(BM_DirectFIR)->ArgsProduct({{0, 1, 2, 3}, {54, 128}});
