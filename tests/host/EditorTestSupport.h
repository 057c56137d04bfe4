#pragma once

// Shared by the tests of Pelmora.so's editor on the test run's X display:
// the module keeps its settings below a folder of the build tree, never the
// user's, and a display the test command started must open.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace hosttest {

// The settings folder of the first test of the process ("user", below the
// build tree): the module takes its folder once a process, when a test
// first loads it, and every test here loads it.
inline std::string& firstSettingsFolder()
{
    static std::string folder;
    return folder;
}

// Each test keeps the module's settings in a folder of its own below the
// build tree (never the user's, and never one that another test running at
// the same time writes): the folder is named after the test and emptied
// when the test begins.
class EditorSettings : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        for (char& c : name)
            if (c == '/' || c == '\\' || c == ':' || c == ' ')
                c = '_';
        // Absolute: the module takes a relative XDG folder for none and
        // falls back on the user's own.
        std::error_code ignored;
        const std::string folder =
            (std::filesystem::absolute(TEST_WORK_DIR, ignored) / "editor-config" / name).string();
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder + "/user", ignored);
        std::filesystem::create_directories(folder + "/common", ignored);
        ::setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
        if (firstSettingsFolder().empty())
            firstSettingsFolder() = folder + "/user";
    }
};
inline const bool editorSettingsListened = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EditorSettings);
    return true;
}();

// Idle calls, at most patience of them, until the condition holds; false
// when it never did.
inline bool idleUntil(const std::function<bool()>& condition, const std::function<void()>& idle, int patience)
{
    for (int i = 0; i < patience; ++i) {
        if (condition())
            return true;
        idle();
    }
    return condition();
}

// True when the test command started the display (the tests then fail
// rather than skip when it does not open).
inline bool displayRequired()
{
    const char* v = std::getenv("TMB_TEST_DISPLAY_REQUIRED");
    return v && *v && *v != '0';
}

// A connection to the test run's display, held while the test runs (a host
// holds its own: without any client an X server may reset between two
// openings of the editor and refuse connections while it does). A server
// that the previous test left resetting refuses a few attempts.
using DisplayConnection = std::unique_ptr<Display, int (*)(Display*)>;

// The tests look at every window on the display, and another client's window
// can go between two requests about it: on the test's own connection a
// window that is gone is answered as not viewable (the request fails, the
// process goes on); every other error goes to the handler that was there.
inline Display*& testConnection()
{
    static Display* display = nullptr;
    return display;
}
inline XErrorHandler& errorHandlerBefore()
{
    static XErrorHandler before = nullptr;
    return before;
}
inline int onTestDisplayError(Display* display, XErrorEvent* event)
{
    // Only the questions the tests ask about windows they did not make.
    const bool query = event->request_code == X_GetWindowAttributes || event->request_code == X_QueryTree ||
                       event->request_code == X_TranslateCoords || event->request_code == X_GetGeometry;
    if (display == testConnection() && query && (event->error_code == BadWindow || event->error_code == BadDrawable))
        return 0;
    // The pixels of a window that a window manager unmapped meanwhile (to
    // put it into its frame) are not there to read: read as none.
    if (display == testConnection() && event->request_code == X_GetImage && event->error_code == BadMatch)
        return 0;
    XErrorHandler before = errorHandlerBefore();
    return before ? before(display, event) : 0;
}
inline int closeTestDisplay(Display* display)
{
    if (display == testConnection())
        testConnection() = nullptr;
    return XCloseDisplay(display);
}

inline DisplayConnection openTestDisplay()
{
    const char* name = std::getenv("DISPLAY");
    Display* display = nullptr;
    for (int attempt = 0; attempt < 100 && !display && name && *name; ++attempt)
        display = XOpenDisplay(nullptr);
    if (display) {
        static const bool installed = [] {
            errorHandlerBefore() = XSetErrorHandler(onTestDisplayError);
            return true;
        }();
        (void)installed;
        testConnection() = display;
    }
    return DisplayConnection(display, closeTestDisplay);
}

// Opens the display into the existing `connection` (a fixture's), or ends
// the test (or its SetUp): it fails when the test command started the
// display, else it is skipped.
#define HOSTTEST_OPEN_DISPLAY(connection)                                                                      \
    connection = ::hosttest::openTestDisplay();                                                                \
    if (!connection) {                                                                                         \
        if (::hosttest::displayRequired())                                                                     \
            FAIL() << "the test command started an X display, but it does not open";                           \
        GTEST_SKIP() << "no X display";                                                                        \
    }

// The same into a new local `connection`.
#define HOSTTEST_REQUIRE_DISPLAY(connection)                                                                   \
    ::hosttest::DisplayConnection connection{nullptr, ::hosttest::closeTestDisplay};                           \
    HOSTTEST_OPEN_DISPLAY(connection)

// Ends a test (or its SetUp) whose display of its own (PrivateDisplay.h)
// did not start: skipped when openbox (asked for by `managed`) or Xvfb is
// missing, failed when the test command requires the display tests to run.
#define HOSTTEST_REQUIRE_PRIVATE_DISPLAY(desk, managed)                                                        \
    if (!(desk).started()) {                                                                                   \
        if ((managed) && !::hosttest::PrivateDisplay::onPath("openbox"))                                       \
            GTEST_SKIP() << (desk).problem();                                                                  \
        if (::hosttest::displayRequired())                                                                     \
            FAIL() << "no private display: " << (desk).problem();                                              \
        GTEST_SKIP() << (desk).problem();                                                                      \
    }

} // namespace hosttest
