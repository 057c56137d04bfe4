#pragma once

// What the window code uses of the native-window layer: creating, placing,
// showing and destroying editor windows, their rectangles and the monitor's
// work area, painting, capture, focus and the cursor. Coordinates are screen
// pixels; rectangles are left, top, right, bottom.

#include "Platform/MessageQueue.h"
#include "UI/CNativeWindowOwner.h"

namespace tmb::wl {

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

enum class Kind { Child, Popup };

struct CreateParams {
    const char* className = nullptr;
    NativeWindowHandle parent = 0;       // the host's window of a child window
    PlatformWindow owner = nullptr;      // the owning editor window of a popup
    Kind kind = Kind::Popup;
    bool toolWindow = true;
    int32_t x = 0, y = 0, width = 0, height = 0;
    void* userData = nullptr;
};

// Creation, 0 on success or the system error code.
PlatformWindow create(const CreateParams& params, int32_t* error);
void destroy(PlatformWindow window);
void setText(PlatformWindow window, const char* utf8);
void show(PlatformWindow window, bool activate);
// Moves and sizes the window without activating it or changing the z-order.
void setPos(PlatformWindow window, int32_t x, int32_t y, int32_t width, int32_t height, bool move, bool size);
bool getRect(PlatformWindow window, Rect* rect);
bool getMonitorWorkArea(const Rect& near, Rect* work);
bool getDesktopRect(Rect* rect);
NativeWindowHandle nativeHandle(PlatformWindow window);

// Painting.
void invalidate(PlatformWindow window, const Rect* rect);
bool getUpdateRect(PlatformWindow window, Rect* rect);
void* beginPaint(PlatformWindow window);
void endPaint(PlatformWindow window, void* dc);
void setDCOriginAndClip(void* dc, int32_t width, int32_t height);
void blit(void* dc, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* pixels, int32_t stride);

// Input.
void setCapture(PlatformWindow window);
void releaseCapture();
void setFocus(PlatformWindow window);
void trackMouseLeave(PlatformWindow window);
bool getCursorPos(int32_t* x, int32_t* y);
void setCursorPos(int32_t x, int32_t y);
void showCursor(bool shown);
int16_t getAsyncKeyState(int32_t virtualKey);
void getKeyboardState(uint8_t state[256]);
int32_t toUnicode(uint32_t virtualKey, uint8_t state[256], char16_t* out, int32_t capacity);

// Installs the cursor, key-state and focus functions the views, the input
// state and the keyboard registration use.
void installInputFunctions();

} // namespace tmb::wl
