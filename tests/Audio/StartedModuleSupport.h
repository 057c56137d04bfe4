#pragma once

// The module started for a test suite as a host's first VSTPluginMain call
// starts it, with the user's and the all-users application-data folders in a
// temporary folder of the suite (the stores keep their folders from their
// first use on, so they are pointed there and back).

#include "Core/AppInit.h"
#include "Core/CGlobalData.h"
#include "Core/CLocalData.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace tmbtest {

class StartedModule {
public:
    static void start()
    {
        temp = new TempFolder();
        home = new EnvScope("XDG_CONFIG_HOME", temp->pathOf("user"));
        dirs = new EnvScope("XDG_CONFIG_DIRS", temp->pathOf("common"));
        tmb::globalData.forgetPaths();
        tmb::localData.forgetPaths();
        ASSERT_TRUE(tmb::ensureAppInit());
    }
    static void stop()
    {
        tmb::releaseAppInit();
        delete dirs;
        delete home;
        delete temp;
        dirs = nullptr;
        home = nullptr;
        temp = nullptr;
        tmb::globalData.forgetPaths();
        tmb::localData.forgetPaths();
    }

private:
    static inline TempFolder* temp = nullptr;
    static inline EnvScope* home = nullptr;
    static inline EnvScope* dirs = nullptr;
};

} // namespace tmbtest
