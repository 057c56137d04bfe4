/*
 * Passes visualisation records from posting code to readers through numbered slots held by one
 * manager for the process. Each slot keeps a queue per source: posting appends at the tail,
 * collecting walks back from it, and an item is recycled once enough readers have had it or it has
 * grown too old. The slot's dataLock guards queues, spare items and claims, listenerLock guards
 * pending listener changes, and namesLock guards the slot names. Methods ending in Locked expect
 * dataLock to be held already.
 */
#include "Audio/CAudioVizSlotManager.h"

#include "Audio/CAudioVizData.h"
#include "Core/COutputStream.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocNamesCount{"/libtmb/Sources/Audio/CAudioVizSlotManager", 280};
constexpr CErrorLocation kLocNamesIndex{"/libtmb/Sources/Audio/CAudioVizSlotManager", 286};
constexpr CErrorLocation kLocNamesName{"/libtmb/Sources/Audio/CAudioVizSlotManager", 287};

// The process-wide state: the creation lock and the manager, destroyed
// with the module.
struct ManagerHolder {
    CCriticalSection lock{4000};
    // Stays null until the first join.
    CAudioVizSlotManager* manager = nullptr;
    ~ManagerHolder() { delete manager; }
};

ManagerHolder& holder()
{
    // A function-local static is built on first use, and C++ makes that safe between threads, so
    // the lock exists before anyone can take it.
    static ManagerHolder state;
    return state;
}

void deleteCounts(CAudioVizSlot::CountMap*& map)
{
    delete map;
    map = nullptr;
}

} // namespace

// ---- items and queues ---------------------------------------------------------------

CAudioVizSlotItem::~CAudioVizSlotItem()
{
    reset();
}

// The record is owned by the item unless it is the embedded meter, which must not be deleted. The
// links are simply cleared without mending the neighbours, so an item has to be unlinked from its
// queue first.
void CAudioVizSlotItem::reset()
{
    if (record != &meter)
        delete record;
    record = nullptr;
    takers.resize(0);
    expectedReaders = 0;
    next = previous = nullptr;
}

CAudioVizSlotQueue::~CAudioVizSlotQueue()
{
    while (head) {
        CAudioVizSlotItem* item = head;
        // The head moves on before the delete, because the link is gone with the item.
        head = item->next;
        delete item;
    }
    tail = nullptr;
}

// Takes the item out without freeing it. At either end, head or tail moves instead of a
// neighbour's link; for a sole item both become null. The item must belong to this queue.
void CAudioVizSlotQueue::unlink(CAudioVizSlotItem* item)
{
    if (item->previous)
        item->previous->next = item->next;
    else
        head = item->next;
    if (item->next)
        item->next->previous = item->previous;
    else
        tail = item->previous;
    item->next = item->previous = nullptr;
}

// ---- slots ------------------------------------------------------------------------------

CAudioVizSlot::~CAudioVizSlot()
{
    destroyQueues();
    deleteCounts(pendingDeltas);
    deleteCounts(listenerCounts);
    while (spareItems) {
        CAudioVizSlotItem* item = spareItems;
        spareItems = item->next;
        delete item;
    }
    spareCount = 0;
}

CAudioVizSlotItem* CAudioVizSlot::takeItemLocked()
{
    CAudioVizSlotItem* item = spareItems;
    if (!item)
        return new CAudioVizSlotItem();
    spareItems = item->next;
    --spareCount;
    // The link still points into the spare list. appendItemLocked doesn't set next on a new item,
    // so a leftover value would chain spare items behind the queue's tail.
    item->next = nullptr;
    return item;
}

void CAudioVizSlot::recycleItemLocked(CAudioVizSlotItem* item)
{
    // The record is released now, even if the item itself is kept for reuse. This must come before
    // the item is linked into the spare list, since reset clears next.
    item->reset();
    if (spareCount >= kMaxSpareItems) {
        delete item;
        return;
    }
    item->next = spareItems;
    spareItems = item;
    ++spareCount;
}

void CAudioVizSlot::destroyQueues()
{
    if (!queues)
        return;
    // The map holds plain pointers, so the queues are deleted one by one before the map. With the
    // pointer null afterwards, the next post builds a new map.
    for (auto* node = queues->firstNode(); node; node = queues->next(node))
        delete node->value;
    delete queues;
    queues = nullptr;
}

// ---- manager ----------------------------------------------------------------------------

CAudioVizSlotManager::CAudioVizSlotManager()
{
    for (int32_t i = 0; i < kSlotCount; ++i) {
        // -1 marks a slot name without an owner; setSlotNames puts it back when an owner drops a
        // slot.
        ownerKeys[i] = -1;
        slots[i].index = i;
    }
}

CAudioVizSlotManager::~CAudioVizSlotManager() = default;

CAudioVizSlotManager* CAudioVizSlotManager::join(int32_t& instanceKey)
{
    ManagerHolder& state = holder();
    CCriticalSectionLock hold(state.lock);
    if (!state.manager)
        state.manager = new CAudioVizSlotManager();
    // The counter is raised under the creation lock, so two instances joining at once get
    // different keys.
    instanceKey = ++state.manager->instanceCounter;
    return state.manager;
}

CAudioVizSlotManager* CAudioVizSlotManager::get()
{
    ManagerHolder& state = holder();
    CCriticalSectionLock hold(state.lock);
    // Null as long as nobody has joined; unlike join, this doesn't create the manager.
    return state.manager;
}

CAudioVizSlot* CAudioVizSlotManager::claimSlot(int32_t index, int32_t key)
{
    CAudioVizSlot* slot = getSlot(index);
    if (!slot)
        return nullptr;
    // Test and claim happen under one lock, so two callers can't both win the same slot. A null
    // result means a slot that doesn't exist or is already taken.
    CCriticalSectionLock hold(slot->dataLock);
    if (!slot->isFree)
        return nullptr;
    slot->isFree = false;
    slot->claimKey = key;
    return slot;
}

void CAudioVizSlotManager::releaseSlot(CAudioVizSlot* slot)
{
    if (!slot)
        return;
    CCriticalSectionLock hold(slot->dataLock);
    slot->isFree = true;
    slot->claimKey = -1;
    // The listener counts stay with the slot for its next owner.
    slot->destroyQueues();
}

// Drops the queued records like releaseSlot, but the slot remains claimed.
void CAudioVizSlotManager::clearSlotData(CAudioVizSlot* slot)
{
    if (!slot)
        return;
    CCriticalSectionLock hold(slot->dataLock);
    slot->destroyQueues();
}

// Takes over the record in every case, deleting it at once when there is no slot. The caller must
// not use it afterwards, as a reader or a purge may free it.
void CAudioVizSlotManager::postRecord(CAudioVizSlot* slot, const CString& source, CAudioVizData* record,
                                      double time, int32_t expectedReaders)
{
    if (!slot) {
        delete record;
        return;
    }
    CCriticalSectionLock hold(slot->dataLock);
    CAudioVizSlotItem* item = slot->takeItemLocked();
    item->record = record;
    appendItemLocked(slot, source, item, time, expectedReaders);
}

void CAudioVizSlotManager::postMeter(CAudioVizSlot* slot, const CString& source, const CAudioVizDataMeter& meter,
                                     double time, int32_t expectedReaders)
{
    if (!slot)
        return;
    CCriticalSectionLock hold(slot->dataLock);
    CAudioVizSlotItem* item = slot->takeItemLocked();
    CAudioVizDataMeter& copy = item->meter;
    copy.channel = meter.channel;
    copy.group = meter.group;
    copy.band = meter.band;
    copy.time = meter.time;
    copy.exportSlot = meter.exportSlot;
    copy.value1 = meter.value1;
    copy.value2 = meter.value2;
    // Pointing at the item's own member saves a heap record, and it is how reset knows not to
    // delete it. The caller keeps its meter.
    item->record = &copy;
    appendItemLocked(slot, source, item, time, expectedReaders);
}

void CAudioVizSlotManager::appendItemLocked(CAudioVizSlot* slot, const CString& source, CAudioVizSlotItem* item,
                                            double time, int32_t expectedReaders)
{
    if (!slot->queues)
        slot->queues = new CAudioVizSlot::QueueMap();
    // A source seen for the first time has a null value in its node and gets its queue here.
    auto* node = slot->queues->findOrInsert(source);
    if (!node->value)
        node->value = new CAudioVizSlotQueue();
    CAudioVizSlotQueue* queue = node->value;
    item->time = time;
    item->expectedReaders = expectedReaders;
    // Items stand in the order of posting, whatever their times are.
    item->previous = queue->tail;
    if (queue->tail)
        queue->tail->next = item;
    else
        queue->head = item;
    queue->tail = item;
}

void CAudioVizSlotManager::purgeSlot(CAudioVizSlot* slot, double position)
{
    if (!slot)
        return;
    CCriticalSectionLock hold(slot->dataLock);
    if (!slot->queues)
        return;
    double limit = position - kPurgeSeconds;
    for (auto* node = slot->queues->firstNode(); node; node = slot->queues->next(node)) {
        CAudioVizSlotQueue* queue = node->value;
        // The scan stops at the first item that isn't older than the limit, so an old item behind
        // a newer one waits until that one has gone. An item exactly at the limit stays.
        while (queue->head && queue->head->time < limit) {
            CAudioVizSlotItem* item = queue->head;
            queue->unlink(item);
            slot->recycleItemLocked(item);
        }
    }
}

// Hands the reader what it hasn't had yet, newest first. A missing slot or source counts as
// success with nothing to write. The writer runs under dataLock and must not change this slot's
// queues, since the walk goes on using the item; it must not keep the record's reference either,
// as the item may be recycled right after the call.
CError* CAudioVizSlotManager::collectRecords(CAudioVizSlot* slot, const CString& source, int32_t readerKey,
                                             const std::function<CError*(const CAudioVizData&)>& writer)
{
    if (!slot)
        return nullptr;
    CCriticalSectionLock hold(slot->dataLock);
    if (!slot->queues)
        return nullptr;
    auto* node = slot->queues->find(source);
    if (!node)
        return nullptr;
    CAudioVizSlotQueue* queue = node->value;
    CAudioVizSlotItem* item = queue->tail;
    while (item) {
        bool taken = false;
        for (int32_t key : item->takers)
            if (key == readerKey)
                taken = true;
        // Newer items are visited first, so the first one this reader has already taken marks
        // where its earlier pass began.
        if (taken)
            break;
        if (CError* e = writer(*item->record))
            return e;
        // Fetched beforehand because recycling clears the item's links.
        CAudioVizSlotItem* older = item->previous;
        // The current reader is counted by the +1. With 2 expected readers, the first is noted (0
        // + 1) and the second frees the item (1 + 1). With 0 expected the test never holds, and
        // the item stays until it is purged or its queue is destroyed.
        if (item->takers.getCount() + 1 == item->expectedReaders) {
            queue->unlink(item);
            slot->recycleItemLocked(item);
        } else {
            item->takers.append(readerKey);
        }
        item = older;
    }
    return nullptr;
}

void CAudioVizSlotManager::changeListener(int32_t index, const CString& source, int32_t delta)
{
    CAudioVizSlot* slot = getSlot(index);
    if (!slot)
        return;
    CCriticalSectionLock hold(slot->listenerLock);
    if (!slot->pendingDeltas)
        slot->pendingDeltas = new CAudioVizSlot::CountMap();
    auto* node = slot->pendingDeltas->find(source);
    if (!node) {
        slot->pendingDeltas->findOrInsert(source)->value = delta;
    } else if (node->value + delta == 0) {
        slot->pendingDeltas->erase(node);
    } else {
        node->value += delta;
    }
}

void CAudioVizSlotManager::listenSlot(int32_t index, const CString& source)
{
    changeListener(index, source, 1);
}

void CAudioVizSlotManager::unlistenSlot(int32_t index, const CString& source)
{
    changeListener(index, source, -1);
}

CAudioVizSlot::CountMap* CAudioVizSlotManager::takeListenerDeltas(CAudioVizSlot* slot)
{
    if (!slot)
        return nullptr;
    CCriticalSectionLock hold(slot->listenerLock);
    CAudioVizSlot::CountMap* taken = slot->pendingDeltas;
    // The caller now owns the map and has to delete it; the next change starts a new one. The lock
    // is thus held only for the swap, not while the deltas are worked through.
    slot->pendingDeltas = nullptr;
    return taken;
}

// Takes no lock itself, so the caller must keep other threads away from listenerCounts. The deltas
// are left unchanged and still belong to the caller. A count of 2 with a delta of -1 becomes 1,
// and with -2 its entry is removed.
void CAudioVizSlotManager::mergeListenerDeltas(CAudioVizSlot* slot, const CAudioVizSlot::CountMap& deltas)
{
    if (!slot)
        return;
    for (auto* node = deltas.firstNode(); node; node = deltas.next(node)) {
        if (!slot->listenerCounts)
            slot->listenerCounts = new CAudioVizSlot::CountMap();
        auto* count = slot->listenerCounts->find(node->key);
        if (!count)
            slot->listenerCounts->findOrInsert(node->key)->value = node->value;
        else if (count->value + node->value == 0)
            slot->listenerCounts->erase(count);
        else
            count->value += node->value;
    }
}

bool CAudioVizSlotManager::setSlotName(int32_t index, const CString& name, int32_t ownerKey)
{
    if (index < 0 || index >= kSlotCount)
        return false;
    CCriticalSectionLock hold(namesLock);
    // The owner changes even if the text is the same, but that alone neither raises the version
    // nor returns true.
    ownerKeys[index] = ownerKey;
    if (names[index] == name)
        return false;
    names[index] = name;
    ++namesVersion;
    return true;
}

// The list is the owner's complete set, so its slots missing from it are cleared first. If owner 7
// holds slots 1 and 2 and sends 2 (unchanged) and 3, slot 1 is emptied, 2 is skipped and 3 is
// assigned; the version rises once for the whole call.
bool CAudioVizSlotManager::setSlotNames(const CTreeMap<int32_t, CString>& newNames, int32_t ownerKey)
{
    CCriticalSectionLock hold(namesLock);
    int32_t changes = 0;
    for (int32_t i = 0; i < kSlotCount; ++i) {
        if (ownerKeys[i] == ownerKey && !newNames.find(i)) {
            ownerKeys[i] = -1;
            names[i] = CString();
            ++changes;
        }
    }
    for (auto* node = newNames.firstNode(); node; node = newNames.next(node)) {
        int32_t i = node->key;
        if (i < 0 || i >= kSlotCount)
            continue;
        // Unlike in setSlotName, a change of owner with equal text counts as a change here.
        if (ownerKeys[i] == ownerKey && names[i] == node->value)
            continue;
        ownerKeys[i] = ownerKey;
        names[i] = node->value;
        ++changes;
    }
    if (changes == 0)
        return false;
    ++namesVersion;
    return true;
}

int32_t CAudioVizSlotManager::getNamesVersion()
{
    CCriticalSectionLock hold(namesLock);
    return namesVersion;
}

CError* CAudioVizSlotManager::writeSlotNames(COutputStream& stream)
{
    // Held over both passes, so the count written first matches the entries that follow. With
    // names in slots 0 and 5 the stream gets 2, then 0 and its name, then 5 and its name.
    CCriticalSectionLock hold(namesLock);
    int32_t count = 0;
    for (int32_t i = 0; i < kSlotCount; ++i)
        if (!names[i].isEmpty())
            ++count;
    if (CError* e = stream.writeInt32(count))
        return passError(e, kLocNamesCount);
    for (int32_t i = 0; i < kSlotCount; ++i) {
        if (names[i].isEmpty())
            continue;
        if (CError* e = stream.writeInt32(i))
            return passError(e, kLocNamesIndex);
        if (CError* e = stream.writeString(names[i]))
            return passError(e, kLocNamesName);
    }
    return nullptr;
}

} // namespace tmb
