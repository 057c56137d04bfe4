#pragma once

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CAudioParam;

// One recorded group of one parameter within an undo step: the values before
// and after the change, in the format the storage had when the group was
// first recorded. Text and raw values are ids of items in the entry's own
// set, so the step restores the items even after the parameter dropped them.
class CAudioParamUndoEntry : public CCheckedObject {
public:
    using ValueArray = CSmallArray<double, 16>;

    // Fields, in declaration order.
    int32_t group = 0;
    CAudioParamFormat format{};
    int32_t oldCount = 0; // elements before the change (0: none)
    int32_t newCount = 0; // elements after the change
    ValueArray oldValues;
    ValueArray newValues;
    CAudioParamData data; // copies of every item the old and new ids name

    CAudioParamUndoEntry() = default;
    CAudioParamUndoEntry(const CAudioParamUndoEntry&) = delete;
    CAudioParamUndoEntry& operator=(const CAudioParamUndoEntry&) = delete;

    // This entry becomes a deep copy of another (values and items, same ids).
    void assign(const CAudioParamUndoEntry& other);
};

// The edited elements of one parameter node: editKey -> parameter (not owned).
using CAudioParamEditedMap = CTreeMap<int32_t, CAudioParam*>;

// The per-parameter part of an undo step.
struct CAudioParamUndoNode {
    COwnedArray<CAudioParamUndoEntry, 4> entries; // in the order their groups were first recorded
    CAudioParamEditedMap editedElements;

    // The entry of a group, or none.
    CAudioParamUndoEntry* findEntry(int32_t group) const;
};

// One undo record: a title, whether it may merge with the step before it (and
// under which merge id), and for every touched parameter the old and new
// values of each touched group. Owned by its creator while open (one writer,
// no lock), by the history once submitted.
class CAudioParamUndoStep : public CCheckedObject {
public:
    using NodeMap = CNameMap<CAudioParamUndoNode>;

    // Fields, in declaration order.
    CString title;
    bool mergeable = false;
    int32_t mergeId = -1;
    NodeMap parameters; // by the parameter's full name

    CAudioParamUndoStep() = default;
    CAudioParamUndoStep(const CString& title, bool mergeable, int32_t mergeId);
    ~CAudioParamUndoStep() = default;
    CAudioParamUndoStep(const CAudioParamUndoStep&) = delete;
    CAudioParamUndoStep& operator=(const CAudioParamUndoStep&) = delete;

    // The key of an element of a group in the edited-element maps.
    static int32_t editKey(int32_t element, int32_t group) { return (element << 8) | group; }

    // The node of a parameter, or none / inserted empty.
    CAudioParamUndoNode* findNode(const CString& fullName) const;
    CAudioParamUndoNode* findOrInsertNode(const CString& fullName);

    // Records the values of a group before a change; the first recording of a
    // group within the step wins. absent: the group had no values.
    void recordOldValues(const CString& fullName, int32_t group, const CAudioParamStorage& storage, bool absent);
    // Records the values after a change, for a group whose old values were
    // recorded and whose format has not changed since; a later recording
    // replaces an earlier one. absent: the group has no values now.
    void recordNewValues(const CString& fullName, int32_t group, const CAudioParamStorage& storage, bool absent);

    // Sets the array's count to the number of parameter nodes and fills it
    // with each node's edited-element map, in parameter-name order.
    void listEditedElements(CSmallArray<CAudioParamEditedMap*, 4>& out);

    // The number of entries over all parameter nodes.
    int32_t getEntryTotal() const;

    // This step becomes a deep copy of another (nodes, entries, values, items
    // and edited-element maps).
    void assign(const CAudioParamUndoStep& other);
    // The copies assign is made of: every parameter node of a tree (entries
    // with their values and items, edited-element maps) into this step's
    // tree, and one edited-element map into another.
    void copyParamNodeTree(const NodeMap& from);
    static void copyEditedElementTree(const CAudioParamEditedMap& from, CAudioParamEditedMap& to);

    // Whether this (newer) step folds into last, the step before the
    // history's position: both mergeable with the same merge id, the same
    // parameters, and per parameter as many entries, entry i of either
    // agreeing in group, new count and format. Old counts are not compared.
    bool canMergeInto(const CAudioParamUndoStep& last) const;
    // The merge itself, on last: every entry takes the new values of the
    // newer step's entry at the same index (items imported into this entry's
    // set, the items of the replaced new values released). Title, old values
    // and place stay.
    void takeNewValuesFrom(const CAudioParamUndoStep& newer);
};

} // namespace tmb
