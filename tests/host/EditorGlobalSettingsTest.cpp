// The global settings window as a user meets it in a host: Pelmora.so's
// editor in a window of the host library on the test run's X display; the
// pointer (XTest) clicks the settings button of the main window's top bar,
// the window "Global Plug-In Settings" (360 x 468 at scale 1) appears, takes
// the user's clicks, and a click on its close button takes it away again.
// The oversampling level chosen there is the shared setting that instances
// created afterwards render offline with when their quality is Auto.

#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace hosttest;

namespace {

// Where the host puts the editor, and the settings button's centre in the
// main window at scale 1 (a 22 x 22 button at 654, 10).
constexpr int32_t kEditorX = 40, kEditorY = 30;
constexpr int32_t kButtonX = 665, kButtonY = 21;
// The settings window at scale 1 and the centre of its close button
// (22 x 22 at 326, 8).
constexpr int32_t kWindowWidth = 360, kWindowHeight = 468;
constexpr int32_t kCloseX = 337, kCloseY = 19;
// The centre of the oversampling level's button n ("1X" to "8X", 48 x 22
// each from 16, 246).
constexpr int32_t levelButtonX(int32_t n)
{
    return 16 + 48 * n + 24;
}
constexpr int32_t kLevelButtonY = 257;
// The centre of "Reset to Defaults" (144 x 22 at 200, 430).
constexpr int32_t kResetX = 272, kResetY = 441;
// The host parameter of the oversampling quality: Auto at 0, then 1X to 8X
// at 0.25 to 1.
constexpr int32_t kQuality = 1;

struct Found {
    bool shown = false;
    int32_t x = 0, y = 0; // on the screen
};

// A viewable window of the given size anywhere below the root.
Found findViewable(Display* display, Window window, int32_t width, int32_t height)
{
    Found found;
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable && a.width == width &&
        a.height == height) {
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &found.x, &found.y, &child);
        found.shown = true;
        return found;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count && !found.shown; ++i)
        found = findViewable(display, children[i], width, height);
    if (children)
        XFree(children);
    return found;
}

struct Point {
    int32_t x, y;
};

struct Visit {
    bool shownBefore = true, opened = false, closed = false;
};

// Opens the settings window from the main window's button, clicks the given
// points of the window (relative to it) one after the other, and closes it
// with its close button.
Visit visitSettingsWindow(Display* display, VstPlugin& plugin, const std::vector<Point>& clicks)
{
    // The steps, one per idle call once the editor has settled: press and
    // release on the button, wait for the window, press and release on each
    // point and then on the close button, wait for the window to go.
    enum Step { kSettle, kPress, kRelease, kWaitOpen, kInsidePress, kInsideRelease, kWaitClose, kDone };
    Step step = kSettle;
    Visit visit;
    Found window;
    std::vector<Point> inside = clicks;
    inside.push_back({kCloseX, kCloseY});
    size_t next = 0;
    int32_t waited = 0;
    auto click = [&](int32_t x, int32_t y, bool down) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    };
    std::FILE* devnull = std::fopen("/dev/null", "w");
    EditorRun run;
    run.idles = 900;
    run.x = kEditorX;
    run.y = kEditorY;
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess&) {
        switch (step) {
        case kSettle:
            if (idles < 10)
                return true;
            visit.shownBefore = findViewable(display, DefaultRootWindow(display), kWindowWidth, kWindowHeight).shown;
            step = kPress;
            return true;
        case kPress:
            click(kEditorX + kButtonX, kEditorY + kButtonY, true);
            step = kRelease;
            return true;
        case kRelease:
            click(kEditorX + kButtonX, kEditorY + kButtonY, false);
            step = kWaitOpen;
            waited = 0;
            return true;
        case kWaitOpen:
            window = findViewable(display, DefaultRootWindow(display), kWindowWidth, kWindowHeight);
            if (window.shown) {
                visit.opened = true;
                step = kInsidePress;
            }
            return ++waited < 200;
        case kInsidePress:
            click(window.x + inside[next].x, window.y + inside[next].y, true);
            step = kInsideRelease;
            return true;
        case kInsideRelease:
            click(window.x + inside[next].x, window.y + inside[next].y, false);
            waited = 0;
            step = ++next < inside.size() ? kInsidePress : kWaitClose;
            return true;
        case kWaitClose:
            if (!findViewable(display, DefaultRootWindow(display), kWindowWidth, kWindowHeight).shown) {
                visit.closed = true;
                step = kDone;
                return false;
            }
            return ++waited < 200;
        case kDone:
            return false;
        }
        return false;
    };
    std::string error;
    EXPECT_TRUE(runEditor(plugin, run, devnull, error)) << error;
    std::fclose(devnull);
    return visit;
}

TEST(PelmoraEditorGlobalSettings, TheTopBarButtonOpensTheWindowAndItsCloseButtonClosesIt)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    const Visit visit = visitSettingsWindow(hostConnection.get(), *plugin, {});
    EXPECT_FALSE(visit.shownBefore);
    EXPECT_TRUE(visit.opened);
    EXPECT_TRUE(visit.closed);
}

// Renders 0.2 s of noise near full scale through an instance offline (the
// host library's process level), at the given quality.
AudioData renderOffline(VstPlugin& plugin, float quality)
{
    plugin.setParameter(kQuality, quality);
    const AudioData input = signal("noise", 2, 9600);
    AudioData output;
    auto source = memorySource(input);
    auto sink = memorySink(output, 2);
    RenderOptions options;
    RenderResult result;
    std::string error;
    EXPECT_TRUE(render(plugin, *source, *sink, 2, options, result, error)) << error;
    return output;
}

// The same through a new instance.
AudioData renderOffline(float quality)
{
    auto plugin = makePelmora(48000.0, 512);
    return plugin ? renderOffline(*plugin, quality) : AudioData{};
}

bool sameRender(const AudioData& a, const AudioData& b)
{
    return !a.channels.empty() && a.channels == b.channels;
}

// The level a user picks in the window ("8X") is the shared setting that an
// instance created afterwards renders offline with on Auto: exactly as at
// 8X, where before the choice Auto rendered as at 4X, the default level. The
// instance that was open when the choice was made keeps the level it was
// created with. "Reset to Defaults" brings the default level back.
TEST(PelmoraEditorGlobalSettings, TheChosenOversamplingLevelIsWhatAutoRendersOfflineWith)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    const AudioData at4x = renderOffline(0.75f), at8x = renderOffline(1.0f);
    ASSERT_FALSE(sameRender(at4x, at8x)) << "4X and 8X render alike: the comparison shows nothing";
    EXPECT_TRUE(sameRender(renderOffline(0.0f), at4x));

    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    Visit visit = visitSettingsWindow(hostConnection.get(), *plugin, {{levelButtonX(3), kLevelButtonY}});
    ASSERT_TRUE(visit.opened);
    EXPECT_TRUE(visit.closed);
    EXPECT_TRUE(sameRender(renderOffline(0.0f), at8x));
    EXPECT_TRUE(sameRender(renderOffline(*plugin, 0.0f), at4x));

    visit = visitSettingsWindow(hostConnection.get(), *plugin, {{kResetX, kResetY}});
    ASSERT_TRUE(visit.opened);
    EXPECT_TRUE(sameRender(renderOffline(0.0f), at4x));
}

} // namespace
