/*
 * Holds up to three curves, turns a pixel column into a dB level and tells the handlers of the
 * shown curves to refresh; absent curves and handlers are passed over.
 */
#include "UI/Controls/CSpectrumContainer.h"

#include "Core/CObjectFactory.h"

#include <cmath>

namespace tmb {

bool SpectrumCurve::hasData() const
{
    if (data.empty())
        return false;
    for (uint8_t f : flags)
        if (f)
            return true;
    return false;
}

double SpectrumCurve::levelAt(int32_t column) const
{
    if (column < 0 || column >= getColumnCount() || ya == yb)
        return kNoLevel;
    // Linear through the two reference pairs: with (0, 0 dB) and (100, -60 dB), a column at y 25
    // gives 0.25 * -60 = -15 dB. A y beyond the pairs is extrapolated, not clamped.
    const double level = dBa + (ya - columnY[(size_t)column]) / (ya - yb) * (dBb - dBa);
    return std::isfinite(level) ? level : kNoLevel;
}

CObject* CSpectrumContainer::create(CClassInfo* info)
{
    return createObjectOf<CSpectrumContainer>(info);
}

SpectrumCurve* CSpectrumContainer::getCurve(int32_t index) const
{
    return index >= 0 && index < kCurveCount ? curves[index].get() : nullptr;
}

SpectrumCurve* CSpectrumContainer::ensureCurve(int32_t index)
{
    if (index < 0 || index >= kCurveCount)
        return nullptr;
    // An existing curve is kept, so its data and handler survive repeated calls.
    if (!curves[index])
        curves[index] = std::make_unique<SpectrumCurve>();
    return curves[index].get();
}

CError* CSpectrumContainer::notifyCurves()
{
    auto notify = [](const SpectrumCurve* c) {
        if (c && c->handler)
            c->handler->onCurvesChanged();
    };
    if (isMainPairShown) {
        notify(getCurve(0));
        notify(getCurve(1));
    }
    if (isSecondPairShown)
        notify(getCurve(2));
    return nullptr;
}

} // namespace tmb
