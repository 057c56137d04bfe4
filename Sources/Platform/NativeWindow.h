#pragma once

// Native windows of the user-interface thread: the editor's windows on the
// screen (X11 through Xlib) or, without a display, off-screen windows that
// behave the same way.
//
// The windows above this layer are written against the classic desktop
// window model: window classes with procedures, messages with two
// parameters, a paint cycle driven by an update region, capture, focus and
// key state. The layer gives exactly that model on top of the message queue
// (MessageQueue.h): a native window is a PlatformWindow of a registered class
// that also has a rectangle, an update region, pixels on the screen and input.
// Message numbers, parameter packing, virtual-key codes and flag values are
// the classic ones, so the code above reads the way the window model is
// usually written.
//
// Everything here runs on the thread that created the windows (the host's
// user-interface thread); the pump of that thread (pumpPlatformMessages) also
// reads the display's events, translates them into window messages and
// delivers a paint message to each window whose update region is not empty.
//
// The display connection is opened when the first native window of the
// module is created and closed when the last one goes, so nothing of it
// outlives the module. An X error never ends the process: errors of our
// connection are recorded for the call in progress, others go to the handler
// that was installed before ours.
//
// Headless: without $DISPLAY, when the display cannot be opened, or when a
// test forces it, every call works against off-screen windows: they keep
// their rectangles, update region and pixels; capture, focus, the cursor
// position and the key state are simulated, and injectPlatformInput feeds
// input events that are translated exactly as the display's events are.

#include "Platform/MessageQueue.h"

#include <cstdint>

namespace tmb {

// The native handle of a window: an X11 window id, or an off-screen id when
// headless (never 0 for an existing native window).
using NativeWindowHandle = uintptr_t;

// ---------------------------------------------------------------------------
// Messages

constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmMove = 0x0003;    // lParam = client x | client y << 16 (relative to the parent)
constexpr uint32_t kWmSize = 0x0005;    // lParam = width | height << 16
constexpr uint32_t kWmActivate = 0x0006; // low word of wParam: kWaInactive / kWaActive / kWaClickActive
constexpr uint32_t kWmSetFocus = 0x0007; // wParam = the window that lost the focus, or 0
constexpr uint32_t kWmKillFocus = 0x0008; // wParam = the window receiving the focus, or 0
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmEraseBkgnd = 0x0014;
constexpr uint32_t kWmActivateApp = 0x001C; // wParam 1 activated, 0 deactivated
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
constexpr uint32_t kWmLButtonDblClk = 0x0203;
constexpr uint32_t kWmRButtonDown = 0x0204;
constexpr uint32_t kWmRButtonUp = 0x0205;
constexpr uint32_t kWmRButtonDblClk = 0x0206;
constexpr uint32_t kWmMButtonDown = 0x0207;
constexpr uint32_t kWmMButtonUp = 0x0208;
constexpr uint32_t kWmMButtonDblClk = 0x0209;
constexpr uint32_t kWmMouseWheel = 0x020A;
constexpr uint32_t kWmXButtonDown = 0x020B;
constexpr uint32_t kWmXButtonUp = 0x020C;
constexpr uint32_t kWmXButtonDblClk = 0x020D;
constexpr uint32_t kWmMouseHWheel = 0x020E;
constexpr uint32_t kWmCaptureChanged = 0x0215; // lParam = the window gaining the capture, or 0
constexpr uint32_t kWmMouseLeave = 0x02A3;
// Ours (not a classic value): the window's place on the screen changed
// while its place in its parent did not, because a window of another
// program that holds it moved (a host's window, or the frame a window
// manager put around that). lParam = the client area's screen x | y << 16.
constexpr uint32_t kWmScreenMoved = 0x1404;

// Private messages of the editor.
constexpr uint32_t kMsgBridgeEvent = 0x1400;
constexpr uint32_t kMsgHookKeyDown = 0x1401; // wParam = virtual-key code, lParam = key flags
constexpr uint32_t kMsgHookKeyUp = 0x1402;

// kWmActivate states.
constexpr uint32_t kWaInactive = 0;
constexpr uint32_t kWaActive = 1;
constexpr uint32_t kWaClickActive = 2;

// Key-state flags of mouse messages (low word of wParam).
constexpr uint32_t kMkLButton = 0x0001;
constexpr uint32_t kMkRButton = 0x0002;
constexpr uint32_t kMkShift = 0x0004;
constexpr uint32_t kMkControl = 0x0008;
constexpr uint32_t kMkMButton = 0x0010;
constexpr uint32_t kMkXButton1 = 0x0020;
constexpr uint32_t kMkXButton2 = 0x0040;

// The X button numbers of the extra-button messages (high word of wParam).
constexpr uint32_t kXButton1 = 1;
constexpr uint32_t kXButton2 = 2;

// One notch of the wheel.
constexpr int32_t kWheelDelta = 120;

// Key flags of kMsgHookKeyDown / kMsgHookKeyUp (lParam): bit 31 set for a
// release, bit 30 the key's state before the event (set for an auto-repeat
// press and for every release); bits 0..15 the repeat count (1).
constexpr uint32_t kKeyFlagReleased = 0x80000000u;
constexpr uint32_t kKeyFlagWasDown = 0x40000000u;

// Packing helpers of the message parameters.
constexpr uintptr_t makePlatformWParam(uint32_t low, uint32_t high)
{
    return (uintptr_t)((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr intptr_t makePlatformLParam(int32_t low, int32_t high)
{
    return (intptr_t)(int32_t)(((uint32_t)low & 0xFFFFu) | (((uint32_t)high & 0xFFFFu) << 16));
}
constexpr uint32_t platformLowWord(uintptr_t value)
{
    return (uint32_t)(value & 0xFFFFu);
}
constexpr uint32_t platformHighWord(uintptr_t value)
{
    return (uint32_t)((value >> 16) & 0xFFFFu);
}

// ---------------------------------------------------------------------------
// Virtual-key codes (letters and digits are their upper-case ASCII codes)

constexpr uint32_t kVkLButton = 0x01;
constexpr uint32_t kVkRButton = 0x02;
constexpr uint32_t kVkMButton = 0x04;
constexpr uint32_t kVkXButton1 = 0x05;
constexpr uint32_t kVkXButton2 = 0x06;
constexpr uint32_t kVkBack = 0x08;
constexpr uint32_t kVkTab = 0x09;
constexpr uint32_t kVkClear = 0x0C;
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkShift = 0x10;
constexpr uint32_t kVkControl = 0x11;
constexpr uint32_t kVkMenu = 0x12; // Alt
constexpr uint32_t kVkPause = 0x13;
constexpr uint32_t kVkCapital = 0x14;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkSpace = 0x20;
constexpr uint32_t kVkPrior = 0x21; // Page Up
constexpr uint32_t kVkNext = 0x22;  // Page Down
constexpr uint32_t kVkEnd = 0x23;
constexpr uint32_t kVkHome = 0x24;
constexpr uint32_t kVkLeft = 0x25;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkRight = 0x27;
constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kVkInsert = 0x2D;
constexpr uint32_t kVkDelete = 0x2E;
constexpr uint32_t kVkLWin = 0x5B;
constexpr uint32_t kVkRWin = 0x5C;
constexpr uint32_t kVkApps = 0x5D;
constexpr uint32_t kVkNumpad0 = 0x60; // .. kVkNumpad9 0x69
constexpr uint32_t kVkMultiply = 0x6A;
constexpr uint32_t kVkAdd = 0x6B;
constexpr uint32_t kVkSubtract = 0x6D;
constexpr uint32_t kVkDecimal = 0x6E;
constexpr uint32_t kVkDivide = 0x6F;
constexpr uint32_t kVkF1 = 0x70; // .. kVkF24 0x87
constexpr uint32_t kVkNumLock = 0x90;
constexpr uint32_t kVkScroll = 0x91;
constexpr uint32_t kVkLShift = 0xA0;
constexpr uint32_t kVkRShift = 0xA1;
constexpr uint32_t kVkLControl = 0xA2;
constexpr uint32_t kVkRControl = 0xA3;
constexpr uint32_t kVkLMenu = 0xA4;
constexpr uint32_t kVkRMenu = 0xA5;
constexpr uint32_t kVkOem1 = 0xBA;      // ;:
constexpr uint32_t kVkOemPlus = 0xBB;   // =+
constexpr uint32_t kVkOemComma = 0xBC;  // ,<
constexpr uint32_t kVkOemMinus = 0xBD;  // -_
constexpr uint32_t kVkOemPeriod = 0xBE; // .>
constexpr uint32_t kVkOem2 = 0xBF;      // /?
constexpr uint32_t kVkOem3 = 0xC0;      // `~
constexpr uint32_t kVkOem4 = 0xDB;      // [{
constexpr uint32_t kVkOem5 = 0xDC;      // \|
constexpr uint32_t kVkOem6 = 0xDD;      // ]}
constexpr uint32_t kVkOem7 = 0xDE;      // '"
constexpr uint32_t kVkOem102 = 0xE2;    // <> of 102-key keyboards

// ---------------------------------------------------------------------------
// Window classes with double clicks

// Registers a class (as registerPlatformWindowClass) whose windows receive
// the double-click messages: a second press of the same button in the same
// window within 500 ms and within a 4-pixel box becomes a double-click
// message. Other classes get two down messages.
constexpr uint32_t kCsDblClks = 0x0008;
int32_t registerPlatformWindowClassEx(const char* className, PlatformWindowProc procedure, uint32_t classStyle);

constexpr uint32_t kDoubleClickTimeMs = 500;
constexpr int32_t kDoubleClickBox = 4;

// ---------------------------------------------------------------------------
// Native windows

// Window style bits (the classic values).
constexpr uint32_t kWsChild = 0x40000000u;
constexpr uint32_t kWsPopup = 0x80000000u;
constexpr uint32_t kWsVisible = 0x10000000u;
constexpr uint32_t kWsClipSiblings = 0x04000000u;
// Extended style bits.
constexpr uint32_t kWsExTopmost = 0x00000008u;
constexpr uint32_t kWsExToolWindow = 0x00000080u;
// A window that never takes the activation: a menu or a drop-down list,
// kept out of the window manager's hands and above the other windows while
// it is open. Other top-level windows with an owner are managed windows
// that the window manager keeps above their owner's top-level window.
constexpr uint32_t kWsExNoActivate = 0x08000000u;
// Ours (not a classic value): a top-level window that never takes the
// keyboard focus, such as an on-screen keyboard. Like a menu it stays out of
// the window manager's hands (which never give it the input focus, and
// which would leave its frame on the screen for as long as they are busy
// once it closed), and neither a press in it nor setPlatformFocus moves the
// focus there: the keys stay with the window that had them. It is kept
// above its owner's top-level window as the managed windows with an owner
// are, and moves by its own drag.
constexpr uint32_t kWsExNoFocus = 0x40000000u;

struct PlatformRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
};

struct PlatformPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct PlatformNativeWindowCreate {
    const char* className = nullptr;  // a registered class; its procedure gets the messages
    NativeWindowHandle parent = 0;     // the parent's native handle (kWsChild), 0 for a top-level window
    PlatformWindow owner = nullptr;    // the owner of a popup: destroying the owner destroys it
    uint32_t style = 0;                // kWsChild / kWsPopup / kWsVisible / kWsClipSiblings
    uint32_t exStyle = 0;              // kWsExToolWindow / kWsExTopmost / kWsExNoActivate / kWsExNoFocus
    int32_t x = 0;                     // relative to the parent for a child, screen coordinates otherwise
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    void* userData = nullptr;
};

// System error codes of window creation (in *error), besides those of
// createPlatformWindowOfClass: kErrorInvalidWindowHandle (1400) for a parent
// that does not exist, kErrorInvalidParameter (87) for a size out of range.
constexpr int32_t kErrorWindowOfOtherThread = 1408; // the display belongs to another thread
constexpr int32_t kErrorCannotCreateWindow = 1813;  // the display refused the window

// Creates a native window owned by the calling thread. A child window is
// placed inside its parent (an X11 window of the host, or one of ours); other
// windows are top-level windows placed on the screen (popups are not managed
// by the window manager). With kWsVisible it is shown at once (without
// activation). Null on failure, the code in *error (0 on success).
PlatformWindow createPlatformNativeWindow(const PlatformNativeWindowCreate& create, int32_t* error = nullptr);

// Takes the native windows of the group (an owner's that let go of them
// while a procedure of theirs may run on, see MessageQueue.h) off the
// display, from any thread: their part on the display goes and they stay
// hidden, as windows without a display, for the procedures under way,
// until their owner destroys them; they get no more input, capture or
// focus. The display closes once no other window of ours is on it, so
// that another thread may open windows (and the display) while the
// windows' thread stays in a call that never returns. Windows the group
// makes later are new ones.
void takePlatformWindowGroupOffDisplay(PlatformWindowGroup group);

// Whether a parent window of the host (an X window id) exists on the
// display, after a few round trips that let the server handle what the host
// sent before; true without a display, where nothing can be asked.
bool isPlatformParentWindowKnown(NativeWindowHandle handle);

// True when the window has a native part (created by createPlatformNativeWindow).
bool isPlatformNativeWindow(PlatformWindow window);

// The window's native handle, 0 for a window without one (or once the
// native window is gone).
NativeWindowHandle getPlatformNativeHandle(PlatformWindow window);
// The native window of a handle of ours, or null.
PlatformWindow findPlatformWindowOfNativeHandle(NativeWindowHandle handle);

// The top-level window on the screen that holds the window: for a child of
// a host's window the host's top-level window, for a top-level window of
// ours the window itself; 0 without a display or for an unknown window.
NativeWindowHandle getPlatformTopLevelHandle(PlatformWindow window);

// The window text (UTF-8); the window manager shows it for top-level windows.
bool setPlatformWindowText(PlatformWindow window, const char* utf8);

constexpr int32_t kSwHide = 0;
constexpr int32_t kSwShow = 5;
constexpr int32_t kSwShowNoActivate = 4;

// Shows or hides the window; kSwShow also activates a top-level window.
// Returns whether the window was visible before.
bool showPlatformWindow(PlatformWindow window, int32_t command);
bool isPlatformWindowVisible(PlatformWindow window);

// setPlatformWindowPos flags (the classic values).
constexpr uint32_t kSwpNoSize = 0x0001;
constexpr uint32_t kSwpNoMove = 0x0002;
constexpr uint32_t kSwpNoZOrder = 0x0004;
constexpr uint32_t kSwpNoActivate = 0x0010;
constexpr uint32_t kSwpNoCopyBits = 0x0100;
constexpr uint32_t kSwpNoOwnerZOrder = 0x0200;
constexpr uint32_t kSwpNoSendChanging = 0x0400;

// Moves and/or resizes the window: x, y relative to the parent for a child,
// screen coordinates otherwise. A change of position delivers kWmMove, a
// change of size kWmSize and invalidates the whole window. Sizes below 0
// become 0; the largest size is 32767. False for an unknown window.
bool setPlatformWindowPos(PlatformWindow window, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t flags);

// The window's rectangle in screen coordinates.
bool getPlatformWindowRect(PlatformWindow window, PlatformRect* screenRect);
// The screen position of the window's client area (its top-left corner).
bool getPlatformClientOrigin(PlatformWindow window, PlatformPoint* screenPoint);

// The work area (the monitor less panels) of the monitor nearest to the
// rectangle; false when no monitor is known.
bool getPlatformMonitorWorkArea(const PlatformRect& rect, PlatformRect* workArea);
// The whole desktop (the root window).
bool getPlatformDesktopRect(PlatformRect* desktop);

// Sends the message to the window's procedure at once and returns its result
// (a window of another thread, or an unknown window, gives 0 and no call).
intptr_t sendPlatformMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---------------------------------------------------------------------------
// Painting
//
// Each native window has an update region (kept as its bounding rectangle).
// Invalidating adds to it; while it is not empty the pump delivers kWmPaint
// (wParam 0) to the window, after the posted messages and timers. The paint
// handler begins a paint, which hands out a device context clipped to the
// update region and empties the region, copies its pixels, and ends the
// paint. A handler that does not begin a paint leaves the region as it is.

struct PlatformDCRecord;
using PlatformDC = PlatformDCRecord*;

// Adds the rectangle (client coordinates; null for the whole window) to the
// window's update region, clipped to the window.
bool invalidatePlatformRect(PlatformWindow window, const PlatformRect* rect);
// Empties the update region (or removes the part covered by rect when it
// covers the region's whole width or height).
bool validatePlatformRect(PlatformWindow window, const PlatformRect* rect);
// The bounding rectangle of the update region; false when it is empty.
bool getPlatformUpdateRect(PlatformWindow window, PlatformRect* updateRect);

// Begins a paint: the device context is clipped to the update region, which
// is then empty. The update rectangle is stored when updateRect is not null.
// Null for an unknown window or one without a native part.
PlatformDC beginPlatformPaint(PlatformWindow window, PlatformRect* updateRect);
void endPlatformPaint(PlatformWindow window, PlatformDC dc);

// A device context for drawing outside a paint (clipped to the window only).
PlatformDC getPlatformWindowDC(PlatformWindow window);
void releasePlatformWindowDC(PlatformWindow window, PlatformDC dc);

// The origin is added to every destination position; the clip rectangle
// (device coordinates, before the origin is added) narrows the paint's clip.
// A null clip removes the narrowing.
bool setPlatformDCOrigin(PlatformDC dc, int32_t x, int32_t y);
bool clipPlatformDC(PlatformDC dc, const PlatformRect* clip);

// Copies width x height pixels (top-down rows of 32-bit pixels, blue, green,
// red, unused byte in memory order, rows strideBytes apart) to (dstX, dstY)
// of the device context, clipped. False when nothing could be copied.
bool blitPlatformPixels(PlatformDC dc, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                        const uint32_t* pixels, int32_t strideBytes);

// Reads what the window shows (from the screen when it is visible there,
// else from the layer's copy) into out (same layout as above). False when the
// rectangle is not inside the window.
bool readPlatformWindowPixels(PlatformWindow window, int32_t x, int32_t y, int32_t width, int32_t height,
                              uint32_t* out, int32_t strideBytes);

// ---------------------------------------------------------------------------
// Mouse

// The capture: all mouse input goes to the capture window (the pointer is
// grabbed) until it is released. The window losing the capture receives
// kWmCaptureChanged (lParam = the new capture window or 0). Returns the
// previous capture window.
PlatformWindow setPlatformCapture(PlatformWindow window);
bool releasePlatformCapture();
PlatformWindow getPlatformCapture();

// The window receives one kWmMouseLeave when the pointer next leaves it.
bool trackPlatformMouseLeave(PlatformWindow window);

// Hands the move of a top-level window by the pointer, whose left button
// was pressed in it at (pressX, pressY) (screen coordinates) and is still
// held, to the window manager, as a press on a title bar does
// (_NET_WM_MOVERESIZE): the window then follows the pointer until the
// button is released, as the manager's own moves do, by the pointer's whole
// way from the press. The capture is released first (the manager grabs the
// pointer), and since the manager keeps the release, the window receives
// kWmLButtonUp at the next pump. False when no running window manager
// offers the move (a bare display, off-screen), the window is not a visible
// top-level window (the caller moves it itself), or the display reports the
// left button up: a manager asked after the release would take the next
// click for the end of a move that follows the pointer until then.
bool beginPlatformWindowMove(PlatformWindow window, int32_t pressX, int32_t pressY);

// The pointer position in screen coordinates.
bool getPlatformCursorPos(PlatformPoint* screenPoint);
// Moves the pointer (screen coordinates); the window under it receives a
// mouse move.
bool setPlatformCursorPos(int32_t x, int32_t y);
// Shows or hides the pointer over the module's windows: a display counter,
// shown while it is 0 or more. Returns the new counter.
int32_t showPlatformCursor(bool show);

// ---------------------------------------------------------------------------
// Keyboard

// The keyboard focus among the module's windows. Setting it delivers
// kWmKillFocus to the window losing it and kWmSetFocus to the new one
// (and asks the display for the input focus). Returns the previous focus.
PlatformWindow setPlatformFocus(PlatformWindow window);
PlatformWindow getPlatformFocus();

// The state of a key or mouse button now: high bit (0x8000) set while it is
// down, low bit toggled by every press. Modifiers answer for both sides
// (kVkShift) and for each side (kVkLShift, ...).
int16_t getPlatformAsyncKeyState(uint32_t virtualKey);
// All 256 key states: bit 7 down, bit 0 toggled.
void getPlatformKeyboardState(uint8_t state[256]);

// Translates a virtual-key code with the given keyboard state into UTF-16
// characters: the count written (at most capacity), 0 for a key without a
// character, negative for a dead key. Ctrl with a letter gives the control
// character (Ctrl+A gives 1). The character of the key event being delivered
// wins when the code matches it (so the layout of the keyboard is honoured).
int32_t platformToUnicode(uint32_t virtualKey, uint32_t scanCode, const uint8_t state[256], char16_t* out,
                          int32_t capacity, uint32_t flags);

// ---------------------------------------------------------------------------
// Display, headless mode and input injection

// True while a display connection is open (some native window exists and a
// display was available).
bool isPlatformDisplayOpen();
// True when native windows are (or would be) off-screen.
bool isPlatformHeadless();
// Forces off-screen windows even where a display is available (tests). Takes
// effect for the next connection: when no native window exists.
void setPlatformHeadless(bool forced);
// The screen of the off-screen backend: the desktop size and the monitors'
// work areas (none: the desktop is one monitor).
void setPlatformHeadlessScreen(int32_t width, int32_t height, const PlatformRect* workAreas, int32_t count);

// Forgets the key, button, cursor and double-click state (tests start from a
// known state).
void resetPlatformInputState();

// The most recent error of the display (an X error code) recorded for a call
// of this layer, 0 when none; reading it clears it.
int32_t takePlatformDisplayError();

// Input events as the display reports them. The display's events are turned
// into these and then into window messages by one translation, which tests
// also feed directly with injectPlatformInput.
enum class PlatformInputKind : int32_t {
    ButtonDown,     // button 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right, 8/9 extra
    ButtonUp,
    PointerMove,
    KeyDown,        // keySym: the key's X keysym; text: the characters it gives (empty: from the keysym)
    KeyUp,
    PointerEnter,
    PointerLeave,
    FocusGained,
    FocusLost,
    Exposed,        // x, y, width, height: the exposed rectangle
    Configured,     // x, y, width, height: the new geometry (relative to the parent; on the screen for a top-level window)
    ScreenMoved,    // x, y: the window's new place on the screen (a window of another program that holds it moved)
    Destroyed,      // the native window is gone (its parent was destroyed)
    CloseRequest,   // the window manager asks to close the window
    AppDeactivated, // the input focus left the process's windows
};

// Modifier and button state bits (the X state mask).
constexpr uint32_t kInputShift = 0x0001;
constexpr uint32_t kInputLock = 0x0002;
constexpr uint32_t kInputControl = 0x0004;
constexpr uint32_t kInputAlt = 0x0008; // Mod1
constexpr uint32_t kInputButton1 = 0x0100;
constexpr uint32_t kInputButton2 = 0x0200;
constexpr uint32_t kInputButton3 = 0x0400;

// The UTF-16 units a key event carries at most (a compose sequence may give
// more than one character).
constexpr int32_t kPlatformKeyTextUnits = 8;

struct PlatformInputEvent {
    PlatformInputKind kind = PlatformInputKind::PointerMove;
    PlatformWindow window = nullptr; // the window the event is for
    int32_t x = 0;                   // client coordinates
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rootX = 0;               // screen coordinates (pointer events)
    int32_t rootY = 0;
    uint32_t button = 0;
    uint32_t state = 0;              // modifiers and buttons before the event
    uint32_t keySym = 0;
    char16_t text[kPlatformKeyTextUnits] = {}; // the key's characters (UTF-16), 0-terminated when shorter
    bool dead = false;               // a key that types nothing yet: a dead key, or one inside a
                                     // compose sequence (or one that broke a sequence off)
    uint32_t time = 0;               // milliseconds (event time)
    PlatformWindow focusTo = nullptr; // FocusLost: the window of ours that takes the focus (null: none of ours)
};

// Queues an event for the calling thread's next pump, which translates it as
// it translates the display's events. Pointer events with rootX/rootY both 0
// get them from the window's position. Returns false for an unknown window.
bool injectPlatformInput(const PlatformInputEvent& event);

// Translates an X keysym to a virtual-key code (0 for none) and to its
// character (0 for none).
uint32_t platformVirtualKeyOfKeySym(uint32_t keySym);
char32_t platformCharOfKeySym(uint32_t keySym);

} // namespace tmb
