/*
 * Checks how CTextReaderLine cuts a file into lines in its different modes, and what it reports
 * for lines over the cap, a missing file and a failing read. The line tests go through readAll,
 * which writes the bytes to a new file, reads it to the end and returns Line records to compare.
 * The cap and error tests drive a reader by hand, because they look at its state after an error. A
 * null error means success, and take turns an error into its text lines.
 */
#include "Core/CTextReaderLine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

struct Line {
    std::u16string text;
    // What readLine reports as the last character: 10 when a line feed ended the line, 0 when the
    // text ended or the reader stopped.
    int32_t last;
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& line)
{
    os << "{";
    for (char16_t c : line.text) {
        // The stream keeps its number base, so each hex unit has to switch back to decimal, or a
        // last character of 10 would print as "a".
        if (c >= 0x20 && c < 0x7F)
            os << (char)c;
        else
            os << "\\u" << std::hex << (int)c << std::dec;
    }
    return os << ", " << line.last << "}";
}

// The UTF-16 units of a string.
std::u16string utf16Of(const CString& s)
{
    std::u16string out;
    for (int32_t i = 0; i < s.getLength(); ++i)
        out.push_back((char16_t)s.charAt(i));
    return out;
}

class TextReaderLineTest : public TempFolderTest {
protected:
    // A new file of the given bytes.
    std::string newFile(const std::string& contents)
    {
        // The counter gives each file of a test its own name (f0.txt, f1.txt), so a later readAll
        // does not write over an earlier file.
        return makeFile("f" + std::to_string(files++) + ".txt", contents);
    }

    // Every line up to the one that reports the last character 0.
    std::vector<Line> readAll(const std::string& contents, int32_t mode, std::vector<bool>* wide = nullptr)
    {
        CTextReaderLine reader;
        EXPECT_EQ(reader.open(CString::fromUtf8(newFile(contents)), mode), nullptr);
        std::vector<Line> lines;
        // Bounds the loop, so a reader that kept reporting 10 would fail the comparison instead of
        // hanging the test.
        for (int guard = 0; guard < 1000; ++guard) {
            CString line; // fresh, so its width comes from this line alone
            int32_t last = -1;
            EXPECT_EQ(reader.readLine(line, last), nullptr);
            lines.push_back({utf16Of(line), last});
            if (wide)
                wide->push_back(line.isWide());
            // The test comes after the push, so the closing line is part of the result even when
            // empty: "a\n" gives "a" with 10 and then "" with 0.
            if (last != 10)
                break;
        }
        return lines;
    }

    int files = 0;
};

TEST_F(TextReaderLineTest, LinesInEveryMode)
{
    using std::string;
    struct Case {
        const char* name;
        // Input with NUL bytes needs the string constructor with an explicit length; a plain
        // literal would be cut at its first NUL.
        string bytes;
        int32_t mode;
        std::vector<Line> lines;
    };
    // Characters are kept as 16-bit units, so U+1F600 comes back as 0xF600 from UTF-8 and 32-bit
    // input alike. Line ends are recognised before that cut: the 32-bit unit 0x0001000A becomes
    // 0x000A inside the line and does not end it. Byte order marks stay in the text as 0xFEFF.
    // Some literals are split, as in "\x0A" u"B", because a hex escape would otherwise swallow the
    // next letter.
    const Case cases[] = {
        {"LF and CR LF", "a\nbc\r\nd", 0, {{u"a", 10}, {u"bc", 10}, {u"d", 0}}},
        {"CR alone", "a\rb\rc\r", 0, {{u"abc", 0}}},
        {"final LF", "a\n", 0, {{u"a", 10}, {u"", 0}}},
        {"empty file", "", 0, {{u"", 0}}},
        {"NUL ends", string("ab\0cd\nef", 8), 0, {{u"ab", 0}}},
        {"BOM", "\xEF\xBB\xBFhi\nx", 0, {{u"\xFEFFhi", 10}, {u"x", 0}}},
        {"UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, {{u"\xE9\x20AC\xF600", 0}}},
        {"stray and 11111xxx bytes skipped", "a\x80\xBF\xF8" "b", 0, {{u"ab", 0}}},
        {"cut sequence at the end dropped", "a\xE2\x82", 0, {{u"a", 0}}},
        {"16-bit with mark", string("\xFF\xFEh\0\n\0i\0", 8), 1, {{u"\xFEFFh", 10}, {u"i", 0}}},
        {"16-bit trailing byte ignored", string("h\0\xAC\x20i", 5), 1, {{u"h\x20AC", 0}}},
        {"other modes read 16-bit", string("h\0i\0", 4), 7, {{u"hi", 0}}},
        {"32-bit", string("A\0\0\0\n\0\0\0\x00\xF6\x01\x00\r\0\0\0", 16), 2, {{u"A", 10}, {u"\xF600", 0}}},
        {"32-bit high bits", string("\x0A\0\x01\0B\0\0\0", 8), 2, {{u"\x0A" u"B", 0}}},
        {"8-bit", "\xE9\xFFz\r\nq", 3, {{u"\xE9\xFFz", 10}, {u"q", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.bytes, c.mode), c.lines);
    }
}

TEST_F(TextReaderLineTest, LineWidth)
{
    std::vector<bool> wide;
    // In 8-bit mode every byte is one character of at most 0xFF, so even the bytes of a UTF-8 euro
    // sign leave the line narrow. The fourth entry is the empty line after the final line feed.
    readAll("\xE9\xFF\n\xC3\xA9\n\xE2\x82\xAC\n", 3, &wide);
    EXPECT_EQ(wide, (std::vector<bool>{false, false, false, false}));
    wide.clear();
    // Decoded as UTF-8, 0xE9 still fits a narrow string, while 0x20AC and the mark 0xFEFF, which
    // stays in the line, need a wide one.
    readAll("\xC3\xA9\n\xE2\x82\xAC\n\xEF\xBB\xBF", 0, &wide);
    EXPECT_EQ(wide, (std::vector<bool>{false, true, true}));
}

TEST_F(TextReaderLineTest, LinesOfAnyLengthComeBackExact)
{
    // Length 0 leaves just "\r\n", which must give two empty lines, and 100000 characters run past
    // the 32768-byte buffer.
    for (size_t n : {0u, 39u, 40u, 41u, 80u, 81u, 100000u}) {
        SCOPED_TRACE(n);
        std::string text(n, 'x');
        std::vector<Line> lines = readAll(text + "\r\n" + text, 0);
        // Fatal on purpose: the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text.size(), n);
        EXPECT_EQ(lines[1].text.size(), n);
        EXPECT_EQ(lines[0].last, 10);
    }
}

// Characters cut by the 32768-byte buffer are read whole after the refill.
TEST_F(TextReaderLineTest, CharactersStraddlingTheBufferEnd)
{
    // The four-byte sequence starts offset bytes before the buffer end, so 1, 2 or 3 of its bytes
    // are in the first buffer and the rest arrive with the refill.
    for (int offset = 1; offset <= 3; ++offset) {
        SCOPED_TRACE(offset);
        std::string contents(32768 - offset, 'a');
        contents += "\xF0\x9F\x98\x80\xE2\x82\xAC\n\xC3\xA9";
        std::vector<Line> lines = readAll(contents, 0);
        ASSERT_EQ(lines.size(), 2u);
        // The seven bytes of the two long sequences become one unit each, hence the 2 added to the
        // run of "a".
        ASSERT_EQ(lines[0].text.size(), (size_t)(32768 - offset + 2));
        EXPECT_EQ(lines[0].text.substr(32768 - offset), u"\xF600\x20AC");
        EXPECT_EQ(lines[1], (Line{u"\xE9", 0}));
    }
    // Units read over several refills.
    std::string units;
    // 10000 units of four bytes make 40000 bytes, more than one buffer holds.
    for (int i = 0; i < 10000; ++i)
        units += std::string("x\0\0\0", 4);
    std::vector<Line> lines = readAll(units, 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::u16string(10000, u'x'));
}

TEST_F(TextReaderLineTest, ALineLongerThanTheCapIsRefusedWhole)
{
    const int32_t cap = 1 << 20; // the cap, in characters
    for (int32_t mode : {CTextReaderLine::kModeUtf8, CTextReaderLine::kMode8}) {
        SCOPED_TRACE(mode);
        // A line of exactly the cap reads; one more character is refused,
        // the line comes back empty and the file reads as ended.
        std::string contents = std::string((size_t)cap, 'a') + "\n" + std::string((size_t)cap + 1, 'b') + "\nafter\n";
        CTextReaderLine reader;
        ASSERT_EQ(reader.open(CString::fromUtf8(newFile(contents)), mode), nullptr);
        CString line;
        int32_t last = -1;
        // An empty list stands for no error.
        ASSERT_EQ(take(reader.readLine(line, last)), std::vector<std::string>{});
        EXPECT_EQ(line.getLength(), cap);
        EXPECT_EQ(last, 10);

        // A leftover value shows that the refusal clears the line rather than leaving it as it
        // was.
        line = "stale";
        EXPECT_EQ(take(reader.readLine(line, last)),
                  (std::vector<std::string>{"Line longer than 1048576 characters.",
                                            "/libtmb/Sources/Core/CTextReaderLine( 66 )"}));
        EXPECT_TRUE(line.isEmpty());
        EXPECT_EQ(last, 0);
        // The refusal is reported once. Later calls succeed with an empty line and 0, so the text
        // "after" is not reached.
        EXPECT_EQ(reader.readLine(line, last), nullptr);
        EXPECT_TRUE(line.isEmpty());
        EXPECT_EQ(last, 0);
    }
}

TEST_F(TextReaderLineTest, OpenAndReadErrors)
{
    CTextReaderLine reader;
    std::string missing = folder + "/missing.csv";
    // The message comes first, then the locations from the innermost outwards: the file reader
    // that failed, then the line reader that passed the error on.
    EXPECT_EQ(take(reader.open(CString::fromUtf8(missing), 0)),
              (std::vector<std::string>{"Unable to open file '" + missing + "' for reading (no such file, error 2, flags 0).",
                                        "/libtmb/Sources/Core/CFileReader( 44 )", "/libtmb/Sources/Core/CTextReaderLine( 39 )"}));
    // Both start with values that differ from the expected ones, so the checks below prove that
    // readLine writes them even with no file open.
    CString line("stale");
    int32_t last = 10;
    EXPECT_EQ(reader.readLine(line, last), nullptr); // never opened: nothing to read
    EXPECT_TRUE(line.isEmpty());
    EXPECT_EQ(last, 0);

    // Reading unmapped memory gives a system read error.
    ASSERT_EQ(reader.open(CString("/proc/self/mem"), 0), nullptr);
    // Opening this file succeeds and the failure appears at the first read, so the error has to
    // travel out through the line reader's own calls, each adding a location.
    std::vector<std::string> lines = take(reader.readLine(line, last));
    if (lines.empty())
        GTEST_SKIP() << "reading address 0 did not fail here";
    EXPECT_EQ(lines, (std::vector<std::string>{"Unable to read from file '/proc/self/mem' (input/output error, error 1117).",
                                               "/libtmb/Sources/Core/CFileReader( 125 )", "/libtmb/Sources/Core/CTextReaderLine( 168 )",
                                               "/libtmb/Sources/Core/CTextReaderLine( 101 )",
                                               "/libtmb/Sources/Core/CTextReaderLine( 62 )"}));
    EXPECT_EQ(last, 0);
}

} // namespace
