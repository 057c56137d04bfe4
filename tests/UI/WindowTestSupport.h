/*
 * Runs whole editor windows without a display and records which view receives which event.
 * rendererWindow and logView describe the tree as nodes, loadWindows loads it, and mouse, click
 * and key send platform messages to the native window of the renderer found by name. The routed
 * events end in CLogView, which appends a line to the shared received list that tests compare.
 * That list is emptied after loading, so it holds only what the test itself caused.
 */
#pragma once

// Editor windows for tests: view trees whose root views carry real window
// renderers on the off-screen native windows, views that log the events the
// routing hands them, and helpers that send a window the messages the
// display would.

#include "Platform/NativeWindow.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/KeyboardHook.h"
#include "ViewTestSupport.h"

namespace tmbtest {

// A view that logs what reaches it: "name event" plus x, y for mouse
// events, keycode for keys and is-tab for the focus.
class CLogView : public CView {
public:
    int32_t paints = 0;
    static CObject* create(CClassInfo* info) { return createObjectOf<CLogView>(info); }

    // Looks the keys up in a fixed order and skips missing ones, so the text does not depend on
    // how the sender ordered its parameters. It uses the base name, so views of the same name
    // under different parents log alike.
    void note(const char* event, CEventParams* p = nullptr)
    {
        std::string s = baseName.toUtf8() + " " + event;
        if (p) {
            for (const char* key : {"x", "y", "keycode", "is-char", "is-tab", "delta", "xbutton", "is-double-click"})
                if (CAttrValue* v = p->findValue(CString(key)))
                    s += " " + std::string(key) + "=" + v->getString().toUtf8();
        }
        received.push_back(s);
    }
    // The handlers that go on to CView log first, so their line precedes any that the base
    // handling causes.
    CError* onMousePress(CEventParams& p) override { note("mouse-press", &p); return CView::onMousePress(p); }
    CError* onMouseRelease(CEventParams& p) override { note("mouse-release", &p); return CView::onMouseRelease(p); }
    CError* onMousePressR(CEventParams& p) override { note("mouse-press-r", &p); return CView::onMousePressR(p); }
    CError* onMouseReleaseR(CEventParams& p) override { note("mouse-release-r", &p); return CView::onMouseReleaseR(p); }
    CError* onMouseCancel() override { note("mouse-cancel"); return CView::onMouseCancel(); }
    CError* onMouseCancelR() override { note("mouse-cancel-r"); return CView::onMouseCancelR(); }
    CError* onMouseEnter() override { note("mouse-enter"); return CView::onMouseEnter(); }
    CError* onMouseExit() override { note("mouse-exit"); return CView::onMouseExit(); }
    CError* onMouseMove(CEventParams& p) override { note("mouse-move", &p); return CView::onMouseMove(p); }
    // From here on the input and focus handlers only log and report success; CView's own handling
    // does not run.
    CError* onMouseWheel(CEventParams& p) override { note("mouse-wheel", &p); return nullptr; }
    CError* onMouseXbuttonPress(CEventParams& p) override { note("mouse-xbutton-press", &p); return nullptr; }
    CError* onMouseXbuttonRelease(CEventParams& p) override { note("mouse-xbutton-release", &p); return nullptr; }
    CError* onKeyPress(CEventParams& p) override { note("key-press", &p); return nullptr; }
    CError* onKeyRelease(CEventParams& p) override { note("key-release", &p); return nullptr; }
    CError* onFocus(CEventParams& p) override { note("focus", &p); return nullptr; }
    CError* onBlur() override { note("blur"); return nullptr; }
    CError* onPreCloseWindow(CEventParams& p) override
    {
        note("pre-close-window");
        // Three outcomes, with test-deny checked first: it passes false to confirmCloseWindow,
        // test-hold returns without giving an answer, and otherwise CView decides.
        if (getAttrBool("test-deny"))
            return confirmCloseWindow(p, false);
        if (getAttrBool("test-hold"))
            return nullptr;
        return CView::onPreCloseWindow(p);
    }
    CError* onPopupClosed() override { note("popup-closed"); return nullptr; }
    // Set, the view lays half-transparent grey over whatever lies below it
    // in the part of the tile being drawn (as a smoothed edge does).
    bool halfGrey = false;
    void paint() override
    {
        // Counted before the early return, so views that draw nothing still show how often they
        // were painted.
        ++paints;
        if (!halfGrey || !drawTarget)
            return;
        for (int32_t y = tileClip.y; y < tileClip.y + tileClip.height; ++y)
            for (int32_t x = tileClip.x; x < tileClip.x + tileClip.width; ++x) {
                uint8_t* p = drawTarget->pixelAt(x, y);
                // Halving before adding 64 keeps the result in a byte: 255 becomes 127 + 64 = 191.
                // The mix depends on what is already there, so painting the same pixel twice
                // shows: 0 becomes 64, then 96. The fourth byte stays as it is.
                for (int c = 0; c < 3; ++c)
                    p[c] = (uint8_t)(p[c] / 2 + 64);
            }
    }
};

inline const ObjectFactoryEntry* windowTestTable()
{
    // Built on first use and kept for the whole run, so the returned pointer stays valid. The copy
    // loop stops at the row without a type name, so that end marker has to be added again.
    static std::vector<ObjectFactoryEntry> table = [] {
        std::vector<ObjectFactoryEntry> t;
        for (const ObjectFactoryEntry* row = viewTestTable(); row->typeName; ++row)
            t.push_back(*row);
        t.push_back({"test:log-view", &CLogView::create, &CView::registerAttrs});
        t.push_back({nullptr, nullptr, nullptr});
        return t;
    }();
    return table.data();
}

// A window: a root view with its renderer (and the renderer's timers).
inline Node rendererWindow(const std::string& name, int w, int h, std::vector<Node> kids,
                           std::vector<std::pair<std::string, std::string>> attrs = {},
                           std::vector<std::pair<std::string, std::string>> rendererAttrs = {})
{
    Node root{"test:log-view", name, {{"is-root-view", "true"}, {"width", std::to_string(w)},
                                     {"height", std::to_string(h)}, {"window-alignment", "bottom"},
                                     {"constrain-y", "-1"}, {"auto-click-timeout", "-1"}}, {}};
    // An attribute that names one of the defaults replaces its value instead of appearing twice:
    // {"constrain-y", "0"} overwrites the "-1". Other names are appended.
    for (auto& a : attrs) {
        bool replaced = false;
        for (auto& b : root.attrs)
            if (b.first == a.first) {
                b.second = a.second;
                replaced = true;
            }
        if (!replaced)
            root.attrs.push_back(a);
    }
    // The node must be called "window", because renderer() looks it up as the window's name plus
    // ".window".
    Node renderer{"ui:window-renderer", "window", {{"is-blocked", "{*/^ is-blocked}"}, {"title", "Untitled"},
                                                  {"popup-deactivated", "false"}},
                  {Node{"core:timer", "render-timer", {{"fps", "30"}}, {}},
                   Node{"core:timer", "auto-click-timer", {{"fps", "30"}}, {}}}};
    for (auto& a : rendererAttrs)
        renderer.attrs.push_back(a);
    // Runs on the merged attributes, so it must follow the loop that applies the caller's. Only
    // the exact text "true" adds the extra timer.
    for (auto& a : root.attrs) {
        if (a.first == "is-popup-window" && a.second == "true")
            renderer.kids.push_back(Node{"core:timer", "deactivate-timer", {{"fps", "30"}}, {}});
        if (a.first == "is-window-position-stored" && a.second == "true")
            renderer.kids.push_back(Node{"core:timer", "winpos-store-timer", {{"fps", "3"}}, {}});
    }
    root.kids.push_back(renderer);
    for (Node& k : kids)
        root.kids.push_back(std::move(k));
    return root;
}

// A logging view at (x, y) of its parent.
inline Node logView(const std::string& name, int x, int y, int w, int h,
                    std::vector<std::pair<std::string, std::string>> attrs = {}, std::vector<Node> kids = {})
{
    // The position is expressed as left and top outer borders: x = 10 and y = 20 give "L10 T20".
    Node n{"test:log-view", name,
           {{"placement", "overlay"}, {"width", std::to_string(w)}, {"height", std::to_string(h)},
            {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)}, {"is-click-through", "false"}},
           std::move(kids)};
    for (auto& a : attrs)
        n.attrs.push_back(a);
    return n;
}

class WindowTreeTest : public ViewTreeTest {
protected:
    // Replaces the table the base constructor chose. The test framework calls SetUp only after
    // construction, so the log view's type is known before anything is loaded.
    WindowTreeTest() { factoryTable = windowTestTable(); }

    void SetUp() override
    {
        // Comes before the base SetUp, which already registers the timer and editor window
        // classes. The fixed screen size keeps window placement independent of the machine.
        setPlatformHeadless(true);
        setPlatformHeadlessScreen(1920, 1080, nullptr, 0);
        resetPlatformInputState();
        ViewTreeTest::SetUp();
        // These two are not members of the fixture, so a value left by an earlier test would
        // otherwise carry over.
        FocusOnClick = true;
        CursorMovedByProgram = false;
    }
    void TearDown() override
    {
        ViewTreeTest::TearDown();
        // The base pumps messages before it takes the tree down; this second round drains what the
        // teardown itself left in the queue.
        pumpPlatformMessages();
    }

    // Loads "ui" with the shared window data, the global settings and windows.
    void loadWindows(const std::vector<Node>& windows, const std::vector<Node>& extra = {})
    {
        std::vector<Node> all = extra;
        // load places these extra nodes ahead of the windows in the document, so the settings come
        // before the views.
        all.push_back(Node{"ui:global-settings", "global-settings",
                           {{"drag-precision", "0.8"}, {"mouse-wheel-precision", "0.5"},
                            {"shift-key-precision", "0.5"}},
                           {}});
        load(windows, all);
        shared = dynamic_cast<CWindowSharedData*>(object("ui.window-shared-data"));
        received.clear();
    }
    CWindowRenderer* renderer(const std::string& window)
    {
        // Null if there is no such window or its "window" object is of another type. The senders
        // below use the result unchecked, so they need a window made by rendererWindow.
        return dynamic_cast<CWindowRenderer*>(object(window + ".window"));
    }
    // Sends a mouse message at client (x, y) of a window.
    intptr_t mouse(const std::string& window, uint32_t message, int x, int y, uint32_t keys = 0, uint32_t high = 0)
    {
        CWindowRenderer* r = renderer(window);
        // Packed as in Win32 messages: the button and key flags go in the low half of the first
        // parameter, and the wheel delta or X button number in the high half.
        return sendPlatformMessage(r->hwnd, message, makePlatformWParam(keys, high), makePlatformLParam(x, y));
    }
    // A left click: press and release at (x, y).
    void click(const std::string& window, int x, int y)
    {
        // The press carries the left button flag because the button is then held; the release
        // carries none.
        mouse(window, kWmLButtonDown, x, y, kMkLButton);
        mouse(window, kWmLButtonUp, x, y);
    }
    void key(const std::string& window, uint32_t vk, bool down = true)
    {
        // Sends the keyboard hook's own messages straight to the window, so no hook has to be
        // installed. A press has repeat count 1 and no was-down flag, so each one reads as a new
        // press rather than an auto-repeat; a release sets both flags.
        sendPlatformMessage(renderer(window)->hwnd, down ? kMsgHookKeyDown : kMsgHookKeyUp, vk,
                            down ? 1 : (intptr_t)(kKeyFlagReleased | kKeyFlagWasDown | 1u));
    }

    // Set by loadWindows and null before it. It points into the loaded tree, which owns the
    // object, so it must not be used after TearDown.
    CWindowSharedData* shared = nullptr;
};

} // namespace tmbtest
