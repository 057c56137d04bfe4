// CValueListAudio: modes, sources and readiness, and the items of every mode
// except the routing labels (CValueListAudioRouting.cpp).

#include "UI/CValueListAudio.h"

#include "Core/CObjectFactory.h"
#include "Core/NumberText.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"

#include <cstring>
#include <string>

namespace tmb {

namespace {

// Turns channel groups, inputs, outputs and parameter states into list entries. init() reads the
// mode, notes which sources the list needs, binds to the interface client or group selector and
// creates the parameter children. Children registered through performRegisterUIParam() are filed
// in uiParams under a source id, and their activity and value callbacks lead to rebuild(). During
// a rebuild collectValues() empties the list while isReady() is false, and otherwise fills it by
// mode, reading the children through sourceText(), sourceNumber() and sourceRows(). Required ids
// are noted before children are created, because readiness is judged against them.
constexpr const char* kFile = "/libtmb/Sources/UI/CValueListAudio";
constexpr CErrorLocation kLocInit{kFile, 21};
constexpr CErrorLocation kLocInvalidMode{kFile, 45};
constexpr CErrorLocation kLocNoClient{kFile, 63};
constexpr CErrorLocation kLocInvalidLabelMode{kFile, 83};
constexpr CErrorLocation kLocCreateSource{kFile, 131};
constexpr CErrorLocation kLocRegShowAll{kFile, 98};
constexpr CErrorLocation kLocRegValueCount{kFile, 106};
constexpr CErrorLocation kLocRegGroupChange{kFile, 114};
constexpr CErrorLocation kLocShowAll{kFile, 218};
constexpr CErrorLocation kLocValueCount{kFile, 226};
constexpr CErrorLocation kLocGroupChange{kFile, 236};
constexpr CErrorLocation kLocActivity{kFile, 275};
constexpr CErrorLocation kLocChanged{kFile, 283};
constexpr CErrorLocation kLocRouting{kFile, 331};

// More states than a popup can show are not listed.
constexpr int32_t kMaxEnumItems = 4096;
// The enumeration end that stands for "no states".
constexpr int32_t kNoEnumEnd = 8388608;

// The position of a name is its Mode value ("manual" is 0, "audio-param-values" is 9), so the
// order has to follow the enum. init() passes the length, 10, by hand; a new mode needs an entry
// here, an enum value and that number raised.
const char* const kModeNames[] = {"manual",    "audio-groups",         "audio-curgroup",   "audio-channels",
                                  "audio-ins", "audio-min-max",        "audio-outs",       "audio-routing-labels",
                                  "audio-enum-value", "audio-param-values"};
// Positions are RoutingLabelMode values, under the same rule as the table above; init() passes the
// length as 6.
const char* const kLabelModeNames[] = {"full",          "active-channels",            "active-channel-names",
                                       "active-groups", "active-groups-with-channels", "active-group-per-channel"};

// Ties a source id to the child name it registers under and to the object path its child is bound
// to. An empty path means there is no fixed bridge: for SourceValue, init() takes the path from
// the "bridge" attribute instead.
struct SourceRow {
    int32_t id;
    const char* childName;
    const char* bridgePath;
};
// Ids are not positions, since the enum jumps from 3 to 6, so rows are found by id and may stand
// in any order.
const SourceRow kSources[] = {
    {CValueListAudio::SourceGrouping, "ui-param-grouping", "ui.grouping-bridge"},
    {CValueListAudio::SourceGroupNames, "ui-param-group-names", "ui.group-names-bridge"},
    {CValueListAudio::SourceInChannelNames, "ui-param-in-channel-names", "ui.in-channel-names-bridge"},
    {CValueListAudio::SourceInRouting, "ui-param-in-routing", "ui.in-routing-bridge"},
    {CValueListAudio::SourceMSPairs, "ui-param-ms-pairs", "ui.ms-pairs-bridge"},
    {CValueListAudio::SourceSidechain, "ui-param-sidechain", "ui.sidechain-bridge"},
    {CValueListAudio::SourceChannelMute, "ui-param-channel-mute", "ui.sidechain-mute-bridge"},
    {CValueListAudio::SourceValue, "ui-param-value", ""},
    {CValueListAudio::SourceGroupColor, "ui-param-group-color", ""},
};

// Returns null for an id without a row. init() and createSource() use the result directly, so an
// id passed to them must have its row in kSources.
const SourceRow* sourceRow(int32_t id)
{
    for (const SourceRow& row : kSources)
        if (row.id == id)
            return &row;
    return nullptr;
}

// The index found is cast-free enum data: callers store it straight into mode or routingLabelMode.
// -1 means no name matched, which init() reports as an error.
int32_t indexOfName(const CString& text, const char* const* names, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (text.equals(names[i]))
            return i;
    return -1;
}

} // namespace

CValueListAudio::~CValueListAudio()
{
    // Drops the map entries without deleting the parameters they point to, which are children of
    // this object and not owned by the map.
    uiParams.clear();
}

CObject* CValueListAudio::create(CClassInfo* info)
{
    return createObjectOf<CValueListAudio>(info);
}

void CValueListAudio::registerAttrs(CClassInfo& info)
{
    // The "group-change" command registered below is the one bindGroupSelector() names as the
    // receiver of the selector's event; the two texts have to stay equal.
    CValueList::registerAttrs(info);
    TMB_ATTR(info, CValueListAudio, "routing-label-show-all-groups", attrRoutingLabelShowAllGroups,
             kLocRegShowAll);
    TMB_ATTR(info, CValueListAudio, "value-count", attrValueCount, kLocRegValueCount);
    TMB_COMMAND(info, CValueListAudio, "group-change", onGroupChange, kLocRegGroupChange);
}

// ---- initialisation --------------------------------------------------------------------------

CError* CValueListAudio::init()
{
    if (CError* e = CValueList::init())
        return passError(e, kLocInit, getFullName());
    const CString& modeText = getAttrString(CString("mode"));
    mode = indexOfName(modeText, kModeNames, 10);
    if (mode < 0) {
        // The mode is put back to a valid value before the error is returned, so a later
        // collectValues() never switches on -1.
        mode = ModeManual;
        return makeError(nullptr, kLocInvalidMode, getFullName(),
                         "@tmbstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1", modeText);
    }
    hideReserve = getAttrBool(CString("is-hide-reserve"));

    // First pass: settings, required sources and event bindings. Children are created in the
    // second switch, so a source that registers or changes activity meanwhile is measured against
    // the full set of requirements.
    switch (mode) {
    case ModeCurrentGroup:
        addRequiredParam(SourceGroupNames);
        bindGroupSelector();
        break;
    // No source is required here: without a "bridge" the steps come from min-value and max-value.
    // A parameter that does register must still be active, because isReady() checks every
    // registered source.
    case ModeMinMax: {
        format = getAttrString(CString("format"));
        maxValue = getAttrDouble(CString("max-value"));
        minValue = getAttrDouble(CString("min-value"));
        const CString& id = getAttrString(CString("format-id"));
        // 1 and 2 are handed to the bridge as its format. Any other text gives -1, which makes
        // collectSteps() take the parameter's own element texts instead of formatting positions in
        // the range.
        formatId = id.equals("knob-circle") ? 1 : (id.equals("automation-string") || id.equals("normal")) ? 2 : -1;
        break;
    }
    case ModeEnumValue:
    case ModeParamValues:
        // Required even when "bridge" is empty and no child is created below; the list then stays
        // empty until a parameter named "ui-param-value" registers.
        addRequiredParam(SourceValue);
        break;
    case ModeGroups:
    case ModeChannels:
    case ModeInputs:
    case ModeOutputs:
    case ModeRoutingLabels: {
        // These modes depend on the client's counts, so a client that cannot be resolved during
        // initialisation is an error rather than an empty list.
        interfaceClient.setup(this, CString("ui.interface-client"), emptyString, this, emptyString);
        interfaceClient.isRequired = true;
        if (!interfaceClient.resolve())
            return makeError(nullptr, kLocNoClient, getFullName(),
                             "@tmbstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate interface "
                             "client.");
        // Each count event bound below runs this object's "update-values" command. A mode listens
        // to the event for the count it loops over, so a change of channels or groups reaches the
        // list without polling.
        const CString updateValues("update-values");
        if (mode == ModeGroups) {
            addRequiredParam(SourceGroupNames);
            interfaceClient.bindEvent(CString("update-group-count"), updateValues);
        } else if (mode == ModeChannels) {
            interfaceClient.bindEvent(CString("update-internal-channel-count"), updateValues);
        } else if (mode == ModeInputs || mode == ModeOutputs) {
            interfaceClient.bindEvent(CString("update-io-channel-counts"), updateValues);
        } else {
            // These four match the sources created unconditionally below. The pair, side-chain and
            // mute sources are left out because their bridges may not exist; once registered, they
            // too hold the list back while inactive.
            addRequiredParam(SourceInRouting);
            addRequiredParam(SourceGroupNames);
            addRequiredParam(SourceInChannelNames);
            addRequiredParam(SourceGrouping);
            const CString& labelText = getAttrString(CString("routing-label-mode"));
            routingLabelMode = indexOfName(labelText, kLabelModeNames, 6);
            if (routingLabelMode < 0) {
                routingLabelMode = LabelsFull;
                return makeError(nullptr, kLocInvalidLabelMode, getFullName(),
                                 "@tmbstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label mode "
                                 "specified: %1",
                                 labelText);
            }
            // The two group modes list groups whatever is selected, so they start with
            // currentGroup at -1. buildRoutingLabels() binds the selector later if the current
            // group has to be marked.
            if (routingLabelMode != LabelsActiveGroups && routingLabelMode != LabelsActiveGroupsWithChannels)
                bindGroupSelector();
            interfaceClient.bindEvent(CString("update-io-channel-counts"), updateValues);
        }
        break;
    }
    default:
        break;
    }

    // Second pass: creates the children. e stays null for modes that need none, such as
    // "audio-channels", which reads the client alone.
    CError* e = nullptr;
    switch (mode) {
    case ModeGroups:
    case ModeCurrentGroup:
        e = createSource(SourceGroupNames, CString(sourceRow(SourceGroupNames)->bridgePath), false);
        break;
    case ModeInputs:
        e = createSource(SourceInChannelNames, CString(sourceRow(SourceInChannelNames)->bridgePath), false);
        break;
    case ModeMinMax:
    case ModeEnumValue:
    case ModeParamValues: {
        const CString& bridgePath = getAttrString(CString("bridge"));
        // Without a bridge path there is nothing to bind a child to, and the list falls back on
        // what the mode does without a source. The value child also receives this list's
        // "group-selector" text.
        if (!bridgePath.isEmpty())
            e = createSource(SourceValue, bridgePath, true);
        break;
    }
    case ModeRoutingLabels: {
        const int32_t always[] = {SourceInChannelNames, SourceGroupNames, SourceGrouping, SourceInRouting};
        // The loop creates nothing more after the first failure, so the error returned is the
        // first one.
        for (int32_t id : always)
            if (!e)
                e = createSource(id, CString(sourceRow(id)->bridgePath), false);
        // Created only if an object exists at the bridge path, so a plug-in without pairs,
        // side-chain or mutes still gets its labels.
        const int32_t optional[] = {SourceMSPairs, SourceSidechain, SourceChannelMute};
        for (int32_t id : optional) {
            CString path(sourceRow(id)->bridgePath);
            if (!e && findObject(path))
                e = createSource(id, path, false);
        }
        break;
    }
    default:
        break;
    }
    return passError(e, kLocCreateSource, getFullName());
}

// The overrides replace attributes of the "ui-param-tag" template for this one child. Its name
// comes from kSources and is how performRegisterUIParam() recognises it; the local pointer is not
// kept, as uiParams is filled on registration.
CError* CValueListAudio::createSource(int32_t id, const CString& bridgePath, bool withSelector)
{
    CAttrValueMap overrides;
    overrides.at(CString("bridge")).setString(bridgePath);
    if (withSelector)
        overrides.at(CString("group-selector")).setString(getAttrString(CString("group-selector")));
    CUIParam* child = nullptr;
    return createChild<CUIParam>(&child, getAttrString(CString("ui-param-tag")), CString(sourceRow(id)->childName),
                                 true, &overrides, nullptr);
}

// Reads the selector's group once, since the bound event reports later changes. It writes
// currentGroup directly and does not rebuild: buildRoutingLabels() calls it in the middle of a
// rebuild, where going through onGroupChange() would start another. An unresolved selector leaves
// -1, no group.
void CValueListAudio::bindGroupSelector()
{
    groupSelector.setup(this, emptyString, emptyString, this, CString("group-selector"));
    groupSelector.isRequired = true;
    groupSelector.bindEvent(CString("group-change"), CString("group-change"));
    CParamGroupSelector* selector = groupSelector.resolve();
    currentGroup = selector ? selector->selectedGroup : -1;
}

// ---- attributes and commands -------------------------------------------------------------------

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue& value)
{
    bool show = value.getBool(false);
    // Setting the value already held returns early, which saves reading all sources again for an
    // unchanged list.
    if (show == showAllGroups)
        return nullptr;
    showAllGroups = show;
    return passError(rebuild(), kLocShowAll, getFullName());
}

CError* CValueListAudio::attrValueCount(CAttrValue& value)
{
    int32_t count = value.getInt(0);
    // The initial count is 0, so setting 0 first does nothing; changing from 5 to 0 rebuilds and
    // leaves no steps.
    if (count == valueCount)
        return nullptr;
    valueCount = count;
    return passError(rebuild(), kLocValueCount, getFullName());
}

// The event carries the index as text. A readable -1 is accepted as "no group": going from group 2
// to -1 rebuilds, and "audio-curgroup" then shows "?".
CError* CValueListAudio::onGroupChange(CEventParams& params)
{
    bool ok = false;
    int32_t index = params.at(CString("index")).getString().toInt(-1, &ok);
    // A group number that cannot be read is refused; the list keeps its group.
    if (!ok || index == currentGroup)
        return nullptr;
    currentGroup = index;
    return passError(rebuild(), kLocGroupChange, getFullName());
}

// ---- sources ---------------------------------------------------------------------------------

void CValueListAudio::performRegisterUIParam(CUIParam* param)
{
    // A parameter whose name is not in kSources is ignored. Registering a second parameter under a
    // known name replaces the first in its entry. No rebuild starts here.
    const CString& name = param->getAttrString(CString("name"));
    for (const SourceRow& row : kSources) {
        if (!name.equals(row.childName))
            continue;
        uiParams.findOrInsert(row.id)->value.param = param;
        // The entry exists before isActive() is called, and is looked up again afterwards, so
        // nothing depends on the node staying in place during that call.
        bool active = param->isActive();
        if (auto* node = uiParams.find(row.id))
            node->value.active = active;
        return;
    }
}

// Two separate conditions: a required source may not be missing, and a registered one may not be
// inactive, required or not. With neither kind present, as in "audio-outs", the result is true at
// once.
bool CValueListAudio::isReady() const
{
    for (int32_t id : requiredParamIds)
        if (!uiParams.find(id))
            return false;
    for (auto* node = uiParams.firstNode(); node; node = uiParams.next(node))
        if (!node->value.active)
            return false;
    return true;
}

// Rebuilds when readiness as a whole flips, not for each source. With three of four sources
// active, activating the fourth fills the list; if two are inactive and a third goes inactive, the
// list is already empty and nothing is rebuilt.
void CValueListAudio::setSourceActive(CUIParam* param, bool active)
{
    for (int32_t id : requiredParamIds)
        if (!uiParams.find(id)) {
            paramsActive = false;
            return;
        }
    // The old state has to be taken before the flag is written below, otherwise both sides of the
    // comparison would describe the new state.
    bool before = true;
    for (auto* node = uiParams.firstNode(); node; node = uiParams.next(node))
        before = before && node->value.active;
    for (auto* node = uiParams.firstNode(); node; node = uiParams.next(node))
        if (node->value.param == param)
            node->value.active = active;
    paramsActive = isReady();
    // The activity callbacks return void, so an error from the rebuild cannot be passed up and is
    // logged instead.
    if (paramsActive != before)
        logAndDropError(passError(rebuild(), kLocActivity, getFullName()));
}

void CValueListAudio::onUIParamActivated(CUIParam* param)
{
    setSourceActive(param, true);
}

void CValueListAudio::onUIParamDeactivated(CUIParam* param)
{
    setSourceActive(param, false);
}

// The changed element range is ignored and the whole list is assembled again, because one value
// can affect several entries, as a routing change does with paired channels.
CError* CValueListAudio::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    return passError(rebuild(), kLocChanged, getFullName());
}

CUIParam* CValueListAudio::source(int32_t id) const
{
    auto* node = uiParams.find(id);
    return node ? node->value.param : nullptr;
}

// Stricter than source(): used for optional sources, where a true result also guarantees that
// source() is not null.
bool CValueListAudio::isSourceActive(int32_t id) const
{
    auto* node = uiParams.find(id);
    return node && node->value.active && node->value.param;
}

// A source that is not registered gives an empty text, which the callers for names turn into "?".
// Activity is not checked, as collectValues() has already done so for the whole list.
CString CValueListAudio::sourceText(int32_t id, int32_t element, int32_t displayMode)
{
    CString text;
    if (CUIParam* param = source(id))
        param->getText(element, text, displayMode, -1, 0);
    return text;
}

// Parameter values are doubles, so they are rounded to whole numbers. A missing source reads as 0,
// which means "none" in the one-based routing and pair numbers.
int32_t CValueListAudio::sourceNumber(int32_t id, int32_t element)
{
    CUIParam* param = source(id);
    return param ? roundToInt(param->getValue(element, -1)[0]) : 0;
}

// 0 for a missing source, so loops over its rows do not run.
int32_t CValueListAudio::sourceRows(int32_t id)
{
    CUIParam* param = source(id);
    return param ? param->getRowCount(-1) : 0;
}

// ---- items -----------------------------------------------------------------------------------

CError* CValueListAudio::collectValues(CStringArray& list)
{
    // Judged afresh on each rebuild, since registration and group or count events do not go
    // through setSourceActive().
    paramsActive = isReady();
    if (!paramsActive) {
        // Clears the list being rebuilt rather than adding nothing to it, so an empty entry or
        // manual items put in earlier do not remain either.
        list.clear();
        return nullptr;
    }
    const CString unknown("?");
    // Modes that never set up the client have no owner in the target, and resolving is skipped for
    // them. The loops below test client, so a lost client gives no items instead of a failure.
    CAudioInterfaceClient* client = interfaceClient.owner ? interfaceClient.resolve() : nullptr;
    switch (mode) {
    case ModeManual:
        return CValueList::collectValues(list);
    // The names the user gave (groups, inputs) are shown as typed, in the
    // marked-up texts of the views that list them.
    case ModeGroups:
        for (int32_t g = 0; client && g < client->groupCount; ++g) {
            CString name = sourceText(SourceGroupNames, g);
            list.append(name.isEmpty() ? unknown : CTextWrapper::literal(name));
        }
        break;
    case ModeCurrentGroup: {
        // This mode yields exactly one item: "?" stands for no group as well as for a group
        // without a name.
        CString name = currentGroup >= 0 ? sourceText(SourceGroupNames, currentGroup) : CString();
        list.append(name.isEmpty() ? unknown : CTextWrapper::literal(name));
        break;
    }
    case ModeChannels:
        for (int32_t k = 0; client && k < client->internalChannelCount; ++k) {
            CString letter(" ");
            // 65 is the character code of "A", so channel 0 gives "A" and channel 2 gives "C". The
            // routing labels compute their letters the same way; both have to agree for a channel
            // to be recognisable.
            letter.setCharAt(0, (uint32_t)(65 + k) & 0xFF);
            list.append(letter);
        }
        break;
    case ModeInputs: {
        // Side-chain inputs are the last s of the n inputs. With n = 4 and s = 2, inputs 0 and 1
        // appear plain and inputs 2 and 3 in parentheses; an unnamed one among these reads "(?)".
        const int32_t n = client ? client->inputChannelCount : 0;
        const int32_t s = client ? client->sidechainChannelCount : 0;
        for (int32_t i = 0; i < n; ++i) {
            CString name = CTextWrapper::literal(sourceText(SourceInChannelNames, i));
            if (name.isEmpty())
                name = unknown;
            if (i >= n - s) {
                CString enclosed("(");
                enclosed.append(name);
                enclosed.append(CString(")"));
                name = enclosed;
            }
            list.append(name);
        }
        break;
    }
    case ModeMinMax:
        collectSteps(list);
        break;
    case ModeOutputs:
        // Counts from 1 because the number is shown: two outputs give OUT1 and OUT2.
        for (int32_t j = 1; client && j <= client->outputChannelCount; ++j) {
            CString name("OUT");
            name.append(CString::fromInt(j));
            list.append(name);
        }
        break;
    case ModeRoutingLabels:
        return passError(buildRoutingLabels(list), kLocRouting, getFullName());
    case ModeEnumValue:
        collectEnumStates(list);
        break;
    case ModeParamValues:
        for (int32_t e = 0; e < sourceRows(SourceValue); ++e)
            list.append(sourceText(SourceValue, e, 1));
        break;
    default:
        break;
    }
    return nullptr;
}

// Produces one text per step in one of three ways: the parameter's element texts when formatId is
// -1, the bridge's text for a normalized position, or, without a parameter, a number from the
// range. A count of zero or less gives nothing.
void CValueListAudio::collectSteps(CStringArray& list)
{
    const int32_t n = valueCount;
    CUIParam* value = source(SourceValue);
    for (int32_t m = 0; m < n; ++m) {
        // Spreads the steps over 0 to 1 with both ends included: five steps give 0, 0.25, 0.5,
        // 0.75 and 1. A single step sits in the middle, which also avoids dividing by zero.
        const double t = n == 1 ? 0.5 : (double)m / (double)(n - 1);
        CString text;
        if (value && formatId == -1) {
            text = sourceText(SourceValue, m);
        } else if (value) {
            if (CParamBridge* bridge = value->getBridge())
                bridge->formatNormalized(text, t, 0, formatId);
        } else {
            // With min-value 0, max-value 10 and five steps, the numbers are 0, 2.5, 5, 7.5 and
            // 10.
            const double number = minValue + t * (maxValue - minValue);
            std::string pattern = format.toLatin1();
            // The pattern comes from the document, so its conversions are counted before a double
            // is applied to it; a different number or kind of conversion would not match the one
            // argument.
            if (doubleFormatConversions(pattern) == 1) {
                // A template with one floating-point conversion ("%1.0f",
                // "%.2f dB"), at most 63 characters.
                std::string step = formatNumber(pattern, number);
                if (step.size() > 63)
                    step.resize(63);
                text = CString(step.c_str());
            } else {
                // A format the list cannot apply safely shows the number.
                text = CString::fromDouble(number, 0);
            }
        }
        // Appended even when empty, as when the parameter has no bridge, so that item m keeps
        // standing for step m.
        list.append(text);
    }
}

void CValueListAudio::collectEnumStates(CStringArray& list)
{
    CUIParam* value = source(SourceValue);
    if (!value)
        return;
    // In index mode the bounds are element numbers from the attributes and each text is that
    // element's. Otherwise they are replaced by the parameter's own minimum and maximum, and each
    // text is that of a plain value.
    const bool indexMode = getAttrBool(CString("is-enum-index-mode"));
    int32_t first = getAttrInt(CString("enum-min-index"));
    int32_t last = getAttrInt(CString("enum-max-index"));
    if (!indexMode) {
        first = roundToInt(value->getMinValue(0));
        last = roundToInt(value->getMaxValue(0));
    }
    // A range with a single state lists nothing, since there is no choice to offer. The
    // subtraction is done in 64 bits because bounds of opposite sign could overflow 32.
    if (last == kNoEnumEnd || (int64_t)last - first < 1)
        return;
    // A range of 0 to 10000 is cut to 0 to 4095, which is 4096 items. The sum cannot overflow, as
    // it stays below the old last.
    if ((int64_t)last - first >= kMaxEnumItems)
        last = first + kMaxEnumItems - 1;
    CParamBridge* bridge = value->getBridge();
    const CString reserve("Reserve");
    bool numeric = false;
    for (int32_t v = first; v <= last; ++v) {
        CString text;
        if (indexMode) {
            list.append(sourceText(SourceValue, v));
            continue;
        }
        if (numeric) {
            // The empty entry at the front takes the place of state 0, so listing "0" as well
            // would show it twice.
            if (v == 0 && addEmptyValue)
                continue;
            text = CString::fromInt(v);
            if (!separatorChar.isEmpty() && addEmptyValue) {
                // With ";" as separator, state 3 becomes "3;3": the list shows the part before the
                // last separator, and the number stays readable in texts.
                text.append(separatorChar);
                text.append(CString::fromInt(v));
            }
            list.append(text);
            continue;
        }
        if (bridge)
            bridge->formatPlain(text, v, 0, 0);
        // A first state called "Reserve" switches the whole list to plain numbers. Stepping v back
        // lets the loop visit the first state again in the numeric branch: for 0 to 3, v goes to
        // -1, returns to 0, and the items are 0, 1, 2, 3, or 1, 2, 3 after an empty entry.
        if (v == first && text == reserve) {
            numeric = true;
            --v;
            continue;
        }
        // Ends the list instead of skipping one state, so states after the first reserved one are
        // not shown either. A reserved first state never gets here, as it has already chosen
        // numbers.
        if (hideReserve && text == reserve)
            break;
        list.append(text);
    }
}

} // namespace tmb
