// The window "Information and Settings" and the version change history of
// the shipped editor document, opened in a host's editor (off-screen) as a
// user opens them: the settings window from its button in the main window's
// top bar, the history from the settings window's credits. Each window's
// picture is saved in the build folder ("settings-<scale>-<scheme>.png",
// "whatsnew-<scale>-<scheme>.png") for a look.

#include "EditorWindowTestSupport.h"

#include "../Core/ObjectTestSupport.h"
#include "Core/CSharedAttribute.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"

using namespace tmb;
using namespace tmbtest;

namespace {

class InformationWindowsTest : public EditorWindowTest {
protected:
    // Clicks a view as a user does.
    void click(CObject* view)
    {
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->runEvent(CString("mouse-press")), nullptr);
        ASSERT_EQ(view->runEvent(CString("mouse-release")), nullptr);
    }
    // The window a click on the opener created: the root view holding a
    // child of the given name that was not there before.
    CObject* openBy(CObject* opener, const char* childName)
    {
        CObject* found = nullptr;
        click(opener);
        idleUntil([&] {
            found = findNamed(editor->editorRoot, childName);
            return found != nullptr;
        });
        return found ? found->getParent() : nullptr;
    }
    static CObject* findNamed(CObject* o, const char* name)
    {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            CObject* c = o->getChild(i);
            if (c->getAttrString(CString("name")).equals(name))
                return c;
            if (CObject* below = findNamed(c, name))
                return below;
        }
        return nullptr;
    }
    CObject* openSettings()
    {
        CObject* button = editor->editorRoot->findObject(CString("ui.main-window.settings-button"));
        EXPECT_NE(button, nullptr);
        if (!button)
            return nullptr;
        EXPECT_FALSE(button->getAttrString(CString("hint")).isEmpty());
        return openBy(button, "switch-min-infrastructure");
    }
};

// The settings window: its title, the scheme and scale rows, and the switch
// "Min Infrastructure", which flips the product's item with a click and
// follows it when it changes elsewhere.
TEST_P(InformationWindowsTest, SettingsWindowSwitchesMinInfrastructure)
{
    CObject* window = openSettings();
    ASSERT_NE(window, nullptr);
    PlatformWindow w = windowOf(window);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(window->findChild(CString("window-renderer"))->getAttrString(CString("title")).toUtf8(),
              "Information and Settings");

    auto* scale = dynamic_cast<CSelector*>(window->findChild(CString("scale-row"))->findChild(CString("scale")));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->getAttrString(CString("hint")).toUtf8(),
              "Changes UI scale (visual size). Change takes effect after host application restart.");
    ASSERT_EQ(scale->getButtonCount(), 3);
    // The button of the scale this editor runs at is the marked one.
    const std::string current = std::string(GetParam().scale) == "1.25" ? "125%" : "100%";
    for (int32_t i = 0; i < 3; ++i) {
        auto* b = dynamic_cast<CButton*>(scale->getButton(i));
        EXPECT_EQ(b->isActive, b->getAttrString(CString("title")).toUtf8() == current) << i;
    }
    EXPECT_NE(dynamic_cast<CSelector*>(window->findChild(CString("color-scheme-row"))->findChild(CString("color-schemes"))),
              nullptr);

    auto* item = dynamic_cast<CSharedAttribute*>(editor->editorRoot->findObject(CString("ui.local-data.ui-min-infrastructure")));
    ASSERT_NE(item, nullptr);
    auto on = [&] { return item->getAttrString(CString("min-infrastructure")).toUtf8() == "true"; };
    CObject* row = window->findChild(CString("switch-min-infrastructure"));
    EXPECT_EQ(row->findChild(CString("title"))->getAttrString(CString("title")).toUtf8(), "Min Infrastructure");
    auto* box = dynamic_cast<CButton*>(row->findChild(CString("box")));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getAttrString(CString("hint")).toUtf8(), "Enables minimal user interface infrastructure mode.");
    ASSERT_FALSE(on());
    EXPECT_FALSE(box->isActive);
    saveShot(w, "settings");

    ASSERT_NO_FATAL_FAILURE(click(box));
    frames(2);
    EXPECT_TRUE(on());
    EXPECT_TRUE(box->isActive);
    ASSERT_NO_FATAL_FAILURE(click(box));
    frames(2);
    EXPECT_FALSE(on());
    EXPECT_FALSE(box->isActive);
    // Changed elsewhere, the box follows.
    ASSERT_EQ(item->storeValue(CString("true")), nullptr);
    frames(2);
    EXPECT_TRUE(box->isActive);
    ASSERT_EQ(item->storeValue(CString("false")), nullptr);
    frames(2);
    EXPECT_FALSE(box->isActive);
}

// The history window, opened from the credits: one paragraph per line of the
// version history, the newest version's header first, its notes as bullet
// lines, a separator before the next version.
TEST_P(InformationWindowsTest, VersionHistoryShowsTheNewestVersionFirst)
{
    CObject* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    CObject* credits = settings->findChild(CString("credits"));
    ASSERT_NE(credits, nullptr);
    CObject* window = openBy(credits->findChild(CString("whats-new")), "dynlist-whats-new");
    ASSERT_NE(window, nullptr);
    PlatformWindow w = windowOf(window);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(window->findChild(CString("window-renderer"))->getAttrString(CString("title")).toUtf8(),
              "Pelmora version change history");
    auto* history = dynamic_cast<CTextView*>(window->findChild(CString("history")));
    ASSERT_NE(history, nullptr);
    ASSERT_NE(history->wrapper, nullptr);
    // The release notes of the shipped data: 1.10 of 18 September 2025 is
    // the newest, 1.9 the one before.
    ASSERT_GT(history->wrapper->getParagraphCount(), 3);
    EXPECT_EQ(history->wrapper->getParagraph(0).text.toUtf8(), "[B]Version 1.10, 18-sep-2025[/B]");
    EXPECT_EQ(history->wrapper->getParagraph(1).text.toUtf8().rfind("[IMG=is.button#DynListCircle:ListItemMarker] ", 0), 0u);
    int32_t separator = -1;
    for (int32_t i = 1; i < history->wrapper->getParagraphCount() && separator < 0; ++i)
        if (history->wrapper->getParagraph(i).text.equals("[IMG=is.button#HR:Action]"))
            separator = i;
    ASSERT_GT(separator, 1);
    EXPECT_EQ(history->wrapper->getParagraph(separator + 1).text.toUtf8(), "[B]Version 1.9, 03-jun-2025[/B]");
    saveShot(w, "whatsnew");
}

INSTANTIATE_TEST_SUITE_P(Looks, InformationWindowsTest, editorLooks(), lookName);

} // namespace
