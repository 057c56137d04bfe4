#include "UI/CUIEventBridge.h"

#include "Core/CSystem.h"
#include "Platform/CFPGuard.h"
#include "UI/CStdEventBridge.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocPostEvent{"/libtmb/Sources/UI/CUIEventBridge", 153};
constexpr CErrorLocation kLocDeliverEvent{"/libtmb/Sources/UI/CUIEventBridge", 188};

} // namespace

CUIEventBridge::CUIEventBridge(CStdEventBridge* owner) : owner(owner)
{
    // The user data is set once the window exists; a bridge message seen
    // before that is ignored by the procedure.
    window = createPlatformWindow(&CUIEventBridge::bridgeWindowProc, nullptr);
    if (window)
        setPlatformWindowUserData(window, this);
}

CUIEventBridge::~CUIEventBridge()
{
    // No post can be in progress or start after this.
    retireEventBridge(this);
    PlatformWindow gone;
    {
        CCriticalSectionLock hold(lock);
        gone = window;
        window = nullptr;
    }
    // Also from another thread than the window's: it then receives nothing
    // more, a delivery under way there is waited for (outside the lock, which
    // the delivery takes), and the window goes at its thread's next pump.
    if (gone)
        destroyPlatformWindow(gone);
    // Events still queued never run.
    queue.clear();
}

CError* CUIEventBridge::postEvent(const CEventParams& params)
{
    // The message is posted under the lock: a failed post takes its entry
    // out again before anyone can see it, and the destructor, which takes the
    // window out under the lock before destroying it, never runs while a
    // post uses it.
    CCriticalSectionLock hold(lock);
    int32_t id = nextId;
    auto* node = queue.findOrInsert(id);
    node->value.assign(params);
    nextId = (int32_t)((uint32_t)nextId + 1u); // wraps like a 32-bit register
    if (CError* err = CSystem::sendEvent(window, MsgBridgeEvent, id)) {
        queue.erase(node);
        return passError(err, kLocPostEvent);
    }
    return nullptr;
}

CError* CUIEventBridge::deliverEvent(int32_t id)
{
    CEventParams params;
    {
        CCriticalSectionLock hold(lock);
        auto* node = queue.find(id);
        if (!node)
            return nullptr;
        params.assign(node->value);
        queue.erase(node);
    }
    // No lock is held while the event runs: the handler may post to this
    // bridge again or send events.
    return passError(owner->runBridgedEvent(params), kLocDeliverEvent);
}

int32_t CUIEventBridge::getQueuedCount()
{
    CCriticalSectionLock hold(lock);
    return queue.getCount();
}

intptr_t CUIEventBridge::bridgeWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam,
                                          intptr_t lParam)
{
    CFPGuard guard;
    auto* bridge = static_cast<CUIEventBridge*>(getPlatformWindowUserData(window));
    if (bridge && message == MsgBridgeEvent) {
        if (CError* err = bridge->deliverEvent((int32_t)(uint32_t)(uintptr_t)lParam)) {
            logError(err);
            err->destroyAndDelete();
        }
        return 0;
    }
    // Every other message, and a bridge message before the window knows its
    // bridge, gets the default handling.
    return defaultPlatformWindowProc(window, message, wParam, lParam);
}

} // namespace tmb
