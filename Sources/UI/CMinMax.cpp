// CMinMax: a fixed or parameter-driven value range.

#include "UI/CMinMax.h"

#include "Core/CObjectFactory.h"
#include "UI/CUIParam.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CMinMax";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitChilds{kFile, 23};
constexpr CErrorLocation kLocReady{kFile, 25};
constexpr CErrorLocation kLocChanged{kFile, 89};
constexpr CErrorLocation kLocMin{kFile, 103};
constexpr CErrorLocation kLocMax{kFile, 119};
constexpr CErrorLocation kLocRecompute{kFile, 158};
constexpr CErrorLocation kLocRegMin{"/libtmb/Sources/UI/Controls/../CMinMax", 117};
constexpr CErrorLocation kLocRegMax{"/libtmb/Sources/UI/Controls/../CMinMax", 127};

constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52

// The tolerance is absolute: from 2 upwards neighbouring doubles lie further apart than 2^-52, so
// there only identical values count as the same.
bool same(double a, double b)
{
    return std::fabs(a - b) <= kEpsilon;
}

} // namespace

CMinMax::~CMinMax() = default;

CObject* CMinMax::create(CClassInfo* info)
{
    return createObjectOf<CMinMax>(info);
}

void CMinMax::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CMinMax, "min", attrMin, kLocRegMin);
    TMB_ATTR(info, CMinMax, "max", attrMax, kLocRegMax);
}

CError* CMinMax::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    isLog = getAttrBool(CString("is-log"));
    scalePower = getAttrDouble(CString("scale-power"));
    return nullptr;
}

CError* CMinMax::initChilds()
{
    // When the base step fails, the ready event is not sent.
    if (CError* e = CObject::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    return passError(sendEvent(CString("min-max-ready"), false), kLocReady, getFullName());
}

// An unchanged value sends no event. The two ends arrive separately, so changing both tells
// listeners twice, the first time with the other end still old.
CError* CMinMax::attrMin(CAttrValue& value)
{
    double v = value.getDouble(0.0);
    if (same(v, minValue))
        return nullptr;
    minValue = v;
    return passError(sendEvent(CString("min-max-update"), false), kLocMin, getFullName());
}

CError* CMinMax::attrMax(CAttrValue& value)
{
    double v = value.getDouble(0.0);
    if (same(v, maxValue))
        return nullptr;
    maxValue = v;
    return passError(sendEvent(CString("min-max-update"), false), kLocMax, getFullName());
}

// Parameters with other names are ignored. Nothing is computed yet; that waits for an activation
// or a change.
void CMinMax::performRegisterUIParam(CUIParam* param)
{
    const CString& name = param->getAttrString(CString("name"));
    if (name == CString("ui-param-min"))
        minParam = param;
    else if (name == CString("ui-param-max"))
        maxParam = param;
}

// Deactivation recomputes too, which takes a range driven by both parameters back to 0 to 0. The
// handlers calling this return no error, so a failure ends in the log.
void CMinMax::setParamActive(CUIParam* param, bool active)
{
    if (param == minParam)
        isMinActive = active;
    else if (param == maxParam)
        isMaxActive = active;
    else
        return;
    logAndDropError(recompute());
}

void CMinMax::onUIParamActivated(CUIParam* param)
{
    setParamActive(param, true);
}

void CMinMax::onUIParamDeactivated(CUIParam* param)
{
    setParamActive(param, false);
}

CError* CMinMax::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    return passError(recompute(), kLocChanged, getFullName());
}

CError* CMinMax::recompute()
{
    // Without both parameters, the range set by the attributes stays as it is.
    if (!minParam || !maxParam)
        return nullptr;
    double newMin = 0.0;
    double newMax = 0.0;
    if (isMinActive && isMaxActive) {
        newMin = minParam->getDisplayNumber(minParam->getValueInfo(0, -1)[0], 0);
        newMax = maxParam->getDisplayNumber(maxParam->getValueInfo(0, -1)[0], 0);
    }
    if (same(newMin, minValue) && same(newMax, maxValue))
        return nullptr;
    // Both ends are stored before the event, so that a listener reads a matching pair.
    minValue = newMin;
    maxValue = newMax;
    return passError(sendEvent(CString("min-max-update"), false), kLocRecompute, getFullName());
}

// For -60 to 0 with power 2, x = 0.25 gives t = 0.5 and the value -30. In the logarithmic form 20
// to 20000 gives about 632 at t = 0.5; both ends must be above zero there, as the logarithm needs
// it.
double CMinMax::mapNormalized(double x) const
{
    double t = same(scalePower, 1.0) ? x : std::pow(x, 1.0 / scalePower);
    if (isLog)
        return std::exp(std::log(minValue) + t * std::log(maxValue / minValue));
    return minValue + (maxValue - minValue) * t;
}

} // namespace tmb
