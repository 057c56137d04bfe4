/*
 * Maps a normalised source parameter linearly onto the range given by two texts in the definition.
 * init binds the parameters through the base class and converts both texts once, in the
 * destination's own units; computeValue then needs just those two numbers and the current source
 * value.
 */
#include "Audio/ParamFilters/CAudioParamFilterFX.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamFilterDef.h"
#include "Audio/Converters/CAudioParamConverter.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/ParamFilters/CAudioParamFilterFX";
constexpr CErrorLocation kLocInit{kFile, 14};
constexpr CErrorLocation kLocDstUndefined{kFile, 20};
constexpr CErrorLocation kLocInvalidMin{kFile, 25};
constexpr CErrorLocation kLocInvalidMax{kFile, 29};

// Value of element e of group g of a storage: the stored one, else the default
// row's; 0 when it holds none.
double readValue(const CAudioParamStorage& storage, int32_t group, int32_t element)
{
    if (!storage.hasValues)
        return 0.0;
    // An element may hold several numbers; the map uses the first.
    const double* v = storage.getElement(group, element);
    return v ? v[0] : 0.0;
}
} // namespace

CError* CAudioParamFilterFX::init(CAudioParamFilterDef* def, CAudioParamCollector* paramCollector,
                                  const CStringArray& srcNames, const CStringArray& dstNames)
{
    // The base call has to come first, as destinations is read right after it.
    if (CError* e = CAudioParamFilter::init(def, paramCollector, srcNames, dstNames))
        return passError(e, kLocInit);

    CAudioParam* destination = destinations[0];
    // Held until init returns, because the parameter's info and its converter are used down to the
    // last conversion.
    CCriticalSectionLock hold(destination->lock);
    if (!destination->info.defined)
        return makeError(nullptr, kLocDstUndefined, emptyString,
                         CString("@tmbstr_CAudioParamFilterFX_init_DstParamUndefined Destination parameter '%1' is "
                                 "not defined."),
                         destination->getFullName());

    // The texts are read through the destination's converter, which clamps
    // them into its range.
    const CAudioParamConverter* converter = destination->info.getConverter(0);
    // Stays false when the destination has no converter, so that case ends in the invalid-minimum
    // error as well.
    bool ok = false;
    const CAudioParamInfo& info = destination->info;
    minimum = converter ? converter->textToValue(info, 0, def->getAttrString(CString("min")), &ok) : 0.0;
    if (!ok)
        return makeError(nullptr, kLocInvalidMin, emptyString,
                         CString("@tmbstr_CAudioParamFilterFX_init_InvalidMin Invalid minimum value specified in "
                                 "'%1'."),
                         def->getFullName());
    // Cleared again, or the success of the minimum would hide a missing result for the maximum.
    ok = false;
    maximum = converter ? converter->textToValue(info, 0, def->getAttrString(CString("max")), &ok) : 0.0;
    if (!ok)
        return makeError(nullptr, kLocInvalidMax, emptyString,
                         CString("@tmbstr_CAudioParamFilterFX_init_InvalidMax Invalid maximum value specified in "
                                 "'%1'."),
                         def->getFullName());
    return nullptr;
}

int32_t CAudioParamFilterFX::computeValue(CAudioParamLockHolder* const* srcHolders, int32_t group, int32_t element,
                                          double* out)
{
    const double v = readValue(srcHolders[0]->param->values, group, element);
    // With minimum -60 and maximum 12 a source of 0.5 gives -24. A minimum above the maximum
    // inverts the map: 1 and 0 turn 0.25 into 0.75. The source is not clamped here, so values
    // outside 0 to 1 extrapolate.
    out[0] = minimum + (maximum - minimum) * v;
    return 1;
}

} // namespace tmb
