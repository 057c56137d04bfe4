#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

// "audio:cvt-percent": the value is a fraction (1.0 is a hundred per cent),
// typed and shown in per cent with one decimal (none in the compact mode).
class CAudioParamConverterPercent : public CAudioParamConverter {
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
