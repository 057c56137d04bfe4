#include "UI/CWindowProc.h"

#include "Platform/CFPGuard.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/HIDState.h"
#include "UI/KeyboardHook.h"

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/CWindowProc";

int32_t coordinateWord(uint32_t word)
{
    word &= 0xFFFF;
    return word > 32768 ? (int32_t)word - 65536 : (int32_t)word;
}

CError* run(CWindowRenderer* renderer, const char* event, CEventParams* params, int32_t line)
{
    CError* err = params ? renderer->runEvent(event, *params) : renderer->runEvent(event);
    return err ? makeError(err, kPath, line, emptyString, emptyString) : nullptr;
}

bool keyDown(uint32_t vk) { return getPlatformAsyncKeyState(vk) < 0; }

// Whether a focus loss keeps the key focus: the focus goes to a helper
// window (an on-screen keyboard) of the editor.
bool focusStaysInEditor(CWindowRenderer* renderer, uintptr_t receiving)
{
    CObject* found = renderer->findObject("ui.window-shared-data");
    auto* shared = dynamic_cast<CWindowSharedData*>(found);
    if (!shared)
        return false;
    if (CWindowRenderer* click = shared->getFocusRenderer())
        if (click->isHelperWindow)
            return true;
    if (!receiving)
        return false;
    for (int32_t i = 0; i < shared->registeredWindows.getCount(); ++i) {
        auto* w = dynamic_cast<CWindowRenderer*>(renderer->findObject(shared->registeredWindows.get(i)));
        if (w && (uintptr_t)w->ownerWindow == receiving)
            return w->isHelperWindow;
    }
    return false;
}

void mouseParams(CEventParams& p, uintptr_t wParam, double x, double y)
{
    uint32_t keys = (uint32_t)(wParam & 0xFFFF);
    p.at("x").setInt((int32_t)x);
    p.at("y").setInt((int32_t)y);
    p.at("is-button-l").setInt((keys & kMkLButton) ? 1 : 0);
    p.at("is-button-r").setInt((keys & kMkRButton) ? 1 : 0);
    p.at("is-alt").setInt(keyDown(kVkMenu) ? 1 : 0);
    p.at("is-ctrl").setInt((keys & kMkControl) ? 1 : 0);
    p.at("is-shift").setInt((keys & kMkShift) ? 1 : 0);
}

} // namespace

int32_t specialKeyCode(uint32_t virtualKey)
{
    switch (virtualKey) {
    case 0x2D: return 32514; // Insert
    case 0x2E: return 32515; // Delete
    case 0x24: return 32519; // Home
    case 0x23: return 32520; // End
    case 0x21: return 32521; // Page Up
    case 0x22: return 32522; // Page Down
    case 0x25: return 32523; // Left
    case 0x27: return 32524; // Right
    case 0x26: return 32525; // Up
    case 0x28: return 32526; // Down
    case 0x12: return 32529; // Alt
    case 0x11: return 32530; // Ctrl
    case 0x10: return 32531; // Shift
    default: return 0;
    }
}

intptr_t uiWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == kWmEraseBkgnd)
        return 0;
    CFPGuard guard;
    auto* renderer = static_cast<CWindowRenderer*>(getPlatformWindowUserData(window));
    if (!renderer)
        return defaultPlatformWindowProc(window, message, wParam, lParam);
    intptr_t result = 0;
    if (CError* err = processWindowMessage(window, message, wParam, lParam, renderer, result)) {
        logError(err);
        err->destroyAndDelete();
    }
    return result;
}

CError* processWindowMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             CWindowRenderer* renderer, intptr_t& result)
{
    result = 0;
    switch (message) {
    case kWmDestroy:
        // The native window went without us (its parent was destroyed first):
        // the renderer forgets it and nothing refers to it any more.
        KeyboardHook::remove(window);
        if (renderer->hwnd == window) {
            renderer->hwnd = nullptr;
            renderer->isWindowOpen = false;
        }
        if (renderer->ownerWindow == window)
            renderer->ownerWindow = nullptr;
        setPlatformWindowUserData(window, nullptr);
        return nullptr;
    case kWmActivate:
        if ((wParam & 0xFFFF) != 0)
            return run(renderer, "activate-window", nullptr, 53);
        return run(renderer, "deactivate-window", nullptr, 49);
    case kWmKillFocus:
        if (focusStaysInEditor(renderer, wParam))
            return nullptr;
        // The focus went to another window of ours, no helper: the user went
        // there, and an open edit ends however soon after it opened (the
        // moment kept for an on-screen keyboard is for a taker not named).
        if (wParam)
            renderer->focusLostGuard = 0.0;
        return run(renderer, "focus-lost", nullptr, 119);
    case kWmPaint: {
        PlatformRect update;
        if (!getPlatformUpdateRect(window, &update))
            return nullptr;
        auto dc = (PlatformDC)wParam;
        bool begun = false;
        if (!dc) {
            dc = beginPlatformPaint(window, nullptr);
            if (!dc)
                return nullptr;
            begun = true;
        }
        double w, h;
        renderer->getSize(w, h);
        setPlatformDCOrigin(dc, 0, 0);
        PlatformRect clip{0, 0, roundToPixel(w), roundToPixel(h)};
        clipPlatformDC(dc, &clip);
        renderer->paintDC = dc;
        CEventParams p;
        p.at("x").setInt(update.left);
        p.at("y").setInt(update.top);
        p.at("width").setInt(update.right - update.left);
        p.at("height").setInt(update.bottom - update.top);
        CError* err = run(renderer, "paint", &p, 404);
        renderer->paintDC = nullptr;
        if (begun)
            endPlatformPaint(window, dc);
        return err;
    }
    case kWmMove:
    case kWmScreenMoved:
        // The window moved on the screen (by a drag, the window manager, or
        // the host moving its own window around an editor inside it): the
        // pointer's screen position is its client position plus the
        // window's, so the window's is taken at once, not at the next event,
        // and the windows that follow it move with it. An editor inside
        // the host's window hears of its moves by the second message only.
        if ((message == kWmScreenMoved || !renderer->isEmbedded) && renderer->hwnd == window)
            if (CError* err = renderer->updateActualPosition())
                return makeError(err, kPath, 81, emptyString, emptyString);
        return nullptr;
    case kWmClose:
        return run(renderer, "close-app", nullptr, 77);
    case kWmActivateApp:
        if (wParam == 0) {
            auto* shared = dynamic_cast<CWindowSharedData*>(renderer->findObject("ui.window-shared-data"));
            if (CWindowRenderer* popup = shared ? shared->getPopupRenderer() : nullptr) {
                CError* err = popup->runEvent("close-window");
                return err ? makeError(err, kPath, 68, emptyString, emptyString) : nullptr;
            }
        }
        return nullptr;
    case kWmMouseMove: {
        if (!renderer->isMouseTracked) {
            renderer->isMouseTracked = true;
            trackPlatformMouseLeave(window);
        }
        CEventParams p;
        mouseParams(p, wParam, renderer->actualX + coordinateWord((uint32_t)lParam),
                    renderer->actualY + coordinateWord((uint32_t)lParam >> 16));
        return run(renderer, "mouse-move", &p, 352);
    }
    case kWmLButtonDown: case kWmLButtonUp: case kWmLButtonDblClk:
    case kWmRButtonDown: case kWmRButtonUp: case kWmRButtonDblClk:
    case kWmMButtonDown: case kWmMButtonUp: case kWmMButtonDblClk: {
        uint32_t index = (message - kWmLButtonDown) % 3; // down, up, double click
        uint32_t which = (message - kWmLButtonDown) / 3;  // left, right, middle
        static const int32_t kButtons[3] = {76, 82, 77};
        bool down = index != 1;
        if (down && FocusOnClick && renderer->hwnd)
            setPlatformFocus(renderer->hwnd);
        CEventParams p;
        mouseParams(p, wParam, renderer->actualX + coordinateWord((uint32_t)lParam),
                    renderer->actualY + coordinateWord((uint32_t)lParam >> 16));
        p.at("button").setInt(kButtons[which]);
        p.at("is-button-down").setInt(down ? 1 : 0);
        p.at("is-double-click").setInt(index == 2 ? 1 : 0);
        return run(renderer, "mouse-button", &p, 266);
    }
    case kWmXButtonDown: case kWmXButtonUp: case kWmXButtonDblClk: {
        uint32_t keys = (uint32_t)(wParam & 0xFFFF);
        uint32_t number = (uint32_t)((wParam >> 16) & 0xFFFF);
        CEventParams p;
        p.at("x").setInt((int32_t)(renderer->actualX + coordinateWord((uint32_t)lParam)));
        p.at("y").setInt((int32_t)(renderer->actualY + coordinateWord((uint32_t)lParam >> 16)));
        p.at("is-ctrl").setInt((keys & kMkControl) ? 1 : 0);
        p.at("is-shift").setInt((keys & kMkShift) ? 1 : 0);
        p.at("is-xbutton1").setInt((keys & kMkXButton2) ? 1 : 0);
        p.at("is-xbutton2").setInt((keys & kMkXButton1) ? 1 : 0);
        if (number == 1)
            p.at("xbutton").setInt(2);
        else if (number == 2)
            p.at("xbutton").setInt(1);
        p.at("button").setInt(88);
        p.at("is-button-down").setInt(message != kWmXButtonUp ? 1 : 0);
        p.at("is-double-click").setInt(message == kWmXButtonDblClk ? 1 : 0);
        return run(renderer, "mouse-xbutton", &p, 266);
    }
    case kWmMouseWheel: {
        CEventParams p;
        int16_t amount = (int16_t)((wParam >> 16) & 0xFFFF);
        p.at("delta").setInt(amount > 0 ? 1 : -1);
        mouseParams(p, wParam, coordinateWord((uint32_t)lParam), coordinateWord((uint32_t)lParam >> 16));
        return run(renderer, "mouse-wheel", &p, 292);
    }
    case kWmMouseLeave:
        renderer->isMouseTracked = false;
        return run(renderer, "mouse-exit", nullptr, 301);
    case MsgHookKeyDown:
    case MsgHookKeyUp: {
        // A key for the registered window arriving elsewhere (at a window
        // the display gave the focus, such as an on-screen keyboard under
        // a window manager) is passed on to it: delivered there, once.
        PlatformWindow target = KeyboardHook::getWindow();
        if (target && target != window && isPlatformWindow(target)) {
            result = sendPlatformMessage(target, message, wParam, lParam);
            return nullptr;
        }
        uint8_t state[256];
        getPlatformKeyboardState(state);
        char16_t chars[8];
        int32_t count = platformToUnicode((uint32_t)wParam, 0, state, chars, 8, 0);
        if (count < 0)
            return nullptr;
        // Typed characters are marked, so that a character whose code unit
        // equals a key code (U+7F00 to U+7F19) still arrives as text.
        bool typed = count > 0;
        if (count == 0) {
            int32_t code = specialKeyCode((uint32_t)wParam);
            if (code == 0)
                return nullptr;
            chars[0] = (char16_t)code;
            count = 1;
        }
        bool alt = keyDown(kVkMenu), ctrl = keyDown(kVkControl), shift = keyDown(kVkShift);
        const char* event = message == MsgHookKeyDown ? "key-press" : "key-release";
        for (int32_t i = 0; i < count; ++i) {
            int32_t c = chars[i];
            int32_t code = c;
            bool isChar = typed;
            if (c == 27)
                code = 32513;
            else if (c == 8)
                code = 32516;
            else if (c == 9)
                code = 32517;
            else if (c == 13)
                code = 32518;
            else if (c >= 1 && c <= 26 && ctrl)
                code = c + 64;
            if (code != c)
                isChar = false;
            CEventParams p;
            p.at("is-alt").setInt(alt ? 1 : 0);
            p.at("is-ctrl").setInt(ctrl ? 1 : 0);
            p.at("is-shift").setInt(shift ? 1 : 0);
            p.at("keycode").setInt(code);
            if (isChar)
                p.at("is-char").setInt(1);
            if (CError* err = run(renderer, event, &p, 516))
                return err;
        }
        return nullptr;
    }
    default:
        result = defaultPlatformWindowProc(window, message, wParam, lParam);
        return nullptr;
    }
}

} // namespace tmb
