// What the plug-in's record of the display's keys may see, on a display of
// the test's own, the module linked into the test's process so that the
// test reads what the display's records brought it
// (platformKeyRecordTally). A typing tool types as "xdotool type" and
// password managers do: each character bound to a spare keycode for its
// key (a keyboard-mapping request), the key pressed and released through
// XTest, the keycode cleared.
// - Keys typed into another program's window, with the editor open but the
//   focus no longer in it or in the host's window, reach the plug-in in no
//   form: its record has ended (its connection closed), and neither the
//   tool's bindings nor the keys arrive.
// - While the focus is in the host's window that holds the editor (the
//   record runs), the keys that window receives are not recorded: the
//   record brings the tool's bindings, never another client's keys.
// - Another program that grabs the keyboard takes the keys wherever the
//   focus is: the record ends until the grab does.
// - One of two editors closed with the focus in its host's window, the
//   focus then given to another program's window: the record has ended and
//   the tool's keys there never reach the plug-in. Before, the record ran on
//   for good (the closed editor's host window was no longer watched, so no
//   event told of the focus leaving it), bringing every program's bindings.

// The framework's headers before the X11 headers, whose macros its names
// would meet.
#include "Audio/VST/CAudioWrapperVST.h"
#include "Platform/KeyRecorderX11.h"

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "HostTestSupport.h"
#include "LinkedPelmora.h"
#include "PrivateDisplay.h"

#include "Audio/VST/AEffect.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace hosttest;
using tmb::KeyRecordTally;
using tmb::platformKeyRecordTally;

namespace {

constexpr int32_t kHostY = 120;
constexpr std::array<int32_t, 2> kHostX = {40, 1000};
// Idle calls a step waits (ten seconds and more): generous, so that a
// loaded machine only waits longer.
constexpr int32_t kPatience = 1000;
constexpr int kHostIntervalMs = 10;

// A display connection of another program.
using Connection = std::unique_ptr<Display, int (*)(Display*)>;

// On a bare display and under a window manager.
class PelmoraKeyRecord : public ::testing::TestWithParam<PrivateDisplay::Manager> {
protected:
    void SetUp() override
    {
        desk = std::make_unique<PrivateDisplay>(GetParam());
        HOSTTEST_REQUIRE_PRIVATE_DISPLAY(*desk, GetParam() == PrivateDisplay::Manager::Openbox);
        host = openTestDisplay();
        other = Connection(XOpenDisplay(nullptr), XCloseDisplay);
        tool = Connection(XOpenDisplay(nullptr), XCloseDisplay);
        ASSERT_TRUE(host && other && tool) << "the private display " << desk->name() << " does not open";
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(tool.get(), &event, &error, &major, &minor)) << "no XTest";
        keys = std::make_unique<RemappedKeys>(tool.get());
        ASSERT_NE(keys->spare, 0) << "the keyboard has no spare keycode";
        // Another program's window, which takes the keys typed into it.
        otherWindow = XCreateSimpleWindow(other.get(), DefaultRootWindow(other.get()), 1000, 700, 200, 100, 0, 0, 0);
        XSelectInput(other.get(), otherWindow, KeyPressMask | KeyReleaseMask);
        XMapWindow(other.get(), otherWindow);
        ASSERT_TRUE(shows(other.get(), otherWindow)) << "the other program's window does not show";
        // The pointer away from every window: keys go to the focus window
        // itself.
        pointerAt(host.get(), 1900, 1060, Pointer::Move);
    }
    void TearDown() override
    {
        ::unsetenv("TMB_NO_RECORD");
        keys.reset();
        for (size_t i = 0; i < plugins.size(); ++i)
            close(i);
        tool.reset();
        other.reset();
        host.reset();
        desk.reset();
    }

    // Opens instance i's editor in a window of the host (which takes the
    // keys typed into it, as a host's window does).
    void open(size_t i)
    {
        static const std::unique_ptr<VstModule> linked = VstModule::linked(&linkedPelmora, "Pelmora");
        plugins[i] = makeInstance(*linked, 48000.0, 512);
        ASSERT_TRUE(plugins[i]);
        ERect* rect = nullptr;
        ASSERT_TRUE(plugins[i]->dispatch(tmb::effEditGetRect, 0, 0, &rect) && rect);
        Display* display = host.get();
        hostWindows[i] = XCreateSimpleWindow(display, DefaultRootWindow(display), kHostX[i], kHostY,
                                             (unsigned)(rect->right - rect->left), (unsigned)(rect->bottom - rect->top),
                                             0, 0, 0);
        XSelectInput(display, hostWindows[i], KeyPressMask | KeyReleaseMask);
        XMapWindow(display, hostWindows[i]);
        ASSERT_TRUE(shows(display, hostWindows[i])) << "the host's window " << i << " does not show";
        opened[i] = plugins[i]->dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)hostWindows[i]) != 0;
        ASSERT_TRUE(opened[i]) << "editor " << i << " did not open";
    }
    // Closes instance i's editor; its host's window stays.
    void closeEditor(size_t i)
    {
        if (opened[i])
            plugins[i]->dispatch(tmb::effEditClose);
        opened[i] = false;
    }
    void close(size_t i)
    {
        closeEditor(i);
        plugins[i].reset();
        if (hostWindows[i])
            XDestroyWindow(host.get(), hostWindows[i]);
        hostWindows[i] = 0;
        XSync(host.get(), False);
    }

    // Idle calls of the open editors at a host's pace, until the condition
    // holds; false when it never did.
    bool until(const std::function<bool()>& condition, int32_t patience = kPatience)
    {
        return idleUntil(
            condition,
            [&] {
                XSync(host.get(), False);
                pollfd fd{ConnectionNumber(host.get()), POLLIN, 0};
                ::poll(&fd, 1, kHostIntervalMs);
                for (size_t i = 0; i < plugins.size(); ++i)
                    if (opened[i])
                        plugins[i]->dispatch(tmb::effEditIdle);
            },
            patience);
    }

    void idle(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            until([] { return false; }, 1);
    }

    // Whether a window mapped by its program shows, once a window manager
    // has handled the request (it shows before the focus can go to it).
    bool shows(Display* display, Window window)
    {
        return desk->settle(display) && until([&] { return placeOf(display, window).width != 0; });
    }

    // The keyboard focus given to a window by the program that made it.
    void focusOn(Display* display, Window window)
    {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    // The tool types "€°", the keys going to whichever window has the
    // focus: returns once the program that made `receiver` has read all
    // four key events there and the editors have been idle a few times
    // since (they read what their record brought meanwhile).
    void typeInto(Display* display, Window receiver)
    {
        for (KeySym sign : {KeySym(0x20ac), KeySym(0xb0)})
            keys->type(sign, [] {});
        int32_t received = 0;
        ASSERT_TRUE(until([&] {
            XEvent ev;
            while (XCheckWindowEvent(display, receiver, KeyPressMask | KeyReleaseMask, &ev))
                ++received;
            return received >= 4;
        })) << "the window received " << received << " of the tool's 4 key events";
        idle(5);
    }

    static bool recordRuns() { return platformKeyRecordTally().connectionsOpen > 0; }
    // The focus given to the host's window that holds editor 0: the
    // record begins.
    void focusInTheHostsWindow()
    {
        focusOn(host.get(), hostWindows[0]);
        ASSERT_TRUE(until(recordRuns)) << "the record did not begin with the focus in the host's window";
    }
    // The record has ended, its connection closed (else `why` is told), and
    // the tool's keys, typed into the other program's window, bring the
    // plug-in nothing.
    void expectTheToolUnseen(const char* why)
    {
        EXPECT_TRUE(until([] { return !recordRuns(); })) << why;
        const KeyRecordTally before = platformKeyRecordTally();
        ASSERT_NO_FATAL_FAILURE(typeInto(other.get(), otherWindow));
        EXPECT_EQ(broughtSince(before), "");
    }
    // What the records brought since `before`: "" for nothing.
    static std::string broughtSince(const KeyRecordTally& before)
    {
        const KeyRecordTally now = platformKeyRecordTally();
        std::string out;
        if (now.requests != before.requests)
            out += std::to_string(now.requests - before.requests) + " requests; ";
        if (now.keyEvents != before.keyEvents)
            out += std::to_string(now.keyEvents - before.keyEvents) + " key events; ";
        if (now.otherEvents != before.otherEvents)
            out += std::to_string(now.otherEvents - before.otherEvents) + " other events; ";
        if (now.requestsTakenIn != before.requestsTakenIn)
            out += std::to_string(now.requestsTakenIn - before.requestsTakenIn) + " requests taken in; ";
        return out;
    }

    std::unique_ptr<PrivateDisplay> desk;
    DisplayConnection host{nullptr, closeTestDisplay};
    Connection other{nullptr, XCloseDisplay}, tool{nullptr, XCloseDisplay};
    std::unique_ptr<RemappedKeys> keys;
    Window otherWindow = 0;
    std::array<std::unique_ptr<VstPlugin>, 2> plugins;
    std::array<Window, 2> hostWindows{};
    std::array<bool, 2> opened{};
};

TEST_P(PelmoraKeyRecord, KeysTypedIntoAnotherProgramWithTheEditorOpenReachThePluginInNoForm)
{
    ASSERT_NO_FATAL_FAILURE(open(0));
    ASSERT_NO_FATAL_FAILURE(focusInTheHostsWindow());
    focusOn(other.get(), otherWindow);
    expectTheToolUnseen("the record runs on with the focus in another program's window");
}

TEST_P(PelmoraKeyRecord, KeysTheHostsWindowReceivesAreNotRecorded)
{
    ASSERT_NO_FATAL_FAILURE(open(0));
    ASSERT_NO_FATAL_FAILURE(focusInTheHostsWindow());
    const KeyRecordTally before = platformKeyRecordTally();
    ASSERT_NO_FATAL_FAILURE(typeInto(host.get(), hostWindows[0]));
    // The record runs on and brings the tool's bindings, two for each
    // character (the last came after the keys), and nothing else; they
    // are taken in (a key of ours may come under them).
    EXPECT_TRUE(until([&] { return platformKeyRecordTally().requests >= before.requests + 4; }))
        << "the record did not bring the tool's bindings";
    EXPECT_EQ(broughtSince(before), "4 requests; 4 requests taken in; ");
}

// Another program grabs the keyboard (as a menu or a desktop's window
// switcher does): the keys go to it, wherever the focus is. The record
// ends, the tool's keys reach the plug-in in no form, and once the grab
// ends (the focus still in the host's window) the record runs again.
TEST_P(PelmoraKeyRecord, KeysAnotherProgramGrabsReachThePluginInNoForm)
{
    ASSERT_NO_FATAL_FAILURE(open(0));
    ASSERT_NO_FATAL_FAILURE(focusInTheHostsWindow());
    ASSERT_EQ(XGrabKeyboard(other.get(), otherWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(other.get(), False);
    expectTheToolUnseen("the record runs on while another program holds the keyboard");
    XUngrabKeyboard(other.get(), CurrentTime);
    XSync(other.get(), False);
    EXPECT_TRUE(until(recordRuns)) << "the record did not begin again";
}

// The user's switch: the environment variable TMB_NO_RECORD, set to
// anything but "0" in the host's environment, turns the record off. With
// the focus in the host's window no record begins, and the tool's bindings
// reach the plug-in in no form; "0" or an empty value leave it on.
TEST_P(PelmoraKeyRecord, TheUsersSwitchTurnsTheRecordOff)
{
    struct Switch {
        const char* value;
        bool records;
    };
    for (const Switch& s : {Switch{"1", false}, Switch{"yes", false}, Switch{"0", true}, Switch{"", true}}) {
        SCOPED_TRACE(std::string("TMB_NO_RECORD=\"") + s.value + "\"");
        ::setenv("TMB_NO_RECORD", s.value, 1);
        ASSERT_NO_FATAL_FAILURE(open(0));
        focusOn(host.get(), hostWindows[0]);
        // The editor reads the focus at its next idle call, and a record
        // begins within it.
        idle(10);
        EXPECT_EQ(recordRuns(), s.records);
        const KeyRecordTally before = platformKeyRecordTally();
        ASSERT_NO_FATAL_FAILURE(typeInto(host.get(), hostWindows[0]));
        if (s.records)
            EXPECT_TRUE(until([&] { return platformKeyRecordTally().requests >= before.requests + 4; }));
        else
            EXPECT_EQ(broughtSince(before), "");
        close(0);
    }
}

TEST_P(PelmoraKeyRecord, OneOfTwoEditorsClosedWithTheFocusInItsHostsWindowEndsTheRecordWhenTheFocusGoesElsewhere)
{
    ASSERT_NO_FATAL_FAILURE(open(0));
    ASSERT_NO_FATAL_FAILURE(open(1));
    ASSERT_NO_FATAL_FAILURE(focusInTheHostsWindow());
    closeEditor(0);
    idle(10);
    focusOn(other.get(), otherWindow);
    expectTheToolUnseen("the plug-in's record connection stays open with the focus in another program's window");
}

INSTANTIATE_TEST_SUITE_P(Desks, PelmoraKeyRecord,
                         ::testing::Values(PrivateDisplay::Manager::NoManager, PrivateDisplay::Manager::Openbox),
                         [](const ::testing::TestParamInfo<PrivateDisplay::Manager>& info) {
                             return info.param == PrivateDisplay::Manager::NoManager ? "Bare" : "WindowManager";
                         });

} // namespace
