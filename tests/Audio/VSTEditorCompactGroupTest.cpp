// The main window in the minimal interface mode, as a user meets it in a
// host's editor (off-screen): the product setting "min-infrastructure" hides
// the channel-group row and shows the compact group field in its place,
// which follows the selected group and selects another from its popup's
// result. The picture is saved in the build folder
// ("looks/main-window-compact-group-<scale>-<scheme>.png") for a look.

#include "EditorUserTestSupport.h"

#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CSelectorGroupMinimal.h"

#include <filesystem>
#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

class EditorCompactGroupTest : public EditorUserTest {
protected:
    void TearDown() override
    {
        // The setting is the product's: later editors of this process start
        // without the mode.
        if (setting)
            setting->setAttr(CString("min-infrastructure"), CString("false"), true);
        EditorUserTest::TearDown();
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

// The field's popup, opened and answered with the pointer, lists the groups
// by their names (its value list's items end in ";" and the group's number,
// which the list once showed: "Vox;1") and selects the group of the row
// clicked.
TEST_P(EditorCompactGroupTest, ThePopupListsTheGroupNamesAndSelectsTheOneClicked)
{
    CObject* root = editor->editorRoot;
    setting = root->findObject(CString("ui.local-data.ui-min-infrastructure"));
    auto* groups = dynamic_cast<CParamGroupSelector*>(root->findObject(CString("ui.groupsel")));
    auto* names = dynamic_cast<CParamBridge*>(root->findObject(CString("ui.group-names-bridge")));
    auto* field = dynamic_cast<CControlArray*>(root->findObject(CString("ui.main-window.group-minimal.value")));
    ASSERT_NE(setting, nullptr);
    ASSERT_NE(groups, nullptr);
    ASSERT_NE(names, nullptr);
    ASSERT_NE(field, nullptr);
    const char* given[] = {"Vox", "Gtr", "q", "w"};
    for (int32_t g = 0; g < 4; ++g)
        names->setText(0, g, 0, CString(given[g]));
    ASSERT_EQ(setting->setAttr(CString("min-infrastructure"), CString("true"), true), nullptr);
    frames(10);
    ASSERT_EQ(field->getObjectCount(), 1);
    auto* button = dynamic_cast<CView*>(field->getObject(0)->findObject(CString(".button")));
    ASSERT_NE(button, nullptr);
    CWindowRenderer* main = renderer();
    const ViewRect a = button->viewArea->totalRect;
    pointer(main->hwnd, PlatformInputKind::PointerMove, a.x + a.width / 2, a.y + a.height / 2, 0);
    pointer(main->hwnd, PlatformInputKind::ButtonDown, a.x + a.width / 2, a.y + a.height / 2, 0);
    pointer(main->hwnd, PlatformInputKind::ButtonUp, a.x + a.width / 2, a.y + a.height / 2, kInputButton1);
    CTextView* list = nullptr;
    idleUntil([&] {
        CWindowRenderer* r = findBelow<CWindowRenderer>(button);
        list = r ? dynamic_cast<CTextView*>(r->parent->findChild(CString("list"))) : nullptr;
        return list != nullptr;
    });
    ASSERT_NE(list, nullptr) << "the field opened no popup";
    frames(4);
    std::vector<std::string> rows;
    for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
        rows.push_back(list->wrapper->getParagraph(i).text.toUtf8());
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Vox");
    EXPECT_EQ(rows[1], "Gtr");
    for (const std::string& row : rows)
        EXPECT_EQ(row.find(';'), std::string::npos) << row;

    // The second row, clicked where the popup's window shows it.
    CWindowRenderer* popup = rendererOf(list);
    ASSERT_TRUE(popup && popup->hwnd);
    const TextLine& line = *list->wrapper->getParagraph(1).lines[0];
    const ViewRect& l = list->viewArea->totalRect;
    const double x = l.x + l.width / 2, y = l.y + line.y + line.height / 2;
    pointer(popup->hwnd, PlatformInputKind::PointerMove, x, y, 0);
    pointer(popup->hwnd, PlatformInputKind::ButtonDown, x, y, 0);
    pointer(popup->hwnd, PlatformInputKind::ButtonUp, x, y, kInputButton1);
    frames(4);
    EXPECT_EQ(groups->getSelectedGroup(), 1);
    EXPECT_EQ(field->getObject(0)->getAttrString(CString("object-value-title")).toUtf8(), "Gtr");
}

INSTANTIATE_TEST_SUITE_P(Looks, EditorCompactGroupTest, editorLooks(), lookName);

} // namespace
