#include "UI/CViewArea.h"

#include "Core/AppInit.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kAreaPath = "/libtmb/Sources/UI/CViewArea";
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52

// Clamps c into r (both not empty); widths and heights never become negative.
void intersect(ViewRect& c, const ViewRect& r)
{
    double right = r.x + r.width;
    double bottom = r.y + r.height;
    auto clamp = [](double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); };
    double x = clamp(c.x, r.x, right);
    double y = clamp(c.y, r.y, bottom);
    double w = clamp(c.x + c.width, r.x, right) - x;
    double h = clamp(c.y + c.height, r.y, bottom) - y;
    c = ViewRect{x, y, w, h};
}

bool sameRect(const ViewRect& a, const ViewRect& b)
{
    return std::fabs(a.x - b.x) <= kEpsilon && std::fabs(a.y - b.y) <= kEpsilon &&
           std::fabs(a.width - b.width) <= kEpsilon && std::fabs(a.height - b.height) <= kEpsilon;
}

bool isPlacedDocked(int32_t p)
{
    return p >= PlacementFull && p <= PlacementRight;
}

CError* areaError(CError* received, int32_t line)
{
    return makeError(received, kAreaPath, line, emptyString, emptyString);
}

} // namespace

// ---- ViewRect and the handler -----------------------------------------------------

CString ViewRect::toText() const
{
    CString text("(");
    text.append(CString::fromDouble(x, 2));
    text.append(" ");
    text.append(CString::fromDouble(y, 2));
    text.append("; ");
    text.append(CString::fromDouble(width, 2));
    text.append(" x ");
    text.append(CString::fromDouble(height, 2));
    text.append(")");
    return text;
}

CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    if (!isTraced)
        return nullptr;
    CString name = traceName;
    name.makeNarrow();
    CString clipText = sameRect(total, clip) ? CString("no") : clip.toText();
    // logMessage cuts the line to its buffer, so a long name cannot overrun it.
    logMessage(emptyString, "handleViewAreaUpdate \"%s\" Total=%s Clip=%s", logArg(name), logArg(total.toText()),
               logArg(clipText));
    return nullptr;
}

// ---- construction ---------------------------------------------------------------

CViewArea::CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parentArea, bool scrollable)
    : isScrollable(scrollable), updateHandler(handler), parent(parentArea)
{
    if (parent) {
        root = parent->root;
        context = parent->context;
        parent->children.append(this);
        context->addStructureDirtyArea(parent);
        isInScroller = parent->isInScroller;
        isEffectivelyVisible = parent->isEffectivelyVisible;
    } else {
        placement = PlacementFull;
        root = this;
        context = new ViewAreaContext();
    }
    for (int32_t slot = 0; slot < getCellCount(); ++slot)
        cellIds[slot] = context->allocCell(this, &cellValues[slot]);
    context->setConstant(cellIds[MaxWidth], 999999);
    context->setConstant(cellIds[MaxHeight], 999999);
    if (isScrollable) {
        context->setConstant(cellIds[RatioX], std::max(minRatioX, 1.0));
        context->setConstant(cellIds[RatioY], std::max(minRatioY, 1.0));
    }
}

CViewArea::~CViewArea()
{
    context->forgetArea(this);
    if (matchTarget)
        --matchTarget->matcherCount;
    if (matcherCount > 0) {
        // Areas that copy this one's rectangle lose their target.
        CSmallArray<CViewArea*, 16> stack;
        stack.append(root);
        while (stack.getCount() > 0 && matcherCount > 0) {
            CViewArea* a = stack[stack.getCount() - 1];
            stack.removeLast();
            if (a->matchTarget == this) {
                a->matchTarget = nullptr;
                --matcherCount;
            }
            for (CViewArea* c : a->children)
                stack.append(c);
        }
    }
    if (parent) {
        for (int32_t i = 0; i < parent->children.getCount(); ++i)
            if (parent->children[i] == this) {
                parent->children.remove(i);
                break;
            }
        context->addStructureDirtyArea(parent);
    }
    freeInlineRows();
    for (int32_t slot = 0; slot < getCellCount(); ++slot)
        context->freeCell((int32_t)cellIds[slot]);
    // Views release their children before themselves, so the root's store
    // outlives every other area of the tree.
    if (!parent) {
        delete context;
        context = nullptr;
    }
}

void CViewArea::freeInlineRows()
{
    for (ViewAreaInlineRow& row : inlineRows) {
        context->freeCell((int32_t)row.alongCell);
        context->freeCell((int32_t)row.acrossCell);
    }
    inlineRows.resize(0);
}

void CViewArea::markParentStructureDirty()
{
    if (parent)
        context->addStructureDirtyArea(parent);
}

void CViewArea::setCell(int32_t slot, double value)
{
    if (slot < getCellCount())
        context->setConstant((int32_t)cellIds[slot], value);
}

// ---- settings -------------------------------------------------------------------------

void CViewArea::setAlignmentH(int32_t value)
{
    if (value == alignmentH)
        return;
    alignmentH = value;
    markParentStructureDirty();
}

void CViewArea::setAlignmentV(int32_t value)
{
    if (value == alignmentV)
        return;
    alignmentV = value;
    markParentStructureDirty();
}

void CViewArea::setInlineAlignmentH(int32_t value)
{
    inlineAlignmentH = value;
    context->addStructureDirtyArea(this);
}

void CViewArea::setInlineAlignmentV(int32_t value)
{
    inlineAlignmentV = value;
    context->addStructureDirtyArea(this);
}

void CViewArea::setInlineVertical(bool value)
{
    isInlineVertical = value;
    context->addStructureDirtyArea(this);
}

void CViewArea::setNewInlineRow(bool value)
{
    isNewInlineRow = value;
    markParentStructureDirty();
}

void CViewArea::setPlacement(int32_t value)
{
    if (!parent)
        return;
    placement = value;
    if (value >= PlacementScrollerH && value <= PlacementScrollerP) {
        isInScroller = true;
        if (!parent->isScrollable) {
            logMessage(emptyString, "Invalid placement %i, parent view does not support scrolling", value);
            placement = PlacementInline;
        }
    }
    markParentStructureDirty();
}

void CViewArea::setVisible(bool value)
{
    if (!parent)
        return;
    isVisible = value;
    bool effective = parent->isEffectivelyVisible && value;
    if (effective == isEffectivelyVisible)
        return;
    isEffectivelyVisible = effective;
    for (CViewArea* c : children)
        c->updateEffectiveVisibility();
    markParentStructureDirty();
}

void CViewArea::updateEffectiveVisibility()
{
    bool effective = (parent ? parent->isEffectivelyVisible : true) && isVisible;
    if (effective == isEffectivelyVisible)
        return;
    isEffectivelyVisible = effective;
    for (CViewArea* c : children)
        c->updateEffectiveVisibility();
    markParentStructureDirty();
}

void CViewArea::setCompactWidth(double px)
{
    isAutoCompactWidth = false;
    setCell(CompactWidth, std::max(px, 0.0));
}

void CViewArea::setCompactHeight(double px)
{
    isAutoCompactHeight = false;
    setCell(CompactHeight, std::max(px, 0.0));
}

void CViewArea::setMinWidth(double px) { setCell(MinWidth, std::max(px, 0.0)); }
void CViewArea::setMinHeight(double px) { setCell(MinHeight, std::max(px, 0.0)); }
void CViewArea::setMaxWidth(double px) { setCell(MaxWidth, std::max(px, 0.0)); }
void CViewArea::setMaxHeight(double px) { setCell(MaxHeight, std::max(px, 0.0)); }

void CViewArea::setScrollerWidth(double px)
{
    if (isScrollable)
        setCell(ScrollerWidth, px);
}

void CViewArea::setScrollerHeight(double px)
{
    if (isScrollable)
        setCell(ScrollerHeight, px);
}

void CViewArea::setOffsetX(double fraction)
{
    if (isScrollable)
        setCell(OffsetX, fraction);
}

void CViewArea::setOffsetY(double fraction)
{
    if (isScrollable)
        setCell(OffsetY, fraction);
}

static double limitRatio(double value)
{
    double v = std::min(1.0, std::max(0.0, value));
    return std::max(v, 0.0001);
}

void CViewArea::setMinRatioX(double value) { minRatioX = limitRatio(value); }
void CViewArea::setMinRatioY(double value) { minRatioY = limitRatio(value); }

void CViewArea::setRatio(bool x, double value)
{
    if (!isScrollable)
        return;
    setCell(x ? RatioX : RatioY, std::max(x ? minRatioX : minRatioY, value));
}

void CViewArea::setRatioX(double value) { setRatio(true, value); }
void CViewArea::setRatioY(double value) { setRatio(false, value); }

void CViewArea::setSpread(float& side, double px)
{
    side = (float)px;
    context->addChangedArea(this);
}

void CViewArea::setSpreadBottom(double px) { setSpread(spreadBottom, px); }
void CViewArea::setSpreadLeft(double px) { setSpread(spreadLeft, px); }
void CViewArea::setSpreadRight(double px) { setSpread(spreadRight, px); }
void CViewArea::setSpreadTop(double px) { setSpread(spreadTop, px); }

void CViewArea::setUnclipLevel(int32_t level)
{
    unclipLevel = level;
    isClipChanged = true;
    context->addChangedArea(this);
}

void CViewArea::setMatchTarget(CViewArea* target)
{
    if (target == matchTarget)
        return;
    if (matchTarget)
        --matchTarget->matcherCount;
    matchTarget = target;
    if (matchTarget)
        ++matchTarget->matcherCount;
}

// ---- size formulas ----------------------------------------------------------------

// Share of the basis among the parent's placed children, less the outer borders.
void CViewArea::appendBalancedShare(ViewAreaFormula& f, bool w)
{
    uint32_t basis = cellIds[w ? WidthBasis : HeightBasis];
    f.pushCell(basis);
    f.pushCell(parent->cellIds[PlacedChildCount]);
    f.pushCell(basis);
    f.append(SafeDiv);
    f.pushCell(cellIds[w ? OuterBorderLeft : OuterBorderTop]);
    f.append(Sub);
    f.pushCell(cellIds[w ? OuterBorderRight : OuterBorderBottom]);
    f.append(Sub);
}

// Compact size plus the inner borders (and the scroll bar).
void CViewArea::appendCompactTerms(ViewAreaFormula& f, bool w)
{
    f.pushCell(cellIds[w ? CompactWidth : CompactHeight]);
    f.pushCell(cellIds[w ? InnerBorderLeft : InnerBorderTop]);
    f.append(Add);
    f.pushCell(cellIds[w ? InnerBorderRight : InnerBorderBottom]);
    f.append(Add);
    if (isScrollable) {
        f.pushCell(cellIds[w ? ScrollerWidth : ScrollerHeight]);
        f.append(Add);
    }
}

static void appendLimitClamp(ViewAreaFormula& f, const uint32_t* ids, bool w)
{
    f.pushCell(ids[w ? MinWidth : MinHeight]);
    f.pushCell(ids[w ? MaxWidth : MaxHeight]);
    f.append(Clamp);
}

void CViewArea::setSizeBalanced(bool w)
{
    ViewAreaFormula f;
    if (parent)
        appendBalancedShare(f, w);
    else
        f.pushConstIndex(constIndex(0.0));
    appendLimitClamp(f, cellIds, w);
    f.append(Round);
    context->setFormula((int32_t)cellIds[w ? Width : Height], f);
    (w ? widthMode : heightMode) = SizeBalanced;
}

void CViewArea::setSizeCompact(bool w)
{
    ViewAreaFormula f;
    appendCompactTerms(f, w);
    appendLimitClamp(f, cellIds, w);
    f.append(Round);
    context->setFormula((int32_t)cellIds[w ? Width : Height], f);
    (w ? widthMode : heightMode) = SizeCompact;
}

void CViewArea::setSizeFullCompact(bool w)
{
    // Meant for areas with a parent; a root measures against its own compact size.
    ViewAreaFormula f;
    const CViewArea* source = parent ? parent : this;
    f.pushCell(source->cellIds[w ? CompactWidth : CompactHeight]);
    f.pushCell(cellIds[w ? WidthBasis : HeightBasis]);
    f.pushCell(cellIds[w ? OuterBorderLeft : OuterBorderTop]);
    f.append(Sub);
    f.pushCell(cellIds[w ? OuterBorderRight : OuterBorderBottom]);
    f.append(Sub);
    f.append(Max);
    if (isScrollable) {
        f.pushCell(cellIds[w ? ScrollerWidth : ScrollerHeight]);
        f.append(Add);
    }
    appendLimitClamp(f, cellIds, w);
    f.append(Round);
    context->setFormula((int32_t)cellIds[w ? Width : Height], f);
    (w ? widthMode : heightMode) = SizeFullCompact;
}

void CViewArea::setSizeFixed(bool w, double px)
{
    ViewAreaFormula f;
    f.pushConstIndex(constIndex(std::max(px, 0.0)));
    appendLimitClamp(f, cellIds, w);
    f.append(Round);
    context->setFormula((int32_t)cellIds[w ? Width : Height], f);
    (w ? widthMode : heightMode) = SizeFixed;
}

static double limitFraction(double x)
{
    return std::min(1.0, std::max(0.0, x));
}

// basis x f - outer borders
static void appendFractionTerms(ViewAreaFormula& f, const uint32_t* ids, bool w, int32_t constant)
{
    f.pushCell(ids[w ? WidthBasis : HeightBasis]);
    f.pushConstIndex(constant);
    f.append(Mul);
    f.pushCell(ids[w ? OuterBorderLeft : OuterBorderTop]);
    f.append(Sub);
    f.pushCell(ids[w ? OuterBorderRight : OuterBorderBottom]);
    f.append(Sub);
}

void CViewArea::setSizeFull(bool w, double fraction)
{
    ViewAreaFormula f;
    appendFractionTerms(f, cellIds, w, constIndex(limitFraction(fraction)));
    appendLimitClamp(f, cellIds, w);
    context->setFormula((int32_t)cellIds[w ? Width : Height], f);
    (w ? widthMode : heightMode) = SizeFull;
}

void CViewArea::setLimitFraction(bool w, bool isMin, double fraction)
{
    ViewAreaFormula f;
    appendFractionTerms(f, cellIds, w, constIndex(limitFraction(fraction)));
    int32_t slot = isMin ? (w ? MinWidth : MinHeight) : (w ? MaxWidth : MaxHeight);
    context->setFormula((int32_t)cellIds[slot], f);
}

void CViewArea::setMinBalanced(bool w)
{
    ViewAreaFormula f;
    if (parent)
        appendBalancedShare(f, w);
    context->setFormula((int32_t)cellIds[w ? MinWidth : MinHeight], f);
}

void CViewArea::setMinCompact(bool w)
{
    ViewAreaFormula f;
    appendCompactTerms(f, w);
    context->setFormula((int32_t)cellIds[w ? MinWidth : MinHeight], f);
}

// ---- update pass ------------------------------------------------------------------

CError* CViewArea::update()
{
    if (CError* err = updatePass())
        return areaError(err, 931);
    return nullptr;
}

CError* CViewArea::updatePass()
{
    ViewAreaContext* ctx = context;
    // The pass repeats as a loop; the lines a repeated pass adds to an error
    // (1747 after a geometry phase, 1766 after a content phase) are added in
    // the order the nested passes would add them.
    int32_t repeatLines[kMaxPassRepeats];
    int32_t repeats = 0;
    auto fail = [&](CError* err) {
        for (int32_t i = repeats - 1; i >= 0; --i)
            err = areaError(err, repeatLines[i]);
        return err;
    };
    // Bounded: work left after the last repetition waits for the next update.
    auto repeat = [&](int32_t line) {
        if (repeats == kMaxPassRepeats) {
            logMessage(emptyString, "Layout update did not settle after %i passes", repeats);
            return false;
        }
        repeatLines[repeats++] = line;
        return true;
    };
    for (;;) {
        // Structure phase.
        if (ViewAreaList* list = ctx->detachList(ctx->structureDirtyAreas)) {
            for (int32_t i = 0; i < list->getCount(); ++i)
                if (CViewArea* a = (*list)[i])
                    a->rebuildStructure();
            ctx->releaseList(list);
        }
        // Geometry phase.
        if (ViewAreaList* list = ctx->detachList(ctx->changedAreas)) {
            for (CViewArea* a : *list)
                if (a)
                    a->isNotifyPending = true;
            for (int32_t i = 0; i < list->getCount(); ++i) {
                CViewArea* a = (*list)[i];
                if (!a || !a->isNotifyPending)
                    continue;
                if (CError* err = notifyArea(a)) {
                    ctx->releaseList(list);
                    return fail(areaError(err, 1728));
                }
            }
            ctx->releaseList(list);
            if (ctx->changedAreas && ctx->changedAreas->getCount() > 0) {
                if (!repeat(1747))
                    return nullptr;
                continue;
            }
        }
        // Content phase.
        if (ViewAreaList* list = ctx->detachList(ctx->dirtyAreas)) {
            for (int32_t i = 0; i < list->getCount(); ++i) {
                CViewArea* a = (*list)[i];
                if (!a || !a->updateHandler)
                    continue;
                if (CError* err = a->updateHandler->updateContentSize()) {
                    ctx->releaseList(list);
                    return fail(areaError(err, 1763));
                }
            }
            ctx->releaseList(list);
            if (!repeat(1766))
                return nullptr;
            continue;
        }
        return nullptr;
    }
}

CError* CViewArea::notifyArea(CViewArea* a)
{
    if (!a->isEffectivelyVisible) {
        a->totalRect = ViewRect{};
        ViewRect zero;
        if (a->updateHandler)
            if (CError* err = a->updateHandler->handleViewAreaUpdate(zero, zero))
                return areaError(err, 2874);
        return nullptr;
    }
    ViewRect total, clip;
    for (;;) {
        double x = a->getCell(X), y = a->getCell(Y), w = a->getCell(Width), h = a->getCell(Height);
        if (!a->isScrollable) {
            total = clip = ViewRect{x, y, w, h};
        } else {
            double cw = w - a->getCell(ScrollerWidth);
            double ch = h - a->getCell(ScrollerHeight);
            double rx = a->getCell(RatioX), ry = a->getCell(RatioY);
            clip = ViewRect{x, y, cw, ch};
            total = ViewRect{x - a->getCell(OffsetX) * cw / rx, y - a->getCell(OffsetY) * ch / ry, cw / rx, ch / ry};
        }
        auto spread = [a](ViewRect& r) {
            if (r.width >= 1e-5 && r.height >= 1e-5)
                r = ViewRect{r.x - a->spreadLeft, r.y - a->spreadTop, r.width + (double)(a->spreadLeft + a->spreadRight),
                             r.height + (double)(a->spreadTop + a->spreadBottom)};
        };
        spread(clip);
        spread(total);
        bool notified = false;
        if (a->unclipLevel == -2) {
            if (!clip.isEmpty()) {
                if (root->clipRect.isEmpty())
                    clip = ViewRect{};
                else
                    intersect(clip, root->clipRect);
            }
        } else if (a->unclipLevel == -1) {
            if (CError* err = clipToScrollAncestors(a, clip, notified))
                return areaError(err, 2970);
        } else {
            if (CError* err = clipToAncestors(a, clip, a->unclipLevel, notified))
                return areaError(err, 2975);
        }
        if (!notified)
            break;
    }
    if (sameRect(clip, a->clipRect) && sameRect(total, a->totalRect) && !a->isClipChanged) {
        a->isNotifyPending = false;
        return nullptr;
    }
    a->clipRect = clip;
    a->totalRect = total;
    a->isClipChanged = false;
    if (a->updateHandler)
        if (CError* err = a->updateHandler->handleViewAreaUpdate(total, clip))
            return areaError(err, 2996);
    context->addRepaintArea(a);
    a->isNotifyPending = false;
    return nullptr;
}

ViewRect CViewArea::getUnscrolledRect() const
{
    ViewRect r = totalRect;
    for (const CViewArea* p = parent; p; p = p->parent)
        if (p->isScrollable) {
            // The scroller's own position (before its ancestors clip it)
            // less where its scrolled content begins.
            r.x += p->getCell(X) - p->spreadLeft - p->totalRect.x;
            r.y += p->getCell(Y) - p->spreadTop - p->totalRect.y;
        }
    return r;
}

// Clips by the window (the root's clip rectangle).
static void clipByWindow(ViewRect& clip, const CViewArea* root)
{
    if (clip.isEmpty())
        return;
    if (root->clipRect.isEmpty())
        clip = ViewRect{};
    else
        intersect(clip, root->clipRect);
}

// The content and frame steps of clipping by a parent.
static void clipByParent(ViewRect& clip, const CViewArea* b, const CViewArea* p)
{
    ViewRect frame = p->clipRect;
    bool skipContent = false;
    if (b->isInScroller && p->isScrollable) {
        frame.width += p->getCell(ScrollerWidth);
        frame.height += p->getCell(ScrollerHeight);
        skipContent = true;
    }
    if (clip.isEmpty())
        return;
    if (!skipContent) {
        ViewRect content = p->totalRect;
        if (b->placement != PlacementOverlay) {
            double l = p->getCell(InnerBorderLeft), t = p->getCell(InnerBorderTop);
            content = ViewRect{content.x + l, content.y + t, content.width - l - p->getCell(InnerBorderRight),
                               content.height - t - p->getCell(InnerBorderBottom)};
        }
        if (content.isEmpty()) {
            clip = ViewRect{};
            return;
        }
        intersect(clip, content);
    }
    if (clip.isEmpty())
        return;
    if (frame.isEmpty())
        clip = ViewRect{};
    else
        intersect(clip, frame);
}

CError* CViewArea::clipToAncestors(CViewArea* b, ViewRect& clip, int32_t level, bool& notified)
{
    if (b->placement == PlacementWindowOverlay) {
        clipByWindow(clip, root);
        return nullptr;
    }
    CViewArea* p = b->parent;
    if (!p)
        return nullptr;
    if (p->isNotifyPending) {
        if (CError* err = notifyArea(p))
            return areaError(err, 1540);
        notified = true;
    }
    if (!p->isEffectivelyVisible) {
        if (level <= 0)
            clip = ViewRect{};
        return nullptr;
    }
    if (level <= 0)
        clipByParent(clip, b, p);
    if (CError* err = clipToAncestors(p, clip, level - 1, notified))
        return areaError(err, 1591);
    return nullptr;
}

CError* CViewArea::clipToScrollAncestors(CViewArea* b, ViewRect& clip, bool& notified)
{
    if (b->placement == PlacementWindowOverlay) {
        clipByWindow(clip, root);
        return nullptr;
    }
    CViewArea* p = b->parent;
    if (!p)
        return nullptr;
    if (p->isNotifyPending) {
        if (CError* err = notifyArea(p))
            return areaError(err, 1622);
        notified = true;
    }
    if (!p->isEffectivelyVisible)
        return nullptr;
    if (p->isScrollable)
        clipByParent(clip, b, p);
    if (CError* err = clipToScrollAncestors(p, clip, notified))
        return areaError(err, 1673);
    return nullptr;
}

// ---- structure builders ----------------------------------------------------------------

void CViewArea::rebuildStructure()
{
    freeInlineRows();
    // Row split.
    bool newRow = true;
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < children.getCount(); ++i) {
        CViewArea* c = children[i];
        if (c->placement == PlacementInline && c->isNewInlineRow)
            newRow = true;
        if (!c->isEffectivelyVisible || c->placement != PlacementInline)
            continue;
        if (newRow) {
            newRow = false;
            if (first >= 0)
                buildInlineRow(first, last);
            first = last = i;
        } else {
            last = i;
        }
    }
    if (first >= 0)
        buildInlineRow(first, last);
    if (isAutoCompactWidth)
        buildCompactWidth();
    if (isAutoCompactHeight)
        buildCompactHeight();
    int32_t placed = 0;
    for (CViewArea* c : children)
        if (c->isEffectivelyVisible && c->placement >= PlacementInline && c->placement <= PlacementRight)
            ++placed;
    context->setConstant((int32_t)cellIds[PlacedChildCount], placed);
    buildContentBox(true);
    resetChildPlacement();
    buildDocked();
    placeInlineRows();
    buildContentBox(false);
    buildOverlays();
}

void CViewArea::buildInlineRow(int32_t first, int32_t last)
{
    bool vertical = isInlineVertical;
    int32_t alongSize = vertical ? Height : Width;
    int32_t alongStart = vertical ? OuterBorderTop : OuterBorderLeft;
    int32_t alongEnd = vertical ? OuterBorderBottom : OuterBorderRight;
    int32_t acrossSize = vertical ? Width : Height;
    int32_t acrossStart = vertical ? OuterBorderLeft : OuterBorderTop;
    int32_t acrossEnd = vertical ? OuterBorderRight : OuterBorderBottom;
    ViewAreaFormula along, across;
    int32_t n = 0;
    for (int32_t i = first; i <= last; ++i) {
        CViewArea* c = children[i];
        if (!c->isEffectivelyVisible || c->placement != PlacementInline)
            continue;
        along.pushCell(c->cellIds[alongSize]);
        if (n > 0)
            along.append(Add);
        along.pushCell(c->cellIds[alongStart]);
        along.append(Add);
        along.pushCell(c->cellIds[alongEnd]);
        along.append(Add);
        across.pushCell(c->cellIds[acrossSize]);
        across.pushCell(c->cellIds[acrossStart]);
        across.append(Add);
        across.pushCell(c->cellIds[acrossEnd]);
        across.append(Add);
        ++n;
    }
    across.pushConstIndex(constIndex(n));
    across.append(MaxN);
    ViewAreaInlineRow row{};
    row.firstChild = first;
    row.lastChild = last;
    row.alongCell = context->allocCell(this, &row.alongValue);
    row.acrossCell = context->allocCell(this, &row.acrossValue);
    context->setFormula((int32_t)row.alongCell, along);
    context->setFormula((int32_t)row.acrossCell, across);
    inlineRows.append(row);
}

bool CViewArea::buildRowsMaxTerm(ViewAreaFormula& term)
{
    if (inlineRows.getCount() == 0) {
        term.pushConstIndex(constIndex(0.0));
        return false;
    }
    for (const ViewAreaInlineRow& row : inlineRows)
        term.pushCell(row.alongCell);
    term.pushConstIndex(constIndex(inlineRows.getCount()));
    term.append(MaxN);
    return true;
}

bool CViewArea::buildRowsSumTerm(ViewAreaFormula& term)
{
    if (inlineRows.getCount() == 0) {
        term.pushConstIndex(constIndex(0.0));
        return false;
    }
    bool firstRow = true;
    for (const ViewAreaInlineRow& row : inlineRows) {
        term.pushCell(row.acrossCell);
        if (!firstRow)
            term.append(Add);
        firstRow = false;
    }
    return true;
}

void CViewArea::appendOuterSize(ViewAreaFormula& f, const CViewArea* c, bool w)
{
    f.pushCell(c->cellIds[w ? Width : Height]);
    f.pushCell(c->cellIds[w ? OuterBorderLeft : OuterBorderTop]);
    f.append(Add);
    f.pushCell(c->cellIds[w ? OuterBorderRight : OuterBorderBottom]);
    f.append(Add);
}

void CViewArea::appendCompactOuter(ViewAreaFormula& f, const CViewArea* c, bool w)
{
    if ((w ? c->widthMode : c->heightMode) == SizeFullCompact) {
        f.pushCell(c->cellIds[w ? CompactWidth : CompactHeight]);
        f.pushCell(c->cellIds[w ? InnerBorderLeft : InnerBorderTop]);
        f.append(Add);
        f.pushCell(c->cellIds[w ? InnerBorderRight : InnerBorderBottom]);
        f.append(Add);
    } else {
        f.pushCell(c->cellIds[w ? Width : Height]);
    }
    f.pushCell(c->cellIds[w ? OuterBorderLeft : OuterBorderTop]);
    f.append(Add);
    f.pushCell(c->cellIds[w ? OuterBorderRight : OuterBorderBottom]);
    f.append(Add);
}

void CViewArea::buildCompact(bool w)
{
    int32_t slot = w ? CompactWidth : CompactHeight;
    if (children.getCount() == 0) {
        context->setConstant((int32_t)cellIds[slot], 0);
        return;
    }
    ViewAreaFormula f;
    // Width: widest row, or the column sum of a vertical layout; height the twin.
    bool sum = w ? isInlineVertical : !isInlineVertical;
    bool hasRows = sum ? buildRowsSumTerm(f) : buildRowsMaxTerm(f);
    CViewArea* lastDocked = nullptr;
    if (!hasRows)
        for (CViewArea* c : children)
            if (c->isEffectivelyVisible && isPlacedDocked(c->placement))
                lastDocked = c;
    // Children that add up along this axis: full and the sides across it.
    int32_t sideA = w ? PlacementLeft : PlacementTop;
    int32_t sideB = w ? PlacementRight : PlacementBottom;
    int32_t otherA = w ? PlacementTop : PlacementLeft;
    int32_t otherB = w ? PlacementBottom : PlacementRight;
    for (CViewArea* c : children) {
        if (!c->isEffectivelyVisible)
            continue;
        bool adds = c->placement == PlacementFull || c->placement == sideA || c->placement == sideB ||
                    c == lastDocked;
        if (!adds)
            continue;
        appendCompactOuter(f, c, w);
        f.append(Add);
    }
    int32_t m = 0;
    for (CViewArea* c : children) {
        if (!c->isEffectivelyVisible || (c->placement != otherA && c->placement != otherB))
            continue;
        int32_t mode = w ? c->widthMode : c->heightMode;
        if (mode == SizeBalanced || mode == SizeFull)
            continue;
        appendCompactOuter(f, c, w);
        ++m;
    }
    f.pushConstIndex(constIndex(1 + m));
    f.append(MaxN);
    context->setFormula((int32_t)cellIds[slot], f);
}

void CViewArea::buildCompactWidth() { buildCompact(true); }
void CViewArea::buildCompactHeight() { buildCompact(false); }

void CViewArea::buildContentBox(bool withInnerBorders)
{
    for (ViewAreaFormula* f : {&contentX, &contentY, &contentWidth, &contentHeight})
        f->setCapacity(0);
    bool roundOrigin = UIScale < 0.9 || UIScale > 1.1;
    for (int32_t axis = 0; axis < 2; ++axis) {
        bool w = axis == 0;
        ViewAreaFormula& origin = w ? contentX : contentY;
        ViewAreaFormula& size = w ? contentWidth : contentHeight;
        uint32_t pos = cellIds[w ? X : Y];
        uint32_t extent = cellIds[w ? Width : Height];
        uint32_t borderStart = cellIds[w ? InnerBorderLeft : InnerBorderTop];
        uint32_t borderEnd = cellIds[w ? InnerBorderRight : InnerBorderBottom];
        origin.pushCell(pos);
        if (isScrollable) {
            origin.pushCell(cellIds[w ? OffsetX : OffsetY]);
            origin.pushCell(extent);
            origin.pushCell(cellIds[w ? ScrollerWidth : ScrollerHeight]);
            origin.append(Sub);
            origin.append(Mul);
            origin.pushCell(cellIds[w ? RatioX : RatioY]);
            origin.append(Div);
            origin.append(Sub);
            size.pushCell(extent);
            size.pushCell(cellIds[w ? ScrollerWidth : ScrollerHeight]);
            size.append(Sub);
            size.pushCell(cellIds[w ? RatioX : RatioY]);
            size.append(Div);
        } else {
            size.pushCell(extent);
        }
        if (withInnerBorders) {
            origin.pushCell(borderStart);
            origin.append(Add);
            size.pushCell(borderStart);
            size.append(Sub);
            size.pushCell(borderEnd);
            size.append(Sub);
        }
        if (roundOrigin)
            origin.append(Round);
    }
}

void CViewArea::resetChildPlacement()
{
    static constexpr int32_t kPlacementSlots[] = {X, Y, SlotX, SlotY, SlotWidth, SlotHeight, WidthBasis, HeightBasis};
    for (CViewArea* c : children) {
        for (int32_t slot : kPlacementSlots)
            context->clearFormula((int32_t)c->cellIds[slot]);
        context->addChangedArea(c);
    }
}

void CViewArea::setChildSlot(CViewArea* c, const ViewAreaFormula& wb, const ViewAreaFormula& hb)
{
    context->setFormula((int32_t)c->cellIds[SlotX], contentX);
    context->setFormula((int32_t)c->cellIds[SlotY], contentY);
    context->setFormula((int32_t)c->cellIds[SlotWidth], contentWidth);
    context->setFormula((int32_t)c->cellIds[SlotHeight], contentHeight);
    context->setFormula((int32_t)c->cellIds[WidthBasis], wb);
    context->setFormula((int32_t)c->cellIds[HeightBasis], hb);
}

// k x d by an alignment: nothing when negative, half when 0, all when positive.
static bool appendAligned(ViewAreaFormula& f, int32_t alignment)
{
    if (alignment < 0)
        return false;
    if (alignment == 0)
        f.append(Half);
    return true;
}

void CViewArea::buildDocked()
{
    ViewAreaFormula wb, hb, g;
    wb.copyFrom(contentWidth);
    hb.copyFrom(contentHeight);
    int32_t rememberedKind = 0; // 0 none, 1 vertical (top, bottom), 2 horizontal (left, right)
    int32_t rememberedW = -1, rememberedH = -1;
    for (CViewArea* c : children) {
        int32_t p = c->placement;
        if (!c->isEffectivelyVisible || !isPlacedDocked(p))
            continue;
        if (p == PlacementFull) {
            wb.copyFrom(contentWidth);
            hb.copyFrom(contentHeight);
        } else {
            int32_t kind = (p == PlacementTop || p == PlacementBottom) ? 1 : 2;
            if (kind != rememberedKind || c->widthMode != rememberedW || c->heightMode != rememberedH) {
                rememberedKind = kind;
                rememberedW = c->widthMode;
                rememberedH = c->heightMode;
                wb.copyFrom(contentWidth);
                hb.copyFrom(contentHeight);
            }
        }
        setChildSlot(c, wb, hb);
        // Shrink the box, re-expressed through the child's slot cells.
        if (p != PlacementFull) {
            contentX.setCapacity(0);
            contentX.pushCell(c->cellIds[SlotX]);
            if (p == PlacementLeft) {
                appendOuterSize(contentX, c, true);
                contentX.append(Add);
            }
            contentY.setCapacity(0);
            contentY.pushCell(c->cellIds[SlotY]);
            if (p == PlacementTop) {
                appendOuterSize(contentY, c, false);
                contentY.append(Add);
            }
            contentWidth.setCapacity(0);
            contentWidth.pushCell(c->cellIds[SlotWidth]);
            if (p == PlacementLeft || p == PlacementRight) {
                appendOuterSize(contentWidth, c, true);
                contentWidth.append(Sub);
            }
            contentHeight.setCapacity(0);
            contentHeight.pushCell(c->cellIds[SlotHeight]);
            if (p == PlacementTop || p == PlacementBottom) {
                appendOuterSize(contentHeight, c, false);
                contentHeight.append(Sub);
            }
        }
        // Position.
        for (int32_t axis = 0; axis < 2; ++axis) {
            bool w = axis == 0;
            g.setCapacity(0);
            g.pushCell(c->cellIds[w ? SlotX : SlotY]);
            g.pushCell(c->cellIds[w ? OuterBorderLeft : OuterBorderTop]);
            g.append(Add);
            int32_t farSide = w ? PlacementRight : PlacementBottom;
            int32_t nearSide = w ? PlacementLeft : PlacementTop;
            if (p == farSide) {
                g.pushCell(c->cellIds[w ? SlotWidth : SlotHeight]);
                appendOuterSize(g, c, w);
                g.append(Round);
                g.append(Sub);
                g.append(Add);
            } else if (p != nearSide) {
                bool centred = p == PlacementFull || p == (w ? PlacementTop : PlacementLeft) ||
                               p == (w ? PlacementBottom : PlacementRight);
                int32_t alignment = w ? c->alignmentH : c->alignmentV;
                if (centred && alignment >= 0) {
                    g.pushCell(c->cellIds[w ? SlotWidth : SlotHeight]);
                    appendOuterSize(g, c, w);
                    g.append(Sub);
                    appendAligned(g, alignment);
                    g.append(Add);
                }
            }
            g.append(Round);
            context->setFormula((int32_t)c->cellIds[w ? X : Y], g);
        }
    }
}

void CViewArea::alignInlineBlock()
{
    bool vertical = isInlineVertical;
    int32_t a = vertical ? inlineAlignmentH : inlineAlignmentV;
    if (a < 0)
        return;
    ViewAreaFormula& origin = vertical ? contentX : contentY;
    const ViewAreaFormula& size = vertical ? contentWidth : contentHeight;
    ViewAreaFormula f;
    f.copyFrom(origin);
    f.appendFormula(size);
    ViewAreaFormula sum;
    buildRowsSumTerm(sum);
    f.appendFormula(sum);
    f.append(Sub);
    if (a == 0) {
        f.append(Half);
        f.append(Round);
    }
    f.append(Add);
    origin.copyFrom(f);
}

void CViewArea::placeInlineRows()
{
    if (inlineRows.getCount() == 0)
        return;
    alignInlineBlock();
    bool vertical = isInlineVertical;
    ViewAreaFormula wb, hb, p, f;
    wb.copyFrom(contentWidth);
    hb.copyFrom(contentHeight);
    for (const ViewAreaInlineRow& row : inlineRows) {
        const ViewAreaFormula& alongOrigin = vertical ? contentY : contentX;
        const ViewAreaFormula& alongSize = vertical ? contentHeight : contentWidth;
        p.copyFrom(alongOrigin);
        int32_t b = vertical ? inlineAlignmentV : inlineAlignmentH;
        if (b >= 0) {
            p.appendFormula(alongSize);
            p.pushCell(row.alongCell);
            p.append(Sub);
            appendAligned(p, b);
            p.append(Add);
        }
        CViewArea* lastPlaced = nullptr;
        for (int32_t i = row.firstChild; i <= row.lastChild; ++i) {
            CViewArea* c = children[i];
            if (!c->isEffectivelyVisible || c->placement != PlacementInline)
                continue;
            setChildSlot(c, wb, hb);
            // Along: Round(p + start border); across: aligned inside the row.
            int32_t alongPos = vertical ? Y : X;
            int32_t acrossPos = vertical ? X : Y;
            f.copyFrom(p);
            f.pushCell(c->cellIds[vertical ? OuterBorderTop : OuterBorderLeft]);
            f.append(Add);
            f.append(Round);
            context->setFormula((int32_t)c->cellIds[alongPos], f);
            f.setCapacity(0);
            f.appendFormula(vertical ? contentX : contentY);
            f.pushCell(c->cellIds[vertical ? OuterBorderLeft : OuterBorderTop]);
            f.append(Add);
            int32_t alignment = vertical ? c->alignmentH : c->alignmentV;
            if (alignment >= 0) {
                f.pushCell(row.acrossCell);
                appendOuterSize(f, c, vertical);
                f.append(Sub);
                appendAligned(f, alignment);
                f.append(Add);
            }
            f.append(Round);
            context->setFormula((int32_t)c->cellIds[acrossPos], f);
            p.setCapacity(0);
            p.pushCell(c->cellIds[alongPos]);
            p.pushCell(c->cellIds[vertical ? Height : Width]);
            p.append(Add);
            p.pushCell(c->cellIds[vertical ? OuterBorderBottom : OuterBorderRight]);
            p.append(Add);
            lastPlaced = c;
        }
        if (!lastPlaced)
            continue;
        // The box moves past the row, through the last child's slot.
        ViewAreaFormula& acrossOrigin = vertical ? contentX : contentY;
        ViewAreaFormula& acrossSize = vertical ? contentWidth : contentHeight;
        acrossOrigin.setCapacity(0);
        acrossOrigin.pushCell(lastPlaced->cellIds[vertical ? SlotX : SlotY]);
        acrossOrigin.pushCell(row.acrossCell);
        acrossOrigin.append(Add);
        acrossSize.setCapacity(0);
        acrossSize.pushCell(lastPlaced->cellIds[vertical ? SlotWidth : SlotHeight]);
        acrossSize.pushCell(row.acrossCell);
        acrossSize.append(Sub);
    }
}

void CViewArea::buildOverlays()
{
    ViewAreaFormula f, g;
    auto setCells = [&](CViewArea* c, int32_t slot, uint32_t source) {
        f.setCapacity(0);
        f.pushCell(source);
        context->setFormula((int32_t)c->cellIds[slot], f);
    };
    auto positionOffset = [&](CViewArea* c, int32_t slot, int32_t base, int32_t border) {
        f.setCapacity(0);
        f.pushCell(c->cellIds[base]);
        f.pushCell(c->cellIds[border]);
        f.append(Add);
        context->setFormula((int32_t)c->cellIds[slot], f);
    };
    for (CViewArea* c : children) {
        int32_t p = c->placement;
        if (!c->isEffectivelyVisible || p < PlacementOverlay || p > PlacementScrollerP)
            continue;
        switch (p) {
        case PlacementOverlay:
            setChildSlot(c, contentWidth, contentHeight);
            positionOffset(c, X, SlotX, OuterBorderLeft);
            positionOffset(c, Y, SlotY, OuterBorderTop);
            break;
        case PlacementWindowOverlay:
        case PlacementMatch:
            setCells(c, SlotX, root->cellIds[X]);
            setCells(c, SlotY, root->cellIds[Y]);
            setCells(c, SlotWidth, root->cellIds[Width]);
            setCells(c, SlotHeight, root->cellIds[Height]);
            setCells(c, WidthBasis, root->cellIds[Width]);
            setCells(c, HeightBasis, root->cellIds[Height]);
            if (p == PlacementWindowOverlay) {
                positionOffset(c, X, SlotX, OuterBorderLeft);
                positionOffset(c, Y, SlotY, OuterBorderTop);
            } else if (c->matchTarget) {
                for (int32_t slot : {X, Y, Width, Height})
                    setCells(c, slot, c->matchTarget->cellIds[slot]);
            }
            break;
        case PlacementScrollerH:
        case PlacementScrollerV:
        case PlacementScrollerP: {
            setCells(c, SlotX, cellIds[X]);
            setCells(c, SlotY, cellIds[Y]);
            // The strip of each bar ends where the other strip begins.
            g.setCapacity(0);
            g.pushCell(cellIds[Width]);
            if (p == PlacementScrollerH) {
                g.pushCell(cellIds[ScrollerWidth]);
                g.append(Sub);
            }
            context->setFormula((int32_t)c->cellIds[SlotWidth], g);
            context->setFormula((int32_t)c->cellIds[WidthBasis], g);
            g.setCapacity(0);
            g.pushCell(cellIds[Height]);
            if (p == PlacementScrollerV) {
                g.pushCell(cellIds[ScrollerHeight]);
                g.append(Sub);
            }
            context->setFormula((int32_t)c->cellIds[SlotHeight], g);
            context->setFormula((int32_t)c->cellIds[HeightBasis], g);
            // Position against the end of the slot.
            for (int32_t axis = 0; axis < 2; ++axis) {
                bool w = axis == 0;
                bool atEnd = w ? p != PlacementScrollerH : p != PlacementScrollerV;
                f.setCapacity(0);
                f.pushCell(c->cellIds[w ? SlotX : SlotY]);
                if (atEnd) {
                    f.pushCell(c->cellIds[w ? SlotWidth : SlotHeight]);
                    f.append(Add);
                    f.pushCell(c->cellIds[w ? Width : Height]);
                    f.append(Sub);
                }
                context->setFormula((int32_t)c->cellIds[w ? X : Y], f);
            }
            break;
        }
        default:
            break;
        }
    }
}

} // namespace tmb
