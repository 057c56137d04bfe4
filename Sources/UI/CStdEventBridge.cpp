/*
 * Builds an object that owns an event bridge bound to the creating thread, and hands posted events
 * to their listeners. create fills the bridge fields before it binds the class info, and
 * runBridgedEvent wraps a listener's failure in an error that names this object.
 */
#include "UI/CStdEventBridge.h"

#include "UI/CUIEventBridge.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocRunBridgedEvent{"/libtmb/Sources/Core/CObject", 1854};

} // namespace

CObject* CStdEventBridge::create(CClassInfo* info)
{
    CStdEventBridge* object = new CStdEventBridge();
    object->uiEventBridge = new CUIEventBridge(object);
    object->eventBridgeThreadId = getCurrentThreadId();
    object->eventBridge = object->uiEventBridge;
    object->inheritsEventBridge = false;
    object->bindClassInfo(info);
    return object;
}

CStdEventBridge::~CStdEventBridge()
{
    // Nothing reaches the bridge through this object any more.
    eventBridge = nullptr;
    // eventBridge held this same pointer, so clearing it first keeps the base destructors from
    // seeing a dangling one.
    delete uiEventBridge;
    uiEventBridge = nullptr;
}

CError* CStdEventBridge::runBridgedEvent(CEventParams& params)
{
    CObject* listener = findObject(params.at(CString("listener")).getString());
    if (!listener)
        return nullptr;
    if (params.at(CString("listener-id")).getInt(0) != listener->objectId)
        return nullptr;
    // Copied: the command may change the parameters it is given.
    CString command = params.at(CString("listener-proc")).getString();
    CError* err = listener->runEvent(command, params);
    return err ? makeError(err, kLocRunBridgedEvent, fullName, emptyString) : nullptr;
}

} // namespace tmb
