/*
 * Translates the text of a view's placement attributes into settings of its CViewArea, and keeps
 * the view's z-index, opacity, disabled flag and repaint requests. Init links the view to its
 * parent and root and creates the area, so a parent must be initialised before its children, and a
 * view before its attribute handlers run. A handler parses its text, scales lengths by UIScale
 * where needed and calls a setter of the area. Opacities are multiplied along the parent chain and
 * changes are pushed down the tree. Steps that run commands may release the view, so a CViewGuard
 * or a copied name is used around them.
 */
#include "UI/CViewBasePlacement.h"

#include "Core/AppInit.h"
#include "Core/CClassInfo.h"
#include "Core/CStringArray.h"
#include "UI/CSectorMap.h"

#include <cmath>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CViewBasePlacement";
// Tolerance for comparing opacities and border widths. It is the distance from 1.0 to the next
// larger double, so just rounding noise counts as equal.
constexpr double kEpsilon = 2.220446049250313e-16;

// Makes the location constants handed to TMB_ATTR in registerAttrs; errors raised in the bodies
// use kPath instead.
#define TMB_PLACEMENT_LOC(name, line) \
    constexpr CErrorLocation name{"/libtmb/Sources/UI/Controls/../CViewBasePlacement", line}
TMB_PLACEMENT_LOC(kLocAlignmentH, 447);
TMB_PLACEMENT_LOC(kLocAlignmentV, 448);
TMB_PLACEMENT_LOC(kLocCompactWidth, 449);
TMB_PLACEMENT_LOC(kLocCompactHeight, 450);
TMB_PLACEMENT_LOC(kLocDrawOpacity, 451);
TMB_PLACEMENT_LOC(kLocHint, 452);
TMB_PLACEMENT_LOC(kLocInlineAlignmentH, 453);
TMB_PLACEMENT_LOC(kLocInlineAlignmentV, 454);
TMB_PLACEMENT_LOC(kLocInnerBorder, 455);
TMB_PLACEMENT_LOC(kLocIsDisabled, 456);
TMB_PLACEMENT_LOC(kLocIsHidden, 457);
TMB_PLACEMENT_LOC(kLocIsInlineVertical, 458);
TMB_PLACEMENT_LOC(kLocIsNewInlineRow, 459);
TMB_PLACEMENT_LOC(kLocIsVisible, 460);
TMB_PLACEMENT_LOC(kLocMaxWidth, 461);
TMB_PLACEMENT_LOC(kLocMaxHeight, 462);
TMB_PLACEMENT_LOC(kLocMinRatioX, 463);
TMB_PLACEMENT_LOC(kLocMinRatioY, 464);
TMB_PLACEMENT_LOC(kLocMinWidth, 465);
TMB_PLACEMENT_LOC(kLocMinHeight, 466);
TMB_PLACEMENT_LOC(kLocOffsetX, 467);
TMB_PLACEMENT_LOC(kLocOffsetY, 468);
TMB_PLACEMENT_LOC(kLocOpacity, 469);
TMB_PLACEMENT_LOC(kLocOuterBorder, 470);
TMB_PLACEMENT_LOC(kLocPlacement, 471);
TMB_PLACEMENT_LOC(kLocRatioX, 472);
TMB_PLACEMENT_LOC(kLocRatioY, 473);
TMB_PLACEMENT_LOC(kLocScrollerWidth, 474);
TMB_PLACEMENT_LOC(kLocScrollerHeight, 475);
TMB_PLACEMENT_LOC(kLocSpread, 476);
TMB_PLACEMENT_LOC(kLocWidth, 477);
TMB_PLACEMENT_LOC(kLocHeight, 478);
#undef TMB_PLACEMENT_LOC

// Compares a value's text with a word (exact, by character value).
bool is(const CString& text, const char* word)
{
    return text.equals(word);
}

// -1, 0 or 1 for the two edge words and "center"; false for any other text.
bool alignmentOf(const CString& text, const char* start, const char* end, int32_t& out)
{
    // The result is written just when a word matches, so on false the caller's variable keeps its
    // value.
    if (is(text, start))
        out = -1;
    else if (is(text, "center"))
        out = 0;
    else if (is(text, end))
        out = 1;
    else
        return false;
    return true;
}

// The order is significant: attrPlacement takes the index plus one as the placement number, so
// "inline" is 1, "match" is 9 and "scroller-p" is 12. The entries must stay in step with the
// Placement constants.
const char* const kPlacementWords[] = {"inline",  "full",           "top",   "bottom",     "left",       "right",
                                       "overlay", "window-overlay", "match", "scroller-h", "scroller-v", "scroller-p"};

} // namespace

CViewBasePlacement::~CViewBasePlacement()
{
    // Guards still on the stack are told first that the view is gone. Their destructors then leave
    // the list alone, which would otherwise be read in freed memory.
    for (CViewLifeGuard* g = lifeGuards; g; g = g->next)
        g->alive = false;
    delete viewArea;
    viewArea = nullptr;
    // The rectangles came from newPooled in invalidateRect and belong to this list, so they go
    // back through deletePooled rather than delete.
    for (int32_t i = dirtyRects.getCount() - 1; i >= 0; --i)
        deletePooled(dirtyRects[i]);
    dirtyRects.resize(0);
    // Init creates a sector map for a root view alone; for other views this deletes a null
    // pointer, which does nothing.
    delete sectorMap;
    sectorMap = nullptr;
}

// ---- initialisation and z-index ------------------------------------------------------

CError* CViewBasePlacement::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kPath, 13, fullName, emptyString);
    // The effective values start at 1.0 so that the updates at the end of init have a defined
    // value to compare with. Under a parent at 0.5 the product differs from 1.0 and is passed on
    // to the children.
    drawOpacity = effectiveDrawOpacity = opacity = effectiveOpacity = 1.0;
    isTraced = getAttrBool("debug");
    traceName = fullName;
    // A root view is its own rootView, has no parent view and an area without a parent area, and
    // owns the sector map that its descendants reach through rootView.
    if (getAttrBool("is-root-view")) {
        CViewArea* area = new CViewArea(this, nullptr, false);
        delete viewArea;
        viewArea = area;
        rootView = this;
        parentView = nullptr;
        isDecorative = getAttrBool("is-decorative");
        isDynamic = false;
        zIndex = 0;
        delete sectorMap;
        sectorMap = new CSectorMap();
    } else {
        // The parent object must itself be a view; another kind of object fails the cast and ends
        // init with an error.
        parentView = dynamic_cast<CViewBasePlacement*>(parent);
        if (!parentView)
            return makeError(nullptr, kPath, 45, fullName,
                             "@tmbstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
        rootView = parentView->rootView;
        // Both are set by the parent's own init, so this also catches a parent that has not been
        // initialised.
        if (!rootView || !parentView->viewArea)
            return makeError(nullptr, kPath, 53, fullName,
                             "@tmbstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");
        // Read before the area is built, because the constructor takes it.
        isScrollable = getAttrBool("is-scrollable");
        CViewArea* area = new CViewArea(this, parentView->viewArea, isScrollable);
        delete viewArea;
        viewArea = area;
        // An own level other than 0 wins. Otherwise a positive parent level is raised by one and a
        // negative one is taken over as it is: 2 becomes 3, -1 stays -1. With 0 on both sides the
        // area keeps its initial level.
        int32_t u = getAttrInt("unclip-level");
        int32_t p = parentView->viewArea->unclipLevel;
        if (u != 0)
            viewArea->setUnclipLevel(u);
        else if (p > 0)
            viewArea->setUnclipLevel(p + 1);
        else if (p < 0)
            viewArea->setUnclipLevel(p);
        isDecorative = getAttrBool("is-decorative");
        // Being dynamic is inherited from the parent, yet is-force-non-dynamic overrides both the
        // parent and the view's own attribute. This must be settled before computeZIndex, which
        // chooses its attribute and base by it.
        isDynamic = parentView->isDynamic ? true : getAttrBool("is-dynamic");
        if (getAttrBool("is-force-non-dynamic"))
            isDynamic = false;
        computeZIndex();
    }
    // Both walks follow parentView, so they have to come after the branches that set it.
    updateEffectiveOpacity();
    updateEffectiveDrawOpacity();
    return nullptr;
}

// Accepts two forms of "z-index": a plain number, added to a base derived from the parent, or a
// number, a blank and the path of another view, taken relative to that view. Needs parentView,
// rootView and isDynamic to be set already.
void CViewBasePlacement::computeZIndex()
{
    CString t = getAttrString("z-index");
    int32_t blank = t.findChar(' ', 0);
    if (blank >= 0) {
        zIndex = -1;
        // With "5 some/path" and a target at 2000 the result is 2005. The target's own z-index
        // must have been computed by then, since its current value is used.
        CString path = t.substring(blank + 1, -1);
        auto* target = dynamic_cast<CViewBasePlacement*>(findObject(path));
        if (target)
            zIndex = target->zIndex + t.substring(0, blank).toInt(0);
        else
            logMessage(fullName, "Z-index target not found: %s", logArg(path));
        // Here -1 stands for unresolved. After a missing target the calculation goes on below as
        // if no offset had been given.
        if (zIndex != -1)
            return;
    }
    // The parent can give separate bases for its static and dynamic children; 0 or no usable value
    // means its own z-index is the base.
    int32_t v = parentView->getAttrInt(isDynamic ? "z-index-dynamic-childs" : "z-index-static-childs");
    if (v == 0)
        v = parentView->zIndex;
    // The parent's child count at this moment ranks children added later above earlier ones. With
    // a base of 0 and a count of 3 a static view gets 1003 and a dynamic one 1503. Directly below
    // the root another 300000 is added, giving 301003, which keeps the subtrees of root children
    // far apart.
    int32_t n = parent->getChildCount();
    int64_t base = (int64_t)v + n + (isDynamic ? 1500 : 1000);
    if (parentView == rootView)
        base += (int64_t)n * 100000;
    bool ok = false;
    // The relative form has used up its text by now, so its offset is 0. Otherwise the number
    // counts just when toInt reports success.
    int32_t offset = blank >= 0 ? 0 : t.toInt(0, &ok);
    zIndex = (int32_t)(base + (ok ? offset : 0));
}

// ---- flags, opacity, invalidation ------------------------------------------------------

bool CViewBasePlacement::isDisabledInTree() const
{
    // The walk begins with the view itself, so its own flag counts as well as that of an ancestor.
    for (const CViewBasePlacement* v = this; v; v = v->parentView)
        if (v->isDisabled)
            return true;
    return false;
}

// Marks the entire view for repainting. Before init has created the area, the mark is set but no
// repaint is requested.
void CViewBasePlacement::invalidate()
{
    drawablePass = 0;
    isDirty = true;
    if (viewArea)
        viewArea->context->addRepaintArea(viewArea);
}

void CViewBasePlacement::invalidateRect(const ViewRect& r)
{
    // Rectangles of practically no width or height are dropped, as are requests made before the
    // area exists.
    if (r.width < 0.00001 || r.height < 0.00001 || !viewArea)
        return;
    if (isDirty && dirtyRects.getCount() > 0)
        return;
    drawablePass = 0;
    // The caller gives the rectangle relative to the view; it is stored shifted by the origin of
    // totalRect. An x of 5 in a view that starts at 100 becomes 105. The list owns the pooled
    // object.
    ViewRect* rect = newPooled<ViewRect>();
    *rect = ViewRect{r.x + viewArea->totalRect.x, r.y + viewArea->totalRect.y, r.width, r.height};
    dirtyRects.append(rect);
    viewArea->context->addRepaintArea(viewArea);
}

// Leaves out the view itself, so callers invalidate that first. A child that is no view is skipped
// together with what lies below it.
void CViewBasePlacement::invalidateDescendants()
{
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (auto* v = dynamic_cast<CViewBasePlacement*>(getChild(i))) {
            v->invalidate();
            v->invalidateDescendants();
        }
}

// Puts the embedded guard at the head of the view's list. The list keeps its address, so the
// CViewGuard must stay where it was built until its destructor has run.
CViewGuard::CViewGuard(CViewBasePlacement* v) : view(v)
{
    guard.next = view->lifeGuards;
    view->lifeGuards = &guard;
}

CViewGuard::~CViewGuard()
{
    if (!guard.alive)
        return; // the view and its list of guards are gone
    // Walking by the address of each link lets the head and later entries be removed in the same
    // way, and guards may leave in a different order than they came.
    for (CViewLifeGuard** g = &view->lifeGuards; *g; g = &(*g)->next)
        if (*g == &guard) {
            *g = guard.next;
            break;
        }
}

// Runs "mouse-exit" on a change in either direction, then repaints. For views with the event layer
// that also removes the state "hover".
CError* CViewBasePlacement::setDisabled(bool disabled)
{
    if (disabled == isDisabled)
        return nullptr;
    // Set before the event runs, so the commands already see the new value, and a nested call with
    // the same value returns at once.
    isDisabled = disabled;
    CViewGuard guard(this);
    CString name = fullName;
    if (CError* err = runEvent("mouse-exit"))
        return makeError(err, kPath, 231, name, emptyString);
    if (!guard.alive())
        return nullptr; // released by its own mouse-exit commands
    // The descendants are repainted too, because isDisabledInTree gives a new answer for them when
    // an ancestor changes.
    invalidate();
    invalidateDescendants();
    return nullptr;
}

// Multiplies the opacities from this view up to the root, then repeats this for child views. A
// view at 0.8 below a parent at 0.5 gets 0.4.
void CViewBasePlacement::updateEffectiveOpacity()
{
    double old = effectiveOpacity;
    double product = 1.0;
    for (const CViewBasePlacement* v = this; v; v = v->parentView)
        product *= v->opacity;
    effectiveOpacity = product;
    // With an unchanged product the values below cannot have changed through this view, so the
    // descent stops here.
    if (std::fabs(product - old) <= kEpsilon)
        return;
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (auto* v = dynamic_cast<CViewBasePlacement*>(getChild(i)))
            v->updateEffectiveOpacity();
}

// Same method as updateEffectiveOpacity, for the separate drawOpacity chain; the two products are
// not combined here.
void CViewBasePlacement::updateEffectiveDrawOpacity()
{
    double old = effectiveDrawOpacity;
    double product = 1.0;
    for (const CViewBasePlacement* v = this; v; v = v->parentView)
        product *= v->drawOpacity;
    effectiveDrawOpacity = product;
    if (std::fabs(product - old) <= kEpsilon)
        return;
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (auto* v = dynamic_cast<CViewBasePlacement*>(getChild(i)))
            v->updateEffectiveDrawOpacity();
}

void CViewBasePlacement::setOpacity(double x)
{
    // Setting the same value again costs neither a walk through the tree nor a repaint.
    if (std::fabs(x - opacity) <= kEpsilon)
        return;
    opacity = x;
    // The recomputation passes a change on to the child views.
    updateEffectiveOpacity();
    invalidate();
}

// Serves both opacity attributes, which differ in form and fallback. "draw-opacity" takes a plain
// decimal and falls back to 1.0; "opacity" also takes a percentage, so "50%" gives 0.5, and falls
// back to 0.0.
CError* CViewBasePlacement::setOpacityField(CAttrValue& value, bool draw)
{
    const CString& text = value.getString();
    double v = 0.0;
    if (draw) {
        if (!CAttrValue::parseDecimalText(text, v))
            v = 1.0;
    } else {
        bool percent = false;
        if (!parsePercentOrDecimal(text, v, percent))
            v = 0.0;
    }
    // Values outside the range are brought to its ends: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    v = std::min(1.0, std::max(0.0, v));
    if (!draw) {
        setOpacity(v);
        return nullptr;
    }
    if (std::fabs(v - drawOpacity) <= kEpsilon)
        return nullptr;
    // Stored before the update, which reads this field as the first factor of the product.
    drawOpacity = v;
    updateEffectiveDrawOpacity();
    invalidate();
    return nullptr;
}

// ---- text forms ------------------------------------------------------------------------

bool CViewBasePlacement::parseDecimal(const CString& text, double& out)
{
    return CAttrValue::parseDecimalText(text, out);
}

// Text ending in a percent sign gives a fraction: "12.5%" becomes 0.125. This form returns true
// even when its number cannot be read, with 0 as the value, whereas a plain decimal returns false
// and leaves the fallback to the caller.
bool CViewBasePlacement::parsePercentOrDecimal(const CString& text, double& out, bool& isPercent)
{
    isPercent = text.matchWildcard(CString("*%"));
    if (isPercent) {
        double v = 0.0;
        if (!CAttrValue::parseDecimalText(text.substring(0, text.getLength() - 1), v))
            v = 0.0;
        out = v / 100.0;
        return true;
    }
    return CAttrValue::parseDecimalText(text, out);
}

// Reads items separated by blanks and applies them from left to right. Letters name the sides, no
// letter means all four, and '*' adds to the value so far instead of replacing it. At a scale of
// 1, "4 L8 *T2" gives left 8, top 6, right 4 and bottom 4.
void CViewBasePlacement::parseBorder(const CObject* view, const CString& text, double& left, double& top,
                                     double& right, double& bottom, bool whole, bool scaled)
{
    // Sides that no item names stay at 0, and so does the whole border for empty text.
    left = top = right = bottom = 0.0;
    CStringArray items;
    text.split(items, ' ', true);
    for (int32_t k = 0; k < items.getCount(); ++k) {
        const CString& item = items.get(k);
        bool sides[4] = {false, false, false, false}; // left, top, right, bottom
        bool anySide = false, add = false;
        int32_t i = 0;
        for (; i < item.getLength(); ++i) {
            uint32_t c = item.charAt(i);
            int32_t side = (c == 'L' || c == 'l') ? 0 : (c == 'T' || c == 't') ? 1 : (c == 'R' || c == 'r') ? 2
                          : (c == 'B' || c == 'b') ? 3 : -1;
            if (side >= 0) {
                sides[side] = anySide = true;
            } else if (c == '*') {
                add = true;
            } else {
                break;
            }
        }
        // An empty item also ends here, so charAt below has a character to read.
        if (i == item.getLength())
            continue; // letters only
        // One leading plus sign is skipped, because the character check below does not accept it.
        if (item.charAt(i) == '+')
            ++i;
        CString rest = item.substring(i, -1);
        // A bad character ends the parsing, but items before it keep their effect: "4 x" logs a
        // message and leaves 4 on all sides.
        for (int32_t j = 0; j < rest.getLength(); ++j) {
            uint32_t c = rest.charAt(j);
            if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) {
                logMessage(view ? view->getFullName() : emptyString, "Invalid border syntax: '%s' (2)",
                           logArg(text));
                return;
            }
        }
        double v = 0.0;
        if (!CAttrValue::parseDecimalText(rest, v))
            v = 0.0;
        // Scaling comes before rounding so that the result is whole. At a scale of 1.5 a width of
        // 3 becomes 4.5 and is then rounded; in the other order 4.5 would remain.
        if (scaled)
            v *= UIScale;
        if (whole)
            v = roundHalfAway(v);
        // The pointers follow the same order as sides, so one index serves both arrays.
        double* results[4] = {&left, &top, &right, &bottom};
        for (int32_t s = 0; s < 4; ++s)
            if (!anySide || sides[s])
                *results[s] = add ? *results[s] + v : v;
    }
}

// ---- attribute handlers ------------------------------------------------------------------

CError* CViewBasePlacement::attrAlignmentH(CAttrValue& value)
{
    // Stored as -1 for "left", 0 for "center" and 1 for "right". Other text is an error and leaves
    // the area as it was.
    const CString& t = value.getString();
    int32_t a = 0;
    if (!alignmentOf(t, "left", "right", a))
        return makeError(nullptr, kPath, 275, fullName,
                         "@tmbstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.", t);
    viewArea->setAlignmentH(a);
    return nullptr;
}

CError* CViewBasePlacement::attrAlignmentV(CAttrValue& value)
{
    // As for the horizontal case, with "top" as -1 and "bottom" as 1.
    const CString& t = value.getString();
    int32_t a = 0;
    if (!alignmentOf(t, "top", "bottom", a))
        return makeError(nullptr, kPath, 304, fullName,
                         "@tmbstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.", t);
    viewArea->setAlignmentV(a);
    return nullptr;
}

CError* CViewBasePlacement::attrCompactWidth(CAttrValue& value)
{
    const CString& t = value.getString();
    // "auto" makes no call to the area, so a compact width set earlier stays in force.
    if (is(t, "auto"))
        return nullptr;
    // Text that cannot be read counts as 0 rather than as an error.
    double v = 0.0;
    if (!parseDecimal(t, v))
        v = 0.0;
    viewArea->setCompactWidth(v * UIScale);
    return nullptr;
}

CError* CViewBasePlacement::attrCompactHeight(CAttrValue& value)
{
    const CString& t = value.getString();
    // Same rules as for "compact-width", including that "auto" does not reset an earlier height.
    if (is(t, "auto"))
        return nullptr;
    double v = 0.0;
    if (!parseDecimal(t, v))
        v = 0.0;
    viewArea->setCompactHeight(v * UIScale);
    return nullptr;
}

CError* CViewBasePlacement::attrDrawOpacity(CAttrValue& value) { return setOpacityField(value, true); }
CError* CViewBasePlacement::attrOpacity(CAttrValue& value) { return setOpacityField(value, false); }

// Just stores the text; neither layout nor repainting is triggered here.
CError* CViewBasePlacement::attrHint(CAttrValue& value)
{
    hint = value.getString();
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttrValue& value)
{
    // Uses the same words and numbers as "alignment-h" but sets a separate value of the area.
    const CString& t = value.getString();
    int32_t a = 0;
    if (!alignmentOf(t, "left", "right", a))
        return makeError(
            nullptr, kPath, 382, fullName,
            "@tmbstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid inline-alignment-h '%1'.", t);
    viewArea->setInlineAlignmentH(a);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttrValue& value)
{
    // Vertical counterpart, with the words of "alignment-v".
    const CString& t = value.getString();
    int32_t a = 0;
    if (!alignmentOf(t, "top", "bottom", a))
        return makeError(
            nullptr, kPath, 411, fullName,
            "@tmbstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid inline-alignment-v '%1'.", t);
    viewArea->setInlineAlignmentV(a);
    return nullptr;
}

CError* CViewBasePlacement::attrInnerBorder(CAttrValue& value)
{
    double l, t, r, b;
    // Widths are scaled and rounded to whole units before they are compared with the current ones.
    parseBorder(this, value.getString(), l, t, r, b, true, true);
    // The order keeps the content size from passing below zero on the way.
    if (r >= viewArea->getCell(InnerBorderRight) - kEpsilon) {
        // The right side stays or grows here, so the left one is set first and can give up its
        // space beforehand.
        viewArea->setInnerBorderLeft(l);
        viewArea->setInnerBorderRight(r);
    } else {
        // The right side shrinks here and frees its space first. Going from left 0 and right 10 to
        // left 10 and right 0 thus passes through 0 and 0, not through 10 and 10.
        viewArea->setInnerBorderRight(r);
        viewArea->setInnerBorderLeft(l);
    }
    // The same choice for the vertical pair, with the bottom deciding which side goes first.
    if (b >= viewArea->getCell(InnerBorderBottom) - kEpsilon) {
        viewArea->setInnerBorderTop(t);
        viewArea->setInnerBorderBottom(b);
    } else {
        viewArea->setInnerBorderBottom(b);
        viewArea->setInnerBorderTop(t);
    }
    return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttrValue& value)
{
    double l, t, r, b;
    parseBorder(this, value.getString(), l, t, r, b, true, true);
    viewArea->setOuterBorderRight(r);
    viewArea->setOuterBorderBottom(b);
    viewArea->setOuterBorderLeft(l);
    viewArea->setOuterBorderTop(t);
    return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttrValue& value)
{
    double l, t, r, b;
    // Unlike the two borders, the spread is scaled but not rounded, so fractions reach the area.
    parseBorder(this, value.getString(), l, t, r, b, false, true);
    viewArea->setSpreadLeft(l);
    viewArea->setSpreadRight(r);
    viewArea->setSpreadTop(t);
    viewArea->setSpreadBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrIsDisabled(CAttrValue& value)
{
    // Copied beforehand because setDisabled runs commands that may release this view, and the name
    // is needed for the error after that.
    CString name = fullName;
    if (CError* err = setDisabled(value.getBool(false)))
        return makeError(err, kPath, 465, name, emptyString);
    return nullptr;
}

CError* CViewBasePlacement::attrIsHidden(CAttrValue& value)
{
    bool h = value.getBool(false);
    // The area stores visibility, the reverse of this attribute; when it already agrees, the
    // layout is not run again.
    if (h == !viewArea->isVisible)
        return nullptr;
    // A static view that is being hidden reports the rectangle it occupies to the root's sector
    // map. This comes before setVisible and the layout update, while totalRect still describes the
    // old place.
    if (h && !isDynamic && rootView && rootView->sectorMap)
        rootView->sectorMap->invalidateRect(viewArea->totalRect);
    viewArea->setVisible(!h);
    // The name is secured before the update of layout and hover, so that an error can be located
    // without reading the view again.
    CString name = fullName;
    if (CError* err = updateLayoutAndHover())
        return makeError(err, kPath, 486, name, emptyString);
    return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttrValue& value)
{
    // There is no separate visible flag: the reversed value is written to "is-hidden", so 1
    // becomes 0, and the work is left to that attribute.
    bool v = value.getBool(false);
    CString name = fullName;
    if (CError* err = setAttrInt("is-hidden", v ? 0 : 1, true))
        return makeError(err, kPath, 514, name, emptyString);
    return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttrValue& value)
{
    viewArea->setInlineVertical(value.getBool(false));
    return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttrValue& value)
{
    viewArea->setNewInlineRow(value.getBool(false));
    return nullptr;
}

// "max-" and "min-" lengths: a percentage is a fraction of the basis.
static void applyLimit(CViewArea* area, const CString& t, void (CViewArea::*fraction)(double),
                       void (CViewArea::*pixels)(double))
{
    // The two setters come from the caller, so one routine serves the limits of both axes. "50%"
    // calls the first with 0.5, without scaling since it is relative; "120" calls the second with
    // 120 times UIScale. Unreadable text sets 0 through the second.
    double v = 0.0;
    bool percent = false;
    if (!CViewBasePlacement::parsePercentOrDecimal(t, v, percent))
        v = 0.0;
    if (percent)
        (area->*fraction)(v);
    else
        (area->*pixels)(v * UIScale);
}

CError* CViewBasePlacement::attrMaxWidth(CAttrValue& value)
{
    applyLimit(viewArea, value.getString(), &CViewArea::setMaxWidthFraction, &CViewArea::setMaxWidth);
    return nullptr;
}

CError* CViewBasePlacement::attrMaxHeight(CAttrValue& value)
{
    applyLimit(viewArea, value.getString(), &CViewArea::setMaxHeightFraction, &CViewArea::setMaxHeight);
    return nullptr;
}

CError* CViewBasePlacement::attrMinWidth(CAttrValue& value)
{
    // The two words must be tested before applyLimit, which would take them for unreadable numbers
    // and set 0. The maximum attributes have no such words.
    const CString& t = value.getString();
    if (is(t, "balanced"))
        viewArea->setMinWidthBalanced();
    else if (is(t, "compact"))
        viewArea->setMinWidthCompact();
    else
        applyLimit(viewArea, t, &CViewArea::setMinWidthFraction, &CViewArea::setMinWidth);
    return nullptr;
}

CError* CViewBasePlacement::attrMinHeight(CAttrValue& value)
{
    // Same order of tests as for "min-width".
    const CString& t = value.getString();
    if (is(t, "balanced"))
        viewArea->setMinHeightBalanced();
    else if (is(t, "compact"))
        viewArea->setMinHeightCompact();
    else
        applyLimit(viewArea, t, &CViewArea::setMinHeightFraction, &CViewArea::setMinHeight);
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioX(CAttrValue& value)
{
    // The fallback is small but above zero, unlike the 0.0 used for offsets and scroller sizes.
    viewArea->setMinRatioX(value.getDouble(0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioY(CAttrValue& value)
{
    viewArea->setMinRatioY(value.getDouble(0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetX(CAttrValue& value)
{
    // Passed on without UIScale, unlike the scroller sizes below.
    viewArea->setOffsetX(value.getDouble(0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetY(CAttrValue& value)
{
    viewArea->setOffsetY(value.getDouble(0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioX(CAttrValue& value)
{
    // A ratio that cannot be read counts as 1.0, assigned again after a failure so that it holds
    // whatever the parser left in v.
    double v = 1.0;
    if (!parseDecimal(value.getString(), v))
        v = 1.0;
    viewArea->setRatioX(v);
    return nullptr;
}

CError* CViewBasePlacement::attrRatioY(CAttrValue& value)
{
    double v = 1.0;
    if (!parseDecimal(value.getString(), v))
        v = 1.0;
    viewArea->setRatioY(v);
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerWidth(CAttrValue& value)
{
    // A length, so it is multiplied by UIScale before it reaches the area.
    viewArea->setScrollerWidth(value.getDouble(0.0) * UIScale);
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerHeight(CAttrValue& value)
{
    viewArea->setScrollerHeight(value.getDouble(0.0) * UIScale);
    return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttrValue& value)
{
    // Without a parent view, as for the root, the attribute is ignored and its text is not even
    // checked.
    if (!parentView)
        return nullptr;
    CString t = value.getString();
    // The bound is the length of kPlacementWords and has to change together with that table.
    for (int32_t i = 0; i < 12; ++i) {
        if (!is(t, kPlacementWords[i]))
            continue;
        int32_t placement = i + 1;
        // "match" needs "placement-match" to be set beforehand, as it is read at this moment. An
        // empty path, an unknown object or a view without an area is an error, and the former
        // placement stays.
        if (placement == PlacementMatch) {
            CString path = getAttrString("placement-match");
            auto* target = path.isEmpty() ? nullptr : dynamic_cast<CViewBasePlacement*>(findObject(path));
            if (!target || !target->viewArea)
                return makeError(nullptr, kPath, 747, fullName,
                                 "@tmbstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.", path);
            // The target is given before the placement changes, so the area does not enter match
            // mode here without one.
            viewArea->setMatchTarget(target->viewArea);
        }
        viewArea->setPlacement(placement);
        return nullptr;
    }
    return makeError(nullptr, kPath, 772, fullName,
                     "@tmbstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.", t);
}

CError* CViewBasePlacement::setWidthOrHeight(CAttrValue& value, bool w)
{
    // Width and height have no effect while the placement is "match", and such a call still
    // succeeds.
    if (viewArea->placement == PlacementMatch)
        return nullptr;
    CString t = value.getString();
    // The same call as for "100%", which parses to the fraction 1.0.
    if (is(t, "full")) {
        w ? viewArea->setWidthFull(1.0) : viewArea->setHeightFull(1.0);
    } else if (is(t, "balanced")) {
        w ? viewArea->setWidthBalanced() : viewArea->setHeightBalanced();
    } else if (is(t, "compact")) {
        w ? viewArea->setWidthCompact() : viewArea->setHeightCompact();
    } else if (is(t, "full-compact")) {
        // This size is not combined with inline placement: the view is first moved to "top" for a
        // width or "left" for a height. If that fails, the size stays unchanged.
        if (is(getAttrString("placement"), "inline")) {
            CString name = fullName;
            if (CError* err = setAttr("placement", w ? "top" : "left", true))
                return makeError(err, kPath, w ? 862 : 910, name, emptyString);
        }
        w ? viewArea->setWidthFullCompact() : viewArea->setHeightFullCompact();
    } else {
        // What is no known word is a number. "50%" sets half of the full size; "200" at a scale of
        // 2 sets a fixed 400; unreadable text sets a fixed 0.
        double v = 0.0;
        bool percent = false;
        if (!parsePercentOrDecimal(t, v, percent))
            v = 0.0;
        if (percent)
            w ? viewArea->setWidthFull(v) : viewArea->setHeightFull(v);
        else
            w ? viewArea->setWidthFixed(v * UIScale) : viewArea->setHeightFixed(v * UIScale);
    }
    return nullptr;
}

// Both attributes share one body; the flag selects the setters and, for "full-compact", the
// replacement placement.
CError* CViewBasePlacement::attrWidth(CAttrValue& value) { return setWidthOrHeight(value, true); }
CError* CViewBasePlacement::attrHeight(CAttrValue& value) { return setWidthOrHeight(value, false); }

// ---- registration --------------------------------------------------------------------------

void CViewBasePlacement::registerAttrs(CClassInfo& info)
{
    // Attributes that init reads, such as "z-index", "is-dynamic" or "unclip-level", get no
    // handler here, so changing them later has no effect through this class. The same goes for
    // "placement-match", which is looked up when "placement" is handled.
    CObject::registerAttrs(info);
    TMB_ATTR(info, CViewBasePlacement, "alignment-h", attrAlignmentH, kLocAlignmentH);
    TMB_ATTR(info, CViewBasePlacement, "alignment-v", attrAlignmentV, kLocAlignmentV);
    TMB_ATTR(info, CViewBasePlacement, "compact-width", attrCompactWidth, kLocCompactWidth);
    TMB_ATTR(info, CViewBasePlacement, "compact-height", attrCompactHeight, kLocCompactHeight);
    TMB_ATTR(info, CViewBasePlacement, "draw-opacity", attrDrawOpacity, kLocDrawOpacity);
    TMB_ATTR(info, CViewBasePlacement, "hint", attrHint, kLocHint);
    TMB_ATTR(info, CViewBasePlacement, "inline-alignment-h", attrInlineAlignmentH, kLocInlineAlignmentH);
    TMB_ATTR(info, CViewBasePlacement, "inline-alignment-v", attrInlineAlignmentV, kLocInlineAlignmentV);
    TMB_ATTR(info, CViewBasePlacement, "inner-border", attrInnerBorder, kLocInnerBorder);
    TMB_ATTR(info, CViewBasePlacement, "is-disabled", attrIsDisabled, kLocIsDisabled);
    TMB_ATTR(info, CViewBasePlacement, "is-hidden", attrIsHidden, kLocIsHidden);
    TMB_ATTR(info, CViewBasePlacement, "is-inline-vertical", attrIsInlineVertical, kLocIsInlineVertical);
    TMB_ATTR(info, CViewBasePlacement, "is-new-inline-row", attrIsNewInlineRow, kLocIsNewInlineRow);
    TMB_ATTR(info, CViewBasePlacement, "is-visible", attrIsVisible, kLocIsVisible);
    TMB_ATTR(info, CViewBasePlacement, "max-width", attrMaxWidth, kLocMaxWidth);
    TMB_ATTR(info, CViewBasePlacement, "max-height", attrMaxHeight, kLocMaxHeight);
    TMB_ATTR(info, CViewBasePlacement, "min-ratio-x", attrMinRatioX, kLocMinRatioX);
    TMB_ATTR(info, CViewBasePlacement, "min-ratio-y", attrMinRatioY, kLocMinRatioY);
    TMB_ATTR(info, CViewBasePlacement, "min-width", attrMinWidth, kLocMinWidth);
    TMB_ATTR(info, CViewBasePlacement, "min-height", attrMinHeight, kLocMinHeight);
    TMB_ATTR(info, CViewBasePlacement, "offset-x", attrOffsetX, kLocOffsetX);
    TMB_ATTR(info, CViewBasePlacement, "offset-y", attrOffsetY, kLocOffsetY);
    TMB_ATTR(info, CViewBasePlacement, "opacity", attrOpacity, kLocOpacity);
    TMB_ATTR(info, CViewBasePlacement, "outer-border", attrOuterBorder, kLocOuterBorder);
    TMB_ATTR(info, CViewBasePlacement, "placement", attrPlacement, kLocPlacement);
    TMB_ATTR(info, CViewBasePlacement, "ratio-x", attrRatioX, kLocRatioX);
    TMB_ATTR(info, CViewBasePlacement, "ratio-y", attrRatioY, kLocRatioY);
    TMB_ATTR(info, CViewBasePlacement, "scroller-width", attrScrollerWidth, kLocScrollerWidth);
    TMB_ATTR(info, CViewBasePlacement, "scroller-height", attrScrollerHeight, kLocScrollerHeight);
    TMB_ATTR(info, CViewBasePlacement, "spread", attrSpread, kLocSpread);
    TMB_ATTR(info, CViewBasePlacement, "width", attrWidth, kLocWidth);
    TMB_ATTR(info, CViewBasePlacement, "height", attrHeight, kLocHeight);
}

} // namespace tmb
