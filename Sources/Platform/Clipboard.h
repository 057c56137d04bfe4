#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tmb {

// The clipboard as the system uses it: one Unicode (UTF-16) text or nothing.
//
// The backend behind it is replaceable: by default an in-process clipboard
// shared by every thread of the process; the native-window layer installs a
// backend over the X11 CLIPBOARD selection (UTF-8 text) once it has opened
// a display, which falls back to the in-process clipboard on a thread
// without the open display.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    // Fills out with the clipboard's text and returns true, or returns false
    // when the clipboard cannot be opened or holds no text.
    virtual bool getText(std::u16string& out) = 0;
    // Replaces the clipboard's content with the text; false when the
    // clipboard cannot be opened (its content is then unchanged).
    virtual bool setText(const std::u16string& text) = 0;
    // Empties the clipboard: afterwards it holds no text.
    virtual void clear() = 0;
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

} // namespace tmb
