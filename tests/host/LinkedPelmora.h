#pragma once

// The module linked into the test's own process, its instance made as
// VSTPluginMain makes it, so that a test moves the module's platform clock
// (the module loaded from Pelmora.so keeps its own): while the clock runs,
// every reading is a millisecond after the last, so that the editor's timers
// come due as the idle calls go on; stopped, it moves only when the test
// moves it. The test sets it with tmb::setPlatformClock(&linkedClock).

#include "Audio/VST/AEffect.h"
#include "Audio/VST/CAudioWrapperVST.h"

#include <atomic>
#include <cstdint>

namespace hosttest {

inline std::atomic<int64_t> linkedNow{0};
inline std::atomic<bool> linkedClockRuns{true};

inline int64_t linkedClock()
{
    return linkedClockRuns ? ++linkedNow : linkedNow.load();
}

inline AEffect* linkedPelmora(tmb::audioMasterCallback host)
{
    return tmb::CAudioWrapperVST::createInstance(host);
}

} // namespace hosttest
