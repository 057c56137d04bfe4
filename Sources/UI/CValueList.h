#pragma once

// "ui:value-list-manual": a named, ordered list of texts that popups, button
// rows, selectors, knob scales, labels and the channel-group selector read by
// name (through a CTarget<CValueList*>), reading again on "values-changed".
//
// Every rebuild assembles the entries anew: "---" first when
// "add-empty-value" is set, the document's text items when
// "is-add-manual-items" is set, then the items the class collects
// (collectValues: the text items for this class, generated items for
// CValueListAudio); at most "max-capacity" of the collected ones are kept.
// `texts` holds the entries whole, `values` each entry cut before the last
// occurrence of "separator-char" (so "Low;1" shows "Low" and keeps the 1 for
// readers that need it). The event is sent only when something differs.
//
// User-interface thread only; no locks. The list owns the strings of both
// arrays; a reader copies what it keeps.

#include "Core/CObject.h"
#include "Core/CStringArray.h"

#include <cstdint>

namespace tmb {

// Appends to list, in child order, the texts of the object's text children:
// "content" children (their "value"), line breaks ("ui:textview-br", as
// "[BR]") and paragraphs ("ui:textview-p": their "content", then their own
// children as further items). Never fails.
void collectTextItems(const CObject* object, CStringArray& list);

class CValueList : public CObject {
public:
    // The text of the empty entry.
    static const CString& emptyValueText();

    // ---- fields, in order ------------------------------------------------------
    int32_t fixedCount = 0;
    bool addEmptyValue = false;
    bool addManualItems = false;
    int32_t maxCapacity = 0;
    CString separatorChar;
    CStringArray values;
    CStringArray texts;

    CValueList() = default;
    ~CValueList() override;

    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrMaxCapacity(CAttrValue& value);
    virtual CError* onUpdateValues();
    // Appends the items this class generates to the list being rebuilt.
    virtual CError* collectValues(CStringArray& list);

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // Assembles the list; sends "values-changed" when it changed.
    CError* rebuild();
    // Replaces both arrays by copies of the texts as they are, then sends
    // "values-changed" (for controls that fill a list themselves).
    CError* setValues(const CStringArray& newTexts);
    CError* sendValuesChanged();

    int32_t getCount() const { return values.getCount(); }
    const CString& getValue(int32_t index) const { return values.get(index); }
    const CString& getText(int32_t index) const { return texts.get(index); }
};

} // namespace tmb
