// Pelmora.so's editor in the window a host makes for it, on the test run's X
// display, handled with the display's own pointer and keyboard (XTest) as a
// user handles it, while the host records every begin-edit, automate and
// end-edit call: a knob dragged far beyond its height follows the pointer
// for the whole distance and stops at the ends of its range, with the pointer
// hidden and put back where the drag began; the wheel over a knob steps it;
// a double click resets it inside one gesture; every knob of the main
// window, dragged, wheeled and reset, holds what the host was told; every
// other kind of edit (undo, redo and the undo history, A/B, the program,
// factory preset and routing preset menus, a preset file loaded, a value
// pasted) reaches the host inside gestures of what it changes, and the
// host's own changes begin none; and
// names typed into text fields, on the keyboard or the on-screen keyboard,
// show letter by letter while Tab moves on to the next field.
//
// The test drives the editor one host idle call at a time: an input event
// goes to the display (which answers in order, so that the module's
// connection holds it before the test goes on), then the host makes one idle
// call, in which the module reads and handles it.

// The framework's own headers come before X11's, whose macros clash with
// their names.
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/VST/CAudioWrapperVST.h"
#include "Core/CMemoryReader.h"
#include "Platform/MessageQueue.h"

#include "../Audio/GoldenImageSupport.h"
#include "EditorLook.h"
#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"
#include "LinkedPelmora.h"
#include "PrivateDisplay.h"

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

using namespace hosttest;

namespace {

using Gesture = HostRecord::Gesture;

// Where the host places its window on the screen.
constexpr int32_t kHostX = 40, kHostY = 120;
// Idle calls a step waits for the editor to show something (ten seconds at
// most at the host's interval): generous, so that a loaded machine only
// waits longer.
constexpr int32_t kPatience = 1000;

// The knobs of the main window at scale 1: the box of the knob's container
// (70 x 74, the knob's pivot at 0.5 and 0.45 of it) and the host parameter
// it edits.
struct KnobPlace {
    const char* name;
    int32_t left, top;
    int32_t param;
};
constexpr KnobPlace kKnobs[] = {
    {"crossover frequency", 29, 62, 2},   {"crossover gain", 29, 172, 3},    {"valve gain hi", 156, 62, 5},
    {"valve gain lo", 156, 172, 4},       {"valve fx hi", 224, 62, 7},       {"valve fx lo", 224, 172, 6},
    {"digital gain hi", 300, 62, 10},     {"digital gain lo", 300, 172, 9},  {"digital fx hi", 368, 62, 12},
    {"digital fx lo", 368, 172, 11},      {"output gain hi", 440, 62, 15},   {"output gain lo", 440, 172, 14},
    {"dry mix", 508, 117, 18},
};
constexpr const KnobPlace& kDryKnob = kKnobs[12];
constexpr const KnobPlace& kFrequencyKnob = kKnobs[0];

double pivotX(const KnobPlace& k)
{
    return k.left + 35.0;
}
double pivotY(const KnobPlace& k)
{
    return k.top + 74.0 * 0.45;
}

// The factors the global settings give at their defaults (drag precision 0.8,
// wheel precision 0.5): the value change per pixel of a drag and per notch
// of the wheel.
const double kDragPerPixel = 0.05 * std::pow(0.02, 0.8);
const double kWheelPerNotch = 0.2 * std::pow(0.025, 0.5);

// The host's side: the top-level window a host gives the editor as its
// parent, the display's pointer and keys (XTest) and the host's idle calls.
class HostedEditor {
public:
    HostedEditor(VstPlugin& plugin, Display* display, double scale) : plugin(plugin), display(display), scale(scale)
    {
        ERect* rect = nullptr;
        if (plugin.dispatch(tmb::effEditGetRect, 0, 0, &rect) && rect) {
            width = rect->right - rect->left;
            height = rect->bottom - rect->top;
        }
        XSetWindowAttributes a{};
        a.background_pixel = BlackPixel(display, DefaultScreen(display));
        parent = XCreateWindow(display, DefaultRootWindow(display), kHostX, kHostY, (unsigned)std::max(width, 1),
                               (unsigned)std::max(height, 1), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel, &a);
        XStoreName(display, parent, "pelmora pointer test");
        XMapWindow(display, parent);
        XSync(display, False);
        opened = width > 0 && plugin.dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)parent) != 0;
        // Painted once the knob of the dry mix shows on the parent.
        for (int32_t i = 0; opened && i < kPatience && !pixelAt(pivotX(kDryKnob), pivotY(kDryKnob)); ++i)
            idle();
    }
    ~HostedEditor()
    {
        // No button stays down for the next test.
        for (uint32_t b : {1u, 3u})
            XTestFakeButtonEvent(display, b, False, CurrentTime);
        XSync(display, False);
        if (opened)
            plugin.dispatch(tmb::effEditClose);
        XDestroyWindow(display, parent);
        XSync(display, False);
    }
    bool isOpen() const { return opened; }
    Window window() const { return parent; }

    void idle(int32_t count = 1)
    {
        for (int32_t i = 0; i < count; ++i)
            plugin.dispatch(tmb::effEditIdle);
    }

    // Screen pixels of a length at scale 1.
    int32_t at(double v) const { return (int32_t)std::lround(v * scale); }

    // The pointer and the keys, each event followed by one idle call.
    void moveTo(double x, double y)
    {
        XTestFakeMotionEvent(display, -1, kHostX + at(x), kHostY + at(y), CurrentTime);
        step();
    }
    void moveBy(int32_t dx, int32_t dy)
    {
        XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
        step();
    }
    void button(uint32_t button, bool down)
    {
        XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
        step();
    }
    void click(uint32_t b)
    {
        button(b, true);
        button(b, false);
    }
    // The pointer at a point of the screen, then a click of the left button
    // there (for the editor's popup windows, which lie outside the host's).
    void clickOnScreen(int32_t x, int32_t y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        step();
        click(1);
    }
    // A notch of the wheel, up (away from the user) or down.
    void wheel(bool up) { click(up ? 4 : 5); }
    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        step();
    }

    // The window that shows after `known` was taken, once it keeps its
    // place; width 0 when none showed. The idle calls come at a host's pace
    // meanwhile (a popup's own timers, a submenu's among them, count in it).
    Shown newWindowShown(const std::set<Window>& known)
    {
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        Shown shown;
        for (int32_t i = 0; i < kPatience && shown.width == 0; ++i) {
            hostIdle();
            shown = newWindow(display, known);
        }
        for (int32_t i = 0; i < kPatience && shown.width != 0 && stillMoving(display, shown); ++i)
            hostIdle();
        XSelectInput(display, DefaultRootWindow(display), NoEventMask);
        return shown;
    }

    // The pointer's place relative to the host's window.
    void pointer(int32_t& x, int32_t& y) const
    {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        x = rx - kHostX;
        y = ry - kHostY;
    }
    // Whether the display shows the pointer: the cursor it draws has a pixel
    // that is not transparent.
    bool pointerShown() const
    {
        XFixesCursorImage* image = XFixesGetCursorImage(display);
        if (!image)
            return true;
        bool shown = false;
        for (int32_t i = 0; i < image->width * image->height && !shown; ++i)
            shown = (image->pixels[i] >> 24) != 0;
        XFree(image);
        return shown;
    }

    // What the window shows, as 0xRRGGBB pixels; empty when it cannot be
    // read.
    tmbtest::GoldenPicture picture() const
    {
        tmbtest::GoldenPicture out{width, height, {}};
        XImage* image = XGetImage(display, parent, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (!image)
            return tmbtest::GoldenPicture{};
        out.pixels.reserve((size_t)width * (size_t)height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                out.pixels.push_back((uint32_t)XGetPixel(image, x, y) & 0xffffffu);
        XDestroyImage(image);
        return out;
    }
    // Idle calls until the window shows `expected` (a fade has run its
    // course), at most `patience` of them; the picture last shown.
    tmbtest::GoldenPicture pictureOnceItShows(const tmbtest::GoldenPicture& expected, int32_t patience)
    {
        tmbtest::GoldenPicture shown = picture();
        for (int32_t i = 0; i < patience && shown.pixels != expected.pixels; ++i) {
            idle();
            shown = picture();
        }
        return shown;
    }

    // The colour of a point of the window (scale-1 coordinates), 0 when it
    // cannot be read.
    uint32_t pixelAt(double x, double y) const
    {
        XImage* image = XGetImage(display, parent, at(x), at(y), 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const uint32_t p = (uint32_t)XGetPixel(image, 0, 0) & 0xffffffu;
        XDestroyImage(image);
        return p;
    }
    // One idle call as a host makes them, every 10 ms or so; the wait before
    // it ends early when the display tells of a window mapped, moved or gone.
    void hostIdle()
    {
        hostInterval(display);
        idle();
    }

private:
    void step()
    {
        XSync(display, False);
        idle();
    }

    VstPlugin& plugin;
    Display* display;
    double scale;
    Window parent = 0;
    int32_t width = 0, height = 0;
    bool opened = false;
};

// Whether a gesture the host was told of is still open (begun, not ended).
bool gestureOpen(const std::vector<Gesture>& calls)
{
    std::map<int32_t, int32_t> open;
    for (const Gesture& g : calls)
        open[g.index] += g.kind == Gesture::Begin ? 1 : g.kind == Gesture::End ? -1 : 0;
    for (const auto& [index, depth] : open)
        if (depth > 0)
            return true;
    return false;
}

// The host's record from a point on: the begin, automate and end calls. An
// edit that is over at once holds its gestures open for a host that samples
// them (ended at an idle call at least 100 ms after their begin): the record
// is taken once every gesture is ended, idle calls coming at a host's pace
// meanwhile (at most kPatience of them).
class GestureLog {
public:
    GestureLog(VstPlugin& plugin, HostedEditor& editor)
        : plugin(plugin), editor(editor), from(plugin.record().gestures.size())
    {
    }
    std::vector<Gesture> take()
    {
        for (int32_t i = 0; i < kPatience && gestureOpen(plugin.record().gestures); ++i)
            editor.hostIdle();
        return takeNow();
    }
    // The calls so far, gestures open or not.
    std::vector<Gesture> takeNow()
    {
        const auto& all = plugin.record().gestures;
        std::vector<Gesture> out(all.begin() + (std::ptrdiff_t)from, all.end());
        from = all.size();
        return out;
    }

private:
    VstPlugin& plugin;
    HostedEditor& editor;
    size_t from;
};

std::string describe(const std::vector<Gesture>& calls)
{
    std::ostringstream out;
    for (const Gesture& g : calls) {
        out << (g.kind == Gesture::Begin ? " begin " : g.kind == Gesture::End ? " end " : " automate ") << g.index;
        if (g.kind == Gesture::Automate)
            out << "=" << g.value;
    }
    return out.str();
}

// What a host that records gestures makes of the calls: every automate call
// lies inside a begin and an end of its parameter, begins and ends of a
// parameter alternate, and every begin is ended. Empty when it holds, else
// what broke it.
std::string bracketFault(const std::vector<Gesture>& calls)
{
    std::map<int32_t, int32_t> open;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Gesture& g = calls[i];
        int32_t& depth = open[g.index];
        if (g.kind == Gesture::Begin && depth++ > 0)
            return "call " + std::to_string(i) + ": begin of " + std::to_string(g.index) + " inside its gesture";
        else if (g.kind == Gesture::End && depth-- <= 0)
            return "call " + std::to_string(i) + ": end of " + std::to_string(g.index) + " without a begin";
        else if (g.kind == Gesture::Automate && depth <= 0)
            return "call " + std::to_string(i) + ": automate of " + std::to_string(g.index) + " outside a gesture";
    }
    for (const auto& [index, depth] : open)
        if (depth != 0)
            return "parameter " + std::to_string(index) + " left in a gesture";
    return std::string();
}

// The number of gestures (begin ... end) of a parameter in the calls.
int32_t gesturesOf(const std::vector<Gesture>& calls, int32_t index)
{
    int32_t n = 0;
    for (const Gesture& g : calls)
        n += g.kind == Gesture::Begin && g.index == index;
    return n;
}

// The test's own connection to the display, the module at scale 1.0 and an
// instance with its editor open in the host's window.
class EditorPointerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = openTestDisplay();
        if (!connection) {
            if (displayRequired())
                FAIL() << "the test command started an X display, but it does not open";
            GTEST_SKIP() << "no X display";
        }
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(connection.get(), &event, &error, &major, &minor)) << "no XTest";
        ASSERT_TRUE(XFixesQueryExtension(connection.get(), &event, &error)) << "no XFixes";
        plugin = newInstance();
        ASSERT_TRUE(plugin);
        editor = std::make_unique<HostedEditor>(*plugin, connection.get(), 1.0);
        ASSERT_TRUE(editor->isOpen()) << "the editor did not open and paint";
    }
    void TearDown() override
    {
        editor.reset();
        plugin.reset();
    }

    float value(int32_t index) { return plugin->getParameter(index); }
    virtual std::unique_ptr<VstPlugin> newInstance() { return makePelmora(48000.0, 512); }

    DisplayConnection connection{nullptr, closeTestDisplay};
    std::unique_ptr<VstPlugin> plugin;
    std::unique_ptr<HostedEditor> editor;
};

// ---------------------------------------------------------------------------
// Dragging a knob

class KnobDragTest : public EditorPointerTest, public ::testing::WithParamInterface<int32_t> {};

// A drag that is many times longer than the knob is tall: the value moves at
// the drag rate for the whole distance, holds at the top of the range, and
// comes down at once when the pointer turns back; the pointer is hidden
// during the drag and back where it was pressed at the release; the host
// hears one gesture.
TEST_P(KnobDragTest, FollowsThePointerForTheWholeDistanceAndStopsAtTheEnds)
{
    const int32_t stepPixels = GetParam();
    const KnobPlace& knob = kDryKnob;
    plugin->setParameter(knob.param, 0.0f);
    editor->idle(2);
    GestureLog log(*plugin, *editor);
    editor->moveTo(pivotX(knob), pivotY(knob));
    int32_t pressX = 0, pressY = 0;
    editor->pointer(pressX, pressY);
    editor->button(1, true);

    // 300 pixels up: no end of the range is reached on the way (0.656).
    std::ostringstream misses;
    int32_t missed = 0;
    for (int32_t moved = stepPixels; moved <= 300; moved += stepPixels) {
        editor->moveBy(0, -stepPixels);
        const double expected = moved * kDragPerPixel;
        if (std::fabs(value(knob.param) - expected) > 1e-4 && missed++ < 5)
            misses << " after " << moved << " px " << value(knob.param) << " (not " << expected << ")";
    }
    EXPECT_EQ(missed, 0) << misses.str();
    EXPECT_NEAR(value(knob.param), 300 * kDragPerPixel, 1e-4);
    EXPECT_FALSE(editor->pointerShown()) << "the pointer shows during the drag";
    // On past the top: the value holds at 1 ...
    for (int32_t moved = 0; moved < 200; moved += stepPixels)
        editor->moveBy(0, -stepPixels);
    EXPECT_EQ(value(knob.param), 1.0f);
    // ... and the way back takes effect at once: the distance is held where
    // the value first went past the end (less than a step beyond it).
    for (int32_t moved = 0; moved < 40; moved += stepPixels)
        editor->moveBy(0, stepPixels);
    EXPECT_LE(value(knob.param), 1.0 - 40 * kDragPerPixel + stepPixels * kDragPerPixel + 1e-4);
    EXPECT_GE(value(knob.param), 1.0 - 40 * kDragPerPixel - 1e-4);
    // Down past the bottom: it holds at 0.
    for (int32_t moved = 0; moved < 600; moved += stepPixels)
        editor->moveBy(0, stepPixels);
    EXPECT_EQ(value(knob.param), 0.0f);
    editor->button(1, false);

    int32_t x = 0, y = 0;
    editor->pointer(x, y);
    EXPECT_EQ(x, pressX);
    EXPECT_EQ(y, pressY);
    EXPECT_TRUE(editor->pointerShown()) << "the pointer stays hidden after the drag";
    const std::vector<Gesture> calls = log.take();
    EXPECT_EQ(bracketFault(calls), "") << describe(calls);
    EXPECT_EQ(gesturesOf(calls, knob.param), 1) << describe(calls);
}

INSTANTIATE_TEST_SUITE_P(Steps, KnobDragTest, ::testing::Values(1, 20),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "By" + std::to_string(info.param) + "Pixels";
                         });

// ---------------------------------------------------------------------------
// The scale ring

// A knob of each section dragged by the real pointer shows its scale ring
// whole: the screen shows the reviewed pictures of those drags (the knobs
// of the stage panels sit at their panels' edges, whose clipping once cut
// the ring's outer labels; labels over a neighbour stand on the ring's
// backdrop, once drawn bare over captions and buttons). The module starts in its default look, 1.0
// "Military". The pointer goes back to where it was pressed before the
// release, as in the pictures, so that each knob keeps its value.
TEST_F(EditorPointerTest, EveryKnobsScaleRingShowsWholeWhileItIsDragged)
{
    const std::string face = std::filesystem::path(TMB_GFX_FACE_REGULAR).filename().string();
    if (face != "Inter-Regular.otf")
        GTEST_SKIP() << "the golden images were drawn with Inter-Regular.otf, this build's fonts with " << face;
    struct Drag {
        const KnobPlace& knob;
        const char* golden;
    };
    const Drag drags[] = {
        {kKnobs[0], "knob-drag"},         {kKnobs[2], "knob-drag-valve-gain"}, {kKnobs[4], "knob-drag-valve"},
        {kKnobs[8], "knob-drag-digital"}, {kKnobs[10], "knob-drag-output"},    {kKnobs[12], "knob-drag-mix"},
    };
    GestureLog log(*plugin, *editor);
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.knob.name);
        editor->moveTo(pivotX(d.knob), pivotY(d.knob));
        editor->button(1, true);
        editor->moveBy(0, -10);
        const std::string golden = std::string(d.golden) + "-1.0-Military";
        tmbtest::GoldenPicture expected;
        ASSERT_TRUE(tmbtest::readGoldenPng(std::string(TMB_GOLDEN_DIR) + "/" + golden + ".png", expected)) << golden;
        // The ring fades in on the window's own clock.
        const tmbtest::GoldenPicture shown = editor->pictureOnceItShows(expected, 3000);
        ASSERT_FALSE(shown.pixels.empty());
        tmbtest::expectGolden(shown, TMB_GOLDEN_DIR, std::string(TEST_WORK_DIR) + "/goldens", golden,
                              tmbtest::GoldenUpdate::CompareOnly, "on-display-" + golden);
        editor->moveBy(0, 10);
        editor->button(1, false);
        // Away from every knob: the ring fades out while the next picture
        // is awaited.
        editor->moveTo(4, 4);
        const std::vector<Gesture> calls = log.take();
        EXPECT_EQ(bracketFault(calls), "") << describe(calls);
        EXPECT_EQ(gesturesOf(calls, d.knob.param), 1) << describe(calls);
    }
}

// ---------------------------------------------------------------------------
// The wheel

// The wheel over a knob steps it by the wheel step, notch by notch, while the
// keyboard focus is in the host's window; the host hears one gesture per
// notch.
TEST_F(EditorPointerTest, TheWheelStepsTheKnobUnderThePointerOneGesturePerNotch)
{
    const KnobPlace& knob = kDryKnob;
    plugin->setParameter(knob.param, 0.5f);
    editor->idle(2);
    XSetInputFocus(connection.get(), editor->window(), RevertToParent, CurrentTime);
    editor->moveTo(pivotX(knob), pivotY(knob));
    GestureLog log(*plugin, *editor);
    struct Notch {
        bool up;
        double expected;
    } notches[] = {{true, 0.5 + kWheelPerNotch}, {true, 0.5 + 2 * kWheelPerNotch}, {false, 0.5 + kWheelPerNotch}};
    for (const Notch& n : notches) {
        editor->wheel(n.up);
        EXPECT_NEAR(value(knob.param), n.expected, 1e-4) << (n.up ? "up" : "down");
    }
    const std::vector<Gesture> calls = log.take();
    EXPECT_EQ(bracketFault(calls), "") << describe(calls);
    EXPECT_EQ(gesturesOf(calls, knob.param), 3) << describe(calls);
}

// ---------------------------------------------------------------------------
// The double-click reset

// A double click on a knob resets it to its default inside one gesture, as a
// host that records touched parameters needs it.
TEST_F(EditorPointerTest, ADoubleClickResetsTheKnobInsideOneGesture)
{
    const KnobPlace& knob = kDryKnob;
    const float byDefault = value(knob.param);
    plugin->setParameter(knob.param, byDefault < 0.5f ? 0.75f : 0.25f);
    editor->idle(2);
    editor->moveTo(pivotX(knob), pivotY(knob));
    GestureLog log(*plugin, *editor);
    editor->click(1);
    editor->click(1);
    EXPECT_EQ(value(knob.param), byDefault);
    const std::vector<Gesture> calls = log.take();
    EXPECT_EQ(bracketFault(calls), "") << describe(calls);
    EXPECT_EQ(gesturesOf(calls, knob.param), 1) << describe(calls);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[calls.size() - 2].kind, Gesture::Automate) << describe(calls);
    EXPECT_EQ(calls[calls.size() - 2].value, byDefault) << describe(calls);
}

// ---------------------------------------------------------------------------
// A walk through the main window

// What the host was told of a parameter agrees with what the module holds:
// every call is bracketed, there was at least one gesture, and the last
// automate value is the value the host reads back.
void expectHostHeard(VstPlugin& plugin, const std::vector<Gesture>& calls, int32_t index, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(bracketFault(calls), "") << describe(calls);
    EXPECT_GE(gesturesOf(calls, index), 1) << describe(calls);
    const Gesture* last = nullptr;
    for (const Gesture& g : calls) {
        EXPECT_EQ(g.index, index) << "another parameter was told of:" << describe(calls);
        if (g.kind == Gesture::Automate)
            last = &g;
    }
    ASSERT_NE(last, nullptr) << describe(calls);
    EXPECT_EQ(last->value, plugin.getParameter(index)) << describe(calls);
}

// Every knob of the main window, as a user tries each: dragged 300 px up and
// 300 px below where it was pressed (the value ends at the bottom of its
// range), wheeled a notch up and one down, and reset with a double click.
// Each gesture reaches the host between a begin and an end of that knob's
// parameter alone, the host reads back the value it was told last, and the
// host's display text of that value is the one an instance set to it by the
// host shows.
TEST_F(EditorPointerTest, EveryKnobDraggedWheeledAndResetTellsTheHostWhatItHolds)
{
    auto reference = makePelmora(48000.0, 512);
    ASSERT_TRUE(reference);
    auto shows = [&](int32_t index) {
        reference->setParameter(index, value(index));
        return reference->paramDisplay(index);
    };
    GestureLog log(*plugin, *editor);
    for (const KnobPlace& knob : kKnobs) {
        SCOPED_TRACE(knob.name);
        const float byDefault = value(knob.param);
        editor->moveTo(pivotX(knob), pivotY(knob));
        editor->button(1, true);
        for (int32_t moved = 0; moved < 300; moved += 10)
            editor->moveBy(0, -10);
        for (int32_t moved = 0; moved < 600; moved += 10)
            editor->moveBy(0, 10);
        editor->button(1, false);
        EXPECT_EQ(value(knob.param), 0.0f);
        expectHostHeard(*plugin, log.take(), knob.param, "drag");
        EXPECT_EQ(plugin->paramDisplay(knob.param), shows(knob.param));

        editor->wheel(true);
        EXPECT_NEAR(value(knob.param), kWheelPerNotch, 1e-6);
        editor->wheel(false);
        EXPECT_EQ(value(knob.param), 0.0f);
        std::vector<Gesture> calls = log.take();
        EXPECT_EQ(gesturesOf(calls, knob.param), 2) << describe(calls);
        expectHostHeard(*plugin, calls, knob.param, "wheel");

        // Pressed a few pixels away from the drag's press (that is no
        // double click), then twice in a row.
        // A knob whose default is the bottom of its range holds it already.
        const bool resetChanges = value(knob.param) != byDefault;
        editor->moveTo(pivotX(knob) + 4, pivotY(knob));
        editor->click(1);
        editor->click(1);
        EXPECT_EQ(value(knob.param), byDefault);
        calls = log.take();
        if (resetChanges)
            expectHostHeard(*plugin, calls, knob.param, "reset");
        else
            EXPECT_EQ(bracketFault(calls), "") << describe(calls);
        EXPECT_EQ(plugin->paramDisplay(knob.param), shows(knob.param));
    }
}

// The top bar's "Reset" puts the program back as it was stored: the host
// hears each parameter that changes inside a gesture.
TEST_F(EditorPointerTest, TheResetButtonPutsTheProgramBackInsideGestures)
{
    const int32_t frequency = kFrequencyKnob.param;
    const float stored = value(frequency);
    plugin->setParameter(frequency, stored < 0.5f ? 0.8f : 0.2f);
    editor->idle(2);
    GestureLog log(*plugin, *editor);
    editor->moveTo(496 + 28, 10 + 11);
    editor->click(1);
    EXPECT_EQ(value(frequency), stored);
    const std::vector<Gesture> calls = log.take();
    EXPECT_EQ(bracketFault(calls), "") << describe(calls);
    EXPECT_GE(gesturesOf(calls, frequency), 1) << describe(calls);
}

// ---------------------------------------------------------------------------
// Edits other than a knob's gesture

// Places of the top bar at scale 1: the undo history's three buttons, the
// A/B button and the copy to the other comparison state, the program menu
// and the routing presets menu.
constexpr double kBarY = 21;
constexpr double kUndoX = 571, kHistoryX = 593, kRedoX = 615;
constexpr double kABX = 412, kCopyABX = 464;
constexpr double kProgramsX = 91, kRoutingPresetsX = 351, kPresetsX = 217;
// The preset list's Load and Save buttons in the preset window.
constexpr int32_t kPresetLoadX = 368, kPresetSaveX = 419, kPresetButtonsY = 286;
// The program menu's rows: the banks, "Session Bank" (the host's programs)
// and "Factory ROM" first (the shared
// banks of the settings follow).
constexpr int32_t kSessionBank = 0, kFactoryBank = 1;
// The row of "Dual Mono" in the routing presets menu.
constexpr int32_t kDualMono = 3;
// The read-out under a knob (its box's middle) and, in the copy-and-paste
// popup it opens, the middles of Copy and Paste.
double readoutY(const KnobPlace& k)
{
    return k.top + 73 + 8;
}
constexpr int32_t kCopyX = 42, kCopyY = 17, kPasteY = 43;

// Whatever a user's edit changes reaches the host as a host that records in
// Touch or Latch mode needs it: every automate call lies inside a begin and
// an end of its parameter, begins and ends balance, and the last value the
// host was told of a parameter is the value it reads back.
void expectEditHeard(VstPlugin& plugin, const std::vector<Gesture>& calls, bool changes)
{
    EXPECT_EQ(bracketFault(calls), "") << describe(calls);
    std::map<int32_t, float> last;
    for (const Gesture& g : calls)
        if (g.kind == Gesture::Automate)
            last[g.index] = g.value;
    if (changes) {
        EXPECT_FALSE(last.empty()) << "the host heard of no change:" << describe(calls);
    }
    for (const auto& [index, told] : last)
        EXPECT_EQ(told, plugin.getParameter(index)) << "parameter " << index << ":" << describe(calls);
}

class EditorEditTest : public EditorPointerTest {
public:
    using EditorPointerTest::editor;
    using EditorPointerTest::plugin;
    using EditorPointerTest::value;

    // A user's drag of a knob up by some pixels: one undo step.
    void drag(const KnobPlace& knob, int32_t up)
    {
        editor->moveTo(pivotX(knob), pivotY(knob));
        editor->button(1, true);
        for (int32_t moved = 0; moved < up; moved += 10)
            editor->moveBy(0, -10);
        editor->button(1, false);
    }
    void click(double x, double y)
    {
        editor->moveTo(x, y);
        editor->click(1);
    }
    // The popup window that a click of a button (right: `button` 3) of the
    // main window, or of a popup, opens.
    Shown popupOf(double x, double y, uint32_t button = 1)
    {
        const std::set<Window> known = viewableSet(connection.get());
        editor->moveTo(x, y);
        editor->click(button);
        return editor->newWindowShown(known);
    }
    Shown popupOfRow(const Shown& list, int32_t row, int32_t rows)
    {
        const std::set<Window> known = viewableSet(connection.get());
        chooseRow(list, row, rows);
        return editor->newWindowShown(known);
    }
    // Idle calls at a host's pace until `done` holds (at most kPatience).
    template <class Condition>
    bool idleUntil(Condition done)
    {
        for (int32_t i = 0; i < kPatience && !done(); ++i)
            editor->hostIdle();
        return done();
    }

    // Preset `row` of a bank of the program menu, as a user chooses it.
    void chooseProgram(int32_t bank, int32_t row)
    {
        const Shown banks = popupOf(kProgramsX, kBarY);
        ASSERT_NE(banks.width, 0) << "the program menu did not open";
        const Shown presets = popupOfRow(banks, bank, rowsOf(banks));
        ASSERT_NE(presets.width, 0) << "the bank's presets did not show";
        chooseRow(presets, row, rowsOf(presets));
    }
    // The preset window and a preset file its Save button wrote there, by
    // the file dialog program the desktop offers (here one that answers the
    // file's path at once).
    Shown presetWindow;
    std::filesystem::path presetFile;
    void savePresetFile()
    {
        const std::filesystem::path bin = std::filesystem::absolute(workDir("fake-preset-dialog"));
        presetFile = bin / "saved.cpf";
        {
            std::ofstream script(bin / "zenity");
            script << "#!/bin/sh\nprintf '%s\\n' '" << presetFile.string() << "'\n";
        }
        std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        presetWindow = popupOf(kPresetsX, kBarY);
        ASSERT_NE(presetWindow.width, 0) << "the preset window did not open";
        editor->clickOnScreen(presetWindow.x + kPresetSaveX, presetWindow.y + kPresetButtonsY);
        ASSERT_TRUE(idleUntil([&] { return std::filesystem::exists(presetFile); })) << "no preset file was saved";
    }

    // The pointer comes to a row of a list window, then presses and
    // releases there.
    void chooseRow(const Shown& list, int32_t row, int32_t rows)
    {
        for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release}) {
            pointerAt(connection.get(), list, row, rows, what);
            editor->idle();
        }
    }
};

// A kind of edit: what makes it change something, then the edit itself.
struct EditCase {
    const char* name;
    std::function<void(EditorEditTest&)> prepare;
    std::function<void(EditorEditTest&)> edit;
    // Whether the edit changes a parameter the host sees.
    bool changes;
};

const EditCase kEdits[] = {
    {"Undo", [](EditorEditTest& t) { t.drag(kDryKnob, 100); },
     [](EditorEditTest& t) { t.click(kUndoX, kBarY); }, true},
    {"Redo",
     [](EditorEditTest& t) {
         t.drag(kDryKnob, 100);
         t.click(kUndoX, kBarY);
     },
     [](EditorEditTest& t) { t.click(kRedoX, kBarY); }, true},
    // Back over two steps at once, to where the history begins.
    {"HistoryJump",
     [](EditorEditTest& t) {
         t.drag(kDryKnob, 100);
         t.drag(kFrequencyKnob, 100);
     },
     [](EditorEditTest& t) {
         const Shown list = t.popupOf(kHistoryX, kBarY);
         ASSERT_NE(list.width, 0) << "the undo history did not open";
         t.chooseRow(list, 0, rowsOf(list));
     },
     true},
    // Back from B, where the knob was turned, to A.
    {"ABSwitch",
     [](EditorEditTest& t) {
         t.click(kABX, kBarY);
         t.drag(kDryKnob, 100);
     },
     [](EditorEditTest& t) { t.click(kABX, kBarY); }, true},
    // In B, whose values are A's before the drag, B is copied to A.
    {"ABCopy",
     [](EditorEditTest& t) {
         t.drag(kDryKnob, 100);
         t.click(kABX, kBarY);
     },
     [](EditorEditTest& t) { t.click(kCopyABX, kBarY); }, false},
    // A program of the host's (the session bank), then a factory preset
    // (copied into the program in force).
    {"ProgramFromMenu", [](EditorEditTest&) {},
     [](EditorEditTest& t) {
         t.chooseProgram(kSessionBank, 2);
         EXPECT_EQ(t.plugin->dispatch(tmb::effGetProgram), 2) << "the program was not chosen";
     },
     true},
    {"FactoryPresetFromMenu", [](EditorEditTest&) {},
     [](EditorEditTest& t) {
         auto reference = makePelmora(48000.0, 512);
         ASSERT_TRUE(reference);
         reference->dispatch(tmb::effSetProgram, 0, 2);
         t.chooseProgram(kFactoryBank, 2);
         for (int32_t i = 0; i < t.plugin->numParams(); ++i)
             EXPECT_EQ(t.value(i), reference->getParameter(i)) << "parameter " << i << " is not the preset's";
     },
     true},
    // "Dual Mono" (no parameter of the host's changes with the routing).
    {"RoutingPresetFromMenu", [](EditorEditTest&) {},
     [](EditorEditTest& t) {
         const std::vector<uint8_t> before = t.plugin->getChunk(false);
         const Shown list = t.popupOf(kRoutingPresetsX, kBarY);
         ASSERT_NE(list.width, 0) << "the routing presets menu did not open";
         t.chooseRow(list, kDualMono, rowsOf(list));
         EXPECT_NE(t.plugin->getChunk(false), before) << "the routing did not change";
     },
     false},
    // The program saved as a preset file, then the crossover frequency
    // turned, then the file loaded.
    {"PresetFileLoaded",
     [](EditorEditTest& t) {
         t.savePresetFile();
         t.drag(kFrequencyKnob, 100);
     },
     [](EditorEditTest& t) {
         const float turned = t.value(kFrequencyKnob.param);
         t.editor->clickOnScreen(t.presetWindow.x + kPresetLoadX, t.presetWindow.y + kPresetButtonsY);
         EXPECT_TRUE(t.idleUntil([&] { return t.value(kFrequencyKnob.param) != turned; }))
             << "the preset file was not loaded";
     },
     true},
    // The value of the valve stage's low gain copied from its read-out and
    // pasted into the high gain's.
    {"Paste",
     [](EditorEditTest& t) {
         t.plugin->setParameter(kKnobs[3].param, 0.9f);
         t.plugin->setParameter(kKnobs[2].param, 0.1f);
         t.editor->idle(2);
     },
     [](EditorEditTest& t) {
         const Shown copy = t.popupOf(pivotX(kKnobs[3]), readoutY(kKnobs[3]), 3);
         ASSERT_NE(copy.width, 0) << "the read-out's popup did not open";
         t.editor->clickOnScreen(copy.x + kCopyX, copy.y + kCopyY);
         const Shown paste = t.popupOf(pivotX(kKnobs[2]), readoutY(kKnobs[2]), 3);
         ASSERT_NE(paste.width, 0) << "the read-out's popup did not open";
         t.editor->clickOnScreen(paste.x + kCopyX, paste.y + kPasteY);
         EXPECT_NEAR(t.value(kKnobs[2].param), t.value(kKnobs[3].param), 0.01);
     },
     true},
};

class EditKindTest : public EditorEditTest, public ::testing::WithParamInterface<EditCase> {};

// Each kind of edit a user makes other than a knob's gesture: the host hears
// every parameter it changes inside a gesture of that parameter.
TEST_P(EditKindTest, TheHostHearsEveryChangeInsideAGesture)
{
    const EditCase& c = GetParam();
    GestureLog log(*plugin, *editor);
    c.prepare(*this);
    editor->idle(2);
    log.take(); // the preparation's gestures, ended
    c.edit(*this);
    editor->idle(2);
    expectEditHeard(*plugin, log.take(), c.changes);
}

INSTANTIATE_TEST_SUITE_P(Edits, EditKindTest, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// The copy button between the comparison states names its copy, "A→B" on
// side A and "B→A" on side B, as the real pointer switches sides both ways
// (side A as the main window's reviewed picture shows it, side B as its own
// reviewed picture does), and copies as it says: the side shown over the
// other one.
TEST_F(EditorEditTest, TheCopyButtonNamesTheSideItCopiesFromAndCopiesIt)
{
    const std::string face = std::filesystem::path(TMB_GFX_FACE_REGULAR).filename().string();
    if (face != "Inter-Regular.otf")
        GTEST_SKIP() << "the golden images were drawn with Inter-Regular.otf, this build's fonts with " << face;
    // The copy button's box at scale 1, in the module's default look.
    constexpr int32_t kCopyLeft = 436, kCopyTop = 10, kCopyWidth = 56, kCopyHeight = 22;
    tmbtest::GoldenPicture mainWindow, sideB;
    ASSERT_TRUE(tmbtest::readGoldenPng(std::string(TMB_GOLDEN_DIR) + "/main-window-1.0-Military.png", mainWindow));
    const tmbtest::GoldenPicture sideA = tmbtest::cropOf(mainWindow, kCopyLeft, kCopyTop, kCopyWidth, kCopyHeight);
    tmbtest::readGoldenPng(std::string(TMB_GOLDEN_DIR) + "/copy-button-b-1.0-Military.png", sideB);
    // The button once it shows `expected`, the pointer away from it.
    auto shown = [&](const tmbtest::GoldenPicture& expected) {
        editor->moveTo(4, 4);
        tmbtest::GoldenPicture now;
        for (int32_t i = 0; i < kPatience; ++i) {
            now = tmbtest::cropOf(editor->picture(), kCopyLeft, kCopyTop, kCopyWidth, kCopyHeight);
            if (now.pixels == expected.pixels)
                break;
            editor->hostIdle();
        }
        return now;
    };
    EXPECT_TRUE(shown(sideA).pixels == sideA.pixels) << "side A's copy button is not the reviewed one";

    click(kABX, kBarY);
    tmbtest::expectGolden(shown(sideB), TMB_GOLDEN_DIR, std::string(TEST_WORK_DIR) + "/goldens",
                          "copy-button-b-1.0-Military");
    // From each side in turn: the dry mix turned away from the other
    // side's, copied, and the other side shown holds it, its button named
    // for it.
    const struct {
        const char* from;
        const tmbtest::GoldenPicture& then;
    } copies[] = {{"B", sideA}, {"A", sideB}};
    for (const auto& c : copies) {
        SCOPED_TRACE(std::string("copied from ") + c.from);
        const float before = value(kDryKnob.param);
        drag(kDryKnob, 100);
        const float turned = value(kDryKnob.param);
        ASSERT_NE(turned, before) << "the drag did not turn the dry mix";
        click(kCopyABX, kBarY);
        click(kABX, kBarY);
        EXPECT_EQ(value(kDryKnob.param), turned) << "the side shown was not copied over the other";
        EXPECT_TRUE(shown(c.then).pixels == c.then.pixels) << "the copy button does not name the side shown";
    }
}

// The host's own changes (a parameter set, a program chosen, a state
// restored) while the editor shows them are no user's gestures: the host
// hears no begin or end of an edit.
TEST_F(EditorPointerTest, TheHostsOwnChangesBeginNoGesture)
{
    auto other = makePelmora(48000.0, 512);
    ASSERT_TRUE(other);
    other->dispatch(tmb::effSetProgram, 0, 3);
    other->setParameter(kDryKnob.param, 0.3f);
    const std::vector<uint8_t> chunk = other->getChunk(true);
    GestureLog log(*plugin, *editor);
    plugin->setParameter(kFrequencyKnob.param, 0.7f);
    editor->idle(4);
    plugin->dispatch(tmb::effSetProgram, 0, 2);
    editor->idle(4);
    ASSERT_TRUE(plugin->setChunk(chunk, true));
    editor->idle(4);
    EXPECT_EQ(plugin->getParameter(kDryKnob.param), 0.3f);
    for (const Gesture& g : log.take())
        EXPECT_EQ(g.kind, Gesture::Automate) << (g.kind == Gesture::Begin ? "begin " : "end ") << g.index;
}

// ---------------------------------------------------------------------------
// Gestures held open for a host that samples them

class HeldGestureTest : public EditorEditTest {
public:
    std::unique_ptr<VstPlugin> newInstance() override
    {
        static const std::unique_ptr<VstModule> linked = VstModule::linked(&linkedPelmora, "Pelmora");
        linkedNow = 1000000;
        linkedClockRuns = true;
        tmb::setPlatformClock(&linkedClock);
        return makeInstance(*linked, 48000.0, 512);
    }
    void TearDown() override
    {
        EditorEditTest::TearDown();
        tmb::setPlatformClock(nullptr);
    }

    // The host parameters the calls begin and end.
    static std::set<int32_t> indicesOf(const std::vector<Gesture>& calls, Gesture::Kind kind)
    {
        std::set<int32_t> out;
        for (const Gesture& g : calls)
            if (g.kind == kind)
                out.insert(g.index);
        return out;
    }

    // The preset list of the session bank, opened before the edit.
    Shown presets;
};

// What opens the way to an edit (the clock running), and the edit itself, as
// the user's last press and release (the clock stopped).
struct HeldCase {
    const char* name;
    std::function<void(HeldGestureTest&)> prepare;
    std::function<void(HeldGestureTest&)> edit;
};

const HeldCase kHeldEdits[] = {
    {"ProgramFromMenu",
     [](HeldGestureTest& t) {
         const Shown banks = t.popupOf(kProgramsX, kBarY);
         ASSERT_NE(banks.width, 0) << "the program menu did not open";
         t.presets = t.popupOfRow(banks, kSessionBank, rowsOf(banks));
         ASSERT_NE(t.presets.width, 0) << "the bank's presets did not show";
     },
     [](HeldGestureTest& t) {
         t.chooseRow(t.presets, 2, rowsOf(t.presets));
         EXPECT_EQ(t.plugin->dispatch(tmb::effGetProgram), 2) << "the program was not chosen";
     }},
    {"ABSwitch",
     [](HeldGestureTest& t) {
         t.click(kABX, kBarY);
         t.drag(kDryKnob, 100);
     },
     [](HeldGestureTest& t) { t.click(kABX, kBarY); }},
    {"Undo", [](HeldGestureTest& t) { t.drag(kDryKnob, 100); }, [](HeldGestureTest& t) { t.click(kUndoX, kBarY); }},
    {"Reset",
     [](HeldGestureTest& t) {
         const float stored = t.value(kFrequencyKnob.param);
         t.plugin->setParameter(kFrequencyKnob.param, stored < 0.5f ? 0.8f : 0.2f);
     },
     [](HeldGestureTest& t) { t.click(496 + 28, 10 + 11); }},
};

void PrintTo(const HeldCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeldEditTest : public HeldGestureTest, public ::testing::WithParamInterface<HeldCase> {};

// An edit that is over at once (a program chosen from the menu, A/B, an
// undo, the top bar's Reset) reaches a host that samples touched parameters
// (Touch mode) with its begins and automates, and its ends only at the first
// idle call 100 ms or more after the begin, so that the host sees the
// parameters touched and keeps the edit.
TEST_P(HeldEditTest, TheHostHearsTheEndsAtTheFirstIdle100MsAfterTheBegin)
{
    const HeldCase& c = GetParam();
    GestureLog log(*plugin, *editor);
    c.prepare(*this);
    editor->idle(2);
    const std::vector<Gesture> before = log.take();
    EXPECT_EQ(bracketFault(before), "") << describe(before);

    linkedClockRuns = false;
    c.edit(*this);
    editor->idle(3);
    const std::vector<Gesture> calls = log.takeNow();
    const std::set<int32_t> begun = indicesOf(calls, Gesture::Begin);
    EXPECT_FALSE(begun.empty()) << describe(calls);
    EXPECT_EQ(indicesOf(calls, Gesture::Automate), begun) << describe(calls);
    EXPECT_TRUE(indicesOf(calls, Gesture::End).empty()) << describe(calls);

    linkedNow += 99;
    editor->idle(3);
    EXPECT_TRUE(log.takeNow().empty());
    linkedNow += 1;
    editor->idle();
    const std::vector<Gesture> ends = log.takeNow();
    EXPECT_EQ(indicesOf(ends, Gesture::End), begun) << describe(ends);
    EXPECT_EQ(ends.size(), begun.size()) << describe(ends);
    std::vector<Gesture> all = calls;
    all.insert(all.end(), ends.begin(), ends.end());
    EXPECT_EQ(bracketFault(all), "") << describe(all);
    expectEditHeard(*plugin, all, true);
}

INSTANTIATE_TEST_SUITE_P(Edits, HeldEditTest, ::testing::ValuesIn(kHeldEdits),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// A held gesture ends before a new gesture of its parameter begins (the
// knob pressed and dragged, whose own gesture stays open while the button
// is down, however long), and at once when the editor closes.
TEST_F(HeldGestureTest, AHeldGestureEndsBeforeTheNextOfItsParameterAndWhenTheEditorCloses)
{
    const int32_t dry = kDryKnob.param;
    drag(kDryKnob, 100);
    GestureLog log(*plugin, *editor);
    log.take();
    linkedClockRuns = false;
    auto undo = [&] {
        click(kUndoX, kBarY);
        editor->idle(3);
        const std::vector<Gesture> calls = log.takeNow();
        EXPECT_EQ(indicesOf(calls, Gesture::Begin), std::set<int32_t>{dry}) << describe(calls);
        EXPECT_TRUE(indicesOf(calls, Gesture::End).empty()) << describe(calls);
        return calls;
    };
    std::vector<Gesture> all = undo();

    editor->moveTo(pivotX(kDryKnob), pivotY(kDryKnob));
    editor->button(1, true);
    editor->moveBy(0, -10);
    std::vector<Gesture> calls = log.takeNow();
    ASSERT_GE(calls.size(), 3u) << describe(calls);
    EXPECT_EQ(calls[0].kind, Gesture::End) << describe(calls);
    EXPECT_EQ(calls[1].kind, Gesture::Begin) << describe(calls);
    all.insert(all.end(), calls.begin(), calls.end());
    linkedNow += 1000;
    editor->idle(3);
    EXPECT_TRUE(indicesOf(log.takeNow(), Gesture::End).empty()) << "the drag's gesture ended with the button down";
    editor->button(1, false);
    calls = log.takeNow();
    EXPECT_EQ(indicesOf(calls, Gesture::End), std::set<int32_t>{dry}) << describe(calls);
    all.insert(all.end(), calls.begin(), calls.end());

    const std::vector<Gesture> held = undo();
    all.insert(all.end(), held.begin(), held.end());
    plugin->dispatch(tmb::effEditClose);
    calls = log.takeNow();
    EXPECT_EQ(indicesOf(calls, Gesture::End), std::set<int32_t>{dry}) << describe(calls);
    all.insert(all.end(), calls.begin(), calls.end());
    EXPECT_EQ(bracketFault(all), "") << describe(all);
}

// ---------------------------------------------------------------------------
// Typing into text fields

// Idle calls a typing step waits for the window to show it: each window
// draws on its own timer, so many host idle calls pass between two frames.
constexpr int32_t kTypingPatience = 100000;

// The light grey of text on the dark fields and lists (every channel at
// least 150): neither the dark ground, nor the caret's faint highlight over
// it, nor the yellow of a selection counts.
int32_t inkOf(const std::vector<uint32_t>& pixels)
{
    int32_t n = 0;
    for (uint32_t p : pixels)
        n += ((p >> 16) & 0xff) >= 150 && ((p >> 8) & 0xff) >= 150 && (p & 0xff) >= 150;
    return n;
}

// The yellow of a selection behind edited text.
int32_t selectionOf(const std::vector<uint32_t>& pixels)
{
    int32_t n = 0;
    for (uint32_t p : pixels)
        n += ((p >> 16) & 0xff) >= 180 && ((p >> 8) & 0xff) >= 140 && (p & 0xff) < 120;
    return n;
}

// One of the name fields of the channel windows (scale 1): the window's top
// bar is 40 high, each name a row of 26 with its 144 x 22 field 72 from the
// row's start, 16 from the window's left.
struct NameField {
    Display* display;
    Shown window;
    int32_t index;
    int32_t x() const { return window.x + 16 + 72; }
    int32_t y() const { return window.y + 40 + 26 * index; }
    std::vector<uint32_t> pixels() const { return boxPixels(display, DefaultRootWindow(display), x(), y(), 144, 22); }
};

// The user's hands on the editor's windows: the display's pointer and keys,
// each event followed by a host idle call, and waits for what the user waits
// to see.
class EditorUser {
public:
    EditorUser(HostedEditor& editor, Display* display) : editor(editor), display(display) {}

    // Idle calls until the condition holds; false when it never did. The
    // screen is read after every few idle calls, far more often than the
    // windows draw.
    bool waitFor(const std::function<bool()>& condition)
    {
        for (int32_t i = 0; i < kTypingPatience; i += 8) {
            if (condition())
                return true;
            editor.idle(8);
        }
        return condition();
    }
    void clickAt(int32_t x, int32_t y)
    {
        for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release}) {
            pointerAt(display, x, y, what);
            editor.idle();
        }
    }
    // Clicks at a point of the screen and waits for the window it opens to
    // show and keep its place; width 0 when none showed.
    Shown open(int32_t x, int32_t y)
    {
        const std::set<Window> known = viewableSet(display);
        clickAt(x, y);
        Shown w;
        waitFor([&] { return (w = newWindow(display, known)).width != 0; });
        waitFor([&] { return !stillMoving(display, w); });
        return w;
    }
    // The on-screen keyboard's window (468 x 152 at scale 1); width 0 when
    // none shows.
    Shown keyboard() const
    {
        std::vector<Shown> all;
        viewableWindows(display, DefaultRootWindow(display), all);
        for (const Shown& s : all)
            if (s.width == 468 && s.height == 152)
                return s;
        return Shown{};
    }
    // A key of the display's keyboard, with Shift held for a capital.
    void key(char c)
    {
        const bool capital = c >= 'A' && c <= 'Z';
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        if (capital)
            XTestFakeKeyEvent(display, shift, True, CurrentTime);
        const char lower[2] = {capital ? (char)(c - 'A' + 'a') : c, 0};
        editor.key(XStringToKeysym(lower));
        if (capital) {
            XTestFakeKeyEvent(display, shift, False, CurrentTime);
            XSync(display, False);
        }
    }
    // A key of the on-screen keyboard: a letter, "Tab" or "OK".
    bool screenKey(const std::string& name)
    {
        Shown k;
        if (!waitFor([&] { return (k = keyboard()).width != 0 && !stillMoving(display, k); }))
            return false;
        // The letter rows (28 apart, the second and third moved right by
        // 14 and 42), and the control keys beside the digits.
        static const std::map<std::string, std::pair<int32_t, int32_t>> kKeys = {
            {"g", {126, 28}}, {"o", {224, 0}}, {"r", {84, 0}}, {"t", {112, 0}}, {"v", {126, 56}},
            {"x", {70, 56}},  {"Tab", {390, 28}}, {"OK", {390, 84}}};
        const auto at = kKeys.find(name);
        if (at == kKeys.end())
            return false;
        const int32_t width = name.size() == 1 ? 26 : 58;
        clickAt(k.x + 10 + at->second.first + width / 2, k.y + 34 + at->second.second + 12);
        return true;
    }

private:
    HostedEditor& editor;
    Display* display;
};

// How the user types: on the display's keyboard, or on the on-screen
// keyboard that opens below a field ("Tablet Mode", on by default).
enum class Typing { Keys, ScreenKeys };

class NameTypingTest : public EditorPointerTest, public ::testing::WithParamInterface<Typing> {
protected:
    // Types a text into the field that has the focus, letter by letter; each
    // letter must show in the field before the next is typed.
    void typeInto(EditorUser& user, const NameField& field, const std::string& text)
    {
        int32_t ink = inkOf(field.pixels());
        for (char c : text) {
            if (GetParam() == Typing::Keys)
                user.key(c);
            else
                ASSERT_TRUE(user.screenKey(std::string(1, c))) << "no on-screen key " << c;
            ASSERT_TRUE(user.waitFor([&] { return inkOf(field.pixels()) > ink; }))
                << "'" << c << "' typed into field " << field.index << " does not show";
            ink = inkOf(field.pixels());
        }
    }
    void press(EditorUser& user, const char* which)
    {
        if (GetParam() == Typing::Keys)
            editor->key(std::string(which) == "Tab" ? XK_Tab : XK_Return);
        else
            ASSERT_TRUE(user.screenKey(which));
    }
    // Clicks a field and waits for its edit box, the whole name selected.
    void startEditing(EditorUser& user, const NameField& field)
    {
        user.clickAt(field.x() + 72, field.y() + 11);
        ASSERT_TRUE(user.waitFor([&] { return selectionOf(field.pixels()) > 0; }))
            << "field " << field.index << " shows no selected name when its editing starts";
    }
};

// Group names: "Vox", Tab, "Gtr", Enter names groups 1 and 2, and every
// letter shows in its field as it is typed. The names are checked against
// fields 3 and 4 given the same names each by itself, ended by Enter: the
// four fields are read from the screen once all are shown.
TEST_P(NameTypingTest, TypedNamesShowAsTheyAreTypedAndTabMovesToTheNextName)
{
    Display* display = connection.get();
    EditorUser user(*editor, display);
    GestureLog log(*plugin, *editor);
    const bool keys = GetParam() == Typing::Keys;
    const std::string first = keys ? "Vox" : "vox", second = keys ? "Gtr" : "gtr";

    const Shown channels = user.open(kHostX + 680 + 40, kHostY + 10 + 11);
    ASSERT_NE(channels.width, 0) << "the channels window did not open";
    const Shown groups = user.open(channels.x + 224 + 56, channels.y + 244 + 11);
    ASSERT_NE(groups.width, 0) << "the group names window did not open";
    const NameField field[4] = {{display, groups, 0}, {display, groups, 1}, {display, groups, 2}, {display, groups, 3}};
    const std::vector<uint32_t> secondBefore = field[1].pixels();

    ASSERT_NO_FATAL_FAILURE(startEditing(user, field[0]));
    ASSERT_NO_FATAL_FAILURE(typeInto(user, field[0], first));
    ASSERT_NO_FATAL_FAILURE(press(user, "Tab"));
    // The next name's edit box opens with its name selected.
    ASSERT_TRUE(user.waitFor([&] { return selectionOf(field[1].pixels()) > 0; }))
        << "Tab did not move to the second name";
    ASSERT_NO_FATAL_FAILURE(typeInto(user, field[1], second));
    ASSERT_NO_FATAL_FAILURE(press(user, "OK"));

    for (int32_t k : {2, 3}) {
        ASSERT_NO_FATAL_FAILURE(startEditing(user, field[k]));
        ASSERT_NO_FATAL_FAILURE(typeInto(user, field[k], k == 2 ? first : second));
        ASSERT_NO_FATAL_FAILURE(press(user, "OK"));
    }
    EXPECT_TRUE(user.waitFor([&] {
        return field[0].pixels() == field[2].pixels() && field[1].pixels() == field[3].pixels();
    })) << "groups 1 and 2 do not show the names typed before and after Tab";
    EXPECT_NE(field[1].pixels(), secondBefore) << "group 2 kept its name";
    // The names are no host parameters: the host hears of no edit.
    const std::vector<Gesture> calls = log.take();
    EXPECT_TRUE(calls.empty()) << describe(calls);
}

INSTANTIATE_TEST_SUITE_P(Typing, NameTypingTest, ::testing::Values(Typing::Keys, Typing::ScreenKeys),
                         [](const ::testing::TestParamInfo<Typing>& info) {
                             return info.param == Typing::Keys ? std::string("Keys") : std::string("ScreenKeys");
                         });

// ---------------------------------------------------------------------------
// Names of characters beyond the keyboard and the fonts

// The glyphs a name field shows, left to right: the boxes around the runs
// of columns that hold text ink (inkOf's light grey), each told whether it
// is an open box, its outline all ink and its inside none (the mark of a
// character the fonts lack).
struct InkBox {
    int32_t left, right, top, bottom;
    bool open;
};
std::vector<InkBox> inkBoxesOf(const std::vector<uint32_t>& pixels, int32_t width)
{
    const int32_t height = (int32_t)pixels.size() / width;
    auto ink = [&](int32_t x, int32_t y) { return inkOf({pixels[(size_t)(y * width + x)]}) != 0; };
    std::vector<InkBox> boxes;
    for (int32_t x = 0; x < width; ++x) {
        int32_t top = height, bottom = -1;
        for (int32_t y = 0; y < height; ++y)
            if (ink(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (bottom < 0)
            continue;
        if (!boxes.empty() && boxes.back().right == x - 1) {
            InkBox& b = boxes.back();
            b.right = x;
            b.top = std::min(b.top, top);
            b.bottom = std::max(b.bottom, bottom);
        } else {
            boxes.push_back(InkBox{x, x, top, bottom, false});
        }
    }
    for (InkBox& b : boxes) {
        b.open = b.right - b.left >= 2 && b.bottom - b.top >= 2;
        for (int32_t y = b.top; y <= b.bottom; ++y)
            for (int32_t x = b.left; x <= b.right; ++x) {
                const bool edge = x == b.left || x == b.right || y == b.top || y == b.bottom;
                b.open = b.open && ink(x, y) == edge;
            }
    }
    return boxes;
}

// Which of the glyphs are marks, as "g" and "M" from left to right.
std::string marksOf(const std::vector<InkBox>& boxes)
{
    std::string out;
    for (const InkBox& b : boxes)
        out += b.open ? 'M' : 'g';
    return out;
}

// The channel group names the instance keeps, as the host saves them (the
// program's state, effGetChunk): the texts of the parameter
// "io-params.group-names", one per group; none when the state does not read.
std::vector<std::string> storedGroupNames(VstPlugin& plugin)
{
    std::vector<std::string> names;
    auto failed = [](tmb::CError* e) {
        if (e)
            e->destroyAndDelete();
        return e != nullptr;
    };
    // The host's 16 bytes, then the program's record in its section.
    const std::vector<uint8_t> chunk = plugin.getChunk(true);
    tmb::CByteBlock record;
    tmb::CMemoryReader section(chunk.data() + std::min<size_t>(16, chunk.size()),
                               (int32_t)(chunk.size() - std::min<size_t>(16, chunk.size())));
    if (failed(section.readCompressedData(record, tmb::kSectionPreset)))
        return names;
    tmb::CMemoryReader recordReader(record.getData(), record.getSize());
    tmb::CAudioPreset preset;
    if (failed(preset.load(recordReader)))
        return names;
    for (auto* node = preset.entries.firstNode(); node; node = preset.entries.next(node)) {
        const std::string key = node->key.toUtf8();
        if (key.size() < 21 || key.compare(key.size() - 21, 21, "io-params.group-names") != 0)
            continue;
        // The entry: the parameter's name, then its storage record, whose
        // head tells the format (version, element size, data type).
        const tmb::CByteBlock& block = node->value.block;
        tmb::CMemoryReader entry(block.getData(), block.getSize());
        tmb::CString name;
        uint64_t start = 0;
        int32_t head[3] = {};
        if (failed(entry.readString(name)) || failed(entry.getPosition(start)) || failed(entry.readInt32(head[0])) ||
            failed(entry.readInt32(head[1])) || failed(entry.readInt32(head[2])) || failed(entry.setPosition(start)))
            return names;
        tmb::CAudioParamFormat format;
        format.elementSize = head[1];
        format.dataType = head[2];
        tmb::CAudioParamStorage storage;
        storage.reset(format);
        if (failed(storage.load(entry)))
            return names;
        for (int32_t e = 0; e < storage.getElementCount(0); ++e)
            names.push_back(
                storage.data.getString(tmb::CAudioParamData::idFromValue(storage.getGroupValues(0)[e])).toUtf8());
    }
    return names;
}

// The first name of the group names window (opened from the channels
// window) clicked, its editing started with the name selected, and a spare
// keycode for the characters no key gives.
class GroupNameFieldTest : public EditorPointerTest {
protected:
    void SetUp() override
    {
        EditorPointerTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        Display* display = connection.get();
        user = std::make_unique<EditorUser>(*editor, display);
        keys = std::make_unique<RemappedKeys>(display);
        ASSERT_NE(keys->spare, 0) << "the keyboard has no spare keycode";
        const Shown channels = user->open(kHostX + 680 + 40, kHostY + 10 + 11);
        ASSERT_NE(channels.width, 0) << "the channels window did not open";
        const Shown groups = user->open(channels.x + 224 + 56, channels.y + 244 + 11);
        ASSERT_NE(groups.width, 0) << "the group names window did not open";
        field = NameField{display, groups, 0};
        user->clickAt(field.x() + 72, field.y() + 11);
        ASSERT_TRUE(user->waitFor([&] { return selectionOf(field.pixels()) > 0; }))
            << "the name's editing did not start";
    }
    void TearDown() override
    {
        keys.reset();
        user.reset();
        EditorPointerTest::TearDown();
    }
    // The field's glyphs and marks once `condition` holds ("" when it never
    // did: then what the field showed last).
    std::string shownOnce(const std::function<bool(const std::string&)>& condition)
    {
        std::string shown;
        user->waitFor([&] { return condition(shown = marksOf(inkBoxesOf(field.pixels(), 144))); });
        return shown;
    }

    // Names another field of the window: clicks it, types the keysyms one
    // idle call after another (each read while the spare keycode holds it)
    // and ends with Enter.
    void typeAtOwnPace(const NameField& other, const std::vector<KeySym>& keySyms)
    {
        user->clickAt(other.x() + 72, other.y() + 11);
        ASSERT_TRUE(user->waitFor([&] { return selectionOf(other.pixels()) > 0; }))
            << "the editing of name " << other.index << " did not start";
        for (KeySym k : keySyms)
            keys->type(k, [&] { editor->idle(); });
        editor->key(XK_Return);
    }

    std::unique_ptr<EditorUser> user;
    std::unique_ptr<RemappedKeys> keys;
    NameField field{nullptr, Shown{}, 0};
};

// A group name typed as a password manager types it: "€", "°", "±" and "©"
// (Latin-1, but no key of the keyboard gives them), U+FFFD, a CJK character
// and an emoji (two code units), each through a spare keycode given its
// keysym for the one key. Each shows as it is typed: the four signs and
// U+FFFD as their glyphs (U+FFFD's, the replacement character's diamond,
// unlike the mark), the CJK character and the emoji as one mark each. The
// cursor steps over a mark as over any character: Left from the end goes
// before the emoji, where "A" goes in; End goes after it, where "B" goes in.
TEST_F(GroupNameFieldTest, NamesOfCharactersNoKeyGivesAreTypedAndShowAGlyphOrAMarkEach)
{
    struct Typed {
        const char* what;
        KeySym keySym;
        const char* shown; // the field's glyphs and marks once it is typed
    };
    const Typed typed[] = {
        {"euro sign", 0x20ac, "g"},        {"degree sign", 0xb0, "gg"},           {"plus-minus sign", 0xb1, "ggg"},
        {"copyright sign", 0xa9, "gggg"},  {"U+FFFD", 0x100fffd, "ggggg"},        {"U+4E2D", 0x1004e2d, "gggggM"},
        {"U+1F600", 0x101f600, "gggggMM"},
    };
    for (const Typed& t : typed) {
        keys->type(t.keySym, [&] { editor->idle(); });
        EXPECT_EQ(shownOnce([&](const std::string& shown) { return shown == t.shown; }), t.shown)
            << "the " << t.what << " typed";
    }
    editor->key(XK_Left);
    user->key('A');
    editor->key(XK_End);
    user->key('B');
    editor->key(XK_Return);
    EXPECT_EQ(shownOnce([&](const std::string& shown) {
                  return shown == "gggggMgMg" && selectionOf(field.pixels()) == 0;
              }),
              "gggggMgMg");
    EXPECT_EQ(storedGroupNames(*plugin).at(0),
              "\xE2\x82\xAC\xC2\xB0\xC2\xB1\xC2\xA9\xEF\xBF\xBD\xE4\xB8\xAD" "A" "\xF0\x9F\x98\x80" "B");
}

// The same signs typed by tools that do not wait for the editor between
// two keys: the host's next idle call, when the editor reads the keys, comes
// after the tool gave the spare keycode the next character or cleared it.
// The server keeps no record of the binding a key had, but its RECORD
// extension does, which the editor reads while it has the keyboard focus:
// every key shows as what it typed. Without the record (a server without
// the extension, here the module told to use none) a key read after the
// tool moved on shows as U+FFFD, the replacement character's own glyph,
// never as another character, as nothing, or as the mark of a character
// the fonts lack; the last key, read under its own binding, shows as
// itself. The field is compared with the second name's, the expected
// characters typed there one idle call after another.
//
// A tool binds a capital letter the layout lacks (xdotool typing "Delta" on
// a Russian layout alone) as the one keysym of the spare keycode and
// presses it without Shift. X makes a lone legacy keysym with a case pair
// a key of two levels, its lower case first: every program on the display
// (a GTK entry, xterm) reads "d", and so does the editor from the record.
// A Unicode keysym has no case pair there and stays the capital.
struct ToolOrder {
    const char* name;
    bool clearsAfterEachKey;
    bool recorded;
    std::vector<KeySym> typed;
    std::vector<KeySym> shown;
};
class RemappingToolTest : public GroupNameFieldTest, public ::testing::WithParamInterface<ToolOrder> {
protected:
    void SetUp() override
    {
        if (!GetParam().recorded)
            ::setenv("TMB_NO_RECORD", "1", 1);
        GroupNameFieldTest::SetUp();
    }
    void TearDown() override
    {
        GroupNameFieldTest::TearDown();
        ::unsetenv("TMB_NO_RECORD");
    }
};

TEST_P(RemappingToolTest, KeysReadAfterTheToolMovedOnShowWhatTheyTypedOrTheReplacementCharacter)
{
    // No idle call between the tool's steps.
    for (KeySym keySym : GetParam().typed) {
        keys->bind(keySym);
        keys->press();
        if (GetParam().clearsAfterEachKey)
            keys->bind(NoSymbol);
    }
    editor->key(XK_Return);
    const NameField second{connection.get(), field.window, 1};
    ASSERT_NO_FATAL_FAILURE(typeAtOwnPace(second, GetParam().shown));
    EXPECT_TRUE(user->waitFor([&] { return field.pixels() == second.pixels(); }))
        << "the name shows " << marksOf(inkBoxesOf(field.pixels(), 144)) << ", the characters expected "
        << marksOf(inkBoxesOf(second.pixels(), 144));
    if (!GetParam().recorded) {
        EXPECT_EQ(marksOf(inkBoxesOf(field.pixels(), 144)).find('M'), std::string::npos);
    }
}

const KeySym kReplacement = 0x100fffd;
// U+4E2D, then the euro, degree, plus-minus and copyright signs.
const std::vector<KeySym> kSigns = {0x1004e2d, 0x20ac, 0xb0, 0xb1, 0xa9};
INSTANTIATE_TEST_SUITE_P(
    Tools, RemappingToolTest,
    ::testing::Values(
        ToolOrder{"BindsTheNextCharacter", false, true, kSigns, kSigns},
        ToolOrder{"ClearsAfterEachKey", true, true, kSigns, kSigns},
        ToolOrder{"BindsTheNextCharacterWithoutARecord", false, false, kSigns,
                  {kReplacement, kReplacement, kReplacement, kReplacement, 0xa9}},
        ToolOrder{"ClearsAfterEachKeyWithoutARecord", true, false, kSigns,
                  {kReplacement, kReplacement, kReplacement, kReplacement, kReplacement}},
        // D, Ä, Ł, Ж, Δ as legacy keysyms, then Ж as a Unicode keysym: d, ä,
        // ł, ж, δ and Ж (the reference's Unicode keysyms have no case pair).
        ToolOrder{"BindsCapitalsAlone", true, true,
                  {XK_D, XK_Adiaeresis, XK_Lstroke, XK_Cyrillic_ZHE, XK_Greek_DELTA, 0x1000416},
                  {0x1000064, 0x10000e4, 0x1000142, 0x1000436, 0x10003b4, 0x1000416}}),
    [](const ::testing::TestParamInfo<ToolOrder>& info) { return std::string(info.param.name); });

// Ctrl+V in a name, the clipboard owned by the host on the thread of its
// idle calls and answered between two of them, as a Qt host does. A host
// that refuses (no text in a form the editor reads) leaves the selected name
// as it was, and Return stores it unchanged; the next name's text comes
// from a host that answers, replaces its selected name, and is stored. The
// editor waited 2 s inside the idle call for an answer the host's thread
// could not give meanwhile, got none, and had erased the selected name:
// stored empty.
TEST_F(GroupNameFieldTest, CtrlVPastesTheTextTheHostOwnsOnTheThreadOfItsIdleCallsAndNothingErases)
{
    Display* display = connection.get();
    const std::vector<std::string> before = storedGroupNames(*plugin);
    ASSERT_GE(before.size(), 2u);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    auto ctrlV = [&] {
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        editor->key(XK_v);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
    };
    // Idle calls, the host answering between two of them, until the
    // condition holds.
    auto idleServing = [&](HostClipboard& host, const std::function<bool()>& condition) {
        for (int32_t i = 0; i < kTypingPatience && !condition(); ++i) {
            host.serve();
            editor->idle();
        }
        return condition();
    };
    {
        HostClipboard host(display, nullptr);
        ASSERT_TRUE(host.owning);
        ctrlV();
        ASSERT_TRUE(idleServing(host, [&] { return host.answered > 0; })) << "the editor never asked";
        editor->idle(8);
        EXPECT_GT(selectionOf(field.pixels()), 0) << "the refused paste took the selected name away";
        editor->key(XK_Return);
        EXPECT_EQ(storedGroupNames(*plugin).at(0), before[0]);
    }
    const NameField second{display, field.window, 1};
    user->clickAt(second.x() + 72, second.y() + 11);
    ASSERT_TRUE(user->waitFor([&] { return selectionOf(second.pixels()) > 0; }))
        << "the second name's editing did not start";
    HostClipboard host(display, "Drums");
    ASSERT_TRUE(host.owning);
    ctrlV();
    EXPECT_TRUE(idleServing(host, [&] { return host.answered > 0 && selectionOf(second.pixels()) == 0; }))
        << "the pasted name did not show";
    editor->key(XK_Return);
    EXPECT_EQ(storedGroupNames(*plugin).at(1), "Drums");
}

// ---------------------------------------------------------------------------
// The keyboard's own layouts, dead keys, the Compose key and typing tools

// The first group name being edited (GroupNameFieldTest), on a display of
// the test's own whose keyboard layout the test sets with setxkbmap (a
// layout set on the test run's display would stay for the tests after it).
// Each name typed is checked where the product keeps it (the program's
// state a host saves) and on the screen, against a field given the same
// characters one idle call after another through a spare keycode.
class KeyboardLayoutTest : public GroupNameFieldTest {
protected:
    void SetUp() override
    {
        desk = std::make_unique<PrivateDisplay>(PrivateDisplay::Manager::NoManager);
        HOSTTEST_REQUIRE_PRIVATE_DISPLAY(*desk, false);
        for (const char* tool : {"setxkbmap", "xdotool"})
            if (!PrivateDisplay::onPath(tool)) {
                if (displayRequired())
                    FAIL() << tool << " is not installed (tools/install-deps.sh installs it)";
                GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
            }
        GroupNameFieldTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        layout = std::make_unique<LayoutKeys>(connection.get());
    }
    void TearDown() override
    {
        GroupNameFieldTest::TearDown();
        layout.reset();
        connection.reset();
        desk.reset();
    }

    // The layout (setxkbmap's arguments) with one of its groups locked.
    void setLayout(const std::vector<std::string>& arguments, int group)
    {
        std::vector<std::string> command = {"setxkbmap"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(runTool(command)) << "setxkbmap failed";
        layout->lockGroup(group);
        // The spare keycode of the new keymap.
        keys = std::make_unique<RemappedKeys>(connection.get());
        ASSERT_NE(keys->spare, 0) << "the layout leaves no spare keycode";
    }
    // Keys of the layout, each read by the editor at the next idle call.
    void press(const std::vector<KeySym>& keySyms, unsigned extra = 0)
    {
        for (KeySym k : keySyms) {
            ASSERT_TRUE(layout->press(k, extra)) << "no key of the layout gives " << XKeysymToString(k);
            editor->idle();
        }
    }
    NameField name(int32_t index) const { return NameField{connection.get(), field.window, index}; }
    // The characters of a UTF-8 text as Unicode keysyms.
    static std::vector<KeySym> keySymsOf(const std::string& utf8)
    {
        std::vector<KeySym> out;
        const tmb::CString text = tmb::CString::fromUtf8(utf8);
        for (int32_t i = 0; i < text.getLength(); ++i)
            out.push_back(0x1000000 + text.charAt(i));
        return out;
    }
    // Name `index` was ended with `typed`: it keeps that text, and shows it
    // as name `reference` does once given the same characters.
    void expectNamed(int32_t index, const std::string& typed, int32_t reference)
    {
        ASSERT_NO_FATAL_FAILURE(typeAtOwnPace(name(reference), keySymsOf(typed)));
        EXPECT_TRUE(user->waitFor([&] {
            return name(index).pixels() == name(reference).pixels() && inkOf(name(index).pixels()) > 0 &&
                   selectionOf(name(index).pixels()) == 0;
        })) << "name " << index << " does not show \"" << typed << "\"";
        EXPECT_EQ(marksOf(inkBoxesOf(name(index).pixels(), 144)).find('M'), std::string::npos)
            << "a character of \"" << typed << "\" shows as the mark of one the fonts lack";
        const std::vector<std::string> stored = storedGroupNames(*plugin);
        ASSERT_GT(stored.size(), (size_t)std::max(index, reference));
        EXPECT_EQ(stored[(size_t)index], typed);
    }

    std::unique_ptr<PrivateDisplay> desk;
    std::unique_ptr<LayoutKeys> layout;
};

// Letters of national layouts, which X sends as their legacy keysyms
// (Latin-2, Greek, Cyrillic): each is typed as itself. The Greek word's
// last letter comes from the layout's dead acute and alpha. Before, the
// Polish letters came as their base letters ("xlózea") and the others as
// nothing.
struct LayoutCase {
    const char* name;
    std::vector<std::string> layout; // setxkbmap's arguments
    int group;                       // the group locked (a desktop's layout switch)
    std::vector<KeySym> keys;
    const char* typed; // UTF-8
};
class LayoutLettersTest : public KeyboardLayoutTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutLettersTest, AreTypedShownAndKeptAsTheLayoutGivesThem)
{
    ASSERT_NO_FATAL_FAILURE(setLayout(GetParam().layout, GetParam().group));
    ASSERT_NO_FATAL_FAILURE(press(GetParam().keys));
    editor->key(XK_Return);
    expectNamed(0, GetParam().typed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutLettersTest,
    ::testing::Values(
        LayoutCase{"Polish", {"-layout", "pl"}, 0,
                   {XK_x, XK_lstroke, XK_oacute, XK_zabovedot, XK_eogonek, XK_aogonek},
                   "x\xC5\x82\xC3\xB3\xC5\xBC\xC4\x99\xC4\x85"},
        LayoutCase{"Czech", {"-layout", "cz"}, 0,
                   {XK_ecaron, XK_scaron, XK_ccaron, XK_rcaron, XK_zcaron, XK_yacute},
                   "\xC4\x9B\xC5\xA1\xC4\x8D\xC5\x99\xC5\xBE\xC3\xBD"},
        LayoutCase{"Greek", {"-layout", "us,gr"}, 1,
                   {XK_Greek_EPSILON, XK_Greek_lamda, XK_Greek_lamda, XK_Greek_eta, XK_Greek_nu, XK_Greek_iota,
                    XK_Greek_kappa, XK_dead_acute, XK_Greek_alpha},
                   "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"},
        LayoutCase{"Russian", {"-layout", "us,ru"}, 1,
                   {XK_Cyrillic_ER, XK_Cyrillic_u, XK_Cyrillic_es, XK_Cyrillic_es, XK_Cyrillic_ka, XK_Cyrillic_i,
                    XK_Cyrillic_shorti},
                   "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"},
        LayoutCase{"Ukrainian", {"-layout", "ua"}, 0, {XK_Ukrainian_YI, XK_Cyrillic_zhe, XK_Cyrillic_a, XK_Cyrillic_ka},
                   "\xD0\x87\xD0\xB6\xD0\xB0\xD0\xBA"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Dead keys and the Compose key (set on the right Alt key) on a Spanish
// layout, by the compose table of the locale and the user's own file
// ($XDG_CONFIG_HOME/XCompose, which takes the locale's and changes one
// sequence): dead acute and e give é, dead diaeresis and u ü, Compose o c
// ©, Compose x x the user's Ж (the locale's ×); a sequence broken off
// (dead acute, q) types nothing, as the desktop's input method does, and
// the next key itself. Before, the dead keys were dropped and the keys
// after them typed themselves.
TEST_F(KeyboardLayoutTest, DeadKeysAndTheComposeKeyTypeWhatTheComposeRulesGive)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configHome, nullptr);
    std::ofstream(std::string(configHome) + "/XCompose") << "include \"%L\"\n<Multi_key> <x> <x> : \"\xD0\x96\"\n";
    ASSERT_NO_FATAL_FAILURE(setLayout({"-layout", "es", "-option", "compose:ralt"}, 0));
    ASSERT_NO_FATAL_FAILURE(press({XK_dead_acute, XK_e, XK_dead_diaeresis, XK_u, XK_Multi_key, XK_o, XK_c,
                                   XK_Multi_key, XK_x, XK_x, XK_dead_acute, XK_q, XK_n}));
    editor->key(XK_Return);
    expectNamed(0, "\xC3\xA9\xC3\xBC\xC2\xA9\xD0\x96n", 1);
}

// Ctrl+A on a Cyrillic layout selects the whole name, as on every desktop:
// the shortcut is the key's Latin letter, from the first of its groups
// that holds one, or from the US layout when none does (a Russian layout
// alone). Ctrl+A and "Рус" replace the name.
struct ShortcutCase {
    const char* name;
    std::vector<std::string> layout;
    int group;
};
class CyrillicShortcutTest : public KeyboardLayoutTest, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(CyrillicShortcutTest, CtrlAAndTypingReplaceTheName)
{
    ASSERT_NO_FATAL_FAILURE(setLayout(GetParam().layout, GetParam().group));
    // The name ("1") no longer selected, the cursor after it.
    editor->key(XK_End);
    ASSERT_NO_FATAL_FAILURE(press({XK_Cyrillic_ef}, ControlMask));
    ASSERT_NO_FATAL_FAILURE(press({XK_Cyrillic_ER, XK_Cyrillic_u, XK_Cyrillic_es}));
    editor->key(XK_Return);
    expectNamed(0, "\xD0\xA0\xD1\x83\xD1\x81", 1);
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, CyrillicShortcutTest,
                         ::testing::Values(ShortcutCase{"BesideALatinLayout", {"-layout", "us,ru"}, 1},
                                           ShortcutCase{"Alone", {"-layout", "ru"}, 0}),
                         [](const ::testing::TestParamInfo<ShortcutCase>& info) { return std::string(info.param.name); });

// "xdotool type" binds each letter no key gives to a spare keycode for its
// key and clears it at once; the editor reads the keys only when the
// host's next idle call comes, which a busy host holds back until the tool
// has finished. Words with doubled letters are kept whole. Before, letters
// read after their binding went showed as marks and were kept as U+FFFD.
TEST_F(KeyboardLayoutTest, WordsXdotoolTypesAreKeptWholeWhenTheEditorReadsThemLate)
{
    const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC";
    const std::string russian = "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9";
    ASSERT_TRUE(runTool({"xdotool", "type", greek}));
    editor->key(XK_Return);
    user->clickAt(name(1).x() + 72, name(1).y() + 11);
    ASSERT_TRUE(user->waitFor([&] { return selectionOf(name(1).pixels()) > 0; }));
    ASSERT_TRUE(runTool({"xdotool", "type", russian}));
    editor->key(XK_Return);
    expectNamed(0, greek, 2);
    expectNamed(1, russian, 3);
}

// ---------------------------------------------------------------------------
// Group names in the main window

// The user names the channel groups in the group names window (opened from
// the routing window), on the display's keyboard: each name field clicked,
// its name typed over the selected one and ended with Enter.
class GroupNamingTest : public EditorPointerTest {
protected:
    void nameGroups(EditorUser& user, const std::vector<std::string>& names)
    {
        Display* display = connection.get();
        const Shown channels = user.open(kHostX + 680 + 40, kHostY + 10 + 11);
        ASSERT_NE(channels.width, 0) << "the channels window did not open";
        const Shown groups = user.open(channels.x + 224 + 56, channels.y + 244 + 11);
        ASSERT_NE(groups.width, 0) << "the group names window did not open";
        for (int32_t k = 0; k < (int32_t)names.size(); ++k) {
            const NameField field{display, groups, k};
            user.clickAt(field.x() + 72, field.y() + 11);
            ASSERT_TRUE(user.waitFor([&] { return selectionOf(field.pixels()) > 0; }))
                << "field " << k << " shows no selected name when its editing starts";
            for (char c : names[(size_t)k]) {
                if (c == ' ')
                    editor->key(XK_space);
                else
                    user.key(c);
            }
            editor->key(XK_Return);
        }
        closeWindow(user, groups);
        closeWindow(user, channels);
    }
    // A click on the close button at a window's top right corner.
    static void closeWindow(EditorUser& user, const Shown& window)
    {
        user.clickAt(window.x + window.width - 23, window.y + 17);
    }
    // A box of the screen (scale 1, from the host window's corner) and the
    // same box of a golden image.
    std::vector<uint32_t> screenBox(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        return boxPixels(connection.get(), DefaultRootWindow(connection.get()), kHostX + x, kHostY + y, w, h);
    }
    static std::vector<uint32_t> goldenBox(const tmbtest::GoldenPicture& g, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        std::vector<uint32_t> out;
        for (int32_t j = y; j < y + h; ++j)
            for (int32_t i = x; i < x + w; ++i)
                out.push_back(g.pixels[(size_t)(j * g.width + i)]);
        return out;
    }
    static bool readGolden(const std::string& name, tmbtest::GoldenPicture& out)
    {
        return tmbtest::readGoldenPng(std::string(TMB_GOLDEN_DIR) + "/" + name + ".png", out);
    }
    void SetUp() override
    {
        EditorPointerTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        const std::string face = std::filesystem::path(TMB_GFX_FACE_REGULAR).filename().string();
        if (face != "Inter-Regular.otf")
            GTEST_SKIP() << "the golden images were drawn with Inter-Regular.otf, this build's fonts with " << face;
    }
};

// "VoxGtrBus" typed as group 1's name shows on the group's button of the
// main window as its start ending in "..." (the button once cut it on both
// sides, "oxGtrBu"): the button shows the reviewed picture of that name.
TEST_F(GroupNamingTest, ALongNameShowsItsStartEndingInAnEllipsisOnItsGroupButton)
{
    EditorUser user(*editor, connection.get());
    ASSERT_NO_FATAL_FAILURE(nameGroups(user, {"VoxGtrBus"}));
    tmbtest::GoldenPicture golden;
    ASSERT_TRUE(readGolden("main-window-long-group-name-1.0-Military", golden));
    // The group row's first button, 44 x 20 at (138, 306).
    const std::vector<uint32_t> expected = goldenBox(golden, 138, 306, 44, 20);
    EXPECT_TRUE(user.waitFor([&] { return screenBox(138, 306, 44, 20) == expected; }))
        << "group 1's button does not show \"VoxGtrBus\" as in main-window-long-group-name-1.0-Military.png";
}

// In the minimal interface (switched on in the window "Information and
// Settings"), the compact group field's popup lists the groups by their
// names (it once listed "Background vox;1", "Gtr;2", ...): the popup shows
// the reviewed picture, and the row clicked becomes the field's group.
TEST_F(GroupNamingTest, TheCompactFieldsPopupListsTheNamesAndTakesTheRowClicked)
{
    Display* display = connection.get();
    EditorUser user(*editor, display);
    ASSERT_NO_FATAL_FAILURE(nameGroups(user, {"Background vox", "Gtr", "q", "w"}));
    const Shown settings = user.open(kHostX + 630 + 11, kHostY + 10 + 11);
    ASSERT_NE(settings.width, 0) << "the settings window did not open";
    // The check box "Min Infrastructure", 16 x 16 at (16, 156).
    user.clickAt(settings.x + 16 + 8, settings.y + 156 + 8);
    closeWindow(user, settings);
    tmbtest::GoldenPicture main, popup;
    ASSERT_TRUE(readGolden("main-window-min-infrastructure-1.0-Military", main));
    ASSERT_TRUE(readGolden("group-popup-min-infrastructure-1.0-Military", popup));
    // The compact field, 96 x 20 at (138, 306), shows group 1's name.
    const std::vector<uint32_t> first = goldenBox(main, 138, 306, 96, 20);
    ASSERT_TRUE(user.waitFor([&] { return screenBox(138, 306, 96, 20) == first; }))
        << "the compact field does not show as in main-window-min-infrastructure-1.0-Military.png";

    const Shown list = user.open(kHostX + 138 + 48, kHostY + 306 + 10);
    ASSERT_NE(list.width, 0) << "the field opened no popup";
    ASSERT_EQ(list.width, popup.width);
    ASSERT_EQ(list.height, popup.height);
    EXPECT_TRUE(user.waitFor([&] {
        return boxPixels(display, DefaultRootWindow(display), list.x, list.y, list.width, list.height) ==
               popup.pixels;
    })) << "the popup does not show as in group-popup-min-infrastructure-1.0-Military.png";
    // "Gtr", the second of the four rows.
    user.clickAt(list.x + list.width / 2, list.y + list.height * 3 / 8);
    EXPECT_TRUE(user.waitFor([&] {
        const std::vector<uint32_t> now = screenBox(138, 306, 96, 20);
        return now != first && inkOf(now) > 0 && inkOf(now) < inkOf(first);
    })) << "the field does not show the group clicked";
    // The mode is the product's setting: off again for the tests after.
    const Shown again = user.open(kHostX + 630 + 11, kHostY + 10 + 11);
    if (again.width != 0) {
        user.clickAt(again.x + 16 + 8, again.y + 156 + 8);
        closeWindow(user, again);
    }
}

// A new bank is named in place on its own row of the bank list: the name
// shows there selected, a typed letter replaces it there, and the rest of
// the list stays empty (no caret or box in its middle).
TEST_F(EditorPointerTest, ANewBankIsNamedOnItsOwnRow)
{
    Display* display = connection.get();
    EditorUser user(*editor, display);
    GestureLog log(*plugin, *editor);
    const Shown presets = user.open(kHostX + 172 + 45, kHostY + 10 + 11);
    ASSERT_NE(presets.width, 0) << "the presets window did not open";
    // The inside of the bank list (its frame's borders left out), and its
    // colours before the new bank: the selected first row's band and the
    // empty ground below the two rows.
    const int32_t left = presets.x + 16 + 4, top = presets.y + 52 + 4, width = 146, height = 208;
    auto list = [&] { return boxPixels(display, DefaultRootWindow(display), left, top, width, height); };
    ASSERT_TRUE(user.waitFor([&] { return inkOf(list()) > 0; })) << "the bank list shows no banks";
    const std::vector<uint32_t> before = list();
    const uint32_t band = before[(size_t)(8 * width + width - 4)];
    const uint32_t ground = before[(size_t)((height - 4) * width + width / 2)];
    ASSERT_NE(band, ground);

    user.clickAt(presets.x + 16 + 19, presets.y + 34 + 242 + 11);
    ASSERT_TRUE(user.waitFor([&] { return selectionOf(list()) > 0; }))
        << "the new bank's name does not show selected for its rename";
    // The rows of the selected band, found at the list's right edge.
    std::vector<uint32_t> now = list();
    int32_t bandTop = height, bandBottom = -1;
    for (int32_t y = 0; y < height; ++y)
        if (now[(size_t)(y * width + width - 4)] == band) {
            bandTop = std::min(bandTop, y);
            bandBottom = std::max(bandBottom, y);
        }
    // A row below the first, selected before.
    ASSERT_GT(bandTop, 8) << "the new bank's row is not selected";
    // The edit box may reach into the 3 pixels between two rows.
    const int32_t below = bandBottom + 1 + 3;
    auto outsideBand = [&](const std::vector<uint32_t>& pixels, int32_t (*count)(const std::vector<uint32_t>&)) {
        std::vector<uint32_t> rest;
        for (int32_t y = below; y < height; ++y)
            rest.insert(rest.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
        return count(rest);
    };
    auto inBand = [&](const std::vector<uint32_t>& pixels) {
        return std::vector<uint32_t>(pixels.begin() + bandTop * width, pixels.begin() + (bandBottom + 1) * width);
    };
    EXPECT_EQ(outsideBand(now, selectionOf), 0) << "the selected name shows below the new bank's row";
    EXPECT_GT(selectionOf(inBand(now)), 0) << "the selected name is not on the new bank's row";

    const int32_t inkBefore = inkOf(inBand(now));
    user.key('x');
    ASSERT_TRUE(user.waitFor([&] { return inkOf(inBand(list())) > inkBefore; }))
        << "the typed letter does not show on the new bank's row";
    // Below the row the list is its empty ground, but where the on-screen
    // keyboard covers it.
    now = list();
    const Shown keyboard = user.keyboard();
    int32_t stray = 0;
    for (int32_t y = below; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int32_t sx = left + x, sy = top + y;
            const bool covered = keyboard.width != 0 && sx >= keyboard.x && sx < keyboard.x + keyboard.width &&
                                 sy >= keyboard.y && sy < keyboard.y + keyboard.height;
            stray += !covered && now[(size_t)(y * width + x)] != ground;
        }
    EXPECT_EQ(stray, 0) << "something is drawn in the empty list below the renamed row";
    const std::vector<Gesture> calls = log.take();
    EXPECT_TRUE(calls.empty()) << describe(calls);
}

} // namespace
