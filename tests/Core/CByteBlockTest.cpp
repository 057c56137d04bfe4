/*
 * Checks that a byte block keeps up to 32 bytes inside itself and larger data on the heap, and
 * that its content survives each move between the two.
 */
#include "Core/CByteBlock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

TEST(ByteBlock, InlineUpTo32Bytes)
{
    CByteBlock block;
    EXPECT_EQ(block.getData(), nullptr);
    std::vector<uint8_t> data = pattern(40);
    ASSERT_TRUE(block.assign(data.data(), 32));
    EXPECT_TRUE(block.isInline());
    ASSERT_TRUE(block.assign(data.data(), 33));
    EXPECT_FALSE(block.isInline());
    EXPECT_EQ(bytesOf(block), std::vector<uint8_t>(data.begin(), data.begin() + 33));

    // Assigning from its own bytes keeps them.
    ASSERT_TRUE(block.assign(block.getData() + 1, 20));
    // The block held 33 bytes on the heap and the new 20 fit inline, so the source lies in the
    // very buffer being given up.
    EXPECT_EQ(bytesOf(block), std::vector<uint8_t>(data.begin() + 1, data.begin() + 21));

    CByteBlock copy;
    ASSERT_TRUE(copy.copyFrom(block));
    EXPECT_EQ(bytesOf(copy), bytesOf(block));

    void* heap = allocMemory(64);
    std::memcpy(heap, data.data(), 10);
    block.adopt(heap, 10); // small: moved inline
    EXPECT_TRUE(block.isInline());
    EXPECT_EQ(bytesOf(block), std::vector<uint8_t>(data.begin(), data.begin() + 10));

    ASSERT_TRUE(block.allocate(1000));
    EXPECT_EQ(block.getSize(), 1000);
    // A refused size doesn't keep the old 1000 bytes: the block ends up empty.
    EXPECT_FALSE(block.allocate(-1));
    EXPECT_EQ(block.getSize(), 0);
    block.clear();
    EXPECT_EQ(block.getData(), nullptr);
}

} // namespace
