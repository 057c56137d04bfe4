// The US layout's keysyms through libxkbcommon.

#include "Platform/UsKeyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdarg>

namespace tmb {

namespace {

// Takes the place of the library's default logger, which writes to stderr.
void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

} // namespace

UsKeyboard::~UsKeyboard()
{
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

uint32_t UsKeyboard::keySymOf(uint32_t keycode)
{
    if (!compiled) {
        // Set before the attempt, so a failed compile is not tried again and later calls give 0.
        compiled = true;
        // The names are ours, never the environment's (XKB_DEFAULT_LAYOUT).
        context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (context) {
            xkb_context_set_log_fn(context, &quiet);
            const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
            keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
    }
    const xkb_keysym_t* syms = nullptr;
    // Layout 0, level 0 is the unshifted key. A level with several keysyms counts as none; the
    // array belongs to the keymap.
    if (keymap && xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) == 1)
        return syms[0];
    return 0;
}

} // namespace tmb
