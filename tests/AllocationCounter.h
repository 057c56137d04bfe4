#pragma once

// Counting of allocations and frees for tests that claim "no allocation in
// steady state". An AllocationCounter counts, on the thread that made it and
// while it lives, every block taken or given back through the pooled
// allocator (allocMemory, reallocMemory, freeMemory) and through the global
// operator new and delete (replaced for the test binary in
// Core/AllocationCounterNew.cpp). Make it on the thread whose path is
// checked (the test's audio thread), after the warm-up.

#include "Core/MemoryCounter.h"

#include <cstdint>

namespace tmbtest {

class AllocationCounter {
public:
    AllocationCounter() : previous(tmb::getThreadMemoryCounter()) { tmb::setThreadMemoryCounter(&counts); }
    ~AllocationCounter() { tmb::setThreadMemoryCounter(previous); }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    int64_t allocations() const { return counts.allocations; }
    int64_t frees() const { return counts.frees; }
    void reset() { counts = tmb::MemoryCounter{}; }

private:
    tmb::MemoryCounter counts;
    tmb::MemoryCounter* previous;
};

} // namespace tmbtest
