// Level-meter listeners and the level-meter base view, fed through the
// visualisation exchange: routing, filters, bad channel and band numbers,
// combination modes, ageing, freezing, thresholds, exported texts and the
// summaries with their texts.

#include "MeterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tmbtest {
namespace {

// The tiny offset keeps the logarithm finite, so zero gives -400 dB instead of minus infinity,
// while 0.5 still gives about -6.02. The sign of the input is lost here, so callers that need it
// must handle it first.
double dB(double v)
{
    return 20.0 * std::log10(std::fabs(v) + 1e-20);
}

// Loads one window with one meter and one listener, then drives them only through packets. The
// accessors look objects up by path on each call, so a test must load the tree first; the casts
// yield null otherwise, and the tests dereference them unchecked.
class LevelMeterListenerTest : public MeterTreeTest {
protected:
    void loadMeter(std::vector<std::pair<std::string, std::string>> attrs = {}, std::vector<Node> kids = {},
                   std::vector<std::pair<std::string, std::string>> listenerAttrs = {})
    {
        // The listener goes in front of the children a test passes, so every meter loaded this way
        // has one and tests add only what is special to them.
        kids.insert(kids.begin(), meterListener("listener", kOutSource, listenerAttrs));
        std::vector<Node> nodes = meterBaseServices();
        load({window("win", 200, 300, {meterBase(attrs, kids)})}, nodes);
    }
    CLevelMeterBase* meter() { return dynamic_cast<CLevelMeterBase*>(object("ui.win.meter")); }
    CLevelMeterListener* listener() { return dynamic_cast<CLevelMeterListener*>(object("ui.win.meter.listener")); }
    void send(double position, const std::vector<MeterRec>& records)
    {
        Lines err = feed(VizPacket(position).block(kOutSource, records).bytes());
        // The streamed err[0] is evaluated only when the check fails, that is, when there is at
        // least one line to index.
        EXPECT_TRUE(err.empty()) << err[0];
    }
    std::string attr(const char* name) { return meter()->getAttrString(CString(name)).toUtf8(); }
    std::vector<std::string> exported()
    {
        auto* list = dynamic_cast<CValueList*>(object("ui.out-list"));
        std::vector<std::string> out;
        for (int32_t i = 0; i < list->getCount(); ++i)
            out.push_back(list->getValue(i).toUtf8());
        return out;
    }
};

TEST_F(LevelMeterListenerTest, SummariesAndTheirTexts)
{
    struct Case {
        std::vector<double> peaks; // one record per channel, level = peak / 2
        std::string sumPeak;
        std::string sumValue;
    };
    const Case cases[] = {
        {{1.0}, "0.0", "-6.0"},
        {{1.0, 1.0}, "0.0", "-6.0"},
        {{0.5, -0.5}, "-inf", "-inf"}, // signed squares cancel
        {{2.0, 0.0}, "3.0", "-3.0"},   // sqrt(mean of squares) = sqrt(2) and 1/sqrt(2)
        {{0.0}, "-inf", "-inf"},
    };
    for (const Case& c : cases) {
        // The framework has already run SetUp once for the test body, so each case tears down
        // first and then builds a fresh tree. This keeps the calls paired and stops levels of one
        // case from leaking into the next.
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        loadMeter();
        EXPECT_EQ(attr("sum-value"), "-inf");
        std::vector<MeterRec> records;
        for (size_t i = 0; i < c.peaks.size(); ++i)
            records.push_back({0.5, c.peaks[i] / 2, c.peaks[i], (int32_t)i});
        send(1.0, records);
        EXPECT_EQ(attr("sum-peak"), c.sumPeak) << c.peaks[0];
        EXPECT_EQ(attr("sum-value"), c.sumValue) << c.peaks[0];
        // Independently: the level summary in dB.
        double squares = 0.0;
        // Squaring would lose the sign, so it is put back by hand. Peaks 0.5 and -0.5 give levels
        // 0.25 and -0.25, whose terms +0.03125 and -0.03125 sum to zero; peaks 2 and 0 give 1/2,
        // whose root is about -3.01 dB.
        for (double p : c.peaks)
            squares += (p / 2 < 0 ? -1 : 1) * (p / 2) * (p / 2) / (double)c.peaks.size();
        double expected = dB(std::sqrt(std::fabs(squares)));
        // The texts above are rounded to one decimal, so the unrounded number is compared as well.
        EXPECT_NEAR(meter()->summaryLevel.value, expected, 1e-9);
    }
}

TEST_F(LevelMeterListenerTest, ExportedTextsFollowTheChannelsAndTheFormat)
{
    loadMeter();
    send(1.0, {{0.5, 0.5, 1.0, 0}, {0.5, 0.25, 0.5, 2}});
    // Channel 1 never reported: it shows the first active channel's text.
    EXPECT_EQ(exported(), (std::vector<std::string>{"-6.0", "-6.0", "-12.0"}));
    meter()->exportPeaks = true;
    send(1.0, {{0.9, 0.5, 1.0, 0}});
    // The second packet carries channel 0 alone. Channel 2 therefore still exports the peak 0.5
    // from the first packet as -6.0, and channel 1 borrows the new 0.0 of channel 0.
    EXPECT_EQ(exported(), (std::vector<std::string>{"0.0", "0.0", "-6.0"}));
    struct Case {
        const char* format;
        const char* text;
    };
    // A format is used only if it holds exactly one floating-point conversion, with doubled
    // percent signs allowed beside it; other formats give an empty text. The width of 999 pads
    // with zeros, and the result is cut short rather than returned at full length.
    for (const Case& c : {Case{"", ""}, Case{"%s", ""}, Case{"%d dB", ""}, Case{"%.1f%f", ""}, Case{"%5.2f dB", "-6.02 dB"},
                          Case{"100%% %.0f", "100% -6"}, Case{"%0999.1f", "-000000000000000000000000000000"}}) {
        meter()->outputFormat = CString(c.format);
        EXPECT_EQ(meter()->levelText(dB(0.5)).toUtf8(), c.text) << c.format;
        // The text for silence does not go through the format: even the formats refused above
        // yield it at -301 dB.
        EXPECT_EQ(meter()->levelText(-301.0).toUtf8(), "-inf");
    }
}

TEST_F(LevelMeterListenerTest, RoutingListMapsChannelLettersToDisplayChannels)
{
    struct Case {
        std::vector<std::string> list;
        int32_t channel;
        int32_t display; // -1: dropped
    };
    // The position in the list is the display channel and the letter names the incoming one. With
    // B, A, channel 0 is letter A, found at position 1. With A, A the first match wins, and
    // channel 1 is dropped because no entry names B.
    const Case cases[] = {
        {{"B", "A"}, 0, 1}, {{"B", "A"}, 1, 0}, {{"B", "A"}, 2, -1}, {{"A", "A"}, 0, 0}, {{"A", "A"}, 1, -1},
    };
    for (const Case& c : cases) {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        loadMeter({{"use-channel-routing", "true"}, {"audio-channels-list", ".routing"}},
                  {Node{"ui:value-list-manual", "routing", {}, {}}});
        setListValues(object("ui.win.meter.routing"), c.list);
        // The count follows the list before any packet has arrived.
        EXPECT_EQ(listener()->getChannelCount(), (int32_t)c.list.size());
        send(1.0, {{0.5, 0.5, 0.5, c.channel}});
        // Every display channel is checked, so a dropped record must leave all of them inactive,
        // not just the expected one.
        for (int32_t d = 0; d < (int32_t)c.list.size(); ++d) {
            ChannelResult r;
            bool active = listener()->getChannelLevel(d, false, r);
            EXPECT_EQ(active, d == c.display) << c.list[0] << c.list[1] << " ch" << c.channel << " d" << d;
            if (d == c.display) {
                EXPECT_NEAR(r.value, dB(0.5), 1e-12);
            }
        }
    }
}

TEST_F(LevelMeterListenerTest, BadChannelAndBandNumbersAreDropped)
{
    loadMeter();
    send(1.0, {{0.5, 0.5, 0.5, 1}});
    // The count is the highest channel number seen plus one, so a lone record of channel 1 already
    // makes two.
    ASSERT_EQ(listener()->getChannelCount(), 2);
    // Negative and huge numbers, first as channel and then as band. Both counts must stay as they
    // were, since a count that followed such a number would grow the storage with it.
    for (MeterRec r : {MeterRec{0.5, 1, 1, -1}, MeterRec{0.5, 1, 1, 1000000}, MeterRec{0.5, 1, 1, 0x7fffffff},
                       MeterRec{0.5, 1, 1, 0, 0, -3}, MeterRec{0.5, 1, 1, 0, 0, 1 << 30}}) {
        send(1.0, {r});
        EXPECT_EQ(listener()->getChannelCount(), 2);
        EXPECT_EQ(listener()->getBandCount(), 1);
    }
    // A first record of channel 3 makes four display channels; a new band grows the count.
    send(1.0, {{0.5, 0.5, 0.5, 3, 0, 1}});
    EXPECT_EQ(listener()->getChannelCount(), 4);
    EXPECT_EQ(listener()->getBandCount(), 2);
    ChannelResult r;
    EXPECT_FALSE(listener()->getChannelLevel(-1, false, r));
    EXPECT_TRUE(r.nonNegative);
    // A refused channel reads as silence, the same -400 that dB gives for zero.
    EXPECT_EQ(r.value, -400.0);
    // A fixed band count drops bands beyond it.
    listener()->setBandCount(1, true);
    send(1.0, {{0.5, 0.5, 0.5, 0, 0, 1}});
    EXPECT_EQ(listener()->getBandCount(), 1);
}

TEST_F(LevelMeterListenerTest, SingleBandGroupFilterAndShowAll)
{
    loadMeter({{"accept-single-band", "1"}});
    EXPECT_EQ(meter()->acceptedSingleBand, 1);
    send(1.0, {{0.5, 0.5, 0.5, 0, 0, 0}});
    // Band 0 is filtered out, so the summary stays at its silent text although a packet was taken
    // without error.
    EXPECT_EQ(attr("sum-value"), "-inf");
    send(1.0, {{0.5, 0.5, 0.5, 0, 0, 1}});
    EXPECT_EQ(attr("sum-value"), "-6.0");
    // The accepted band has number 1, yet it does not make two bands: with the filter on, the
    // listener keeps a single one.
    EXPECT_EQ(listener()->getBandCount(), 1);
    // Another channel group is dropped unless all channels are shown.
    send(1.0, {{0.5, 0.25, 0.5, 1, 1, 1}});
    EXPECT_EQ(listener()->getChannelCount(), 1);
    // Setting the field takes effect with the next packet, without a reload; the same record that
    // was dropped before now adds channel 1.
    meter()->showAllChannels = true;
    send(1.0, {{0.5, 0.25, 0.5, 1, 1, 1}});
    EXPECT_EQ(listener()->getChannelCount(), 2);
}

TEST_F(LevelMeterListenerTest, CombinationModes)
{
    struct Case {
        const char* mode;
        double a, b;
        double expected;
    };
    // The search for max starts at -1e8 and for min at 1e8, so inputs beyond those bounds leave
    // the start value as the result. For rms, (9 + 16) / 2 = 12.5 goes under the root.
    const Case cases[] = {
        {"sum", 0.5, 0.25, 0.75},        {"max", -2e8, -3e8, -1e8}, {"min", 3e8, 2e8, 1e8},
        {"avg", 0.5, 1.0, 0.75},         {"rms", 3.0, 4.0, std::sqrt(12.5)},
    };
    for (const Case& c : cases) {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        // Raw data keeps the combined value linear; without it the result would be in dB and the
        // expected numbers would not match.
        loadMeter({{"combo-mode", c.mode}, {"is-raw-data", "true"}});
        // Two bands of one channel combine into the channel's value.
        send(1.0, {{0.5, c.a, c.a, 0, 0, 0}, {0.5, c.b, c.b, 0, 0, 1}});
        ChannelResult r;
        EXPECT_TRUE(listener()->getChannelLevel(0, false, r)) << c.mode;
        // The tolerance scales with the expected value, which runs from 0.75 up to 1e8.
        EXPECT_NEAR(r.value, c.expected, 1e-9 * std::fabs(c.expected)) << c.mode;
    }
    // Mode names are matched with case, so "Sum" is refused although "sum" loads.
    for (const char* bad : {"Sum", "", "median"}) {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        std::vector<Node> nodes = meterBaseServices();
        Lines err = take(loadViews({window("win", 200, 300, {meterBase({{"combo-mode", bad}}, {meterListener()})})}, nodes));
        ASSERT_FALSE(err.empty()) << bad;
        EXPECT_EQ(err[0], "Invalid combo mode.");
    }
}

TEST_F(LevelMeterListenerTest, InitErrors)
{
    struct Case {
        std::vector<Node> kids;
        std::string error;
    };
    Node unnamed = meterListener("listener", "");
    std::vector<Case> cases = {
        {{}, "At least one listener object is required."},
        {{unnamed}, "Visual object name is not defined."},
    };
    for (Case& c : cases) {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        std::vector<Node> nodes = meterBaseServices();
        // The views are loaded directly because loadMeter always adds a listener and would hide
        // the first error.
        Lines err = take(loadViews({window("win", 200, 300, {meterBase({}, c.kids)})}, nodes));
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], c.error);
    }
}

TEST_F(LevelMeterListenerTest, SilentChannelAgesOutThenTheListenerResets)
{
    loadMeter();
    // The time is set before the clock advances, and both come before the packet, so that the
    // records count as received at 10.0.
    testNow = 10.0;
    advanceUIClock();
    send(1.0, {{0.5, 0.5, 0.5, 0}, {0.5, 0.5, 0.5, 1}});
    EXPECT_EQ(meter()->activeChannelCount, 2);
    // Channel 0 goes on, channel 1 stops.
    testNow = 10.2;
    advanceUIClock();
    send(1.0, {{0.6, 0.25, 0.5, 0}});
    testNow = 10.3;
    advanceUIClock();
    // At 10.3 channel 1 has been silent for 0.3 and channel 0 for only 0.1, so just channel 1 has
    // aged out. Ageing happens in this event, which the test runs by hand.
    EXPECT_TRUE(take(listener()->runEvent(CString("update-timer"))).empty());
    EXPECT_EQ(meter()->activeChannelCount, 1);
    // The band cell of channel 1 goes too: band 0 is not active everywhere,
    // so nothing is active and the listener resets.
    EXPECT_TRUE(take(listener()->runEvent(CString("update-timer"))).empty());
    EXPECT_EQ(meter()->activeChannelCount, 0);
    send(1.0, {{0.7, 0.25, 0.5, 0}});
    EXPECT_EQ(meter()->activeChannelCount, 1);
    // One record after the reset is enough to start again, and its level 0.25 shows as -12.0.
    EXPECT_EQ(attr("sum-value"), "-12.0");
}

TEST_F(LevelMeterListenerTest, FreezingKeepsValuesAndGroupChangeUnfreezes)
{
    loadMeter();
    send(1.0, {{0.5, 0.5, 0.5, 0}});
    CEventParams freeze;
    freeze.at(CString("source")).setString(CString("ui.out-list"));
    freeze.at(CString("state")).setString(CString("false"));
    EXPECT_TRUE(take(meter()->runEvent(CString("freeze"), freeze)).empty());
    send(1.0, {{0.5, 0.125, 0.5, 0}});
    // The new level 0.125 must not show while frozen; the text still stems from 0.5.
    EXPECT_EQ(attr("sum-value"), "-6.0");
    // The list is marked active by hand so that the group change can be seen to clear the mark.
    object("ui.out-list")->setAttrInt(CString("is-active"), 1, true);
    EXPECT_TRUE(take(meter()->runEvent(CString("group-change"))).empty());
    EXPECT_EQ(object("ui.out-list")->getAttrInt(CString("is-active")), 0);
    // Unfrozen: reset, nothing active until data comes.
    EXPECT_EQ(attr("sum-value"), "-inf");
    send(1.0, {{0.5, 0.125, 0.5, 0}});
    EXPECT_EQ(attr("sum-value"), "-18.1");
}

TEST_F(LevelMeterListenerTest, GroupPerChannelListAndThresholdTexts)
{
    loadMeter();
    setListValues(object("ui.win.meter.listener.group-per-channel-values"), {"0", "1", "x", "0x10", "#f", "-2", ""});
    std::vector<int32_t> groups;
    for (int32_t g : listener()->groupPerChannel)
        groups.push_back(g);
    // Decimal and both hexadecimal spellings are read, and text that is no number becomes -1. Such
    // entries keep their place, so later channels do not shift. A written -2 passes through
    // unchanged.
    EXPECT_EQ(groups, (std::vector<int32_t>{0, 1, -1, 16, 15, -2, -1}));
    struct Case {
        const char* text;
        double value;
    };
    // Comma and point both work as the decimal sign. Bad text gives 0 as a whole, not the part
    // that could be read: "12 dB" is 0, not 12. A caller therefore cannot tell an error from a
    // real zero.
    for (const Case& c : {Case{"-12,5", -12.5}, Case{"-12.5", -12.5}, Case{"-12.", -12}, Case{".5", 0.5}, Case{"", 0},
                          Case{"12 dB", 0}, Case{"1.2.3", 0}, Case{"--3", 0}, Case{"+3", 0}, Case{"-", 0}})
        EXPECT_EQ(CLevelMeterBase::parseDecimal(CString(c.text)), c.value) << c.text;
}

} // namespace
} // namespace tmbtest
