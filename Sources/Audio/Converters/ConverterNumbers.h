#pragma once

// The number texts the converters read, and the rounding they share.

#include "Core/CString.h"

#include <cstdint>

namespace tmb {

// The decimal number text of every numeric converter, read from the first
// `length` characters of text: an optional "-" as the very first character,
// integer digits, and optionally one "." or "," followed by fraction digits;
// both digit runs may be empty, nothing else is allowed (no blank, "+",
// exponent or unit). The empty text and a lone "-", "." or "," read 0 (a lone
// "-" reads negative zero). Valid: value is written and true returned; invalid:
// false and value is left alone.
// Long digit runs never overflow: an integer part beyond 18 digits saturates
// at 999999999999999999, and fraction digits after the 18th are checked but
// lie below float64 precision and are not counted.
bool readDecimalText(const CString& text, int32_t length, double& value);
inline bool readDecimalText(const CString& text, double& value)
{
    return readDecimalText(text, text.getLength(), value);
}

// The integer text of the enumeration converter: an optional "-", then "0x",
// "0X", "#" or "$" for hexadecimal digits, or decimal digits (a leading "0"
// followed by more characters is dropped: "012" reads 12); a lone "0" is 0.
// At least one digit must follow the prefix; digits must lie below the radix.
// Magnitudes beyond the int32 range saturate at its ends. Valid: value is
// written and true returned; invalid: false and value is left alone.
bool readIntegerText(const CString& text, int32_t& value);

// R(y): y rounded half away from zero and truncated to an int32. Values
// beyond the int32 range saturate at its ends; NaN gives 0.
int32_t roundToInt32(double y);

} // namespace tmb
