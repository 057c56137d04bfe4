/*
 * Converts doubles to and from text through std::to_chars and std::from_chars, which ignore the
 * process locale. Writing goes over the format twice: the first pass checks that it holds at most
 * one floating-point conversion, the second copies the literal text and puts the value in place of
 * the conversion. Both passes share one conversion reader, so they agree on where a conversion
 * ends. Digits are made from the magnitude alone; sign, hexadecimal prefix, letter case and
 * padding follow.
 */
#include "Core/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tmb {

namespace {

// Applied after each digit, so a long run of digits cannot overflow the int (at most 4096 * 10 +
// 9); it also bounds the buffer of digitsOf.
constexpr int kMaxField = 4096;

// ASCII case, whatever the locale.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}
char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// One conversion of a format: "%" [flags] [width] ["." precision] ["l"] type.
struct Conversion {
    bool left = false, plus = false, space = false, alternate = false, zeros = false;
    int width = 0;
    int precision = -1; // none given
    // Keeps the case of the format: convert writes capitals when this differs from its lower-case
    // form.
    char type = 0;
};

// Reads the conversion after a "%" at text[i] (i is past the "%"); false
// for one that takes no double. i ends on the type character.
bool readConversion(std::string_view text, size_t& i, Conversion& c)
{
    auto digits = [&](int& out) {
        out = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            out = std::min(kMaxField, out * 10 + (text[i] - '0'));
            ++i;
        }
    };
    // strchr also finds the terminating zero of its list, so a zero character in the text is ruled
    // out separately.
    for (; i < text.size() && std::strchr("-+ #0'", text[i]) && text[i]; ++i) {
        switch (text[i]) {
        case '-': c.left = true; break;
        case '+': c.plus = true; break;
        case ' ': c.space = true; break;
        case '#': c.alternate = true; break;
        case '0': c.zeros = true; break;
        default: break; // "'": no grouping in the C locale
        }
    }
    digits(c.width);
    if (i < text.size() && text[i] == '.') {
        ++i;
        // A "." without digits gives precision 0, as in "%.f"; without the "." the field stays -1
        // and convert picks the default.
        digits(c.precision);
    }
    if (i < text.size() && text[i] == 'l')
        ++i;
    if (i >= text.size() || !text[i] || !std::strchr("eEfFgGaA", text[i]))
        return false;
    c.type = text[i];
    return true;
}

// The digits of a finite, non-negative value.
std::string digitsOf(double magnitude, std::chars_format form, int precision)
{
    // The largest double has 309 digits before the point, so 400 characters beyond the precision
    // are enough. A negative precision, passed only for hexadecimal, asks for the shortest exact
    // digits.
    std::string out((size_t)precision + 400, '\0');
    auto r = precision < 0 ? std::to_chars(out.data(), out.data() + out.size(), magnitude, form)
                           : std::to_chars(out.data(), out.data() + out.size(), magnitude, form, precision);
    out.resize(r.ec == std::errc() ? (size_t)(r.ptr - out.data()) : 0);
    return out;
}

// Puts a "." before the exponent (or at the end) when there is none: the
// "#" flag keeps the point of a conversion without decimals.
void ensurePoint(std::string& s, char exponent)
{
    if (s.find('.') != std::string::npos)
        return;
    const size_t at = s.find(exponent);
    s.insert(at == std::string::npos ? s.size() : at, 1, '.');
}

// "%g" with "#": the style "%e" or "%f" would choose, trailing zeros kept.
std::string alternateGeneral(double magnitude, int precision)
{
    const int p = precision < 0 ? 6 : std::max(precision, 1);
    // The exponent is taken after rounding, which can raise it: 999999.5 with six digits becomes
    // 1.00000e+06, so x is 6 and the scientific form stays. For 1.5, x is 0 and five decimals give
    // "1.50000".
    const std::string e = digitsOf(magnitude, std::chars_format::scientific, p - 1);
    const size_t at = e.find('e');
    int x = 0;
    // from_chars refuses a leading "+", so that is skipped, while a "-" is left for it to read.
    if (at != std::string::npos)
        std::from_chars(e.data() + at + (e[at + 1] == '+' ? 2 : 1), e.data() + e.size(), x);
    std::string s = p > x && x >= -4 ? digitsOf(magnitude, std::chars_format::fixed, p - 1 - x) : e;
    ensurePoint(s, 'e');
    return s;
}

std::string convert(const Conversion& c, double value)
{
    const char type = lowerAscii(c.type);
    const bool finite = std::isfinite(value);
    const double magnitude = std::fabs(value);
    std::string body;
    if (std::isnan(value)) {
        body = "nan";
    } else if (!finite) {
        body = "inf";
    } else if (type == 'f') {
        body = digitsOf(magnitude, std::chars_format::fixed, c.precision < 0 ? 6 : c.precision);
        if (c.alternate)
            ensurePoint(body, 'e');
    } else if (type == 'e') {
        body = digitsOf(magnitude, std::chars_format::scientific, c.precision < 0 ? 6 : c.precision);
        if (c.alternate)
            ensurePoint(body, 'e');
    } else if (type == 'g') {
        body = c.alternate ? alternateGeneral(magnitude, c.precision)
                           : digitsOf(magnitude, std::chars_format::general,
                                      c.precision < 0 ? 6 : std::max(c.precision, 1));
    } else {
        body = digitsOf(magnitude, std::chars_format::hex, c.precision);
        // "e" is a hexadecimal digit, so the exponent is located by its "p".
        if (c.alternate)
            ensurePoint(body, 'p');
    }
    // signbit also catches negative zero, which a comparison with 0 would miss.
    std::string prefix = std::signbit(value) ? "-" : c.plus ? "+" : c.space ? " " : "";
    if (type == 'a' && finite)
        prefix += "0x";
    if (c.type != type) {
        for (char& ch : body)
            ch = upperAscii(ch);
        for (char& ch : prefix)
            ch = upperAscii(ch);
    }
    const size_t length = prefix.size() + body.size();
    if ((size_t)c.width <= length)
        return prefix + body;
    const size_t pad = (size_t)c.width - length;
    if (c.left)
        return prefix + body + std::string(pad, ' ');
    // Zeros go between prefix and digits: "%+08.2f" of 3.14159 has length 5 and pad 3, giving
    // "+0003.14". Infinity and nan are padded with blanks instead.
    if (c.zeros && finite)
        return prefix + std::string(pad, '0') + body;
    return std::string(pad, ' ') + prefix + body;
}

} // namespace

int32_t doubleFormatConversions(std::string_view format)
{
    int32_t conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (++i < format.size() && format[i] == '%')
            continue;
        Conversion c;
        // A lone "%" at the end leaves i at the size, so readConversion fails and the format is
        // refused.
        if (!readConversion(format, i, c) || ++conversions > 1)
            return -1;
    }
    return conversions;
}

std::string formatNumber(std::string_view format, double value)
{
    if (!isDoubleFormat(format))
        return std::string();
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (++i < format.size() && format[i] == '%') {
            out += '%';
            continue;
        }
        Conversion c;
        readConversion(format, i, c);
        out += convert(c, value);
    }
    return out;
}

bool isMinusSign(uint32_t c)
{
    return c == 0x2D || c == 0x2212 || c == 0x2012 || c == 0x2013 || c == 0xFE63 || c == 0xFF0D;
}

bool parseNumber(std::string_view text, double& value)
{
    // from_chars takes no "+"; a second sign after it is still refused.
    if (!text.empty() && text[0] == '+' && (text.size() == 1 || text[1] != '-'))
        text.remove_prefix(1);
    double read = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), read, std::chars_format::general);
    // Reading must consume the whole text: "12,5" stops at the "," and is refused. The result goes
    // through a local so that value changes only on success.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return false;
    value = read;
    return true;
}

} // namespace tmb
