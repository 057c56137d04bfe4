#include "KnobTestSupport.h"

#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

// The knob view is 70 x 74 at scale 1: centre (35, 33.3), inner radius 18.9,
// outer radius 30.8.
constexpr double kCx = 35.0, kCy = 33.3;

// A point at a fraction a of a turn (0 left, 0.25 up, 0.5 right, 0.75 down)
// and a distance r from the centre.
void pointAt(double a, double r, double& x, double& y)
{
    double angle = (a - 0.5) * 2.0 * std::numbers::pi;
    x = kCx + r * std::cos(angle);
    y = kCy + r * std::sin(angle);
}

// The zone positions (0 at the zone's start, 1 at its end) of the pixels of
// clear colour (channels apart by more than 60) on the groove: the ring 26.5
// to 28.5 pixels (at 1.0) from the pivot (35, 33.3) of the strip, leaving out
// the bottom of the dead zone, where the swatch mark lies. The strip's
// 74-pixel frame gives its scale.
std::vector<double> valueArcPixels(CLinearBitmap& image, CKnob& k)
{
    const ViewRect& r = k.viewArea->totalRect;
    const double s = k.imageSet->getImage(0)->getLayer(0)->width / 74.0;
    const double cx = r.x + 35 * s, cy = r.y + 33.3 * s;
    std::vector<double> out;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / s;
            if (d < 26.5 || d > 28.5 || (y > cy && std::fabs(x + 0.5 - cx) < 8 * s))
                continue;
            const uint8_t* p = image.pixelAt(x, y);
            if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60) {
                // The angle as the knob measures it: 0 left, 0.25 up.
                double turn = std::atan2(y + 0.5 - cy, x + 0.5 - cx) / (2 * std::numbers::pi) + 0.5;
                double u = turn - 0.89;
                if (u < -0.2)
                    u += 1.0;
                out.push_back(u / 0.71);
            }
        }
    return out;
}

class KnobGestureTest : public KnobTest {};

} // namespace

TEST_F(KnobGestureTest, GeometryZoneMappingAndFramesAsTables)
{
    loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10)});
    CKnob* k = knob("dry");
    ASSERT_NE(k, nullptr);
    EXPECT_DOUBLE_EQ(k->centerX, 35.0);
    EXPECT_NEAR(k->centerY, 33.3, 1e-12);
    EXPECT_NEAR(k->innerRadius, 18.9, 1e-12);
    EXPECT_NEAR(k->outerRadius, 30.8, 1e-12);

    // The zone runs clockwise from 0.89 (value 0) through left to 0.60
    // (value 1), 0.71 turns long; the dead zone snaps to the nearer end.
    struct ZoneCase {
        double turn, expected;
    } zones[] = {
        {0.25, 0.36 / 0.71}, // up
        {0.0, 0.11 / 0.71},  // left
        {0.5, 0.61 / 0.71},  // right
        {0.75, 0.0},         // down: past the dead zone's middle 0.745
        {0.7, 1.0},          // slightly right of down
        {0.89, 0.0},         // the zone's start
        {0.95, 0.06 / 0.71},
    };
    for (const ZoneCase& c : zones) {
        double x, y;
        pointAt(c.turn, 25.0, x, y);
        EXPECT_NEAR(k->zoneValue(x, y), c.expected, 1e-9) << "turn " << c.turn;
    }
    // The zone's end belongs to the zone and gives 1.
    double x, y;
    pointAt(0.60, 25.0, x, y);
    EXPECT_NEAR(k->zoneValue(x, y), 1.0, 1e-9);

    // Frames of the 85-frame strip (0 to 84), halves away from zero.
    k->firstFrame = 0;
    k->lastFrame = 84;
    struct FrameCase {
        double value;
        int32_t frame;
    } frames[] = {{0.25, 21}, {0.5, 42}, {1.0, 84}, {1.5, 84}, {-0.2, 0}, {0.005, 0}, {0.006, 1}};
    for (const FrameCase& c : frames)
        EXPECT_EQ(k->frameIndex(c.value), c.frame) << c.value;
    k->lastFrame = -1;
    EXPECT_EQ(k->frameIndex(0.5), -1);
}

// Each gesture from the start value 0 (Dry Mix at 0 %), as the window layer
// delivers it; one undo step each.
TEST_F(KnobGestureTest, GesturesGiveExactValuesAsOneUndoStepEach)
{
    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        bool radial;
        double turn, radius;     // press point
        std::vector<double> moves; // cursor steps, downward positive
        Params press, move;
        const char* wheel;       // a wheel delta instead of a drag
        bool wheelFine;
        double expected;
    } cases[] = {
        {"linear up 4", false, 0.25, 5, {-1, -3}, {}, {}, nullptr, false, 4 * kDragFactor},
        {"outer ring drags linearly", false, 0.25, 25, {-4}, {}, {}, nullptr, false, 4 * kDragFactor},
        {"down past the end", false, 0.25, 5, {5}, {}, {}, nullptr, false, 0.0},
        {"fine with Shift", false, 0.25, 5, {-3}, {}, {{"is-shift", "true"}}, nullptr, false,
         3 * kFineFactor * kDragFactor},
        {"fine with both buttons", false, 0.25, 5, {-3}, {}, {{"is-button-r", "true"}}, nullptr, false,
         3 * kFineFactor * kDragFactor},
        {"radial up", true, 0.25, 25, {}, {}, {}, nullptr, false, 0.36 / 0.71},
        {"radial left", true, 0.0, 25, {}, {}, {}, nullptr, false, 0.11 / 0.71},
        {"radial inner zone drags", true, 0.25, 5, {-2}, {}, {}, nullptr, false, 2 * kDragFactor},
        {"wheel", false, 0, 0, {}, {}, {}, "1", false, kWheelStep},
        {"wheel fine", false, 0, 0, {}, {}, {}, "1", true, kWheelStep * kFineFactor},
        {"wheel down clamps", false, 0, 0, {}, {}, {}, "-1", false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10)},
                  {{"radial-knob-mode", c.radial ? "true" : "false"}});
        CKnob* k = knob("dry");
        ASSERT_NE(k, nullptr);
        // The instance outlives the editor: back to 0 % first.
        k->engine->resetToDefault(0, 1);
        deliver();
        ASSERT_DOUBLE_EQ(value("dry"), 0.0);
        size_t steps = undoTitles().size();
        if (c.wheel) {
            EXPECT_EQ(send(k, "mouse-wheel", {{"delta", c.wheel}, {"is-shift", c.wheelFine ? "true" : "false"}}),
                      nullptr);
        } else {
            double x, y;
            pointAt(c.turn, c.radius, x, y);
            gesture(k, x, y, c.moves, c.press, c.move);
        }
        EXPECT_NEAR(value("dry"), c.expected, 1e-9);
        EXPECT_NEAR(k->shownValue, c.expected, 1e-9);
        // The instance holds the plain value.
        EXPECT_NEAR(audioValue("plugin.modMain.modPelmora.drymix", 0, 0),
                    k->param->getBridge()->toPlainValue(c.expected, 0), 1e-12);
        std::vector<std::string> titles = undoTitles();
        if (c.expected == 0.0) {
            EXPECT_EQ(titles.size(), steps); // nothing changed, no step
        } else {
            ASSERT_EQ(titles.size(), steps + 1);
            EXPECT_EQ(titles.back(), "Dry Mix change (1)");
        }
        EXPECT_EQ(k->dragMode, 0);
    }
}

TEST_F(KnobGestureTest, DoubleClickResetsWithoutDragAndPressesOutsideDoNothing)
{
    loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10)});
    CKnob* k = knob("dry");
    gesture(k, kCx, kCy, {-6});
    ASSERT_NEAR(value("dry"), 6 * kDragFactor, 1e-9);
    size_t steps = undoTitles().size();

    // On the outer circle exactly: no zone, nothing starts.
    EXPECT_EQ(send(k, "mouse-press", {{"x", std::to_string(kCx)}, {"y", std::to_string(kCy - 30.8)}}), nullptr);
    EXPECT_EQ(k->dragMode, 0);
    // Forwarded by a level meter: a linear drag wherever it lies.
    EXPECT_EQ(send(k, "mouse-press", {{"x", "0"}, {"y", "0"}, {"is-from-level-meter", "true"}}), nullptr);
    EXPECT_EQ(k->dragMode, 1);
    EXPECT_EQ(send(k, "mouse-release"), nullptr);
    EXPECT_EQ(undoTitles().size(), steps);

    EXPECT_EQ(send(k, "mouse-press", {{"x", std::to_string(kCx)}, {"y", std::to_string(kCy)},
                                      {"is-double-click", "true"}}),
              nullptr);
    EXPECT_EQ(k->dragMode, 0);
    EXPECT_EQ(send(k, "mouse-release"), nullptr);
    EXPECT_DOUBLE_EQ(value("dry"), 0.0);
    EXPECT_EQ(undoTitles().size(), steps + 1);
}

TEST_F(KnobGestureTest, DragReanchorsAtTheTopAndAbsorbsWithoutReanchoring)
{
    loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10)});
    CKnob* k = knob("dry");
    moveCursor(kStartY);
    ASSERT_EQ(send(k, "mouse-press", {{"x", std::to_string(kCx)}, {"y", std::to_string(kCy)}}), nullptr);
    auto moveTo = [&](double up) {
        moveCursor(kStartY - up);
        EXPECT_EQ(send(k, "mouse-move", {{"button", "76"}}), nullptr);
        return value("dry");
    };
    // 20 px up reach 1; the step to 21 px passes the end and anchors the
    // drag there, so the 14 px beyond are absorbed and the first 2 px back
    // down lower the value at once.
    EXPECT_DOUBLE_EQ(moveTo(20), 1.0);
    EXPECT_DOUBLE_EQ(moveTo(21), 1.0);
    EXPECT_DOUBLE_EQ(moveTo(35), 1.0);
    EXPECT_NEAR(moveTo(33), 1.0 - kDragFactor, 1e-9);
    ASSERT_EQ(send(k, "mouse-release"), nullptr);

    // The engine without re-anchoring (as a linked knob drags): the movement
    // past the end has to be undone first.
    CUIParamController* engine = k->engine;
    ASSERT_NE(engine, nullptr);
    engine->resetToDefault(0, 1);
    moveCursor(kStartY);
    engine->beginDrag(1, 0, 1, nullptr);
    for (double up : {20.0, 21.0, 35.0, 33.0}) {
        moveCursor(kStartY - up);
        engine->drag(false, false, false);
        deliver();
        EXPECT_DOUBLE_EQ(value("dry"), 1.0) << up;
    }
    engine->endDrag();
}

TEST_F(KnobGestureTest, DiscreteParametersRoundDragsAndStepByOneUnit)
{
    // Oversampling: plain 0 to 4 (Auto, 1x, 2x, 4x, 8x), default 1.
    Node bridge{"ui:param-bridge", "os-bridge",
                {{"interface-client", "ui.interface-client"}, {"param", "plugin.modMain.oversampling"}}, {}};
    loadKnobs({knobContainer("os", "os-bridge", 0, 10)}, {}, {bridge});
    CKnob* k = knob("os");
    ASSERT_NE(k, nullptr);
    ASSERT_DOUBLE_EQ(value("os"), 0.25);
    // 6 px up would be 0.55 (plain 2.2): the drag sends plain 2.
    gesture(k, kCx, kCy, {-6});
    EXPECT_DOUBLE_EQ(value("os"), 0.5);
    struct WheelCase {
        const char* delta;
        double expected;
    } wheels[] = {{"1", 0.75}, {"1", 1.0}, {"1", 1.0}, {"-1", 0.75}, {"0", 0.5}, {"0.005", 0.25}};
    for (const WheelCase& c : wheels) {
        EXPECT_EQ(send(k, "mouse-wheel", {{"delta", c.delta}}), nullptr);
        EXPECT_DOUBLE_EQ(value("os"), c.expected) << c.delta;
    }
    EXPECT_DOUBLE_EQ(audioValue("plugin.modMain.oversampling", 0, 0), 1.0);
}

TEST_F(KnobGestureTest, LinkedKnobsFollowTheRightButtonAndCtrl)
{
    // The two bands of the valve gain: high (element 1) and low (element 0)
    // name each other.
    auto load = [&](const char* inversed) {
        loadKnobs({knobContainer("phi", "valve-pregain-bridge", 1, 10, {{"linked-knob", "^plo"},
                                                                        {"is-link-inversed", inversed}}),
                   knobContainer("plo", "valve-pregain-bridge", 0, 100, {{"linked-knob", "^phi"}})});
    };
    struct Case {
        const char* name;
        const char* inversed;
        bool right;
        const char* ctrl;
        double hiStep, loStep; // in drag units of 4 px up
    } cases[] = {
        {"left alone", "false", false, "false", 1, 0},
        {"left with Ctrl", "false", false, "true", 1, 1},
        {"right", "false", true, "false", 1, 1},
        {"right with Ctrl inverts", "false", true, "true", 1, -1},
        {"inversed right inverts", "true", true, "false", 1, -1},
        {"inversed right with Ctrl", "true", true, "true", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.inversed);
        CKnob* hi = knob("phi");
        CKnob* lo = knob("plo");
        ASSERT_NE(hi, nullptr);
        hi->engine->resetToDefault(1, 1);
        lo->engine->resetToDefault(0, 1);
        deliver();
        double hi0 = value("phi"), lo0 = value("plo");
        size_t steps = undoTitles().size();
        gesture(hi, kCx, kCy, {-4}, {{"is-ctrl", c.ctrl}}, {{"is-ctrl", c.ctrl}}, c.right);
        EXPECT_NEAR(value("phi") - hi0, c.hiStep * 4 * kDragFactor, 1e-9);
        EXPECT_NEAR(value("plo") - lo0, c.loStep * 4 * kDragFactor, 1e-9);
        // Both bands of one parameter change in one step.
        EXPECT_EQ(undoTitles().size(), steps + 1);
        EXPECT_EQ(lo->dragMode, 0);
    }

    // Ctrl with the wheel steps the linked knob's own element too; a
    // double-click with the right button resets both.
    load("false");
    CKnob* hi = knob("phi");
    double lo0 = value("plo");
    EXPECT_EQ(send(hi, "mouse-wheel", {{"delta", "1"}, {"is-ctrl", "true"}}), nullptr);
    EXPECT_NEAR(value("plo") - lo0, kWheelStep, 1e-9);
    EXPECT_EQ(send(hi, "mouse-press-r", {{"x", std::to_string(kCx)}, {"y", std::to_string(kCy)},
                                         {"is-double-click", "true"}}),
              nullptr);
    EXPECT_EQ(send(hi, "mouse-release-r"), nullptr);
    // Both back at 0 dB, 12 / 60 of the range from -12 to 48 dB.
    EXPECT_NEAR(value("plo"), 0.2, 1e-12);
    EXPECT_NEAR(value("phi"), 0.2, 1e-12);
}

TEST_F(KnobGestureTest, LinkedNamesSkipTheKnobItselfAndEmptyNames)
{
    loadKnobs({knobContainer("a", "valve-pregain-bridge", 1, 10, {{"linked-knob", " ^a  ^b ^c "}}),
               knobContainer("b", "valve-pregain-bridge", 0, 100),
               knobContainer("c", "outgain-bridge", 0, 200)});
    CKnob* a = knob("a");
    a->updateLinkedKnobs();
    ASSERT_EQ(a->linkedKnobs.getCount(), 2);
    EXPECT_EQ(a->linkedKnobs[0]->resolve(), knob("b"));
    EXPECT_EQ(a->linkedKnobs[1]->resolve(), knob("c"));
}

TEST_F(KnobGestureTest, ElementAndActivityDecideTheDisabledState)
{
    loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10)});
    CKnob* k = knob("dry");
    EXPECT_FALSE(k->isDisabled);
    ASSERT_EQ(k->setAttr(CString("element"), CString("-1"), true), nullptr);
    EXPECT_TRUE(k->isDisabled);
    // Disabled: the wheel changes nothing.
    EXPECT_EQ(send(k, "mouse-wheel", {{"delta", "1"}}), nullptr);
    ASSERT_EQ(k->setAttr(CString("element"), CString("0"), true), nullptr);
    EXPECT_FALSE(k->isDisabled);
    EXPECT_DOUBLE_EQ(value("dry"), 0.0);
}

TEST_F(KnobGestureTest, UpdateTimerHoldsDragValuesUntilItsTick)
{
    loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10)});
    CKnob* k = knob("dry");
    CUIParamController* engine = k->engine;
    CError* e = engine->setAttr(CString("update-fps"), CString("15"), true);
    ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
    ASSERT_NE(engine->updateTimer, nullptr);
    CObject* timer = engine->findChild(CString("update-timer"));
    ASSERT_EQ(timer, engine->updateTimer);
    ASSERT_EQ(engine->setAttr(CString("update-fps"), CString("30"), true), nullptr);
    EXPECT_EQ(timer->getAttrInt(CString("fps")), 30);

    moveCursor(kStartY);
    ASSERT_EQ(send(k, "mouse-press", {{"x", std::to_string(kCx)}, {"y", std::to_string(kCy)}}), nullptr);
    moveCursor(kStartY - 4);
    ASSERT_EQ(send(k, "mouse-move", {{"button", "76"}}), nullptr);
    EXPECT_DOUBLE_EQ(value("dry"), 0.0); // held back
    ASSERT_EQ(timer->sendEvent(CString("tick"), false), nullptr);
    deliver();
    EXPECT_NEAR(value("dry"), 4 * kDragFactor, 1e-9);
    moveCursor(kStartY - 6);
    ASSERT_EQ(send(k, "mouse-move", {{"button", "76"}}), nullptr);
    // The release applies what is pending before the step closes.
    ASSERT_EQ(send(k, "mouse-release"), nullptr);
    EXPECT_NEAR(value("dry"), 6 * kDragFactor, 1e-9);
    EXPECT_EQ(undoTitles().size(), 1u);

    ASSERT_EQ(engine->setAttr(CString("update-fps"), CString("0"), true), nullptr);
    EXPECT_EQ(engine->updateTimer, nullptr);
    deliver();
    EXPECT_EQ(engine->findChild(CString("update-timer")), nullptr);
}

TEST(CUIParamControllerGroups, GroupListValuesAsATable)
{
    struct Case {
        const char* value;
        bool parsed;
        const char* label;
        int32_t group;
    } cases[] = {
        {"Main;3", true, "Main", 2}, {"Main;;3", true, "Main", 2}, {"Main;x", true, "Main", -1},
        {"Main", false, "", 0},      {"A;B;3", false, "", 0},      {"Main;", true, "Main", -1},
    };
    for (const Case& c : cases) {
        CString label;
        int32_t group = 0;
        EXPECT_EQ(CUIParamController::parseGroupValue(CString(c.value), label, group), c.parsed) << c.value;
        if (c.parsed) {
            EXPECT_EQ(label.toUtf8(), c.label) << c.value;
            EXPECT_EQ(group, c.group) << c.value;
        }
    }
}

// The knob drawn from the shipped film strip and palette at 0, 0.5 and 1:
// frames 0, 42 and 84 in the knob, indicator and swatch colours.
TEST_F(KnobGestureTest, RendersTheFilmStripFrameOfItsValue)
{
    struct Case {
        const char* name;
        double value;
    } cases[] = {{"KnobRender-0.00", 0.0}, {"KnobRender-0.50", 0.5}, {"KnobRender-1.00", 1.0}};
    std::vector<int> coloured;
    int32_t pass = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10,
                                 {{"image-set", "shared::is.knob"}, {"color", "Knob"}, {"color-index", "1"}})});
        CKnob* k = knob("dry");
        ASSERT_NE(k, nullptr);
        k->engine->beginDrag(2, 0, 1, nullptr);
        k->engine->setValue(c.value);
        k->engine->endDrag();
        deliver();
        ASSERT_DOUBLE_EQ(k->shownValue, c.value);
        EXPECT_EQ(k->frameIndex(c.value), (int32_t)std::lround(84 * c.value));
        CLinearBitmap image;
        tmbtest::renderViews(at<CView>("ui.w"), image, ++pass);
        EXPECT_EQ(writeBitmapPngFile(image, CString(tmbtest::rendersPath(std::string(c.name) + ".png").c_str())),
                  nullptr);
        tmbtest::expectGoldenText(tmbtest::describeImage(image), std::string(c.name) + ".txt");
        coloured.push_back((int)valueArcPixels(image, *k).size());
    }
    // The value arc lies on the neutral groove in a colour of its own: none
    // of it at zero, more of it the further the knob is turned.
    EXPECT_EQ(coloured[0], 0);
    EXPECT_GT(coloured[1], 40);
    EXPECT_GT(coloured[2], coloured[1] * 3 / 2);
}

// A knob built without labels, swatch or multichange panel takes the hover
// look and writes nothing to the log while the mouse comes and goes.
TEST_F(KnobGestureTest, HoverWithoutOptionalPartsLogsNothing)
{
    loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10)});
    CKnob* k = knob("dry");
    log.take();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(k, "mouse-enter"), nullptr);
        EXPECT_TRUE(k->isStateSet(CString("hover")));
        EXPECT_EQ(send(k, "mouse-exit"), nullptr);
        EXPECT_FALSE(k->isStateSet(CString("hover")));
    }
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

// The value arc runs from the parameter's zero to the value: from the start
// of the range for a range that starts at zero or above, from 0 dB for a gain
// that spans it (a third of the way round for -12 to +48 dB, halfway for -16
// to +16 dB), and nothing at all while the value sits on its zero.
TEST_F(KnobGestureTest, ValueArcRunsFromTheParametersZero)
{
    struct Case {
        const char* bridge;
        double value, zero;
    } cases[] = {
        {"drymix-bridge", 0.0, 0.0},       {"drymix-bridge", 0.75, 0.0},
        {"outgain-bridge", 0.5, 0.5},      {"outgain-bridge", 0.9, 0.5},
        {"outgain-bridge", 0.1, 0.5},      {"valve-pregain-bridge", 0.2, 0.2},
        {"valve-pregain-bridge", 0.8, 0.2}, {"valve-pregain-bridge", 0.0, 0.2},
    };
    int32_t pass = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bridge) + " at " + std::to_string(c.value));
        loadKnobs({knobContainer("k", c.bridge, 0, 10,
                                 {{"image-set", "shared::is.knob"}, {"color", "Knob"}, {"color-index", "1"}})});
        CKnob* k = knob("k");
        ASSERT_NE(k, nullptr);
        k->engine->beginDrag(2, 0, 1, nullptr);
        k->engine->setValue(c.value);
        k->engine->endDrag();
        deliver();
        ASSERT_NEAR(k->shownValue, c.value, 1e-9);
        CLinearBitmap image;
        tmbtest::renderViews(at<CView>("ui.w"), image, ++pass);
        const std::vector<double> arc = valueArcPixels(image, *k);
        const double lo = std::min(c.value, c.zero), hi = std::max(c.value, c.zero);
        if (hi - lo < 1e-9) {
            EXPECT_TRUE(arc.empty()) << arc.size() << " pixels from " << arc.front();
            continue;
        }
        ASSERT_FALSE(arc.empty());
        // Within the stretch (a pixel's width of slack at each end), and
        // reaching both of its ends.
        const double slack = 0.02;
        const auto [first, last] = std::minmax_element(arc.begin(), arc.end());
        EXPECT_GE(*first, lo - slack);
        EXPECT_LE(*last, hi + slack);
        EXPECT_LE(*first, lo + slack);
        EXPECT_GE(*last, hi - slack);
    }
}

// Alt at the press: the panel over the knob lists every active channel group
// with the knob's value text there, and the drag changes the value in each
// of those groups as one undo step; the release hides the panel.
TEST_F(KnobGestureTest, AltDragsEveryActiveGroupAsOneStepAndListsThem)
{
    Node item{"ui:knob-multichange-item", "t:multichange-item",
              {{"placement", "top"}, {"width", "80"}, {"height", "12"}}, {}};
    item.isTemplate = true;
    Node groups{"ui:value-list-manual", "active-audio-groups", {{"is-add-manual-items", "true"}}, {}};
    for (const char* g : {"Low;1", "High;2"})
        groups.kids.push_back(Node{"ui:textview-p", "p", {{"content", g}}, {}});
    Node panel{"ui:view",
               "knob-multichange",
               {{"placement", "overlay"}, {"width", "80"}, {"height", "compact"},
                {"multichange-item-tag", "t:multichange-item"}},
               {Node{"ui:view", "items", {{"placement", "top"}, {"width", "80"}, {"height", "compact"}}, {}},
                Node{"ui:view-state", "show", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}}, {}}}};
    loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10, {}, {groups, panel})}, {}, {item});
    CKnob* k = knob("dry");
    ASSERT_NE(k, nullptr);
    for (int32_t g : {0, 1})
        k->param->setNormalizedValues(0, UIParamValues{{0.5, 0, 0, 0}}, g);
    deliver();
    const size_t steps = undoTitles().size();
    CView* rows = at<CView>("ui.w.dry.knob-base.knob-multichange.items");
    ASSERT_NE(rows, nullptr);

    double x, y;
    pointAt(0.25, 5, x, y);
    moveCursor(kStartY);
    ASSERT_EQ(send(k, "mouse-press", {{"x", std::to_string(x)}, {"y", std::to_string(y)}, {"is-alt", "true"}}),
              nullptr);
    EXPECT_TRUE(k->isMultichangeShown);
    ASSERT_EQ(rows->getChildCount(), 2);
    EXPECT_EQ(rows->getChild(0)->getAttrString(CString("group-name")).toUtf8(), "Low");
    EXPECT_EQ(rows->getChild(1)->getAttrString(CString("group-name")).toUtf8(), "High");
    moveCursor(kStartY - 4);
    ASSERT_EQ(send(k, "mouse-move", {{"x", std::to_string(x)}, {"y", std::to_string(y - 4)}, {"button", "76"}}),
              nullptr);
    ASSERT_EQ(send(k, "mouse-release"), nullptr);
    deliver();
    EXPECT_FALSE(k->isMultichangeShown);
    // 0.5 + 4 px x the drag factor in both groups, one step.
    for (int32_t g : {0, 1})
        EXPECT_NEAR(k->param->getValueInfo(0, g)[0], 0.5 + 4 * kDragFactor, 1e-9) << "group " << g;
    EXPECT_EQ(undoTitles().size(), steps + 1);
    // Without Alt the drag changes the current group alone.
    gesture(k, x, y, {-2});
    EXPECT_NEAR(k->param->getValueInfo(0, 0)[0], 0.5 + 6 * kDragFactor, 1e-9);
    EXPECT_NEAR(k->param->getValueInfo(0, 1)[0], 0.5 + 4 * kDragFactor, 1e-9);
}
