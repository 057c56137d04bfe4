#pragma once

// "ui:state-switch": sets attributes of other objects (and can replace
// objects by new instances of a run-time template) according to parameter
// values.
//
// The "ui:state-data" objects below the switch are its states: "if" a
// condition, "state-target" blank-separated paths (relative to the switch)
// of the objects that receive the attributes, "state-attrs" the names of the
// state object's own attributes to write there, "state-tag" a template that
// replaces the switch's "target" objects. States with an empty "if" make the
// default state. Whenever a parameter that a condition names changes, every
// state whose condition holds is applied in document order, or the default
// state when none holds.
//
// Conditions: groups joined by "|" (any group), conditions in a group joined
// by "&" (all of them). A condition is "bridge=values", "bridge!=values" or
// "bridge[element]=values": the bridge by its full object name (the switch's
// "bridge" when omitted), the values integers separated by blanks (decimal,
// or hexadecimal after "0x", "#" or "$"), "!" negating. The element's plain
// value, rounded to the nearest integer, must be one of the values. Examples:
// "ui.host-offline-bridge=0", "ui.valve-bypass-bridge != 0",
// "ui.x-bridge=0|ui.y-bridge=1 2&ui.z-bridge!=0".
//
// Each distinct bridge gets one "ui-param-dynamic" child made from the
// template "ui:ui-param", following the switch's "element" and
// "group-selector". User-interface thread only; no locks.

#include "Core/CAttrValueMap.h"
#include "Core/CNameMap.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

#include <cstdint>

namespace tmb {

struct StateCondition {
    CString bridgeName;
    int32_t element = 0;
    bool isNegated = false;
    CSmallArray<int32_t, 4> values;
};

struct StateConditionGroup {
    COwnedArray<StateCondition, 2> conditions;
};

struct SwitchState {
    COwnedArray<StateConditionGroup, 2> groups;
    CNameMap<CAttrValueMap> targetAttrs; // target text -> attribute values
    CString tag;
};

class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
    CString defaultBridgeName;
    SwitchState defaultState;
    CString currentTag;
    COwnedArray<SwitchState, 4> states;
    COwnedArray<CTarget<CObject*>, 4> targets;
    CNameMap<CUIParam*> params; // bridge full name -> child param (not owned)
    // Set once the states are registered and applied the first time: value
    // changes evaluate from then on.
    bool isLoaded = false;

    CStateSwitch() = default;
    ~CStateSwitch() override;

    CError* initChilds() override;
    static CObject* create(CClassInfo* info);

    CError* registerState(CObject* object);
    CError* buildExpression(const CString& text, SwitchState& state);
    CError* bindCondition(StateCondition& condition);
    CError* evaluate(bool forced);
    CError* applyState(SwitchState& state);
    CError* applyStateTag(const CString& tag);
    // Whether a state's condition holds now.
    bool isStateTrue(const SwitchState& state);

    void performRegisterUIParam(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

private:
    bool isConditionTrue(const StateCondition& condition);
    CError* parseCondition(const CString& text, StateCondition& condition);
};

} // namespace tmb
