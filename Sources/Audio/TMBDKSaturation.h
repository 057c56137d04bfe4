#pragma once

// The saturation kernels: the tanh-like output saturator, the third-order soft
// clipper, the knee-and-arc clipper, the triode model and the gain-signal
// smoother. Each family has a processing kernel (out, state, in; write mask
// 0x3), some an "m" variant that outputs the gain instead of the signal, an
// "i" kernel (state; the job constant is the sample rate) that prepares the
// state and calibrates the output level, and a "c" kernel (state) that
// returns the running state to rest.
//
// Safety beyond the plain formulas (none of it changes the result of a
// stable, finite run):
// - a sample that is not finite enters the kernels as 0;
// - a follower whose coefficient divided by another follower reaches 1
//   takes its target instead of stepping past it (third-order clipper,
//   gain smoother), which would overshoot and diverge;
// - a processing step whose result is not finite, or in the recursive
//   families beyond 1e15 in magnitude (a diverging recursion: a follower
//   driven to zero, an unstable parameter set), returns the state to rest
//   and outputs 0;
// - parameter fields that are not finite read as 0 (a power or bias of 0
//   gives the triode no current);
// - a calibration that measures no level leaves the output factor at 1;
// - the coefficient search of the triode and the calibration runs are
//   bounded, so an "i" kernel always ends.

#include "Audio/CTMBDKContext.h"

#include <cstdint>

namespace tmb {

// TMBDK_sattanh family (the modules reserve 72 bytes).
struct TMBDKSatTanhState {
    double s0, a250, s1, a1500, s2, a40, s3, a100;
};
static_assert(sizeof(TMBDKSatTanhState) == 64);

// TMBDK_satthirdf family: k, F, g written by the module (88 bytes).
struct SatThirdFState {
    double k;          // input gain
    double F;          // follower frequency in Hz
    double g;          // smoothness, weight of the cubic part
    double oneMinusG;
    double c1, s1, c2, s2, c3, s3;
    double outFactor;
};
static_assert(sizeof(SatThirdFState) == 88);

// TMBDK_satvs family: drive and m written by the module (128 bytes);
// positions 5, 10 and 12 are spare.
struct TMBDKSatVSState {
    double drive;        // 0: the module writes k; "i" leaves 4.5 k 0.777778 
    double m;            // 1: weight of the curve
    double oneMinusM;    // 2
    double outFactor;    // 3
    double slope;        // 4: -1
    double spare5;       // 5
    double u0;           // 6: -0.5, start of the arc
    double arcOffset;    // 7: c = -0.5 tan(3 pi / 8)
    double linStart;     // 8: start of the straight part
    double r2;           // 9: c^2
    double spare10;      // 10
    double kneeLimit;    // 11: 2.25
    double spare12;      // 12: 2.25
    double kneeW;        // 13: 8 pi / 9
    double kneeDepth;    // 14: 0.25
    double curveOffset;  // 15: 1.625
};
static_assert(sizeof(TMBDKSatVSState) == 128);

// TMBDK_triode family (200 bytes). Flags are bytes, set when not 0.
struct TMBDKTriodeState {
    double biasState, loadState, dcState;                 // J, K, L (running)
    double quiescentBias, quiescentLoad, quiescentDc;     // J0, K0, L0
    double freq1; uint8_t mode1; double gain1;            // f1, flag 1, H
    double freq2; uint8_t mode2; double gain2;            // f2, flag 2, G
    double freq3; uint8_t mode3; double gain3;            // f3, flag 3, I
    double power;                                         // h
    double gbias;                                         // l
    double ggain;                                         // F
    uint8_t outinv;
    double outFactor, coef1, coef2, coef3, halfInvPower, halfInvBias;
};
static_assert(sizeof(TMBDKTriodeState) == 200);

// TMBDK_wssmoother family: F written by the module (72 bytes).
struct TMBDKWSSmootherState {
    double F;          // frequency in Hz
    double c1, s1, c2, s2, s3, c3, s4, s5;
};
static_assert(sizeof(TMBDKWSSmootherState) == 72);

// The one-pole follower coefficient of frequency F at rate fs; 0 (a frozen
// follower) when the result would not be a number in [0, 1].
double tmbdkOnePole(double F, double fs);

// The triode's smoother coefficient whose magnitude response at f is
// e^-0.05 within 0.1 percent, found by bisection on (0, 1); at most
// kTMBDKTriodeSearchLimit midpoints are tried, the last one is the result.
// A frequency above half the rate fs is taken at half the rate.
constexpr int kTMBDKTriodeSearchLimit = 64;
double tmbdkTriodeSearchCoef(double f, double fs, int* midpoints = nullptr);

// One step of the triode model on the record's running states with its
// present coefficients (no calibration factor): the states advance and the
// result is K' - L'. The module's quiescent-point search costs trial points
// with it.
double tmbdkTriodeStep(TMBDKTriodeState* st, double x);

// Calibration runs are at most this many samples per test sine.
constexpr int32_t kTMBDKCalibrationLimit = 1 << 20;

// Paired forms: two independent channels run side by side in the two lanes
// of an SSE2 register, each lane in the scalar kernel's order of operations,
// so every output is bit-identical to the single-channel kernel run on that
// channel's state. Input and output may be the same buffer. The module that
// owns two channels' states calls them directly on whole steps.
void tmbdkTriodePair(TMBDKTriodeState* a, TMBDKTriodeState* b, const double* inA, const double* inB,
                     double* outA, double* outB, int32_t frames);
// kind 0: TMBDK_wssmoother, 1: TMBDK_wssmoother2.
void tmbdkWSSmootherPair(int kind, TMBDKWSSmootherState* a, TMBDKWSSmootherState* b, const double* inA,
                         const double* inB, double* outA, double* outB, int32_t frames);
// gainOnly false: TMBDK_satthirdf, true: TMBDK_satthirdfm.
void tmbdkSatThirdFPair(bool gainOnly, SatThirdFState* a, SatThirdFState* b, const double* inA, const double* inB,
                        double* outA, double* outB, int32_t frames);
void tmbdkSatTanhPair(TMBDKSatTanhState* a, TMBDKSatTanhState* b, const double* inA, const double* inB,
                      double* outA, double* outB, int32_t frames);

void TMBDK_sattanh(const TMBDKJob* job);
void TMBDK_sattanhm(const TMBDKJob* job);
void TMBDK_sattanhi(const TMBDKJob* job);
void TMBDK_sattanhc(const TMBDKJob* job);

void TMBDK_satthirdf(const TMBDKJob* job);
void TMBDK_satthirdfm(const TMBDKJob* job);
void TMBDK_satthirdfi(const TMBDKJob* job);
void TMBDK_satthirdfc(const TMBDKJob* job);

void TMBDK_satvs(const TMBDKJob* job);
void TMBDK_satvsm(const TMBDKJob* job);
void TMBDK_satvsi(const TMBDKJob* job);
void TMBDK_satvsc(const TMBDKJob* job);

void TMBDK_triode(const TMBDKJob* job);
void TMBDK_triodei(const TMBDKJob* job);
void TMBDK_triodec(const TMBDKJob* job);

void TMBDK_wssmoother(const TMBDKJob* job);
void TMBDK_wssmoother2(const TMBDKJob* job);
void TMBDK_wssmootheri(const TMBDKJob* job);
void TMBDK_wssmootherc(const TMBDKJob* job);

// Descriptors: processing kernels (out, state, in; write mask 0x3), "i" and
// "c" kernels (state; write mask 0x1).
extern const TMBDKKernelDesc kTMBDK_sattanh;
extern const TMBDKKernelDesc kTMBDK_sattanhm;
extern const TMBDKKernelDesc kTMBDK_sattanhi;
extern const TMBDKKernelDesc kTMBDK_sattanhc;
extern const TMBDKKernelDesc kTMBDK_satthirdf;
extern const TMBDKKernelDesc kTMBDK_satthirdfm;
extern const TMBDKKernelDesc kTMBDK_satthirdfi;
extern const TMBDKKernelDesc kTMBDK_satthirdfc;
extern const TMBDKKernelDesc kTMBDK_satvs;
extern const TMBDKKernelDesc kTMBDK_satvsm;
extern const TMBDKKernelDesc kTMBDK_satvsi;
extern const TMBDKKernelDesc kTMBDK_satvsc;
extern const TMBDKKernelDesc kTMBDK_triode;
extern const TMBDKKernelDesc kTMBDK_triodei;
extern const TMBDKKernelDesc kTMBDK_triodec;
extern const TMBDKKernelDesc kTMBDK_wssmoother;
extern const TMBDKKernelDesc kTMBDK_wssmoother2;
extern const TMBDKKernelDesc kTMBDK_wssmootheri;
extern const TMBDKKernelDesc kTMBDK_wssmootherc;

} // namespace tmb
