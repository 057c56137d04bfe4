#pragma once

// A numbered clip-region slot of a view: the rectangle last asked for, the
// effective rectangle cut by its parent slot, and the region's pixels cut
// once per 128-pixel tile it touches, so a drawing operation only takes the
// cell of the tile being drawn.

#include "Core/CSmallArray.h"
#include "Core/Memory.h"
#include "UI/CViewArea.h"
#include "UI/PixelRect.h"

#include <cstdint>

namespace tmb {

class CClipRegion : public CCheckedObject {
public:
    CClipRegion* parent = nullptr;
    ViewRect rect;
    int32_t columnCount = 0; // 0: empty
    int32_t rowCount = 0;
    int32_t firstColumn = 0;
    int32_t firstRow = 0;
    int32_t cellCount = 0;
    CSmallArray<PixelRect, 2> cells;
    ViewRect requested;

    // Recomputes rect and the cells from requested and the parent.
    void update();
    // The cell of a tile, or null when the region does not touch it.
    const PixelRect* cellOf(int32_t column, int32_t row) const;
};

} // namespace tmb
