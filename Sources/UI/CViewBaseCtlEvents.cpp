/*
 * Turns the event commands of a view into runs of the view's own command entries, and keeps the
 * state "hover" in step with the pointer. The names bound in registerAttrs lead to the handlers; a
 * pointer handler goes through runBound to runCommand, with or without event parameters. Entering
 * and leaving then go on to change the state, provided the view outlived its own commands. An
 * error gains a location with the view's name on its way back to the caller.
 */
#include "UI/CViewBaseCtlEvents.h"

#include "Core/CClassInfo.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CViewBaseCtlEvents";
// Makes one location constant per registered name. These go to the registration macros, while
// errors raised inside the bodies are located by kPath.
#define TMB_EVENTS_LOC(name, line) \
    constexpr CErrorLocation name{"/libtmb/Sources/UI/Controls/../CViewBaseCtlEvents", line}
TMB_EVENTS_LOC(kLocClickThrough, 105);
TMB_EVENTS_LOC(kLocBlur, 113);
TMB_EVENTS_LOC(kLocFocus, 121);
TMB_EVENTS_LOC(kLocKeyPress, 133);
TMB_EVENTS_LOC(kLocKeyRelease, 145);
TMB_EVENTS_LOC(kLocMouseCancel, 154);
TMB_EVENTS_LOC(kLocMouseCancelR, 163);
TMB_EVENTS_LOC(kLocMouseEnter, 171);
TMB_EVENTS_LOC(kLocMouseExit, 179);
TMB_EVENTS_LOC(kLocMouseTopExit, 187);
TMB_EVENTS_LOC(kLocMouseMove, 204);
TMB_EVENTS_LOC(kLocMousePress, 217);
TMB_EVENTS_LOC(kLocMousePressR, 230);
TMB_EVENTS_LOC(kLocMouseRelease, 241);
TMB_EVENTS_LOC(kLocMouseReleaseR, 252);
TMB_EVENTS_LOC(kLocMouseWheel, 262);
TMB_EVENTS_LOC(kLocMouseXbuttonPress, 274);
TMB_EVENTS_LOC(kLocMouseXbuttonRelease, 286);
#undef TMB_EVENTS_LOC

} // namespace

// The base class is set up first, and its failure ends the call before the flags are read. Of the
// four flags, is-click-through alone has a handler registered below; a later change to the other
// three attributes reaches no handler of this class.
CError* CViewBaseCtlEvents::init()
{
    if (CError* err = CViewBaseState::init())
        return makeError(err, kPath, 13, fullName, emptyString);
    isClickThrough = getAttrBool("is-click-through");
    isFocusable = getAttrBool("is-focusable");
    isIntercepting = getAttrBool("is-intercepting");
    isInterceptingAllowChilds = getAttrBool("is-intercepting-allow-childs");
    return nullptr;
}

// Renews the flag when the attribute is handled after init. The fallback passed here is false,
// although the member starts as true.
CError* CViewBaseCtlEvents::attrIsClickThrough(CAttrValue& value)
{
    isClickThrough = value.getBool(false);
    return nullptr;
}

CError* CViewBaseCtlEvents::runBound(const char* eventName, CEventParams* params, int32_t line)
{
    // The name is copied before the commands run, because they may release this view, and fullName
    // could not be read after that.
    CString name = fullName;
    if (CError* err = runCommand(eventName, params))
        return makeError(err, kPath, line, name, emptyString);
    return nullptr;
}

// A cancel has no event data, so the commands get a null parameter pointer.
CError* CViewBaseCtlEvents::onMouseCancel() { return runBound("mouse-cancel", nullptr, 80); }
CError* CViewBaseCtlEvents::onMouseCancelR() { return runBound("mouse-cancel-r", nullptr, 88); }
// The caller's own parameter object is passed on by address, so it must live until the commands
// have returned.
CError* CViewBaseCtlEvents::onMouseMove(CEventParams& p) { return runBound("mouse-move", &p, 121); }
CError* CViewBaseCtlEvents::onMousePress(CEventParams& p) { return runBound("mouse-press", &p, 129); }
CError* CViewBaseCtlEvents::onMousePressR(CEventParams& p) { return runBound("mouse-press-r", &p, 137); }
CError* CViewBaseCtlEvents::onMouseRelease(CEventParams& p) { return runBound("mouse-release", &p, 145); }
CError* CViewBaseCtlEvents::onMouseReleaseR(CEventParams& p) { return runBound("mouse-release-r", &p, 153); }

CError* CViewBaseCtlEvents::onMouseEnter()
{
    // The guard has to be in place before the first command runs, since it is what tells
    // afterwards whether the view still exists.
    CViewGuard guard(this);
    CString name = fullName;
    // This error already carries its location from runBound, so it is returned without a second
    // one.
    if (CError* err = runBound("mouse-enter", nullptr, 96))
        return err;
    // A view released by its own commands is no error; there is just no state left to set.
    if (!guard.alive())
        return nullptr;
    if (CError* e = setState("hover", false))
        return makeError(e, kPath, 97, name, emptyString);
    return nullptr;
}

// Mirror of onMouseEnter: the commands bound to "mouse-exit" run while "hover" is still set, and
// the state is removed afterwards.
CError* CViewBaseCtlEvents::onMouseExit()
{
    CViewGuard guard(this);
    CString name = fullName;
    if (CError* err = runBound("mouse-exit", nullptr, 105))
        return err;
    if (!guard.alive())
        return nullptr;
    if (CError* e = unsetState("hover", false))
        return makeError(e, kPath, 106, name, emptyString);
    return nullptr;
}

CError* CViewBaseCtlEvents::sendFocusLost()
{
    if (!rootView)
        return nullptr;
    // The root view's "window" attribute holds the path of the window object. With no root view or
    // no object at that path there is nobody to tell, which counts as success.
    CObject* window = findObject(rootView->getAttrString("window"));
    if (!window)
        return nullptr;
    if (CError* err = window->runEvent("focus-lost"))
        return makeError(err, kPath, 33, fullName, emptyString);
    return nullptr;
}

// Names whose handlers have no body in this source, such as "blur" or "mouse-wheel", are bound to
// the virtual ones in the header that do nothing and report success.
void CViewBaseCtlEvents::registerAttrs(CClassInfo& info)
{
    CViewBaseState::registerAttrs(info);
    TMB_ATTR(info, CViewBaseCtlEvents, "is-click-through", attrIsClickThrough, kLocClickThrough);
    TMB_COMMAND(info, CViewBaseCtlEvents, "blur", onBlur, kLocBlur);
    TMB_COMMAND(info, CViewBaseCtlEvents, "focus", onFocus, kLocFocus);
    TMB_COMMAND(info, CViewBaseCtlEvents, "key-press", onKeyPress, kLocKeyPress);
    TMB_COMMAND(info, CViewBaseCtlEvents, "key-release", onKeyRelease, kLocKeyRelease);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-cancel", onMouseCancel, kLocMouseCancel);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-cancel-r", onMouseCancelR, kLocMouseCancelR);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-enter", onMouseEnter, kLocMouseEnter);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-exit", onMouseExit, kLocMouseExit);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-top-exit", onMouseTopExit, kLocMouseTopExit);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-move", onMouseMove, kLocMouseMove);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-press", onMousePress, kLocMousePress);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-press-r", onMousePressR, kLocMousePressR);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-release", onMouseRelease, kLocMouseRelease);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-release-r", onMouseReleaseR, kLocMouseReleaseR);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-wheel", onMouseWheel, kLocMouseWheel);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-xbutton-press", onMouseXbuttonPress, kLocMouseXbuttonPress);
    TMB_COMMAND(info, CViewBaseCtlEvents, "mouse-xbutton-release", onMouseXbuttonRelease, kLocMouseXbuttonRelease);
}

} // namespace tmb
