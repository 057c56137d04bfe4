#pragma once

// An X display of the test's own, for what shows only under a window
// manager (which every desktop has, and the test run's shared display has
// not): an Xvfb started with -displayfd and, when asked, openbox managing
// it. While the object lives, DISPLAY names the private display (the module
// and the host library open whatever DISPLAY names); the destructor stops
// the window manager and the server and gives DISPLAY back.
//
//     PrivateDisplay screen(PrivateDisplay::Manager::Openbox);
//     if (!screen.started())
//         GTEST_SKIP() << screen.problem();   // openbox or Xvfb missing
//
// Nothing here waits on the clock for a result: each start waits for its
// condition (the server's display number, the manager framing a window)
// with a generous bound.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace hosttest {

class PrivateDisplay {
public:
    enum class Manager { NoManager, Openbox };

    explicit PrivateDisplay(Manager manager, int width = 1920, int height = 1080)
    {
        if (const char* before = std::getenv("DISPLAY"))
            previous = before, hadPrevious = true;
        if (manager == Manager::Openbox && !onPath("openbox")) {
            why = "openbox is not installed (tools/install-deps.sh installs it): the case under a window manager "
                  "was not run";
            return;
        }
        if (!startServer(width, height))
            return;
        if (manager == Manager::Openbox && !startOpenbox())
            return;
        managed = manager == Manager::Openbox;
        ok = true;
    }

    ~PrivateDisplay()
    {
        stop(managerPid);
        stop(serverPid);
        if (hadPrevious)
            ::setenv("DISPLAY", previous.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Ends the server (and the window manager) now, as a log-out or a
    // crash of the server ends it: every connection to it breaks.
    void endServer()
    {
        stop(managerPid);
        stop(serverPid);
    }

    bool started() const { return ok; }
    // Why it did not start.
    const std::string& problem() const { return why; }
    // The display's name (":N").
    const std::string& name() const { return displayName; }

    // Waits until the window manager has handled every request that the
    // connection made before (what it makes of a window shown, raised or
    // activated then shows on the display): it handles them in order, and
    // answers a new window's _NET_REQUEST_FRAME_EXTENTS by giving the
    // window _NET_FRAME_EXTENTS. At once on a bare display, where the
    // server has handled them when XSync returns. False when the manager
    // never answered.
    bool settle(Display* display) const
    {
        XSync(display, False);
        if (!managed)
            return true;
        const Window root = DefaultRootWindow(display);
        const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
        const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = probe;
        ev.xclient.message_type = request;
        ev.xclient.format = 32;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        const bool answered = waitFor([&] { return hasProperty(display, probe, extents); });
        XDestroyWindow(display, probe);
        XSync(display, False);
        return answered;
    }

    static bool onPath(const char* program)
    {
        const char* path = std::getenv("PATH");
        std::string paths = path ? path : "/usr/bin:/bin";
        size_t begin = 0;
        while (begin <= paths.size()) {
            size_t end = paths.find(':', begin);
            if (end == std::string::npos)
                end = paths.size();
            std::string candidate = paths.substr(begin, end - begin) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return true;
            begin = end + 1;
        }
        return false;
    }

private:
    // Waits (polling, with a generous bound) until the condition holds.
    template <typename Condition>
    static bool waitFor(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static bool hasProperty(Display* display, Window window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool has = XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                                            &items, &after, &data) == Success &&
                         type != None;
        if (data)
            XFree(data);
        return has;
    }

    static void quietOutput()
    {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(null);
        }
    }

    bool startServer(int width, int height)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            why = "no pipe for Xvfb";
            return false;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string fd = std::to_string(fds[1]);
        serverPid = ::fork();
        if (serverPid == 0) {
            ::close(fds[0]);
            quietOutput();
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     (char*)nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        if (serverPid < 0) {
            ::close(fds[0]);
            why = "Xvfb could not be started";
            return false;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                     std::chrono::steady_clock::now());
            pollfd wait{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, (int)left.count()) <= 0)
                break;
            char c = 0;
            ssize_t got = ::read(fds[0], &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not report its display";
            return false;
        }
        displayName = ":" + number;
        ::setenv("DISPLAY", displayName.c_str(), 1);
        return true;
    }

    bool startOpenbox()
    {
        managerPid = ::fork();
        if (managerPid == 0) {
            quietOutput();
            // The tests point the XDG folders at their own settings: openbox
            // takes its usual configuration (click to focus) from the system.
            ::setenv("XDG_CONFIG_DIRS", "/etc/xdg", 1);
            ::execlp("openbox", "openbox", "--sm-disable", (char*)nullptr);
            ::_exit(127);
        }
        if (managerPid < 0) {
            why = "openbox could not be started";
            return false;
        }
        Display* display = XOpenDisplay(displayName.c_str());
        if (!display) {
            why = "the private display does not open";
            return false;
        }
        const bool managing = managesWindows(display);
        XCloseDisplay(display);
        if (!managing)
            why = "openbox did not start managing the private display";
        return managing;
    }

    // Whether the window manager manages a window mapped now. Its check
    // window on the root is not enough: openbox names it before its event
    // loop runs, and a map request that arrives in between waits in its
    // queue until the next event reaches it (the window stays unmapped: a
    // test whose module was loaded already maps its host window that soon).
    // A probe window is mapped, and the root's property changes wake the
    // manager until it has framed the probe.
    static bool managesWindows(Display* display)
    {
        const Window root = DefaultRootWindow(display);
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        const Atom wmState = XInternAtom(display, "WM_STATE", False);
        const Atom wake = XInternAtom(display, "_PELMORA_TEST_WAKE", False);
        if (!waitFor([&] { return hasProperty(display, root, check); }))
            return false;
        const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(display, probe);
        long count = 0;
        const bool managing = waitFor([&] {
            XChangeProperty(display, root, wake, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&count), 1);
            ++count;
            XSync(display, False);
            return hasProperty(display, probe, wmState);
        });
        XDestroyWindow(display, probe);
        XDeleteProperty(display, root, wake);
        XSync(display, False);
        // The next connection to the display takes this one's place at the
        // server and names its first window as the probe: a manager that
        // lets go of the probe only after that window exists puts the new
        // window where the probe stood (a loaded machine makes it that
        // late). The connection closes once the manager has let it go.
        const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
        return managing && waitFor([&] { return !listsWindow(display, root, clients, probe); });
    }

    // Whether a window property holding windows lists the window.
    static bool listsWindow(Display* display, Window owner, Atom property, Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool listed = false;
        if (XGetWindowProperty(display, owner, property, 0, 4096, False, XA_WINDOW, &type, &format, &items, &after,
                               &data) == Success &&
            type == XA_WINDOW && format == 32 && data) {
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            listed = std::find(windows, windows + items, (unsigned long)window) != windows + items;
        }
        if (data)
            XFree(data);
        return listed;
    }

    static void stop(pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }

    bool ok = false;
    bool managed = false;
    std::string why;
    std::string displayName;
    std::string previous;
    bool hadPrevious = false;
    pid_t serverPid = -1;
    pid_t managerPid = -1;
};

} // namespace hosttest
