// The control surface as the global settings window uses it: slider-mode
// surfaces of one layer with one point, bound to an audio parameter or to a
// shared setting, driven by the pointer events the window layer delivers.
// Expected values come from the slider geometry (a 40 x 25 knob on a
// 250 x 25 surface: plot from x 20, 210 wide, knob centre at 20 + x * 209;
// the image set's own size at the scale it was read at is used)
// and the factors of the global settings at precision 0.
// The model's own operations (hit tests, rubber band, point order, layer
// records, commits in runs) are tested on a bare surface.

#include "KnobTestSupport.h"

#include "../AppDataTestSupport.h"
#include "Core/CSharedAttribute.h"
#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"
#include "UI/Controls/CControlSurfaceEvents.h"
#include "UI/Controls/CControlSurfaceLayer.h"

#include <cmath>
#include <fstream>

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// A slider surface with the shipped attributes, 250 x 25 at (x, 20) of the
// window, its layer "group" holding the given parameter child.
Node sliderNode(const std::string& name, int x, Node param, Attrs extra = {})
{
    Node layer{"ui:control-surface-layer",
               "group",
               {{"point-count", "1"}, {"is-balanced", "true"}, {"is-vertical", "false"}, {"is-fixed-x", "false"},
                {"is-fixed-y", "true"}, {"kind", "point"}, {"color", "0"}, {"base-point-num", "1"},
                {"is-editable", "true"}, {"min-distance", "-1"}},
               {param}};
    Node surface{"ui:control-surface",
                 name,
                 {{"placement", "overlay"},
                  {"outer-border", "L" + std::to_string(x) + " T20"},
                  {"width", "250"},
                  {"height", "25"},
                  {"is-slider-mode", "true"},
                  {"update-fps", "15"},
                  {"timer-tag", "core:timer"},
                  {"interface-client", "ui.interface-client"},
                  {"image-set", "shared::is.csurface"},
                  {"is-selection-area-enabled", "true"},
                  {"is-simple-xy-ignore-minmax", "true"},
                  {"segment-underlay-color", "/CSSegmentUnderlay"},
                  {"is-click-through", "false"}},
                 {layer}};
    for (auto& a : extra)
        surface.attrs.push_back(a);
    return surface;
}

// A shared setting "ui.<name>" with its value in the attribute "value".
Node sharedSetting(const std::string& name, const std::string& def)
{
    return Node{"core:shared-attribute",
                name,
                {{"attribute", "value"}, {"data-name", "surface-test-" + name}, {"def-value", def}},
                {}};
}

Node sharedParam(const std::string& setting)
{
    return Node{"ui:ui-param",
                "ui-param-x",
                {{"shared-attribute", "ui." + setting}, {"shared-attribute-value", "{*/ui." + setting + " value}"}},
                {}};
}

class SliderTest : public KnobTest {
protected:
    void loadSlider(Node param, std::vector<Node> extra = {}, Attrs surfaceAttrs = {})
    {
        std::vector<Node> objects = extra;
        objects.push_back(bindtest::uiParamTemplate());
        Node node = sliderNode("slider", 10, std::move(param), surfaceAttrs);
        for (Node& kid : surfaceKids)
            node.kids.push_back(kid);
        loadKnobs({std::move(node)}, {}, objects);
        surface = at<CControlSurface>("ui.w.slider");
        ASSERT_NE(surface, nullptr);
        deliver();
        surface->isDrawable();
    }
    double pointX() { return surface->getPoint({0, 0}) ? surface->getPoint({0, 0})->x : -1.0; }
    // The knob's centre in view pixels.
    double knobX() { return surface->plotLeft + pointX() * (surface->plotWidth - 1.0); }
    double plotWidth() { return surface->plotWidth; }

    // Cursor in screen pixels; the window is at (0, 0), the surface at (10, 20).
    void cursorAt(double viewX)
    {
        shared->hid.x = shared->hid.frameX = 10.0 + viewX;
        shared->hid.y = shared->hid.frameY = 32.0;
    }
    // Press at the knob, horizontal cursor steps, release.
    void drag(std::vector<double> steps, Attrs press = {}, Attrs move = {})
    {
        double x = knobX();
        cursorAt(x);
        press.push_back({"x", std::to_string(x)});
        press.push_back({"y", "12.5"});
        ASSERT_EQ(send(surface, "mouse-press", press), nullptr);
        for (double s : steps) {
            x += s;
            cursorAt(x);
            Attrs p = move;
            p.push_back({"button", "76"});
            p.push_back({"is-button-l", "true"});
            p.push_back({"x", std::to_string(x)});
            p.push_back({"y", "12.5"});
            ASSERT_EQ(send(surface, "mouse-move", p), nullptr);
        }
        ASSERT_EQ(send(surface, "mouse-release", {{"x", std::to_string(x)}, {"y", "12.5"}}), nullptr);
        deliver();
        surface->isDrawable();
    }
    void hoverKnob()
    {
        cursorAt(knobX());
        ASSERT_EQ(send(surface, "mouse-move", {{"x", std::to_string(knobX())}, {"y", "12.5"}}), nullptr);
    }
    // Ends the hold of the parameter's notifications as the unhold timer does.
    void unhold()
    {
        ASSERT_EQ(surface->runEvent(CString("unhold-timer")), nullptr);
        deliver();
        surface->isDrawable();
    }

    CControlSurface* surface = nullptr;
    std::vector<Node> surfaceKids;  // view commands of the surface
    tmbtest::ScopedAppDataFolder appData;
};

} // namespace

TEST_F(SliderTest, LaysTheSliderOutInsideTheView)
{
    loadSlider(sharedParam("wheel"), {sharedSetting("wheel", "0.5")});
    // The knob image's size at the scale the image set was read at (40 x 25
    // at 1.0): the plot is narrowed by half a knob on either side.
    double w = 0.0, h = 0.0;
    surface->getImageSize(200, true, w, h);
    ASSERT_GT(w, 0.0);
    ASSERT_GT(h, 0.0);
    EXPECT_DOUBLE_EQ(surface->plotLeft, w / 2.0);
    EXPECT_DOUBLE_EQ(surface->plotTop, 0.0);
    EXPECT_DOUBLE_EQ(surface->plotWidth, 250.0 - w);
    EXPECT_DOUBLE_EQ(surface->plotHeight, 25.0);
    ASSERT_EQ(surface->pointBoxes.size(), 1u);
    const auto* box = surface->pointBoxes[0];
    EXPECT_DOUBLE_EQ(box->centreX, w / 2.0 + 0.5 * (250.0 - w - 1.0));
    EXPECT_DOUBLE_EQ(box->centreY, 12.5);
    EXPECT_DOUBLE_EQ(box->width, w);
    EXPECT_DOUBLE_EQ(box->height, 0.65 * h);
    EXPECT_EQ(box->colorName.toUtf8(), "CSSliderBar");
    ASSERT_EQ(surface->sliderCount, 1);
    // The bar spans the plot at the caps' height, centred on the knob; its
    // body is clipped between the two caps.
    const auto& bar = surface->sliderRects[0];
    EXPECT_DOUBLE_EQ(bar.left, w / 2.0);
    EXPECT_DOUBLE_EQ(bar.top, 12.5 - h / 2.0);
    EXPECT_DOUBLE_EQ(bar.width, 250.0 - w);
    EXPECT_DOUBLE_EQ(bar.height, h);
    const ViewRect& body = surface->clipRegions[surface->sliderDraw[0].bodyClipSlot]->requested;
    EXPECT_DOUBLE_EQ(body.x - 10.0, w);
    EXPECT_DOUBLE_EQ(body.y - 20.0, 0.0);
    EXPECT_DOUBLE_EQ(body.width, 250.0 - 2.0 * w);
    EXPECT_DOUBLE_EQ(body.height, 25.0);
    // Read-out attributes start as outputs, whatever the document said.
    EXPECT_EQ(surface->getAttrString(CString("curpos-band-sel")).toUtf8(), "-1");
    EXPECT_EQ(surface->getAttrString(CString("curpos-alignment")).toUtf8(), "bottom");
}

// Drags, fine drags and wheel steps on a slider bound to an audio
// parameter, from 0: each gesture is one undo step, named by the parameter.
TEST_F(SliderTest, GesturesMoveTheSliderAsOneUndoStepEach)
{
    // The expected value: pixels moved / plot width, or a fixed value.
    struct Case {
        const char* name;
        std::vector<double> steps;
        Attrs press, move;
        const char* wheel;
        bool wheelFine;
        double pixels;
        double fixed;
    } cases[] = {
        {"drag 21 px", {10, 11}, {}, {}, nullptr, false, 21.0, 0.0},
        {"drag back within a pixel stays", {21, -20.5}, {}, {}, nullptr, false, 21.0, 0.0},
        {"drag past the end", {300}, {}, {}, nullptr, false, 0.0, 1.0},
        {"fine with shift", {30}, {}, {{"is-shift", "true"}}, nullptr, false, 30.0 * kFineFactor, 0.0},
        {"fine with the right button", {30}, {}, {{"is-button-r", "true"}}, nullptr, false, 30.0 * kFineFactor, 0.0},
        {"wheel", {}, {}, {}, "1", false, 0.0, kWheelStep},
        {"wheel fine", {}, {}, {}, "1", true, 0.0, kWheelStep * kFineFactor},
        {"wheel down clamps", {}, {}, {}, "-1", false, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadSlider(bindtest::paramNode("ui-param-x", "drymix-bridge"));
        CUIParam* param = at<CUIParam>("ui.w.slider.group.ui-param-x");
        ASSERT_NE(param, nullptr);
        // Back to 0 as a step of its own, so that a wheel step cannot merge
        // with the previous case's.
        param->resetToDefault(0, true, false, -1, -1);
        deliver();
        surface->isDrawable();
        ASSERT_DOUBLE_EQ(pointX(), 0.0);
        size_t steps = undoTitles().size();
        if (c.wheel) {
            hoverKnob();
            ASSERT_EQ(send(surface, "mouse-wheel",
                           {{"delta", c.wheel}, {"is-shift", c.wheelFine ? "true" : "false"},
                            {"x", std::to_string(knobX())}, {"y", "12.5"}}),
                      nullptr);
        } else {
            drag(c.steps, c.press, c.move);
        }
        unhold();
        const double expected = c.pixels > 0.0 ? c.pixels / plotWidth() : c.fixed;
        EXPECT_NEAR(param->getValueInfo(0, -1)[0], expected, 1e-9);
        EXPECT_NEAR(pointX(), expected, 1e-9);
        std::vector<std::string> titles = undoTitles();
        if (expected == 0.0) {
            EXPECT_EQ(titles.size(), steps);
        } else {
            ASSERT_EQ(titles.size(), steps + 1);
            // One parameter changed: the step is named after it (and its group).
            EXPECT_EQ(titles.back().rfind(param->getBridge()->getVisualName().toUtf8() + " change", 0), 0u)
                << titles.back();
        }
        // The release leaves nothing selected.
        EXPECT_TRUE(surface->selection.empty());
    }
}

TEST_F(SliderTest, DoubleClickResetsToTheDefaultWithoutADrag)
{
    // The release after the double click is an ordinary click's: it runs the
    // surface's release commands.
    surfaceKids.push_back(Node{"ui:view-command", "on-mouse-release",
                                {{"on-event", "mouse-release"}, {"run-event", "ping0"}, {"run-event-target", "ui.probe"}}, {}});
    loadSlider(bindtest::paramNode("ui-param-x", "drymix-bridge"), {Node{"test:target", "probe", {}, {}}});
    CUIParam* param = at<CUIParam>("ui.w.slider.group.ui-param-x");
    drag({42});
    unhold();
    ASSERT_NEAR(pointX(), 42.0 / plotWidth(), 1e-9);
    double x = knobX();
    cursorAt(x);
    ASSERT_EQ(send(surface, "mouse-press", {{"is-double-click", "true"}, {"x", std::to_string(x)}, {"y", "12.5"}}),
              nullptr);
    tmbtest::received.clear();
    ASSERT_EQ(send(surface, "mouse-release", {{"x", std::to_string(x)}, {"y", "12.5"}}), nullptr);
    deliver();
    surface->isDrawable();
    EXPECT_NEAR(param->getValueInfo(0, -1)[0], param->getNormalized(0, 0), 1e-12);
    EXPECT_NEAR(pointX(), param->getNormalized(0, 0), 1e-12);
    EXPECT_FALSE(surface->isButtonDown);
    EXPECT_TRUE(surface->selection.empty());
    // The release tells the window the focus went, then runs the release commands.
    EXPECT_EQ(tmbtest::received, (std::vector<std::string>{"ui.w.window focus-lost", "ui.probe ping0"}));
}

TEST_F(SliderTest, SliderReleasedInTheMiddleOfADragLeavesNoStepOpen)
{
    loadSlider(bindtest::paramNode("ui-param-x", "drymix-bridge"));
    CUIParam* param = at<CUIParam>("ui.w.slider.group.ui-param-x");
    CParamBridge* bridge = param->getBridge();
    const size_t steps = undoTitles().size();
    double x = knobX();
    cursorAt(x);
    ASSERT_EQ(send(surface, "mouse-press", {{"x", std::to_string(x)}, {"y", "12.5"}}), nullptr);
    x += 25;
    cursorAt(x);
    ASSERT_EQ(send(surface, "mouse-move",
                   {{"button", "76"}, {"is-button-l", "true"}, {"x", std::to_string(x)}, {"y", "12.5"}}),
              nullptr);
    ASSERT_TRUE(surface->isButtonDown);
    // The editor closes before the button comes up: the surface and its layers go
    // while the gesture's step is still open.
    surface->sendReleaseChildBridged();
    deliver();
    surface = nullptr;
    EXPECT_EQ(at<CControlSurface>("ui.w.slider"), nullptr);
    EXPECT_EQ(undoTitles().size(), steps);
    // The bridge no longer records into the step that was removed.
    EXPECT_EQ(bridge->undoId, -1);
}

// A slider bound to a shared setting writes the value as a text with four
// decimals; the wheel steps by 0.2 x 0.025^p.
TEST_F(SliderTest, SharedSettingSliderWritesFourDecimalTexts)
{
    loadSlider(sharedParam("drag"), {sharedSetting("drag", "0.5")});
    auto* setting = at<CSharedAttribute>("ui.drag");
    ASSERT_NE(setting, nullptr);
    ASSERT_NEAR(pointX(), 0.5, 1e-12);
    // A tenth of the plot's width.
    drag({plotWidth() / 10.0});
    unhold();
    EXPECT_EQ(setting->getAttrString(CString("value")).toUtf8(), "0.6000");
    EXPECT_NEAR(pointX(), 0.6, 1e-12);
    hoverKnob();
    ASSERT_EQ(send(surface, "mouse-wheel", {{"delta", "-1"}, {"x", std::to_string(knobX())}, {"y", "12.5"}}),
              nullptr);
    unhold();
    EXPECT_EQ(setting->getAttrString(CString("value")).toUtf8(), "0.4000");
    // A double click returns the setting to its default text.
    ASSERT_EQ(setting->setAttr(CString("def-value"), CString("0.8"), true), nullptr);
    double x = knobX();
    ASSERT_EQ(send(surface, "mouse-press", {{"is-double-click", "true"}, {"x", std::to_string(x)}, {"y", "12.5"}}),
              nullptr);
    unhold();
    EXPECT_EQ(setting->getAttrString(CString("value")).toUtf8(), "0.8");
    EXPECT_NEAR(pointX(), 0.8, 1e-12);
}

// A setting whose text is not a number in range lays the knob out on the
// bar (at an end, drawn as out of range when it lies beyond one), never at
// a position made from a NaN or an infinity.
TEST_F(SliderTest, SettingsOutOfRangeOrNoNumbersLayOutOnTheBar)
{
    struct Case {
        const char* text;
        double centre; // of the plot: 0 left, 1 right; -1 either end
        bool inside;
    } cases[] = {{"-7", 0.0, false}, {"7", 1.0, false}, {"nan", -1, false}, {"-inf", -1, false}, {"1e400", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        loadSlider(sharedParam("odd"), {sharedSetting("odd", c.text)});
        ASSERT_EQ(surface->pointBoxes.size(), 1u);
        const auto* box = surface->pointBoxes[0];
        const double left = surface->plotLeft, right = surface->plotLeft + surface->plotWidth - 1.0;
        if (c.centre >= 0.0) {
            EXPECT_DOUBLE_EQ(box->centreX, left + c.centre * (right - left));
            EXPECT_EQ(box->isInside, c.inside);
        } else {
            EXPECT_TRUE(box->centreX == left || box->centreX == right) << box->centreX;
        }
    }
}

// The point-file import reads the whole file before it changes anything: a
// file that cannot be opened or read leaves the layer's parameter as it was
// and reports through "error-csv-load"; a readable one is applied.
TEST_F(SliderTest, PointFileImportAppliesNothingOfAFileThatFailsToRead)
{
    Node xy = sharedParam("points");
    xy.name = "ui-param-xy";
    loadSlider(xy, {sharedSetting("points", "0.5")});
    auto* setting = at<CSharedAttribute>("ui.points");
    ASSERT_NE(setting, nullptr);
    std::string folder = appData.folder;
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    write("long.csv", "100,1\n" + std::string(2 << 20, '7') + "\n");
    write("good.csv", "100,1\n200,2\n");
    for (const char* name : {"missing.csv", "long.csv"}) {
        SCOPED_TRACE(name);
        log.take();
        ASSERT_EQ(send(surface, "perform-csv-load", {{"path", folder + "/"}, {"filename", name}}), nullptr);
        EXPECT_EQ(setting->getAttrString(CString("value")).toUtf8(), "0.5");
        EXPECT_FALSE(log.take().empty());
    }
    ASSERT_EQ(send(surface, "perform-csv-load", {{"path", folder + "/"}, {"filename", "good.csv"}}), nullptr);
    // Without a parameter bridge the frequency itself is written; the first
    // point is the default one at 20.
    EXPECT_EQ(setting->getAttrString(CString("value")).toUtf8(), "20.0000");
}

// The sliders drawn from the shipped image set and palette at 0.0, 0.5 and
// 1.0, selected (pressed) and not; the pictures go to the build folder.
TEST_F(SliderTest, RendersBarAndKnob)
{
    struct Case {
        const char* name;
        const char* value;
        bool pressed;
    } cases[] = {{"SliderRender-0.00", "0", false},
                 {"SliderRender-0.50", "0.5", false},
                 {"SliderRender-1.00", "1", false},
                 {"SliderRender-0.50-pressed", "0.5", true}};
    int32_t pass = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadSlider(sharedParam("look"), {sharedSetting("look", c.value)}, {{"ui-style-shadow-hidden", "false"}});
        if (c.pressed) {
            double x = knobX();
            cursorAt(x);
            ASSERT_EQ(send(surface, "mouse-press", {{"x", std::to_string(x)}, {"y", "12.5"}}), nullptr);
            ASSERT_TRUE(surface->isSelected({0, 0}));
        }
        CLinearBitmap image;
        tmbtest::renderViews(at<CView>("ui.w"), image, ++pass);
        EXPECT_EQ(writeBitmapPngFile(image, CString(tmbtest::rendersPath(std::string(c.name) + ".png").c_str())),
                  nullptr);
        if (c.pressed) {
            ASSERT_EQ(send(surface, "mouse-release", {{"x", std::to_string(knobX())}, {"y", "12.5"}}), nullptr);
        }
    }
}

// ---- the model on a bare surface ---------------------------------------------------------

namespace {

class BareSurface : public ::testing::Test {
protected:
    using Ref = CControlSurfaceStructs::ControlPointRef;
    CControlSurfaceStructs::ControlPointBox* box(Ref ref, double cx, double cy, double w, double h)
    {
        auto* b = new CControlSurfaceStructs::ControlPointBox();
        b->ref = ref;
        b->centreX = cx;
        b->centreY = cy;
        b->left = cx - w / 2.0;
        b->top = cy - h / 2.0;
        b->width = w;
        b->height = h;
        b->pixelX = (int32_t)std::lround(cx);
        s.pointBoxes.push_back(b);
        return b;
    }
    int32_t layerWith(int32_t count, bool editable = true)
    {
        int32_t l = s.addLayer(CString("layer"));
        s.layers[(size_t)l]->pointCount = count;
        s.layers[(size_t)l]->isEditable = editable;
        return l;
    }
    CControlSurface s;
};

} // namespace

TEST_F(BareSurface, PointRecordsGrowWithTemplateCopies)
{
    int32_t l = layerWith(0);
    auto* d = s.layers[(size_t)l];
    d->templatePoint.colorIndex = 7;
    d->points.resize(2);
    EXPECT_EQ(s.getPoint({l, 0}), nullptr); // a count of 0 names no point
    ASSERT_NE(d->pointAt(5), nullptr);
    ASSERT_EQ(d->points.size(), 6u);
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(d->points[i].colorIndex, 7);
    EXPECT_EQ(d->points[0].colorIndex, 0);
    EXPECT_EQ(d->pointAt(-1), nullptr);
    EXPECT_EQ(s.getPoint({l, -1}), nullptr);
    EXPECT_EQ(s.getPoint({-1, 0}), nullptr);
    EXPECT_EQ(s.getPoint({3, 0}), nullptr);
    d->pointCount = 3;
    EXPECT_EQ(s.getPoint({l, 2}), &d->points[2]);
    EXPECT_EQ(s.getPoint({l, 3}), nullptr);
}

TEST_F(BareSurface, LayersAreFoundByNameFirstWins)
{
    EXPECT_EQ(s.findLayerByName(CString("group")), -1);
    s.addLayer(CString("other"));
    s.addLayer(CString("group"));
    s.addLayer(CString("group"));
    EXPECT_EQ(s.findLayerByName(CString("group")), 1);
    CString wide("group");
    wide.makeWide();
    EXPECT_EQ(s.findLayerByName(wide), 1);
}

TEST_F(BareSurface, HitTestsAsTables)
{
    int32_t l = layerWith(3);
    box({l, 0}, 50, 50, 20, 20);
    box({l, 1}, 52, 50, 20, 20); // overlaps, drawn later
    box({l, 2}, 150, 50, 20, 20);
    struct Case {
        double x, y;
        bool xOnly;
        int32_t expected;
    } cases[] = {
        {51, 50, false, 1},  // equally near both: the topmost wins
        {45, 50, false, 0},  // nearer the first
        {100, 50, false, -1},
        {100, 500, true, 1}, // x only: nearest in x, outside every box
        {140, 0, true, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.hitTestPoint(c.x, c.y, false, c.xOnly), c.expected) << c.x << "," << c.y;
    s.layers[(size_t)l]->isEditable = false;
    EXPECT_EQ(s.hitTestPoint(51, 50, true, false), -1);
    EXPECT_EQ(s.hitTestPoint(51, 50, false, false), 1);
}

TEST_F(BareSurface, RubberBandWidensByAMarginOnlyWhenNotEmpty)
{
    s.selectionArea[0] = 10;
    s.selectionArea[1] = 10;
    s.selectionArea[2] = 1;
    s.selectionArea[3] = 1;
    EXPECT_TRUE(s.isInSelectionArea(3, 3));
    EXPECT_TRUE(s.isInSelectionArea(17.9, 17.9));
    EXPECT_FALSE(s.isInSelectionArea(18, 18));
    s.selectionArea[2] = 0;
    EXPECT_FALSE(s.isInSelectionArea(10, 10.5));
    EXPECT_FALSE(s.isInSelectionArea(3, 3));
}

TEST_F(BareSurface, SortedLayersOrderByPositionStably)
{
    int32_t l = layerWith(3);
    auto* d = s.layers[(size_t)l];
    d->pointAt(0)->x = 0.5;
    d->pointAt(1)->x = 0.2;
    d->pointAt(2)->x = 0.5;
    s.sortLayerPoints(l);
    EXPECT_EQ(d->sortedOrder, (std::vector<int32_t>{0, 1, 2}));
    s.setLayerSorted(l, true);
    EXPECT_EQ(d->sortedOrder, (std::vector<int32_t>{1, 0, 2}));
    d->pointAt(0)->y = 0.9;
    s.setLayerVertical(l, true);
    EXPECT_EQ(d->sortedOrder, (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(BareSurface, SelectionSkipsHiddenAndMissingPointsAndEmptyMeansAll)
{
    int32_t a = layerWith(3);
    int32_t b = layerWith(3);
    s.layers[(size_t)b]->isPointsHidden = true;
    CUIParam y;
    s.layers[(size_t)a]->paramY = &y;
    EXPECT_TRUE(s.isElementSelected(&y, 1));
    s.addToSelection({b, 0}, true);
    s.addToSelection({a, 3}, true);
    EXPECT_TRUE(s.selection.empty());
    s.addToSelection({a, 2}, true);
    s.addToSelection({a, 2}, false);
    EXPECT_EQ(s.selection.size(), 1u);
    EXPECT_TRUE(s.groupSelection.empty());
    EXPECT_TRUE(s.isElementSelected(&y, 2));
    EXPECT_FALSE(s.isElementSelected(&y, 1));
    s.layers[(size_t)a]->paramY = nullptr;
}

TEST_F(BareSurface, SelectionIsKeptPerGroupKey)
{
    int32_t l = layerWith(3);
    s.addToSelection({l, 1}, true);
    s.groupKey = CString("Group=0,Bridge=b");
    s.storeGroupSelection();
    EXPECT_TRUE(s.selection.empty());
    s.addToSelection({l, 2}, false);
    s.groupKey = CString("");
    s.storeGroupSelection();
    ASSERT_EQ(s.selection.size(), 1u);
    EXPECT_EQ(s.selection[0].point, 1);
    EXPECT_EQ(s.groupSelection.size(), 1u);
    // Back to the first key after its point is gone: filtered out.
    s.layers[(size_t)l]->pointCount = 2;
    s.groupKey = CString("Group=0,Bridge=b");
    s.storeGroupSelection();
    EXPECT_TRUE(s.selection.empty());
}

TEST_F(BareSurface, TouchedPointsOfALayerMarkedWholeAddNothing)
{
    int32_t l = layerWith(5);
    s.touchedLayers.insert(l);
    s.markLayerTouched({l, 2});
    EXPECT_TRUE(s.touchedPoints.empty());
    s.touchedLayers.clear();
    s.markLayerTouched({l, 3});
    s.markLayerTouched({l, 3});
    EXPECT_EQ(s.touchedPoints[l], (std::set<int32_t>{3}));
    // A commit without parameters writes nothing and empties the marks.
    s.pendingChanges.push_back({0.3, 0.0, true, false, {l, 9}});
    EXPECT_EQ(s.commitPointChanges(), nullptr);
    EXPECT_TRUE(s.touchedPoints.empty());
    EXPECT_TRUE(s.pendingChanges.empty());
}

TEST_F(BareSurface, DraggedPointsKeepTheirNeighboursDistanceAndThePlane)
{
    int32_t l = layerWith(3);
    auto* d = s.layers[(size_t)l];
    d->pointAt(0)->x = 0.3;
    d->pointAt(2)->x = 0.6;
    d->minDistance = 0.1;
    struct Case {
        double wanted, expected;
    } cases[] = {{0.0, 0.4}, {0.45, 0.45}, {0.9, 0.5}, {-3.0, 0.4}};
    for (const Case& c : cases)
        EXPECT_NEAR(s.limitAlongAxis({l, 1}, false, c.wanted), c.expected, 1e-12) << c.wanted;
    // Without a distance only the plane holds; y of a horizontal layer has
    // no neighbour rule.
    d->minDistance = -1.0;
    EXPECT_DOUBLE_EQ(s.limitAlongAxis({l, 1}, false, 0.9), 0.9);
    EXPECT_DOUBLE_EQ(s.limitAlongAxis({l, 1}, false, 1.7), 1.0);
    d->minDistance = 0.1;
    EXPECT_DOUBLE_EQ(s.limitAlongAxis({l, 1}, true, 0.95), 0.95);
}
