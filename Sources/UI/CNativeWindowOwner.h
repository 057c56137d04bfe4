#pragma once

// What a window object of a view tree tells about its native window: the
// handle (an X11 window id; 0 while no native window exists), used as the
// owner of system dialogs and for screen coordinates.

#include <cstdint>

namespace tmb {

using NativeWindowHandle = uintptr_t;

class CNativeWindowOwner {
public:
    virtual ~CNativeWindowOwner() = default;
    virtual NativeWindowHandle getNativeWindowHandle() const = 0;
};

} // namespace tmb
