// The editor's windows compared with their reviewed pictures, the golden
// images in docs/screenshots: the main window in every colour scheme at every
// interface scale, and each secondary window at 1.0 in "Military" and at 1.25
// in "Blue". The editor is opened off-screen the way a host opens it (the
// display shows the same pixels; VSTEditorX11Test checks that), on the
// factory default program with no audio run, so the meters rest, and the
// platform clock moves only by the test's idle calls. A picture that differs
// is written into the build folder ("goldens/...") with a picture of its
// differences; TMB_UPDATE_GOLDENS=1 rewrites the golden images instead.

#include "EditorUserTestSupport.h"
#include "GoldenImageSupport.h"

#include "../Core/ObjectTestSupport.h"
#include "../LibraryNotation.h"
#include "../UI/AppDataTestSupport.h"
#include "TestSupport.h"

#include "Core/CLocalData.h"
#include "Core/CSharedAttribute.h"
#include "UI/BitmapKernels.h"
#include "UI/CParamBridge.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/PresetLibrary.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/UIClock.h"

#include <gtest/gtest-spi.h>

#include <filesystem>
#include <optional>

using namespace tmb;
using namespace tmbtest;

namespace {

// The typeface the golden images' text was drawn with: a build whose fonts
// come from another (Gfx/Gfx.cmake falls back to DejaVu Sans) draws other
// letters, and is not compared.
constexpr const char* kGoldenFace = "Inter-Regular.otf";

class GoldenTest : public EditorUserTest {
protected:
    void SetUp() override
    {
        // The same start on every run: the clock at zero, no key or button
        // down and the pointer over no window.
        fakeNow = 0;
        resetPlatformInputState();
        EditorUserTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string face = std::filesystem::path(TMB_GFX_FACE_REGULAR).filename().string();
        if (face != kGoldenFace)
            GTEST_SKIP() << "the golden images were drawn with " << kGoldenFace << ", this build's fonts with " << face;
        // The scheme as the user chooses it: the setting, which the window's
        // palette and the scheme buttons of the bottom bar both follow.
        ASSERT_NO_FATAL_FAILURE(storeScheme(GetParam().scheme));
        frames(10);
    }

    // Compares what a window shows with "<name>-<scale>-<scheme>.png".
    void expectWindowGolden(PlatformWindow w, const std::string& name, GoldenUpdate update = GoldenUpdate::Allowed,
                            const std::string& renderPrefix = std::string())
    {
        ASSERT_NE(w, nullptr) << name;
        frames(10);
        Shot shot = shoot(w);
        GoldenPicture picture{shot.width, shot.height, std::move(shot.pixels)};
        for (uint32_t& p : picture.pixels)
            p &= 0xffffffu;
        const std::string golden = name + "-" + GetParam().scale + "-" + GetParam().scheme;
        expectGolden(picture, TMB_GOLDEN_DIR, "goldens", golden, update,
                     renderPrefix.empty() ? std::string() : renderPrefix + golden);
    }
    void expectGoldenOf(CView* rootView, const std::string& name)
    {
        ASSERT_NE(rootView, nullptr) << name;
        expectWindowGolden(windowOf(rootView), name);
    }

    // The window an event of a view opens (a button's mouse release, or its
    // press for the buttons that open a list); the view takes clicks.
    CView* openFrom(CObject* opener, const char* event = "mouse-release")
    {
        EXPECT_NE(opener, nullptr);
        if (!opener)
            return nullptr;
        if (auto* v = dynamic_cast<CView*>(opener)) {
            EXPECT_FALSE(v->isDisabledInTreeCached) << opener->getFullName().toUtf8();
        }
        CEventParams none;
        CError* e = opener->runEvent(CString(event), none);
        EXPECT_EQ(e, nullptr) << event << ": " << (e ? objtest::takeLines(e)[0] : "");
        return openedBy(opener);
    }
    CView* openFrom(const std::string& path, const char* event = "mouse-release")
    {
        return openFrom(find("ui.main-window." + path), event);
    }
};

// ---------------------------------------------------------------------------
// The comparison: what fails, what it writes, and the update

TEST(GoldenComparisonTest, FailsOnAnyPixelAndShowsWhereWithoutUpdate)
{
    TempFolder temp;
    EnvScope noUpdate("TMB_UPDATE_GOLDENS", std::nullopt);
    const std::string goldens = temp.pathOf("goldens"), renders = temp.pathOf("renders");
    std::filesystem::create_directories(goldens);
    // A 4 x 3 golden image of mid grey.
    const GoldenPicture golden{4, 3, std::vector<uint32_t>(12, 0x808080u)};
    ASSERT_TRUE(writeGoldenPng(goldens + "/w.png", golden));

    GoldenPicture same = golden, onePixel = golden, smaller{4, 2, std::vector<uint32_t>(8, 0x808080u)};
    onePixel.pixels[1 * 4 + 3] = 0x808081u;
    expectGolden(same, goldens, renders, "w");
    EXPECT_FALSE(std::filesystem::exists(renders + "/w.png"));

    struct Case {
        const GoldenPicture* picture;
        const char* name;
        const char* says;
    } cases[] = {
        {&onePixel, "w", "1 pixels differ from"},
        {&smaller, "w", "the window is 4 x 2, the golden image 4 x 3"},
        {&same, "missing", "no golden image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_NONFATAL_FAILURE(expectGolden(*c.picture, goldens, renders, c.name), c.says);
        GoldenPicture written;
        ASSERT_TRUE(readGoldenPng(renders + "/" + c.name + ".png", written));
        EXPECT_EQ(written.pixels, c.picture->pixels);
    }
    EXPECT_NONFATAL_FAILURE(expectGolden(onePixel, goldens, renders, "w"), "in x 3..3, y 1..1");
    // The difference picture: the golden image at a quarter, the changed
    // pixel in magenta.
    GoldenPicture diff;
    ASSERT_TRUE(readGoldenPng(renders + "/w-diff.png", diff));
    std::vector<uint32_t> expected(12, 0x202020u);
    expected[1 * 4 + 3] = 0xff00ffu;
    EXPECT_EQ(diff.pixels, expected);

    // With the update asked for, the golden image takes the new picture.
    EnvScope update("TMB_UPDATE_GOLDENS", std::string("1"));
    expectGolden(onePixel, goldens, renders, "w");
    GoldenPicture updated;
    ASSERT_TRUE(readGoldenPng(goldens + "/w.png", updated));
    EXPECT_EQ(updated.pixels, onePixel.pixels);
}

// ---------------------------------------------------------------------------
// The main window

class MainWindowGoldenTest : public GoldenTest {};

TEST_P(MainWindowGoldenTest, ShowsTheReviewedPicture)
{
    expectWindowGolden(renderer()->hwnd, "main-window");
}

// Drawn again and again (the scheme switched away and back), the window
// shows the same picture: nothing is blended over what was there before.
TEST_P(MainWindowGoldenTest, ShowsTheSamePictureAfterRepaints)
{
    CObject* main = find("ui.main-window");
    for (int i = 0; i < 3; ++i)
        for (const char* scheme : {"Red", GetParam().scheme}) {
            ASSERT_EQ(main->setAttr(CString("palette"), CString(scheme), true), nullptr);
            frames(4);
        }
    expectWindowGolden(renderer()->hwnd, "main-window");
}

INSTANTIATE_TEST_SUITE_P(Goldens, MainWindowGoldenTest,
                         ::testing::Values(Look{"0.8", "Military"}, Look{"1.0", "Military"}, Look{"1.25", "Military"},
                                           Look{"0.8", "Default"}, Look{"1.0", "Default"}, Look{"1.25", "Default"},
                                           Look{"0.8", "Red"}, Look{"1.0", "Red"}, Look{"1.25", "Red"},
                                           Look{"0.8", "Blue"}, Look{"1.0", "Blue"}, Look{"1.25", "Blue"},
                                           Look{"0.8", "Green"}, Look{"1.0", "Green"}, Look{"1.25", "Green"}),
                         lookName);

// The plain forms of the bitmap kernels draw the same picture as the forms
// the module chose for this processor.
class PlainKernelsGoldenTest : public GoldenTest {
protected:
    void SetUp() override
    {
        chosen = bitmapKernels;
        bitmapKernels = &scalarBitmapKernels;
        GoldenTest::SetUp();
    }
    void TearDown() override
    {
        GoldenTest::TearDown();
        bitmapKernels = chosen;
    }
    const BitmapKernels* chosen = nullptr;
};

TEST_P(PlainKernelsGoldenTest, DrawTheReviewedPicture)
{
    expectWindowGolden(renderer()->hwnd, "main-window", GoldenUpdate::CompareOnly, "plain-kernels-");
}

INSTANTIATE_TEST_SUITE_P(Goldens, PlainKernelsGoldenTest, ::testing::Values(Look{"1.25", "Military"}), lookName);

// ---------------------------------------------------------------------------
// The secondary windows, each opened as a user opens it

class WindowGoldenTest : public GoldenTest {
protected:
    // The routing window of an instance a stereo host presents.
    CView* routingWindow()
    {
        presentStereo();
        return HasFatalFailure() ? nullptr : openFrom("channels");
    }
};

TEST_P(WindowGoldenTest, GlobalSettings)
{
    expectGoldenOf(openFrom("global-settings-button"), "global-settings");
}

TEST_P(WindowGoldenTest, InformationAndSettings)
{
    expectGoldenOf(openFrom("settings-button"), "settings");
}

TEST_P(WindowGoldenTest, VersionChangeHistory)
{
    CView* settings = openFrom("settings-button");
    ASSERT_NE(settings, nullptr);
    expectGoldenOf(openFrom(settings->findObject(CString(".credits.whats-new"))), "whatsnew");
}

TEST_P(WindowGoldenTest, ChannelRouting)
{
    expectGoldenOf(routingWindow(), "channel-routing");
}

// Group names longer than the GROUPS row's cells: a six-letter name shows
// whole, a longer one ends in "..." after its last letters that fit, and no
// letter is cut at a cell's edge.
TEST_P(WindowGoldenTest, ChannelRoutingWithLongGroupNames)
{
    auto* names = dynamic_cast<CParamBridge*>(find("ui.group-names-bridge"));
    ASSERT_NE(names, nullptr);
    names->setText(0, 0, 0, CString("VoxGtr"));
    names->setText(0, 1, 0, CString("Background vox"));
    frames(4);
    expectGoldenOf(routingWindow(), "channel-routing-long-names");
}

// A group name wider than its button of the main window's group row:
// "VoxGtrBus" shows its start and ends in "..." (it was cut on both sides,
// "oxGtrBu").
TEST_P(WindowGoldenTest, MainWindowWithALongGroupName)
{
    auto* names = dynamic_cast<CParamBridge*>(find("ui.group-names-bridge"));
    ASSERT_NE(names, nullptr);
    names->setText(0, 0, 0, CString("VoxGtrBus"));
    frames(4);
    expectWindowGolden(renderer()->hwnd, "main-window-long-group-name");
}

// The minimal interface: the compact group field in the group row's place,
// a name too wide for it ending in "...", and its popup, which lists the
// groups by their names.
TEST_P(WindowGoldenTest, CompactGroupFieldAndItsPopup)
{
    auto* names = dynamic_cast<CParamBridge*>(find("ui.group-names-bridge"));
    ASSERT_NE(names, nullptr);
    const char* given[] = {"Background vox", "Gtr", "q", "w"};
    for (int32_t g = 0; g < 4; ++g)
        names->setText(0, g, 0, CString(given[g]));
    CObject* setting = find("ui.local-data.ui-min-infrastructure");
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(setting->setAttr(CString("min-infrastructure"), CString("true"), true), nullptr);
    frames(10);
    expectWindowGolden(renderer()->hwnd, "main-window-min-infrastructure");
    auto* field = dynamic_cast<CControlArray*>(find("ui.main-window.group-minimal.value"));
    if (field && field->getObjectCount() == 1)
        expectGoldenOf(openFrom(field->getObject(0)->findObject(CString(".button")), "mouse-press"),
                       "group-popup-min-infrastructure");
    else
        ADD_FAILURE() << "no compact group field";
    // The setting is the product's: later editors of this process start
    // without the mode.
    setting->setAttr(CString("min-infrastructure"), CString("false"), true);
}

TEST_P(WindowGoldenTest, ChannelNamesAndGroupNames)
{
    CView* routing = routingWindow();
    ASSERT_NE(routing, nullptr);
    for (const char* window : {"input-names", "group-names"}) {
        SCOPED_TRACE(window);
        CView* names = openFrom(routing->findChild(CString(window)));
        expectGoldenOf(names, window);
        CEventParams none;
        if (names)
            names->runEvent(CString("close-window"), none);
        frames(4);
    }
}

// Names of any characters: the euro sign and Latin-1 signs, Greek,
// Cyrillic and Polish letters and typographic punctuation show as their
// glyphs, a CJK character and an emoji (a surrogate pair) as one open box
// each, in the group names and in the Session Bank's list of programs.
TEST_P(WindowGoldenTest, NamesOfAnyCharacters)
{
    auto* names = dynamic_cast<CParamBridge*>(find("ui.group-names-bridge"));
    ASSERT_NE(names, nullptr);
    const char* given[] = {"\xE2\x82\xAC" "5 \xC2\xB0" "C \xC2\xB1" "1 \xC2\xA9",              // €5 °C ±1 ©
                           "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xC5\x81\xC3\xB3" "d\xC5\xBA", // Ελλάδα Łódź
                           "\xD0\xA3\xD0\xBA\xD1\x80\xD0\xB0\xD1\x97\xD0\xBD\xD0\xB0 \xE2\x80\x9C" "a\xE2\x80\x9D", // Україна “a”
                           "\xE4\xB8\xAD" " \xF0\x9F\x98\x80" " \xE2\x82\xAC\xC2\xB0\xC2\xB1\xC2\xA9"};        // 中 😀 €°±©
    for (int32_t g = 0; g < 4; ++g)
        names->setText(0, g, 0, CString::fromUtf8(given[g]));
    // The host names the current program.
    char program[] = "\xE2\x82\xAC\xC2\xB0\xC2\xB1\xC2\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80 Gain";
    instance->dispatcher(effSetProgramName, 0, 0, program, 0);
    frames(4);
    CView* routing = routingWindow();
    ASSERT_NE(routing, nullptr);
    CView* groupNames = openFrom(routing->findChild(CString("group-names")));
    expectGoldenOf(groupNames, "group-names-any-characters");
    CEventParams none;
    if (groupNames)
        groupNames->runEvent(CString("close-window"), none);
    frames(4);
    expectGoldenOf(openFrom("presets-bar.presets"), "preset-manager-any-characters");
}

// Names that look like the texts' markup show as they were given: groups
// "[B]Drums[/B]" (no bold), "a[BR]b" (no break), "[IMG=x]" and "[N/A]Gtr"
// (not dimmed) in the group names, the routing window's cells, the main
// window's group row and the channel list of the routing window; a bank
// of the library and its presets named so in the preset manager (and in
// the message that quotes the bank's name when another host deleted it),
// in the program menu and beside it.
TEST_P(WindowGoldenTest, NamesThatLookLikeMarkup)
{
    auto* names = dynamic_cast<CParamBridge*>(find("ui.group-names-bridge"));
    ASSERT_NE(names, nullptr);
    const char* groups[] = {"[B]Drums[/B]", "a[BR]b", "[IMG=x]", "[N/A]Gtr"};
    for (int32_t g = 0; g < 4; ++g)
        names->setText(0, g, 0, CString(groups[g]));
    // The library as another editor stores it: banks "[B]Drums[/B]" and
    // "a[BR]b", the first with presets named like markup.
    const std::vector<std::string> stored{"[B]Drums[/B]: a[BR]b [IMG=x] [IMG=is.button#HR:Action] [N/A][C1]Vox", "a[BR]b:"};
    const std::vector<uint8_t> payload = tmbtest::libraryPayloadWithIds(stored);
    CByteBlock library;
    ASSERT_TRUE(library.assign(payload.data(), (int32_t)payload.size()));
    // The suite's later tests find the library empty again.
    struct EmptyLibraryAfter {
        ~EmptyLibraryAfter()
        {
            const uint8_t none[4] = {};
            CByteBlock empty;
            if (empty.assign(none, 4))
                logAndDropError(localData.storeData(CString("shared-banks"), empty, nullptr, kAppDataList));
        }
    } emptyAfter;
    ASSERT_EQ(localData.storeData(CString("shared-banks"), library, nullptr, kAppDataList), nullptr);
    frames(4);
    expectWindowGolden(renderer()->hwnd, "main-window-markup-names");

    CView* routing = routingWindow();
    ASSERT_NE(routing, nullptr);
    expectGoldenOf(routing, "channel-routing-markup-names");
    auto* grouping = dynamic_cast<CControlArray*>(routing->findChild(CString("grouping")));
    ASSERT_NE(grouping, nullptr);
    CView* groupList = openFrom(grouping->getObject(0)->findObject(CString(".button")), "mouse-press");
    expectGoldenOf(groupList, "channel-group-list-markup-names");
    CEventParams none;
    if (groupList)
        groupList->runEvent(CString("close-window"), none);
    frames(4);
    CView* groupNames = openFrom(routing->findChild(CString("group-names")));
    expectGoldenOf(groupNames, "group-names-markup-names");
    if (groupNames)
        groupNames->runEvent(CString("close-window"), none);
    routing->runEvent(CString("close-window"), none);
    frames(4);

    // The program menu, and the presets of the bank "[B]Drums[/B]" beside it.
    CView* menu = openFrom("presets-bar.programs", "mouse-press");
    expectGoldenOf(menu, "program-menu-markup-names");
    auto* list = menu ? dynamic_cast<CTextView*>(menu->findChild(CString("list"))) : nullptr;
    ASSERT_NE(list, nullptr);
    list->wrapper->selectParagraph(kFixedBankRows);
    bool handled = false;
    ASSERT_EQ(list->openSubListPopup(kFixedBankRows, handled), nullptr);
    ASSERT_TRUE(handled);
    expectGoldenOf(openedBy(list), "program-menu-presets-markup-names");
    menu->runEvent(CString("close-window"), none);
    frames(4);

    auto* manager = dynamic_cast<CPresetManager*>(openFrom("presets-bar.presets"));
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->bankList, nullptr);
    manager->bankList->wrapper->selectParagraph(kFixedBankRows);
    ASSERT_EQ(manager->presetUpdate(), nullptr);
    expectGoldenOf(manager, "preset-manager-markup-names");
    // Another host deletes the bank meanwhile: the message of the Delete
    // that finds it gone quotes its name as it is.
    writeFileBytes(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Tembric/Audio Plug-Ins/Pelmora/shared-banks",
                   sectionOf("alst", tmbtest::libraryPayloadWithIds({"a[BR]b:"}, {stored[0]})));
    CView* question = openFrom(manager->bankDeleteButton);
    ASSERT_NE(question, nullptr);
    // The confirm button goes with the question it closes.
    CObject* confirm = question->findChild(CString("confirm"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_EQ(confirm->runEvent(CString("mouse-release"), none), nullptr);
    // The message opens once the question has gone (which frees its views:
    // only the tree as it stands is searched, between idle calls).
    std::function<CView*(CObject*)> errorBelow = [&](CObject* o) -> CView* {
        for (int32_t i = 0; i < o->getChildCount(); ++i) {
            auto* v = dynamic_cast<CView*>(o->getChild(i));
            if (v && v->tag.equals("ui:win-error-message"))
                return v;
            if (CView* deeper = errorBelow(o->getChild(i)))
                return deeper;
        }
        return nullptr;
    };
    CView* message = nullptr;
    EXPECT_TRUE(idleUntil([&] { return (message = errorBelow(manager)) != nullptr; }));
    ASSERT_NE(message, nullptr);
    windowOf(message);
    expectGoldenOf(message, "error-message-markup-names");
    message->runEvent(CString("close-window"), none);
    manager->runEvent(CString("close-window"), none);
    frames(4);

}

TEST_P(WindowGoldenTest, ChannelGroupList)
{
    CView* routing = routingWindow();
    ASSERT_NE(routing, nullptr);
    auto* grouping = dynamic_cast<CControlArray*>(routing->findChild(CString("grouping")));
    ASSERT_NE(grouping, nullptr);
    expectGoldenOf(openFrom(grouping->getObject(0)->findObject(CString(".button")), "mouse-press"),
                   "channel-group-list");
}

TEST_P(WindowGoldenTest, PresetManagers)
{
    expectGoldenOf(openFrom("presets-bar.presets"), "preset-manager");
}

TEST_P(WindowGoldenTest, RoutingPresetManager)
{
    expectGoldenOf(openFrom("presets-bar.routing"), "preset-manager-routing");
}

TEST_P(WindowGoldenTest, ProgramMenu)
{
    expectGoldenOf(openFrom("presets-bar.programs", "mouse-press"), "program-menu");
}

// The multichange panel of the crossover frequency knob while it is pressed
// with Alt, over two active channel groups (channel B moved into group 2).
TEST_P(WindowGoldenTest, KnobMultichangePanel)
{
    ASSERT_NO_FATAL_FAILURE(presentStereo());
    auto* grouping = dynamic_cast<CParamBridge*>(find("ui.grouping-bridge"));
    ASSERT_NE(grouping, nullptr);
    const double group2 = 1.0;
    grouping->changeValues(0, 1, 1, &group2, false);
    frames(4);
    auto* knob = dynamic_cast<CView*>(find("ui.main-window.xfreq.knob-base"));
    ASSERT_NE(knob, nullptr);
    const ViewRect a = knob->viewArea->totalRect;
    const double x = a.x + a.width * 0.5, y = a.y + a.height * 0.45;
    pointer(renderer()->hwnd, PlatformInputKind::PointerMove, x, y, kInputAlt);
    pointer(renderer()->hwnd, PlatformInputKind::ButtonDown, x, y, kInputAlt);
    expectWindowGolden(renderer()->hwnd, "knob-multichange");
    pointer(renderer()->hwnd, PlatformInputKind::ButtonUp, x, y, kInputAlt | kInputButton1);
    frames(10);
}

TEST_P(WindowGoldenTest, RoutingPresetsMenu)
{
    expectGoldenOf(openFrom("presets-bar.routing-presets", "mouse-press"), "routing-presets-menu");
}

// The copy-and-paste menu of the crossover frequency's read-out.
TEST_P(WindowGoldenTest, LabelCopyAndPaste)
{
    expectGoldenOf(openFrom(find("ui.main-window.xfreq.knob-base.readout"), "mouse-release-r"), "label-copy-paste");
}

// The error window as Save shows it when no file dialog can be shown (no
// session bus, no dialog program on the PATH).
TEST_P(WindowGoldenTest, ErrorMessage)
{
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string busBefore = bus ? bus : "";
    const bool hadBus = bus != nullptr;
    ::setenv("PATH", "/nonexistent", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto* manager = dynamic_cast<CPresetManager*>(openFrom("presets-bar.presets"));
    CView* error = nullptr;
    if (manager && manager->presetSaveButton) {
        CEventParams none;
        CError* e = manager->presetSaveButton->runEvent(CString("mouse-release"), none);
        EXPECT_EQ(e, nullptr) << (e ? objtest::takeLines(e)[0] : "");
        error = openedBy(manager);
    }
    ::setenv("PATH", path.c_str(), 1);
    if (hadBus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busBefore.c_str(), 1);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->tag.equals("ui:win-error-message"));
    expectGoldenOf(error, "error-message");
}

// The change log after two changes of the first knob and an undo: the
// undone change stays listed above the current one.
TEST_P(WindowGoldenTest, UndoHistory)
{
    auto* knob = findBelow<CKnob>(find("ui.main-window"));
    ASSERT_NE(knob, nullptr);
    for (double v : {0.3, 0.6}) {
        knob->engine->beginDrag(2, 0, 1, nullptr);
        knob->engine->setValue(v);
        knob->engine->endDrag();
        frames(5);
    }
    CEventParams none;
    ASSERT_EQ(find("ui.main-window.history")->runEvent(CString("undo-clicked"), none), nullptr);
    frames(5);
    expectGoldenOf(openFrom("history.button-select", "mouse-press"), "undo-history");
}

// The question before the preset manager makes the selected program the
// default one.
TEST_P(WindowGoldenTest, Confirmation)
{
    auto* manager = dynamic_cast<CPresetManager*>(openFrom("presets-bar.presets"));
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->presetSetDefaultButton, nullptr);
    expectGoldenOf(openFrom(manager->presetSetDefaultButton), "confirmation");
}

// The three on-screen keyboards: frequencies, other numbers and names.
TEST_P(WindowGoldenTest, VirtualKeyboards)
{
    struct Case {
        const char* name;
        const char* knob; // empty: the first name of the channel-label window
    };
    for (const Case& c : {Case{"virtual-keyboard-freq", "xfreq"}, Case{"virtual-keyboard-digital", "dry"},
                          Case{"virtual-keyboard", ""}}) {
        SCOPED_TRACE(c.name);
        CReadOut* readout = *c.knob ? knobReadout(c.knob) : inputName();
        ASSERT_NE(readout, nullptr);
        CView* keyboard = open(readout, *c.knob ? 2 : 1);
        ASSERT_NE(keyboard, nullptr);
        expectWindowGolden(rendererOf(keyboard)->hwnd, c.name);
        press(keyboard, {"digits.cancel"});
    }
}

INSTANTIATE_TEST_SUITE_P(Goldens, WindowGoldenTest,
                         ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Blue"}), lookName);

// ---------------------------------------------------------------------------
// A knob in the user's hands

// The ring fades in: the window's clock is the test's from before the editor
// opens, so that the fade stands at the same point every time.
class KnobDragGoldenTest : public GoldenTest {
protected:
    void SetUp() override
    {
        setUIClockSource([] { return (double)fakeNow / 1000.0; });
        GoldenTest::SetUp();
    }
    void TearDown() override
    {
        GoldenTest::TearDown();
        setUIClockSource(nullptr);
    }
};

// A knob of each section in the middle of a drag: its scale ring shows every
// label whole around it (the knobs of the stage panels at their panels'
// edges too), each label on the ring's backdrop where it stands over a
// neighbour (the valve gain's "18" over the stage's caption, its "-12" over
// the M button, the crossover's "566" over its caption), and the knob's own
// caption and value stay in sight below the open ring. The pointer
// goes back to where it was pressed before the release, so that each knob
// ends at the value it had and the next picture shows only its own drag.
TEST_P(KnobDragGoldenTest, ShowsTheScaleRingWhole)
{
    struct Knob {
        const char* path;
        const char* golden;
    };
    const Knob knobs[] = {
        {"xfreq", "knob-drag"},
        {"valve-stage.phi", "knob-drag-valve-gain"},
        {"valve-stage.fhi", "knob-drag-valve"},
        {"digital-stage.fhi", "knob-drag-digital"},
        {"oghi", "knob-drag-output"},
        {"dry", "knob-drag-mix"},
    };
    for (const Knob& k : knobs) {
        SCOPED_TRACE(k.path);
        auto* knob = dynamic_cast<CView*>(find(std::string("ui.main-window.") + k.path + ".knob-base"));
        ASSERT_NE(knob, nullptr);
        CWindowRenderer* r = rendererOf(knob);
        ASSERT_TRUE(r && r->hwnd && knob->viewArea);
        const ViewRect& a = knob->viewArea->totalRect;
        const double x = a.x + a.width * 0.5, y = a.y + a.height * 0.45;
        pointer(r->hwnd, PlatformInputKind::PointerMove, x, y, 0);
        frames(2);
        pointer(r->hwnd, PlatformInputKind::ButtonDown, x, y, 0);
        frames(2);
        pointer(r->hwnd, PlatformInputKind::PointerMove, x, y - 10, kInputButton1);
        frames(20);
        expectWindowGolden(r->hwnd, k.golden);
        pointer(r->hwnd, PlatformInputKind::PointerMove, x, y, kInputButton1);
        frames(2);
        pointer(r->hwnd, PlatformInputKind::ButtonUp, x, y, kInputButton1);
        // Away from every knob: the ring fades out.
        pointer(r->hwnd, PlatformInputKind::PointerMove, 4, 4, 0);
        frames(20);
    }
}

INSTANTIATE_TEST_SUITE_P(Goldens, KnobDragGoldenTest,
                         ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Blue"}), lookName);

} // namespace
