/*
 * Checks what showErrorWindow does with an error: it logs the lines, writes title, explanation and
 * details to a text stream, and hands the same content to a display. The fixture registers its own
 * sink, stream and display through global setters before each test and takes them off afterwards.
 * Each test passes in an error, or null, and then compares what arrived. Line ends differ by
 * output: the details carry CR LF, the stream plain LF.
 */
#include "Core/CErrorWindow.h"

#include "Core/CSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tmb;

namespace {

class CollectingSink : public CLogSink {
public:
    std::vector<std::string> lines;
    void writeLine(const CString& line) override { lines.push_back(line.toUtf8()); }
};

// A display that records what it was asked to show.
class RecordingDisplay : public CErrorWindowDisplay {
public:
    std::vector<CErrorWindowContent> shown;
    bool showModal(const CErrorWindowContent& content) override
    {
        // Keeps a copy, because the reference need not outlive the call and the tests look at the
        // content later.
        shown.push_back(content);
        return true;
    }
};

// Captures the log, the text stream and the display for one test.
class CErrorWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // open_memstream allocates the buffer itself and updates both variables on a flush or
        // close, so they are not to be read before that.
        stream = open_memstream(&buffer, &size);
        ASSERT_NE(stream, nullptr);
        setErrorWindowStream(stream);
        setLogSink(&log);
        setErrorWindowDisplay(&display);
    }
    void TearDown() override
    {
        // All three are unregistered first, since the setters were given pointers into this
        // fixture. The stream is closed before the buffer is freed, because closing still flushes
        // into it.
        setErrorWindowDisplay(nullptr);
        setLogSink(nullptr);
        setErrorWindowStream(nullptr);
        std::fclose(stream);
        std::free(buffer);
    }
    std::string written()
    {
        // Without the flush, buffer and size could lag behind what was written. The text is copied
        // because later writes may move the buffer.
        std::fflush(stream);
        return std::string(buffer, size);
    }
    std::FILE* stream = nullptr;
    char* buffer = nullptr;
    size_t size = 0;
    CollectingSink log;
    RecordingDisplay display;
};

constexpr CErrorLocation kLocRaise{"/libtmb/Sources/Core/CTest", 12};
constexpr CErrorLocation kLocPass{"/libtmb/Sources/Core/CCaller", 34};

// Builds "Something failed (7).", then the raising location with "// root::view", then the passing
// location without a context, since a context belongs to the location it was given with.
CError* threeLineError()
{
    CError* e = makeError(nullptr, kLocRaise, CString("root::view"), "@tmbstr_Test_Failed Something failed (%1).",
                          CString::fromInt(7));
    return passError(e, kLocPass);
}

const char* const kExplanation =
    "An issue has happened when executing Tembric application.\n\n"
    "If this issue persists please contact Tembric support staff as soon as possible. Please copy the "
    "following information to the clipboard by selecting its text and pressing Ctrl+Insert, and send it "
    "via e-mail to support@tembric.com. Use Shift+Insert to insert information from the clipboard into "
    "your e-mail message.";

} // namespace

TEST_F(CErrorWindowTest, ShowsLogsAndDeletesTheError)
{
    // The error is handed over for good: unlike after logError, the caller neither deletes it nor
    // uses it again.
    showErrorWindow(threeLineError());

    EXPECT_EQ(log.lines, (std::vector<std::string>{"Something failed (7).", "/libtmb/Sources/Core/CTest( 12 ) // root::view",
                                                   "/libtmb/Sources/Core/CCaller( 34 )"}));
    ASSERT_EQ(display.shown.size(), 1u);
    const CErrorWindowContent& c = display.shown[0];
    EXPECT_EQ(c.title.toUtf8(), "Tembric Application Message");
    EXPECT_EQ(c.explanation.toUtf8(), kExplanation);
    EXPECT_FALSE(c.explanation.isWide());
    // Every line of the details ends with CR LF, the last one too.
    EXPECT_EQ(c.details.toUtf8(),
              "Something failed (7).\r\n/libtmb/Sources/Core/CTest( 12 ) // root::view\r\n/libtmb/Sources/Core/CCaller( 34 )\r\n");

    // The stream gets the same three parts with a blank line between them and each CR LF turned
    // into a single LF.
    EXPECT_EQ(written(), std::string("Tembric Application Message\n"
                                     "\n"
                                     "An issue has happened when executing Tembric application.\n"
                                     "\n"
                                     "If this issue persists please contact Tembric support staff as soon as "
                                     "possible. Please copy the following information to the clipboard by "
                                     "selecting its text and pressing Ctrl+Insert, and send it via e-mail to "
                                     "support@tembric.com. Use Shift+Insert to insert information from the "
                                     "clipboard into your e-mail message.\n"
                                     "\n"
                                     "Something failed (7).\n"
                                     "/libtmb/Sources/Core/CTest( 12 ) // root::view\n"
                                     "/libtmb/Sources/Core/CCaller( 34 )\n"));
}

TEST_F(CErrorWindowTest, WithoutAnErrorTheDetailsSayNoDetails)
{
    showErrorWindow(nullptr);
    // With no error there is nothing to log, yet the window is still shown and the stream still
    // written.
    EXPECT_TRUE(log.lines.empty());
    ASSERT_EQ(display.shown.size(), 1u);
    EXPECT_EQ(display.shown[0].details.toUtf8(), "<no details>");
    std::string text = written();
    // 14 is the length of the expected end: 12 characters of "<no details>" and a line feed on
    // either side, the first proving that the text starts a line of its own.
    EXPECT_EQ(text.substr(text.size() - 14), "\n<no details>\n");
}

TEST_F(CErrorWindowTest, ErrorsInARowShowOneWindowEach)
{
    showErrorWindow(makeError(nullptr, kLocRaise, emptyString, "First."));
    showErrorWindow(makeError(nullptr, kLocPass, emptyString, "Second."));
    ASSERT_EQ(display.shown.size(), 2u);
    // Each window holds its own error only; nothing is carried over from the one before.
    EXPECT_EQ(display.shown[0].details.toUtf8(), "First.\r\n/libtmb/Sources/Core/CTest( 12 )\r\n");
    EXPECT_EQ(display.shown[1].details.toUtf8(), "Second.\r\n/libtmb/Sources/Core/CCaller( 34 )\r\n");

    // Without a display the text still reaches the stream and the log.
    setErrorWindowDisplay(nullptr);
    showErrorWindow(makeError(nullptr, kLocRaise, emptyString, "Third."));
    EXPECT_EQ(display.shown.size(), 2u);
    // The message is logged before its location, so the location is the last line.
    EXPECT_EQ(log.lines.back(), "/libtmb/Sources/Core/CTest( 12 )");
    std::string text = written();
    const std::string tail = "Third.\n/libtmb/Sources/Core/CTest( 12 )\n";
    // Guards the subtraction below: with a shorter text the unsigned result would wrap and substr
    // would throw. Only the tail is compared because the stream still holds the two earlier
    // windows.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(CErrorWindowTest, WideLinesAreWrittenAsUtf8AndCopiedWhole)
{
    CString message("Invalid file name '");
    // Appending a wide piece to a narrow string must widen the whole without losing either part.
    message.append(CString::fromUtf8("\xE2\x82\xAC.cpf"));
    message.append(CString("'."));
    showErrorWindow(makeError(nullptr, kLocRaise, emptyString, message));
    ASSERT_EQ(display.shown.size(), 1u);
    EXPECT_NE(written().find("Invalid file name '\xE2\x82\xAC.cpf'.\n"), std::string::npos);

    display.shown[0].copyDetailsToClipboard();
    CString clip;
    getClipboardText(clip);
    EXPECT_EQ(clip, display.shown[0].details);
    // "Invalid file name '" has 19 characters, so index 19 is the euro sign. charAt counts
    // characters, not UTF-8 bytes, and the sign must come through the clipboard as one.
    EXPECT_EQ(clip.charAt(19), 0x20ACu);
}
