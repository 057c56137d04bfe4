#pragma once

// The looks in which the on-display tests of Pelmora.so's editor take it:
// the interface scale, which the module reads once when it starts in a
// process, and the colour scheme; the parameter of those tests.

#include "EditorLook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace hosttest {

struct Look {
    const char* scale;
    const char* scheme;
};
inline void PrintTo(const Look& look, std::ostream* out)
{
    *out << look.scale << " " << look.scheme;
}
// The test's name for a look ("1_25Blue").
inline std::string lookTestName(const ::testing::TestParamInfo<Look>& info)
{
    std::string name = std::string(info.param.scale) + info.param.scheme;
    for (char& c : name)
        if (c == '.')
            c = '_';
    return name;
}

// Whether a test can take a look ("1.25-Blue" in `look`): empty when it
// can, else why not: the module started in another look in this process,
// or the build's fonts are not the typeface the golden images' text was
// drawn with (Gfx/Gfx.cmake's fallback draws other letters).
inline std::string lookNotTaken(const Look& wanted, std::string& look)
{
    const std::string face = std::filesystem::path(TMB_GFX_FACE_REGULAR).filename().string();
    if (face != "Inter-Regular.otf")
        return "the golden images were drawn with Inter-Regular.otf, this build's fonts with " + face;
    static std::string startedAt;
    look = std::string(wanted.scale) + "-" + wanted.scheme;
    if (!startedAt.empty() && startedAt != look)
        return "the module started in the look " + startedAt + " in this process";
    startedAt = look;
    return std::string();
}

// The look of the test's parameter for the module about to be loaded, its
// settings in `settings` (a folder of their own), its name in `look`; the
// test skips when it cannot take it and fails when the settings cannot be
// written.
#define HOSTTEST_TAKE_LOOK(settings, look)                                                                     \
    std::string look;                                                                                          \
    if (const std::string notTaken = ::hosttest::lookNotTaken(GetParam(), look); !notTaken.empty())            \
        GTEST_SKIP() << notTaken;                                                                              \
    ::pelmorahost::EditorLook settings;                                                                        \
    if (std::string error; !settings.apply(GetParam().scale, GetParam().scheme, error))                        \
        FAIL() << error;

} // namespace hosttest
