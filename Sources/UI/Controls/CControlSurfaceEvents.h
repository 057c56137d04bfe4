#pragma once

// "ui:control-surface": the point-editing surface. The class chain is
// CControlSurface : CControlSurfaceVisual : CControlSurfaceEvents :
// CControlSurfaceBase (the model, CControlSurfaceBase.h).
//   - CControlSurfaceEvents: the registered attributes and commands and the
//     pointer gestures (select, drag, rubber band, zoom and pan, bandwidth
//     drag, wheel, double-click reset), the point-file commands and the
//     auto-scroll of scrolled surfaces (CControlSurfaceEvents.cpp);
//   - CControlSurfaceVisual: the plot rectangle, the layout of point boxes,
//     segments and sliders, and the painting (CControlSurfaceVisual.cpp);
//   - CControlSurface: the factory's class.
// In slider mode every point of an editable layer is the knob of a slider
// whose bar spans the plot; the global settings window shows three such
// sliders for its precision settings.
//
// User-interface thread only; no locks.

#include "UI/Controls/CControlSurfaceBase.h"

namespace tmb {

class CTextView;

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
    // ---- gesture state -----------------------------------------------------------
    bool isButtonDown = false;
    bool isShiftAtPress = false;
    bool isPointDrag = false;
    bool isResetByDoubleClick = false;
    bool hadSelectionAtPress = false;
    bool isAutoScrollPending = false;
    double freehandLastPosition[2] = {0.0, 0.0};
    double freehandLength = 0.0;
    double grabOffset[2] = {0.0, 0.0};
    double pressPosition[2] = {0.0, 0.0};
    double selectionAreaEnd[2] = {0.0, 0.0};
    double zoomStart[2] = {0.0, 0.0};
    double autoScrollTarget[2] = {0.0, 0.0};
    RefArray selectionAtPress;
    RefArray selectionBeforePress;
    ControlPointRef bandSelectionAtPress;
    CDragInfo bandwidthDragInfo;
    std::vector<double> bandwidthStartValues;
    std::vector<CUIParam*> freehandUndoParams;
    CTarget<CView*> scrollerBaseViewX;
    CTarget<CView*> scrollerBaseViewY;
    CTarget<CTextView*> zoomInLabel;

    CControlSurfaceEvents() = default;
    ~CControlSurfaceEvents() override;

    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* initChilds() override;

    // ---- pointer -----------------------------------------------------------------------
    CError* onMousePress(CEventParams& params) override;
    CError* onMouseMove(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onMousePressR(CEventParams& params) override;
    CError* onMouseReleaseR(CEventParams& params) override;
    CError* onMouseWheel(CEventParams& params) override;
    CError* onMouseXbuttonRelease(CEventParams& params) override;
    CError* onMouseEnter() override;
    CError* onPopupResult(CEventParams& params) override;
    CError* onMouseExit() override;
    void requestAutoScroll() override;

    // ---- registered attributes and commands ----------------------------------------------
    virtual CError* attrIsCrosshairShown(CAttrValue& value);
    virtual CError* attrIsSliderMode(CAttrValue& value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
    virtual CError* attrUpdateFps(CAttrValue& value);
    virtual CError* onAutoScrollTimer();
    virtual CError* onCopyGroup(CEventParams& params);
    virtual CError* onCsvLoad();
    virtual CError* onCsvSave();
    virtual CError* onDisableFreeformDrawing();
    virtual CError* onMinMaxUpdate(CEventParams& params);
    virtual CError* onPerformCsvLoad(CEventParams& params);
    virtual CError* onPerformCsvSave(CEventParams& params);
    virtual CError* onReset(CEventParams& params);
    virtual CError* onSelNext();
    virtual CError* onSelPrev();
    virtual CError* onToggleFreeformDrawing(CEventParams& params);
    virtual CError* onUnholdTimer();
    virtual CError* onUpdateTimer();

    // ---- gesture steps -------------------------------------------------------------------
    void dragSelectedPoints(bool recordLinkedMoves, bool fine, bool pointerOutside);
    // A dragged point's new position on one axis, held by its neighbours'
    // minimum distance, the plane and the layer's value range.
    double limitAlongAxis(const ControlPointRef& ref, bool yAxis, double v);
    CError* updateSelectionArea(double x, double y);
    CError* applyAutoScroll();
    CError* panView(double dx, double dy);
    CError* resetZoom();
    CError* zoomToRectangle(double x, double y);
    CError* beginBandwidthDrag();
    // Freehand stroke: the start at (x, y) and one step to (x, y); points
    // whose row (or column) the pointer passes take its position. With
    // restore, crossed points of a vertical layer take their stored value.
    void startFreehandStroke(double x, double y, bool restore);
    void applyFreehandStroke(double x, double y, bool restore);

protected:
    CError* passEvents(CError* err, int32_t line) const;
    void listenUpdateTimer(bool on);
    CError* openCsvDialog(bool save);
    // The scroll state of a base view on one axis: offset and ratio.
    static void scrollStateOf(CView* view, bool yAxis, double& offset, double& ratio);
    void applyMarginRule(CView* view, bool yAxis, double fraction, double offset, double& target) const;
};

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
    double selectionCornerImages[4][2] = {};

    bool isDrawable() override;
    void paint() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    CError* updatePointViews() override;

protected:
    // The colour name the layer's (or the surface's) swatch gives an index;
    // false when no swatch answers for the layer.
    bool colorNameOf(int32_t layer, int32_t index, CString& name);
    void setBaseColorName(const CString& name);
    void updateRulerSpans();
    CError* updatePointNumberLabels();
    // Keeps one "hairlines" child (template "hairlines-tag") per slider,
    // centred on its knob, with its two rulers among the surface's rulers.
    CError* updateSliderHairlines();
};

class CControlSurface : public CControlSurfaceVisual {
public:
    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info) { CControlSurfaceEvents::registerAttrs(info); }
};

} // namespace tmb
