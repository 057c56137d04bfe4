/*
 * Pins the plain number converter: reading with and without the clamp, texts with a set count of
 * decimals, and a linear mapping that also works on a reversed range. It also checks the
 * attributes a converter takes at load, with their defaults and the limits on the decimals.
 */
#include "ConverterTestSupport.h"

using namespace tmb;
using namespace tmb::cvttest;

namespace {

using RealConverterTest = ConverterTest;

TEST_F(RealConverterTest, ReadsClampsAndWritesItsNumbers)
{
    auto* cvt = make<CAudioParamConverterReal>("audio:cvt-real", {{"decimals", "2"}});
    ASSERT_NE(cvt, nullptr);
    EXPECT_EQ(cvt->decimals, 2);
    auto info = rangeOf(4.0, 30.0);
    // The whole text must be a number, so a second point or a trailing space makes it invalid and
    // gives the minimum. A comma serves as the decimal point too.
    expectReads(*cvt, *info,
                {{"", 4.0, true}, // reads 0, clamped
                 {"12,5", 12.5, true},
                 {"12.5", 12.5, true},
                 {"100", 30.0, true},
                 {"-5", 4.0, true},
                 {"12.5.1", 4.0, false},
                 {"12 ", 4.0, false}},
                false);
    expectReads(*cvt, *info, {{"-3,5", -3.5, true}, {"100", 100.0, true}, {"abc", 0.0, false}}, true);
    // The text is not clamped: 350 lies far above the maximum of 30. Halves round away from zero,
    // so 0.125 gives "0.13" and -2.5 gives "-3" in mode 1, and a value that rounds to zero loses
    // its minus sign.
    expectTexts(*cvt, *info,
                {{350.0, 0, "350.00"},
                 {350.0, 1, "350"},
                 {350.0, 2, "350.00"},
                 {350.0, 3, "350.00"},
                 {350.0, -1, "350.00"},
                 {-0.004, 0, "0.00"},
                 {0.125, 0, "0.13"},
                 {2.5, 1, "3"},
                 {-2.5, 1, "-3"}});
}

TEST_F(RealConverterTest, LinearMappingIsNotClampedAndFollowsAReversedRange)
{
    auto* cvt = make<CAudioParamConverterReal>("audio:cvt-real", {{"decimals", "2"}});
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(4.0, 30.0);
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 0.5), 17.0);
    EXPECT_EQ(cvt->valueToNormalized(*info, 0, 17.0), 0.5);
    // The span is 26, so 1.5 gives 4 + 39 = 43, and -9 lies 13 below the minimum, at -0.5.
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 1.5), 43.0);
    EXPECT_EQ(cvt->valueToNormalized(*info, 0, 43.0), 1.5);
    EXPECT_EQ(cvt->valueToNormalized(*info, 0, -9.0), -0.5);

    auto reversed = rangeOf(30.0, 4.0);
    EXPECT_EQ(cvt->normalizedToValue(*reversed, 0, 0.0), 30.0);
    EXPECT_EQ(cvt->normalizedToValue(*reversed, 0, 1.0), 4.0);
    EXPECT_EQ(cvt->valueToNormalized(*reversed, 0, 4.0), 1.0);
    // The clamp works whichever limit is larger, keeping 10 and holding 50 at 30. Invalid text
    // gives the first limit, here 30, not the smaller one.
    expectReads(*cvt, *reversed, {{"50", 30.0, true}, {"1", 4.0, true}, {"10", 10.0, true}, {"x", 30.0, false}},
                false);

    // A description without a range for the index (or an empty range read
    // from outside) maps every value to 0, never to a division by zero.
    EXPECT_EQ(cvt->valueToNormalized(*info, 3, 5.0), 0.0);
    EXPECT_EQ(cvt->valueToNormalized(*rangeOf(2.0, 2.0), 0, 5.0), 0.0);
}

TEST_F(RealConverterTest, DecimalsOutsideZeroToTenFailTheLoad)
{
    auto* none = make<CAudioParamConverterReal>("audio:cvt-real", {}, "none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->decimals, 0);
    // 10 is the largest count accepted; 11 and -1 below fail.
    auto* ten = make<CAudioParamConverterReal>("audio:cvt-real", {{"decimals", "10"}}, "ten");
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->decimals, 10);

    for (const char* bad : {"11", "-1"}) {
        const auto lines = failure("audio:cvt-real", {{"decimals", bad}});
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("Invalid decimals ") + bad + " specified.");
        // The second line of the report ends with the name of the converter, here the default
        // "cvt".
        EXPECT_EQ(lines[1], "/libtmb/Sources/Audio/Converters/CAudioParamConverterReal( 17 ) // cvt");
    }
}

TEST_F(RealConverterTest, CommonAttributesAreReadWhenTheConverterIsComplete)
{
    auto* plain = make<CAudioParamConverterReal>("audio:cvt-real", {}, "plain");
    ASSERT_NE(plain, nullptr);
    // Without the attributes the label is empty and the converter is not discrete.
    EXPECT_EQ(str(plain->label), "");
    EXPECT_FALSE(plain->isDiscrete);
    auto* marked = make<CAudioParamConverterReal>("audio:cvt-real", {{"label", "dB"}, {"is-discrete", "true"}}, "marked");
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(str(marked->label), "dB");
    EXPECT_TRUE(marked->isDiscrete);
    // The label never reaches a text.
    EXPECT_EQ(str(marked->valueToText(*rangeOf(0, 1), 0, 1.0, nullptr, 0)), "1");
}

} // namespace
