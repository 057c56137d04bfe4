#include "Core/CBridge.h"

#include "Core/CBridgeRegistry.h"

#include <thread>

namespace tmb {

CBridge::CBridge()
{
    // Builds the registry before any bridge exists, so that it outlives the
    // static objects that hold bridges.
    (void)CBridgeRegistry::instance();
}

CBridge::~CBridge()
{
    CCriticalSectionLock hold(lock);
    leaveBaseLocked();
}

void CBridge::leaveBaseLocked()
{
    for (;;) {
        if (!base || !registered)
            return;
        CBridgeRegistry* registry = CBridgeRegistry::instance();
        if (!registry) {
            // Unload: the registry is gone, every base counts as dead.
            registered = false;
            return;
        }
        {
            CCriticalSectionLock bucket(registry->lockOf(base));
            if (registry->isLiveLocked(base)) {
                base->removeBridge(this, key);
                registered = false;
                return;
            }
        }
        // The base has left the registry and is detaching its bridges on
        // another thread; it needs this lock to let go of this bridge.
        lock.leave();
        std::this_thread::yield();
        lock.enter();
    }
}

void CBridge::connect(CBridgeBase* newBase, int64_t askedKey)
{
    CCriticalSectionLock hold(lock);
    leaveBaseLocked();
    base = newBase;
    if (!newBase)
        return;
    CBridgeRegistry* registry = CBridgeRegistry::instance();
    if (!registry)
        return;
    CCriticalSectionLock bucket(registry->lockOf(newBase));
    if (!registry->isLiveLocked(newBase))
        return;
    key = newBase->translateKey(askedKey);
    newBase->addBridge(this, key);
    registered = true;
}

CBridgeBase* CBridge::getBase()
{
    CCriticalSectionLock hold(lock);
    return base;
}

int64_t CBridge::getKey()
{
    CCriticalSectionLock hold(lock);
    return key;
}

bool CBridge::isRegistered()
{
    CCriticalSectionLock hold(lock);
    return registered;
}

} // namespace tmb
