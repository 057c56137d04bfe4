#pragma once

// Inside the X11 backend: the display's record (RECORD extension) of the
// keyboard-mapping requests of the other clients and of the key events
// delivered to our connection, read into RecordedKeys, so that a key read
// late is read with the binding its keycode had when it was delivered.
//
// It records only while asked to (while the keyboard focus is in the
// application), and only those things: never a key that went to another
// client. Beside our keys it records our own events after which the focus
// may be elsewhere (a focus-out, a window unmapped or destroyed): the
// record ends at the first of them, before anything recorded after it is
// taken in, and its connection closes at once; it starts again when asked
// to. Two connections of its own serve it (one that makes the record and
// one it arrives on, open only while the record runs). Without the
// extension, or when the server refuses it, or with the environment
// variable TMB_NO_RECORD set to anything but "0" (the user's switch),
// nothing is recorded and every key answers NotRecorded. Used on the
// display's thread only.

#include "Platform/RecordedKeys.h"

#include <cstdint>
#include <vector>

struct _XDisplay;

namespace tmb {

class KeyRecorder {
public:
    // `ours` is the backend's connection, whose keys are recorded.
    explicit KeyRecorder(_XDisplay* ours);
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    // Starts the record (anew, when it ended at an event), or stops it and
    // forgets what it holds; starting waits (with a bound) for the server
    // to begin it.
    void record(bool on);
    // Whether the record runs.
    bool isRecording() const { return recording; }
    // Whether the record ended at an event of ours after which the focus
    // may be elsewhere, since it was last started or stopped: the keys
    // recorded before it keep their meaning.
    bool hasEnded() const { return keys.ended(); }

    // The meaning of a key event read from our connection (its serial as
    // Xlib widened it). A key delivered after the record began is waited
    // for when its record has not arrived yet; a key from before, or from
    // after the record ended, gives NotRecorded.
    RecordedKeys::Meaning meaningOf(const DeliveredKeyEvent& key, unsigned long serial, std::vector<uint32_t>& keySyms);

    // Reads what has arrived, without waiting.
    void readArrived();
    // For the record's callback: one recorded element (XRecordInterceptData).
    void received(void* recorded);

private:
    bool start();
    // Ends the server's record and closes its connection (what it still
    // held unread is dropped); the keys recorded stay.
    void stop();
    // Reads the record connection until `done` holds or the bound passes.
    template <class Condition>
    bool readUntil(Condition done);

    _XDisplay* ours;
    unsigned long ownResource = 0; // a window of ours: the record names our client by it
    _XDisplay* control = nullptr; // makes the record context
    _XDisplay* data = nullptr;    // the record arrives on it
    unsigned long context = 0;
    int xkbOpcode = -1;
    bool unavailable = false; // no extension, or the server refused
    bool recording = false;   // the record runs
    bool begun = false;       // the server has begun the record
    unsigned long firstSerial = 0; // our keys from this serial on are recorded
    RecordedKeys keys;
};

// What the display's records brought this process, for tests that ask
// what reached the plug-in: the record connections open now, the recorded
// elements that arrived on them, taken in or not (the requests of any
// client; the key events and the other events delivered to ours), and the
// requests whose bindings were taken in.
struct KeyRecordTally {
    int32_t connectionsOpen = 0;
    uint32_t requests = 0;
    uint32_t keyEvents = 0;
    uint32_t otherEvents = 0;
    uint32_t requestsTakenIn = 0;
};
KeyRecordTally platformKeyRecordTally();

} // namespace tmb
