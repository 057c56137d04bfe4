/*
 * Manages the registry's programs: it builds the factory and session banks, answers queries,
 * switches and renames programs, and applies program 0 at start-up. The program lock guards the
 * session bank and the current index. A switch saves the live values into the old program,
 * exchanges undo histories and applies the new program. Names travel both ways: setProgramName
 * writes the bank and the preset-name parameter, while an edit of that parameter returns through
 * onNotify, a deferred task and renameFromParam, and is made by a thread that holds the program
 * lock.
 */
#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"

namespace tmb {

namespace {

// The rename a user's edit of the preset-name parameter asks for, carried
// until the thread has left every parameter lock.
struct DeferredRename : CAudioParamLockHolder::DeferredTask {
    CAudioParamRegistry* registry = nullptr;
    CString displayName;

    static void runTask(CAudioParamLockHolder::DeferredTask* task)
    {
        auto* self = static_cast<DeferredRename*>(task);
        self->registry->renameFromParam(self->displayName);
        deletePooled(self);
    }
};

} // namespace

// Splits at the first colon, so "synth:Lead:2" gives "synth" and "Lead:2". Without a colon, or
// with a zero character before it, the prefix is empty and the whole name becomes the display
// name.
void splitPresetName(const CString& name, CString& prefix, CString& displayName)
{
    const int32_t length = name.getLength();
    for (int32_t c = 0; c < length; ++c) {
        const uint32_t ch = name.charAt(c);
        if (ch == 0)
            break;
        if (ch == ':') {
            prefix = name.substring(0, c);
            displayName = name.substring(c + 1, -1);
            return;
        }
    }
    prefix = CString();
    displayName = name;
}

// ---- set-up ---------------------------------------------------------------------------

void CAudioParamRegistry::initPrograms()
{
    if (factoryRom)
        deletePooled(factoryRom);
    if (sessionBank)
        deletePooled(sessionBank);
    factoryRom = newPooled<CAudioPresetBank>();
    sessionBank = newPooled<CAudioPresetBank>();

    const CString& file = getAttrString(CString("file"));
    if (!file.isEmpty()) {
        // The bank reads all or nothing: a failed read leaves it empty.
        if (CError* e = factoryRom->loadResource(file)) {
            e->destroyAndDelete();
            factoryRom->assign(*sessionBank);
        } else {
            sessionBank->assign(*factoryRom);
        }
    }
    factoryRom->name = CString("Factory ROM");
    sessionBank->name = CString("Session Bank");

    // The session bank needs at least one program, since program 0 is used without a check below.
    // The factory bank may stay empty.
    if (sessionBank->getPresetCount() == 0) {
        CAudioPreset* preset = sessionBank->addPreset();
        preset->name = id;
        preset->name.append(CString(":Default"));
    }

    const int32_t count = sessionBank->getPresetCount();
    // Histories beyond the new count are deleted before resize drops their pointers, and new slots
    // start as null. Going from 5 slots to 3 deletes histories 3 and 4; going from 2 to 4 sets
    // slots 2 and 3 to null.
    for (int32_t i = count; i < programHistories.getCount(); ++i)
        if (programHistories[i])
            deletePooled(programHistories[i]);
    const int32_t old = programHistories.getCount();
    programHistories.resize(count);
    for (int32_t i = old; i < count; ++i)
        programHistories[i] = nullptr;

    CByteBlock item;
    localData.getData(CString("default-preset"), item, kAppDataPreset, false);
    if (item.getSize() > 0) {
        CMemoryReader reader(item.getData(), item.getSize());
        // Read into a local preset first, so a stored default that fails to load leaves program 0
        // as it was. The factory bank keeps its own version.
        CAudioPreset stored;
        if (CError* e = stored.load(reader))
            e->destroyAndDelete();
        else
            sessionBank->getPreset(0)->assign(stored);
    }
}

// ---- queries --------------------------------------------------------------------------

int32_t CAudioParamRegistry::getProgramCount() const
{
    if (!isMaster || !factoryRom)
        return 0;
    const int32_t count = factoryRom->getPresetCount();
    // An empty factory bank still reports one program, matching the default that initPrograms adds
    // to the session bank.
    return count == 0 ? 1 : count;
}

int32_t CAudioParamRegistry::getCurrentProgram()
{
    if (!isMaster)
        return 0;
    ProgramLockScope hold(*this);
    return currentProgram;
}

void CAudioParamRegistry::getCurrentProgramName(CString& out)
{
    out = CString();
    if (!isMaster)
        return;
    ProgramLockScope hold(*this);
    if (const CAudioPreset* preset = sessionBank ? sessionBank->getPreset(currentProgram) : nullptr)
        out = preset->name;
}

void CAudioParamRegistry::getProgramName(CString& out, int32_t index)
{
    out = CString();
    if (!isMaster)
        return;
    ProgramLockScope hold(*this);
    if (const CAudioPreset* preset = sessionBank ? sessionBank->getPreset(index) : nullptr)
        out = preset->name;
}

void CAudioParamRegistry::getPresetNames(bool fromFactory, CStringArray& out, int32_t& current)
{
    out.clear();
    current = -1;
    if (!isMaster)
        return;
    if (fromFactory) {
        // The Factory ROM never changes after set-up.
        for (int32_t i = 0; factoryRom && i < factoryRom->getPresetCount(); ++i)
            out.append(factoryRom->getPreset(i)->name);
        return;
    }
    ProgramLockScope hold(*this);
    for (int32_t i = 0; sessionBank && i < sessionBank->getPresetCount(); ++i)
        out.append(sessionBank->getPreset(i)->name);
    current = currentProgram;
}

void CAudioParamRegistry::notifyListeners(const void* sender)
{
    CBridgeNotify record;
    record.source = sender;
    record.key = 0;
    notify(&record);
}

// ---- program switch -----------------------------------------------------------------------

void CAudioParamRegistry::setCurrentProgram(int32_t index, const void* sender)
{
    if (!isMaster)
        return;
    ProgramLockScope hold(*this);
    if (!sessionBank || index < 0 || index == currentProgram || index >= sessionBank->getPresetCount())
        return;

    // A program that does not read whole is not switched to: the live
    // values, the programs and the histories stay as they are.
    if (CError* e = validatePreset(*sessionBank->getPreset(index))) {
        logError(e);
        e->destroyAndDelete();
        return;
    }

    CAudioPreset* old = sessionBank->getPreset(currentProgram);
    // Captured without taking the name, which setProgramName has already written to the bank.
    if (old)
        capturePreset(*old, false, -1);

    if (undo) {
        CCriticalSectionLock holdUndo(undo->undoLock);
        // Histories move by pointer and the slot they leave is cleared, so each has one owner.
        // Going from program 0 to 2, slot 0 takes the live history, the live one comes from slot
        // 2, and slot 2 becomes null. If the old program has no slot, its history is deleted.
        if (currentProgram >= 0 && currentProgram < programHistories.getCount()) {
            if (programHistories[currentProgram])
                deletePooled(programHistories[currentProgram]);
            programHistories[currentProgram] = undo->history;
        } else if (undo->history) {
            deletePooled(undo->history);
        }
        undo->history = programHistories[index];
        programHistories[index] = nullptr;
        undo->onHistoryChanged();
    }

    // Set after the old program's values and history are put away and before the new program is
    // applied, because captures and setProgramName go by this index.
    currentProgram = index;

    const CAudioPreset* next = sessionBank->getPreset(index);
    {
        CAudioPreset working;
        working.assign(*next);
        // Parameters that are persistent but not storable keep their live values across a switch.
        // No undo step is passed, so the switch itself is not recorded.
        if (CError* e = applyPreset(working, false, false, CAudioParamSetContext{}, -1, -1, false)) {
            logError(e);
            e->destroyAndDelete();
        }
    }

    if (presetNameParam) {
        CString prefix, display;
        splitPresetName(next->name, prefix, display);
        // Passing this as originator makes onNotify ignore the change; otherwise it would come
        // back as a rename.
        presetNameParam->setText(0, 0, display, this, nullptr, nullptr);
    }
    notifyListeners(sender);
}

// ---- names ------------------------------------------------------------------------------

void CAudioParamRegistry::renamePreset(int32_t index, const CString& displayName, const void* sender)
{
    if (!isMaster)
        return;
    ProgramLockScope hold(*this);
    CString fullName = id;
    fullName.append(CString(":"));
    fullName.append(displayName);
    // The current program goes through setProgramName, which also updates the parameter and
    // records an undo step. Another program is renamed in the bank alone.
    if (index == currentProgram) {
        setProgramName(fullName, true, true, true, sender, nullptr, 0);
    } else if (sessionBank && index >= 0 && index < sessionBank->getPresetCount()) {
        sessionBank->getPreset(index)->name = fullName;
        notifyListeners(sender);
    }
}

// Writes a full name to the current program in the bank, to the preset-name parameter, or to both.
// A given step takes the parameter's change and stays the caller's to submit; makeUndoStep matters
// only without one, and then a step is made and submitted here if there is an undo. Call with the
// program lock held, because the bank is written at currentProgram.
void CAudioParamRegistry::setProgramName(const CString& fullName, bool makeUndoStep, bool inBank, bool toParam,
                                         const void* sender, CAudioParamUndoStep* step, int32_t group)
{
    if (isMaster && inBank && sessionBank) {
        if (CAudioPreset* preset = sessionBank->getPreset(currentProgram))
            preset->name = fullName;
        notifyListeners(sender);
    }
    if (!toParam || !presetNameParam)
        return;
    CString prefix, display;
    splitPresetName(fullName, prefix, display);
    if (makeUndoStep && !step) {
        if (undo) {
            auto* own = newPooled<CAudioParamUndoStep>(CString("Program name change"), false, -1);
            presetNameParam->setText(group, 0, display, this, own, nullptr);
            undo->submitStep(own, false);
        } else {
            presetNameParam->setText(group, 0, display, this, nullptr, nullptr);
        }
    } else {
        presetNameParam->setText(group, 0, display, this, step, nullptr);
    }
}

void CAudioParamRegistryNameBridge::onNotify(const CBridgeNotify* record)
{
    CAudioParamRegistry* registry = owner;
    if (!registry || !record)
        return;
    const auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
    if (notice->getOriginator() == static_cast<const void*>(registry))
        return;
    if (!notice->change || notice->change->group != 0 || !notice->param)
        return;
    // The setter holds the parameter's lock (and the collector's bridge lock):
    // read the text now, rename once the thread has left its parameter locks,
    // so that the program lock is never taken inside a parameter lock.
    CAudioParam* param = notice->param;
    CAudioParamLockHolder scope(param, notice->holder);
    if (!param->isDefined()) {
        scope.release();
        return;
    }
    auto* task = newPooled<DeferredRename>();
    task->run = &DeferredRename::runTask;
    task->registry = registry;
    task->displayName = param->getElementText(0, 0);
    scope.release();
    CAudioParamLockHolder::deferUntilUnlocked(task);
}

void CAudioParamRegistry::renameFromParam(const CString& displayName)
{
    {
        // A newer name overwrites one still waiting: if "A" and then "B" arrive while another
        // thread holds the program lock, only "B" is made. renameLock covers just the string and
        // its flag and is released before the program lock is tried.
        CCriticalSectionLock hold(renameLock);
        pendingRename = id;
        pendingRename.append(CString(":"));
        pendingRename.append(displayName);
        hasPendingRename = true;
    }
    // The caller may hold the undo lock (an undo that restores the name):
    // waiting for the program lock here could wait for a thread that holds
    // it and waits for the undo lock. Whoever holds it makes the rename.
    if (programLock.tryEnter()) {
        applyPendingRename();
        programLock.leave();
    }
}

void CAudioParamRegistry::applyPendingRename()
{
    CString fullName;
    {
        // Call with the program lock held. renameLock is released before setProgramName runs, so
        // listeners are not called under it. The flag is tested again because another thread may
        // have made the rename since the caller looked.
        CCriticalSectionLock hold(renameLock);
        if (!hasPendingRename)
            return;
        fullName = pendingRename;
        hasPendingRename = false;
    }
    // The text came from the parameter, so toParam is false and it is not written back.
    setProgramName(fullName, false, true, false, this, nullptr, 0);
}

CAudioParamRegistry::ProgramLockScope::~ProgramLockScope()
{
    registry.programLock.leave();
    // A rename left while the lock was held is made now, unless another
    // thread holds the lock again (it makes the rename when it leaves).
    for (;;) {
        {
            // The flag is read again after a rename is made, since another thread may have stored
            // a new name and failed to enter while this one held the lock. Leaving after a single
            // pass could strand that name.
            CCriticalSectionLock hold(registry.renameLock);
            if (!registry.hasPendingRename)
                return;
        }
        if (!registry.programLock.tryEnter())
            return;
        registry.applyPendingRename();
        registry.programLock.leave();
    }
}

// ---- factory presets and start-up ----------------------------------------------------------

void CAudioParamRegistry::activateFactoryPreset(int32_t index)
{
    if (!isMaster)
        return;
    ProgramLockScope hold(*this);
    if (!factoryRom || index < 0 || index >= factoryRom->getPresetCount())
        return;
    // The value changes and the new name share one step. The session's current program takes the
    // factory name now, but its stored values change only at its next capture.
    CAudioParamUndoStep* step =
        undo ? newPooled<CAudioParamUndoStep>(CString("ROM preset activate"), false, -1) : nullptr;
    const CAudioPreset* preset = factoryRom->getPreset(index);
    if (CError* e = applyPreset(*preset, false, false, CAudioParamSetContext{step, nullptr, false, 0.0}, -1, -1,
                                false)) {
        logError(e);
        e->destroyAndDelete();
    }
    setProgramName(preset->name, false, true, true, this, step, 0);
    if (step)
        undo->submitStep(step, false);
}

void CAudioParamRegistry::applyInitialProgram()
{
    if (!isMaster)
        return;
    ProgramLockScope hold(*this);
    const CAudioPreset* program = sessionBank ? sessionBank->getPreset(0) : nullptr;
    if (!program)
        return;
    // Program 0 is applied twice. This pass sets the live values, persistent ones included, and
    // resets eligible parameters without an entry. The second hands over the storable entries as
    // defaults and resets nothing.
    if (CError* e = applyPreset(*program, false, true, CAudioParamSetContext{}, -1, -1, false)) {
        logError(e);
        e->destroyAndDelete();
    }
    if (CError* e = applyPreset(*program, true, false, CAudioParamSetContext{}, -1, -1, false)) {
        logError(e);
        e->destroyAndDelete();
    }
}

} // namespace tmb
