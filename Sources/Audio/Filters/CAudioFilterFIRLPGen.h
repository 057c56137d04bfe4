#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

// The work record of one self-convolution: the tables of the real DFT of one
// size. Made and freed within one generate call.
struct RealDFTTables {
    int32_t order = 0;                // log2 of the size
    int32_t size = 0;                 // N, a power of two
    double scale = 0.0;               // 2 / N
    CSmallArray<int32_t, 8> bitrev;   // ceil(2 + sqrt(N/2)) entries; entry 0 = 0: not built
    CSmallArray<double, 4> twiddle;   // N/2 entries

    // Sets the size (N >= 2, a power of two) and sizes the tables, unbuilt.
    void setup(int32_t order);
};

// In-place real DFT of a power-of-two size (radix 4 with tables; the tables
// are built on the first call, when ip[0] is 0, and reused afterwards).
//   forward (direction 1): a[0] = sum x[j]; a[1] = sum x[j](-1)^j;
//     a[2k] = sum x[j]cos(2 pi jk/n), a[2k+1] = sum x[j]sin(2 pi jk/n), 0 < k < n/2;
//   inverse (direction -1) of such an array gives x[j] * n/2.
class RealDFT {
public:
    static void transform(int32_t n, int32_t direction, double* a, int32_t* ip, double* w);
    static void bitReverse(int32_t n, int32_t* ip, double* a);
    static void firstStage(int32_t n, double* a, const double* w);
    static void middleStage(int32_t n, int32_t l, double* a, const double* w);

private:
    static void makeTwiddles(int32_t nw, int32_t* ip, double* w);
    static void makeSplitTable(int32_t nc, int32_t* ip, double* c);
    static void complexForward(int32_t n, double* a, const double* w);
    static void complexInverse(int32_t n, double* a, const double* w);
    static void realSplitForward(int32_t n, double* a, int32_t nc, const double* c);
    static void realSplitInverse(int32_t n, double* a, int32_t nc, const double* c);
};

// "audio:fltgen-firlp": a Blackman-windowed sinc low-pass, optionally
// convolved with itself. Design values by name: "length" (seconds) and "freq"
// (Hz) are required, "power" (self-convolution steps) is optional. Emits one
// stage without a kernel set: the first list is the impulse response, tap 0
// first; the list's latency grows by the centre tap.
class CAudioFilterFIRLPGen : public CAudioFilterGen {
public:
    // Bounds of a design. The final tap count (after self-convolution) stays
    // within kMaxTaps, so that the taps fit one context buffer addressed by
    // handle offsets (2^19 bytes) and no design exhausts memory; a longer
    // window is shortened to fit (same cut-off, wider transition). Powers
    // above kMaxPower are taken as kMaxPower.
    static constexpr int32_t kMaxTaps = 65536;
    static constexpr int32_t kMaxPower = 8;

    void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const override;

    static CObject* create(CClassInfo* info);
};

} // namespace tmb
