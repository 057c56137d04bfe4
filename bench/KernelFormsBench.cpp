// The kernels' forms at each dispatch level the processor runs (0 scalar,
// 1 SSE2, 2 AVX2, 3 AVX-512), on whole steps of the sizes the graph runs.
// Items are output samples of one channel; the counter gives ns per sample
// and channel.

#include "Audio/TMBDKDirectFIR.h"
#include "Audio/TMBDKFilter.h"
#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKMeter.h"
#include "Audio/TMBDKSaturation.h"
#include "SaturationBenchSupport.h"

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
// (8x at host blocks of 512); range 2: 1 computes the outputs a decimator
// keeps alone (every second), 0 all of them.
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
    const bool kept = state.range(2) != 0;
    if (kept)
        fir.keepEverySecond(0);
    for (auto _ : state) {
        fir.run(x.data(), y.data(), kFrames);
        benchmark::DoNotOptimize(y.back());
    }
    perSample(state, *forms, kFrames, std::to_string(taps) + (kept ? " taps, every second output" : " taps"));
}

// The spectrum products of one block boundary of the resampler's long
// stage (518 taps in blocks of 128: five accumulators of 129 bins, one
// fresh); per input sample of the block.
void BM_SpectrumProductsForms(benchmark::State& state)
{
    const TMBDKForms* forms = formsOrSkip(state);
    if (!forms)
        return;
    constexpr int32_t kOrder = 7, kBlocks = 5, kValues = 2 << kOrder;
    const std::vector<double> x = noiseOf(kValues, 3);
    std::vector<std::vector<double>> h, acc;
    double* outs[kBlocks];
    const double* taps[kBlocks];
    uint8_t fresh[kBlocks];
    for (int32_t c = 0; c < kBlocks; ++c) {
        h.push_back(noiseOf(kValues, 4 + unsigned(c)));
        acc.push_back(std::vector<double>(kValues, 0.0));
    }
    for (int32_t c = 0; c < kBlocks; ++c) {
        outs[c] = acc[size_t(c)].data();
        taps[c] = h[size_t(c)].data();
        fresh[c] = c == 0 ? 1 : 0;
    }
    for (auto _ : state) {
        forms->spectrumProducts(outs, fresh, x.data(), taps, kBlocks, kOrder);
        benchmark::DoNotOptimize(acc.back().back());
    }
    perSample(state, *forms, 1 << kOrder, "518 taps in blocks of 128");
}

// The recursions of the default program at 8x (steps of 4096): `count`
// triodes or third-order clippers side by side (2: a channel pair, 4: both
// stages or both bands of a pair, 8: all of them).
template <class State, class Init, class Run>
void recursions(benchmark::State& state, Init init, Run run)
{
    const TMBDKForms* forms = formsOrSkip(state);
    if (!forms)
        return;
    const int32_t count = int32_t(state.range(1));
    constexpr int32_t kFrames = 4096;
    std::vector<State> records(static_cast<size_t>(count));
    std::vector<std::vector<double>> in, out;
    std::vector<State*> recordPtr;
    std::vector<const double*> inPtr;
    std::vector<double*> outPtr;
    for (int32_t c = 0; c < count; ++c) {
        records[size_t(c)] = init();
        in.push_back(noiseOf(kFrames, 10 + unsigned(c)));
        out.emplace_back(kFrames);
    }
    for (int32_t c = 0; c < count; ++c) {
        recordPtr.push_back(&records[size_t(c)]);
        inPtr.push_back(in[size_t(c)].data());
        outPtr.push_back(out[size_t(c)].data());
    }
    for (auto _ : state) {
        run(*forms, recordPtr.data(), inPtr.data(), outPtr.data(), count, kFrames);
        benchmark::DoNotOptimize(out[0].back());
    }
    perSample(state, *forms, int64_t(kFrames) * count, std::to_string(count) + " side by side");
}

void BM_TriodeForms(benchmark::State& state)
{
    recursions<TMBDKTriodeState>(
        state,
        [] { return tmbbench::valve(384000.0); },
        [](const TMBDKForms& f, TMBDKTriodeState* const* r, const double* const* i, double* const* o, int32_t n,
           int32_t frames) { f.triodeRun(r, i, o, n, frames); });
}

// The band's third-order clipper at 8x (the default program's settings).
SatThirdFState clipperAt8x()
{
    SatThirdFState t{};
    t.k = 1.0;
    t.F = 300.0;
    t.g = 0.25;
    tmbbench::initState(&TMBDK_satthirdfi, &t, 384000.0);
    return t;
}

void BM_ThirdForms(benchmark::State& state)
{
    recursions<SatThirdFState>(
        state,
        [] { return clipperAt8x(); },
        [](const TMBDKForms& f, SatThirdFState* const* r, const double* const* i, double* const* o, int32_t n,
           int32_t frames) { f.thirdRun(false, r, i, o, n, frames); });
}

// Chains of the two valve stages (2: a channel pair, 4: both bands), the
// second stage pipelined beside the first; per sample and recursion.
void BM_TriodeChainForms(benchmark::State& state)
{
    struct Chain {
        TMBDKTriodeState first, second;
    };
    std::vector<std::vector<double>> mid(8, std::vector<double>(4096));
    recursions<Chain>(
        state, [] { return Chain{tmbbench::valve(384000.0), tmbbench::valve(384000.0)}; },
        [&mid](const TMBDKForms& f, Chain* const* r, const double* const* i, double* const* o, int32_t n,
               int32_t frames) {
            TMBDKTriodeState* a[8];
            TMBDKTriodeState* b[8];
            double* m[8];
            for (int32_t k = 0; k < n; ++k) {
                a[k] = &r[k]->first;
                b[k] = &r[k]->second;
                m[k] = mid[size_t(k)].data();
            }
            f.triodeChainRun(a, b, i, m, o, n, frames);
        });
}

// The valve chains followed by the band's third-order clipper (range 2:
// 0 the chains and then the clipper's own pass at its best lane count, as
// the graph runs them apart; 1 the clipper in the chains' loop); per sample
// and chain.
void BM_TriodeChainClipForms(benchmark::State& state)
{
    struct Chain {
        TMBDKTriodeState first, second;
        SatThirdFState third;
    };
    const bool fused = state.range(2) != 0;
    std::vector<std::vector<double>> mid(8, std::vector<double>(4096)), clip(8, std::vector<double>(4096));
    recursions<Chain>(
        state,
        [] { return Chain{tmbbench::valve(384000.0), tmbbench::valve(384000.0), clipperAt8x()}; },
        [&mid, &clip, fused](const TMBDKForms& f, Chain* const* r, const double* const* i, double* const* o,
                             int32_t n, int32_t frames) {
            TMBDKTriodeState* a[8];
            TMBDKTriodeState* b[8];
            SatThirdFState* c[8];
            double* m[8];
            double* p[8];
            for (int32_t k = 0; k < n; ++k) {
                a[k] = &r[k]->first;
                b[k] = &r[k]->second;
                c[k] = &r[k]->third;
                m[k] = mid[size_t(k)].data();
                p[k] = clip[size_t(k)].data();
            }
            if (fused) {
                f.triodeChainClipRun(a, b, c, i, m, o, p, n, frames);
            } else {
                f.triodeChainRun(a, b, i, m, o, n, frames);
                tmbdkFormsForLanes(n).thirdRun(false, c, o, p, n, frames);
            }
        });
}

} // namespace

// Level meters of the editor's meter column at 8x (384 kHz, steps of 4096,
// updates 30 times a second, the default times): as many side by side as
// the form has lanes; per sample and meter.
namespace {

constexpr int32_t kMeterFrames = 4096;
constexpr double kMeterRate = 384000.0;

// Meters of the editor's meter column at 8x, each on noise of its own.
struct MeterSet {
    std::vector<TMBDKMeterState> st;
    std::vector<std::vector<double>> history, in;
    std::vector<TMBDKMeterState*> stPtr;
    std::vector<double*> historyPtr;
    std::vector<const double*> inPtr;

    explicit MeterSet(int32_t count) : st(static_cast<size_t>(count))
    {
        for (int32_t k = 0; k < count; ++k) {
            TMBDKMeterState& m = st[size_t(k)];
            m = TMBDKMeterState{};
            m.tickLength = int32_t(kMeterRate / 30.0);
            m.holdTicks = 30;
            m.averageTime = 0.15;
            m.releaseTime = 0.0;
            m.biasTime = 1.0;
            history.emplace_back(size_t(m.holdTicks));
            in.push_back(noiseOf(kMeterFrames, 30 + unsigned(k)));
            TMBDKJob job{};
            job.constant = kMeterRate;
            job.data[0] = history.back().data();
            job.data[1] = reinterpret_cast<double*>(&m);
            TMBDK_meteri(&job);
        }
        for (int32_t k = 0; k < count; ++k) {
            stPtr.push_back(&st[size_t(k)]);
            historyPtr.push_back(history[size_t(k)].data());
            inPtr.push_back(in[size_t(k)].data());
        }
    }
};

} // namespace

void BM_MeterForms(benchmark::State& state)
{
    const TMBDKForms* forms = formsOrSkip(state);
    if (!forms || forms->lanes < 2)
        return;
    const int32_t count = forms->lanes;
    MeterSet set(count);
    for (auto _ : state) {
        forms->meterRun(set.stPtr.data(), set.historyPtr.data(), set.inPtr.data(), kMeterFrames);
        benchmark::DoNotOptimize(set.st[0].m1);
    }
    perSample(state, *forms, int64_t(kMeterFrames) * count, std::to_string(count) + " side by side");
}

// Every meter the editor listens to at 8x in one batch, as the plug-in runs
// them at the end of a step: ten level meters (both stages of both bands in
// stereo, the output) and the two difference meters' four mean squares.
// Per sample and lane.
void BM_MeterBatchForms(benchmark::State& state)
{
    const TMBDKForms* forms = formsOrSkip(state);
    if (!forms)
        return;
    constexpr int32_t kLevels = 10, kDifferences = 2;
    MeterSet set(kLevels + kDifferences);
    std::vector<TMBDKMeterLane> lanes;
    for (int32_t k = 0; k < kLevels + kDifferences; ++k) {
        TMBDKMeterState* m = set.stPtr[size_t(k)];
        if (k < kLevels) {
            lanes.push_back({m, set.historyPtr[size_t(k)], set.inPtr[size_t(k)], &m->m1});
        } else {
            lanes.push_back({m, nullptr, set.inPtr[size_t(k)], &m->m1});
            lanes.push_back({m, nullptr, set.inPtr[size_t(k - 1)], &m->m2});
        }
    }
    for (auto _ : state) {
        tmbdkMeterBatchAt(*forms, lanes.data(), int32_t(lanes.size()), kMeterFrames);
        benchmark::DoNotOptimize(set.st[0].m1);
    }
    perSample(state, *forms, int64_t(kMeterFrames) * int64_t(lanes.size()),
              std::to_string(lanes.size()) + " lanes in one batch");
}

// The anti-denormal noise added to a signal (the plug-in's input at 1x,
// steps of 512) and alone (a silent source at 8x, steps of 4096).
void BM_DenormForms(benchmark::State& state)
{
    const TMBDKForms* forms = formsOrSkip(state);
    if (!forms)
        return;
    const int32_t frames = int32_t(state.range(1));
    const bool withInput = frames == 512;
    const std::vector<double> in = noiseOf(size_t(frames), 3);
    std::vector<double> out((size_t)frames);
    uint32_t generator = 12345u;
    for (auto _ : state) {
        forms->denormRun(&generator, withInput ? in.data() : nullptr, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    perSample(state, *forms, frames, withInput ? "added to a signal" : "alone");
}

// Biquad cascades of the crossover at 8x (steps of 4096): `count`
// cascades (range 1: 2, a stereo filter; 4, both filters of a band) of
// `sections` biquads each (range 2: 1 at -12 dB, 2 at -24 dB), low-pass
// and high-pass lanes mixed. Range 3: 0 runs them as the graph did before,
// two cascades a pass and each section its own pass; 1 all of them in one
// call, sections pipelined.
void BM_BiquadCascadeForms(benchmark::State& state)
{
    const TMBDKForms* forms = formsOrSkip(state);
    if (!forms)
        return;
    const int32_t count = int32_t(state.range(1)), sections = int32_t(state.range(2));
    const bool together = state.range(3) != 0;
    constexpr int32_t kFrames = 4096;
    const double lp[5] = {6.58535668319473e-05, 0.0001317071336638946, 6.58535668319473e-05, 1.9675399157531699,
                          -0.96780333002049757};
    const double hp[5] = {-0.98383581144341692, 1.9676716228868338, -0.98383581144341692, 1.9675399157531699,
                          -0.96780333002049757};
    std::vector<TMBDKBiquadState> states(static_cast<size_t>(count * sections));
    std::vector<TMBDKBiquadState*> stages(states.size());
    std::vector<uint8_t> kinds(states.size());
    std::vector<std::vector<double>> in, out;
    std::vector<TMBDKBiquadCascade> cascades(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        in.push_back(noiseOf(kFrames, unsigned(10 + k)));
        out.emplace_back(size_t(kFrames));
        for (int32_t s = 0; s < sections; ++s) {
            const size_t i = size_t(k * sections + s);
            for (int m = 0; m < 5; ++m)
                states[i].c[m] = k % 2 ? hp[m] : lp[m];
            stages[i] = &states[i];
            kinds[i] = k % 2 ? kTMBDKBiquadHP : kTMBDKBiquadLP;
        }
    }
    for (int32_t k = 0; k < count; ++k)
        cascades[size_t(k)] = {&stages[size_t(k * sections)], &kinds[size_t(k * sections)], in[size_t(k)].data(),
                               out[size_t(k)].data()};
    for (auto _ : state) {
        if (together) {
            forms->biquadCascadeRun(cascades.data(), count, sections, kFrames);
        } else {
            for (int32_t k = 0; k + 1 < count; k += 2)
                for (int32_t s = 0; s < sections; ++s) {
                    TMBDKBiquadCascade pair[2];
                    for (int32_t j = 0; j < 2; ++j) {
                        const TMBDKBiquadCascade& c = cascades[size_t(k + j)];
                        pair[j] = {c.stages + s, c.kinds + s, s == 0 ? c.in : c.out, c.out};
                    }
                    forms->biquadCascadeRun(pair, 2, 1, kFrames);
                }
        }
        benchmark::DoNotOptimize(out.back().back());
    }
    perSample(state, *forms, int64_t(kFrames) * count,
              std::to_string(count) + " cascades of " + std::to_string(sections) +
                  (together ? ", in one call" : ", pairs section by section"));
}

BENCHMARK(BM_TriodeChainForms)->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4}});
BENCHMARK(BM_TriodeChainClipForms)->ArgsProduct({{1, 2, 3}, {2, 4}, {0, 1}});
BENCHMARK(BM_TriodeForms)->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4, 8}});
BENCHMARK(BM_ThirdForms)->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4, 8}});
BENCHMARK(BM_MeterForms)->DenseRange(1, 3);
BENCHMARK(BM_MeterBatchForms)->DenseRange(0, 3);
BENCHMARK(BM_DenormForms)->ArgsProduct({{0, 1, 2, 3}, {512, 4096}});
BENCHMARK(BM_DirectFIR)->ArgsProduct({{0, 1, 2, 3}, {54, 128}, {0, 1}});
BENCHMARK(BM_SpectrumProductsForms)->DenseRange(0, 3);
BENCHMARK(BM_BiquadCascadeForms)->ArgsProduct({{0, 1, 2, 3}, {2, 4}, {1, 2}, {0, 1}});
