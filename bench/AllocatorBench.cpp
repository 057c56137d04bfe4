#include "Core/Memory.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

using namespace tmb;

// The pooled allocator against the C library's malloc/free. Each iteration
// allocates a batch of blocks and releases them, once through the pools and
// once through malloc, on every thread at the same time, so both meet the same
// contention. Counters: nanoseconds per allocation+release pair for each, and
// their ratio pooled/malloc (below 1: the pools are faster).

namespace {

constexpr int kBatch = 64;
using Clock = std::chrono::steady_clock;

// Size 0 stands for a mix of sizes across the pooled classes.
inline uint64_t sizeFor(int64_t arg, int i)
{
    static constexpr uint64_t mixed[8] = {8, 24, 40, 100, 250, 600, 1500, 4000};
    return arg ? (uint64_t)arg : mixed[i & 7];
}

void AllocFree(benchmark::State& state)
{
    const int64_t arg = state.range(0);
    void* blocks[kBatch];
    double pooledNs = 0, mallocNs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = allocMemory(sizeFor(arg, i));
            *(volatile char*)blocks[i] = 1;
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i)
            freeMemory(blocks[i]);
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = std::malloc(sizeFor(arg, i));
            *(volatile char*)blocks[i] = 1;
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i)
            std::free(blocks[i]);
        const auto t2 = Clock::now();
        pooledNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        mallocNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double pairs = (double)state.iterations() * kBatch;
    using benchmark::Counter;
    state.counters["pooled_ns"] = Counter(pooledNs / pairs, Counter::kAvgThreads);
    state.counters["malloc_ns"] = Counter(mallocNs / pairs, Counter::kAvgThreads);
    state.counters["pooled/malloc"] = Counter(mallocNs > 0 ? pooledNs / mallocNs : 0, Counter::kAvgThreads);
    state.SetItemsProcessed((int64_t)pairs * 2);
    state.SetLabel(arg ? "" : "mixed sizes");
}

// Blocks released by another thread than the one that allocated them: each
// thread allocates a batch into its hand-over slot and releases the batch in
// its neighbour's slot. A slot is empty (0), full (1) or being released (2).
struct alignas(64) HandOver {
    void* blocks[kBatch];
    std::atomic<int> state{0};
};
HandOver handOvers[64];

bool releaseSlot(HandOver& slot)
{
    int full = 1;
    if (!slot.state.compare_exchange_strong(full, 2, std::memory_order_acquire))
        return false;
    for (int i = 0; i < kBatch; ++i)
        freeMemory(slot.blocks[i]);
    slot.state.store(0, std::memory_order_release);
    return true;
}

void AllocFreeElsewhere(benchmark::State& state)
{
    const uint64_t size = (uint64_t)state.range(0);
    HandOver& mine = handOvers[state.thread_index()];
    HandOver& theirs = handOvers[(state.thread_index() + 1) % state.threads()];
    int64_t released = 0;
    for (auto _ : state) {
        if (mine.state.load(std::memory_order_acquire) == 0) {
            for (int i = 0; i < kBatch; ++i)
                mine.blocks[i] = allocMemory(size);
            mine.state.store(1, std::memory_order_release);
        }
        released += releaseSlot(theirs) ? kBatch : 0;
    }
    // What the neighbour did not take is released here.
    releaseSlot(mine);
    state.SetItemsProcessed(released);
}

} // namespace

BENCHMARK(AllocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Arg(16384)->Arg(0)
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(AllocFreeElsewhere)->Arg(64)->Arg(1024)->Threads(2)->Threads(4)->UseRealTime();
