#pragma once

// Inside the X11 backend: the desktop's clipboard (the CLIPBOARD selection,
// UTF-8 text), served by a thread of its own on a display connection of its
// own.
//
// A program that asks for the text the editor copied is answered by that
// thread at once, whatever the thread that runs the editor is doing: a host
// whose user-interface thread makes the editor's idle calls and asks for
// the clipboard itself (Qt's hosts) waits for no idle call. A paste asks the
// program that owns the clipboard and returns; the thread reads the answer
// when it comes (or gives up after kAnswerWaitMs) and posts a message to the
// window of the asker, whose thread then takes the text (take).
//
// This is the one thread the system starts. It never calls the host and
// never waits for anything but the display connection and its own wake-up;
// the only locks it takes are its own and, while it posts an answer, those
// of the message queue (never while it holds its own). It lives as long as
// the object: the backend makes it at the first copy or paste and ends it,
// joined, when the display closes (its last window gone), and the selection
// is given up with its window then (an X clipboard keeps no copy of what its
// owner held: the text stays only where a clipboard manager took it).
//
// Texts are served and read whole, up to one request of the connection
// (256 KB at least; 16 MB with the BIG-REQUESTS extension): a larger text is
// refused, and one another program sends in pieces (INCR) is not taken.

#include "Platform/MessageQueue.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace tmb {

class ClipboardX11 {
public:
    // How long a paste waits for the owner's answer (on the thread, never
    // on the asker's).
    static constexpr int32_t kAnswerWaitMs = 2000;
    // Pastes asked and not yet taken, at most; beyond, a paste is refused.
    static constexpr size_t kMaxAsks = 64;

    // Opens a connection to the display of that name and starts the
    // thread; usable() tells whether both are there.
    explicit ClipboardX11(const char* displayName);
    // Stops the thread and waits for it (it never waits long: see above),
    // then closes the connection, and the ownership with it.
    ~ClipboardX11();
    ClipboardX11(const ClipboardX11&) = delete;
    ClipboardX11& operator=(const ClipboardX11&) = delete;

    bool usable() const { return thread.joinable(); }

    // Owns the clipboard with the text, claimed with the time of the
    // user's event that asked for it (0: the server's time now); false when
    // the display refused the ownership. The thread answers other programs
    // from then on, until another program takes the clipboard.
    bool own(const std::string& utf8, unsigned long time);
    // Gives the ownership up when held.
    void release(unsigned long time);

    // Asks for the clipboard's text without waiting. Text: ours, in utf8
    // now. NoOwner: nobody owns the clipboard. Later: another program owns
    // it; `message` is posted to `window` with the ticket (never 0) as its
    // first parameter once its answer has come or the wait is over, and
    // take gives the text. Refused: nothing was asked (a null window, or
    // too many asks waiting).
    enum class Ask { Text, NoOwner, Later, Refused };
    Ask ask(std::string& utf8, PlatformWindow window, uint32_t message, unsigned long time, uint64_t& ticket);
    // The answer of an ask: true with the text; false when there was none
    // (refused, no text, no answer in time) or the ticket is unknown. The
    // ticket is done with afterwards.
    bool take(uint64_t ticket, std::string& utf8);
    // Drops an ask whose answer is no longer wanted. Any thread.
    void forget(uint64_t ticket);

private:
    struct Asker {
        uint64_t ticket;
        PlatformWindow window;
        uint32_t message;
    };

    void run();
    // Everything the thread does with the lock held: the display's events,
    // the wait's end and the next request; the askers answered meanwhile
    // are appended to `answered`. The milliseconds until the wait ends,
    // -1 without one.
    int serve(std::vector<Asker>& answered);
    void handle(const _XEvent& ev, std::vector<Asker>& answered);
    void answerRequest(const _XEvent& ev);
    // The answer of the request under way (none: no text) to its askers.
    void finishRead(std::optional<std::string> text, std::vector<Asker>& answered);
    std::optional<std::string> readAnswer(const _XEvent& ev);
    void wake();

    std::mutex mutex;
    _XDisplay* display = nullptr;
    unsigned long window = 0; // never shown: owns the selection, receives answers
    int connectionFd = -1;
    int wakeFd = -1;
    unsigned long clipboard = 0, targets = 0, timestamp = 0, utf8String = 0, text = 0, textPlainUtf8 = 0,
                  property = 0;
    size_t maxPropertyBytes = 0;
    bool stopping = false;

    // What the clipboard holds while owned, UTF-8, and the ownership's time.
    bool owning = false;
    std::string ownedText;
    unsigned long ownedSince = 0;

    // Pastes: asked and not requested yet, waiting for the request under
    // way (reading), and answered, not taken yet.
    std::vector<Asker> waiting;
    std::vector<Asker> reading;
    bool requested = false;
    unsigned long requestTime = 0;
    std::chrono::steady_clock::time_point readEnds;
    std::map<uint64_t, std::optional<std::string>> answers;

    std::thread thread;
};

} // namespace tmb
