#pragma once

#include "Core/CObject.h"
#include "Core/CSmallArray.h"

namespace tmb {

// An object (factory type "core:attr-doubler") that copies the text of its
// attribute "value" into the attribute "attr" of every object named in
// "target" (paths relative to the doubler, separated by blanks) each time
// "value" is applied, so that one live link feeds several objects. The
// targets are resolved once, by init; they must outlive the doubler (in the
// documents they are its ancestors).
class CAttrDoubler : public CObject {
public:
    CSmallArray<CObject*> targets; // in the order of "target"
    CString targetAttr;            // as read by init

    CAttrDoubler() = default;
    ~CAttrDoubler() override = default;

    // ---- virtual operations ------------------------------------------------
    CError* init() override;
    // The setter of "value": sets the text on every target, at once; the
    // first error ends the copy.
    virtual CError* attrValue(CAttrValue& value);

    // Creator and registration of "core:attr-doubler".
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);
};

} // namespace tmb
