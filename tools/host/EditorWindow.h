#pragma once

// The module's editor in a window of the host: an X11 top-level window is
// the editor's parent, as in a Linux VST host, and the editor gets idle calls
// about 30 times a second until the time or the number of idle calls is up
// or the window is closed. The window can be saved as a PNG image at the end,
// and read after every idle call.

#include "VstHost.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pelmorahost {

// The editor window's pixels, 8-bit RGB rows top to bottom.
struct EditorImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // The pixel at (x, y) as 0xRRGGBB; 0 outside the image.
    uint32_t pixel(int32_t x, int32_t y) const;
};

// The open editor window as afterIdle sees it: its pixels as they are on the
// screen now, and a left click at a point of it as the display reports one to
// the window under that point (a move there, a press and a release).
struct EditorWindowAccess {
    std::function<EditorImage()> capture;
    std::function<void(int32_t x, int32_t y)> click;
};

struct EditorRun {
    double seconds = 0.0;     // how long the editor stays open (0: until idles)
    int32_t idles = 0;        // how many idle calls (0: until seconds)
    std::string screenshot;   // PNG file of the window at the end, or empty
    int32_t x = 0, y = 0;     // where the window is placed on the screen
    int32_t intervalMs = 33;  // between two idle calls (hosts make about 30 a second)
    // Run before every idle call (the host's audio between two idle calls),
    // or empty.
    std::function<void()> beforeIdle;
    // Run after every idle call with the number of idle calls so far and
    // the window, to read and to click; returning false closes the editor.
    // Empty: the editor stays open until time or idles are up.
    std::function<bool(int32_t idles, const EditorWindowAccess& window)> afterIdle;
};

// False with the reason in error when there is no display, no editor, or the
// screenshot cannot be written.
bool runEditor(VstPlugin& plugin, const EditorRun& run, std::FILE* out, std::string& error);

} // namespace pelmorahost
