#pragma once

// The layout node of a view. Its geometry lives in cells of the tree's
// ViewAreaContext; its setters store constants and formulas there and leave
// work for the update pass, which rebuilds the children's placement formulas,
// computes total and clip rectangles and reports them to the owning view.

#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/Memory.h"
#include "UI/ViewAreaContext.h"

#include <cstdint>

namespace tmb {

class CViewArea;

// A rectangle of doubles; window coordinates for total, clip and dirty rectangles.
struct ViewRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    // "(10.00 20.50; 300.00 x 41.25)"
    CString toText() const;
    // Width or height below 1e-5.
    bool isEmpty() const { return width < 1e-5 || height < 1e-5; }
};

// A point of doubles (screen or window coordinates).
struct ViewPoint {
    double x = 0.0;
    double y = 0.0;
};

// The cells of an area: 0-24 always, 25-30 only when scrollable.
enum ViewAreaCellSlot : int32_t {
    X = 0,
    Y = 1,
    Width = 2,
    Height = 3,
    InnerBorderBottom = 4,
    InnerBorderLeft = 5,
    InnerBorderRight = 6,
    InnerBorderTop = 7,
    OuterBorderBottom = 8,
    OuterBorderLeft = 9,
    OuterBorderRight = 10,
    OuterBorderTop = 11,
    PlacedChildCount = 12,
    CompactWidth = 13,
    CompactHeight = 14,
    MinWidth = 15,
    MinHeight = 16,
    MaxWidth = 17,
    MaxHeight = 18,
    SlotX = 19,
    SlotY = 20,
    SlotWidth = 21,
    SlotHeight = 22,
    WidthBasis = 23,
    HeightBasis = 24,
    OffsetX = 25,
    OffsetY = 26,
    RatioX = 27,
    RatioY = 28,
    ScrollerWidth = 29,
    ScrollerHeight = 30,
};

constexpr int32_t kAreaCells = 25;
constexpr int32_t kScrollableAreaCells = 31;

enum ViewPlacement : int32_t {
    PlacementNone = 0,
    PlacementInline = 1,
    PlacementFull = 2,
    PlacementTop = 3,
    PlacementBottom = 4,
    PlacementLeft = 5,
    PlacementRight = 6,
    PlacementOverlay = 7,
    PlacementWindowOverlay = 8,
    PlacementMatch = 9,
    PlacementScrollerH = 10,
    PlacementScrollerV = 11,
    PlacementScrollerP = 12,
};

// Size rules, as last set through a size setter.
enum ViewSizeMode : int32_t {
    SizeNone = 0,
    SizeBalanced = 1,
    SizeCompact = 2,
    SizeFullCompact = 3,
    SizeFixed = 4,
    SizeFull = 5,
};

// The layout callbacks every view implements (its second base).
class CViewAreaUpdateHandler {
public:
    bool isTraced = false;
    CString traceName;

    virtual ~CViewAreaUpdateHandler() = default;
    // The area's rectangles changed (window coordinates). The default writes
    // a trace line when traced.
    virtual CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip);
    // The view recomputes the size of its content into its area.
    virtual CError* updateContentSize() { return nullptr; }
};

// One inline row of an area's children.
struct ViewAreaInlineRow {
    int32_t firstChild;
    int32_t lastChild;
    uint32_t alongCell;
    uint32_t acrossCell;
    float* alongValue;
    float* acrossValue;
};

class CViewArea : public CCheckedObject {
public:
    // ---- fields, in order --------------------------------------------------
    int32_t alignmentH = 0;
    int32_t alignmentV = 0;
    CSmallArray<CViewArea*, 4> children;
    ViewAreaFormula contentX;
    ViewAreaFormula contentY;
    ViewAreaFormula contentWidth;
    ViewAreaFormula contentHeight;
    ViewAreaContext* context = nullptr;
    ViewRect clipRect;
    bool isScrollable = false;
    int32_t inlineAlignmentH = 0;
    int32_t inlineAlignmentV = 0;
    CSmallArray<ViewAreaInlineRow, 1> inlineRows;
    bool isAutoCompactWidth = true;
    bool isAutoCompactHeight = true;
    bool isInlineVertical = false;
    bool isNewInlineRow = false;
    bool isInScroller = false;
    bool isClipChanged = false;
    bool isNotifyPending = false;
    bool isVisible = true;
    bool isEffectivelyVisible = true;
    CViewArea* matchTarget = nullptr;
    double minRatioX = 0.0001;
    double minRatioY = 0.0001;
    CViewAreaUpdateHandler* updateHandler = nullptr;
    CViewArea* parent = nullptr;
    int32_t placement = PlacementNone;
    CViewArea* root = nullptr;
    int32_t widthMode = SizeNone;
    int32_t heightMode = SizeNone;
    float spreadBottom = 0.0f;
    float spreadLeft = 0.0f;
    float spreadRight = 0.0f;
    float spreadTop = 0.0f;
    ViewRect totalRect;
    int32_t unclipLevel = 0;
    uint32_t cellIds[kScrollableAreaCells] = {};
    float* cellValues[kScrollableAreaCells] = {};
    // Number of areas whose matchTarget is this one; they are unbound when
    // this area goes away.
    int32_t matcherCount = 0;
    // The context's attached lists that hold this area (one bit per list).
    uint8_t listFlags = 0;

    CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parentArea, bool scrollable);
    virtual ~CViewArea();
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;

    // ---- cell access -------------------------------------------------------
    int32_t getCellCount() const { return isScrollable ? kScrollableAreaCells : kAreaCells; }
    float getCell(int32_t slot) const { return slot < getCellCount() ? *cellValues[slot] : 0.0f; }
    uint32_t cellId(int32_t slot) const { return cellIds[slot]; }

    // The total rectangle before the scroll offsets of the scrolling
    // ancestors: where the area lies on the scrollers' frames.
    ViewRect getUnscrolledRect() const;

    // ---- setters -------------------------------------------------------------
    void setAlignmentH(int32_t value);
    void setAlignmentV(int32_t value);
    void setInlineAlignmentH(int32_t value);
    void setInlineAlignmentV(int32_t value);
    void setInlineVertical(bool value);
    void setNewInlineRow(bool value);
    void setPlacement(int32_t value);
    void setVisible(bool value);
    void setCompactWidth(double px);
    void setCompactHeight(double px);
    void setMinWidth(double px);
    void setMinHeight(double px);
    void setMaxWidth(double px);
    void setMaxHeight(double px);
    void setInnerBorderBottom(double px) { setCell(InnerBorderBottom, px); }
    void setInnerBorderLeft(double px) { setCell(InnerBorderLeft, px); }
    void setInnerBorderRight(double px) { setCell(InnerBorderRight, px); }
    void setInnerBorderTop(double px) { setCell(InnerBorderTop, px); }
    void setOuterBorderBottom(double px) { setCell(OuterBorderBottom, px); }
    void setOuterBorderLeft(double px) { setCell(OuterBorderLeft, px); }
    void setOuterBorderRight(double px) { setCell(OuterBorderRight, px); }
    void setOuterBorderTop(double px) { setCell(OuterBorderTop, px); }
    void setScrollerWidth(double px);
    void setScrollerHeight(double px);
    void setOffsetX(double fraction);
    void setOffsetY(double fraction);
    void setMinRatioX(double value);
    void setMinRatioY(double value);
    void setRatioX(double value);
    void setRatioY(double value);
    void setSpreadBottom(double px);
    void setSpreadLeft(double px);
    void setSpreadRight(double px);
    void setSpreadTop(double px);
    void setUnclipLevel(int32_t level);
    void setWidthBalanced() { setSizeBalanced(true); }
    void setHeightBalanced() { setSizeBalanced(false); }
    void setWidthCompact() { setSizeCompact(true); }
    void setHeightCompact() { setSizeCompact(false); }
    void setWidthFullCompact() { setSizeFullCompact(true); }
    void setHeightFullCompact() { setSizeFullCompact(false); }
    void setWidthFixed(double px) { setSizeFixed(true, px); }
    void setHeightFixed(double px) { setSizeFixed(false, px); }
    void setWidthFull(double fraction) { setSizeFull(true, fraction); }
    void setHeightFull(double fraction) { setSizeFull(false, fraction); }
    void setMinWidthFraction(double fraction) { setLimitFraction(true, true, fraction); }
    void setMinHeightFraction(double fraction) { setLimitFraction(false, true, fraction); }
    void setMaxWidthFraction(double fraction) { setLimitFraction(true, false, fraction); }
    void setMaxHeightFraction(double fraction) { setLimitFraction(false, false, fraction); }
    void setMinWidthBalanced() { setMinBalanced(true); }
    void setMinHeightBalanced() { setMinBalanced(false); }
    void setMinWidthCompact() { setMinCompact(true); }
    void setMinHeightCompact() { setMinCompact(false); }
    // Binds the area whose rectangle a match placement copies (none to unbind).
    void setMatchTarget(CViewArea* target);

    // ---- update pass ---------------------------------------------------------
    CError* update();
    CError* updatePass();
    CError* notifyArea(CViewArea* area);
    CError* clipToAncestors(CViewArea* area, ViewRect& clip, int32_t level, bool& notified);
    CError* clipToScrollAncestors(CViewArea* area, ViewRect& clip, bool& notified);
    // A pass that keeps producing work stops after this many repetitions.
    static constexpr int32_t kMaxPassRepeats = 64;

    // ---- structure builders ----------------------------------------------------
    void rebuildStructure();
    void buildInlineRow(int32_t first, int32_t last);
    void buildCompactWidth();
    void buildCompactHeight();
    bool buildRowsMaxTerm(ViewAreaFormula& term);
    bool buildRowsSumTerm(ViewAreaFormula& term);
    void buildContentBox(bool withInnerBorders);
    void resetChildPlacement();
    void buildDocked();
    void placeInlineRows();
    void alignInlineBlock();
    void buildOverlays();

    // Recomputes the effective visibility from the parent's and the own flag;
    // on a change the children follow and this area's parent is structure-dirty.
    void updateEffectiveVisibility();

private:
    void setCell(int32_t slot, double value);
    void setSizeBalanced(bool w);
    void setSizeCompact(bool w);
    void setSizeFullCompact(bool w);
    void setSizeFixed(bool w, double px);
    void setSizeFull(bool w, double fraction);
    void setLimitFraction(bool w, bool isMin, double fraction);
    void setMinBalanced(bool w);
    void setMinCompact(bool w);
    void setRatio(bool x, double value);
    void setSpread(float& side, double px);
    void markParentStructureDirty();
    void freeInlineRows();
    void appendBalancedShare(ViewAreaFormula& f, bool w);
    void appendCompactTerms(ViewAreaFormula& f, bool w);
    // The outer size of a child (size + both outer borders) along an axis.
    static void appendOuterSize(ViewAreaFormula& f, const CViewArea* c, bool w);
    // w(c) / h(c) of the compact rules plus the outer borders.
    static void appendCompactOuter(ViewAreaFormula& f, const CViewArea* c, bool w);
    void buildCompact(bool w);
    void setChildSlot(CViewArea* c, const ViewAreaFormula& wb, const ViewAreaFormula& hb);
    int32_t constIndex(double value) { return context->addConstant((float)value); }
};

} // namespace tmb
