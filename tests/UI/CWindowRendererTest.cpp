#include "UI/CWindowRenderer.h"

#include "Core/CLocalData.h"
#include "Core/Memory.h"

#include "UI/CSectorMap.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowProc.h"
#include "UI/UIClock.h"
#include "WindowTestSupport.h"

#include <cstring>
#include <vector>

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
    } cases[] = {{'A', "field key-press keycode=97 is-char=1"}, {'7', "field key-press keycode=55 is-char=1"},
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
    // A typed character whose code unit equals a key code arrives as itself,
    // marked as a character, with Shift too.
    for (int32_t code : {32513, 32514, 32527}) {
        received.clear();
        CEventParams p;
        p.at("keycode").setInt(code);
        p.at("is-shift").setInt(1);
        p.at("is-char").setInt(1);
        ASSERT_TRUE(take(main->runEvent("key-press", p)).empty());
        EXPECT_EQ(received, Lines{"field key-press keycode=" + std::to_string(code) + " is-char=1"}) << code;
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

class WindowStackTest : public WindowTreeTest {
protected:
    // The main window holds a dialog window (inside its view "host"); the
    // dialog is modal when asked.
    void loadStack(bool modal, std::vector<std::pair<std::string, std::string>> dialogAttrs = {},
                   bool withField = false)
    {
        dialogAttrs.push_back({"is-modal-window", modal ? "true" : "false"});
        dialogAttrs.push_back({"window-alignment", "center"});
        // As the opening view writes them: its left and bottom edges on the
        // screen (the main window lies at 810, 440).
        dialogAttrs.push_back({"opener", "ui.main.host"});
        dialogAttrs.push_back({"window-x", "910"});
        dialogAttrs.push_back({"window-y", "580"});
        std::vector<Node> views{logView("ok", 10, 10, 40, 20)};
        if (withField)
            views.push_back(logView("field", 60, 10, 50, 20, {{"is-focusable", "true"}}));
        Node dialog = rendererWindow("dlg", 120, 80, std::move(views), dialogAttrs);
        loadWindows({rendererWindow("main", 300, 200,
                                    {logView("a", 10, 10, 50, 20), logView("host", 100, 100, 40, 40, {}, {dialog})},
                                    {}, {{"is-main-window", "true"}})});
    }
};

TEST_F(WindowStackTest, AModalWindowBlocksTheOthersUntilItCloses)
{
    loadStack(true);
    CWindowRenderer* dlg = renderer("ui.main.host.dlg");
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->isWindowOpen);
    EXPECT_TRUE(view("ui.main")->getAttrBool("is-blocked"));
    EXPECT_FALSE(view("ui.main.host.dlg")->getAttrBool("is-blocked"));
    EXPECT_TRUE(renderer("ui.main")->getAttrBool("is-blocked")); // the live link follows
    // Input to the blocked window reaches no view.
    click("ui.main", 20, 15);
    mouse("ui.main", kWmMouseMove, 20, 15);
    EXPECT_TRUE(received.empty());
    click("ui.main.host.dlg", 20, 15);
    EXPECT_EQ(received, (Lines{"ok mouse-press x=10.0000 y=5.0000 is-double-click=0",
                               "ok mouse-release x=10.0000 y=5.0000"}));
    // Closing asks the dialog's root view, destroys the window at once and
    // releases its objects later.
    received.clear();
    ASSERT_TRUE(take(dlg->runEvent("close-window")).empty());
    EXPECT_EQ(received, Lines{"dlg pre-close-window"});
    EXPECT_FALSE(dlg->isWindowOpen);
    EXPECT_EQ(dlg->hwnd, nullptr);
    pumpPlatformMessages();
    EXPECT_EQ(object("ui.main.host.dlg"), nullptr);
    EXPECT_FALSE(view("ui.main")->getAttrBool("is-blocked"));
    ASSERT_EQ(shared->registeredWindows.getCount(), 1);
    click("ui.main", 20, 15);
    EXPECT_EQ(received.back(), "a mouse-release x=10.0000 y=5.0000");
}

// Escape in a window: a modal window that no view takes keys in closes as
// its Cancel button closes it; a window that is not modal stays, and a view
// that has the key focus (a text field in edit) gets the key instead.
struct EscapeCase {
    bool modal, fieldFocused, closes;
};
class EscapeTest : public WindowStackTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTest, EscapeClosesOnlyAModalWindowThatNoViewTakesKeysIn)
{
    const EscapeCase c = GetParam();
    loadStack(c.modal, {}, true);
    CWindowRenderer* dlg = renderer("ui.main.host.dlg");
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->isWindowOpen);
    if (c.fieldFocused)
        click("ui.main.host.dlg", 70, 15);
    received.clear();
    key("ui.main.host.dlg", kVkEscape);
    key("ui.main.host.dlg", kVkEscape, false);
    if (c.closes)
        EXPECT_EQ(received, Lines{"dlg pre-close-window"});
    else if (c.fieldFocused)
        EXPECT_EQ(received, (Lines{"field key-press keycode=32513", "field key-release keycode=32513"}));
    else
        EXPECT_TRUE(received.empty());
    EXPECT_EQ(dlg->isWindowOpen, !c.closes);
}

INSTANTIATE_TEST_SUITE_P(Windows, EscapeTest,
                         ::testing::Values(EscapeCase{true, false, true}, EscapeCase{false, false, false},
                                           EscapeCase{true, true, false}));

TEST_F(WindowStackTest, CloseQueuesAskModalWindowsFirstAndHonourRefusals)
{
    loadStack(true, {{"test-deny", "true"}});
    auto* closer = dynamic_cast<CWindowCloser*>(object("ui.window-shared-data.window-closer"));
    CWindowRenderer* mainWindow = renderer("ui.main");
    // Closing the main window asks the modal dialog first; its refusal drops
    // the queue and both stay open.
    ASSERT_TRUE(take(mainWindow->runEvent("close-window")).empty());
    EXPECT_EQ(received, Lines{"dlg pre-close-window"});
    EXPECT_TRUE(mainWindow->isWindowOpen);
    EXPECT_EQ(closer->queues.getCount(), 0);
    EXPECT_EQ(closer->nextQueueId, 2);
    // A view that holds its answer keeps the queue waiting; answers with an
    // unknown id or name change nothing; the confirmation closes.
    view("ui.main.host.dlg")->setAttr("test-deny", "false", true);
    view("ui.main.host.dlg")->setAttr("test-hold", "true", true);
    received.clear();
    CWindowRenderer* dlg = renderer("ui.main.host.dlg");
    ASSERT_TRUE(take(dlg->runEvent("close-window")).empty());
    ASSERT_EQ(closer->queues.getCount(), 1);
    int32_t id = closer->queues[0]->id;
    EXPECT_EQ(id, 2);
    auto answer = [&](int32_t queue, const char* window, const char* command) {
        CEventParams p;
        p.at("queue-id").setInt(queue);
        p.at("window").setString(window);
        return take(closer->runEvent(command, p));
    };
    EXPECT_TRUE(answer(99, "ui.main.host.dlg", "confirm-close-window").empty());
    EXPECT_TRUE(answer(id, "ui.main.a", "confirm-close-window").empty());
    EXPECT_TRUE(dlg->isWindowOpen);
    EXPECT_TRUE(answer(id, "ui.main.host.dlg", "confirm-close-window").empty());
    EXPECT_FALSE(dlg->isWindowOpen);
    EXPECT_EQ(closer->queues.getCount(), 0);
    // "close-app" does nothing in an embedded editor; a standalone main
    // window closes (its own root view answers at once).
    pumpPlatformMessages();
    received.clear();
    ASSERT_TRUE(take(mainWindow->runEvent("close-app")).empty());
    EXPECT_EQ(received, Lines{"main pre-close-window"});
    EXPECT_FALSE(mainWindow->isWindowOpen);
    pumpPlatformMessages();
    EXPECT_EQ(object("ui.main"), nullptr);
}

class PopupTest : public WindowTreeTest {
protected:
    void SetUp() override
    {
        WindowTreeTest::SetUp();
        Node list = rendererWindow("tpl-list", 80, 60, {logView("item", 0, 0, 80, 20)},
                                   {{"is-popup-window", "true"}});
        list.isTemplate = true;
        Node message = rendererWindow("tpl-message", 120, 80, {logView("ok", 20, 50, 80, 20)},
                                      {{"is-modal-window", "true"}, {"window-alignment", "center"}});
        message.isTemplate = true;
        loadWindows(mainWindow(), {list, message});
        main = renderer("ui.main");
    }
    Lines toggle(const std::string& opener, const char* tag)
    {
        CEventParams p;
        p.at("popup-tag").setString(tag);
        return take(view(opener)->runEvent("popup-toggle", p));
    }
    CWindowRenderer* main = nullptr;
};

TEST_F(PopupTest, APopupOpensUnderItsOpenerAndClosesOnAPressOutside)
{
    ASSERT_TRUE(toggle("ui.main.a", "tpl-list").empty());
    CWindowRenderer* popup = renderer("ui.main.a.popup-1");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isWindowOpen);
    EXPECT_EQ(shared->getPopupRenderer(), popup);
    EXPECT_EQ(shared->popupOpener.toUtf8(), "ui.main.a");
    EXPECT_EQ(view("ui.main.a")->openedWindowName.toUtf8(), "ui.main.a.popup-1.window");
    // "bottom": under the opener's left edge, on the screen.
    EXPECT_DOUBLE_EQ(popup->actualX, main->actualX + 10);
    EXPECT_DOUBLE_EQ(popup->actualY, main->actualY + 30);
    auto* opener = dynamic_cast<CWindowOpener*>(object("ui.window-shared-data.window-opener"));
    EXPECT_EQ(opener->updateTimer, nullptr); // served at once, no timer
    // A press inside the popup does not close it; one outside does and is
    // still delivered.
    click("ui.main.a.popup-1", 5, 5);
    EXPECT_TRUE(popup->isWindowOpen);
    received.clear();
    mouse("ui.main", kWmLButtonDown, 110, 15, kMkLButton);
    EXPECT_EQ(received, (Lines{"popup-1 pre-close-window", "a popup-closed",
                               "b mouse-press x=10.0000 y=5.0000 is-double-click=0"}));
    EXPECT_EQ(shared->getPopupRenderer(), nullptr);
    pumpPlatformMessages();
    EXPECT_EQ(object("ui.main.a.popup-1"), nullptr);
}

TEST_F(PopupTest, AFailedRequestHoldsBackNoLaterPopup)
{
    Lines err = toggle("ui.main.b", "no-such-template");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Run-time template 'no-such-template' does not exist.");
    auto* opener = dynamic_cast<CWindowOpener*>(object("ui.window-shared-data.window-opener"));
    EXPECT_EQ(opener->requests.getCount(), 0);
    EXPECT_TRUE(toggle("ui.main.a", "tpl-list").empty());
    EXPECT_NE(renderer("ui.main.a.popup-2"), nullptr);
}

TEST_F(PopupTest, ClosingAnOlderPopupLeavesTheNewerRecord)
{
    ASSERT_TRUE(toggle("ui.main.a", "tpl-list").empty());
    ASSERT_TRUE(toggle("ui.main.b", "tpl-list").empty());
    CWindowRenderer* older = renderer("ui.main.a.popup-1");
    CWindowRenderer* newer = renderer("ui.main.b.popup-2");
    ASSERT_NE(older, nullptr);
    ASSERT_EQ(shared->getPopupRenderer(), newer);
    received.clear();
    ASSERT_TRUE(take(older->runEvent("close-window")).empty());
    EXPECT_EQ(received, (Lines{"popup-1 pre-close-window", "a popup-closed"}));
    EXPECT_EQ(shared->getPopupRenderer(), newer);
    EXPECT_EQ(shared->popupOpener.toUtf8(), "ui.main.b");
    // "popup-close" on any window closes the current popup.
    received.clear();
    ASSERT_TRUE(take(main->runEvent("popup-close")).empty());
    EXPECT_EQ(received, (Lines{"popup-2 pre-close-window", "b popup-closed"}));
    EXPECT_EQ(shared->getPopupRenderer(), nullptr);
    EXPECT_TRUE(main->isWindowOpen);
}

TEST_F(PopupTest, ADeactivatedPopupClosesAtTheNextTick)
{
    ASSERT_TRUE(toggle("ui.main.a", "tpl-list").empty());
    CWindowRenderer* popup = renderer("ui.main.a.popup-1");
    ASSERT_TRUE(take(main->runEvent("deactivate-window")).empty());
    EXPECT_FALSE(popup->getAttrBool("popup-deactivated")); // another window: nothing
    ASSERT_TRUE(take(popup->runEvent("deactivate-window")).empty());
    EXPECT_TRUE(popup->getAttrBool("popup-deactivated"));
    ASSERT_TRUE(take(popup->runEvent("activate-window")).empty());
    EXPECT_FALSE(popup->getAttrBool("popup-deactivated"));
    ASSERT_TRUE(take(popup->runEvent("deactivate-timer")).empty());
    EXPECT_TRUE(popup->isWindowOpen);
    // The application losing the activation closes the popup too.
    sendPlatformMessage(main->hwnd, kWmActivateApp, 0, 0);
    EXPECT_FALSE(popup->isWindowOpen);
}

TEST_F(WindowRendererTest, RenderPassesRedrawOnlyDirtyTiles)
{
    auto* a = view<CLogView>("ui.main.a");
    auto* knob = view<CLogView>("ui.main.knob");
    auto* root = view<CLogView>("ui.main");
    pumpPlatformMessages(); // the first paint
    PlatformRect update;
    EXPECT_FALSE(getPlatformUpdateRect(main->hwnd, &update));
    int32_t aPaints = a->paints, knobPaints = knob->paints, rootPaints = root->paints;
    EXPECT_GT(aPaints, 0);
    // Nothing dirty: nothing drawn, nothing to paint.
    ASSERT_TRUE(take(main->render()).empty());
    EXPECT_EQ(a->paints, aPaints);
    EXPECT_FALSE(getPlatformUpdateRect(main->hwnd, &update));
    // A view of tile (0, 0) changes: that tile alone is drawn and painted.
    a->invalidate();
    ASSERT_TRUE(take(main->render()).empty());
    EXPECT_EQ(a->paints, aPaints + 1);
    EXPECT_EQ(knob->paints, knobPaints);
    ASSERT_TRUE(getPlatformUpdateRect(main->hwnd, &update));
    EXPECT_EQ(update.left, 0);
    EXPECT_EQ(update.top, 0);
    EXPECT_EQ(update.right, 128);
    EXPECT_EQ(update.bottom, 128);
    pumpPlatformMessages();
    EXPECT_FALSE(getPlatformUpdateRect(main->hwnd, &update));
    // A dynamic view is drawn over its tile's cached background: the static
    // views under it are not drawn again.
    knob->isDynamic = true;
    knob->invalidate();
    ASSERT_TRUE(take(main->render()).empty()); // its first pass stores the background
    rootPaints = root->paints;
    knobPaints = knob->paints;
    knob->invalidateRect(ViewRect{1.5, 2.2, 3.0, 1.0});
    ASSERT_TRUE(take(main->render()).empty());
    EXPECT_EQ(knob->paints, knobPaints + 1);
    EXPECT_EQ(root->paints, rootPaints);
}

// A tile drawn again from the bottom view up starts from black: a view that
// covers what lies below only in part shows the same pixels however often it
// is drawn, never blended over its own earlier picture.
TEST_F(WindowRendererTest, RedrawnTilesDoNotBlendOverTheirEarlierPicture)
{
    auto* a = view<CLogView>("ui.main.a");
    a->halfGrey = true;
    a->invalidate();
    ASSERT_TRUE(take(main->render()).empty());
    pumpPlatformMessages();
    auto pixelAt = [&](int32_t x, int32_t y) {
        uint32_t p = 0;
        EXPECT_TRUE(readPlatformWindowPixels(main->hwnd, x, y, 1, 1, &p, 4));
        return p & 0xffffffu;
    };
    // Over black, half grey is 64 in each channel.
    EXPECT_EQ(pixelAt(20, 15), 0x404040u);
    for (int pass = 0; pass < 3; ++pass) {
        a->invalidate();
        ASSERT_TRUE(take(main->render()).empty());
        pumpPlatformMessages();
        EXPECT_EQ(pixelAt(20, 15), 0x404040u) << pass;
    }
}

TEST_F(WindowRendererTest, AFailedTileGridIsBuiltAgainByTheNextPass)
{
    CSectorMap* map = main->sectorMap;
    CSectorMap::failTileCreations = 1;
    Lines err = take(map->resize(view("ui.main"), 600, 200));
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(map->isRebuilding);
    EXPECT_EQ(map->getColumnCount(), 3); // the previous grid stays whole
    // No paint while rebuilding; the next pass builds the grid for the
    // window's size and draws every tile.
    CEventParams p;
    p.at("width").setInt(300);
    p.at("height").setInt(200);
    ASSERT_TRUE(take(main->runEvent("paint", p)).empty());
    auto* a = view<CLogView>("ui.main.a");
    int32_t paints = a->paints;
    ASSERT_TRUE(take(main->render()).empty());
    EXPECT_FALSE(map->isRebuilding);
    EXPECT_EQ(map->getColumnCount(), 3);
    EXPECT_EQ(a->paints, paints + 1);
}

TEST_F(WindowRendererTest, BuiltInRefreshRendersTheMainWindowOnHostIdle)
{
    auto* a = view<CLogView>("ui.main.a");
    object("ui.global-settings")->setAttr("builtin-refresh", "true", true);
    a->invalidate();
    int32_t paints = a->paints;
    ASSERT_TRUE(take(main->runEvent("render-timer")).empty());
    EXPECT_EQ(a->paints, paints);
    main->onHostIdle();
    EXPECT_EQ(a->paints, paints + 1);
    object("ui.global-settings")->setAttr("builtin-refresh", "false", true);
    a->invalidate();
    main->onHostIdle();
    EXPECT_EQ(a->paints, paints + 1);
    ASSERT_TRUE(take(main->runEvent("render-timer")).empty());
    EXPECT_EQ(a->paints, paints + 2);
}

// Stored window positions live in the per-product application data of a
// temporary user folder.
class WindowPositionTest : public WindowTreeTest {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/tmb-winpos-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        const char* home = ::getenv("XDG_CONFIG_HOME");
        savedHome = home ? home : "";
        hadHome = home != nullptr;
        ::setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        localData.forgetPaths();
    }
    static void TearDownTestSuite()
    {
        if (hadHome)
            ::setenv("XDG_CONFIG_HOME", savedHome.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        localData.forgetPaths();
        std::string command = "rm -rf '" + folder + "'";
        (void)!::system(command.c_str());
    }
    void SetUp() override
    {
        WindowTreeTest::SetUp();
        Node settings = rendererWindow("tpl-settings", 120, 80, {},
                                       {{"is-window-position-stored", "true"},
                                        {"is-window-position-storing-enabled", "true"},
                                        {"window-position-id", "settings"}});
        settings.isTemplate = true;
        loadWindows(mainWindow({{"window-position-id", "plugin"}}), {settings});
        main = renderer("ui.main");
        localData.setString(CString("winpos-plugin-settings"), CString(), nullptr);
    }
    CWindowRenderer* open()
    {
        CEventParams p;
        p.at("popup-tag").setString("tpl-settings");
        p.at("is-popup-toggle-always-create").setInt(1);
        EXPECT_TRUE(take(view("ui.main.a")->runEvent("popup-toggle", p)).empty());
        return renderer("ui.main.a.popup-" + std::to_string(shared->popupCounter));
    }
    std::string stored() { return readAppDataString(localData, CString("winpos-plugin-settings"), CString()).toUtf8(); }

    CWindowRenderer* main = nullptr;
    static inline std::string folder, savedHome;
    static inline bool hadHome = false;
};

TEST_F(WindowPositionTest, PositionsRoundTripAsUnscaledOffsetsFromTheParent)
{
    CWindowRenderer* w = open();
    ASSERT_NE(w, nullptr);
    // Opening sets the position through "x" and "y": the first tick stores it.
    ASSERT_TRUE(take(w->runEvent("winpos-store-timer")).empty());
    EXPECT_EQ(stored(), "10 30"); // under the opener "a" at (10, 10) + 20
    ASSERT_TRUE(take(w->setAttrDouble("x", main->actualX + 112, true)).empty());
    ASSERT_TRUE(take(w->setAttrDouble("y", main->actualY - 50, true)).empty());
    ASSERT_TRUE(take(w->runEvent("winpos-store-timer")).empty());
    EXPECT_EQ(stored(), "112 -50");
    UIScale = 1.25;
    ASSERT_TRUE(take(w->setAttrDouble("x", main->actualX + 112, true)).empty());
    ASSERT_TRUE(take(w->runEvent("winpos-store-timer")).empty());
    EXPECT_EQ(stored(), "90 -40");
    // No change, no store.
    localData.setString(CString("winpos-plugin-settings"), CString("1 2"), nullptr);
    ASSERT_TRUE(take(w->runEvent("winpos-store-timer")).empty());
    EXPECT_EQ(stored(), "1 2");
    // A reopened window takes the stored offset, scaled.
    ASSERT_TRUE(take(w->runEvent("close-window")).empty());
    pumpPlatformMessages();
    localData.setString(CString("winpos-plugin-settings"), CString("12 -40"), nullptr);
    CWindowRenderer* again = open();
    ASSERT_NE(again, nullptr);
    EXPECT_DOUBLE_EQ(again->actualX, main->actualX + 15);
    EXPECT_DOUBLE_EQ(again->actualY, main->actualY - 50);
    // Texts that are not two fields are ignored; a field that is no number is 0.
    struct Case {
        const char* text;
        double dx, dy;
    } cases[] = {{"7", 10, 30}, {"1 2 3", 10, 30}, {"abc 8", 0, 8}};
    UIScale = 1.0;
    for (const Case& c : cases) {
        ASSERT_TRUE(take(again->runEvent("close-window")).empty());
        pumpPlatformMessages();
        localData.setString(CString("winpos-plugin-settings"), CString(c.text), nullptr);
        again = open();
        ASSERT_NE(again, nullptr);
        EXPECT_DOUBLE_EQ(again->actualX, main->actualX + c.dx) << c.text;
        EXPECT_DOUBLE_EQ(again->actualY, main->actualY + c.dy) << c.text;
    }
}

TEST_F(WindowRendererTest, MessagesBecomeEventsWithTheirParameters)
{
    // A client word of 0xFFFF is one pixel left of the window.
    mouse("ui.main", kWmMouseMove, 0xFFFF, 15);
    EXPECT_DOUBLE_EQ(shared->hid.x, main->actualX - 1);
    EXPECT_DOUBLE_EQ(shared->hid.y, main->actualY + 15);
    // The wheel: its direction only, at the message's screen position.
    int32_t sx = (int32_t)main->actualX + 20, sy = (int32_t)main->actualY + 15;
    received.clear();
    sendPlatformMessage(main->hwnd, kWmMouseWheel, makePlatformWParam(0, (uint16_t)-120), makePlatformLParam(sx, sy));
    sendPlatformMessage(main->hwnd, kWmMouseWheel, makePlatformWParam(kMkShift, 240), makePlatformLParam(sx, sy));
    EXPECT_EQ(received, (Lines{"a mouse-wheel x=10.0000 y=5.0000 delta=-1", "a mouse-enter", "main mouse-enter",
                               "a mouse-wheel x=10.0000 y=5.0000 delta=1"}));
    EXPECT_TRUE(shared->hid.shift);
    // The host's wheel goes where the cursor was last seen.
    received.clear();
    EXPECT_TRUE(main->onHostWheel(true));
    EXPECT_EQ(received, Lines{"a mouse-wheel x=10.0000 y=5.0000 delta=-1"});
    // The window losing the keyboard focus takes it from the focused view.
    click("ui.main", 20, 105);
    main->focusLostGuard = UIClock - 1;
    received.clear();
    sendPlatformMessage(main->hwnd, kWmKillFocus, 0, 0);
    EXPECT_EQ(received, Lines{"field blur"});
    // Erasing the background is answered at once; messages the editor does
    // not handle get the default.
    EXPECT_EQ(sendPlatformMessage(main->hwnd, kWmEraseBkgnd, 0, 0), 0);
    EXPECT_EQ(sendPlatformMessage(main->hwnd, 0x0400, 1, 2), 0);
}

TEST_F(WindowRendererTest, TheWindowKeepsToItsMonitor)
{
    ASSERT_TRUE(take(main->setAttrDouble("x", 1900, true)).empty());
    ASSERT_TRUE(take(main->setAttrDouble("y", -30, true)).empty());
    ASSERT_TRUE(take(main->runEvent("constrain-window")).empty());
    ASSERT_TRUE(take(main->runEvent("update-window-origin")).empty());
    EXPECT_DOUBLE_EQ(main->actualX, 1620);
    EXPECT_DOUBLE_EQ(main->actualY, 0);
    EXPECT_DOUBLE_EQ(main->getAttrDouble("actual-x"), 1620);
}

TEST_F(WindowRendererTest, ADestroyedNativeWindowIsForgotten)
{
    click("ui.main", 20, 105);
    PlatformWindow w = main->hwnd;
    ASSERT_EQ(KeyboardHook::getWindow(), w);
    // The window goes from below us (as when the host destroys its parent).
    destroyPlatformWindow(w);
    EXPECT_EQ(main->hwnd, nullptr);
    EXPECT_EQ(KeyboardHook::getWindow(), nullptr);
    EXPECT_TRUE(take(main->render()).empty());
    CObject::release(object("ui.main"));
    pumpPlatformMessages();
}

class WindowInitTest : public WindowTreeTest {};

TEST_F(WindowInitTest, ARendererNeedsARootViewWithASectorMap)
{
    Node noView{"core:object", "holder", {}, {Node{"ui:window-renderer", "window", {}, {}}}};
    Lines err = take(loadViews({}, {noView}));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Unable to find root view.");
    EXPECT_EQ(err[1], "/libtmb/Sources/UI/CWindowRenderer( 87 ) // ui.holder.window");
    // The failed load leaves nothing behind: neither the holder with its
    // renderer nor the shared window data it would have registered with.
    EXPECT_EQ(object("ui.holder"), nullptr);
    EXPECT_EQ(object("ui.window-shared-data"), nullptr);
}

TEST_F(WindowInitTest, APopupWithoutItsDeactivateTimerFails)
{
    Node popup = rendererWindow("p", 50, 50, {}, {{"is-popup-window", "true"}});
    // Take the deactivate timer away.
    auto& timers = popup.kids[0].kids;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [](const Node& n) { return n.name == "deactivate-timer"; }),
                 timers.end());
    Lines err = take(loadViews({popup}));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0].rfind("Unable to find object '.deactivate-timer'", 0), 0u) << err[0];
    bool wrapped = false;
    for (const std::string& l : err)
        wrapped |= l == "/libtmb/Sources/UI/CWindowRenderer( 176 ) // ui.p.window";
    EXPECT_TRUE(wrapped);
}

// Where no view paints, a new window shows black, whatever the memory its
// pixels take held before (here: blocks of a tile's size, filled and freed
// just before the window opens).
TEST_F(WindowInitTest, WhereNoViewPaintsANewWindowIsBlack)
{
    constexpr uint64_t kTileBytes = 128 * 128 * 4;
    std::vector<void*> used;
    for (int i = 0; i < 16; ++i) {
        used.push_back(allocMemory(kTileBytes));
        std::memset(used.back(), 0x5a, kTileBytes);
    }
    for (void* block : used)
        freeMemory(block);
    loadWindows(mainWindow());
    CWindowRenderer* main = renderer("ui.main");
    ASSERT_NE(main, nullptr);
    pumpPlatformMessages();
    std::vector<uint32_t> pixels(300 * 200, 0xffffffffu);
    ASSERT_TRUE(readPlatformWindowPixels(main->hwnd, 0, 0, 300, 200, pixels.data(), 300 * 4));
    size_t lit = 0;
    for (uint32_t p : pixels)
        lit += (p & 0xffffffu) != 0;
    EXPECT_EQ(lit, 0u);
}

// A message centred over the window of the view that asked covers that
// view only when the view is the whole window (its root view): a button's
// message goes below the button, a window's own message stays centred.
TEST_F(PopupTest, ACentredWindowKeepsClearOfItsOpenerUnlessTheOpenerIsItsWindow)
{
    // The main window lies at 810, 440 (300 x 200): the message's centred
    // place is 900, 500 to 1020, 580.
    struct Case {
        const char* opener;
        double y;
    } cases[] = {
        {"ui.main.b", 500},     // 910, 450 to 960, 470: clear already
        {"ui.main.other", 564}, // 910, 540 to 990, 560: 4 pixels below it
        {"ui.main", 500},       // the whole window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        ASSERT_TRUE(toggle(c.opener, "tpl-message").empty());
        CWindowRenderer* message =
            renderer(std::string(c.opener) + ".popup-" + std::to_string(shared->popupCounter));
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(message->isWindowOpen);
        EXPECT_DOUBLE_EQ(message->actualX, 900);
        EXPECT_DOUBLE_EQ(message->actualY, c.y);
        ASSERT_TRUE(take(message->runEvent("close-window")).empty());
        pumpPlatformMessages();
    }
}

TEST_F(PopupTest, AlignmentRules)
{
    auto openWith = [&](std::vector<std::pair<const char*, const char*>> params) {
        CEventParams p;
        p.at("popup-tag").setString("tpl-list");
        p.at("is-popup-toggle-always-create").setInt(1);
        for (auto& [k, v] : params)
            p.at(k).setString(v);
        return take(view("ui.main.b")->runEvent("popup-toggle", p));
    };
    Lines err = openWith({{"window-alignment", "top"}});
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Invalid window alignment 'top'");
    shared->hid.x = 100;
    shared->hid.y = 200;
    ASSERT_TRUE(openWith({{"window-alignment", "cursor"}}).empty());
    CWindowRenderer* w = renderer("ui.main.b.popup-" + std::to_string(shared->popupCounter));
    ASSERT_NE(w, nullptr);
    EXPECT_DOUBLE_EQ(w->actualX, 105);
    EXPECT_DOUBLE_EQ(w->actualY, 203);
    // The new popup waits until the one it replaces is gone.
    ASSERT_TRUE(openWith({{"constrain-y", "700"}}).empty());
    pumpPlatformMessages();
    ASSERT_TRUE(take(object("ui.window-shared-data.window-opener")->runEvent("update-timer")).empty());
    w = renderer("ui.main.b.popup-" + std::to_string(shared->popupCounter));
    ASSERT_NE(w, nullptr);
    EXPECT_DOUBLE_EQ(w->actualY, 640); // above its opener: 700 - 60
}
