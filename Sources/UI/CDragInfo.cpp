/*
 * Follows one drag from press to release. begin notes the start point and registers the drag with
 * the window's shared state, update turns each new pointer position into deltas, totals and
 * limited values, and end unregisters and restores the cursor. A drag with a leader copies the
 * leader's last position and deltas, so the leader has to be updated first. Limits must be set
 * after begin, which clears them.
 */
#include "UI/CDragInfo.h"

#include "UI/CGlobalSettings.h"
#include "UI/CView.h"

#include <cmath>

namespace tmb {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

} // namespace

CDragInfo::~CDragInfo()
{
    // Takes the drag off the handler list, which would otherwise keep a pointer to a destroyed
    // object.
    end();
}

// The shared window state is looked up through the view at every use: a
// drag never keeps a pointer to it across events.
CWindowSharedData* CDragInfo::shared() const
{
    return view ? view->getWindowSharedData() : nullptr;
}

bool CDragInfo::isTabletMode()
{
    // The target is resolved only once begin has given it an owner; with no settings the answer is
    // false.
    CGlobalSettings* settings = globalSettings.owner ? globalSettings.resolve() : nullptr;
    return settings && settings->tabletMode;
}

double CDragInfo::frameX() const
{
    CWindowSharedData* s = shared();
    return s ? s->hid.frameX : 0.0;
}

double CDragInfo::frameY() const
{
    CWindowSharedData* s = shared();
    return s ? s->hid.frameY : 0.0;
}

CError* CDragInfo::begin(CView* dragged, CDragInfo* leaderDrag, bool vertical, bool hideCursor, bool restoreCursor)
{
    // A drag begun again leaves the list it was in (perhaps another tree's).
    if (registeredIn) {
        registeredIn->removeHIDHandler(this);
        registeredIn = nullptr;
    }
    leader = leaderDrag;
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    isRangeMode = isLockedX = isLockedY = false;
    deltaX = deltaY = valueX = valueY = totalX = totalY = 0.0;
    view = dragged;
    hidesCursor = hideCursor;
    restoresCursor = restoreCursor;
    isVertical = vertical;
    globalSettings.setup(view, "ui.global-settings", emptyString, nullptr, emptyString);
    globalSettings.isRequired = true;
    // A follower shares its leader's start point, so both measure from the same press.
    if (leader) {
        startX = leader->startX;
        startY = leader->startY;
    } else {
        startX = frameX();
        startY = frameY();
    }
    if (CWindowSharedData* s = shared()) {
        s->addHIDHandler(this);
        registeredIn = s;
    }
    lastX = startX;
    lastY = startY;
    isActive = true;
    return nullptr;
}

// Moves one axis by delta in one of three ways: a locked axis holds its value, range mode compares
// the unlimited total with the limits, and otherwise the value itself is clamped. delta is changed
// too when locked or at a limit in range mode, so that callers and followers see the movement that
// took effect.
void CDragInfo::updateAxis(double& value, double& delta, double total, bool hasMin, double min, bool hasMax,
                           double max, bool locked, double held)
{
    if (locked) {
        delta = 0.0;
        value = held;
        if (!isRangeMode) {
            if (hasMin && value < min)
                value = min;
            if (hasMax && value > max)
                value = max;
        }
        return;
    }
    if (isRangeMode) {
        bool applied = false;
        // With max 10, value 8 and a delta of 4 that brings total to 12, delta becomes 2 and value
        // 10. While total stays above 10, later deltas become 0, so the pointer must first come
        // back over the overshoot.
        if (hasMax && total > max) {
            delta = std::max(0.0, max - value);
            value = max;
            applied = true;
        }
        if (hasMin && total < min) {
            delta = std::min(0.0, min - value);
            value = min;
            applied = true;
        }
        if (!applied)
            value += delta;
        return;
    }
    // Here the overshoot is forgotten: at a max of 10, a delta of 5 leaves the value at 10 and a
    // following -1 gives 9 at once. delta itself is not trimmed.
    value += delta;
    if (hasMin && value < min)
        value = min;
    if (hasMax && value > max)
        value = max;
}

void CDragInfo::update(bool fine)
{
    if (!isActive)
        return;
    // The leader's deltas already carry its fine factor, its lock and its range trimming, so fine
    // has no effect on a follower.
    if (leader) {
        lastX = leader->lastX;
        lastY = leader->lastY;
        deltaX = leader->deltaX;
        deltaY = leader->deltaY;
    } else {
        CGlobalSettings* settings = globalSettings.owner ? globalSettings.resolve() : nullptr;
        double f = fine && settings ? settings->fineFactor : 1.0;
        double x = frameX(), y = frameY();
        deltaX = (x - lastX) * f;
        deltaY = (y - lastY) * f;
        // The last position is stored unscaled, so switching fine mode during the drag causes no
        // jump.
        lastX = x;
        lastY = y;
    }
    totalX += deltaX;
    totalY += deltaY;
    updateAxis(valueX, deltaX, totalX, hasMinX, minX, hasMaxX, maxX, isLockedX, lockedX);
    updateAxis(valueY, deltaY, totalY, hasMinY, minY, hasMaxY, maxY, isLockedY, lockedY);
    if (hidesCursor && view && !isTabletMode())
        view->showCursor(false);
}

void CDragInfo::end()
{
    if (!isActive)
        return;
    if (registeredIn) {
        registeredIn->removeHIDHandler(this);
        registeredIn = nullptr;
    }
    leader = nullptr;
    deltaX = deltaY = valueX = valueY = 0.0;
    // update hides no cursor in tablet mode, so there is none to bring back. The settings are
    // asked only when one of the flags needs the answer.
    bool tablet = (restoresCursor || hidesCursor) && isTabletMode();
    // The cursor is moved before it is shown, so it reappears at the start point.
    if (view && restoresCursor && !tablet)
        view->setCursorPos(startX, startY, true);
    if (view && hidesCursor && !tablet)
        view->showCursor(true);
    isActive = false;
}

void CDragInfo::keepCursorInView(bool toStart)
{
    if (!isActive || !view || isTabletMode())
        return;
    if (toStart) {
        view->setCursorPos(startX, startY, true);
        return;
    }
    CObject* window = view->findWindow();
    if (!window)
        return;
    // Refreshes the window's origin before actual-x and actual-y are read; a failure is logged and
    // the drag goes on with the values at hand.
    if (window->classCommands && window->classCommands->find(CString("update-window-origin")))
        if (CError* err = window->runEvent("update-window-origin")) {
            logError(err);
            err->destroyAndDelete();
        }
    if (!view->viewArea)
        return;
    const ViewRect& r = view->viewArea->clipRect;
    double left = r.x + window->getAttrDouble("actual-x"), top = r.y + window->getAttrDouble("actual-y");
    double right = left + r.width, bottom = top + r.height;
    double px = lastX, py = lastY;
    // Leaving one side enters at the opposite one: with left 100 and right 300, a px of 95 becomes
    // 300.
    if (left > px)
        px = right;
    else if (px > right)
        px = left;
    if (top > py)
        py = bottom;
    else if (py > bottom)
        py = top;
    if (std::fabs(px - lastX) > kEpsilon || std::fabs(py - lastY) > kEpsilon) {
        view->setCursorPos(px, py, true);
        // The last position jumps along with the cursor; otherwise the next update would count the
        // warp as movement by the user.
        lastX = px;
        lastY = py;
    }
}

// Limits only the axis of the drag's direction and frees the other one.
void CDragInfo::setRange(double min, double max)
{
    isRangeMode = true;
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    if (isVertical) {
        hasMinY = hasMaxY = true;
        minY = min;
        maxY = max;
    } else {
        hasMinX = hasMaxX = true;
        minX = min;
        maxX = max;
    }
}

// Turns the present value into a clamp on the side it lies on: 30 becomes a maximum of 30, while
// -5 or 0 becomes a minimum.
void CDragInfo::setLimitAtCurrent()
{
    double v = isVertical ? valueY : valueX;
    isRangeMode = false;
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    bool& hasMax = isVertical ? hasMaxY : hasMaxX;
    bool& hasMin = isVertical ? hasMinY : hasMinX;
    if (v > 0.0) {
        hasMax = true;
        (isVertical ? maxY : maxX) = v;
    } else {
        hasMin = true;
        (isVertical ? minY : minX) = v;
    }
}

// Bounds the shift of b so that it keeps at least touching a. With a at 0 and 100 wide, and b at
// 20 and 30 wide, x runs from -50 (b ends at 0) to 80 (b starts at 100).
void CDragInfo::setOverlapLimits(const ViewRect& a, const ViewRect& b)
{
    isRangeMode = false;
    hasMinX = hasMinY = hasMaxX = hasMaxY = true;
    minX = a.x - b.x - b.width;
    minY = a.y - b.y - b.height;
    maxX = a.x + a.width - b.x;
    maxY = a.y + a.height - b.y;
}

// Uses the live pointer position, not lastX, so it needs no update first and ignores the fine
// factor and the limits.
double CDragInfo::distanceFromStart()
{
    if (!view)
        return 0.0;
    double dx = frameX() - startX, dy = frameY() - startY;
    return std::sqrt(dx * dx + dy * dy);
}

void CDragInfo::centerCursorOnRect(const ViewRect& r)
{
    if (!view || isTabletMode())
        return;
    view->setCursorPosInView(r.x + r.width * 0.5, r.y + r.height * 0.5, true);
    // The start is read back from the shared state after the move, in the coordinates the other
    // methods use.
    startX = frameX();
    startY = frameY();
}

// Sets the last position back to the start, so the next delta is measured from there.
void CDragInfo::onHIDInfoUpdate()
{
    lastX = startX;
    lastY = startY;
}

} // namespace tmb
