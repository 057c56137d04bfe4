#pragma once

// "ui:param-group-selector": the channel group the editor shows and edits.
//
// Every CUIParam whose "group-selector" names the selector reads and writes
// the values of the selected group and follows a new selection through the
// event "group-change" ("index": the new group). A selection is accepted only
// when the value list named by "active-groups-list" lists the group (the
// group number is the text after the last ";" of a list value, counted from
// 1); otherwise the first listed group is taken. The last requested group is
// validated again whenever the list or the group count changes, so a group
// that comes back is selected again. The selection is mirrored into the
// parameter bound by the child "ui-param-group", so a reopened editor returns
// to it.
//
// User-interface thread only; no locks.

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

#include <cstdint>

namespace tmb {

class CValueList;

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler {
public:
    // ---- fields, in order ------------------------------------------------------
    CTarget<CValueList*> groupList;
    int32_t selectedGroup = 0;
    bool isSelecting = false;
    int32_t requestedGroup = 0;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    int32_t groupParamId = -1;

    CParamGroupSelector() = default;
    ~CParamGroupSelector() override;

    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrGroupIndex(CAttrValue& value);
    virtual CError* onUpdateGroupCount();

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // The channel groups the plug-in processes.
    static constexpr int32_t kMaxGroups = 8;
    static bool isValidGroup(int32_t group) { return group >= 0 && group < kMaxGroups; }

    // Selects a group (validated against the active-groups list; a group
    // outside 0 .. kMaxGroups - 1 is refused).
    CError* selectGroup(int32_t group);
    int32_t getSelectedGroup() const { return selectedGroup; }

    CError* onUIParamIdChanged(const UIParamChangeInfo& info) override;

    // The group a list value stands for: the text after its last ";" read as
    // an integer, minus 1; 0 without ";"; -1 when that text is no integer.
    static int32_t parseItemValueSuffix(const CString& value);
};

} // namespace tmb
