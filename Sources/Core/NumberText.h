#pragma once

// Numbers as text, the same in every process locale. A host sets the
// process locale from the user's environment, so the C library's printf and
// strtod may write and read "-12,5"; these conversions always use the "."
// of the C locale and never touch the locale themselves (that state belongs
// to the host).
//
// - formatNumber: a printf-style format with at most one floating-point
//   conversion (the formats documents give the meters, rulers and value
//   lists, such as "%0.1f" or "%+.2f dB"), written with std::to_chars as the
//   C locale's printf writes it.
// - parseNumber: a whole text read as a decimal or scientific number with
//   std::from_chars.

#include <cstdint>
#include <string>
#include <string_view>

namespace tmb {

// The number of floating-point conversions of a format (0 or 1), or -1 when
// the format has anything else: a second conversion, another conversion
// type, "*", a length other than "l". Literal text and "%%" are allowed;
// each conversion may have the flags "-+ #0'", a width and a precision.
int32_t doubleFormatConversions(std::string_view format);

// Whether the format takes at most one double and nothing else.
inline bool isDoubleFormat(std::string_view format)
{
    return doubleFormatConversions(format) >= 0;
}

// The value written by the format as the C locale's printf writes it (the
// flag "'" groups nothing there); empty for a format isDoubleFormat refuses.
// Widths and precisions beyond 4096 are taken as 4096.
std::string formatNumber(std::string_view format, double value);

// The whole text as a number: an optional sign, digits with an optional "."
// and fraction, an optional exponent ("e" or "E", a sign, digits), or "inf",
// "infinity", "nan" (any case). False, with value unchanged, for anything
// else (blanks, a ",", trailing text) and for a number beyond the range of
// a double.
bool parseNumber(std::string_view text, double& value);

// Whether a character is a minus sign: "-" (U+002D) or one that typeset text
// and web pages write for it: U+2212 (minus), U+2012 (figure dash), U+2013
// (en dash), U+FE63 (small hyphen-minus), U+FF0D (fullwidth hyphen-minus).
bool isMinusSign(uint32_t c);

} // namespace tmb
