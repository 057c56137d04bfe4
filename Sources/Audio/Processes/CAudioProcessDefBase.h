#pragma once

// Process definitions: the nodes of the shared document from which every
// instance builds its processing graph. A definition is read once with the
// document and is read-only afterwards; createProcess turns it into a
// configured process of the instance.

#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace tmb {

class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioProcessBase;
class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;
struct ProcessEnv;

// A parameter definition found under a process definition, with the suffix
// that follows the process's full name in the parameter's full name.
struct ProcessParamEntry : CCheckedObject {
    CAudioParamDef* def = nullptr;
    CString suffix;
};

class CAudioProcessDefBase : public CObject {
public:
    // ---- fields, in declared order ----------------------------------------
    bool isStacked = false;
    bool isSmoothUpdate = false;
    CString multibandFreqParam;
    CString multibandCountParam;
    CString stackParam;
    int32_t stackIndexShift = 0;
    bool isMultiband = false;
    bool isChannelStack = false;
    bool isTerminalWhole = false;
    bool isPrototype = false;
    bool isOutOfOrder = false;
    bool isGroup0 = false;
    bool isElement0 = false;
    int32_t bypassStateId = 0;
    bool useAllParamGroups = false;
    bool useAllParamElements = false;
    bool useTimeShift = false;
    bool isWeightedInput = false;
    CTreeMap<int32_t, CAudioParamAllocDef*> allocsByIndex;
    CSmallArray<CAudioParamRemapDef*, 2> remaps;
    CSmallArray<CAudioParamFilterDef*, 2> filters;
    CSmallArray<int32_t, 4> smoothIndexes;
    COwnedArray<ProcessParamEntry, 4> params;

    ~CAudioProcessDefBase() override;

    CError* init() override;
    CError* initChilds() override;

    // A new process of the definition's class with its construction defaults.
    virtual CAudioProcessBase* createProcess() = 0;

    // Makes, configures and initialises a process into *slot (see the
    // source for the order of the steps).
    CError* createProcess(CAudioProcessBase** slot, const CString& name, ProcessEnv* env, double startTime,
                          int32_t group, int32_t elementBase, bool noStack, bool grouped, bool noMultiband);

    // The full name a relative name of a definition denotes, seen from base.
    static CString resolveName(const CString& relative, const CString& base);

    // Creates the global parameters of the definition under a process name.
    void createParams(const CString& processName, CAudioParamCollector* collector, double startTime);

    // The replicating containers of a multiband or stacked definition.
    CAudioProcessBase* createMultibandProcess();
    CAudioProcessBase* createStackProcess();

    // Splits a definition list at a separator: empty items between two
    // separators are kept, a separator at the very end adds no item, the
    // empty text gives none.
    static void splitList(const CString& text, char separator, CStringArray& out);

    // Whether the definition's factory type is the node type.
    bool isNodeType() const;
    bool isSmoothIndex(int32_t index) const;
};

// "audio:process-def": the composite definition.
class CAudioProcessDef : public CAudioProcessDefBase {
public:
    bool isAutoLinks = false;
    CSmallArray<CAudioProcessDefBase*, 8> childDefs;
    CTreeMap<int32_t, CSmallArray<CAudioProcessLinkDef*, 4>*> linksByState;
    CSmallArray<CObject*, 1> linkStates;
    CSmallArray<CAudioProcessBypassStateDef*, 4> bypassStates;

    ~CAudioProcessDef() override;
    CError* initChilds() override;
    CAudioProcessBase* createProcess() override;
    using CAudioProcessDefBase::createProcess;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
