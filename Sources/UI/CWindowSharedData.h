#pragma once

// "ui:window-shared-data" ("ui.window-shared-data"): the state that all
// windows of one editor tree share: the list of the tree's window renderers,
// the modal blocking of windows, the view under the cursor with its chain of
// enclosing views, the view that has the key focus, the view whose hint the
// status line shows, the cursor and key state, press, capture and popup
// bookkeeping, and the tree's window closer and window opener (its children
// "window-closer" and "window-opener").
//
// Views and windows are never held by pointer between calls: every one is
// kept by its full name and found again when needed, so a released view or
// window simply no longer resolves.

#include "Core/CObject.h"
#include "Core/CStringArray.h"
#include "Core/CTarget.h"
#include "UI/CLinearBitmap.h"
#include "UI/HIDState.h"

namespace tmb {

class CView;
class CWindowCloser;
class CWindowOpener;
class CWindowRenderer;

class CWindowSharedData : public CObject {
public:
    CString pressView;
    CString focusedView;
    CString focusWindow;
    HIDState hid;
    CString hintView;
    CString hintWindow;
    CStringArray hoverChain; // the hovered view first, then its parent views
    CString captureView;
    bool hoverBusy = false;
    bool hoverPending = false;
    bool focusBusy = false;
    bool isShowHints = true;
    int32_t capturedButton = 63;
    CString mainWindow;
    int32_t popupCounter = 0;
    CString popupOpener;
    CString popupWindow;
    CString pendingHoverView;
    CString clickFocusWindow;
    // A view that takes the keys that edit text while no view has the key
    // focus: a list whose click on its selected row waits to open the name
    // for editing. The next press anywhere ends it.
    CString keyWaitingView;
    CTarget<CWindowCloser*> closer;
    CTarget<CWindowOpener*> opener;
    CStringArray registeredWindows; // full names of the window renderers, in order of registration
    // Scratch bitmaps shared by every view of the user interface: the layer
    // of a translucent view and the two looks of a cross-fade.
    CLinearBitmap opacityLayer;
    CLinearBitmap morphLayerFrom;
    CLinearBitmap morphLayerTo;

    ~CWindowSharedData() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    virtual CError* attrIsShowHints(CAttrValue& value);

    // ---- windows ------------------------------------------------------------------
    CError* registerWindow(CWindowRenderer* renderer);
    // The same for any window object by its full name.
    CError* registerWindowName(const CString& name);
    CError* unregisterWindow(CWindowRenderer* renderer);
    CError* updateModalState();
    // The topmost view under a point in screen pixels over the tree's windows
    // (forHint: the nearest view that carries a hint).
    CView* findViewAt(double x, double y, bool forHint);

    // ---- hover, hints and key focus ---------------------------------------------------
    CError* setHintView(CView* view, CWindowRenderer* renderer);
    CError* refreshHintView();
    CError* updateHover(CView* view);
    CError* setKeyFocus(CWindowRenderer* renderer, CView* view, bool isTab);

    // ---- the stored names ---------------------------------------------------------------
    void setMainRenderer(CWindowRenderer* renderer);
    void setPopup(CObject* popupOpenerObject, CWindowRenderer* renderer);
    void setFocusRenderer(CWindowRenderer* renderer);
    void setPressView(CView* view);
    void setCaptureView(CView* view);
    CWindowRenderer* getMainRenderer();
    CWindowRenderer* getPopupRenderer();
    CWindowRenderer* getFocusRenderer();
    CView* getPopupView();
    CView* getFocusedView();
    void setKeyWaitingView(CView* view);
    CView* getKeyWaitingView();

    // ---- popups and closing ---------------------------------------------------------------
    CError* requestPopup(const CString& requester, const CString& templateName, const CString& childName,
                         const CEventParams& attributes, const CString& waitFor, bool showErrors);
    CError* closeWindow(CWindowRenderer* renderer);

    // ---- cursor handlers (the drags) -------------------------------------------------------
    void notifyHIDInfoUpdate() { hid.notifyHandlers(); }
    void addHIDHandler(CHIDInfoUpdateHandler* handler) { hid.addHandler(handler); }
    void removeHIDHandler(CHIDInfoUpdateHandler* handler) { hid.removeHandler(handler); }

private:
    CWindowRenderer* rendererNamed(const CString& name);
    CView* viewNamed(const CString& name);
};

} // namespace tmb
