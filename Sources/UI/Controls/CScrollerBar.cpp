// CScrollerBar: the window model (offset, ratio and the drawn thumb), the
// link to the scrolled view, the parameter mirror, snapshots and step
// scrolling; then the thumb layout, the pointer input and the drawing.

#include "UI/Controls/CScrollerBar.h"

#include "Core/CObjectFactory.h"
#include "UI/CUIParam.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"
#include "UI/EventParams.h"
#include "UI/UIClock.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

// Shared by the command locations below and by pass() and traceAfter(), so errors raised in this
// class carry the same path and differ in the number beside it.
constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CScrollerBar";
constexpr CErrorLocation kLocChangeRatioBy{kPath, 73};
constexpr CErrorLocation kLocScroll{kPath, 82};
constexpr CErrorLocation kLocScrollBy{kPath, 91};
constexpr CErrorLocation kLocScrollStart{kPath, 102};
constexpr CErrorLocation kLocScrollStop{kPath, 111};
constexpr CErrorLocation kLocScrollTimer{kPath, 120};
constexpr CErrorLocation kLocScrolledViewChanged{kPath, 128};
constexpr CErrorLocation kLocSwitchSnapshot{kPath, 138};
constexpr CErrorLocation kLocUpdateScroller{kPath, 147};

// Changes of a fraction this small (2^-52) change nothing.
constexpr double kEpsilon = 2.220446049250313e-16;
// The event's "button" value is compared as a character code, read through eventInt.
constexpr int32_t kButtonLeft = 'L';
constexpr int32_t kButtonRight = 'R';
// A press on the track pages by one window length per step (the step is a
// tenth of the delta).
constexpr double kPageDelta = 10.0;
// Ticks of the step timer between the first step and the repeated ones.
constexpr int32_t kScrollDelayTicks = 4;

// Rounds to the nearest tenth of a pixel, halves away from zero.
double roundTenth(double v)
{
    // 12.34 becomes 123.4, is rounded to 123 and returns as 12.3.
    return roundHalfAway(v * 10.0) / 10.0;
}

bool contains(const ViewRect& r, double x, double y)
{
    // The left and top edges belong to the rectangle, the right and bottom ones do not, so a point
    // on the border of two adjoining parts hits just one of them. A rectangle of zero or negative
    // length contains no point, which is how absent handles stay out of the hit test.
    return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

} // namespace

CScrollerBar::CScrollerBar()
{
    // The two parameters only mirror the window: neither their absence nor
    // their activity disables the bar.
    disableWhenMissing = false;
    disableWhenInactive = false;
}

CObject* CScrollerBar::create(CClassInfo* info)
{
    return createObjectOf<CScrollerBar>(info);
}

void CScrollerBar::registerAttrs(CClassInfo& info)
{
    CView::registerAttrs(info);
    // The names registered here are the ones the rest of the class relies on: the timer's "tick"
    // is bound to "scroll-timer", the view's "update-scroller" to the command of that name.
    TMB_COMMAND(info, CScrollerBar, "change-ratio-by", onChangeRatioBy, kLocChangeRatioBy);
    TMB_COMMAND(info, CScrollerBar, "scroll", onScroll, kLocScroll);
    TMB_COMMAND(info, CScrollerBar, "scroll-by", onScrollBy, kLocScrollBy);
    TMB_COMMAND(info, CScrollerBar, "scroll-start", onScrollStart, kLocScrollStart);
    TMB_COMMAND(info, CScrollerBar, "scroll-stop", onScrollStop, kLocScrollStop);
    TMB_COMMAND(info, CScrollerBar, "scroll-timer", onScrollTimer, kLocScrollTimer);
    TMB_COMMAND(info, CScrollerBar, "scrolled-view-changed", onScrolledViewChanged, kLocScrolledViewChanged);
    TMB_COMMAND(info, CScrollerBar, "switch-snapshot", onSwitchSnapshot, kLocSwitchSnapshot);
    TMB_COMMAND(info, CScrollerBar, "update-scroller", onUpdateScroller, kLocUpdateScroller);
}

CError* CScrollerBar::pass(CError* err, int32_t line)
{
    // Adds this object's full name and the caller's number to an error on its way up. Call it only
    // with a real error; the callers test for null first.
    return makeError(err, kPath, line, fullName, emptyString);
}

// ---- initialisation ------------------------------------------------------------------------

CError* CScrollerBar::init()
{
    if (CError* err = CView::init())
        return pass(err, 200);
    // Only the ids are kept. The parameters are looked up by id at each use, so one that is absent
    // gives null there and the mirror is skipped.
    offsetParamId = registerUIParamName(CString(".ui-param-offset"), true);
    ratioParamId = registerUIParamName(CString(".ui-param-ratio"), true);
    snapshotIndex = 0;
    isResizeable = getAttrBool("is-resizeable");
    isShowRealRange = getAttrBool("is-show-real-range");
    isSnapshotsEnabled = getAttrBool("is-snapshots-enabled");
    isVertical = getAttrBool("is-vertical");
    // setShown() measures the bar's age from this moment to decide whether the container may
    // animate.
    createdAt = UIClock;
    for (int32_t& region : thumbRegions)
        region = addClipRegion();
    // Without the real range the id stays -1, and layoutThumb() and paint() both test for a
    // positive id before they use it.
    if (isShowRealRange)
        realRangeRegion = addClipRegion();

    CAttrValueMap map;
    // The tick rate is handed over in the creation map, so the timer has it from the start; it
    // decides how fast a held arrow button or a held track press repeats.
    map.at(CString("fps")).setDouble(getAttrDouble("scroll-fps"));
    CObject* timer = nullptr;
    if (CError* err = createChild(&timer, getAttrString("timer-tag"), CString("scroll-timer"), true, nullptr, &map))
        return pass(err, 214);
    scrollTimer = timer;

    if (colorTable) {
        colorTable->setSlotColor(0, emptyString);
        colorTable->setSlotColor(1, CString("Edge"));
    }
    // A resizeable bar shows its container here for good, since setRatio() calls setShown() only
    // for bars that are not resizeable.
    if (isResizeable && parentCView)
        if (CError* err = parentCView->setState("shown", true))
            return pass(err, 222);

    // The scrolled view is named by the container's "scrolled-view",
    // relative to the container; setting the reference up runs
    // "scrolled-view-changed" once.
    CObject* container = getParent();
    scrolledView.setup(container, emptyString, CString("scrolled-view-changed"), this, CString("scrolled-view"));
    if (container) {
        CString viewName = container->getFullPath(container->getAttrString("scrolled-view"));
        listenObject(viewName, CString("update-scroller"), CString("update-scroller"));
    }
    return nullptr;
}

// ---- the window ------------------------------------------------------------------------------

const CString& CScrollerBar::offsetAttr() const
{
    // Built once on first use, so the returned reference stays valid for the life of the program.
    static const CString x("offset-x"), y("offset-y");
    return isVertical ? y : x;
}

const CString& CScrollerBar::ratioAttr() const
{
    static const CString x("ratio-x"), y("ratio-y");
    return isVertical ? y : x;
}

CScrollerBar::Snapshot CScrollerBar::viewPosition(CView* view) const
{
    Snapshot s;
    // A missing or unscrollable view leaves the defaults, offset 0 and ratio 1, which stand for
    // content that is wholly visible.
    if (view && view->viewArea && view->viewArea->isScrollable) {
        s.offset = view->viewArea->getCell(isVertical ? OffsetY : OffsetX);
        s.ratio = view->viewArea->getCell(isVertical ? RatioY : RatioX);
    }
    return s;
}

double CScrollerBar::barLength() const
{
    // Gives 0 before there is an area. Callers that divide by the length must first turn away
    // values below 0.1, as setRatio(), layoutThumb() and onMouseMove() do.
    if (!viewArea)
        return 0.0;
    return isVertical ? viewArea->totalRect.height : viewArea->totalRect.width;
}

double CScrollerBar::minThumbRatio() const
{
    double length = barLength();
    // A bar of 400 px gives 40 / 400 = 0.1. One of 30 px gives 30 / 30 = 1, so the thumb fills it
    // and never exceeds it. Length 0 also gives 1 and avoids the division.
    return length > 0.0 ? std::min(length, kMinThumbLength) / length : 1.0;
}

void CScrollerBar::writeParam(int32_t id, double value)
{
    // The mirror is optional: outside name table mode, with inactive parameters or with an unknown
    // id the value is dropped without an error.
    if (!isNameTableMode() || !isUIParamsActive())
        return;
    if (CUIParam* param = getUIParamById(id)) {
        UIParamValues values;
        values[0] = value;
        param->setNormalizedValues(0, values, -1);
    }
}

void CScrollerBar::invalidateBoth(CView* view)
{
    invalidate();
    if (view)
        view->invalidate();
}

CError* CScrollerBar::setOffset(double x, bool write, bool track)
{
    // With no scrolled view the bar's own offset does not move either, so the two cannot drift
    // apart.
    CView* view = scrolledView.resolve();
    if (!view)
        return nullptr;
    // Keeps the window inside the content: with ratio 0.25 a request for 0.9 becomes 0.75. This
    // depends on ratio, so whoever changes both must set ratio first.
    double e = x < 0.0 ? 0.0 : std::min(x, 1.0 - ratio);
    // A clamped request that changes nothing ends here, without a write or a redraw. A timer that
    // keeps stepping at the end of the content therefore costs next to nothing.
    if (std::fabs(e - offset) <= kEpsilon)
        return nullptr;
    double d = e - offset;
    offset = e;
    if (track) {
        // A thumb drawn longer than the window moves at half speed and
        // keeps the window inside it.
        double g = thumbOffset + d;
        // Example with thumbRatio 0.1, ratio 0.02, offset 0.5 and thumbOffset 0.46, moved by 0.1:
        // g is 0.56, then 0.51 at half speed. The window now ends at 0.62 but the thumb at 0.61,
        // so g becomes 0.52 and both end at 0.62.
        if (thumbRatio > ratio) {
            g -= d / 2.0;
            if (d < 0.0 && g > e)
                g = e;
            else if (d > 0.0 && ratio + e > thumbRatio + g)
                g = ratio + e - thumbRatio;
        }
        // The upper limit uses thumbRatio and not ratio, because the drawn thumb may be longer
        // than the window and must still end inside the bar.
        thumbOffset = g < 0.0 ? 0.0 : std::min(1.0 - thumbRatio, g);
    }
    if (write) {
        // Setting the attribute can run other code that removes this bar, so the guard is asked
        // before any member is touched again. A bar that is gone counts as success.
        CViewGuard guard(this);
        if (CError* err = view->setAttrDouble(offsetAttr(), offset, true))
            return traceAfter(err, guard, kPath, 300);
        if (!guard.alive())
            return nullptr;
        writeParam(offsetParamId, offset);
    }
    layoutThumb();
    // The view is resolved afresh, because the write above may have replaced or removed it.
    invalidateBoth(scrolledView.resolve());
    return nullptr;
}

CError* CScrollerBar::setRatio(double x, int32_t anchor, bool write)
{
    CView* view = scrolledView.resolve();
    // Below a tenth of a pixel there is no usable bar: minThumbRatio() would have no meaning and
    // the ratio is left as it is.
    if (!view || barLength() < 0.1)
        return nullptr;
    double minRatio = view->viewArea ? (isVertical ? view->viewArea->minRatioY : view->viewArea->minRatioX) : 0.0;
    // The view's minimum wins over the request, so zooming in stops there; at the other end the
    // window is never longer than the content.
    double f = minRatio > x ? minRatio : std::min(1.0, x);
    double h = f - ratio;
    if (std::fabs(h) <= kEpsilon)
        return nullptr;
    const double m = minThumbRatio();
    // Taken before the switch, since setOffset() and the branches overwrite the members while
    // later conditions still need the former values.
    const double oldOffset = offset, oldRatio = ratio, oldThumbOffset = thumbOffset, oldThumbRatio = thumbRatio;
    double newThumbOffset = thumbOffset, newThumbRatio = thumbRatio;
    switch (anchor) {
    case AnchorStart:
        // The start stays put and the length gives way: with offset 0.6 and a wanted 0.5, only 0.4
        // is left before the end, so ratio becomes 0.4.
        ratio = offset > 1.0 - f ? 1.0 - offset : f;
        if (ratio > m) {
            newThumbRatio = ratio;
            newThumbOffset = offset;
        } else {
            // At its shortest the thumb usually stays where it is. It moves only when the growing
            // window would stick out behind it, and then just enough for both to end at the same
            // place.
            newThumbRatio = m;
            if (ratio > oldRatio && offset - m + ratio > oldThumbOffset)
                newThumbOffset = offset - m + ratio;
        }
        break;
    case AnchorEnd:
        // The end can stay in place only while the start has room. With offset 0.1, ratio 0.3 and
        // a wanted 0.6, h is cut from 0.3 to 0.1, giving offset 0 and ratio 0.4 with the end still
        // at 0.4.
        if (oldOffset - h < 0.0)
            h = oldOffset;
        // Must come before setOffset(), whose upper limit is 1 - ratio. The call passes track as
        // false because the thumb is worked out below and not moved by the offset's change.
        ratio = oldRatio + h;
        if (CError* err = setOffset(oldOffset - h, write, false))
            return pass(err, 330);
        if (ratio > m) {
            newThumbRatio = ratio;
            newThumbOffset = std::clamp(oldOffset - h, 0.0, 1.0 - ratio);
        } else {
            // When the window shrinks below the shortest thumb, the thumb keeps its end: one that
            // started at 0.5 and was 0.3 long starts at 0.5 + 0.3 - 0.1 = 0.7 if m is 0.1.
            newThumbRatio = m;
            if (ratio > oldRatio && oldThumbOffset > oldOffset && oldThumbOffset + oldThumbRatio > ratio + oldOffset)
                newThumbOffset = oldOffset;
            else
                newThumbOffset = oldThumbOffset + oldThumbRatio - m;
        }
        break;
    default: // centre
        ratio = f;
        // Half of the change goes to each side: offset 0.4 and ratio 0.2 grown to 0.3 give offset
        // 0.35, and the middle stays at 0.5. Near the end the start goes straight to the last
        // possible place, 1 - f.
        if (CError* err = setOffset(oldOffset > 1.01 - f ? 1.0 - f : oldOffset - h / 2.0, write, false))
            return pass(err, 340);
        if (m > ratio) {
            newThumbRatio = m;
            // Centres the longer thumb on the window: offset 0.5, ratio 0.02 and m 0.1 give 0.46,
            // so 0.04 sticks out on either side. The clamp keeps it inside the bar near the ends.
            newThumbOffset = std::clamp(offset + (ratio - m) / 2.0, 0.0, 1.0 - m);
        } else {
            newThumbRatio = ratio;
            newThumbOffset = offset;
        }
        break;
    }
    // Stored only now, after setOffset() has run. That call lays the thumb out with the old
    // values; the layout at the end of this method replaces the result.
    thumbOffset = newThumbOffset;
    thumbRatio = newThumbRatio;
    // setOffset() may have written to the view and run other code, so the earlier pointer is not
    // reused.
    view = scrolledView.resolve();
    if (write && view) {
        CViewGuard guard(this);
        if (CError* err = view->setAttrDouble(ratioAttr(), ratio, true))
            return traceAfter(err, guard, kPath, 360);
        if (!guard.alive())
            return nullptr;
        writeParam(ratioParamId, ratio);
    }
    // A bar that is not resizeable shows its container only while there is
    // something to scroll.
    if (!isResizeable)
        if (CError* err = setShown(std::fabs(ratio - 1.0) > kEpsilon))
            return pass(err, 370);
    layoutThumb();
    invalidateBoth(scrolledView.resolve());
    return nullptr;
}

CError* CScrollerBar::setShown(bool shown)
{
    // The state belongs to the container, so a bar without a parent view has nothing to show or
    // hide.
    if (!parentCView)
        return nullptr;
    // No animation in the bar's first second (the editor opening).
    bool immediate = UIClock - createdAt < 1.0;
    return shown ? parentCView->setState("shown", immediate) : parentCView->unsetState("shown", immediate);
}

CError* CScrollerBar::syncFromView()
{
    CView* view = scrolledView.resolve();
    if (!view)
        return nullptr;
    Snapshot s = viewPosition(view);
    // The offset goes in before the ratio so that a window about to grow has room. Going from
    // offset 0.7 and ratio 0.3 to 0 and 1, setRatio() alone would stop at 0.3. The other way, from
    // 0 and 1 to 0.5 and 0.25, this first call is clamped to 0 and the repeat below sets 0.5. With
    // write false, nothing goes back to the view or the mirror.
    if (CError* err = setOffset(s.offset, false, true))
        return pass(err, 400);
    if (CError* err = setRatio(s.ratio, AnchorStart, false))
        return pass(err, 401);
    // Once more, against the new ratio.
    if (CError* err = setOffset(s.offset, false, true))
        return pass(err, 403);
    // The setters return early when nothing changed, so the layout is repeated here to be sure it
    // is current.
    layoutThumb();
    return nullptr;
}

CError* CScrollerBar::switchSnapshot()
{
    if (!isSnapshotsEnabled)
        return nullptr;
    CView* view = scrolledView.resolve();
    if (!view)
        return nullptr;
    // The index flips between 0 and 1. A view at offset 0.3 and ratio 0.2 is first stored in slot
    // 0 and the untouched slot 1 shows the whole content, offset 0 and ratio 1. The next switch
    // stores that in slot 1 and brings 0.3 and 0.2 back.
    int32_t k = snapshotIndex;
    snapshots[k] = viewPosition(view);
    snapshotIndex = 1 - k;
    // A copy, so the values written to the view and to the mirror are the same even if the slots
    // change in between.
    const Snapshot shown = snapshots[1 - k];
    if (CError* err = view->setAttrDouble(offsetAttr(), shown.offset, true))
        return pass(err, 420);
    if (CError* err = view->setAttrDouble(ratioAttr(), shown.ratio, true))
        return pass(err, 421);
    // The bar's own offset and ratio are not set in this method. They follow through
    // syncFromView() when the view sends "update-scroller".
    if (CError* err = view->requestScrollerUpdate())
        return pass(err, 422);
    writeParam(offsetParamId, shown.offset);
    writeParam(ratioParamId, shown.ratio);
    // The thumb may have moved away from under the pointer; the next move finds the hovered part
    // again.
    hoverPart = PartNone;
    invalidate();
    return nullptr;
}

// ---- parameter mirror ------------------------------------------------------------------------

CError* CScrollerBar::onUIParamIdChanged(const UIParamChangeInfo& info)
{
    // Changes that name elements are ignored; only a change of the parameter as a whole moves the
    // window.
    if (info.elementCount != 0)
        return nullptr;
    CView* view = scrolledView.resolve();
    if (!view)
        return nullptr;
    CUIParam* offsetParam = getUIParamById(offsetParamId);
    CUIParam* ratioParam = getUIParamById(ratioParamId);
    // Either parameter may have changed, but the window needs both numbers, so both are read and
    // both must exist.
    if (!offsetParam || !ratioParam)
        return nullptr;
    double o = offsetParam->getValueInfo(0, -1)[0];
    double r = ratioParam->getValueInfo(0, -1)[0];
    if (CError* err = view->setAttrDouble(ratioAttr(), r, true))
        return pass(err, 450);
    if (CError* err = view->setAttrDouble(offsetAttr(), o, true))
        return pass(err, 451);
    // The values take the way through the view, and syncFromView() clamps them for the bar. It
    // does not write, so a change of the mirror is not sent back to the mirror.
    if (CError* err = syncFromView())
        return pass(err, 452);
    return nullptr;
}

// ---- commands ----------------------------------------------------------------------------------

CError* CScrollerBar::onChangeRatioBy(CEventParams& params)
{
    if (!isResizeable)
        return nullptr;
    // Works from the present ratio; setRatio() applies the limits, so any delta may be passed.
    if (CError* err = setRatio(ratio + eventNumber(params, "delta"), AnchorCentre, true))
        return pass(err, 500);
    return nullptr;
}

CError* CScrollerBar::onScroll(CEventParams& params)
{
    if (CError* err = setOffset(eventNumber(params, "offset"), true, true))
        return pass(err, 505);
    return nullptr;
}

CError* CScrollerBar::onScrollBy(CEventParams& params)
{
    if (CError* err = setOffset(offset + eventNumber(params, "delta"), true, true))
        return pass(err, 510);
    return nullptr;
}

CError* CScrollerBar::onScrollStart(CEventParams& params)
{
    // The step stays in force for the later ticks. A paging delta of 10 * ratio gives a step of
    // exactly one window length.
    scrollStep = 0.1 * eventNumber(params, "delta");
    // The first step is made at once, which needs scrollDelay at 0, as onScrollStop() leaves it.
    // Setting the delay before this call would swallow the step.
    if (CError* err = onScrollTimer())
        return pass(err, 515);
    // The next four ticks only count down and the fifth moves again, so a short press makes a
    // single step.
    scrollDelay = kScrollDelayTicks;
    if (scrollTimer)
        listenObject(scrollTimer->getFullName(), CString("tick"), CString("scroll-timer"));
    return nullptr;
}

CError* CScrollerBar::onScrollStop()
{
    if (scrollTimer)
        unlistenObject(scrollTimer->getFullName(), CString("tick"));
    // Cleared so that the next start steps immediately, even if this stop came during the
    // countdown.
    scrollDelay = 0;
    return nullptr;
}

CError* CScrollerBar::onScrollTimer()
{
    // Serves both the first step and the ticks. Reaching the end of the content does not stop the
    // repetition; only "scroll-stop" does.
    if (scrollDelay > 0) {
        --scrollDelay;
        return nullptr;
    }
    if (CError* err = setOffset(offset + scrollStep, true, true))
        return pass(err, 530);
    return nullptr;
}

CError* CScrollerBar::onScrolledViewChanged()
{
    if (!scrolledView.resolve())
        return nullptr;
    // When the mirror is active and complete its values win: they are pushed into the view as
    // though a parameter had just changed.
    if (isNameTableMode() && isUIParamsActive() && getUIParamById(offsetParamId) && getUIParamById(ratioParamId)) {
        UIParamChangeInfo whole;
        whole.param = getUIParamById(offsetParamId);
        whole.id = offsetParamId;
        if (CError* err = onUIParamIdChanged(whole))
            return pass(err, 540);
    }
    // The bar's area is marked as changed whether or not the mirror was applied.
    if (viewArea && viewArea->context)
        viewArea->context->addChangedArea(viewArea);
    return nullptr;
}

CError* CScrollerBar::onSwitchSnapshot()
{
    if (CError* err = switchSnapshot())
        return pass(err, 545);
    return nullptr;
}

CError* CScrollerBar::onUpdateScroller()
{
    // During a drag the bar is the one that sets the view's position, so the view's notices are
    // not taken back until the button is released.
    if (dragPart != PartNone)
        return nullptr;
    if (CError* err = syncFromView())
        return pass(err, 550);
    return nullptr;
}

// ---- thumb layout -------------------------------------------------------------------------------

double CScrollerBar::imageLength(int32_t piece)
{
    double w = 0.0, h = 0.0;
    // An image without a size leaves 0, and its piece then takes no room in the layout.
    getImageSize(piece, true, w, h);
    return isVertical ? h : w;
}

ViewRect CScrollerBar::alongAxis(double start, double length) const
{
    double w = viewArea ? viewArea->totalRect.width : 0.0, h = viewArea ? viewArea->totalRect.height : 0.0;
    // Only the position along the axis varies; across it the rectangle covers the bar's full
    // thickness, so pieces and hit areas are as thick as the bar.
    return isVertical ? ViewRect{0.0, start, w, length} : ViewRect{start, 0.0, length, h};
}

void CScrollerBar::layoutThumb()
{
    const double length = barLength();
    if (length < 0.1)
        return;
    const double e = imageLength(PieceStartCap), h = imageLength(PieceEndCap);
    // Handles of length 0 give empty hit rectangles, so a bar that is not resizeable offers
    // nothing but its body.
    const double f = isResizeable ? imageLength(PieceStartHandle) : 0.0;
    const double g = isResizeable ? imageLength(PieceEndHandle) : 0.0;
    if (isShowRealRange && realRangeRegion > 0) {
        double w = viewArea->totalRect.width, ht = viewArea->totalRect.height;
        // The mark follows offset and ratio, not the thumb, in the middle fifth of the thickness.
        // It shows the true window where the thumb is drawn longer.
        ViewRect mark = isVertical ? ViewRect{0.4 * w, offset * length, 0.2 * w, ratio * length}
                                   : ViewRect{offset * length, 0.4 * ht, ratio * length, 0.2 * ht};
        setClipRegionRect(realRangeRegion, mark);
    }
    // From here on in pixels. On a 400 px bar with thumbOffset 0.25, thumbRatio 0.5 and 6 px caps,
    // b is 100 and c is 200: the start cap lies at 100, the body at 106 with length 188 and the
    // end cap at 294.
    const double b = thumbOffset * length, c = thumbRatio * length;
    // Pieces never get a negative length (a thumb shorter than its caps).
    auto region = [&](int32_t piece, double start, double size) {
        setClipRegionRect(thumbRegions[piece], alongAxis(start, std::max(0.0, size)));
    };
    region(PieceStartCap, roundTenth(b), e);
    region(PieceBody, roundTenth(b + e), c - e - h);
    region(PieceEndCap, roundTenth(b + c - h), h);
    region(PieceStartHandle, b, f);
    region(PieceEndHandle, b + c - g, g);
    // The hit rectangles follow the handles and not the caps: the two handles take the ends of the
    // thumb and the body what lies between. They are not rounded.
    partRects[PartStartHandle] = alongAxis(b, f);
    partRects[PartBody] = alongAxis(b + f, c - g - f);
    partRects[PartEndHandle] = alongAxis(b + c - g, g);
    // Must follow the placing of the regions, because each image is aligned to its region; paint()
    // only uses the stored positions.
    for (int32_t i = 0; i < 5; ++i)
        getAlignedImageCoords(i, true, isVertical ? 0 : -1, isVertical ? -1 : 0, thumbRegions[i], imagePositions[i]);
}

CError* CScrollerBar::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CView::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPath, 600);
    // The base class may run code that removes the bar, and the layout needs the area that the
    // base call has just updated.
    if (guard.alive())
        layoutThumb();
    return nullptr;
}

// ---- pointer input -------------------------------------------------------------------------------

CError* CScrollerBar::beginDrag(double x, double y, bool isRight, bool forceBody, bool allowPaging)
{
    int32_t part = PartNone;
    bool hide = false;
    // Panning takes hold of the body wherever the pointer is. If the body is already held, the
    // drag goes on and is not begun again.
    if (forceBody) {
        if (dragPart != PartBody) {
            part = PartBody;
            hide = true;
        }
    } else {
        // Should rectangles overlap, the last of them wins.
        for (int32_t p : {PartBody, PartEndHandle, PartStartHandle})
            if (contains(partRects[p], x, y) && p != dragPart) {
                part = p;
                // The cursor is hidden where it would not stay on what it moves: with the right
                // button, on a handle, or when the thumb is longer than the window and so follows
                // at half speed.
                hide = isRight || p != PartBody || thumbRatio > ratio;
            }
    }
    if (part != PartNone) {
        dragPart = part;
        // A drag begun by a move in a popup window never hides the cursor.
        isCursorHidden = isPopupDrag ? false : hide;
        if (CError* err = dragInfo.begin(this, nullptr, isVertical, isCursorHidden, false))
            return pass(err, 650);
        // Without handles the body cannot be pulled past either end.
        if (!isResizeable) {
            double length = barLength();
            // The limits are pixels from the starting point: with offset 0.25, ratio 0.5 and a 400
            // px bar the pointer counts from -100 to 100, just as far as the window can go.
            dragInfo.setRange(-offset * length, (1.0 - ratio - offset) * length);
        }
    }
    // No held part means that the press missed the thumb. The right button never pages.
    if (allowPaging && dragPart == PartNone && !isRight) {
        const ViewRect& body = partRects[PartBody];
        bool before = isVertical ? y < body.y : x < body.x;
        CEventParams params;
        // onScrollStart() takes a tenth of this, so the factor 10 yields one window length: ratio
        // 0.2 gives delta 2 and a step of 0.2, negative before the thumb.
        params.at(CString("delta")).setDouble((before ? -kPageDelta : kPageDelta) * ratio);
        if (CError* err = runEvent("scroll-start", params))
            return pass(err, 665);
    }
    return nullptr;
}

CError* CScrollerBar::onMouseMove(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = runCommand(CString("mouse-move"), &params))
        return traceAfter(err, guard, kPath, 700);
    if (!guard.alive())
        return nullptr;
    const double length = barLength();
    if (length < 0.1)
        return nullptr;
    const double x = eventNumber(params, "x"), y = eventNumber(params, "y");
    const bool pan = eventFlag(params, "is-pan");
    // In a popup window the button can already be down when the pointer arrives, so no press
    // reaches the bar. The move then has to start the drag; after a real press isPressSeen rules
    // this out.
    if (eventInt(params, "button") == kButtonLeft && rootCView && rootCView->getAttrBool("is-popup-window") &&
        !isPressSeen) {
        // Set before beginDrag(), which reads it to leave the cursor visible.
        isPopupDrag = true;
        if (CError* err = beginDrag(x, y, false, pan, false))
            return pass(err, 710);
    }
    bool repaint = false, found = false;
    for (int32_t part : {PartBody, PartEndHandle, PartStartHandle}) {
        // With nothing held the loop only looks for the hovered part. While a part is held the
        // highlight does not change, even if the pointer crosses another part.
        if (dragPart == PartNone) {
            if (contains(partRects[part], x, y) && !pan) {
                found = true;
                if (part != hoverPart) {
                    hoverPart = part;
                    repaint = true;
                }
            }
            continue;
        }
        if (part != dragPart)
            continue;
        dragInfo.update(eventFlag(params, "is-shift"));
        if (isCursorHidden) {
            // A pan brings the cursor back on one move in ten; other drags do so only once the
            // pointer has left the bar along its axis.
            if (pan) {
                panMoveCount = (panMoveCount + 1) % 10;
                if (panMoveCount == 0)
                    dragInfo.keepCursorInView(true);
            } else {
                double along = isVertical ? y : x;
                double size = isVertical ? viewArea->totalRect.height : viewArea->totalRect.width;
                if (along < 0.0 || along > size)
                    dragInfo.keepCursorInView(true);
            }
        }
        // Pixels become a fraction of the content: 20 px on a 400 px bar are 0.05.
        const double d = (isVertical ? dragInfo.deltaY : dragInfo.deltaX) / length;
        CError* err = nullptr;
        // The end handle adds d and holds the start; the start handle subtracts it and holds the
        // end, since moving it forwards shortens the window. A right drag on the body zooms about
        // the centre, longer to the right or, on a vertical bar, upwards. Otherwise the body
        // scrolls.
        if (part == PartEndHandle)
            err = setRatio(ratio + d, AnchorStart, true);
        else if (part == PartStartHandle)
            err = setRatio(ratio - d, AnchorEnd, true);
        else if (isResizeable && eventInt(params, "button") == kButtonRight)
            err = setRatio(isVertical ? ratio - d : ratio + d, AnchorCentre, true);
        else
            err = setOffset(offset + d, true, true);
        if (err)
            return pass(err, 740);
    }
    // Clears the highlight once the pointer is over no part, but not during a drag.
    if (!found && dragPart == PartNone && hoverPart != PartNone) {
        hoverPart = PartNone;
        repaint = true;
    }
    if (repaint)
        invalidate();
    return nullptr;
}

CError* CScrollerBar::onMousePress(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = CView::onMousePress(params))
        return traceAfter(err, guard, kPath, 760);
    if (!guard.alive())
        return nullptr;
    // A real press takes over from a drag that a move began; that drag must end first, or its part
    // would still count as held.
    endPopupDrag();
    isPressSeen = true;
    if (!scrolledView.resolve())
        return nullptr;
    // The second press of a double click swaps the snapshots and starts neither a drag nor paging.
    if (eventFlag(params, "is-double-click") && !eventFlag(params, "is-pan") && isSnapshotsEnabled) {
        if (CError* err = switchSnapshot())
            return pass(err, 775);
        return nullptr;
    }
    return startDrag(params, false);
}

CError* CScrollerBar::startDrag(CEventParams& params, bool isRight)
{
    const bool pan = eventFlag(params, "is-pan");
    if (CError* err = beginDrag(eventNumber(params, "x"), eventNumber(params, "y"), isRight, pan, true))
        return pass(err, 779);
    // While panning the whole thumb shows highlighted.
    if (pan) {
        // A pan may begin away from the thumb, so the highlight cannot come from the hit test.
        hoverPart = PartBody;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMousePressR(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = CView::onMousePressR(params))
        return traceAfter(err, guard, kPath, 790);
    if (!guard.alive())
        return nullptr;
    return startDrag(params, true);
}

CError* CScrollerBar::onMouseRelease(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = CView::onMouseRelease(params))
        return traceAfter(err, guard, kPath, 810);
    if (!guard.alive())
        return nullptr;
    // From now on a move with the button down may again start a drag in a popup window.
    isPressSeen = false;
    CWindowSharedData* shared = getWindowSharedData();
    // A hidden cursor reappears on the part that was held. This has to come before dragPart is
    // cleared, as PartNone is -1 and no valid index.
    if (shared && !shared->hid.cursorShown && dragPart != PartNone)
        dragInfo.centerCursorOnRect(partRects[dragPart]);
    dragPart = PartNone;
    if (eventFlag(params, "is-pan")) {
        hoverPart = PartNone;
        invalidate();
    }
    dragInfo.end();
    // Sent on each left release, because the press may have started paging on the track. Stopping
    // when nothing runs does no more than clear the delay.
    if (CError* err = runEvent("scroll-stop"))
        return pass(err, 825);
    return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CEventParams& params)
{
    CViewGuard guard(this);
    if (CError* err = CView::onMouseReleaseR(params))
        return traceAfter(err, guard, kPath, 830);
    if (!guard.alive())
        return nullptr;
    // No "scroll-stop" here, since a right press never starts paging. The cursor is placed without
    // asking whether it is hidden, as a right drag normally hides it.
    if (dragPart != PartNone) {
        if (eventFlag(params, "is-pan")) {
            hoverPart = PartNone;
            invalidate();
        } else {
            dragInfo.centerCursorOnRect(partRects[dragPart]);
        }
        dragPart = PartNone;
    }
    dragInfo.end();
    return nullptr;
}

CError* CScrollerBar::onMouseWheel(CEventParams& params)
{
    // The wheel is ignored while a part is held, so it cannot shift the window under a running
    // drag.
    if (dragPart != PartNone)
        return nullptr;
    if (hoverPart != PartNone) {
        hoverPart = PartNone;
        invalidate();
    }
    // On a resizeable bar +1 lengthens the window by 0.1 about its centre, from 0.25 to 0.35,
    // which shows more of the content.
    const double delta = eventNumber(params, "delta");
    // Turning the wheel away from the user (+1) scrolls towards the start.
    CError* err = isResizeable ? setRatio(ratio + 0.1 * delta, AnchorCentre, true)
                               : setOffset(offset - 0.1 * delta, true, true);
    if (err)
        return pass(err, 860);
    // The thumb has moved under a resting pointer, so the same event is treated as a move to find
    // the part now below it.
    if (CError* moveErr = onMouseMove(params))
        return pass(moveErr, 863);
    return nullptr;
}

CError* CScrollerBar::onMouseExit()
{
    if (hoverPart != PartNone) {
        hoverPart = PartNone;
        invalidate();
    }
    // Only a drag begun by a move ends here; one begun by a press goes on outside the bar until
    // its release.
    endPopupDrag();
    return nullptr;
}

void CScrollerBar::endPopupDrag()
{
    // Callers need not know what kind of drag is running: an ordinary one is left alone.
    if (!isPopupDrag)
        return;
    dragInfo.end();
    dragPart = PartNone;
    if (CView* view = scrolledView.resolve())
        view->invalidate();
    isPopupDrag = false;
}

// ---- drawing -----------------------------------------------------------------------------------------

void CScrollerBar::paint()
{
    if (!colorTable)
        return;
    static const CString hilite("Hilite"), hover("Hover");
    // The state applies to the draws after it, so the body and both caps light up together, and
    // each handle selects its own state before it is drawn.
    colorTable->selectState(hoverPart == PartBody ? hilite : emptyString);
    drawImageRange(PieceBody, true, imagePositions[PieceBody], thumbRegions[PieceBody], 1.0, !isVertical, isVertical,
                   false);
    drawImageRange(PieceEndCap, true, imagePositions[PieceEndCap], thumbRegions[PieceEndCap], 1.0, false, false, false);
    drawImageRange(PieceStartCap, true, imagePositions[PieceStartCap], thumbRegions[PieceStartCap], 1.0, false, false,
                   false);
    if (isResizeable) {
        colorTable->selectState(hoverPart == PartEndHandle ? hover : emptyString);
        drawImageRange(PieceEndHandle, true, imagePositions[PieceEndHandle], thumbRegions[PieceEndHandle], 1.0, false,
                       false, false);
        colorTable->selectState(hoverPart == PartStartHandle ? hover : emptyString);
        drawImageRange(PieceStartHandle, true, imagePositions[PieceStartHandle], thumbRegions[PieceStartHandle], 1.0,
                       false, false, false);
    }
    // Drawn last, so that the mark lies over the thumb.
    if (isShowRealRange && realRangeRegion > 0)
        highlightClipRegion(realRangeRegion);
}

} // namespace tmb
