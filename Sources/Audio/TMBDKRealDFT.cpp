/*
 * Runs the steps of a block convolution in the frequency domain: fill a frame, transform it,
 * multiply packed spectra, transform back. Each kernel takes its buffers from the job's data slots
 * and puts its result in slot 0. The acquire step also keeps the scaled block in its store, so
 * successive calls on one store must follow the order of the stream. The product kernels share one
 * template and differ only in whether they overwrite or add.
 */
#include "Audio/TMBDKRealDFT.h"

#include "Audio/CTMBDKRealDFTWorkspace.h"
#include "Platform/RealFFT.h"

#include <cmath>
#include <emmintrin.h>

namespace tmb {

namespace {

// Spectrum products of bins s .. s + n - 1 of two packed spectra of order B
// (N = 2^B, bins 0 to N): the DC and Nyquist terms are real, the bins between
// complex pairs. A range that reaches outside 0..N is cut to it.
template <bool kAccumulate>
void spectrumProduct(const TMBDKJob* job)
{
    double* out = job->data[0];
    const double* a = job->data[1];
    const double* b = job->data[2];
    int32_t n = job->frames & 0xFFFFFF;
    // The mask after the shift drops the sign bits that a negative frame field would bring in.
    const int32_t order = (job->frames >> 24) & 0xFF;
    if (order > 30)
        return;
    // An order of 31 would shift into the sign bit, hence the limit of 30 above.
    const int32_t bins = 1 << order;   // N
    // Rounded and tested as a double, so that the cast below is in range; the negated test also
    // turns NaN away.
    const double first = std::floor(job->constant + 0.5);
    if (!(first >= 0.0) || first > double(bins) || n <= 0)
        return;
    // With N = 8, s = 6 and n = 5, the count is cut to 3: bins 6, 7 and 8.
    int32_t s = int32_t(first);
    if (n > bins + 1 - s)
        n = bins + 1 - s;
    // Bin 0 has no imaginary part; out[1] belongs to the Nyquist term and must stay untouched
    // here.
    if (s == 0) {
        if (kAccumulate)
            out[0] = out[0] + a[0] * b[0];
        else
            out[0] = a[0] * b[0];
        s = 1;
        --n;
    }
    // Bin N is stored in element 1, not at 2N, which lies past the packed spectrum.
    if (n > 0 && s + n == bins + 1) {
        if (kAccumulate)
            out[1] = out[1] + a[1] * b[1];
        else
            out[1] = a[1] * b[1];
        --n;
    }
    for (int32_t k = s, end = s + n; k < end; ++k) {
        // All four inputs are read before the pair is written, so out may be the same buffer as a
        // or b.
        const double ar = a[2 * k];
        const double ai = a[2 * k + 1];
        const double br = b[2 * k];
        const double bi = b[2 * k + 1];
        const double re = ar * br - ai * bi;
        const double im = ar * bi + ai * br;
        if (kAccumulate) {
            out[2 * k] = out[2 * k] + re;
            out[2 * k + 1] = out[2 * k + 1] + im;
        } else {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
}

} // namespace

void TMBDK_rdftf(const TMBDKJob* job)
{
    const auto* spec = job->arg<TMBDKRealDFTSpec>(1);
    RealFFT::forward(spec->fft, job->data[0], job->data[2]);
}

void TMBDK_rdfti(const TMBDKJob* job)
{
    const auto* spec = job->arg<TMBDKRealDFTSpec>(1);
    RealFFT::inverse(spec->fft, job->data[0], job->data[2]);
}

void TMBDK_convacquire(const TMBDKJob* job)
{
    double* frame = job->data[0];
    double* store = job->data[1];
    const double* in = job->data[2];
    const int32_t n = job->frames & 0xFFFFFF;
    const int32_t order = (job->frames >> 24) & 0xFF;
    if (order > 30)
        return;
    const int32_t half = 1 << order;
    const double g = job->constant;
    int32_t i = 0;
    // Two samples a register where the three buffers lie apart (they always
    // do in the convolver); the same products.
    const auto apart = [](const double* a, int32_t na, const double* b, int32_t nb) {
        return a + na <= b || b + nb <= a;
    };
    // With overlapping buffers a two-sample load could miss a value that the scalar loop has
    // already written, so those go sample by sample.
    if (apart(frame, half + n, store, n) && apart(frame, half + n, in, n) && apart(store, n, in, n)) {
        const __m128d gain = _mm_set1_pd(g);
        for (; i + 2 <= n; i += 2) {
            // The previous block must leave the store before the new one replaces it.
            _mm_storeu_pd(frame + half + i, _mm_loadu_pd(store + i));
            const __m128d x = _mm_mul_pd(_mm_loadu_pd(in + i), gain);
            _mm_storeu_pd(store + i, x);
            _mm_storeu_pd(frame + i, x);
        }
    }
    for (; i < n; ++i) {
        frame[half + i] = store[i];
        store[i] = in[i] * g;
        frame[i] = in[i] * g;
    }
}

void TMBDK_convmult(const TMBDKJob* job) { spectrumProduct<false>(job); }

void TMBDK_convmultadd(const TMBDKJob* job) { spectrumProduct<true>(job); }

const TMBDKKernelDesc kTMBDK_rdftf = {TMBDK_rdftf, 3, 0x7, "TMBDK_rdftf"};
const TMBDKKernelDesc kTMBDK_rdfti = {TMBDK_rdfti, 3, 0x7, "TMBDK_rdfti"};
const TMBDKKernelDesc kTMBDK_convacquire = {TMBDK_convacquire, 3, 0x3, "TMBDK_convacquire"};
const TMBDKKernelDesc kTMBDK_convmult = {TMBDK_convmult, 3, 0x1, "TMBDK_convmult"};
const TMBDKKernelDesc kTMBDK_convmultadd = {TMBDK_convmultadd, 3, 0x1, "TMBDK_convmultadd"};

} // namespace tmb
