#pragma once

// The US layout's keysyms, for the shortcuts of a keyboard whose layouts
// hold no Latin letter (a Russian or Greek layout alone): Ctrl with the key
// where the US layout has A is Ctrl+A there, as desktops read shortcuts.
// The keymap is libxkbcommon's of the layout "us" from the system's keyboard
// data, compiled at the first question; X servers on Linux number the keys
// as it does (evdev keycodes). Used on the display's thread only.

#include <cstdint>

struct xkb_context;
struct xkb_keymap;

namespace tmb {

class UsKeyboard {
public:
    UsKeyboard() = default;
    ~UsKeyboard();
    UsKeyboard(const UsKeyboard&) = delete;
    UsKeyboard& operator=(const UsKeyboard&) = delete;

    // The keysym of a keycode's first level, 0 for none (or without the
    // keyboard data).
    uint32_t keySymOf(uint32_t keycode);

private:
    bool compiled = false;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
};

} // namespace tmb
