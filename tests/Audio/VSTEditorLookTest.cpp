// The main window as a user sees it in a host's editor (off-screen), in every
// colour scheme at the interface scales 1.0 and 1.25: the window's size
// follows the scale, the knobs show their values in one accent colour, and
// a knob under the pointer reads clearly against its neighbours. Each picture is
// saved in the build folder ("looks/main-window-<scale>-<scheme>.png", the
// hovered knob's in "looks/main-window-hover-...") for a look.

#include "EditorWindowTestSupport.h"

#include "Core/CSharedAttribute.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CUIParamController.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

class EditorLookTest : public EditorWindowTest {
protected:
    void SetUp() override
    {
        EditorWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        mainWindow = editor->editorRoot->findObject(CString("ui.main-window"));
        std::filesystem::create_directories("looks");
        frames(10);
    }

    // The knobs of the main window, in document order.
    static void collectKnobs(CObject* o, std::vector<CKnob*>& out)
    {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            if (auto* k = dynamic_cast<CKnob*>(o->getChild(i)))
                out.push_back(k);
            collectKnobs(o->getChild(i), out);
        }
    }
    // Mean luminance of the knob's cap: a disc of half the cap's radius
    // around the knob's pivot.
    static double capLuminance(const Shot& s, CKnob* k)
    {
        const ViewRect& r = k->viewArea->totalRect;
        const double cx = r.x + r.width * 0.5, cy = r.y + r.height * 0.45, radius = 10 * UIScale;
        double sum = 0;
        int n = 0;
        for (int32_t y = (int32_t)(cy - radius); y <= (int32_t)(cy + radius); ++y)
            for (int32_t x = (int32_t)(cx - radius); x <= (int32_t)(cx + radius); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius && x >= 0 && y >= 0 &&
                    x < s.width && y < s.height) {
                    sum += luminance(s.at(x, y));
                    ++n;
                }
        return n ? sum / n : 0;
    }
    // The commonest clear colour (channels apart by more than 60) on the
    // knob's groove, or 0 when there is none: its value arc.
    static uint32_t arcColour(const Shot& s, CKnob* k)
    {
        const ViewRect& r = k->viewArea->totalRect;
        const double cx = r.x + 35 * UIScale, cy = r.y + 33.3 * UIScale;
        std::map<uint32_t, int> counts;
        for (int32_t y = std::max(0, (int32_t)r.y); y < std::min(s.height, (int32_t)(r.y + r.height)); ++y)
            for (int32_t x = std::max(0, (int32_t)r.x); x < std::min(s.width, (int32_t)(r.x + r.width)); ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / UIScale;
                if (d < 26.5 || d > 28.5)
                    continue;
                const uint32_t p = s.at(x, y);
                const int c[3] = {(int)(p >> 16) & 0xff, (int)(p >> 8) & 0xff, (int)p & 0xff};
                if (std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 60)
                    ++counts[p];
            }
        return commonest(counts);
    }

    CObject* mainWindow = nullptr;
};

TEST_P(EditorLookTest, MainWindowAtItsScaleWithAKnobThatReadsClearlyUnderThePointer)
{
    Shot normal = shoot(renderer()->hwnd);
    EXPECT_EQ(normal.width, (int32_t)std::lround(768 * UIScale));
    EXPECT_EQ(normal.height, (int32_t)std::lround(338 * UIScale));
    save(normal, "looks/main-window");

    std::vector<CKnob*> knobs;
    collectKnobs(mainWindow, knobs);
    ASSERT_GE(knobs.size(), 2u);
    // Every knob turned away from its zero shows its value in one colour,
    // the scheme's accent, whichever section it belongs to.
    std::set<uint32_t> arcs;
    for (CKnob* k : knobs)
        if (std::fabs(k->shownValue - k->arcOrigin()) > 0.1)
            arcs.insert(arcColour(normal, k));
    EXPECT_EQ(arcs.size(), 1u);
    EXPECT_EQ(arcs.count(0u), 0u);

    CKnob* knob = knobs[0];
    ASSERT_EQ(knob->setState(CString("hover"), false), nullptr);
    frames(10);
    Shot hovered = shoot(renderer()->hwnd);
    save(hovered, "looks/main-window-hover");

    // The hovered cap is clearly lighter than it was (a contrast ratio of
    // at least 1.3, where 1.0 is no difference).
    const double before = capLuminance(normal, knob), after = capLuminance(hovered, knob);
    EXPECT_GE((after + 0.05) / (before + 0.05), 1.3) << before << " -> " << after;
    // The other knobs keep their look.
    EXPECT_NEAR(capLuminance(hovered, knobs[1]), capLuminance(normal, knobs[1]), 1e-9);
}

// The meters' level scales read clearly: every label shown whole (not cut by
// a panel), the end labels clear of the panel's caption, and a gap of clear
// background of at least two pixels between a label's figures and its tick.
TEST_P(EditorLookTest, MeterScaleLabelsStandClearOfCaptionsAndTicks)
{
    Shot shot = shoot(renderer()->hwnd);
    for (const char* panel : {"meter-valve", "meter-digital", "meter-out"}) {
        SCOPED_TRACE(panel);
        const std::string base = std::string("ui.main-window.") + panel;
        auto* ruler = dynamic_cast<CRuler*>(editor->editorRoot->findObject(CString((base + ".body.ruler-scale").c_str())));
        auto* caption = dynamic_cast<CView*>(editor->editorRoot->findObject(CString((base + ".caption").c_str())));
        auto* meter = dynamic_cast<CView*>(editor->editorRoot->findObject(CString((base + ".body.meter").c_str())));
        ASSERT_NE(ruler, nullptr);
        ASSERT_NE(caption, nullptr);
        ASSERT_NE(meter, nullptr);
        const ViewRect& cap = caption->viewArea->totalRect;
        int shown = 0;
        for (int32_t i = 0; i < ruler->labelViews.getCount(); ++i) {
            CView* label = ruler->labelViews[i];
            if (label->opacity <= 0.0)
                continue;
            ++shown;
            const ViewRect& r = label->viewArea->totalRect;
            const ViewRect& clip = label->viewArea->clipRect;
            SCOPED_TRACE(label->getAttrString(CString("title")).toUtf8());
            EXPECT_NEAR(clip.x, r.x, 0.5);
            EXPECT_NEAR(clip.width, r.width, 0.5);
            EXPECT_NEAR(clip.y, r.y, 0.5);
            EXPECT_NEAR(clip.height, r.height, 0.5);
            EXPECT_GE(r.y + 0.5, cap.y + cap.height);
            // The label's middle rows, from the scale's edge leftwards: the
            // tick's ink, then clear background, then the figures' ink. Ink
            // is clearly lighter than the darkest pixel of those rows.
            const int32_t cy = (int32_t)(r.y + r.height / 2);
            const int32_t right = (int32_t)std::lround(r.x + r.width + 7 * UIScale);
            const int32_t left = std::max(0, (int32_t)r.x);
            double dark = 1.0;
            for (int32_t x = left; x < right; ++x)
                for (int32_t y = cy - 1; y <= cy + 1; ++y)
                    dark = std::min(dark, luminance(shot.at(x, y)));
            auto ink = [&](int32_t x) {
                for (int32_t y = cy - 1; y <= cy + 1; ++y)
                    if (luminance(shot.at(x, y)) > dark + 0.06)
                        return true;
                return false;
            };
            int32_t x = right - 1;
            while (x >= left && !ink(x))
                --x;
            while (x >= left && ink(x)) // the tick
                --x;
            int32_t gap = 0;
            while (x >= left && !ink(x)) {
                --x;
                ++gap;
            }
            ASSERT_GE(x, left) << "no figures left of the tick";
            EXPECT_GE(gap, 2) << "at x " << x;
        }
        EXPECT_GE(shown, 4);
    }
}

// Each meter's level scale steps evenly from end to end, at every interface
// scale: the values of its shown labels, top to bottom, are all one step
// apart.
TEST_P(EditorLookTest, MeterScalesStepEvenly)
{
    for (const char* panel : {"meter-valve", "meter-digital", "meter-out"}) {
        SCOPED_TRACE(panel);
        auto* ruler = dynamic_cast<CRuler*>(editor->editorRoot->findObject(
            CString((std::string("ui.main-window.") + panel + ".body.ruler-scale").c_str())));
        ASSERT_NE(ruler, nullptr);
        std::vector<std::pair<double, double>> shown; // (top, value)
        for (int32_t i = 0; i < ruler->labelViews.getCount(); ++i) {
            CView* label = ruler->labelViews[i];
            if (label->opacity > 0.0)
                shown.emplace_back(label->viewArea->totalRect.y,
                                   std::stod(label->getAttrString(CString("title")).toUtf8()));
        }
        std::sort(shown.begin(), shown.end());
        ASSERT_GE(shown.size(), 4u);
        std::string values;
        for (auto& [top, value] : shown)
            values += " " + std::to_string((int)value);
        const double step = shown[0].second - shown[1].second;
        EXPECT_GT(step, 0.0) << values;
        for (size_t i = 1; i + 1 < shown.size(); ++i)
            EXPECT_EQ(shown[i].second - shown[i + 1].second, step) << values;
    }
}

// The icons of the top bar read clearly on their faces in both states of
// the A/B switch: each half of the switch (its letter on the half's face),
// undo, the change log and redo. The floor is WCAG's 3:1 for graphics.
TEST_P(EditorLookTest, IconsOfTheTopBarStandOutFromTheirFaces)
{
    constexpr double kFloor = 3.0;
    auto* ab = dynamic_cast<CView*>(mainWindow->findChild(CString("ab")));
    ASSERT_NE(ab, nullptr);
    for (bool b : {false, true}) {
        SCOPED_TRACE(b ? "B" : "A");
        if (b) {
            ASSERT_EQ(ab->setState(CString("b-state"), true), nullptr);
        }
        frames(10);
        Shot shot = shoot(renderer()->hwnd);
        if (b)
            save(shot, "looks/main-window-b");
        const ViewRect& r = ab->viewArea->totalRect;
        EXPECT_GE(inkContrast(shot, r.x, r.y, r.width / 2, r.height), kFloor) << "A half";
        EXPECT_GE(inkContrast(shot, r.x + r.width / 2, r.y, r.width / 2, r.height), kFloor) << "B half";
    }
    // Two changes and an undo: both undo and redo are enabled.
    std::vector<CKnob*> knobs;
    collectKnobs(mainWindow, knobs);
    ASSERT_FALSE(knobs.empty());
    for (double v : {0.3, 0.6}) {
        knobs[0]->engine->beginDrag(2, 0, 1, nullptr);
        knobs[0]->engine->setValue(v);
        knobs[0]->engine->endDrag();
        frames(5);
    }
    CObject* history = mainWindow->findChild(CString("history"));
    ASSERT_NE(history, nullptr);
    CEventParams none;
    ASSERT_EQ(history->runEvent(CString("undo-clicked"), none), nullptr);
    frames(10);
    Shot shot = shoot(renderer()->hwnd);
    save(shot, "looks/main-window-history");
    for (const char* name : {"history.button-undo", "history.button-select", "history.button-redo"}) {
        auto* v = dynamic_cast<CView*>(editor->editorRoot->findObject(CString((std::string("ui.main-window.") + name).c_str())));
        ASSERT_NE(v, nullptr) << name;
        EXPECT_FALSE(v->isDisabledInTreeCached) << name;
        const ViewRect& r = v->viewArea->totalRect;
        EXPECT_GE(inkContrast(shot, r.x, r.y, r.width, r.height), kFloor) << name;
    }
}

// A secondary window's close button: its cross reads on the button's face.
TEST_P(EditorLookTest, CloseIconStandsOutFromItsFace)
{
    CEventParams open;
    open.at(CString("popup-tag")).setString(CString("ui:win-global-settings"));
    ASSERT_EQ(mainWindow->runEvent(CString("popup-toggle"), open), nullptr);
    // The window is the one whose heading names it.
    std::function<CObject*(CObject*)> find = [&](CObject* o) -> CObject* {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            CObject* c = o->getChild(i);
            if (c->getAttrString(CString("name")).equals("heading") &&
                c->getAttrString(CString("title")).equals("GLOBAL PLUG-IN SETTINGS"))
                return o;
            if (CObject* f = find(c))
                return f;
        }
        return nullptr;
    };
    CObject* window = nullptr;
    idleUntil([&] { return (window = find(editor->editorRoot)) != nullptr; });
    ASSERT_NE(window, nullptr);
    PlatformWindow w = windowOf(window);
    ASSERT_NE(w, nullptr);
    auto* close = dynamic_cast<CView*>(window->findChild(CString("close")));
    ASSERT_NE(close, nullptr);
    Shot shot = shoot(w);
    const ViewRect& r = close->viewArea->totalRect;
    EXPECT_GE(inkContrast(shot, r.x, r.y, r.width, r.height), 3.0);
}

// The labels of the top bar's buttons keep clear face on both sides: at
// least 6 pixels at scale 1 between a button's edge and its label's ink, in
// the rows the label stands in.
TEST_P(EditorLookTest, TopBarLabelsKeepAMarginInTheirButtons)
{
    Shot shot = shoot(renderer()->hwnd);
    for (const char* name : {"presets-bar.programs", "presets-bar.presets", "presets-bar.routing", "copy", "reset",
                             "channels"}) {
        SCOPED_TRACE(name);
        auto* v = dynamic_cast<CView*>(editor->editorRoot->findObject(CString((std::string("ui.main-window.") + name).c_str())));
        ASSERT_NE(v, nullptr);
        const ViewRect& r = v->viewArea->totalRect;
        // The face: the commonest colour of the middle rows; ink: a pixel
        // clearly apart from it (a contrast ratio above 1.5). The outline
        // and bevel, 3 pixels at scale 1 from each side, are left out.
        const int32_t top = (int32_t)std::lround(r.y + r.height * 0.3), bottom = (int32_t)std::lround(r.y + r.height * 0.7);
        const int32_t left = (int32_t)std::ceil(r.x + 3 * UIScale), right = (int32_t)(r.x + r.width - 3 * UIScale);
        std::map<uint32_t, int> counts;
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = left; x < right; ++x)
                ++counts[shot.at(x, y)];
        const double lf = luminance(commonest(counts));
        int32_t first = right, last = left - 1;
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = left; x < right; ++x) {
                const double l = luminance(shot.at(x, y));
                if ((std::max(l, lf) + 0.05) / (std::min(l, lf) + 0.05) > 1.5) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        ASSERT_LE(first, last) << "no label";
        EXPECT_GE(first - r.x, 6 * UIScale) << "left";
        EXPECT_GE(r.x + r.width - (last + 1), 6 * UIScale) << "right";
    }
}

// The colour-scheme row marks the scheme in use, and only that one, with a
// check on its swatch: the mark is moved to each button in turn (without
// storing the setting). A swatch without the mark is a plain top-to-bottom
// shading, every row of its middle one colour; the marked swatch's middle
// has its check, 3:1 against the swatch at least (WCAG's floor for graphics).
TEST_P(EditorLookTest, OnlyTheActiveColourSchemeShowsItsCheck)
{
    auto* row = dynamic_cast<CSelector*>(mainWindow->findChild(CString("color-schemes")));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->getButtonCount(), 5);
    // The middle of a swatch: a square of 6 pixels at scale 1 around the
    // centre of its picture (the button's right edge keeps 2 pixels clear).
    auto middle = [&](int32_t i) {
        const ViewRect& r = row->getButton(i)->viewArea->totalRect;
        const double cx = r.x + (r.width - 2 * UIScale) / 2, cy = r.y + r.height / 2;
        return ViewRect{cx - 3 * UIScale, cy - 3 * UIScale, 6 * UIScale, 6 * UIScale};
    };
    auto flat = [](const Shot& s, const ViewRect& m) {
        for (int32_t y = (int32_t)m.y; y < (int32_t)(m.y + m.height); ++y)
            for (int32_t x = (int32_t)m.x + 1; x < (int32_t)(m.x + m.width); ++x)
                if (s.at(x, y) != s.at((int32_t)m.x, y))
                    return false;
        return true;
    };
    for (int32_t active = 0; active < 5; ++active) {
        SCOPED_TRACE("mark on button " + std::to_string(active));
        ASSERT_EQ(row->setAttrInt(CString("active-button"), active, true), nullptr);
        frames(10);
        Shot shot = shoot(renderer()->hwnd);
        if (active == 0)
            save(shot, "looks/main-window-scheme-row");
        for (int32_t i = 0; i < 5; ++i) {
            const ViewRect m = middle(i);
            if (i == active) {
                EXPECT_FALSE(flat(shot, m)) << "no check on the active button";
                EXPECT_GE(inkContrast(shot, m.x - 2 * UIScale, m.y - 2 * UIScale, m.width + 4 * UIScale,
                                      m.height + 4 * UIScale),
                          3.0);
            } else {
                EXPECT_TRUE(flat(shot, m)) << "a mark on button " << i;
            }
        }
    }
}

// The flat-panels setting switches every button to the flat set: a button's
// picture changes clearly, and its label reads as well on the flat face
// (4.5:1, WCAG's floor for text).
TEST_P(EditorLookTest, FlatPanelsGiveTheButtonsTheirFlatFaces)
{
    auto* flat = dynamic_cast<CSharedAttribute*>(editor->editorRoot->findObject(CString("ui.global-data.ui-flat-panels")));
    ASSERT_NE(flat, nullptr);
    auto* reset = dynamic_cast<CView*>(mainWindow->findChild(CString("reset")));
    ASSERT_NE(reset, nullptr);
    const ViewRect& r = reset->viewArea->totalRect;
    Shot shots[2];
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(flat->storeValue(CString(f ? "true" : "false")), nullptr);
        frames(10);
        shots[f] = shoot(renderer()->hwnd);
        EXPECT_GE(inkContrast(shots[f], r.x, r.y, r.width, r.height), 4.5) << (f ? "flat" : "realistic");
    }
    save(shots[1], "looks/main-window-flat");
    ASSERT_EQ(flat->storeValue(CString("false")), nullptr);
    frames(2);
    // A clear change (a channel apart by more than 12) on a fifth of the
    // button's pixels at least: its outline and bevel.
    int changed = 0, all = 0;
    for (int32_t y = (int32_t)r.y; y < (int32_t)(r.y + r.height); ++y)
        for (int32_t x = (int32_t)r.x; x < (int32_t)(r.x + r.width); ++x) {
            const uint32_t a = shots[0].at(x, y), b = shots[1].at(x, y);
            int most = 0;
            for (int shift : {0, 8, 16})
                most = std::max(most, std::abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff)));
            changed += most > 12;
            ++all;
        }
    EXPECT_GE(changed * 5, all) << changed << " of " << all;
}

// The look switches as the main window shows them, each turned off and on
// again while the others stay on (pictures "looks/main-window-<switch>-off"
// and "-on"): the spotlight lights the panel around its point above the
// top bar and nothing far from it; the shadows darken the panel under the
// knobs' caps and nowhere else; the textures lay a grain over the panel,
// fainter without them. The column captions under the light keep their
// contrast.
TEST_P(EditorLookTest, LookSwitchesLayTheirOverlaysOverThePanel)
{
    auto store = [&](const std::string& name, bool on) {
        auto* item = dynamic_cast<CSharedAttribute*>(editor->editorRoot->findObject(CString(("ui.global-data." + name).c_str())));
        ASSERT_NE(item, nullptr) << name;
        ASSERT_EQ(item->storeValue(CString(on ? "true" : "false")), nullptr);
        frames(10);
    };
    // Boxes of the window at scale 1 (left, top, right, bottom).
    struct Box {
        double left, top, right, bottom;
    };
    auto meanLuminance = [](const Shot& s, Box b) {
        double sum = 0;
        int n = 0;
        for (int32_t y = (int32_t)(b.top * UIScale); y < (int32_t)(b.bottom * UIScale); ++y)
            for (int32_t x = (int32_t)(b.left * UIScale); x < (int32_t)(b.right * UIScale); ++x, ++n)
                sum += luminance(s.at(x, y));
        return n ? sum / n : 0.0;
    };
    // Mean luminance step between neighbours in a row: the grain.
    auto roughness = [](const Shot& s, Box b) {
        double sum = 0;
        int n = 0;
        for (int32_t y = (int32_t)(b.top * UIScale); y < (int32_t)(b.bottom * UIScale); ++y)
            for (int32_t x = (int32_t)(b.left * UIScale); x + 1 < (int32_t)(b.right * UIScale); ++x, ++n)
                sum += std::fabs(luminance(s.at(x + 1, y)) - luminance(s.at(x, y)));
        return n ? sum / n : 0.0;
    };
    auto same = [](const Shot& a, const Shot& b, Box box) {
        for (int32_t y = (int32_t)(box.top * UIScale); y < (int32_t)(box.bottom * UIScale); ++y)
            for (int32_t x = (int32_t)(box.left * UIScale); x < (int32_t)(box.right * UIScale); ++x)
                if (a.at(x, y) != b.at(x, y))
                    return false;
        return true;
    };
    auto captionContrast = [&](const Shot& s, const char* name) {
        auto* v = dynamic_cast<CView*>(mainWindow->findChild(CString(name)));
        EXPECT_NE(v, nullptr) << name;
        if (!v)
            return 0.0;
        const ViewRect& r = v->viewArea->totalRect;
        return inkContrast(s, r.x, r.y, r.width, r.height);
    };
    // The empty panel below the light's point, between the top bar and the
    // column titles; the band under the cap of the crossover knob; empty
    // panel under the mix knob.
    const Box nearLight{180, 34, 280, 42}, underCap{58, 120, 70, 126}, plain{512, 218, 572, 250};
    const char* captions[] = {"title-crossover", "title-valve-stage", "title-digital-stage"};
    for (const char* sw : {"ui-spotlight", "ui-shadows", "ui-textures"}) {
        SCOPED_TRACE(sw);
        Shot shots[2];
        for (bool on : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(store(sw, on));
            shots[on] = shoot(renderer()->hwnd);
            save(shots[on], std::string("looks/main-window-") + (sw + 3) + (on ? "-on" : "-off"));
        }
        const std::string name = sw;
        if (name == "ui-spotlight") {
            EXPECT_GE(meanLuminance(shots[1], nearLight), 1.1 * meanLuminance(shots[0], nearLight));
        } else if (name == "ui-shadows") {
            EXPECT_LE(meanLuminance(shots[1], underCap), 0.9 * meanLuminance(shots[0], underCap));
            EXPECT_TRUE(same(shots[0], shots[1], nearLight)) << "shadows away from the knobs";
        } else {
            EXPECT_GE(roughness(shots[1], plain), 2.0 * roughness(shots[0], plain));
            EXPECT_GT(roughness(shots[0], plain), 0.0) << "the fainter grain stays with realistic panels";
        }
        // The captions keep nine tenths of their contrast, and 3:1 at least.
        for (const char* c : captions) {
            EXPECT_GE(captionContrast(shots[1], c), 0.9 * captionContrast(shots[0], c)) << c;
            EXPECT_GE(captionContrast(shots[1], c), 3.0) << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, EditorLookTest,
                         ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Military"}, Look{"1.0", "Default"},
                                           Look{"1.25", "Default"}, Look{"1.0", "Red"}, Look{"1.25", "Red"},
                                           Look{"1.0", "Blue"}, Look{"1.25", "Blue"}, Look{"1.0", "Green"},
                                           Look{"1.25", "Green"}),
                         lookName);
} // namespace
