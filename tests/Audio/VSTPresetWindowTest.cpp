// The preset windows of the shipped editor document, opened the way a user
// opens them in a host's editor (off-screen): the preset manager from the
// "Presets" button and the program menu from "Programs", at two interface
// scales and in two colour schemes. Each window's picture is saved in the
// build folder ("preset-manager-<scale>-<scheme>.png", ...) for a look.

#include "EditorWindowTestSupport.h"

#include "UI/CDynListPresets.h"
#include "UI/CPresetManager.h"
#include "UI/Controls/CScrollerBar.h"

using namespace tmb;
using namespace tmbtest;

namespace {

class PresetWindowTest : public EditorWindowTest {};

TEST_P(PresetWindowTest, ThePresetsButtonOpensTheManagerOnTheInstancesRegistry)
{
    CObject* button = editor->editorRoot->findObject(CString("ui.main-window.presets-bar.presets"));
    ASSERT_NE(button, nullptr);
    CEventParams release;
    ASSERT_EQ(button->runEvent(CString("mouse-release"), release), nullptr);
    CPresetManager* manager = nullptr;
    idleUntil([&] { return (manager = findBelow<CPresetManager>(editor->editorRoot)) != nullptr; });
    ASSERT_NE(manager, nullptr);
    PlatformWindow w = windowOf(manager);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(manager->bankList, nullptr);
    EXPECT_NE(manager->registryListenerId, -1);
    EXPECT_EQ(rows(manager->bankList), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    // The Session Bank's programs, with the host's current program marked.
    EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 0);
    EXPECT_EQ((int32_t)rows(manager->presetList).size(), manager->sessionPresetNames.getCount());
    EXPECT_GT(manager->sessionPresetNames.getCount(), 0);
    for (CView* b : {manager->bankAddButton, manager->bankDeleteButton, manager->bankLoadButton,
                     manager->bankSaveButton, manager->presetAddButton, manager->presetDeleteButton,
                     manager->presetReplaceButton, manager->presetLoadButton, manager->presetSaveButton,
                     manager->presetActivateButton, manager->presetSetDefaultButton})
        EXPECT_NE(b, nullptr);
    saveShot(w, "preset-manager");
    // The short list keeps its scroll bar hidden.
    auto* bar = dynamic_cast<CScrollerBar*>(manager->presetList->findObject(CString(".scroller-v.bar")));
    ASSERT_NE(bar, nullptr);
    auto* bankBar = dynamic_cast<CScrollerBar*>(manager->bankList->findObject(CString(".scroller-v.bar")));
    ASSERT_NE(bankBar, nullptr);
    EXPECT_FALSE(bankBar->parentCView->isStateSet(CString("shown")));

    // The Factory ROM, its first preset selected.
    manager->bankList->wrapper->selectParagraph(1);
    ASSERT_EQ(manager->presetUpdate(), nullptr);
    EXPECT_EQ((int32_t)rows(manager->presetList).size(), manager->factoryPresetNames.getCount());
    EXPECT_TRUE(manager->presetAddButton->isDisabled);
    EXPECT_FALSE(manager->presetSaveButton->isDisabled);
    windowOf(manager);
    saveShot(w, "preset-manager-factory");
    // The factory list is longer than its view: its bar shows the part in
    // view, and the wheel over the list scrolls it by a tenth.
    EXPECT_LT(bar->ratio, 1.0);
    EXPECT_TRUE(bar->parentCView->isStateSet(CString("shown")));
    EXPECT_EQ(bar->offset, 0.0);
    CEventParams wheel;
    wheel.at(CString("delta")).setInt(-1);
    ASSERT_EQ(manager->presetList->forwardMouseWheel(wheel), nullptr);
    EXPECT_NEAR(bar->offset, std::min(0.1, 1.0 - bar->ratio), 1e-12);
    EXPECT_NEAR(manager->presetList->viewArea->getCell(OffsetY), bar->offset, 1e-6);
}

TEST_P(PresetWindowTest, TheProgramsButtonOpensTheProgramMenu)
{
    CObject* button = editor->editorRoot->findObject(CString("ui.main-window.presets-bar.programs"));
    ASSERT_NE(button, nullptr);
    auto* menu = dynamic_cast<CDynListPresets*>(button->findChild(CString("program-list")));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->registryListenerId, -1);
    CEventParams press;
    ASSERT_EQ(button->runEvent(CString("mouse-press"), press), nullptr);
    CTextView* list = nullptr;
    idleUntil([&] {
        CObject* popup = findBelow<CWindowRenderer>(button) ? findBelow<CWindowRenderer>(button)->parent : nullptr;
        list = popup ? dynamic_cast<CTextView*>(popup->findChild(CString("list"))) : nullptr;
        return list != nullptr;
    });
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rows(list), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    PlatformWindow w = windowOf(list->parent);
    ASSERT_NE(w, nullptr);
    saveShot(w, "program-menu");
    // The rows keep the same clear margin on both sides: the ink of their
    // names and sub-list arrows stands no nearer the right edge than the
    // names stand from the left one. Ink is a pixel clearly apart (a contrast
    // ratio above 1.5) from the commonest colour of its row; the window's
    // frame, 2 pixels at scale 1, is left out.
    Shot shot = shoot(w);
    const int32_t rim = (int32_t)std::ceil(2 * UIScale);
    int32_t first = shot.width, last = -1;
    for (int32_t y = rim; y < shot.height - rim; ++y) {
        std::map<uint32_t, int> counts;
        for (int32_t x = rim; x < shot.width - rim; ++x)
            ++counts[shot.at(x, y)];
        const double lf = luminance(commonest(counts));
        for (int32_t x = rim; x < shot.width - rim; ++x) {
            const double l = luminance(shot.at(x, y));
            if ((std::max(l, lf) + 0.05) / (std::min(l, lf) + 0.05) > 1.5) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    ASSERT_LE(first, last);
    EXPECT_GE(first, 6 * UIScale);
    EXPECT_GE(shot.width - 1 - last, first) << "left margin " << first;
}

INSTANTIATE_TEST_SUITE_P(Looks, PresetWindowTest, editorLooks(), lookName);

} // namespace
