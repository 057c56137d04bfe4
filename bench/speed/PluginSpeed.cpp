// pelmora-speed: CPU time per second of audio of the plug-in as a host runs
// it (stereo, 48 kHz, host blocks of 512 frames, the factory default
// program, 32-bit buffers), at 1x and at 8x with linear-phase filters, side
// by side with the LSP limiter (stereo, no oversampling and "Full x8") when
// its Debian package is installed. The configurations take turns, round
// after round, so that a machine whose load changes during the run slows
// them alike; each reports the thread's CPU time (not the wall clock) per
// audio second, as the smallest and the median of its rounds.
//
//   pelmora-speed [--seconds S] [--rounds R] [--only NAME] [--limiter PATH]
//
// --only runs one configuration (for valgrind --tool=callgrind
// --toggle-collect='*measuredRun*', whose instruction counts stay steady
// on a loaded machine).

#include "PluginSetup.h"
#include "VstHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace pelmorahost;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr const char* kLimiterPath = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";

struct Config {
    std::string name;
    std::unique_ptr<VstPlugin> plugin;
    std::vector<double> cpuPerSecond;   // one per round
};

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A second of stereo noise; a host passes as many buffers as the module
// declares, so declared channels beyond the two get buffers of their own
// (silent in, scratch out).
struct Signal {
    static constexpr int kMaxChannels = 8;
    std::vector<std::vector<float>> in, out;

    explicit Signal(int32_t frames)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        in.assign(kMaxChannels, std::vector<float>((size_t)frames));
        out.assign(kMaxChannels, std::vector<float>((size_t)frames));
        for (int c = 0; c < 2; ++c)
            for (float& s : in[(size_t)c])
                s = noise(random);
    }
};

// The measured part: blocks of one configuration through processReplacing.
__attribute__((noinline)) void measuredRun(VstPlugin& plugin, Signal& signal, int64_t blocks)
{
    const int32_t perLoop = int32_t(signal.in[0].size()) / kBlock;
    float* in[Signal::kMaxChannels];
    float* out[Signal::kMaxChannels];
    for (int64_t b = 0; b < blocks; ++b) {
        const int32_t offset = int32_t(b % perLoop) * kBlock;
        for (int c = 0; c < Signal::kMaxChannels; ++c) {
            in[c] = signal.in[(size_t)c].data() + offset;
            out[c] = signal.out[(size_t)c].data() + offset;
        }
        plugin.process(in, out, kBlock);
    }
}

std::unique_ptr<VstPlugin> started(const VstModule& module, std::string& error)
{
    HostSettings settings;
    settings.sampleRate = kRate;
    settings.blockSize = kBlock;
    settings.offline = false;
    auto plugin = VstPlugin::create(module, settings, error);
    if (plugin && (plugin->numInputs() > Signal::kMaxChannels || plugin->numOutputs() > Signal::kMaxChannels))
        error = module.path() + " declares more than 8 channels";
    else if (plugin && !plugin->offerChannels(2) && plugin->numInputs() != 2)
        error = module.path() + " takes no stereo";
    return error.empty() ? std::move(plugin) : nullptr;
}

// The normalised value of the limiter's parameter "ovs" that shows "Full x8";
// -1 when there is none.
float limiterFullX8(VstPlugin& plugin, int32_t index)
{
    for (int32_t i = 0; i <= 256; ++i) {
        const float v = float(i) / 256.0f;
        plugin.setParameter(index, v);
        std::string shown = plugin.paramDisplay(index);
        std::transform(shown.begin(), shown.end(), shown.begin(), [](unsigned char c) { return std::tolower(c); });
        if (shown.find("full") != std::string::npos && shown.find("x8") != std::string::npos)
            return v;
    }
    return -1.0f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

int usage()
{
    std::fprintf(stderr, "usage: pelmora-speed [--seconds S] [--rounds R] [--only NAME] [--limiter PATH]\n"
                         "NAME: pelmora-1x, pelmora-8x-lp, pelmora-8x-lp-meters, limiter-off, limiter-x8\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    int32_t rounds = 7;
    std::string only, limiterPath = kLimiterPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--seconds" && value)
            seconds = std::atof(argv[++i]);
        else if (a == "--rounds" && value)
            rounds = std::atoi(argv[++i]);
        else if (a == "--only" && value)
            only = argv[++i];
        else if (a == "--limiter" && value)
            limiterPath = argv[++i];
        else
            return usage();
    }
    if (!(seconds > 0.0) || rounds < 1)
        return usage();
    tmbbench::keepSettingsAway();

    std::vector<Config> configs;
    std::string error;
    auto pelmora = VstModule::linked(&tmbbench::pelmoraEntry, "Pelmora");
    for (const char* name : {"pelmora-1x", "pelmora-8x-lp", "pelmora-8x-lp-meters"}) {
        Config c{name, nullptr, {}};
        if (!only.empty() && only != c.name)
            continue;
        c.plugin = started(*pelmora, error);
        if (!c.plugin) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        tmbbench::setOversampling(c.plugin->effect(), c.name == "pelmora-1x" ? 1 : 8);
        if (c.name == "pelmora-8x-lp-meters" && !tmbbench::enableMeters(c.plugin->effect())) {
            std::fprintf(stderr, "the plug-in lacks a meter's enable parameter\n");
            return 1;
        }
        configs.push_back(std::move(c));
    }
    std::unique_ptr<VstModule> limiter = VstModule::load(limiterPath, error);
    if (limiter) {
        for (bool x8 : {false, true}) {
            Config c{x8 ? "limiter-x8" : "limiter-off", nullptr, {}};
            if (!only.empty() && only != c.name)
                continue;
            c.plugin = started(*limiter, error);
            const int32_t ovs = c.plugin ? c.plugin->findParameter("ovs") : -1;
            const float full = ovs >= 0 ? limiterFullX8(*c.plugin, ovs) : -1.0f;
            if (!c.plugin || full < 0.0f) {
                std::fprintf(stderr, "the limiter at %s has no parameter \"ovs\" with \"Full x8\"%s\n",
                             limiterPath.c_str(), error.c_str());
                return 1;
            }
            c.plugin->setParameter(ovs, x8 ? full : 0.0f);
            configs.push_back(std::move(c));
        }
    } else {
        std::printf("(no limiter: %s)\n", error.c_str());
        error.clear();
    }
    if (configs.empty())
        return usage();

    Signal signal(int32_t(kRate) / kBlock * kBlock);
    const int64_t blocks = std::max<int64_t>(1, int64_t(std::llround(seconds * kRate / kBlock)));
    const double audioSeconds = double(blocks) * kBlock / kRate;
    for (Config& c : configs) {
        c.plugin->resume();
        measuredRun(*c.plugin, signal, 64);   // warm-up: the first blocks may allocate
    }
    for (int32_t r = 0; r < rounds; ++r)
        for (Config& c : configs) {
            const double t0 = threadSeconds();
            measuredRun(*c.plugin, signal, blocks);
            c.cpuPerSecond.push_back((threadSeconds() - t0) / audioSeconds);
        }

    std::printf("stereo, %.0f Hz, blocks of %d, %d rounds of %.2f s audio each, CPU time per audio second\n", kRate,
                kBlock, rounds, audioSeconds);
    std::printf("%-16s %12s %12s %12s %8s\n", "configuration", "min s/s", "median s/s", "x real time", "latency");
    auto find = [&](const char* name) -> const Config* {
        for (const Config& c : configs)
            if (c.name == name)
                return &c;
        return nullptr;
    };
    for (const Config& c : configs) {
        const double best = *std::min_element(c.cpuPerSecond.begin(), c.cpuPerSecond.end());
        std::printf("%-16s %12.6f %12.6f %12.1f %8d\n", c.name.c_str(), best, median(c.cpuPerSecond), 1.0 / best,
                    c.plugin->latency());
    }
    const std::pair<const char*, const char*> ratios[3] = {{"pelmora-1x", "limiter-off"},
                                                           {"pelmora-8x-lp", "limiter-x8"},
                                                           {"pelmora-8x-lp-meters", "pelmora-8x-lp"}};
    for (auto [ours, theirs] : ratios) {
        const Config* a = find(ours);
        const Config* b = find(theirs);
        if (a && b)
            std::printf("ratio %s / %s: %.2f (min), %.2f (median)\n", ours, theirs,
                        *std::min_element(a->cpuPerSecond.begin(), a->cpuPerSecond.end()) /
                            *std::min_element(b->cpuPerSecond.begin(), b->cpuPerSecond.end()),
                        median(a->cpuPerSecond) / median(b->cpuPerSecond));
    }
    for (Config& c : configs)
        c.plugin.reset();
    return 0;
}
