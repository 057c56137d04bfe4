// Reading a key event: its keysym from the keyboard's layouts or from the
// display's record, its characters through the compose table.

#include "Platform/KeyReaderX11.h"

#include "Platform/NativeKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace tmb {

namespace {

// The keysym of a Unicode character: this plus its code point.
constexpr KeySym kUnicodeKeySymBase = 0x01000000;

} // namespace

KeyReader::KeyReader(Display* display) : display(display), recorder(display)
{
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    // The keyboard map is read now rather than at the first key: Xlib
    // hears of the display's changes to it only once it has read it,
    // and keys are read with those changes in order (read).
    XDisplayKeycodes(display, &firstKeycode, &lastKeycode);
    XkbKeycodeToKeysym(display, (KeyCode)firstKeycode, 0, 0);
}

// Whether the keyboard mapping of a key event's keycode changed after the
// event: a keyboard MappingNotify for it waits behind it in the queue
// (the queue is only looked at, nothing leaves it). A change of the whole
// keyboard does not count: a new layout, or keys from another keyboard
// device (the server reloads the map for XTest's keys and back), keeps
// the meaning of the keys a user presses.
bool KeyReader::remappedSince(const XKeyEvent& key)
{
    struct Look {
        unsigned keycode;
        int whole;
        bool found;
    } look{key.keycode, lastKeycode - firstKeycode + 1, false};
    XEvent none;
    XCheckIfEvent(
        display, &none,
        [](Display*, XEvent* ev, XPointer arg) -> Bool {
            Look& l = *reinterpret_cast<Look*>(arg);
            if (ev->type == MappingNotify && ev->xmapping.request == MappingKeyboard &&
                ev->xmapping.count < l.whole && l.keycode >= (unsigned)ev->xmapping.first_keycode &&
                l.keycode < (unsigned)ev->xmapping.first_keycode + (unsigned)ev->xmapping.count)
                l.found = true;
            return False;
        },
        reinterpret_cast<XPointer>(&look));
    return look.found;
}

// The keysyms of a key as the keyboard gave it: `level` that of the
// key's group and level (what it types), `base` that of its first group
// and level (what names the key). A key that the keyboard map of the
// moment of its delivery no longer tells (a tool bound its keycode for
// the one key and moved on before the key was read) gives the keysym
// of U+FFFD, never another character or none.
void KeyReader::lookUpKeySyms(XKeyEvent& key, KeySym& level, KeySym& base)
{
    // The binding a tool gave the keycode when the key was delivered,
    // from the display's record.
    std::vector<uint32_t> bound;
    const DeliveredKeyEvent delivered{(uint8_t)(key.type | (key.send_event ? 0x80 : 0)), (uint8_t)key.keycode,
                                      (uint16_t)(key.serial & 0xffff), (uint32_t)key.time,
                                      (uint32_t)key.window, (uint16_t)key.state};
    if (recorder.meaningOf(delivered, key.serial, bound) == RecordedKeys::Meaning::Bound) {
        level = keySymOfCoreBinding(bound, key.state);
        base = keySymOfCoreBinding(bound, 0);
        return;
    }
    // Else the keyboard map as Xlib holds it now, refreshed at each
    // change in order with the keys: right unless the keycode's binding
    // changed after the key (function and modifier keys, which tools
    // do not bind, keep theirs).
    char buffer[16];
    XLookupString(&key, buffer, sizeof buffer, &level, nullptr);
    base = XLookupKeysym(&key, 0);
    if (!(level >= 0xFD00 && level <= 0xFFFF) && remappedSince(key)) {
        level = base = kUnicodeKeySymBase + 0xFFFD;
        return;
    }
    // A shortcut is the key's Latin letter (Ctrl+A on a Cyrillic layout
    // is Ctrl+A): its keysym in the first of the key's groups that
    // holds one, else the US layout's, as desktops read shortcuts.
    auto latin = [](KeySym s) { return s >= 0x20 && s <= 0x7e; };
    if ((key.state & ControlMask) && !latin(level)) {
        KeySym found = latin(base) ? base : NoSymbol;
        for (int group = 1; group < 4 && found == NoSymbol; ++group)
            if (KeySym s = XkbKeycodeToKeysym(display, (KeyCode)key.keycode, group, 0); latin(s))
                found = s;
        if (found == NoSymbol && latin(usKeyboard.keySymOf(key.keycode)))
            found = usKeyboard.keySymOf(key.keycode);
        if (found != NoSymbol)
            level = base = found;
    }
}

// A key event's keysym (that of its level for the keypad's digits and
// signs, so that Num Lock gives the digits' keys, else its first
// level's) and characters. A press goes through the compose table: a
// dead key, and every key of a sequence but its last, types nothing
// (dead), the last types what the sequence gives. A release gives what
// its press gave.
void KeyReader::read(XKeyEvent& key, PlatformInputEvent& e)
{
    PressedKey& pressed = pressedKeys[key.keycode & 0xff];
    if (key.type == KeyRelease && pressed.held) {
        pressed.held = false;
        e.keySym = pressed.keySym;
        e.dead = pressed.dead;
        std::copy(std::begin(pressed.text), std::end(pressed.text), e.text);
        return;
    }
    KeySym level = NoSymbol, base = NoSymbol;
    lookUpKeySyms(key, level, base);
    e.keySym = (uint32_t)((level >= 0xffaa && level <= 0xffb9) || base == NoSymbol ? level : base);
    const bool ctrl = (key.state & ControlMask) != 0;
    KeyComposer::Result composed;
    if (key.type == KeyPress && !ctrl)
        composed = composer.feed((uint32_t)level);
    if (composed.step == KeyComposer::Step::Wait || composed.step == KeyComposer::Step::Dropped ||
        (composed.step == KeyComposer::Step::Pass && isPlatformDeadKeySym((uint32_t)level))) {
        e.dead = true;
    } else if (!composed.text.empty()) {
        // At most the units the event holds, never half a surrogate pair.
        size_t n = std::min(composed.text.size(), std::size(e.text));
        if (n < composed.text.size() && (composed.text[n] & 0xfc00) == 0xdc00)
            --n;
        std::copy(composed.text.begin(), composed.text.begin() + (std::ptrdiff_t)n, e.text);
    } else if (composed.step == KeyComposer::Step::Pass) {
        platformKeyText(platformCharOfKeySym((uint32_t)level), ctrl, e.text, kPlatformKeyTextUnits);
    }
    if (key.type == KeyPress) {
        pressed.held = true;
        pressed.keySym = e.keySym;
        pressed.dead = e.dead;
        std::copy(std::begin(e.text), std::end(e.text), pressed.text);
    }
}

void KeyReader::followFocus(bool inApplication)
{
    recorder.record(inApplication);
    if (!inApplication) {
        composer.reset();
        for (PressedKey& pressed : pressedKeys)
            pressed.held = false;
    }
}

} // namespace tmb
