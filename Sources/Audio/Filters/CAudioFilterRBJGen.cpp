/*
 * Designs one second-order filter section from a frequency, a gain and a width, and appends it to
 * the caller's stage list. init reads the type and the flags once; generate then derives the
 * shared quantities into an RBJDesign, and the function that coeffFunctions holds for the type
 * turns them into six unnormalised coefficients and a kernel kind. generate divides by a0, gives
 * up without touching the list when the result is not usable, and otherwise stores the stage. The
 * kernel kind picks both the process kernel and the key under which the kernel set is requested.
 */
#include "Audio/Filters/CAudioFilterRBJGen.h"

#include "Audio/TMBDKFilter.h"
#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/Filters/CAudioFilterRBJGen", 11};
constexpr CErrorLocation kLocInitType{"/libtmb/Sources/Audio/Filters/CAudioFilterRBJGen", 17};

constexpr double kTwoPi = 6.283185307179586;

// Design limits. Inputs outside them have no usable design (a pole on or
// outside the unit circle, a division by zero); they are moved to the limit.
// The frequency stays a hair below half the sample rate so that the poles of
// a design there stay inside the unit circle.
constexpr double kMinQ = 1e-3;
constexpr double kMaxQ = 1e3;
constexpr double kMinOctaves = 1e-3;
constexpr double kMaxOctaves = 64.0;

// A NaN comes out as lo, because fmax returns its other operand when one is NaN: clamp(NaN, 1e-3,
// 64) gives 1e-3.
double clamp(double x, double lo, double hi)
{
    return std::fmin(std::fmax(x, lo), hi);
}

// ---- coefficient functions -------------------------------------------------------------

void coeffLowPass(RBJDesign& d)
{
    // The numerator has the shape 1:2:1, a double zero at half the sample rate. At 0 Hz both
    // coefficient sums are 2(1 - c), so the gain there is 1.
    const double c = d.cosW0;
    d.b0 = (1.0 - c) * 0.5;
    d.b1 = 1.0 - c;
    d.b2 = (1.0 - c) * 0.5;
    d.a0 = 1.0 + d.alpha;
    d.a1 = -(c + c);
    d.a2 = 1.0 - d.alpha;
    d.kernelKind = 1;
    // Negating just the numerator flips the polarity and leaves poles and magnitude alone. Only
    // the low-pass and high-pass functions read this flag.
    if (d.isInverted) {
        d.b0 = -d.b0;
        d.b1 = -d.b1;
        d.b2 = -d.b2;
    }
}

void coeffHighPass(RBJDesign& d)
{
    // Mirror of the low-pass: the double zero sits at 0 Hz, and at half the sample rate numerator
    // and denominator both come to 2(1 + c), a gain of 1.
    const double c = d.cosW0;
    d.b0 = (1.0 + c) * 0.5;
    d.b1 = -1.0 - c;
    d.b2 = (1.0 + c) * 0.5;
    d.a0 = 1.0 + d.alpha;
    d.a1 = -(c + c);
    d.a2 = 1.0 - d.alpha;
    d.kernelKind = 2;
    if (d.isInverted) {
        d.b0 = -d.b0;
        d.b1 = -d.b1;
        d.b2 = -d.b2;
    }
}

void coeffBandPass(RBJDesign& d)
{
    // Zeros at 0 Hz and at half the sample rate; using alpha in the numerator makes the centre
    // gain 1 for every bandwidth.
    const double c = d.cosW0;
    d.b0 = d.alpha;
    d.b1 = 0.0;
    d.b2 = -d.alpha;
    d.a0 = 1.0 + d.alpha;
    d.a1 = -(c + c);
    d.a2 = 1.0 - d.alpha;
    d.kernelKind = 3;
}

void coeffBandPassQ(RBJDesign& d)
{
    // The numerator does not shrink with alpha, so the peak grows as the band narrows. With
    // "is-q", alpha is sin w0 / (2 Q) and the centre gain equals Q: 4 for a Q of 4.
    const double c = d.cosW0;
    d.b0 = d.sinW0 * 0.5;
    d.b1 = 0.0;
    d.b2 = -(d.sinW0 * 0.5);
    d.a0 = 1.0 + d.alpha;
    d.a1 = -(c + c);
    d.a2 = 1.0 - d.alpha;
    d.kernelKind = 3;
}

void coeffNotch(RBJDesign& d)
{
    // The zeros lie on the unit circle at w0, which gives full rejection at the centre.
    const double c = d.cosW0;
    d.b0 = 1.0;
    d.b1 = -(c + c);
    d.b2 = 1.0;
    d.a0 = 1.0 + d.alpha;
    d.a1 = -(c + c);
    d.a2 = 1.0 - d.alpha;
    d.kernelKind = 4;
}

void coeffAllPass(RBJDesign& d)
{
    // The numerator is the denominator in reverse order, which keeps the magnitude at 1 and
    // changes the phase alone.
    const double c = d.cosW0;
    d.b0 = 1.0 - d.alpha;
    d.b1 = -(c + c);
    d.b2 = 1.0 + d.alpha;
    d.a0 = 1.0 + d.alpha;
    d.a1 = -(c + c);
    d.a2 = 1.0 - d.alpha;
    d.kernelKind = 0;
}

void coeffPeaking(RBJDesign& d)
{
    // The centre gain is (alpha A) / (alpha / A) = A * A, the requested gain. With A = 1 numerator
    // and denominator are equal and the section is flat.
    const double c = d.cosW0;
    d.b0 = 1.0 + d.alpha * d.A;
    d.b1 = -2.0 * c;
    d.b2 = 1.0 - d.alpha * d.A;
    d.a0 = 1.0 + d.alpha / d.A;
    d.a1 = -2.0 * c;
    d.a2 = 1.0 - d.alpha / d.A;
    d.kernelKind = 0;
}

void coeffLowShelf(RBJDesign& d)
{
    // The gain is A * A at 0 Hz and 1 at half the sample rate.
    const double A = d.A, c = d.cosW0, S = d.twoSqrtAAlpha;
    d.b0 = A * ((A + 1.0) - (A - 1.0) * c + S);
    d.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
    d.b2 = A * ((A + 1.0) - (A - 1.0) * c - S);
    d.a0 = (A + 1.0) + (A - 1.0) * c + S;
    d.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
    d.a2 = (A + 1.0) + (A - 1.0) * c - S;
    d.kernelKind = 0;
}

void coeffHighShelf(RBJDesign& d)
{
    // The low shelf with c replaced by -c and the signs of b1 and a1 flipped, which swaps the two
    // ends of the spectrum.
    const double A = d.A, c = d.cosW0, S = d.twoSqrtAAlpha;
    d.b0 = A * ((A + 1.0) + (A - 1.0) * c + S);
    d.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
    d.b2 = A * ((A + 1.0) + (A - 1.0) * c - S);
    d.a0 = (A + 1.0) - (A - 1.0) * c + S;
    d.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
    d.a2 = (A + 1.0) - (A - 1.0) * c - S;
    d.kernelKind = 0;
}

// Poles at radius r and zeros at radius 1/r, both at angle w0.
void coeffAllPassR(RBJDesign& d)
{
    // The products reduce to b = {r*r, -2rc, 1} and a = {1, -2rc, r*r}, again a reversed
    // denominator. For r = 0.5, b0 and a2 are 0.25. The lower clamp in generate keeps the
    // divisions by r away from zero.
    const double r = d.bw, c = d.cosW0, s = d.sinW0;
    const double cr = c / r, sr = s / r;
    const double cm = c * r, sm = s * r;
    d.b0 = r * r;
    d.b1 = -2.0 * (c / r) * (r * r);
    d.b2 = (r * r) * (cr * cr + sr * sr);
    d.a0 = 1.0;
    d.a1 = -2.0 * (c * r);
    d.a2 = cm * cm + sm * sm;
    d.kernelKind = 0;
}

// The low-pass numerator minus the high-pass numerator.
void coeffLPMinusHP(RBJDesign& d)
{
    // The gain is +1 at 0 Hz and -1 at half the sample rate, so the two ends have opposite
    // polarity.
    const double c = d.cosW0;
    d.b0 = -c;
    d.b1 = 2.0;
    d.b2 = -c;
    d.a0 = 1.0 + d.alpha;
    d.a1 = -(c + c);
    d.a2 = 1.0 - d.alpha;
    d.kernelKind = 0;
}

// The process kernels of the kernel kinds (keys 11 to 15).
const TMBDKKernelDesc* const kindProcessKernels[5] = {&kTMBDK_fltbiqcommon, &kTMBDK_fltbiqlp, &kTMBDK_fltbiqhp,
                                                      &kTMBDK_fltbiqbp, &kTMBDK_fltbiqnotch};

} // namespace

// The order must follow the Type enumeration, since generate indexes this table directly with the
// type; a new type needs an entry at its own value.
const CAudioFilterRBJGen::CoeffFunction CAudioFilterRBJGen::coeffFunctions[TypeCount] = {
    &coeffLowPass, &coeffHighPass, &coeffBandPass, &coeffBandPassQ, &coeffNotch,    &coeffAllPass,
    &coeffPeaking, &coeffLowShelf, &coeffHighShelf, &coeffAllPassR, &coeffLPMinusHP,
};

CError* CAudioFilterRBJGen::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    const CString attrType("type");
    type = getAttrInt(attrType);
    // This check is what keeps the later table lookup in range. The message quotes the attribute's
    // text rather than the parsed number.
    if (type < 0 || type >= TypeCount)
        return makeError(nullptr, kLocInitType, getFullName(),
                         "@tmbstr_CAudioFilterRBJGen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttrString(attrType));
    isQ = getAttrBool(CString("is-q"));
    isType2 = getAttrBool(CString("is-type2"));
    isInverted = getAttrBool(CString("is-inverted"));
    return nullptr;
}

void CAudioFilterRBJGen::generate(FilterStageList& list, double sampleRate, const double* values,
                                  int32_t valueCount, const CNameMap<int32_t>& names, CTMBDKContext* context,
                                  void* /*opaque*/) const
{
    double freq = 0, gain = 0, bw = 0;
    if (!readBiquadValues(values, valueCount, names, sampleRate, freq, gain, bw))
        return;
    if (type == TypeAllPassR)
        bw = clamp(bw, kMinQ, kMaxQ); // the pole radius; one of 1 or more is refused below
    else if (isQ)
        bw = clamp(bw, kMinQ, kMaxQ);
    else
        bw = clamp(bw, kMinOctaves, kMaxOctaves);

    RBJDesign d;
    // The square root of the amplitude, so that A * A restores the gain: a gain of 4 gives A = 2.
    d.A = std::sqrt(gain);
    // Radians per sample: 12000 Hz at 48000 Hz gives pi / 2, hence a sine of 1 and a cosine of 0.
    const double w0 = kTwoPi * freq / sampleRate;
    d.sinW0 = std::sin(w0);
    d.cosW0 = std::cos(w0);
    d.bw = bw;
    d.isInverted = isInverted;
    const double s = d.sinW0;
    if (isQ) {
        d.alpha = s / (bw + bw);
        d.twoSqrtAAlpha = s * std::sqrt(d.A) / bw;
    } else {
        const double ln2 = std::log(2.0);
        // The factor w0 / s makes up for the bilinear transform squeezing bands near half the
        // sample rate. One octave at w0 = pi / 2 gives alpha of about 0.354 without it and 0.572
        // with it.
        if (isType2)
            d.alpha = s * std::sinh(bw * 0.5 * ln2);
        else
            d.alpha = s * std::sinh(bw * 0.5 * w0 * ln2 / s);
        d.twoSqrtAAlpha = d.alpha * (2.0 * std::sqrt(std::sqrt(gain)));
    }
    // Every input of the record must be set by now; the function reads them and overwrites the
    // coefficients.
    coeffFunctions[type](d);

    const double b[3] = {d.b0 / d.a0, d.b1 / d.a0, d.b2 / d.a0};
    const double a[2] = {d.a1 / d.a0, d.a2 / d.a0};
    // Tested before appendStage, so a refused design leaves no empty stage behind.
    if (!isUsableBiquad(b, a))
        return;

    FilterStage* stage = appendStage(list);
    // coeffs1 holds b0, b1, b2 and coeffs2 holds a1, a2; a0 is 1 after the division and is not
    // stored.
    for (double v : b)
        stage->coeffs1.append(v);
    for (double v : a)
        stage->coeffs2.append(v);
    if (context) {
        const int32_t kind = d.kernelKind;
        const FilterKernelSet fields{&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, kindProcessKernels[kind], 200};
        // The key must stay unique to the field set: a low-pass asks for key 12, a notch for 15.
        stage->kernelSet = getKernelSet(context, 11 + kind, fields);
    }
}

CObject* CAudioFilterRBJGen::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterRBJGen>(info);
}

} // namespace tmb
