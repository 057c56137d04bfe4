#pragma once

// The window procedure of the editor windows: each window message becomes
// one named command of the window's renderer, run with a parameter map of
// integers. Message numbers and parameter packing are the window layer's
// (Win32's): mouse messages carry the key-state flags in the low word of
// wParam and the client position in lParam, the wheel its signed amount in
// the high word of wParam and the screen position in lParam; key presses and
// releases arrive as MsgHookKeyDown / MsgHookKeyUp with the virtual-key code.

#include "Core/CError.h"
#include "Platform/MessageQueue.h"

namespace tmb {

class CWindowRenderer;

namespace wm {
constexpr uint32_t Destroy = 0x0002;
constexpr uint32_t Activate = 0x0006;
constexpr uint32_t KillFocus = 0x0008;
constexpr uint32_t Paint = 0x000F;
constexpr uint32_t Close = 0x0010;
constexpr uint32_t EraseBkgnd = 0x0014;
constexpr uint32_t ActivateApp = 0x001C;
constexpr uint32_t MouseMove = 0x0200;
constexpr uint32_t LButtonDown = 0x0201;
constexpr uint32_t LButtonUp = 0x0202;
constexpr uint32_t LButtonDblClk = 0x0203;
constexpr uint32_t RButtonDown = 0x0204;
constexpr uint32_t RButtonUp = 0x0205;
constexpr uint32_t RButtonDblClk = 0x0206;
constexpr uint32_t MButtonDown = 0x0207;
constexpr uint32_t MButtonUp = 0x0208;
constexpr uint32_t MButtonDblClk = 0x0209;
constexpr uint32_t MouseWheel = 0x020A;
constexpr uint32_t XButtonDown = 0x020B;
constexpr uint32_t XButtonUp = 0x020C;
constexpr uint32_t XButtonDblClk = 0x020D;
constexpr uint32_t MouseLeave = 0x02A3;
} // namespace wm

namespace mk {
constexpr uint32_t LButton = 0x1;
constexpr uint32_t RButton = 0x2;
constexpr uint32_t Shift = 0x4;
constexpr uint32_t Control = 0x8;
constexpr uint32_t MButton = 0x10;
constexpr uint32_t XButton1 = 0x20;
constexpr uint32_t XButton2 = 0x40;
} // namespace mk

// The procedure of the "UIWindow" class.
intptr_t uiWindowProc(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Turns one message into the renderer's event; result is the message result.
CError* processWindowMessage(PlatformWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             CWindowRenderer* renderer, intptr_t& result);

// The editor key code of a key without a character, or 0.
int32_t specialKeyCode(uint32_t virtualKey);

} // namespace tmb
