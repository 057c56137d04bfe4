#pragma once

// "ui:frame" and "ui:shadow": a rectangle that stretches to any size from
// eight images of the view's image-set range (four corners drawn once, four
// edges repeated along their length) around a centre filled with one flat
// colour; without borders only the flat fill. Panels, title bars, popups,
// shadows and buttons are drawn this way.
//
// Image offsets in the range: 0 bottom edge, 1 left edge, 2 right edge, 3 top
// edge, 4 bottom-left, 5 bottom-right (its first layer also gives the centre
// colour), 6 top-left, 7 top-right corner.

#include "UI/CView.h"

namespace tmb {

class CFrame : public CView {
public:
    // Slices by [column][row]: column 0 left, 1 middle, 2 right; row 0 top,
    // 1 middle, 2 bottom.
    int32_t sliceRegions[3][3] = {};
    PixelPoint slicePositions[3][3] = {};
    bool hasBorders = false;
    bool isFixedFrame = false;
    bool isLayoutValid = false;
    bool isIgnoreColorOpacity = false;
    bool isLayoutDirty = true;

    static CObject* create(CClassInfo* info);

    CError* init() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    CError* attrImageSet(CAttrValue& value) override;
    CError* attrImageSetRange(CAttrValue& value) override;
    void paint() override;
    bool isDrawable() override;

    virtual void layoutSlices();
    virtual void layoutSliceImages();

    // The image offset drawn in a slice (none for the centre).
    static int32_t sliceImage(int32_t column, int32_t row);
};

} // namespace tmb
