#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace tmb {

// "audio:fltgen-magnus": one biquad after an analog peaking (types 0 to 2) or
// band-pass (types 3 to 5) prototype, whose gain at half the sample rate is
// the prototype's gain there rather than the reference gain. Design values
// "freq" (Hz), "gain" (linear amplitude) and "bw" (octaves around the centre).
// Types 0 and 3 match the band edge, 1 and 4 the prototype at a quarter of
// the sample rate, 2 and 5 are the parametric design.
class CAudioFilterMagnusGen : public CAudioFilterGen {
public:
    enum Type : int32_t {
        TypePeakEdge = 0,
        TypePeakTwoPoint = 1,
        TypePeakParametric = 2,
        TypeBandEdge = 3,
        TypeBandTwoPoint = 4,
        TypeBandParametric = 5,
        TypeCount = 6,
    };

    // Unnormalised coefficients of one design.
    struct Coeffs {
        double b0, b1, b2, a0, a1, a2;
    };

    CError* init() override;
    void generate(FilterStageList& list, double sampleRate, const double* values, int32_t valueCount,
                  const CNameMap<int32_t>& names, CTMBDKContext* context, void* opaque) const override;

    int32_t getType() const { return type; }

    // The parametric design with prescribed gain at half the sample rate:
    // reference gain G0, centre gain G, band-edge gain GB, centre frequency wn
    // and bandwidth dn as fractions of the sample rate.
    static Coeffs designParametric(double G0, double G, double GB, double wn, double dn);

    static CObject* create(CClassInfo* info);

private:
    int32_t type = 0;
};

} // namespace tmb
