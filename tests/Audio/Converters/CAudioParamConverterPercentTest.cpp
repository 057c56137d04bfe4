/*
 * Pins the percent converter, which keeps fractions as values and shows them times 100, with a
 * linear mapping over the range.
 */
#include "ConverterTestSupport.h"

using namespace tmb;
using namespace tmb::cvttest;

namespace {

using PercentConverterTest = ConverterTest;

TEST_F(PercentConverterTest, ReadsAndWritesPerCent)
{
    auto* cvt = make<CAudioParamConverterPercent>("audio:cvt-percent", {{"label", "%"}});
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(0.0, 1.0);
    // The number is divided by 100 before the clamp, so "150" is 1.5 and is held at 1.0. A typed
    // percent sign makes the text invalid.
    expectReads(*cvt, *info,
                {{"50", 0.5, true}, {"150", 1.0, true}, {"12,5", 0.125, true}, {"50%", 0.0, false}, {"", 0.0, true}},
                false);
    expectReads(*cvt, *info, {{"100", 1.0, true}, {"250", 2.5, true}, {"abc", 0.0, false}}, true);
    // Only mode 1 drops the decimal; mode 3 adds none.
    expectTexts(*cvt, *info,
                {{0.1234, 0, "12.3"},
                 {0.1234, 1, "12"},
                 {0.1234, 2, "12.3"},
                 {0.1234, 3, "12.3"},
                 {0.995, 0, "99.5"},
                 {1.0, 0, "100.0"},
                 {0.0, 1, "0"}});
    EXPECT_EQ(cvt->normalizedToValue(*info, 0, 0.25), 0.25);
    EXPECT_EQ(cvt->valueToNormalized(*rangeOf(0.5, 1.0), 0, 0.75), 0.5);
    // Invalid typed text gives the minimum of a range that does not start at 0.
    expectReads(*cvt, *rangeOf(0.2, 0.8), {{"x", 0.2, false}, {"90", 0.8, true}}, false);
}

} // namespace
