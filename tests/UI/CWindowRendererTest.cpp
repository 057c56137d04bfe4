#include "UI/CWindowRenderer.h"

#include "UI/CSectorMap.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowProc.h"
#include "UI/UIClock.h"
#include "WindowTestSupport.h"

using namespace tmb;
using namespace tmbtest;

namespace {

// A main window of 300 x 200 with two buttons, a text-like field and a knob
// that holds the mouse while dragged.
std::vector<Node> mainWindow(std::vector<std::pair<std::string, std::string>> extra = {})
{
    return {rendererWindow("main", 300, 200,
                           {logView("a", 10, 10, 50, 20), logView("b", 100, 10, 50, 20),
                            logView("field", 10, 100, 80, 20, {{"is-focusable", "true"}}),
                            logView("other", 100, 100, 80, 20, {{"is-focusable", "true"}}),
                            logView("knob", 200, 100, 40, 40, {{"is-intercepting", "true"}})},
                           extra, {{"is-main-window", "true"}, {"is-plugin-vst", "true"}})};
}

} // namespace

class WindowRendererTest : public WindowTreeTest {
protected:
    void SetUp() override
    {
        WindowTreeTest::SetUp();
        loadWindows(mainWindow());
        main = renderer("ui.main");
        ASSERT_NE(main, nullptr);
    }
    CWindowRenderer* main = nullptr;
};

TEST_F(WindowRendererTest, OpensCentredAndRegisters)
{
    ASSERT_TRUE(main->isWindowOpen);
    ASSERT_NE(main->hwnd, nullptr);
    EXPECT_FALSE(main->isEmbedded);
    // A standalone main window is centred on the 1920 x 1080 desktop.
    EXPECT_DOUBLE_EQ(main->actualX, 810);
    EXPECT_DOUBLE_EQ(main->actualY, 440);
    EXPECT_EQ(view("ui.main")->getAttrString("window").toUtf8(), "ui.main.window");
    EXPECT_EQ(shared->getMainRenderer(), main);
    ASSERT_EQ(shared->registeredWindows.getCount(), 1);
    EXPECT_EQ(main->sectorMap->getColumnCount(), 3);
    EXPECT_EQ(main->sectorMap->getRowCount(), 2);
    // The commands that do nothing succeed.
    EXPECT_TRUE(take(main->runEvent("mouse-button-reset")).empty());
    EXPECT_TRUE(take(main->runEvent("popup-position-timer")).empty());
}

TEST_F(WindowRendererTest, PressAndReleaseReachTheView)
{
    click("ui.main", 20, 15);
    EXPECT_EQ(received, (Lines{"a mouse-press x=10.0000 y=5.0000 is-double-click=0",
                               "a mouse-release x=10.0000 y=5.0000"}));
    // Released over another view: the pressed view is cancelled, the other hears nothing.
    received.clear();
    mouse("ui.main", kWmLButtonDown, 20, 15, kMkLButton);
    mouse("ui.main", kWmLButtonUp, 110, 15);
    EXPECT_EQ(received, (Lines{"a mouse-press x=10.0000 y=5.0000 is-double-click=0", "a mouse-cancel"}));
}

TEST_F(WindowRendererTest, OtherButtonsWhileOneIsHeldAreIgnored)
{
    mouse("ui.main", kWmLButtonDown, 20, 15, kMkLButton);
    mouse("ui.main", kWmRButtonDown, 20, 15, kMkLButton | kMkRButton);
    mouse("ui.main", kWmRButtonUp, 20, 15, kMkLButton);
    mouse("ui.main", kWmLButtonUp, 20, 15);
    EXPECT_EQ(received, (Lines{"a mouse-press x=10.0000 y=5.0000 is-double-click=0",
                               "a mouse-release x=10.0000 y=5.0000"}));
    EXPECT_EQ(shared->capturedButton, 63);
    // A right click, a double click and an extra button.
    received.clear();
    mouse("ui.main", kWmRButtonDown, 20, 15, kMkRButton);
    mouse("ui.main", kWmRButtonUp, 20, 15);
    mouse("ui.main", kWmLButtonDblClk, 20, 15, kMkLButton);
    mouse("ui.main", kWmLButtonUp, 20, 15);
    mouse("ui.main", kWmXButtonDown, 20, 15, kMkXButton1, kXButton1);
    mouse("ui.main", kWmXButtonUp, 20, 15, 0, kXButton1);
    EXPECT_EQ(received, (Lines{"a mouse-press-r x=10.0000 y=5.0000 is-double-click=0",
                               "a mouse-release-r x=10.0000 y=5.0000",
                               "a mouse-press x=10.0000 y=5.0000 is-double-click=1",
                               "a mouse-release x=10.0000 y=5.0000",
                               "a mouse-xbutton-press x=10.0000 y=5.0000 xbutton=2 is-double-click=0",
                               "a mouse-xbutton-release x=10.0000 y=5.0000 xbutton=2"}));
}

TEST_F(WindowRendererTest, HoverFollowsMovesAndTheCaptureHoldsIt)
{
    mouse("ui.main", kWmMouseMove, 20, 15);
    mouse("ui.main", kWmMouseMove, 21, 15);
    mouse("ui.main", kWmMouseMove, 110, 15);
    EXPECT_EQ(received, (Lines{"a mouse-move x=10.0000 y=5.0000", "a mouse-enter", "main mouse-enter",
                               "a mouse-move x=11.0000 y=5.0000", "b mouse-move x=10.0000 y=5.0000",
                               "a mouse-exit", "b mouse-enter"}));
    // The knob takes the capture at its press: every move goes to it, in
    // its own coordinates, wherever the cursor is; the hover stays on it.
    received.clear();
    mouse("ui.main", kWmMouseMove, 210, 110);
    mouse("ui.main", kWmLButtonDown, 210, 110, kMkLButton);
    mouse("ui.main", kWmMouseMove, 20, 15, kMkLButton);
    mouse("ui.main", kWmMouseMove, -50, 400, kMkLButton);
    EXPECT_EQ(received, (Lines{"knob mouse-move x=10.0000 y=10.0000", "b mouse-exit", "knob mouse-enter",
                               "knob mouse-press x=10.0000 y=10.0000 is-double-click=0",
                               "knob mouse-move x=-180.0000 y=-85.0000", "knob mouse-move x=-250.0000 y=300.0000"}));
    received.clear();
    mouse("ui.main", kWmMouseLeave, 0, 0);
    EXPECT_TRUE(received.empty()); // the capture keeps the hover
    mouse("ui.main", kWmLButtonUp, 20, 15);
    EXPECT_EQ(received, (Lines{"knob mouse-release x=-180.0000 y=-85.0000", "knob mouse-exit", "a mouse-enter"}));
    // The cursor leaves the window: the hover chain empties.
    mouse("ui.main", kWmMouseMove, 21, 15);
    received.clear();
    mouse("ui.main", kWmMouseLeave, 0, 0);
    EXPECT_EQ(received, (Lines{"a mouse-exit", "main mouse-exit"}));
}

TEST_F(WindowRendererTest, KeysReachTheFocusedViewOnceWithTheirCodes)
{
    // Keys without a focused view go nowhere.
    key("ui.main", 'A');
    EXPECT_TRUE(received.empty());
    click("ui.main", 20, 105);
    EXPECT_EQ(KeyboardHook::getWindow(), main->hwnd);
    received.clear();
    struct Case {
        uint32_t vk;
        const char* line;
    } cases[] = {{'A', "field key-press keycode=97"},       {'7', "field key-press keycode=55"},
                 {kVkEscape, "field key-press keycode=32513"}, {kVkBack, "field key-press keycode=32516"},
                 {kVkTab, "field key-press keycode=32517"},    {kVkReturn, "field key-press keycode=32518"},
                 {kVkInsert, "field key-press keycode=32514"}, {kVkDelete, "field key-press keycode=32515"},
                 {kVkHome, "field key-press keycode=32519"},   {kVkEnd, "field key-press keycode=32520"},
                 {kVkPrior, "field key-press keycode=32521"},  {kVkNext, "field key-press keycode=32522"},
                 {kVkLeft, "field key-press keycode=32523"},   {kVkRight, "field key-press keycode=32524"},
                 {kVkUp, "field key-press keycode=32525"},     {kVkDown, "field key-press keycode=32526"},
                 {kVkMenu, "field key-press keycode=32529"},   {kVkShift, "field key-press keycode=32531"},
                 {kVkF1, nullptr}};
    for (const Case& c : cases) {
        received.clear();
        key("ui.main", c.vk);
        if (c.line)
            EXPECT_EQ(received, Lines{c.line}) << c.vk;
        else
            EXPECT_TRUE(received.empty()) << c.vk;
    }
    received.clear();
    key("ui.main", kVkShift, false);
    EXPECT_EQ(received, Lines{"field key-release keycode=32531"});
}

TEST_F(WindowRendererTest, EditShortcutsAndCtrl)
{
    click("ui.main", 20, 105);
    struct Case {
        int32_t code;
        bool ctrl, shift;
        int32_t out; // 0: nothing delivered
    } cases[] = {{'c', true, false, 32534},  {'A', true, false, 32532}, {'x', true, false, 32533},
                 {'V', true, false, 32535},  {'z', true, false, 32536}, {'Y', true, false, 32537},
                 {'Z', true, true, 32537},   {32514, true, false, 32534}, {32514, false, true, 32535},
                 {32519, true, false, 0},    {32518, true, false, 0},   {32530, true, false, 0},
                 {32531, false, true, 32531}, {32527, false, false, 0}, {'q', false, true, 'q'}};
    for (const Case& c : cases) {
        received.clear();
        CEventParams p;
        p.at("keycode").setInt(c.code);
        p.at("is-ctrl").setInt(c.ctrl);
        p.at("is-shift").setInt(c.shift);
        ASSERT_TRUE(take(main->runEvent("key-press", p)).empty());
        if (c.out)
            EXPECT_EQ(received, Lines{"field key-press keycode=" + std::to_string(c.out)}) << c.code;
        else
            EXPECT_TRUE(received.empty()) << c.code;
    }
    EXPECT_TRUE(shared->hid.shift);
}

TEST_F(WindowRendererTest, FocusMovesWithPressesAndFocusLoss)
{
    click("ui.main", 20, 105);
    click("ui.main", 110, 105);
    // A right press on a view that is not a text view moves the focus too;
    // a middle press never does.
    mouse("ui.main", kWmMButtonDown, 20, 105, kMkMButton);
    mouse("ui.main", kWmMButtonUp, 20, 105);
    EXPECT_EQ(received, (Lines{"field focus is-tab=false", "field mouse-press x=10.0000 y=5.0000 is-double-click=0",
                               "field mouse-release x=10.0000 y=5.0000", "field blur", "other focus is-tab=false",
                               "other mouse-press x=10.0000 y=5.0000 is-double-click=0",
                               "other mouse-release x=10.0000 y=5.0000",
                               "field mouse-press-r x=10.0000 y=5.0000 is-double-click=0",
                               "field mouse-release-r x=10.0000 y=5.0000"}));
    // Pressing a view that takes no focus takes it from the focused one.
    received.clear();
    click("ui.main", 20, 15);
    EXPECT_EQ(received.front(), "other blur");
    EXPECT_EQ(KeyboardHook::getWindow(), nullptr);
    // A focus loss within 0.2 s of a text view taking the focus keeps it.
    click("ui.main", 20, 105);
    main->focusLostGuard = UIClock + 0.2;
    received.clear();
    ASSERT_TRUE(take(main->runEvent("focus-lost")).empty());
    EXPECT_TRUE(received.empty());
    main->focusLostGuard = UIClock - 1;
    ASSERT_TRUE(take(main->runEvent("focus-lost")).empty());
    EXPECT_EQ(received, Lines{"field blur"});
    // "change-key-focus" with a path that names no view takes the focus away.
    click("ui.main", 20, 105);
    received.clear();
    CEventParams p;
    p.at("key-focus-view").setString("ui.main.other");
    p.at("is-tab").setInt(1);
    ASSERT_TRUE(take(main->runEvent("change-key-focus", p)).empty());
    p.at("key-focus-view").setString("ui.nothing");
    ASSERT_TRUE(take(main->runEvent("change-key-focus", p)).empty());
    EXPECT_EQ(received, (Lines{"field blur", "other focus is-tab=true", "other blur"}));
}
