/*
 * Runs rows of buttons in which one button, or none, is active, and turns a click into a stored
 * setting or a selected group. rebuildButtons creates each button with command children that send
 * its mouse events back to the selector together with the button's index. A release goes through
 * onButtonReleased to the subclass's selectButton, which calls markActiveButton and then compares
 * activeButton with its earlier value to see whether there is anything to pass on. Values arriving
 * from outside take the same route with isUserAction false, so the rows that store a setting do
 * not write it back. Errors travel up as returned pointers, null meaning success, and most callers
 * wrap them with makeError.
 */
#include "UI/Controls/CSelector.h"

#include "Core/CObjectFactory.h"
#include "Core/CSharedAttribute.h"
#include "UI/SharedSettingStore.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CSelector";
constexpr const char* kPathScale = "/libtmb/Sources/UI/Controls/CSelectorScale";
constexpr const char* kPathShared = "/libtmb/Sources/UI/Controls/CSelectorSharedAttr";
constexpr const char* kPathPalette = "/libtmb/Sources/UI/Controls/CSelectorPalette";
constexpr const char* kPathGroup = "/libtmb/Sources/UI/Controls/CSelectorGroup";
constexpr CErrorLocation kLocGroupChange{"/libtmb/Sources/UI/Controls/CSelectorGroup", 62};
#define TMB_SELECTOR_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/Controls/CSelector", line}
TMB_SELECTOR_LOC(kLocActiveButton, 84);
TMB_SELECTOR_LOC(kLocButtonEnter, 85);
TMB_SELECTOR_LOC(kLocButtonExit, 86);
TMB_SELECTOR_LOC(kLocButtonCancelledR, 87);
TMB_SELECTOR_LOC(kLocButtonPressedR, 88);
TMB_SELECTOR_LOC(kLocButtonReleased, 89);
TMB_SELECTOR_LOC(kLocButtonReleasedR, 90);
TMB_SELECTOR_LOC(kLocButtonXbutton, 91);
TMB_SELECTOR_LOC(kLocRebuildButtons, 92);
#undef TMB_SELECTOR_LOC
constexpr CErrorLocation kLocScale{"/libtmb/Sources/UI/Controls/CSelectorScale", 93};
constexpr CErrorLocation kLocValue{"/libtmb/Sources/UI/Controls/CSelectorSharedAttr", 93};
constexpr CErrorLocation kLocPaletteName{"/libtmb/Sources/UI/Controls/CSelectorPalette", 40};

// The position of the last occurrence of needle in text, -1 for none.
int32_t findLast(const CString& text, const CString& needle)
{
    // Searches backwards, so the first match found is the last one: "a;b;7" with ";" gives 3. A
    // needle longer than the text makes the start negative, and the loop does not run.
    const int32_t n = needle.getLength();
    // An empty needle would otherwise match at the very end of the text.
    if (n == 0)
        return -1;
    for (int32_t i = text.getLength() - n; i >= 0; --i)
        if (text.substring(i, n) == needle)
            return i;
    return -1;
}

// One command child of a button: the mouse event it listens for, the selector command it runs, and
// the name of an event parameter to pass along, null for none.
struct CommandRow {
    const char* name;
    const char* onEvent;
    const char* runEvent;
    const char* forward;
};

// Each runEvent must be spelled like a command registered in CSelector::registerAttrs, since the
// name is the only link between the two. "xbutton" is forwarded because onButtonXbutton reads it
// beside the button's index.
const CommandRow kButtonCommands[] = {
    {"cmd-release", "mouse-release", "button-released", nullptr},
    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r", nullptr},
    {"cmd-press-r", "mouse-press-r", "button-pressed-r", nullptr},
    {"cmd-release-r", "mouse-release-r", "button-released-r", nullptr},
    {"cmd-enter", "mouse-enter", "button-enter", nullptr},
    {"cmd-exit", "mouse-exit", "button-exit", nullptr},
    {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton", "xbutton"},
};

// The "index" of a button command: -1 when absent or not an integer.
int32_t readIndex(CEventParams& params)
{
    CAttrValue* v = params.findValue(CString("index"));
    int32_t index = -1;
    // The index is set to -1 again after a failed parse, so the result does not depend on what the
    // parser left in it. Callers can pass -1 on: markActiveButton takes it as "no button" and
    // getButton returns null for it.
    if (!v || !CAttrValue::parseIntegerText(v->getString(), index))
        index = -1;
    return index;
}

} // namespace

// ---- the row ------------------------------------------------------------------------------

void CSelector::registerAttrs(CClassInfo& info)
{
    // The base class registers first, and each subclass calls this method in turn, so all
    // selectors share these commands and add only their own names.
    CView::registerAttrs(info);
    TMB_ATTR(info, CSelector, "active-button", attrActiveButton, kLocActiveButton);
    TMB_COMMAND(info, CSelector, "button-enter", onButtonEnter, kLocButtonEnter);
    TMB_COMMAND(info, CSelector, "button-exit", onButtonExit, kLocButtonExit);
    TMB_COMMAND(info, CSelector, "button-cancelled-r", onButtonCancelledR, kLocButtonCancelledR);
    TMB_COMMAND(info, CSelector, "button-pressed-r", onButtonPressedR, kLocButtonPressedR);
    TMB_COMMAND(info, CSelector, "button-released", onButtonReleased, kLocButtonReleased);
    TMB_COMMAND(info, CSelector, "button-released-r", onButtonReleasedR, kLocButtonReleasedR);
    TMB_COMMAND(info, CSelector, "button-xbutton", onButtonXbutton, kLocButtonXbutton);
    TMB_COMMAND(info, CSelector, "rebuild-buttons", onRebuildButtons, kLocRebuildButtons);
}

CString CSelector::valuePart(const CString& title) const
{
    // Without a separator, or when the title does not contain it, the whole title is the value.
    // With ";" the title "Lead;2" gives "2".
    int32_t at = separator.isEmpty() ? -1 : findLast(title, separator);
    return at < 0 ? title : title.substring(at + separator.getLength(), title.getLength());
}

CError* CSelector::initChilds()
{
    if (CError* err = CView::initChilds())
        return makeError(err, kPath, 11, fullName, emptyString);
    // The separator and the title list have to be ready before rebuildButtons, which splits titles
    // with the one and takes its button count from the other.
    separator = getAttrString("separator-char");
    titleList.setup(this, emptyString, emptyString, nullptr, CString("button-title-list"));
    // A change in the list runs the "rebuild-buttons" command, so the row follows its titles
    // without any polling.
    titleList.bindEvent(CString("values-changed"), CString("rebuild-buttons"));
    if (CError* err = rebuildButtons())
        return makeError(err, kPath, 16, fullName, emptyString);
    // This calls the subclass's selectButton before the subclass has finished its own initChilds.
    // With isUserAction false nothing is stored at that point.
    if (CError* err = selectButton(getAttrInt("active-button"), false))
        return makeError(err, kPath, 17, fullName, emptyString);
    return nullptr;
}

CError* CSelector::updateActiveButton()
{
    // Repeats the current index, which markActiveButton treats as no change. CSelectorGroup
    // overrides this to ask its group selector instead.
    return selectButton(activeButton, false);
}

CError* CSelector::markActiveButton(int32_t index)
{
    // activeButton starts at -2, which differs from -1 as well, so the first selection is carried
    // out in full even when it selects nothing.
    if (index == activeButton)
        return nullptr;
    // Stays -1 unless the loop meets the index. In a row of four buttons, index 7 clears all four
    // marks and leaves activeButton at -1, so after success the field is a position in the row or
    // -1.
    activeButton = -1;
    for (int32_t i = 0; i < buttons.getCount(); ++i) {
        if (i == index)
            activeButton = i;
        if (CError* err = buttons[i]->setAttrInt(CString("is-active"), i == index ? 1 : 0, true))
            return makeError(err, kPath, 30, fullName, emptyString);
    }
    return nullptr;
}

CError* CSelector::attrActiveButton(CAttrValue& value)
{
    return selectButton(value.getInt(0), false);
}

CError* CSelector::onButtonReleased(CEventParams& params)
{
    // The only place in the base class where a mouse event becomes a user action; the true lets
    // subclasses store the choice.
    if (CError* err = selectButton(readIndex(params), true))
        return makeError(err, kPath, 40, fullName, emptyString);
    return nullptr;
}

CError* CSelector::onRebuildButtons()
{
    if (CError* err = rebuildButtons())
        return makeError(err, kPath, 45, fullName, emptyString);
    return nullptr;
}

CError* CSelector::rebuildButtons()
{
    // Holds the full title of the active button, read before the old buttons are released, so that
    // the end of this method can tell whether the same position still means the same value. It
    // stays empty on the first build, when no buttons exist.
    CString remembered;
    for (int32_t i = 0; i < buttons.getCount(); ++i) {
        if (i == activeButton)
            remembered = buttons[i]->getAttrString("real-title");
        buttons[i]->sendReleaseChildBridged();
    }
    // The array holds plain pointers to the children, so it is emptied as soon as they have been
    // told to go.
    buttons.resize(0);

    int32_t count = getAttrInt("button-count");
    CStringArray titles;
    // A list that resolves overrides "button-count", even when it is empty and so gives a row
    // without buttons.
    if (CValueList* list = titleList.resolve()) {
        for (int32_t i = 0; i < list->getCount(); ++i)
            titles.append(list->getValue(i));
        count = titles.getCount();
    }
    if (count < 0)
        count = 0;

    // One map serves all buttons: the entries set here are common to the row, while "is-active",
    // "real-title" and "title" are overwritten on each pass of the loop below.
    CAttrValueMap map;
    if (!getAttrString("button-inner-border").isEmpty())
        map.at(CString("inner-border")).setString(getAttrString("button-inner-border"));
    map.at(CString("is-right-click-allowed")).setInt(getAttrBool("is-right-click-allowed") ? 1 : 0);
    map.at(CString("placement")).setString(CString("left"));
    map.at(CString("width")).setString(getAttrString("button-width"));
    if (!getAttrString("button-height").isEmpty())
        map.at(CString("height")).setString(getAttrString("button-height"));
    if (!getAttrString("button-color").isEmpty())
        map.at(CString("color")).setString(getAttrString("button-color"));
    const CString tag = getAttrString("button-tag");
    const CString paramsTag = getAttrString("run-event-params-tag");
    const CString paramTag = getAttrString("param-data-tag");
    const CString commandTag = getAttrString("view-command-tag");

    for (int32_t i = 0; i < count; ++i) {
        // The mark is given at creation because the updateActiveButton call further down does
        // nothing for an unchanged index, and would leave the new button unmarked.
        map.at(CString("is-active")).setInt(i == activeButton ? 1 : 0);
        // These stand when there is no title for the position, which happens when the count came
        // from "button-count".
        CString real("?"), shown("?");
        if (i < titles.getCount()) {
            real = titles.get(i);
            // Splits at the last separator, so earlier ones stay in the visible text: with ";" the
            // value "A;B;3" is shown as "A;B", while "real-title" keeps all of it.
            int32_t at = separator.isEmpty() ? -1 : findLast(real, separator);
            shown = at < 0 ? real : real.substring(0, at);
        }
        map.at(CString("real-title")).setString(real);
        map.at(CString("title")).setString(shown);
        // The position makes the child names distinct: button0, button1 and so on.
        CString name("button");
        name.append(CString::fromInt(i));
        CView* button = nullptr;
        if (CError* err = createChild(&button, tag, name, true, &map, nullptr))
            return makeError(err, kPath, 80, fullName, emptyString);
        // Appended in creation order, so the position in the array equals the "index" parameter
        // given to the button below. Event handlers depend on that match.
        buttons.append(button);
        CObject* holder = nullptr;
        if (CError* err = button->createChild(&holder, paramsTag, CString("run-event-params"), true, nullptr, nullptr))
            return makeError(err, kPath, 84, fullName, emptyString);
        CAttrValueMap paramMap;
        // Button 2 gets a parameter with attr "index" and value 2, which readIndex later looks up
        // in the event's parameters.
        paramMap.at(CString("attr")).setString(CString("index"));
        paramMap.at(CString("value")).setInt(i);
        CObject* param = nullptr;
        if (CError* err = holder->createChild(&param, paramTag, CString("param"), true, &paramMap, nullptr))
            return makeError(err, kPath, 89, fullName, emptyString);
        for (const CommandRow& row : kButtonCommands) {
            CAttrValueMap commandMap;
            commandMap.at(CString("on-event")).setString(CString(row.onEvent));
            commandMap.at(CString("run-event")).setString(CString(row.runEvent));
            // Sends the event to this selector by its full name, so the button needs to know
            // nothing about the class that handles it.
            commandMap.at(CString("run-event-target")).setString(fullName);
            // Named from the command, whose look-ups are relative to it.
            commandMap.at(CString("run-event-params")).setString(CString("^run-event-params"));
            if (row.forward)
                commandMap.at(CString("run-event-forward-params")).setString(CString(row.forward));
            CObject* command = nullptr;
            if (CError* err = button->createChild(&command, commandTag, CString(row.name), true, &commandMap, nullptr))
                return makeError(err, kPath, 99, fullName, emptyString);
        }
    }
    // The view area is updated once, after all buttons exist, rather than once for each button.
    if (viewArea)
        if (CError* err = viewArea->update())
            return makeError(err, kPath, 104, fullName, emptyString);
    if (CError* err = updateActiveButton())
        return makeError(err, kPath, 106, fullName, emptyString);
    if (activeButton >= 0 && activeButton < buttons.getCount() && !remembered.isEmpty()) {
        CString now = buttons[activeButton]->getAttrString("real-title");
        // Compares only the part after the separator, so a renamed entry keeps its selection:
        // "Lead;2" turning into "Bass;2" changes nothing, but "Bass;3" at the same position counts
        // as another value.
        if (!(valuePart(now) == valuePart(remembered))) {
            // -2 matches no index, so selecting button 0 counts as a change even if button 0 was
            // already active. Passing true makes the subclass store the new choice as if it had
            // been clicked.
            activeButton = -2;
            if (CError* err = selectButton(0, true))
                return makeError(err, kPath, 112, fullName, emptyString);
        }
    }
    return nullptr;
}

CError* CSelector::storeShared(CTarget<CSharedAttribute*>& shared, const CString& text)
{
    // A selector that names no setting, or one that does not resolve, still succeeds: the button
    // stays marked and nothing is stored.
    if (getAttrString("shared-attribute").isEmpty())
        return nullptr;
    CSharedAttribute* attribute = shared.resolve();
    if (!attribute)
        return nullptr;
    storeSharedSetting(*this, *attribute, text);
    return nullptr;
}

// ---- interface scale ------------------------------------------------------------------------

CObject* CSelectorScale::create(CClassInfo* info)
{
    return createObjectOf<CSelectorScale>(info);
}

void CSelectorScale::registerAttrs(CClassInfo& info)
{
    CSelector::registerAttrs(info);
    TMB_ATTR(info, CSelectorScale, "scale", attrScale, kLocScale);
}

double CSelectorScale::titleScale(const CString& title)
{
    // "%" removed; then an optional "-", digits, and one "." or "," with
    // more digits; nothing else.
    std::string text;
    // Every "%" is dropped wherever it stands. For "87.5%" the loop below then collects whole 87
    // and fraction 0.5, and the result is 0.875.
    for (char c : title.toUtf8())
        if (c != '%')
            text += c;
    size_t i = 0;
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    double whole = 0.0, fraction = 0.0, place = 0.1;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            if (point) {
                // place is the weight of the next decimal digit: 0.1, then 0.01 and so on.
                fraction += (c - '0') * place;
                place /= 10.0;
            } else {
                whole = whole * 10.0 + (c - '0');
            }
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            // Any other character, including a space, a plus sign, a late minus or a second
            // decimal mark, makes the whole title count as 0.
            return 0.0;
        }
    }
    double value = (whole + fraction) / 100.0;
    return negative ? -value : value;
}

CError* CSelectorScale::initChilds()
{
    if (CError* err = CSelector::initChilds())
        return makeError(err, kPathScale, 11, fullName, emptyString);
    // Set up after the base class has made its first selection, which stores nothing and so does
    // not need it.
    sharedAttribute.setup(this, emptyString, emptyString, nullptr, CString("shared-attribute"));
    if (CError* err = showScale(getAttrDouble("scale")))
        return makeError(err, kPathScale, 14, fullName, emptyString);
    return nullptr;
}

CError* CSelectorScale::attrScale(CAttrValue& value)
{
    return showScale(value.getDouble(0.0));
}

CError* CSelectorScale::showScale(double scale)
{
    // Larger than any expected distance, so the first button normally replaces it. With an empty
    // row chosen stays -1 and the mark is cleared.
    double best = 999.0;
    int32_t chosen = -1;
    for (int32_t i = 0; i < buttons.getCount(); ++i) {
        double distance = std::fabs(titleScale(buttons[i]->getAttrString("title")) - scale);
        // The strict comparison gives a tie to the earlier button. With "100%" and "150%", a scale
        // of 1.2 is 0.2 and 0.3 away, so the first is chosen.
        if (distance < best) {
            best = distance;
            chosen = i;
        }
    }
    // Goes through the "active-button" attribute, whose handler selects with isUserAction false,
    // so showing a scale does not store the nearest button's scale in its place.
    if (CError* err = setAttrInt(CString("active-button"), chosen, true))
        return makeError(err, kPathScale, 30, fullName, emptyString);
    return nullptr;
}

CError* CSelectorScale::selectButton(int32_t index, bool isUserAction)
{
    int32_t before = activeButton;
    if (CError* err = markActiveButton(index))
        return makeError(err, kPathScale, 40, fullName, emptyString);
    // Clicking the button that is already active ends here, as does any selection that did not
    // come from the user.
    if (activeButton == before || !isUserAction || activeButton < 0)
        return nullptr;
    // Only a usable scale is stored: the setting is shared by every
    // instance, and the module reads it at its next start.
    double scale = titleScale(buttons[activeButton]->getAttrString("title"));
    // Written as a negated test so that NaN is turned away along with zero, negative scales and
    // titles that could not be read.
    if (!(scale > 0.0))
        return nullptr;
    return storeShared(sharedAttribute, CString::fromDouble(scale, 4));
}

// ---- channel group ------------------------------------------------------------------------------

CObject* CSelectorGroup::create(CClassInfo* info)
{
    return createObjectOf<CSelectorGroup>(info);
}

void CSelectorGroup::registerAttrs(CClassInfo& info)
{
    CSelector::registerAttrs(info);
    TMB_COMMAND(info, CSelectorGroup, "group-change", onGroupChange, kLocGroupChange);
}

CError* CSelectorGroup::initChilds()
{
    // The row's first selection runs before the references are set up, so
    // it reaches neither the group selector nor the label.
    if (CError* err = CSelector::initChilds())
        return makeError(err, kPathGroup, 11, fullName, emptyString);
    rightPressedButton = -1;
    groupLabel.setup(this, emptyString, emptyString, nullptr, CString("group-label"));
    groupSelector.setup(this, emptyString, emptyString, nullptr, CString("group-selector"));
    groupSelector.bindEvent(CString("group-change"), CString("group-change"));
    // Now that the references exist, the row takes its selection from the group selector,
    // replacing the one made from "active-button".
    if (groupSelector.resolve())
        if (CError* err = updateActiveButton())
            return makeError(err, kPathGroup, 18, fullName, emptyString);
    return nullptr;
}

bool CSelectorGroup::buttonNumber(int32_t index, int32_t& number) const
{
    CString title = buttons[index]->getAttrString("real-title");
    // Uses ";" whatever "separator-char" says, since the group number is defined by that
    // character. "Lead;3" gives 3.
    int32_t at = findLast(title, CString(";"));
    if (at >= 0)
        title = title.substring(at + 1, title.getLength());
    number = 0;
    return CAttrValue::parseIntegerText(title, number);
}

CError* CSelectorGroup::updateActiveButton()
{
    CParamGroupSelector* selector = groupSelector.resolve();
    if (!selector)
        return nullptr;
    // Passes the selector's group, counted from 0, to be matched against button numbers counted
    // from 1.
    return selectGroupButton(selector->getSelectedGroup(), false);
}

CError* CSelectorGroup::selectGroupButton(int32_t group, bool isUserAction)
{
    // With no buttons left, the choice is cleared through selectButton, so a real change also
    // reaches the group selector and the label.
    if (buttons.getCount() == 0)
        return selectButton(-1, true);
    for (int32_t i = 0; i < buttons.getCount(); ++i) {
        int32_t number = 0;
        if (!buttonNumber(i, number))
            number = 0;
        // Matches by the number in the title, not by position, so the row may list groups in any
        // order or leave some out: group 2 marks the button ending in ";3". If no button matches,
        // the present mark stays.
        if (number == group + 1)
            return selectButton(i, isUserAction);
    }
    return nullptr;
}

// The user flag is ignored here: any change of the active button is passed to the group selector
// and the label.
CError* CSelectorGroup::selectButton(int32_t index, bool)
{
    int32_t before = activeButton;
    if (CError* err = markActiveButton(index))
        return makeError(err, kPathGroup, 40, fullName, emptyString);
    // Also ends the round trip. The button is marked before selectGroup is called, so a
    // "group-change" event answering that call finds the same button active and goes no further.
    if (activeButton == before)
        return nullptr;
    if (CParamGroupSelector* selector = groupSelector.resolve()) {
        int32_t group = 0;
        int32_t number = 0;
        // Turns the title's number back into a group from 0, so ";3" selects group 2. A title
        // without a number gives -1, and no active button gives group 0.
        if (activeButton >= 0)
            group = buttonNumber(activeButton, number) ? number - 1 : -1;
        if (CError* err = selector->selectGroup(group))
            return makeError(err, kPathGroup, 52, fullName, emptyString);
    }
    if (CTextView* label = groupLabel.resolve()) {
        CString text(activeButton < 0 ? "No groups" : "Group");
        if (CError* err = label->setAttr(CString("title"), text, true))
            return makeError(err, kPathGroup, 56, fullName, emptyString);
    }
    return nullptr;
}

CError* CSelectorGroup::onGroupChange(CEventParams& params)
{
    if (CError* err = selectGroupButton(readIndex(params), false))
        return makeError(err, kPathGroup, 62, fullName, emptyString);
    return nullptr;
}

CError* CSelectorGroup::onButtonXbutton(CEventParams& params)
{
    CAttrValue* v = params.findValue(CString("xbutton"));
    int32_t xbutton = 0;
    if (!v || !CAttrValue::parseIntegerText(v->getString(), xbutton))
        xbutton = 0;
    // 1 steps forward and 2 steps back, wrapping at both ends below. With four buttons, stepping
    // forward from 3 gives 4, which becomes 0, and stepping back from 0 gives -1, which becomes 3.
    int32_t candidate = xbutton == 1 ? activeButton + 1 : xbutton == 2 ? activeButton - 1 : activeButton;
    int32_t n = buttons.getCount();
    if (n == 0)
        candidate = -1;
    else if (candidate < 0)
        candidate = n - 1;
    else if (candidate >= n)
        candidate = 0;
    return selectButton(candidate, false);
}

CError* CSelectorGroup::onButtonPressedR(CEventParams& params)
{
    // Remembers where the right-button gesture began, so that enter and exit events of other
    // buttons are ignored. The button at the same position in the opposite row is shown pushed as
    // a preview.
    rightPressedButton = readIndex(params);
    return setOppositeTempPushed(rightPressedButton, true);
}

CError* CSelectorGroup::onButtonEnter(CEventParams& params)
{
    int32_t index = readIndex(params);
    // Coming back onto the button where the press began restores the preview that onButtonExit
    // removed.
    return index == rightPressedButton ? setOppositeTempPushed(index, true) : nullptr;
}

CError* CSelectorGroup::onButtonExit(CEventParams& params)
{
    int32_t index = readIndex(params);
    return index == rightPressedButton ? setOppositeTempPushed(index, false) : nullptr;
}

CError* CSelectorGroup::onButtonCancelledR(CEventParams& params)
{
    // Forgetting the button first means later enter events no longer push anything in the opposite
    // row.
    rightPressedButton = -1;
    return setOppositeTempPushed(readIndex(params), false);
}

CError* CSelectorGroup::onButtonReleasedR(CEventParams& params)
{
    int32_t index = readIndex(params);
    // The gesture is ended and the preview removed before the opposite row selects, so a failed
    // selection leaves no button looking pushed.
    rightPressedButton = -1;
    if (CError* err = setOppositeTempPushed(index, false))
        return makeError(err, kPathGroup, 101, fullName, emptyString);
    if (CSelectorGroup* opposite = findOppositeSelector())
        if (CError* err = opposite->selectButton(index, true))
            return makeError(err, kPathGroup, 103, fullName, emptyString);
    return nullptr;
}

CSelectorGroup* CSelectorGroup::findOppositeSelector()
{
    CString path = getAttrString("group-selector-opposite");
    if (path.isEmpty())
        return nullptr;
    // The cast also rejects an object of another class found at that path. Either case is logged
    // and returns null, which callers treat as nothing to do, while an empty path is not logged.
    auto* opposite = dynamic_cast<CSelectorGroup*>(findObject(path));
    if (!opposite)
        logMessage(fullName, "Opposite group selector not found: %s", logArg(path));
    return opposite;
}

CError* CSelectorGroup::setOppositeTempPushed(int32_t index, bool pushed)
{
    CSelectorGroup* opposite = findOppositeSelector();
    if (!opposite)
        return nullptr;
    // getButton checks the range, so -1 or a position the shorter opposite row lacks is quietly
    // ignored.
    CView* button = opposite->getButton(index);
    if (!button)
        return nullptr;
    // A separate attribute from "is-active", so the preview leaves the opposite row's selection
    // alone.
    if (CError* err = button->setAttrInt(CString("is-temp-pushed"), pushed ? 1 : 0, true))
        return makeError(err, kPathGroup, 120, fullName, emptyString);
    return nullptr;
}

// ---- colour scheme ------------------------------------------------------------------------------

CObject* CSelectorPalette::create(CClassInfo* info)
{
    return createObjectOf<CSelectorPalette>(info);
}

void CSelectorPalette::registerAttrs(CClassInfo& info)
{
    CSelector::registerAttrs(info);
    TMB_ATTR(info, CSelectorPalette, "palette-name", attrPaletteName, kLocPaletteName);
}

int32_t CSelectorPalette::paletteIndex(const CString& name) const
{
    // Among equal names the first wins.
    for (int32_t i = 0; i < paletteNames.getCount(); ++i)
        if (paletteNames.get(i) == name)
            return i;
    return -1;
}

CError* CSelectorPalette::initChilds()
{
    // The palettes are read before the base class runs, because CSelector::initChilds builds the
    // buttons and needs "button-count" by then. Without the palette object the row fails to
    // initialise.
    CObject* palettes = findObject(CString("shared::pal"));
    if (!palettes)
        return makeError(nullptr, kPathPalette, 11, fullName,
                         CString("@tmbstr_CSelectorPalette_init_NoPalettes Unable to locate palette object 'shared::pal'."));
    paletteNames.clear();
    for (int32_t i = 0; i < palettes->getChildCount(); ++i)
        paletteNames.append(palettes->childs[i]->getAttrString("name"));
    if (CError* err = setAttrInt(CString("button-count"), paletteNames.getCount(), false))
        return makeError(err, kPathPalette, 18, fullName, emptyString);
    if (CError* err = CSelector::initChilds())
        return makeError(err, kPathPalette, 20, fullName, emptyString);
    // Bounded by both counts, since a title list that resolves overrides "button-count" and may
    // give a different number of buttons. Button i belongs to palette i.
    for (int32_t i = 0; i < buttons.getCount() && i < paletteNames.getCount(); ++i) {
        CString color("PalIcon");
        color.append(paletteNames.get(i));
        if (CError* err = buttons[i]->setAttr(CString("color"), color, true))
            return makeError(err, kPathPalette, 26, fullName, emptyString);
    }
    sharedAttribute.setup(this, emptyString, emptyString, nullptr, CString("shared-attribute"));
    // An unknown palette name gives -1, which leaves the row without a mark.
    if (CError* err = setAttrInt(CString("active-button"), paletteIndex(getAttrString("palette-name")), true))
        return makeError(err, kPathPalette, 31, fullName, emptyString);
    return nullptr;
}

CError* CSelectorPalette::attrPaletteName(CAttrValue& value)
{
    if (CError* err = setAttrInt(CString("active-button"), paletteIndex(value.getString()), true))
        return makeError(err, kPathPalette, 37, fullName, emptyString);
    return nullptr;
}

CError* CSelectorPalette::selectButton(int32_t index, bool isUserAction)
{
    int32_t before = activeButton;
    if (CError* err = markActiveButton(index))
        return makeError(err, kPathPalette, 44, fullName, emptyString);
    // Only the name of a palette that exists is stored: every editor of the
    // product takes its colours from this setting.
    if (activeButton == before || !isUserAction || activeButton < 0 || activeButton >= paletteNames.getCount())
        return nullptr;
    // The active position is used directly as the index into paletteNames, so the names must stay
    // in the order in which the buttons were made.
    return storeShared(sharedAttribute, paletteNames.get(activeButton));
}

// ---- shared setting -----------------------------------------------------------------------------

CObject* CSelectorSharedAttr::create(CClassInfo* info)
{
    return createObjectOf<CSelectorSharedAttr>(info);
}

void CSelectorSharedAttr::registerAttrs(CClassInfo& info)
{
    CSelector::registerAttrs(info);
    TMB_ATTR(info, CSelectorSharedAttr, "value", attrValue, kLocValue);
}

CError* CSelectorSharedAttr::initChilds()
{
    if (CError* err = CSelector::initChilds())
        return makeError(err, kPathShared, 11, fullName, emptyString);
    sharedAttribute.setup(this, emptyString, emptyString, nullptr, CString("shared-attribute"));
    // Must be read before the next line uses it. With "value-incr" 1, a value of 3 marks button 2,
    // and a click on button 2 stores "3".
    valueIncr = getAttrInt("value-incr");
    if (CError* err = setAttrInt(CString("active-button"), getAttrInt("value") - valueIncr, true))
        return makeError(err, kPathShared, 15, fullName, emptyString);
    return nullptr;
}

CError* CSelectorSharedAttr::attrValue(CAttrValue& value)
{
    // A value below "value-incr" gives a negative position, and one beyond the row matches no
    // button; both clear the mark.
    return setAttrInt(CString("active-button"), value.getInt(0) - valueIncr, true);
}

CError* CSelectorSharedAttr::selectButton(int32_t index, bool isUserAction)
{
    int32_t before = activeButton;
    if (CError* err = markActiveButton(index))
        return makeError(err, kPathShared, 40, fullName, emptyString);
    // Only the value of a button of the row is stored: an index outside the
    // row (an unreadable one reads as -1) clears the mark and stores nothing.
    if (activeButton == before || !isUserAction || activeButton < 0)
        return nullptr;
    return storeShared(sharedAttribute, CString::fromInt(activeButton + valueIncr));
}

} // namespace tmb
