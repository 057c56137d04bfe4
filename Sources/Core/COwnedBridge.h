#pragma once

#include "Core/CBridge.h"
#include "Core/CString.h"

namespace tmb {

class CObject;

// Runs one of the owner's commands (no parameters) later, on the thread of
// the event bridge of the owner or of its nearest ancestor that has one, with
// the owner's full name as the sender; nothing happens when there is none or
// no owner. Never runs the command on the calling thread: bridge callbacks
// use it to hand their work to the owner's thread.
void postOwnerCommand(CObject* owner, const CString& command);

// A bridge that belongs to an owner object (a member of it) and whose
// callback acts on that owner. The owner sets `owner` when it constructs the
// bridge (or just before connecting it); the bridge never changes it. The
// owner disconnects the bridge in its done step.
template <class T>
class COwnedBridge : public CBridge {
public:
    T* owner = nullptr;

    explicit COwnedBridge(T* ownerObject = nullptr) : owner(ownerObject) {}

protected:
    // Posts a command of the owner through its tree's event bridge.
    void postToOwner(const CString& command) { postOwnerCommand(owner, command); }
};

} // namespace tmb
