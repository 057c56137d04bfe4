/*
 * Opens popups on request, at once or after a named object has disappeared. queueOpenRequest
 * stores the request and runs onUpdateTimer, which opens what is ready, drops what has waited too
 * long and leaves the rest in the list. initUpdateTimer then keeps a timer child alive exactly
 * while requests remain, and its ticks run onUpdateTimer again. The isUpdating flag keeps these
 * passes from nesting, because opening a popup runs events whose handlers may queue further
 * requests.
 */
#include "UI/CWindowOpener.h"

#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "Core/CTimer.h"
#include "UI/CView.h"
#include "UI/UIClock.h"

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CWindowOpener";
constexpr CErrorLocation kLocUpdate{"/libtmb/Sources/UI/CWindowOpener", 57};

} // namespace

CObject* CWindowOpener::create(CClassInfo* info)
{
    return createObjectOf<CWindowOpener>(info);
}

void CWindowOpener::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_COMMAND(info, CWindowOpener, "update-timer", onUpdateTimer, kLocUpdate);
}

CWindowOpener::~CWindowOpener()
{
    for (int32_t i = requests.getCount() - 1; i >= 0; --i)
        delete requests[i];
    requests.resize(0);
}

CError* CWindowOpener::queueOpenRequest(const CString& requester, const CString& templateName,
                                        const CString& childName, const CEventParams& attributes,
                                        const CString& waitFor, bool showErrors)
{
    PopupRequest* request = nullptr;
    // Requester and template together identify a request. Asking again while one waits overwrites
    // it in place, so it keeps its turn but its waiting time starts afresh.
    for (PopupRequest* r : requests)
        if (r->requester == requester && r->templateName == templateName) {
            request = r;
            break;
        }
    if (!request) {
        request = new PopupRequest();
        requests.append(request);
    }
    request->requester = requester;
    request->templateName = templateName;
    request->childName = childName;
    request->attributes.clear();
    request->attributes.assign(attributes);
    request->showErrors = showErrors;
    request->waitFor = waitFor;
    request->requestTime = UIClock;
    // The limit is read now and kept with the request, so a later change of the attribute does not
    // affect it.
    request->waitTimeout = getAttrDouble("wait-timeout");
    // A request made while a popup is being opened (from the new tree's
    // initialisation or from the handlers told of it) waits for the next
    // update instead of changing the list under the running one.
    if (isUpdating)
        return nullptr;
    if (CError* err = onUpdateTimer())
        return makeError(err, kPath, 46, fullName, emptyString);
    return nullptr;
}

CError* CWindowOpener::onUpdateTimer()
{
    // A nested pass could delete the request that the outer pass is still opening.
    if (isUpdating)
        return nullptr;
    isUpdating = true;
    CError* firstError = nullptr;
    // There is no increment here, because removing an entry moves the next one to index i. The
    // count is read on each round, so requests appended while a popup opens are reached by this
    // same loop.
    for (int32_t i = 0; i < requests.getCount();) {
        PopupRequest* r = requests[i];
        // No name to wait for, or a name that no longer finds an object, both mean that the
        // request can be opened now.
        CObject* waited = r->waitFor.isEmpty() ? nullptr : findObject(r->waitFor);
        if (!waited) {
            // A request that fails is reported and dropped: it never holds
            // back the requests behind it, nor every later request.
            if (CError* err = openPopup(r)) {
                err = makeError(err, kPath, 64, fullName, emptyString);
                if (firstError)
                    err->destroyAndDelete();
                else
                    firstError = err;
            }
            for (int32_t k = 0; k < requests.getCount(); ++k)
                if (requests[k] == r) {
                    requests.remove(k);
                    break;
                }
            delete r;
            continue;
        }
        // Only a request whose object still exists gets here; it is dropped without an error. With
        // a request time of 10.0 and a limit of 2.0, that happens on the first pass with the clock
        // above 12.0.
        if (UIClock - r->requestTime > r->waitTimeout) {
            requests.remove(i);
            delete r;
            continue;
        }
        ++i;
    }
    // No path leaves the loop early, so the flag is cleared even after a failed request. Left set,
    // it would block every later pass.
    isUpdating = false;
    if (CError* err = initUpdateTimer()) {
        err = makeError(err, kPath, 81, fullName, emptyString);
        if (!firstError)
            return err;
        // One error can be returned, and the earliest wins; this one is destroyed, as nobody else
        // would free it.
        err->destroyAndDelete();
    }
    return firstError;
}

CError* CWindowOpener::openPopup(PopupRequest* request)
{
    auto* opener = dynamic_cast<CView*>(findObject(request->requester));
    // The requester may have gone while the request waited. That is no error; the caller drops the
    // request.
    if (!opener)
        return nullptr;
    CObject* child = nullptr;
    CEventParams attributes;
    attributes.assign(request->attributes);
    if (CError* err = opener->createChild(&child, request->templateName, request->childName, true, &attributes,
                                          nullptr)) {
        if (!request->showErrors)
            return makeError(err, kPath, 137, fullName, emptyString);
        // The error display takes the error over.
        opener->showErrorMessage(err, emptyString, true);
        return nullptr;
    }
    // What the events need is read from the child first. Their handlers may do anything to the new
    // popup, so child is not used after this.
    bool isPopup = child->getAttrBool("is-popup-window");
    CString childFullName = child->getFullName();
    CString window = child->getAttrString("window");
    if (isPopup && opener->rootCView)
        if (CObject* w = opener->findObject(opener->rootCView->getAttrString("window"))) {
            CEventParams p;
            p.at("opener").setText(opener->getFullName());
            p.at("popup").setText(childFullName);
            if (CError* err = w->runEvent("popup-changed", p))
                return makeError(err, kPath, 158, fullName, emptyString);
        }
    CEventParams p;
    p.at("is-popup").setInt(isPopup ? 1 : 0);
    p.at("window").setText(window);
    if (CError* err = opener->runEvent("popup-created", p))
        return makeError(err, kPath, 167, fullName, emptyString);
    return nullptr;
}

CError* CWindowOpener::initUpdateTimer()
{
    bool pending = requests.getCount() > 0;
    // Acts only when timer and need disagree: requests without a timer create one, a timer without
    // requests is released.
    if (pending == (updateTimer != nullptr))
        return nullptr;
    if (!pending) {
        // The timer's name is needed to stop listening, so this comes before the release. It may
        // run within the timer's own tick, since onUpdateTimer ends by calling this method.
        unlistenObject(updateTimer->getFullName(), "tick");
        updateTimer->sendReleaseChildBridged();
        updateTimer = nullptr;
        return nullptr;
    }
    CEventParams attrs;
    attrs.at("fps").setInt(getAttrInt("update-fps"));
    CObject* timer = nullptr;
    if (CError* err = createChild(&timer, getAttrString("timer-tag"), "update-timer", false, nullptr, &attrs))
        return makeError(err, kPath, 97, fullName, emptyString);
    updateTimer = dynamic_cast<CTimer*>(timer);
    // Each tick arrives as the command "update-timer", which registerAttrs binds to onUpdateTimer.
    listenObject(timer->getFullName(), "tick", "update-timer");
    return nullptr;
}

} // namespace tmb
