#pragma once

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamEvent.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CBridgeBase.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

class CAudioExtParamHostBridge;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamEventList;
class CAudioParamFilter;
class CAudioParamRegistry;
class CAudioParamUndoStep;
struct CAudioParamListener;

// The context of one change, passed unchanged into nested changes.
struct CAudioParamSetContext {
    CAudioParamUndoStep* undo = nullptr;          // records the change, or none
    CAudioParamEventList* eventList = nullptr;    // collects the events, or none: post to the collector
    bool isDirect = false;                        // straight into the audio-thread structures
    double time = 0.0;                            // seconds; an offset from the block start when queued
    // Made on the audio thread (a queued change for the next flush): the
    // collector then takes a list and an event from what it recycles and
    // leaves the posting side's clean-up, which frees, to the other threads.
    bool fromAudioThread = false;
};

// The lock scope of a parameter operation. The outermost holder of a scope
// takes the parameter's lock (or none, when the caller already holds it and
// only wants the deferrals collected); inner holders point at the outermost
// one. Host automation reported from change notices is deferred to the
// outermost holder and runs after it has left its lock, once per target and
// index with the last value.
class CAudioParamLockHolder {
public:
    // A deferred automateParameter call.
    struct Deferred {
        CAudioExtParamHostBridge* target;
        int32_t index;
        double value;
    };

    // Fields, in declaration order.
    CAudioParamLockHolder* root = nullptr; // the outermost holder, none when this is it
    CCriticalSection* lock = nullptr;      // the lock this (outermost) holder took, or none
    CSmallArray<Deferred, 2> deferred;     // used on the outermost holder only
    CAudioParam* param = nullptr;          // the parameter the scope is on
    bool released = false;

    // Opens a scope on param. With no outer holder: an outermost holder that
    // enters param's lock (takeLock, the default) or takes no lock (the caller
    // holds it already). With an outer holder: an inner holder of the same
    // scope; no lock is entered.
    CAudioParamLockHolder(CAudioParam* param, CAudioParamLockHolder* outer, bool takeLock = true);
    // Releases the scope when that has not been done.
    ~CAudioParamLockHolder();
    CAudioParamLockHolder(const CAudioParamLockHolder&) = delete;
    CAudioParamLockHolder& operator=(const CAudioParamLockHolder&) = delete;

    // Ends the scope: an outermost holder leaves its lock, then runs the
    // deferred calls in order and empties the list. Runs once.
    void release();
    // Queues automateParameter (index, value) on target in the outermost
    // holder: a later call for the same target and index replaces the value.
    void defer(CAudioExtParamHostBridge* target, int32_t index, double value);

    // --- added for registries: work deferred until the thread holds no parameter lock
    // A task that must not run inside a parameter's lock because it takes a
    // registry's program or parameter-map lock (a rename of the current
    // program, an enumerated selection). The caller allocates it from the
    // pools; run receives it and disposes of it.
    struct DeferredTask {
        void (*run)(DeferredTask* task) = nullptr;
        DeferredTask* next = nullptr;
    };
    // Runs the task at once when the calling thread holds no parameter lock
    // through a holder; otherwise queues it on the thread, and the queued
    // tasks run in order once the thread has left its last such lock (after
    // that holder's deferred host calls).
    static void deferUntilUnlocked(DeferredTask* task);
    // --- end of the registries block

    bool isOutermost() const { return root == nullptr; }
    CAudioParamLockHolder* getOutermost() { return root ? root : this; }
};

// The record handed to the bridges registered under a parameter on the
// collector, after every change of that parameter. source is the change's
// originator, key the parameter (CAudioParamCollector::keyOf).
struct CAudioParamChangeNotice : CBridgeNotify {
    CAudioParam* param = nullptr;
    const CAudioParamChange* change = nullptr;
    CAudioParamLockHolder* holder = nullptr;

    const void* getOriginator() const { return source; }
};

// The listener records of one parameter: pages of 16, at most 32 pages.
struct CAudioParamListenerPool {
    static constexpr int32_t kPageSize = 16;
    static constexpr int32_t kMaxPages = 32;
    CAudioParamListener* pages[kMaxPages] = {};
    int32_t pageCount = 0;
    int32_t recordCount = 0; // records the pages provide
    CAudioParamListener* freeChain = nullptr;
};

// The run-time object of one parameter of a plug-in instance: values for
// every channel group and element, defaults, the values the audio thread has
// applied, and the links a change spreads through. Owned by the collector,
// which keeps it inside the node of its name map; never copied or moved.
// Every change goes through setValues under the parameter's lock.
class CAudioParam {
public:
    // Group number standing for every group.
    static constexpr int32_t kGroupAll = 9999;

    // Fields, in declaration order. (P): guarded by lock; (A): audio thread.
    CCriticalSection lock{4000};
    CAudioParamCollector* collector = nullptr;    // none until the first look-up completes
    CAudioParamInfo info;                         // (P)
    const CString* fullName = nullptr;            // the collector's map key; none: empty
    CAudioParamStorage values;                    // (P)
    CAudioParamStorage defaults;                  // (P)
    CSmallArray<CAudioParamFilter*, 4> filters;   // (P) not owned
    CAudioParamListenerPool listenerPool;         // (A)
    CAudioParamListener* listeners = nullptr;     // (A) newest first
    CAudioParamStorage audioValues;               // (A)
    CAudioParamEventList blockEvents;             // (A)
    uint32_t blockMark = 0xFFFFFFFFu;             // (A) never marked yet
    CAudioParamRegistry* enumRegistry = nullptr;  // (P)
    CCriticalSection linkLock{4000};
    CSmallArray<CAudioParam*, 4> linkedNames;     // guarded by linkLock; not owned

    CAudioParam();
    ~CAudioParam();
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    const CString& getFullName() const { return fullName ? *fullName : emptyString; }
    CAudioParamCollector* getCollector() const { return collector; }
    bool isDefined() const { return info.defined; }
    // The parameter's format (from its definition).
    CAudioParamFormat getFormat() const;

    // The central setter: gap fill, write (with undo recording), event,
    // enumerated registry, notification, filters.
    void setValues(const CAudioParamChange& change, CAudioParamLockHolder* holder,
                   const CAudioParamSetContext& context);
    // Takes a definition record and resets the parameter to its defaults;
    // nothing changes when the same definition is applied again.
    void applyDef(const CAudioParamInfo& def, CAudioParamLockHolder* holder, const CAudioParamSetContext& context);
    // Stores a text in one element of a text parameter.
    void setText(int32_t group, int32_t element, const CString& text, const void* originator,
                 CAudioParamUndoStep* undo, CAudioParamEventList* eventList);
    // The text of one element of a text parameter; empty for any other.
    // Takes no lock.
    CString getElementText(int32_t group, int32_t element) const;
    // Attaches a filter that takes this parameter as a source and runs it for
    // all groups and then every group (the caller holds this lock).
    void addFilter(CAudioParamFilter* filter, double time);
    // Removes the first occurrence of a filter (the caller holds this lock).
    void removeFilter(CAudioParamFilter* filter);
    // Sets every linked preset-name parameter that does not read "User" in
    // group to "User" (the caller holds this parameter's lock).
    void setLinkedNamesToUser(int32_t group, CAudioParamUndoStep* undo);
    // Adds / removes a linked preset-name parameter (registries).
    void addLinkedName(CAudioParam* nameParam);
    void removeLinkedName(CAudioParam* nameParam);

    // Makes sure the parameter has its definition (the caller holds the
    // lock): the first remap pair whose orig begins the full name leads,
    // through new + the rest of the name, to a definition object under the
    // shared root, which is applied. False when none is found.
    bool ensureDef(const CAudioParamRemapList& remap, CAudioParamLockHolder* holder,
                   const CAudioParamSetContext& context);

    // Reads of the current values (the caller holds the lock, or accepts a
    // racy read): element e of group g, falling back to the default row.
    // Values of element e start at the returned pointer (elementSize values);
    // none when the storage holds no values.
    const double* getElementValues(int32_t group, int32_t element) const;

    // The float64 holding an item id, rounded half away from zero.
    static int32_t roundId(double value);

    // --- defaults and preset entries (CAudioParamDefaults.cpp)
    // Sets one element (element >= 0), one group (element -1) or every group
    // (group < 0) to the default values; useFirstDefault takes the default
    // of group 0, element 0 for a single element.
    void resetToDefaults(int32_t group, int32_t element, CAudioParamLockHolder* holder,
                         const CAudioParamSetContext& context, bool useFirstDefault);
    // Sets a scope to the definition's defaults (for parameters a preset
    // does not contain, and entries that hold no values).
    void resetElementsToDefaults(int32_t group, int32_t element, bool replacing, CAudioParamLockHolder* holder,
                                 const CAudioParamSetContext& context);
    // Writes the parameter into a preset entry: the definition's full name
    // without its first prefixLength characters, then the storage record of
    // one group or of every group (-1). Errors are logged; the block receives
    // what was written.
    void save(CByteBlock& block, CAudioParamLockHolder* holder, int32_t group, int32_t prefixLength);
    // Reads a preset entry into the current values (every group: -1; one
    // group, or 9999, with one element or all of them: -1) or into the
    // default values. An entry that does not read whole changes nothing.
    CError* load(const CByteBlock& block, CAudioParamLockHolder* holder, bool intoDefaults,
                 const CAudioParamSetContext& context, int32_t group, int32_t element, bool replacing);

private:
    // The event, enumerated registry, notification and filters of a change
    // that load has already written into the values.
    void raiseLoadedChange(const CAudioParamChange& change, CAudioParamLockHolder* scope,
                           const CAudioParamSetContext& context, bool callEnumRegistry);
    // --- end defaults and preset entries
};

} // namespace tmb
