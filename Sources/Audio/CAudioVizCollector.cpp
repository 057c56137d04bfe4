#include "Audio/CAudioVizCollector.h"

#include "Audio/AudioStreamValues.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObjectFactory.h"

#include <new>

namespace tmb {

namespace {

#define COLL_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/Audio/CAudioVizCollector", line}
COLL_LOC(kLocInit, 11);
COLL_LOC(kLocInitEnableDef, 13);
COLL_LOC(kLocInitEnv, 16);
COLL_LOC(kLocInitCollector, 17);
COLL_LOC(kLocWritePosition, 404);
COLL_LOC(kLocWriteBlock, 412);
COLL_LOC(kLocWriteEnd, 582);
COLL_LOC(kLocSlotNamesEmpty, 593);
COLL_LOC(kLocBlockCount, 906);
COLL_LOC(kLocBlockName, 907);
COLL_LOC(kLocBlockBody, 915);
COLL_LOC(kLocBlockType, 916);
COLL_LOC(kLocBlockSize, 919);
COLL_LOC(kLocBlockCopy, 920);
#undef COLL_LOC

const char* const kEnableDefPath = "audio.param-enable-viz";
const char* const kEnableSuffix = "-enable";

} // namespace

// ---- CAudioVizQueue ---------------------------------------------------------------

CAudioVizQueue::~CAudioVizQueue()
{
    clear();
    if (meters) {
        for (int32_t i = 0; i < kMaxRecords; ++i)
            meters[i].~CAudioVizDataMeter();
        freeMemory(meters);
    }
    if (owned)
        freeMemory(owned);
}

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
    int32_t slot = (head + i) % kMaxRecords;
    return owned[slot] ? owned[slot] : &meters[slot];
}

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

CAudioVizDataMeter* CAudioVizQueue::appendMeter()
{
    int32_t slot = nextSlot();
    CAudioVizDataMeter* record = &meters[slot];
    record->exportSlot = CAudioVizData::OwnInstanceSlot;
    return record;
}

void CAudioVizQueue::appendRecord(CAudioVizData* record)
{
    int32_t slot = nextSlot();
    record->exportSlot = CAudioVizData::OwnInstanceSlot;
    owned[slot] = record;
}

void CAudioVizQueue::clear()
{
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
    detachBridges();
    for (auto* node = exportChanges.firstNode(); node; node = exportChanges.next(node))
        delete node->value;
    exportChanges.clear();
    for (auto* node = sources.firstNode(); node; node = sources.next(node)) {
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
    CObject* shared = sharedRootObject ? sharedRootObject : getRoot();
    if (CError* e = shared->findObjectChecked<CAudioParamDef>(&enableDef, CString(kEnableDefPath)))
        return makeError(e, kLocInitEnableDef, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CAudioEnv>(&env, CString("env"), true))
        return makeError(e, kLocInitEnv, getFullName(), emptyString);
    if (CError* e = findObjectByAttr<CAudioParamCollector>(&paramCollector, CString("param-collector"), true))
        return makeError(e, kLocInitCollector, getFullName(), emptyString);
    // The export side stays off: this build has no process-wide slot
    // manager, whatever "export-slot-param" says.
    return nullptr;
}

void CAudioVizCollector::done()
{
    CObject::done();
}

CAudioVizSource* CAudioVizCollector::acquireSource(const CString& name)
{
    CCriticalSectionLock hold(sourceLock);
    auto* node = sources.findOrInsert(name);
    if (node->value)
        return node->value;
    void* block = allocMemory(sizeof(CAudioVizSource));
    CAudioVizSource* source = ::new (block) CAudioVizSource();
    source->owner = this;
    source->name = node->key;
    source->queues[0].allocate();
    source->queues[1].allocate();
    if (paramCollector) {
        // The enable parameter keeps the name's 8-bit or UTF-16 form.
        CString enableName = node->key;
        enableName.append(CString(kEnableSuffix));
        CAudioParam* param = paramCollector->getParam(enableName);
        if (enableDef) {
            CAudioParamLockHolder scope(param, nullptr);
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

void CAudioVizCollector::updateEnables()
{
    {
        CCriticalSectionLock hold(listenerLock);
        if (incoming->getCount() == 0)
            return;
        ChangeList* taken = incoming;
        incoming = applying;
        applying = taken;
    }
    for (const ListenerChange& change : *applying) {
        CAudioVizSource* source = change.source;
        int32_t count = source->listenerCount;
        int32_t delta = change.delta;
        double value = -1.0;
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
    CAudioParam* param = source->enableParam;
    if (!param)
        return;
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
    change.values = &value;
    change.data = &param->values.data;
    param->setValues(change, &scope, CAudioParamSetContext{});
    // Leaving the scope releases the lock and runs what had to wait for it.
}

void CAudioVizCollector::postMeter(CAudioVizSource* source, int32_t channel, int32_t group, int32_t band,
                                   double time, double value1, double value2)
{
    CCriticalSectionLock hold(queueLock);
    CAudioVizQueue& queue = source->queues[source->active];
    if (!queue.isAllocated())
        return;
    CAudioVizDataMeter* record = queue.appendMeter();
    record->channel = channel;
    record->group = group;
    record->band = band;
    record->time = time;
    record->value1 = value1;
    record->value2 = value2;
}

void CAudioVizCollector::postData(CAudioVizSource* source, CAudioVizData* record)
{
    if (!record)
        return;
    if (!source) {
        delete record;
        return;
    }
    if (record->type == CAudioVizData::TypeMeter) {
        const auto* meter = static_cast<const CAudioVizDataMeter*>(record);
        postMeter(source, meter->channel, meter->group, meter->band, meter->time, meter->value1, meter->value2);
        delete record;
        return;
    }
    CCriticalSectionLock hold(queueLock);
    CAudioVizQueue& queue = source->queues[source->active];
    if (!queue.isAllocated()) {
        delete record;
        return;
    }
    queue.appendRecord(record);
}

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
        body.setPosition(0);
        if (CError* e = record->write(body))
            return makeError(e, kLocBlockBody, getFullName(), emptyString);
        uint64_t size = 0;
        body.getPosition(size);
        if (CError* e = stream.writeInt32(record->type))
            return makeError(e, kLocBlockType, getFullName(), emptyString);
        if (CError* e = stream.writeInt32((int32_t)size))
            return makeError(e, kLocBlockSize, getFullName(), emptyString);
        // Copy exactly the body of this record.
        int32_t copied = 0;
        for (int32_t c = 0; c < body.getChunkCount() && copied < (int32_t)size; ++c) {
            int32_t n = body.getChunkLength(c);
            if (n > (int32_t)size - copied)
                n = (int32_t)size - copied;
            if (CError* e = stream.write(body.getChunkData(c), n))
                return makeError(e, kLocBlockCopy, getFullName(), emptyString);
            copied += n;
        }
    }
    return nullptr;
}

CError* CAudioVizCollector::writeVizData(COutputStream& stream)
{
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
            if (queue.getCount() == 0)
                continue;
            taken.append(&queue);
            takenSources.append(s);
            s->active ^= 1;
        }
    }
    CError* error = nullptr;
    double position = env ? env->getStreamPosition() : 0.0;
    if (CError* e = writeFloat64(stream, position))
        error = makeError(e, kLocWritePosition, getFullName(), emptyString);
    for (int32_t i = 0; !error && i < taken.getCount(); ++i) {
        if (CError* e = writeSourceBlock(stream, takenSources[i]->name, *taken[i]))
            error = makeError(e, kLocWriteBlock, getFullName(), emptyString);
    }
    if (!error) {
        if (CError* e = stream.writeInt32(0))
            error = makeError(e, kLocWriteEnd, getFullName(), emptyString);
    }
    // The taken records go in every case.
    for (int32_t i = 0; i < taken.getCount(); ++i)
        taken[i]->clear();
    return error;
}

void CAudioVizCollector::clearData()
{
    CCriticalSectionLock writer(writerLock);
    CCriticalSectionLock hold(queueLock);
    for (CAudioVizSource* s = firstSource.load(std::memory_order_acquire); s;
         s = s->nextSource.load(std::memory_order_acquire)) {
        s->queues[0].clear();
        s->queues[1].clear();
    }
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& stream)
{
    if (CError* e = stream.writeInt32(0))
        return makeError(e, kLocSlotNamesEmpty, getFullName(), emptyString);
    return nullptr;
}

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

void CAudioVizCollector::listenExportSlot(int32_t slot, const CString& name)
{
    exportListenerChange(slot, name, 1);
}

void CAudioVizCollector::unlistenExportSlot(int32_t slot, const CString& name)
{
    exportListenerChange(slot, name, -1);
}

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
