#pragma once

// The module's editor in a window of the host: an X11 top-level window is
// the editor's parent, as in a Linux VST host, and the editor gets idle calls
// about 30 times a second until the time or the number of idle calls is up
// or the window is closed. The window can be saved as a PNG image at the end.

#include "VstHost.h"

#include <cstdio>
#include <functional>
#include <string>

namespace pelmorahost {

struct EditorRun {
    double seconds = 0.0;     // how long the editor stays open (0: until idles)
    int32_t idles = 0;        // how many idle calls (0: until seconds)
    std::string screenshot;   // PNG file of the window at the end, or empty
    // Run before every idle call (the host's audio between two idle calls),
    // or empty.
    std::function<void()> beforeIdle;
};

// False with the reason in error when there is no display, no editor, or the
// screenshot cannot be written.
bool runEditor(VstPlugin& plugin, const EditorRun& run, std::FILE* out, std::string& error);

} // namespace pelmorahost
