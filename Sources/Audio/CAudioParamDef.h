#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace tmb {

// "audio:param": the object-tree node that describes one parameter. Its init
// reads the attributes once and builds the description record; the node never
// changes afterwards. Parameters are not created here: whoever defines a
// parameter finds this node and hands getInfo() to CAudioParam::applyDef,
// which keeps its own copy.
class CAudioParamDef : public CObject {
public:
    ~CAudioParamDef() override = default;

    CError* init() override;

    // The record; read-only after a successful init.
    const CAudioParamInfo& getInfo() const { return info; }

    static CObject* create(CClassInfo* info);

    CAudioParamInfo info;
};

} // namespace tmb
