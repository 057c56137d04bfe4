// Pelmora.so loaded as a host loads it (VSTPluginMain), its editor in a
// window of the host library on the test run's X display: once the picture
// has settled, the screen shows exactly the main window's golden image in
// docs/screenshots, the picture the off-screen tests compare every look with.

#include "../Audio/GoldenImageSupport.h"
#include "EditorLooks.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

using namespace hosttest;

namespace {

class PelmoraEditorGolden : public ::testing::TestWithParam<Look> {};

TEST_P(PelmoraEditorGolden, TheWindowOnTheDisplayShowsTheGoldenImage)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    HOSTTEST_TAKE_LOOK(settings, look);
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
    std::string error;
    EXPECT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
    std::fclose(devnull);
    ASSERT_FALSE(shown.pixels.empty());
    // The off-screen test owns the golden image; the screen is compared only.
    tmbtest::expectGolden(shown, TMB_GOLDEN_DIR, std::string(TEST_WORK_DIR) + "/goldens", "main-window-" + look,
                          tmbtest::GoldenUpdate::CompareOnly, "on-display-main-window-" + look);
}

INSTANTIATE_TEST_SUITE_P(Looks, PelmoraEditorGolden, ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Blue"}),
                         lookTestName);

} // namespace
