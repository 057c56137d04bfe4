// The text view's input: key focus and editing, Tab through tab groups, the
// "copy" and "paste" commands, the temporary edit box, pointer input with
// the click-result protocol of lists, renames in place, text sources, sub-list
// popups and the on-screen keyboard's keys.

#include "UI/CTextView.h"

#include "Core/AppInit.h"
#include "Core/CSystem.h"
#include "Core/NumberText.h"
#include "Platform/CFPGuard.h"
#include "Platform/NativeWindow.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/UIClock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CTextView";

// The message a paste's answer comes with to the view's paste window.
constexpr uint32_t kMsgPasteAnswer = 0x1405;
// What a paste reads of the clipboard's text: what the field can hold (its
// paragraph's length, or this much in a field without one) and a margin for
// the characters it drops (blanks, a unit); the rest of a longer text is
// left unread.
constexpr size_t kPasteUnlimitedChars = 65536;
constexpr size_t kPasteMarginChars = 1024;

// What a refused paste tells the user.
const char* const kMsgPasteRefused = "@tmbstr_CTextView_paste_Refused Nothing was pasted: \"%1\" holds characters "
                                     "this field does not take.";
const char* const kMsgPasteNotAValue = "@tmbstr_CTextView_paste_NotAValue Nothing was pasted: \"%1\" is not a value "
                                       "this control takes. It takes a number, such as \"%2\".";

// Falls back to 1 for a scale that is zero or negative, so callers can divide by the result.
double scaleOf() { return UIScale > 0.0 ? UIScale : 1.0; }

// Both the view and the global settings must allow the on-screen keyboard; settings that do not
// resolve count as off. onFocus uses this to request the keyboard and onBlur to close it.
bool showsVirtualKeyboard(CTextView& view)
{
    if (!view.isVirtualKeyboardAllowed)
        return false;
    CGlobalSettings* settings = view.globalSettings.resolve();
    return settings && settings->showVirtualKeyboard;
}

// The text cut before the last occurrence of the separator (whole when the
// separator is empty or absent).
CString cutAtSeparator(const CString& text, const CString& separator)
{
    // The search runs from the end, so the first match is the last occurrence: "A/B/C" with "/"
    // matches at index 3 and gives "A/B". A match at index 0 gives an empty text.
    int32_t n = separator.getLength();
    if (n == 0 || n > text.getLength())
        return text;
    for (int32_t p = text.getLength() - n; p >= 0; --p) {
        bool match = true;
        for (int32_t k = 0; k < n && match; ++k)
            match = text.charAt(p + k) == separator.charAt(k);
        if (match)
            return text.substring(0, p);
    }
    return text;
}

// Compares by position, so the same texts in another order count as different. fillFromSource
// relies on this to notice rows that moved.
bool sameTexts(const CStringArray& a, const CStringArray& b)
{
    if (a.getCount() != b.getCount())
        return false;
    for (int32_t i = 0; i < a.getCount(); ++i)
        if (!(a.get(i) == b.get(i)))
            return false;
    return true;
}

} // namespace

// onFocus and onBlur both take the name from here, so the listener added for the caret's blinking
// is the one removed.
CString CTextView::cursorTimerName() const
{
    CString name = rootCView ? rootCView->getFullName() : CString();
    name.append(CString(".window-renderer.cursor-timer"));
    return name;
}

// ---- key focus and editing -----------------------------------------------------------------------------

CError* CTextView::onFocus(CEventParams& params)
{
    if (!wrapper)
        return nullptr;
    CViewGuard guard(this);
    // The name is copied first because the update below can release the view, and an error from it
    // still has to be reported under that name.
    CString name = fullName;
    isEditing = true;
    // Kept so that onBlur can put the text back when the edit ends with Escape.
    textAtFocus = wrapper->getParagraph(0).text;
    listenObject(cursorTimerName(), "tick", "cursor-timer");
    if (CError* err = viewArea->update()) {
        err = makeError(err, "/libtmb/Sources/UI/CViewBasePlacement", 438, name, emptyString);
        return traceAfter(err, guard, kPath, 721);
    }
    if (!guard.alive())
        return nullptr;
    // Focus that arrives by Tab selects the text even when the view does not ask for that on each
    // focus.
    bool select = isSelectAllOnFocus || params.at("is-tab").getBool(false);
    wrapper->onFocus(select, isSelectAllOnFocus);
    if (showsVirtualKeyboard(*this)) {
        isVirtualKeyboardRequested = true;
        // Sets the window's guard to 0.2 past the current clock while the keyboard is requested.
        // onKeyPress resets it to 0 when a key finishes the edit, before it reports the lost
        // focus.
        if (auto* window = dynamic_cast<CWindowRenderer*>(findWindow()))
            window->focusLostGuard = UIClock + 0.2;
        requestNotification();
    }
    if (CError* err = runCommand("focus", &params))
        return traceAfter(err, guard, kPath, 742);
    return nullptr;
}

CError* CTextView::onBlur()
{
    if (!wrapper)
        return nullptr;
    // A paste still waiting has no caret to go to any more.
    dropWaitingPastes(true);
    CViewGuard guard(this);
    // "popup-toggle" without parameters closes the popup that is open, here the on-screen
    // keyboard. Its handlers may release the view, hence the check of the guard before any member
    // is used again.
    if (showsVirtualKeyboard(*this)) {
        if (CError* err = runEvent("popup-toggle"))
            return traceAfter(err, guard, kPath, 584);
        if (!guard.alive())
            return nullptr;
    }
    isEditing = false;
    wrapper->onBlur();
    unlistenObject(cursorTimerName(), "tick");
    // Read before the "blur" command runs, because that command can run handlers that change the
    // view. The same value then decides between restoring and accepting the text, and goes out
    // with the event.
    bool cancelled = wrapper->isEscapePressed;
    if (CError* err = runCommand("blur", nullptr))
        return traceAfter(err, guard, kPath, 596);
    if (!guard.alive())
        return nullptr;
    // Escape restores the text saved by onFocus; any other end of the edit accepts what was typed
    // through onTextChanged.
    if (cancelled) {
        CString text = textAtFocus;
        if (CError* err = setAttrTextNow("title", text))
            return traceAfter(err, guard, kPath, 600);
    } else {
        if (CError* err = onTextChanged())
            return traceAfter(err, guard, kPath, 604);
    }
    if (!guard.alive())
        return nullptr;
    // Sent in both cases, with the text as it stands after a restore. A view that opened this
    // field as its edit box gets it in onEditboxTextChanged and needs it after a cancel too, to
    // close the box.
    CEventParams p;
    p.at("text").setText(wrapper->getParagraph(0).text);
    p.at("is-cancelled").setBool(cancelled);
    if (CError* err = sendEvent("editbox-text-changed", p, false))
        return traceAfter(err, guard, kPath, 612);
    return nullptr;
}

CError* CTextView::onKeyPress(CEventParams& params)
{
    if (!wrapper)
        return nullptr;
    CViewGuard guard(this);
    bool ctrl = params.at("is-ctrl").getBool(false);
    bool shift = params.at("is-shift").getBool(false);
    int32_t keycode = params.at("keycode").getInt(0);
    // A typed character whose code unit is also a key code arrives marked.
    bool isChar = params.at("is-char").getBool(false);
    // A key that edits text, typed after a click on the selected row whose
    // rename still waits (for the double-click time, or for its box to
    // open), starts the rename now and goes into the name: typed at once
    // after the click, it was lost on the list.
    if (wrapper->isReadOnly && (editBoxTimer || isEditBoxRequested) &&
        (isChar || keycode == kKeyBackspace || keycode == kKeyDelete)) {
        // Keys are stored with their modifiers in typing order; openEditBox replays them into the
        // field once it exists.
        heldKeys.append(HeldKey{keycode, ctrl, shift, isChar});
        // With the timer gone, the box is already requested and the key just waits for it.
        if (editBoxTimer)
            if (CError* err = startWaitingRename())
                return traceAfter(err, guard, kPath, 752);
        return nullptr;
    }
    // Enter is not given to the wrapper here. The window is asked to move the key focus to an
    // empty name, so the edit ends by way of the normal focus change. A typed character with the
    // same code is excluded by its mark.
    if (!isChar && isAcceptEnter && keycode == kKeyEnter) {
        if (CError* err = changeKeyFocus(CString(), false))
            return traceAfter(err, guard, kPath, 756);
        return nullptr;
    }
    // Tab is used up even when there is no group or no other field to go to. Ctrl+Tab is passed on
    // to the wrapper like any other key.
    if (!isChar && keycode == kKeyTab && !ctrl) {
        if (CError* err = focusNextInTabGroup(shift))
            return traceAfter(err, guard, kPath, 762);
        return nullptr;
    }
    // The wrapper sets finished when the key ends the edit. The content size is updated first, so
    // the last change is measured before the focus goes.
    bool finished = false;
    wrapper->onKey(keycode, ctrl, shift, finished, isChar);
    if (CError* err = updateContentSize())
        return traceAfter(err, guard, kPath, 770);
    if (finished) {
        // Clears the guard that onFocus may have set, so that it does not stand in the way of the
        // focus loss sent next.
        if (auto* window = dynamic_cast<CWindowRenderer*>(findWindow()))
            window->focusLostGuard = 0.0;
        if (CError* err = sendFocusLost())
            return traceAfter(err, guard, kPath, 782);
    }
    return nullptr;
}

CError* CTextView::focusNextInTabGroup(bool shift)
{
    // A temporary edit box is not in the tab group itself: openEditBox gives it the name of the
    // view it edits for, and the search starts from that view's place in the list. If the name
    // finds no text view, this view counts as the owner.
    CTextView* owner = this;
    CString ownerName = getAttrString("temp-editbox-owner");
    if (!ownerName.isEmpty())
        if (auto* named = dynamic_cast<CTextView*>(findObject(ownerName)))
            owner = named;
    if (owner->tabGroupListName.isEmpty())
        return nullptr;
    // The list is looked up from the owner's root view, since a temporary box may carry the name
    // but not be where the list is found.
    CObject* ownerRoot = owner->rootCView ? static_cast<CObject*>(owner->rootCView) : owner;
    auto* list = dynamic_cast<CValueList*>(ownerRoot->findObject(owner->tabGroupListName));
    if (!list || list->values.getCount() < 2)
        return nullptr;
    int32_t count = list->values.getCount();
    int32_t i = -1;
    for (int32_t k = 0; k < count; ++k)
        if (list->values.get(k) == owner->fullName) {
            i = k;
            break;
        }
    // An owner that its own list does not name has no place to step from.
    if (i < 0)
        return nullptr;
    CTextView* candidate = nullptr;
    // Steps through the list as a ring: in a list of 3, forward from index 2 gives 0, and backward
    // from 0 gives 2. The bound of twice the count ends the loop when no entry can take the focus.
    for (int32_t step = 0; step < 2 * count; ++step) {
        i += shift ? -1 : 1;
        if (i < 0)
            i = count - 1;
        else if (i >= count)
            i = 0;
        // Entries are names, so one may find nothing or something that is no text view. Hidden and
        // disabled views are passed over, as are the owner and this view, so that Tab does not
        // come back to where it started.
        auto* view = dynamic_cast<CTextView*>(findObject(list->values.get(i)));
        if (!view || !view->viewArea || !view->viewArea->isEffectivelyVisible || view->isDisabledInTree() ||
            view == owner || view == this)
            continue;
        candidate = view;
        break;
    }
    if (!candidate)
        return nullptr;
    CViewGuard guard(this);
    // Such a view is edited in a temporary box, so it gets a rename request for its paragraph 0
    // instead of the key focus. The box takes the focus when it opens.
    if (candidate->isEditBoxOnDblClick || candidate->isEditBoxOnSingleClick) {
        if (CError* err = candidate->canRename(0, true))
            return traceAfter(err, guard, kPath, 1767);
        return nullptr;
    }
    CString target = candidate->getFullName();
    if (CError* err = changeKeyFocus(target, true))
        return traceAfter(err, guard, kPath, 1771);
    return nullptr;
}

// Goes through the window, which keeps the focus, instead of calling the other view. The change
// can blur this view and run its handlers, so callers check their guard before they use members
// again. Without a window the request is dropped without an error.
CError* CTextView::changeKeyFocus(const CString& viewName, bool isTab)
{
    CObject* window = findWindow();
    if (!window)
        return nullptr;
    CEventParams p;
    p.at("key-focus-view").setText(viewName);
    p.at("is-tab").setBool(isTab);
    CViewGuard guard(this);
    if (CError* err = window->runEvent("change-key-focus", p))
        return traceAfter(err, guard, kPath, 214);
    return nullptr;
}

CError* CTextView::onCursorTimer()
{
    if (wrapper)
        wrapper->blinkCursor();
    return nullptr;
}

CError* CTextView::onCopy()
{
    if (!wrapper)
        return nullptr;
    // Copies the whole text whatever was selected before; the selection is collapsed afterwards
    // and the old one is not restored.
    wrapper->selectAll(false);
    wrapper->copySelection();
    wrapper->collapseSelection(true);
    return nullptr;
}

CError* CTextView::onPaste()
{
    return paste(PasteMode::Whole);
}

// ---- pasting ------------------------------------------------------------------------------------------

CError* CTextView::paste(PasteMode mode)
{
    if (!wrapper)
        return nullptr;
    // Created at the first paste and kept. It carries this view as its user data, which
    // pasteWindowProc reads back to find the view an answer belongs to.
    if (!pasteWindow)
        pasteWindow = createPlatformWindow(&CTextView::pasteWindowProc, this);
    CString text;
    uint64_t ticket = 0;
    // True means the text is there at once. Otherwise the answer comes later as a message with
    // this ticket, and the mode is stored beside it because the message does not carry it.
    if (askClipboardText(text, pasteWindow, kMsgPasteAnswer, ticket, pasteReadLimit()))
        return putPaste(text, mode);
    waitingPastes.append(WaitingPaste{ticket, mode});
    return nullptr;
}

// A field of at most 20 characters reads up to 1044, one without a limit up to 66560. The limit
// covers reading alone.
size_t CTextView::pasteReadLimit() const
{
    const size_t room = maxParagraphLength > 0 ? (size_t)maxParagraphLength : kPasteUnlimitedChars;
    return room + kPasteMarginChars;
}

// The message's wParam is the ticket given out by askClipboardText. There is no caller here that
// could take an error, so it is logged and dropped.
intptr_t CTextView::pasteWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != kMsgPasteAnswer)
        return defaultPlatformWindowProc(window, message, wParam, lParam);
    CFPGuard guard;
    if (auto* view = static_cast<CTextView*>(getPlatformWindowUserData(window)))
        logAndDropError(view->pasteAnswered((uint64_t)wParam));
    return 0;
}

CError* CTextView::pasteAnswered(uint64_t ticket)
{
    // Answers are matched by ticket, since several pastes can wait at once. A ticket no longer in
    // the list, such as one dropped by onBlur, is ignored and its text is not fetched.
    for (int32_t i = 0; i < waitingPastes.getCount(); ++i) {
        if (waitingPastes[i].ticket != ticket)
            continue;
        // The mode is copied and the entry removed before the text goes in, because putPaste can
        // run handlers that change the list or release the view.
        const PasteMode mode = waitingPastes[i].mode;
        waitingPastes.remove(i);
        CString text;
        takeClipboardAnswer(ticket, text);
        return putPaste(text, mode);
    }
    return nullptr;
}

CError* CTextView::putPaste(const CString& text, PasteMode mode)
{
    // A paste that got no text leaves the text as it was, selection and all.
    if (text.isEmpty() || !wrapper || (mode == PasteMode::AtCaret && wrapper->isReadOnly))
        return nullptr;
    // Whole replaces the text of a read-only view too, whereas a paste at the caret needs an
    // editable one.
    if (mode == PasteMode::Whole)
        return pasteWhole(text);
    wrapper->replaceSelection(text);
    CViewGuard guard(this);
    if (CError* err = updateContentSize())
        return traceAfter(err, guard, kPath, 1073);
    return nullptr;
}

CError* CTextView::pasteWhole(const CString& text)
{
    // Every character is checked before anything changes, so a paste goes in completely or not at
    // all. Blanks around the text do not count against it, and other forms of the minus sign pass
    // wherever the field takes '-'.
    const CString body = text.trim();
    for (int32_t i = 0; i < body.getLength(); ++i) {
        const uint32_t c = body.charAt(i);
        if (!wrapper->acceptsChar((int32_t)c) && !(isMinusSign(c) && wrapper->acceptsChar('-'))) {
            refusePaste(text, emptyString);
            return nullptr;
        }
    }
    wrapper->addParagraph(emptyString);
    wrapper->selectAll(false);
    wrapper->replaceSelection(text);
    CViewGuard guard(this);
    if (CError* err = updateContentSize())
        return traceAfter(err, guard, kPath, 1073);
    // A whole paste counts as a finished edit and reports the change at once. A paste at the caret
    // does not, because onBlur reports it when the edit ends.
    if (guard.alive())
        if (CError* err = onTextChanged())
            return traceAfter(err, guard, kPath, 1074);
    return nullptr;
}

void CTextView::refusePaste(const CString& text, const CString& example)
{
    // The text as one line of at most kShownPasteLength characters.
    constexpr int32_t kShownPasteLength = 40;
    // Stops at the first line break or after 40 characters: "12", a line break and "34" are shown
    // as "12" with an ellipsis, and 45 characters as their first 40 with one.
    CString shown = text.trim();
    int32_t n = 0;
    while (n < shown.getLength() && n < kShownPasteLength && shown.charAt(n) != 10 && shown.charAt(n) != 13)
        ++n;
    const bool cut = n < shown.getLength();
    shown = shown.substring(0, n);
    if (cut)
        shown.append(CString::fromUtf8("\u2026"));
    // The example picks the message: with one, the user is told what a value looks like; without
    // one, that the field does not take the characters.
    CError* message =
        example.isEmpty()
            ? makeError(nullptr, kPath, 1075, fullName, kMsgPasteRefused, shown)
            : makeError(nullptr, kPath, 1076, fullName, kMsgPasteNotAValue, shown, example);
    showErrorMessage(message, CString("Paste"), false); // takes the message
}

// Drops waiting pastes so that their answers find no entry in pasteAnswered. With atCaretOnly, as
// on blur, pastes of the whole text stay, since they need no caret. The walk goes backwards
// because removing an entry shifts those after it.
void CTextView::dropWaitingPastes(bool atCaretOnly)
{
    for (int32_t i = waitingPastes.getCount() - 1; i >= 0; --i) {
        if (atCaretOnly && waitingPastes[i].mode != PasteMode::AtCaret)
            continue;
        forgetClipboardAsk(waitingPastes[i].ticket);
        waitingPastes.remove(i);
    }
}

// ---- the temporary edit box -------------------------------------------------------------------------------

CError* CTextView::openEditBox()
{
    // At most one box is open per view. closeEditBox also resets editedParagraph, so it has to
    // come before the new value is set.
    closeEditBox();
    // canRename leaves either a fixed paragraph here, 0 for a view with a single text, or -1 for
    // whatever row is selected when the box opens.
    editedParagraph = renameParagraph >= 0 ? renameParagraph : wrapper->selectedParagraph;
    const TextParagraph& paragraph = wrapper->getParagraph(editedParagraph);
    CAttrValueMap a;
    a.at("accept-chars").setText(getAttrString("accept-chars"));
    CString keyboard = getAttrString("virtual-keyboard-tag");
    a.at("virtual-keyboard-tag").setText(keyboard.isEmpty() ? CString("ui:virtual-keyboard") : keyboard);
    a.at("max-paragraph-length").setInt(maxParagraphLength);
    a.at("placement").setText(getAttrString("editbox-placement"));
    a.at("placement-match").setText(fullName);
    a.at("readout-placement").setText(getAttrString("editbox-readout-placement"));
    a.at("readout-placement-match").setText(fullName);
    a.at("tab-group").setText(getAttrString("tab-group"));
    a.at("text-alignment").setText(getAttrString("text-alignment"));
    // Read by focusNextInTabGroup in the box's field, so that Tab moves on from this view.
    a.at("temp-editbox-owner").setText(fullName);
    // An empty paragraph is opened as one blank. onEditboxTextChanged trims both texts before it
    // compares them, so a blank left alone does not count as a change.
    a.at("title").setText(paragraph.text.isEmpty() ? CString(" ") : paragraph.text);
    // Puts the box well above this view in the stacking order.
    a.at("z-index").setInt(zIndex + 10000);
    bool full = getAttrBool("is-editbox-full");
    a.at("width").setText(full ? CString("100%") : CString("compact"));
    a.at("height").setText(full ? CString("100%") : CString("compact"));
    if (!full) {
        a.at("outer-border").setText(editBoxBorder(paragraph));
        CString inner = getAttrString("editbox-inner-border");
        if (!inner.isEmpty())
            a.at("inner-border").setText(inner);
    }
    CViewGuard guard(this);
    CObject* box = nullptr;
    if (CError* err = createChild<CObject>(&box, getAttrString("editbox-popup-tag"), "temp-editbox", false, nullptr, &a))
        return traceAfter(err, guard, kPath, 1636);
    if (!guard.alive() || !box)
        return nullptr;
    // The box is remembered by name, not by pointer, and looked up each time. If it is released
    // elsewhere, the lookup finds nothing and no dangling pointer remains.
    editBoxName = box->getFullName();
    CString field = editBoxName;
    field.append(CString(".readout"));
    listenObject(field, "editbox-text-changed", "editbox-text-changed");
    // The listener is set before the focus moves, so a focus change that ends the edit again at
    // once is still heard.
    if (CError* err = changeKeyFocus(field, true))
        return traceAfter(err, guard, kPath, 1646);
    if (!guard.alive())
        return nullptr;
    // Takes the hover mark off the rows while the box is open.
    wrapper->trackPointer(-1.0, -1.0, false);
    invalidate();
    // The keys typed since the click that asked for the box, in their order.
    CSmallArray<HeldKey, 4> keys;
    // Copied because stopHoldingKeys empties heldKeys. Holding has to end before the replay, so
    // that the keys sent below are not mixed with ones still waiting.
    for (const HeldKey& key : heldKeys)
        keys.append(key);
    stopHoldingKeys();
    for (const HeldKey& key : keys) {
        // Looked up for each key, because a key such as Enter or Escape can close the box; the
        // keys after it are then dropped.
        CObject* target = findObject(field);
        if (!target)
            break;
        CEventParams p;
        p.at("is-alt").setInt(0);
        p.at("is-ctrl").setInt(key.ctrl ? 1 : 0);
        p.at("is-shift").setInt(key.shift ? 1 : 0);
        p.at("keycode").setInt(key.keycode);
        if (key.isChar)
            p.at("is-char").setInt(1);
        if (CError* err = target->runEvent("key-press", p))
            return traceAfter(err, guard, kPath, 1648);
        if (!guard.alive())
            return nullptr;
    }
    return nullptr;
}

// Places the box over the paragraph. Paragraph positions are in scaled pixels and borders are not:
// a left border of 4 and a y of 30 at a scale of 1.5 give a left of 4 and a top of 20.
CString CTextView::editBoxBorder(const TextParagraph& paragraph) const
{
    CString border("L");
    border.append(CString::fromDouble(viewArea ? viewArea->getCell(InnerBorderLeft) : 0.0, 4));
    border.append(CString(" T"));
    border.append(CString::fromDouble(paragraph.y / scaleOf(), 4));
    return border;
}

// Keeps an open box on the selected row after the rows were filled again. It concerns renames of
// the selected row in a list; views that edit their fixed paragraph 0 have nothing to follow.
CError* CTextView::followEditedRow()
{
    if (editBoxName.isEmpty() || renameParagraph >= 0 || isEditBoxOnDblClick || isEditBoxOnSingleClick)
        return nullptr;
    CObject* box = findObject(editBoxName);
    const int32_t row = wrapper->selectedParagraph;
    // Without the box or a selected row there is nothing left to edit, so the remembered name is
    // cleared as well.
    if (!box || row < 0) {
        closeEditBox();
        return nullptr;
    }
    if (row == editedParagraph)
        return nullptr;
    // Stored even for a full-size box, which covers the view and need not move.
    editedParagraph = row;
    if (getAttrBool("is-editbox-full"))
        return nullptr;
    CViewGuard guard(this);
    if (CError* err = box->setAttr(CString("outer-border"), editBoxBorder(wrapper->getParagraph(row)), true))
        return traceAfter(err, guard, kPath, 1650);
    return nullptr;
}

// Can be called with no box open, and then just resets the state. The listener goes before the box
// does, so that the blur of a closing field does not come back here as another text change.
void CTextView::closeEditBox()
{
    if (!editBoxName.isEmpty())
        if (CObject* box = findObject(editBoxName)) {
            CString field = editBoxName;
            field.append(CString(".readout"));
            unlistenObject(field, "editbox-text-changed");
            box->sendReleaseChildBridged();
        }
    editBoxName = CString();
    editedParagraph = -1;
    invalidate();
}

CError* CTextView::onEditboxTextChanged(CEventParams& params)
{
    if (!wrapper)
        return nullptr;
    // Only a press on this view outside the box, which closed it, is taken
    // by the closing: a box closed by a key, or by a click in another
    // window, leaves the next click on the view to act as any click (it
    // once took the first click on the selected row after such a close).
    CWindowSharedData* shared = sharedData();
    isEditBoxJustClosed = shared && shared->pressView == fullName;
    // Closes the box for a cancelled edit as well, before the new text is looked at. The text
    // comes from the event, so it does not depend on the box.
    closeEditBox();
    if (params.at("is-cancelled").getBool(false))
        return nullptr;
    CString text = params.at("text").getString().trim();
    // An emptied name is replaced by the default the view may supply; without one it stays empty.
    if (text.isEmpty())
        text = getAttrString("editbox-empty-value").trim();
    // The row selected now is the one changed, which is why followEditedRow moves the box along
    // with the selection.
    int32_t index = (isEditBoxOnDblClick || isEditBoxOnSingleClick) ? 0 : wrapper->selectedParagraph;
    // A name left as it was, apart from blanks around it, changes nothing and sends no events.
    if (text == wrapper->getParagraph(index).text.trim())
        return nullptr;
    CViewGuard guard(this);
    wrapper->setParagraphIfChanged(index, text);
    if (CError* err = updateContentSize())
        return traceAfter(err, guard, kPath, 682);
    if (CError* err = onTextChanged())
        return traceAfter(err, guard, kPath, 683);
    if (!guard.alive())
        return nullptr;
    invalidate();
    if (CError* err = requestScrollerUpdate())
        return traceAfter(err, guard, kPath, 685);
    if (!guard.alive())
        return nullptr;
    // Sent last, when the text, its size and the scroller already match the new name, so that
    // listeners read the finished state.
    if (CError* err = sendEvent("paragraph-text-changed", false))
        return traceAfter(err, guard, kPath, 687);
    return nullptr;
}

CError* CTextView::onEditboxTimer()
{
    CViewGuard guard(this);
    if (CError* err = startWaitingRename())
        return traceAfter(err, guard, kPath, 706);
    return nullptr;
}

// Runs either when the timer ticks or earlier, on a typed key. The timer is released first in both
// cases, so the same click cannot start the rename twice.
CError* CTextView::startWaitingRename()
{
    if (editBoxTimer) {
        unlistenObject(editBoxTimer->getFullName(), "tick");
        editBoxTimer->sendReleaseChildBridged();
        editBoxTimer = nullptr;
    }
    // The rename is the clicked row's: another row selected meanwhile (the
    // new bank of an Add, whose own name opens) calls it off, and keys held
    // for a name that opens stay held for it.
    if (!wrapper || wrapper->selectedParagraph != waitingRenameRow) {
        if (!isEditBoxRequested)
            stopHoldingKeys();
        return nullptr;
    }
    CViewGuard guard(this);
    // -1 stands for the selected row, which the test above has matched with the clicked one. The
    // call may hand the decision to another object, so success shows in isEditBoxRequested and not
    // in the returned error.
    if (CError* err = canRename(-1, true))
        return traceAfter(err, guard, kPath, 707);
    // A rename refused (a row whose name cannot change) takes no keys.
    if (guard.alive() && !isEditBoxRequested)
        stopHoldingKeys();
    return nullptr;
}

// ---- pointer ------------------------------------------------------------------------------------------------

CError* CTextView::onMouseEnter()
{
    CViewGuard guard(this);
    // The hover state is set before the command runs. trackPointerAtCursor depends on it: without
    // it, the pointer counts as outside the rows.
    if (CError* err = setState("hover", false))
        return traceAfter(err, guard, kPath, 792);
    if (!guard.alive())
        return nullptr;
    if (CError* err = runCommand("mouse-enter", nullptr))
        return traceAfter(err, guard, kPath, 793);
    return nullptr;
}

CError* CTextView::onMouseExit()
{
    CViewGuard guard(this);
    if (CError* err = unsetState("hover", false))
        return traceAfter(err, guard, kPath, 801);
    if (!guard.alive())
        return nullptr;
    if (CError* err = runCommand("mouse-exit", nullptr))
        return traceAfter(err, guard, kPath, 802);
    // Coordinates of -1 lie outside every row and so clear the hover mark.
    if (guard.alive() && wrapper)
        wrapper->trackPointer(-1.0, -1.0, false);
    return nullptr;
}

CError* CTextView::onMouseTopExit()
{
    if (wrapper)
        wrapper->trackPointer(-1.0, -1.0, false);
    return nullptr;
}

CError* CTextView::onMouseMove(CEventParams& params)
{
    CViewGuard guard(this);
    if (wrapper) {
        double x = params.at("x").getDouble(0.0);
        double y = params.at("y").getDouble(0.0);
        bool button = params.at("is-button-l").getBool(false);
        // The rows may have become fewer since the last move; a hover index beyond them is cleared
        // before it is compared.
        if (wrapper->hoverParagraph >= wrapper->getParagraphCount())
            wrapper->hoverParagraph = -1;
        int32_t before = wrapper->hoverParagraph;
        wrapper->trackPointer(x, y, button);
        // The window's wait for an automatic click starts again when the pointer reaches another
        // row, and not on each move within one.
        if (wrapper->hoverParagraph != before)
            if (CObject* window = findWindow())
                if (CError* err = window->runEvent("reset-auto-click"))
                    return traceAfter(err, guard, kPath, 835);
        if (!guard.alive())
            return nullptr;
    }
    if (CError* err = runCommand("mouse-move", &params))
        return traceAfter(err, guard, kPath, 839);
    return nullptr;
}

void CTextView::stopHoldingKeys()
{
    // Another view may have become the one waiting for keys meanwhile; its entry is left alone.
    heldKeys.resize(0);
    CWindowSharedData* shared = sharedData();
    if (shared && shared->keyWaitingView == fullName)
        shared->setKeyWaitingView(nullptr);
}

CError* CTextView::onMousePress(CEventParams& params)
{
    CViewGuard guard(this);
    // A new press gives up the keys typed for a rename that was still waiting.
    heldKeys.resize(0);
    if (wrapper) {
        bool dbl = params.at("is-double-click").getBool(false);
        double x = params.at("x").getDouble(0.0);
        double y = params.at("y").getDouble(0.0);
        // Editable text takes presses as caret movement instead. A single press opens the box
        // where the view allows it; a double press has to hit a row, and then either opens the box
        // or is reported as an event.
        if (wrapper->isReadOnly && (isEditBoxOnSingleClick || dbl)) {
            if (!dbl) {
                if (CError* err = canRename(0, true))
                    return traceAfter(err, guard, kPath, 855);
            } else if (!wrapper->isNothingAt(x, y)) {
                if (isEditBoxOnDblClick) {
                    if (CError* err = canRename(0, true))
                        return traceAfter(err, guard, kPath, 862);
                } else if (CError* err = sendEvent("paragraph-dbl-clicked", false)) {
                    return traceAfter(err, guard, kPath, 868);
                }
            }
            if (!guard.alive())
                return nullptr;
        }
        // Comes after the rename request and the events, whose handlers may have released the
        // view; the guard has been checked by then.
        wrapper->pressAt(x, y, dbl);
    }
    if (CError* err = runCommand("mouse-press", &params))
        return traceAfter(err, guard, kPath, 875);
    return nullptr;
}

CError* CTextView::onMouseRelease(CEventParams& params)
{
    if (!wrapper)
        return nullptr;
    double x = params.at("x").getDouble(0.0);
    double y = params.at("y").getDouble(0.0);
    // A release beside the rows ends here: no selection, no popup and no "mouse-release" command,
    // and a waiting rename goes on waiting.
    if (wrapper->isNothingAt(x, y))
        return nullptr;
    CViewGuard guard(this);
    int32_t before = wrapper->selectedParagraph;
    wrapper->selectParagraphAt(x, y);
    int32_t selected = wrapper->selectedParagraph;
    int32_t count = wrapper->getParagraphCount();
    if (wrapper->hoverParagraph >= count)
        wrapper->hoverParagraph = -1;
    int32_t hover = wrapper->hoverParagraph;
    // A release on the row already selected, if that row is enabled. With row 2 selected, a
    // release on row 2 is a reclick and one on row 3 is a change of selection.
    bool reclick = before == selected && selected >= 0 && hover >= 0 && !wrapper->paragraphs[hover]->isDisabled;
    if (before != selected) {
        if (CError* err = sendEvent("selected-paragraph-changed", false))
            return traceAfter(err, guard, kPath, 911);
        if (!guard.alive())
            return nullptr;
        CString targetName = getAttrString("result-target");
        CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName);
        bool handled = false;
        // A row with a sub-list opens it and is no result yet; handled then keeps the row from
        // being reported to the target.
        if (CError* err = openSubListPopup(selected, handled))
            return traceAfter(err, guard, kPath, 916);
        if (!guard.alive())
            return nullptr;
        // The result goes out in up to two ways: as an index set on the target, and as a
        // "popup-result" event to the view named by one of the target's attributes. For a cascade
        // of lists that attribute is "original-opener", so a choice at any depth reaches the view
        // that opened the first list.
        if (!handled && target) {
            CString indexAttr = getAttrString("result-target-index-attr");
            if (!indexAttr.isEmpty())
                if (CError* err = target->setAttrInt(indexAttr, selected, true))
                    return traceAfter(err, guard, kPath, 926);
            if (!guard.alive())
                return nullptr;
            CString redirect = getAttrString("result-target-redirect-attr");
            if (!redirect.isEmpty()) {
                CString receiverName = target->getAttrString(redirect);
                CObject* receiver = receiverName.isEmpty() ? nullptr : findObject(receiverName);
                if (receiver) {
                    CEventParams result;
                    CDynList* list = dynamicList.resolve();
                    if (list) {
                        CAttrValueMap props;
                        if (CError* err = list->clearItemProperties(dynListId, selected, props))
                            return traceAfter(err, guard, kPath, 946);
                        // The item's own properties go in first; the fixed keys set after the loop
                        // win over a property of the same name.
                        for (auto* n = props.firstNode(); n; n = props.next(n))
                            result.at(n->key).setText(n->value.getString());
                    }
                    // -1 tells the receiver that the result comes from no dynamic list.
                    result.at("list-id").setInt(list ? dynListId : -1);
                    result.at("index").setInt(selected);
                    // The source text is preferred because the paragraph may show it cut at the
                    // separator or marked as disabled. The paragraph's text serves when the row
                    // has no source value.
                    result.at("text").setText(selected >= 0 && selected < sourceValues.getCount()
                                                  ? sourceValues.get(selected)
                                                  : wrapper->getParagraph(selected).text);
                    if (CError* err = receiver->runEvent("popup-result", result))
                        return traceAfter(err, guard, kPath, 977);
                    if (!guard.alive())
                        return nullptr;
                }
            }
        }
    }
    // Clicking the chosen row again closes the list without a new choice. A row that leads to a
    // sub-list is left out, since it is no final choice.
    if (reclick && getAttrBool("is-selected-paragraph-click-cancels")) {
        CDynList* list = dynamicList.resolve();
        if (!list || list->getSubListId(dynListId, selected) == -1) {
            if (CError* err = runEvent("close-window"))
                return traceAfter(err, guard, kPath, 997);
            if (!guard.alive())
                return nullptr;
        }
    }
    // A further click takes back a rename that still waits. If it is a reclick too, the wait
    // starts anew below.
    if (editBoxTimer) {
        unlistenObject(editBoxTimer->getFullName(), "tick");
        editBoxTimer->sendReleaseChildBridged();
        editBoxTimer = nullptr;
    }
    // The press that closed the box uses up this release, so that closing a name does not open it
    // again. The flag serves for one release.
    if (isEditBoxJustClosed) {
        isEditBoxJustClosed = false;
    } else if (reclick && isEditBoxOnClick) {
        CAttrValueMap a;
        // The rename waits half a second, so that a double click can come first. The row is
        // remembered because the selection can change before the tick, and startWaitingRename
        // compares the two.
        a.at("interval").setDouble(0.5);
        CObject* timer = nullptr;
        if (CError* err = createChild<CObject>(&timer, getAttrString("timer-tag"), "editbox-timer", false, nullptr, &a))
            return traceAfter(err, guard, kPath, 1022);
        if (!guard.alive())
            return nullptr;
        editBoxTimer = timer;
        waitingRenameRow = selected;
        if (timer)
            listenObject(timer->getFullName(), "tick", "editbox-timer");
        // Names this view as the one that waits for keys, so that keys typed before the box opens
        // can be held in onKeyPress.
        if (CWindowSharedData* shared = sharedData())
            shared->setKeyWaitingView(this);
    }
    if (CError* err = runCommand("mouse-release", &params))
        return traceAfter(err, guard, kPath, 1029);
    return nullptr;
}

CError* CTextView::onMouseCancel()
{
    // The press ended elsewhere: what it closed is no longer its concern.
    isEditBoxJustClosed = false;
    return CView::onMouseCancel();
}

CError* CTextView::onMouseReleaseR(CEventParams& params)
{
    CViewGuard guard(this);
    if (getAttrBool("is-right-click-selects")) {
        // Takes the whole path of a left release, including popups, results and the
        // "mouse-release" command, before the command for the right button runs.
        if (CError* err = onMouseRelease(params))
            return traceAfter(err, guard, kPath, 1039);
        if (!guard.alive())
            return nullptr;
    }
    if (CError* err = runCommand("mouse-release-r", &params))
        return traceAfter(err, guard, kPath, 1042);
    return nullptr;
}

CError* CTextView::onMouseWheel(CEventParams& params)
{
    if (!isScrollable || state < ObjectStateChilds || !wrapper)
        return nullptr;
    CViewGuard guard(this);
    CString name = fullName;
    // A view with a scroll bar leaves the wheel to it, which keeps the bar and the text in step;
    // otherwise the text scrolls itself.
    if (scrollerBarV.owner && scrollerBarV.resolve()) {
        if (CError* err = forwardMouseWheel(params))
            return traceAfter(err, guard, kPath, 1052);
    } else if (CError* err = scrollLinesByWheel(params.at("delta").getDouble(0.0))) {
        return traceAfter(err, guard, kPath, 1052);
    }
    if (!guard.alive())
        return nullptr;
    // The new offset has to be in the view's area before the pointer is tracked; otherwise the
    // hover mark would go to the row that was under the pointer before the scroll.
    if (CError* err = viewArea->update()) {
        err = makeError(err, "/libtmb/Sources/UI/CViewBasePlacement", 438, name, emptyString);
        return traceAfter(err, guard, kPath, 1053);
    }
    if (!guard.alive())
        return nullptr;
    trackPointerAtCursor();
    return nullptr;
}

// A scrollable text without a scroll bar of its own (a popup list capped at
// its visible rows) scrolls by the wheel itself: three lines a notch, turning
// away from the user towards the start, the view beginning at a line and
// stopping at the text's ends.
CError* CTextView::scrollLinesByWheel(double delta)
{
    const double ratio = getAttrDouble("ratio-y");
    // A ratio of 1 or more means that all of the text is visible.
    if (delta == 0.0 || ratio >= 1.0 || !viewArea)
        return nullptr;
    wrapper->ensureLayout();
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    // The height that "offset-y" is a fraction of: the text together with its upper and lower
    // borders.
    const double content =
        roundHalfAway(viewArea->getCell(InnerBorderTop) + h + viewArea->getCell(InnerBorderBottom));
    if (content <= 1.0)
        return nullptr;
    std::vector<double> tops;
    for (int32_t i = 0; i < wrapper->getParagraphCount(); ++i) {
        const TextParagraph& paragraph = wrapper->getParagraph(i);
        for (int32_t j = 0; j < paragraph.lines.getCount(); ++j)
            tops.push_back(paragraph.lines[j]->y);
    }
    if (tops.empty())
        return nullptr;
    // Line positions are taken relative to the first line, so that the first one scrolls to offset
    // 0.
    const double origin = tops.front();
    for (double& top : tops)
        top -= origin;
    // The line at the view's top now, then the one three lines on.
    const double shift = getAttrDouble("offset-y") * content;
    int64_t first = 0;
    while (first + 1 < (int64_t)tops.size() && tops[(size_t)first] < shift - 0.5)
        ++first;
    int64_t step = std::lround(-3.0 * delta);
    // Small deltas round to no line at all; they still move one line in their direction. A delta
    // of -0.1 gives 0.3, rounded to 0, and so a step of 1.
    if (step == 0)
        step = delta > 0.0 ? -1 : 1;
    const int64_t target = std::clamp<int64_t>(first + step, 0, (int64_t)tops.size() - 1);
    // At the end of the text the offset stops at 1 minus the visible part, so a ratio of 0.4
    // allows at most 0.6. There the view may begin in the middle of a line.
    const double offset = std::clamp(tops[(size_t)target] / content, 0.0, 1.0 - ratio);
    // The user's scroll wins over the scroll to the selected row of a list
    // that has just opened.
    scrollToSelectionUntil = 0.0;
    CViewGuard guard(this);
    if (CError* err = setAttrDouble("offset-y", offset, true))
        return traceAfter(err, guard, kPath, 1052);
    return nullptr;
}

CError* CTextView::onAutoClick(CEventParams& params)
{
    if (!wrapper)
        return nullptr;
    // An automatic click selects the row and opens its sub-list, but sends no selection event and
    // reports no result; those need a real release.
    int32_t before = wrapper->selectedParagraph;
    wrapper->selectParagraphAt(params.at("x").getDouble(0.0), params.at("y").getDouble(0.0));
    if (wrapper->selectedParagraph == before)
        return nullptr;
    CViewGuard guard(this);
    bool handled = false;
    if (CError* err = openSubListPopup(wrapper->selectedParagraph, handled))
        return traceAfter(err, guard, kPath, 631);
    return nullptr;
}

CError* CTextView::canRename(int32_t paragraph, bool ask)
{
    // With ask set and an event named, the decision lies with the target, and no box is requested
    // here. A call with ask false skips the question and makes the request. An event whose target
    // is not found refuses the rename without an error.
    CString event = getAttrString("editbox-can-rename-event");
    if (ask && !event.isEmpty()) {
        CString targetName = getAttrString("editbox-can-rename-target");
        CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName);
        if (!target)
            return nullptr;
        CViewGuard guard(this);
        if (CError* err = target->runEvent(event))
            return traceAfter(err, guard, kPath, 258);
        return nullptr;
    }
    // The box does not open within this call: the request is noted and carried out on the
    // notification, when openEditBox reads the paragraph.
    renameParagraph = paragraph;
    isEditBoxRequested = true;
    requestNotification();
    return nullptr;
}

CError* CTextView::setSelectedParagraph(bool notify)
{
    if (!wrapper)
        return nullptr;
    int32_t count = wrapper->getParagraphCount();
    // Brings a selection back into range after the rows changed: with 5 rows, 7 becomes 4 and -1
    // becomes 0, while no rows give -1.
    int32_t index = count == 0 ? -1 : std::clamp(wrapper->selectedParagraph, 0, count - 1);
    bool enabled = index < 0 || !wrapper->paragraphs[index]->isDisabled;
    // A valid selection on an enabled row is left alone, without an event.
    if (index == wrapper->selectedParagraph && enabled)
        return nullptr;
    if (notify) {
        CViewGuard guard(this);
        if (CError* err = sendEvent("selected-paragraph-changed", false))
            return traceAfter(err, guard, kPath, 309);
        if (!guard.alive())
            return nullptr;
    }
    wrapper->selectParagraph(index);
    return nullptr;
}

// ---- text sources ------------------------------------------------------------------------------------------------

CError* CTextView::onTextSourceUpdate()
{
    CViewGuard guard(this);
    if (CError* err = fillFromSource())
        return traceAfter(err, guard, kPath, 1082);
    return nullptr;
}

CError* CTextView::fillFromSource()
{
    if (!wrapper)
        return nullptr;
    isShowingNoItems = false;
    wrapper->clear();
    bool rowsMoved = false;
    // A dynamic list comes before a value list; with neither, the view ends up empty and shows its
    // no-items title.
    if (CDynList* list = dynamicList.resolve()) {
        // Looked up at every fill, since the parent item may have another sub-list by now.
        dynListId = list->getSubListId(dynListParentId, dynListParentItem);
        CStringArray shown;
        // The former texts are kept to compare with the new ones; at a first fill there are none,
        // and nothing counts as moved.
        shown.assignStrings(sourceValues);
        sourceValues.clear();
        // The cached entry is discarded before the texts are read, so that they show the list as
        // it is now.
        list->resetCacheEntry(dynListId);
        list->requestFlag = 0;
        list->getItemTexts(dynListId, sourceValues);
        rowsMoved = shown.getCount() > 0 && !sameTexts(shown, sourceValues);
        static const CString mark("[N/A]");
        for (int32_t j = 0; j < sourceValues.getCount(); ++j) {
            CString text = cutAtSeparator(sourceValues.get(j), separatorChar);
            const bool marked = list->lookupItem(dynListId, j);
            // Plain text carries no mark: the row is marked itself.
            if (wrapper->isPlainText) {
                wrapper->setParagraphDisabled(wrapper->addParagraph(text), marked);
                continue;
            }
            // A text that already begins with the mark does not get a second one.
            if (marked && !(text.getLength() >= 5 && text.substring(0, 5) == mark)) {
                CString markedText = mark;
                markedText.append(text);
                text = markedText;
            }
            wrapper->addParagraph(text);
        }
        // The list's own selection is applied after the rows exist, since it is an index into
        // them.
        wrapper->setActiveParagraph(list->getSelectedIndex(dynListId));
    } else if (CValueList* values = valueList.resolve()) {
        sourceValues.assignStrings(values->values);
        // A negative value shows all values as rows. Otherwise the view shows the one at that
        // index, and an index beyond the end gives one empty paragraph, so the view does not count
        // as having no items.
        int32_t single = getAttrInt("text-source-single-value");
        if (single < 0) {
            for (const CString* value : values->values)
                wrapper->addParagraph(cutAtSeparator(*value, separatorChar));
        } else {
            wrapper->addParagraph(single < values->values.getCount()
                                      ? cutAtSeparator(values->values.get(single), separatorChar)
                                      : CString());
        }
    }
    wrapper->ensureLayout();
    CViewGuard guard(this);
    // Decided before the no-items title goes in, because that title is a paragraph too and would
    // make an empty list look filled.
    if (wrapper->getParagraphCount() > 0) {
        if (CError* err = setAttrInt("is-disabled", 0, true))
            return traceAfter(err, guard, kPath, 1879);
    } else {
        if (CError* err = setAttrInt("is-disabled", 1, true))
            return traceAfter(err, guard, kPath, 1871);
        wrapper->addParagraph(getAttrString("no-items-title"));
        isShowingNoItems = true;
    }
    if (!guard.alive())
        return nullptr;
    if (CError* err = updateContentSize())
        return traceAfter(err, guard, kPath, 1882);
    if (!guard.alive())
        return nullptr;
    // Rows of a menu that changed under it (another editor changed what it
    // lists) no longer are what the user chose: the sub-list opened from
    // one of them closes and the choice goes, so that no click reaches an
    // item that moved under the pointer.
    if (rowsMoved) {
        wrapper->selectParagraph(-1);
        // Closes the sub-list opened from one of the old rows.
        if (!openedWindowName.isEmpty())
            if (CError* err = runEvent("popup-toggle"))
                return traceAfter(err, guard, kPath, 1884);
        if (!guard.alive())
            return nullptr;
    }
    // The hover band marks the row now under the pointer, not the row
    // index it marked before.
    trackPointerAtCursor();
    // A name open for editing stays on its item's row, which the new rows
    // may have moved, and closes when no row is chosen any more.
    if (CError* err = followEditedRow())
        return traceAfter(err, guard, kPath, 1886);
    if (!guard.alive())
        return nullptr;
    updateClipRegions();
    invalidate();
    return nullptr;
}

void CTextView::trackPointerAtCursor()
{
    if (!wrapper || !viewArea)
        return;
    // Where the pointer is now: the last move the window saw may be long
    // gone (the pointer left for another window meanwhile).
    if (CWindowSharedData* shared = sharedData()) {
        PlatformPoint p;
        if (getPlatformCursorPos(&p)) {
            shared->hid.x = p.x;
            shared->hid.y = p.y;
        }
    }
    double x = -1.0, y = -1.0;
    // A view without the hover state gets -1 even if the pointer lies within its bounds, for
    // example when another view covers it. The hover mark is then cleared.
    if (!isStateSet("hover") || !getCursorPosInView(x, y, false))
        x = y = -1.0;
    wrapper->trackPointer(x, y, false);
}

// ---- popups and the on-screen keyboard ------------------------------------------------------------------------------

CError* CTextView::openSubListPopup(int32_t index, bool& handled)
{
    handled = false;
    CDynList* list = dynamicList.resolve();
    if (!list)
        return nullptr;
    CViewGuard guard(this);
    // Closes the sub-list of the previous row first, even if the new row has none to open.
    if (CError* err = runEvent("popup-toggle"))
        return traceAfter(err, guard, kPath, 1663);
    if (!guard.alive())
        return nullptr;
    // Read after the popup has closed, since the handlers of that event may have changed the
    // selection.
    int32_t selected = wrapper->selectedParagraph;
    (void)index;
    if (list->getSubListId(dynListId, selected) == -1)
        return nullptr;
    handled = true;
    CEventParams p;
    p.at("popup-tag").setText("ui:window-app-popup-list");
    p.at("is-popup-window").setInt(0);
    p.at("is-same-width").setInt(0);
    // The view that opened the first list of the cascade: the one this list's
    // window reports to, else the opener of this list's window.
    CString original = rootCView ? rootCView->getAttrString("original-opener") : CString();
    if (original.isEmpty() && rootCView)
        original = rootCView->getAttrString("opener");
    p.at("original-opener").setText(original);
    // This pair names the sub-list to show: a view filled from a dynamic list finds its list by
    // parent id and parent item, as fillFromSource does.
    p.at("popup-dynamic-list-parent-id").setInt(dynListId);
    p.at("popup-dynamic-list-parent-item").setInt(selected);
    p.at("popup-inner-border").setText("LR6");
    // Makes the new list report its result to the view set as "original-opener" above, and not to
    // this list.
    p.at("popup-result-target-redirect-attr").setText("original-opener");
    p.at("popup-text-alignment").setText("left");
    p.at("shift-x").setInt(-5);
    // Lines the popup up with its row; a y of 60 at a scale of 2 is a shift of 30.
    p.at("shift-y").setDouble(wrapper->getParagraph(selected).y / scaleOf());
    p.at("window-alignment").setText("right");
    if (CError* err = runEvent("popup-toggle", p))
        return traceAfter(err, guard, kPath, 1688);
    return nullptr;
}

CError* CTextView::onVirtualKeyboardPress(CEventParams& params)
{
    CString key = params.at("key").getString();
    if (key.isEmpty())
        return nullptr;
    CString capsName = params.at("caps-button").getString();
    CObject* caps = capsName.isEmpty() ? nullptr : findObject(capsName);
    // Without a caps button, letters come out small.
    bool capsActive = caps && caps->getAttrBool("is-active");
    CViewGuard guard(this);
    int32_t code = 0;
    bool isChar = false;
    if (key.equals("OK")) {
        code = kKeyEnter;
    } else if (key.equals("Cancel")) {
        code = kKeyEscape;
    } else if (key.equals("Bkspace")) {
        code = kKeyBackspace;
    } else if (key.equals("Tab")) {
        code = kKeyTab;
    } else if (key.equals("CAPS")) {
        // Without a caps button the key has no effect.
        if (!caps)
            return nullptr;
        // The button itself holds the caps state, and it is read again at each key; this view
        // stores none.
        if (CError* err = caps->setAttrInt("is-active", capsActive ? 0 : 1, true))
            return traceAfter(err, guard, kPath, 1135);
        return nullptr;
    } else {
        // A key is labelled with its capital letter: with caps off, 'Q' (81) becomes 'q' (113).
        // Digits and signs pass unchanged. The case is settled here, which is why shift is sent as
        // 0.
        code = (int32_t)key.charAt(0);
        if (!capsActive && code >= 'A' && code <= 'Z')
            code += 'a' - 'A';
        isChar = true;
    }
    CEventParams p;
    p.at("is-ctrl").setInt(0);
    p.at("is-shift").setInt(0);
    p.at("keycode").setInt(code);
    if (isChar)
        p.at("is-char").setInt(1);
    // Sent as an ordinary key press, so the keys take the same path as those of a real keyboard,
    // including Enter, Tab and the end of the edit.
    if (CError* err = runEvent("key-press", p))
        return traceAfter(err, guard, kPath, 1155);
    return nullptr;
}

} // namespace tmb
