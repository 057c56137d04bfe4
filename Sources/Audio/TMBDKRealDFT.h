#pragma once

// Real FFT and FFT convolution kernels.
//
// Packed spectrum of 2N real values: [DC, Nyquist, Re 1, Im 1, ..., Re N-1,
// Im N-1]; pair 0 holds (DC, Nyquist), pair k (1 <= k < N) bin k. Transforms
// are unnormalised both ways.
//
// | kernel             | arguments                     | mask | frames                      | constant    |
// | TMBDK_rdftf        | data, spec handle, work       | 0x7  | FFT size (not read)         | -           |
// | TMBDK_rdfti        | data, spec handle, work       | 0x7  | FFT size (not read)         | -           |
// | TMBDK_convacquire  | frame, block store, input     | 0x3  | n bits 0-23, order B 24-31  | input gain  |
// | TMBDK_convmult     | out, a, b                     | 0x1  | n bits 0-23, order B 24-31  | first bin s |
// | TMBDK_convmultadd  | out, a, b                     | 0x1  | as TMBDK_convmult           | first bin s |

#include "Audio/CTMBDKContext.h"

#include <cstdint>

namespace tmb {

// The frame field of the convolution kernels: a count and a block order.
inline int32_t tmbdkConvFrames(int32_t count, int32_t order) { return (count & 0xFFFFFF) | (order << 24); }

void TMBDK_rdftf(const TMBDKJob* job);
void TMBDK_rdfti(const TMBDKJob* job);
void TMBDK_convacquire(const TMBDKJob* job);
void TMBDK_convmult(const TMBDKJob* job);
void TMBDK_convmultadd(const TMBDKJob* job);

extern const TMBDKKernelDesc kTMBDK_rdftf;
extern const TMBDKKernelDesc kTMBDK_rdfti;
extern const TMBDKKernelDesc kTMBDK_convacquire;
extern const TMBDKKernelDesc kTMBDK_convmult;
extern const TMBDKKernelDesc kTMBDK_convmultadd;

} // namespace tmb
