#pragma once

#include "Core/CError.h"
#include "Core/CString.h"

#include <cstdio>
#include <string>

namespace tmb {

// The error window: how the module shows the user an error that ends one of
// its entry points (a refused start-up, a failed creation of the plug-in, a
// failed opening of the editor) at a moment when no editor exists to show it.
// Errors inside a running editor use the editor's own message popups.
//
// The error is always written to the log and to standard error (the window's
// title, its fixed explanation and the error's lines). When a display layer
// has installed a display, the window is also shown there, and the call
// returns once the user has closed it.

// The window's texts.
extern const char* const errorWindowTitle;     // "Tembric Application Message"
extern const char* const errorWindowNoDetails; // the details of a call without an error
extern const char* const supportEmailAddress;  // named in the explanation

// What the window shows: the title, the fixed explanation (8-bit text, its
// paragraphs separated by two line feeds) and the details (each line of the
// error followed by CR LF, or "<no details>").
struct CErrorWindowContent {
    CString title;
    CString explanation;
    CString details;

    // Places the details on the clipboard: what the details field's copy key
    // (Ctrl+Insert) does.
    void copyDetailsToClipboard() const;
};

// The explanation text above the details.
CString errorWindowExplanation();

// The content for an error (or none). The error is not changed.
CErrorWindowContent makeErrorWindowContent(const CError* error);

// The text form written to standard error: the title, a blank line, the
// explanation, a blank line and the details, one line each, ended by LF
// (UTF-8).
std::string formatErrorWindowText(const CErrorWindowContent& content);

// The interface a display layer implements to show the window.
class CErrorWindowDisplay {
public:
    virtual ~CErrorWindowDisplay() = default;
    // Shows the window with the content and returns when the user has closed
    // it (or a quit request ended it); false when no window could be shown.
    virtual bool showModal(const CErrorWindowContent& content) = 0;
};

// The installed display (none by default) and its replacement; null removes
// it. The caller keeps an installed display alive until it is replaced.
void setErrorWindowDisplay(CErrorWindowDisplay* display);
CErrorWindowDisplay* getErrorWindowDisplay();

// The stream the text form goes to: standard error by default; null
// restores it.
void setErrorWindowStream(std::FILE* stream);

// Shows the error (or none) and deletes it: writes its lines to the log,
// writes the text form to the stream, then shows the window on the installed
// display and waits until the user has closed it. Reports nothing.
void showErrorWindow(CError* error);

// A failure the user can act on without details (the host gave a window
// that does not exist): one line, written to the log and to the stream;
// no window.
void showErrorLine(const CString& line);

} // namespace tmb
