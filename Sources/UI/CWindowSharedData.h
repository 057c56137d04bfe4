#pragma once

// The shared window state of one user interface ("ui.window-shared-data"):
// the cursor positions, the hover tracking, the popup counter and the list of
// registered windows. The windows, their opener and renderer build on this;
// here is what the views use of it.

#include "Core/CObject.h"
#include "Core/CStringArray.h"
#include "UI/CLinearBitmap.h"

namespace tmb {

class CView;

// Told after the system itself has moved the cursor.
class CHIDInfoUpdateHandler {
public:
    virtual ~CHIDInfoUpdateHandler() = default;
    virtual void onHIDInfoUpdate() = 0;
};

// One queued popup request, as the window opener receives it.
struct CPopupRequest {
    CString openerName;
    CString templateName;
    CString objectName;
    CEventParams params;
    CString replacedWindow;
    bool showError = false;
};

class CWindowSharedData : public CObject {
public:
    double cursorX = 0.0;
    double cursorY = 0.0;
    double previousCursorX = 0.0;
    double previousCursorY = 0.0;
    bool isCursorShown = true;
    CSmallArray<CHIDInfoUpdateHandler*, 4> hidHandlers;
    int32_t popupCounter = 0;
    CStringArray registeredWindows; // full names of the window renderers
    CString hoverViewName;          // the view the pointer is over, or empty
    // Scratch bitmaps shared by every view of the user interface: the layer
    // of a translucent view and the two looks of a cross-fade.
    CLinearBitmap opacityLayer;
    CLinearBitmap morphLayerFrom;
    CLinearBitmap morphLayerTo;
    // Requests queued for the window opener (newest last).
    CSmallArray<CPopupRequest*, 4> popupRequests;

    ~CWindowSharedData() override;

    static CObject* create(CClassInfo* info);

    void registerWindow(const CString& rendererFullName);
    void unregisterWindow(const CString& rendererFullName);
    // The topmost view under a point in screen coordinates, over all windows.
    CView* findViewAt(double x, double y, int32_t flags);
    // Recomputes the hover state for the view under the pointer and runs
    // "mouse-exit" / "mouse-enter" on the views concerned.
    CError* updateHover(CView* view);
    // Queues an open request with the window opener; a request of the same
    // opener and template is updated instead of added.
    CError* requestPopup(const CString& opener, const CString& templateName, const CString& objectName,
                         const CEventParams& params, const CString& replacedWindow, bool showError);
    // The cursor was moved by the system: tell the registered handlers.
    void notifyHIDInfoUpdate();
    // Lists a handler once; removes its first entry.
    void addHIDHandler(CHIDInfoUpdateHandler* handler);
    void removeHIDHandler(CHIDInfoUpdateHandler* handler);
};

} // namespace tmb
