/*
 * Moves registry state between live parameters, presets and banks. The capture functions write
 * parameters into preset entries, applyPreset loads entries back, and the activate and acquire
 * functions add stream reading, name checks, undo steps and saving. Loading takes two passes:
 * checkPresetEntries reads the entries against their parameters' formats, and values change only
 * after that has passed. Locks nest in one order, program lock, map lock, parameter lock, and
 * takePendingParams runs under the map lock to bring in new parameters. The last functions test
 * stored entries for mid-side and side-chain routing.
 */
#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Core/CMemoryReader.h"
#include "Core/CTreeMap.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamRegistry";
constexpr CErrorLocation kLocActivatePresetRead{kFile, 524};
constexpr CErrorLocation kLocActivatePresetIncompatible{kFile, 528};
constexpr CErrorLocation kLocActivateBankRead{kFile, 582};
constexpr CErrorLocation kLocActivateBankIncompatible{kFile, 597};
constexpr CErrorLocation kLocAcquireOtherWrite{kFile, 642};
constexpr CErrorLocation kLocAcquireFactoryIndex{kFile, 651};
constexpr CErrorLocation kLocAcquireFactoryWrite{kFile, 656};
constexpr CErrorLocation kLocAcquireSessionIndex{kFile, 669};
constexpr CErrorLocation kLocAcquireSessionWrite{kFile, 679};
constexpr CErrorLocation kLocAcquireBankNonMaster{kFile, 692};
constexpr CErrorLocation kLocAcquireBankFactoryWrite{kFile, 699};
constexpr CErrorLocation kLocAcquireBankSessionWrite{kFile, 707};
constexpr CErrorLocation kLocApplyLoad{kFile, 1079};

// The places a parameter's entry load reports (its name, then its values).
constexpr const char* kParamFile = "/libtmb/Sources/Audio/CAudioParam";
constexpr CErrorLocation kLocEntryName{kParamFile, 530};
constexpr CErrorLocation kLocEntryDefaults{kParamFile, 534};
constexpr CErrorLocation kLocEntryOneGroup{kParamFile, 547};
constexpr CErrorLocation kLocEntryValues{kParamFile, 665};

const char* const kIndexMessage =
    "@tmbstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 specified.";

bool isStorable(const CAudioParam* param)
{
    return param->info.isStorable;
}

bool isPersistent(const CAudioParam* param)
{
    return param->info.isPersistent;
}

// Reads one preset entry as the parameter's load would, into scratch
// storage of the format the load reads it with; the error carries the
// location line the load gives for that place. Nothing of the parameter
// changes.
CError* checkEntry(const CAudioParam* param, const CByteBlock& bytes, bool toDefaults, int32_t group)
{
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    CString name;
    if (CError* e = reader.readString(name))
        return passError(e, kLocEntryName);
    // The format follows how the entry will be loaded: into the defaults, into the whole
    // parameter, or into one group, where it comes from the parameter's info. toDefaults decides
    // first, so the group does not matter then. Storage accepts a record of its own format only,
    // so a different choice here would refuse entries that load, or pass entries that do not.
    const CAudioParamFormat format = toDefaults     ? param->defaults.format
                                     : group == -1 ? param->values.format
                                                   : CAudioParamFormat::fromInfo(param->info);
    CAudioParamStorage storage;
    storage.reset(format);
    if (CError* e = storage.load(reader))
        return passError(e, toDefaults ? kLocEntryDefaults : group == -1 ? kLocEntryValues : kLocEntryOneGroup);
    return nullptr;
}

// Posts an event list the operation made itself; what the collector does not
// take over goes here.
void postOwnList(CAudioParamCollector* collector, CAudioParamEventList*& list)
{
    if (!list)
        return;
    if (collector)
        collector->postEventList(list);
    if (list)
        list->destroyAndDelete();
    list = nullptr;
}

} // namespace

// ---- capture ---------------------------------------------------------------------------

void CAudioParamRegistry::capturePreset(CAudioPreset& preset, bool takeName, int32_t group)
{
    preset.clear();
    if (takeName && isMaster && sessionBank)
        if (const CAudioPreset* current = sessionBank->getPreset(currentProgram))
            if (current != &preset)
                preset.name = current->name;

    const int32_t prefixLength = defNamePrefix.getLength();
    CCriticalSectionLock holdMap(paramMapLock);
    takePendingParams();
    for (auto* node = paramMap.firstNode(); node; node = paramMap.next(node)) {
        CAudioParam* param = node->value;
        if (!param)
            continue;
        CAudioParamLockHolder scope(param, nullptr);
        if (param->isDefined() && (isStorable(param) || isPersistent(param))) {
            const CAudioParamStorage& v = param->values;
            // For a single group, a parameter without values, without that group or without
            // elements in it gets no entry: with group 2, a parameter of two groups is left out.
            // With -1 it is saved whole, even when it holds no values.
            if (group == -1 || (v.hasValues && group >= 0 && group < v.getGroupCount() && v.getElementCount(group) >= 1))
                param->save(preset.findOrAddEntry(node->key), &scope, group, prefixLength);
        }
        scope.release();
    }
}

// Captures the live state into the current program, then writes the live values of persistent
// parameters into the other programs of the session bank too. A saved bank therefore carries the
// same persistent values in its programs. Parameters that are storable but not persistent stay as
// stored in the other programs.
void CAudioParamRegistry::captureBank(CAudioPreset& currentProgramPreset, bool takeName)
{
    capturePreset(currentProgramPreset, takeName, -1);
    if (!sessionBank)
        return;
    const int32_t prefixLength = defNamePrefix.getLength();
    CCriticalSectionLock holdMap(paramMapLock);
    takePendingParams();
    for (auto* node = paramMap.firstNode(); node; node = paramMap.next(node)) {
        CAudioParam* param = node->value;
        if (!param)
            continue;
        CAudioParamLockHolder scope(param, nullptr);
        if (param->isDefined() && isPersistent(param)) {
            for (int32_t i = 0; i < sessionBank->getPresetCount(); ++i) {
                CAudioPreset* program = sessionBank->getPreset(i);
                if (program != &currentProgramPreset)
                    param->save(program->findOrAddEntry(node->key), &scope, -1, prefixLength);
            }
        }
        scope.release();
    }
}

// ---- apply -----------------------------------------------------------------------------

CAudioParam* CAudioParamRegistry::findOrCreateEntryParam(const CString& key)
{
    // Call with the map lock held. An entry may name a parameter that does not exist yet: asking
    // the collector for hierarchyPrefix plus key can create it, and takePendingParams then brings
    // it into the map for the second lookup. The result is null when there is no collector or the
    // parameter is still not in the map, and callers skip such entries.
    auto* found = paramMap.find(key);
    if (!found && collector) {
        CString fullName = hierarchyPrefix;
        fullName.append(key);
        collector->getParam(fullName);
        takePendingParams();
        found = paramMap.find(key);
    }
    return found ? found->value : nullptr;
}

// Dry run for applyPreset, with the same test of which entries count, so an entry that would not
// be loaded is not checked either. It stops at the first entry that fails. Values stay as they
// are, but parameters may be created or get their definition on the way. The map lock must be
// held.
CError* CAudioParamRegistry::checkPresetEntries(const CAudioPreset& preset, bool toDefaults, bool includePersistent,
                                                const CAudioParamSetContext& context, int32_t group)
{
    for (auto* entry = preset.entries.firstNode(); entry; entry = preset.entries.next(entry)) {
        CAudioParam* param = findOrCreateEntryParam(entry->key);
        if (!param)
            continue;
        CAudioParamLockHolder scope(param, nullptr);
        CError* error = nullptr;
        if (param->ensureDef(remapPairs, &scope, context) &&
            (isStorable(param) || (includePersistent && isPersistent(param))))
            error = checkEntry(param, entry->value.block, toDefaults, group);
        scope.release();
        if (error)
            return passError(error, kLocApplyLoad, getFullName());
    }
    return nullptr;
}

CError* CAudioParamRegistry::validatePreset(const CAudioPreset& preset)
{
    CCriticalSectionLock holdMap(paramMapLock);
    takePendingParams();
    // Persistent entries are included whatever the later apply asks for, so a preset with an
    // unreadable persistent entry is refused even when that entry would not be loaded.
    CError* error = checkPresetEntries(preset, false, true, CAudioParamSetContext{}, -1);
    takePendingParams();
    return error;
}

// Loads a preset's entries and, unless they go to the defaults, resets eligible parameters that
// the preset does not name, so the result does not depend on what was set before. With toDefaults,
// parameters without an entry are left alone. The group and element narrow the loads and the
// resets alike, with -1 for no limit. The map lock is held from the check to the last reset, so
// the set of parameters cannot shift in between.
CError* CAudioParamRegistry::applyPreset(const CAudioPreset& preset, bool toDefaults, bool includePersistent,
                                         const CAudioParamSetContext& context, int32_t group, int32_t element,
                                         bool replacing)
{
    CCriticalSectionLock holdMap(paramMapLock);
    takePendingParams();

    // Every entry that will be loaded must read against its parameter's
    // definition before any value changes.
    if (CError* error = checkPresetEntries(preset, toDefaults, includePersistent, context, group)) {
        takePendingParams();
        return error;
    }

    CAudioParamSetContext working = context;
    CAudioParamEventList* ownList = nullptr;
    // Without a list or the direct flag, events gather in an own list that is posted after the
    // resets, not while the preset is half loaded.
    if (!working.eventList && !working.isDirect) {
        ownList = newPooled<CAudioParamEventList>();
        working.eventList = ownList;
    }

    // Starts as the whole map and loses the parameters that have an entry: with A, B and C in the
    // map and entries for A and C, B remains and is reset. It is filled after the check, which may
    // have added parameters to the map.
    CTreeMap<CAudioParam*, uint8_t> untouched;
    if (!toDefaults)
        for (auto* node = paramMap.firstNode(); node; node = paramMap.next(node))
            if (node->value)
                untouched.findOrInsert(node->value)->value = 1;

    for (auto* entry = preset.entries.firstNode(); entry; entry = preset.entries.next(entry)) {
        CAudioParam* param = findOrCreateEntryParam(entry->key);
        if (!param)
            continue;
        // Done before the eligibility test, so being named in the preset is enough to spare a
        // parameter the reset.
        if (!toDefaults)
            if (auto* mark = untouched.find(param))
                untouched.erase(mark);

        CAudioParamLockHolder scope(param, nullptr);
        if (param->ensureDef(remapPairs, &scope, working) &&
            (isStorable(param) || (includePersistent && isPersistent(param)))) {
            if (CError* e = param->load(entry->value.block, &scope, toDefaults, working, group, element, replacing)) {
                scope.release();
                if (ownList)
                    ownList->destroyAndDelete();
                return passError(e, kLocApplyLoad, getFullName());
            }
        }
        scope.release();
    }

    if (!toDefaults) {
        for (auto* node = untouched.firstNode(); node; node = untouched.next(node)) {
            CAudioParam* param = node->key;
            CAudioParamLockHolder scope(param, nullptr);
            if (param->ensureDef(remapPairs, &scope, working) &&
                (isStorable(param) || (includePersistent && isPersistent(param))))
                param->resetElementsToDefaults(group, element, replacing, &scope, working);
            scope.release();
        }
    }

    postOwnList(collector, ownList);
    takePendingParams();
    return nullptr;
}

// ---- activation -------------------------------------------------------------------------

CError* CAudioParamRegistry::activatePreset(CInputStream& stream, bool includePersistent, int32_t group)
{
    CAudioPreset preset;
    if (CError* e = preset.load(stream))
        return passError(e, kLocActivatePresetRead, getFullName());

    CString prefix, display;
    splitPresetName(preset.name, prefix, display);
    // A full name has the form id:display, so "synth:Lead" fits only a registry whose id is
    // "synth". A name without a colon gives an empty prefix.
    if (prefix != id)
        return makeError(nullptr, kLocActivatePresetIncompatible, getFullName(),
                         CString("@tmbstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset."));
    // A preset whose entries do not read changes nothing and is reported.
    if (CError* e = validatePreset(preset))
        return passError(e, kLocActivatePresetRead, getFullName());

    CAudioParamUndoStep* step = nullptr;
    if (undo) {
        // The title is presetNaming plus " activate", followed for a single group by its name in
        // brackets. Without groupNamesParam, group 1 is shown as "2", counting from one.
        CString title = presetNaming;
        if (group == -1) {
            title.append(CString(" activate"));
        } else {
            CString groupName;
            if (groupNamesParam) {
                CAudioParamLockHolder scope(groupNamesParam, nullptr);
                groupName = groupNamesParam->getElementText(0, group);
                scope.release();
            } else {
                groupName = CString::fromInt(group + 1);
            }
            title.append(CString(" activate ("));
            title.append(groupName);
            title.append(CString(")"));
        }
        step = newPooled<CAudioParamUndoStep>(title, false, -1);
    }

    {
        ProgramLockScope holdPrograms(*this);
        // The step travels in the context, so the value changes and the rename below collect in
        // one step and are undone together.
        if (CError* e = applyPreset(preset, false, includePersistent, CAudioParamSetContext{step, nullptr, false, 0.0},
                                    group, -1, false)) {
            logError(e);
            e->destroyAndDelete();
        }
        // The name parameter takes the name in the activated group, or in group 0 when the whole
        // preset was activated.
        setProgramName(preset.name, false, true, true, this, step, group != -1 ? group : 0);
    }
    if (step)
        undo->submitStep(step, false);
    return nullptr;
}

CError* CAudioParamRegistry::activateBank(CInputStream& stream, bool includePersistent)
{
    if (!isMaster)
        return nullptr;
    CAudioPresetBank bank;
    if (CError* e = bank.load(stream))
        return passError(e, kLocActivateBankRead, getFullName());

    ProgramLockScope holdPrograms(*this);
    if (!sessionBank)
        return nullptr;
    // A bank of 10 loaded into a session of 8 replaces programs 0 to 7; a bank of 3 replaces 0 to
    // 2 and leaves the rest. The session bank keeps its size.
    const int32_t count = std::min(bank.getPresetCount(), sessionBank->getPresetCount());
    for (int32_t i = 0; i < count; ++i) {
        CString prefix, display;
        splitPresetName(bank.getPreset(i)->name, prefix, display);
        if (prefix != id)
            return makeError(nullptr, kLocActivateBankIncompatible, getFullName(),
                             CString("@tmbstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank."));
    }
    // Every program that would be taken must read whole before any changes.
    for (int32_t i = 0; i < count; ++i)
        if (CError* e = validatePreset(*bank.getPreset(i)))
            return passError(e, kLocActivateBankRead, getFullName());

    for (int32_t i = 0; i < count; ++i) {
        sessionBank->getPreset(i)->assign(*bank.getPreset(i));
        // The stored undo history of a replaced program describes values that are gone, so it is
        // deleted and its slot set to null.
        if (i < programHistories.getCount() && programHistories[i]) {
            deletePooled(programHistories[i]);
            programHistories[i] = nullptr;
        }
    }

    // The live values need a reload only if the current program was among those replaced. With
    // current program 5 and a bank of 3, the live state and its history stay, and only the
    // listeners are told.
    if (currentProgram < bank.getPresetCount()) {
        if (undo) {
            CCriticalSectionLock holdUndo(undo->undoLock);
            if (undo->history)
                deletePooled(undo->history);
            undo->history = nullptr;
            undo->onHistoryChanged();
        }
        CAudioPreset* program = sessionBank->getPreset(currentProgram);
        if (CError* e = applyPreset(*program, false, includePersistent, CAudioParamSetContext{}, -1, -1, false)) {
            logError(e);
            e->destroyAndDelete();
        }
        setProgramName(program->name, false, true, true, this, nullptr, 0);
    } else {
        notifyListeners(this);
    }
    return nullptr;
}

// ---- acquisition -------------------------------------------------------------------------

CError* CAudioParamRegistry::acquirePreset(bool fromFactory, int32_t index, int32_t group, COutputStream& stream)
{
    // This path runs without the program lock, which guards the session bank and the current
    // program, not the factory bank.
    if (isMaster && fromFactory) {
        const CAudioPreset* preset = factoryRom ? factoryRom->getPreset(index) : nullptr;
        if (!preset)
            return makeError(nullptr, kLocAcquireFactoryIndex, getFullName(), CString(kIndexMessage),
                             CString::fromInt(index));
        return passError(preset->save(stream), kLocAcquireFactoryWrite, getFullName());
    }
    ProgramLockScope holdPrograms(*this);
    if (isMaster) {
        const int32_t programIndex = index == -1 ? currentProgram : index;
        CAudioPreset* program = sessionBank ? sessionBank->getPreset(programIndex) : nullptr;
        if (!program)
            return makeError(nullptr, kLocAcquireSessionIndex, getFullName(), CString(kIndexMessage),
                             CString::fromInt(index));
        // The bank's copy of the current program is as old as its last capture, so the live values
        // are written into it before saving. Other programs are saved as stored. A master ignores
        // the group and saves whole programs.
        if (programIndex == currentProgram)
            capturePreset(*program, true, -1);
        return passError(program->save(stream), kLocAcquireSessionWrite, getFullName());
    }
    CAudioPreset captured;
    capturePreset(captured, true, group);
    return passError(captured.save(stream), kLocAcquireOtherWrite, getFullName());
}

CError* CAudioParamRegistry::acquireBank(bool fromFactory, COutputStream& stream)
{
    if (!isMaster)
        return makeError(nullptr, kLocAcquireBankNonMaster, getFullName(),
                         CString("@tmbstr_CAudioParamRegistry_acquirePreset_NonMasterRegistry Acquiring bank in a "
                                 "non-master registry is an error."));
    if (fromFactory)
        return factoryRom ? passError(factoryRom->save(stream), kLocAcquireBankFactoryWrite, getFullName()) : nullptr;
    ProgramLockScope holdPrograms(*this);
    if (!sessionBank)
        return nullptr;
    // captureBank also refreshes persistent values in the other programs, which capturing the
    // current one alone would leave out of date.
    if (CAudioPreset* current = sessionBank->getPreset(currentProgram))
        captureBank(*current, true);
    return passError(sessionBank->save(stream), kLocAcquireBankSessionWrite, getFullName());
}

// ---- master reset and default values ------------------------------------------------------

void CAudioParamRegistry::masterReset()
{
    if (!isMaster)
        return;
    // The program lock comes first, as in every other operation that takes
    // the map lock and may rename the current program: the rename that the
    // preset-name parameter's reset asks for then never waits for it.
    ProgramLockScope holdPrograms(*this);
    // One step and one event list gather the whole reset, so a single undo takes it back.
    // Parameters that are persistent but not storable are left as they are.
    CAudioParamUndoStep* step = undo ? newPooled<CAudioParamUndoStep>(CString("Master reset"), false, -1) : nullptr;
    {
        CCriticalSectionLock holdMap(paramMapLock);
        auto* list = newPooled<CAudioParamEventList>();
        const CAudioParamSetContext context{step, list, false, 0.0};
        for (auto* node = paramMap.firstNode(); node; node = paramMap.next(node)) {
            CAudioParam* param = node->value;
            if (!param)
                continue;
            CAudioParamLockHolder scope(param, nullptr);
            if (param->isDefined() && isStorable(param))
                param->resetToDefaults(-1, -1, &scope, context, false);
            scope.release();
        }
        if (presetNameParam) {
            CAudioParamLockHolder scope(presetNameParam, nullptr);
            presetNameParam->resetToDefaults(-1, -1, &scope, context, false);
            scope.release();
        }
        postOwnList(collector, list);
        if (step)
            undo->submitStep(step, false);
    }
}

void CAudioParamRegistry::setDefaultPreset(CInputStream& stream)
{
    if (!isMaster)
        return;
    CAudioPreset preset;
    if (CError* e = preset.load(stream)) {
        e->destroyAndDelete();
        return;
    }
    ProgramLockScope holdPrograms(*this);
    // toDefaults is set, so parameters that the preset does not name are not reset and keep the
    // defaults they have.
    if (CError* e = applyPreset(preset, true, false, CAudioParamSetContext{}, -1, -1, false)) {
        logError(e);
        e->destroyAndDelete();
    }
}

// ---- routing compatibility -------------------------------------------------------------------

bool CAudioPreset::entryUsesRouting(const CByteBlock& value, int32_t test)
{
    // Reads one entry on its own, with no parameter to give its format. Test 1 takes a list where
    // value i equals i as unused, so 0, 1, 2 is unused and 0, 1, 0 is used; the other tests count
    // a value that does not round to zero as use. An entry that cannot be read, holds no values or
    // has no group counts as unused. Only group 0 is looked at.
    CMemoryReader reader(value.getData(), value.getSize());
    CString name;
    if (CError* e = reader.readString(name)) {
        e->destroyAndDelete();
        return false;
    }
    // The storage takes a record of its own format only: take the element
    // size and data type from the record's head (after its version).
    uint64_t start = 0;
    int32_t version = 0;
    CAudioParamFormat format;
    CError* e = reader.getPosition(start);
    if (!e)
        e = reader.readInt32(version);
    if (!e)
        e = reader.readInt32(format.elementSize);
    if (!e)
        e = reader.readInt32(format.dataType);
    // storage.load reads the record from its version onward, so the position goes back to the
    // record's start after this look ahead.
    if (!e)
        e = reader.setPosition(start);
    CAudioParamStorage storage;
    if (!e) {
        storage.reset(format);
        e = storage.load(reader);
    }
    if (e) {
        e->destroyAndDelete();
        return false;
    }
    if (!storage.hasValues || storage.getGroupCount() < 1)
        return false;
    const double* values = storage.getGroupValues(0);
    const int32_t count = storage.getElementCount(0);
    const int32_t stride = storage.format.dataType == 0 ? storage.format.elementSize : 1;
    for (int32_t i = 0; values && i < count; ++i) {
        // Takes the first value of each element: with data type 0 and elementSize 2, element 3 is
        // read at index 6.
        const double v = values[(int64_t)i * stride];
        const double rounded = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
        if (test == 1 ? rounded != (double)i : rounded != 0.0)
            return true;
    }
    return false;
}

// A missing entry counts as unused. A preset is refused only for a kind of routing that it uses
// and the caller does not allow.
bool CAudioPreset::isRoutingCompatible(bool allowMidSide, bool allowSideChain) const
{
    const CByteBlock* ms = findEntry(CString("ms-pairs"));
    const bool usesMidSide = ms && entryUsesRouting(*ms, 0);
    const CByteBlock* sc = findEntry(CString("sidechain"));
    const CByteBlock* scMute = findEntry(CString("sidechain-mute"));
    const bool usesSideChain = (sc && entryUsesRouting(*sc, 1)) || (scMute && entryUsesRouting(*scMute, 2));
    return !((usesMidSide && !allowMidSide) || (usesSideChain && !allowSideChain));
}

} // namespace tmb
