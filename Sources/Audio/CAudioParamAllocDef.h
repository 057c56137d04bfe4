#pragma once

#include "Core/CObject.h"

namespace tmb {

class CAudioParamDef;
class CAudioParamScopeDef;

// "audio:param-alloc": names the parameter behind one parameter slot of a
// process. The process definition that owns it attaches paramDef and scope
// (the definition and scope of the same parameter name) when it collects its
// children; the processing graph reads the fields when it binds the slot.
class CAudioParamAllocDef : public CObject {
public:
    ~CAudioParamAllocDef() override = default;

    CError* init() override;

    static CObject* create(CClassInfo* info);

    // Fields, in declaration order.
    CString paramName;             // "param-name", relative to the process
    int32_t index = 0;             // "index", the slot number
    bool useAllGroups = false;     // "use-all-groups"
    bool useAllElements = false;   // "use-all-elements"
    CAudioParamDef* paramDef = nullptr;   // attached by the process definition
    CAudioParamScopeDef* scope = nullptr; // attached by the process definition
};

} // namespace tmb
