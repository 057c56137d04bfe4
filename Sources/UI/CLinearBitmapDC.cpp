/*
 * Allocates the pixel memory of a window tile's bitmap, drops it on a size change or destruction,
 * and copies the finished image row by row into another bitmap.
 */
#include "UI/CLinearBitmapDC.h"

#include <cstring>

namespace tmb {

namespace {

constexpr CErrorLocation kLocCreateImage{"/libtmb/Sources/UI/CLinearBitmapDC", 70};

// The error number of a device image that cannot be made (not enough memory).
constexpr int32_t kErrorNotEnoughMemory = 8;

const char* const kMsgCreateImage =
    "@tmbstr_CLinearBitmapDC_resize_CreateDIBSection CreateDIBSection() error %1 (width=%2, height=%3).";

} // namespace

CLinearBitmapDC::~CLinearBitmapDC()
{
    // Also nulls pixels, which points into device, before the base class destructor runs.
    releaseDevice();
}

void CLinearBitmapDC::releaseDevice()
{
    width = height = stride = 0;
    pixels = nullptr;
    freeMemory(device);
    device = nullptr;
}

CError* CLinearBitmapDC::resize(int32_t newWidth, int32_t newHeight)
{
    if (newWidth == width && newHeight == height)
        return nullptr;
    // Released before the checks below, so that a refused or zero size leaves an empty bitmap
    // instead of the old image.
    releaseDevice();
    if (newWidth == 0 || newHeight == 0)
        return nullptr;
    // Exactly kMaxBytes still passes: 16384 x 16384 x 4 = 2^30.
    if (newWidth < 0 || newHeight < 0 || (int64_t)newWidth * 4 * newHeight > kMaxBytes)
        return makeError(nullptr, kLocCreateImage, emptyString, kMsgCreateImage,
                         CString::fromInt(kErrorNotEnoughMemory), CString::fromInt(newWidth),
                         CString::fromInt(newHeight));
    device = (uint8_t*)allocMemory((uint64_t)newWidth * 4 * (uint64_t)newHeight);
    pixels = device;
    stride = newWidth * 4;
    width = newWidth;
    height = newHeight;
    return nullptr;
}

void CLinearBitmapDC::blitTo(CLinearBitmap& target, int32_t x, int32_t y) const
{
    if (!pixels)
        return;
    PixelRect placed;
    if (!target.clipRect(PixelRect{x, y, width, height}, placed))
        return;
    // What the target's left and top edges cut off: x = -10 gives placed.x = 0 and fromX = 10, so
    // copying starts at column 10 of this bitmap.
    int64_t fromX = (int64_t)placed.x - x;
    int64_t fromY = (int64_t)placed.y - y;
    for (int32_t row = 0; row < placed.height; ++row)
        std::memcpy(target.pixelAt(placed.x, placed.y + row), pixelAt((int32_t)fromX, (int32_t)(fromY + row)),
                    (size_t)placed.width * 4);
}

} // namespace tmb
