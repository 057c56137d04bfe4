#pragma once

// What a host binding needs of an editor tree's window object without
// knowing the user-interface layer: the host-idle pass, the wheel turns the
// host forwards, and the native window the object shows. The window renderer
// implements it; the binding finds it in the tree by name.

#include "Platform/NativeWindow.h"

namespace tmb {

class CHostedWindow {
public:
    virtual ~CHostedWindow() = default;

    // Runs on every editor idle call of the host.
    virtual void onHostIdle() = 0;
    // A wheel step the host forwards (down: towards the user); true when a
    // view took it.
    virtual bool onHostWheel(bool down) = 0;
    // The object's native window; null while none exists.
    virtual PlatformWindow getHostedPlatformWindow() const = 0;
};

// A press of the left, right or middle button first gives the keyboard focus
// to the pressed window while this is true (the host binding clears it for
// hosts that keep the focus themselves).
extern bool FocusOnClick;

} // namespace tmb
