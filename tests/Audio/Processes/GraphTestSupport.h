/*
 * Turns compact specs into a running processing graph and plays the host around it. The fixture
 * sets up the environment, the parameter collector and the buffer context; build then creates
 * definitions, and openGraph makes the main and output processes from them and connects the two.
 * Each block flushes parameter events, writes samples into the feed, processes, and pulls the
 * output, in that order, while position carries the stream time forward. The test processes do
 * plain multiplication and report latency they do not apply, so expected results are easy to work
 * out. Their step log and call counter are globals that SetUp resets.
 */
#pragma once

// Shared pieces of the processing-graph tests: a factory table with the
// graph's definition types and two test processes, definition trees built
// from compact specs in loader order, and a host that feeds blocks into a
// main composite, reads the output end and audits the buffer slots.

#include "Audio/CAudioParamTestSupport.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioGraphAudit.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Audio/CTMBDKContext.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessBypassStateDef.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessLinkDef.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/TMBDKArith.h"
#include "Core/CObjectFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tmb::graphtest {

using objtest::takeLines;
using paramtest::fillInfo;
using paramtest::InfoSpec;
using paramtest::makeChange;

// Steps the test processes ran, "<short name>:<frames>", in order.
inline std::vector<std::string> stepLog;
// Off in allocation checks: the log itself allocates.
inline bool logSteps = true;

// Keeps what follows the last dot, so "plugin.modMain.a" gives "a". A name without a dot comes
// back whole, and a null name gives an empty string.
inline std::string shortOf(const CString* name)
{
    const std::string full = name ? name->toUtf8() : std::string();
    const size_t dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

// A leaf that scales each input channel: gain from parameter slot 0 (or the
// attribute "gain", default 1), and adds parameter slot 1 (or the attribute
// "latency") to the latency it reports on its outputs, without delaying.
class CTestScale : public CAudioProcessBase {
public:
    // A binding stays null when the definition allocates no parameter to its slot, and the
    // attribute of the definition is used instead.
    ParamBinding* gainBinding = nullptr;
    ParamBinding* latencyBinding = nullptr;
    int32_t gainMask = 0;
    int32_t latencyMask = 0;
    // The extra latency the outputs report at present. update compares against it to tell whether
    // they must be rebuilt.
    int32_t extraLatency = 0;

    void regParams() override
    {
        bindParam(0, gainBinding, &gainMask);
        bindParam(1, latencyBinding, &latencyMask);
    }
    double attr(const char* attrName, double fallback) const
    {
        CString n(attrName);
        return def->hasAttr(n) ? def->getAttrDouble(n) : fallback;
    }
    void update() override
    {
        const int32_t extra = latencyBinding ? (int32_t)getParamValue(*latencyBinding, 0.0)
                                             : (int32_t)attr("latency", 0.0);
        // Leaves the output layout alone unless the inputs were realigned or the extra latency
        // changed. With no extra latency the two values are equal from the start, so the first
        // setup then depends on realigned being set.
        if (!realigned && extra == extraLatency)
            return;
        extraLatency = extra;
        outputRate = sampleRate;
        outputChannelCount = 0;
        for (int32_t k = 0; k < mainPort->channelCount; ++k) {
            const PortChannel& pc = mainPort->channels[k];
            // Output k mirrors input channel k, tag and group included, which is what lets process
            // pair them by index. An incoming latency of 100 with an extra of 64 is reported as
            // 164.
            outputChannels[outputChannelCount++] = OutputChannel{pc.tag, pc.group, latency + extraLatency};
        }
        prepareOutputChunks();
    }
    void process() override
    {
        if (!gatherInputs())
            return;
        // Each pass handles one step of stepFrames frames, and one call may take several. The loop
        // ends when consumeInputs says so or no further step can be gathered.
        for (;;) {
            // Read again for each step rather than once per call, so a gain that changes between
            // steps acts from the next step on.
            const double g = gainBinding ? getParamValue(*gainBinding, 1.0) : attr("gain", 1.0);
            if (logSteps)
                stepLog.push_back(shortOf(name) + ":" + std::to_string(stepFrames));
            int32_t handles[kMaxOutputChannels];
            for (int32_t k = 0; k < outputChannelCount && k < mainPort->channelCount; ++k) {
                handles[k] = takeBuffer(stepFrames);
                dspContext->runJob(kTMBDK_mulc, stepFrames, g, handles[k], mainPort->inputs[k]->handle);
            }
            emitOutputs(handles, stepFrames);
            // Kept in seconds: a step of 441 frames at 44100 Hz adds 0.01.
            streamTime += stepFrames / sampleRate;
            if (consumeInputs() || !gatherInputs())
                return;
        }
    }
};

class CTestScaleDef : public CAudioProcessDefBase {
public:
    // Declaring this override hides the base's longer createProcess by name. The using declaration
    // that follows makes it visible again for calls on this type.
    CAudioProcessBase* createProcess() override { return new CTestScale(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info) { return createObjectOf<CTestScaleDef>(info); }
};

// A definition whose process cannot be made.
class CTestFailDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return nullptr; }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info) { return createObjectOf<CTestFailDef>(info); }
};

// A terminal module: output = input x gain (slot 0), reporting slot 1 as
// extra latency. Counts its setParams calls.
inline int32_t setParamsCalls = 0;
// setParams caches the gain and sets the output latencies, and runStep only multiplies by the
// cached gain. A parameter change therefore has no effect on the sound until setParams runs again.
class CTestGainModule : public CAudioModule {
public:
    ParamBinding* gain = nullptr;
    ParamBinding* extra = nullptr;
    // The flags are registered with their slots, but setParams does not consult them: it
    // recomputes both values on each call.
    uint8_t gainChanged = 0;
    uint8_t extraChanged = 0;
    double value = 1.0;

    void regParams() override
    {
        regParam(0, gain, gainChanged);
        regParam(1, extra, extraChanged);
    }
    void setParams() override
    {
        ++setParamsCalls;
        value = paramValue(gain, 1.0);
        const int32_t add = (int32_t)paramValue(extra, 0.0);
        // Adds to the module's incoming latency instead of to the previous output value, so
        // repeated calls do not accumulate.
        for (int32_t j = 0; j < outputCount; ++j)
            outputs[j].latency = latency + add;
    }
    void runStep() override
    {
        // Inputs and outputs are paired by index, so there must be an input for each output.
        for (int32_t j = 0; j < outputCount; ++j)
            dspContext->runJob(kTMBDK_mulc, stepFrames, value, outputs[j].handle, input(j)->handle);
    }
};
class CTestGainTerminal : public CAudioProcessTerminal<CTestGainModule> {};
class CTestGainDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() override { return new CTestGainTerminal(); }
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info) { return createObjectOf<CTestGainDef>(info); }
};

// The type strings that specs may name, with the function that creates each. The table is handed
// on as a bare pointer without a length, so the null row has to stay last.
inline const ObjectFactoryEntry kGraphTestTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:audio-env", &CAudioEnv::create, &CObject::registerAttrs},
    {"audio:modNode", &CModNodeDef::create, &CObject::registerAttrs},
    {"audio:modOutput", &CModOutputDef::create, &CObject::registerAttrs},
    {"audio:modProcessSwitch", &CModProcessSwitchDef::create, &CObject::registerAttrs},
    {"audio:modRouter", &CModRouterDef::create, &CObject::registerAttrs},
    {"audio:param", &CAudioParamDef::create, &CObject::registerAttrs},
    {"audio:param-alloc", &CAudioParamAllocDef::create, &CObject::registerAttrs},
    {"audio:param-collector", &CAudioParamCollector::create, &CObject::registerAttrs},
    {"audio:param-remap", &CAudioParamRemapDef::create, &CObject::registerAttrs},
    {"audio:param-scope", &CAudioParamScopeDef::create, &CObject::registerAttrs},
    {"audio:process-bypass-state", &CAudioProcessBypassStateDef::create, &CObject::registerAttrs},
    {"audio:process-def", &CAudioProcessDef::create, &CObject::registerAttrs},
    {"audio:process-link", &CAudioProcessLinkDef::create, &CObject::registerAttrs},
    {"test:fail", &CTestFailDef::create, &CObject::registerAttrs},
    {"test:gain", &CTestGainDef::create, &CObject::registerAttrs},
    {"test:scale", &CTestScaleDef::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// A definition object with its attributes and children.
struct Spec {
    // Looked up in the fixture's factory table, so it must match a row there.
    std::string type;
    std::string name;
    // Set in this order and before init, so a key given twice is set twice, the later value last.
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Spec> children;
};

inline Spec link(const std::string& src, const std::string& dst, const std::string& bypass = "")
{
    Spec s{"audio:process-link", "link", {{"src", src}, {"dst", dst}}, {}};
    // An empty bypass leaves the attribute off altogether instead of setting it to an empty
    // string.
    if (!bypass.empty())
        s.attrs.push_back({"bypass-state-id", bypass});
    return s;
}
inline Spec scale(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs = {})
{
    return Spec{"test:scale", name, std::move(attrs), {}};
}
inline Spec state(int id, const std::string& param, bool inverted = false)
{
    // The id is what a link names as its bypass: state(3, "p") goes with link(a, b, "3").
    return Spec{"audio:process-bypass-state",
                "process-bypass-state",
                {{"id", std::to_string(id)}, {"param", param}, {"value", "1"}, {"is-inverted", inverted ? "1" : "0"}},
                {}};
}
// A parameter slot of a process that listens to a parameter elsewhere: the
// alloc and a remap of its name to the target (a full name after "/").
inline std::vector<Spec> remappedParam(int index, const std::string& name, const std::string& target)
{
    return {Spec{"audio:param-alloc", "alloc", {{"param-name", name}, {"index", std::to_string(index)}}, {}},
            Spec{"audio:param-remap", "remap", {{"orig", name}, {"new", target}}, {}}};
}

// Owns the two processes and the context, while the definitions live in the object tree. A test
// calls openGraph, then runs blocks; TearDown closes whatever is still open.
class GraphTest : public objtest::ObjectTreeTest {
protected:
    GraphTest() : ObjectTreeTest(kGraphTestTable) {}
    explicit GraphTest(const ObjectFactoryEntry* table) : ObjectTreeTest(table) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        // These globals outlive a fixture, so without the reset one test would see the steps and
        // counts of the test before it.
        stepLog.clear();
        logSteps = true;
        setParamsCalls = 0;
        audioEnv = dynamic_cast<CAudioEnv*>(add(root, "audio:audio-env", "audio-env"));
        ASSERT_NE(audioEnv, nullptr);
        ASSERT_EQ(audioEnv->init(), nullptr);
        collector = dynamic_cast<CAudioParamCollector*>(add(root, "audio:param-collector", "param-collector"));
        ASSERT_NE(collector, nullptr);
        // The collector refers to the environment by path, so audio-env is created and initialised
        // first, and the attribute is set before the collector's own init.
        ASSERT_EQ(collector->setAttr(CString("env"), CString("^audio-env"), false), nullptr);
        CError* err = collector->init();
        // The streamed message is evaluated only when the assertion fails, so takeLines is not
        // called for a null error here or in openGraph.
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        audioEnv->setProcessing(true);
        context = new CTMBDKContext();
        penv.audioEnv = audioEnv;
        penv.dspContext = context;
        penv.paramCollector = collector;
        defs = add(root, "core:object", "defs");
    }
    void TearDown() override
    {
        // The order matters: processes hold buffers of the context and pointers to their
        // definitions, so they go first, then the context, then the object tree.
        closeGraph();
        delete context;
        context = nullptr;
        ObjectTreeTest::TearDown();
    }

    // Builds a definition tree in loader order: attributes, init, children,
    // initChilds. Returns the object, or none with the error's first line in
    // *failure.
    CObject* build(CObject* parent, const Spec& spec, std::string* failure = nullptr)
    {
        CObject* o = add(parent, spec.type.c_str(), spec.name.c_str());
        if (!o)
            return nullptr;
        EXPECT_EQ(o->setAttr(CString("name"), CString(spec.name.c_str()), false), nullptr);
        // A rejected attribute is recorded as a test failure, but the build carries on with the
        // rest.
        for (const auto& a : spec.attrs)
            EXPECT_EQ(o->setAttr(CString(a.first.c_str()), CString(a.second.c_str()), false), nullptr);
        // Passing failure means the caller expects an error: its first line is stored and the test
        // does not fail. Without it, the error fails the test. Either way the object stays under
        // its parent.
        auto fail = [&](CError* err) -> CObject* {
            std::vector<std::string> lines = takeLines(err);
            if (failure)
                *failure = lines.empty() ? std::string() : lines[0];
            else
                ADD_FAILURE() << (lines.empty() ? "" : lines[0]);
            return nullptr;
        };
        if (CError* err = o->init())
            return fail(err);
        // The first child that fails ends the build, so later siblings are not made and the
        // parent's initChilds does not run.
        for (const Spec& c : spec.children)
            if (!build(o, c, failure))
                return nullptr;
        if (CError* err = o->initChilds())
            return fail(err);
        return o;
    }
    template <class T>
    T* buildAs(const Spec& spec)
    {
        // Gives null both when the build failed and when the object is of another type.
        return dynamic_cast<T*>(build(defs, spec));
    }

    // The host's side: main composite and output end, a feed of `channels`
    // host channels at `rate`.
    void openGraph(const Spec& mainSpec, int32_t channels = 1, double rate = 44100.0)
    {
        mainDef = buildAs<CAudioProcessDefBase>(mainSpec);
        // An ASSERT in this helper leaves only openGraph, not the test that called it, so the test
        // body goes on after a failure.
        ASSERT_NE(mainDef, nullptr);
        outDef = buildAs<CAudioProcessDefBase>(Spec{"audio:modOutput", "modOutput", {}, {}});
        ASSERT_NE(outDef, nullptr);
        // Set before the processes are created, so the environment they receive already carries
        // the host's rate.
        audioEnv->sampleRate = rate;
        CError* err = mainDef->createProcess(&mainProcess, mainName, &penv, 0.0, 0, 0, false, false, false);
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        err = outDef->createProcess(&outProcess, outName, &penv, 0.0, 0, 0, false, false, false);
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        output = dynamic_cast<CModOutput*>(outProcess);
        ASSERT_NE(output, nullptr);
        output->hostChannelCount = channels;
        feed = mainProcess->openInput(0, 0, 0.0);
        mainProcess->connectTo(outProcess, 0, 0);
        hostChannels = channels;
        hostRate = rate;
        // The feed needs one ring per host channel before the first write. Each channel gets its
        // index and group 0, which setHostGroups can replace.
        AudioChunk* chunk = feed->beginChunk(rate);
        for (int32_t i = 0; i < channels; ++i)
            chunk->addRing(i, 0, 0);
    }
    void closeGraph()
    {
        // Both ends are disconnected before either is deleted, so neither destructor meets a link
        // to a process that is gone.
        if (mainProcess)
            mainProcess->disconnectAll();
        if (outProcess)
            outProcess->disconnectAll();
        delete mainProcess;
        delete outProcess;
        // Clearing the pointers lets closeGraph run twice, as it does when a test closes the graph
        // itself and TearDown follows. feed is not cleared and may be used only while a graph is
        // open.
        mainProcess = nullptr;
        outProcess = nullptr;
        output = nullptr;
    }

    // One sub-block through the graph: flushes the parameter events, feeds
    // the host samples, runs the main composite and reads the output end.
    std::vector<std::vector<double>> runBlock(const std::vector<std::vector<double>>& in)
    {
        // The first channel sets the block length, so the others must be at least as long, and in
        // needs an entry for each host channel.
        const int32_t m = in.empty() ? 0 : (int32_t)in[0].size();
        // Has to come before process, so that changes made with setParam since the last block are
        // in place when the graph runs.
        collector->flushEvents(position);
        for (int32_t c = 0; c < hostChannels; ++c) {
            TMBDKBufferHandle h = kTMBDKNoBuffer;
            // The size is in bytes, 8 per double: 512 frames take 4096. The handle is not released
            // after write, as the reference passes to the feed.
            CError* err = context->acquireBuffer(m * 8, h);
            EXPECT_EQ(err, nullptr);
            if (err) {
                err->destroyAndDelete();
                return {};
            }
            for (int32_t i = 0; i < m; ++i)
                context->bufferData(h)[i] = in[(size_t)c][(size_t)i];
            EXPECT_TRUE(feed->write(c, h, m));
        }
        mainProcess->process();
        // The fill value stands out from ordinary test samples, so frames that pull did not write
        // show up in a comparison.
        std::vector<std::vector<double>> out((size_t)hostChannels, std::vector<double>((size_t)m, -999.0));
        std::vector<double*> ptrs;
        for (auto& ch : out)
            ptrs.push_back(ch.data());
        output->pull(ptrs.data(), m);
        // Advances by the block's duration, so parameter events of the next block line up with its
        // first frame.
        position += m / hostRate;
        return out;
    }
    std::vector<double> runMono(const std::vector<double>& in) { return runBlock({in})[0]; }
    // runBlock into output vectors of the block's size, allocating nothing
    // of its own (for steady-state allocation checks).
    void runBlockInto(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out)
    {
        const int32_t m = (int32_t)in[0].size();
        collector->flushEvents(position);
        for (int32_t c = 0; c < hostChannels; ++c) {
            TMBDKBufferHandle h = kTMBDKNoBuffer;
            CError* err = context->acquireBuffer(m * 8, h);
            ASSERT_EQ(err, nullptr);
            for (int32_t i = 0; i < m; ++i)
                context->bufferData(h)[i] = in[(size_t)c][(size_t)i];
            ASSERT_TRUE(feed->write(c, h, m));
        }
        mainProcess->process();
        // A fixed array in place of a vector keeps the heap out of the measurement, and it limits
        // the host channels to kMaxOutputChannels.
        double* ptrs[kMaxOutputChannels];
        for (int32_t c = 0; c < hostChannels; ++c)
            ptrs[c] = out[(size_t)c].data();
        output->pull(ptrs, m);
        position += m / hostRate;
    }
    // Gives the host feed's channels these groups (before the first block).
    void setHostGroups(const std::vector<int32_t>& groups)
    {
        // Starts a new chunk in place of the one from openGraph, so groups needs one entry per
        // host channel or later writes will lack a ring.
        AudioChunk* chunk = feed->beginChunk(hostRate);
        for (size_t i = 0; i < groups.size(); ++i)
            chunk->addRing((int32_t)i, groups[i], 0);
    }

    // Every slot reference the context counts is held by the graph.
    std::vector<std::string> auditProblems()
    {
        // Both processes are added because either may hold buffers, and leaving one out would
        // report its references as mismatches. An empty result means the counts agree.
        CSlotAudit audit(context);
        audit.addProcess(mainProcess);
        audit.addProcess(outProcess);
        CStringArray lines;
        audit.mismatches(lines);
        std::vector<std::string> out;
        for (int32_t i = 0; i < lines.getCount(); ++i)
            out.push_back(lines.get(i).toUtf8());
        return out;
    }

    // The parameter of a full name, with a value set to apply at `offset`
    // seconds into the next block.
    CAudioParam* param(const std::string& fullName) { return collector->getParam(CString(fullName.c_str())); }
    void setParam(const std::string& fullName, double value, double offset)
    {
        CAudioParam* p = param(fullName);
        CAudioParamChange c = makeChange(p, 0, 0, 1, &value);
        // The offset is in seconds, not frames: to change a value 64 frames into the next block at
        // 44100 Hz, pass 64 / 44100.0.
        p->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, false, offset});
    }
    void defineParam(const std::string& fullName, double value) { defineParam(fullName, std::vector<double>{value}); }
    void defineParam(const std::string& fullName, const std::vector<double>& values)
    {
        CAudioParamInfo info;
        fillInfo(info, InfoSpec{fullName, 1, 0, false, false, false, {values}, {}});
        CAudioParam* p = param(fullName);
        p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        // A definition applied again leaves the values: set them as well.
        CAudioParamChange c = makeChange(p, 0, 0, (int32_t)values.size(), values.data(), true);
        p->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    }

    std::string dump() const { return dumpGraph(mainProcess).toUtf8(); }

    CAudioEnv* audioEnv = nullptr;
    CAudioParamCollector* collector = nullptr;
    CTMBDKContext* context = nullptr;
    // Processes receive a pointer to this struct, so it is a member and stays in place while they
    // exist.
    ProcessEnv penv;
    CObject* defs = nullptr;
    CAudioProcessDefBase* mainDef = nullptr;
    CAudioProcessDefBase* outDef = nullptr;
    CString mainName{"plugin.modMain"};
    CString outName{"plugin.modOutput"};
    CAudioProcessBase* mainProcess = nullptr;
    CAudioProcessBase* outProcess = nullptr;
    CModOutput* output = nullptr;
    InputSource* feed = nullptr;
    int32_t hostChannels = 1;
    double hostRate = 44100.0;
    // Start of the next block in seconds. Neither openGraph nor closeGraph resets it, so a second
    // graph in one test continues the time of the first.
    double position = 0.0;
};

// Each value is computed from its index, so rounding errors do not build up. ramp(4) gives 1, 2,
// 3, 4; with the defaults no sample is zero, so silence cannot pass for signal.
inline std::vector<double> ramp(int32_t n, double start = 1.0, double step = 1.0)
{
    std::vector<double> v((size_t)n);
    for (int32_t i = 0; i < n; ++i)
        v[(size_t)i] = start + step * i;
    return v;
}

} // namespace tmb::graphtest
