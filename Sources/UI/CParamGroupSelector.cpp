// CParamGroupSelector: selection, validation against the active-groups list
// and the mirror of the selection in the "ui-param-group" parameter.

#include "UI/CParamGroupSelector.h"

#include "Core/CObjectFactory.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace tmb {

namespace {

// The numbers in these locations are fixed literals reported with errors, so they do not follow
// when code in this file moves.
constexpr const char* kFile = "/libtmb/Sources/UI/CParamGroupSelector";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitChilds{kFile, 37};
constexpr CErrorLocation kLocReady{kFile, 41};
constexpr CErrorLocation kLocGroupChange{kFile, 136};
constexpr CErrorLocation kLocGroupIndex{kFile, 147};
constexpr CErrorLocation kLocUpdateCount{kFile, 155};
constexpr CErrorLocation kLocIdChanged{kFile, 169};
constexpr CErrorLocation kLocRegGroupIndex{"/libtmb/Sources/UI/Controls/../CParamGroupSelector", 67};
constexpr CErrorLocation kLocRegUpdateCount{"/libtmb/Sources/UI/Controls/../CParamGroupSelector", 75};

// A function-local static, built on the first call; init hands the same name to both targets as
// event and as command.
const CString& updateGroupCountCommand()
{
    static const CString name("update-group-count");
    return name;
}

} // namespace

CParamGroupSelector::~CParamGroupSelector() = default;

CObject* CParamGroupSelector::create(CClassInfo* info)
{
    return createObjectOf<CParamGroupSelector>(info);
}

void CParamGroupSelector::registerAttrs(CClassInfo& info)
{
    CObject::registerAttrs(info);
    TMB_ATTR(info, CParamGroupSelector, "group-index", attrGroupIndex, kLocRegGroupIndex);
    // This literal must stay equal to updateGroupCountCommand(), or the events bound in init would
    // name a command that is not registered.
    TMB_COMMAND(info, CParamGroupSelector, "update-group-count", onUpdateGroupCount, kLocRegUpdateCount);
}

// The scan runs to the end so that the last ";" wins: "A;B;3" gives 2. "Main;0" gives -1, like
// text that is no number, and isValidGroup refuses both.
int32_t CParamGroupSelector::parseItemValueSuffix(const CString& value)
{
    int32_t last = -1;
    for (int32_t i = 0; i < value.getLength(); ++i)
        if (value.charAt(i) == ';')
            last = i;
    if (last < 0)
        return 0;
    bool ok = false;
    int32_t number = value.substring(last + 1, -1).toInt(0, &ok);
    return ok ? number - 1 : -1;
}

CError* CParamGroupSelector::init()
{
    if (CError* e = CObject::init())
        return passError(e, kLocInit, getFullName());
    // Must precede any use of groupParamId: onUIParamIdChanged compares incoming ids with it and
    // selectGroup writes through it.
    groupParamId = registerUIParamName(CString(".ui-param-group"), true);
    selectedGroup = 0;
    isSelecting = false;
    requestedGroup = 0;
    interfaceClient.setup(this, emptyString, emptyString, this, CString("interface-client"));
    interfaceClient.isRequired = true;
    interfaceClient.bindEvent(updateGroupCountCommand(), updateGroupCountCommand());
    groupList.setup(this, emptyString, updateGroupCountCommand(), this, CString("active-groups-list"));
    groupList.bindEvent(CString("values-changed"), updateGroupCountCommand());
    return nullptr;
}

CError* CParamGroupSelector::initChilds()
{
    if (CError* e = CObject::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    groupList.resolve();
    return passError(sendEvent(CString("group-selector-ready"), false), kLocReady, getFullName());
}

CError* CParamGroupSelector::attrGroupIndex(CAttrValue& value)
{
    return passError(selectGroup(value.getInt(0)), kLocGroupIndex, getFullName());
}

CError* CParamGroupSelector::onUpdateGroupCount()
{
    // Passes requestedGroup, not selectedGroup. With request 3 and a list offering only groups 0
    // and 1, selectGroup falls back to 0 but leaves the request at 3, so a later update that lists
    // group 3 selects it.
    return passError(selectGroup(requestedGroup), kLocUpdateCount, getFullName());
}

CError* CParamGroupSelector::onUIParamIdChanged(const UIParamChangeInfo& info)
{
    if (info.id != groupParamId || !isNameTableMode() || !isUIParamsActive())
        return nullptr;
    CUIParam* param = getUIParamById(groupParamId);
    if (!param)
        return nullptr;
    // The value is rounded to the nearest group number; range and list membership are left to
    // selectGroup.
    int32_t group = roundToInt(param->getValue(0, -1)[0]);
    return passError(selectGroup(group), kLocIdChanged, getFullName());
}

CError* CParamGroupSelector::selectGroup(int32_t group)
{
    // The parameter write and the event below can lead back here. Such a nested call is dropped
    // without an error, and its group is not recorded as a request.
    if (isSelecting)
        return nullptr;
    CValueList* list = groupList.resolve();
    // A group the plug-in cannot have (a list item without a number gives -1)
    // never reaches the bindings: with a list the first listed group is
    // taken, without one nothing changes. The request is not kept.
    const bool valid = isValidGroup(group);
    if (!valid && !list)
        return nullptr;
    // From here on, each way out must clear the flag, or every later selection would be ignored.
    isSelecting = true;
    // Recorded before the list is searched, so a valid group that is not listed now is still
    // remembered.
    if (valid)
        requestedGroup = group;
    if (list) {
        bool listed = false;
        int32_t first = -1;
        for (int32_t i = 0; i < list->texts.getCount(); ++i) {
            int32_t listedGroup = parseItemValueSuffix(list->texts.get(i));
            if (!isValidGroup(listedGroup))
                continue;
            // Keeps the first usable entry as the fallback. For a list offering groups 2 and 3, a
            // request for 5 ends at 2; a list that is empty or has no usable entry ends at 0.
            if (first < 0)
                first = listedGroup;
            if (listedGroup == group) {
                listed = true;
                break;
            }
        }
        if (!listed)
            group = first >= 0 ? first : 0;
    }
    // Compared after the fallback, so a refused request that leads back to the current group
    // writes no parameter and sends no event.
    if (group == selectedGroup) {
        isSelecting = false;
        return nullptr;
    }
    // Set before the parameter write and the event, so that whoever reacts to them already reads
    // the new group from getSelectedGroup.
    selectedGroup = group;
    CEventParams params;
    params.at(CString("index")).setInt(group);
    if (isNameTableMode() && isUIParamsActive()) {
        if (CUIParam* param = getUIParamById(groupParamId)) {
            UIParamValues value;
            value[0] = group;
            param->setValue(0, value, -1);
        }
    }
    // The error is held back until the flag is cleared. A failing listener does not undo the
    // selection.
    CError* e = sendEvent(CString("group-change"), params, false);
    isSelecting = false;
    return passError(e, kLocGroupChange, getFullName());
}

} // namespace tmb
