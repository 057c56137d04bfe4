#pragma once

// A short FIR filter run directly, without transforms: the output is the
// input convolved with the taps and delayed by a given number of samples,
// as the partitioned convolver's output is delayed by its block length, so
// either can stand for the other (the results differ by rounding only).
// Short impulses cost less this way than through FFT blocks. A new or
// restarted filter starts as if the input had always been its first sample.
//
// An input whose every second sample is zero (what an interpolator hands
// on) runs in polyphase form: each output sums only the taps that meet
// samples of the other phase, in the same order, which gives the same bits
// (a product with a zero sample never changes a sum that starts at +0).
//
// A filter whose reader keeps only every second output (a decimator) can
// be told which: it then computes those alone, each summed as the full
// filter sums it, and writes 0 at the others (a zero-stuffed input to a
// filter of more than one tap still runs polyphase, every output), until
// told otherwise or restarted.
// Everything is allocated at construction; running allocates nothing.

#include "Audio/TMBDKForms.h"
#include "Core/Memory.h"

#include <cstdint>
#include <vector>

namespace tmb {

class TMBDKDirectFIR : public CCheckedObject {
public:
    // Samples filtered per pass.
    static constexpr int32_t kPass = 512;
    // Samples the stream arrays hold beyond the kept past.
    static constexpr int32_t kRoom = 4 * kPass;

    TMBDKDirectFIR(const double* taps, int32_t count, int32_t delay, const TMBDKForms& forms = tmbdkForms());

    int32_t getTapCount() const { return int32_t(m_reversed.size()); }
    int32_t getDelay() const { return m_delay; }
    // Passes run so far in polyphase form (tests, benchmarks).
    int64_t getPolyphasePasses() const { return m_polyphasePasses; }
    // Passes run so far computing every second output only.
    int64_t getHalfPasses() const { return m_halfPasses; }

    // The next run starts from its first input sample, as after construction
    // (and computes every output again).
    void restart()
    {
        m_new = true;
        m_keptParity = -1;
    }

    // From the next output on, only those at even (phase 0) or odd (phase 1)
    // distances from it are read; the others are written as 0. A phase
    // below 0 computes every output again.
    void keepEverySecond(int32_t phase) { m_keptParity = phase < 0 ? -1 : int32_t((m_position + phase) & 1); }
    // The phase keepEverySecond set, counted from the next output; -1 when
    // every output is computed.
    int32_t getKeptPhase() const { return m_keptParity < 0 ? -1 : int32_t((m_keptParity - m_position) & 1); }

    // Filters `frames` samples; in and out may be the same buffer.
    void run(const double* in, double* out, int32_t frames);

private:
    // The past and the new samples are kept as the stream's even and odd
    // samples apart (stream sample s at m_stream[s & 1][(s - m_base) / 2]),
    // so every path reads them where they lie: the polyphase sums read the
    // non-zero phase alone, the split sums both. The arrays hold several
    // passes; the kept past moves back to their start only when they fill.
    void take(const double* in, int32_t k, bool* newZero);
    // Outputs j0, j0 + 2, ... of the pass (count of them) summed over every
    // tap in tap order, from the split stream.
    void splitSums(double* y, int32_t j0, int32_t count) const;
    // out[j] = even[j / 2] at even j, odd[j / 2] at odd j, for j < k.
    void interleave(double* out, const double* even, const double* odd, int32_t k) const;

    const TMBDKForms* m_forms;
    std::vector<double> m_reversed;      // the taps, last first
    std::vector<double> m_phaseTaps[2];  // reversed taps at even and odd positions
    std::vector<double> m_stream[2];     // the stream's even and odd samples
    std::vector<double> m_phaseOut[2];   // outputs of even and odd position
    std::vector<double> m_zeros;         // the outputs a decimator does not read
    int32_t m_delay;
    int32_t m_keep;                      // taps - 1 + delay
    int32_t m_capacity;                  // elements of each stream array
    int64_t m_base = 0;                  // the (even) stream index at element 0
    int64_t m_position = 0;              // samples taken since construction
    bool m_keptZero[2] = {false, false}; // every kept sample of that stream parity is 0
    bool m_new = true;
    int32_t m_keptParity = -1;           // stream parity of the outputs read, or -1: all
    int64_t m_polyphasePasses = 0;
    int64_t m_halfPasses = 0;
};

} // namespace tmb
