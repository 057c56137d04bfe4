#pragma once

// "ui:readout": a text view that shows the display text of one element of a
// parameter and changes it when the user types a new text. It makes its own
// binding child "ui-param" (from "ui-param-tag", to a "bridge" or a
// "shared-attribute") and, with "needs-ui-param-controller", a value-editing
// engine "ui-param-controller" so that dragging and the wheel edit the value
// too. Committed text is parsed by the parameter's converter as one undo
// step; text it refuses changes nothing and the present value reappears.
// The "paste" command takes a number, read whole (see pasteWhole); a text
// that reads as none changes nothing and the user is told why.
// The read-out is disabled while its element is negative or its parameter
// is inactive, and then shows "default-value".
//
// User-interface thread only; no locks. The children belong to the tree;
// the read-out only points at them.

#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"

namespace tmb {

class CUIParam;
class CUIParamController;

class CReadOut : public CTextView, public CUIParamUpdateHandler {
public:
    CString displayText;
    int32_t element = 0;
    bool hasSharedAttribute = false;
    CUIParam* param = nullptr;                 // not owned
    CUIParamController* controller = nullptr;  // not owned

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseMove(CEventParams& params) override;
    CError* onMousePress(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onMouseWheel(CEventParams& params) override;
    CError* onTextChanged() override;
    // A number of the parameter's (blanks at its ends, a typographic minus
    // sign, an exponent as in "1.5e3", the parameter's unit after it as in
    // "6 dB" or "1.00 kHz", and what the read-out itself shows) becomes the
    // value as typed text would; anything else ("6 dB or so") is refused
    // whole: the value stays and the error window says why. A read-out of a
    // text parameter, or without one, pastes as a text view does.
    CError* pasteWhole(const CString& text) override;
    virtual CError* attrElement(CAttrValue& value);

    void performRegisterUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;
    CError* onUIParamIdChanged(const UIParamChangeInfo& info) override;

    CError* setElement(int32_t e);

private:
    CError* updateDisabled();
    // Commits a text for the element as one gesture and shows the present
    // text again (an accepted value arrives through the parameter's
    // notification); taken: whether the text is the element's value now.
    CError* commitText(CString typed, bool& taken);
    // The parameter's text of the element (trimmed when asked), empty while
    // the element is negative or the parameter inactive.
    CString currentText();
};

} // namespace tmb
