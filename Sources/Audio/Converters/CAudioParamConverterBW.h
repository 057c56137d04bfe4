#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

// "audio:cvt-bw": a bandwidth in octaves, shown with two decimals (three in
// the precise mode), mapped quadratically so that narrow widths get more travel.
class CAudioParamConverterBW : public CAudioParamConverter {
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
