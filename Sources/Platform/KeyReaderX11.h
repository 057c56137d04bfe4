#pragma once

// Inside the X11 backend: what a key event read from the backend's
// connection types. Its keysym comes from the keyboard's layouts (the
// group and level the event names, through Xlib's keyboard map, which
// follows the display's changes in order with the keys), or from the
// display's record of the binding a typing tool gave its keycode for the
// one key (KeyRecorderX11.h); Ctrl shortcuts take the key's Latin letter;
// its characters go through the compose table (KeyCompose.h).
//
// Used on the display's thread only, with the backend's connection.

#include "Platform/KeyCompose.h"
#include "Platform/KeyRecorderX11.h"
#include "Platform/NativeWindow.h"
#include "Platform/UsKeyboard.h"

#include <X11/Xlib.h>

#include <cstdint>

namespace tmb {

class KeyReader {
public:
    explicit KeyReader(Display* display);
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // A key event's keysym, characters and whether it is dead, into `e`.
    void read(XKeyEvent& key, PlatformInputEvent& e);
    // Whether the keyboard focus is in the application, where the keys the
    // user types may come to us: the display records the keys only then,
    // and a compose sequence in progress ends when it leaves, as do the
    // presses whose releases go elsewhere.
    void followFocus(bool inApplication);
    // The focus may have left (an event of ours told so): the record stops
    // now, before a key read after this is looked up in it.
    void endRecord() { recorder.record(false); }
    // Whether the record runs; whether it ended at an event in it after
    // which the focus may be elsewhere (the focus is then to be followed
    // again).
    bool recordRuns() const { return recorder.isRecording(); }
    bool recordEnded() const { return recorder.hasEnded(); }
    // Reads what the record has delivered, without waiting.
    void readArrived() { recorder.readArrived(); }

private:
    bool remappedSince(const XKeyEvent& key);
    void lookUpKeySyms(XKeyEvent& key, KeySym& level, KeySym& base);

    Display* display;
    int firstKeycode = 0, lastKeycode = 0; // the keyboard's range
    KeyRecorder recorder;
    KeyComposer composer;
    UsKeyboard usKeyboard;
    // What each keycode's press gave, for its release.
    struct PressedKey {
        bool held = false;
        uint32_t keySym = 0;
        bool dead = false;
        char16_t text[kPlatformKeyTextUnits] = {};
    };
    PressedKey pressedKeys[256];
};

} // namespace tmb
