// The preset window's questions as a user answers them: Pelmora.so loaded
// through VSTPluginMain, its editor in a window of the host on the test run's
// X display, driven by the display's real pointer and keys (XTest).
// - "Update preset?", "Set as Default?", "Delete preset?" and "Delete bank?"
//   carry out their command when their confirm button is clicked or Enter is
//   pressed, and close: the stored library and default preset (read back
//   from their files) and the lists show it, and Apply brings back what
//   Update stored.
// - Escape closes a question as its Cancel button does: nothing is carried
//   out.
// - A question opens centred over the preset window, clear of the button
//   that asked; the two windows together show the reviewed picture.
// - A file-error message (a damaged bank file chosen in the file dialog)
//   opens centred over the preset window, and Escape closes it.
// - Two instances in one host, each with its preset window open: when one
//   changes the library, the other's lists keep their selection on the bank
//   and preset its user chose (or select nothing when that one is gone), and
//   its questions act on them; a name open for editing moves with its bank,
//   no hover band is left on a row the pointer left, and a program menu
//   open at a bank that moved closes its submenu and marks no row; a menu
//   rebuilt with fewer or narrower rows takes their size, its hover band on
//   the row under the pointer.
// - A routing preset added while the settings folder is full, held by the
//   process, meets one another host (a second process) added meanwhile: the
//   next Add keeps both in the one bank, and the window and the menu show
//   every preset.
// - The Programs menu and the routing presets menu of an editor that stays
//   open show, as they open, what another host (a second process) stored
//   and deleted meanwhile.

#include "../Audio/GoldenImageSupport.h"
#include "EditorLooks.h"
#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "HostTestSupport.h"
#include "LibraryFiles.h"

#include "../ScratchDisk.h"
#include "../SecondProcess.h"

#include <filesystem>

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <zlib.h>

using namespace hosttest;

namespace {

// Where the host places its window on the screen.
constexpr int32_t kHostX = 40, kHostY = 160;
// Idle calls a step waits for the editor (ten seconds at most at the
// interval below): generous, so that a loaded machine only waits longer.
constexpr int32_t kPatience = 1000;

// Places at scale 1: the main window's "Presets" button, and in the preset
// window the buttons below its lists, the confirm button of a question, and
// the lists' rows (20 pixels each, the first centred at y 61).
struct Point {
    int32_t x, y;
};
constexpr Point kPresetsButton{217, 21}, kProgramsButton{91, 21};
constexpr Point kRoutingButton{313, 21}, kRoutingAdd{48, 287}, kRoutingMenu{351, 21};
constexpr Point kBankAdd{35, 287}, kBankDelete{75, 287}, kBankLoad{115, 287};
constexpr Point kPresetAdd{211, 287}, kPresetDelete{259, 287}, kPresetUpdate{313, 287};
constexpr Point kApply{228, 313}, kSetDefault{389, 313};
constexpr int32_t kSetDefaultLeft = 334, kSetDefaultTop = 302, kSetDefaultWidth = 110, kSetDefaultHeight = 22;
constexpr Point kConfirm{153, 91};
constexpr int32_t kBankListX = 20, kBankListWidth = 150, kPresetListX = 192, kPresetListWidth = 230;
constexpr int32_t kFirstRowY = 61, kRowHeight = 20;

// The editor in a top-level window of the host, with the host's idle calls;
// every input event is followed by one idle call.
class HostedEditor {
public:
    HostedEditor(VstPlugin& plugin, Display* display, int32_t hostX = kHostX)
        : plugin(plugin), display(display)
    {
        ERect* rect = nullptr;
        if (plugin.dispatch(tmb::effEditGetRect, 0, 0, &rect) && rect) {
            width = rect->right - rect->left;
            height = rect->bottom - rect->top;
        }
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), hostX, kHostY, (unsigned)std::max(width, 1),
                                     (unsigned)std::max(height, 1), 0, 0, 0);
        XStoreName(display, parent, "pelmora confirmation test");
        XMapWindow(display, parent);
        XSync(display, False);
        opened = width > 0 && plugin.dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)parent) != 0;
        Shown editor{parent, hostX, kHostY, width, height};
        // Painted and settled: the window's middle is no longer black.
        opened = opened && until([&] { return !stillMoving(display, editor) && pixel(parent, 300, 200) != 0; });
    }
    ~HostedEditor()
    {
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        if (opened)
            plugin.dispatch(tmb::effEditClose);
        XDestroyWindow(display, parent);
        XSync(display, False);
    }
    bool isOpen() const { return opened; }

    void idle()
    {
        XSync(display, False);
        plugin.dispatch(tmb::effEditIdle);
    }
    // Idle calls until the condition holds (false when it never did).
    bool until(const std::function<bool()>& condition)
    {
        return hosttest::idleUntil(condition, [this] { idle(); }, kPatience);
    }
    // A click at a point of the screen, of the left button (or another).
    void click(int32_t x, int32_t y, uint32_t button = 1)
    {
        for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release}) {
            pointerAt(display, x, y, what, button);
            idle();
        }
    }
    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        idle();
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        idle();
    }
    // Typed on the real keyboard, one key at a time: letters (a capital
    // with Shift), digits, brackets, slash and equals sign.
    void type(const std::string& text)
    {
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        for (char c : text) {
            const bool capital = c >= 'A' && c <= 'Z';
            KeySym sym = c == '[' ? XK_bracketleft : c == ']' ? XK_bracketright : c == '/' ? XK_slash
                       : c == '=' ? XK_equal : XStringToKeysym(std::string(1, capital ? (char)(c - 'A' + 'a') : c).c_str());
            if (capital) {
                XTestFakeKeyEvent(display, shift, True, CurrentTime);
                idle();
            }
            key(sym);
            if (capital) {
                XTestFakeKeyEvent(display, shift, False, CurrentTime);
                idle();
            }
        }
    }
    // The window that a click at a point opens, once it keeps its place;
    // width 0 when none opens. By default a window of the size of a
    // question at least (not a hint); a menu is smaller.
    Shown opens(int32_t x, int32_t y, int32_t minWidth = 200, int32_t minHeight = 80)
    {
        const std::set<Window> known = viewableSet(display);
        click(x, y);
        Shown w;
        auto big = [&] { return w.width >= minWidth && w.height >= minHeight; };
        if (!until([&] {
                w = newWindow(display, known);
                return big();
            }))
            return Shown{};
        until([&] { return !stillMoving(display, w); });
        return w;
    }
    bool closes(const Shown& w)
    {
        return until([&] { return placeOf(display, w.window).width == 0; });
    }
    std::vector<uint32_t> pixels(Window w, int32_t x, int32_t y, int32_t width, int32_t height) const
    {
        return boxPixels(display, w, x, y, width, height);
    }
    uint32_t pixel(Window w, int32_t x, int32_t y) const
    {
        const std::vector<uint32_t> p = pixels(w, x, y, 1, 1);
        return p.empty() ? 0 : p[0];
    }

private:
    VstPlugin& plugin;
    Display* display;
    Window parent = 0;
    int32_t width = 0, height = 0;
    bool opened = false;
};

// The first file of that name below a folder; empty when there is none.
std::string findFile(const std::string& folder, const std::string& name)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file() && entry.path().filename() == name)
            return entry.path().string();
    return std::string();
}

// The bank count at the start of a library's payload; -1 without one.
int32_t bankCount(const std::string& payload)
{
    if (payload.size() < 4)
        return -1;
    const auto* b = reinterpret_cast<const unsigned char*>(payload.data());
    return (int32_t)(b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24);
}

bool holds(const std::string& payload, const std::string& text)
{
    return payload.find(text) != std::string::npos;
}

// A file dialog that answers with one path at once: a "zenity" first on the
// PATH, no desktop portal; both put back as they were when it goes.
class AnsweringDialog {
public:
    explicit AnsweringDialog(const std::string& answer)
    {
        const std::filesystem::path bin = std::filesystem::absolute(workDir("answering-dialog"));
        {
            std::ofstream script(bin / "zenity");
            script << "#!/bin/sh\nprintf '%s\\n' '" << answer << "'\n";
        }
        std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        if (const char* p = std::getenv("PATH"))
            path = p;
        if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            bus = b;
        ::setenv("PATH", (bin.string() + ":" + (path ? *path : std::string("/usr/bin:/bin"))).c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~AnsweringDialog()
    {
        if (path)
            ::setenv("PATH", path->c_str(), 1);
        else
            ::unsetenv("PATH");
        if (bus)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    }

private:
    std::optional<std::string> path, bus;
};

class PelmoraEditorConfirmations : public ::testing::Test {
protected:
    void SetUp() override
    {
        HOSTTEST_REQUIRE_DISPLAY(opened);
        connection = std::move(opened);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(connection.get(), &event, &error, &major, &minor)) << "no XTest";
        plugin = makePelmora(48000.0, 512);
        ASSERT_TRUE(plugin);
        editor = std::make_unique<HostedEditor>(*plugin, connection.get());
        ASSERT_TRUE(editor->isOpen()) << "the editor did not open and paint";
        presets = editor->opens(kHostX + kPresetsButton.x, kHostY + kPresetsButton.y);
        ASSERT_NE(presets.width, 0) << "the preset window did not open";
    }
    void TearDown() override
    {
        editor.reset();
        plugin.reset();
    }

    // Clicks on a point of the preset window (scale 1).
    void click(Point p) { editor->click(presets.x + p.x, presets.y + p.y); }
    // The question a button of the preset window asks.
    Shown ask(Point button) { return editor->opens(presets.x + button.x, presets.y + button.y); }
    // Adds a bank or a preset by its button and names it as a user does.
    void name(Point add, const std::string& text)
    {
        const Shown keyboard = ask(add);
        ASSERT_NE(keyboard.width, 0) << "no name to edit";
        editor->type(text);
        editor->key(XK_Return);
        ASSERT_TRUE(editor->closes(keyboard)) << "Enter left the name open";
    }
    // The middle band of a list row of the preset window.
    std::vector<uint32_t> row(int32_t listX, int32_t listWidth, int32_t index)
    {
        return editor->pixels(presets.window, listX, kFirstRowY + index * kRowHeight - 4, listWidth, 8);
    }

    std::string library() { return itemPayload(findFile(std::getenv("XDG_CONFIG_HOME"), "shared-banks"), "alst"); }
    std::string defaultPreset()
    {
        return itemPayload(findFile(std::getenv("XDG_CONFIG_HOME"), "default-preset"), "aprs");
    }

    DisplayConnection connection{nullptr, closeTestDisplay};
    std::unique_ptr<VstPlugin> plugin;
    std::unique_ptr<HostedEditor> editor;
    Shown presets;
};

// The user's steps: a bank and a preset added, the crossover frequency moved
// and the preset updated, the preset made the default, then deleted, then
// its bank deleted; each question answered by its confirm button or by
// Enter.
TEST_F(PelmoraEditorConfirmations, EveryQuestionCarriesOutItsCommand)
{
    HostedEditor& e = *editor;
    const int32_t freq = plugin->findParameter("XFreq");
    ASSERT_GE(freq, 0);
    auto freqIs = [&](float v) { return std::fabs(plugin->getParameter(freq) - v) < 1e-3f; };

    // A new bank and a new preset are each offered for naming at once, with
    // the on-screen keyboard below the name: the user types it and Enter.
    name(kBankAdd, "mast");
    ASSERT_TRUE(e.until([&] { return bankCount(library()) == 1 && holds(library(), "mast"); }))
        << "the bank was not added";
    plugin->setParameter(freq, 0.2f);
    name(kPresetAdd, "loud1");
    ASSERT_TRUE(e.until([&] { return holds(library(), ":loud1"); })) << "the preset was not added";

    // Update preset? - confirmed by its button: the preset holds the new
    // frequency, which Apply brings back.
    plugin->setParameter(freq, 0.7f);
    const std::string beforeUpdate = library();
    Shown question = ask(kPresetUpdate);
    ASSERT_NE(question.width, 0) << "no question before the update";
    e.click(question.x + kConfirm.x, question.y + kConfirm.y);
    ASSERT_TRUE(e.closes(question)) << "the confirm button left the question open";
    EXPECT_TRUE(e.until([&] { return library() != beforeUpdate; })) << "the library was not rewritten";
    plugin->setParameter(freq, 0.4f);
    click(kApply);
    EXPECT_TRUE(e.until([&] { return freqIs(0.7f); })) << "Apply gave " << plugin->getParameter(freq);

    // Set as Default? - confirmed by Enter.
    question = ask(kSetDefault);
    ASSERT_NE(question.width, 0) << "no question before setting the default";
    e.key(XK_Return);
    ASSERT_TRUE(e.closes(question)) << "Enter left the question open";
    EXPECT_TRUE(e.until([&] { return holds(defaultPreset(), ":loud1"); })) << "no default preset stored";

    // Delete preset? - confirmed by its button: the bank is empty and the
    // list's first row shows no preset.
    const std::vector<uint32_t> presetRow = row(kPresetListX, kPresetListWidth, 0);
    question = ask(kPresetDelete);
    ASSERT_NE(question.width, 0) << "no question before deleting the preset";
    e.click(question.x + kConfirm.x, question.y + kConfirm.y);
    ASSERT_TRUE(e.closes(question)) << "the confirm button left the question open";
    EXPECT_TRUE(e.until([&] { return bankCount(library()) == 1 && !holds(library(), ":loud1"); }))
        << "the preset is still stored";
    EXPECT_TRUE(e.until([&] { return row(kPresetListX, kPresetListWidth, 0) != presetRow; }))
        << "the list still shows the preset";

    // Delete bank? - confirmed by Enter: the library is empty and the bank's
    // row looks as a row without a bank.
    question = ask(kBankDelete);
    ASSERT_NE(question.width, 0) << "no question before deleting the bank";
    e.key(XK_Return);
    ASSERT_TRUE(e.closes(question)) << "Enter left the question open";
    EXPECT_TRUE(e.until([&] { return bankCount(library()) == 0; })) << "the bank is still stored";
    EXPECT_TRUE(e.until([&] { return row(kBankListX, kBankListWidth, 2) == row(kBankListX, kBankListWidth, 5); }))
        << "the list still shows the bank";
}

// Escape answers a question as Cancel does: the window closes and the bank
// stays. A later update, confirmed by Enter, is written after whatever the
// Escape had done, so the library it writes shows that nothing was deleted.
TEST_F(PelmoraEditorConfirmations, EscapeCancelsAQuestion)
{
    HostedEditor& e = *editor;
    const int32_t freq = plugin->findParameter("XFreq");
    ASSERT_GE(freq, 0);
    name(kBankAdd, "keep");
    plugin->setParameter(freq, 0.2f);
    name(kPresetAdd, "kept");
    ASSERT_TRUE(e.until([&] { return holds(library(), "keep") && holds(library(), ":kept"); }))
        << "the bank and preset were not added";

    for (Point button : {kBankDelete, kPresetDelete}) {
        const Shown question = ask(button);
        ASSERT_NE(question.width, 0) << "no question";
        e.key(XK_Escape);
        ASSERT_TRUE(e.closes(question)) << "Escape left the question open";
    }

    plugin->setParameter(freq, 0.7f);
    const std::string beforeUpdate = library();
    const Shown update = ask(kPresetUpdate);
    ASSERT_NE(update.width, 0) << "no question before the update";
    e.key(XK_Return);
    ASSERT_TRUE(e.closes(update)) << "Enter left the question open";
    ASSERT_TRUE(e.until([&] { return library() != beforeUpdate; })) << "the library was not rewritten";
    EXPECT_EQ(bankCount(library()), 1);
    EXPECT_TRUE(holds(library(), "keep")) << "the bank was deleted";
    EXPECT_TRUE(holds(library(), ":kept")) << "the preset was deleted";
}

// A damaged bank file chosen in the file dialog: "Bank file load" opens
// centred over the preset window at a message's size, the library stays as
// it was, and Escape closes the message.
TEST_F(PelmoraEditorConfirmations, AFileErrorOpensOverThePresetWindowAndEscapeClosesIt)
{
    HostedEditor& e = *editor;
    const std::filesystem::path damaged = std::filesystem::absolute(workDir("damaged-bank")) / "damaged.cbf";
    {
        std::ofstream file(damaged, std::ios::binary);
        file << "abnk: not a bank at all";
    }
    AnsweringDialog dialog(damaged.string());
    const std::string before = library();

    const Shown message = ask(kBankLoad);
    ASSERT_NE(message.width, 0) << "no message";
    EXPECT_EQ(message.width, 300);
    EXPECT_EQ(message.height, 112);
    EXPECT_LE(std::abs(2 * message.x + message.width - 2 * presets.x - presets.width), 2)
        << "message at x " << message.x << ", preset window at " << presets.x;
    EXPECT_LE(std::abs(2 * message.y + message.height - 2 * presets.y - presets.height), 2)
        << "message at y " << message.y << ", preset window at " << presets.y;
    EXPECT_EQ(library(), before);

    e.key(XK_Escape);
    EXPECT_TRUE(e.closes(message)) << "Escape left the message open";
}

// Names typed like the texts' markup are stored and shown as they were
// typed: a preset "[N/A][B]x" (the "[N/A]" in front was taken for the mark
// of an item not available and dropped) and a bank renamed "a[BR]b" in
// its selected row (the row broke in two and pushed the bank below it
// down, in the list and in the program menu, which grew a line).
TEST_F(PelmoraEditorConfirmations, NamesTypedLikeMarkupAreStoredAndShownAsTyped)
{
    HostedEditor& e = *editor;
    name(kBankAdd, "b");
    name(kPresetAdd, "[N/A][B]x");
    name(kBankAdd, "zz");
    ASSERT_TRUE(e.until([&] { return banksOf(library()) == Library{"b: [N/A][B]x", "zz:"}; }))
        << "the names are not stored as typed";
    const auto bankRow = [&](int32_t index) { return row(kBankListX, kBankListWidth, index); };
    // The right end of a row, past its name: the band of the chosen row
    // (zz's, the bank added last).
    const auto end = [&](int32_t index) {
        return e.pixel(presets.window, kBankListX + kBankListWidth - 10, kFirstRowY + index * kRowHeight);
    };
    const uint32_t band = end(3);
    // Bank b's row chosen, then renamed by a click on it.
    click(Point{kBankListX + 30, kFirstRowY + 2 * kRowHeight});
    ASSERT_TRUE(e.until([&] { return end(2) == band && end(3) != band; })) << "b's row does not show chosen";
    const std::vector<uint32_t> zz = bankRow(3);
    // The name opens once the click is no double click: the wait is a
    // host's, its idle calls at its pace.
    click(Point{kBankListX + 90, kFirstRowY + 2 * kRowHeight});
    e.key(XK_BackSpace);
    e.type("a[BR]b");
    e.key(XK_Return);
    EXPECT_TRUE(idleUntil([&] { return banksOf(library()) == Library{"a[BR]b: [N/A][B]x", "zz:"}; },
                          [&] {
                              hostInterval(connection.get());
                              e.idle();
                          },
                          kPatience))
        << "the bank's name is not stored as typed";
    EXPECT_EQ(bankRow(3), zz) << "the bank below the renamed one moved";

    // The program menu: Session Bank, Factory ROM, a[BR]b and zz, a row each.
    const Shown menu = e.opens(kHostX + kProgramsButton.x, kHostY + kProgramsButton.y, 40, 40);
    ASSERT_NE(menu.width, 0) << "the program menu did not open";
    EXPECT_EQ(menu.height, 4 * kPopupRowHeight + kPopupBorder);
}

// Two instances of the module in one host, each with its editor in a window
// of the host and its preset window open, over one library: the first's
// host window at the left, the second's to its right.
class PelmoraEditorTwoInstances : public ::testing::Test {
protected:
    static constexpr int32_t kSecondHostX = 1000;

    // Without a display the tests skip (a skip inside start() would only
    // leave start(), and the test would go on with no editors).
    void SetUp() override
    {
        HOSTTEST_OPEN_DISPLAY(connection);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(connection.get(), &event, &error, &major, &minor)) << "no XTest";
    }
    // Writes the library, then opens both editors and their preset windows,
    // each showing the library with Session Bank chosen. A preset window
    // shows its lists a render after it opens (its first picture has them
    // empty), and the tests compare later pictures with what it shows.
    void start(const Library& banks)
    {
        const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Tembric/Audio Plug-Ins/Pelmora/";
        std::filesystem::create_directories(folder);
        const std::vector<uint8_t> item = libraryItem(banks);
        std::ofstream(folder + "shared-banks", std::ios::binary)
            .write(reinterpret_cast<const char*>(item.data()), (std::streamsize)item.size());
        for (int i = 0; i < 2; ++i) {
            plugins[i] = makePelmora(48000.0, 512);
            ASSERT_TRUE(plugins[i]);
            const int32_t hostX = i == 0 ? kHostX : kSecondHostX;
            editors[i] = std::make_unique<HostedEditor>(*plugins[i], connection.get(), hostX);
            ASSERT_TRUE(editors[i]->isOpen()) << "editor " << i << " did not open and paint";
            presets[i] = editors[i]->opens(hostX + kPresetsButton.x, kHostY + kPresetsButton.y);
            ASSERT_NE(presets[i].width, 0) << "preset window " << i << " did not open";
            // Session Bank and Factory ROM, then the library's banks: the
            // last one's row shows its name, unlike the empty row below.
            const int32_t last = 2 + (int32_t)banks.size() - 1;
            ASSERT_TRUE(until([&] { return bankRow(i, last) != bankRow(i, last + 1); }))
                << "preset window " << i << " does not show the library";
            chosenBand = endOfRow(i, kBankListX, kBankListWidth, 0);
            ASSERT_NE(chosenBand, endOfRow(i, kBankListX, kBankListWidth, last + 1)) << "Session Bank is not chosen";
        }
        ASSERT_EQ(library(), banks);
    }
    void TearDown() override
    {
        for (int i = 1; i >= 0; --i) {
            editors[i].reset();
            plugins[i].reset();
        }
    }

    Library library() { return banksOf(itemPayload(findFile(std::getenv("XDG_CONFIG_HOME"), "shared-banks"), "alst")); }
    // Idle calls of both instances, at a host's pace (the editors' timers
    // come due as the time goes on), until the condition holds.
    bool until(const std::function<bool()>& condition)
    {
        return hosttest::idleUntil(condition, [this] {
            hostInterval(connection.get());
            for (auto& e : editors)
                if (e)
                    e->idle();
        }, kPatience);
    }
    // A click on a row of a list of an instance's preset window (scale 1),
    // `at` pixels into the row (a second click elsewhere in the row than
    // the first is no double click).
    void chooseRow(int i, int32_t listX, int32_t row, int32_t at = 30)
    {
        editors[i]->click(presets[i].x + listX + at, presets[i].y + kFirstRowY + row * kRowHeight);
    }
    // A user's choice of a row, once he sees it: a click on the row, which
    // then shows chosen (a window draws what a click did at its next
    // render, and a picture taken before that shows the rows as they were).
    void choose(int i, int32_t listX, int32_t listWidth, int32_t row)
    {
        chooseRow(i, listX, row);
        ASSERT_TRUE(until([&] { return endOfRow(i, listX, listWidth, row) == chosenBand; }))
            << "row " << row << " of window " << i << " does not show chosen";
    }
    // The right end of a row of a list, past its name: the list's ground,
    // the hover band or the chosen row's band.
    uint32_t endOfRow(int i, int32_t listX, int32_t listWidth, int32_t row)
    {
        return editors[i]->pixel(presets[i].window, listX + listWidth - 10, kFirstRowY + row * kRowHeight);
    }
    // The middle band of a row of the bank list (or the preset list).
    std::vector<uint32_t> bankRow(int i, int32_t row)
    {
        return editors[i]->pixels(presets[i].window, kBankListX, kFirstRowY + row * kRowHeight - 4, kBankListWidth, 8);
    }
    std::vector<uint32_t> presetRow(int i, int32_t row)
    {
        return editors[i]->pixels(presets[i].window, kPresetListX, kFirstRowY + row * kRowHeight - 4,
                                  kPresetListWidth, 8);
    }
    // The first instance's user chooses a row of a list and confirms a
    // Delete; returns once the library is `after` and the second's list,
    // whose row `watched` gives, has been rebuilt. The second's window
    // shows what its user chose by then (choose): a picture of it drawn
    // late would pass for the rebuilt one.
    void firstDeletes(int32_t listX, int32_t row, Point button, const Library& after,
                      const std::function<std::vector<uint32_t>()>& watched)
    {
        chooseRow(0, listX, row);
        const std::vector<uint32_t> shown = watched();
        ASSERT_NE(confirm(0, button).width, 0) << "no question in the first window";
        ASSERT_TRUE(until([&] { return library() == after; })) << "the first window's deletion is not stored";
        ASSERT_TRUE(until([&] { return watched() != shown; })) << "the second window's list was not rebuilt";
    }
    // The question a button of an instance's preset window asks (width 0:
    // none), answered by Enter.
    Shown confirm(int i, Point button)
    {
        const Shown question = editors[i]->opens(presets[i].x + button.x, presets[i].y + button.y);
        if (question.width != 0) {
            editors[i]->key(XK_Return);
            EXPECT_TRUE(editors[i]->closes(question)) << "Enter left the question open";
        }
        return question;
    }

    DisplayConnection connection{nullptr, closeTestDisplay};
    std::unique_ptr<VstPlugin> plugins[2];
    std::unique_ptr<HostedEditor> editors[2];
    Shown presets[2];
    uint32_t chosenBand = 0; // the right end of a chosen row
};

// The second instance's user chooses bank Xb; the first deletes Yb, above
// it. The second's list, rebuilt at once, keeps Xb selected where it now
// stands, and its Delete removes Xb, not Zb, which took Xb's row.
TEST_F(PelmoraEditorTwoInstances, DeleteRemovesTheBankChosenWhereverAnotherInstanceMovedIt)
{
    ASSERT_NO_FATAL_FAILURE(start({"Mastering:", "Yb:", "Xb:", "Zb:"}));
    ASSERT_NO_FATAL_FAILURE(choose(1, kBankListX, kBankListWidth, 4));
    ASSERT_NO_FATAL_FAILURE(
        firstDeletes(kBankListX, 3, kBankDelete, {"Mastering:", "Xb:", "Zb:"}, [&] { return bankRow(1, 3); }));

    ASSERT_NE(confirm(1, kBankDelete).width, 0) << "no question before deleting Xb";
    EXPECT_TRUE(until([&] { return library().size() == 2; })) << "nothing was deleted";
    EXPECT_EQ(library(), (Library{"Mastering:", "Zb:"}));
}

// The bank the second's user chose is deleted by the first: the second's
// list selects no bank, and its Delete asks nothing and deletes nothing.
TEST_F(PelmoraEditorTwoInstances, ABankDeletedByAnotherInstanceLeavesNothingSelected)
{
    ASSERT_NO_FATAL_FAILURE(start({"Mastering:", "Yb:", "Xb:", "Zb:"}));
    ASSERT_NO_FATAL_FAILURE(choose(1, kBankListX, kBankListWidth, 4));
    ASSERT_NO_FATAL_FAILURE(
        firstDeletes(kBankListX, 4, kBankDelete, {"Mastering:", "Yb:", "Zb:"}, [&] { return bankRow(1, 4); }));

    EXPECT_EQ(confirm(1, kBankDelete).width, 0) << "Delete asked with no bank selected";
    EXPECT_EQ(library(), (Library{"Mastering:", "Yb:", "Zb:"}));
}

// The second's user chooses preset p2; the first deletes p1, above it. The
// second's preset list keeps p2 selected, and its Delete removes p2.
TEST_F(PelmoraEditorTwoInstances, DeleteRemovesThePresetChosenWhereverAnotherInstanceMovedIt)
{
    ASSERT_NO_FATAL_FAILURE(start({"Mastering:", "Pb: p1 p2 p3"}));
    ASSERT_NO_FATAL_FAILURE(choose(1, kBankListX, kBankListWidth, 3));
    ASSERT_NO_FATAL_FAILURE(choose(1, kPresetListX, kPresetListWidth, 1));
    // The first preset is selected with its bank.
    ASSERT_NO_FATAL_FAILURE(
        firstDeletes(kBankListX, 3, kPresetDelete, {"Mastering:", "Pb: p2 p3"}, [&] { return presetRow(1, 0); }));

    ASSERT_NE(confirm(1, kPresetDelete).width, 0) << "no question before deleting p2";
    EXPECT_TRUE(until([&] { return library() != Library{"Mastering:", "Pb: p2 p3"}; })) << "nothing was deleted";
    EXPECT_EQ(library(), (Library{"Mastering:", "Pb: p3"}));
}

// The second's user chooses Xb, the pointer on its row, and goes to the
// first window, where Yb, above Xb, is deleted; the second's list, rebuilt,
// selects Xb a row up. No hover band is left on the row the pointer was on,
// now Zb's (the pointer is elsewhere), and one click on Xb's row, shown
// selected, opens its name as a click on the selected row does: a letter
// typed there and Enter rename Xb.
TEST_F(PelmoraEditorTwoInstances, AListRebuiltForAnotherInstanceKeepsNoHoverBandOnARowThePointerLeft)
{
    ASSERT_NO_FATAL_FAILURE(start({"Mastering:", "Yb:", "Xb:", "Zb:"}));
    ASSERT_NO_FATAL_FAILURE(choose(1, kBankListX, kBankListWidth, 4));
    ASSERT_NO_FATAL_FAILURE(
        firstDeletes(kBankListX, 3, kBankDelete, {"Mastering:", "Xb:", "Zb:"}, [&] { return bankRow(1, 3); }));
    // The right end of a row, past its name: Zb's row as Mastering's, which
    // is neither selected nor under the pointer.
    const auto rowEnd = [&](int32_t row) {
        return editors[1]->pixels(presets[1].window, kBankListX + 100, kFirstRowY + row * kRowHeight - 4, 40, 8);
    };
    EXPECT_EQ(rowEnd(4), rowEnd(2)) << "a hover band is left on the row that now holds Zb";

    const std::vector<uint32_t> selected = bankRow(1, 3);
    chooseRow(1, kBankListX, 3);
    ASSERT_TRUE(until([&] { return bankRow(1, 3) != selected; })) << "one click did not open Xb's name";
    editors[1]->key(XK_q);
    editors[1]->key(XK_Return);
    EXPECT_TRUE(until([&] { return library() == Library{"Mastering:", "q:", "Zb:"}; }))
        << "Xb was not renamed";
}

// The second's user opens Xb's name for editing (a click on its selected
// row) and goes to the first window, where Yb, above Xb, is deleted. The
// click there takes the keyboard and ends the open name, however soon
// after it opened. The second's list, rebuilt, shows Xb a row up and leaves
// nothing of its name on its old row, now Zb's: one click on Xb's row opens
// its name, and Ctrl+A, a letter and Enter rename Xb. (Once, a click within
// a fifth of a second left the name open, and after the rebuild a click on
// Xb's row and the keys typed renamed nothing.)
TEST_F(PelmoraEditorTwoInstances, ANameOpenForEditingMovesWithItsBankWhenAnotherInstanceMovesIt)
{
    ASSERT_NO_FATAL_FAILURE(start({"Mastering:", "Yb:", "Xb:", "Zb:"}));
    Display* display = connection.get();
    const auto end = [&](int32_t row) { return endOfRow(1, kBankListX, kBankListWidth, row); };
    const uint32_t ground = end(4);
    // Xb's row as it shows Xb selected, once its band is drawn.
    ASSERT_NO_FATAL_FAILURE(choose(1, kBankListX, kBankListWidth, 4));
    const std::vector<uint32_t> chosen = bankRow(1, 4);
    // A name opens with the on-screen keyboard beside it.
    const Shown keyboard =
        editors[1]->opens(presets[1].x + kBankListX + 90, presets[1].y + kFirstRowY + 4 * kRowHeight);
    ASSERT_NE(keyboard.width, 0) << "a click on Xb's selected row did not open its name";

    chooseRow(0, kBankListX, 3);
    const Shown question = editors[0]->opens(presets[0].x + kBankDelete.x, presets[0].y + kBankDelete.y);
    ASSERT_NE(question.width, 0) << "no question in the first window";
    editors[0]->click(question.x + kConfirm.x, question.y + kConfirm.y);
    ASSERT_TRUE(until([&] { return library() == Library{"Mastering:", "Xb:", "Zb:"}; })) << "Yb was not deleted";
    // The second's list rebuilt: Xb's old row is Zb's, not selected.
    ASSERT_TRUE(until([&] { return end(4) == ground; })) << "the second's list was not rebuilt";
    ASSERT_TRUE(editors[0]->closes(question));

    chooseRow(1, kBankListX, 3);
    ASSERT_TRUE(until([&] { return bankRow(1, 3) != chosen; })) << "a click on Xb's row did not open its name";
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    editors[1]->key(XK_a);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    editors[1]->key(XK_q);
    editors[1]->key(XK_Return);
    EXPECT_TRUE(until([&] { return library() == Library{"Mastering:", "q:", "Zb:"}; })) << "Xb was not renamed";
}

// The first instance's user asks to delete bank Wb; before he answers,
// the second's opens the program menu at Wb, Wb's presets shown beside it.
// The display then gives the question the keyboard (as a desktop whose
// focus follows the pointer does), Enter confirms it, and Yn moves into
// Wb's row under the open menu. The menu offers nothing of Yn in Wb's
// place: Wb's presets close, and the row is no longer marked chosen.
TEST_F(PelmoraEditorTwoInstances, AProgramMenuLetsGoOfABankAnotherInstanceDeleted)
{
    ASSERT_NO_FATAL_FAILURE(start({"Mastering:", "Wb: w1 w2", "Yn: y1 y2"}));
    chooseRow(0, kBankListX, 3);
    const Shown question = editors[0]->opens(presets[0].x + kBankDelete.x, presets[0].y + kBankDelete.y);
    ASSERT_NE(question.width, 0) << "no question before deleting Wb";

    const Shown banks = editors[1]->opens(kSecondHostX + kProgramsButton.x, kHostY + kProgramsButton.y, 40, 40);
    ASSERT_NE(banks.width, 0) << "the program menu did not open";
    // Rows: Session Bank, Factory ROM, Mastering, Wb, Yn.
    ASSERT_EQ(rowsOf(banks), 5);
    // The middle of a row of the menu (below its top border).
    const auto menuRow = [&](int32_t row) {
        return editors[1]->pixels(banks.window, 0, kPopupBorder / 2 + row * kPopupRowHeight + 6, banks.width, 8);
    };
    const std::vector<uint32_t> ynUnchosen = menuRow(4);
    const Shown presetsOfWb = editors[1]->opens(banks.x + banks.width / 2, rowMiddleY(banks, 3, 5), 20, 20);
    ASSERT_NE(presetsOfWb.width, 0) << "Wb's presets did not show";
    ASSERT_EQ(rowsOf(presetsOfWb), 2);
    // On his way to w1.
    pointerAt(connection.get(), presetsOfWb, 0, 2, Pointer::Move);
    editors[1]->idle();

    XSetInputFocus(connection.get(), question.window, RevertToParent, CurrentTime);
    editors[0]->key(XK_Return);
    ASSERT_TRUE(until([&] { return library() == Library{"Mastering:", "Yn: y1 y2"}; })) << "Wb was not deleted";
    EXPECT_TRUE(editors[1]->closes(presetsOfWb)) << "the presets beside the menu stayed open, now Yn's";
    ASSERT_NE(placeOf(connection.get(), banks.window).width, 0) << "the menu closed";
    // Yn, now in Wb's row, looks as it did in its own: not chosen.
    EXPECT_TRUE(until([&] { return menuRow(3) == ynUnchosen; })) << "the menu still marks Wb's row chosen";
    // The menu is as high as its four rows now, where it stood: it once kept
    // the height of five, an empty row below Yn.
    Shown now = banks;
    until([&] { return !stillMoving(connection.get(), now) && now.height != banks.height; });
    EXPECT_EQ(now.height, 4 * kPopupRowHeight + kPopupBorder);
    EXPECT_EQ(now.x, banks.x);
    EXPECT_EQ(now.y, banks.y);
    EXPECT_EQ(now.width, banks.width) << "the menu is as wide as its button";
}

// The first instance's user asks to delete the long-named preset of bank
// Wb; the second's opens the program menu at Wb, its presets beside it, the
// pointer on w1. Confirmed, the presets beside the menu are rebuilt with two
// short rows: their window takes the two rows' height and the width of the
// longer (it kept the three rows' height and the long name's width, with an
// empty row), where it stood, and the hover band stays on w1, under the
// pointer, as no other row has it.
TEST_F(PelmoraEditorTwoInstances, AMenuRebuiltWithFewerNarrowerRowsTakesTheirSize)
{
    const std::string longName = "wwwwwwwwwwwwwwwwwwww";
    ASSERT_NO_FATAL_FAILURE(start({"Mastering:", "Wb: w1 " + longName + " w2", "Yn: y1"}));
    chooseRow(0, kBankListX, 3);
    chooseRow(0, kPresetListX, 1);
    const Shown question = editors[0]->opens(presets[0].x + kPresetDelete.x, presets[0].y + kPresetDelete.y);
    ASSERT_NE(question.width, 0) << "no question before deleting the long-named preset";

    const Shown banks = editors[1]->opens(kSecondHostX + kProgramsButton.x, kHostY + kProgramsButton.y, 40, 40);
    ASSERT_NE(banks.width, 0) << "the program menu did not open";
    ASSERT_EQ(rowsOf(banks), 5);
    const Shown wb = editors[1]->opens(banks.x + banks.width / 2, rowMiddleY(banks, 3, 5), 20, 20);
    ASSERT_NE(wb.width, 0) << "Wb's presets did not show";
    ASSERT_EQ(rowsOf(wb), 3);
    ASSERT_EQ(wb.height, 3 * kPopupRowHeight + kPopupBorder);
    // The left end of a row's band, before its name.
    const auto band = [&](int32_t row) {
        return editors[1]->pixels(wb.window, 2, kPopupBorder / 2 + row * kPopupRowHeight + 6, 3, 8);
    };
    // Near the rows' left end, where the narrower rows lie too.
    pointerAt(connection.get(), wb.x + 10, rowMiddleY(wb, 0, 3), Pointer::Move);
    ASSERT_TRUE(until([&] { return band(0) != band(2); })) << "no hover band on w1 under the pointer";
    const std::vector<uint32_t> hovered = band(0), plain = band(2);

    XSetInputFocus(connection.get(), question.window, RevertToParent, CurrentTime);
    editors[0]->key(XK_Return);
    ASSERT_TRUE(until([&] { return library() == Library{"Mastering:", "Wb: w1 w2", "Yn: y1"}; }))
        << "the long-named preset was not deleted";
    Shown now = wb;
    until([&] { return !stillMoving(connection.get(), now) && now.height != wb.height; });
    ASSERT_NE(now.width, 0) << "Wb's presets closed";
    EXPECT_EQ(now.height, 2 * kPopupRowHeight + kPopupBorder);
    EXPECT_LT(now.width, wb.width / 2) << "the menu kept the long name's width";
    EXPECT_EQ(now.x, wb.x);
    EXPECT_EQ(now.y, wb.y);
    EXPECT_TRUE(until([&] { return band(0) == hovered && band(1) == plain; }))
        << "the hover band is not on w1 alone, the row under the pointer";
}

class PelmoraEditorQuestionPlace : public ::testing::TestWithParam<Look> {};

// "Set as Default?" opens centred over the preset window that asked, clear
// of its button, at its size at the scale; the two windows together show
// the reviewed picture.
TEST_P(PelmoraEditorQuestionPlace, OpensCentredOverThePresetWindow)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    HOSTTEST_TAKE_LOOK(settings, look);
    const double scale = std::stod(GetParam().scale);
    auto at = [&](int32_t v) { return (int32_t)std::lround(v * scale); };
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    HostedEditor editor(*plugin, display);
    ASSERT_TRUE(editor.isOpen()) << "the editor did not open and paint";
    const Shown presets = editor.opens(kHostX + at(kPresetsButton.x), kHostY + at(kPresetsButton.y));
    ASSERT_NE(presets.width, 0) << "the preset window did not open";
    const Shown question = editor.opens(presets.x + at(kSetDefault.x), presets.y + at(kSetDefault.y));
    ASSERT_NE(question.width, 0) << "no question";

    EXPECT_EQ(question.width, at(300));
    EXPECT_EQ(question.height, at(112));
    EXPECT_LE(std::abs(2 * question.x + question.width - 2 * presets.x - presets.width), 2)
        << "question at x " << question.x << ", preset window at " << presets.x;
    EXPECT_LE(std::abs(2 * question.y + question.height - 2 * presets.y - presets.height), 2)
        << "question at y " << question.y << ", preset window at " << presets.y;
    const int32_t buttonX = presets.x + at(kSetDefaultLeft), buttonY = presets.y + at(kSetDefaultTop);
    EXPECT_TRUE(question.x >= buttonX + at(kSetDefaultWidth) || buttonX >= question.x + question.width ||
                question.y >= buttonY + at(kSetDefaultHeight) || buttonY >= question.y + question.height)
        << "the question covers its button";

    // The two windows as the screen shows them, on black, once the picture
    // stays the same from one idle call to the next.
    const int32_t left = std::min(presets.x, question.x), top = std::min(presets.y, question.y);
    const int32_t right = std::max(presets.x + presets.width, question.x + question.width);
    const int32_t bottom = std::max(presets.y + presets.height, question.y + question.height);
    auto picture = [&] {
        tmbtest::GoldenPicture out{right - left, bottom - top, {}};
        out.pixels.assign((size_t)out.width * (size_t)out.height, 0u);
        for (const Shown& w : {presets, question}) {
            const std::vector<uint32_t> p = boxPixels(display, w.window, 0, 0, w.width, w.height);
            for (int32_t y = 0; y < w.height && !p.empty(); ++y)
                std::copy_n(p.begin() + (std::ptrdiff_t)y * w.width, w.width,
                            out.pixels.begin() + (std::ptrdiff_t)(w.y - top + y) * out.width + (w.x - left));
        }
        return out;
    };
    tmbtest::GoldenPicture shown = picture(), previous;
    int32_t idles = 0;
    editor.until([&] {
        previous = std::move(shown);
        shown = picture();
        return ++idles > 10 && shown.pixels == previous.pixels;
    });
    tmbtest::expectGolden(shown, TMB_GOLDEN_DIR, std::string(TEST_WORK_DIR) + "/goldens",
                          "confirmation-over-presets-" + look);
}

INSTANTIATE_TEST_SUITE_P(Looks, PelmoraEditorQuestionPlace,
                         ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Blue"}),
                         lookTestName);

// The routing presets window (its button on the main window; the Add button
// below its one list) and the routing presets menu's button, at scale 1.


// The user adds a routing preset and names it: Add stores a preset and opens
// its name with the on-screen keyboard, the letter typed and Enter rename it.
// False when no name opened.
bool addRoutingPreset(HostedEditor& e, const Shown& routing, KeySym letter)
{
    const Shown keyboard = e.opens(routing.x + kRoutingAdd.x, routing.y + kRoutingAdd.y);
    if (keyboard.width == 0)
        return false;
    e.key(letter);
    e.key(XK_Return);
    return e.closes(keyboard);
}

// In a second process: another host, with its own display connection,
// module and editor (its window at x 1000), does the work; the process ends
// with the work's status (11: no display or module).
template <class Work>
[[noreturn]] void runOtherHost(Work work)
{
    Display* own = XOpenDisplay(nullptr);
    testConnection() = own;
    auto plugin = own ? makePelmora(48000.0, 512) : nullptr;
    if (!plugin)
        ::_exit(11);
    constexpr int32_t x = 1000;
    HostedEditor e(*plugin, own, x);
    ::_exit(work(e, x));
}

// This host adds a routing preset while its settings folder is full (a file
// size limit of 16 bytes, refused as a full disk refuses it): told, and the
// routing presets are held by the process. Another host (a second process
// with its own editor) adds one and names it meanwhile. The next Add here,
// with room again, keeps every preset in the one bank of the routing
// presets: the file holds all five, the window's list and the menu show
// them, and no message says that the chosen preset was changed or deleted
// (the held presets were once merged into a second bank that neither the
// window nor the menu shows, and the Add was refused).
TEST(PelmoraEditorHeldRoutingPresets, MergeWithAnotherHostsAndAllShow)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    // The routing presets, an item of the maker's folder in the test's own
    // settings: two presets.
    const std::string path =
        std::filesystem::absolute(std::getenv("XDG_CONFIG_HOME")).string() + "/Tembric/Audio Plug-Ins/routing-presets";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::vector<uint8_t> item = libraryItem({": Stereo Quad"}, "TBIO");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(item.data()), (std::streamsize)item.size());
    const auto stored = [&] { return banksOf(itemPayload(path, "alst")); };

    // The other host, started before this one holds anything; it goes on
    // once this one's add has failed.
    tmbtest::SecondProcess second;
    ASSERT_TRUE(second.start());
    if (second.isChild())
        runOtherHost([&](HostedEditor& e, int32_t x) {
            const Shown routing = e.isOpen() ? e.opens(x + kRoutingButton.x, kHostY + kRoutingButton.y) : Shown{};
            if (routing.width == 0)
                return 12;
            if (!addRoutingPreset(e, routing, XK_t))
                return 13;
            return e.until([&] { return stored() == Library{": Stereo Quad t"}; }) ? 0 : 14;
        });

    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    HostedEditor e(*plugin, display);
    ASSERT_TRUE(e.isOpen()) << "the editor did not open and paint";
    const Shown routing = e.opens(kHostX + kRoutingButton.x, kHostY + kRoutingButton.y);
    ASSERT_NE(routing.width, 0) << "the routing presets window did not open";
    const std::set<Window> before = viewableSet(display);
    {
        tmbtest::FullDiskScope full;
        ASSERT_TRUE(full.isLimited());
        e.click(routing.x + kRoutingAdd.x, routing.y + kRoutingAdd.y);
    }
    Shown told;
    ASSERT_TRUE(e.until([&] { return (told = namedNewWindow(display, before, "Error")).width != 0; }))
        << "the failed store was not told";
    ASSERT_EQ(stored(), (Library{": Stereo Quad"}));
    // The user presses its OK button (70 x 22, 16 from the right and 10 above
    // the bottom); the windows below take input again.
    e.click(told.x + told.width - 16 - 35, told.y + told.height - 10 - 11);
    ASSERT_TRUE(e.closes(told)) << "OK left the message open";
    ASSERT_EQ(second.finish(), 0) << "the other host: 11 no display or module, 12 no routing window, 13 no name "
                                     "to edit, 14 its preset not stored";

    const std::set<Window> known = viewableSet(display);
    ASSERT_TRUE(addRoutingPreset(e, routing, XK_l)) << "no name to edit: the add was refused";
    EXPECT_TRUE(e.until([&] { return stored() == Library{": Stereo Quad t Preset l"}; }))
        << "stored: " << stored().front();
    EXPECT_EQ(namedNewWindow(display, known, "Error").width, 0) << "a message was shown";
    // The window's list: five rows, the sixth as empty as a row far below.
    const auto row = [&](int32_t index) {
        return e.pixels(routing.window, kBankListX, kFirstRowY + index * kRowHeight - 4, 200, 8);
    };
    const std::vector<uint32_t> empty = row(9);
    EXPECT_TRUE(e.until([&] { return row(4) != empty; })) << "the window's list shows fewer than five presets";
    for (int32_t index = 0; index < 4; ++index)
        EXPECT_NE(row(index), empty) << "row " << index << " of the window's list is empty";
    EXPECT_EQ(row(5), empty);
    const Shown menu = e.opens(kHostX + kRoutingMenu.x, kHostY + kRoutingMenu.y, 40, 40);
    ASSERT_NE(menu.width, 0) << "the routing presets menu did not open";
    EXPECT_EQ(rowsOf(menu), 5);
}

// The Programs menu and the routing presets menu of an editor that stays
// open while another host (a second process with its own editor) adds a
// bank "n" and a routing preset "t" through its windows, and then another
// host stores the library without the bank "A": each menu shows the library
// as it is on disk as it opens, its rows the Session Bank, the Factory ROM
// and the banks, or the shipped nine routing presets and "t". The menus
// once showed what they read as the editor opened.
TEST(PelmoraEditorMenusAfterAnotherHost, ShowTheLibraryAsItIsOnDiskAsTheyOpen)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    const std::string folder =
        std::filesystem::absolute(std::getenv("XDG_CONFIG_HOME")).string() + "/Tembric/Audio Plug-Ins/";
    const std::string banks = folder + "Pelmora/shared-banks", routing = folder + "routing-presets";
    std::filesystem::create_directories(folder + "Pelmora");
    const auto store = [&](const std::vector<uint8_t>& item) {
        std::ofstream(banks, std::ios::binary).write(reinterpret_cast<const char*>(item.data()), (std::streamsize)item.size());
    };
    store(libraryItemReplacing(banks, {"A: a1"}));

    // The other host, started before this one reads anything; it goes on
    // once this one's editor is open.
    tmbtest::SecondProcess second;
    ASSERT_TRUE(second.start());
    if (second.isChild())
        runOtherHost([&](HostedEditor& e, int32_t x) {
            const Shown presets = e.isOpen() ? e.opens(x + kPresetsButton.x, kHostY + kPresetsButton.y) : Shown{};
            const Shown keyboard =
                presets.width != 0 ? e.opens(presets.x + kBankAdd.x, presets.y + kBankAdd.y) : Shown{};
            if (keyboard.width == 0)
                return 12;
            e.key(XK_n);
            e.key(XK_Return);
            const Shown routings = e.opens(x + kRoutingButton.x, kHostY + kRoutingButton.y);
            if (routings.width == 0 || !addRoutingPreset(e, routings, XK_t))
                return 13;
            const auto stored = [&](const std::string& path, const std::string& text) {
                return itemPayload(path, "alst").find(text) != std::string::npos;
            };
            return e.until([&] { return stored(banks, std::string("\x01\0\0\0n", 5)) && stored(routing, "TBIO:t"); })
                       ? 0
                       : 14;
        });

    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    HostedEditor e(*plugin, display);
    ASSERT_TRUE(e.isOpen()) << "the editor did not open and paint";
    ASSERT_EQ(second.finish(), 0) << "the other host: 11 no display or module, 12 no bank name to edit, 13 no routing "
                                     "preset name to edit, 14 its bank or preset not stored";
    // The rows of the menu a button opens; the button closes it again.
    const auto rows = [&](Point button) {
        const Shown menu = e.opens(kHostX + button.x, kHostY + button.y, 40, 40);
        EXPECT_NE(menu.width, 0) << "the menu did not open";
        const int32_t count = menu.width != 0 ? rowsOf(menu) : 0;
        e.click(kHostX + button.x, kHostY + button.y);
        EXPECT_TRUE(menu.width == 0 || e.closes(menu)) << "the button left the menu open";
        return count;
    };
    EXPECT_EQ(rows(kProgramsButton), 4);
    EXPECT_EQ(rows(kRoutingMenu), 10);
    store(libraryItemReplacing(banks, {"n:"}));
    EXPECT_EQ(rows(kProgramsButton), 3);
}

} // namespace
