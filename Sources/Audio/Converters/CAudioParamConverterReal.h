#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

// "audio:cvt-real": the value is the number itself, shown with "decimals"
// decimals (0 in the compact mode).
class CAudioParamConverterReal : public CAudioParamConverter {
public:
    int32_t decimals = 0; // "decimals", 0..10

    // Reads and checks "decimals".
    CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double parseValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, double value, const CAudioParamData* data,
                        ConverterDisplayMode mode) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
