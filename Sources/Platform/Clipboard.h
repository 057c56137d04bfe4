#pragma once

#include "Platform/MessageQueue.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace tmb {

// A paste asked of the clipboard whose answer comes later (askText): its
// number, never 0.
using ClipboardTicket = uint64_t;

// The clipboard as the system uses it: one Unicode (UTF-16) text or nothing.
//
// The backend behind it is replaceable: by default an in-process clipboard
// shared by every thread of the process; the native-window layer installs a
// backend over the X11 CLIPBOARD selection (UTF-8 text) once it has opened
// a display, which falls back to the in-process clipboard on a thread
// without the open display. Another program that owns the desktop's
// clipboard answers in its own time: a paste asks (askText) and takes the
// text when the answer has come, never waiting for it.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    // Fills out with the clipboard's text and returns true, or returns false
    // when the clipboard cannot be opened or holds no text. Never waits for
    // another program: a text another program owns is not read here
    // (askText reads it).
    virtual bool getText(std::u16string& out) = 0;
    // Replaces the clipboard's content with the text; false when the
    // clipboard cannot be opened (its content is then unchanged).
    virtual bool setText(const std::u16string& text) = 0;
    // Empties the clipboard: afterwards it holds no text.
    virtual void clear() = 0;

    // Asks for the clipboard's text for a paste, without waiting for the
    // program that owns it. Text: out holds it now. None: the clipboard
    // holds no text. Later: another program owns the clipboard; once its
    // answer has come (or has not come in time), `message` is posted to
    // `window` with the ticket as its first parameter, and takeAnswer gives
    // the text. By default the answer is getText's, at once. No more of the
    // text is read than `maxUnits` UTF-16 units (what the asker can take):
    // a text that goes on is cut at a character's end.
    static constexpr size_t kWholeText = std::numeric_limits<size_t>::max();
    enum class Ask { Text, None, Later };
    virtual Ask askText(std::u16string& out, PlatformWindow window, uint32_t message, ClipboardTicket& ticket,
                        size_t maxUnits = kWholeText);
    // The answer to a paste asked for: true with the text, false when none
    // came (the owner refused, had no text or did not answer in time, or the
    // ticket is unknown). The ticket is done with afterwards.
    virtual bool takeAnswer(ClipboardTicket ticket, std::u16string& out);
    // A paste whose answer is no longer wanted (from any thread): its answer
    // is dropped; a message posted for it already finds none.
    virtual void forgetAsk(ClipboardTicket ticket);
};

// The backend in use (never null) and its replacement; null restores the
// in-process clipboard. The caller keeps an installed backend alive until it
// is replaced.
ClipboardBackend& clipboardBackend();
void setClipboardBackend(ClipboardBackend* backend);
// The in-process clipboard, whichever backend is installed (a backend over
// the display keeps it as the text of the process while no display is open).
ClipboardBackend& inProcessClipboardBackend();

// The clipboard's text between its UTF-16 form and the UTF-8 of the
// desktop's selections; a broken sequence of either becomes U+FFFD.
std::string clipboardTextToUtf8(const std::u16string& text);
std::u16string clipboardTextFromUtf8(const std::string& utf8);
// Cuts a text to at most maxUnits units, at a character's end.
void cutClipboardText(std::u16string& text, size_t maxUnits);
// The most UTF-8 bytes that maxUnits UTF-16 units take.
size_t clipboardUtf8Bytes(size_t maxUnits);

// The plug-in's last instance went (ModuleUse.h): what the desktop's
// clipboard holds of ours goes to its clipboard manager, where one runs, and
// the clipboard's thread ends. Waits a bounded time for the manager.
void releasePlatformClipboardCopy();

} // namespace tmb
