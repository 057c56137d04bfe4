// The module's exports: the VST 2.4 entry point and its alias "main", which
// older Linux hosts look up. Nothing else leaves the module (see
// cmake/vst-module.map). Start-up work runs on the first call, never at load.

#include "Audio/VST/CAudioWrapperVST.h"

using namespace tmb;

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    return CAudioWrapperVST::createInstance(host);
}

extern "C" __attribute__((visibility("default"))) AEffect* vstPluginMainAlias(audioMasterCallback host) __asm__("main");
AEffect* vstPluginMainAlias(audioMasterCallback host)
{
    return CAudioWrapperVST::createInstance(host);
}
