#pragma once

// The records the control surface shares between its model, its event
// handling, its drawing and its layer objects: points, point references,
// layer records, drawn point boxes and segments, queued displacements.
// Plain values, user-interface thread only.

#include "Core/CString.h"
#include "Core/CTarget.h"

#include <cstdint>
#include <vector>

namespace tmb {

class CColor;
class CMinMax;
class CUIParam;

class CControlSurfaceStructs {
public:
    // One point; positions normalised, x to the right, y upwards.
    struct ControlPoint {
        double bw = 0.0;
        int32_t baseNumber = 49; // the character "1"
        int32_t colorIndex = 0;
        int32_t kind = 0;        // 0 point, 3 anchor
        bool isFixedX = false;
        bool isFixedY = false;
        double x = 0.0;
        double y = 0.0;
    };
    static constexpr int32_t kKindPoint = 0;
    static constexpr int32_t kKindAnchor = 3;

    // Names one point; -1 in a field means none.
    struct ControlPointRef {
        int32_t layer = -1;
        int32_t point = -1;
        bool isValid() const { return layer != -1 && point != -1; }
        bool isNone() const { return layer == -1 && point == -1; }
        bool operator==(const ControlPointRef& o) const { return layer == o.layer && point == o.point; }
        bool operator!=(const ControlPointRef& o) const { return !(*this == o); }
    };
    static constexpr ControlPointRef kNoPoint{-1, -1};

    using PointArray = std::vector<ControlPoint>;
    using RefArray = std::vector<ControlPointRef>;

    // The surface's record of one layer.
    struct ControlSurfaceLayerData {
        CTarget<CObject*> colorSwatch;
        ControlPoint templatePoint;
        CString filterModeValueList;
        double freeformDistance = 0.05;
        int32_t freeformPointCount = 60;
        bool isInactive = false;
        bool isDragSegments = false;
        bool isEditable = false;
        bool isFreeformDrawing = false;
        bool isPointsHidden = false;
        bool isSorted = false;
        bool isVertical = false;
        bool isVisible = true;
        CString linkedLayer;
        double minDistance = -1.0;
        CTarget<CMinMax*> minMaxX;
        CTarget<CMinMax*> minMaxY;
        CTarget<CMinMax*> minMaxYAlt;
        CString name;
        int32_t pointCount = 0;
        std::vector<int32_t> sortedOrder;
        CUIParam* paramCount = nullptr;
        CUIParam* paramXY = nullptr;
        CUIParam* paramX = nullptr;
        CUIParam* paramY = nullptr;
        CUIParam* paramBw = nullptr;
        CUIParam* paramDyn = nullptr;
        CUIParam* paramFilterMode = nullptr;
        CUIParam* paramPrevFilterMode = nullptr;
        CUIParam* paramSel = nullptr;
        CUIParam* paramReset = nullptr;
        CUIParam* paramFreeformDrawing = nullptr;
        CUIParam* paramHidePoints = nullptr;
        PointArray points;

        // The record at index, growing the list with copies of the template
        // point when needed; never null. An index below 0 is refused (null).
        ControlPoint* pointAt(int32_t index);
        // The parameter slot of a parameter name ("ui-param-x" ...), or null.
        CUIParam** paramSlot(const CString& name);
    };

    // One drawn point with its hit box (view pixels).
    struct ControlPointBox {
        double centreX = 0.0;
        double centreY = 0.0;
        CString colorName;
        int32_t pixelX = 0;
        int32_t pixelY = 0;
        bool isAnchor = false;
        int32_t imageIndex = 0;
        bool isInside = false;
        ControlPointRef ref;
        double left = 0.0;
        double top = 0.0;
        double width = 0.0;
        double height = 0.0;
        bool contains(double x, double y) const { return x >= left && y >= top && x < left + width && y < top + height; }
    };

    // A line between two consecutive points of a layer; ends in window pixels.
    struct ControlSegment {
        const CColor* color = nullptr;
        ControlPointRef from;
        ControlPointRef to;
        double ends[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    };

    struct AutoBandType {
        int32_t type = 0;
        int32_t low = 0;
        int32_t high = 0;
    };

    // One queued displacement of a point's parameter elements.
    struct PendingPointChange {
        double dx = 0.0;
        double dy = 0.0;
        bool isXChanged = false;
        bool isYChanged = false;
        ControlPointRef ref;
    };

    // A slider's rectangle (view pixels) and point, laid out in slider mode.
    struct SliderRect {
        double left = 0.0;
        double top = 0.0;
        double width = 0.0;
        double height = 0.0;
        ControlPointRef ref;
    };

    // What paint draws per slider.
    struct SliderDraw {
        int32_t imageBase = 0;
        int32_t endX = 0;
        int32_t endY = 0;
        int32_t bodyClipSlot = 0;
        int32_t startX = 0;
        int32_t startY = 0;
        int32_t knobX = 0;
        int32_t knobY = 0;
    };

    // The last drawn state of a slider.
    struct SliderState {
        double x = 0.0;
        double y = 0.0;
        ControlPointRef ref;
        bool isHovered = false;
        bool isSelected = false;
    };

    static constexpr int32_t kMaxSliders = 30;
};

} // namespace tmb
