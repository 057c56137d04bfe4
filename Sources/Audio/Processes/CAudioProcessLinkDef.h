#pragma once

#include "Core/CObject.h"
#include "Core/CSmallArray.h"

#include <cstdint>

namespace tmb {

// "audio:process-link": one explicit connection inside a composite, from an
// output port of a source child (or the composite's input, "*") to an input
// port of a target child (or the composite's output, "*"). Dropped while one
// of its bypass states holds.
class CAudioProcessLinkDef : public CObject {
public:
    int32_t stateId = -1;
    CSmallArray<int32_t, 4> bypassStateIds;
    CString srcName;
    int32_t srcPort = 0;
    CString dstName;
    int32_t dstPort = 0;

    ~CAudioProcessLinkDef() override = default;
    CError* init() override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
