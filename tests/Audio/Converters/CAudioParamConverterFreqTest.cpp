/*
 * Pins how frequencies are written in three precisions, read with an optional thousands suffix and
 * mapped on a geometric scale. The text test runs each value through formatFrequency and through
 * the converter's valueToText, which must agree in the normal form. The read and mapping tests use
 * converters without a label, since neither depends on it.
 */
#include "ConverterTestSupport.h"

#include <cmath>

using namespace tmb;
using namespace tmb::cvttest;

namespace {

using FreqConverterTest = ConverterTest;

TEST_F(FreqConverterTest, TextsSwitchToThousandsByMode)
{
    // The steps lie where rounding would add a digit: 99.95 would become "100.0" and so drops its
    // decimal, and 999.5 would become "1000" and so changes to "1.00k". The compact form changes
    // later, at 999.95 and 9999.95. The precise form has two decimals and no suffix. Large
    // negative values get no suffix either.
    const struct {
        double f;
        const char* normal;
        const char* compact;
        const char* precise;
    } cases[] = {
        {20, "20.0", "20", "20.00"},          {44.1, "44.1", "44", "44.10"},
        {99.94, "99.9", "100", "99.94"},      {99.95, "100", "100", "99.95"},
        {440, "440", "440", "440.00"},        {999.4, "999", "999", "999.40"},
        {999.5, "1.00k", "1000", "999.50"},   {999.9, "1.00k", "1000", "999.90"},
        {999.95, "1.00k", "1.0k", "999.95"},  {1234, "1.23k", "1.2k", "1234.00"},
        {1500, "1.50k", "1.5k", "1500.00"},   {9994, "9.99k", "10.0k", "9994.00"},
        {9995, "10.0k", "10.0k", "9995.00"},  {9999.94, "10.0k", "10.0k", "9999.94"},
        {9999.95, "10.0k", "10k", "9999.95"}, {12000, "12.0k", "12k", "12000.00"},
        {20000, "20.0k", "20k", "20000.00"},  {22050, "22.1k", "22k", "22050.00"},
        {-5, "-5.0", "-5", "-5.00"},          {-50000, "-50000.0", "-50000", "-50000.00"},
        {0, "0.0", "0", "0.00"},              {1e12, "1000000000.0k", "1000000000k", "1000000000000.00"},
    };
    auto* cvt = make<CAudioParamConverterFreq>("audio:cvt-freq", {{"label", "Hz"}});
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(20.0, 21000.0);
    for (const auto& c : cases) {
        EXPECT_EQ(str(formatFrequency(c.f, 0)), c.normal) << c.f;
        // Mode -1 is not a listed mode and falls back to the normal text, as mode 2 does in the
        // converter.
        EXPECT_EQ(str(formatFrequency(c.f, -1)), c.normal) << c.f;
        EXPECT_EQ(str(cvt->valueToText(*info, 0, c.f, nullptr, 2)), c.normal) << c.f;
        EXPECT_EQ(str(cvt->valueToText(*info, 0, c.f, nullptr, 1)), c.compact) << c.f;
        EXPECT_EQ(str(cvt->valueToText(*info, 0, c.f, nullptr, 3)), c.precise) << c.f;
    }
}

TEST_F(FreqConverterTest, ReadsAThousandsSuffix)
{
    auto* cvt = make<CAudioParamConverterFreq>("audio:cvt-freq");
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(20.0, 21000.0);
    // One k in either case may end the text, directly after the number, and multiplies it by 1000
    // before the clamp: "30k" is 30000 and is held at 21000. Anything else after the number is
    // invalid and gives the minimum.
    expectReads(*cvt, *info,
                {{"1.5k", 1500.0, true},
                 {"1,5K", 1500.0, true},
                 {"440", 440.0, true},
                 {"30k", 21000.0, true},
                 {"k", 20.0, true}, // the empty number reads 0, clamped
                 {"", 20.0, true},
                 {"2kHz", 20.0, false},
                 {"10 k", 20.0, false},
                 {"abck", 20.0, false},
                 {"1kk", 20.0, false},
                 {"k1", 20.0, false}},
                false);
    // Without the clamp, 22050 and 0.01 pass although both lie outside the range, and invalid text
    // gives 0.
    expectReads(*cvt, *info, {{"abck", 0.0, false}, {"22.05k", 22050.0, true}, {"0.01", 0.01, true}}, true);
}

TEST_F(FreqConverterTest, MappingIsGeometric)
{
    auto* cvt = make<CAudioParamConverterFreq>("audio:cvt-freq");
    ASSERT_NE(cvt, nullptr);
    // 20480 is 20 * 2^10, so each tenth of the scale is one octave: 0.5 gives 20 * 2^5 = 640, 40
    // lies at 0.1, and 10, one octave below the minimum, at -0.1.
    auto info = rangeOf(20.0, 20480.0);
    EXPECT_NEAR(cvt->normalizedToValue(*info, 0, 0.5), 640.0, 1e-9);
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, 640.0), 0.5);
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, 40.0), 0.1);
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, 10.0), -0.1);
    // A minimum of zero (no logarithm): linear, never NaN.
    auto zero = rangeOf(0.0, 22000.0);
    EXPECT_EQ(cvt->normalizedToValue(*zero, 0, 0.5), 11000.0);
    EXPECT_EQ(cvt->valueToNormalized(*zero, 0, 11000.0), 0.5);
}

} // namespace
