// CLevelMeterBase: settings, child parameters, thresholds, exported texts and
// summaries, freezing and the channel-group change.

#include "UI/CLevelMeterBase.h"

#include "Core/CObjectFactory.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/ValueFormat.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

constexpr const char* kFile = "/libtmb/Sources/UI/CLevelMeterBase";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitChilds{kFile, 38};
constexpr CErrorLocation kLocOwnerInit{kFile, 40};
constexpr CErrorLocation kLocNoListeners{kFile, 46};
constexpr CErrorLocation kLocCorrFreqs{kFile, 52};
constexpr CErrorLocation kLocRegBand{kFile, 112};
constexpr CErrorLocation kLocRegFreeze{kFile, 123};
constexpr CErrorLocation kLocRegGroup{kFile, 131};
constexpr CErrorLocation kLocExport{kFile, 249};
constexpr CErrorLocation kLocSumPeak{kFile, 314};
constexpr CErrorLocation kLocSumValue{kFile, 317};
// Used to wrap a value list's error under the list's own name before it is wrapped again under
// this view's name.
constexpr CErrorLocation kLocValueList{"/libtmb/Sources/UI/CValueList", 141};

// Zero counts as positive. The factor puts back the sign that squaring removes, so signed levels
// can be summed as powers.
double sgn(double x)
{
    return x < 0.0 ? -1.0 : 1.0;
}

} // namespace

CObject* CLevelMeterBase::create(CClassInfo* info)
{
    return createObjectOf<CLevelMeterBase>(info);
}

void CLevelMeterBase::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    TMB_ATTR(info, CLevelMeterBase, "accept-single-band", attrAcceptSingleBand, kLocRegBand);
    TMB_COMMAND(info, CLevelMeterBase, "freeze", onFreeze, kLocRegFreeze);
    TMB_COMMAND(info, CLevelMeterBase, "group-change", onGroupChange, kLocRegGroup);
}

CLevelMeterBase::~CLevelMeterBase() = default;

// Copies the attributes into fields once. Of these settings, this class registers a handler for
// "accept-single-band" alone; the other fields keep what is read here.
CError* CLevelMeterBase::init()
{
    if (CError* e = CView::init())
        return passError(e, kLocInit, getFullName());
    groupSelector.setup(this, emptyString, emptyString, this, CString("group-selector"));
    groupSelector.isRequired = true;
    // Ties the selector's event to the command of the same name from registerAttrs, which runs
    // onGroupChange.
    groupSelector.bindEvent(CString("group-change"), CString("group-change"));
    acceptedSingleBand = getAttrInt(CString("accept-single-band"));
    exportPeaks = getAttrBool(CString("is-export-peaks"));
    inverted = getAttrBool(CString("is-inverted"));
    multibandDisplay = getAttrBool(CString("is-multiband-display"));
    rawData = getAttrBool(CString("is-raw-data"));
    showAllChannelsDisabled = getAttrBool(CString("is-show-all-channels-disabled"));
    // Just the presence of a bridge is kept. Without one, onChannelSetupChanged returns at once
    // and no thresholds are read.
    thresholdBridgeSet = !getAttrString(CString("threshold-bridge")).isEmpty();
    thresholdInverse = getAttrBool(CString("is-threshold-inverse"));
    zeroBase = getAttrBool(CString("is-zerobase"));
    outputFormat = getAttrString(CString("out-format"));
    outputValueList.setup(this, emptyString, emptyString, this, CString("out-value-list"));
    return nullptr;
}

// The order matters: the base sets up the children, the listener owner is initialised next, and
// then the listener count can be tested. Thresholds and the frequency count both depend on the
// listeners.
CError* CLevelMeterBase::initChilds()
{
    if (CError* e = CView::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    if (CError* e = CLevelMeterListenerOwner::init(this))
        return passError(e, kLocOwnerInit, getFullName());
    onChannelSetupChanged();
    if (listeners.getCount() == 0)
        return makeError(nullptr, kLocNoListeners, getFullName(),
                         CString("@tmbstr_CLevelMeterBase_init_NoListeners At least one listener object is required."));
    // Applies the parameter's current element count once by hand, so the listeners have the right
    // layout before the first change arrives.
    if (corrFreqsParam)
        if (CError* e = onUIParamChanged(corrFreqsParam, 0, 0))
            return passError(e, kLocCorrFreqs, getFullName());
    return nullptr;
}

// Switches off the object that last asked for a freeze, so it does not keep showing a frozen
// state. A failure is only logged, which lets the callers carry on.
void CLevelMeterBase::resetFreezeSource()
{
    if (CObject* source = freezeSource.resolve())
        logAndDropError(source->setAttrInt(CString("is-active"), 0, true));
}

// The source is reset before the base detaches, because its target was set up relative to this
// view.
void CLevelMeterBase::detach()
{
    resetFreezeSource();
    CView::detach();
}

// The accepted band also selects which threshold element is read, so the thresholds must be read
// again.
CError* CLevelMeterBase::attrAcceptSingleBand(CAttrValue& value)
{
    acceptedSingleBand = value.getInt(0);
    onChannelSetupChanged();
    return nullptr;
}

CError* CLevelMeterBase::onFreeze(CEventParams& params)
{
    CAttrValue* source = params.findValue(CString("source"));
    // Remembers who asked, so that resetFreezeSource can switch that object off on a group change
    // or on detach.
    freezeSource.setup(this, source ? CString(source->getString()) : CString(), emptyString, this, emptyString);
    CAttrValue* state = params.findValue(CString("state"));
    // "state" tells whether the meters run, hence the negation below: true unfreezes, false
    // freezes, and a missing state freezes too.
    bool running = state ? state->getBool(false) : false;
    for (CLevelMeterListener* listener : listeners)
        listener->setFrozen(!running);
    return nullptr;
}

CError* CLevelMeterBase::onGroupChange()
{
    // Unfreezing also restarts a listener that was not frozen, so levels of the previous group do
    // not linger. The thresholds follow last, since thresholdChannel depends on the newly selected
    // group.
    resetFreezeSource();
    for (CLevelMeterListener* listener : listeners)
        listener->setFrozen(false);
    onChannelSetupChanged();
    return nullptr;
}

// ---- parameters ------------------------------------------------------------------------------

void CLevelMeterBase::performRegisterUIParam(CUIParam* param)
{
    // Keeps plain pointers to the four known children; a parameter with another name is ignored.
    const CString& name = param->getAttrString(CString("name"));
    if (name == CString("ui-param-corr-freqs"))
        corrFreqsParam = param;
    else if (name == CString("ui-param-show-all-channels"))
        showAllChannelsParam = param;
    else if (name == CString("ui-param-threshold"))
        thresholdParam = param;
    else if (name == CString("ui-param-threshold-enabled"))
        thresholdEnabledParam = param;
}

CError* CLevelMeterBase::onUIParamChanged(CUIParam* param, int32_t, int32_t)
{
    // The extra test of param matters: a null argument would otherwise equal a member that was
    // never registered.
    if (param == corrFreqsParam && param) {
        // The element count becomes a fixed band count in multiband display, or else the channel
        // count with one slot per channel.
        int32_t n = param->getRowCount(-1);
        for (CLevelMeterListener* listener : listeners) {
            if (isMultibandDisplay())
                listener->setBandCount(n, true);
            else
                listener->setChannelCount(n, 1);
        }
        onChannelSetupChanged();
    } else if (param == showAllChannelsParam && param) {
        // The disabling switch wins over the parameter: a value of 1.0 shows all channels only
        // while that switch is off.
        showAllChannels = !showAllChannelsDisabled && param->getValue(0, -1)[0] > 0.5;
    } else if (param && (param == thresholdParam || param == thresholdEnabledParam)) {
        onChannelSetupChanged();
    }
    return nullptr;
}

double CLevelMeterBase::parseDecimal(const CString& text)
{
    // The qualifier selects the free function; the bare name would find this one-argument member
    // and not compile.
    return tmb::parseDecimal(text, nullptr);
}

// Rebuilds the thresholds from nothing. They are cleared and the view invalidated before the
// remaining early returns, so a disabled threshold leaves an empty map and not stale entries.
void CLevelMeterBase::onChannelSetupChanged()
{
    if (!thresholdBridgeSet || listeners.getCount() == 0)
        return;
    thresholds.clear();
    invalidate();
    // A negative band means no single band is accepted; element 0 is read then.
    int32_t e = std::max(0, acceptedSingleBand);
    if (thresholdEnabledParam && thresholdEnabledParam->getValue(e, -1)[0] < 0.5)
        return;
    // Without a threshold parameter there is nothing to read.
    if (!thresholdParam)
        return;
    CParamGroupSelector* selector = groupSelector.resolve();
    thresholdChannel = 0;
    // Counts just the channels that have a group, so the keys have no gaps. Groups 2, -1, 5 give
    // key 0 for group 2 and key 1 for group 5; with group 5 selected, thresholdChannel becomes 1.
    int32_t k = 0;
    CLevelMeterListener* first = listeners[0];
    for (int32_t d = 0; d < first->groupPerChannel.getCount(); ++d) {
        int32_t g = first->groupPerChannel[d];
        if (g == -1)
            continue;
        CString text;
        thresholdParam->getText(e, text, 0, g, 0);
        double value = parseDecimal(text);
        if (thresholdInverse)
            value = -value;
        thresholds.findOrInsert(k)->value = value;
        // A global parameter does not depend on the selected group, so thresholdChannel stays 0
        // for it.
        bool global = thresholdParam->isActive() && thresholdParam->getBridge() &&
                      thresholdParam->getBridge()->paramInfo.isGlobal;
        if (selector && g == selector->getSelectedGroup() && !global)
            thresholdChannel = k;
        ++k;
    }
}

// ---- values ----------------------------------------------------------------------------------

CString CLevelMeterBase::levelText(double value) const
{
    // levelToDb turns silence into -400, which therefore prints as "-inf"; exactly -300 is still
    // formatted as a number.
    if (value < -300.0)
        return CString("-inf");
    return formatDouble(outputFormat, value, 31);
}

// Reads the first listener only. It exports the channel texts, then forms the two summaries and
// publishes them as attributes.
CError* CLevelMeterBase::onValuesUpdated()
{
    if (listeners.getCount() == 0)
        return nullptr;
    CLevelMeterListener* first = listeners[0];
    int32_t n = first->getChannelCount();
    if (CValueList* list = outputValueList.resolve()) {
        // Index of the first active channel, or -1. With none active, the text list stays empty
        // and clears the exported list.
        int32_t f = -1;
        for (int32_t d = 0; d < n && f < 0; ++d)
            if (CLevelMeterListener::isAllActive(first->channelActivity, d, &first->bandActivity))
                f = d;
        CStringArray texts;
        if (f >= 0)
            for (int32_t d = 0; d < n; ++d) {
                ChannelResult r{true, -400.0};
                // An inactive channel borrows the first active one's level: with three channels
                // and only the middle one active at -6, three texts for -6 are exported.
                if (!first->getChannelLevel(d, exportPeaks, r))
                    first->getChannelLevel(f, exportPeaks, r);
                texts.append(levelText(r.value));
            }
        list->values.assignStrings(texts);
        list->texts.assignStrings(texts);
        if (CError* e = list->sendValuesChanged())
            return passError(makeError(e, kLocValueList, list->getFullName(), emptyString), kLocExport,
                             getFullName());
    }
    // Counted before the sums because it is their divisor; the test for at least one active
    // channel avoids a division by zero.
    activeChannelCount = 0;
    for (int32_t d = 0; d < n; ++d)
        if (CLevelMeterListener::isAllActive(first->channelActivity, d, &first->bandActivity))
            ++activeChannelCount;
    double sumPeak = 0.0;
    double sumLevel = 0.0;
    if (activeChannelCount >= 1) {
        double a = activeChannelCount;
        for (int32_t d = 0; d < n; ++d) {
            double p = 0.0;
            double v = 0.0;
            if (first->computeChannelValue(d, true, p) && first->computeChannelValue(d, false, v)) {
                // Adds the signed square of the combined value before any decibel conversion.
                // Levels 0.3 and 0.4 give 0.045 + 0.08 = 0.125, whose root is about 0.354; 0.3 and
                // -0.4 give -0.035 and about -0.187.
                sumPeak += sgn(p) * p * p / a;
                sumLevel += sgn(v) * v * v / a;
            }
        }
    }
    double peakValue = sgn(sumPeak) * std::sqrt(std::fabs(sumPeak));
    double levelValue = sgn(sumLevel) * std::sqrt(std::fabs(sumLevel));
    if (isRawData()) {
        summaryPeak = ChannelResult{true, peakValue};
        summaryLevel = ChannelResult{true, levelValue};
    } else {
        // The decibel value is taken from the magnitude; the sign survives in nonNegative and does
        // not appear in the text.
        summaryPeak = levelToDb(peakValue);
        summaryLevel = levelToDb(levelValue);
    }
    if (CError* e = setAttr(CString("sum-peak"), levelText(summaryPeak.value), true))
        return passError(e, kLocSumPeak, getFullName());
    if (CError* e = setAttr(CString("sum-value"), levelText(summaryLevel.value), true))
        return passError(e, kLocSumValue, getFullName());
    return nullptr;
}

} // namespace tmb
