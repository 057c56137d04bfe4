#pragma once

// The window procedure of the editor windows: each window message becomes
// one named command of the window's renderer, run with a parameter map of
// integers. Message numbers and parameter packing are the window layer's
// classic ones: mouse messages carry the key-state flags in the low word of
// wParam and the client position in lParam, the wheel its signed amount in
// the high word of wParam and the screen position in lParam; key presses and
// releases arrive as MsgHookKeyDown / MsgHookKeyUp with the virtual-key code.

#include "Core/CError.h"
#include "Platform/NativeWindow.h"

namespace tmb {

class CWindowRenderer;

// The procedure of the "UIWindow" class.
intptr_t uiWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Turns one message into the renderer's event; result is the message result.
CError* processWindowMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             CWindowRenderer* renderer, intptr_t& result);

// The editor key code of a key without a character, or 0.
int32_t specialKeyCode(uint32_t virtualKey);

} // namespace tmb
