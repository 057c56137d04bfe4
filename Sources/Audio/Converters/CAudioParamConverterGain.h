#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

// "audio:cvt-gain": the value is a linear amplitude factor; texts, typed
// values and the document's ranges are in decibels, and the normalised
// position is linear in decibels.
class CAudioParamConverterGain : public CAudioParamConverter {
public:
    // Decibels of a value v: ln(v) × kDecibelFactor; value of d decibels:
    // exp(d / kDecibelFactor). The literal is kept as it is: 20 / ln 10
    // computed in float64 is one unit in the last place smaller.
    static constexpr double kDecibelFactor = 8.685889638065037;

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
