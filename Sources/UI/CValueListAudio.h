#pragma once

// "ui:value-list": a value list whose items come from the plug-in's audio
// configuration. "mode" chooses them:
//   "manual"                the document's text items only
//   "audio-groups"          the name of each channel group
//   "audio-curgroup"        the name of the selected group
//   "audio-channels"        the letter of each internal channel (A, B, ...)
//   "audio-ins"             the name of each host input (side-chain inputs in
//                           parentheses)
//   "audio-min-max"         "value-count" evenly spaced steps of a range or
//                           of the parameter named by "bridge"
//   "audio-outs"            OUT1, OUT2, ...
//   "audio-routing-labels"  labels of the routing, by "routing-label-mode":
//                           "full", "active-channels", "active-channel-names",
//                           "active-groups", "active-groups-with-channels",
//                           "active-group-per-channel"
//   "audio-enum-value"      the states of the enumerated parameter of "bridge"
//   "audio-param-values"    the texts of the elements of "bridge"'s parameter
//
// The list creates the "ui:ui-param" children it reads (from the template
// named by "ui-param-tag", bound to "ui.grouping-bridge",
// "ui.group-names-bridge", "ui.in-channel-names-bridge",
// "ui.in-routing-bridge" and, when those objects exist, "ui.ms-pairs-bridge",
// "ui.sidechain-bridge", "ui.sidechain-mute-bridge"), follows the channel
// counts of "ui.interface-client" and, where the mode needs it, the selector
// named by "group-selector"; it rebuilds on every change and stays empty
// while any parameter it reads is missing or inactive.
//
// User-interface thread only; no locks.

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

#include <cstdint>

namespace tmb {

class CParamGroupSelector;

class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
    enum Mode : int32_t {
        ModeManual = 0,
        ModeGroups = 1,
        ModeCurrentGroup = 2,
        ModeChannels = 3,
        ModeInputs = 4,
        ModeMinMax = 5,
        ModeOutputs = 6,
        ModeRoutingLabels = 7,
        ModeEnumValue = 8,
        ModeParamValues = 9,
    };
    enum RoutingLabelMode : int32_t {
        LabelsFull = 0,
        LabelsActiveChannels = 1,
        LabelsActiveChannelNames = 2,
        LabelsActiveGroups = 3,
        LabelsActiveGroupsWithChannels = 4,
        LabelsGroupPerChannel = 5,
    };
    enum Source : int32_t {
        SourceGrouping = 0,
        SourceGroupNames = 1,
        SourceInChannelNames = 2,
        SourceInRouting = 3,
        SourceMSPairs = 6,
        SourceSidechain = 7,
        SourceChannelMute = 8,
        SourceValue = 9,
        SourceGroupColor = 10,
    };
    struct SourceEntry {
        bool active = false;
        CUIParam* param = nullptr; // a child, not owned
    };

    // ---- fields, in order ------------------------------------------------------
    int32_t currentGroup = -1;
    CString format;
    int32_t formatId = -1;
    CTarget<CParamGroupSelector*> groupSelector;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool paramsActive = true;
    bool hideReserve = false;
    bool showAllGroups = false;
    int32_t mode = ModeManual;
    CTreeMap<int32_t, SourceEntry> uiParams;
    CSmallArray<int32_t, 8> requiredParamIds;
    int32_t routingLabelMode = LabelsFull;
    int32_t valueCount = 0;
    double minValue = 0.0;
    double maxValue = 0.0;

    CValueListAudio() = default;
    ~CValueListAudio() override;

    CError* init() override;
    CError* collectValues(CStringArray& list) override;
    virtual CError* attrRoutingLabelShowAllGroups(CAttrValue& value);
    virtual CError* attrValueCount(CAttrValue& value);
    virtual CError* onGroupChange(CEventParams& params);

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* buildRoutingLabels(CStringArray& list);
    void bindGroupSelector();
    void addRequiredParam(int32_t source) { requiredParamIds.append(source); }
    // Every required source registered and every registered source active.
    bool isReady() const;

    void performRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

private:
    CError* createSource(int32_t source, const CString& bridgePath, bool withSelector);
    void setSourceActive(CUIParam* param, bool active);
    CUIParam* source(int32_t id) const;
    bool isSourceActive(int32_t id) const;
    CString sourceText(int32_t id, int32_t element, int32_t displayMode = 0);
    int32_t sourceNumber(int32_t id, int32_t element);
    int32_t sourceRows(int32_t id);
    void collectSteps(CStringArray& list);
    void collectEnumStates(CStringArray& list);
};

} // namespace tmb
