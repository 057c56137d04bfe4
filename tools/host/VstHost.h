#pragma once

// The command-line host's view of a VST 2.4 module: loading it, creating
// instances through VSTPluginMain, and the host callback that answers them.
// It talks to a module only through the entry point and the effect record, as
// any host does.

#include "Audio/VST/AEffect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmorahost {

using tmb::AEffect;

// A loaded module (dlopen); unloaded when the object goes.
class VstModule {
public:
    // Loads the module and finds VSTPluginMain (or "main"); on failure the
    // result is null and error says why.
    static std::unique_ptr<VstModule> load(const std::string& path, std::string& error);
    using EntryPoint = AEffect* (*)(tmb::audioMasterCallback);
    // A module linked into the host's own process (benchmarks): its entry
    // point stands for VSTPluginMain, and nothing is unloaded.
    static std::unique_ptr<VstModule> linked(EntryPoint entryPoint, const std::string& name);
    ~VstModule();
    VstModule(const VstModule&) = delete;
    VstModule& operator=(const VstModule&) = delete;

    EntryPoint entryPoint() const { return entry; }
    const std::string& path() const { return modulePath; }

private:
    VstModule() = default;
    void* handle = nullptr;
    EntryPoint entry = nullptr;
    std::string modulePath;
};

// What the host reports about itself and its transport.
struct HostSettings {
    double sampleRate = 48000.0;
    int32_t blockSize = 512;
    double tempo = 120.0;
    bool offline = true; // process level while processing: offline (4) or real time (2)
};

// Calls the module made to the host, kept for reports and tests.
struct HostRecord {
    struct Automation {
        int32_t index;
        float value;
    };
    std::vector<Automation> automation;
    std::vector<std::pair<int32_t, bool>> edits; // index, begin (true) or end
    // The begin-edit, automate and end-edit calls in the order they came, as
    // a host that records gestures (touch automation) sees them.
    struct Gesture {
        enum Kind { Begin, Automate, End } kind;
        int32_t index;
        float value; // of an automate call
    };
    std::vector<Gesture> gestures;
    std::vector<std::pair<int32_t, int32_t>> windowSizes;
    int32_t ioChanges = 0;
    int32_t displayUpdates = 0;
    int32_t timeRequests = 0;
    int32_t lastTimeFilter = 0;
};

// One instance of a module's plug-in.
class VstPlugin {
public:
    // Creates an instance through the entry point and opens it; on failure the
    // result is null and error says why.
    static std::unique_ptr<VstPlugin> create(const VstModule& module, const HostSettings& settings,
                                             std::string& error);
    ~VstPlugin(); // closes the instance (the plug-in deletes itself)
    VstPlugin(const VstPlugin&) = delete;
    VstPlugin& operator=(const VstPlugin&) = delete;

    AEffect* effect() const { return fx; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

    // Set-up while suspended: sample rate, block size, precision (false when
    // the module refuses it or cannot process doubles).
    void configure(double sampleRate, int32_t blockSize);
    bool setDoublePrecision(bool on);
    bool doublePrecision() const { return useDouble; }
    // Offers equal input and output arrangements of the given channel count.
    bool offerChannels(int32_t channels);
    void resume();
    void suspend();
    bool isResumed() const { return resumed; }

    // Processing of one host block (frames within the block size).
    void process(float** inputs, float** outputs, int32_t frames);
    void process(double** inputs, double** outputs, int32_t frames);

    // Texts, each read with a length bound whatever the module writes.
    std::string effectName();
    std::string vendorString();
    std::string productString();
    std::string paramName(int32_t index);
    std::string paramLabel(int32_t index);
    std::string paramDisplay(int32_t index);
    std::string programName();
    std::string programNameIndexed(int32_t index, bool* ok = nullptr);

    int32_t numParams() const { return fx->numParams; }
    int32_t numPrograms() const { return fx->numPrograms; }
    int32_t numInputs() const { return fx->numInputs; }
    int32_t numOutputs() const { return fx->numOutputs; }
    int32_t latency() const { return fx->initialDelay; }

    float getParameter(int32_t index) { return fx->getParameter(fx, index); }
    void setParameter(int32_t index, float value) { fx->setParameter(fx, index, value); }
    // The index of a parameter by its name: exact, else the one name that
    // matches without regard to case; -1 when there is none.
    int32_t findParameter(const std::string& name);

    // Chunks: empty when the module has none to give.
    std::vector<uint8_t> getChunk(bool isPreset);
    bool setChunk(const std::vector<uint8_t>& data, bool isPreset);

    // Transport position seen by getTime (frames since the start of the render).
    void setPosition(int64_t frames) { position = frames; }
    const HostRecord& record() const { return calls; }
    HostSettings& settings() { return host; }

    // The host callback (public so that the entry point can be given it).
    static intptr_t callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
    VstPlugin() = default;
    std::string text(int32_t opcode, int32_t index, int32_t limit);
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    tmb::VstTimeInfo* timeInfo(int32_t filter);

    AEffect* fx = nullptr;
    HostSettings host;
    HostRecord calls;
    tmb::VstTimeInfo time{};
    int64_t position = 0;
    bool resumed = false;
    bool processing = false;
    bool useDouble = false;
    bool firstBlock = true;
};

} // namespace pelmorahost
