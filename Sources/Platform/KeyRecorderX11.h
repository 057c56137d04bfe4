#pragma once

// Inside the X11 backend: the display's record (RECORD extension) of the
// keyboard-mapping requests of the other clients and of the key events
// delivered to our connection, read into RecordedKeys, so that a key read
// late is read with the binding its keycode had when it was delivered.
//
// It records only while asked to (while the keyboard focus is in the
// application), and only those two things: never a key that went to
// another client. Two connections of its own serve it (one that makes the
// record and one it arrives on). Without the extension, or when the server
// refuses it, nothing is recorded and every key answers NotRecorded. Used
// on the display's thread only.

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

    // Starts or stops the record; starting waits (with a bound) for the
    // server to begin it.
    void record(bool on);
    bool isRecording() const { return recording; }

    // The meaning of a key event read from our connection (its serial as
    // Xlib widened it). A key delivered after the record began is waited
    // for when its record has not arrived yet; a key from before gives
    // NotRecorded.
    RecordedKeys::Meaning meaningOf(const DeliveredKeyEvent& key, unsigned long serial, std::vector<uint32_t>& keySyms);

    // Reads what has arrived, without waiting.
    void readArrived();
    // For the record's callback: one recorded element (XRecordInterceptData).
    void received(void* recorded);

private:
    bool start();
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
    bool recording = false;
    bool begun = false;       // the server has begun the record
    unsigned long firstSerial = 0; // our keys from this serial on are recorded
    RecordedKeys keys;
};

// The error handler of the backend takes the errors of these connections
// as it takes those of its own: they never end the process. Each error is
// counted (platformX11ErrorCount).
void adoptPlatformX11Connection(_XDisplay* display);
void releasePlatformX11Connection(_XDisplay* display);
uint32_t platformX11ErrorCount();

} // namespace tmb
