// The event members of CObject: listen registrations, sends, bridged runs,
// the deferred release of a child, and command dispatch by name.

#include "Core/CObject.h"

#include "Core/CNotifyServer.h"
#include "Core/CObjectEventBridge.h"

#include <climits>

namespace tmb {

namespace {

// The two overloads of sendEvent and of runEvent have locations of their own, so an error tells
// which overload it passed through.
constexpr CErrorLocation kLocReleaseChildBridgedCommand{"/libtmb/Sources/Core/CObject", 226};
constexpr CErrorLocation kLocRunEventParamHandler{"/libtmb/Sources/Core/CObject", 492};
constexpr CErrorLocation kLocRunEventPlainHandler{"/libtmb/Sources/Core/CObject", 496};
constexpr CErrorLocation kLocRunEventUnknown{"/libtmb/Sources/Core/CObject", 501};
constexpr CErrorLocation kLocRunEventNoParamsParamHandler{"/libtmb/Sources/Core/CObject", 523};
constexpr CErrorLocation kLocRunEventNoParamsPlainHandler{"/libtmb/Sources/Core/CObject", 527};
constexpr CErrorLocation kLocRunEventNoParamsUnknown{"/libtmb/Sources/Core/CObject", 532};
constexpr CErrorLocation kLocSendEvent{"/libtmb/Sources/Core/CObject", 876};
constexpr CErrorLocation kLocSendEventNoParams{"/libtmb/Sources/Core/CObject", 894};

const char* const kUnknownEvent = "@tmbstr_CObject_runEvent_UnknownEvent Unknown event '%1'.";

// Sets the three parameters that name the object that is to run a command.
void setListenerParams(CEventParams& params, const CObject* listener, const CString& commandName)
{
    params.at(CString("listener")).setString(listener->fullName);
    params.at(CString("listener-id")).setInt(listener->objectId);
    params.at(CString("listener-proc")).setString(commandName);
}

// The error of a post ends here, logged and destroyed, because the callers return void. A bridge
// that has left the live set thus costs a log entry and does not stop the caller.
void postAndLog(CObjectEventBridge* bridge, const CEventParams& params)
{
    if (CError* err = postToEventBridge(bridge, params)) {
        logError(err);
        err->destroyAndDelete();
    }
}

} // namespace

void CObject::registerAttrs(CClassInfo& info)
{
    // The text must stay equal to the one sendReleaseChildBridged posts as listener-proc, since
    // runEvent finds commands by name.
    TMB_COMMAND(info, CObject, "release-child-bridged", onReleaseChildBridged, kLocReleaseChildBridgedCommand);
}

// Resolves the handler name when listening starts, so an unknown name is logged and registers
// nothing. The map is keyed by sender, then by event: listening again to the same pair replaces
// the earlier entry in it.
void CObject::listenObject(const CString& senderFullName, const CString& eventName, const CString& handlerName)
{
    auto* command = classCommands ? classCommands->find(handlerName) : nullptr;
    if (!command) {
        logMessage(fullName, "Event handler '%s' not found in listenObject().", logArg(handlerName));
        return;
    }
    CCommandEntry entry = command->value;
    listens.findOrInsert(senderFullName)->value.findOrInsert(eventName)->value = entry;
    // An object not yet bound to a server keeps the entry in its own map only.
    if (notifyServer)
        notifyServer->addListener(this, entry, handlerName, senderFullName, eventName);
}

// A pair that is not in this object's own map ends the call early, so the server is asked to
// remove only what was found here.
void CObject::unlistenObject(const CString& senderFullName, const CString& eventName)
{
    auto* senderNode = listens.find(senderFullName);
    if (!senderNode)
        return;
    auto* eventNode = senderNode->value.find(eventName);
    if (!eventNode)
        return;
    senderNode->value.erase(eventNode);
    // A sender keeps its node only while it has events left. With two events registered, the first
    // unlisten leaves the node and the second erases it.
    if (senderNode->value.isEmpty())
        listens.erase(senderNode);
    if (notifyServer)
        notifyServer->removeListener(this, senderFullName, eventName);
}

// Without a server the event is dropped and the call still counts as a success; null therefore
// does not prove that anyone received it.
CError* CObject::sendEvent(const CString& eventName, CEventParams& params, bool force)
{
    if (!notifyServer)
        return nullptr;
    CError* err = notifyServer->sendEvent(fullName, eventName, params, force);
    return err ? makeError(err, kLocSendEvent, fullName, emptyString) : nullptr;
}

CError* CObject::sendEvent(const CString& eventName, bool force)
{
    if (!notifyServer)
        return nullptr;
    CEventParams params;
    CError* err = notifyServer->sendEvent(fullName, eventName, params, force);
    return err ? makeError(err, kLocSendEventNoParams, fullName, emptyString) : nullptr;
}

// Runs nothing itself: the command is queued with this object as the listener, and errors of the
// post are only logged.
void CObject::runEventBridged(const CString& sender, const CString& commandName, CEventParams& params)
{
    notifyListeners(this, sender, commandName, params);
}

// Writes sender, listener, listener-id and listener-proc into the caller's own map before posting,
// so values already under those names are overwritten. A null target, or one with no bridge owner
// above it, drops the command silently.
void CObject::notifyListeners(CObject* target, const CString& senderName, const CString& commandName,
                              CEventParams& params)
{
    uint32_t threadId = 0;
    CObjectEventBridge* bridge = nullptr;
    if (!target || !findEventBridgeOwner(target, &threadId, &bridge))
        return;
    params.at(CString("sender")).setString(senderName);
    setListenerParams(params, target, commandName);
    // Posted also on the bridge's own thread: the command runs after the
    // current message, never inside the caller.
    postAndLog(bridge, params);
}

// Asks the parent, as the listener, to release this object later, so the object is still intact
// when this call returns. An object without a parent does nothing.
void CObject::sendReleaseChildBridged()
{
    uint32_t threadId = 0;
    CObjectEventBridge* bridge = nullptr;
    // The search starts at the parent, because the command runs there; a bridge that this object
    // owns itself is passed over.
    if (!parent || !findEventBridgeOwner(parent, &threadId, &bridge))
        return;
    CEventParams params;
    params.at(CString("sender")).setString(fullName);
    // The id tells this object from a later one of the same full name.
    params.at(CString("sender-id")).setInt(objectId);
    setListenerParams(params, parent, CString("release-child-bridged"));
    postAndLog(bridge, params);
}

// Looks the object up again by name, because it may have gone between the post and this run; a
// missing object counts as done, not as an error.
CError* CObject::onReleaseChildBridged(CEventParams& params)
{
    CObject* object = findObject(params.at(CString("sender")).getString());
    if (!object)
        return nullptr;
    // A request that names the object's id releases only that object: a
    // newer object that took the name meanwhile stays.
    if (CAttrValue* id = params.findValue(CString("sender-id"))) {
        // Say an object with id 7 posts its request and goes, and one with id 9 takes its name: 7
        // differs from 9, so the newer one stays. A request without an id releases by name alone.
        if (id->getInt(INT32_MIN) != object->objectId)
            return nullptr;
    }
    // Never the receiving object or one of its ancestors: they are in use by
    // this very call.
    for (CObject* o = this; o; o = o->parent) {
        if (o == object)
            return nullptr;
    }
    release(object);
    return nullptr;
}

// Walks up from the object, itself included, to the first one that does not inherit its bridge,
// and hands out that one's thread id and bridge. Either output pointer may be null. When no owner
// is found the outputs stay untouched, so callers set them beforehand.
CObject* CObject::findEventBridgeOwner(CObject* object, uint32_t* threadId, CObjectEventBridge** bridge)
{
    for (CObject* o = object; o; o = o->parent) {
        if (!o->inheritsEventBridge) {
            if (threadId)
                *threadId = o->eventBridgeThreadId;
            if (bridge)
                *bridge = o->eventBridge;
            return o;
        }
    }
    return nullptr;
}

// Runs the command at once, inside the caller. A plain handler is called without the parameters,
// which are then ignored without an error.
CError* CObject::runEvent(const CString& commandName, CEventParams& params)
{
    auto* node = classCommands ? classCommands->find(commandName) : nullptr;
    if (!node)
        return makeError(nullptr, kLocRunEventUnknown, fullName, CString(kUnknownEvent), commandName);
    CCommandEntry entry = node->value;
    if (entry.takesParams) {
        CError* err = entry.paramHandler(this, params);
        // The object's name is read after the handler has returned, so a handler that reports an
        // error must leave this object alive.
        return err ? makeError(err, kLocRunEventParamHandler, fullName, emptyString) : nullptr;
    }
    CError* err = entry.plainHandler(this);
    return err ? makeError(err, kLocRunEventPlainHandler, fullName, emptyString) : nullptr;
}

CError* CObject::runEvent(const CString& commandName)
{
    auto* node = classCommands ? classCommands->find(commandName) : nullptr;
    if (!node)
        return makeError(nullptr, kLocRunEventNoParamsUnknown, fullName, CString(kUnknownEvent), commandName);
    CCommandEntry entry = node->value;
    if (entry.takesParams) {
        // A handler that wants parameters gets an empty map that ends with this call, so it must
        // not keep a reference to it.
        CEventParams params;
        CError* err = entry.paramHandler(this, params);
        return err ? makeError(err, kLocRunEventNoParamsParamHandler, fullName, emptyString) : nullptr;
    }
    CError* err = entry.plainHandler(this);
    return err ? makeError(err, kLocRunEventNoParamsPlainHandler, fullName, emptyString) : nullptr;
}

} // namespace tmb
