#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

// "audio:cvt-text": the value is the id of an item of the parameter's data
// items that holds the text. The parameter stores typed texts itself, so this
// converter never reads one: typed text gives 0 and is always valid.
class CAudioParamConverterText : public CAudioParamConverter {
public:

    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double parseValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, double value, const CAudioParamData* data,
                        ConverterDisplayMode mode) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
