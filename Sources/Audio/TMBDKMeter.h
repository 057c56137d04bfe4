#pragma once

// Utility kernels: anti-denormal noise, mid/side coding, level meters with
// peak hold and the factor-two rate changes.

#include "Audio/CTMBDKContext.h"

namespace tmb {

struct TMBDKForms;

// Meter state. The owning meter module writes the first seven fields before
// it runs TMBDK_meteri; the kernels own the rest. The hold history is a
// separate buffer of holdTicks float64.
struct TMBDKMeterState {
    double initialLevel;  // V0
    int32_t holdTicks;    // H, ticks in the hold window (at least 1)
    int32_t tickLength;   // L, samples per tick
    double averageTime;   // T1, seconds
    double releaseTime;   // T2, seconds (below 0.0001: no release smoothing)
    double biasTime;      // T3, seconds
    uint8_t useBias;      // the "c" and "d" kernels work on level ratios
    double m1;            // mean square of the (first) input
    double m2;            // mean square of the second input
    double f;             // level follower (the normalised ratio u for the "d" kernels)
    double q;             // bias follower / ratio follower
    double held;          // hold-window value reported at the last tick
    double a1, a2, a3;    // coef(T1), coef(T2) or 1, coef(T3)
    double e;             // extreme of the running tick
    int32_t left;         // samples left in the running tick
    double x;             // window extreme
    int32_t life;         // its remaining lifetime in ticks
    int32_t writePos;     // history write position
    int32_t hCount;       // H
    int32_t hLast;        // H - 1
};
static_assert(sizeof(TMBDKMeterState) <= 160, "meter state exceeds 160 bytes");

// The meters' one-pole coefficient for a time T at rate fs (1 when fs x T is
// not a positive number).
double tmbdkMeterCoef(double T, double fs);

void TMBDK_denorm(const TMBDKJob* job);    // out, noise state (uint32), in
void TMBDK_denormn(const TMBDKJob* job);   // out, noise state
void TMBDK_msenc(const TMBDKJob* job);     // mid out, side out, left in, right in
void TMBDK_msdec(const TMBDKJob* job);     // left out, right out, mid in, side in
void TMBDK_meteri(const TMBDKJob* job);    // history, state; c = fs
// Level meters (TMBDK_meter) side by side in vector lanes, each lane in the
// kernel's order of operations: states, histories and readings are those
// the kernel gives each meter. Only for meters at the same place of ticks
// of the same length (tmbdkMeterCanPair with the first).
bool tmbdkMeterCanPair(const TMBDKMeterState* a, const TMBDKMeterState* b);
// `count` of them, as many at a time as the processor's widest form that
// they fill takes (8, 4 or 2; a last one alone).
void tmbdkMeterLanes(TMBDKMeterState* const* st, double* const* history, const double* const* in, int32_t count,
                     int32_t frames);
// Difference meters (TMBDK_meterd) side by side in the same way, each on its
// inputs a and b; all with the bias or all without it.
void tmbdkMeterDiffLanes(TMBDKMeterState* const* st, double* const* history, const double* const* a,
                         const double* const* b, int32_t count, int32_t frames);
// One lane of a meter batch: a level meter (TMBDK_meter on `in`, `history`
// its hold ring, `mean` its m1) or, with `history` null, one mean square of
// a difference meter without the bias (`mean` its m1 on input A or its m2 on
// input B).
struct TMBDKMeterLane {
    TMBDKMeterState* st;
    double* history;
    const double* in;
    double* mean;
};
// Level meters and the mean squares of difference meters without the bias,
// all in one loop: each lane gets the bits its own kernel gives it. The level
// meters among them are at the same place of ticks of one length
// (tmbdkMeterCanPair); the mean squares have no ticks.
void tmbdkMeterBatch(const TMBDKMeterLane* lanes, int32_t count, int32_t frames);
// The same with the forms of one level (tests and benchmarks).
void tmbdkMeterBatchAt(const TMBDKForms& form, const TMBDKMeterLane* lanes, int32_t count, int32_t frames);
// The difference meter's reading (TMBDK_metersubd's result).
void tmbdkMeterDiffReading(const TMBDKMeterState* st, double* result);
// The level meter's reading (TMBDK_metersub's result): RMS level and held
// peak, times the gain.
void tmbdkMeterReading(const TMBDKMeterState* st, double gain, double* result);

void TMBDK_meter(const TMBDKJob* job);     // history, state, in
void TMBDK_metersub(const TMBDKJob* job);  // history, state, result[2], in; c = reading gain
void TMBDK_meterc(const TMBDKJob* job);    // history, state, in
void TMBDK_metersubc(const TMBDKJob* job); // history, state, result[2], in; c = reading gain
void TMBDK_meterd(const TMBDKJob* job);    // history, state, in A, in B
void TMBDK_metersubd(const TMBDKJob* job); // history, state, result[2], in A, in B
// The rate changes of an oversampling step. tmbdkInterp2: out[2i] = 2 in[i],
// out[2i + 1] = 0 for i < n; out may start at in or after it. tmbdkDecim2:
// out[i] = in[2i] for i < n, reading no further than in[available - 1]
// (at least 2n - 1); out may start at in or before it.
void tmbdkInterp2(double* out, const double* in, int32_t n);
void tmbdkDecim2(double* out, const double* in, int32_t n, int32_t available);
void TMBDK_interp2(const TMBDKJob* job);   // out (2n), in (n)
void TMBDK_decim2(const TMBDKJob* job);    // out (n), in (2n): even samples
void TMBDK_decim2s(const TMBDKJob* job);   // out (n), in (2n): odd samples

extern const TMBDKKernelDesc kTMBDK_denorm;
extern const TMBDKKernelDesc kTMBDK_denormn;
extern const TMBDKKernelDesc kTMBDK_msenc;
extern const TMBDKKernelDesc kTMBDK_msdec;
extern const TMBDKKernelDesc kTMBDK_meteri;
extern const TMBDKKernelDesc kTMBDK_meter;
extern const TMBDKKernelDesc kTMBDK_metersub;
extern const TMBDKKernelDesc kTMBDK_meterc;
extern const TMBDKKernelDesc kTMBDK_metersubc;
extern const TMBDKKernelDesc kTMBDK_meterd;
extern const TMBDKKernelDesc kTMBDK_metersubd;
extern const TMBDKKernelDesc kTMBDK_interp2;
extern const TMBDKKernelDesc kTMBDK_decim2;
extern const TMBDKKernelDesc kTMBDK_decim2s;

} // namespace tmb
