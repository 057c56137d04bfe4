#include "UI/Controls/CWinDrag.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "Core/AppInit.h"
#include "Core/CSystem.h"
#include "Platform/NativeWindow.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowRenderer.h"
#include "UI/EventParams.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CWinDrag";
constexpr CErrorLocation kLocCopyToClipboard{"/libtmb/Sources/UI/Controls/CWinErrorMessage", 12};

// How far (screen pixels) the pointer goes from the press, the button held,
// before the window follows it: a desktop's usual drag threshold, more than
// a tap on a touchpad wobbles.
constexpr double kMoveThreshold = 8.0;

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
    // The window stays until the pointer moves on with the button held
    // (onMouseMove): a click moves nothing.
    isDragging = true;
    isMoving = false;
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
    if (!isMoving) {
        // The move starts once the pointer has gone a few pixels from the
        // press with the button still held (a move reported after the
        // release starts nothing).
        if (!eventFlag(params, "is-button-l") || dragInfo.distanceFromStart() < kMoveThreshold)
            return nullptr;
        // Under a window manager that moves windows for their programs, the
        // manager moves it from here on (the window follows the pointer as
        // its other windows do, and the manager keeps it on the screen);
        // elsewhere the moves below do.
        if (auto* renderer = dynamic_cast<CWindowRenderer*>(window))
            if (renderer->hwnd && beginPlatformWindowMove(renderer->hwnd, (int32_t)std::lround(dragInfo.startX),
                                                          (int32_t)std::lround(dragInfo.startY))) {
                if (guard.alive()) {
                    isDragging = false;
                    dragInfo.end();
                }
                return nullptr;
            }
        if (!guard.alive())
            return nullptr;
        isMoving = true;
    }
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
    if (!guard.alive() || !isWindowDraggable || !isDragging)
        return nullptr;
    isDragging = false;
    dragInfo.end();
    // A click (the window never moved) leaves the window where it is.
    if (!std::exchange(isMoving, false))
        return nullptr;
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

CError* CWinErrorMessage::initChilds()
{
    // The children are ready here (the message's text included), but the
    // first layout has not run: sized now, the window opens at its final
    // size instead of at the template's and then jumping to it.
    if (CError* err = fitMessage())
        return makeError(err, kPath, 122, fullName, emptyString);
    if (CError* err = CWinDrag::initChilds())
        return makeError(err, kPath, 120, fullName, emptyString);
    return nullptr;
}

CError* CWinErrorMessage::fitMessage()
{
    auto* message = dynamic_cast<CTextView*>(findChild(CString("message")));
    if (!message || !message->wrapper)
        return nullptr;
    const double scale = UIScale > 0.0 ? UIScale : 1.0;
    const double boxWidth = message->getAttrDouble("width");
    const double boxHeight = message->getAttrDouble("height");
    const double windowWidth = getAttrDouble("width");
    const double windowHeight = getAttrDouble("height");
    double roomX = 1e9, roomY = 1e9;
    PlatformRect probe{0, 0, 1, 1};
    PlatformRect work;
    if (getPlatformMonitorWorkArea(probe, &work)) {
        roomX = (work.right - work.left) / scale - windowWidth;
        roomY = (work.bottom - work.top) / scale - windowHeight;
    }
    // A word wider than the box (a path) stands on a line of its own: the
    // box widens to it, then the text is wrapped again for its height.
    double textWidth = 0.0, textHeight = 0.0;
    message->wrapper->setWrapWidth(boxWidth * scale);
    message->wrapper->getTextSize(textWidth, textHeight);
    double extraX = std::min(std::ceil(textWidth / scale) - boxWidth, roomX);
    extraX = extraX < 1.0 ? 0.0 : extraX;
    message->wrapper->setWrapWidth((boxWidth + extraX) * scale);
    message->wrapper->getTextSize(textWidth, textHeight);
    double extraY = std::min(std::ceil(textHeight / scale) - boxHeight, roomY);
    extraY = extraY < 1.0 ? 0.0 : extraY;
    if (extraX == 0.0 && extraY == 0.0)
        return nullptr;
    double left, top, right, bottom;
    parseBorder(message, message->getAttrString("outer-border"), left, top, right, bottom, false, false);
    const double messageLeft = left;
    const double messageEnd = top + boxHeight;
    // The views below the message (the buttons) move down and right with
    // its bottom right corner; their other borders stay.
    for (int32_t i = 0; i < getChildCount(); ++i) {
        auto* view = dynamic_cast<CView*>(getChild(i));
        if (!view || view == message || !view->hasAttr(CString("outer-border")))
            continue;
        parseBorder(view, view->getAttrString("outer-border"), left, top, right, bottom, false, false);
        if (top < messageEnd)
            continue;
        if (left > messageLeft)
            left += extraX;
        CString border = CString::fromUtf8("L" + CString::fromDouble(left, 2).toUtf8() + " T" +
                                           CString::fromDouble(top + extraY, 2).toUtf8() + " R" +
                                           CString::fromDouble(right, 2).toUtf8() + " B" +
                                           CString::fromDouble(bottom, 2).toUtf8());
        if (CError* err = view->setAttr(CString("outer-border"), border, true))
            return err;
    }
    if (CError* err = message->setAttrDouble("width", boxWidth + extraX, true))
        return err;
    if (CError* err = message->setAttrDouble("height", boxHeight + extraY, true))
        return err;
    if (CError* err = setAttrDouble("width", windowWidth + extraX, true))
        return err;
    return setAttrDouble("height", windowHeight + extraY, true);
}

CError* CWinErrorMessage::onCopyToClipboard()
{
    setClipboardText(getAttrString("title-message"));
    return nullptr;
}

} // namespace tmb
