#pragma once

// IIR filter kernels: biquads and first-order sections that take new
// coefficients with a raised-cosine fade, and polyphase half-band filters.
// Init and update kernels take (state, coefficients) and ignore the frame
// count (init: job constant = sample rate); processing kernels take
// (out, state, in) and may work in place.

#include "Audio/CTMBDKContext.h"

namespace tmb {

// Biquad state (the kernel sets reserve 200 bytes). Coefficients are kept as
// b0, b1, b2, -a1, -a2.
struct TMBDKBiquadState {
    double c[5];      // current coefficients
    double s1, s2;    // running state
    double s1b, s2b;  // second state, run with the old coefficients during a fade
    double t[5];      // target coefficients
    double w, wPrev, k; // fade weight recurrence
    int32_t counter;  // samples left in the running fade, 0 = none
    double p[5];      // pending coefficients
    uint8_t pending;
    int32_t fadeLen;  // N_bq
};
static_assert(sizeof(TMBDKBiquadState) <= 200, "biquad state exceeds its reserved size");

// First-order state (the kernel sets reserve 104 bytes).
struct TMBDKFirstOrderState {
    double c, h;      // smoothing coefficient 1 + k, high-pass gain g / k
    double s;
    double tc, th;    // targets
    double w, wPrev, kf;
    int32_t counter;
    double pc, ph;    // pending
    uint8_t pending;
    int32_t fadeLen;  // N_1
};
static_assert(sizeof(TMBDKFirstOrderState) <= 104, "first-order state exceeds its reserved size");

// Bytes the kernel sets reserve for a half-band filter of n coefficients.
constexpr int32_t tmbdkHalfBandStateSize(int32_t n) { return 80 * (n / 2 + 1); }

// A biquad of the general output form whose present coefficients pass every
// input unchanged (b0 = 1, b1 = a1, b2 = a2: the output no longer depends on
// the state), with no fade running or pending. Such a stage may be skipped;
// rest it (tmbdkBiquadRest) while it is, so that a later fade starts from
// silence rather than from a state the skipped samples left behind.
bool tmbdkBiquadIsIdentity(const TMBDKBiquadState* st);
void tmbdkBiquadRest(TMBDKBiquadState* st);

// The biquad processing kernels (general, LP, HP, BP, notch output forms).
bool tmbdkIsBiquadKernel(const TMBDKKernelDesc* process);
enum TMBDKBiquadKind : uint8_t {
    kTMBDKBiquadCommon,
    kTMBDKBiquadLP,
    kTMBDKBiquadHP,
    kTMBDKBiquadBP,
    kTMBDKBiquadNotch,
    kTMBDKBiquadKinds
};
// The output form of a biquad processing kernel (the general one for any
// other descriptor).
TMBDKBiquadKind tmbdkBiquadKind(const TMBDKKernelDesc* process);
// Whether a biquad may run in lanes (TMBDKForms::biquadCascadeRun): only
// states without a fade running or pending (the caller runs the kernel
// otherwise).
bool tmbdkBiquadCanPair(const TMBDKBiquadState* st);
// One cascade of biquads in lanes: the states and output forms of its
// sections in order, its input and output (which may be the same buffer).
struct TMBDKBiquadCascade {
    TMBDKBiquadState* const* stages = nullptr;
    const uint8_t* kinds = nullptr;
    const double* in = nullptr;
    double* out = nullptr;
};

// Fade lengths at a sample rate: round(0.025 fs) and round(0.015 fs), at least 1.
int32_t tmbdkBiquadFadeLength(double fs);
int32_t tmbdkFirstOrderFadeLength(double fs);

void TMBDK_fltbiqi(const TMBDKJob* job);
void TMBDK_fltbiqu(const TMBDKJob* job);
void TMBDK_fltbiqcommon(const TMBDKJob* job);
void TMBDK_fltbiqlp(const TMBDKJob* job);
void TMBDK_fltbiqhp(const TMBDKJob* job);
void TMBDK_fltbiqbp(const TMBDKJob* job);
void TMBDK_fltbiqnotch(const TMBDKJob* job);

void TMBDK_fltlphp1i(const TMBDKJob* job);
void TMBDK_fltlphp1u(const TMBDKJob* job);
void TMBDK_fltlp1(const TMBDKJob* job);
void TMBDK_flthp1(const TMBDKJob* job);
void TMBDK_flthp1g(const TMBDKJob* job);

void TMBDK_flthbf2i(const TMBDKJob* job);
void TMBDK_flthbf4i(const TMBDKJob* job);
void TMBDK_flthbf6i(const TMBDKJob* job);
void TMBDK_flthbf8i(const TMBDKJob* job);
void TMBDK_flthbf10i(const TMBDKJob* job);
void TMBDK_flthbf12i(const TMBDKJob* job);
void TMBDK_flthbf14i(const TMBDKJob* job);
void TMBDK_flthbf16i(const TMBDKJob* job);
void TMBDK_flthbf2(const TMBDKJob* job);
void TMBDK_flthbf4(const TMBDKJob* job);
void TMBDK_flthbf6(const TMBDKJob* job);
void TMBDK_flthbf8(const TMBDKJob* job);
void TMBDK_flthbf10(const TMBDKJob* job);
void TMBDK_flthbf12(const TMBDKJob* job);
void TMBDK_flthbf14(const TMBDKJob* job);
void TMBDK_flthbf16(const TMBDKJob* job);

extern const TMBDKKernelDesc kTMBDK_fltbiqi;
extern const TMBDKKernelDesc kTMBDK_fltbiqu;
extern const TMBDKKernelDesc kTMBDK_fltbiqcommon;
extern const TMBDKKernelDesc kTMBDK_fltbiqlp;
extern const TMBDKKernelDesc kTMBDK_fltbiqhp;
extern const TMBDKKernelDesc kTMBDK_fltbiqbp;
extern const TMBDKKernelDesc kTMBDK_fltbiqnotch;
extern const TMBDKKernelDesc kTMBDK_fltlphp1i;
extern const TMBDKKernelDesc kTMBDK_fltlphp1u;
extern const TMBDKKernelDesc kTMBDK_fltlp1;
extern const TMBDKKernelDesc kTMBDK_flthp1;
extern const TMBDKKernelDesc kTMBDK_flthp1g;
// Half-band init and processing descriptors, indexed by coefficient count / 2 - 1
// (0: 2 coefficients ... 7: 16 coefficients).
extern const TMBDKKernelDesc kTMBDK_flthbfi[8];
extern const TMBDKKernelDesc kTMBDK_flthbf[8];

} // namespace tmb
