/*
 * Checks how errors become lines of text and how lines reach the log. An error grows from
 * makeError, which takes an earlier error or null, a location, a context and a message, and
 * passError adds a location for each caller on the way up. linesOf, errorToText and logError then
 * turn that chain into text, message first. The log's sink and file path are set by global calls,
 * so a test that sets them by hand has to clear them again with nullptr.
 */
#include "Core/CError.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace tmb;
using namespace tmbtest;

namespace {

// The path is printed as it stands, "/../" included, with the number behind it in spaced
// parentheses: 96 gives "( 96 )".
constexpr CErrorLocation kReaderRead{"/libtmb/Sources/Audio/../Core/CMemoryReader", 96};
constexpr CErrorLocation kReadInt32{"/libtmb/Sources/Audio/../Core/CInputStream", 123};

} // namespace

TEST(CError, TraceFromMessageAndLocations)
{
    // The leading "@" word up to the first space is a key and is dropped from the text; %1 to %3
    // take the arguments in order, here 8, 4 and 10.
    CError* e = makeError(nullptr, kReaderRead, emptyString,
                          "@tmbstr_CMemoryReader_read_EOF Premature end of memory resource while reading "
                          "(pos %1, count %2, size %3).",
                          CString::fromInt(8), CString::fromInt(4), CString::fromInt(10));
    // The result has to replace e. The new location goes behind the older ones, so the trace reads
    // from the origin outwards.
    e = passError(e, kReadInt32);
    EXPECT_EQ(linesOf(e), (std::vector<std::string>{
                              "Premature end of memory resource while reading (pos 8, count 4, size 10).",
                              "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )",
                              "/libtmb/Sources/Audio/../Core/CInputStream( 123 )"}));

    CString text;
    // With false only the message line is written, still ended by CR LF; true adds the location
    // lines.
    EXPECT_TRUE(errorToText(e, text, false));
    EXPECT_EQ(text.toUtf8(), "Premature end of memory resource while reading (pos 8, count 4, size 10).\r\n");
}

TEST(CError, MessageForms)
{
    struct Case {
        const char* message;
        std::vector<std::string> expected;
    };
    // An empty message adds no line, and a key with no space after it stays as ordinary text. A
    // key followed by a space is stripped even when nothing is left, which gives an empty line. In
    // the last case %1 becomes "x", %2 and %5 have no argument and vanish, and %% becomes one
    // percent sign: "x-- 100%".
    const Case cases[] = {
        {"", {"p( 12 )"}},
        {"Unknown event '%1'.", {"Unknown event 'x'.", "p( 12 )"}},
        {"@tmbstr_key_only", {"@tmbstr_key_only", "p( 12 )"}},
        {"@tmbstr_key ", {"", "p( 12 )"}},
        {"@k %1-%2-%5 100%%", {"x-- 100%", "p( 12 )"}},
    };
    for (const Case& c : cases) {
        CError* e = makeError(nullptr, CString("p"), 12, emptyString, CString(c.message), CString("x"));
        EXPECT_EQ(linesOf(e), c.expected) << c.message;
        // Reading the lines leaves the error alive, so each round deletes its own.
        e->destroyAndDelete();
    }
}

TEST(CError, ContextAndWideLines)
{
    CString context = CString::fromUtf8("root.ui.knob\xE2\x82\xAC");
    CError* e = makeError(nullptr, CString("/libtmb/Sources/Audio/../Core/CObject"), 754, context,
                          CString("@tmbstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be "
                                  "empty."),
                          CString("target"));
    ASSERT_EQ(e->getLineCount(), 2);
    EXPECT_EQ(e->getLine(0).toUtf8(), "Object name attribute 'target' cannot be empty.");
    EXPECT_EQ(e->getLine(1).toUtf8(), "/libtmb/Sources/Audio/../Core/CObject( 754 ) // root.ui.knob\xE2\x82\xAC");
    // The euro sign, U+20AC, does not fit in one byte, so the line that joins path, number and
    // context has to be wide.
    EXPECT_TRUE(e->getLine(1).isWide());

    // Three callers pass it on; the text of the first line is unchanged.
    for (int i = 0; i < 3; ++i)
        e = makeError(e, CString("caller"), i, emptyString, emptyString);
    // Two lines from the start plus one for each caller: given an earlier error and an empty
    // message, makeError adds just a location line.
    EXPECT_EQ(e->getLineCount(), 5);
    CString all;
    EXPECT_TRUE(errorToText(e, all, true));
    EXPECT_EQ(all.toUtf8(),
              "Object name attribute 'target' cannot be empty.\r\n"
              "/libtmb/Sources/Audio/../Core/CObject( 754 ) // root.ui.knob\xE2\x82\xAC\r\n"
              "caller( 0 )\r\ncaller( 1 )\r\ncaller( 2 )\r\n");
}

TEST(CError, ErrorToTextOfNone)
{
    // Starts non-empty to show that the text is cleared, not left alone, when there is no error.
    CString out("previous");
    EXPECT_FALSE(errorToText(nullptr, out, true));
    EXPECT_TRUE(out.isEmpty());
}

TEST(CLog, ErrorIsLoggedLineByLine)
{
    SinkScope scope;
    CError* e = makeError(nullptr, kReaderRead, emptyString, CString("first"));
    e = passError(e, kReadInt32, CString("ctx"));
    logError(e);
    // Logging only reads the error; the caller still owns it.
    e->destroyAndDelete();
    EXPECT_EQ(scope.sink.lines, (std::vector<std::string>{"first", "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )",
                                                          "/libtmb/Sources/Audio/../Core/CInputStream( 123 ) // ctx"}));
}

TEST(CLog, MessageWithContextAndBoundedFormatting)
{
    SinkScope scope;
    logMessage(CString("obj.full"), "Event handler '%s' not found in listenObject().", logArg(CString("go")));
    logMessage(emptyString, "plain %d", 7);
    std::string huge(5000, 'x');
    logMessage(emptyString, "%s", huge.c_str());
    logMessage(CString(huge.c_str()), "%s", huge.c_str());
    ASSERT_EQ(scope.sink.lines.size(), 4u);
    EXPECT_EQ(scope.sink.lines[0], "Event handler 'go' not found in listenObject(). // obj.full");
    EXPECT_EQ(scope.sink.lines[1], "plain 7");
    // 5000 characters exceed both limits: the formatted message is cut to 1023, and message and
    // context together to 2047.
    EXPECT_EQ(scope.sink.lines[2], std::string(1023, 'x'));
    EXPECT_EQ(scope.sink.lines[3].size(), 2047u);
}

TEST(CLog, FileIsEmptiedAtFirstLineAndLinesEndWithCrLf)
{
    char path[] = "/tmp/tmb-log-XXXXXX";
    // mkstemp writes the final name over the X characters, so the path must be a writable array.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old content", 11), 11);
    close(fd);

    writeLogLine(CString("not written")); // no path configured: nothing happens
    setLogFilePath(path);
    writeLogLine(CString("one"));
    logMessage(emptyString, "two %s", "2");
    setLogFilePath(nullptr);

    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The old bytes are gone but "one" outlived the second line: the file is emptied once, then
    // appended to.
    EXPECT_EQ(ss.str(), "one\r\ntwo 2\r\n");
    std::remove(path);
}

// A sink that logs in turn (as code it calls may) must not deadlock the
// thread: its own lines go to the log file after the sink returns.
TEST(CLog, ASinkThatLogsDoesNotDeadlock)
{
    struct EchoingSink : CLogSink {
        std::vector<std::string> lines;
        void writeLine(const CString& line) override
        {
            lines.push_back(line.toUtf8());
            logMessage(emptyString, "echo of %s", line.toLatin1().c_str());
        }
    };
    char path[] = "/tmp/tmb-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    auto sink = std::make_shared<EchoingSink>();
    std::string file(path);
    // A sink that deadlocked on the log would hang here; the test runner's
    // timeout fails it.
    std::thread([sink, file] {
        setLogFilePath(file.c_str());
        setLogSink(sink.get());
        writeLogLine(CString("one"));
        logMessage(emptyString, "two");
        // The log was given a raw pointer, so the sink is taken off before the thread ends and
        // lets go of its share.
        setLogSink(nullptr);
        setLogFilePath(nullptr);
    }).join();
    // The echoes do not come back to the sink; if they did, each would cause another without end.
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(contentsOf(path), "one\r\necho of one\r\ntwo\r\necho of two\r\n");
    std::remove(path);
}

TEST(CLog, ConcurrentLinesNeverMix)
{
    SinkScope scope;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            std::string body(200, (char)('a' + t));
            for (int i = 0; i < 200; ++i)
                logMessage(emptyString, "%s", body.c_str());
        });
    // This thread reads the sink's lines without a lock, so all writers must have ended first.
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(scope.sink.lines.size(), 800u);
    // Each thread repeats one letter of its own, 'a' to 'd', so a line mixed from two threads
    // would differ from 200 copies of its first character.
    for (const std::string& line : scope.sink.lines)
        EXPECT_EQ(line, std::string(200, line[0]));
}
