#pragma once

#include <cstdint>

namespace tmb {

// Guards the floating-point control state of the thread for its lifetime. On
// entry it reads the SSE control and status register (MXCSR) and the x87
// control word; when their exception masks or rounding modes differ from "all
// exceptions masked, round to nearest", it sets exactly those bits and leaves
// everything else (flush-to-zero, denormals-are-zero, x87 precision) alone. On
// every exit path it puts the masks and rounding modes it found back; a state
// that was already right is never touched.
class CFPGuard {
public:
    CFPGuard();
    ~CFPGuard();
    CFPGuard(const CFPGuard&) = delete;
    CFPGuard& operator=(const CFPGuard&) = delete;

    bool changed() const { return wasChanged; }

    // The control bits the guard manages, and their guarded values.
    static constexpr uint32_t kMxcsrControl = 0x7F80; // exception masks (bits 7-12), rounding (13-14)
    static constexpr uint32_t kMxcsrGuarded = 0x1F80; // all masked, round to nearest
    static constexpr uint16_t kX87Control = 0x0C3F;   // exception masks (bits 0-5), rounding (10-11)
    static constexpr uint16_t kX87Guarded = 0x003F;   // all masked, round to nearest

private:
    uint32_t savedMxcsr = 0;
    uint16_t savedX87 = 0;
    bool wasChanged = false;
};

} // namespace tmb
