/*
 * Builds time-stamped copies of parameter changes and keeps them in ordered lists of counted
 * references. A change queued off the audio thread first goes through foldPending, which either
 * merges it into a pending event or unlinks the events it voids; when that returns false the
 * caller adds it with addEvent. Merging rewrites an event's values and item set in place, so it
 * relies on the event sitting in the pending list alone. Event blocks are recycled through a spare
 * list shared by the process, while each list recycles its own nodes.
 */
#include "Audio/CAudioParamEvent.h"

#include "Platform/InterlockedList.h"

#include <cmath>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TMB_POISON_SPARE_EVENTS 1
#else
#define TMB_POISON_SPARE_EVENTS 0
#endif

namespace tmb {

namespace {

// The spare event blocks: a lock-free list (ABA-safe), its length kept
// approximately, bounded so that a burst of changes does not keep its
// blocks for good. The blocks come from the pooled allocator, which never
// unmaps them, as the list requires.
constexpr int32_t kMaxSpareEvents = 1024;
// Constant initialisation makes both usable before any dynamic initialiser runs, so an event may
// be created or deleted that early.
constinit SListHeader spareEvents{nullptr, 0};
constinit std::atomic<int32_t> spareEventCount{0};

// Two pending times closer than this are the same time.
constexpr double kTimeEpsilon = 2.220446049250313e-16;

// Stands in for the item set of a change that names none.
const CAudioParamData& emptyItemSet()
{
    static const CAudioParamData set;
    return set;
}

// Values per element of a change's value array.
int32_t strideOf(const CAudioParamChange& change)
{
    return change.format.dataType == 0 ? change.format.elementSize : 1;
}

} // namespace

// ---- CAudioParamEvent ----------------------------------------------------------

CAudioParamEvent::CAudioParamEvent() : valueBuffer(inlineValues) {}

void* CAudioParamEvent::operator new(std::size_t size)
{
    if (SListEntry* entry = popSList(&spareEvents)) {
        spareEventCount.fetch_sub(1, std::memory_order_relaxed);
#if TMB_POISON_SPARE_EVENTS
        // The first 8 bytes are never poisoned, because the list keeps its link there while the
        // block is spare.
        ASAN_UNPOISON_MEMORY_REGION((uint8_t*)entry + 8, sizeof(CAudioParamEvent) - 8);
#endif
        return entry;
    }
    return allocMemory(size);
}

// The count is raised before the push and lowered only after a pop, so it is never below the real
// length and the list cannot exceed kMaxSpareEvents. Under contention it may briefly read too
// high, which merely sends a block back to the allocator although there was room.
void CAudioParamEvent::operator delete(void* block) noexcept
{
    if (!block)
        return;
    // Every event block has the event's size (the class is final).
    if (spareEventCount.fetch_add(1, std::memory_order_relaxed) < kMaxSpareEvents) {
#if TMB_POISON_SPARE_EVENTS
        ASAN_POISON_MEMORY_REGION((uint8_t*)block + 8, sizeof(CAudioParamEvent) - 8);
#endif
        pushSList(&spareEvents, (SListEntry*)block);
        return;
    }
    spareEventCount.fetch_sub(1, std::memory_order_relaxed);
    freeMemory(block);
}

int32_t CAudioParamEvent::getSpareBlockCount()
{
    return spareEventCount.load(std::memory_order_relaxed);
}

CAudioParamEvent::~CAudioParamEvent()
{
    if (valueBuffer != inlineValues)
        freeMemory(valueBuffer);
}

CAudioParamEvent* CAudioParamEvent::create(CAudioParam* param, const CAudioParamChange& source, double time)
{
    CAudioParamEvent* event = new CAudioParamEvent();
    event->time = time;
    event->param = param;
    event->change = source;
    // The assignment above copied the caller's pointers. Both are redirected here so that the
    // event never refers to the caller's memory, even when the count is 0 and nothing is written
    // below.
    event->change.values = nullptr;
    event->change.data = &event->items;
    int32_t count = source.count > 0 ? source.count : 0;
    if (count > 0) {
        event->reserveValues(count * strideOf(source), 0);
        event->writeElements(0, source.values, count, source.data);
        event->change.values = event->valueBuffer;
    }
    return event;
}

// Grows to exactly n values and never shrinks. Growing frees a previous pooled block, so pointers
// into the old buffer go stale; merge therefore sets change.values again at its end. With keep 0
// the old contents are lost.
void CAudioParamEvent::reserveValues(int32_t n, int32_t keep)
{
    if (n <= valueCapacity)
        return;
    double* block = (double*)allocMemory(sizeof(double) * (uint64_t)n);
    if (keep > 0)
        std::memcpy(block, valueBuffer, sizeof(double) * (size_t)keep);
    if (valueBuffer != inlineValues)
        freeMemory(valueBuffer);
    valueBuffer = block;
    valueCapacity = n;
}

// The ids are read out of the buffer, so this has to run before those elements are overwritten or
// moved; otherwise their items would stay in the set with nothing naming them.
void CAudioParamEvent::removeItemsOf(int32_t from, int32_t to)
{
    if (change.format.dataType == 0)
        return;
    for (int32_t e = from; e < to; ++e)
        items.removeItem(CAudioParamData::idFromValue(valueBuffer[e]));
}

// Does not grow the buffer: callers reserve room for at + count elements first. A null src writes
// zeros for float data and imports id 0 for each element otherwise.
void CAudioParamEvent::writeElements(int32_t at, const double* src, int32_t count, const CAudioParamData* data)
{
    int32_t stride = getStride();
    double* dst = valueBuffer + (size_t)at * (size_t)stride;
    if (change.format.dataType == 0) {
        if (src)
            std::memcpy(dst, src, sizeof(double) * (size_t)count * (size_t)stride);
        else
            std::memset(dst, 0, sizeof(double) * (size_t)count * (size_t)stride);
        return;
    }
    const CAudioParamData& from = data ? *data : emptyItemSet();
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = src ? CAudioParamData::idFromValue(src[i]) : 0;
        // The id stored is the one importItem returns for this event's own set, not the id the
        // source used.
        dst[i] = (double)items.importItem(id, from, change.format.dataType);
    }
}

bool CAudioParamEvent::accepts(const CAudioParamChange& next) const
{
    if (next.format != change.format)
        return false;
    // Widened to 64 bits so that adding a count to a first element cannot overflow. With this
    // event covering elements 4 to 7, a change starting at 8 is taken as an extension and one
    // starting at 9 leaves a gap. A non-replacing change starting at 1 needs at least 3 elements
    // to reach 4.
    const int64_t v = change.firstElement;
    const int64_t u = next.firstElement;
    if (u > v)
        return u <= v + change.count;
    return next.isReplacing || u + (next.count > 0 ? next.count : 0) >= v;
}

bool CAudioParamEvent::merge(const CAudioParamChange& next)
{
    // Refusing before anything is touched leaves the event unchanged, so the caller can still
    // queue the change separately.
    if (!accepts(next))
        return false;
    const int32_t v = change.firstElement;
    const int32_t b = change.count;
    const int32_t u = next.firstElement;
    const int32_t n = next.count > 0 ? next.count : 0;
    const int32_t o = getStride();

    // The change starts inside this event or right at its end, so the elements before it stay. For
    // v = 4, b = 4, u = 6, n = 4: w = 2 and c = 6, the items of positions 2 and 3 go, and the
    // count grows to 6. Were the change replacing with n = 1, c would be 3 and position 3 would be
    // dropped as well.
    if (u > v) {
        const int32_t w = u - v;
        const int32_t c = w + n;
        removeItemsOf(w, c < b ? c : b);
        if (c > b) {
            reserveValues(c * o, b * o);
            change.count = c;
        }
        writeElements(w, next.values, n, next.data);
        if (next.isReplacing) {
            if (c < b)
                removeItemsOf(c, b); // elements the replacing change drops
            change.count = c;
            change.isReplacing = true;
        }
    } else if (next.isReplacing) {
        // A replacing change that starts at or before this event leaves none of its elements, so
        // nothing is kept when the buffer grows.
        removeItemsOf(0, b);
        reserveValues(n * o, 0);
        change.firstElement = u;
        change.count = n;
        writeElements(0, next.values, n, next.data);
        change.isReplacing = true;
    } else {
        // Here d is how far the start moves down and c is the end of this event counted from the
        // new start. For v = 4, b = 4, u = 2, n = 4: d = 2, c = 6 and keepFrom = 2, so the last
        // two old elements move to positions 4 and 5 and the change fills 0 to 3.
        const int32_t d = v - u;
        const int32_t c = d + b;
        if (n < c) {
            // E reaches past N's end: N's elements, then E's from n - d on.
            const int32_t keepFrom = n - d;
            removeItemsOf(0, keepFrom);
            reserveValues(c * o, b * o);
            // The tail has to move before the new elements are written over it, and the two ranges
            // may overlap, hence memmove.
            std::memmove(valueBuffer + (size_t)n * o, valueBuffer + (size_t)keepFrom * o,
                         sizeof(double) * (size_t)(b - keepFrom) * o);
            writeElements(0, next.values, n, next.data);
            change.count = c;
        } else {
            removeItemsOf(0, b);
            reserveValues(n * o, 0);
            writeElements(0, next.values, n, next.data);
            change.count = n;
        }
        change.firstElement = u;
    }
    change.values = change.count > 0 ? valueBuffer : nullptr;
    return true;
}

void CAudioParamEvent::release()
{
    // The decrement that takes the last reference sees every write made
    // before the other releases (acquire-release), so the deletion is safe
    // whichever thread ends up doing it.
    if (dropRef())
        delete this;
}

// ---- CAudioParamEventList --------------------------------------------------------

CAudioParamEventList::~CAudioParamEventList()
{
    // The listed nodes live inside the pages, so the events have to be released before the pages
    // are freed.
    clear();
    for (int32_t p = 0; p < pageCount; ++p)
        freeMemory(pages[p]);
    pageCount = 0;
    nodeCount = 0;
    freeNodes = nullptr;
}

CAudioParamEventList::Node* CAudioParamEventList::takeNode()
{
    if (!freeNodes) {
        if (pageCount >= kMaxPages)
            return nullptr;
        // Each page is one node larger than all earlier ones together: with two pages (3 nodes)
        // the next holds 4, giving 7. Chaining from the last node down hands them out in address
        // order.
        const int32_t size = 1 << pageCount;
        Node* page = (Node*)allocMemory(sizeof(Node) * (uint64_t)size);
        for (int32_t i = size - 1; i >= 0; --i) {
            page[i].event = nullptr;
            page[i].next = freeNodes;
            freeNodes = page + i;
        }
        pages[pageCount++] = page;
        nodeCount = (1 << pageCount) - 1;
    }
    Node* node = freeNodes;
    freeNodes = node->next;
    return node;
}

bool CAudioParamEventList::append(CAudioParamEvent* event)
{
    Node* node = takeNode();
    if (!node)
        return false;
    // Taken only once a node is secured, so a failed append leaves the reference count alone.
    event->addRef();
    node->event = event;
    node->next = nullptr;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    return true;
}

CAudioParamEvent* CAudioParamEventList::addEvent(CAudioParam* param, const CAudioParamChange& change, double time)
{
    // The node comes first so that a full list fails before an event has been created.
    Node* node = takeNode();
    if (!node)
        return nullptr;
    CAudioParamEvent* event = CAudioParamEvent::create(param, change, time);
    node->event = event; // the event's first reference is the list's
    node->next = nullptr;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    return event;
}

namespace {

// Whether the elements of two changes of one group overlap.
bool overlaps(const CAudioParamChange& a, const CAudioParamChange& b)
{
    const int64_t aEnd = (int64_t)a.firstElement + (a.count > 0 ? a.count : 0);
    const int64_t bEnd = (int64_t)b.firstElement + (b.count > 0 ? b.count : 0);
    return a.firstElement < bEnd && b.firstElement < aEnd;
}

} // namespace

bool CAudioParamEventList::mergePending(CAudioParam* param, const CAudioParamChange& change, double time)
{
    if (change.group == CAudioParamChange::GroupAll)
        return false; // changes of all groups are never merged
    // The walk does not stop at the first match, because a later event can supersede or cancel it.
    // The predecessor is remembered with the candidate, since a singly linked list cannot unlink a
    // node without it.
    Node* candidate = nullptr;
    Node* beforeCandidate = nullptr;
    Node* previous = nullptr;
    for (Node* node = head; node; previous = node, node = node->next) {
        CAudioParamEvent* event = node->event;
        if (event->param != param)
            continue;
        if (event->change.group == CAudioParamChange::GroupAll) {
            // Merging moves the candidate to the end of the list, past this all-groups event,
            // which would bring back values that event overrides.
            if (candidate && candidate->event->time <= event->time)
                candidate = nullptr;
        } else if (event->change.group == change.group && std::fabs(event->time - time) <= kTimeEpsilon) {
            // A replacing change picks the last event of its group and time without asking
            // accepts; if merge then refuses it, the change is queued. Otherwise, with pending
            // events on elements 0 and 5, a change of element 0 is refused by the second, which
            // neither replaces nor overlaps, so the first stays the candidate.
            if (change.isReplacing || event->accepts(change)) {
                candidate = node;
                beforeCandidate = previous;
            } else if (event->change.isReplacing || overlaps(event->change, change)) {
                candidate = nullptr; // applying the change before this event would undo it
            }
        }
    }
    if (!candidate || !candidate->event->merge(change))
        return false;
    // The merged event moves to the end, where the change would have stood:
    // the list stays in the order of the latest change of each event, which
    // is the order the audio-side values take them in.
    if (candidate != tail) {
        if (beforeCandidate)
            beforeCandidate->next = candidate->next;
        else
            head = candidate->next;
        candidate->next = nullptr;
        tail->next = candidate;
        tail = candidate;
    }
    return true;
}

bool CAudioParamEventList::foldPending(CAudioParam* param, const CAudioParamChange& change, double time,
                                       CAudioParamEventList* superseded)
{
    // A replacing change that starts above element 0 goes to mergePending instead, because it
    // leaves the elements before its start in force.
    if (change.group == CAudioParamChange::GroupAll || (change.isReplacing && change.firstElement == 0)) {
        dropVoided(param, change, time, superseded);
        return false;
    }
    return mergePending(param, change, time);
}

void CAudioParamEventList::dropVoided(CAudioParam* param, const CAudioParamChange& change, double time,
                                      CAudioParamEventList* superseded)
{
    const bool all = change.group == CAudioParamChange::GroupAll;
    Node* previous = nullptr;
    for (Node* node = head; node;) {
        Node* next = node->next;
        CAudioParamEvent* event = node->event;
        // The tolerance matters only for small times: from 2.0 up, distinct doubles are at least
        // 4.4e-16 apart, so the test amounts to equality.
        const bool voided = event->param == param && std::fabs(event->time - time) <= kTimeEpsilon &&
                            (all || (event->change.group == change.group && event->change.format == change.format));
        if (!voided) {
            previous = node;
            node = next;
            continue;
        }
        // previous stays where it is after a removal, so a run of voided nodes unlinks correctly.
        // If the last node goes, tail falls back to previous, which is null once the list is
        // empty.
        if (previous)
            previous->next = next;
        else
            head = next;
        if (tail == node)
            tail = previous;
        node->event = nullptr;
        node->next = freeNodes;
        freeNodes = node;
        // Kept alive by superseded when given (its own reference), so that
        // dropping the list's reference frees nothing here.
        if (superseded)
            superseded->append(event);
        event->release();
        node = next;
    }
}

void CAudioParamEventList::clear()
{
    if (!head)
        return;
    for (Node* node = head; node; node = node->next) {
        node->event->release();
        node->event = nullptr;
    }
    // Splices the whole chain in front of the free nodes in one step, which relies on tail being
    // the last node reached from head.
    tail->next = freeNodes;
    freeNodes = head;
    head = nullptr;
    tail = nullptr;
}

void CAudioParamEventList::destroyAndDelete()
{
    // The destructor does the clearing and frees the pages. This is only for lists made with new,
    // and the pointer is dead afterwards.
    delete this;
}

int32_t CAudioParamEventList::getCount() const
{
    // Counted by walking the list, as nodeCount is the number of nodes allocated, not of events
    // listed.
    int32_t n = 0;
    for (Node* node = head; node; node = node->next)
        ++n;
    return n;
}

CAudioParamEvent* CAudioParamEventList::popFront()
{
    Node* node = head;
    if (!node)
        return nullptr;
    // When the last node leaves, tail must be reset too, or the next append would link behind a
    // node already in the free chain.
    head = node->next;
    if (!head)
        tail = nullptr;
    CAudioParamEvent* event = node->event;
    node->event = nullptr;
    node->next = freeNodes;
    freeNodes = node;
    return event;
}

} // namespace tmb
