// Saturation kernels in samples per second, and the partitioned FFT
// convolver against direct convolution and against a plain FFTW convolution
// of the same latency (uniform blocks of M, one spectrum product per block
// and impulse block), reported as ratios (> 1: the convolver is faster).

#include "Audio/CTMBDKContext.h"
#include "Audio/CTMBDKConvolver.h"
#include "Audio/TMBDKSaturation.h"
#include "SaturationBenchSupport.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace tmb;

namespace {

// Times two kinds of audio work on steps of kStep doubles. The saturation benchmarks share
// runSaturation, which prepares one state buffer and then runs a single kernel job per iteration.
// BM_Convolver first gets the cost per sample of a direct form and of an FFTW form over the same
// taps and noise, then times CTMBDKConvolver itself and turns the three costs into ratios. Both
// baselines go through secondsPerSample, and baselineFor keeps their results for later calls with
// the same sizes.
constexpr int32_t kStep = 512;

// A fixed seed gives the same values on every call, so repeated runs of a benchmark process
// identical data.
std::vector<double> noise(size_t n, unsigned seed, double scale = 1.0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-scale, scale);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

TMBDKBufferHandle acquireOrDie(CTMBDKContext& ctx, int32_t bytes)
{
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    if (CError* err = ctx.acquireBuffer(bytes, h)) {
        err->destroyAndDelete();
        std::abort();
    }
    return h;
}

// ---- saturation kernels ---------------------------------------------------------

template <typename State>
void runSaturation(benchmark::State& bench, const TMBDKKernelDesc& init, const TMBDKKernelDesc& process,
                   State values, double inputScale)
{
    std::unique_ptr<CTMBDKContext> ctx(new CTMBDKContext());
    TMBDKBufferHandle st = acquireOrDie(*ctx, int32_t(sizeof(State)));
    // The parameters must be in the buffer before the init job runs on it. They are copied as raw
    // bytes, so State has to be trivially copyable.
    std::memcpy(ctx->bufferData(st), &values, sizeof(State));
    ctx->runJob(init, 0, 44100.0, st);
    TMBDKBufferHandle in = acquireOrDie(*ctx, kStep * 8);
    TMBDKBufferHandle out = acquireOrDie(*ctx, kStep * 8);
    const std::vector<double> x = noise(kStep, 1, inputScale);
    std::memcpy(ctx->bufferData(in), x.data(), kStep * 8);
    // Every pass processes the same input block, but the state buffer is not reset, so each pass
    // starts from what the previous one left there.
    for (auto _ : bench) {
        ctx->runJob(process, kStep, 0.0, out, st, in);
        benchmark::DoNotOptimize(ctx->bufferData(out)[kStep - 1]);
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * kStep);
    bench.SetLabel("items = samples");
}

void BM_SatTanh(benchmark::State& s) { runSaturation(s, kTMBDK_sattanhi, kTMBDK_sattanh, TMBDKSatTanhState{}, 1.0); }

void BM_SatThirdF(benchmark::State& s)
{
    SatThirdFState st{};
    st.k = 2.0;
    st.F = 300;
    st.g = 0.25;
    runSaturation(s, kTMBDK_satthirdfi, kTMBDK_satthirdf, st, 1.0);
}

void BM_SatVS(benchmark::State& s)
{
    TMBDKSatVSState st{};
    st.drive = 1.5;
    st.m = 0.25;
    runSaturation(s, kTMBDK_satvsi, kTMBDK_satvs, st, 1.0);
}

void BM_Triode(benchmark::State& s) { runSaturation(s, kTMBDK_triodei, kTMBDK_triode, tmbbench::valveRecord(), 0.5); }

void BM_WSSmoother(benchmark::State& s)
{
    TMBDKWSSmootherState st{};
    st.F = 300;
    runSaturation(s, kTMBDK_wssmootheri, kTMBDK_wssmoother, st, 0.2);
}

void BM_WSSmoother2(benchmark::State& s)
{
    TMBDKWSSmootherState st{};
    st.F = 300;
    runSaturation(s, kTMBDK_wssmootheri, kTMBDK_wssmoother2, st, 0.2);
}

BENCHMARK(BM_SatTanh);
BENCHMARK(BM_SatThirdF);
BENCHMARK(BM_SatVS);
BENCHMARK(BM_Triode);
BENCHMARK(BM_WSSmoother);
BENCHMARK(BM_WSSmoother2);

// ---- convolution baselines --------------------------------------------------------

double secondsPerSample(const std::function<void(const double*, double*, int32_t)>& convolve,
                        const std::vector<double>& x, int32_t minSamples)
{
    std::vector<double> y(kStep);
    const auto start = std::chrono::steady_clock::now();
    int32_t done = 0;
    // The wrap keeps pos + kStep inside x, which must be longer than kStep. With 65536 samples the
    // modulus is 65024, or 127 steps: pos climbs to 64512, reads up to 65024 and then returns to
    // 0.
    for (size_t pos = 0; done < minSamples; pos = (pos + kStep) % (x.size() - kStep)) {
        convolve(x.data() + pos, y.data(), kStep);
        done += kStep;
    }
    benchmark::DoNotOptimize(y.data());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Divides by the samples really processed, since whole steps overshoot the request: 200000
    // becomes 391 steps, or 200192 samples.
    return elapsed.count() / done;
}

// Direct form with a history line.
double directSecondsPerSample(const std::vector<double>& h, const std::vector<double>& x)
{
    const size_t T = h.size();
    // Each input is stored twice, T apart, so the latest T samples always lie in one contiguous
    // run and the inner loop needs no wrap. With T = 4 and at = 1, the sample goes to 1 and 5, and
    // the sum reads 5, 4, 3, 2 from newest to oldest.
    std::vector<double> line(2 * T, 0.0);
    size_t at = 0;
    auto convolve = [&](const double* in, double* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            line[at] = line[at + T] = in[i];
            const double* past = &line[at + T];
            double sum = 0.0;
            for (size_t k = 0; k < T; ++k)
                sum += h[k] * *(past - k);
            out[i] = sum;
            at = at + 1 == T ? 0 : at + 1;
        }
    };
    // Holds the work near 20 million multiply-adds whatever the length, with a floor of two steps:
    // 259 taps give 77220 samples, while 50000 taps would give 400 and are raised to 1024.
    const int32_t samples = int32_t(std::max<size_t>(kStep * 2, 20000000 / T));
    return secondsPerSample(convolve, x, samples);
}

// Uniformly partitioned overlap-save straight on FFTW: blocks of M, FFTs of
// 2M, a delay line of input spectra and one complex product per impulse block.
double fftwSecondsPerSample(const std::vector<double>& h, const std::vector<double>& x, int32_t M)
{
    const int32_t N = 2 * M, bins = M + 1;
    // Rounds up so that a partly filled last block counts: 259 taps in blocks of 128 make 3. The
    // loop below leaves the rest of that block zero.
    const int32_t Q = int32_t((h.size() + M - 1) / M);
    double* frame = fftw_alloc_real(N);
    fftw_complex* spec = fftw_alloc_complex(bins);
    fftw_complex* acc = fftw_alloc_complex(bins);
    double* timeOut = fftw_alloc_real(N);
    fftw_plan fwd = fftw_plan_dft_r2c_1d(N, frame, spec, FFTW_ESTIMATE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(N, acc, timeOut, FFTW_ESTIMATE);
    std::vector<std::vector<std::complex<double>>> H(Q, std::vector<std::complex<double>>(bins));
    for (int32_t q = 0; q < Q; ++q) {
        // Clearing the whole frame also zeroes its upper half. This padding keeps the first M
        // outputs of each circular convolution equal to the linear one.
        std::fill_n(frame, N, 0.0);
        // FFTW does not normalise, so a forward and an inverse transform together scale by N.
        // Dividing the taps here cancels that once, outside the timed part.
        for (int32_t i = 0; i < M && size_t(q * M + i) < h.size(); ++i)
            frame[i] = h[q * M + i] / N;
        fftw_execute(fwd);
        for (int32_t k = 0; k < bins; ++k)
            H[q][k] = {spec[k][0], spec[k][1]};
    }
    std::vector<std::vector<std::complex<double>>> X(Q, std::vector<std::complex<double>>(bins));
    std::vector<double> previous(M, 0.0), current(M, 0.0), output(M, 0.0);
    int32_t fill = 0, head = 0;
    auto convolve = [&](const double* in, double* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            current[fill] = in[i];
            // The output is read before the current block is complete, so it comes from the
            // previous block's transform. The result is M samples late, and the first M are zeros.
            out[i] = output[fill];
            if (++fill < M)
                continue;
            fill = 0;
            // The current block comes first and the older one second, so the valid samples are the
            // first M of the inverse. An index below zero wraps into the older block: with M = 4,
            // output 1 and tap 3 give -2, which is frame[6], or previous[2].
            std::memcpy(frame, current.data(), M * 8);
            std::memcpy(frame + M, previous.data(), M * 8);
            previous.swap(current);
            fftw_execute(fwd);
            // Moving head backwards puts the newest spectrum at head and the one q blocks older at
            // (head + q) % Q, to match impulse block q. With Q = 3, head goes from 0 to 2, and the
            // blocks are read in the order 2, 0, 1.
            head = head == 0 ? Q - 1 : head - 1;
            for (int32_t k = 0; k < bins; ++k)
                X[head][k] = {spec[k][0], spec[k][1]};
            std::vector<std::complex<double>> sum(bins);
            for (int32_t q = 0; q < Q; ++q) {
                const auto& xq = X[(head + q) % Q];
                for (int32_t k = 0; k < bins; ++k)
                    sum[k] += xq[k] * H[q][k];
            }
            for (int32_t k = 0; k < bins; ++k) {
                acc[k][0] = sum[k].real();
                acc[k][1] = sum[k].imag();
            }
            // This complex-to-real transform may overwrite acc, which is why the sum is built
            // separately and copied in anew for each block.
            fftw_execute(inv);
            std::memcpy(output.data(), timeOut, M * 8);
        }
    };
    const double result = secondsPerSample(convolve, x, std::max<int32_t>(8 * M, 200000));
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(frame);
    fftw_free(spec);
    fftw_free(acc);
    fftw_free(timeOut);
    return result;
}

// Both costs are in seconds per sample, so they compare directly although the two measurements run
// different numbers of samples.
struct Baseline {
    double direct;
    double fftw;
};

// The library may call a benchmark several times while it settles the iteration count, and the
// cache avoids measuring again each time. The key holds only M and T, so h and x must be the same
// for equal sizes, as the fixed seeds in BM_Convolver ensure. The returned reference stays valid
// because map insertions do not move entries.
const Baseline& baselineFor(int32_t M, int32_t T, const std::vector<double>& h, const std::vector<double>& x)
{
    static std::map<std::pair<int32_t, int32_t>, Baseline> cache;
    auto it = cache.find({M, T});
    if (it == cache.end())
        it = cache.emplace(std::make_pair(M, T), Baseline{directSecondsPerSample(h, x), fftwSecondsPerSample(h, x, M)})
                 .first;
    return it->second;
}

void BM_Convolver(benchmark::State& bench)
{
    const int32_t M = int32_t(bench.range(0));
    const int32_t T = int32_t(bench.range(1));
    const std::vector<double> h = noise(T, 3, 0.01);
    const std::vector<double> x = noise(1 << 16, 4);
    const Baseline& base = baselineFor(M, T, h, x);

    std::unique_ptr<CTMBDKContext> ctx(new CTMBDKContext());
    TMBDKBufferHandle taps = acquireOrDie(*ctx, T * 8);
    std::memcpy(ctx->bufferData(taps), h.data(), T * 8);
    const TMBDKConvImpulseChunk chunk = {ctx.get(), taps, T};
    TMBDKConvImpulse impulse;
    impulse.totalLength = T;
    impulse.chunks = &chunk;
    impulse.chunkCount = 1;
    CTMBDKConvolver conv(ctx.get(), M, impulse);
    TMBDKBufferHandle in = acquireOrDie(*ctx, kStep * 8);
    TMBDKBufferHandle out = acquireOrDie(*ctx, kStep * 8);
    size_t pos = 0;
    double seconds = 0.0;
    for (auto _ : bench) {
        // The manual time covers copying the input in as well as the convolution, but not the
        // bookkeeping after it.
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(ctx->bufferData(in), x.data() + pos, kStep * 8);
        conv.run(in, out, kStep);
        benchmark::DoNotOptimize(ctx->bufferData(out)[0]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        bench.SetIterationTime(elapsed.count());
        seconds += elapsed.count();
        pos = (pos + kStep) % (x.size() - kStep);
    }
    const double samples = double(bench.iterations()) * kStep;
    bench.SetItemsProcessed(int64_t(samples));
    // How many times faster than each baseline (> 1: faster).
    if (seconds > 0.0) {
        // The baseline's time for the same number of samples over the measured time: 2e-7 s per
        // sample for 512000 samples is 0.1024 s, and against 0.0512 s measured the ratio is 2.
        bench.counters["x_vs_direct"] = base.direct * samples / seconds;
        bench.counters["x_vs_fftw"] = base.fftw * samples / seconds;
    }
    bench.counters["partitions"] = conv.getPartitionCount();
    ctx->releaseBuffer(taps);
}

// The shipped resampler filters (259 and 27 taps at the default block 128)
// and the documented plans.
BENCHMARK(BM_Convolver)
    ->Args({128, 259})
    ->Args({128, 27})
    ->Args({512, 2024})
    ->Args({512, 10000})
    ->Args({4096, 50000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
