// Dead keys and the Compose key through libxkbcommon's compose tables.

#include "Platform/KeyCompose.h"
#include "Platform/Clipboard.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdlib>

namespace tmb {

namespace {

// The library's complaints (a locale without a table, a line it cannot
// read in the user's file) are no business of the host's standard error.
void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

bool isPlainLocale(const std::string& name)
{
    return name.empty() || name == "C" || name == "POSIX";
}

} // namespace

KeyComposer::~KeyComposer()
{
    xkb_compose_state_unref(state);
    xkb_compose_table_unref(table);
    xkb_context_unref(context);
}

std::string KeyComposer::localeOfEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return isPlainLocale(value) ? std::string("C.UTF-8") : std::string(value);
    }
    return "C.UTF-8";
}

void KeyComposer::load()
{
    loaded = true;
    context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    if (!context)
        return;
    xkb_context_set_log_fn(context, &quiet);
    // A locale without a table of its own (or one the system lacks) takes
    // the UTF-8 table, as the desktop's input method does.
    const std::string locale = localeOfEnvironment();
    table = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (!table && locale != "C.UTF-8")
        table = xkb_compose_table_new_from_locale(context, "C.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (table)
        state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
}

bool KeyComposer::hasTable()
{
    if (!loaded)
        load();
    return state != nullptr;
}

KeyComposer::Result KeyComposer::feed(uint32_t keySym)
{
    Result result;
    // Modifiers are no part of a sequence (one in progress goes on after
    // them); they type nothing of their own.
    if (!hasTable() || xkb_compose_state_feed(state, keySym) == XKB_COMPOSE_FEED_IGNORED)
        return result;
    switch (xkb_compose_state_get_status(state)) {
    case XKB_COMPOSE_COMPOSING:
        result.step = Step::Wait;
        break;
    case XKB_COMPOSE_COMPOSED: {
        result.step = Step::Composed;
        std::string utf8(64, '\0');
        const int size = xkb_compose_state_get_utf8(state, utf8.data(), utf8.size());
        if (size >= (int)utf8.size()) {
            utf8.assign((size_t)size + 1, '\0');
            xkb_compose_state_get_utf8(state, utf8.data(), utf8.size());
        }
        // As UTF-16, converted as the clipboard's text is.
        if (size > 0)
            result.text = clipboardTextFromUtf8(std::string(utf8.c_str()));
        xkb_compose_state_reset(state);
        break;
    }
    case XKB_COMPOSE_CANCELLED:
        result.step = Step::Dropped;
        xkb_compose_state_reset(state);
        break;
    case XKB_COMPOSE_NOTHING:
        break;
    }
    return result;
}

void KeyComposer::reset()
{
    if (state)
        xkb_compose_state_reset(state);
}

} // namespace tmb
