/*
 * Shapes audio sample by sample with four saturators, and smooths gain signals with a related set
 * of followers. An init kernel reads the parameters in a state record and the sample rate in the
 * job's constant, derives the coefficients, and ends by clearing the running state; it has to run
 * before the processing kernels. For the third-order, knee-and-arc and triode curves it also
 * measures the output on test sines to set a level factor. Processing kernels work through a block
 * and leave the state in the record for the next one. The pair functions do the same for two
 * channels at once.
 */
#include "Audio/TMBDKSaturation.h"

#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKSaturationSteps.h"

#include <cmath>
#include <emmintrin.h>

// Every expression below is evaluated in the order written (no contraction):
// the sound of the product rests on these exact sequences.

namespace tmb {

namespace {

constexpr double kPi = 3.141592653589793;
// The summed level of an undistorted unit sine: four half-waves of about 0.7071 RMS each, so such
// a curve gets a factor of about 1.
constexpr double kCalibrationTarget = 2.8284;
constexpr double kTriodeTarget = 0.951229424500714;   // e^-0.05
// Used by the triode init for a stage whose mode flag is 0, in place of a coefficient worked out
// from its frequency.
constexpr double kFrozenCoef = 0.9999999;

// Used on parameters from the records, so that a NaN or infinity there does not spread into the
// derived coefficients.
inline double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

// Not a number, infinite, or diverged.
inline bool diverged(double v) { return !(std::fabs(v) <= kDivergenceLimit); }

// A sample that is not finite enters the kernels as silence.
inline double inputSample(double x) { return std::isfinite(x) ? x : 0.0; }

// Samples of a calibration sine of frequency f: fs / f to the nearest integer,
// halves away from zero; none for a rate that is not a positive number.
int32_t calibrationCount(double fs, double f)
{
    // At 48000 Hz the 500 Hz sine takes 96 samples and the 2000 Hz one 24. A NaN quotient fails
    // the comparison below and gives no samples.
    const double q = fs / f;
    if (!(q >= 0.5))
        return 0;
    // Tested before the cast, since an infinite or very large quotient does not fit an int32_t; it
    // also bounds the time an init can take.
    if (q >= double(kTMBDKCalibrationLimit))
        return kTMBDKCalibrationLimit;
    return int32_t(std::floor(q + 0.5));
}

// The output calibration: a unit sine of 500 Hz and one of 2000 Hz, one
// period each, through the family's steps (`restart` before each sine,
// `step` per sample returning the uncalibrated output); the level is the sum
// of the RMS values of the positive and negative half-waves that have samples.
template <typename Restart, typename Step>
double calibrationLevel(double fs, Restart restart, Step step)
{
    static constexpr double kFreqs[2] = {500.0, 2000.0};
    // Slots 0 and 1 take the 500 Hz sine's outputs from zero up and below zero, slots 2 and 3
    // those of the 2000 Hz sine.
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t counts[4] = {0, 0, 0, 0};
    for (int s = 0; s < 2; ++s) {
        const int32_t n = calibrationCount(fs, kFreqs[s]);
        // Without this the second sine would start from the state the first one left.
        restart();
        const double t = 2.0 * kPi * kFreqs[s] / fs;
        // The sine comes from the recurrence sin((k+1)t) = 2 cos(t) sin(kt) - sin((k-1)t), seeded
        // with k = 0 and k = -1, so the loop needs no sine call.
        const double coef = 2.0 * std::cos(t);
        double current = std::sin(0.0);
        double previous = std::sin(-t);
        for (int32_t i = 0; i < n; ++i) {
            const double o = step(current);
            // Sorted by the sign of the output, not of the input, so a curve that inverts or
            // shifts the signal is still measured by its own half-waves.
            const int group = 2 * s + (o >= 0.0 ? 0 : 1);
            sums[group] += o * o;
            ++counts[group];
            const double next = coef * current - previous;
            previous = current;
            current = next;
        }
    }
    // A group without samples is left out, as its mean would be 0 / 0.
    double level = 0.0;
    for (int g = 0; g < 4; ++g)
        if (counts[g] != 0)
            level += std::sqrt(sums[g] / double(counts[g]));
    return level;
}

// 2.8284 / level; 1 when the calibration measured nothing usable (no
// samples, a silent curve such as a drive of 0, or a level so small that the
// factor would not be finite).
inline double outFactorFor(double level)
{
    // A level of 0 gives an infinity or NaN here, which the test below turns into 1.
    const double factor = kCalibrationTarget / level;
    return (level > 0.0 && std::isfinite(level) && std::isfinite(factor)) ? factor : 1.0;
}

// ---- tanh-like saturator -------------------------------------------------

struct SatTanh {
    // A working copy of the record: s0 to s3 change with each sample, the a-values are follower
    // coefficients for the corner in their name, in Hz (see TMBDK_sattanhi).
    double s0, a250, s1, a1500, s2, a40, s3, a100;

    explicit SatTanh(const TMBDKSatTanhState* st)
        : s0(st->s0), a250(st->a250), s1(st->s1), a1500(st->a1500), s2(st->s2), a40(st->a40),
          s3(st->s3), a100(st->a100)
    {
    }
    // Only the running state goes back; the coefficients are not changed by a run.
    void store(TMBDKSatTanhState* st) const
    {
        st->s0 = s0;
        st->s1 = s1;
        st->s2 = s2;
        st->s3 = s3;
    }
    // The state of a settled gain of 1, the same values that TMBDK_sattanhc writes.
    void rest()
    {
        s0 = 1.0;
        s1 = 0.0;
        s2 = 0.0;
        s3 = 0.0;
    }
    // The smoothed gain G for input x.
    double step(double x)
    {
        double g;
        // The formula would be 0 / 0 at x = 0; 1 is its limit there.
        if (x == 0.0) {
            g = 1.0;
        } else {
            const double ax = std::fabs(x);
            const double c = 2.0 * ax;
            // For x = 1, c is 2 and p is 112, so g = 1 - 24 / 112 = 0.786. Before smoothing, |x| g
            // = 1 - 24 / p stays within 1 however large x is; if p overflows, g is simply 1 / |x|.
            const double p = c * (((3.0 + c) * c + 6.0) * c + 12.0) + 24.0;
            g = (1.0 - 24.0 / p) / ax;
        }
        // s0 follows the gain slowly, and r1 is what it has not caught up with yet.
        s0 = s0 + (g - s0) * a250;
        const double r1 = g - s0;
        // A residual below s2 is taken at once, one above it is approached at the a40 rate: gain
        // reductions act fast and let go slowly.
        if (s2 > r1)
            s2 = r1;
        else
            s2 = s2 + (r1 - s2) * a40;
        // s1 smooths s2 and must come after it, as it uses the value just updated. What it misses,
        // r2, goes to s3 under the same fast-down, slow-up rule.
        s1 = s1 + (s2 - s1) * a1500;
        const double r2 = r1 - s1;
        if (s3 > r2)
            s3 = r2;
        else
            s3 = s3 + (r2 - s3) * a100;
        // s2 is left out of the sum because it already reaches the output through s1.
        return s0 + s1 + s3;
    }
};

template <bool kGainOnly>
void satTanhRun(const TMBDKJob* job)
{
    double* out = job->data[0];
    auto* st = job->arg<TMBDKSatTanhState>(1);
    const double* in = job->data[2];
    SatTanh s(st);
    for (int32_t i = 0; i < job->frames; ++i) {
        const double x = inputSample(in[i]);
        const double gain = s.step(x);
        double o = kGainOnly ? gain : x * gain;
        // A bad step would otherwise stay in the followers for good, so the state restarts and
        // this one sample is silent.
        if (!std::isfinite(o)) {
            s.rest();
            o = 0.0;
        }
        out[i] = o;
    }
    s.store(st);
}

// ---- third-order soft clipper ----------------------------------------------

template <bool kGainOnly>
void satThirdFRun(const TMBDKJob* job)
{
    SatThirdFState* st = job->arg<SatThirdFState>(1);
    const double* in = job->data[2];
    double* out = job->data[0];
    // One channel is passed as arrays of length one, so it goes through the same entry point as
    // the pair function below.
    tmbdkFormsForLanes(1).thirdRun(kGainOnly, &st, &in, &out, 1, job->frames);
}

// ---- knee-and-arc clipper ----------------------------------------------------

struct SatVS {
    // Apart from drive and m, these are constants of the curve set by TMBDK_satvsi. The output
    // factor is not among them, because the calibration runs this struct before the factor is
    // known.
    double drive, m, oneMinusM, slope, u0, arcOffset, linStart, r2, kneeLimit, kneeW, kneeDepth,
        curveOffset;

    explicit SatVS(const TMBDKSatVSState* st)
        : drive(finiteOr0(st->drive)), m(finiteOr0(st->m)), oneMinusM(st->oneMinusM), slope(st->slope),
          u0(st->u0), arcOffset(st->arcOffset), linStart(st->linStart), r2(st->r2),
          kneeLimit(st->kneeLimit), kneeW(st->kneeW), kneeDepth(st->kneeDepth),
          curveOffset(st->curveOffset)
    {
    }

    // Gain of the static curve at x. The level d = |drive x| gets a small bump below the knee
    // limit, f is the correction that bends it, and (d + f) / d is the resulting gain, blended
    // with 1 by m.
    double gain(double x) const
    {
        if (x == 0.0)
            return 1.0;
        double d = std::fabs(drive * x);
        if (!(d <= 1.7976931348623157e308))
            d = 1.7976931348623157e308;   // the limit of the curve, not infinity
        // A raised-cosine bump, zero at both ends of the knee: with the values of TMBDK_satvsi it
        // adds nothing at d = 0 or 2.25 and the full 0.25 at d = 1.125.
        if (kneeLimit > d)
            d = d + (std::cos(kneeW * d - kPi) * 0.5 + 0.5) * kneeDepth;
        const double u = d - curveOffset;
        double f;
        // Up to u0 the level passes unchanged, between u0 and linStart it follows a circular arc,
        // and beyond that a line of slope -1 holds d + f constant. For d = 3.25, u and -f are both
        // 1.625, so the quotient below is -0.5 and the gain is 0.5 at m = 1.
        if (u0 >= u)
            f = 0.0;
        else if (u >= linStart)
            f = slope * u;
        else {
            // The root's argument stays positive, as a is below linStart - u0 = 0.854 and r2 is
            // 1.457.
            const double a = u - u0;
            f = std::sqrt(r2 - a * a) + arcOffset;
        }
        // f is 0 wherever d may be 0 (a drive of 0): the quotient is 0 there.
        const double fd = f != 0.0 ? f / d : 0.0;
        // Equal to 1 + m fd: m = 0 gives no shaping and m = 1 the full curve.
        return (fd + 1.0) * m + oneMinusM;
    }
};

template <bool kGainOnly>
void satVSRun(const TMBDKJob* job)
{
    double* out = job->data[0];
    const auto* st = job->arg<TMBDKSatVSState>(1);
    const double* in = job->data[2];
    // The curve has no memory from one sample to the next, so nothing is stored back after the
    // loop.
    const SatVS s(st);
    const double outFactor = st->outFactor;
    for (int32_t i = 0; i < job->frames; ++i) {
        const double x = inputSample(in[i]);
        const double g = s.gain(x);
        double o = kGainOnly ? g * outFactor : (x * outFactor) * g;
        if (!std::isfinite(o))
            o = 0.0;
        out[i] = o;
    }
}

// ---- triode ---------------------------------------------------------------------

// 0.5 / v, or 0 (no current) when v is 0 or not finite.
inline double halfInverse(double v)
{
    // The quotient is tested rather than v, so a tiny v such as 1e-310, whose inverse overflows,
    // also gives 0.
    const double r = 0.5 / v;
    return std::isfinite(r) ? r : 0.0;
}

// ---- gain-signal smoother --------------------------------------------------------

struct WSSmoother {
    // c1 to c3 are coefficients, s1 to s5 the running state. step0 uses all five states; step1
    // uses only s1, s2 and s4 and leaves the others as they were.
    double c1, s1, c2, s2, s3, c3, s4, s5;

    explicit WSSmoother(const TMBDKWSSmootherState* st)
        : c1(st->c1), s1(st->s1), c2(st->c2), s2(st->s2), s3(st->s3), c3(st->c3), s4(st->s4), s5(st->s5)
    {
    }
    void store(TMBDKWSSmootherState* st) const
    {
        st->s1 = s1;
        st->s2 = s2;
        st->s3 = s3;
        st->s4 = s4;
        st->s5 = s5;
    }
    void rest()
    {
        s1 = 1.0;
        s2 = 1.0;
        s3 = 1.0;
        s4 = 1.0;
        s5 = 1.0;
    }
    // Looks at the state itself, since a state that is not finite need not show in the last
    // output.
    bool stateFinite() const
    {
        return std::isfinite(s1) && std::isfinite(s2) && std::isfinite(s3) && std::isfinite(s4) &&
               std::isfinite(s5);
    }

    // A follower whose divided coefficient reaches 1 takes its target (see
    // the third-order clipper).
    double step0(double g)
    {
        // With c1 = 0.1 and s3 = 0.5 the follower moves by 0.2 of the distance; at s3 = 0.05 the
        // quotient would be 2 and overshoot, so s1 takes g itself.
        s1 = s3 > c1 ? s1 + (g - s1) * c1 / s3 : g;
        // The gain is split into factors: s1 follows g, s2 and s3 in series follow the ratio r
        // that remains, and s4 and s5 follow what is left after that.
        const double r = g / s1;
        const double c = s3 >= r ? c1 : c2;
        // Dividing by s5 speeds these two followers up while that factor is low; the cap of 1
        // keeps them from overshooting.
        const double q = s5 > c ? c / s5 : 1.0;
        s2 = s2 + (r - s2) * q;
        s3 = s3 + (s2 - s3) * q;
        const double r2 = r / s3;
        // When the remaining ratio falls, both followers jump to it, and the product s1 s3 s5 is
        // then g itself up to rounding. A rise is smoothed twice instead.
        if (s5 >= r2) {
            s4 = r2;
            s5 = r2;
        } else {
            s4 = s4 + (r2 - s4) * c3;
            s5 = s5 + (s4 - s5) * c3;
        }
        return s1 * s3 * s5;
    }

    double step1(double g)
    {
        // The simpler variant: fixed coefficients and one follower per factor.
        s1 = s1 + (g - s1) * c1;
        const double r = g / s1;
        // Falling ratios use c1, rising ones c2.
        if (s2 >= r)
            s2 = s2 + (r - s2) * c1;
        else
            s2 = s2 + (r - s2) * c2;
        const double r2 = r / s2;
        // As in step0, a fall is taken at once, which makes the product equal to g up to rounding.
        if (s4 >= r2)
            s4 = r2;
        else
            s4 = s4 + (r2 - s4) * c3;
        return s1 * s2 * s4;
    }
};

template <int kType>
void wsSmootherRun(const TMBDKJob* job)
{
    double* out = job->data[0];
    auto* st = job->arg<TMBDKWSSmootherState>(1);
    const double* in = job->data[2];
    WSSmoother s(st);
    for (int32_t i = 0; i < job->frames; ++i) {
        const double g = inputSample(in[i]);
        double o = kType == 0 ? s.step0(g) : s.step1(g);
        // Catches NaN as well, for instance from a 0 / 0 when both the input and s1 are 0.
        if (diverged(o)) {
            s.rest();
            o = 0.0;
        }
        out[i] = o;
    }
    // Keeps a state that went bad without showing in an output from being carried into the next
    // block.
    if (!s.stateFinite())
        s.rest();
    s.store(st);
}

} // namespace

// Coefficient c of s += (x - s) c for a corner at F. F = 0 gives t = 1 and c = 0, which holds the
// state; F = fs / 4 gives t = 2 and c = 0.732. A NaN, as from a rate of 0, fails the range test
// and also gives 0.
double tmbdkOnePole(double F, double fs)
{
    const double t = 2.0 - std::cos(2.0 * kPi * F / fs);
    const double c = 1.0 - t + std::sqrt(t * t - 1.0);
    return (c >= 0.0 && c <= 1.0) ? c : 0.0;
}

// Finds by bisection the one-pole coefficient whose response at f is kTriodeTarget, to within
// about 0.1 %. If midpoints is given, it receives the number of values tried.
double tmbdkTriodeSearchCoef(double f, double fs, int* midpoints)
{
    // A corner above half the rate is taken at half the rate. The smoother's
    // response repeats at every multiple of the rate, so a corner used as
    // given acts as its alias: at a rate that divides it (16 kHz at 8 or
    // 16 kHz) the response there is 1 whatever the coefficient, the search
    // runs down to about 1e-15, the state freezes and the calibration
    // multiplies the little that is left by about 1e13.
    if (f > 0.5 * fs)
        f = 0.5 * fs;
    const double w = 2.0 * kPi * f / fs;
    const double sw = std::sin(w);
    const double cw = std::cos(w);
    double lo = 0.0;
    double hi = 1.0;
    double c = 0.5;
    int tried = 0;
    while (tried < kTMBDKTriodeSearchLimit) {
        c = (lo + hi) * 0.5;
        ++tried;
        // Real and imaginary parts of 1 - (1 - c) e^(-jw), up to the sign of im; c divided by its
        // magnitude is the filter's response.
        const double re = 1.0 - cw + c * cw;
        const double im = (c - 1.0) * sw;
        // q is the target over the response. Below 1 the filter passes too much and c must come
        // down, above 1 it must go up. At f = 0 the response is 1 for any c, so only the try limit
        // ends the loop.
        const double q = std::sqrt(re * re + im * im) * kTriodeTarget / c;
        if (q < 1.0) {
            if (q >= 0.999)
                break;
            hi = c;
        } else {
            if (q <= 1.001)
                break;
            lo = c;
        }
    }
    if (midpoints)
        *midpoints = tried;
    return c;
}

// ---- tanh-like saturator -------------------------------------------------

void TMBDK_sattanh(const TMBDKJob* job) { satTanhRun<false>(job); }

void TMBDK_sattanhm(const TMBDKJob* job) { satTanhRun<true>(job); }

// Init and clear kernels find the record in slot 0, whereas the processing kernels find it in slot
// 1.
void TMBDK_sattanhi(const TMBDKJob* job)
{
    auto* st = job->arg<TMBDKSatTanhState>(0);
    const double fs = job->constant;
    st->a250 = tmbdkOnePole(250.0, fs);
    st->a1500 = tmbdkOnePole(1500.0, fs);
    st->a40 = tmbdkOnePole(40.0, fs);
    st->a100 = tmbdkOnePole(100.0, fs);
    TMBDK_sattanhc(job);
}

// Resets the followers only, so a stream can be restarted without repeating the init.
void TMBDK_sattanhc(const TMBDKJob* job)
{
    auto* st = job->arg<TMBDKSatTanhState>(0);
    st->s0 = 1.0;
    st->s1 = 0.0;
    st->s2 = 0.0;
    st->s3 = 0.0;
}

// ---- third-order soft clipper ----------------------------------------------

void TMBDK_satthirdf(const TMBDKJob* job) { satThirdFRun<false>(job); }

void TMBDK_satthirdfm(const TMBDKJob* job) { satThirdFRun<true>(job); }

void TMBDK_satthirdfi(const TMBDKJob* job)
{
    auto* st = job->arg<SatThirdFState>(0);
    const double fs = job->constant;
    const double F = finiteOr0(st->F);
    // The three corners lie an octave apart: F, F / 2 and F / 4.
    st->c1 = tmbdkOnePole(F, fs);
    st->c2 = tmbdkOnePole(F / 2.0, fs);
    st->c3 = tmbdkOnePole(F / 4.0, fs);
    st->oneMinusG = 1.0 - finiteOr0(st->g);
    st->outFactor = 1.0;   // the calibration measures the curve without it
    ThirdLanes<double, false> s(&st);
    // A diverged step restarts the lanes and counts as a zero output, so one bad sample cannot
    // spoil the whole measurement.
    const double level = calibrationLevel(
        fs, [&s] { s.rest(true); },
        [&s](double x) {
            const double o = s.output(x);
            if (!diverged(o))
                return o;
            s.rest(true);
            return 0.0;
        });
    st->outFactor = outFactorFor(level);
    // Last, so that the record is at rest whatever the calibration did.
    TMBDK_satthirdfc(job);
}

void TMBDK_satthirdfc(const TMBDKJob* job)
{
    auto* st = job->arg<SatThirdFState>(0);
    st->s1 = 1.0;
    st->s2 = 1.0;
    st->s3 = 1.0;
}

// ---- knee-and-arc clipper ----------------------------------------------------

void TMBDK_satvs(const TMBDKJob* job) { satVSRun<false>(job); }

void TMBDK_satvsm(const TMBDKJob* job) { satVSRun<true>(job); }

// On entry drive holds the plain setting and on return the scaled one, so it must be set anew
// before each init.
void TMBDK_satvsi(const TMBDKJob* job)
{
    auto* st = job->arg<TMBDKSatVSState>(0);
    const double fs = job->constant;
    const double k = finiteOr0(st->drive);
    const double m = finiteOr0(st->m);
    st->slope = -1.0;
    st->u0 = -0.5;
    st->oneMinusM = 1.0 - m;
    // b is 3/8 pi, so the arc's offset c is -1.2071 and its radius 1.2071: at u0 = -0.5 the arc
    // starts at exactly 0.
    const double b = (kPi - std::atan(1.0)) * 0.5;
    const double c = std::tan(b) * -0.5;
    st->arcOffset = c;
    st->r2 = c * c;
    // About 0.3536, where the arc has come down to -0.3536 with slope -1 and so runs into the line
    // f = -u without a step or a corner.
    st->linStart = std::sin(b + b) * (0.0 - c) + -0.5;
    st->spare5 = 0.0;
    st->spare10 = 0.0;
    st->kneeLimit = 2.25;
    st->spare12 = 2.25;
    // 2 pi / 2.25, one full cosine period across the knee; it must change together with kneeLimit.
    st->kneeW = 2.792526803190927;
    st->kneeDepth = 0.25;
    st->curveOffset = 1.625;
    // The calibration runs at a hotter drive than the signal path.
    st->drive = 4.5 * k;
    // The struct copies the record, so every field it uses, the calibration drive included, has to
    // be set by now.
    const SatVS s(st);
    const double level = calibrationLevel(
        fs, [] {}, [&s](double y) { return y * s.gain(y); });
    st->outFactor = outFactorFor(level);
    // For k = 1 the level was measured at a drive of 4.5, and the signal runs at about 3.5.
    st->drive = 4.5 * k * 0.777778;
}

// There is no running state to clear.
void TMBDK_satvsc(const TMBDKJob*) {}

// ---- triode ---------------------------------------------------------------------

void TMBDK_triode(const TMBDKJob* job)
{
    TMBDKTriodeState* st = job->arg<TMBDKTriodeState>(1);
    const double* in = job->data[2];
    double* out = job->data[0];
    tmbdkFormsForLanes(1).triodeRun(&st, &in, &out, 1, job->frames);
}

// Advances the record by one sample and returns the output; only the three running states are
// written back.
double tmbdkTriodeStep(TMBDKTriodeState* st, double x)
{
    TriodeLanes<double> t(&st);
    const double o = t.step(x);
    st->biasState = t.J;
    st->loadState = t.K;
    st->dcState = t.L;
    return o;
}

void TMBDK_triodei(const TMBDKJob* job)
{
    auto* st = job->arg<TMBDKTriodeState>(0);
    const double fs = job->constant;
    // Stages 1 and 2 use the bisected coefficient, stage 3 the closed-form one.
    st->coef1 = st->mode1 ? tmbdkTriodeSearchCoef(finiteOr0(st->freq1), fs) : kFrozenCoef;
    st->coef2 = st->mode2 ? tmbdkTriodeSearchCoef(finiteOr0(st->freq2), fs) : kFrozenCoef;
    st->coef3 = st->mode3 ? tmbdkOnePole(finiteOr0(st->freq3), fs) : kFrozenCoef;
    st->halfInvPower = halfInverse(finiteOr0(st->power));
    st->halfInvBias = halfInverse(finiteOr0(st->gbias));
    TriodeLanes<double> t(&st);
    const double level = calibrationLevel(
        fs, [&t] { t.rest(true); },
        [&t](double x) {
            const double o = t.step(x);
            if (!diverged(o))
                return o;
            t.rest(true);
            return 0.0;
        });
    const double factor = outFactorFor(level);
    // The measured level is built from squares and carries no sign, so the inversion is put into
    // the factor.
    st->outFactor = st->outinv ? -factor : factor;
    TMBDK_triodec(job);
}

// The resting point comes from the record's quiescent values, not from zero as a filter's usually
// would.
void TMBDK_triodec(const TMBDKJob* job)
{
    auto* st = job->arg<TMBDKTriodeState>(0);
    st->biasState = finiteOr0(st->quiescentBias);
    st->loadState = finiteOr0(st->quiescentLoad);
    st->dcState = finiteOr0(st->quiescentDc);
}

// ---- gain-signal smoother --------------------------------------------------------

void TMBDK_wssmoother(const TMBDKJob* job) { wsSmootherRun<0>(job); }

void TMBDK_wssmoother2(const TMBDKJob* job) { wsSmootherRun<1>(job); }

void TMBDK_wssmootheri(const TMBDKJob* job)
{
    auto* st = job->arg<TMBDKWSSmootherState>(0);
    const double fs = job->constant;
    const double F = finiteOr0(st->F);
    // The three corners are F, 0.75 F and 0.5 F. There is no level calibration, as the kernel
    // handles a gain signal.
    st->c1 = tmbdkOnePole(F, fs);
    st->c2 = tmbdkOnePole(0.75 * F, fs);
    st->c3 = tmbdkOnePole(0.5 * F, fs);
    TMBDK_wssmootherc(job);
}

void TMBDK_wssmootherc(const TMBDKJob* job)
{
    auto* st = job->arg<TMBDKWSSmootherState>(0);
    st->s1 = 1.0;
    st->s2 = 1.0;
    st->s3 = 1.0;
    st->s4 = 1.0;
    st->s5 = 1.0;
}

// Processing rows have three arguments (output, record, input); init and clear rows have just the
// record.
const TMBDKKernelDesc kTMBDK_sattanh = {TMBDK_sattanh, 3, 0x3, "TMBDK_sattanh"};
const TMBDKKernelDesc kTMBDK_sattanhm = {TMBDK_sattanhm, 3, 0x3, "TMBDK_sattanhm"};
const TMBDKKernelDesc kTMBDK_sattanhi = {TMBDK_sattanhi, 1, 0x1, "TMBDK_sattanhi"};
const TMBDKKernelDesc kTMBDK_sattanhc = {TMBDK_sattanhc, 1, 0x1, "TMBDK_sattanhc"};
const TMBDKKernelDesc kTMBDK_satthirdf = {TMBDK_satthirdf, 3, 0x3, "TMBDK_satthirdf"};
const TMBDKKernelDesc kTMBDK_satthirdfm = {TMBDK_satthirdfm, 3, 0x3, "TMBDK_satthirdfm"};
const TMBDKKernelDesc kTMBDK_satthirdfi = {TMBDK_satthirdfi, 1, 0x1, "TMBDK_satthirdfi"};
const TMBDKKernelDesc kTMBDK_satthirdfc = {TMBDK_satthirdfc, 1, 0x1, "TMBDK_satthirdfc"};
const TMBDKKernelDesc kTMBDK_satvs = {TMBDK_satvs, 3, 0x3, "TMBDK_satvs"};
const TMBDKKernelDesc kTMBDK_satvsm = {TMBDK_satvsm, 3, 0x3, "TMBDK_satvsm"};
const TMBDKKernelDesc kTMBDK_satvsi = {TMBDK_satvsi, 1, 0x1, "TMBDK_satvsi"};
const TMBDKKernelDesc kTMBDK_satvsc = {TMBDK_satvsc, 1, 0x1, "TMBDK_satvsc"};
const TMBDKKernelDesc kTMBDK_triode = {TMBDK_triode, 3, 0x3, "TMBDK_triode"};
const TMBDKKernelDesc kTMBDK_triodei = {TMBDK_triodei, 1, 0x1, "TMBDK_triodei"};
const TMBDKKernelDesc kTMBDK_triodec = {TMBDK_triodec, 1, 0x1, "TMBDK_triodec"};
const TMBDKKernelDesc kTMBDK_wssmoother = {TMBDK_wssmoother, 3, 0x3, "TMBDK_wssmoother"};
const TMBDKKernelDesc kTMBDK_wssmoother2 = {TMBDK_wssmoother2, 3, 0x3, "TMBDK_wssmoother2"};
const TMBDKKernelDesc kTMBDK_wssmootheri = {TMBDK_wssmootheri, 1, 0x1, "TMBDK_wssmootheri"};
const TMBDKKernelDesc kTMBDK_wssmootherc = {TMBDK_wssmootherc, 1, 0x1, "TMBDK_wssmootherc"};

} // namespace tmb

// ---- paired forms ---------------------------------------------------------------
//
// The two lanes of an SSE2 register carry two channels. Every operation is
// the scalar one in the scalar order (no fused multiply-add, sqrt and division
// correctly rounded in both forms), branches become lane masks, so each lane
// reproduces the scalar kernel bit for bit. The rare safety paths (a sample
// that is not finite, a diverged step) are blended in per lane as well.

namespace tmb {
namespace {

// _mm_set_pd takes the high lane first, so the swap puts a in lane 0.
inline __m128d load2(double a, double b) { return _mm_set_pd(b, a); }
inline double lane0(__m128d v) { return _mm_cvtsd_f64(v); }
inline double lane1(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
// -0.0 has only the sign bit set, and clearing that bit gives the absolute value.
inline __m128d absd(__m128d v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
// m ? a : b per lane.
inline __m128d select(__m128d m, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
// Lanes whose value is finite.
inline __m128d finiteMask(__m128d v)
{
    // NaN fails an ordered comparison and infinity exceeds the largest double, so both give an
    // empty mask.
    return _mm_cmple_pd(absd(v), _mm_set1_pd(1.7976931348623157e308));
}
// Lanes that are not finite or beyond the divergence limit.
inline __m128d divergedMask(__m128d v) { return _mm_cmpnle_pd(absd(v), _mm_set1_pd(kDivergenceLimit)); }
inline __m128d inputSample2(const double* a, const double* b, int32_t i)
{
    const __m128d x = load2(a[i], b[i]);
    // The mask turns a sample that is not finite into +0.0, as the scalar inputSample does.
    return _mm_and_pd(finiteMask(x), x);
}
inline void store2(double* a, double* b, int32_t i, __m128d v)
{
    a[i] = lane0(v);
    b[i] = lane1(v);
}

} // namespace

void tmbdkTriodePair(TMBDKTriodeState* a, TMBDKTriodeState* b, const double* inA, const double* inB,
                     double* outA, double* outB, int32_t frames)
{
    TMBDKTriodeState* records[2] = {a, b};
    const double* in[2] = {inA, inB};
    double* out[2] = {outA, outB};
    tmbdkFormsForLanes(2).triodeRun(records, in, out, 2, frames);
}

// Two-channel form of wsSmootherRun, with kind 0 taking step0 and any other value step1. A change
// to either step has to be made here too.
void tmbdkWSSmootherPair(int kind, TMBDKWSSmootherState* a, TMBDKWSSmootherState* b, const double* inA,
                         const double* inB, double* outA, double* outB, int32_t frames)
{
    const __m128d c1 = load2(a->c1, b->c1), c2 = load2(a->c2, b->c2), c3 = load2(a->c3, b->c3);
    __m128d s1 = load2(a->s1, b->s1), s2 = load2(a->s2, b->s2), s3 = load2(a->s3, b->s3);
    __m128d s4 = load2(a->s4, b->s4), s5 = load2(a->s5, b->s5);
    const __m128d one = _mm_set1_pd(1.0);
    for (int32_t i = 0; i < frames; ++i) {
        const __m128d g = inputSample2(inA, inB, i);
        __m128d o;
        if (kind == 0) {
            // Both outcomes are computed and one is picked per lane, so a quotient by a tiny or
            // zero s3 is discarded, not avoided.
            s1 = select(_mm_cmpgt_pd(s3, c1), _mm_add_pd(s1, _mm_div_pd(_mm_mul_pd(_mm_sub_pd(g, s1), c1), s3)), g);
            const __m128d r = _mm_div_pd(g, s1);
            const __m128d c = select(_mm_cmpge_pd(s3, r), c1, c2);
            const __m128d q = select(_mm_cmpgt_pd(s5, c), _mm_div_pd(c, s5), one);
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_sub_pd(r, s2), q));
            s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_sub_pd(s2, s3), q));
            const __m128d r2 = _mm_div_pd(r, s3);
            const __m128d hold = _mm_cmpge_pd(s5, r2);
            const __m128d f4 = _mm_add_pd(s4, _mm_mul_pd(_mm_sub_pd(r2, s4), c3));
            // Uses f4 rather than the blended s4, as the scalar branch feeds s5 with the s4 it has
            // just moved.
            const __m128d f5 = _mm_add_pd(s5, _mm_mul_pd(_mm_sub_pd(f4, s5), c3));
            s4 = select(hold, r2, f4);
            s5 = select(hold, r2, f5);
            o = _mm_mul_pd(_mm_mul_pd(s1, s3), s5);
        } else {
            s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_sub_pd(g, s1), c1));
            const __m128d r = _mm_div_pd(g, s1);
            // The scalar branches differ only in their coefficient, so choosing it per lane is
            // enough.
            const __m128d c = select(_mm_cmpge_pd(s2, r), c1, c2);
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_sub_pd(r, s2), c));
            const __m128d r2 = _mm_div_pd(r, s2);
            s4 = select(_mm_cmpge_pd(s4, r2), r2, _mm_add_pd(s4, _mm_mul_pd(_mm_sub_pd(r2, s4), c3)));
            o = _mm_mul_pd(_mm_mul_pd(s1, s2), s4);
        }
        const __m128d bad = divergedMask(o);
        // The blends run only when a lane is bad, and they leave the other channel's state and
        // output alone.
        if (_mm_movemask_pd(bad)) {
            s1 = select(bad, one, s1);
            s2 = select(bad, one, s2);
            s3 = select(bad, one, s3);
            s4 = select(bad, one, s4);
            s5 = select(bad, one, s5);
            o = _mm_andnot_pd(bad, o);
        }
        store2(outA, outB, i, o);
    }
    // The scalar struct is borrowed for its end-of-block check and store; its state is replaced by
    // the lanes' values.
    WSSmoother wa(a), wb(b);
    wa.s1 = lane0(s1), wa.s2 = lane0(s2), wa.s3 = lane0(s3), wa.s4 = lane0(s4), wa.s5 = lane0(s5);
    wb.s1 = lane1(s1), wb.s2 = lane1(s2), wb.s3 = lane1(s3), wb.s4 = lane1(s4), wb.s5 = lane1(s5);
    // Checked for each channel separately, so that one going bad does not reset the other.
    if (!wa.stateFinite())
        wa.rest();
    if (!wb.stateFinite())
        wb.rest();
    wa.store(a);
    wb.store(b);
}

void tmbdkSatThirdFPair(bool gainOnly, SatThirdFState* a, SatThirdFState* b, const double* inA, const double* inB,
                        double* outA, double* outB, int32_t frames)
{
    SatThirdFState* records[2] = {a, b};
    const double* in[2] = {inA, inB};
    double* out[2] = {outA, outB};
    tmbdkFormsForLanes(2).thirdRun(gainOnly, records, in, out, 2, frames);
}

// Two-channel form of the tanh-like saturator with the gain applied; it has no gain-only variant.
// The arithmetic has to stay in step with SatTanh::step.
void tmbdkSatTanhPair(TMBDKSatTanhState* a, TMBDKSatTanhState* b, const double* inA, const double* inB,
                      double* outA, double* outB, int32_t frames)
{
    const __m128d a250 = load2(a->a250, b->a250), a1500 = load2(a->a1500, b->a1500);
    const __m128d a40 = load2(a->a40, b->a40), a100 = load2(a->a100, b->a100);
    __m128d s0 = load2(a->s0, b->s0), s1 = load2(a->s1, b->s1), s2 = load2(a->s2, b->s2), s3 = load2(a->s3, b->s3);
    const __m128d one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0), three = _mm_set1_pd(3.0);
    const __m128d six = _mm_set1_pd(6.0), twelve = _mm_set1_pd(12.0), n24 = _mm_set1_pd(24.0);
    const __m128d zero = _mm_setzero_pd();
    for (int32_t i = 0; i < frames; ++i) {
        const __m128d x = inputSample2(inA, inB, i);
        const __m128d ax = absd(x);
        const __m128d c = _mm_mul_pd(two, ax);
        const __m128d p = _mm_add_pd(
            _mm_mul_pd(c, _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_add_pd(three, c), c), six), c), twelve)),
            n24);
        // Lanes with x = 0 compute 0 / 0 here, and the select replaces that with 1.
        const __m128d g = select(_mm_cmpeq_pd(x, zero), one, _mm_div_pd(_mm_sub_pd(one, _mm_div_pd(n24, p)), ax));
        s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_sub_pd(g, s0), a250));
        const __m128d r1 = _mm_sub_pd(g, s0);
        s2 = select(_mm_cmpgt_pd(s2, r1), r1, _mm_add_pd(s2, _mm_mul_pd(_mm_sub_pd(r1, s2), a40)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_sub_pd(s2, s1), a1500));
        const __m128d r2 = _mm_sub_pd(r1, s1);
        s3 = select(_mm_cmpgt_pd(s3, r2), r2, _mm_add_pd(s3, _mm_mul_pd(_mm_sub_pd(r2, s3), a100)));
        __m128d o = _mm_mul_pd(x, _mm_add_pd(_mm_add_pd(s0, s1), s3));
        // Tests for finite values only, without the divergence limit, as satTanhRun does.
        const __m128d bad = _mm_cmpnle_pd(absd(o), _mm_set1_pd(1.7976931348623157e308));
        if (_mm_movemask_pd(bad)) {
            // The state of SatTanh::rest: s0 becomes 1, and clearing all bits of the other lanes
            // makes them 0.
            s0 = select(bad, one, s0);
            s1 = _mm_andnot_pd(bad, s1);
            s2 = _mm_andnot_pd(bad, s2);
            s3 = _mm_andnot_pd(bad, s3);
            o = _mm_andnot_pd(bad, o);
        }
        store2(outA, outB, i, o);
    }
    a->s0 = lane0(s0), a->s1 = lane0(s1), a->s2 = lane0(s2), a->s3 = lane0(s3);
    b->s0 = lane1(s0), b->s1 = lane1(s1), b->s2 = lane1(s2), b->s3 = lane1(s3);
}

} // namespace tmb
