#include "Audio/CAudioParamTestSupport.h"
#include "AllocationCounter.h"

namespace tmb {
namespace {

using namespace paramtest;

using ParamCollectorTest = CollectorTest;

// ---- environment and set-up ---------------------------------------------------------------

TEST_F(ParamCollectorTest, FreshEnvironment)
{
    EXPECT_EQ(env->sampleRate, 44100.0);
    EXPECT_EQ(env->maxBlockLength, 512);
    EXPECT_EQ(env->latency, 0);
    EXPECT_EQ(env->streamPosition, 0.0);
    EXPECT_FALSE(env->getProcessing());
    EXPECT_EQ(env->vizFps, 0.0); // no "viz-fps": 0, not 30
    for (int i = 0; i < 3; ++i)
        env->advance(441);
    EXPECT_NEAR(env->streamPosition, 0.03, 1e-15);
    CAudioEnv* withRate = dynamic_cast<CAudioEnv*>(add(root, "audio:audio-env", "env2"));
    ASSERT_EQ(withRate->setAttr(CString("viz-fps"), CString("30.0"), false), nullptr);
    ASSERT_EQ(withRate->init(), nullptr);
    EXPECT_EQ(withRate->vizFps, 30.0);
}

TEST_F(ParamCollectorTest, InitNeedsAnEnvironment)
{
    struct Case {
        const char* env;
        std::string message;
    };
    const Case cases[] = {
        {nullptr, "Object name attribute 'env' cannot be empty."},
        {"^nowhere", "Name attribute 'env' refers to a non-existent object '^nowhere' ('nowhere')"},
        {"^param-collector", "Name attribute 'env' refers to object '^param-collector' ('param-collector') of "
                             "incompatible type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CObject* obj = add(root, "audio:param-collector", "c2");
        if (c.env) {
            ASSERT_EQ(obj->setAttr(CString("env"), CString(c.env), false), nullptr);
        }
        auto lines = takeLines(obj->init());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_NE(lines[1].find("/libtmb/Sources/Audio/../Core/CObject( "), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "/libtmb/Sources/Audio/CAudioParamCollector( 13 ) // c2");
        CObject::release(obj);
    }
}

// ---- the pending list ------------------------------------------------------------------------

TEST_F(ParamCollectorTest, HostChangesOfOneGroupAndTimeMergeWhetherOrNotTheHostProcesses)
{
    CAudioParam* p = defined(InfoSpec{});
    collector->flushEvents(0.0); // the definition's events
    for (bool processing : {false, true}) {
        SCOPED_TRACE(processing ? "processing" : "suspended");
        env->setProcessing(processing);
        setOne(p, 0, 0, 0.1);
        setOne(p, 0, 0, 0.2);
        setOne(p, 0, 0, 0.5, 0.001); // another time: its own event
        ASSERT_NE(collector->pending, nullptr);
        auto list = eventsOf(*collector->pending);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(valuesOf(list[0]), std::vector<double>{0.2});
        EXPECT_EQ(valuesOf(list[1]), std::vector<double>{0.5});
        collector->flushEvents(1.0);
    }
}

TEST_F(ParamCollectorTest, PostedListsBecomeOrJoinThePendingList)
{
    CAudioParam* p = defined(InfoSpec{});
    collector->flushEvents(0.0);
    double v = 0.5;
    auto* own = new CAudioParamEventList();
    own->addEvent(p, makeChange(p, 0, 0, 1, &v), 0.0);
    CAudioParamEventList* ref = own;
    collector->postEventList(ref);
    EXPECT_EQ(ref, nullptr); // it became the pending list
    EXPECT_EQ(collector->pending, own);

    // Not processing: merged into the pending event of the group.
    auto* second = new CAudioParamEventList();
    double w = 0.6;
    second->addEvent(p, makeChange(p, 0, 0, 1, &w), 0.0);
    second->addEvent(p, makeChange(p, 1, 0, 1, &w), 0.0);
    ref = second;
    collector->postEventList(ref);
    ASSERT_EQ(ref, second); // still the caller's
    second->destroyAndDelete();
    auto list = eventsOf(*collector->pending);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(valuesOf(list[0]), std::vector<double>{0.6});
    EXPECT_EQ(list[1]->change.group, 1);

    // Processing: merged likewise (the merged event moves to the end, where
    // the change would have stood); an event of a group with nothing pending
    // is appended as it is, shared with the caller's list.
    env->setProcessing(true);
    auto* third = new CAudioParamEventList();
    CAudioParamEvent* merged = third->addEvent(p, makeChange(p, 0, 0, 1, &v), 0.0);
    CAudioParamEvent* e = third->addEvent(p, makeChange(p, 2, 0, 1, &v), 0.0);
    ref = third;
    collector->postEventList(ref);
    EXPECT_EQ(merged->getRefCount(), 1);
    EXPECT_EQ(e->getRefCount(), 2);
    third->destroyAndDelete();
    EXPECT_EQ(e->getRefCount(), 1);
    list = eventsOf(*collector->pending);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->change.group, 1);
    EXPECT_EQ(list[1]->change.group, 0);
    EXPECT_EQ(valuesOf(list[1]), std::vector<double>{0.5});
    EXPECT_EQ(list[2], e);
}

TEST_F(ParamCollectorTest, AFloodOfChangesReachesTheAudioThreadFoldedToItsLastValues)
{
    // Between two blocks another thread changes one parameter over and over:
    // single elements of two groups (apart, so that they never merge into one
    // run), whole groups replaced, and now and then all groups at once. Each
    // block then takes up a bounded number of events, however many changes
    // were made, and a listener that applies them ends where a storage given
    // every single change ends.
    InfoSpec spec;
    spec.groups = {{0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}};
    CAudioParam* p = defined(spec);
    Listener heard;
    heard.attach(collector, p, -1, -1);
    Listener oneElement;
    oneElement.attach(collector, p, 1, 2);
    collector->flushEvents(0.0);
    CAudioParamStorage reference;
    reference.assign(p->values);
    env->setProcessing(true);

    auto take = [](Listener& l, CAudioParamStorage& into) {
        int32_t count = 0;
        while (CAudioParamEvent* e = l.queue.popFront()) {
            into.setValues(e->change);
            e->release();
            ++count;
        }
        l.dirty = 0;
        return count;
    };
    take(heard, heard.storage);
    take(oneElement, oneElement.storage);

    struct Round {
        int32_t changes;
        int32_t allGroupsEvery; // 0: never
    };
    double position = 1.0;
    int32_t serial = 0;
    for (const Round& round : {Round{10, 0}, Round{10000, 0}, Round{12, 5}, Round{9999, 97}}) {
        SCOPED_TRACE(round.changes);
        for (int32_t i = 0; i < round.changes; ++i) {
            const double v = ++serial * 0.001;
            std::vector<double> row{v, v + 1, v + 2, v + 3};
            CAudioParamChange c;
            if (round.allGroupsEvery > 0 && i % round.allGroupsEvery == 0)
                c = makeChange(p, CAudioParamChange::GroupAll, 0, 4, row.data(), true);
            else if (i % 7 == 6)
                c = makeChange(p, 1, 0, 4, row.data(), true);
            else
                c = makeChange(p, i % 2, i % 3 == 0 ? 0 : 2, 1, &v);
            reference.setValues(c);
            p->setValues(c, nullptr, CAudioParamSetContext{});
        }
        // At most: an all-groups change, then two runs of each group.
        ASSERT_LE(collector->pending->getCount(), 5);
        collector->flushEvents(position);
        position += 1.0;
        EXPECT_LE(take(heard, heard.storage), 5);
        take(oneElement, oneElement.storage);
        for (int32_t g = 0; g < 2; ++g)
            EXPECT_EQ(groupOf(heard.storage, g), groupOf(reference, g)) << "group " << g;
        const double* want = reference.getElement(1, 2);
        const double* got = oneElement.storage.getElement(1, 2);
        ASSERT_EQ(got == nullptr, want == nullptr);
        if (want) {
            EXPECT_EQ(*got, *want);
        }
    }

    // A host setting one value a million times a second hands the block one
    // event, with the last value, and its thread takes and frees no memory
    // once warm.
    int64_t allocations = 0;
    for (int32_t block = 0; block < 6; ++block) {
        int64_t taken = 0;
        {
            tmbtest::AllocationCounter counter;
            for (int32_t i = 0; i < 5000; ++i)
                setOne(p, 0, 1, block * 10000.0 + i);
            collector->flushEvents(position);
            taken = counter.allocations() + counter.frees();
        }
        position += 1.0;
        ASSERT_EQ(heard.queue.getCount(), 1);
        EXPECT_EQ(valuesOf(heard.queue.front()), std::vector<double>{block * 10000.0 + 4999});
        take(heard, heard.storage);
        take(oneElement, oneElement.storage);
        if (block >= 2)
            allocations += taken;
    }
    EXPECT_EQ(allocations, 0);
}

// ---- flushing and listeners ---------------------------------------------------------------------

TEST_F(ParamCollectorTest, FlushStampsDeliversAndAppliesAtTheNextFlush)
{
    InfoSpec spec;
    spec.groups = {{0.0, 0.0}};
    CAudioParam* p = defined(spec);
    Listener l;
    l.attach(collector, p, -1, -1);
    collector->flushEvents(0.0); // definition events
    l.queue.clear();
    l.dirty = 0;
    EXPECT_EQ(groupOf(p->audioValues, 0), std::vector<double>{}); // not applied yet

    env->setProcessing(true);
    setOne(p, 0, 1, 0.7, 0.001);
    EXPECT_TRUE(l.queue.isEmpty());
    collector->flushEvents(2.0);
    ASSERT_EQ(l.queue.getCount(), 1);
    EXPECT_EQ(l.dirty, 1);
    EXPECT_DOUBLE_EQ(l.queue.front()->time, 2.001);
    EXPECT_EQ(groupOf(p->audioValues, 0), (std::vector<double>{0.0, 0.0})); // definition applied now
    EXPECT_EQ(p->blockEvents.getCount(), 1);

    // A flush without pending events changes nothing, even after a direct change.
    double d = 0.9;
    collector->enqueueEvent(p, makeChange(p, 0, 0, 1, &d), true, 2.5);
    EXPECT_EQ(l.queue.getCount(), 2); // direct: delivered at once
    EXPECT_EQ(p->blockEvents.getCount(), 2);
    const uint32_t counter = collector->blockCounter;
    collector->flushEvents(3.0);
    EXPECT_EQ(collector->blockCounter, counter);
    EXPECT_EQ(p->blockEvents.getCount(), 2);
    EXPECT_EQ(groupOf(p->audioValues, 0), (std::vector<double>{0.0, 0.0}));

    setOne(p, 0, 0, 0.1);
    collector->flushEvents(4.0);
    EXPECT_EQ(groupOf(p->audioValues, 0), (std::vector<double>{0.9, 0.7}));
    EXPECT_EQ(p->blockEvents.getCount(), 1);
}

TEST_F(ParamCollectorTest, LateListenerGetsAudioValuesThenTheBlockList)
{
    InfoSpec spec;
    spec.groups = {{1.0, 2.0}, {3.0}};
    CAudioParam* p = defined(spec);
    env->setProcessing(true);
    for (int block = 0; block < 3; ++block) {
        setOne(p, 0, 0, 10.0 + block);
        collector->flushEvents(block);
    }
    setOne(p, 0, 1, 20.0);
    setOne(p, 1, 0, 30.0);
    collector->flushEvents(3.0);

    Listener l0;
    l0.attach(collector, p, 0, -1);
    EXPECT_EQ(l0.dirty, 1);
    EXPECT_EQ(groupOf(l0.storage, 0), std::vector<double>{});
    EXPECT_EQ(l0.storage.defaultRow.getCount(), 2); // format and default row of the audio side
    auto list = eventsOf(l0.queue);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->time, -1.0);
    EXPECT_EQ(list[0]->change.group, 0);
    EXPECT_TRUE(list[0]->change.isReplacing);
    EXPECT_EQ(list[0]->change.originator, collector);
    EXPECT_EQ(valuesOf(list[0]), (std::vector<double>{12.0, 2.0}));
    EXPECT_EQ(list[1]->change.firstElement, 1);
    EXPECT_EQ(list[1]->time, 3.0);

    Listener all;
    all.attach(collector, p, -1, -1);
    list = eventsOf(all.queue);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1]->time, -1.0);
    EXPECT_EQ(valuesOf(list[1]), std::vector<double>{3.0});
    EXPECT_EQ(valuesOf(list[3]), std::vector<double>{30.0});
}

TEST_F(ParamCollectorTest, ListenerFilters)
{
    struct Case {
        const char* what;
        bool singleGroup;
        bool singleElement;
        int32_t group, first, count;
        bool replacing;
        int32_t lGroup, lElement;
        bool matches;
    };
    const Case cases[] = {
        {"other group", false, false, 0, 0, 1, false, 1, -1, false},
        {"single-group parameter, group 0", true, false, 0, 0, 1, false, 1, -1, true},
        {"all groups", false, false, 9999, 0, 1, false, 1, 4, true},
        {"every group", false, false, 3, 0, 1, false, -1, -1, true},
        {"element inside", false, false, 0, 1, 3, false, 0, 3, true},
        {"element after a non-replacing run", false, false, 0, 1, 1, false, 0, 3, false},
        {"element after a replacing run", false, false, 0, 1, 1, true, 0, 3, true},
        {"element before the run", false, false, 0, 1, 1, true, 0, 0, false},
        {"single-element parameter, element 0", false, true, 0, 0, 1, false, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamChange change;
        change.group = c.group;
        change.firstElement = c.first;
        change.count = c.count;
        change.isReplacing = c.replacing;
        change.format.isSingleGroup = c.singleGroup;
        change.format.isSingleElement = c.singleElement;
        EXPECT_EQ(CAudioParamCollector::matches(change, c.lGroup, c.lElement), c.matches);
    }

    // The same filters on real deliveries.
    CAudioParam* p = defined(InfoSpec{});
    collector->flushEvents(0.0);
    Listener g1, e3;
    g1.attach(collector, p, 1, -1);
    e3.attach(collector, p, 0, 3);
    g1.queue.clear();
    e3.queue.clear();
    double v[2] = {1, 2};
    CAudioParamSetContext ctx{nullptr, nullptr, false, 0.0};
    env->setProcessing(true);
    p->setValues(makeChange(p, 0, 0, 1, v), nullptr, ctx);
    p->setValues(makeChange(p, 0, 1, 1, v, true), nullptr, ctx);
    p->setValues(makeChange(p, 0, 1, 1, v, false), nullptr, ctx);
    p->setValues(makeChange(p, 1, 0, 2, v), nullptr, ctx);
    collector->flushEvents(1.0);
    EXPECT_EQ(g1.queue.getCount(), 1);
    EXPECT_EQ(e3.queue.getCount(), 1);
    EXPECT_EQ(e3.queue.front()->change.isReplacing, true);
}

TEST_F(ParamCollectorTest, ListenerRecordsArePooled)
{
    CAudioParam* p = defined(InfoSpec{});
    std::vector<std::unique_ptr<Listener>> ls;
    for (int i = 0; i < 512; ++i) {
        ls.push_back(std::make_unique<Listener>());
        ls.back()->attach(collector, p, -1, -1);
        ASSERT_NE(ls.back()->record, nullptr);
    }
    EXPECT_EQ(p->listenerPool.pageCount, 32);
    Listener extra;
    extra.attach(collector, p, -1, -1);
    EXPECT_EQ(extra.record, nullptr); // 512 at most
    CAudioParamListener* freed = ls[100]->record;
    ls[100]->detach();
    extra.attach(collector, p, -1, -1);
    EXPECT_EQ(extra.record, freed); // reused from the free chain
    int count = 0;
    for (CAudioParamListener* r = p->listeners; r; r = r->next)
        ++count;
    EXPECT_EQ(count, 512);
}

// The audio thread neither allocates nor frees during a flush once the
// lists have their working size: flushed lists and ended events go back to
// the posting side, which frees what it no longer needs. Changes arrive
// one by one and as whole lists, with a listener on the parameter.
TEST_F(ParamCollectorTest, FlushesAllocateAndFreeNothingInSteadyState)
{
    CAudioParam* p = defined(InfoSpec{});
    Listener listener;
    listener.attach(collector, p, -1, -1);
    collector->flushEvents(0.0);
    int64_t allocations = 0;
    int64_t frees = 0;
    for (int i = 1; i <= 400; ++i) {
        double v = 0.001 * i;
        setOne(p, 0, 0, v);
        if (i % 3 == 0) {
            auto* own = new CAudioParamEventList();
            own->addEvent(p, makeChange(p, 0, 0, 1, &v), 0.0);
            CAudioParamEventList* ref = own;
            collector->postEventList(ref);
            if (ref)
                ref->destroyAndDelete();
        }
        {
            tmbtest::AllocationCounter counter;
            collector->flushEvents((double)i);
            if (i > 20) {
                allocations += counter.allocations();
                frees += counter.frees();
            }
        }
        listener.queue.clear(); // the listener's own thread takes its events
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

// Text values reach the audio-side storage by reusing its items' buffers,
// and a listener queue that keeps events past their block hands the last
// reference back to the posting side: the audio thread's flushes and queue
// releases neither allocate nor free in steady state.
TEST_F(ParamCollectorTest, TextChangesAndLateQueueReleasesAllocateAndFreeNothingOnTheAudioThread)
{
    InfoSpec spec;
    spec.dataType = CAudioParamData::kTypeString;
    spec.texts = {{"first", "second"}};
    CAudioParam* p = defined(spec);
    Listener listener;
    listener.attach(collector, p, -1, -1);
    collector->flushEvents(0.0);
    listener.queue.clear();
    env->setProcessing(true);
    // Texts longer than the inline room of a string, of varying length.
    const std::string base = "a text long enough to live in a block of its own, number ";
    int64_t allocations = 0;
    int64_t frees = 0;
    for (int i = 1; i <= 300; ++i) {
        CAudioParamData data;
        const std::string text = base + std::to_string(i % 7 == 0 ? 5 : i);
        double id = (double)data.addString(CString(text.c_str()));
        CAudioParamChange change = makeChange(p, 0, i % 2, 1, &id, false, nullptr, &data);
        p->setValues(change, nullptr, CAudioParamSetContext{});
        {
            tmbtest::AllocationCounter counter;
            collector->flushEvents((double)i);
            // The queue keeps each event for three blocks, then the audio
            // thread lets it go: by then its other holders are gone.
            while (listener.queue.getCount() > 3)
                collector->releaseOnAudioThread(listener.queue.popFront());
            if (i > 40) {
                allocations += counter.allocations();
                frees += counter.frees();
            }
        }
        if (i > 2) {
            // The change of the previous block has reached the audio values.
            const int32_t element = (i - 1) % 2;
            const std::string expected = base + std::to_string((i - 1) % 7 == 0 ? 5 : i - 1);
            const double* stored = p->audioValues.getElement(0, element);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(p->audioValues.data.getString(CAudioParamData::idFromValue(stored[0])).toUtf8(), expected);
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
    while (CAudioParamEvent* e = listener.queue.popFront())
        e->release();
}

// ---- names, aliases, registries ------------------------------------------------------------------

TEST_F(ParamCollectorTest, AliasChains)
{
    CAudioParam* c = collector->getParam(CString("c"));
    ASSERT_TRUE(collector->addAlias(CString("a"), CString("b")));
    ASSERT_TRUE(collector->addAlias(CString("b"), CString("c")));
    EXPECT_EQ(collector->getParamByAlias(CString("a")), c);
    EXPECT_TRUE(collector->isAlias(CString("a")));
    EXPECT_FALSE(collector->isAlias(CString("c")));
    ASSERT_TRUE(collector->addAlias(CString("s"), CString("s")));
    EXPECT_FALSE(collector->isAlias(CString("s")));
    EXPECT_EQ(collector->getParamByAlias(CString("s"))->getFullName().toUtf8(), "s");

    // A chain that would loop is refused at set-up; the map stays as it was.
    EXPECT_FALSE(collector->addAlias(CString("c"), CString("a")));
    EXPECT_FALSE(collector->addAlias(CString("b"), CString("a")));
    EXPECT_EQ(collector->aliasMap.find(CString("b"))->value.target.toUtf8(), "c");
    EXPECT_FALSE(collector->isAlias(CString("c")));
    EXPECT_EQ(collector->getParamByAlias(CString("a")), c);

    // Use counts: the entry goes with its last use.
    ASSERT_TRUE(collector->addAlias(CString("a"), CString("b")));
    collector->releaseAlias(CString("a"));
    EXPECT_TRUE(collector->isAlias(CString("a")));
    collector->releaseAlias(CString("a"));
    EXPECT_FALSE(collector->isAlias(CString("a")));
    EXPECT_EQ(collector->getParamByAlias(CString("a"))->getFullName().toUtf8(), "a");
}

struct Registries {
    static inline std::vector<std::string> log;
    static CObject* obj(CAudioParamRegistry* r) { return reinterpret_cast<CObject*>(r); }
    static CAudioParamRegistry* reg(CObject* o) { return reinterpret_cast<CAudioParamRegistry*>(o); }
    static CAudioParamRegistry* asRegistry(CObject* o) { return reg(o); }
    static std::string attr(CAudioParamRegistry* r, const char* n)
    {
        return obj(r)->getAttrString(CString(n)).toUtf8();
    }
    static bool isEnumerated(CAudioParamRegistry* r) { return attr(r, "kind") == "enum"; }
    static int32_t prefixLength(CAudioParamRegistry* r) { return (int32_t)attr(r, "hierarchy").size() + 1; }
    static bool addParam(CAudioParamRegistry* r, const CString& name, CAudioParam*)
    {
        std::string prefix = attr(r, "hierarchy") + ".";
        std::string n = name.toUtf8();
        bool takes = n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0;
        if (takes)
            log.push_back(obj(r)->getFullName().toUtf8() + " takes " + n);
        return takes;
    }
    static int32_t applyInitialProgram(CAudioParamRegistry* r)
    {
        log.push_back("program " + obj(r)->getFullName().toUtf8());
        return obj(r)->getAttrInt(CString("result"));
    }
    static void onEnumParamChange(CAudioParamRegistry*, const CAudioParamChange&, const CAudioParamSetContext&) {}
    static inline const CAudioParamRegistryOps ops{&asRegistry, &obj, &isEnumerated, &prefixLength,
                                                   &addParam, &applyInitialProgram, &onEnumParamChange};
};

class RegistryTest : public CollectorTest {
protected:
    void SetUp() override
    {
        CollectorTest::SetUp();
        setAudioParamRegistryOps(&Registries::ops);
        Registries::log.clear();
    }
    void TearDown() override
    {
        setAudioParamRegistryOps(nullptr);
        CollectorTest::TearDown();
    }
    CAudioParamRegistry* registry(const char* name, const char* hierarchy, const char* kind, int result = 0)
    {
        CObject* o = add(root, "core:object", name);
        EXPECT_EQ(o->setAttr(CString("hierarchy"), CString(hierarchy), false), nullptr);
        EXPECT_EQ(o->setAttr(CString("kind"), CString(kind), false), nullptr);
        EXPECT_EQ(o->setAttr(CString("result"), CString(std::to_string(result).c_str()), false), nullptr);
        collector->addRegistry(Registries::reg(o));
        return Registries::reg(o);
    }
};

TEST_F(RegistryTest, ParametersAreOfferedOnceBound)
{
    registry("io", "plugin.modMain.io-params", "plain");
    CAudioParamRegistry* master = registry("master", "plugin.modMain", "master", 5);
    registry("ui", "plugin.modMain.uistyle-params", "enum", 7);
    // Longest prefix first, registration order within one length.
    ASSERT_EQ(collector->registries.getCount(), 3);
    EXPECT_EQ(Registries::obj(collector->registries[0])->getFullName().toUtf8(), "ui");
    EXPECT_EQ(Registries::obj(collector->registries[1])->getFullName().toUtf8(), "io");
    EXPECT_EQ(Registries::obj(collector->registries[2])->getFullName().toUtf8(), "master");

    collector->getParam(CString("plugin.modMain.io-params.in-routing"));
    EXPECT_TRUE(Registries::log.empty()); // not bound yet
    EXPECT_EQ(collector->bindRegistries(), 5); // the last registry's result
    EXPECT_EQ(Registries::log,
              (std::vector<std::string>{"io takes plugin.modMain.io-params.in-routing",
                                        "master takes plugin.modMain.io-params.in-routing", "program ui",
                                        "program io", "program master"}));
    EXPECT_EQ(collector->bindRegistries(), 1);

    // From now on at creation; the enumerated registry keeps what it takes.
    Registries::log.clear();
    collector->getParam(CString("plugin.modMain.uistyle-params.colors"));
    collector->getParam(CString("plugin.modMain.uistyle-params.colors"));
    EXPECT_EQ(Registries::log, (std::vector<std::string>{"ui takes plugin.modMain.uistyle-params.colors"}));

    EXPECT_EQ(collector->findRegistryByName(CString("master")), master);
    EXPECT_EQ(collector->findRegistryByName(CString("none")), nullptr);
    collector->removeRegistry(master);
    EXPECT_EQ(collector->registries.getCount(), 2);
    EXPECT_EQ(collector->findRegistryByName(CString("master")), nullptr);
}

} // namespace
} // namespace tmb
