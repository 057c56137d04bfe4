#pragma once

#include "Core/CString.h"
#include "Core/CStringArray.h"

#include <cstdarg>
#include <cstdint>

namespace tmb {

// The error object every fallible operation returns; none (null) is success.
// An ordered list of lines: the user message first, then one location line
// for the place that raised the error and one for every caller that passed it
// on. Whoever receives an error owns it.
class CError {
public:
    CStringArray lines;

    int32_t getLineCount() const { return lines.getCount(); }
    const CString& getLine(int32_t index) const { return lines.get(index); }

    // Deletes the lines (last first), the list storage and the error itself.
    void destroyAndDelete();
};

// A fixed place in the framework's sources that raises or passes on errors:
// the source path below the library folder without extension, and the line.
// Every such place is a named constant in a table, never __LINE__.
struct CErrorLocation {
    const char* path;
    int32_t line;
};

// Appends a message line (when the message is not empty; a leading "@key "
// is removed and %1..%5 filled) and always a location line to the previous
// error, or to a new one when there is none. Returns the error.
CError* makeError(CError* previous, const CString& path, int32_t line, const CString& context,
                  const CString& message, const CString& a1 = emptyString, const CString& a2 = emptyString,
                  const CString& a3 = emptyString, const CString& a4 = emptyString,
                  const CString& a5 = emptyString);

// The same with a location constant.
CError* makeError(CError* previous, const CErrorLocation& where, const CString& context,
                  const CString& message, const CString& a1 = emptyString, const CString& a2 = emptyString,
                  const CString& a3 = emptyString, const CString& a4 = emptyString,
                  const CString& a5 = emptyString);

// Passes a received error on with the caller's own location line; none stays none.
inline CError* passError(CError* received, const CErrorLocation& where, const CString& context = emptyString)
{
    return received ? makeError(received, where, context, emptyString) : nullptr;
}

// Empties out, appends the first line (or every line) each followed by CR LF,
// deletes the error; returns whether there was one.
bool errorToText(CError* error, CString& out, bool allLines);

// Writes each line of the error as one log line; the error is not deleted.
void logError(const CError* error);

// Writes the error to the log and deletes it; none does nothing. For errors
// that an operation reports nowhere else.
inline void logAndDropError(CError* error)
{
    if (!error)
        return;
    logError(error);
    error->destroyAndDelete();
}

// Hands one line to the log sink and the log file.
void writeLogLine(const CString& line);

// Formats a log line printf-style (CString arguments are passed as their 8-bit
// text: use logArg()) and, with a context, appends " // " and the context.
// Lines are cut to the 1023/2047-character buffers; never overflows.
void logMessage(const CString& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A CString argument for logMessage's "%s": its 8-bit text, kept alive for
// the full expression.
struct LogArg {
    std::string text;
    explicit LogArg(const CString& s) : text(s.toLatin1()) {}
    const char* c_str() const { return text.c_str(); }
};
#define logArg(s) (::tmb::LogArg(s).c_str())

// The receiver of every log line before the file: a virtual destructor and
// one operation taking the line.
class CLogSink {
public:
    virtual ~CLogSink() = default;
    virtual void writeLine(const CString& line) = 0;
};

// Log configuration: no sink and no file by default.
void setLogSink(CLogSink* sink);
void setLogFilePath(const char* path); // empty or null: no log file
const char* getLogFilePath();

} // namespace tmb
