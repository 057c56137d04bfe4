#pragma once

// "ui:picture": one image of the view's image set, aligned inside the view,
// optionally inside a cropped rectangle and optionally repeated along x and
// y. Textures over panels, knob shadows, check marks, window blockers and
// scroll-bar backgrounds are pictures.
//
// "ui:overlay-global-light" (CGlobalTexture): a soft light placed at a fixed
// point of the whole window with a slight parallax, so neighbouring panels
// show neighbouring parts of one light.
//
// "ui:overlay-gradient" (CGradient): builds its own image, a vertical band
// transparent at the top and bottom and opaque in the middle, coloured from
// image colour slot 0.

#include "UI/CView.h"

namespace tmb {

class CPicture : public CView {
public:
    int32_t imageX = 0;
    int32_t imageY = 0;
    int32_t alignH = -1;
    int32_t alignV = -1;
    double cropBottom = 0.0;
    double cropLeft = 0.0;
    double cropRight = 0.0;
    double cropTop = 0.0;
    bool isCrop = false;
    bool isTilingX = false;
    bool isTilingY = false;
    int32_t clipRegion = 1;

    static CObject* create(CClassInfo* info);

    CError* init() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
    CError* updateContentSize() override;
    void paint() override;
};

class CGlobalTexture : public CPicture {
public:
    double posX = 0.0;
    double posY = 0.0;

    static CObject* create(CClassInfo* info);

    CError* init() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;
};

class CGradient : public CPicture {
public:
    // The tallest band generated; taller views repeat it.
    static constexpr int32_t kMaxHeight = 512;
    static constexpr int32_t kWidth = 32;

    CImageLayer* gradientLayer = nullptr; // in gradientImageSet
    CImageSet* gradientImageSet = nullptr; // owned
    int32_t generatedHeight = 0;

    ~CGradient() override;
    static CObject* create(CClassInfo* info);

    CError* init() override;
    CError* handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip) override;

    // The alpha of each of n rows: rising linearly from 0 at row 0 to 255 at
    // row ceil(n / 2), falling again after it.
    static void rowAlphas(int32_t n, uint8_t* out);
};

} // namespace tmb
