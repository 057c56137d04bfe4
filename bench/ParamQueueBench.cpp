// The parameter queue's hot paths: the audio thread's flush of N events
// queued since the previous block (N = 1, 16, 256), delivered to one listener
// per parameter and taken by it as a process does; and a host-style
// setParameter round trip: a normalised value set through the central
// setter (lock scope, pending list, change notice with deferred automation),
// then the flush that delivers it.

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamEvent.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CBridge.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tmb;

namespace {

constexpr int32_t kParams = 8;

// A collector with kParams defined float parameters, one listener each, and
// the environment reporting that processing runs (no merging).
struct Rig {
    CAudioEnv* env = new CAudioEnv();
    CAudioParamCollector* collector = new CAudioParamCollector();
    std::vector<CAudioParam*> params;
    struct Binding {
        CAudioParamEventList queue;
        CAudioParamStorage storage;
        uint8_t dirty = 0;
        CAudioParamListener* record = nullptr;
    };
    std::vector<Binding*> bindings;
    double position = 0.0;

    Rig()
    {
        collector->env = env;
        for (int32_t i = 0; i < kParams; ++i) {
            std::string name = "plugin.p" + std::to_string(i);
            CAudioParam* p = collector->getParam(CString(name.c_str()));
            CAudioParamInfo info;
            info.fullName = CString(name.c_str());
            info.elementSize = 1;
            info.resizeGroups(1);
            info.defaultGroups[0]->append(0.0);
            p->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
            params.push_back(p);
            auto* b = new Binding();
            b->record = collector->addListener(p, &b->queue, &b->storage, &b->dirty, -1, -1);
            bindings.push_back(b);
        }
        env->setProcessing(true);
    }
    ~Rig()
    {
        for (Binding* b : bindings) {
            CAudioParamCollector::removeListener(b->record);
            delete b;
        }
        CObject::release(collector);
        CObject::release(env);
    }

    void set(CAudioParam* p, double value)
    {
        CAudioParamChange c;
        c.count = 1;
        c.format = p->getFormat();
        c.values = &value;
        p->setValues(c, nullptr, CAudioParamSetContext{});
    }
    // One block: flush, then every listener takes its events.
    int64_t block()
    {
        collector->flushEvents(position);
        position += 64.0 / 44100.0;
        int64_t taken = 0;
        for (Binding* b : bindings) {
            while (CAudioParamEvent* e = b->queue.popFront()) {
                ++taken;
                e->release();
            }
            b->dirty = 0;
        }
        return taken;
    }
};

void BM_FlushQueuedEvents(benchmark::State& state)
{
    const int32_t n = (int32_t)state.range(0);
    Rig rig;
    // Warm the pools and lists to their working size.
    for (int w = 0; w < 4; ++w) {
        for (int32_t i = 0; i < n; ++i)
            rig.set(rig.params[i % kParams], i);
        rig.block();
    }
    int64_t taken = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < n; ++i)
            rig.set(rig.params[i % kParams], i);
        auto start = std::chrono::steady_clock::now();
        taken += rig.block();
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    if (taken != (int64_t)state.iterations() * n)
        state.SkipWithError("events lost");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FlushQueuedEvents)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

// The host parameter: its notice callback defers the automation call.
class HostParam : public CBridge, public CAudioExtParamHostBridge {
public:
    ~HostParam() override { connect(nullptr, 0); }
    void onNotify(const CBridgeNotify* record) override
    {
        auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
        notice->holder->defer(this, 0, notice->change->values[0]);
    }
    void automateParameter(int32_t, double value) override { last = value; }
    double last = 0.0;
};

void BM_HostSetParameterRoundTrip(benchmark::State& state)
{
    Rig rig;
    HostParam host;
    host.connect(rig.collector, CAudioParamCollector::keyOf(rig.params[0]));
    for (int w = 0; w < 4; ++w) {
        rig.set(rig.params[0], 0.5);
        rig.block();
    }
    double value = 0.0;
    int64_t taken = 0;
    for (auto _ : state) {
        value = value < 1.0 ? value + 1.0 / 1024.0 : 0.0;
        rig.set(rig.params[0], value);
        taken += rig.block();
    }
    if (taken != (int64_t)state.iterations() || host.last != value)
        state.SkipWithError("round trip lost its event");
}
BENCHMARK(BM_HostSetParameterRoundTrip);

} // namespace
