// The parts of object references shared by every target class: the target
// name, moving the event registrations, running commands with their errors
// logged, and the log lines of a missing target.

#include "Core/CTarget.h"

#include "Core/CError.h"

namespace tmb::targetsupport {

CString targetName(CObject* owner, const CString& attrName, const CString& path)
{
    // With an owner and an attribute name, the attribute's text is the answer even when it is
    // empty; path is not a fallback then.
    if (owner && !attrName.isEmpty())
        return owner->getAttrString(attrName);
    return path;
}

CString fullNameFor(CObject* owner, const CString& name)
{
    // moveRegistrations takes an empty name as a sign to skip that side, so a reference without a
    // target registers nothing.
    if (!owner || name.isEmpty())
        return CString();
    return owner->getFullPath(name);
}

void moveRegistrations(const CNameMap<CString>& events, CObject* fromOwner, const CString& fromName,
                       CObject* toOwner, const CString& toName)
{
    const bool unregister = fromOwner && !fromName.isEmpty();
    const bool reregister = toOwner && !toName.isEmpty();
    // Unregistering comes first for each event. When owner and name are the same on both sides,
    // the opposite order would remove the registration just made.
    for (auto* node = events.firstNode(); node; node = events.next(node)) {
        if (unregister)
            fromOwner->unlistenObject(fromName, node->key);
        if (reregister)
            toOwner->listenObject(toName, node->key, node->value);
    }
}

void unregisterAll(const CNameMap<CString>& events, CObject* owner, const CString& name)
{
    moveRegistrations(events, owner, name, nullptr, emptyString);
}

void runAndLog(CObject* receiver, const CString& command)
{
    if (CError* err = receiver->runEvent(command)) {
        logError(err);
        // The error is owned here once runEvent returns it, and it goes no further than the log.
        err->destroyAndDelete();
    }
}

const CString& viewAreaUpdateEvent()
{
    // Built on the first call and kept, so the returned reference stays valid between calls.
    static const CString name("view-area-update");
    return name;
}

const CString& requestViewAreaUpdatesCommand()
{
    static const CString name("request-view-area-updates");
    return name;
}

void logNotFound(const CString& name, const CString& attrName)
{
    logMessage(emptyString, "Target object not found: %s (attr: %s)", logArg(name), logArg(attrName));
}

void logOwner(const CObject* owner)
{
    logMessage(emptyString, "Owner: %s", logArg(owner->getFullName()));
}

void logNullUsage(const CObject* owner, const CString& name)
{
    logMessage(emptyString, "NULL pointer usage detected!");
    // CTarget::get also reports a reference that has no owner, and logOwner dereferences its
    // argument.
    if (owner)
        logOwner(owner);
    logMessage(emptyString, "ObjectName: %s", logArg(name));
}

} // namespace tmb::targetsupport
