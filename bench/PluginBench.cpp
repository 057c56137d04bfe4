// The whole plug-in as a host runs it: one instance made through the module's
// entry point, the factory default program, stereo at 48 kHz in host blocks
// of 512 frames, 32-bit buffers. Reported as a real-time factor (seconds of
// audio per second of processing time on one core):
//   BM_PluginDefaultProgram/1   oversampling 1x
//   BM_PluginDefaultProgram/8   oversampling 8x with linear-phase filters
// Settings the instance writes go to a temporary folder, never the user's.

#include "PluginSetup.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace tmb;

namespace {

intptr_t benchHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetCurrentProcessLevel:
        return 2; // real time
    default:
        return 0;
    }
}

void BM_PluginDefaultProgram(benchmark::State& state)
{
    tmbbench::keepSettingsAway();
    const int32_t oversampling = (int32_t)state.range(0);
    constexpr int32_t kBlock = 512;
    constexpr double kRate = 48000.0;
    AEffect* fx = CAudioWrapperVST::createInstance(&benchHost);
    if (!fx) {
        state.SkipWithError("the plug-in could not be created");
        return;
    }
    fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, (float)kRate);
    fx->dispatcher(fx, effSetBlockSize, 0, kBlock, nullptr, 0);
    tmbbench::setOversampling(fx, oversampling);

    std::vector<VstSpeakerProperties> inStore(9), outStore(9);
    auto* in = reinterpret_cast<VstSpeakerArrangement*>(inStore.data());
    auto* out = reinterpret_cast<VstSpeakerArrangement*>(outStore.data());
    in->numChannels = out->numChannels = 2;
    in->type = out->type = kSpeakerArrStereo;
    fx->dispatcher(fx, effSetSpeakerArrangement, 0, (intptr_t)in, out, 0);
    fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0);

    std::vector<std::vector<float>> input(8, std::vector<float>(kBlock, 0.0f));
    std::vector<std::vector<float>> output(8, std::vector<float>(kBlock, 0.0f));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int32_t c = 0; c < 2; ++c)
        for (float& s : input[(size_t)c])
            s = noise(random);
    std::vector<float*> inPtr, outPtr;
    for (int32_t c = 0; c < 8; ++c) {
        inPtr.push_back(input[(size_t)c].data());
        outPtr.push_back(output[(size_t)c].data());
    }
    // Warm-up: the first blocks at a configuration may allocate.
    for (int32_t i = 0; i < 64; ++i)
        fx->processReplacing(fx, inPtr.data(), outPtr.data(), kBlock);

    for (auto _ : state) {
        fx->processReplacing(fx, inPtr.data(), outPtr.data(), kBlock);
        benchmark::DoNotOptimize(output[0][kBlock - 1]);
    }
    const double audioSeconds = double(state.iterations()) * kBlock / kRate;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["latency"] = fx->initialDelay;
    state.SetLabel(oversampling == 8 ? "8x linear phase, stereo 48 kHz, block 512"
                                     : "1x, stereo 48 kHz, block 512");

    fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0);
}

} // namespace

BENCHMARK(BM_PluginDefaultProgram)->Arg(1)->Arg(8);
