/*
 * Runs one editor window from opening to closing: it ties a native window to a view tree, draws
 * that tree into tiles, and hands mouse and key input to the right view. Work arrives as named
 * commands, which registerAttrs maps to the handler methods. init finds the root view, the tile
 * grid and the data shared by all windows, initChilds finds the timers, and content-ready then
 * opens, draws and places the window. A render pass lays out views, redraws dirty tiles and
 * invalidates them; the paint command later copies finished tiles to the screen. Pointer, capture,
 * press, popup and focus state lives in the shared data, so a handler may act on a view of another
 * window.
 */
#include "UI/CWindowRenderer.h"

#include "Core/AppInit.h"
#include "Core/CApplicationData.h"
#include "Core/CClassInfo.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CObjectFactory.h"
#include "UI/CGlobalSettings.h"
#include "UI/CSectorMap.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CWindowClass.h"
#include "UI/CWindowSharedData.h"
#include "UI/KeyboardHook.h"
#include "UI/UIClock.h"
#include "UI/ViewAreaContext.h"

#include <cmath>
#include <cstring>

namespace tmb {

namespace {

// Goes into makeError beside a literal number that identifies the failing step. The numbers do not
// follow the position of the call in this source, so moving code must not renumber them.
const char* const kPath = "/libtmb/Sources/UI/CWindowRenderer";

// Moves and sizes without touching the z-order or the activation.
constexpr uint32_t kPlaceFlags =
    kSwpNoSendChanging | kSwpNoOwnerZOrder | kSwpNoCopyBits | kSwpNoActivate | kSwpNoZOrder;

// Each handler gets a compile-time location constant, which the table in registerAttrs attaches to
// its name. The macro is undefined right after the list.
#define TMB_RENDERER_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/CWindowRenderer", line}
TMB_RENDERER_LOC(kLocXY, 476);
TMB_RENDERER_LOC(kLocActivate, 484);
TMB_RENDERER_LOC(kLocAutoClick, 492);
TMB_RENDERER_LOC(kLocChangeKeyFocus, 502);
TMB_RENDERER_LOC(kLocCloseApp, 512);
TMB_RENDERER_LOC(kLocCloseWindow, 525);
TMB_RENDERER_LOC(kLocConstrain, 534);
TMB_RENDERER_LOC(kLocContentReady, 543);
TMB_RENDERER_LOC(kLocDeactivateTimer, 551);
TMB_RENDERER_LOC(kLocDeactivate, 559);
TMB_RENDERER_LOC(kLocFocusLost, 567);
TMB_RENDERER_LOC(kLocKeyPress, 579);
TMB_RENDERER_LOC(kLocKeyRelease, 591);
TMB_RENDERER_LOC(kLocMouseButton, 612);
TMB_RENDERER_LOC(kLocMouseButtonReset, 621);
TMB_RENDERER_LOC(kLocMouseExit, 629);
TMB_RENDERER_LOC(kLocMouseMove, 644);
TMB_RENDERER_LOC(kLocMouseWheel, 654);
TMB_RENDERER_LOC(kLocMouseXButton, 668);
TMB_RENDERER_LOC(kLocPaint, 680);
TMB_RENDERER_LOC(kLocPerformClose, 690);
TMB_RENDERER_LOC(kLocPopupChanged, 700);
TMB_RENDERER_LOC(kLocPopupClose, 708);
TMB_RENDERER_LOC(kLocPopupPositionTimer, 718);
TMB_RENDERER_LOC(kLocRenderTimer, 726);
TMB_RENDERER_LOC(kLocResetAutoClick, 734);
TMB_RENDERER_LOC(kLocUpdateBounds, 743);
TMB_RENDERER_LOC(kLocUpdateOrigin, 752);
TMB_RENDERER_LOC(kLocWinposStore, 761);
#undef TMB_RENDERER_LOC

// V lies in U: V is U or below it. No U: nothing lies in it.
bool liesIn(CObject* v, CObject* u) { return v && u && v->hasFullName(u->getFullName()); }
// V lies strictly below U.
bool liesStrictlyIn(CObject* v, CObject* u) { return v && u && v->isWithinPath(u->getFullName()); }

bool isTextView(CView* view)
{
    // Text views are the views that answer "auto-click".
    return view && view->classCommands && view->classCommands->find(CString("auto-click"));
}

// For calls whose failure must not stop the caller, mostly in methods that return no error. The
// error is freed here, so the pointer is dead afterwards; null means success and does nothing.
void logAndDrop(CError* err)
{
    if (err) {
        logError(err);
        err->destroyAndDelete();
    }
}

} // namespace

CObject* CWindowRenderer::create(CClassInfo* info)
{
    return createObjectOf<CWindowRenderer>(info);
}

// The base class registers first, then this class adds its own names. "x" and "y" share one
// handler that reads both values, so a caller changing both can store the first quietly and let
// the second one trigger the placement.
void CWindowRenderer::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CWindowRenderer, "x", attrXY, kLocXY);
    TMB_ATTR(info, CWindowRenderer, "y", attrXY, kLocXY);
    TMB_COMMAND(info, CWindowRenderer, "activate-window", onActivateWindow, kLocActivate);
    TMB_COMMAND(info, CWindowRenderer, "auto-click-timer", onAutoClickTimer, kLocAutoClick);
    TMB_COMMAND(info, CWindowRenderer, "change-key-focus", onChangeKeyFocus, kLocChangeKeyFocus);
    TMB_COMMAND(info, CWindowRenderer, "close-app", onCloseApp, kLocCloseApp);
    TMB_COMMAND(info, CWindowRenderer, "close-window", onCloseWindow, kLocCloseWindow);
    TMB_COMMAND(info, CWindowRenderer, "constrain-window", onConstrainWindow, kLocConstrain);
    TMB_COMMAND(info, CWindowRenderer, "content-ready", onContentReady, kLocContentReady);
    TMB_COMMAND(info, CWindowRenderer, "deactivate-timer", onDeactivateTimer, kLocDeactivateTimer);
    TMB_COMMAND(info, CWindowRenderer, "deactivate-window", onDeactivateWindow, kLocDeactivate);
    TMB_COMMAND(info, CWindowRenderer, "focus-lost", onFocusLost, kLocFocusLost);
    TMB_COMMAND(info, CWindowRenderer, "key-press", onKeyPress, kLocKeyPress);
    TMB_COMMAND(info, CWindowRenderer, "key-release", onKeyRelease, kLocKeyRelease);
    TMB_COMMAND(info, CWindowRenderer, "mouse-button", onMouseButton, kLocMouseButton);
    TMB_COMMAND(info, CWindowRenderer, "mouse-button-reset", onMouseButtonReset, kLocMouseButtonReset);
    TMB_COMMAND(info, CWindowRenderer, "mouse-exit", onMouseExit, kLocMouseExit);
    TMB_COMMAND(info, CWindowRenderer, "mouse-move", onMouseMove, kLocMouseMove);
    TMB_COMMAND(info, CWindowRenderer, "mouse-wheel", onMouseWheel, kLocMouseWheel);
    TMB_COMMAND(info, CWindowRenderer, "mouse-xbutton", onMouseXButton, kLocMouseXButton);
    TMB_COMMAND(info, CWindowRenderer, "paint", onPaint, kLocPaint);
    TMB_COMMAND(info, CWindowRenderer, "perform-close-window", onPerformCloseWindow, kLocPerformClose);
    TMB_COMMAND(info, CWindowRenderer, "popup-changed", onPopupChanged, kLocPopupChanged);
    TMB_COMMAND(info, CWindowRenderer, "popup-close", onPopupClose, kLocPopupClose);
    TMB_COMMAND(info, CWindowRenderer, "popup-position-timer", onPopupPositionTimer, kLocPopupPositionTimer);
    TMB_COMMAND(info, CWindowRenderer, "render-timer", onRenderTimer, kLocRenderTimer);
    TMB_COMMAND(info, CWindowRenderer, "reset-auto-click", onResetAutoClick, kLocResetAutoClick);
    TMB_COMMAND(info, CWindowRenderer, "update-window-bounds", onUpdateWindowBounds, kLocUpdateBounds);
    TMB_COMMAND(info, CWindowRenderer, "update-window-origin", onUpdateWindowOrigin, kLocUpdateOrigin);
    TMB_COMMAND(info, CWindowRenderer, "winpos-store-timer", onWinposStoreTimer, kLocWinposStore);
}

CWindowRenderer::~CWindowRenderer()
{
    // detach has destroyed the window; one that is still here (a renderer
    // released without leaving its tree) is destroyed now, never left behind.
    if (hwnd) {
        // The order matters: the hook and the renderer pointer go first, so that messages sent
        // while the window is being destroyed no longer find this half-destroyed object.
        KeyboardHook::remove(hwnd);
        setPlatformWindowUserData(hwnd, nullptr);
        destroyPlatformWindow(hwnd);
        hwnd = nullptr;
    }
    winposStoreTimer.unbindEvents();
    sharedData.unbindEvents();
    globalSettings.unbindEvents();
}

// Gives null as long as the reference has no owner, that is before init has set it up, so callers
// check the result before use.
CWindowSharedData* CWindowRenderer::shared()
{
    return sharedData.owner ? sharedData.get() : nullptr;
}

CGlobalSettings* CWindowRenderer::settings()
{
    return globalSettings.owner ? globalSettings.get() : nullptr;
}

NativeWindowHandle CWindowRenderer::getNativeWindowHandle() const
{
    return hwnd ? getPlatformNativeHandle(hwnd) : 0;
}

// A result of 0 or less means the window has no auto-click: initChilds then does not look for the
// timer at all.
double CWindowRenderer::autoClickTimeout()
{
    return rootView ? rootView->getAttrDouble("auto-click-timeout") : 0.0;
}

// ---- life cycle ------------------------------------------------------------------------------

CError* CWindowRenderer::init()
{
    // The base class must be initialised before the references below are set up and before
    // attributes are read. Each failure from here on stops the window from coming up.
    if (CError* err = CObject::init())
        return makeError(err, kPath, 45, fullName, emptyString);
    renderCount = 0;
    globalSettings.setup(this, "ui.global-settings", emptyString, nullptr, emptyString);
    globalSettings.isRequired = true;
    sharedData.setup(this, "ui.window-shared-data", emptyString, nullptr, emptyString);
    sharedData.isRequired = true;
    isMouseInside = false;
    isPluginVst = getAttrBool("is-plugin-vst");
    isMainWindow = getAttrBool("is-main-window");
    isMovePending = false;
    // The renderer has to be a direct child of the view it shows; that parent is the root view for
    // its whole life.
    rootView = dynamic_cast<CView*>(parent);
    if (!rootView)
        return makeError(nullptr, kPath, 87, fullName, "@tmbstr_CWindow_init_NoRootView Unable to find root view.");
    // This name is the link from views back to renderers: windowOf, findParentRenderer and
    // onPopupChanged read "window" from a root view and look the renderer up by it.
    if (CError* err = rootView->setAttr("window", fullName, true))
        return makeError(err, kPath, 91, fullName, emptyString);
    // The screen line on which a popup's bottom edge rests. A negative value switches the
    // constraint off.
    constrainY = rootView->getAttrDouble("constrain-y");
    sectorMap = rootView->sectorMap;
    if (!sectorMap)
        return makeError(nullptr, kPath, 99, fullName,
                         "@tmbstr_CWindow_init_NoSectorMap Unable to find sector map.");
    CWindowSharedData* s = shared();
    if (!s)
        return makeError(nullptr, kPath, 105, fullName,
                         "@tmbstr_CWindow_init_NoSharedData Unable to find shared window data.");
    // The position in the registration list matters later: isBelow takes it as the stacking order,
    // and moveFollowers walks the same list.
    if (CError* err = s->registerWindow(this))
        return makeError(err, kPath, 105, fullName, emptyString);
    uint32_t threadId = 0;
    CObjectEventBridge* bridge = nullptr;
    // A bridge owned by another thread is as bad as none: the window's events must run on the
    // thread that is initialising it here.
    if (!findEventBridgeOwner(this, &threadId, &bridge) || threadId != getCurrentThreadId())
        return makeError(nullptr, kPath, 115, fullName,
                         "@tmbstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
    // The requested place is kept apart from x and y. computeAlignedPosition starts from it each
    // time, so aligning again after a size change does not add up offsets.
    baseX = rootView->getAttrInt("window-x");
    baseY = rootView->getAttrInt("window-y");
    if (CError* err = setAttrDouble("x", baseX, true))
        return makeError(err, kPath, 125, fullName, emptyString);
    if (CError* err = setAttrDouble("y", baseY, true))
        return makeError(err, kPath, 126, fullName, emptyString);
    isHelperWindow = rootView->getAttrBool("is-helper-window");
    isPopupWindow = rootView->getAttrBool("is-popup-window");
    // A popup is recorded together with its opener already here, before its native window exists,
    // so the mouse routing can tell the two apart from the start.
    if (isPopupWindow)
        s->setPopup(findObject(rootView->getAttrString("opener")), this);
    isPositionStored = rootView->getAttrBool("is-window-position-stored");
    isPositionStoredGlobally = rootView->getAttrBool("is-window-position-stored-globally");
    return nullptr;
}

// The main window announces itself through the shared data; onCloseApp finds it there from
// whichever window asked.
CError* CWindowRenderer::initLate()
{
    if (CError* err = CObject::initLate())
        return makeError(err, kPath, 150, fullName, emptyString);
    if (isMainWindow)
        if (CWindowSharedData* s = shared())
            s->setMainRenderer(this);
    return nullptr;
}

// Looks up the timers by relative name. The auto-click and deactivate timers stay null in windows
// that do not use them, and bindTimers skips null entries; the render timer is required in every
// window.
CError* CWindowRenderer::initChilds()
{
    if (CError* err = CObject::initChilds())
        return makeError(err, kPath, 167, fullName, emptyString);
    if (autoClickTimeout() > 0.0)
        if (CError* err = findObjectChecked(&autoClickTimer, ".auto-click-timer"))
            return makeError(err, kPath, 171, fullName, emptyString);
    if (isPopupWindow)
        if (CError* err = findObjectChecked(&deactivateTimer, ".deactivate-timer"))
            return makeError(err, kPath, 176, fullName, emptyString);
    if (CError* err = findObjectChecked(&renderTimer, ".render-timer"))
        return makeError(err, kPath, 179, fullName, emptyString);
    if (isPositionStored) {
        // This timer is bound through its reference and not through bindTimers, so it is not among
        // the three that destroyWindow unbinds.
        winposStoreTimer.setup(this, ".winpos-store-timer", emptyString, nullptr, emptyString);
        winposStoreTimer.isRequired = true;
        winposStoreTimer.bindEvent("tick", "winpos-store-timer");
    }
    return nullptr;
}

// Leaves the shared window list before the native window goes, so that no walk over the list meets
// a window in the middle of its destruction. A failure to unregister is logged and the teardown
// goes on.
void CWindowRenderer::detach()
{
    if (CWindowSharedData* s = sharedData.owner ? sharedData.resolve() : nullptr)
        logAndDrop(s->unregisterWindow(this));
    destroyWindow(false);
    CObject::detach();
}

// ---- opening and placement -----------------------------------------------------------------------

static void rootSize(CView* root, double& w, double& h)
{
    // A root without a view area reports a size of zero. Callers take anything under one pixel as
    // "not laid out yet" and do nothing.
    w = h = 0.0;
    if (root && root->viewArea) {
        w = root->viewArea->clipRect.width;
        h = root->viewArea->clipRect.height;
    }
}

void CWindowRenderer::getSize(double& width, double& height) const { rootSize(rootView, width, height); }

// The order is fixed: the window must exist before render can invalidate it, and
// constrainToMonitor needs the real rectangle of a window that has its final size.
CError* CWindowRenderer::onContentReady()
{
    if (CError* err = openWindow())
        return makeError(err, kPath, 728, fullName, emptyString);
    if (CError* err = render())
        return makeError(err, kPath, 729, fullName, emptyString);
    if (CError* err = constrainToMonitor())
        return makeError(err, kPath, 763, fullName, emptyString);
    CWindowSharedData* s = shared();
    if (!s)
        return nullptr;
    // The pointer may already rest where the new window appeared, and no move message would tell
    // of it. A move made from the last known position gives the view under it its hover state.
    CEventParams p;
    p.at("x").setDouble(s->hid.x);
    p.at("y").setDouble(s->hid.y);
    if (CError* err = onMouseMove(p))
        return makeError(err, kPath, 773, fullName, emptyString);
    return nullptr;
}

// Entry i of both arrays belongs together: the tick of timer i runs command i. Unbinding reads the
// same members, so they may be cleared only afterwards.
void CWindowRenderer::bindTimers(bool bind)
{
    CTimer* timers[3] = {autoClickTimer, deactivateTimer, renderTimer};
    const char* commands[3] = {"auto-click-timer", "deactivate-timer", "render-timer"};
    for (int i = 0; i < 3; ++i) {
        if (!timers[i])
            continue;
        if (bind)
            listenObject(timers[i]->getFullName(), "tick", commands[i]);
        else
            unlistenObject(timers[i]->getFullName(), "tick");
    }
}

// Can be called repeatedly: the first successful call creates the window, later ones place it
// again. A call that comes too early leaves isWindowOpen false, so the next one tries afresh.
CError* CWindowRenderer::openWindow()
{
    double w, h;
    getSize(w, h);
    // Not ready is no error here: a window whose children are not set up, or whose content
    // measures less than one pixel, just stays closed.
    if (state < ObjectStateChilds || w < 1.0 || h < 1.0)
        return nullptr;
    // The new place is only noted here; the render pass that onContentReady runs next carries it
    // out together with the new picture.
    if (isWindowOpen) {
        if (CError* err = placeWindow(false))
            return makeError(err, kPath, 1944, fullName, emptyString);
        return nullptr;
    }
    // A popup, and a modal window that blocks the others, take the keys
    // from the view that had them.
    if (isPopupWindow || isModalWindow())
        if (CWindowSharedData* s = shared())
            if (CError* err = s->setKeyFocus(nullptr, nullptr, false))
                return makeError(err, kPath, 1950, fullName, emptyString);
    // Three steps decide the place, each overriding the one before: the alignment, then a shift
    // away from the opener, then a position stored earlier, which wins when there is one.
    if (CError* err = computeAlignedPosition())
        return makeError(err, kPath, 1953, fullName, emptyString);
    if (CError* err = keepClearOfOpener())
        return makeError(err, kPath, 1955, fullName, emptyString);
    if (CError* err = restoreWindowPosition())
        return makeError(err, kPath, 1954, fullName, emptyString);
    // Noted once the place is final, because followOpener later rebuilds the window's place from
    // this offset.
    noteOpenerOffset();
    // The tile grid must match the content size before the window is shown and asks for its first
    // paint.
    if (CError* err = sectorMap->resize(rootView, w, h))
        return makeError(err, kPath, 1956, fullName, emptyString);
    if (CError* err = createWindow(w, h))
        return makeError(err, kPath, 1961, fullName, emptyString);
    // Ticks are connected only to a window that exists; an error above returns with the timers
    // still unbound and the window marked closed.
    bindTimers(true);
    isWindowOpen = true;
    return nullptr;
}

// Goes from the root view to its parent view, from there to that view's root, and by its "window"
// name to the renderer. Null when there is no parent view or the name is empty, as for a window
// that no other view holds.
CWindowRenderer* CWindowRenderer::findParentRenderer()
{
    auto* parentView = rootView ? dynamic_cast<CView*>(rootView->getParent()) : nullptr;
    CView* parentRoot = parentView ? parentView->rootCView : nullptr;
    if (!parentRoot)
        return nullptr;
    const CString& name = parentRoot->getAttrString("window");
    return name.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(name));
}

// Picks one of three kinds of window: a child inside a host's window, a free-standing main window,
// or a window owned by its parent's window. Only after creation and measuring does the native
// window learn of this renderer, and then it is shown.
CError* CWindowRenderer::createWindow(double width, double height)
{
    CString title = getAttrString("title");
    bool taskbar = getAttrBool("is-taskbar");
    isEmbedded = false;
    PlatformNativeWindowCreate p;
    std::string className = editorWindowClass.getWindowClassName().toUtf8();
    p.className = className.c_str();
    // The host passes its window as the "ParentWindow" attribute of the root object. Without it
    // the main window stands on its own.
    CAttrValue* hostCell = root ? root->attrs.findValue("ParentWindow") : nullptr;
    void* hostWindow = hostCell ? hostCell->getPointer(nullptr) : nullptr;
    if (isMainWindow && hostWindow) {
        parentHandle = (NativeWindowHandle)hostWindow;
        p.parent = parentHandle;
        p.style = kWsChild | kWsClipSiblings;
        // From here on the host decides the place: the placement methods test this flag and leave
        // the position of such a window alone. No x or y is given for the same reason.
        isEmbedded = true;
    } else if (isMainWindow) {
        p.style = kWsPopup | kWsClipSiblings;
        p.x = roundToPixel(x);
        p.y = roundToPixel(y);
    } else {
        CWindowRenderer* parentRenderer = findParentRenderer();
        if (!parentRenderer)
            return makeError(nullptr, kPath, 2059, fullName,
                             "@tmbstr_CWindow_createWindow_NoParentWindow Unable to locate parent window.");
        p.style = kWsPopup | kWsClipSiblings;
        // Makes the parent's native window the owner, which ties the two together in the window
        // system. A secondary window without a parent renderer is refused above.
        p.owner = parentRenderer->ownerWindow;
        p.x = roundToPixel(x);
        p.y = roundToPixel(y);
    }
    ownerWindow = nullptr;
    // A window that did not ask for the taskbar gets the tool-window style, and so does an
    // embedded one, whatever its "is-taskbar" says.
    p.exStyle = (taskbar && !isEmbedded) ? 0 : kWsExToolWindow;
    // Popup lists and menus stay above everything while they are open; the
    // other windows are ordinary windows that belong to their owner.
    if (isPopupWindow)
        p.exStyle |= kWsExNoActivate;
    // A helper window (an on-screen keyboard) types into the field that
    // has the keys: it never takes them from it.
    if (isHelperWindow)
        p.exStyle |= kWsExNoFocus;
    p.width = roundToPixel(width);
    p.height = roundToPixel(height);
    p.userData = nullptr; // bound below, once the renderer is ready for messages
    int32_t error = 0;
    PlatformWindow created = createPlatformNativeWindow(p, &error);
    if (!created)
        return makeError(nullptr, kPath, 2092, fullName,
                         "@tmbstr_CWindow_createWindow_CreateError Unable to create window (error %1).",
                         CString::fromInt(error));
    // Must be set before updateActualPosition, which does nothing without a handle.
    hwnd = created;
    // The window system may have put the window elsewhere than asked, so the real place is read
    // back before anything relies on it.
    if (CError* err = updateActualPosition())
        return makeError(err, kPath, 2097, fullName, emptyString);
    if (!ownerWindow)
        ownerWindow = hwnd;
    setPlatformWindowText(hwnd, title.toUtf8().c_str());
    setPlatformWindowUserData(hwnd, this);
    // A free-standing main window and a popup use the ordinary show; an embedded main window and
    // other secondary windows are shown without taking the activation. The renderer pointer is
    // bound one line earlier, so messages raised by showing already reach it.
    showPlatformWindow(hwnd, (isMainWindow && !isEmbedded) || isPopupWindow ? kSwShow : kSwShowNoActivate);
    // A modal window (a question, a message) gets the keyboard as it opens:
    // the windows it blocks would drop the keys.
    if (isModalWindow())
        setPlatformFocus(hwnd);
    return nullptr;
}

// Adapts the window to the current content size. With move true the native window is moved at
// once; with false the move is marked as pending, and render applies it after the tiles are drawn,
// so that the new size and the new picture appear together.
CError* CWindowRenderer::placeWindow(bool move)
{
    double w, h;
    getSize(w, h);
    if (state < ObjectStateChilds || w < 1.0 || h < 1.0)
        return nullptr;
    // The grid follows the content size in both modes, and for embedded windows too, whose native
    // size is dealt with in onUpdateWindowBounds.
    if (CError* err = sectorMap->resize(rootView, w, h))
        return makeError(err, kPath, 3783, fullName, emptyString);
    if (isEmbedded)
        return nullptr;
    // Keeps the bottom edge in place while the height changes: with constrainY 300, a height of
    // 120 gives y 180, and a height of 150 gives y 150.
    if (isPopupWindow && constrainY >= 0.0)
        y = constrainY - h;
    if (rootView->getAttrBool("is-window-alignment-auto"))
        if (CError* err = computeAlignedPosition())
            return makeError(err, kPath, 3797, fullName, emptyString);
    // Stops here with x and y already updated; applyPendingMove reads them later.
    if (!move) {
        isMovePending = true;
        return nullptr;
    }
    isMovePending = false;
    if (hwnd)
        setPlatformWindowPos(hwnd, roundToPixel(x), roundToPixel(y), roundToPixel(w), roundToPixel(h), kPlaceFlags);
    return nullptr;
}

// Works out x and y from the requested place, the alignment name and the opener's rectangles, and
// stores them as members and attributes. It moves no native window; the callers do that.
CError* CWindowRenderer::computeAlignedPosition()
{
    double w, h;
    getSize(w, h);
    if (w < 1.0 || h < 1.0)
        return nullptr;
    CString align = rootView->getAttrString("window-alignment");
    static const char* const kAlignments[] = {"bottom", "bottom-center", "bottom-local-center", "center",
                                              "center-overlay", "left", "right", "cursor"};
    // The name is checked before anything is changed, so an unknown alignment reports an error and
    // leaves x and y as they were.
    bool known = false;
    for (const char* a : kAlignments)
        if (align == CString(a))
            known = true;
    if (!known)
        return makeError(nullptr, kPath, 3625, fullName,
                         "@tmbstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'", align);
    // Member and attribute are set together so they cannot drift apart. The attribute is stored
    // with false: a notification would run attrXY, which calls placeWindow, which for automatic
    // alignment comes back here.
    auto setX = [&](double v, int32_t line) -> CError* {
        x = v;
        if (CError* err = setAttrDouble("x", v, false))
            return makeError(err, kPath, line, fullName, emptyString);
        return nullptr;
    };
    auto setY = [&](double v, int32_t line) -> CError* {
        y = v;
        if (CError* err = setAttrDouble("y", v, false))
            return makeError(err, kPath, line, fullName, emptyString);
        return nullptr;
    };
    // Whatever the cases below do not touch keeps the requested place; for "bottom" without a
    // constraint that is the whole result.
    x = baseX;
    y = baseY;
    // Sits slightly off the pointer: with the pointer at 100, 200 the window opens at 105, 203.
    if (align == CString("cursor")) {
        CWindowSharedData* s = shared();
        if (CError* err = setX((s ? s->hid.x : 0.0) + 5.0, 3639))
            return err;
        return setY((s ? s->hid.y : 0.0) + 3.0, 3640);
    }
    if (!(align == CString("bottom"))) {
        // Without an opener, or with one that has no view area, the window stays at the requested
        // place and no error is raised.
        CView* opener = dynamic_cast<CView*>(rootView->findObject(rootView->getAttrString("opener")));
        if (opener && opener->viewArea && opener->rootCView && opener->rootCView->viewArea) {
            const ViewRect& o = opener->viewArea->totalRect;
            const ViewRect& ow = opener->rootCView->viewArea->totalRect;
            CError* err = nullptr;
            // Subtracting the opener's offset from the requested x gives the left edge of the
            // opener's window. With baseX 340, o.x 40, a window width of 800 and w 400, x becomes
            // 340 - 40 + 200 = 500.
            if (align == CString("bottom-center") || align == CString("center"))
                err = setX(baseX - o.x + (ow.width - w) / 2, 3659);
            if (!err && align == CString("bottom-local-center"))
                err = setX(baseX + (o.width - w) / 2, 3670);
            // Here the opener's height is taken off as well, which treats the requested y as the
            // opener's bottom edge. With baseY 380, o.y 60, o.height 20, a window height of 600
            // and h 200, y becomes 300 + 200 = 500.
            if (!err && align == CString("center"))
                err = setY(baseY - o.y - o.height + (ow.height - h) / 2, 3681);
            if (!err && align == CString("center-overlay")) {
                err = setX(baseX + (o.width - w) / 2, 3694);
                if (!err)
                    err = setY(baseY + (o.height - h) / 2, 3695);
            }
            // Puts the new window beside the opener's window, edge to edge: if that window spans
            // 300 to 1100 and w is 400, "left" gives x -100 and "right" gives x 1100. Both use the
            // top edge of the opener's window as y.
            if (!err && align == CString("left"))
                err = setX(baseX - o.x - w, 3704);
            if (!err && align == CString("right"))
                err = setX(baseX - o.x + ow.width, 3713);
            if (!err && (align == CString("left") || align == CString("right")))
                err = setY(baseY - o.y - o.height, 3722);
            if (err)
                return err;
        }
    }
    // Only the two alignments that hang a popup below its opener obey the line; the others keep
    // the y worked out above.
    if (isPopupWindow && constrainY >= 0.0 &&
        (align == CString("bottom") || align == CString("bottom-local-center")))
        if (CError* err = setY(constrainY - h, 3733))
            return err;
    // A free-standing main window ignores the results above and is centred on the desktop: a width
    // of 800 on a desktop 1920 wide gives x 560. If the desktop size is not available, the aligned
    // place stays.
    if (isMainWindow && !isEmbedded) {
        PlatformRect desk;
        if (getPlatformDesktopRect(&desk)) {
            if (CError* err = setX((double)((desk.right - roundToPixel(w)) / 2), 3756))
                return err;
            if (CError* err = setY((double)((desk.bottom - roundToPixel(h)) / 2), 3757))
                return err;
        }
    }
    return nullptr;
}

// Moves a secondary window that would cover the view it was opened from to just below that view,
// or above it if the monitor has no room below. Main windows and popups are left alone.
CError* CWindowRenderer::keepClearOfOpener()
{
    double w, h;
    getSize(w, h);
    if (isMainWindow || isPopupWindow || w < 1.0 || h < 1.0)
        return nullptr;
    auto* opener = dynamic_cast<CView*>(rootView->findObject(rootView->getAttrString("opener")));
    CObject* openerWindow = opener ? opener->findWindow() : nullptr;
    // A root view that opened a window is the whole of its own window,
    // which the new window is meant to cover.
    if (!openerWindow || !opener->viewArea || opener == opener->rootCView)
        return nullptr;
    const ViewRect& o = opener->viewArea->totalRect;
    // The opener's rectangle is relative to its window, so the window's real screen position is
    // added before it is compared with x and y, which are screen values.
    const double ox = openerWindow->getAttrDouble("actual-x") + o.x;
    const double oy = openerWindow->getAttrDouble("actual-y") + o.y;
    // Windows that merely touch do not overlap: with the opener ending at 300, a window starting
    // at 300 stays where it is.
    if (x >= ox + o.width || ox >= x + w || y >= oy + o.height || oy >= y + h)
        return nullptr;
    // The gap grows with the interface scale and stays a whole number: a scale of 1.5 gives 6
    // pixels.
    const double gap = std::round(4.0 * UIScale);
    // With the opener at y 500, height 30, gap 4 and h 200, the candidates are 534 below and 296
    // above.
    double below = oy + o.height + gap, above = oy - gap - h;
    PlatformRect place{roundToPixel(x), roundToPixel(below), roundToPixel(x + w), roundToPixel(below + h)}, work;
    // With no monitor known, there counts as being room below and none above, so the window goes
    // below.
    const bool roomBelow = !getPlatformMonitorWorkArea(place, &work) || place.bottom <= work.bottom;
    const bool roomAbove = getPlatformMonitorWorkArea(place, &work) && roundToPixel(above) >= work.top;
    // Below is also the choice when neither side has room; constrainToMonitor then pulls the
    // window into the work area after it has opened.
    y = !roomBelow && roomAbove ? above : below;
    if (CError* err = setAttrDouble("y", y, false))
        return makeError(err, kPath, 3760, fullName, emptyString);
    return nullptr;
}

// Runs when "x" or "y" is set with notification, and moves the native window at once. Both
// attributes are read whichever one changed, so a pending quiet change of the other is picked up
// as well.
CError* CWindowRenderer::attrXY(CAttrValue&)
{
    // Rounded so that the members name a whole pixel, which is what the native window will get.
    x = roundToPixel(getAttrDouble("x"));
    y = roundToPixel(getAttrDouble("y"));
    noteOpenerOffset(); // placed here on purpose (by a drag, or a stored place)
    if (CError* err = placeWindow(true))
        return makeError(err, kPath, 594, fullName, emptyString);
    // Tells onWinposStoreTimer that there is something to write. It is not reached when the
    // placement fails.
    isPositionChanged = true;
    return nullptr;
}

// The place nearest to the rectangle's where all of it lies in the work
// area of its monitor (its own place when no monitor is known).
static PlatformPoint insideWorkArea(const PlatformRect& rect)
{
    PlatformRect work;
    // The rectangle's own corner is the answer when no monitor is found, so callers see no change
    // and move nothing.
    if (!getPlatformMonitorWorkArea(rect, &work))
        return PlatformPoint{rect.left, rect.top};
    // The lower limit is applied last, so a window larger than the work area keeps its left and
    // top edges visible. In a work area from 0 to 1920, a 300 wide window at 1800 moves to 1620,
    // and a 2000 wide one goes to 0, not to -80.
    return PlatformPoint{std::max(work.left, std::min(rect.left, work.right - rect.width())),
                         std::max(work.top, std::min(rect.top, work.bottom - rect.height()))};
}

// Pulls the window back into the work area, starting from its real rectangle and not from x and y.
// Embedded windows and windows that are not open are skipped.
CError* CWindowRenderer::constrainToMonitor()
{
    PlatformRect rect;
    if (isEmbedded || !ownerWindow || !getPlatformWindowRect(ownerWindow, &rect))
        return nullptr;
    const PlatformPoint at = insideWorkArea(rect);
    // Kept in by its monitor, the window still belongs where it was placed
    // from the window it was opened from.
    const double offsetX = openerOffsetX, offsetY = openerOffsetY;
    // Set with notification, so attrXY moves the window. An axis that already fits is not set,
    // which spares a second move.
    if (at.x != rect.left)
        if (CError* err = setAttrDouble("x", at.x, true))
            return makeError(err, kPath, 1903, fullName, emptyString);
    if (at.y != rect.top)
        if (CError* err = setAttrDouble("y", at.y, true))
            return makeError(err, kPath, 1915, fullName, emptyString);
    // attrXY has just taken the pushed-in place as the intended one, so the saved offset is put
    // back. Without this a window squeezed at a screen edge would keep the squeezed offset when
    // its opener moves away.
    openerOffsetX = offsetX;
    openerOffsetY = offsetY;
    return nullptr;
}

CError* CWindowRenderer::onConstrainWindow()
{
    if (CError* err = constrainToMonitor())
        return makeError(err, kPath, 719, fullName, emptyString);
    return nullptr;
}

// Every call adapts the grid and notes a move. When "is-winsize" is set, the new size is also
// drawn and applied at once, without waiting for the next frame.
CError* CWindowRenderer::onUpdateWindowBounds(CEventParams& params)
{
    if (CError* err = placeWindow(false))
        return makeError(err, kPath, 1737, fullName, emptyString);
    if (!params.at("is-winsize").getBool(false))
        return nullptr;
    // placeWindow returns before noting the move for an embedded window, so it is noted here for
    // all. For a free-standing window the render below normally carries the move out and clears
    // the flag.
    isMovePending = true;
    if (CError* err = render())
        return makeError(err, kPath, 1743, fullName, emptyString);
    // Still set when render did not apply the move: for an embedded window, which applyPendingMove
    // leaves alone, or when the pass ended early. The size is then applied directly.
    if (isMovePending) {
        isMovePending = false;
        double w, h;
        getSize(w, h);
        // An embedded window is resized but not moved; its position stays with the host.
        if (hwnd)
            setPlatformWindowPos(hwnd, isEmbedded ? 0 : roundToPixel(x), isEmbedded ? 0 : roundToPixel(y),
                                 roundToPixel(w), roundToPixel(h), kPlaceFlags | (isEmbedded ? kSwpNoMove : 0u));
    }
    if (CError* err = constrainToMonitor())
        return makeError(err, kPath, 1754, fullName, emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowOrigin()
{
    if (CError* err = updateActualPosition())
        return makeError(err, kPath, 1729, fullName, emptyString);
    return nullptr;
}

// Reads the real place from the window system and makes x, y and the "actual" values agree with
// it. Input handlers call it before converting coordinates, as a window can be moved from outside
// at any time.
CError* CWindowRenderer::updateActualPosition()
{
    PlatformRect rect;
    if (!hwnd || !getPlatformWindowRect(hwnd, &rect))
        return nullptr;
    // The shift is measured against the last known place before that is overwritten. The followers
    // move only after actualX and actualY hold the new place, because followOpener reads them.
    const double dx = rect.left - actualX, dy = rect.top - actualY;
    x = actualX = rect.left;
    y = actualY = rect.top;
    if (dx != 0.0 || dy != 0.0)
        moveFollowers(dx, dy);
    // The four values are stored without notification: the window is already there, and running
    // attrXY would move it again and count the move as a change to be stored.
    if (CError* err = setAttrDouble("actual-x", actualX, false))
        return makeError(err, kPath, 4104, fullName, emptyString);
    if (CError* err = setAttrDouble("actual-y", actualY, false))
        return makeError(err, kPath, 4105, fullName, emptyString);
    if (CError* err = setAttrDouble("x", x, false))
        return makeError(err, kPath, 4106, fullName, emptyString);
    if (CError* err = setAttrDouble("y", y, false))
        return makeError(err, kPath, 4107, fullName, emptyString);
    return nullptr;
}

// Takes along the open modal windows and popups that were opened directly from this window. Their
// own children are not handled here: they follow when those windows next read their real place and
// notice the shift.
void CWindowRenderer::moveFollowers(double dx, double dy)
{
    CWindowSharedData* s = shared();
    if (!s)
        return;
    for (int32_t i = 0; i < s->registeredWindows.getCount(); ++i) {
        auto* w = dynamic_cast<CWindowRenderer*>(findObject(s->registeredWindows.get(i)));
        if (w && w != this && w->hwnd && !w->isEmbedded && (w->isModalWindow() || w->isPopupWindow) &&
            w->findParentRenderer() == this)
            w->followOpener(*this, dx, dy);
    }
}

// Keeps the place relative to the opener's window: an opener at 100, 50 and this window at 260, 90
// give an offset of 160, 40. A main window has no opener, and without one the old offset stays.
void CWindowRenderer::noteOpenerOffset()
{
    if (CWindowRenderer* opener = isMainWindow ? nullptr : findParentRenderer()) {
        openerOffsetX = x - opener->actualX;
        openerOffsetY = y - opener->actualY;
    }
}

// Puts this window back at its noted offset from the moved opener, within the work area. It needs
// a native window, which moveFollowers checks before calling.
void CWindowRenderer::followOpener(const CWindowRenderer& opener, double dx, double dy)
{
    // The requested place and the popup line are screen values that were worked out from the
    // opener, so they shift with it; otherwise the next alignment would jump back to the old spot.
    baseX += dx;
    baseY += dy;
    if (isPopupWindow && constrainY >= 0.0)
        constrainY += dy;
    // Where it was placed from the opener (its own place may be one a window
    // manager has not caught up with), kept in its monitor: a message that
    // the edge of the screen pushed aside comes back over the window it
    // tells of when that moves away from the edge.
    double w, h;
    getSize(w, h);
    // Built from the offset and not by adding dx and dy, so errors cannot pile up over many small
    // moves. With an offset of 160 and the opener now at 300, left is 460.
    const int32_t left = roundToPixel(opener.actualX + openerOffsetX), top = roundToPixel(opener.actualY + openerOffsetY);
    const PlatformPoint at =
        insideWorkArea(PlatformRect{left, top, left + roundToPixel(w), top + roundToPixel(h)});
    // The move tells the window at once, and a window manager moves it
    // later: the place it was told then is not yet where it goes.
    setPlatformWindowPos(hwnd, at.x, at.y, roundToPixel(w), roundToPixel(h), kPlaceFlags);
    // x and y take the place that was asked for, while actualX and actualY wait until the window
    // system reports it.
    x = at.x;
    y = at.y;
    logAndDrop(setAttrDouble("x", x, false));
    logAndDrop(setAttrDouble("y", y, false));
}

// Does nothing for a window that is not open, so the close command and detach can both call it.
// The flag decides whether the timers are unbound and forgotten too.
void CWindowRenderer::destroyWindow(bool unbindTimers)
{
    if (!isWindowOpen)
        return;
    if (unbindTimers) {
        // Unbinding needs the timer pointers, so they are cleared in the line after it and not
        // before.
        bindTimers(false);
        autoClickTimer = deactivateTimer = renderTimer = nullptr;
    }
    if (hwnd) {
        // The keyboard registration never outlives its window, helper or not.
        KeyboardHook::remove(hwnd);
        // The member is cleared before the window is destroyed, so code that runs during the
        // destruction finds no handle to use. The local copy does the remaining work.
        PlatformWindow w = hwnd;
        hwnd = nullptr;
        if (ownerWindow == w)
            ownerWindow = nullptr;
        setPlatformWindowUserData(w, nullptr);
        destroyPlatformWindow(w);
    }
    isWindowOpen = false;
}

// ---- render pass and paint ------------------------------------------------------------------------

CError* CWindowRenderer::render()
{
    // Numbers this pass. The views receive it when asked whether they can be drawn, so an answer
    // can be kept for the length of one pass.
    ++renderCount;
    if (CError* err = sendEvent("render", false))
        return makeError(err, kPath, 312, fullName, emptyString);
    advanceUIClock();
    CWindowSharedData* s = shared();
    if (s) {
        // Fixes the pointer position for this frame, separate from the live values that mouse
        // messages keep changing.
        s->hid.frameX = s->hid.x;
        s->hid.frameY = s->hid.y;
    }
    if (!rootView || !sectorMap)
        return nullptr;
    if (sectorMap->isRebuilding) {
        // A grid that could not be made is asked for again, never left blank.
        double w, h;
        getSize(w, h);
        // A failure ends this pass without an error, so the render timer keeps running and its
        // next tick tries again.
        if (CError* err = sectorMap->resize(rootView, w, h)) {
            logAndDrop(err);
            return nullptr;
        }
    }
    // The layout runs before the repaint list is taken, so areas that it adds are still drawn in
    // this frame.
    if (CError* err = rootView->viewArea->update()) {
        err = makeError(err, "/libtmb/Sources/UI/CViewBasePlacement", 438, rootView->getFullName(), emptyString);
        err = makeError(err, kPath, 3076, fullName, emptyString);
        return makeError(err, kPath, 499, fullName, emptyString);
    }
    ViewAreaContext* context = rootView->viewArea->context;
    if (context && context->getRepaintAreas() && context->getRepaintAreas()->getCount() > 0) {
        // The list is taken out of the context and must be handed back with releaseList once it
        // has been walked.
        ViewAreaList* list = context->takeRepaintAreas();
        for (CViewArea* area : *list) {
            auto* v = dynamic_cast<CView*>(area->updateHandler);
            if (!v)
                continue;
            // A view marked dirty as a whole, or one that names no rectangles, gets its full clip
            // area repainted; otherwise only the rectangles it listed are.
            if (v->isDirty || v->dirtyRects.getCount() == 0)
                sectorMap->addDirtyRect(v, v->viewArea->clipRect);
            else
                for (ViewRect* r : v->dirtyRects)
                    sectorMap->addDirtyRect(v, *r);
            v->isDirty = false;
            // The rectangles come from a pool and belong to the view's list. They are given back
            // one by one before the list is emptied, as emptying it only drops the pointers.
            for (int32_t i = v->dirtyRects.getCount() - 1; i >= 0; --i)
                deletePooled(v->dirtyRects[i]);
            v->dirtyRects.resize(0);
        }
        context->releaseList(list);
    }
    // First collects, for each dirty tile, the views that will be drawn, in the order of the
    // tile's view lists. Hidden views and those that cannot be drawn in this pass are left out.
    for (const SectorCell& cell : sectorMap->dirtyTiles) {
        SectorTile* tile = sectorMap->tileAt(cell.column, cell.row);
        if (!tile)
            continue;
        tile->drawList.resize(0);
        for (const SectorZList& z : tile->viewLists)
            for (CView* v : *z.views)
                if (v->viewArea && v->viewArea->isEffectivelyVisible && v->isDrawableCachedFor(renderCount))
                    tile->drawList.append(v);
    }
    // Then draws. A tile keeps two pictures: the finished bitmap, and a cache of what lies below
    // its first dynamic view, so a moving view does not force everything under it to be drawn
    // again.
    for (const SectorCell& cell : sectorMap->dirtyTiles) {
        SectorTile* tile = sectorMap->tileAt(cell.column, cell.row);
        if (!tile || tile->drawList.getCount() == 0)
            continue;
        PixelRect update{0, 0, SectorSize, SectorSize};
        bool skipping = false;
        // With a usable cache only the dirty part of the tile needs work; without one the update
        // area stays the whole tile.
        if (tile->cacheValid) {
            const ViewRect& d = tile->dirtyRect;
            // Converts to pixels within the tile: with a tile size S, column 2 and d.x of 2S +
            // 10.4, x0 is 10. A rectangle that begins in the tile to the left gives a negative
            // value.
            int32_t x0 = (int32_t)std::floor(d.x) - SectorSize * cell.column;
            int32_t y0 = (int32_t)std::floor(d.y) - SectorSize * cell.row;
            // One is added after rounding down, so a width of 20.5 gives 21 pixels: from x0 10
            // these are the pixels 10 to 30, which hold an area from 10.4 to 30.9.
            int32_t w = (int32_t)std::floor(d.width) + 1, h = (int32_t)std::floor(d.height) + 1;
            if (w != 0 && h != 0) {
                auto clamp = [](int32_t v) { return std::min(std::max(v, 0), SectorSize); };
                // Cuts the area to this tile. A dirty rectangle that spans several tiles
                // contributes to each its own part.
                int32_t l = clamp(x0), t = clamp(y0), r = clamp(x0 + w), b = clamp(y0 + h);
                update = PixelRect{l, t, r - l, b - t};
            } else
                update = PixelRect{x0, y0, w, h};
            // The cached background replaces the old pixels in the update area, so the static
            // views that made it can be skipped until the first dynamic view comes up.
            tile->bitmap.copyRectFrom(tile->cache, update);
            skipping = true;
        } else {
            // The whole tile is drawn from the bottom view up, over black:
            // where the views leave pixels uncovered or half covered (the
            // smoothed edge of a rounded corner) the previous picture must
            // not show through, or every repaint would blend it once more.
            std::memset(tile->bitmap.pixels, 0, (size_t)tile->bitmap.stride * (size_t)tile->bitmap.height);
        }
        for (CView* v : tile->drawList) {
            // With a static view A below a dynamic B below a static C, the first pass draws A,
            // saves the cache, then draws B and C. Later passes restore A from the cache and draw
            // only B and C.
            if (v->isDynamic) {
                // The bitmap holds at this moment just the views below the first dynamic one,
                // which is what the cache must contain. Later dynamic views find it valid and
                // leave it alone.
                if (!tile->cacheValid) {
                    tile->cache.copyFrom(tile->bitmap);
                    tile->cacheValid = true;
                }
                v->render(tile->bitmap, cell.column, cell.row, update);
                // Everything above a dynamic view has to be drawn again, static views included,
                // since the dynamic one has painted over that area.
                skipping = false;
            } else if (!skipping)
                v->render(tile->bitmap, cell.column, cell.row, update);
        }
        // Reached when the tile holds no dynamic view: the whole finished picture becomes the
        // cache.
        if (!tile->cacheValid) {
            tile->cache.copyFrom(tile->bitmap);
            tile->cacheValid = true;
        }
        // The tile starts the next frame with nothing dirty and no views listed; the cell goes to
        // the list of tiles that the window must repaint.
        tile->dirtyRect = ViewRect{};
        tile->drawList.resize(0);
        sectorMap->pendingBlits.append(cell);
    }
    // The window takes its new size after the tiles are drawn and before they are invalidated, so
    // the repaint that follows shows matching content.
    applyPendingMove();
    if (hwnd)
        for (const SectorCell& cell : sectorMap->pendingBlits) {
            // Only marks the area for painting. The pixels reach the screen when the paint command
            // runs onPaint.
            PlatformRect r{SectorSize * cell.column, SectorSize * cell.row, SectorSize * cell.column + SectorSize,
                       SectorSize * cell.row + SectorSize};
            invalidatePlatformRect(hwnd, &r);
        }
    // Both lists are emptied even when there is no native window, so they do not grow while the
    // window is closed.
    sectorMap->pendingBlits.resize(0);
    sectorMap->dirtyTiles.resize(0);
    return nullptr;
}

// Carries out the move that placeWindow left for the render pass. For an embedded window the flag
// is left set, and onUpdateWindowBounds relies on finding it that way.
void CWindowRenderer::applyPendingMove()
{
    if (isEmbedded || !isMovePending)
        return;
    isMovePending = false;
    double w, h;
    getSize(w, h);
    if (!hwnd)
        return;
    // The rectangle is compared before and after the call, because the extra work below is needed
    // only if the window really changed.
    PlatformRect before{}, after{};
    const bool known = getPlatformWindowRect(hwnd, &before);
    setPlatformWindowPos(hwnd, roundToPixel(x), roundToPixel(y), roundToPixel(w), roundToPixel(h), kPlaceFlags);
    if (!known || !getPlatformWindowRect(hwnd, &after) || (before.left == after.left && before.top == after.top &&
                                                  before.width() == after.width() && before.height() == after.height()))
        return;
    // A window whose content took another size (a menu rebuilt with other
    // rows) stays on its monitor.
    if (before.width() != after.width() || before.height() != after.height()) {
        logAndDrop(constrainToMonitor());
        getPlatformWindowRect(hwnd, &after);
    }
    // The window changed under a pointer that did not move, and the display
    // tells no move: its views learn where the pointer now is over them (a
    // list's hover band goes to the row now under it).
    CWindowSharedData* s = shared();
    PlatformPoint pointer;
    if (!s || !getPlatformCursorPos(&pointer) || pointer.x < after.left || pointer.y < after.top ||
        pointer.x >= after.right || pointer.y >= after.bottom)
        return;
    // The made-up move carries the button and modifier state last seen, so views in the middle of
    // a drag do not take it for a move with the buttons released.
    CEventParams p;
    p.at("x").setDouble(pointer.x);
    p.at("y").setDouble(pointer.y);
    p.at("is-button-l").setInt(s->hid.left ? 1 : 0);
    p.at("is-button-r").setInt(s->hid.right ? 1 : 0);
    p.at("is-alt").setInt(s->hid.alt ? 1 : 0);
    p.at("is-ctrl").setInt(s->hid.ctrl ? 1 : 0);
    p.at("is-shift").setInt(s->hid.shift ? 1 : 0);
    logAndDrop(onMouseMove(p));
}

// Draws on each tick, except in the main window of a plugin with builtinRefresh on: that one is
// drawn by onHostIdle. The two conditions are opposites, so one of the two paths draws a window
// and not both.
CError* CWindowRenderer::onRenderTimer()
{
    CGlobalSettings* gs = settings();
    if (gs && gs->builtinRefresh && isMainWindow && isPluginVst)
        return nullptr;
    if (CError* err = render())
        return makeError(err, kPath, 1709, fullName, emptyString);
    return nullptr;
}

// The other half of onRenderTimer's test. Without settings this does nothing and the timer draws.
// There is no caller to take an error, so it is logged.
void CWindowRenderer::onHostIdle()
{
    CGlobalSettings* gs = settings();
    if (isPluginVst && isMainWindow && gs && gs->builtinRefresh)
        logAndDrop(render());
}

// Copies finished tiles to the screen and draws no view itself, so a paint shows the result of the
// last render pass.
CError* CWindowRenderer::onPaint(CEventParams& params)
{
    // Works only while paintDC is set, and not while the grid is being rebuilt, when the tiles do
    // not match the content.
    if (!sectorMap || sectorMap->isRebuilding || !paintDC)
        return nullptr;
    ViewRect r{params.at("x").getDouble(0.0), params.at("y").getDouble(0.0), params.at("width").getDouble(0.0),
               params.at("height").getDouble(0.0)};
    int32_t c0, c1, r0, r1;
    sectorMap->sectorRange(r, c0, c1, r0, r1);
    // The ranges include both ends. A tile is copied whole even if the rectangle touches a corner
    // of it; tiles without pixels are passed over.
    for (int32_t c = c0; c <= c1; ++c)
        for (int32_t row = r0; row <= r1; ++row)
            if (SectorTile* t = sectorMap->tileAt(c, row))
                if (t->bitmap.pixels)
                    blitPlatformPixels(paintDC, SectorSize * c, SectorSize * row, SectorSize, SectorSize,
                             (const uint32_t*)t->bitmap.pixels, t->bitmap.stride);
    return nullptr;
}

bool CWindowRenderer::isBelow(CWindowRenderer* other)
{
    // The editor's windows stack in the order they were opened: a window
    // registered later lies above the earlier ones.
    CWindowSharedData* s = shared();
    if (!s || !other || other == this)
        return false;
    // A window that is not in the list keeps -1, so it counts as below any registered one. If both
    // are missing the answer is false.
    int32_t mine = -1, theirs = -1;
    for (int32_t i = 0; i < s->registeredWindows.getCount(); ++i) {
        if (s->registeredWindows.get(i) == fullName)
            mine = i;
        if (s->registeredWindows.get(i) == other->getFullName())
            theirs = i;
    }
    return mine < theirs;
}

// ---- mouse routing ------------------------------------------------------------------------------------

CWindowRenderer* CWindowRenderer::windowOf(CView* view)
{
    // Finds the renderer that shows a view through the "window" name on the view's root, so the
    // result may be another window than this one. Null for no view, no root or an empty name.
    if (!view || !view->rootCView)
        return nullptr;
    const CString& name = view->rootCView->getAttrString("window");
    return name.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(name));
}

// Screen to window to view: with sx 500, the window at 300 and the view at 40, vx is 160. The view
// must have a view area, and the window's actual place must be fresh, so callers update it first.
void CWindowRenderer::toViewCoords(CWindowRenderer* w, CView* view, double sx, double sy, double& vx, double& vy)
{
    const ViewRect& t = view->viewArea->totalRect;
    vx = sx - w->actualX - t.x;
    vy = sy - w->actualY - t.y;
}

static void copyParam(CEventParams& to, CEventParams& from, const char* name)
{
    to.at(name) = from.at(name);
}

CError* CWindowRenderer::onMouseButton(CEventParams& params)
{
    CWindowSharedData* s = shared();
    if (!s)
        return nullptr;
    // Comes before the early returns, so the shared pointer and button state stays right even when
    // the event goes to no view.
    s->hid.updateFromMouseEvent(params);
    int32_t button = params.at("button").getInt(0);
    bool down = params.at("is-button-down").getBool(false);
    if (CError* err = updateActualPosition())
        return makeError(err, kPath, 879, fullName, emptyString);
    double sx = params.at("x").getDouble(0.0), sy = params.at("y").getDouble(0.0);
    // Only the release of the button that started the press counts. The value 63 stands for "no
    // button held"; a release that arrives in that state just drops a leftover capture.
    if (!down) {
        if (button != s->capturedButton) {
            if (s->capturedButton == 63)
                s->setCaptureView(nullptr);
            return nullptr;
        }
        s->capturedButton = 63;
        releasePlatformCapture();
    } else {
        // A press of the button that already counts as held means its release was not seen. The
        // old press is given up and a new one starts.
        if (button == s->capturedButton) {
            s->capturedButton = 63;
            releasePlatformCapture();
        }
        // While one button is held, presses of others are ignored, so a press and its release stay
        // a pair.
        if (s->capturedButton != 63)
            return nullptr;
        s->capturedButton = button;
        // Directs the mouse to this window until the release, so a drag that leaves the window
        // still ends properly.
        if (hwnd)
            setPlatformCapture(hwnd);
    }
    // The search uses screen coordinates over all editor windows, so the view found need not
    // belong to the window that received the message.
    CView* hit = s->findViewAt(sx, sy, false);
    // Shared data remembers views by name and not by pointer. A view that has gone since then is
    // simply not found and counts as none.
    CView* capture = dynamic_cast<CView*>(s->captureView.isEmpty() ? nullptr : findObject(s->captureView));
    CView* press = dynamic_cast<CView*>(s->pressView.isEmpty() ? nullptr : findObject(s->pressView));
    CObject* opener = s->popupOpener.isEmpty() ? nullptr : findObject(s->popupOpener);
    CView* popupView = s->getPopupView();
    // A capturing view receives the event in place of the view under the pointer. The exception is
    // one that allows its children: a hit inside it stands, and so does no hit at all.
    if (capture) {
        if (!(capture->isInterceptingAllowChilds && (!hit || liesIn(hit, capture))))
            hit = capture;
        // The capture lasts for one press: the release still goes through it, and later events do
        // not.
        if (!down)
            s->setCaptureView(nullptr);
    } else
        while (hit && hit->isClickThrough)
            hit = hit->parentCView;
    if (down) {
        // A press beside all views closes an open popup, unless a view holds the capture.
        if (!hit) {
            if (!capture && popupView)
                if (CError* err = popupView->runEvent("close-window"))
                    return makeError(err, kPath, 979, fullName, emptyString);
            return nullptr;
        }
        // A press outside the popup closes it and then continues to the view that was hit, so one
        // click both dismisses the popup and works where it landed.
        if (popupView && opener && !liesIn(hit, popupView))
            if (CError* err = popupView->runEvent("close-window"))
                return makeError(err, kPath, 1075, fullName, emptyString);
    } else {
        if (press) {
            // The pointer left the pressed view before the release, so that view is told that its
            // press came to nothing. No cancel is sent when the press was on a popup's opener and
            // the release is inside the popup: that is a choice made in one drag.
            if (hit != press && !press->isDisabledInTree() && !(press == opener && liesIn(hit, popupView)))
                if (CError* err = press->runEvent(button == 76 ? "mouse-cancel" : "mouse-cancel-r"))
                    return makeError(err, kPath, 998, fullName, emptyString);
            s->setPressView(nullptr);
        }
        // The release that follows the opening press would otherwise reach the opener while its
        // popup is showing. The attribute lets an opener have it all the same.
        if (popupView && opener && hit == opener && !opener->getAttrBool("is-drop-down-behavior-disabled"))
            return nullptr;
        if (!hit)
            return nullptr;
        // A release on a part inside the pressed view counts for the pressed view itself, as long
        // as no popup is open and both lie in the same window.
        if (!popupView && press && hit != press && liesStrictlyIn(hit, press) && hit->rootCView &&
            press->rootCView &&
            hit->rootCView->getAttrString("window") == press->rootCView->getAttrString("window"))
            hit = press;
        // A release is delivered to the view that was pressed, or to a view in the popup when the
        // press began in the popup's opener. Any other release ends here.
        bool deliver = hit == press ||
                       (popupView && opener && press && liesIn(press, opener) && liesIn(hit, popupView));
        if (!deliver)
            return nullptr;
    }
    CWindowRenderer* w = windowOf(hit);
    // A press ends with its release even when a modal window has blocked
    // the view's window meanwhile (an error told during a drag): the view
    // would stay in the drag otherwise.
    if (!w || (w->isBlocked() && (down || hit != press)))
        return nullptr;
    // The target's window may differ from this one, so its real place is refreshed before screen
    // coordinates are turned into view coordinates.
    logAndDrop(w->updateActualPosition());
    CEventParams out;
    double vx, vy;
    toViewCoords(w, hit, sx, sy, vx, vy);
    out.at("x").setDouble(vx);
    out.at("y").setDouble(vy);
    copyParam(out, params, "is-alt");
    copyParam(out, params, "is-ctrl");
    copyParam(out, params, "is-shift");
    if (down) {
        // Remembered so that the release can be matched with this view. A new press also ends the
        // wait of a view that was to receive early keys.
        s->setPressView(hit);
        s->setKeyWaitingView(nullptr);
        // Button 76 moves the key focus to the pressed view; 82 does so except over a text view. A
        // helper window leaves the focus where it is, so that the keys it produces still reach the
        // field being edited.
        if (button == 76 || (button == 82 && !isTextView(hit))) {
            if (!isHelperWindow)
                if (CError* err = s->setKeyFocus(this, hit, false))
                    return makeError(err, kPath, 1136, fullName, emptyString);
            s->setFocusRenderer(this);
        }
        // From now until the release, onMouseMove and the release go to this view even when the
        // pointer is outside it.
        if (hit->isIntercepting)
            s->setCaptureView(hit);
        copyParam(out, params, "is-double-click");
    }
    // Button 76 selects the plain event names, and other buttons get the names ending in "-r". An
    // extra button, given by "xbutton" above zero, replaces the name further down.
    const char* name = button == 76 ? (down ? "mouse-press" : "mouse-release")
                                    : (down ? "mouse-press-r" : "mouse-release-r");
    int32_t xbutton = params.at("xbutton").getInt(0);
    if (xbutton > 0) {
        out.at("xbutton").setInt(xbutton);
        copyParam(out, params, "is-xbutton1");
        copyParam(out, params, "is-xbutton2");
        name = params.at("is-button-down").getBool(false) ? "mouse-xbutton-press" : "mouse-xbutton-release";
    }
    // Tested after the press, focus and capture were recorded, so a disabled view still takes part
    // in those but does not get the event.
    if (hit->isDisabledInTree())
        return nullptr;
    if (CError* err = hit->runEvent(name, out))
        return makeError(err, kPath, 1176, fullName, emptyString);
    // The handler may have changed the views, so the layout is brought up to date before the
    // pointer is tested against them again.
    if (CError* err = hit->viewArea->update()) {
        err = makeError(err, "/libtmb/Sources/UI/CViewBasePlacement", 438, hit->getFullName(), emptyString);
        return makeError(err, kPath, 1177, fullName, emptyString);
    }
    // The view under the pointer can be a different one after the event, for instance when a popup
    // opened or closed, so the hover moves without waiting for the next mouse move.
    CView* v = s->findViewAt(s->hid.x, s->hid.y, false);
    if (v != hit)
        if (CError* err = s->updateHover(v))
            return makeError(err, kPath, 1185, fullName, emptyString);
    // The same check for the hint, with a search that uses the other setting of the last argument
    // and so may find another view.
    CView* h = s->findViewAt(s->hid.x, s->hid.y, true);
    if (h != hit) {
        if (CError* err = s->setHintView(h, nullptr))
            return makeError(err, kPath, 1202, fullName, emptyString);
        w->isMouseInside = false;
    }
    return nullptr;
}

// The extra buttons share the whole press and release logic; the "xbutton" parameter makes
// onMouseButton pick their event names.
CError* CWindowRenderer::onMouseXButton(CEventParams& params)
{
    if (CError* err = onMouseButton(params))
        return makeError(err, kPath, 1415, fullName, emptyString);
    return nullptr;
}

// Handles moves, wheel turns and the moves made up by onContentReady and applyPendingMove. A
// "delta" other than zero makes it a wheel event; hover and hint are brought up to date in both
// cases.
CError* CWindowRenderer::onMouseMove(CEventParams& params)
{
    // Skips one move caused by the program setting the cursor, which a dragging view would take
    // for movement by the user. The flag is cleared at once, so the next real move counts.
    if (CursorMovedByProgram) {
        CursorMovedByProgram = false;
        return nullptr;
    }
    CWindowSharedData* s = shared();
    if (!s)
        return nullptr;
    s->hid.updateFromMouseEvent(params);
    if (CError* err = updateActualPosition())
        return makeError(err, kPath, 1285, fullName, emptyString);
    double sx = params.at("x").getDouble(0.0), sy = params.at("y").getDouble(0.0);
    CView* capture = dynamic_cast<CView*>(s->captureView.isEmpty() ? nullptr : findObject(s->captureView));
    CView* hit = s->findViewAt(sx, sy, false);
    CView* hint = s->findViewAt(sx, sy, true);
    const int32_t wheelDelta = params.at("delta").getInt(0);
    // The capturing view gets the event unless it allows its children and the pointer is on one of
    // them or on nothing. The hint follows it only while the cursor is hidden.
    if (capture && (!capture->isInterceptingAllowChilds || (hit && !liesIn(hit, capture)))) {
        hit = capture;
        if (!s->hid.cursorShown)
            hint = capture;
    } else if (wheelDelta != 0) {
        // The wheel passes through the views that clicks pass through, as a
        // press does: the value-editing engine that a knob holds (a view that
        // paints nothing) leaves the knob's wheel to the knob.
        while (hit && hit->isClickThrough)
            hit = hit->parentCView;
    }
    // The pointer is over no view, which is treated like leaving the window; onMouseExit decides
    // whether the hover may go.
    if (!hit) {
        if (CError* err = onMouseExit())
            return makeError(err, kPath, 1327, fullName, emptyString);
        return nullptr;
    }
    // Decorative views take no mouse events, so their nearest parent that is not decorative
    // receives them.
    while (hit && hit->isDecorative)
        hit = hit->parentCView;
    if (!hit)
        return nullptr;
    CWindowRenderer* w = windowOf(hit);
    // A window blocked by a modal one shows no reaction to the pointer, neither events nor hover.
    if (w && w->isBlocked())
        return nullptr;
    CWindowRenderer* popup = s->getPopupRenderer();
    CObject* opener = s->popupOpener.isEmpty() ? nullptr : findObject(s->popupOpener);
    if (popup && popup != w && !liesIn(hit, opener)) {
        if (CError* err = s->updateHover(hit))
            return makeError(err, kPath, 1355, fullName, emptyString);
        if (CError* err = s->setHintView(hint, nullptr))
            return makeError(err, kPath, 1356, fullName, emptyString);
    }
    if (!w)
        return nullptr;
    w->isMouseInside = true;
    // A disabled view gets no event, but hover and hint below still reach it.
    if (!hit->isDisabledInTree()) {
        logAndDrop(w->updateActualPosition());
        CEventParams out;
        // Names the button held down during the move, or 63 when none is.
        out.at("button").setInt(s->capturedButton);
        copyParam(out, params, "is-button-l");
        copyParam(out, params, "is-button-r");
        copyParam(out, params, "is-alt");
        copyParam(out, params, "is-ctrl");
        copyParam(out, params, "is-shift");
        double vx, vy;
        toViewCoords(w, hit, sx, sy, vx, vy);
        out.at("x").setDouble(vx);
        out.at("y").setDouble(vy);
        if (wheelDelta != 0) {
            // The amount is reduced to its direction: 120 and 240 both become 1, and -120 becomes
            // -1.
            out.at("delta").setInt(wheelDelta < 0 ? -1 : 1);
            if (CError* err = hit->runEvent("mouse-wheel", out))
                return makeError(err, kPath, 1387, fullName, emptyString);
        } else if (CError* err = hit->runEvent("mouse-move", out))
            return makeError(err, kPath, 1391, fullName, emptyString);
    }
    if (CError* err = s->updateHover(hit))
        return makeError(err, kPath, 1395, fullName, emptyString);
    if (CError* err = s->setHintView(hint, nullptr))
        return makeError(err, kPath, 1396, fullName, emptyString);
    return nullptr;
}

// The wheel takes the same route as a move, because it goes to the view under the pointer; its
// "delta" parameter makes the difference.
CError* CWindowRenderer::onMouseWheel(CEventParams& params)
{
    if (CError* err = onMouseMove(params))
        return makeError(err, kPath, 1407, fullName, emptyString);
    return nullptr;
}

// Lets the host pass on a wheel turn that did not come as a window message. It answers true on
// each path, even if no view used the turn.
bool CWindowRenderer::onHostWheel(bool down)
{
    CWindowSharedData* s = shared();
    if (!s)
        return true;
    // The host gives only a direction, so position, buttons and modifier keys are read from the
    // system to build the parameters that a window message would bring.
    s->hid.readFromSystem(false, false);
    CEventParams p;
    p.at("delta").setInt(down ? -1 : 1);
    p.at("x").setDouble(s->hid.x);
    p.at("y").setDouble(s->hid.y);
    p.at("is-button-l").setInt(s->hid.left ? 1 : 0);
    p.at("is-button-r").setInt(s->hid.right ? 1 : 0);
    p.at("is-alt").setInt(s->hid.alt ? 1 : 0);
    p.at("is-ctrl").setInt(s->hid.ctrl ? 1 : 0);
    p.at("is-shift").setInt(s->hid.shift ? 1 : 0);
    logAndDrop(runEvent("mouse-wheel", p));
    return true;
}

// Clears hover and hint once when the pointer leaves. isMouseInside, set by onMouseMove, keeps
// repeated calls from doing it again.
CError* CWindowRenderer::onMouseExit()
{
    if (!isMouseInside || isBlocked())
        return nullptr;
    CWindowSharedData* s = shared();
    if (!s)
        return nullptr;
    // During a captured drag the pointer may leave the window while the view stays active, so the
    // hover remains. A capture name whose view no longer exists does not hold it.
    if (!s->captureView.isEmpty() && dynamic_cast<CView*>(findObject(s->captureView)))
        return nullptr;
    isMouseInside = false;
    if (CError* err = s->updateHover(nullptr))
        return makeError(err, kPath, 1266, fullName, emptyString);
    if (CError* err = s->setHintView(nullptr, this))
        return makeError(err, kPath, 1267, fullName, emptyString);
    return nullptr;
}

CError* CWindowRenderer::onAutoClickTimer()
{
    double t = autoClickTimeout();
    // A value below 1 means the deadline was not set yet, so the first tick only sets it: with the
    // clock at 2000 and a timeout of 500 it becomes 2500.
    if (autoClickTime < 1.0) {
        autoClickTime = UIClock + t;
        return nullptr;
    }
    if (autoClickTime > UIClock)
        return nullptr;
    // The next deadline is set before the checks, so a tick that finds no suitable view waits a
    // full period again.
    autoClickTime = UIClock + t;
    CWindowSharedData* s = shared();
    if (!s)
        return nullptr;
    CView* v = s->findViewAt(s->hid.x, s->hid.y, false);
    while (v && v->isClickThrough)
        v = v->parentCView;
    // Only a text view under a resting pointer is clicked, after looking through views that let
    // clicks pass.
    if (!v || !isTextView(v) || v->isDisabledInTree())
        return nullptr;
    // Each window with auto-click has its own timer, but the pointer is shared. This test keeps
    // the click to the one window that shows the view.
    if (windowOf(v) != this || isBlocked())
        return nullptr;
    logAndDrop(updateActualPosition());
    CEventParams p;
    double vx, vy;
    toViewCoords(this, v, s->hid.x, s->hid.y, vx, vy);
    p.at("x").setDouble(vx);
    p.at("y").setDouble(vy);
    if (CError* err = v->runEvent("auto-click", p))
        return makeError(err, kPath, 671, fullName, emptyString);
    return nullptr;
}

// Pushes the deadline a full timeout ahead, so activity by the user delays the next automatic
// click.
CError* CWindowRenderer::onResetAutoClick()
{
    autoClickTime = UIClock + autoClickTimeout();
    return nullptr;
}

// ---- keyboard, focus and activation ------------------------------------------------------------------

CError* CWindowRenderer::onKeyPress(CEventParams& params)
{
    // The modifier state is recorded before the block test, so it is still right when the blocking
    // window has closed.
    if (CWindowSharedData* s = shared())
        s->hid.updateFromKeyEvent(params);
    if (isBlocked())
        return nullptr;
    if (CError* err = sendKeyEvent(params, true))
        return makeError(err, kPath, 831, fullName, emptyString);
    return nullptr;
}

CError* CWindowRenderer::onKeyRelease(CEventParams& params)
{
    if (CWindowSharedData* s = shared())
        s->hid.updateFromKeyEvent(params);
    if (isBlocked())
        return nullptr;
    if (CError* err = sendKeyEvent(params, false))
        return makeError(err, kPath, 846, fullName, emptyString);
    return nullptr;
}

CError* CWindowRenderer::settleKeyFocus()
{
    // A key can ask for a focus move that the layout pass carries out (a Tab
    // out of an edit box opens the next field's edit box when the field is
    // next laid out). Made now, before the next key rather than at the next
    // frame: keys typed at full speed are handled in the order they came,
    // each against the focus the keys before it left.
    CWindowSharedData* s = shared();
    CView* focused = s ? s->getFocusedView() : nullptr;
    // The focused view can lie in another window, as with a helper window's keys, so its root is
    // laid out as well as this one.
    for (CView* root : {rootView, focused ? focused->rootCView : nullptr})
        if (root && root->viewArea)
            if (CError* err = root->viewArea->update())
                return makeError(err, kPath, 3580, fullName, emptyString);
    return nullptr;
}

// Turns a key into the editor's code, finds the view that should get it and sends it with a fresh
// parameter map. Without such a view, Enter and Escape work on the window itself.
CError* CWindowRenderer::sendKeyEvent(CEventParams& params, bool isPress)
{
    if (CError* err = settleKeyFocus())
        return makeError(err, kPath, 3581, fullName, emptyString);
    bool alt = params.at("is-alt").getBool(false);
    bool ctrl = params.at("is-ctrl").getBool(false);
    bool shift = params.at("is-shift").getBool(false);
    int32_t code = params.at("keycode").getInt(0);
    // A typed character keeps its code whatever key code it equals.
    bool isChar = params.at("is-char").getBool(false) && code > 0;
    if (ctrl) {
        // With Ctrl, both cases of a letter give the same command code: 65 and 97 become 32532.
        // Combinations not listed become 0 and are dropped below.
        switch (code) {
        case 65: case 97: code = 32532; break;
        case 88: case 120: code = 32533; break;
        case 67: case 99: case 32514: code = 32534; break;
        case 86: case 118: code = 32535; break;
        case 90: case 122: code = 32536; break;
        case 89: case 121: code = 32537; break;
        default: code = 0; break;
        }
    }
    // A Ctrl combination is a command and must not be typed as text.
    if (ctrl)
        isChar = false;
    // Runs after the Ctrl step and can change its result: 90 with Ctrl gives 32536, and with Shift
    // as well 32537, the same code as 89 with Ctrl.
    if (shift && !isChar) {
        if (code == 32514)
            code = 32535;
        else if (code == 32536)
            code = 32537;
    }
    // Code 0 means no command belongs to the key. The other two codes are dropped as keys, but a
    // typed character that happens to have the same number passes.
    if (code == 0 || (!isChar && (code == 32527 || code == 32528)))
        return nullptr;
    CWindowSharedData* s = shared();
    CView* target = s ? s->getFocusedView() : nullptr;
    // Typed at once after a click that opens a name for editing, before the
    // name opened: the keys that edit text go to the view the click left
    // waiting, which types them into the name once it opens.
    if (!target && s && isPress && (isChar || code == kKeyBackspace || code == kKeyDelete))
        target = s->getKeyWaitingView();
    if (!target) {
        // With no view taking keys, Enter presses the window's default
        // button (a question's confirm button), as a click releases it, and
        // Escape closes a modal window (a question, a message) as its Cancel
        // or OK button does. A view that takes keys (a text field in edit)
        // gets them first.
        if (isPress && !isChar && !alt && !shift) {
            // The earlier steps have already dropped Enter and Escape with Ctrl, so only Alt and
            // Shift need a test here.
            if (code == kKeyEnter)
                if (CError* err = pressDefaultButton())
                    return makeError(err, kPath, 3588, fullName, emptyString);
            if (code == kKeyEscape && isModalWindow())
                if (CError* err = onCloseWindow())
                    return makeError(err, kPath, 3589, fullName, emptyString);
        }
        return nullptr;
    }
    // The target sees the translated code and not the one that arrived. "is-char" is added only
    // for typed characters.
    CEventParams out;
    out.at("is-alt").setInt(alt ? 1 : 0);
    out.at("is-ctrl").setInt(ctrl ? 1 : 0);
    out.at("is-shift").setInt(shift ? 1 : 0);
    out.at("keycode").setInt(code);
    if (isChar)
        out.at("is-char").setInt(1);
    if (CError* err = target->runEvent(isPress ? "key-press" : "key-release", out))
        return makeError(err, kPath, 3591, fullName, emptyString);
    return nullptr;
}

bool CWindowRenderer::isModalWindow() const
{
    return rootView && rootView->getAttrBool("is-modal-window");
}

// Sends the button the release that ends a click, with no press before it and no coordinates. A
// window without a default button, or with a disabled one, ignores Enter.
CError* CWindowRenderer::pressDefaultButton()
{
    const CString& path = rootView ? rootView->getAttrString("default-button") : emptyString;
    auto* button = path.isEmpty() ? nullptr : dynamic_cast<CView*>(rootView->findObject(path));
    if (!button || button->isDisabledInTree())
        return nullptr;
    CEventParams none;
    return button->runEvent("mouse-release", none);
}

// An empty or unknown view name gives a null view, which takes the focus away from the view that
// had it.
CError* CWindowRenderer::onChangeKeyFocus(CEventParams& params)
{
    CString path = params.at("key-focus-view").getString();
    bool isTab = params.at("is-tab").getBool(false);
    CView* view = path.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(path));
    CWindowSharedData* s = shared();
    if (s)
        if (CError* err = s->setKeyFocus(this, view, isTab))
            return makeError(err, kPath, 685, fullName, emptyString);
    return nullptr;
}

CError* CWindowRenderer::onFocusLost()
{
    CWindowSharedData* s = shared();
    if (!s)
        return nullptr;
    // Within the time set by focusLostGuard the loss is taken as temporary and the focused view
    // keeps the keys.
    if (UIClock > focusLostGuard)
        if (CError* err = s->setKeyFocus(nullptr, nullptr, false))
            return makeError(err, kPath, 808, fullName, emptyString);
    // With a popup open, or the keyboard hook in use, the native focus can leave the window in
    // normal operation, so the button state is not reset.
    if (s->getPopupView() || KeyboardHook::isActive())
        return nullptr;
    if (CError* err = runEvent("mouse-button-reset"))
        return makeError(err, kPath, 814, fullName, emptyString);
    return nullptr;
}

// Withdraws the mark that onDeactivateWindow set, when the activated window belongs to the open
// popup. The popup then survives the next tick of its deactivate timer.
CError* CWindowRenderer::onActivateWindow()
{
    CWindowSharedData* s = shared();
    if (!s)
        return nullptr;
    CView* popupView = s->getPopupView();
    CWindowRenderer* popup = s->getPopupRenderer();
    CObject* own = findObject("^");
    if (!popupView || !popup || !own)
        return nullptr;
    if (!own->hasFullName(popupView->getFullName()))
        return nullptr;
    if (!popup->isReadOnly)
        if (CError* err = popup->setAttrInt("popup-deactivated", 0, true))
            return makeError(err, kPath, 615, fullName, emptyString);
    return nullptr;
}

// A popup that loses the activation is marked and not closed at once. onDeactivateTimer closes it
// at its next tick unless onActivateWindow has cleared the mark by then.
CError* CWindowRenderer::onDeactivateWindow()
{
    CWindowSharedData* s = shared();
    if (!s || s->getPopupRenderer() != this)
        return nullptr;
    if (!isReadOnly)
        if (CError* err = setAttrInt("popup-deactivated", 1, true))
            return makeError(err, kPath, 796, fullName, emptyString);
    return nullptr;
}

// ---- popups ---------------------------------------------------------------------------------------------

CError* CWindowRenderer::onPopupChanged(CEventParams& params)
{
    // Turns names into objects: the popup view's "window" attribute leads to its renderer. Empty
    // names give null, so a message without names clears the popup record.
    CString openerName = params.at("opener").getString();
    CString popupName = params.at("popup").getString();
    CObject* openerObject = openerName.isEmpty() ? nullptr : findObject(openerName);
    CObject* popupObject = popupName.isEmpty() ? nullptr : findObject(popupName);
    CWindowRenderer* popupRenderer = nullptr;
    if (popupObject) {
        const CString& w = popupObject->getAttrString("window");
        popupRenderer = w.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(w));
    }
    if (CWindowSharedData* s = shared())
        s->setPopup(openerObject, popupRenderer);
    return nullptr;
}

// Acts on whichever popup is current, which need not be this window. With none open it does
// nothing.
CError* CWindowRenderer::onPopupClose()
{
    CWindowSharedData* s = shared();
    CWindowRenderer* popup = s ? s->getPopupRenderer() : nullptr;
    if (popup)
        if (CError* err = popup->runEvent("close-window"))
            return makeError(err, kPath, 1620, fullName, emptyString);
    return nullptr;
}

CError* CWindowRenderer::onDeactivateTimer()
{
    // The second half of the delayed close: the mark must have lasted until a tick.
    if (getAttrBool("popup-deactivated"))
        if (CError* err = runEvent("close-window"))
            return makeError(err, kPath, 784, fullName, emptyString);
    return nullptr;
}

// ---- closing ------------------------------------------------------------------------------------------------

CError* CWindowRenderer::onCloseWindow()
{
    // Passes the request to the shared data and destroys nothing itself; the native window goes
    // when "perform-close-window" runs.
    if (CWindowSharedData* s = shared())
        if (CError* err = s->closeWindow(this))
            return makeError(err, kPath, 710, fullName, emptyString);
    return nullptr;
}

// Closes the main window from any window, by way of its root view. An embedded main window is left
// alone, because it lives inside the host's window.
CError* CWindowRenderer::onCloseApp()
{
    CWindowSharedData* s = shared();
    CWindowRenderer* main = s ? s->getMainRenderer() : nullptr;
    if (!main || main->isEmbedded || !main->rootView)
        return nullptr;
    if (CError* err = main->rootView->runEvent("close-window"))
        return makeError(err, kPath, 699, fullName, emptyString);
    return nullptr;
}

CError* CWindowRenderer::onPerformCloseWindow()
{
    CWindowSharedData* s = shared();
    if (isPopupWindow && s) {
        // Only the current popup's record is this window's; an older popup
        // closing tells its own opener and leaves the newer record alone.
        bool current = s->getPopupRenderer() == this;
        CObject* opener = nullptr;
        if (current)
            opener = s->popupOpener.isEmpty() ? nullptr : findObject(s->popupOpener);
        else if (rootView)
            opener = rootView->findObject(rootView->getAttrString("opener"));
        // The opener is told while the record still names it; the record is cleared only
        // afterwards.
        if (opener)
            if (CError* err = opener->runEvent("popup-closed"))
                return makeError(err, kPath, 1574, fullName, emptyString);
        if (current)
            s->setPopup(nullptr, nullptr);
    }
    // Unbinds the timers as well, so no tick starts work for a window that is gone. The root view,
    // the parent of this renderer, is given up last.
    destroyWindow(true);
    if (rootView)
        rootView->sendReleaseChildBridged();
    return nullptr;
}

// ---- stored window positions ----------------------------------------------------------------------------

CString CWindowRenderer::positionItemName(CWindowRenderer* parentRenderer, bool& parentIdEmpty)
{
    // Builds the key for a stored place: parent ID "main" and own ID "tools" give
    // "winpos-main-tools", and without a parent renderer it is "winpos-tools". An empty parent ID
    // is reported, because windows of different parents would then share a key.
    CString name("winpos-");
    parentIdEmpty = false;
    if (parentRenderer && parentRenderer->rootView) {
        const CString& parentId = parentRenderer->rootView->getAttrString("window-position-id");
        parentIdEmpty = parentId.isEmpty();
        name.append(parentId);
        name.append(CString("-"));
    }
    name.append(rootView->getAttrString("window-position-id"));
    return name;
}

static CApplicationData& positionStore(bool global)
{
    if (global)
        return globalData;
    return localData;
}

// Replaces the aligned place by the stored one if storing is on and a usable entry exists. In
// openWindow it runs before the native window is created, so it only decides where that will
// appear.
CError* CWindowRenderer::restoreWindowPosition()
{
    if (!isPositionStored || !rootView->getAttrBool("is-window-position-storing-enabled"))
        return nullptr;
    CWindowRenderer* parentRenderer = findParentRenderer();
    bool parentIdEmpty = false;
    CString item = positionItemName(parentRenderer, parentIdEmpty);
    // A parent without an ID is logged and the window opens at its aligned place, while a missing
    // ID of its own is an error.
    if (parentIdEmpty) {
        CString line("Parent window position ID is empty.");
        if (!fullName.isEmpty()) {
            line.append(CString(" // "));
            line.append(fullName);
        }
        writeLogLine(line);
        return nullptr;
    }
    if (rootView->getAttrString("window-position-id").isEmpty())
        return makeError(nullptr, kPath, 3382, fullName,
                         "@tmbstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
    CString text = readAppDataString(positionStore(isPositionStoredGlobally), item, emptyString);
    if (text.isEmpty())
        return nullptr;
    CStringArray fields;
    text.split(fields, ' ', true);
    // An entry must have exactly two fields; anything else is ignored. A field that is not a
    // number counts as 0.
    if (fields.getCount() != 2)
        return nullptr;
    int32_t fx = 0, fy = 0;
    if (!CAttrValue::parseIntegerText(fields.get(0), fx))
        fx = 0;
    if (!CAttrValue::parseIntegerText(fields.get(1), fy))
        fy = 0;
    double px = 0.0, py = 0.0;
    if (parentRenderer) {
        logAndDrop(parentRenderer->updateActualPosition());
        px = parentRenderer->actualX;
        py = parentRenderer->actualY;
    }
    // Stored values are offsets from the parent window at scale 1: with the parent at 200, a
    // stored 50 and a scale of 1.5, x is 275. x is stored quietly and y with notification, so
    // attrXY runs once with both new values.
    if (CError* err = setAttrDouble("x", px + fx * UIScale, false))
        return makeError(err, kPath, 3411, fullName, emptyString);
    if (CError* err = setAttrDouble("y", py + fy * UIScale, true))
        return makeError(err, kPath, 3412, fullName, emptyString);
    return nullptr;
}

// Writes the place at most once per tick and only after a change, so a drag with many moves does
// not write for each of them.
CError* CWindowRenderer::onWinposStoreTimer()
{
    if (!isPositionChanged)
        return nullptr;
    isPositionChanged = false;
    if (!isPositionStored || !rootView)
        return nullptr;
    CWindowRenderer* parentRenderer = findParentRenderer();
    bool parentIdEmpty = false;
    CString item = positionItemName(parentRenderer, parentIdEmpty);
    double px = 0.0, py = 0.0;
    if (parentRenderer) {
        logAndDrop(parentRenderer->updateActualPosition());
        px = parentRenderer->actualX;
        py = parentRenderer->actualY;
    }
    logAndDrop(updateActualPosition());
    // The reverse of the restore step: (275 - 200) / 1.5 gives 50, written without decimals.
    // Keeping it relative and unscaled lets the entry hold when the parent moves or the scale
    // changes.
    CString text = CString::fromDouble((actualX - px) / UIScale, 0);
    text.append(CString(" "));
    text.append(CString::fromDouble((actualY - py) / UIScale, 0));
    positionStore(isPositionStoredGlobally).setString(item, text, this);
    return nullptr;
}

} // namespace tmb
