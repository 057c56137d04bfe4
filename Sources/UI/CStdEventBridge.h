#pragma once

#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"

namespace tmb {

class CUIEventBridge;

// The object that owns an event bridge (factory type "ui:ui-event-bridge";
// the top object "ui" of the editor tree). Every object below it that owns no
// bridge of its own uses it: events sent to them on the thread that created
// this object run at once, events sent on any other thread are posted here
// and run later on this object's thread. It declares no attributes and only
// the default command "release-child-bridged".
class CStdEventBridge : public CObjectEventBridgeHandler, public CObject {
public:
    CStdEventBridge() = default;
    // Destroys the bridge first (its queued events never run), then the
    // object.
    ~CStdEventBridge() override;

    // Runs one posted event on this object's thread: finds the listener by
    // its full name and object id and runs its command with the parameters.
    // A listener that is gone or was replaced (other id) drops the event.
    virtual CError* runBridgedEvent(CEventParams& params);

    // Creator of "ui:ui-event-bridge": makes the bridge on the calling thread
    // and records that thread; the only code that sets eventBridge,
    // eventBridgeThreadId and inheritsEventBridge.
    static CObject* create(CClassInfo* info);

    CUIEventBridge* getUIEventBridge() const { return uiEventBridge; }

private:
    CUIEventBridge* uiEventBridge = nullptr;
};

} // namespace tmb
