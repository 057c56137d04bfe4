#include "UI/CView.h"

#include "UI/CWindowOpener.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestSupport.h"

using namespace tmb;
using namespace tmbtest;

class ViewPopupTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        // "tpl": a plain view made as the opener's child, keeping the
        // attributes the toggle hands over.
        Node tpl{"ui:view", "tpl", {{"placement", "overlay"}}, {}, true};
        load({window("w", 200, 100,
                     {v("top", {{"placement", "overlay"}, {"width", "100"}, {"height", "20"}, {"outer-border", "L10 T5"}}),
                      v("low", {{"placement", "overlay"}, {"width", "100"}, {"height", "20"},
                                {"outer-border", "L10 T70"}})})},
             {tpl});
        object("ui.w.window")->setAttr("actual-x", "300", true);
        object("ui.w.window")->setAttr("actual-y", "400", true);
        shared = dynamic_cast<CWindowSharedData*>(object("ui.window-shared-data"));
    }
    Lines toggle(CView* view, std::vector<std::pair<const char*, const char*>> params)
    {
        CEventParams p;
        for (auto& [k, value] : params)
            p.at(k).setString(value);
        return take(view->runEvent("popup-toggle", p));
    }
    std::string param(const std::string& popup, const char* name)
    {
        CObject* o = object(popup);
        if (!o)
            return "<no popup>";
        return o->hasAttr(CString(name)) ? o->getAttrString(CString(name)).toUtf8() : "<none>";
    }

    CWindowSharedData* shared = nullptr;
};

TEST_F(ViewPopupTest, RequestParametersAndCounter)
{
    UIScale = 1.25;
    CView* top = view("ui.w.top");
    ASSERT_TRUE(toggle(top, {{"popup-tag", "tpl"}, {"shift-y", "2"}, {"is-same-width", "true"}, {"tag", "x"},
                             {"extra", "kept"}})
                    .empty());
    const std::string r = "ui.w.top.popup-1";
    EXPECT_EQ(param(r, "opener"), "ui.w.top");
    EXPECT_EQ(param(r, "window-x"), "310.0000");
    EXPECT_EQ(param(r, "window-y"), "427.5000"); // 400 + 5 + 20 + 2 x 1.25
    EXPECT_EQ(param(r, "constrain-y"), "<none>"); // the upper half of the window
    EXPECT_EQ(param(r, "popup-width"), "80.0000"); // 100 pixels at scale 1.25
    EXPECT_EQ(param(r, "tag"), "<none>");
    EXPECT_EQ(param(r, "shift-y"), "<none>");
    EXPECT_EQ(param(r, "extra"), "kept");
    UIScale = 1.0;
    // A view in the lower half also gets a position above it; no same width: "compact".
    ASSERT_TRUE(toggle(view("ui.w.low"), {{"popup-tag", "tpl"}, {"shift-y", "3"}}).empty());
    EXPECT_EQ(param("ui.w.low.popup-2", "constrain-y"), "464.0000"); // 400 + 70 - 2 x 3
    EXPECT_EQ(param("ui.w.low.popup-2", "popup-width"), "compact");
    // Manual coordinates ignore the view's rectangle.
    ASSERT_TRUE(toggle(view("ui.w.low"), {{"popup-tag", "tpl"}, {"is-manual-coords", "1"}, {"shift-x", "7"}}).empty());
    EXPECT_EQ(param("ui.w.low.popup-3", "window-x"), "307.0000");
    EXPECT_EQ(param("ui.w.low.popup-3", "constrain-y"), "<none>");
}

TEST_F(ViewPopupTest, SecondToggleClosesTheOpenedPopup)
{
    CView* top = view("ui.w.top");
    EXPECT_TRUE(toggle(top, {}).empty()); // no tag, nothing open: nothing happens
    EXPECT_EQ(object("ui.w.top.popup-1"), nullptr);
    ASSERT_TRUE(toggle(top, {{"popup-tag", "tpl"}}).empty());
    ASSERT_NE(object("ui.w.top.popup-1"), nullptr);
    // The opener reports the window it made (here: the other window object).
    CEventParams created;
    created.at("window").setString("ui.w.window");
    created.at("is-popup").setInt(1);
    ASSERT_TRUE(take(top->runEvent("popup-created", created)).empty());
    EXPECT_TRUE(top->openedWindowIsPopup);
    received.clear();
    ASSERT_TRUE(toggle(top, {{"popup-tag", "tpl"}}).empty());
    EXPECT_EQ(received, (Lines{"ui.w.window close-window"}));
    EXPECT_TRUE(top->openedWindowName.isEmpty());
    EXPECT_EQ(object("ui.w.top.popup-2"), nullptr); // closed, not reopened
    // Always-create: closed and requested again; the request waits while the
    // replaced window still exists.
    top->runEvent("popup-created", created);
    Lines err = toggle(top, {{"popup-tag", "tpl"}, {"is-popup-toggle-always-create", "true"}});
    ASSERT_TRUE(err.empty()) << err[0];
    auto* opener = dynamic_cast<CWindowOpener*>(object("ui.window-shared-data.window-opener"));
    ASSERT_EQ(opener->requests.getCount(), 1);
    EXPECT_EQ(opener->requests[0]->waitFor.toUtf8(), "ui.w.window");
    EXPECT_NE(opener->updateTimer, nullptr);
}

TEST_F(ViewPopupTest, ResultsTravelAndLoopsAreCaught)
{
    CView* top = view("ui.w.top");
    CView* low = view("ui.w.low");
    // top forwards to low, low forwards back to top: a cycle of two.
    top->setAttr("popup-result-target", "^.low", true);
    low->setAttr("popup-result-target", "^.top", true);
    CEventParams p;
    p.at("index").setInt(3);
    received.clear();
    ASSERT_TRUE(take(top->runEvent("popup-result", p)).empty());
    EXPECT_TRUE(logged("Infinite loop caused by popup-result-target // ui.w.top"));
    // Each view asked its window to close its popup once.
    EXPECT_EQ(received, (Lines{"ui.w.window popup-close", "ui.w.window popup-close"}));
    // A longer cycle: top, low, the window's root view, back to top.
    log.take();
    received.clear();
    low->setAttr("popup-result-target", "^", true);
    view("ui.w")->setAttr("popup-result-target", ".top", true);
    ASSERT_TRUE(take(top->runEvent("popup-result", p)).empty());
    EXPECT_TRUE(logged("Infinite loop caused by popup-result-target // ui.w.top"));
    EXPECT_EQ(received.size(), 3u); // one popup-close per view of the cycle
    // A result whose source is the view itself only logs.
    log.take();
    received.clear();
    p.at("source").setString("ui.w.top");
    ASSERT_TRUE(take(top->runEvent("popup-result", p)).empty());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(log.take(), (Lines{"Infinite loop caused by popup-result-target // ui.w.top"}));
}

TEST_F(ViewPopupTest, CloseHandshakeAndCursor)
{
    CView* top = view("ui.w.top");
    CEventParams p;
    p.at("queue-id").setInt(4);
    p.at("window-closer").setString("ui.nowhere");
    Lines err = take(top->runEvent("pre-close-window", p));
    ASSERT_GE(err.size(), 4u);
    EXPECT_EQ(err[0], "Unable to find object 'ui.nowhere' ('ui.nowhere')");
    EXPECT_EQ(err[2], "/libtmb/Sources/UI/CView( 1082 ) // ui.w.top");
    EXPECT_EQ(err[3], "/libtmb/Sources/UI/CView( 839 ) // ui.w.top");
    // Cursor: a negative position changes nothing; halves round up.
    static int moves = 0;
    static int lastX = 0, lastY = 0;
    setCursorFunctions([](int32_t x, int32_t y) { ++moves, lastX = x, lastY = y; }, nullptr);
    top->setCursorPos(-1, 5, false);
    EXPECT_EQ(moves, 0);
    top->setCursorPos(10.5, 3.49, true);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(lastX, 11);
    EXPECT_EQ(lastY, 3);
    EXPECT_TRUE(CursorMovedByProgram);
    EXPECT_DOUBLE_EQ(shared->hid.frameX, 10.5);
    CursorMovedByProgram = false;
    setCursorFunctions(nullptr, nullptr);
    // Without a native window the position in the view is unknown.
    double x = 0, y = 0;
    EXPECT_FALSE(top->getCursorPosInView(x, y, false));
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(top->getWindowHandle(), 0u);
    // Once the native window exists: the cursor relative to the view, the
    // right edge inside.
    auto* window = dynamic_cast<CTestWindow*>(object("ui.w.window"));
    ASSERT_NE(window, nullptr);
    window->handle = 0x4a00007;
    EXPECT_EQ(top->getWindowHandle(), 0x4a00007u);
    const ViewRect& r = top->notifiedTotalRect;
    shared->hid.x = shared->hid.frameX = 300 + r.x + r.width;
    shared->hid.y = shared->hid.frameY = 400 + r.y + 2;
    EXPECT_TRUE(top->getCursorPosInView(x, y, false));
    EXPECT_DOUBLE_EQ(x, r.width);
    EXPECT_DOUBLE_EQ(y, 2);
    EXPECT_DOUBLE_EQ(top->getCursorPos().x, shared->hid.x);
    shared->hid.x += 0.02;
    EXPECT_FALSE(top->getCursorPosInView(x, y, false));
}

TEST_F(ViewPopupTest, HoverFollowsThePointer)
{
    CView* top = view("ui.w.top");
    ASSERT_TRUE(take(shared->updateHover(top)).empty());
    EXPECT_TRUE(top->isStateSet("hover"));
    ASSERT_TRUE(take(shared->updateHover(view("ui.w.low"))).empty());
    EXPECT_FALSE(top->isStateSet("hover"));
    EXPECT_TRUE(view("ui.w.low")->isStateSet("hover"));
}

TEST_F(ViewPopupTest, ScrolledViewRatiosAndAreaUpdates)
{
    CObject::release(root);
    root = newRoot();
    load({window("s", 300, 100,
                 {v("list", {{"placement", "full"}, {"width", "full"}, {"height", "full"}, {"is-scrollable", "true"},
                             {"is-auto-ratio", "true"}, {"compact-width", "1200"}, {"offset-x", "0.9"}})})},
         {Node{"test:target", "t", {}, {}}});
    CView* list = view("ui.s.list");
    EXPECT_DOUBLE_EQ(list->getAttrDouble("ratio-x"), 0.25);
    EXPECT_DOUBLE_EQ(list->getAttrDouble("offset-x"), 0.75);
    EXPECT_DOUBLE_EQ(list->getAttrDouble("ratio-y"), 1.0); // compact height below 1
    // "view-area-update" is sent only when asked for and only on a change.
    ASSERT_TRUE(take(list->runEvent("request-view-area-updates")).empty());
    EXPECT_TRUE(list->isRequestingViewAreaUpdates);
    object("ui.t")->listenObject(list->getFullName(), "view-area-update", "ping0");
    update("ui.s");
    EXPECT_TRUE(received.empty());
    list->setAttr("width", "50%", true);
    update("ui.s");
    EXPECT_EQ(list->notifiedClipRect.width, 150.0);
    // The new width, then the new ratio it leads to: each a change.
    EXPECT_EQ(received, (Lines{"ui.t ping0", "ui.t ping0"}));
    EXPECT_DOUBLE_EQ(list->getAttrDouble("ratio-x"), 0.125);
}
