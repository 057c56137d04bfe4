#pragma once

// Plain double-precision references of the saturation kernels, written
// straight from their algorithms and sharing no code with them: one step
// each, on coefficients and states the test gives. Of the kernels' safety
// paths they carry only the one ordinary signals reach (a divided follower
// coefficient held at 1, refFollow); non-finite input and divergence are
// left out, so the runs compared against them stay where those never act.

#include <algorithm>
#include <cmath>
#include <vector>

namespace tmbtest {

constexpr double kRefPi = 3.141592653589793;

// The one-pole follower coefficient of corner F at rate fs.
inline double refOnePole(double F, double fs)
{
    const double t = 2.0 - std::cos(2.0 * kRefPi * F / fs);
    return 1.0 - t + std::sqrt(t * t - 1.0);
}

// Tanh-like saturator: the static curve gain smoothed by four followers.
struct TanhRef {
    double a250, a1500, a40, a100;
    double s0 = 1.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;

    explicit TanhRef(double fs)
        : a250(refOnePole(250, fs)), a1500(refOnePole(1500, fs)), a40(refOnePole(40, fs)),
          a100(refOnePole(100, fs))
    {
    }
    // The smoothed gain G; the signal kernel outputs x G.
    double gain(double x)
    {
        double g = 1.0;
        if (x != 0.0) {
            const double c = 2.0 * std::fabs(x);
            const double P = c * c * c * c + 3.0 * c * c * c + 6.0 * c * c + 12.0 * c + 24.0;
            g = (1.0 - 24.0 / P) / std::fabs(x);
        }
        s0 = s0 + (g - s0) * a250;
        const double r1 = g - s0;
        s2 = s2 > r1 ? r1 : s2 + (r1 - s2) * a40;
        s1 = s1 + (s2 - s1) * a1500;
        const double r2 = r1 - s1;
        s3 = s3 > r2 ? r2 : s3 + (r2 - s3) * a100;
        return s0 + s1 + s3;
    }
};

// One follower step s + (target - s) coef. A follower whose coefficient,
// divided by another follower, reaches 1 takes its target: stepping past it
// would overshoot (a loud onset after silence drives the dividing follower
// down at once), which the kernels avoid.
inline double refFollow(double s, double target, double coef)
{
    return coef >= 1.0 ? target : s + (target - s) * coef;
}

// Third-order soft clipper: the curve gain f of the input scaled by k and
// the two slower followers, then the three followers, each update using the
// previous values.
struct ThirdOrderRef {
    double k, g, c1, c2, c3, outFactor;
    double s1 = 1.0, s2 = 1.0, s3 = 1.0;

    // The signal output, or with gainOnly the gain signal alone.
    double step(double x, bool gainOnly = false)
    {
        const double d = x * s2 * s3 * k;
        const double e = std::fabs(d);
        double f;
        if (e < 1e-10)
            f = 3.0;
        else if (e >= 1.0)
            f = 1.0 / e;
        else
            f = ((e - 1.0) * (e - 1.0) * (e - 1.0) + 1.0) * g / e + (1.0 - g);
        const double newS1 = refFollow(s1, f, c1 / (s2 * s2));
        const double u = f / s1;
        const double newS2 = s2 >= u ? u : refFollow(s2, u, c2 / (s3 * s3));
        const double v = u / s2;
        const double newS3 = s3 >= v ? v : s3 + (v - s3) * c3;
        const double out = gainOnly ? s2 * s3 * k * outFactor * newS1 : d * outFactor * newS1;
        s1 = newS1;
        s2 = newS2;
        s3 = newS3;
        return out;
    }
};

// Knee-and-arc clipper's curve gain at drive D and weight m: a raised-cosine
// knee bump below 2.25, then zero, a circular arc and the straight line of
// slope -1 in u = d - 1.625.
inline double refKneeGain(double x, double D, double m)
{
    if (x == 0.0)
        return 1.0;
    double d = std::fabs(D * x);
    if (d < 2.25)
        d += (std::cos(2.792526803190927 * d - kRefPi) * 0.5 + 0.5) * 0.25;
    const double u = d - 1.625;
    const double b = 3.0 * kRefPi / 8.0;
    const double c = -0.5 * std::tan(b);
    const double uLin = std::sin(2.0 * b) * -c - 0.5;
    double f;
    if (u <= -0.5)
        f = 0.0;
    else if (u >= uLin)
        f = -u;
    else
        f = std::sqrt(c * c - (u + 0.5) * (u + 0.5)) + c;
    return (f / d + 1.0) * m + (1.0 - m);
}

// Triode model: bias J, load K and dc L states; one step from the previous
// states.
struct TriodeRef {
    double power, bias, drive;      // h, l, F
    double H, G, I;                 // gains of J, K and the feedback of L
    double cJ, cK, cL, outFactor;
    double J, K, L;

    // The current that a drive x draws from the present state.
    double current(double x) const
    {
        const double headroom = std::max(0.0, 1.0 - (J + K) / power);
        const double grid = std::max(0.0, 1.0 + (drive * x - J) / bias);
        return (1.0 - std::pow(1.0 - headroom, 3.0)) * std::pow(grid, 1.5);
    }
    double step(double x)
    {
        const double P = current(x);
        const double newJ = J + (H * P - J) * cJ;
        const double newK = K + (G * P - K - I * L) * cK;
        const double newL = L + (K - L) * cL;
        J = newJ;
        K = newK;
        L = newL;
        return (K - L) * outFactor;
    }
};

// Gain-signal smoother, type 0 (s1 x s3 x s5) and type 1 (s1 x s2 x s4).
struct SmootherRef {
    int type;
    double c1, c2, c3;
    double s1 = 1.0, s2 = 1.0, s3 = 1.0, s4 = 1.0, s5 = 1.0;

    double step(double g)
    {
        if (type == 0) {
            s1 = refFollow(s1, g, c1 / s3);
            const double r = g / s1;
            const double q = std::min(1.0, (s3 >= r ? c1 : c2) / s5);
            s2 = s2 + (r - s2) * q;
            s3 = s3 + (s2 - s3) * q;
            const double r2 = r / s3;
            if (s5 >= r2) {
                s4 = r2;
                s5 = r2;
            } else {
                s4 = s4 + (r2 - s4) * c3;
                s5 = s5 + (s4 - s5) * c3;
            }
            return s1 * s3 * s5;
        }
        s1 = s1 + (g - s1) * c1;
        const double r = g / s1;
        s2 = s2 + (r - s2) * (s2 >= r ? c1 : c2);
        const double r2 = r / s2;
        s4 = s4 >= r2 ? r2 : s4 + (r2 - s4) * c3;
        return s1 * s2 * s4;
    }
};

// The output calibration: one period of a unit sine of 500 Hz and of
// 2000 Hz (fs / f samples, rounded, made by the two-term recurrence from
// sin 0 and sin -t), each through `runFromRest`, the level being the sum of
// the RMS values of their positive and negative half-waves; the factor maps
// that level to 2.8284.
template <typename RunFromRest>
double refCalibrationFactor(double fs, RunFromRest runFromRest)
{
    double level = 0.0;
    for (double f : {500.0, 2000.0}) {
        const int n = int(std::floor(fs / f + 0.5));
        const double t = 2.0 * kRefPi * f / fs;
        std::vector<double> sine((size_t)n);
        double current = 0.0, previous = std::sin(-t);
        for (int i = 0; i < n; ++i) {
            sine[(size_t)i] = current;
            const double next = 2.0 * std::cos(t) * current - previous;
            previous = current;
            current = next;
        }
        const std::vector<double> out = runFromRest(sine);
        double sums[2] = {0, 0};
        int counts[2] = {0, 0};
        for (double o : out) {
            sums[o >= 0 ? 0 : 1] += o * o;
            ++counts[o >= 0 ? 0 : 1];
        }
        for (int h = 0; h < 2; ++h)
            if (counts[h])
                level += std::sqrt(sums[h] / counts[h]);
    }
    return 2.8284 / level;
}

} // namespace tmbtest
