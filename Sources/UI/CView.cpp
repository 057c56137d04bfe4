/*
 * Lays out, paints and connects one rectangular view of a window. The life cycle runs from init
 * through initChilds and initLate to detach; init sets up the colour table, the scratch bitmaps
 * and the two basic clip regions that the later steps rely on. Layout arrives through
 * handleViewAreaUpdate, which refreshes the clip regions and the root's sector map; render then
 * stores the tile, its position and the redraw rectangle in members, and the drawing helpers read
 * them while paint runs. Popup, cursor and hover code works through state shared by the window's
 * views. Commands may release the view in mid-method, so methods hold a CViewGuard or a copied
 * name across such calls.
 */
#include "UI/CView.h"

#include "Core/AppInit.h"
#include "Core/CClassInfo.h"
#include "Core/CObjectFactory.h"
#include "Core/CStringArray.h"
#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "Other/CPalette.h"
#include "Platform/NativeWindow.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/UIClock.h"

#include <cmath>

namespace tmb {


namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/CView";
// The gap between 1.0 and the next double. Coordinates of ordinary size lie further apart than
// this, so the comparisons below treat practically any change as a difference.
constexpr double kEpsilon = 2.220446049250313e-16;

// Makes the location constants that registerAttrs passes along with its handlers. The macro is
// needed just for this list and is undefined right after it.
#define TMB_VIEW_LOC(name, line) constexpr CErrorLocation name{"/libtmb/Sources/UI/Controls/../CView", line}
TMB_VIEW_LOC(kLocBrushSet, 288);
TMB_VIEW_LOC(kLocColor, 296);
TMB_VIEW_LOC(kLocImageSet, 305);
TMB_VIEW_LOC(kLocImageSetRange, 313);
TMB_VIEW_LOC(kLocIsGradientAnimated, 323);
TMB_VIEW_LOC(kLocPalette, 336);
TMB_VIEW_LOC(kLocCloseWindow, 345);
TMB_VIEW_LOC(kLocDynamicPaletteUpdated, 353);
TMB_VIEW_LOC(kLocGradientTimer, 361);
TMB_VIEW_LOC(kLocPreCloseWindow, 373);
TMB_VIEW_LOC(kLocPopupClosed, 381);
TMB_VIEW_LOC(kLocPopupCreated, 390);
TMB_VIEW_LOC(kLocPopupToggle, 413);
TMB_VIEW_LOC(kLocPopupResult, 422);
TMB_VIEW_LOC(kLocRequestViewAreaUpdates, 429);
#undef TMB_VIEW_LOC

// The system cursor is the platform layer's: a warp of the pointer and the
// display's cursor shown or hidden. A test may put functions of its own in
// their place.
void moveSystemCursor(int32_t x, int32_t y)
{
    setPlatformCursorPos(x, y);
}
void showSystemCursor(bool shown)
{
    showPlatformCursor(shown);
}
// One pair of functions for the whole program, not one per view; setCursorFunctions swaps them for
// all views at once.
CursorMoveFn cursorMove = &moveSystemCursor;
CursorShowFn cursorShow = &showSystemCursor;

// True when any of the four values changed. A comparison with a NaN is false, so a NaN value alone
// does not count as a change.
bool differs(const ViewRect& a, const ViewRect& b)
{
    return std::fabs(a.x - b.x) > kEpsilon || std::fabs(a.y - b.y) > kEpsilon ||
           std::fabs(a.width - b.width) > kEpsilon || std::fabs(a.height - b.height) > kEpsilon;
}

// Whether an object's class answers a command.
bool answers(CObject* object, const char* command)
{
    // Lets callers skip a window that has no such command, instead of running an event on it and
    // having to deal with the outcome.
    return object && object->classCommands && object->classCommands->find(CString(command));
}

// The window's place on the screen ("actual-x", "actual-y") read again from
// the display: the host may have moved the window an editor lies in since
// the place was last read.
void refreshWindowOrigin(CObject* window)
{
    if (answers(window, "update-window-origin"))
        if (CError* err = window->runEvent("update-window-origin")) {
            // A failed refresh is logged and its error destroyed here, because the callers can go
            // on with the place read last.
            logError(err);
            err->destroyAndDelete();
        }
}

} // namespace

void setCursorFunctions(CursorMoveFn move, CursorShowFn show)
{
    // A null argument puts the system function back, so a test can undo its replacement with two
    // nulls and the pointers stay callable.
    cursorMove = move ? move : &moveSystemCursor;
    cursorShow = show ? show : &showSystemCursor;
}

CObject* CView::create(CClassInfo* info)
{
    return createObjectOf<CView>(info);
}

CView::~CView()
{
    // A view released without a detach (a failed init) still owns its table.
    if (!isColorTableShared)
        delete colorTable;
    // Cleared in both cases: an own table has just been deleted, and a shared one belongs to the
    // view that made it.
    colorTable = nullptr;
    // The view owns its regions. Going from the end deletes region 0 last, since the other regions
    // hold it as their parent.
    for (int32_t i = clipRegions.getCount() - 1; i >= 0; --i)
        delete clipRegions[i];
    clipRegions.resize(0);
}

CWindowSharedData* CView::sharedData()
{
    // The reference is resolved only once it has an owner, which setup in init provides. Callers
    // have to expect null and do without the window state.
    return windowSharedData.owner ? windowSharedData.resolve() : nullptr;
}

// ---- life cycle ----------------------------------------------------------------------

CError* CView::init()
{
    if (CError* err = CViewBaseCtlEvents::init())
        return makeError(err, kPath, 17, fullName, emptyString);
    redirectGetViewAt.setup(this, emptyString, emptyString, nullptr, "redirect-get-view-at");
    windowSharedData.setup(this, "ui.window-shared-data", emptyString, nullptr, emptyString);
    windowSharedData.isRequired = true;
    isAutoRatio = getAttrBool("is-auto-ratio");
    debugArea = getAttrBool("debug-area");
    // Without the shared window state there are no scratch bitmaps: such a
    // view paints straight into the tile (no translucency, no cross-fade).
    if (CWindowSharedData* shared = sharedData()) {
        // These bitmaps belong to the shared window state and are borrowed by its views. Their
        // content means something only within a single render call, which fills them anew from the
        // tile.
        opacityLayer = &shared->opacityLayer;
        morphLayerFrom = &shared->morphLayerFrom;
        morphLayerTo = &shared->morphLayerTo;
    }
    tileWidth = 128;
    tileHeight = 128;
    // findRangeImage looks at this name first, so it gets a value here for image queries made
    // before the first render call.
    paintImageSetRange = imageSetRange;
    // The colour table: another view's through "shared-color", else our own.
    const CString& sharedColor = getAttrString("shared-color");
    // Only a view with a parent can borrow a table; the root makes its own. The lending view must
    // have run its init before this one, as the check below demands.
    if (parentView && !sharedColor.isEmpty()) {
        auto* owner = dynamic_cast<CView*>(findObject(sharedColor));
        // A view not yet initialised has no table to share.
        if (!owner || !owner->colorTable)
            return makeError(nullptr, kPath, 42, fullName,
                             "@tmbstr_CView_init_NoSharedColor Unable to find shared color.");
        colorTable = owner->colorTable;
        isColorTableShared = true;
    } else {
        colorTable = new CViewColorTable();
    }
    // The checked cast is kept for later use: the colour table's root link, the sector map and the
    // layout code all go through it.
    rootCView = dynamic_cast<CView*>(rootView);
    if (!rootCView)
        return makeError(nullptr, kPath, 58, fullName, "@tmbstr_CView_init_NoRootView Unable to find root view.");
    if (parentView) {
        parentCView = dynamic_cast<CView*>(parentView);
        if (!parentCView)
            return makeError(nullptr, kPath, 90, fullName,
                             "@tmbstr_CView_init_NoSectorMap Unable to find sector map.");
    } else {
        // Only a view without a parent chooses a palette: either a fixed one by name, or the
        // shared "ui.palette" object whose updates it then follows.
        if (!getAttrString("palette").isEmpty()) {
            // Has to come after the table was created, because updatePalette returns without doing
            // anything when there is none.
            if (CError* err = updatePalette())
                return makeError(err, kPath, 78, fullName, emptyString);
        } else {
            CPaletteObject* dynamicPalette = nullptr;
            if (CError* err = findObjectChecked<CPaletteObject>(&dynamicPalette, "ui.palette"))
                return makeError(err, kPath, 69, fullName, emptyString);
            // The table is marked dirty only when the palette object really changes, which spares
            // it a needless new lookup of its colours.
            if (colorTable->paletteObject != dynamicPalette) {
                colorTable->paletteObject = dynamicPalette;
                colorTable->isDirty = true;
            }
            // The second name is the command run on this view, the one registerAttrs ties to
            // onDynamicPaletteUpdated.
            listenObject(dynamicPalette->getFullName(), "dynamic-palette-updated", "dynamic-palette-updated");
        }
        isWindowDraggable = getAttrBool("is-window-draggable");
        parentCView = nullptr;
    }
    // Region 0 is the visible part of the view and region 1 its full content, clipped by region 0.
    // The order matters: handleViewAreaUpdate writes to index 0 and to contentClipRegion, and
    // addClipRegion hands out the indices after them.
    appendClipRegion();
    CClipRegion* content = appendClipRegion();
    content->parent = clipRegions[0];
    contentClipRegion = clipRegions.getCount() - 1;
    // Base colour, state and slots of a borrowed table are its owner's to set. The return comes
    // after the clip regions, which a view needs in either case.
    if (isColorTableShared)
        return nullptr;
    // rootCView was checked above and can be used directly here.
    colorTable->rootTable = rootCView->colorTable;
    colorTable->setBaseColorName("Panel");
    colorTable->selectState(colorState);
    const CString& slots = getAttrString("color-slots");
    if (!slots.isEmpty()) {
        CStringArray pieces;
        slots.split(pieces, '|', true);
        // The position in the list is the slot number and "." stands for an empty name: "A|.|B"
        // gives slot 0 the name A, slot 1 an empty name and slot 2 the name B.
        for (int32_t k = 0; k < pieces.getCount(); ++k)
            colorTable->setSlotColor(k, pieces.get(k).equals(".") ? CString() : pieces.get(k));
    }
    return nullptr;
}

CError* CView::initLate()
{
    if (CError* err = CObject::initLate())
        return makeError(err, kPath, 130, fullName, emptyString);
    if (CError* err = updateContentSize())
        return makeError(err, kPath, 132, fullName, emptyString);
    return nullptr;
}

CError* CView::initChilds()
{
    if (CError* err = CViewBaseState::initChilds())
        return makeError(err, kPath, 141, fullName, emptyString);
    // Only scrollable views get these references. forwardMouseWheel tests the owner set here to
    // tell whether there is a bar to pass the wheel to.
    if (isScrollable) {
        scrollerBarH.setup(this, ".scroller-h.bar", emptyString, nullptr, emptyString);
        scrollerBarV.setup(this, ".scroller-v.bar", emptyString, nullptr, emptyString);
    }
    // A copy, so that the error texts below still have the name whatever the events do to the
    // view.
    CString name = fullName;
    // Only the root starts the layout, and it does so before telling the window that the content
    // is ready, so handlers of "content-ready" find the views already placed.
    if (!parentView) {
        if (CError* err = viewArea->update()) {
            err = makeError(err, "/libtmb/Sources/UI/CViewBasePlacement", 438, name, emptyString);
            return makeError(err, kPath, 153, name, emptyString);
        }
        if (CObject* window = findWindow())
            if (CError* err = window->runEvent("content-ready"))
                return makeError(err, kPath, 162, name, emptyString);
    }
    // Sent last, after the children are initialised and, for the root, after the first layout.
    if (CError* err = sendEvent("view-ready", false))
        return makeError(err, kPath, 166, name, emptyString);
    return nullptr;
}

void CView::detach()
{
    // The pointer is cleared after the delete, since the destructor would otherwise delete the
    // table a second time. A borrowed table is left alone.
    if (!isColorTableShared && colorTable) {
        delete colorTable;
        colorTable = nullptr;
    }
    // The sector map is given the rectangle last passed to moveView, because that is where it has
    // the view on record. This comes before the base class detaches the object.
    if (rootCView && rootCView->sectorMap && viewArea)
        rootCView->sectorMap->removeView(this, notifiedClipRect);
    CObject::detach();
}

CError* CView::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    // Called in every layout pass: the name is taken for an error only (a
    // copy of a long name would cost memory at every step).
    CViewGuard guard(this);
    if (CError* err = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
        return makeError(err, kPath, 299, fullName, emptyString);
    // Region 0 goes first because the others have it as parent and are clipped against it; updated
    // later, it would leave them cut to the visible area of the previous pass.
    clipRegions[0]->requested = clip;
    clipRegions[0]->update();
    clipRegions[contentClipRegion]->requested = total;
    clipRegions[contentClipRegion]->update();
    // Further regions keep the rectangle they asked for and are only clipped again, as the visible
    // area may have changed.
    for (int32_t i = 1; i < clipRegions.getCount(); ++i)
        if (i != contentClipRegion)
            clipRegions[i]->update();
    // Takes both the old and the new rectangle, so it must run before notifiedClipRect is
    // overwritten below.
    if (rootCView && rootCView->sectorMap)
        rootCView->sectorMap->moveView(this, notifiedClipRect, clip);
    // The layout repaints the whole view (its content moved, as a scrolled
    // list's does): rectangles invalidated later in the pass (the hover band
    // following the pointer) add to that and never narrow it to themselves,
    // which left tiles away from them showing their old pixels.
    if (!clip.isEmpty())
        isDirty = true;
    // Compared before the stored rectangles are replaced; afterwards the two sides would be equal
    // and no update would be reported.
    bool changed = differs(clip, notifiedClipRect) || differs(total, notifiedTotalRect);
    notifiedClipRect = clip;
    notifiedTotalRect = total;
    // The root alone reports to the window. The command may release this view, so the guard is
    // asked before any member is touched again.
    if (!parentView) {
        CObject* window = findWindow();
        if (answers(window, "update-window-bounds"))
            if (CError* err = window->runEvent("update-window-bounds"))
                return makeError(err, kPath, 329, contextAfter(guard), emptyString);
        if (!guard.alive())
            return nullptr;
    }
    // The event goes out only for a real change, and only to views that asked for it through
    // onRequestViewAreaUpdates, which keeps ordinary layout passes cheap.
    if (changed && isRequestingViewAreaUpdates) {
        if (CError* err = sendEvent("view-area-update", false))
            return makeError(err, kPath, 335, contextAfter(guard), emptyString);
        if (!guard.alive())
            return nullptr;
    }
    if (!isScrollable)
        return nullptr;
    if (isAutoRatio) {
        // The ratio is the visible share of the content: 200 pixels shown of 800 give 0.25.
        // Content smaller than one pixel counts as fully visible, which also avoids dividing by
        // zero, and a share above 0.99 is rounded up to 1 so that a rounding remainder does not
        // leave a sliver to scroll.
        double w = viewArea->clipRect.width, h = viewArea->clipRect.height;
        double cw = viewArea->getCell(CompactWidth), ch = viewArea->getCell(CompactHeight);
        double rx = cw < 1.0 ? 1.0 : w / cw;
        double ry = ch < 1.0 ? 1.0 : h / ch;
        rx = std::min(1.0, std::max(0.0, rx));
        ry = std::min(1.0, std::max(0.0, ry));
        if (rx > 0.99)
            rx = 1.0;
        if (ry > 0.99)
            ry = 1.0;
        // Read before the ratio setters run, since their commands may change attributes or release
        // the view.
        double ox = getAttrDouble("offset-x"), oy = getAttrDouble("offset-y");
        // Each setter may end in commands that release this view.
        if (CError* err = setAttrDouble("ratio-x", rx, true))
            return makeError(err, kPath, 372, contextAfter(guard), emptyString);
        if (!guard.alive())
            return nullptr;
        if (CError* err = setAttrDouble("ratio-y", ry, true))
            return makeError(err, kPath, 373, contextAfter(guard), emptyString);
        if (!guard.alive())
            return nullptr;
        // An offset is a share of the content too, so the largest useful one is what the visible
        // part leaves over. With a ratio of 0.25 an offset of 0.9 is pulled back to 0.75, which
        // stops the view from showing space past the end.
        if (ox > 1.0 - rx)
            if (CError* err = setAttrDouble("offset-x", 1.0 - rx, true))
                return makeError(err, kPath, 379, contextAfter(guard), emptyString);
        if (!guard.alive())
            return nullptr;
        if (oy > 1.0 - ry)
            if (CError* err = setAttrDouble("offset-y", 1.0 - ry, true))
                return makeError(err, kPath, 386, contextAfter(guard), emptyString);
        if (!guard.alive())
            return nullptr;
    }
    // Sent in each pass of a scrollable view that is still alive, even if neither ratio nor offset
    // was changed above.
    if (CError* err = requestScrollerUpdate())
        return makeError(err, kPath, 390, contextAfter(guard), emptyString);
    return nullptr;
}

CError* CView::updateLayoutAndHover()
{
    CString name = fullName;
    if (CError* err = viewArea->update()) {
        err = makeError(err, "/libtmb/Sources/UI/CViewBasePlacement", 438, name, emptyString);
        return makeError(err, kPath, 400, name, emptyString);
    }
    CWindowSharedData* shared = sharedData();
    if (!shared)
        return nullptr; // no window state: nothing to re-test
    // Layout can move a view under a pointer that stands still, with no mouse event to report it.
    // The hover state is tested again only if the view now found under the pointer is this one.
    if (shared->findViewAt(shared->hid.x, shared->hid.y, false) == this)
        if (CError* err = shared->updateHover(this))
            return makeError(err, kPath, 411, name, emptyString);
    return nullptr;
}

// ---- clip regions -----------------------------------------------------------------------

CClipRegion* CView::appendClipRegion()
{
    // The list owns the region; it lives until the destructor deletes it, so indices handed out
    // stay valid for the life of the view.
    CClipRegion* region = new CClipRegion();
    clipRegions.append(region);
    return region;
}

// Returns the slot number to use with setClipRegionRect. After init the first call gives 2, as 0
// and 1 are taken. The new region is clipped by the visible area of the view.
int32_t CView::addClipRegion()
{
    CClipRegion* region = appendClipRegion();
    int32_t index = clipRegions.getCount() - 1;
    if (index >= 1)
        region->parent = clipRegions[0];
    return index;
}

void CView::setClipRegionRect(int32_t slot, const ViewRect& r)
{
    // Slots 0 and 1 are filled by the layout and can't be set from here; such a slot, or one past
    // the end, is ignored without a message.
    if (slot <= contentClipRegion || slot >= clipRegions.getCount())
        return;
    CClipRegion* region = clipRegions[slot];
    // The rectangle comes in relative to the view and is stored in window coordinates, using the
    // view's place at this moment. It has to be set again once the view has moved.
    region->requested = ViewRect{r.x + viewArea->totalRect.x, r.y + viewArea->totalRect.y, r.width, r.height};
    region->update();
}

void CView::clearClipRegionRect(int32_t slot)
{
    if (slot <= contentClipRegion || slot >= clipRegions.getCount())
        return;
    // Empties the region but keeps its slot, so the numbers of the later slots do not shift.
    clipRegions[slot]->requested = ViewRect{};
    clipRegions[slot]->update();
}

// Gives the part of a region that may be painted in the current tile, in tile pixels. It depends
// on the tile position and redraw rectangle stored by render, and returns false outside of a valid
// slot or when the region doesn't touch the tile.
bool CView::clippedCell(int32_t slot, PixelRect& out) const
{
    if (tileClip.width == 0 || tileClip.height == 0 || slot < 0 || slot >= clipRegions.getCount())
        return false;
    const PixelRect* cell = clipRegions[slot]->cellOf(tileColumn, tileRow);
    if (!cell || cell->width == 0 || cell->height == 0)
        return false;
    int32_t cx0 = tileClip.x, cx1 = tileClip.x + tileClip.width;
    int32_t cy0 = tileClip.y, cy1 = tileClip.y + tileClip.height;
    // Both edges are clamped to the redraw rectangle. A cell from 10 to 74 and a redraw area from
    // 32 to 128 give x 32 and width 42. If they do not meet, both edges land on the same border:
    // the size becomes 0 and the result is still true.
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
    out.x = clamp(cell->x, cx0, cx1);
    out.y = clamp(cell->y, cy0, cy1);
    out.width = clamp(cell->x + cell->width, cx0, cx1) - out.x;
    out.height = clamp(cell->y + cell->height, cy0, cy1) - out.y;
    return true;
}

bool CView::isDrawableCachedFor(int32_t pass)
{
    // isDrawable is worked out once per pass. Pass numbers must grow: an equal or smaller number
    // gets the stored answer.
    if (pass > drawablePass) {
        drawablePass = pass;
        isDrawableCached = isDrawable();
    }
    return isDrawableCached;
}

// ---- rendering ------------------------------------------------------------------------------

void CView::render(CLinearBitmap& tile, int32_t column, int32_t row, const PixelRect& redraw)
{
    // Nothing is painted for a view that is practically without area or fully transparent. The
    // members below then keep the values of the last tile.
    if (!viewArea || viewArea->clipRect.width <= 0.1 || viewArea->clipRect.height <= 0.1 || effectiveOpacity < 0.001)
        return;
    drawTarget = &tile;
    tileColumn = column;
    tileRow = row;
    // The tile's corner in window pixels, so column 3 starts at 384. The factor must stay equal to
    // the tileWidth and tileHeight set in init, which the tiling loops use.
    tileOriginX = column * 128;
    tileOriginY = row * 128;
    tileClip = redraw;
    bool layered = effectiveOpacity < 0.999 && opacityLayer;
    if (layered) {
        // The layer starts as a copy of what is already in the tile, and the view is painted on it
        // at full strength. Blending it back once at the end fades the view as a whole, so parts
        // that overlap inside it do not show through each other.
        opacityLayer->copyRectFrom(tile, redraw);
        drawTarget = opacityLayer;
    }
    // Worked out once per tile, because the drawing helpers ask for it at each fill, image and
    // layer.
    isDisabledInTreeCached = isDisabledInTree();
    CLinearBitmap* base = drawTarget;
    // Cross-fade between two states: each is painted into its own layer and blended into base by
    // its weight. At progress 0.25 the old state goes in with 0.75 and the new one with 0.25. A
    // state with a weight of 0.01 or less is not painted at all.
    if (isMorphing && morphLayerFrom && morphLayerTo) {
        morphLayerFrom->copyRectFrom(*base, redraw);
        drawTarget = morphLayerFrom;
        paintImageSetRange = morphCurrent.imageSetRange;
        if (1.0 - morphProgress > 0.01) {
            // The state is switched only in a table of our own; a borrowed one would change the
            // colours of the view that owns it.
            if (!isColorTableShared && colorTable)
                colorTable->selectState(morphCurrent.colorState);
            paint();
            base->blendFrom(*morphLayerFrom, 1.0 - morphProgress, redraw);
        }
        // Copied after the old state was blended in, so the new state is painted over a background
        // that already contains it.
        morphLayerTo->copyRectFrom(*base, redraw);
        drawTarget = morphLayerTo;
        paintImageSetRange = morphNext.imageSetRange;
        if (morphProgress > 0.01) {
            if (!isColorTableShared && colorTable)
                colorTable->selectState(morphNext.colorState);
            paint();
            base->blendFrom(*morphLayerTo, morphProgress, redraw);
        }
        // Back to the real target; the debug outline below and the final blend would otherwise
        // miss what is drawn next.
        drawTarget = base;
    } else {
        // Also the way for a view that is morphing but has no scratch layers: it shows the current
        // state without a fade.
        paintImageSetRange = morphCurrent.imageSetRange;
        if (!isColorTableShared && colorTable)
            colorTable->selectState(morphCurrent.colorState);
        paint();
    }
    if (debugArea)
        highlightClipRegion(contentClipRegion);
    if (layered)
        tile.blendFrom(*opacityLayer, effectiveOpacity, redraw);
}

void CView::fillClipRegion(int32_t slot, const CColor* color, int32_t level)
{
    PixelRect cell;
    if (!drawTarget || !clippedCell(slot, cell))
        return;
    // In a disabled tree the caller's colour is replaced by the table's disabled colour. The table
    // is resolved first, because the member is read directly and could be out of date.
    if (isDisabledInTreeCached && colorTable) {
        colorTable->resolve();
        color = colorTable->disabledColor;
    }
    if (color) // a table without palette has no colours: nothing is drawn
        drawTarget->fillRect(cell, *color, level, effectiveDrawOpacity);
}

void CView::highlightClipRegion(int32_t slot)
{
    PixelRect cell;
    if (drawTarget && clippedCell(slot, cell))
        drawTarget->xorRect(cell, 255, 255, 255, 64);
}

// Turns an index into an image of the set, or null if there is none. With inRange the index counts
// from the start of the named range: index 3 in a range that begins at 12 is image 15.
CImage* CView::findRangeImage(int32_t index, bool inRange)
{
    if (!imageSet)
        return nullptr;
    int64_t first = 0;
    if (inRange) {
        // The name render chose for the state being painted comes before the view's own. An
        // unknown name is logged and the index then counts from the start of the set.
        const CString& name = paintImageSetRange.isEmpty() ? imageSetRangeName : paintImageSetRange;
        if (const CImageRange* range = imageSet->findRange(name))
            first = range->first;
        else if (!name.isEmpty())
            logMessage(emptyString, "Range not found <%s>", logArg(name));
    }
    // Added in 64 bits so that a large index can't overflow before the check. The check is against
    // the whole set, not the end of the range.
    int64_t number = (int64_t)index + first;
    if (number < 0 || number >= imageSet->getImageCount())
        return nullptr;
    return imageSet->getImage((int32_t)number);
}

// Draws all layers of an image at p, given in window pixels, each in the colour of its slot. With
// tileX or tileY the image is repeated from p in both directions across the tile; the clip region
// of the slot limits what becomes visible.
void CView::drawImageRange(int32_t index, bool inRange, PixelPoint p, int32_t slot, double opacity, bool tileX,
                           bool tileY, bool ignoreOpacity)
{
    if (!imageSet || !drawTarget)
        return;
    CImage* image = findRangeImage(index, inRange);
    if (!image || image->getLayerCount() == 0)
        return;
    PixelRect cell;
    if (!clippedCell(slot, cell))
        return;
    // In a disabled tree all layers share one colour. A layer for which no colour is found is
    // skipped, and the others are still drawn.
    auto colorOf = [&](const CImageLayer& layer) -> const CColor* {
        if (!colorTable)
            return nullptr;
        if (isDisabledInTreeCached) {
            colorTable->resolve();
            return colorTable->disabledColor;
        }
        return colorTable->getSlotColor(layer.colorSlot);
    };
    double strength = effectiveDrawOpacity * opacity;
    // The first layer sets the step for the whole image, so the layers stay in register when
    // repeated.
    const CImageLayer& first = *image->getLayer(0);
    int32_t w = first.width, h = first.height;
    // A step of zero would divide by zero in start and keep the loops below from ending.
    if ((tileX || tileY) && (w <= 0 || h <= 0))
        return;
    // The first step left of (above) the tile, a whole number of steps from p.
    auto start = [](int32_t pos, int32_t step, int32_t origin) {
        // For p at 300, a step of 50 and a tile starting at 128, the quotient -3.44 is floored to
        // -4 and the start is 100. Counting from p rather than from the tile makes the pattern
        // continue without a seam in the neighbouring tile.
        int64_t k = (int64_t)std::floor((double)(origin - pos) / step);
        return (int64_t)pos + (int64_t)step * k;
    };
    int64_t x0 = tileX ? start(p.x, w, tileOriginX) : p.x;
    int64_t y0 = tileY ? start(p.y, h, tileOriginY) : p.y;
    for (int32_t i = 0; i < image->getLayerCount(); ++i) {
        const CImageLayer& layer = *image->getLayer(i);
        const CColor* color = colorOf(layer);
        if (!color)
            continue;
        // The test for the first position lets an image that isn't tiled be drawn exactly once.
        // The counters are 64 bits wide, so adding a step near the int32_t limit doesn't wrap.
        for (int64_t y = y0; y == y0 || (tileY && y < tileOriginY + tileHeight); y += h)
            for (int64_t x = x0; x == x0 || (tileX && x < tileOriginX + tileWidth); x += w)
                drawTarget->drawImageLayer(layer, (int32_t)(x - tileOriginX), (int32_t)(y - tileOriginY), cell,
                                           *color, strength, ignoreOpacity);
    }
}

// Draws a single layer in a colour the caller picks instead of the layer's slot colour. In a
// disabled tree that choice is overruled, with a separate disabled colour for text; a null colour
// draws nothing.
void CView::drawColoredImage(const CImageLayer& layer, PixelPoint p, int32_t slot, const CColor* color,
                             double opacity, bool isText, bool ignoreOpacity)
{
    PixelRect cell;
    if (!drawTarget || !clippedCell(slot, cell))
        return;
    if (isDisabledInTreeCached && colorTable) {
        colorTable->resolve();
        color = isText ? colorTable->disabledTextColor : colorTable->disabledColor;
    }
    if (color)
        drawTarget->drawImageLayer(layer, p.x - tileOriginX, p.y - tileOriginY, cell, *color,
                                   opacity * effectiveDrawOpacity, ignoreOpacity);
}

void CView::getAlignedImageCoords(int32_t index, bool inRange, int32_t alignH, int32_t alignV, int32_t slot,
                                  PixelPoint& out)
{
    // Region 0 holds the clipped rectangle, so an image aligned to it would shift as the view is
    // scrolled partly out of sight. The call is logged and still carried out.
    if (slot == 0)
        logMessage(fullName, "getAlignedImageCoords CLIP 0");
    CImage* image = findRangeImage(index, inRange);
    // When no position can be worked out, out keeps the value the caller gave it.
    if (!image || image->getLayerCount() == 0 || slot < 0 || slot >= clipRegions.getCount())
        return;
    const CImageLayer& l = *image->getLayer(0);
    const ViewRect& q = clipRegions[slot]->requested;
    // Alignment 0 centres, 1 puts the image at the right or bottom edge, and other values put it
    // at the left or top. A 20 pixel image centred in a region at x 10 with width 101 gets 10 +
    // 40.5 = 50.5, rounded to 51. The result is in window pixels, as drawImageRange expects.
    double x = q.x + (alignH == 0 ? (q.width - l.width) * 0.5 : alignH == 1 ? q.width - l.width : 0.0);
    double y = q.y + (alignV == 0 ? (q.height - l.height) * 0.5 : alignV == 1 ? q.height - l.height : 0.0);
    out = PixelPoint{(int32_t)roundHalfAway(x), (int32_t)roundHalfAway(y)};
}

void CView::getImageColor(int32_t index, bool inRange, const CColor*& color, int32_t& level)
{
    // Both results are set before the lookup, so a missing image or table leaves a null colour and
    // level 0, and fillClipRegion draws nothing for a null colour.
    color = nullptr;
    level = 0;
    CImage* image = findRangeImage(index, inRange);
    if (!image || image->getLayerCount() == 0 || !colorTable)
        return;
    const CImageLayer& l = *image->getLayer(0);
    color = colorTable->getColor(l.colorSlot);
    level = l.fillLevel;
}

void CView::getImageSize(int32_t index, bool inRange, double& width, double& height)
{
    // An image that isn't found, or has no layers, has the size 0 by 0. Otherwise the first layer
    // stands for the whole image.
    width = height = 0.0;
    CImage* image = findRangeImage(index, inRange);
    if (!image || image->getLayerCount() == 0)
        return;
    width = image->getLayer(0)->width;
    height = image->getLayer(0)->height;
}

// Draws a line through points in window pixels with the view's brush. trimToTile may be set only
// when the points rise by exactly one pixel in x, because the code below turns distances in x
// directly into numbers of points.
void CView::drawPolyline(const CPolylinePoint* points, int32_t count, double opacity, const CColor* color,
                         int32_t level, bool trimToTile)
{
    if (!brush || count <= 0 || !points || !color || !drawTarget)
        return;
    PixelRect cell;
    if (!clippedCell(contentClipRegion, cell))
        return;
    int32_t firstPoint = 0;
    if (trimToTile) {
        double fx = std::floor(points[0].x);
        // Written as a negated range test because comparisons with a NaN are false, so a NaN ends
        // up here as well. It also keeps the conversion to an integer within range.
        if (!(fx > -1e9 && fx < 1e9))
            return; // not a number, or far outside any window
        int64_t x0 = (int64_t)fx;
        int64_t half = (int64_t)std::ceil(brush->nominalWidth * 0.5);
        // The limits are widened by half the brush width plus a small margin, since a point just
        // outside the cell still colours pixels inside it. For a cell of 0 to 128, an origin of
        // 128 and a brush 3 wide, left is 125 and right is 260.
        int64_t right = (int64_t)cell.x + cell.width + tileOriginX + half + 2;
        int64_t left = (int64_t)cell.x + tileOriginX - half - 1;
        if (x0 >= right)
            return;
        int64_t skip = 0;
        if (x0 < left) {
            skip = left - x0;
            if (skip >= count)
                return;
            count -= (int32_t)skip;
        }
        // Cuts the far end in the same way. With those limits, 1000 points from x 0 first lose
        // 125, and the remaining 875 are cut to 135, so points 125 to 259 are drawn.
        if (x0 + skip + count > right)
            count = (int32_t)(right - x0 - skip);
        if (count <= 0)
            return;
        firstPoint = (int32_t)skip;
    }
    drawTarget->drawPolyline(points + firstPoint, count, -tileOriginX, -tileOriginY, *brush, cell, *color, level,
                             opacity * effectiveDrawOpacity);
}

// ---- window, popups, cursor ----------------------------------------------------------------

CObject* CView::findWindow() const
{
    // The window's path is an attribute of the root view, so views with the same root find the
    // same window.
    if (!rootView)
        return nullptr;
    const CString& path = rootView->getAttrString("window"); // no copy: looked up in every pass
    return path.isEmpty() ? nullptr : findObject(path);
}

NativeWindowHandle CView::getWindowHandle() const
{
    auto* owner = dynamic_cast<CNativeWindowOwner*>(findWindow());
    // 0 stands for no window, or for one that has no native window; getCursorPosInView relies on
    // that.
    return owner ? owner->getNativeWindowHandle() : 0;
}

CError* CView::onCloseWindow()
{
    CObject* window = findWindow();
    if (!window)
        return nullptr;
    // Copied first, since closing the window may release this view before an error has to be
    // reported.
    CString name = fullName;
    if (CError* err = window->runEvent("close-window"))
        return makeError(err, kPath, 796, name, emptyString);
    return nullptr;
}

// Answers the object that asked whether the window may close. The queue-id is handed back
// unchanged so that the closer can match the answer to its question; a missing id becomes 0, but a
// closer that can't be found is an error.
CError* CView::confirmCloseWindow(CEventParams& params, bool confirm)
{
    CAttrValue* q = params.findValue("queue-id");
    CAttrValue* w = params.findValue("window-closer");
    int32_t queueId = q ? q->getInt(0) : 0;
    CString closerPath = w ? w->getString() : emptyString;
    CString name = fullName;
    CObject* closer = closerPath.isEmpty() ? nullptr : findObject(closerPath);
    if (!closer) {
        CError* err = makeError(nullptr, "/libtmb/Sources/UI/../Core/CObject", 684, name,
                                "@tmbstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')",
                                closerPath, getFullPath(closerPath));
        return makeError(err, kPath, 1082, name, emptyString);
    }
    CEventParams answer;
    answer.at("queue-id").setInt(queueId);
    answer.at("window").setString(name);
    if (CError* err = closer->runEvent(confirm ? "confirm-close-window" : "deny-close-window", answer))
        return makeError(err, kPath, 1089, name, emptyString);
    return nullptr;
}

CError* CView::onPreCloseWindow(CEventParams& params)
{
    CString name = fullName;
    // Agrees straight away, without asking the user.
    if (CError* err = confirmCloseWindow(params, true))
        return makeError(err, kPath, 839, name, emptyString);
    return nullptr;
}

CError* CView::onPopupCreated(CEventParams& params)
{
    CAttrValue* w = params.findValue("window");
    CAttrValue* p = params.findValue("is-popup");
    // Remembered for onPopupToggle, which closes this window on the next toggle. Without a
    // "window" parameter the memory is cleared.
    openedWindowName = w ? w->getString() : emptyString;
    openedWindowIsPopup = p ? p->getBool(false) : false;
    return nullptr;
}

// This helper and the next read optional parameters: a missing one counts as false or 0.
static bool paramBool(CEventParams& p, const char* name)
{
    CAttrValue* v = p.findValue(name);
    return v ? v->getBool(false) : false;
}

static double paramDouble(CEventParams& p, const char* name)
{
    CAttrValue* v = p.findValue(name);
    return v ? v->getDouble(0.0) : 0.0;
}

// Opens a popup, or closes the one this view opened before. With "is-popup-toggle-always-create"
// it does both, passing the name of the closed window on with the new request.
CError* CView::onPopupToggle(CEventParams& params)
{
    CString name = fullName;
    CString replaced;
    if (!openedWindowName.isEmpty()) {
        if (CObject* opened = findObject(openedWindowName)) {
            replaced = opened->getFullName();
            // Closing the popup runs commands that may release this view, so the guard is checked
            // before the remembered name is cleared.
            CViewGuard guard(this);
            if (CError* err = opened->runEvent("close-window"))
                return makeError(err, kPath, 913, name, emptyString);
            if (!guard.alive())
                return nullptr;
            if (!paramBool(params, "is-popup-toggle-always-create")) {
                openedWindowName = CString();
                openedWindowIsPopup = false;
                return nullptr;
            }
        } else {
            // The popup has gone in the meantime. The name is forgotten, and the toggle goes on to
            // open a new one.
            openedWindowName = CString();
            openedWindowIsPopup = false;
        }
    }
    CAttrValue* tagValue = params.findValue("popup-tag");
    CString templateName = tagValue ? tagValue->getString() : emptyString;
    // Without a template the command can close a popup but not open one.
    if (templateName.isEmpty())
        return nullptr;
    CObject* window = findWindow();
    if (!window)
        return nullptr;
    // Placed from where the user sees the window now.
    refreshWindowOrigin(window);
    double ax = window->getAttrDouble("actual-x"), ay = window->getAttrDouble("actual-y");
    bool showError = paramBool(params, "do-showerror");
    CEventParams q;
    q.assign(params);
    // These parameters are used up in this method and are taken out of the copy; whatever else the
    // caller gave travels on with the popup request. Later reads go to params, which is unchanged.
    for (const char* key : {"do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag",
                            "width-modif"})
        if (auto* node = q.find(CString(key)))
            q.erase(node);
    q.at("opener").setString(name);
    // The shifts are in unscaled units and are multiplied by UIScale before being added to the
    // view's rectangle, which is already scaled.
    double sx = paramDouble(params, "shift-x"), sy = paramDouble(params, "shift-y"), s = UIScale;
    const ViewRect& r = viewArea->totalRect;
    if (paramBool(params, "is-manual-coords")) {
        // Manual coordinates count from the window's corner; in the other branch they count from
        // the lower left corner of the view.
        q.at("window-x").setDouble(ax + sx * s);
        q.at("window-y").setDouble(ay + sy * s);
    } else {
        q.at("window-x").setDouble(ax + r.x + sx * s);
        // Just under the view: a window at 100, a view at 40 with height 20, a shift of 2 and a
        // scale of 1.5 give 100 + 60 + 3 = 163.
        q.at("window-y").setDouble(ay + r.y + r.height + sy * s);
        double windowHeight = rootView && rootView->viewArea ? rootView->viewArea->totalRect.height : 0.0;
        // If the middle of the view lies in the lower half of the window, a second position above
        // the view is passed as well. In the same example it is 100 + 40 - 6 = 134.
        if (r.y + r.height * 0.5 > windowHeight * 0.5)
            q.at("constrain-y").setDouble(ay + r.y - 2.0 * sy * s);
    }
    if (paramBool(params, "is-same-width"))
        q.at("popup-width").setDouble(s > 0.0 ? (r.width + paramDouble(params, "width-modif") * s) / s : r.width);
    else
        q.at("popup-width").setString("compact");
    CWindowSharedData* shared = sharedData();
    if (!shared)
        return nullptr; // no window state to open popups with
    // The counter belongs to the shared window state, so views that use the same state can't
    // produce the same object name.
    ++shared->popupCounter;
    CString objectName("popup-");
    objectName.append(CString::fromInt(shared->popupCounter));
    if (CError* err = shared->requestPopup(name, templateName, objectName, q, replaced, showError))
        return makeError(err, kPath, 1009, name, emptyString);
    return nullptr;
}

// Handles the result of a popup in a fixed order: the view's own command, then the view named by
// "popup-result-target", then the window's "popup-close". The guard is checked after the first
// two, as either may release the view.
CError* CView::onPopupResult(CEventParams& params)
{
    CString name = fullName;
    if (CAttrValue* source = params.findValue("source"))
        if (source->getString() == name) {
            logMessage(name, "Infinite loop caused by popup-result-target");
            return nullptr;
        }
    CViewGuard guard(this);
    if (CError* err = runCommand("popup-result", &params))
        return makeError(err, kPath, 873, name, emptyString);
    if (!guard.alive())
        return nullptr;
    CString targetPath = getAttrString("popup-result-target");
    if (CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath)) {
        // The chain of views a result has passed through: a result that comes
        // back to any of them is a loop, however long the cycle.
        CString chain;
        if (CAttrValue* passed = params.findValue("popup-result-path"))
            chain = passed->getString();
        CStringArray seen;
        chain.split(seen, '|', true);
        for (int32_t i = 0; i < seen.getCount(); ++i)
            if (seen.get(i) == name) {
                logMessage(name, "Infinite loop caused by popup-result-target");
                return nullptr;
            }
        // Works on a copy, so the caller's parameters are not changed. A view c that received the
        // path "a|b" sends on "a|b|c"; should c's target be a, then a finds its name in the path
        // and stops.
        CEventParams copy;
        copy.assign(params);
        copy.at("source").setString(name);
        if (!chain.isEmpty())
            chain.append("|");
        chain.append(name);
        copy.at("popup-result-path").setString(chain);
        if (CError* err = target->runEvent("popup-result", copy))
            return makeError(err, kPath, 884, name, emptyString);
        if (!guard.alive())
            return nullptr;
    }
    CObject* window = findWindow();
    if (!window)
        return nullptr;
    if (CError* err = window->runEvent("popup-close"))
        return makeError(err, kPath, 893, name, emptyString);
    return nullptr;
}

CError* CView::onRequestViewAreaUpdates()
{
    // From now on handleViewAreaUpdate sends "view-area-update" whenever the visible or the full
    // rectangle changes.
    isRequestingViewAreaUpdates = true;
    return nullptr;
}

// Shows an error in a popup by running this view's own "popup-toggle". False means that the error
// gave no text to show; true does not promise a window, since a failure to open it is just logged.
bool CView::showErrorMessage(CError* error, const CString& title, bool showCopyButton)
{
    CString text;
    const char* logFile = getLogFilePath();
    if (!errorToText(error, text, logFile && *logFile))
        return false;
    CEventParams p;
    // Passed on as a request not to show errors, so a failure while opening the error window does
    // not call for yet another one.
    p.at("do-showerror").setInt(0);
    // Without this a second error would merely close the popup that is still open, and its own
    // message would be lost.
    p.at("is-popup-toggle-always-create").setInt(1);
    // The error window this view names, else the one its nearest ancestor
    // names: a window the editor opened lies below the view that opened it,
    // so a control of any of them finds the main window's.
    CString tag;
    for (CObject* o = this; o && tag.isEmpty(); o = o->getParent())
        tag = o->getAttrString("win-error-message-tag");
    p.at("popup-tag").setString(tag);
    CString trimmedTitle = title.trim();
    if (!trimmedTitle.isEmpty())
        p.at("title").setString(trimmedTitle);
    p.at("is-copy-to-clipboard-hidden").setInt(showCopyButton ? 0 : 1);
    p.at("title-message").setString(text.trim());
    p.at("owner-window").setString(rootView ? rootView->getFullName() : emptyString);
    if (CError* err = runEvent("popup-toggle", p)) {
        logError(err);
        err->destroyAndDelete();
    }
    return true;
}

double CView::getCursorPosX() const
{
    // sharedData isn't const, as it resolves a reference. The position is in screen coordinates,
    // and 0 without window state.
    auto* self = const_cast<CView*>(this);
    CWindowSharedData* shared = self->sharedData();
    return shared ? shared->hid.x : 0.0;
}

double CView::getCursorPosY() const
{
    auto* self = const_cast<CView*>(this);
    CWindowSharedData* shared = self->sharedData();
    return shared ? shared->hid.y : 0.0;
}

// Gives the pointer relative to the view and tells whether it is inside. The coordinates are also
// set when it is outside; -1, -1 with false means that there is no position at all.
bool CView::getCursorPosInView(double& x, double& y, bool useClipRect)
{
    CObject* window = findWindow();
    CWindowSharedData* shared = sharedData();
    // Only a window with a native window has a screen position.
    if (!window || !shared || !getWindowHandle()) {
        x = y = -1.0;
        return false;
    }
    refreshWindowOrigin(window);
    const ViewRect& r = useClipRect ? viewArea->clipRect : viewArea->totalRect;
    x = shared->hid.x - window->getAttrDouble("actual-x") - r.x;
    y = shared->hid.y - window->getAttrDouble("actual-y") - r.y;
    // The edges are widened by 0.01 so that rounding in the subtractions does not push a pointer
    // on the border outside.
    return x > -0.01 && y > -0.01 && x < r.width + 0.01 && y < r.height + 0.01;
}

// Takes screen coordinates and ignores negative ones. The stored position is changed and announced
// before the real pointer moves, so code that asks in between gets the new place.
void CView::setCursorPos(double x, double y, bool skipNextMove)
{
    if (x < 0.0 || y < 0.0)
        return;
    CWindowSharedData* shared = sharedData();
    if (shared) {
        shared->hid.x = shared->hid.frameX = x;
        shared->hid.y = shared->hid.frameY = y;
        shared->notifyHIDInfoUpdate();
    }
    // Set before the move, so that the flag is already in place when the resulting mouse event
    // arrives.
    CursorMovedByProgram = skipNextMove;
    if (cursorMove)
        cursorMove((int32_t)std::floor(x + 0.5), (int32_t)std::floor(y + 0.5));
}

void CView::setCursorPosInView(double x, double y, bool skipNextMove)
{
    CObject* window = findWindow();
    if (!window)
        return;
    refreshWindowOrigin(window);
    // The reverse of getCursorPosInView without useClipRect: window origin plus view position plus
    // offset. A target left of or above the screen's origin is dropped.
    double sx = window->getAttrDouble("actual-x") + x + viewArea->totalRect.x;
    double sy = window->getAttrDouble("actual-y") + y + viewArea->totalRect.y;
    if (sx < 0.0 || sy < 0.0)
        return;
    setCursorPos(sx, sy, skipNextMove);
}

void CView::showCursor(bool shown)
{
    CWindowSharedData* shared = sharedData();
    // The platform function is called only when the state changes; repeated requests for the same
    // state end here.
    if (!shared || shared->hid.cursorShown == shown)
        return;
    shared->hid.cursorShown = shown;
    if (cursorShow)
        cursorShow(shown);
}

CError* CView::requestScrollerUpdate()
{
    if (CError* err = sendEvent("update-scroller", false))
        return makeError(err, kPath, 251, fullName, emptyString);
    return nullptr;
}

CError* CView::forwardMouseWheel(CEventParams& params)
{
    // A view that isn't scrollable has no bar reference, and the wheel event is then dropped
    // without an error.
    if (!scrollerBarV.owner)
        return nullptr;
    CView* bar = scrollerBarV.resolve();
    if (!bar)
        return nullptr;
    if (CError* err = bar->runEvent("mouse-wheel", params))
        return makeError(err, kPath, 1616, fullName, emptyString);
    return nullptr;
}

// ---- resources ---------------------------------------------------------------------------

CError* CView::attrBrushSet(CAttrValue& value)
{
    CString name = fullName;
    if (value.getString().isEmpty()) {
        brushSet = nullptr;
    } else {
        CBrushSetObject* object = nullptr;
        if (CError* err = findObjectByAttr<CBrushSetObject>(&object, "brush-set", false))
            return makeError(err, kPath, 683, name, emptyString);
        // The set still belongs to its object; the view just points to it and does not delete it.
        brushSet = object ? object->getDataSet() : nullptr;
    }
    // Chosen anew because the old brush came from the previous set. Without a brush, drawPolyline
    // draws nothing.
    brush = brushSet ? brushSet->findBrush(brushWidth) : nullptr;
    invalidate();
    return nullptr;
}

CError* CView::attrColor(CAttrValue& value)
{
    // A borrowed table keeps its owner's base colour, so setting this attribute has no effect on a
    // view with "shared-color".
    if (isColorTableShared || !colorTable)
        return nullptr;
    colorTable->setBaseColorName(value.getString());
    invalidate();
    return nullptr;
}

CError* CView::attrImageSet(CAttrValue& value)
{
    CString name = fullName;
    if (value.getString().isEmpty()) {
        imageSet = nullptr;
    } else {
        CImageSetObject* object = nullptr;
        if (CError* err = findObjectByAttr<CImageSetObject>(&object, "image-set", false))
            return makeError(err, kPath, 715, name, emptyString);
        imageSet = object ? object->getDataSet() : nullptr;
    }
    invalidate();
    return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue& value)
{
    // Stored before the size is updated, so that the calculation already sees the new range.
    imageSetRangeName = value.getString();
    CString name = fullName;
    if (CError* err = updateContentSize())
        return makeError(err, kPath, 731, name, emptyString);
    invalidate();
    return nullptr;
}

CError* CView::attrIsGradientAnimated(CAttrValue& value)
{
    bool on = value.getBool(false);
    // Setting the same value again must not restart the gradient or register the listener twice.
    if (on == isGradientAnimated)
        return nullptr;
    isGradientAnimated = on;
    if (on) {
        // Time is counted from here, so the gradient begins at position 0. The window's "render"
        // event then drives onGradientTimer. Switching off leaves the listener in place, because
        // the next timer call has to reset the gradient first.
        gradientTime = UIClock;
        const CString& window = rootView ? rootView->getAttrString("window") : emptyString;
        if (!window.isEmpty())
            listenObject(window, "render", "gradient-timer");
    }
    CString name = fullName;
    for (int32_t i = 0; i < getChildCount(); ++i)
        if (auto* child = dynamic_cast<CView*>(getChild(i)))
            if (CError* err = child->setAttrInt("is-gradient-animated", on ? 1 : 0, true))
                return makeError(err, kPath, 766, name, emptyString);
    return nullptr;
}

CError* CView::onGradientTimer()
{
    if (!colorTable)
        return nullptr;
    if (isGradientAnimated) {
        // A sine wave between 0 and 1: 0 at the start, 1 after about 0.49 units of UIClock and
        // back at 0 after about 0.99, which is pi squared / 10.
        double p = 0.5 + 0.5 * std::sin((UIClock - gradientTime) * 20.0 / M_PI - M_PI / 2.0);
        if (std::fabs(colorTable->gradientPosition - p) > kEpsilon) {
            colorTable->gradientPosition = p;
            colorTable->isDirty = true;
        }
    } else {
        // The last call after switching off: the gradient goes back to 0, the table is marked for
        // new colours and the listener is removed.
        if (std::fabs(colorTable->gradientPosition) > kEpsilon) {
            colorTable->gradientPosition = 0.0;
            colorTable->isDirty = true;
        }
        const CString& window = rootView ? rootView->getAttrString("window") : emptyString;
        if (!window.isEmpty())
            unlistenObject(window, "render");
    }
    invalidate();
    return nullptr;
}

CError* CView::onDynamicPaletteUpdated()
{
    // The palette object is the same one with new contents, so comparing pointers would show no
    // change; the table has to be marked by hand.
    if (colorTable)
        colorTable->isDirty = true;
    invalidate();
    return nullptr;
}

CError* CView::attrPalette(CAttrValue&)
{
    // Only the root has a palette to set; on other views the attribute is accepted and ignored.
    if (parentView)
        return nullptr;
    CString name = fullName;
    if (CError* err = updatePalette())
        return makeError(err, kPath, 781, name, emptyString);
    return nullptr;
}

CError* CView::updatePalette()
{
    if (parentView || !colorTable)
        return nullptr;
    CString scheme = getAttrString("palette");
    // An empty name leaves the table's current palette in place.
    if (scheme.isEmpty())
        return nullptr;
    // The scheme name becomes an object path, "dark" being looked up as "pal.dark". The search
    // starts at the shared root object, not at this view.
    CString path("pal.");
    path.append(scheme);
    CObject* found = sharedRootObject ? sharedRootObject->findObject(path) : nullptr;
    auto* object = dynamic_cast<CPaletteObject*>(found);
    if (!object)
        return makeError(nullptr, kPath, 1687, fullName,
                         "@tmbstr_CView_updatePalette_NoPaletteObj Unable to find palette object '%1'.", scheme);
    const CPalette* palette = object->getDataSet();
    if (!palette)
        return makeError(nullptr, kPath, 1695, fullName,
                         "@tmbstr_CView_updatePalette_NoPalette Unable to find palette in palette object '%1'.",
                         scheme);
    // The table borrows the palette from its object. Setting the same one again skips the new
    // colour lookup but still repaints the view.
    if (palette != colorTable->palette) {
        colorTable->palette = palette;
        colorTable->isDirty = true;
    }
    invalidate();
    return nullptr;
}

// ---- registration ---------------------------------------------------------------------------

void CView::registerAttrs(CClassInfo& info)
{
    // The base class adds its names first, then the view's own attributes and commands follow.
    CViewBaseCtlEvents::registerAttrs(info);
    TMB_ATTR(info, CView, "brush-set", attrBrushSet, kLocBrushSet);
    TMB_ATTR(info, CView, "color", attrColor, kLocColor);
    TMB_ATTR(info, CView, "image-set", attrImageSet, kLocImageSet);
    TMB_ATTR(info, CView, "image-set-range", attrImageSetRange, kLocImageSetRange);
    TMB_ATTR(info, CView, "is-gradient-animated", attrIsGradientAnimated, kLocIsGradientAnimated);
    TMB_ATTR(info, CView, "palette", attrPalette, kLocPalette);
    TMB_COMMAND(info, CView, "close-window", onCloseWindow, kLocCloseWindow);
    // This name and "gradient-timer" must match the strings given to listenObject in init and
    // attrIsGradientAnimated; otherwise those events would not reach their handlers.
    TMB_COMMAND(info, CView, "dynamic-palette-updated", onDynamicPaletteUpdated, kLocDynamicPaletteUpdated);
    TMB_COMMAND(info, CView, "gradient-timer", onGradientTimer, kLocGradientTimer);
    TMB_COMMAND(info, CView, "pre-close-window", onPreCloseWindow, kLocPreCloseWindow);
    TMB_COMMAND(info, CView, "popup-closed", onPopupClosed, kLocPopupClosed);
    TMB_COMMAND(info, CView, "popup-created", onPopupCreated, kLocPopupCreated);
    TMB_COMMAND(info, CView, "popup-result", onPopupResult, kLocPopupResult);
    TMB_COMMAND(info, CView, "popup-toggle", onPopupToggle, kLocPopupToggle);
    TMB_COMMAND(info, CView, "request-view-area-updates", onRequestViewAreaUpdates, kLocRequestViewAreaUpdates);
}

} // namespace tmb
