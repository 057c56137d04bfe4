/*
 * Pins the time converter, which keeps seconds and shows them divided by a scale, here as
 * milliseconds. The ms helper supplies the usual attributes and a test adds those it varies. The
 * tests cover the decimals of the texts, the reading of display units, the three mappings and the
 * scales refused at load.
 */
#include "ConverterTestSupport.h"

#include <cmath>

using namespace tmb;
using namespace tmb::cvttest;

namespace {

class TimeConverterTest : public ConverterTest {
protected:
    // The shared document's time converter: seconds shown as milliseconds.
    CAudioParamConverterTime* ms(const Attrs& extra = {}, const char* name = "time")
    {
        Attrs attrs = {{"scale", "0.001"}, {"is-log", "false"}, {"is-exact", "false"}, {"label", "ms"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        return make<CAudioParamConverterTime>("audio:cvt-time", attrs, name);
    }
};

TEST_F(TimeConverterTest, TextsCarryMoreDecimalsForShortTimes)
{
    auto* cvt = ms({{"is-precise", "false"}});
    ASSERT_NE(cvt, nullptr);
    EXPECT_EQ(cvt->scale, 0.001);
    EXPECT_EQ(cvt->baseDecimals, 0);
    auto info = rangeOf(0.0001, 0.5);
    // The normal text goes from two decimals to one and then none as times grow: 2.50, 50.0, 100.
    // The compact text has one decimal less for short times, and from 100 ms it changes to seconds
    // marked with a star, so 0.75 s is "0.8*".
    const struct {
        double v;
        const char* normal;
        const char* compact;
    } cases[] = {
        {0.0001, "0.10", "0.1"}, {0.0025, "2.50", "2.5"}, {0.0095, "9.5", "10"},  {0.05, "50.0", "50"},
        {0.0994, "99.4", "99"},  {0.1, "100", "0.1*"},    {0.75, "750", "0.8*"},  {3.0, "3000", "3.0*"},
        {-0.005, "-5.00", "-5.0"}, {0.0, "0.00", "0.0"},  {1e12, "1000000000000000", "1000000000000.0*"},
    };
    for (const auto& c : cases) {
        // Mode 1 alone is compact; the other modes, the unlisted -1 included, share the normal
        // text.
        for (int32_t mode : {0, 2, 3, -1})
            EXPECT_EQ(str(cvt->valueToText(*info, 0, c.v, nullptr, mode)), c.normal) << c.v << " mode " << mode;
        EXPECT_EQ(str(cvt->valueToText(*info, 0, c.v, nullptr, 1)), c.compact) << c.v;
    }

    auto* precise = ms({{"is-precise", "true"}}, "precise");
    ASSERT_NE(precise, nullptr);
    // "is-precise" adds one decimal to each step of the normal text, giving 2.500, 50.00 and
    // 750.0, and leaves the compact text as it is.
    EXPECT_EQ(precise->baseDecimals, 1);
    expectTexts(*precise, *info, {{0.0025, 0, "2.500"}, {0.75, 0, "750.0"}, {0.05, 0, "50.00"}, {0.75, 1, "0.8*"}});
    auto* exact = ms({{"is-exact", "true"}}, "exact");
    ASSERT_NE(exact, nullptr);
    // "is-exact" keeps two decimals for long times too, but does not change the compact text.
    expectTexts(*exact, *info, {{0.75, 0, "750.00"}, {3.0, 3, "3000.00"}, {0.0025, 1, "2.5"}});
}

TEST_F(TimeConverterTest, ReadsDisplayUnits)
{
    auto* cvt = ms();
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(0.0001, 0.5);
    // The number is multiplied by the scale before the clamp: "1000" is 1 s and is held at 0.5. A
    // typed unit makes the text invalid, which gives the minimum.
    expectReads(*cvt, *info,
                {{"2,5", 0.0025, true}, {"1000", 0.5, true}, {"5 ms", 0.0001, false}, {"", 0.0001, true}},
                false);
    expectReads(*cvt, *info, {{"500.0", 0.5, true}, {"0,1", 0.0001, true}, {"ms", 0.0, false}}, true);
}

TEST_F(TimeConverterTest, MappingIsQuadraticExactOrLogarithmic)
{
    auto info = rangeOf(0.0001, 0.5);
    auto* quadratic = ms();
    ASSERT_NE(quadratic, nullptr);
    // The position is squared: 0.0001 + 0.25 * 0.4999 = 0.125075. This gives short times more of
    // the scale than the linear mapping of the exact converter, which reaches 0.25005 at the same
    // point.
    EXPECT_DOUBLE_EQ(quadratic->normalizedToValue(*info, 0, 0.5), 0.125075);
    EXPECT_DOUBLE_EQ(quadratic->valueToNormalized(*info, 0, 0.125075), 0.5);

    auto* exact = ms({{"is-exact", "true"}}, "exact");
    ASSERT_NE(exact, nullptr);
    EXPECT_DOUBLE_EQ(exact->normalizedToValue(*info, 0, 0.5), 0.25005);
    EXPECT_DOUBLE_EQ(exact->valueToNormalized(*info, 0, 0.25005), 0.5);

    // "is-log" wins over "is-exact" for the mapping, not for the decimals.
    auto* log = ms({{"is-log", "true"}, {"is-exact", "true"}}, "log");
    ASSERT_NE(log, nullptr);
    auto decade = rangeOf(0.001, 1.0);
    // The range spans three decades, so one third of the way is one decade up, from 0.001 to 0.01.
    EXPECT_DOUBLE_EQ(log->normalizedToValue(*decade, 0, 1.0 / 3.0), 0.01);
    EXPECT_DOUBLE_EQ(log->valueToNormalized(*decade, 0, 0.1), 2.0 / 3.0);
    EXPECT_EQ(str(log->valueToText(*decade, 0, 0.75, nullptr, 0)), "750.00");
    // A logarithmic converter over a range from zero maps linearly, never NaN.
    auto zero = rangeOf(0.0, 5.0);
    EXPECT_EQ(log->normalizedToValue(*zero, 0, 0.5), 2.5);
    EXPECT_EQ(log->valueToNormalized(*zero, 0, 2.5), 0.5);
    // Zero has no logarithm, yet the result must stay finite within a logarithmic range too.
    EXPECT_TRUE(std::isfinite(log->valueToNormalized(*decade, 0, 0.0)));
}

TEST_F(TimeConverterTest, AScaleOfZeroOrBelowFailsTheLoad)
{
    // A missing scale and an unreadable one both count as 0 and fail like a written zero. The
    // message shows four decimals.
    const struct {
        Attrs attrs;
        const char* message;
    } cases[] = {
        {{}, "Invalid scale 0.0000 specified."},
        {{{"scale", "0"}}, "Invalid scale 0.0000 specified."},
        {{{"scale", "-0,5"}}, "Invalid scale -0.5000 specified."},
        {{{"scale", "abc"}}, "Invalid scale 0.0000 specified."},
    };
    for (const auto& c : cases) {
        const auto lines = failure("audio:cvt-time", c.attrs, "t");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_EQ(lines[1], "/libtmb/Sources/Audio/Converters/CAudioParamConverterTime( 20 ) // t");
    }
    // Any scale above zero will do, even one so small that four decimals would show it as 0.0000.
    auto* tiny = make<CAudioParamConverterTime>("audio:cvt-time", {{"scale", "0.00001"}}, "tiny");
    ASSERT_NE(tiny, nullptr);
    EXPECT_FALSE(tiny->isLog);
    EXPECT_FALSE(tiny->isExact);
}

} // namespace
