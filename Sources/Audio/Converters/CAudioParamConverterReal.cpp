/*
 * Handles plain real numbers whose text, value and range share one unit, so nothing is scaled on
 * the way. The attribute read in init sets the decimals of the display text only; it does not
 * round typed, document or mapped values. Positions are linear over the range.
 */
#include "Audio/Converters/CAudioParamConverterReal.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/Converters/CAudioParamConverterReal", 11};
constexpr CErrorLocation kLocInitDecimals{"/libtmb/Sources/Audio/Converters/CAudioParamConverterReal", 17};

} // namespace

CObject* CAudioParamConverterReal::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterReal>(info);
}

CError* CAudioParamConverterReal::init()
{
    // The accepted limits of 0 to 10 bound the decimals that valueToText later hands to
    // fromDouble.
    return initWithDecimals(decimals, kLocInit, kLocInitDecimals,
                            "@tmbstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.");
}

// The bandwidth converter reads typed text with the same body.
double CAudioParamConverterReal::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    // An invalid text becomes the minimum, and ok is what tells it apart from a typed minimum.
    return clampToRange(info, index, valid ? number : minimumOf(info, index));
}

double CAudioParamConverterReal::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    // The fallback 0 is returned even where it lies outside the parameter's range, as nothing is
    // clamped here.
    return valid ? number : 0.0;
}

CString CAudioParamConverterReal::valueToText(const CAudioParamInfo&, int32_t, double value, const CAudioParamData*,
                                              ConverterDisplayMode mode) const
{
    // The precise mode has no case of its own and shows the same decimals as the normal one.
    return CString::fromDouble(value, mode == ConverterDisplayCompact ? 0 : decimals);
}

double CAudioParamConverterReal::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    return linearToValue(info, index, x);
}

double CAudioParamConverterReal::valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const
{
    return linearToNormalized(info, index, value);
}

} // namespace tmb
