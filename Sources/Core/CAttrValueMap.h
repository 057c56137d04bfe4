#pragma once

#include "Core/CAttrValue.h"
#include "Core/CNameMap.h"

namespace tmb {

// The map from attribute name to value: the attribute set of every object
// and, as CEventParams, the parameter set of events and commands. A copy
// (assign) copies each cell by CAttrValue's copy rule: valid forms kept, the
// text only of string values, no queue link and no remembered setter.
class CAttrValueMap : public CNameMap<CAttrValue> {
public:
    CAttrValueMap() = default;

    // The cell of a name, inserted empty when absent.
    CAttrValue& at(const CString& name) { return findOrInsert(name)->value; }
    // The cell of a name, or null.
    CAttrValue* findValue(const CString& name) const
    {
        Node* node = find(name);
        return node ? &node->value : nullptr;
    }
};

using CEventParams = CAttrValueMap;

} // namespace tmb
