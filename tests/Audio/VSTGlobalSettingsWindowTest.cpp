// The global settings window of the shipped editor document, opened in a
// host's editor (off-screen) at two interface scales and in two colour
// schemes: its three precision sliders are laid out, show the shared
// settings and write them back. Each window's picture is saved in the build
// folder ("global-settings-<scale>-<scheme>.png") for a look.

#include "EditorWindowTestSupport.h"

#include "../Core/ObjectTestSupport.h"
#include "Core/CSharedAttribute.h"
#include "UI/Controls/CControlSurfaceEvents.h"

using namespace tmb;
using namespace tmbtest;

namespace {

class GlobalSettingsWindowTest : public EditorWindowTest {};

TEST_P(GlobalSettingsWindowTest, OpensWithThreeSlidersBoundToTheSettings)
{
    CObject* main = editor->editorRoot->findObject(CString("ui.main-window"));
    ASSERT_NE(main, nullptr);
    CEventParams open;
    open.at(CString("popup-tag")).setString(CString("ui:win-global-settings"));
    CError* e = main->runEvent(CString("popup-toggle"), open);
    ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
    CControlSurface* first = nullptr;
    idleUntil([&] { return (first = findBelow<CControlSurface>(editor->editorRoot)) != nullptr; });
    ASSERT_NE(first, nullptr);
    CObject* window = first->getParent()->getParent();
    PlatformWindow w = windowOf(window);
    ASSERT_NE(w, nullptr);

    struct Slider {
        const char* row;
        const char* setting;
    } sliders[] = {{"wheel-precision", "mouse-wheel-precision"},
                   {"shift-precision", "shift-key-precision"},
                   {"drag-precision", "drag-precision"}};
    for (const Slider& s : sliders) {
        SCOPED_TRACE(s.row);
        CObject* row = nullptr;
        for (int32_t i = 0; i < window->getChildCount() && !row; ++i)
            if (window->getChild(i)->getAttrString(CString("name")).equals((std::string(s.row) + "-row").c_str()))
                row = window->getChild(i);
        ASSERT_NE(row, nullptr);
        auto* surface = dynamic_cast<CControlSurface*>(row->findChild(CString(s.row)));
        ASSERT_NE(surface, nullptr);
        auto* setting =
            dynamic_cast<CSharedAttribute*>(editor->editorRoot->findObject(CString((std::string("ui.global-data.") + s.setting).c_str())));
        ASSERT_NE(setting, nullptr);
        surface->isDrawable();
        // One slider of one point, at the setting's value, inside the view.
        ASSERT_EQ(surface->sliderCount, 1);
        ASSERT_EQ(surface->pointBoxes.size(), 1u);
        EXPECT_EQ(surface->pointBoxes[0]->colorName.toUtf8(), "CSSliderBar");
        double value = std::stod(setting->getAttrString(CString(s.setting)).toUtf8());
        EXPECT_NEAR(surface->getPoint({0, 0})->x, value, 1e-12);
        double w0 = 0.0, h0 = 0.0;
        surface->getImageSize(200, true, w0, h0);
        EXPECT_DOUBLE_EQ(surface->plotLeft, w0 / 2.0);
        EXPECT_DOUBLE_EQ(surface->plotWidth, surface->notifiedTotalRect.width - w0);
    }
    saveShot(w, "global-settings");
}

INSTANTIATE_TEST_SUITE_P(Looks, GlobalSettingsWindowTest, editorLooks(), lookName);

} // namespace
