/*
 * Reads and writes frequencies in hertz, with an optional suffix for thousands. Both readers go
 * through readFrequencyText, and only the one for typed text clamps its result. Display text comes
 * from the free function formatFrequency, which chooses decimals and suffix from the magnitude
 * alone. Positions use the base class's logarithmic pair.
 */
#include "Audio/Converters/CAudioParamConverterFreq.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

// A frequency text: a decimal number text, optionally followed by one "k" or
// "K" that multiplies it by a thousand. Nothing else is added to the number
// rule: a blank before the suffix, a unit or a suffix in the middle is invalid.
bool readFrequencyText(const CString& text, double& value)
{
    int32_t length = text.getLength();
    double factor = 1.0;
    // The length test comes first because an empty text has no last character. The suffix is left
    // out by passing a shorter length on: "2.5k" is read as 2.5 and becomes 2500.
    if (length > 0 && (text.charAt(length - 1) == 'k' || text.charAt(length - 1) == 'K')) {
        --length;
        factor = 1000.0;
    }
    double number = 0.0;
    if (!readDecimalText(text, length, number))
        return false;
    value = number * factor;
    return true;
}

CString withSuffix(CString number, const char* suffix)
{
    number.append(CString(suffix));
    return number;
}

} // namespace

CString formatFrequency(double f, ConverterDisplayMode mode)
{
    if (mode == ConverterDisplayPrecise)
        return CString::fromDouble(f, 2);
    if (mode == ConverterDisplayCompact) {
        // The comparisons work on whole tenths of a hertz: 1234 gives 12340 and shows as 1.2 with
        // a "k", 12345 gives 123450 and shows as 12 with a "k".
        const int32_t a = roundToInt32(10.0 * f);
        if (a < 10000) // below 999.95
            return CString::fromDouble(f, 0);
        if (a < 100000) // below 9999.95
            return withSuffix(CString::fromDouble(f * 0.001, 1), "k");
        return withSuffix(CString::fromDouble(f * 0.001, 0), "k");
    }
    // Each test from here on rounds to the last digit its text shows, so a carry moves the value
    // to the next form. For example, 999.6 rounds to 1000, fails the second test and shows as 1.00
    // with a "k".
    if (roundToInt32(10.0 * f) < 1000) // below 99.95
        return CString::fromDouble(f, 1);
    if (roundToInt32(f) < 1000) // below 999.5
        return CString::fromDouble(f, 0);
    if (roundToInt32(0.1 * f) < 1000) // below 9995
        return withSuffix(CString::fromDouble(f * 0.001, 2), "k");
    return withSuffix(CString::fromDouble(f * 0.001, 1), "k");
}

CObject* CAudioParamConverterFreq::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterFreq>(info);
}

double CAudioParamConverterFreq::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    double hertz = 0.0;
    const bool valid = readFrequencyText(text, hertz);
    if (ok)
        *ok = valid;
    // Clamping does not affect ok: "2k" in a range of 20 to 1000 gives 1000 and still counts as
    // valid.
    return clampToRange(info, index, valid ? hertz : minimumOf(info, index));
}

double CAudioParamConverterFreq::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    double hertz = 0.0;
    const bool valid = readFrequencyText(text, hertz);
    if (ok)
        *ok = valid;
    return valid ? hertz : 0.0;
}

CString CAudioParamConverterFreq::valueToText(const CAudioParamInfo&, int32_t, double value, const CAudioParamData*,
                                              ConverterDisplayMode mode) const
{
    return formatFrequency(value, mode);
}

double CAudioParamConverterFreq::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    // In a range of 20 to 20000, position 0.5 gives about 632, the geometric mean of the two ends.
    return logToValue(info, index, x);
}

double CAudioParamConverterFreq::valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const
{
    return logToNormalized(info, index, value);
}

} // namespace tmb
