// The native-window layer on a real X display: a child of a host's window,
// pixels on the screen, exposure, input faked through XTest, the windows
// that belong to the editor above the host's window, and a parent that goes
// first.

#include "Platform/NativeWindow.h"

#include "Platform/NativeWindowTestSupport.h"
#include "Platform/X11TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/keysym.h>

using namespace tmb;
using namespace tmb::testing;

namespace {

// Pump rounds (of up to 20 ms each) a window is given to hear of a change
// the test made: ten seconds and more.
constexpr int kRounds = 500;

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

    // Events reach our connection in order: once an exposure sent after a
    // change has been painted, the change (and what the layer does about
    // it after reading the events) has been seen.
    void seen(PlatformWindow w, NativeLog& log)
    {
        const size_t paints = log.only(kWmPaint).size();
        const Window window = (Window)getPlatformNativeHandle(w);
        XEvent ev{};
        ev.xexpose.type = Expose;
        ev.xexpose.display = host.display;
        ev.xexpose.window = window;
        ev.xexpose.width = 10;
        ev.xexpose.height = 10;
        XSendEvent(host.display, window, False, ExposureMask, &ev);
        XSync(host.display, False);
        pumpUntil([&] { return log.only(kWmPaint).size() > paints; });
    }

    // The editor in the host's window and a window that belongs to it (a
    // message: a top-level window made with the editor's as its owner),
    // both shown.
    struct WithAMessage {
        NativeLog editorLog, messageLog;
        PlatformWindow editor = nullptr, message = nullptr;
        Window editorWindow = 0, messageWindow = 0;
    };
    void openWithAMessage(WithAMessage& w)
    {
        w.editor = openChild(w.editorLog);
        ASSERT_TRUE(w.editor);
        w.message = create(w.messageLog, kWsPopup, 0, 150, 120, 120, 60, kLogClass, w.editor);
        ASSERT_TRUE(w.message);
        showPlatformWindow(w.message, kSwShowNoActivate);
        pumpUntil([&] { return !w.editorLog.only(kWmPaint).empty(); });
        w.editorWindow = (Window)getPlatformNativeHandle(w.editor);
        w.messageWindow = (Window)getPlatformNativeHandle(w.message);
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

    // Keys reach the focused window with their codes and characters. Other
    // tests' windows on the same display may take the focus while the keys
    // are on their way: such a try is repeated.
    std::vector<NativeMessage> downs;
    for (int attempt = 0; attempt < 4 && downs.size() != 3; ++attempt) {
        const size_t ups = log.only(kMsgHookKeyUp).size(), before = log.only(kMsgHookKeyDown).size();
        setPlatformFocus(w);
        XSync(host.display, False);
        host.key(XK_Shift_L, true);
        host.key(XK_a, true);
        host.key(XK_a, false);
        host.key(XK_Shift_L, false);
        host.key(XK_Delete, true);
        host.key(XK_Delete, false);
        pumpRounds([&] { return log.only(kMsgHookKeyUp).size() >= ups + 3; }, 250);
        auto all = log.only(kMsgHookKeyDown);
        downs.assign(all.begin() + (std::ptrdiff_t)before, all.end());
    }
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

    // Warping the pointer moves it on the screen, within a window of ours
    // (the window lies at 100, 80 and is 200 x 100); a place outside every
    // window of ours is refused and the pointer stays.
    ASSERT_TRUE(setPlatformCursorPos(250, 150));
    PlatformPoint p;
    ASSERT_TRUE(getPlatformCursorPos(&p));
    EXPECT_EQ(p.x, 250);
    EXPECT_EQ(p.y, 150);
    EXPECT_FALSE(setPlatformCursorPos(600, 500));
    ASSERT_TRUE(getPlatformCursorPos(&p));
    EXPECT_EQ(p.x, 250);
    EXPECT_EQ(p.y, 150);
}

// Another program activated: the application's popups are told that the
// application was deactivated, by the window manager's report of the active
// window where there is one, and otherwise by the input focus leaving the
// editor for another program's window. Windows of the application (the
// host's window that holds the editor) deactivate nothing.
TEST_F(NativeWindowX11Test, AnotherProgramActivatedDeactivatesTheApplication)
{
    NativeLog editorLog, popupLog;
    PlatformWindow editor = openChild(editorLog);
    ASSERT_TRUE(editor);
    PlatformWindow popup = create(popupLog, kWsPopup, 0, 450, 80, 60, 40);
    ASSERT_TRUE(popup);
    showPlatformWindow(popup, kSwShowNoActivate);
    pumpUntil([&] { return !editorLog.only(kWmPaint).empty(); });
    Window other = host.createParent(600, 80, 80, 60); // another program's window
    Display* d = host.display;
    const Window root = DefaultRootWindow(d);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    const Window editorWindow = (Window)getPlatformNativeHandle(editor);
    // The editor takes the focus; the server has made the change before the
    // host moves the focus on.
    auto focusEditor = [&] {
        setPlatformFocus(editor);
        pumpUntil([&] {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return focus == editorWindow;
        });
    };
    auto deactivations = [&] {
        size_t n = 0;
        for (const auto& m : popupLog.only(kWmActivateApp))
            n += m.wParam == 0;
        return n;
    };

    struct Step {
        const char* what;
        Window window;
        size_t deactivations; // after the step
    };
    // As a window manager reports them.
    for (const Step& step : {Step{"another program", other, 1}, Step{"the host's window", parent, 1},
                             Step{"another program again", other, 2}}) {
        SCOPED_TRACE(step.what);
        XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&step.window), 1);
        XSync(d, False);
        seen(editor, editorLog);
        EXPECT_EQ(deactivations(), step.deactivations);
    }
    EXPECT_EQ(deactivations(), 2u);

    // Without a window manager's report: the focus leaves the editor for the
    // host's window (nothing), then for another program's window.
    XDeleteProperty(d, root, active);
    XSync(d, False);
    focusEditor();
    XSetInputFocus(d, parent, RevertToNone, CurrentTime);
    XSync(d, False);
    pumpUntil([&] { return !editorLog.only(kWmKillFocus).empty(); });
    seen(editor, editorLog);
    EXPECT_EQ(deactivations(), 2u);
    focusEditor();
    XSetInputFocus(d, other, RevertToNone, CurrentTime);
    XSync(d, False);
    pumpUntil([&] { return deactivations() == 3; });
    EXPECT_EQ(editorLog.only(kWmKillFocus).size(), 2u);

    destroyPlatformWindow(popup);
    XDestroyWindow(d, other);
    XSync(d, False);
}

// A menu of ours over the editor closes (hides, or goes) at a click's
// release. A second click at the same point, made before the editor read
// the first, reaches the display while the menu still stands, and the
// display gives it to the menu: it goes to the editor below, at its place
// there, as it would have had the first click been read at once.
TEST_F(NativeWindowX11Test, AClickOnAMenuThatClosedSinceReachesTheWindowBelow)
{
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the menu goes" : "the menu hides");
        NativeLog editorLog, menuLog;
        PlatformWindow editor = openChild(editorLog); // at 100,80 on the screen
        ASSERT_TRUE(editor);
        PlatformWindow menu = create(menuLog, kWsPopup, 0, 150, 110, 60, 40);
        ASSERT_TRUE(menu);
        menuLog.handler = [&](PlatformWindow w, uint32_t message, uintptr_t, intptr_t) {
            if (message == kWmLButtonUp && destroyed)
                destroyPlatformWindow(w);
            else if (message == kWmLButtonUp)
                showPlatformWindow(w, kSwHide);
            return false;
        };
        showPlatformWindow(menu, kSwShowNoActivate);
        const Window menuWindow = (Window)getPlatformNativeHandle(menu);
        pumpUntil([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(host.display, menuWindow, &a) && a.map_state == IsViewable &&
                   !editorLog.only(kWmPaint).empty();
        });
        host.moveTo(170, 125);
        for (int click = 0; click < 2; ++click) {
            host.button(1, true);
            host.button(1, false);
        }
        EXPECT_TRUE(pumpRounds([&] { return editorLog.only(kWmLButtonUp).size() == 1; }, kRounds))
            << "the second click did not reach the editor";
        EXPECT_EQ(menuLog.only(kWmLButtonDown).size(), 1u);
        const auto downs = editorLog.only(kWmLButtonDown);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(lParamX(downs[0].lParam), 70);
        EXPECT_EQ(lParamY(downs[0].lParam), 45);
        if (!destroyed)
            destroyPlatformWindow(menu);
        destroyPlatformWindow(editor);
    }
}

// The display moving the input focus away from the editor (a window
// manager, another program) tells the editor which window of ours took it,
// as a move of our own does: a window that takes no focus of its own (an
// on-screen keyboard) given it all the same is named, and another program's
// window is none.
TEST_F(NativeWindowX11Test, TheFocusLeavingForAWindowOfOursNamesIt)
{
    NativeLog editorLog, keyboardLog;
    PlatformWindow editor = openChild(editorLog);
    ASSERT_TRUE(editor);
    PlatformWindow keyboard = create(keyboardLog, kWsPopup, 0, 450, 80, 60, 40, kLogClass, nullptr, kWsExNoFocus);
    ASSERT_TRUE(keyboard);
    showPlatformWindow(keyboard, kSwShowNoActivate);
    Display* d = host.display;
    const Window other = host.createParent(600, 80, 80, 60); // another program's window
    const Window editorWindow = (Window)getPlatformNativeHandle(editor);
    const Window keyboardWindow = (Window)getPlatformNativeHandle(keyboard);
    auto viewable = [&](Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    };
    pumpUntil([&] { return viewable(editorWindow) && viewable(keyboardWindow) && viewable(other); });

    struct Step {
        const char* what;
        Window window;
        PlatformWindow named;
    };
    for (const Step& step : {Step{"an on-screen keyboard of ours", keyboardWindow, keyboard},
                             Step{"another program's window", other, nullptr}}) {
        SCOPED_TRACE(step.what);
        setPlatformFocus(editor);
        pumpUntil([&] {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return focus == editorWindow;
        });
        const size_t before = editorLog.only(kWmKillFocus).size();
        XSetInputFocus(d, step.window, RevertToNone, CurrentTime);
        XSync(d, False);
        pumpUntil([&] { return editorLog.only(kWmKillFocus).size() > before; });
        ASSERT_EQ(editorLog.only(kWmKillFocus).size(), before + 1);
        EXPECT_EQ(editorLog.only(kWmKillFocus).back().wParam, (uintptr_t)step.named);
    }
    EXPECT_EQ(getPlatformFocus(), nullptr);
    destroyPlatformWindow(keyboard);
    XDestroyWindow(d, other);
    XSync(d, False);
}

// The host's window and the windows around it move while the editor's
// place in it stays: each move of the editor on the screen is told to it
// (kWmScreenMoved, its new place), as the display reads it then. A window
// manager that shows the host's window puts it into a frame of its own,
// which it moves from then on; the test plays that manager. At last the
// host moves its window into a new top-level window and destroys the frame
// before the layer has heard of either (once, the layer's farewell to the
// window gone cost the reading of the editor's new place, and the move was
// never told).
TEST_F(NativeWindowX11Test, AChildHearsOfEachMoveOfTheWindowsThatHoldIt)
{
    NativeLog log;
    PlatformWindow w = openChild(log);
    ASSERT_TRUE(w);
    pumpUntil([&] { return !log.only(kWmPaint).empty(); });
    const Window frame = host.createParent(600, 400, 340, 280);
    Window top = 0;
    struct Step {
        const char* what;
        std::function<void()> act;
        int32_t x, y; // where the editor then is on the screen
    };
    const std::vector<Step> steps = {
        {"the host moves its window", [&] { XMoveWindow(host.display, parent, 250, 180); }, 250, 180},
        {"the host's window goes into a frame",
         [&] { XReparentWindow(host.display, parent, frame, 10, 30); }, 610, 430},
        {"the frame moves", [&] { XMoveWindow(host.display, frame, 70, 90); }, 80, 120},
        {"the host's window moves in the frame", [&] { XMoveWindow(host.display, parent, 4, 24); }, 74, 114},
        {"the host's window goes into a new top-level window, and the frame goes",
         [&] {
             top = host.createParent(900, 500, 340, 280);
             XReparentWindow(host.display, parent, top, 10, 20);
             XDestroyWindow(host.display, frame);
         },
         910, 520},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = log.only(kWmScreenMoved).size();
        step.act();
        XSync(host.display, False);
        ASSERT_TRUE(pumpRounds([&] { return log.only(kWmScreenMoved).size() > before; }, kRounds))
            << "the move was not told";
        EXPECT_EQ(lParamX(log.only(kWmScreenMoved).back().lParam), step.x);
        EXPECT_EQ(lParamY(log.only(kWmScreenMoved).back().lParam), step.y);
        PlatformRect rect;
        ASSERT_TRUE(getPlatformWindowRect(w, &rect));
        EXPECT_EQ(rect.left, step.x);
        EXPECT_EQ(rect.top, step.y);
    }
    XDestroyWindow(host.display, top);
    XSync(host.display, False);
    parent = 0;
    EXPECT_TRUE(pumpRounds([&] { return !isPlatformWindow(w); }, kRounds));
    takePlatformDisplayError();
}

// Whether window a is stacked above window b, both of the root's (the
// display has no window manager to frame them).
bool stackedAbove(Display* display, Window a, Window b)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    const std::vector<Window> order(children, children + count); // bottom to top
    if (children)
        XFree(children);
    const auto ia = std::find(order.begin(), order.end(), a), ib = std::find(order.begin(), order.end(), b);
    return ia != order.end() && ib != order.end() && ia > ib;
}

// The window a window names as the one it belongs to (WM_TRANSIENT_FOR).
Window namedOwner(Display* display, Window window)
{
    Window owner = 0;
    XGetTransientForHint(display, window, &owner);
    return owner;
}

// A window of ours that belongs to the editor (a message, made with the
// editor's window as its owner) names the host's top-level window that
// holds the editor now as the window it belongs to (WM_TRANSIENT_FOR: what
// a window manager keeps it above), and on a display without a window
// manager stays above it itself. The host puts its window into a new
// top-level window, raises that, hides it and shows it raised, and moves
// the editor's own window into another new top-level window; each new
// top-level window is made above ours. Once the window was named only as
// it opened, and was left below.
TEST_F(NativeWindowX11Test, AWindowOfTheEditorStaysAboveTheHostsTopLevelWindowNow)
{
    WithAMessage w;
    openWithAMessage(w);
    if (HasFatalFailure())
        return;
    Display* d = host.display;
    ASSERT_EQ(namedOwner(d, w.messageWindow), parent) << "as it opened";
    Window second = 0, third = 0;
    struct Step {
        const char* what;
        std::function<void()> act;
        const Window& top; // the host's top-level window after the step
    };
    const std::vector<Step> steps = {
        {"the host's window goes into a new top-level window",
         [&] {
             second = host.createParent(500, 300, 340, 280);
             XReparentWindow(d, parent, second, 10, 20);
             XMapWindow(d, parent);
         },
         second},
        {"the host raises its top-level window", [&] { XRaiseWindow(d, second); }, second},
        {"the host hides its top-level window and shows it raised",
         [&] {
             XUnmapWindow(d, second);
             XMapRaised(d, second);
         },
         second},
        {"the host moves the editor's own window into another new top-level window",
         [&] {
             third = host.createParent(200, 600, 340, 280);
             XReparentWindow(d, w.editorWindow, third, 0, 0);
             XMapWindow(d, w.editorWindow);
         },
         third},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        XSync(d, False);
        seen(w.editor, w.editorLog);
        EXPECT_EQ(namedOwner(d, w.messageWindow), step.top);
        EXPECT_TRUE(stackedAbove(d, w.messageWindow, step.top)) << "the window is below the host's";
    }
    destroyPlatformWindow(w.message);
    destroyPlatformWindow(w.editor);
    for (Window top : {third, second})
        XDestroyWindow(d, top);
    XSync(d, False);
    parent = 0;
}

// A host that raises its top-level window again whenever a window covers
// it would raise it after each raise of ours, for ever: a window of ours
// gives way after a few raises (at most eight) and stays below, until the
// user presses a button or a key in one of our windows (the editor, which
// shows), which puts it back above and gives it its raises back.
TEST_F(NativeWindowX11Test, AWindowOfTheEditorGivesWayToAHostThatKeepsRaisingItsWindow)
{
    WithAMessage w;
    openWithAMessage(w);
    if (HasFatalFailure())
        return;
    Display* d = host.display;
    // The host raises its window, and the layer answers or gives way.
    auto hostRaises = [&] {
        XRaiseWindow(d, parent);
        XSync(d, False);
        seen(w.editor, w.editorLog);
        return stackedAbove(d, w.messageWindow, parent);
    };
    std::vector<bool> answered;
    for (int32_t round = 0; round < 20; ++round)
        answered.push_back(hostRaises());
    const auto gaveWay = std::find(answered.begin(), answered.end(), false);
    EXPECT_GE(gaveWay - answered.begin(), 1) << "the window was not raised again at all";
    EXPECT_LE(gaveWay - answered.begin(), 8) << "the window did not give way";
    EXPECT_EQ(std::find(gaveWay, answered.end(), true), answered.end()) << "the window came back after giving way";

    host.sendButton(w.editorWindow, 5, 5, 1, true, CurrentTime);
    host.sendButton(w.editorWindow, 5, 5, 1, false, CurrentTime);
    seen(w.editor, w.editorLog);
    EXPECT_TRUE(stackedAbove(d, w.messageWindow, parent)) << "a press in the editor did not put the window back above";
    EXPECT_TRUE(hostRaises()) << "a press in the editor did not give the window its raises back";
    destroyPlatformWindow(w.message);
}

// A window manager puts a top-level window of ours into a frame (the test
// plays the manager): the moves it then makes of the window in the frame
// are told (kWmMove) with the window's place on the screen, as before the
// frame, not its place in the frame.
TEST_F(NativeWindowX11Test, ATopLevelWindowInAFrameTellsItsPlaceOnTheScreen)
{
    NativeLog log;
    PlatformWindow w = create(log, kWsPopup, 0, 300, 200, 60, 40);
    ASSERT_TRUE(w);
    showPlatformWindow(w, kSwShowNoActivate);
    const Window frame = host.createParent(500, 300, 100, 80);
    const Window window = (Window)getPlatformNativeHandle(w);
    XReparentWindow(host.display, window, frame, 5, 20);
    XSync(host.display, False);
    const size_t before = log.only(kWmMove).size();
    XMoveWindow(host.display, window, 6, 22);
    XSync(host.display, False);
    ASSERT_TRUE(pumpRounds([&] { return log.only(kWmMove).size() > before; }, kRounds)) << "the move was not told";
    EXPECT_EQ(lParamX(log.only(kWmMove).back().lParam), 506);
    EXPECT_EQ(lParamY(log.only(kWmMove).back().lParam), 322);
    destroyPlatformWindow(w);
    XDestroyWindow(host.display, frame);
    XSync(host.display, False);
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

// Another program kills our connection (`xkill -id` on the editor's window):
// the process goes on. The layer hears of the break at its next pump and
// closes the connection; the editor's window stays, doing nothing (hidden,
// off any display), until its owner destroys it, and the next window opens
// the display anew. Before, Xlib's handler ended the process at that pump.
TEST_F(NativeWindowX11Test, AConnectionKilledLeavesItsWindowsDoingNothingUntilTheyGo)
{
    NativeLog log;
    PlatformWindow w = openChild(log);
    ASSERT_TRUE(w);
    pumpUntil([&] { return !log.only(kWmPaint).empty(); });
    XKillClient(host.display, (Window)getPlatformNativeHandle(w));
    XSync(host.display, False);
    pumpUntil([] { return !isPlatformDisplayOpen(); });
    EXPECT_TRUE(isPlatformWindow(w));
    EXPECT_FALSE(isPlatformWindowVisible(w));
    // Nothing of it reaches a display; a second window of its owner is made
    // without one too.
    const size_t paints = log.only(kWmPaint).size();
    invalidatePlatformRect(w, nullptr);
    pumpPlatformMessages();
    EXPECT_EQ(log.only(kWmPaint).size(), paints);
    NativeLog secondLog;
    PlatformWindow second = create(secondLog, kWsChild, getPlatformNativeHandle(w), 0, 0, 20, 20);
    ASSERT_TRUE(second);
    EXPECT_FALSE(isPlatformDisplayOpen());
    destroyPlatformWindow(w);
    EXPECT_FALSE(isPlatformWindow(second));
    windows.clear();
    NativeLog nextLog;
    PlatformWindow next = openChild(nextLog);
    ASSERT_TRUE(next);
    EXPECT_TRUE(isPlatformDisplayOpen());
    pumpUntil([&] { return !nextLog.only(kWmPaint).empty(); });
    EXPECT_EQ(screenPixel(next, 10, 10), 0x00336699u);
}

// A toolkit (another plug-in's, say) installs its handler after ours, passes
// on the errors of the connections it does not know to the handler it found
// (ours), and puts that back as it goes, after our connection closed. The
// host's errors still reach the host's handler, once each, whether our
// connection is open or not, however often it opens again. Before, ours had
// forgotten the host's handler by then and dropped them, and once our
// connection opened again it passed them on to itself, for ever.
TEST_F(NativeWindowX11Test, ErrorsOfOtherConnectionsReachTheHostsHandlerAfterAnotherCameAndWent)
{
    static int hostErrors = 0;
    static XErrorHandler toolkitFound = nullptr;
    hostErrors = 0;
    XErrorHandler hostHandler = [](Display*, XErrorEvent*) -> int {
        ++hostErrors;
        return 0;
    };
    XErrorHandler toolkitHandler = [](Display* display, XErrorEvent* event) -> int {
        return toolkitFound ? toolkitFound(display, event) : 0;
    };
    XErrorHandler before = XSetErrorHandler(hostHandler);
    auto hostsError = [&] {
        XMapWindow(host.display, (Window)0x1fffff0);
        XSync(host.display, False);
    };
    NativeLog log;
    PlatformWindow w = openChild(log);
    ASSERT_TRUE(w);
    toolkitFound = XSetErrorHandler(toolkitHandler);
    destroyPlatformWindow(w);
    EXPECT_FALSE(isPlatformDisplayOpen());
    XSetErrorHandler(toolkitFound); // the toolkit goes
    hostsError();
    EXPECT_EQ(hostErrors, 1);
    w = openChild(log);
    ASSERT_TRUE(w);
    hostsError();
    EXPECT_EQ(hostErrors, 2);
    destroyPlatformWindow(w);
    hostsError();
    EXPECT_EQ(hostErrors, 3);
    EXPECT_EQ(XSetErrorHandler(before), hostHandler);
}

} // namespace
