#pragma once

#include "Core/CObject.h"

namespace tmb {

// "audio:param-scope": narrows the binding of one parameter of a process:
// whether it uses group 0 only and whether it uses element 0 only, in place
// of the process definition's "is-group0" and "is-element0" for that one
// parameter. A flag that is not given leaves the process definition's flag.
class CAudioParamScopeDef : public CObject {
public:
    ~CAudioParamScopeDef() override = default;

    CError* init() override;

    static CObject* create(CClassInfo* info);

    CString paramName;          // "param-name", never empty after init
    bool group0Given = false;   // "is-group0" not empty
    bool group0 = false;        // "is-group0" is "1" or "true"
    bool element0Given = false; // "is-element0" not empty
    bool element0 = false;      // "is-element0" is "1" or "true"
};

} // namespace tmb
