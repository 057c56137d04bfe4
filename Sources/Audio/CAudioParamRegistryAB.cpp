/*
 * Keeps a second copy of the registry's state for A/B comparison, and turns a change of a
 * selecting parameter into the load of a preset from a stored list. For comparison, live values
 * and a copy of the undo history are put aside and later swapped with the live ones under the
 * program lock. For selection, onEnumParamChange copies the change into a task, which calls
 * runEnumSelection once the thread holds no parameter lock; that applies the chosen preset or
 * falls back to applyEnumDefaults. Without a list from initEnumList a selection does nothing.
 */
#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamRegistry";
constexpr CErrorLocation kLocListCount{kFile, 136};
constexpr CErrorLocation kLocListBank{kFile, 141};

// A selecting value rounded half away from zero; values out of the int32
// range select nothing.
bool selectIndex(double value, int32_t count, int32_t& index)
{
    // With count 3, 1.5 gives 2 and is accepted, 2.5 gives 3 and is refused, -0.5 gives -1 and is
    // refused, and -0.4 still selects index 0.
    const double rounded = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
    // The negated comparison also refuses NaN, for which a plain comparison is false, so the cast
    // below stays within range.
    if (!(rounded >= 0.0) || rounded >= (double)count)
        return false;
    index = (int32_t)rounded;
    return true;
}

// A selection made inside a parameter's setter, carried with its own copy of
// the selecting values until the thread has left every parameter lock.
struct DeferredSelection : CAudioParamLockHolder::DeferredTask {
    CAudioParamRegistry* registry = nullptr;
    CAudioParamChange change;
    CSmallArray<double, 8> values;
    CAudioParamSetContext context;

    static void runTask(CAudioParamLockHolder::DeferredTask* task)
    {
        auto* self = static_cast<DeferredSelection*>(task);
        // The copied change still holds the caller's pointer, so it is pointed at the task's own
        // values here. An empty copy becomes null, which runEnumSelection tests for.
        self->change.values = self->values.getCount() > 0 ? self->values.begin() : nullptr;
        self->registry->runEnumSelection(self->change, self->context);
        deletePooled(self);
    }
};

} // namespace

// ---- A/B comparison ------------------------------------------------------------------------

CAudioParamUndoHistory* CAudioParamRegistry::copyHistory(const CAudioParamUndoHistory* history)
{
    if (!history)
        return nullptr;
    return CAudioParamUndoHistory::copyOf(*history);
}

void CAudioParamRegistry::updateShadowPreset()
{
    ProgramLockScope holdPrograms(*this);
    if (!shadowPreset)
        shadowPreset = newPooled<CAudioPreset>();
    capturePreset(*shadowPreset, true, -1);
    if (undo) {
        CCriticalSectionLock holdUndo(undo->undoLock);
        // Copied rather than shared, because the live history goes on changing while the shadow
        // has to stay as it was.
        CAudioParamUndoHistory* copy = copyHistory(undo->history);
        if (shadowHistory)
            deletePooled(shadowHistory);
        shadowHistory = copy;
    }
}

void CAudioParamRegistry::exchangeShadowPreset()
{
    ProgramLockScope holdPrograms(*this);
    // The first exchange has nothing to swap with, so it makes a shadow of the present state and
    // the values stay the same. This enters the program lock again on the same thread, so that
    // lock must be re-entrant.
    if (!shadowPreset)
        updateShadowPreset();

    // Captured before applyPreset overwrites the values; otherwise the side being left would be
    // lost.
    auto* live = newPooled<CAudioPreset>();
    capturePreset(*live, true, -1);

    if (CError* e = applyPreset(*shadowPreset, false, false, CAudioParamSetContext{}, -1, -1, false)) {
        logError(e);
        e->destroyAndDelete();
    }
    setProgramName(shadowPreset->name, false, true, true, this, nullptr, 0);

    if (undo) {
        CCriticalSectionLock holdUndo(undo->undoLock);
        CAudioParamUndoHistory* current = undo->history;
        undo->history = shadowHistory;
        shadowHistory = current;
        undo->onHistoryChanged();
    }

    deletePooled(shadowPreset);
    shadowPreset = live;
}

// ---- enumerated registries -------------------------------------------------------------------

CError* CAudioParamRegistry::initEnumList()
{
    const CString& storeName = getAttrString(CString("store-name"));
    if (storeName.isEmpty())
        return nullptr;
    CByteBlock item;
    // A leading slash selects the global store and is not part of the key: "/banks" reads "banks"
    // from globalData, while "banks" reads it from localData.
    if (storeName.charAt(0) == '/')
        globalData.getData(storeName.substring(1, -1), item, kAppDataList, false);
    else
        localData.getData(storeName, item, kAppDataList, false);
    if (item.getSize() < 1)
        return nullptr;

    CMemoryReader reader(item.getData(), item.getSize());
    int32_t count = 0;
    if (CError* e = reader.readInt32(count))
        return passError(e, kLocListCount, getFullName());
    if (count <= 0)
        return nullptr;
    auto* list = newPooled<CAudioPresetBank>();
    if (CError* e = list->load(reader)) {
        deletePooled(list);
        return passError(e, kLocListBank, getFullName());
    }
    if (enumList)
        deletePooled(enumList);
    enumList = list;
    return nullptr;
}

void CAudioParamRegistry::onEnumParamChange(const CAudioParamChange& change, const CAudioParamSetContext& context)
{
    if (!enumList)
        return;
    // Inside the selecting parameter's setter: the selection takes this
    // registry's map lock and its parameters' locks, so it waits until the
    // thread holds no parameter lock. It then posts its own event list (or,
    // from the audio thread, queues directly); the caller's list may be gone
    // by then.
    auto* task = newPooled<DeferredSelection>();
    task->run = &DeferredSelection::runTask;
    task->registry = this;
    task->change = change;
    task->change.data = nullptr;
    // Data type 0 holds elementSize doubles per element, other types one, so 3 elements of size 2
    // mean 6 values to copy. A null pointer, or a count or stride of zero or less, copies nothing.
    const int32_t stride = change.format.dataType == 0 ? change.format.elementSize : 1;
    const int32_t n = change.values && change.count > 0 && stride > 0 ? change.count * stride : 0;
    for (int32_t i = 0; i < n; ++i)
        task->values.append(change.values[i]);
    // The undo step is dropped along with the event list, so the selection's changes are not
    // recorded in the caller's step.
    task->context = CAudioParamSetContext{nullptr, nullptr, context.isDirect, context.time};
    CAudioParamLockHolder::deferUntilUnlocked(task);
}

void CAudioParamRegistry::runEnumSelection(const CAudioParamChange& change, const CAudioParamSetContext& context)
{
    if (!enumList)
        return;
    const CAudioParamSetContext working{nullptr, context.eventList, context.isDirect, context.time};
    const int32_t presetCount = enumList->getPresetCount();
    const int32_t stride = change.format.dataType == 0 && change.format.elementSize > 0 ? change.format.elementSize : 1;

    // With isElementEnum, element n of the selecting parameter picks the preset for element n of
    // this registry's parameters, in the same group. Otherwise the first value picks one preset
    // for the whole group.
    if (isElementEnum) {
        if (change.isReplacing && change.firstElement == 0 && change.count <= 0) {
            applyEnumDefaults(working, change.group, -1, false);
            return;
        }
        for (int32_t i = 0; i < change.count && change.values; ++i) {
            // Replacing is passed on with the last changed element only: for elements 2, 3 and 4
            // it is true at 4.
            const bool replacingHere = change.isReplacing && i == change.count - 1;
            const int32_t element = change.firstElement + i;
            int32_t index = 0;
            if (selectIndex(change.values[(int64_t)i * stride], presetCount, index)) {
                if (CError* e = applyPreset(*enumList->getPreset(index), false, false, working, change.group, element,
                                            replacingHere)) {
                    logError(e);
                    e->destroyAndDelete();
                }
            } else {
                applyEnumDefaults(working, change.group, element, replacingHere);
            }
        }
        return;
    }

    if (change.firstElement > 0)
        return;
    int32_t index = 0;
    if (change.count >= 1 && change.values && selectIndex(change.values[0], presetCount, index)) {
        if (CError* e = applyPreset(*enumList->getPreset(index), false, false, working, change.group, -1, false)) {
            logError(e);
            e->destroyAndDelete();
        }
        return;
    }
    applyEnumDefaults(working, change.group, -1, false);
}

void CAudioParamRegistry::applyEnumDefaults(const CAudioParamSetContext& context, int32_t group, int32_t element,
                                            bool replacing)
{
    CCriticalSectionLock holdMap(paramMapLock);
    takePendingParams();
    CAudioParamSetContext working = context;
    CAudioParamEventList* ownList = nullptr;
    // A direct call gets no list. Another call without one gets its own, which is posted as one
    // batch after the walk.
    if (!working.eventList && !working.isDirect) {
        ownList = newPooled<CAudioParamEventList>();
        working.eventList = ownList;
    }
    for (auto* node = paramMap.firstNode(); node; node = paramMap.next(node)) {
        CAudioParam* param = node->value;
        if (!param)
            continue;
        CAudioParamLockHolder scope(param, nullptr);
        if (param->ensureDef(remapPairs, &scope, working) && param->info.isStorable)
            param->resetElementsToDefaults(group, element, replacing, &scope, working);
        scope.release();
    }
    if (ownList) {
        if (collector)
            collector->postEventList(ownList);
        // The pointer is still set if there is no collector or the post left the list here, and it
        // must then be destroyed.
        if (ownList)
            ownList->destroyAndDelete();
    }
    takePendingParams();
}

} // namespace tmb
