#include "Core/CBridgeBase.h"

#include "Core/CBridge.h"
#include "Core/CBridgeRegistry.h"
#include "Core/CSmallArray.h"

namespace tmb {

namespace {

using BridgeSet = CTreeSet<CBridge*>;

// The bridge of the set with the lowest address above after (the lowest of
// all when from the start), or none.
CBridge* nextBridge(const BridgeSet& set, const CBridge* after, bool fromStart)
{
    uintptr_t limit = reinterpret_cast<uintptr_t>(after);
    BridgeSet::Node* best = nullptr;
    for (BridgeSet::Node* n = set.getRoot(); n;) {
        if (fromStart || reinterpret_cast<uintptr_t>(n->key) > limit) {
            best = n;
            n = set.leftOf(n);
        } else {
            n = set.rightOf(n);
        }
    }
    return best ? best->key : nullptr;
}

} // namespace

CBridgeBase::CBridgeBase()
{
    if (CBridgeRegistry* registry = CBridgeRegistry::instance())
        registry->enterBase(this);
}

CBridgeBase::~CBridgeBase()
{
    detachBridges();
}

void CBridgeBase::detachBridges()
{
    if (detached)
        return;
    detached = true;
    // From here on no bridge will reach this base.
    if (CBridgeRegistry* registry = CBridgeRegistry::instance())
        registry->removeBase(this);
    // Take the registrations out under the own lock, then let go of each
    // bridge under its lock alone: no bridge lock is ever taken while the
    // base's lock is held. A registered bridge cannot finish a disconnect or
    // its destruction before its dying base has let go of it (it waits for
    // that), so the bridges collected here stay valid.
    CSmallArray<CBridge*, 16> bridges;
    {
        CCriticalSectionLock hold(bridgeLock);
        bridgeMap.forEach([&bridges](int64_t, BridgeSet& set) {
            set.forEach([&bridges](CBridge* bridge, CEmpty&) { bridges.append(bridge); });
        });
        bridgeMap.clear();
    }
    for (CBridge* bridge : bridges) {
        CCriticalSectionLock bridgeHold(bridge->lock);
        if (bridge->base == this) {
            bridge->base = nullptr;
            bridge->registered = false;
        }
    }
}

int64_t CBridgeBase::translateKey(int64_t key)
{
    return key;
}

void CBridgeBase::addBridge(CBridge* bridge, int64_t key)
{
    CCriticalSectionLock hold(bridgeLock);
    bridgeMap.findOrInsert(key)->value.findOrInsert(bridge);
}

void CBridgeBase::removeBridge(CBridge* bridge, int64_t key)
{
    CCriticalSectionLock hold(bridgeLock);
    auto* entry = bridgeMap.find(key);
    if (!entry)
        return;
    if (auto* node = entry->value.find(bridge))
        entry->value.erase(node);
    if (entry->value.isEmpty())
        bridgeMap.erase(entry);
}

void CBridgeBase::notify(const CBridgeNotify* record)
{
    int64_t key = record ? record->key : 0;
    CCriticalSectionLock hold(bridgeLock);
    // The set is looked up again after every callback, so a callback that
    // (against the rules) changes the registrations on this thread, or
    // notifies again, never leaves this loop on a freed node.
    CBridge* last = nullptr;
    bool fromStart = true;
    for (;;) {
        auto* entry = bridgeMap.find(key);
        if (!entry)
            return;
        CBridge* bridge = nextBridge(entry->value, last, fromStart);
        if (!bridge)
            return;
        bridge->onNotify(record);
        last = bridge;
        fromStart = false;
    }
}

int32_t CBridgeBase::getKeyCount()
{
    CCriticalSectionLock hold(bridgeLock);
    return bridgeMap.getCount();
}

int32_t CBridgeBase::getBridgeCount(int64_t key)
{
    CCriticalSectionLock hold(bridgeLock);
    auto* entry = bridgeMap.find(key);
    return entry ? entry->value.getCount() : 0;
}

} // namespace tmb
