// The oversampling chain and the linear-phase filter on their own, built from
// the shipped templates as the graph builds them: an up-sampler, a down-
// sampler (and the latency uniformer with linear phase) on a stereo stream
// at 48 kHz in steps of 512 frames.
//   BM_ResamplerChain/<factor>/<linear phase>  the whole up-and-down chain
//   BM_FIRModule/<steep>                       one FIR terminal at 44.1 kHz
// Reported as items per second (host samples of one channel), the real-time
// multiple of a stereo stream, and ns per host sample and channel.

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CTMBDKContext.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CModNode.h"
#include "Core/AppInit.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace tmb;

namespace {

// Describes one object of the graph before it exists. build() passes the tag and name to
// addChild(), applies the attributes in list order and then builds the children in list order, so
// a child that depends on a sibling can be listed after it.
struct Node {
    const char* tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Node> children;
};

// Builds the described tree depth first under parent and returns its top object, or null at the
// first failure. A failure is not rolled back: objects already added stay under parent. Each
// CError received is destroyed here, so callers only test for null.
CObject* build(CObject* parent, const Node& n)
{
    CObject* o = nullptr;
    if (CError* err = parent->addChild(&o, CString(n.tag), CString(n.name.c_str()), false)) {
        err->destroyAndDelete();
        return nullptr;
    }
    // The name and the attributes are set before init(), so init() runs with the full
    // configuration in place. The children follow only after it has succeeded.
    o->setAttr(CString("name"), CString(n.name.c_str()), false);
    for (const auto& a : n.attrs)
        o->setAttr(CString(a.first.c_str()), CString(a.second.c_str()), false);
    if (CError* err = o->init()) {
        std::fprintf(stderr, "%s: %s\n", n.name.c_str(), err->getLine(0).toUtf8().c_str());
        err->destroyAndDelete();
        return nullptr;
    }
    for (const Node& c : n.children)
        if (!build(o, c))
            return nullptr;
    // Runs once the whole subtree exists, unlike init(), which each object passes before its own
    // children and its later siblings have been created.
    if (CError* err = o->initChilds()) {
        std::fprintf(stderr, "%s: %s\n", n.name.c_str(), err->getLine(0).toUtf8().c_str());
        err->destroyAndDelete();
        return nullptr;
    }
    return o;
}

// A parameter of the main composite with its value as default.
Node param(const std::string& name, double value, int maximum)
{
    char text[32];
    // Seventeen significant digits let a double survive the trip through text unchanged. The
    // longest such text has 24 characters, so it fits the buffer.
    std::snprintf(text, sizeof text, "%.17g", value);
    // A single global value in the range 0 to maximum: "os" gets a maximum of 4 for its five
    // states, the linear-phase switch a maximum of 1.
    return Node{"audio:param",
                name,
                {{"element-size", "1"},
                 {"is-global", "true"},
                 {"converter", "shared::audio.paramcvt.enum"},
                 {"min-values", "0"},
                 {"max-values", std::to_string(maximum)},
                 {"def-values", text}},
                {}};
}

// The shipped resampler with its mode following the composite's "os".
Node resampler(const std::string& name, bool up)
{
    // Both directions map their local "mode" to the same absolute path, so one "os" value drives
    // the up- and the down-sampler together. The path contains the name held in mainName and the
    // parameter's name; renaming either means changing it here too.
    return Node{"audio:modResampler",
                name,
                {{"is-upsampler", up ? "true" : "false"}},
                {Node{"audio:param-alloc", "alloc", {{"param-name", "mode"}, {"index", "0"}}, {}},
                 Node{"audio:param-remap", "remap", {{"orig", "mode"}, {"new", "/plugin.modMain.os"}}, {}}}};
}

// A stereo graph of the given children under its own root, fed and read as
// the host layer does.
class BenchGraph {
public:
    // Builds everything or stops at the first failure with ready still false, so callers check
    // isReady() before using the graph. The oversampling argument is the state of the "os"
    // parameter, not the factor: 8x is passed as 4.
    BenchGraph(const std::vector<Node>& children, double rate, double oversampling, double linearPhase)
        : hostRate(rate)
    {
        // The static initialiser runs once per process, however many graphs are made, and comes
        // before ensureAppInit() so that the redirected folders are already in the environment
        // then.
        static const bool settings = [] {
            const auto dir = std::filesystem::temp_directory_path() / "pelmora-bench-config";
            std::filesystem::create_directories(dir);
            setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            setenv("XDG_CONFIG_DIRS", dir.c_str(), 1);
            return true;
        }();
        (void)settings;
        if (!ensureAppInit())
            return;
        root = new CObject();
        root->resetLinks();
        root->setNotifyServer(new CNotifyServer());
        // A dynamic_cast of null yields null, so a failed build and an object of the wrong type
        // are both caught by the one check after the collector.
        audioEnv = dynamic_cast<CAudioEnv*>(build(root, Node{"audio:audio-env", "audio-env", {}, {}}));
        // Refers to the environment by name, which is why that object is built first.
        collector = dynamic_cast<CAudioParamCollector*>(
            build(root, Node{"audio:param-collector", "param-collector", {{"env", "^audio-env"}}, {}}));
        if (!audioEnv || !collector)
            return;
        audioEnv->setProcessing(true);
        audioEnv->sampleRate = rate;
        context = new CTMBDKContext();
        // The processes are created with a pointer to penv. It is a member so that it stays valid
        // for as long as they do.
        penv.audioEnv = audioEnv;
        penv.dspContext = context;
        penv.paramCollector = collector;
        CObject* defs = build(root, Node{"core:object", "defs", {}, {}});
        // The two parameters go in front of the caller's children, so they already exist when a
        // resampler that refers to "os" is built.
        std::vector<Node> all = {param("os", oversampling, 4), param("lp-oversampling-enable", linearPhase, 1)};
        all.insert(all.end(), children.begin(), children.end());
        auto* mainDef = dynamic_cast<CAudioProcessDefBase*>(
            build(defs, Node{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, all}));
        auto* outDef = dynamic_cast<CAudioProcessDefBase*>(build(defs, Node{"audio:modOutput", "modOutput", {}, {}}));
        if (!mainDef || !outDef) {
            std::fprintf(stderr, "definitions not built\n");
            return;
        }
        if (CError* err = mainDef->createProcess(&mainProcess, mainName, &penv, 0.0, 0, 0, false, false, false)) {
            err->destroyAndDelete();
            return;
        }
        if (CError* err = outDef->createProcess(&outProcess, outName, &penv, 0.0, 0, 0, false, false, false)) {
            err->destroyAndDelete();
            return;
        }
        output = dynamic_cast<CModOutput*>(outProcess);
        // Has to agree with the two buffers in out and the two pointers that block() passes to
        // pull().
        output->hostChannelCount = 2;
        feed = mainProcess->openInput(0, 0, 0.0);
        mainProcess->connectTo(outProcess, 0, 0);
        // Prepares one ring per channel on the input, numbered as block() numbers its writes.
        AudioChunk* chunk = feed->beginChunk(rate);
        for (int32_t c = 0; c < 2; ++c)
            chunk->addRing(c, 0, 0);
        // Room for 4096 frames per channel. pull() gets bare pointers and a frame count, so a step
        // given to block() must not be longer; the benchmarks use 512.
        out.assign(2, std::vector<double>(4096));
        ready = true;
    }
    // Also cleans up after a constructor that returned early, since unset members are null. Both
    // processes are disconnected before either is deleted, and the context and the root's objects,
    // which they were created with, go after them.
    ~BenchGraph()
    {
        if (mainProcess)
            mainProcess->disconnectAll();
        if (outProcess)
            outProcess->disconnectAll();
        delete mainProcess;
        delete outProcess;
        delete context;
        if (root)
            CObject::release(root);
    }
    bool isReady() const { return ready; }
    // Valid only when isReady() is true, because audioEnv may otherwise be null.
    int32_t latency() const { return audioEnv->latency; }

    // Runs one step: parameter events, input, processing, output. The length is taken from the
    // first channel, so both channels must be equally long.
    void block(const std::vector<std::vector<double>>& in)
    {
        const int32_t m = (int32_t)in[0].size();
        // Events are flushed at the start time of the step, before its audio is processed.
        collector->flushEvents(position);
        for (int32_t c = 0; c < 2; ++c) {
            TMBDKBufferHandle h = kTMBDKNoBuffer;
            // The size is in bytes, 8 for each double: 512 frames need 4096.
            if (CError* err = context->acquireBuffer(m * 8, h)) {
                err->destroyAndDelete();
                return;
            }
            std::copy(in[(size_t)c].begin(), in[(size_t)c].end(), context->bufferData(h));
            feed->write(c, h, m);
        }
        mainProcess->process();
        double* ptrs[2] = {out[0].data(), out[1].data()};
        output->pull(ptrs, m);
        // Time advances in seconds of the host stream; 512 frames at 48 kHz add about 10.67 ms.
        position += m / hostRate;
    }

private:
    double hostRate;
    double position = 0.0;
    bool ready = false;
    CObject* root = nullptr;
    CAudioEnv* audioEnv = nullptr;
    CAudioParamCollector* collector = nullptr;
    CTMBDKContext* context = nullptr;
    ProcessEnv penv;
    CString mainName{"plugin.modMain"};
    CString outName{"plugin.modOutput"};
    CAudioProcessBase* mainProcess = nullptr;
    CAudioProcessBase* outProcess = nullptr;
    // The same object as outProcess under its concrete type, so it is not deleted separately.
    CModOutput* output = nullptr;
    InputSource* feed = nullptr;
    std::vector<std::vector<double>> out;
};

} // namespace

namespace {

std::vector<std::vector<double>> stereoNoise(int32_t n)
{
    // The fixed seed gives every run the same signal. One generator fills both channels in turn,
    // so they differ from each other.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<std::vector<double>> in(2, std::vector<double>((size_t)n));
    for (auto& ch : in)
        for (double& x : ch)
            x = noise(random);
    return in;
}

void report(benchmark::State& state, int32_t frames, double rate)
{
    // Counts one channel only. For example, 1000 steps of 512 frames are 512000 samples, or 10.67
    // s of audio at 48 kHz; done in 0.1 s, that reports about 107 times real time and 97.7 ns per
    // sample and channel.
    const double samples = double(state.iterations()) * frames;
    state.SetItemsProcessed((int64_t)samples);
    state.counters["x_realtime_stereo"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 2 * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run(benchmark::State& state, BenchGraph& graph, int32_t frames, double rate)
{
    if (!graph.isReady()) {
        state.SkipWithError("the graph could not be built");
        return;
    }
    const auto in = stereoNoise(frames);
    // Untimed warm-up of 32 steps, 16384 frames at a step of 512, so that first-use work and the
    // filling of the filters stay out of the measurement.
    for (int i = 0; i < 32; ++i)
        graph.block(in);
    for (auto _ : state)
        graph.block(in);
    state.counters["latency"] = graph.latency();
    report(state, frames, rate);
}

void BM_ResamplerChain(benchmark::State& state)
{
    const int64_t factor = state.range(0);
    const bool linear = state.range(1) != 0;
    // Translates the factor to the parameter's state: 1, 2, 4 and 8 become 1, 2, 3 and 4. State 0
    // (Auto) is never chosen, so the factor stays fixed.
    const double mode = factor == 1 ? 1 : factor == 2 ? 2 : factor == 4 ? 3 : 4;
    std::vector<Node> children = {resampler("modUp", true), resampler("modDown", false)};
    if (linear)
        children.push_back(Node{"audio:modLatencyUniformer",
                                "lu",
                                {{"latencies", "44100=502;48000=502;88200=502;96000=502;176400=502;192000=502;"
                                               "352800=502;384000=502"}},
                                {}});
    // Built outside the timed loop, so the cost of construction is not measured.
    BenchGraph graph(children, 48000.0, mode, linear ? 1.0 : 0.0);
    run(state, graph, 512, 48000.0);
    state.SetLabel(std::to_string(factor) + "x " + (linear ? "linear phase" : "half-band") +
                   ", stereo 48 kHz, steps of 512");
}

// The FIR terminal alone with the steep or the soft design of the shipped
// switches, at 44.1 kHz (block length 128).
void BM_FIRModule(benchmark::State& state)
{
    const bool steep = state.range(0) != 0;
    // Returns a parameter together with the allocation that ties its name to an index; the filter
    // needs both as children.
    auto value = [](const char* name, const char* converter, const char* low, const char* high, const char* v,
                    int index) {
        return std::vector<Node>{
            Node{"audio:param", name, {{"element-size", "1"}, {"converter", converter}, {"min-values", low},
                                        {"max-values", high}, {"def-values", v}}, {}},
            Node{"audio:param-alloc", std::string("alloc-") + name,
                 {{"param-name", name}, {"index", std::to_string(index)}}, {}}};
    };
    Node fir{"audio:modFilterFIR", "fir", {{"gen-array", "shared::audio.fltarray.firlp"}, {"xfade-length", "0.015"}}, {}};
    // Indices 2 to 6 are given out in this order. The steep and the soft design differ only in
    // "length" and "freq".
    for (const auto& v : {value("latency", "shared::audio.paramcvt.real", "0", "14", "7", 2),
                          value("fixsr", "shared::audio.paramcvt.enum-enable", "0", "1", "1", 3),
                          value("length", "shared::audio.paramcvt.time", "0.1", "500",
                                steep ? "5.73696145124716553" : "0.68027210884353741", 4),
                          value("freq", "shared::audio.paramcvt.freq", "20", "22050", steep ? "10788" : "12000", 5),
                          value("power", "shared::audio.paramcvt.enum", "0", "4", "1", 6)})
        fir.children.insert(fir.children.end(), v.begin(), v.end());
    // None of the filter's children refers to "os" or the linear-phase switch, so both values are
    // merely fixed here.
    BenchGraph graph({fir}, 44100.0, 1, 1);
    run(state, graph, 512, 44100.0);
    state.SetLabel(std::string(steep ? "steep" : "soft") + " design, stereo 44.1 kHz, steps of 512");
}

} // namespace

// Every factor runs with and without linear phase, eight runs in all.
BENCHMARK(BM_ResamplerChain)->ArgsProduct({{1, 2, 4, 8}, {0, 1}});
BENCHMARK(BM_FIRModule)->Arg(1)->Arg(0);
