/*
 * Draws one image of a view's image set at a stored position, and builds two special pictures on
 * top of that. init() turns attributes into alignment, tiling and a clip region;
 * handleViewAreaUpdate() stores the aligned position, and paint() then just draws with what is
 * stored. The two derived classes run the CPicture step first and then add to it: CGlobalTexture
 * shifts the position according to the window's size, CGradient generates its pixels again when
 * the height has changed. The area handlers hold a CViewGuard and return early if the view didn't
 * outlive the inherited call.
 */
#include "UI/Controls/CPicture.h"

#include "Core/AppInit.h"
#include "Core/CObjectFactory.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"

#include <cmath>
#include <vector>

namespace tmb {

namespace {

constexpr const char* kPath = "/libtmb/Sources/UI/Controls/CPicture";
constexpr const char* kPathGlobal = "/libtmb/Sources/UI/Controls/CGlobalTexture";
constexpr const char* kPathGradient = "/libtmb/Sources/UI/Controls/CGradient";

} // namespace

// ---- picture --------------------------------------------------------------------------

CObject* CPicture::create(CClassInfo* info)
{
    return createObjectOf<CPicture>(info);
}

CError* CPicture::init()
{
    if (CError* err = CView::init())
        return makeError(err, kPath, 11, fullName, emptyString);
    const CString& h = getAttrString("pic-alignment-h");
    alignH = h.equals("center") ? 0 : h.equals("right") ? 1 : -1;
    const CString& v = getAttrString("pic-alignment-v");
    alignV = v.equals("center") ? 0 : v.equals("bottom") ? 1 : -1;
    isTilingX = getAttrBool("is-tiling-x");
    isTilingY = getAttrBool("is-tiling-y");
    CString crop = getAttrString("crop");
    // Just the text "0" turns cropping off. The picture then draws in the view's own content
    // region, which is why the area update sets the rectangle for cropped pictures only.
    isCrop = !crop.equals("0");
    if (!isCrop) {
        clipRegion = contentClipRegion;
        return nullptr;
    }
    parseBorder(this, crop, cropLeft, cropTop, cropRight, cropBottom, false, true);
    clipRegion = addClipRegion();
    return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CView::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPath, 79);
    if (!guard.alive())
        return nullptr;
    if (isCrop)
        setClipRegionRect(clipRegion, ViewRect{cropLeft, cropTop, total.width - cropLeft - cropRight,
                                               total.height - cropTop - cropBottom});
    PixelPoint p{imageX, imageY};
    getAlignedImageCoords(0, true, alignH, alignV, clipRegion, p);
    imageX = p.x;
    imageY = p.y;
    return nullptr;
}

// Reports the image size as compact size in unscaled units: 64 pixels at a UIScale of 2 give 32. A
// scale of 0 or less counts as 1, which avoids a division by zero.
CError* CPicture::updateContentSize()
{
    double w = 0.0, h = 0.0;
    getImageSize(0, true, w, h);
    double scale = UIScale > 0.0 ? UIScale : 1.0;
    CString name = fullName;
    if (CError* err = setAttrDouble("compact-width", w / scale, true))
        return makeError(err, kPath, 111, name, emptyString);
    if (CError* err = setAttrDouble("compact-height", h / scale, true))
        return makeError(err, kPath, 112, name, emptyString);
    return nullptr;
}

void CPicture::paint()
{
    drawImageRange(0, true, PixelPoint{imageX, imageY}, clipRegion, 1.0, isTilingX, isTilingY, false);
}

// ---- global light -------------------------------------------------------------------------

CObject* CGlobalTexture::create(CClassInfo* info)
{
    return createObjectOf<CGlobalTexture>(info);
}

CError* CGlobalTexture::init()
{
    if (CError* err = CPicture::init())
        return makeError(err, kPathGlobal, 11, fullName, emptyString);
    posX = getAttrDouble("pos-x");
    posY = getAttrDouble("pos-y");
    return nullptr;
}

CError* CGlobalTexture::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CPicture::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPathGlobal, 26);
    if (!guard.alive())
        return nullptr;
    double vx = viewArea->totalRect.x, vy = viewArea->totalRect.y;
    double W = 0.0, H = 0.0;
    if (rootView && rootView->viewArea) {
        W = rootView->viewArea->totalRect.width;
        H = rootView->viewArea->totalRect.height;
    }
    double w = 0.0, h = 0.0;
    getImageSize(0, true, w, h);
    // Subtracting vx turns a window position into one relative to the view, and a quarter of vx is
    // added as parallax. With W 1000, posX 0.5, w 200 and an aligned imageX of 0, a view at 0 gets
    // 400; one at 100 gets 325, which is 425 in the window.
    imageX = imageX - (int32_t)roundHalfAway(vx) + (int32_t)roundHalfAway(W * posX - w * 0.5 + vx * 0.25);
    imageY = imageY - (int32_t)roundHalfAway(vy) + (int32_t)roundHalfAway(H * posY - h * 0.5 + vy * 0.25);
    return nullptr;
}

// ---- gradient -----------------------------------------------------------------------------

CObject* CGradient::create(CClassInfo* info)
{
    return createObjectOf<CGradient>(info);
}

CGradient::~CGradient()
{
    // imageSet may point at the owned set, so it is cleared before the delete and isn't left
    // pointing at freed memory.
    if (imageSet == gradientImageSet)
        imageSet = nullptr;
    delete gradientImageSet;
    gradientImageSet = nullptr;
    gradientLayer = nullptr;
}

CError* CGradient::init()
{
    if (CError* err = CPicture::init())
        return makeError(err, kPathGradient, 11, fullName, emptyString);
    generatedHeight = 0;
    CImage* image = new CImage();
    gradientLayer = new CImageLayer();
    image->layers.append(gradientLayer);
    if (imageSet == gradientImageSet)
        imageSet = nullptr;
    delete gradientImageSet;
    gradientImageSet = new CImageSet();
    gradientImageSet->setImage(0, image);
    imageSet = gradientImageSet;
    invalidate();
    return nullptr;
}

void CGradient::rowAlphas(int32_t n, uint8_t* out)
{
    // The top byte of a 32-bit accumulator is the alpha, so the steps keep their fraction. For n =
    // 4, m is 2 and step 0x7FFFFFFF, which gives 0, 127, 255, 127. As m steps can't exceed
    // 0xFFFFFFFF, the sum doesn't wrap.
    uint32_t m = (uint32_t)(n + 1) / 2;
    uint32_t step = m ? 0xFFFFFFFFu / m : 0;
    uint32_t accumulator = 0;
    for (int32_t k = 0; k < n; ++k) {
        out[k] = (uint8_t)(accumulator >> 24);
        if ((uint32_t)k < m)
            accumulator += step;
        else
            accumulator -= step;
    }
}

CError* CGradient::handleViewAreaUpdate(const ViewRect& total, const ViewRect& clip)
{
    CViewGuard guard(this);
    if (CError* err = CPicture::handleViewAreaUpdate(total, clip))
        return traceAfter(err, guard, kPathGradient, 39);
    if (!guard.alive())
        return nullptr;
    double rounded = roundHalfAway(total.height);
    int32_t n = rounded > kMaxHeight ? kMaxHeight : rounded > 0.0 ? (int32_t)rounded : 0;
    // One row of difference keeps the present band: after 100 rows, heights of 99 to 101 change
    // nothing and 102 generates again.
    if (std::abs(n - generatedHeight) <= 1 || !gradientLayer)
        return nullptr;
    std::vector<uint8_t> alphas((size_t)n);
    rowAlphas(n, alphas.data());
    std::vector<uint8_t> pixels((size_t)kWidth * (size_t)n * 4, 255);
    for (int32_t k = 0; k < n; ++k)
        for (int32_t x = 0; x < kWidth; ++x)
            pixels[((size_t)k * kWidth + (size_t)x) * 4 + 3] = alphas[(size_t)k];
    if (CError* err = gradientLayer->encode(1.0, 0, pixels.data(), kWidth, n, 32, 0, 0, 0, 0, 0.0, 2, false))
        return makeError(err, kPathGradient, 58, fullName, emptyString);
    // Stored after encode() succeeds, so a failure leaves the old height and the next area update
    // tries again.
    generatedHeight = n;
    return nullptr;
}

} // namespace tmb
