/*
 * Keeps editor windows as entries in a process-wide list, each with a screen rectangle and a
 * pending update area, on top of the platform's message-target windows. create adds an entry,
 * destroy removes it, and the calls for position and painting work on the entry, doing nothing or
 * reporting failure for a window that has none. Drawing, capture, focus and cursor calls are empty
 * or give fixed answers. The list has no lock.
 */
#include "UI/CWindowLayer.h"

#include "UI/CView.h"
#include "UI/HIDState.h"
#include "UI/KeyboardHook.h"

#include <mutex>
#include <vector>

namespace tmb::wl {

// Until the native windows exist, editor windows are message targets of the
// queue whose rectangles are kept here.
namespace {

// rect is in screen pixels, while update is relative to the window's own top left corner. update
// means something only while dirty is true.
struct Entry {
    PlatformWindow window;
    Rect rect;
    bool dirty;
    Rect update;
};

std::vector<Entry>& entries()
{
    static std::vector<Entry> list;
    return list;
}

// The pointer leads into the vector, so it holds only until the next create or destroy.
Entry* entryOf(PlatformWindow w)
{
    for (Entry& e : entries())
        if (e.window == w)
            return &e;
    return nullptr;
}

} // namespace

PlatformWindow create(const CreateParams& p, int32_t* error)
{
    PlatformWindow w = createPlatformWindowOfClass(p.className, p.userData, error);
    if (w)
        entries().push_back(Entry{w, Rect{p.x, p.y, p.x + p.width, p.y + p.height}, false, Rect{}});
    return w;
}

void destroy(PlatformWindow window)
{
    auto& list = entries();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].window == window) {
            list.erase(list.begin() + (long)i);
            break;
        }
    destroyPlatformWindow(window);
}

void setText(PlatformWindow, const char*) {}
void show(PlatformWindow, bool) {}

void setPos(PlatformWindow window, int32_t x, int32_t y, int32_t width, int32_t height, bool move, bool size)
{
    Entry* e = entryOf(window);
    if (!e)
        return;
    // The old size is taken before the origin changes, so a pure move keeps it: 10, 20, 110, 70
    // moved to 30, 40 has width 100 and height 50 and becomes 30, 40, 130, 90.
    int32_t w = e->rect.right - e->rect.left, h = e->rect.bottom - e->rect.top;
    if (move) {
        e->rect.left = x;
        e->rect.top = y;
    }
    if (size) {
        w = width;
        h = height;
    }
    e->rect.right = e->rect.left + w;
    e->rect.bottom = e->rect.top + h;
}

bool getRect(PlatformWindow window, Rect* rect)
{
    Entry* e = entryOf(window);
    if (!e)
        return false;
    *rect = e->rect;
    return true;
}

bool getMonitorWorkArea(const Rect&, Rect* work)
{
    *work = Rect{0, 0, 1920, 1040};
    return true;
}

bool getDesktopRect(Rect* rect)
{
    *rect = Rect{0, 0, 1920, 1080};
    return true;
}

NativeWindowHandle nativeHandle(PlatformWindow window) { return (NativeWindowHandle)window; }

void invalidate(PlatformWindow window, const Rect* rect)
{
    Entry* e = entryOf(window);
    if (!e)
        return;
    // A null rect stands for the whole window.
    Rect r = rect ? *rect : Rect{0, 0, e->rect.right - e->rect.left, e->rect.bottom - e->rect.top};
    if (!e->dirty)
        e->update = r;
    else {
        // Grows to the smallest rectangle around both areas: 0, 0, 10, 10 joined with 20, 5, 30,
        // 15 gives 0, 0, 30, 15.
        e->update.left = std::min(e->update.left, r.left);
        e->update.top = std::min(e->update.top, r.top);
        e->update.right = std::max(e->update.right, r.right);
        e->update.bottom = std::max(e->update.bottom, r.bottom);
    }
    e->dirty = true;
}

bool getUpdateRect(PlatformWindow window, Rect* rect)
{
    Entry* e = entryOf(window);
    if (!e || !e->dirty)
        return false;
    *rect = e->update;
    return true;
}

void* beginPaint(PlatformWindow window)
{
    Entry* e = entryOf(window);
    if (!e)
        return nullptr;
    // From here getUpdateRect returns false, so a caller that needs the area must ask for it
    // before painting begins.
    e->dirty = false;
    return e;
}

void endPaint(PlatformWindow, void*) {}
void setDCOriginAndClip(void*, int32_t, int32_t) {}
void blit(void*, int32_t, int32_t, int32_t, int32_t, const uint32_t*, int32_t) {}

void setCapture(PlatformWindow) {}
void releaseCapture() {}
void setFocus(PlatformWindow) {}
void trackMouseLeave(PlatformWindow) {}
bool getCursorPos(int32_t* x, int32_t* y)
{
    *x = *y = 0;
    return true;
}
void setCursorPos(int32_t, int32_t) {}
void showCursor(bool) {}
int16_t getAsyncKeyState(int32_t) { return 0; }
void getKeyboardState(uint8_t state[256])
{
    for (int i = 0; i < 256; ++i)
        state[i] = 0;
}

// Returns the number of characters written, 0 or 1. The top bit of a state byte means the key is
// held. For the A key this gives 97, with Shift 65, and with Ctrl 1, whatever Shift says. Digits
// ignore both modifiers.
int32_t toUnicode(uint32_t virtualKey, uint8_t state[256], char16_t* out, int32_t capacity)
{
    if (capacity < 1)
        return 0;
    bool shift = (state[0x10] & 0x80) != 0;
    bool ctrl = (state[0x11] & 0x80) != 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        out[0] = ctrl ? (char16_t)(virtualKey - 'A' + 1) : (char16_t)(shift ? virtualKey : virtualKey + 32);
        return 1;
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        out[0] = (char16_t)virtualKey;
        return 1;
    }
    switch (virtualKey) {
    case 0x08: out[0] = 8; return 1;
    case 0x09: out[0] = 9; return 1;
    case 0x0D: out[0] = 13; return 1;
    case 0x1B: out[0] = 27; return 1;
    case 0x20: out[0] = ' '; return 1;
    default: return 0;
    }
}

void installInputFunctions() {}

} // namespace tmb::wl
