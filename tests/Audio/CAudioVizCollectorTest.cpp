#include "Audio/CAudioVizCollector.h"

#include "Audio/CAudioParamEvent.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "CAudioParamTestSupport.h"
#include "PluginTreeTestSupport.h"

#include <cstring>
#include <map>

using namespace tmb;
using namespace tmb::plugintest;

namespace {

const char* const kMeterOut = "plugin.modMain.modMeterOut";

struct Meter {
    int32_t channel, group, band, exportSlot;
    double time, value1, value2;
};

struct Packet {
    double position = 0.0;
    // source name -> records
    std::vector<std::pair<std::string, std::vector<Meter>>> blocks;
    size_t bytes = 0;
};

Packet parse(const tmbtest::Bytes& b)
{
    Packet p;
    p.bytes = b.size();
    CMemoryReader r(b.data(), (int32_t)b.size());
    uint8_t pos[8];
    EXPECT_EQ(r.read(pos, 8), nullptr);
    std::memcpy(&p.position, pos, 8);
    for (;;) {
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

    tmbtest::Bytes packet()
    {
        CMemoryWriteBuffer buffer;
        EXPECT_EQ(viz->writeVizData(buffer), nullptr);
        CByteBlock block;
        buffer.takeData(block, true);
        return tmbtest::bytesOf(block);
    }

    CAudioParam* enableOf(const std::string& source)
    {
        return collector->getParam(CString((source + "-enable").c_str()));
    }

    // One audio block: listener changes, then the flush of the queued events.
    void block()
    {
        viz->updateEnables();
        collector->flushEvents(env->getStreamPosition());
    }

    CAudioVizCollector* viz = nullptr;
};

} // namespace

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
    EXPECT_EQ(viz->acquireSource(CString(kMeterOut)), s);
}

TEST_F(VizCollectorTest, OneSourcePerNameWhateverItsForm)
{
    CString wide(kMeterOut);
    wide.makeWide();
    CAudioVizSource* a = viz->acquireSource(CString(kMeterOut));
    EXPECT_EQ(viz->acquireSource(wide), a);

    CString other("plugin.modMain.modMeter\xE9");
    other.makeWide();
    CAudioVizSource* w = viz->acquireSource(other);
    EXPECT_NE(w, a);
    EXPECT_TRUE(w->name.isWide());
    viz->postMeter(w, 0, 0, 0, 0.0, 1.0, 1.0);
    Packet p = parse(packet());
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].first, "plugin.modMain.modMeter\xC3\xA9");
}

TEST_F(VizCollectorTest, AnEmptyPacketIsThePositionAndTheEnd)
{
    env->sampleRate = 48000.0;
    env->advance(480);
    tmbtest::Bytes b = packet();
    ASSERT_EQ(b.size(), 12u);
    Packet p = parse(b);
    EXPECT_DOUBLE_EQ(p.position, 0.01);
    EXPECT_TRUE(p.blocks.empty());
}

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
        EXPECT_EQ(rec->type, i == 1 ? CAudioVizData::TypeRGB : CAudioVizData::TypeMeter);
        delete rec;
    }
}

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

TEST_F(VizCollectorTest, WithoutExportSlotsTheNameListIsEmpty)
{
    CMemoryWriteBuffer buffer;
    ASSERT_EQ(viz->writeExportSlotNames(buffer), nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    EXPECT_EQ(tmbtest::bytesOf(block), (tmbtest::Bytes{0, 0, 0, 0}));
}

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
