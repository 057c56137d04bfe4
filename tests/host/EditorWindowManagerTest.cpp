// Pelmora.so's editor handled with the display's real pointer and keys
// (XTest), loaded through VSTPluginMain into a top-level window of the host,
// on an X display of the test's own: bare, and managed by a window manager
// (openbox), as on every desktop.
// - With the on-screen keyboard shown (the default), the real keyboard still
//   types into the read-out it serves: "2k" and Enter set the crossover
//   frequency, also when the on-screen keyboard is given the input focus,
//   at once or later. The on-screen keyboard stands with the editor's
//   windows under another program's window.
// - Keys typed at full speed are handled in the order they came: "Side", Tab,
//   "Ch3" names two channel groups "Side" and "Ch3"; a name a typing tool
//   types through a spare keycode, and a click right after it where the
//   on-screen keyboard was, arrive in that order.
// - The secondary windows (presets, settings, a question, channel routing)
//   and the on-screen keyboard move when dragged by their background, and
//   their close buttons (or Escape) still close them; every secondary window
//   moves when dragged by its title. A short click on a window's background
//   moves nothing.
// - One click on the selected row of a list of names opens the name for the
//   keys typed at once: after work elsewhere (the main window, another window
//   of the editor, another program), and in a preset window just opened,
//   which selects the host's current program.
// - A bank or preset added while Add brings up a message (a notice of what
//   the library kept, a full disk) takes the name typed once the message is
//   answered; the notice is titled as no error.

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "HostTestSupport.h"
#include "LibraryFiles.h"
#include "PrivateDisplay.h"

#include "../ScratchDisk.h"

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace hosttest;

namespace {

// Where the host asks for its window on the screen.
constexpr int32_t kHostX = 40, kHostY = 120;
// Idle calls a step waits for the editor (ten seconds and more): generous,
// so that a loaded machine only waits longer.
constexpr int32_t kPatience = 1000;
constexpr int kHostIntervalMs = 10;

enum class Desk { Bare, Managed };

std::string deskName(const ::testing::TestParamInfo<Desk>& info)
{
    return info.param == Desk::Bare ? "Bare" : "WindowManager";
}

class EditorOnADesk : public ::testing::TestWithParam<Desk> {
protected:
    void SetUp() override
    {
        const bool managed = GetParam() == Desk::Managed;
        // One display for the suite's tests (as the test run's display
        // serves a suite), started by its first test.
        if (!desk || deskManaged != managed) {
            connection.reset();
            desk.reset();
            desk = std::make_unique<PrivateDisplay>(managed ? PrivateDisplay::Manager::Openbox
                                                            : PrivateDisplay::Manager::NoManager);
            deskManaged = managed;
        }
        HOSTTEST_REQUIRE_PRIVATE_DISPLAY(*desk, managed);
        // One connection for the desk's tests too: a connection opened
        // after the last one closed takes its place at the server and names
        // its windows as that one did, so a host window would carry the
        // name of the previous test's, which the window manager may still
        // be letting go of (and report active).
        if (!connection)
            connection = openTestDisplay();
        display = connection.get();
        ASSERT_NE(display, nullptr) << "the private display " << desk->name() << " does not open";
        plugin = makePelmora(48000.0, 512);
        ASSERT_TRUE(plugin);
        ERect* rect = nullptr;
        ASSERT_TRUE(plugin->dispatch(tmb::effEditGetRect, 0, 0, &rect) && rect);
        const int32_t width = rect->right - rect->left, height = rect->bottom - rect->top;
        // The host's window, placed where the host asks (a window manager
        // keeps a place the program gives).
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), kHostX, kHostY, (unsigned)width,
                                     (unsigned)height, 0, 0, 0);
        askPlace(display, parent, kHostX, kHostY);
        XStoreName(display, parent, "pelmora window manager test");
        XMapWindow(display, parent);
        XSync(display, False);
        opened = plugin->dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)parent) != 0;
        ASSERT_TRUE(opened) << "the editor did not open";
        editor = Shown{parent, 0, 0, width, height};
        ASSERT_TRUE(until([&] {
            // A look before a window manager has framed and mapped the
            // host's window finds it not shown, and keeps no window to look
            // at: each look is at the host's window.
            editor.window = parent;
            return !stillMoving(display, editor) && editor.width != 0 &&
                   drawnAt(display, parent, 300, 200);
        })) << "the editor did not show: at " << editor.x << "," << editor.y << " " << editor.width << "x"
            << editor.height << ", pixel " << boxPixels(display, parent, 300, 200, 1, 1).size();
    }

    void TearDown() override
    {
        if (display) {
            for (unsigned b : {1u, 3u})
                XTestFakeButtonEvent(display, b, False, CurrentTime);
            XSync(display, False);
        }
        if (opened)
            plugin->dispatch(tmb::effEditClose);
        plugin.reset();
        if (display) {
            if (parent)
                XDestroyWindow(display, parent);
            XSync(display, False);
        }
    }
    static void TearDownTestSuite()
    {
        connection.reset();
        desk.reset();
    }

    // Idle calls at a host's pace (one every 10 ms or so).
    void idle(int32_t count = 1)
    {
        for (int32_t i = 0; i < count; ++i) {
            XSync(display, False);
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, kHostIntervalMs);
            plugin->dispatch(tmb::effEditIdle);
        }
    }
    // Idle calls until the condition holds; false when it never did.
    bool until(const std::function<bool()>& condition)
    {
        return hosttest::idleUntil(condition, [this] { idle(); }, kPatience);
    }
    // The real pointer at a point of the screen: moved there, then pressed
    // or released there; one idle call after each event.
    void pointer(int32_t x, int32_t y, Pointer what)
    {
        pointerAt(display, x, y, what);
        idle();
    }
    void click(int32_t x, int32_t y)
    {
        for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release})
            pointer(x, y, what);
    }
    // Whether the display has taken in every release of the pointer's
    // buttons made so far: while a window manager holds the pointer for a
    // press on a window it manages, the release waits, and the pointer's
    // moves made meanwhile reach the window before it (a drag).
    bool buttonsUp()
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return (mask & (Button1Mask | Button2Mask | Button3Mask)) == 0;
    }
    // Whether no other client holds the pointer or the keyboard: a window
    // manager holds both while it moves a window, until it has read the
    // button's release, and takes what comes meanwhile (a click, keys, the
    // pointer's moves, which move the window on). A grab of the test's own
    // succeeds, and goes at once.
    bool inputFree()
    {
        const Window root = DefaultRootWindow(display);
        const bool pointerFree =
            XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        if (pointerFree)
            XUngrabPointer(display, CurrentTime);
        const bool keyboardFree =
            pointerFree && XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (keyboardFree)
            XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return keyboardFree;
    }
    // A point of the editor (scale 1) on the screen.
    int32_t atX(int32_t x) const { return editor.x + x; }
    int32_t atY(int32_t y) const { return editor.y + y; }

    // The window a click at a point opens (the largest new one, once it
    // keeps its place); width 0 when none opens.
    Shown opens(int32_t x, int32_t y)
    {
        const std::set<Window> known = viewableSet(display);
        click(x, y);
        Shown w;
        until([&] { return (w = newWindow(display, known)).width >= 100; });
        until([&] { return !stillMoving(display, w); });
        return w;
    }

    // Keys of the real keyboard, pressed and released without a pause (no
    // idle call between them); a capital with Shift.
    void type(const std::string& text)
    {
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        for (char c : text) {
            KeySym sym = NoSymbol;
            if (c == '\t')
                sym = XK_Tab;
            else if (c == '\x1b')
                sym = XK_Escape;
            else if (c == '\n')
                sym = XK_Return;
            else {
                const char lower[2] = {c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c, 0};
                sym = XStringToKeysym(lower);
            }
            const bool capital = c >= 'A' && c <= 'Z';
            const KeyCode code = XKeysymToKeycode(display, sym);
            if (capital)
                XTestFakeKeyEvent(display, shift, True, CurrentTime);
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            if (capital)
                XTestFakeKeyEvent(display, shift, False, CurrentTime);
        }
        XSync(display, False);
    }

    // Ctrl+A on the real keyboard: the whole text of a field in edit.
    void selectAll()
    {
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L), a = XKeysymToKeycode(display, XK_a);
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, a, True, CurrentTime);
        XTestFakeKeyEvent(display, a, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
    }

    // Drags a window by the real pointer from a point of it (grabX, grabY
    // from its top left corner) by (dx, dy) as a hand does; where it went
    // (width 0 when it went). Defined with the tests that move windows.
    Shown dragBy(const char* what, const Shown& window, int32_t grabX, int32_t grabY, int32_t dx, int32_t dy);
    // A press and release on a window's background that the editor's thread
    // reads at once, a move between them or not; defined with those tests.
    void releasedAtOnce(int32_t moveX, int32_t moveY);

    // The real keys typed into the on-screen keyboard of the read-out's
    // edit, given the input focus at once or once the edit's caret blinked;
    // defined with those tests.
    void keysReachTheFocusedKeyboard(bool later);

    // The group names window of the channel routing window, opened (width
    // 0 when it did not open); defined with the tests that type names.
    Shown openGroupNames();
    // In it: the middle of group n's name box (0 the first) on the screen,
    // and the pixels of that box.
    int32_t nameX(const Shown& names) const;
    int32_t nameY(const Shown& names, int32_t group) const;
    std::vector<uint32_t> nameBox(const Shown& names, int32_t group);
    // The on-screen keyboard that opens after the windows `known` showed
    // (its window once it keeps its place; width 0 when none showed), and
    // whether a keyboard left the screen.
    Shown keyboardAfter(const std::set<Window>& known);
    bool keyboardGone(const Shown& keyboard);
    // A click on group n's name, which opens it for editing with the
    // on-screen keyboard below it: that keyboard.
    Shown editName(const Shown& names, int32_t group);

    // A double click on the crossover frequency's read-out: its edit box
    // opens, and the on-screen keyboard below it; the keyboard's own window
    // once it keeps its place, 0 when none opened.
    Window openReadOutKeyboard();

    static inline std::unique_ptr<PrivateDisplay> desk;
    static inline bool deskManaged = false;
    static inline DisplayConnection connection{nullptr, closeTestDisplay};
    Display* display = nullptr;
    std::unique_ptr<VstPlugin> plugin;
    Window parent = 0;
    bool opened = false;
    Shown editor;
};

// ---------------------------------------------------------------------------
// The real keyboard beside the on-screen keyboard

// The crossover frequency's read-out (host parameter 2, "1.00k" at first).
constexpr int32_t kReadoutX = 64, kReadoutY = 145;
constexpr int32_t kXFreq = 2;

// The window the module made for a new on-screen keyboard (inside a window
// manager's frame, which carries no window type of its own); 0 when none.
Window keyboardWindow(Display* display, const std::set<Window>& known)
{
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    std::vector<Shown> all;
    viewableWindows(display, DefaultRootWindow(display), all);
    for (const Shown& s : all) {
        int count = 0;
        Atom* properties = known.count(s.window) ? nullptr : XListProperties(display, s.window, &count);
        const bool typed = properties && std::find(properties, properties + count, type) != properties + count;
        if (properties)
            XFree(properties);
        if (typed && s.width >= 100)
            return s.window;
    }
    return 0;
}

// Whether a window is `top` or lies inside it.
bool inside(Display* display, Window window, Window top)
{
    while (window && window != top) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (window == root)
            return false;
        window = parent;
    }
    return window == top;
}

// The window a window manager reports active (_NET_ACTIVE_WINDOW), or 0.
Window activeWindow(Display* display)
{
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data)
        window = (Window) * reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return window;
}

Window EditorOnADesk::openReadOutKeyboard()
{
    const std::set<Window> known = viewableSet(display);
    // As a user sees it: a window manager has made the host's window active.
    if (GetParam() == Desk::Managed && !until([&] { return activeWindow(display) == parent; }))
        return 0;
    // The editor's own window (the host's window holds it alone).
    Window root = 0, above = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &above, &children, &count))
        return 0;
    const Window editorWindow = count == 1 ? children[0] : 0;
    if (children)
        XFree(children);
    if (!editorWindow)
        return 0;
    auto focusInEditor = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return inside(display, focus, editorWindow);
    };
    Window keyboard = 0;
    auto keyboardShows = [&] { return (keyboard = keyboardWindow(display, known)) != 0; };
    // The double click, each press passed on before the pointer goes on: a
    // window manager holds the pointer while it activates and raises the
    // window under a press (the press then goes on to the editor), and a
    // release or press made meanwhile may never arrive. The editor takes
    // the focus with the first press; the second opens the keyboard.
    pointer(atX(kReadoutX), atY(kReadoutY), Pointer::Move);
    pointerAt(display, atX(kReadoutX), atY(kReadoutY), Pointer::Press);
    if (!until(focusInEditor))
        return 0;
    pointerAt(display, atX(kReadoutX), atY(kReadoutY), Pointer::Release);
    pointerAt(display, atX(kReadoutX), atY(kReadoutY), Pointer::Press);
    const bool shows = until(keyboardShows);
    pointerAt(display, atX(kReadoutX), atY(kReadoutY), Pointer::Release);
    if (!shows)
        return 0;
    Shown shown = placeOf(display, keyboard);
    return until([&] { return !stillMoving(display, shown); }) ? keyboard : 0;
}

// A double click on the read-out opens its edit box and the on-screen
// keyboard below it; Ctrl+A, "2k" and Enter typed on the real keyboard set
// the frequency. Under a window manager the on-screen keyboard once took the
// input focus as it opened, and the keys were lost.
TEST_P(EditorOnADesk, TheRealKeyboardTypesIntoAReadOutWhileTheOnScreenKeyboardShows)
{
    ASSERT_EQ(plugin->paramDisplay(kXFreq), "1.00k");
    // The on-screen keyboard shows and keeps its place (as a user sees it
    // before typing).
    ASSERT_NE(openReadOutKeyboard(), 0u) << "no on-screen keyboard opened";
    idle(10);
    selectAll();
    type("2k\n");
    EXPECT_TRUE(until([&] { return plugin->paramDisplay(kXFreq) == "2.00k"; }))
        << "the frequency shows " << plugin->paramDisplay(kXFreq) << " after 2k and Enter";
}

// The on-screen keyboard is made a window that takes no focus: as it opens
// below the read-out in edit, the display's input focus stays in the
// editor and a window manager keeps the host's window active. (A keyboard
// that took the focus would still type, its keys passed on to the read-out:
// only the focus shows the difference.)
TEST_P(EditorOnADesk, TheOnScreenKeyboardLeavesTheInputFocusInTheEditor)
{
    const Window keyboard = openReadOutKeyboard();
    ASSERT_NE(keyboard, 0u) << "no on-screen keyboard opened";
    idle(10);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_FALSE(inside(display, focus, keyboard)) << "the on-screen keyboard took the input focus";
    EXPECT_TRUE(inside(display, focus, parent)) << "the input focus left the editor (for " << focus << ")";
    if (GetParam() == Desk::Managed) {
        EXPECT_EQ(activeWindow(display), parent) << "the window manager made another window active";
    }
}

// A window manager that takes no notice of the keyboard's hints may give it
// the input focus all the same (as the test does here), as it maps the
// keyboard or later (when it is clicked, or maps it late on a busy
// machine): the keys it then receives are passed on to the read-out in
// edit, and "2k" and Enter set the frequency. A focus given once the edit
// was a fifth of a second old once ended the edit and closed the keyboard:
// the editor did not hear that the focus went to its own keyboard.
void EditorOnADesk::keysReachTheFocusedKeyboard(bool later)
{
    ASSERT_EQ(plugin->paramDisplay(kXFreq), "1.00k");
    const Window keyboard = openReadOutKeyboard();
    ASSERT_NE(keyboard, 0u) << "no on-screen keyboard opened";
    if (later) {
        // As a user who has seen the caret blink: the read-out shows a
        // picture it showed before the last change, twice.
        std::vector<std::vector<uint32_t>> seen;
        int32_t blinks = 0;
        ASSERT_TRUE(until([&] {
            const std::vector<uint32_t> now = boxPixels(display, parent, kReadoutX - 30, kReadoutY - 8, 60, 16);
            if (seen.empty() || now != seen.back()) {
                blinks += std::find(seen.begin(), seen.end(), now) != seen.end();
                seen.push_back(now);
            }
            return blinks >= 2;
        })) << "the read-out's caret did not blink";
    }
    XSetInputFocus(display, keyboard, RevertToParent, CurrentTime);
    XSync(display, False);
    idle(10);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    ASSERT_EQ(focus, keyboard) << "the on-screen keyboard did not get the input focus";
    selectAll();
    type("2k\n");
    EXPECT_TRUE(until([&] { return plugin->paramDisplay(kXFreq) == "2.00k"; }))
        << "the frequency shows " << plugin->paramDisplay(kXFreq) << " after 2k and Enter";
}

TEST_P(EditorOnADesk, KeysThatReachTheOnScreenKeyboardGoToTheReadOut)
{
    keysReachTheFocusedKeyboard(false);
}

TEST_P(EditorOnADesk, KeysThatReachTheOnScreenKeyboardFocusedLaterGoToTheReadOut)
{
    keysReachTheFocusedKeyboard(true);
}

// Where a window's top-level window (its frame under a window manager)
// stands among the root's windows, bottom first; -1 when it is gone.
int32_t stackingPlace(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    for (int32_t depth = 0; depth < 64; ++depth) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return -1;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        window = parent;
    }
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int32_t place = -1;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == window)
                place = (int32_t)i;
    if (children)
        XFree(children);
    return place;
}

// The on-screen keyboard, a window the window manager does not manage,
// stands with the window it belongs to: another program's window that
// opens over the editor covers it too, and once the host raises its window
// again the keyboard is above it again. Left on top of every window, it
// covered the other program.
//
// The other program's window opens without taking the focus (as one
// started in the background does): a window that takes it ends the edit,
// and the keyboard closes with it, unless the editor reads the focus's
// leave within the moment kept after the keyboard opened for a window
// manager that focuses the keyboard itself (a fifth of a second, gone on
// a busy machine).
TEST_P(EditorOnADesk, TheOnScreenKeyboardStaysWithTheEditorUnderAnotherProgramsWindow)
{
    const Window keyboard = openReadOutKeyboard();
    ASSERT_NE(keyboard, 0u) << "no on-screen keyboard opened";
    using Connection = std::unique_ptr<Display, int (*)(Display*)>;
    const Connection other(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(other) << "the other program's connection does not open";
    const Window covering = XCreateSimpleWindow(other.get(), DefaultRootWindow(other.get()), kHostX, kHostY, 600, 400,
                                                0, 0, 0);
    askPlace(other.get(), covering, kHostX, kHostY);
    // A user time of 0 asks the window manager not to focus the window as
    // it maps it.
    const long noUserTime = 0;
    XChangeProperty(other.get(), covering, XInternAtom(other.get(), "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, (const unsigned char*)&noUserTime, 1);
    XMapWindow(other.get(), covering);
    ASSERT_TRUE(desk->settle(other.get()));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    ASSERT_TRUE(inside(display, focus, parent)) << "the other program's window took the input focus (" << focus
                                                << "), which ends the edit and closes the keyboard";
    EXPECT_TRUE(until([&] { return stackingPlace(display, covering) > stackingPlace(display, keyboard); }))
        << "the on-screen keyboard stays above another program's window opened over the editor";
    XRaiseWindow(display, parent);
    ASSERT_TRUE(desk->settle(display));
    EXPECT_TRUE(until([&] {
        return stackingPlace(display, keyboard) > stackingPlace(display, parent) &&
               stackingPlace(display, parent) > stackingPlace(display, covering);
    })) << "the on-screen keyboard is not above the host's window raised again";
}

// ---------------------------------------------------------------------------
// Keys in the order they came

// The channel routing window's "Group names" button, and the names window's
// fields: the name box of group n (0 the first) and its size.
constexpr int32_t kChannelsX = 720, kChannelsY = 21;
constexpr int32_t kGroupNamesX = 280, kGroupNamesY = 255;
constexpr int32_t kNameLeft = 88, kNameTop = 40, kNameStep = 26, kNameWidth = 144, kNameHeight = 22;

Shown EditorOnADesk::openGroupNames()
{
    const Shown routing = opens(atX(kChannelsX), atY(kChannelsY));
    return routing.width ? opens(routing.x + kGroupNamesX, routing.y + kGroupNamesY) : Shown{};
}

int32_t EditorOnADesk::nameX(const Shown& names) const
{
    return names.x + kNameLeft + kNameWidth / 2;
}

int32_t EditorOnADesk::nameY(const Shown& names, int32_t group) const
{
    return names.y + kNameTop + kNameStep * group + kNameHeight / 2;
}

std::vector<uint32_t> EditorOnADesk::nameBox(const Shown& names, int32_t group)
{
    return boxPixels(display, DefaultRootWindow(display), names.x + kNameLeft,
                     nameY(names, group) - kNameHeight / 2, kNameWidth, kNameHeight);
}

Shown EditorOnADesk::keyboardAfter(const std::set<Window>& known)
{
    Window keyboard = 0;
    if (!until([&] { return (keyboard = keyboardWindow(display, known)) != 0; }))
        return Shown{};
    Shown shown = placeOf(display, keyboard);
    until([&] { return !stillMoving(display, shown); });
    return shown;
}

bool EditorOnADesk::keyboardGone(const Shown& keyboard)
{
    return until([&] { return placeOf(display, keyboard.window).width == 0; });
}

Shown EditorOnADesk::editName(const Shown& names, int32_t group)
{
    const std::set<Window> known = viewableSet(display);
    click(nameX(names), nameY(names, group));
    return keyboardAfter(known);
}

// "Side", Tab, "Ch3" typed at full speed into groups 1 and 2 name them as
// groups 3 and 4 named one letter at a time: the letter after Tab goes to
// the next name, not to the one Tab left (which once gave "SideC" and
// "h3"). The names are read from the screen.
TEST_P(EditorOnADesk, KeysTypedAtFullSpeedAfterTabGoToTheNextField)
{
    const Shown routing = opens(atX(kChannelsX), atY(kChannelsY));
    ASSERT_NE(routing.width, 0) << "the channel routing window did not open";
    const Shown names = opens(routing.x + kGroupNamesX, routing.y + kGroupNamesY);
    ASSERT_NE(names.width, 0) << "the group names window did not open";
    auto box = [&](int32_t group) {
        return boxPixels(display, DefaultRootWindow(display), names.x + kNameLeft, names.y + kNameTop + kNameStep * group,
                         kNameWidth, kNameHeight);
    };
    // A click starts the editing of a name (its box changes: the name
    // shows selected), and the on-screen keyboard that opens goes when it
    // ends.
    const std::set<Window> withoutKeyboard = viewableSet(display);
    auto edit = [&](int32_t group) {
        const std::vector<uint32_t> before = box(group);
        click(names.x + kNameLeft + kNameWidth / 2, names.y + kNameTop + kNameStep * group + kNameHeight / 2);
        return until([&] { return box(group) != before; });
    };
    auto keyboardGone = [&] { return until([&] { return newWindow(display, withoutKeyboard).width == 0; }); };

    ASSERT_TRUE(edit(0)) << "group 1's name did not start editing";
    idle(10);
    type("Side\tCh3\n");
    ASSERT_TRUE(keyboardGone()) << "an edit box is still open after Enter (the keys after Tab went to the name Tab "
                                   "left, and Enter ended that one)";
    // The same names, one letter at a time, into groups 3 and 4.
    for (auto [group, name] : {std::pair{2, std::string("Side")}, std::pair{3, std::string("Ch3")}}) {
        ASSERT_TRUE(edit(group)) << "group " << group + 1 << "'s name did not start editing";
        for (char c : name + "\n") {
            type(std::string(1, c));
            idle(5);
        }
        ASSERT_TRUE(keyboardGone()) << "the editing of group " << group + 1 << " did not end";
    }
    EXPECT_TRUE(until([&] { return box(0) == box(2) && box(1) == box(3); }))
        << "groups 1 and 2 do not show the names typed before and after Tab";
}

// A typing tool (another program, as "xdotool type" or a password
// manager's auto-type) types a Greek name into group 1 through a spare
// keycode, four keymap changes a letter, then Enter; the user clicks group
// 2's name, which the on-screen keyboard covered, right after the edit
// ended. The click opens group 2's name (its own on-screen keyboard shows),
// and the name is group 1's (as group 3 shows it, typed letter by letter).
// A window manager catches up with the keymap changes only a second or
// more later (openbox rebinds its keys at each): the keyboard, a window it
// managed, stayed on the screen in its frame meanwhile, and the click went
// to the frame.
TEST_P(EditorOnADesk, ATypingToolsNameAndAClickRightAfterItArriveInOrder)
{
    using Connection = std::unique_ptr<Display, int (*)(Display*)>;
    const Connection tool(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(tool) << "the typing tool's connection does not open";
    RemappedKeys keys(tool.get());
    ASSERT_NE(keys.spare, 0) << "the keyboard has no spare keycode";
    const std::vector<KeySym> name = {XK_Greek_DELTA, XK_Greek_epsilonaccent, XK_Greek_lamda, XK_Greek_tau};
    auto press = [&](Display* by, KeySym sym) {
        const KeyCode code = XKeysymToKeycode(by, sym);
        XTestFakeKeyEvent(by, code, True, CurrentTime);
        XTestFakeKeyEvent(by, code, False, CurrentTime);
        XSync(by, False);
    };

    const Shown names = openGroupNames();
    ASSERT_NE(names.width, 0) << "the group names window did not open";
    const int32_t x = nameX(names);
    auto y = [&](int32_t group) { return nameY(names, group); };
    auto edit = [&](int32_t group) { return editName(names, group); };
    auto gone = [&](const Shown& keyboard) { return keyboardGone(keyboard); };

    const Shown keyboard = edit(0);
    ASSERT_NE(keyboard.width, 0) << "group 1's name did not open with the on-screen keyboard";
    ASSERT_TRUE(keyboard.x <= x && x < keyboard.x + keyboard.width && keyboard.y <= y(1) &&
                y(1) < keyboard.y + keyboard.height)
        << "the on-screen keyboard at " << keyboard.x << "," << keyboard.y << " " << keyboard.width << "x"
        << keyboard.height << " does not cover group 2's name at " << x << "," << y(1);
    idle(10);
    // The tool types at its own pace, the editor reads it at the host's.
    for (KeySym k : name)
        keys.typeAsXdotool(k);
    press(tool.get(), XK_Return);
    // The click as soon as the editor has taken its keyboard away.
    ASSERT_TRUE(gone(keyboard)) << "Enter did not end the edit";
    const Shown second = edit(1);
    ASSERT_NE(second.width, 0) << "the click right after the name did not open group 2's name";
    press(display, XK_Escape);
    ASSERT_TRUE(gone(second)) << "Escape did not end group 2's edit";
    // The same letters typed into group 3, each read while its binding
    // holds.
    const Shown third = edit(2);
    ASSERT_NE(third.width, 0) << "group 3's name did not open";
    for (KeySym k : name)
        keys.type(k, [&] { idle(2); });
    press(tool.get(), XK_Return);
    ASSERT_TRUE(gone(third)) << "Enter did not end group 3's edit";
    EXPECT_TRUE(until([&] { return nameBox(names, 0) == nameBox(names, 2); }))
        << "group 1 does not show the name the tool typed";
}

// The name, Enter and a click on group 2's name (which the on-screen
// keyboard covers) all reach the display before the editor's next idle
// call: the display gives the click to the keyboard, which the editor only
// takes away as it reads Enter. The click acts on what is under it once
// Enter is read, as in a program that reads its input at once: group 2's
// name opens with its own keyboard, and group 1 keeps the name (as group 3
// shows it, typed with idle calls between the keys).
TEST_P(EditorOnADesk, AClickMadeBeforeTheEditorReadsEnterOpensTheNameTheKeyboardCovered)
{
    const Shown names = openGroupNames();
    ASSERT_NE(names.width, 0) << "the group names window did not open";
    const int32_t x = nameX(names), secondY = nameY(names, 1);

    const Shown keyboard = editName(names, 0);
    ASSERT_NE(keyboard.width, 0) << "group 1's name did not open with the on-screen keyboard";
    ASSERT_TRUE(keyboard.x <= x && x < keyboard.x + keyboard.width && keyboard.y <= secondY &&
                secondY < keyboard.y + keyboard.height)
        << "the on-screen keyboard does not cover group 2's name";
    idle(10);
    const std::set<Window> withFirstKeyboard = viewableSet(display);
    type("Side\n");
    for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release})
        pointerAt(display, x, secondY, what);
    const Shown second = keyboardAfter(withFirstKeyboard);
    ASSERT_NE(second.width, 0) << "the click sent with Enter did not open group 2's name";
    EXPECT_EQ(placeOf(display, keyboard.window).width, 0) << "group 1's keyboard stayed";
    type("\x1b");
    ASSERT_TRUE(keyboardGone(second)) << "Escape did not end group 2's edit";
    const Shown third = editName(names, 2);
    ASSERT_NE(third.width, 0) << "group 3's name did not open";
    for (char c : std::string("Side\n")) {
        type(std::string(1, c));
        idle(2);
    }
    ASSERT_TRUE(keyboardGone(third)) << "Enter did not end group 3's edit";
    EXPECT_TRUE(until([&] { return nameBox(names, 0) == nameBox(names, 2); }))
        << "group 1 does not show the name typed before Enter";
}

// ---------------------------------------------------------------------------
// Moving the windows

// The main window's buttons of the windows (their middles), the preset
// window's "Set as Default" button (which asks a question), and where a
// window's background is pressed: near its bottom left corner.
constexpr int32_t kPresetsX = 217, kPresetsY = 21, kSettingsX = 641, kSettingsY = 21;
constexpr int32_t kRoutingPresetsX = 303, kRoutingPresetsY = 21, kGlobalSettingsX = 665, kGlobalSettingsY = 21;
// In the settings window its "Version change history" button, and in the
// channel routing window its "Input names" button.
constexpr int32_t kWhatsNewX = 128, kWhatsNewY = 275;
constexpr int32_t kInputNamesX = 160, kInputNamesY = 255;
constexpr int32_t kSetDefaultX = 389, kSetDefaultY = 313;
constexpr int32_t kGripLeft = 6, kGripBottom = 5;
// The drag, in steps (a hand's moves), and the close button of a window
// (its middle, from the top right corner).
constexpr int32_t kDragX = 90, kDragY = 60, kDragSteps = 10;
constexpr int32_t kCloseFromRight = 23, kCloseTop = 19;

// How far the pointer goes from the press before a window follows it:
// past a desktop's usual drag threshold.
constexpr int32_t kPastThreshold = 12;

// The drag, by (dx, dy) in steps; the window follows the pointer
// (under a window manager within its edge snapping), and the button is
// released once it got there.
Shown EditorOnADesk::dragBy(const char* what, const Shown& window, int32_t grabX, int32_t grabY, int32_t dx,
                            int32_t dy)
{
    SCOPED_TRACE(what);
    if (window.width == 0) {
        ADD_FAILURE() << "the window did not open";
        return window;
    }
    const int32_t slack = GetParam() == Desk::Managed ? 12 : 0;
    const int32_t x = window.x + grabX, y = window.y + grabY;
    pointer(x, y, Pointer::Move);
    pointer(x, y, Pointer::Press);
    // As a hand that sees the window follow before it drags on: the first
    // moves past the threshold repeat until the window moves with them (the
    // window manager takes the pointer when it has read the request).
    Shown moved = window;
    int32_t wiggle = 0;
    until([&] {
        pointer(x + kPastThreshold + wiggle++ % 2, y + 2, Pointer::Move);
        moved = placeOf(display, window.window);
        return moved.width == 0 || moved.x != window.x || moved.y != window.y;
    });
    for (int32_t i = 1; i <= kDragSteps; ++i)
        pointer(x + dx * i / kDragSteps, y + dy * i / kDragSteps, Pointer::Move);
    // Released once the window followed the pointer to its end.
    until([&] {
        moved = placeOf(display, window.window);
        return moved.width == 0 ||
               (std::abs(moved.x - window.x - dx) <= slack && std::abs(moved.y - window.y - dy) <= slack);
    });
    pointer(x + dx, y + dy, Pointer::Release);
    // The drag is over once whoever moves the window has read the release:
    // a window manager holds the pointer and the keyboard until then and
    // takes a click made meanwhile for its own, moving the window on along
    // the pointer's way to it (as the editor, moving the window itself,
    // holds the pointer until it reads the release).
    EXPECT_TRUE(until([&] { return inputFree(); })) << "the pointer stayed held after the release";
    until([&] { return !stillMoving(display, moved); });
    EXPECT_NE(moved.width, 0) << "the window went when dragged";
    EXPECT_NEAR(moved.x - window.x, dx, slack)
        << "from " << window.x << "," << window.y << " to " << moved.x << "," << moved.y;
    EXPECT_NEAR(moved.y - window.y, dy, slack)
        << "from " << window.x << "," << window.y << " to " << moved.x << "," << moved.y;
    return moved;
}

// Each kind of secondary window, dragged by its background, follows the
// pointer, then closes by its close button (a question by Escape, as its
// Cancel button does).
TEST_P(EditorOnADesk, SecondaryWindowsMoveWhenDraggedByTheirBackground)
{
    auto drag = [&](const char* what, const Shown& window) {
        return dragBy(what, window, kGripLeft, window.height - kGripBottom, kDragX, kDragY);
    };
    auto gone = [&](const Shown& window) {
        return until([&] { return placeOf(display, window.window).width == 0; });
    };
    auto closes = [&](const Shown& window) {
        click(window.x + window.width - kCloseFromRight, window.y + kCloseTop);
        return gone(window);
    };

    const Shown presets = drag("presets", opens(atX(kPresetsX), atY(kPresetsY)));
    if (presets.width) {
        const Shown question = drag("a question", opens(presets.x + kSetDefaultX, presets.y + kSetDefaultY));
        if (question.width) {
            // As a user presses Escape once the question sits where the drag
            // left it (the drag ends once a window manager let go of the keys).
            const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
            XTestFakeKeyEvent(display, escape, True, CurrentTime);
            XTestFakeKeyEvent(display, escape, False, CurrentTime);
            EXPECT_TRUE(gone(question)) << "Escape did not close the question";
        }
        EXPECT_TRUE(closes(presets)) << "the preset window's close button did not close it";
    }
    const Shown settings = drag("information and settings", opens(atX(kSettingsX), atY(kSettingsY)));
    if (settings.width) {
        EXPECT_TRUE(closes(settings)) << "the settings window's close button did not close it";
    }
    const Shown routing = drag("channel routing", opens(atX(kChannelsX), atY(kChannelsY)));
    if (routing.width) {
        EXPECT_TRUE(closes(routing)) << "the channel routing window's close button did not close it";
    }
}

// The on-screen keyboard, a window the window manager does not manage,
// moves when dragged by its background as the managed windows do, and the
// edit it serves goes on: "2k" and Enter typed on the real keyboard then
// set the frequency.
TEST_P(EditorOnADesk, TheOnScreenKeyboardMovesWhenDraggedByItsBackground)
{
    const Window keyboard = openReadOutKeyboard();
    ASSERT_NE(keyboard, 0u) << "no on-screen keyboard opened";
    const Shown shown = placeOf(display, keyboard);
    dragBy("the on-screen keyboard", shown, kGripLeft, shown.height - kGripBottom, kDragX, kDragY);
    selectAll();
    type("2k\n");
    EXPECT_TRUE(until([&] { return plugin->paramDisplay(kXFreq) == "2.00k"; }))
        << "the frequency shows " << plugin->paramDisplay(kXFreq) << " after the drag, 2k and Enter";
}

// A press on the settings window's background and its release, with a move
// of (moveX, moveY) between them, all waiting in the queue when the editor's
// thread reads them; the pointer then moves on as a drag would. The window
// stays within that move of its place, and the next click acts (it opens
// the channel routing window); both windows then close.
void EditorOnADesk::releasedAtOnce(int32_t moveX, int32_t moveY)
{
    const Shown settings = opens(atX(kSettingsX), atY(kSettingsY));
    ASSERT_NE(settings.width, 0) << "the settings window did not open";
    const int32_t x = settings.x + kGripLeft, y = settings.y + settings.height - kGripBottom;
    pointer(x, y, Pointer::Move);
    pointerAt(display, x, y, Pointer::Press);
    if (moveX != 0 || moveY != 0)
        pointerAt(display, x + moveX, y + moveY, Pointer::Move);
    pointerAt(display, x + moveX, y + moveY, Pointer::Release);
    ASSERT_TRUE(until([&] { return buttonsUp(); })) << "the release did not reach the display";
    idle();
    for (int32_t i = 1; i <= kDragSteps; ++i)
        pointer(x + kDragX * i / kDragSteps, y + kDragY * i / kDragSteps, Pointer::Move);
    const Shown routing = opens(atX(kChannelsX), atY(kChannelsY));
    EXPECT_NE(routing.width, 0) << "the click after the release did not act";
    const Shown now = placeOf(display, settings.window);
    EXPECT_TRUE(std::abs(now.x - settings.x) <= moveX && std::abs(now.y - settings.y) <= moveY)
        << "the window moved from " << settings.x << "," << settings.y << " to " << now.x << "," << now.y;
    for (const Shown& window : {routing, now}) {
        if (window.width == 0)
            continue;
        click(window.x + window.width - kCloseFromRight, window.y + kCloseTop);
        EXPECT_TRUE(until([&] { return placeOf(display, window.window).width == 0; })) << "a window did not close";
    }
}

// A press and release with no pause between them on a window's background
// (a tap on a touchpad, a click on a busy machine) is a click: the window
// stays where it is while the pointer moves on as a drag would, and the
// next click acts. Under a window manager such a click once handed the
// window to the manager after the release: the window followed the pointer
// until the next click, which the manager took.
TEST_P(EditorOnADesk, AShortClickOnAWindowsBackgroundLeavesTheWindowWhereItIs)
{
    releasedAtOnce(0, 0);
}

// A quick flick: the moves past the threshold and the release wait in the
// queue together, so the first move that would start the window's move
// finds the button already up on the display. No window manager is asked
// to move the window, which goes no further than the flick while the
// pointer moves on, and the next click acts. A manager asked after the
// release took the next click for the end of a move that followed the
// pointer until then.
TEST_P(EditorOnADesk, AFlickReleasedBeforeItIsReadEndsWithTheRelease)
{
    releasedAtOnce(kPastThreshold, 2);
}

// Every secondary window moves when dragged by its title band (its heading;
// the windows of the input and group names once ignored it), then closes
// by its close button (a question by its Cancel button). The windows opened
// from another open from it, once it moved.
struct TitledWindow {
    const char* what;
    // Where a click opens it: in the window it opens from (the editor for
    // the first level).
    int32_t x, y;
    std::vector<TitledWindow> opensFromIt = {};
    // The button that closes it, from its top right corner.
    int32_t closeFromRight = kCloseFromRight, closeY = kCloseTop;
};
// A question's Cancel button, from its top right corner.
constexpr int32_t kCancelFromRight = 48, kCancelY = 91;
// A point of the heading of each window.
constexpr int32_t kTitleX = 40, kTitleY = 18;

TEST_P(EditorOnADesk, SecondaryWindowsMoveWhenDraggedByTheirTitle)
{
    const std::vector<TitledWindow> windows = {
        {"presets", kPresetsX, kPresetsY, {{"a question", kSetDefaultX, kSetDefaultY, {}, kCancelFromRight, kCancelY}}},
        {"routing presets", kRoutingPresetsX, kRoutingPresetsY},
        {"information and settings", kSettingsX, kSettingsY, {{"version change history", kWhatsNewX, kWhatsNewY}}},
        {"global settings", kGlobalSettingsX, kGlobalSettingsY},
        {"channel routing", kChannelsX, kChannelsY,
         {{"input names", kInputNamesX, kInputNamesY}, {"group names", kGroupNamesX, kGroupNamesY}}},
    };
    std::function<void(const TitledWindow&, const Shown&)> visit = [&](const TitledWindow& entry, const Shown& from) {
        SCOPED_TRACE(entry.what);
        const Shown opened = opens(from.x + entry.x, from.y + entry.y);
        const Shown moved = dragBy(entry.what, opened, kTitleX, kTitleY, kDragX, kDragY);
        if (moved.width == 0)
            return;
        for (const TitledWindow& inner : entry.opensFromIt)
            visit(inner, moved);
        click(moved.x + moved.width - entry.closeFromRight, moved.y + entry.closeY);
        EXPECT_TRUE(until([&] { return placeOf(display, moved.window).width == 0; })) << "it did not close";
    };
    for (const TitledWindow& entry : windows)
        visit(entry, editor);
}

// ---------------------------------------------------------------------------
// A name edited by a click on its selected row, after work elsewhere

// The library in the preset window (a bank with two presets), the routing
// presets (the shipped ones until one is stored) and a window of another
// program beside the editor (the host's own, where it takes the keyboard).
constexpr int32_t kOtherProgramX = 1600, kOtherProgramY = 100;
// How far the windows go, dragged by their titles out of each other's way:
// the channel routing window down, the windows of names to the right.
constexpr int32_t kBelowY = 500, kAsideX = 900;
// A point of the main window's background (beside the mix knob's caption),
// of the channel routing window's heading, and the rows of the preset
// window's lists and of the routing presets (their first row's middle, a row
// 20 pixels high) and the close button of a window (from its top right).
constexpr int32_t kMainBackgroundX = 540, kMainBackgroundY = 95, kRoutingHeadingX = 300, kRoutingHeadingY = 20;
constexpr int32_t kBankRowX = 50, kPresetRowX = 222, kFirstRowY = 61, kRowStep = 20;

// The module's folder of settings, where it took them in the process's
// first test.
std::string pelmoraFolder()
{
    return firstSettingsFolder() + "/Tembric/Audio Plug-Ins/Pelmora/";
}

// The library of preset banks the module finds there.
void storeLibrary(const Library& banks)
{
    std::filesystem::create_directories(pelmoraFolder());
    // As another host that deleted what an earlier test left stores it.
    const std::vector<uint8_t> item = libraryItemReplacing(pelmoraFolder() + "shared-banks", banks);
    std::ofstream(pelmoraFolder() + "shared-banks", std::ios::binary)
        .write(reinterpret_cast<const char*>(item.data()), (std::streamsize)item.size());
}

// The word k of the one bank of a library item ("name: p1 p2", the name's
// colon left out; ":" alone a bank without a name), "?" without one.
std::string word(const std::string& item, size_t k)
{
    const Library banks = banksOf(itemPayload(item, "alst"));
    std::istringstream line(banks.size() == 1 ? banks[0] : std::string());
    std::vector<std::string> words{std::istream_iterator<std::string>(line), std::istream_iterator<std::string>()};
    if (!words.empty() && !words[0].empty() && words[0].back() == ':')
        words[0].pop_back();
    return k < words.size() ? words[k] : std::string("?");
}

// After work in the main window, in another window of the editor and in
// another program's window, one click on the selected row of a list opens
// its name for editing as it does in a window that was active all along,
// and the keys typed at once go into the name: each name is stored as it
// was typed, in the bank list, the preset list, the routing presets and the
// group names. The first of those clicks once only activated the window
// when the name before had been closed (by Enter, or by the click in the
// other window), and the keys typed before the name opened were lost.
TEST_P(EditorOnADesk, AClickOnASelectedNameAfterWorkElsewhereOpensItForTheKeysTypedAtOnce)
{
    const std::string pelmora = pelmoraFolder();
    const std::string routingPresets = firstSettingsFolder() + "/Tembric/Audio Plug-Ins/routing-presets";
    storeLibrary({"Mastering: m1 m2"});
    std::filesystem::remove(routingPresets);

    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), kOtherProgramX, kOtherProgramY, 250,
                                             200, 0, 0, 0xffffff);
    XStoreName(display, other, "another program");
    XMapWindow(display, other);
    XSync(display, False);
    const Shown routing =
        dragBy("channel routing", opens(atX(kChannelsX), atY(kChannelsY)), kTitleX, kTitleY, 0, kBelowY);
    ASSERT_NE(routing.width, 0) << "the channel routing window did not open";

    // Another program first, while no name is open: a name open in edit
    // stays open for a moment after it opened (the on-screen keyboard's
    // window may take the focus meanwhile), which a hand that typed it
    // outlasts.
    const std::vector<std::pair<const char*, std::function<void()>>> elsewhere = {
        {"another program's window",
         [&] {
             click(kOtherProgramX + 120, kOtherProgramY + 100);
             // The program takes the keyboard itself where no window
             // manager gives it.
             if (GetParam() == Desk::Bare) {
                 XSetInputFocus(display, other, RevertToParent, CurrentTime);
                 idle();
             }
         }},
        {"the main window", [&] { click(atX(kMainBackgroundX), atY(kMainBackgroundY)); }},
        {"the channel routing window", [&] { click(routing.x + kRoutingHeadingX, routing.y + kRoutingHeadingY); }},
    };
    // Work elsewhere, then one click on the row and a name typed at once:
    // closed by the next work elsewhere (the last by Enter), each is
    // stored as typed.
    const auto renameAfterWorkElsewhere = [&](const Shown& window, int32_t rowX, int32_t rowY,
                                              const std::function<std::string()>& stored) {
        const std::string names[] = {"one", "two", "six"};
        for (size_t k = 0; k < elsewhere.size(); ++k) {
            SCOPED_TRACE(elsewhere[k].first);
            elsewhere[k].second();
            if (k > 0) {
                EXPECT_TRUE(until([&] { return stored() == names[k - 1]; }))
                    << "stored \"" << stored() << "\" after typing \"" << names[k - 1] << "\"";
            }
            click(window.x + rowX, window.y + rowY);
            type(names[k]);
        }
        type("\n");
        EXPECT_TRUE(until([&] { return stored() == names[2]; }))
            << "stored \"" << stored() << "\" after typing \"" << names[2] << "\"";
    };
    // A window opened from the main window (or from the routing window),
    // moved aside by its title.
    const auto openAside = [&](const char* what, int32_t x, int32_t y) {
        return dragBy(what, opens(x, y), kTitleX, kTitleY, kAsideX, 0);
    };
    // A row chosen by a click, after a click on another row (a click on a
    // row chosen already would open its name).
    const auto choose = [&](const Shown& window, int32_t x, int32_t row, int32_t otherRow) {
        click(window.x + x, window.y + kFirstRowY + otherRow * kRowStep);
        click(window.x + x, window.y + kFirstRowY + row * kRowStep);
    };
    const auto close = [&](const Shown& window) {
        click(window.x + window.width - kCloseFromRight, window.y + kCloseTop);
        EXPECT_TRUE(until([&] { return placeOf(display, window.window).width == 0; })) << "a window did not close";
    };

    {
        SCOPED_TRACE("the bank list and the preset list");
        const Shown presets = openAside("presets", atX(kPresetsX), atY(kPresetsY));
        ASSERT_NE(presets.width, 0);
        choose(presets, kBankRowX, 2, 0);
        renameAfterWorkElsewhere(presets, kBankRowX, kFirstRowY + 2 * kRowStep,
                                 [&] { return word(pelmora + "shared-banks", 0); });
        choose(presets, kPresetRowX, 0, 1);
        renameAfterWorkElsewhere(presets, kPresetRowX, kFirstRowY, [&] { return word(pelmora + "shared-banks", 1); });
        close(presets);
    }
    {
        SCOPED_TRACE("the routing presets");
        const Shown routings = openAside("routing presets", atX(kRoutingPresetsX), atY(kRoutingPresetsY));
        ASSERT_NE(routings.width, 0);
        choose(routings, kBankRowX, 0, 1);
        // One bank without a name: its first preset's is the word after it.
        renameAfterWorkElsewhere(routings, kBankRowX, kFirstRowY, [&] { return word(routingPresets, 1); });
        close(routings);
    }
    {
        SCOPED_TRACE("the group names");
        const Shown names = openAside("group names", routing.x + kGroupNamesX, routing.y + kGroupNamesY);
        ASSERT_NE(names.width, 0);
        auto box = [&](int32_t group) {
            return boxPixels(display, DefaultRootWindow(display), names.x + kNameLeft,
                             names.y + kNameTop + kNameStep * group, kNameWidth, kNameHeight);
        };
        const int32_t fieldX = kNameLeft + kNameWidth / 2, fieldY = kNameTop + kNameHeight / 2;
        // Groups 2 to 4 named one letter at a time, as the names the first
        // group's must show.
        const std::set<Window> withoutKeyboard = viewableSet(display);
        const std::string references[] = {"one", "two", "six"};
        for (int32_t g = 1; g <= 3; ++g) {
            click(names.x + fieldX, names.y + fieldY + kNameStep * g);
            ASSERT_TRUE(until([&] { return newWindow(display, withoutKeyboard).width != 0; }))
                << "group " << g + 1 << "'s name did not open";
            for (char c : references[g - 1] + "\n") {
                type(std::string(1, c));
                idle(5);
            }
            ASSERT_TRUE(until([&] { return newWindow(display, withoutKeyboard).width == 0; }))
                << "group " << g + 1 << "'s name did not close";
        }
        renameAfterWorkElsewhere(names, fieldX, fieldY, [&] {
            for (int32_t g = 1; g <= 3; ++g)
                if (box(0) == box(g))
                    return references[g - 1];
            return std::string("?");
        });
        close(names);
    }
    XDestroyWindow(display, other);
}

// In a preset window just opened (never clicked before), one click on the
// selected row of a list opens its name, and the keys typed at once go into
// it: the current program of the Session Bank, selected as the window opens
// (the first program, and another one: the window selects the row its mark
// stands on, not the first row), and a library bank selected by a click just
// before (a little to its left: no double click). Each name is stored as
// typed. A window that opened on the first row took the click on the marked
// row for its selection, and the keys were lost.
TEST_P(EditorOnADesk, AClickOnASelectedNameOfAWindowJustOpenedOpensItForTheKeysTypedAtOnce)
{
    storeLibrary({"Mastering: m1 m2"});
    const std::string library = pelmoraFolder() + "shared-banks";
    struct Case {
        const char* what;
        int32_t x, row;
        // The host's current program as the window opens (-1: as it is).
        int32_t program;
        // Whether a click selects the row before the one that opens its name.
        bool choose;
        std::function<std::string()> stored;
    };
    const auto program = [&] {
        char name[64] = {};
        plugin->dispatch(tmb::effGetProgramName, 0, 0, name);
        return std::string(name);
    };
    const Case cases[] = {
        {"the Session Bank's current program, its first", kPresetRowX, 0, 0, false, program},
        {"the Session Bank's current program, its third", kPresetRowX, 2, 2, false, program},
        {"a library bank", kBankRowX, 2, -1, true, [&] { return word(library, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.program >= 0) {
            plugin->dispatch(tmb::effSetProgram, 0, c.program);
            ASSERT_EQ(plugin->dispatch(tmb::effGetProgram), c.program);
        }
        const Shown presets = opens(atX(kPresetsX), atY(kPresetsY));
        ASSERT_NE(presets.width, 0) << "the preset window did not open";
        const int32_t rowY = presets.y + kFirstRowY + c.row * kRowStep;
        if (c.choose)
            click(presets.x + c.x - 20, rowY);
        click(presets.x + c.x, rowY);
        type("Fresh\n");
        EXPECT_TRUE(until([&] { return c.stored() == "Fresh"; })) << "stored \"" << c.stored() << "\"";
        click(presets.x + presets.width - kCloseFromRight, presets.y + kCloseTop);
        EXPECT_TRUE(until([&] { return placeOf(display, presets.window).width == 0; })) << "it did not close";
    }
}

// ---------------------------------------------------------------------------
// A name typed after the message an Add brought up

// The buttons below the preset window's lists: Add of the banks and of the
// presets; the OK button of a message, from its bottom right corner.
constexpr int32_t kBankAddX = 35, kPresetAddX = 211, kAddY = 287;
constexpr int32_t kOkFromRight = 16 + 35, kOkFromBottom = 10 + 11;

// The name of a window; empty without one.
std::string windowName(Display* display, Window window)
{
    char* text = nullptr;
    const std::string name = XFetchName(display, window, &text) && text ? text : "";
    if (text)
        XFree(text);
    return name;
}

// A new window of the editor that bears a name: a message.
Shown namedWindow(Display* display, const std::set<Window>& known)
{
    std::vector<Shown> all;
    viewableWindows(display, DefaultRootWindow(display), all);
    for (const Shown& s : all)
        if (!known.count(s.window) && !windowName(display, s.window).empty())
            return s;
    return Shown{};
}

// A bank or a preset added while Add brings up a message: a notice of what
// the library kept of another program's copy (it lacked a bank this host
// held), or a store that a full disk refused. Once the user has answered it
// (its OK button, or Escape), the keys he types name the new bank or preset:
// the library stores that name. The notice says in its title that it is no
// error. Under a window manager every name was lost, and without one every
// name after a click on OK: the name's edit opened under the message, the
// answer ended it, and the item was stored as "Bank" or "Preset".
TEST_P(EditorOnADesk, ANameTypedAfterTheMessageOfAnAddNamesTheNewBankOrPreset)
{
    storeLibrary({"Vocals: v1"});
    const std::string path = pelmoraFolder() + "shared-banks";
    const auto stored = [&] { return banksOf(itemPayload(path, "alst")); };
    const Shown presets = opens(atX(kPresetsX), atY(kPresetsY));
    ASSERT_NE(presets.width, 0) << "the preset window did not open";
    struct Case {
        const char* what;
        bool full;          // the disk is full while Add stores
        int32_t addX;       // the Add button's
        const char* title;  // the message's
        bool byEscape;      // answered by Escape, else by its OK button
        const char* typed;
        Library after;      // the library stored once the name is typed
    };
    const Case cases[] = {
        {"a bank, a notice of what was kept", false, kBankAddX, "Notice", false, "fresh",
         {"Vocals: v1", "Other: o1", "fresh:"}},
        {"a preset, a full disk", true, kPresetAddX, "Error", true, "loud",
         {"Vocals: v1 loud", "Other: o1", "fresh:"}},
        {"a bank, a full disk", true, kBankAddX, "Error", false, "room",
         {"Vocals: v1 loud", "Other: o1", "fresh:", "room:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.addX == kPresetAddX) {
            // The bank Vocals chosen (the new bank was).
            click(presets.x + kBankRowX, presets.y + kFirstRowY + 2 * kRowStep);
        } else if (!c.full) {
            // Another program writes a library back without Vocals, as
            // an earlier version of the plug-in stores it.
            const std::vector<uint8_t> item = libraryItem({"Other: o1"});
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(item.data()), (std::streamsize)item.size());
        }
        const std::set<Window> known = viewableSet(display);
        Shown told;
        {
            std::optional<tmbtest::FullDiskScope> full;
            if (c.full)
                full.emplace();
            click(presets.x + c.addX, presets.y + kAddY);
            ASSERT_TRUE(until([&] {
                told = namedWindow(display, known);
                return told.width != 0 && !stillMoving(display, told);
            })) << "no message";
        }
        EXPECT_EQ(windowName(display, told.window), c.title);
        if (c.byEscape)
            type("\x1b");
        else
            click(told.x + told.width - kOkFromRight, told.y + told.height - kOkFromBottom);
        ASSERT_TRUE(until([&] { return placeOf(display, told.window).width == 0; })) << "the message stayed open";
        type(std::string(c.typed) + "\n");
        EXPECT_TRUE(until([&] { return stored() == c.after; })) << ::testing::PrintToString(stored());
    }
    click(presets.x + presets.width - kCloseFromRight, presets.y + kCloseTop);
    EXPECT_TRUE(until([&] { return placeOf(display, presets.window).width == 0; })) << "it did not close";
}

// Each desk a suite of its own (a process of its own in the test command).
INSTANTIATE_TEST_SUITE_P(Bare, EditorOnADesk, ::testing::Values(Desk::Bare), deskName);
INSTANTIATE_TEST_SUITE_P(WindowManager, EditorOnADesk, ::testing::Values(Desk::Managed), deskName);

} // namespace
