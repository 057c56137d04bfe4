#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

// The working record of one cookbook biquad design. generate fills the inputs
// (A to isInverted); the type's coefficient function writes b0 to a2 and the
// kernel kind.
struct RBJDesign {
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    int32_t kernelKind = 0; // 0 general, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch
    double A = 1;           // sqrt(gain)
    double bw = 0;          // the "bw" value: Q, octaves, or the all-pass pole radius
    double cosW0 = 1;
    double sinW0 = 0;
    double alpha = 0;
    double twoSqrtAAlpha = 0; // 2 sqrt(A) alpha
    bool isInverted = false;
};

// "audio:fltgen-rbj": one biquad by the cookbook formulas from the design
// values "freq" (Hz), "gain" (linear amplitude) and "bw" (quality factor with
// "is-q", else bandwidth in octaves, warped unless "is-type2").
class CAudioFilterRBJGen : public CAudioFilterGen {
public:
    enum Type : int32_t {
        TypeLowPass = 0,
        TypeHighPass = 1,
        TypeBandPass = 2,     // 0 dB at the centre
        TypeBandPassQ = 3,    // centre gain sin w0 / (2 alpha)
        TypeNotch = 4,
        TypeAllPass = 5,
        TypePeaking = 6,
        TypeLowShelf = 7,
        TypeHighShelf = 8,
        TypeAllPassR = 9,     // pole radius "bw"
        TypeLPMinusHP = 10,
        TypeCount = 11,
    };
    typedef void (*CoeffFunction)(RBJDesign& design);
    // The coefficient function of each type.
    static const CoeffFunction coeffFunctions[TypeCount];

    CError* init() override;
    void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const override;

    int32_t getType() const { return type; }
    bool getIsQ() const { return isQ; }
    bool getIsType2() const { return isType2; }
    bool getIsInverted() const { return isInverted; }

    static CObject* create(CClassInfo* info);

private:
    int32_t type = 0;
    bool isQ = false;
    bool isType2 = false;
    bool isInverted = false;
};

} // namespace tmb
