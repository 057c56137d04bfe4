/*
 * Designs one peaking or band-pass biquad from a frequency, a gain and a bandwidth in octaves.
 * generate converts these to a frequency relative to the sample rate and to band-edge ratios, then
 * calls one of three design functions according to the type that init has checked. Each function
 * works from the gains at 0 Hz, at the centre and at the band edge, derives the gain at half the
 * sample rate and returns coefficients not yet divided by a0. generate normalises them and appends
 * a stage only if the result is stable and finite.
 */
#include "Audio/Filters/CAudioFilterMagnusGen.h"

#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/Filters/CAudioFilterMagnusGen", 11};
constexpr CErrorLocation kLocInitType{"/libtmb/Sources/Audio/Filters/CAudioFilterMagnusGen", 17};

// The designs use radians per sample, where pi is half the sample rate, so powers of pi enter
// wherever the prototype is evaluated at that frequency.
constexpr double kPi2 = 9.869604401089358;      // pi^2
constexpr double kTwoPi2 = 19.739208802178716;  // 2 pi^2
constexpr double kPi4 = 97.40909103400243;      // pi^4
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kHalfPi = 1.5707963267948966;
// In cycles per sample. Both limits stay below 0.5, where tan(w0 / 2) has its pole, and the lower
// edge gets the smaller one so that it stays below the centre when both are limited.
constexpr double kEdgeLimitCentre = 0.49000000953674316; // 0.49 in single precision
constexpr double kEdgeLimitLower = 0.47999998927116394;  // 0.48 in single precision
// Band-edge power of the band-pass types: 0.7071067811865476 squared, and 1
// minus that square.
constexpr double kBandEdgePower = 0.5000000000000001;
constexpr double kBandRest = 0.4999999999999999;
constexpr double kBandEdgeGain = 0.7071067811865476;

// Design limits. Inputs outside them have no usable design (square roots of
// negative numbers, divisions by zero); they are moved to the limit.
constexpr double kMinOctaves = 1e-3;
constexpr double kMaxOctaves = 16.0;

double clamp(double x, double lo, double hi)
{
    return std::fmin(std::fmax(x, lo), hi);
}

// A gain of 1 makes the peaking designs divide by zero.
double nudge(double gain)
{
    // The replacement is the same on both sides of 1: 1.0004 and 0.9996 both become 0.999.
    return std::fabs(gain - 1.0) < 0.001 ? 0.999 : gain;
}

using Coeffs = CAudioFilterMagnusGen::Coeffs;

// Matches the analog prototype at the lower band edge and at half the sample
// rate. G2 = G^2, GB2 = GB^2.
Coeffs designEdge(int32_t type, double G0, double G, double GB2, double fn, double p)
{
    const double w0 = kTwoPi * std::fmin(kEdgeLimitCentre, fn);
    const double wl = kTwoPi * std::fmin(kEdgeLimitLower, fn * p);
    const double G02 = G0 * G0;
    const double G2 = G * G;
    const double w02 = w0 * w0, wl2 = wl * wl;
    const double w04 = w02 * w02, wl4 = wl2 * wl2;
    const double P = kTwoPi2 * wl2 * (G2 - G02) * w02;
    double Q, R;
    // The band-edge branch is the general one with G0 = 0, G = 1 and GB2 = 0.5 already inserted:
    // GB2 - G2 becomes -kBandRest, and (G02 - GB2) * pi^2 becomes -4.9348.
    if (type == CAudioFilterMagnusGen::TypeBandEdge) {
        Q = -kBandRest * wl2 * (w04 + kPi4);
        R = -4.93480220054468 * (wl4 + w04);
    } else {
        Q = (GB2 - G2) * wl2 * (kPi4 + w04);
        R = (G02 - GB2) * kPi2 * (wl4 + w04);
    }
    // X is the squared gain wanted at half the sample rate, a weighted mean of the squared gains
    // at the band edge (P), at 0 Hz (Q) and at the centre (R).
    const double X = (GB2 * P + G02 * Q + G2 * R) / (P + Q + R);
    const double G1 = std::sqrt(X);
    const double T1 = std::tan(w0 / 2.0);
    const double T2 = std::tan(w02 * kInvTwoPi);
    const double T12 = T1 * T1, T22 = T2 * T2;
    const double c = 1.0 / ((G2 - G02) * T22);
    // T22 cancels, which leaves K = sqrt((G2 - X) / (G2 - G02)). The product under the root is not
    // negative for a boost or a cut as long as X lies on the G02 side of G2, because both factors
    // then have the same sign.
    const double K = std::sqrt((G2 - X) * (G2 - G02)) * std::fabs(T22 * c);
    const double W2 = T12 * K;
    const double V = T12 * (2.0 * (K - 1.0) - (G02 - X) * T12 * c);
    const double A = std::sqrt(V);
    const double B = std::sqrt(W2 * (2.0 * G1 * (G0 - G1) - (G2 - G02) * W2 * (G02 - X) * c) + X * V);
    // The sums show the fixed points: at 0 Hz the gain is 4 G0 W2 / (4 W2) = G0, and at half the
    // sample rate 4 G1 / 4 = G1. Changing one coefficient alone breaks these matches.
    return Coeffs{G1 + B + G0 * W2, 2.0 * (G0 * W2 - G1), G1 - B + G0 * W2, 1.0 + A + W2, 2.0 * (W2 - 1.0),
                  1.0 - A + W2};
}

// Matches the analog prototype at half the sample rate (X) and at a quarter
// of it (Y).
Coeffs designTwoPoint(int32_t type, double G0, double G, double GB2, double fn, double p)
{
    // u and v are the centre and the lower band edge as fractions of half the sample rate, so fn =
    // 0.2 gives u = 0.4. Staying below 1 keeps tan(u * pi / 2) finite.
    double u = std::fmin(0.99, 2.0 * fn);
    double v = std::fmin(0.98, 2.0 * fn * p);
    // At u = 0.5 the centre falls on the quarter-rate matching point. Y then equals G2 and c below
    // would divide by zero. Both values are scaled, 0.5 to 0.495, which keeps the bandwidth ratio
    // v / u.
    if (std::fabs(u - 0.5) < 0.01) {
        u *= 0.99;
        v *= 0.99;
    }
    const double G02 = G0 * G0;
    const double G2 = G * G;
    const double GmGB = type == CAudioFilterMagnusGen::TypeBandTwoPoint ? kBandRest : G2 - GB2;
    const double u2 = u * u, v2 = v * v;
    const double u4 = u2 * u2, v4 = v2 * v2;
    // t1 and t2 are the same weight, (u^4 + x^4) / x^2, taken at x = 1 (half the sample rate) and
    // x = 0.5 (a quarter of it). It is the only term in which X and Y differ.
    const double t1 = (1.0 + u4) * GmGB * v2;
    const double t2 = (4.0 * u4 + 0.25) * GmGB * v2;
    const double t3 = (GB2 - G02) * (v4 + u4);
    const double t4 = 2.0 * u2 * v2 * (G02 - G2);
    const double X = (G2 * t3 + GB2 * t4 + G02 * t1) / (t1 + t3 + t4);
    const double Y = (G2 * t3 + GB2 * t4 + G02 * t2) / (t2 + t3 + t4);
    const double G1 = std::sqrt(X);
    const double T = std::tan(u * kHalfPi);
    const double Tq = T * T;
    // Numerator and denominator change sign together between boost and cut, so the quotient stays
    // positive while X lies on the G02 side of G2.
    const double S = std::sqrt((G02 - G2) / (X - G2));
    const double c = 1.0 / ((Y - G2) * (X - G2));
    const double E = 2.0 * Tq * (X - G2);
    const double core = (G02 - G2) * (X - Y) + Tq * Tq * (X - G2) * (G02 - Y);
    const double Aa = std::sqrt(c * (core + (G2 - G02) * E + (Y - G2) * S * E));
    const double Bb = std::sqrt(c * (G2 * core + Y * (G2 - G02) * E + G0 * G1 * (Y - G2) * S * E));
    // As in designEdge, the sums give gain G0 at 0 Hz and G1 at half the sample rate; here the
    // factors that cancel are 4 Tq and 4 S.
    return Coeffs{Bb + G0 * Tq + G1 * S, 2.0 * (G0 * Tq - G1 * S), G0 * Tq - Bb + G1 * S, Aa + S + Tq,
                  2.0 * (Tq - S), S - Aa + Tq};
}

} // namespace

CAudioFilterMagnusGen::Coeffs CAudioFilterMagnusGen::designParametric(double G0, double G, double GB, double wn,
                                                                      double dn)
{
    const double w0 = kTwoPi * wn;
    const double dw = kTwoPi * dn;
    const double G02 = G0 * G0, G2 = G * G, GB2 = GB * GB;
    const double wd = w0 * w0 - kPi2;
    const double M = wd * wd * std::fabs(G2 - GB2);
    const double N = kPi2 * std::fabs(GB2 - G02) * dw * dw;
    // The squared gain at half the sample rate is a mean of G02 and G2 weighted by M and N. With
    // G0 = 1, G = 4, GB = 2, wn = 0.25 and dn = 0.1, M is 6.75 pi^4 and N is 0.12 pi^4, so G1 is
    // about 1.12.
    const double G1 = std::sqrt((G02 * M + G2 * N) / (M + N));
    const double G12 = G1 * G1;
    const double tw = std::tan(w0 / 2.0);
    // The absolute values let the same formulas serve a boost and a cut, where all these
    // differences change sign.
    const double W2 = std::sqrt(std::fabs(G2 - G12) / std::fabs(G2 - G02)) * (tw * tw);
    const double DW = (1.0 + std::sqrt(std::fabs(GB2 - G02) / std::fabs(GB2 - G12)) * W2) * std::tan(dw / 2.0);
    const double Cp = DW * DW * std::fabs(GB2 - G12) -
                      2.0 * W2 * (std::fabs(GB2 - G0 * G1) - std::sqrt(std::fabs(GB2 - G02) * std::fabs(GB2 - G12)));
    const double Dp = 2.0 * W2 * (std::fabs(G2 - G0 * G1) - std::sqrt(std::fabs(G2 - G02) * std::fabs(G2 - G12)));
    const double A = std::sqrt((Cp + Dp) / std::fabs(G2 - GB2));
    const double B = std::sqrt((G2 * Cp + GB2 * Dp) / std::fabs(G2 - GB2));
    return Coeffs{G1 + B + G0 * W2, -2.0 * (G1 - G0 * W2), G1 - B + G0 * W2, 1.0 + A + W2, -2.0 * (1.0 - W2),
                  1.0 - A + W2};
}

CError* CAudioFilterMagnusGen::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    const CString attrType("type");
    type = getAttrInt(attrType);
    if (type < 0 || type >= TypeCount)
        return makeError(nullptr, kLocInitType, getFullName(),
                         "@tmbstr_CAudioFilterMagnusGen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttrString(attrType));
    return nullptr;
}

void CAudioFilterMagnusGen::generate(FilterStageList& list, double sampleRate, const double* values,
                                     int32_t valueCount, const CNameMap<int32_t>& names, CTMBDKContext* context,
                                     void* /*opaque*/) const
{
    double f = 0, g = 0, bw = 0;
    if (!readBiquadValues(values, valueCount, names, sampleRate, f, g, bw))
        return;
    // A width of 0 would put both band edges on the centre. The limit of 16 octaves gives p =
    // 1/256 and e = 256.
    bw = clamp(bw, kMinOctaves, kMaxOctaves);

    const double fn = f / sampleRate;
    // p and e lead from the centre to the lower and upper band edge, with p * e = 1. One octave at
    // 1000 Hz gives 0.7071 and 1.4142, so edges near 707 and 1414 Hz.
    const double p = std::pow(0.5, bw * 0.5);
    const double e = std::exp2(bw * 0.5);

    Coeffs k{};
    switch (type) {
    case TypePeakEdge: {
        const double G = nudge(g);
        // The band edge of a peak lies at half its gain in dB: G = 4 (12 dB) gives GB = 2 (6 dB).
        const double GB = std::sqrt(G);
        k = designEdge(type, 1.0, G, GB * GB, fn, p);
        break;
    }
    case TypePeakTwoPoint: {
        const double G = nudge(g);
        const double GB = std::sqrt(G);
        k = designTwoPoint(type, 1.0, G, GB * GB, fn, p);
        break;
    }
    case TypePeakParametric: {
        const double G = nudge(g);
        k = designParametric(1.0, G, std::sqrt(G), fn, fn * (e - p));
        break;
    }
    case TypeBandEdge:
        k = designEdge(type, 0.0, 1.0, kBandEdgePower, fn, p);
        // Scaling only the numerator sets the level and leaves the poles where the design put
        // them.
        k.b0 *= g;
        k.b1 *= g;
        k.b2 *= g;
        break;
    case TypeBandTwoPoint:
        k = designTwoPoint(type, 0.0, 1.0, kBandEdgePower, fn, p);
        break;
    default: {
        const double wn = std::fmin(0.5, fn);
        // The upper edge stops at half the sample rate, which narrows the band: wn = 0.4 and two
        // octaves give 0.5 - 0.2 = 0.3 instead of 0.8 - 0.2 = 0.6.
        k = designParametric(0.0, 1.0, kBandEdgeGain, wn, std::fmin(0.5, wn * e) - wn * p);
        break;
    }
    }

    const double b[3] = {k.b0 / k.a0, k.b1 / k.a0, k.b2 / k.a0};
    const double a[2] = {k.a1 / k.a0, k.a2 / k.a0};
    // The design functions do not check their roots and divisions. A NaN from a negative root or a
    // division by a zero a0 reaches these coefficients and is rejected here, before a stage
    // exists.
    if (!isUsableBiquad(b, a))
        return;

    FilterStage* stage = appendStage(list);
    for (double v : b)
        stage->coeffs1.append(v);
    for (double v : a)
        stage->coeffs2.append(v);
    // One key serves each type, since all of them end as the same five normalised coefficients:
    // three in the first list, two in the second.
    if (context)
        stage->kernelSet = getKernelSet(context, 11);
}

CObject* CAudioFilterMagnusGen::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterMagnusGen>(info);
}

} // namespace tmb
