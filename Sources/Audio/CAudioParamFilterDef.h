#pragma once

#include "Core/CObject.h"
#include "Core/CStringArray.h"

namespace tmb {

class CAudioParamFilter;

// A parameter filter definition: a node of a process definition that names the
// parameters a filter reads ("src") and writes ("dst"), comma-separated and
// relative to the process. The processing graph makes one filter from each
// definition when it sets up the process (createFilter, then the filter's init
// and attach).
class CAudioParamFilterDef : public CObject {
public:
    CStringArray srcNames; // from "src", in the order written
    CStringArray dstNames; // from "dst", in the order written

    // Reads the name lists; empty pieces are skipped, names are not trimmed.
    CError* init() override;

    // A new filter of the definition's kind: not attached, no parameters.
    // The caller owns it (CAudioParamFilter::destroyAndDelete).
    virtual CAudioParamFilter* createFilter() = 0;
};

} // namespace tmb
