#pragma once

// The one process-wide registration of the editor window that receives the
// keystrokes while a view of the editor has the key focus. There is no
// system hook here: the window layer delivers the key presses and releases
// of the focused editor window as the private messages MsgHookKeyDown and
// MsgHookKeyUp, and installing the registration moves the system keyboard
// focus to the registered window, so the keys reach it (and only it). A key
// message that arrives at another editor window while one is registered is
// passed on to the registered window instead, so every key is delivered once.

#include "Platform/CCriticalSection.h"
#include "Platform/NativeWindow.h"

namespace tmb {

constexpr uint32_t MsgHookKeyDown = kMsgHookKeyDown;
constexpr uint32_t MsgHookKeyUp = kMsgHookKeyUp;

class KeyboardHook {
public:
    // Whether a window is registered and holds the keyboard.
    static bool isActive();
    // Registers the window (replacing any other registration, also one of
    // another editor in the process) and gives it the system keyboard focus.
    static void install(PlatformWindow window);
    // Drops the registration when it is this window's; any other window
    // changes nothing.
    static void remove(PlatformWindow window);
    // The registered window, or none.
    static PlatformWindow getWindow();
    // The message for a keystroke with the given flags: MsgHookKeyDown, or
    // MsgHookKeyUp when bit 31 (the transition state) is set.
    static uint32_t messageFor(intptr_t keyFlags)
    {
        return MsgHookKeyDown + (uint32_t)(((uint64_t)keyFlags >> 31) & 1u);
    }

private:
    static CCriticalSection& lock();
};

} // namespace tmb
