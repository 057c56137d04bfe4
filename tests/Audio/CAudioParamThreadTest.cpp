#include "Audio/CAudioParamTestSupport.h"

#include "Audio/CAudioExtParamHostBridge.h"
#include "Core/CBridge.h"

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace tmb {
namespace {

using namespace paramtest;

// A user-interface thread and a host thread change parameters while a
// simulated audio thread flushes the collector once per block and runs
// listeners with group and element filters, as processes do: every event
// must arrive in the block it was stamped for, at the sample its value
// names (value = sequence * 1000 + sample), only where the filters let it
// through, and with the last value made for its sample: changes of one
// sample position made between two blocks fold into one event, so each
// position of a block holds one event, later than any before it.
constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 64;
constexpr int32_t kChanges = 1500;

double encode(int32_t seq, int32_t sample)
{
    return seq * 1000.0 + sample;
}

// A host parameter on the host thread's parameter: defers automation.
class HostBridge : public CBridge, public CAudioExtParamHostBridge {
public:
    ~HostBridge() override { connect(nullptr, 0); }
    void onNotify(const CBridgeNotify* record) override
    {
        auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
        if (notice->change->values)
            notice->holder->defer(this, 3, notice->change->values[0]);
    }
    void automateParameter(int32_t index, double value) override
    {
        if (index == 3)
            last.store(value);
        calls.fetch_add(1);
    }
    std::atomic<int32_t> calls{0};
    std::atomic<double> last{0.0};
};

// What one simulated process binding saw.
struct Binding {
    Binding(int32_t g, int32_t e) : group(g), element(e) {}

    Listener l;
    int32_t group;
    int32_t element;
    int32_t received = 0;
    std::map<int32_t, double> lastSeq; // by group * 1000 + sample
    std::set<int32_t> blockSlots;      // the group and sample slots of this block
    std::vector<std::string> faults;

    // Takes the queue as a process does at the start of a block.
    void run(double position)
    {
        blockSlots.clear();
        while (CAudioParamEvent* e = l.queue.popFront()) {
            if (e->time >= 0.0) {
                check(e, position);
                ++received;
            }
            e->release();
        }
        l.dirty = 0;
    }
    // Drops what is queued without looking at it.
    void drop()
    {
        l.queue.clear();
        l.dirty = 0;
    }
    void check(const CAudioParamEvent* e, double position)
    {
        const CAudioParamChange& c = e->change;
        const bool anyGroup = c.group == CAudioParam::kGroupAll || (c.format.isSingleGroup && c.group == 0);
        if (!anyGroup && group != -1 && c.group != group)
            faults.push_back("group " + std::to_string(c.group) + " passed filter " + std::to_string(group));
        if (element != -1 && !(c.firstElement <= element && element < c.firstElement + c.count))
            faults.push_back("element run " + std::to_string(c.firstElement) + " passed filter " +
                             std::to_string(element));
        // The changed element is the last of the run (a gap before it is
        // filled from the defaults).
        const double v = c.values[c.count - 1];
        const long long sample = std::llround((e->time - position) * kRate);
        const int32_t wanted = (int32_t)std::fmod(v, 1000.0);
        if (sample != wanted)
            faults.push_back("event for sample " + std::to_string(wanted) + " landed on " + std::to_string(sample));
        const double seq = std::floor(v / 1000.0);
        const int32_t slot = c.group * 1000 + wanted;
        if (!blockSlots.insert(slot).second)
            faults.push_back("two events for sample " + std::to_string(wanted) + " in one block");
        auto [at, first] = lastSeq.try_emplace(slot, seq);
        if (!first && seq <= at->second)
            faults.push_back("out of order");
        at->second = seq;
    }
};

using ParamThreadTest = CollectorTest;

TEST_F(ParamThreadTest, EventsReachFilteredListenersAtTheirStampedSample)
{
    env->sampleRate = kRate;
    InfoSpec ui;
    ui.name = "plugin.ui";
    ui.groups = {{0, 0, 0, 0}};
    CAudioParam* a = defined(ui);
    InfoSpec host;
    host.name = "plugin.host";
    host.singleGroup = true;
    CAudioParam* b = defined(host);
    InfoSpec audio;
    audio.name = "plugin.audio";
    CAudioParam* c = defined(audio);

    Binding aGroup1(1, -1);
    Binding aGroup0Element2(0, 2);
    Binding aAll(-1, -1);
    Binding bGroup1(1, 0); // single-group parameter: group 0 reaches every group
    Binding cAll(-1, -1);
    Binding* bindings[] = {&aGroup1, &aGroup0Element2, &aAll, &bGroup1, &cAll};
    aGroup1.l.attach(collector, a, 1, -1);
    aGroup0Element2.l.attach(collector, a, 0, 2);
    aAll.l.attach(collector, a, -1, -1);
    bGroup1.l.attach(collector, b, 1, 0);
    cAll.l.attach(collector, c, -1, -1);
    for (Binding* x : bindings)
        x->drop(); // the definitions

    HostBridge hostBridge;
    hostBridge.connect(collector, CAudioParamCollector::keyOf(b));
    env->setProcessing(true);

    std::atomic<int32_t> producersDone{0};
    std::atomic<int32_t> sentGroup1{0}, sentGroup0Element2{0}, sentAll{0};

    std::thread uiThread([&] {
        for (int32_t seq = 1; seq <= kChanges; ++seq) {
            const int32_t group = seq % 2;
            const int32_t element = seq % 4;
            const int32_t sample = seq % kBlock;
            const double v = encode(seq, sample);
            CAudioParamChange change = makeChange(a, group, element, 1, &v);
            const CAudioParamSetContext at{nullptr, nullptr, false, sample / kRate};
            if (seq % 50 == 0) {
                // An operation that posts its events in one list.
                auto* list = new CAudioParamEventList();
                a->setValues(change, nullptr, CAudioParamSetContext{nullptr, list, false, sample / kRate});
                collector->postEventList(list);
                if (list)
                    list->destroyAndDelete();
            } else {
                a->setValues(change, nullptr, at);
            }
            sentAll.fetch_add(1);
            if (group == 1)
                sentGroup1.fetch_add(1);
            if (group == 0 && element == 2)
                sentGroup0Element2.fetch_add(1);
            if (seq % 16 == 0)
                std::this_thread::yield();
        }
        producersDone.fetch_add(1);
    });
    std::thread hostThread([&] {
        for (int32_t seq = 1; seq <= kChanges; ++seq) {
            const int32_t sample = (seq * 7) % kBlock;
            const double v = encode(seq, sample);
            b->setValues(makeChange(b, 0, 0, 1, &v), nullptr,
                         CAudioParamSetContext{nullptr, nullptr, false, sample / kRate});
            if (seq % 16 == 0)
                std::this_thread::yield();
        }
        producersDone.fetch_add(1);
    });

    // The audio thread: one flush per block, then the processes.
    std::thread audioThread([&] {
        int64_t block = 0;
        int32_t seqC = 0;
        bool last = false;
        while (!last) {
            last = producersDone.load() == 2;
            const double position = (double)(block * kBlock) / kRate;
            collector->flushEvents(position);
            // A change made on the audio thread goes straight to the listeners.
            if (block % 3 == 0) {
                ++seqC;
                const int32_t sample = seqC % kBlock;
                const double v = encode(seqC, sample);
                c->setValues(makeChange(c, 0, 0, 1, &v), nullptr,
                             CAudioParamSetContext{nullptr, nullptr, true, position + sample / kRate});
            }
            for (Binding* x : bindings)
                x->run(position);
            ++block;
            std::this_thread::yield();
        }
    });
    uiThread.join();
    hostThread.join();
    audioThread.join();

    for (Binding* x : bindings) {
        EXPECT_TRUE(x->faults.empty()) << x->faults.size() << " faults, first: " << x->faults[0];
    }
    // Folded, but nothing lost: each slot's last event carries the last
    // change made for it.
    auto expectLastPerSlot = [](const Binding& x, int32_t group, auto sampleOf, auto wanted) {
        std::map<int32_t, double> last;
        for (int32_t seq = 1; seq <= kChanges; ++seq)
            if (wanted(seq))
                last[group * 1000 + sampleOf(seq)] = seq;
        EXPECT_EQ(x.lastSeq, last);
    };
    auto uiSample = [](int32_t seq) { return seq % kBlock; };
    auto hostSample = [](int32_t seq) { return (seq * 7) % kBlock; };
    expectLastPerSlot(aGroup1, 1, uiSample, [](int32_t seq) { return seq % 2 == 1; });
    expectLastPerSlot(aGroup0Element2, 0, uiSample, [](int32_t seq) { return seq % 2 == 0 && seq % 4 == 2; });
    expectLastPerSlot(bGroup1, 0, hostSample, [](int32_t) { return true; });
    EXPECT_LE(aAll.received, sentAll.load());
    EXPECT_LE(aGroup1.received, sentGroup1.load());
    EXPECT_LE(aGroup0Element2.received, sentGroup0Element2.load());
    EXPECT_LE(bGroup1.received, kChanges);
    EXPECT_GT(cAll.received, 0);
    EXPECT_EQ(hostBridge.calls.load(), kChanges);
    EXPECT_EQ(hostBridge.last.load(), encode(kChanges, (kChanges * 7) % kBlock));

    // The audio side catches up with the values at the next flushes.
    env->setProcessing(false);
    setOne(b, 0, 0, 1.0);
    collector->flushEvents(1e6);
    setOne(b, 0, 0, 1.0);
    collector->flushEvents(1e6 + 1.0);
    EXPECT_EQ(groupOf(a->audioValues, 0), groupOf(a->values, 0));
    EXPECT_EQ(groupOf(a->audioValues, 1), groupOf(a->values, 1));
    for (Binding* x : bindings)
        x->run(0.0);
}

} // namespace
} // namespace tmb
