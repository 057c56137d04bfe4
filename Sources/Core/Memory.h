#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace tmb {

// The process-wide pooled allocator. Requests of up to 4080 bytes are served
// from 255 size classes of 16-byte steps, each with a lock-free free list that
// is refilled in growing chunks; larger requests go to the heap. Pooled memory
// is never returned to the heap while the module is loaded. Every block is
// 16-byte aligned and the byte before it holds its class (255 for a large one).
// The allocator never returns null: when the heap is exhausted the process ends
// with a message on standard error.
void* allocMemory(uint64_t size);
void freeMemory(void* block);
void* reallocMemory(void* block, uint64_t size);

// zlib's allocation hooks; zlib's working memory comes from the pools.
void* zlibAlloc(void* opaque, unsigned items, unsigned size);
void zlibFree(void* opaque, void* block);

// Introspection for tests and benchmarks.
int memoryClassOf(const void* block);         // 0..254 pooled, 255 large
uint64_t memoryCapacityOf(const void* block); // usable bytes of the block
int32_t memPoolRefillCount(int sizeClass);    // blocks the next refill creates
int32_t memPoolRefillLimit(int sizeClass);
int32_t memPoolStride(int sizeClass);
uint64_t memPoolChunkCount(int sizeClass);    // chunks taken from the heap so far
uint64_t memLateAllocationCount();            // pooled requests served after the release

// Block placement, exposed so that it can be checked for every alignment the
// heap might give. memFirstBlock: the first 16-byte aligned address at least
// 10 bytes past start (first block of a chunk, or a large block).
// memPlaceLargeBlock: writes the header of a large block of size bytes into a
// heap block of size + 25 bytes and returns the address handed out.
// memLargeBlockStart: the heap block a large block lives in.
uint8_t* memFirstBlock(uint8_t* start);
uint8_t* memPlaceLargeBlock(uint8_t* heapBlock, uint64_t size);
uint8_t* memLargeBlockStart(uint8_t* block);

// The pools are constant-initialised to their starting state (empty lists,
// no chunks, refill count 1) and usable before any dynamic initialiser runs.
// initMemPools / initMemPoolSizes put them back into that state; they are only
// called by the release. releaseMemPools runs once at unload, from a static
// destructor that runs after every other static object of the framework has
// been destroyed. A pooled request made after it is served from the heap and
// reported once on standard error.
void initMemPools();
void initMemPoolSizes();
void releaseMemPools();

// Base of the framework's classes: objects (and arrays of them) are allocated
// and released through the pooled allocator.
struct CCheckedObject {
    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void* operator new[](std::size_t size) { return allocMemory(size); }
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* block) noexcept { freeMemory(block); }
    static void operator delete[](void* block) noexcept { freeMemory(block); }
    static void operator delete(void*, void*) noexcept {}
};

// Constructs a T in a block of the pooled allocator / destroys and releases it.
// deletePooled may be given a pointer to a polymorphic base; the block is found
// from the most derived object.
template <typename T, typename... Args>
T* newPooled(Args&&... args)
{
    static_assert(alignof(T) <= 16, "pooled blocks are 16-byte aligned");
    void* block = allocMemory(sizeof(T));
    struct Guard {
        void* block;
        ~Guard() { freeMemory(block); }
    } guard{block}; // releases the block if the constructor throws
    T* object = ::new (block) T(static_cast<Args&&>(args)...);
    guard.block = nullptr;
    return object;
}

template <typename T>
void deletePooled(T* object)
{
    if (object) {
        const volatile void* block;
        if constexpr (std::is_polymorphic_v<T>)
            block = dynamic_cast<const volatile void*>(object);
        else
            block = object;
        object->~T();
        freeMemory(const_cast<void*>(block));
    }
}

} // namespace tmb
