/*
 * Pins down the byte form of integers and strings in the streams: a record is a 4-byte
 * little-endian length followed by UTF-8 text. What a RecordingStream collects is compared with
 * literal bytes and, in the round trips, read again by a CMemoryReader, so writer and reader are
 * held to one format. Failures come back as an error object, which take() turns into lines: the
 * message first, then an entry for each level that handed the error on. The tests also fix what a
 * failure leaves behind, namely the position, the target string and the bytes already written.
 */
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// The length counts encoded bytes, not characters: one e-acute, {0xC3, 0xA9}, becomes 02 00 00 00
// C3 A9.
Bytes record(const Bytes& text)
{
    Bytes out(4 + text.size());
    putInt32(out, 0, (int32_t)text.size());
    std::copy(text.begin(), text.end(), out.begin() + 4);
    return out;
}

// Tests append the figures of the failing read to this: the position before it, the bytes asked
// for and the size of the data. It is a std::string so that + works with the literals that follow
// it.
const std::string kReadEOF = "Premature end of memory resource while reading ";

} // namespace

TEST(CStreamString, Int32LittleEndian)
{
    // Four different bytes make a swapped order visible; FE FF FF FF is -2, which shows that the
    // sign bit arrives in the top byte.
    const Bytes in = {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF};
    CMemoryReader reader(in.data(), (int32_t)in.size());
    int32_t a = 0, b = 0;
    ASSERT_EQ(reader.readInt32(a), nullptr);
    ASSERT_EQ(reader.readInt32(b), nullptr);
    EXPECT_EQ(a, 0x12345678);
    EXPECT_EQ(b, -2);

    RecordingStream out;
    ASSERT_EQ(out.writeInt32(1), nullptr);
    ASSERT_EQ(out.writeInt32(-1), nullptr);
    ASSERT_EQ(out.writeInt32(INT32_MIN), nullptr);
    EXPECT_EQ(out.bytes, (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80}));
    EXPECT_EQ(out.writes, (std::vector<int32_t>{4, 4, 4})); // one write each
}

TEST(CStreamString, Int32Errors)
{
    // One byte less than an integer needs. The read fails as a whole at position 0, and the value
    // 77 shows that nothing was stored in the target.
    const Bytes in = {1, 2, 3};
    CMemoryReader reader(in.data(), 3);
    int32_t value = 77;
    EXPECT_EQ(take(reader.readInt32(value)),
              (Lines{kReadEOF + "(pos 0, count 4, size 3).", "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )",
                     "/libtmb/Sources/Audio/../Core/CInputStream( 123 )"}));
    EXPECT_EQ(value, 77);

    // The argument is the number of the write that fails, counted from 1. Here the first one does;
    // WriteErrors passes 2 to let the length through and fail on the text.
    RecordingStream out(1);
    EXPECT_EQ(take(out.writeInt32(5)),
              (Lines{"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Audio/../Core/COutputStream( 85 )"}));
}

TEST(CStreamString, BaseReadStreamedReadsTheFullCount)
{
    // A stream with only an exact read: readStreamed gets everything or fails.
    struct ExactOnly : CInputStream {
        // Both overrides forward to this reader. readStreamed is not overridden, so the calls
        // below run the base class version on top of the exact read.
        CMemoryReader inner;
        CError* consume(int32_t count) override { return inner.consume(count); }
        CError* read(void* destination, int32_t count) override { return inner.read(destination, count); }
    };
    const Bytes in = {1, 2, 3, 4, 5};
    ExactOnly stream;
    stream.inner.setData(in.data(), 5);
    uint8_t out[8] = {};
    int32_t count = 3;
    ASSERT_EQ(stream.readStreamed(out, count), nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out[2], 3);
    count = 3;
    // Position 3 plus 3 bytes would be 6, past the size of 5. The two bytes that remain are not
    // handed out as a short read, and count keeps the requested value.
    EXPECT_EQ(take(stream.readStreamed(out, count)),
              (Lines{kReadEOF + "(pos 3, count 3, size 5).", "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )"}));
    EXPECT_EQ(count, 3);
}

// Characters to bytes, and back to the same characters in the same width.
TEST(CStreamString, WriteAndReadBack)
{
    struct Case {
        const char* name;
        CString text;
        Bytes utf8;
        // Kept apart from text because some strings do not return as they went: lone surrogates
        // come back as U+FFFD, and characters after a NUL are lost. Its width is compared too, so
        // e-acute has to come back narrow.
        CString readBack;
    };
    const CString euroA = stringOf({0x20AC, 'A'}, true);
    // The pair D83D DE00 stands for 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, hence the four bytes
    // F0 9F 98 80 instead of three for each half. A surrogate without its partner costs three
    // bytes, EF BF BD, so the lone surrogates row has a length of 7.
    const Case cases[] = {
        {"empty", CString(), {}, CString()},
        {"ascii", CString("abc"), {0x61, 0x62, 0x63}, CString("abc")},
        {"e-acute 8-bit", stringOf({0xE9}, false), {0xC3, 0xA9}, stringOf({0xE9}, false)},
        {"8-bit range ends", stringOf({0x7F, 0x80, 0xFF}, false), {0x7F, 0xC2, 0x80, 0xC3, 0xBF},
         stringOf({0x7F, 0x80, 0xFF}, false)},
        {"euro", stringOf({0x20AC}, true), {0xE2, 0x82, 0xAC}, stringOf({0x20AC}, true)},
        {"two and three bytes", stringOf({0x7FF, 0x800, 0xFFFF}, true),
         {0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}, stringOf({0x7FF, 0x800, 0xFFFF}, true)},
        {"a pair is one character", stringOf({0xD83D, 0xDE00, 'A'}, true), {0xF0, 0x9F, 0x98, 0x80, 0x41},
         stringOf({0xD83D, 0xDE00, 'A'}, true)},
        {"lone surrogates", stringOf({0xDE00, 'A', 0xD83D}, true), {0xEF, 0xBF, 0xBD, 0x41, 0xEF, 0xBF, 0xBD},
         stringOf({0xFFFD, 'A', 0xFFFD}, true)},
        {"stops at NUL", stringOf({'a', 0, 'b'}, false), {0x61}, CString("a")},
        {"euro then ascii", euroA, {0xE2, 0x82, 0xAC, 0x41}, euroA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream out;
        ASSERT_EQ(out.writeString(c.text), nullptr);
        EXPECT_EQ(out.bytes, record(c.utf8));

        CMemoryReader reader(out.bytes.data(), (int32_t)out.bytes.size());
        // Old contents in the target would show up in the comparison if the read appended or left
        // characters behind.
        CString back("old contents");
        ASSERT_EQ(reader.readString(back), nullptr);
        EXPECT_EQ(unitsOf(back), unitsOf(c.readBack));
        EXPECT_EQ(back.isWide(), c.readBack.isWide());
        // Ending exactly at the size proves that the length written matches the number of text
        // bytes that follow it.
        EXPECT_EQ(positionOf(reader), out.bytes.size());
    }
}

// Decoding of bytes no writer of ours produces: they are kept (each byte of
// an ill-formed sequence as U+DC00 + byte), so that the record writes back
// as it was read.
TEST(CStreamString, ReadDecoding)
{
    struct Case {
        const char* name;
        Bytes text;
        std::vector<uint32_t> units;
        // A kept byte becomes a unit from 0xDC80 to 0xDCFF, which needs 16 bits. A single bad byte
        // therefore makes the whole string wide.
        bool wide;
    };
    // 40 letters and then 0xF0 as the last byte, a lead that announces three more. It has to come
    // back as 0xDC00 + 0xF0 = 0xDCF0.
    Bytes longCut(41, 'a');
    longCut[40] = 0xF0; // a lead byte cut by the end, in a heap-read text
    Bytes longCutTwo(42, 'a');
    longCutTwo[40] = 0xE2;
    longCutTwo[41] = 0x82;
    std::vector<uint32_t> cutUnits(40, 'a');
    // The copy is taken before the next line adds a unit, so both expectations start from the same
    // 40 letters and get their own ending.
    std::vector<uint32_t> cutUnitsTwo = cutUnits;
    cutUnits.push_back(0xDCF0);
    cutUnitsTwo.insert(cutUnitsTwo.end(), {0xDCE2, 0xDC82});
    // The overlong zero C0 80 does not end the text as a real zero byte does; it is kept as DCC0
    // DC80. ED A0 80 would decode to the surrogate D800, so its three bytes are kept one by one as
    // well.
    const Case cases[] = {
        {"4-byte sequence: a pair", {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}, true},
        {"cut 2-byte lead", {'a', 0xC3}, {'a', 0xDCC3}, true},
        {"cut 3-byte lead", {'a', 0xE2, 0x82}, {'a', 0xDCE2, 0xDC82}, true},
        {"cut 4-byte lead", {'a', 0xF0, 0x9F, 0x98}, {'a', 0xDCF0, 0xDC9F, 0xDC98}, true},
        {"stray continuation", {0x80, 'b'}, {0xDC80, 'b'}, true},
        {"invalid leads", {0xF8, 0xFF, 'c'}, {0xDCF8, 0xDCFF, 'c'}, true},
        {"embedded zero ends", {'a', 0, 'b'}, {'a'}, false},
        {"overlong zero", {'x', 0xC0, 0x80, 'y'}, {'x', 0xDCC0, 0xDC80, 'y'}, true},
        {"Latin-1 before ASCII", {'c', 0xE9, '/', 0x41}, {'c', 0xDCE9, '/', 0x41}, true},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, {0xDCED, 0xDCA0, 0xDC80}, true},
        {"wide after narrow", {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, {'a', 0xE9, 0x20AC}, true},
        {"long text cut at the end", longCut, cutUnits, true},
        {"long text cut in a sequence", longCutTwo, cutUnitsTwo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = record(c.text);
        in.push_back(0x99); // the next record must stay unread
        CMemoryReader reader(in.data(), (int32_t)in.size());
        CString out;
        ASSERT_EQ(reader.readString(out), nullptr);
        EXPECT_EQ(unitsOf(out), c.units);
        EXPECT_EQ(out.isWide(), c.wide);
        EXPECT_EQ(positionOf(reader), in.size() - 1); // the whole text is consumed
        // Written back, the record is the one read, byte for byte.
        const Bytes text(c.text.begin(), std::find(c.text.begin(), c.text.end(), 0));
        // The expected text stops at the first zero byte, as the string does: {'a', 0, 'b'} is
        // read with length 3 but written back with length 1. In the other rows std::find returns
        // the end and the text is complete.
        RecordingStream written;
        ASSERT_EQ(written.writeString(out), nullptr);
        EXPECT_EQ(written.bytes, record(text));
    }
}

TEST(CStreamString, ReadKeepsWideStorage)
{
    const Bytes in = record({'h', 'i'});
    CMemoryReader reader(in.data(), (int32_t)in.size());
    // A target that is already wide stays wide even though "hi" would fit in 8 bits. With a narrow
    // target, as in WriteAndReadBack, the width follows the text.
    CString out = stringOf({0x20AC}, true);
    ASSERT_EQ(reader.readString(out), nullptr);
    EXPECT_TRUE(out.isWide());
    EXPECT_EQ(out.toUtf8(), "hi");
}

TEST(CStreamString, ReadLengthLimits)
{
    // Zero and negative lengths: empty, only the length is consumed.
    for (int32_t length : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(length);
        // The length is split by hand, lowest byte first; -1 gives four bytes of 0xFF. The 'z'
        // behind it must stay unread, which the position of 4 confirms.
        Bytes in = {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16), (uint8_t)(length >> 24), 'z'};
        CMemoryReader reader(in.data(), (int32_t)in.size());
        CString out("x");
        ASSERT_EQ(reader.readString(out), nullptr);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(positionOf(reader), 4u);
    }

    // 61440 bytes is the last length accepted, and 61441 below is the first one refused.
    Bytes longest = record(Bytes(61440, 'a'));
    CMemoryReader reader(longest.data(), (int32_t)longest.size());
    CString out;
    ASSERT_EQ(reader.readString(out), nullptr);
    EXPECT_EQ(out.getLength(), 61440);

    Bytes tooLong = record(Bytes(61441, 'a'));
    CMemoryReader tooLongReader(tooLong.data(), (int32_t)tooLong.size());
    out = "stale";
    // The length is judged before any text is read: the position stays at 4, right behind the
    // length, and the stale text is gone.
    EXPECT_EQ(take(tooLongReader.readString(out)),
              (Lines{"String length 61441 too long in readString().", "/libtmb/Sources/Core/CInputStream( 152 )"}));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(positionOf(tooLongReader), 4u);
}

TEST(CStreamString, ReadErrorsLeaveStringEmpty)
{
    const Bytes shortLength = {5, 0, 0};
    CMemoryReader lengthReader(shortLength.data(), 3);
    CString out("stale");
    // The error rises through readInt32 into readString, and each adds its entry, so there is one
    // entry more than for a plain integer read.
    EXPECT_EQ(take(lengthReader.readString(out)),
              (Lines{kReadEOF + "(pos 0, count 4, size 3).", "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )",
                     "/libtmb/Sources/Audio/../Core/CInputStream( 123 )", "/libtmb/Sources/Core/CInputStream( 148 )"}));
    EXPECT_TRUE(out.isEmpty());

    for (int32_t length : {5, 100}) { // stack and heap text buffers
        SCOPED_TRACE(length);
        Bytes shortText = record(Bytes(2, 'a'));
        // Only the lowest length byte is replaced, so the record claims 5 or 100 bytes while
        // holding 2. Its total size is 4 + 2 = 6, and the text read fails at position 4.
        shortText[0] = (uint8_t)length;
        CMemoryReader textReader(shortText.data(), (int32_t)shortText.size());
        out = "stale";
        EXPECT_EQ(take(textReader.readString(out)),
                  (Lines{kReadEOF + "(pos 4, count " + std::to_string(length) + ", size 6).",
                         "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Core/CInputStream( 166 )"}));
        EXPECT_TRUE(out.isEmpty());
    }
}

TEST(CStreamString, WriteRefusesWhatNoReaderAccepts)
{
    // 20480 euro signs are 61440 bytes: the longest string a reader takes.
    CString longest;
    // Widening comes first: 0x20AC needs 16-bit units, and the resize then makes room for that
    // width. Nothing has to be kept, since the loop sets every character.
    longest.makeWide();
    longest.resize(20480, false);
    for (int32_t i = 0; i < 20480; ++i)
        longest.setCharAt(i, 0x20AC);
    RecordingStream out;
    ASSERT_EQ(out.writeString(longest), nullptr);
    ASSERT_EQ(out.bytes.size(), 4u + 61440u);
    CMemoryReader reader(out.bytes.data(), (int32_t)out.bytes.size());
    CString back;
    ASSERT_EQ(reader.readString(back), nullptr);
    EXPECT_TRUE(back == longest);

    // One byte more fails and writes nothing at all.
    CString tooLong(longest);
    // The limit applies to encoded bytes. This string has just 20481 characters, but 61440 + 1
    // bytes.
    tooLong.append(CString("a"));
    RecordingStream refused;
    EXPECT_EQ(take(refused.writeString(tooLong)),
              (Lines{"String length 61441 too long in writeString().", "/libtmb/Sources/Core/COutputStream( 131 )"}));
    // No write was even attempted, so the length is checked before the prefix goes out and the
    // stream holds no half record.
    EXPECT_EQ(refused.calls, 0);

    // Characters after a NUL are not written and do not count.
    CString cut("abc");
    cut.setCharAt(1, 0);
    CString padded(cut);
    // The string is now 'a', NUL, 'c' and 70000 letters. Its full length is beyond the limit, yet
    // only the one byte before the NUL is measured and written.
    padded.append(CString(std::string(70000, 'x').c_str()));
    RecordingStream ok;
    ASSERT_EQ(ok.writeString(padded), nullptr);
    EXPECT_EQ(ok.bytes, record({'a'}));
}

TEST(CStreamString, WriteErrors)
{
    // writeString issues the length as its first write and the text as its second, so 1 and 2 hit
    // the two stages and yield different entries.
    RecordingStream lengthFails(1);
    EXPECT_EQ(take(lengthFails.writeString(CString("abc"))),
              (Lines{"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Audio/../Core/COutputStream( 85 )",
                     "/libtmb/Sources/Core/COutputStream( 141 )"}));

    RecordingStream textFails(2);
    EXPECT_EQ(take(textFails.writeString(CString("abc"))),
              (Lines{"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Core/CMemoryWriteBuffer( 121 )",
                     "/libtmb/Sources/Core/COutputStream( 144 )"}));
    EXPECT_EQ(textFails.bytes, (Bytes{3, 0, 0, 0})); // what was written stays

    // writeText has no length prefix; its first write is already the text.
    RecordingStream plainFails(1);
    EXPECT_EQ(take(plainFails.writeText(CString("abc"), true)),
              (Lines{"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Core/COutputStream( 162 )"}));
}

TEST(CStreamString, WriteText)
{
    struct Case {
        const char* name;
        CString text;
        bool terminator;
        Bytes bytes;
    };
    // With a terminator, a text that has a NUL inside gets exactly one zero: {'a', 0, 'b'} gives
    // 61 00. Nothing after the NUL goes out in either mode.
    const Case cases[] = {
        {"plain", CString("ab"), false, {0x61, 0x62}},
        {"terminated", CString("ab"), true, {0x61, 0x62, 0}},
        {"empty terminated", CString(), true, {0}},
        {"empty", CString(), false, {}},
        {"embedded NUL terminated", stringOf({'a', 0, 'b'}, false), true, {0x61, 0}},
        {"embedded NUL", stringOf({'a', 0, 'b'}, false), false, {0x61}},
        {"wide", stringOf({0xE9, 0x20AC}, true), false, {0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream out;
        ASSERT_EQ(out.writeText(c.text, c.terminator), nullptr);
        EXPECT_EQ(out.bytes, c.bytes);
    }
}

// The 128-byte staging buffer goes out when full, or before a multi-byte
// character when fewer than 4 bytes of room remain.
TEST(CStreamString, WriteTextStaging)
{
    struct Case {
        const char* name;
        CString text;
        bool terminator;
        // Sizes of the single writes in order, which reveal when the staging buffer was emptied.
        std::vector<int32_t> writes;
    };
    CString full(std::string(128, 'a').c_str());
    CString fullTerminated(full);
    CString longer(std::string(200, 'a').c_str());
    // 125 letters leave 3 bytes free. The euro sign would just fit, but the test for room asks for
    // 4, the longest form, so the buffer goes out first: 125, then 3. With 124 letters there are 4
    // bytes free and everything leaves in one write of 127.
    CString nearlyFull(std::string(125, 'a').c_str());
    nearlyFull.makeWide();
    CString euroAfter(nearlyFull);
    euroAfter.append(stringOf({0x20AC}, true));
    CString roomForEuro(std::string(124, 'a').c_str());
    roomForEuro.append(stringOf({0x20AC}, true));
    const Case cases[] = {
        {"exactly full", full, false, {128}},
        {"full then terminator", fullTerminated, true, {128, 1}},
        {"longer", longer, false, {128, 72}},
        {"three bytes of room", euroAfter, false, {125, 3}},
        {"four bytes of room", roomForEuro, false, {127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream out;
        ASSERT_EQ(out.writeText(c.text, c.terminator), nullptr);
        EXPECT_EQ(out.writes, c.writes);
    }
}
