#pragma once

// "ui:ui-param-converter": writes the value of one parameter element into an
// attribute of another object. A "ui:ui-param" child binds it; on every
// value change the value (rounded to the nearest integer with "is-integer",
// where "is-ignore-negative" drops results below zero) plus "incr" is written
// as a native integer or real into the attribute "attr" of the object named
// by "target", whose setter then runs. "target", "attr" and "incr" are read
// at every change; the two flags once, in init.
//
// User-interface thread only; no locks.

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace tmb {

class CUIParamConverter : public CObject, public CUIParamUpdateHandler {
public:
    bool isIgnoreNegative = false;
    bool isInteger = false;

    CUIParamConverter() = default;
    ~CUIParamConverter() override;

    CError* init() override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
