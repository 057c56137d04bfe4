#pragma once

// Tests on a real X display (the test command starts Xvfb): a host-side
// connection that creates parent windows the way a host does and fakes input
// with XTest. Tests skip when no display can be opened.

#include "Platform/MessageQueue.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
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

    Display* display = nullptr;
};

// Pumps the calling thread's queue until the condition holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 3000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pumpPlatformMessages();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        waitPlatformMessage(20);
    }
}

} // namespace tmb::testing
