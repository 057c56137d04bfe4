/*
 * Runs biquad, first-order and half-band recursive filters over blocks of samples. Init kernels
 * fill a state record from a coefficient record; process kernels read input, write output and
 * carry the state into the next block, so init must come first. Biquad and first-order filters
 * also have update kernels, which start a raised-cosine fade to the new coefficients instead of
 * switching at once; the process kernel plays it out over as many blocks as it takes. An update
 * that arrives during a fade is parked and faded to afterwards. Half-band filters keep the
 * coefficients they were given at init.
 */
#include "Audio/TMBDKFilter.h"

#include "Audio/TMBDKBiquadSteps.h"

#include <cfloat>
#include <cmath>

namespace tmb {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds v half away from zero to a fade length of at least one sample
// (also for a rate that is zero, negative or not a number).
int32_t fadeLength(double v)
{
    // The negated test also catches NaN, for which v >= 1.0 is false.
    if (!(v >= 1.0))
        return 1;
    // The cap keeps the cast below within the range of int32_t, also for an infinite v.
    if (v > 1.0e9)
        return 1000000000;
    return int32_t(std::floor(v + 0.5));
}

// A quotient that is not finite (k = 0) gives 0.
inline double finiteQuotient(double a, double b)
{
    const double r = a / b;
    return std::isfinite(r) ? r : 0.0;
}

// The raised-cosine weight recurrence of a new fade: w runs from 0.5 to -0.5
// over fadeLen samples.
inline void startFade(int32_t fadeLen, double& w, double& wPrev, double& k)
{
    // At sample i of the fade w is 0.5 * cos(pi * i / len). wPrev is the value one step before the
    // start, that cosine written as a sine, and k is the factor of w(i+1) = k * w(i) - w(i-1), so
    // the loops need no trigonometry. For len = 4, k is 1.4142 and w runs 0.5, 0.3536, 0, -0.3536;
    // it reaches -0.5 just after the last sample.
    const double len = fadeLen < 1 ? 1.0 : double(fadeLen);
    w = 0.5;
    wPrev = 0.5 * std::sin(kPi / 2.0 - kPi / len);
    k = 2.0 * std::cos(kPi / len);
}

// ---------------------------------------------------------------- biquads

// Coefficient record b0, b1, b2, a1, a2 into the kept form b0, b1, b2, -a1, -a2.
inline void loadBiquadCoeffs(double* dst, const double* rec)
{
    dst[0] = rec[0];
    dst[1] = rec[1];
    dst[2] = rec[2];
    // With the feedback terms negated, the recursions form their new state by additions alone.
    dst[3] = -rec[3];
    dst[4] = -rec[4];
}

// The second filter takes over the state of the running one, so both agree at the first sample of
// the fade. This reads s1 and s2 from the record, which must therefore be up to date before the
// call.
inline void startBiquadFade(TMBDKBiquadState* st)
{
    startFade(st->fadeLen, st->w, st->wPrev, st->k);
    st->counter = st->fadeLen < 1 ? 1 : st->fadeLen;
    st->s1b = st->s1;
    st->s2b = st->s2;
}

// Works through the block in stretches: steady ones with fixed coefficients, and fades. One block
// may hold the end of a fade, a whole parked one and steady samples after it. Each input sample is
// read before the output at its index is written.
template <int Kind>
void biquadProcess(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    TMBDKBiquadState* st = job->arg<TMBDKBiquadState>(1);
    const double* in = job->data[2];

    // While a fade runs, c holds the old coefficients. It goes back to the record unchanged if the
    // block ends first, so the next block resumes the same fade.
    double c[5] = {st->c[0], st->c[1], st->c[2], st->c[3], st->c[4]};
    double s1 = st->s1;
    double s2 = st->s2;
    int32_t i = 0;
    while (i < n) {
        if (st->counter <= 0) {
            for (; i < n; ++i) {
                double y;
                biquadSteady<Kind>(c, s1, s2, in[i], y);
                out[i] = y;
            }
            break;
        }
        // A fade: the running filter moves from the old to the target
        // coefficients while the output moves from a second filter with the
        // old coefficients to the running one.
        const double t[5] = {st->t[0], st->t[1], st->t[2], st->t[3], st->t[4]};
        double fw = st->w;
        double fwPrev = st->wPrev;
        const double k = st->k;
        double s1b = st->s1b;
        double s2b = st->s2b;
        // The stretch ends with the fade or the block, whichever comes first. A fade of 1200
        // samples in blocks of 512 takes 512, 512 and 176 samples; the other 336 of the third
        // block run steadily.
        const int32_t run = st->counter < n - i ? st->counter : n - i;
        for (int32_t j = 0; j < run; ++j, ++i) {
            // B is the weight of the new side and A of the old; they add up to 1. At the first
            // sample w = 0.5 gives B = 0 and A = 1, so the output leaves the old filter without a
            // jump.
            const double B = 0.5 - fw;
            const double A = 0.5 + fw;
            double bc[5];
            for (int m = 0; m < 5; ++m)
                bc[m] = t[m] * B + c[m] * A;
            const double x = in[i];
            // The state is the recursion's own past values, not past inputs and outputs, so two
            // numbers serve both the feedback and the output sum. The output has to be taken
            // before s1 and s2 shift.
            const double wr = (bc[3] * s1 + bc[4] * s2) + x;
            const double yr = biquadOut<Kind>(bc, wr, s1, s2);
            s2 = s1;
            s1 = wr;
            const double wo = (c[3] * s1b + c[4] * s2b) + x;
            const double yo = biquadOut<Kind>(c, wo, s1b, s2b);
            s2b = s1b;
            s1b = wo;
            out[i] = yr * B + yo * A;
            const double fwNew = k * fw - fwPrev;
            fwPrev = fw;
            fw = fwNew;
        }
        st->w = fw;
        st->wPrev = fwPrev;
        st->s1b = s1b;
        st->s2b = s2b;
        st->counter -= run;
        // The target becomes the current set by copying, so no rounding from the weight recurrence
        // stays in the coefficients.
        if (st->counter == 0) {
            for (int m = 0; m < 5; ++m)
                c[m] = t[m];
            if (st->pending) {
                for (int m = 0; m < 5; ++m)
                    st->t[m] = st->p[m];
                st->pending = 0;
                // The local state must reach the record before the new fade starts, since the
                // second filter is copied from there; otherwise it would begin with the state from
                // the start of the block.
                st->s1 = s1;
                st->s2 = s2;
                startBiquadFade(st);
            }
        }
    }
    for (int m = 0; m < 5; ++m)
        st->c[m] = c[m];
    st->s1 = s1;
    st->s2 = s2;
}

// ------------------------------------------------------------ first order

enum FirstOrderKind { FoLP, FoHP, FoHPGain };

inline void startFirstOrderFade(TMBDKFirstOrderState* st)
{
    startFade(st->fadeLen, st->w, st->wPrev, st->kf);
    st->counter = st->fadeLen < 1 ? 1 : st->fadeLen;
}

// s is the low-pass output, and the high-pass is what it leaves of the input, so the two add up to
// x.
template <int Kind>
inline double firstOrderOut(double x, double s, double h)
{
    if constexpr (Kind == FoLP)
        return s;
    else if constexpr (Kind == FoHP)
        return x - s;
    else
        return (x - s) * h;
}

// Follows the same stretches as the biquad, but a fade needs no second filter: the one state s
// runs on while its coefficient, and for FoHPGain the gain, moves from old to target.
template <int Kind>
void firstOrderProcess(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    TMBDKFirstOrderState* st = job->arg<TMBDKFirstOrderState>(1);
    const double* in = job->data[2];

    double c = st->c;
    double h = st->h;
    double s = st->s;
    int32_t i = 0;
    while (i < n) {
        if (st->counter <= 0) {
            for (; i < n; ++i) {
                const double x = in[i];
                // s moves the fraction c of the way to x: with c = 0.1, s = 0 and a steady input
                // of 1 it goes 0.1, 0.19, 0.271.
                s = s + (x - s) * c;
                out[i] = firstOrderOut<Kind>(x, s, h);
            }
            break;
        }
        const double tc = st->tc;
        const double th = st->th;
        double fw = st->w;
        double fwPrev = st->wPrev;
        const double k = st->kf;
        const int32_t run = st->counter < n - i ? st->counter : n - i;
        for (int32_t j = 0; j < run; ++j, ++i) {
            const double cb = (0.5 - fw) * tc + (fw + 0.5) * c;
            const double x = in[i];
            s = s + (x - s) * cb;
            if constexpr (Kind == FoHPGain) {
                const double hb = (0.5 - fw) * th + (fw + 0.5) * h;
                out[i] = (x - s) * hb;
            } else {
                out[i] = firstOrderOut<Kind>(x, s, h);
            }
            const double fwNew = k * fw - fwPrev;
            fwPrev = fw;
            fw = fwNew;
        }
        st->w = fw;
        st->wPrev = fwPrev;
        st->counter -= run;
        if (st->counter == 0) {
            c = tc;
            h = th;
            if (st->pending) {
                st->tc = st->pc;
                st->th = st->ph;
                st->pending = 0;
                // Unlike the biquad's, this restart reads only the fade length, so s can stay in
                // its local until the end of the block.
                startFirstOrderFade(st);
            }
        }
    }
    st->c = c;
    st->h = h;
    st->s = s;
}

// -------------------------------------------------------------- half-band

// State of a half-band filter of 2M coefficients: the coefficients (branch A,
// then B), e, the delay rings of branch A then B (M + 1 rings of four each:
// the branch input and every section's output), the ring position.
template <int M>
struct HalfBandLayout {
    // For M = 1 the coefficients are elements 0 and 1, e is 2, the rings of branch A start at 3,
    // those of branch B at 11, and the position lies at 19. Init, settling and processing all
    // index by this layout and must use the same M.
    static constexpr int N = 2 * M;
    static constexpr int kE = N;
    static constexpr int kRingsA = N + 1;
    static constexpr int kRingsB = kRingsA + 4 * (M + 1);
    static constexpr int kPos = kRingsB + 4 * (M + 1); // in doubles; an int32 is kept there
};

template <int M>
void halfBandInit(const TMBDKJob* job)
{
    using L = HalfBandLayout<M>;
    double* st = job->data[0];
    const double* rec = job->data[1];
    for (int j = 0; j < L::N; ++j)
        st[j] = rec[j];
    // Zeroed rings and e make the filter start as if its input had been silent before.
    for (int j = L::kE; j < L::kPos; ++j)
        st[j] = 0.0;
    *reinterpret_cast<int32_t*>(st + L::kPos) = 3;
}

// After a signal, with the input silent, the all-pass sections decay into
// subnormal values and, rounding at that scale, most designs cycle there for
// ever instead of reaching zero; without flush-to-zero every sample then
// costs subnormal arithmetic here and in the stages the output feeds. Once
// the last four inputs are zero and every other state value lies below the
// smallest normal value, the state is set to zero: the outputs it would
// still have made lie below the smallest normal value as well, and a later
// signal absorbs such residues. Checked once per block; on a signal the
// first comparison fails.
template <int M>
void settleHalfBand(double* st)
{
    using L = HalfBandLayout<M>;
    const double* ringA = st + L::kRingsA;
    const double* ringB = st + L::kRingsB;
    // Written as negated tests, here and below, so that a NaN in the state counts as not small and
    // nothing is cleared.
    if (!(std::fabs(st[L::kE]) < DBL_MIN))
        return;
    // The first ring of branch A holds the last four inputs. Branch B's first ring holds the same
    // values, so it is not tested.
    for (int j = 0; j < 4; ++j)
        if (ringA[j] != 0.0)
            return;
    for (int j = 4; j < 4 * (M + 1); ++j)
        if (!(std::fabs(ringA[j]) < DBL_MIN) || !(std::fabs(ringB[j]) < DBL_MIN))
            return;
    // The range leaves out the coefficients before kE and the ring position at kPos, which must
    // survive.
    for (int j = L::kE; j < L::kPos; ++j)
        st[j] = 0.0;
}

// Two chains of all-pass sections, each working on samples two apart, with branch B delayed by one
// more sample; the output is their mean. At DC both branches pass the signal unchanged and add up
// to it, while at half the sample rate the extra delay flips the sign of B and they cancel.
template <int M>
void halfBandProcess(const TMBDKJob* job)
{
    using L = HalfBandLayout<M>;
    // The largest filter here, M = 8, has its position at element 89 and needs 89 * 8 + 4 = 716
    // bytes.
    static_assert(L::kPos * 8 + 4 <= tmbdkHalfBandStateSize(L::N), "half-band state exceeds its reserved size");
    const int32_t n = job->frames;
    if (n < 1)
        return;
    double* out = job->data[0];
    double* st = job->data[1];
    const double* in = job->data[2];
    double a[M];
    double b[M];
    for (int j = 0; j < M; ++j) {
        a[j] = st[j];
        b[j] = st[M + j];
    }
    double* ringA = st + L::kRingsA;
    double* ringB = st + L::kRingsB;
    int32_t* posField = reinterpret_cast<int32_t*>(st + L::kPos);
    double e = st[L::kE];
    int32_t p = *posField & 3;
    for (int32_t i = 0; i < n; ++i) {
        // In a ring of four, two steps ahead is the same slot as two steps back: p = 3 gives q =
        // 1. That slot still holds its old value, since only slot p is written in this pass.
        const int32_t q = (p + 2) & 3; // two samples earlier
        const double x = in[i];
        double u = x;
        ringA[p] = x;
        for (int j = 0; j < M; ++j) {
            const double uOld = ringA[4 * j + q];
            const double vOld = ringA[4 * (j + 1) + q];
            // The all-pass step v[n] = a * (u[n] - v[n-2]) + u[n-2]. Ring j holds the input of
            // section j and ring j + 1 its output, which is also the next section's input, so M
            // sections need only M + 1 rings.
            const double v = a[j] * (u - vOld) + uOld;
            ringA[4 * (j + 1) + p] = v;
            u = v;
        }
        // e is still branch B's output from the previous sample here; it is replaced only after
        // this sum, and that makes the one-sample delay.
        const double y = (u + e) * 0.5;
        u = x;
        ringB[p] = x;
        for (int j = 0; j < M; ++j) {
            const double uOld = ringB[4 * j + q];
            const double vOld = ringB[4 * (j + 1) + q];
            const double v = b[j] * (u - vOld) + uOld;
            ringB[4 * (j + 1) + p] = v;
            u = v;
        }
        e = u;
        out[i] = y;
        p = (p + 1) & 3;
    }
    // e has to be stored before settling, which tests it in the record and may clear it.
    st[L::kE] = e;
    *posField = p;
    settleHalfBand<M>(st);
}

} // namespace

// Biquads fade over 0.025 * fs samples and first-order filters over 0.015 * fs: 1200 and 720 at a
// rate of 48000.
int32_t tmbdkBiquadFadeLength(double fs) { return fadeLength(0.025 * fs); }
int32_t tmbdkFirstOrderFadeLength(double fs) { return fadeLength(0.015 * fs); }

void TMBDK_fltbiqi(const TMBDKJob* job)
{
    TMBDKBiquadState* st = job->arg<TMBDKBiquadState>(0);
    loadBiquadCoeffs(st->c, job->data[1]);
    st->s1 = 0.0;
    st->s2 = 0.0;
    st->s1b = 0.0;
    st->s2b = 0.0;
    for (int m = 0; m < 5; ++m) {
        st->t[m] = st->c[m];
        st->p[m] = st->c[m];
    }
    st->w = 0.5;
    st->wPrev = 0.5;
    st->k = 0.0;
    // A counter of 0 means no fade, so the first block runs steadily on c; the weights set above
    // are replaced when a fade starts.
    st->counter = 0;
    st->pending = 0;
    st->fadeLen = tmbdkBiquadFadeLength(job->constant);
}

// During a fade the new set goes to the parked slot, and a further update overwrites it, so only
// the latest is faded to. The fade under way keeps its target, since changing it midway would make
// the coefficients jump.
void TMBDK_fltbiqu(const TMBDKJob* job)
{
    TMBDKBiquadState* st = job->arg<TMBDKBiquadState>(0);
    if (st->counter != 0) {
        loadBiquadCoeffs(st->p, job->data[1]);
        st->pending = 1;
        return;
    }
    loadBiquadCoeffs(st->t, job->data[1]);
    startBiquadFade(st);
}

void TMBDK_fltbiqcommon(const TMBDKJob* job) { biquadProcess<kTMBDKBiquadCommon>(job); }

// Kernels are told apart by the address of their descriptor, so a copy of a descriptor does not
// match.
bool tmbdkIsBiquadKernel(const TMBDKKernelDesc* process)
{
    return process == &kTMBDK_fltbiqcommon || process == &kTMBDK_fltbiqlp || process == &kTMBDK_fltbiqhp ||
           process == &kTMBDK_fltbiqbp || process == &kTMBDK_fltbiqnotch;
}

TMBDKBiquadKind tmbdkBiquadKind(const TMBDKKernelDesc* process)
{
    if (process == &kTMBDK_fltbiqlp)
        return kTMBDKBiquadLP;
    if (process == &kTMBDK_fltbiqhp)
        return kTMBDKBiquadHP;
    if (process == &kTMBDK_fltbiqbp)
        return kTMBDKBiquadBP;
    if (process == &kTMBDK_fltbiqnotch)
        return kTMBDKBiquadNotch;
    // Also the answer for a descriptor that is no biquad; tmbdkIsBiquadKernel tells those apart.
    return kTMBDKBiquadCommon;
}

// True when no fade runs or waits, so that c alone describes the filter.
bool tmbdkBiquadCanPair(const TMBDKBiquadState* st) { return st->counter <= 0 && !st->pending; }

// True when b0 = 1, b1 = a1 and b2 = a2: numerator and denominator are then equal and cancel, as
// with b = 1, -1.8, 0.9 and a1 = -1.8, a2 = 0.9. The comparison is exact, so nearly equal
// coefficients do not count.
bool tmbdkBiquadIsIdentity(const TMBDKBiquadState* st)
{
    // Kept form: c[3] = -a1, c[4] = -a2.
    return st->counter <= 0 && !st->pending && st->c[0] == 1.0 && st->c[1] == -st->c[3] && st->c[2] == -st->c[4];
}

// Clears the running filter's past and keeps its coefficients. The second filter's state needs no
// clearing when no fade runs, as the next fade overwrites it.
void tmbdkBiquadRest(TMBDKBiquadState* st)
{
    st->s1 = 0.0;
    st->s2 = 0.0;
}
void TMBDK_fltbiqlp(const TMBDKJob* job) { biquadProcess<kTMBDKBiquadLP>(job); }
void TMBDK_fltbiqhp(const TMBDKJob* job) { biquadProcess<kTMBDKBiquadHP>(job); }
void TMBDK_fltbiqbp(const TMBDKJob* job) { biquadProcess<kTMBDKBiquadBP>(job); }
void TMBDK_fltbiqnotch(const TMBDKJob* job) { biquadProcess<kTMBDKBiquadNotch>(job); }

// The coefficient record holds three values; the second is g, the third k.
void TMBDK_fltlphp1i(const TMBDKJob* job)
{
    TMBDKFirstOrderState* st = job->arg<TMBDKFirstOrderState>(0);
    const double* rec = job->data[1];
    // The recursion s + (x - s) * c then has its pole at -k: k = -0.9 gives c = 0.1. For k = 0, c
    // is 1 and s follows the input, while the gain h becomes 0 instead of infinite or NaN.
    st->c = 1.0 + rec[2];
    st->h = finiteQuotient(rec[1], rec[2]);
    st->s = 0.0;
    st->tc = st->pc = st->c;
    st->th = st->ph = st->h;
    st->w = 0.5;
    st->wPrev = 0.5;
    st->kf = 0.0;
    st->counter = 0;
    st->pending = 0;
    st->fadeLen = tmbdkFirstOrderFadeLength(job->constant);
}

void TMBDK_fltlphp1u(const TMBDKJob* job)
{
    TMBDKFirstOrderState* st = job->arg<TMBDKFirstOrderState>(0);
    const double* rec = job->data[1];
    const double c = 1.0 + rec[2];
    const double h = finiteQuotient(rec[1], rec[2]);
    // The same parking as for biquads: a running fade keeps its target, and the latest update
    // waits for its end.
    if (st->counter != 0) {
        st->pc = c;
        st->ph = h;
        st->pending = 1;
        return;
    }
    st->tc = c;
    st->th = h;
    startFirstOrderFade(st);
}

void TMBDK_fltlp1(const TMBDKJob* job) { firstOrderProcess<FoLP>(job); }
void TMBDK_flthp1(const TMBDKJob* job) { firstOrderProcess<FoHP>(job); }
void TMBDK_flthp1g(const TMBDKJob* job) { firstOrderProcess<FoHPGain>(job); }

void TMBDK_flthbf2i(const TMBDKJob* job) { halfBandInit<1>(job); }
void TMBDK_flthbf4i(const TMBDKJob* job) { halfBandInit<2>(job); }
void TMBDK_flthbf6i(const TMBDKJob* job) { halfBandInit<3>(job); }
void TMBDK_flthbf8i(const TMBDKJob* job) { halfBandInit<4>(job); }
void TMBDK_flthbf10i(const TMBDKJob* job) { halfBandInit<5>(job); }
void TMBDK_flthbf12i(const TMBDKJob* job) { halfBandInit<6>(job); }
void TMBDK_flthbf14i(const TMBDKJob* job) { halfBandInit<7>(job); }
void TMBDK_flthbf16i(const TMBDKJob* job) { halfBandInit<8>(job); }
void TMBDK_flthbf2(const TMBDKJob* job) { halfBandProcess<1>(job); }
void TMBDK_flthbf4(const TMBDKJob* job) { halfBandProcess<2>(job); }
void TMBDK_flthbf6(const TMBDKJob* job) { halfBandProcess<3>(job); }
void TMBDK_flthbf8(const TMBDKJob* job) { halfBandProcess<4>(job); }
void TMBDK_flthbf10(const TMBDKJob* job) { halfBandProcess<5>(job); }
void TMBDK_flthbf12(const TMBDKJob* job) { halfBandProcess<6>(job); }
void TMBDK_flthbf14(const TMBDKJob* job) { halfBandProcess<7>(job); }
void TMBDK_flthbf16(const TMBDKJob* job) { halfBandProcess<8>(job); }

// In these records the second value matches the number of job arguments the function uses, and the
// set bits of the third match those it writes: the state for init and update, output and state for
// processing.
const TMBDKKernelDesc kTMBDK_fltbiqi = {TMBDK_fltbiqi, 2, 0x1, "TMBDK_fltbiqi"};
const TMBDKKernelDesc kTMBDK_fltbiqu = {TMBDK_fltbiqu, 2, 0x1, "TMBDK_fltbiqu"};
const TMBDKKernelDesc kTMBDK_fltbiqcommon = {TMBDK_fltbiqcommon, 3, 0x3, "TMBDK_fltbiqcommon"};
const TMBDKKernelDesc kTMBDK_fltbiqlp = {TMBDK_fltbiqlp, 3, 0x3, "TMBDK_fltbiqlp"};
const TMBDKKernelDesc kTMBDK_fltbiqhp = {TMBDK_fltbiqhp, 3, 0x3, "TMBDK_fltbiqhp"};
const TMBDKKernelDesc kTMBDK_fltbiqbp = {TMBDK_fltbiqbp, 3, 0x3, "TMBDK_fltbiqbp"};
const TMBDKKernelDesc kTMBDK_fltbiqnotch = {TMBDK_fltbiqnotch, 3, 0x3, "TMBDK_fltbiqnotch"};
const TMBDKKernelDesc kTMBDK_fltlphp1i = {TMBDK_fltlphp1i, 2, 0x1, "TMBDK_fltlphp1i"};
const TMBDKKernelDesc kTMBDK_fltlphp1u = {TMBDK_fltlphp1u, 2, 0x1, "TMBDK_fltlphp1u"};
const TMBDKKernelDesc kTMBDK_fltlp1 = {TMBDK_fltlp1, 3, 0x3, "TMBDK_fltlp1"};
const TMBDKKernelDesc kTMBDK_flthp1 = {TMBDK_flthp1, 3, 0x3, "TMBDK_flthp1"};
const TMBDKKernelDesc kTMBDK_flthp1g = {TMBDK_flthp1g, 3, 0x3, "TMBDK_flthp1g"};
// Entry i belongs to the filter of 2 * (i + 1) coefficients, so entry 3 is TMBDK_flthbf8i. A state
// must be initialised and processed through the same index of the two tables, because its layout
// depends on the size.
const TMBDKKernelDesc kTMBDK_flthbfi[8] = {
    {TMBDK_flthbf2i, 2, 0x1, "TMBDK_flthbf2i"},   {TMBDK_flthbf4i, 2, 0x1, "TMBDK_flthbf4i"},
    {TMBDK_flthbf6i, 2, 0x1, "TMBDK_flthbf6i"},   {TMBDK_flthbf8i, 2, 0x1, "TMBDK_flthbf8i"},
    {TMBDK_flthbf10i, 2, 0x1, "TMBDK_flthbf10i"}, {TMBDK_flthbf12i, 2, 0x1, "TMBDK_flthbf12i"},
    {TMBDK_flthbf14i, 2, 0x1, "TMBDK_flthbf14i"}, {TMBDK_flthbf16i, 2, 0x1, "TMBDK_flthbf16i"},
};
const TMBDKKernelDesc kTMBDK_flthbf[8] = {
    {TMBDK_flthbf2, 3, 0x3, "TMBDK_flthbf2"},   {TMBDK_flthbf4, 3, 0x3, "TMBDK_flthbf4"},
    {TMBDK_flthbf6, 3, 0x3, "TMBDK_flthbf6"},   {TMBDK_flthbf8, 3, 0x3, "TMBDK_flthbf8"},
    {TMBDK_flthbf10, 3, 0x3, "TMBDK_flthbf10"}, {TMBDK_flthbf12, 3, 0x3, "TMBDK_flthbf12"},
    {TMBDK_flthbf14, 3, 0x3, "TMBDK_flthbf14"}, {TMBDK_flthbf16, 3, 0x3, "TMBDK_flthbf16"},
};

} // namespace tmb
