#pragma once

#include <cstdint>

namespace tmb {

// A lock-free singly linked LIFO list of free blocks (the interlocked list of
// the original platform). The head carries a change counter beside the pointer
// and both are swapped together with a 16-byte compare-and-swap, so a pop that
// races with a pop and re-push of the same entry (ABA) cannot corrupt the list.
// An entry's first 8 bytes are its link. A pop may read the link of an entry
// that another thread has just taken off the list, so entries must stay mapped
// memory for the life of the list (the allocator never returns pooled blocks).
struct SListEntry {
    SListEntry* next;
};

struct alignas(16) SListHeader {
    SListEntry* head;
    uint64_t tag; // incremented by every change of the head
};

void initSList(SListHeader* list);
void pushSList(SListHeader* list, SListEntry* entry);
// Pushes a chain of entries already linked from first to last (last->next is
// overwritten) with one swap; first becomes the head.
void pushSListChain(SListHeader* list, SListEntry* first, SListEntry* last);
SListEntry* popSList(SListHeader* list); // null when the list is empty

} // namespace tmb
