/*
 * Checks a growable write buffer that keeps its bytes in a list of chunks and gives them up as one
 * contiguous block, or chunk by chunk to another stream. Writes fill the current chunk and add new
 * ones, while size, position and allocated memory are tracked separately. Taking the data either
 * copies it or hands over the only chunk, which decides what the buffer still holds afterwards.
 * Several cases therefore go on writing after the data was taken. Errors are compared as message
 * plus locations, as exact text.
 */
#include "Core/CByteBlock.h"
#include "Core/CMemoryWriteBuffer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// Starts from 99 so that a getSize which reports success without storing a size is noticed.
uint64_t sizeOf(CMemoryWriteBuffer& buffer)
{
    uint64_t size = 99;
    EXPECT_EQ(buffer.getSize(size), nullptr);
    return size;
}

// Where a failing write target reports from.
const CErrorLocation kTargetLoc{"Target", 1};

// These lengths are the capacities of the chunks, not the bytes used in them: 3000 single bytes
// give 2048 and 2048.
std::vector<int32_t> chunkLengths(const CMemoryWriteBuffer& buffer)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < buffer.getChunkCount(); ++i)
        out.push_back(buffer.getChunkLength(i));
    return out;
}

TEST(MemoryWriteBuffer, WriteInt32IsLittleEndian)
{
    CMemoryWriteBuffer buffer;
    ASSERT_EQ(buffer.writeInt32(1), nullptr);
    ASSERT_EQ(buffer.writeInt32(-1), nullptr);
    ASSERT_EQ(buffer.writeInt32(0x12345678), nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    EXPECT_EQ(bytesOf(block),
              (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}));
}

// Chunks start at the chunk size and only a write longer than it makes a
// longer chunk and doubles the size for the next one.
TEST(MemoryWriteBuffer, ChunkGrowth)
{
    // chunks holds the expected capacities in order, and nextChunkSize the size reported after the
    // last write.
    struct Case {
        const char* name;
        std::vector<int32_t> writes;
        std::vector<int32_t> chunks;
        int32_t nextChunkSize;
    };
    // In the last case 48 of the 3000 bytes fill up the first chunk, and the remaining 2952 exceed
    // 2048, so they get a chunk of exactly that length. The size doubles once per such write, to
    // 4096 even after 5000 bytes. A write of exactly 2048 into an empty buffer already doubles it,
    // whereas small writes adding up to 5000 leave it at 2048.
    const Case cases[] = {
        {"3000 single bytes", std::vector<int32_t>(3000, 1), {2048, 2048}, 2048},
        {"10 bytes at a time", std::vector<int32_t>(500, 10), {2048, 2048, 2048}, 2048},
        {"one write of 5000", {5000}, {5000}, 4096},
        {"5000 then 1", {5000, 1}, {5000, 4096}, 4096},
        {"2048 exactly", {2048}, {2048}, 4096},
        {"2000 then 3000", {2000, 3000}, {2048, 2952}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryWriteBuffer buffer;
        std::vector<uint8_t> expected;
        for (int32_t n : c.writes) {
            std::vector<uint8_t> part = pattern(n);
            // Adding the offset ties each byte to its place in the stream; otherwise the
            // single-byte writes would not show pieces that were swapped or repeated.
            for (uint8_t& b : part)
                b = (uint8_t)(b + expected.size());
            ASSERT_EQ(buffer.write(part.data(), n), nullptr);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(chunkLengths(buffer), c.chunks);
        EXPECT_EQ(buffer.getChunkSize(), c.nextChunkSize);
        int32_t allocated = 0;
        for (int32_t n : c.chunks)
            allocated += n;
        EXPECT_EQ(buffer.getAllocated(), allocated);
        EXPECT_EQ(sizeOf(buffer), expected.size());
        EXPECT_EQ(positionOf(buffer), expected.size());
        CByteBlock block;
        buffer.takeData(block, false);
        EXPECT_EQ(bytesOf(block), expected);
    }
}

TEST(MemoryWriteBuffer, TakeDataFromSeveralChunksCopies)
{
    CMemoryWriteBuffer buffer;
    std::vector<uint8_t> data = pattern(3000);
    // Single bytes keep the chunk size at 2048, so the data ends up in two chunks of 2048 and 952
    // used bytes.
    for (uint8_t b : data)
        ASSERT_EQ(buffer.write(&b, 1), nullptr);

    CByteBlock block;
    buffer.takeData(block, false);
    EXPECT_EQ(bytesOf(block), data);
    EXPECT_FALSE(block.isInline());
    // Data spread over two chunks has to be copied to become contiguous, so the block cannot share
    // the first chunk's memory.
    EXPECT_NE(block.getData(), buffer.getChunkData(0));
    EXPECT_EQ(sizeOf(buffer), 3000u); // unchanged without reset

    const uint8_t* firstChunk = buffer.getChunkData(0);
    buffer.takeData(block, true);
    EXPECT_EQ(bytesOf(block), data);
    EXPECT_EQ(sizeOf(buffer), 0u);
    EXPECT_EQ(positionOf(buffer), 0u);
    EXPECT_EQ(buffer.getChunkCount(), 2); // kept and written over

    const uint8_t again[3] = {9, 8, 7};
    ASSERT_EQ(buffer.write(again, 3), nullptr);
    // The reset only rewinds: the same first chunk is filled again and both chunks stay allocated,
    // 2 * 2048 = 4096.
    EXPECT_EQ(buffer.getChunkData(0), firstChunk);
    EXPECT_EQ(buffer.getAllocated(), 4096);
    buffer.takeData(block, true);
    EXPECT_EQ(bytesOf(block), (std::vector<uint8_t>{9, 8, 7}));
    // Whether a block is inline depends on the bytes taken, here 3, not on the number of chunks
    // the buffer holds.
    EXPECT_TRUE(block.isInline());
}

TEST(MemoryWriteBuffer, TakeDataFromOneChunkCopiesInlineOrHandsTheChunkOver)
{
    struct Case {
        int32_t size;
        bool reset;
        bool inlineCopy;
    };
    // The limit lies between 32 and 33 bytes: up to 32 are copied into the block itself, from 33
    // on the block takes over the chunk.
    const Case cases[] = {{20, true, true}, {32, false, true}, {33, true, false}, {100, false, false},
                          {100, true, false}, {2048, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        CMemoryWriteBuffer buffer;
        std::vector<uint8_t> data = pattern(c.size);
        ASSERT_EQ(buffer.write(data.data(), c.size), nullptr);
        const uint8_t* chunk = buffer.getChunkData(0);

        CByteBlock block;
        // The old contents are longer than the inline limit, so the block must also replace a
        // larger value correctly.
        ASSERT_TRUE(block.assign("old contents of the block that is long", 38));
        buffer.takeData(block, c.reset);
        EXPECT_EQ(bytesOf(block), data);
        EXPECT_EQ(block.isInline(), c.inlineCopy);
        if (!c.inlineCopy) {
            EXPECT_EQ(block.getData(), chunk); // no copy
            // The block receives the chunk at its full capacity, even when only 33 bytes of it are
            // used.
            EXPECT_GE(memoryCapacityOf(block.getData()), 2048u);
        }
        // The chunk's memory went to the block, so the buffer is empty.
        EXPECT_EQ(buffer.getChunkCount(), 0);
        // This holds with reset false and for inline copies too. A buffer with a single chunk ends
        // up empty either way, unlike the two-chunk buffer above, which keeps its data without a
        // reset.
        EXPECT_EQ(sizeOf(buffer), 0u);
        const uint8_t more[2] = {1, 2};
        // The buffer must get new memory for this write; reusing the old chunk would overwrite the
        // bytes the block now owns.
        ASSERT_EQ(buffer.write(more, 2), nullptr);
        CByteBlock second;
        buffer.takeData(second, true);
        EXPECT_EQ(bytesOf(second), (std::vector<uint8_t>{1, 2}));
        EXPECT_EQ(bytesOf(block), data); // the handed-over bytes stay intact
    }
}

TEST(MemoryWriteBuffer, TakeDataOfNothingEmptiesTheBlock)
{
    CMemoryWriteBuffer buffer;
    CByteBlock block;
    ASSERT_TRUE(block.assign("0123456789012345678901234567890123456789", 40));
    buffer.takeData(block, true);
    EXPECT_EQ(block.getSize(), 0);
    EXPECT_EQ(block.getData(), nullptr);
}

TEST(MemoryWriteBuffer, SetPositionOverwritesAndZeroFillsGaps)
{
    CMemoryWriteBuffer buffer;
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(buffer.write(eight, 8), nullptr);
    ASSERT_EQ(buffer.setPosition(0), nullptr);
    const uint8_t four[4] = {0xA, 0xB, 0xC, 0xD};
    ASSERT_EQ(buffer.write(four, 4), nullptr);
    // Moving back does not truncate: the size stays at 8 while the position follows the overwrite
    // to 4.
    EXPECT_EQ(sizeOf(buffer), 8u);
    EXPECT_EQ(positionOf(buffer), 4u);

    // Moving past the end changes no size by itself. Only the write at 12 extends it to 14, and
    // the gap from 8 to 11 is filled with zeros.
    ASSERT_EQ(buffer.setPosition(12), nullptr);
    EXPECT_EQ(sizeOf(buffer), 8u);
    ASSERT_EQ(buffer.write(four, 2), nullptr);
    EXPECT_EQ(sizeOf(buffer), 14u);
    CByteBlock block;
    buffer.takeData(block, true);
    EXPECT_EQ(bytesOf(block), (std::vector<uint8_t>{0xA, 0xB, 0xC, 0xD, 5, 6, 7, 8, 0, 0, 0, 0, 0xA, 0xB}));
}

// After a reset the chunks still hold the old bytes: a gap over them must
// read as zeros, also across chunks and into a chunk created for the write.
TEST(MemoryWriteBuffer, GapOverOldBytesReadsAsZeros)
{
    CMemoryWriteBuffer buffer;
    std::vector<uint8_t> old(3000, 0xAA);
    // 2048 bytes fill the first chunk and 952 go into a second one, so both hold 0xAA when the
    // buffer is reset.
    ASSERT_EQ(buffer.write(old.data(), 2000), nullptr);
    ASSERT_EQ(buffer.write(old.data(), 1000), nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    ASSERT_EQ(buffer.getChunkCount(), 2);

    // The two chunks cover 4096 bytes, so the gap runs over both of them and on into a third that
    // the write has to create.
    ASSERT_EQ(buffer.setPosition(5000), nullptr);
    const uint8_t one = 0x55;
    ASSERT_EQ(buffer.write(&one, 1), nullptr);
    EXPECT_EQ(sizeOf(buffer), 5001u);
    buffer.takeData(block, true);
    std::vector<uint8_t> expected(5001, 0);
    expected[5000] = 0x55;
    EXPECT_EQ(bytesOf(block), expected);
}

TEST(MemoryWriteBuffer, RefusesNegativeCountsAndPositionsBeyondTheLimit)
{
    CMemoryWriteBuffer buffer;
    const uint8_t two[2] = {1, 2};
    ASSERT_EQ(buffer.write(two, 2), nullptr);
    EXPECT_EQ(take(buffer.write(two, -1)),
              (std::vector<std::string>{"Invalid count when writing to memory buffer (pos 2, count -1).",
                                        "/libtmb/Sources/Core/CMemoryWriteBuffer( 58 )"}));
    // 2147483648 is one more than INT_MAX, the highest position a signed 32-bit integer can hold.
    EXPECT_EQ(take(buffer.setPosition(1ull << 31)),
              (std::vector<std::string>{"Positioning beyond memory buffer limit (newpos 2147483648).",
                                        "/libtmb/Sources/Core/CMemoryWriteBuffer( 150 )"}));
    EXPECT_EQ(positionOf(buffer), 2u);
    // This position is accepted without allocating anything, but writing 2 bytes there would end
    // at 2147483648, past the limit.
    ASSERT_EQ(buffer.setPosition(INT_MAX - 1), nullptr);
    EXPECT_EQ(take(buffer.write(two, 2)),
              (std::vector<std::string>{"Memory buffer limit exceeded while writing (pos 2147483646, count 2).",
                                        "/libtmb/Sources/Core/CMemoryWriteBuffer( 63 )"}));
    // The write is refused before the gap is filled, so neither the size nor the memory has grown.
    EXPECT_EQ(sizeOf(buffer), 2u);
    EXPECT_EQ(buffer.getAllocated(), 2048);
}

TEST(MemoryWriteBuffer, WriteToCopiesChunkByChunk)
{
    CMemoryWriteBuffer empty;
    RecordingStream nothing;
    EXPECT_EQ(empty.writeTo(nothing), nullptr);
    EXPECT_TRUE(nothing.writes.empty());

    CMemoryWriteBuffer buffer;
    std::vector<uint8_t> data = pattern(5000);
    for (int32_t i = 0; i < 5000; i += 100)
        ASSERT_EQ(buffer.write(data.data() + i, 100), nullptr);
    RecordingStream target;
    ASSERT_EQ(buffer.writeTo(target), nullptr);
    // Full chunks go out whole and the last one only up to the size: 5000 - 2 * 2048 = 904.
    EXPECT_EQ(target.writes, (std::vector<int32_t>{2048, 2048, 904}));
    EXPECT_EQ(target.bytes, data);

    // writeTo adds its own location to the target's error. The two failures carry different
    // numbers because the first chunk and the last, partly used one are reported from different
    // places.
    RecordingStream failFirst(1, kTargetLoc, "target failed");
    EXPECT_EQ(take(buffer.writeTo(failFirst)),
              (std::vector<std::string>{"target failed", "Target( 1 )", "/libtmb/Sources/Core/CMemoryWriteBuffer( 125 )"}));
    RecordingStream failLast(3, kTargetLoc, "target failed");
    EXPECT_EQ(take(buffer.writeTo(failLast)),
              (std::vector<std::string>{"target failed", "Target( 1 )", "/libtmb/Sources/Core/CMemoryWriteBuffer( 121 )"}));
}

TEST(MemoryWriteBuffer, Adler32)
{
    CMemoryWriteBuffer empty;
    // Adler-32 starts from 1, so that is the checksum of no bytes.
    EXPECT_EQ(empty.getAdler32(), 1u);

    CMemoryWriteBuffer word;
    ASSERT_EQ(word.write("Wikipedia", 9), nullptr);
    EXPECT_EQ(word.getAdler32(), 0x11E60398u);

    // Across chunks, and only up to the size.
    CMemoryWriteBuffer buffer;
    std::vector<uint8_t> data = pattern(4500);
    for (int32_t i = 0; i < 4500; i += 500)
        ASSERT_EQ(buffer.write(data.data() + i, 500), nullptr);
    EXPECT_EQ(buffer.getAdler32(), (uint32_t)adler32(1, data.data(), 4500));
    // Rewriting the same first 10 bytes leaves the position at 10, yet the checksum must still
    // cover all 4500 bytes, not stop at the position.
    ASSERT_EQ(buffer.setPosition(0), nullptr);
    ASSERT_EQ(buffer.write(data.data(), 10), nullptr);
    EXPECT_EQ(buffer.getAdler32(), (uint32_t)adler32(1, data.data(), 4500));
}

} // namespace
