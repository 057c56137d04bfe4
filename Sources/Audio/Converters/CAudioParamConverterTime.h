#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

// "audio:cvt-time": the value is in the processing's unit and the texts in a
// display unit; "scale" is the number of value units in one display unit
// (0.001: seconds shown and typed as milliseconds). The mapping is quadratic
// unless the converter is exact (linear) or logarithmic.
class CAudioParamConverterTime : public CAudioParamConverter {
public:
    bool isLog = false;      // "is-log": logarithmic mapping (tested first)
    double scale = 0.0;      // "scale": value units per display unit, above 0
    bool isExact = false;    // "is-exact": linear mapping and always the most decimals
    int32_t baseDecimals = 0; // 1 when "is-precise" is true, else 0

    // Reads the attributes and checks "scale".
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
