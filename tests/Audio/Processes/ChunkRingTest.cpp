// The ring of one channel of a chunk: 16 segments in a circle, at most 15
// unread, read in the order they were appended across many turns.

#include "Audio/Processes/CAudioProcessBase.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>

namespace tmb {
namespace {

// Appends and reads in an uneven pattern over many turns of the ring,
// against a plain queue of at most 15 entries: an append succeeds exactly
// when the queue has room, and the reader (which follows the segments'
// links) finds the appended segments in order.
TEST(ChunkRing, AppendsWrapInTheOrderTheReaderFollows)
{
    ChunkChannel ring;
    std::deque<std::pair<int32_t, int32_t>> model;
    int32_t next = 0;
    for (int32_t round = 0; round < 40; ++round) {
        const int32_t appends = (round * 7) % 19;
        for (int32_t k = 0; k < appends; ++k, ++next) {
            const bool room = model.size() < size_t(kRingSegments - 1);
            ASSERT_EQ(ring.push(next, next + 1), room) << "round " << round << ", append " << k;
            if (room)
                model.emplace_back(next, next + 1);
        }
        ASSERT_EQ(ring.unreadCount(), int32_t(model.size()));
        const int32_t reads = (round * 5) % 13;
        for (int32_t k = 0; k < reads && ring.hasUnread(); ++k) {
            ASSERT_FALSE(model.empty());
            EXPECT_EQ(ring.read->handle, model.front().first);
            EXPECT_EQ(ring.read->frames, model.front().second);
            ring.read = ring.read->next;
            model.pop_front();
        }
        EXPECT_EQ(ring.hasUnread(), !model.empty());
    }
}

} // namespace
} // namespace tmb
