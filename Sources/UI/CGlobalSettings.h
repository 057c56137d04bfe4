#pragma once

// "ui:global-settings": the user's global editor settings of one editor tree,
// kept as the ready-made factors the controls read (drag, wheel and fine
// steps) and the switches of tablet mode, knob behaviour, the on-screen
// keyboard and host-driven refresh. In the editor document every attribute
// but "oversampling-level" is a live link to the shared global data.

#include "Core/CObject.h"

namespace tmb {

class CGlobalSettings : public CObject {
public:
    double dragFactor = 0.0;
    bool builtinRefresh = false;
    bool radialKnobMode = false;
    bool showKnobLabels = true;
    bool showVirtualKeyboard = true;
    bool tabletMode = false;
    double wheelStep = 0.0;
    int32_t oversamplingLevel = 0;
    double fineFactor = 0.0;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    virtual CError* attrBuiltinRefresh(CAttrValue& value);
    virtual CError* attrDragPrecision(CAttrValue& value);
    virtual CError* attrMouseWheelPrecision(CAttrValue& value);
    virtual CError* attrOversamplingLevel(CAttrValue& value);
    virtual CError* attrRadialKnobMode(CAttrValue& value);
    virtual CError* attrShiftKeyPrecision(CAttrValue& value);
    virtual CError* attrShowKnobLabels(CAttrValue& value);
    virtual CError* attrShowVirtualKeyboard(CAttrValue& value);
    virtual CError* attrTabletMode(CAttrValue& value);

    // The factors of the three precisions p (0..1).
    static double dragFactorOf(double p);
    static double wheelStepOf(double p);
    static double fineFactorOf(double p);
};

} // namespace tmb
