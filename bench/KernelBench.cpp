/*
 * Times single audio kernels by running their descriptors as jobs on buffers borrowed from a
 * context. A benchmark function builds its own fixture, takes buffers by size in bytes, fills
 * inputs with seeded noise and, where the kernel keeps state, runs a setup job before the timed
 * loop. The loop then repeats the kernel on the same input, and one shared routine turns the
 * iteration count into rates. The registrations at the end pair a descriptor with the function
 * whose argument order fits it.
 */
#include "Audio/CTMBDKContext.h"
#include "Audio/TMBDKArith.h"
#include "Audio/TMBDKFilter.h"
#include "Audio/TMBDKMeter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

using namespace tmb;

// Sample kernels run as jobs of a context on blocks of 512 frames, as the
// graph runs them. items_per_second counts input samples per second;
// "x44k" is that rate as a multiple of one 44.1 kHz channel in real time.

namespace {

constexpr int32_t kBlock = 512;

// Built afresh on each call of a benchmark function, so filter or meter state left by one run does
// not reach the next.
struct Bench {
    std::unique_ptr<CTMBDKContext> ctx{new CTMBDKContext()};

    // The size is in bytes, so callers multiply a count of doubles by 8: a block takes 512 * 8 =
    // 4096.
    TMBDKBufferHandle take(int32_t bytes)
    {
        TMBDKBufferHandle h = kTMBDKNoBuffer;
        if (CError* err = ctx->acquireBuffer(bytes, h))
            err->destroyAndDelete();
        return h;
    }
    // A fixed seed repeats the same noise on every run, while differing seeds keep the inputs of
    // one kernel distinct.
    TMBDKBufferHandle signal(int32_t n, uint32_t seed)
    {
        TMBDKBufferHandle h = take(n * 8);
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        double* d = ctx->bufferData(h);
        for (int32_t i = 0; i < n; ++i)
            d[i] = dist(gen);
        return h;
    }
};

void finish(benchmark::State& state, int64_t samplesPerIteration)
{
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    // kIsRate divides by the elapsed time. For example, 1,000,000 iterations of 512 samples are
    // about 11,610 seconds of audio at 44.1 kHz, so finishing in one second reports about 11,610.
    state.counters["x44k"] = benchmark::Counter(double(state.iterations() * samplesPerIteration) / 44100.0,
                                                benchmark::Counter::kIsRate);
}

// ---- arithmetic family: (out, a[, b[, d]]) element-wise kernels.
void Arith(benchmark::State& state, const TMBDKKernelDesc* desc)
{
    Bench b;
    TMBDKBufferHandle out = b.take(kBlock * 8);
    TMBDKBufferHandle in[4] = {b.signal(kBlock, 1), b.signal(kBlock, 2), b.signal(kBlock, 3), b.signal(kBlock, 4)};
    // The same five handles go to each registered kernel, output first, so a kernel added here
    // must take its arguments in this order.
    TMBDKBufferHandle args[5] = {out, in[0], in[1], in[2], in[3]};
    for (auto _ : state) {
        b.ctx->runJob(*desc, kBlock, 0.3, args);
        // Makes the compiler assume memory was read and changed, so writes to the output buffer
        // cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
    finish(state, kBlock);
}

void XFade(benchmark::State& state)
{
    Bench b;
    TMBDKBufferHandle out = b.take(kBlock * 8), st = b.take(24);
    TMBDKBufferHandle x = b.signal(kBlock, 1), y = b.signal(kBlock, 2);
    for (auto _ : state) {
        // The setup job is inside the loop, so each block starts from a freshly set-up state and
        // its cost is part of the measured time. It is given 4 * 512 = 2048 against the 512 frames
        // processed.
        b.ctx->runJob(kTMBDK_xfadei, 4 * kBlock, 0.0, st);
        b.ctx->runJob(kTMBDK_xfade, kBlock, 0.0, out, st, x, y);
        benchmark::ClobberMemory();
    }
    finish(state, kBlock);
}

// ---- filter family.
void Biquad(benchmark::State& state, const TMBDKKernelDesc* desc, bool fading)
{
    Bench b;
    TMBDKBufferHandle st = b.take(200), out = b.take(kBlock * 8), in = b.signal(kBlock, 5);
    TMBDKBufferHandle c0 = b.take(40), c1 = b.take(40);
    const double k0[5] = {0.02, 0.04, 0.02, -1.56, 0.64}, k1[5] = {0.1, 0.2, 0.1, -0.9, 0.3};
    for (int i = 0; i < 5; ++i)
        b.ctx->bufferData(c0)[i] = k0[i], b.ctx->bufferData(c1)[i] = k1[i];
    b.ctx->runJob(kTMBDK_fltbiqi, 0, 44100, st, c0);
    int flip = 0;
    for (auto _ : state) {
        // A new coefficient set goes in only once the counter reads 0. The state starts on c0, so
        // the first update (flip 1) picks c1 and the second (flip 2) c0; each update therefore
        // really changes the coefficients.
        if (fading && b.ctx->bufferAs<TMBDKBiquadState>(st)->counter == 0)
            b.ctx->runJob(kTMBDK_fltbiqu, 0, 0.0, st, (++flip & 1) ? c1 : c0);
        b.ctx->runJob(*desc, kBlock, 0.0, out, st, in);
        benchmark::ClobberMemory();
    }
    finish(state, kBlock);
}

void FirstOrder(benchmark::State& state, const TMBDKKernelDesc* desc)
{
    Bench b;
    TMBDKBufferHandle st = b.take(104), out = b.take(kBlock * 8), in = b.signal(kBlock, 6), c = b.take(24);
    b.ctx->bufferData(c)[1] = 1.0;
    b.ctx->bufferData(c)[2] = -0.05;
    // One setup job serves both the low-pass and the high-pass registration; the state then
    // carries on from block to block.
    b.ctx->runJob(kTMBDK_fltlphp1i, 0, 44100, st, c);
    for (auto _ : state) {
        b.ctx->runJob(*desc, kBlock, 0.0, out, st, in);
        benchmark::ClobberMemory();
    }
    finish(state, kBlock);
}

void HalfBand(benchmark::State& state)
{
    // Maps the even argument to a table index: 2 gives 0, 8 gives 3, 16 gives 7. The state size
    // below is computed from the index again, so an odd argument would round down to the even one.
    const int idx = int(state.range(0)) / 2 - 1;
    Bench b;
    TMBDKBufferHandle st = b.take(tmbdkHalfBandStateSize(2 * (idx + 1))), out = b.take(kBlock * 8);
    TMBDKBufferHandle in = b.signal(kBlock, 7), c = b.take(16 * 8);
    for (int i = 0; i < 16; ++i)
        b.ctx->bufferData(c)[i] = 0.05 + 0.05 * i;
    b.ctx->runJob(kTMBDK_flthbfi[idx], 0, 44100, st, c);
    for (auto _ : state) {
        b.ctx->runJob(kTMBDK_flthbf[idx], kBlock, 0.0, out, st, in);
        benchmark::ClobberMemory();
    }
    finish(state, kBlock);
}

// ---- metering, coding, noise and rate-change family.
void Meter(benchmark::State& state, const TMBDKKernelDesc* desc, bool bias)
{
    Bench b;
    // The history holds 8 doubles to match holdTicks below; change the two together.
    TMBDKBufferHandle hist = b.take(8 * 8), st = b.take(160), res = b.take(16);
    TMBDKBufferHandle x = b.signal(kBlock, 8), y = b.signal(kBlock, 9);
    TMBDKMeterState* ms = b.ctx->bufferAs<TMBDKMeterState>(st);
    *ms = TMBDKMeterState{};
    ms->initialLevel = 1e-10;
    ms->holdTicks = 8;
    // At 44100 Hz this is 10 ms, and being shorter than the 512-frame block it makes every block
    // span at least one tick.
    ms->tickLength = 441;
    ms->averageTime = 0.3;
    ms->releaseTime = 1.5;
    ms->biasTime = 3.0;
    ms->useBias = bias;
    // Runs after the fields above are filled in, since it receives that same record.
    b.ctx->runJob(kTMBDK_meteri, 0, 44100, hist, st);
    // Picks out kernels that also write res: mask 0x7 marks the first three arguments as outputs.
    // The loop tests the two-input kernels by address first, so this only decides among those with
    // a single input.
    const bool sub = desc->argCount >= 4 && desc->writeMask == 0x7;
    for (auto _ : state) {
        if (desc == &kTMBDK_meterd)
            b.ctx->runJob(*desc, kBlock, 1.0, hist, st, x, y);
        else if (desc == &kTMBDK_metersubd)
            b.ctx->runJob(*desc, kBlock, 1.0, hist, st, res, x, y);
        else if (sub)
            b.ctx->runJob(*desc, kBlock, 1.0, hist, st, res, x);
        else
            b.ctx->runJob(*desc, kBlock, 1.0, hist, st, x);
        benchmark::ClobberMemory();
    }
    finish(state, kBlock);
}

void Utility(benchmark::State& state, const TMBDKKernelDesc* desc)
{
    Bench b;
    // o0 and x are two blocks long because the rate-changing kernels write or read 1024 samples
    // for a count of 512.
    TMBDKBufferHandle o0 = b.take(2 * kBlock * 8), o1 = b.take(kBlock * 8), noise = b.take(4);
    TMBDKBufferHandle x = b.signal(2 * kBlock, 10), y = b.signal(kBlock, 11);
    *b.ctx->bufferAs<uint32_t>(noise) = 1;
    for (auto _ : state) {
        if (desc == &kTMBDK_denorm)
            b.ctx->runJob(*desc, kBlock, 0.0, o0, noise, x);
        else if (desc == &kTMBDK_denormn)
            b.ctx->runJob(*desc, kBlock, 0.0, o0, noise);
        else if (desc->argCount == 4)
            b.ctx->runJob(*desc, kBlock, 0.0, o0, o1, x, y);
        else
            b.ctx->runJob(*desc, kBlock, 0.0, o0, x);
        benchmark::ClobberMemory();
    }
    // Decimators take 2n input samples for n output samples.
    const bool decim = desc == &kTMBDK_decim2 || desc == &kTMBDK_decim2s;
    finish(state, decim ? 2 * kBlock : kBlock);
}

} // namespace

BENCHMARK_CAPTURE(Arith, copy, &kTMBDK_copy);
BENCHMARK_CAPTURE(Arith, add2, &kTMBDK_add2);
BENCHMARK_CAPTURE(Arith, add4, &kTMBDK_add4);
BENCHMARK_CAPTURE(Arith, mix, &kTMBDK_mix);
BENCHMARK_CAPTURE(Arith, mulc, &kTMBDK_mulc);
BENCHMARK_CAPTURE(Arith, div2, &kTMBDK_div2);
BENCHMARK(XFade);

BENCHMARK_CAPTURE(Biquad, common, &kTMBDK_fltbiqcommon, false);
// Same kernel as the line above, so the gap between the two results is the cost of changing
// coefficients.
BENCHMARK_CAPTURE(Biquad, common_fading, &kTMBDK_fltbiqcommon, true);
BENCHMARK_CAPTURE(Biquad, lp, &kTMBDK_fltbiqlp, false);
BENCHMARK_CAPTURE(FirstOrder, lp1, &kTMBDK_fltlp1);
BENCHMARK_CAPTURE(FirstOrder, hp1g, &kTMBDK_flthp1g);
BENCHMARK(HalfBand)->Arg(2)->Arg(8)->Arg(16);

BENCHMARK_CAPTURE(Meter, level, &kTMBDK_meter, false);
BENCHMARK_CAPTURE(Meter, level_sub, &kTMBDK_metersub, false);
BENCHMARK_CAPTURE(Meter, reduction_bias, &kTMBDK_meterc, true);
BENCHMARK_CAPTURE(Meter, difference_bias, &kTMBDK_meterd, true);
BENCHMARK_CAPTURE(Utility, denorm, &kTMBDK_denorm);
BENCHMARK_CAPTURE(Utility, denormn, &kTMBDK_denormn);
BENCHMARK_CAPTURE(Utility, msenc, &kTMBDK_msenc);
BENCHMARK_CAPTURE(Utility, msdec, &kTMBDK_msdec);
BENCHMARK_CAPTURE(Utility, interp2, &kTMBDK_interp2);
BENCHMARK_CAPTURE(Utility, decim2, &kTMBDK_decim2);
