// Where Pelmora.so's editor shows a message when the host places its window
// late, as Qtractor does: the editor opens into the host's window while that
// window is not shown yet and still sits at 0,0; the host shows it and puts
// it elsewhere afterwards. The message about a damaged bank library opens
// with the editor (its program menu reads the library as it opens); the
// user must find it over the editor, where he looks, and it must stay there
// when the host moves its window again before he has answered. A menu open
// when the host moves its window moves with the editor too. The module
// is loaded through VSTPluginMain, on an X display of the test's own: bare,
// and managed by a window manager (openbox), which puts the host's window
// into a frame of its own as it shows it.

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "HostTestSupport.h"
#include "LibraryFiles.h"
#include "PrivateDisplay.h"

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

#include <X11/Xlib.h>

using namespace hosttest;

namespace {

// Idle calls a step waits for the editor (ten seconds and more).
constexpr int32_t kPatience = 1000;
constexpr int kHostIntervalMs = 10;
// How far a window manager may put a window from the place asked for it
// (its frame's border).
constexpr int32_t kManagerSlack = 12;
// The message's OK button (scale 1): 70 x 22, 16 from the right and 10
// above the bottom.
constexpr int32_t kOkRight = 16, kOkBottom = 10, kOkWidth = 70, kOkHeight = 22;

enum class Desk { Bare, Managed };

std::string deskName(const ::testing::TestParamInfo<Desk>& info)
{
    return info.param == Desk::Bare ? "Bare" : "WindowManager";
}

std::string describe(const Shown& w)
{
    std::ostringstream out;
    out << w.width << "x" << w.height << " at " << w.x << "," << w.y;
    return out.str();
}

// Each desk a suite of its own, and a process of its own in the test
// command: the module takes the settings folder (with its damaged library)
// once a process.
class MessageOverTheEditor : public ::testing::TestWithParam<Desk> {
protected:
    void SetUp() override
    {
        const bool managed = GetParam() == Desk::Managed;
        desk = std::make_unique<PrivateDisplay>(managed ? PrivateDisplay::Manager::Openbox
                                                        : PrivateDisplay::Manager::NoManager);
        HOSTTEST_REQUIRE_PRIVATE_DISPLAY(*desk, managed);
        connection = openTestDisplay();
        display = connection.get();
        ASSERT_NE(display, nullptr) << "the private display " << desk->name() << " does not open";
    }

    void TearDown() override
    {
        if (opened)
            plugin->dispatch(tmb::effEditClose);
        plugin.reset();
        if (display && parent) {
            XDestroyWindow(display, parent);
            XSync(display, False);
        }
        connection.reset();
        desk.reset();
    }

    // Idle calls at a host's pace (one every 10 ms or so).
    void idle()
    {
        XSync(display, False);
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, kHostIntervalMs);
        plugin->dispatch(tmb::effEditIdle);
    }
    bool until(const std::function<bool()>& condition)
    {
        return idleUntil(condition, [this] { idle(); }, kPatience);
    }

    // The editor's window (the host window's child) on the screen.
    Shown editor()
    {
        const Window child = firstChild(display, parent);
        return child ? placeOf(display, child) : Shown{};
    }

    // True once the editor is shown and keeps its place since the last look
    // (`shown` then takes its place).
    bool editorKeepsItsPlace(Shown& shown)
    {
        const Shown now = editor();
        const bool still = now.width != 0 && now.x == shown.x && now.y == shown.y;
        shown = now;
        return still;
    }

    // The message window and the editor have settled with the message's
    // middle over the editor's, as far as the screen lets it: a window
    // keeps all of itself on the screen.
    bool messageOverEditor(Shown& message, Shown& shownEditor)
    {
        if (!editorKeepsItsPlace(shownEditor) || stillMoving(display, message) || message.width == 0)
            return false;
        const Shown& now = shownEditor;
        const int32_t slack = GetParam() == Desk::Managed ? kManagerSlack : 1;
        auto centred = [&](int32_t editorAt, int32_t editorSize, int32_t size, int32_t screen) {
            return std::clamp(editorAt + (editorSize - size) / 2, 0, screen - size);
        };
        const Screen* screen = DefaultScreenOfDisplay(display);
        return std::abs(message.x - centred(now.x, now.width, message.width, WidthOfScreen(screen))) <= slack &&
               std::abs(message.y - centred(now.y, now.height, message.height, HeightOfScreen(screen))) <= slack;
    }

    // The editor opened into the host's window, made at 0,0 and not shown
    // yet.
    void openAsQtractorDoes()
    {
        plugin = makePelmora(48000.0, 512);
        ASSERT_TRUE(plugin);
        ERect* rect = nullptr;
        ASSERT_TRUE(plugin->dispatch(tmb::effEditGetRect, 0, 0, &rect) && rect);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, (unsigned)(rect->right - rect->left),
                                     (unsigned)(rect->bottom - rect->top), 0, 0, 0);
        XStoreName(display, parent, "pelmora window place test");
        XSync(display, False);
        opened = plugin->dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)parent) != 0;
        ASSERT_TRUE(opened) << "the editor did not open";
    }

    // The host shows its window (where it then is is the host's business).
    void hostShows()
    {
        XMapWindow(display, parent);
        XSync(display, False);
        ASSERT_TRUE(until([&] { return placeOf(display, parent).width != 0; })) << "the host's window did not show";
    }

    // The host puts its window at (x, y) (a window manager moves its frame).
    void hostMoves(int32_t x, int32_t y)
    {
        XMoveWindow(display, parent, x, y);
        XSync(display, False);
    }

    std::unique_ptr<PrivateDisplay> desk;
    DisplayConnection connection{nullptr, closeTestDisplay};
    Display* display = nullptr;
    std::unique_ptr<VstPlugin> plugin;
    Window parent = 0;
    bool opened = false;
};

TEST_P(MessageOverTheEditor, OfADamagedLibraryOpensOverTheEditorAndFollowsTheHostsWindow)
{
    settingsWithLibrary(damagedLibrary());
    openAsQtractorDoes();
    if (HasFatalFailure())
        return;
    Shown message;
    ASSERT_TRUE(until([&] { return (message = namedNewWindow(display, {}, "Error")).width != 0; }))
        << "no message opened with the editor";

    hostShows();
    struct Place {
        const char* when;
        int32_t x, y;
    };
    for (const Place& place : {Place{"as the host shows its window", 820, 330},
                               Place{"when the host moves its window before the answer", 160, 520}}) {
        SCOPED_TRACE(place.when);
        hostMoves(place.x, place.y);
        Shown shownEditor;
        EXPECT_TRUE(until([&] { return messageOverEditor(message, shownEditor); }))
            << "the message is " << describe(message) << ", the editor " << describe(shownEditor);
    }

    // The user answers the message where he sees it.
    const int32_t okX = message.x + message.width - kOkRight - kOkWidth / 2;
    const int32_t okY = message.y + message.height - kOkBottom - kOkHeight / 2;
    for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release}) {
        pointerAt(display, okX, okY, what);
        idle();
    }
    EXPECT_TRUE(until([&] { return placeOf(display, message.window).width == 0; }))
        << "OK where the message shows did not close it";
}

INSTANTIATE_TEST_SUITE_P(Bare, MessageOverTheEditor, ::testing::Values(Desk::Bare), deskName);
INSTANTIATE_TEST_SUITE_P(WindowManager, MessageOverTheEditor, ::testing::Values(Desk::Managed), deskName);

// A suite of its own, whose module starts with no damaged library to tell.
class MenuOverTheEditor : public MessageOverTheEditor {};

// The program menu's button (its middle, scale 1).
constexpr int32_t kProgramsX = 91, kProgramsY = 21;

// The user opens the program menu once the host has shown and placed its
// window (the click tells the editor where it is); the host then moves its
// window while the menu is open, and the menu stays below its button.
TEST_P(MenuOverTheEditor, OpenWhenTheHostMovesItsWindowMovesWithTheEditor)
{
    openAsQtractorDoes();
    if (HasFatalFailure())
        return;
    hostShows();
    hostMoves(300, 200);
    Shown shownEditor;
    ASSERT_TRUE(until([&] {
        return editorKeepsItsPlace(shownEditor) && boxPixels(display, parent, 300, 200, 1, 1) != std::vector<uint32_t>{0};
    })) << "the editor did not show";
    const std::set<Window> known = viewableSet(display);
    for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release}) {
        pointerAt(display, shownEditor.x + kProgramsX, shownEditor.y + kProgramsY, what);
        idle();
    }
    Shown menu;
    ASSERT_TRUE(until([&] { return (menu = newWindow(display, known)).width != 0 && !stillMoving(display, menu); }))
        << "the program menu did not open";
    const int32_t fromEditorX = menu.x - shownEditor.x, fromEditorY = menu.y - shownEditor.y;

    hostMoves(700, 420);
    EXPECT_TRUE(until([&] {
        return editorKeepsItsPlace(shownEditor) && !stillMoving(display, menu) &&
               menu.x - shownEditor.x == fromEditorX && menu.y - shownEditor.y == fromEditorY;
    })) << "the menu is " << describe(menu) << ", the editor " << describe(shownEditor) << "; the menu was "
        << fromEditorX << "," << fromEditorY << " from the editor";
}

INSTANTIATE_TEST_SUITE_P(Bare, MenuOverTheEditor, ::testing::Values(Desk::Bare), deskName);
INSTANTIATE_TEST_SUITE_P(WindowManager, MenuOverTheEditor, ::testing::Values(Desk::Managed), deskName);

} // namespace
