#include "Core/CObjectEventBridge.h"

#include "Core/CSystem.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"

#include <unistd.h>

namespace tmb {

namespace {

constexpr CErrorLocation kLocPostEvent{"/libtmb/Sources/UI/CUIEventBridge", 153};

// The process-wide set of live bridges. Its lock is held for the whole of a
// post made through postToEventBridge and while a bridge leaves the set, so
// a bridge never goes away under a post. Lock order: a notify server's event
// lock, then this lock, then a bridge's own lock, then the platform queue's.
struct LiveBridges {
    CTreeSet<const CObjectEventBridge*> bridges;
    CCriticalSection lock{4000};
};

LiveBridges& liveBridges()
{
    static LiveBridges live;
    return live;
}

} // namespace

CObjectEventBridge::CObjectEventBridge()
{
    LiveBridges& live = liveBridges();
    CCriticalSectionLock hold(live.lock);
    live.bridges.findOrInsert(this);
}

CObjectEventBridge::~CObjectEventBridge()
{
    retireEventBridge(this);
}

CError* postToEventBridge(CObjectEventBridge* bridge, const CEventParams& params)
{
    LiveBridges& live = liveBridges();
    CCriticalSectionLock hold(live.lock);
    if (!bridge || !live.bridges.contains(bridge)) {
        // The same refusal as a post to a window that no longer exists.
        return passError(CSystem::sendEvent(nullptr, MsgBridgeEvent, 0), kLocPostEvent);
    }
    return bridge->postEvent(params);
}

void retireEventBridge(CObjectEventBridge* bridge)
{
    LiveBridges& live = liveBridges();
    CCriticalSectionLock hold(live.lock);
    if (auto* node = live.bridges.find(bridge))
        live.bridges.erase(node);
}

bool isLiveEventBridge(const CObjectEventBridge* bridge)
{
    LiveBridges& live = liveBridges();
    CCriticalSectionLock hold(live.lock);
    return live.bridges.contains(bridge);
}

uint32_t getCurrentThreadId()
{
    return (uint32_t)::gettid();
}

} // namespace tmb
