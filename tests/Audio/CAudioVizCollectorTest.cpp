/*
 * Exercises CAudioVizCollector from two sides: records posted to a named source, and the packet
 * that a poll writes out and takes away. The first fixture models one audio block as updateEnables
 * followed by flushEvents, so listener changes become parameter events and are delivered together.
 * A second fixture adds another plugin instance, so that one collector exports a meter through a
 * slot and the other reads copies of it. The helpers decode the written bytes again, which makes
 * the tests depend on the byte layout as well as on the values.
 */
#include "Audio/CAudioVizCollector.h"

#include "Audio/CAudioParamEvent.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "AllocationCounter.h"
#include "CAudioParamTestSupport.h"
#include "PluginTreeTestSupport.h"

#include <cstring>
#include <map>

using namespace tmb;
using namespace tmb::plugintest;

namespace {

const char* const kMeterOut = "plugin.modMain.modMeterOut";

// Value copy of one decoded meter record, so that parse can delete the heap record at once.
struct Meter {
    int32_t channel, group, band, exportSlot;
    double time, value1, value2;
};

// The blocks are a list of pairs and not a map, because one name may occur several times in a
// packet and the order counts: exported copies arrive as separate blocks, newest first.
struct Packet {
    double position = 0.0;
    // source name -> records
    std::vector<std::pair<std::string, std::vector<Meter>>> blocks;
    size_t bytes = 0;
};

// Reads 8 bytes of position, then for each block an int32 record count, the source name and that
// many records, until a count of 0. Records are cast to meters without a look at their type, so
// pass only packets that hold nothing but meters; a mixed packet has to be walked by hand.
Packet parse(const tmbtest::Bytes& b)
{
    Packet p;
    p.bytes = b.size();
    CMemoryReader r(b.data(), (int32_t)b.size());
    uint8_t pos[8];
    EXPECT_EQ(r.read(pos, 8), nullptr);
    std::memcpy(&p.position, pos, 8);
    for (;;) {
        // Reset on each pass, so that a failed read which leaves it alone ends the loop.
        int32_t count = 0;
        EXPECT_EQ(r.readInt32(count), nullptr);
        if (count == 0)
            break;
        CString name;
        EXPECT_EQ(r.readString(name), nullptr);
        std::vector<Meter> records;
        for (int32_t i = 0; i < count; ++i) {
            CAudioVizData* rec = nullptr;
            EXPECT_EQ(CAudioVizData::readRecord(r, rec), nullptr);
            EXPECT_NE(rec, nullptr);
            // readRecord can succeed with a null record, namely for a type it does not know. The
            // blocks finished so far are returned and the current one is dropped.
            if (!rec)
                return p;
            auto* m = static_cast<CAudioVizDataMeter*>(rec);
            records.push_back(Meter{m->channel, m->group, m->band, m->exportSlot, m->time, m->value1, m->value2});
            delete rec;
        }
        p.blocks.emplace_back(name.toUtf8(), std::move(records));
    }
    return p;
}

class VizCollectorTest : public PluginTreeTest {
protected:
    void SetUp() override
    {
        PluginTreeTest::SetUp();
        viz = get<CAudioVizCollector>("viz-collector");
        ASSERT_NE(viz, nullptr);
    }

    // Polls the collector once. Writing takes the pending records, so a second call straight after
    // it gives an empty packet of 12 bytes.
    tmbtest::Bytes packet()
    {
        CMemoryWriteBuffer buffer;
        EXPECT_EQ(viz->writeVizData(buffer), nullptr);
        CByteBlock block;
        buffer.takeData(block, true);
        return tmbtest::bytesOf(block);
    }

    // The parameter name is the source name plus a suffix: "plugin.modMain.modMeterOut" gives
    // "plugin.modMain.modMeterOut-enable".
    CAudioParam* enableOf(const std::string& source)
    {
        return collector->getParam(CString((source + "-enable").c_str()));
    }

    // One audio block: listener changes, then the flush of the queued events.
    void block()
    {
        // Has to come before the flush: the switch queues its event here and the flush delivers it
        // in the same block. The other way round the event would wait for the next block.
        viz->updateEnables();
        collector->flushEvents(env->getStreamPosition());
    }

    CAudioVizCollector* viz = nullptr;
};

} // namespace

// The parameter follows whether a source has listeners, not how many. With two listeners the first
// removal leaves it at 1.0, and the second brings it to 0.0 in the next block.
TEST_F(VizCollectorTest, ListenersSwitchTheEnableParameterWithinTheBlock)
{
    CAudioVizSource* s = viz->acquireSource(CString(kMeterOut));
    CAudioParam* enable = enableOf(kMeterOut);
    ASSERT_TRUE(enable->isDefined());
    EXPECT_EQ(valueOf(enable), 0.0);

    viz->addSourceListener(s);
    viz->addSourceListener(s);
    block();
    EXPECT_EQ(valueOf(enable), 1.0);
    EXPECT_EQ(viz->getListenerCount(s), 2);
    // The switch reached the audio-thread structures in the same block.
    std::vector<CAudioParamEvent*> events = paramtest::eventsOf(enable->blockEvents);
    // Ends the test here if there are no events, since back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(paramtest::valuesOf(events.back()), std::vector<double>{1.0});

    viz->removeSourceListener(s);
    block();
    EXPECT_EQ(valueOf(enable), 1.0);
    viz->removeSourceListener(s);
    block();
    EXPECT_EQ(valueOf(enable), 0.0);
    EXPECT_EQ(viz->getListenerCount(s), 0);

    // A listen and an unlisten between two blocks cancel out.
    viz->addSourceListener(s);
    viz->removeSourceListener(s);
    block();
    EXPECT_EQ(valueOf(enable), 0.0);
    EXPECT_EQ(viz->getListenerCount(s), 0);
    // Losing its last listener does not discard the source: the same name still gives the same
    // pointer.
    EXPECT_EQ(viz->acquireSource(CString(kMeterOut)), s);
}

// The editor switches a meter on and off again and again while it polls;
// the audio thread's blocks (enable switches, their queued events, the
// flush and the meter's own queue releases) take and free no memory once
// warmed up.
TEST_F(VizCollectorTest, SwitchingAMeterOnAndOffAllocatesNothingOnTheAudioThread)
{
    CAudioVizSource* s = viz->acquireSource(CString(kMeterOut));
    CAudioParam* enable = enableOf(kMeterOut);
    paramtest::Listener meter; // stands in for the meter process's queue
    meter.attach(collector, enable, -1, -1);
    int64_t allocations = 0;
    int64_t frees = 0;
    for (int round = 0; round < 200; ++round) {
        // Even rounds add the listener and odd rounds remove it, so the count swings between 1 and
        // 0 and the parameter really switches each time. Round 199 is odd, which leaves no
        // listener behind.
        const bool on = round % 2 == 0;
        if (on)
            viz->addSourceListener(s);
        else
            viz->removeSourceListener(s);
        {
            // The braces confine the counter to the work of the audio block. The poll further down
            // builds its packet outside it and may allocate.
            tmbtest::AllocationCounter counter;
            block();
            // The meter takes its events one block late.
            while (meter.queue.getCount() > 1)
                collector->releaseOnAudioThread(meter.queue.popFront());
            // Rounds 0 to 19 are the warm-up; the totals cover the 180 rounds from 20 to 199.
            if (round >= 20) {
                allocations += counter.allocations();
                frees += counter.frees();
            }
        }
        EXPECT_EQ(valueOf(enable), on ? 1.0 : 0.0);
        packet(); // the editor's poll
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
    // The loop above leaves the newest event in the queue, so it is released here before the
    // listener detaches. A null from popFront ends the loop.
    while (CAudioParamEvent* e = meter.queue.popFront())
        e->release();
    meter.detach();
}

// Narrow and wide forms of one name have to find the same source, or the records of one meter
// would be split over two.
TEST_F(VizCollectorTest, OneSourcePerNameWhateverItsForm)
{
    CString wide(kMeterOut);
    wide.makeWide();
    CAudioVizSource* a = viz->acquireSource(CString(kMeterOut));
    EXPECT_EQ(viz->acquireSource(wide), a);

    // The byte 0xE9 becomes a single wide character, which parse gives back as the two UTF-8 bytes
    // 0xC3 0xA9.
    CString other("plugin.modMain.modMeter\xE9");
    other.makeWide();
    CAudioVizSource* w = viz->acquireSource(other);
    EXPECT_NE(w, a);
    EXPECT_TRUE(w->name.isWide());
    viz->postMeter(w, 0, 0, 0, 0.0, 1.0, 1.0);
    Packet p = parse(packet());
    // Two sources exist by now, but only the one with a pending record gets a block.
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].first, "plugin.modMain.modMeter\xC3\xA9");
}

TEST_F(VizCollectorTest, AnEmptyPacketIsThePositionAndTheEnd)
{
    // 480 samples at 48000 per second make the position of 0.01 seconds expected below.
    env->sampleRate = 48000.0;
    env->advance(480);
    tmbtest::Bytes b = packet();
    // 8 bytes of position plus the 4 bytes of the closing zero count.
    ASSERT_EQ(b.size(), 12u);
    Packet p = parse(b);
    EXPECT_DOUBLE_EQ(p.position, 0.01);
    EXPECT_TRUE(p.blocks.empty());
}

// 1030 posts push out the oldest 6, with the values 0 to 5. The survivors run from 6 to 1029, so
// the record at index i holds 6 + i.
TEST_F(VizCollectorTest, ASourceKeepsItsLast1024RecordsInPostingOrder)
{
    CAudioVizSource* s = viz->acquireSource(CString(kMeterOut));
    for (int i = 0; i < 1030; ++i)
        viz->postMeter(s, i % 2, 1, 0, i * 0.001, i, -i);
    Packet p = parse(packet());
    ASSERT_EQ(p.blocks.size(), 1u);
    const auto& records = p.blocks[0].second;
    ASSERT_EQ(records.size(), 1024u);
    EXPECT_EQ(records.front().value1, 6.0);
    EXPECT_EQ(records.back().value1, 1029.0);
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i].value1, 6.0 + (double)i);
    // Taken: the next packet is empty.
    EXPECT_EQ(packet().size(), 12u);
}

// The two records made here name slots 5 and 9, yet in the collector's own packet they must carry
// -1, like the one from postMeter. postData takes over the heap record, so the test neither
// deletes nor touches it after posting.
TEST_F(VizCollectorTest, OwnRecordsCarryTheOwnSlotAndPostedRecordsAreTakenOver)
{
    CAudioVizSource* s = viz->acquireSource(CString(kMeterOut));
    auto* m = new CAudioVizDataMeter();
    m->exportSlot = 5;
    m->group = 3;
    m->value1 = 0.5;
    viz->postData(s, m);
    auto* rgb = new CAudioVizDataRGB();
    rgb->exportSlot = 9;
    viz->postData(s, rgb);
    viz->postMeter(s, 0, 0, 0, 1.0, 0.25, 0.0);

    tmbtest::Bytes b = packet();
    CMemoryReader r(b.data(), (int32_t)b.size());
    // Skips the position, which does not matter here.
    ASSERT_EQ(r.consume(8), nullptr);
    int32_t count = 0;
    ASSERT_EQ(r.readInt32(count), nullptr);
    EXPECT_EQ(count, 3);
    CString name;
    ASSERT_EQ(r.readString(name), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        CAudioVizData* rec = nullptr;
        ASSERT_EQ(CAudioVizData::readRecord(r, rec), nullptr);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->exportSlot, -1);
        // The posting order was meter, RGB, meter, so the RGB record is the one at index 1.
        EXPECT_EQ(rec->type, i == 1 ? CAudioVizData::TypeRGB : CAudioVizData::TypeMeter);
        delete rec;
    }
}

// Records from postMeter and from postData are both dropped, and the source stays usable: the post
// after clearData gives a packet with one record, not three.
TEST_F(VizCollectorTest, ClearDataDropsWhatWasPostedBefore)
{
    CAudioVizSource* s = viz->acquireSource(CString(kMeterOut));
    viz->postMeter(s, 0, 0, 0, 0.0, 1.0, 1.0);
    viz->postData(s, new CAudioVizDataInfo());
    viz->clearData();
    EXPECT_EQ(packet().size(), 12u);
    viz->postMeter(s, 0, 0, 0, 0.0, 2.0, 2.0);
    Packet p = parse(packet());
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].second.size(), 1u);
}

// The list starts with an int32 count, so without slots it is four zero bytes.
TEST_F(VizCollectorTest, WithoutExportSlotsTheNameListIsEmpty)
{
    CMemoryWriteBuffer buffer;
    ASSERT_EQ(viz->writeExportSlotNames(buffer), nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    EXPECT_EQ(tmbtest::bytesOf(block), (tmbtest::Bytes{0, 0, 0, 0}));
}

// The write fails, but the record counts as taken: the next poll is empty and does not send it
// again.
TEST_F(VizCollectorTest, AFailingStreamStillTakesThePendingRecords)
{
    CAudioVizSource* s = viz->acquireSource(CString(kMeterOut));
    viz->postMeter(s, 0, 0, 0, 0.0, 1.0, 1.0);
    tmbtest::RecordingStream failing(2);
    tmbtest::Lines lines = tmbtest::take(viz->writeVizData(failing));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioVizCollector( 412 ) // plugin.viz-collector");
    EXPECT_EQ(packet().size(), 12u);
}

namespace {

// Two instances of one process whose collectors export through slots.
class VizExportTest : public VizCollectorTest {
protected:
    // The base fixture's plugin becomes the exporting instance, and plugin2, under a root of its
    // own, the listening one. Each gets an extra collector named viz-export; the export tests use
    // a and b, not viz.
    void SetUp() override
    {
        VizCollectorTest::SetUp();
        root2 = newRoot();
        CError* err = root2->createChild(&plugin2, CString("plugin"), CString("plugin"), true, nullptr, nullptr);
        // The message is evaluated only when the assertion fails, so takeLines is not called with
        // a null error.
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        collector2 = dynamic_cast<CAudioParamCollector*>(plugin2->findChild(CString("param-collector")));
        a = exporter(plugin, collector, "Unnamed instance");
        b = exporter(plugin2, collector2, "Second");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override
    {
        // root2 is still null if SetUp stopped before creating it.
        if (root2)
            CObject::release(root2);
        root2 = nullptr;
        VizCollectorTest::TearDown();
    }

    // Defines the slot, instance-name and group-name parameters, adds the collector, sets its
    // references to the environment, the parameter collector and the slot parameter, and runs init
    // last.
    CAudioVizCollector* exporter(CObject* instance, CAudioParamCollector* params, const char* instanceName)
    {
        define(params, {"plugin.modMain.export-slot", 1, 0, false, false, false, {{0.0}}, {}});
        define(params, {"plugin.modMain.instance-name", 1, 1, false, false, false, {}, {{instanceName}}});
        define(params, {"plugin.modMain.io-params.group-names", 1, 1, false, false, false, {},
                        {{"1", "2", "3", "4", "5", "6", "7", "8"}}});
        CObject* c = add(instance, "audio:viz-collector", "viz-export");
        for (auto [k, v] : {std::pair{"env", "^audio-env"}, {"param-collector", "^param-collector"},
                            {"export-slot-param", "plugin.modMain.export-slot"}})
            EXPECT_EQ(c->setAttr(CString(k), CString(v), false), nullptr);
        CError* err = c->init();
        EXPECT_EQ(err, nullptr) << (err ? takeLines(err)[0] : "");
        return dynamic_cast<CAudioVizCollector*>(c);
    }

    static void define(CAudioParamCollector* params, const paramtest::InfoSpec& spec)
    {
        CAudioParam* p = params->getParam(CString(spec.name.c_str()));
        CAudioParamInfo info;
        paramtest::fillInfo(info, spec);
        p->applyDef(info, nullptr, CAudioParamSetContext{});
    }

    // The number counts from 1 and 0 means no slot: 3.0 asks for slot index 2. This only writes
    // the parameter; the tests call updateEnables afterwards, before they look at the slot.
    static void setSlot(CAudioParamCollector* params, double number)
    {
        CAudioParam* p = params->getParam(CString("plugin.modMain.export-slot"));
        CAudioParamChange c = paramtest::makeChange(p, 0, 0, 1, &number);
        p->setValues(c, nullptr, CAudioParamSetContext{});
    }

    tmbtest::Bytes packetOf(CAudioVizCollector* c)
    {
        CMemoryWriteBuffer buffer;
        EXPECT_EQ(c->writeVizData(buffer), nullptr);
        CByteBlock block;
        buffer.takeData(block, true);
        return tmbtest::bytesOf(block);
    }

    // Flattens the list for a substring search. After the int32 count come pairs of an int32 index
    // and a name, each turned into "index=name;".
    std::string slotNames(CAudioVizCollector* c)
    {
        CMemoryWriteBuffer buffer;
        EXPECT_EQ(c->writeExportSlotNames(buffer), nullptr);
        CByteBlock block;
        buffer.takeData(block, true);
        CMemoryReader r(block.getData(), block.getSize());
        int32_t count = 0;
        EXPECT_EQ(r.readInt32(count), nullptr);
        std::string out;
        for (int32_t i = 0; i < count; ++i) {
            int32_t index = 0;
            CString name;
            EXPECT_EQ(r.readInt32(index), nullptr);
            EXPECT_EQ(r.readString(name), nullptr);
            out += std::to_string(index) + "=" + name.toUtf8() + ";";
        }
        return out;
    }

    CObject* root2 = nullptr;
    CObject* plugin2 = nullptr;
    CAudioParamCollector* collector2 = nullptr;
    CAudioVizCollector* a = nullptr;
    CAudioVizCollector* b = nullptr;
};

} // namespace

// Follows one meter from a to b: a claims the slot, b listens by slot index and source name, the
// next updateEnables of a switches the meter on, and the posted record reaches b as a copy.
TEST_F(VizExportTest, AnotherInstanceListensToAMeterThroughASlot)
{
    EXPECT_NE(a->getSlotManager(), nullptr);
    EXPECT_EQ(a->getSlotManager(), b->getSlotManager());
    EXPECT_EQ(b->getInstanceKey(), a->getInstanceKey() + 1);

    setSlot(collector, 3.0);
    a->updateEnables();
    EXPECT_EQ(a->getGroupSlot(0), 2);
    EXPECT_TRUE(a->holdsGroupSlot(0));
    EXPECT_NE(slotNames(b).find("2=3: Unnamed instance (1)|color=0;"), std::string::npos);
    // The second instance asks for the same slot: it gets none.
    setSlot(collector2, 3.0);
    b->updateEnables();
    // getGroupSlot gives the slot asked for and holdsGroupSlot whether it was obtained, so a
    // refused request shows 2 and false.
    EXPECT_EQ(b->getGroupSlot(0), 2);
    EXPECT_FALSE(b->holdsGroupSlot(0));

    b->listenExportSlot(2, CString(kMeterOut));
    a->updateEnables();
    CAudioParam* enable = collector->getParam(CString("plugin.modMain.modMeterOut-enable"));
    EXPECT_EQ(valueOf(enable), 1.0);
    CAudioVizSource* source = a->acquireSource(CString(kMeterOut));
    a->postMeter(source, 0, 0, 0, 1.5, 0.5, 0.5);
    a->postMeter(source, 0, 1, 0, 1.5, 0.9, 0.9); // group 1 exports nothing

    tmbtest::Bytes bytes = packetOf(b);
    Packet p = parse(bytes);
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].first, kMeterOut);
    ASSERT_EQ(p.blocks[0].second.size(), 1u);
    // The copy names the slot it came through, and its time is 0.0 although the record was posted
    // with 1.5.
    EXPECT_EQ(p.blocks[0].second[0].exportSlot, 2);
    EXPECT_EQ(p.blocks[0].second[0].time, 0.0);
    EXPECT_EQ(p.blocks[0].second[0].value1, 0.5);
    // Taken once per reader.
    EXPECT_EQ(parse(packetOf(b)).blocks.size(), 0u);
    // The exporter's own packet still has both records.
    EXPECT_EQ(parse(packetOf(a)).blocks[0].second.size(), 2u);

    // Slot number 0 releases the slot and takes its listeners off.
    setSlot(collector, 0.0);
    a->updateEnables();
    EXPECT_FALSE(a->holdsGroupSlot(0));
    EXPECT_EQ(valueOf(enable), 0.0);
    // Balances the listen above, although a has already let go of the slot.
    b->unlistenExportSlot(2, CString(kMeterOut));
}

// Another instance keeps listening to a meter through a slot: the copies the
// exporting audio thread makes, and the purge of the ones nobody took, take
// and free no memory once the slot's items are recycled.
TEST_F(VizExportTest, ExportCopiesAllocateNothingOnTheAudioThread)
{
    setSlot(collector, 3.0);
    a->updateEnables();
    ASSERT_TRUE(a->holdsGroupSlot(0));
    b->listenExportSlot(2, CString(kMeterOut));
    // The first call claimed the slot; this one picks up b's listener.
    a->updateEnables();
    CAudioVizSource* source = a->acquireSource(CString(kMeterOut));
    int64_t allocations = 0;
    int64_t frees = 0;
    for (int round = 0; round < 100; ++round) {
        {
            tmbtest::AllocationCounter counter;
            a->updateEnables();
            for (int i = 0; i < 8; ++i)
                a->postMeter(source, 0, 0, 0, 0.1 * round, 0.01 * i, 0.02 * i);
            if (round >= 10) {
                allocations += counter.allocations();
                frees += counter.frees();
            }
        }
        // The listening editor takes each copy once.
        Packet p = parse(packetOf(b));
        // Each copy travels as a block of its own, so 8 posts give 8 blocks. Block 0 is the last
        // post, 0.01 * 7 = 0.07, and block 7 the first, 0.0.
        ASSERT_EQ(p.blocks.size(), 8u);
        EXPECT_EQ(p.blocks[7].second[0].value1, 0.0); // newest first
        EXPECT_EQ(p.blocks[0].second[0].value1, 0.07);
        // Takes the exporter's own 8 records too, outside the counted section, so that they do not
        // pile up over the rounds.
        packetOf(a);
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
    b->unlistenExportSlot(2, CString(kMeterOut));
}
