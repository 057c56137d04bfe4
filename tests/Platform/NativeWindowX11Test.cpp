// The native-window layer on a real X display: a child of a host's window,
// pixels on the screen, exposure, input faked through XTest, and a parent
// that goes first.

#include "Platform/NativeWindow.h"

#include "Platform/NativeWindowTestSupport.h"
#include "Platform/X11TestSupport.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

using namespace tmb;
using namespace tmb::testing;

namespace {

class NativeWindowX11Test : public NativeWindowFixture {
protected:
    NativeWindowX11Test() : NativeWindowFixture(true) {}

    void SetUp() override
    {
        TMB_REQUIRE_X_DISPLAY(host);
        NativeWindowFixture::SetUp();
        parent = host.createParent(100, 80, 320, 240);
    }
    void TearDown() override
    {
        if (!host)
            return;
        NativeWindowFixture::TearDown();
        if (parent) {
            XDestroyWindow(host.display, parent);
            XSync(host.display, False);
        }
    }

    // The editor: a child of the host's window, painted grey-blue.
    PlatformWindow openChild(NativeLog& log, uint32_t colour = 0x00336699u)
    {
        PlatformWindow w = create(log, kWsChild | kWsClipSiblings, (NativeWindowHandle)parent, 0, 0, 200, 100,
                                  kLogClassDblClks);
        if (!w)
            return nullptr;
        EXPECT_TRUE(isPlatformDisplayOpen());
        fill.assign(200 * 100, colour);
        log.handler = [this](PlatformWindow window, uint32_t message, uintptr_t, intptr_t) {
            if (message != kWmPaint)
                return false;
            PlatformDC dc = beginPlatformPaint(window, nullptr);
            blitPlatformPixels(dc, 0, 0, 200, 100, fill.data(), 200 * 4);
            endPlatformPaint(window, dc);
            return true;
        };
        showPlatformWindow(w, kSwShowNoActivate);
        return w;
    }

    uint32_t screenPixel(PlatformWindow w, int x, int y)
    {
        uint32_t p = 0xffffffffu;
        EXPECT_TRUE(readPlatformWindowPixels(w, x, y, 1, 1, &p, 4));
        return p;
    }

    X11Host host;
    Window parent = 0;
    std::vector<uint32_t> fill;
};

TEST_F(NativeWindowX11Test, ChildOfTheHostWindowShowsItsPixelsAndRepaintsWhenExposed)
{
    NativeLog log;
    PlatformWindow w = openChild(log);
    ASSERT_TRUE(w);
    pumpUntil([&] { return !log.only(kWmPaint).empty(); });
    EXPECT_EQ(screenPixel(w, 10, 10), 0x00336699u);
    EXPECT_EQ(screenPixel(w, 199, 99), 0x00336699u);

    PlatformRect rect;
    ASSERT_TRUE(getPlatformWindowRect(w, &rect));
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 80);
    EXPECT_EQ(rect.width(), 200);

    // The host hides and shows its window: the contents are lost on the
    // server and the window is painted again.
    size_t paints = log.only(kWmPaint).size();
    fill.assign(fill.size(), 0x00aa5500u);
    XUnmapWindow(host.display, parent);
    XSync(host.display, False);
    XMapRaised(host.display, parent);
    XSync(host.display, False);
    pumpUntil([&] { return log.only(kWmPaint).size() > paints; });
    EXPECT_EQ(screenPixel(w, 50, 50), 0x00aa5500u);
}

TEST_F(NativeWindowX11Test, FakedInputArrivesAsWindowMessages)
{
    NativeLog log;
    PlatformWindow w = openChild(log);
    ASSERT_TRUE(w);
    pumpUntil([&] { return !log.only(kWmPaint).empty(); });

    host.moveTo(100 + 20, 80 + 30);
    pumpUntil([&] { return !log.only(kWmMouseMove).empty(); });
    EXPECT_EQ(lParamX(log.only(kWmMouseMove).back().lParam), 20);
    EXPECT_EQ(lParamY(log.only(kWmMouseMove).back().lParam), 30);

    // A click faked through XTest: press and release.
    host.button(1, true);
    host.button(1, false);
    pumpUntil([&] { return log.only(kWmLButtonUp).size() == 1; });
    EXPECT_EQ(log.only(kWmLButtonDown).size(), 1u);
    EXPECT_EQ(platformLowWord(log.only(kWmLButtonDown)[0].wParam), kMkLButton);

    // Clicks whose server times are given (far from the faked click's): two
    // 100 ms apart are press, release, double click, release; two 600 ms
    // apart are two presses.
    const Window xw = (Window)getPlatformNativeHandle(w);
    const Time t = 0x40000000;
    for (Time at : {t, t + 100, t + 1000, t + 1600}) {
        host.sendButton(xw, 20, 30, 1, true, at);
        host.sendButton(xw, 20, 30, 1, false, at + 20);
    }
    pumpUntil([&] { return log.only(kWmLButtonUp).size() == 5; });
    EXPECT_EQ(log.only(kWmLButtonDown).size(), 4u);
    EXPECT_EQ(log.only(kWmLButtonDblClk).size(), 1u);

    // The wheel: button 5 is a turn towards the user.
    host.button(5, true);
    host.button(5, false);
    pumpUntil([&] { return !log.only(kWmMouseWheel).empty(); });
    EXPECT_EQ((int16_t)platformHighWord(log.only(kWmMouseWheel)[0].wParam), -kWheelDelta);
    EXPECT_EQ(lParamX(log.only(kWmMouseWheel)[0].lParam), 120);

    // Keys reach the focused window with their codes and characters.
    setPlatformFocus(w);
    XSync(host.display, False);
    host.key(XK_Shift_L, true);
    host.key(XK_a, true);
    host.key(XK_a, false);
    host.key(XK_Shift_L, false);
    host.key(XK_Delete, true);
    host.key(XK_Delete, false);
    pumpUntil([&] { return log.only(kMsgHookKeyUp).size() == 3; });
    auto downs = log.only(kMsgHookKeyDown);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[0].wParam, kVkShift);
    EXPECT_EQ(downs[1].wParam, (uintptr_t)'A');
    EXPECT_EQ(downs[1].text, u"A");
    EXPECT_EQ(downs[2].wParam, kVkDelete);
    EXPECT_EQ(downs[2].textCount, 0);
    EXPECT_FALSE(getPlatformAsyncKeyState(kVkShift) & 0x8000);

    // Under capture the pointer outside the window still reports to it.
    setPlatformCapture(w);
    host.moveTo(50, 40);
    pumpUntil([&] {
        auto moves = log.only(kWmMouseMove);
        return !moves.empty() && lParamX(moves.back().lParam) == -50;
    });
    EXPECT_EQ(lParamY(log.only(kWmMouseMove).back().lParam), -40);
    releasePlatformCapture();

    // Warping the pointer moves it on the screen.
    ASSERT_TRUE(setPlatformCursorPos(300, 200));
    PlatformPoint p;
    ASSERT_TRUE(getPlatformCursorPos(&p));
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, 200);
}

TEST_F(NativeWindowX11Test, ParentDestroyedFirstTakesTheWindowWithoutHarm)
{
    NativeLog log;
    PlatformWindow w = openChild(log);
    ASSERT_TRUE(w);
    NativeWindowHandle handle = getPlatformNativeHandle(w);
    pumpUntil([&] { return !log.only(kWmPaint).empty(); });

    XDestroyWindow(host.display, parent);
    XSync(host.display, False);
    parent = 0;
    // Calls made before the layer has heard of it are refused by the server
    // and recorded, never fatal.
    setPlatformWindowPos(w, 5, 5, 100, 50, kSwpNoZOrder);
    invalidatePlatformRect(w, nullptr);
    pumpUntil([&] { return !isPlatformWindow(w); });
    EXPECT_EQ(log.messages().back(), kWmDestroy);
    EXPECT_EQ(findPlatformWindowOfNativeHandle(handle), nullptr);
    EXPECT_FALSE(isPlatformDisplayOpen());
    takePlatformDisplayError();
}

TEST_F(NativeWindowX11Test, ErrorsOfOtherConnectionsGoToTheHandlerBeforeOurs)
{
    static int hostErrors = 0;
    hostErrors = 0;
    XErrorHandler hostHandler = [](Display*, XErrorEvent*) -> int {
        ++hostErrors;
        return 0;
    };
    XErrorHandler before = XSetErrorHandler(hostHandler);
    {
        NativeLog log;
        PlatformWindow w = openChild(log);
        ASSERT_TRUE(w);
        // An error on the host's connection.
        XMapWindow(host.display, (Window)0x1fffff0);
        XSync(host.display, False);
        EXPECT_EQ(hostErrors, 1);
        // An error on ours is recorded, not passed on.
        setPlatformWindowPos(w, 0, 0, 10, 10, 0);
        XDestroyWindow(host.display, parent);
        XSync(host.display, False);
        parent = 0;
        destroyPlatformWindow(w);
        EXPECT_EQ(hostErrors, 1);
    }
    // The connection is closed with its last window, and the handler is the
    // host's again.
    EXPECT_FALSE(isPlatformDisplayOpen());
    EXPECT_EQ(XSetErrorHandler(before), hostHandler);
    takePlatformDisplayError();
}

} // namespace
