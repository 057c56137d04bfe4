/*
 * Resolves a parameter value to a string held in the parameter data, and ignores typed text. Only
 * valueToText consults that data; the normalized mapping is plain linear over the parameter's
 * range, and no method keeps state.
 */
#include "Audio/Converters/CAudioParamConverterText.h"

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CObjectFactory.h"

namespace tmb {

CObject* CAudioParamConverterText::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterText>(info);
}

double CAudioParamConverterText::textToValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const
{
    if (ok)
        *ok = true;
    return 0.0;
}

double CAudioParamConverterText::parseValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const
{
    if (ok)
        *ok = true;
    return 0.0;
}

CString CAudioParamConverterText::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData* data, ConverterDisplayMode) const
{
    if (!data)
        return CString();
    // The id is the value rounded half away from zero, so 2.6 looks up item 3. NaN rounds to 0 and
    // therefore looks up item 0.
    return data->getString(roundToInt32(value));
}

double CAudioParamConverterText::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    return linearToValue(info, index, x);
}

double CAudioParamConverterText::valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const
{
    return linearToNormalized(info, index, value);
}

} // namespace tmb
