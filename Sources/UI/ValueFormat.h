#pragma once

// Number texts of the meters and rulers, formatted by a printf-style format
// that the editor document supplies ("out-format", "label-format"). Such a
// format is checked before use: literal text, "%%", and at most one
// floating-point conversion (flags, width and precision allowed, no "*",
// no long-double size). Anything else formats to an empty text. The texts
// are the same in every process locale (Core/NumberText.h).

#include "Core/CString.h"
#include "Core/NumberText.h"

#include <cstdint>

namespace tmb {

// The value formatted; at most maxLength characters (longer results are cut);
// empty for a format that fails the check.
CString formatDouble(const CString& format, double value, int32_t maxLength);

// A decimal number as the meters' thresholds and the rulers' steppings are
// written: an optional "-" first, digits, optionally one "." or "," and
// digits, nothing else. Anything else is 0 (ok, when given, tells which).
double parseDecimal(const CString& text, bool* ok = nullptr);

} // namespace tmb
