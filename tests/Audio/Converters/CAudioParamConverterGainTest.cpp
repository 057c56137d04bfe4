/*
 * Pins the gain converter, which keeps linear factors as values but reads, writes and maps them in
 * decibels. The fixture builds one converter and a range of -48 to 48 dB that most tests share.
 * Values pass through exp(dB / K) on reading and K * ln(value) on writing, so the tests dwell on
 * zero, negative and NaN inputs, where the logarithm fails.
 */
#include "ConverterTestSupport.h"

#include <cmath>
#include <limits>

using namespace tmb;
using namespace tmb::cvttest;

namespace {

// Decibels per unit of natural logarithm: 6 dB is exp(6 / K), about 1.995.
constexpr double K = CAudioParamConverterGain::kDecibelFactor;

class GainConverterTest : public ConverterTest {
protected:
    void SetUp() override
    {
        ConverterTest::SetUp();
        cvt = make<CAudioParamConverterGain>("audio:cvt-gain", {{"decimals", "1"}, {"label", "dB"}, {"is-discrete", "false"}});
        // A fatal failure here ends SetUp, and the test body is then not run with a null
        // converter.
        ASSERT_NE(cvt, nullptr);
        // The range the way the description reads it from the document.
        info = rangeOf(0, 0);
        // parseValue does not clamp, so it can read both limits while info still holds 0..0. The
        // limits are stored as linear factors, about 0.00398 and 251.19.
        info->minValues[0] = cvt->parseValue(*info, 0, CString("-48"), nullptr);
        info->maxValues[0] = cvt->parseValue(*info, 0, CString("48"), nullptr);
    }

    CAudioParamConverterGain* cvt = nullptr;
    std::unique_ptr<CAudioParamInfo> info;
};

TEST_F(GainConverterTest, TheDecibelFactorIsTheLiteralNotAComputedValue)
{
    EXPECT_EQ(K, 8.685889638065037);
    // The literal differs from the computed quotient in its last digits. Other tests compare
    // exp(dB / K) exactly, so a recomputed factor could break them.
    EXPECT_NE(K, 20.0 / std::log(10.0));
    EXPECT_EQ(info->minValues[0], std::exp(-48.0 / 8.685889638065037));
    EXPECT_NEAR(info->minValues[0], 0.0039811, 1e-7);
    EXPECT_NEAR(info->maxValues[0], 251.19, 0.01);
}

TEST_F(GainConverterTest, TextsAreDecibelsWithTheModesDecimals)
{
    EXPECT_EQ(cvt->decimals, 1);
    // Mode 1 drops the decimals and mode 3 shows two; the other modes use the converter's own
    // count, here 1. A factor of 0.5 is -6.0206 dB, hence "-6", "-6.02" and "-6.0".
    expectTexts(*cvt, *info,
                {{1.0, 0, "0.0"},
                 {1.0, 2, "0.0"},
                 {0.5, 0, "-6.0"},
                 {0.5, 2, "-6.0"},
                 {0.5, -1, "-6.0"},
                 {0.5, 3, "-6.02"},
                 {0.5, 1, "-6"},
                 {0.9999, 0, "0.0"}, // -0.00087 dB: no minus sign
                 {2.0, 0, "6.0"},
                 {std::exp(-48.0 / K), 0, "-48.0"},
                 {std::exp(0.06 / K), 3, "0.06"},
                 // Silence and below have no decibel value.
                 {0.0, 0, "-inf"},
                 {-1.0, 3, "-inf"},
                 {std::nan(""), 0, "-inf"}});
}

TEST_F(GainConverterTest, ReadsDecibelsAndClampsTheLinearValue)
{
    // The text is turned into a linear factor first and clamped then: "60" is a factor of 1000 and
    // is held at 251.19. Invalid text gives the minimum, but empty text counts as 0 dB.
    expectReads(*cvt, *info,
                {{"6", std::exp(6.0 / K), true},
                 {"-60", info->minValues[0], true},
                 {"60", info->maxValues[0], true},
                 {"6dB", info->minValues[0], false},
                 {"", 1.0, true}, // 0 dB
                 {"-6,5", std::exp(-6.5 / K), true}},
                false);
    EXPECT_NEAR(cvt->textToValue(*info, 0, CString("6"), nullptr), 1.99526, 1e-5);
    // Unclamped, 96 dB passes beyond the range, and invalid text gives 1.0, the factor for 0 dB,
    // not 0.
    expectReads(*cvt, *info, {{"abc", 1.0, false}, {"-16", std::exp(-16.0 / K), true}, {"96", std::exp(96.0 / K), true}},
                true);
    EXPECT_NEAR(cvt->parseValue(*info, 0, CString("-16"), nullptr), 0.158489, 1e-6);
    // A long digit run gives the maximum, not a fault.
    EXPECT_EQ(cvt->textToValue(*info, 0, CString(std::string(300, '9').c_str()), nullptr), info->maxValues[0]);
}

TEST_F(GainConverterTest, MappingIsLinearInDecibels)
{
    // The middle of -48..48 dB is 0 dB, a factor of 1. In the same way 24 dB lies at (24 + 48) /
    // 96 = 0.75, and 96 dB at 1.5.
    EXPECT_DOUBLE_EQ(cvt->normalizedToValue(*info, 0, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, 1.0), 0.5);
    EXPECT_DOUBLE_EQ(cvt->normalizedToValue(*info, 0, 0.0), info->minValues[0]);
    EXPECT_DOUBLE_EQ(cvt->normalizedToValue(*info, 0, 1.0), info->maxValues[0]);
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, std::exp(24.0 / K)), 0.75);
    // Outside the range nothing is clamped.
    EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*info, 0, std::exp(96.0 / K)), 1.5);
    EXPECT_DOUBLE_EQ(cvt->normalizedToValue(*info, 0, -0.5), std::exp(-96.0 / K));
}

TEST_F(GainConverterTest, RangesAndValuesAtOrBelowZeroNeverGiveNaN)
{
    // A range reaching zero or below has no logarithm: it maps linearly.
    for (auto [min, max] : {std::pair{0.0, 10.0}, std::pair{-10.0, -1.0}, std::pair{-1.0, 1.0}, std::pair{10.0, 0.0}}) {
        auto range = rangeOf(min, max);
        for (double x : {0.0, 0.25, 1.0}) {
            const double v = cvt->normalizedToValue(*range, 0, x);
            EXPECT_DOUBLE_EQ(v, min + x * (max - min)) << min << ".." << max;
            // The way back must use the same linear rule, or the round trip would not return x.
            EXPECT_DOUBLE_EQ(cvt->valueToNormalized(*range, 0, v), x) << min << ".." << max;
        }
    }
    // A positive range and a value of zero, below zero or not a number: far
    // below 0, but a finite number.
    for (double v : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::denorm_min()}) {
        // A plain logarithm would give minus infinity for 0 and NaN for -1. The smallest positive
        // double is about -6466 dB, which lands near -67 on this scale.
        const double x = cvt->valueToNormalized(*info, 0, v);
        EXPECT_TRUE(std::isfinite(x)) << v;
        EXPECT_LT(x, -10.0) << v;
    }
    EXPECT_TRUE(std::isfinite(cvt->valueToNormalized(*info, 0, std::numeric_limits<double>::max())));
    // Both limits are equal, so the span is zero; the result is 0 instead of a division by it.
    EXPECT_EQ(cvt->valueToNormalized(*rangeOf(2.0, 2.0), 0, 3.0), 0.0);
}

TEST_F(GainConverterTest, DecimalsOutsideZeroToTenFailTheLoad)
{
    const auto lines = failure("audio:cvt-gain", {{"decimals", "12"}}, "bad");
    // Stops the test before lines[0] and lines[1] are read from a shorter report.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Invalid decimals 12 specified.");
    EXPECT_EQ(lines[1], "/libtmb/Sources/Audio/Converters/CAudioParamConverterGain( 17 ) // bad");
    // A missing attribute is no error: the count stays 0.
    auto* none = make<CAudioParamConverterGain>("audio:cvt-gain", {}, "none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->decimals, 0);
    EXPECT_EQ(str(none->valueToText(*info, 0, 0.5, nullptr, 0)), "-6");
}

} // namespace
