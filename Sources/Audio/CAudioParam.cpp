/*
 * Carries changes of a parameter along one path: setValues closes any gap in front of the change,
 * writes it to the storage, then hands it on as an event, to the enumerated registry, to the
 * collector's bridges and to the filters. applyDef, setText and setLinkedNamesToUser build a
 * change record and pass it to setValues inside a lock scope they have already opened. That scope
 * travels down as a holder, so nested calls share the outermost lock. Work that must not run under
 * the lock waits in the holder or in a per-thread task queue until release.
 */
#include "Audio/CAudioParam.h"

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamUndoStep.h"

#include <cstring>

namespace tmb {

namespace {

// Values per element of the parameter's value arrays.
int32_t strideOf(const CAudioParamFormat& format)
{
    // Types other than 0 store one item id per element, so elementSize counts only for type 0:
    // with elementSize 3, type 0 gives a stride of 3, any other type 1.
    return format.dataType == 0 ? format.elementSize : 1;
}

// --- added for registries: the thread's parameter locks held through
// holders, and the tasks waiting until it holds none.
thread_local int32_t heldParamLocks = 0;
// Head and tail are both null when the queue is empty. Being thread-local, the queue needs no lock
// of its own.
thread_local CAudioParamLockHolder::DeferredTask* deferredHead = nullptr;
thread_local CAudioParamLockHolder::DeferredTask* deferredTail = nullptr;

void runDeferredTasks()
{
    // A task may take parameter locks and queue further tasks; those run
    // here too, once it has left them.
    while (heldParamLocks == 0 && deferredHead) {
        // The task is unlinked before it runs, because run disposes of it and next could not be
        // read afterwards. A task that opens and releases a holder re-enters this function from
        // that release and drains the rest of the queue before it returns itself.
        CAudioParamLockHolder::DeferredTask* task = deferredHead;
        deferredHead = task->next;
        if (!deferredHead)
            deferredTail = nullptr;
        task->next = nullptr;
        task->run(task);
    }
}
// --- end of the registries block

} // namespace

// ---- CAudioParamLockHolder -------------------------------------------------------

CAudioParamLockHolder::CAudioParamLockHolder(CAudioParam* scopeParam, CAudioParamLockHolder* outer, bool takeLock)
    : param(scopeParam)
{
    // The root is flattened, so a chain is one step deep at most: with B opened on A and C on B,
    // both B and C point at A. When outer is given, takeLock has no effect.
    if (outer) {
        root = outer->root ? outer->root : outer;
    } else if (takeLock && scopeParam) {
        lock = &scopeParam->lock;
        lock->enter();
        // Counts holders that entered a lock; inner holders and those opened with takeLock false
        // leave it alone, so release lowers it only where lock is set.
        ++heldParamLocks; // registries: see deferUntilUnlocked
    }
}

CAudioParamLockHolder::~CAudioParamLockHolder()
{
    release();
}

void CAudioParamLockHolder::release()
{
    if (released)
        return;
    // Set before anything else, so the destructor does nothing after an explicit release.
    released = true;
    if (root) {
        deferred.releaseStorage(); // an inner holder's list stays empty
        return;
    }
    // lock is null for an outermost holder opened with takeLock false; its deferred calls still
    // run below.
    if (lock) {
        lock->leave();
        lock = nullptr;
        --heldParamLocks; // registries: see deferUntilUnlocked
    }
    // The deferred calls run after the lock is left, in the order queued.
    for (int32_t i = 0; i < deferred.getCount(); ++i) {
        Deferred call = deferred[i];
        call.target->automateParameter(call.index, call.value);
    }
    deferred.releaseStorage();
    // The thread may still hold another parameter's lock, as when setLinkedNamesToUser works on a
    // linked parameter under its caller's lock. The count is then still above zero and the tasks
    // wait for the last holder.
    if (heldParamLocks == 0) // registries: see deferUntilUnlocked
        runDeferredTasks();
}

void CAudioParamLockHolder::defer(CAudioExtParamHostBridge* target, int32_t index, double value)
{
    CAudioParamLockHolder* outermost = getOutermost();
    // A replaced value keeps its first place in the queue: after (A, 3, 0.2) and (B, 1, 0.5),
    // deferring (A, 3, 0.9) leaves (A, 3, 0.9), (B, 1, 0.5).
    for (int32_t i = outermost->deferred.getCount() - 1; i >= 0; --i) {
        Deferred& call = outermost->deferred[i];
        if (call.target == target && call.index == index) {
            call.value = value;
            return;
        }
    }
    outermost->deferred.append(Deferred{target, index, value});
}

// --- added for registries
void CAudioParamLockHolder::deferUntilUnlocked(DeferredTask* task)
{
    task->next = nullptr;
    if (deferredTail)
        deferredTail->next = task;
    else
        deferredHead = task;
    deferredTail = task;
    // Does nothing while the thread holds a counted lock, so this one call serves both cases. With
    // no lock held, the task has run, and may be gone, by the time this returns.
    runDeferredTasks();
}
// --- end of the registries block

// ---- CAudioParam -------------------------------------------------------------------

CAudioParam::CAudioParam() = default;

CAudioParam::~CAudioParam()
{
    // Listeners must have let go before; the pages of their records go here.
    for (int32_t p = 0; p < listenerPool.pageCount; ++p)
        freeMemory(listenerPool.pages[p]);
    listenerPool.pageCount = 0;
    listenerPool.recordCount = 0;
    listenerPool.freeChain = nullptr;
    listeners = nullptr;
}

int32_t CAudioParam::roundId(double value)
{
    return CAudioParamData::idFromValue(value);
}

CAudioParamFormat CAudioParam::getFormat() const
{
    return CAudioParamFormat::fromInfo(info);
}

const double* CAudioParam::getElementValues(int32_t group, int32_t element) const
{
    return values.hasValues ? values.getElement(group, element) : nullptr;
}

// With a null holder this takes the parameter's lock itself; otherwise it runs inside the caller's
// scope. The storage is written before anyone is told, so bridges and filters that read the
// parameter find the new values.
void CAudioParam::setValues(const CAudioParamChange& change, CAudioParamLockHolder* holder,
                            const CAudioParamSetContext& context)
{
    CAudioParamLockHolder scope(this, holder);

    // Gap fill: a change that starts past the group's end is preceded by the
    // default-row elements in between, so that everything downstream sees a
    // contiguous change.
    if (change.group != kGroupAll && change.group >= 0 && change.group < CAudioParamFormat::kMaxGroups) {
        const int32_t n = values.getElementCount(change.group);
        const int32_t stride = strideOf(change.format);
        // Summed in 64 bits, since firstElement plus count can exceed the int32 range.
        const int64_t total = (int64_t)change.firstElement + (change.count > 0 ? change.count : 0);
        // A run beyond what a storage may hold is left to the storage, which
        // refuses it; nothing is allocated for it here.
        if (change.firstElement > n && stride > 0 && total * stride <= CAudioParamFormat::kMaxGroupValues) {
            // With n = 2, firstElement = 5, count = 1 and stride 2, gap is 3 and the buffer holds
            // 8 values: default elements 2, 3 and 4 at offsets 0, 2 and 4, then the change's own
            // element at offset 6.
            const int32_t gap = change.firstElement - n;
            const int32_t own = change.count > 0 ? change.count : 0;
            CSmallArray<double, 4> filled;
            filled.resize((gap + own) * stride);
            CAudioParamData gapData;
            const bool isFloat = change.format.dataType == 0;
            // Ids mean something only within their own item set. Starting from the change's set
            // keeps its own ids usable, while the default ids, which belong to values.data, are
            // imported one by one below.
            if (!isFloat && change.data)
                gapData.assign(*change.data);
            for (int32_t k = 0; k < gap; ++k) {
                const double* row = values.getDefaultElement(n + k);
                double* dst = filled.at(k * stride);
                if (isFloat) {
                    if (row)
                        std::memcpy(dst, row, sizeof(double) * (size_t)stride);
                    else
                        std::memset(dst, 0, sizeof(double) * (size_t)stride);
                } else {
                    int32_t id = row ? roundId(row[0]) : 0;
                    *dst = (double)gapData.importItem(id, values.data, change.format.dataType);
                }
            }
            if (own > 0 && change.values)
                std::memcpy(filled.at(gap * stride), change.values, sizeof(double) * (size_t)own * stride);
            CAudioParamChange c2 = change;
            // Starting exactly at n makes the nested call fail the gap test, so the recursion goes
            // one level deep. filled and gapData are locals and stay alive until that call
            // returns.
            c2.firstElement = n;
            c2.count = gap + own;
            c2.values = filled.begin();
            if (!isFloat)
                c2.data = &gapData;
            setValues(c2, &scope, context);
            scope.release();
            return;
        }
    }

    // Write, recording old and new values in the undo step.
    if (context.undo && !info.isUndoDisabled) {
        // The two records bracket the write: the old values must be taken before setValues
        // overwrites them, the new ones after it.
        context.undo->recordOldValues(getFullName(), change.group, values, false);
        values.setValues(change);
        context.undo->recordNewValues(getFullName(), change.group, values, false);
    } else {
        values.setValues(change);
    }

    // The event follows whether or not the storage took the change.
    if (context.eventList)
        context.eventList->addEvent(this, change, context.time);
    else if (collector)
        collector->enqueueEvent(this, change, context.isDirect, context.time, context.fromAudioThread);

    // The registry is told only when an ops table is installed; without one the change simply
    // continues to the bridges.
    if (enumRegistry) {
        if (const CAudioParamRegistryOps* ops = getAudioParamRegistryOps())
            ops->onEnumParamChange(enumRegistry, change, context);
    }

    if (collector) {
        // The notice lives on the stack and points at the change and the scope, so it is valid
        // only until notify returns. Passing the scope lets a bridge defer host automation until
        // the lock has been left.
        CAudioParamChangeNotice notice;
        notice.source = change.originator;
        notice.key = CAudioParamCollector::keyOf(this);
        notice.param = this;
        notice.change = &change;
        notice.holder = &scope;
        collector->notify(&notice);
    }

    for (int32_t i = 0; i < filters.getCount(); ++i)
        filters[i]->onSourceChange(this, change, context);

    scope.release();
}

void CAudioParam::applyDef(const CAudioParamInfo& def, CAudioParamLockHolder* holder,
                           const CAudioParamSetContext& context)
{
    CAudioParamLockHolder scope(this, holder);
    // Only name, element size and data type are compared. A definition that differs just in its
    // defaults also returns here and leaves the current values alone.
    if (info.defined && info.fullName == def.fullName && info.elementSize == def.elementSize &&
        info.dataType == def.dataType) {
        scope.release();
        return;
    }

    // Read before assign replaces the whole record, so the count continues across definitions, for
    // example from 4 to 5.
    const int32_t version = info.defVersion;
    info.assign(def);
    info.defVersion = version + 1;
    info.defined = true;

    // The old link is dropped first, so a definition without a usable registry ends up with none.
    // The new link is made before the defaults are written, so the registry hears of those changes
    // too.
    enumRegistry = nullptr;
    if (!info.registryName.isEmpty() && info.elementSize == 1 && info.dataType == 0 && collector) {
        const CAudioParamRegistryOps* ops = getAudioParamRegistryOps();
        CObject* object = collector->findObject(info.registryName);
        if (ops && object)
            enumRegistry = ops->asRegistry(object);
    }

    const CAudioParamFormat format = CAudioParamFormat::fromInfo(info);
    // The undo step is left out, so resetting to the defaults is not recorded.
    const CAudioParamSetContext inner{nullptr, context.eventList, context.isDirect, context.time};
    const int32_t stride = strideOf(format);
    for (int32_t i = 0; i < info.defaultGroups.getCount(); ++i) {
        const CAudioParamInfo::ValueArray* list = info.defaultGroups[i];
        CAudioParamChange change;
        // Entry 0 covers every group and comes first; entry i then overrides group i. With stride
        // 2, a list of 6 values makes a count of 3 elements.
        change.group = i == 0 ? kGroupAll : i;
        change.firstElement = 0;
        change.count = list && stride > 0 ? list->getCount() / stride : 0;
        change.isReplacing = true;
        change.originator = this;
        change.format = format;
        change.values = list && list->getCount() > 0 ? list->begin() : nullptr;
        change.data = &info.defaultData;
        setValues(change, &scope, inner);
        // Written straight into the second storage, without a further event or notification.
        defaults.setValues(change);
    }
    scope.release();
}

void CAudioParam::setText(int32_t group, int32_t element, const CString& text, const void* originator,
                          CAudioParamUndoStep* undo, CAudioParamEventList* eventList)
{
    CAudioParamLockHolder scope(this, nullptr);
    if (info.defined && info.dataType == CAudioParamData::kTypeString) {
        // A text travels as an id into a set that holds just this string. Both id and set are
        // locals, which the change points at during setValues. For an undefined or non-text
        // parameter the call has no effect.
        CAudioParamData set;
        const double id = (double)set.addString(text);
        CAudioParamChange change;
        change.group = group;
        change.firstElement = element;
        change.count = 1;
        change.isReplacing = false;
        change.originator = originator;
        change.format = CAudioParamFormat::fromInfo(info);
        change.values = &id;
        change.data = &set;
        setValues(change, &scope, CAudioParamSetContext{undo, eventList, false, 0.0});
    }
    scope.release();
}

CString CAudioParam::getElementText(int32_t group, int32_t element) const
{
    if (!info.defined || info.dataType != CAudioParamData::kTypeString)
        return CString();
    double value = 0.0;
    // The group's own element comes first, then the default row at the same index, then the row's
    // first entry. With one element in the group and three in the row, element 2 reads
    // defaultRow[2] and element 5 reads defaultRow[0]. A negative element also ends at the first
    // entry, and with no values the id stays 0.
    if (values.hasValues) {
        const double* groupValues = values.getGroupValues(group);
        if (element >= 0 && groupValues && values.getElementCount(group) > element)
            value = groupValues[element];
        else if (element >= 0 && values.defaultRow.getCount() > element)
            value = values.defaultRow[element];
        else if (values.defaultRow.getCount() > 0)
            value = values.defaultRow[0];
    }
    return CString(values.data.getString(roundId(value)));
}

void CAudioParam::addFilter(CAudioParamFilter* filter, double time)
{
    filters.append(filter);
    const CAudioParamFormat format = CAudioParamFormat::fromInfo(info);
    const int32_t stride = strideOf(values.format);

    // All groups, over the default row; the row's ids name items of the
    // current values' set.
    CAudioParamChange change;
    change.group = kGroupAll;
    change.firstElement = 0;
    change.count = stride > 0 ? values.defaultRow.getCount() / stride : 0;
    change.isReplacing = true;
    change.originator = this;
    change.format = format;
    change.values = values.defaultRow.getCount() > 0 ? values.defaultRow.begin() : nullptr;
    change.data = &values.data;
    filter->onSourceChange(this, change, CAudioParamSetContext{nullptr, nullptr, true, time});

    // Each group gets a copy of the record in which only group, count and values differ; an empty
    // group is passed with count 0 and null values.
    for (int32_t g = 0; g < values.getGroupCount(); ++g) {
        CAudioParamChange groupChange = change;
        groupChange.group = g;
        groupChange.count = values.getElementCount(g);
        groupChange.values = groupChange.count > 0 ? values.getGroupValues(g) : nullptr;
        filter->onSourceChange(this, groupChange, CAudioParamSetContext{nullptr, nullptr, true, time});
    }
}

void CAudioParam::removeFilter(CAudioParamFilter* filter)
{
    for (int32_t i = 0; i < filters.getCount(); ++i) {
        if (filters[i] == filter) {
            filters.remove(i);
            return;
        }
    }
}

bool CAudioParam::ensureDef(const CAudioParamRemapList& remap, CAudioParamLockHolder* holder,
                            const CAudioParamSetContext& context)
{
    if (info.defined)
        return true;
    const CString& name = getFullName();
    for (int32_t i = 0; i < remap.getCount(); ++i) {
        const CAudioParamRemapPair* pair = remap[i];
        const int32_t length = pair->orig.getLength();
        // The length test comes first, so a name shorter than orig is passed over without a
        // comparison.
        if (length > name.getLength() || name.substring(0, length) != pair->orig)
            continue;
        CString defName = pair->newName;
        // For the name "a/gain", a pair of "a/" and "defs/" gives "defs/gain".
        defName.append(name.substring(length, -1));
        CObject* found = sharedRootObject ? sharedRootObject->findObject(defName) : nullptr;
        // The cast yields null both for a missing object and for one of another type. The search
        // then goes on with the next pair, so a matching prefix alone does not end it.
        if (auto* def = dynamic_cast<CAudioParamDef*>(found)) {
            applyDef(def->getInfo(), holder, context);
            return true;
        }
    }
    return false;
}

void CAudioParam::addLinkedName(CAudioParam* nameParam)
{
    CCriticalSectionLock hold(linkLock);
    // A name already in the list is not added again, so a single removeLinkedName fully unlinks
    // it.
    for (int32_t i = 0; i < linkedNames.getCount(); ++i)
        if (linkedNames[i] == nameParam)
            return;
    linkedNames.append(nameParam);
}

void CAudioParam::removeLinkedName(CAudioParam* nameParam)
{
    CCriticalSectionLock hold(linkLock);
    for (int32_t i = 0; i < linkedNames.getCount(); ++i) {
        if (linkedNames[i] == nameParam) {
            linkedNames.remove(i);
            return;
        }
    }
}

void CAudioParam::setLinkedNamesToUser(int32_t group, CAudioParamUndoStep* undo)
{
    static const CString userText("User");
    // Held for the whole loop, so other threads cannot add or remove links while the linked
    // parameters are being changed. Each linked parameter's own lock is taken inside it.
    CCriticalSectionLock hold(linkLock);
    for (int32_t i = 0; i < linkedNames.getCount(); ++i) {
        CAudioParam* linked = linkedNames[i];
        CAudioParamLockHolder scope(linked, nullptr);
        if (linked->info.defined && linked->info.dataType == CAudioParamData::kTypeString) {
            double value = 0.0;
            const CAudioParamStorage& v = linked->values;
            if (v.hasValues) {
                const double* groupValues = v.getGroupValues(group);
                if (groupValues && v.getElementCount(group) >= 1)
                    value = groupValues[0];
                else if (v.defaultRow.getCount() > 0)
                    value = v.defaultRow[0];
            }
            // Texts are compared rather than ids, since an id depends on its set. A name that
            // already reads "User" is skipped and causes no event, notification or undo record.
            if (v.data.getString(roundId(value)) != userText) {
                CAudioParamData set;
                const double id = (double)set.addString(userText);
                CAudioParamChange change;
                change.group = group;
                change.firstElement = 0;
                change.count = 1;
                change.isReplacing = false;
                change.originator = this;
                change.format = CAudioParamFormat::fromInfo(linked->info);
                change.values = &id;
                change.data = &set;
                linked->setValues(change, &scope, CAudioParamSetContext{undo, nullptr, false, 0.0});
            }
        }
        scope.release();
    }
}

} // namespace tmb
