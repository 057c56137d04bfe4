#pragma once

// "ui:level-meter": the drawn level meter. Along the view's long axis every
// column (a display channel of the first listener; a band in multiband
// display; one summary column with "is-minimal") shows a bar of lamps in
// zone colours ("zone-yellow", "zone-red" in range units over the "min-max"
// range), optionally a peak mark and a threshold mark. In density mode each
// lamp instead shows how much of the recent time the level spent there
// (decaying to a tenth per "ui-param-peaktime" seconds of stream time).
//
// The lamps are placed with the scale of the "ruler-scale" ruler
// (CRuler::mapValueToCoord), whose span the meter sets to its lamp grid with
// "is-update-ruler-scale"; the channel ruler ("ruler-channels") gets the
// column centres and the routing list's titles. The meter can be a drag
// surface for a knob ("target-knob"): its mouse events go to that knob while
// thresholds are shown.
//
// Drawing is prepared: the lamp tile, the fully lit bar image (two width
// variants each) and the zone colours are rebuilt only when the area, the
// columns, the palette or a zone changes; a render pass only rebuilds a
// short list of draw items (at most five clipped blits of the bar image per
// column in bar mode) from the listeners' current results. Only the meter's
// own area is invalidated when its values change.
//
// User-interface thread only; no locks.

#include "Core/CSmallArray.h"
#include "Core/CTarget.h"
#include "Other/CImageLayer.h"
#include "UI/CLevelMeterBase.h"
#include "UI/Controls/CRuler.h"

#include <cstdint>

namespace tmb {

class CColor;
class CKnob;
class CMinMax;

struct MeterDrawItem {
    double opacity = 1.0;
    ViewRect rect;
    const CColor* color = nullptr;
    PixelPoint imagePos;
    const CImageLayer* image = nullptr;
    bool isOwnClip = false;
};

using DensityHistogram = CSmallArray<double, 4>;

class CLevelMeter : public CLevelMeterBase {
public:
    // ---- fields, in declared order -------------------------------------------------
    CSmallArray<double, 4> columnElapsed;
    CSmallArray<double, 4> columnTimes;
    CSmallArray<double, 4> densityLevels;
    CSmallArray<DensityHistogram*, 4> densityHistograms; // owned
    CSmallArray<MeterDrawItem, 4> drawItems;
    int32_t clipSlot = 0;
    bool isFlipped = false;
    bool isDensityMode = false;
    bool isFlat = false;
    bool isHalfLampMargin = false;
    bool isMinimal = false;
    bool hasRange = false;
    bool isMirroredZones = false;
    bool isPeakShown = false;
    bool isUpdateRulerScale = false;
    bool isVertical = false;
    CImageLayer* lampTiles[2] = {nullptr, nullptr}; // owned
    CSmallArray<int32_t, 8> columnWideFlags;
    CImageLayer* barImages[2] = {nullptr, nullptr}; // owned
    int32_t cellWidth = 0;
    int32_t cellHeight = 0;
    double colorTableTime = 0.0;
    CTarget<CMinMax*> minMax;
    double scaleMin = 0.0;
    double scaleRange = 0.0;
    double zeroPos = 0.0;
    double redPos = 0.0;
    double yellowPos = 0.0;
    int32_t lampCount = 0;
    double peakTime = 0.0;
    int32_t partialLamp = 0;
    CTarget<CRuler*> rulerChannels;
    CTarget<CRuler*> rulerCorrFreqs;
    CTarget<CRuler*> rulerScale;
    CUIParam* peakTimeParam = nullptr;
    CUIParam* zoneRedParam = nullptr;
    CUIParam* zoneYellowParam = nullptr;
    CSmallArray<const CColor*, 4> lampColors;
    double zoneRed = 0.0;
    double zoneYellow = 0.0;

    CLevelMeter() = default;
    ~CLevelMeter() override;

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    bool isDrawable() override;
    void paint() override;

    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CEventParams& params) override;
    CError* onMousePress(CEventParams& params) override;
    CError* onMousePressR(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onMouseReleaseR(CEventParams& params) override;
    CError* onMouseWheel(CEventParams& params) override;
    CError* onMouseXbuttonRelease(CEventParams& params) override;

    virtual CError* attrIsDensityMode(CAttrValue& value);
    virtual CError* attrIsFlat(CAttrValue& value);
    virtual CError* onMinMaxUpdate(CEventParams& params);

    // ---- owner notifications and parameters -----------------------------------------
    CError* onValuesUpdated() override;
    void onBandUpdate(int32_t listenerIndex, int32_t band, double time) override;
    void onChannelUpdate(int32_t listenerIndex, int32_t channel, double time) override;
    void performRegisterUIParam(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t firstElement, int32_t elementCount) override;

    // ---- geometry and drawing ----------------------------------------------------------
    CError* rebuildGeometry();
    CError* updateLamps();
    int32_t computeColumnWidth(double extent, bool secondPass);
    CError* renderLampTile(int32_t width, int32_t pitch, int32_t variant);
    CError* updateColors();
    CError* renderBarImage(int32_t variant);
    CError* updateRulers();
    void buildDrawItems();
    PixelPoint getLampPosition(int32_t column, int32_t lamp, bool absolute) const;
    void addLampRun(int32_t column, int32_t first, int32_t last, double intensity);
    void addPeakMark(int32_t column, double level);
    void addThresholdMark(int32_t column);
    void updateDensity(int32_t column, double level, bool add);
    void updateColumnTime(int32_t column, double time);
    // The normalised position of a value along the range; -1e-4 without one.
    double normalized(double value) const;
    // Columns of the first listener (1 with "is-minimal").
    int32_t getColumnCount() const;

private:
    void refreshRange();
    CKnob* getTargetKnob();
    CError* forwardMouse(const char* event, CEventParams* params, int32_t line, bool placeCursor);
    void placeCursorOnThreshold();
    void addLampSpan(int32_t column, double level);
    void addDensityRuns(int32_t column, int32_t histogram);
    void resetDensity();
    int32_t pitchAlong() const { return isVertical ? cellHeight : cellWidth; }
    int32_t pitchAcross() const { return isVertical ? cellWidth : cellHeight; }
};

} // namespace tmb
