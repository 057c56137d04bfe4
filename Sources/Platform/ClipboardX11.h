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
// the object. The process has one (platformClipboardServer): made at the
// first copy or paste, it stays while the display is open, and after that
// while it holds a copy and an instance of the plug-in lives (ModuleUse.h),
// as the copy of a program stays on the clipboard while the program runs.
// When the last instance goes, the copy is handed to the desktop's
// clipboard manager, where one runs (the CLIPBOARD_MANAGER selection's
// owner, asked to save the text: SAVE_TARGETS), and the thread ends. An X
// clipboard keeps no copy of what its owner held: without a manager the
// text is gone with the ownership.
//
// Its connection may break (the server ends, or another program kills it):
// the thread then gives up the ownership and the pastes under way (they get
// no text) and ends, and the next copy or paste makes a new server
// (X11Connections.h).
//
// Texts are served whole, up to one request of the connection (256 KB at
// least; 16 MB with the BIG-REQUESTS extension): a larger text is refused.
// A paste reads no more of the owner's text than its asker can take
// (Ask's limit), and one another program sends in pieces (INCR) is not
// taken.

#include "Platform/MessageQueue.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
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
    // How long the hand-over of a copy waits for the clipboard manager (on
    // the thread that lets the last instance go).
    static constexpr int32_t kHandOverWaitMs = 1000;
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
    // Whether its connection broke (it serves nothing any more).
    bool broken() const;
    // Whether it owns the clipboard now.
    bool owns();
    // The display it is on, as the backend's connection names it.
    const std::string& displayName() const { return name; }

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
    // take gives the text. No more of the text is read than `maxUnits`
    // UTF-16 units (cut at a character's end). Refused: nothing was asked
    // (a null window, too many asks waiting, or a broken connection).
    enum class Ask { Text, NoOwner, Later, Refused };
    Ask ask(std::string& utf8, PlatformWindow window, uint32_t message, unsigned long time, uint64_t& ticket,
            size_t maxUnits);
    // The answer of an ask: true with the text; false when there was none
    // (refused, no text, no answer in time) or the ticket is unknown. The
    // ticket is done with afterwards.
    bool take(uint64_t ticket, std::string& utf8);
    // Drops an ask whose answer is no longer wanted. Any thread.
    void forget(uint64_t ticket);

    // Hands what it owns to the desktop's clipboard manager, where one runs:
    // asks it to save the text, answers its requests meanwhile, and returns
    // once it has (or has refused, or is gone), after kHandOverWaitMs at
    // most. Any thread but its own.
    void handOver();

private:
    struct Asker {
        uint64_t ticket;
        PlatformWindow window;
        uint32_t message;
        size_t maxUnits;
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
    std::optional<std::string> readAnswer(const _XEvent& ev, size_t maxUnits);
    // The connection broke: the ownership and the pastes under way go.
    void dropWhatWasServed(std::vector<Asker>& answered);
    void wake();

    std::mutex mutex;
    std::string name;
    _XDisplay* display = nullptr;
    unsigned long window = 0; // never shown: owns the selection, receives answers
    int connectionFd = -1;
    int wakeFd = -1;
    unsigned long clipboard = 0, targets = 0, timestamp = 0, utf8String = 0, text = 0, textPlainUtf8 = 0,
                  property = 0, clipboardManager = 0, saveTargets = 0, nullType = 0, handOverProperty = 0;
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

    // The hand-over to the clipboard manager under way, until its answer,
    // the wait's end or the connection's break; handedOver signals its end.
    bool handingOver = false;
    std::chrono::steady_clock::time_point handOverEnds;
    std::condition_variable handedOver;

    std::thread thread;
};

// The clipboard's server of the process for the display of that name (the
// backend's connection names it), made when `make` and there is none (null
// when its connection cannot be opened); one that broke, or that is on
// another display, is replaced. Any thread.
std::shared_ptr<ClipboardX11> platformClipboardServer(const std::string& displayName, bool make);
// The display closed: the server ends, unless it holds a copy and an
// instance lives (it then serves the copy on). Called with the native-window
// state's lock held.
void platformClipboardDisplayClosed();

} // namespace tmb
