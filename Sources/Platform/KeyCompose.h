#pragma once

// Dead keys and the Compose key as the desktop defines them: the compose
// table of the user's locale (with the user's own XCompose file, which
// libxkbcommon finds as the desktop's input method does: $XCOMPOSEFILE,
// $XDG_CONFIG_HOME/XCompose, ~/.XCompose), fed with the keysyms of the key
// presses of one display. Used on the display's thread only.

#include <cstdint>
#include <string>

struct xkb_context;
struct xkb_compose_table;
struct xkb_compose_state;

namespace tmb {

class KeyComposer {
public:
    KeyComposer() = default;
    ~KeyComposer();
    KeyComposer(const KeyComposer&) = delete;
    KeyComposer& operator=(const KeyComposer&) = delete;

    // What a key press does to the sequence in progress.
    enum class Step {
        Pass,     // no part of a sequence: the key types its own character
        Wait,     // it starts or goes on with a sequence: it types nothing yet
        Composed, // it ends a sequence: it types the sequence's text
        Dropped,  // it breaks a sequence off: it types nothing (as the
                  // desktop's input method swallows it)
    };
    // What a press does: its step, and for a sequence it ends the text it
    // types (UTF-16; a sequence that gives a keysym only types that
    // keysym's character).
    struct Result {
        Step step = Step::Pass;
        std::u16string text;
    };
    // Feeds a press's keysym. Without a table every keysym passes.
    Result feed(uint32_t keySym);
    // Forgets the sequence in progress.
    void reset();
    // Whether a compose table was found (loaded at the first feed).
    bool hasTable();

    // The locale whose compose table the user's keys follow: the first of
    // LC_ALL, LC_CTYPE and LANG that is set and not empty; a UTF-8 table's
    // ("C.UTF-8") for C, POSIX or none. The process's own locale is not
    // used: a plug-in must leave the host's locale alone.
    static std::string localeOfEnvironment();

private:
    void load();

    bool loaded = false;
    xkb_context* context = nullptr;
    xkb_compose_table* table = nullptr;
    xkb_compose_state* state = nullptr;
};

} // namespace tmb
