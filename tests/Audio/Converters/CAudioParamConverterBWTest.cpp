/*
 * Checks the text output, text input and range mapping of CAudioParamConverterBW, where a
 * normalized n stands for min + n² * (max - min).
 */
#include "ConverterTestSupport.h"

#include <cmath>

using namespace tmb;
using namespace tmb::cvttest;

namespace {

using BWConverterTest = ConverterTest;

TEST_F(BWConverterTest, TextsReadsAndQuadraticMapping)
{
    auto* cvt = make<CAudioParamConverterBW>("audio:cvt-bw", {{"label", "Oct"}});
    ASSERT_NE(cvt, nullptr);
    auto info = rangeOf(0.01, 7.0);
    expectTexts(*cvt, *info, {{0.7071, 0, "0.71"}, {0.7071, 1, "0.71"}, {0.7071, 2, "0.71"}, {0.7071, 3, "0.707"}});
    // A comma works as the decimal point, and numbers outside the range are clamped to it.
    expectReads(*cvt, *info, {{"3,5", 3.5, true}, {"9", 7.0, true}, {"0", 0.01, true}, {"1 Oct", 0.01, false}},
                false);
    expectReads(*cvt, *info, {{"7.0", 7.0, true}, {"x", 0.001, false}}, true);

    // 0.5 squared is 0.25, and 0.25 * 6.99 + 0.01 = 1.7575.
    EXPECT_DOUBLE_EQ(cvt->normalizedToValue(*info, 0, 0.5), 0.01 + 0.25 * 6.99);
    EXPECT_DOUBLE_EQ(cvt->normalizedToValue(*info, 0, 0.5), 1.7575);
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, 1.7575), 0.5);
    // Below the minimum: the square root of the absolute ratio, still positive.
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, 0.0), std::sqrt(0.01 / 6.99));
    // An empty range gives 0 instead of a division by zero.
    EXPECT_EQ(cvt->valueToNormalized(*rangeOf(1.0, 1.0), 0, 3.0), 0.0);
}

} // namespace
