#include "UI/KeyboardHook.h"

namespace tmb {

namespace {

PlatformWindow hookWindow = nullptr;
bool hookActive = false;

} // namespace

CCriticalSection& KeyboardHook::lock()
{
    static CCriticalSection section(4000);
    return section;
}

bool KeyboardHook::isActive()
{
    CCriticalSectionLock guard(lock());
    return hookActive;
}

PlatformWindow KeyboardHook::getWindow()
{
    CCriticalSectionLock guard(lock());
    return hookWindow;
}

void KeyboardHook::install(PlatformWindow window)
{
    CCriticalSectionLock guard(lock());
    if (hookWindow)
        remove(hookWindow);
    hookWindow = window;
    // A window that no longer exists cannot take the keyboard: the
    // registration then stays without effect, as a failed hook would.
    hookActive = window && isPlatformWindow(window);
    if (hookActive && isPlatformNativeWindow(window) && getPlatformFocus() != window)
        setPlatformFocus(window);
}

void KeyboardHook::remove(PlatformWindow window)
{
    CCriticalSectionLock guard(lock());
    if (!window || window != hookWindow)
        return;
    hookWindow = nullptr;
    hookActive = false;
}

} // namespace tmb
