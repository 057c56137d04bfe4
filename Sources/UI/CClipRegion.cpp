/*
 * Cuts a requested rectangle by the parent's effective rectangle and splits the result into
 * tile-local pixel rectangles, one for each 128-pixel tile. update reads the parent's rect as it
 * stands, so a parent has to be updated before its children. cellOf is then a plain lookup in the
 * row-by-row grid, and a columnCount of 0 marks the region as empty for it.
 */
#include "UI/CClipRegion.h"

#include "Core/CString.h"

#include <algorithm>
#include <cmath>

namespace tmb {

namespace {

// Rounded to tenths first, then to a whole pixel (2.45 gives 3, 2.44 gives 2).
int32_t pixelEdge(double v)
{
    double tenths = roundHalfAway(v * 10.0);
    double whole = roundHalfAway(tenths * 0.1);
    // Bounded before the cast, because converting a double outside the int32_t range is undefined.
    whole = std::min(1e9, std::max(-1e9, whole));
    return (int32_t)whole;
}

// Coordinates below 1 count as tile 0, so no tile number is negative; 127 gives 0 and 128 gives 1.
int32_t tileOf(int32_t v)
{
    return (v >= 1 ? v : 0) >> 7;
}

} // namespace

void CClipRegion::update()
{
    rect = requested;
    if (rect.width < 0.00001 || rect.height < 0.00001) {
        columnCount = 0;
        return;
    }
    if (parent) {
        const ViewRect& p = parent->rect;
        if (p.width < 0.00001 || p.height < 0.00001) {
            rect = ViewRect{};
            columnCount = 0;
            return;
        }
        auto clamp = [](double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); };
        // Both edges are clamped, so a region outside its parent collapses: 150..200 in a parent
        // of 0..100 becomes 100..100, with width 0.
        double x = clamp(rect.x, p.x, p.x + p.width);
        double right = clamp(rect.x + rect.width, p.x, p.x + p.width);
        double y = clamp(rect.y, p.y, p.y + p.height);
        double bottom = clamp(rect.y + rect.height, p.y, p.y + p.height);
        rect = ViewRect{x, y, right - x, bottom - y};
        if (rect.width < 0.00001 || rect.height < 0.00001) {
            columnCount = 0;
            return;
        }
    }
    int32_t x0 = pixelEdge(rect.x), y0 = pixelEdge(rect.y);
    int32_t x1 = pixelEdge(rect.x + rect.width), y1 = pixelEdge(rect.y + rect.height);
    firstColumn = tileOf(x0);
    // The right edge counts as touched: 0..128 gives two columns, the second with a cell of zero
    // width.
    columnCount = tileOf(x1) - tileOf(x0) + 1;
    firstRow = tileOf(y0);
    rowCount = tileOf(y1) - tileOf(y0) + 1;
    // Regions far beyond any window are cut to a bounded number of tiles.
    if (columnCount > 1024 || rowCount > 1024 || columnCount < 1 || rowCount < 1) {
        columnCount = 0;
        return;
    }
    cellCount = columnCount * rowCount;
    // The array only grows; cellCount tells how many cells are current.
    if (cells.getCount() < cellCount)
        cells.resize(cellCount);
    for (int32_t r = 0; r < rowCount; ++r)
        for (int32_t c = 0; c < columnCount; ++c) {
            int32_t column = firstColumn + c, row = firstRow + r;
            int32_t tx = column * 128, ty = row * 128;
            PixelRect cell;
            if (x0 == x1 || y0 == y1) {
                cell = PixelRect{x0, y0, x1 - x0, y1 - y0};
            } else {
                int32_t left = std::clamp(x0, tx, tx + 128), right = std::clamp(x1, tx, tx + 128);
                int32_t top = std::clamp(y0, ty, ty + 128), bottom = std::clamp(y1, ty, ty + 128);
                cell = PixelRect{left, top, right - left, bottom - top};
            }
            // Made relative to the tile: for 100..300, tile 1 has left 128 and width 128, stored
            // as x = 0.
            cell.x -= tx;
            cell.y -= ty;
            cells[r * columnCount + c] = cell;
        }
}

const PixelRect* CClipRegion::cellOf(int32_t column, int32_t row) const
{
    // columnCount is tested first, since the early returns in update leave the other fields from
    // an earlier call.
    if (columnCount == 0 || column < firstColumn || column >= firstColumn + columnCount || row < firstRow ||
        row >= firstRow + rowCount)
        return nullptr;
    return &cells[(row - firstRow) * columnCount + (column - firstColumn)];
}

} // namespace tmb
