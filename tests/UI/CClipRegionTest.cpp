#include "UI/CClipRegion.h"

#include "TestSupport.h"

#include <memory>
#include <vector>

using namespace tmb;

namespace {

std::vector<int> cellOf(const CClipRegion& r, int column, int row)
{
    const PixelRect* c = r.cellOf(column, row);
    return c ? std::vector<int>{c->x, c->y, c->width, c->height} : std::vector<int>{};
}

std::unique_ptr<CClipRegion> region(const ViewRect& requested, CClipRegion* parent = nullptr)
{
    auto r = std::make_unique<CClipRegion>();
    r->parent = parent;
    r->requested = requested;
    r->update();
    return r;
}

} // namespace

TEST(CClipRegion, TilesAndCells)
{
    CClipRegion r;
    r.requested = ViewRect{100, 0, 200, 50};
    r.update();
    EXPECT_EQ(r.firstColumn, 0);
    EXPECT_EQ(r.columnCount, 3);
    EXPECT_EQ(r.rowCount, 1);
    EXPECT_EQ(cellOf(r, 0, 0), (std::vector<int>{100, 0, 28, 50}));
    EXPECT_EQ(cellOf(r, 1, 0), (std::vector<int>{0, 0, 128, 50}));
    EXPECT_EQ(cellOf(r, 2, 0), (std::vector<int>{0, 0, 44, 50}));
    EXPECT_TRUE(cellOf(r, 3, 0).empty());
    // An edge exactly on a tile boundary counts the next tile, with an empty cell.
    r.requested = ViewRect{0, 0, 128, 10};
    r.update();
    EXPECT_EQ(r.columnCount, 2);
    EXPECT_EQ(cellOf(r, 1, 0), (std::vector<int>{0, 0, 0, 10}));
}

TEST(CClipRegion, PixelEdgesAndEmptyRegions)
{
    struct Case {
        double x;
        double width;
        int firstPixel;
        int columns;
    } cases[] = {
        {2.45, 10, 3, 1},   // tenths first: 2.5, then 3
        {2.44, 10, 2, 1},   // 2.4, then 2
        {-3.7, 10, 0, 1},   // starts at pixel -4, in column 0, cut at the tile edge
        {10.1, 0.3, 10, 1}, // a zero-width cell, drawn as nothing
        {5, 0.000005, 0, 0} // empty: no columns at all
    };
    for (const Case& c : cases) {
        auto r = region(ViewRect{c.x, 0, c.width, 10});
        EXPECT_EQ(r->columnCount, c.columns) << c.x;
        if (c.columns) {
            EXPECT_EQ(r->cellOf(0, 0)->x, c.firstPixel) << c.x;
        }
    }
    auto thin = region(ViewRect{10.1, 0, 0.3, 10});
    EXPECT_EQ(thin->cellOf(0, 0)->width, 0);
    // A slot whose parent is empty becomes empty.
    auto parent = region(ViewRect{0, 0, 0, 0});
    auto child = region(ViewRect{1, 1, 5, 5}, parent.get());
    EXPECT_EQ(child->columnCount, 0);
    EXPECT_EQ(child->rect.width, 0.0);
    // A child is cut by its parent.
    auto p2 = region(ViewRect{10, 10, 20, 20});
    auto c2 = region(ViewRect{0, 0, 15, 50}, p2.get());
    EXPECT_EQ(c2->rect.x, 10.0);
    EXPECT_EQ(c2->rect.width, 5.0);
    EXPECT_EQ(c2->rect.height, 20.0);
}

TEST(CClipRegion, HugeRegionsAreRefused)
{
    // A region over a million pixels wide would need tens of thousands of
    // tile cells; it draws nothing instead.
    auto r = region(ViewRect{0, 0, 999999 * 2.0, 999999 * 2.0});
    EXPECT_EQ(r->columnCount, 0);
    EXPECT_LE(r->cells.getCapacity(), 2);
}
