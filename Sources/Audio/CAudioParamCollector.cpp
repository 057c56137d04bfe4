/*
 * Carries parameter changes from the posting threads to the audio thread, and offers parameters to
 * registries. A queued change is folded into or added to the pending list under the queue lock.
 * flushEvents takes that list, first writes the previous block's events into the audio-side
 * values, then spreads the new ones over the parameters' block lists and the listeners' queues.
 * Used lists and ended events travel back through recycled, retiring and retired, so that the
 * posting side can reuse or free them. Parameters and registries are guarded by the collector's
 * own lock, not the queue lock.
 */
#include "Audio/CAudioParamCollector.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CObjectFactory.h"

#include <atomic>

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/CAudioParamCollector", 11};
constexpr CErrorLocation kLocInitEnv{"/libtmb/Sources/Audio/CAudioParamCollector", 13};

std::atomic<const CAudioParamRegistryOps*> registryOps{nullptr};

} // namespace

void setAudioParamRegistryOps(const CAudioParamRegistryOps* ops)
{
    // Pairs with the acquire load below: a thread that sees the pointer also sees the table
    // contents written before this call. Only the address is kept, so the table must stay alive
    // while it is installed.
    registryOps.store(ops, std::memory_order_release);
}

const CAudioParamRegistryOps* getAudioParamRegistryOps()
{
    return registryOps.load(std::memory_order_acquire);
}

// ---- life cycle ----------------------------------------------------------------------

CAudioParamCollector::~CAudioParamCollector()
{
    // No bridge may reach the collector while it goes.
    detachBridges();
    // touched and the registry lists hold bare pointers, so they can be emptied before the
    // parameters go.
    touched.releaseStorage();
    aliasMap.clear();
    registries.releaseStorage();
    // The map owns the lists but not the registries they point to; those are left alone.
    registryMap.forEach([](const int32_t&, RegistryList*& list) {
        if (list)
            list->destroyAndDelete();
        list = nullptr;
    });
    registryMap.clear();
    params.clear();
    if (pending)
        pending->destroyAndDelete();
    pending = nullptr;
    while (spare) {
        CAudioParamEventList* list = spare;
        // The next link is read before its list is destroyed.
        spare = list->nextSpare;
        list->destroyAndDelete();
    }
    for (CAudioParamEventList** list : {&recycled, &retiring, &retired}) {
        if (*list)
            (*list)->destroyAndDelete();
        *list = nullptr;
    }
}

CError* CAudioParamCollector::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CAudioEnv>(&env, CString("env"), true))
        return makeError(e, kLocInitEnv, getFullName(), emptyString);
    // Until bindRegistries sets this, new parameters are just stored and not offered to
    // registries.
    isBound = false;
    blockCounter = 0;
    touched.resize(0);
    return nullptr;
}

CObject* CAudioParamCollector::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamCollector>(info);
}

CCriticalSection& CAudioParamCollector::queueLock()
{
    // The choice depends on env, so env must not change while another thread may be queuing or
    // flushing; the two would then hold different locks.
    return env ? env->lock : ownQueueLock;
}

// ---- parameters and aliases ---------------------------------------------------------------

CAudioParam* CAudioParamCollector::getParam(const CString& fullName)
{
    CCriticalSectionLock hold(lock);
    auto* node = params.findOrInsert(fullName);
    CAudioParam* param = &node->value;
    // An entry without a collector has just been inserted, so the set-up below runs once per
    // parameter.
    if (!param->collector) {
        // Points at the key inside the map node, which relies on nodes staying where they are.
        param->fullName = &node->key;
        param->collector = this;
        // A parameter made before binding is offered by bindRegistries; offering it here too would
        // hand it over twice.
        if (isBound)
            offerParam(node->key, param);
    }
    return param;
}

CString CAudioParamCollector::resolveAlias(const CString& fullName) const
{
    const CString* name = &fullName;
    // Chains cannot loop (addAlias refuses that); the bound is a safeguard.
    for (int32_t steps = 0; steps <= aliasMap.getCount(); ++steps) {
        auto* node = aliasMap.find(*name);
        // An entry that names itself ends the chain just as a missing one does. With a to b and b
        // to c, the walk from a moves to b, then to c, finds no entry and returns c.
        if (!node || node->value.target == *name)
            break;
        name = &node->value.target;
    }
    return *name;
}

CAudioParam* CAudioParamCollector::getParamByAlias(const CString& fullName)
{
    // The alias walk happens outside the lock, since aliasMap belongs to the processing graph's
    // thread; the call is bound to that thread too.
    return getParam(resolveAlias(fullName));
}

bool CAudioParamCollector::isAlias(const CString& fullName) const
{
    auto* node = aliasMap.find(fullName);
    // addAlias accepts a name as its own target. Such an entry is counted but is not reported as
    // an alias.
    return node && node->value.target != fullName;
}

bool CAudioParamCollector::addAlias(const CString& alias, const CString& target)
{
    // A self-target skips the walk, which would otherwise refuse it at its first step.
    if (target != alias) {
        // Refuse a target whose chain leads back to the alias.
        const CString* name = &target;
        for (int32_t steps = 0; steps <= aliasMap.getCount(); ++steps) {
            // With a to b already present, adding b to a starts at a, follows it to b, meets the
            // alias and is refused before the map changes.
            if (*name == alias)
                return false;
            auto* node = aliasMap.find(*name);
            if (!node || node->value.target == *name)
                break;
            name = &node->value.target;
        }
    }
    auto* node = aliasMap.findOrInsert(alias);
    // An existing alias is redirected for all its users, while its use count goes on from where it
    // was.
    node->value.target = target;
    ++node->value.useCount;
    return true;
}

void CAudioParamCollector::releaseAlias(const CString& alias)
{
    auto* node = aliasMap.find(alias);
    if (!node)
        return;
    if (node->value.useCount <= 1)
        aliasMap.erase(node);
    else
        --node->value.useCount;
}

// ---- registries ------------------------------------------------------------------------------

void CAudioParamCollector::offerParam(const CString& fullName, CAudioParam* param)
{
    const CAudioParamRegistryOps* ops = getAudioParamRegistryOps();
    if (!ops)
        return;
    // Enumerated registries have first claim, and the first to accept takes the parameter alone.
    // If none does, each of the others is offered it and may take it alongside the rest.
    for (int32_t i = 0; i < registries.getCount(); ++i)
        if (ops->isEnumerated(registries[i]) && ops->addParam(registries[i], fullName, param))
            return;
    for (int32_t i = 0; i < registries.getCount(); ++i)
        if (!ops->isEnumerated(registries[i]))
            ops->addParam(registries[i], fullName, param);
}

void CAudioParamCollector::rebuildRegistries()
{
    registries.resize(0);
    // Walking the map backwards puts the longest prefixes first: lengths 4 and 12 come out as 12,
    // then 4. Callers hold the lock.
    for (auto* node = registryMap.lastNode(); node; node = registryMap.prev(node)) {
        RegistryList* list = node->value;
        if (!list)
            continue;
        for (int32_t i = 0; i < list->getCount(); ++i)
            registries.append((*list)[i]);
    }
}

CAudioParamRegistry* CAudioParamCollector::findRegistryByName(const CString& name)
{
    const CAudioParamRegistryOps* ops = getAudioParamRegistryOps();
    if (!ops)
        return nullptr;
    CCriticalSectionLock hold(lock);
    for (int32_t i = 0; i < registries.getCount(); ++i) {
        CObject* object = ops->asObject(registries[i]);
        if (object && object->getFullName() == name)
            return registries[i];
    }
    return nullptr;
}

void CAudioParamCollector::addRegistry(CAudioParamRegistry* registry)
{
    const CAudioParamRegistryOps* ops = getAudioParamRegistryOps();
    if (!ops || !registry)
        return;
    CCriticalSectionLock hold(lock);
    // Registries with equal prefix lengths share one list in the order they were added. Adding one
    // twice lists it twice, and removeRegistry takes off one entry per call.
    auto* node = registryMap.findOrInsert(ops->getPrefixLength(registry));
    if (!node->value)
        node->value = new RegistryList();
    node->value->append(registry);
    // Parameters that already exist are not offered here; they reach the registry through
    // bindRegistries, so registries should be added before binding.
    rebuildRegistries();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistry* registry)
{
    const CAudioParamRegistryOps* ops = getAudioParamRegistryOps();
    if (!ops || !registry)
        return;
    CCriticalSectionLock hold(lock);
    // The list is looked up by prefix length again, so the length must still be what it was when
    // the registry was added.
    auto* node = registryMap.find(ops->getPrefixLength(registry));
    if (!node || !node->value)
        return;
    RegistryList* list = node->value;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        if ((*list)[i] == registry) {
            list->remove(i);
            break;
        }
    }
    rebuildRegistries();
}

int32_t CAudioParamCollector::bindRegistries()
{
    RegistryList bound;
    {
        CCriticalSectionLock hold(lock);
        if (isBound)
            return 1;
        // Set in the same lock hold as the loop below. A parameter made by another thread is
        // either in the map already and offered here, or comes later and is offered by getParam.
        isBound = true;
        for (auto* node = params.firstNode(); node; node = params.next(node))
            offerParam(node->key, &node->value);
        // A private copy, because the shared list may change once the lock is left.
        for (int32_t i = 0; i < registries.getCount(); ++i)
            bound.append(registries[i]);
    }
    // --- changed for registries: the initial programs are applied after the
    // collector's lock is left. They take the registries' program and map
    // locks and look parameters up here (map lock, then this lock), so
    // holding this lock across them would invert that order.
    int32_t result = 0;
    if (const CAudioParamRegistryOps* ops = getAudioParamRegistryOps())
        for (int32_t i = 0; i < bound.getCount(); ++i)
            result = ops->applyInitialProgram(bound[i]);
    return result;
}

// ---- the queue -----------------------------------------------------------------------------------

bool CAudioParamCollector::matches(const CAudioParamChange& change, int32_t group, int32_t element)
{
    // A change to all groups passes every filter, the element filter included.
    if (change.group == CAudioParamChange::GroupAll)
        return true;
    // In a single-group format, group 0 stands for every group, so it also reaches listeners set
    // to another one.
    const bool groupMatches =
        change.group == group || group == -1 || (change.format.isSingleGroup && change.group == 0);
    if (!groupMatches)
        return false;
    if (element == -1)
        return true;
    if (change.format.isSingleElement && change.firstElement == 0)
        return true;
    // First element 4 with count 2 matches elements 4 and 5. A replacing change matches everything
    // from 4 up, since it also decides which later elements still exist. The sum is made in 64
    // bits so that it cannot overflow.
    return element >= change.firstElement &&
           (change.isReplacing || (int64_t)element < (int64_t)change.firstElement + change.count);
}

CAudioParamEventList* CAudioParamCollector::ensurePending(bool releaseRetired)
{
    // Skipped for the audio thread, because releasing may free events.
    if (releaseRetired)
        releaseRetiredLocked();
    if (!pending) {
        if (spare) {
            pending = spare;
            spare = pending->nextSpare;
            // Unlinked so that the list does not drag the spare chain along while it is in use.
            pending->nextSpare = nullptr;
        } else {
            pending = new CAudioParamEventList();
        }
    }
    return pending;
}

void CAudioParamCollector::releaseRetired()
{
    CCriticalSectionLock hold(queueLock());
    releaseRetiredLocked();
}

void CAudioParamCollector::releaseRetiredLocked()
{
    if (!retired)
        retired = new CAudioParamEventList(); // given to the flush to swap in
    else if (!retired->isEmpty())
        retired->clear();
    // Two spares cover the lists in flight; more only come from lists that
    // were posted whole.
    if (spare && spare->nextSpare) {
        // Of a chain A, B, C, D, the first two stay, and C and D are cut off and destroyed.
        CAudioParamEventList* surplus = spare->nextSpare->nextSpare;
        spare->nextSpare->nextSpare = nullptr;
        while (surplus) {
            CAudioParamEventList* list = surplus;
            surplus = list->nextSpare;
            list->destroyAndDelete();
        }
    }
}

void CAudioParamCollector::markTouched(CAudioParam* param)
{
    // flushEvents raises the counter for each block it takes, which outdates all marks at once
    // without visiting the parameters. Within a block a parameter is listed only once.
    if (param->blockMark != blockCounter) {
        touched.append(param);
        param->blockMark = blockCounter;
    }
}

void CAudioParamCollector::deliver(CAudioParam* param, CAudioParamEvent* event)
{
    for (CAudioParamListener* listener = param->listeners; listener; listener = listener->next) {
        if (matches(event->change, listener->group, listener->element)) {
            // Matching queues share the same event object. The dirty byte is set only if the queue
            // took the event.
            if (listener->queue->append(event))
                *listener->dirty = 1;
        }
    }
}

void CAudioParamCollector::enqueueEvent(CAudioParam* param, const CAudioParamChange& change, bool isDirect,
                                        double time, bool fromAudioThread)
{
    if (!isDirect) {
        CCriticalSectionLock hold(queueLock());
        CAudioParamEventList* list = ensurePending(!fromAudioThread);
        // Changes fold whether or not the host processes, so that a flood of
        // sets between two blocks leaves the next block one event per
        // parameter, group and time. Events the fold voids on the audio
        // thread retire there, to be freed on the posting side.
        if (list->foldPending(param, change, time, fromAudioThread ? retiring : nullptr))
            return;
        list->addEvent(param, change, time);
        return;
    }
    // The direct path takes no lock and must run where the flush cannot. Its time is stored as
    // given, whereas queued times get the block position added by flushEvents.
    CAudioParamEvent* event = param->blockEvents.addEvent(param, change, time);
    if (!event)
        return;
    markTouched(param);
    deliver(param, event);
}

void CAudioParamCollector::postEventList(CAudioParamEventList*& list)
{
    if (!list)
        return;
    CCriticalSectionLock hold(queueLock());
    releaseRetiredLocked();
    if (pending) {
        // With a list already pending, events are folded in or appended one by one, each with its
        // own time, and the caller keeps the list. No retiring list is passed, as this side may
        // free events.
        for (auto* node = list->first(); node; node = CAudioParamEventList::next(node)) {
            CAudioParamEvent* event = node->event;
            if (!pending->foldPending(event->param, event->change, event->time))
                pending->append(event);
        }
    } else {
        // With nothing pending the list is taken over whole, and the caller's pointer is cleared
        // so that it has one owner.
        pending = list;
        list = nullptr;
    }
}

CAudioParamListener* CAudioParamCollector::addListener(CAudioParam* param, CAudioParamEventList* queue,
                                                        CAudioParamStorage* storage, uint8_t* dirty, int32_t group,
                                                        int32_t element)
{
    CAudioParamListenerPool& pool = param->listenerPool;
    if (!pool.freeChain) {
        if (pool.pageCount >= CAudioParamListenerPool::kMaxPages)
            return nullptr; // 512 listeners on one parameter: refused
        auto* page = (CAudioParamListener*)allocMemory(sizeof(CAudioParamListener) *
                                                       CAudioParamListenerPool::kPageSize);
        // Filled from the back so that the free chain hands out page[0] first, then page[1] and so
        // on.
        for (int32_t i = CAudioParamListenerPool::kPageSize - 1; i >= 0; --i) {
            page[i] = CAudioParamListener{};
            page[i].next = pool.freeChain;
            pool.freeChain = page + i;
        }
        pool.pages[pool.pageCount++] = page;
        pool.recordCount += CAudioParamListenerPool::kPageSize;
    }
    CAudioParamListener* record = pool.freeChain;
    pool.freeChain = record->next;
    *record = CAudioParamListener{param, queue, storage, dirty, group, element, param->listeners, nullptr};
    param->listeners = record;

    const CAudioParamStorage& audio = param->audioValues;
    // A late listener is brought up to date: it gets the format and default row directly and the
    // current values as queued events. Otherwise it would know nothing until the next change.
    if (audio.hasValues) {
        storage->reset(audio.format);
        storage->setDefaults(audio.defaultRow.begin(), audio.defaultRow.getCount(), audio.data);
        for (int32_t g = 0; g < audio.getGroupCount(); ++g) {
            if (group != -1 && group != g)
                continue;
            CAudioParamChange change;
            change.group = g;
            change.firstElement = 0;
            change.count = audio.getElementCount(g);
            // Starting at 0 and replacing gives the listener's group exactly this length, also
            // when the group is empty.
            change.isReplacing = true;
            change.originator = this;
            change.format = audio.format;
            change.values = change.count > 0 ? audio.getGroupValues(g) : nullptr;
            change.data = &audio.data;
            if (queue->addEvent(param, change, -1.0))
                *dirty = 1;
        }
    }
    // Events of the running block are not in the audio-side values yet, as the flush writes them
    // there later, so they are queued after the snapshot.
    for (auto* node = param->blockEvents.first(); node; node = CAudioParamEventList::next(node)) {
        if (matches(node->event->change, group, element) && queue->append(node->event))
            *dirty = 1;
    }
    return record;
}

void CAudioParamCollector::removeListener(CAudioParamListener* listener)
{
    if (!listener)
        return;
    CAudioParam* param = listener->param;
    // Walks the links rather than the records, so the head of the list needs no special case.
    for (CAudioParamListener** link = &param->listeners; *link; link = &(*link)->next) {
        if (*link == listener) {
            *link = listener->next;
            break;
        }
    }
    // The record goes back to this parameter's pool and may be handed out again, so the caller
    // must drop its pointer.
    listener->next = param->listenerPool.freeChain;
    param->listenerPool.freeChain = listener;
}

void CAudioParamCollector::releaseOnAudioThread(CAudioParamEvent* event)
{
    // Done unless this was the last reference.
    if (!event->dropRef())
        return;
    // No other holder is left, so nothing races with the revival: the
    // retiring list takes the one reference (only before the posting side
    // has ever handed a list over is there none, and the event goes here).
    if (!retiring || !retiring->append(event))
        delete event;
}

void CAudioParamCollector::flushEvents(double position)
{
    CAudioParamEventList* taken;
    {
        // Held just for the list exchange; the events are worked through after it, so that posting
        // threads do not wait for them.
        CCriticalSectionLock hold(queueLock());
        // With nothing pending no block is taken: earlier events stay in the block lists and the
        // counter stands still.
        if (!pending)
            return;
        taken = pending;
        pending = nullptr;
        // Hand the list cleared at the previous flush back for reuse.
        if (recycled) {
            recycled->nextSpare = spare;
            spare = recycled;
            recycled = nullptr;
        }
        // The events retired at the previous flush go to the posting side,
        // once it has released the ones before (its empty list comes back).
        if (retired && retired->isEmpty()) {
            CAudioParamEventList* empty = retired;
            retired = retiring;
            retiring = empty;
        }
    }

    // The events handed over at the previous flush reach the audio-side
    // values; their references move to the retiring list, so that no event
    // is freed here.
    for (int32_t i = 0; i < touched.getCount(); ++i) {
        CAudioParam* param = touched[i];
        for (auto* node = param->blockEvents.first(); node; node = CAudioParamEventList::next(node)) {
            param->audioValues.setValues(node->event->change);
            // The retiring list must take its reference before the block list is cleared, or that
            // clearing could drop the last one.
            if (retiring)
                retiring->append(node->event);
        }
        param->blockEvents.clear();
    }
    touched.resize(0);
    ++blockCounter;

    for (auto* node = taken->first(); node; node = CAudioParamEventList::next(node)) {
        CAudioParamEvent* event = node->event;
        // Queued times count from the block start: 0.25 in a block at 10.0 becomes 10.25. This is
        // done before the event is shared, so its holders see the final time.
        event->time += position;
        CAudioParam* param = event->param;
        if (param->blockEvents.append(event))
            markTouched(param);
        deliver(param, event);
    }

    // The events live on in the block lists and queues; the list's pages are
    // kept for the next pending list instead of being freed here.
    taken->clear();
    // The slot is free here, because a list kept from the previous flush was moved to the spare
    // chain above.
    recycled = taken;
}

} // namespace tmb
