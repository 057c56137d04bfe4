#include "UI/SharedSettingStore.h"

#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "UI/CView.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocHeld{"/libtmb/Sources/UI/SharedSettingStore", 20};

const char* const kMsgHeld = "@tmbstr_SharedSettingStore_held The change of '%1' could not be saved: %2 It and every "
                             "other setting changed in this window are kept only until the host is closed.";

// The view of a control: itself, or the nearest view above it.
CView* viewOf(CObject& control)
{
    CObject* o = &control;
    while (o && !dynamic_cast<CView*>(o))
        o = o->getParent();
    return dynamic_cast<CView*>(o);
}

} // namespace

void storeSharedSetting(CObject& control, CSharedAttribute& setting, const CString& text)
{
    CError* failure = setting.storeValue(text);
    if (!failure)
        return;
    const CString reason = failure->getLineCount() > 0 ? failure->getLine(0) : CString();
    logAndDropError(failure);
    CView* view = viewOf(control);
    if (!view)
        return;
    // Told once per window: a slider dragged over a refusing disk fails at
    // every step, and the one message speaks for all of them.
    CView* window = view->rootCView ? view->rootCView : view;
    if (window->isHeldSettingTold)
        return;
    window->isHeldSettingTold = true;
    CError* message = makeError(nullptr, kLocHeld, emptyString, kMsgHeld, setting.dataName, reason);
    logError(message);
    view->showErrorMessage(message, emptyString, true); // takes the error
}

} // namespace tmb
