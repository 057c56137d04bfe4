#pragma once

// "ui:dynlist-value-list": a dynamic list made of a value list, so that a
// control that expects a dynamic list (a button row, a control array) also
// takes a value list. One flat list (list 0): one item per value, its text
// the value before the last "separator-char" and its number the integer
// after it (the item's index when there is none or it does not parse).
//
// findListByAttr sets up a control's reference from one of its attributes:
// a value list gets an adapter child "dynlist-value-list" (made from the
// run-time template the control's "dynlist-value-list-tag" names), any
// other name is followed as a dynamic list. User-interface thread.

#include "Core/CTarget.h"
#include "UI/CDynList.h"

namespace tmb {

class CValueList;

class CDynListValueList : public CDynListObject {
public:
    CTarget<CValueList*> valueList;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    virtual CError* valuesChanged();

    void getItemTexts(int32_t listId, CStringArray& texts) override;

    static CError* findListByAttr(CObject* owner, CTarget<CDynListObject*>& target, const CString& attrName,
                                  const CString& changeCommand, bool required);
};

} // namespace tmb
