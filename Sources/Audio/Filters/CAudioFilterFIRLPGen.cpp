/*
 * Designs a windowed-sinc low-pass filter and appends it to a stage list as one block of FIR
 * coefficients. generate reads its named values, derives the tap count and fills the taps from
 * three trigonometric recurrences. With a positive power it also transforms the taps, squares the
 * spectrum that many times and transforms back, which cascades the filter with itself. The DFT
 * works in place on buffers owned by the caller; RealDFTTables holds its tables, and setup must
 * run before the first transform.
 */
#include "Audio/Filters/CAudioFilterFIRLPGen.h"

#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

// ---- RealDFTTables ------------------------------------------------------------------------

void RealDFTTables::setup(int32_t newOrder)
{
    order = newOrder;
    size = (int32_t)1 << newOrder;
    // A forward transform followed by an inverse one multiplies the data by size / 2, and this
    // factor undoes it. For size 2 it is 1: the data 3, 1 become 4, 2 and come back as 3, 1.
    scale = 2.0 / (double)size;
    const int32_t half = size / 2;
    // Two header entries hold the sizes of the built tables; the rest is scratch space for
    // bitReverse, which needs only about the square root of the pair count. Size 1024 gives 25
    // entries.
    bitrev.resize((int32_t)std::ceil(2.0 + std::sqrt((double)half)));
    // A zero here makes the first transform build both tables. The second header entry needs no
    // start value, because makeTwiddles sets it before transform reads it.
    bitrev[0] = 0; // not built
    // One quarter of size goes to the twiddles and the next quarter to the split table.
    twiddle.resize(half);
}

// ---- RealDFT ------------------------------------------------------------------------------
//
// A split-radix real DFT of a power-of-two size: the real data are seen as
// n/2 complex pairs, transformed by a radix-4 complex FFT (bit reversal, a
// first pass, middle passes of stride 8, 32, 128, ..., a last radix-4 or
// radix-2 pass) and split into the spectrum of the real sequence. The first
// n/4 entries of w hold cosine/sine pairs in bit-reversed order, the next n/4
// the half-scaled cosines and sines of the split.

void RealDFT::transform(int32_t n, int32_t direction, double* a, int32_t* ip, double* w)
{
    int32_t nw = ip[0];
    // The tables are rebuilt only when n outgrows them, so an inverse transform after a forward
    // one of the same size reuses them.
    if (n > (nw << 2)) {
        nw = n >> 2;
        makeTwiddles(nw, ip, w);
    }
    int32_t nc = ip[1];
    if (n > (nc << 2)) {
        nc = n >> 2;
        makeSplitTable(nc, ip, w + nw);
    }
    if (direction >= 0) {
        if (n > 4) {
            bitReverse(n, ip + 2, a);
            complexForward(n, a, w);
            realSplitForward(n, a, nc, w + nw);
        } else if (n == 4) {
            complexForward(n, a, w);
        }
        // The first two slots pack two purely real bins: the sum becomes bin 0 and the difference
        // bin n/2. Every other bin k keeps its real and imaginary part at a[2k] and a[2k + 1].
        const double t = a[0] - a[1];
        a[0] += a[1];
        a[1] = t;
    } else {
        // Undoes the packing of the two real bins. a[1] has to be computed first, since the next
        // line derives a[0] from the new a[1]: 4, 2 give 1 and then 3.
        a[1] = 0.5 * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4) {
            realSplitInverse(n, a, nc, w + nw);
            bitReverse(n, ip + 2, a);
            complexInverse(n, a, w);
        } else if (n == 4) {
            complexForward(n, a, w);
        }
    }
}

void RealDFT::makeTwiddles(int32_t nw, int32_t* ip, double* w)
{
    ip[0] = nw;
    // Marks the split table as not built, because it lies directly behind the twiddles and its
    // place moves with nw. Any n above 4 then triggers makeSplitTable.
    ip[1] = 1;
    if (nw > 2) {
        const int32_t h = nw >> 1;
        const double step = std::atan(1.0) / (double)h;
        w[0] = 1.0;
        w[1] = 0.0;
        w[h] = std::cos(step * (double)h);
        w[h + 1] = w[h];
        if (h > 2) {
            // The angles run from 0 to pi/4, and the upper half of the table is filled by swapping
            // cosine and sine. For nw = 8 the pair at 2 holds the cosine and sine of pi/8, and the
            // pair at 6 the same numbers swapped.
            for (int32_t j = 2; j < h; j += 2) {
                const double x = std::cos(step * (double)j);
                const double y = std::sin(step * (double)j);
                w[j] = x;
                w[j + 1] = y;
                w[nw - j] = y;
                w[nw - j + 1] = x;
            }
            // After the reordering the pair at w[2] belongs to pi/4, which firstStage and
            // middleStage rely on. With nw = 4 it is already there, so h = 2 needs no reordering.
            bitReverse(nw, ip + 2, w);
        }
    }
}

void RealDFT::makeSplitTable(int32_t nc, int32_t* ip, double* c)
{
    ip[1] = nc;
    if (nc > 1) {
        const int32_t h = nc >> 1;
        const double step = std::atan(1.0) / (double)h;
        // Neither split reads c[0]; their indices stay strictly between 0 and nc. It serves here
        // to derive c[h].
        c[0] = std::cos(step * (double)h);
        c[h] = 0.5 * c[0];
        for (int32_t j = 1; j < h; ++j) {
            c[j] = 0.5 * std::cos(step * (double)j);
            c[nc - j] = 0.5 * std::sin(step * (double)j);
        }
    }
}

namespace {
inline void swapPair(double* a, int32_t j, int32_t k)
{
    const double xr = a[j];
    const double xi = a[j + 1];
    a[j] = a[k];
    a[j + 1] = a[k + 1];
    a[k] = xr;
    a[k + 1] = xi;
}
} // namespace

void RealDFT::bitReverse(int32_t n, int32_t* ip, double* a)
{
    // The offsets are rebuilt on every call, so transforms and table building can share this
    // scratch space. Only about the square root of the pair count is stored; the swaps below
    // combine two offsets into a full index.
    ip[0] = 0;
    int32_t l = n;
    int32_t m = 1;
    while ((m << 3) < l) {
        l >>= 1;
        for (int32_t j = 0; j < m; ++j)
            ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    const int32_t m2 = 2 * m;
    // This branch serves pair counts that are powers of four (n = 8, 32, 128), the other one twice
    // such a power. For n = 16 the other branch swaps pairs 1 with 4 and 3 with 6, which is the
    // full three-bit reversal.
    if ((m << 3) == l) {
        for (int32_t k = 0; k < m; ++k) {
            for (int32_t j = 0; j < k; ++j) {
                int32_t j1 = 2 * j + ip[k];
                int32_t k1 = 2 * k + ip[j];
                swapPair(a, j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swapPair(a, j1, k1);
                j1 += m2;
                k1 -= m2;
                swapPair(a, j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swapPair(a, j1, k1);
            }
            const int32_t j1 = 2 * k + m2 + ip[k];
            swapPair(a, j1, j1 + m2);
        }
    } else {
        for (int32_t k = 1; k < m; ++k) {
            for (int32_t j = 0; j < k; ++j) {
                int32_t j1 = 2 * j + ip[k];
                int32_t k1 = 2 * k + ip[j];
                swapPair(a, j1, k1);
                j1 += m2;
                k1 += m2;
                swapPair(a, j1, k1);
            }
        }
    }
}

void RealDFT::complexForward(int32_t n, double* a, const double* w)
{
    int32_t l = 2;
    if (n > 8) {
        firstStage(n, a, w);
        l = 8;
        while ((l << 2) < n) {
            middleStage(n, l, a, w);
            l <<= 2;
        }
    }
    // Each stage so far covered two bits of the size, so a factor of four or two remains. n = 32
    // arrives with l = 8 and ends in the radix-4 pass; n = 16 also has l = 8 but ends in the
    // radix-2 pass.
    if ((l << 2) == n) {
        for (int32_t j = 0; j < l; j += 2) {
            const int32_t j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            const double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
            const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
            const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i - x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i + x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i - x3r;
        }
    } else {
        for (int32_t j = 0; j < l; j += 2) {
            const int32_t j1 = j + l;
            const double x0r = a[j] - a[j1], x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// The inverse passes: the same passes, the last one returning the conjugate
// (the inverse real split hands over conjugated data).
void RealDFT::complexInverse(int32_t n, double* a, const double* w)
{
    int32_t l = 2;
    if (n > 8) {
        firstStage(n, a, w);
        l = 8;
        while ((l << 2) < n) {
            middleStage(n, l, a, w);
            l <<= 2;
        }
    }
    if ((l << 2) == n) {
        for (int32_t j = 0; j < l; j += 2) {
            const int32_t j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            // The conjugation is folded into this pass by flipping the signs of the imaginary
            // results, which saves a separate sweep over the data. The radix-2 branch does the
            // same.
            const double x0r = a[j] + a[j1], x0i = -a[j + 1] - a[j1 + 1];
            const double x1r = a[j] - a[j1], x1i = -a[j + 1] + a[j1 + 1];
            const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i - x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i + x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i - x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i + x3r;
        }
    } else {
        for (int32_t j = 0; j < l; j += 2) {
            const int32_t j1 = j + l;
            const double x0r = a[j] - a[j1], x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

namespace {
// One radix-4 butterfly on the pairs at j, j1, j2, j3 with the twiddles of
// its block (wk2 on j2, wk1 on j1, wk3 on j3).
inline void butterfly(double* a, int32_t j, int32_t j1, int32_t j2, int32_t j3, double wk1r, double wk1i,
                      double wk2r, double wk2i, double wk3r, double wk3i, bool rotated)
{
    const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    x0r -= x2r;
    x0i -= x2i;
    // A rotated block uses wk2 multiplied by i, that is (-wk2i, wk2r). This lets one stored pair
    // serve two neighbouring blocks.
    if (rotated) {
        a[j2] = -wk2i * x0r - wk2r * x0i;
        a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
    } else {
        a[j2] = wk2r * x0r - wk2i * x0i;
        a[j2 + 1] = wk2r * x0i + wk2i * x0r;
    }
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j1] = wk1r * x0r - wk1i * x0i;
    a[j1 + 1] = wk1r * x0i + wk1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = wk3r * x0r - wk3i * x0i;
    a[j3 + 1] = wk3r * x0i + wk3i * x0r;
}

// The butterfly of the first block (twiddle 1) and of the block at pi/4.
inline void butterflyPlain(double* a, int32_t j, int32_t j1, int32_t j2, int32_t j3)
{
    const double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    a[j2] = x0r - x2r;
    a[j2 + 1] = x0i - x2i;
    a[j1] = x1r - x3i;
    a[j1 + 1] = x1i + x3r;
    a[j3] = x1r + x3i;
    a[j3 + 1] = x1i - x3r;
}

inline void butterflyQuarter(double* a, int32_t j, int32_t j1, int32_t j2, int32_t j3, double wk1r)
{
    double x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
    const double x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
    const double x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
    const double x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    // At pi/4 the twiddle for j2 is exactly i, so the product is a swap with one sign change. The
    // other two twiddles have components of equal magnitude, so the single factor wk1r is enough.
    a[j2] = x2i - x0i;
    a[j2 + 1] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j1] = wk1r * (x0r - x0i);
    a[j1 + 1] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[j3] = wk1r * (x0i - x0r);
    a[j3 + 1] = wk1r * (x0i + x0r);
}
} // namespace

void RealDFT::firstStage(int32_t n, double* a, const double* w)
{
    butterflyPlain(a, 0, 2, 4, 6);
    butterflyQuarter(a, 8, 10, 12, 14, w[2]);
    int32_t k1 = 0;
    // Each round handles two blocks of eight doubles, a normal and a rotated one. They share the
    // pair at k1 and take their own wk1 from k2 and k2 + 2.
    for (int32_t j = 16; j < n; j += 16) {
        k1 += 2;
        const int32_t k2 = 2 * k1;
        const double wk2r = w[k1], wk2i = w[k1 + 1];
        double wk1r = w[k2], wk1i = w[k2 + 1];
        // wk3 is derived rather than stored: cos 3t = cos t - 2 sin 2t sin t, and sin 3t = 2 sin
        // 2t cos t - sin t.
        double wk3r = wk1r - 2 * wk2i * wk1i;
        double wk3i = 2 * wk2i * wk1r - wk1i;
        butterfly(a, j, j + 2, j + 4, j + 6, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i, false);
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        // The doubled angle of the rotated block lies pi/2 further on, so its sine is wk2r, which
        // replaces wk2i in the same identities.
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        butterfly(a, j + 8, j + 10, j + 12, j + 14, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i, true);
    }
}

void RealDFT::middleStage(int32_t n, int32_t l, double* a, const double* w)
{
    // Same scheme as firstStage with stride l: blocks are m doubles long, and the inner loops
    // apply one set of twiddles to all l / 2 pairs of a block.
    const int32_t m = l << 2;
    for (int32_t j = 0; j < l; j += 2)
        butterflyPlain(a, j, j + l, j + 2 * l, j + 3 * l);
    const double wq = w[2];
    for (int32_t j = m; j < l + m; j += 2)
        butterflyQuarter(a, j, j + l, j + 2 * l, j + 3 * l, wq);
    int32_t k1 = 0;
    const int32_t m2 = 2 * m;
    for (int32_t k = m2; k < n; k += m2) {
        k1 += 2;
        const int32_t k2 = 2 * k1;
        const double wk2r = w[k1], wk2i = w[k1 + 1];
        double wk1r = w[k2], wk1i = w[k2 + 1];
        double wk3r = wk1r - 2 * wk2i * wk1i;
        double wk3i = 2 * wk2i * wk1r - wk1i;
        for (int32_t j = k; j < l + k; j += 2)
            butterfly(a, j, j + l, j + 2 * l, j + 3 * l, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i, false);
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        for (int32_t j = k + m; j < l + (k + m); j += 2)
            butterfly(a, j, j + l, j + 2 * l, j + 3 * l, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i, true);
    }
}

void RealDFT::realSplitForward(int32_t n, double* a, int32_t nc, const double* c)
{
    const int32_t m = n >> 1;
    const int32_t ks = 2 * nc / m;
    int32_t kk = 0;
    for (int32_t j = 2; j < m; j += 2) {
        // Slots j and n - j are updated together because each result depends on both old pairs.
        // The pair at m needs no correction, so the loop stops before it.
        const int32_t k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

void RealDFT::realSplitInverse(int32_t n, double* a, int32_t nc, const double* c)
{
    // complexInverse returns conjugated results, so its input must be conjugated too. The loop
    // does this for the pairs it visits; a[1] here and a[m + 1] at the end are the ones it does
    // not reach.
    a[1] = -a[1];
    const int32_t m = n >> 1;
    const int32_t ks = 2 * nc / m;
    int32_t kk = 0;
    for (int32_t j = 2; j < m; j += 2) {
        const int32_t k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

// ---- CAudioFilterFIRLPGen -----------------------------------------------------------------

namespace {
const CString kNameLength("length");
const CString kNameFreq("freq");
const CString kNamePower("power");

// Rounds half away from zero, within [lo, hi] (NaN gives 0).
int32_t roundClamped(double v, int32_t lo, int32_t hi)
{
    if (!(v == v))
        return 0;
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    if (r < (double)lo)
        return lo;
    if (r > (double)hi)
        return hi;
    return (int32_t)r;
}

// A sine or cosine series f(step * k) advanced by the recurrence
// f(k + 1) = 2 cos(step) f(k) - f(k - 1).
struct Series {
    double factor, cur, next;
    Series(double step, int32_t k0, bool cosine)
    {
        // Only the factor and the first two terms use trigonometric functions. take must be called
        // exactly once per tap and in tap order, because each call advances the series.
        factor = 2.0 * std::cos(step);
        cur = at(step, k0, cosine);
        next = at(step, k0 + 1, cosine);
    }
    // f(step * k); exact at k = 0 (a one-tap design may have an infinite step).
    static double at(double step, int32_t k, bool cosine)
    {
        if (k == 0)
            return cosine ? 1.0 : 0.0;
        return cosine ? std::cos(step * (double)k) : std::sin(step * (double)k);
    }
    double take()
    {
        const double v = cur;
        const double n = factor * next - cur;
        cur = next;
        next = n;
        return v;
    }
};

// Squares a packed spectrum in place.
void squareSpectrum(double* a, int32_t n)
{
    // The first two slots are separate real bins, so each is squared on its own; treating them as
    // one complex number would mix bin 0 with bin n/2.
    a[0] = a[0] * a[0];
    a[1] = a[1] * a[1];
    for (int32_t k = 1; k < n / 2; ++k) {
        const double re = a[2 * k];
        const double im = a[2 * k + 1];
        a[2 * k] = re * re - im * im;
        a[2 * k + 1] = 2.0 * re * im;
    }
}
} // namespace

void CAudioFilterFIRLPGen::generate(FilterStageList& list, double fs, const double* values, int32_t valueCount,
                                    const CNameMap<int32_t>& names, CTMBDKContext*, void*) const
{
    double length = 0.0;
    double freq = 0.0;
    // Length and frequency are required, while a missing power means 0. All early returns come
    // before appendStage, so a rejected design leaves the list and its latency unchanged.
    if (!findValue(values, valueCount, names, kNameLength, length) ||
        !findValue(values, valueCount, names, kNameFreq, freq))
        return;
    // A zero, negative or non-finite frequency, length or rate has no design
    // (frequency 0 would make the half-length infinite): no stage.
    if (!(freq > 0.0) || !(length > 0.0) || !(fs > 0.0) || !std::isfinite(freq) || !std::isfinite(length) ||
        !std::isfinite(fs))
        return;

    int32_t power = 0;
    double powerValue = 0.0;
    if (findValue(values, valueCount, names, kNamePower, powerValue))
        power = roundClamped(powerValue, -1, kMaxPower);
    if (power < 0)
        power = 0;

    const double wc = freq * 2.0 * M_PI / fs;
    // x is the half-length of the window in samples and grows with length and shrinks with
    // frequency. At a rate of 48000, length 0.001 and freq 1000 give 288, hence 577 taps if the
    // limit below allows them.
    double x = fs * fs * length / freq * 0.125;
    if (!std::isfinite(x))
        return;
    // The longest window whose final tap count fits kMaxTaps; a longer design
    // is shortened to it, its window still reaching zero just past the
    // outermost taps.
    const int32_t maxV = ((kMaxTaps >> power) - 1) / 2;
    // Compared as doubles, before the cast, because x may be far beyond the int32 range.
    if (std::floor(x) > (double)maxV)
        x = (double)maxV + 0.5;
    int32_t v = (int32_t)std::floor(x);
    const int32_t taps = 2 * v + 1;

    FilterStage* stage = appendStage(list);
    CSmallArray<double>& h = stage->coeffs1;
    h.resize(taps);

    Series sine(wc, -v, false);
    Series cos1(M_PI / x, -v, true);
    Series cos2(2.0 * M_PI / x, -v, true);
    for (int32_t i = 0; i < taps; ++i) {
        const int32_t k = i - v;
        // A Blackman window: it is 1 at k = 0 and reaches 0.42 - 0.5 + 0.08 = 0 at k = x, which is
        // never inside the outermost tap v.
        const double window = (0.5 * cos1.take() + 0.42) + 0.08 * cos2.take();
        const double s = sine.take();
        // The centre tap takes the limit of sin(wc * k) / (pi * k), which is wc / pi, because the
        // formula itself would divide zero by zero.
        h[i] = k != 0 ? s / (M_PI * (double)k) * window : wc * window / M_PI;
    }

    if (power > 0) {
        // Squaring the spectrum power times convolves 2^power copies, which takes 2^power * (taps
        // - 1) + 1 taps. total is never smaller, so nothing wraps around. Five taps with power 2
        // need 17, total is 20 and the transform size 32.
        const int32_t total = taps << power;
        int32_t order = 1;
        while (((int32_t)1 << order) < total)
            ++order;
        RealDFTTables tables;
        tables.setup(order);
        const int32_t n = tables.size;
        double* work = (double*)allocMemory(sizeof(double) * (uint64_t)n);
        // The zeros behind the taps are the room the convolution grows into. The taps must be
        // copied before h is resized and overwritten below.
        for (int32_t i = 0; i < n; ++i)
            work[i] = i < taps ? h[i] : 0.0;
        RealDFT::transform(n, 1, work, tables.bitrev.begin(), tables.twiddle.begin());
        for (int32_t step = 0; step < power; ++step)
            squareSpectrum(work, n);
        RealDFT::transform(n, -1, work, tables.bitrev.begin(), tables.twiddle.begin());
        h.resize(total);
        for (int32_t i = 0; i < total; ++i)
            h[i] = work[i] * tables.scale;
        freeMemory(work);
        // The centre moves with the cascade: five taps have it at 2, and power 2 moves it to 8,
        // the middle of the 17 taps.
        v <<= power;
    }
    // The taps are symmetric around v, so the stage delays by v samples, added to what earlier
    // stages contributed.
    list.latency += v;
}

CObject* CAudioFilterFIRLPGen::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterFIRLPGen>(info);
}

} // namespace tmb
