#pragma once

// Sample arithmetic, fill and cross-fade kernels. Every kernel works element
// by element on float64 data in the order its formula is written; a frame
// count below 1 does nothing. The output may be the very buffer of an input.

#include "Audio/CTMBDKContext.h"

namespace tmb {

// Cross-fade state (24 bytes): current weight, previous weight, recurrence factor.
struct TMBDKXFadeState {
    double w;
    double wPrev;
    double k;
};

void TMBDK_copy(const TMBDKJob* job);      // out, a:       out = a
void TMBDK_addcid(const TMBDKJob* job);    // out, a:       out = out + a[0]
void TMBDK_add2(const TMBDKJob* job);      // out, a, b:    out = a + b
void TMBDK_add2i(const TMBDKJob* job);     // out, a:       out = out + a
void TMBDK_add3(const TMBDKJob* job);      // out, a, b, d: out = (a + b) + d
void TMBDK_add4(const TMBDKJob* job);      // out, a, b, d, e
void TMBDK_add2mul1c(const TMBDKJob* job); // out, a, b:    out = a * c + b
void TMBDK_mix(const TMBDKJob* job);       // out, wet, dry: out = (wet - dry) * c + dry
void TMBDK_add2mul(const TMBDKJob* job);   // out, a, b:    out = (a + b) * c
void TMBDK_add3mul(const TMBDKJob* job);   // out, a, b, d: out = ((a + b) + d) * c
void TMBDK_mulc(const TMBDKJob* job);      // out, a:       out = a * c
void TMBDK_mul2(const TMBDKJob* job);      // out, a, b:    out = a * b
void TMBDK_mul2addi(const TMBDKJob* job);  // out, a, b:    out = a * b + out
void TMBDK_div2(const TMBDKJob* job);      // out, a, b:    out = a / b (0 where not finite)
void TMBDK_fill0(const TMBDKJob* job);     // out:          out = 0
void TMBDK_fillc(const TMBDKJob* job);     // out:          out = c
void TMBDK_filld(const TMBDKJob* job);     // out, a:       out = a[0]
void TMBDK_xfadei(const TMBDKJob* job);    // state; frames = fade length N, c = phase
void TMBDK_xfade(const TMBDKJob* job);     // out, state, a (fades in), b (fades out)

extern const TMBDKKernelDesc kTMBDK_copy;
extern const TMBDKKernelDesc kTMBDK_addcid;
extern const TMBDKKernelDesc kTMBDK_add2;
extern const TMBDKKernelDesc kTMBDK_add2i;
extern const TMBDKKernelDesc kTMBDK_add3;
extern const TMBDKKernelDesc kTMBDK_add4;
extern const TMBDKKernelDesc kTMBDK_add2mul1c;
extern const TMBDKKernelDesc kTMBDK_mix;
extern const TMBDKKernelDesc kTMBDK_add2mul;
extern const TMBDKKernelDesc kTMBDK_add3mul;
extern const TMBDKKernelDesc kTMBDK_mulc;
extern const TMBDKKernelDesc kTMBDK_mul2;
extern const TMBDKKernelDesc kTMBDK_mul2addi;
extern const TMBDKKernelDesc kTMBDK_div2;
extern const TMBDKKernelDesc kTMBDK_fill0;
extern const TMBDKKernelDesc kTMBDK_fillc;
extern const TMBDKKernelDesc kTMBDK_filld;
extern const TMBDKKernelDesc kTMBDK_xfadei;
extern const TMBDKKernelDesc kTMBDK_xfade;

} // namespace tmb
