#pragma once

#include "UI/CLinearBitmap.h"

namespace tmb {

// The device bitmap of a window tile: a linear bitmap whose pixels are the
// off-screen 32-bit image that is copied to the window. Here it is our own
// top-down image in memory; the window layer copies it to the screen.
class CLinearBitmapDC : public CLinearBitmap {
public:
    CLinearBitmapDC() = default;
    ~CLinearBitmapDC() override;

    // Recreates the device image for the new size; the same size keeps it,
    // a zero dimension empties the bitmap. A size no device image can have
    // fails with the width and height in the message and leaves the bitmap
    // empty.
    CError* resize(int32_t newWidth, int32_t newHeight) override;

    // Copies the whole bitmap to (x, y) of the target, clipped to the
    // target; nothing when this bitmap is empty.
    void blitTo(CLinearBitmap& target, int32_t x, int32_t y) const;

    bool hasDevice() const { return device != nullptr; }

private:
    void releaseDevice();

    uint8_t* device = nullptr; // the device image; pixels points into it
};

} // namespace tmb
