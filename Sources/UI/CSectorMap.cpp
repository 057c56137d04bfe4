/*
 * Tracks, for a window cut into 128-pixel tiles, which views overlap each tile and what has to be
 * redrawn there. resize builds the grid and fills the view lists through addViewTree; moveView and
 * removeView then keep those lists in step with the layout. Changes end up in one queue,
 * dirtyTiles, with a dirty rectangle or an invalid cache. Hit tests read the same lists from the
 * top down. A view is found again by its z-index and the rectangle passed in, so both must match
 * what it was listed under.
 */
#include "UI/CSectorMap.h"

#include "UI/CView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tmb {

int32_t CSectorMap::failTileCreations = 0;

namespace {

const char* const kPath = "/libtmb/Sources/UI/CSectorMap";
constexpr double kEmpty = 1e-5;

bool isEmptyRect(const ViewRect& r) { return r.width < kEmpty || r.height < kEmpty; }

bool isShown(const CView* v) { return v->viewArea && v->viewArea->isEffectivelyVisible; }

} // namespace

int32_t roundToPixel(double v)
{
    double r = roundHalfAway(v);
    // The limits are tested before the cast because converting a double outside the int32_t range
    // is undefined; 3e9 becomes 2147483647.
    if (r > 2147483647.0)
        return 2147483647;
    if (r < -2147483648.0)
        return (int32_t)-2147483648LL;
    return (int32_t)r;
}

// ---- tiles ----------------------------------------------------------------------------------

SectorTile::~SectorTile()
{
    drawList.resize(0);
    clearViewLists();
}

void SectorTile::clearViewLists()
{
    for (int32_t i = viewLists.getCount() - 1; i >= 0; --i)
        delete viewLists[i].views;
    viewLists.resize(0);
}

SectorViewList* SectorTile::listFor(int32_t zIndex, bool create)
{
    int32_t at = 0;
    while (at < viewLists.getCount() && viewLists[at].zIndex < zIndex)
        ++at;
    if (at < viewLists.getCount() && viewLists[at].zIndex == zIndex)
        return viewLists[at].views;
    if (!create)
        return nullptr;
    SectorZList entry{zIndex, new SectorViewList()};
    // The append only makes room. With z-indexes 0, 5, 9 and a new 7, at is 2: the array becomes
    // 0, 5, 9, 7, the loop shifts it to 0, 5, 9, 9, and the last write gives 0, 5, 7, 9.
    viewLists.append(entry);
    for (int32_t i = viewLists.getCount() - 1; i > at; --i)
        viewLists[i] = viewLists[i - 1];
    viewLists[at] = entry;
    return entry.views;
}

// A view may be in a list once at most, since removeFirst takes out a single entry. New views go
// to the end, which viewAt treats as the top.
static void appendOnce(SectorViewList* list, CView* view)
{
    for (int32_t i = 0; i < list->getCount(); ++i)
        if ((*list)[i] == view)
            return;
    list->append(view);
}

static void removeFirst(SectorViewList* list, CView* view)
{
    for (int32_t i = 0; i < list->getCount(); ++i)
        if ((*list)[i] == view) {
            list->remove(i);
            return;
        }
}

// ---- the map ------------------------------------------------------------------------------------

CSectorMap::~CSectorMap()
{
    for (int32_t i = tiles.getCount() - 1; i >= 0; --i)
        delete tiles[i];
    tiles.resize(0);
}

SectorTile* CSectorMap::tileAt(int32_t column, int32_t row) const
{
    // Without the column test a column past the right edge would address the next row: in a grid 4
    // wide, column 4 of row 0 has the index of column 0 of row 1.
    if (column < 0 || row < 0 || column >= columns || row >= rows)
        return nullptr;
    int32_t index = column + row * columns;
    return index < tiles.getCount() ? tiles[index] : nullptr;
}

void CSectorMap::queue(int32_t column, int32_t row)
{
    for (const SectorCell& c : dirtyTiles)
        if (c.column == column && c.row == row)
            return;
    dirtyTiles.append(SectorCell{column, row});
}

void CSectorMap::markDirty(int32_t column, int32_t row, SectorTile* tile, const ViewRect& rect)
{
    ViewRect& d = tile->dirtyRect;
    if (isEmptyRect(d))
        d = rect;
    else if (!isEmptyRect(rect)) {
        // Grows to the box around both: 0, 0, 10, 10 with 20, 5, 10, 10 gives 0, 0, 30, 15. The
        // result is not clipped to the tile.
        double x0 = std::min(d.x, rect.x), y0 = std::min(d.y, rect.y);
        double x1 = std::max(d.x + d.width, rect.x + rect.width);
        double y1 = std::max(d.y + d.height, rect.y + rect.height);
        d = ViewRect{x0, y0, x1 - x0, y1 - y0};
    }
    queue(column, row);
}

void CSectorMap::sectorRange(const ViewRect& r, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const
{
    if (isEmptyRect(r) || columns == 0 || rows == 0) {
        c0 = 0;
        c1 = -1;
        r0 = 0;
        r1 = -1;
        return;
    }
    // The shift by 7 divides by 128. Both ends are clamped, so a rectangle outside the grid is
    // assigned to the border tiles instead of being dropped.
    auto index = [](double v, int32_t count) { return std::min(std::max(roundToPixel(v), 0) >> 7, count - 1); };
    c0 = index(r.x, columns);
    // The right edge is exclusive, hence the minus one: x 0 and width 128 end at pixel 127, column
    // 0, whereas 128 would pull in column 1.
    c1 = index(r.x + r.width - 1.0, columns);
    r0 = index(r.y, rows);
    r1 = index(r.y + r.height - 1.0, rows);
}

// On success the caller owns the tile; on failure the half-made one is deleted and *tile is not
// written.
CError* CSectorMap::makeTile(SectorTile** tile)
{
    auto* t = new SectorTile();
    CError* err = nullptr;
    if (failTileCreations > 0) {
        --failTileCreations;
        err = t->bitmap.resize(-1, -1); // refused the way a failed device image is
        err = makeError(err, kPath, 55, emptyString, emptyString);
    } else if ((err = t->bitmap.resize(SectorSize, SectorSize)) != nullptr)
        err = makeError(err, kPath, 55, emptyString, emptyString);
    else if ((err = t->cache.resize(SectorSize, SectorSize)) != nullptr)
        err = makeError(err, kPath, 56, emptyString, emptyString);
    if (err) {
        delete t;
        return makeError(err, kPath, 440, emptyString, emptyString);
    }
    // A new tile starts black: the window shows its pixels where no view
    // paints (outside a frame's rounded corners), and memory as it was left
    // would show there, different on every opening.
    std::memset(t->bitmap.pixels, 0, (size_t)t->bitmap.stride * (size_t)t->bitmap.height);
    *tile = t;
    return nullptr;
}

CError* CSectorMap::resize(CView* rootView, double width, double height)
{
    int32_t wpx = roundToPixel(width), hpx = roundToPixel(height);
    // A width of 1000 gives 7 + 1 columns. An exact 128 gives 2, and a zero or negative size still
    // gives one tile.
    int32_t newColumns = (std::max(wpx, 0) >> 7) + 1, newRows = (std::max(hpx, 0) >> 7) + 1;
    if (!isRebuilding && newColumns == columns && newRows == rows)
        return nullptr;
    isRebuilding = true;
    // Every tile is made before the grid changes, so a failure keeps the
    // previous grid whole.
    int32_t count = newColumns * newRows;
    auto** grid = (SectorTile**)allocMemory(sizeof(SectorTile*) * (uint64_t)count);
    for (int32_t r = 0; r < newRows; ++r)
        for (int32_t c = 0; c < newColumns; ++c) {
            SectorTile* kept = (c < columns && r < rows) ? tileAt(c, r) : nullptr;
            if (kept) {
                grid[c + r * newColumns] = kept;
                continue;
            }
            SectorTile* made = nullptr;
            if (CError* err = makeTile(&made)) {
                // The undo frees just the tiles made in this call, since kept ones still belong to
                // the old grid. Slot k is turned back into its cell to tell them apart: with 8 new
                // columns, k 11 is column 3, row 1.
                for (int32_t k = 0; k < c + r * newColumns; ++k) {
                    int32_t kc = k % newColumns, kr = k / newColumns;
                    if (!(kc < columns && kr < rows && tileAt(kc, kr)))
                        delete grid[k];
                }
                freeMemory(grid);
                return err;
            }
            grid[c + r * newColumns] = made;
        }
    // This has to run before tiles, columns and rows change, because tileAt still reads the old
    // layout through them.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            if ((c >= newColumns || r >= newRows) && tileAt(c, r))
                delete tileAt(c, r);
    tiles.resize(count);
    columns = newColumns;
    rows = newRows;
    dirtyTiles.resize(0);
    pendingBlits.resize(0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            SectorTile* t = grid[c + r * columns];
            // The pointer is stored first because addViewTree finds the tile through tileAt.
            tiles[c + r * columns] = t;
            t->cacheValid = false;
            t->clearViewLists();
            t->drawList.resize(0);
            if (rootView)
                addViewTree(c, r, rootView);
            queue(c, r);
        }
    freeMemory(grid);
    isRebuilding = false;
    return nullptr;
}

// Parents are appended before their children, so at an equal z-index a child lies above its
// parent. The walk continues below a view that is hidden or outside this tile, since each view is
// tested on its own clipRect.
void CSectorMap::addViewTree(int32_t column, int32_t row, CView* view)
{
    SectorTile* tile = tileAt(column, row);
    if (!tile)
        return;
    if (isShown(view)) {
        int32_t c0, c1, r0, r1;
        sectorRange(view->viewArea->clipRect, c0, c1, r0, r1);
        if (column >= c0 && column <= c1 && row >= r0 && row <= r1)
            appendOnce(tile->listFor(view->zIndex, true), view);
    }
    for (int32_t i = 0; i < view->getChildCount(); ++i)
        if (auto* child = dynamic_cast<CView*>(view->getChild(i)))
            if (child->parentCView)
                addViewTree(column, row, child);
}

// Tells whether the view belongs to the cached part of this tile, that is, comes before the first
// shown dynamic view in list order. With static A, dynamic B and static C, A is in the cache and C
// is not. A hidden view gives false.
bool CSectorMap::isStaticBackground(int32_t column, int32_t row, CView* view) const
{
    if (view->isDynamic)
        return false;
    SectorTile* tile = tileAt(column, row);
    if (!tile)
        return false;
    for (const SectorZList& z : tile->viewLists)
        for (CView* v : *z.views) {
            if (!isShown(v))
                continue;
            if (v->isDynamic)
                return false;
            if (v == view)
                return true;
        }
    return false;
}

void CSectorMap::leaveTile(int32_t column, int32_t row, CView* view, const ViewRect& rect)
{
    SectorTile* t = tileAt(column, row);
    SectorViewList* list = t ? t->listFor(view->zIndex, false) : nullptr;
    if (!list)
        return;
    // What the view leaves is redrawn: from the cache when the view was part
    // of it, else the rectangle it covered.
    if (isStaticBackground(column, row, view)) {
        t->cacheValid = false;
        queue(column, row);
    } else
        markDirty(column, row, t, rect);
    // Removal comes last: isStaticBackground looks for the view in this very list and would answer
    // false once it was gone.
    removeFirst(list, view);
}

void CSectorMap::moveView(CView* view, const ViewRect& oldRect, const ViewRect& newRect)
{
    int32_t oc0, oc1, or0, or1, nc0, nc1, nr0, nr1;
    sectorRange(oldRect, oc0, oc1, or0, or1);
    sectorRange(newRect, nc0, nc1, nr0, nr1);
    // Only the old area is marked here; newRect serves to update the tile lists.
    for (int32_t c = oc0; c <= oc1; ++c)
        for (int32_t r = or0; r <= or1; ++r)
            if (SectorTile* t = tileAt(c, r))
                markDirty(c, r, t, oldRect);
    if (oc0 == nc0 && oc1 == nc1 && or0 == nr0 && or1 == nr1)
        return;
    auto inOld = [&](int32_t c, int32_t r) { return c >= oc0 && c <= oc1 && r >= or0 && r <= or1; };
    auto inNew = [&](int32_t c, int32_t r) { return c >= nc0 && c <= nc1 && r >= nr0 && r <= nr1; };
    // An empty oldRect has no tiles, so a view that appears is added everywhere under newRect; an
    // empty newRect makes the last loop take it out of its old tiles.
    for (int32_t c = nc0; c <= nc1; ++c)
        for (int32_t r = nr0; r <= nr1; ++r)
            if (!inOld(c, r))
                if (SectorTile* t = tileAt(c, r))
                    appendOnce(t->listFor(view->zIndex, true), view);
    for (int32_t c = oc0; c <= oc1; ++c)
        for (int32_t r = or0; r <= or1; ++r) {
            if (!inNew(c, r))
                leaveTile(c, r, view, oldRect);
        }
}

// The rectangle limits the cleanup of the view lists, but draw lists are searched in the whole
// grid, backwards so that a removal does not shift entries still to be checked.
void CSectorMap::removeView(CView* view, const ViewRect& rect)
{
    int32_t c0, c1, r0, r1;
    sectorRange(rect, c0, c1, r0, r1);
    for (int32_t c = c0; c <= c1; ++c)
        for (int32_t r = r0; r <= r1; ++r)
            leaveTile(c, r, view, rect);
    // A view leaving the tree must not stay in any draw list of this pass.
    for (SectorTile* t : tiles)
        if (t)
            for (int32_t i = t->drawList.getCount() - 1; i >= 0; --i)
                if (t->drawList[i] == view)
                    t->drawList.remove(i);
}

void CSectorMap::invalidateRect(const ViewRect& rect)
{
    int32_t c0, c1, r0, r1;
    sectorRange(rect, c0, c1, r0, r1);
    for (int32_t c = c0; c <= c1; ++c)
        for (int32_t r = r0; r <= r1; ++r)
            if (SectorTile* t = tileAt(c, r)) {
                t->cacheValid = false;
                queue(c, r);
            }
}

void CSectorMap::addDirtyRect(CView* view, const ViewRect& rect)
{
    int32_t c0, c1, r0, r1;
    sectorRange(rect, c0, c1, r0, r1);
    for (int32_t c = c0; c <= c1; ++c)
        for (int32_t r = r0; r <= r1; ++r)
            if (SectorTile* t = tileAt(c, r)) {
                // Decided per tile, because the same view can be part of the cache in one tile and
                // lie above a dynamic view in another.
                if (view && isStaticBackground(c, r, view))
                    t->cacheValid = false;
                markDirty(c, r, t, rect);
            }
}

CView* CSectorMap::viewAt(double x, double y, bool forHint) const
{
    int32_t rx = roundToPixel(x), ry = roundToPixel(y);
    if (rx < 0 || ry < 0)
        return nullptr;
    SectorTile* tile = tileAt(rx >> 7, ry >> 7);
    if (!tile)
        return nullptr;
    for (int32_t z = tile->viewLists.getCount() - 1; z >= 0; --z) {
        const SectorViewList& list = *tile->viewLists[z].views;
        for (int32_t i = list.getCount() - 1; i >= 0; --i) {
            CView* v = list[i];
            if (!isShown(v))
                continue;
            // Decorative views let the point through to what lies below, except in a hint search
            // when they carry a hint themselves.
            if (v->isDecorative && !(forHint && !v->hint.isEmpty()))
                continue;
            const ViewRect& c = v->viewArea->clipRect;
            if (x < c.x || y < c.y || x >= c.x + c.width || y >= c.y + c.height)
                continue;
            CView* hit = v;
            if (forHint) {
                // A hint may come from an ancestor. If the chain has none the search ends, so
                // hints of views covered by this one do not show through.
                while (hit && hit->hint.isEmpty())
                    hit = hit->parentCView;
                if (!hit)
                    return nullptr;
            }
            if (hit->redirectGetViewAt.owner)
                if (CView* redirected = hit->redirectGetViewAt.resolve())
                    return redirected;
            return hit;
        }
    }
    return nullptr;
}

} // namespace tmb
