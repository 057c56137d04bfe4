/*
 * Holds the string class to its rules, from storage up to creating folders. A string keeps its
 * characters in 8-bit or 16-bit units, inline while they fit and otherwise in a heap block, and
 * most tables check text, width and terminator together because an operation may change any of
 * them. UTF-8 is decoded in two ways: as text, where ill-formed input becomes U+FFFD, and as a
 * system path, where each bad byte is kept so that it can be written back. The number, search,
 * split and replace tables run mainly on edge values. The folder tests work on the real file
 * system below a test folder.
 */
#include "Core/CString.h"
#include "Core/CStringUtf8.h"

#include "Core/CSmallArray.h"
#include "Core/CStringArray.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tmb;
using namespace tmbtest;

namespace {

// The terminator after the last character, in the string's width.
uint32_t terminatorOf(const CString& s)
{
    // The index counts characters, so the accessor has to match the width: units() steps by 16
    // bits, bytes() by 8. Reading at getLength() is allowed because the storage has a terminator
    // behind the last character.
    return s.isWide() ? s.units()[s.getLength()] : s.bytes()[s.getLength()];
}

// Bytes copied into a heap block of exactly their size, so reading past the
// end is caught by the address sanitizer.
struct ExactBytes {
    std::unique_ptr<char[]> block;
    int64_t size;
    // An empty input still gets a block of one byte, so the pointer is valid, while size stays 0
    // and nothing is copied.
    explicit ExactBytes(const std::vector<uint8_t>& bytes)
        : block(new char[bytes.empty() ? 1 : bytes.size()]), size((int64_t)bytes.size())
    {
        if (!bytes.empty())
            std::memcpy(block.get(), bytes.data(), bytes.size());
    }
};

// ---------------------------------------------------------------------------
// Storage

TEST(CStringStorage, InlineLimitsAndFirstHeapBlock)
{
    struct Case {
        int32_t length;
        bool wide;
        bool inlineAfter;
        int32_t capacity; // heap block size, when not inline
    };
    // The inline storage is 36 bytes including the terminator. Narrow, 35 + 1 fits, and 36 + 1 =
    // 37 goes to the heap with 8 characters to spare: 45. Wide, 17 * 2 + 2 = 36 fits, and 18 * 2 +
    // 2 = 38 becomes 38 + 16 = 54.
    const Case cases[] = {
        {0, false, true, 0},   {35, false, true, 0}, {36, false, false, 45},
        {17, true, true, 0},   {18, true, false, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " wide " << c.wide);
        CString s;
        // The width is chosen before the resize because it decides how many bytes a character
        // takes.
        if (c.wide)
            s.makeWide();
        s.resize(c.length, false);
        EXPECT_EQ(s.isInline(), c.inlineAfter);
        if (!c.inlineAfter) {
            EXPECT_EQ(s.getCapacity(), c.capacity);
        }
        EXPECT_EQ(s.getLength(), c.length);
        EXPECT_EQ(terminatorOf(s), 0u);
    }
}

TEST(CStringStorage, HeapBlockShrinksOnlyAtTwiceTheNeedAndIsKeptForLife)
{
    // A block is replaced when it is too small, or when it is at least twice what is needed.
    // Growing adds room for 8 more characters and shrinking is exact, so small changes in length
    // do not reallocate each time.
    CString s;
    s.resize(36, false); // 45 bytes
    ASSERT_EQ(s.getCapacity(), 45);
    s.resize(30, false); // need 31: 45 < 62, stays
    EXPECT_EQ(s.getCapacity(), 45);
    s.resize(20, false); // need 21: 45 >= 42, shrinks exactly
    EXPECT_EQ(s.getCapacity(), 21);
    EXPECT_FALSE(s.isInline());
    // Need 1: 21 >= 2, so the block shrinks to a single byte that holds the terminator.
    s.resize(0, false);
    EXPECT_EQ(s.getCapacity(), 1);
    EXPECT_FALSE(s.isInline()); // never back to the inline storage
    EXPECT_EQ(terminatorOf(s), 0u);
    s.resize(21, false); // need 22 > 1: grows to need + 8
    EXPECT_EQ(s.getCapacity(), 30);

    // Capacity is counted in bytes for wide strings too: 18 characters need 18 * 2 + 2 = 38, and
    // the 8 spare characters add 16.
    CString w;
    w.makeWide();
    w.resize(18, false); // need 38 -> 54
    w.resize(40, false); // need 82 -> 98
    EXPECT_EQ(w.getCapacity(), 98);
    w.resize(20, false); // need 42: 98 >= 84, shrinks exactly
    EXPECT_EQ(w.getCapacity(), 42);
}

TEST(CStringStorage, KeepPreservesTextAcrossMovesAndShrinks)
{
    CString s("0123456789abcdefghijklmnopqrstuvwxy"); // 35, inline
    ASSERT_TRUE(s.isInline());
    // 35 characters fill the inline storage completely, so this resize has to move the text into a
    // block of 51 + 8 = 59 bytes. Only the first 35 characters are compared, since the added ones
    // have no defined content here.
    s.resize(50, true);
    ASSERT_FALSE(s.isInline());
    EXPECT_EQ(std::memcmp(s.bytes(), "0123456789abcdefghijklmnopqrstuvwxy", 35), 0);
    s.resize(10, true); // shrinks the block: the first characters survive
    EXPECT_EQ(s.getCapacity(), 11);
    EXPECT_EQ(s.toLatin1(), "0123456789");

    // Without keep a block that stays leaves the characters below n alone.
    CString t("abcdefghij");
    // The string is short and stays where it is, so dropping the end leaves "abcd" in place even
    // though keep is false.
    t.resize(4, false);
    EXPECT_EQ(t.toLatin1(), "abcd");
}

TEST(CStringStorage, MakeWideAndNarrow)
{
    CString s("abcdefghijklmnopqrst"); // 20 characters inline
    s.makeWide();                     // need 42 > 36
    EXPECT_FALSE(s.isInline());
    // Widening takes exactly 20 * 2 + 2 = 42 bytes, without the 8 spare characters that a growing
    // resize adds.
    EXPECT_EQ(s.getCapacity(), 42);
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(s.toLatin1(), "abcdefghijklmnopqrst");
    EXPECT_EQ(terminatorOf(s), 0u);

    CString small("abc");
    small.makeWide(); // need 8 stays inline
    EXPECT_TRUE(small.isInline());
    EXPECT_EQ(unitsOf(small), (Units{'a', 'b', 'c'}));

    // Narrowing can lose information: 0x1E9 turns into 0xE9, which is a different character.
    CString w = stringOf({0x41, 0x1E9, 0xFF}, true);
    w.makeNarrow(); // low 8 bits of every unit
    EXPECT_FALSE(w.isWide());
    EXPECT_EQ(unitsOf(w), (Units{0x41, 0xE9, 0xFF}));
    EXPECT_EQ(terminatorOf(w), 0u);
}

TEST(CStringStorage, AppendingOneByOneReallocatesAtMostEveryEightCharacters)
{
    CString s;
    CString one("x");
    int moves = 0;
    // A capacity no block can have, so that the step from inline storage to the first block counts
    // as a move.
    int32_t lastCapacity = -1;
    for (int i = 0; i < 200; ++i) {
        s.append(one);
        if (!s.isInline() && s.getCapacity() != lastCapacity) {
            ++moves;
            lastCapacity = s.getCapacity();
        }
    }
    EXPECT_EQ(s.getLength(), 200);
    // 35 characters fit inline, and each growth leaves room for 8 more. For 200 characters the
    // bound is 165 / 8 + 1 = 21 moves.
    EXPECT_LE(moves, (200 - 35) / 8 + 1);
    EXPECT_EQ(s.toLatin1(), std::string(200, 'x'));
}

// ---------------------------------------------------------------------------
// Assignment and appending

TEST(CStringAssign, TakesWidthAndTextOfTheSource)
{
    CString narrowLong(std::string(40, 'n').c_str());
    CString wideShort = stringOf({0x100, 'b'}, true);
    CString target = narrowLong;
    EXPECT_EQ(target, narrowLong);
    // The copy takes over the source's width. The heap block left from the 40 characters is reused
    // and not given up for inline storage, although two wide characters would fit there.
    target = wideShort;
    EXPECT_TRUE(target.isWide());
    EXPECT_EQ(unitsOf(target), (Units{0x100, 'b'}));
    EXPECT_FALSE(target.isInline()); // its block stays
    target = narrowLong;
    EXPECT_FALSE(target.isWide());
    EXPECT_EQ(target.toLatin1(), std::string(40, 'n'));

    // A wide source with characters below 256 stays wide in the copy.
    CString w = wideOf("abc");
    CString copy(w);
    EXPECT_TRUE(copy.isWide());
    EXPECT_EQ(copy, w);
}

TEST(CStringAssign, SelfAssignAndSelfAppend)
{
    // Length 5 stays inline even when doubled, 30 starts inline and moves to the heap as it grows
    // to 60, and 50 is on the heap from the start. In an append to itself the source lies in the
    // storage that may be replaced, so the old text must remain readable until it is copied.
    for (int32_t length : {5, 30, 50}) {
        SCOPED_TRACE(length);
        std::string text;
        for (int32_t i = 0; i < length; ++i)
            text += (char)('a' + i % 26);
        CString s(text.c_str());
        CString& alias = s;
        s = alias;
        EXPECT_EQ(s.toLatin1(), text);
        s.append(s);
        EXPECT_EQ(s.toLatin1(), text + text);

        CString w(text.c_str());
        w.makeWide();
        // A character that needs 16 bits marks the start of the text; after the append it must
        // appear again at index length, where the second copy begins.
        w.setCharAt(0, 0x3A9);
        w.append(w);
        ASSERT_EQ(w.getLength(), 2 * length);
        EXPECT_EQ(w.charAt(length), 0x3A9u);
        EXPECT_EQ(w.charAt(2 * length - 1), (uint32_t)text.back());
    }
}

TEST(CStringAssign, AppendWidensByValue)
{
    CString s("ab");
    s.append(stringOf({0x263A}, true));
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(unitsOf(s), (Units{'a', 'b', 0x263A}));
    // The byte 0xE9 has to arrive as the unit 0x00E9. If it were taken as a signed char and
    // extended, it would become 0xFFE9.
    s.append(CString("\xE9"));
    EXPECT_EQ(unitsOf(s), (Units{'a', 'b', 0x263A, 0xE9}));

    CString t("x");
    t.append(wideOf("")); // an empty wide string still widens
    EXPECT_TRUE(t.isWide());
    EXPECT_EQ(t.toLatin1(), "x");
}

TEST(CStringAssign, AssignCStrNullAndOwnText)
{
    CString s = stringOf({0x400, 'a'}, true);
    // Null counts as an empty text. The width is reset as well, so a wide string becomes narrow.
    s.assignCStr(nullptr);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(s.isWide());

    CString own("0123456789012345678901234567890123456789xyz");
    // The source pointer lies 40 bytes into the string's own heap block. Three characters need far
    // less than that block offers, so the block may be replaced; the text must be copied out
    // before the old storage goes.
    own.assignCStr((const char*)own.bytes() + 40);
    EXPECT_EQ(own.toLatin1(), "xyz");
    CString inl("hello world");
    // The same with inline storage: "world" starts at offset 6 and moves to offset 0 of the same
    // bytes.
    inl = (const char*)inl.bytes() + 6;
    EXPECT_EQ(inl.toLatin1(), "world");
}

TEST(CStringAssign, MoveTakesTheBlockAndLeavesAnEmptyString)
{
    CString a(std::string(60, 'q').c_str());
    const uint8_t* block = a.bytes();
    // 60 characters are on the heap, so the move can hand over the block itself, which the
    // unchanged address proves. The source has to let go of it and fall back to empty inline
    // storage, or two strings would own one block. It stays usable, as the assignment below shows.
    CString b(static_cast<CString&&>(a));
    EXPECT_EQ(b.bytes(), block);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_TRUE(a.isInline());
    a = CString("again");
    EXPECT_EQ(a.toLatin1(), "again");
}

TEST(CStringAssign, HeapObjectsComeFromThePoolAndDeleteThemselves)
{
    // A class number of 0 or more shows that the object lies in the pool. destroyAndDelete ends
    // both the object and its memory, whether it came from newPooled or from plain new, so no
    // delete follows and the pointer is dead afterwards.
    CString* s = newPooled<CString>(CString(std::string(50, 'z').c_str()));
    EXPECT_GE(memoryClassOf(s), 0);
    s->destroyAndDelete();
    CString* t = new CString("short");
    t->destroyAndDelete();
}

TEST(CStringAssign, EmptyStringIsEmptyNarrowInline)
{
    EXPECT_TRUE(emptyString.isEmpty());
    EXPECT_FALSE(emptyString.isWide());
    EXPECT_TRUE(emptyString.isInline());
    EXPECT_EQ(terminatorOf(emptyString), 0u);
}

// ---------------------------------------------------------------------------
// UTF-8 decoding

struct Utf8Case {
    const char* what;
    std::vector<uint8_t> input;
    Units units; // decoded as text: U+FFFD for each ill-formed sequence
    Units kept;  // decoded as a path: U+DC00 + byte for each of its bytes
};

// Besides shortening the table, this value marks the rows with ill-formed input: DecodingTable
// skips the byte-for-byte check of the text form when it finds it. A row with valid text must
// therefore not contain U+FFFD.
constexpr uint32_t R = 0xFFFD;

// Every input ends with its terminator; the sized decoding is given the
// bytes before it.
const Utf8Case kUtf8Cases[] = {
    {"two-byte letters", {0x47, 0x72, 0xC3, 0xBC, 0xC3, 0x9F, 0x00}, {71, 114, 252, 223}, {71, 114, 252, 223}},
    {"three bytes", {0x41, 0xE2, 0x82, 0xAC, 0x00}, {0x41, 0x20AC}, {0x41, 0x20AC}},
    {"four bytes: a surrogate pair", {0xF0, 0x9F, 0x8E, 0xB5, 0x00}, {0xD83C, 0xDFB5}, {0xD83C, 0xDFB5}},
    {"the largest of each length", {0x7F, 0xDF, 0xBF, 0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF, 0x00},
     {0x7F, 0x7FF, 0xFFFF, 0xDBFF, 0xDFFF}, {0x7F, 0x7FF, 0xFFFF, 0xDBFF, 0xDFFF}},
    {"the smallest of each length", {0xC2, 0x80, 0xE0, 0xA0, 0x80, 0xF0, 0x90, 0x80, 0x80, 0x00},
     {0x80, 0x800, 0xD800, 0xDC00}, {0x80, 0x800, 0xD800, 0xDC00}},
    {"next to the surrogates", {0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0x00}, {0xD7FF, 0xE000}, {0xD7FF, 0xE000}},
    {"8-bit characters before a wide one", {0xC3, 0xA9, 0xC4, 0x80, 0x61, 0x00}, {0xE9, 0x100, 0x61},
     {0xE9, 0x100, 0x61}},
    {"lone continuation bytes", {0x41, 0x80, 0x42, 0xBF, 0x8F, 0x43, 0x00}, {0x41, R, 0x42, R, R, 0x43},
     {0x41, 0xDC80, 0x42, 0xDCBF, 0xDC8F, 0x43}},
    {"bytes that start nothing", {0xF5, 0xF8, 0xFE, 0xFF, 0x63, 0x00}, {R, R, R, R, 0x63},
     {0xDCF5, 0xDCF8, 0xDCFE, 0xDCFF, 0x63}},
    {"overlong zero", {0x41, 0xC0, 0x80, 0x42, 0x00}, {0x41, R, R, 0x42}, {0x41, 0xDCC0, 0xDC80, 0x42}},
    {"overlong slash, two bytes", {0xC1, 0xAF, 0x00}, {R, R}, {0xDCC1, 0xDCAF}},
    {"overlong slash, three bytes", {0xE0, 0x80, 0xAF, 0x00}, {R, R, R}, {0xDCE0, 0xDC80, 0xDCAF}},
    {"overlong slash, four bytes", {0xF0, 0x80, 0x80, 0xAF, 0x00}, {R, R, R, R},
     {0xDCF0, 0xDC80, 0xDC80, 0xDCAF}},
    {"encoded high surrogate", {0xED, 0xA0, 0x80, 0x00}, {R, R, R}, {0xDCED, 0xDCA0, 0xDC80}},
    {"encoded low surrogate", {0x61, 0xED, 0xB3, 0xA9, 0x62, 0x00}, {0x61, R, R, R, 0x62},
     {0x61, 0xDCED, 0xDCB3, 0xDCA9, 0x62}},
    {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80, 0x00}, {R, R, R, R}, {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
    {"Latin-1 lead byte before ASCII", {0x63, 0x61, 0x66, 0xE9, 0x2F, 0x73, 0x61, 0x00},
     {0x63, 0x61, 0x66, R, 0x2F, 0x73, 0x61}, {0x63, 0x61, 0x66, 0xDCE9, 0x2F, 0x73, 0x61}},
    {"two-byte lead before ASCII", {0xC3, 0x41, 0x00}, {R, 0x41}, {0xDCC3, 0x41}},
    {"four-byte lead before a lead", {0xF0, 0xC3, 0xA9, 0x00}, {R, 0xE9}, {0xDCF0, 0xE9}},
    {"three bytes cut by ASCII", {0xE2, 0x82, 0x41, 0x00}, {R, 0x41}, {0xDCE2, 0xDC82, 0x41}},
    {"four bytes cut by ASCII", {0xF0, 0x9F, 0x8E, 0x41, 0x00}, {R, 0x41}, {0xDCF0, 0xDC9F, 0xDC8E, 0x41}},
    {"cut by the end: two bytes", {0x41, 0xC3, 0x00}, {0x41, R}, {0x41, 0xDCC3}},
    {"cut by the end: three bytes", {0x41, 0xE2, 0x82, 0x00}, {0x41, R}, {0x41, 0xDCE2, 0xDC82}},
    {"cut by the end: four bytes", {0x41, 0xF0, 0x9F, 0x8E, 0x00}, {0x41, R}, {0x41, 0xDCF0, 0xDC9F, 0xDC8E}},
    {"empty", {0x00}, {}, {}},
};

TEST(CStringUtf8, DecodingTable)
{
    // One U+FFFD replaces the longest start of a sequence that could still have become valid: E2
    // 82 before 'A' gives one. E0 80 cannot start any valid sequence, so in E0 80 AF each byte is
    // replaced by itself, which gives three. As a path, both keep every byte.
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.what);
        ExactBytes bytes(c.input);
        // Width follows the decoded characters, not the number of bytes: C3 BC is two bytes but
        // the unit 0xFC, so that row stays narrow. One unit above 255 makes the whole string wide.
        const bool wide = std::any_of(c.units.begin(), c.units.end(), [](uint32_t u) { return u > 255; });
        CString s(std::string(50, '#').c_str()); // old text and width are discarded
        // Starting wide shows that assignUtf8 picks the width anew and returns to narrow when all
        // characters fit, unlike readString, which keeps a wide target wide.
        s.makeWide();
        s.assignUtf8(bytes.block.get());
        EXPECT_EQ(unitsOf(s), c.units);
        EXPECT_EQ(s.isWide(), wide);
        EXPECT_EQ(terminatorOf(s), 0u);
        // The same bytes with their size (without the terminator), and as a path.
        const std::string_view sized(bytes.block.get(), (size_t)bytes.size - 1);
        // The size passed is one less than the block because each input ends with its zero byte.
        EXPECT_EQ(unitsOf(CString::fromUtf8(sized)), c.units);
        const CString path = fromSystemPath(sized);
        EXPECT_EQ(unitsOf(path), c.kept);
        // A path goes back to the system exactly as it came.
        EXPECT_EQ(path.toUtf8(), std::string(sized));
        // Valid text comes back byte for byte.
        if (std::find(c.units.begin(), c.units.end(), R) == c.units.end()) {
            // Rows with U+FFFD are left out: several different bad bytes map to that one
            // character, so the original cannot be rebuilt from the text form. The path form above
            // can.
            EXPECT_EQ(CString::fromUtf8(sized).toUtf8(), std::string(sized));
        }
    }
}

// What the encoder writes for each kind of unit: the shortest form of every
// character, a pair as the four bytes of its character, a kept byte as that
// byte, and any other lone surrogate as U+FFFD.
TEST(CStringUtf8, EncodingTable)
{
    struct Case {
        const char* what;
        Units units;
        std::vector<uint8_t> utf8;
    };
    // A kept byte is its unit minus 0xDC00, so DCE9 is written as E9; the range begins at DC80,
    // and DC7F just below it becomes EF BF BD. After a lone high surrogate the next unit is still
    // encoded by itself, so the 'A' behind D83D survives. The last pair, DBFF DFFF, is U+10FFFF,
    // the highest character there is.
    const Case cases[] = {
        {"ends of the one- and two-byte forms", {0x7F, 0x80, 0x7FF}, {0x7F, 0xC2, 0x80, 0xDF, 0xBF}},
        {"ends of the three-byte form", {0x800, 0xD7FF, 0xE000, 0xFFFF},
         {0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF, 0xBF, 0xBF}},
        {"pairs", {0xD83D, 0xDE00, 0xDBFF, 0xDFFF}, {0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}},
        {"kept bytes", {0x63, 0xDCE9, 0xDC80, 0xDCFF}, {0x63, 0xE9, 0x80, 0xFF}},
        {"lone high surrogate", {0xD83D, 0x41}, {0xEF, 0xBF, 0xBD, 0x41}},
        {"high surrogate at the end", {0x41, 0xDBFF}, {0x41, 0xEF, 0xBF, 0xBD}},
        {"low surrogate outside the kept bytes", {0xDE00, 0xDC7F}, {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wide storage is required, as surrogates and kept bytes do not fit in 8 bits.
        const CString s = stringOf(c.units, true);
        const std::string utf8 = s.toUtf8();
        EXPECT_EQ(std::vector<uint8_t>(utf8.begin(), utf8.end()), c.utf8);
    }
}

TEST(CStringUtf8, SizedInputIsNeverReadPastItsEnd)
{
    const std::vector<uint8_t> cases[] = {
        {0x41, 0xC3},             // two-byte sequence cut short
        {0x41, 0xE2, 0x82},       // three-byte sequence cut short
        {0x41, 0xF0, 0x9F, 0x8E}, // four-byte sequence cut short
    };
    for (const auto& input : cases) {
        // There is no terminator here, and the block ends right after the cut sequence. A decoder
        // that looked for the next continuation byte without checking the size would read outside
        // the block.
        ExactBytes bytes(input);
        CString s = CString::fromUtf8(std::string_view(bytes.block.get(), (size_t)bytes.size));
        EXPECT_EQ(unitsOf(s), (Units{0x41, 0xFFFD}));
    }
    ExactBytes unterminated({0x61, 0x62, 0x63});
    CString s;
    s.assignUtf8(unterminated.block.get(), 3);
    EXPECT_EQ(s.toLatin1(), "abc");
    // With size 0 the pointer's text is ignored and the previous "abc" is dropped.
    s.assignUtf8(unterminated.block.get(), 0);
    EXPECT_TRUE(s.isEmpty());
}

TEST(CStringUtf8, LongTextsGetTheirExactLength)
{
    // 70 characters above ASCII but below 256 come first and the only wide one after them, so the
    // need for 16-bit units shows up late. The input is 70 * 2 + 3 + 30 = 173 bytes, the result 70
    // + 1 + 30 = 101 characters.
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += "\xC3\xA9"; // 70 x U+00E9
    text += "\xE2\x82\xAC";  // then a wide one
    for (int i = 0; i < 30; ++i)
        text += 'a';
    CString s = CString::fromUtf8(text);
    ASSERT_TRUE(s.isWide());
    ASSERT_EQ(s.getLength(), 101);
    EXPECT_EQ(s.charAt(0), 0xE9u);
    EXPECT_EQ(s.charAt(69), 0xE9u);
    EXPECT_EQ(s.charAt(70), 0x20ACu);
    EXPECT_EQ(s.charAt(100), (uint32_t)'a');
    EXPECT_EQ(s.toUtf8(), text);
}

TEST(CStringUtf8, ConveniencesRoundTrip)
{
    CString s = stringOf({'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 'z'}, true);
    EXPECT_EQ(s.toUtf8(), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "z");
    EXPECT_EQ(CString::fromUtf8(s.toUtf8()), s);
    // toLatin1 keeps the low byte of each unit: 20AC gives AC, D83D gives 3D and DE00 gives 00.
    // The explicit length of 6 is needed because that zero byte would otherwise end the expected
    // string.
    EXPECT_EQ(s.toLatin1(), std::string("A\xE9\xAC\x3D\x00z", 6));
}

// ---------------------------------------------------------------------------
// Formatting

TEST(CStringFormat, PlaceholderTable)
{
    struct Case {
        const char* pattern;
        std::vector<const char*> args;
        const char* result;
    };
    const std::vector<const char*> five = {"1", "2", "3", "4", "5"};
    // Placeholders count from 1 and %% gives one percent sign. A number without an argument yields
    // nothing, and a percent sign before any other character vanishes together with it: "a%6b"
    // with five arguments gives "ab". Inserted text is not scanned again, so the "%2" inside an
    // argument stays as it is.
    const Case cases[] = {
        {"Value %1 of %2%%", {"3", "7"}, "Value 3 of 7%"},
        {"a%6b", five, "ab"},
        {"a%zb", five, "ab"},
        {"a%0b", five, "ab"},
        {"50%", five, "50"},
        {"%1%1", {"x"}, "xx"},
        {"%1", {"has %2 in it", "no"}, "has %2 in it"},
        {"%3", {"a", "b"}, ""},
        {"%5%4%3%2%1", five, "54321"},
        {"", five, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // All strings are built before their addresses are taken. The argument list holds plain
        // pointers, which would dangle if the vector grew afterwards.
        std::vector<CString> storage(c.args.begin(), c.args.end());
        CSmallArray<CString*, 4> args;
        for (CString& a : storage)
            args.append(&a);
        CString result = CString(c.pattern).format(args);
        EXPECT_EQ(result.toLatin1(), c.result);
        EXPECT_FALSE(result.isWide());
    }
}

TEST(CStringFormat, WidthOfTheResult)
{
    CString narrowArg("n");
    CString wideArg = wideOf("w");
    CSmallArray<CString*, 4> args;
    args.append(&narrowArg);
    args.append(&wideArg);

    // A wide argument is in the list but not used by this pattern, so it has no effect on the
    // result's width.
    CString r1 = CString("<%1>").format(args);
    EXPECT_FALSE(r1.isWide());
    CString r2 = CString("<%2>").format(args); // a wide argument widens
    EXPECT_TRUE(r2.isWide());
    EXPECT_EQ(r2.toLatin1(), "<w>");
    CString r3 = wideOf("<%1>").format(args); // a wide pattern of small characters does not
    EXPECT_FALSE(r3.isWide());
    // Here the pattern itself contributes a character above 255, and the narrow argument is taken
    // into the wide result.
    CString pattern = stringOf({0x3A9, '%', '1'}, true);
    CString r4 = pattern.format(args);
    EXPECT_TRUE(r4.isWide());
    EXPECT_EQ(unitsOf(r4), (Units{0x3A9, 'n'}));
}

// ---------------------------------------------------------------------------
// Numbers

TEST(CStringNumbers, IntegerParsingTable)
{
    struct Case {
        std::string text;
        bool ok;
        int32_t value;
    };
    // Values wrap at 32 bits without an error: 4294967297 is 2^32 + 1 and gives 1, and 0xFFFFFFFF
    // gives -1. Hexadecimal is marked by 0x, # or $, also after a minus sign, so "-#10" is -16. A
    // leading zero does not mean octal: "012" is 12. Spaces, a plus sign or trailing characters
    // make the whole text fail.
    const Case cases[] = {
        {"42", true, 42},        {"-42", true, -42},       {"0", true, 0},
        {"-0", true, 0},         {"0x1F", true, 31},       {"0X1f", true, 31},
        {"#1f", true, 31},       {"$1F", true, 31},        {"012", true, 12},
        {"-#10", true, -16},     {"4294967297", true, 1},  {"2147483648", true, INT32_MIN},
        {"-2147483648", true, INT32_MIN},                  {"0xFFFFFFFF", true, -1},
        {"", false, 0},          {"-", false, 0},          {"0x", false, 0},
        {"#", false, 0},         {"$", false, 0},          {"12a", false, 0},
        {"1.5", false, 0},       {"+1", false, 0},         {" 1", false, 0},
        {"1 ", false, 0},        {"0xG", false, 0},        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to the opposite of the expected flag, so a function that forgot to set it would
        // be caught.
        bool ok = !c.ok;
        EXPECT_EQ(parseIntA(c.text.c_str(), &ok), c.value);
        EXPECT_EQ(ok, c.ok);

        std::vector<uint16_t> wideText(c.text.begin(), c.text.end());
        wideText.push_back(0);
        ok = !c.ok;
        EXPECT_EQ(parseIntW(wideText.data(), &ok), c.value);
        EXPECT_EQ(ok, c.ok);

        for (bool wide : {false, true}) {
            CString s(c.text.c_str());
            if (wide)
                s.makeWide();
            ok = !c.ok;
            // On failure toInt returns the caller's default, here -77, whereas parseIntA and
            // parseIntW return 0.
            EXPECT_EQ(s.toInt(-77, &ok), c.ok ? c.value : -77);
            EXPECT_EQ(ok, c.ok);
        }
    }
    EXPECT_EQ(parseIntA(nullptr), 0);
    EXPECT_EQ(parseIntA("7"), 7); // the flag is optional
    // A zero character inside the text is not a digit.
    CString embedded = stringOf({'1', 0, '2'}, false);
    EXPECT_EQ(embedded.toInt(5), 5);
    // A wide unit whose low byte is a digit is no digit.
    EXPECT_EQ(stringOf({0x131}, true).toInt(5), 5);
}

TEST(CStringNumbers, FromIntTable)
{
    struct Case {
        int32_t value, minDigits, radix;
        const char* text;
    };
    // The minimum counts digits without the sign, so -5 with 3 gives "-005", and it never cuts:
    // 123456 with 2 stays whole. INT32_MIN is the hard row, since its magnitude 2147483648 does
    // not fit in a signed 32-bit integer.
    const Case cases[] = {
        {0, 0, 10, "0"},          {-120, 0, 10, "-120"},
        {5, 3, 10, "005"},        {255, 0, 16, "FF"},
        {-5, 3, 10, "-005"},      {123456, 2, 10, "123456"},
        {INT32_MIN, 0, 10, "-2147483648"},
        {INT32_MAX, 0, 10, "2147483647"},
        {INT32_MIN, 0, 16, "-80000000"},
        {5, 0, 2, "101"},         {35, 0, 36, "Z"},
    };
    for (const Case& c : cases) {
        CString s = CString::fromInt(c.value, c.minDigits, c.radix);
        EXPECT_EQ(s.toLatin1(), c.text) << c.value;
        EXPECT_FALSE(s.isWide());
    }
}

TEST(CStringNumbers, FromDoubleTable)
{
    struct Case {
        double value;
        int32_t decimals;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. A result whose digits are all
    // zero loses its minus, so -0.4 without decimals is "0". With 20 decimals, 0.05 scales to 5 *
    // 10^18, which is below 2^63, and prints clean zeros; 0.1 scales to 10^19, beyond it, and
    // shows the digits of its exact binary value.
    const Case cases[] = {
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {1.23456, 4, "1.2346"},
        {12, 1, "12.0"},
        {0.05, 2, "0.05"},
        {-0.001, 2, "0.00"},
        {3.14159, 2, "3.14"},
        {0.001, 2, "0.00"},
        {-0.05, 1, "-0.1"},
        {-0.4, 0, "0"},
        {0, 3, "0.000"},
        {-1.5, 3, "-1.500"},
        {123.0, 0, "123"},
        {0.49999999999999994, 0, "0"}, // just below one half
        {1.0, 20, "1.00000000000000000000"},
        {0.05, 20, "0.05000000000000000000"},
        {4503599627370497.0, 0, "4503599627370497"},
        {9007199254740993.0, 0, "9007199254740992"}, // not representable: nearest double
        {-9.2e18, 0, "-9200000000000000000"},
        {1e-5, 20, "0.00001000000000000000"},
        // Beyond 64 bits the digits are those of the exact value;
        // non-finite values are spelled out.
        {0.1, 20, "0.10000000000000000555"},
        {-123.456, 20, "-123.45600000000000306954"},
        {1e19, 0, "10000000000000000000"},
        {18446744073709551616.0, 0, "18446744073709551616"},
        {-1e22, 2, "-10000000000000000000000.00"},
        {1e23, 0, "99999999999999991611392"},
        {1.7976931348623157e308, 0,
         "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781"
         "7154045895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586"
         "8508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184"
         "124858368"},
        {-1.7976931348623157e308, 20,
         "-1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781"
         "7154045895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586"
         "8508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184"
         "124858368.00000000000000000000"},
        {inf, 2, "inf"},
        {-inf, 0, "-inf"},
        {std::nan(""), 1, "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " / " << c.decimals);
        CString s = CString::fromDouble(c.value, c.decimals);
        EXPECT_EQ(s.toLatin1(), c.text);
        EXPECT_FALSE(s.isWide());
    }
}

TEST(CStringNumbers, RoundHalfAway)
{
    // Simply adding 0.5 and cutting off fails for two of these rows. 0.49999999999999994 + 0.5
    // rounds to 1.0 in double arithmetic, and 2^52 + 1 + 0.5 rounds to the even 2^52 + 2. Both
    // inputs must come out as 0 and unchanged.
    const std::pair<double, double> cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {-2.4999, -2},
        {0.5, 1},
        {-0.5, -1},
        {0.49999999999999994, 0},
        {-0.49999999999999994, -0},
        {4503599627370497.0, 4503599627370497.0}, // 2^52 + 1 stays odd
        {1e300, 1e300},
    };
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(roundHalfAway(x), expected) << x;
    // NaN is not equal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(roundHalfAway(std::nan(""))));
}

// ---------------------------------------------------------------------------
// Comparison, search and pieces

TEST(CStringQueries, CompareByValueAcrossWidths)
{
    struct Case {
        CString a, b;
        int result;
    };
    // Order is decided by unit values, not by storage: 233 in a narrow string is less than 0x100
    // in a wide one, and 'B' (0x42) comes before 'a' (0x61). When one text is the start of the
    // other, the shorter is less.
    const Case cases[] = {
        {CString("abc"), wideOf("abc"), 0},
        {CString("ab"), CString("abc"), -1},
        {wideOf("abc"), CString("ab"), 1},
        {CString("B"), CString("a"), -1},
        {stringOf({233}, false), stringOf({0x100}, true), -1},
        {stringOf({0x100}, true), stringOf({0xFF}, false), 1},
        {CString(""), CString(""), 0},
        {CString(""), wideOf("a"), -1},
        // Texts end at their first zero unit.
        {stringOf({'a', 0, 'x'}, false), CString("a"), 0},
        {stringOf({'a', 0, 'x'}, true), stringOf({'a', 0, 'y'}, false), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toUtf8() + " vs " + c.b.toUtf8());
        EXPECT_EQ(CString::compare(c.a, c.b), c.result);
        // Swapping the operands must flip the sign, which runs each mixed row with the wide string
        // on either side.
        EXPECT_EQ(CString::compare(c.b, c.a), -c.result);
    }
}

TEST(CStringQueries, FindChar)
{
    CString s("hello");
    // The search includes the start index itself, so starting at 3 finds the 'l' at 3. A start at
    // the end finds nothing, and a negative one counts as 0.
    EXPECT_EQ(s.findChar('l', 0), 2);
    EXPECT_EQ(s.findChar('l', 3), 3);
    EXPECT_EQ(s.findChar('l', 4), -1);
    EXPECT_EQ(s.findChar('h', 5), -1);
    EXPECT_EQ(s.findChar('z', 0), -1);
    EXPECT_EQ(s.findChar('e', -3), 1);
    // 0x1E9 shares its low byte with 0xE9 but must be passed over. Where char is signed, '\xE9' is
    // negative, so it has to be turned into an unsigned value before it can match the unit at
    // index 2.
    CString w = stringOf({'a', 0x1E9, 0xE9}, true);
    EXPECT_EQ(w.findChar('\xE9', 0), 2); // by unsigned value, not the low byte
    EXPECT_EQ(stringOf({'a', 0xE9}, false).findChar('\xE9', 0), 1);
}

TEST(CStringQueries, Trim)
{
    struct Case {
        Units text;
        Units result;
    };
    // Space, tab, carriage return and line feed are trimmed at both ends and left alone inside.
    // Code 11, the vertical tab, is not part of the set, although the C function isspace would
    // count it.
    const Case cases[] = {
        {{' ', '\t', 'a', ' ', 'b', '\r', '\n'}, {'a', ' ', 'b'}},
        {{11, 'a', ' '}, {11, 'a'}},
        {{}, {}},
        {{' '}, {}},
        {{' ', '\t', '\r', '\n'}, {}},
        {{'x'}, {'x'}},
    };
    for (const Case& c : cases) {
        for (bool wide : {false, true}) {
            CString t = stringOf(c.text, wide).trim();
            EXPECT_EQ(unitsOf(t), c.result);
            // An empty result is narrow even when it comes from a wide string; Substring and the
            // split tests follow the same rule.
            EXPECT_EQ(t.isWide(), wide && !c.result.empty());
        }
    }
}

TEST(CStringQueries, Substring)
{
    struct Case {
        int32_t start, count;
        const char* result;
    };
    // A count of -1 means up to the end, and a count that is too large is cut there. A negative
    // start is moved to 0 without shortening the count: -2 with 2 gives "he", not an empty string.
    const Case cases[] = {
        {1, 3, "ell"}, {3, -1, "lo"}, {4, 10, "o"}, {5, 2, ""}, {0, 0, ""}, {0, -1, "hello"}, {-2, 2, "he"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CString("hello").substring(c.start, c.count).toLatin1(), c.result) << c.start << "," << c.count;
        CString w = wideOf("hello").substring(c.start, c.count);
        EXPECT_EQ(w.toLatin1(), c.result);
        EXPECT_EQ(w.isWide(), *c.result != 0);
    }
}

TEST(CStringQueries, SplitTable)
{
    struct Case {
        const char* text;
        std::vector<std::string> kept;    // skipEmpty clear
        std::vector<std::string> skipped; // skipEmpty set
    };
    // n separators make n + 1 pieces, so "," gives two empty ones. The empty text is the exception
    // and gives no piece at all, even when empty pieces are kept.
    const Case cases[] = {
        {"a,b", {"a", "b"}, {"a", "b"}},
        {"a,,b", {"a", "", "b"}, {"a", "b"}},
        {",a", {"", "a"}, {"a"}},
        {"a,", {"a", ""}, {"a"}},
        {",", {"", ""}, {}},
        {"abc", {"abc"}, {"abc"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        for (bool wide : {false, true}) {
            for (bool skip : {false, true}) {
                SCOPED_TRACE(testing::Message() << "'" << c.text << "' wide " << wide << " skip " << skip);
                CStringArray out;
                // The list starts with two strings so that a split which appended to them would
                // give a wrong count.
                out.append(CString("old one"));
                out.append(CString("old two"));
                CString text(c.text);
                if (wide)
                    text.makeWide();
                text.split(out, ',', skip);
                const auto& expected = skip ? c.skipped : c.kept;
                ASSERT_EQ(out.getCount(), (int32_t)expected.size());
                for (int32_t i = 0; i < out.getCount(); ++i) {
                    EXPECT_EQ(out.get(i).toLatin1(), expected[(size_t)i]);
                    EXPECT_EQ(out.get(i).isWide(), wide && !expected[(size_t)i].empty());
                }
            }
        }
    }
}

TEST(CStringQueries, SplitKeepsTheListStorageAndMaySplitItsOwnString)
{
    CStringArray out;
    // Five strings take the list beyond its three inline slots to a capacity of 7, which the split
    // must reuse.
    for (int i = 0; i < 5; ++i)
        out.append(CString("x"));
    ASSERT_EQ(out.getCapacity(), 7);
    CString("p;q").split(out, ';', false);
    EXPECT_EQ(out.getCapacity(), 7);
    ASSERT_EQ(out.getCount(), 2);

    out.append(CString("left;right;rest"));
    // The string being split belongs to the list that receives the pieces. Its text has to survive
    // until the last piece is cut, although the old entries, this one included, are replaced.
    out.get(2).split(out, ';', false);
    ASSERT_EQ(out.getCount(), 3);
    EXPECT_EQ(out.get(0).toLatin1(), "left");
    EXPECT_EQ(out.get(2).toLatin1(), "rest");
}

TEST(CStringQueries, MatchWildcard)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // The pattern must cover the whole text: * stands for any run, also an empty one, and ? for
    // exactly one character. A star may have to give up its first choice: in "m*iss*ss*pi" the
    // second one takes the "i" between "iss" and "ss". A third "ss" is not there, so the longer
    // pattern fails. Case matters.
    const Case cases[] = {
        {"", "*", true},
        {"", "", true},
        {"", "?", false},
        {"", "a*", false},
        {"abc", "ab", false},
        {"ab", "a?c", false},
        {"abc", "abc", true},
        {"abc", "a?c", true},
        {"abc", "a*", true},
        {"abc", "*c", true},
        {"abc", "*b*", true},
        {"abc", "**", true},
        {"abc", "*?", true},
        {"abc", "*d", false},
        {"Host WaveLab 9", "*WaveLab*", true},
        {"Host Wavelab 9", "*WaveLab*", false},
        {"aaab", "*a*b", true},
        {"ab", "*a*b*c", false},
        {"mississippi", "m*iss*pi", true},
        {"mississippi", "m*iss*ss*pi", true},
        {"mississippi", "m*iss*ss*ss*pi", false},
        {"abc", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CString(c.text).matchWildcard(CString(c.pattern)), c.match) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(wideOf(c.text).matchWildcard(CString(c.pattern)), c.match) << c.text << " ~ " << c.pattern;
    }
    // A long run of stars and near misses finishes quickly.
    CString text(std::string(3000, 'a').c_str());
    // The text has no 'b', so the failure shows only at the end of the pattern. Trying every
    // length for every star would multiply the work by up to 3000 for each of the ten.
    EXPECT_FALSE(text.matchWildcard(CString("*a*a*a*a*a*a*a*a*a*a*b")));
}

TEST(CStringQueries, ToUuid)
{
    // The first three groups are stored with their bytes reversed: 01234567 becomes 67 45 23 01,
    // 89AB becomes AB 89 and CDEF becomes EF CD. The last eight bytes keep the order of the text.
    const uint8_t expected[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    uint8_t out[16];
    // Both cases of the hex digits work. The third text shows that the characters between the
    // groups are not checked and that anything after the 36th character is ignored.
    for (const char* text : {"01234567-89AB-CDEF-0123-456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef",
                             "01234567x89ABxCDEFx0123x456789ABCDEF and more"}) {
        // The fill differs from both the expected bytes and zero, so an output that was not fully
        // written is noticed.
        std::memset(out, 0xEE, 16);
        EXPECT_TRUE(CString(text).toUuid(out)) << text;
        EXPECT_EQ(std::memcmp(out, expected, 16), 0) << text;
        EXPECT_TRUE(wideOf(text).toUuid(out));
    }
    // A failed conversion clears all 16 bytes, even when the bad digit is the last one and
    // everything before it could be converted.
    const uint8_t zero[16] = {};
    for (const char* text : {"01234567-89AB-CDEF-0123-456789ABCDE", "01234567-89AB-CDEF-0123-456789ABCDEG",
                             "G1234567-89AB-CDEF-0123-456789ABCDEF", ""}) {
        std::memset(out, 0xEE, 16);
        EXPECT_FALSE(CString(text).toUuid(out)) << text;
        EXPECT_EQ(std::memcmp(out, zero, 16), 0) << text;
    }
    CString wideDigit = wideOf("01234567-89AB-CDEF-0123-456789ABCDEF");
    wideDigit.setCharAt(0, 0x130); // low byte '0' but no digit
    EXPECT_FALSE(wideDigit.toUuid(out));
}

// ---------------------------------------------------------------------------
// Replacement and keyword comparison

TEST(CStringHelpers, ReplaceTable)
{
    struct Case {
        const char* text;
        int32_t position, count;
        const char* insert;
        const char* result;
    };
    // A position at or past the end, or a negative one, appends and removes nothing: "abc" with -1
    // and 2 gives "abcX". A count past the end is cut, so 2 with 100 leaves "ab". With a count of
    // 0 the text is a pure insertion.
    const Case cases[] = {
        {"a b", 1, 1, "%20", "a%20b"},
        {"abc", 0, 0, "X", "Xabc"},
        {"abc", 1, 0, "X", "aXbc"},
        {"abc", 3, 5, "X", "abcX"},
        {"abc", 9, 1, "X", "abcX"},
        {"abc", -1, 2, "X", "abcX"},
        {"abcdef", 2, 100, "", "ab"},
        {"abcdef", 1, 2, "", "adef"},
        {"line[BR]next", 4, 4, "\n", "line\nnext"},
        {"", 0, 0, "new", "new"},
        {"abc", 0, 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.position << "+" << c.count);
        CString s(c.text);
        s.replace(c.position, c.count, c.insert);
        EXPECT_EQ(s.toLatin1(), c.result);
        EXPECT_FALSE(s.isWide());
    }
}

TEST(CStringHelpers, ReplaceWidthFollowsTheSurvivingCharacters)
{
    CString w = stringOf({0x3A9, 'b', 0x3A3}, true);
    w.replace(1, 1, "\xE9-");
    EXPECT_TRUE(w.isWide());
    EXPECT_EQ(unitsOf(w), (Units{0x3A9, 0xE9, '-', 0x3A3})); // bytes never decoded as UTF-8

    // Both wide characters are replaced, so nothing that remains needs 16 bits and the string
    // turns narrow. Above, the two Greek letters around the replaced part keep it wide.
    CString all = stringOf({0x3A9, 0x3A3}, true);
    all.replace(0, 2, "ok");
    EXPECT_FALSE(all.isWide());
    EXPECT_EQ(all.toLatin1(), "ok");

    // The text may come from the string itself.
    CString self("0123456789012345678901234567890123456789");
    // The inserted text is the string's own last ten digits. Growing from 40 to 50 characters
    // shifts the contents and may move the block, so the text must be taken before either happens.
    self.replace(0, 0, (const char*)self.bytes() + 30);
    EXPECT_EQ(self.toLatin1(), "01234567890123456789012345678901234567890123456789");
}

TEST(CStringHelpers, Equals)
{
    // The argument's bytes are compared by value with the units of either width, so 0xE9 matches
    // in both but 0x1E9 does not. The string's own text ends at its first zero character, and null
    // equals nothing.
    EXPECT_TRUE(CString("left").equals("left"));
    EXPECT_TRUE(wideOf("left").equals("left"));
    EXPECT_FALSE(CString("left").equals("lef"));
    EXPECT_FALSE(CString("lef").equals("left"));
    EXPECT_FALSE(CString("Left").equals("left"));
    EXPECT_TRUE(CString("").equals(""));
    EXPECT_TRUE(stringOf({0xE9}, false).equals("\xE9"));
    EXPECT_TRUE(stringOf({0xE9}, true).equals("\xE9"));
    EXPECT_FALSE(stringOf({0x1E9}, true).equals("\xE9"));
    EXPECT_TRUE(stringOf({'a', 'b', 0, 'c'}, false).equals("ab"));
    EXPECT_TRUE(stringOf({'a', 'b', 0, 'c'}, true).equals("ab"));
    EXPECT_FALSE(CString("x").equals(nullptr));
}

// ---------------------------------------------------------------------------
// Folders

class CStringFolderTest : public TempFolderTest {
protected:
    // A missing path makes stat fail and gives false, as does a plain file, so a true result means
    // that a folder really exists there.
    static bool isFolder(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
};

TEST_F(CStringFolderTest, CreatesEveryMissingFolderWithoutMovingTheCurrentFolder)
{
    // The current folder belongs to the whole process. Creating a path by stepping into each
    // folder would change it for everyone, so it is compared before and after.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    std::string path = folder + "/Maker/Audio Plug-Ins/Product";
    EXPECT_TRUE(createFolderPath(CString(path.c_str())));
    EXPECT_TRUE(isFolder(path));
    EXPECT_TRUE(createFolderPath(CString(path.c_str()))); // existing: still true
    // A doubled slash and a slash at the end create no empty component and cause no failure.
    EXPECT_TRUE(createFolderPath(CString((folder + "//Maker/").c_str())));

    // The euro sign makes the path wide. On disk the names must be the UTF-8 bytes again, which
    // the check with the plain byte path confirms.
    CString wide = CString::fromUtf8(folder + "/Caf\xC3\xA9/\xE2\x82\xAC");
    ASSERT_TRUE(wide.isWide());
    EXPECT_TRUE(createFolderPath(wide));
    EXPECT_TRUE(isFolder(folder + "/Caf\xC3\xA9/\xE2\x82\xAC"));

    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// Only the slash separates folders: a backslash is a character of a
// folder's name, wherever it stands.
TEST_F(CStringFolderTest, ABackslashIsPartOfAFolderName)
{
    struct Case {
        const char* below;                 // the path below the test folder
        // These must be listed in sorted order, since the folders found are sorted before the
        // comparison.
        std::vector<std::string> folders;  // every folder made, in order
    };
    const Case cases[] = {
        {"/Maker\\Audio Plug-Ins/Product", {"Maker\\Audio Plug-Ins", "Maker\\Audio Plug-Ins/Product"}},
        {"/x\\y/cfg/", {"x\\y", "x\\y/cfg"}},
        {"/\\lead/trail\\", {"\\lead", "\\lead/trail\\"}},
        {"/\\", {"\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        // The test folder is emptied and made again for each row, so the listing below holds
        // nothing from the row before.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        EXPECT_TRUE(createFolderPath(CString::fromUtf8(folder + c.below)));
        std::vector<std::string> made;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            made.push_back(entry.path().string().substr(folder.size() + 1));
        // Directory iteration has no fixed order. Sorting puts a parent before what lies in it,
        // because a shorter path that begins a longer one comes first.
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, c.folders);
        for (const std::string& f : c.folders)
            EXPECT_TRUE(isFolder(folder + "/" + f)) << f;
    }
}

TEST_F(CStringFolderTest, FailsOnEmptyPathsAndFileComponents)
{
    EXPECT_FALSE(createFolderPath(emptyString));
    std::string file = folder + "/plain";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // An existing folder counts as success, but a plain file of that name does not, whether it is
    // the last component or one on the way.
    EXPECT_FALSE(createFolderPath(CString(file.c_str())));
    EXPECT_FALSE(createFolderPath(CString((file + "/below").c_str())));
    EXPECT_FALSE(isFolder(file + "/below"));
    CString embedded = CString((folder + "/x").c_str());
    // The text before the zero character names the test folder, which exists, so a path cut off
    // there would succeed. The zero has to make the whole path fail instead.
    embedded.setCharAt(embedded.getLength() - 2, 0); // ".../\0x"
    EXPECT_FALSE(createFolderPath(embedded));
    // The root is already there and leaves no component to create, so this is a success and not an
    // empty path.
    EXPECT_TRUE(createFolderPath(CString("/")));
}

} // namespace
