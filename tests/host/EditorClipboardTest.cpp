// The desktop clipboard as a user meets it: Pelmora.so's editor in a window
// of the host library on the test run's X display, the real pointer (XTest)
// right-clicking the crossover frequency's read-out and choosing Copy or
// Paste in its menu; the other program on the clipboard is this test on
// connections of its own (asking the editor for what it copied, or owning
// the clipboard with a text the editor pastes, or owning it and never
// answering).

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace hosttest;

namespace {

// The crossover frequency's read-out ("1.00k" at first, host parameter 2),
// and its menu (84 x 60) with Copy and Paste (72 x 22 at 6, 6 and 6, 32).
constexpr int32_t kReadoutX = 64, kReadoutY = 145;
constexpr int32_t kXFreq = 2;
constexpr int32_t kMenuWidth = 84, kMenuHeight = 60;
constexpr int32_t kCopyX = 42, kCopyY = 17, kPasteX = 42, kPasteY = 43;
constexpr int32_t kPatience = 1000;

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

// Opens the read-out's menu with a right click and clicks one of its
// entries; then `after` runs after every idle call, with the menu, until it
// returns false.
bool useReadoutMenu(Display* display, VstPlugin& plugin, int32_t entryX, int32_t entryY,
                    const std::function<bool(const Shown& menu)>& after)
{
    enum class Step { Settle, Entry, After, Done };
    Step step = Step::Settle;
    std::unique_ptr<ClickInNewWindow> entry;
    int32_t waited = 0;
    EditorRun run;
    run.idles = 4000;
    run.intervalMs = 10;
    run.x = 40;
    run.y = 120;
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess&) {
        switch (step) {
        case Step::Settle:
            if (idles < 10)
                return true;
            entry = std::make_unique<ClickInNewWindow>(display, viewableSet(display), kMenuWidth, kMenuHeight, entryX,
                                                       entryY, kPatience);
            XTestFakeMotionEvent(display, -1, run.x + kReadoutX, run.y + kReadoutY, CurrentTime);
            XTestFakeButtonEvent(display, 3, True, CurrentTime);
            XTestFakeButtonEvent(display, 3, False, CurrentTime);
            XSync(display, False);
            step = Step::Entry;
            return true;
        case Step::Entry:
            switch (entry->step()) {
            case ClickInNewWindow::Result::Waiting:
                return true;
            case ClickInNewWindow::Result::Missed:
                return false;
            case ClickInNewWindow::Result::Clicked:
                step = Step::After;
                return true;
            }
            return false;
        case Step::After:
            if (after(entry->window) && ++waited < kPatience)
                return true;
            step = Step::Done;
            return false;
        case Step::Done:
            break;
        }
        return false;
    };
    std::string error;
    EXPECT_TRUE(runEditorQuietly(plugin, run, error)) << error;
    return step == Step::Done;
}

TEST(PelmoraEditorClipboard, ACopiedValueIsOfferedToOtherProgramsAsUtf8Text)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    Display* display = hostConnection.get();
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->paramDisplay(kXFreq), "1.00k");
    ClipboardRequest targets(display), text(display);
    bool asked = false, gotTargets = false, gotText = false;
    ASSERT_TRUE(useReadoutMenu(display, *plugin, kCopyX, kCopyY, [&](const Shown&) {
        if (!asked) {
            targets.ask(atom(display, "TARGETS"));
            text.ask(atom(display, "UTF8_STRING"));
            asked = true;
        }
        gotTargets = gotTargets || targets.received(atom(display, "TARGETS"));
        gotText = gotText || text.received(atom(display, "UTF8_STRING"));
        return !(gotTargets && gotText);
    })) << "the read-out's menu did not show";
    ASSERT_FALSE(targets.refused);
    ASSERT_EQ(targets.type, XA_ATOM);
    std::vector<Atom> forms(targets.bytes.size() / sizeof(Atom));
    std::memcpy(forms.data(), targets.bytes.data(), forms.size() * sizeof(Atom));
    EXPECT_NE(std::find(forms.begin(), forms.end(), atom(display, "UTF8_STRING")), forms.end());
    ASSERT_FALSE(text.refused);
    EXPECT_EQ(text.type, atom(display, "UTF8_STRING"));
    EXPECT_EQ(text.bytes, "1.00k");
}

// Another program that owns the clipboard with a text, on a connection and
// a thread of its own, answering requests until it is told to stop (or, with
// `answers` false, never answering).
class ClipboardOwner {
public:
    ClipboardOwner(const std::string& text, bool answers)
    {
        std::promise<bool> owned;
        auto ownedNow = owned.get_future();
        thread = std::thread([this, text, answers, &owned] { run(text, answers, owned); });
        owning = ownedNow.get();
    }
    ~ClipboardOwner()
    {
        if (Display* display = XOpenDisplay(nullptr)) {
            XEvent stop{};
            stop.xclient.type = ClientMessage;
            stop.xclient.window = window;
            stop.xclient.message_type = atom(display, "TEST_STOP");
            stop.xclient.format = 32;
            XSendEvent(display, window, False, NoEventMask, &stop);
            XCloseDisplay(display);
        }
        thread.join();
    }
    bool owning = false;

private:
    void run(const std::string& text, bool answers, std::promise<bool>& owned)
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            owned.set_value(false);
            return;
        }
        const Atom clipboard = atom(display, "CLIPBOARD"), utf8 = atom(display, "UTF8_STRING"),
                   stopAtom = atom(display, "TEST_STOP");
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        owned.set_value(XGetSelectionOwner(display, clipboard) == window);
        for (;;) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == stopAtom)
                break;
            if (ev.type != SelectionRequest || !answers)
                continue;
            const XSelectionRequestEvent& request = ev.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.time = request.time;
            reply.property = None;
            if (request.target == utf8) {
                XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
                reply.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(display);
        }
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    std::thread thread;
    Window window = 0;
};

// Paste asks whoever owns the clipboard: a value copied in another program
// becomes the read-out's value; an owner that never answers leaves the
// value as it was, and the editor goes on once its wait is over.
TEST(PelmoraEditorClipboard, PasteTakesTheTextOfTheClipboardsOwnerAndOutlastsADeadOwner)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    Display* display = hostConnection.get();
    struct Case {
        bool answers;
        const char* shown;
    };
    for (const Case& c : {Case{true, "2.50k"}, Case{false, "1.00k"}}) {
        auto plugin = makePelmora(48000.0, 512);
        ASSERT_TRUE(plugin);
        ClipboardOwner owner("2.50k", c.answers);
        ASSERT_TRUE(owner.owning);
        // Done once the menu has gone (the paste is made before it closes)
        // and, from an answering owner, the value shows.
        const bool used = useReadoutMenu(display, *plugin, kPasteX, kPasteY, [&](const Shown& menu) {
            return placeOf(display, menu.window).width != 0 ||
                   (c.answers && plugin->paramDisplay(kXFreq) != "2.50k");
        });
        EXPECT_TRUE(used) << "the read-out's menu did not show";
        EXPECT_EQ(plugin->paramDisplay(kXFreq), c.shown) << (c.answers ? "answering owner" : "silent owner");
    }
}

} // namespace
