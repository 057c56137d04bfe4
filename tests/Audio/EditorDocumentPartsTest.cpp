// Windows and menus of the shipped editor document met the way a user meets
// them, with the pointer, in the off-screen editor: the routing presets menu
// beside the "Routing" button, the error window of a view's error display
// (a window that cannot be made, a file dialog that no helper can show) and
// the copy-and-paste menu of a value's read-out.

#include "EditorUserTestSupport.h"

#include "../Core/ObjectTestSupport.h"

#include "Platform/Clipboard.h"
#include "UI/CFileDialog.h"
#include "UI/CPresetManager.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CSelector.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tmb;
using namespace tmbtest;

namespace {

class EditorDocumentPartsTest : public EditorUserTest {
protected:
    // A press and release of a button (1 left, 3 right) at a fraction of a
    // view's area, in the window of its tree.
    void clickAt(CView* view, double fx, double fy, uint32_t button = 1)
    {
        ASSERT_NE(view, nullptr);
        CWindowRenderer* r = rendererOf(view);
        ASSERT_TRUE(r && r->hwnd && view->viewArea);
        const ViewRect& a = view->viewArea->totalRect;
        PlatformInputEvent e;
        e.window = r->hwnd;
        e.x = (int32_t)(a.x + a.width * fx);
        e.y = (int32_t)(a.y + a.height * fy);
        e.kind = PlatformInputKind::PointerMove;
        e.time = eventTime += 20;
        ASSERT_TRUE(injectPlatformInput(e));
        e.kind = PlatformInputKind::ButtonDown;
        e.button = button;
        e.time = eventTime += 20;
        ASSERT_TRUE(injectPlatformInput(e));
        e.kind = PlatformInputKind::ButtonUp;
        e.state = button == 3 ? kInputButton3 : kInputButton1;
        e.time = eventTime += 20;
        ASSERT_TRUE(injectPlatformInput(e));
        eventTime += 1000;
        frames(3);
    }
    // The error window a view's error display opened, once it is painted.
    CView* errorWindowOf(CView* view)
    {
        CView* found = nullptr;
        idleUntil([&] {
            found = findErrorWindow(view);
            return found != nullptr;
        });
        if (found)
            windowOf(found);
        return found;
    }
    static CView* findErrorWindow(CObject* o)
    {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            CObject* c = o->getChild(i);
            if (c->tag.equals("ui:win-error-message"))
                return dynamic_cast<CView*>(c);
            if (CView* deeper = findErrorWindow(c))
                return deeper;
        }
        return nullptr;
    }
    // The window a view opened, without waiting.
    static CView* openedByNow(CObject* o)
    {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            auto* v = dynamic_cast<CView*>(o->getChild(i));
            if (v && v->getAttrBool(CString("is-root-view")))
                return v;
        }
        return nullptr;
    }
    // The channel-group buttons of the main window.
    static CSelector* groupButtons(CObject* o)
    {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            auto* s = dynamic_cast<CSelector*>(o->getChild(i));
            if (s && s->getAttrString(CString("button-tag")).equals("ui:button-groupsel"))
                return s;
            if (CSelector* deeper = groupButtons(o->getChild(i)))
                return deeper;
        }
        return nullptr;
    }
    static std::string shownText(CTextView* v)
    {
        std::vector<std::string> r = rows(v);
        return r.empty() ? std::string() : r[0];
    }
    static std::string utf8(const std::u16string& t)
    {
        std::string out;
        for (char16_t c : t)
            out.push_back((char)c);
        return out;
    }
    static std::string text(CObject* o, const char* attr) { return o->getAttrString(CString(attr)).toUtf8(); }
    CPresetManager* presetManager()
    {
        auto* button = dynamic_cast<CView*>(find("ui.main-window.presets-bar.presets"));
        click(button);
        return dynamic_cast<CPresetManager*>(openedBy(button));
    }
};

// The menu beside "Routing" lists the routing presets of the shipped library
// and applies the one chosen to the routing: "Dual Mono" names the channel
// groups "Left" and "Right", which the group buttons of the main window show.
TEST_P(EditorDocumentPartsTest, TheRoutingPresetsMenuListsAndAppliesTheRoutingPresets)
{
    auto* button = dynamic_cast<CView*>(find("ui.main-window.presets-bar.routing-presets"));
    ASSERT_NE(button, nullptr);
    clickAt(button, 0.5, 0.5);
    CView* menu = openedBy(button);
    ASSERT_NE(menu, nullptr);
    auto* list = dynamic_cast<CTextView*>(menu->findChild(CString("list")));
    ASSERT_NE(list, nullptr);
    // The names of Data/RoutingPresets.txt, in its order.
    std::vector<std::string> names;
    std::ifstream presets(std::string(std::getenv("TMB_TEST_DATA")) + "/../../Data/RoutingPresets.txt");
    ASSERT_TRUE(presets) << "Data/RoutingPresets.txt";
    for (std::string line; std::getline(presets, line);)
        if (line.rfind("preset \"TBIO:", 0) == 0)
            names.push_back(line.substr(13, line.size() - 14));
    ASSERT_GE(names.size(), 4u);
    std::vector<std::string> shown = rows(list);
    ASSERT_EQ(shown.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_NE(shown[i].find(names[i]), std::string::npos) << shown[i];

    const size_t dualMono = std::find(names.begin(), names.end(), "Dual Mono") - names.begin();
    ASSERT_LT(dualMono, names.size());
    clickAt(list, 0.5, (dualMono + 0.5) / (double)names.size());
    CSelector* groups = groupButtons(find("ui.main-window"));
    ASSERT_NE(groups, nullptr);
    EXPECT_TRUE(idleUntil([&] {
        CObject* first = groups->findChild(CString("button0"));
        CObject* second = groups->findChild(CString("button1"));
        return first && second && text(first, "title") == "Left" && text(second, "title") == "Right";
    }));
}

// A window that cannot be made, asked for with "do-showerror", shows the
// reason in the error window instead; its copy button puts the text on the
// clipboard and OK closes it.
TEST_P(EditorDocumentPartsTest, AWindowThatCannotBeMadeShowsTheErrorWindow)
{
    CPresetManager* manager = presetManager();
    ASSERT_NE(manager, nullptr);
    CEventParams p;
    p.at("popup-tag").setString(CString("ui:no-such-window"));
    p.at("do-showerror").setInt(1);
    ASSERT_EQ(manager->runEvent(CString("popup-toggle"), p), nullptr);
    CView* error = errorWindowOf(manager);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(text(error, "title-message"), "Run-time template 'ui:no-such-window' does not exist.");
    auto* message = dynamic_cast<CTextView*>(error->findChild(CString("message")));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(rows(message), std::vector<std::string>{"Run-time template 'ui:no-such-window' does not exist."});
    EXPECT_EQ(shownText(dynamic_cast<CTextView*>(error->findChild(CString("title")))), "Error");

    clipboardBackend().setText(u"before");
    clickAt(dynamic_cast<CView*>(error->findChild(CString("copy"))), 0.5, 0.5);
    std::u16string copied;
    ASSERT_TRUE(clipboardBackend().getText(copied));
    EXPECT_EQ(copied, u"Run-time template 'ui:no-such-window' does not exist.");
    clickAt(dynamic_cast<CView*>(error->findChild(CString("ok"))), 0.5, 0.5);
    EXPECT_TRUE(idleUntil([&] { return findErrorWindow(manager) == nullptr; }));
}

// Save with no dialog helper anywhere says so, naming what was looked for; a
// helper that appears afterwards (here a zenity that only notes it ran) is
// found at the next Save without a restart.
TEST_P(EditorDocumentPartsTest, SaveWithoutADialogHelperSaysWhatWasLookedForAndLooksAgainNextTime)
{
    const std::filesystem::path bin = std::filesystem::absolute("dialog-helpers-" + std::string(GetParam().scheme));
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string busBefore = bus ? bus : "";
    ::setenv("PATH", bin.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    struct Restore {
        std::string path, bus;
        bool hadBus;
        ~Restore()
        {
            ::setenv("PATH", path.c_str(), 1);
            if (hadBus)
                ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        }
    } restore{path, busBefore, bus != nullptr};

    CPresetManager* manager = presetManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->presetSaveButton, nullptr);
    click(manager->presetSaveButton);
    CView* error = errorWindowOf(manager);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(shownText(dynamic_cast<CTextView*>(error->findChild(CString("title")))), "File dialog");
    const std::string said = text(error, "title-message");
    for (const char* helper : {"portal", "zenity", "kdialog"})
        EXPECT_NE(said.find(helper), std::string::npos) << said;
    clickAt(dynamic_cast<CView*>(error->findChild(CString("ok"))), 0.5, 0.5);
    ASSERT_TRUE(idleUntil([&] { return findErrorWindow(manager) == nullptr; }));

    const std::filesystem::path ran = bin / "ran";
    {
        std::ofstream zenity(bin / "zenity");
        zenity << "#!/bin/sh\n: > '" << ran.string() << "'\nexit 1\n";
    }
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    click(manager->presetSaveButton);
    EXPECT_EQ(findErrorWindow(manager), nullptr);
    // The dialog ends when the helper has ended (and is polled again).
    for (int i = 0; i < 20000 && fileDialog.getQueuedCount() > 0; ++i)
        frames(1);
    EXPECT_EQ(fileDialog.getQueuedCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(ran));
    EXPECT_EQ(findErrorWindow(manager), nullptr);
}

// A right click on a value's read-out opens its copy-and-paste menu at the
// pointer: Copy puts the value's text on the clipboard, Paste sets another
// knob's value from it.
TEST_P(EditorDocumentPartsTest, TheCopyAndPasteMenuOfAReadOutCopiesAndPastesItsText)
{
    CReadOut* from = knobReadout("xfreq");
    CReadOut* to = knobReadout("dry");
    ASSERT_TRUE(from && to);
    clipboardBackend().setText(u"");
    clickAt(from, 0.5, 0.5, 3);
    CView* menu = openedBy(from);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(text(menu, "owner-label"), from->getFullName().toUtf8());
    EXPECT_TRUE(menu->getAttrBool(CString("is-popup-window")));
    clickAt(dynamic_cast<CView*>(menu->findChild(CString("copy"))), 0.5, 0.5);
    std::u16string copied;
    ASSERT_TRUE(clipboardBackend().getText(copied));
    const std::string value = shownText(from);
    EXPECT_EQ(utf8(copied), value);
    EXPECT_TRUE(idleUntil([&] { return openedByNow(from) == nullptr; }));

    clipboardBackend().setText(u"40");
    clickAt(to, 0.5, 0.5, 3);
    menu = openedBy(to);
    ASSERT_NE(menu, nullptr);
    clickAt(dynamic_cast<CView*>(menu->findChild(CString("paste"))), 0.5, 0.5);
    EXPECT_TRUE(idleUntil([&] { return shownText(to) == "40.0"; })) << shownText(to);
}

INSTANTIATE_TEST_SUITE_P(Looks, EditorDocumentPartsTest, ::testing::Values(Look{"1.0", "Military"}), lookName);

} // namespace
