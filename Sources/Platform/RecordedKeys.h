#pragma once

// What each key delivered to our display connection meant when the server
// delivered it, from the display's own record of the protocol (the RECORD
// extension; KeyRecorderX11.cpp makes the record).
//
// Tools that type characters no key gives (a password manager's auto-type,
// "xdotool type") bind each character to a spare keycode through the core
// protocol, press and release it, and bind the next character or clear the
// keycode at once; the editor reads its connection only when the host calls
// it, after the tool moved on, and the server keeps no record of the
// binding a key had. The record does: it holds, in the order the server
// handled them, the keyboard-mapping requests of the other clients and the
// key events delivered to our connection, so each key event's record
// carries the binding its keycode had at that moment. This model takes the
// recorded protocol elements and answers, for a key event read from the
// connection, with that binding. No X11 here: the elements are bytes.
//
// The record also holds the events delivered to our connection after which
// the keyboard focus may be elsewhere: a focus-out (but one into a window
// inside the window that loses it), a window unmapped or destroyed. The
// record ends at the first of them: nothing recorded after it is taken in
// (another program's bindings made once the focus left are never read),
// and the keys recorded before it keep their meaning.
//
// Used on the display's thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace tmb {

// The fields that name one key event delivered to our connection (those of
// the protocol's key event: its type with the sent-event bit, keycode,
// the low 16 bits of the sequence number, time, event window and state).
struct DeliveredKeyEvent {
    uint8_t type = 0; // 2 KeyPress, 3 KeyRelease; +0x80 when sent by a client
    uint8_t keycode = 0;
    uint16_t sequence = 0;
    uint32_t time = 0;
    uint32_t window = 0;
    uint16_t state = 0;
    bool operator==(const DeliveredKeyEvent&) const = default;
};

class RecordedKeys {
public:
    // The bytes of a core ChangeKeyboardMapping request of another client;
    // `swapped` when that client's byte order is not ours. True when its
    // bindings were taken in: a request that does not read whole, or one
    // recorded after the record ended, is not.
    bool mappingRequested(const uint8_t* request, size_t size, bool swapped);
    // Another client loaded a new keymap (XKB): the bindings recorded
    // before it are gone. True when taken in (not after the record ended).
    bool keymapReplaced();
    // The 32 bytes of an event delivered to our connection: a key, or one
    // that ends the record (above).
    void eventDelivered(const uint8_t* event, size_t size, bool swapped);
    // Whether the record has ended at such an event.
    bool ended() const { return endReached; }

    enum class Meaning {
        NotRecorded, // no record (yet) of the key
        Layout,      // recorded; its keycode had no binding of another
                     // client's since the record began: the keymap's
        Bound,       // recorded with the binding its keycode had then
    };
    // The record of a key event read from the connection; a Bound key's
    // keysyms as the binding request gave them (the core protocol's list,
    // NoSymbol 0 where none). Records of keys before it are dropped (our
    // connection read them without looking, or before the record began).
    Meaning take(const DeliveredKeyEvent& key, std::vector<uint32_t>& keySyms);
    // Forgets the bindings and the waiting records, and that the record
    // ended (a new record begins).
    void clear();

    // Records kept waiting for their key at most: a record whose key our
    // connection never reads (it went to a window destroyed meanwhile)
    // does not keep memory.
    static constexpr size_t kMaxWaiting = 4096;

private:
    struct Record {
        DeliveredKeyEvent key;
        bool bound = false;
        std::vector<uint32_t> keySyms;
    };
    std::map<uint8_t, std::vector<uint32_t>> bindings; // by keycode
    std::deque<Record> waiting;
    bool endReached = false;
};

// The keysym a key bound through the core protocol gives with the event's
// modifier and group state (ShiftMask 1, LockMask 2, the XKB group in bits
// 13 and 14), as the server turns the core list into its XKB map: group 1
// is the list's first two keysyms, group 2 the next two (a group without
// keysyms takes group 1's); a group's first keysym alone makes a key of one
// level, except a legacy keysym with a case pair (Latin-1 to -4, Cyrillic,
// Greek), which pairs as lower and upper case (Shift or Lock gives the
// upper, both the lower); two keysyms make two levels (Shift gives the
// second; a lower and upper case pair also answers to Lock).
uint32_t keySymOfCoreBinding(const std::vector<uint32_t>& keySyms, uint32_t state);

} // namespace tmb
