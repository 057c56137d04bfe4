#include "Core/Memory.h"
#include "Core/MemoryCounter.h"

#include "Platform/InterlockedList.h"
#include "Platform/ModuleUse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TMB_POISON_POOLS 1
#else
#define TMB_POISON_POOLS 0
#endif

namespace tmb {

namespace {

constexpr int kClassCount = 255;
constexpr uint8_t kLargeClass = 255;
constexpr uint64_t kLargestPooled = 16 * kClassCount; // 4080
constexpr uint64_t kBlockOverhead = 25;               // link/distance, size, class byte, alignment

constexpr int32_t strideOf(int c) { return 16 * (c + 1) + 16; }
constexpr int32_t refillLimitOf(int c) { return strideOf(c) >= 2048 ? 64 : 128; }

// One record per size class. Aligned to a cache line each, with the free list
// on a line of its own, so that threads busy in neighbouring classes do not
// contend for one line.
struct alignas(64) MemPool {
    constexpr explicit MemPool(int c)
        : refillLimit(refillLimitOf(c)), stride(strideOf(c)), classNumber((uint8_t)c)
    {
    }

    std::mutex lock;               // held only while the class is refilled
    int32_t refillLimit;
    int32_t stride;
    uint8_t classNumber;
    alignas(64) SListHeader freeList{nullptr, 0};
    int32_t refillCount = 1;       // guarded by lock; read atomically for introspection
    void* chunks = nullptr;        // newest chunk; each chunk's first 8 bytes link the older one
    uint64_t chunkCount = 0;

    int32_t blockSize() const { return stride - 16; }
    void* refill();
};

template <typename Sequence>
struct PoolTable;

template <std::size_t... C>
struct PoolTable<std::index_sequence<C...>> {
    MemPool pool[sizeof...(C)]{MemPool((int)C)...};
};

// Constant-initialised: usable before (and independently of) any dynamic
// initialiser of the module.
constinit PoolTable<std::make_index_sequence<kClassCount>> poolTable;
MemPool (&pools)[kClassCount] = poolTable.pool;

constinit bool poolsReleased = false;
constinit uint64_t lateAllocations = 0;

void writeStandardError(const char* text)
{
    // Unbuffered and usable at any stage of the process, exit included.
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

[[noreturn]] void outOfMemory(uint64_t size)
{
    char text[96];
    std::snprintf(text, sizeof text, "Pelmora: out of memory (request of %llu bytes)\n",
                  (unsigned long long)size);
    writeStandardError(text);
    std::abort();
}

void* heapAlloc(uint64_t size)
{
    void* p = std::malloc(size);
    if (!p)
        outOfMemory(size);
    return p;
}

// Free pooled blocks are poisoned for AddressSanitizer, except their first 8
// bytes (the list link, which a pop may read while another thread hands the
// block out), so that a use after release or a second release is reported.
// The 8 bytes after each block are poisoned for good, to catch overruns.
inline void markFree(uint8_t* block, int32_t size)
{
#if TMB_POISON_POOLS
    ASAN_POISON_MEMORY_REGION(block + 8, size - 8);
#else
    (void)block;
    (void)size;
#endif
}

inline void* markInUse(void* block, int32_t size)
{
#if TMB_POISON_POOLS
    ASAN_UNPOISON_MEMORY_REGION((uint8_t*)block + 8, size - 8);
#else
    (void)size;
#endif
    return block;
}

inline void markGuardBytes(uint8_t* block, int32_t size)
{
#if TMB_POISON_POOLS
    ASAN_POISON_MEMORY_REGION(block + size, 8);
#else
    (void)block;
    (void)size;
#endif
}

inline void checkNotFree(uint8_t* block)
{
#if TMB_POISON_POOLS
    if (__asan_address_is_poisoned(block + 8)) {
        char text[96];
        std::snprintf(text, sizeof text, "Pelmora: pooled block %p released twice\n", (void*)block);
        writeStandardError(text);
        std::abort();
    }
#else
    (void)block;
#endif
}

void* allocLarge(uint64_t n)
{
    if (n > UINT64_MAX - kBlockOverhead)
        outOfMemory(n);
    return memPlaceLargeBlock((uint8_t*)heapAlloc(n + kBlockOverhead), n);
}

// A pooled request after the release: the chunks are gone, so it is served as
// a large block, which its release returns to the heap.
void* allocLate(uint64_t n)
{
    if (__atomic_fetch_add(&lateAllocations, 1, __ATOMIC_RELAXED) == 0)
        writeStandardError("Pelmora: memory allocated after the memory pools were released\n");
    return allocLarge(n);
}

void* MemPool::refill()
{
    // Never wait for the lock: while another thread refills, keep trying the
    // free list, which that refill (or a release) will feed.
    for (;;) {
        if (lock.try_lock())
            break;
        if (SListEntry* e = popSList(&freeList))
            return markInUse(e, blockSize());
        __builtin_ia32_pause();
    }
    // A refill that finished just before the lock was taken may have left
    // blocks: use one of those before growing the class.
    if (SListEntry* e = popSList(&freeList)) {
        lock.unlock();
        return markInUse(e, blockSize());
    }
    if (__atomic_load_n(&poolsReleased, __ATOMIC_ACQUIRE)) {
        lock.unlock();
        return allocLate((uint64_t)blockSize());
    }

    const int32_t count = refillCount;
    const uint32_t chunkSize = (uint32_t)count * (uint32_t)stride + (uint32_t)kBlockOverhead;
    uint8_t* chunk = (uint8_t*)heapAlloc(chunkSize);
    *(void**)chunk = chunks;
    __atomic_store_n(&chunks, (void*)chunk, __ATOMIC_RELAXED);
    __atomic_store_n(&chunkCount, chunkCount + 1, __ATOMIC_RELAXED);

    uint8_t* first = memFirstBlock(chunk);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* block = first + (int64_t)i * stride;
        block[-1] = classNumber;
        markGuardBytes(block, blockSize());
    }
    if (count > 1) {
        // The others go on the list as if pushed one by one in ascending
        // address order: the highest block ends up at the head.
        for (int32_t i = 1; i < count; ++i) {
            uint8_t* block = first + (int64_t)i * stride;
            ((SListEntry*)block)->next = i > 1 ? (SListEntry*)(block - stride) : nullptr;
            markFree(block, blockSize());
        }
        pushSListChain(&freeList, (SListEntry*)(first + (int64_t)(count - 1) * stride),
                       (SListEntry*)(first + stride));
    }
    if (count < refillLimit)
        __atomic_store_n(&refillCount, count * 2, __ATOMIC_RELAXED);
    lock.unlock();
    return first;
}

// Releases the pools after every other static object of the framework: it is
// constructed first (init_priority 101, the earliest a program may ask for),
// so its destructor is registered first and runs last. Not while an instance
// lives: the process exits then with the host's audio thread still
// processing it, in memory of the pools (ModuleUse.h).
struct PoolRelease {
    ~PoolRelease()
    {
        if (!isPlatformModuleInUse())
            releaseMemPools();
    }
};
__attribute__((init_priority(101))) PoolRelease poolRelease;

inline bool validClass(int sizeClass)
{
    return sizeClass >= 0 && sizeClass < kClassCount;
}

} // namespace

uint8_t* memFirstBlock(uint8_t* start)
{
    uintptr_t a = (uintptr_t)start + 10;
    a = (a + 15) & ~(uintptr_t)15;
    return (uint8_t*)a;
}

uint8_t* memPlaceLargeBlock(uint8_t* heapBlock, uint64_t size)
{
    for (int i = 0; i < 16; ++i)
        heapBlock[i] = (uint8_t)i;
    uint8_t* block = memFirstBlock(heapBlock);
    for (int i = 0; i < 8; ++i) // little-endian, unaligned
        block[-9 + i] = (uint8_t)(size >> (8 * i));
    block[-1] = kLargeClass;
    return block;
}

uint8_t* memLargeBlockStart(uint8_t* block)
{
    uint8_t* mark = block - 10;
    return mark - *mark;
}

void initMemPools()
{
    for (MemPool& pool : pools) {
        initSList(&pool.freeList);
        __atomic_store_n(&pool.chunks, nullptr, __ATOMIC_RELAXED);
        __atomic_store_n(&pool.chunkCount, 0, __ATOMIC_RELAXED);
    }
}

void initMemPoolSizes()
{
    for (int c = 0; c < kClassCount; ++c) {
        MemPool& pool = pools[c];
        pool.classNumber = (uint8_t)c;
        pool.stride = strideOf(c);
        pool.refillLimit = refillLimitOf(c);
        __atomic_store_n(&pool.refillCount, 1, __ATOMIC_RELAXED);
    }
}

void releaseMemPools()
{
    __atomic_store_n(&poolsReleased, true, __ATOMIC_RELEASE);
    for (int c = kClassCount - 1; c >= 0; --c) {
        MemPool& pool = pools[c];
        std::lock_guard<std::mutex> hold(pool.lock);
        void* chunk = pool.chunks;
        while (chunk) {
            void* older = *(void**)chunk;
            std::free(chunk);
            chunk = older;
        }
    }
    initMemPools();
    initMemPoolSizes();
}

namespace {

thread_local MemoryCounter* threadMemoryCounter = nullptr;

} // namespace

void setThreadMemoryCounter(MemoryCounter* counter)
{
    threadMemoryCounter = counter;
}

MemoryCounter* getThreadMemoryCounter()
{
    return threadMemoryCounter;
}

void countMemoryAllocation()
{
    if (MemoryCounter* c = threadMemoryCounter)
        ++c->allocations;
}

void countMemoryFree()
{
    if (MemoryCounter* c = threadMemoryCounter)
        ++c->frees;
}

void* allocMemory(uint64_t size)
{
    countMemoryAllocation();
    if (size > kLargestPooled)
        return allocLarge(size);
    MemPool& pool = pools[size ? (size - 1) >> 4 : 0];
    if (SListEntry* e = popSList(&pool.freeList))
        return markInUse(e, pool.blockSize());
    return pool.refill();
}

void freeMemory(void* block)
{
    if (!block)
        return;
    countMemoryFree();
    uint8_t* p = (uint8_t*)block;
    uint8_t c = p[-1];
    if (c == kLargeClass) {
        std::free(memLargeBlockStart(p));
        return;
    }
    MemPool& pool = pools[c];
    checkNotFree(p);
    markFree(p, pool.blockSize());
    pushSList(&pool.freeList, (SListEntry*)p);
}

uint64_t memoryCapacityOf(const void* block)
{
    const uint8_t* p = (const uint8_t*)block;
    uint8_t c = p[-1];
    if (c == kLargeClass) {
        uint64_t n = 0;
        for (int i = 0; i < 8; ++i)
            n |= (uint64_t)p[-9 + i] << (8 * i);
        return n;
    }
    return 16u * ((uint64_t)c + 1);
}

int memoryClassOf(const void* block)
{
    return ((const uint8_t*)block)[-1];
}

void* reallocMemory(void* block, uint64_t size)
{
    if (!block)
        return allocMemory(size);
    // The block always moves, even within its class.
    uint64_t old = memoryCapacityOf(block);
    void* fresh = allocMemory(size);
    std::memcpy(fresh, block, old < size ? old : size);
    freeMemory(block);
    return fresh;
}

void* zlibAlloc(void*, unsigned items, unsigned size)
{
    // The product in 64 bits: a wrapped 32-bit product would hand zlib a block
    // smaller than it asked for.
    return allocMemory((uint64_t)items * size);
}

void zlibFree(void*, void* block)
{
    freeMemory(block);
}

int32_t memPoolRefillCount(int sizeClass)
{
    return validClass(sizeClass) ? __atomic_load_n(&pools[sizeClass].refillCount, __ATOMIC_RELAXED) : 0;
}

int32_t memPoolRefillLimit(int sizeClass)
{
    return validClass(sizeClass) ? pools[sizeClass].refillLimit : 0;
}

int32_t memPoolStride(int sizeClass)
{
    return validClass(sizeClass) ? pools[sizeClass].stride : 0;
}

uint64_t memPoolChunkCount(int sizeClass)
{
    return validClass(sizeClass) ? __atomic_load_n(&pools[sizeClass].chunkCount, __ATOMIC_RELAXED) : 0;
}

uint64_t memLateAllocationCount()
{
    return __atomic_load_n(&lateAllocations, __ATOMIC_RELAXED);
}

} // namespace tmb
