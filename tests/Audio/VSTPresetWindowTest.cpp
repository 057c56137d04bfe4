// The preset windows of the shipped editor document, opened the way a user
// opens them in a host's editor (off-screen): the preset manager from the
// "Presets" button and the program menu from "Programs", at two interface
// scales and in two colour schemes. Each window's picture is saved in the
// build folder ("preset-manager-<scale>-<scheme>.png", ...) for a look.

#include "VSTEditorTestSupport.h"

#include "Core/AppInit.h"
#include "Core/CLocalData.h"
#include "Platform/MessageQueue.h"
#include "Platform/NativeWindow.h"
#include "UI/BitmapPng.h"
#include "UI/CDynListPresets.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"

#include <functional>
#include <string>

using namespace tmb;
using namespace tmbtest;

namespace {

// The platform's clock, moved by the test: every idle call is a frame later,
// so that the windows' render timers come due without waiting.
int64_t fakeNow = 0;
int64_t fakeClock()
{
    return fakeNow;
}

struct Look {
    const char* scale;
    const char* scheme;
};

class PresetWindowTest : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        // The scale is read when the module starts: it is stored in the
        // module's temporary settings folder, then the module starts again.
        StartedModule::start();
        localData.setString(CString("ui-scale"), CString(GetParam().scale), nullptr);
        releaseAppInit();
        ASSERT_TRUE(ensureAppInit());
        ASSERT_EQ(UIScale, std::stod(GetParam().scale));
        setPlatformHeadless(true);
        setPlatformClock(&fakeClock);
        instance = new CAudioWrapperVST(&editorTestHost);
        ASSERT_EQ(instance->init(), nullptr);
        editor = static_cast<CAudioWrapperVSTEditor*>(instance->getEditor());
        ASSERT_EQ(instance->dispatcher(effEditOpen, 0, 0, (void*)(uintptr_t)0x5500001, 0), 1);
        ASSERT_TRUE(idleUntil([&] { return renderer() != nullptr && renderer()->hwnd != nullptr; }));
        CObject* main = editor->editorRoot->findObject(CString("ui.main-window"));
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(main->setAttr(CString("palette"), CString(GetParam().scheme), true), nullptr);
    }
    void TearDown() override
    {
        if (instance) {
            instance->dispatcher(effEditClose, 0, 0, nullptr, 0);
            instance->dispatcher(effClose, 0, 0, nullptr, 0);
        }
        pumpPlatformMessages();
        setPlatformHeadless(false);
        setPlatformClock(nullptr);
        // The stores keep the item in memory: later modules of this process
        // start at the usual scale.
        localData.setString(CString("ui-scale"), CString("1.0"), nullptr);
        StartedModule::stop();
    }

    CWindowRenderer* renderer() const { return dynamic_cast<CWindowRenderer*>(editor->getHostedWindow()); }
    bool idleUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 200 && !done(); ++i) {
            fakeNow += 40;
            instance->dispatcher(effEditIdle, 0, 0, nullptr, 0);
            pumpPlatformMessages();
        }
        return done();
    }
    // The first object below o of class T (depth first).
    template <class T>
    static T* findBelow(CObject* o)
    {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            if (auto* t = dynamic_cast<T*>(o->getChild(i)))
                return t;
            if (T* t = findBelow<T>(o->getChild(i)))
                return t;
        }
        return nullptr;
    }
    // The window of a root view, once it is open and painted.
    PlatformWindow windowOf(CObject* rootView)
    {
        auto* r = rootView ? dynamic_cast<CWindowRenderer*>(rootView->findChild(CString("window-renderer"))) : nullptr;
        idleUntil([&] { return r && r->hwnd; });
        for (int i = 0; i < 10; ++i) {
            fakeNow += 40;
            instance->dispatcher(effEditIdle, 0, 0, nullptr, 0);
            pumpPlatformMessages();
        }
        return r ? r->hwnd : nullptr;
    }
    void saveShot(PlatformWindow w, const std::string& name)
    {
        PlatformRect rect;
        ASSERT_TRUE(getPlatformWindowRect(w, &rect));
        int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
        ASSERT_GT(width, 0);
        ASSERT_GT(height, 0);
        CLinearBitmap shot;
        ASSERT_EQ(shot.resize(width, height), nullptr);
        std::vector<uint32_t> pixels((size_t)width * (size_t)height);
        ASSERT_TRUE(readPlatformWindowPixels(w, 0, 0, width, height, pixels.data(), width * 4));
        for (int32_t row = 0; row < height; ++row)
            for (int32_t x = 0; x < width; ++x)
                *(uint32_t*)shot.pixelAt(x, row) = pixels[(size_t)row * width + x] | 0xff000000u;
        std::string file = name + "-" + GetParam().scale + "-" + GetParam().scheme + ".png";
        EXPECT_EQ(writeBitmapPngFile(shot, CString(file.c_str())), nullptr);
    }
    static std::vector<std::string> rows(CTextView* list)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
            out.push_back(list->wrapper->getParagraph(i).text.toUtf8());
        return out;
    }

    CAudioWrapperVST* instance = nullptr;
    CAudioWrapperVSTEditor* editor = nullptr;
};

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

    // The Factory ROM, its first preset selected.
    manager->bankList->wrapper->selectParagraph(1);
    ASSERT_EQ(manager->presetUpdate(), nullptr);
    EXPECT_EQ((int32_t)rows(manager->presetList).size(), manager->factoryPresetNames.getCount());
    EXPECT_TRUE(manager->presetAddButton->isDisabled);
    EXPECT_FALSE(manager->presetSaveButton->isDisabled);
    windowOf(manager);
    saveShot(w, "preset-manager-factory");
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
}

INSTANTIATE_TEST_SUITE_P(Looks, PresetWindowTest,
                         ::testing::Values(Look{"1.0", "Default"}, Look{"1.25", "Default"}, Look{"1.0", "Blue"},
                                           Look{"1.25", "Blue"}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             std::string name = std::string(info.param.scale) + info.param.scheme;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

} // namespace
