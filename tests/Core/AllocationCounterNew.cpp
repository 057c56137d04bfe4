// The global operator new and delete of the test binary, counted for
// tmbtest::AllocationCounter (AllocationCounter.h); otherwise plain malloc
// and free.

#include "Core/MemoryCounter.h"

#include <cstdlib>
#include <new>

// The array forms hand over to the scalar ones, and the sized forms of delete to the plain one, so
// a block is counted once when made and once when freed.
void* operator new(std::size_t size)
{
    tmb::countMemoryAllocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Counted before malloc runs, so a failed try counts too.
    tmb::countMemoryAllocation();
    return std::malloc(size ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    // Deleting null frees nothing and must not count as a free.
    if (!block)
        return;
    tmb::countMemoryFree();
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    ::operator delete(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    ::operator delete(block);
}
