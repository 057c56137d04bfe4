// pelmora-speed: CPU time per second of audio of the plug-in as a host runs
// it (stereo, 48 kHz, host blocks of 512 frames, the factory default
// program, 32-bit buffers), at 1x and at 8x with linear-phase filters, side
// by side with the LSP limiter (stereo, no oversampling and "Full x8") when
// its Debian package is installed. The configurations take turns, round
// after round, so that a machine whose load changes during the run slows
// them alike; each reports the thread's CPU time (not the wall clock) per
// audio second, as the smallest and the median of its rounds.
//
//   pelmora-speed [--seconds S] [--rounds R] [--only NAME] [--limiter PATH] [--dump FILE] [--silence K]
//
// --only runs one configuration (for valgrind --tool=callgrind
// --toggle-collect='*measuredRun*', whose instruction counts stay steady
// on a loaded machine). "pelmora-8x-lp-meters" listens to the meters the
// editor's main window listens to (the valve, digital, output and
// output/input difference meters: every meter of the graph).
// --dump writes, after the timed rounds, what a fresh instance of each
// plug-in configuration makes of the first S seconds of the signal: per
// block its two output channels (float32) and the visualisation payload of
// the meter records it posted (its size as int32, then its bytes), so that
// two builds can be compared bit for bit.
// --silence K measures, with the anti-denormal noise off, S seconds of the
// signal followed by K times S seconds of silence, each part on its own, at
// 1x, at 8x with linear-phase and at 8x with minimum-phase filters
// ("pelmora-1x-quiet", "pelmora-8x-lp-quiet", "pelmora-8x-mp-quiet"), and
// reports each silent part's cost against the signal's; --dump then writes
// the signal, the silence and the signal again.

#include "PluginSetup.h"
#include "VstHost.h"

#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"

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

// A second of stereo noise (or of silence); a host passes as many buffers
// as the module declares, so declared channels beyond the two get buffers of
// their own (silent in, scratch out).
struct Signal {
    static constexpr int kMaxChannels = 8;
    std::vector<std::vector<float>> in, out;

    explicit Signal(int32_t frames, bool silent = false)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        in.assign(kMaxChannels, std::vector<float>((size_t)frames));
        out.assign(kMaxChannels, std::vector<float>((size_t)frames));
        for (int c = 0; c < 2 && !silent; ++c)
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

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An instance of Pelmora in one of its configurations: "pelmora-1x..." or
// "pelmora-8x-lp..." / "pelmora-8x-mp..." (linear- or minimum-phase
// filters), "...-meters" with the editor's meters, "...-quiet" with the
// anti-denormal noise off.
std::unique_ptr<VstPlugin> configured(const VstModule& module, const std::string& name, std::string& error)
{
    auto plugin = started(module, error);
    if (!plugin)
        return nullptr;
    tmbbench::setOversampling(plugin->effect(), name.rfind("pelmora-1x", 0) == 0 ? 1 : 8,
                              name.rfind("pelmora-8x-mp", 0) != 0);
    if (endsWith(name, "-meters") && !tmbbench::enableMeters(plugin->effect())) {
        error = "the plug-in lacks a meter's enable parameter";
        return nullptr;
    }
    if (endsWith(name, "-quiet") && !tmbbench::setDenormalNoise(plugin->effect(), false)) {
        error = "the plug-in lacks the anti-denormal noise switch";
        return nullptr;
    }
    return plugin;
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

// The meter records the instance posted since the last call, as the editor
// receives them.
std::vector<uint8_t> takeMeterRecords(VstPlugin& plugin)
{
    using namespace tmb;
    auto* instance = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(plugin.effect()->object));
    CAudioVizCollector* collector = instance->getVizCollector();
    CMemoryWriteBuffer buffer;
    if (!collector)
        return {};
    if (CError* err = collector->writeVizData(buffer)) {
        err->destroyAndDelete();
        return {};
    }
    CByteBlock block;
    buffer.takeData(block, true);
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(data, data + block.getSize());
}

// Writes the output and meter records of `blocks` blocks of a fresh
// instance (see --dump).
bool dumpRun(VstPlugin& plugin, Signal& signal, int64_t blocks, std::FILE* file)
{
    const int32_t perLoop = int32_t(signal.in[0].size()) / kBlock;
    float* in[Signal::kMaxChannels];
    float* out[Signal::kMaxChannels];
    bool ok = true;
    for (int64_t b = 0; b < blocks && ok; ++b) {
        const int32_t offset = int32_t(b % perLoop) * kBlock;
        for (int c = 0; c < Signal::kMaxChannels; ++c) {
            in[c] = signal.in[(size_t)c].data() + offset;
            out[c] = signal.out[(size_t)c].data() + offset;
        }
        plugin.process(in, out, kBlock);
        const std::vector<uint8_t> records = takeMeterRecords(plugin);
        const int32_t size = int32_t(records.size());
        ok = std::fwrite(out[0], sizeof(float), kBlock, file) == size_t(kBlock) &&
             std::fwrite(out[1], sizeof(float), kBlock, file) == size_t(kBlock) &&
             std::fwrite(&size, sizeof size, 1, file) == 1 &&
             std::fwrite(records.data(), 1, records.size(), file) == records.size();
    }
    return ok;
}

int usage()
{
    std::fprintf(stderr, "usage: pelmora-speed [--seconds S] [--rounds R] [--only NAME] [--limiter PATH] [--dump FILE]\n"
                         "       [--silence K]\n"
                         "NAME: pelmora-1x, pelmora-8x-lp, pelmora-8x-lp-meters, limiter-off, limiter-x8;\n"
                         "      with --silence pelmora-1x-quiet, pelmora-8x-lp-quiet, pelmora-8x-mp-quiet\n");
    return 2;
}

// Signal, then silence: per configuration the CPU time per audio second of
// the signal and of each silent part, and each silent part's against the
// signal's.
void reportSilence(const std::vector<Config>& configs, const std::vector<std::vector<std::vector<double>>>& parts)
{
    std::printf("%-20s %6s %12s %12s %14s %14s\n", "configuration", "part", "min s/s", "median s/s",
                "min / signal", "median / signal");
    for (size_t c = 0; c < configs.size(); ++c) {
        const std::vector<double>& signal = parts[c][0];
        const double signalMin = *std::min_element(signal.begin(), signal.end());
        for (size_t k = 0; k < parts[c].size(); ++k) {
            const std::vector<double>& part = parts[c][k];
            const double best = *std::min_element(part.begin(), part.end());
            std::string label = k == 0 ? "signal" : "quiet" + std::to_string(k);
            std::printf("%-20s %6s %12.6f %12.6f %14.2f %14.2f\n", configs[c].name.c_str(), label.c_str(), best,
                        median(part), best / signalMin, median(part) / median(signal));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    int32_t rounds = 7;
    int32_t silentParts = 0;
    std::string only, limiterPath = kLimiterPath, dumpPath;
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
        else if (a == "--dump" && value)
            dumpPath = argv[++i];
        else if (a == "--silence" && value)
            silentParts = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (!(seconds > 0.0) || rounds < 1 || silentParts < 0)
        return usage();
    const bool silence = silentParts > 0;
    tmbbench::keepSettingsAway();

    std::vector<Config> configs;
    std::string error;
    auto pelmora = VstModule::linked(&tmbbench::pelmoraEntry, "Pelmora");
    const std::vector<const char*> names =
        silence ? std::vector<const char*>{"pelmora-1x-quiet", "pelmora-8x-lp-quiet", "pelmora-8x-mp-quiet"}
                : std::vector<const char*>{"pelmora-1x", "pelmora-8x-lp", "pelmora-8x-lp-meters"};
    for (const char* name : names) {
        Config c{name, nullptr, {}};
        if (!only.empty() && only != c.name)
            continue;
        c.plugin = configured(*pelmora, c.name, error);
        if (!c.plugin) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        configs.push_back(std::move(c));
    }
    std::unique_ptr<VstModule> limiter = silence ? nullptr : VstModule::load(limiterPath, error);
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
    } else if (!silence) {
        std::printf("(no limiter: %s)\n", error.c_str());
        error.clear();
    }
    if (configs.empty())
        return usage();

    Signal signal(int32_t(kRate) / kBlock * kBlock);
    Signal quiet(int32_t(kRate) / kBlock * kBlock, true);
    const int64_t blocks = std::max<int64_t>(1, int64_t(std::llround(seconds * kRate / kBlock)));
    const double audioSeconds = double(blocks) * kBlock / kRate;
    for (Config& c : configs) {
        c.plugin->resume();
        measuredRun(*c.plugin, signal, 64);   // warm-up: the first blocks may allocate
    }
    // parts[config][0]: the signal's CPU time per audio second, one per
    // round; parts[config][k]: the k-th silent part's.
    std::vector<std::vector<std::vector<double>>> parts(configs.size(),
                                                       std::vector<std::vector<double>>(size_t(silentParts) + 1));
    for (int32_t r = 0; r < rounds; ++r)
        for (size_t i = 0; i < configs.size(); ++i) {
            Config& c = configs[i];
            for (int32_t k = 0; k <= silentParts; ++k) {
                const double t0 = threadSeconds();
                measuredRun(*c.plugin, k == 0 ? signal : quiet, blocks);
                parts[i][(size_t)k].push_back((threadSeconds() - t0) / audioSeconds);
            }
            c.cpuPerSecond = parts[i][0];
        }

    std::printf("stereo, %.0f Hz, blocks of %d, %d rounds of %.2f s audio each, CPU time per audio second\n", kRate,
                kBlock, rounds, audioSeconds);
    if (silence)
        reportSilence(configs, parts);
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

    if (!dumpPath.empty()) {
        std::FILE* file = std::fopen(dumpPath.c_str(), "wb");
        bool ok = file != nullptr;
        for (const Config& c : configs) {
            if (!ok || c.name.rfind("pelmora", 0) != 0)
                continue;
            auto plugin = configured(*pelmora, c.name, error);
            ok = plugin != nullptr;
            if (ok) {
                Signal fresh(int32_t(kRate) / kBlock * kBlock);
                plugin->resume();
                ok = dumpRun(*plugin, fresh, blocks, file) &&
                     (!silence || (dumpRun(*plugin, quiet, blocks * silentParts, file) &&
                                   dumpRun(*plugin, fresh, blocks, file)));
            }
        }
        if (file && std::fclose(file) != 0)
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "could not write %s %s\n", dumpPath.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}
