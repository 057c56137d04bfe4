// Panels of the shipped editor document that only show while the user does
// something, each found by its path in the document and driven on a live
// instance presented as a stereo host presents it: the multichange panel of
// a knob dragged with Alt over two active channel groups, the label of the
// host inputs routed to the selected group, and the hairlines of the
// precision sliders of the global settings window.

#include "EditorUserTestSupport.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamConverter.h"
#include "UI/CValueList.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGroupLabel.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CRuler.h"

#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

using Texts = std::vector<std::string>;

class EditorPanelsTest : public EditorUserTest {
protected:
    void SetUp() override
    {
        EditorUserTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(presentStereo());
    }
    template <class T>
    T* findAs(const std::string& path)
    {
        auto* t = dynamic_cast<T*>(find(path));
        EXPECT_NE(t, nullptr) << path;
        return t;
    }
    CParamBridge* bridge(const char* name) { return findAs<CParamBridge>(std::string("ui.") + name); }
    // Changes one element of a parameter in a group, as a control does.
    void change(const char* bridgeName, int32_t group, int32_t element, double value)
    {
        CParamBridge* b = bridge(bridgeName);
        ASSERT_NE(b, nullptr);
        b->changeValues(group, element, 1, &value, false);
        frames(4);
    }
    // The rows of a multichange panel: group label and value text.
    static std::vector<Texts> rowsOf(CView* panel)
    {
        std::vector<Texts> out;
        CObject* items = panel->findChild(CString("items"));
        for (int32_t i = 0; items && i < items->getChildCount(); ++i) {
            CObject* row = items->getChild(i);
            out.push_back({row->getAttrString(CString("group-name")).toUtf8(),
                           row->getAttrString(CString("value")).toUtf8()});
        }
        return out;
    }
    static std::string title(CObject* view) { return view->getAttrString(CString("title")).toUtf8(); }
};

// ---------------------------------------------------------------------------
// The knob's multichange panel

// With channel B moved into group 2 both groups hold a routed channel. A
// press with Alt on the crossover frequency knob shows its panel above the
// knob with one row per active group (its name and the knob's value there);
// dragging then changes both groups, and the release hides the panel again.
TEST_P(EditorPanelsTest, AltDragShowsEveryActiveGroupsValueAboveTheKnobAndChangesThemAll)
{
    const std::string base = "ui.main-window.xfreq.knob-base";
    auto* knob = findAs<CKnob>(base);
    auto* panel = findAs<CFrame>(base + ".knob-multichange");
    ASSERT_TRUE(knob && panel);
    EXPECT_EQ(panel->getAttrString(CString("image-set")).toUtf8(), "shared::is.multichange");
    EXPECT_EQ(panel->getAttrString(CString("multichange-item-tag")).toUtf8(), "ui:knob-multichange-item");
    EXPECT_NE(findAs<CView>(base + ".knob-multichange.items"), nullptr);
    auto* groups = findAs<CValueList>(base + ".active-audio-groups");
    ASSERT_NE(groups, nullptr);

    ASSERT_NO_FATAL_FAILURE(change("grouping-bridge", 0, 1, 1.0));
    ASSERT_EQ(groups->getCount(), 2);
    // Group 1 (the selected one) at 2.50 kHz, group 2 at its default.
    CParamBridge* freq = bridge("xover-freq-bridge");
    ASSERT_NE(freq, nullptr);
    freq->setText(0, 0, 0, CString("2500"));
    frames(4);
    auto* readout = knobReadout("xfreq");
    ASSERT_NE(readout, nullptr);
    const std::string selected = title(readout);
    EXPECT_EQ(selected, "2.50k");
    EXPECT_EQ(panel->opacity, 0.0) << "the panel shows before any press";

    CWindowRenderer* r = rendererOf(knob);
    ASSERT_TRUE(r && r->hwnd);
    const ViewRect a = knob->viewArea->totalRect;
    const double x = a.x + a.width * 0.5, y = a.y + a.height * 0.45;
    pointer(r->hwnd, PlatformInputKind::PointerMove, x, y, kInputAlt);
    pointer(r->hwnd, PlatformInputKind::ButtonDown, x, y, kInputAlt);
    frames(10);
    EXPECT_EQ(rowsOf(panel), (std::vector<Texts>{{"1", selected}, {"2", "1.00k"}}));
    EXPECT_EQ(panel->opacity, 1.0) << "the show state brings the panel in within 0.2 s";
    // Above the knob, centred on it: 62 pixels up at scale 1, clear of the
    // scale labels round the knob (on in the default settings).
    const ViewRect p = panel->viewArea->totalRect;
    EXPECT_NEAR(p.x + p.width / 2, a.x + a.width / 2, 1.0);
    EXPECT_NEAR(p.y - a.y, -62.0 * UIScale, 1.0);
    EXPECT_GT(p.height, 2 * 16 * UIScale - 1) << "two rows of 16";

    // Up by 40 pixels: both groups change, by the same drag.
    for (int step = 1; step <= 4; ++step)
        pointer(r->hwnd, PlatformInputKind::PointerMove, x, y - 10 * step, kInputAlt | kInputButton1);
    frames(4);
    const std::vector<Texts> dragged = rowsOf(panel);
    ASSERT_EQ(dragged.size(), 2u);
    EXPECT_NE(dragged[0][1], selected);
    EXPECT_NE(dragged[1][1], "1.00k");
    EXPECT_EQ(dragged[0][1], title(readout));
    pointer(r->hwnd, PlatformInputKind::ButtonUp, x, y - 40, kInputAlt | kInputButton1);
    frames(10);
    EXPECT_EQ(panel->opacity, 0.0) << "the release hides the panel";
    CString group2;
    freq->formatPlain(group2, [&] {
        double v[8] = {};
        freq->getNormalizedValues(1, 0, v);
        return freq->toPlainValue(v[0], 0);
    }(), 0, 0);
    EXPECT_EQ(group2.toUtf8(), dragged[1][1]) << "group 2 keeps the value the panel showed";

    // A press without Alt edits the selected group alone and shows nothing.
    pointer(r->hwnd, PlatformInputKind::ButtonDown, x, y, 0);
    frames(10);
    EXPECT_EQ(panel->opacity, 0.0);
    pointer(r->hwnd, PlatformInputKind::ButtonUp, x, y, kInputButton1);
    frames(2);
}

// Every knob of the main window has its panel and its list of active groups.
TEST_P(EditorPanelsTest, EveryKnobNamesAPanelThatExists)
{
    std::vector<CKnob*> knobs;
    std::function<void(CObject*)> collect = [&](CObject* o) {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            if (auto* k = dynamic_cast<CKnob*>(o->getChild(i)))
                knobs.push_back(k);
            collect(o->getChild(i));
        }
    };
    collect(find("ui.main-window"));
    EXPECT_EQ(knobs.size(), 13u);
    for (CKnob* k : knobs) {
        SCOPED_TRACE(k->getFullName().toUtf8());
        EXPECT_NE(dynamic_cast<CFrame*>(k->findObject(k->getAttrString(CString("knob-multichange")))), nullptr);
        EXPECT_NE(dynamic_cast<CValueList*>(k->findObject(k->getAttrString(CString("active-audio-groups")))), nullptr);
    }
}

// ---------------------------------------------------------------------------
// The active-channels label

// In the bottom bar beside the group buttons: the host inputs routed to the
// selected group's channels, each with its channel's letter raised; it
// follows the routing, the grouping and the selected group.
TEST_P(EditorPanelsTest, ActiveChannelsLabelShowsTheInputsRoutedToTheSelectedGroup)
{
    const std::string path = "ui.main-window.group-row.active-channels";
    auto* label = findAs<CGroupLabel>(path);
    ASSERT_NE(label, nullptr);
    EXPECT_NE(findAs<CUIParamConverter>(path + ".audio-routing-labels.show-all-groups"), nullptr);
    EXPECT_NE(findAs<CView>(path + ".auto-scroll-arrow-left"), nullptr);
    EXPECT_NE(findAs<CView>(path + ".auto-scroll-arrow-right"), nullptr);
    EXPECT_EQ(label->getAttrString(CString("hint")).toUtf8(),
              "List of input channels routed to the selected channel group.");

    // Stereo: inputs 1 and 2 feed channels A and B of group 1.
    EXPECT_EQ(title(label), "In 1[SUP]A[/SUP], In 2[SUP]B[/SUP]");
    // Channel B into group 2.
    ASSERT_NO_FATAL_FAILURE(change("grouping-bridge", 0, 1, 1.0));
    EXPECT_EQ(title(label), "In 1[SUP]A[/SUP]");
    // Group 2 selected.
    auto* selector = findAs<CParamGroupSelector>("ui.groupsel");
    ASSERT_NE(selector, nullptr);
    ASSERT_NO_FATAL_FAILURE(change("groupsel-bridge", 0, 0, 1.0));
    EXPECT_EQ(selector->selectedGroup, 1);
    EXPECT_EQ(title(label), "In 2[SUP]B[/SUP]");
    // Input 2 routed nowhere: group 2 has no active channel.
    ASSERT_NO_FATAL_FAILURE(change("in-routing-bridge", 0, 1, 0.0));
    EXPECT_EQ(title(label), "No active channels");
}

// ---------------------------------------------------------------------------
// The hairlines of the precision sliders

// Each slider of the global settings window has one hairlines view, as wide
// as its bar (210 pixels of the 250 at scale 1) and centred on its knob,
// with two vertical rulers that span the groove's height and mark it.
TEST_P(EditorPanelsTest, PrecisionSlidersShowHairlinesCentredOnTheirKnobs)
{
    auto* opener = findAs<CView>("ui.main-window.global-settings-button");
    ASSERT_NE(opener, nullptr);
    click(opener);
    CView* window = openedBy(opener);
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* row;
        const char* surface;
        double value; // the setting's default
    };
    for (const Case& c : {Case{"wheel-precision-row", "wheel-precision", 0.5},
                          Case{"shift-precision-row", "shift-precision", 0.5},
                          Case{"drag-precision-row", "drag-precision", 0.8}}) {
        SCOPED_TRACE(c.surface);
        auto* surface = dynamic_cast<CControlSurfaceBase*>(
            window->findObject(CString((std::string(".") + c.row + "." + c.surface).c_str())));
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->hairlineViews.size(), 1u);
        auto* hairlines = dynamic_cast<CView*>(surface->findChild(CString("hairlines")));
        ASSERT_NE(hairlines, nullptr);
        ASSERT_NE(hairlines->findChild(CString("center")), nullptr);
        const ViewRect& s = surface->viewArea->totalRect;
        const ViewRect& h = hairlines->viewArea->totalRect;
        // The knob of value v sits at 20 + v x 209; the hairlines start half
        // a pixel and half a bar to its left.
        EXPECT_NEAR(h.width, 210.0 * UIScale, 0.5);
        EXPECT_NEAR(h.x - s.x, (20.0 + c.value * 209.0 - 0.5 - 105.0) * UIScale, 1.0);
        for (const char* name : {"ruler1", "ruler2"}) {
            SCOPED_TRACE(name);
            auto* ruler = dynamic_cast<CRuler*>(hairlines->findChild(CString(name)));
            ASSERT_NE(ruler, nullptr);
            EXPECT_TRUE(ruler->isVertical);
            EXPECT_TRUE(ruler->spanFixed);
            EXPECT_NEAR(ruler->scale.start, 0.0, 1e-9);
            EXPECT_NEAR(ruler->scale.end, s.height - 1.0, 1e-9);
            size_t marks = 0;
            for (auto* node = ruler->hairlines.firstNode(); node; node = ruler->hairlines.next(node))
                marks += node->value->size();
            EXPECT_EQ(marks, 3u) << "the top, the middle and the bottom of the groove";
        }
    }
    // The hairlines follow the knob when the setting changes (the setting is
    // the process's: later tests find its default again).
    auto* setting = findAs<CSharedAttribute>("ui.global-data.drag-precision");
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(setting->storeValue(CString("0.2")), nullptr);
    frames(4);
    struct Restore {
        CSharedAttribute* setting;
        ~Restore() { setting->storeValue(CString("0.8")); }
    } restore{setting};
    auto* surface = window->findObject(CString(".drag-precision-row.drag-precision"));
    auto* hairlines = dynamic_cast<CView*>(surface->findChild(CString("hairlines")));
    ASSERT_NE(hairlines, nullptr);
    EXPECT_NEAR(hairlines->viewArea->totalRect.x - static_cast<CView*>(surface)->viewArea->totalRect.x,
                (20.0 + 0.2 * 209.0 - 0.5 - 105.0) * UIScale, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Panels, EditorPanelsTest, ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Blue"}),
                         lookName);

} // namespace
