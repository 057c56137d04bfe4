// The desktop clipboard as a user meets it: Pelmora.so's editor in a window
// of the host library on the test run's X display, the real pointer (XTest)
// right-clicking the crossover frequency's read-out and choosing Copy or
// Paste in its menu; the other program on the clipboard is this test on
// connections of its own (asking the editor for what it copied, or owning
// the clipboard with a text the editor pastes, or owning it and never
// answering), on a thread of its own or, as a Qt host does, on the thread
// that makes the editor's idle calls, between two of them. The clipboard's
// thread (tmb-clipboard) serves a copy while an instance lives and ends
// with the last one, handing the copy to the desktop's clipboard manager,
// before a host unloads the module.

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <X11/Xatom.h>


#include <algorithm>
#include <atomic>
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
// How long a host waits for an answer with no idle call meanwhile: generous,
// so that only an answer that waits for an idle call misses it.
constexpr int32_t kAnswerPatienceMs = 10000;

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

// Opens the read-out's menu with a right click and clicks one of its
// entries; then `after` runs after every idle call, with the menu, until it
// returns false. The crossover frequency's read-out unless another is named
// by its place in the editor; while `again` returns true, the menu is used
// once more in the same editor.
bool useReadoutMenu(Display* display, VstPlugin& plugin, int32_t entryX, int32_t entryY,
                    const std::function<bool(const Shown& menu)>& after, int32_t readoutX = kReadoutX,
                    int32_t readoutY = kReadoutY, const std::function<bool()>& again = nullptr)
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
            XTestFakeMotionEvent(display, -1, run.x + readoutX, run.y + readoutY, CurrentTime);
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
            if (again && again()) {
                waited = 0;
                step = Step::Settle;
                return true;
            }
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
// a thread of its own, answering requests until it goes (or, with `answers`
// false, never answering).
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
        stop.store(true);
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
        {
            HostClipboard owner(display, text.c_str());
            owned.set_value(owner.owning);
            while (!stop.load()) {
                if (answers)
                    owner.serve();
                pollfd wait{ConnectionNumber(display), POLLIN, 0};
                poll(&wait, 1, 10);
            }
        }
        XCloseDisplay(display);
    }

    std::atomic<bool> stop{false};
    std::thread thread;
};

// Paste asks whoever owns the clipboard: a value copied in another program
// becomes the read-out's value; an owner that never answers leaves the
// value as it was (the editor never waits for it).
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

// A host that asks for the clipboard on the thread that makes the editor's
// idle calls (Qt's hosts poll it from a timer there): right after Copy it
// asks for the forms and for the text in each, and waits for the answers
// with no idle call meanwhile. They come: the editor's clipboard thread
// answers while the host's thread waits (it was answered only inside idle
// calls, and a Qt host stood still for its toolkit's wait, 5 to 10 s).
TEST(PelmoraEditorClipboard, ACopyIsAnsweredWhileTheHostsThreadWaitsWithNoIdleCall)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    Display* display = hostConnection.get();
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    const Atom clipboard = atom(display, "CLIPBOARD");
    const Window before = XGetSelectionOwner(display, clipboard);
    struct Form {
        const char* target;
        const char* type; // of the answer
    };
    const Form forms[] = {{"UTF8_STRING", "UTF8_STRING"},
                          {"text/plain;charset=utf-8", "text/plain;charset=utf-8"},
                          {"TEXT", "UTF8_STRING"},
                          {"STRING", "STRING"}};
    bool asked = false;
    ASSERT_TRUE(useReadoutMenu(display, *plugin, kCopyX, kCopyY, [&](const Shown&) {
        const Window owner = XGetSelectionOwner(display, clipboard);
        if (owner == None || owner == before)
            return true; // not copied yet
        // From here on no idle call until every answer is in.
        asked = true;
        ClipboardRequest targets(display);
        targets.ask(atom(display, "TARGETS"));
        if (!targets.awaitAnswer(kAnswerPatienceMs)) {
            ADD_FAILURE() << "TARGETS unanswered";
            return false;
        }
        EXPECT_FALSE(targets.refused);
        std::vector<Atom> offered(targets.bytes.size() / sizeof(Atom));
        std::memcpy(offered.data(), targets.bytes.data(), offered.size() * sizeof(Atom));
        for (const Form& f : forms) {
            EXPECT_NE(std::find(offered.begin(), offered.end(), atom(display, f.target)), offered.end()) << f.target;
            ClipboardRequest text(display);
            text.ask(atom(display, f.target));
            if (!text.awaitAnswer(kAnswerPatienceMs)) {
                ADD_FAILURE() << f.target << " unanswered";
                return false;
            }
            EXPECT_FALSE(text.refused) << f.target;
            EXPECT_EQ(text.type, atom(display, f.type)) << f.target;
            EXPECT_EQ(text.bytes, "1.00k") << f.target;
        }
        return false;
    })) << "the read-out's menu did not show";
    EXPECT_TRUE(asked) << "the copy never took the clipboard";
}

// A paste of a text that the host owns on the thread of its idle calls,
// answering requests between two of them: the editor asks and returns, and
// the text arrives at a later idle call (it waited 2 s inside the idle call,
// for an answer the host's thread could not give meanwhile, and got none).
// A host that refuses leaves the value as it was.
TEST(PelmoraEditorClipboard, APasteTakesTheTextTheHostOwnsOnTheThreadOfItsIdleCalls)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    Display* display = hostConnection.get();
    for (const char* text : {"2.50k", (const char*)nullptr}) {
        auto plugin = makePelmora(48000.0, 512);
        ASSERT_TRUE(plugin);
        HostClipboard host(display, text);
        ASSERT_TRUE(host.owning);
        // Done once the host has answered and, with a text, the value shows.
        const bool used = useReadoutMenu(display, *plugin, kPasteX, kPasteY, [&](const Shown&) {
            host.serve();
            return host.answered == 0 || (text && plugin->paramDisplay(kXFreq) != text);
        });
        EXPECT_TRUE(used) << "the read-out's menu did not show";
        EXPECT_GE(host.answered, 1) << "the editor never asked";
        EXPECT_EQ(plugin->paramDisplay(kXFreq), text ? text : "1.00k");
    }
}

// Paste reads the clipboard's text as a number, whole: the minus signs of
// typeset text read as minus and an exponent as a number; a text that is no
// number changes nothing, and the error window titled "Paste" says why.
// (Every character the read-out does not take was dropped and the digits
// left were read: "−6" set +6.0 dB, "1e1" 11.0, "6 dB or so" 6.0.) One
// editor, the value set back to 0.0 dB by the host before each paste.
TEST(PelmoraEditorClipboard, PasteIntoAGainReadOutTakesTheNumberCopiedOrSaysWhyNot)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    Display* display = hostConnection.get();
    // The high band's OUTPUT GAIN (host parameter 15, 0.0 dB at first).
    constexpr int32_t kGainX = 475, kGainY = 145, kGain = 15;
    struct Case {
        const char* pasted;
        const char* shown; // afterwards
        bool told;         // the error window
    };
    // The refusal last: its error window is modal.
    const Case cases[] = {
        {"\u22126", "-6.0", false}, // U+2212 MINUS SIGN
        {"\u20136", "-6.0", false}, // U+2013 EN DASH
        {"-6", "-6.0", false},
        {"1e1", "10.0", false},
        {"6 dB or so", "0.0", true},
    };
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->paramDisplay(kGain), "0.0");
    const float zero = plugin->getParameter(kGain);
    const std::set<Window> before = viewableSet(display);
    size_t at = 0;
    std::vector<std::string> shown;
    std::vector<bool> told;
    auto owner = std::make_unique<ClipboardOwner>(cases[0].pasted, true);
    ASSERT_TRUE(owner->owning);
    const bool used = useReadoutMenu(
        display, *plugin, kPasteX, kPasteY,
        [&](const Shown&) {
            const Case& c = cases[at];
            const bool now = namedNewWindow(display, before, "Paste").width > 0;
            return c.told ? !now : plugin->paramDisplay(kGain) != c.shown;
        },
        kGainX, kGainY,
        [&] {
            shown.push_back(plugin->paramDisplay(kGain));
            told.push_back(namedNewWindow(display, before, "Paste").width > 0);
            if (++at == std::size(cases))
                return false;
            plugin->setParameter(kGain, zero);
            owner.reset();
            owner = std::make_unique<ClipboardOwner>(cases[at].pasted, true);
            return owner->owning && plugin->paramDisplay(kGain) == "0.0";
        });
    EXPECT_TRUE(used) << "the read-out's menu did not show";
    EXPECT_EQ(shown.size(), std::size(cases)) << "pastes made";
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(cases[i].pasted);
        EXPECT_EQ(shown[i], cases[i].shown);
        EXPECT_EQ(told[i], cases[i].told) << "the error window";
    }
}

// What the editor copied stays on the clipboard while the instance lives,
// as a program's copy stays while the program runs: the editor closed,
// another program still pastes it (it got nothing, and the clipboard had no
// owner). When the last instance goes, the copy is handed to the desktop's
// clipboard manager, which answers for it from then on; without one the
// clipboard has no owner then. Either way the clipboard's thread
// (tmb-clipboard) has ended before the host unloads the module (dlclose;
// the module keeps itself loaded once started, VSTPluginMain.cpp, and
// nothing of it runs on).
TEST(PelmoraEditorClipboard, ACopyOutlivesTheEditorAndGoesToTheClipboardManagerWithTheLastInstance)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    Display* display = hostConnection.get();
    const Atom clipboard = atom(display, "CLIPBOARD");
    const Atom utf8 = atom(display, "UTF8_STRING");
    for (const bool withManager : {true, false}) {
        SCOPED_TRACE(withManager ? "a clipboard manager runs" : "no clipboard manager");
        std::string error;
        auto module = VstModule::load(PELMORA_MODULE, error);
        ASSERT_TRUE(module) << error;
        auto plugin = makeInstance(*module, 48000.0, 512);
        ASSERT_TRUE(plugin);
        std::unique_ptr<ClipboardManager> manager;
        if (withManager) {
            manager = std::make_unique<ClipboardManager>(true);
            ASSERT_TRUE(manager->owning);
        }
        const Window before = XGetSelectionOwner(display, clipboard);
        ASSERT_TRUE(useReadoutMenu(display, *plugin, kCopyX, kCopyY, [&](const Shown&) {
            const Window owner = XGetSelectionOwner(display, clipboard);
            return owner == None || owner == before; // not copied yet
        })) << "the read-out's menu did not show";
        // The editor is closed; the instance lives.
        EXPECT_EQ(threadsNamed("tmb-clipboard"), 1);
        ClipboardRequest afterEditor(display);
        afterEditor.ask(utf8);
        ASSERT_TRUE(afterEditor.awaitAnswer(kAnswerPatienceMs)) << "the copy went with the editor";
        EXPECT_FALSE(afterEditor.refused);
        EXPECT_EQ(afterEditor.bytes, "1.00k");
        plugin.reset();
        EXPECT_EQ(threadsNamed("tmb-clipboard"), 0) << "the clipboard's thread outlived the last instance";
        if (withManager) {
            EXPECT_EQ(manager->saved(), "1.00k");
            EXPECT_EQ(manager->asked(),
                      (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"}));
            EXPECT_EQ(XGetSelectionOwner(display, clipboard), manager->window());
            ClipboardRequest fromManager(display);
            fromManager.ask(utf8);
            ASSERT_TRUE(fromManager.awaitAnswer(kAnswerPatienceMs));
            EXPECT_EQ(fromManager.bytes, "1.00k");
        } else {
            EXPECT_EQ(XGetSelectionOwner(display, clipboard), None);
        }
        module.reset();
        EXPECT_EQ(threadsNamed("tmb-clipboard"), 0);
    }
}

} // namespace
