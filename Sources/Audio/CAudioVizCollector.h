#pragma once

#include "Audio/CAudioParam.h"
#include "Audio/CAudioVizData.h"
#include "Core/CBridge.h"
#include "Core/CBridgeBase.h"
#include "Core/CNameMap.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Platform/CCriticalSection.h"

#include <atomic>
#include <cstdint>

namespace tmb {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioVizCollector;
class CAudioVizSlot;
class CAudioVizSlotManager;
class COutputStream;

// The records of one source waiting for the editor: a ring of at most
// kMaxRecords entries, oldest first. Meter records are written into the
// ring's own record objects, so posting them never allocates; other records
// are posted as heap objects that the queue then owns.
class CAudioVizQueue {
public:
    static constexpr int32_t kMaxRecords = 1024;

    CAudioVizQueue() = default;
    ~CAudioVizQueue();
    CAudioVizQueue(const CAudioVizQueue&) = delete;
    CAudioVizQueue& operator=(const CAudioVizQueue&) = delete;

    // Makes the storage; false when memory is short.
    bool allocate();
    bool isAllocated() const { return meters != nullptr; }
    int32_t getCount() const { return count; }
    // The record at index i (0: the oldest).
    const CAudioVizData* get(int32_t i) const;
    // The slot for a new meter record, the oldest record being dropped when
    // the ring is full. Its exportSlot is set to the own instance's.
    CAudioVizDataMeter* appendMeter();
    // Appends a heap record (the queue owns it from now on).
    void appendRecord(CAudioVizData* record);
    // Drops every record (heap records are deleted).
    void clear();

private:
    int32_t nextSlot();
    CAudioVizDataMeter* meters = nullptr; // kMaxRecords objects
    CAudioVizData** owned = nullptr;      // per slot: a heap record, or none
    int32_t head = 0;
    int32_t count = 0;
};

// The collector's entry for one source name. Its address is the source
// handle, valid for the collector's whole life.
struct CAudioVizSource {
    static constexpr int32_t kGroups = 8;

    CAudioVizCollector* owner = nullptr;
    CString name;
    int32_t listenerCount = 0;          // audio thread
    int32_t exportListenerTotal = 0;    // audio thread
    int32_t exportListeners[kGroups] = {};
    // The parameter switched on and off with the listeners: the source name
    // followed by "-enable". Found when the source is made, so that the audio
    // thread never builds a name or creates a parameter.
    CAudioParam* enableParam = nullptr;
    // Pending records: the audio thread posts into queues[active]; a packet
    // writer takes that queue and the posts go on into the other one. Both
    // guarded by the collector's queue lock while they are switched.
    CAudioVizQueue queues[2];
    int32_t active = 0;
    // The next source in the order of creation (the writer walks the chain
    // without taking the source lock).
    std::atomic<CAudioVizSource*> nextSource{nullptr};
};

// "audio:viz-collector": the audio-side end of the visualisation stream of
// one plug-in instance. Meter modules register their sources and post
// records on the audio thread; the editor's poll writes the pending records
// into a "viz-data" packet; listeners switch each source's meter on and off
// through its enable parameter once per block.
//
// The audio thread never waits for the editor: it takes the queue lock only
// to append a record, and the writer holds that lock only to switch each
// source's queue. Posting a meter record and applying listener changes do
// not allocate after the source and the change lists exist.
class CAudioVizCollector : public CObject, public CBridgeBase {
public:
    static constexpr int32_t kGroups = CAudioVizSource::kGroups;

    // Follows the export-slot parameter: the slots are registered again at
    // the next block, the titles as soon as the changing thread has left its
    // parameter locks.
    class CExportSlotParamListener : public CBridge {
    public:
        explicit CExportSlotParamListener(CAudioVizCollector* owner) : owner(owner) {}
        ~CExportSlotParamListener() override;
        void onNotify(const CBridgeNotify* record) override;
        CAudioVizCollector* owner;
    };
    // Follows a parameter the slot titles are made of.
    class CNameParamListener : public CBridge {
    public:
        explicit CNameParamListener(CAudioVizCollector* owner) : owner(owner) {}
        ~CNameParamListener() override;
        void onNotify(const CBridgeNotify* record) override;
        CAudioVizCollector* owner;
    };

    CAudioVizCollector() = default;
    ~CAudioVizCollector() override;

    using CObject::operator new;
    using CObject::operator delete;

    CError* init() override;
    void done() override;

    static CObject* create(CClassInfo* info);

    // The handle of a source name (8-bit and UTF-16 forms of one name give
    // one handle); never none. Made on first use, kept for good.
    CAudioVizSource* acquireSource(const CString& name);
    // Listener changes, applied at the next updateEnables.
    void addSourceListener(CAudioVizSource* source);
    void removeSourceListener(CAudioVizSource* source);
    // Once per block on the audio thread, right before the parameter events
    // are flushed: switches sources on at their first listener and off when
    // the last one leaves.
    void updateEnables();
    // Audio thread: queues a meter record of the source (at most 1024 per
    // source, the oldest dropped). Never allocates.
    void postMeter(CAudioVizSource* source, int32_t channel, int32_t group, int32_t band, double time,
                   double value1, double value2);
    // Queues a record the caller made; the collector owns it in every case.
    // Meter records are copied into the source's own storage (and the heap
    // record deleted); others are kept as they are.
    void postData(CAudioVizSource* source, CAudioVizData* record);
    // The "viz-data" payload: the stream position, a block per source with
    // pending records, int32 0. Takes every pending record out, also on
    // failure.
    CError* writeVizData(COutputStream& stream);
    // One source block: count, name, the framed records.
    CError* writeSourceBlock(COutputStream& stream, const CString& name, const CAudioVizQueue& records);
    // Drops every pending record (listener counts and enables stay).
    void clearData();
    // The export-slot names: an empty list while no slot is exported.
    CError* writeExportSlotNames(COutputStream& stream);
    // Export-slot listening: without an export-slot manager only the local
    // bookkeeping of the change is kept.
    void listenExportSlot(int32_t slot, const CString& name);
    void unlistenExportSlot(int32_t slot, const CString& name);
    // (Re)claims the slots of the channel groups (audio thread, or init).
    void updateSlotRegistration();
    // Rebuilds the titles of this instance's slots.
    void updateSlotNames();
    // Called by the parameter listeners, inside a parameter's setter (its
    // lock and the parameter collector's notification lock held): the
    // titles read other parameters under their locks, so they are rebuilt
    // once the thread has left its parameter locks, never inside the
    // notification. Changes that arrive before that rebuild runs share it.
    void scheduleSlotNames();
    // One export-slot block: a source block of one record.
    CError* writeExportSlotData(COutputStream& stream, const CString& name, const CAudioVizData& record);

    CAudioVizSlotManager* getSlotManager() const { return slotManager; }
    int32_t getInstanceKey() const { return instanceKey; }
    // The slot a group exports into (-1 none) and whether it holds it.
    int32_t getGroupSlot(int32_t group) const { return slotIndex[group]; }
    bool holdsGroupSlot(int32_t group) const { return heldSlots[group] != nullptr; }

    // Inspection.
    CAudioEnv* getEnv() const { return env; }
    int32_t getListenerCount(const CAudioVizSource* source) const { return source->listenerCount; }
    // The export listener changes of this instance's editor (slot, delta) of
    // a name, for inspection.
    int32_t getExportListenerDelta(const CString& name, int32_t slot);

private:
    struct ListenerChange {
        CAudioVizSource* source;
        int32_t delta;
    };
    using ChangeList = CSmallArray<ListenerChange, 8>;
    struct ExportChange {
        int32_t slot;
        int32_t delta;
    };
    using ExportChangeList = CSmallArray<ExportChange, 4>;

    void changeListener(CAudioVizSource* source, int32_t delta);
    // A listener change d of group g on the source of a name (export side).
    void applyExportListenerChange(const CString& name, int32_t group, int32_t delta);
    void updateExportEnables();
    // The slot a record of the group is copied into: another instance
    // listens to the source there; none otherwise.
    CAudioVizSlot* exportSlotOf(const CAudioVizSource* source, int32_t group) const;
    CError* writeExportData(COutputStream& stream);
    void releaseExport();
    // The value of a parameter for a group, rounded (0 without definition).
    static int32_t groupNumber(CAudioParam* param, int32_t group);
    void setEnable(CAudioVizSource* source, double value);
    void exportListenerChange(int32_t slot, const CString& name, int32_t delta);

    // Links.
    CAudioParamDef* enableDef = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* paramCollector = nullptr;

    // The locks, each guarding what its comment names.
    CCriticalSection flagLock{4000};     // the slot-changed flag
    CCriticalSection listenerLock{4000}; // incoming listener changes
    CCriticalSection sourceLock{4000};   // the source map
    CCriticalSection queueLock{4000};    // the sources' queue switching
    CCriticalSection exportLock{4000};   // the export listener changes
    // Serialises packet writers (the editor threads), never taken by the
    // audio thread.
    CCriticalSection writerLock{4000};

    CNameMap<CAudioVizSource*> sources;             // owning
    std::atomic<CAudioVizSource*> firstSource{nullptr};
    CAudioVizSource* lastSource = nullptr;          // source lock

    // Listener changes: the editor appends to incoming; updateEnables swaps
    // the two lists under the listener lock and works through its own.
    ChangeList changeLists[2];
    ChangeList* incoming = &changeLists[0];
    ChangeList* applying = &changeLists[1];

    CNameMap<ExportChangeList*> exportChanges;       // export lock; owning
    bool slotChanged = false;                        // flag lock

    // The export side; none of it while "export-slot-param" is empty.
    CAudioVizSlotManager* slotManager = nullptr;
    int32_t instanceKey = 0;
    int32_t namesVersionSeen = -1;
    int32_t slotIndex[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};
    CAudioVizSlot* heldSlots[kGroups] = {};
    int32_t heldSlotCount = 0;
    CNameMap<ExportChangeList*> exportListeners;     // editor thread; owning
    CAudioParam* exportSlotParam = nullptr;
    CAudioParam* groupNamesParam = nullptr;
    CAudioParam* instanceNameParam = nullptr;
    CAudioParam* exportColorParam = nullptr;
    CExportSlotParamListener* slotParamListener = nullptr;
    CNameParamListener* nameListeners[3] = {};
    // The pending title rebuild: queued at most once at a time.
    struct SlotNamesTask : CAudioParamLockHolder::DeferredTask {
        CAudioVizCollector* owner = nullptr;
    };
    SlotNamesTask slotNamesTask;
    std::atomic<bool> slotNamesQueued{false};
    static void runSlotNamesTask(CAudioParamLockHolder::DeferredTask* task);
};

} // namespace tmb
