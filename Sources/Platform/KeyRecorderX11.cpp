// The display's record of the keys delivered to our connection and of the
// keyboard-mapping requests that give keys their meaning.
//
// The record context names two sets of clients: every client (those of
// now and those to come) for its core ChangeKeyboardMapping requests and
// its XKB requests that load a keymap (SetMap, GetKbdByName), and our own
// connection for the key events delivered to it and for its focus-outs,
// unmaps and destroys, at which the record ends. The server writes what it
// records in the order it handled it, on a connection of the recorder's
// own: a binding a tool made before its key was delivered stands before
// the key's record, its next binding after it, and a binding made after
// the focus left after the focus-out, however late either connection is
// read.

#include "Platform/KeyRecorderX11.h"

#include "Platform/X11Connections.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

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

// What the records brought (platformKeyRecordTally).
std::atomic<int32_t> connectionsOpen{0};
std::atomic<uint32_t> requestsRecorded{0}, keyEventsRecorded{0}, otherEventsRecorded{0}, requestsTakenIn{0};

// The record's callback, with the library's own signature.
void onRecorded(XPointer recorder, XRecordInterceptData* recorded)
{
    reinterpret_cast<KeyRecorder*>(recorder)->received(recorded);
}

} // namespace

KeyRecordTally platformKeyRecordTally()
{
    return KeyRecordTally{connectionsOpen.load(), requestsRecorded.load(), keyEventsRecorded.load(),
                          otherEventsRecorded.load(), requestsTakenIn.load()};
}

KeyRecorder::KeyRecorder(_XDisplay* ours) : ours(ours)
{
    // The user's switch: set to anything but "0" (or nothing), no record.
    const char* off = std::getenv("TMB_NO_RECORD");
    unavailable = off && *off && std::strcmp(off, "0") != 0;
}

KeyRecorder::~KeyRecorder()
{
    stop();
    if (ownResource && !isPlatformX11ConnectionBroken(ours))
        XDestroyWindow(ours, ownResource);
    if (control) {
        XCloseDisplay(control);
        releasePlatformX11Connection(control);
    }
}

void KeyRecorder::record(bool on)
{
    if (on && !recording && !unavailable) {
        keys.clear();
        recording = start();
    } else if (!on) {
        stop();
        keys.clear();
    }
}

bool KeyRecorder::start()
{
    // A broken connection gives no record any more.
    if (control && isPlatformX11ConnectionBroken(control)) {
        unavailable = true;
        return false;
    }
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
    XRecordRange* delivered[3] = {XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange()};
    bool made = requests[0] && requests[1] && requests[2] && delivered[0] && delivered[1] && delivered[2];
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
        // ... and the key events delivered to ours, and the events after
        // which the focus may be elsewhere, registered after (a client's
        // ranges are those it was registered with last).
        delivered[0]->delivered_events.first = KeyPress;
        delivered[0]->delivered_events.last = KeyRelease;
        delivered[1]->delivered_events.first = delivered[1]->delivered_events.last = FocusOut;
        delivered[2]->delivered_events.first = DestroyNotify;
        delivered[2]->delivered_events.last = UnmapNotify;
        XRecordClientSpec self = ownResource;
        made = context && XRecordRegisterClients(control, context, 0, &self, 1, delivered, 3);
        XSync(control, False);
    }
    for (XRecordRange* r : requests)
        XFree(r);
    for (XRecordRange* r : delivered)
        XFree(r);
    if (made && platformX11ErrorCount() == errors) {
        data = XOpenDisplay(DisplayString(ours));
        if (data) {
            connectionsOpen.fetch_add(1);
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
    // A connection that broke is asked for nothing more (X11Connections.h).
    if (context && control && !isPlatformX11ConnectionBroken(control)) {
        XRecordDisableContext(control, context);
        XRecordFreeContext(control, context);
        XSync(control, False);
    }
    context = 0;
    if (data) {
        XCloseDisplay(data);
        releasePlatformX11Connection(data);
        connectionsOpen.fetch_sub(1);
        data = nullptr;
    }
    recording = false;
    begun = false;
}

template <class Condition>
bool KeyRecorder::readUntil(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + kRecordWait;
    XRecordProcessReplies(data);
    while (!done()) {
        if (isPlatformX11ConnectionBroken(data) || isPlatformX11ConnectionBroken(control))
            return false;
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
    if (!recording)
        return;
    XRecordProcessReplies(data);
    // The record ended at an event in it, or its connection broke: nothing
    // more is to come.
    if (keys.ended() || isPlatformX11ConnectionBroken(data))
        stop();
}

RecordedKeys::Meaning KeyRecorder::meaningOf(const DeliveredKeyEvent& key, unsigned long serial,
                                             std::vector<uint32_t>& keySyms)
{
    readArrived();
    RecordedKeys::Meaning meaning = keys.take(key, keySyms);
    // Without a record, a key delivered before it began or after it ended
    // has none.
    if (meaning != RecordedKeys::Meaning::NotRecorded || !recording || serial < firstSerial)
        return meaning;
    if (readUntil([&] {
            return (meaning = keys.take(key, keySyms)) != RecordedKeys::Meaning::NotRecorded || keys.ended();
        })) {
        if (keys.ended())
            stop();
        return meaning;
    }
    // The server broke the record off: the keys are read as without one.
    record(false);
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
    case XRecordFromClient: {
        requestsRecorded.fetch_add(1);
        bool takenIn = false;
        if (size >= 4 && bytes[0] == X_ChangeKeyboardMapping)
            takenIn = keys.mappingRequested(bytes, size, d->client_swapped);
        else if (size >= 4 && xkbOpcode >= 0 && bytes[0] == (uint8_t)xkbOpcode &&
                 (bytes[1] == kXkbSetMap || (size > kGetKbdByNameLoad && bytes[kGetKbdByNameLoad] != 0)))
            takenIn = keys.keymapReplaced();
        if (takenIn)
            requestsTakenIn.fetch_add(1);
        break;
    }
    case XRecordFromServer:
        if (size >= 1 && ((bytes[0] & 0x7f) == KeyPress || (bytes[0] & 0x7f) == KeyRelease))
            keyEventsRecorded.fetch_add(1);
        else
            otherEventsRecorded.fetch_add(1);
        keys.eventDelivered(bytes, size, d->client_swapped);
        break;
    default:
        break;
    }
    XRecordFreeData(d);
}

} // namespace tmb
