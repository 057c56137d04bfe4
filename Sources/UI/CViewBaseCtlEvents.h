#pragma once

// The input layer of every view: the event commands the window runs on
// views (pointer, keys, focus) and the four interaction flags the window
// reads. Pointer events run the view's own command entries bound to the
// event's name; entering and leaving set and unset the state "hover".

#include "UI/CViewBaseState.h"

namespace tmb {

class CViewBaseCtlEvents : public CViewBaseState {
public:
    bool isClickThrough = true; // until init reads the attribute
    bool isFocusable = false;
    bool isIntercepting = false;
    bool isInterceptingAllowChilds = false;

    CError* init() override;

    virtual CError* attrIsClickThrough(CAttrValue& value);
    virtual CError* onBlur() { return nullptr; }
    virtual CError* onFocus(CEventParams&) { return nullptr; }
    virtual CError* onKeyPress(CEventParams&) { return nullptr; }
    virtual CError* onKeyRelease(CEventParams&) { return nullptr; }
    virtual CError* onMouseCancel();
    virtual CError* onMouseCancelR();
    virtual CError* onMouseEnter();
    virtual CError* onMouseExit();
    virtual CError* onMouseTopExit() { return nullptr; }
    virtual CError* onMouseMove(CEventParams& params);
    virtual CError* onMousePress(CEventParams& params);
    virtual CError* onMousePressR(CEventParams& params);
    virtual CError* onMouseRelease(CEventParams& params);
    virtual CError* onMouseReleaseR(CEventParams& params);
    virtual CError* onMouseWheel(CEventParams&) { return nullptr; }
    virtual CError* onMouseXbuttonPress(CEventParams&) { return nullptr; }
    virtual CError* onMouseXbuttonRelease(CEventParams&) { return nullptr; }

    static void registerAttrs(CClassInfo& info);

    // Runs "focus-lost" on the view's window, when it has one.
    CError* sendFocusLost();

protected:
    // Runs the entries bound to an event, adding a location line to an error.
    CError* runBound(const char* eventName, CEventParams* params, int32_t line);
};

} // namespace tmb
