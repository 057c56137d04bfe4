#pragma once

// "ui:selector-group-minimal": the compact form of the channel-group row. One
// value field (the control array named by "value-selector", in attribute
// mode, whose popup lists the selectable groups of "audio-group-list")
// instead of a button per group. The field and the editor's group selector
// ("group-selector") follow each other: a group chosen in the popup becomes
// the selected group, a group selected elsewhere is shown in the field. The
// view's "hint" is a template whose "%s" becomes the channels of the current
// group ("audio-channel-list", joined by ", "; "N/A" without any). The view
// is hidden unless "is-min-infrastructure" is true (the product setting that
// hides the larger views in favour of this one).
//
// Each group-list item ends with ";" and its group's number counted from 1
// ("Left;1"); groups are counted from 0 everywhere else.
//
// User-interface thread only; no locks. The lists, the field and the group
// selector are other objects of the tree, looked up by name on every use.

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace tmb {

class CParamGroupSelector;
class CValueList;

class CSelectorGroupMinimal : public CView {
public:
    CTarget<CValueList*> channelList;
    CTarget<CValueList*> groupList;
    CString hintTemplate;
    int32_t lastGroup = 0;
    int32_t lastIndex = 0;
    CTarget<CParamGroupSelector*> groupSelector;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    CError* onPopupResult(CEventParams& params) override;
    virtual CError* attrIsMinInfrastructure(CAttrValue& value);
    virtual CError* onUpdate();
    virtual CError* onUpdateHint();

    // Makes a group (from 0) the selected one and shows it in the field.
    CError* selectGroup(int32_t group);

private:
    CError* pass(CError* err, int32_t line);
    // The group selector, or an error naming the attribute when
    // "group-selector" names none (line: the caller's location line).
    CError* resolveGroupSelector(CParamGroupSelector*& selector, int32_t line);
    // The group selector's present group (the same error).
    CError* currentGroup(int32_t& group);
};

} // namespace tmb
