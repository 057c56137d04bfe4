// The X11 display backend of the native-window layer (Xlib, MIT-SHM where the
// server offers it, RandR for the monitors).
//
// Every call is made with the layer's state lock held, from the thread that
// opened the display, so this connection is never used by two threads at
// once. The clipboard has a connection and a thread of its own
// (ClipboardX11.h).

#include "Platform/ClipboardX11.h"
#include "Platform/KeyReaderX11.h"
#include "Platform/NativeWindowBackend.h"
#include "Platform/StackingX11.h"
#include "Platform/X11Connections.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tmb {

namespace {

// ---- errors ------------------------------------------------------------------
//
// The errors of our connection are recorded for the call in progress and
// never end the process (X11Connections.h).

// Counts the errors of our connection from its construction on.
class ErrorScope {
public:
    ErrorScope() : start(platformX11BackendErrorCount()) {}
    bool failed() const { return platformX11BackendErrorCount() != start; }

private:
    uint32_t start;
};

// ---- pixels -----------------------------------------------------------------

// The events our windows select.
constexpr long kEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;

bool isDirectVisual(const Visual* visual)
{
    return visual && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

// The backend: our windows, their pixels, the pointer, the focus and the
// application's activation, our windows inside the host's, the clipboard.
// What a key types is read by its KeyReader (KeyReaderX11.h), and its
// WindowStacking keeps the windows made for another above the host's
// window (StackingX11.h).
class X11Backend final : public NativeDisplayBackend, private WindowStacking::Windows {
public:
    explicit X11Backend(Display* display) : display(display)
    {
        screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        visual = DefaultVisual(display, screen);
        depth = DefaultDepth(display, screen);
        colormap = DefaultColormap(display, screen);
        if (!isDirectVisual(visual) || (depth != 24 && depth != 32)) {
            XVisualInfo info;
            if (XMatchVisualInfo(display, screen, 24, TrueColor, &info) && isDirectVisual(info.visual)) {
                visual = info.visual;
                depth = 24;
                colormap = XCreateColormap(display, root, visual, AllocNone);
                ownColormap = true;
            } else {
                visual = nullptr;
            }
        }
        int major, minor;
        Bool pixmaps;
        shmAvailable = XShmQueryVersion(display, &major, &minor, &pixmaps) && !std::getenv("TMB_NO_MITSHM");
        wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
        wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        netWmName = XInternAtom(display, "_NET_WM_NAME", False);
        utf8String = XInternAtom(display, "UTF8_STRING", False);
        netWorkArea = XInternAtom(display, "_NET_WORKAREA", False);
        netWmWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
        netWmTypeUtility = XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        netWmTypePopup = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        netWmTypeDialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        netWmTypeNormal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
        motifWmHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        wmState = XInternAtom(display, "WM_STATE", False);
        netActiveWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        netWmPid = XInternAtom(display, "_NET_WM_PID", False);
        netSupported = XInternAtom(display, "_NET_SUPPORTED", False);
        netSupportingWmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        netWmMoveResize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
        netRestackWindow = XInternAtom(display, "_NET_RESTACK_WINDOW", False);
        // A window manager that reports the active window does so on the
        // root window's _NET_ACTIVE_WINDOW: its changes tell when another
        // program is activated.
        XSelectInput(display, root, PropertyChangeMask);
        keys = std::make_unique<KeyReader>(display);
        stacking = std::make_unique<WindowStacking>(display, static_cast<WindowStacking::Windows&>(*this), wmState,
                                                    netRestackWindow);
    }

    ~X11Backend() override
    {
        platformClipboardDisplayClosed();
        keys.reset();
        // A broken connection is asked for nothing more: it is only freed.
        const bool live = !broken();
        if (shmAttached) {
            if (live) {
                XShmDetach(display, &shm);
                XSync(display, False);
            }
            shmdt(shm.shmaddr);
        }
        if (live) {
            if (blankCursor)
                XFreeCursor(display, blankCursor);
            if (ownColormap)
                XFreeColormap(display, colormap);
        }
        // The graphics context's record is Xlib's memory: freed either way
        // (on a broken connection its request goes nowhere).
        if (gc)
            XFreeGC(display, gc);
        if (live)
            XSync(display, False);
        XCloseDisplay(display);
        releasePlatformX11Connection(display);
    }

    bool usable() const { return visual != nullptr; }

    bool broken() const override { return isPlatformX11ConnectionBroken(display); }

    // The top-level windows the window manager never handles (override-
    // redirect): a menu, and an on-screen keyboard, which types into the
    // field that has the focus and so never takes it (no manager gives an
    // unmanaged window the focus, nor a press in it). Both leave the screen
    // the moment they close: a manager still busy with what came before (a
    // typing tool's keymap changes make one rebind its keys for a second)
    // would leave a managed window's frame there meanwhile, and a click
    // made there (on the window below, as the user sees it) would be its.
    static bool unmanaged(const NativeCreateInfo& info) { return !info.parent && (info.popup || info.noFocus); }

    int fd() const override { return ConnectionNumber(display); }

    int32_t createWindow(const NativeCreateInfo& info, NativeWindowHandle* handle) override
    {
        ErrorScope errors;
        XSetWindowAttributes attributes{};
        attributes.colormap = colormap;
        attributes.border_pixel = 0;
        attributes.background_pixmap = None;
        attributes.bit_gravity = NorthWestGravity;
        attributes.event_mask = kEventMask;
        attributes.override_redirect = unmanaged(info) ? True : False;
        const unsigned long mask = CWColormap | CWBorderPixel | CWBackPixmap | CWBitGravity | CWEventMask |
                                   CWOverrideRedirect;
        Window parent = info.parent ? (Window)info.parent : root;
        Window window = XCreateWindow(display, parent, info.x, info.y, (unsigned)std::max(info.width, 1),
                                      (unsigned)std::max(info.height, 1), 0, depth, InputOutput, visual, mask,
                                      &attributes);
        XSync(display, False);
        if (!window || errors.failed()) {
            if (window)
                XDestroyWindow(display, window);
            return kErrorInvalidWindowHandle;
        }
        if (!info.parent) {
            // Every top-level window is managed where it is placed, and a
            // window that belongs to another (the editor's settings,
            // presets and messages) is a dialog the window manager keeps
            // above that window's top-level window and draws no frame
            // around: it draws its own, with its own close button. Menus
            // and on-screen keyboards (unmanaged) stay out of its hands.
            Atom type = info.popup      ? netWmTypePopup
                        : info.noFocus      ? netWmTypeUtility
                        : info.transientFor ? netWmTypeDialog
                                            : netWmTypeNormal;
            XChangeProperty(display, window, netWmWindowType, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&type), 1);
            XSetWMProtocols(display, window, &wmDeleteWindow, 1);
            if (!unmanaged(info)) {
                XSizeHints* hints = XAllocSizeHints();
                if (hints) {
                    hints->flags = USPosition | PPosition;
                    hints->x = info.x;
                    hints->y = info.y;
                    XSetWMNormalHints(display, window, hints);
                    XFree(hints);
                }
            }
            if (info.transientFor) {
                stacking->add(window, (Window)info.transientFor, !unmanaged(info));
                // The Motif hints: decorations given, none.
                long motif[5] = {2, 0, 0, 0, 0};
                XChangeProperty(display, window, motifWmHints, motifWmHints, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(motif), 5);
            }
        }
        if (!gc) {
            XGCValues values{};
            values.graphics_exposures = False;
            gc = XCreateGC(display, window, GCGraphicsExposures, &values);
        }
        *handle = (NativeWindowHandle)window;
        const bool inForeignWindow = info.parent && !ours.count((Window)info.parent);
        ours.insert(window);
        if (!info.parent)
            topLevels.insert(window);
        if (inForeignWindow)
            holdInForeignWindows(window);
        return 0;
    }

    void destroyWindow(NativeWindowHandle handle) override
    {
        ours.erase((Window)handle);
        topLevels.erase((Window)handle);
        stacking->forget((Window)handle);
        if (held.erase((Window)handle))
            watchHolders();
        XDestroyWindow(display, (Window)handle);
        // The focus may have been in it, or in a window of the host that
        // holds nothing of ours any more.
        followKeyboardFocusOut();
        XFlush(display);
    }

    void setTitle(NativeWindowHandle handle, const char* utf8) override
    {
        XStoreName(display, (Window)handle, utf8);
        XChangeProperty(display, (Window)handle, netWmName, utf8String, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8), (int)std::strlen(utf8));
    }

    void show(NativeWindowHandle handle, bool visible, bool raise) override
    {
        if (!visible) {
            XUnmapWindow(display, (Window)handle);
            followKeyboardFocusOut(); // the focus may have been in it
        } else if (raise)
            XMapRaised(display, (Window)handle);
        else
            XMapWindow(display, (Window)handle);
        XFlush(display);
    }

    void moveResize(NativeWindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        XMoveResizeWindow(display, (Window)handle, x, y, (unsigned)std::max(width, 1), (unsigned)std::max(height, 1));
        XFlush(display);
    }

    bool screenOrigin(NativeWindowHandle handle, PlatformPoint* point) override
    {
        ErrorScope errors;
        int x = 0, y = 0;
        Window child;
        if (!XTranslateCoordinates(display, (Window)handle, root, 0, 0, &x, &y, &child) || errors.failed())
            return false;
        *point = PlatformPoint{x, y};
        return true;
    }

    bool windowExists(NativeWindowHandle handle) override
    {
        ErrorScope errors;
        XWindowAttributes attributes;
        return handle && XGetWindowAttributes(display, (Window)handle, &attributes) && !errors.failed();
    }

    NativeWindowHandle topLevelOf(NativeWindowHandle handle) override
    {
        // Up to the child of the root; the highest window on the way that
        // the window manager manages (it carries WM_STATE) wins over the
        // frame the manager put around it.
        ErrorScope errors;
        Window window = (Window)handle, top = 0, managed = 0;
        for (int32_t depth = 0; window && window != root && depth < 64; ++depth) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                   &after, &data) == Success &&
                type != None)
                managed = window;
            if (data)
                XFree(data);
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count) || errors.failed())
                return 0;
            if (children)
                XFree(children);
            top = window;
            window = parent;
        }
        return (NativeWindowHandle)(managed ? managed : top);
    }

    void sync() override { XSync(display, False); }

    void putPixels(NativeWindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height,
                   const uint32_t* pixels, int32_t strideBytes) override
    {
        if (shmAvailable && putShm(handle, x, y, width, height, pixels, strideBytes))
            return;
        XImage* image = XCreateImage(display, visual, (unsigned)depth, ZPixmap, 0,
                                     reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), (unsigned)width,
                                     (unsigned)height, 32, strideBytes);
        if (!image)
            return;
        image->byte_order = LSBFirst;
        XPutImage(display, (Window)handle, gc, image, 0, 0, x, y, (unsigned)width, (unsigned)height);
        image->data = nullptr; // the pixels are the caller's
        XDestroyImage(image);
    }

    void finishPixels() override
    {
        if (shmUsed) {
            // The server has read the segment once the round trip is back.
            XSync(display, False);
            shmUsed = 0;
        }
    }

    bool readPixels(NativeWindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out,
                    int32_t strideBytes) override
    {
        ErrorScope errors;
        XImage* image = XGetImage(display, (Window)handle, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (!image || errors.failed()) {
            if (image)
                XDestroyImage(image);
            return false;
        }
        auto* dst = reinterpret_cast<uint8_t*>(out);
        for (int32_t row = 0; row < height; ++row) {
            auto* line = reinterpret_cast<uint32_t*>(dst + (size_t)row * strideBytes);
            for (int32_t col = 0; col < width; ++col)
                line[col] = (uint32_t)XGetPixel(image, col, row) & 0x00ffffffu;
        }
        XDestroyImage(image);
        return true;
    }

    bool grabPointer(NativeWindowHandle handle, bool hideCursor) override
    {
        int result = XGrabPointer(display, (Window)handle, False,
                                  ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                                      LeaveWindowMask,
                                  GrabModeAsync, GrabModeAsync, None, hideCursor ? cursorBlank() : None, CurrentTime);
        XFlush(display);
        return result == GrabSuccess;
    }

    void ungrabPointer() override
    {
        XUngrabPointer(display, CurrentTime);
        XFlush(display);
    }

    bool queryPointer(PlatformPoint* point, uint32_t* state) override
    {
        Window rootReturn, childReturn;
        int rootX, rootY, winX, winY;
        unsigned int mask;
        if (!XQueryPointer(display, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask))
            return false;
        *point = PlatformPoint{rootX, rootY};
        if (state)
            *state = mask;
        return true;
    }

    void warpPointer(int32_t x, int32_t y) override
    {
        warp.serial = NextRequest(display);
        warp.x = x;
        warp.y = y;
        warp.pending = true;
        XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
        // The display has moved the pointer when the call returns: the moves
        // it reports from then on start from the new place.
        XSync(display, False);
    }

    void setCursorHidden(NativeWindowHandle handle, bool hidden) override
    {
        if (hidden)
            XDefineCursor(display, (Window)handle, cursorBlank());
        else
            XUndefineCursor(display, (Window)handle);
        XFlush(display);
    }

    NativeWindowHandle ownWindowAt(int32_t x, int32_t y) override
    {
        // Down the windows shown at the point, the topmost of each level
        // (another program's too: the host's window holds the editor).
        ErrorScope errors;
        Window window = root, found = 0;
        for (int32_t depth = 0; depth < 64; ++depth) {
            int wx = 0, wy = 0;
            Window child = None;
            if (!XTranslateCoordinates(display, root, window, x, y, &wx, &wy, &child) || errors.failed() ||
                child == None)
                break;
            window = child;
            if (ours.count(window))
                found = window;
        }
        return errors.failed() ? 0 : (NativeWindowHandle)found;
    }

    void setInputFocus(NativeWindowHandle handle) override
    {
        // A window that is not viewable cannot take the focus; the error is
        // recorded and the focus stays where it is.
        XSetInputFocus(display, (Window)handle, RevertToParent, CurrentTime);
        followKeyboardFocus();
    }

    bool requestManagerMove(NativeWindowHandle handle, int32_t rootX, int32_t rootY, uint32_t button) override
    {
        // A window it does not manage the manager does not move.
        XWindowAttributes attributes{};
        if (!managerOffers(netWmMoveResize) || !XGetWindowAttributes(display, (Window)handle, &attributes) ||
            attributes.override_redirect)
            return false;
        // Asked of the root as the window manager's conventions say; the
        // manager grabs the pointer and moves the window (its frame) until
        // the button is released.
        constexpr long kMoveByPointer = 8;     // _NET_WM_MOVERESIZE_MOVE
        constexpr long kSourceApplication = 1; // a request of an ordinary program
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = display;
        ev.xclient.window = (Window)handle;
        ev.xclient.message_type = netWmMoveResize;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = rootX;
        ev.xclient.data.l[1] = rootY;
        ev.xclient.data.l[2] = kMoveByPointer;
        ev.xclient.data.l[3] = (long)button;
        ev.xclient.data.l[4] = kSourceApplication;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(display);
        return true;
    }

    bool desktopRect(PlatformRect* rect) override
    {
        *rect = PlatformRect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
        return true;
    }

    void workAreas(std::vector<PlatformRect>& areas) override
    {
        PlatformRect desktop;
        desktopRect(&desktop);
        int count = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count; ++i)
                areas.push_back(PlatformRect{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                                             monitors[i].y + monitors[i].height});
            XRRFreeMonitors(monitors);
        }
        if (areas.empty())
            areas.push_back(desktop);
        // The panels of the desktop: the window manager's work area (of the
        // first desktop) narrows every monitor it overlaps.
        std::vector<unsigned long> v;
        if (readWords(root, netWorkArea, XA_CARDINAL, 4, v) && v.size() >= 4) {
            const auto at = [&](size_t i) { return (int32_t)(long)v[i]; };
            PlatformRect work{at(0), at(1), at(0) + at(2), at(1) + at(3)};
            for (PlatformRect& area : areas) {
                PlatformRect narrowed{std::max(area.left, work.left), std::max(area.top, work.top),
                                      std::min(area.right, work.right), std::min(area.bottom, work.bottom)};
                if (!narrowed.isEmpty())
                    area = narrowed;
            }
        }
    }

    bool hasEvents() override { return XPending(display) > 0; }

    void flush() override { XFlush(display); }

    bool ownClipboard(const std::string& utf8) override
    {
        return withClipboardServer([&](ClipboardX11& server) { return server.own(utf8, lastEventTime); }, false);
    }

    void releaseClipboard() override
    {
        if (const auto server = clipboardServer(false))
            server->release(lastEventTime);
    }

    ClipboardRead askClipboard(std::string& utf8, PlatformWindow window, uint32_t message, uint64_t& ticket,
                               size_t maxUnits) override
    {
        ticket = 0;
        const auto asked = withClipboardServer(
            [&](ClipboardX11& server) { return server.ask(utf8, window, message, lastEventTime, ticket, maxUnits); },
            ClipboardX11::Ask::Refused);
        switch (asked) {
        case ClipboardX11::Ask::Text:
            return ClipboardRead::Text;
        case ClipboardX11::Ask::NoOwner:
            return ClipboardRead::NoOwner;
        case ClipboardX11::Ask::Later:
            return ClipboardRead::Asked;
        case ClipboardX11::Ask::Refused:
            break;
        }
        return ClipboardRead::Failed;
    }

    bool takeClipboardAnswer(uint64_t ticket, std::string& utf8) override
    {
        const auto server = clipboardServer(false);
        return server && server->take(ticket, utf8);
    }

    void forgetClipboardAsk(uint64_t ticket) override
    {
        if (const auto server = clipboardServer(false))
            server->forget(ticket);
    }

    void readEvents(std::vector<PlatformInputEvent>& events) override
    {
        bool focusMoved = false;
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            focusMoved = focusMoved || ev.type == FocusIn || ev.type == FocusOut ||
                         (ev.type == PropertyNotify && ev.xproperty.window == root &&
                          ev.xproperty.atom == netActiveWindow);
            noteEventTime(ev);
            // Moves of held windows are told before the input that came
            // after them (a click is aimed at the window's new place).
            if (!heldToLook.empty() && !watched.count(ev.xany.window) && !held.count(ev.xany.window))
                tellHeldMoves(events);
            PlatformInputEvent e;
            if (translate(ev, e))
                events.push_back(e);
            noteHolderChange(ev);
            stacking->note(ev);
            // The record of the keys stops at the first event that may tell
            // the focus left, before a key read after it is looked up.
            noteKeyboardGrab(ev);
            if (mayTakeTheKeysAway(ev)) {
                keys->endRecord();
                focusMoved = true;
            }
            if (ev.type == DestroyNotify && ours.erase(ev.xdestroywindow.window)) {
                topLevels.erase(ev.xdestroywindow.window);
                stacking->forget(ev.xdestroywindow.window);
                // Gone with the windows that held it: nothing of them is
                // asked any more.
                held.erase(ev.xdestroywindow.window);
            }
            if (leavesTheApplication(ev)) {
                PlatformInputEvent left;
                left.kind = PlatformInputKind::AppDeactivated;
                for (auto it = ours.begin(); it != ours.end() && !left.window; ++it)
                    left.window = platformWindowOfHandle((NativeWindowHandle)*it);
                if (left.window)
                    events.push_back(left);
            }
        }
        stacking->keepAbove();
        tellHeldMoves(events);
        if (!focusMoved)
            keys->readArrived();
        if (focusMoved || keys->recordEnded())
            followKeyboardFocus();
    }

private:
    // ---- the clipboard -----------------------------------------------------

    // The process's clipboard server on this display, made at the first
    // copy or paste (none when its connection cannot be opened); it may
    // outlive this connection (ClipboardX11.h).
    std::shared_ptr<ClipboardX11> clipboardServer(bool make)
    {
        return platformClipboardServer(DisplayString(display), make);
    }

    // What `use` gives with the clipboard's server (made when there is
    // none), `failed` without one. A server whose connection broke unnoticed
    // until then gives way to a new one, once.
    template <typename Use, typename Result>
    Result withClipboardServer(Use use, Result failed)
    {
        auto server = clipboardServer(true);
        Result result = server ? use(*server) : failed;
        if (result == failed && server && server->broken()) {
            server = clipboardServer(true);
            if (server)
                result = use(*server);
        }
        return result;
    }

    // The time of the user's last press or key: what the clipboard's
    // ownership is claimed with.
    void noteEventTime(const XEvent& ev)
    {
        if (ev.type == ButtonPress || ev.type == ButtonRelease)
            lastEventTime = ev.xbutton.time;
        else if (ev.type == KeyPress || ev.type == KeyRelease)
            lastEventTime = ev.xkey.time;
    }

    // A property of 32-bit items (CARDINAL, WINDOW, ATOM: Xlib hands each
    // as a long), at most maxItems of them; false when the window does not
    // carry it with that type, or is gone.
    bool readWords(Window w, Atom property, Atom type, long maxItems, std::vector<unsigned long>& out)
    {
        out.clear();
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(display, w, property, 0, maxItems, False, type, &actual, &format, &count,
                                             &after, &data) == Success &&
                          actual == type && format == 32;
        if (read && data) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            out.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return read;
    }

    // ---- the application's activation ------------------------------------
    //
    // The application is the process: the host's windows and ours. It is
    // deactivated when another program's window becomes active. Where the
    // window manager reports the active window (the root's
    // _NET_ACTIVE_WINDOW), its changes decide; without one, the input focus
    // leaving one of our windows for a window outside the process does.

    // Whether a window manager runs (its check window names itself, as
    // the conventions ask: a list of a manager that has ended stays on the
    // root) and lists the feature among those it supports.
    bool managerOffers(Atom feature) override
    {
        ErrorScope errors;
        auto windowProperty = [&](Window w) {
            std::vector<unsigned long> v;
            return readWords(w, netSupportingWmCheck, XA_WINDOW, 1, v) && v.size() == 1 ? (Window)v[0] : None;
        };
        const Window check = windowProperty(root);
        if (check == None || windowProperty(check) != check || errors.failed())
            return false;
        std::vector<unsigned long> atoms;
        const bool offered = readWords(root, netSupported, XA_ATOM, 1024, atoms) &&
                             std::find(atoms.begin(), atoms.end(), (unsigned long)feature) != atoms.end();
        return offered && !errors.failed();
    }

    // The active window the window manager reports, or None; has is false
    // when the root carries no report.
    Window reportedActiveWindow(bool& has)
    {
        ErrorScope errors;
        std::vector<unsigned long> v;
        has = readWords(root, netActiveWindow, XA_WINDOW, 1, v);
        const Window active = has && v.size() == 1 ? (Window)v[0] : None;
        has = has && !errors.failed();
        return active;
    }

    // ---- windows inside another program's windows -----------------------
    //
    // A window of ours inside a host's window moves on the screen whenever
    // a window that holds it moves (the host's window, the frame a window
    // manager put around that), and no event tells the window itself. Each
    // of those holders is watched for its structure (our connection's own
    // selection on it, beside the host's): when one moves, is put into
    // another window (a window manager framing it as it is first shown) or
    // goes, the windows it holds are looked at again once the pending
    // events are read, their places read from the display, and a place
    // that changed is told. Their properties are watched too: WM_STATE
    // tells when a window manager takes one in (below).

    // The windows that hold w, from its parent up to the root's child,
    // less those of ours (which tell their own moves).
    std::vector<Window> holdersOf(Window w)
    {
        std::vector<Window> holders;
        w = parentOf(w);
        for (int32_t depth = 0; w != None && w != root && depth < 64; ++depth, w = parentOf(w))
            if (!ours.count(w))
                holders.push_back(w);
        return holders;
    }

    void holdInForeignWindows(Window w)
    {
        Held& h = held[w];
        h.holders = holdersOf(w);
        PlatformPoint at;
        if (screenOrigin((NativeWindowHandle)w, &at))
            h.at = at;
        watchHolders();
        followKeyboardFocus();
    }

    // Selects the structure of every holder of a held window, and of no
    // other window any more.
    void watchHolders()
    {
        ErrorScope errors; // a holder gone meanwhile is no failure of any call
        std::set<Window> needed;
        for (const auto& [w, h] : held)
            needed.insert(h.holders.begin(), h.holders.end());
        // Their focus changes too (the focus on the host's window is the
        // focus in the application).
        for (Window holder : needed)
            if (!watched.count(holder))
                XSelectInput(display, holder, StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
        for (Window holder : watched)
            if (!needed.count(holder))
                XSelectInput(display, holder, NoEventMask);
        watched = std::move(needed);
        // A round trip: the error of a holder gone meanwhile comes back
        // within this scope, not in the next call that counts its own
        // errors (the place of a held window read at once, which would be
        // taken for failed and its move never told).
        XSync(display, False);
    }

    // Marks the held windows an event may have moved; a change of their
    // holders is followed at once.
    void noteHolderChange(const XEvent& ev)
    {
        const Window w = ev.xany.window;
        const bool holder = watched.count(w) != 0;
        const auto own = held.find(w);
        // A held window that goes is forgotten with its event.
        if ((!holder && own == held.end()) || (ev.type == DestroyNotify && own != held.end()))
            return;
        if (ev.type != ConfigureNotify && ev.type != ReparentNotify && ev.type != MapNotify &&
            ev.type != GravityNotify && ev.type != DestroyNotify)
            return;
        bool rewatch = false;
        for (auto& [window, h] : held) {
            if (window != w && std::find(h.holders.begin(), h.holders.end(), w) == h.holders.end())
                continue;
            heldToLook.insert(window);
            if (ev.type == ReparentNotify || ev.type == DestroyNotify) {
                h.holders = holdersOf(window);
                rewatch = true;
            }
        }
        if (rewatch)
            watchHolders();
    }

    // Tells the held windows whose place on the screen changed.
    void tellHeldMoves(std::vector<PlatformInputEvent>& events)
    {
        for (Window w : heldToLook) {
            const auto it = held.find(w);
            PlatformPoint at;
            if (it == held.end() || !screenOrigin((NativeWindowHandle)w, &at))
                continue;
            if (at.x == it->second.at.x && at.y == it->second.at.y)
                continue;
            it->second.at = at;
            PlatformInputEvent e;
            e.kind = PlatformInputKind::ScreenMoved;
            e.window = platformWindowOfHandle((NativeWindowHandle)w);
            e.x = at.x;
            e.y = at.y;
            if (e.window)
                events.push_back(e);
        }
        heldToLook.clear();
    }

    // ---- what the stacking of our windows asks (StackingX11.h) ----------

    Window managedTopLevelOf(Window w) override { return (Window)topLevelOf((NativeWindowHandle)w); }
    bool isOurs(Window w) const override { return ours.count(w) != 0; }
    bool isHolder(Window w) const override { return watched.count(w) != 0; }
    bool isHeldOrTopLevel(Window w) const override { return held.count(w) || topLevels.count(w); }

    // The parent of a window (None for the root, or when it is gone).
    Window parentOf(Window w) override
    {
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        return parent;
    }

    bool isOfThisProcess(Window w)
    {
        std::vector<unsigned long> v;
        return readWords(w, netWmPid, XA_CARDINAL, 1, v) && v.size() == 1 && (pid_t)v[0] == ::getpid();
    }

    // The window below the root that holds w (its frame under a
    // reparenting window manager), None when w is gone; on the way up,
    // whether one of the windows is ours or carries this process's id.
    Window topOf(Window w, bool& ofThisProcess)
    {
        ofThisProcess = false;
        Window top = None;
        for (int depth = 0; w != None && w != root && depth < 64; ++depth) {
            if (ours.count(w) || isOfThisProcess(w))
                ofThisProcess = true;
            top = w;
            w = parentOf(w);
        }
        return w == root ? top : None;
    }

    // Whether a window that is now active or focused belongs to the
    // application: one of ours, one of this process, or one that shares its
    // top-level window with one of ours (the host's window with the editor).
    bool isOfTheApplication(Window w)
    {
        if (w == None || w == PointerRoot)
            return false;
        bool ofThisProcess = false;
        Window top = topOf(w, ofThisProcess);
        if (ofThisProcess)
            return true;
        for (Window own : ours) {
            bool ignored = false;
            if (top != None && topOf(own, ignored) == top)
                return true;
        }
        return false;
    }

    bool leavesTheApplication(const XEvent& ev)
    {
        if (ours.empty())
            return false;
        if (ev.type == PropertyNotify) {
            if (ev.xproperty.window != root || ev.xproperty.atom != netActiveWindow ||
                ev.xproperty.state != PropertyNewValue)
                return false;
            bool has = false;
            Window active = reportedActiveWindow(has);
            if (!has)
                return false;
            // No active window: the focus may be in a window the manager
            // does not manage, such as one of our popups.
            if (active == None) {
                int revert = 0;
                XGetInputFocus(display, &active, &revert);
            }
            return changesActivation(isOfTheApplication(active));
        }
        if (ev.type == FocusIn && ours.count(ev.xfocus.window)) {
            changesActivation(true);
            return false;
        }
        if (ev.type != FocusOut || !ours.count(ev.xfocus.window) || ev.xfocus.mode == NotifyGrab ||
            ev.xfocus.mode == NotifyUngrab || ev.xfocus.detail == NotifyInferior || ev.xfocus.detail == NotifyPointer)
            return false;
        bool has = false;
        reportedActiveWindow(has);
        if (has)
            return false; // the window manager's report decides
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return changesActivation(isOfTheApplication(focus));
    }

    // Records whether the application is active; true when that ends it
    // (so that it is deactivated once, not at every report of another
    // program's window).
    bool changesActivation(bool active)
    {
        bool ends = applicationActive && !active;
        applicationActive = active;
        return ends;
    }

    // The window that takes the focus a FocusOut event tells of: the display
    // reports one change of the focus as the FocusOut events of the windows
    // that lose it followed at once by the FocusIn events of those that gain
    // it, so the first FocusIn before any other kind of event (the queue is
    // only looked at) is the new focus window's; None when another
    // program's window took it (whose events we do not get).
    Window focusTakerAfter()
    {
        struct Look {
            Window taker;
            bool done;
        } look{None, false};
        XEvent none;
        XCheckIfEvent(
            display, &none,
            [](Display*, XEvent* ev, XPointer arg) -> Bool {
                Look& l = *reinterpret_cast<Look*>(arg);
                if (l.done || ev->type == FocusOut)
                    return False;
                if (ev->type == FocusIn && ev->xfocus.mode == NotifyNormal && ev->xfocus.detail != NotifyPointer)
                    l.taker = ev->xfocus.window;
                l.done = true;
                return False;
            },
            reinterpret_cast<XPointer>(&look));
        return look.taker;
    }

    bool translate(XEvent& ev, PlatformInputEvent& e)
    {
        e.window = platformWindowOfHandle((NativeWindowHandle)ev.xany.window);
        switch (ev.type) {
        case ButtonPress:
        case ButtonRelease:
            e.kind = ev.type == ButtonPress ? PlatformInputKind::ButtonDown : PlatformInputKind::ButtonUp;
            e.window = platformWindowOfHandle((NativeWindowHandle)ev.xbutton.window);
            e.x = ev.xbutton.x;
            e.y = ev.xbutton.y;
            e.rootX = ev.xbutton.x_root;
            e.rootY = ev.xbutton.y_root;
            e.button = ev.xbutton.button;
            e.state = ev.xbutton.state;
            e.time = (uint32_t)ev.xbutton.time;
            break;
        case MotionNotify: {
            // Moves made before the pointer's last warp give places it has
            // left. The warp's own move stands alone (the window above drops
            // it); of any other run of moves of one window only the newest
            // matters.
            if (isBeforeWarp(ev))
                return false;
            if (isWarpMove(ev)) {
                warp.pending = false;
            } else {
                while (XPending(display) > 0) {
                    XEvent next;
                    XPeekEvent(display, &next);
                    if (next.type != MotionNotify || next.xmotion.window != ev.xmotion.window || isWarpMove(next))
                        break;
                    XNextEvent(display, &next);
                    if (!isBeforeWarp(next))
                        ev = next;
                }
            }
            e.kind = PlatformInputKind::PointerMove;
            e.window = platformWindowOfHandle((NativeWindowHandle)ev.xmotion.window);
            e.x = ev.xmotion.x;
            e.y = ev.xmotion.y;
            e.rootX = ev.xmotion.x_root;
            e.rootY = ev.xmotion.y_root;
            e.state = ev.xmotion.state;
            e.time = (uint32_t)ev.xmotion.time;
            break;
        }
        case KeyPress:
        case KeyRelease:
            e.kind = ev.type == KeyPress ? PlatformInputKind::KeyDown : PlatformInputKind::KeyUp;
            e.window = platformWindowOfHandle((NativeWindowHandle)ev.xkey.window);
            e.state = ev.xkey.state;
            e.time = (uint32_t)ev.xkey.time;
            keys->read(ev.xkey, e);
            break;
        case EnterNotify:
        case LeaveNotify:
            if (ev.xcrossing.mode != NotifyNormal || ev.xcrossing.detail == NotifyInferior)
                return false;
            e.kind = ev.type == EnterNotify ? PlatformInputKind::PointerEnter : PlatformInputKind::PointerLeave;
            break;
        case FocusIn:
        case FocusOut:
            if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab ||
                ev.xfocus.detail == NotifyPointer || ev.xfocus.detail == NotifyInferior)
                return false;
            e.kind = ev.type == FocusIn ? PlatformInputKind::FocusGained : PlatformInputKind::FocusLost;
            if (ev.type == FocusOut)
                e.focusTo = platformWindowOfHandle((NativeWindowHandle)focusTakerAfter());
            break;
        case Expose:
            e.kind = PlatformInputKind::Exposed;
            e.x = ev.xexpose.x;
            e.y = ev.xexpose.y;
            e.width = ev.xexpose.width;
            e.height = ev.xexpose.height;
            break;
        case ConfigureNotify:
            e.kind = PlatformInputKind::Configured;
            e.window = platformWindowOfHandle((NativeWindowHandle)ev.xconfigure.window);
            e.x = ev.xconfigure.x;
            e.y = ev.xconfigure.y;
            // A top-level window's place is on the screen. Under a window
            // manager the window lies in the manager's frame: its own
            // events give its place in the frame, the manager's made-up
            // ones the screen's, and either may be older than the window's
            // place now, which is read instead.
            if (topLevels.count(ev.xconfigure.window)) {
                PlatformPoint now;
                if (!screenOrigin((NativeWindowHandle)ev.xconfigure.window, &now))
                    return false;
                e.x = now.x;
                e.y = now.y;
            }
            e.width = ev.xconfigure.width;
            e.height = ev.xconfigure.height;
            break;
        case DestroyNotify:
            e.kind = PlatformInputKind::Destroyed;
            e.window = platformWindowOfHandle((NativeWindowHandle)ev.xdestroywindow.window);
            break;
        case ClientMessage:
            if (ev.xclient.message_type != wmProtocols || (Atom)ev.xclient.data.l[0] != wmDeleteWindow)
                return false;
            e.kind = PlatformInputKind::CloseRequest;
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            return false;
        default:
            return false;
        }
        // The pointer's events come only for windows of ours (the others'
        // that we watch select none): one whose window is not known any
        // more was made for a window that went meanwhile, and is told
        // without it (the window under its point may take it).
        const bool pointer = ev.type == ButtonPress || ev.type == ButtonRelease || ev.type == MotionNotify;
        return e.window != nullptr || pointer;
    }

    // Whether the keyboard focus is in the application: on one of our
    // windows or on a window that holds one of ours (the host's window
    // around the editor), or inside such a window (a toolkit's own focus
    // window in the host's): where the keys the user types may come to us.
    bool focusInApplication()
    {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        for (int32_t depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 64;
             ++depth, focus = parentOf(focus)) {
            if (ours.count(focus))
                return true;
            for (const auto& [window, h] : held)
                if (std::find(h.holders.begin(), h.holders.end(), focus) != h.holders.end())
                    return true;
        }
        return false;
    }

    // Whether an event may tell that the keys no longer come to the
    // application: a focus-out of one of our windows or of a window that
    // holds one (but one into a window inside it), or such a window
    // unmapped or destroyed.
    bool mayTakeTheKeysAway(const XEvent& ev) const
    {
        Window w = None;
        if (ev.type == FocusOut && ev.xfocus.detail != NotifyInferior)
            w = ev.xfocus.window;
        else if (ev.type == UnmapNotify)
            w = ev.xunmap.window;
        else if (ev.type == DestroyNotify)
            w = ev.xdestroywindow.window;
        return w != None && (ours.count(w) || watched.count(w));
    }

    // Another program's grab of the keyboard sends the keys to that program
    // until the grab ends, wherever the focus is: until then they count as
    // gone. Our windows and those that hold them hear of the grab and of
    // its end.
    void noteKeyboardGrab(const XEvent& ev)
    {
        if ((ev.type != FocusOut && ev.type != FocusIn) ||
            (!ours.count(ev.xfocus.window) && !watched.count(ev.xfocus.window)))
            return;
        if (ev.type == FocusOut && ev.xfocus.mode == NotifyGrab)
            keyboardGrabbed = true;
        else if (ev.type == FocusIn && (ev.xfocus.mode == NotifyNormal || ev.xfocus.mode == NotifyUngrab))
            keyboardGrabbed = false;
    }

    // The keys follow the focus (KeyReader::followFocus). A record that
    // starts is begun before the focus is looked at again: a focus that
    // left meanwhile is seen then, and one that leaves later is in the
    // record, which ends at it.
    void followKeyboardFocus()
    {
        bool in = !keyboardGrabbed && focusInApplication();
        if (in && !keys->recordRuns()) {
            keys->followFocus(true);
            if (keys->recordRuns())
                in = focusInApplication();
        }
        keys->followFocus(in);
    }

    // After a window of ours went or hid: the record ends at once when the
    // keys no longer come to the application (it begins again only as the
    // events are read).
    void followKeyboardFocusOut()
    {
        if (keys->recordRuns() && (keyboardGrabbed || !focusInApplication()))
            keys->followFocus(false);
    }

    // The display stamps each event with the last request of ours it had
    // handled, so a move stamped before the warp's request was made before
    // the warp.
    bool isBeforeWarp(const XEvent& ev) const { return warp.serial && ev.xany.serial < warp.serial; }
    bool isWarpMove(const XEvent& ev) const
    {
        return warp.pending && !isBeforeWarp(ev) && ev.xmotion.x_root == warp.x && ev.xmotion.y_root == warp.y;
    }

    Cursor cursorBlank()
    {
        if (!blankCursor) {
            static const char bits[1] = {0};
            Pixmap pixmap = XCreateBitmapFromData(display, root, bits, 1, 1);
            XColor black{};
            blankCursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
            XFreePixmap(display, pixmap);
        }
        return blankCursor;
    }

    // Copies the pixels into the shared segment and has the server read
    // them from there. The segment is reused after finishPixels.
    bool putShm(NativeWindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height,
                const uint32_t* pixels, int32_t strideBytes)
    {
        const size_t bytes = (size_t)width * 4 * (size_t)height;
        if (shmUsed + bytes > shmSize) {
            finishPixels();
            if (bytes > shmSize && !growShm(bytes))
                return false;
        }
        XImage* image = XShmCreateImage(display, visual, (unsigned)depth, ZPixmap, nullptr, &shm, (unsigned)width,
                                        (unsigned)height);
        if (!image)
            return false;
        if (image->bytes_per_line != width * 4) {
            XDestroyImage(image);
            return false;
        }
        image->byte_order = LSBFirst;
        image->data = shm.shmaddr + shmUsed;
        auto* src = reinterpret_cast<const uint8_t*>(pixels);
        for (int32_t row = 0; row < height; ++row)
            std::memcpy(image->data + (size_t)row * width * 4, src + (size_t)row * strideBytes, (size_t)width * 4);
        XShmPutImage(display, (Window)handle, gc, image, 0, 0, x, y, (unsigned)width, (unsigned)height, False);
        image->data = nullptr;
        XDestroyImage(image);
        shmUsed += bytes;
        return true;
    }

    bool growShm(size_t bytes)
    {
        if (shmAttached) {
            XShmDetach(display, &shm);
            XSync(display, False);
            shmdt(shm.shmaddr);
            shmAttached = false;
            shmSize = 0;
        }
        size_t size = std::max<size_t>(bytes, 1 << 20);
        int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            shmAvailable = false;
            return false;
        }
        shm.shmid = id;
        shm.shmaddr = static_cast<char*>(shmat(id, nullptr, 0));
        shm.readOnly = False;
        if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            shmAvailable = false;
            return false;
        }
        ErrorScope errors;
        XShmAttach(display, &shm);
        XSync(display, False);
        // Marked for removal now: the segment goes when both sides detach,
        // also when the process ends without detaching.
        shmctl(id, IPC_RMID, nullptr);
        if (errors.failed()) {
            // A server that cannot share memory with us (another machine).
            shmdt(shm.shmaddr);
            shmAvailable = false;
            return false;
        }
        shmAttached = true;
        shmSize = size;
        return true;
    }

    Display* display;
    int screen = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 24;
    Colormap colormap = 0;
    bool ownColormap = false;
    GC gc = nullptr;
    Cursor blankCursor = 0;
    bool shmAvailable = false;
    bool shmAttached = false;
    XShmSegmentInfo shm{};
    size_t shmSize = 0;
    size_t shmUsed = 0;
    Atom wmProtocols, wmDeleteWindow, netWmName, utf8String, netWorkArea, netWmWindowType, netWmTypeUtility,
        netWmTypePopup, netWmTypeDialog, netWmTypeNormal, motifWmHints, wmState, netActiveWindow, netWmPid,
        netSupported, netSupportingWmCheck, netWmMoveResize, netRestackWindow;
    Time lastEventTime = 0;
    std::set<Window> ours; // the windows this backend made and that are not gone
    std::set<Window> topLevels; // those of them made as children of the root
    // Ours inside another program's windows: the windows that hold each, and
    // its last place on the screen told.
    struct Held {
        std::vector<Window> holders;
        PlatformPoint at;
    };
    std::map<Window, Held> held;
    std::set<Window> watched;    // the holders whose structure is selected
    std::set<Window> heldToLook; // held windows to look at after the events
    // The pointer's last warp: the serial of its request, its target and
    // whether the display's move to the target is still to come.
    struct {
        unsigned long serial = 0;
        int32_t x = 0, y = 0;
        bool pending = false;
    } warp;
    bool applicationActive = true;
    bool keyboardGrabbed = false; // another program grabbed the keyboard from our windows
    std::unique_ptr<KeyReader> keys;
    std::unique_ptr<WindowStacking> stacking; // our windows above the host's
};

} // namespace

NativeDisplayBackend* openNativeDisplayBackend()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    adoptPlatformX11Connection(display, true);
    auto* backend = new X11Backend(display);
    if (!backend->usable()) {
        delete backend;
        return nullptr;
    }
    return backend;
}

} // namespace tmb
