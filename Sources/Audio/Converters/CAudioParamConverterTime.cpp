/*
 * Converts a parameter between processing units and display units through one factor, scale: typed
 * numbers are multiplied by it, shown values divided by it. Two flags pick the curve between value
 * and normalized position. init has to succeed before the other methods run, because it fills the
 * fields they read and scale starts at 0, which valueToText would divide by.
 */
#include "Audio/Converters/CAudioParamConverterTime.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/Converters/CAudioParamConverterTime", 11};
constexpr CErrorLocation kLocInitScale{"/libtmb/Sources/Audio/Converters/CAudioParamConverterTime", 20};

} // namespace

CObject* CAudioParamConverterTime::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterTime>(info);
}

CError* CAudioParamConverterTime::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kLocInit, fullName, emptyString);
    isLog = getAttrBool(CString("is-log"));
    scale = getAttrDouble(CString("scale"));
    isExact = getAttrBool(CString("is-exact"));
    baseDecimals = getAttrBool(CString("is-precise")) ? 1 : 0;
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // scales.
    if (!(scale > 0.0))
        return makeError(nullptr, kLocInitScale, fullName,
                         CString("@tmbstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified."),
                         CString::fromDouble(scale, 4));
    return nullptr;
}

double CAudioParamConverterTime::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    // Invalid text still yields a usable value, the lower end of the range. With scale 0.001,
    // "250" becomes 0.25 before clamping.
    return clampToRange(info, index, valid ? number * scale : minimumOf(info, index));
}

double CAudioParamConverterTime::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    // Unlike textToValue, the result is not clamped to the range, and invalid text gives 0.
    return valid ? number * scale : 0.0;
}

CString CAudioParamConverterTime::valueToText(const CAudioParamInfo&, int32_t, double value, const CAudioParamData*,
                                              ConverterDisplayMode mode) const
{
    const double u = value / scale; // display units
    // The digit count is chosen from the rounded magnitude, so 9.6 counts as 10 and gets the
    // two-digit format.
    const int32_t n = roundToInt32(std::fabs(u));
    if (mode == ConverterDisplayCompact) {
        if (n < 10)
            return CString::fromDouble(u, 1);
        if (n < 100)
            return CString::fromDouble(u, 0);
        // With scale 0.001 a value of 1.5 is 1500 display units and becomes "1.5*".
        CString thousands = CString::fromDouble(value * 0.001 / scale, 1);
        thousands.append(CString("*"));
        return thousands;
    }
    // With baseDecimals 0, magnitudes below 10 get two decimals, 10 to 99 one, and larger ones
    // none.
    int32_t decimals = baseDecimals + 1;
    if (isExact || n < 10)
        decimals = baseDecimals + 2;
    else if (n >= 100)
        decimals = baseDecimals;
    return CString::fromDouble(u, decimals);
}

double CAudioParamConverterTime::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    if (isLog)
        return logToValue(info, index, x);
    if (isExact)
        return linearToValue(info, index, x);
    return quadraticToValue(info, index, x);
}

double CAudioParamConverterTime::valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const
{
    // The tests must keep the order used in normalizedToValue, or the two directions would follow
    // different curves when both flags are set.
    if (isLog)
        return logToNormalized(info, index, value);
    if (isExact)
        return linearToNormalized(info, index, value);
    return quadraticToNormalized(info, index, value);
}

} // namespace tmb
