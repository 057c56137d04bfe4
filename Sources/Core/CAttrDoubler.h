#pragma once

#include "Core/CObject.h"
#include "Core/CStringArray.h"

namespace tmb {

// An object (factory type "core:attr-doubler") that copies the text of its
// attribute "value" into the attribute "attr" of every object named in
// "target" (paths relative to the doubler, separated by blanks) each time
// "value" is applied, so that one live link feeds several objects. init
// checks that every target exists; each copy looks the targets up again by
// their paths, so a target released meanwhile (whatever its place in the
// tree) is skipped, never written to.
class CAttrDoubler : public CObject {
public:
    CStringArray targetNames; // the paths of "target", in order
    CString targetAttr;       // as read by init

    CAttrDoubler() = default;
    ~CAttrDoubler() override = default;

    // ---- virtual operations ------------------------------------------------
    CError* init() override;
    // The setter of "value": sets the text on every target that exists now,
    // at once; the first error ends the copy.
    virtual CError* attrValue(CAttrValue& value);

    // Creator and registration of "core:attr-doubler".
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);
};

} // namespace tmb
