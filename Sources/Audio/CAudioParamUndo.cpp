#include "Audio/CAudioParamUndo.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamEvent.h"
#include "Core/CObjectFactory.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/CAudioParamUndo", 24};

const char* const kHistoryStart = "Undo history start";

} // namespace

// ---- CAudioParamUndoHistory ----------------------------------------------------------

void CAudioParamUndoHistory::deleteLast()
{
    const int32_t n = steps.getCount();
    if (n <= 0)
        return;
    CAudioParamUndoStep* step = steps[n - 1];
    steps.removeLast();
    deletePooled(step);
}

void CAudioParamUndoHistory::deleteFirst()
{
    if (steps.getCount() <= 0)
        return;
    CAudioParamUndoStep* step = steps[0];
    steps.remove(0);
    deletePooled(step);
}

void CAudioParamUndoHistory::assign(const CAudioParamUndoHistory& other)
{
    if (&other == this)
        return;
    steps.release();
    for (int32_t i = 0; i < other.steps.getCount(); ++i) {
        CAudioParamUndoStep* copy = newPooled<CAudioParamUndoStep>();
        copy->assign(*other.steps[i]);
        steps.append(copy);
    }
    position = other.position;
}

CAudioParamUndoHistory* CAudioParamUndoHistory::copyOf(const CAudioParamUndoHistory& other)
{
    CAudioParamUndoHistory* copy = newPooled<CAudioParamUndoHistory>();
    copy->assign(other);
    return copy;
}

// ---- CAudioParamUndo -----------------------------------------------------------------

CObject* CAudioParamUndo::create(CClassInfo* info)
{
    return createObjectOf<CAudioParamUndo>(info);
}

CAudioParamUndo::~CAudioParamUndo()
{
    deletePooled(history);
    history = nullptr;
}

CError* CAudioParamUndo::init()
{
    if (CError* error = CObject::init())
        return makeError(error, kLocInit, getFullName(), emptyString);
    // Missing or not an integer reads as 0; a history always holds at least
    // a few steps.
    const int32_t count = getAttrInt(CString("undo-count-max"));
    limit = count < kMinLimit ? kMinLimit : count;
    return nullptr;
}

void CAudioParamUndo::onHistoryChanged() {}

CAudioParamUndoHistory* CAudioParamUndo::takeHistory()
{
    CCriticalSectionLock hold(undoLock);
    CAudioParamUndoHistory* taken = history;
    history = nullptr;
    return taken;
}

void CAudioParamUndo::setHistory(CAudioParamUndoHistory* newHistory)
{
    CCriticalSectionLock hold(undoLock);
    if (history != newHistory)
        deletePooled(history);
    history = newHistory;
}

void CAudioParamUndo::submitStep(CAudioParamUndoStep* step, bool callerHoldsLock)
{
    if (!step)
        return;
    if (!callerHoldsLock)
        undoLock.enter();

    // A step that recorded nothing (no parameter, or only undo-disabled ones
    // whose edits were noted) leaves the history as it is.
    if (step->getEntryTotal() == 0) {
        deletePooled(step);
        if (!callerHoldsLock)
            undoLock.leave();
        return;
    }

    if (!history)
        history = newPooled<CAudioParamUndoHistory>();

    // A step of the same gesture (same merge id, same parameters, groups and
    // formats) folds into the step before the position: that step keeps its
    // title, old values and place and takes the new values.
    if (history->position > 0) {
        CAudioParamUndoStep* last = history->getStep(history->position - 1);
        if (step->canMergeInto(*last)) {
            last->takeNewValuesFrom(*step);
            deletePooled(step);
            if (!callerHoldsLock)
                undoLock.leave();
            return;
        }
    }

    // Redo steps are discarded.
    while (history->getCount() > history->position)
        history->deleteLast();

    // At the limit the oldest step goes and the position stays.
    if (history->getCount() >= limit) {
        while (history->getCount() >= limit)
            history->deleteFirst();
        if (history->position > history->getCount() + 1)
            history->position = history->getCount() + 1;
    } else {
        history->position += 1;
    }
    history->steps.append(step);

    onHistoryChanged();
    if (!callerHoldsLock)
        undoLock.leave();
}

void CAudioParamUndo::getHistoryTitles(CStringArray& titles, int32_t& position)
{
    titles.clear();
    titles.append(CString(kHistoryStart));
    CCriticalSectionLock hold(undoLock);
    position = 0;
    if (!history)
        return;
    for (int32_t i = 0; i < history->getCount(); ++i)
        titles.append(history->getStep(i)->title);
    position = history->position;
}

void CAudioParamUndo::setHistoryPos(int32_t target, bool notify)
{
    CCriticalSectionLock hold(undoLock);
    if (!history || !collector || target < 0 || target > history->getCount() || target == history->position)
        return;
    while (history->position < target) {
        applyStep(history->getStep(history->position), true);
        history->position += 1;
    }
    while (history->position > target) {
        history->position -= 1;
        applyStep(history->getStep(history->position), false);
    }
    if (notify)
        onHistoryChanged();
}

void CAudioParamUndo::applyStep(CAudioParamUndoStep* step, bool redo)
{
    // Every event of the step goes to the audio thread in one list; undo and
    // redo are never recorded themselves.
    CAudioParamEventList* list = new CAudioParamEventList();
    const CAudioParamSetContext context{nullptr, list, false, 0.0};
    for (auto* node = step->parameters.firstNode(); node; node = step->parameters.next(node)) {
        CAudioParam* param = collector->getParam(node->key);
        const CAudioParamUndoNode& entries = node->value;
        for (int32_t i = 0; i < entries.entries.getCount(); ++i) {
            const CAudioParamUndoEntry* entry = entries.entries[i];
            const CAudioParamUndoEntry::ValueArray& values = redo ? entry->newValues : entry->oldValues;
            CAudioParamChange change;
            change.group = entry->group;
            change.firstElement = 0;
            change.count = redo ? entry->newCount : entry->oldCount;
            change.isReplacing = true;
            change.originator = step;
            change.format = entry->format;
            change.values = change.count > 0 && values.getCount() > 0 ? values.begin() : nullptr;
            change.data = &entry->data;
            if (change.count > 0 && !change.values)
                change.count = 0; // never reached: the values were recorded with their count
            param->setValues(change, nullptr, context);
        }
    }
    collector->postEventList(list);
    if (list)
        list->destroyAndDelete();
}

} // namespace tmb
