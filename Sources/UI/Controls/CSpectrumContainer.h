#pragma once

// The spectrum curves shown under a control surface. The surface reads them
// for its dB-difference read-out (the level between two curves at the
// pointer's column) and tells them when the user clicked empty space.

#include "Core/CObject.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tmb {

// Told by the container when the curves it draws should be refreshed.
class SpectrumCurveHandler {
public:
    virtual ~SpectrumCurveHandler() = default;
    virtual void onCurvesChanged() = 0;
};

struct SpectrumCurve {
    std::vector<uint8_t> flags;   // a non-zero entry marks data present
    std::vector<double> data;     // the curve's values
    std::vector<double> columnY;  // per pixel column, the curve's y coordinate
    // Two reference pairs (y, dB) of the curve's vertical scale.
    double ya = 0.0, dBa = 0.0;
    double yb = 1.0, dBb = 0.0;
    SpectrumCurveHandler* handler = nullptr; // not owned

    static constexpr double kNoLevel = -400.0;

    bool hasData() const;
    int32_t getColumnCount() const { return (int32_t)columnY.size(); }
    // The level at a pixel column on the curve's scale; kNoLevel outside the
    // columns, or where the scale or the column gives no finite level.
    double levelAt(int32_t column) const;
};

class CSpectrumContainer : public CObject {
public:
    // The first and second curves are the main pair, the third stands in for
    // the second where that one is missing or has no data.
    static constexpr int32_t kCurveCount = 3;
    std::unique_ptr<SpectrumCurve> curves[kCurveCount];
    bool isMainPairShown = true;
    bool isSecondPairShown = false;

    static CObject* create(CClassInfo* info);

    // The curve at an index, none outside 0..2 or where no curve is kept.
    SpectrumCurve* getCurve(int32_t index) const;
    // Makes the curve at an index when it is not there yet.
    SpectrumCurve* ensureCurve(int32_t index);
    // Tells the handlers of the shown curves to refresh; never fails.
    CError* notifyCurves();
};

} // namespace tmb
