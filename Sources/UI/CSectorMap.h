#pragma once

// The grid of 128 x 128 pixel sectors of a window: per sector the views that
// cover it, ordered by z-index (higher above lower), its dirty rectangle and
// whether its cached picture is still valid. A root view owns the map of its
// window. The window's render pass reads the dirty sectors; hit tests find
// the view under a point.

#include "Core/CSmallArray.h"
#include "Core/Memory.h"
#include "UI/CViewArea.h"

#include <cstdint>

namespace tmb {

class CView;

constexpr int32_t SectorSize = 128;

struct CSector {
    CSmallArray<CView*, 8> views; // ascending z-index: the last is the topmost
    ViewRect dirtyRect;           // window coordinates; empty when clean
    bool isDirty = false;         // queued for the next redraw
    bool isPictureValid = false;  // the cached picture may be reused
};

class CSectorMap : public CCheckedObject {
public:
    // A map far larger than any editor window is refused sector by sector.
    static constexpr int32_t kMaxColumns = 128;
    static constexpr int32_t kMaxRows = 128;

    CSectorMap() = default;
    ~CSectorMap();
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;

    // Unions the rectangle into the dirty rectangle of every sector it covers
    // and queues them; rectangles thinner than 0.00001 are ignored.
    void addDirtyRect(CView* view, const ViewRect& rect);
    // Marks every sector under the rectangle for a full redraw.
    void invalidateRect(const ViewRect& rect);
    // Moves the view from the sectors under the old rectangle to those under
    // the new one; the part of the old rectangle it left is redrawn.
    void moveView(CView* view, const ViewRect& oldRect, const ViewRect& newRect);
    // Removes the view from every sector under the rectangle.
    void removeView(CView* view, const ViewRect& rect);
    // The view hit at a point (window pixels), or none.
    CView* viewAt(double x, double y, bool hintSearch);

    // The sectors queued for redrawing, in order of queueing (column, row pairs).
    const CSmallArray<int32_t, 16>& getDirtySectors() const { return dirtySectors; }
    void clearDirtySectors();
    CSector* sectorAt(int32_t column, int32_t row) const;
    int32_t getColumnCount() const { return columns; }
    int32_t getRowCount() const { return rows; }

private:
    // Column and row ranges (inclusive) under a rectangle, clipped to the map
    // bounds; false when the rectangle covers no sector.
    bool rangeOf(const ViewRect& rect, int32_t& c0, int32_t& r0, int32_t& c1, int32_t& r1) const;
    CSector* sectorFor(int32_t column, int32_t row); // grows the grid
    void queue(int32_t column, int32_t row, CSector* sector);

    CSector** sectors = nullptr; // columns x rows, row-major; entries made on demand
    int32_t columns = 0;
    int32_t rows = 0;
    CSmallArray<int32_t, 16> dirtySectors; // column, row pairs
};

} // namespace tmb
