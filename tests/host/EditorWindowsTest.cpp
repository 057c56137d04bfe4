// The windows of Pelmora.so's editor as a user meets them: the module loaded
// through VSTPluginMain, its editor in a window of the host library on the
// test run's X display, driven by the display's real pointer (XTest).
// - Each window the main window opens by a button opens beside that button,
//   never over it, shows the hover of its close button and closes by it.
// - The preset window is an ordinary window that belongs to the editor's
//   top-level window (not a menu kept above everything), and the file
//   dialogs it starts belong to it in turn.
// - The editor's own X window carries the product's name; a parent window
//   the display does not know makes the editor fail in one line.
// - "DIFF dB" shows what no signal gives while the input is silent, and
//   goes back to it when the audio stops.

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"
#include "LibraryFiles.h"

#include "../LibraryNotation.h"
#include "../SecondProcess.h"

#include "Audio/VST/AEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace hosttest;

namespace {

// Where the host places its window on the screen.
constexpr int32_t kHostX = 40, kHostY = 160;
// Idle calls a step waits for the window to answer (ten seconds at the
// run's interval): generous, so that a loaded machine only waits longer.
constexpr int32_t kPatience = 1000;
// A hover shows within a few frames of the window's own timer.
constexpr int32_t kHoverPatience = 100;

// A button of the main window (its box at scale 1) and the window it opens.
struct Opener {
    const char* window;
    int32_t left, top, width, height;
};
// Every window the main window opens by a button of its own.
const Opener kOpeners[] = {
    {"presets", 172, 10, 90, 22},      {"routing presets", 268, 10, 90, 22}, {"information and settings", 630, 10, 22, 22},
    {"global settings", 654, 10, 22, 22}, {"channels", 680, 10, 80, 22},
};

// The close button of every window of the editor: 22 x 22 pixels, 12 from
// the window's right edge and 8 from its top (scale 1).
constexpr int32_t kCloseRight = 12, kCloseTop = 8, kCloseSize = 22;

bool overlaps(const Shown& w, int32_t left, int32_t top, int32_t width, int32_t height)
{
    return w.x < left + width && left < w.x + w.width && w.y < top + height && top < w.y + w.height;
}

// The host library's window on the screen (its name begins with
// "pelmora-host: "), which holds the editor's window; 0 when none shows.
Window hostWindow(Display* display)
{
    std::vector<Shown> all;
    viewableWindows(display, DefaultRootWindow(display), all);
    for (const Shown& w : all) {
        char* name = nullptr;
        const bool host = XFetchName(display, w.window, &name) && name && std::string(name).rfind("pelmora-host: ", 0) == 0;
        if (name)
            XFree(name);
        if (host)
            return w.window;
    }
    return 0;
}

// Where the editor's window lies on the screen (the host's window may sit
// in a window manager's frame); width 0 while it is not shown.
Shown editorOnScreen(Display* display)
{
    const Window host = hostWindow(display);
    const Window editor = host ? firstChild(display, host) : 0;
    return editor ? placeOf(display, editor) : Shown{};
}

// The editor has painted (its top left is not black) and keeps its place;
// origin takes its place on the screen.
bool editorSettled(Display* display, Shown& origin, int32_t idles, const EditorWindowAccess& editor)
{
    return !(idles < 10 || stillMoving(display, origin) || origin.width == 0 ||
             editor.capture().pixel(300, 200) == 0);
}

// A run of the editor in the host's window at its place, for a user's steps:
// an idle every 10 ms until the steps end it.
EditorRun userRun()
{
    EditorRun run;
    run.idles = 20000;
    run.intervalMs = 10;
    run.x = kHostX;
    run.y = kHostY;
    return run;
}

// The user clicks an opener's button of the editor at origin; the pointer
// then rests on it.
void clickOpener(Display* display, const Shown& origin, const Opener& opener)
{
    for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release})
        pointerAt(display, origin.x + opener.left + opener.width / 2, origin.y + opener.top + opener.height / 2, what);
}

TEST(PelmoraEditorWindows, EveryWindowOpensBesideItsButtonAndClosesByItsCloseButton)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);

    enum class Step { Settle, Open, Shown, Hover, Press, Release, Closed };
    Shown origin;
    Step step = Step::Settle;
    size_t current = 0;
    int32_t waited = 0;
    std::set<Window> known;
    Shown window;
    std::vector<uint32_t> closeAway;
    struct Outcome {
        bool opened = false, besideButton = false, hovered = false, closed = false;
        Shown at;
    };
    std::vector<Outcome> outcomes(std::size(kOpeners));
    // Aimed at the middle of the close button of the window.
    auto closeX = [&] { return window.x + window.width - kCloseRight - kCloseSize / 2; };
    auto closeY = [&] { return window.y + kCloseTop + kCloseSize / 2; };

    EditorRun run = userRun();
    // The next window, or the end (false); a window that stayed open is
    // closed with the editor.
    auto next = [&] {
        window = Shown{};
        step = Step::Open;
        return ++current < std::size(kOpeners);
    };
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess& editor) {
        if (step == Step::Settle && origin.window == 0)
            origin = editorOnScreen(display);
        const Opener& opener = kOpeners[current];
        Outcome& outcome = outcomes[current];
        switch (step) {
        case Step::Settle:
            if (!editorSettled(display, origin, idles, editor))
                return true;
            step = Step::Open;
            return true;
        case Step::Open:
            known = viewableSet(display);
            clickOpener(display, origin, opener);
            waited = 0;
            step = Step::Shown;
            return true;
        case Step::Shown:
            // The window shows and keeps its place.
            if (window.width == 0 || window.window == 0) {
                window = newWindow(display, known);
                if (window.width == 0)
                    return ++waited < kPatience || next();
                return true;
            }
            if (stillMoving(display, window))
                return (window.width != 0 && ++waited < kPatience) || next();
            outcome.opened = true;
            outcome.at = window;
            outcome.besideButton = !overlaps(window, origin.x + opener.left, origin.y + opener.top, opener.width,
                                             opener.height);
            closeAway = boxPixels(display, window.window, window.width - kCloseRight - kCloseSize, kCloseTop,
                                  kCloseSize, kCloseSize);
            pointerAt(display, closeX(), closeY(), Pointer::Move);
            waited = 0;
            step = Step::Hover;
            return true;
        case Step::Hover:
            // The close button shows the pointer over it.
            // (a window that never shows it is still pressed there).
            outcome.hovered = boxPixels(display, window.window, window.width - kCloseRight - kCloseSize, kCloseTop,
                                        kCloseSize, kCloseSize) != closeAway;
            if (!outcome.hovered && ++waited < kHoverPatience) {
                // The pointer rests on the button, moving by a pixel now and
                // then as a hand does.
                pointerAt(display, closeX() + waited % 2, closeY(), Pointer::Move);
                return true;
            }
            step = Step::Press;
            return true;
        case Step::Press:
            pointerAt(display, closeX(), closeY(), Pointer::Press);
            step = Step::Release;
            return true;
        case Step::Release:
            pointerAt(display, closeX(), closeY(), Pointer::Release);
            waited = 0;
            step = Step::Closed;
            return true;
        case Step::Closed:
            if (placeOf(display, window.window).width != 0)
                return ++waited < kPatience || next();
            outcome.closed = true;
            return next();
        }
        return true;
    };
    std::string error;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    ASSERT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
    std::fclose(devnull);
    for (size_t i = 0; i < std::size(kOpeners); ++i) {
        SCOPED_TRACE(kOpeners[i].window);
        const Outcome& o = outcomes[i];
        EXPECT_TRUE(o.opened);
        EXPECT_TRUE(o.besideButton) << "the window at " << o.at.x << "," << o.at.y << " " << o.at.width << "x"
                                    << o.at.height << " covers its button";
        EXPECT_TRUE(o.hovered) << "the close button shows no hover";
        EXPECT_TRUE(o.closed) << "the close button does not close the window";
    }
}

// The atoms of a window's atom-list property.
std::vector<Atom> atomsOf(Display* display, Window window, const char* property)
{
    std::vector<Atom> out;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + items);
    if (data)
        XFree(data);
    return out;
}

// The bank list's "Save" button of the preset window (scale 1).
constexpr int32_t kBankSaveX = 156, kBankSaveY = 286;

TEST(PelmoraEditorWindows, ThePresetWindowBelongsToTheEditorAndItsFileDialogToIt)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    // A file dialog program that notes its arguments and is cancelled; no
    // desktop portal.
    const std::filesystem::path bin = std::filesystem::absolute(workDir("fake-dialog"));
    const std::filesystem::path noted = bin / "arguments";
    {
        std::ofstream script(bin / "zenity");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << noted.string() << ".part'\nmv '" << noted.string()
               << ".part' '" << noted.string() << "'\nexit 1\n";
    }
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    enum class Step { Settle, Open, Shown, Save, Dialog, Done };
    Step step = Step::Settle;
    int32_t waited = 0;
    std::set<Window> known;
    Shown presets;
    Window host = 0, transientFor = 0;
    bool overrideRedirect = true, above = true;
    std::string arguments;
    EditorRun run = userRun();
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess& editor) {
        switch (step) {
        case Step::Settle:
            if (idles < 10 || editor.capture().pixel(300, 200) == 0)
                return true;
            host = hostWindow(display);
            known = viewableSet(display);
            pointerAt(display, kHostX + 217, kHostY + 21, Pointer::Move);
            pointerAt(display, kHostX + 217, kHostY + 21, Pointer::Press);
            pointerAt(display, kHostX + 217, kHostY + 21, Pointer::Release);
            step = Step::Shown;
            return true;
        case Step::Open:
        case Step::Shown:
            if (presets.window == 0) {
                presets = newWindow(display, known);
                return presets.width != 0 || ++waited < kPatience;
            }
            if (stillMoving(display, presets))
                return presets.width != 0 && ++waited < kPatience;
            {
                XWindowAttributes a{};
                XGetWindowAttributes(display, presets.window, &a);
                overrideRedirect = a.override_redirect;
                XGetTransientForHint(display, presets.window, &transientFor);
                const std::vector<Atom> state = atomsOf(display, presets.window, "_NET_WM_STATE");
                above = std::count(state.begin(), state.end(), XInternAtom(display, "_NET_WM_STATE_ABOVE", False)) > 0;
            }
            // The user saves the bank: the file dialog starts.
            pointerAt(display, presets.x + kBankSaveX, presets.y + kBankSaveY, Pointer::Move);
            pointerAt(display, presets.x + kBankSaveX, presets.y + kBankSaveY, Pointer::Press);
            pointerAt(display, presets.x + kBankSaveX, presets.y + kBankSaveY, Pointer::Release);
            waited = 0;
            step = Step::Dialog;
            return true;
        case Step::Save:
        case Step::Dialog: {
            std::ifstream file(noted);
            if (!file)
                return ++waited < kPatience;
            std::ostringstream text;
            text << file.rdbuf();
            arguments = text.str();
            step = Step::Done;
            return false;
        }
        case Step::Done:
            break;
        }
        return false;
    };
    std::string error;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    ASSERT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
    std::fclose(devnull);
    ASSERT_NE(host, 0u);
    ASSERT_NE(presets.window, 0u) << "the preset window did not open";
    // A window the window manager manages and keeps above the host's
    // window that holds the editor, not above every other window.
    EXPECT_FALSE(overrideRedirect);
    EXPECT_EQ(transientFor, host);
    EXPECT_FALSE(above);
    // The dialog is a transient of the preset window it was asked from.
    ASSERT_EQ(step, Step::Done) << "the file dialog did not start";
    EXPECT_NE(arguments.find("--attach=" + std::to_string(presets.window) + "\n"), std::string::npos) << arguments;
}

TEST(PelmoraEditorWindows, TheEditorWindowIsNamedAfterTheProduct)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    std::string name;
    EditorRun run;
    run.idles = 1000;
    run.intervalMs = 10;
    run.afterIdle = [&](int32_t, const EditorWindowAccess&) {
        const Window host = hostWindow(display);
        const Window editor = host ? firstChild(display, host) : 0;
        char* text = nullptr;
        if (editor && XFetchName(display, editor, &text) && text)
            name = text;
        if (text)
            XFree(text);
        return name.empty();
    };
    std::string error;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    ASSERT_TRUE(runEditor(*plugin, run, devnull, error)) << error;
    std::fclose(devnull);
    EXPECT_EQ(name, "Pelmora");
}

// The copies kept beside the library's file: ".bak", ".bak2", ... in order.
std::vector<std::vector<uint8_t>> keptCopies(const std::string& folder)
{
    std::vector<std::vector<uint8_t>> out;
    for (int n = 1;; ++n) {
        std::ifstream copy(folder + "shared-banks.bak" + (n == 1 ? std::string() : std::to_string(n)),
                           std::ios::binary);
        if (!copy)
            return out;
        out.emplace_back((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    }
}

// The editor opened over a library whose file does not read whole (its
// program menu reads the library as it opens): the damage is told at once,
// in an error window that grows to its whole message (the paths of the file
// and of the copy kept of it), with its OK button below the text, where the
// pointer finds it and closes the window.
void checkToldInAWindowThatShowsTheWholeMessage(Display* display, const std::vector<uint8_t>& damaged)
{
    const std::string folder = settingsWithLibrary(damaged);
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);

    // The error window of the template is 360 x 164 pixels (scale 1), its OK
    // button 70 x 22, 16 from the right and 10 above the bottom.
    constexpr int32_t kTemplateWidth = 360, kTemplateHeight = 164, kOkRight = 16, kOkBottom = 10, kOkWidth = 70,
                      kOkHeight = 22;
    enum class Step { Shown, Press, Release, Closed, Done };
    Step step = Step::Shown;
    Shown error;
    Shown first; // the window as the user first sees it
    int32_t waited = 0;
    int32_t steady = 0; // looks in a row that found the window in one place
    bool closed = false;
    EditorRun run = userRun();
    auto okX = [&] { return error.width - kOkRight - kOkWidth / 2; };
    auto okY = [&] { return error.height - kOkBottom - kOkHeight / 2; };
    run.afterIdle = [&](int32_t, const EditorWindowAccess&) {
        switch (step) {
        case Step::Shown:
            // Over the editor as soon as it shows.
            if (error.window == 0) {
                error = first = namedNewWindow(display, {}, "Error");
                return error.window != 0 || ++waited < kPatience;
            }
            // A window that changes its size late changes it after a few
            // host idles: it has settled once several looks agree.
            steady = stillMoving(display, error) ? 0 : steady + 1;
            if (steady < 5)
                return error.width != 0 && ++waited < kPatience;
            pointerAt(display, error.x + okX(), error.y + okY(), Pointer::Move);
            step = Step::Press;
            return true;
        case Step::Press:
            pointerAt(display, error.x + okX(), error.y + okY(), Pointer::Press);
            step = Step::Release;
            return true;
        case Step::Release:
            pointerAt(display, error.x + okX(), error.y + okY(), Pointer::Release);
            waited = 0;
            step = Step::Closed;
            return true;
        case Step::Closed:
            closed = placeOf(display, error.window).width == 0;
            if (!closed)
                return ++waited < kPatience;
            step = Step::Done;
            return false;
        case Step::Done:
            return false;
        }
        return false;
    };
    std::string failure;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    ASSERT_TRUE(runEditor(*plugin, run, devnull, failure)) << failure;
    std::fclose(devnull);
    ASSERT_NE(error.window, 0u) << "no error window opened with the editor";
    // The message names two paths longer than a line of the template.
    EXPECT_GT(error.width, kTemplateWidth) << "the window did not widen to the paths";
    EXPECT_GT(error.height, kTemplateHeight) << "the window did not grow to its message";
    EXPECT_EQ(first.width, error.width) << "the window opened at another width and then jumped";
    EXPECT_EQ(first.height, error.height) << "the window opened at another height and then jumped";
    EXPECT_TRUE(closed) << "the OK button below the message does not close the window";
    // The copy the message names was kept before anything replaced the file.
    EXPECT_EQ(keptCopies(folder), std::vector<std::vector<uint8_t>>{damaged});
}

// Each case is a suite of its own, so that the module starts in the test's
// process with the test's settings folder (it reads the folder once per
// process).
// A count that promises more banks than the item holds.
TEST(PelmoraEditorDamagedLibrary, IsToldInAWindowThatShowsTheWholeMessage)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    checkToldInAWindowThatShowsTheWholeMessage(connection.get(), damagedLibrary());
}

// A file that breaks off inside its container: nothing of it reads, and it
// is told all the same, not taken for a missing library.
TEST(PelmoraEditorCutLibrary, IsToldInAWindowThatShowsTheWholeMessage)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    checkToldInAWindowThatShowsTheWholeMessage(connection.get(), cutLibrary());
}

// The error windows a user has seen: those of the editor's current run
// (each window once; a later run's windows may take the same ids) and the
// number of those of the runs before.
struct ErrorWatch {
    Display* display;
    std::set<Window> seen;
    size_t before = 0;

    size_t count() const { return before + seen.size(); }

    // Looks for error windows on the screen now; the one it found last, or none.
    Shown look()
    {
        Shown found;
        std::vector<Shown> all;
        viewableWindows(display, DefaultRootWindow(display), all);
        for (const Shown& s : all) {
            char* text = nullptr;
            if (XFetchName(display, s.window, &text) && text && std::string(text) == "Error") {
                seen.insert(s.window);
                found = s;
            }
            if (text)
                XFree(text);
        }
        return found;
    }
};

// One opening of the editor driven step by step: a step is called after
// each idle until it returns true, then the next begins; a step that waits
// longer than kPatience, or the last step's end, closes the editor. Every
// idle looks for error windows first. False when the steps did not all end.
using UserStep = std::function<bool(int32_t idles, const EditorWindowAccess& editor)>;
bool runUserSteps(VstPlugin& plugin, ErrorWatch& errors, const std::vector<UserStep>& steps, std::string& failure)
{
    size_t current = 0;
    int32_t waited = 0;
    EditorRun run = userRun();
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess& editor) {
        errors.look();
        if (!steps[current](idles, editor))
            return ++waited < kPatience;
        waited = 0;
        return ++current < steps.size();
    };
    std::FILE* devnull = std::fopen("/dev/null", "w");
    const bool ran = runEditor(plugin, run, devnull, failure);
    std::fclose(devnull);
    errors.before += errors.seen.size();
    errors.seen.clear();
    if (ran && current < steps.size())
        failure = "step " + std::to_string(current) + " of " + std::to_string(steps.size()) + " did not end";
    return ran && current == steps.size();
}

// The steps of a user who notes the windows shown, acts (one act an idle:
// a click that opens a window) and waits for the window to show still: the
// largest new one that is no error window, which goes to shown.
void actAndWait(std::vector<UserStep>& steps, Display* display, ErrorWatch& errors,
                const std::vector<std::function<void()>>& acts, Shown& shown)
{
    auto known = std::make_shared<std::set<Window>>();
    steps.push_back([=, &shown](int32_t, const EditorWindowAccess&) {
        *known = viewableSet(display);
        shown = Shown{};
        return true;
    });
    for (const std::function<void()>& act : acts)
        steps.push_back([act](int32_t, const EditorWindowAccess&) {
            act();
            return true;
        });
    steps.push_back([=, &shown, &errors](int32_t, const EditorWindowAccess&) {
        if (shown.window == 0) {
            std::set<Window> skip = *known;
            skip.insert(errors.seen.begin(), errors.seen.end());
            shown = newWindow(display, skip);
            return false;
        }
        return !stillMoving(display, shown) && shown.width != 0;
    });
}

// The same after the editor has settled, the window opened by an opener's
// button of the editor.
void openAndWait(std::vector<UserStep>& steps, Display* display, ErrorWatch& errors, const Opener& opener,
                 Shown& shown)
{
    auto origin = std::make_shared<Shown>();
    steps.push_back([=](int32_t idles, const EditorWindowAccess& editor) {
        if (origin->window == 0)
            *origin = editorOnScreen(display);
        return editorSettled(display, *origin, idles, editor);
    });
    actAndWait(steps, display, errors, {[=] { clickOpener(display, *origin, opener); }}, shown);
}

// The user clicks at a point of the screen: moves there, then presses, then
// releases, an idle apart.
void clickAt(std::vector<UserStep>& steps, Display* display, std::function<std::pair<int32_t, int32_t>()> point)
{
    for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release})
        steps.push_back([=](int32_t, const EditorWindowAccess&) {
            const auto [x, y] = point();
            pointerAt(display, x, y, what);
            return true;
        });
}

// The user closes a shown window by its close button and waits until it has gone.
void closeByItsButton(std::vector<UserStep>& steps, Display* display, const Shown& window)
{
    clickAt(steps, display, [&window] {
        return std::pair{window.x + window.width - kCloseRight - kCloseSize / 2, window.y + kCloseTop + kCloseSize / 2};
    });
    steps.push_back([=, &window](int32_t, const EditorWindowAccess&) { return placeOf(display, window.window).width == 0; });
}

// The user waits a while (idles) with nothing to do.
UserStep waitIdles(int32_t idles)
{
    auto left = std::make_shared<int32_t>(idles);
    return [left](int32_t, const EditorWindowAccess&) { return --*left <= 0; };
}

// The user waits for the error window that tells of the damaged library
// (the editor's program menu reads it as the editor opens), still, and
// presses its OK button (70 x 22, 16 from the right and 10 above the bottom
// at scale 1); it goes.
void acknowledgeError(std::vector<UserStep>& steps, Display* display, ErrorWatch& errors, Shown& error)
{
    steps.push_back([=, &errors, &error](int32_t, const EditorWindowAccess&) {
        if (error.window == 0)
            error = errors.look();
        return error.window != 0 && !stillMoving(display, error) && error.width != 0;
    });
    clickAt(steps, display, [&error] { return std::pair{error.x + error.width - 16 - 35, error.y + error.height - 10 - 11}; });
    steps.push_back([=, &error](int32_t, const EditorWindowAccess&) { return placeOf(display, error.window).width == 0; });
}

// The user opens Presets over the damaged library (told at the editor's
// opening: he presses OK first) and looks for a second: no error window
// shows. Then he closes Presets.
void openPresets(std::vector<UserStep>& steps, Display* display, ErrorWatch& errors, bool toldNow, Shown& presets,
                 Shown& error)
{
    if (toldNow)
        acknowledgeError(steps, display, errors, error);
    openAndWait(steps, display, errors, kOpeners[0], presets);
    steps.push_back(waitIdles(100));
    closeByItsButton(steps, display, presets);
}

// The editor opened over a damaged library, its program menu the first to
// read it: the copy of the file is kept at once and the user is told once,
// as the editor opens, before any menu is open; Presets is never opened. He
// presses OK, opens the program menu (which lists the banks that read whole
// after the Session Bank and the Factory ROM), chooses the Factory ROM's
// second preset, and no error window shows again.
void checkToldOnceByTheProgramMenu(Display* display, const std::vector<uint8_t>& damaged, int32_t rows)
{
    const std::string folder = settingsWithLibrary(damaged);
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    ErrorWatch errors{display, {}, 0};
    const Opener programMenu{"programs", 16, 10, 150, 22};
    const int32_t programs = plugin->numPrograms();
    Shown error, menu, list;
    std::vector<UserStep> steps;
    acknowledgeError(steps, display, errors, error);
    openAndWait(steps, display, errors, programMenu, menu);
    std::vector<std::function<void()>> chooseFactoryRom;
    for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release})
        chooseFactoryRom.push_back([display, &menu, rows, what] { pointerAt(display, menu, 1, rows, what); });
    actAndWait(steps, display, errors, chooseFactoryRom, list);
    clickAt(steps, display, [&list, programs] {
        return std::pair{list.x + list.width / 2, list.y + list.height * 3 / (2 * programs)};
    });
    steps.push_back(waitIdles(100));
    std::string failure;
    EXPECT_TRUE(runUserSteps(*plugin, errors, steps, failure)) << failure;
    EXPECT_NE(list.width, 0) << "the program menu or its bank's presets did not open";
    EXPECT_EQ(errors.count(), 1u) << "the damage was not told once";
    EXPECT_EQ(keptCopies(folder), std::vector<std::vector<uint8_t>>{damaged});
    for (const char* name : {"shared-banks", "shared-banks.bak", "shared-banks.bak2"})
        std::filesystem::remove(folder + name);
}

// Each case a suite of its own, so that the module starts with the test's
// library. A count that promises more banks than the item holds: the menu
// lists the one bank that read whole.
TEST(PelmoraEditorDamagedLibraryMenu, IsToldOnceByTheProgramMenuThatReadsItFirst)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    checkToldOnceByTheProgramMenu(connection.get(), damagedLibrary(), 3);
}

// A library cut in half: the menu lists only the Session Bank and the
// Factory ROM (the damage once went untold until Presets opened).
TEST(PelmoraEditorCutLibraryMenu, IsToldOnceByTheProgramMenuThatReadsItFirst)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    checkToldOnceByTheProgramMenu(connection.get(), cutLibrary(), 2);
}

// Three openings over one damaged library: Presets twice in one editor,
// then the editor again with its program menu (built at every opening,
// read, chosen from and closed) and Presets. One copy of the file is kept and
// the user is told once. A second process (started before the first read the
// library) finds that copy beside the file: it keeps none of its own, and
// tells its own user once.
// A suite of its own, so that the module starts with this test's library.
TEST(PelmoraEditorDamagedLibraryOnce, HasOneCopyAndIsToldOnceAProcess)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    const std::vector<uint8_t> damaged = damagedLibrary();
    const std::string folder = settingsWithLibrary(damaged);
    const std::vector<std::vector<uint8_t>> oneCopy{damaged};
    tmbtest::SecondProcess secondProcess;
    ASSERT_TRUE(secondProcess.start());
    if (secondProcess.isChild()) {
        // The second process: a display connection and a module of its own.
        int status = 0;
        Display* display = XOpenDisplay(nullptr);
        testConnection() = display; // windows that go while looked at are no error
        auto plugin = makePelmora(48000.0, 512);
        if (!display || !plugin)
            ::_exit(11);
        ErrorWatch errors{display, {}, 0};
        Shown presets, error;
        std::vector<UserStep> steps;
        openPresets(steps, display, errors, true, presets, error);
        std::string failure;
        if (!runUserSteps(*plugin, errors, steps, failure))
            status = 12;
        else if (errors.count() != 1)
            status = 13;
        else if (keptCopies(folder) != oneCopy)
            status = 14;
        plugin.reset();
        ::_exit(status);
    }

    Display* display = connection.get();
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    ErrorWatch errors{display, {}, 0};
    Shown presets, again, error;
    std::vector<UserStep> first;
    openPresets(first, display, errors, true, presets, error);
    openPresets(first, display, errors, false, again, error);
    std::string failure;
    EXPECT_TRUE(runUserSteps(*plugin, errors, first, failure)) << failure;
    EXPECT_EQ(errors.count(), 1u) << "the first editor's two openings of Presets";
    EXPECT_EQ(keptCopies(folder), oneCopy) << "the first editor's two openings of Presets";

    // The editor again: its program menu reads the library; the user chooses
    // a factory preset ("Factory ROM" is the second of its three rows: the
    // one bank that read whole is the third) and the menu closes.
    const Opener programMenu{"programs", 16, 10, 150, 22};
    const int32_t programs = plugin->numPrograms();
    Shown menu, list, last;
    std::vector<UserStep> second;
    openAndWait(second, display, errors, programMenu, menu);
    std::vector<std::function<void()>> chooseFactoryRom;
    for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release})
        chooseFactoryRom.push_back([display, &menu, what] { pointerAt(display, menu, 1, 3, what); });
    actAndWait(second, display, errors, chooseFactoryRom, list);
    clickAt(second, display, [&list, programs] {
        return std::pair{list.x + list.width / 2, list.y + list.height * 3 / (2 * programs)};
    });
    second.push_back([display](int32_t, const EditorWindowAccess&) {
        XTestFakeMotionEvent(display, -1, 1900, 1060, CurrentTime);
        XSync(display, False);
        return true;
    });
    second.push_back(waitIdles(100));
    openPresets(second, display, errors, false, last, error);
    EXPECT_TRUE(runUserSteps(*plugin, errors, second, failure)) << failure;
    EXPECT_NE(list.width, 0) << "the program menu or its bank's presets did not open";
    EXPECT_EQ(errors.count(), 1u) << "told again by the program menu or the third opening of Presets";
    EXPECT_EQ(keptCopies(folder), oneCopy) << "a copy kept again by the program menu or Presets";

    EXPECT_EQ(secondProcess.finish(), 0) << "the second process: 11 no display or module, 12 its steps did not "
                                            "end, 13 not told once, 14 a copy kept again";
    for (const char* name : {"shared-banks", "shared-banks.bak", "shared-banks.bak2", "shared-banks.bak3"})
        std::filesystem::remove(folder + name);
}

// What a call writes to standard output and standard error.
struct Written {
    std::string out, err;
};
template <class Call>
Written capturing(Call call)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const std::filesystem::path dir = workDir("captured");
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    const int out = ::open((dir / "out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const int err = ::open((dir / "err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    for (int fd : {savedOut, savedErr, out, err})
        ::close(fd);
    auto read = [&](const char* name) {
        std::ifstream file(dir / name);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    return Written{read("out"), read("err")};
}

TEST(PelmoraEditorWindows, AParentTheDisplayDoesNotKnowFailsInOneLine)
{
    HOSTTEST_REQUIRE_DISPLAY(connection);
    Display* display = connection.get();
    auto plugin = makePelmora(48000.0, 512);
    ASSERT_TRUE(plugin);
    // A window that was there and is gone.
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 768, 338, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);
    intptr_t opened = -1;
    const Written written = capturing([&] { opened = plugin->dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)gone); });
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(std::count(written.err.begin(), written.err.end(), '\n'), 1) << written.err;
    std::ostringstream hex;
    hex << std::hex << gone;
    EXPECT_NE(written.err.find("0x" + hex.str()), std::string::npos) << written.err;

    // A window the host made on its own connection just before, sent but
    // not waited for: the editor opens in it.
    const Window fresh = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 768, 338, 0, 0, 0);
    XFlush(display);
    EXPECT_EQ(plugin->dispatch(tmb::effEditOpen, 0, 0, (void*)(uintptr_t)fresh), 1);
    plugin->dispatch(tmb::effEditIdle);
    plugin->dispatch(tmb::effEditClose);
    XDestroyWindow(display, fresh);
    XSync(display, False);
}

// The value under "DIFF dB" (its box less the top row, which the caption's
// letters reach) and the value under the DRY knob, which shows 0.0 as the
// host opens the editor (scale 1).
constexpr int32_t kDiffLeft = 704, kDiffTop = 275, kDiffWidth = 56, kDiffHeight = 15;
constexpr int32_t kDryLeft = 508, kDryTop = 190, kDryWidth = 70, kDryHeight = 16;

// The letters of a text box: the pixels clearly brighter than the box's
// commonest colour, cut to their line's bounding box, as rows of 0 and 1.
std::vector<std::string> letters(const EditorImage& image, int32_t left, int32_t top, int32_t width, int32_t height)
{
    auto light = [](uint32_t p) { return 0.299 * (p >> 16 & 255) + 0.587 * (p >> 8 & 255) + 0.114 * (p & 255); };
    std::map<uint32_t, int> counts;
    double brightest = 0.0;
    for (int32_t y = top; y < top + height; ++y)
        for (int32_t x = left; x < left + width; ++x) {
            ++counts[image.pixel(x, y)];
            brightest = std::max(brightest, light(image.pixel(x, y)));
        }
    uint32_t common = 0;
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) {
            most = n;
            common = colour;
        }
    const double floor = light(common) + 0.5 * (brightest - light(common));
    auto ink = [&](int32_t x, int32_t y) {
        return brightest - light(common) > 40.0 && light(image.pixel(left + x, top + y)) > floor;
    };
    // The tallest run of rows with ink is the line of text; the rims of
    // neighbouring views that reach into the box are left out.
    int32_t y0 = 0, y1 = -1;
    for (int32_t y = 0, start = -1; y <= height; ++y) {
        bool any = false;
        for (int32_t x = 0; y < height && x < width && !any; ++x)
            any = ink(x, y);
        if (any && start < 0)
            start = y;
        if (!any && start >= 0) {
            if (y - start > y1 - y0 + 1) {
                y0 = start;
                y1 = y - 1;
            }
            start = -1;
        }
    }
    int32_t x0 = width, x1 = -1;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (ink(x, y)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
            }
    std::vector<std::string> rows;
    for (int32_t y = y0; y <= y1; ++y) {
        std::string row;
        for (int32_t x = x0; x <= x1; ++x)
            row += ink(x, y) ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

// Whether two texts' letters are alike: their extents differ by a pixel at
// most, and, set on their bottom left corners, at most a tenth of their
// pixels differ (the two texts differ in colour only, which moves the
// letters' soft edges across the threshold here and there).
bool alike(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.empty() || b.empty())
        return false;
    const size_t height = std::max(a.size(), b.size()), width = std::max(a[0].size(), b[0].size());
    if (height - std::min(a.size(), b.size()) > 1 || width - std::min(a[0].size(), b[0].size()) > 1)
        return false;
    auto at = [](const std::vector<std::string>& t, size_t fromBottom, size_t x) {
        return fromBottom < t.size() && x < t[0].size() ? t[t.size() - 1 - fromBottom][x] : '0';
    };
    size_t differ = 0;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            differ += at(a, y, x) != at(b, y, x);
    return differ * 10 <= height * width;
}

TEST(PelmoraEditorWindows, DiffShowsNoSignalForSilenceAndWhenTheAudioStops)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs real-time playback";
#endif
    HOSTTEST_REQUIRE_DISPLAY(connection);
    constexpr double kRate = 48000.0;
    constexpr int32_t kBlock = 480;
    // Silence, a 1 kHz sine at -12 dBFS, silence again; the sine's part in
    // seconds of the stream.
    constexpr double kSineFrom = 2.0, kSineTo = 4.0, kEnd = 6.5;
    auto plugin = makePelmora(kRate, kBlock);
    ASSERT_TRUE(plugin);
    HostBlocks blocks(*plugin, kBlock);
    auto& in = blocks.in;
    int64_t played = 0;
    plugin->resume();
    std::vector<std::string> zero, lastSilent, lastStopped;
    // Whether "DIFF dB" read as 0.0 at the end of each part.
    bool silentZero = false, sineOther = false, stoppedZero = false;
    EditorRun run;
    run.idles = 2000;
    run.intervalMs = 5;
    run.x = kHostX;
    run.y = kHostY;
    run.beforeIdle = [&] {
        const int64_t until = played + (int64_t)(kRate / 30.0);
        while (played < until) {
            for (size_t c = 0; c < in.size(); ++c)
                for (int32_t i = 0; i < kBlock; ++i) {
                    const double t = (double)(played + i) / kRate;
                    in[c][(size_t)i] = c < 2 && t >= kSineFrom && t < kSineTo
                                           ? (float)(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * t))
                                           : 0.0f;
                }
            plugin->process(blocks.inPointers.data(), blocks.outPointers.data(), kBlock);
            played += kBlock;
        }
    };
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess& editor) {
        const EditorImage image = editor.capture();
        if (zero.empty() && idles > 3)
            zero = letters(image, kDryLeft, kDryTop, kDryWidth, kDryHeight);
        const double t = (double)played / kRate;
        const std::vector<std::string> diff = letters(image, kDiffLeft, kDiffTop, kDiffWidth, kDiffHeight);
        const bool isZero = alike(diff, zero);
        // A second into each part, and then to its end.
        if (t > 1.0 && t < kSineFrom) {
            silentZero = isZero;
            lastSilent = diff;
        }
        if (t > kSineFrom + 1.0 && t < kSineTo)
            sineOther = !isZero;
        if (t > kSineTo + 1.5) {
            stoppedZero = isZero;
            lastStopped = diff;
        }
        return t < kEnd;
    };
    std::string error;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    const bool ran = runEditor(*plugin, run, devnull, error);
    std::fclose(devnull);
    plugin->suspend();
    ASSERT_TRUE(ran) << error;
    ASSERT_FALSE(zero.empty()) << "no 0.0 under the DRY knob to compare with";
    auto shown = [](const std::vector<std::string>& rows) {
        std::string text;
        for (const std::string& row : rows)
            text += "\n" + row;
        return text;
    };
    EXPECT_TRUE(silentZero) << "silent input:" << shown(lastSilent) << "\nnot as 0.0:" << shown(zero);
    EXPECT_TRUE(sineOther) << "the sine";
    EXPECT_TRUE(stoppedZero) << "after the sine stopped:" << shown(lastStopped) << "\nnot as 0.0:" << shown(zero);
}

} // namespace
