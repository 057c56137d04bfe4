// The visualisation exchange through a recording interface client: the
// messages it sends, time-aligned delivery by source name, filters, the
// time-out of silent listeners, "clear-client", damaged payloads and the
// export-slot names.

#include "MeterTestSupport.h"

#include <gtest/gtest.h>

namespace tmbtest {
namespace {

// Each test registers probes with the exchange, feeds it binary packets built by VizPacket and
// compares two records: the text lines in calls, written by the probes, and the messages taken
// from the client with takeSent. A packet carries a stream position and blocks of records per
// source. Records at or before the position reach the probes during the feed, later ones stay
// queued until a further packet reaches their time. Ticks drive the data requests and the time-out
// count. Taking the messages also empties their record, so each comparison covers only what was
// sent since the last take.
const std::string kOut = "plugin.modMain.modMeterOut";
const std::string kDiff = "plugin.modMain.modMeterIODiff";

class VizExchangeTest : public MeterTreeTest {
protected:
    void SetUp() override
    {
        MeterTreeTest::SetUp();
        load({}, vizServices());
        // Drops the messages sent while loading, such as the request for slot names, so that a
        // test compares only what it causes itself.
        takeSent();
    }
    // With the defaults, an entry takes records of any group and channel, but only those whose
    // export slot is -1.
    void listen(VizProbe& probe, const std::string& source, int32_t slot = -1, int32_t group = -1,
                int32_t channel = -1)
    {
        exchange()->addListener(&probe, CString(source.c_str()), slot, group, channel);
    }
    void unlisten(VizProbe& probe, const std::string& source)
    {
        exchange()->removeListener(&probe, CString(source.c_str()));
    }
    // Shared by all probes of a test, so the order of calls between different probes is checked as
    // well.
    std::vector<std::string> calls;
};

TEST_F(VizExchangeTest, InitAsksForSlotNamesAndEveryTickAsksForData)
{
    // SetUp has already discarded the messages of its own load, so the tree is built again to see
    // them.
    MeterTreeTest::TearDown();
    MeterTreeTest::SetUp();
    load({}, vizServices());
    std::vector<std::string> atLoad = takeSent();
    ASSERT_FALSE(atLoad.empty());
    EXPECT_EQ(atLoad.back(), "request-export-slot-names 0");
    EXPECT_TRUE(tick(3).empty());
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"request-viz-data 0", "request-viz-data 0", "request-viz-data 0"}));
    // Stopped: requests go on, data is still delivered.
    VizProbe probe(&calls);
    listen(probe, kOut);
    exchange()->stopViz();
    EXPECT_FALSE(exchange()->isVizActive());
    tick();
    EXPECT_EQ(takeSent().back(), "request-viz-data 0");
    // The record at 0.5 lies behind position 1.0, so it is delivered within this feed, without a
    // tick.
    EXPECT_TRUE(feed(VizPacket(1.0).block(kOut, {{0.5, 0.25}}).bytes()).empty());
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(VizExchangeTest, RegistrationSendsListenAndUnlistenOnce)
{
    VizProbe a(&calls), b(&calls);
    listen(a, kOut);
    listen(a, kOut, 3, 2, 1); // already there: nothing sent, filters kept
    listen(b, kOut);
    listen(a, kDiff);
    unlisten(b, kDiff); // not registered there
    unlisten(b, kOut);
    // The last number is the registration's id, which the unlisten message carries back. The
    // repeated registration and the unmatched removal send nothing and use up no id, so kDiff gets
    // 3.
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"listen-viz -1 " + kOut + " 1", "listen-viz -1 " + kOut + " 2",
                                                    "listen-viz -1 " + kDiff + " 3", "unlisten-viz 2"}));
    // The kept filters of a's first registration accept every record.
    feed(VizPacket(1.0).block(kOut, {{0.5, 0.25, 0.0, 5, 7}}).bytes());
    // Had the second registration replaced the filters with 3, 2, 1, this record of channel 5,
    // group 7 and no slot would have been refused.
    EXPECT_EQ(calls, (std::vector<std::string>{"L " + kOut + " c5 g7 b0 t0.5 v0.25"}));
    // The last listener of a source removed: its records reach nobody.
    unlisten(a, kOut);
    calls.clear();
    feed(VizPacket(1.0).block(kOut, {{0.5, 0.25}}).bytes());
    EXPECT_TRUE(calls.empty());
    // The source's entry itself must go with its last listener, not stay behind as an empty list.
    EXPECT_FALSE(exchange()->listeners.find(CString(kOut.c_str())));
    // done: an unlisten for every remaining registration.
    takeSent();
    // Only a's registration for kDiff, id 3, is left; ids 1 and 2 were ended before.
    CObject::release(object("ui"));
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"unlisten-viz 3"}));
}

TEST_F(VizExchangeTest, RecordsWaitForTheStreamPosition)
{
    VizProbe out(&calls), diff(&calls);
    out.name = "O";
    diff.name = "D";
    listen(out, kOut);
    listen(diff, kDiff);
    // Position 1.0: the record at 1.0 goes at once, the later ones wait; two
    // of them share the time 1.5 across sources.
    feed(VizPacket(1.0)
             .block(kOut, {{1.0, 0.1}, {1.5, 0.2}, {1.25, 0.3}})
             .block(kDiff, {{1.5, 0.4}, {0.9, 0.5}})
             .bytes());
    // A time equal to the position counts as due. The records at 1.5, 1.25 and 1.5 remain, hence
    // the three queued.
    EXPECT_EQ(calls, (std::vector<std::string>{"O " + kOut + " c0 g0 b0 t1 v0.1", "D " + kDiff + " c0 g0 b0 t0.9 v0.5"}));
    EXPECT_EQ(exchange()->getQueuedCount(), 3);
    calls.clear();
    // Due records go first, by time and then by arrival, before the answer's own.
    feed(VizPacket(1.5).block(kOut, {{1.4, 0.6}}).bytes());
    // The two records at 1.5 keep their arrival order, O before D. The record at 1.4 comes last
    // although it is earlier, because the queue is emptied before the packet's own records are
    // handled; delivery is not sorted by time across both.
    EXPECT_EQ(calls, (std::vector<std::string>{"O " + kOut + " c0 g0 b0 t1.25 v0.3", "O " + kOut + " c0 g0 b0 t1.5 v0.2",
                                               "D " + kDiff + " c0 g0 b0 t1.5 v0.4",
                                               "O " + kOut + " c0 g0 b0 t1.4 v0.6"}));
    EXPECT_EQ(exchange()->getQueuedCount(), 0);
}

TEST_F(VizExchangeTest, PositionMovingBackKeepsQueuedRecordsUntilReachedOrCleared)
{
    VizProbe probe(&calls);
    listen(probe, kOut);
    feed(VizPacket(10.0).block(kOut, {{10.5, 0.1}}).bytes());
    // After the jump from 10.0 to 2.0, the record at 2.5 waits next to the one at 10.5, which is
    // neither delivered nor dropped.
    feed(VizPacket(2.0).block(kOut, {{2.0, 0.2}, {2.5, 0.3}}).bytes());
    EXPECT_EQ(calls, (std::vector<std::string>{"L " + kOut + " c0 g0 b0 t2 v0.2"}));
    calls.clear();
    // A packet without blocks still moves the position and so releases 2.5.
    feed(VizPacket(3.0).bytes());
    EXPECT_EQ(calls, (std::vector<std::string>{"L " + kOut + " c0 g0 b0 t2.5 v0.3"}));
    EXPECT_EQ(exchange()->getQueuedCount(), 1);
    calls.clear();
    exchange()->clearClient();
    EXPECT_EQ(exchange()->getQueuedCount(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"L timeout"}));
    calls.clear();
    // Position 11.0 would release the record at 10.5 if clearing had left it in the queue.
    feed(VizPacket(11.0).bytes());
    EXPECT_TRUE(calls.empty());
}

TEST_F(VizExchangeTest, QueueIsBoundedAndDropsTheLatestRecords)
{
    VizProbe probe(&calls);
    listen(probe, kOut);
    const int32_t limit = CVizExchange::kMaxQueuedRecords;
    // Far-ahead records fill the queue; then one nearer record arrives.
    for (int32_t sent = 0; sent < limit; sent += 1024) {
        std::vector<MeterRec> records;
        for (int32_t i = 0; i < 1024; ++i)
            records.push_back({100.0 + sent + i, 0.5});
        feed(VizPacket(0.0).block(kOut, records).bytes());
    }
    EXPECT_EQ(exchange()->getQueuedCount(), limit);
    // Both records meet a full queue. The one at 5.0 pushes out the latest time, while the one at
    // 1e9 would itself be the latest and is dropped.
    feed(VizPacket(0.0).block(kOut, {{5.0, 0.25}, {1e9, 0.75}}).bytes());
    EXPECT_EQ(exchange()->getQueuedCount(), limit);
    feed(VizPacket(6.0).bytes());
    EXPECT_EQ(calls, (std::vector<std::string>{"L " + kOut + " c0 g0 b0 t5 v0.25"}));
    calls.clear();
    feed(VizPacket(1e10).bytes());
    // One place went to the record at 5.0, so one far record is missing. With a limit of 4096, for
    // example, times 100 to 4195 would fill the queue, 4195 would be pushed out and 4194 would be
    // the last delivered.
    ASSERT_EQ(calls.size(), (size_t)limit - 1);
    EXPECT_EQ(calls.back(), "L " + kOut + " c0 g0 b0 t" + std::to_string(100 + limit - 2) + " v0.5");
}

TEST_F(VizExchangeTest, FiltersOfExportSlotGroupAndChannel)
{
    // In the record, the fourth value is the channel, the fifth the group and the seventh the
    // export slot, which is -1 when left out.
    struct Case {
        int32_t slot, group, channel; // the entry's filters
        MeterRec record;
        bool delivered;
    };
    const Case cases[] = {
        {-1, -1, -1, {0.0, 1, 0, 3, 2}, true},
        {-1, 1, -1, {0.0, 1, 0, 0, 2}, false},
        {-1, 1, -1, {0.0, 1, 0, 0, 1}, true},
        {3, 1, -1, {0.0, 1, 0, 0, 2, 0, 3}, true},   // exported slots pass every group filter
        {3, -1, -1, {0.0, 1, 0, 0, 0, 0, -1}, false}, // own records do not reach a slot entry
        {-1, -1, -1, {0.0, 1, 0, 0, 0, 0, 3}, false},
        {-1, -1, 1, {0.0, 1, 0, 2, 0}, false},
        {-1, -1, 1, {0.0, 1, 0, -1, 0}, true}, // channel -1 passes every channel filter
        {-1, -1, 1, {0.0, 1, 0, 1, 0}, true},
    };
    for (const Case& c : cases) {
        VizProbe probe(&calls);
        listen(probe, kOut, c.slot, c.group, c.channel);
        calls.clear();
        feed(VizPacket(1.0).block(kOut, {c.record}).bytes());
        EXPECT_EQ(calls.size(), c.delivered ? 1u : 0u)
            << c.slot << " " << c.group << " " << c.channel << " rec ch" << c.record.channel;
        // The probe ends with this pass, and the next one may get the same address. If the entry
        // stayed, the exchange would take the next registration as already there and keep the old
        // filters.
        unlisten(probe, kOut);
    }
}

TEST_F(VizExchangeTest, SilentListenersAreToldOnceAfterTheTimeOut)
{
    struct Case {
        std::string fps;
        int32_t ticks; // time-out ticks
    };
    // The expected counts fit a quarter of the rate, rounded to nearest: 30 / 4 = 7.5 gives 8, 2 /
    // 4 = 0.5 gives 1 and 1.9 / 4 = 0.475 gives 0. An empty text or one that is no number gives 0.
    for (const Case& c : {Case{"30.0", 8}, Case{"", 0}, Case{"1.9", 0}, Case{"2.0", 1}, Case{"abc", 0}}) {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        load({}, vizServices(c.fps));
        EXPECT_EQ(exchange()->timeoutTicks, c.ticks) << c.fps;
        VizProbe fed(&calls), never(&calls);
        never.name = "N";
        listen(fed, kOut);
        listen(never, kDiff);
        calls.clear();
        feed(VizPacket(1.0).block(kOut, {{0.5, 0.1}}).bytes());
        calls.clear();
        tick(c.ticks);
        EXPECT_TRUE(calls.empty()) << c.fps;
        // The time-out comes on the tick after the counted ones, so a count of 0 reports on the
        // first tick. N has received no data and is not told.
        tick();
        EXPECT_EQ(calls, (std::vector<std::string>{"L timeout"})) << c.fps;
        tick(20);
        EXPECT_EQ(calls.size(), 1u) << c.fps;
        // Stopped: no counting; "clear-client" tells everyone.
        calls.clear();
        // New data arms the told listener again, so the silence below comes from stopping and not
        // from the earlier report.
        feed(VizPacket(1.0).block(kOut, {{0.5, 0.1}}).bytes());
        exchange()->stopViz();
        calls.clear();
        tick(c.ticks + 5);
        EXPECT_TRUE(calls.empty()) << c.fps;
        exchange()->clearClient();
        // Clearing tells N too, although it was never fed. N comes first despite registering
        // second; its source name sorts before kOut.
        EXPECT_EQ(calls, (std::vector<std::string>{"N timeout", "L timeout"})) << c.fps;
        // Both probes end with the loop pass while the exchange lives on until the next tear-down,
        // so they must be unregistered here.
        unlisten(fed, kOut);
        unlisten(never, kDiff);
    }
}

TEST_F(VizExchangeTest, DamagedPayloadsKeepWhatWasReadAndReportWhere)
{
    VizProbe probe(&calls);
    listen(probe, kOut);
    // A negative count carries no records; unknown record types are skipped.
    VizPacket skipping(1.0);
    // The unknown record counts as one of the block's two; its 12 bytes must be stepped over for
    // the meter record behind it to be read correctly.
    skipping.header(-4, kOut).header(2, kOut).unknown(9, 12).meter({0.5, 0.125});
    EXPECT_TRUE(feed(skipping.bytes()).empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"L " + kOut + " c0 g0 b0 t0.5 v0.125"}));
    calls.clear();

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Compared as literal text, number included, so it has to change together with the
        // location the exchange reports.
        std::string location;
        size_t delivered;
        int32_t queued;
    };
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    // Records read before the damage keep their effect. Without an end block, 0.5 is delivered and
    // 2.0 stays queued behind position 1.0; with the second record cut, only 0.5 arrives.
    std::vector<Case> cases = {
        {"no position", {1, 2, 3}, "/libtmb/Sources/UI/CVizExchange( 81 )", 0, 0},
        {"no end block", VizPacket(1.0).block(kOut, {{0.5, 0.1}, {2.0, 0.1}}).bytes(false),
         "/libtmb/Sources/UI/CVizExchange( 113 )", 1, 1},
        {"cut name", cut(VizPacket(1.0).header(1, kOut).bytes(false), 3), "/libtmb/Sources/UI/CVizExchange( 123 )", 0,
         0},
        {"cut record", cut(VizPacket(1.0).block(kOut, {{0.5, 0.1}, {0.6, 0.1}}).bytes(), 10),
         "/libtmb/Sources/UI/CVizExchange( 130 )", 1, 0},
    };
    for (Case& c : cases) {
        // Empties the queue, since the case without an end block leaves a record that would spoil
        // the next case's count.
        exchange()->clearClient();
        calls.clear();
        Lines err = feed(c.bytes);
        ASSERT_FALSE(err.empty()) << c.what;
        bool found = false;
        for (const std::string& l : err)
            found = found || l.find(c.location) != std::string::npos;
        EXPECT_TRUE(found) << c.what << ": " << err.back();
        EXPECT_EQ(calls.size(), c.delivered) << c.what;
        EXPECT_EQ(exchange()->getQueuedCount(), c.queued) << c.what;
    }
}

TEST_F(VizExchangeTest, ExportSlotNamesReplaceTheListAndAnnounceIt)
{
    Node probe{"test:target", "probe", {}, {}};
    // The count is passed apart from the pairs so that it can disagree with them, and cut takes
    // bytes off the end to break the last name.
    auto payload = [](int32_t count, std::vector<std::pair<int32_t, std::string>> pairs, size_t cut = 0) {
        CMemoryWriteBuffer b;
        b.writeInt32(count);
        for (auto& [id, name] : pairs) {
            b.writeInt32(id);
            b.writeString(CString(name.c_str()));
        }
        CByteBlock block;
        b.takeData(block, true);
        std::vector<uint8_t> bytes(block.getData(), block.getData() + block.getSize());
        bytes.resize(bytes.size() - cut);
        return bytes;
    };
    // The exchange listens to its own event and answers with its timer command, which sends one
    // data request. That makes each announcement visible among the sent messages.
    object("ui.viz-exchange")->listenObject(CString("ui.viz-exchange"), CString("export-slot-names-changed"),
                                            CString("on-timer"));
    auto run = [&](std::vector<uint8_t> bytes) {
        CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
        return take(exchange()->onExportSlotNames(reader));
    };
    auto names = [&] {
        std::string s;
        for (auto* n = exchange()->exportSlotNames.firstNode(); n; n = exchange()->exportSlotNames.next(n))
            s += std::to_string(n->key) + "=" + n->value.toUtf8() + " ";
        return s;
    };
    EXPECT_TRUE(run(payload(3, {{2, "Bus"}, {0, "Drums"}, {2, "Vocals"}})).empty());
    // Id 2 came twice and the later name won; the list reads in order of id, not of arrival.
    EXPECT_EQ(names(), "0=Drums 2=Vocals ");
    // The event ran the probe command: one more request.
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"request-viz-data 0"}));
    // A negative count is no error: it empties the list and is still announced.
    EXPECT_TRUE(run(payload(-1, {})).empty());
    EXPECT_EQ(names(), "");
    EXPECT_EQ(takeSent().size(), 1u);
    // Two missing bytes break the second name. The pair read before it stays in the list, but no
    // change is announced.
    Lines err = run(payload(2, {{1, "A"}, {4, "B"}}, 2));
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("CVizExchange( 167 )"), std::string::npos) << err.back();
    EXPECT_EQ(names(), "1=A ");
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(VizExchangeTest, MissingClientOrTimerTemplateFailsInit)
{
    MeterTreeTest::TearDown();
    MeterTreeTest::SetUp();
    std::vector<Node> services = vizServices();
    // Relies on vizServices placing the exchange last. The assignment replaces all its attributes,
    // so both are given and only one is wrong in each half of the test.
    services.back().attrs = {{"timer-tag", "test:none"}, {"interface-client", "^interface-client"}};
    Lines err = take(loadViews({}, services));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Run-time template 'test:none' does not exist.");
    MeterTreeTest::TearDown();
    MeterTreeTest::SetUp();
    services = vizServices();
    services.back().attrs = {{"timer-tag", "test:timer"}, {"interface-client", "^nothing"}};
    err = take(loadViews({}, services));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Interface client '^nothing' does not exist.");
}

} // namespace
} // namespace tmbtest
