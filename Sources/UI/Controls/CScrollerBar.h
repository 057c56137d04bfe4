#pragma once

// "ui:scroller-bar": the scroll bar of a scrolled view, for one axis. It
// keeps which part of the scrolled view's content is visible: a window that
// starts at `offset` and is `ratio` long, both fractions of the content. It
// writes the two numbers into the scrolled view's "offset-x"/"ratio-x" (or
// "offset-y"/"ratio-y" for a vertical bar), from which the layout moves the
// content, and takes them back whenever the scrolled view sends
// "update-scroller".
//
// In the editor document a bar is the child "bar" of a container docked in
// the scrolled view ("scroller-h" or "scroller-v", whose "scrolled-view" is
// "^"); the container is 0 px thick until the bar sets its state "shown",
// which it does while there is something to scroll. The container's arrow
// buttons run "scroll-start" and "scroll-stop" on the bar.
//
// Input: the thumb's body is dragged (the window follows the pointer), a
// press on the track pages by one window length (at once, then on the
// bar's timer until the release), the wheel scrolls by a tenth of the
// content; a resizeable bar also has handles at both ends of the thumb and
// zooms with the wheel and a right drag. A double click swaps two stored
// view positions when snapshots are enabled. The thumb is never drawn
// shorter than 40 px, so a short window is shown inside a longer thumb that
// keeps around it.
//
// Optional mirror: children "ui-param-offset" and "ui-param-ratio" (declared
// as ".ui-param-offset" and ".ui-param-ratio") receive the offset and the
// ratio as normalised values and move the window when they change.
//
// User-interface thread only; no locks. The step timer is a child of the
// bar; the scrolled view is another object of the tree.

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace tmb {

class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
    // The five images of the thumb, in the order of the image-set range.
    enum ThumbPiece : int32_t { PieceBody = 0, PieceEndCap = 1, PieceStartCap = 2, PieceEndHandle = 3,
                                PieceStartHandle = 4 };
    // The parts that react to the pointer.
    enum ScrollerPart : int32_t { PartNone = -1, PartBody = 0, PartEndHandle = 1, PartStartHandle = 2 };
    // What stays in place when the ratio changes.
    enum RatioAnchor : int32_t { AnchorStart = -1, AnchorCentre = 0, AnchorEnd = 1 };

    struct Snapshot {
        double offset = 0.0;
        double ratio = 1.0;
    };

    // The thumb is never drawn shorter than this, nor than the bar.
    static constexpr double kMinThumbLength = 40.0;

    int32_t thumbRegions[5] = {};
    PixelPoint imagePositions[5] = {};
    int32_t snapshotIndex = 0;
    int32_t panMoveCount = 0;
    int32_t hoverPart = PartNone;
    CDragInfo dragInfo;
    bool isCursorHidden = false;
    bool isPopupDrag = false;
    bool isPressSeen = false;
    bool isResizeable = false;
    bool isShowRealRange = false;
    bool isSnapshotsEnabled = false;
    bool isVertical = false;
    int32_t dragPart = PartNone;
    ViewRect partRects[3] = {};
    int32_t realRangeRegion = -1;
    CTarget<CView*> scrolledView;
    double offset = 0.0;
    double ratio = 1.0;
    CObject* scrollTimer = nullptr; // child "scroll-timer", owned by the tree
    int32_t scrollDelay = 0;
    double scrollStep = 0.0;
    Snapshot snapshots[2];
    double createdAt = 0.0;
    int32_t offsetParamId = -1;
    int32_t ratioParamId = -1;
    double thumbOffset = 0.0;
    double thumbRatio = 1.0;

    CScrollerBar();

    static CObject* create(CClassInfo* info);
    static void registerAttrs(CClassInfo& info);

    CError* init() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    void paint() override;

    CError* onMouseExit() override;
    CError* onMouseMove(CEventParams& params) override;
    CError* onMousePress(CEventParams& params) override;
    CError* onMousePressR(CEventParams& params) override;
    CError* onMouseRelease(CEventParams& params) override;
    CError* onMouseReleaseR(CEventParams& params) override;
    CError* onMouseWheel(CEventParams& params) override;

    // ---- commands ------------------------------------------------------------------
    virtual CError* onChangeRatioBy(CEventParams& params);
    virtual CError* onScroll(CEventParams& params);
    virtual CError* onScrollBy(CEventParams& params);
    virtual CError* onScrollStart(CEventParams& params);
    virtual CError* onScrollStop();
    virtual CError* onScrollTimer();
    virtual CError* onScrolledViewChanged();
    virtual CError* onSwitchSnapshot();
    virtual CError* onUpdateScroller();

    CError* onUIParamIdChanged(const UIParamChangeInfo& info) override;

    // ---- the window and the thumb ------------------------------------------------------
    // Moves the window to start at x (kept inside 0 .. 1 - ratio); write
    // sets the scrolled view's offset (and the mirror), track moves the
    // thumb with it.
    CError* setOffset(double x, bool write, bool track);
    // Makes the window x long (at least the scrolled view's minimum ratio, at
    // most 1), keeping its start, centre or end in place.
    CError* setRatio(double x, int32_t anchor, bool write);
    // Takes the scrolled view's present offset and ratio.
    CError* syncFromView();
    // Stores the present view position and shows the other stored one.
    CError* switchSnapshot();
    // Places the thumb pieces and the hit rectangles from the thumb and the
    // window.
    void layoutThumb();
    // Hit test and start of a drag (a press on the track pages instead).
    CError* beginDrag(double x, double y, bool isRight, bool forceBody, bool allowPaging);
    // A press of either button at the event's point (pan mode from the
    // event): a drag, or paging on the track.
    CError* startDrag(CEventParams& params, bool isRight);

    // The bar's length along its axis, in pixels.
    double barLength() const;
    // The shortest thumb as a fraction of the bar.
    double minThumbRatio() const;

private:
    CError* pass(CError* err, int32_t line);
    // The scrolled view's attributes of this bar's axis.
    const CString& offsetAttr() const;
    const CString& ratioAttr() const;
    // The scrolled view's present position (0 and 1 when it does not scroll).
    Snapshot viewPosition(CView* view) const;
    void writeParam(int32_t id, double value);
    double imageLength(int32_t piece);
    ViewRect alongAxis(double start, double length) const;
    CError* setShown(bool shown);
    // Ends a drag that a move inside a popup window began.
    void endPopupDrag();
    void invalidateBoth(CView* view);
};

} // namespace tmb
