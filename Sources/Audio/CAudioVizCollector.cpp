/*
 * Gathers visualisation records posted for named sources and hands them to a polling writer as one
 * stream block. A source has two ring queues: posts go to the active one, and writeVizData
 * switches it, then writes out the other while posts continue. Listener changes are collected
 * under a lock and applied later by updateEnables, which switches a source's enable parameter on
 * when listeners arrive and off when their count comes to exactly zero. When an export slot
 * parameter is configured, groups also claim slots in a slot manager shared with other instances,
 * through which records are passed between them.
 */
#include "Audio/CAudioVizCollector.h"

#include "Audio/AudioStreamValues.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObjectFactory.h"

#include <cmath>
#include <new>

namespace tmb {

namespace {

// The macro only shortens the table of error places below and is undefined right after it.
#define COLL_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/Audio/CAudioVizCollector", line}
COLL_LOC(kLocInit, 11);
COLL_LOC(kLocInitEnableDef, 13);
COLL_LOC(kLocInitEnv, 16);
COLL_LOC(kLocInitCollector, 17);
COLL_LOC(kLocWritePosition, 404);
COLL_LOC(kLocWriteBlock, 412);
COLL_LOC(kLocWriteExport, 544);
COLL_LOC(kLocWriteEnd, 582);
COLL_LOC(kLocSlotNamesEmpty, 593);
COLL_LOC(kLocSlotNamesList, 597);
COLL_LOC(kLocExportCount, 885);
COLL_LOC(kLocExportName, 886);
COLL_LOC(kLocExportBody, 890);
COLL_LOC(kLocExportType, 891);
COLL_LOC(kLocExportSize, 894);
COLL_LOC(kLocExportCopy, 895);
COLL_LOC(kLocBlockCount, 906);
COLL_LOC(kLocBlockName, 907);
COLL_LOC(kLocBlockBody, 915);
COLL_LOC(kLocBlockType, 916);
COLL_LOC(kLocBlockSize, 919);
COLL_LOC(kLocBlockCopy, 920);
#undef COLL_LOC

const char* const kEnableDefPath = "audio.param-enable-viz";
const char* const kEnableSuffix = "-enable";
const char* const kGroupNamesParam = "plugin.modMain.io-params.group-names";
const char* const kInstanceNameParam = "plugin.modMain.instance-name";

// Writes the written part of a buffer to a stream.
CError* copyBody(COutputStream& stream, const CMemoryWriteBuffer& body, int32_t size)
{
    // Stops at size even when the buffer holds more, because a reused buffer can still carry the
    // tail of a longer record. With chunks of 2048 bytes and a size of 3000, it writes 2048 and
    // then 952 bytes.
    int32_t copied = 0;
    for (int32_t c = 0; c < body.getChunkCount() && copied < size; ++c) {
        int32_t n = body.getChunkLength(c);
        if (n > size - copied)
            n = size - copied;
        if (CError* e = stream.write(body.getChunkData(c), n))
            return e;
        copied += n;
    }
    return nullptr;
}

} // namespace

// ---- CAudioVizQueue ---------------------------------------------------------------

CAudioVizQueue::~CAudioVizQueue()
{
    // The records go first, since clear still needs the pointer table that is freed below.
    clear();
    if (meters) {
        // The meters were built by placement new in one raw block, so their destructors are called
        // by hand before the block is freed.
        for (int32_t i = 0; i < kMaxRecords; ++i)
            meters[i].~CAudioVizDataMeter();
        freeMemory(meters);
    }
    if (owned)
        freeMemory(owned);
}

// Sets up both arrays or neither: when one allocation fails, the other is given back and the queue
// stays unallocated. Posting code tests isAllocated for that reason. A second call finds the
// meters and changes nothing.
bool CAudioVizQueue::allocate()
{
    if (meters)
        return true;
    void* block = allocMemory(sizeof(CAudioVizDataMeter) * kMaxRecords);
    void* table = allocMemory(sizeof(CAudioVizData*) * kMaxRecords);
    if (!block || !table) {
        if (block)
            freeMemory(block);
        if (table)
            freeMemory(table);
        return false;
    }
    meters = static_cast<CAudioVizDataMeter*>(block);
    for (int32_t i = 0; i < kMaxRecords; ++i)
        ::new (&meters[i]) CAudioVizDataMeter();
    owned = static_cast<CAudioVizData**>(table);
    for (int32_t i = 0; i < kMaxRecords; ++i)
        owned[i] = nullptr;
    return true;
}

const CAudioVizData* CAudioVizQueue::get(int32_t i) const
{
    // Index 0 is the oldest record. In a ring of 4 with head 3, index 1 lies in slot (3 + 1) % 4 =
    // 0. A pointer in the table takes precedence over the meter stored in the same slot.
    int32_t slot = (head + i) % kMaxRecords;
    return owned[slot] ? owned[slot] : &meters[slot];
}

// Returns the slot for a new record, dropping the oldest one when the ring is full. In a ring of 4
// with head 1 and count 4, slot 1 is dropped, head becomes 2 and count 3, and the new record gets
// slot (2 + 3) % 4 = 1. The table pointer of the returned slot is null, because eviction and clear
// both reset it; appendMeter relies on that.
int32_t CAudioVizQueue::nextSlot()
{
    if (count == kMaxRecords) {
        // Full: the oldest record goes.
        if (owned[head]) {
            delete owned[head];
            owned[head] = nullptr;
        }
        head = (head + 1) % kMaxRecords;
        --count;
    }
    int32_t slot = (head + count) % kMaxRecords;
    ++count;
    return slot;
}

// The queue must be allocated. Meter records are reused in place, so apart from exportSlot the
// returned one still carries the fields of its last use, and the caller has to set them.
CAudioVizDataMeter* CAudioVizQueue::appendMeter()
{
    int32_t slot = nextSlot();
    CAudioVizDataMeter* record = &meters[slot];
    record->exportSlot = CAudioVizData::OwnInstanceSlot;
    return record;
}

// Takes over the record: the queue deletes it when it is evicted or when the queue is cleared.
void CAudioVizQueue::appendRecord(CAudioVizData* record)
{
    int32_t slot = nextSlot();
    record->exportSlot = CAudioVizData::OwnInstanceSlot;
    owned[slot] = record;
}

void CAudioVizQueue::clear()
{
    // The table is null when allocate has not succeeded; there is nothing to delete then.
    if (owned) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t slot = (head + i) % kMaxRecords;
            if (owned[slot]) {
                delete owned[slot];
                owned[slot] = nullptr;
            }
        }
    }
    head = 0;
    count = 0;
}

// ---- CAudioVizCollector -------------------------------------------------------------

CAudioVizCollector::~CAudioVizCollector()
{
    // Connections end before the members they could call into are deleted. Slots still held are
    // not given back here; releaseExport does that, called from done.
    detachBridges();
    delete slotParamListener;
    for (CNameParamListener*& l : nameListeners) {
        delete l;
        l = nullptr;
    }
    for (auto* node = exportListeners.firstNode(); node; node = exportListeners.next(node))
        delete node->value;
    exportListeners.clear();
    for (auto* node = exportChanges.firstNode(); node; node = exportChanges.next(node))
        delete node->value;
    exportChanges.clear();
    for (auto* node = sources.firstNode(); node; node = sources.next(node)) {
        // Sources were built by placement new in memory from allocMemory, so they are destroyed
        // and freed in two steps and not with delete.
        node->value->~CAudioVizSource();
        freeMemory(node->value);
    }
    sources.clear();
}

CObject* CAudioVizCollector::create(CClassInfo* info)
{
    return createObjectOf<CAudioVizCollector>(info);
}

CError* CAudioVizCollector::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    // The enable definition is looked up from the shared root object when there is one, else from
    // this object's own root.
    CObject* shared = sharedRootObject ? sharedRootObject : getRoot();
    if (CError* e = shared->findObjectChecked<CAudioParamDef>(&enableDef, CString(kEnableDefPath)))
        return makeError(e, kLocInitEnableDef, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CAudioEnv>(&env, CString("env"), true))
        return makeError(e, kLocInitEnv, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CAudioParamCollector>(&paramCollector, CString("param-collector"), true))
        return makeError(e, kLocInitCollector, getFullName(), emptyString);
    const CString& slotParamName = getAttrString(CString("export-slot-param"));
    // Without this attribute the export side stays off: slotManager remains null, and the export
    // methods test for that.
    if (slotParamName.isEmpty())
        return nullptr;
    // The export side: join the process's slot manager and follow the
    // parameters the slots and their titles come from.
    slotManager = CAudioVizSlotManager::join(instanceKey);
    // Reset so that writeExportData compares the first version it gets with -1 and not with one
    // seen before.
    namesVersionSeen = -1;
    exportSlotParam = paramCollector->getParam(CString(slotParamName));
    // An earlier listener is deleted first, so running init again does not leave two of them
    // connected.
    delete slotParamListener;
    slotParamListener = new CExportSlotParamListener(this);
    slotParamListener->connect(paramCollector, CAudioParamCollector::keyOf(exportSlotParam));
    const CString& colorParamName = getAttrString(CString("export-color-param"));
    groupNamesParam = paramCollector->getParam(CString(kGroupNamesParam));
    instanceNameParam = paramCollector->getParam(CString(kInstanceNameParam));
    exportColorParam = colorParamName.isEmpty() ? nullptr : paramCollector->getParam(CString(colorParamName));
    // The colour parameter is optional and may be null here; its listener place then stays null,
    // and groupNumber gives colour 0.
    CAudioParam* named[3] = {groupNamesParam, instanceNameParam, exportColorParam};
    for (int32_t i = 0; i < 3; ++i) {
        delete nameListeners[i];
        nameListeners[i] = nullptr;
        if (!named[i])
            continue;
        nameListeners[i] = new CNameParamListener(this);
        nameListeners[i]->connect(paramCollector, CAudioParamCollector::keyOf(named[i]));
    }
    // Comes last because it reads the slot parameter and may create sources, which need
    // paramCollector and enableDef.
    updateSlotRegistration();
    return nullptr;
}

void CAudioVizCollector::done()
{
    // The slots are given back while this object is still fully set up, before the base class
    // shuts down.
    releaseExport();
    CObject::done();
}

// ---- export side ---------------------------------------------------------------------

CAudioVizCollector::CExportSlotParamListener::~CExportSlotParamListener()
{
    // Ends the connection before the listener goes away, so that no notification reaches a deleted
    // object.
    connect(nullptr, 0);
}

void CAudioVizCollector::CExportSlotParamListener::onNotify(const CBridgeNotify* record)
{
    (void)record;
    {
        // Only the flag is set here; the slots are claimed and released later, when
        // updateExportEnables finds it. The lock ends with this block, before the names are
        // scheduled.
        CCriticalSectionLock hold(owner->flagLock);
        owner->slotChanged = true;
    }
    owner->scheduleSlotNames();
}

CAudioVizCollector::CNameParamListener::~CNameParamListener()
{
    connect(nullptr, 0);
}

void CAudioVizCollector::CNameParamListener::onNotify(const CBridgeNotify* record)
{
    (void)record;
    owner->scheduleSlotNames();
}

void CAudioVizCollector::scheduleSlotNames()
{
    // There is a single task object, so it may be queued only once at a time. exchange lets just
    // the first caller through; later ones rely on the queued run, which reads the parameters
    // afresh.
    if (!slotManager || slotNamesQueued.exchange(true))
        return;
    slotNamesTask.owner = this;
    slotNamesTask.run = &CAudioVizCollector::runSlotNamesTask;
    // updateSlotNames takes the locks of several parameters in turn, so it does not run directly
    // inside a parameter's notification.
    CAudioParamLockHolder::deferUntilUnlocked(&slotNamesTask);
}

void CAudioVizCollector::runSlotNamesTask(CAudioParamLockHolder::DeferredTask* task)
{
    CAudioVizCollector* owner = static_cast<SlotNamesTask*>(task)->owner;
    // Cleared before the parameters are read: a change made after this
    // point queues a rebuild of its own.
    owner->slotNamesQueued.store(false);
    owner->updateSlotNames();
}

// Reads the first element of a group as a whole number, under the parameter's lock. A null or
// undefined parameter, a missing group and a value out of range give 0, which callers turn into
// slot index -1.
int32_t CAudioVizCollector::groupNumber(CAudioParam* param, int32_t group)
{
    if (!param)
        return 0;
    CCriticalSectionLock hold(param->lock);
    if (!param->isDefined())
        return 0;
    const double* v = param->getElementValues(group, 0);
    if (!v)
        return 0;
    // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    double r = *v >= 0.0 ? std::floor(*v + 0.5) : -std::floor(0.5 - *v);
    // Written as a negated condition so that NaN, which fails both comparisons, is refused as
    // well. Without it the cast below would be undefined for such values.
    if (!(r > -2147483648.0 && r < 2147483647.0))
        return 0;
    return (int32_t)r;
}

// Adds listeners from another instance to a source, creating the source if needed. listenerCount
// is shared with this instance's own listeners and decides about the enable switch, while the
// export counts decide only whether posts are copied to the slot.
void CAudioVizCollector::applyExportListenerChange(const CString& name, int32_t group, int32_t delta)
{
    CAudioVizSource* source = acquireSource(name);
    int32_t count = source->listenerCount;
    // -1 means that the switch stays as it is. With one local listener, a delta of 1 takes the
    // count from 1 to 2 and nothing is switched; a delta of 1 on a count of 0 gives 1.0.
    double value = -1.0;
    if (count == 0 && delta > 0)
        value = 1.0;
    else if (count != 0 && delta != 0 && count + delta == 0)
        value = 0.0;
    source->exportListenerTotal += delta;
    source->exportListeners[group] += delta;
    int32_t next = count + delta;
    source->listenerCount = next < 0 ? 0 : next;
    if (value >= 0.0)
        setEnable(source, value);
}

// Brings the held slots in line with the slot parameter, group by group. A group whose number has
// not changed is left alone, so its slot and its listener counts are not disturbed.
void CAudioVizCollector::updateSlotRegistration()
{
    if (!slotManager)
        return;
    int32_t next[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        // Numbers count from 1 and indexes from 0: 3 names index 2, while 0, the result for a
        // missing value, becomes -1.
        int32_t index = groupNumber(exportSlotParam, g) - 1;
        // A number outside 1 .. 48 names no slot.
        next[g] = index >= 0 && index < CAudioVizSlotManager::kSlotCount ? index : -1;
    }
    for (int32_t g = 0; g < kGroups; ++g) {
        if (next[g] == slotIndex[g])
            continue;
        if (CAudioVizSlot* held = heldSlots[g]) {
            --heldSlotCount;
            // The old slot's listeners are taken off the sources before the slot is released,
            // because the counts are read from the slot itself.
            if (CAudioVizSlot::CountMap* counts = CAudioVizSlotManager::getListenerCounts(held))
                for (auto* node = counts->firstNode(); node; node = counts->next(node))
                    applyExportListenerChange(node->key, g, -node->value);
            CAudioVizSlotManager::releaseSlot(held);
            heldSlots[g] = nullptr;
        }
        // Set even when the claim below fails, so slotIndex alone does not show that a slot is
        // held; other code has to test heldSlots. The claim is not tried again until the number
        // changes.
        slotIndex[g] = next[g];
        if (next[g] == -1)
            continue;
        if (CAudioVizSlot* claimed = slotManager->claimSlot(next[g], instanceKey)) {
            heldSlots[g] = claimed;
            ++heldSlotCount;
            // Listeners that the slot already counted before this claim are added to the sources
            // in one go.
            if (CAudioVizSlot::CountMap* counts = CAudioVizSlotManager::getListenerCounts(claimed))
                for (auto* node = counts->firstNode(); node; node = counts->next(node))
                    applyExportListenerChange(node->key, g, node->value);
        }
    }
}

// Builds a title per used slot and passes the set to the slot manager. The parameters are read one
// after another, each under its own lock, so that two of these locks are not held together.
void CAudioVizCollector::updateSlotNames()
{
    if (!slotManager)
        return;
    int32_t slots[kGroups];
    int32_t colors[kGroups];
    for (int32_t g = 0; g < kGroups; ++g)
        slots[g] = groupNumber(exportSlotParam, g) - 1;
    for (int32_t g = 0; g < kGroups; ++g)
        colors[g] = groupNumber(exportColorParam, g);
    CString instanceName;
    if (instanceNameParam) {
        CCriticalSectionLock hold(instanceNameParam->lock);
        instanceName = instanceNameParam->getElementText(0, 0);
    }
    CTreeMap<int32_t, CString> titles;
    {
        CCriticalSectionLock hold(groupNamesParam->lock);
        for (int32_t g = 0; g < kGroups; ++g) {
            if (slots[g] < 0 || slots[g] >= CAudioVizSlotManager::kSlotCount)
                continue;
            // Slot index 2, instance "Bus", group name "Lead" and colour 5 give "3: Bus
            // (Lead)|color=5".
            CString title = CString::fromInt(slots[g] + 1);
            title.append(CString(": "));
            title.append(instanceName);
            title.append(CString(" ("));
            title.append(groupNamesParam->getElementText(0, g));
            title.append(CString(")|color="));
            title.append(CString::fromInt(colors[g]));
            // When two groups name the same slot, the title of the higher group replaces the
            // earlier one.
            titles.findOrInsert(slots[g])->value = title;
        }
    }
    if (slotManager->setSlotNames(titles, instanceKey))
        notify(nullptr);
}

void CAudioVizCollector::updateExportEnables()
{
    bool changed = false;
    {
        // The flag is read and reset in one locked step. A change that arrives during the
        // registration below sets it again and is handled by the next call.
        CCriticalSectionLock hold(flagLock);
        changed = slotChanged;
        slotChanged = false;
    }
    if (changed)
        updateSlotRegistration();
    if (heldSlotCount <= 0)
        return;
    double position = env ? env->getStreamPosition() : 0.0;
    for (int32_t g = 0; g < kGroups; ++g) {
        CAudioVizSlot* slot = heldSlots[g];
        if (!slot)
            continue;
        CAudioVizSlotManager::purgeSlot(slot, position);
        CAudioVizSlot::CountMap* deltas = CAudioVizSlotManager::takeListenerDeltas(slot);
        if (!deltas)
            continue;
        // The deltas go into the slot's own counts as well as to the sources.
        // updateSlotRegistration later subtracts the slot's counts, so both sides have to stay
        // equal or a source would keep listeners that are gone.
        CAudioVizSlotManager::mergeListenerDeltas(slot, *deltas);
        for (auto* node = deltas->firstNode(); node; node = deltas->next(node))
            applyExportListenerChange(node->key, g, node->value);
        // The map taken from the slot belongs to this method, which deletes it after use.
        delete deltas;
    }
}

// Writes a foreign record as a block of its own in the layout of writeSourceBlock, with the record
// count fixed at 1. The body goes through a memory buffer because its size has to be written
// before it.
CError* CAudioVizCollector::writeExportSlotData(COutputStream& stream, const CString& name,
                                                const CAudioVizData& record)
{
    if (CError* e = stream.writeInt32(1))
        return makeError(e, kLocExportCount, getFullName(), emptyString);
    if (CError* e = stream.writeString(name))
        return makeError(e, kLocExportName, getFullName(), emptyString);
    CMemoryWriteBuffer body(2048);
    if (CError* e = record.write(body))
        return makeError(e, kLocExportBody, getFullName(), emptyString);
    uint64_t size = 0;
    body.getPosition(size);
    if (CError* e = stream.writeInt32(record.type))
        return makeError(e, kLocExportType, getFullName(), emptyString);
    if (CError* e = stream.writeInt32((int32_t)size))
        return makeError(e, kLocExportSize, getFullName(), emptyString);
    if (CError* e = copyBody(stream, body, (int32_t)size))
        return makeError(e, kLocExportCopy, getFullName(), emptyString);
    return nullptr;
}

CError* CAudioVizCollector::writeExportData(COutputStream& stream)
{
    int32_t version = slotManager->getNamesVersion();
    // The collector notifies its observers once for each version of the slot names that it has not
    // seen yet.
    if (version != namesVersionSeen) {
        namesVersionSeen = version;
        notify(nullptr);
    }
    CNameMap<ExportChangeList*> taken;
    {
        // The lists change hands under the lock, and merging and writing happen after it. Threads
        // that add or remove listeners therefore do not wait for the stream.
        CCriticalSectionLock hold(exportLock);
        for (auto* node = exportChanges.firstNode(); node; node = exportChanges.next(node)) {
            taken.findOrInsert(node->key)->value = node->value;
            node->value = nullptr;
        }
        exportChanges.clear();
    }
    for (auto* node = taken.firstNode(); node; node = taken.next(node)) {
        auto* entry = exportListeners.findOrInsert(node->key);
        if (!entry->value)
            entry->value = new ExportChangeList();
        ExportChangeList& list = *entry->value;
        // In exportListeners the delta field holds the current number of listeners. A count of 1
        // with a change of -1 reaches 0 and the slot leaves the list; a change of 0, from a listen
        // and an unlisten between two polls, is skipped.
        for (const ExportChange& change : *node->value) {
            if (change.delta == 0)
                continue;
            int32_t found = -1;
            for (int32_t i = 0; i < list.getCount(); ++i)
                if (list[i].slot == change.slot)
                    found = i;
            if (found >= 0) {
                list[found].delta += change.delta;
                if (list[found].delta <= 0)
                    list.remove(found);
            } else if (change.delta >= 1) {
                list.append(ExportChange{change.slot, change.delta});
            }
        }
        // findOrInsert may just have created this entry for changes that cancelled out, so an
        // empty list is removed again together with its entry.
        if (list.getCount() == 0) {
            delete entry->value;
            exportListeners.erase(entry);
        }
        delete node->value;
    }
    taken.clear();
    // Writing starts only after the merge is complete, so a stream error here loses no listener
    // change.
    for (auto* node = exportListeners.firstNode(); node; node = exportListeners.next(node)) {
        for (const ExportChange& listened : *node->value) {
            const CString& name = node->key;
            CError* e = CAudioVizSlotManager::collectRecords(
                slotManager->getSlot(listened.slot), name, instanceKey,
                [&](const CAudioVizData& record) { return writeExportSlotData(stream, name, record); });
            if (e)
                return e;
        }
    }
    return nullptr;
}

void CAudioVizCollector::releaseExport()
{
    // The listeners are disconnected first, so that a parameter change cannot schedule new slot
    // work while the slots are being given back.
    if (slotParamListener)
        slotParamListener->connect(nullptr, 0);
    for (CNameParamListener* l : nameListeners)
        if (l)
            l->connect(nullptr, 0);
    if (!slotManager)
        return;
    for (int32_t g = 0; g < kGroups; ++g) {
        if (!heldSlots[g])
            continue;
        // The title is cleared while the slot is still held, before it is released.
        slotManager->setSlotName(slotIndex[g], CString(), -1);
        CAudioVizSlotManager::releaseSlot(heldSlots[g]);
        // exportSlotOf returns this pointer, so clearing it stops further copies to the slot.
        heldSlots[g] = nullptr;
    }
    heldSlotCount = 0;
}

// Returns the source of a name and creates it on first use. Sources are deleted only in the
// destructor, so callers may keep the pointer for the life of the collector.
CAudioVizSource* CAudioVizCollector::acquireSource(const CString& name)
{
    CCriticalSectionLock hold(sourceLock);
    auto* node = sources.findOrInsert(name);
    // A value in the map is a finished source, since it is stored only at the end of the setup and
    // the lock covers both steps.
    if (node->value)
        return node->value;
    void* block = allocMemory(sizeof(CAudioVizSource));
    CAudioVizSource* source = ::new (block) CAudioVizSource();
    source->owner = this;
    source->name = node->key;
    // The results are not tested here; a queue without memory is recognised later by isAllocated,
    // and posts to it are dropped.
    source->queues[0].allocate();
    source->queues[1].allocate();
    if (paramCollector) {
        // The enable parameter keeps the name's 8-bit or UTF-16 form.
        CString enableName = node->key;
        // The source "meter" gets the parameter "meter-enable".
        enableName.append(CString(kEnableSuffix));
        CAudioParam* param = paramCollector->getParam(enableName);
        if (enableDef) {
            CAudioParamLockHolder scope(param, nullptr);
            // A parameter that is already defined keeps its definition; the check and applyDef run
            // under the same parameter lock.
            if (!param->isDefined())
                param->applyDef(enableDef->getInfo(), &scope, CAudioParamSetContext{});
        }
        source->enableParam = param;
    }
    node->value = source;
    // Published last: the writer walks the chain without the source lock.
    if (lastSource)
        lastSource->nextSource.store(source, std::memory_order_release);
    else
        firstSource.store(source, std::memory_order_release);
    lastSource = source;
    return source;
}

// Collects changes per source until updateEnables takes them. A listener added and removed in
// between sums to 0, so the enable parameter is not switched back and forth.
void CAudioVizCollector::changeListener(CAudioVizSource* source, int32_t delta)
{
    if (!source)
        return;
    CCriticalSectionLock hold(listenerLock);
    for (ListenerChange& change : *incoming) {
        if (change.source == source) {
            change.delta += delta;
            return;
        }
    }
    incoming->append(ListenerChange{source, delta});
}

void CAudioVizCollector::addSourceListener(CAudioVizSource* source)
{
    changeListener(source, 1);
}

void CAudioVizCollector::removeSourceListener(CAudioVizSource* source)
{
    changeListener(source, -1);
}

// Applies the collected listener changes. The list and the listener counts are used here without a
// lock, so two calls must not overlap.
void CAudioVizCollector::updateEnables()
{
    if (slotManager)
        updateExportEnables();
    {
        CCriticalSectionLock hold(listenerLock);
        if (incoming->getCount() == 0)
            return;
        // The two lists trade places under the lock. The applying list was emptied at the end of
        // the last round, so new changes start from an empty list that already has storage.
        ChangeList* taken = incoming;
        incoming = applying;
        applying = taken;
    }
    for (const ListenerChange& change : *applying) {
        CAudioVizSource* source = change.source;
        int32_t count = source->listenerCount;
        int32_t delta = change.delta;
        double value = -1.0;
        // Only the steps from 0 upward and down to exactly 0 switch the parameter. A count of 0
        // with a delta of 2 gives 1.0, a count of 2 with a delta of -2 gives 0.0, and going from 1
        // to 2 gives nothing.
        if (count == 0 && delta > 0)
            value = 1.0;
        else if (count != 0 && delta != 0 && count + delta == 0)
            value = 0.0;
        int32_t next = count + delta;
        source->listenerCount = next < 0 ? 0 : next;
        if (value >= 0.0)
            setEnable(source, value);
    }
    // Emptied, its storage kept for the next changes.
    applying->resize(0);
}

void CAudioVizCollector::setEnable(CAudioVizSource* source, double value)
{
    // Null when the source was created without a parameter collector; there is nothing to switch
    // then.
    CAudioParam* param = source->enableParam;
    if (!param)
        return;
    // Held from the check of the definition to setValues, so that the format read below is still
    // the one in force when the value is set.
    CAudioParamLockHolder scope(param, nullptr);
    if (!param->isDefined() && enableDef)
        param->applyDef(enableDef->getInfo(), &scope, CAudioParamSetContext{});
    CAudioParamChange change;
    change.group = 0;
    change.firstElement = 0;
    change.count = 1;
    change.isReplacing = true;
    change.originator = this;
    change.format = param->getFormat();
    // Points at the local value, which lives until setValues has returned.
    change.values = &value;
    change.data = &param->values.data;
    // Made on the audio thread: the queued event comes from recycled storage.
    CAudioParamSetContext context;
    context.fromAudioThread = true;
    param->setValues(change, &scope, context);
    // Leaving the scope releases the lock and runs what had to wait for it.
}

// Returns the slot that needs a copy of a post, or null. The total is tested first, so a source
// without export listeners is done after one comparison, and the range test protects the array
// access that follows it. A group can also have no slot, which gives null too.
CAudioVizSlot* CAudioVizCollector::exportSlotOf(const CAudioVizSource* source, int32_t group) const
{
    if (source->exportListenerTotal <= 0 || group < 0 || group >= kGroups || source->exportListeners[group] <= 0)
        return nullptr;
    return heldSlots[group];
}

// Stores a meter in the source's active queue and, if needed, a second one in the group's export
// slot. The record is filled in place, so posting to the own queue allocates nothing.
void CAudioVizCollector::postMeter(CAudioVizSource* source, int32_t channel, int32_t group, int32_t band,
                                   double time, double value1, double value2)
{
    // Another instance listens to this source in the group's slot: a copy
    // goes there (the export side is off in the shipped document).
    const bool exported = exportSlotOf(source, group) != nullptr;
    {
        // The active queue is chosen under the lock because writeVizData switches it under the
        // same lock. Choosing it earlier could put the record into a queue that is just being
        // written.
        CCriticalSectionLock hold(queueLock);
        CAudioVizQueue& queue = source->queues[source->active];
        if (queue.isAllocated()) {
            CAudioVizDataMeter* record = queue.appendMeter();
            record->channel = channel;
            record->group = group;
            record->band = band;
            record->time = time;
            record->value1 = value1;
            record->value2 = value2;
        }
    }
    if (exported) {
        // The copy is made in the slot's own recycled storage.
        CAudioVizDataMeter copy;
        copy.channel = channel;
        copy.group = group;
        copy.band = band;
        copy.value1 = value1;
        copy.value2 = value2;
        copy.exportSlot = slotIndex[group];
        // The time of the own stream is not passed on; the slot receives the stream position of
        // this instance with the call below.
        copy.time = 0.0;
        CAudioVizSlotManager::postMeter(heldSlots[group], source->name, copy, env ? env->getStreamPosition() : 0.0,
                                        source->exportListeners[group]);
    }
}

// Takes ownership of the record in each case: it is queued, or deleted when there is no source or
// no queue memory.
void CAudioVizCollector::postData(CAudioVizSource* source, CAudioVizData* record)
{
    if (!record)
        return;
    if (!source) {
        delete record;
        return;
    }
    // Meters are copied into the queue's preallocated records and the object is deleted at once,
    // so they do not use the pointer table.
    if (record->type == CAudioVizData::TypeMeter) {
        const auto* meter = static_cast<const CAudioVizDataMeter*>(record);
        postMeter(source, meter->channel, meter->group, meter->band, meter->time, meter->value1, meter->value2);
        delete record;
        return;
    }
    int32_t group = record->group;
    CAudioVizData* copy = nullptr;
    // The copy is made before the record is queued. Once the queue lock is free again, a writer
    // may take the record and delete it, so it must not be read after that.
    if (exportSlotOf(source, group)) {
        copy = record->clone();
        copy->exportSlot = slotIndex[group];
        copy->time = 0.0;
    }
    {
        CCriticalSectionLock hold(queueLock);
        CAudioVizQueue& queue = source->queues[source->active];
        if (queue.isAllocated())
            queue.appendRecord(record);
        else
            delete record;
    }
    // The copy is handed to the slot manager and not deleted here.
    if (copy)
        CAudioVizSlotManager::postRecord(heldSlots[group], source->name, copy,
                                         env ? env->getStreamPosition() : 0.0, source->exportListeners[group]);
}

// Writes a block as record count, source name, and then type, size and body of each record in
// order from the oldest. The size in front lets a reader step over a body.
CError* CAudioVizCollector::writeSourceBlock(COutputStream& stream, const CString& name,
                                             const CAudioVizQueue& records)
{
    if (CError* e = stream.writeInt32(records.getCount()))
        return makeError(e, kLocBlockCount, getFullName(), emptyString);
    if (CError* e = stream.writeString(name))
        return makeError(e, kLocBlockName, getFullName(), emptyString);
    CMemoryWriteBuffer body(2048);
    for (int32_t i = 0; i < records.getCount(); ++i) {
        const CAudioVizData* record = records.get(i);
        // One buffer serves the whole block. Rewinding does not shorten it: after a body of 300
        // bytes, one of 40 leaves 260 old bytes behind it, which is why the copy is limited to the
        // position reached.
        body.setPosition(0);
        if (CError* e = record->write(body))
            return makeError(e, kLocBlockBody, getFullName(), emptyString);
        uint64_t size = 0;
        body.getPosition(size);
        if (CError* e = stream.writeInt32(record->type))
            return makeError(e, kLocBlockType, getFullName(), emptyString);
        if (CError* e = stream.writeInt32((int32_t)size))
            return makeError(e, kLocBlockSize, getFullName(), emptyString);
        // Exactly the body of this record.
        if (CError* e = copyBody(stream, body, (int32_t)size))
            return makeError(e, kLocBlockCopy, getFullName(), emptyString);
    }
    return nullptr;
}

CError* CAudioVizCollector::writeVizData(COutputStream& stream)
{
    // Held to the end, so that a second writer cannot switch a source back to the queue that is
    // still being written here. It is taken before queueLock, the same order as in clearData.
    CCriticalSectionLock writer(writerLock);
    // Take the pending queues: each source with records switches its posts
    // to its other queue, which the previous writer left empty.
    CSmallArray<CAudioVizQueue*, 8> taken;
    CSmallArray<CAudioVizSource*, 8> takenSources;
    {
        CCriticalSectionLock hold(queueLock);
        for (CAudioVizSource* s = firstSource.load(std::memory_order_acquire); s;
             s = s->nextSource.load(std::memory_order_acquire)) {
            CAudioVizQueue& queue = s->queues[s->active];
            // Sources without records are left out, so no block starts with a count of 0; that
            // value is free to mark the end of the data.
            if (queue.getCount() == 0)
                continue;
            taken.append(&queue);
            takenSources.append(s);
            // From here on posts go to the other queue, so the taken one can be read without
            // queueLock.
            s->active ^= 1;
        }
    }
    // An error is kept and not returned at once, because the taken queues still have to be emptied
    // for the next switch.
    CError* error = nullptr;
    double position = env ? env->getStreamPosition() : 0.0;
    if (CError* e = writeFloat64(stream, position))
        error = makeError(e, kLocWritePosition, getFullName(), emptyString);
    for (int32_t i = 0; !error && i < taken.getCount(); ++i) {
        if (CError* e = writeSourceBlock(stream, takenSources[i]->name, *taken[i]))
            error = makeError(e, kLocWriteBlock, getFullName(), emptyString);
    }
    if (!error && slotManager) {
        if (CError* e = writeExportData(stream))
            error = makeError(e, kLocWriteExport, getFullName(), emptyString);
    }
    // The closing count of 0 is written only when everything before it succeeded.
    if (!error) {
        if (CError* e = stream.writeInt32(0))
            error = makeError(e, kLocWriteEnd, getFullName(), emptyString);
    }
    // The taken records go in every case.
    for (int32_t i = 0; i < taken.getCount(); ++i)
        taken[i]->clear();
    // The poll runs on the editor's thread regularly: parameter events the
    // audio thread has finished with (a meter's enable switch among them)
    // are freed here rather than there.
    if (paramCollector)
        paramCollector->releaseRetired();
    return error;
}

void CAudioVizCollector::clearData()
{
    // The writer lock comes first, so that a queue is not emptied while writeVizData reads from
    // it. Both queues of a source are cleared, since either can be the active one.
    CCriticalSectionLock writer(writerLock);
    CCriticalSectionLock hold(queueLock);
    for (CAudioVizSource* s = firstSource.load(std::memory_order_acquire); s;
         s = s->nextSource.load(std::memory_order_acquire)) {
        s->queues[0].clear();
        s->queues[1].clear();
    }
    for (CAudioVizSlot* slot : heldSlots)
        if (slot)
            CAudioVizSlotManager::clearSlotData(slot);
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& stream)
{
    // Without a slot manager a single count of 0 is written, so a reader gets an empty list and
    // not an empty stream.
    if (slotManager)
        return passError(slotManager->writeSlotNames(stream), kLocSlotNamesList, getFullName());
    if (CError* e = stream.writeInt32(0))
        return makeError(e, kLocSlotNamesEmpty, getFullName(), emptyString);
    return nullptr;
}

// Sums the changes by source name and slot until writeExportData takes the lists. Listening twice
// to slot 4 under one name leaves a single change with delta 2.
void CAudioVizCollector::exportListenerChange(int32_t slot, const CString& name, int32_t delta)
{
    CCriticalSectionLock hold(exportLock);
    auto* node = exportChanges.findOrInsert(name);
    if (!node->value)
        node->value = new ExportChangeList();
    for (ExportChange& change : *node->value) {
        if (change.slot == slot) {
            change.delta += delta;
            return;
        }
    }
    node->value->append(ExportChange{slot, delta});
}

// Registers the interest in two places: the slot manager is told about the listener, and the own
// change list makes writeExportData fetch the records. A call is undone by unlistenExportSlot with
// the same slot and name.
void CAudioVizCollector::listenExportSlot(int32_t slot, const CString& name)
{
    if (slotManager)
        slotManager->listenSlot(slot, name);
    exportListenerChange(slot, name, 1);
}

void CAudioVizCollector::unlistenExportSlot(int32_t slot, const CString& name)
{
    if (slotManager)
        slotManager->unlistenSlot(slot, name);
    exportListenerChange(slot, name, -1);
}

// Gives the change still waiting for the next write, not the number of listeners. After
// writeExportData has taken the lists, the result is 0 until another change comes in.
int32_t CAudioVizCollector::getExportListenerDelta(const CString& name, int32_t slot)
{
    CCriticalSectionLock hold(exportLock);
    auto* node = exportChanges.find(name);
    if (!node || !node->value)
        return 0;
    for (const ExportChange& change : *node->value)
        if (change.slot == slot)
            return change.delta;
    return 0;
}

} // namespace tmb
