/*
 * Keeps one compact value field and the group selector on the same channel group, and writes the
 * current channel names into the view's hint. Set-up binds the events of the lists and the
 * selector to commands of this view, then brings field, selector and hint up to date once. A popup
 * result and a group change both end in selectGroup, which updates the field where needed and then
 * the selector; lastGroup and lastIndex hold what the field was last given.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include "Core/CObjectFactory.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlArray.h"

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CSelectorGroupMinimal";
constexpr CErrorLocation kLocIsMinInfrastructure{kPath, 39};
constexpr CErrorLocation kLocUpdate{kPath, 48};
constexpr CErrorLocation kLocUpdateHint{kPath, 57};

} // namespace

CObject* CSelectorGroupMinimal::create(CClassInfo* info)
{
    return createObjectOf<CSelectorGroupMinimal>(info);
}

void CSelectorGroupMinimal::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CSelectorGroupMinimal, "is-min-infrastructure", attrIsMinInfrastructure, kLocIsMinInfrastructure);
    TMB_COMMAND(info, CSelectorGroupMinimal, "update", onUpdate, kLocUpdate);
    TMB_COMMAND(info, CSelectorGroupMinimal, "update-hint", onUpdateHint, kLocUpdateHint);
}

CError* CSelectorGroupMinimal::pass(CError* err, int32_t line)
{
    return makeError(err, kPath, line, fullName, emptyString);
}

CError* CSelectorGroupMinimal::initChilds()
{
    if (CError* err = CView::initChilds())
        return pass(err, 70);
    // Taken before onUpdateHint writes its result into the same attribute; later hints are built
    // from this copy, because the attribute has lost its "%s" by then.
    hintTemplate = getAttrString("hint");
    channelList.setup(this, emptyString, emptyString, nullptr, CString("audio-channel-list"));
    channelList.isRequired = true;
    // Channel changes touch the hint alone, while changes of the group list or the selector run
    // "update" and so selectGroup.
    channelList.bindEvent(CString("values-changed"), CString("update-hint"));
    groupList.setup(this, emptyString, emptyString, nullptr, CString("audio-group-list"));
    groupList.isRequired = true;
    groupList.bindEvent(CString("values-changed"), CString("update"));
    groupSelector.setup(this, emptyString, emptyString, nullptr, CString("group-selector"));
    groupSelector.isRequired = true;
    groupSelector.bindEvent(CString("group-change"), CString("update"));
    // No list index is -1, so the first selectGroup finds a difference and fills the field even
    // for group 0 at index 0.
    lastGroup = -1;
    lastIndex = -1;
    int32_t group = 0;
    if (CError* err = currentGroup(group))
        return pass(err, 85);
    if (CError* err = selectGroup(group))
        return pass(err, 87);
    if (CError* err = onUpdateHint())
        return pass(err, 89);
    return nullptr;
}

CError* CSelectorGroupMinimal::resolveGroupSelector(CParamGroupSelector*& selector, int32_t line)
{
    selector = groupSelector.resolve();
    if (!selector)
        return makeError(nullptr, kPath, line, fullName,
                         "@tmbstr_CSelectorGroupMinimal_NoGroupSelector Name attribute '%1' names no channel-group "
                         "selector.",
                         CString("group-selector"));
    return nullptr;
}

CError* CSelectorGroupMinimal::currentGroup(int32_t& group)
{
    CParamGroupSelector* selector = nullptr;
    if (CError* err = resolveGroupSelector(selector, 95))
        return err;
    group = selector->getSelectedGroup();
    return nullptr;
}

CError* CSelectorGroupMinimal::selectGroup(int32_t group)
{
    CControlArray* field = nullptr;
    if (CError* err = findObjectByAttr<CControlArray>(&field, CString("value-selector"), true))
        return pass(err, 110);
    // Index 0 also stands for a group that no item carries and for an absent list.
    int32_t index = 0;
    if (CValueList* list = groupList.resolve())
        for (int32_t i = 0; i < list->getCount(); ++i)
            if (CParamGroupSelector::parseItemValueSuffix(list->getText(i)) == group) {
                index = i;
                break;
            }
    // Both are compared because two groups the list lacks share index 0, and a reordered list can
    // move the same group to another index.
    if (index != lastIndex || group != lastGroup) {
        // Stored first: the field hands the result back to this view.
        lastIndex = index;
        lastGroup = group;
        CString shown(";");
        shown.append(CString::fromInt(group));
        CEventParams params;
        params.at(CString("index")).setInt(index);
        params.at(CString("object-value-string")).setString(shown);
        // Handlers of this event may destroy the view, so no member is touched afterwards until
        // the guard reports it alive.
        CViewGuard guard(this);
        if (CError* err = field->runEvent(CString("popup-result"), params))
            return traceAfter(err, guard, kPath, 125);
        if (!guard.alive())
            return nullptr;
    }
    // Reached even when the field needed no change, so the selector is brought to the group in
    // either case.
    CParamGroupSelector* selector = nullptr;
    if (CError* err = resolveGroupSelector(selector, 130))
        return err;
    if (CError* err = selector->selectGroup(group))
        return pass(err, 135);
    return nullptr;
}

CError* CSelectorGroupMinimal::onPopupResult(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = CView::onPopupResult(params))
        return traceAfter(err, guard, kPath, 140);
    if (!guard.alive())
        return nullptr;
    CAttrValue* chosen = params.findValue(CString("object-value-string"));
    CString text = chosen ? chosen->getString() : CString();
    if (CError* err = selectGroup(CParamGroupSelector::parseItemValueSuffix(text)))
        return pass(err, 146);
    return nullptr;
}

// Reads the group from the selector and passes it to selectGroup, which looks up the item's index
// anew; this covers both a new selection and a changed list.
CError* CSelectorGroupMinimal::onUpdate()
{
    int32_t group = 0;
    if (CError* err = currentGroup(group))
        return pass(err, 150);
    if (CError* err = selectGroup(group))
        return pass(err, 152);
    return nullptr;
}

CError* CSelectorGroupMinimal::attrIsMinInfrastructure(CAttrValue& value)
{
    // A text that is no boolean counts as false: the compact field hides.
    if (CError* err = setAttrInt(CString("is-hidden"), value.getBool(false) ? 0 : 1, true))
        return pass(err, 160);
    return nullptr;
}

CError* CSelectorGroupMinimal::onUpdateHint()
{
    CValueList* list = channelList.resolve();
    // Without a list the present hint stays as it is.
    if (!list)
        return nullptr;
    CString names;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        if (i > 0)
            names.append(", ");
        names.append(list->getValue(i));
    }
    if (names.isEmpty())
        names = CString("N/A");
    // Each "%s" in turn; the search goes on after the inserted names, so a
    // "%s" inside a channel name stays as it is.
    CString text;
    const int32_t n = hintTemplate.getLength();
    int32_t from = 0;
    // In "In: %s" the "%" is found at 4, "In: " and the names are appended and from becomes 6. A
    // "%" before another character is passed over and copied with the next piece, so "%%s" gives
    // "%" and the names. A lone "%" at the very end stops the loop and is left to the final
    // append.
    for (int32_t at = hintTemplate.findChar('%', 0); at >= 0 && at + 1 < n; at = hintTemplate.findChar('%', at + 1)) {
        if (hintTemplate.charAt(at + 1) != 's')
            continue;
        text.append(hintTemplate.substring(from, at - from));
        text.append(names);
        from = at + 2;
        at = from - 1;
    }
    // Whatever follows the last "%s", or the whole template when it has none.
    text.append(hintTemplate.substring(from, n - from));
    if (CError* err = setAttr(CString("hint"), text, true))
        return pass(err, 180);
    if (CWindowSharedData* shared = getWindowSharedData())
        if (CError* err = shared->refreshHintView())
            return pass(err, 183);
    return nullptr;
}

} // namespace tmb
