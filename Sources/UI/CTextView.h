#pragma once

// "ui:textview": the view that shows text as a list of paragraphs with inline
// markup ([B], [I], [C1], [C2], [SUP], [BR], [IMG=set#image:style]) and that
// serves as label, list, popup-menu list, edit field and read-out. It owns a
// CTextWrapper (paragraphs, lazy layout, edit state) and adds attributes,
// colours, clip regions, pointer and key input, the temporary edit box, text
// sources, tab groups, sub-list popups and the on-screen keyboard.
//
// How a window uses it (attributes of the editor document):
//
//   Label       "title" (markup allowed), "font-name" (a font object path,
//               e.g. "shared::font.base"), "text-color", "text-color1",
//               "text-color2", "text-alignment" (left, right, justify, else
//               centre), "text-alignment-v" ("top", else centred),
//               "is-text-wrapped", "line-height-modifier",
//               "paragraph-spacing", "max-text-height" (the height follows
//               the text up to it), "is-read-only" "true",
//               "is-text-ellipsis" "true" (a line wider than the view ends
//               in "..." after the characters that fit; a width that
//               follows the text asks for the whole line),
//               "is-text-plain" "true" (the paragraphs are text as they
//               stand, never read as markup: a view of names; a field in
//               edit is always so). Without a title, "ui:textview-p"
//               children (with "ui:textview-br" breaks) give the
//               paragraphs.
//
//   List        "text-source" names a value list ("ui:value-list-manual") or
//               a dynamic list (CDynList); write "text-source-single-value"
//               "-1" to list every item (0, the value when absent, shows the
//               first one only) and "dynamic-list-parent-id" "-1" to start at
//               a dynamic list's root list; "separator-char" cuts each item
//               before its last separator; "is-paragraph-hoverable",
//               "is-paragraph-selectable", "paragraph-hover-color",
//               "paragraph-select-color", "paragraph-select-text-color",
//               "selected-paragraph", "max-item-count", "no-items-title",
//               "allow-no-paragraphs", "active-paragraph-prefix",
//               "disabled-paragraph-opacity" (items given with "[N/A]").
//               A click that changes the selection sends
//               "selected-paragraph-changed", sets the "result-target"'s
//               attribute named by "result-target-index-attr" to the index
//               and runs "popup-result" ("list-id", "index", "text" and the
//               item's properties) on the object that the result target's
//               attribute named by "result-target-redirect-attr" names. The
//               popup-list window template "ui:window-app-popup-list" holds
//               such a list: an opener runs "popup-toggle" with "popup-tag"
//               "ui:window-app-popup-list" and "popup-text-source" (and
//               "popup-dynamic-list-parent-id", "popup-max-item-count", ...)
//               and receives the chosen item as "popup-result". Items of a
//               dynamic list that open a sub-list show an arrow and open a
//               further popup list of the same template (cascading).
//
//   Edit field  "is-read-only" "false", "is-focusable" "true",
//               "accept-chars", "max-paragraph-length", "is-password",
//               "is-accept-enter" (Enter commits), "is-select-all-on-focus",
//               "tab-group" (Tab moves through the fields of one group),
//               "is-virtual-keyboard-allowed" with "virtual-keyboard-tag".
//               Losing the focus commits ("text-changed", then
//               "editbox-text-changed" with "text" and "is-cancelled");
//               Escape reverts. The window's cursor timer makes the cursor
//               blink. Ctrl+V pastes at the caret, and the "paste" command
//               replaces the whole text and commits it, once the clipboard's
//               text is there (see paste).
//
//   Edit box    A read-only label or list entry edited in place:
//               "editbox-popup-tag" names the box template (a frame with an
//               editable "readout" child, "ui:editbox-popup"), opened by
//               "is-editbox-on-dblclick", "is-editbox-on-singleclick" or
//               "is-editbox-on-click" (a second click, after "timer-tag"'s
//               half-second timer), placed by "editbox-placement",
//               "editbox-readout-placement", "is-editbox-full",
//               "editbox-inner-border". A committed, changed text replaces
//               the paragraph and sends "paragraph-text-changed"; an empty
//               one becomes "editbox-empty-value". With
//               "editbox-can-rename-event" the object named by
//               "editbox-can-rename-target" is asked first and grants the
//               rename by calling canRename(-1, false). Keys that edit text,
//               typed after the click before the box opened, start the
//               rename at once and are typed into the box.
//
// User-interface thread only; no locks. The view owns its wrapper, strings
// and targets; the edit-box timer and the temporary edit box are children
// released through the tree.

#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"
#include "Core/CTarget.h"
#include "Platform/MessageQueue.h"
#include "UI/CView.h"

namespace tmb {

class CDynList;
class CGlobalSettings;
class CImageLayer;
class CTextWrapper;
class TextParagraph;
class CValueList;

class CTextView : public CView {
public:
    // ---- fields, in order -------------------------------------------------------------
    int32_t textClipSlot = 0;
    CTextWrapper* wrapper = nullptr; // owned
    double textOffsetX = 0.0;
    int32_t cursorClipSlot = 0;
    double disabledParagraphOpacity = 0.0;
    CTarget<CDynList*> dynamicList;
    const CImageLayer* dynListArrowImage = nullptr;
    int32_t dynListId = 0;
    int32_t dynListParentId = 0;
    int32_t dynListParentItem = 0;
    CString editBoxName;
    int32_t renameParagraph = -1;
    CObject* editBoxTimer = nullptr; // a child, released through the tree
    int32_t waitingRenameRow = -1;   // the row whose click armed editBoxTimer
    int32_t editedParagraph = -1;
    CString fontName;
    CTarget<CGlobalSettings*> globalSettings;
    bool isEditHighlightUsed = false;
    int32_t hoverClipSlot = 0;
    bool isAcceptEnter = false;
    bool isEditBoxOnClick = false;
    // The press being handled closed the edit box (it was a press on this
    // view outside the box): its release starts no rename.
    bool isEditBoxJustClosed = false;
    bool isEditBoxOnDblClick = false;
    bool isEditBoxOnSingleClick = false;
    bool isEditing = false;
    bool isShowingNoItems = false;
    bool isSelectAllOnFocus = false;
    bool isTextWrapped = false;
    bool isVirtualKeyboardAllowed = false;
    double lastTextHeight = 0.0;
    int32_t maxParagraphLength = 0;
    double maxTextHeight = 0.0;
    bool isEditBoxRequested = false;
    bool isVirtualKeyboardRequested = false;
    CString textAtFocus;
    double scrollToSelectionUntil = 0.0;
    ViewRect* editSelectionRects = nullptr; // the wrapper's three rectangles
    int32_t selectionClipSlot = 0;
    int32_t editSelectionClipSlots[3] = {};
    CString separatorChar;
    CString tabGroupListName;
    CTarget<CValueList*> valueList;
    CStringArray sourceValues;
    CString title;

    CTextView() = default;
    ~CTextView() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // ---- set-up and tear-down --------------------------------------------------------------
    CError* init() override;
    CError* initChilds() override;
    void detach() override;

    // ---- view base overrides ---------------------------------------------------------------
    CError* onBlur() override;
    CError* onFocus(CEventParams& params) override;
    CError* onKeyPress(CEventParams& params) override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseTopExit() override;
    CError* onMouseMove(CEventParams& params) override;
    CError* onMousePress(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onMouseReleaseR(CEventParams& params) override;
    CError* onMouseCancel() override;
    CError* onMouseWheel(CEventParams& params) override;
    void paint() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    CError* updateContentSize() override;

    // ---- registered attributes --------------------------------------------------------------
    virtual CError* attrFontName(CAttrValue& value);
    virtual CError* attrIsParagraphHoverable(CAttrValue& value);
    virtual CError* attrIsParagraphSelectable(CAttrValue& value);
    virtual CError* attrIsTextWrapped(CAttrValue& value);
    virtual CError* attrLineHeightModifier(CAttrValue& value);
    virtual CError* attrMaxTextHeight(CAttrValue& value);
    virtual CError* attrParagraphHoverColor(CAttrValue& value);
    virtual CError* attrParagraphSelectColor(CAttrValue& value);
    virtual CError* attrParagraphSelectTextColor(CAttrValue& value);
    virtual CError* attrParagraphSpacing(CAttrValue& value);
    virtual CError* attrTextAlignment(CAttrValue& value);
    virtual CError* attrTextAlignmentV(CAttrValue& value);
    virtual CError* attrTextColor(CAttrValue& value);
    virtual CError* attrTextColor1(CAttrValue& value);
    virtual CError* attrTextColor2(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);

    // ---- registered commands ------------------------------------------------------------------
    virtual CError* onAutoClick(CEventParams& params);
    virtual CError* onCopy();
    virtual CError* onCursorTimer();
    virtual CError* onEditboxTextChanged(CEventParams& params);
    virtual CError* onEditboxTimer();
    virtual CError* onPaste();
    virtual CError* onTextSourceUpdate();
    virtual CError* onVirtualKeyboardPress(CEventParams& params);

    // Sends "text-changed" after edited text was committed; a read-out turns
    // the new text into a value.
    virtual CError* onTextChanged();

    // ---- pasting -------------------------------------------------------------------------------------
    // Where a paste's text goes: in place of the selection at the caret
    // (Ctrl+V in a field in edit), or in place of the whole text, which is
    // then committed (the "paste" command: a read-out sets its value).
    enum class PasteMode { AtCaret, Whole };
    // Pastes the clipboard's text: now when it is at hand (copied in this
    // process, or no display), else once the program that owns the
    // clipboard has answered, at a later pump of the thread, into the text
    // and at the caret as they stand then (a paste at the caret still
    // waiting when the editing ends is dropped). A paste that gets no text
    // changes nothing: the selection stays.
    CError* paste(PasteMode mode);
    // How many code units of the clipboard's text a paste reads: what the
    // field holds and a margin for the characters it drops; the rest of a
    // longer text is left unread.
    size_t pasteReadLimit() const;
    // A whole paste's text (the "paste" command): by default it becomes the
    // view's text and is committed (onTextChanged). A view that takes only
    // some characters ("accept-chars") refuses a text holding others (blanks
    // at its ends aside; a typographic minus sign counts as "-") whole,
    // changing nothing, and tells the user (refusePaste): dropping them
    // would paste another text than the one copied ("-6" for "−6" would be
    // "6"). A read-out reads it as a value.
    virtual CError* pasteWhole(const CString& text);
    // Tells the user, in the error window titled "Paste", that a pasted text
    // was not taken, naming the text (its first line, cut) and, when given,
    // an example of what the view takes.
    void refusePaste(const CString& text, const CString& example);

    // ---- content size and scrolling ---------------------------------------------------------------
    CError* updateScrollRatios();
    // With "max-text-height": the view's height is its text's, up to that
    // height (a list taller than it scrolls), once the text's height changed;
    // a popup window's list also up to the whole rows its monitor's work
    // area holds (heightOnScreen).
    CError* followTextHeight();
    // The height of that many whole rows, in unscaled units, and the pixels
    // from one row's top to the next's.
    double heightOfRows(int32_t rows) const;
    double rowPitch() const;
    // The whole rows a popup window's list may show on the monitor where the
    // window opens, in unscaled units; 0 for another view or no monitor.
    double heightOnScreen();
    CError* scrollToSelectedParagraph();
    CError* scrollLinesByWheel(double delta);

    // ---- layout notification and clip regions -----------------------------------------------------
    void updateClipRegions();
    // Queues the view's area for a content-size update at the next pass.
    void requestContentSizeUpdate();
    // Queues the view's area so that the next pass notifies it even unchanged.
    void requestNotification();
    // Invalidates a rectangle of text coordinates (clip regions refreshed first).
    void invalidateTextRect(const ViewRect& rect);

    // ---- editing and the temporary edit box -----------------------------------------------------------
    CError* focusNextInTabGroup(bool shift);
    CError* changeKeyFocus(const CString& viewName, bool isTab);
    CError* openEditBox();
    void closeEditBox();
    // The edit box's place over a paragraph (its outer border).
    CString editBoxBorder(const TextParagraph& paragraph) const;
    // After the rows were built again: the open edit box moves to the
    // selected row, where the edited item now stands, or closes without
    // one.
    CError* followEditedRow();

    // ---- pointer ---------------------------------------------------------------------------------------
    CError* canRename(int32_t paragraph, bool ask);
    CError* setSelectedParagraph(bool notify);

    // ---- text sources and popups -------------------------------------------------------------------------
    CError* fillFromSource();
    // Moves the hover band to the row under the pointer, or takes it away
    // when the pointer is not over the view.
    void trackPointerAtCursor();
    CError* openSubListPopup(int32_t index, bool& handled);

    // Sets an attribute to a text taken as it is (no expressions), running its
    // setter now and telling its live links.
    CError* setAttrTextNow(const CString& name, const CString& text);

private:
    // A key typed while a click's rename waits (for the double-click time,
    // or for the edit box to open): it starts the rename now and is typed
    // into the box once it opens.
    struct HeldKey {
        int32_t keycode = 0;
        bool ctrl = false;
        bool shift = false;
        bool isChar = false;
    };
    CSmallArray<HeldKey, 4> heldKeys;
    // Drops the held keys, and the window's keys stop coming here.
    void stopHoldingKeys();
    // Pastes waiting for the clipboard's owner, with the window their
    // answers are posted to (made with the first paste, owned).
    struct WaitingPaste {
        uint64_t ticket = 0;
        PasteMode mode = PasteMode::AtCaret;
    };
    CSmallArray<WaitingPaste, 2> waitingPastes;
    PlatformWindow pasteWindow = nullptr;
    static intptr_t pasteWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    CError* pasteAnswered(uint64_t ticket);
    CError* putPaste(const CString& text, PasteMode mode);
    // Drops the waiting pastes (those at the caret only, or all).
    void dropWaitingPastes(bool atCaretOnly);
    // Starts the rename a click on the selected row left waiting.
    CError* startWaitingRename();
    CError* pass(CError* err, int32_t line) const;
    CError* setColorSlot(int32_t slot, CAttrValue& value);
    CString cursorTimerName() const;
    // Reusable buffer of the palette colour names of styled inline images.
    CString styleColorName;
};

// The name suffix of an image layer's colour slot: empty for slot 0, else
// "[k]".
CString layerColorSuffix(int32_t slot);

} // namespace tmb
