/*
 * Maps whole-number values to state names and back to positions. The setter of the names splits
 * one text into two parallel lists, and valueToText picks an entry by the distance of the rounded
 * value from the rounded minimum. Typed and document texts are read as integers and do not consult
 * the names.
 */
#include "Audio/Converters/CAudioParamConverterEnum.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"

#include <limits>

namespace tmb {

namespace {

constexpr CErrorLocation kLocAttrStateNames{"/libtmb/Sources/Audio/Converters/CAudioParamConverterEnum", 24};

// The host shows short names of at most this many characters.
constexpr int32_t kShortNameLength = 7;

} // namespace

CObject* CAudioParamConverterEnum::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamConverterEnum>(info);
}

void CAudioParamConverterEnum::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CAudioParamConverterEnum, "state-names", setStateNames, kLocAttrStateNames);
}

CError* CAudioParamConverterEnum::setStateNames(CAttrValue& value)
{
    // A value that cannot be read as text gives the empty text (no names).
    const CString text = value.getString();
    text.split(stateNames, ';', true);
    // The loop appends one short name per long name, so entries left from an earlier call would
    // shift the pairing of the two lists.
    shortStateNames.deleteStrings();
    CStringArray parts;
    for (int32_t i = 0; i < stateNames.getCount(); ++i) {
        CString& name = stateNames.get(i);
        // "Band Pass|BandPass12" becomes the long name "Band Pass" and the short name "BandPas",
        // cut at seven characters. Parts after the second are dropped.
        name.split(parts, '|', true);
        if (parts.getCount() >= 2) {
            CString longName = parts.get(0);
            shortStateNames.append(parts.get(1).substring(0, kShortNameLength));
            name = longName;
        } else {
            // A lone "|" at either end stays part of the name.
            shortStateNames.append(name.substring(0, kShortNameLength));
        }
    }
    return nullptr;
}

double CAudioParamConverterEnum::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    int32_t number = 0;
    const bool valid = readIntegerText(text, number);
    if (ok)
        *ok = valid;
    return clampToRange(info, index, valid ? (double)number : roundHalfAway(minimumOf(info, index)));
}

double CAudioParamConverterEnum::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    int32_t number = 0;
    const bool valid = readIntegerText(text, number);
    if (ok)
        *ok = valid;
    return valid ? (double)number : 0.0;
}

CString CAudioParamConverterEnum::valueToText(const CAudioParamInfo& info, int32_t index, double value,
                                              const CAudioParamData*, ConverterDisplayMode mode) const
{
    // State index R(v) − R(min); both are held in the int32 range, the
    // difference is taken in 64 bits.
    const int64_t state = (int64_t)roundToInt32(value) - (int64_t)roundToInt32(minimumOf(info, index));
    // Without names the text is the state number, not the value: with a minimum of 3, value 5
    // shows as 2. The 64-bit difference is held to the int32 limits before the cast.
    if (stateNames.getCount() == 0) {
        int64_t shown = state;
        if (shown > std::numeric_limits<int32_t>::max())
            shown = std::numeric_limits<int32_t>::max();
        if (shown < std::numeric_limits<int32_t>::min())
            shown = std::numeric_limits<int32_t>::min();
        return CString::fromInt((int32_t)shown);
    }
    // This test also keeps the index below inside the list. With three names and a minimum of 10,
    // value 13 is state 3 and has no name.
    if (state < 0 || state >= stateNames.getCount())
        return CString("Reserve");
    // One index serves both lists because the setter keeps them equally long.
    const CStringArray& names = mode == ConverterDisplayHost ? shortStateNames : stateNames;
    return names.get((int32_t)state);
}

double CAudioParamConverterEnum::normalizedToValue(const CAudioParamInfo& info, int32_t index, double x) const
{
    // Rounding makes the result a whole state: in a range of 0 to 3, position 0.4 gives 1.2 and
    // then 1, while 0.5 gives 1.5 and then 2.
    return roundHalfAway(linearToValue(info, index, x));
}

double CAudioParamConverterEnum::valueToNormalized(const CAudioParamInfo& info, int32_t index, double value) const
{
    // The value is not rounded first, so a fractional value keeps its exact position.
    return linearToNormalized(info, index, value);
}

} // namespace tmb
