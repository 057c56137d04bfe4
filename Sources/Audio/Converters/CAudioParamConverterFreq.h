#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

// "audio:cvt-freq": hertz, mapped logarithmically; texts switch to thousands
// with a "k" above about 1 kHz, and a typed trailing "k" or "K" multiplies by
// a thousand.
class CAudioParamConverterFreq : public CAudioParamConverter {
public:

    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double parseValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, double value, const CAudioParamData* data,
                        ConverterDisplayMode mode) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const override;

    static CObject* create(CClassInfo* info);
};

// The frequency text of f hertz in a display mode: mode 3 two decimals and
// never a "k"; mode 1 coarser, "k" from 999.95; every other mode 0 to 2
// decimals by magnitude, "k" from 999.5. Needs no converter object.
CString formatFrequency(double frequency, ConverterDisplayMode mode);

} // namespace tmb
