// The desktop's clipboard through the native-window layer on a real X
// display, as the other programs on the display meet it. The test is the
// host: the thread that opened the editor's window, with a connection of
// its own on which it asks for the clipboard or owns it. While it waits for
// an answer it pumps nothing, as a host whose toolkit asks for the clipboard
// on its user-interface thread waits; the layer's clipboard thread
// (tmb-clipboard) answers meanwhile, reads the answers to pastes, and ends
// with the display.

#include "Platform/Clipboard.h"
#include "Platform/ModuleUse.h"
#include "Platform/NativeWindow.h"

#include "Platform/NativeWindowTestSupport.h"
#include "Platform/X11ClipboardSupport.h"
#include "Platform/X11TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmb::testing;

namespace {

// How long the host waits for an answer with nothing pumped: generous, so
// that only an answer that waits for a pump misses it.
constexpr int32_t kPatienceMs = 10000;
// The message a paste's answer comes with.
constexpr uint32_t kAnswered = 0x1405;

class ClipboardX11Test : public NativeWindowFixture {
protected:
    ClipboardX11Test() : NativeWindowFixture(true) {}

    void SetUp() override
    {
        TMB_REQUIRE_X_DISPLAY(host);
        NativeWindowFixture::SetUp();
        parent = host.createParent(100, 80, 200, 100);
        window = create(log, kWsChild, (NativeWindowHandle)parent, 0, 0, 200, 100);
        ASSERT_TRUE(window);
        ASSERT_TRUE(isPlatformDisplayOpen());
    }
    void TearDown() override
    {
        if (!host)
            return;
        NativeWindowFixture::TearDown();
        XDestroyWindow(host.display, parent);
        XSync(host.display, False);
    }

    Atom atom(const char* name) { return XInternAtom(host.display, name, False); }

    // The answers to pastes that have come to the window.
    std::vector<ClipboardTicket> answered() const
    {
        std::vector<ClipboardTicket> tickets;
        for (const NativeMessage& m : log.only(kAnswered))
            tickets.push_back((ClipboardTicket)m.wParam);
        return tickets;
    }
    // Pumps, the host answering for the clipboard it owns between two
    // pumps, until `count` answers have come (false when they did not).
    bool pumpUntilAnswered(HostClipboard* owner, size_t count)
    {
        for (int32_t waited = 0; waited < kPatienceMs && answered().size() < count; waited += 5) {
            if (owner)
                owner->serve();
            pumpPlatformMessages();
            waitPlatformMessage(5);
        }
        return answered().size() >= count;
    }

    X11Host host;
    Window parent = 0;
    NativeLog log;
    PlatformWindow window = nullptr;
};

// A copy is offered in every text form at once, with nothing pumped: as
// UTF-8 (UTF8_STRING, text/plain;charset=utf-8, and TEXT, whose form the
// owner chooses) and as Latin-1 (STRING, a question mark for each character
// Latin-1 lacks), with the list of forms and the time of the copy; a form
// the clipboard does not hold is refused.
TEST_F(ClipboardX11Test, ACopyIsOfferedInEveryTextFormWithNothingPumped)
{
    ASSERT_TRUE(clipboardBackend().setText(u"Gr\u00fc\u00dfe \u20ac \U0001F600"));
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80";
    struct Form {
        const char* target;
        const char* type; // of the answer, none for a refusal
        std::string bytes;
    };
    const Form forms[] = {
        {"UTF8_STRING", "UTF8_STRING", utf8},
        {"text/plain;charset=utf-8", "text/plain;charset=utf-8", utf8},
        {"TEXT", "UTF8_STRING", utf8},
        {"STRING", "STRING", "Gr\xFC\xDF" "e ? ?"},
        {"image/png", nullptr, ""},
    };
    ClipboardRequest targets(host.display);
    targets.ask(atom("TARGETS"));
    ASSERT_TRUE(targets.awaitAnswer(kPatienceMs)) << "TARGETS unanswered";
    ASSERT_EQ(targets.type, XA_ATOM);
    std::vector<Atom> offered(targets.bytes.size() / sizeof(Atom));
    std::memcpy(offered.data(), targets.bytes.data(), offered.size() * sizeof(Atom));
    for (const Form& f : forms) {
        SCOPED_TRACE(f.target);
        EXPECT_EQ(std::find(offered.begin(), offered.end(), atom(f.target)) != offered.end(), f.type != nullptr);
        ClipboardRequest request(host.display);
        request.ask(atom(f.target));
        ASSERT_TRUE(request.awaitAnswer(kPatienceMs)) << "unanswered";
        EXPECT_EQ(request.refused, f.type == nullptr);
        if (f.type) {
            EXPECT_EQ(request.type, atom(f.type));
            EXPECT_EQ(request.bytes, f.bytes);
        }
    }
    ClipboardRequest when(host.display);
    when.ask(atom("TIMESTAMP"));
    ASSERT_TRUE(when.awaitAnswer(kPatienceMs));
    EXPECT_EQ(when.type, XA_INTEGER);
    EXPECT_EQ(when.bytes.size(), sizeof(long));
}

// A paste asks the program that owns the clipboard and returns at once; the
// answer comes to the asker's window at a later pump, the host answering on
// the thread that asked, between two pumps. A host that refuses, and one
// that never answers (the wait ends on the clipboard's thread), give no
// text. The text copied here is at hand at once, with nothing asked.
TEST_F(ClipboardX11Test, APasteAsksTheOwnerAndTakesItsAnswerAtALaterPump)
{
    struct Case {
        const char* what;
        const char* text; // the host's, none: it refuses
        bool answers;
    };
    const Case cases[] = {{"an owner that answers", "\xC3\x87" "a va", true},
                          {"an owner that refuses", nullptr, true},
                          {"an owner that never answers", "never", false}};
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostClipboard owner(host.display, c.text);
        ASSERT_TRUE(owner.owning);
        std::u16string text;
        ClipboardTicket ticket = 0;
        ASSERT_EQ(clipboardBackend().askText(text, window, kAnswered, ticket), ClipboardBackend::Ask::Later);
        EXPECT_NE(ticket, 0u);
        ASSERT_TRUE(pumpUntilAnswered(c.answers ? &owner : nullptr, ++count)) << "no answer came";
        EXPECT_EQ(answered().back(), ticket);
        const bool taken = clipboardBackend().takeAnswer(ticket, text);
        EXPECT_EQ(taken, c.text != nullptr && c.answers);
        if (taken) {
            EXPECT_EQ(text, u"\u00c7a va");
        }
        EXPECT_FALSE(clipboardBackend().takeAnswer(ticket, text)) << "taken twice";
    }
    ASSERT_TRUE(clipboardBackend().setText(u"ours"));
    std::u16string text;
    ClipboardTicket ticket = 0;
    EXPECT_EQ(clipboardBackend().askText(text, window, kAnswered, ticket), ClipboardBackend::Ask::Text);
    EXPECT_EQ(text, u"ours");
}

// A paste reads no more of the owner's text than its asker takes, cut at a
// character's end, however much the owner offers in one piece (megabytes
// were read whole, and converted, on the asker's idle call); so is the text
// copied here. A text within the limit comes whole.
TEST_F(ClipboardX11Test, APasteReadsNoMoreOfTheTextThanItsAskerTakes)
{
    std::string euros, mixed;
    for (int32_t i = 0; i < (4 << 20) / 3; ++i)
        euros += "\xE2\x82\xAC"; // 4 MB of euro signs
    for (int32_t i = 0; i < 1000; ++i)
        mixed += "a\xF0\x9F\x98\x80"; // a letter, then two units
    struct Case {
        const char* what;
        std::string text;
        size_t maxUnits;
        std::u16string expected;
    };
    const Case cases[] = {{"4 MB in one piece", euros, 10, std::u16string(10, u'\u20ac')},
                          {"not between the two units of a character", mixed, 5, u"a\U0001F600a"},
                          {"within the limit", "1.00k", 10, u"1.00k"}};
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostClipboard owner(host.display, c.text.c_str());
        ASSERT_TRUE(owner.owning);
        std::u16string text;
        ClipboardTicket ticket = 0;
        ASSERT_EQ(clipboardBackend().askText(text, window, kAnswered, ticket, c.maxUnits),
                  ClipboardBackend::Ask::Later);
        ASSERT_TRUE(pumpUntilAnswered(&owner, ++count)) << "no answer came";
        ASSERT_TRUE(clipboardBackend().takeAnswer(ticket, text));
        EXPECT_EQ(text, c.expected);
    }
    ASSERT_TRUE(clipboardBackend().setText(u"1234567890"));
    std::u16string text;
    ClipboardTicket ticket = 0;
    EXPECT_EQ(clipboardBackend().askText(text, window, kAnswered, ticket, 4), ClipboardBackend::Ask::Text);
    EXPECT_EQ(text, u"1234");
}

// A paste forgotten before its answer came (its field went) gets none: the
// next paste's answer comes, the forgotten one's never.
TEST_F(ClipboardX11Test, AForgottenPasteGetsNoAnswer)
{
    HostClipboard owner(host.display, "text");
    ASSERT_TRUE(owner.owning);
    std::u16string text;
    ClipboardTicket forgotten = 0, wanted = 0;
    ASSERT_EQ(clipboardBackend().askText(text, window, kAnswered, forgotten), ClipboardBackend::Ask::Later);
    clipboardBackend().forgetAsk(forgotten);
    ASSERT_EQ(clipboardBackend().askText(text, window, kAnswered, wanted), ClipboardBackend::Ask::Later);
    ASSERT_TRUE(pumpUntilAnswered(&owner, 1));
    EXPECT_EQ(answered(), std::vector<ClipboardTicket>{wanted});
    EXPECT_TRUE(clipboardBackend().takeAnswer(wanted, text));
    EXPECT_FALSE(clipboardBackend().takeAnswer(forgotten, text));
}

// With an instance of the plug-in living, a copy outlives the display (the
// editor's last window); the last instance's going hands it to the desktop's
// clipboard manager. One that never answers holds that up a bounded while
// only: the thread ends, and the copy with it.
TEST_F(ClipboardX11Test, AClipboardManagerThatNeverAnswersHoldsTheLastInstancesGoingUpABoundedWhile)
{
    ClipboardManager silent(false);
    ASSERT_TRUE(silent.owning);
    addPlatformModuleUser();
    ASSERT_TRUE(clipboardBackend().setText(u"copied"));
    destroyPlatformWindow(window);
    windows.clear();
    EXPECT_FALSE(isPlatformDisplayOpen());
    EXPECT_EQ(threadsNamed("tmb-clipboard"), 1);
    ClipboardRequest request(host.display);
    request.ask(atom("UTF8_STRING"));
    ASSERT_TRUE(request.awaitAnswer(kPatienceMs));
    EXPECT_EQ(request.bytes, "copied");
    removePlatformModuleUser();
    EXPECT_EQ(threadsNamed("tmb-clipboard"), 0);
    EXPECT_EQ(XGetSelectionOwner(host.display, atom("CLIPBOARD")), (Window)None);
    EXPECT_EQ(silent.saved(), "");
}

// The clipboard's thread starts with the first copy and ends, joined, with
// the display (its last window gone); the clipboard has no owner then.
TEST_F(ClipboardX11Test, TheThreadEndsWithTheDisplayAndTheOwnershipWithIt)
{
    EXPECT_EQ(threadsNamed("tmb-clipboard"), 0);
    ASSERT_TRUE(clipboardBackend().setText(u"copied"));
    EXPECT_EQ(threadsNamed("tmb-clipboard"), 1);
    EXPECT_NE(XGetSelectionOwner(host.display, atom("CLIPBOARD")), (Window)None);
    destroyPlatformWindow(window);
    windows.clear();
    EXPECT_FALSE(isPlatformDisplayOpen());
    EXPECT_EQ(threadsNamed("tmb-clipboard"), 0);
    EXPECT_EQ(XGetSelectionOwner(host.display, atom("CLIPBOARD")), (Window)None);
}

} // namespace
