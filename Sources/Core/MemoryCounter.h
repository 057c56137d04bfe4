#pragma once

#include <cstdint>

namespace tmb {

// Allocation counting, for tests that check that a path (the audio thread's
// steady state) allocates and frees nothing: while a thread has a counter
// set, each allocMemory (and reallocMemory) and each freeMemory of a block on
// that thread is counted in it. A test binary can count the global operator
// new and delete the same way (see countMemoryAllocation). Null: no counting.
struct MemoryCounter {
    int64_t allocations = 0;
    int64_t frees = 0;
};
void setThreadMemoryCounter(MemoryCounter* counter);
MemoryCounter* getThreadMemoryCounter();
void countMemoryAllocation();
void countMemoryFree();

} // namespace tmb
