// The off-screen backend of the native-window layer: windows, painting,
// and the translation of input events into window messages.

#include "Platform/NativeWindow.h"

#include "Platform/NativeWindowTestSupport.h"

#include <gtest/gtest.h>

using namespace tmb;
using namespace tmb::testing;

namespace {

// Exercises the window layer through its public calls and checks what each window's procedure
// received, as recorded in a NativeLog. Input goes in with injectPlatformInput and is read back
// from the log after pumpPlatformMessages has dispatched it, while calls that set focus or capture
// send their messages before they return. The fixtures stack: the key tests reuse the mouse
// fixture's popup and its emptied log. Focus, capture, leave tracking, key state and the last
// press live in the layer and carry over from one event to the next, so the order and the
// timestamps of injected events are part of what a test asserts.
constexpr NativeWindowHandle kHostWindow = 0x4400001; // a foreign parent (the host's window)

class NativeWindowTest : public NativeWindowFixture {};

TEST_F(NativeWindowTest, ChildWindowSitsInItsParentAndGoesWithItsOwnedWindows)
{
    NativeLog mainLog, popupLog;
    PlatformWindow main = create(mainLog, kWsChild | kWsClipSiblings, kHostWindow, 0, 0, 300, 200);
    ASSERT_TRUE(main);
    EXPECT_NE(getPlatformNativeHandle(main), 0u);
    EXPECT_EQ(findPlatformWindowOfNativeHandle(getPlatformNativeHandle(main)), main);
    // The style had no kWsVisible, so a window with a live native handle still counts as hidden.
    EXPECT_FALSE(isPlatformWindowVisible(main));

    PlatformRect rect;
    ASSERT_TRUE(getPlatformWindowRect(main, &rect));
    EXPECT_EQ(rect.width(), 300);
    EXPECT_EQ(rect.height(), 200);

    // A child of our own window is placed relative to it.
    NativeLog childLog;
    // kSwpNoSize makes the zero width and height ignored. The window stays 300 by 200 and moves to
    // 40, 30; a child then created at 5, 6 has its client origin at 45, 36, which also shows that
    // the foreign parent adds no offset here.
    ASSERT_TRUE(setPlatformWindowPos(main, 40, 30, 0, 0, kSwpNoSize));
    PlatformWindow child = create(childLog, kWsChild, getPlatformNativeHandle(main), 5, 6, 10, 10);
    PlatformPoint origin;
    ASSERT_TRUE(getPlatformClientOrigin(child, &origin));
    EXPECT_EQ(origin.x, 45);
    EXPECT_EQ(origin.y, 36);

    // The last argument makes main the owner, not the parent. The popup's position is therefore in
    // screen coordinates: it stays at 500, 400 and is not shifted by main's 40, 30.
    PlatformWindow popup = create(popupLog, kWsPopup, 0, 500, 400, 100, 50, kLogClass, main);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(getPlatformWindowRect(popup, &rect));
    EXPECT_EQ(rect.left, 500);
    EXPECT_EQ(rect.top, 400);

    // Destroying the main window tells it first, then takes the owned popup
    // and the child with it.
    ASSERT_TRUE(destroyPlatformWindow(main));
    // Using back() asserts more than arrival: kWmDestroy has to be the last message each window
    // gets, with nothing sent to it afterwards.
    EXPECT_EQ(mainLog.messages().back(), kWmDestroy);
    EXPECT_EQ(popupLog.messages().back(), kWmDestroy);
    EXPECT_EQ(childLog.messages().back(), kWmDestroy);
    EXPECT_FALSE(isPlatformWindow(popup));
    EXPECT_FALSE(isPlatformWindow(child));
    // A handle kept after destruction has to be answered, not crash: the native handle reads as 0
    // and a second destroy reports false.
    EXPECT_EQ(getPlatformNativeHandle(main), 0u);
    EXPECT_FALSE(destroyPlatformWindow(main));
}

TEST_F(NativeWindowTest, CreationRefusesBadRequests)
{
    // One request is reused, and each bad field is put right before the next is broken. Only one
    // thing is wrong at a time, so the error code can be tied to its cause.
    PlatformNativeWindowCreate c;
    c.className = kLogClass;
    c.style = kWsChild; // a child without a parent
    c.width = 10;
    c.height = 10;
    int32_t error = 0;
    EXPECT_FALSE(createPlatformNativeWindow(c, &error));
    EXPECT_EQ(error, kErrorInvalidWindowHandle);

    // A popup needs no parent, so the earlier fault is gone and the width alone is refused.
    c.style = kWsPopup;
    c.width = 40000;
    EXPECT_FALSE(createPlatformNativeWindow(c, &error));
    EXPECT_EQ(error, kErrorInvalidParameter);

    // Back to a valid width; otherwise the size could be refused before the class name is looked
    // up.
    c.width = 10;
    c.className = "Test no such class";
    EXPECT_FALSE(createPlatformNativeWindow(c, &error));
    EXPECT_EQ(error, kErrorCannotFindClass);
}

TEST_F(NativeWindowTest, PaintCycleCopiesPixelsAndEmptiesTheUpdateRegion)
{
    NativeLog log;
    // Created visible, the window starts with its full 64 by 32 area waiting to be painted,
    // without an explicit invalidation.
    PlatformWindow w = create(log, kWsChild | kWsVisible, kHostWindow, 0, 0, 64, 32);
    PlatformRect update;
    ASSERT_TRUE(getPlatformUpdateRect(w, &update)); // shown: all of it
    EXPECT_EQ(update.right, 64);
    EXPECT_EQ(update.bottom, 32);

    std::vector<uint32_t> tile(16 * 16, 0x00112233u);
    PlatformRect painted;
    // The lambda returns true only for the paint it has dealt with; other messages get false and
    // keep their default treatment. It holds tile and painted by reference, so both have to
    // outlive its use as the handler.
    log.handler = [&](PlatformWindow window, uint32_t message, uintptr_t, intptr_t) {
        if (message != kWmPaint)
            return false;
        // painted receives the area being repainted. The begin and end pair is also what empties
        // the update region, which is checked once the pump returns.
        PlatformDC dc = beginPlatformPaint(window, &painted);
        EXPECT_TRUE(dc);
        // With the origin at 0, 0 the clip and blit coordinates below are plain client
        // coordinates.
        setPlatformDCOrigin(dc, 0, 0);
        // The tile covers columns 32 to 47 and rows 8 to 23. A clip ending at column 40 lets
        // through columns 32 to 39, half of each tile row.
        PlatformRect clip{0, 0, 40, 32};
        clipPlatformDC(dc, &clip);
        // Falls partly outside the clip: only the part inside is copied.
        blitPlatformPixels(dc, 32, 8, 16, 16, tile.data(), 16 * 4);
        endPlatformPaint(window, dc);
        return true;
    };
    // A lower bound, because the pump may count other messages besides the paint; the exact number
    // of paints is checked on the next line.
    EXPECT_GE(pumpPlatformMessages(), 1);
    EXPECT_EQ(log.only(kWmPaint).size(), 1u);
    EXPECT_EQ(painted.right, 64);
    EXPECT_FALSE(getPlatformUpdateRect(w, nullptr));

    std::vector<uint32_t> shown(64 * 32);
    ASSERT_TRUE(readPlatformWindowPixels(w, 0, 0, 64, 32, shown.data(), 64 * 4));
    // Pixels are indexed as row * 64 + column. The four probes sit on the edges: column 39 is the
    // last one inside the clip, 40 the first one cut off, 31 lies just left of the tile, and row
    // 24 is the first below it (8 + 16).
    EXPECT_EQ(shown[8 * 64 + 39], 0x00112233u);
    EXPECT_EQ(shown[8 * 64 + 40], 0u); // clipped away
    EXPECT_EQ(shown[8 * 64 + 31], 0u);
    EXPECT_EQ(shown[24 * 64 + 32], 0u);

    // No update region, no paint; an invalidated part is painted with only
    // that part in the paint's clip.
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmPaint).size(), 1u);
    PlatformRect part{4, 4, 8, 8};
    invalidatePlatformRect(w, &part);
    PlatformRect far{60, 20, 70, 40}; // clipped to the window
    invalidatePlatformRect(w, &far);
    // The update rectangle is the bounding box of both parts. The second is cut from 60, 20, 70,
    // 40 to 60, 20, 64, 32, and joined with 4, 4, 8, 8 it gives 4, 4, 64, 32.
    ASSERT_TRUE(getPlatformUpdateRect(w, &update));
    EXPECT_EQ(update.left, 4);
    EXPECT_EQ(update.right, 64);
    EXPECT_EQ(update.bottom, 32);
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmPaint).size(), 2u);
    EXPECT_EQ(painted.left, 4);

    // A window whose procedure leaves painting to the default gets one paint.
    log.handler = nullptr;
    // A null rectangle invalidates the whole window. The pump runs twice because default handling
    // must empty the update region too: if it did not, the second pump would paint again and the
    // count would be 4.
    invalidatePlatformRect(w, nullptr);
    pumpPlatformMessages();
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmPaint).size(), 3u);

    // Reading outside the window is refused.
    EXPECT_FALSE(readPlatformWindowPixels(w, 60, 0, 8, 1, shown.data(), 64 * 4));
}

TEST_F(NativeWindowTest, HiddenWindowsAreNotPainted)
{
    NativeLog log;
    PlatformWindow w = create(log, kWsChild, kHostWindow, 0, 0, 10, 10);
    // The invalidation is made while the window is hidden, so the pump must hold the paint back.
    invalidatePlatformRect(w, nullptr);
    pumpPlatformMessages();
    EXPECT_TRUE(log.only(kWmPaint).empty());
    // The result tells whether the window was visible before the call, hence false here. Showing
    // it then leads to a single paint, even though it had been invalidated earlier as well.
    EXPECT_FALSE(showPlatformWindow(w, kSwShowNoActivate));
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmPaint).size(), 1u);
}

TEST_F(NativeWindowTest, MoveAndResizeTellTheWindowAndKeepThePixels)
{
    NativeLog log;
    PlatformWindow w = create(log, kWsPopup | kWsVisible, 0, 10, 10, 20, 20);
    // Painting directly, outside a paint message, uses up the update region left by creation. What
    // getPlatformUpdateRect finds further down therefore comes from the resize.
    PlatformDC dc = beginPlatformPaint(w, nullptr);
    uint32_t pixel = 0x00ABCDEFu;
    // The pixel at 2, 3 is inside both the old 20 by 20 area and the new 30 by 10 one, so the
    // resize has to carry it over.
    blitPlatformPixels(dc, 2, 3, 1, 1, &pixel, 4);
    endPlatformPaint(w, dc);

    // The width grows from 20 to 30 while the height shrinks from 20 to 10, so one call covers
    // both directions. Move and size messages are logged without a pump: they are sent during the
    // call.
    ASSERT_TRUE(setPlatformWindowPos(w, 100, 50, 30, 10, kSwpNoZOrder | kSwpNoActivate));
    ASSERT_EQ(log.only(kWmMove).size(), 1u);
    EXPECT_EQ(lParamX(log.only(kWmMove)[0].lParam), 100);
    ASSERT_EQ(log.only(kWmSize).size(), 1u);
    EXPECT_EQ(lParamX(log.only(kWmSize)[0].lParam), 30);
    EXPECT_EQ(lParamY(log.only(kWmSize)[0].lParam), 10);
    uint32_t read = 0;
    ASSERT_TRUE(readPlatformWindowPixels(w, 2, 3, 1, 1, &read, 4));
    EXPECT_EQ(read, pixel);
    PlatformRect update;
    ASSERT_TRUE(getPlatformUpdateRect(w, &update));
    EXPECT_EQ(update.right, 30);

    // Same place and size again: nothing to tell.
    ASSERT_TRUE(setPlatformWindowPos(w, 0, 0, 30, 10, kSwpNoMove));
    // kSwpNoMove makes the 0, 0 position ignored, so the window stays at 100, 50 and neither count
    // goes up.
    EXPECT_EQ(log.only(kWmMove).size(), 1u);
    EXPECT_EQ(log.only(kWmSize).size(), 1u);
}

TEST_F(NativeWindowTest, MonitorWorkAreaIsTheNearestMonitor)
{
    // Two work areas side by side: the first is 1920 by 1040 and the second starts at x = 1920 and
    // is 1280 by 1024. Both are smaller than the 1080-high screen, so a work area can't be
    // mistaken for the full screen.
    PlatformRect areas[2] = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
    setPlatformHeadlessScreen(3200, 1080, areas, 2);
    PlatformRect work;
    // Of the 400 columns, 20 (1900 to 1919) fall on the first area and 380 on the second, so the
    // second wins although the left edge lies on the first.
    ASSERT_TRUE(getPlatformMonitorWorkArea(PlatformRect{1900, -30, 2300, 300}, &work)); // mostly on the second
    EXPECT_EQ(work.left, 1920);
    // With no overlap, distance decides: the rectangle ends 400 pixels left of the first area but
    // 2320 left of the second.
    ASSERT_TRUE(getPlatformMonitorWorkArea(PlatformRect{-500, 2000, -400, 2100}, &work)); // off every monitor
    EXPECT_EQ(work.left, 0);
    EXPECT_EQ(work.bottom, 1040);
    PlatformRect desktop;
    // The desktop is the whole screen across both monitors, not one monitor's work area.
    ASSERT_TRUE(getPlatformDesktopRect(&desktop));
    EXPECT_EQ(desktop.right, 3200);
    // With no areas given, the work area falls back to the full screen, so the bottom is now 1080
    // instead of 1040.
    setPlatformHeadlessScreen(1920, 1080, nullptr, 0);
    ASSERT_TRUE(getPlatformMonitorWorkArea(PlatformRect{10, 10, 20, 20}, &work));
    EXPECT_EQ(work.right, 1920);
    EXPECT_EQ(work.bottom, 1080);
}

// ---- mouse ---------------------------------------------------------------------

class NativeMouseTest : public NativeWindowFixture {
protected:
    // Leaves a visible popup at screen position 100, 200, of a class that accepts double clicks.
    // Its creation messages are pumped and then dropped, so tests can count messages from zero.
    // The position matters to later checks: client 10, 20 is screen 110, 220.
    void SetUp() override
    {
        NativeWindowFixture::SetUp();
        window = create(log, kWsPopup | kWsVisible, 0, 100, 200, 300, 200, kLogClassDblClks);
        pumpPlatformMessages();
        log.seen.clear();
    }
    // Queues an event for the fixture's window, with x and y in its client coordinates. The time
    // is in milliseconds and decides about double clicks; button is 0 for plain moves. Nothing
    // reaches the log until the next pump.
    void inject(PlatformInputKind kind, int32_t x, int32_t y, uint32_t button, uint32_t state, uint32_t time)
    {
        injectPlatformInput(event(kind, window, x, y, button, state, time));
    }
    NativeLog log;
    PlatformWindow window = nullptr;
};

TEST_F(NativeMouseTest, ButtonsBecomeButtonMessagesWithKeyFlagsAndClientPosition)
{
    // flag is the held-button bit expected in the low word of wParam. xbutton is expected in the
    // high word, which tells the two X buttons apart because they share their messages; for the
    // other buttons it is 0.
    struct Case {
        uint32_t button;
        uint32_t down;
        uint32_t up;
        uint32_t flag;
        uint32_t xbutton;
    };
    // The numbering jumps from 3 to 8 because the display reports wheel turns as buttons in
    // between, which have their own test.
    const Case cases[] = {{1, kWmLButtonDown, kWmLButtonUp, kMkLButton, 0},
                          {2, kWmMButtonDown, kWmMButtonUp, kMkMButton, 0},
                          {3, kWmRButtonDown, kWmRButtonUp, kMkRButton, 0},
                          {8, kWmXButtonDown, kWmXButtonUp, kMkXButton1, kXButton1},
                          {9, kWmXButtonDown, kWmXButtonUp, kMkXButton2, kXButton2}};
    uint32_t time = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        log.seen.clear();
        // The event's state holds only modifiers, yet the down message must also carry the pressed
        // button's own flag: the layer adds it.
        inject(PlatformInputKind::ButtonDown, 10, 20, c.button, kInputShift | kInputControl, time);
        // time is advanced within the call, so the release comes 10 ms after the press. The next
        // line adds another second, putting the following case's press 1010 ms after this one.
        inject(PlatformInputKind::ButtonUp, 11, 21, c.button, kInputShift, time += 10);
        time += 1000;
        pumpPlatformMessages();
        auto downs = log.only(c.down);
        auto ups = log.only(c.up);
        ASSERT_EQ(downs.size(), 1u);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(platformLowWord(downs[0].wParam), c.flag | kMkShift | kMkControl);
        EXPECT_EQ(platformHighWord(downs[0].wParam), c.xbutton);
        EXPECT_EQ(lParamX(downs[0].lParam), 10);
        EXPECT_EQ(lParamY(downs[0].lParam), 20);
        EXPECT_EQ(platformLowWord(ups[0].wParam), kMkShift); // the button is up; Ctrl went up meanwhile
        EXPECT_EQ(lParamX(ups[0].lParam), 11);
        // No Shift key event was injected: the key state was taken from the modifiers of the
        // release, the last event handled.
        EXPECT_EQ(getPlatformAsyncKeyState(kVkShift) & 0x8000, 0x8000);
    }
    // A client position left of or above the window packs as a negative word.
    inject(PlatformInputKind::PointerMove, -1, -2, 0, 0, time);
    pumpPlatformMessages();
    auto moves = log.only(kWmMouseMove);
    ASSERT_FALSE(moves.empty());
    // -1 becomes 0xFFFF in the low word. lParamY has to extend the sign when unpacking, or -2
    // would come back as 65534.
    EXPECT_EQ(moves.back().lParam & 0xFFFF, 0xFFFF);
    EXPECT_EQ(lParamY(moves.back().lParam), -2);
    // The move carried no modifiers, which is enough to release Shift without a key-up event.
    EXPECT_EQ(getPlatformAsyncKeyState(kVkShift) & 0x8000, 0);
}

TEST_F(NativeMouseTest, DoubleClicksComeFromTimingAndDistance)
{
    struct Case {
        uint32_t secondTime; // after the first press at 5000
        int32_t secondX;
        uint32_t secondButton;
        bool doubleClick;
    };
    // The first press is always at x = 50. A second one 400 ms later counts and one 501 ms later
    // does not; 2 pixels away is still inside the box, which is centred on the first press, and 3
    // is outside.
    const Case cases[] = {
        {5400, 52, 1, true},   // in time, 2 pixels away
        {5501, 50, 1, false},  // too late
        {5100, 53, 1, false},  // out of the 4-pixel box
        {5100, 50, 3, false},  // another button
    };
    uint32_t base = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondTime);
        log.seen.clear();
        inject(PlatformInputKind::ButtonDown, 50, 50, 1, 0, base);
        // Here the state still shows button 1 held, as X describes the moment just before an
        // event. The other releases pass 0, and both forms must produce an up message.
        inject(PlatformInputKind::ButtonUp, 50, 50, 1, kInputButton1, base + 50);
        // Rebases the table's time onto the current round: 5400 becomes base + 400.
        inject(PlatformInputKind::ButtonDown, c.secondX, 50, c.secondButton, 0, base + (c.secondTime - 5000));
        inject(PlatformInputKind::ButtonUp, c.secondX, 50, c.secondButton, 0, base + (c.secondTime - 5000) + 50);
        pumpPlatformMessages();
        EXPECT_EQ(log.only(kWmLButtonDblClk).size(), c.doubleClick ? 1u : 0u);
        // Releases are reported however the press was classed. Adding left and right covers the
        // case whose second click uses the other button.
        EXPECT_EQ(log.only(kWmLButtonUp).size() + log.only(kWmRButtonUp).size(), 2u);
        // Ten seconds between rounds keep the last click of one case from pairing with the first
        // click of the next.
        base += 10000;
    }
    // A third press right after a double click is a plain press again.
    log.seen.clear();
    // Presses at 0, 100 and 200 ms become down, double click, down. A double click uses up the
    // remembered press, so the third has nothing to pair with; that gives one double click and two
    // downs.
    for (uint32_t i = 0; i < 3; ++i) {
        inject(PlatformInputKind::ButtonDown, 50, 50, 1, 0, base + i * 100);
        inject(PlatformInputKind::ButtonUp, 50, 50, 1, 0, base + i * 100 + 20);
    }
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmLButtonDblClk).size(), 1u);
    EXPECT_EQ(log.only(kWmLButtonDown).size(), 2u);

    // A class without double clicks gets two presses.
    NativeLog plainLog;
    PlatformWindow plain = create(plainLog, kWsPopup | kWsVisible, 0, 0, 0, 50, 50);
    // The presses are 100 ms apart on the same spot, which would be a double click in the
    // fixture's window. The class alone makes the difference.
    for (uint32_t i = 0; i < 2; ++i) {
        injectPlatformInput(event(PlatformInputKind::ButtonDown, plain, 5, 5, 1, 0, base + 1000 + i * 100));
        injectPlatformInput(event(PlatformInputKind::ButtonUp, plain, 5, 5, 1, 0, base + 1020 + i * 100));
    }
    pumpPlatformMessages();
    EXPECT_EQ(plainLog.only(kWmLButtonDown).size(), 2u);
    EXPECT_TRUE(plainLog.only(kWmLButtonDblClk).empty());
}

TEST_F(NativeMouseTest, WheelTurnsBecomeWheelMessagesWithScreenPosition)
{
    // Each press of a wheel button stands for one notch of 120: 4 is up, 5 is down, and 6 is a
    // horizontal turn to the left. Releases must add nothing, or the vertical count would be 3.
    inject(PlatformInputKind::ButtonDown, 10, 20, 4, kInputControl, 1);
    inject(PlatformInputKind::ButtonUp, 10, 20, 4, kInputControl, 2); // releases of wheel buttons say nothing
    inject(PlatformInputKind::ButtonDown, 10, 20, 5, 0, 3);
    inject(PlatformInputKind::ButtonDown, 10, 20, 6, 0, 4);
    pumpPlatformMessages();
    auto wheel = log.only(kWmMouseWheel);
    ASSERT_EQ(wheel.size(), 2u);
    // The high word comes back unsigned, so the cast is needed to read a downward turn as -120 and
    // not 65416.
    EXPECT_EQ((int16_t)platformHighWord(wheel[0].wParam), 120);
    EXPECT_EQ(platformLowWord(wheel[0].wParam), kMkControl);
    // Unlike button messages, wheel messages carry screen coordinates: client 10, 20 plus the
    // window's corner at 100, 200.
    EXPECT_EQ(lParamX(wheel[0].lParam), 110); // screen
    EXPECT_EQ(lParamY(wheel[0].lParam), 220);
    EXPECT_EQ((int16_t)platformHighWord(wheel[1].wParam), -120);
    ASSERT_EQ(log.only(kWmMouseHWheel).size(), 1u);
    EXPECT_EQ((int16_t)platformHighWord(log.only(kWmMouseHWheel)[0].wParam), -120);
}

TEST_F(NativeMouseTest, CaptureTakesEveryPointerEventInItsOwnCoordinates)
{
    NativeLog otherLog;
    PlatformWindow other = create(otherLog, kWsPopup | kWsVisible, 0, 600, 200, 100, 100);
    pumpPlatformMessages();
    // The call returns the previous capture window, which is null as nothing held it yet.
    EXPECT_EQ(setPlatformCapture(window), nullptr);
    EXPECT_EQ(getPlatformCapture(), window);
    injectPlatformInput(event(PlatformInputKind::PointerMove, other, 5, 5)); // screen 605, 205
    pumpPlatformMessages();
    ASSERT_EQ(log.only(kWmMouseMove).size(), 1u);
    // Screen x 605 less the window's left edge at 100 gives 505. That is beyond its width of 300,
    // which is allowed under capture.
    EXPECT_EQ(lParamX(log.only(kWmMouseMove)[0].lParam), 505);
    EXPECT_TRUE(otherLog.only(kWmMouseMove).empty());

    // Another window takes the capture: the loser is told who won.
    EXPECT_EQ(setPlatformCapture(other), window);
    // There is no pump since the call, so the loser was told while the capture was being set, not
    // through the queue.
    ASSERT_EQ(log.only(kWmCaptureChanged).size(), 1u);
    EXPECT_EQ(log.only(kWmCaptureChanged)[0].lParam, (intptr_t)other);
    EXPECT_TRUE(releasePlatformCapture());
    ASSERT_EQ(otherLog.only(kWmCaptureChanged).size(), 1u);
    // A zero lParam says the capture was released and no window took it over.
    EXPECT_EQ(otherLog.only(kWmCaptureChanged)[0].lParam, 0);
    EXPECT_EQ(getPlatformCapture(), nullptr);

    // Destroying the capture window ends the capture.
    setPlatformCapture(other);
    destroyPlatformWindow(other);
    EXPECT_EQ(getPlatformCapture(), nullptr);
}

TEST_F(NativeMouseTest, MouseLeaveIsToldOncePerTracking)
{
    NativeLog otherLog;
    PlatformWindow other = create(otherLog, kWsPopup | kWsVisible, 0, 600, 200, 100, 100);
    // A request lasts for one leave message and has to be made again after that, as the steps
    // below do.
    ASSERT_TRUE(trackPlatformMouseLeave(window));
    inject(PlatformInputKind::PointerMove, 5, 5, 0, 0, 1);
    // The pointer is seen over the other window before the leave event arrives. Both mean that it
    // has left, so whichever comes first must use up the request.
    injectPlatformInput(event(PlatformInputKind::PointerMove, other, 5, 5));
    injectPlatformInput(event(PlatformInputKind::PointerLeave, window));
    injectPlatformInput(event(PlatformInputKind::PointerMove, other, 6, 6));
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmMouseLeave).size(), 1u);

    // A leave event of the display does the same; untracked, nothing.
    trackPlatformMouseLeave(window);
    inject(PlatformInputKind::PointerMove, 5, 5, 0, 0, 2);
    injectPlatformInput(event(PlatformInputKind::PointerLeave, window));
    // The second leave finds no tracking active, so the total rises from 1 to 2 and not to 3.
    injectPlatformInput(event(PlatformInputKind::PointerLeave, window));
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmMouseLeave).size(), 2u);

    // Under capture the leave waits for the release.
    trackPlatformMouseLeave(window);
    setPlatformCapture(window);
    injectPlatformInput(event(PlatformInputKind::PointerLeave, window));
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmMouseLeave).size(), 2u);
    // The release itself delivers the postponed leave: the count is 3 without another pump.
    releasePlatformCapture();
    EXPECT_EQ(log.only(kWmMouseLeave).size(), 3u);
}

TEST_F(NativeMouseTest, CursorPositionAndVisibility)
{
    // Moving the cursor by call also produces a mouse move for the window under it, in client
    // coordinates: 150 - 100 and 260 - 200.
    ASSERT_TRUE(setPlatformCursorPos(150, 260)); // inside the window at 50, 60
    PlatformPoint p;
    ASSERT_TRUE(getPlatformCursorPos(&p));
    EXPECT_EQ(p.x, 150);
    EXPECT_EQ(p.y, 260);
    pumpPlatformMessages();
    ASSERT_EQ(log.only(kWmMouseMove).size(), 1u);
    EXPECT_EQ(lParamX(log.only(kWmMouseMove)[0].lParam), 50);
    EXPECT_EQ(lParamY(log.only(kWmMouseMove)[0].lParam), 60);

    // Visibility is a counter, and each call returns its new value, as ShowCursor does. Two hides
    // need two shows to get back to 0, so callers have to keep their calls balanced.
    EXPECT_EQ(showPlatformCursor(false), -1);
    EXPECT_EQ(showPlatformCursor(false), -2);
    EXPECT_EQ(showPlatformCursor(true), -1);
    EXPECT_EQ(showPlatformCursor(true), 0);
}

TEST_F(NativeMouseTest, PressesActivatePopupsAndDeactivateThemFromTheEmbeddedWindow)
{
    NativeLog embeddedLog;
    PlatformWindow embedded = create(embeddedLog, kWsChild | kWsVisible, kHostWindow, 0, 0, 100, 100);
    showPlatformWindow(window, kSwShow); // the popup becomes active and takes the focus
    ASSERT_EQ(log.only(kWmActivate).size(), 1u);
    EXPECT_EQ(platformLowWord(log.only(kWmActivate)[0].wParam), kWaActive);
    EXPECT_EQ(getPlatformFocus(), window);

    // A press in the embedded child takes activation away from the popup. The child gets no
    // kWmActivate of its own, since it is not a top-level window of this layer.
    injectPlatformInput(event(PlatformInputKind::ButtonDown, embedded, 5, 5, 1));
    pumpPlatformMessages();
    ASSERT_EQ(log.only(kWmActivate).size(), 2u);
    EXPECT_EQ(platformLowWord(log.only(kWmActivate)[1].wParam), kWaInactive);
    EXPECT_TRUE(embeddedLog.only(kWmActivate).empty());

    inject(PlatformInputKind::ButtonDown, 5, 5, 1, 0, 100000);
    pumpPlatformMessages();
    ASSERT_EQ(log.only(kWmActivate).size(), 3u);
    // Activation by a press is reported as kWaClickActive, apart from the kWaActive sent when the
    // window was shown.
    EXPECT_EQ(platformLowWord(log.only(kWmActivate)[2].wParam), kWaClickActive);

    // The input focus leaving the process deactivates the application.
    injectPlatformInput(event(PlatformInputKind::AppDeactivated, window));
    pumpPlatformMessages();
    ASSERT_EQ(log.only(kWmActivateApp).size(), 1u);
    EXPECT_EQ(log.only(kWmActivateApp)[0].wParam, 0u);
    // The popup was active, so it is also told about its own deactivation, in addition to the
    // application-wide message.
    EXPECT_EQ(log.only(kWmActivate).size(), 4u);
}

// A host that closes the editor from inside an event: the window goes in
// its own procedure, and the rest of the events of that pump find nothing.
TEST_F(NativeMouseTest, WindowDestroyedInsideItsOwnEventEndsQuietly)
{
    // The handler destroys the window while the layer is still dispatching a message to it, then
    // calls destroy again from within the destroy message. Dispatch must not rely on the window
    // still existing once the procedure returns.
    log.handler = [&](PlatformWindow w, uint32_t message, uintptr_t, intptr_t) {
        if (message == kWmLButtonDown) {
            EXPECT_TRUE(destroyPlatformWindow(w));
        }
        if (message == kWmDestroy)
            destroyPlatformWindow(w); // nested: changes nothing
        return false;
    };
    // Capture, focus and leave tracking are all pointed at the window first, so its destruction
    // has something to clear in each of them.
    setPlatformCapture(window);
    setPlatformFocus(window);
    trackPlatformMouseLeave(window);
    inject(PlatformInputKind::ButtonDown, 5, 5, 1, 0, 1);
    inject(PlatformInputKind::ButtonUp, 5, 5, 1, 0, 2);
    inject(PlatformInputKind::PointerMove, 6, 6, 0, 0, 3);
    // A pending paint joins the queued release and move; none of them may reach the procedure
    // after the press has destroyed the window.
    invalidatePlatformRect(window, nullptr);
    pumpPlatformMessages();
    EXPECT_FALSE(isPlatformWindow(window));
    // Exactly one destroy message despite the nested call.
    EXPECT_EQ(log.only(kWmDestroy).size(), 1u);
    EXPECT_TRUE(log.only(kWmLButtonUp).empty());
    EXPECT_TRUE(log.only(kWmPaint).empty());
    EXPECT_EQ(getPlatformCapture(), nullptr);
    EXPECT_EQ(getPlatformFocus(), nullptr);
    // New input for a destroyed window is refused at injection, and the stale handle is recognised
    // as such.
    EXPECT_FALSE(injectPlatformInput(event(PlatformInputKind::PointerMove, window)));
}

// The parent went first: the display reports the native window destroyed.
TEST_F(NativeMouseTest, NativeWindowGoneWithItsParentDestroysTheWindow)
{
    injectPlatformInput(event(PlatformInputKind::Destroyed, window));
    pumpPlatformMessages();
    EXPECT_FALSE(isPlatformWindow(window));
    EXPECT_EQ(log.only(kWmDestroy).size(), 1u);
    // The layer has already finished the destruction in response to the event, so an explicit
    // destroy that comes later finds nothing to do.
    EXPECT_FALSE(destroyPlatformWindow(window));
}

// ---- keyboard --------------------------------------------------------------------

class NativeKeyTest : public NativeMouseTest {};

TEST_F(NativeKeyTest, KeysGoToTheFocusWithVirtualKeyCodesAndCharacters)
{
    NativeLog otherLog;
    // Key events below are addressed to this window while the focus is on the fixture's. They must
    // go by the focus, not by the window named in the event.
    PlatformWindow other = create(otherLog, kWsChild | kWsVisible, kHostWindow, 0, 0, 10, 10);
    EXPECT_EQ(setPlatformFocus(window), nullptr);
    ASSERT_EQ(log.only(kWmSetFocus).size(), 1u);
    EXPECT_EQ(setPlatformFocus(window), window); // no change, no messages
    EXPECT_EQ(log.only(kWmSetFocus).size(), 1u);

    // count follows the ToUnicode convention: the number of characters produced, 0 for none, and
    // -1 for a dead key.
    struct Case {
        uint32_t keySym;
        uint32_t state;
        uint32_t vk;
        std::u16string text;
        int32_t count;
    };
    // The key code ignores modifiers while the text depends on them: 'a' is 'A' as a code each
    // time, but types "a", "A" with Shift, and character 1 with Control, the letter's place in the
    // alphabet. Likewise '1' with Shift types "!" although the keysym stays '1'.
    const Case cases[] = {
        {'a', 0, 'A', u"a", 1},
        {'a', kInputShift, 'A', u"A", 1},
        {'a', kInputControl, 'A', u"\x01", 1},
        {'1', kInputShift, '1', u"!", 1},
        {0xff1b, 0, kVkEscape, u"\x1b", 1},
        {0xff0d, 0, kVkReturn, u"\r", 1},
        {0xff08, 0, kVkBack, u"\b", 1},
        {0xff09, 0, kVkTab, u"\t", 1},
        {0xffff, 0, kVkDelete, u"", 0},
        {0xff52, 0, kVkUp, u"", 0},
        {0xff55, 0, kVkPrior, u"", 0},
        {0xffe1, 0, kVkShift, u"", 0},
        {0xffe3, 0, kVkControl, u"", 0},
        {0xffe9, 0, kVkMenu, u"", 0},
        {0xffbe, 0, kVkF1, u"", 0},
        {0xe9, 0, 0xE7, u"\u00e9", 1},  // a Latin-1 letter without a key code of its own
        // The legacy keysyms of the national layouts: Latin-2, Cyrillic,
        // Greek, Hebrew, Arabic, Thai.
        {0x1b3, 0, 0xE7, u"\u0142", 1},
        {0x6c6, 0, 0xE7, u"\u0444", 1},
        {0x7e1, 0, 0xE7, u"\u03b1", 1},
        {0xcf9, 0, 0xE7, u"\u05e9", 1},
        {0x5c7, 0, 0xE7, u"\u0627", 1},
        {0xda1, 0, 0xE7, u"\u0e01", 1},
        {0xfe51, 0, 0xE7, u"", -1},     // a dead key
        {';', 0, kVkOem1, u";", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keySym);
        log.seen.clear();
        injectPlatformInput(key(PlatformInputKind::KeyDown, other, c.keySym, c.state));
        // The release also clears the key before the next case. Without it the three 'a' rows in a
        // row would look like auto-repeat and carry the was-down flag.
        injectPlatformInput(key(PlatformInputKind::KeyUp, other, c.keySym, c.state));
        pumpPlatformMessages();
        auto downs = log.only(kMsgHookKeyDown);
        auto ups = log.only(kMsgHookKeyUp);
        ASSERT_EQ(downs.size(), 1u);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(downs[0].wParam, c.vk);
        EXPECT_EQ(downs[0].textCount, c.count);
        EXPECT_EQ(downs[0].text, c.text);
        EXPECT_EQ((uint32_t)downs[0].lParam & (kKeyFlagReleased | kKeyFlagWasDown), 0u);
        // A release sets both flags, since the key was down until then; a first press sets
        // neither.
        EXPECT_EQ((uint32_t)ups[0].lParam & (kKeyFlagReleased | kKeyFlagWasDown), kKeyFlagReleased | kKeyFlagWasDown);
        EXPECT_TRUE(otherLog.only(kMsgHookKeyDown).empty());
    }
}

TEST_F(NativeKeyTest, KeyStateFollowsPressesRepeatsAndEventModifiers)
{
    setPlatformFocus(window);
    injectPlatformInput(key(PlatformInputKind::KeyDown, window, 0xffe2)); // right Shift
    injectPlatformInput(key(PlatformInputKind::KeyDown, window, 'x', kInputShift));
    injectPlatformInput(key(PlatformInputKind::KeyDown, window, 'x', kInputShift)); // auto-repeat
    pumpPlatformMessages();
    auto downs = log.only(kMsgHookKeyDown);
    // One for Shift and two for 'x'. Only the second 'x' has the was-down flag, because no release
    // came in between.
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ((uint32_t)downs[1].lParam & kKeyFlagWasDown, 0u);
    EXPECT_EQ((uint32_t)downs[2].lParam & kKeyFlagWasDown, kKeyFlagWasDown);
    EXPECT_EQ(downs[2].text, u"X");
    // Pressing the right Shift sets the general Shift code as well as its own, but not the left
    // one.
    EXPECT_TRUE(getPlatformAsyncKeyState(kVkShift) & 0x8000);
    EXPECT_TRUE(getPlatformAsyncKeyState(kVkRShift) & 0x8000);
    EXPECT_FALSE(getPlatformAsyncKeyState(kVkLShift) & 0x8000);
    EXPECT_TRUE(getPlatformAsyncKeyState('X') & 0x8000);
    uint8_t keys[256];
    getPlatformKeyboardState(keys);
    // In the keyboard array the pressed bit is 0x80 of a byte, while the single-key query uses
    // 0x8000.
    EXPECT_TRUE(keys['X'] & 0x80);

    // Shift released while another program had the focus: the next event's
    // modifier state is the truth.
    injectPlatformInput(event(PlatformInputKind::PointerMove, window, 1, 1, 0, 0));
    pumpPlatformMessages();
    EXPECT_FALSE(getPlatformAsyncKeyState(kVkShift) & 0x8000);
    // The side-specific code has to be cleared along with the general one, or the right Shift
    // would seem stuck.
    EXPECT_FALSE(getPlatformAsyncKeyState(kVkRShift) & 0x8000);

    // Without a key being delivered, the characters come from the state given.
    uint8_t state[256] = {};
    char16_t out[4];
    state[kVkShift] = 0x80;
    // The array passed in decides, not the live keyboard: Shift was just released there, yet the
    // result is a capital Q.
    EXPECT_EQ(platformToUnicode('Q', 0, state, out, 4, 0), 1);
    EXPECT_EQ(out[0], u'Q');
    state[kVkShift] = 0;
    state[kVkControl] = 0x80;
    EXPECT_EQ(platformToUnicode('Q', 0, state, out, 4, 0), 1);
    // Control turns a letter into its place in the alphabet, and Q is the 17th.
    EXPECT_EQ(out[0], 17);
    EXPECT_EQ(platformToUnicode(kVkHome, 0, state, out, 4, 0), 0);

    // The focus leaving for another program: the window loses it.
    injectPlatformInput(event(PlatformInputKind::FocusLost, window));
    pumpPlatformMessages();
    ASSERT_EQ(log.only(kWmKillFocus).size(), 1u);
    // wParam names the window that gains the focus; it is 0 because that window belongs to another
    // program.
    EXPECT_EQ(log.only(kWmKillFocus)[0].wParam, 0u);
    EXPECT_EQ(getPlatformFocus(), nullptr);
}

// An on-screen keyboard (a window that takes no focus) types into the window
// that has the keys: asking for the focus, showing it, a press in it and the
// display's report of the input focus there leave the focus and the
// activation where they were, and a key the display sends to it goes to the
// focused window.
TEST_F(NativeKeyTest, AWindowThatTakesNoFocusLeavesTheKeysWhereTheyAre)
{
    NativeLog keyboardLog;
    PlatformWindow keyboard =
        create(keyboardLog, kWsPopup, 0, 0, 300, 100, 40, kLogClass, nullptr, kWsExNoFocus);
    ASSERT_TRUE(keyboard);
    setPlatformFocus(window);
    // The call returns the current focus window as usual but moves nothing, so a caller can't tell
    // from the result that the request was declined.
    EXPECT_EQ(setPlatformFocus(keyboard), window);
    // kSwShow would activate an ordinary popup and give it the focus; the kWsExNoFocus style has
    // to suppress both.
    showPlatformWindow(keyboard, kSwShow);
    injectPlatformInput(event(PlatformInputKind::ButtonDown, keyboard, 5, 5, 1));
    injectPlatformInput(event(PlatformInputKind::ButtonUp, keyboard, 5, 5, 1));
    injectPlatformInput(event(PlatformInputKind::FocusGained, keyboard));
    injectPlatformInput(key(PlatformInputKind::KeyDown, keyboard, 'k'));
    pumpPlatformMessages();
    EXPECT_EQ(getPlatformFocus(), window);
    EXPECT_TRUE(keyboardLog.only(kWmSetFocus).empty());
    EXPECT_TRUE(keyboardLog.only(kWmActivate).empty());
    EXPECT_TRUE(log.only(kWmKillFocus).empty());
    // Only focus and activation are held back. Mouse messages still arrive, or the keys on it
    // could not be pressed.
    EXPECT_EQ(keyboardLog.only(kWmLButtonDown).size(), 1u);
    EXPECT_TRUE(keyboardLog.only(kMsgHookKeyDown).empty());
    ASSERT_EQ(log.only(kMsgHookKeyDown).size(), 1u);
    EXPECT_EQ(log.only(kMsgHookKeyDown)[0].wParam, (uintptr_t)'K');
}

TEST_F(NativeKeyTest, FocusMovesWithMessagesNamingTheOtherWindow)
{
    NativeLog otherLog;
    PlatformWindow other = create(otherLog, kWsChild | kWsVisible, kHostWindow, 0, 0, 10, 10);
    setPlatformFocus(window);
    EXPECT_EQ(setPlatformFocus(other), window);
    ASSERT_EQ(log.only(kWmKillFocus).size(), 1u);
    // Each side is told about the other: the loser gets the gaining window in wParam, and the
    // gainer gets the one that lost the focus.
    EXPECT_EQ(log.only(kWmKillFocus)[0].wParam, (uintptr_t)other);
    ASSERT_EQ(otherLog.only(kWmSetFocus).size(), 1u);
    EXPECT_EQ(otherLog.only(kWmSetFocus)[0].wParam, (uintptr_t)window);
    // A focus event of the display for the window that has it changes nothing.
    injectPlatformInput(event(PlatformInputKind::FocusGained, other));
    pumpPlatformMessages();
    // The display may report a focus change that the layer has already made itself. Repeating the
    // message would make the window handle the same gain twice.
    EXPECT_EQ(otherLog.only(kWmSetFocus).size(), 1u);
}

} // namespace
