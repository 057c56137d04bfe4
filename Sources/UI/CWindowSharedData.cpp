/*
 * Holds the state that the windows of an editor tree share: which are open, which is modal, the
 * hover chain, the hint, the key focus and the popup. Objects are remembered by full name and
 * looked up again at use, so a view or window released by an event handler turns up as null
 * instead of a dangling pointer. Registering or unregistering a window recomputes the modal
 * blocking, which in turn clears hint and hover while a modal window is open. Opening and closing
 * are handed to two child objects, the opener and the closer, through queues.
 */
#include "UI/CWindowSharedData.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "UI/CDragInfo.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/KeyboardHook.h"

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CWindowSharedData";
constexpr CErrorLocation kLocShowHints{"/libtmb/Sources/UI/Controls/../CWindowSharedData", 451};

// Wraps a failure from a deeper call, so the chain of errors shows the path it took. A fresh error
// passes null as its cause instead, as in refreshHintView.
CError* trace(CError* err, int32_t line, const CString& context)
{
    return makeError(err, kPath, line, context, emptyString);
}

} // namespace

CObject* CWindowSharedData::create(CClassInfo* info)
{
    return createObjectOf<CWindowSharedData>(info);
}

void CWindowSharedData::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CWindowSharedData, "is-show-hints", attrIsShowHints, kLocShowHints);
}

// A drag that is meanwhile listed elsewhere keeps its link, because registeredIn is compared with
// this object before it is cleared.
CWindowSharedData::~CWindowSharedData()
{
    // Drags still listed forget this list, so they never reach back into it.
    for (int32_t i = 0; i < hid.handlers.getCount(); ++i)
        if (auto* drag = dynamic_cast<CDragInfo*>(hid.handlers[i]))
            if (drag->registeredIn == this)
                drag->registeredIn = nullptr;
    hid.handlers.resize(0);
}

CError* CWindowSharedData::initChilds()
{
    if (CError* err = CObject::initChilds())
        return trace(err, 17, fullName);
    // requestPopup and closeWindow test the owner of these two targets before use, and return
    // without an error while it is null.
    closer.setup(this, ".window-closer", emptyString, nullptr, emptyString);
    closer.isRequired = true;
    opener.setup(this, ".window-opener", emptyString, nullptr, emptyString);
    opener.isRequired = true;
    return nullptr;
}

CError* CWindowSharedData::attrIsShowHints(CAttrValue& value)
{
    // A value that can't be read as a boolean counts as off. While hints are off, setHintView
    // changes neither the stored names nor the status text.
    isShowHints = value.getBool(false);
    return nullptr;
}

// Gives null for an empty name, for a name that no longer leads to an object and for an object of
// another kind. Callers rely on this instead of keeping pointers, so the result has to be tested
// at each use.
CWindowRenderer* CWindowSharedData::rendererNamed(const CString& name)
{
    return name.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(name));
}

CView* CWindowSharedData::viewNamed(const CString& name)
{
    return name.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(name));
}

// Null becomes the empty name, which the lookups above turn back into null. That is how passing
// null to a setter clears its entry.
static const CString& nameOf(CObject* object)
{
    return object ? object->getFullName() : emptyString;
}

// ---- windows -------------------------------------------------------------------------------

CError* CWindowSharedData::registerWindow(CWindowRenderer* renderer)
{
    return registerWindowName(renderer->getFullName());
}

// The order of registration carries meaning: updateModalState lets the last modal window win, and
// closeWindow walks the list from its end. Names are not checked for duplicates, and
// unregisterWindow takes out one entry per call.
CError* CWindowSharedData::registerWindowName(const CString& name)
{
    registeredWindows.append(name);
    if (CError* err = updateModalState())
        return trace(err, 520, fullName);
    return nullptr;
}

// Call this while the renderer can still be found by name: the main window is recognised by
// looking its name up, and updateModalState looks up the names that stay in the list.
CError* CWindowSharedData::unregisterWindow(CWindowRenderer* renderer)
{
    const CString& name = renderer->getFullName();
    for (int32_t i = 0; i < registeredWindows.getCount(); ++i)
        if (registeredWindows.get(i) == name) {
            // The list holds pointers to strings, so the string is destroyed before its slot is
            // removed. The name compared with belongs to the renderer and stays valid.
            registeredWindows[i]->destroyAndDelete();
            registeredWindows.remove(i);
            break;
        }
    // The main window forgets itself. A plug-in never ends the thread's
    // message loop: the loop is the host's, also for a standalone window.
    if (getMainRenderer() == renderer)
        mainWindow = CString();
    // Runs even when the name was not listed. After a modal window has gone, this is what unblocks
    // the others, or passes the blocking on to a modal window that is still registered.
    if (CError* err = updateModalState())
        return trace(err, 826, fullName);
    return nullptr;
}

// Blocks the windows outside the current modal one by writing "is-blocked" on their root views.
// With A, modal M1 and modal M2 registered in that order, M2 wins: A and M1 are blocked, while a
// window whose root lies within M2's path stays usable.
CError* CWindowSharedData::updateModalState()
{
    // The renderers are gathered first, so a failed lookup ends the update before any root view
    // has been written.
    CSmallArray<CWindowRenderer*, 8> windows;
    for (int32_t i = 0; i < registeredWindows.getCount(); ++i) {
        CObject* o = nullptr;
        if (CError* err = findObjectChecked(&o, registeredWindows.get(i)))
            return trace(err, 939, fullName);
        // Window objects of other kinds take no part in the blocking.
        if (auto* w = dynamic_cast<CWindowRenderer*>(o))
            windows.append(w);
    }
    // No break here: a later modal window replaces an earlier one.
    CWindowRenderer* modal = nullptr;
    for (int32_t i = 0; i < windows.getCount(); ++i)
        if (windows[i]->rootView && windows[i]->rootView->getAttrBool("is-modal-window"))
            modal = windows[i];
    for (int32_t i = 0; i < windows.getCount(); ++i) {
        CView* root = windows[i]->rootView;
        if (!root || root->isReadOnly)
            continue;
        // Without a modal window this stays false, and writing it below lifts an earlier block.
        bool blocked = false;
        if (modal && windows[i] != modal)
            blocked = !root->isWithinPath(modal->rootView->getFullName());
        CAttrValue cell;
        cell.setBool(blocked);
        if (CError* err = root->setAttrCell("is-blocked", cell, true))
            return trace(err, modal ? 981 : 956, fullName);
    }
    if (!modal)
        return nullptr;
    // The hinted or hovered view may just have been blocked, so both are let go. Passing no
    // renderer makes setHintView fall back to the last hint window, whose status text is then
    // emptied.
    if (CError* err = setHintView(nullptr, nullptr))
        return trace(err, 985, fullName);
    if (CError* err = updateHover(nullptr))
        return trace(err, 986, fullName);
    return nullptr;
}

// Finds the view under a screen point in the topmost registered window there. Blocked windows are
// passed over entirely, so they don't cover the ones below them. Gives null when no window is hit
// or the point lies on the chosen window's outer border; windows underneath are not tried then.
CView* CWindowSharedData::findViewAt(double px, double py, bool forHint)
{
    CWindowRenderer* candidate = nullptr;
    double left = 0, top = 0, width = 0, height = 0;
    for (int32_t i = 0; i < registeredWindows.getCount(); ++i) {
        CWindowRenderer* w = rendererNamed(registeredWindows.get(i));
        if (!w || (w->hasAttr("is-blocked") && w->getAttrBool("is-blocked")))
            continue;
        // The window may have moved since the last message, so its position is read again. A
        // failure is logged and freed here, and the last known position serves.
        if (CError* err = w->updateActualPosition()) {
            logError(err);
            err->destroyAndDelete();
        }
        double ww = 0, wh = 0;
        w->getSize(ww, wh);
        // The right and bottom edges are exclusive: a window at x 100 with width 200 covers 100 up
        // to, but not including, 300.
        if (px < w->actualX || py < w->actualY || px >= w->actualX + ww || py >= w->actualY + wh)
            continue;
        // Keeps the higher of two overlapping hits, so the order in the list doesn't decide.
        if (!candidate || candidate->isBelow(w)) {
            candidate = w;
            left = w->actualX;
            top = w->actualY;
            width = ww;
            height = wh;
        }
    }
    if (!candidate || !candidate->rootView || !candidate->sectorMap)
        return nullptr;
    double lx = px - left, ly = py - top;
    CViewArea* area = candidate->rootView->viewArea;
    double bl = area ? area->getCell(OuterBorderLeft) : 0.0;
    double bt = area ? area->getCell(OuterBorderTop) : 0.0;
    double br = area ? area->getCell(OuterBorderRight) : 0.0;
    double bb = area ? area->getCell(OuterBorderBottom) : 0.0;
    // One more unit inside the outer border is left out as well. With width 200 and borders of 4
    // left and right, lx must lie from 5 to 195; without a view area the borders are 0 and the
    // range is 1 to 199.
    if (lx < bl + 1 || ly < bt + 1 || lx > width - 1 - br || ly > height - 1 - bb)
        return nullptr;
    return candidate->sectorMap->viewAt(lx, ly, forHint);
}

// ---- hover, hints and key focus --------------------------------------------------------------

CError* CWindowSharedData::setHintView(CView* view, CWindowRenderer* renderer)
{
    if (!isShowHints)
        return nullptr;
    // Avoids rewriting the status text while the pointer stays on one view.
    if (view == viewNamed(hintView))
        return nullptr;
    hintView = nameOf(view);
    // The window is chosen in three steps: the one given, the one named by the view's root, then
    // the window that showed the last hint. The last step is what lets a null view clear the text
    // where it is still displayed.
    if (!renderer && view && view->rootCView)
        renderer = rendererNamed(view->rootCView->getAttrString("window"));
    if (!renderer)
        renderer = rendererNamed(hintWindow);
    if (!renderer)
        return nullptr;
    hintWindow = renderer->getFullName();
    if (CError* err = refreshHintView())
        return trace(err, 660, fullName);
    return nullptr;
}

// Writes the hint to the status object that the root view names by a path relative to itself. A
// missing window is passed over silently, but a missing status object is an error.
CError* CWindowSharedData::refreshHintView()
{
    CWindowRenderer* renderer = rendererNamed(hintWindow);
    if (!renderer || !renderer->rootView)
        return nullptr;
    CString path(".");
    path.append(renderer->rootView->getAttrString("window-status-path"));
    CObject* status = renderer->rootView->findObject(path);
    if (!status)
        return makeError(nullptr, kPath, 874, fullName,
                         "@tmbstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.");
    CString text;
    // The nearest hint up the parent chain wins, so a button without its own hint shows that of
    // its panel. Without any hint the text stays empty and clears the title.
    for (CView* v = viewNamed(hintView); v; v = v->parentCView)
        if (!v->hint.isEmpty()) {
            text = v->hint;
            break;
        }
    if (CError* err = status->setAttr("title", text, true))
        return trace(err, 894, fullName);
    return nullptr;
}

// Compares the old chain of hovered views, innermost first, with the new one. Going from button A
// to button B in the same panel sends "mouse-exit" to A, "mouse-enter" to B, then "mouse-top-exit"
// to the panel and the views above it. A null view leaves the whole chain.
CError* CWindowSharedData::updateHover(CView* view)
{
    // A handler that moves the hover again lands here. Its request is stored and carried out after
    // the running events; a later one replaces it.
    if (hoverBusy) {
        hoverPending = true;
        pendingHoverView = nameOf(view);
        return nullptr;
    }
    if (hoverChain.getCount() == 0 && !view)
        return nullptr;
    if (hoverChain.getCount() > 0 && view && findObject(hoverChain.get(0)) == view)
        return nullptr;
    hoverBusy = true;
    CStringArray newChain;
    CSmallArray<CObject*, 8> enter;
    CSmallArray<CObject*, 8> exit;
    for (CView* v = view; v; v = v->parentCView) {
        newChain.append(v->getFullName());
        bool found = false;
        // A view in both chains is taken out of the old one and gets neither enter nor exit. What
        // remains there afterwards has been left.
        for (int32_t i = 0; i < hoverChain.getCount(); ++i)
            if (hoverChain.get(i) == v->getFullName()) {
                hoverChain[i]->destroyAndDelete();
                hoverChain.remove(i);
                found = true;
                break;
            }
        // A disabled view gets no "mouse-enter" but is still in the new chain, so it can get
        // "mouse-exit" later.
        if (!found && !v->isDisabledInTree())
            enter.append(v);
    }
    for (int32_t i = 0; i < hoverChain.getCount(); ++i) {
        CObject* old = findObject(hoverChain.get(i));
        if (!old)
            continue;
        bool inEnter = false;
        for (int32_t k = 0; k < enter.getCount(); ++k)
            if (enter[k] == old) {
                enter.remove(k);
                inEnter = true;
                break;
            }
        if (!inEnter)
            exit.append(old);
    }
    hoverChain.clear();
    hoverChain.assignStrings(newChain);
    // The handlers may release views: each is looked up again by name.
    CStringArray exitNames, enterNames;
    for (CObject* o : exit)
        exitNames.append(o->getFullName());
    for (CObject* o : enter)
        enterNames.append(o->getFullName());
    CError* err = nullptr;
    // The first error stops the remaining events of all three loops.
    for (int32_t i = 0; !err && i < exitNames.getCount(); ++i)
        if (CObject* o = findObject(exitNames.get(i)))
            if (CError* e = o->runEvent("mouse-exit"))
                err = trace(e, 757, fullName);
    for (int32_t i = 0; !err && i < enterNames.getCount(); ++i)
        if (CObject* o = findObject(enterNames.get(i)))
            if (CError* e = o->runEvent("mouse-enter"))
                err = trace(e, 764, fullName);
    CString self = nameOf(view);
    for (int32_t i = 0; !err && i < newChain.getCount(); ++i) {
        if (newChain.get(i) == self)
            continue;
        if (CObject* o = findObject(newChain.get(i)))
            if (CError* e = o->runEvent("mouse-top-exit"))
                err = trace(e, 773, fullName);
    }
    hoverBusy = false;
    // The busy flag is already down, so later calls work again after a failure; a stored request
    // is dropped.
    if (err) {
        hoverPending = false;
        return err;
    }
    if (hoverPending) {
        hoverPending = false;
        CView* next = viewNamed(pendingHoverView);
        if (CError* e = updateHover(next))
            return trace(e, 783, fullName);
    }
    return nullptr;
}

// Moves the key focus in a fixed order: blur the old view, remove its keyboard hook, then store
// the new view, install its hook and send "focus". Calls made by the blur and focus handlers are
// ignored, not stored as in updateHover.
CError* CWindowSharedData::setKeyFocus(CWindowRenderer* renderer, CView* view, bool isTab)
{
    if (focusBusy)
        return nullptr;
    focusBusy = true;
    CWindowRenderer* oldWindow = rendererNamed(focusWindow);
    CView* oldView = viewNamed(focusedView);
    if (view == oldView) {
        focusBusy = false;
        return nullptr;
    }
    CString newWindow = nameOf(renderer);
    // A window that is no longer registered is being left behind: its view gets no "blur" and its
    // hook is not removed here.
    if (oldView && oldWindow) {
        bool listed = false;
        for (int32_t i = 0; i < registeredWindows.getCount(); ++i)
            if (registeredWindows.get(i) == oldWindow->getFullName())
                listed = true;
        if (listed) {
            // Read before the event, since the blur handler may close the window.
            PlatformWindow oldHwnd = oldWindow->hwnd;
            if (!oldView->isDisabledInTree())
                if (CError* err = oldView->runEvent("blur")) {
                    focusBusy = false;
                    return trace(err, 563, fullName);
                }
            KeyboardHook::remove(oldHwnd);
        }
    }
    // Cleared after "blur", so that handler still sees the old view as focused. A new view that is
    // null, disabled or not focusable leaves the focus empty.
    focusedView = CString();
    if (view && view->isFocusable && !view->isDisabledInTree()) {
        // Stored before the event, so the focus handler already finds this view through
        // getFocusedView.
        focusedView = view->getFullName();
        KeyboardHook::install(renderer ? renderer->hwnd : nullptr);
        CEventParams p;
        p.at("is-tab").setBool(isTab);
        if (CError* err = view->runEvent("focus", p)) {
            focusBusy = false;
            return trace(err, 609, fullName);
        }
    }
    focusWindow = newWindow;
    focusBusy = false;
    return nullptr;
}

// ---- the stored names --------------------------------------------------------------------------

void CWindowSharedData::setMainRenderer(CWindowRenderer* renderer) { mainWindow = nameOf(renderer); }

void CWindowSharedData::setPopup(CObject* popupOpenerObject, CWindowRenderer* renderer)
{
    popupOpener = nameOf(popupOpenerObject);
    popupWindow = nameOf(renderer);
}

void CWindowSharedData::setFocusRenderer(CWindowRenderer* renderer) { clickFocusWindow = nameOf(renderer); }
void CWindowSharedData::setPressView(CView* view) { pressView = nameOf(view); }
void CWindowSharedData::setCaptureView(CView* view) { captureView = nameOf(view); }
CWindowRenderer* CWindowSharedData::getMainRenderer() { return rendererNamed(mainWindow); }
CWindowRenderer* CWindowSharedData::getPopupRenderer() { return rendererNamed(popupWindow); }
CWindowRenderer* CWindowSharedData::getFocusRenderer() { return rendererNamed(clickFocusWindow); }
CView* CWindowSharedData::getFocusedView() { return viewNamed(focusedView); }
void CWindowSharedData::setKeyWaitingView(CView* view) { keyWaitingView = nameOf(view); }
CView* CWindowSharedData::getKeyWaitingView() { return viewNamed(keyWaitingView); }

CView* CWindowSharedData::getPopupView()
{
    CWindowRenderer* r = getPopupRenderer();
    return r ? r->rootView : nullptr;
}

// ---- popups and closing ----------------------------------------------------------------------------

CError* CWindowSharedData::requestPopup(const CString& requester, const CString& templateName,
                                        const CString& childName, const CEventParams& attributes,
                                        const CString& waitFor, bool showErrors)
{
    CWindowOpener* o = opener.owner ? opener.get() : nullptr;
    if (!o)
        return nullptr; // the target has logged the missing opener
    if (CError* err = o->queueOpenRequest(requester, templateName, childName, attributes, waitFor, showErrors))
        return trace(err, 444, fullName);
    return nullptr;
}

// Queues the window and those whose roots lie within its root's path, then starts the closing.
// Modal windows go first, and within each pass the newest first: for V, then P, then modal M, both
// inside V, the queue is M, P, V.
CError* CWindowSharedData::closeWindow(CWindowRenderer* renderer)
{
    CWindowCloser* c = closer.owner ? closer.get() : nullptr;
    if (!c || !renderer->rootView)
        return nullptr; // the target has logged the missing closer
    CView* v = renderer->rootView;
    int32_t id = c->newQueue(renderer->getFullName());
    for (int32_t pass = 0; pass < 2; ++pass)
        for (int32_t i = registeredWindows.getCount() - 1; i >= 0; --i) {
            CWindowRenderer* w = nullptr;
            if (CError* err = findObjectChecked(&w, registeredWindows.get(i)))
                return trace(err, pass == 0 ? 467 : 491, fullName);
            CView* root = w->rootView;
            if (!root || !(root == v || root->isWithinPath(v->getFullName())))
                continue;
            // True for modal windows in pass 0 and for the others in pass 1, so a root is queued
            // in one pass and not in both.
            if (root->getAttrBool("is-modal-window") == (pass == 0))
                c->addToQueue(id, root->getFullName());
        }
    // Started after both passes, so the closer begins with the complete queue.
    if (CError* err = c->startClose(id))
        return trace(err, 509, fullName);
    return nullptr;
}

} // namespace tmb
