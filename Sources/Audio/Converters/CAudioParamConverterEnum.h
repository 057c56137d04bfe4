#pragma once

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CStringArray.h"

namespace tmb {

// "audio:cvt-enum": whole-number values (switches, filter types, choices,
// indices, counts). State i names the value R(min) + i; the names come from
// "state-names", a ";"-separated list in which a name may carry the host's
// short form after a "|". Typed texts are integers (decimal or hexadecimal),
// not names.
class CAudioParamConverterEnum : public CAudioParamConverter {
public:
    CStringArray stateNames;      // long names, in order; empty without "state-names"
    CStringArray shortStateNames; // one per long name, at most 7 characters

    // Setter of "state-names": splits the list into both name lists. Never fails.
    virtual CError* setStateNames(CAttrValue& value);

    static void registerAttrs(CClassInfo& info);

    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double parseValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, double value, const CAudioParamData* data,
                        ConverterDisplayMode mode) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
