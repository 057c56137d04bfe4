#pragma once

// Set-up the plug-in benchmarks share: an instance made through the module's
// entry point, its settings kept in a temporary folder (never the user's),
// and the oversampling of a measured configuration (1x, or 8x with the
// linear-phase filters, which only the editor switches on, or with the
// minimum-phase ones), and the anti-denormal noise switch.

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/VST/CAudioWrapperVST.h"

#include <cstdlib>
#include <filesystem>

namespace tmbbench {

inline void keepSettingsAway()
{
    static const bool done = [] {
        const auto dir = std::filesystem::temp_directory_path() / "pelmora-bench-config";
        std::filesystem::create_directories(dir);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", dir.c_str(), 1);
        return true;
    }();
    (void)done;
}

// The host callback of the benchmarks: a VST 2.4 host that processes in
// real time and answers nothing else.
inline intptr_t benchHost(tmb::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    switch (opcode) {
    case tmb::audioMasterVersion:
        return 2400;
    case tmb::audioMasterGetCurrentProcessLevel:
        return 2; // real time
    default:
        return 0;
    }
}

// The module's entry point, linked into the benchmark.
inline tmb::AEffect* pelmoraEntry(tmb::audioMasterCallback host)
{
    return tmb::CAudioWrapperVST::createInstance(host);
}

// Sets a parameter of the instance that the host does not see; false when
// the instance has no such parameter.
inline bool setInternal(tmb::CAudioWrapperVST* instance, const char* name, double value)
{
    using namespace tmb;
    CAudioParam* p = instance->getParamCollector()->getParam(CString(name));
    CAudioParamLockHolder scope(p, nullptr);
    if (!p->isDefined())
        return false;
    CAudioParamChange change;
    change.count = 1;
    change.isReplacing = true;
    change.format = p->getFormat();
    change.values = &value;
    p->setValues(change, &scope, CAudioParamSetContext{});
    return true;
}

// 1x, or 8x with linear-phase filters (or, with linearPhase false, with the
// minimum-phase half-band filters). The host parameter's states are Auto,
// 1x, 2x, 4x, 8x.
inline void setOversampling(tmb::AEffect* fx, int factor, bool linearPhase = true)
{
    using namespace tmb;
    auto* instance = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(fx->object));
    fx->setParameter(fx, 1, factor == 8 ? 1.0f : 0.25f);
    setInternal(instance, "plugin.modMain.lp-oversampling-enable", factor == 8 && linearPhase ? 1.0 : 0.0);
}

// Switches the anti-denormal noise on the plug-in's input on or off (the
// settings item of the editor); false when the instance has no such switch.
inline bool setDenormalNoise(tmb::AEffect* fx, bool on)
{
    using namespace tmb;
    auto* instance = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(fx->object));
    return setInternal(instance, "plugin.modMain.denorm-enable", on ? 1.0 : 0.0);
}

// Listens to every level meter, as an open editor does (they run from the
// next block on); false without a visualisation collector.
inline bool enableMeters(tmb::AEffect* fx)
{
    using namespace tmb;
    auto* instance = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(fx->object));
    CAudioVizCollector* collector = instance->getVizCollector();
    if (!collector)
        return false;
    for (const char* name : {"plugin.modMain.modMeterOut", "plugin.modMain.modMeterIODiff",
                             "plugin.modMain.modPelmora.modBand.mod.modValveSaturator.modMeter",
                             "plugin.modMain.modPelmora.modBand.mod.modDigitalSaturator.modMeter"})
        collector->addSourceListener(collector->acquireSource(CString(name)));
    return true;
}

} // namespace tmbbench
