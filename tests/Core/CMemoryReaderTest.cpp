/*
 * Checks the bounds, positions and error reports of a reader over bytes in memory. Calls return
 * null on success and otherwise an error, which take() turns into a list of strings: the message
 * first, then the source locations. Each test drives a reader through a sequence of calls, so
 * later expectations depend on the position that earlier ones left. A refused call must leave the
 * position and the output as they were.
 */
#include "Core/CMemoryReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// Locations are compared as exact text, so the path and the number in parentheses must match what
// the reader reports, character for character.
const std::string kReadLoc = "/libtmb/Sources/Audio/../Core/CMemoryReader( 96 )";
const std::string kConsumeLoc = "/libtmb/Sources/Audio/../Core/CMemoryReader( 77 )";
const std::string kSeekLoc = "/libtmb/Sources/Audio/../Core/CMemoryReader( 146 )";

// Numbers come in as text so that a negative or very large count appears in the message exactly as
// printed.
std::string readEof(const char* pos, const char* count, const char* size)
{
    return std::string("Premature end of memory resource while reading (pos ") + pos + ", count " + count +
           ", size " + size + ").";
}

std::string consumeEof(const char* pos, const char* count, const char* size)
{
    return std::string("Premature end of memory resource while consuming (pos ") + pos + ", count " + count +
           ", size " + size + ").";
}

class MemoryReaderTest : public ::testing::Test {
protected:
    // Each byte equals its index, so a value read back tells which position it came from.
    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CMemoryReader reader{bytes, 10};
};

TEST_F(MemoryReaderTest, ReadsToTheEndThenOnlyEmptyOperationsSucceed)
{
    // The reader points into the caller's array and makes no copy of it.
    EXPECT_EQ(reader.getDataPointer(), bytes);
    uint8_t out[10] = {};
    ASSERT_EQ(reader.read(out, 10), nullptr);
    EXPECT_EQ(std::memcmp(out, bytes, 10), 0);
    // At the end the pointer is null, not one past the last byte.
    EXPECT_EQ(reader.getDataPointer(), nullptr);

    // Running out of data is no error here: count goes in as the request and comes back as the
    // number of bytes delivered.
    int32_t count = 4;
    EXPECT_EQ(reader.readStreamed(out, count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reader.consume(0), nullptr);
    EXPECT_EQ(reader.read(out, 0), nullptr);

    out[0] = 0xEE;
    EXPECT_EQ(take(reader.read(out, 1)), (std::vector<std::string>{readEof("10", "1", "10"), kReadLoc}));
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(positionOf(reader), 10u);
    uint64_t size = 0;
    EXPECT_EQ(reader.getSize(size), nullptr);
    EXPECT_EQ(size, 10u);
}

TEST_F(MemoryReaderTest, NearTheEnd)
{
    ASSERT_EQ(reader.setPosition(8), nullptr);
    EXPECT_EQ(reader.getDataPointer(), bytes + 8);

    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // 8 + 4 = 12 exceeds 10, so the whole read fails although two bytes are left.
    EXPECT_EQ(take(reader.read(out, 4)), (std::vector<std::string>{readEof("8", "4", "10"), kReadLoc}));
    EXPECT_EQ(out[0], 0xEE); // a failed read copies nothing
    EXPECT_EQ(take(reader.consume(3)), (std::vector<std::string>{consumeEof("8", "3", "10"), kConsumeLoc}));
    EXPECT_EQ(positionOf(reader), 8u);

    // The same request through readStreamed is cut to 10 - 8 = 2 bytes and succeeds.
    int32_t count = 4;
    EXPECT_EQ(reader.readStreamed(out, count), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_EQ(positionOf(reader), 10u);

    // A position equal to the size is valid; 11 is the first one refused.
    EXPECT_EQ(reader.setPosition(10), nullptr);
    EXPECT_EQ(take(reader.setPosition(11)),
              (std::vector<std::string>{"Positioning beyond memory resource end (newpos 11, size 10).", kSeekLoc}));
    EXPECT_EQ(positionOf(reader), 10u);
}

// Counts and positions from damaged records must never wrap into a pass or
// move the position backwards.
TEST_F(MemoryReaderTest, RefusesNegativeCountsAndHugePositions)
{
    ASSERT_EQ(reader.setPosition(8), nullptr);
    uint8_t out[4] = {};
    EXPECT_EQ(take(reader.read(out, -1)), (std::vector<std::string>{readEof("8", "-1", "10"), kReadLoc}));
    // From 8, a count of -8 would land on 0, a valid position, so comparing only the sum with the
    // size would let it pass.
    EXPECT_EQ(take(reader.consume(-8)), (std::vector<std::string>{consumeEof("8", "-8", "10"), kConsumeLoc}));
    // 8 + 2147483647 does not fit a signed 32-bit integer, so the check must not rely on that sum.
    EXPECT_EQ(take(reader.consume(INT_MAX)),
              (std::vector<std::string>{consumeEof("8", "2147483647", "10"), kConsumeLoc}));
    EXPECT_EQ(take(reader.read(out, INT_MAX)),
              (std::vector<std::string>{readEof("8", "2147483647", "10"), kReadLoc}));
    int32_t count = -3;
    EXPECT_EQ(reader.readStreamed(out, count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(positionOf(reader), 8u);

    // Cut to 32 bits, 4294967296 becomes 0 and would look valid, so the comparison needs the full
    // 64 bits.
    EXPECT_EQ(take(reader.setPosition(1ull << 32)),
              (std::vector<std::string>{"Positioning beyond memory resource end (newpos 4294967296, size 10).",
                                        kSeekLoc}));
    EXPECT_EQ(take(reader.setPosition(UINT64_MAX)),
              (std::vector<std::string>{
                  "Positioning beyond memory resource end (newpos 18446744073709551615, size 10).", kSeekLoc}));
    EXPECT_EQ(positionOf(reader), 8u);
}

TEST(MemoryReader, EmptyAndRepointedReaders)
{
    CMemoryReader empty;
    uint8_t out[2] = {};
    EXPECT_EQ(empty.getDataPointer(), nullptr);
    EXPECT_EQ(empty.read(out, 0), nullptr);
    EXPECT_EQ(empty.consume(0), nullptr);
    EXPECT_EQ(take(empty.read(out, 1)), (std::vector<std::string>{readEof("0", "1", "0"), kReadLoc}));

    const uint8_t message[2] = {0xAB, 0xCD};
    empty.setData(message, 2);
    EXPECT_EQ(empty.getDataPointer(), message);
    ASSERT_EQ(empty.read(out, 2), nullptr);
    EXPECT_EQ(out[1], 0xCD);
}

TEST(MemoryReader, ReadInt32IsLittleEndian)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t value;
    };
    // The first byte is the lowest: FE FF FF FF is 0xFFFFFFFE, which is -2, and 0x80 in the last
    // byte sets the sign bit.
    const Case cases[] = {
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {{0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
    };
    for (const Case& c : cases) {
        CMemoryReader reader(c.bytes.data(), (int32_t)c.bytes.size());
        int32_t value = 0;
        ASSERT_EQ(reader.readInt32(value), nullptr);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(positionOf(reader), 4u);
    }

    const uint8_t three[3] = {1, 2, 3};
    CMemoryReader reader(three, 3);
    int32_t value = 77;
    // readInt32 passes on the error of the failed read and adds its own location, hence the third
    // string.
    EXPECT_EQ(take(reader.readInt32(value)),
              (std::vector<std::string>{readEof("0", "4", "3"), kReadLoc, "/libtmb/Sources/Audio/../Core/CInputStream( 123 )"}));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(positionOf(reader), 0u);
}

} // namespace
