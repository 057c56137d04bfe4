#pragma once

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>
#include <functional>

namespace tmb {

class COutputStream;

// One queued export: a record copy with the readers that took it. A meter
// copy lives in the item itself; other records are heap records the item
// owns. Items are recycled through their slot's spare chain, so that a
// steady stream of meter copies takes no memory and frees none.
struct CAudioVizSlotItem : CCheckedObject {
    double time = 0.0;
    CAudioVizData* record = nullptr; // &meter, or an owned heap record
    CAudioVizDataMeter meter;
    CSmallArray<int32_t, 8> takers;
    int32_t expectedReaders = 0;
    CAudioVizSlotItem* next = nullptr;     // newer; the next spare on the spare chain
    CAudioVizSlotItem* previous = nullptr; // older

    ~CAudioVizSlotItem();
    // Deletes an owned heap record and forgets the readers.
    void reset();
};

// The exported record copies of one source name, oldest at the head.
struct CAudioVizSlotQueue {
    CAudioVizSlotItem* head = nullptr;
    CAudioVizSlotItem* tail = nullptr;

    ~CAudioVizSlotQueue();
    void unlink(CAudioVizSlotItem* item);
};

// One of the 48 export slots.
class CAudioVizSlot {
public:
    using CountMap = CNameMap<int32_t>;
    using QueueMap = CNameMap<CAudioVizSlotQueue*>;

    CAudioVizSlot() = default;
    ~CAudioVizSlot();
    CAudioVizSlot(const CAudioVizSlot&) = delete;
    CAudioVizSlot& operator=(const CAudioVizSlot&) = delete;

    int32_t index = 0;
    CCriticalSection dataLock{4000};
    bool isFree = true;
    int32_t claimKey = -1;
    CCriticalSection listenerLock{4000};
    CountMap* pendingDeltas = nullptr;  // listener lock
    CountMap* listenerCounts = nullptr; // the claiming instance only
    QueueMap* queues = nullptr;         // data lock
    CAudioVizSlotItem* spareItems = nullptr; // data lock: recycled items
    int32_t spareCount = 0;                  // data lock

    void destroyQueues();
    // With the data lock held: an item from the spare chain (a new one when
    // the chain is empty), and an item given back to it.
    CAudioVizSlotItem* takeItemLocked();
    void recycleItemLocked(CAudioVizSlotItem* item);
    // The most items the spare chain keeps.
    static constexpr int32_t kMaxSpareItems = 4096;
};

// The process-wide registry of export slots through which instances of one
// process share their meter data.
class CAudioVizSlotManager {
public:
    static constexpr int32_t kSlotCount = 48;
    // How long an export waits for its readers, in seconds of the
    // exporter's stream time.
    static constexpr double kPurgeSeconds = 0.75;

    CAudioVizSlotManager();
    ~CAudioVizSlotManager();
    CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
    CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

    // The manager (made on first use) and a new instance key (1, 2, ...).
    static CAudioVizSlotManager* join(int32_t& instanceKey);
    // The manager, when one was made.
    static CAudioVizSlotManager* get();

    // Slot operations; an index outside 0 .. 47 names no slot.
    CAudioVizSlot* claimSlot(int32_t index, int32_t key);
    static void releaseSlot(CAudioVizSlot* slot);
    static void clearSlotData(CAudioVizSlot* slot);
    static void postRecord(CAudioVizSlot* slot, const CString& source, CAudioVizData* record, double time,
                           int32_t expectedReaders);
    // Posts a copy of a meter record (kept in a recycled item: no allocation
    // once the slot's queue of the source exists and items were recycled).
    static void postMeter(CAudioVizSlot* slot, const CString& source, const CAudioVizDataMeter& meter,
                          double time, int32_t expectedReaders);
    static void purgeSlot(CAudioVizSlot* slot, double position);
    // Hands the records this reader has not taken to the writer, newest
    // first; the writer's error ends the walk.
    static CError* collectRecords(CAudioVizSlot* slot, const CString& source, int32_t readerKey,
                                  const std::function<CError*(const CAudioVizData&)>& writer);
    void listenSlot(int32_t index, const CString& source);
    void unlistenSlot(int32_t index, const CString& source);
    static CAudioVizSlot::CountMap* takeListenerDeltas(CAudioVizSlot* slot);
    static void mergeListenerDeltas(CAudioVizSlot* slot, const CAudioVizSlot::CountMap& deltas);
    static CAudioVizSlot::CountMap* getListenerCounts(CAudioVizSlot* slot) { return slot->listenerCounts; }
    bool setSlotName(int32_t index, const CString& name, int32_t ownerKey);
    bool setSlotNames(const CTreeMap<int32_t, CString>& names, int32_t ownerKey);
    int32_t getNamesVersion();
    CError* writeSlotNames(COutputStream& stream);

    CAudioVizSlot* getSlot(int32_t index) { return index >= 0 && index < kSlotCount ? &slots[index] : nullptr; }
    // The names lock, which the collector holds while it tells its
    // interface base that the names changed.
    CCriticalSection& getNamesLock() { return namesLock; }

private:
    void changeListener(int32_t index, const CString& source, int32_t delta);
    static void appendItemLocked(CAudioVizSlot* slot, const CString& source, CAudioVizSlotItem* item, double time,
                                 int32_t expectedReaders);

    CCriticalSection namesLock{4000};
    int32_t namesVersion = 0;
    CString names[kSlotCount];
    int32_t ownerKeys[kSlotCount];
    CAudioVizSlot slots[kSlotCount];
    int32_t instanceCounter = 0;
};

} // namespace tmb
