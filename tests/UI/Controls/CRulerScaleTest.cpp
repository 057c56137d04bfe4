// The ruler's scale: value-to-coordinate mapping, the stepping parser, label
// texts and the marks of stepped, linear-title, waveform and logarithmic
// scales. Expected coordinates come from the linear map written here.

#include "TestSupport.h"
#include "Core/ObjectTestSupport.h"
#include "UI/Controls/CRuler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tmb {
namespace {

// Checks the arithmetic behind a ruler's marks without a window: tests write the scale's fields
// directly, run the mapping, the parser, the formatter or updateMarks, then read back labels and
// lines. Each test gets a fresh ruler from gtest, but the cases looped over inside one test share
// it, so state left by one case reaches the next unless it is set again. Label order matters as
// well as content, since several tests compare the whole list of texts.
struct RulerFixture : public ::testing::Test {
    CRuler ruler;
    // Sets only the span, the value range and the curve. Steps, parsed pairs, label size, label
    // format and the waveform flag keep their earlier values, so a test that calls this twice must
    // reset those itself.
    void range(double min, double max, double start, double end, bool log = false, double exponent = 1.0)
    {
        ruler.scale.min = min;
        ruler.scale.max = max;
        ruler.scale.start = start;
        ruler.scale.end = end;
        ruler.scale.isLog = log;
        ruler.scale.exponent = exponent;
    }
    // Keeps the order in which updateMarks made the labels, which is by pass and not by position.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const RulerLabel& l : ruler.scale.labels)
            out.push_back(l.text.toUtf8());
        return out;
    }
    // A kind with no entry in the map reads as an empty list, so callers need not tell "no entry"
    // from "no lines".
    std::vector<double> lines(int32_t kind)
    {
        auto* node = ruler.scale.lines.find(kind);
        return node ? *node->value : std::vector<double>{};
    }
};

TEST_F(RulerFixture, MapsValuesOntoTheSpan)
{
    struct Case {
        double min, max, start, end;
        bool log, waveform;
        double exponent;
        double value;
        bool invert, fromStart;
        double expected;
    };
    // In the second logarithmic case the minimum is 0, which has no logarithm, and the value is
    // expected at the minimum's end, 200. In the curve case 0.5 squared is 0.25, which leaves 75
    // of 100 px.
    const Case cases[] = {
        // Linear, downwards span: the maximum at start, the minimum at end.
        {-36, 36, 0, 299, false, false, 1, 36, false, false, 0},
        {-36, 36, 0, 299, false, false, 1, -36, false, false, 299},
        {-36, 36, 0, 299, false, false, 1, 0, false, false, 149.5},
        {-36, 36, 0, 299, false, false, 1, 0, true, false, 149.5},
        {-36, 36, 0, 299, false, false, 1, 18, true, false, 0.75 * 299},
        {-36, 36, 10, 309, false, false, 1, 36, false, true, 10},
        // A span that runs the other way: measured from its lower end, the
        // maximum still at start.
        {0, 1, 99, 0, false, false, 1, 1, false, false, 99},
        {0, 1, 99, 0, false, false, 1, 0, false, false, 0},
        {0, 1, 99, 0, false, false, 1, 0.25, false, false, 24.75},
        {0, 1, 99, 0, false, false, 1, 0.25, false, true, 24.75},
        // Logarithmic: 100 lies halfway between 10 and 1000.
        {10, 1000, 0, 200, true, false, 1, 100, false, false, 100},
        {0, 1000, 0, 200, true, false, 1, 100, false, false, 200},
        // A curve: d squared, and nothing below the minimum.
        {0, 1, 0, 100, false, false, 2, 0.5, false, false, 75},
        {0, 1, 0, 100, false, false, 2, -1, false, false, 100},
        // Waveform: the scale covers half the span.
        {0, 1, 0, 100, false, true, 1, 0, false, false, 50},
    };
    for (const Case& c : cases) {
        range(c.min, c.max, c.start, c.end, c.log, c.exponent);
        // Has to be set for each case, because range() leaves the flag as the previous case had
        // it.
        ruler.scale.isWaveform = c.waveform;
        EXPECT_NEAR(ruler.mapValueToCoord(c.value, c.invert, c.fromStart), c.expected, 1e-9)
            << c.min << ".." << c.max << " v" << c.value;
    }
}

// One ruler parses all the texts in turn, so the cases also show that a parse drops the earlier
// pairs: "1/2/3" must leave none although the case before it left 1/3.
TEST_F(RulerFixture, ParsesSteppingPairs)
{
    struct Case {
        const char* text;
        std::vector<std::pair<double, double>> pairs;
        bool fails;
    };
    // A part that is no number reads as 0 and is no error; a missing or an extra part is. Pairs
    // read before the faulty one stay, as 1/3 does in "1/3 3/".
    const Case cases[] = {
        {"1/3 3/6 6/12", {{1, 3}, {3, 6}, {6, 12}}, false},
        {"1/3  3/6", {{1, 3}, {3, 6}}, false},
        {"0,5/1.25", {{0.5, 1.25}}, false},
        {"a/b", {{0, 0}}, false},
        {"-2/-4 1-/x", {{-2, -4}, {0, 0}}, false},
        {"1/3 3/", {{1, 3}}, true},
        {"1/2/3", {}, true},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        tmbtest::Lines err = tmbtest::take(ruler.parseSteppingText(CString(c.text)));
        EXPECT_EQ(!err.empty(), c.fails) << c.text;
        if (c.fails) {
            EXPECT_EQ(err[0], "Invalid ruler-stepping format.");
        }
        // Stops the test on a wrong count, since the loop below indexes the parsed list by the
        // expected size.
        ASSERT_EQ(ruler.scale.stepping.size(), c.pairs.size()) << c.text;
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            EXPECT_EQ(ruler.scale.stepping[i].minor, c.pairs[i].first) << c.text;
            EXPECT_EQ(ruler.scale.stepping[i].major, c.pairs[i].second) << c.text;
        }
    }
}

TEST_F(RulerFixture, FormatsLabelTexts)
{
    struct Case {
        double value;
        double log;
        const char* format;
        const char* text;
    };
    // A non-zero log shortens thousands, so 2000 gives "2k" while 999.9 stays whole. A value that
    // rounds to minus zero loses its sign with "%.0f" but keeps it with "%.1f".
    const Case cases[] = {
        {2000, 1, "%.0f", "2k"},  {2000, 0, "%.0f", "2000"}, {-0.2, 0, "%.0f", "0"},
        {-0.02, 0, "%.1f", "-0.0"}, {999.9, 1, "%.1f", "999.9"}, {-12, 0, "%g dB", "-12 dB"},
        // Formats that would read arguments never passed give no text.
        {5, 0, "%s", ""},          {5, 0, "%d", ""},          {5, 0, "%f %f", ""}, {5, 0, "%n", ""},
        {5, 0, "dB", "dB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRuler::formatLabel(c.value, c.log, CString(c.format), nullptr, 0, 1).toUtf8(), c.text)
            << c.value << " " << c.format;
}

TEST_F(RulerFixture, SteppedDecibelScale)
{
    // -36 .. 36 dB on 0 .. 299 px, stepping 1/3 3/6 6/12, labels 13 px: the
    // 1/3 pair measures about 4.2 px and 3/6 about 12.5 px, so 6/12 is used.
    range(-36, 36, 0, 299);
    ruler.scale.labelSize = 13;
    ruler.scale.minLabelGap = 1.2 * 13;
    ruler.scale.labelFormat = CString("%.0f");
    ASSERT_TRUE(tmbtest::take(ruler.parseSteppingText(CString("1/3 3/6 6/12"))).empty());
    ruler.updateMarks(true);
    // The expected position, worked out apart from the ruler: 24 dB lies at 12 / 72 x 299, about
    // 49.8 px.
    auto coord = [](double v) { return (36.0 - v) / 72.0 * 299.0; };
    // Compares count and order as well as values, so an extra, missing or reordered line fails.
    auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        if (got.size() != want.size())
            return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::fabs(got[i] - want[i]) > 1e-9)
                return false;
        return true;
    };
    // Each value is marked once, in the first pass that reaches it: the ends and zero, then the
    // remaining multiples of 12, then the remaining multiples of 6.
    EXPECT_TRUE(near(lines(RulerLineEdge), {coord(36), coord(-36), coord(0)}));
    EXPECT_TRUE(near(lines(RulerLineMajor), {coord(24), coord(12), coord(-12), coord(-24)}));
    EXPECT_TRUE(near(lines(RulerLineMinor), {coord(30), coord(18), coord(6), coord(-6), coord(-18), coord(-30)}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"36", "-36", "0", "24", "12", "-12", "-24", "30", "18", "6", "-6",
                                                 "-18", "-30"}));
    // The stepping pair in force returns to the attribute steps afterwards.
    EXPECT_EQ(ruler.scale.stepMinor, 0.0);
}

// Guards against endless or huge loops: 1e-300 added to 36 leaves a double unchanged, so a plain
// stepping loop would never advance.
TEST_F(RulerFixture, ZeroStepsEndThePasses)
{
    struct Case {
        const char* stepping;
        double minor, major;
    };
    // An empty stepping text leaves no pairs, so those cases exercise stepMinor and stepMajor
    // instead.
    for (const Case& c : {Case{"0/0", 0, 0}, Case{"", 1, 0}, Case{"", 1e-300, 1e-300}, Case{"1e-9/1", 0, 0}}) {
        range(-36, 36, 0, 299);
        ruler.scale.labelSize = 13;
        ruler.scale.labelFormat = CString("%.0f");
        ruler.scale.stepMinor = c.minor;
        ruler.scale.stepMajor = c.major;
        ASSERT_TRUE(tmbtest::take(ruler.parseSteppingText(CString(c.stepping))).empty());
        ruler.updateMarks(true);
        // The labels for 36, -36 and 0 do not depend on the steps and must survive any of them.
        EXPECT_GE(ruler.scale.labels.size(), 3u) << c.stepping << " " << c.minor;
        EXPECT_LE(lines(RulerLineMinor).size(), 4096u);
    }
}

TEST_F(RulerFixture, EmptyRangesTitlesWaveformsAndDuplicates)
{
    // A range with equal ends has nothing to divide by and gives no marks at all.
    range(0, 0, 0, 299);
    ruler.updateMarks(true);
    EXPECT_TRUE(ruler.scale.labels.empty());
    EXPECT_TRUE(ruler.scale.lines.isEmpty());
    // On a span without length both ends fall on pixel 40, and only the maximum keeps its label.
    range(0, 1, 40, 40);
    ruler.scale.labelFormat = CString("%.1f");
    ruler.updateMarks(true);
    EXPECT_EQ(texts(), (std::vector<std::string>{"1.0"}));
    EXPECT_EQ(ruler.scale.labels[0].coordinate, 40.0);

    // Steps of 0.5 shown without decimals: 0.5 and 1.0 both print "1" (or 0
    // and 0.5 both "0"); one label per text remains.
    range(-2, 2, 0, 400);
    // A half step is 50 px here, far more than the label size, so labels go missing only because
    // their texts repeat.
    ruler.scale.labelSize = 10;
    ruler.scale.labelFormat = CString("%.0f");
    ruler.scale.stepMinor = 0.5;
    ruler.scale.stepMajor = 0.5;
    ruler.updateMarks(true);
    std::vector<std::string> got = texts();
    // Sorting a copy brings equal texts together for adjacent_find, while the failure message
    // still prints the original order.
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << ::testing::PrintToString(got);
    // With one decimal shown nothing collapses: every half step keeps its label.
    ruler.scale.labelFormat = CString("%.1f");
    ruler.updateMarks(true);
    EXPECT_EQ(ruler.scale.labels.size(), 9u) << ::testing::PrintToString(texts());

    // A waveform scale mirrors its step labels (not the ends or zero).
    range(0, 1, 0, 200);
    ruler.scale.isWaveform = true;
    ruler.scale.labelSize = 5;
    ruler.scale.stepMinor = 0.5;
    ruler.scale.stepMajor = 0.5;
    ruler.updateMarks(true);
    EXPECT_EQ(texts(), (std::vector<std::string>{"1.0", "1.0", "0.0", "0.5", "0.5"}));
    // The scale takes the upper 100 px, so 0.5 lies at 50 and its mirror image at 200 - 50 = 150.
    // Both keep the text "0.5", unlike the repeated texts above.
    EXPECT_NEAR(ruler.scale.labels[3].coordinate, 50, 1e-9);
    EXPECT_NEAR(ruler.scale.labels[4].coordinate, 150, 1e-9);
}

TEST_F(RulerFixture, LogarithmicScaleMarksDecades)
{
    // Three decades over 300 px, 100 px each, so 10k, 1k and 100 lie at about 30, 130 and 230.
    range(20, 20000, 0, 300, true);
    ruler.scale.labelSize = 12;
    ruler.scale.labelFormat = CString("%.0f");
    ruler.scale.stepMinor = 1;
    ruler.updateMarks(false);
    std::vector<std::string> got = texts();
    // Looks up only the ends and the powers of ten; which labels appear between them is left open.
    for (const char* wanted : {"20k", "20", "100", "1k", "10k"})
        EXPECT_NE(std::find(got.begin(), got.end(), wanted), got.end()) << wanted << ::testing::PrintToString(got);
    // The ends have their labels, yet this call with false must draw no edge lines for them.
    EXPECT_TRUE(lines(RulerLineEdge).empty());
}

} // namespace
} // namespace tmb
