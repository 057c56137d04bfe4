/*
 * Converts between linear amplitude factors and decibel texts. Reading applies exp and display
 * applies log with the same factor, so values and ranges stay linear everywhere else. The number
 * of decimals is fixed in init, which has to succeed before valueToText relies on it.
 */
#include "Audio/Converters/CAudioParamConverterGain.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/Converters/CAudioParamConverterGain", 11};
constexpr CErrorLocation kLocInitDecimals{"/libtmb/Sources/Audio/Converters/CAudioParamConverterGain", 17};

} // namespace

CObject* CAudioParamConverterGain::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterGain>(info);
}

CError* CAudioParamConverterGain::init()
{
    // On a failed range check the rejected number is already stored in decimals, so the object
    // must not be used after an error.
    return initWithDecimals(decimals, kLocInit, kLocInitDecimals,
                            "@tmbstr_CAudioParamConverterGain_init_InvalidDecimals Invalid decimals %1 specified.");
}

// "6" gives exp(6 / 8.6859), about 1.995. The fallback minimum is already linear and skips the
// conversion.
double CAudioParamConverterGain::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    double decibels = 0.0;
    const bool valid = readDecimalText(text, decibels);
    if (ok)
        *ok = valid;
    // Clamped on the linear values, after the conversion from decibels.
    return clampToRange(info, index, valid ? std::exp(decibels / kDecibelFactor) : minimumOf(info, index));
}

double CAudioParamConverterGain::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    double decibels = 0.0;
    const bool valid = readDecimalText(text, decibels);
    if (ok)
        *ok = valid;
    return valid ? std::exp(decibels / kDecibelFactor) : 1.0; // invalid: 0 dB
}

CString CAudioParamConverterGain::valueToText(const CAudioParamInfo&, int32_t, double value, const CAudioParamData*,
                                              ConverterDisplayMode mode) const
{
    // Silence (and anything below it) has no decibel value.
    if (!(value > 0.0))
        return CString("-inf");
    // Only the normal and host modes follow the attribute; the other two have fixed precision.
    const int32_t shown = mode == ConverterDisplayPrecise ? 2 : mode == ConverterDisplayCompact ? 0 : decimals;
    return CString::fromDouble(std::log(value) * kDecibelFactor, shown);
}

double CAudioParamConverterGain::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    // In a range of 0.001 to 1 (-60 to 0 dB), position 0.5 gives about 0.0316, which is -30 dB.
    return logToValue(info, index, x);
}

double CAudioParamConverterGain::valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const
{
    return logToNormalized(info, index, value);
}

} // namespace tmb
