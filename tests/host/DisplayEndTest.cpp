// A display connection of the plug-in that breaks, as the host meets it: the
// command-line host (pelmora-host) runs Pelmora.so's editor, with the audio
// playing through the instance, on an X server of the test's own; the test
// is the user and the other programs on that display (the real pointer
// through XTest, a copy in the read-out's menu), and ends the server or
// kills the clipboard's connection as `xkill -id` does.
// - The server ends with the editor open, with and without a copy made:
//   the host ends as its own toolkit ends it (Xlib's handler of the host's
//   connection: exit status 1), within seconds, and no fault is reported.
//   Before, the idle call met the break under the layer's lock and ended
//   the process from there, whose exit then waited for that lock for ever;
//   with a copy the clipboard's thread ended the process too, and the exit
//   waited for the lock that thread held.
// - The clipboard's connection killed after a copy: the host goes on, the
//   editor still works, the next copy is on the clipboard again (on a new
//   connection), and the host quits normally when its window is closed.
//   Before, the clipboard's thread ended the host.

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EndingProcess.h"
#include "HostTestSupport.h"
#include "PrivateDisplay.h"

#include <X11/Xatom.h>

#include <memory>
#include <string>

using namespace hosttest;

namespace {

// The host's window (768 x 338, at the screen's corner on a display
// without a window manager), the crossover frequency's read-out ("1.00k") in
// it and its menu (84 x 60) with Copy at 42, 17.
constexpr int32_t kReadoutX = 64, kReadoutY = 145;
constexpr int32_t kMenuWidth = 84, kMenuHeight = 60;
constexpr int32_t kCopyX = 42, kCopyY = 17;
// Looks (20 ms apart) a step waits: generous, so that a loaded machine only
// waits longer.
constexpr int32_t kPatience = 1500;
// Seconds a process has to end once its server is gone, or once its
// window is closed: generous for the same reason.
constexpr int kEndSeconds = 30;

using Connection = std::unique_ptr<Display, int (*)(Display*)>;

void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class PelmoraDisplayEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        desk = std::make_unique<PrivateDisplay>(PrivateDisplay::Manager::NoManager);
        HOSTTEST_REQUIRE_PRIVATE_DISPLAY(*desk, false);
        user = Connection(XOpenDisplay(nullptr), XCloseDisplay);
        ASSERT_TRUE(user) << "the private display " << desk->name() << " does not open";
        output = (workDir("display-end") / "host.txt").string();
        host = std::make_unique<EndingProcess>(output);
        ASSERT_TRUE(host->spawn({HOST_BINARY, PELMORA_MODULE, "--editor", "600", "--editor-plays", "-q"}));
        ASSERT_TRUE(editorShows()) << "the host's editor did not show";
    }
    void TearDown() override
    {
        host.reset();
        user.reset();
        desk.reset();
    }

    // Waits until the host's window shows the editor (the read-out drawn).
    bool editorShows()
    {
        Display* display = user.get();
        for (int32_t look = 0; look < kPatience && host->running(); ++look, pause()) {
            window = namedNewWindow(display, {}, "pelmora-host: Pelmora");
            if (window.width == 0)
                continue;
            const std::vector<uint32_t> readout = boxPixels(display, window.window, kReadoutX, kReadoutY - 4, 1, 8);
            for (uint32_t pixel : readout)
                if (pixel != 0)
                    return true;
        }
        return false;
    }

    // Copy in the read-out's menu, as a user chooses it; the clipboard's
    // owner then (None when the copy did not come).
    Window copy()
    {
        Display* display = user.get();
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        const Window before = XGetSelectionOwner(display, clipboard);
        ClickInNewWindow entry(display, viewableSet(display), kMenuWidth, kMenuHeight, kCopyX, kCopyY, kPatience);
        pointerAt(display, window.x + kReadoutX, window.y + kReadoutY, Pointer::Move);
        pointerAt(display, window.x + kReadoutX, window.y + kReadoutY, Pointer::Press, 3);
        pointerAt(display, window.x + kReadoutX, window.y + kReadoutY, Pointer::Release, 3);
        ClickInNewWindow::Result result = ClickInNewWindow::Result::Waiting;
        while ((result = entry.step()) == ClickInNewWindow::Result::Waiting)
            pause();
        if (result != ClickInNewWindow::Result::Clicked)
            return None;
        for (int32_t look = 0; look < kPatience; ++look, pause()) {
            const Window owner = XGetSelectionOwner(display, clipboard);
            if (owner != None && owner != before)
                return owner;
        }
        return None;
    }

    // What another program pastes from the clipboard, as UTF-8.
    std::string paste()
    {
        ClipboardRequest request(user.get());
        request.ask(XInternAtom(user.get(), "UTF8_STRING", False));
        return request.awaitAnswer(kPatience * 20) && !request.refused ? request.bytes : std::string("(none)");
    }

    std::unique_ptr<PrivateDisplay> desk;
    Connection user{nullptr, XCloseDisplay};
    std::string output;
    std::unique_ptr<EndingProcess> host;
    Shown window;
};

TEST_F(PelmoraDisplayEnd, TheServerEndsWithTheEditorOpenAndTheHostEndsAsItsToolkitEndsIt)
{
    ASSERT_NE(copy(), (Window)None) << "the copy did not reach the clipboard";
    ASSERT_EQ(paste(), "1.00k");
    user.reset();
    desk->endServer();
    const ProcessEnd end = host->waitForEnd(kEndSeconds);
    EXPECT_TRUE(end.ended && end.exited && end.status == 1 && !end.faultReported()) << end.describe();
}

TEST_F(PelmoraDisplayEnd, TheServerEndsWithTheEditorOpenAndNoCopyMade)
{
    user.reset();
    desk->endServer();
    const ProcessEnd end = host->waitForEnd(kEndSeconds);
    EXPECT_TRUE(end.ended && end.exited && end.status == 1 && !end.faultReported()) << end.describe();
}

TEST_F(PelmoraDisplayEnd, TheClipboardsConnectionKilledLeavesTheHostAndTheEditorWorking)
{
    Display* display = user.get();
    const Window first = copy();
    ASSERT_NE(first, (Window)None) << "the copy did not reach the clipboard";
    // As `xkill -id` does with the clipboard's window.
    XKillClient(display, first);
    XSync(display, False);
    ASSERT_EQ(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)), (Window)None);
    EXPECT_NE(copy(), (Window)None) << "the editor no longer copies: " << host->waitForEnd(0).describe();
    EXPECT_EQ(paste(), "1.00k");
    // The host's window closed: the host closes the editor and the instance
    // and returns from its main.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window.window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSendEvent(display, window.window, False, NoEventMask, &close);
    XSync(display, False);
    const ProcessEnd end = host->waitForEnd(kEndSeconds);
    EXPECT_TRUE(end.ended && end.exited && end.status == 0 && !end.faultReported()) << end.describe();
    EXPECT_NE(end.output.find("editor: 768x338"), std::string::npos) << end.output;
}

} // namespace
