/*
 * Turns blocks of samples into smoothed mean squares and held extremes, and also does mid/side
 * conversion, denormal noise and factor-two rate changes. TMBDK_meteri has to run first, since it
 * derives the coefficients and fills the hold history. The scalar meter kernels then share
 * meterRun, which cuts a block at tick boundaries where the meter has ticks and passes each tick's
 * extreme to tickStep. State persists between calls, so a tick may span blocks. The lane and batch
 * functions spread several meters over vector forms. Levels stay squared in the state, and roots
 * are taken when a reading is made.
 */
#include "Audio/TMBDKMeter.h"

#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKMeterSteps.h"

#include <cmath>
#include <emmintrin.h>

namespace tmb {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline double minOf(double a, double b) { return a < b ? a : b; }

// The comparison is false for NaN as well, so zero, negative and NaN inputs all give 0.
inline double rootOf(double v) { return v > 0.0 ? std::sqrt(v) : 0.0; }

// Chooses the step in meterRun and the direction of its hold: Level keeps maxima, the other two
// keep minima.
enum MeterKind { Level, Reduction, Difference };

template <int Kind>
void meterRun(TMBDKMeterState* st, double* history, const double* in, const double* inB, int32_t n)
{
    if (n < 1)
        return;
    double m1 = st->m1;
    double m2 = st->m2;
    const double a1 = st->a1;
    // Without the bias there are no ticks: differenceStep returns after the two mean squares, so
    // q, f and e are mere placeholders for its references, and history, left and the held value
    // stay untouched.
    if (Kind == Difference && !st->useBias) {
        double q = st->q, f = st->f, e = st->e;
        for (int32_t i = 0; i < n; ++i)
            differenceStep(in[i], inB[i], a1, 0.0, false, m1, m2, q, f, e);
        st->m1 = m1;
        st->m2 = m2;
        return;
    }
    const double a2 = st->a2;
    const double a3 = st->a3;
    const bool bias = st->useBias != 0;
    double f = st->f;
    double q = st->q;
    double e = st->e;
    int32_t i = 0;
    while (i < n) {
        int32_t left = st->left;
        // A count below 1 means that a new tick is due, and the floor of 1 keeps run positive so
        // that the loop advances.
        if (left < 1)
            left = st->tickLength < 1 ? 1 : st->tickLength;
        // Stops at the tick's end or the block's end, whichever is nearer. With 100-sample ticks
        // at a boundary and n = 256 the runs are 100, 100 and 56, and left = 44 carries into the
        // next call.
        const int32_t run = left < n - i ? left : n - i;
        const int32_t end = i + run;
        for (; i < end; ++i) {
            if constexpr (Kind == Level) {
                levelStep(in[i], a1, a2, m1, f, e);
            } else if constexpr (Kind == Reduction) {
                const double x = in[i];
                const double x2 = x * x;
                double p;
                if (bias) {
                    // The ratio uses q from before this sample, so the sample is measured against
                    // the past bias; a zero q gives the neutral ratio 1.
                    p = ratioOf(x2, q);
                    q = q + (x2 - q) * a3;
                } else {
                    p = x2;
                }
                m1 = m1 + (p - m1) * a1;
                // Mirror image of levelStep: the follower drops to a lower mean at once and climbs
                // back by the fraction a2.
                if (f > m1)
                    f = m1;
                else
                    f = f + (m1 - f) * a2;
                e = minOf(f, minOf(p, e));
            } else {
                differenceStep(in[i], inB[i], a1, a3, true, m1, m2, q, f, e);
            }
        }
        left -= run;
        st->left = left;
        // tickStep reloads st->left and sets e to f, so the next tick's extreme starts from the
        // follower. It takes both from these locals, so nothing else needs storing first.
        if (left == 0)
            tickStep<Kind == Level>(st, history, e, f);
    }
    st->m1 = m1;
    st->m2 = m2;
    st->f = f;
    st->q = q;
    st->e = e;
}

} // namespace

// Compares effective values, so left = 0 with 64-sample ticks pairs with left = 64. Both must
// agree because a lane group follows its first meter's tick count.
bool tmbdkMeterCanPair(const TMBDKMeterState* a, const TMBDKMeterState* b)
{
    const auto tick = [](const TMBDKMeterState* s) { return s->left < 1 ? (s->tickLength < 1 ? 1 : s->tickLength) : s->left; };
    return tick(a) == tick(b) && (a->tickLength < 1 ? 1 : a->tickLength) == (b->tickLength < 1 ? 1 : b->tickLength);
}

namespace {

// The widest form that the processor runs and `left` meters fill (two or
// more).
const TMBDKForms& meterFormFor(int32_t left)
{
    static const TMBDKForms* const byWidth[3] = {tmbdkFormsAt(TMBDKLevel::SSE2), tmbdkFormsAt(TMBDKLevel::AVX2),
                                                 tmbdkFormsAt(TMBDKLevel::AVX512)};
    const TMBDKForms* form = byWidth[0];
    // Widths ascend, so the last form that fits wins; null entries are skipped. Six meters get at
    // most a 4-lane form, even where an 8-lane one exists.
    for (const TMBDKForms* f : byWidth)
        if (f && f->lanes <= left)
            form = f;
    return *form;
}

} // namespace

void tmbdkMeterLanes(TMBDKMeterState* const* st, double* const* history, const double* const* in, int32_t count,
                     int32_t frames)
{
    if (frames < 1)
        return;
    int32_t i = 0;
    // The increment asks for the form with the same i as the body, so it steps by the lanes just
    // run. Seven meters go as 4, 2 and 1 where a 4-lane form exists.
    for (; count - i >= 2; i += meterFormFor(count - i).lanes)
        meterFormFor(count - i).meterRun(st + i, history + i, in + i, frames);
    if (i < count)
        meterRun<Level>(st[i], history[i], in[i], nullptr, frames);
}

void tmbdkMeterDiffLanes(TMBDKMeterState* const* st, double* const* history, const double* const* a,
                         const double* const* b, int32_t count, int32_t frames)
{
    if (frames < 1)
        return;
    int32_t i = 0;
    // Grouped as in tmbdkMeterLanes. meterDiffLanes reads useBias from its first state alone,
    // hence the rule that all meters agree on it.
    for (; count - i >= 2; i += meterFormFor(count - i).lanes)
        meterFormFor(count - i).meterDiffRun(st + i, history + i, a + i, b + i, frames);
    if (i < count)
        meterRun<Difference>(st[i], history[i], a[i], b[i], frames);
}

void tmbdkMeterBatchAt(const TMBDKForms& form, const TMBDKMeterLane* lanes, int32_t count, int32_t frames)
{
    form.meterBatchRun(lanes, count, frames);
}

// The widest form whose vectors the lanes fill (as meterFormFor), so that
// few lanes are not spread over wide vectors of mostly repeated ones.
void tmbdkMeterBatch(const TMBDKMeterLane* lanes, int32_t count, int32_t frames)
{
    // A single lane is treated as two to find a form. Unlike the lane functions, a batch needs no
    // scalar remainder, as meterBatchBlock pads the spare lanes and drops their state.
    if (count > 0)
        meterFormFor(count < 2 ? 2 : count).meterBatchRun(lanes, count, frames);
}

void tmbdkMeterDiffReading(const TMBDKMeterState* st, double* result)
{
    if (st->useBias) {
        result[0] = rootOf(st->f);
        // Includes the running tick, so a new dip shows before its tick ends.
        result[1] = rootOf(minOf(st->e, st->held));
    } else {
        // Both results are the same RMS ratio: mean squares 0.25 and 1 read 0.5, and a zero m2
        // reads 1.
        result[0] = result[1] = rootOf(ratioOf(st->m1, st->m2));
    }
}

double tmbdkMeterCoef(double T, double fs)
{
    const double d = fs * T * 1.3643161;
    // The negated test also catches NaN. A coefficient of 1 makes the mean follow each input
    // without smoothing.
    if (!(d > 0.0) || !std::isfinite(d))
        return 1.0;
    // Solves for the one-pole coefficient whose half-power frequency is fs / d. For d = 4, c is 0
    // and the result is sqrt(3) - 1, about 0.732; a growing d brings it towards 0.
    const double c = std::cos(2.0 * kPi / d);
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

void TMBDK_denorm(const TMBDKJob* job)
{
    tmbdkForms().denormRun(job->arg<uint32_t>(1), job->data[2], job->data[0], job->frames);
}

void TMBDK_denormn(const TMBDKJob* job)
{
    tmbdkForms().denormRun(job->arg<uint32_t>(1), nullptr, job->data[0], job->frames);
}

void TMBDK_msenc(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    double* mid = job->data[0];
    double* side = job->data[1];
    const double* left = job->data[2];
    const double* right = job->data[3];
    for (int32_t i = 0; i < n; ++i) {
        // Both inputs are read before either output is written, so the outputs may be the input
        // buffers themselves. L = 1 and R = 0.5 give S = 0.25 and M = 0.75, from which TMBDK_msdec
        // restores 1 and 0.5.
        const double L = left[i];
        const double R = right[i];
        const double S = (R - L) * -0.5;
        const double M = R + S;
        mid[i] = M;
        side[i] = S;
    }
}

void TMBDK_msdec(const TMBDKJob* job)
{
    const int32_t n = job->frames;
    double* left = job->data[0];
    double* right = job->data[1];
    const double* mid = job->data[2];
    const double* side = job->data[3];
    for (int32_t i = 0; i < n; ++i) {
        const double M = mid[i];
        const double S = side[i];
        left[i] = M + S;
        right[i] = M - S;
    }
}

// The hold window and the tick length are taken as at least 1, so the tick
// loop always advances and the history is never indexed out of range.
void TMBDK_meteri(const TMBDKJob* job)
{
    double* history = job->data[0];
    TMBDKMeterState* st = job->arg<TMBDKMeterState>(1);
    const double fs = job->constant;
    st->a1 = tmbdkMeterCoef(st->averageTime, fs);
    st->a2 = st->releaseTime < 0.0001 ? 1.0 : tmbdkMeterCoef(st->releaseTime, fs);
    st->a3 = tmbdkMeterCoef(st->biasTime, fs);
    // Taken as a mean square, not an amplitude: 0.25 reads as 0.5 before any gain.
    const double v0 = st->initialLevel;
    st->m1 = st->m2 = st->f = st->q = st->held = st->e = st->x = v0;
    const int32_t H = st->holdTicks < 1 ? 1 : st->holdTicks;
    for (int32_t i = 0; i < H; ++i)
        history[i] = v0;
    st->left = st->tickLength < 1 ? 1 : st->tickLength;
    st->life = H;
    // tickStep writes downwards and wraps at 0, so H = 3 fills entries 2, 1, 0. After each write
    // the position is that of the oldest entry.
    st->writePos = H - 1;
    // tickStep bounds the history by this copy, so a changed holdTicks takes effect only when this
    // kernel runs again.
    st->hCount = H;
    st->hLast = H - 1;
}

void TMBDK_meter(const TMBDKJob* job)
{
    meterRun<Level>(job->arg<TMBDKMeterState>(1), job->data[0], job->data[2], nullptr, job->frames);
}

void tmbdkMeterReading(const TMBDKMeterState* st, double gain, double* result)
{
    result[0] = rootOf(st->f) * gain;
    // The running extreme is included, so a new peak shows before its tick ends.
    result[1] = rootOf(maxOf<double>(st->e, st->held)) * gain;
}

void TMBDK_metersub(const TMBDKJob* job)
{
    TMBDKMeterState* st = job->arg<TMBDKMeterState>(1);
    meterRun<Level>(st, job->data[0], job->data[3], nullptr, job->frames);
    // Read after the run so that this block counts; with no frames the result is still written,
    // from the unchanged state.
    tmbdkMeterReading(st, job->constant, job->data[2]);
}

void TMBDK_meterc(const TMBDKJob* job)
{
    meterRun<Reduction>(job->arg<TMBDKMeterState>(1), job->data[0], job->data[2], nullptr, job->frames);
}

void TMBDK_metersubc(const TMBDKJob* job)
{
    TMBDKMeterState* st = job->arg<TMBDKMeterState>(1);
    meterRun<Reduction>(st, job->data[0], job->data[3], nullptr, job->frames);
    double* result = job->data[2];
    const double g = job->constant;
    result[0] = rootOf(st->f) * g;
    // The minimum here, because the Reduction ticks hold the lowest value.
    result[1] = rootOf(minOf(st->e, st->held)) * g;
}

void TMBDK_meterd(const TMBDKJob* job)
{
    meterRun<Difference>(job->arg<TMBDKMeterState>(1), job->data[0], job->data[2], job->data[3], job->frames);
}

void TMBDK_metersubd(const TMBDKJob* job)
{
    TMBDKMeterState* st = job->arg<TMBDKMeterState>(1);
    meterRun<Difference>(st, job->data[0], job->data[3], job->data[4], job->frames);
    tmbdkMeterDiffReading(st, job->data[2]);
}

// Forwards where the buffers lie apart, backwards where they overlap, so
// that the output may be the input buffer itself.
void tmbdkInterp2(double* out, const double* in, int32_t n)
{
    const __m128d two = _mm_set1_pd(2.0), zero = _mm_setzero_pd();
    // Inputs i and i + 1 to outputs 2i .. 2i + 3, the pair read before its
    // outputs are written.
    const auto pair = [&](int32_t i) {
        // Zeros between the samples halve the baseband level, which the factor 2 makes up for.
        const __m128d x = _mm_mul_pd(two, _mm_loadu_pd(in + i));
        _mm_storeu_pd(out + 2 * i, _mm_unpacklo_pd(x, zero));
        _mm_storeu_pd(out + 2 * i + 2, _mm_unpackhi_pd(x, zero));
    };
    const auto one = [&](int32_t i) {
        const double x = in[i];
        out[2 * i + 1] = 0.0;
        out[2 * i] = 2.0 * x;
    };
    // True when the 2n outputs and n inputs share no element, so the order of writing does not
    // matter.
    if (out >= in + n || out + 2 * n <= in) {
        int32_t i = 0;
        for (; i + 2 <= n; i += 2)
            pair(i);
        if (i < n)
            one(i);
        return;
    }
    // Overlapping: last inputs first, so that out may start at in (or
    // after it).
    int32_t i = n;
    // An odd count sheds its last input first: n = 5 writes outputs 8 and 9, then 4 to 7, then 0
    // to 3. With out at or after in, the writes from 2i up never reach inputs below i, which are
    // still unread.
    if (i & 1)
        one(--i);
    while (i > 0) {
        i -= 2;
        pair(i);
    }
}

void tmbdkDecim2(double* out, const double* in, int32_t n, int32_t available)
{
    // Two outputs a pass while both of their pairs can be read; out may
    // start at in (or before it).
    int32_t i = 0;
    // A pass loads up to index 2i + 3, including odd samples it discards. With n = 4 and available
    // = 7 the second pass would touch index 7, so the last two outputs are copied singly.
    for (; i + 2 <= n && 2 * i + 3 < available; i += 2)
        _mm_storeu_pd(out + i, _mm_unpacklo_pd(_mm_loadu_pd(in + 2 * i), _mm_loadu_pd(in + 2 * i + 2)));
    for (; i < n; ++i)
        out[i] = in[2 * i];
}

void TMBDK_interp2(const TMBDKJob* job) { tmbdkInterp2(job->data[0], job->data[1], job->frames); }

void TMBDK_decim2(const TMBDKJob* job) { tmbdkDecim2(job->data[0], job->data[1], job->frames, 2 * job->frames - 1); }

void TMBDK_decim2s(const TMBDKJob* job)
{
    // Starting one sample in leaves 2n - 1 readable samples, which is the limit passed on.
    tmbdkDecim2(job->data[0], job->data[1] + 1, job->frames, 2 * job->frames - 1);
}

// In these descriptors the number after the function equals the count of data slots its kernel
// takes, and the mask bits line up with the leading output and state slots. Both must follow any
// change to a kernel's slot order.
const TMBDKKernelDesc kTMBDK_denorm = {TMBDK_denorm, 3, 0x3, "TMBDK_denorm"};
const TMBDKKernelDesc kTMBDK_denormn = {TMBDK_denormn, 2, 0x3, "TMBDK_denormn"};
const TMBDKKernelDesc kTMBDK_msenc = {TMBDK_msenc, 4, 0x3, "TMBDK_msenc"};
const TMBDKKernelDesc kTMBDK_msdec = {TMBDK_msdec, 4, 0x3, "TMBDK_msdec"};
const TMBDKKernelDesc kTMBDK_meteri = {TMBDK_meteri, 2, 0x3, "TMBDK_meteri"};
const TMBDKKernelDesc kTMBDK_meter = {TMBDK_meter, 3, 0x3, "TMBDK_meter"};
const TMBDKKernelDesc kTMBDK_metersub = {TMBDK_metersub, 4, 0x7, "TMBDK_metersub"};
const TMBDKKernelDesc kTMBDK_meterc = {TMBDK_meterc, 3, 0x3, "TMBDK_meterc"};
const TMBDKKernelDesc kTMBDK_metersubc = {TMBDK_metersubc, 4, 0x7, "TMBDK_metersubc"};
const TMBDKKernelDesc kTMBDK_meterd = {TMBDK_meterd, 4, 0x3, "TMBDK_meterd"};
const TMBDKKernelDesc kTMBDK_metersubd = {TMBDK_metersubd, 5, 0x7, "TMBDK_metersubd"};
const TMBDKKernelDesc kTMBDK_interp2 = {TMBDK_interp2, 2, 0x1, "TMBDK_interp2"};
const TMBDKKernelDesc kTMBDK_decim2 = {TMBDK_decim2, 2, 0x1, "TMBDK_decim2"};
const TMBDKKernelDesc kTMBDK_decim2s = {TMBDK_decim2s, 2, 0x1, "TMBDK_decim2s"};

} // namespace tmb
