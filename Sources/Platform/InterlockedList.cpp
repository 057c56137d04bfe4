#include "Platform/InterlockedList.h"

namespace tmb {

namespace {

// The header as one 16-byte value: pointer in the low half, tag in the high.
typedef unsigned __int128 Pair __attribute__((may_alias));

static_assert(sizeof(SListHeader) == sizeof(Pair) && alignof(SListHeader) == 16);

inline Pair pack(SListEntry* head, uint64_t tag)
{
    return (Pair)(uint64_t)(uintptr_t)head | ((Pair)tag << 64);
}

inline SListEntry* headOf(Pair value)
{
    return (SListEntry*)(uintptr_t)(uint64_t)value;
}

inline uint64_t tagOf(Pair value)
{
    return (uint64_t)(value >> 64);
}

// A snapshot of the header. The two halves are read separately, tag first; a
// torn snapshot (the head changed between the two reads) carries an old tag,
// never equals the header, and only makes the following swap fail and retry.
inline Pair snapshot(SListHeader* list)
{
    uint64_t tag = __atomic_load_n(&list->tag, __ATOMIC_ACQUIRE);
    SListEntry* head = __atomic_load_n(&list->head, __ATOMIC_ACQUIRE);
    return pack(head, tag);
}

inline Pair swapHeader(SListHeader* list, Pair expected, Pair desired)
{
    // cmpxchg16b (-mcx16); a full barrier.
    return __sync_val_compare_and_swap(reinterpret_cast<Pair*>(list), expected, desired);
}

// Reads the link of the entry at the head. By the time of the read another
// thread may have popped that entry and be writing its memory as its own: the
// value read is then garbage, but the swap that follows fails because the tag
// moved on, so it is never used. That one read is a deliberate race; the thread
// sanitizer is told not to watch it (the swaps around it stay instrumented and
// carry the ordering between pushing and popping threads).
#if defined(__SANITIZE_THREAD__)
__attribute__((noinline, no_sanitize("thread")))
#else
inline
#endif
SListEntry* speculativeLink(SListEntry* entry)
{
    return __atomic_load_n(&entry->next, __ATOMIC_RELAXED);
}

} // namespace

void initSList(SListHeader* list)
{
    __atomic_store_n(&list->head, nullptr, __ATOMIC_RELAXED);
    __atomic_store_n(&list->tag, 0, __ATOMIC_RELEASE);
}

void pushSListChain(SListHeader* list, SListEntry* first, SListEntry* last)
{
    Pair old = snapshot(list);
    for (;;) {
        __atomic_store_n(&last->next, headOf(old), __ATOMIC_RELAXED);
        Pair seen = swapHeader(list, old, pack(first, tagOf(old) + 1));
        if (seen == old)
            return;
        old = seen;
    }
}

void pushSList(SListHeader* list, SListEntry* entry)
{
    pushSListChain(list, entry, entry);
}

SListEntry* popSList(SListHeader* list)
{
    Pair old = snapshot(list);
    for (;;) {
        SListEntry* head = headOf(old);
        if (!head)
            return nullptr;
        Pair seen = swapHeader(list, old, pack(speculativeLink(head), tagOf(old) + 1));
        if (seen == old)
            return head;
        old = seen;
    }
}

} // namespace tmb
