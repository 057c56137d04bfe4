/*
 * Puts the host, editor and audio paths under load at the same time to find deadlocks and lost
 * updates. The test's own thread plays the editor and pumps its queue, one thread automates host
 * parameters, and another flushes events and posts meter values until both are done. After the
 * joins and a last pump, what LastValue heard must equal what the parameters hold.
 */
#include "InterfaceHarness.h"

#include "Audio/CAudioExtParamHostBridge.h"

#include <atomic>
#include <thread>

using namespace tmb;
using namespace tmb::iftest;

namespace {

class CountingHost : public CAudioExtParamHostBridge {
public:
    void automateParameter(int32_t index, double value) override
    {
        (void)value;
        // Relaxed counting is enough, because the totals are read after the other threads have
        // been joined.
        if (index >= 0 && index < 21)
            reports[index].fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int32_t> reports[21] = {};
};

// Keeps the last value of every element it is told about.
class LastValue : public CParamInterfaceParamListener {
public:
    CError* onParamInfo(CInputStream& stream) override
    {
        // The description is loaded only to consume the stream and pass on a read error; its
        // content is thrown away.
        CAudioParamInfo* info = new CAudioParamInfo();
        CError* e = info->load(stream);
        delete info;
        return e;
    }
    void onParamChange(const CAudioParamChange& change) override
    {
        // Only element 0 of group 0 is kept, the one compared at the end. The starting value of -1
        // lies outside everything the test sets, so a missed update can't pass unnoticed.
        if (change.group == 0 && change.firstElement == 0 && change.count >= 1 && change.values)
            last = change.values[0];
        ++changes;
    }
    double last = -1.0;
    int32_t changes = 0;
};

} // namespace

// A host thread automates parameters while the user-interface thread sends
// commands (changes under undo data, registry and visualisation requests) and
// the audio thread flushes every block. Nothing may deadlock, and once the
// threads are done the editor's view of a parameter is the parameter's value.
TEST_F(InterfaceHarness, HostUiAndAudioThreadsRunTogether)
{
    CountingHost hostBridge;
    extList->bindHost(&hostBridge);
    LastValue valveFx;
    LastValue dryMix;
    int32_t valveId = client->listenParam(CString("plugin.modMain.modPelmora.valve-fx"), &valveFx);
    int32_t dryId = client->listenParam(CString("plugin.modMain.modPelmora.drymix"), &dryMix);
    RegistryProbe registry;
    int32_t registryId = -1;
    client->listenRegistry(CString("plugin.param-registry"), &registry, registryId);
    VizProbe processor;
    client->setVizProcessor(&processor);
    CAudioVizSource* meter = viz->acquireSource(CString("plugin.modMain.modMeterOut"));
    CAudioParam* valve = param("plugin.modMain.modPelmora.valve-fx");
    CAudioParam* dry = param("plugin.modMain.modPelmora.drymix");

    constexpr int kRounds = 400;
    std::atomic<bool> hostDone{false};
    std::atomic<bool> uiDone{false};

    std::thread host([&] {
        for (int i = 0; i < kRounds; ++i) {
            extList->getParam(6)->setNormalizedValue((i % 10) / 10.0);
            extList->getParam(18)->setNormalizedValue((i % 7) / 7.0);
            // Index 2 is moved by this thread alone, so a report for it would be an echo of the
            // host's own value.
            extList->getParam(2)->setNormalizedValue((i % 5) / 5.0);
        }
        hostDone.store(true);
    });
    std::thread audio([&] {
        // Runs until both other sides have finished, so flushing overlaps with their whole work.
        while (!hostDone.load() || !uiDone.load()) {
            viz->updateEnables();
            collector->flushEvents(env->getStreamPosition());
            viz->postMeter(meter, 0, 0, 0, env->getStreamPosition(), 0.5, 0.5);
            env->advance(64);
        }
    });

    for (int i = 0; i < kRounds; ++i) {
        double v = (i % 9) / 9.0;
        // Merging under one id lets the rounds collapse into one step where they follow each other
        // directly.
        int32_t undo = client->createUndoData(CString("Change"), true, 3);
        CAudioParamChange c;
        c.group = 0;
        c.count = 1;
        c.format = valve->getFormat();
        c.values = &v;
        c.data = nullptr;
        client->changeParam(valveId, c, undo);
        client->submitUndoData(undo, CString(""));
        double d = (i % 4) / 4.0;
        c.format = dry->getFormat();
        c.values = &d;
        client->changeParam(dryId, c, -1);
        if (i % 16 == 0) {
            int32_t vizId = client->listenViz(-1, CString("plugin.modMain.modMeterOut"));
            client->requestVizData();
            client->unlistenViz(vizId);
        }
        // Jumps back to the start of the history in rounds 0, 50, 100 and so on, so undo also runs
        // against host automation.
        if (i % 50 == 0)
            client->setUndoHistoryPos(0);
        pumpPlatformMessages();
    }
    // Must be set before the audio thread is joined, as its loop waits for this flag and the join
    // would never return.
    uiDone.store(true);
    host.join();
    audio.join();
    // What the other threads queued reaches the editor.
    pumpPlatformMessages();
    EXPECT_EQ(connector->getPendingCount(), 0);

    // The last pump has to come before this comparison, since changes from the host thread reach
    // the listener only through the queue.
    CCriticalSectionLock holdValve(valve->lock);
    EXPECT_EQ(valveFx.last, valve->values.getElement(0, 0)[0]);
    CCriticalSectionLock holdDry(dry->lock);
    EXPECT_EQ(dryMix.last, dry->values.getElement(0, 0)[0]);
    // The editor's changes were reported to the host; the host's own not.
    EXPECT_GT(hostBridge.reports[6].load(), 0);
    EXPECT_EQ(hostBridge.reports[2].load(), 0);
    client->setVizProcessor(nullptr);
}
