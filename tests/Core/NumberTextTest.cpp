// Number texts independent of the process locale: the printf-style formats
// of the documents against the C library's printf in the C locale, and the
// same texts and readings under a host's comma-decimal locale.

#include "Core/NumberText.h"

#include "LocaleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace tmb;

namespace {

// Each format takes at most one double, because `printed` passes exactly one argument. "no number"
// takes none, and printf ignores the spare value.
const char* const kFormats[] = {
    "%0.1f",   "%.0f",     "%f",       "%1.0f dB", "%+.2f",   "% .3f",  "%8.2f|",   "%-8.2f|", "%08.2f",
    "%#.0f",   "%e",       "%.3E",     "%#.0e",    "%g",      "%.3g",   "%.0g",     "%#g",     "%#.3g",
    "%G",      "%10.4g|",  "%a",       "%.2a",     "%A",      "%lf",    "%'.2f",    "x%%y %.1f%%", "no number",
    "%+08.1e", "%-+9.1f|", "%5.1F",    "%.10f",    "%.20g",   "%#.1a",  "%010.3g",  "%.17g",
};

// Edge cases of rounding and sign: -0.0 keeps its minus, 0.125 is an exact tie at two decimals,
// 2.675 is stored slightly below its decimal value, and -2.5e-310 is subnormal.
const double kValues[] = {0.0,     -0.0,  -12.5,  0.5,    -0.05,   1.0 / 3.0, 999.95, 1e-5, 123456789.0,
                          1e300,   -2.5e-310, 0.125, -48.0, 6.0, 0.95, 2.675,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};

std::string printed(const char* format, double value)
{
    // The longest text comes from 1e300 with "%.10f": 301 digits, the point and 10 decimals, 312
    // characters in all. A longer one would be cut off by snprintf, and the comparison would then
    // fail.
    char buffer[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, format, value);
#pragma GCC diagnostic pop
    return buffer;
}

TEST(NumberText, FormatsAsTheCLocalesPrintf)
{
    for (const char* format : kFormats)
        for (double value : kValues)
            if (std::string(format) != "%#.3g" || value != 999.95) {
                EXPECT_EQ(formatNumber(format, value), printed(format, value)) << format << " " << value;
            }
    // "#" keeps the trailing zeros also where rounding carries into the next
    // power of ten (the C library here writes "1.e+03").
    EXPECT_EQ(formatNumber("%#.3g", 999.95), "1.00e+03");
    // Rounded to two digits, 99.95 carries to 1.0e+02. The exponent 2 is no longer below the
    // precision 2, so %g switches to the exponent style.
    EXPECT_EQ(formatNumber("%#.2g", 99.95), "1.0e+02");
}

TEST(NumberText, RefusedFormatsGiveNoText)
{
    struct Case {
        const char* format;
        // -1 marks a refused format. 0 is not a refusal: the text is valid but holds no
        // conversion, as "%%" is only a literal percent sign.
        int32_t conversions;
    } cases[] = {
        {"plain", 0}, {"%%", 0}, {"%.1f", 1}, {"%d", -1}, {"%s", -1}, {"%.1f %.1f", -1}, {"%*f", -1},
        {"%Lf", -1},  {"%", -1}, {"%.", -1},  {"%n", -1}, {"%.2f%", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doubleFormatConversions(c.format), c.conversions) << c.format;
        if (c.conversions < 0) {
            EXPECT_EQ(formatNumber(c.format, 1.5), "") << c.format;
        }
    }
}

TEST(NumberText, ParsesWholeTextsOnly)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"7.5", true, 7.5},     {"-12.5", true, -12.5}, {"+3", true, 3.0},      {"1e3", true, 1000.0},
        {"2.5E-1", true, 0.25}, {".5", true, 0.5},      {"0", true, 0.0},       {"7,5", false, 0.0},
        {" 7", false, 0.0},     {"7 ", false, 0.0},     {"", false, 0.0},       {"+", false, 0.0},
        {"+-1", false, 0.0},    {"0x10", false, 0.0},   {"1e999", false, 0.0},  {"abc", false, 0.0},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a refused text must leave 0.0 behind and not a partly read
        // number such as the 7 of "7,5".
        double value = 0.0;
        EXPECT_EQ(parseNumber(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // An infinity spelled out is accepted, whereas "1e999" above, which overflows to one, is
    // refused.
    double inf = 0.0;
    EXPECT_TRUE(parseNumber("-inf", inf));
    EXPECT_EQ(inf, -std::numeric_limits<double>::infinity());
}

// A host that sets a comma-decimal locale changes neither the texts nor the
// readings.
TEST(NumberText, TheHostsLocaleChangesNothing)
{
    // Filled before the locale changes. The second loop nests formats and values in the same
    // order, so the running index `i` pairs each text with its counterpart.
    std::vector<std::string> before;
    for (const char* format : kFormats)
        for (double value : kValues)
            before.push_back(formatNumber(format, value));
    tmbtest::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.active);
    // Proves that the switch reached the C library; otherwise the comparisons below would pass
    // without testing anything.
    ASSERT_EQ(printed("%0.1f", -12.5), "-12,5"); // what the C library now writes
    size_t i = 0;
    for (const char* format : kFormats)
        for (double value : kValues)
            EXPECT_EQ(formatNumber(format, value), before[i++]) << format << " " << value;
    EXPECT_EQ(formatNumber("%0.1f", -12.5), "-12.5");
    double value = 0.0;
    EXPECT_TRUE(parseNumber("7.5", value));
    EXPECT_EQ(value, 7.5);
    EXPECT_FALSE(parseNumber("7,5", value));
}

} // namespace
