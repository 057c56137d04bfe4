// The main window in the minimal interface mode, as a user meets it in a
// host's editor (off-screen): the product setting "min-infrastructure" hides
// the channel-group row and shows the compact group field in its place,
// which follows the selected group and selects another from its popup's
// result. The picture is saved in the build folder
// ("looks/main-window-compact-group-<scale>-<scheme>.png") for a look.

#include "EditorWindowTestSupport.h"

#include "UI/CParamGroupSelector.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CSelectorGroupMinimal.h"

#include <filesystem>

using namespace tmb;
using namespace tmbtest;

namespace {

class EditorCompactGroupTest : public EditorWindowTest {
protected:
    void TearDown() override
    {
        // The setting is the product's: later editors of this process start
        // without the mode.
        if (setting)
            setting->setAttr(CString("min-infrastructure"), CString("false"), true);
        EditorWindowTest::TearDown();
    }
    CObject* setting = nullptr;
};

TEST_P(EditorCompactGroupTest, TheMinimalModeShowsTheCompactFieldInTheGroupRowsPlace)
{
    CObject* root = editor->editorRoot;
    auto* compact = dynamic_cast<CSelectorGroupMinimal*>(root->findObject(CString("ui.main-window.group-minimal")));
    auto* row = dynamic_cast<CView*>(root->findObject(CString("ui.main-window.group-row")));
    auto* groups = dynamic_cast<CParamGroupSelector*>(root->findObject(CString("ui.groupsel")));
    setting = root->findObject(CString("ui.local-data.ui-min-infrastructure"));
    ASSERT_NE(compact, nullptr);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(groups, nullptr);
    ASSERT_NE(setting, nullptr);
    // By default the row shows and the field hides.
    EXPECT_EQ(compact->getAttrInt(CString("is-hidden")), 1);
    EXPECT_FALSE(row->getAttrBool(CString("is-hidden")));

    ASSERT_EQ(setting->setAttr(CString("min-infrastructure"), CString("true"), true), nullptr);
    frames(10);
    EXPECT_EQ(compact->getAttrInt(CString("is-hidden")), 0);
    EXPECT_TRUE(row->getAttrBool(CString("is-hidden")));
    auto* field = dynamic_cast<CControlArray*>(compact->findObject(CString(".value")));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->getObjectCount(), 1);
    auto title = [&] { return field->getObject(0)->getAttrString(CString("object-value-title")).toUtf8(); };
    EXPECT_EQ(groups->getSelectedGroup(), 0);
    EXPECT_EQ(title(), "1");
    // The hint names the channels of the group.
    EXPECT_NE(compact->getAttrString(CString("hint")).toUtf8().find("Channels in the current group: "),
              std::string::npos);
    EXPECT_EQ(compact->getAttrString(CString("hint")).toUtf8().find("%s"), std::string::npos);
    std::filesystem::create_directories("looks");
    saveShot(renderer()->hwnd, "looks/main-window-compact-group");

    // A choice in the field's popup (the popup list answers its button)
    // selects that group; a group chosen elsewhere shows in the field.
    CEventParams result;
    result.at(CString("index")).setInt(2);
    ASSERT_EQ(field->runEvent(CString("popup-result"), result), nullptr);
    frames(2);
    EXPECT_EQ(groups->getSelectedGroup(), 2);
    EXPECT_EQ(title(), "3");
    ASSERT_EQ(groups->selectGroup(1), nullptr);
    frames(2);
    EXPECT_EQ(title(), "2");
}

INSTANTIATE_TEST_SUITE_P(Looks, EditorCompactGroupTest, editorLooks(), lookName);

} // namespace
