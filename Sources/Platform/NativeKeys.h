#pragma once

// Keys of the native-window layer (inside the platform layer).

#include "Platform/NativeWindow.h"

namespace tmb {

// The virtual-key code of keys that give a character the keyboard has no
// code for (and of dead keys).
constexpr uint32_t kVkPacket = 0xE7;

bool isPlatformDeadKeySym(uint32_t keySym);
// The character of the same key with Shift on the US layout.
char32_t platformShiftedChar(char32_t c);
// The UTF-16 units a key gives for the character, Ctrl applied (Ctrl with a
// letter gives its control character); 0 for none.
int32_t platformKeyText(char32_t c, bool ctrl, char16_t* out, int32_t capacity);
// The characters of a virtual key with the keyboard state, on the US layout.
int32_t platformTextOfVirtualKey(uint32_t vk, const uint8_t state[256], char16_t* out, int32_t capacity);

} // namespace tmb
