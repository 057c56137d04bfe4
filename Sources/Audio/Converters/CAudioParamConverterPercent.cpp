/*
 * Stores fractions but reads and shows them multiplied by a hundred. Both readers scale by 0.01
 * and valueToText scales by 100, so the three have to stay in step. Positions run linearly over
 * the stored fractions.
 */
#include "Audio/Converters/CAudioParamConverterPercent.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CObjectFactory.h"

namespace tmb {

CObject* CAudioParamConverterPercent::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterPercent>(info);
}

double CAudioParamConverterPercent::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    // The scaling comes before the clamp because the range is in fractions: "150" in a range of 0
    // to 1 becomes 1.5 and is clamped to 1, with ok still true.
    return clampToRange(info, index, valid ? number * 0.01 : minimumOf(info, index));
}

double CAudioParamConverterPercent::parseValue(const CAudioParamInfo&, int32_t, const CString& text,
                                               bool* ok) const
{
    double number = 0.0;
    const bool valid = readDecimalText(text, number);
    if (ok)
        *ok = valid;
    return valid ? number * 0.01 : 0.0;
}

CString CAudioParamConverterPercent::valueToText(const CAudioParamInfo&, int32_t, double value,
                                                 const CAudioParamData*, ConverterDisplayMode mode) const
{
    // 0.256 shows as 25.6, or as 26 in the compact mode.
    return CString::fromDouble(value * 100.0, mode == ConverterDisplayCompact ? 0 : 1);
}

double CAudioParamConverterPercent::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    return linearToValue(info, index, x);
}

double CAudioParamConverterPercent::valueToNormalized(const CAudioParamInfo& info, int32_t index,
                                                      double value) const
{
    return linearToNormalized(info, index, value);
}

} // namespace tmb
