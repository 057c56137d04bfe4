#pragma once

// Shared by the end-to-end tests: the test module loaded once, instances of
// it, and memory renders through the host library.

#include "AudioFile.h"
#include "Render.h"
#include "VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace hosttest {

using namespace pelmorahost;
using namespace tmb;

inline const VstModule& testModule()
{
    static std::unique_ptr<VstModule> module = [] {
        std::string error;
        auto m = VstModule::load(TEST_MODULE, error);
        if (!m)
            ADD_FAILURE() << error;
        return m;
    }();
    return *module;
}

#ifdef PELMORA_MODULE
// The shipped plug-in module, loaded once.
inline const VstModule& pelmoraModule()
{
    static std::unique_ptr<VstModule> module = [] {
        std::string error;
        auto m = VstModule::load(PELMORA_MODULE, error);
        if (!m)
            ADD_FAILURE() << error;
        return m;
    }();
    return *module;
}
#endif

// An instance of a module at a sample rate and block size.
inline std::unique_ptr<VstPlugin> makeInstance(const VstModule& module, double rate, int32_t block)
{
    HostSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = block;
    std::string error;
    auto plugin = VstPlugin::create(module, settings, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

inline std::unique_ptr<VstPlugin> makePlugin(double rate = 48000.0, int32_t block = 512)
{
    return makeInstance(testModule(), rate, block);
}

#ifdef PELMORA_MODULE
inline std::unique_ptr<VstPlugin> makePelmora(double rate = 48000.0, int32_t block = 512)
{
    return makeInstance(pelmoraModule(), rate, block);
}
#endif

// A signal of the given kind in memory.
inline AudioData signal(const std::string& kind, int32_t channels, int64_t frames, double rate = 48000.0)
{
    AudioData data;
    data.sampleRate = rate;
    data.channels.assign((size_t)channels, std::vector<double>((size_t)frames));
    auto source = generateSignal(kind, channels, rate, frames);
    std::vector<double*> pointers;
    for (auto& c : data.channels)
        pointers.push_back(c.data());
    std::string error;
    source->read(pointers.data(), (int32_t)frames, error);
    return data;
}

struct RenderSetup {
    int32_t block = 512;
    bool useDouble = false;
    bool compensate = false;
    std::vector<AutomationEvent> automation;
};

// Renders input through a fresh instance; the instance is handed back for
// inspection when asked for.
inline AudioData renderMemory(const AudioData& input, const RenderSetup& setup,
                              std::unique_ptr<VstPlugin>* keep = nullptr)
{
    auto plugin = makePlugin(input.sampleRate, setup.block);
    EXPECT_TRUE(plugin->setDoublePrecision(setup.useDouble));
    AudioData output;
    auto source = memorySource(input);
    auto sink = memorySink(output, (int32_t)input.channels.size());
    RenderOptions options;
    options.compensate = setup.compensate;
    options.automation = setup.automation;
    RenderResult result;
    std::string error;
    EXPECT_TRUE(render(*plugin, *source, *sink, (int32_t)input.channels.size(), options, result, error)) << error;
    EXPECT_EQ(result.frames, input.frames());
    if (keep)
        *keep = std::move(plugin);
    return output;
}

// A host's audio buffers for an instance: one block of every input and
// output channel, and the pointers process takes.
struct HostBlocks {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
    HostBlocks(VstPlugin& plugin, int32_t block)
        : in((size_t)std::max(1, plugin.numInputs()), std::vector<float>((size_t)block)),
          out((size_t)std::max(1, plugin.numOutputs()), std::vector<float>((size_t)block))
    {
        for (auto& c : in)
            inPointers.push_back(c.data());
        for (auto& c : out)
            outPointers.push_back(c.data());
    }
};

inline std::filesystem::path workDir(const std::string& name)
{
    std::filesystem::path dir = std::filesystem::path(TEST_WORK_DIR) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace hosttest
