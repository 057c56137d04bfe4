#pragma once

// Tests on a real X display (the test command starts Xvfb): a host-side
// connection that creates parent windows the way a host does and fakes input
// with XTest or sends it with given times. Tests skip when no display can be
// opened, unless the test command started one for them
// (TMB_TEST_DISPLAY_REQUIRED): then a display that does not open fails.

#include "Platform/MessageQueue.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace tmb::testing {

// The host's own connection to the display.
class X11Host {
public:
    X11Host()
    {
        const char* name = std::getenv("DISPLAY");
        if (name && *name)
            display = XOpenDisplay(nullptr);
    }
    ~X11Host()
    {
        if (display)
            XCloseDisplay(display);
    }
    X11Host(const X11Host&) = delete;
    X11Host& operator=(const X11Host&) = delete;

    explicit operator bool() const { return display != nullptr; }

    // A top-level window of the host, mapped, not managed (so that it sits
    // where it is put), as the parent of an editor.
    Window createParent(int x, int y, int width, int height)
    {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x00404040;
        a.event_mask = StructureNotifyMask;
        Window w = XCreateWindow(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(display, w);
        XSync(display, False);
        return w;
    }

    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }
    void button(unsigned button, bool down)
    {
        XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
        XSync(display, False);
    }
    void key(KeySym keySym, bool down)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keySym), down ? True : False, CurrentTime);
        XSync(display, False);
    }
    // A button event at (x, y) of the window, stamped with the given server
    // time, sent to the window as the server would deliver it.
    void sendButton(Window window, int x, int y, unsigned button, bool down, Time time)
    {
        Window root = DefaultRootWindow(display), child = 0;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child);
        XEvent ev{};
        ev.xbutton.type = down ? ButtonPress : ButtonRelease;
        ev.xbutton.display = display;
        ev.xbutton.window = window;
        ev.xbutton.root = root;
        ev.xbutton.time = time;
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.x_root = rootX;
        ev.xbutton.y_root = rootY;
        ev.xbutton.state = down ? 0 : (Button1Mask << (button - 1));
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        XSendEvent(display, window, False, down ? ButtonPressMask : ButtonReleaseMask, &ev);
        XSync(display, False);
    }

    Display* display = nullptr;
};

// Pumps the calling thread's queue until the condition holds. A condition
// that never comes hangs the test, and the test runner's timeout fails it.
inline void pumpUntil(const std::function<bool()>& condition)
{
    for (;;) {
        pumpPlatformMessages();
        if (condition())
            return;
        waitPlatformMessage(20);
    }
}

// pumpUntil for at most a number of rounds (each waits up to 20 ms for a
// message); whether the condition came true. For input another client on the
// display may take away (the focus), where the test repeats a disturbed try.
inline bool pumpRounds(const std::function<bool()>& condition, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        pumpPlatformMessages();
        if (condition())
            return true;
        waitPlatformMessage(20);
    }
    pumpPlatformMessages();
    return condition();
}

// True when the test command started a display for this run: a display test
// must then fail rather than skip when it cannot open it.
inline bool displayRequired()
{
    const char* v = std::getenv("TMB_TEST_DISPLAY_REQUIRED");
    return v && *v && *v != '0';
}

} // namespace tmb::testing

// In a fixture's SetUp: skips the test without a display, or fails it when the
// test command started one that cannot be opened.
#define TMB_REQUIRE_X_DISPLAY(host)                                                                              \
    do {                                                                                                         \
        if (!(host)) {                                                                                           \
            if (::tmb::testing::displayRequired())                                                               \
                GTEST_FAIL() << "the test command started an X display, but DISPLAY=\""                          \
                             << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") << "\" does not open";   \
            GTEST_SKIP() << "no X display";                                                                      \
        }                                                                                                        \
    } while (0)
