// The operations of CAudioParam that bring a parameter back to its default
// values and that turn it into a preset entry and back. Every one of them
// runs in a lock scope on the parameter and changes values through setValues.

#include "Audio/CAudioParam.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include <algorithm>
#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocLoadName{"/libtmb/Sources/Audio/CAudioParam", 530};
constexpr CErrorLocation kLocLoadDefaults{"/libtmb/Sources/Audio/CAudioParam", 534};
constexpr CErrorLocation kLocLoadOneOff{"/libtmb/Sources/Audio/CAudioParam", 547};
constexpr CErrorLocation kLocLoadValues{"/libtmb/Sources/Audio/CAudioParam", 665};

// Values per element in a value array.
int32_t strideOf(const CAudioParamFormat& format)
{
    // Float elements spread over elementSize slots, while a text or raw element is one slot
    // holding an item id.
    return format.dataType == 0 ? format.elementSize : 1;
}

// The number of whole elements of the default row.
int32_t rowElementsOf(const CAudioParamStorage& storage)
{
    const int32_t stride = strideOf(storage.format);
    // The division drops an incomplete last element: 7 values at stride 3 give 2 elements. A
    // stride of 0 gives 0 and avoids dividing by it.
    return stride > 0 ? storage.defaultRow.getCount() / stride : 0;
}

// Element e of a definition's default list 0 (its element 0 when the list is
// shorter); none when the definition has no default value.
const double* infoDefaultElement(const CAudioParamInfo& info, int32_t stride, int32_t element)
{
    const CAudioParamInfo::ValueArray* list = info.getDefaultGroup(0);
    // A list with less than one whole element counts as no default, so the returned pointer has at
    // least stride values behind it.
    if (!list || stride <= 0 || list->getCount() < stride)
        return nullptr;
    const int32_t elements = list->getCount() / stride;
    // With 6 values at stride 2 the list has 3 elements: element 2 starts at value 4, while
    // element 5 or a negative one falls back to value 0.
    return list->begin() + (size_t)(element >= 0 && element < elements ? element : 0) * stride;
}

// Fills the part that all changes share; group, position, count and values are left to the caller.
// Format and data must belong to the same storage as the values, because item ids mean something
// only in the set they came from. The data pointer is borrowed, so that set must outlive the use
// of the change.
CAudioParamChange baseChange(const void* originator, const CAudioParamFormat& format, const CAudioParamData* data)
{
    CAudioParamChange c;
    c.originator = originator;
    c.format = format;
    c.data = data;
    return c;
}

// Reads the record at the reader's position into a scratch storage of the
// format and puts the reader back: a record that does not read whole is
// refused before anything it would replace has been touched or recorded.
CError* probeRecord(const CAudioParamFormat& format, CMemoryReader& reader)
{
    // The start is kept because loading the probe moves the reader, and the real load has to begin
    // at the same byte. After a failed probe the reader is not put back, so callers give up on the
    // record.
    uint64_t start = 0;
    if (CError* error = reader.getPosition(start))
        return error;
    {
        CAudioParamStorage probe;
        probe.reset(format);
        if (CError* error = probe.load(reader))
            return error;
    }
    return reader.setPosition(start);
}

} // namespace

// ---- resetToDefaults --------------------------------------------------------------------

void CAudioParam::resetToDefaults(int32_t group, int32_t element, CAudioParamLockHolder* holder,
                                  const CAudioParamSetContext& context, bool useFirstDefault)
{
    CAudioParamLockHolder scope(this, holder);
    // A negative group means all groups and passes. A group beyond the current ones is ignored, so
    // naming one does not create it.
    if (!info.defined || (group >= 0 && group >= values.getGroupCount())) {
        scope.release();
        return;
    }

    // One whole group from the defaults; a group the defaults lack becomes
    // empty and reads the default row.
    auto groupFromDefaults = [&](int32_t g) {
        // The change carries the format and item set of the defaults, since the values it points
        // at come from there.
        CAudioParamChange c = baseChange(this, defaults.format, &defaults.data);
        c.group = g;
        c.firstElement = 0;
        c.isReplacing = true;
        if (defaults.hasValues && defaults.getElementCount(g) >= 1) {
            c.count = defaults.getElementCount(g);
            c.values = defaults.getGroupValues(g);
        }
        setValues(c, &scope, context);
    };

    if (group < 0) {
        // The larger count covers both sides: with 3 current groups and 1 default group, group 0
        // takes its defaults and groups 1 and 2 become empty. It is fixed before the loop, since
        // setValues works on the groups being counted.
        const int32_t n = std::max(values.getGroupCount(), defaults.getGroupCount());
        for (int32_t i = 0; i < n; ++i)
            groupFromDefaults(i);
    } else if (element == -1) {
        groupFromDefaults(group);
    } else if (element >= 0) {
        // The elements in front of the one reset are filled one by one from
        // the default row.
        int32_t k = std::min(values.getElementCount(group), element);
        // With 2 elements present and element 5 to reset, this fills 2, 3 and 4 with one change
        // each, so that element 5 follows on without a gap. When the element already exists, the
        // loop does not run.
        for (; k < element; ++k) {
            // A missing default element ends the filling early; the reset of the element itself is
            // still tried below.
            const double* row = values.getDefaultElement(k);
            if (!row)
                break;
            CAudioParamChange c = baseChange(this, values.format, &values.data);
            c.group = group;
            c.firstElement = k;
            c.count = 1;
            c.isReplacing = false;
            c.values = row;
            setValues(c, &scope, context);
        }

        // With useFirstDefault, element 0 of default group 0 is the source, whatever group and
        // element are being reset. The target stays group and element.
        const int32_t gs = useFirstDefault ? 0 : group;
        const int32_t es = useFirstDefault ? 0 : element;
        CAudioParamChange c;
        // The stored defaults come first. If they lack the source element, the default row of the
        // current values serves, and format and item set switch along with it.
        if (defaults.hasValues && gs < defaults.getGroupCount() && defaults.getElementCount(gs) > es) {
            c = baseChange(this, defaults.format, &defaults.data);
            c.values = defaults.getGroupValues(gs) + (size_t)es * strideOf(defaults.format);
        } else {
            c = baseChange(this, values.format, &values.data);
            c.values = values.getDefaultElement(es);
        }
        // With no default from either source, the element keeps its value.
        if (c.values) {
            c.group = group;
            c.firstElement = element;
            c.count = 1;
            c.isReplacing = false;
            setValues(c, &scope, context);
        }
    }
    scope.release();
}

// ---- resetElementsToDefaults ------------------------------------------------------------

void CAudioParam::resetElementsToDefaults(int32_t group, int32_t element, bool replacing,
                                          CAudioParamLockHolder* holder, const CAudioParamSetContext& context)
{
    CAudioParamLockHolder scope(this, holder);
    const int32_t stride = strideOf(values.format);
    const int32_t rowElements = rowElementsOf(values);

    // Group 0 takes the default row, every other group becomes empty.
    auto groupFromRow = [&](int32_t g) {
        CAudioParamChange c = baseChange(this, values.format, &values.data);
        c.group = g;
        c.firstElement = 0;
        c.isReplacing = true;
        // Otherwise the count and values stay as the change was built, which empties the group.
        if (g == 0 && rowElements > 0) {
            c.count = rowElements;
            c.values = values.defaultRow.begin();
        }
        setValues(c, &scope, context);
    };

    if (group < 0) {
        // At least one round, so that group 0 receives the default row even when no group exists
        // yet.
        const int32_t n = std::max(1, values.getGroupCount());
        for (int32_t i = 0; i < n; ++i)
            groupFromRow(i);
    } else if (element == -1) {
        if (group == kGroupAll) {
            const CAudioParamInfo::ValueArray* list = info.getDefaultGroup(0);
            // These values come from the definition's own list, so their item ids refer to
            // info.defaultData and not to the current set.
            CAudioParamChange c = baseChange(this, values.format, &info.defaultData);
            c.group = kGroupAll;
            c.firstElement = 0;
            // Without a default list the count is 0 and the values are null, so the replacement is
            // an empty one.
            c.count = list && stride > 0 ? list->getCount() / stride : 0;
            c.isReplacing = true;
            c.values = c.count > 0 ? list->begin() : nullptr;
            setValues(c, &scope, context);
        } else {
            groupFromRow(group);
        }
    } else if (group == kGroupAll && element > 0) {
        const double* added = infoDefaultElement(info, stride, element);
        // The row can grow only at its end: a row of 2 elements accepts element 2 and nothing
        // else. Any other position is logged and changes nothing.
        if (element != rowElements) {
            logMessage(emptyString, "Unexpected Element %i (expected %i), param '%s'.", (int)element,
                       (int)rowElements, logArg(getFullName()));
        } else if (added) {
            // The row so far and the definition's default of the new element.
            CSmallArray<double, 16> list;
            // At stride 2 and element 3 the list has 8 slots: 6 come from the row and the last 2
            // from the definition.
            list.resize((element + 1) * stride);
            std::memcpy(list.begin(), values.defaultRow.begin(), sizeof(double) * (size_t)element * stride);
            std::memcpy(list.at(element * stride), added, sizeof(double) * (size_t)stride);
            // Declared outside the branch below because data may point at it until setValues has
            // returned.
            CAudioParamData items;
            const CAudioParamData* data = &values.data;
            // The row's ids refer to values.data, the new one to info.defaultData, yet a change
            // names a single set. The current set is therefore copied with its ids kept, which
            // leaves the row valid, and the new item is imported into the copy. The id copied into
            // the last slot above is then overwritten with the imported one.
            if (values.format.dataType != 0) {
                items.assign(values.data);
                *list.at(element) =
                    (double)items.importItem(roundId(added[0]), info.defaultData, values.format.dataType);
                data = &items;
            }
            CAudioParamChange c = baseChange(this, values.format, data);
            c.group = kGroupAll;
            c.firstElement = 0;
            c.count = element + 1;
            c.isReplacing = true;
            c.values = list.begin();
            setValues(c, &scope, context);
        }
    } else if (group == kGroupAll && element == 0) {
        // Resetting element 0 for all groups shrinks the list to the definition's first element;
        // without one nothing changes.
        const double* first = infoDefaultElement(info, stride, 0);
        if (first) {
            CAudioParamChange c = baseChange(this, values.format, &info.defaultData);
            c.group = kGroupAll;
            c.firstElement = 0;
            c.count = 1;
            c.isReplacing = true;
            c.values = first;
            setValues(c, &scope, context);
        }
    } else if (group != kGroupAll && element >= 0 && rowElements > 0) {
        // Any element takes the row's first element.
        CAudioParamChange c = baseChange(this, values.format, &values.data);
        c.group = group;
        c.firstElement = element;
        c.count = 1;
        // In this method the caller's replacing flag counts for this single-element case alone;
        // the other changes here all replace.
        c.isReplacing = replacing;
        c.values = values.defaultRow.begin();
        setValues(c, &scope, context);
    }
    scope.release();
}

// ---- save ---------------------------------------------------------------------------------

void CAudioParam::save(CByteBlock& block, CAudioParamLockHolder* holder, int32_t group, int32_t prefixLength)
{
    CAudioParamLockHolder scope(this, holder);
    CMemoryWriteBuffer buffer;
    const CString& name = info.fullName;
    CString stored;
    // A prefixLength of 4 stores "a.b.gain" as "gain". Zero or less stores the whole name, and a
    // prefix as long as the name or longer stores an empty one.
    if (prefixLength <= 0)
        stored = name;
    else if (prefixLength < name.getLength())
        stored = name.substring(prefixLength, -1);
    CError* error = buffer.writeString(stored);
    if (!error)
        error = values.save(buffer, group);
    // The method returns nothing, so an error ends here: it is logged and then deleted, as no
    // caller could do so.
    if (error) {
        logError(error);
        error->destroyAndDelete();
    }
    buffer.takeData(block, true);
    scope.release();
}

// ---- load ---------------------------------------------------------------------------------

void CAudioParam::raiseLoadedChange(const CAudioParamChange& change, CAudioParamLockHolder* scope,
                                    const CAudioParamSetContext& context, bool callEnumRegistry)
{
    // A whole-entry load writes the values directly and not through setValues, so it has to
    // announce the result here. The event goes to one place: the context's list if there is one,
    // else the collector's queue.
    if (context.eventList)
        context.eventList->addEvent(this, change, context.time);
    else if (collector)
        collector->enqueueEvent(this, change, context.isDirect, context.time, context.fromAudioThread);

    // Skipped for groups that the loaded entry no longer holds, for which load passes false.
    if (callEnumRegistry && enumRegistry) {
        if (const CAudioParamRegistryOps* ops = getAudioParamRegistryOps())
            ops->onEnumParamChange(enumRegistry, change, context);
    }

    // Separate from the queueing above: the collector is notified even when the event went to the
    // context's list. The notice lives on the stack and points at the caller's change, so neither
    // may be kept after the call.
    if (collector) {
        CAudioParamChangeNotice notice;
        notice.source = this;
        notice.key = CAudioParamCollector::keyOf(this);
        notice.param = this;
        notice.change = &change;
        notice.holder = scope;
        collector->notify(&notice);
    }

    for (int32_t i = 0; i < filters.getCount(); ++i)
        filters[i]->onSourceChange(this, change, context);
}

CError* CAudioParam::load(const CByteBlock& block, CAudioParamLockHolder* holder, bool intoDefaults,
                          const CAudioParamSetContext& context, int32_t group, int32_t element, bool replacing)
{
    CAudioParamLockHolder scope(this, holder);
    CMemoryReader reader(block.getData(), block.getSize());

    // The stored name is read past and not used.
    CString storedName;
    // The name has to be read even though it is unused, since the value record starts right behind
    // it.
    if (CError* error = reader.readString(storedName)) {
        scope.release();
        return makeError(error, kLocLoadName, emptyString, emptyString);
    }

    if (intoDefaults) {
        // The probe reads the record once into scratch storage, so a damaged one is refused while
        // the defaults are still as they were.
        CError* error = probeRecord(defaults.format, reader);
        if (!error)
            error = defaults.load(reader);
        if (error) {
            scope.release();
            return makeError(error, kLocLoadDefaults, emptyString, emptyString);
        }
        // Loaded defaults are clamped like other values, but no undo step is recorded and no
        // change is raised for them.
        defaults.clampValues(info);
        scope.release();
        return nullptr;
    }

    if (group == -1) {
        // The entry is read whole before the undo step records anything or
        // a value changes.
        CError* error = probeRecord(values.format, reader);
        if (error) {
            scope.release();
            return makeError(error, kLocLoadValues, emptyString, emptyString);
        }
        // No undo is recorded when the definition disables it or the context brings no undo step.
        CAudioParamUndoStep* undo = info.isUndoDisabled ? nullptr : context.undo;
        const CString& name = getFullName();
        // The old group count has to be taken before the load replaces the groups; it decides
        // below which groups are new and which are gone.
        const int32_t m = values.getGroupCount();
        if (undo)
            for (int32_t i = 0; i < m; ++i)
                undo->recordOldValues(name, i, values, false);
        if ((error = values.load(reader)) != nullptr) {
            scope.release();
            return makeError(error, kLocLoadValues, emptyString, emptyString);
        }
        values.clampValues(info);
        const int32_t n = values.getGroupCount();
        // Each group gets both an old and a new entry, with true marking the side on which it did
        // not exist. Going from 3 groups to 5 marks groups 3 and 4 in the old values; going from 3
        // to 1 marks groups 1 and 2 in the new ones.
        if (undo) {
            for (int32_t i = m; i < n; ++i)
                undo->recordOldValues(name, i, values, true);
            for (int32_t i = 0; i < n; ++i)
                undo->recordNewValues(name, i, values, false);
            for (int32_t i = n; i < m; ++i)
                undo->recordNewValues(name, i, values, true);
        }

        // Changes are raised only after the load, the clamping and the undo recording, so
        // receivers are told of the final values. An empty group is announced with a count of 0
        // and null values.
        for (int32_t i = 0; i < n; ++i) {
            CAudioParamChange c = baseChange(this, values.format, &values.data);
            c.group = i;
            c.firstElement = 0;
            c.count = values.getElementCount(i);
            c.isReplacing = true;
            c.values = c.count > 0 ? values.getGroupValues(i) : nullptr;
            raiseLoadedChange(c, &scope, context, true);
        }
        // Groups the entry no longer holds become empty.
        for (int32_t i = n; i < m; ++i) {
            CAudioParamChange c = baseChange(this, values.format, &values.data);
            c.group = i;
            c.firstElement = 0;
            c.count = 0;
            c.isReplacing = true;
            raiseLoadedChange(c, &scope, context, false);
        }
        scope.release();
        return nullptr;
    }

    // One group (or all groups through 9999) from the entry's first group.
    CAudioParamStorage entry;
    // Reading into a separate entry means a damaged record changes nothing, so no probe is needed
    // on this path.
    entry.reset(CAudioParamFormat::fromInfo(info));
    if (CError* error = entry.load(reader)) {
        scope.release();
        return makeError(error, kLocLoadOneOff, emptyString, emptyString);
    }
    entry.clampValues(info);

    if (group < 0) {
        // Only -1 stands for every group; other negative groups name none.
        scope.release();
        return nullptr;
    }
    // An entry without a first element has nothing to apply, so the target goes back to its
    // defaults. The scope is handed on as the holder, since this method is still inside it.
    if (!(entry.hasValues && entry.getGroupCount() > 0 && entry.getElementCount(0) >= 1)) {
        resetElementsToDefaults(group, element, replacing, &scope, context);
        scope.release();
        return nullptr;
    }

    const double* first = entry.getGroupValues(0);
    CAudioParamChange c = baseChange(this, entry.format, &entry.data);
    // Declared here because c.values may point into it until setValues runs at the end.
    CSmallArray<double, 16> list;
    bool apply = true;
    if (element == -1) {
        // Element -1 replaces the whole group with all elements of the entry's first group; the
        // other cases use just its first element.
        c.group = group;
        c.firstElement = 0;
        c.count = entry.getElementCount(0);
        c.isReplacing = true;
        c.values = first;
    } else if (group != kGroupAll) {
        c.group = group;
        c.firstElement = element;
        c.count = 1;
        c.isReplacing = replacing;
        c.values = first;
        // Negative elements other than -1, handled above, name nothing and are dropped.
        apply = element >= 0;
    } else if (element < 1) {
        // For element 0 the whole list becomes the entry's first element alone.
        c.group = kGroupAll;
        c.firstElement = 0;
        c.count = 1;
        c.isReplacing = true;
        c.values = first;
    } else {
        const int32_t d = rowElementsOf(values);
        const int32_t stride = strideOf(entry.format);
        // As in resetElementsToDefaults, the row grows by exactly one element at its end. The
        // strides must also agree, because the row's values are copied below using the entry's
        // stride.
        if (element != d || strideOf(values.format) != stride) {
            logMessage(emptyString, "Unexpected LoadElement %i (expected %i), param '%s'.", (int)element, (int)d,
                       logArg(getFullName()));
            apply = false;
        } else {
            // The row so far (its items brought into the entry's set) and
            // the entry's first element.
            list.resize((element + 1) * stride);
            // The entry's first value already names an item in entry.data, so here the row's items
            // are imported into that set. The change was built with a pointer to entry.data and
            // therefore sees them. At stride 1, element k is simply slot k.
            if (entry.format.dataType != 0) {
                for (int32_t k = 0; k < element; ++k)
                    *list.at(k) = (double)entry.data.importItem(roundId(values.defaultRow[k]), values.data,
                                                                entry.format.dataType);
            } else {
                std::memcpy(list.begin(), values.defaultRow.begin(), sizeof(double) * (size_t)element * stride);
            }
            // With floats at stride 2 and element 3, slots 0 to 5 hold the old row and slots 6 and
            // 7 the entry's first element.
            std::memcpy(list.at(element * stride), first, sizeof(double) * (size_t)stride);
            c.group = kGroupAll;
            c.firstElement = 0;
            c.count = element + 1;
            c.isReplacing = true;
            c.values = list.begin();
        }
    }
    if (apply)
        setValues(c, &scope, context);
    scope.release();
    return nullptr;
}

} // namespace tmb
