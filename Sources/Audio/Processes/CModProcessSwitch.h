#pragma once

// A process holding a chain of children made from one of several child
// definitions, chosen by its index parameter (and, for an all-pass bank, a
// count of copies). A changed choice tears the chain down and builds the new
// one; nothing is cross-faded.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace tmb {

struct SwitchEntry {
    CString childName;
    CAudioProcessDefBase* childDef = nullptr;
};

class CModProcessSwitchDef : public CAudioProcessDefBase {
public:
    CString defChildName;
    int32_t defIndex = 0;
    CTreeMap<int32_t, SwitchEntry> entries;
    bool isAllpassBank = false;

    CError* initChilds() override;
    CAudioProcessBase* createProcess() override;
    using CAudioProcessDefBase::createProcess;
    static CObject* create(CClassInfo* info);
};

class CModProcessSwitch : public CAudioProcessBase {
public:
    ParamBinding* indexBinding = nullptr;
    int32_t indexChanged = 0;
    ParamBinding* countBinding = nullptr;
    int32_t countChanged = 0;
    int32_t curIndex = -99999;
    int32_t curCount = -1;
    CString childName;
    CSmallArray<CAudioProcessBase*, 4> children;

    CModProcessSwitch() { isLeaf = false; }
    ~CModProcessSwitch() override;
    void reset() override;
    void update() override;
    void process() override;
    // Beside another switch (the two filters of a crossover band, fed by
    // the same source): each keeps its own sequence of steps, and a step
    // both have runs their chains' children beside each other.
    void processBeside(CAudioProcessBase* twin) override;
    void disconnectAll() override;
    void regParams() override;
    void auditOwned(CSlotAudit& audit) const override;

private:
    void tearDown();
};

} // namespace tmb
