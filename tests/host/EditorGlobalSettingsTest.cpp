// The global settings window as a user meets it in a host: Pelmora.so's
// editor in a window of the host library on the test run's X display; the
// pointer (XTest) clicks the settings button of the main window's top bar,
// the window "Global Plug-In Settings" (360 x 436 at scale 1) appears, and
// a click on its close button takes it away again.

#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <cstdio>
#include <functional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace hosttest;

namespace {

// Where the host puts the editor, and the settings button's centre in the
// main window at scale 1 (a 24 x 22 button at 642, 10).
constexpr int32_t kEditorX = 40, kEditorY = 30;
constexpr int32_t kButtonX = 654, kButtonY = 21;
// The settings window at scale 1 and the centre of its close button
// (22 x 22 at 326, 8).
constexpr int32_t kWindowWidth = 360, kWindowHeight = 436;
constexpr int32_t kCloseX = 337, kCloseY = 19;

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

TEST(PelmoraEditorGlobalSettings, TheTopBarButtonOpensTheWindowAndItsCloseButtonClosesIt)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    Display* display = hostConnection.get();
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    std::FILE* devnull = std::fopen("/dev/null", "w");

    // The steps, one per idle call once the editor has settled: press and
    // release on the button, wait for the window, press and release on its
    // close button, wait for it to go.
    enum Step { kSettle, kPress, kRelease, kWaitOpen, kClosePress, kCloseRelease, kWaitClose, kDone };
    Step step = kSettle;
    Found window;
    bool shownBefore = true, opened = false, closed = false;
    int32_t waited = 0;
    auto click = [&](int32_t x, int32_t y, bool down) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    };
    EditorRun run;
    run.idles = 900;
    run.x = kEditorX;
    run.y = kEditorY;
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess&) {
        switch (step) {
        case kSettle:
            if (idles < 10)
                return true;
            shownBefore = findViewable(display, DefaultRootWindow(display), kWindowWidth, kWindowHeight).shown;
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
                opened = true;
                step = kClosePress;
            }
            return ++waited < 200;
        case kClosePress:
            click(window.x + kCloseX, window.y + kCloseY, true);
            step = kCloseRelease;
            return true;
        case kCloseRelease:
            click(window.x + kCloseX, window.y + kCloseY, false);
            step = kWaitClose;
            waited = 0;
            return true;
        case kWaitClose:
            if (!findViewable(display, DefaultRootWindow(display), kWindowWidth, kWindowHeight).shown) {
                closed = true;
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
    ASSERT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
    std::fclose(devnull);
    EXPECT_FALSE(shownBefore);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closed);
}

} // namespace
