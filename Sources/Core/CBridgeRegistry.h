#pragma once

#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

class CBridgeBase;

// The process-wide liveness registry of bridge bases: 64 buckets, each a lock
// and an ordered set of base addresses. A base is live while its address is
// in its bucket's set; a bridge touches its base only after finding it there
// under the bucket's lock.
//
// The registry is built on first use (the first base or bridge built during
// static initialisation builds it), so it outlives every static object that
// holds a base or a bridge. Once it has been destroyed at unload, instance()
// gives none and every base counts as dead.
class CBridgeRegistry {
public:
    static constexpr int32_t kBucketCount = 64;

    // The registry, or none after its destruction at unload.
    static CBridgeRegistry* instance();

    // The bucket of a base at that address.
    static int32_t bucketOf(const void* base)
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(base);
        return (int32_t)(((a >> 4) ^ (a >> 12) ^ (a >> 20) ^ (a >> 28)) & (kBucketCount - 1));
    }

    CCriticalSection& lockOf(const CBridgeBase* base) { return locks[bucketOf(base)]; }

    // Under the bucket's lock.
    void enterBase(const CBridgeBase* base);
    void removeBase(const CBridgeBase* base);
    bool isLive(const CBridgeBase* base);

    // The caller holds the bucket's lock.
    bool isLiveLocked(const CBridgeBase* base) const { return sets[bucketOf(base)].contains(base); }

    CBridgeRegistry(const CBridgeRegistry&) = delete;
    CBridgeRegistry& operator=(const CBridgeRegistry&) = delete;

private:
    CBridgeRegistry() = default;
    // Frees the sets, then deletes the locks (the last lock first).
    ~CBridgeRegistry();

    // The locks are built before the sets and destroyed after them.
    CCriticalSection locks[kBucketCount];
    CTreeSet<const CBridgeBase*> sets[kBucketCount];
};

} // namespace tmb
