// Compressed sections against plain zlib: the throughput of writing and
// reading a section, and the counter "vs_zlib", the section's time divided by
// the time of zlib's compress/uncompress of the same bytes (1.0 means no
// overhead beyond zlib's own work).

#include "Core/CByteBlock.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace tmb;

namespace {

using Clock = std::chrono::steady_clock;

// Preset-like content: parameter lines with varying values, which compress
// about as well as the records stored in sections.
std::vector<uint8_t> makeData(int64_t size)
{
    std::vector<uint8_t> out;
    // Whole lines are appended, so the last one can pass the requested size; the extra 64 bytes,
    // the size of the line buffer, avoid a reallocation for it.
    out.reserve((size_t)size + 64);
    uint32_t state = 12345;
    int index = 0;
    char line[64];
    while ((int64_t)out.size() < size) {
        // A linear congruential step that wraps modulo 2^32. With the fixed start value, a given
        // size always yields the same bytes.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a value from 0 to just under 1. The names repeat
        // after 97 lines, which gives the compressor matches to find.
        int n = std::snprintf(line, sizeof(line), "param-%d=%.6f\n", index++ % 97, (state >> 8) / 16777216.0);
        out.insert(out.end(), line, line + n);
    }
    // Cuts the last line where needed, so the result has exactly the requested size.
    out.resize((size_t)size);
    return out;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void setCounters(benchmark::State& state, int64_t iterations, double sectionSeconds, double zlibSeconds)
{
    state.SetBytesProcessed(iterations * state.range(0));
    // Both times cover the same number of iterations, so the quotient needs no scaling: 3 ms
    // against 2 ms gives 1.5. A zero baseline reports 0 instead of dividing by it.
    state.counters["vs_zlib"] = zlibSeconds > 0 ? sectionSeconds / zlibSeconds : 0;
}

void BM_SectionWrite(benchmark::State& state)
{
    std::vector<uint8_t> data = makeData(state.range(0));
    CByteBlock block;
    block.assign(data.data(), (int32_t)data.size());

    int64_t iterations = 0;
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        // A fresh buffer for every pass, so its set-up, growth and release count towards the
        // section's time.
        CMemoryWriteBuffer out;
        CError* error = out.writeCompressedData(block, kSectionPreset);
        if (error) {
            error->destroyAndDelete();
            state.SkipWithError("writeCompressedData failed");
            return;
        }
        benchmark::DoNotOptimize(out);
        ++iterations;
    }
    double sectionSeconds = secondsSince(start);

    // The baseline: zlib's one-call compression of the same bytes, same count.
    std::vector<uint8_t> compressed(compressBound((uLong)data.size()));
    start = Clock::now();
    for (int64_t i = 0; i < iterations; ++i) {
        // compress() replaces n with the compressed size, so the full capacity is restored for
        // each call. compressBound() covers the worst case.
        uLongf n = (uLongf)compressed.size();
        compress(compressed.data(), &n, data.data(), (uLong)data.size());
        benchmark::DoNotOptimize(compressed.data());
    }
    setCounters(state, iterations, sectionSeconds, secondsSince(start));
}

void BM_SectionRead(benchmark::State& state)
{
    std::vector<uint8_t> data = makeData(state.range(0));
    CByteBlock block;
    block.assign(data.data(), (int32_t)data.size());
    CMemoryWriteBuffer written;
    // The section to be read is written once, before any timing starts.
    if (CError* error = written.writeCompressedData(block, kSectionPreset)) {
        error->destroyAndDelete();
        state.SkipWithError("writeCompressedData failed");
        return;
    }
    CByteBlock section;
    written.takeData(section, false);

    int64_t iterations = 0;
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        // A new reader makes each pass start at the beginning of the section.
        CMemoryReader reader(section.getData(), section.getSize());
        CByteBlock out;
        CError* error = reader.readCompressedData(out, kSectionPreset);
        if (error) {
            error->destroyAndDelete();
            state.SkipWithError("readCompressedData failed");
            return;
        }
        benchmark::DoNotOptimize(out.getData());
        ++iterations;
    }
    double sectionSeconds = secondsSince(start);

    // The baseline: zlib's one-call decompression of the section's zlib stream.
    const uint8_t* stream = section.getData() + 12;
    // Leaves out the same 12 bytes in front of the stream that the pointer skips; the two offsets
    // must change together.
    uLong streamSize = (uLong)(section.getSize() - 12);
    std::vector<uint8_t> plain(data.size());
    start = Clock::now();
    for (int64_t i = 0; i < iterations; ++i) {
        // Carries the capacity in and the decompressed size out, hence the reset for every call.
        uLongf n = (uLongf)plain.size();
        uncompress(plain.data(), &n, stream, streamSize);
        benchmark::DoNotOptimize(plain.data());
    }
    setCounters(state, iterations, sectionSeconds, secondsSince(start));
}

} // namespace

// From 256 bytes to 1 MiB: fixed costs per section weigh most at the small end, the compression
// itself at the large one.
BENCHMARK(BM_SectionWrite)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_SectionRead)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
