// Pelmora.so's editor in a host that loads the module and creates the
// instance on one thread and opens and idles the editor on another (its
// user-interface thread), while the creating thread makes no further calls
// until the session is saved. A setting the user changes in the editor
// takes effect at once and reaches its settings file while the creating
// thread still waits. And hosts that close an instance where its editor's
// thread is busy: on another thread than its open editor's, while that
// thread goes on calling another instance; from inside a begin-edit or
// automate call of another instance's editor (or of the instance's own), on
// the same thread, during a real knob drag; and holding a lock of their own
// around the close, on another thread, while the editor's thread waits for
// that lock in such a call; or around their idle calls on the editor's
// thread, taking it in the end-edit call that a gesture held open at the
// close makes; two such closes at once during a drag and a flick; and an
// old editor thread that stays in the host (in the call inside which it
// closed an instance, or outside the plug-in while another thread closes
// it) while the host opens the next editor on a new thread.

// The module's own headers before X11's, whose macros clash with their names.
#include "Audio/VST/CAudioWrapperVST.h"
#include "Platform/MessageQueue.h"

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"
#include "LinkedPelmora.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The knob of the dry mix at scale 1 (its pivot in the editor's window).
constexpr int32_t kKnobX = 508 + 35, kKnobY = 117 + 33;

// How long a thread of the test waits for another (a lock, a signal):
// generous, so that only a test that hangs fails on it.
constexpr auto kHangBound = std::chrono::seconds(60);

// The host's own lock: taken for good, or with a bound, again by the thread
// that holds it, and handed to the threads in the order they asked for it
// (a thread that takes it back at once does not keep another waiting). Made
// of a plain mutex and a condition (the thread checker of the toolchain
// does not see a timed mutex taken with a bound, and would report its
// release).
class HostLock {
public:
    void lock()
    {
        std::unique_lock<std::mutex> hold(mutex);
        take(hold, nullptr);
    }
    bool tryLockFor(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return take(hold, &bound);
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (--depth > 0)
                return;
            owner = {};
            ++serving;
            skipAbandoned();
        }
        changed.notify_all();
    }

private:
    bool take(std::unique_lock<std::mutex>& hold, const std::chrono::seconds* bound)
    {
        if (depth > 0 && owner == std::this_thread::get_id()) {
            ++depth;
            return true;
        }
        const uint64_t ticket = next++;
        auto turn = [&] { return depth == 0 && serving == ticket; };
        if (!bound)
            changed.wait(hold, turn);
        else if (!changed.wait_for(hold, *bound, turn)) {
            abandoned.insert(ticket);
            skipAbandoned();
            changed.notify_all();
            return false;
        }
        owner = std::this_thread::get_id();
        depth = 1;
        return true;
    }
    void skipAbandoned()
    {
        while (abandoned.erase(serving) > 0)
            ++serving;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id owner;
    int32_t depth = 0;
    uint64_t next = 0, serving = 0;
    std::set<uint64_t> abandoned;
};

// The host: instances made through VSTPluginMain with its own callback,
// which runs the test's hook inside the gesture calls (begin-edit, automate,
// end-edit) and, when asked, takes the host's own lock for them, as a host
// that guards its session with one lock does. A call for an instance whose
// close has returned is counted, and answered without a look at it.
class ClosingHost {
public:
    using Hook = std::function<void(AEffect* from, int32_t opcode)>;

    // The instances come from the module Pelmora.so, or from the entry
    // point given (the module linked into the test).
    explicit ClosingHost(VstModule::EntryPoint entry = nullptr) : entry(entry) { current = this; }
    ~ClosingHost()
    {
        for (auto& [effect, open] : instances)
            if (open)
                effect->dispatcher(effect, tmb::effClose, 0, 0, nullptr, 0.0f);
        current = nullptr;
    }

    AEffect* open()
    {
        // The calls the entry point makes come for a record the host does
        // not know yet (maybe one of an instance closed before).
        creating = true;
        AEffect* effect = (entry ? entry : pelmoraModule().entryPoint())(&ClosingHost::callback);
        creating = false;
        if (!effect)
            return nullptr;
        {
            std::lock_guard<std::mutex> hold(registry);
            instances[effect] = true;
        }
        effect->dispatcher(effect, tmb::effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, tmb::effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, tmb::effSetBlockSize, 0, 512, nullptr, 0.0f);
        return effect;
    }
    // effClose; the host forgets the instance once it has returned. A new
    // instance may later have the same record: the registry then knows it
    // as open.
    void close(AEffect* effect)
    {
        effect->dispatcher(effect, tmb::effClose, 0, 0, nullptr, 0.0f);
        std::lock_guard<std::mutex> hold(registry);
        instances[effect] = false;
    }
    bool isOpen(AEffect* effect)
    {
        std::lock_guard<std::mutex> hold(registry);
        auto it = instances.find(effect);
        return it != instances.end() && it->second;
    }
    // Closed, its close returned (an instance being made is not known yet).
    bool isClosed(AEffect* effect)
    {
        std::lock_guard<std::mutex> hold(registry);
        auto it = instances.find(effect);
        return it != instances.end() && !it->second;
    }

    // The gesture calls of an instance so far.
    int32_t gestureCalls(AEffect* effect, int32_t opcode)
    {
        std::lock_guard<std::mutex> hold(registry);
        return (int32_t)std::count(gestures.begin(), gestures.end(), std::make_pair(effect, opcode));
    }

    Hook hook;
    // The host's lock, taken by the gesture calls when lockGestures is set.
    HostLock lock;
    std::atomic<bool> lockGestures{false};
    // Gesture calls that waited out kHangBound for the lock.
    std::atomic<int32_t> lockTimeouts{0};
    // Calls that came for an instance after its close had returned.
    std::atomic<int32_t> callsAfterClose{0};

private:
    static intptr_t callback(AEffect* effect, int32_t opcode, int32_t, intptr_t, void*, float)
    {
        if (opcode == tmb::audioMasterVersion)
            return 2400;
        ClosingHost* host = current;
        if (!host || !effect)
            return 0;
        if (!creating && host->isClosed(effect)) {
            ++host->callsAfterClose;
            return 0;
        }
        if (opcode != tmb::audioMasterBeginEdit && opcode != tmb::audioMasterAutomate &&
            opcode != tmb::audioMasterEndEdit)
            return 0;
        {
            std::lock_guard<std::mutex> hold(host->registry);
            host->gestures.emplace_back(effect, opcode);
        }
        if (host->hook)
            host->hook(effect, opcode);
        if (!host->lockGestures)
            return 1;
        // After one wait that timed out the host waits no more (the test has
        // failed already).
        if (host->lockTimeouts > 0 || !host->lock.tryLockFor(kHangBound)) {
            ++host->lockTimeouts;
            return 0;
        }
        // The instance may have been closed meanwhile: the host forgets it.
        const intptr_t result = host->isOpen(effect) ? 1 : 0;
        host->lock.unlock();
        return result;
    }

    static inline ClosingHost* current = nullptr;
    static inline thread_local bool creating = false;
    VstModule::EntryPoint entry;
    std::mutex registry;
    std::map<AEffect*, bool> instances;
    std::vector<std::pair<AEffect*, int32_t>> gestures;
};

// A flag one thread sets and another waits for (false when it waited out
// kHangBound).
class Signal {
public:
    void set()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            raised = true;
        }
        changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, kHangBound, [this] { return raised; });
    }
    bool isSet()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return raised;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
};

// A host window at a place on the screen with an instance's editor in it,
// painted.
class HostWindow {
public:
    HostWindow(Display* display, AEffect* effect, int32_t x, int32_t y) : display(display), x(x), y(y)
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 768, 338, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        opened = effect && effect->dispatcher(effect, tmb::effEditOpen, 0, 0, (void*)(uintptr_t)window, 0.0f) == 1 &&
                 idleUntil([&] { return knobPainted(); },
                           [&] { effect->dispatcher(effect, tmb::effEditIdle, 0, 0, nullptr, 0.0f); }, kPatience);
    }
    ~HostWindow()
    {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    bool knobPainted() const
    {
        XImage* image = XGetImage(display, window, kKnobX, kKnobY, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return false;
        const bool painted = (XGetPixel(image, 0, 0) & 0xffffff) != 0;
        XDestroyImage(image);
        return painted;
    }
    int children() const { return childCount(display, window); }

    // The display's pointer on the editor's knob, pressed; a move of the
    // drag, up; the release. The host's step follows each (the module reads
    // the event in the pump of its next call).
    void pressKnob(const std::function<void()>& step) const
    {
        XTestFakeMotionEvent(display, -1, x + kKnobX, y + kKnobY, CurrentTime);
        step();
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        step();
    }
    void dragUp(const std::function<void()>& step) const
    {
        XTestFakeRelativeMotionEvent(display, 0, -2, CurrentTime);
        step();
    }
    void release(const std::function<void()>& step) const
    {
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        step();
    }

    Display* display;
    Window window = 0;
    int32_t x, y;
    bool opened = false;
};

// Two instances of the host, the upper one opened first, with their editors
// open and painted in host windows one above the other.
struct TwoEditors {
    TwoEditors(ClosingHost& host, Display* display)
        : upper(host.open()), lower(host.open()), upperWindow(display, upper, 40, 120),
          lowerWindow(display, lower, 40, 520)
    {
    }
    bool opened() const { return upperWindow.opened && lowerWindow.opened; }

    AEffect* upper;
    AEffect* lower;
    HostWindow upperWindow;
    HostWindow lowerWindow;
};

// What the host does inside the call, which call, and whose idle calls
// pump the thread meanwhile.
struct ReentrantCase {
    const char* name;
    int32_t opcode;         // the call inside which the host closes
    bool editorClosedFirst; // effEditClose before effClose
    bool itself;            // the instance whose editor made the call is the one closed
    bool pumpedByClosing;   // the closed instance's own idle call runs the drag's procedures
};

class ReentrantCloseTest : public ::testing::TestWithParam<ReentrantCase> {};

// Instance Y's knob is dragged with the display's pointer; inside its first
// begin-edit (or automate) call the host closes instance X on the same
// thread, X's editor open in a window of its own (or closed first in the
// same call); or closes Y itself. The idle calls that pump the thread go to
// the instance that stays, or to the one that is closed until it is (the
// procedure that calls the host then runs inside a call into the closed
// instance). Nothing crashes or is read after it is freed (the sanitizers'
// builds run this test, and would report a leak), no call reaches the host
// for the closed instance after its close, the closed editor's windows have
// left the host's window by the end of the drag, and the other instance's
// drag goes on to its end.
TEST_P(ReentrantCloseTest, AnInstanceClosedInsideAnEditorsGestureCall)
{
    const ReentrantCase& c = GetParam();
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "no XTest";
    ClosingHost host;
    TwoEditors editors(host, display);
    ASSERT_TRUE(editors.opened()) << "the editors did not open and paint";
    AEffect* y = editors.upper;
    AEffect* x = editors.lower;
    HostWindow& yWindow = editors.upperWindow;
    HostWindow& xWindow = editors.lowerWindow;
    AEffect* closing = c.itself ? y : x;
    AEffect* staying = c.itself ? x : y;
    HostWindow& closingWindow = c.itself ? yWindow : xWindow;
    bool closed = false;
    host.hook = [&](AEffect* from, int32_t opcode) {
        if (from != y || opcode != c.opcode || closed)
            return;
        if (c.editorClosedFirst)
            closing->dispatcher(closing, tmb::effEditClose, 0, 0, nullptr, 0.0f);
        host.close(closing);
        closed = true;
    };
    auto idle = [&] {
        AEffect* pumping = c.pumpedByClosing && !closed ? closing : staying;
        pumping->dispatcher(pumping, tmb::effEditIdle, 0, 0, nullptr, 0.0f);
    };
    auto step = [&] {
        XSync(display, False);
        idle();
    };
    yWindow.pressKnob(step);
    for (int i = 0; i < 10; ++i)
        yWindow.dragUp(step);
    yWindow.release(step);
    ASSERT_TRUE(closed) << "the drag made no such call";
    EXPECT_EQ(closingWindow.children(), 0) << "the closed editor's window is left in the host's";
    if (!c.itself) {
        EXPECT_TRUE(idleUntil([&] { return host.gestureCalls(y, tmb::audioMasterEndEdit) > 0; },
                              [&] {
                                  hostInterval(display);
                                  idle();
                              },
                              kPatience))
            << "the drag of the instance that stays did not end";
    }
    EXPECT_EQ(host.callsAfterClose, 0);
}

const ReentrantCase kReentrantCases[] = {
    {"OtherInBeginEdit", tmb::audioMasterBeginEdit, false, false, false},
    {"OtherInAutomateUnderItsOwnIdleCall", tmb::audioMasterAutomate, false, false, true},
    {"OtherEditorClosedFirstInBeginEdit", tmb::audioMasterBeginEdit, true, false, false},
    {"OtherEditorClosedFirstInAutomateUnderItsOwnIdleCall", tmb::audioMasterAutomate, true, false, true},
    {"ItselfInBeginEdit", tmb::audioMasterBeginEdit, false, true, false},
    {"ItselfInAutomateUnderItsOwnIdleCall", tmb::audioMasterAutomate, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReentrantCloseTest, ::testing::ValuesIn(kReentrantCases),
                         [](const ::testing::TestParamInfo<ReentrantCase>& info) { return info.param.name; });

// A cycle of the host-lock test: the call the editor's thread waits in,
// whose idle calls pump that thread, and what the host closes.
struct LockedCloseCycle {
    const char* name;
    int32_t opcode;
    bool pumpedByClosing; // the instance's own idle calls run the drag's procedures
    bool editorOnly;      // effEditClose (the instance closed later, on the editor's thread)
};

// A host that holds its own lock around effClose (or effEditClose) on one
// thread while the editor's thread (the test's), dragging the instance's
// knob, calls it and waits there for that lock: in a begin-edit call, the
// thread pumped by another instance's idle calls; in an automate call, the
// thread pumped by the instance's own idle calls until it is closed; and in
// a begin-edit call while the host closes only the editor. The close ends
// without waiting for the editor's thread (which would wait for ever, here
// until kHangBound); back from the host inside the closed editor's
// procedure, that thread makes no call for a closed instance any more, and
// the editor's windows have left the host's window by its next pump. The
// thread checker's build runs this test too: nothing is read after it is
// freed.
TEST(PelmoraEditorClosedUnderAHostLock, TheCloseEndsAndTheWindowsGoAtTheEditorThreadsNextPump)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "no XTest";
    ClosingHost host;
    AEffect* other = host.open();
    ASSERT_TRUE(other);
    AEffect* pumping = other;
    auto pump = [&] { pumping->dispatcher(pumping, tmb::effEditIdle, 0, 0, nullptr, 0.0f); };
    auto step = [&] {
        XSync(display, False);
        pump();
    };
    host.lockGestures = true;
    const LockedCloseCycle cycles[] = {
        {"begin-edit", tmb::audioMasterBeginEdit, false, false},
        {"automate under its own idle call", tmb::audioMasterAutomate, true, false},
        {"begin-edit, the editor closed", tmb::audioMasterBeginEdit, false, true},
    };
    for (const LockedCloseCycle& c : cycles) {
        SCOPED_TRACE(c.name);
        AEffect* x = host.open();
        ASSERT_TRUE(x);
        HostWindow window(display, x, 40, 120);
        ASSERT_TRUE(window.opened) << "the editor did not open and paint";
        Signal editorCalls, closerLocked, closed;
        std::atomic<bool> called{false};
        pumping = c.pumpedByClosing ? x : other;
        host.hook = [&](AEffect* from, int32_t op) {
            if (from != x || op != c.opcode || called.exchange(true))
                return;
            editorCalls.set();
            EXPECT_TRUE(closerLocked.wait());
        };
        std::thread closer([&] {
            ASSERT_TRUE(editorCalls.wait()) << "the drag made no such call";
            std::lock_guard<HostLock> hostLock(host.lock);
            closerLocked.set();
            if (c.editorOnly)
                x->dispatcher(x, tmb::effEditClose, 0, 0, nullptr, 0.0f);
            else
                host.close(x);
            closed.set();
        });
        window.pressKnob(step);
        for (int i = 0; i < 20 && !closed.isSet(); ++i)
            window.dragUp(step);
        closer.join();
        pumping = other;
        EXPECT_TRUE(closed.isSet());
        pump();
        EXPECT_EQ(window.children(), 0) << "the closed editor's window is left in the host's";
        window.release(step);
        host.hook = nullptr;
        if (c.editorOnly)
            host.close(x);
    }
    EXPECT_EQ(host.lockTimeouts, 0) << "the close waited for the editor's thread, which waited for the host's lock";
    EXPECT_EQ(host.callsAfterClose, 0);
}

// The host of the tests below, which holds its own lock around each of its
// idle calls on the editor's thread (the test's) and takes it in the
// gesture calls: the module linked into the test (its clock the test's),
// and another instance whose idle calls pump the editor's thread.
class PelmoraEditorClosedWhileTheHostLocksItsIdleCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        HOSTTEST_OPEN_DISPLAY(connection);
        display = connection.get();
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "no XTest";
        linkedNow = 1000000;
        linkedClockRuns = true;
        tmb::setPlatformClock(&linkedClock);
        other = host.open();
        ASSERT_TRUE(other);
        host.lockGestures = true;
    }
    void pumpOther() { other->dispatcher(other, tmb::effEditIdle, 0, 0, nullptr, 0.0f); }

    // The module's own clock comes back after the host has closed its
    // instances.
    struct ClockBack {
        ~ClockBack() { tmb::setPlatformClock(nullptr); }
    } clockBack;
    DisplayConnection connection{nullptr, closeTestDisplay};
    Display* display = nullptr;
    ClosingHost host{&linkedPelmora};
    AEffect* other = nullptr;
};

// A host that holds its own lock around each of its idle calls on the
// editor's thread (the test's) and takes it in the gesture calls closes, on
// another thread, an instance (or only its editor) that holds a gesture open
// for it: an undo's, whose end waits 100 ms (the module's clock stopped, so
// that only the close ends it). The close keeps the editor's thread out of
// the editor's procedures, and that thread comes to one (a move of the
// pointer over the editor) in an idle call, under the host's lock: the close
// ends the gesture with that thread let go, so that the host's end-edit call
// gets its lock, where it waited for ever (here until kHangBound). The end
// reaches the host once, before the close returns, and no call comes after.
TEST_F(PelmoraEditorClosedWhileTheHostLocksItsIdleCalls, TheHeldGestureEndsAndTheCloseEnds)
{
    // The Undo button of the editor's top bar at scale 1.
    constexpr int32_t kUndoX = 571, kBarY = 21;
    for (const bool editorOnly : {false, true}) {
        SCOPED_TRACE(editorOnly ? "the editor closed" : "the instance closed");
        linkedClockRuns = true;
        AEffect* x = host.open();
        ASSERT_TRUE(x);
        HostWindow window(display, x, 40, 120);
        ASSERT_TRUE(window.opened) << "the editor did not open and paint";
        auto pumpX = [&] { x->dispatcher(x, tmb::effEditIdle, 0, 0, nullptr, 0.0f); };
        auto step = [&] {
            XSync(display, False);
            pumpX();
        };
        // An edit to undo: the knob dragged, its gesture ended. (A new
        // instance may have the record of the one closed before.)
        const int32_t endedEarlier = host.gestureCalls(x, tmb::audioMasterEndEdit);
        window.pressKnob(step);
        for (int i = 0; i < 5; ++i)
            window.dragUp(step);
        window.release(step);
        ASSERT_TRUE(idleUntil([&] { return host.gestureCalls(x, tmb::audioMasterEndEdit) > endedEarlier; },
                              [&] {
                                  hostInterval(display);
                                  pumpX();
                              },
                              kPatience))
            << "the drag's gesture did not end";
        const int32_t begunBefore = host.gestureCalls(x, tmb::audioMasterBeginEdit);
        const int32_t endedBefore = host.gestureCalls(x, tmb::audioMasterEndEdit);
        linkedClockRuns = false;
        XTestFakeMotionEvent(display, -1, window.x + kUndoX, window.y + kBarY, CurrentTime);
        step();
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        step();
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        step();
        const int32_t undone = host.gestureCalls(x, tmb::audioMasterBeginEdit) - begunBefore;
        ASSERT_GT(undone, 0) << "the undo began no gesture";
        ASSERT_EQ(host.gestureCalls(x, tmb::audioMasterEndEdit), endedBefore) << "the undo's gesture was not held";

        Signal closed;
        std::thread closer([&] {
            if (editorOnly)
                x->dispatcher(x, tmb::effEditClose, 0, 0, nullptr, 0.0f);
            else
                host.close(x);
            closed.set();
        });
        for (int32_t idle = 0; !closed.isSet() && idle < 4000; ++idle) {
            std::lock_guard<HostLock> hostLock(host.lock);
            XTestFakeRelativeMotionEvent(display, idle % 2 == 0 ? 1 : -1, 0, CurrentTime);
            XSync(display, False);
            pumpOther();
        }
        closer.join();
        EXPECT_TRUE(closed.isSet());
        EXPECT_EQ(host.gestureCalls(x, tmb::audioMasterEndEdit) - endedBefore, undone)
            << "the held gesture did not end with the close";
        pumpOther();
        EXPECT_EQ(window.children(), 0) << "the closed editor's window is left in the host's";
        if (editorOnly)
            host.close(x);
    }
    EXPECT_EQ(host.lockTimeouts, 0) << "the close waited for the editor's thread, which waited for the host's lock";
    EXPECT_EQ(host.callsAfterClose, 0);
}

// The same host closes two instances, or only their editors, at the same
// moment on two threads of its own, while the user drags the knob of one
// (its gesture open: the knob's undo step ends as its view goes) and has
// just flicked the other's (its gesture held: shorter than 100 ms, the
// module's clock stopped). The editor's thread (the test's) goes on moving
// the pointer across the drag under the host's lock, so that it comes to a
// procedure of the knob while the closes hold it. Nothing reaches the host
// while a close holds that thread: every gesture the closes end reaches it
// once they have let go, so that the closes end (one waited for the host's
// lock for ever, here until kHangBound), every gesture begun is ended, and
// no call comes after a close. The thread checker's build runs it too.
TEST_F(PelmoraEditorClosedWhileTheHostLocksItsIdleCalls, TwoClosesAtOnceDuringADragAndAFlickEnd)
{
    auto step = [&] {
        XSync(display, False);
        pumpOther();
    };
    constexpr int kRounds = 3;
    for (const bool editorsOnly : {false, true}) {
        for (int round = 0; round < kRounds && !HasFailure(); ++round) {
            SCOPED_TRACE(std::string(editorsOnly ? "the editors closed" : "the instances closed") + ", round " +
                         std::to_string(round));
            linkedClockRuns = true;
            // The upper editor's knob is dragged, the lower one's flicked.
            TwoEditors editors(host, display);
            ASSERT_TRUE(editors.opened()) << "the editors did not open and paint";
            // The gesture calls of each from here on (a new instance may
            // have the record of one closed before).
            AEffect* const instances[2] = {editors.upper, editors.lower};
            int32_t begunBefore[2], endedBefore[2];
            for (int i = 0; i < 2; ++i) {
                begunBefore[i] = host.gestureCalls(instances[i], tmb::audioMasterBeginEdit);
                endedBefore[i] = host.gestureCalls(instances[i], tmb::audioMasterEndEdit);
            }
            auto begun = [&](int i) {
                return host.gestureCalls(instances[i], tmb::audioMasterBeginEdit) - begunBefore[i];
            };
            auto ended = [&](int i) {
                return host.gestureCalls(instances[i], tmb::audioMasterEndEdit) - endedBefore[i];
            };
            linkedClockRuns = false;
            editors.lowerWindow.pressKnob(step);
            editors.lowerWindow.dragUp(step);
            editors.lowerWindow.dragUp(step);
            editors.lowerWindow.release(step);
            ASSERT_GT(begun(1), 0) << "the flick began no gesture";
            ASSERT_EQ(ended(1), 0) << "the flick's gesture was not held";
            editors.upperWindow.pressKnob(step);
            for (int i = 0; i < 5; ++i)
                editors.upperWindow.dragUp(step);
            ASSERT_GT(begun(0), 0) << "the drag began no gesture";
            ASSERT_EQ(ended(0), 0) << "the drag's gesture ended with the button held";

            Signal go;
            std::atomic<int32_t> closed{0};
            auto closing = [&](AEffect* effect) {
                return std::thread([&, effect] {
                    EXPECT_TRUE(go.wait());
                    if (editorsOnly)
                        effect->dispatcher(effect, tmb::effEditClose, 0, 0, nullptr, 0.0f);
                    else
                        host.close(effect);
                    ++closed;
                });
            };
            // The pointer moves across the knob's drag, changing nothing: no
            // call of the host is under way on the editor's thread as a close
            // holds it (a close that finds one leaves the instance to that
            // thread, and lets go of the host).
            std::atomic<int32_t> editorThreadCalls{0};
            const std::thread::id editorThread = std::this_thread::get_id();
            host.hook = [&](AEffect*, int32_t) { editorThreadCalls += std::this_thread::get_id() == editorThread; };
            std::thread first = closing(editors.upper);
            std::thread second = closing(editors.lower);
            go.set();
            for (int32_t idle = 0; closed < 2 && idle < 4000; ++idle) {
                std::lock_guard<HostLock> hostLock(host.lock);
                XTestFakeRelativeMotionEvent(display, idle % 2 == 0 ? 1 : -1, 0, CurrentTime);
                XSync(display, False);
                pumpOther();
            }
            first.join();
            second.join();
            host.hook = nullptr;
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            step();
            EXPECT_EQ(closed, 2);
            EXPECT_EQ(editorThreadCalls, 0) << "the moves across the drag reached the host";
            EXPECT_EQ(ended(0), begun(0)) << "the drag's gesture did not end with the close";
            EXPECT_EQ(ended(1), begun(1)) << "the flick's held gesture did not end with the close";
            if (editorsOnly) {
                host.close(editors.upper);
                host.close(editors.lower);
            }
        }
    }
    EXPECT_EQ(host.lockTimeouts, 0) << "a close waited for the editor's thread, which waited for the host's lock";
    EXPECT_EQ(host.callsAfterClose, 0);
}

// An old editor thread that the plug-in no longer needs stays in the
// host's hands, and the host opens the next editor on a new thread: it
// opens and paints (and leaves nothing in the host's window as it closes),
// where it was refused for as long as the old thread stayed, since the
// display was that thread's, held by the closed editor's windows. The old
// thread closed the instance inside a begin-edit call of its editor's knob
// drag and stays in that call (parked, or waiting for something of the
// host's); or it stays in the host outside the plug-in while the host
// closes the instance on another thread. The closed instance goes once the
// old thread is back, with no call to the host after its close.
TEST(PelmoraEditorOnANewThread, OpensWhileAnOldEditorThreadStaysInTheHost)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "no XTest";
    for (const bool closedInItsCall : {true, false}) {
        SCOPED_TRACE(closedInItsCall ? "closed in the old thread's call" : "closed on another thread");
        ClosingHost host;
        Signal parked, unpark;
        std::atomic<AEffect*> closing{nullptr};
        std::atomic<bool> closed{false};
        // The old editor thread. The test's thread waits while it works, so
        // that the two never use the test's display connection at once.
        std::thread old([&] {
            AEffect* x = host.open();
            HostWindow window(display, x, 40, 120);
            closing = x;
            if (!x || !window.opened || !closedInItsCall) {
                parked.set();
                EXPECT_TRUE(unpark.wait());
                return;
            }
            host.hook = [&](AEffect* from, int32_t opcode) {
                if (from != x || opcode != tmb::audioMasterBeginEdit || closed)
                    return;
                host.close(x);
                closed = true;
                parked.set();
                EXPECT_TRUE(unpark.wait());
            };
            auto step = [&] {
                XSync(display, False);
                x->dispatcher(x, tmb::effEditIdle, 0, 0, nullptr, 0.0f);
            };
            window.pressKnob(step);
            for (int i = 0; i < 10 && !closed; ++i)
                window.dragUp(step);
            if (!closed)
                parked.set();
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        });
        ASSERT_TRUE(parked.wait());
        if (!closedInItsCall && closing.load()) {
            host.close(closing);
            closed = true;
        }
        bool opened = false;
        int32_t children = -1;
        if (closed) {
            std::thread next([&] {
                AEffect* z = host.open();
                if (!z)
                    return;
                HostWindow window(display, z, 40, 520);
                opened = window.opened;
                z->dispatcher(z, tmb::effEditClose, 0, 0, nullptr, 0.0f);
                children = window.children();
                host.close(z);
            });
            next.join();
        }
        unpark.set();
        old.join();
        host.hook = nullptr;
        ASSERT_TRUE(closed) << "the instance was not closed (the drag made no begin-edit call)";
        EXPECT_TRUE(opened) << "the editor on the new thread did not open and paint";
        EXPECT_EQ(children, 0) << "the editor on the new thread left a window in the host's";
        EXPECT_EQ(host.callsAfterClose, 0);
    }
}

} // namespace
