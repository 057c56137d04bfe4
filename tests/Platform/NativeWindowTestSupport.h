/*
 * Records what a window is told so that a test can check it afterwards. A test passes a log to the
 * fixture's create, which stores the log's address as the window's user data; the window procedure
 * fetches it from there for each message, appends an entry, then lets the log's handler or the
 * default procedure answer. The window holds only a bare pointer, so a log must outlive its
 * window's messages or be detached first, as TearDown does.
 */
#pragma once

// Native windows for tests: a class whose procedure logs every message, and a
// fixture that creates windows of it and takes them down again.

#include "Platform/NativeWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tmb::testing {

struct NativeMessage {
    PlatformWindow window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    std::u16string text; // for key messages: what platformToUnicode gave while it was delivered
    int32_t textCount = 0;
};

struct NativeLog {
    std::vector<NativeMessage> seen;
    // Runs for each message after it is logged; true: handled (no default).
    std::function<bool(PlatformWindow, uint32_t, uintptr_t, intptr_t)> handler;

    // Returns copies in order of arrival, so a result stays valid while later messages grow the
    // log. It is empty when nothing matched: check before calling back() or indexing.
    std::vector<NativeMessage> only(uint32_t message) const
    {
        std::vector<NativeMessage> out;
        for (const NativeMessage& m : seen)
            if (m.message == message)
                out.push_back(m);
        return out;
    }
    std::vector<uint32_t> messages() const
    {
        std::vector<uint32_t> out;
        for (const NativeMessage& m : seen)
            out.push_back(m.message);
        return out;
    }
};

inline intptr_t nativeLogProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Null once TearDown has detached the log; such messages get default handling and leave no
    // entry.
    auto* log = static_cast<NativeLog*>(getPlatformWindowUserData(window));
    if (!log)
        return defaultPlatformWindowProc(window, message, wParam, lParam);
    NativeMessage m{window, message, wParam, lParam, {}, 0};
    if (message == kMsgHookKeyDown || message == kMsgHookKeyUp) {
        uint8_t keys[256];
        // The characters depend on the modifiers held at this moment, so they are taken during
        // delivery: with Shift down, the A key gives "A".
        getPlatformKeyboardState(keys);
        char16_t text[8] = {};
        m.textCount = platformToUnicode((uint32_t)wParam, 0, keys, text, 8, 0);
        // A count of zero or less leaves the text empty, but the count itself is still logged.
        if (m.textCount > 0)
            m.text.assign(text, text + m.textCount);
    }
    // Logged before the handler runs, so the handler finds its own message in the log, and
    // messages it triggers in turn come after it.
    log->seen.push_back(m);
    if (log->handler && log->handler(window, message, wParam, lParam))
        return 0;
    return defaultPlatformWindowProc(window, message, wParam, lParam);
}

constexpr const char* kLogClass = "Test NativeLog";
constexpr const char* kLogClassDblClks = "Test NativeLog DblClks";

// Headless (or on the display when onDisplay), with the two log classes.
class NativeWindowFixture : public ::testing::Test {
protected:
    explicit NativeWindowFixture(bool onDisplay = false) : onDisplay(onDisplay) {}

    void SetUp() override
    {
        setPlatformHeadless(!onDisplay);
        resetPlatformInputState();
        registerPlatformWindowClassEx(kLogClass, &nativeLogProc, 0);
        registerPlatformWindowClassEx(kLogClassDblClks, &nativeLogProc, kCsDblClks);
    }
    // Every window is detached before the first is destroyed, since destroying one may send
    // messages to another.
    void TearDown() override
    {
        // The logs of the test body are gone by now.
        for (PlatformWindow w : windows)
            setPlatformWindowUserData(w, nullptr);
        for (PlatformWindow w : windows)
            destroyPlatformWindow(w);
        pumpPlatformMessages();
        EXPECT_FALSE(isPlatformDisplayOpen());
        resetPlatformInputState();
        setPlatformHeadless(false);
    }

    // Failure is reported without ending the test and gives null, so callers must check the
    // result.
    PlatformWindow create(NativeLog& log, uint32_t style, NativeWindowHandle parent, int32_t x, int32_t y,
                          int32_t width, int32_t height, const char* className = kLogClass,
                          PlatformWindow owner = nullptr, uint32_t exStyle = 0)
    {
        PlatformNativeWindowCreate c;
        c.className = className;
        c.parent = parent;
        c.owner = owner;
        c.style = style;
        c.exStyle = exStyle;
        c.x = x;
        c.y = y;
        c.width = width;
        c.height = height;
        c.userData = &log;
        int32_t error = -1;
        PlatformWindow w = createPlatformNativeWindow(c, &error);
        EXPECT_TRUE(w) << "error " << error;
        if (w)
            windows.push_back(w);
        return w;
    }

    static PlatformInputEvent event(PlatformInputKind kind, PlatformWindow window, int32_t x = 0, int32_t y = 0,
                                    uint32_t button = 0, uint32_t state = 0, uint32_t time = 0)
    {
        PlatformInputEvent e;
        e.kind = kind;
        e.window = window;
        e.x = x;
        e.y = y;
        e.button = button;
        e.state = state;
        e.time = time;
        return e;
    }

    static PlatformInputEvent key(PlatformInputKind kind, PlatformWindow window, uint32_t keySym, uint32_t state = 0)
    {
        PlatformInputEvent e;
        e.kind = kind;
        e.window = window;
        e.keySym = keySym;
        e.state = state;
        return e;
    }

    // Filled by create; a window that a test destroys itself stays listed.
    std::vector<PlatformWindow> windows;
    bool onDisplay;
};

// The cast to 16 bits keeps the sign: for 0xFFD8FFCE, x is 0xFFCE, or -50, and y is 0xFFD8, or
// -40.
inline int32_t lParamX(intptr_t l)
{
    return (int16_t)(l & 0xFFFF);
}
inline int32_t lParamY(intptr_t l)
{
    return (int16_t)((l >> 16) & 0xFFFF);
}

} // namespace tmb::testing
