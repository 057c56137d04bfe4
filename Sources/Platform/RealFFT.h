#pragma once

// The real FFT of the signal-processing kernels, over FFTW (double precision).
//
// A transform of 2^order real values works in the packed layout the kernels
// use: [DC, Nyquist, Re 1, Im 1, ..., Re N/2-1, Im N/2-1], unnormalised in both
// directions (a forward and an inverse transform multiply by the size).
//
// Plans are made once per size for the whole process and kept until unload.
// FFTW's planner is not thread-safe: every plan is made under one process-wide
// lock, with FFTW_ESTIMATE. Making a plan is set-up work; a transform only
// executes a plan that exists (thread-safe, no allocation), so the audio
// thread never plans as long as plans are fetched when a user is set up.

#include <cstddef>
#include <cstdint>

namespace tmb {

struct RealFFTPlan;   // opaque: the cached FFTW plans of one size

class RealFFT {
public:
    static constexpr int kMinOrder = 1;
    static constexpr int kMaxOrder = 24;
    // Work buffers are aligned to this inside the memory the caller gives.
    static constexpr size_t kWorkAlignment = 64;

    // The plan of 2^order points, made on first use (under the planner lock).
    // Null when the order is outside kMinOrder..kMaxOrder or FFTW cannot plan.
    static const RealFFTPlan* getPlan(int order);

    static int orderOf(const RealFFTPlan* plan);
    static int sizeOf(const RealFFTPlan* plan);

    // Makes the plans of every order from minOrder to maxOrder now, so that
    // later set-ups (convolvers built while audio runs) find them made.
    // Returns false when an order could not be planned.
    static bool prepare(int minOrder, int maxOrder);

    // Bytes of work memory a transform of this order needs (any alignment:
    // the transform aligns inside it).
    static size_t workBytes(int order);

    // In place, on `size` values at `data` (any alignment), using `work`
    // (at least workBytes(order) bytes). Real values in, packed spectrum out.
    static void forward(const RealFFTPlan* plan, double* data, void* work);
    // Packed spectrum in, real values out (times the size).
    static void inverse(const RealFFTPlan* plan, double* data, void* work);

    // Plans made so far in this process (for tests: fetching again makes none).
    static int64_t plansMade();
};

} // namespace tmb
