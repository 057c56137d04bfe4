#include "Core/Memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace tmb;

// Several threads allocating, reallocating and releasing across all classes
// and large blocks, half of the blocks released by another thread than the one
// that filled them. Every block carries a pattern of its own, checked before it
// is released, so two owners of one block or a block overwritten from a
// neighbour show up as a corrupted pattern. Also run under ThreadSanitizer.

namespace {

constexpr int kThreads = 8;

struct Block {
    uint8_t* data;
    uint64_t size;
    uint32_t tag;
};

inline uint8_t patternByte(uint32_t tag, uint64_t i)
{
    return (uint8_t)(tag * 131u + (uint32_t)i * 29u + (uint32_t)(i >> 8));
}

void fill(const Block& b)
{
    for (uint64_t i = 0; i < b.size; ++i)
        b.data[i] = patternByte(b.tag, i);
}

// Checks all of a small block and the ends and a sample of a large one.
bool intact(const Block& b, uint64_t length)
{
    for (uint64_t i = 0; i < length; i += (i < 512 || i + 512 >= length) ? 1 : 61)
        if (b.data[i] != patternByte(b.tag, i))
            return false;
    return true;
}

bool wellPlaced(const Block& b)
{
    if ((uintptr_t)b.data & 15)
        return false;
    const int expected = b.size > 4080 ? 255 : (b.size ? (int)((b.size - 1) / 16) : 0);
    return memoryClassOf(b.data) == expected && memoryCapacityOf(b.data) >= b.size;
}

uint64_t randomSize(std::mt19937& rng)
{
    const uint32_t r = rng() % 100;
    if (r < 60)
        return rng() % 257;
    if (r < 92)
        return 257 + rng() % (4080 - 256);
    return 4081 + rng() % 12000;
}

class Exchange {
public:
    void put(const Block& b)
    {
        std::lock_guard<std::mutex> hold(lock);
        blocks.push_back(b);
    }
    bool take(Block& b)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (blocks.empty())
            return false;
        b = blocks.back();
        blocks.pop_back();
        return true;
    }

private:
    std::mutex lock;
    std::vector<Block> blocks;
};

} // namespace

TEST(MemoryStress, ThreadsAllocateReallocateAndReleaseAcrossClasses)
{
    constexpr int kOps = 12000;
    constexpr size_t kMaxLive = 48;
    Exchange exchange;
    std::atomic<int> corrupted{0};
    std::atomic<int> misplaced{0};
    std::atomic<uint32_t> nextTag{1};
    std::atomic<int> running{kThreads};

    auto release = [&](const Block& b) {
        if (!intact(b, b.size))
            corrupted.fetch_add(1);
        freeMemory(b.data);
    };
    auto worker = [&](int seed) {
        std::mt19937 rng(seed);
        std::vector<Block> live;
        for (int op = 0; op < kOps; ++op) {
            const uint32_t r = rng() % 100;
            if (r < 45 && live.size() < kMaxLive) {
                Block b{nullptr, randomSize(rng), nextTag.fetch_add(1, std::memory_order_relaxed)};
                b.data = (uint8_t*)allocMemory(b.size);
                if (!wellPlaced(b))
                    misplaced.fetch_add(1);
                fill(b);
                live.push_back(b);
            } else if (r < 55 && !live.empty()) {
                Block& b = live[rng() % live.size()];
                const uint64_t newSize = randomSize(rng);
                const uint64_t kept = std::min(b.size, newSize);
                if (!intact(b, b.size))
                    corrupted.fetch_add(1);
                uint8_t* moved = (uint8_t*)reallocMemory(b.data, newSize);
                const Block after{moved, newSize, b.tag};
                if (moved == b.data || !intact(after, kept) || !wellPlaced(after))
                    corrupted.fetch_add(1);
                b = after;
                fill(b);
            } else if (r < 80 && !live.empty()) {
                const size_t i = rng() % live.size();
                Block b = live[i];
                live[i] = live.back();
                live.pop_back();
                if (rng() & 1)
                    exchange.put(b); // released by whichever thread takes it
                else
                    release(b);
            } else {
                Block b;
                if (exchange.take(b))
                    release(b);
            }
        }
        for (const Block& b : live)
            release(b);
        running.fetch_sub(1);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, 1000 + t);
    for (std::thread& t : threads)
        t.join();
    Block b;
    while (exchange.take(b))
        release(b);
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(misplaced.load(), 0);
}

// All threads hammer one class with batches: the free list is contended at
// every pop and push and refills race with pops. A block held by two threads
// at once shows as an overwritten owner mark.
TEST(MemoryStress, ContendedClassHandsEachBlockToOneOwner)
{
    constexpr int kRounds = 3000;
    constexpr int kBatch = 24;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint64_t* held[kBatch];
            for (int r = 0; r < kRounds; ++r) {
                const int n = 1 + (r * 7 + t) % kBatch;
                for (int i = 0; i < n; ++i) {
                    held[i] = (uint64_t*)allocMemory(40); // class 2
                    held[i][0] = (uint64_t)t << 32 | (uint64_t)r;
                    held[i][4] = ~held[i][0];
                }
                for (int i = 0; i < n; ++i) {
                    const uint64_t mark = (uint64_t)t << 32 | (uint64_t)r;
                    if (held[i][0] != mark || held[i][4] != ~mark)
                        shared.fetch_add(1);
                    freeMemory(held[i]);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.load(), 0);
}
