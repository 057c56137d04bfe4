/*
 * Records what one edit did to parameter values, group by group, so that it can be undone and
 * redone, and folds a later step of the same gesture into an earlier one. For each group
 * recordOldValues has to run before recordNewValues: the first creates the entry and fixes its
 * format, the second only fills an entry it finds. Text and raw values are ids that have meaning
 * only with the item set beside them, so taking them from a storage or another step imports the
 * items and rewrites the ids. takeNewValuesFrom relies on canMergeInto having accepted the pair.
 */
#include "Audio/CAudioParamUndoStep.h"

#include <algorithm>
#include <cstring>

namespace tmb {

namespace {

// The values of a group as recorded: none when absent, when the storage
// holds no values, when the group does not exist or holds no element.
int32_t groupValuesOf(const CAudioParamStorage& storage, int32_t group, bool absent, const double** values)
{
    *values = nullptr;
    if (absent || !storage.hasValues || group < 0 || group >= storage.getGroupCount())
        return 0;
    const int32_t count = storage.getElementCount(group);
    if (count < 1)
        return 0;
    *values = storage.getGroupValues(group);
    // The array pointer may be null even with a positive count; copyValues handles that case.
    return count;
}

// Copies count elements into the list: float values as they are, ids with
// their items imported into the entry's set.
void copyValues(CAudioParamUndoEntry::ValueArray& out, CAudioParamData& data, const CAudioParamStorage& storage,
                const double* values, int32_t count)
{
    const bool isFloat = storage.format.dataType == 0;
    // Entry counts are in elements, array lengths in values: 3 float elements of elementSize 2
    // give 6 doubles, 3 text elements give 3 ids.
    const int32_t n = isFloat ? count * storage.format.elementSize : count;
    out.resize(n > 0 ? n : 0);
    if (n <= 0)
        return;
    if (isFloat) {
        // Without an array the values are recorded as zeros, so the length still matches the
        // count.
        if (values)
            std::memcpy(out.begin(), values, sizeof(double) * (size_t)n);
        else
            std::memset(out.begin(), 0, sizeof(double) * (size_t)n);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = values ? CAudioParamData::idFromValue(values[i]) : 0;
        // The id from the storage names an item in the storage's set, so the entry keeps the id
        // that the import into its own set returns.
        out[i] = (double)data.importItem(id, storage.data, storage.format.dataType);
    }
}

void copyArray(CAudioParamUndoEntry::ValueArray& out, const CAudioParamUndoEntry::ValueArray& in)
{
    out.resize(in.getCount());
    if (in.getCount() > 0)
        std::memcpy(out.begin(), in.begin(), sizeof(double) * (size_t)in.getCount());
}

} // namespace

// ---- CAudioParamUndoEntry ----------------------------------------------------------------

void CAudioParamUndoEntry::assign(const CAudioParamUndoEntry& other)
{
    if (&other == this)
        return;
    group = other.group;
    format = other.format;
    oldCount = other.oldCount;
    newCount = other.newCount;
    copyArray(oldValues, other.oldValues);
    copyArray(newValues, other.newValues);
    // The arrays were copied with their ids unchanged, so they need the matching item set copied
    // with them.
    data.assign(other.data);
}

// ---- CAudioParamUndoNode -------------------------------------------------------------------

CAudioParamUndoEntry* CAudioParamUndoNode::findEntry(int32_t group) const
{
    for (int32_t i = 0; i < entries.getCount(); ++i)
        if (entries[i]->group == group)
            return entries[i];
    return nullptr;
}

// ---- CAudioParamUndoStep -------------------------------------------------------------------

CAudioParamUndoStep::CAudioParamUndoStep(const CString& stepTitle, bool isMergeable, int32_t stepMergeId)
    : title(stepTitle), mergeable(isMergeable), mergeId(stepMergeId)
{
}

CAudioParamUndoNode* CAudioParamUndoStep::findNode(const CString& fullName) const
{
    auto* node = parameters.find(fullName);
    return node ? &node->value : nullptr;
}

CAudioParamUndoNode* CAudioParamUndoStep::findOrInsertNode(const CString& fullName)
{
    return &parameters.findOrInsert(fullName)->value;
}

void CAudioParamUndoStep::recordOldValues(const CString& fullName, int32_t group, const CAudioParamStorage& storage,
                                          bool absent)
{
    CAudioParamUndoNode* node = findOrInsertNode(fullName);
    // Undo has to return to the state before the whole step: if a value goes from 1 to 2 to 3
    // within one step, the old value stays 1.
    if (node->findEntry(group))
        return; // the first recording of a group within a step wins
    const double* values;
    const int32_t count = groupValuesOf(storage, group, absent, &values);
    CAudioParamUndoEntry* entry = newPooled<CAudioParamUndoEntry>();
    entry->group = group;
    entry->format = storage.format;
    entry->oldCount = count;
    entry->newCount = 0;
    copyValues(entry->oldValues, entry->data, storage, values, count);
    node->entries.append(entry);
}

void CAudioParamUndoStep::recordNewValues(const CString& fullName, int32_t group, const CAudioParamStorage& storage,
                                          bool absent)
{
    // A lookup without insertion: new values for a parameter or group whose old values were not
    // recorded are dropped, since undo would have nothing to restore.
    CAudioParamUndoNode* node = findNode(fullName);
    if (!node)
        return;
    CAudioParamUndoEntry* entry = node->findEntry(group);
    // One format describes both the old and the new values of an entry, so values in another
    // format cannot be stored in it.
    if (!entry || storage.format != entry->format)
        return;
    // New values may be recorded repeatedly, the last recording winning. The items of the previous
    // one are removed while newValues still holds their ids; after copyValues those ids are gone.
    if (entry->format.dataType != 0)
        for (int32_t i = 0; i < entry->newValues.getCount(); ++i)
            entry->data.removeItem(CAudioParamData::idFromValue(entry->newValues[i]));
    const double* values;
    const int32_t count = groupValuesOf(storage, group, absent, &values);
    entry->newCount = count;
    copyValues(entry->newValues, entry->data, storage, values, count);
}

void CAudioParamUndoStep::listEditedElements(CSmallArray<CAudioParamEditedMap*, 4>& out)
{
    // One pointer per parameter, in map order. They point into the step's own nodes and so must
    // not outlive them.
    out.resize(parameters.getCount());
    int32_t i = 0;
    for (auto* node = parameters.firstNode(); node; node = parameters.next(node))
        out[i++] = &node->value.editedElements;
}

int32_t CAudioParamUndoStep::getEntryTotal() const
{
    // Counts entries, not nodes, so a step whose nodes hold only edited-element maps totals 0, and
    // submitStep discards it.
    int32_t total = 0;
    for (auto* node = parameters.firstNode(); node; node = parameters.next(node))
        total += node->value.entries.getCount();
    return total;
}

void CAudioParamUndoStep::assign(const CAudioParamUndoStep& other)
{
    // Needed for correctness: copying a step onto itself would clear the very tree it is about to
    // read.
    if (&other == this)
        return;
    title = other.title;
    mergeable = other.mergeable;
    mergeId = other.mergeId;
    copyParamNodeTree(other.parameters);
}

void CAudioParamUndoStep::copyParamNodeTree(const NodeMap& fromTree)
{
    parameters.clear();
    for (auto* from = fromTree.firstNode(); from; from = fromTree.next(from)) {
        CAudioParamUndoNode* node = findOrInsertNode(from->key);
        for (int32_t i = 0; i < from->value.entries.getCount(); ++i) {
            CAudioParamUndoEntry* entry = newPooled<CAudioParamUndoEntry>();
            entry->assign(*from->value.entries[i]);
            // Appending keeps the entry order, which canMergeInto and takeNewValuesFrom depend on
            // when they pair entries by index.
            node->entries.append(entry);
        }
        copyEditedElementTree(from->value.editedElements, node->editedElements);
    }
}

void CAudioParamUndoStep::copyEditedElementTree(const CAudioParamEditedMap& from, CAudioParamEditedMap& to)
{
    to.assign(from);
}

bool CAudioParamUndoStep::canMergeInto(const CAudioParamUndoStep& last) const
{
    if (!mergeable || !last.mergeable || mergeId != last.mergeId)
        return false;
    // With equal counts, looking up each parameter of one step in the other is enough to prove the
    // sets equal: A, B against A, C fails at B.
    if (parameters.getCount() != last.parameters.getCount())
        return false;
    for (auto* node = last.parameters.firstNode(); node; node = last.parameters.next(node)) {
        const CAudioParamUndoNode* mine = findNode(node->key);
        if (!mine || mine->entries.getCount() != node->value.entries.getCount())
            return false;
        // Entries are compared by position, so groups recorded as 0, 1 do not merge with 1, 0. Old
        // counts are not compared; a different new element count keeps the steps apart.
        for (int32_t i = 0; i < mine->entries.getCount(); ++i) {
            const CAudioParamUndoEntry* a = node->value.entries[i];
            const CAudioParamUndoEntry* b = mine->entries[i];
            if (a->group != b->group || a->newCount != b->newCount || a->format != b->format)
                return false;
        }
    }
    return true;
}

void CAudioParamUndoStep::takeNewValuesFrom(const CAudioParamUndoStep& newer)
{
    // Old values stay untouched: a step from 1 to 2 that takes in one from 2 to 3 becomes a step
    // from 1 to 3.
    for (auto* node = parameters.firstNode(); node; node = parameters.next(node)) {
        const CAudioParamUndoNode* from = newer.findNode(node->key);
        if (!from)
            continue;
        const int32_t n = std::min(node->value.entries.getCount(), from->entries.getCount());
        for (int32_t i = 0; i < n; ++i) {
            CAudioParamUndoEntry* to = node->value.entries[i];
            const CAudioParamUndoEntry* source = from->entries[i];
            const bool isFloat = to->format.dataType == 0;
            // The replaced items must go before the ids naming them are overwritten below.
            if (!isFloat)
                for (int32_t k = 0; k < to->newValues.getCount(); ++k)
                    to->data.removeItem(CAudioParamData::idFromValue(to->newValues[k]));
            to->newCount = source->newCount;
            if (isFloat) {
                copyArray(to->newValues, source->newValues);
            } else {
                to->newValues.resize(source->newValues.getCount());
                // submitStep deletes the newer step right after this, so its items are imported
                // into the surviving entry's set instead of being referred to.
                for (int32_t k = 0; k < source->newValues.getCount(); ++k)
                    to->newValues[k] = (double)to->data.importItem(CAudioParamData::idFromValue(source->newValues[k]),
                                                                   source->data, to->format.dataType);
            }
        }
    }
}

} // namespace tmb
