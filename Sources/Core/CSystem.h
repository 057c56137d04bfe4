#pragma once

#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/MessageQueue.h"

#include <cstdint>

namespace tmb {

// The module's file path and its folder, with forward slashes; empty until
// initModulePath runs at start-up, then fixed until unload.
extern CString modulePath;   // the full path of the module file (UTF-16)
extern CString moduleFolder; // modulePath up to and including its last slash

// Fills text with the clipboard's Unicode text (up to its first zero unit),
// or leaves it empty when the clipboard holds none or cannot be opened.
// Never waits: a text another program owns is read by askClipboardText.
void getClipboardText(CString& text);

// Asks for the clipboard's text for a paste, never waiting for the program
// that owns it: true with text filled (empty when the clipboard holds none)
// when the answer is at hand (the text copied in this process, or no
// display); false when another program owns the clipboard: once its answer
// has come, `message` is posted to `window` with the ticket as its first
// parameter, and takeClipboardAnswer gives the text. No more of the text is
// read than maxChars UTF-16 units (what the asker can take): a longer text
// comes cut at a character's end.
bool askClipboardText(CString& text, PlatformWindow window, uint32_t message, uint64_t& ticket, size_t maxChars);
// The text a program sent for the ticket's paste; empty when none came.
void takeClipboardAnswer(uint64_t ticket, CString& text);
// Drops a paste whose answer is no longer wanted (any thread).
void forgetClipboardAsk(uint64_t ticket);

// Places the text on the clipboard as Unicode text (an 8-bit text is widened
// byte by byte). When the clipboard cannot be opened it stays unchanged.
void setClipboardText(const CString& text);

// Sets modulePath and moduleFolder from the file of this module; when the
// file's name cannot be found both keep their values and nothing is reported.
void initModulePath();

class CSystem {
public:
    // Posts the message to the window's queue: first parameter 0, second the
    // value sign-extended. Callable from any thread; the window's procedure
    // runs later on the window's own thread. Fails when the window no longer
    // exists or its queue is full.
    static CError* sendEvent(PlatformWindow window, uint32_t message, int32_t value);
};

} // namespace tmb
