// Where Pelmora.so's editor shows a message when the host places its window
// late, as Qtractor does: the editor opens into the host's window while that
// window is not shown yet and still sits at 0,0; the host shows it and puts
// it elsewhere afterwards. The message about a damaged bank library opens
// with the editor (its program menu reads the library as it opens); the
// user must find it over the editor, where he looks, and it must stay there
// when the host moves its window again before he has answered. A menu open
// when the host moves its window moves with the editor too. The message
// stays the window above the host's window whatever the host does with its
// windows after the editor opened: it replaces its top-level window (as Qt
// does), puts the editor's window into its top-level window only later (as
// Ardour does), or shows, raises and activates its window again. The module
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

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
        // The host's windows that are still there (one may hold another).
        if (display) {
            for (Window w : hostWindows)
                if (exists(w))
                    XDestroyWindow(display, w);
            XSync(display, False);
        }
        connection.reset();
        desk.reset();
    }

    bool exists(Window w)
    {
        XWindowAttributes a{};
        return w && XGetWindowAttributes(display, w, &a);
    }

    // A window of the host: a top-level window at (x, y) as the host asks
    // for it, or a window inside another.
    Window hostWindow(Window in, int32_t x, int32_t y, const char* name)
    {
        const Window w = XCreateSimpleWindow(display, in ? in : DefaultRootWindow(display), x, y,
                                             (unsigned)editorSize.width, (unsigned)editorSize.height, 0, 0, 0);
        if (!in)
            askPlace(display, w, x, y);
        XStoreName(display, w, name);
        hostWindows.insert(hostWindows.begin(), w);
        return w;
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

    // The editor's window on the screen.
    Shown editor() { return editorWindow ? placeOf(display, editorWindow) : Shown{}; }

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

    // The module, and the size of its editor.
    void load()
    {
        plugin = makePelmora(48000.0, 512);
        ASSERT_TRUE(plugin);
        ERect* rect = nullptr;
        ASSERT_TRUE(plugin->dispatch(tmb::effEditGetRect, 0, 0, &rect) && rect);
        editorSize = Shown{0, 0, 0, rect->right - rect->left, rect->bottom - rect->top};
    }

    // The editor opened into the window `into` of the host.
    void openInto(Window into)
    {
        parent = into;
        XSync(display, False);
        opened = plugin->dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)parent) != 0;
        ASSERT_TRUE(opened) << "the editor did not open";
        editorWindow = firstChild(display, parent);
        ASSERT_NE(editorWindow, 0u) << "the editor made no window in the host's";
    }

    // The editor opened into the host's window, made at 0,0 and not shown
    // yet.
    void openAsQtractorDoes()
    {
        load();
        if (!HasFatalFailure())
            openInto(hostWindow(0, 0, 0, "pelmora window place test"));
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
    Shown editorSize;
    Window parent = 0;       // the window the editor was opened into
    Window editorWindow = 0; // the editor's own window
    std::vector<Window> hostWindows; // newest first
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
        return editorKeepsItsPlace(shownEditor) && drawnAt(display, parent, 300, 200);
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

// ---------------------------------------------------------------------------
// The message above the host's window
//
// A window manager keeps a dialog above the top-level window it names as
// its own (WM_TRANSIENT_FOR) when that is the window holding the editor
// now, and only once the manager has taken that window in: a message that
// names a window the host has replaced, a window inside the host's, or a
// window the manager took in only after the message showed, is left where
// the manager first put it, below the host's window. On a bare display
// nobody keeps it above: the module raises it again itself. Each test is a
// process of its own (the message shows once a process) and plays one
// host; after each thing the host does, once the window manager has
// handled it, the message must become the window above the host's window
// that holds the editor, and sit over the editor.

class MessageAboveTheHostsWindow : public MessageOverTheEditor {
protected:
    // The windows of the root (window managers' frames among them), bottom
    // to top.
    std::vector<Window> rootOrder()
    {
        Window root = 0, above = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> order;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &above, &children, &count))
            order.assign(children, children + count);
        if (children)
            XFree(children);
        return order;
    }

    // The window manager's order of the windows it manages, bottom to top.
    std::vector<Window> managerOrder()
    {
        const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Window> order;
        if (XGetWindowProperty(display, DefaultRootWindow(display), stacking, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && data) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            order.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return order;
    }

    // What keeps the message from being the window above the host's
    // top-level window `top`: empty when it is shown, names `top` as the
    // window it belongs to, and is stacked above it both in the server's
    // order of the root's windows (their frames, under a window manager)
    // and in the window manager's own order.
    std::string notAbove(Window message, Window top)
    {
        if (placeOf(display, message).width == 0)
            return "the message is not shown";
        Window named = 0;
        XGetTransientForHint(display, message, &named);
        if (named != top)
            return "the message names window " + std::to_string(named) + " as its own, the host's is " +
                   std::to_string(top);
        auto above = [](const std::vector<Window>& order, Window a, Window b) {
            const auto ia = std::find(order.begin(), order.end(), a), ib = std::find(order.begin(), order.end(), b);
            return ia != order.end() && ib != order.end() && ia > ib;
        };
        const std::vector<Window> order = rootOrder();
        if (!above(order, rootChildOf(display, message), rootChildOf(display, top)))
            return "the message is stacked below the host's window";
        if (GetParam() == Desk::Managed && !above(managerOrder(), message, top))
            return "the window manager stacks the message below the host's window";
        return {};
    }

    // The module over a damaged library, its editor opened into the
    // window of the host that `holder` makes, and the message about the
    // library that opens with it, once it shows and keeps its place.
    void messageOpensWithTheEditorIn(const std::function<Window()>& holder)
    {
        settingsWithLibrary(damagedLibrary());
        load();
        if (HasFatalFailure())
            return;
        openInto(holder());
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(until([&] { return (message = namedNewWindow(display, {}, "Error")).width != 0; }))
            << "no message opened with the editor";
        ASSERT_TRUE(until([&] { return !stillMoving(display, message); }));
    }

    // Something the host does, and its top-level window after it.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<Window()> top;
    };
    // After each step (handled by the window manager) the message becomes
    // the window above the host's and sits over the editor, and stays so
    // while the host keeps calling.
    void eachStepLeavesTheMessageAbove(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            ASSERT_TRUE(desk->settle(display)) << "the window manager did not answer";
            const Window top = step.top();
            std::string problem;
            EXPECT_TRUE(until([&] { return (problem = notAbove(message.window, top)).empty(); })) << problem;
            Shown shownEditor;
            EXPECT_TRUE(until([&] { return messageOverEditor(message, shownEditor); }))
                << "the message is " << describe(message) << ", the editor " << describe(shownEditor);
            for (int32_t i = 0; i < 10; ++i)
                idle();
            EXPECT_EQ(notAbove(message.window, top), "") << "after more idle calls";
        }
    }

    void show(Window w)
    {
        XMapWindow(display, w);
        XSync(display, False);
    }

    Shown message;
};

// The editor opens into a window of the host's shown top-level window; the
// host then makes a new top-level window, moves the window holding the
// editor into it, shows it and destroys the old one (as Qt replaces a
// window); later it moves the editor's own window into a third top-level
// window and hides the second.
TEST_P(MessageAboveTheHostsWindow, WhenTheHostReplacesItsWindow)
{
    Window first = 0, holder = 0, second = 0, third = 0;
    messageOpensWithTheEditorIn([&] {
        first = hostWindow(0, 60, 80, "pelmora first top-level");
        holder = hostWindow(first, 0, 0, "pelmora holder");
        show(holder);
        show(first);
        EXPECT_TRUE(desk->settle(display)) << "the window manager did not answer";
        return holder;
    });
    if (HasFatalFailure())
        return;
    eachStepLeavesTheMessageAbove({
        {"the host moves the editor's holder into a new top-level window",
         [&] {
             second = hostWindow(0, 700, 300, "pelmora second top-level");
             XReparentWindow(display, holder, second, 0, 0);
             show(second);
             XDestroyWindow(display, first);
             XSync(display, False);
         },
         [&] { return second; }},
        {"the host moves the editor's own window into another new top-level window",
         [&] {
             third = hostWindow(0, 200, 500, "pelmora third top-level");
             XReparentWindow(display, editorWindow, third, 0, 0);
             show(third);
             XUnmapWindow(display, second);
             XSync(display, False);
         },
         [&] { return third; }},
    });
}

// The editor opens into a window of the host that no top-level window
// holds yet (a window of the root, not shown); after the message showed the
// host puts that window into its top-level window and shows both (as Ardour
// embeds the editor's window).
TEST_P(MessageAboveTheHostsWindow, WhenTheHostHoldsTheEditorLate)
{
    Window holder = 0, top = 0;
    messageOpensWithTheEditorIn([&] { return holder = hostWindow(0, 0, 0, "pelmora holder"); });
    if (HasFatalFailure())
        return;
    eachStepLeavesTheMessageAbove({
        {"the host puts the editor's window into its top-level window and shows it",
         [&] {
             top = hostWindow(0, 500, 260, "pelmora late top-level");
             XReparentWindow(display, holder, top, 0, 0);
             show(holder);
             show(top);
         },
         [&] { return top; }},
    });
}

// The editor opens into the host's top-level window before the host shows
// it (as Qtractor does); the host then shows it, raises it, asks the window
// manager to activate it, and hides and shows it again.
TEST_P(MessageAboveTheHostsWindow, WhenTheHostPresentsItsWindowAgain)
{
    messageOpensWithTheEditorIn([&] { return hostWindow(0, 0, 0, "pelmora window place test"); });
    if (HasFatalFailure())
        return;
    auto top = [&] { return parent; };
    eachStepLeavesTheMessageAbove({
        {"the host shows its window", [&] { show(parent); }, top},
        {"the host raises its window",
         [&] {
             XRaiseWindow(display, parent);
             XSync(display, False);
         },
         top},
        {"the host asks for its window to be activated",
         [&] {
             XEvent ev{};
             ev.xclient.type = ClientMessage;
             ev.xclient.window = parent;
             ev.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
             ev.xclient.format = 32;
             ev.xclient.data.l[0] = 1; // an application's request
             XSendEvent(display, DefaultRootWindow(display), False,
                        SubstructureRedirectMask | SubstructureNotifyMask, &ev);
             XSync(display, False);
         },
         top},
        {"the host hides its window and shows it raised",
         [&] {
             XUnmapWindow(display, parent);
             ASSERT_TRUE(desk->settle(display));
             XMapRaised(display, parent);
             XSync(display, False);
         },
         top},
    });
}

INSTANTIATE_TEST_SUITE_P(Bare, MessageAboveTheHostsWindow, ::testing::Values(Desk::Bare), deskName);
INSTANTIATE_TEST_SUITE_P(WindowManager, MessageAboveTheHostsWindow, ::testing::Values(Desk::Managed), deskName);

} // namespace
