// Pelmora.so's editor opened a hundred times in a window of the host library
// on the test run's X display, at the interface scales a user sets, as a user
// opens and closes it during a session: while it is open the host automates a
// parameter (the editor's knob follows, read from the window's pixels), the
// user clicks the A/B button (the comparison state keeps its own values) or
// one of the colour-scheme buttons (the editor takes the scheme at once and
// opens in it the next time), every fourth time the user also picks a
// factory preset from the program menu (the host's parameters take the
// preset's values), and the host switches programs; then the editor
// closes. Memory stays flat over the openings: the resident size and the
// heap in use after the last opening are compared with those after a
// warm-up, against a generous bound.

#include "EditorLook.h"
#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include "Audio/VST/AEffect.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <X11/Xlib.h>

using namespace hosttest;

namespace {

// The host parameter the main window's MIX knob shows. Places of the main
// window at scale 1: the knob's box (the mix knob left of the meters), the
// A/B button, the first colour-scheme button and the step to the next one,
// and the bar of the preset buttons, whose colours follow the scheme.
constexpr int32_t kDryMix = 18;
constexpr int32_t kKnobLeft = 500, kKnobTop = 110, kKnobRight = 580, kKnobBottom = 190;
constexpr int32_t kABLeft = 392, kABTop = 12, kABRight = 432, kABBottom = 30;
constexpr int32_t kSchemeX = 467, kSchemeY = 316, kSchemeStep = 22, kSchemes = 5;
constexpr int32_t kBarLeft = 16, kBarTop = 10, kBarRight = 370, kBarBottom = 32;
// The program menu's button in the presets bar (150 x 22 at 16, 10). Its
// menu opens below it with a row for each bank, "Factory ROM" the second;
// choosing a bank opens its presets beside the menu, a row each.
constexpr int32_t kProgramsX = 91, kProgramsY = 21, kProgramsLeft = 16, kProgramsBottom = 32;
constexpr int32_t kBanks = 2, kFactoryBank = 1;
// Idle calls a step waits for the window or the host to answer (ten seconds
// at the run's interval): generous, so that a loaded machine only waits longer.
constexpr int32_t kPatience = 1000;

// Resident bytes of this process.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * (size_t)sysconf(_SC_PAGESIZE);
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Pixels of a box (at scale 1) that differ between two pictures at the
// scale.
int32_t boxChange(const EditorImage& a, const EditorImage& b, double scale, int32_t left, int32_t top, int32_t right,
                  int32_t bottom)
{
    int32_t n = 0;
    for (int32_t y = (int32_t)(top * scale); y < (int32_t)(bottom * scale); ++y)
        for (int32_t x = (int32_t)(left * scale); x < (int32_t)(right * scale); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// The colours of a box (at scale 1) in one number: a hash of its pixels.
uint64_t boxColours(const EditorImage& image, double scale, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    uint64_t h = 1469598103934665603ull;
    for (int32_t y = (int32_t)(top * scale); y < (int32_t)(bottom * scale); ++y)
        for (int32_t x = (int32_t)(left * scale); x < (int32_t)(right * scale); ++x)
            h = (h ^ image.pixel(x, y)) * 1099511628211ull;
    return h;
}

// Windows of other clients come and go while the test looks at the screen:
// one that is gone between two requests is not viewable, and the test goes on.
TEST(EditorTestDisplay, AWindowGoneBetweenTwoRequestsIsNotViewable)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 50, 40, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    XDestroyWindow(display, window);
    XSync(display, False);
    EXPECT_EQ(placeOf(display, window).width, 0);
    std::vector<Shown> all;
    viewableWindows(display, window, all);
    EXPECT_TRUE(all.empty());
}

class PelmoraEditorSession : public ::testing::TestWithParam<const char*> {};

TEST_P(PelmoraEditorSession, OpensFollowsTheHostAndTheUserAndClosesAHundredTimesWithFlatMemory)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    // The module reads the scale when it starts: it is stored before the
    // module is loaded, once in a process.
    static std::string startedAt;
    const std::string scaleText = GetParam();
#if defined(__SANITIZE_THREAD__)
    // A thread-checked build runs the session many times slower; one scale
    // shows what it checks.
    if (scaleText != "1.0")
        GTEST_SKIP() << "one scale in a thread-checked build";
#endif
    if (!startedAt.empty() && startedAt != scaleText)
        GTEST_SKIP() << "the module started at scale " << startedAt << " in this process";
    startedAt = scaleText;
    EditorLook look;
    std::string error;
    ASSERT_TRUE(look.apply(scaleText, "", error)) << error;
    const double scale = std::stod(scaleText);
    auto at = [&](int32_t v) { return (int32_t)std::lround(v * scale); };
    auto knobChange = [&](const EditorImage& a, const EditorImage& b) {
        return boxChange(a, b, scale, kKnobLeft, kKnobTop, kKnobRight, kKnobBottom);
    };
    auto bar = [&](const EditorImage& image) { return boxColours(image, scale, kBarLeft, kBarTop, kBarRight, kBarBottom); };
    // The knob turned by its whole zone changes a good part of its box.
    const int32_t knobTurned = (int32_t)(200 * scale * scale);

    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    const int32_t programs = plugin->numPrograms();
    ASSERT_GT(programs, 1);
    // The factory presets' parameters as a fresh instance's programs hold
    // them.
    const int32_t params = plugin->numParams();
    std::vector<std::vector<float>> factory;
    {
        auto reference = makePelmora(48000.0, 512);
        ASSERT_TRUE(reference);
        for (int32_t k = 0; k < programs; ++k) {
            reference->dispatch(tmb::effSetProgram, 0, k);
            factory.emplace_back();
            for (int32_t i = 0; i < params; ++i)
                factory.back().push_back(reference->getParameter(i));
        }
    }
    auto holds = [&](const std::vector<float>& values) {
        for (int32_t i = 0; i < params; ++i)
            if (std::fabs(plugin->getParameter(i) - values[(size_t)i]) > 1e-6f)
                return false;
        return true;
    };
    Display* display = hostConnection.get();
    auto pointRow = [&](const Shown& list, int32_t row, int32_t rows, Pointer what) {
        pointerAt(display, list, row, rows, what);
    };
    int32_t presetsChosen = 0;
    std::FILE* devnull = std::fopen("/dev/null", "w");

    constexpr int kWarmUp = 10, kOpenings = 100;
    size_t residentAfterWarmUp = 0, heapAfterWarmUp = 0;
    // The bar's colours in each scheme once they were seen, and those the
    // last opening left.
    uint64_t schemeColours[kSchemes] = {};
    uint64_t coloursAtClose = 0;
    for (int opening = 0; opening < kOpenings; ++opening) {
        SCOPED_TRACE(opening);
        // The knob at one end, then the host automates it to the other while
        // the editor is open.
        const float from = opening % 2 ? 1.0f : 0.0f, to = 1.0f - from;
        plugin->setParameter(kDryMix, from);
        const bool abOpening = opening % 2 == 0;
        // Each scheme in turn, never the one in force (the first in the
        // list at the start).
        const int32_t scheme = (opening / 2 + 1) % kSchemes;
        // Every other A/B opening ends with a factory preset, each in turn
        // (the program in force is never the one chosen).
        const bool presetOpening = opening % 4 == 0;
        const int32_t preset = (opening / 4) % programs == opening % programs ? (opening / 4 + 1) % programs
                                                                               : (opening / 4) % programs;
        enum class Step {
            Settle,
            Automate,
            ToB,
            BackToA,
            Scheme,
            Menu,
            MenuShown,
            MenuPress,
            MenuRelease,
            Presets,
            PresetsShown,
            PresetPress,
            PresetRelease,
            Preset,
            Done
        };
        Step step = Step::Settle;
        EditorImage before, last;
        uint64_t coloursAtOpen = 0;
        int32_t changed = 0;
        float inB = -1.0f, backInA = -1.0f;
        uint64_t schemeShown = 0;
        std::set<Window> known;
        Shown menu, list;
        int32_t waited = 0;
        bool presetDiffered = false, presetFollowed = false;
        std::ostringstream presetMiss;
        EditorRun run;
        run.idles = 4000;
        // A host that idles its editors often; the window still paints on
        // its own timer.
        run.intervalMs = 10;
        // Away from the screen's corner, as a host places its window.
        run.x = 40;
        run.y = 120;
        run.afterIdle = [&](int32_t, const EditorWindowAccess& window) {
            EditorImage now = window.capture();
            switch (step) {
            case Step::Settle: {
                // The window is painted once two pictures in a row show the
                // knob the same and not black.
                const bool painted = now.pixel(at((kKnobLeft + kKnobRight) / 2), at((kKnobTop + kKnobBottom) / 2)) != 0;
                const bool settled = painted && last.width == now.width && knobChange(last, now) == 0;
                last = std::move(now);
                if (settled) {
                    before = last;
                    coloursAtOpen = bar(before);
                    plugin->setParameter(kDryMix, to);
                    step = Step::Automate;
                }
                return true;
            }
            case Step::Automate:
                // The knob follows within a few frames (the window paints on
                // its own timer).
                changed = knobChange(before, now);
                if (changed <= knobTurned)
                    return true;
                before = std::move(now);
                if (abOpening) {
                    window.click(at((kABLeft + kABRight) / 2), at((kABTop + kABBottom) / 2));
                    step = Step::ToB;
                } else {
                    window.click(at(kSchemeX + scheme * kSchemeStep), at(kSchemeY));
                    step = Step::Scheme;
                }
                return true;
            case Step::ToB:
                // The button shows B; the host moves the knob there, and the
                // user goes back to A.
                if (boxChange(before, now, scale, kABLeft, kABTop, kABRight, kABBottom) == 0)
                    return true;
                plugin->setParameter(kDryMix, 0.5f);
                inB = plugin->getParameter(kDryMix);
                window.click(at((kABLeft + kABRight) / 2), at((kABTop + kABBottom) / 2));
                before = std::move(now);
                step = Step::BackToA;
                return true;
            case Step::BackToA:
                if (boxChange(before, now, scale, kABLeft, kABTop, kABRight, kABBottom) == 0)
                    return true;
                backInA = plugin->getParameter(kDryMix);
                if (!presetOpening) {
                    step = Step::Done;
                    break;
                }
                // The user opens the program menu.
                presetDiffered = !holds(factory[(size_t)preset]);
                known = viewableSet(display);
                window.click(at(kProgramsX), at(kProgramsY));
                waited = 0;
                step = Step::Menu;
                return true;
            case Step::Menu:
                // The menu shows.
                menu = newWindow(display, known);
                if (menu.width == 0)
                    return ++waited < kPatience;
                known.insert(menu.window);
                step = Step::MenuShown;
                return true;
            case Step::MenuShown: {
                // Once the menu keeps its place, the user presses on
                // "Factory ROM".
                if (stillMoving(display, menu))
                    return menu.width != 0 && ++waited < kPatience;
                // Under its button, on the screen (within the rounding of
                // the button's edges at the scale).
                EXPECT_NEAR(menu.x, run.x + kProgramsLeft * scale, 1.0);
                EXPECT_NEAR(menu.y, run.y + kProgramsBottom * scale, 1.0);
                // The pointer comes to the row before it presses there.
                pointRow(menu, kFactoryBank, kBanks, Pointer::Move);
                step = Step::MenuPress;
                return true;
            }
            case Step::MenuPress:
                pointRow(menu, kFactoryBank, kBanks, Pointer::Press);
                step = Step::MenuRelease;
                return true;
            case Step::MenuRelease:
                pointRow(menu, kFactoryBank, kBanks, Pointer::Release);
                waited = 0;
                step = Step::Presets;
                return true;
            case Step::Presets:
                // The bank's presets show beside the menu, a row each (a
                // wrong row would give another preset's values): the user
                // presses on the preset.
                list = newWindow(display, known);
                if (list.width == 0)
                    return ++waited < kPatience;
                step = Step::PresetsShown;
                return true;
            case Step::PresetsShown: {
                if (stillMoving(display, list))
                    return list.width != 0 && ++waited < kPatience;
                pointRow(list, preset, programs, Pointer::Move);
                step = Step::PresetPress;
                return true;
            }
            case Step::PresetPress:
                pointRow(list, preset, programs, Pointer::Press);
                step = Step::PresetRelease;
                return true;
            case Step::PresetRelease:
                pointRow(list, preset, programs, Pointer::Release);
                // The pointer leaves the editor.
                XTestFakeMotionEvent(display, -1, 1900, 1060, CurrentTime);
                XSync(display, False);
                waited = 0;
                step = Step::Preset;
                return true;
            case Step::Preset:
                // The host's parameters take the preset's values.
                presetFollowed = holds(factory[(size_t)preset]);
                if (!presetFollowed && ++waited < kPatience)
                    return true;
                if (!presetFollowed) {
                    // What the instance holds instead, to tell a lost click
                    // from a wrong row or another program.
                    presetMiss << "program " << plugin->dispatch(tmb::effGetProgram) << ", list "
                               << (placeOf(display, list.window).width ? "still open" : "closed") << " at "
                               << list.x << "," << list.y << " " << list.width << "x" << list.height
                               << ", parameters unlike the preset's:";
                    for (int32_t i = 0; i < params; ++i)
                        if (std::fabs(plugin->getParameter(i) - factory[(size_t)preset][(size_t)i]) > 1e-6f)
                            presetMiss << " " << i << "=" << plugin->getParameter(i) << " (not "
                                       << factory[(size_t)preset][(size_t)i] << ")";
                }
                step = Step::Done;
                break;
            case Step::Scheme: {
                // The buttons take the scheme's colours at once.
                const uint64_t colours = bar(now);
                if (colours == bar(before))
                    return true;
                schemeShown = colours;
                step = Step::Done;
                break;
            }
            case Step::Done:
                break;
            }
            // The host moves to the next program and closes the editor.
            plugin->dispatch(tmb::effSetProgram, 0, (opening + 1) % programs);
            return false;
        };
        ASSERT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
        ASSERT_EQ(before.width, at(768));
        ASSERT_EQ(step, Step::Done) << "the editor did not show every step in time";
        EXPECT_GT(changed, knobTurned);
        if (abOpening) {
            // B kept the host's value; A came back with its own.
            EXPECT_FLOAT_EQ(inB, 0.5f);
            EXPECT_FLOAT_EQ(backInA, to);
        }
        if (presetOpening) {
            EXPECT_TRUE(presetFollowed) << "factory preset " << preset << ": " << presetMiss.str();
            presetsChosen += presetDiffered && presetFollowed;
        }
        // The editor opened in the scheme the last one left, and a scheme
        // shows the same colours whenever it comes again.
        if (coloursAtClose) {
            EXPECT_EQ(coloursAtOpen, coloursAtClose);
        }
        if (schemeShown) {
            uint64_t& known = schemeColours[scheme];
            if (known) {
                EXPECT_EQ(schemeShown, known) << "scheme " << scheme;
            }
            known = schemeShown;
            coloursAtClose = schemeShown;
        }
        EXPECT_EQ(plugin->dispatch(tmb::effGetProgram), (opening + 1) % programs);
        if (opening + 1 == kWarmUp) {
            residentAfterWarmUp = residentBytes();
            heapAfterWarmUp = heapInUse();
        }
    }
    std::fclose(devnull);
    // Most choices changed the parameters (the automated mix alone does).
    EXPECT_GE(presetsChosen, kOpenings / 8);
    // Every scheme was seen, each in a colour of its own.
    for (int32_t i = 0; i < kSchemes; ++i)
        for (int32_t j = i + 1; j < kSchemes; ++j)
            EXPECT_NE(schemeColours[i], schemeColours[j]) << "schemes " << i << " and " << j;

    // Ninety openings after the warm-up: the heap in use grows by less than
    // 1 MiB (under 12 KiB an opening) and the resident size by less than
    // 8 MiB, while one editor's images, fonts and windows take several MiB.
    const double heapGrowth = (double)heapInUse() - (double)heapAfterWarmUp;
    const double residentGrowth = (double)residentBytes() - (double)residentAfterWarmUp;
    std::printf("after the warm-up: heap %+.0f bytes, resident %+.0f bytes over %d openings\n", heapGrowth,
                residentGrowth, kOpenings - kWarmUp);
    EXPECT_LT(heapGrowth, 1024.0 * 1024.0);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, so the resident size
    // grows there by design; its leak check stands in for this bound.
    EXPECT_LT(residentGrowth, 8.0 * 1024.0 * 1024.0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Scales, PelmoraEditorSession, ::testing::Values("1.0", "1.25"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "1.0" ? std::string("Scale100") : std::string("Scale125");
                         });

} // namespace
