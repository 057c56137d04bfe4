/*
 * Turns the attributes of the settings object into fields that controls can read without further
 * arithmetic. registerAttrs ties each attribute name to a handler, and a handler converts the
 * incoming value and stores it in its own field. The three precision handlers pass theirs through
 * a static curve first, so the stored number is a factor and no longer the precision. The handlers
 * share no state, so attributes may arrive in any order.
 */
#include "UI/CGlobalSettings.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {

#define TMB_SETTINGS_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/CGlobalSettings", line}
TMB_SETTINGS_LOC(kLocBuiltinRefresh, 23);
TMB_SETTINGS_LOC(kLocDragPrecision, 24);
TMB_SETTINGS_LOC(kLocMouseWheelPrecision, 25);
TMB_SETTINGS_LOC(kLocOversamplingLevel, 26);
TMB_SETTINGS_LOC(kLocRadialKnobMode, 27);
TMB_SETTINGS_LOC(kLocShiftKeyPrecision, 28);
TMB_SETTINGS_LOC(kLocShowKnobLabels, 29);
TMB_SETTINGS_LOC(kLocShowVirtualKeyboard, 30);
TMB_SETTINGS_LOC(kLocTabletMode, 31);
#undef TMB_SETTINGS_LOC

} // namespace

CObject* CGlobalSettings::create(CClassInfo* info)
{
    return createObjectOf<CGlobalSettings>(info);
}

void CGlobalSettings::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CGlobalSettings, "builtin-refresh", attrBuiltinRefresh, kLocBuiltinRefresh);
    TMB_ATTR(info, CGlobalSettings, "drag-precision", attrDragPrecision, kLocDragPrecision);
    TMB_ATTR(info, CGlobalSettings, "mouse-wheel-precision", attrMouseWheelPrecision, kLocMouseWheelPrecision);
    TMB_ATTR(info, CGlobalSettings, "oversampling-level", attrOversamplingLevel, kLocOversamplingLevel);
    TMB_ATTR(info, CGlobalSettings, "radial-knob-mode", attrRadialKnobMode, kLocRadialKnobMode);
    TMB_ATTR(info, CGlobalSettings, "shift-key-precision", attrShiftKeyPrecision, kLocShiftKeyPrecision);
    TMB_ATTR(info, CGlobalSettings, "show-knob-labels", attrShowKnobLabels, kLocShowKnobLabels);
    TMB_ATTR(info, CGlobalSettings, "show-virtual-keyboard", attrShowVirtualKeyboard, kLocShowVirtualKeyboard);
    TMB_ATTR(info, CGlobalSettings, "tablet-mode", attrTabletMode, kLocTabletMode);
}

// Exponential curve 0.05 * 0.02^p, so equal steps of p change the factor by equal ratios: p = 0
// gives 0.05, p = 0.5 about 0.0071, p = 1 gives 0.001.
double CGlobalSettings::dragFactorOf(double p)
{
    return std::exp(std::log(0.02) * p + std::log(0.05));
}

double CGlobalSettings::wheelStepOf(double p)
{
    // One unit in the last place below the double nearest to 0.025.
    return std::exp(std::log(0.024999999999999998) * p + std::log(0.2));
}

// The reciprocal of 1.5 * (20/3)^p: p = 0 gives about 0.667 and p = 1 gives 0.1, so a higher
// precision means a smaller factor.
double CGlobalSettings::fineFactorOf(double p)
{
    return 1.0 / std::exp(std::log(20.0 / 3.0) * p + std::log(1.5));
}

CError* CGlobalSettings::attrBuiltinRefresh(CAttrValue& value)
{
    builtinRefresh = value.getBool(false);
    return nullptr;
}

// The field starts at 0.0, which the curve does not produce for p in 0..1; a precision of 0 still
// gives 0.05.
CError* CGlobalSettings::attrDragPrecision(CAttrValue& value)
{
    dragFactor = dragFactorOf(value.getDouble(0.0));
    return nullptr;
}

CError* CGlobalSettings::attrMouseWheelPrecision(CAttrValue& value)
{
    wheelStep = wheelStepOf(value.getDouble(0.0));
    return nullptr;
}

CError* CGlobalSettings::attrOversamplingLevel(CAttrValue& value)
{
    oversamplingLevel = value.getInt(0);
    return nullptr;
}

CError* CGlobalSettings::attrRadialKnobMode(CAttrValue& value)
{
    radialKnobMode = value.getBool(false);
    return nullptr;
}

CError* CGlobalSettings::attrShiftKeyPrecision(CAttrValue& value)
{
    fineFactor = fineFactorOf(value.getDouble(0.0));
    return nullptr;
}

// The field starts out true, so labels count as shown until a value arrives here.
CError* CGlobalSettings::attrShowKnobLabels(CAttrValue& value)
{
    showKnobLabels = value.getBool(false);
    return nullptr;
}

CError* CGlobalSettings::attrShowVirtualKeyboard(CAttrValue& value)
{
    showVirtualKeyboard = value.getBool(false);
    return nullptr;
}

CError* CGlobalSettings::attrTabletMode(CAttrValue& value)
{
    tabletMode = value.getBool(false);
    return nullptr;
}

} // namespace tmb
