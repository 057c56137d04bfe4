/*
 * Checks the compressed section format in both directions: a 12-byte header with id, size and an
 * Adler-32 of the size, each a little-endian 32-bit number, then a zlib stream of the data.
 * Sections are made by the writer under test or put together by hand, then read back through a
 * memory reader into a block that already holds known bytes. That shows how far a failed read got:
 * header faults leave the block as it was, while faults in the data empty it. Errors are compared
 * as lines, the message first and then the places it passed through, innermost first.
 */
#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// Uses EXPECT and not ASSERT because a fatal assertion can't be used in a function that returns a
// value.
Bytes writeSection(const Bytes& data, int32_t id)
{
    CByteBlock block;
    EXPECT_TRUE(block.assign(data.data(), (int32_t)data.size()));
    RecordingStream out;
    EXPECT_EQ(out.writeCompressedData(block, id), nullptr);
    return out.bytes;
}

// A section header with any size field and a matching check, then the bytes.
Bytes sectionWithSize(int32_t id, int32_t size, const Bytes& rest)
{
    Bytes out(12);
    putInt32(out, 0, id);
    putInt32(out, 4, size);
    // The check covers the four size bytes and nothing else, starting from Adler-32's initial
    // value 1. For size 3 the low half is 1 + 3 = 4 and the high half is 4 added four times, 16,
    // which gives 0x00100004, stored as 04 00 10 00.
    putInt32(out, 8, (int32_t)adler32(1, out.data() + 4, 4));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Put into a block before a read, so that an untouched block can be told from an emptied one.
const Bytes kSentinel = {'o', 'l', 'd'};

} // namespace

TEST(CCompressedSection, Ids)
{
    EXPECT_EQ(kSectionBank, 0x6B6E6261);
    // The same id in decimal, the form in which it appears in the error message for a wrong id.
    EXPECT_EQ(kSectionBank, 1802396257);
    EXPECT_EQ(kSectionPreset, 0x73727061);
    EXPECT_EQ(kSectionList, 0x74736C61);
    EXPECT_EQ(kSectionData, 0x74616461);
    EXPECT_EQ(kSectionString, 0x72747364);
}

TEST(CCompressedSection, EmptyBlockGoldenBytes)
{
    const Bytes expected = {
        0x61, 0x70, 0x72, 0x73,                         // "aprs"
        0x00, 0x00, 0x00, 0x00,                         // size 0
        0x01, 0x00, 0x04, 0x00,                         // Adler-32 of the four size bytes
        0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, // the empty zlib stream
    };
    CByteBlock empty;
    RecordingStream out;
    ASSERT_EQ(out.writeCompressedData(empty, kSectionPreset), nullptr);
    EXPECT_EQ(out.bytes, expected);

    CMemoryReader reader(expected.data(), (int32_t)expected.size());
    CByteBlock block;
    // Filled first so that the size of 0 below proves the read emptied the block, not that it
    // never touched it.
    block.assign(kSentinel.data(), 3);
    ASSERT_EQ(reader.readCompressedData(block, kSectionPreset), nullptr);
    EXPECT_EQ(block.getSize(), 0);
}

TEST(CCompressedSection, HeaderAndZlibStream)
{
    const Bytes data = {'a', 'b', 'c'};
    Bytes section = writeSection(data, kSectionString);
    const Bytes header = {0x64, 0x73, 0x74, 0x72, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 0x78, 0x9C};
    ASSERT_GE(section.size(), header.size());
    // Compares the 12 header bytes and the two bytes that open the zlib stream. The compressed
    // bytes after them are checked by unpacking them, not by value.
    EXPECT_EQ(Bytes(section.begin(), section.begin() + 14), header);

    // The data part is a plain zlib stream of the block.
    Bytes plain(3);
    // On entry n is the room in the output buffer, so a stream that unpacks to more than three
    // bytes makes uncompress fail.
    uLongf n = 3;
    ASSERT_EQ(uncompress(plain.data(), &n, section.data() + 12, (uLong)(section.size() - 12)), Z_OK);
    EXPECT_EQ(plain, data);
}

TEST(CCompressedSection, RoundTrip)
{
    // Inline and heap blocks, and data spanning several 32768-byte buffers
    // in both directions (random bytes do not compress).
    for (size_t size : {1, 32, 33, 5000, 100000}) {
        SCOPED_TRACE(size);
        Bytes data = randomBytes(size, (uint32_t)size);
        Bytes section = writeSection(data, kSectionBank);
        section.insert(section.end(), {1, 2, 3}); // whatever follows is never looked at

        CMemoryReader reader(section.data(), (int32_t)section.size());
        CByteBlock block;
        ASSERT_EQ(reader.readCompressedData(block, kSectionBank), nullptr);
        EXPECT_EQ(bytesOf(block), data);
        // The reader's result follows the block's own limit: 32 bytes stay inline and 33 go to the
        // heap.
        EXPECT_EQ(block.isInline(), size <= 32);
    }
}

// Header faults are found before the block is touched.
TEST(CCompressedSection, HeaderErrorsLeaveBlockUnchanged)
{
    // Size 0 with the check 0x00040001, which is the 262145 in the messages below.
    Bytes good = writeSection({}, kSectionPreset);

    Bytes crcSize = good;
    // The check computed for size 1 is 0x00080002, or 524290. The message calls the stored value
    // "expected" and the computed one "read".
    crcSize[4] = 0x01; // size 1 under the check of size 0
    Bytes crcCheck = good;
    putInt32(crcCheck, 8, -1);
    // Six bytes hold the whole id and half of the size, so the read fails at position 4.
    Bytes cutHeader(good.begin(), good.begin() + 6);

    struct Case {
        const char* name;
        Bytes section;
        int32_t expectedId;
        Lines lines;
    };
    // The rows rely on the order of the checks: id, then the check over the size, then the range
    // of the size. The two rows with a bad size therefore carry a matching check, or they would
    // stop at the CRC error. The last three rows cut the header inside each of its fields in turn
    // or just before it.
    const Case cases[] = {
        {"id mismatch",
         good,
         kSectionBank,
         {"Invalid ID encountered when reading compressed data (expected 1802396257, read 1936879713).",
          "/libtmb/Sources/Core/CInputStream( 244 )"}},
        {"size damaged",
         crcSize,
         kSectionPreset,
         {"Invalid CRC encountered when reading compressed data (expected 262145, read 524290).",
          "/libtmb/Sources/Core/CInputStream( 257 )"}},
        {"check damaged",
         crcCheck,
         kSectionPreset,
         {"Invalid CRC encountered when reading compressed data (expected -1, read 262145).",
          "/libtmb/Sources/Core/CInputStream( 257 )"}},
        {"negative size",
         sectionWithSize(kSectionPreset, -1, kEmptyZlib),
         kSectionPreset,
         {"Invalid data size -1 encountered when reading compressed data.", "/libtmb/Sources/Core/CInputStream( 264 )"}},
        {"size above the limit",
         sectionWithSize(kSectionPreset, CInputStream::kMaxSectionSize + 1, kEmptyZlib),
         kSectionPreset,
         {"Invalid data size 67108865 encountered when reading compressed data.",
          "/libtmb/Sources/Core/CInputStream( 264 )"}},
        {"no id",
         Bytes{0x61, 0x70},
         kSectionPreset,
         {"Premature end of memory resource while reading (pos 0, count 4, size 2).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Audio/../Core/CInputStream( 123 )",
          "/libtmb/Sources/Core/CInputStream( 241 )"}},
        {"cut in the size",
         cutHeader,
         kSectionPreset,
         {"Premature end of memory resource while reading (pos 4, count 4, size 6).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Core/CInputStream( 249 )"}},
        {"no check",
         Bytes(good.begin(), good.begin() + 8),
         kSectionPreset,
         {"Premature end of memory resource while reading (pos 8, count 4, size 8).",
          "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )", "/libtmb/Sources/Audio/../Core/CInputStream( 123 )",
          "/libtmb/Sources/Core/CInputStream( 253 )"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryReader reader(c.section.data(), (int32_t)c.section.size());
        CByteBlock block;
        block.assign(kSentinel.data(), 3);
        EXPECT_EQ(take(reader.readCompressedData(block, c.expectedId)), c.lines);
        EXPECT_EQ(bytesOf(block), kSentinel);
    }
}

// Faults in the compressed data leave the block empty, never half filled.
TEST(CCompressedSection, DataErrorsLeaveBlockEmpty)
{
    Bytes data = randomBytes(100, 2);
    Bytes compressed = zlibCompress(data);
    Bytes damaged = sectionWithSize(kSectionData, 100, compressed);
    // The section header takes indexes 0 to 11, so this is the first byte of the zlib stream. The
    // section header stays valid and the fault shows up only when inflating starts.
    damaged[12] ^= 0xFF; // the zlib header

    struct Case {
        const char* name;
        Bytes section;
        Lines lines;
    };
    // All four rows have a valid header, so the reader gets as far as inflating. The first stream
    // is complete but holds 100 bytes where 101 are declared; the next two run out of input before
    // the data is whole.
    const Case cases[] = {
        {"fewer bytes than the size",
         sectionWithSize(kSectionData, 101, compressed),
         {"Premature end of file.", "/libtmb/Sources/Core/CInputZipStream( 104 )", "/libtmb/Sources/Core/CInputStream( 276 )"}},
        {"stream cut short",
         sectionWithSize(kSectionData, 100, Bytes(compressed.begin(), compressed.begin() + 20)),
         {"Premature end of file.", "/libtmb/Sources/Core/CInputZipStream( 93 )", "/libtmb/Sources/Core/CInputStream( 276 )"}},
        {"no data at all",
         sectionWithSize(kSectionData, 100, {}),
         {"Premature end of file.", "/libtmb/Sources/Core/CInputZipStream( 93 )", "/libtmb/Sources/Core/CInputStream( 276 )"}},
        {"not zlib data",
         damaged,
         {"zlib inflate error -3 (incorrect header check).", "/libtmb/Sources/Core/CInputZipStream( 106 )",
          "/libtmb/Sources/Core/CInputStream( 276 )"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryReader reader(c.section.data(), (int32_t)c.section.size());
        CByteBlock block;
        block.assign(kSentinel.data(), 3);
        EXPECT_EQ(take(reader.readCompressedData(block, kSectionData)), c.lines);
        // The sentinel must be gone as well: by now the reader has taken the block over for the
        // new data.
        EXPECT_EQ(block.getSize(), 0);
        EXPECT_EQ(block.getData(), nullptr);
    }
}

namespace {

// A zlib stream made with zlib itself: the bytes, a sync flush after them
// when asked (an empty stored block, which gives no output), then zeros.
Bytes deflateWith(const Bytes& data, bool syncFlush, size_t zeros)
{
    // Zeroed because deflateInit reads the allocator fields; null there selects zlib's own
    // allocation functions.
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    Bytes out;
    uint8_t chunk[65536];
    auto pump = [&](const uint8_t* in, size_t n, int flush) {
        // zlib declares next_in without const by default, but deflate only reads through it.
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = (uInt)n;
        // A full chunk means deflate may still hold output, so the loop goes on until a call
        // leaves room in the chunk and all input is used up.
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_out == 0 || z.avail_in > 0);
    };
    pump(data.data(), data.size(), syncFlush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    // One shared megabyte of zeros is fed in again and again, so 64 MiB takes 64 rounds without
    // ever being in memory at once.
    static const std::vector<uint8_t> zeroChunk(1 << 20, 0);
    for (; zeros > 0; zeros -= std::min(zeros, zeroChunk.size()))
        pump(zeroChunk.data(), std::min(zeros, zeroChunk.size()), Z_NO_FLUSH);
    // Z_FINISH writes the last block and the checksum; without it the stream would have no end.
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

} // namespace

// The data must end, with its checksum, right after the declared size:
// damage there (or a stream cut before it) refuses the section. Only the end
// of its blocks and the checksum may follow the declared bytes; one byte more
// is damage, refused at once: a small record that would inflate to gigabytes
// is turned away after the first piece of its input, whatever follows.
TEST(CCompressedSection, TheStreamMustEndWithItsChecksumAfterTheSize)
{
    const Bytes data = randomBytes(100, 3);
    const Bytes compressed = zlibCompress(data);
    Bytes badCheck = compressed;
    badCheck.back() ^= 0x01;
    // A zlib stream ends with a four-byte Adler-32 of the unpacked data. This cut removes exactly
    // that and leaves all the blocks whole.
    const Bytes noCheck(compressed.begin(), compressed.end() - 4);
    const Bytes halfCheck(compressed.begin(), compressed.end() - 2);
    // 64 MiB of zeros after the data: about 64 KB of zlib data, two of the
    // reader's 32768-byte pieces.
    const Bytes bomb = deflateWith(data, false, 64u << 20);
    // Makes sure the stream runs well past the reader's first piece. If it fitted into that piece,
    // the position check at the end of the test would hold even for a reader that went on to the
    // end.
    ASSERT_GT(bomb.size(), 12u + 32768u + 16384u);
    const char* const extra = "The compressed data holds more than its declared size.";
    struct Case {
        const char* name;
        int32_t size;
        // A reference, yet the last row may bind it to a temporary: brace initialisation of an
        // aggregate extends the temporary's life to that of the array. Giving Case a constructor
        // would end that and leave the reference dangling.
        const Bytes& stream;
        const char* message; // none: accepted
    };
    // Two rows declare 10 bytes and also have a bad or short checksum. They must report the
    // surplus data, because the eleventh byte turns up before the checksum is reached.
    const Case cases[] = {
        {"checksum damaged", 100, badCheck, "zlib inflate error -3 (incorrect data check)."},
        {"checksum missing", 100, noCheck, "Premature end of file."},
        {"checksum cut short", 100, halfCheck, "Premature end of file."},
        {"one byte more", 99, compressed, extra},
        {"more, checksum damaged", 10, badCheck, extra},
        {"more, checksum cut short", 10, halfCheck, extra},
        {"ten bytes, then 64 MiB of zeros", 10, bomb, extra},
        {"exactly the size", 100, compressed, nullptr},
        {"exactly the size, an empty block after it", 100, deflateWith(data, true, 0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes section = sectionWithSize(kSectionData, c.size, c.stream);
        CMemoryReader reader(section.data(), (int32_t)section.size());
        CByteBlock block;
        const Lines lines = take(reader.readCompressedData(block, kSectionData));
        // Both accepted rows declare all 100 bytes, so the block must equal data. The empty block
        // in the last row adds no output and is no surplus.
        if (!c.message) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(bytesOf(block), data);
            continue;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.message);
        EXPECT_EQ(block.getSize(), 0);
        // No more input than the first piece the reader asks for.
        EXPECT_LE(positionOf(reader), 12u + 32768u);
    }
}

TEST(CCompressedSection, WriteErrors)
{
    const Bytes data = {1, 2, 3};
    CByteBlock block;
    block.assign(data.data(), 3);
    // failAt is the number of the write that fails, counted from 1: the id, the size, the check,
    // then the zlib data. Three bytes compress to so little that the data goes out in a single
    // write.
    struct Case {
        int failAt;
        Lines lines;
    };
    const Case cases[] = {
        {1, {"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Audio/../Core/COutputStream( 85 )",
             "/libtmb/Sources/Core/COutputStream( 181 )"}},
        {2, {"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Core/CMemoryWriteBuffer( 121 )",
             "/libtmb/Sources/Core/COutputStream( 188 )"}},
        {3, {"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Audio/../Core/COutputStream( 85 )",
             "/libtmb/Sources/Core/COutputStream( 190 )"}},
        {4, {"Disk full.", "Test/RecordingStream( 7 )", "/libtmb/Sources/Core/COutputZipStream( 132 )",
             "/libtmb/Sources/Core/COutputStream( 199 )"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        // A new stream for each row, so that its count of calls starts again.
        RecordingStream out(c.failAt);
        EXPECT_EQ(take(out.writeCompressedData(block, kSectionData)), c.lines);
        EXPECT_EQ(out.calls, c.failAt); // nothing is written after the failure
    }
}
