/*
 * Ties "audio:" type names to two function pointers each: one that creates an object of the class
 * and one that registers its attributes. The table is constant data: nothing here creates an
 * object or calls either function, only their addresses are taken. That is why the headers of all
 * the listed classes are needed, across the filter, converter and process folders. Because each
 * creator has the same signature, a reader of the table can treat every type alike and needs no
 * knowledge of the concrete classes. Nothing changes the rows once they are initialised.
 */
#include "Audio/AudioFactoryRows.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"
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
#include "Audio/Processes/CAudioProcessBypassStateDef.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessLinkDef.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/Processes/CModUtility.h"
#include "Core/CObject.h"

namespace tmb {

// A row's third entry is chosen by hand, not through inheritance. Most rows name
// CObject::registerAttrs directly; the enum converter, the two interface classes and the parameter
// registry name their own. A class that later gains its own registerAttrs therefore keeps using
// the base one until its row is changed. Where two names differ by case, character codes decide
// which comes first: modMSCoder stands before modMeter because 'S' (83) is lower than 'e' (101). A
// name that is the start of another precedes it, as fltgen-array does fltgen-array-item.
std::span<const ObjectFactoryEntry> audioFactoryRows()
{
    // A new type's row goes here, at its place in the order of the type names.
    static const ObjectFactoryEntry rows[] = {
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
    };
    // The span takes its length from the array's type, so adding or removing a row changes the
    // size with no count to maintain. It only points at the rows and owns nothing, which is why
    // the array is static: an automatic array would be gone on return and leave the caller with a
    // dangling view. A static inside the function is also ready by the first call, even if that
    // call comes from the initialisation of another unit's globals. Every call returns a view of
    // the same rows, so pointers into them stay usable afterwards.
    return rows;
}

} // namespace tmb
