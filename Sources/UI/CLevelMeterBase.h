#pragma once

// "ui:level-meter-base": the view that turns the values of its level-meter
// listeners into numbers for the rest of the editor. It draws nothing. It
// publishes one text per display channel of its first listener into the value
// list "out-value-list" (an inactive channel shows the first active one's),
// the signed quadratic means over the active channels of peaks and levels as
// its attributes "sum-peak" and "sum-value" ("-inf" below -300 dB, else
// "out-format" applied), keeps one threshold per display channel read from
// the threshold parameter of the channel's group (for the drawn meter),
// freezes and unfreezes its listeners ("freeze") and follows the selected
// channel group ("group-change" of its "group-selector").
//
// Child parameters by name: "ui-param-corr-freqs" (its element count is the
// listeners' band count in multiband display, else their channel count),
// "ui-param-show-all-channels", "ui-param-threshold",
// "ui-param-threshold-enabled".
//
// User-interface thread only; no locks. Listeners and params are children.

#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

#include <cstdint>

namespace tmb {

class CParamGroupSelector;
class CUIParam;
class CValueList;

class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler {
public:
    // ---- members, in declared order ------------------------------------------------
    bool inverted = false;
    bool multibandDisplay = false;
    bool thresholdInverse = false;
    bool thresholdBridgeSet = false;
    bool zeroBase = false;
    int32_t activeChannelCount = 0;
    CTarget<CParamGroupSelector*> groupSelector;
    int32_t thresholdChannel = 0;
    CTreeMap<int32_t, double> thresholds;
    ChannelResult summaryPeak;
    ChannelResult summaryLevel;
    CUIParam* corrFreqsParam = nullptr;
    CTarget<CObject*> freezeSource;
    bool exportPeaks = false;
    bool rawData = false;
    bool showAllChannelsDisabled = false;
    CString outputFormat;
    CTarget<CValueList*> outputValueList;
    CUIParam* showAllChannelsParam = nullptr;
    CUIParam* thresholdParam = nullptr;
    CUIParam* thresholdEnabledParam = nullptr;

    CLevelMeterBase() = default;
    ~CLevelMeterBase() override;

    CError* init() override;
    CError* initChilds() override;
    void detach() override;
    virtual CError* attrAcceptSingleBand(CAttrValue& value);
    virtual CError* onFreeze(CEventParams& params);
    virtual CError* onGroupChange();

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    // ---- CLevelMeterListenerOwner -----------------------------------------------------
    CError* onValuesUpdated() override;
    bool isInverted() override { return inverted; }
    bool isMultibandDisplay() override { return multibandDisplay; }
    bool isRawData() override { return rawData; }
    bool isZeroBase() override { return zeroBase; }
    void onChannelSetupChanged() override;

    // ---- CUIParamUpdateHandler ----------------------------------------------------------
    void performRegisterUIParam(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

    // The text of a level: "-inf" below -300, else the output format applied.
    CString levelText(double value) const;
    // A threshold text as a number: optional leading "-", digits, optionally
    // one "." or "," and digits; anything else gives 0.
    static double parseDecimal(const CString& text);

protected:
    void resetFreezeSource();
};

} // namespace tmb
