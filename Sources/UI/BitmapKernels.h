#pragma once

#include <cstdint>

namespace tmb {

// The inner loops of the bitmap operations, one row at a time. Each has a
// plain scalar form, the reference, and an SSE2 form with the same results
// to the bit; the forms in use are chosen once when the module loads.
struct BitmapKernels {
    // Pixels of 4 bytes: each of the three colour bytes d becomes
    // (a x s + (256 - a) x d) >> 8 with s the colour's byte (blue, green,
    // red); the fourth byte stays. a in 1..256 (256 stores the colour).
    void (*fillRow)(uint8_t* pixels, int32_t count, uint32_t a, const uint8_t colour[3]);
    // Every byte d of the row becomes ((d << 16) + (s - d) x k + 32768) >> 16
    // with s the source byte at the same place. k in 0..65536.
    void (*blendRow)(uint8_t* target, const uint8_t* source, int32_t bytes, uint32_t k);
};

// The kernels in use (SSE2 on every x86-64 processor).
extern const BitmapKernels* bitmapKernels;
// The plain forms, and every form this build has, by name (tests, benchmarks).
extern const BitmapKernels scalarBitmapKernels;
extern const BitmapKernels sse2BitmapKernels;

} // namespace tmb
