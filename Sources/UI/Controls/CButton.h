#pragma once

// "ui:button-base": the clickable view of the editor. One class serves every
// kind of button; the document picks the kind by attributes, view commands
// and children:
//   - command button: runs the view commands bound to its mouse events;
//   - toggle: a view command toggles "is-active", which the button mirrors
//     into its child "ui-param-activity" (1 on, 0 off, one undo step per
//     change) and follows when that parameter changes elsewhere;
//   - check box ("is-checkbox", "is-picture"): "shared-attr-toggle" flips a
//     shared boolean that "is-active" is live-bound to;
//   - item-list button ("item-list" names a dynamic list): a press opens the
//     popup list (more than two items) or a release steps to the next item;
//     side buttons and the wheel step back and forth;
//   - picture button ("is-picture"): draws image "image-set-index" of its
//     range instead of the nine-slice frame.
// The press look is the view states "pushed", "hover", "temp-pushed" and
// "active"; the attribute "is-shadow-hidden" drives the document's shadow.
//
// User-interface thread only; no locks. The button owns its references; the
// list, the shared attribute and the activity parameter are other objects.

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CFrame.h"

namespace tmb {

class CSharedAttribute;

class CButton : public CFrame, public CUIParamUpdateHandler {
public:
    int32_t picAlignH = -1;
    int32_t picAlignV = -1;
    int32_t imageSetIndex = 0;
    bool isActive = false;
    bool isInverse = false;
    bool isCheckbox = false;
    bool isPicture = false;
    bool isPushed = false;
    bool isRightClickAllowed = false;
    bool isTempPushed = false;
    bool isXButtonAllowed = false;
    CTarget<CObject*> itemList;
    PixelPoint picturePos{0, 0};
    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t activityParamId = -1;

    CButton() = default;
    ~CButton() override = default;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* attrIsDisabled(CAttrValue& value) override;
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMousePress(CEventParams& params) override;
    CError* onMousePressR(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onMouseReleaseR(CEventParams& params) override;
    CError* onMouseWheel(CEventParams& params) override;
    CError* onMouseXbuttonRelease(CEventParams& params) override;
    CError* onPopupClosed() override;
    CError* onPopupToggle(CEventParams& params) override;
    void paint() override;
    bool isDrawable() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    CError* updateContentSize() override;
    CError* onUIParamIdChanged(const UIParamChangeInfo& info) override;

    virtual CError* attrImageSetIndex(CAttrValue& value);
    virtual CError* attrIsItemListEmpty(CAttrValue& value);
    virtual CError* attrIsActive(CAttrValue& value);
    virtual CError* attrIsTempPushed(CAttrValue& value);
    virtual CError* attrSelectedItem(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
    virtual CError* onItemListUpdated();
    virtual CError* onPopupToggleCheckPress(CEventParams& params);
    virtual CError* onPopupToggleCheckRelease();
    virtual CError* onSharedAttrToggle();
    // Moves the selected item by step (+1 or -1) over the available items,
    // wrapping, and reports it as "popup-result".
    virtual CError* stepSelectedItem(int32_t step, bool combineChanges);
    // Told true when the button starts to look pushed and false when it stops.
    virtual CError* onPushChanged(bool pushed);

    CError* updateDisabled(bool isDisabledAttr);
    CError* updateShadow(bool showPush);
    CError* setActive(bool active, bool writeParameter);
    CError* updateItemListState();

protected:
    // The item texts of the list (list 0), false when the list is unbound.
    bool itemTexts(CStringArray& texts);

private:
    CError* press(const char* command, CEventParams& params, int32_t line);
    CError* releaseOrCancel(const char* command, CEventParams* params, int32_t line);
};

} // namespace tmb
