// The display's record of the keys delivered to our connection and of the
// keyboard-mapping requests that give keys their meaning.
//
// The record context names two sets of clients: every client (those of
// now and those to come) for its core ChangeKeyboardMapping requests and
// its XKB requests that load a keymap (SetMap, GetKbdByName), and our own
// connection for the key events delivered to it. The server writes what it
// records in the order it handled it, on a connection of the recorder's
// own: a binding a tool made before its key was delivered stands before
// the key's record, its next binding after it, however late either
// connection is read.

#include "Platform/KeyRecorderX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace tmb {

namespace {

// How long a start waits for the server to begin the record, and a key
// delivered after it began for its record: the server writes the record at
// the same time as the key, so only a server that broke the record off
// makes either wait this long (nothing is recorded after that).
constexpr std::chrono::milliseconds kRecordWait{2000};

// The XKB requests that load a keymap (the minor opcodes of SetMap and
// GetKbdByName), and the byte of GetKbdByName that asks for the load.
constexpr uint8_t kXkbSetMap = 9, kXkbGetKbdByName = 23;
constexpr size_t kGetKbdByNameLoad = 10;

// The record's callback, with the library's own signature.
void onRecorded(XPointer recorder, XRecordInterceptData* recorded)
{
    reinterpret_cast<KeyRecorder*>(recorder)->received(recorded);
}

} // namespace

KeyRecorder::KeyRecorder(_XDisplay* ours) : ours(ours)
{
    unavailable = std::getenv("TMB_NO_RECORD") != nullptr;
}

KeyRecorder::~KeyRecorder()
{
    stop();
    if (ownResource)
        XDestroyWindow(ours, ownResource);
    if (control) {
        XCloseDisplay(control);
        releasePlatformX11Connection(control);
    }
}

void KeyRecorder::record(bool on)
{
    if (on && !recording && !unavailable)
        recording = start();
    else if (!on && recording)
        stop();
}

bool KeyRecorder::start()
{
    const uint32_t errors = platformX11ErrorCount();
    if (!control) {
        control = XOpenDisplay(DisplayString(ours));
        if (!control) {
            unavailable = true;
            return false;
        }
        adoptPlatformX11Connection(control);
        int major = 0, minor = 0, event = 0, error = 0;
        if (!XRecordQueryVersion(control, &major, &minor)) {
            unavailable = true;
            return false;
        }
        if (!XQueryExtension(control, "XKEYBOARD", &xkbOpcode, &event, &error))
            xkbOpcode = -1;
        // The record names a client by a resource of it: a window of our
        // connection that is never shown, kept as long as the recorder.
        XSetWindowAttributes none{};
        ownResource = XCreateWindow(ours, DefaultRootWindow(ours), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                                    &none);
        XSync(ours, False);
    }
    // Every client's keyboard-mapping requests ...
    XRecordRange* requests[3] = {XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange()};
    XRecordRange* delivered = XRecordAllocRange();
    bool made = requests[0] && requests[1] && requests[2] && delivered;
    if (made) {
        requests[0]->core_requests.first = requests[0]->core_requests.last = X_ChangeKeyboardMapping;
        int ranges = 1;
        if (xkbOpcode >= 0) {
            for (uint8_t minor : {kXkbSetMap, kXkbGetKbdByName}) {
                XRecordExtRange& r = requests[ranges++]->ext_requests;
                r.ext_major.first = r.ext_major.last = (unsigned char)xkbOpcode;
                r.ext_minor.first = r.ext_minor.last = minor;
            }
        }
        XRecordClientSpec everyone = XRecordAllClients;
        context = XRecordCreateContext(control, 0, &everyone, 1, requests, ranges);
        // ... and the key events delivered to ours, registered after (a
        // client's ranges are those it was registered with last).
        delivered->delivered_events.first = KeyPress;
        delivered->delivered_events.last = KeyRelease;
        XRecordClientSpec self = ownResource;
        made = context && XRecordRegisterClients(control, context, 0, &self, 1, &delivered, 1);
        XSync(control, False);
    }
    for (XRecordRange* r : requests)
        XFree(r);
    XFree(delivered);
    if (made && platformX11ErrorCount() == errors) {
        data = XOpenDisplay(DisplayString(ours));
        if (data) {
            adoptPlatformX11Connection(data);
            begun = false;
            made = XRecordEnableContextAsync(data, context, &onRecorded, reinterpret_cast<XPointer>(this)) &&
                   readUntil([&] { return begun; });
        } else {
            made = false;
        }
    }
    if (!made || platformX11ErrorCount() != errors) {
        // A server that refuses the record (a security policy) refuses it
        // the next time too.
        recording = true;
        stop();
        unavailable = true;
        return false;
    }
    // The keys our connection reads with a serial from this request on
    // were delivered after the record began: the server had handled the
    // record's start before this request reached it.
    firstSerial = NextRequest(ours);
    XNoOp(ours);
    XFlush(ours);
    return true;
}

void KeyRecorder::stop()
{
    if (context && control) {
        XRecordDisableContext(control, context);
        XRecordFreeContext(control, context);
        XSync(control, False);
    }
    context = 0;
    if (data) {
        XCloseDisplay(data);
        releasePlatformX11Connection(data);
        data = nullptr;
    }
    keys.clear();
    recording = false;
    begun = false;
}

template <class Condition>
bool KeyRecorder::readUntil(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + kRecordWait;
    XRecordProcessReplies(data);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{ConnectionNumber(data), POLLIN, 0};
        if (::poll(&wait, 1, (int)left.count() + 1) > 0)
            XRecordProcessReplies(data);
    }
    return true;
}

void KeyRecorder::readArrived()
{
    if (recording && data)
        XRecordProcessReplies(data);
}

RecordedKeys::Meaning KeyRecorder::meaningOf(const DeliveredKeyEvent& key, unsigned long serial,
                                             std::vector<uint32_t>& keySyms)
{
    if (!recording)
        return RecordedKeys::Meaning::NotRecorded;
    readArrived();
    RecordedKeys::Meaning meaning = keys.take(key, keySyms);
    if (meaning != RecordedKeys::Meaning::NotRecorded || serial < firstSerial)
        return meaning;
    if (readUntil([&] { return (meaning = keys.take(key, keySyms)) != RecordedKeys::Meaning::NotRecorded; }))
        return meaning;
    // The server broke the record off: the keys are read as without one.
    stop();
    unavailable = true;
    return RecordedKeys::Meaning::NotRecorded;
}

void KeyRecorder::received(void* recorded)
{
    auto* d = static_cast<XRecordInterceptData*>(recorded);
    const auto* bytes = static_cast<const uint8_t*>(d->data);
    const size_t size = (size_t)d->data_len * 4;
    switch (d->category) {
    case XRecordStartOfData:
        begun = true;
        break;
    case XRecordFromClient:
        if (size >= 4 && bytes[0] == X_ChangeKeyboardMapping)
            keys.mappingRequested(bytes, size, d->client_swapped);
        else if (size >= 4 && xkbOpcode >= 0 && bytes[0] == (uint8_t)xkbOpcode &&
                 (bytes[1] == kXkbSetMap || (size > kGetKbdByNameLoad && bytes[kGetKbdByNameLoad] != 0)))
            keys.keymapReplaced();
        break;
    case XRecordFromServer:
        keys.keyDelivered(bytes, size, d->client_swapped);
        break;
    default:
        break;
    }
    XRecordFreeData(d);
}

} // namespace tmb
