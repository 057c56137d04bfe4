#pragma once

// "ui:window-renderer": the object that owns one system window of an editor
// tree. Every editor window is a root view (a CView with "is-root-view"
// "true", which owns the window's sector map) with one renderer child; the
// window procedure turns the window's messages into named commands of the
// renderer, whose handlers route the input to the views, draw the view tree
// in render passes over 128-pixel tiles, place the window and open and close
// popups.
//
// What a tree needs for its windows:
//   ui.window-shared-data     "ui:window-shared-data" with the children
//                             "window-closer" ("ui:window-closer") and
//                             "window-opener" ("ui:window-opener", attributes
//                             "timer-tag" "core:timer", "update-fps",
//                             "wait-timeout")
//   ui.global-settings        "ui:global-settings"
//   an event bridge on the renderer or above it, of the calling thread
//   per window: root view ("is-root-view" "true", width and height laid out,
//     "window-alignment", optional "window-x", "window-y", "is-popup-window",
//     "default-button" (the view Enter presses while no view takes keys;
//     Escape then closes a modal window),
//     "is-modal-window", "is-helper-window", "opener", "constrain-y",
//     "window-position-id", "is-window-position-stored[-globally]",
//     "is-window-position-storing-enabled", "window-status-path",
//     "auto-click-timeout")
//     └ renderer ("ui:window-renderer": "is-main-window", "is-plugin-vst",
//       "title", "is-taskbar", "is-blocked" "{*/^ is-blocked}",
//       "popup-deactivated")
//         └ timers ("core:timer"): "render-timer" (required), and as needed
//           "auto-click-timer", "deactivate-timer" (popup windows, required),
//           "winpos-store-timer" (windows that store their position)
// The tree root's "ParentWindow" (a pointer-sized value) is the host's
// native window; the main window is created as its child when it is set.
// The root view sends "content-ready" to the renderer once laid out: the
// window opens then.

#include "Core/CHostedWindow.h"
#include "Core/CTarget.h"
#include "Core/CTimer.h"
#include "Platform/NativeWindow.h"
#include "UI/CNativeWindowOwner.h"

namespace tmb {

class CGlobalSettings;
class CSectorMap;
class CView;
class CWindowSharedData;

class CWindowRenderer : public CObject, public CNativeWindowOwner, public CHostedWindow {
public:
    PlatformWindow ownerWindow = nullptr; // own window once created (see createWindow)
    PlatformDC paintDC = nullptr;         // the paint in progress, during "paint"
    bool isMouseTracked = false;
    PlatformWindow hwnd = nullptr;
    double autoClickTime = 0.0;
    CTimer* autoClickTimer = nullptr;
    double constrainY = 0.0;
    // Where the window was placed from the window it was opened from (its
    // top left corner from that one's), before its monitor kept it in.
    double openerOffsetX = 0.0;
    double openerOffsetY = 0.0;
    CTimer* deactivateTimer = nullptr;
    CTarget<CGlobalSettings*> globalSettings;
    double focusLostGuard = 0.0;
    bool isHelperWindow = false;
    bool isEmbedded = false;
    bool isMainWindow = false;
    bool isMouseInside = false;
    bool isPluginVst = false;
    bool isPopupWindow = false;
    bool isWindowOpen = false;
    bool isMovePending = false;
    bool isPositionStored = false;
    bool isPositionStoredGlobally = false;
    bool isPositionChanged = false;
    int32_t renderCount = 0;
    CTimer* renderTimer = nullptr;
    CView* rootView = nullptr;
    CSectorMap* sectorMap = nullptr;
    double actualX = 0.0;
    double actualY = 0.0;
    double baseX = 0.0;
    double baseY = 0.0;
    double x = 0.0;
    double y = 0.0;
    CTarget<CWindowSharedData*> sharedData;
    CTarget<CTimer*> winposStoreTimer;
    NativeWindowHandle parentHandle = 0; // the host's window of an embedded window

    CWindowRenderer() = default;
    ~CWindowRenderer() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initLate() override;
    CError* initChilds() override;
    void detach() override;
    virtual CError* attrXY(CAttrValue& value);

    NativeWindowHandle getNativeWindowHandle() const override;
    PlatformWindow getHostedPlatformWindow() const override { return hwnd; }

    // ---- commands ------------------------------------------------------------------
    virtual CError* onActivateWindow();
    virtual CError* onAutoClickTimer();
    virtual CError* onChangeKeyFocus(CEventParams& params);
    virtual CError* onCloseApp();
    virtual CError* onCloseWindow();
    virtual CError* onConstrainWindow();
    virtual CError* onContentReady();
    virtual CError* onDeactivateTimer();
    virtual CError* onDeactivateWindow();
    virtual CError* onFocusLost();
    virtual CError* onKeyPress(CEventParams& params);
    virtual CError* onKeyRelease(CEventParams& params);
    virtual CError* onMouseButton(CEventParams& params);
    virtual CError* onMouseButtonReset() { return nullptr; }
    virtual CError* onMouseExit();
    virtual CError* onMouseMove(CEventParams& params);
    virtual CError* onMouseWheel(CEventParams& params);
    virtual CError* onMouseXButton(CEventParams& params);
    virtual CError* onPaint(CEventParams& params);
    virtual CError* onPerformCloseWindow();
    virtual CError* onPopupChanged(CEventParams& params);
    virtual CError* onPopupClose();
    virtual CError* onPopupPositionTimer() { return nullptr; }
    virtual CError* onRenderTimer();
    virtual CError* onResetAutoClick();
    virtual CError* onUpdateWindowBounds(CEventParams& params);
    virtual CError* onUpdateWindowOrigin();
    virtual CError* onWinposStoreTimer();

    // ---- opening and placement ----------------------------------------------------------
    CError* openWindow();
    CError* createWindow(double width, double height);
    CWindowRenderer* findParentRenderer();
    CError* placeWindow(bool move);
    CError* computeAlignedPosition();
    // A window opened by a view never opens over that view (the user's way
    // back to it): when its aligned place covers it, it goes just below the
    // opener, or just above it when the monitor's work area has no room
    // below. A window that a root view opened (a message of the whole
    // window) stays where it was aligned. A position the user stored (by
    // moving the window) stays his.
    CError* keepClearOfOpener();
    CError* constrainToMonitor();
    // Reads the window's place on the screen again; when it moved, the
    // windows that follow it move with it.
    CError* updateActualPosition();
    // The windows opened from this one that keep their place over it while
    // they are open: its messages and questions, which wait for an answer,
    // and its menus. They follow the window's move (dx, dy), as the host
    // moves the window an editor lies in.
    void moveFollowers(double dx, double dy);
    void noteOpenerOffset();
    void followOpener(const CWindowRenderer& opener, double dx, double dy);
    void destroyWindow(bool unbindTimers);
    CError* restoreWindowPosition();

    // ---- drawing --------------------------------------------------------------------------
    CError* render();
    void onHostIdle() override;
    void getSize(double& width, double& height) const;
    bool isBelow(CWindowRenderer* other);

    // ---- input -------------------------------------------------------------------------------
    bool onHostWheel(bool down) override;
    // Carries out the focus moves the keys before asked for.
    CError* settleKeyFocus();
    CError* sendKeyEvent(CEventParams& params, bool isPress);
    // The renderer of the window a view lies in (its root view's "window").
    CWindowRenderer* windowOf(CView* view);
    // A screen point in the coordinates of a view of window w.
    static void toViewCoords(CWindowRenderer* w, CView* view, double sx, double sy, double& vx, double& vy);

private:
    CWindowSharedData* shared();
    CGlobalSettings* settings();
    bool isBlocked() { return getAttrBool("is-blocked"); }
    bool isModalWindow() const;
    // Enter with no view taking keys: a release of the view named by the
    // root view's "default-button" (a path from the root view), when it is
    // enabled.
    CError* pressDefaultButton();
    double autoClickTimeout();
    void applyPendingMove();
    CString positionItemName(CWindowRenderer* parentRenderer, bool& parentIdEmpty);
    void bindTimers(bool bind);
};

} // namespace tmb
