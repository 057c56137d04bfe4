// The module's exports: the VST 2.4 entry point and its alias "main", which
// older Linux hosts look up. Nothing else leaves the module (see
// cmake/vst-module.map). Start-up work runs on the first call, never at load.

#include "Audio/VST/CAudioWrapperVST.h"

#include <dlfcn.h>

using namespace tmb;

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host);

namespace {

// Once started, the module stays loaded until the process ends: it holds
// process-wide state that outlives any one unload (the window table that
// ending threads still look into, FFTW's planner, which other modules of the
// process may share), so a host's dlclose must not unmap it. Tearing down
// at the end of the process runs the module's shut-down as before.
void pinModule()
{
    static const bool pinned = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&VSTPluginMain), &info) || !info.dli_fname)
            return false;
        return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    (void)pinned;
}

AEffect* entry(audioMasterCallback host)
{
    pinModule();
    return CAudioWrapperVST::createInstance(host);
}

} // namespace

AEffect* VSTPluginMain(audioMasterCallback host)
{
    return entry(host);
}

extern "C" __attribute__((visibility("default"))) AEffect* vstPluginMainAlias(audioMasterCallback host) __asm__("main");
AEffect* vstPluginMainAlias(audioMasterCallback host)
{
    return entry(host);
}
