#include "Core/CError.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <unistd.h>

namespace tmb {

namespace {

constexpr int kTextBuffer = 1024;
constexpr int kLineBuffer = 2048;

// One lock around formatting and writing keeps lines of concurrent callers
// from mixing; it also guards the configuration and the first-line flag.
std::mutex& logLock()
{
    static std::mutex lock;
    return lock;
}

CLogSink* logSink = nullptr;
char logFilePathBuffer[4096] = "";
bool logFirstLine = true;

CString locationLine(const CString& path, int32_t line, const CString& context)
{
    CString result(path);
    result.append(CString("( "));
    result.append(CString::fromInt(line, 0, 10));
    if (context.isEmpty()) {
        result.append(CString(" )"));
    } else {
        result.append(CString(" ) // "));
        result.append(context);
    }
    return result;
}

// Set on a thread while the sink runs there: the lock is then held by this
// very thread, so a line the sink logs in turn (directly or through code it
// calls) must not take it again. Such lines are kept and written to the log
// file after the sink returns; they do not go back into the sink, which could
// otherwise log forever.
thread_local bool insideSink = false;
thread_local std::vector<CString>* nestedLines = nullptr;

void writeLogFileLocked(const CString& line)
{
    if (logFilePathBuffer[0] == 0)
        return;
    if (logFirstLine) {
        ::unlink(logFilePathBuffer);
        logFirstLine = false;
    }
    FILE* f = std::fopen(logFilePathBuffer, "ab");
    if (!f)
        return;
    std::string bytes = line.toLatin1();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fwrite("\r\n", 1, 2, f);
    std::fclose(f);
}

void writeLogLineLocked(const CString& line)
{
    std::vector<CString> nested;
    if (logSink) {
        insideSink = true;
        nestedLines = &nested;
        logSink->writeLine(line);
        nestedLines = nullptr;
        insideSink = false;
    }
    writeLogFileLocked(line);
    for (const CString& n : nested)
        writeLogFileLocked(n);
}

} // namespace

void CError::destroyAndDelete()
{
    lines.clear();
    delete this;
}

CError* makeError(CError* previous, const CString& path, int32_t line, const CString& context,
                  const CString& message, const CString& a1, const CString& a2, const CString& a3,
                  const CString& a4, const CString& a5)
{
    CError* error = previous ? previous : new CError();
    if (!message.isEmpty()) {
        CSmallArray<CString*, 4> args;
        args.append(const_cast<CString*>(&a1));
        args.append(const_cast<CString*>(&a2));
        args.append(const_cast<CString*>(&a3));
        args.append(const_cast<CString*>(&a4));
        args.append(const_cast<CString*>(&a5));
        CString text;
        int32_t blank = message.charAt(0) == '@' ? message.findChar(' ', 0) : -1;
        if (blank >= 0)
            text = message.substring(blank + 1, -1);
        else
            text = message;
        error->lines.append(text.format(args));
    }
    error->lines.append(locationLine(path, line, context));
    return error;
}

CError* makeError(CError* previous, const CErrorLocation& where, const CString& context,
                  const CString& message, const CString& a1, const CString& a2, const CString& a3,
                  const CString& a4, const CString& a5)
{
    return makeError(previous, CString(where.path), where.line, context, message, a1, a2, a3, a4, a5);
}

bool errorToText(CError* error, CString& out, bool allLines)
{
    out.resize(0, false);
    if (out.isWide())
        out.makeNarrow();
    if (!error)
        return false;
    const CString crlf("\r\n");
    int32_t n = allLines ? error->getLineCount() : (error->getLineCount() > 0 ? 1 : 0);
    for (int32_t i = 0; i < n; ++i) {
        out.append(error->getLine(i));
        out.append(crlf);
    }
    error->destroyAndDelete();
    return true;
}

void logError(const CError* error)
{
    if (!error)
        return;
    for (int32_t i = 0; i < error->getLineCount(); ++i) {
        std::string text = error->getLine(i).toLatin1();
        logMessage(emptyString, "%s", text.c_str());
    }
}

void writeLogLine(const CString& line)
{
    if (insideSink) {
        nestedLines->push_back(line);
        return;
    }
    std::lock_guard<std::mutex> guard(logLock());
    writeLogLineLocked(line);
}

void logMessage(const CString& context, const char* format, ...)
{
    char text[kTextBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    CString line;
    if (context.isEmpty()) {
        line.assignCStr(text);
    } else {
        char full[kLineBuffer];
        std::string ctx = context.toLatin1();
        std::snprintf(full, sizeof full, "%s // %s", text, ctx.c_str());
        line.assignCStr(full);
    }
    writeLogLine(line);
}

void setLogSink(CLogSink* sink)
{
    std::unique_lock<std::mutex> guard(logLock(), std::defer_lock);
    if (!insideSink) // inside the sink the lock is this thread's already
        guard.lock();
    logSink = sink;
}

void setLogFilePath(const char* path)
{
    std::unique_lock<std::mutex> guard(logLock(), std::defer_lock);
    if (!insideSink)
        guard.lock();
    std::snprintf(logFilePathBuffer, sizeof logFilePathBuffer, "%s", path ? path : "");
    logFirstLine = true;
}

const char* getLogFilePath()
{
    return logFilePathBuffer;
}

} // namespace tmb
