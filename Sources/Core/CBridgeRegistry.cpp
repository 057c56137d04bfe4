#include "Core/CBridgeRegistry.h"

#include <atomic>

namespace tmb {

namespace {

// Set when the registry has been destroyed at unload; constant-initialised so
// that it can be asked at any time.
constinit std::atomic<bool> registryGone{false};

} // namespace

CBridgeRegistry* CBridgeRegistry::instance()
{
    if (registryGone.load(std::memory_order_acquire))
        return nullptr;
    static CBridgeRegistry registry;
    return &registry;
}

CBridgeRegistry::~CBridgeRegistry()
{
    registryGone.store(true, std::memory_order_release);
    for (int32_t i = kBucketCount - 1; i >= 0; --i)
        sets[i].clear();
}

void CBridgeRegistry::enterBase(const CBridgeBase* base)
{
    CCriticalSectionLock hold(lockOf(base));
    sets[bucketOf(base)].findOrInsert(base);
}

void CBridgeRegistry::removeBase(const CBridgeBase* base)
{
    CCriticalSectionLock hold(lockOf(base));
    CTreeSet<const CBridgeBase*>& set = sets[bucketOf(base)];
    if (auto* node = set.find(base))
        set.erase(node);
}

bool CBridgeRegistry::isLive(const CBridgeBase* base)
{
    CCriticalSectionLock hold(lockOf(base));
    return isLiveLocked(base);
}

} // namespace tmb
