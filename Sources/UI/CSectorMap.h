#pragma once

// The grid of 128 x 128 pixel tiles of one window. Per tile: the bitmap the
// window is painted from, a cached copy of its static background (the tile
// as drawn up to its first dynamic view), the rectangle that needs
// redrawing and the views that overlap it, by z-index. The views keep the
// map informed as they are laid out, moved, hidden and destroyed; the
// render pass redraws only the dirty tiles and within them only what
// changed; hit tests find the view under a point. A root view owns the map
// of its window; the window's renderer builds the grid with resize.

#include "Core/CSmallArray.h"
#include "Core/Memory.h"
#include "UI/CLinearBitmapDC.h"
#include "UI/CViewArea.h"

#include <cstdint>

namespace tmb {

class CView;

constexpr int32_t SectorSize = 128;

struct SectorCell {
    int32_t column;
    int32_t row;
};

using SectorViewList = CSmallArray<CView*, 4>;

struct SectorZList {
    int32_t zIndex;
    SectorViewList* views; // owned by the tile
};

struct SectorTile {
    CLinearBitmapDC bitmap;
    ViewRect dirtyRect;
    bool cacheValid = false;
    CLinearBitmap cache;
    CSmallArray<SectorZList, 4> viewLists; // ascending z-index
    CSmallArray<CView*, 4> drawList;

    SectorTile() = default;
    ~SectorTile();
    SectorTile(const SectorTile&) = delete;
    SectorTile& operator=(const SectorTile&) = delete;

    SectorViewList* listFor(int32_t zIndex, bool create);
    void clearViewLists();
};

class CSectorMap : public CCheckedObject {
public:
    CSmallArray<SectorCell, 4> pendingBlits;
    bool isRebuilding = false;
    int32_t columns = 0;
    int32_t rows = 0;
    CSmallArray<SectorCell, 4> dirtyTiles;
    CSmallArray<SectorTile*, 4> tiles; // owned, row-major

    CSectorMap() = default;
    ~CSectorMap();
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;

    // Builds the grid for a window of the size: (round(size) >> 7) + 1
    // tiles each way, every tile marked for a full redraw. The same size
    // changes nothing. A tile that cannot be made fails the rebuild: the map
    // keeps its previous grid, stays "rebuilding" (nothing is drawn) and the
    // next resize (the next render pass asks for one) tries again.
    CError* resize(CView* rootView, double width, double height);
    // The tile range of a rectangle; an empty range is 0, -1, 0, -1.
    void sectorRange(const ViewRect& rect, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const;
    void addViewTree(int32_t column, int32_t row, CView* view);
    void moveView(CView* view, const ViewRect& oldRect, const ViewRect& newRect);
    void removeView(CView* view, const ViewRect& rect);
    // Marks every tile under the rectangle for a full redraw.
    void invalidateRect(const ViewRect& rect);
    void addDirtyRect(CView* view, const ViewRect& rect);
    bool isStaticBackground(int32_t column, int32_t row, CView* view) const;
    // The view hit at a point (window pixels), or none.
    CView* viewAt(double x, double y, bool forHint) const;

    SectorTile* tileAt(int32_t column, int32_t row) const;
    int32_t getColumnCount() const { return columns; }
    int32_t getRowCount() const { return rows; }

    // Tests make the next tile creations fail, as a device bitmap that
    // cannot be made would.
    static int32_t failTileCreations;

private:
    void markDirty(int32_t column, int32_t row, SectorTile* tile, const ViewRect& rect);
    void queue(int32_t column, int32_t row);
    // A view leaves one tile's list (moved away or removed).
    void leaveTile(int32_t column, int32_t row, CView* view, const ViewRect& rect);
    CError* makeTile(SectorTile** tile);
};

// Rounds half away from zero to an integer (pixels, tile indices, system
// coordinates).
int32_t roundToPixel(double v);

} // namespace tmb
