#pragma once

// The cursor and key state of one editor tree, shared by all its windows:
// where the cursor is (screen pixels), the position drags read ("frame"
// position: as of the last input event, programmatic cursor move or render
// pass), the modifier keys and the two main buttons, whether the editor has
// hidden the cursor, and the drag trackers told when the editor itself moves
// the cursor. The mouse and key routing refresh it from every event.

#include "Core/CAttrValueMap.h"
#include "Core/CSmallArray.h"

#include <cstdint>

namespace tmb {

// Told after the editor itself has moved the cursor.
class CHIDInfoUpdateHandler {
public:
    virtual ~CHIDInfoUpdateHandler() = default;
    virtual void onHIDInfoUpdate() = 0;
};

struct HIDState {
    double x = 0.0;
    double y = 0.0;
    double frameX = 0.0;
    double frameY = 0.0;
    bool alt = false;
    bool ctrl = false;
    bool cursorShown = true;
    bool left = false;
    bool right = false;
    bool shift = false;
    CSmallArray<CHIDInfoUpdateHandler*, 4> handlers; // not owned, each once

    // Reads the modifier keys and the buttons from the system; with
    // readCursor also the cursor position, and with both flags the frame.
    void readFromSystem(bool readCursor, bool updateFrame);
    // The position, buttons and modifiers of a mouse event's parameters
    // ("x", "y" in screen pixels, "is-button-l", "is-button-r", "is-alt",
    // "is-ctrl", "is-shift"); a missing one is added empty and reads 0.
    void updateFromMouseEvent(CEventParams& params);
    // The modifiers of a key event; position and buttons stay.
    void updateFromKeyEvent(CEventParams& params);

    void addHandler(CHIDInfoUpdateHandler* handler);
    void removeHandler(CHIDInfoUpdateHandler* handler);
    void notifyHandlers();
};

// Set when the editor itself has just moved the system cursor: the one mouse
// move the system reports for it is dropped by the mouse routing.
extern bool CursorMovedByProgram;

} // namespace tmb
