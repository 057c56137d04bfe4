#pragma once

// The model of the control surface: a view whose points, grouped in layers,
// lie on a normalised plane and picture elements of UI parameters. It keeps
// the layer records (filled by the layer objects, CControlSurfaceLayer), maps
// parameter values onto the plane through the layers' min/max ranges, keeps
// the selection and the hover state, tests hits against the drawn boxes and
// segments, and writes changed points back to their parameters in batches
// inside one undo group per gesture. The event handling and the drawing are
// the derived classes' (CControlSurfaceEvents.h); the surface draws no
// read-out text but publishes "curpos-" attributes.
//
// User-interface thread only; nothing is locked. The surface owns its layer
// records, boxes and segments; the UI parameters belong to the layer objects.

#include "Core/CTarget.h"
#include "UI/CUIParam.h"
#include "UI/CUIUndoGroup.h"
#include "UI/CDragInfo.h"
#include "UI/CView.h"
#include "UI/Controls/CControlSurfaceSweep.h"
#include "UI/Controls/ControlSurfaceStructs.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tmb {

class CAudioInterfaceClient;
class CGlobalSettings;
class CRuler;
class CSpectrumContainer;
class CValueList;

class CControlSurfaceBase : public CView, public CControlSurfaceStructs {
public:
    // The most points a layer shows, whatever a count parameter or a point
    // file asks for.
    static constexpr int32_t kMaxLayerPoints = 999;

    // ---- layers and points -----------------------------------------------------
    std::vector<ControlSurfaceLayerData*> layers; // owned
    RefArray selection;
    RefArray groupSelection;
    RefArray segmentEnds;
    std::vector<ControlPointBox*> pointBoxes;     // owned, drawing order
    std::vector<ControlSegment*> segments;        // owned
    std::vector<AutoBandType> autoBandTypes;

    // ---- collaborators --------------------------------------------------------------
    CUIUndoGroup undoGroup;
    CDragInfo dragInfo;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CTarget<CGlobalSettings*> globalSettings;
    CTarget<CObject*> colorSwatch;
    CTarget<CObject*> autoScrollTimer;
    CTarget<CObject*> unholdTimer;
    CTarget<CObject*> updateTimer;
    std::vector<CTarget<CRuler*>*> rulers;        // owned
    std::vector<CTarget<CView*>*> pointNumberLabels; // owned, one per point box at most
    std::vector<CTarget<CView*>*> hairlineViews;     // owned, one per slider
    CTarget<CView*> altValueView;                 // "scroller-base-view-y-alt"
    CTarget<CSpectrumContainer*> spectrumContainer; // "spectrum-container"
    CControlSurfaceSweep sweep;

    // ---- group selection store ------------------------------------------------------
    CString groupKey;
    CString storedGroupKey;
    std::map<std::string, RefArray> savedSelections;
    std::map<std::string, RefArray> savedGroupSelections;

    // ---- settings read at init ------------------------------------------------------
    double freehandThreshold = 0.0;
    bool isDblclickAddPoint = false;
    bool isDrawSegments = false;
    bool isExportX = false;
    bool isExportY = false;
    bool isExportBw = false;
    bool isFreehandModeAllowed = false;
    bool isGainShown = false;
    bool isSelectionAreaEnabled = false;
    bool isSimpleXYIgnoreMinMax = false;
    bool isSimpleXYParamMode = false;
    bool isZoomingEnabled = false;
    bool isShowHairlines = false;
    int32_t maxPointNumberShown = 0;
    int32_t maxPointNumberShownGroups = 0;

    // ---- state -------------------------------------------------------------------------
    int32_t currentLayer = 0;
    ControlPointRef bandSelection;
    ControlPointRef pendingSelection;
    ControlPointRef currentPoint;
    ControlPointRef hoverPoint;
    ControlPointRef hoverSlider;
    ControlPointRef lastAddedPoint;
    RefArray highlightedPoints;
    int32_t hoverSegment = -1;
    int32_t selectedSegment = -1;
    int32_t draggedSegment = -1;
    double segmentPosition = 0.0;
    double selectionArea[4] = {0.0, 0.0, 0.0, 0.0};
    bool needsRefresh = false;
    bool isDirectXY = false;
    bool isSimpleXYChanged = false;
    bool isCursorOutside = true;
    bool isShadowHidden = true;
    bool isCrosshairShown = false;
    bool isSliderMode = false;
    bool isSliderRedrawPending = false;
    bool isLayoutDirty = false;
    bool isDragStarted = false;
    bool isRightButtonDown = false;
    bool isAreaSelecting = false;
    bool isZoomSelecting = false;
    bool isFreehandDrawing = false;
    bool isBandwidthDragging = false;
    bool isPointPopupOpen = false;

    // Plot rectangle in view pixels (width and height at least 0.001).
    double plotLeft = 0.0;
    double plotTop = 0.0;
    double plotWidth = 0.0;
    double plotHeight = 0.0;

    // Slider layout (slider mode), at most kMaxSliders.
    int32_t sliderCount = 0;
    SliderRect sliderRects[kMaxSliders];
    SliderDraw sliderDraw[kMaxSliders];
    std::vector<SliderState> sliderStates;
    int32_t lastLayoutVertical = 0;

    // Clip-region slots.
    int32_t selectionAreaSlot = 0;
    int32_t crosshairSlotH = 0;
    int32_t crosshairSlotV = 0;
    int32_t anchorLineSlot = 0;

    // Commit batches.
    std::vector<PendingPointChange> pendingChanges;
    std::set<int32_t> touchedLayers;
    std::map<int32_t, std::set<int32_t>> touchedPoints;
    std::vector<std::pair<double, double>> dragStartPositions;

    CControlSurfaceBase() = default;
    ~CControlSurfaceBase() override;
    // Ends an open gesture's undo step while the layers' parameters still exist.
    void done() override;

    // ---- CObject -------------------------------------------------------------------------
    CError* init() override;
    CError* initChilds() override;
    // Hooks of the view class: ask the auto-scroll timer to follow the
    // points; rebuild boxes, segments and sliders.
    virtual void requestAutoScroll() {}
    virtual CError* updatePointViews() { return nullptr; }

    // An integer as the surface's attribute lists write them: an optional
    // "-", then hexadecimal digits after "0x", "0X", "#" or "$", else
    // decimal digits. False for anything else, the empty text included.
    static bool parseListInteger(const CString& text, int32_t& out);
    // The value list of a layer's filter types, or none.
    CValueList* filterModeList(const ControlSurfaceLayerData* d) const;
    // Sets a point's filter type as an undo step of its own.
    void writeFilterMode(ControlSurfaceLayerData* d, int32_t point, int32_t mode);

    // ---- layers (model) -----------------------------------------------------------------
    int32_t addLayer(const CString& name);
    int32_t findLayerByName(const CString& name) const;
    int32_t getLayerCount() const { return (int32_t)layers.size(); }
    ControlSurfaceLayerData* layerAt(int32_t layer) const
    {
        return layer >= 0 && layer < (int32_t)layers.size() ? layers[(size_t)layer] : nullptr;
    }
    ControlPoint* getPoint(const ControlPointRef& ref);
    // A reference that names an existing point (layer in range, point below the count).
    bool isExistingPoint(const ControlPointRef& ref) const;
    void checkLayerActivity(int32_t layer);
    void markLayerInactive(int32_t layer);
    void setLayerColorSwatch(int32_t layer, CObject* swatch);
    void setLayerFreeformDistance(int32_t layer, double value);
    void setLayerFreeformPointCount(int32_t layer, int32_t value);
    void setLayerDragSegments(int32_t layer, bool value);
    void setLayerEditable(int32_t layer, bool value);
    void setLayerSorted(int32_t layer, bool value);
    void setLayerVertical(int32_t layer, bool value);
    void setLayerVisible(int32_t layer, bool value);
    void setLayerPoints(int32_t layer, const PointArray& points);
    void storeGroupSelection();

    // ---- values and parameters -----------------------------------------------------------
    double mapParamToView(bool yAxis, int32_t layer, double value, bool toParameter);
    int32_t getLayerGroup(int32_t layer) const;
    CError* getPointCount(int32_t layer, int32_t& count, int32_t& maximum, int32_t group);
    CError* setLayerPointCount(int32_t layer, int32_t count);
    CError* handleLayerUIParam(int32_t layer, CUIParam* param, int32_t first, int32_t count);
    void refreshLayer(int32_t layer);

    // ---- selection and hit tests ------------------------------------------------------------
    bool isElementSelected(CUIParam* param, int32_t element) const;
    void clearSelection(bool publish);
    void addToSelection(const ControlPointRef& ref, bool asGroup);
    CError* selectPointAt(double x, double y, bool toggle, bool editableOnly);
    void publishSelectedPoint(const ControlPointRef& ref);
    CError* selectNeighbourPoint(int32_t direction);
    int32_t hitTestPoint(double x, double y, bool editableOnly, bool xOnly) const;
    bool hitTestSelectedPoint(double x, double y) const;
    int32_t hitTestSegment(double x, double y, bool editableOnly);
    double projectOnSegment(double x, double y, int32_t segment, double* outPoint);
    void updateHoverPoint(double x, double y);
    bool isInSelectionArea(double x, double y) const;
    void sortLayerPoints(int32_t layer);
    void refreshChangedSliders();
    bool isSelected(const ControlPointRef& ref) const;

    // ---- commits --------------------------------------------------------------------------
    void markLayerTouched(const ControlPointRef& ref);
    CError* commitPointChanges();
    void holdParamNotifications();

    // ---- simple-XY mode -------------------------------------------------------------------
    // Re-reads the pairs of the layer's XY parameter in ascending x order
    // (with an extra pair, in parameter values, when given), remaps the
    // point references and writes the pairs back when the order changed.
    CError* readSimpleXYPoints(int32_t layer, bool enabled, int32_t group, const double* extra);
    CError* ensureSimpleXYPoint(const ControlPointRef& ref);

    // ---- editing operations ------------------------------------------------------------
    // x and y in view pixels; group -1 is the parameters' own group.
    CError* addPoint(int32_t layer, double x, double y, bool fromSweep, int32_t group);
    CError* removePoint(const ControlPointRef& ref, bool onlySweepMode, int32_t group);
    void togglePointFilterType(const ControlPointRef& ref, bool keepWhenActive, bool submit);
    CError* updateCurrentGraphPoint(bool force);
    CError* openPointPopup(double x, double y);
    // The filter type "add-band-auto-types" gives a position of the layer
    // (normalised, view side); 0 outside every range.
    int32_t autoBandTypeAt(int32_t layer, double x);
    void resetPointAt(double x, double y, bool withLinked);
    CError* toggleFreeformDrawing(int32_t layer, bool on);
    CString getPointLabelText(const ControlPointRef& ref);
    CError* startUnholdTimer();
    CError* stopUnholdTimer();
    CError* updateCursorReadout();
    // The level difference of the spectrum container's two curves at the
    // pointer's column: "curpos-db-delta" and "curpos-db-delta-opacity".
    CError* updateDbDeltaReadout();
    CError* selectReadoutBand(const ControlPointRef& ref);
    bool isReadoutSuppressed();
    bool getCurrentPointValue(double& x, double& y);
    // The note nearest a frequency in hertz ("A4", "C#5") and the distance
    // from it in cents ("-23"); both empty for a frequency that is not a
    // positive finite number.
    static void describeNote(double frequency, CString& note, CString& cents);

    // ---- view helpers ---------------------------------------------------------------------
    // Asks the next layout pass to rebuild and repaint the surface.
    void requestViewAreaUpdate();
    void clearHoverState();

protected:
    using ParamValueMap = std::map<CUIParam*, std::map<int32_t, UIParamValues>>;
    void collectPointValues(int32_t layer, int32_t point, ParamValueMap& values, std::set<int32_t>& reread);
    CError* pass(CError* err, int32_t line) const;
    bool passesEditableFilter(const ControlPointRef& ref) const;
    void releaseTimer(CTarget<CObject*>& timer);
};

} // namespace tmb
