#pragma once

#include <cstdint>

namespace tmb {

// A rectangle and a point of whole pixels.
struct PixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
};

} // namespace tmb
