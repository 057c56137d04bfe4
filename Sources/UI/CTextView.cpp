// The text view object: creation and registration, the attribute setters,
// set-up and tear-down (tab groups, the sources of the first paragraphs),
// content size and scrolling, the layout notification with its clip regions,
// and painting. Input, editing, sources and popups are in
// CTextViewInput.cpp.

#include "UI/CTextView.h"

#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "Other/CImage.h"
#include "Other/CPalette.h"
#include "Platform/NativeWindow.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowRenderer.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/UIClock.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CTextView";

// Declares the error location that registerAttrs passes along with one attribute setter or
// command.
#define TMB_TEXTVIEW_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/CTextView", line}
TMB_TEXTVIEW_LOC(kLocFontName, 432);
TMB_TEXTVIEW_LOC(kLocIsParagraphHoverable, 440);
TMB_TEXTVIEW_LOC(kLocIsParagraphSelectable, 448);
TMB_TEXTVIEW_LOC(kLocIsTextWrapped, 457);
TMB_TEXTVIEW_LOC(kLocLineHeightModifier, 465);
TMB_TEXTVIEW_LOC(kLocMaxTextHeight, 478);
TMB_TEXTVIEW_LOC(kLocParagraphHoverColor, 486);
TMB_TEXTVIEW_LOC(kLocParagraphSelectColor, 494);
TMB_TEXTVIEW_LOC(kLocParagraphSelectTextColor, 502);
TMB_TEXTVIEW_LOC(kLocParagraphSpacing, 510);
TMB_TEXTVIEW_LOC(kLocTextAlignment, 526);
TMB_TEXTVIEW_LOC(kLocTextAlignmentV, 538);
TMB_TEXTVIEW_LOC(kLocTextColor, 546);
TMB_TEXTVIEW_LOC(kLocTextColor1, 554);
TMB_TEXTVIEW_LOC(kLocTextColor2, 562);
TMB_TEXTVIEW_LOC(kLocTitle, 573);
TMB_TEXTVIEW_LOC(kLocAutoClick, 604);
TMB_TEXTVIEW_LOC(kLocCopy, 613);
TMB_TEXTVIEW_LOC(kLocCursorTimer, 622);
TMB_TEXTVIEW_LOC(kLocEditboxTextChanged, 634);
TMB_TEXTVIEW_LOC(kLocEditboxTimer, 643);
TMB_TEXTVIEW_LOC(kLocPaste, 652);
TMB_TEXTVIEW_LOC(kLocTextSourceUpdate, 660);
TMB_TEXTVIEW_LOC(kLocVirtualKeyboardPress, 668);
#undef TMB_TEXTVIEW_LOC

// Neighbouring doubles from 2 upwards lie further apart than this, so the comparisons below treat
// every difference between such pixel sizes as a change.
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52

// A zero or negative UIScale counts as 1, because the size functions below divide by the result.
double scaleOf() { return UIScale > 0.0 ? UIScale : 1.0; }

// Ends an error where the caller has no way to return it, as in detach. It takes over err, which
// must not be used afterwards; null is accepted.
void logAndDrop(CError* err)
{
    if (err) {
        logError(err);
        err->destroyAndDelete();
    }
}

} // namespace

// Slot 0 gives an empty string and slot 2 gives "[2]". paint appends this to a style's colour
// name, so that the layers of one image can have different palette colours.
CString layerColorSuffix(int32_t slot)
{
    if (slot == 0)
        return CString();
    CString s("[");
    s.append(CString::fromInt(slot));
    s.append(CString("]"));
    return s;
}

CObject* CTextView::create(CClassInfo* info)
{
    return createObjectOf<CTextView>(info);
}

void CTextView::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CTextView, "font-name", attrFontName, kLocFontName);
    TMB_ATTR(info, CTextView, "is-paragraph-hoverable", attrIsParagraphHoverable, kLocIsParagraphHoverable);
    TMB_ATTR(info, CTextView, "is-paragraph-selectable", attrIsParagraphSelectable, kLocIsParagraphSelectable);
    TMB_ATTR(info, CTextView, "is-text-wrapped", attrIsTextWrapped, kLocIsTextWrapped);
    TMB_ATTR(info, CTextView, "line-height-modifier", attrLineHeightModifier, kLocLineHeightModifier);
    TMB_ATTR(info, CTextView, "max-text-height", attrMaxTextHeight, kLocMaxTextHeight);
    TMB_ATTR(info, CTextView, "paragraph-hover-color", attrParagraphHoverColor, kLocParagraphHoverColor);
    TMB_ATTR(info, CTextView, "paragraph-select-color", attrParagraphSelectColor, kLocParagraphSelectColor);
    TMB_ATTR(info, CTextView, "paragraph-select-text-color", attrParagraphSelectTextColor,
             kLocParagraphSelectTextColor);
    TMB_ATTR(info, CTextView, "paragraph-spacing", attrParagraphSpacing, kLocParagraphSpacing);
    TMB_ATTR(info, CTextView, "text-alignment", attrTextAlignment, kLocTextAlignment);
    TMB_ATTR(info, CTextView, "text-alignment-v", attrTextAlignmentV, kLocTextAlignmentV);
    TMB_ATTR(info, CTextView, "text-color", attrTextColor, kLocTextColor);
    TMB_ATTR(info, CTextView, "text-color1", attrTextColor1, kLocTextColor1);
    TMB_ATTR(info, CTextView, "text-color2", attrTextColor2, kLocTextColor2);
    TMB_ATTR(info, CTextView, "title", attrTitle, kLocTitle);
    TMB_COMMAND(info, CTextView, "auto-click", onAutoClick, kLocAutoClick);
    TMB_COMMAND(info, CTextView, "copy", onCopy, kLocCopy);
    TMB_COMMAND(info, CTextView, "cursor-timer", onCursorTimer, kLocCursorTimer);
    TMB_COMMAND(info, CTextView, "editbox-text-changed", onEditboxTextChanged, kLocEditboxTextChanged);
    TMB_COMMAND(info, CTextView, "editbox-timer", onEditboxTimer, kLocEditboxTimer);
    TMB_COMMAND(info, CTextView, "paste", onPaste, kLocPaste);
    TMB_COMMAND(info, CTextView, "text-source-update", onTextSourceUpdate, kLocTextSourceUpdate);
    TMB_COMMAND(info, CTextView, "virtual-keyboard-press", onVirtualKeyboardPress, kLocVirtualKeyboardPress);
}

// Adds this view's name and a place to err. It reads fullName, so it needs a living view: where a
// call may have destroyed the view, the code uses traceAfter with a guard, or a name copied
// beforehand.
CError* CTextView::pass(CError* err, int32_t line) const
{
    return makeError(err, kPath, line, fullName, emptyString);
}

CTextView::~CTextView()
{
    dropWaitingPastes(false);
    if (pasteWindow)
        destroyPlatformWindow(pasteWindow);
    // The view owns the wrapper that init creates.
    delete wrapper;
    wrapper = nullptr;
}

// Stores the text in the attribute's own cell, then runs the setter and passes the value on, all
// under one write guard. A read-only view ignores the write and reports success. When the setter
// fails, the new text is already stored but is not propagated.
CError* CTextView::setAttrTextNow(const CString& name, const CString& text)
{
    if (isReadOnly)
        return nullptr;
    SharedAttrWriteGuard guard(this);
    CAttrValue& cell = attrs.at(name);
    cell.setText(text);
    if (CError* err = applyAttr(name, cell, true))
        return err;
    return propagateAttr(name, cell);
}

// ---- attribute setters -------------------------------------------------------------------------------

CError* CTextView::attrFontName(CAttrValue& value)
{
    CString name = value.getString();
    if (name.isEmpty())
        return makeError(nullptr, kPath, 326, fullName,
                         "@tmbstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    if (name == fontName)
        return nullptr;
    fontName = name;
    auto* font = dynamic_cast<CFontObject*>(findObject(name));
    if (!font)
        return makeError(nullptr, kPath, 339, fullName, "@tmbstr_CTextView_attrFontName_NoFont Font '%1' not found.",
                         name);
    if (!wrapper)
        return nullptr;
    // A new font changes the size of the lines, so the content size is measured again before the
    // view is redrawn.
    if (CError* err = wrapper->setFontObject(font))
        return pass(err, 343);
    if (CError* err = updateContentSize())
        return pass(err, 345);
    invalidate();
    return nullptr;
}

CError* CTextView::attrIsParagraphHoverable(CAttrValue& value)
{
    if (wrapper)
        wrapper->isParagraphHoverable = value.getBool(false);
    return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttrValue& value)
{
    if (wrapper)
        wrapper->isParagraphSelectable = value.getBool(false);
    return nullptr;
}

CError* CTextView::attrIsTextWrapped(CAttrValue& value)
{
    bool wrapped = value.getBool(false);
    if (wrapped != isTextWrapped) {
        // The flag is kept here as well as in the wrapper, because updateContentSize reads it to
        // decide whether the compact width follows the text.
        isTextWrapped = wrapped;
        if (wrapper)
            wrapper->setWrapped(wrapped);
    }
    return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttrValue& value)
{
    // The attribute is in unscaled units and the wrapper works in pixels: 2 at a UIScale of 1.5
    // becomes 3.
    if (wrapper)
        wrapper->setLineHeightModifier(value.getDouble(0.0) * UIScale);
    return nullptr;
}

CError* CTextView::attrMaxTextHeight(CAttrValue& value)
{
    // Only the limit is stored here, in unscaled units. followTextHeight reads it when the layout
    // notification requested on the next line arrives.
    maxTextHeight = value.getDouble(0.0);
    requestNotification();
    return nullptr;
}

// Writes a default colour only into a table of this view's own; a shared table is left alone,
// since the change would show in its other users too. Slot 0 is the hover band, 1 the selection
// band, 2 the selected text, and 3 to 5 are the text colours that paint picks with 3 + colorIndex.
CError* CTextView::setColorSlot(int32_t slot, CAttrValue& value)
{
    if (colorTable && !isColorTableShared)
        colorTable->setDefaultSlotColor(slot, value.getString());
    invalidate();
    return nullptr;
}

CError* CTextView::attrParagraphHoverColor(CAttrValue& value) { return setColorSlot(0, value); }
CError* CTextView::attrParagraphSelectColor(CAttrValue& value) { return setColorSlot(1, value); }
CError* CTextView::attrParagraphSelectTextColor(CAttrValue& value) { return setColorSlot(2, value); }
CError* CTextView::attrTextColor(CAttrValue& value) { return setColorSlot(3, value); }
CError* CTextView::attrTextColor1(CAttrValue& value) { return setColorSlot(4, value); }
CError* CTextView::attrTextColor2(CAttrValue& value) { return setColorSlot(5, value); }

CError* CTextView::attrParagraphSpacing(CAttrValue& value)
{
    if (wrapper)
        wrapper->setParagraphSpacing(value.getDouble(0.0) * UIScale);
    return nullptr;
}

CError* CTextView::attrTextAlignment(CAttrValue& value)
{
    const CString& text = value.getString();
    // Text other than these three words, the empty string included, gives 0.
    int32_t alignment = text.equals("left") ? 1 : text.equals("right") ? 2 : text.equals("justify") ? 3 : 0;
    if (wrapper && alignment != wrapper->alignment) {
        wrapper->setAlignment(alignment);
        invalidate();
    }
    return nullptr;
}

CError* CTextView::attrTextAlignmentV(CAttrValue& value)
{
    // Anything but "top" gives 0, and paint then moves the lines down by half of the free height.
    int32_t top = value.getString().equals("top") ? 1 : 0;
    if (wrapper && top != wrapper->isTopAligned) {
        wrapper->setTopAligned(top);
        invalidate();
    }
    return nullptr;
}

CError* CTextView::attrTitle(CAttrValue& value)
{
    // A title that arrives during editing is dropped, because the clear below would remove the
    // text the user is working on.
    if (isEditing || !wrapper)
        return nullptr;
    CString text = value.getString();
    // An equal title is ignored only when it is the sole paragraph. A view with several rows whose
    // first one equals the title is still rebuilt into a single paragraph.
    if (text == wrapper->getParagraph(0).text) {
        wrapper->ensureLayout();
        if (wrapper->getParagraphCount() <= 1)
            return nullptr;
    }
    title = text;
    wrapper->clear();
    wrapper->addParagraph(text);
    // Copied before the size update, so that an error can name the view without reading a member
    // afterwards.
    CString name = fullName;
    if (CError* err = updateContentSize())
        return makeError(err, kPath, 570, name, emptyString);
    invalidate();
    return nullptr;
}

CError* CTextView::onTextChanged()
{
    if (CError* err = sendEvent("text-changed", false))
        return pass(err, 687);
    return nullptr;
}

// ---- set-up and tear-down ------------------------------------------------------------------------------

CError* CTextView::init()
{
    if (CError* err = CView::init())
        return pass(err, 12);
    disabledParagraphOpacity = getAttrDouble("disabled-paragraph-opacity");
    separatorChar = getAttrString("separator-char");
    // Text is clipped to the region the base view keeps for its content. The slots added further
    // down serve the cursor, the hover and selection bands and the edit selection.
    textClipSlot = contentClipRegion;
    isAcceptEnter = getAttrBool("is-accept-enter");
    isEditBoxOnDblClick = getAttrBool("is-editbox-on-dblclick");
    // Double click takes precedence: with it set, the two single-click modes are off whatever
    // their attributes say.
    if (isEditBoxOnDblClick) {
        isEditBoxOnSingleClick = false;
        isEditBoxOnClick = false;
    } else {
        isEditBoxOnSingleClick = getAttrBool("is-editbox-on-singleclick");
        isEditBoxOnClick = getAttrBool("is-editbox-on-click");
    }
    isSelectAllOnFocus = getAttrBool("is-select-all-on-focus");
    isVirtualKeyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");
    maxParagraphLength = getAttrInt("max-paragraph-length");

    // Tab group: a value list below the root view lists the members.
    CString group = getAttrString("tab-group");
    tabGroupListName = CString();
    if (!group.isEmpty()) {
        CString listName("tab-group-value-list-");
        for (int32_t i = 0; i < group.getLength(); ++i) {
            // Dots separate the parts of an object path, so they can't stay inside a child's name:
            // the group "main.left" gives the list name "tab-group-value-list-main--left".
            if (group.charAt(i) == '.') {
                listName.append(CString("--"));
            } else {
                CString c = group.substring(i, 1);
                listName.append(c);
            }
        }
        // The leading dot belongs to the search path only; the child itself is created under the
        // bare listName.
        tabGroupListName = CString(".");
        tabGroupListName.append(listName);
        CObject* rootObject = rootCView ? static_cast<CObject*>(rootCView) : this;
        auto* list = dynamic_cast<CValueList*>(rootObject->findObject(tabGroupListName));
        // The first member of a group to be set up creates the list below the root view, and later
        // members find it there.
        if (!list) {
            CObject* created = nullptr;
            if (CError* err = rootObject->createChild<CObject>(&created, getAttrString("value-list-manual-tag"),
                                                               listName, false, nullptr, nullptr))
                return pass(err, 50);
            list = dynamic_cast<CValueList*>(created);
            if (!list) {
                // A child of some other class is of no use as the list and is released again
                // before the error is returned.
                if (created)
                    CObject::release(created);
                return makeError(nullptr, kPath, 58, fullName,
                                 "@tmbstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list");
            }
        }
        // The new name is appended to a copy of the values and the whole list is set again, so the
        // members stand in the order in which they were set up. detach takes the name out again.
        CStringArray members;
        members.assignStrings(list->values);
        members.append(fullName);
        if (CError* err = list->setValues(members))
            return pass(err, 67);
    }

    cursorClipSlot = addClipRegion();
    hoverClipSlot = addClipRegion();
    selectionClipSlot = addClipRegion();
    // These slots must stay the last ones added here: updateClipRegions takes the existence of
    // editSelectionClipSlots[2] as the sign that all the others exist too.
    for (int32_t& slot : editSelectionClipSlots)
        slot = addClipRegion();

    // Deleting null does nothing, so this line serves a first set-up as well as a repeated one.
    delete wrapper;
    wrapper = new CTextWrapper(this);
    wrapper->isPassword = getAttrBool("is-password");
    wrapper->isReadOnly = getAttrBool("is-read-only");
    // What a user types is text: a field in edit reads no markup, and
    // neither does a view of names ("is-text-plain").
    wrapper->setPlainText(getAttrBool("is-text-plain") || !wrapper->isReadOnly);
    wrapper->isEllipsis = getAttrBool("is-text-ellipsis");
    wrapper->setAcceptChars(getAttrString("accept-chars"));
    wrapper->activeParagraphPrefix = getAttrString("active-paragraph-prefix");
    wrapper->allowNoParagraphs = getAttrBool("allow-no-paragraphs");
    isTextWrapped = getAttrBool("is-text-wrapped");
    // Passed on explicitly, because attrIsTextWrapped reaches the wrapper only when one exists and
    // the value differs from the stored flag.
    wrapper->setWrapped(isTextWrapped);
    wrapper->maxParagraphLength = maxParagraphLength;
    editSelectionRects = wrapper->editSelectionRects;

    globalSettings.setup(this, "ui.global-settings", emptyString, nullptr, emptyString);
    globalSettings.isRequired = true;
    return nullptr;
}

CError* CTextView::initChilds()
{
    if (CError* err = CView::initChilds())
        return pass(err, 105);
    if (colorTable && !isColorTableShared) {
        colorTable->setDefaultSlotColor(3, getAttrString("text-color"));
        colorTable->setDefaultSlotColor(4, getAttrString("text-color1"));
        colorTable->setDefaultSlotColor(5, getAttrString("text-color2"));
    }
    if (!wrapper)
        return nullptr;
    CString titleText = getAttrString("title");
    // A title takes precedence over the other sources. With an empty one, the "text-source"
    // attribute is tried as a dynamic list, then as a value list, and if neither is found the rows
    // come from the text items collected from this view.
    if (titleText.isEmpty()) {
        wrapper->clear();
        dynamicList.setup(this, emptyString, emptyString, nullptr, "text-source");
        if (dynamicList.resolve()) {
            dynListParentId = getAttrInt("dynamic-list-parent-id");
            dynListParentItem = getAttrInt("dynamic-list-parent-item");
            dynamicList.bindEvent("dynamic-list-updated", "text-source-update");
            // The arrow may be missing. subListArrowRoom then reserves no width and paint draws no
            // arrow, so both must keep their null check.
            if (CImage* arrow = CImageSetObject::findImage("is.button", "DynListArrow", false))
                dynListArrowImage = arrow->getLayer(0);
            if (CError* err = fillFromSource())
                return pass(err, 137);
        } else {
            valueList.setup(this, emptyString, emptyString, nullptr, "text-source");
            // Only this second attempt can be marked as required; the failed attempt at a dynamic
            // list before it is a normal case.
            valueList.isRequired = getAttrBool("is-text-source-forced");
            valueList.bindEvent("values-changed", "text-source-update");
            if (valueList.resolve()) {
                if (CError* err = fillFromSource())
                    return pass(err, 172);
            } else {
                CStringArray items;
                collectTextItems(this, items);
                for (const CString* item : items)
                    wrapper->addParagraph(*item);
                if (CError* err = updateContentSize())
                    return pass(err, 168);
            }
        }
    }
    // A limit given in rows is turned into a height and replaces max-text-height. heightOfRows
    // needs the row pitch, so the wrapper must exist by now. A count of 0 or less leaves the
    // height limit as it is.
    int32_t maxItems = getAttrInt("max-item-count");
    if (maxItems > 0)
        if (CError* err = setAttrDouble("max-text-height", heightOfRows(maxItems), true))
            return pass(err, 186);
    wrapper->selectParagraph(getAttrInt("selected-paragraph"));
    // Until UIClock has advanced by 1.0, updateContentSize scrolls to the selected row after each
    // size change, so the row stays in view while the first layouts settle.
    scrollToSelectionUntil = UIClock + 1.0;
    requestContentSizeUpdate();
    return nullptr;
}

void CTextView::detach()
{
    // Takes back the name that init added to the tab group. The list is looked up through
    // rootCView, so this comes before the base class detaches the view.
    if (!tabGroupListName.isEmpty()) {
        CObject* rootObject = rootCView ? static_cast<CObject*>(rootCView) : this;
        if (auto* list = dynamic_cast<CValueList*>(rootObject->findObject(tabGroupListName))) {
            CStringArray members;
            members.assignStrings(list->values);
            for (int32_t i = 0; i < members.getCount(); ++i)
                if (members.get(i) == fullName) {
                    // The entry's string is freed by hand before its slot is removed, and the loop
                    // ends at once because the remaining indices have shifted.
                    deletePooled(members[i]);
                    members.remove(i);
                    break;
                }
            logAndDrop(list->setValues(members));
        }
    }
    CView::detach();
}

namespace {

// Room for the sub-list arrow beside the widest row, when any row of a
// dynamic list opens a sub-list: the arrow and a gap of 4 pixels at scale 1.
double subListArrowRoom(CTextView& view)
{
    CDynList* list = view.dynamicList.resolve();
    if (!list || !view.dynListArrowImage || !view.wrapper)
        return 0.0;
    // One row with a sub-list is enough, since the arrow column is as wide for all rows; -1 means
    // that a row has none. An arrow 10 pixels wide at scale 1.5 gives 10 + 6 = 16 pixels.
    for (int32_t i = 0; i < view.wrapper->getParagraphCount(); ++i)
        if (list->getSubListId(view.dynListId, i) != -1)
            return view.dynListArrowImage->storedWidth + roundHalfAway(4.0 * scaleOf());
    return 0.0;
}

} // namespace

// ---- content size and scrolling -----------------------------------------------------------------------------

CError* CTextView::updateContentSize()
{
    if (!wrapper)
        return nullptr;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    if (!isTextWrapped) {
        // A width that follows the text holds every line whole: a line
        // ends in "..." only where the view is narrower than that.
        w = wrapper->getNaturalTextWidth();
        // Two pixels is the width of the cursor rectangle made in updateClipRegions, so a cursor
        // behind the last character still fits.
        if (!wrapper->isReadOnly)
            w += 2.0;
        w += subListArrowRoom(*this);
        if (CError* err = setAttrDouble("compact-width", w / scaleOf(), true))
            return pass(err, 1311);
    }
    // Compact sizes are published without the scale: a text 300 pixels high at scale 1.5 gives
    // 200.
    if (CError* err = setAttrDouble("compact-height", h / scaleOf(), true))
        return pass(err, 1314);
    // Laid out once, a view whose height follows its text takes the new
    // text's height now: its place does not change with its rows (a menu
    // rebuilt with other rows), so no placement would tell it later.
    if (viewArea && viewArea->totalRect.width > 0.0)
        if (CError* err = followTextHeight())
            return pass(err, 1315);
    // Comes after the height has been set, as the ratios compare the text with the view's current
    // cells.
    if (CError* err = updateScrollRatios())
        return pass(err, 1316);
    wrapper->refreshCursor();
    if (scrollToSelectionUntil > UIClock)
        if (CError* err = scrollToSelectedParagraph())
            return pass(err, 1320);
    return nullptr;
}

double CTextView::rowPitch() const
{
    // A line as laid out (with the line-height modifier) and the spacing to
    // the next, in pixels.
    return wrapper->ascent + wrapper->descent + wrapper->lineHeightModifier + wrapper->paragraphSpacing;
}

// Spacing lies only between rows, so one is taken off: 3 rows with a pitch of 20 and a spacing of
// 2 are 58 pixels high, which is 29 at scale 2. The result is meant for one row or more; zero rows
// would give a negative height when there is spacing.
double CTextView::heightOfRows(int32_t rows) const
{
    return (rows * rowPitch() - wrapper->paragraphSpacing) / scaleOf();
}

// Gives the greatest unscaled height, in whole rows, that a popup list can take on its monitor.
// The result 0 means that there is no such limit.
double CTextView::heightOnScreen()
{
    // Only the list of a popup window, which opens where the root view was
    // placed ("window-x", "window-y").
    if (!isScrollable || !viewArea || !rootCView || rootCView == this || !rootCView->getAttrBool("is-popup-window") ||
        rowPitch() <= 0.0)
        return 0.0;
    const int32_t x = rootCView->getAttrInt("window-x"), y = rootCView->getAttrInt("window-y");
    // A rectangle of one pixel at the window's corner selects the monitor, so the window's size
    // plays no part in the choice.
    PlatformRect work;
    if (!getPlatformMonitorWorkArea(PlatformRect{x, y, x + 1, y + 1}, &work))
        return 0.0;
    // The window is the list and the borders around it (and a pixel that
    // rounding may add).
    const double borders = viewArea->getCell(OuterBorderTop) + viewArea->getCell(OuterBorderBottom) +
                           viewArea->getCell(InnerBorderTop) + viewArea->getCell(InnerBorderBottom);
    // Works in pixels. The last row has no spacing after it, so the spacing is added before
    // dividing: a room of 205 with pitch 20 and spacing 2 holds floor(207 / 20) = 10 rows, which
    // take 198 pixels.
    const double room = work.height() - std::ceil(borders) - 1.0;
    const double rows = std::floor((room + wrapper->paragraphSpacing) / rowPitch());
    // At least one row is kept even when there is no room for it, and the upper bound keeps the
    // conversion to int32_t in range.
    return heightOfRows(rows < 1.0 ? 1 : (int32_t)std::min(rows, 1e6));
}

CError* CTextView::followTextHeight()
{
    if (!wrapper)
        return nullptr;
    // A popup list is no taller than its monitor leaves room for: the rows
    // below the screen's edge could never be reached, not even by the wheel.
    double cap = maxTextHeight;
    const double screen = heightOnScreen();
    // Values up to 1 mean "no limit" for both numbers. Where both are set the smaller one counts:
    // a maximum of 300 and a screen height of 240 give 240.
    if (screen > 1.0 && (cap <= 1.0 || screen < cap))
        cap = screen;
    // Without a limit the view's height is not tied to its text and is left to the layout.
    if (cap <= 1.0)
        return nullptr;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    if (std::fabs(h - lastTextHeight) <= kEpsilon)
        return nullptr;
    // Stored before the height is written: setting the attribute can lead back here through the
    // layout, and the nested call then sees an unchanged text height and stops.
    lastTextHeight = h;
    double s = h / scaleOf();
    // A text that exceeds the cap by less than 8 units still gets its full height instead of a
    // scroll range of a few pixels. With a cap of 200, a text of 205 gives 205.3 and one of 208
    // gives 200.
    bool follows = s < cap + 8.0;
    CViewGuard guard(this);
    if (CError* err = setAttrDouble("height", follows ? s + 0.3 : cap, true))
        return traceAfter(err, guard, kPath, follows ? 1364 : 1368);
    // Setting the height may have destroyed the view, so the guard is asked before any member is
    // read.
    if (guard.alive() && viewArea && viewArea->context)
        viewArea->context->addDirtyArea(viewArea);
    return nullptr;
}

// Publishes which part of the text is visible and keeps the scroll offsets inside the range this
// leaves. It needs an existing wrapper, which updateContentSize checks before the call.
CError* CTextView::updateScrollRatios()
{
    if (!isScrollable || !viewArea || viewArea->getCell(Height) < 1.0f)
        return nullptr;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    double cw = roundHalfAway(viewArea->getCell(InnerBorderLeft) + w + viewArea->getCell(InnerBorderRight));
    double ch = roundHalfAway(viewArea->getCell(InnerBorderTop) + h + viewArea->getCell(InnerBorderBottom));
    double ox = getAttrDouble("offset-x");
    double oy = getAttrDouble("offset-y");
    // The ratio is the visible share of the content: 300 pixels of 400 give 0.75. More than 0.99
    // counts as everything, so that rounding leaves no tiny scroll range, and content of 1 pixel
    // or less gives 1 without a division.
    auto ratio = [](double view, double content) {
        double r = content > 1.0 ? view / content : 1.0;
        r = std::clamp(r, 0.0, 1.0);
        return r > 0.99 ? 1.0 : r;
    };
    double rx = ratio(viewArea->getCell(Width), cw);
    double ry = ratio(viewArea->getCell(Height), ch);
    // Offsets are fractions of the content as well, and the largest useful one is 1 minus the
    // ratio. When the text has become shorter and the ratio is 0.75, an offset of 0.4 is pulled
    // back to 0.25; with a ratio of 1 it returns to 0.
    if (ox > 1.0 - rx)
        if (CError* err = setAttrDouble("offset-x", 1.0 - rx, true))
            return pass(err, 1283);
    if (oy > 1.0 - ry)
        if (CError* err = setAttrDouble("offset-y", 1.0 - ry, true))
            return pass(err, 1285);
    if (CError* err = setAttrDouble("ratio-x", rx, true))
        return pass(err, 1287);
    if (CError* err = setAttrDouble("ratio-y", ry, true))
        return pass(err, 1288);
    if (CError* err = requestScrollerUpdate())
        return pass(err, 1290);
    return nullptr;
}

CError* CTextView::scrollToSelectedParagraph()
{
    // -1 stands for no selection. Without a height of at least one pixel there is nothing to
    // centre the row in.
    int32_t selected = wrapper->selectedParagraph;
    if (selected < 0 || !viewArea || viewArea->totalRect.height < 1.0)
        return nullptr;
    wrapper->ensureLayout();
    if (selected >= wrapper->getParagraphCount())
        return nullptr;
    double y1 = wrapper->getParagraph(selected).y;
    // For a row at the very top the offset is left as it is.
    if (y1 <= 1.0)
        return nullptr;
    // The top of the next row serves as the bottom of this one. When the selected row is the last
    // there may be no usable next top, and a value below 1 is replaced by the row's own top.
    double y2 = wrapper->getParagraph(selected + 1).y;
    if (y2 < 1.0)
        y2 = y1;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    if (h <= 0.0)
        return nullptr;
    // Puts the middle of the row in the middle of the view, as a fraction of the text height: tops
    // of 300 and 320, a view of 200 and a text of 1000 give (620 - 200) * 0.5 / 1000 = 0.21.
    double o = ((y1 + y2 - viewArea->getCell(Height)) * 0.5) / h;
    // An area that does not scroll counts as fully visible, so the clamp on the next line leaves 0
    // as the only offset.
    double r = viewArea->isScrollable ? viewArea->getCell(RatioY) : 1.0;
    double offset = o < 0.0 ? 0.0 : (o > 1.0 - r ? 1.0 - r : o);
    if (CError* err = setAttrDouble("offset-y", offset, true))
        return pass(err, 1235);
    return nullptr;
}

// ---- layout notification and clip regions ----------------------------------------------------------------------

void CTextView::requestContentSizeUpdate()
{
    if (viewArea && viewArea->context)
        viewArea->context->addDirtyArea(viewArea);
}

// Does nothing while the view has no area in a context, so attribute setters can call it before
// the first layout.
void CTextView::requestNotification()
{
    if (viewArea && viewArea->context) {
        viewArea->isClipChanged = true;
        viewArea->context->addChangedArea(viewArea);
    }
}

void CTextView::invalidateTextRect(const ViewRect& rect)
{
    // The regions are matched to the text first, because the repaint that follows fills and
    // highlights exactly these regions.
    updateClipRegions();
    invalidateRect(rect);
}

CError* CTextView::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    // Steps below can run handlers that destroy this view, so the guard is asked after them before
    // a member is touched. The order is margins, own height, wrap width and box height, then the
    // clip regions built from that layout, and last the requests that had to wait for a placed
    // view.
    CViewGuard guard(this);
    if (CError* err = CView::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPath, 1336);
    if (!guard.alive() || !wrapper)
        return nullptr;
    double left = viewArea->getCell(InnerBorderLeft), right = viewArea->getCell(InnerBorderRight);
    double top = viewArea->getCell(InnerBorderTop), bottom = viewArea->getCell(InnerBorderBottom);
    // The layout is thrown away only when a border really changed, since laying out again on every
    // notification would be wasted work.
    if (std::fabs(left - wrapper->marginLeft) > kEpsilon || std::fabs(right - wrapper->marginRight) > kEpsilon ||
        std::fabs(top - wrapper->marginTop) > kEpsilon || std::fabs(bottom - wrapper->marginBottom) > kEpsilon) {
        wrapper->marginLeft = left;
        wrapper->marginRight = right;
        wrapper->marginTop = top;
        wrapper->marginBottom = bottom;
        wrapper->invalidateLayout();
    }
    // Must follow the margins, on which the measured text height can depend.
    if (CError* err = followTextHeight())
        return traceAfter(err, guard, kPath, 1363);
    if (!guard.alive())
        return nullptr;
    // Another width can change the line breaks and with them the text's height, so the area is
    // queued again for its content size to follow.
    if (std::fabs(total.width - wrapper->wrapWidth) > kEpsilon) {
        wrapper->setWrapWidth(total.width);
        viewArea->context->addDirtyArea(viewArea);
    }
    if (std::fabs(total.height - wrapper->boxHeight) > kEpsilon) {
        wrapper->setBoxHeight(total.height);
        viewArea->context->addDirtyArea(viewArea);
    }
    updateClipRegions();
    if (isEditBoxRequested) {
        // Cleared before the call, so that a notification caused by opening the edit box does not
        // open it a second time.
        isEditBoxRequested = false;
        if (CError* err = openEditBox())
            return traceAfter(err, guard, kPath, 1398);
        if (!guard.alive())
            return nullptr;
    }
    if (isVirtualKeyboardRequested) {
        isVirtualKeyboardRequested = false;
        // Every window of the editor has its window object; without one there
        // is no popup opener to ask either.
        CObject* window = findWindow();
        if (!window)
            return nullptr;
        // The window keeps the name of the keyboard opened last. That one is asked to close before
        // the next is created, and a name that finds no object is passed over.
        CString last = window->getAttrString("last-virtual-keyboard");
        if (!last.isEmpty())
            if (CObject* previous = findObject(last))
                if (CError* err = previous->runEvent("close-window"))
                    return traceAfter(err, guard, kPath, 1427);
        if (!guard.alive())
            return nullptr;
        CEventParams p;
        p.at("popup-tag").setString(getAttrString("virtual-keyboard-tag"));
        p.at("is-popup-toggle-always-create").setInt(1);
        p.at("window-alignment").setString("bottom-local-center");
        if (CError* err = runEvent("popup-toggle", p))
            return traceAfter(err, guard, kPath, 1438);
        if (!guard.alive())
            return nullptr;
        // Looked up again instead of reusing the earlier pointer, because the popup event ran
        // other code in between.
        window = findWindow();
        if (window)
            if (CError* err = window->setAttr("last-virtual-keyboard", openedWindowName, true))
                return traceAfter(err, guard, kPath, 1442);
    }
    return nullptr;
}

void CTextView::updateClipRegions()
{
    // Before init has added the last slot there are no regions to set, and the slot numbers must
    // not be used.
    if (!wrapper || !viewArea || clipRegions.getCount() <= editSelectionClipSlots[2])
        return;
    wrapper->ensureLayout();
    // When rows have been removed the hovered index can point past the end. It is reset to -1,
    // which means no row.
    if (wrapper->hoverParagraph >= wrapper->getParagraphCount())
        wrapper->hoverParagraph = -1;
    double width = viewArea->totalRect.width;
    // Gives the band of one row across the full width of the view, relative to its top left
    // corner. An index out of range, such as -1, gives an empty rectangle, which empties the
    // region.
    auto rowOf = [&](int32_t index) {
        if (index < 0 || index >= wrapper->getParagraphCount())
            return ViewRect{};
        // The band covers the paragraph's lines: its y is the top of the
        // spacing above it, where no line is.
        const TextParagraph& p = wrapper->getParagraph(index);
        double top = p.lines.getCount() > 0 ? p.lines[0]->y : p.y;
        return ViewRect{0.0, top, width, p.height};
    };
    // A row that is both hovered and selected gets the selection band only.
    ViewRect hover = wrapper->hoverParagraph != wrapper->selectedParagraph ? rowOf(wrapper->hoverParagraph) : ViewRect{};
    setClipRegionRect(hoverClipSlot, hover);
    setClipRegionRect(selectionClipSlot, rowOf(wrapper->selectedParagraph));
    bool used = false;
    for (int32_t k = 0; k < 3; ++k) {
        setClipRegionRect(editSelectionClipSlots[k], wrapper->editSelectionRects[k]);
        used = used || !wrapper->editSelectionRects[k].isEmpty();
    }
    ViewRect cursorRect;
    // The rectangle stays empty when the cursor is hidden or belongs to no line; otherwise it is 2
    // pixels wide and as high as its line.
    if (wrapper->isCursorShown)
        if (TextLine* line = wrapper->lineOf(wrapper->cursor))
            cursorRect = ViewRect{wrapper->cursor.x, line->y, 2.0, line->height};
    setClipRegionRect(cursorClipSlot, cursorRect);
    // Set at the first visible selection or cursor and not cleared here. Until then paint skips
    // its highlight calls.
    if (used || !cursorRect.isEmpty())
        isEditHighlightUsed = true;
}

// ---- painting ----------------------------------------------------------------------------------------------

void CTextView::paint()
{
    if (!wrapper || !viewArea)
        return;
    // Lines and positions are brought up to date once: the walk below reads
    // them without laying out again.
    wrapper->ensureLayout();
    CViewColorTable* table = colorTable;
    // The fallback colour counts as no colour, so a band whose colour was not set is not drawn at
    // all. A missing table and a slot beyond its end give null too.
    auto slotColor = [table](int32_t slot) -> const CColor* {
        if (!table || slot >= table->classSlotNames.getCount())
            return nullptr;
        const CColor* c = table->getColor(slot);
        return c != table->getFallbackColor() ? c : nullptr;
    };
    // A disabled view, or one inside a disabled parent, shows no selection band.
    if (wrapper->selectedParagraph != -1 && !isDisabledInTreeCached)
        if (const CColor* c = slotColor(1))
            fillClipRegion(selectionClipSlot, c, 255);
    if (const CColor* c = slotColor(0))
        fillClipRegion(hoverClipSlot, c, 255);

    // The part of the view drawn in this pass, in window pixels.
    const ViewRect& area = viewArea->totalRect;
    const ViewRect& viewClip = viewArea->clipRect;
    // The drawn range is the overlap of the tile and the view's clip rectangle, the latter widened
    // to whole pixels. If the two don't meet, the text is skipped.
    double tileX0 = tileOriginX + tileClip.x, tileY0 = tileOriginY + tileClip.y;
    double clipX0 = std::max(std::floor(viewClip.x), tileX0);
    double clipY0 = std::max(std::floor(viewClip.y), tileY0);
    double clipX1 = std::min(std::ceil(viewClip.x + viewClip.width), tileX0 + tileClip.width);
    double clipY1 = std::min(std::ceil(viewClip.y + viewClip.height), tileY0 + tileClip.height);
    if (clipX1 > clipX0 && clipY1 > clipY0 && wrapper->lineMap.getCount() > 0) {
        // Lines are keyed by their tops before vertical centring: the walk
        // looks for the keys of the lines that are drawn in the clip range.
        double shift = wrapper->isTopAligned == 0 ? (wrapper->boxHeight - wrapper->textHeight) * 0.5 : 0.0;
        // The clip range is moved into the coordinates of the keys. A text 60 high centred in a
        // box of 100 has a shift of 20, so a clip that starts 30 pixels below the view's top
        // starts at key 10.
        double t = clipY0 - area.y - shift, B = clipY1 - area.y - shift;
        using Map = CTreeMap<double, TextLine*>;
        const Map::Node* node = nullptr;
        // Walks down the tree to the last line whose top is at or above the start of the clip:
        // after a match it goes right to look for a later one. Starting there includes a line that
        // begins above the clip and reaches into it. With tops 0, 20 and 40 and a start of 30, the
        // walk begins at 20.
        for (const Map::Node* n = wrapper->lineMap.getRoot(); n;) {
            if (n->key <= t) {
                node = n;
                n = wrapper->lineMap.rightOf(n);
            } else {
                n = wrapper->lineMap.leftOf(n);
            }
        }
        // No line starts at or above the clip, so drawing begins with the first one.
        if (!node)
            node = wrapper->lineMap.firstNode();
        CDynList* list = dynamicList.resolve();
        const CColor* arrowColor = nullptr;
        if (list && dynListArrowImage && table)
            arrowColor = table->getColor(0);
        const CPalette* palette = nullptr;
        // The root table's own palette comes first, and its palette object is asked only when
        // there is none. Without either, runs with a style are drawn with a null colour.
        if (table && table->rootTable) {
            palette = table->rootTable->palette;
            if (!palette && table->rootTable->paletteObject)
                palette = table->rootTable->paletteObject->getDataSet();
        }
        double y0 = roundHalfAway(area.y);
        // Keys ascend, so the first line that starts at or below the end of the clip ends the
        // walk.
        for (; node && node->key < B; node = wrapper->lineMap.next(node)) {
            const TextLine& line = *node->value;
            int32_t pi = line.paragraphIndex;
            // The paragraph in edit is left out here, its sub-list arrow included.
            if (pi == editedParagraph)
                continue;
            const TextParagraph& paragraph = *wrapper->paragraphs[pi];
            double opacity = paragraph.isDisabled ? disabledParagraphOpacity : 1.0;
            bool selected = pi == wrapper->selectedParagraph;
            double x = textOffsetX + line.x + area.x;
            for (const TextRun& run : line.runs) {
                // Runs lie from left to right, so the first one that starts beyond the clip ends
                // the runs of this line; the arrow below is still handled. Runs that end before
                // the clip are not drawn but still move x on.
                if (x > clipX1)
                    break;
                if (clipX0 <= x + run.advance && run.image) {
                    PixelPoint at{(int32_t)roundHalfAway(x),
                                  (int32_t)roundHalfAway(line.topOffset + y0 + line.y + run.baseline)};
                    for (const CImageLayer* layer : run.image->layers) {
                        if (!layer)
                            continue;
                        const CColor* color = nullptr;
                        // A glyph in the selected row takes slot 2 whatever its own colour. Other
                        // images in that row fall through and keep their style. A run without a
                        // style uses its text colour: index 1 gives slot 4, which is text-color1.
                        if (selected && run.isGlyph) {
                            color = table ? table->getColor(2) : nullptr;
                        } else if (run.styleIndex != -1) {
                            // An index beyond the paragraph's styles gives an empty name instead
                            // of reading past the array.
                            styleColorName = run.styleIndex < paragraph.imageStyles.getCount()
                                                 ? paragraph.imageStyles.get(run.styleIndex)
                                                 : emptyString;
                            // A style "warn" on a layer with colour slot 2 is looked up as
                            // "warn[2]"; slot 0 keeps the plain name.
                            if (layer->colorSlot != 0)
                                styleColorName.append(layerColorSuffix(layer->colorSlot));
                            color = palette ? palette->getColor(styleColorName, 0.0) : nullptr;
                        } else {
                            color = table ? table->getColor(3 + run.colorIndex) : nullptr;
                        }
                        drawColoredImage(*layer, at, textClipSlot, color, opacity, true, false);
                    }
                }
                x += run.advance;
                // A justified line is widened at its spaces: with a gap of 1.5, three spaces move
                // the end of the line by 4.5 pixels.
                if (run.isSpace)
                    x += line.justifyGap;
            }
            // The arrow is centred in the height of the line: a line of 20 pixels and an arrow of
            // 8 leave 6 above it. It is drawn at full opacity even when the row is disabled.
            if (list && dynListArrowImage && list->getSubListId(dynListId, pi) != -1) {
                const CImageLayer& arrow = *dynListArrowImage;
                // Inside the right inner border, as the text keeps the left one.
                PixelPoint at{(int32_t)roundHalfAway(area.x + area.width - wrapper->marginRight - arrow.storedWidth),
                              (int32_t)roundHalfAway(line.y + line.topOffset + (line.height - arrow.storedHeight) * 0.5 +
                                                     area.y)};
                drawColoredImage(arrow, at, textClipSlot, arrowColor, 1.0, true, false);
            }
        }
    }
    // Comes after the text, so that the highlights of the edit selection and the cursor lie over
    // the drawn lines.
    if (isEditHighlightUsed) {
        for (int32_t slot : editSelectionClipSlots)
            highlightClipRegion(slot);
        highlightClipRegion(cursorClipSlot);
    }
}

} // namespace tmb
