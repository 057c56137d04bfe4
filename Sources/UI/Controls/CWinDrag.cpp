#include "UI/Controls/CWinDrag.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "Core/CSystem.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CWinDrag";
constexpr CErrorLocation kLocCopyToClipboard{"/libtmb/Sources/UI/Controls/CWinErrorMessage", 12};

} // namespace

CObject* CWinDrag::create(CClassInfo* info)
{
    return createObjectOf<CWinDrag>(info);
}

CError* CWinDrag::init()
{
    if (CError* err = CFrame::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    windowTarget.setup(rootView, emptyString, emptyString, nullptr, "window");
    windowTarget.isRequired = true;
    isWindowDraggable = rootView && rootView->getAttrBool("is-window-draggable");
    return nullptr;
}

CError* CWinDrag::onMousePress(CEventParams& params)
{
    CString name = fullName;
    CViewGuard guard(this);
    if (CError* err = runCommand("mouse-press", &params))
        return makeError(err, kPath, 46, name, emptyString);
    if (!guard.alive() || !isWindowDraggable)
        return nullptr;
    CObject* window = windowTarget.resolve();
    if (!window)
        return nullptr;
    isDragging = true;
    startX = window->getAttrDouble("actual-x");
    startY = window->getAttrDouble("actual-y");
    if (CError* err = dragInfo.begin(this, nullptr, false, false, false))
        return makeError(err, kPath, 65, name, emptyString);
    return nullptr;
}

CError* CWinDrag::onMouseMove(CEventParams& params)
{
    if (!isDragging || !isWindowDraggable)
        return nullptr;
    CString name = fullName;
    CViewGuard guard(this);
    if (CError* err = runCommand("mouse-move", &params))
        return makeError(err, kPath, 29, name, emptyString);
    if (!guard.alive())
        return nullptr;
    dragInfo.update(false);
    CObject* window = windowTarget.resolve();
    if (!window)
        return nullptr;
    // The window's setters may close it, and this view with it.
    double y = startY + dragInfo.valueY;
    if (CError* err = window->setAttrDouble("x", startX + dragInfo.valueX, true))
        return makeError(err, kPath, 33, name, emptyString);
    if (!guard.alive())
        return nullptr;
    window = windowTarget.resolve();
    if (window)
        if (CError* err = window->setAttrDouble("y", y, true))
            return makeError(err, kPath, 36, name, emptyString);
    return nullptr;
}

CError* CWinDrag::onMouseRelease(CEventParams& params)
{
    CString name = fullName;
    CViewGuard guard(this);
    if (CError* err = runCommand("mouse-release", &params))
        return makeError(err, kPath, 73, name, emptyString);
    if (!guard.alive() || !isWindowDraggable)
        return nullptr;
    isDragging = false;
    dragInfo.end();
    if (CObject* window = windowTarget.resolve())
        if (CError* err = window->runEvent("constrain-window"))
            return makeError(err, kPath, 84, name, emptyString);
    return nullptr;
}

// ---- the error window --------------------------------------------------------------

CObject* CWinErrorMessage::create(CClassInfo* info)
{
    return createObjectOf<CWinErrorMessage>(info);
}

void CWinErrorMessage::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_COMMAND(info, CWinErrorMessage, "copy-to-clipboard", onCopyToClipboard, kLocCopyToClipboard);
}

CError* CWinErrorMessage::onCopyToClipboard()
{
    setClipboardText(getAttrString("title-message"));
    return nullptr;
}

} // namespace tmb
