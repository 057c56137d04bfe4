#pragma once

// "ui:window-drag": a frame that moves its window (the editor or a popup)
// while the mouse drags it, when the window's root view is draggable (the
// root intercepts the pointer, and the window's background lets presses
// through to it). A press records the window's position; the window stays
// until the pointer, its left button held, has gone a few pixels from the
// press, so that a click (however short) moves nothing. Then, under a
// window manager that moves windows for their programs, the move is handed
// to it; elsewhere that move and every later one set the window's "x" and
// "y" to its position at the press plus the accumulated drag, and the
// release asks the window to stay inside the monitor's work area.
//
// "ui:win-error-message": a draggable error window that also copies its
// message ("title-message") to the clipboard on "copy-to-clipboard". The
// window grows to show its whole message: when the wrapped text needs more
// than the box of its text view "message" (a word wider than the box, such
// as a path, or more lines than it holds), that view and the window grow by
// the difference, and the views below the message (the buttons) move with
// its bottom right corner, as far as the monitor's work area allows.

#include "UI/CDragInfo.h"
#include "UI/Controls/CFrame.h"

namespace tmb {

class CWinDrag : public CFrame {
public:
    CDragInfo dragInfo;
    bool isWindowDraggable = false;
    bool isDragging = false;
    // The pointer went past the threshold and the window follows it.
    bool isMoving = false;
    double startX = 0.0;
    double startY = 0.0;
    CTarget<CObject*> windowTarget;

    static CObject* create(CClassInfo* info);

    CError* init() override;
    CError* onMousePress(CEventParams& params) override;
    CError* onMouseMove(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
};

class CWinErrorMessage : public CWinDrag {
public:
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    virtual CError* onCopyToClipboard();

private:
    CError* fitMessage();
};

} // namespace tmb
