#pragma once

// "ui:param-group-controller": copies the values of a set of parameters from
// the selected channel group to another, or resets them in the selected
// group, each as one undo step.
//
// Its children name the parameters: a child with "bridge" (a path relative
// to the child) adds that bridge; a child with "object" naming another
// controller adds that controller's bridges. "group-selector" names the
// channel-group selector it follows, "interface-client" the client that opens
// and submits the step, "title" an optional name for the set in the undo
// titles. Commands: "copy-group" ("text": a group number counted from 1,
// after the last ";" when there is one), "reset-group", "group-change".
//
// User-interface thread only; no locks.

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CTarget.h"

namespace tmb {

class CParamBridge;
class CParamGroupSelector;

class CParamGroupController : public CObject {
public:
    COwnedArray<CTarget<CParamBridge*>, 4> bridges;
    CTarget<CParamGroupSelector*> groupSelector;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    int32_t currentGroup = 0;

    CParamGroupController() = default;
    ~CParamGroupController() override;

    CError* initChilds() override;
    void done() override;
    virtual CError* onGroupChange(CEventParams& params);
    virtual CError* onCopyGroup(CEventParams& params);
    virtual CError* onResetGroup();

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);
};

} // namespace tmb
