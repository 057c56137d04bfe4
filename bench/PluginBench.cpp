// The whole plug-in as a host runs it: one instance made through the module's
// entry point, the factory default program, stereo at 48 kHz in host blocks
// of 512 frames, 32-bit buffers. Reported as a real-time factor (seconds of
// audio per second of processing time on one core):
//   BM_PluginDefaultProgram/1   oversampling 1x
//   BM_PluginDefaultProgram/8   oversampling 8x with linear-phase filters
// Settings the instance writes go to a temporary folder, never the user's.
// BM_BlockUnderParameterFlood: the worst block while another thread floods
// the host parameters (see there).

#include "PluginSetup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

using namespace tmb;

namespace {


// An instance at the rate and block size, suspended; none when it cannot be
// made (the benchmark is then skipped).
AEffect* openInstance(benchmark::State& state, double rate, int32_t block)
{
    tmbbench::keepSettingsAway();
    AEffect* fx = CAudioWrapperVST::createInstance(&tmbbench::benchHost);
    if (!fx) {
        state.SkipWithError("the plug-in could not be created");
        return nullptr;
    }
    fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, (float)rate);
    fx->dispatcher(fx, effSetBlockSize, 0, block, nullptr, 0);
    return fx;
}

// Eight channels of 32-bit host buffers, noise in the first two.
struct HostBuffers {
    int32_t frames;
    std::vector<std::vector<float>> input, output;
    std::vector<float*> in, out;

    explicit HostBuffers(int32_t frames)
        : frames(frames), input(8, std::vector<float>((size_t)frames, 0.0f)),
          output(8, std::vector<float>((size_t)frames, 0.0f))
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int32_t c = 0; c < 2; ++c)
            for (float& s : input[(size_t)c])
                s = noise(random);
        for (int32_t c = 0; c < 8; ++c) {
            in.push_back(input[(size_t)c].data());
            out.push_back(output[(size_t)c].data());
        }
    }
    void process(AEffect* fx) { fx->processReplacing(fx, in.data(), out.data(), frames); }
    // The first blocks at a configuration may allocate.
    void warm(AEffect* fx)
    {
        for (int32_t i = 0; i < 64; ++i)
            process(fx);
    }
};

void BM_PluginDefaultProgram(benchmark::State& state)
{
    const int32_t oversampling = (int32_t)state.range(0);
    constexpr int32_t kBlock = 512;
    constexpr double kRate = 48000.0;
    AEffect* fx = openInstance(state, kRate, kBlock);
    if (!fx)
        return;
    tmbbench::setOversampling(fx, oversampling);

    std::vector<VstSpeakerProperties> inStore(9), outStore(9);
    auto* in = reinterpret_cast<VstSpeakerArrangement*>(inStore.data());
    auto* out = reinterpret_cast<VstSpeakerArrangement*>(outStore.data());
    in->numChannels = out->numChannels = 2;
    in->type = out->type = kSpeakerArrStereo;
    fx->dispatcher(fx, effSetSpeakerArrangement, 0, (intptr_t)in, out, 0);
    fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0);

    HostBuffers buffers(kBlock);
    buffers.warm(fx);

    for (auto _ : state) {
        buffers.process(fx);
        benchmark::DoNotOptimize(buffers.output[0][kBlock - 1]);
    }
    const double audioSeconds = double(state.iterations()) * kBlock / kRate;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["latency"] = fx->initialDelay;
    state.SetLabel(oversampling == 8 ? "8x linear phase, stereo 48 kHz, block 512"
                                     : "1x, stereo 48 kHz, block 512");

    fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0);
}

// Blocks of 256 frames at 48 kHz (a budget of 5.33 ms each) while a second
// thread sets the host parameters the way a flood of automation does:
//   BM_BlockUnderParameterFlood/0       no sets (the reference)
//   BM_BlockUnderParameterFlood/10000   about 10,000 sets a second
//   BM_BlockUnderParameterFlood/-1      as fast as the thread can set them
// worst_ms is the longest block, mean_ms the average, sets_per_s what the
// second thread managed.
void BM_BlockUnderParameterFlood(benchmark::State& state)
{
    const int64_t setsPerSecond = state.range(0);
    constexpr int32_t kBlock = 256;
    constexpr double kRate = 48000.0;
    AEffect* fx = openInstance(state, kRate, kBlock);
    if (!fx)
        return;
    fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0);
    HostBuffers buffers(kBlock);
    buffers.warm(fx);

    // The gains, amounts, crossover and mix: continuous host parameters that
    // leave the graph's shape alone.
    static const int32_t kParams[] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 18};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> sets{0};
    std::thread flood([&] {
        if (setsPerSecond == 0)
            return;
        const auto start = std::chrono::steady_clock::now();
        int64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (setsPerSecond > 0) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if ((double)n >= elapsed * (double)setsPerSecond) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    continue;
                }
            }
            fx->setParameter(fx, kParams[n % 13], (float)((n * 7919) % 1000) / 1000.0f);
            ++n;
            sets.store(n, std::memory_order_relaxed);
        }
    });

    double worst = 0.0, total = 0.0;
    const auto floodStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        buffers.process(fx);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        total += seconds;
        benchmark::DoNotOptimize(buffers.output[0][kBlock - 1]);
    }
    const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    stop.store(true);
    flood.join();
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["mean_ms"] = total * 1e3 / (double)std::max<int64_t>(1, state.iterations());
    state.counters["budget_ms"] = kBlock / kRate * 1e3;
    state.counters["sets_per_s"] = (double)sets.load() / floodSeconds;
    fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0);
}

} // namespace

BENCHMARK(BM_PluginDefaultProgram)->Arg(1)->Arg(8);
BENCHMARK(BM_BlockUnderParameterFlood)->Arg(0)->Arg(10000)->Arg(-1)->Iterations(3000)->UseManualTime();
