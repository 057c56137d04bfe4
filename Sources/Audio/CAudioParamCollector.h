#pragma once

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamEvent.h"
#include "Core/CBridgeBase.h"
#include "Core/CNameMap.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

class CAudioEnv;
class CAudioParamRegistry;
class CAudioParamStorage;

// The record by which a listener (a process's parameter binding) listens to
// one parameter: the queue it receives events in, its storage (given the
// parameter's format and default row when it attaches), the byte the
// collector sets whenever it queues an event, and the group and element
// filters (-1: every group / element).
struct CAudioParamListener {
    CAudioParam* param;
    CAudioParamEventList* queue;  // owned by the listener
    CAudioParamStorage* storage;  // owned by the listener
    uint8_t* dirty;
    int32_t group;
    int32_t element;
    CAudioParamListener* next;      // in the parameter's listener list
    CAudioParamListener* ownerNext; // the listener's own chain
};

// An entry of the alias map: the full name an alias stands for and the
// number of process definitions that registered it.
struct CAudioParamAlias {
    CString target;
    int32_t useCount = 0;
};

// The registry operations the collector and the parameters use. The registry
// class installs its table with setAudioParamRegistryOps when its factory row
// is registered; until then no object is a registry and registries are never
// offered parameters.
struct CAudioParamRegistryOps {
    // The object as a registry (checked cast), or none.
    CAudioParamRegistry* (*asRegistry)(CObject* object);
    // The registry as an object (for its full name).
    CObject* (*asObject)(CAudioParamRegistry* registry);
    bool (*isEnumerated)(CAudioParamRegistry* registry);
    // Length in characters of the hierarchy prefix, final full stop included.
    int32_t (*getPrefixLength)(CAudioParamRegistry* registry);
    bool (*addParam)(CAudioParamRegistry* registry, const CString& fullName, CAudioParam* param);
    int32_t (*applyInitialProgram)(CAudioParamRegistry* registry);
    // A parameter that selects a preset of an enumerated registry changed.
    void (*onEnumParamChange)(CAudioParamRegistry* registry, const CAudioParamChange& change,
                              const CAudioParamSetContext& context);
};
void setAudioParamRegistryOps(const CAudioParamRegistryOps* ops);
const CAudioParamRegistryOps* getAudioParamRegistryOps();

// "audio:param-collector": owns every parameter of an instance by full name,
// introduces parameters to the registries, is the bridge base on which host
// parameters and the interface layer listen to parameter changes (key: the
// parameter), and carries value changes from the host and user-interface
// threads to the audio thread, one block at a time.
class CAudioParamCollector : public CObject, public CBridgeBase {
public:
    using RegistryList = CSmallArray<CAudioParamRegistry*, 4>;

    // Fields, in declaration order.
    uint32_t blockCounter = 0;
    bool isBound = false;
    CAudioEnv* env = nullptr;                       // "env"; its lock guards pending
    CAudioParamEventList* pending = nullptr;        // guarded by env->lock
    CCriticalSection lock{4000};                    // params, registryMap, registries, isBound
    CNameMap<CAudioParam> params;                   // owning; parameters never move
    CTreeMap<int32_t, RegistryList*> registryMap;   // prefix length -> registries (lists owned)
    RegistryList registries;                        // longest prefix first
    CNameMap<CAudioParamAlias> aliasMap;            // processing graph's thread only
    CSmallArray<CAudioParam*, 4> touched;           // audio thread
    // The flush neither allocates nor frees in steady state. Lists: a flushed
    // pending list is cleared and kept (recycled); the next flush hands it
    // back to the posting side (the spare chain), where the next pending list
    // is taken from; surplus spares are deleted there, never on the audio
    // thread. Events: when a block ends, its events are kept alive by
    // retiring until the next flush hands them over (retired); the posting
    // side releases them (and so frees them) when it next queues a change.
    CAudioParamEventList* spare = nullptr;          // chain; guarded by env->lock
    CAudioParamEventList* recycled = nullptr;       // audio thread
    CAudioParamEventList* retiring = nullptr;       // audio thread
    CAudioParamEventList* retired = nullptr;        // guarded by env->lock

    // Stands in for the environment's lock when no environment is set.
    CCriticalSection ownQueueLock{4000};

    CAudioParamCollector() = default;
    ~CAudioParamCollector() override;

    // Both bases come from the pooled allocator.
    using CObject::operator new;
    using CObject::operator delete;

    CError* init() override;

    static CObject* create(CClassInfo* info);

    // The bridge key of a parameter.
    static int64_t keyOf(const CAudioParam* param) { return (int64_t)(intptr_t)param; }

    // The parameter of the full name, created on first use. Never fails.
    CAudioParam* getParam(const CString& fullName);
    // The parameter at the end of the name's alias chain.
    CAudioParam* getParamByAlias(const CString& fullName);
    // Whether the name has an alias entry whose target differs from it.
    bool isAlias(const CString& fullName) const;
    // The end of the alias chain of a name (the name itself without entry).
    CString resolveAlias(const CString& fullName) const;

    // Alias entries (processing graph, at set-up and tear-down). addAlias
    // finds or creates the entry, sets its target and counts one use; it
    // refuses (false, nothing changed) a target whose chain leads back to the
    // alias, so no chain ever loops. releaseAlias counts one use off and
    // removes the entry with its last use.
    bool addAlias(const CString& alias, const CString& target);
    void releaseAlias(const CString& alias);

    // Registries.
    CAudioParamRegistry* findRegistryByName(const CString& name);
    void addRegistry(CAudioParamRegistry* registry);
    void removeRegistry(CAudioParamRegistry* registry);
    int32_t bindRegistries();

    // Queues a change for the audio thread (pending), or, direct, hands it
    // to the audio-thread structures at once.
    // From the audio thread the posting side's clean-up (which frees ended
    // events) is left to the other threads.
    void enqueueEvent(CAudioParam* param, const CAudioParamChange& change, bool isDirect, double time,
                      bool fromAudioThread = false);
    // Hands a private event list over. When it becomes the pending list the
    // caller's reference is emptied; otherwise the caller still owns (and
    // destroys) it.
    void postEventList(CAudioParamEventList*& list);

    // Audio thread (or while processing cannot run).
    CAudioParamListener* addListener(CAudioParam* param, CAudioParamEventList* queue, CAudioParamStorage* storage,
                                     uint8_t* dirty, int32_t group, int32_t element);
    // Unlinks a listener record from its parameter and returns it to the pool.
    static void removeListener(CAudioParamListener* listener);
    // Once per host block, with the stream position of the block start.
    void flushEvents(double position);
    // Audio thread: drops a reference a listener queue held. The last
    // reference of an event is not dropped here but moved to the retiring
    // list, so that the event is freed on the posting side, never on the
    // audio thread.
    void releaseOnAudioThread(CAudioParamEvent* event);
    // Posting side (any thread but the audio thread): releases the events
    // the audio thread retired, as queuing a change does. The editor's
    // regular poll calls it, so that ended events are freed off the audio
    // thread also while nothing else is queued.
    void releaseRetired();

    // Whether a change passes a listener's group and element filters.
    static bool matches(const CAudioParamChange& change, int32_t group, int32_t element);

private:
    CCriticalSection& queueLock();
    // Offers a new parameter to the registries (the collector's lock held).
    void offerParam(const CString& fullName, CAudioParam* param);
    void rebuildRegistries();
    // The pending list, made (or reused) when missing; env->lock held.
    // The pending list (from the spare chain when there is none); with
    // releaseRetired the events the audio thread retired are released first.
    CAudioParamEventList* ensurePending(bool releaseRetired = true);
    // On the posting side, env->lock held: releases the events the audio
    // thread retired and deletes surplus spare lists.
    void releaseRetiredLocked();
    // Appends an event to the parameter's block list and to the queues of
    // matching listeners (audio thread).
    void deliver(CAudioParam* param, CAudioParamEvent* event);
    void markTouched(CAudioParam* param);
};

} // namespace tmb
