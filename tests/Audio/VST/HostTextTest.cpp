#include "Audio/VST/HostText.h"

#include "Core/CString.h"
#include "Core/CStringUtf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tmb;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEmoji = "\xF0\x9F\x8E\xB8"; // U+1F3B8

} // namespace

// The cutting rule for UTF-8 bytes: whole sequences only, as the strict
// decoder takes them; and what is taken of a text the host hands in: the
// same, less a sequence that the text's own end cuts short (a text that the
// room cuts goes on after it, so an ill-formed sequence before the room's
// end stays). The text lies in a buffer of its own size with no zero after
// it, so that a read past room + 1 bytes is caught by the address checker.
TEST(HostText, FitKeepsWholeSequencesWithinTheRoom)
{
    struct Case {
        const char* what;
        std::string text;
        int32_t room;
        int32_t fit;
        int32_t taken;
    };
    const Case cases[] = {
        {"short", "abc", 7, 3, 3},
        {"exactly the room", "abcdefg", 7, 7, 7},
        {"2-byte sequence ends the room", "abcde\xC3\xA9", 7, 7, 7},
        {"room ends inside a 2-byte sequence", "abcdef\xC3\xA9", 7, 6, 6},
        {"room ends inside a 3-byte sequence", "abcde\xE2\x82\xAC", 7, 5, 5},
        {"room ends after the lead of a 3-byte sequence", "abcdef\xE2\x82\xAC", 7, 6, 6},
        {"room ends inside a 4-byte sequence", "abcd" + kEmoji, 7, 4, 4},
        {"4-byte sequence ends the room", "abc" + kEmoji, 7, 7, 7},
        // An ill-formed sequence is one character of its own.
        {"ill-formed byte ends the room", "abcdef\xFF" "g", 7, 7, 7},
        {"lead without continuation ends the room", "abcdef\xE2x", 7, 7, 7},
        {"sequence cut short before the room ends", "abcde\xE2\x82x", 7, 7, 7},
        {"nothing fits", kEmoji, 3, 0, 0},
        {"empty", "", 7, 0, 0},
        // The text ends inside a sequence: not taken.
        {"text ends after the lead of a 2-byte sequence", "ab\xC3", 7, 3, 2},
        {"text ends inside a 3-byte sequence", "ab\xE2\x82", 7, 4, 2},
        {"text ends inside a 4-byte sequence", "ab\xF0\x9F\x8E", 7, 5, 2},
        {"text ends inside a sequence at the room", "abcd\xE2\x82", 6, 6, 4},
        // Ill-formed at the text's end, but no lead of a sequence cut short.
        {"lone continuation byte ends the text", "ab\x80", 7, 3, 3},
        {"overlong lead ends the text", "ab\xC0", 7, 3, 3},
        {"lead and a byte that does not continue it end the text", "ab\xE0\x80", 7, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t readable = std::min(c.text.size(), (size_t)c.room + 1);
        std::vector<char> bytes(c.text.begin(), c.text.begin() + (std::ptrdiff_t)readable);
        if (bytes.size() <= (size_t)c.room)
            bytes.push_back(0);
        EXPECT_EQ(hostTextFit(bytes.data(), c.room), c.fit);
        EXPECT_EQ(hostTextTake(bytes.data(), c.room), c.taken);
    }
}

// The framework string into a host buffer: whole characters as UTF-8 (a
// surrogate pair is one), U+FFFD for what UTF-8 cannot carry, zeros up to
// and including the byte at the room, nothing beyond.
TEST(HostText, WriteEncodesWholeCharactersAndFillsTheRoom)
{
    CString withZero = CString::fromUtf8("ab");
    withZero.resize(3, true);
    withZero.setCharAt(2, 'c');
    withZero.setCharAt(1, 0);
    CString loneHigh = CString::fromUtf8("ab\xC3\xA9");
    loneHigh.makeWide();
    loneHigh.setCharAt(1, 0xD800);
    struct Case {
        const char* what;
        CString text;
        int32_t room;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII", CString("abc"), 7, "abc"},
        {"8-bit text", CString("caf\xE9"), 7, "caf\xC3\xA9"},
        {"UTF-16 text", CString::fromUtf8("\xE2\x82\xAC" "5"), 7, "\xE2\x82\xAC" "5"},
        {"surrogate pair", CString::fromUtf8("abc" + kEmoji), 7, "abc" + kEmoji},
        {"room ends inside a surrogate pair", CString::fromUtf8("abcd" + kEmoji), 7, "abcd"},
        {"room ends inside a 2-byte sequence", CString::fromUtf8("abcdef\xC3\xA9"), 7, "abcdef"},
        {"room ends inside a 3-byte sequence", CString::fromUtf8("abcde\xE2\x82\xAC"), 7, "abcde"},
        {"byte kept from an ill-formed name", fromSystemPath("caf\xE9"), 7, "caf" + kFffd},
        {"lone surrogate", loneHigh, 7, "a" + kFffd + "\xC3\xA9"},
        {"zero character ends the text", withZero, 7, "a"},
        {"long text", CString::fromUtf8(std::string(300, 'x')), 23, std::string(23, 'x')},
        {"empty", CString(), 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[64];
        std::memset(buffer, 0x5A, sizeof buffer);
        writeHostText(buffer, c.text, c.room);
        EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.expected);
        for (int32_t i = (int32_t)c.expected.size(); i <= c.room; ++i)
            EXPECT_EQ(buffer[i], 0) << "padding at " << i;
        for (size_t i = (size_t)c.room + 1; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0x5A) << "written past the room at " << i;
    }
}
