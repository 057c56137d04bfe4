/*
 * Turns a bandwidth into text and back, and into a normalised position and back. Both readers
 * share one decimal number rule; typed text is then clamped into the parameter's range, while
 * document text is returned as read, without a look at the range. The position mappings are the
 * base class's quadratic pair, each the inverse of the other within the range, so they have to be
 * changed together.
 */
#include "Audio/Converters/CAudioParamConverterBW.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

// What an invalid document text reads as.
constexpr double kParseFallback = 0.001;

} // namespace

CObject* CAudioParamConverterBW::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterBW>(info);
}

double CAudioParamConverterBW::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                           bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    return clampToRange(info, index, valid ? number : minimumOf(info, index));
}

double CAudioParamConverterBW::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    return valid ? number : kParseFallback;
}

CString CAudioParamConverterBW::valueToText(const CAudioParamInfo&, int32_t, double value, const CAudioParamData*,
                                            ConverterDisplayMode mode) const
{
    return CString::fromDouble(value, mode == ConverterDisplayPrecise ? 3 : 2);
}

double CAudioParamConverterBW::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    // With a range of 0 to 4, position 0.5 gives 0.25 * 4 = 1, a quarter of the span at half the
    // travel.
    return quadraticToValue(info, index, x);
}

double CAudioParamConverterBW::valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const
{
    return quadraticToNormalized(info, index, value);
}

} // namespace tmb
