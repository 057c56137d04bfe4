/*
 * Turns mouse, wheel, popup and parameter events into the state and look of a button. init reads
 * the kind flags and binds the item list; later events end in a few shared steps: setActive for on
 * and off, updateShadow for the shadow, updateDisabled for the disabled flag and
 * updateItemListState for the list. isPushed marks a held button and survives the pointer leaving
 * it, while isActive mirrors "is-active". A bound command may release the view while it runs, so
 * press, release and popup handling check a CViewGuard before they touch members again.
 */
#include "UI/Controls/CButton.h"

#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "Core/CSharedAttribute.h"
#include "UI/CDynList.h"
#include "UI/CUIParam.h"
#include "UI/SharedSettingStore.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CButton";
#define TMB_BUTTON_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/Controls/CButton", line}
TMB_BUTTON_LOC(kLocImageSetIndex, 73);
TMB_BUTTON_LOC(kLocIsItemListEmpty, 74);
TMB_BUTTON_LOC(kLocIsActive, 75);
TMB_BUTTON_LOC(kLocIsTempPushed, 76);
TMB_BUTTON_LOC(kLocSelectedItem, 77);
TMB_BUTTON_LOC(kLocTitle, 78);
TMB_BUTTON_LOC(kLocUiStyleShadowHidden, 79);
TMB_BUTTON_LOC(kLocItemListUpdated, 87);
TMB_BUTTON_LOC(kLocPopupToggleCheckPress, 98);
TMB_BUTTON_LOC(kLocPopupToggleCheckRelease, 109);
TMB_BUTTON_LOC(kLocSharedAttrToggle, 117);
#undef TMB_BUTTON_LOC

const CString kNotAvailable("[N/A]");

// Matches by prefix, so "[N/A] Hall" counts as well as the bare marker. The length test keeps
// substring from being asked for five characters of a shorter text.
bool startsWithNotAvailable(const CString& text)
{
    return text.getLength() >= 5 && text.substring(0, 5) == kNotAvailable;
}

// Maps the middle word to 0 and the end word to 1; an empty or unknown word gives -1, the same as
// the members' default.
int32_t alignment(const CString& text, const char* middle, const char* end)
{
    return text.equals(middle) ? 0 : text.equals(end) ? 1 : -1;
}

} // namespace

CObject* CButton::create(CClassInfo* info)
{
    return createObjectOf<CButton>(info);
}

void CButton::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CButton, "image-set-index", attrImageSetIndex, kLocImageSetIndex);
    TMB_ATTR(info, CButton, "is-item-list-empty", attrIsItemListEmpty, kLocIsItemListEmpty);
    TMB_ATTR(info, CButton, "is-active", attrIsActive, kLocIsActive);
    TMB_ATTR(info, CButton, "is-temp-pushed", attrIsTempPushed, kLocIsTempPushed);
    TMB_ATTR(info, CButton, "selected-item", attrSelectedItem, kLocSelectedItem);
    TMB_ATTR(info, CButton, "title", attrTitle, kLocTitle);
    TMB_ATTR(info, CButton, "ui-style-shadow-hidden", attrUiStyleShadowHidden, kLocUiStyleShadowHidden);
    // The command name must stay equal to the one init passes to bindEvent, or updates of the list
    // no longer reach onItemListUpdated.
    TMB_COMMAND(info, CButton, "item-list-updated", onItemListUpdated, kLocItemListUpdated);
    TMB_COMMAND(info, CButton, "popup-toggle-check-press", onPopupToggleCheckPress, kLocPopupToggleCheckPress);
    TMB_COMMAND(info, CButton, "popup-toggle-check-release", onPopupToggleCheckRelease, kLocPopupToggleCheckRelease);
    TMB_COMMAND(info, CButton, "shared-attr-toggle", onSharedAttrToggle, kLocSharedAttrToggle);
}

CError* CButton::init()
{
    if (CError* err = CFrame::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    sharedAttribute.setup(this, emptyString, emptyString, nullptr, CString("shared-attribute"));
    activityParamId = registerUIParamName(CString(".ui-param-activity"), true);
    // The kind flags are read here once; this class has no handlers for them, so changing one of
    // these attributes later does not change the button's kind.
    isPicture = getAttrBool("is-picture");
    isXButtonAllowed = getAttrBool("is-x-button-allowed");
    if (isPicture) {
        picAlignH = alignment(getAttrString("pic-alignment-h"), "center", "right");
        picAlignV = alignment(getAttrString("pic-alignment-v"), "center", "bottom");
    }
    isInverse = getAttrBool("is-inverse");
    isCheckbox = getAttrBool("is-checkbox");
    isRightClickAllowed = getAttrBool("is-right-click-allowed");
    itemList.setup(this, emptyString, emptyString, nullptr, CString("item-list"));
    itemList.bindEvent(CString("dynamic-list-updated"), CString("item-list-updated"));
    // Runs last because it resolves itemList, which has to be set up first. It gives the undefined
    // and empty flags their values before any list event arrives.
    if (CError* err = updateItemListState())
        return makeError(err, kPath, 62, fullName, emptyString);
    return nullptr;
}

// ---- item list ------------------------------------------------------------------------

bool CButton::itemTexts(CStringArray& texts)
{
    // Cleared before the checks, so a caller that gets false also has an empty array. False means
    // no list could be resolved; true with no texts means a list that is bound but empty, and
    // callers treat the two differently.
    texts.clear();
    if (getAttrString("item-list").isEmpty())
        return false;
    auto* list = dynamic_cast<CDynList*>(itemList.resolve());
    if (!list)
        return false;
    list->requestFlag = 0;
    list->getItemTexts(0, texts);
    return true;
}

CError* CButton::updateItemListState()
{
    CStringArray texts;
    // A lone "---" entry counts as empty: texts {"---"} give true, {"---", "A"} give false. An
    // unbound list is not empty, so a plain button is not disabled for lack of items.
    bool empty = itemTexts(texts) && (texts.getCount() == 0 || (texts.getCount() == 1 && texts.get(0).equals("---")));
    const CString& title = getAttrString("title");
    bool undefined = title.equals("---") || title.equals("?");
    if (CError* err = setAttrInt(CString("is-value-undefined"), (empty || undefined) ? 1 : 0, true))
        return makeError(err, kPath, 300, fullName, emptyString);
    // The handler of this attribute, attrIsItemListEmpty, recomputes the disabled state, so an
    // empty list disables the button without a direct call here.
    if (CError* err = setAttrInt(CString("is-item-list-empty"), empty ? 1 : 0, true))
        return makeError(err, kPath, 301, fullName, emptyString);
    return nullptr;
}

// Only reports the new index through "popup-result"; "selected-item" is not written here. Without
// a list, or with no other item to go to, it does nothing and returns success.
CError* CButton::stepSelectedItem(int32_t step, bool combineChanges)
{
    CStringArray texts;
    if (!itemTexts(texts))
        return nullptr;
    auto* list = dynamic_cast<CDynList*>(itemList.resolve());
    const int32_t start = getAttrInt("selected-item");
    const int32_t n = texts.getCount();
    if (n < 1)
        return nullptr;
    int32_t index = start;
    int32_t chosen = -1;
    // At most n tries visit each index once and end at the start, so a list of unavailable items
    // cannot loop forever. With n = 4, start = 3 and step = 1, index becomes 4 and wraps to 0;
    // with start = 0 and step = -1 it wraps to 3.
    for (int32_t tries = 0; tries < n; ++tries) {
        index += step;
        if (index < 0)
            index = n - 1;
        else if (index >= n)
            index = 0;
        // An entry is passed over when lookupItem returns something for it or when its text
        // carries the not-available marker.
        if (list->lookupItem(0, index) || startsWithNotAvailable(texts.get(index)))
            continue;
        chosen = index;
        break;
    }
    // chosen is still -1 when every entry was passed over, and equals start when the search came
    // full circle. Neither is a change, so no event is sent.
    if (chosen < 0 || chosen == start)
        return nullptr;
    CEventParams params;
    params.at(CString("index")).setInt(chosen);
    params.at(CString("combine-changes")).setInt(combineChanges ? 1 : 0);
    if (CError* err = runEvent(CString("popup-result"), params))
        return makeError(err, kPath, 571, fullName, emptyString);
    return nullptr;
}

CError* CButton::onItemListUpdated()
{
    if (CError* err = updateItemListState())
        return makeError(err, kPath, 88, fullName, emptyString);
    return nullptr;
}

CError* CButton::attrSelectedItem(CAttrValue&)
{
    return updateItemListState();
}

CError* CButton::attrTitle(CAttrValue&)
{
    return updateItemListState();
}

// Opens the popup for more than two items, or when no list is bound. The limit must stay the
// complement of the one in onPopupToggleCheckRelease, otherwise one click would both open the
// popup and step the item.
CError* CButton::onPopupToggleCheckPress(CEventParams& params)
{
    CStringArray texts;
    if (itemTexts(texts) && texts.getCount() <= 2)
        return nullptr;
    if (CError* err = runEvent(CString("popup-toggle"), params))
        return makeError(err, kPath, 99, fullName, emptyString);
    return nullptr;
}

CError* CButton::onPopupToggleCheckRelease()
{
    CStringArray texts;
    if (!itemTexts(texts) || texts.getCount() > 2)
        return nullptr;
    int32_t current = getAttrInt("selected-item");
    // Steps forward with wrap: of two items, 0 goes to 1, and 1 goes to 0 because 2 < 2 fails.
    // Unlike stepSelectedItem it does not search further, so an unavailable neighbour leaves the
    // selection alone.
    int32_t next = current + 1 < texts.getCount() ? current + 1 : 0;
    const CString& text = next < texts.getCount() ? texts.get(next) : emptyString;
    if (startsWithNotAvailable(text))
        return nullptr;
    CEventParams params;
    params.at(CString("index")).setInt(next);
    if (CError* err = runEvent(CString("popup-result"), params))
        return makeError(err, kPath, 110, fullName, emptyString);
    return nullptr;
}

// Once a popup is open the button looks active instead of pushed, and onPopupClosed takes the
// active look away again. An opened window that is not a popup leaves the look untouched.
CError* CButton::onPopupToggle(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = CFrame::onPopupToggle(params))
        return traceAfter(err, guard, kPath, 130);
    if (!guard.alive() || !openedWindowIsPopup)
        return nullptr;
    if (CError* err = setAttrInt(CString("is-active"), 1, true))
        return makeError(err, kPath, 133, fullName, emptyString);
    // Clearing the flag also tells press, if it is what led here, not to apply the pushed look
    // after its command returns.
    isPushed = false;
    if (CError* err = unsetState(CString("pushed"), false))
        return makeError(err, kPath, 135, fullName, emptyString);
    if (CError* err = onPushChanged(false))
        return makeError(err, kPath, 136, fullName, emptyString);
    // For a button that is not a check box the shadow stays hidden even with false, because
    // setting "is-active" above has made isActive true.
    if (CError* err = updateShadow(false))
        return makeError(err, kPath, 137, fullName, emptyString);
    return nullptr;
}

CError* CButton::onPopupClosed()
{
    if (CError* err = setAttrInt(CString("is-active"), 0, true))
        return makeError(err, kPath, 140, fullName, emptyString);
    return nullptr;
}

CError* CButton::onSharedAttrToggle()
{
    if (getAttrString("shared-attribute").isEmpty())
        return nullptr;
    CSharedAttribute* shared = sharedAttribute.resolve();
    if (!shared)
        return nullptr;
    // The shared object names its own boolean: "attribute" holds the name under which the value is
    // read. The opposite is stored as text, so true becomes "false". isActive is not touched here.
    CString name = shared->getAttrString("attribute");
    bool on = shared->getAttrBool(name);
    storeSharedSetting(*this, *shared, CString(on ? "false" : "true"));
    return nullptr;
}

// ---- states -----------------------------------------------------------------------------

CError* CButton::updateShadow(bool showPush)
{
    // Any one reason hides the shadow. An active check box keeps its shadow unless it is pushed or
    // the style attribute hides it.
    bool hidden = getAttrBool("ui-style-shadow-hidden") || showPush || (isActive && !isCheckbox);
    return setAttrInt(CString("is-shadow-hidden"), hidden ? 1 : 0, true);
}

// Combines three reasons to be disabled: an inactive activity parameter, the attribute and an
// empty item list. The attribute comes in as an argument so that attrIsDisabled can pass the value
// it was just handed. Without a usable parameter only the other two count.
CError* CButton::updateDisabled(bool isDisabledAttr)
{
    bool good = true;
    if (isNameTableMode() && isUIParamsActive())
        if (CUIParam* param = getUIParamById(activityParamId))
            good = param->isActive();
    return setDisabled(!good || isDisabledAttr || getAttrBool("is-item-list-empty"));
}

CError* CButton::attrIsDisabled(CAttrValue& value)
{
    if (CError* err = updateDisabled(value.getBool(false)))
        return makeError(err, kPath, 160, fullName, emptyString);
    return nullptr;
}

CError* CButton::attrIsItemListEmpty(CAttrValue&)
{
    return updateDisabled(getAttrBool("is-disabled"));
}

// The early return on an unchanged value is what ends the loop between attribute and parameter.
// writeParameter is false when the change came from the parameter itself.
CError* CButton::setActive(bool active, bool writeParameter)
{
    if (active == isActive)
        return nullptr;
    // Stored before updateShadow, which reads it.
    isActive = active;
    if (CError* err = updateShadow(isPushed))
        return makeError(err, kPath, 170, fullName, emptyString);
    if (writeParameter && isNameTableMode() && isUIParamsActive())
        if (CUIParam* param = getUIParamById(activityParamId)) {
            UIParamValues values;
            values[0] = active ? 1.0 : 0.0;
            // The begin and end calls bracket the single value, so they must stay paired around
            // setValue.
            param->beginChange(false, -1, nullptr);
            param->setValue(0, values, -1);
            param->endChange();
        }
    // An inverse button shows the "active" state while it is off: active = false with isInverse =
    // true differ, so the state is set; when both are true it is unset. The parameter above still
    // gets the uninverted value.
    CError* err = active == isInverse ? unsetState(CString("active"), false) : setState(CString("active"), false);
    if (err)
        return makeError(err, kPath, 180, fullName, emptyString);
    return nullptr;
}

CError* CButton::attrIsActive(CAttrValue& value)
{
    return setActive(value.getBool(false), true);
}

CError* CButton::attrIsTempPushed(CAttrValue& value)
{
    bool on = value.getBool(false);
    if (on == isTempPushed)
        return nullptr;
    isTempPushed = on;
    return on ? setState(CString("temp-pushed"), false) : unsetState(CString("temp-pushed"), false);
}

CError* CButton::attrImageSetIndex(CAttrValue& value)
{
    imageSetIndex = value.getInt(0);
    if (isPicture)
        invalidate();
    return nullptr;
}

CError* CButton::attrUiStyleShadowHidden(CAttrValue&)
{
    return updateShadow(isPushed);
}

// Does nothing here; it is the hook through which a derived button such as CButtonAB adjusts its
// own children to the pushed look.
CError* CButton::onPushChanged(bool)
{
    return nullptr;
}

CError* CButton::onUIParamIdChanged(const UIParamChangeInfo& info)
{
    if (info.id != activityParamId || !info.param)
        return nullptr;
    // The value is rounded, so 0.3 counts as off and 0.8 as on.
    bool on = roundToInt(info.param->getValue(0, -1)[0]) != 0;
    if (on == isActive)
        return nullptr;
    // Applied first, so that storing the attribute (whose setter writes the
    // parameter) finds nothing to change and writes nothing back.
    if (CError* err = setActive(on, false))
        return makeError(err, kPath, 488, fullName, emptyString);
    if (CError* err = setAttrInt(CString("is-active"), on ? 1 : 0, true))
        return makeError(err, kPath, 487, fullName, emptyString);
    return nullptr;
}

// ---- mouse -------------------------------------------------------------------------------

CError* CButton::press(const char* command, CEventParams& params, int32_t line)
{
    // Set before the command runs so that the command can cancel the press by clearing it. The
    // line argument is a base for error positions: 190 covers 190 to 193, so callers' bases must
    // lie at least four apart.
    isPushed = true;
    CViewGuard guard(this);
    if (CError* err = runBound(command, &params, line))
        return err;
    // The command may have released the view or opened a popup, which clears isPushed; in both
    // cases the pushed look must not be applied.
    if (!guard.alive() || !isPushed)
        return nullptr;
    if (CError* err = setState(CString("pushed"), false))
        return makeError(err, kPath, line + 1, fullName, emptyString);
    if (CError* err = onPushChanged(true))
        return makeError(err, kPath, line + 2, fullName, emptyString);
    if (CError* err = updateShadow(true))
        return makeError(err, kPath, line + 3, fullName, emptyString);
    return nullptr;
}

CError* CButton::releaseOrCancel(const char* command, CEventParams* params, int32_t line)
{
    // Cleared before the command, so whatever the command triggers already sees the button as up.
    // Release and cancel share this path and differ only in the bound command they run.
    isPushed = false;
    CViewGuard guard(this);
    if (CError* err = runBound(command, params, line))
        return err;
    if (!guard.alive())
        return nullptr;
    if (CError* err = unsetState(CString("pushed"), false))
        return makeError(err, kPath, line + 1, fullName, emptyString);
    if (CError* err = onPushChanged(false))
        return makeError(err, kPath, line + 2, fullName, emptyString);
    if (CError* err = updateShadow(false))
        return makeError(err, kPath, line + 3, fullName, emptyString);
    return nullptr;
}

CError* CButton::onMousePress(CEventParams& params)
{
    return press("mouse-press", params, 190);
}

CError* CButton::onMousePressR(CEventParams& params)
{
    return isRightClickAllowed ? press("mouse-press-r", params, 195) : nullptr;
}

CError* CButton::onMouseRelease(CEventParams&)
{
    return releaseOrCancel("mouse-release", nullptr, 200);
}

CError* CButton::onMouseReleaseR(CEventParams&)
{
    return isRightClickAllowed ? releaseOrCancel("mouse-release-r", nullptr, 205) : nullptr;
}

CError* CButton::onMouseCancel()
{
    return releaseOrCancel("mouse-cancel", nullptr, 210);
}

CError* CButton::onMouseCancelR()
{
    return isRightClickAllowed ? releaseOrCancel("mouse-cancel-r", nullptr, 215) : nullptr;
}

CError* CButton::onMouseEnter()
{
    if (isDisabledInTree())
        return nullptr;
    // The pointer has come back while the button is still held, so the pushed look returns
    // together with the hover look.
    if (isPushed) {
        if (CError* err = setState(CString("hover pushed"), false))
            return makeError(err, kPath, 240, fullName, emptyString);
        if (CError* err = onPushChanged(true))
            return makeError(err, kPath, 241, fullName, emptyString);
        if (CError* err = updateShadow(true))
            return makeError(err, kPath, 242, fullName, emptyString);
    } else if (CError* err = setState(CString("hover"), false)) {
        return makeError(err, kPath, 244, fullName, emptyString);
    }
    return runBound("mouse-enter", nullptr, 246);
}

CError* CButton::onMouseExit()
{
    if (isDisabledInTree())
        return nullptr;
    // Only the look is dropped. isPushed stays true, so onMouseEnter can restore it and the later
    // release or cancel still finds a held button.
    if (isPushed) {
        if (CError* err = unsetState(CString("hover pushed"), false))
            return makeError(err, kPath, 221, fullName, emptyString);
        if (CError* err = onPushChanged(false))
            return makeError(err, kPath, 222, fullName, emptyString);
        if (CError* err = updateShadow(false))
            return makeError(err, kPath, 223, fullName, emptyString);
    } else if (CError* err = unsetState(CString("hover"), false)) {
        return makeError(err, kPath, 227, fullName, emptyString);
    }
    return runBound("mouse-exit", nullptr, 230);
}

CError* CButton::onMouseXbuttonRelease(CEventParams& params)
{
    if (CError* err = runBound("mouse-xbutton-release", &params, 250))
        return err;
    if (!isXButtonAllowed)
        return nullptr;
    // A missing or non-numeric "xbutton" is ignored. Button 1 steps forward and button 2 back,
    // with "combine-changes" set to 1 in the event.
    CAttrValue* x = params.findValue(CString("xbutton"));
    int32_t button = 0;
    if (!x || !CAttrValue::parseIntegerText(x->getString(), button))
        return nullptr;
    if (button == 1)
        return stepSelectedItem(1, true);
    if (button == 2)
        return stepSelectedItem(-1, true);
    return nullptr;
}

CError* CButton::onMouseWheel(CEventParams& params)
{
    CAttrValue* d = params.findValue(CString("delta"));
    double delta = d ? d->getDouble(0.0) : 0.0;
    CEventParams xbutton;
    // The wheel is turned into a side button, so it runs the same bound command and obeys the same
    // isXButtonAllowed flag. A delta of 120 becomes button 1, a delta of -120 button 2.
    xbutton.at(CString("xbutton")).setInt(delta > 0.0 ? 1 : 2);
    return onMouseXbuttonRelease(xbutton);
}

// ---- drawing ------------------------------------------------------------------------------

void CButton::paint()
{
    if (isPicture)
        drawImageRange(imageSetIndex, true, picturePos, contentClipRegion, 1.0, false, false, false);
    else
        CFrame::paint();
}

bool CButton::isDrawable()
{
    return isPicture || CFrame::isDrawable();
}

CError* CButton::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CFrame::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPath, 500);
    // The base call may release the view, hence the guard. paint uses the stored picturePos, so it
    // is recomputed whenever the area changes.
    if (guard.alive() && isPicture)
        getAlignedImageCoords(imageSetIndex, true, picAlignH, picAlignV, contentClipRegion, picturePos);
    return nullptr;
}

CError* CButton::updateContentSize()
{
    if (!isPicture)
        return nullptr;
    double w = 0.0, h = 0.0;
    if (findRangeImage(imageSetIndex, true))
        getImageSize(imageSetIndex, true, w, h);
    // Image sizes are divided by the scale to get unscaled units: 48 pixels at a UIScale of 2 give
    // 24. A scale of zero or less counts as 1, and a missing image gives size 0.
    double scale = UIScale > 0.0 ? UIScale : 1.0;
    if (CError* err = setAttrDouble(CString("compact-width"), w / scale, true))
        return makeError(err, kPath, 588, fullName, emptyString);
    if (CError* err = setAttrDouble(CString("compact-height"), h / scale, true))
        return makeError(err, kPath, 591, fullName, emptyString);
    return nullptr;
}

} // namespace tmb
