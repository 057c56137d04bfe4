/*
 * Parses decimal and integer texts by hand and rounds doubles to int32. Both parsers scan once
 * from the left, accumulate in 64-bit integers that saturate instead of overflowing, and write the
 * output only after the whole text has been accepted. The functions share no mutable state and can
 * be called in any order.
 */
#include "Audio/Converters/ConverterNumbers.h"

#include <cmath>
#include <limits>

namespace tmb {

namespace {

constexpr int64_t kMaxWhole = 999999999999999999; // 18 digits
constexpr int32_t kMaxFractionDigits = 18;

// 10^0 .. 10^18, each exact in float64.
constexpr double kPowersOfTen[kMaxFractionDigits + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18,
};

bool isDecimalDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// The value of a digit of radix 10 or 16, or -1.
int32_t digitValue(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return (int32_t)(c - '0');
    if (c >= 'A' && c <= 'F')
        return (int32_t)(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return (int32_t)(c - 'a' + 10);
    return -1;
}

} // namespace

bool readDecimalText(const CString& text, int32_t length, double& value)
{
    const int32_t n = length < text.getLength() ? (length < 0 ? 0 : length) : text.getLength();
    int32_t i = 0;
    bool negative = false;
    if (n > 0 && text.charAt(0) == '-') {
        negative = true;
        i = 1;
    }
    int64_t whole = 0;
    for (; i < n && isDecimalDigit(text.charAt(i)); ++i) {
        const int64_t digit = text.charAt(i) - '0';
        // The test runs before the multiplication, so the product cannot overflow. Once at
        // kMaxWhole the value stays there, since it exceeds the quotient for every digit.
        whole = whole > (kMaxWhole - digit) / 10 ? kMaxWhole : whole * 10 + digit;
    }
    int64_t fraction = 0;
    int32_t fractionDigits = 0;
    if (i < n && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        for (++i; i < n && isDecimalDigit(text.charAt(i)); ++i) {
            if (fractionDigits < kMaxFractionDigits) {
                fraction = fraction * 10 + (text.charAt(i) - '0');
                ++fractionDigits;
            }
        }
    }
    // Stopping early means a character that fits neither digit run, such as the second point in
    // "1.2.3".
    if (i != n)
        return false;
    // "1.25" gives whole 1, fraction 25 and two fraction digits, hence 1 + 25 / 100.
    const double number = (double)whole + (double)fraction / kPowersOfTen[fractionDigits];
    value = negative ? -number : number;
    return true;
}

bool readIntegerText(const CString& text, int32_t& value)
{
    const int32_t n = text.getLength();
    int32_t i = 0;
    bool negative = false;
    if (n > 0 && text.charAt(0) == '-') {
        negative = true;
        i = 1;
    }
    int32_t radix = 10;
    if (i < n && text.charAt(i) == '0') {
        if (i + 1 == n) {
            value = 0;
            return true;
        }
        const uint32_t next = text.charAt(i + 1);
        if (next == 'x' || next == 'X') {
            radix = 16;
            i += 2;
        } else {
            i += 1; // "012" reads 12
        }
    } else if (i < n && (text.charAt(i) == '#' || text.charAt(i) == '$')) {
        radix = 16;
        i += 1;
    }
    // Rejects the empty text, a lone "-" and a bare prefix such as "0x" or "#".
    if (i >= n)
        return false;
    // Accumulated in 64 bits, held at 2^31 once past it: the magnitude of every
    // int32 fits, and no digit run can overflow.
    constexpr int64_t kLimit = int64_t(1) << 31;
    int64_t number = 0;
    for (; i < n; ++i) {
        const int32_t digit = digitValue(text.charAt(i));
        if (digit < 0 || digit >= radix)
            return false;
        number = number * radix + digit;
        if (number > kLimit)
            number = kLimit;
    }
    if (negative)
        number = -number;
    // Only the upper end needs a clamp: the magnitude is at most 2^31, and -2^31 is itself a valid
    // int32.
    if (number > std::numeric_limits<int32_t>::max())
        number = std::numeric_limits<int32_t>::max();
    value = (int32_t)number;
    return true;
}

int32_t roundToInt32(double y)
{
    // NaN would fail both range tests below and reach the cast, whose result is undefined for
    // values an int32 cannot hold.
    if (std::isnan(y))
        return 0;
    const double r = roundHalfAway(y);
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return (int32_t)r;
}

} // namespace tmb
