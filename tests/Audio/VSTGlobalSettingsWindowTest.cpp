// The global settings window of the shipped editor document, opened in a
// host's editor (off-screen) at two interface scales and in two colour
// schemes: its three precision sliders are laid out, show the shared
// settings and write them back. Each window's picture is saved in the build
// folder ("global-settings-<scale>-<scheme>.png") for a look.

#include "EditorWindowTestSupport.h"

#include "../Core/ObjectTestSupport.h"
#include "Core/CSharedAttribute.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CControlSurfaceEvents.h"
#include "UI/Controls/CSelector.h"
#include "Core/CApplicationData.h"
#include "Core/CGlobalData.h"

using namespace tmb;
using namespace tmbtest;

namespace {

class GlobalSettingsWindowTest : public EditorWindowTest {
protected:
    // Opens the window from the main window as its button does; sets the
    // window object and its native window, or fails the test.
    void openWindow(CObject*& window, PlatformWindow& w)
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
        window = first->getParent()->getParent();
        w = windowOf(window);
        ASSERT_NE(w, nullptr);
    }
};

TEST_P(GlobalSettingsWindowTest, OpensWithThreeSlidersBoundToTheSettings)
{
    CObject* window = nullptr;
    PlatformWindow w = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWindow(window, w));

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

// The switches of the window, as a user meets them: each a labelled check
// box with a hint that shows its shared item, flips it with a click and
// follows it when it changes elsewhere; its tick reads on its face (3:1);
// "Reset to Defaults" returns every item of the window to its default.
TEST_P(GlobalSettingsWindowTest, SwitchesFlipTheirItemsAndResetRestoresTheDefaults)
{
    CObject* window = nullptr;
    PlatformWindow w = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWindow(window, w));
    auto item = [&](const std::string& name) {
        auto* a = dynamic_cast<CSharedAttribute*>(editor->editorRoot->findObject(CString(("ui.global-data." + name).c_str())));
        return a;
    };
    auto value = [&](const std::string& name) { return item(name)->getAttrString(CString(name.c_str())).toUtf8(); };
    // A switch is on when its item reads "true" (an item never stored reads
    // empty: off).
    auto on = [&](const std::string& name) { return value(name) == "true"; };
    struct Switch {
        const char* item;
        const char* title;
        const char* byDefault;
    } switches[] = {
        {"builtin-refresh", "VST Built-In Refresh", "false"}, {"radial-knob-mode", "Radial Knob Mode", "false"},
        {"show-knob-labels", "Show Knob Labels", "true"},     {"show-virtual-keyboard", "Show Virtual Keyboard", "true"},
        {"tablet-mode", "Tablet Mode", "false"},             {"ui-flat-panels", "Flat Panels", "false"},
        {"ui-flat-meters", "Flat Meters", "false"},         {"ui-shadows", "Shadows", "true"},
        {"ui-spotlight", "Spotlight", "true"},               {"ui-textures", "Textures", "true"},
    };
    for (const Switch& sw : switches) {
        SCOPED_TRACE(sw.item);
        CObject* row = window->findChild(CString((std::string("switch-") + sw.item).c_str()));
        ASSERT_NE(row, nullptr);
        auto* box = dynamic_cast<CButton*>(row->findChild(CString("box")));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(row->findChild(CString("title"))->getAttrString(CString("title")).toUtf8(), sw.title);
        EXPECT_FALSE(box->getAttrString(CString("hint")).isEmpty());
        ASSERT_NE(item(sw.item), nullptr);
        const bool byDefault = std::string(sw.byDefault) == "true";
        ASSERT_EQ(on(sw.item), byDefault);
        EXPECT_EQ(box->isActive, byDefault);
        // A click flips the item; the box follows.
        ASSERT_EQ(box->runEvent(CString("mouse-press")), nullptr);
        ASSERT_EQ(box->runEvent(CString("mouse-release")), nullptr);
        frames(2);
        EXPECT_EQ(on(sw.item), !byDefault);
        EXPECT_EQ(box->isActive, !byDefault);
    }
    // Every box is now ticked or cleared against its default: the ticked
    // ones show their tick clearly.
    frames(10);
    Shot shot = shoot(w);
    save(shot, "global-settings-switched");
    for (const Switch& sw : switches) {
        auto* box = dynamic_cast<CView*>(window->findChild(CString((std::string("switch-") + sw.item).c_str()))->findChild(CString("box")));
        const ViewRect& r = box->viewArea->totalRect;
        if (std::string(sw.byDefault) == "false") {
            EXPECT_GE(inkContrast(shot, r.x, r.y, r.width, r.height), 3.0) << sw.item;
        }
    }
    ASSERT_EQ(item("drag-precision")->storeValue(CString("0.25")), nullptr);
    ASSERT_EQ(item("oversampling-level")->storeValue(CString("-1")), nullptr);
    auto* reset = dynamic_cast<CView*>(window->findChild(CString("reset-defaults")));
    ASSERT_NE(reset, nullptr);
    ASSERT_EQ(reset->runEvent(CString("mouse-press")), nullptr);
    ASSERT_EQ(reset->runEvent(CString("mouse-release")), nullptr);
    frames(2);
    for (const Switch& sw : switches)
        EXPECT_EQ(on(sw.item), std::string(sw.byDefault) == "true") << sw.item;
    EXPECT_DOUBLE_EQ(std::stod(value("drag-precision")), 0.8);
    EXPECT_EQ(value("oversampling-level"), "1");
}

// The oversampling level for offline renders: a labelled row of the buttons
// "1X" to "8X" with a hint, "4X" marked by default; a click stores the
// button's level (its index minus one) in the shared global item, which the
// settings store keeps for every instance, and marks that button alone; a
// level stored elsewhere moves the mark.
TEST_P(GlobalSettingsWindowTest, OversamplingLevelRowStoresTheChosenLevel)
{
    CObject* window = nullptr;
    PlatformWindow w = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWindow(window, w));
    CObject* row = window->findChild(CString("oversampling-level-row"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild(CString("title"))->getAttrString(CString("title")).toUtf8(), "Auto Oversampling Level:");
    auto* selector = dynamic_cast<CSelector*>(row->findChild(CString("oversampling-level")));
    ASSERT_NE(selector, nullptr);
    EXPECT_FALSE(selector->getAttrString(CString("hint")).isEmpty());
    auto* item = dynamic_cast<CSharedAttribute*>(editor->editorRoot->findObject(CString("ui.global-data.oversampling-level")));
    ASSERT_NE(item, nullptr);
    auto marks = [&] {
        std::vector<int> out;
        for (int32_t i = 0; i < selector->getButtonCount(); ++i)
            out.push_back(dynamic_cast<CButton*>(selector->getButton(i))->isActive);
        return out;
    };
    ASSERT_EQ(selector->getButtonCount(), 4);
    const char* titles[] = {"1X", "2X", "4X", "8X"};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(selector->getButton(i)->getAttrString(CString("title")).toUtf8(), titles[i]);
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 1, 0}));

    struct Click {
        int32_t button;
        const char* stored;
        std::vector<int> marks;
    } clicks[] = {{3, "2", {0, 0, 0, 1}}, {0, "-1", {1, 0, 0, 0}}, {1, "0", {0, 1, 0, 0}}};
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.button);
        CView* button = selector->getButton(c.button);
        ASSERT_EQ(button->runEvent(CString("mouse-press")), nullptr);
        ASSERT_EQ(button->runEvent(CString("mouse-release")), nullptr);
        frames(2);
        EXPECT_EQ(item->getAttrString(CString("oversampling-level")).toUtf8(), c.stored);
        EXPECT_EQ(readAppDataString(globalData, CString("oversampling-level"), CString("?")).toUtf8(), c.stored);
        EXPECT_EQ(marks(), c.marks);
    }
    saveShot(w, "global-settings-oversampling");
    // Levels stored elsewhere (the last one the default, for the tests after
    // this one: the store keeps its items in memory).
    ASSERT_EQ(item->storeValue(CString("2")), nullptr);
    frames(2);
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0, 1}));
    ASSERT_EQ(item->storeValue(CString("1")), nullptr);
    frames(2);
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 1, 0}));
}

// A point file that a slider could not read: "Loading CSV file" opens
// centred across the settings window, over the window and clear of the
// slider that failed; closing it leaves the settings window as it was.
TEST_P(GlobalSettingsWindowTest, APointFileErrorOpensOverTheWindowClearOfItsSlider)
{
    CObject* window = nullptr;
    PlatformWindow w = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWindow(window, w));
    PlatformRect settings;
    ASSERT_TRUE(getPlatformWindowRect(w, &settings));
    for (const char* name : {"wheel-precision", "shift-precision", "drag-precision"}) {
        SCOPED_TRACE(name);
        CObject* row = window->findChild(CString((std::string(name) + "-row").c_str()));
        auto* slider = row ? dynamic_cast<CControlSurface*>(row->findChild(CString(name))) : nullptr;
        ASSERT_NE(slider, nullptr);
        // As an import reports a file it could not read.
        CError* e = slider->runCommand(CString("error-csv-load"), nullptr);
        ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
        auto opened = [&]() -> CView* {
            for (int32_t i = 0; i < slider->getChildCount(); ++i)
                if (auto* v = dynamic_cast<CView*>(slider->getChild(i)))
                    if (v->getAttrBool(CString("is-root-view")))
                        return v;
            return nullptr;
        };
        CView* message = nullptr;
        idleUntil([&] { return (message = opened()) != nullptr; });
        ASSERT_NE(message, nullptr) << "no message";
        EXPECT_EQ(message->getAttrString(CString("title")).toUtf8(), "Loading CSV file");
        PlatformWindow m = windowOf(message);
        PlatformRect at, sliderAt;
        ASSERT_TRUE(m && getPlatformWindowRect(m, &at));
        const ViewRect& s = slider->viewArea->totalRect;
        sliderAt = PlatformRect{settings.left + (int32_t)std::lround(s.x), settings.top + (int32_t)std::lround(s.y),
                                settings.left + (int32_t)std::lround(s.x + s.width),
                                settings.top + (int32_t)std::lround(s.y + s.height)};
        const double scale = std::stod(GetParam().scale);
        EXPECT_EQ(at.right - at.left, (int32_t)std::lround(300 * scale));
        EXPECT_LE(std::abs(at.left + at.right - settings.left - settings.right), 2)
            << "message from x " << at.left << ", settings window from " << settings.left << " to " << settings.right;
        EXPECT_TRUE(at.top >= settings.top && at.bottom <= settings.bottom)
            << "message from y " << at.top << " to " << at.bottom << ", settings window from " << settings.top
            << " to " << settings.bottom;
        EXPECT_TRUE(at.top >= sliderAt.bottom || at.bottom <= sliderAt.top)
            << "message from y " << at.top << " to " << at.bottom << " covers its slider from " << sliderAt.top
            << " to " << sliderAt.bottom;
        ASSERT_EQ(message->runEvent(CString("close-window")), nullptr);
        ASSERT_TRUE(idleUntil([&] { return opened() == nullptr; })) << "the message did not close";
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, GlobalSettingsWindowTest, editorLooks(), lookName);

} // namespace
