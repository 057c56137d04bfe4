#pragma once

// Shared by the tests that watch Pelmora.so's windows on the test run's X
// display as a user sees them: the viewable windows and their places on the
// screen, and the real pointer (XTest) aimed at them.

// Google Test before the X11 headers, whose macros its names would meet.
#include "EditorTestSupport.h"

#include <cstdint>
#include <set>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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

// The real pointer (XTest) moved to a point of the screen, then pressed or
// released there, or only moved there.
enum class Pointer { Move, Press, Release };
inline void pointerAt(Display* display, int32_t x, int32_t y, Pointer what)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    if (what != Pointer::Move)
        XTestFakeButtonEvent(display, 1, what == Pointer::Press ? True : False, CurrentTime);
    XSync(display, False);
}

// The same at the middle of row `row` of a list window of `rows` rows.
inline void pointerAt(Display* display, const Shown& list, int32_t row, int32_t rows, Pointer what)
{
    pointerAt(display, list.x + list.width / 2, list.y + list.height * (2 * row + 1) / (2 * rows), what);
}

} // namespace hosttest
