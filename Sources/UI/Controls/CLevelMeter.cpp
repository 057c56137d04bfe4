// CLevelMeter: settings and parameters, listener notifications, density
// histograms, the lamp grid with its tiles, bar images and zone colours, the
// companion rulers, the per-pass draw list and its painting, and the mouse
// forwarding to a linked knob.

#include "UI/Controls/CLevelMeter.h"

#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CKnob.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/UIClock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tmb {

namespace {

// kEpsilon and kTiny are the same number, 2^-52. The code uses them as the smallest difference
// that counts when positions, times and ranges are compared.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kTiny = 1.0 / 4503599627370496.0; // 2^-52

constexpr const char* kFile = "/libtmb/Sources/UI/Controls/CLevelMeter";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocInitChilds{kFile, 59};
constexpr CErrorLocation kLocParam{kFile, 100};
constexpr CErrorLocation kLocZoneRed{kFile, 111};
constexpr CErrorLocation kLocZoneYellow{kFile, 118};
constexpr CErrorLocation kLocValues{kFile, 187};
constexpr CErrorLocation kLocFlat{kFile, 341};
constexpr CErrorLocation kLocMinMax{kFile, 354};
constexpr CErrorLocation kLocAreaUpdate{kFile, 398};
constexpr CErrorLocation kLocAreaRebuild{kFile, 402};
constexpr CErrorLocation kLocTileVariant{kFile, 660};
constexpr CErrorLocation kLocTileBar{kFile, 661};
constexpr CErrorLocation kLocBarBitmap{kFile, 1259};
constexpr CErrorLocation kLocBarVariant{kFile, 1333};
constexpr CErrorLocation kLocLampHeight{kFile, 1632};
constexpr CErrorLocation kLocLampTile{kFile, 1642};
constexpr CErrorLocation kLocRulerHidden{kFile, 1852};
constexpr CErrorLocation kLocRulerLabel{kFile, 1892};
constexpr CErrorLocation kLocRulerTitles{kFile, 1893};
constexpr CErrorLocation kLocCorrLabel{kFile, 1904};
constexpr CErrorLocation kLocLamps{kFile, 1916};
constexpr CErrorLocation kLocRulers{kFile, 1917};
constexpr CErrorLocation kLocColors{kFile, 1918};
constexpr CErrorLocation kLocBarColors{kFile, 2072};
constexpr CErrorLocation kLocRegDensity{"/libtmb/Sources/UI/Controls/CLevelMeter", 61};
constexpr CErrorLocation kLocRegFlat{"/libtmb/Sources/UI/Controls/CLevelMeter", 62};
constexpr CErrorLocation kLocRegMinMax{"/libtmb/Sources/UI/Controls/CLevelMeter", 70};

// Halves away from zero.
int32_t nearest(double v)
{
    return (int32_t)std::round(v);
}

// Rounded to a tenth, then to an integer.
int32_t nearestTenth(double v)
{
    // The two roundings can differ from a single one: 2.46 becomes 2.5 and then 3, where nearest
    // gives 2. Positions of the zero lamp and the peak mark use this form, so replacing it would
    // move them by a pixel in such cases.
    return (int32_t)std::round(std::round(10.0 * v) / 10.0);
}

double clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

} // namespace

CObject* CLevelMeter::create(CClassInfo* info)
{
    return createObjectOf<CLevelMeter>(info);
}

void CLevelMeter::registerAttrs(CClassInfo& info)
{
    CLevelMeterBase::registerAttrs(info);
    TMB_ATTR(info, CLevelMeter, "is-density-mode", attrIsDensityMode, kLocRegDensity);
    TMB_ATTR(info, CLevelMeter, "is-flat", attrIsFlat, kLocRegFlat);
    TMB_COMMAND(info, CLevelMeter, "min-max-update", onMinMaxUpdate, kLocRegMinMax);
}

CLevelMeter::~CLevelMeter()
{
    // The meter owns its histograms, both lamp tiles and both bar images. The layers pointed to by
    // drawItems are these same objects, so the list must not be painted after they are deleted.
    for (int32_t i = densityHistograms.getCount() - 1; i >= 0; --i)
        delete densityHistograms[i];
    for (CImageLayer*& layer : lampTiles) {
        delete layer;
        layer = nullptr;
    }
    for (CImageLayer*& layer : barImages) {
        delete layer;
        layer = nullptr;
    }
}

// ---- life cycle ----------------------------------------------------------------------------

CError* CLevelMeter::init()
{
    if (CError* e = CLevelMeterBase::init())
        return passError(e, kLocInit, getFullName());
    rulerChannels.setup(this, emptyString, emptyString, this, CString("ruler-channels"));
    rulerCorrFreqs.setup(this, emptyString, emptyString, this, CString("ruler-corr-freqs"));
    rulerScale.setup(this, emptyString, emptyString, this, CString("ruler-scale"));
    rulerScale.isRequired = true;
    colorTableTime = 0.0;
    isHalfLampMargin = getAttrBool(CString("is-half-lamp-margin"));
    isMinimal = getAttrBool(CString("is-minimal"));
    isMirroredZones = getAttrBool(CString("is-mirrored-zones"));
    isPeakShown = getAttrBool(CString("is-peak-shown"));
    isUpdateRulerScale = getAttrBool(CString("is-update-ruler-scale"));
    isVertical = getAttrBool(CString("is-vertical"));
    lampCount = 1;
    peakTime = 1.0;
    zoneRed = getAttrDouble(CString("zone-red"));
    zoneYellow = getAttrDouble(CString("zone-yellow"));
    // Lamp 0 is the low end of the scale. When this is set, lamp positions grow with the
    // coordinate: a plain horizontal bar starts at the left, while a plain vertical bar is not
    // flipped and starts at the bottom, because y grows downwards.
    isFlipped = isVertical ? inverted : !inverted;
    hasRange = false;
    scaleMin = 0.0;
    // Until refreshRange finds a usable range, hasRange is false and isDrawable refuses to draw.
    scaleRange = -1.0;
    zeroPos = redPos = yellowPos = 0.0;
    isDensityMode = getAttrBool(CString("is-density-mode"));
    for (CLevelMeterListener* listener : listeners)
        listener->resetBandValues();
    resetDensity();
    for (int32_t v = 0; v < 2; ++v) {
        // Deleting first lets init run again without losing the old layers. Index 0 is the normal
        // column width and index 1 the tile for columns one pixel wider.
        delete lampTiles[v];
        lampTiles[v] = new CImageLayer();
        delete barImages[v];
        barImages[v] = new CImageLayer();
    }
    clipSlot = addClipRegion();
    // The slot numbers are used directly further down: addPeakMark asks for 0 or 1 and
    // addThresholdMark for 2. Changing the order here changes the colours there.
    colorTable->setDefaultSlotColor(0, CString("Peak"));
    colorTable->setDefaultSlotColor(1, CString("PeakRed"));
    colorTable->setDefaultSlotColor(2, CString("Threshold"));
    colorTable->setDefaultSlotColor(3, CString("ZoneGradient"));
    return nullptr;
}

CError* CLevelMeter::initChilds()
{
    if (CError* e = CLevelMeterBase::initChilds())
        return passError(e, kLocInitChilds, getFullName());
    minMax.setup(this, emptyString, emptyString, this, CString("min-max"));
    minMax.isRequired = true;
    minMax.bindEvent(CString("min-max-update"), CString("min-max-update"));
    refreshRange();
    return nullptr;
}

// Copies the limits from the min-max object and derives where zero lies on the bar as a fraction.
// For -16 to 16 zeroPos is 0.5; for -60 to 20 it is 0.75, or 0.25 when inverted.
void CLevelMeter::refreshRange()
{
    CMinMax* range = minMax.resolve();
    double min = range ? range->minValue : 0.0;
    double max = range ? range->maxValue : 0.0;
    scaleMin = min;
    double r = max - min;
    // The negated comparison also catches NaN. An empty or endless range is marked as missing, so
    // normalized never divides by it, and zeroPos goes just below 0, outside the bar.
    if (!(std::fabs(r) > kTiny) || !std::isfinite(r)) {
        scaleRange = -1.0;
        hasRange = false;
        zeroPos = -1e-4;
    } else {
        scaleRange = r;
        hasRange = true;
        zeroPos = (0.0 - min) / r;
        if (inverted)
            zeroPos = 1.0 - zeroPos;
    }
}

// Gives the place of a value on the bar as a fraction counted from lamp 0. With -60 to 0, the
// value -15 gives 0.75, or 0.25 when inverted. The result is not clamped: values outside the range
// give less than 0 or more than 1.
double CLevelMeter::normalized(double value) const
{
    if (!hasRange)
        return -1e-4;
    double t = (value - scaleMin) / scaleRange;
    return inverted ? 1.0 - t : t;
}

int32_t CLevelMeter::getColumnCount() const
{
    // A minimal meter has its one summary column even with no listener, so callers that go on to
    // use listeners[0] need their own check.
    if (isMinimal)
        return 1;
    if (listeners.getCount() == 0)
        return 0;
    // The first listener alone decides the number of columns, as bands or as channels.
    CLevelMeterListener* first = listeners[0];
    return multibandDisplay ? first->getBandCount() : first->getChannelCount();
}

// ---- registered names and notifications ------------------------------------------------------

void CLevelMeter::resetDensity()
{
    // Times, previous levels and bins are dropped together. If the old times or levels stayed, the
    // first update afterwards would sweep from a level that belongs to the forgotten history.
    columnElapsed.resize(0);
    columnTimes.resize(0);
    densityLevels.resize(0);
    for (int32_t i = densityHistograms.getCount() - 1; i >= 0; --i)
        delete densityHistograms[i];
    densityHistograms.resize(0);
}

CError* CLevelMeter::attrIsDensityMode(CAttrValue& value)
{
    isDensityMode = value.getBool(false);
    for (CLevelMeterListener* listener : listeners)
        listener->resetBandValues();
    // A negative channel is the reset signal of onChannelUpdate, which acts on it in density mode
    // with channels shown.
    onChannelUpdate(0, -1, 0.0);
    return nullptr;
}

CError* CLevelMeter::attrIsFlat(CAttrValue& value)
{
    bool flat = value.getBool(false);
    if (flat == isFlat)
        return nullptr;
    isFlat = flat;
    for (CLevelMeterListener* listener : listeners)
        listener->resetBandValues();
    onChannelUpdate(0, -1, 0.0);
    // Geometry needs the objects that initChilds sets up, so a change that comes earlier is only
    // remembered; the first layout pass then uses it.
    if (state >= ObjectStateChilds)
        return passError(rebuildGeometry(), kLocFlat, getFullName());
    return nullptr;
}

CError* CLevelMeter::onMinMaxUpdate(CEventParams&)
{
    // The range has to be current before the values are handled, since normalized and the zero
    // position depend on it. The layout request then brings updateLamps and the rulers in line
    // with the new limits.
    refreshRange();
    if (CError* e = onValuesUpdated())
        return passError(e, kLocMinMax, getFullName());
    requestViewLayoutUpdate(this);
    return nullptr;
}

CError* CLevelMeter::onValuesUpdated()
{
    if (CError* e = CLevelMeterBase::onValuesUpdated())
        return passError(e, kLocValues, getFullName());
    invalidate();
    return nullptr;
}

void CLevelMeter::performRegisterUIParam(CUIParam* param)
{
    // The three parameters are recognised by name once and kept as pointers, which
    // onUIParamChanged compares. Any other parameter belongs to the base class.
    const CString& name = param->getAttrString(CString("name"));
    if (name == CString("ui-param-zone-red"))
        zoneRedParam = param;
    else if (name == CString("ui-param-zone-yellow"))
        zoneYellowParam = param;
    else if (name == CString("ui-param-peaktime"))
        peakTimeParam = param;
    else
        CLevelMeterBase::performRegisterUIParam(param);
}

CError* CLevelMeter::onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount)
{
    if (CError* e = CLevelMeterBase::onUIParamChanged(param, firstElement, elementCount))
        return passError(e, kLocParam, getFullName());
    if (!param)
        return nullptr;
    if (param == peakTimeParam) {
        // No redraw is needed here: the peak time only sets how fast updateDensity fades the bins
        // from its next call on.
        peakTime = param->getValue(0, -1)[0];
    } else if (param == zoneRedParam) {
        zoneRed = param->getValue(0, -1)[0];
        // A zone limit changes the colour of the lamps, which is baked into the bar images, so the
        // colours and images are made again before the redraw.
        if (CError* e = updateColors())
            return passError(e, kLocZoneRed, getFullName());
        invalidate();
    } else if (param == zoneYellowParam) {
        zoneYellow = param->getValue(0, -1)[0];
        if (CError* e = updateColors())
            return passError(e, kLocZoneYellow, getFullName());
        invalidate();
    }
    return nullptr;
}

void CLevelMeter::onBandUpdate(int32_t listenerIndex, int32_t band, double time)
{
    if (!isDensityMode || !multibandDisplay)
        return;
    if (band < 0) {
        resetDensity();
        invalidate();
        return;
    }
    if (listenerIndex < 0 || listenerIndex >= listeners.getCount())
        return;
    CLevelMeterListener* listener = listeners[listenerIndex];
    // A band beyond the listener's count keeps -400 and stays inactive, so updateDensity only
    // fades its histogram and adds nothing.
    double level = -400.0;
    bool active = false;
    if (band < listener->getBandCount()) {
        level = listener->bandLevels[band];
        if (!rawData)
            level = levelToDb(level).value;
        active = CLevelMeterListener::isAllActive(listener->bandActivity, band, &listener->channelActivity);
    }
    updateDensity(band, level, active);
    // The time is updated after the density, so each update works with the interval measured by
    // the one before. With updates at 1.0, 1.1 and 1.25 seconds, the third fades and adds for 0.1
    // second, and the first two for 0.
    updateColumnTime(band, time);
}

void CLevelMeter::onChannelUpdate(int32_t listenerIndex, int32_t channel, double time)
{
    if (!isDensityMode || multibandDisplay)
        return;
    if (channel < 0) {
        resetDensity();
        invalidate();
        return;
    }
    if (listenerIndex < 0 || listenerIndex >= listeners.getCount())
        return;
    // Starts from -400, the value this class uses for a missing level. The result's activity
    // decides whether the level is added or the histogram only fades.
    ChannelResult result{true, -400.0};
    bool active = listeners[listenerIndex]->getChannelLevel(channel, false, result);
    updateDensity(channel, result.value, active);
    updateColumnTime(channel, time);
}

void CLevelMeter::updateColumnTime(int32_t c, double t)
{
    if (c < 0 || c >= CLevelMeterListener::kMaxChannels)
        return;
    double a = t < 0.0 ? UIClock : t;
    while (columnTimes.getCount() <= c)
        columnTimes.append(t);
    while (columnElapsed.getCount() <= c)
        columnElapsed.append(0.0);
    double d = a - columnTimes[c];
    // A second update with the same time leaves the measured interval alone; otherwise it would
    // become 0 and the next update would neither fade nor add.
    if (std::fabs(d) > kTiny) {
        columnElapsed[c] = d;
        columnTimes[c] = a;
    }
}

// Fades all bins of a column by the time passed, then adds light to the lamps between the previous
// level and the new one. Lamps the level visits often or long stay bright, the others go dark.
void CLevelMeter::updateDensity(int32_t c, double level, bool add)
{
    if (!isDensityMode || c < 0 || c >= CLevelMeterListener::kMaxChannels)
        return;
    while (densityHistograms.getCount() <= c)
        densityHistograms.append(new DensityHistogram());
    DensityHistogram& bins = *densityHistograms[c];
    // Each bin stands for one lamp, so bins from another lamp count have no meaning now and the
    // histogram starts again from zero.
    if (bins.getCount() != lampCount) {
        bins.resize(lampCount);
        for (double& bin : bins)
            bin = 0.0;
    }
    double e = c < columnElapsed.getCount() ? columnElapsed[c] : 0.0;
    // A peak time of 0 or less keeps nothing once time has passed (no 0/0).
    double keep = peakTime > 0.0 ? std::pow(0.1, e / peakTime) : (e > 0.0 ? 0.0 : 1.0);
    if (!std::isfinite(keep))
        keep = e > 0.0 ? 0.0 : 1.0;
    for (double& bin : bins)
        bin *= keep;
    // An inactive column keeps its previous level in densityLevels, so when it becomes active
    // again the sweep starts from the level last added.
    if (!add)
        return;
    // The first level of a column has no predecessor and serves as its own, which gives a sweep of
    // no length at that level.
    double p = level;
    if (c < densityLevels.getCount())
        p = densityLevels[c];
    else
        while (densityLevels.getCount() <= c)
            densityLevels.append(level);
    densityLevels[c] = level;
    CRuler* ruler = rulerScale.resolve();
    int32_t pitch = pitchAlong();
    if (!ruler || pitch <= 0)
        return;
    bool invert = !(isFlipped || zeroBase);
    double t = ruler->mapValueToCoord(level, invert, false);
    double u = ruler->mapValueToCoord(p, invert, false);
    double B, A;
    // With a zero base, the distance from the zero coordinate is counted in lamps and added to the
    // zero lamp. With 21 lamps, zero in the middle and a pitch of 10 pixels, a level 30 pixels
    // above zero lands on 10 + 3 = 13. A flipped bar turns the sign, since its coordinate grows
    // with the lamp index.
    if (zeroBase) {
        double z = ruler->mapValueToCoord(0.0, false, false);
        B = (z - t) / pitch;
        A = (z - u) / pitch;
        if (isFlipped) {
            B = -B;
            A = -A;
        }
        B += std::floor(lampCount * zeroPos);
        A += std::floor(lampCount * zeroPos);
    } else {
        B = t / pitch - 0.4;
        A = u / pitch - 0.4;
    }
    double lo = B, hi = A;
    if (std::fabs(B - A) > kTiny && B > A)
        std::swap(lo, hi);
    // Converting an endless or NaN value to an integer is undefined, so such a sweep is left out.
    // The clamp after it keeps the conversion in range and the loop within a few steps of the bar.
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return;
    lo = std::clamp(lo, -2.0, (double)lampCount + 2.0);
    hi = std::clamp(hi, -2.0, (double)lampCount + 2.0);
    int32_t start = (int32_t)std::floor(lo) + (isFlat ? 1 : 0);
    int32_t end = (int32_t)std::floor(hi) + 1;
    for (int32_t k = std::max(0, start); k <= end && k < lampCount; ++k) {
        // The end lamps get a share and the ones between get full weight. A sweep from 3.25 to 5.5
        // gives lamp 3 the weight 0.75, lamps 4 and 5 the weight 1 and lamp 6 the weight 0.5. If
        // the level stands still at 3.25, lamps 3 and 4 get 0.75 and 0.25, together 1.
        double w = k == start ? 1.0 - (lo - std::floor(lo)) : (k == end ? hi - std::floor(hi) : 1.0);
        // The weight is scaled by time, so the brightness does not depend on how often updates
        // come. An interval of 0.1 second with weight 1 adds 1.0, which addDensityRuns draws as
        // fully lit.
        bins[k] += w * 10.0 * e;
    }
}

// ---- geometry ---------------------------------------------------------------------------------

CError* CLevelMeter::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    if (CError* e = CLevelMeterBase::handleViewAreaUpdate(total, clip))
        return passError(e, kLocAreaUpdate, getFullName());
    // The rebuild below covers what the flag asks for, so isDrawable need not do it a second time.
    changed = false;
    return passError(rebuildGeometry(), kLocAreaRebuild, getFullName());
}

CError* CLevelMeter::rebuildGeometry()
{
    // The order matters: updateLamps sets the lamp count and the tiles, updateRulers places the
    // companion rulers, and updateColors picks one colour per lamp and draws the bar images from
    // those tiles.
    if (CError* e = updateLamps())
        return passError(e, kLocLamps, getFullName());
    if (CError* e = updateRulers())
        return passError(e, kLocRulers, getFullName());
    return passError(updateColors(), kLocColors, getFullName());
}

CError* CLevelMeter::updateLamps()
{
    refreshRange();
    if (!isMinimal && getColumnCount() == 0)
        return nullptr;
    // A flat meter has lamps of one pixel at every scale; otherwise the size follows the interface
    // scale and must come to at least one pixel, since it is a divisor below.
    int32_t d = isFlat ? 1 : nearest(getAttrDouble(CString("lamp-size")) * UIScale);
    if (d < 1)
        return makeError(nullptr, kLocLampHeight, getFullName(),
                         CString("@tmbstr_CLevelMeter_updateLamps_BadLampHeight Invalid lamp height."));
    const ViewRect& T = viewArea->totalRect;
    double L = isVertical ? T.height : T.width;
    double X = isVertical ? T.width : T.height;
    int32_t w = computeColumnWidth(X, false);
    if (CError* e = renderLampTile(w, d, 0))
        return passError(e, kLocLampTile, getFullName());
    // Cleared before the branches, because several paths return without setting it and addLampRun
    // would go on cutting off a lamp that no longer exists.
    partialLamp = 0;
    double f = L - 1.0;
    double l = f, h = 0.0;
    bool g = true;
    // Places one lamp on the centre and fills both sides evenly, so the count is always odd. For a
    // length of 206 with size and pitch 10, the centre lamp starts at 98, 9 whole lamps fit on
    // each side and 8 pixels remain. That is at least 10 - 10 / 3 = 7, so a tenth is added per
    // side: 21 lamps.
    if (zeroBase) {
        int32_t P = pitchAlong();
        int32_t cz = nearest(nearest(5.0 * L) * 0.1);
        int32_t v = nearest(L);
        int32_t w0 = cz - P / 2;
        int32_t a = v - d - w0;
        int32_t B = std::max(0, std::min(w0, a)) / d;
        if (a - d * B >= d - d / 3 && w0 - d * B >= d - d / 3)
            ++B;
        lampCount = 2 * B + 1;
        if (!isUpdateRulerScale)
            return nullptr;
        // The ruler may only span pixels that exist. At length 200 there are 19 lamps and the span
        // is 5 to 194; at 206 the outer lamps stick out and the ends are cut to 0 and 205.
        l = std::min(f, (double)(w0 + d * (B + 1) - 1));
        h = std::max(0, w0 - d * B);
        g = isFlipped ? isVertical : true;
    } else {
        lampCount = std::max(1, (int32_t)std::ceil(L / d));
        if (!isUpdateRulerScale)
            return nullptr;
        // The count is rounded up, so the last lamp may be cut. At length 104 and size 10 there
        // are 11 lamps, 6 pixels too long; that is more than a third, so partialLamp is 4 and the
        // ruler leaves those 4 pixels out. At length 108 only 2 are missing and the lamp counts as
        // whole.
        int32_t o = d * lampCount - (int32_t)std::floor(L);
        if (o > d / 3) {
            partialLamp = d - o;
            l = (lampCount - 1) * d - 1;
        } else {
            l = f;
        }
        h = 0.0;
        g = true;
        if (isFlipped) {
            g = isVertical;
            h = f - l;
            l = f;
        }
    }
    if (CRuler* ruler = rulerScale.resolve())
        ruler->setFixedSpan(g ? f - l : f - h, g ? f - h : f - l);
    return nullptr;
}

int32_t CLevelMeter::computeColumnWidth(double x, bool secondPass)
{
    int32_t n = std::max(1, isMinimal ? 1 : getColumnCount());
    // With several columns this is the narrow width, rounded down. The pixels left over are spread
    // as columns one pixel wider, marked in columnWideFlags.
    int32_t w = n > 1 ? (int32_t)std::floor(x / n) : nearest(x);
    // With the half margin the outer columns lie half outside the view, so the columns share the
    // length plus one column. At 100 pixels and 5 columns, the first pass gives 20 and the second
    // 120 / 5 = 24.
    if (isHalfLampMargin && !secondPass)
        return computeColumnWidth(x + w, true);
    columnWideFlags.resize(n);
    if (n < 2) {
        columnWideFlags[0] = 0;
        return w;
    }
    double q = std::floor(x) / n;
    double p = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        // Each width is the distance between two rounded edges, so the widths add up without
        // drift. For 103 pixels and 5 columns the edges are 0, 21, 41, 62, 82 and 103, the base
        // width is 20 and the flags are 1, 0, 1, 0, 1.
        int32_t width = nearest(p + q) - nearest(p);
        columnWideFlags[i] = width != w ? 1 : 0;
        p += q;
    }
    return w;
}

// Draws the grey picture of a single lamp, a pixels across the bar and b along it, which is later
// tinted per lamp. Variant 0 also makes variant 1, one pixel wider across, and then both bar
// images.
CError* CLevelMeter::renderLampTile(int32_t a, int32_t b, int32_t v)
{
    int32_t width = isVertical ? a : b;
    int32_t height = isVertical ? b : a;
    // Only variant 0 is compared, since variant 1 is made whenever variant 0 is. A change of
    // colours alone does not come through here; updateColors draws the bar images itself.
    if (v == 0 && width == cellWidth && height == cellHeight && !lampTiles[0]->data.isEmpty())
        return nullptr;
    if (width <= 0 || height <= 0) {
        lampTiles[v]->clear();
        if (v == 0) {
            cellWidth = width;
            cellHeight = height;
        }
        return nullptr;
    }
    // Every pixel starts as opaque grey 160. What the shading below leaves out keeps it: the
    // separator and one pixel along each side. At size 1 the shading loop does not run at all and
    // the whole tile stays this grey.
    std::vector<uint8_t> pixels((size_t)width * (size_t)height * 4, 160);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    auto set = [&](int32_t x, int32_t y, uint8_t grey) {
        uint8_t* p = &pixels[((size_t)y * (size_t)width + (size_t)x) * 4];
        p[0] = p[1] = p[2] = grey;
    };
    int32_t size = b; // along the lamps
    int32_t h = size >= 3 ? (int32_t)std::ceil(0.99 * (size - 2)) : 2;
    // The steps add up to nearly the full 32-bit range, and the top six bits give 0 to 63, so the
    // grey runs from 255 down to 192. At size 10 there are 8 steps of about 8 grey levels. The sum
    // cannot wrap, because m turns back after h steps.
    uint32_t step = 0xFFFFFFFFu / (uint32_t)h;
    // The grey separator row (column) lies at the far end, or at the near
    // end for bars that grow from the other side.
    bool separatorFirst = size >= 3 && (isVertical ? (inverted && !zeroBase) : (!inverted && !zeroBase));
    int32_t first = separatorFirst ? 1 : 0;
    int32_t last = separatorFirst ? size - 1 : size - 2;
    uint32_t m = 0;
    for (int32_t i = 0; first + i <= last; ++i) {
        uint8_t grey = (uint8_t)(255 - (m >> 26));
        int32_t along = first + i;
        if (isVertical) {
            for (int32_t x = 1; x <= width - 2; ++x)
                set(x, along, grey);
        } else {
            for (int32_t y = 1; y <= height - 2; ++y)
                set(along, y, grey);
        }
        if (i < h)
            m += step;
        else
            m -= step;
    }
    if (CError* e = lampTiles[v]->encode(1.0, 0, pixels.data(), width, height, 32, 0, 0, 0, 0, 0.0, 2, false))
        return e;
    if (v != 0)
        return nullptr;
    // cellWidth and cellHeight describe the narrow variant; the wide one is reached by adding 1
    // where it is needed.
    cellWidth = width;
    cellHeight = height;
    // The wide tile must exist before the bar images are drawn, because renderBarImage(0) goes on
    // to draw the wide bar from it.
    if (CError* e = renderLampTile(a + 1, b, 1))
        return passError(e, kLocTileVariant, getFullName());
    if (CError* e = renderBarImage(0))
        return passError(e, kLocTileBar, getFullName());
    invalidate();
    return nullptr;
}

CError* CLevelMeter::updateColors()
{
    lampColors.resize(0);
    colorTable->resolve();
    // The meter's own palette comes first, then that of its palette object, and then the same two
    // of the root table.
    const CPalette* palette = colorTable->palette;
    if (!palette && colorTable->paletteObject)
        palette = colorTable->paletteObject->getDataSet();
    if (!palette && colorTable->rootTable) {
        palette = colorTable->rootTable->palette;
        if (!palette && colorTable->rootTable->paletteObject)
            palette = colorTable->rootTable->paletteObject->getDataSet();
    }
    CString gradientName = colorTable->baseColorName;
    gradientName.append(CString("ZoneGradient"));
    auto gradient = [&](double position) -> const CColor* {
        const CColor* color = palette ? palette->getColor(gradientName, position) : nullptr;
        // Without a palette or a matching gradient, the fallback colour stands in, so that the
        // lamp still has a colour to be drawn with.
        if (!color) {
            logMessage(emptyString, "WRONG COLOR INDEX %i", 3);
            color = colorTable->getFallbackColor();
        }
        return color;
    };
    int32_t n = lampCount;
    if (n <= 1) {
        lampColors.append(gradient(0.0));
        return nullptr;
    }
    redPos = hasRange ? normalized(zoneRed) : -1e-4;
    yellowPos = hasRange ? normalized(zoneYellow) : -1e-4;
    double r = redPos, y = yellowPos;
    bool same = std::fabs(y - r) <= kTiny;
    // Each lamp gets a place d within half of the gradient, and u picks the upper half. The three
    // branches cover red above yellow, a zero-based scale with red below, and any other scale with
    // red below.
    for (int32_t i = 0; i < n; ++i) {
        double c = (double)i / (n - 1);
        bool u = false;
        double d = 0.0;
        // Red lies at the high end. With yellow at 0.6 and red at 0.8, a lamp at 0.3 is halfway
        // through the lower half, one at 0.7 halfway through the upper half, and from 0.8 on all
        // take the end of the gradient.
        if (r > y) {
            if (c < y || same) {
                d = std::fabs(y) <= kTiny ? 0.0 : c / y;
            } else if (c < r) {
                u = true;
                d = (c - y) / (r - y);
            } else {
                u = true;
                d = 1.0;
            }
        } else if (zeroBase) {
            if (c < r || same) {
                u = true;
                d = std::fabs(r) <= kTiny ? 1.0 : 1.0 - c / r;
            } else if (c < y) {
                // The roots keep the colour near the middle of the gradient for longer and let it
                // drop quickly just before yellow. At the red limit d is 1, which meets the upper
                // half at 0.5 without a jump.
                double s = std::sqrt(1.0 - (c - r) / (y - r));
                d = (s + std::sqrt(s)) / 2.0;
            } else {
                d = 0.0;
            }
        } else {
            if (c < r || same) {
                u = true;
                d = 1.0;
            } else if (c < y) {
                u = true;
                d = 1.0 - (c - r) / (y - r);
            } else if (std::fabs(1.0 - y) <= kTiny) {
                d = 1.0;
            } else {
                d = 1.0 - (c - y) / (1.0 - y);
            }
        }
        // Squaring bends each half, so colours change slowly at its start and faster towards its
        // end. A d of 0.5 gives 0.125 in the lower half and 0.625 in the upper.
        double g = d * d / 2.0 + (u ? 0.5 : 0.0);
        lampColors.append(gradient(g));
    }
    return passError(renderBarImage(0), kLocBarColors, getFullName());
}

// Draws one complete bar with every lamp in its own colour. Columns share the image of their
// width; addLampRun shows parts of it through a clip rectangle at different opacities, so a change
// of level needs no new image.
CError* CLevelMeter::renderBarImage(int32_t v)
{
    const ViewRect& T = viewArea->totalRect;
    int32_t width = isVertical ? cellWidth + v : nearest(T.width);
    int32_t height = isVertical ? nearest(T.height) : cellHeight + v;
    // With no colours, size or tile there is nothing to draw, and clearing keeps an image of an
    // earlier size from being shown.
    if (lampColors.getCount() == 0 || width <= 0 || height <= 0 || lampTiles[v]->data.isEmpty()) {
        barImages[v]->clear();
        return nullptr;
    }
    CLinearBitmap bitmap;
    if (CError* e = bitmap.resize(width, height))
        return passError(e, kLocBarBitmap, getFullName());
    std::fill(bitmap.pixels, bitmap.pixels + (size_t)bitmap.stride * (size_t)height, (uint8_t)0);
    int32_t z = nearest(nearest(10.0 * zeroPos * (lampCount - 1)) * 0.1);
    PixelRect clip{0, 0, width, height};
    int32_t colors = lampColors.getCount();
    for (int32_t j = 0; j < lampCount; ++j) {
        // Mirrored zones give lamps at the same distance from the zero lamp the same colour. With
        // z at 10, lamps 7 and 13 both take colour 12. The clamp below is needed when zero is off
        // the middle: with 21 lamps and z at 20, lamp 0 would ask for colour 39.
        int32_t index = isMirroredZones ? (z < j ? j : 2 * z - j) - 1 : j;
        index = std::clamp(index, 0, colors - 1);
        PixelPoint p = getLampPosition(0, j, false);
        if (zeroBase && isFlipped && isVertical)
            p.y -= 1;
        if (const CColor* color = lampColors[index])
            bitmap.drawImageLayer(*lampTiles[v], p.x, p.y, clip, *color, 1.0, false);
    }
    for (int32_t row = 0; row < height; ++row)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = bitmap.pixelAt(x, row);
            // Alpha follows the colour: places that no tile covered are still 0 and become
            // transparent, and any pixel with colour becomes opaque.
            p[3] = (p[0] | p[1] | p[2]) ? 255 : 0;
        }
    if (CError* e = barImages[v]->encode(1.0, 0, bitmap.pixels, width, height, 32, 0, 0, 0, 0, 0.0, 4, false))
        return passError(e, kLocBarBitmap, getFullName());
    if (v == 0) {
        if (CError* e = renderBarImage(1))
            return passError(e, kLocBarVariant, getFullName());
        invalidate();
    }
    return nullptr;
}

CError* CLevelMeter::updateRulers()
{
    CRuler* channels = rulerChannels.resolve();
    CRuler* corr = rulerCorrFreqs.resolve();
    if (!channels && !corr)
        return nullptr;
    if (channels)
        if (CError* e = channels->setAttrInt(CString("is-hidden"), isMinimal ? 1 : 0, true))
            return passError(e, kLocRulerHidden, getFullName());
    const ViewRect& T = viewArea->totalRect;
    double E = isVertical ? T.width : T.height;
    int32_t a = isMinimal ? 1 : getColumnCount();
    double c = a < 1 ? 0.0 : E / a;
    // The span runs from the centre of the first column to the centre of the last. For 5 columns
    // on 100 pixels, that is 10 to 90, with labels 20 wide.
    double start = c / 2.0;
    double end = (a - 0.5) * c;
    // With the half margin the centres of the outer columns lie at the edges of the view, so the
    // span takes nearly the whole length.
    if (isHalfLampMargin && corr) {
        start = 1.0;
        end = E;
    }
    CValueList* titles = listeners.getCount() > 0 ? listeners[0]->audioChannelList : nullptr;
    // The channel names come from the first listener's list. Without one, or on a minimal meter,
    // the ruler keeps its span and titles.
    if (!isMinimal && channels && titles) {
        channels->setFixedSpan(start, end);
        if (CError* e = channels->setAttrDouble(CString("label-size"), c, true))
            return passError(e, kLocRulerLabel, getFullName());
        if (CError* e = channels->setAttr(CString("titles"), titles->getFullName(), true))
            return passError(e, kLocRulerTitles, getFullName());
        channels->requestLayoutUpdate();
    }
    if (corr) {
        corr->setFixedSpan(start, end);
        if (CError* e = corr->setAttrDouble(CString("label-size"), c, true))
            return passError(e, kLocCorrLabel, getFullName());
        corr->requestLayoutUpdate();
    }
    return nullptr;
}

// ---- lamp positions and draw items --------------------------------------------------------------

PixelPoint CLevelMeter::getLampPosition(int32_t column, int32_t lamp, bool absolute) const
{
    const ViewRect& T = viewArea->totalRect;
    int32_t pa = pitchAlong();
    int32_t pc = pitchAcross();
    // Every wide column before this one pushes it one pixel further. With a pitch of 20 and the
    // flags 1, 0, 1, column 3 starts at 62. The flags must come from the same layout as the pitch.
    int32_t cross = column * pc;
    for (int32_t i = 0; i < column && i < columnWideFlags.getCount(); ++i)
        cross += columnWideFlags[i];
    int32_t along = 0;
    // Lamp -999 asks for the start of the column itself, which is where the bar image is placed.
    if (lamp != -999) {
        int32_t S = nearest(isVertical ? T.height : T.width);
        // At length 200 and pitch 10, lamp 0 starts at 0 when flipped and at 190 when not.
        along = isFlipped ? lamp * pa : S - pa * (lamp + 1);
        double r = hasRange ? normalized(0.0) : -1e-4;
        // If zero lies inside the range, all lamps are shifted so that the zero lamp is centred on
        // it. At length 206 with 21 lamps and pitch 10, lamp 10 moves from 96 to 98, the start
        // that updateLamps worked out for the centre lamp.
        if (zeroBase && r > kEpsilon && r < 1.0 - kEpsilon) {
            int32_t w = (int32_t)std::floor(lampCount * r);
            int32_t E = nearestTenth((1.0 - zeroPos) * (isVertical ? T.height : T.width));
            along = along + E - (isFlipped ? w * pa : S - pa * (w + 1)) - pa / 2;
        }
    }
    // Drawing on the window needs the view's origin and the half column of margin. renderBarImage
    // asks for positions without them, since its bitmap starts at 0.
    if (absolute) {
        cross += nearest(isVertical ? T.x : T.y);
        along += nearest(isVertical ? T.y : T.x);
        if (isHalfLampMargin)
            cross -= pc / 2;
    }
    return isVertical ? PixelPoint{cross, along} : PixelPoint{along, cross};
}

// Appends one draw item for the lamps first to last at one brightness. An empty run is ignored, so
// callers can pass the bounds they computed without testing them. Lamps outside the bar, such as
// -1, are allowed too.
void CLevelMeter::addLampRun(int32_t column, int32_t first, int32_t last, double intensity)
{
    if (first > last)
        return;
    const ViewRect& T = viewArea->totalRect;
    // The rectangle starts at the lamp with the smallest coordinate: the first one on a flipped
    // bar, the last one otherwise.
    PixelPoint p = getLampPosition(column, isFlipped ? first : last, true);
    double n = last - first + 1;
    ViewRect rect{p.x - T.x, p.y - T.y, isVertical ? T.width : cellWidth * n, isVertical ? cellHeight * n : T.height};
    int32_t m = isDensityMode ? partialLamp : 0;
    if (m > 0 && rect.width >= 0.00001 && rect.height >= 0.00001) {
        // In density mode the cut lamp at the far end is left out, by cutting the rectangle with
        // the view less those pixels. If nothing remains, the rectangle becomes empty and the item
        // shows nothing.
        ViewRect box = isVertical ? ViewRect{0, isFlipped ? 0.0 : (double)m, T.width, T.height - m}
                                  : ViewRect{isFlipped ? 0.0 : (double)m, 0, T.width - m, T.height};
        if (box.width < 0.00001 || box.height < 0.00001) {
            rect = ViewRect{0, 0, 0, 0};
        } else {
            double x0 = std::max(rect.x, box.x), y0 = std::max(rect.y, box.y);
            double x1 = std::min(rect.x + rect.width, box.x + box.width);
            double y1 = std::min(rect.y + rect.height, box.y + box.height);
            rect = ViewRect{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
        }
    }
    // An unlit lamp still shows at 0.1, and full light is 1. In a disabled tree both are
    // quartered, to 0.025 and 0.25.
    double opacity = clamp01(0.9 * intensity + 0.1) * (isDisabledInTree() ? 0.25 : 1.0);
    colorTable->resolve();
    // The image is placed at the start of the column, not at the run. The item's rectangle is the
    // clip, so exactly the lamps of this run appear in their own colours.
    PixelPoint q = getLampPosition(column, -999, true);
    int32_t variant = column < columnWideFlags.getCount() ? columnWideFlags[column] : 0;
    MeterDrawItem item;
    item.opacity = opacity;
    item.rect = rect;
    item.color = colorTable->disabledColor;
    item.imagePos = q;
    item.image = barImages[variant & 1];
    item.isOwnClip = true;
    drawItems.append(item);
}

void CLevelMeter::addThresholdMark(int32_t column)
{
    auto* node = thresholds.find(column);
    CRuler* ruler = rulerScale.resolve();
    if (!node || !ruler)
        return;
    const ViewRect& T = viewArea->totalRect;
    double c = ruler->mapValueToCoord(node->value, false, true);
    PixelPoint p = getLampPosition(column, 0, true);
    int32_t variant = column < columnWideFlags.getCount() ? columnWideFlags[column] & 1 : 0;
    const CImageLayer* image = lampTiles[variant];
    MeterDrawItem item;
    // A line two pixels thick across the column. The tile is used only for its width or height,
    // and the item is given no image, so that paint fills the rectangle instead.
    item.rect = isVertical ? ViewRect{p.x - T.x, c, (double)image->width, 2.0}
                           : ViewRect{c, p.y - T.y, 2.0, (double)image->height};
    item.color = colorTable->getColor(2);
    item.isOwnClip = true;
    drawItems.append(item);
}

void CLevelMeter::addPeakMark(int32_t column, double value)
{
    CRuler* ruler = rulerScale.resolve();
    int32_t pa = pitchAlong();
    if (!ruler || pa <= 0)
        return;
    const ViewRect& T = viewArea->totalRect;
    double c = ruler->mapValueToCoord(value, !(isFlipped || zeroBase), false);
    double L;
    if (zeroBase) {
        double c0 = ruler->mapValueToCoord(0.0, false, false);
        double z = std::floor(lampCount * zeroPos);
        L = isFlipped ? z - (c0 - c) / pa : z + (c0 - c) / pa;
    } else {
        // The coordinate becomes a lamp position with a fraction, by the same formulas as in
        // addLampSpan, so that the mark and the bar agree.
        L = c / pa - 0.4;
    }
    if (!std::isfinite(L))
        return;
    L = std::clamp(L, -1.0, (double)lampCount + 1.0);
    int32_t n = (int32_t)std::floor(L);
    double f = L - n;
    PixelPoint p1 = getLampPosition(column, n, true);
    PixelPoint p2 = getLampPosition(column, n + 1, true);
    int32_t x = p1.x, y = p1.y;
    if (isVertical) {
        // The mark glides between two lamps: at position 5.3 it lies 30 percent of the way from
        // lamp 5 to lamp 6. The next line keeps the whole tile within the view at the bar's far
        // end.
        y = nearestTenth(p1.y * (1.0 - f) + p2.y * f);
        y = isFlipped ? std::min(y, nearestTenth(T.y - cellHeight + T.height)) : std::max(y, nearestTenth(T.y));
    } else {
        x = nearestTenth(p1.x * (1.0 - f) + p2.x * f);
        x = isFlipped ? std::min(x, nearestTenth(T.x - cellWidth + T.width)) : std::max(x, nearestTenth(T.x));
    }
    double t = normalized(value);
    // The difference is tested as well, so a peak exactly on the red limit counts as red despite
    // rounding.
    bool red = t > redPos || std::fabs(t - redPos) <= kEpsilon;
    int32_t variant = column < columnWideFlags.getCount() ? columnWideFlags[column] & 1 : 0;
    MeterDrawItem item;
    item.color = colorTable->getColor(red ? 1 : 0);
    item.imagePos = PixelPoint{x, y};
    item.image = lampTiles[variant];
    // The mark is an image of one lamp at its own place, so the content region is enough as its
    // clip.
    item.isOwnClip = false;
    drawItems.append(item);
}

// Lights the lamps between the base of the bar and the level e, with partly lit lamps at the two
// ends, and leaves the rest dim. Without a ruler or a usable position the whole bar is drawn
// unlit.
void CLevelMeter::addLampSpan(int32_t column, double e)
{
    CRuler* ruler = rulerScale.resolve();
    int32_t P = pitchAlong();
    int32_t n = lampCount;
    if (!ruler || P <= 0) {
        addLampRun(column, -1, n, 0.0);
        return;
    }
    // The bar grows from zero on a zero base and otherwise from the end that normalized maps to 0:
    // the minimum, or the maximum when inverted. A level at or below that end is its own base, so
    // the lit part has no length.
    double b0 = e;
    if (zeroBase)
        b0 = 0.0;
    else if (hasRange && normalized(e) > 0.0)
        b0 = inverted ? scaleMin + scaleRange : scaleMin;
    bool invert = !(isFlipped || zeroBase);
    double s1, s2;
    if (zeroBase) {
        double z = ruler->mapValueToCoord(0.0, false, false);
        double f0 = std::floor(n * zeroPos);
        s1 = (z - ruler->mapValueToCoord(e, invert, false)) / P;
        s2 = (z - ruler->mapValueToCoord(b0, invert, false)) / P;
        if (isFlipped) {
            s1 = -s1;
            s2 = -s2;
        }
        s1 += f0;
        s2 += f0;
    } else {
        s1 = ruler->mapValueToCoord(e, invert, false) / P - 0.4;
        s2 = ruler->mapValueToCoord(b0, invert, false) / P - 0.4;
    }
    double lo = s1, hi = s2;
    if (std::fabs(s1 - s2) > kTiny && s1 > s2)
        std::swap(lo, hi);
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        addLampRun(column, -1, n, 0.0);
        return;
    }
    // Levels far outside the range light nothing more than the whole bar.
    lo = std::clamp(lo, -2.0, n + 2.0);
    hi = std::clamp(hi, -2.0, n + 2.0);
    int32_t t = (int32_t)std::floor(lo);
    int32_t v = (int32_t)std::floor(hi);
    // Five runs cover the bar without overlap. For lo at -0.4 and hi at 5.3, the first run is
    // empty, lamp -1 lies outside, lamps 0 to 5 are fully lit, lamp 6 gets 0.3 and the rest stay
    // dim.
    addLampRun(column, 0, t - 1, 0.0);
    addLampRun(column, t, t, 1.0 - (lo - t));
    addLampRun(column, t + 1, v, 1.0);
    addLampRun(column, v + 1, v + 1, hi - v);
    addLampRun(column, v + 2, n - 1, 0.0);
}

void CLevelMeter::addDensityRuns(int32_t column, int32_t histogram)
{
    // Nothing may have been counted for this column yet. An empty histogram reads as 0 throughout,
    // which gives a single dim run over the whole bar.
    while (densityHistograms.getCount() <= histogram)
        densityHistograms.append(new DensityHistogram());
    const DensityHistogram& bins = *densityHistograms[histogram];
    int32_t n = lampCount;
    int32_t runFirst = -1;
    double runValue = 0.0;
    for (int32_t k = 0; k <= n; ++k) {
        double value = clamp01(k < bins.getCount() ? bins[k] : 0.0);
        // Neighbouring lamps of nearly equal brightness share one draw item. Each is compared with
        // the first lamp of its run, so a slow slope cannot drift unnoticed. With bins 0, 0, 1, 1,
        // 0 there are three runs: up to lamp 1, lamps 2 to 3, and from lamp 4 on.
        if (std::fabs(value - runValue) > 0.001) {
            addLampRun(column, runFirst, k - 1, runValue);
            runFirst = k;
            runValue = value;
        }
    }
    addLampRun(column, runFirst, n, runValue);
}

// Makes the whole list again for each pass. In each column the bar comes first, then the peak,
// then the threshold; paint keeps this order, so the marks lie on top of the lamps.
void CLevelMeter::buildDrawItems()
{
    drawItems.resize(0);
    int32_t n = lampCount;
    // A minimal meter counts one column even without listeners, so both tests are needed before
    // listeners[0] is read.
    if (getColumnCount() == 0 || listeners.getCount() == 0)
        return;
    CLevelMeterListener* L = listeners[0];
    if (isMinimal) {
        if (activeChannelCount == 0)
            addLampRun(0, -1, n, 0.0);
        else if (isDensityMode)
            addDensityRuns(0, 0);
        else
            addLampSpan(0, summaryLevel.value);
        if (activeChannelCount > 0 && isPeakShown)
            addPeakMark(0, summaryPeak.value);
        if (thresholdBridgeSet)
            addThresholdMark(0);
        return;
    }
    int32_t columns = getColumnCount();
    for (int32_t i = 0; i < columns; ++i) {
        auto active = [&](int32_t c) {
            return multibandDisplay ? CLevelMeterListener::isAllActive(L->bandActivity, c, &L->channelActivity)
                                    : CLevelMeterListener::isAllActive(L->channelActivity, c, &L->bandActivity);
        };
        auto groupOf = [&](int32_t c) { return c < L->groupPerChannel.getCount() ? L->groupPerChannel[c] : -1; };
        int32_t s = -1;
        if (active(i)) {
            s = i;
        } else {
            // An inactive column shows the first active column before it; for channels, that one
            // must also be in the same group. With channels 0 and 1 in one group and only 0
            // active, both columns show channel 0. If none is found, s stays -1 and the bar is
            // dim.
            for (int32_t k = 0; k < i && s < 0; ++k)
                if (active(k) && (multibandDisplay || groupOf(k) == groupOf(i)))
                    s = k;
        }
        double level = -400.0;
        bool isActive = false;
        if (s >= 0) {
            if (!multibandDisplay) {
                int32_t count = L->getChannelCount();
                // The level array can hold several entries per channel, and the first of each set
                // is read. With 8 entries for 2 channels, the factor is 4 and channel 1 reads
                // entry 4.
                int32_t factor = count == 0 ? 1 : L->channelLevels.getCount() / count;
                int32_t index = s * factor;
                level = index < L->channelLevels.getCount() ? L->channelLevels[index].value : -400.0;
                isActive = true;
            } else if (s < L->getBandCount()) {
                level = L->bandLevels[s];
                if (!rawData)
                    level = levelToDb(level).value;
                isActive = true;
            }
        }
        if (!isActive || s == -1)
            addLampRun(i, -1, n, 0.0);
        else if (isDensityMode)
            addDensityRuns(i, s);
        else
            addLampSpan(i, level);
        if (s != -1 && isPeakShown) {
            double peak;
            if (!multibandDisplay)
                peak = s < L->channelPeaks.getCount() ? L->channelPeaks[s].value : -400.0;
            else
                peak = levelToDb(s < L->bandPeaks.getCount() ? L->bandPeaks[s] : 1.0).value;
            addPeakMark(i, peak);
        }
        if (thresholdBridgeSet)
            addThresholdMark(i);
    }
}

// Brings colours and geometry up to date before the list is made, because the items point to the
// bar images and use the lamp count. Errors can only be logged here, as the result is just yes or
// no.
bool CLevelMeter::isDrawable()
{
    if (rootCView && rootCView->colorTable) {
        rootCView->colorTable->resolve();
        // The colours are looked up again only when the root table was resolved after the last
        // look; otherwise the bar images would be drawn anew in every pass.
        if (rootCView->colorTable->resolvedAt > colorTableTime) {
            colorTableTime = rootCView->colorTable->resolvedAt;
            logAndDropError(updateColors());
        }
    }
    if (changed) {
        changed = false;
        logAndDropError(rebuildGeometry());
    }
    // Without a range, columns or a tile size, there are no valid positions, so no list is made.
    if (!minMax.resolve() || !hasRange || columnWideFlags.getCount() == 0 || cellWidth == 0 || cellHeight == 0)
        return false;
    buildDrawItems();
    return true;
}

void CLevelMeter::paint()
{
    for (const MeterDrawItem& item : drawItems) {
        int32_t slot = item.isOwnClip ? clipSlot : contentClipRegion;
        // All items with a clip of their own share one slot, so its rectangle has to be set right
        // before each of them is drawn.
        if (item.isOwnClip)
            setClipRegionRect(clipSlot, item.rect);
        if (item.image)
            drawColoredImage(*item.image, item.imagePos, slot, item.color, item.opacity, false, false);
        else
            fillClipRegion(slot, item.color, 255);
    }
}

// ---- mouse forwarding -----------------------------------------------------------------------------

CKnob* CLevelMeter::getTargetKnob()
{
    // Mouse events are forwarded only while the meter has a threshold and names a knob. In any
    // other case, or if the object found is not a CKnob, the result is null and forwardMouse does
    // nothing.
    if (thresholds.isEmpty())
        return nullptr;
    const CString& target = getAttrString(CString("target-knob"));
    if (target.isEmpty())
        return nullptr;
    CString path(target);
    path.append(CString(".knob-base"));
    return dynamic_cast<CKnob*>(findObject(path));
}

void CLevelMeter::placeCursorOnThreshold()
{
    auto* node = thresholds.find(thresholdChannel);
    CRuler* ruler = rulerScale.resolve();
    if (!node || !ruler)
        return;
    double c = ruler->mapValueToCoord(node->value, false, false);
    auto* renderer = dynamic_cast<CWindowRenderer*>(findWindow());
    if (!renderer || !renderer->isWindowOpen)
        return;
    // The window may have moved since its position was last read, and the cursor is placed in
    // screen coordinates, so the position is refreshed first.
    logAndDropError(renderer->updateActualPosition());
    ViewPoint p = getCursorPos();
    // Only the coordinate along the bar changes; across it, the pointer stays where the user has
    // it.
    if (isVertical)
        p.y = viewArea->totalRect.y + c + renderer->actualY;
    else
        p.x = viewArea->totalRect.x + c + renderer->actualX;
    setCursorPos(p.x, p.y, true);
}

// Runs a mouse event on the target knob. An error is returned with the caller's own line, and the
// cursor is then left alone.
CError* CLevelMeter::forwardMouse(const char* event, CEventParams* params, int32_t line, bool placeCursor)
{
    CKnob* knob = getTargetKnob();
    if (!knob)
        return nullptr;
    CError* e = params ? knob->runEvent(CString(event), *params) : knob->runEvent(CString(event));
    if (e)
        return makeError(e, kFile, line, getFullName(), emptyString);
    if (placeCursor)
        placeCursorOnThreshold();
    return nullptr;
}

CError* CLevelMeter::onMouseEnter()
{
    return forwardMouse("mouse-enter", nullptr, 200, false);
}

CError* CLevelMeter::onMouseExit()
{
    return forwardMouse("mouse-exit", nullptr, 212, false);
}

CError* CLevelMeter::onMouseMove(CEventParams& params)
{
    // The knob gets the meter's thresholdInverse with each move. The parameter is added only if
    // there is a knob to read it.
    if (getTargetKnob())
        params.at(CString("is-from-level-meter-and-inverse")).setInt(thresholdInverse ? 1 : 0);
    return forwardMouse("mouse-move", &params, 226, false);
}

CError* CLevelMeter::onMousePress(CEventParams& params)
{
    if (getTargetKnob())
        params.at(CString("is-from-level-meter")).setInt(1);
    return forwardMouse("mouse-press", &params, 240, false);
}

CError* CLevelMeter::onMousePressR(CEventParams& params)
{
    if (getTargetKnob())
        params.at(CString("is-from-level-meter")).setInt(1);
    return forwardMouse("mouse-press-r", &params, 254, false);
}

CError* CLevelMeter::onMouseRelease(CEventParams& params)
{
    // On release, the knob handles the event first, and then the pointer jumps to the threshold
    // mark, where the value now lies.
    return forwardMouse("mouse-release", &params, 266, true);
}

CError* CLevelMeter::onMouseReleaseR(CEventParams& params)
{
    return forwardMouse("mouse-release-r", &params, 280, true);
}

CError* CLevelMeter::onMouseWheel(CEventParams& params)
{
    return forwardMouse("mouse-wheel", &params, 294, false);
}

CError* CLevelMeter::onMouseXbuttonRelease(CEventParams& params)
{
    return forwardMouse("mouse-xbutton-release", &params, 306, false);
}

} // namespace tmb
