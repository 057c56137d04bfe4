/*
 * Pins the number helpers beneath the converters: reading decimal and integer texts and rounding a
 * double to int32. The readers return whether the text is valid and write the result through a
 * reference, which stays untouched on failure. Input that is too large is held at a limit and
 * never wraps.
 */
#include "Audio/Converters/ConverterNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace tmb;

namespace {

// For rows with ok false, value is a filler that the test does not compare.
struct DecimalCase {
    const char* text;
    bool ok;
    double value;
};

// A text is an optional leading minus, digits and at most one point or comma. No digit is
// required, so "", "-" and "." all read as 0, while a plus sign, an exponent, a space or a unit
// makes the text invalid.
TEST(ConverterNumbersTest, DecimalTextsFollowTheNumberRule)
{
    const DecimalCase cases[] = {
        {"", true, 0.0},          {"-", true, 0.0},        {".", true, 0.0},         {",", true, 0.0},
        {"1.", true, 1.0},        {".5", true, 0.5},       {",5", true, 0.5},        {"-0,25", true, -0.25},
        {"12,5", true, 12.5},     {"007", true, 7.0},      {"44.1", true, 44.1},     {"-48", true, -48.0},
        {"22050.0", true, 22050}, {" 1", false, 0},        {"+1", false, 0},         {"1e3", false, 0},
        {"1.2.3", false, 0},      {"1-", false, 0},        {"2%", false, 0},         {"3 dB", false, 0},
        {"--1", false, 0},        {"1,2,3", false, 0},     {"1.-2", false, 0},       {"1 ", false, 0},
        {"abc", false, 0},        {"1k", false, 0},
    };
    for (const DecimalCase& c : cases) {
        // Starts at a number no row expects, so an untouched value can be told from one set to 0.
        double value = 123.0;
        EXPECT_EQ(readDecimalText(CString(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 123.0) << c.text; // invalid leaves the value alone
    }
    double zero = 1.0;
    ASSERT_TRUE(readDecimalText(CString("-"), zero));
    // Negative zero compares equal to 0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(zero)); // negative zero
}

TEST(ConverterNumbersTest, DecimalTextsReadOnlyTheGivenLengthAndWideText)
{
    double value = 0.0;
    // The length leaves the suffix out of the number. With length 3 the k is read and refused, and
    // with length 0 the text counts as empty and gives 0.
    EXPECT_TRUE(readDecimalText(CString("12k"), 2, value));
    EXPECT_EQ(value, 12.0);
    EXPECT_FALSE(readDecimalText(CString("12k"), 3, value));
    EXPECT_TRUE(readDecimalText(CString("12k"), 0, value));
    EXPECT_EQ(value, 0.0);
    CString wide = CString::fromUtf8("2,5");
    wide.makeWide();
    EXPECT_TRUE(readDecimalText(wide, value));
    EXPECT_EQ(value, 2.5);
    // The euro sign must be refused as a whole character, not cut down to its low byte.
    EXPECT_FALSE(readDecimalText(CString::fromUtf8("2\xE2\x82\xAC"), value)); // a character above 255
}

TEST(ConverterNumbersTest, LongDigitRunsSaturateInsteadOfOverflowing)
{
    double value = 0.0;
    // 19 and 400 integer digits: held at 18 nines, never wrapped, never infinite.
    ASSERT_TRUE(readDecimalText(CString("9999999999999999999"), value));
    // Doubles near 10^18 are 128 apart, so this literal is stored as 10^18; the comparison holds
    // because both sides round alike.
    EXPECT_EQ(value, 999999999999999999.0);
    ASSERT_TRUE(readDecimalText(CString(("-" + std::string(400, '7')).c_str()), value));
    EXPECT_EQ(value, -999999999999999999.0);
    // Once the integer part is held at its limit, a fraction after it changes nothing.
    ASSERT_TRUE(readDecimalText(CString(("1" + std::string(40, '0') + ",5").c_str()), value));
    EXPECT_EQ(value, 999999999999999999.0);
    // Fraction digits past the 18th are checked but below float64 precision.
    ASSERT_TRUE(readDecimalText(CString(("0." + std::string(60, '3')).c_str()), value));
    // The tolerance is smaller than the gap between doubles near one third, about 5.6e-17, so this
    // asks for the nearest double itself.
    EXPECT_NEAR(value, 1.0 / 3.0, 1e-17);
    EXPECT_FALSE(readDecimalText(CString(("0." + std::string(60, '3') + "x").c_str()), value));
}

struct IntegerCase {
    const char* text;
    bool ok;
    int32_t value;
};

// After an optional minus, "0x", "#" or "$" marks hexadecimal, so "-$10" is -16. A leading zero
// does not mean octal: "012" is 12. Unlike the decimal reader, this one needs at least one digit
// and refuses "" and "-".
TEST(ConverterNumbersTest, IntegerTextsTakeDecimalAndHexadecimalForms)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    const int32_t min = std::numeric_limits<int32_t>::min();
    const IntegerCase cases[] = {
        {"2", true, 2},       {"0x3", true, 3},      {"0X3", true, 3},       {"#3", true, 3},
        {"$3", true, 3},      {"03", true, 3},       {"012", true, 12},      {"0", true, 0},
        {"-0", true, 0},      {"00", true, 0},       {"-12", true, -12},     {"0xff", true, 255},
        {"#1A", true, 26},    {"-$10", true, -16},   {"", false, 0},         {"-", false, 0},
        {"#", false, 0},      {"$", false, 0},       {"0x", false, 0},       {"-0x", false, 0},
        {"1A", false, 0},     {"1.5", false, 0},     {"On", false, 0},       {"x3", false, 0},
        {" 1", false, 0},     {"+1", false, 0},      {"0-", false, 0},       {"0xG", false, 0},
        // Beyond the int32 range: held at its ends.
        {"2147483647", true, max},             {"-2147483648", true, min},
        {"2147483648", true, max},             {"-2147483649", true, min},
        {"99999999999999999999999999", true, max}, {"-99999999999999999999999999", true, min},
        {"0xFFFFFFFFFFFFFFFFFFFF", true, max},
    };
    for (const IntegerCase& c : cases) {
        // 77 is expected by no valid row, so a write on failure would show.
        int32_t value = 77;
        EXPECT_EQ(readIntegerText(CString(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77) << c.text;
    }
}

TEST(ConverterNumbersTest, RoundingIsHalfAwayFromZeroAndSaturates)
{
    EXPECT_EQ(roundToInt32(2.5), 3);
    EXPECT_EQ(roundToInt32(-2.5), -3);
    EXPECT_EQ(roundToInt32(2.4999), 2);
    EXPECT_EQ(roundToInt32(-0.4), 0);
    // Adding 0.5 to this number gives exactly 1.0 in a double, so rounding by floor(x + 0.5) would
    // return 1 here.
    EXPECT_EQ(roundToInt32(0.49999999999999994), 0); // just below one half
    // Converting a double outside the int32 range is undefined in C++, so the limits must be
    // applied before the cast. NaN compares false with both limits and needs its own result, 0.
    EXPECT_EQ(roundToInt32(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(roundToInt32(-1e300), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(roundToInt32(std::numeric_limits<double>::infinity()), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(roundToInt32(std::nan("")), 0);
}

} // namespace
