#pragma once

// Drag tracking: turns the pointer's movement between a press and a release
// into a value a control can use. It measures the movement from one mouse
// event to the next, scales it in fine mode, accumulates it, holds it inside
// limits (range or clamp), can lock an axis, follow another drag, hide the
// cursor during the drag and put it back, and keep an endless drag going by
// warping the cursor. Controls embed one and drive it from their handlers.

#include "Core/CTarget.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"

namespace tmb {

class CGlobalSettings;
class CView;

class CDragInfo : public CCheckedObject, public CHIDInfoUpdateHandler {
public:
    bool hasMinX = false;
    bool hasMinY = false;
    bool hasMaxX = false;
    bool hasMaxY = false;
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    CTarget<CGlobalSettings*> globalSettings;
    bool isRangeMode = false;
    bool isLockedX = false;
    bool isLockedY = false;
    bool hidesCursor = false;
    bool restoresCursor = false;
    bool isActive = false;
    bool isVertical = false;
    double lastX = 0.0;
    double lastY = 0.0;
    double deltaX = 0.0;
    double deltaY = 0.0;
    CDragInfo* leader = nullptr;
    double startX = 0.0;
    double startY = 0.0;
    CView* view = nullptr;
    double valueX = 0.0;
    double valueY = 0.0;
    double totalX = 0.0;
    double totalY = 0.0;
    double lockedX = 0.0;
    double lockedY = 0.0;
    // The shared window state whose handler list holds this drag; it clears
    // this when it goes first.
    CWindowSharedData* registeredIn = nullptr;

    CDragInfo() = default;
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    CError* begin(CView* dragged, CDragInfo* leaderDrag, bool vertical, bool hideCursor, bool restoreCursor);
    void update(bool fine);
    void end();
    void keepCursorInView(bool toStart);
    void setRange(double min, double max);
    void setLimitAtCurrent();
    void setOverlapLimits(const ViewRect& a, const ViewRect& b);
    double distanceFromStart();
    void centerCursorOnRect(const ViewRect& rect);
    void onHIDInfoUpdate() override;

private:
    CWindowSharedData* shared() const;
    bool isTabletMode();
    double frameX() const;
    double frameY() const;
    void updateAxis(double& value, double& delta, double total, bool hasMin, double min, bool hasMax, double max,
                    bool locked, double held);
};

} // namespace tmb
