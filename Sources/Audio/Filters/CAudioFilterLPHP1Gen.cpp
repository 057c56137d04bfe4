#include "Audio/Filters/CAudioFilterLPHP1Gen.h"

#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

namespace {
constexpr CErrorLocation kLocInit{"/libtmb/Sources/Audio/Filters/CAudioFilterLPHP1Gen", 11};
constexpr CErrorLocation kLocInitType{"/libtmb/Sources/Audio/Filters/CAudioFilterLPHP1Gen", 17};

constexpr double kTwoPi = 6.283185307179586;
// Lowest cut-off a design takes, as a fraction of the sample rate: a cut-off
// of 0 Hz or below is designed at this frequency.
} // namespace

CError* CAudioFilterLPHP1Gen::init()
{
    if (CError* e = CObject::init())
        return makeError(e, kLocInit, getFullName(), emptyString);
    const CString attrType("type");
    type = getAttrInt(attrType);
    if (type < TypeLowPass || type > TypeHighPassGain)
        return makeError(nullptr, kLocInitType, getFullName(),
                         "@tmbstr_CAudioFilterLPHP1Gen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttrString(attrType));
    return nullptr;
}

int32_t CAudioFilterLPHP1Gen::kernelSetKey(int32_t type)
{
    switch (type) {
    case TypeLowPass:
        return 9;
    case TypeHighPass:
        return 10;
    case TypeHighPassGain:
        return 16;
    default:
        return 0;
    }
}

void CAudioFilterLPHP1Gen::generate(FilterStageList& list, double sampleRate, const double* values,
                                    int32_t valueCount, const CNameMap<int32_t>& names, CTMBDKContext* context,
                                    void* /*opaque*/) const
{
    static const CString nameFreq("freq");
    double freq = 0;
    if (!findValue(values, valueCount, names, nameFreq, freq))
        return;
    // A design needs a usable rate and a number; the cut-off is kept between
    // a small positive frequency and half the sample rate (above it the
    // formula would fold back down).
    if (!(sampleRate > 0) || !std::isfinite(sampleRate) || !std::isfinite(freq))
        return;
    freq = std::fmin(std::fmax(freq, kMinFreqRatio * sampleRate), 0.5 * sampleRate);

    const double w = freq * kTwoPi / sampleRate;
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double t = 2.0 - c;
    const double a = 1.0 - t + std::sqrt(t * t - 1.0);

    double b0, b1, a1;
    switch (type) {
    case TypeLowPass:
        b0 = a;
        b1 = 0.0;
        a1 = a - 1.0;
        break;
    case TypeHighPass:
        b0 = 1.0 - a;
        b1 = a - 1.0;
        a1 = a - 1.0;
        break;
    default: {
        const double d = a - 1.0;
        const double p = (1.0 - a) + c * d;
        const double q = c * d + 1.0;
        const double sd = s * d;
        const double r = sd * sd;
        // The magnitude of the type 1 section at the cut-off. Only a section
        // that passes everything (a = 0) makes both terms 0: its gain is 1.
        double m = std::sqrt((p * p + r) / (q * q + r));
        if (!(m > 0) || !std::isfinite(m))
            m = 1.0;
        const double g = kCutoffGain / m;
        b0 = (1.0 - a) * g;
        b1 = g * d;
        a1 = d;
        break;
    }
    }
    if (!std::isfinite(b0) || !std::isfinite(b1) || !std::isfinite(a1))
        return;

    FilterStage* stage = appendStage(list);
    stage->coeffs1.append(b0);
    stage->coeffs1.append(b1);
    stage->coeffs2.append(a1);
    if (context)
        stage->kernelSet = getKernelSet(context, kernelSetKey(type));
}

CObject* CAudioFilterLPHP1Gen::create(CClassInfo* info)
{
    return createObjectOf<CAudioFilterLPHP1Gen>(info);
}

} // namespace tmb
