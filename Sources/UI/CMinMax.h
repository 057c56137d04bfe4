#pragma once

// "ui:min-max": a value range that scale views (control-surface layers,
// level meters, rulers) read and follow through "min-max-update". Fixed by
// "min" and "max", or, with "ui:ui-param" children named "ui-param-min" and
// "ui-param-max", the pair of numbers those parameters display while both
// are active (0 to 0 while either is not).
//
// A normalised x maps onto the range as t = x^(1 / "scale-power") (x itself
// when the power is 1), then min + (max - min) t, or with "is-log"
// exp(ln min + t ln(max / min)).
//
// User-interface thread only; no locks.

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace tmb {

class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
    bool isLog = false;
    bool isMinActive = false;
    bool isMaxActive = false;
    double minValue = 0.0;
    double maxValue = 0.0;
    double scalePower = 0.0;
    CUIParam* minParam = nullptr; // children, not owned
    CUIParam* maxParam = nullptr;

    CMinMax() = default;
    ~CMinMax() override;

    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrMin(CAttrValue& value);
    virtual CError* attrMax(CAttrValue& value);

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    void performRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

    CError* recompute();
    // The value at normalised position x (see above).
    double mapNormalized(double x) const;

private:
    void setParamActive(CUIParam* param, bool active);
};

} // namespace tmb
