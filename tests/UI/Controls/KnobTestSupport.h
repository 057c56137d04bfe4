#pragma once

// Knobs in an editor tree bound to a live instance: a window of the test
// with the global settings, the shared window state (whose cursor the tests
// move) and knob containers as the editor document builds them. Mouse
// gestures are scripted as the window layer delivers them to the knob.

#include "../BindingTestSupport.h"
#include "UI/CGlobalSettings.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CUIParamController.h"

#include <cmath>

namespace tmb::knobtest {

using bindtest::paramNode;
using tmbtest::Node;

// A view that refuses to be hidden: what an item whose layout fails does to
// the array that hides it.
class CStubbornView : public CView {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CStubbornView>(info); }
    static CError* refuseHiding(CObject* o, CAttrValue& value)
    {
        if (value.getBool(false))
            return makeError(nullptr, "/test/CStubbornView", 1, o->fullName, "Refuses to hide.");
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        CView::registerAttrs(info);
        info.addAttr(CString("is-hidden"), &refuseHiding);
    }
};

inline const ObjectFactoryEntry* knobTable()
{
    static std::vector<ObjectFactoryEntry> rows = [] {
        std::vector<ObjectFactoryEntry> v;
        for (const ObjectFactoryEntry* row = bindtest::bindingTable(); row->creator; ++row)
            v.push_back(*row);
        v.push_back({"test:window", &tmbtest::CTestWindow::create, &tmbtest::CTestWindow::registerAttrs});
        v.push_back({"test:target", &tmbtest::CTestTarget::create, &tmbtest::CTestTarget::registerAttrs});
        v.push_back({"test:stubborn-view", &CStubbornView::create, &CStubbornView::registerAttrs});
        v.push_back({nullptr, nullptr, nullptr});
        return v;
    }();
    return rows.data();
}

// Drag, wheel and fine factors of the settings below, written from their
// definitions: 0.05 x 0.02^p, 0.2 x 0.025^p and 1 / (1.5 x (20/3)^p).
constexpr double kDragFactor = 0.05;  // drag precision 0
constexpr double kWheelStep = 0.2;    // wheel precision 0
constexpr double kFineFactor = 1.0 / 1.5; // shift precision 0

// A knob container as the editor document has it: a view carrying the
// element, with the knob "knob-base" and its binding, engine and value list.
inline Node knobContainer(const std::string& name, const std::string& bridge, int element, int x,
                          std::vector<std::pair<std::string, std::string>> knobAttrs = {},
                          std::vector<Node> extraKids = {})
{
    Node knob{"ui:knob",
              "knob-base",
              {{"placement", "full"},
               {"width", "70"},
               {"height", "74"},
               {"center-x", "0.5"},
               {"center-y", "0.45"},
               {"inner-radius", "0.27"},
               {"outer-radius", "0.44"},
               {"zone-start", "0.89"},
               {"zone-end", "0.60"},
               {"element", std::to_string(element)},
               {"is-click-through", "false"},
               {"knob-multichange", ".knob-multichange"},
               {"active-audio-groups", ".active-audio-groups"}},
              {}};
    for (auto& a : knobAttrs)
        knob.attrs.push_back(a);
    knob.kids.push_back(paramNode("ui-param", bridge));
    knob.kids.push_back({"ui:ui-param-controller",
                         "ui-param-controller",
                         {{"ui-param", "^ui-param"},
                          {"active-audio-groups", "^active-audio-groups"},
                          {"sensitivity", "1.0"},
                          {"is-click-through", "true"},
                          {"timer-tag", "core:timer"}},
                         {}});
    for (Node& k : extraKids)
        knob.kids.push_back(std::move(k));
    return Node{"ui:view",
                name,
                {{"placement", "overlay"},
                 {"outer-border", "L" + std::to_string(x) + " T20"},
                 {"width", "70"},
                 {"height", "74"}},
                {knob}};
}

class KnobTest : public bindtest::BindingTest {
protected:
    KnobTest() : BindingTest(knobTable()) {}

    void SetUp() override
    {
        BindingTest::SetUp();
        savedScale = UIScale;
        UIScale = 1.0;
        // The window class of timers, as start-up makes it.
        ownsTimerClass = !timerClass.isRegistered() && timerClass.init(CString("Test ")) == nullptr;
    }
    void TearDown() override
    {
        UIScale = savedScale;
        BindingTest::TearDown();
        if (ownsTimerClass)
            timerClass.done();
    }

    // Loads the window "w" (400 x 140) with the given containers.
    void loadKnobs(std::vector<Node> containers, std::vector<std::pair<std::string, std::string>> settings = {},
                   std::vector<Node> extra = {})
    {
        Node closer{"ui:window-closer", "window-closer", {}, {}};
        Node opener{"ui:window-opener", "window-opener",
                    {{"timer-tag", "core:timer"}, {"update-fps", "15"}, {"wait-timeout", "5"}}, {}};
        Node sharedData{"ui:window-shared-data", "window-shared-data", {}, {closer, opener}};
        Node global{"ui:global-settings",
                    "global-settings",
                    {{"drag-precision", "0"}, {"mouse-wheel-precision", "0"}, {"shift-key-precision", "0"}}, {}};
        for (auto& s : settings)
            global.attrs.push_back(s);
        Node timer{"core:timer", "core:timer", {}, {}};
        timer.isTemplate = true;
        Node palette{"palette", "palette", {{"file", "../../../Gfx/Palettes/Default.pal"}}, {}};
        std::vector<Node> objects{sharedData, palette, global, timer};
        for (Node& n : extra)
            objects.push_back(n);
        objects.push_back(tmbtest::window("w", 400, 140, std::move(containers)));
        loadEditor(objects);
        shared = at<CWindowSharedData>("ui.window-shared-data");
        ASSERT_NE(shared, nullptr);
        CView* root = at<CView>("ui.w");
        ASSERT_NE(root, nullptr);
        CError* e = root->viewArea->update();
        ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
    }

    CKnob* knob(const std::string& container) { return at<CKnob>("ui.w." + container + ".knob-base"); }
    // The value the knob's binding reads (normalised, current group).
    double value(const std::string& container)
    {
        CKnob* k = knob(container);
        return k->param->getValueInfo(k->element, -1)[0];
    }

    // The cursor in screen coordinates; the window sits at (0, 0), so the
    // first knob's view spans x 10 to 80 and y 20 to 94. Drags start at
    // kStartY and stay inside the view, where the engine leaves the cursor.
    static constexpr double kStartY = 57.0;
    void moveCursor(double y)
    {
        shared->hid.x = shared->hid.frameX = 45.0;
        shared->hid.y = shared->hid.frameY = y;
    }

    CError* send(CObject* k, const char* command, std::vector<std::pair<std::string, std::string>> params = {})
    {
        CEventParams p;
        for (auto& [name, text] : params)
            p.at(CString(name.c_str())).setText(CString(text.c_str()));
        CError* e = k->runEvent(CString(command), p);
        deliver();
        return e;
    }
    // A press at (x, y) of the knob's view, cursor moves by the given vertical
    // steps, and the release.
    void gesture(CKnob* k, double x, double y, std::vector<double> moves,
                 std::vector<std::pair<std::string, std::string>> pressParams = {},
                 std::vector<std::pair<std::string, std::string>> moveParams = {}, bool right = false)
    {
        double cursor = kStartY;
        moveCursor(cursor);
        pressParams.push_back({"x", std::to_string(x)});
        pressParams.push_back({"y", std::to_string(y)});
        EXPECT_EQ(send(k, right ? "mouse-press-r" : "mouse-press", pressParams), nullptr);
        for (double m : moves) {
            cursor += m;
            moveCursor(cursor);
            auto p = moveParams;
            p.push_back({"button", right ? "82" : "76"});
            p.push_back({"x", std::to_string(x)});
            p.push_back({"y", std::to_string(y + (cursor - kStartY))});
            EXPECT_EQ(send(k, "mouse-move", p), nullptr);
        }
        EXPECT_EQ(send(k, right ? "mouse-release-r" : "mouse-release"), nullptr);
    }

    CWindowSharedData* shared = nullptr;
    double savedScale = 1.0;
    bool ownsTimerClass = false;
};

} // namespace tmb::knobtest
