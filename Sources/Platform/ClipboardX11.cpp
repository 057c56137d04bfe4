// The clipboard's thread: it owns the CLIPBOARD selection on a connection
// of its own, answers other programs' requests for it, and reads the
// answers to the editor's pastes. The editor's thread reaches the
// connection only under the lock, and wakes the thread after each use (a
// round trip of the editor's thread may have read events the thread's
// wait would not see).

#include "Platform/ClipboardX11.h"

#include "Platform/Clipboard.h"
#include "Platform/ModuleUse.h"
#include "Platform/X11Connections.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace tmb {

namespace {

// Tickets are never reused in the process, so that an ask of an earlier
// connection never takes a later one's answer.
std::atomic<uint64_t> lastTicket{0};

std::string latin1ToUtf8(const std::string& latin1)
{
    std::u16string units(latin1.size(), u'\0');
    for (size_t i = 0; i < latin1.size(); ++i)
        units[i] = (char16_t)(unsigned char)latin1[i];
    return clipboardTextToUtf8(units);
}

// STRING is Latin-1: every other character becomes a question mark.
std::string utf8ToLatin1(const std::string& utf8)
{
    const std::u16string units = clipboardTextFromUtf8(utf8);
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        out += c < 0x100 ? (char)c : '?';
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size())
            ++i; // one question mark for the pair
    }
    return out;
}

// Cuts a UTF-8 text to the characters that take at most maxUnits UTF-16
// units (two for a character past U+FFFF).
void cutToUnits(std::string& utf8, size_t maxUnits)
{
    size_t units = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = (unsigned char)utf8[i];
        if ((c & 0xc0) == 0x80)
            continue; // a continuation byte
        units += c >= 0xf0 ? 2 : 1;
        if (units > maxUnits) {
            utf8.resize(i);
            return;
        }
    }
}

} // namespace

ClipboardX11::ClipboardX11(const char* displayName) : name(displayName ? displayName : "")
{
    display = XOpenDisplay(displayName);
    if (!display)
        return;
    adoptPlatformX11Connection(display);
    connectionFd = ConnectionNumber(display);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    targets = XInternAtom(display, "TARGETS", False);
    timestamp = XInternAtom(display, "TIMESTAMP", False);
    utf8String = XInternAtom(display, "UTF8_STRING", False);
    text = XInternAtom(display, "TEXT", False);
    textPlainUtf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
    property = XInternAtom(display, "TMB_CLIPBOARD", False);
    clipboardManager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    nullType = XInternAtom(display, "NULL", False);
    handOverProperty = XInternAtom(display, "TMB_CLIPBOARD_SAVE", False);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    // The largest property one request can carry, with room for the
    // request's own fields.
    long maxRequest = XExtendedMaxRequestSize(display);
    if (maxRequest <= 0)
        maxRequest = XMaxRequestSize(display);
    maxPropertyBytes = (size_t)maxRequest * 4 - 256;
    XSync(display, False);
    if (wakeFd < 0 || !window)
        return;
    try {
        thread = std::thread([this] { run(); });
        // Named before anything is asked of it, for whoever lists threads.
        pthread_setname_np(thread.native_handle(), "tmb-clipboard");
    } catch (const std::system_error&) {
        // No thread: unusable; the backend drops it, which closes the
        // connection.
    }
}

ClipboardX11::~ClipboardX11()
{
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake();
        thread.join();
    }
    if (display) {
        // A broken connection is asked for nothing more: it is only freed.
        if (window && !broken())
            XDestroyWindow(display, window);
        XCloseDisplay(display);
        releasePlatformX11Connection(display);
    }
    if (wakeFd >= 0)
        close(wakeFd);
}

bool ClipboardX11::broken() const
{
    return isPlatformX11ConnectionBroken(display);
}

bool ClipboardX11::owns()
{
    std::lock_guard<std::mutex> lock(mutex);
    return owning && !broken();
}

void ClipboardX11::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd, &one, sizeof one);
}

bool ClipboardX11::own(const std::string& utf8, unsigned long time)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (broken())
        return false;
    XSetSelectionOwner(display, clipboard, window, time ? time : CurrentTime);
    // A time the server does not take (older than the last change of the
    // selection, or a made-up event's) claims it with the server's time.
    if (XGetSelectionOwner(display, clipboard) != window && time)
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
    owning = XGetSelectionOwner(display, clipboard) == window && !broken();
    ownedText = owning ? utf8 : std::string();
    ownedSince = time;
    XFlush(display);
    wake();
    return owning;
}

void ClipboardX11::release(unsigned long time)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owning && !broken() && XGetSelectionOwner(display, clipboard) == window)
        XSetSelectionOwner(display, clipboard, None, time ? time : CurrentTime);
    owning = false;
    ownedText.clear();
    XFlush(display);
    wake();
}

ClipboardX11::Ask ClipboardX11::ask(std::string& utf8, PlatformWindow asker, uint32_t message, unsigned long time,
                                    uint64_t& ticket, size_t maxUnits)
{
    ticket = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (broken())
        return Ask::Refused;
    const Window owner = XGetSelectionOwner(display, clipboard);
    wake();
    if (broken())
        return Ask::Refused;
    if (owner == None)
        return Ask::NoOwner;
    if (owner == window) {
        // Our own text: no request to ourselves.
        if (!owning)
            return Ask::NoOwner;
        utf8 = ownedText;
        cutToUnits(utf8, maxUnits);
        return Ask::Text;
    }
    if (!asker || waiting.size() + reading.size() + answers.size() >= kMaxAsks)
        return Ask::Refused;
    ticket = lastTicket.fetch_add(1) + 1;
    waiting.push_back(Asker{ticket, asker, message, maxUnits});
    requestTime = time;
    return Ask::Later;
}

bool ClipboardX11::take(uint64_t ticket, std::string& utf8)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(ticket);
    if (it == answers.end())
        return false;
    const bool hasText = it->second.has_value();
    if (hasText)
        utf8 = std::move(*it->second);
    answers.erase(it);
    return hasText;
}

void ClipboardX11::forget(uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto same = [ticket](const Asker& a) { return a.ticket == ticket; };
    std::erase_if(waiting, same);
    std::erase_if(reading, same);
    answers.erase(ticket);
}

void ClipboardX11::handOver()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!owning || broken() || !thread.joinable())
        return;
    if (XGetSelectionOwner(display, clipboardManager) == None || broken())
        return;
    // The forms to save, named in the request's property (as the
    // clipboard managers' convention has it): the text in each form.
    const Atom forms[] = {utf8String, textPlainUtf8, text, XA_STRING};
    XChangeProperty(display, window, handOverProperty, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(forms), (int)std::size(forms));
    XConvertSelection(display, clipboardManager, saveTargets, handOverProperty, window, CurrentTime);
    XFlush(display);
    handingOver = true;
    handOverEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverWaitMs);
    wake();
    // The thread answers the manager's requests meanwhile, and ends the
    // hand-over at its answer or as its connection breaks; the wait's end
    // holds whatever the thread does.
    handedOver.wait_until(lock, handOverEnds, [this] { return !handingOver; });
    handingOver = false;
    if (!broken())
        XDeleteProperty(display, window, handOverProperty);
}

// ---- the thread (named tmb-clipboard) ------------------------------------------

void ClipboardX11::run()
{
    std::vector<Asker> answered;
    for (bool ends = false; !ends;) {
        int waitMs = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            waitMs = serve(answered);
            // A broken connection ends the thread: what it served goes.
            ends = broken();
            if (ends)
                dropWhatWasServed(answered);
        }
        // Posted without the lock: a window gone meanwhile takes no
        // answer, and its answer goes.
        for (const Asker& a : answered)
            if (postPlatformMessage(a.window, a.message, (uintptr_t)a.ticket, 0) != 0)
                forget(a.ticket);
        answered.clear();
        if (ends)
            return;
        pollfd fds[2] = {{connectionFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, waitMs) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            [[maybe_unused]] ssize_t got = read(wakeFd, &count, sizeof count);
        }
    }
}

int ClipboardX11::serve(std::vector<Asker>& answered)
{
    do {
        while (!broken() && XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            handle(ev, answered);
        }
        if (broken())
            return -1;
        const auto now = std::chrono::steady_clock::now();
        // An owner that never answers: the askers get no text.
        if (requested && now >= readEnds)
            finishRead(std::nullopt, answered);
        // A clipboard manager that never answers: the hand-over is over.
        if (handingOver && now >= handOverEnds) {
            handingOver = false;
            handedOver.notify_all();
        }
        if (!requested && !waiting.empty()) {
            // One request for every paste asked meanwhile; what is left of
            // an earlier answer goes first.
            reading.swap(waiting);
            XDeleteProperty(display, window, property);
            XConvertSelection(display, clipboard, utf8String, property, window,
                              requestTime ? requestTime : CurrentTime);
            requested = true;
            readEnds = now + std::chrono::milliseconds(kAnswerWaitMs);
        }
        XFlush(display);
    } while (!broken() && XEventsQueued(display, QueuedAlready) > 0);
    if (!requested && !handingOver)
        return -1;
    const auto ends = !handingOver ? readEnds : !requested ? handOverEnds : std::min(readEnds, handOverEnds);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ends - std::chrono::steady_clock::now()).count();
    return (int)std::max<int64_t>(left + 1, 0);
}

void ClipboardX11::dropWhatWasServed(std::vector<Asker>& answered)
{
    owning = false;
    ownedText.clear();
    for (Asker& a : waiting)
        reading.push_back(a);
    waiting.clear();
    finishRead(std::nullopt, answered);
    if (handingOver) {
        handingOver = false;
        handedOver.notify_all();
    }
}

void ClipboardX11::handle(const XEvent& ev, std::vector<Asker>& answered)
{
    switch (ev.type) {
    case SelectionRequest:
        answerRequest(ev);
        break;
    case SelectionClear:
        // Another program took the clipboard (the clipboard manager a copy
        // handed over), unless a copy made since took it back (the event
        // tells of a loss before that copy).
        if (ev.xselectionclear.window == window && ev.xselectionclear.selection == clipboard &&
            XGetSelectionOwner(display, clipboard) != window) {
            owning = false;
            ownedText.clear();
        }
        break;
    case SelectionNotify:
        if (requested && ev.xselection.requestor == window && ev.xselection.selection == clipboard) {
            size_t maxUnits = 0;
            for (const Asker& a : reading)
                maxUnits = std::max(maxUnits, a.maxUnits);
            finishRead(readAnswer(ev, maxUnits), answered);
        } else if (handingOver && ev.xselection.requestor == window &&
                   ev.xselection.selection == clipboardManager) {
            // The manager has saved the text (or refused to).
            handingOver = false;
            handedOver.notify_all();
        }
        break;
    default:
        break;
    }
}

// Another program asks for the clipboard: the list of forms (TARGETS), the
// time of the ownership (TIMESTAMP), or the text as UTF-8 (UTF8_STRING,
// text/plain;charset=utf-8, and TEXT, whose form the owner chooses) or as
// Latin-1 (STRING). Anything else, a text larger than one request, or a
// selection not ours is refused (no property).
void ClipboardX11::answerRequest(const XEvent& ev)
{
    const XSelectionRequestEvent& request = ev.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Clients of the first conventions name no property: the target's.
    const Atom into = request.property != None ? request.property : request.target;
    auto give = [&](Atom type, int format, const void* data, size_t count) {
        XChangeProperty(display, request.requestor, into, type, format, PropModeReplace,
                        static_cast<const unsigned char*>(data), (int)count);
        reply.property = into;
    };
    if (owning && request.owner == window && request.selection == clipboard) {
        if (request.target == targets) {
            // SAVE_TARGETS tells a clipboard manager that the copy is handed
            // over to it as the last instance goes.
            const Atom forms[] = {targets, timestamp, saveTargets, utf8String, textPlainUtf8, text, XA_STRING};
            give(XA_ATOM, 32, forms, std::size(forms));
        } else if (request.target == saveTargets) {
            // A target of side effects only: an empty answer of type NULL.
            give(nullType, 32, nullptr, 0);
        } else if (request.target == timestamp) {
            const long when = (long)ownedSince;
            give(XA_INTEGER, 32, &when, 1);
        } else if ((request.target == utf8String || request.target == text || request.target == textPlainUtf8) &&
                   ownedText.size() <= maxPropertyBytes) {
            give(request.target == textPlainUtf8 ? textPlainUtf8 : utf8String, 8, ownedText.data(),
                 ownedText.size());
        } else if (request.target == XA_STRING && ownedText.size() <= maxPropertyBytes) {
            const std::string latin1 = utf8ToLatin1(ownedText);
            give(XA_STRING, 8, latin1.data(), latin1.size());
        }
    }
    // A requestor that is gone meanwhile costs an error of this call only.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

// The owner's answer to our request: its text, when it sent it in one
// piece, no more of it than maxUnits UTF-16 units.
std::optional<std::string> ClipboardX11::readAnswer(const XEvent& ev, size_t maxUnits)
{
    if (ev.xselection.property == None || broken())
        return std::nullopt; // refused: no UTF-8 text
    // The bytes that many units take at most (the read's length is counted
    // in 32-bit units, rounded up).
    const size_t readBytes = std::min(clipboardUtf8Bytes(maxUnits), maxPropertyBytes);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(display, window, property, 0, (long)(readBytes / 4 + 1), False,
                                         AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
                      !broken();
    // Text sent in pieces (INCR) is not taken. Under INCR the requestor's
    // delete of the property is what starts the transfer (the owner then
    // writes the first piece and waits for that one's delete, and so on):
    // the delete below removes it, so the owner may write one piece, which
    // nobody deletes, and gives the transfer up on its own timeout. The next
    // request deletes what is left before it asks. What is read of a long
    // text is cut at a character's end; the rest stays unread, and is
    // deleted with the property.
    const bool isText =
        read && data && format == 8 && (type == utf8String || type == textPlainUtf8 || type == XA_STRING);
    std::optional<std::string> answer;
    if (isText)
        answer.emplace(reinterpret_cast<const char*>(data), std::min<size_t>(items, readBytes));
    if (data)
        XFree(data);
    if (!broken())
        XDeleteProperty(display, window, property);
    if (answer && type == XA_STRING)
        answer = latin1ToUtf8(*answer);
    if (answer)
        cutToUnits(*answer, maxUnits);
    return answer;
}

void ClipboardX11::finishRead(std::optional<std::string> answer, std::vector<Asker>& answered)
{
    for (const Asker& a : reading) {
        answers[a.ticket] = answer;
        answered.push_back(a);
    }
    reading.clear();
    requested = false;
}

// ---- the process's server ----------------------------------------------------

namespace {

struct Servers {
    std::mutex mutex;
    std::shared_ptr<ClipboardX11> server;
};

// Never destroyed: a server that serves a copy as the process exits is left
// running (ModuleUse.h).
Servers& servers()
{
    static Servers* made = new Servers;
    return *made;
}

} // namespace

// A server taken out of the process's hands (gone) ends once the lock is let
// go, with its last holder: its thread is joined then.
std::shared_ptr<ClipboardX11> platformClipboardServer(const std::string& displayName, bool make)
{
    Servers& s = servers();
    std::shared_ptr<ClipboardX11> gone;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.server && (s.server->broken() || s.server->displayName() != displayName))
        gone = std::move(s.server);
    if (!s.server && make) {
        auto made = std::make_shared<ClipboardX11>(displayName.c_str());
        if (made->usable())
            s.server = std::move(made);
    }
    return s.server;
}

void platformClipboardDisplayClosed()
{
    Servers& s = servers();
    std::shared_ptr<ClipboardX11> gone;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.server && !(isPlatformModuleInUse() && s.server->owns()))
        gone = std::move(s.server);
}

void releasePlatformClipboardCopy()
{
    Servers& s = servers();
    std::shared_ptr<ClipboardX11> gone;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // An instance made meanwhile keeps it.
        if (isPlatformModuleInUse())
            return;
        gone = std::move(s.server);
    }
    // Its last holder stops its thread and closes its connection after.
    if (gone)
        gone->handOver();
}

} // namespace tmb
