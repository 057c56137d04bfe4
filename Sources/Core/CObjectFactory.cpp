#include "Core/CObjectFactory.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CTMBDKContextObject.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Audio/Filters/CAudioFilterBypassGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Audio/ParamFilters/CAudioParamFilterFXDef.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/Processes/CModUtility.h"
#include "Core/CAttrDoubler.h"
#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStdEventBridge.h"
#include "Core/CTimer.h"
#include "Other/CParamInterface.h"
#include "UI/CGlobalSettings.h"
#include "UI/CStyle.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewCommand.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocRegisterCreator{"/libtmb/Sources/Core/CObject", 1930};
constexpr CErrorLocation kLocInitApplicationFactory{"/libtmb/Sources/Core/CApplication", 57};

// The process-wide tables, constructed in this order at start and destroyed
// in the reverse order at unload. Filled once by registerApplicationTables,
// read-only afterwards.
CClassInfo defaultClassInfoObject;
CNameMap<CCreatorEntry> creatorMap;
COwnedArray<CClassInfo> classInfoList;
bool tablesRegistered = false;

} // namespace

// The factory table: the type names in their fixed order. Rows of classes
// that are not part of the module yet are kept as comments at their places.
const ObjectFactoryEntry objectFactoryTable[] = {
    {"audio:audio-env", &CAudioEnv::create, &CObject::registerAttrs},
    {"audio:cctable", &CAudioCCTable::create, &CObject::registerAttrs},
    {"audio:cvt-bw", &CAudioParamConverterBW::create, &CObject::registerAttrs},
    {"audio:cvt-enum", &CAudioParamConverterEnum::create, &CAudioParamConverterEnum::registerAttrs},
    {"audio:cvt-freq", &CAudioParamConverterFreq::create, &CObject::registerAttrs},
    {"audio:cvt-gain", &CAudioParamConverterGain::create, &CObject::registerAttrs},
    {"audio:cvt-percent", &CAudioParamConverterPercent::create, &CObject::registerAttrs},
    {"audio:cvt-real", &CAudioParamConverterReal::create, &CObject::registerAttrs},
    {"audio:cvt-text", &CAudioParamConverterText::create, &CObject::registerAttrs},
    {"audio:cvt-time", &CAudioParamConverterTime::create, &CObject::registerAttrs},
    {"audio:tmbdk-context", &CTMBDKContextObject::create, &CObject::registerAttrs},
    {"audio:ext-param", &CAudioExtParam::create, &CObject::registerAttrs},
    {"audio:ext-param-list", &CAudioExtParamList::create, &CObject::registerAttrs},
    {"audio:fltgen-array", &CAudioFilterGenArray::create, &CObject::registerAttrs},
    {"audio:fltgen-array-item", &CAudioFilterGenArrayItem::create, &CObject::registerAttrs},
    {"audio:fltgen-bypass", &CAudioFilterBypassGen::create, &CObject::registerAttrs},
    {"audio:fltgen-firlp", &CAudioFilterFIRLPGen::create, &CObject::registerAttrs},
    {"audio:fltgen-hbf", &CAudioFilterHBFGen::create, &CObject::registerAttrs},
    {"audio:fltgen-lphp1", &CAudioFilterLPHP1Gen::create, &CObject::registerAttrs},
    {"audio:fltgen-magnus", &CAudioFilterMagnusGen::create, &CObject::registerAttrs},
    {"audio:fltgen-rbj", &CAudioFilterRBJGen::create, &CObject::registerAttrs},
    {"audio:fltgen-serial", &CAudioFilterSerialGen::create, &CObject::registerAttrs},
    {"audio:fltgen-serial-item", &CAudioFilterSerialGenItem::create, &CObject::registerAttrs},
    {"audio:interface-base", &CAudioInterfaceBase::create, &CAudioInterfaceBase::registerAttrs},
    {"audio:interface-client", &CAudioInterfaceClient::create, &CAudioInterfaceClient::registerAttrs},
    {"audio:modBypass", &CModBypassDef::create, &CObject::registerAttrs},
    {"audio:modDecimator", &CModDecimatorDef::create, &CObject::registerAttrs},
    {"audio:modDenorm", &CModDenormDef::create, &CObject::registerAttrs},
    {"audio:modFilterFIR", &CModFilterFIRDef::create, &CObject::registerAttrs},
    {"audio:modFilterIIR", &CModFilterIIRDef::create, &CObject::registerAttrs},
    {"audio:modGain", &CModGainDef::create, &CObject::registerAttrs},
    {"audio:modInterpolator", &CModInterpolatorDef::create, &CObject::registerAttrs},
    {"audio:modLatencyUniformer", &CModLatencyUniformerDef::create, &CObject::registerAttrs},
    {"audio:modMSCoder", &CModMSCoderDef::create, &CObject::registerAttrs},
    {"audio:modMeter", &CModMeterDef::create, &CObject::registerAttrs},
    {"audio:modMix", &CModMixDef::create, &CObject::registerAttrs},
    {"audio:modMult", &CModMultDef::create, &CObject::registerAttrs},
    {"audio:modMute", &CModMuteDef::create, &CObject::registerAttrs},
    {"audio:modNode", &CModNodeDef::create, &CObject::registerAttrs},
    {"audio:modOutput", &CModOutputDef::create, &CObject::registerAttrs},
    {"audio:modProcessSwitch", &CModProcessSwitchDef::create, &CObject::registerAttrs},
    {"audio:modResampler", &CModResamplerDef::create, &CObject::registerAttrs},
    {"audio:modRouter", &CModRouterDef::create, &CObject::registerAttrs},
    {"audio:modSatTanh", &CModSatTanhDef::create, &CObject::registerAttrs},
    {"audio:modSatThirdF", &CModSatThirdFDef::create, &CObject::registerAttrs},
    {"audio:modSatVS", &CModSatVSDef::create, &CObject::registerAttrs},
    {"audio:modTriode", &CModTriodeDef::create, &CObject::registerAttrs},
    {"audio:modWSSmoother", &CModWSSmootherDef::create, &CObject::registerAttrs},
    {"audio:param", &CAudioParamDef::create, &CObject::registerAttrs},
    {"audio:param-alloc", &CAudioParamAllocDef::create, &CObject::registerAttrs},
    {"audio:param-collector", &CAudioParamCollector::create, &CObject::registerAttrs},
    {"audio:param-filter-fx", &CAudioParamFilterFXDef::create, &CObject::registerAttrs},
    {"audio:param-registry", &CAudioParamRegistry::create, &CAudioParamRegistry::registerAttrs},
    {"audio:param-remap", &CAudioParamRemapDef::create, &CObject::registerAttrs},
    {"audio:param-scope", &CAudioParamScopeDef::create, &CObject::registerAttrs},
    {"audio:process-bypass-state", &CAudioProcessBypassStateDef::create, &CObject::registerAttrs},
    {"audio:process-def", &CAudioProcessDef::create, &CObject::registerAttrs},
    {"audio:process-link", &CAudioProcessLinkDef::create, &CObject::registerAttrs},
    {"audio:viz-collector", &CAudioVizCollector::create, &CObject::registerAttrs},
    {"brushset", &CBrushSetObject::create, &CBrushSetObject::registerAttrs},
    {"font", &CFontObject::create, &CObject::registerAttrs},
    {"imageset", &CImageSetObject::create, &CImageSetObject::registerAttrs},
    {"palette", &CPaletteObject::create, &CPaletteObject::registerAttrs},
    {"core:attr-doubler", &CAttrDoubler::create, &CAttrDoubler::registerAttrs},
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"core:shared-attribute", &CSharedAttribute::create, &CSharedAttribute::registerAttrs},
    {"core:timer", &CTimer::create, &CTimer::registerAttrs},
    {"other:param-interface-base-connector-uni", &CParamInterfaceBaseConnectorUni::create, &CObject::registerAttrs},
    {"other:param-interface-client-connector-uni", &CParamInterfaceClientConnectorUni::create,
     &CParamInterfaceClientConnector::registerAttrs},
    // {"ui:button-ab", CButtonAB},
    // {"ui:button-base", CButton},
    // {"ui:color-swatch", CColorSwatch},
    // {"ui:control-array", CControlArray},
    // {"ui:control-surface", CControlSurface},
    // {"ui:control-surface-layer", CControlSurfaceLayer},
    // {"ui:dynlist-presets", CDynListPresets},
    // {"ui:dynlist-value-list", CDynListValueList},
    // {"ui:dynlist-whats-new", CDynListWhatsNew},
    {"ui:frame", &CFrame::create, &CView::registerAttrs},
    {"ui:global-settings", &CGlobalSettings::create, &CGlobalSettings::registerAttrs},
    // {"ui:group-label", CGroupLabel},
    // {"ui:history", CHistory},
    // {"ui:knob", CKnob},
    // {"ui:knob-labels", CKnobLabels},
    {"ui:knob-multichange-item", &CView::create, &CView::registerAttrs},
    // {"ui:last-check-date", CLastCheckDate},
    // {"ui:level-meter", CLevelMeter},
    // {"ui:level-meter-base", CLevelMeterBase},
    // {"ui:level-meter-listener", CLevelMeterListener},
    // {"ui:min-max", CMinMax},
    {"ui:overlay-global-light", &CGlobalTexture::create, &CView::registerAttrs},
    {"ui:overlay-gradient", &CGradient::create, &CView::registerAttrs},
    // {"ui:param-bridge", CParamBridge},
    {"ui:param-data", &CObject::create, &CObject::registerAttrs},
    // {"ui:param-group-controller", CParamGroupController},
    // {"ui:param-group-selector", CParamGroupSelector},
    {"ui:picture", &CPicture::create, &CView::registerAttrs},
    // {"ui:plugin-control", CPluginControl},
    // {"ui:preset-manager", CPresetManager},
    // {"ui:readout", CReadOut},
    // {"ui:ruler", CRuler},
    // {"ui:scroller-bar", CScrollerBar},
    // {"ui:selector-group", CSelectorGroup},
    // {"ui:selector-group-minimal", CSelectorGroupMinimal},
    // {"ui:selector-palette", CSelectorPalette},
    // {"ui:selector-scale", CSelectorScale},
    // {"ui:selector-shared-attr", CSelectorSharedAttr},
    {"ui:shadow", &CFrame::create, &CView::registerAttrs},
    {"ui:state-data", &CObject::create, &CObject::registerAttrs},
    // {"ui:state-switch", CStateSwitch},
    {"ui:style", &CStyle::create, &CStyle::registerAttrs},
    // {"ui:textview", CTextView},
    {"ui:textview-p", &CObject::create, &CObject::registerAttrs},
    {"ui:ui-event-bridge", &CStdEventBridge::create, &CObject::registerAttrs},
    // {"ui:ui-param", CUIParam},
    // {"ui:ui-param-controller", CUIParamController},
    // {"ui:ui-param-converter", CUIParamConverter},
    // {"ui:url-opener", CURLOpener},
    // {"ui:value-list", CValueListAudio},
    // {"ui:value-list-manual", CValueList},
    {"ui:view", &CView::create, &CView::registerAttrs},
    {"ui:view-color-slot", &CViewColorSlot::create, &CObject::registerAttrs},
    {"ui:view-command", &CViewCommand::create, &CObject::registerAttrs},
    {"ui:view-state", &CViewState::create, &CObject::registerAttrs},
    // {"ui:viz-exchange", CVizExchange},
    {"ui:win-error-message", &CWinErrorMessage::create, &CWinErrorMessage::registerAttrs},
    {"ui:window-closer", &CWindowCloser::create, &CWindowCloser::registerAttrs},
    {"ui:window-drag", &CWinDrag::create, &CView::registerAttrs},
    {"ui:window-opener", &CWindowOpener::create, &CWindowOpener::registerAttrs},
    {"ui:window-renderer", &CWindowRenderer::create, &CWindowRenderer::registerAttrs},
    {"ui:window-shared-data", &CWindowSharedData::create, &CWindowSharedData::registerAttrs},
    {nullptr, nullptr, nullptr},
};

CClassInfo& defaultClassInfo()
{
    return defaultClassInfoObject;
}

CError* registerApplicationTables(const EmbeddedResourceEntry* resources, const ObjectFactoryEntry* table)
{
    writeLogLine(CString("Initializing application..."));
    CObject::registerAttrs(defaultClassInfoObject);
    tablesRegistered = true;

    for (const ObjectFactoryEntry* row = table; row && row->creator; ++row) {
        CString typeName(row->typeName ? row->typeName : "");
        CClassInfo* info = new CClassInfo();
        classInfoList.append(info);
        if (row->registration)
            row->registration(*info);
        if (creatorMap.find(typeName)) {
            CError* err = makeError(nullptr, kLocRegisterCreator, emptyString,
                                    CString("@tmbstr_CObject_registerCreator Creator for '%1' has already been "
                                            "registered."),
                                    typeName);
            return passError(err, kLocInitApplicationFactory);
        }
        auto* node = creatorMap.findOrInsert(typeName);
        node->value.creator = row->creator;
        node->value.classInfo = info;
    }

    resourceMap.registerDirectory(resources);
    return nullptr;
}

bool isApplicationTablesRegistered()
{
    return tablesRegistered;
}

void releaseApplicationTables()
{
    classInfoList.release();
    creatorMap.clear();
    defaultClassInfoObject.clear();
    resourceMap.clear();
    tablesRegistered = false;
}

const CCreatorEntry* findCreator(const CString& typeName)
{
    auto* node = creatorMap.find(typeName);
    return node ? &node->value : nullptr;
}

CObject* createObjectOfType(const CString& typeName)
{
    const CCreatorEntry* entry = findCreator(typeName);
    return entry ? entry->creator(entry->classInfo) : nullptr;
}

int32_t getClassInfoCount()
{
    return classInfoList.getCount();
}

CClassInfo* getClassInfo(int32_t index)
{
    return index >= 0 && index < classInfoList.getCount() ? classInfoList[index] : nullptr;
}

} // namespace tmb
