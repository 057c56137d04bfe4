#pragma once

// "ui:control-array": a row of like controls, one per item. Each item is a
// child view "object<i>" made from the run-time template named by
// "object-tag"; it receives "object-index", "object-index-incr",
// "object-title" (title i of the value list "object-title-list", "?" past
// its end), "object-value" (an index into the value texts) and
// "object-value-title" (that text, "?" when it has none), and
// "object-value-list" (the full name of the dynamic list of value texts).
//
// The number of items follows the title list ("values-changed"), the count
// parameter (child "ui-param-count") or the fixed "object-count" (-1: none
// made). The item values follow element i of the values parameter (child
// "ui-param-values"), minus its minimum, looked up among the item numbers of
// the dynamic list "object-value-list" (a value list gets an adapter made
// from "dynlist-value-list-tag"); in attribute mode ("is-attr-mode") every
// item shows the array's own "object-value". An item whose value has no
// text gets the view state "error" on the view its "object-state-path"
// names (the item itself without one).
//
// Choices come back as commands: "popup-result" (from an item's button:
// "source" names it, "index" is the chosen item) writes the item number to
// the item's element, as one undo step (or into the array's undo group with
// "combine-changes"); "is-unique-values-only" clears the value from the other
// elements; "toggle-default-value" ("object-index") swaps an element between
// its default and the last other value; "set-object-value-by-string"
// ("string") chooses by text in attribute mode.
//
// User-interface thread only; no locks. The items, the parameters and the
// list adapter are children of the array, released by the tree; the array
// keeps plain pointers to them.

#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CUIUndoGroup.h"
#include "UI/CView.h"

namespace tmb {

class CAudioInterfaceClient;
class CDynListObject;
class CStringArray;
class CUIParam;
class CValueList;

// The mark of items that are not available, "[N/A]": with strip, removed
// from the front of text when it begins with it; without, put in front
// unless it is there already.
CString stripNotAvailableMark(const CString& text, bool strip);

class CControlArray : public CView, public CUIParamUpdateHandler {
public:
    // The most items an array makes, whatever a parameter or the document
    // asks for.
    static constexpr int32_t kMaxObjects = 256;

    int32_t element = 0;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isAttrMode = false;
    bool isDisableValuesUpdate = false;
    bool isIgnoreInactiveValues = false;
    bool isUniqueValuesOnly = false;
    CSmallArray<CView*, 4> objects; // children of the array, not owned
    CString objectTag;
    CTarget<CValueList*> titleList;
    CTarget<CDynListObject*> valueList;
    CUIUndoGroup undoGroup;
    CTreeMap<int32_t, CTreeMap<int32_t, double>> rememberedValues; // element -> item -> value
    int32_t selectedObject = -1;
    CUIParam* countParam = nullptr; // children, not owned
    CUIParam* selectedParam = nullptr;
    CUIParam* valuesParam = nullptr;
    CString valueSeparator;
    bool isBindingValueList = false;

    CControlArray() = default;
    ~CControlArray() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    void done() override;
    CError* attrIsDisabled(CAttrValue& value) override;
    CError* onPopupResult(CEventParams& params) override;

    virtual CError* attrElement(CAttrValue& value);
    virtual CError* attrSelectedObject(CAttrValue& value);
    virtual CError* onObjectTitleListUpdate();
    virtual CError* onObjectValueListUpdate();
    virtual CError* onSetObjectValueByString(CEventParams& params);
    virtual CError* onToggleDefaultValue(CEventParams& params);

    void performRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

    // Sets the number of items (limited to 0 .. kMaxObjects).
    CError* changeObjectCount(int32_t count);
    // Applies the values and value titles to every item.
    CError* updateObjectValues();
    // Binds the list of value texts when it does not resolve yet.
    CError* bindValueList();

    int32_t getObjectCount() const { return objects.getCount(); }
    CView* getObject(int32_t index) const
    {
        return index >= 0 && index < objects.getCount() ? objects[index] : nullptr;
    }

private:
    int32_t objectValue(int32_t index);
    CView* stateTarget(CView* object);
    CError* updateDisabledState(bool isDisabledAttr);
    // Texts of the value list (none when it does not resolve).
    bool collectValueTexts(CStringArray& texts, int32_t flag);
    CError* storeObjectValue(int32_t value, int32_t line);
    void writeElement(int32_t index, double value);
    void queueRefresh();
};

} // namespace tmb
