// Pelmora.so's editor in a host that loads the module and creates the
// instance on one thread and opens and idles the editor on another (its
// user-interface thread), while the creating thread makes no further calls
// until the session is saved. A setting the user changes in the editor
// takes effect at once and reaches its settings file while the creating
// thread still waits. And a host that closes an instance on another thread
// than its open editor's, while that thread goes on calling another
// instance.

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

using namespace hosttest;

namespace {

// The first colour-scheme button of the main window at scale 1 and the step
// to the next one ("Military", "Default", "Red", "Blue", "Green"), and the
// bar of the preset buttons, whose colours follow the scheme.
constexpr int32_t kSchemeX = 467, kSchemeY = 316, kSchemeStep = 22, kRed = 2;
constexpr int32_t kBarLeft = 16, kBarTop = 10, kBarRight = 370, kBarBottom = 32;
// Idle calls a step waits for the window to answer: generous, so that a
// loaded machine only waits longer.
constexpr int32_t kPatience = 1000;

uint64_t barColours(const EditorImage& image)
{
    uint64_t h = 1469598103934665603ull;
    for (int32_t y = kBarTop; y < kBarBottom; ++y)
        for (int32_t x = kBarLeft; x < kBarRight; ++x)
            h = (h ^ image.pixel(x, y)) * 1099511628211ull;
    return h;
}

// Whether the settings item has a file below the folder.
bool itemFileExists(const std::filesystem::path& folder, const std::string& item)
{
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->path().filename() == item && it->is_regular_file(ignored))
            return true;
    return false;
}

// The module is loaded (its settings stores built) and the instance created
// on a thread of its own, which then waits without a call until the test
// ends, and closes the instance.
class CreatingThread {
public:
    CreatingThread()
    {
        thread = std::thread([this] {
            auto instance = makePelmora(48000.0, 512);
            created.set_value(instance.get());
            finished.get_future().wait();
        });
        plugin = created.get_future().get();
    }
    ~CreatingThread()
    {
        finished.set_value();
        thread.join();
    }
    VstPlugin* plugin = nullptr;

private:
    std::promise<VstPlugin*> created;
    std::promise<void> finished;
    std::thread thread;
};

TEST(PelmoraEditorOnItsOwnThread, ASchemePickedInTheEditorShowsAtOnceAndIsStored)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    const std::filesystem::path userFolder = std::getenv("XDG_CONFIG_HOME");
    CreatingThread creating;
    ASSERT_TRUE(creating.plugin);

    enum class Step { Settle, Scheme, Done };
    Step step = Step::Settle;
    EditorImage last;
    uint64_t coloursBefore = 0;
    int32_t waited = 0;
    bool storedWhenShown = false;
    EditorRun run;
    run.idles = 4000;
    run.intervalMs = 10;
    run.x = 40;
    run.y = 120;
    run.afterIdle = [&](int32_t, const EditorWindowAccess& window) {
        EditorImage now = window.capture();
        switch (step) {
        case Step::Settle: {
            // Painted once two pictures in a row show the bar the same and
            // not black.
            const bool painted = now.pixel((kBarLeft + kBarRight) / 2, (kBarTop + kBarBottom) / 2) != 0;
            const bool settled = painted && last.width == now.width && barColours(last) == barColours(now);
            last = std::move(now);
            if (settled) {
                coloursBefore = barColours(last);
                window.click(kSchemeX + kRed * kSchemeStep, kSchemeY);
                step = Step::Scheme;
            }
            return true;
        }
        case Step::Scheme:
            if (barColours(now) == coloursBefore)
                return ++waited < kPatience;
            storedWhenShown = itemFileExists(userFolder, "ui-color-scheme");
            step = Step::Done;
            return false;
        case Step::Done:
            break;
        }
        return false;
    };
    std::string error;
    ASSERT_TRUE(runEditorQuietly(*creating.plugin, run, error)) << error;
    EXPECT_EQ(step, Step::Done) << "the editor kept its colours after the click on a scheme";
    EXPECT_TRUE(storedWhenShown) << "the scheme was not written to a settings file";
}

// The windows inside a window of the host (-1 when it cannot be asked).
int childCount(Display* display, Window window)
{
    XSync(display, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return -1;
    if (children)
        XFree(children);
    return (int)count;
}

// A host's user-interface thread (the test's) opens an instance's editor in
// a window of the host and keeps calling another instance (editor idle and
// the program number, each of which drains the thread's queue: the open
// editor's paints, timers and event bridges run there), while another thread
// closes the first instance, its editor still open. Cycle after cycle the
// close neither crashes nor hangs nor races with the editor's thread (the
// thread checker's build runs this test too), and once that thread has
// pumped again nothing of the editor is left in the host's window.
TEST(PelmoraEditorOnItsOwnThread, AnInstanceClosedOnAnotherThreadWhileItsEditorsThreadCallsAnotherLeavesNoWindow)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    constexpr int kCycles = 20;
    auto other = makePelmora(48000.0, 512);
    ASSERT_TRUE(other);
    auto callOther = [&] {
        other->dispatch(effEditIdle);
        other->dispatch(effGetProgram);
    };
    const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 120, 768, 338, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        auto closing = makePelmora(48000.0, 512);
        ASSERT_TRUE(closing);
        ASSERT_EQ(closing->dispatch(effEditOpen, 0, 0, (void*)(uintptr_t)host), 1);
        // Open and drawing: its window is in the host's, and its timers run.
        ASSERT_TRUE(idleUntil([&] { return childCount(display, host) > 0; },
                              [&] { closing->dispatch(effEditIdle); }, kPatience))
            << "cycle " << cycle << ": the editor did not open";
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            closing.reset();
            closed = true;
        });
        while (!closed)
            callOther();
        closer.join();
        EXPECT_TRUE(idleUntil([&] { return childCount(display, host) == 0; }, callOther, kPatience))
            << "cycle " << cycle << ": the closed editor's window is left in the host's";
    }
    XDestroyWindow(display, host);
    XSync(display, False);
}

} // namespace
