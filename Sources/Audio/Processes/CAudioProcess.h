#pragma once

// The composite process: children described by a composite definition,
// linked by the automatic chain and explicit link definitions under the
// control of bypass states, created when their first link is applied and
// deleted when their last link goes, run in dependency order.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CNameMap.h"
#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace tmb {

class CAudioProcessBypassStateDef;
class CAudioProcessDef;
class CAudioProcessDefBase;
class CAudioProcessLinkDef;
struct BypassState;
struct ChildRecord;

struct PlannedLink {
    ChildRecord* source;   // none: the composite's input
    int32_t sourcePort;
    int32_t targetPort;
    int32_t count;         // rules that want the link in this computation
    int32_t previousCount; // count of the previous computation
    bool applied;          // the link is made in the graph
};

struct ChildRecord : CCheckedObject {
    CString fullName;
    bool isNode = false;
    CAudioProcessDefBase* def = nullptr;
    CAudioProcessBase* process = nullptr; // owned
    CSmallArray<PlannedLink, 4> inputLinks;
    int32_t runIndex = 0;
    int32_t order = 0;          // document position among the records
    bool creationFailed = false; // the process could not be made: links refused

    ~ChildRecord();
};

// The key of the composite's own output in `usage`: after every child.
constexpr int32_t kOutputKey = 0x7FFFFFFF;

class CAudioProcess : public CAudioProcessBase {
public:
    CSmallArray<PlannedLink, 4> outputLinks;
    CNameMap<ChildRecord*> childrenByName;     // owns the records
    CSmallArray<ChildRecord*, 8> children;     // document order
    CSmallArray<BypassState*, 4> bypassStates; // owned
    CTreeMap<int32_t, BypassState*> statesById;
    bool relinkPending = false;
    // Applied links per child (by document position; kOutputKey for the
    // output), so the map order is the document order.
    CTreeMap<int32_t, int32_t> usage;
    CSmallArray<CAudioProcessBase*, 8> runOrder;
    // The composite that runs right after this one in its parent's run
    // order (set with that order), or none.
    CAudioProcess* follower = nullptr;

    CAudioProcess();
    ~CAudioProcess() override;
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    // Twin composites step alike; while their run orders hold the same
    // definitions, child i of one runs beside child i of the other.
    void processBeside(CAudioProcessBase* twin) override;
    void disconnectAll() override;
    void auditOwned(CSlotAudit& audit) const override;

    CError* addProcess(CAudioProcessDefBase* childDef);
    void addBypassState(CAudioProcessBypassStateDef* stateDef);
    bool isChildBypassed(const CAudioProcessDefBase* childDef) const;
    bool isLinkBypassed(const CAudioProcessLinkDef* linkDef) const;
    void buildRunOrder();
    void applyLinkChanges(ChildRecord* target, CSmallArray<PlannedLink, 4>& list);

    // Planning (automatic and explicit links).
    void computeLinks();
    void addLink(ChildRecord* source, int32_t sourcePort, ChildRecord* target, int32_t targetPort);
    void addLinksThroughNode(ChildRecord* node, ChildRecord* target, int32_t targetPort, int32_t depth = 0);
    ChildRecord* findActiveChild(const CString& childName) const;
    void dropUnfedChildren();
    bool isFedFromInput(ChildRecord* record) const;
    // Refuses the links of children caught in a cycle (logged).
    void refuseCycles();

    CAudioProcessDef* compositeDef() const;

private:
    // Relinks where pending and consumes the step's inputs; true when every
    // input is used up.
    bool beginStep();
    // Runs the children in run order; a terminal that feeds the next one as
    // a chain (chainsInto) runs its steps with that one's.
    void runChildren();
    // The terminal that runs first in the follower, or none.
    CAudioProcessTerminalBase* followingTerminal() const;
    CSmallArray<PlannedLink, 4>& listOf(ChildRecord* target) { return target ? target->inputLinks : outputLinks; }
    bool acquireKey(ChildRecord* record);
    void releaseKey(ChildRecord* record);
    void unapply(ChildRecord* target, const PlannedLink& link);
    bool applyLink(ChildRecord* target, PlannedLink& link);
    void computeRunOrder();
};

} // namespace tmb
