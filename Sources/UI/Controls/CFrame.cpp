/*
 * Draws a view's background, either as one filled colour or as a frame of nine slices: four
 * corners, four edges and a filled centre. init reads the attributes and allocates the clip
 * regions, and changes of area or image set only mark the layout dirty. isDrawable then computes
 * the slices and the image positions, in that order, and paint uses the stored results.
 */
#include "UI/Controls/CFrame.h"

#include "Core/CObjectFactory.h"

#include <algorithm>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CFrame";

} // namespace

CObject* CFrame::create(CClassInfo* info)
{
    return createObjectOf<CFrame>(info);
}

// The first index is the column: (2, 0) is the top right corner, image 7. The centre gives -1
// because it is filled with a colour and has no image.
int32_t CFrame::sliceImage(int32_t column, int32_t row)
{
    static constexpr int32_t images[3][3] = {{6, 1, 4}, {3, -1, 0}, {7, 2, 5}};
    return images[column][row];
}

CError* CFrame::init()
{
    if (CError* err = CView::init())
        return makeError(err, kPath, 13, fullName, emptyString);
    hasBorders = getAttrBool("has-borders");
    isFixedFrame = getAttrBool("is-fixed-frame");
    isIgnoreColorOpacity = getAttrBool("is-ignore-color-opacity");
    // Without borders paint fills the content region, so no slice regions are needed.
    if (hasBorders)
        for (auto& column : sliceRegions)
            for (int32_t& region : column)
                region = addClipRegion();
    return nullptr;
}

CError* CFrame::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CView::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPath, 40);
    // The base handler may have ended this view, and then the flag must not be written.
    if (!guard.alive())
        return nullptr;
    isLayoutDirty = true;
    return nullptr;
}

// Other images can have other sizes: the slices follow a change of set or
// range at the next pass.
CError* CFrame::attrImageSet(CAttrValue& value)
{
    isLayoutDirty = true;
    return CView::attrImageSet(value);
}

CError* CFrame::attrImageSetRange(CAttrValue& value)
{
    isLayoutDirty = true;
    return CView::attrImageSetRange(value);
}

bool CFrame::isDrawable()
{
    const CColor* color = nullptr;
    int32_t level = 0;
    getImageColor(5, true, color, level);
    if (!hasBorders)
        return color != nullptr;
    if (isLayoutDirty) {
        isLayoutDirty = false;
        // The images are aligned within the slice regions, so the regions have to be set first.
        layoutSlices();
        layoutSliceImages();
    }
    return isLayoutValid;
}

// Splits the frame into three columns and three rows sized by the corner images. When it returns
// early the layout stays invalid and nothing is drawn.
void CFrame::layoutSlices()
{
    isLayoutValid = false;
    if (!viewArea)
        return;
    ViewRect frame = viewArea->totalRect;
    if (isFixedFrame)
        frame = viewArea->getUnscrolledRect();
    double W = frame.width, H = frame.height;
    if (W < 0.1 || H < 0.1)
        return;
    double w4, h4, w5, h5, w6, h6, w7, h7;
    getImageSize(4, true, w4, h4);
    getImageSize(5, true, w5, h5);
    getImageSize(6, true, w6, h6);
    getImageSize(7, true, w7, h7);
    double L = std::max(w4, w6), R = std::max(w7, w5);
    double T = std::max(h7, h6), B = std::max(h4, h5);
    // Corners wider (taller) than the view shrink by half the excess each.
    if (L + R > W) {
        double e = (L + R - W) / 2.0;
        L -= e;
        R -= e;
    }
    // With a height of 10, corners of 8 and 6 exceed it by 4 and become 6 and 4, which leaves no
    // height for the middle row.
    if (T + B > H) {
        double e = (T + B - H) / 2.0;
        T -= e;
        B -= e;
    }
    const double widths[3] = {L, W - L - R, R}, xs[3] = {0.0, L, W - R};
    const double heights[3] = {T, H - T - B, B}, ys[3] = {0.0, T, H - B};
    // Slice regions are relative to the view's total rectangle, so a fixed frame has to be moved
    // by its distance from it.
    double shiftX = isFixedFrame ? frame.x - viewArea->totalRect.x : 0.0;
    double shiftY = isFixedFrame ? frame.y - viewArea->totalRect.y : 0.0;
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 3; ++r) {
            ViewRect slice;
            if (widths[c] > 0.1 && heights[r] > 0.1) {
                slice = ViewRect{xs[c] + shiftX, ys[r] + shiftY, widths[c], heights[r]};
                // The top left corner alone decides whether the layout is valid; other slices too
                // thin to draw get an empty region.
                if (c == 0 && r == 0)
                    isLayoutValid = true;
            }
            setClipRegionRect(sliceRegions[c][r], slice);
        }
}

void CFrame::layoutSliceImages()
{
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 3; ++r) {
            int32_t image = sliceImage(c, r);
            if (image < 0)
                continue;
            slicePositions[c][r] = PixelPoint{};
            // The last column and row align to their far side and the others to the near side, so
            // corner images that had to shrink keep their outer edges.
            getAlignedImageCoords(image, true, c == 2 ? 1 : -1, r == 2 ? 1 : -1, sliceRegions[c][r],
                                  slicePositions[c][r]);
        }
}

void CFrame::paint()
{
    const CColor* color = nullptr;
    int32_t level = 0;
    getImageColor(5, true, color, level);
    if (!hasBorders) {
        if (color)
            fillClipRegion(contentClipRegion, color, level);
        return;
    }
    if (!isLayoutValid)
        return;
    // The centre is filled with the colour taken from image 5, the same one that fills a view
    // without borders.
    if (color)
        fillClipRegion(sliceRegions[1][1], color, level);
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 3; ++r) {
            int32_t image = sliceImage(c, r);
            if (image >= 0)
                drawImageRange(image, true, slicePositions[c][r], sliceRegions[c][r], 1.0, c == 1, r == 1,
                               isIgnoreColorOpacity);
        }
}

} // namespace tmb
