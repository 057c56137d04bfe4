// Pelmora.so's editor opened a hundred times in a window of the host library
// on the test run's X display, as a user opens and closes it during a
// session: while it is open the host automates a parameter (the editor's
// knob follows, read from the window's pixels) and switches programs, then
// the editor closes. Memory stays flat over the openings: the resident size
// and the heap in use after the last opening are compared with those after a
// warm-up, against a generous bound.

#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include "Audio/VST/AEffect.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <X11/Xlib.h>

using namespace hosttest;

namespace {

// The host parameter the main window's MIX knob shows, and the knob's box at
// scale 1 (the mix knob left of the meters).
constexpr int32_t kDryMix = 18;
constexpr int32_t kKnobLeft = 500, kKnobTop = 110, kKnobRight = 580, kKnobBottom = 190;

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

// Pixels of the knob's box that differ between two pictures.
int32_t knobChange(const EditorImage& a, const EditorImage& b)
{
    int32_t n = 0;
    for (int32_t y = kKnobTop; y < kKnobBottom; ++y)
        for (int32_t x = kKnobLeft; x < kKnobRight; ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST(PelmoraEditorSession, OpensFollowsTheHostSwitchesProgramsAndClosesAHundredTimesWithFlatMemory)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);

    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    const int32_t programs = plugin->numPrograms();
    ASSERT_GT(programs, 1);
    std::FILE* devnull = std::fopen("/dev/null", "w");

    constexpr int kWarmUp = 10, kOpenings = 100;
    size_t residentAfterWarmUp = 0, heapAfterWarmUp = 0;
    for (int opening = 0; opening < kOpenings; ++opening) {
        SCOPED_TRACE(opening);
        // The knob at one end, then the host automates it to the other while
        // the editor is open; then the host moves to the next program.
        const float from = opening % 2 ? 1.0f : 0.0f;
        plugin->setParameter(kDryMix, from);
        EditorImage before;
        int32_t changed = 0;
        EditorRun run;
        run.idles = 200;
        run.afterIdle = [&](int32_t idles, const std::function<EditorImage()>& capture) {
            if (idles == 4) {
                before = capture();
                plugin->setParameter(kDryMix, 1.0f - from);
                return true;
            }
            if (idles < 4)
                return true;
            // The knob follows within a few frames (the window paints on
            // its own timer); once it has, the host changes the program and
            // closes the editor.
            changed = knobChange(before, capture());
            if (changed <= 200)
                return true;
            plugin->dispatch(tmb::effSetProgram, 0, (opening + 1) % programs);
            return false;
        };
        std::string error;
        ASSERT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
        ASSERT_EQ(before.width, 768);
        // The knob turned by the whole zone: a good part of its box changed.
        EXPECT_GT(changed, 200);
        EXPECT_EQ(plugin->dispatch(tmb::effGetProgram), (opening + 1) % programs);
        if (opening + 1 == kWarmUp) {
            residentAfterWarmUp = residentBytes();
            heapAfterWarmUp = heapInUse();
        }
    }
    std::fclose(devnull);

    // Ninety openings after the warm-up: the heap in use grows by less than
    // 1 MiB (under 12 KiB an opening) and the resident size by less than
    // 8 MiB, while one editor's images, fonts and windows take several MiB.
    const double heapGrowth = (double)heapInUse() - (double)heapAfterWarmUp;
    const double residentGrowth = (double)residentBytes() - (double)residentAfterWarmUp;
    std::printf("after the warm-up: heap %+.0f bytes, resident %+.0f bytes over %d openings\n", heapGrowth,
                residentGrowth, kOpenings - kWarmUp);
    EXPECT_LT(heapGrowth, 1024.0 * 1024.0);
    EXPECT_LT(residentGrowth, 8.0 * 1024.0 * 1024.0);
}

} // namespace
