#pragma once

// Button-row selectors. CSelector builds a row of buttons as its own children,
// one per value of the value list named by "button-title-list" (or
// "button-count" buttons titled "?"), from the run-time templates its
// attributes name; wires each button's mouse events to the selector's
// commands ("button-released" with the button's "index", ...); and keeps one
// button, or none, active. What a choice means is the subclass's business
// (selectButton):
//   - "ui:selector-scale" (CSelectorScale): buttons titled with percentages;
//     a click stores the scale as text with four decimals in a shared
//     setting, and the row marks the button nearest to "scale";
//   - "ui:selector-shared-attr" (CSelectorSharedAttr): button i stands for
//     the integer i + "value-incr" of a shared setting; the row marks the
//     button of "value".
//   - "ui:selector-group" (CSelectorGroup): one button per selectable
//     channel group (each "real-title" ends with ";" and the group's number
//     from 1); a click selects that group in the editor's group selector, a
//     group selected elsewhere marks its button, and a label beside the row
//     reads "Group" or "No groups"; a right-button gesture can hand a choice
//     to an opposite row;
//   - "ui:selector-palette" (CSelectorPalette): one button per palette of
//     "shared::pal", tinted with that scheme's icon colours; a click stores
//     the palette's name in a shared setting (which every window's palette
//     follows), and the row marks the button of "palette-name".
// A button's "title" is its list value up to the last "separator-char";
// "real-title" keeps the whole value.
//
// User-interface thread only; no locks. The buttons are children of the
// selector; the title list and the shared setting are other objects.

#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace tmb {

class CParamGroupSelector;
class CSharedAttribute;
class CTextView;
class CValueList;

class CSelector : public CView {
public:
    int32_t activeButton = -2;
    CSmallArray<CView*, 8> buttons; // children of the selector
    CTarget<CValueList*> titleList;
    CString separator;

    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    virtual CError* updateActiveButton();
    virtual CError* selectButton(int32_t index, bool isUserAction) = 0;
    virtual CError* attrActiveButton(CAttrValue& value);
    virtual CError* onButtonEnter(CEventParams&) { return nullptr; }
    virtual CError* onButtonExit(CEventParams&) { return nullptr; }
    virtual CError* onButtonCancelledR(CEventParams&) { return nullptr; }
    virtual CError* onButtonPressedR(CEventParams&) { return nullptr; }
    virtual CError* onButtonReleased(CEventParams& params);
    virtual CError* onButtonReleasedR(CEventParams&) { return nullptr; }
    virtual CError* onButtonXbutton(CEventParams&) { return nullptr; }
    virtual CError* onRebuildButtons();

    CError* markActiveButton(int32_t index);
    CError* rebuildButtons();
    int32_t getButtonCount() const { return buttons.getCount(); }
    CView* getButton(int32_t index) const
    {
        return index >= 0 && index < buttons.getCount() ? buttons[index] : nullptr;
    }

protected:
    // The text after the last separator (the whole text without one).
    CString valuePart(const CString& title) const;
    // Stores a text in the shared setting the selector names, when it
    // resolves (see storeSharedSetting); nothing otherwise.
    CError* storeShared(CTarget<CSharedAttribute*>& shared, const CString& text);
};

class CSelectorScale : public CSelector {
public:
    CTarget<CSharedAttribute*> sharedAttribute;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool isUserAction) override;
    virtual CError* attrScale(CAttrValue& value);
    CError* showScale(double scale);

    // The scale a button title stands for: "125%" gives 1.25; a title that is
    // no plain decimal number (once "%" is removed) gives 0.
    static double titleScale(const CString& title);
};

class CSelectorGroup : public CSelector {
public:
    int32_t rightPressedButton = -1;
    CTarget<CTextView*> groupLabel;
    CTarget<CParamGroupSelector*> groupSelector;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    CError* updateActiveButton() override;
    // The other row named by "group-selector-opposite", looked up at each use: it is
    // another view of the tree and may have gone since the last gesture.
    CSelectorGroup* findOppositeSelector();
    CError* selectButton(int32_t index, bool isUserAction) override;
    CError* onButtonEnter(CEventParams& params) override;
    CError* onButtonExit(CEventParams& params) override;
    CError* onButtonCancelledR(CEventParams& params) override;
    CError* onButtonPressedR(CEventParams& params) override;
    CError* onButtonReleasedR(CEventParams& params) override;
    CError* onButtonXbutton(CEventParams& params) override;
    virtual CError* onGroupChange(CEventParams& params);

    CError* selectGroupButton(int32_t group, bool isUserAction);
    CError* setOppositeTempPushed(int32_t index, bool pushed);
    // The group number (from 1) that a button's "real-title" ends with
    // (after its last ";", or the whole title); false when it is no integer.
    bool buttonNumber(int32_t index, int32_t& number) const;
};

class CSelectorPalette : public CSelector {
public:
    CStringArray paletteNames;
    CTarget<CSharedAttribute*> sharedAttribute;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool isUserAction) override;
    virtual CError* attrPaletteName(CAttrValue& value);
    // The position of a palette name (exact comparison), -1 when none.
    int32_t paletteIndex(const CString& name) const;
};

class CSelectorSharedAttr : public CSelector {
public:
    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t valueIncr = 0;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool isUserAction) override;
    virtual CError* attrValue(CAttrValue& value);
};

} // namespace tmb
