// The plug-in's editor as a host shows it, on the off-screen native window:
// one instance made through the module's entry point, the shipped editor
// document at interface scale 1.0.
//   BM_EditorOpen    effEditOpen, the idle calls until the main window is
//                    open and painted, effEditClose (target: under 150 ms)
//   BM_EditorIdle    one editor second at 30 frames per second while the
//                    host plays a 1 kHz sine at 0 dBFS through the instance,
//                    so that the meters move every frame. Only the idle
//                    calls are timed (the thread's CPU time); the counter
//                    "core%" is the share of one core the editor takes
//                    (target: under 1%).
// The platform's clock is moved by the benchmark (a frame per idle call), so
// every idle call is a due frame. Settings go to a temporary folder.

#include "PluginSetup.h"

#include "Platform/MessageQueue.h"
#include "Platform/NativeWindow.h"
#include "UI/CWindowRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

using namespace tmb;

namespace {


int64_t benchNow = 0;
int64_t benchClock()
{
    return benchNow;
}

// CPU time of this thread: the editor's work, not the waits of a crowded
// machine.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 1600; // 1/30 s

struct EditorHost {
    AEffect* fx = nullptr;
    CAudioWrapperVST* instance = nullptr;

    explicit EditorHost(benchmark::State& state)
    {
        tmbbench::keepSettingsAway();
        setPlatformHeadless(true);
        setPlatformClock(&benchClock);
        fx = CAudioWrapperVST::createInstance(&tmbbench::benchHost);
        if (!fx) {
            state.SkipWithError("the plug-in could not be created");
            return;
        }
        instance = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(fx->object));
        fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, (float)kRate);
        fx->dispatcher(fx, effSetBlockSize, 0, kBlock, nullptr, 0);
    }
    ~EditorHost()
    {
        if (fx)
            fx->dispatcher(fx, effClose, 0, 0, nullptr, 0);
        pumpPlatformMessages();
        setPlatformClock(nullptr);
        setPlatformHeadless(false);
    }
    void idle()
    {
        benchNow += 33;
        fx->dispatcher(fx, effEditIdle, 0, 0, nullptr, 0);
        pumpPlatformMessages();
    }
    bool windowOpen() const
    {
        auto* editor = static_cast<CAudioWrapperVSTEditor*>(instance->getEditor());
        auto* r = editor ? dynamic_cast<CWindowRenderer*>(editor->getHostedWindow()) : nullptr;
        return r && r->hwnd;
    }
    // Opens the editor and idles until its window is open and painted once.
    bool open()
    {
        if (fx->dispatcher(fx, effEditOpen, 0, 0, (void*)(uintptr_t)0x5500001, 0) != 1)
            return false;
        for (int i = 0; i < 200 && !windowOpen(); ++i)
            idle();
        if (!windowOpen())
            return false;
        idle();
        return true;
    }
    void close()
    {
        fx->dispatcher(fx, effEditClose, 0, 0, nullptr, 0);
        pumpPlatformMessages();
    }
};

void BM_EditorOpen(benchmark::State& state)
{
    EditorHost host(state);
    if (!host.fx)
        return;
    for (auto _ : state) {
        if (!host.open()) {
            state.SkipWithError("the editor did not open");
            return;
        }
        host.close();
    }
}
BENCHMARK(BM_EditorOpen)->Unit(benchmark::kMillisecond);

void BM_EditorIdle(benchmark::State& state)
{
    EditorHost host(state);
    if (!host.fx)
        return;
    if (!tmbbench::enableMeters(host.fx) || !host.open()) {
        state.SkipWithError("the editor did not open");
        return;
    }
    std::vector<std::vector<float>> input(8, std::vector<float>(kBlock, 0.0f)), output = input;
    std::vector<float*> in, out;
    for (size_t c = 0; c < 8; ++c) {
        in.push_back(input[c].data());
        out.push_back(output[c].data());
    }
    host.fx->dispatcher(host.fx, effMainsChanged, 0, 1, nullptr, 0);
    int64_t phase = 0;
    double total = 0;
    for (auto _ : state) {
        double busy = 0;
        for (int frame = 0; frame < 30; ++frame) {
            for (int32_t i = 0; i < kBlock; ++i, ++phase) {
                float v = (float)std::sin(2.0 * std::numbers::pi * 1000.0 * (double)phase / kRate);
                input[0][(size_t)i] = input[1][(size_t)i] = v;
            }
            host.fx->processReplacing(host.fx, in.data(), out.data(), kBlock);
            const double start = threadSeconds();
            host.idle();
            busy += threadSeconds() - start;
        }
        state.SetIterationTime(busy);
        total += busy;
    }
    // Each iteration is one second of the editor: its busy seconds per
    // iteration are the share of a core.
    state.counters["core%"] = benchmark::Counter(total * 100.0, benchmark::Counter::kAvgIterations);
    host.fx->dispatcher(host.fx, effMainsChanged, 0, 0, nullptr, 0);
    host.close();
}
BENCHMARK(BM_EditorIdle)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
