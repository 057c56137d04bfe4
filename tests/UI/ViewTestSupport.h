#pragma once

// View trees for tests: the module's factory table plus a recording window
// and a recording command target, documents described as nested nodes and
// loaded through the factory, and an injectable render clock.

#include "Core/CClassInfo.h"
#include "Core/CObjectDocument.h"
#include "Core/CObjectFactory.h"
#include "Core/CTimer.h"
#include "UI/CView.h"
#include "UI/CWindowClass.h"
#include "UI/CWindowSharedData.h"
#include "UI/UIClock.h"

#include "../Core/ObjectTestSupport.h"
#include "../Other/GraphicsTestSupport.h"
#include "Other/CPalette.h"
#include "LayoutTestSupport.h"

#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tmbtest {

using namespace tmb;

// What the recording objects received: "object command key=value ...".
inline std::vector<std::string> received;

inline std::string describe(CObject* o, const char* command, CEventParams* p)
{
    std::string s = o->getFullName().toUtf8() + " " + command;
    if (p)
        for (auto& n : *p)
            s += " " + n.key.toUtf8() + "=" + n.value.getString().toUtf8();
    return s;
}

// A window as the views see it: it names itself in its root view's "window"
// at init, registers with the shared window data and records the commands.
class CTestWindow : public CObject, public CNativeWindowOwner {
public:
    NativeWindowHandle handle = 0; // a test sets it to "create" the native window
    NativeWindowHandle getNativeWindowHandle() const override { return handle; }
    static CObject* create(CClassInfo* info) { return createObjectOf<CTestWindow>(info); }
    CError* init() override
    {
        if (CError* err = CObject::init())
            return err;
        if (parent)
            if (CError* err = parent->setAttr("window", fullName, true))
                return err;
        if (auto* shared = dynamic_cast<CWindowSharedData*>(findObject("ui.window-shared-data")))
            shared->registerWindowName(fullName);
        return nullptr;
    }
    CError* record(const char* command)
    {
        received.push_back(describe(this, command, nullptr));
        return nullptr;
    }
    CError* onContentReady() { return record("content-ready"); }
    CError* onUpdateWindowBounds() { return record("update-window-bounds"); }
    CError* onCloseWindow() { return record("close-window"); }
    CError* onPopupClose() { return record("popup-close"); }
    CError* onFocusLost() { return record("focus-lost"); }
    CError* onConstrainWindow() { return record("constrain-window"); }
    static void registerAttrs(CClassInfo& info)
    {
        static constexpr CErrorLocation loc{"/test/CTestWindow", 1};
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CTestWindow, "content-ready", onContentReady, loc);
        TMB_COMMAND(info, CTestWindow, "update-window-bounds", onUpdateWindowBounds, loc);
        TMB_COMMAND(info, CTestWindow, "close-window", onCloseWindow, loc);
        TMB_COMMAND(info, CTestWindow, "popup-close", onPopupClose, loc);
        TMB_COMMAND(info, CTestWindow, "focus-lost", onFocusLost, loc);
        TMB_COMMAND(info, CTestWindow, "constrain-window", onConstrainWindow, loc);
    }
};

// Records "ping" (with parameters) and "ping0" (without); "fail" fails.
class CTestTarget : public CObject {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CTestTarget>(info); }
    CError* onPing(CEventParams& p)
    {
        received.push_back(describe(this, "ping", &p));
        return nullptr;
    }
    CError* onPing0()
    {
        received.push_back(describe(this, "ping0", nullptr));
        return nullptr;
    }
    CError* onFail() { return makeError(nullptr, "/test/CTestTarget", 7, fullName, "failed"); }
    static void registerAttrs(CClassInfo& info)
    {
        static constexpr CErrorLocation loc{"/test/CTestTarget", 1};
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CTestTarget, "ping", onPing, loc);
        TMB_COMMAND(info, CTestTarget, "ping0", onPing0, loc);
        TMB_COMMAND(info, CTestTarget, "fail", onFail, loc);
    }
};

// The module's table with the two test types.
inline const ObjectFactoryEntry* viewTestTable()
{
    static std::vector<ObjectFactoryEntry> table = [] {
        std::vector<ObjectFactoryEntry> t;
        for (const ObjectFactoryEntry* row = moduleFactoryTable(); row->typeName; ++row)
            t.push_back(*row);
        t.push_back({"test:window", &CTestWindow::create, &CTestWindow::registerAttrs});
        t.push_back({"test:target", &CTestTarget::create, &CTestTarget::registerAttrs});
        t.push_back({nullptr, nullptr, nullptr});
        return t;
    }();
    return table.data();
}

// A document node: tag, name, attributes and children.
struct Node {
    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Node> kids;
    bool isTemplate = false; // a run-time template named `name` whose body has the type `tag`
};

inline void writeNode(CObjectDocumentWriter& w, int32_t parent, const Node& n)
{
    int32_t id = n.isTemplate ? w.addTemplate(parent, CString("template"), CString(n.name.c_str()),
                                              CString(n.tag.c_str()))
                              : w.addObject(parent, CString(n.tag.c_str()), CString(n.name.c_str()));
    for (const auto& a : n.attrs)
        w.addAttr(id, CString(a.first.c_str()), CString(a.second.c_str()));
    for (const Node& k : n.kids)
        writeNode(w, id, k);
}

// The test clock: tests set `now`; the render pass advances UIClock to it.
inline double testNow = 0.0;
inline double testClock() { return testNow; }

class ViewTreeTest : public objtest::ObjectTreeTest {
protected:
    ViewTreeTest() : ObjectTreeTest(viewTestTable()) {}
    explicit ViewTreeTest(const ObjectFactoryEntry* table) : ObjectTreeTest(table) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        received.clear();
        // The window classes of timers and editor windows, as start-up makes them.
        ownsTimerClass = !timerClass.isRegistered() && timerClass.init(CString("Test ")) == nullptr;
        ownsWindowClass = !editorWindowClass.isWindowClassRegistered() &&
                          editorWindowClass.init(CString("Test ")) == nullptr;
        savedScale = UIScale;
        UIScale = 1.0;
        testNow = 0.0;
        setUIClockSource(&testClock);
        advanceUIClock();
        // The palette of "ui.palette": a few named colours, each its own ramp.
        const char* names[] = {"Default", "Panel", "PanelText", "Panel_Hover", "Disabled", "DisabledText",
                               "Button", "ButtonText", "Button_Hover", "ButtonText_Hover", "Other", "Grad|0",
                               "Grad|1", "Grad|2"};
        int i = 0;
        for (const char* name : names) {
            CColor color;
            setRampTo(color, (uint8_t)(10 * i + 5), (uint8_t)(255 - 10 * i), (uint8_t)(i * 7));
            palette.setColor(CString(name), color);
            ++i;
        }
        palette.setGradient(CString("Grad"), 3);
        palette.updateFallback();
        paletteBytes = writeBytes(palette);
        registerBytes("ViewTestPalette", paletteBytes.data(), (int32_t)paletteBytes.size());
    }
    void TearDown() override
    {
        pumpPlatformMessages();
        ObjectTreeTest::TearDown();
        UIScale = savedScale;
        setUIClockSource(nullptr);
        UIClock = 0.0;
        if (ownsWindowClass)
            editorWindowClass.done();
        if (ownsTimerClass)
            timerClass.done();
    }

    // Loads "ui" with the shared window data and the given root views.
    CError* loadViews(const std::vector<Node>& windows, const std::vector<Node>& extra = {})
    {
        Node closer{"ui:window-closer", "window-closer", {}, {}};
        Node opener{"ui:window-opener", "window-opener",
                    {{"timer-tag", "core:timer"}, {"update-fps", "15"}, {"wait-timeout", "5"}}, {}};
        Node ui{"ui:ui-event-bridge", "ui", {}, {{"ui:window-shared-data", "window-shared-data", {}, {closer, opener}}}};
        ui.kids.push_back(Node{"palette", "palette", {{"file", "ViewTestPalette"}}, {}});
        for (const Node& n : extra)
            ui.kids.push_back(n);
        for (const Node& n : windows)
            ui.kids.push_back(n);
        CObjectDocumentWriter w;
        writeNode(w, CObjectDocumentWriter::kRoot, ui);
        static int counter = 0;
        std::string name = "view-fixture-" + std::to_string(++counter);
        registerDocument(name.c_str(), w);
        return root->loadFromResource(CString(name.c_str()), true);
    }
    void load(const std::vector<Node>& windows, const std::vector<Node>& extra = {})
    {
        Lines err = take(loadViews(windows, extra));
        ASSERT_TRUE(err.empty()) << err[0];
        received.clear();
    }
    template <class T = CView>
    T* view(const std::string& path)
    {
        return dynamic_cast<T*>(root->findObject(CString(path.c_str())));
    }
    CObject* object(const std::string& path) { return root->findObject(CString(path.c_str())); }
    // One render pass of a window: "render" to the listeners, then the clock.
    void renderPass(const std::string& window, double now)
    {
        testNow = now;
        Lines err = take(object(window)->sendEvent("render", false));
        EXPECT_TRUE(err.empty()) << err[0];
        advanceUIClock();
    }
    void update(const std::string& rootView)
    {
        Lines err = take(view(rootView)->viewArea->update());
        ASSERT_TRUE(err.empty()) << err[0];
    }

    bool logged(const std::string& line)
    {
        for (const std::string& l : log.lines)
            if (l == line)
                return true;
        return false;
    }

    double savedScale = 1.0;
    bool ownsTimerClass = false;
    bool ownsWindowClass = false;
    CPalette palette;
    Bytes paletteBytes;
};

// A root view of a window with a test window object.
inline Node window(const std::string& name, double w, double h, std::vector<Node> kids,
                   std::vector<std::pair<std::string, std::string>> attrs = {})
{
    Node n{"ui:view", name, {{"is-root-view", "true"}, {"width", std::to_string((int)w)},
                            {"height", std::to_string((int)h)}}, {}};
    for (auto& a : attrs)
        n.attrs.push_back(a);
    n.kids.push_back(Node{"test:window", "window", {}, {}});
    for (Node& k : kids)
        n.kids.push_back(std::move(k));
    return n;
}

inline Node v(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs,
              std::vector<Node> kids = {})
{
    return Node{"ui:view", name, std::move(attrs), std::move(kids)};
}

inline void collectViews(CObject* o, std::vector<CView*>& out)
{
    if (auto* v = dynamic_cast<CView*>(o))
        out.push_back(v);
    for (int32_t i = 0; i < o->getChildCount(); ++i)
        collectViews(o->getChild(i), out);
}

// Renders every drawable view of a window tile by tile, lowest z-index
// first, over black, as the window's render pass does.
inline void renderViews(CView* rootView, CLinearBitmap& image, int32_t pass)
{
    std::vector<CView*> views;
    collectViews(rootView, views);
    std::stable_sort(views.begin(), views.end(), [](CView* a, CView* b) { return a->zIndex < b->zIndex; });
    const ViewRect& r = rootView->notifiedTotalRect;
    ASSERT_EQ(image.resize((int32_t)r.width, (int32_t)r.height), nullptr);
    std::memset(image.pixels, 0, (size_t)image.stride * (size_t)image.height);
    CLinearBitmap tile;
    ASSERT_EQ(tile.resize(128, 128), nullptr);
    for (int32_t row = 0; row * 128 < image.height; ++row)
        for (int32_t column = 0; column * 128 < image.width; ++column) {
            std::memset(tile.pixels, 0, (size_t)tile.stride * 128);
            for (CView* v : views)
                if (v->isDrawableCachedFor(pass))
                    v->render(tile, column, row, PixelRect{0, 0, 128, 128});
            for (int32_t y = 0; y < 128 && row * 128 + y < image.height; ++y) {
                int32_t w = std::min(128, image.width - column * 128);
                std::memcpy(image.pixelAt(column * 128, row * 128 + y), tile.pixelAt(0, y), (size_t)w * 4);
            }
        }
}

// The rows of a bitmap as runs of equal pixels ("count x BBGGRR"), one line
// per row that differs from the row above.
inline std::string describeImage(const CLinearBitmap& b)
{
    std::ostringstream out;
    std::string previous;
    for (int32_t y = 0; y < b.height; ++y) {
        std::ostringstream row;
        int32_t x = 0;
        while (x < b.width) {
            const uint8_t* p = b.pixelAt(x, y);
            int32_t n = 1;
            while (x + n < b.width && std::memcmp(b.pixelAt(x + n, y), p, 3) == 0)
                ++n;
            char text[32];
            std::snprintf(text, sizeof text, " %dx%02X%02X%02X", n, p[0], p[1], p[2]);
            row << text;
            x += n;
        }
        if (row.str() != previous)
            out << "y" << y << ":" << row.str() << "\n";
        previous = row.str();
    }
    return out.str();
}

// Compares a text with a golden file of tests/data (TMB_TEST_DATA);
// TMB_UPDATE_GOLDEN=1 writes the file instead.
inline void expectGoldenText(const std::string& text, const std::string& name)
{
    const char* dir = std::getenv("TMB_TEST_DATA");
    ASSERT_NE(dir, nullptr);
    std::string path = std::string(dir) + "/" + name;
    if (std::getenv("TMB_UPDATE_GOLDEN")) {
        std::ofstream(path) << text;
        return;
    }
    EXPECT_EQ(text, contentsOf(path)) << path;
}

} // namespace tmbtest
