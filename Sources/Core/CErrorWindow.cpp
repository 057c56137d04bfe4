/*
 * Turns an error, or the lack of one, into a fixed set of texts and sends them to the log, a
 * stream and an optional modal display. One content struct feeds both the stream form and the
 * display. The display and stream pointers are process-wide atomics, read afresh at each use, so a
 * replacement takes effect from the next call.
 */
#include "Core/CErrorWindow.h"

#include "Core/CSystem.h"

#include <atomic>

namespace tmb {

const char* const errorWindowTitle = "Tembric Application Message";
const char* const errorWindowNoDetails = "<no details>";
const char* const supportEmailAddress = "support@tembric.com";

namespace {

std::atomic<CErrorWindowDisplay*> installedDisplay{nullptr};
// Null stands for stderr, which the show functions put in its place when they write.
std::atomic<std::FILE*> installedStream{nullptr};

// Appends the text to out, one output line per text line: a line ends at
// LF or CR LF, and each is written followed by LF. A last line without an
// end is ended too; an empty text writes nothing.
void appendLines(std::string& out, const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        // Testing end > start first keeps an empty line from looking at the character before it,
        // which for a leading LF would lie outside the text. "a\r\nb" gives "a\n" with stop at 1,
        // then "b\n" from start 3.
        size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        out.append(text, start, stop - start);
        out.push_back('\n');
        start = next;
    }
}

} // namespace

void CErrorWindowContent::copyDetailsToClipboard() const
{
    setClipboardText(details);
}

CString errorWindowExplanation()
{
    CString text("An issue has happened when executing Tembric application.\n\n"
                 "If this issue persists please contact Tembric support staff as soon as possible. "
                 "Please copy the following information to the clipboard by selecting its text and "
                 "pressing Ctrl+Insert, and send it via e-mail to ");
    text.append(CString(supportEmailAddress));
    text.append(CString(". Use Shift+Insert to insert information from the clipboard into your e-mail message."));
    return text;
}

CErrorWindowContent makeErrorWindowContent(const CError* error)
{
    CErrorWindowContent content;
    content.title = errorWindowTitle;
    content.explanation = errorWindowExplanation();
    // Only a null error gets the placeholder; an error with no lines leaves the details empty.
    if (!error) {
        content.details = errorWindowNoDetails;
        return content;
    }
    const CString crlf("\r\n");
    for (int32_t i = 0; i < error->getLineCount(); ++i) {
        content.details.append(error->getLine(i));
        content.details.append(crlf);
    }
    return content;
}

std::string formatErrorWindowText(const CErrorWindowContent& content)
{
    std::string out;
    appendLines(out, content.title.toUtf8());
    out.push_back('\n');
    appendLines(out, content.explanation.toUtf8());
    out.push_back('\n');
    appendLines(out, content.details.toUtf8());
    return out;
}

void setErrorWindowDisplay(CErrorWindowDisplay* display)
{
    installedDisplay.store(display);
}

CErrorWindowDisplay* getErrorWindowDisplay()
{
    return installedDisplay.load();
}

void setErrorWindowStream(std::FILE* stream)
{
    installedStream.store(stream);
}

void showErrorWindow(CError* error)
{
    // The error must be logged and its lines copied into content before it is destroyed;
    // everything after that works on content alone.
    if (error)
        logError(error);
    CErrorWindowContent content = makeErrorWindowContent(error);
    if (error)
        error->destroyAndDelete();

    std::FILE* stream = installedStream.load();
    if (!stream)
        stream = stderr;
    std::string text = formatErrorWindowText(content);
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushed before the display blocks in showModal, so the text is already out while the window
    // is open.
    std::fflush(stream);

    if (CErrorWindowDisplay* display = installedDisplay.load())
        display->showModal(content);
}

void showErrorLine(const CString& line)
{
    writeLogLine(line);
    std::FILE* stream = installedStream.load();
    if (!stream)
        stream = stderr;
    // The line goes out as it is, without the line end conversion of formatErrorWindowText.
    std::string text = line.toUtf8();
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace tmb
