#include "UI/CSectorMap.h"

#include "UI/CView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tmb {

CSectorMap::~CSectorMap()
{
    for (int32_t i = 0; i < columns * rows; ++i)
        delete sectors[i];
    freeMemory(sectors);
    sectors = nullptr;
}

bool CSectorMap::rangeOf(const ViewRect& r, int32_t& c0, int32_t& r0, int32_t& c1, int32_t& r1) const
{
    if (r.width < 0.00001 || r.height < 0.00001)
        return false;
    double right = r.x + r.width, bottom = r.y + r.height;
    if (right <= 0.0 || bottom <= 0.0)
        return false;
    auto index = [](double v, int32_t limit) {
        double s = std::floor(std::max(0.0, v) / SectorSize);
        return (int32_t)std::min((double)limit - 1, s);
    };
    c0 = index(r.x, kMaxColumns);
    r0 = index(r.y, kMaxRows);
    // The right and bottom edges are exclusive.
    c1 = index(std::ceil(right) - 1.0, kMaxColumns);
    r1 = index(std::ceil(bottom) - 1.0, kMaxRows);
    return c1 >= c0 && r1 >= r0;
}

CSector* CSectorMap::sectorAt(int32_t column, int32_t row) const
{
    if (column < 0 || row < 0 || column >= columns || row >= rows)
        return nullptr;
    return sectors[row * columns + column];
}

CSector* CSectorMap::sectorFor(int32_t column, int32_t row)
{
    if (column >= columns || row >= rows) {
        int32_t nc = std::max(columns, column + 1), nr = std::max(rows, row + 1);
        auto** grown = (CSector**)allocMemory(sizeof(CSector*) * (uint64_t)(nc * nr));
        std::memset((void*)grown, 0, sizeof(CSector*) * (size_t)(nc * nr));
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c)
                grown[r * nc + c] = sectors[r * columns + c];
        freeMemory(sectors);
        sectors = grown;
        columns = nc;
        rows = nr;
    }
    CSector*& s = sectors[row * columns + column];
    if (!s)
        s = new CSector();
    return s;
}

void CSectorMap::queue(int32_t column, int32_t row, CSector* sector)
{
    if (sector->isDirty)
        return;
    sector->isDirty = true;
    dirtySectors.append(column);
    dirtySectors.append(row);
}

void CSectorMap::clearDirtySectors()
{
    for (int32_t i = 0; i + 1 < dirtySectors.getCount(); i += 2)
        if (CSector* s = sectorAt(dirtySectors[i], dirtySectors[i + 1])) {
            s->isDirty = false;
            s->dirtyRect = ViewRect{};
        }
    dirtySectors.resize(0);
}

static void unite(ViewRect& a, const ViewRect& b)
{
    if (a.isEmpty()) {
        a = b;
        return;
    }
    double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    a = ViewRect{x0, y0, x1 - x0, y1 - y0};
}

void CSectorMap::addDirtyRect(CView*, const ViewRect& rect)
{
    int32_t c0, r0, c1, r1;
    if (!rangeOf(rect, c0, r0, c1, r1))
        return;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            CSector* s = sectorFor(c, r);
            unite(s->dirtyRect, rect);
            queue(c, r, s);
        }
}

void CSectorMap::invalidateRect(const ViewRect& rect)
{
    int32_t c0, r0, c1, r1;
    if (!rangeOf(rect, c0, r0, c1, r1))
        return;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            CSector* s = sectorFor(c, r);
            s->isPictureValid = false;
            s->dirtyRect = ViewRect{(double)c * SectorSize, (double)r * SectorSize, SectorSize, SectorSize};
            queue(c, r, s);
        }
}

void CSectorMap::removeView(CView* view, const ViewRect& rect)
{
    int32_t c0, r0, c1, r1;
    if (!rangeOf(rect, c0, r0, c1, r1))
        return;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c)
            if (CSector* s = sectorAt(c, r))
                for (int32_t i = 0; i < s->views.getCount(); ++i)
                    if (s->views[i] == view) {
                        s->views.remove(i);
                        break;
                    }
}

void CSectorMap::moveView(CView* view, const ViewRect& oldRect, const ViewRect& newRect)
{
    removeView(view, oldRect);
    // What the view left is drawn again from below.
    if (!oldRect.isEmpty())
        addDirtyRect(view, oldRect);
    int32_t c0, r0, c1, r1;
    if (!rangeOf(newRect, c0, r0, c1, r1))
        return;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            CSector* s = sectorFor(c, r);
            int32_t at = s->views.getCount();
            while (at > 0 && s->views[at - 1]->zIndex > view->zIndex)
                --at;
            s->views.append(view);
            for (int32_t i = s->views.getCount() - 1; i > at; --i)
                s->views[i] = s->views[i - 1];
            s->views[at] = view;
        }
}

CView* CSectorMap::viewAt(double x, double y, bool hintSearch)
{
    if (x < 0.0 || y < 0.0)
        return nullptr;
    CSector* s = sectorAt((int32_t)(x / SectorSize), (int32_t)(y / SectorSize));
    if (!s)
        return nullptr;
    for (int32_t i = s->views.getCount() - 1; i >= 0; --i) {
        CView* v = s->views[i];
        if (!v->viewArea || !v->viewArea->isEffectivelyVisible)
            continue;
        if (v->isDecorative && !(hintSearch && !v->hint.isEmpty()))
            continue;
        const ViewRect& c = v->viewArea->clipRect;
        if (x < c.x || y < c.y || x >= c.x + c.width || y >= c.y + c.height)
            continue;
        CView* hit = v;
        if (hintSearch) {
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
    return nullptr;
}

} // namespace tmb
