#pragma once

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CBridgeBase.h"
#include "Core/COwnedBridge.h"
#include "Core/CNameMap.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"
#include "Platform/CCriticalSection.h"

#include <cstdint>

namespace tmb {

class CAudioParamCollector;
class CAudioParamEventList;
class CAudioParamRegistry;
class CAudioParamUndo;
class CAudioParamUndoHistory;
class CAudioParamUndoStep;
class CInputStream;
class COutputStream;

// The registry's bridge on the collector, keyed by the preset-name parameter:
// a user's edit of that parameter renames the current program.
class CAudioParamRegistryNameBridge : public COwnedBridge<CAudioParamRegistry> {
public:
    void onNotify(const CBridgeNotify* record) override;
};

// Splits a preset name at its first colon (a zero character ends the scan):
// "TMBV:Default" gives "TMBV" and "Default"; without a colon the prefix is
// empty and the display name the whole name.
void splitPresetName(const CString& name, CString& prefix, CString& displayName);

// "audio:param-registry": the parameters of one plug-in instance whose full
// names begin with a prefix, with their presets. A master registry owns the
// Factory ROM, the Session Bank (the host's programs), the current program
// and one undo history per program; an enumerated one owns a list of presets
// that a selecting parameter picks from; every registry keeps an A/B shadow
// state.
//
// Locks, outermost first: program lock, parameter-map lock, pending lock;
// parameter locks are taken one at a time under the map lock. Work that
// would take the program lock or a map lock from inside a parameter's setter
// (the name bridge, an enumerated selection) is deferred until the thread
// holds no parameter lock any more.
class CAudioParamRegistry : public CObject, public CBridgeBase {
public:
    // One parameter that joined and has not been taken into the map yet.
    struct PendingParam {
        CAudioParam* param;
        const CString* fullName; // the collector's name of the parameter
    };
    using PendingList = CSmallArray<PendingParam, 3>;

    // Fields, in declaration order.
    CString hierarchyPrefix;           // "hierarchy" + "."
    CString defNamePrefix;             // "def-name-prefix" + "." when not empty
    CAudioParamRemapList remapPairs;   // in the order they were made
    bool isEnumerated = false;
    bool isElementEnum = false;
    bool isMaster = false;
    CString id;
    CAudioParamCollector* collector = nullptr;
    CString presetNaming;
    CAudioParamUndo* undo = nullptr;
    CAudioPresetBank* factoryRom = nullptr;
    CCriticalSection programLock{4000};
    CAudioPresetBank* sessionBank = nullptr;
    CAudioPreset* shadowPreset = nullptr;
    CAudioParamUndoHistory* shadowHistory = nullptr;
    int32_t currentProgram = 0;
    CAudioParam* presetNameParam = nullptr;
    CAudioParam* groupNamesParam = nullptr;
    CAudioParamRegistryNameBridge nameBridge;
    CCriticalSection paramMapLock{4000};
    CNameMap<CAudioParam*> paramMap;   // entry key -> parameter (not owned)
    CSmallArray<CAudioParamUndoHistory*, 4> programHistories; // owned; current program's slot none
    CCriticalSection pendingLock{4000};
    PendingList* pending = nullptr;
    CAudioPresetBank* enumList = nullptr;

    CAudioParamRegistry();
    ~CAudioParamRegistry() override;

    using CObject::operator new;
    using CObject::operator delete;

    CError* init() override;
    CError* initChilds() override;
    void done() override;

    static CObject* create(CClassInfo* info);
    // The default registration; also installs the registry operations the
    // collector and the parameters call.
    static void registerAttrs(CClassInfo& info);
    static void installOps();

    // ---- structure (CAudioParamRegistry.cpp) ----------------------------------
    bool addParam(const CString& fullName, CAudioParam* param);
    // The caller holds the parameter-map lock.
    void takePendingParams();
    const CString& getHierarchyPrefix() const { return hierarchyPrefix; }
    const CString& getId() const { return id; }
    const CString& getPresetNaming() const { return presetNaming; }
    CAudioParam* getPresetNameParam() const { return presetNameParam; }
    CAudioPresetBank* getFactoryRom() const { return factoryRom; }
    CAudioPresetBank* getSessionBank() const { return sessionBank; }
    // The parameter of an entry key, taking pending parameters over first.
    CAudioParam* findParam(const CString& key);

    // ---- programs (CAudioParamRegistryPrograms.cpp) ---------------------------
    int32_t getProgramCount() const;
    int32_t getCurrentProgram();
    void getCurrentProgramName(CString& out);
    void getProgramName(CString& out, int32_t index);
    void getPresetNames(bool fromFactory, CStringArray& out, int32_t& current);
    void setCurrentProgram(int32_t index, const void* sender);
    void renamePreset(int32_t index, const CString& displayName, const void* sender);
    // The caller holds the program lock.
    void setProgramName(const CString& fullName, bool makeUndoStep, bool inBank, bool toParam,
                        const void* sender, CAudioParamUndoStep* step, int32_t group);
    void activateFactoryPreset(int32_t index);
    void applyInitialProgram();
    // Notifies the registry's listeners with {sender, key none}.
    void notifyListeners(const void* sender);
    // The name bridge's work, run once no parameter lock is held. It never
    // waits for the program lock: when another thread holds it, the rename
    // is left for that thread, which makes it when it leaves the lock (see
    // ProgramLockScope).
    void renameFromParam(const CString& displayName);
    // Makes the rename left by renameFromParam, if any (program lock held).
    void applyPendingRename();

    // The program lock for the registry's own operations: after leaving it,
    // a rename that another thread left meanwhile is made.
    class ProgramLockScope {
    public:
        explicit ProgramLockScope(CAudioParamRegistry& owner) : registry(owner) { registry.programLock.enter(); }
        ~ProgramLockScope();
        ProgramLockScope(const ProgramLockScope&) = delete;
        ProgramLockScope& operator=(const ProgramLockScope&) = delete;

    private:
        CAudioParamRegistry& registry;
    };

    // A rename waiting for the program lock (guarded by renameLock, which
    // is taken under no other lock of the registry and nests none).
    CCriticalSection renameLock{4000};
    CString pendingRename;
    bool hasPendingRename = false;

    // ---- presets and banks (CAudioParamRegistryPresets.cpp) -------------------
    void capturePreset(CAudioPreset& preset, bool takeName, int32_t group);
    void captureBank(CAudioPreset& currentProgramPreset, bool takeName);
    CError* applyPreset(const CAudioPreset& preset, bool toDefaults, bool includePersistent,
                        const CAudioParamSetContext& context, int32_t group, int32_t element, bool replacing);
    CError* activatePreset(CInputStream& stream, bool includePersistent, int32_t group);
    CError* activateBank(CInputStream& stream, bool includePersistent);
    CError* acquirePreset(bool fromFactory, int32_t index, int32_t group, COutputStream& stream);
    CError* acquireBank(bool fromFactory, COutputStream& stream);
    void masterReset();
    void setDefaultPreset(CInputStream& stream);
    // Checks every entry of a preset against this registry's parameters and
    // their definitions without changing a value: the first entry whose bytes
    // do not read as that parameter's entry gives its error.
    CError* validatePreset(const CAudioPreset& preset);

    // ---- A/B and enumerated registries (CAudioParamRegistryAB.cpp) -------------
    void updateShadowPreset();
    void exchangeShadowPreset();
    // Called from a selecting parameter's setter: defers the selection until
    // the thread holds no parameter lock.
    void onEnumParamChange(const CAudioParamChange& change, const CAudioParamSetContext& context);
    // The selection itself (no parameter lock of the caller held).
    void runEnumSelection(const CAudioParamChange& change, const CAudioParamSetContext& context);
    void applyEnumDefaults(const CAudioParamSetContext& context, int32_t group, int32_t element, bool replacing);
    // The list set-up of init (program lock held).
    CError* initEnumList();
    // Deep copy of an undo history, or none.
    static CAudioParamUndoHistory* copyHistory(const CAudioParamUndoHistory* history);

private:
    // The parameter of an entry key, created under the hierarchy when the
    // map has none (parameter-map lock held).
    CAudioParam* findOrCreateEntryParam(const CString& key);
    // The check of validatePreset for one apply (parameter-map lock held).
    CError* checkPresetEntries(const CAudioPreset& preset, bool toDefaults, bool includePersistent,
                               const CAudioParamSetContext& context, int32_t group);
    // The program set-up of init (program lock held).
    void initPrograms();
    // The walk over the map; the caller holds the parameter-map lock.
    void unlinkPresetName();
};

} // namespace tmb
