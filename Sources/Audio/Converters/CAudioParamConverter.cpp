#include "Audio/Converters/CAudioParamConverter.h"

#include "Audio/CAudioParamInfo.h"

#include <cfloat>
#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocInitChilds{"/libtmb/Sources/Audio/CAudioParamConverter", 11};

} // namespace

CError* CAudioParamConverter::initChilds()
{
    if (CError* err = CObject::initChilds())
        return makeError(err, kLocInitChilds, fullName, emptyString);
    label = getAttrString(CString("label"));
    isDiscrete = getAttrBool(CString("is-discrete"));
    return nullptr;
}

CError* CAudioParamConverter::initWithDecimals(int32_t& decimals, const CErrorLocation& initLoc,
                                              const CErrorLocation& decimalsLoc, const char* message)
{
    if (CError* err = CObject::init())
        return makeError(err, initLoc, fullName, emptyString);
    const CString name("decimals");
    decimals = getAttrInt(name);
    if (decimals < 0 || decimals > 10)
        return makeError(nullptr, decimalsLoc, fullName, CString(message), getAttrString(name));
    return nullptr;
}

double CAudioParamConverter::minimumOf(const CAudioParamInfo& info, int32_t index)
{
    return info.getMinimum(index);
}

double CAudioParamConverter::maximumOf(const CAudioParamInfo& info, int32_t index)
{
    return info.getMaximum(index);
}

double CAudioParamConverter::clampToRange(const CAudioParamInfo& info, int32_t index, double value)
{
    const double min = minimumOf(info, index);
    const double max = maximumOf(info, index);
    const double lo = min < max ? min : max;
    const double hi = min < max ? max : min;
    if (value < lo)
        return lo;
    if (value > hi)
        return hi;
    return value;
}

double CAudioParamConverter::linearToValue(const CAudioParamInfo& info, int32_t index, double x)
{
    const double min = minimumOf(info, index);
    return min + x * (maximumOf(info, index) - min);
}

double CAudioParamConverter::linearToNormalized(const CAudioParamInfo& info, int32_t index, double value)
{
    const double min = minimumOf(info, index);
    const double span = maximumOf(info, index) - min;
    // An empty range (a description read from outside is not checked for
    // one) has every value at its start.
    if (span == 0.0)
        return 0.0;
    return (value - min) / span;
}

double CAudioParamConverter::quadraticToValue(const CAudioParamInfo& info, int32_t index, double x)
{
    const double min = minimumOf(info, index);
    return min + x * x * (maximumOf(info, index) - min);
}

double CAudioParamConverter::quadraticToNormalized(const CAudioParamInfo& info, int32_t index, double value)
{
    const double min = minimumOf(info, index);
    const double span = maximumOf(info, index) - min;
    if (span == 0.0)
        return 0.0;
    return std::sqrt(std::fabs((value - min) / span));
}

// A logarithmic mapping needs a range above zero. A range that reaches zero
// or below has no logarithm and falls back to the linear mapping, so that
// the result stays a number.
double CAudioParamConverter::logToValue(const CAudioParamInfo& info, int32_t index, double x)
{
    const double min = minimumOf(info, index);
    const double max = maximumOf(info, index);
    if (!(min > 0.0) || !(max > 0.0))
        return linearToValue(info, index, x);
    return std::exp(std::log(min) + x * std::log(max / min));
}

double CAudioParamConverter::logToNormalized(const CAudioParamInfo& info, int32_t index, double value)
{
    const double min = minimumOf(info, index);
    const double max = maximumOf(info, index);
    if (!(min > 0.0) || !(max > 0.0))
        return linearToNormalized(info, index, value);
    const double span = std::log(max / min);
    if (span == 0.0)
        return 0.0;
    // A value of zero or below (or not a number) lies below every positive
    // minimum: it maps like the smallest positive value, far below 0 but finite.
    if (!(value > 0.0))
        value = DBL_TRUE_MIN;
    const double ratio = value / min;
    if (ratio > 0.0 && ratio <= DBL_MAX)
        return std::log(ratio) / span;
    // The ratio left the float64 range: the two logarithms apart.
    return (std::log(value) - std::log(min)) / span;
}

} // namespace tmb
