/*
 * Implements the sample arithmetic of the graph as kernels that each take one job. By convention
 * data[0] is the output, the later entries are inputs, and a scalar comes from the job's constant
 * or from the first sample of an input. Most elementwise kernels hand a scalar and a two-sample
 * form of the same expression to run(), which picks between them by length and overlap. The
 * cross-fade pair differs: TMBDK_xfadei prepares an oscillator state that TMBDK_xfade then
 * advances from job to job, so it must run first. The descriptors at the end are what callers
 * queue.
 */
#include "Audio/TMBDKArith.h"

#include "Audio/TMBDKForms.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace tmb {

namespace {

constexpr double kPi = 3.14159265358979323846;

// True when an input other than the output itself lies within n samples of
// it: the vector path would then read values the scalar order has rewritten.
inline bool overlaps(const double* out, const double* in, int32_t n)
{
    // Exact aliasing is allowed because each sample or pair is read before it is written at the
    // same place.
    if (in == out)
        return false;
    // Half-open ranges: with n = 8, an input starting 4 samples after the output overlaps it, one
    // starting 8 samples after does not.
    return in < out + n && out < in + n;
}

// Runs scalar(i) for every i in order, or, for long runs without partial
// overlap, scalar head samples up to a 16-byte output boundary, then
// vector(i) (two samples each) eight samples per pass, then a scalar tail.
// The vector form evaluates the very same operations, so the path never
// changes the result.
template <typename S, typename V>
inline void run(double* out, int32_t n, bool overlap, S scalar, V vector)
{
    // The index is shared by all three loops, so each sample is handled once. With n = 21 and an
    // output 8 bytes past a 16-byte boundary, sample 0 is scalar, 1 to 16 go through the vector
    // form and 17 to 20 are the tail.
    int32_t i = 0;
    if (!overlap && n >= 16) {
        // The vector forms store with _mm_store_pd, which faults on an unaligned address. Doubles
        // are 8 bytes wide, so at most one head sample is needed.
        while ((reinterpret_cast<uintptr_t>(out + i) & 15) != 0) {
            scalar(i);
            ++i;
        }
        for (; i + 8 <= n; i += 8) {
            vector(i);
            vector(i + 2);
            vector(i + 4);
            vector(i + 6);
        }
    }
    for (; i < n; ++i)
        scalar(i);
}

// Unaligned load: only the output is brought to a boundary, and an input may sit differently.
inline __m128d ld(const double* p) { return _mm_loadu_pd(p); }

} // namespace

void TMBDK_copy(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    if (out == a)
        return;
    // memcpy requires disjoint ranges. Short or partly overlapping runs use the forward loop,
    // where an output one sample ahead of its input repeats the first sample throughout.
    if (n > 12 && !overlaps(out, a, n)) {
        std::memcpy(out, a, size_t(n) * sizeof(double));
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        out[i] = a[i];
}

void TMBDK_addcid(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    // The addend is read once before any write, so it stays fixed even if it lies inside the
    // output. That is why run() is told there is no overlap.
    const double v = job->data[1][0];
    const __m128d vv = _mm_set1_pd(v);
    run(out, n, false, [&](int32_t i) { out[i] = out[i] + v; },
        [&](int32_t i) { _mm_store_pd(out + i, _mm_add_pd(_mm_load_pd(out + i), vv)); });
}

void TMBDK_add2(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    // The band sums of the graph: the widest form the processor runs,
    // unless the inputs overlap the output in part (the scalar order then).
    if (overlaps(out, a, n) || overlaps(out, b, n)) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = a[i] + b[i];
        return;
    }
    // The output may still be a or b itself, since overlaps() lets exact aliasing through, so
    // every form behind this call has to work in place.
    tmbdkForms().addSamples(out, a, b, n);
}

void TMBDK_add2i(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    // Accumulates into the output, which must already hold valid samples. With a equal to the
    // output, each sample doubles.
    run(out, n, overlaps(out, a, n), [&](int32_t i) { out[i] = out[i] + a[i]; },
        [&](int32_t i) { _mm_store_pd(out + i, _mm_add_pd(_mm_load_pd(out + i), ld(a + i))); });
}

void TMBDK_add3(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    const double* d = job->data[3];
    // The additions go left to right in both forms, because floating-point sums depend on order: 1
    // + 1e16 - 1e16 gives 0 this way, but 1 if the large pair is added first.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n) || overlaps(out, d, n),
        [&](int32_t i) { out[i] = (a[i] + b[i]) + d[i]; },
        [&](int32_t i) { _mm_store_pd(out + i, _mm_add_pd(_mm_add_pd(ld(a + i), ld(b + i)), ld(d + i))); });
}

void TMBDK_add4(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    const double* d = job->data[3];
    const double* e = job->data[4];
    // The same left-to-right grouping as TMBDK_add3; pairing the sums differently in one form
    // would make results depend on length and alignment.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n) || overlaps(out, d, n) || overlaps(out, e, n),
        [&](int32_t i) { out[i] = ((a[i] + b[i]) + d[i]) + e[i]; },
        [&](int32_t i) {
            _mm_store_pd(out + i,
                         _mm_add_pd(_mm_add_pd(_mm_add_pd(ld(a + i), ld(b + i)), ld(d + i)), ld(e + i)));
        });
}

void TMBDK_add2mul1c(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    const double c = job->constant;
    const __m128d vc = _mm_set1_pd(c);
    // The constant scales only the first input: a = 2, b = 1 and c = 0.5 give 2.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n), [&](int32_t i) { out[i] = a[i] * c + b[i]; },
        [&](int32_t i) { _mm_store_pd(out + i, _mm_add_pd(_mm_mul_pd(ld(a + i), vc), ld(b + i))); });
}

void TMBDK_mix(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    const double c = job->constant;
    const __m128d vc = _mm_set1_pd(c);
    // The constant is the share of the first input: c = 0 gives b, c = 1 gives a up to rounding,
    // and a = 1, b = 0, c = 0.25 gives 0.25.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n), [&](int32_t i) { out[i] = (a[i] - b[i]) * c + b[i]; },
        [&](int32_t i) {
            const __m128d vb = ld(b + i);
            _mm_store_pd(out + i, _mm_add_pd(_mm_mul_pd(_mm_sub_pd(ld(a + i), vb), vc), vb));
        });
}

void TMBDK_add2mul(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    const double c = job->constant;
    const __m128d vc = _mm_set1_pd(c);
    // Here the constant scales the whole sum, unlike in TMBDK_add2mul1c: a = 1, b = 3 and c = 0.5
    // give 2.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n), [&](int32_t i) { out[i] = (a[i] + b[i]) * c; },
        [&](int32_t i) { _mm_store_pd(out + i, _mm_mul_pd(_mm_add_pd(ld(a + i), ld(b + i)), vc)); });
}

void TMBDK_add3mul(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    const double* d = job->data[3];
    const double c = job->constant;
    const __m128d vc = _mm_set1_pd(c);
    // Sums first and scales once, so a constant of one third gives the mean of the three inputs.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n) || overlaps(out, d, n),
        [&](int32_t i) { out[i] = ((a[i] + b[i]) + d[i]) * c; },
        [&](int32_t i) {
            _mm_store_pd(out + i, _mm_mul_pd(_mm_add_pd(_mm_add_pd(ld(a + i), ld(b + i)), ld(d + i)), vc));
        });
}

void TMBDK_mulc(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double c = job->constant;
    const __m128d vc = _mm_set1_pd(c);
    // The factor is not tested for 0 or 1. A caller that wants a shortcut takes it before queuing
    // the job, as the gain module does.
    run(out, n, overlaps(out, a, n), [&](int32_t i) { out[i] = a[i] * c; },
        [&](int32_t i) { _mm_store_pd(out + i, _mm_mul_pd(ld(a + i), vc)); });
}

void TMBDK_mul2(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    // The inputs may be the same buffer, which squares it, and either may be the output.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n), [&](int32_t i) { out[i] = a[i] * b[i]; },
        [&](int32_t i) { _mm_store_pd(out + i, _mm_mul_pd(ld(a + i), ld(b + i))); });
}

void TMBDK_mul2addi(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    // Adds the product to what the output already holds, so the output is an input as well and has
    // to be filled beforehand.
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n), [&](int32_t i) { out[i] = a[i] * b[i] + out[i]; },
        [&](int32_t i) {
            _mm_store_pd(out + i, _mm_add_pd(_mm_mul_pd(ld(a + i), ld(b + i)), _mm_load_pd(out + i)));
        });
}

// A quotient that is not a finite number (zero divisor, 0/0) gives 0: an
// infinity or a NaN must never travel on through the graph to the host.
void TMBDK_div2(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    // -0.0 has only the sign bit set, so clearing that bit with andnot yields the absolute value.
    const __m128d signMask = _mm_set1_pd(-0.0);
    const __m128d maxFinite = _mm_set1_pd(DBL_MAX);
    run(out, n, overlaps(out, a, n) || overlaps(out, b, n),
        [&](int32_t i) {
            const double r = a[i] / b[i];
            // Overflow counts as non-finite too: 1e308 / 1e-10 gives 0, just as 1 / 0 does.
            out[i] = std::isfinite(r) ? r : 0.0;
        },
        [&](int32_t i) {
            const __m128d r = _mm_div_pd(ld(a + i), ld(b + i));
            // The comparison gives all ones for a finite quotient and all zeros for an infinity or
            // a NaN, since a NaN compares false. The AND below then keeps the quotient's bits or
            // leaves +0.0, matching the scalar form.
            const __m128d finite = _mm_cmple_pd(_mm_andnot_pd(signMask, r), maxFinite);
            _mm_store_pd(out + i, _mm_and_pd(r, finite));
        });
}

void TMBDK_fill0(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    for (int32_t i = 0; i < n; ++i)
        out[i] = 0.0;
}

void TMBDK_fillc(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    // The value comes from the job itself, so no input buffer is needed; TMBDK_filld is the
    // variant that reads it from a buffer.
    const double c = job->constant;
    for (int32_t i = 0; i < n; ++i)
        out[i] = c;
}

void TMBDK_filld(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    // Only the first sample of the input is used. It is read before the loop, so filling over it
    // changes nothing.
    const double v = job->data[1][0];
    for (int32_t i = 0; i < n; ++i)
        out[i] = v;
}

// A fade length below one sample is taken as one (an immediate switch), so
// the state is always ready and finite.
void TMBDK_xfadei(const TMBDKJob* job)
{
    TMBDKXFadeState* st = job->arg<TMBDKXFadeState>(0);
    // For this kernel frames is the length of the fade, not a number of samples to write.
    const double fadeLen = job->frames < 1 ? 1.0 : double(job->frames);
    // The constant is a phase in whole cycles. 0 gives w = 0.5, a fade starting at input b and
    // moving to a; 0.5 gives w = -0.5, starting at a and moving to b.
    const double t = (2.0 * job->constant + 0.5) * kPi;
    st->w = 0.5 * std::sin(t);
    // The recurrence needs two neighbouring values, so the sine one step of pi / fadeLen earlier
    // is stored as well. With a length of 1 this makes w change sign after one sample.
    st->wPrev = 0.5 * std::sin(t - kPi / fadeLen);
    st->k = 2.0 * std::cos(kPi / fadeLen);
}

void TMBDK_xfade(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    // The state takes argument 1, so the signals move to data[2] and data[3].
    TMBDKXFadeState* st = job->arg<TMBDKXFadeState>(1);
    const double* a = job->data[2];
    const double* b = job->data[3];
    double w = st->w;
    double wPrev = st->wPrev;
    const double k = st->k;
    // Stays scalar because each weight depends on the two before it. Nothing here stops at the end
    // of the fade: running past its length swings the weights back, so the caller has to bound the
    // total frames.
    for (int32_t i = 0; i < n; ++i) {
        // The two weights sum to 1. In a fade of 4 samples from a to b, the share of b runs 0,
        // 0.146, 0.5, 0.854 and would reach 1 on the next sample.
        out[i] = (0.5 - w) * a[i] + (w + 0.5) * b[i];
        // Uses sin(x + d) = 2 cos(d) sin(x) - sin(x - d), with k = 2 cos(d), so no sine is
        // computed per sample.
        const double wNew = w * k - wPrev;
        wPrev = w;
        w = wNew;
    }
    // Written back so that the next job continues the curve where this one ended; a fade may be
    // split over several jobs.
    st->w = w;
    st->wPrev = wPrev;
}

// Each entry gives the function, its number of buffer arguments, a mask and a name. The set bits
// of the mask match the arguments the kernel writes, bit 0 being argument 0. Keep count and mask
// in step with the function when changing its arguments.
const TMBDKKernelDesc kTMBDK_copy = {TMBDK_copy, 2, 0x1, "TMBDK_copy"};
const TMBDKKernelDesc kTMBDK_addcid = {TMBDK_addcid, 2, 0x1, "TMBDK_addcid"};
const TMBDKKernelDesc kTMBDK_add2 = {TMBDK_add2, 3, 0x1, "TMBDK_add2"};
const TMBDKKernelDesc kTMBDK_add2i = {TMBDK_add2i, 2, 0x1, "TMBDK_add2i"};
const TMBDKKernelDesc kTMBDK_add3 = {TMBDK_add3, 4, 0x1, "TMBDK_add3"};
const TMBDKKernelDesc kTMBDK_add4 = {TMBDK_add4, 5, 0x1, "TMBDK_add4"};
const TMBDKKernelDesc kTMBDK_add2mul1c = {TMBDK_add2mul1c, 3, 0x1, "TMBDK_add2mul1c"};
const TMBDKKernelDesc kTMBDK_mix = {TMBDK_mix, 3, 0x1, "TMBDK_mix"};
const TMBDKKernelDesc kTMBDK_add2mul = {TMBDK_add2mul, 3, 0x1, "TMBDK_add2mul"};
const TMBDKKernelDesc kTMBDK_add3mul = {TMBDK_add3mul, 4, 0x1, "TMBDK_add3mul"};
const TMBDKKernelDesc kTMBDK_mulc = {TMBDK_mulc, 2, 0x1, "TMBDK_mulc"};
const TMBDKKernelDesc kTMBDK_mul2 = {TMBDK_mul2, 3, 0x1, "TMBDK_mul2"};
const TMBDKKernelDesc kTMBDK_mul2addi = {TMBDK_mul2addi, 3, 0x1, "TMBDK_mul2addi"};
const TMBDKKernelDesc kTMBDK_div2 = {TMBDK_div2, 3, 0x1, "TMBDK_div2"};
const TMBDKKernelDesc kTMBDK_fill0 = {TMBDK_fill0, 1, 0x1, "TMBDK_fill0"};
const TMBDKKernelDesc kTMBDK_fillc = {TMBDK_fillc, 1, 0x1, "TMBDK_fillc"};
const TMBDKKernelDesc kTMBDK_filld = {TMBDK_filld, 2, 0x1, "TMBDK_filld"};
const TMBDKKernelDesc kTMBDK_xfadei = {TMBDK_xfadei, 1, 0x1, "TMBDK_xfadei"};
// The mask has two bits because the kernel writes both the output and the fade state.
const TMBDKKernelDesc kTMBDK_xfade = {TMBDK_xfade, 4, 0x3, "TMBDK_xfade"};

} // namespace tmb
