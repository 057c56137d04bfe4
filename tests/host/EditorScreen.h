#pragma once

// Shared by the tests that watch Pelmora.so's windows on the test run's X
// display as a user sees them: the viewable windows and their places on the
// screen, and the real pointer (XTest) aimed at them.

// Google Test before the X11 headers, whose macros its names would meet.
#include "EditorTestSupport.h"
#include "EditorWindow.h"

#include "../Platform/X11ClipboardSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <set>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace hosttest {

// A window on the screen.
struct Shown {
    Window window = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The viewable windows below `window`, with their places on the screen.
inline void viewableWindows(Display* display, Window window, std::vector<Shown>& out)
{
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable) {
        Shown s{window, 0, 0, a.width, a.height};
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &s.x, &s.y, &child);
        out.push_back(s);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i)
        viewableWindows(display, children[i], out);
    if (children)
        XFree(children);
}

inline std::set<Window> viewableSet(Display* display)
{
    std::vector<Shown> all;
    viewableWindows(display, DefaultRootWindow(display), all);
    std::set<Window> out;
    for (const Shown& s : all)
        out.insert(s.window);
    return out;
}

// A window's place and size on the screen; width 0 when it is not viewable.
inline Shown placeOf(Display* display, Window window)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable)
        return Shown{};
    Shown s{window, 0, 0, a.width, a.height};
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &s.x, &s.y, &child);
    return s;
}

// As a user waits for a window to settle before aiming at it: true while
// `shown` still moves (it then takes the window's new place; width 0 once
// it is gone), false once it kept its place since the last look.
inline bool stillMoving(Display* display, Shown& shown)
{
    const Shown now = placeOf(display, shown.window);
    const bool moved = now.x != shown.x || now.y != shown.y || now.width != shown.width || now.height != shown.height;
    shown = now;
    return moved;
}

// The pixels of a box of a window on the screen (of the whole screen with
// the root window), as 0xRRGGBB rows; empty when they cannot be read.
inline std::vector<uint32_t> boxPixels(Display* display, Window window, int32_t x, int32_t y, int32_t width,
                                       int32_t height)
{
    std::vector<uint32_t> out;
    XImage* image = XGetImage(display, window, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image)
        return out;
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i)
            out.push_back((uint32_t)XGetPixel(image, i, j) & 0xffffffu);
    XDestroyImage(image);
    return out;
}

// Whether a point of a window shows something drawn: its pixel reads (the
// window is viewable and that large) and is not the black of a window
// nothing has drawn into yet.
inline bool drawnAt(Display* display, Window window, int32_t x, int32_t y)
{
    const std::vector<uint32_t> pixel = boxPixels(display, window, x, y, 1, 1);
    return pixel.size() == 1 && pixel[0] != 0;
}

// The largest viewable window that is not among `known`; width 0 when there
// is none.
inline Shown newWindow(Display* display, const std::set<Window>& known)
{
    std::vector<Shown> all;
    viewableWindows(display, DefaultRootWindow(display), all);
    Shown best;
    for (const Shown& s : all)
        if (!known.count(s.window) && s.width * s.height > best.width * best.height)
            best = s;
    return best;
}

// The first child of a window, or 0.
inline Window firstChild(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window first = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && count > 0)
        first = children[0];
    if (children)
        XFree(children);
    return first;
}

// The viewable window named `name` that is not among `known`; width 0 when
// there is none.
inline Shown namedNewWindow(Display* display, const std::set<Window>& known, const std::string& name)
{
    std::vector<Shown> all;
    viewableWindows(display, DefaultRootWindow(display), all);
    for (const Shown& s : all) {
        char* text = nullptr;
        const bool match = !known.count(s.window) && XFetchName(display, s.window, &text) && text && name == text;
        if (text)
            XFree(text);
        if (match)
            return s;
    }
    return Shown{};
}

// The window below the root that holds `window` (the one the X server
// stacks: a window manager's frame around a window it manages); 0 when the
// window is gone.
inline Window rootChildOf(Display* display, Window window)
{
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

// Whether `above` is stacked over `below` (both top-level windows or inside
// ones).
inline bool stackedOver(Display* display, Window above, Window below)
{
    const Window a = rootChildOf(display, above), b = rootChildOf(display, below);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!a || !b || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    int32_t ia = -1, ib = -1; // bottom to top
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == a)
            ia = (int32_t)i;
        if (children[i] == b)
            ib = (int32_t)i;
    }
    if (children)
        XFree(children);
    return ia > ib && ib >= 0;
}

// A host's top-level window asks for its place (x, y): a window manager
// keeps a place the program gives.
inline void askPlace(Display* display, Window window, int32_t x, int32_t y)
{
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | PPosition;
    hints->x = x;
    hints->y = y;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

// The real pointer (XTest) moved to a point of the screen, then its left
// button (or another) pressed or released there, or only moved there.
enum class Pointer { Move, Press, Release };
inline void pointerAt(Display* display, int32_t x, int32_t y, Pointer what, uint32_t button = 1)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    if (what != Pointer::Move)
        XTestFakeButtonEvent(display, button, what == Pointer::Press ? True : False, CurrentTime);
    XSync(display, False);
}

// A popup list's rows at scale 1 and the border around them; the number of
// rows a list window shows.
constexpr int32_t kPopupRowHeight = 21, kPopupBorder = 2;
inline int32_t rowsOf(const Shown& list)
{
    return std::max(1, (list.height - kPopupBorder) / kPopupRowHeight);
}
// The screen's y of the middle of row `row` of a list window of `rows` rows.
inline int32_t rowMiddleY(const Shown& list, int32_t row, int32_t rows)
{
    return list.y + list.height * (2 * row + 1) / (2 * rows);
}

// The same at the middle of row `row` of a list window of `rows` rows.
inline void pointerAt(Display* display, const Shown& list, int32_t row, int32_t rows, Pointer what)
{
    pointerAt(display, list.x + list.width / 2, rowMiddleY(list, row, rows), what);
}

// The wait of a host between two idle calls of an editor, 10 ms or so; it
// ends early when the display tells the test's connection something (a
// window mapped, moved or gone, for a test that asked to hear of them),
// which it takes.
inline void hostInterval(Display* display)
{
    constexpr int kHostIntervalMs = 10;
    XSync(display, False);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    if (!XPending(display))
        ::poll(&fd, 1, kHostIntervalMs);
    XEvent event;
    while (XPending(display))
        XNextEvent(display, &event);
}

// Characters typed the way auto-typing tools type what no key of the
// keyboard gives (a password manager's auto-type, "xdotool type"): a spare
// keycode, one without keysyms, is given the character's keysym, pressed
// and released, and cleared again. `read` runs while the keycode holds the
// character (the tool's pause, in which the editor reads the key).
class RemappedKeys {
public:
    explicit RemappedKeys(Display* display) : display(display)
    {
        int first = 0, last = 0, perCode = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* map = XGetKeyboardMapping(display, (KeyCode)first, last - first + 1, &perCode);
        for (int code = last; map && code >= first && !spare; --code) {
            bool empty = true;
            for (int k = 0; k < perCode; ++k)
                empty = empty && map[(code - first) * perCode + k] == NoSymbol;
            if (empty)
                spare = (KeyCode)code;
        }
        if (map)
            XFree(map);
    }
    ~RemappedKeys() { bind(NoSymbol); }
    RemappedKeys(const RemappedKeys&) = delete;
    RemappedKeys& operator=(const RemappedKeys&) = delete;

    void type(KeySym keySym, const std::function<void()>& read)
    {
        bind(keySym);
        press();
        read();
        bind(NoSymbol);
    }
    // The steps: the spare keycode given a keysym (NoSymbol: cleared), and
    // a press and release of it.
    void bind(KeySym keySym)
    {
        if (!spare)
            return;
        XChangeKeyboardMapping(display, spare, 1, &keySym, 1);
        XSync(display, False);
    }
    void press()
    {
        XTestFakeKeyEvent(display, spare, True, CurrentTime);
        XTestFakeKeyEvent(display, spare, False, CurrentTime);
        XSync(display, False);
    }
    // A character as "xdotool type" types it, without a pause for a reader:
    // its press and its release each under a binding of their own, the
    // keycode cleared after each (four keymap changes a character).
    void typeAsXdotool(KeySym keySym)
    {
        for (Bool down : {True, False}) {
            bind(keySym);
            XTestFakeKeyEvent(display, spare, down, CurrentTime);
            bind(NoSymbol);
        }
    }

    KeyCode spare = 0; // 0: the keyboard has none

private:
    Display* display;
};

// Runs a program (found on the PATH, its output going nowhere) and waits for
// it to end; true when it ended with status 0.
inline bool runTool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const bool started = ::posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    while (started && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The keys of the display's own layout (set with setxkbmap), pressed as a
// user presses them: the key that gives a keysym in the group the test
// locked (as a desktop's layout switch locks it), with the modifiers its
// level needs (Shift, the third level's AltGr) held down, through XTest.
class LayoutKeys {
public:
    explicit LayoutKeys(Display* display) : display(display) {}

    void lockGroup(int group)
    {
        this->group = group;
        XkbLockGroup(display, XkbUseCoreKbd, (unsigned)group);
        XSync(display, False);
    }
    // Presses and releases the key of a keysym, with `extra` modifiers
    // (ControlMask) held too; false when no key gives the keysym.
    bool press(KeySym keySym, unsigned extra = 0)
    {
        KeyCode code = 0;
        unsigned mods = 0;
        if (!find(keySym, code, mods))
            return false;
        std::vector<KeyCode> held = modifierKeys(mods | extra);
        for (KeyCode m : held)
            XTestFakeKeyEvent(display, m, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        for (auto m = held.rbegin(); m != held.rend(); ++m)
            XTestFakeKeyEvent(display, *m, False, CurrentTime);
        XSync(display, False);
        return true;
    }

private:
    // The key and the modifiers of the first level that gives the keysym
    // in the locked group (a level that needs Lock is not taken: Caps Lock
    // would stay on).
    bool find(KeySym keySym, KeyCode& code, unsigned& mods)
    {
        XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        bool found = false;
        for (int kc = xkb ? xkb->min_key_code : 1; xkb && kc <= xkb->max_key_code && !found; ++kc) {
            if (group >= XkbKeyNumGroups(xkb, kc))
                continue;
            const XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
            for (int level = 0; level < type->num_levels && !found; ++level) {
                if (XkbKeySymEntry(xkb, kc, level, group) != keySym)
                    continue;
                if (level == 0) {
                    found = true;
                    mods = 0;
                }
                for (int e = 0; e < type->map_count && !found; ++e)
                    if (type->map[e].active && type->map[e].level == level && !(type->map[e].mods.mask & LockMask)) {
                        found = true;
                        mods = type->map[e].mods.mask;
                    }
                if (found)
                    code = (KeyCode)kc;
            }
        }
        if (xkb)
            XkbFreeKeyboard(xkb, 0, True);
        return found;
    }
    // A key of each modifier of the mask.
    std::vector<KeyCode> modifierKeys(unsigned mask)
    {
        std::vector<KeyCode> keys;
        XModifierKeymap* map = XGetModifierMapping(display);
        for (int m = 0; map && m < 8; ++m) {
            if (!(mask & (1u << m)))
                continue;
            for (int k = 0; k < map->max_keypermod; ++k)
                if (KeyCode c = map->modifiermap[m * map->max_keypermod + k]) {
                    keys.push_back(c);
                    break;
                }
        }
        if (map)
            XFreeModifiermap(map);
        return keys;
    }

    Display* display;
    int group = 0;
};

// Runs the editor as runEditor does, its report going nowhere.
inline bool runEditorQuietly(pelmorahost::VstPlugin& plugin, const pelmorahost::EditorRun& run, std::string& error)
{
    std::FILE* devnull = std::fopen("/dev/null", "w");
    const bool ran = pelmorahost::runEditor(plugin, run, devnull, error);
    if (devnull)
        std::fclose(devnull);
    return ran;
}

// Clicks a point of a window that is about to appear (the largest viewable
// window not among `known`, of the given size) as a user does, one step per
// idle call: waits for it to show and keep its place, moves the pointer to
// the point, presses, releases.
class ClickInNewWindow {
public:
    enum class Result { Waiting, Clicked, Missed };
    ClickInNewWindow(Display* display, const std::set<Window>& known, int32_t width, int32_t height, int32_t x,
                     int32_t y, int32_t patience)
        : display(display), known(known), width(width), height(height), x(x), y(y), patience(patience)
    {
    }
    // Missed when the window did not show (or kept moving) for `patience`
    // steps.
    Result step()
    {
        switch (stage) {
        case Stage::Appear:
            window = newWindow(display, known);
            if (window.width != width || window.height != height)
                return ++waited < patience ? Result::Waiting : Result::Missed;
            stage = Stage::Settle;
            return Result::Waiting;
        case Stage::Settle:
            if (stillMoving(display, window))
                return window.width != 0 && ++waited < patience ? Result::Waiting : Result::Missed;
            pointerAt(display, window.x + x, window.y + y, Pointer::Move);
            stage = Stage::Press;
            return Result::Waiting;
        case Stage::Press:
            pointerAt(display, window.x + x, window.y + y, Pointer::Press);
            stage = Stage::Release;
            return Result::Waiting;
        case Stage::Release:
            pointerAt(display, window.x + x, window.y + y, Pointer::Release);
            stage = Stage::Done;
            return Result::Clicked;
        case Stage::Done:
            break;
        }
        return Result::Clicked;
    }
    Shown window; // the window once it showed

private:
    enum class Stage { Appear, Settle, Press, Release, Done };
    Display* display;
    std::set<Window> known;
    int32_t width, height, x, y, patience;
    int32_t waited = 0;
    Stage stage = Stage::Appear;
};

// The clipboard's other programs (tests/Platform/X11ClipboardSupport.h).
using tmb::testing::ClipboardManager;
using tmb::testing::ClipboardRequest;
using tmb::testing::HostClipboard;
using tmb::testing::threadsNamed;

} // namespace hosttest
