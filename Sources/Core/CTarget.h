#pragma once

// A reference from one object of a tree to another, named by a fixed path or
// by one of the owner's attributes. Every access looks the target up afresh
// and checks its class; the last result is kept only to notice a change of
// target. Events that the target sends can be bound to commands of the owner.

#include "Core/CNameMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/Memory.h"

#include <type_traits>

namespace tmb {

// The parts that do not depend on the target's class (CTarget.cpp).
namespace targetsupport {

// The target name: the owner's attribute attrName read as text when there is
// an owner and attrName is set, otherwise path.
CString targetName(CObject* owner, const CString& attrName, const CString& path);
// The full name under which the bindings are registered for a target name
// (empty for an empty name).
CString fullNameFor(CObject* owner, const CString& name);
// Moves the registrations of every binding, in event-name order: each is
// unregistered from fromOwner under fromName and registered with toOwner under
// toName; an empty name (or no owner) on either side skips that half.
void moveRegistrations(const CNameMap<CString>& events, CObject* fromOwner, const CString& fromName,
                       CObject* toOwner, const CString& toName);
// Unregisters every binding from owner under name.
void unregisterAll(const CNameMap<CString>& events, CObject* owner, const CString& name);
// Runs a command without parameters; an error is logged and released.
void runAndLog(CObject* receiver, const CString& command);
// "view-area-update" and "request-view-area-updates".
const CString& viewAreaUpdateEvent();
const CString& requestViewAreaUpdatesCommand();
// The log lines of a missing target.
void logNotFound(const CString& name, const CString& attrName);
void logOwner(const CObject* owner);
void logNullUsage(const CObject* owner, const CString& name);

} // namespace targetsupport

template <class P>
class CTarget;

// T is a class of the tree (derived from CObject) or an interface that objects
// of the tree implement beside their CObject base. CTarget<CObject*> accepts
// every object.
template <class T>
class CTarget<T*> : public CCheckedObject {
public:
    CString attrName;                 // owner's attribute naming the target; empty: path names it
    CString changeEvent;              // command run on changeReceiver when the target changes
    CObject* changeReceiver = nullptr; // not owned
    bool isRequired = false;          // resolve logs a missing target
    CString resolvedName;             // full name the bindings are registered under
    T* cachedObject = nullptr;        // last look-up, compared by address only
    CNameMap<CString> events;         // target's event -> owner's command
    bool requestViewAreaUpdates = false;
    CString path;                     // fixed path, used when attrName is empty
    CObject* owner = nullptr;         // not owned

    CTarget() = default;

    // Copies the configuration and the bindings; registers nothing (the
    // source keeps its registrations), so resolvedName starts empty.
    CTarget(const CTarget& source)
        : attrName(source.attrName), changeEvent(source.changeEvent), changeReceiver(source.changeReceiver),
          isRequired(source.isRequired), cachedObject(source.cachedObject),
          requestViewAreaUpdates(source.requestViewAreaUpdates), path(source.path), owner(source.owner)
    {
        events.assign(source.events);
    }
    CTarget& operator=(const CTarget&) = delete;

    virtual ~CTarget() { unbindEvents(); }

    // Configures or reconfigures the reference. The registrations of the
    // bindings move from where they actually are (the previous owner, under
    // the name they were registered with) to the new owner and name.
    void setup(CObject* newOwner, const CString& newPath, const CString& newChangeEvent, CObject* newReceiver,
               const CString& newAttrName)
    {
        CObject* oldOwner = owner;
        CString oldName = resolvedName;
        attrName = newAttrName;
        changeEvent = newChangeEvent;
        changeReceiver = newReceiver ? newReceiver : newOwner;
        isRequired = false;
        cachedObject = nullptr;
        path = newPath;
        owner = newOwner;
        resolvedName = targetsupport::fullNameFor(owner, currentName());
        targetsupport::moveRegistrations(events, oldOwner, oldName, owner, resolvedName);
        if (!changeEvent.isEmpty() && changeReceiver) {
            CString command = changeEvent; // the command may set the reference up again
            targetsupport::runAndLog(changeReceiver, command);
        }
        requestAreaUpdates();
    }

    // Binds the target's event eventName to the owner's command handlerName
    // (replacing an earlier handler of the same event).
    void bindEvent(const CString& eventName, const CString& handlerName)
    {
        events.findOrInsert(eventName)->value = handlerName;
        CString name = currentName();
        if (owner && !name.isEmpty()) {
            CString fullName = targetsupport::fullNameFor(owner, name);
            if (fullName == resolvedName) {
                if (!resolvedName.isEmpty())
                    owner->listenObject(resolvedName, eventName, handlerName);
            } else {
                // The name attribute changed since the others were registered:
                // keep every binding under the one stored name.
                targetsupport::moveRegistrations(events, owner, resolvedName, owner, fullName);
                resolvedName = fullName;
            }
        }
        if (eventName == targetsupport::viewAreaUpdateEvent())
            requestViewAreaUpdates = true;
    }

    // The current target, or null (no owner, nothing at the name, or an
    // object of another class).
    T* resolve()
    {
        if (!owner) {
            if (isRequired)
                targetsupport::logNotFound(path, attrName);
            return nullptr;
        }
        T* result = toTarget(owner->findObject(currentName()));
        if (result != cachedObject) {
            cachedObject = result; // before the command, so a nested look-up sees no change
            onTargetChanged();
        }
        if (isRequired && !cachedObject) {
            targetsupport::logNotFound(currentName(), attrName);
            targetsupport::logOwner(owner);
        }
        return cachedObject;
    }

    // As resolve, for callers that expect the target; a null result is logged.
    T* get()
    {
        if (T* result = resolve())
            return result;
        targetsupport::logNullUsage(owner, currentName());
        return nullptr;
    }

    // Unregisters the bindings and returns to the constructed state.
    void unbindEvents()
    {
        if (!resolvedName.isEmpty()) {
            targetsupport::unregisterAll(events, owner, resolvedName);
            resolvedName = CString();
        }
        attrName = CString();
        changeEvent = CString();
        changeReceiver = nullptr;
        cachedObject = nullptr;
        isRequired = false;
        events.clear();
        requestViewAreaUpdates = false;
        path = CString();
        owner = nullptr;
    }

    // The change command and the area request after a change of target.
    void onTargetChanged()
    {
        if (!changeEvent.isEmpty() && changeReceiver) {
            CString command = changeEvent;
            targetsupport::runAndLog(changeReceiver, command);
        }
        requestAreaUpdates();
    }

private:
    CString currentName() const { return targetsupport::targetName(owner, attrName, path); }

    static T* toTarget(CObject* object)
    {
        if constexpr (std::is_same_v<T, CObject>)
            return object;
        else
            return dynamic_cast<T*>(object);
    }
    static CObject* toObject(T* target)
    {
        if constexpr (std::is_base_of_v<CObject, T>)
            return static_cast<CObject*>(target);
        else
            return dynamic_cast<CObject*>(target);
    }

    void requestAreaUpdates()
    {
        if (!requestViewAreaUpdates || !cachedObject)
            return;
        if (CObject* object = toObject(cachedObject))
            targetsupport::runAndLog(object, targetsupport::requestViewAreaUpdatesCommand());
    }
};

} // namespace tmb
