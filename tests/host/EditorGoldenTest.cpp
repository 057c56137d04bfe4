// Pelmora.so loaded as a host loads it (VSTPluginMain), its editor in a
// window of the host library on the test run's X display: once the picture
// has settled, the screen shows exactly the main window's golden image in
// docs/screenshots, the picture the off-screen tests compare every look with.

#include "../Audio/GoldenImageSupport.h"
#include "EditorLook.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

using namespace hosttest;

namespace {

struct Look {
    const char* scale;
    const char* scheme;
};
void PrintTo(const Look& look, std::ostream* out)
{
    *out << look.scale << " " << look.scheme;
}

class PelmoraEditorGolden : public ::testing::TestWithParam<Look> {};

TEST_P(PelmoraEditorGolden, TheWindowOnTheDisplayShowsTheGoldenImage)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    // The golden images' text was drawn with Inter; a build whose fonts come
    // from another typeface (Gfx/Gfx.cmake's fallback) draws other letters.
    const std::string face = std::filesystem::path(TMB_GFX_FACE_REGULAR).filename().string();
    if (face != "Inter-Regular.otf")
        GTEST_SKIP() << "the golden images were drawn with Inter-Regular.otf, this build's fonts with " << face;
    // The module reads the scale when it starts, once in a process.
    static std::string startedAt;
    const std::string look = std::string(GetParam().scale) + "-" + GetParam().scheme;
    if (!startedAt.empty() && startedAt != look)
        GTEST_SKIP() << "the module started in the look " << startedAt << " in this process";
    startedAt = look;
    EditorLook settings;
    std::string error;
    ASSERT_TRUE(settings.apply(GetParam().scale, GetParam().scheme, error)) << error;
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);

    // Idle calls until two pictures in a row are the same (at least ten, at
    // most ten seconds' worth): no audio runs, so the meters rest.
    tmbtest::GoldenPicture shown, previous;
    EditorRun run;
    run.idles = 300;
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess& window) {
        const EditorImage image = window.capture();
        previous = std::move(shown);
        shown = tmbtest::GoldenPicture{image.width, image.height, {}};
        shown.pixels.resize((size_t)image.width * (size_t)image.height);
        for (size_t i = 0; i < shown.pixels.size(); ++i)
            shown.pixels[i] = (uint32_t)image.rgb[i * 3] << 16 | (uint32_t)image.rgb[i * 3 + 1] << 8 | image.rgb[i * 3 + 2];
        return idles < 10 || shown.pixels.empty() || shown.pixels != previous.pixels;
    };
    std::FILE* devnull = std::fopen("/dev/null", "w");
    ASSERT_NE(devnull, nullptr);
    EXPECT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
    std::fclose(devnull);
    ASSERT_FALSE(shown.pixels.empty());
    // The off-screen test owns the golden image; the screen is compared only.
    tmbtest::expectGolden(shown, TMB_GOLDEN_DIR, std::string(TEST_WORK_DIR) + "/goldens", "main-window-" + look,
                          tmbtest::GoldenUpdate::CompareOnly, "on-display-main-window-" + look);
}

INSTANTIATE_TEST_SUITE_P(Looks, PelmoraEditorGolden, ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Blue"}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             std::string name = std::string(info.param.scale) + info.param.scheme;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

} // namespace
