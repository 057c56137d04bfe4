#pragma once

// Inside the native-window layer: what the message queue calls of it, and the
// display backend (X11) under it. Not for code above the platform layer.

#include "Platform/NativeWindow.h"

#include <string>
#include <vector>

namespace tmb {

// ---- called by the message queue (MessageQueue.cpp) ------------------------

// Before a window of the calling thread is destroyed: delivers kWmDestroy and
// takes down its native part (and the windows it owns). False when the
// window is being destroyed already (a nested call), which then changes
// nothing.
bool beginPlatformWindowDestroy(PlatformWindow window);
// Start of a pump: reads the display's events and the injected ones and
// delivers them translated. Returns the number of messages delivered.
int32_t pumpPlatformNativeInput();
// End of a pump: kWmPaint to each visible window with an update region.
int32_t deliverPlatformNativePaints();
// True when the next pump would deliver input or a paint.
bool hasPlatformNativeWork();
// The display connection's file descriptor when the calling thread owns the
// open display, else -1.
int platformNativeDisplayFd();
// What the default window procedure does for native windows (a paint
// without a handler empties the update region).
intptr_t defaultPlatformNativeProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The class style a class was registered with (kCsDblClks), 0 for none.
uint32_t platformWindowClassStyle(const char* className);
// Calls the procedure of a window owned by the calling thread as the pump
// does (behind the thread's gate, counted as a call under way on the window
// that a destroy from another thread waits for); 0, without a call, for any
// other window.
intptr_t deliverToOwnPlatformWindow(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// A thread that ends takes its native windows with it (no messages).
void forgetPlatformNativeWindowsOfThread();
// The wake descriptor of the calling thread's queue (an eventfd that posts
// signal), created on first use; -1 when none can be made.
int platformQueueWakeFd();

// ---- the display backend ----------------------------------------------------

struct NativeCreateInfo {
    NativeWindowHandle parent = 0; // a foreign or own X window; 0 for the root
    bool popup = false;            // a menu: not managed by the window manager
    bool topmost = false;
    // A top-level window that is not a menu: the window it belongs to (any
    // window below the top-level window the window manager keeps it above),
    // or 0 for a window of its own.
    NativeWindowHandle transientFor = 0;
    // A top-level window that never takes the input focus (kWsExNoFocus,
    // an on-screen keyboard): like a menu, out of the window manager's
    // hands, so that it leaves the screen the moment it closes.
    bool noFocus = false;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 1;
    int32_t height = 1;
};

class NativeDisplayBackend {
public:
    virtual ~NativeDisplayBackend() = default;

    virtual int fd() const = 0;
    // 0 and the handle, or an error code.
    virtual int32_t createWindow(const NativeCreateInfo& info, NativeWindowHandle* handle) = 0;
    virtual void destroyWindow(NativeWindowHandle handle) = 0;
    virtual void setTitle(NativeWindowHandle handle, const char* utf8) = 0;
    virtual void show(NativeWindowHandle handle, bool visible, bool raise) = 0;
    virtual void moveResize(NativeWindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // The screen position of the window's top-left corner (any window of the
    // display); false when the window does not exist.
    virtual bool screenOrigin(NativeWindowHandle handle, PlatformPoint* point) = 0;
    virtual bool windowExists(NativeWindowHandle handle) = 0;
    // The top-level window that holds a window (a child of the root, or the
    // window the window manager manages inside its frame); 0 when the
    // window does not exist.
    virtual NativeWindowHandle topLevelOf(NativeWindowHandle handle) = 0;
    // A round trip: the server has handled every request made so far.
    virtual void sync() = 0;
    virtual void putPixels(NativeWindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height,
                           const uint32_t* pixels, int32_t strideBytes) = 0;
    // Ends a run of putPixels (waits for shared-memory copies).
    virtual void finishPixels() = 0;
    virtual bool readPixels(NativeWindowHandle handle, int32_t x, int32_t y, int32_t width, int32_t height,
                            uint32_t* out, int32_t strideBytes) = 0;
    virtual bool grabPointer(NativeWindowHandle handle, bool hideCursor) = 0;
    virtual void ungrabPointer() = 0;
    // The pointer's screen position, and (when state is not null) the
    // buttons and modifiers held now (kInputButton1, ...).
    virtual bool queryPointer(PlatformPoint* point, uint32_t* state) = 0;
    virtual void warpPointer(int32_t x, int32_t y) = 0;
    virtual void setCursorHidden(NativeWindowHandle handle, bool hidden) = 0;
    // The innermost window of ours the display shows at a screen point now,
    // 0 when another program's window or none is there.
    virtual NativeWindowHandle ownWindowAt(int32_t x, int32_t y) = 0;
    virtual void setInputFocus(NativeWindowHandle handle) = 0;
    // Asks a running window manager to move the top-level window with the
    // pointer (pressed with `button` at the screen point), as from its
    // title bar; false when none offers it or the window is one it does not
    // manage (a menu, an on-screen keyboard). The pointer must not be grabbed.
    virtual bool requestManagerMove(NativeWindowHandle handle, int32_t rootX, int32_t rootY, uint32_t button) = 0;
    virtual bool desktopRect(PlatformRect* rect) = 0;
    // The work areas of the monitors (the desktop when none is known).
    virtual void workAreas(std::vector<PlatformRect>& areas) = 0;
    // The desktop clipboard (the CLIPBOARD selection, UTF-8 text). Owning
    // it with a text: a thread of the backend's own answers other programs'
    // requests for it at once, until another program takes it or the
    // display closes. False when the display refused the ownership.
    virtual bool ownClipboard(const std::string& utf8) = 0;
    // Gives up the ownership (when held).
    virtual void releaseClipboard() = 0;
    // Asks for the clipboard's text without waiting: Text (our own, in
    // utf8), NoOwner, or Asked (another program owns it: `message` is
    // posted to `window`, the ticket its first parameter, once its answer
    // has come or the wait for it is over); Failed when nothing could be
    // asked (a null window asks nothing of another program). No more of
    // the text is read than maxUnits UTF-16 units.
    enum class ClipboardRead { Text, NoOwner, Asked, Failed };
    virtual ClipboardRead askClipboard(std::string& utf8, PlatformWindow window, uint32_t message, uint64_t& ticket,
                                       size_t maxUnits) = 0;
    // The answer of an ask: true with the text, false when none came or
    // the ticket is unknown; the ticket is done with afterwards.
    virtual bool takeClipboardAnswer(uint64_t ticket, std::string& utf8) = 0;
    // Drops an ask whose answer is no longer wanted (the one call of the
    // backend that may come from any thread, with the state lock held).
    virtual void forgetClipboardAsk(uint64_t ticket) = 0;
    // Appends the pending display events, translated. A press, release or
    // move of a window of ours that is gone comes without a window.
    virtual void readEvents(std::vector<PlatformInputEvent>& events) = 0;
    virtual bool hasEvents() = 0;
    virtual void flush() = 0;
    // Whether the connection broke: it then serves nothing, and every call
    // returns at once (X11Connections.h).
    virtual bool broken() const = 0;
};

// Opens the display backend, or null when no display can be opened.
NativeDisplayBackend* openNativeDisplayBackend();

// For the backend: the native window of a handle of ours, or null.
PlatformWindow platformWindowOfHandle(NativeWindowHandle handle);
// For the backend: records an error of the display for the call in progress.
void recordPlatformDisplayError(int32_t code);
// Whether the calling thread ends the process from inside a call of ours on
// a connection that broke (where libX11 leaves the process no other way,
// X11Connections.h): it may hold the layer's locks.
bool platformThreadEndsInBrokenConnection();
// Whether a connection of ours broke (and is not closed yet).
bool platformConnectionBroke();

} // namespace tmb
