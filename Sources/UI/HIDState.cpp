/*
 * Refreshes one snapshot of cursor, buttons and modifiers, either by polling the system or from an
 * event's parameters. None of these updates tells the registered handlers; that takes a separate
 * call to notifyHandlers.
 */
#include "UI/HIDState.h"

#include "Platform/NativeWindow.h"

namespace tmb {

bool CursorMovedByProgram = false;

namespace {

// Only the sign counts: a result of 1 reads as up.
bool isDown(uint32_t virtualKey) { return getPlatformAsyncKeyState(virtualKey) < 0; }

} // namespace

void HIDState::readFromSystem(bool readCursor, bool updateFrame)
{
    if (readCursor) {
        PlatformPoint p;
        // When the query fails, x and y keep their last values, and the frame below then takes
        // those.
        if (getPlatformCursorPos(&p)) {
            x = p.x;
            y = p.y;
        }
    }
    alt = isDown(kVkMenu);
    ctrl = isDown(kVkControl);
    left = isDown(kVkLButton);
    right = isDown(kVkRButton);
    shift = isDown(kVkShift);
    // With updateFrame alone the frame stays, since x and y were not read again.
    if (readCursor && updateFrame) {
        frameX = x;
        frameY = y;
    }
}

void HIDState::updateFromMouseEvent(CEventParams& params)
{
    x = params.at("x").getDouble(0.0);
    y = params.at("y").getDouble(0.0);
    left = params.at("is-button-l").getBool(false);
    right = params.at("is-button-r").getBool(false);
    alt = params.at("is-alt").getBool(false);
    ctrl = params.at("is-ctrl").getBool(false);
    shift = params.at("is-shift").getBool(false);
    frameX = x;
    frameY = y;
}

void HIDState::updateFromKeyEvent(CEventParams& params)
{
    alt = params.at("is-alt").getBool(false);
    ctrl = params.at("is-ctrl").getBool(false);
    shift = params.at("is-shift").getBool(false);
}

void HIDState::addHandler(CHIDInfoUpdateHandler* handler)
{
    // A second entry would be told twice and would outlive removeHandler, which drops just the
    // first match.
    for (int32_t i = 0; i < handlers.getCount(); ++i)
        if (handlers[i] == handler)
            return;
    handlers.append(handler);
}

void HIDState::removeHandler(CHIDInfoUpdateHandler* handler)
{
    for (int32_t i = 0; i < handlers.getCount(); ++i)
        if (handlers[i] == handler) {
            handlers.remove(i);
            return;
        }
}

void HIDState::notifyHandlers()
{
    // A handler may end its drag (and leave the list) while it is told.
    for (int32_t i = 0; i < handlers.getCount(); ++i)
        handlers[i]->onHIDInfoUpdate();
}

} // namespace tmb
