#pragma once

// The converters between a parameter element's value (in the parameter's own
// unit), its normalised value (0 at the element's minimum, 1 at its maximum)
// and its display texts. One converter object of the shared tree serves every
// element of every parameter that names it: the range is never stored here but
// read on every call from the parameter's description, at the given value
// index. After loading a converter never changes; its operations keep no
// state and take no lock, so any thread may call them at any time.

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"

#include <cstdint>

namespace tmb {

class CAudioParamData;
class CAudioParamInfo;

// The display mode passed to valueToText. Any other value (0, negative) is
// the normal mode of the editor's read-outs.
using ConverterDisplayMode = int32_t;
constexpr ConverterDisplayMode ConverterDisplayNormal = 0;
constexpr ConverterDisplayMode ConverterDisplayCompact = 1; // little room left
constexpr ConverterDisplayMode ConverterDisplayHost = 2;    // texts the host shows
constexpr ConverterDisplayMode ConverterDisplayPrecise = 3; // control-surface read-outs

// The abstract base of all converters ("audio:cvt-*" types). It is never
// instantiated itself.
class CAudioParamConverter : public CObject {
public:
    // ---- fields, after those of CObject -----------------------------------
    CString label;           // "label": unit text for the converter's users; never added to a text
    bool isDiscrete = false; // "is-discrete": for the converter's users

    // ---- virtual operations, after those of CObject -----------------------
    // Reads "label" and "is-discrete" after the base's initChilds.
    CError* initChilds() override;

    // Text typed by a user, in the display unit: the value clamped into the
    // range. Invalid text gives the class's fallback (the minimum, clamped).
    // ok, when given, is always written: true exactly when the text was valid.
    virtual double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                               bool* ok) const = 0;
    // A value written in the shared document (minimum, maximum, defaults), in
    // the display unit, not clamped. Invalid text gives the class's fallback.
    virtual double parseValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                              bool* ok) const = 0;
    // The display text of a value. data (may be none) is the parameter's data
    // items; only the text converter reads it.
    virtual CString valueToText(const CAudioParamInfo& info, int32_t index, double value,
                                const CAudioParamData* data, ConverterDisplayMode mode) const = 0;
    // The value at normalised position x; neither is clamped.
    virtual double normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const = 0;
    // The normalised position of a value; not clamped.
    virtual double valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const = 0;

protected:
    CAudioParamConverter() = default;

    // The range of a value index, as the description gives it.
    static double minimumOf(const CAudioParamInfo& info, int32_t index);
    // The init of the converters with a "decimals" attribute: the base init
    // (its error passed on at initLoc), then decimals read and checked to lie
    // in 0..10 (else message at decimalsLoc, with the attribute's text).
    CError* initWithDecimals(int32_t& decimals, const CErrorLocation& initLoc, const CErrorLocation& decimalsLoc,
                             const char* message);
    static double maximumOf(const CAudioParamInfo& info, int32_t index);
    // A value clamped into the closed interval between minimum and maximum
    // (either order).
    static double clampToRange(const CAudioParamInfo& info, int32_t index, double value);

    // The mapping bodies shared by several classes.
    // Linear: min + x·(max − min) and (v − min) / (max − min).
    static double linearToValue(const CAudioParamInfo& info, int32_t index, double x);
    static double linearToNormalized(const CAudioParamInfo& info, int32_t index, double value);
    // Quadratic: min + x²·(max − min) and √|(v − min) / (max − min)|.
    static double quadraticToValue(const CAudioParamInfo& info, int32_t index, double x);
    static double quadraticToNormalized(const CAudioParamInfo& info, int32_t index, double value);
    // Logarithmic: exp(ln min + x·ln(max / min)) and ln(v / min) / ln(max / min).
    static double logToValue(const CAudioParamInfo& info, int32_t index, double x);
    static double logToNormalized(const CAudioParamInfo& info, int32_t index, double value);
};

} // namespace tmb
