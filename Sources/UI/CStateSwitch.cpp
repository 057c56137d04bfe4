// CStateSwitch: registration of the states, the condition language, the
// choice of the states that hold and their application.

#include "UI/CStateSwitch.h"

#include "Core/CObjectFactory.h"
#include "Core/CStringArray.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CStateSwitch";
constexpr CErrorLocation kLocInitChilds{kFile, 15};
constexpr CErrorLocation kLocRegister{kFile, 31};
constexpr CErrorLocation kLocFirstEvaluation{kFile, 32};
constexpr CErrorLocation kLocChanged{kFile, 66};
constexpr CErrorLocation kLocCondGroupsEmpty{kFile, 86};
constexpr CErrorLocation kLocCondsEmpty{kFile, 105};
constexpr CErrorLocation kLocNoDefBridge{kFile, 125};
constexpr CErrorLocation kLocBadSyntax{kFile, 140};
constexpr CErrorLocation kLocValuesEmpty{kFile, 176};
constexpr CErrorLocation kLocNotNotAllowed{kFile, 186};
constexpr CErrorLocation kLocInvalidValue{kFile, 197};
constexpr CErrorLocation kLocBind{kFile, 202};
constexpr CErrorLocation kLocBridgeLookup{kFile, 239};
constexpr CErrorLocation kLocCreateParam{kFile, 248};
constexpr CErrorLocation kLocTagCreate{kFile, 452};
constexpr CErrorLocation kLocApplyTag{kFile, 473};
constexpr CErrorLocation kLocApplyTarget{kFile, 489};
constexpr CErrorLocation kLocApplyAttrs{kFile, 504};
constexpr CErrorLocation kLocApplyDefault{kFile, 553};
constexpr CErrorLocation kLocApplyState{kFile, 559};
constexpr CErrorLocation kLocNoStateAttrs{kFile, 359};
constexpr CErrorLocation kLocReservedName{kFile, 376};
constexpr CErrorLocation kLocBuild{kFile, 390};
constexpr CErrorLocation kLocRegisterChild{kFile, 421};

// The pieces of a text cut at a character, empty pieces dropped.
void cut(const CString& text, char separator, CStringArray& pieces)
{
    text.split(pieces, separator, true);
}

int32_t findCharFrom(const CString& text, uint32_t c, int32_t start)
{
    for (int32_t i = start; i < text.getLength(); ++i)
        if (text.charAt(i) == c)
            return i;
    return -1;
}

// registerState reads if, state-attrs, state-tag and state-target as its own settings, so a state
// may not also pass these names on as attributes for its targets.
bool isReservedName(const CString& name)
{
    static const char* const reserved[] = {"full-name", "if", "state-attrs", "state-tag", "state-target"};
    for (const char* r : reserved)
        if (name.equals(r))
            return true;
    return false;
}

} // namespace

CStateSwitch::~CStateSwitch()
{
    params.clear();
    targets.release();
    states.release();
}

CObject* CStateSwitch::create(CClassInfo* info)
{
    return createObjectOf<CStateSwitch>(info);
}

// ---- loading ---------------------------------------------------------------------------------

CError* CStateSwitch::initChilds()
{
    if (CError* e = CObject::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    CStringArray paths;
    getAttrString(CString("target")).split(paths, ' ', true);
    for (int32_t i = 0; i < paths.getCount(); ++i) {
        CTarget<CObject*>* target = newPooled<CTarget<CObject*>>();
        targets.append(target);
        target->setup(this, paths.get(i), emptyString, nullptr, emptyString);
        target->isRequired = true;
    }
    // This has to be read before registerState, because parseCondition falls back to it for
    // conditions that name no bridge.
    defaultBridgeName = getAttrString(CString("bridge"));
    if (CError* e = registerState(this))
        return passError(e, kLocRegister, getFullName());
    // Forced, since isLoaded is still false and evaluate would otherwise return at once. The flag
    // is set only after this first run, so a parameter reporting a change during loading cannot
    // apply states while some are not yet registered.
    if (CError* e = evaluate(true))
        return passError(e, kLocFirstEvaluation, getFullName());
    isLoaded = true;
    return nullptr;
}

// Walks the whole subtree from the switch itself and turns ui:state-data objects into states;
// other objects are only passed through. The order of the walk becomes the order of states, and so
// the order in which evaluate applies them.
CError* CStateSwitch::registerState(CObject* object)
{
    if (object->tag.equals("ui:state-data")) {
        CString condition = object->getAttrString(CString("if"));
        CString tag = object->getAttrString(CString("state-tag"));
        CString targetText = object->getAttrString(CString("state-target"));
        CStringArray names;
        object->getAttrString(CString("state-attrs")).split(names, ' ', false);
        if (names.getCount() == 0 && tag.isEmpty())
            return makeError(nullptr, kLocNoStateAttrs, getFullName(),
                             "@tmbstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag are "
                             "empty in %1",
                             object->getFullName());
        // Names are checked and values read before a state is created, so a reserved name leaves
        // no half-filled state behind.
        CAttrValueMap collected;
        for (int32_t i = 0; i < names.getCount(); ++i) {
            const CString& name = names.get(i);
            if (isReservedName(name))
                return makeError(nullptr, kLocReservedName, getFullName(),
                                 "@tmbstr_CStateSwitch_registerState_ReservedStateName Reserved attribute name "
                                 "specified in state-attrs in %1",
                                 object->getFullName());
            collected.at(name).setText(object->getAttrString(name));
        }
        // Without a condition the data goes into the single defaultState. Several such objects
        // merge: a later non-empty tag replaces the earlier one, and the same attribute for the
        // same target text takes the later value.
        SwitchState* state = &defaultState;
        if (!condition.isEmpty()) {
            state = newPooled<SwitchState>();
            states.append(state);
            if (CError* e = buildExpression(condition, *state))
                return passError(e, kLocBuild, getFullName());
        }
        if (!tag.isEmpty())
            state->tag = tag;
        for (auto* node = collected.firstNode(); node; node = collected.next(node)) {
            CAttrValueMap& attrs = state->targetAttrs.findOrInsert(targetText)->value;
            attrs.at(node->key).setText(node->value.getString());
        }
    }
    // Children of a state are registered too, as states of their own; they do not inherit the
    // condition above them.
    for (int32_t i = 0; i < object->getChildCount(); ++i)
        if (CError* e = registerState(object->getChild(i)))
            return passError(e, kLocRegisterChild, getFullName());
    return nullptr;
}

// ---- conditions ------------------------------------------------------------------------------

CError* CStateSwitch::buildExpression(const CString& text, SwitchState& state)
{
    // The '|' binds loosest and '&' tighter, and there are no parentheses. "mode=1
    // 2&power=1|test=3" becomes two groups: mode is 1 or 2 and power is 1, or else test is 3.
    // Empty pieces are dropped, so "mode=1|" still gives one valid group, while "|" alone is an
    // error.
    CStringArray groupTexts;
    cut(text, '|', groupTexts);
    if (groupTexts.getCount() == 0)
        return makeError(nullptr, kLocCondGroupsEmpty, getFullName(),
                         "@tmbstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be "
                         "empty: '%1'",
                         text);
    for (int32_t g = 0; g < groupTexts.getCount(); ++g) {
        StateConditionGroup* group = newPooled<StateConditionGroup>();
        state.groups.append(group);
        CStringArray conditionTexts;
        cut(groupTexts.get(g), '&', conditionTexts);
        if (conditionTexts.getCount() == 0)
            return makeError(nullptr, kLocCondsEmpty, getFullName(),
                             "@tmbstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'",
                             groupTexts.get(g));
        for (int32_t c = 0; c < conditionTexts.getCount(); ++c) {
            StateCondition* condition = newPooled<StateCondition>();
            group->conditions.append(condition);
            if (CError* e = parseCondition(conditionTexts.get(c), *condition))
                return e;
            if (CError* e = bindCondition(*condition))
                return passError(e, kLocBind, getFullName());
        }
    }
    return nullptr;
}

// Reads one comparison such as "mode[2]!=1 3". The cut at '=' leaves "mode[2]!" and "1 3"; the
// trailing '!' sets isNegated, the brackets give element 2, and the rest gives bridgeName "mode"
// with the values 1 and 3. It then holds when that element is neither 1 nor 3.
CError* CStateSwitch::parseCondition(const CString& text, StateCondition& condition)
{
    CStringArray sides;
    cut(text, '=', sides);
    CString name;
    CString list;
    // With one side the text is a value list for the default bridge, as in "2 3". Since empty
    // pieces are dropped, "=5" is read the same way, and "mode=" ends as a value list too, failing
    // below because mode is not an integer.
    if (sides.getCount() <= 1) {
        if (defaultBridgeName.isEmpty())
            return makeError(nullptr, kLocNoDefBridge, getFullName(),
                             "@tmbstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not set.");
        name = defaultBridgeName;
        list = sides.getCount() == 1 ? sides.get(0).trim() : CString();
    } else if (sides.getCount() == 2) {
        name = sides.get(0).trim();
        list = sides.get(1).trim();
    } else {
        return makeError(nullptr, kLocBadSyntax, getFullName(),
                         "@tmbstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");
    }
    if (name.getLength() > 0 && name.charAt(name.getLength() - 1) == '!') {
        condition.isNegated = true;
        name = name.substring(0, name.getLength() - 1).trim();
    }
    int32_t open = findCharFrom(name, '[', 0);
    int32_t close = open >= 0 ? findCharFrom(name, ']', open + 1) : -1;
    // Brackets count only as a pair. The name ends at '[', so text after ']' is ignored.
    if (close >= 0) {
        condition.element = name.substring(open + 1, close - open - 1).toInt(0);
        name = name.substring(0, open).trim();
    }
    // Negation can stand on either side, and this is the form for a condition without a bridge
    // name, as in "!2 3". Both marks together do not cancel out: "mode!=!1" means the same as
    // "mode!=1".
    if (list.getLength() > 0 && list.charAt(0) == '!') {
        condition.isNegated = true;
        list = list.substring(1, -1).trim();
    }
    condition.bridgeName = name;
    CStringArray pieces;
    cut(list, ' ', pieces);
    if (pieces.getCount() == 0)
        return makeError(nullptr, kLocValuesEmpty, getFullName(),
                         "@tmbstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: '%1'", text);
    for (int32_t i = 0; i < pieces.getCount(); ++i) {
        const CString& piece = pieces.get(i);
        if (piece.charAt(0) == '!')
            return makeError(nullptr, kLocNotNotAllowed, getFullName(),
                             "@tmbstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only allowed "
                             "before the list of values: '%1'",
                             list);
        // The flag is needed because 0 is a legal value and could not be told from unreadable
        // text.
        bool ok = false;
        int32_t value = piece.toInt(0, &ok);
        if (!ok)
            return makeError(nullptr, kLocInvalidValue, getFullName(),
                             "@tmbstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value '%1'", piece);
        condition.values.append(value);
    }
    return nullptr;
}

// A bridge already in params needs no second parameter. A newly created one is not stored here:
// params is filled by performRegisterUIParam.
CError* CStateSwitch::bindCondition(StateCondition& condition)
{
    if (params.find(condition.bridgeName))
        return nullptr;
    CParamBridge* bridge = nullptr;
    if (CError* e = findObjectChecked<CParamBridge>(&bridge, condition.bridgeName))
        return passError(e, kLocBridgeLookup, getFullName());
    CAttrValueMap overrides;
    overrides.at(CString("bridge")).setText(bridge->getFullName());
    overrides.at(CString("element")).setText(CString("{*/^ element}"));
    overrides.at(CString("group-selector")).setText(getAttrString(CString("group-selector")));
    CUIParam* param = nullptr;
    if (CError* e = createChild<CUIParam>(&param, CString("ui:ui-param"), CString("ui-param-dynamic"), true,
                                          &overrides, nullptr))
        return passError(e, kLocCreateParam, getFullName());
    return nullptr;
}

// The key is the bridge's full name, which a condition's bridgeName has to equal to be found. A
// second parameter on the same bridge replaces the first in the map; one without a bridge is
// ignored.
void CStateSwitch::performRegisterUIParam(CUIParam* param)
{
    if (CParamBridge* bridge = param->getBridge())
        params.findOrInsert(bridge->getFullName())->value = param;
}

bool CStateSwitch::isConditionTrue(const StateCondition& condition)
{
    auto* node = params.find(condition.bridgeName);
    // This is answered before negation is applied, so "mode!=1" is false here as well.
    if (!node) {
        // A condition whose parameter cannot be read does not hold.
        logMessage(getFullName(), "No UIParam for %s", logArg(condition.bridgeName));
        return false;
    }
    int32_t r = roundToInt(node->value->getValue(condition.element, -1)[0]);
    bool listed = false;
    for (int32_t v : condition.values)
        if (v == r)
            listed = true;
    // Comparing the two flags inverts the result for negated conditions: with values 1 and 3
    // negated, a reading of 2 gives false != true and holds, while 3 gives true != true and does
    // not.
    return listed != condition.isNegated;
}

bool CStateSwitch::isStateTrue(const SwitchState& state)
{
    // One group with all its conditions true is enough. A state without groups is never true, so
    // evaluate handles defaultState apart instead of testing it here.
    for (StateConditionGroup* group : state.groups) {
        bool holds = true;
        for (StateCondition* condition : group->conditions) {
            if (!isConditionTrue(*condition)) {
                holds = false;
                break;
            }
        }
        if (holds)
            return true;
    }
    return false;
}

// ---- evaluation ------------------------------------------------------------------------------

CError* CStateSwitch::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    return passError(evaluate(false), kLocChanged, getFullName());
}

CError* CStateSwitch::evaluate(bool forced)
{
    if (!forced && !isLoaded)
        return nullptr;
    // All states are tested before the first is applied, so that attributes set by one cannot
    // influence whether the next is chosen.
    CSmallArray<SwitchState*, 4> chosen;
    for (SwitchState* state : states)
        if (isStateTrue(*state))
            chosen.append(state);
    if (chosen.getCount() == 0)
        return passError(applyState(defaultState), kLocApplyDefault, getFullName());
    // The states that hold are applied in order, so a later one wins where they set the same
    // attribute. Nothing is undone when a state stops holding: an attribute keeps its value until
    // something else sets it.
    for (SwitchState* state : chosen)
        if (CError* e = applyState(*state))
            return passError(e, kLocApplyState, getFullName());
    return nullptr;
}

CError* CStateSwitch::applyState(SwitchState& state)
{
    // The tag comes first because applyStateTag replaces the target objects; attributes set on
    // them before it would be lost with the old instances.
    if (!state.tag.isEmpty())
        if (CError* e = applyStateTag(state.tag))
            return passError(e, kLocApplyTag, getFullName());
    for (auto* entry = state.targetAttrs.firstNode(); entry; entry = state.targetAttrs.next(entry)) {
        CStringArray paths;
        entry->key.split(paths, ' ', true);
        for (int32_t i = 0; i < paths.getCount(); ++i) {
            CObject* object = nullptr;
            // Looked up afresh on every application, as a pointer kept from an earlier one may
            // refer to an object that a tag change has released.
            if (CError* e = findObjectChecked<CObject>(&object, paths.get(i)))
                return passError(e, kLocApplyTarget, getFullName());
            if (CError* e = object->setAttrs(entry->value, true))
                return passError(e, kLocApplyAttrs, getFullName());
        }
    }
    return nullptr;
}

CError* CStateSwitch::applyStateTag(const CString& tag)
{
    // An unchanged tag must not rebuild the targets, which would throw away their present state.
    if (tag == currentTag)
        return nullptr;
    for (CTarget<CObject*>* target : targets) {
        CObject* object = target->get();
        if (!object)
            continue;
        CObject* parent = object->getParent();
        if (!parent)
            continue;
        // Taken before the release, after which object must not be used. The new instance is
        // created under the same name in the same parent.
        CString name = object->getAttrString(CString("name"));
        // The template is checked before the old instance goes, so that a
        // missing template leaves the target in place.
        if (!CObject::findTemplate(parent, tag))
            return passError(makeError(nullptr, kLocTagCreate, parent->getFullName(),
                                       "@tmbstr_CObject_createChild_NoTemplate Run-time template '%1' does not "
                                       "exist.",
                                       tag),
                             kLocTagCreate, getFullName());
        CObject::release(object);
        CObject* created = nullptr;
        if (CError* e = parent->createChild<CObject>(&created, tag, name, true, nullptr, nullptr))
            return passError(e, kLocTagCreate, getFullName());
        target->setup(this, created->getFullName(), emptyString, nullptr, emptyString);
        target->isRequired = true;
    }
    // Set only after the loop, so a failed change is tried again when the tag is next applied.
    // Targets already replaced are then replaced once more.
    currentTag = tag;
    return nullptr;
}

} // namespace tmb
