#include "Core/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tmb;

namespace {

bool aligned16(const void* p)
{
    return ((uintptr_t)p & 15) == 0;
}

// A static of the default priority that holds a pooled block for the life of
// the process and uses the allocator from its destructor. It is destroyed
// before the pools are released: were it the other way round, the destructor
// would touch a released chunk (AddressSanitizer) and allocate late (reported
// on standard error, see PoolsReleasedLastAtExit).
struct StaticUser {
    uint8_t* block;
    StaticUser() : block((uint8_t*)allocMemory(200))
    {
        std::memset(block, 0x5A, 200);
    }
    ~StaticUser()
    {
        for (int i = 0; i < 200; ++i)
            if (block[i] != 0x5A)
                std::abort();
        void* other = allocMemory(24);
        freeMemory(other);
        freeMemory(block);
    }
} staticUser;

// Runs body in a child process with its standard error captured; returns the
// child's wait status and what it wrote.
template <typename Body>
std::pair<int, std::string> inChild(Body body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        body();
        _exit(99); // body ends the process itself
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)n);
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    return {status, text};
}

} // namespace

struct SizeCase {
    uint64_t size;
    int sizeClass;        // 255: large
    uint64_t capacity;
    int32_t stride;       // pooled only
    int32_t refillLimit;  // pooled only
};

TEST(Memory, SizeClassesStridesAndLimits)
{
    const SizeCase cases[] = {
        {0, 0, 16, 32, 128},
        {1, 0, 16, 32, 128},
        {16, 0, 16, 32, 128},
        {17, 1, 32, 48, 128},
        {100, 6, 112, 128, 128},
        {2016, 125, 2016, 2032, 128},
        {2017, 126, 2032, 2048, 64},
        {2032, 126, 2032, 2048, 64},
        {4080, 254, 4080, 4096, 64},
        {4081, 255, 4081, 0, 0},
        {100000, 255, 100000, 0, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = allocMemory(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned16(p));
        EXPECT_EQ(memoryClassOf(p), c.sizeClass);
        EXPECT_EQ(memoryCapacityOf(p), c.capacity);
        std::memset(p, 0xA5, c.capacity); // the whole capacity is usable
        if (c.sizeClass < 255) {
            EXPECT_EQ(memPoolStride(c.sizeClass), c.stride);
            EXPECT_EQ(memPoolRefillLimit(c.sizeClass), c.refillLimit);
        }
        freeMemory(p);
    }
}

TEST(Memory, ZeroBytesGiveDistinctBlocks)
{
    void* a = allocMemory(0);
    void* b = allocMemory(0);
    EXPECT_NE(a, b);
    EXPECT_EQ(memoryClassOf(a), 0);
    EXPECT_EQ(memoryClassOf(b), 0);
    std::memset(a, 1, 16);
    std::memset(b, 2, 16);
    EXPECT_EQ(((uint8_t*)a)[15], 1);
    freeMemory(a);
    freeMemory(b);
}

// Allocates from one class without releasing and watches the refills: each
// refill creates the previous count doubled, up to the limit, and the class
// is refilled exactly when the blocks of the last refill are used up. Classes
// chosen so that nothing else in the test program uses them.
TEST(Memory, RefillCountsDoubleUpToTheLimit)
{
    struct Case {
        int sizeClass;
        int32_t limit;
    };
    for (Case c : {Case{97, 128}, Case{233, 64}}) {
        SCOPED_TRACE(c.sizeClass);
        const uint64_t size = 16 * (uint64_t)(c.sizeClass + 1);
        ASSERT_EQ(memPoolRefillLimit(c.sizeClass), c.limit);
        std::vector<void*> held;
        // Use up whatever an earlier use left on the free list, up to the first refill.
        const uint64_t chunks0 = memPoolChunkCount(c.sizeClass);
        while (memPoolChunkCount(c.sizeClass) == chunks0) {
            held.push_back(allocMemory(size));
            ASSERT_LT(held.size(), 100000u);
        }
        // That refill was the class's k-th: it made min(2^(k-1), limit) blocks,
        // kept one for the caller and left the others on the list.
        const uint64_t k = memPoolChunkCount(c.sizeClass);
        int32_t previous = k > 8 ? c.limit : std::min<int32_t>(1 << (k - 1), c.limit);
        if (chunks0 == 0) {
            EXPECT_EQ(held.size(), 1u); // a class never used before: the first allocation refills
        }
        std::vector<int32_t> counts;
        counts.push_back(previous);
        // From here each refill must come exactly when the previous refill's blocks run out.
        for (int refill = 0; refill < 10; ++refill) {
            const uint64_t chunks = memPoolChunkCount(c.sizeClass);
            const int32_t expected = memPoolRefillCount(c.sizeClass);
            EXPECT_EQ(expected, previous < c.limit ? previous * 2 : c.limit);
            for (int32_t i = 1; i < previous; ++i) {
                held.push_back(allocMemory(size));
                ASSERT_EQ(memPoolChunkCount(c.sizeClass), chunks) << "refill too early";
            }
            held.push_back(allocMemory(size));
            ASSERT_EQ(memPoolChunkCount(c.sizeClass), chunks + 1) << "no refill when the list ran dry";
            counts.push_back(expected);
            previous = expected;
        }
        if (chunks0 == 0) {
            const std::vector<int32_t> want = c.limit == 128
                ? std::vector<int32_t>{1, 2, 4, 8, 16, 32, 64, 128, 128, 128, 128}
                : std::vector<int32_t>{1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64};
            EXPECT_EQ(counts, want);
        }
        for (void* p : held) {
            EXPECT_TRUE(aligned16(p));
            EXPECT_EQ(memoryClassOf(p), c.sizeClass);
        }
        for (void* p : held)
            freeMemory(p);
    }
}

TEST(Memory, EveryBlockIsAligned)
{
    std::vector<void*> held;
    for (uint64_t size = 0; size <= 4200; size += 7)
        held.push_back(allocMemory(size));
    for (uint64_t size : {5000ull, 65536ull, 1000001ull})
        held.push_back(allocMemory(size));
    for (void* p : held)
        EXPECT_TRUE(aligned16(p)) << p;
    for (void* p : held)
        freeMemory(p);
}

// The large-block header for every alignment the heap might give: the block is
// aligned, the distance byte leads back to the heap block, and the header and
// the block fit in size + 25 bytes.
TEST(Memory, LargeBlockHeaderForEveryHeapAlignment)
{
    const uint64_t size = 4081;
    // A heap block at a 16-byte boundary (golden: 0..6, the size 0x0FF1, class 255).
    static const uint8_t golden[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF1,
                                       0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    std::vector<uint8_t> arena(size + 25 + 32, 0xEE);
    uint8_t* base = arena.data() + (16 - ((uintptr_t)arena.data() & 15)) % 16;
    for (int offset = 0; offset < 16; ++offset) {
        SCOPED_TRACE(offset);
        std::fill(arena.begin(), arena.end(), 0xEE);
        uint8_t* heap = base + offset;
        uint8_t* block = memPlaceLargeBlock(heap, size);
        EXPECT_TRUE(aligned16(block));
        EXPECT_GE(block - heap, 10);
        EXPECT_LE(block + size, heap + size + 25);
        EXPECT_EQ(memLargeBlockStart(block), heap);
        EXPECT_EQ(memoryClassOf(block), 255);
        EXPECT_EQ(memoryCapacityOf(block), size);
        if (offset == 0) {
            EXPECT_EQ(0, std::memcmp(heap, golden, 16));
        }
        // Bytes before the header still count up from 0.
        for (uint8_t* q = heap; q < block - 10; ++q)
            EXPECT_EQ(*q, q - heap);
    }
}

TEST(Memory, ChunkPlacementForEveryHeapAlignment)
{
    for (int32_t stride : {32, 2048, 4096}) {
        const int32_t count = 3;
        std::vector<uint8_t> arena(count * stride + 25 + 32);
        uint8_t* base = arena.data() + (16 - ((uintptr_t)arena.data() & 15)) % 16;
        for (int offset = 0; offset < 16; ++offset) {
            uint8_t* chunk = base + offset;
            uint8_t* first = memFirstBlock(chunk);
            EXPECT_TRUE(aligned16(first));
            EXPECT_GE(first - chunk, 10); // room for the link and the class byte
            uint8_t* lastEnd = first + (count - 1) * stride + (stride - 16);
            EXPECT_LE(lastEnd, chunk + count * stride + 25) << "stride " << stride << " offset " << offset;
        }
    }
}

TEST(Memory, LargeBlockStoresItsSize)
{
    for (uint64_t size : {4081ull, 5000ull, 1ull << 20}) {
        uint8_t* p = (uint8_t*)allocMemory(size);
        EXPECT_EQ(p[-1], 255);
        uint64_t stored = 0;
        for (int i = 0; i < 8; ++i)
            stored |= (uint64_t)p[-9 + i] << (8 * i);
        EXPECT_EQ(stored, size);
        std::memset(p, 0x11, size);
        freeMemory(p);
    }
}

// Realloc: the block always moves, min(old capacity, new size) bytes are copied
// and not one more. The destination is primed through the free list (the next
// block of a class is the one released last) so the bytes past the copy show.
struct ReallocCase {
    uint64_t from;
    uint64_t to;
    int toClass;
    uint64_t copied;
};

TEST(Memory, ReallocCopiesTheSmallerSize)
{
    const ReallocCase cases[] = {
        {100, 50, 3, 50},
        {100, 200, 12, 112},
        {100, 100, 6, 100},
        {5000, 6000, 255, 5000},
        {5000, 1000, 62, 1000},
    };
    for (const ReallocCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        uint8_t* old = (uint8_t*)allocMemory(c.from);
        const uint64_t oldCapacity = memoryCapacityOf(old);
        for (uint64_t i = 0; i < oldCapacity; ++i)
            old[i] = (uint8_t)(i * 7 + 1);
        uint8_t* primed = nullptr;
        uint64_t primedSize = 0;
        if (c.toClass < 255) {
            primed = (uint8_t*)allocMemory(c.to);
            primedSize = memoryCapacityOf(primed);
            std::memset(primed, 0xEE, primedSize);
            freeMemory(primed);
        }
        uint8_t* fresh = (uint8_t*)reallocMemory(old, c.to);
        EXPECT_NE(fresh, old);
        EXPECT_EQ(memoryClassOf(fresh), c.toClass);
        if (primed) {
            EXPECT_EQ(fresh, primed);
        } else {
            EXPECT_EQ(memoryCapacityOf(fresh), c.to);
        }
        for (uint64_t i = 0; i < c.copied; ++i)
            ASSERT_EQ(fresh[i], (uint8_t)(i * 7 + 1)) << "byte " << i;
        for (uint64_t i = c.copied; i < primedSize; ++i)
            ASSERT_EQ(fresh[i], 0xEE) << "byte " << i << " copied past the end";
        if (c.from <= 4080) {
            // The old block went back to its class.
            void* again = allocMemory(c.from);
            EXPECT_EQ(again, old);
            freeMemory(again);
        }
        freeMemory(fresh);
    }
}

TEST(Memory, NullArguments)
{
    freeMemory(nullptr);
    for (uint64_t size : {0ull, 40ull, 9000ull}) {
        void* p = reallocMemory(nullptr, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(memoryCapacityOf(p), size > 4080 ? size : (size ? (size + 15) / 16 * 16 : 16));
        freeMemory(p);
    }
}

TEST(Memory, ZlibHooks)
{
    void* p = zlibAlloc(nullptr, 10, 30);
    EXPECT_EQ(memoryClassOf(p), 18);
    zlibFree(nullptr, p);
    void* q = zlibAlloc(nullptr, 3, 3000);
    EXPECT_EQ(memoryCapacityOf(q), 9000u);
    zlibFree(nullptr, q);
}

// A block released on another thread goes back to its class and is the next
// one handed out, on any thread.
TEST(Memory, LastReleasedFirstHandedOutAcrossThreads)
{
    const uint64_t size = 16 * 190; // class 189, used by nothing else here
    void* a = nullptr;
    std::thread([&] { a = allocMemory(size); }).join();
    std::thread([&] { freeMemory(a); }).join();
    void* b = allocMemory(size);
    EXPECT_EQ(b, a);
    void* c = nullptr;
    std::thread([&] {
        freeMemory(b);
        c = allocMemory(size);
    }).join();
    EXPECT_EQ(c, a);
    void* d = allocMemory(size);
    EXPECT_NE(d, c);
    std::thread([&] { freeMemory(c); }).join();
    std::thread([&] { freeMemory(d); }).join();
    void* e = nullptr;
    std::thread([&] { e = allocMemory(size); }).join();
    EXPECT_EQ(e, d);
    freeMemory(e);
    freeMemory(allocMemory(size)); // a, still on the list
}

namespace {
struct Base1 {
    virtual ~Base1() = default;
    int64_t one = 1;
};
struct Base2 {
    virtual ~Base2() = default;
    int64_t two = 2;
};
struct Derived : Base1, Base2 {
    explicit Derived(int* destroyed) : destroyed(destroyed) {}
    ~Derived() override { ++*destroyed; }
    int* destroyed;
};
struct Throwing {
    explicit Throwing(bool fail)
    {
        if (fail)
            throw 1;
    }
    char bytes[300];
};
struct Checked : CCheckedObject {
    char bytes[40];
};
} // namespace

TEST(Memory, PooledObjects)
{
    // Released through a second base: the block is found from the whole object.
    int destroyed = 0;
    Derived* whole = newPooled<Derived>(&destroyed);
    Base2* second = whole;
    ASSERT_NE((void*)second, (void*)whole);
    deletePooled(second);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(allocMemory(sizeof(Derived)), (void*)whole); // back on its class's list
    freeMemory(whole);

    // A throwing constructor leaves its block on the list, not leaked.
    void* probe = allocMemory(sizeof(Throwing));
    freeMemory(probe);
    EXPECT_THROW(newPooled<Throwing>(true), int);
    EXPECT_EQ(allocMemory(sizeof(Throwing)), probe);
    freeMemory(probe);

    // Framework objects and arrays of them come from the pools.
    Checked* one = new Checked;
    EXPECT_EQ(memoryClassOf(one), 2);
    delete one;
    Checked* many = new Checked[10];
    EXPECT_LT(memoryClassOf(many), 255);
    delete[] many;
}

#if defined(__SANITIZE_ADDRESS__)
// With AddressSanitizer, a released pooled block may not be touched.
TEST(MemoryDeathTest, UseAfterReleaseIsReported)
{
    uint8_t* p = (uint8_t*)allocMemory(64);
    freeMemory(p);
    EXPECT_DEATH(p[20] = 1, "use-after-poison");
    void* q = allocMemory(64);
    freeMemory(q);
    EXPECT_DEATH(freeMemory(q), "released twice");
    freeMemory(allocMemory(64));
}
#endif

// At exit the pools are released after every other static of the framework
// and nothing is allocated after that; AddressSanitizer's leak check (when
// built with it) finds nothing.
TEST(MemoryExit, PoolsReleasedLastAtExit)
{
    auto [status, text] = inChild([] { std::exit(0); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text;
    EXPECT_EQ(text, "");
}

// A pooled request made after the release is served from the heap and reported.
TEST(MemoryExit, AllocationAfterReleaseIsServedFromTheHeap)
{
    auto [status, text] = inChild([] {
        releaseMemPools();
        void* p = allocMemory(40);
        void* q = allocMemory(40);
        bool ok = memoryClassOf(p) == 255 && memoryCapacityOf(p) == 48 && p != q &&
                  memLateAllocationCount() == 2;
        std::memset(p, 0, 48);
        freeMemory(p);
        freeMemory(q);
        _exit(ok ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text;
    EXPECT_EQ(text, "Pelmora: memory allocated after the memory pools were released\n");
}
