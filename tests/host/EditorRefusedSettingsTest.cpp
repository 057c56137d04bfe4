// The settings windows of Pelmora.so's editor over a settings folder that
// refuses every write, as a user meets them in a host: the module loaded
// through VSTPluginMain, its editor in a window of the host library on the
// test run's X display, the real pointer (XTest) on the controls. A file
// stands where the maker's folder should be among the user's settings (the
// tests run as root, who may write anywhere, so permissions would refuse
// nothing); the look of the test is read from the all-users folder.
// - A change takes effect as a stored one does and holds for the session:
//   the Mouse Wheel Precision slider moves and is still there when the
//   window opens again, the Shadows box unticks and the main window loses
//   its shadows, a colour scheme chosen recolours the windows.
// - The first refused change of a window opens the error window over that
//   window, saying that the setting is kept only until the host closes; the
//   later ones of the same window say nothing more.
// Each test in a process of its own: the module takes its settings folder
// and its scale once a process.

#include "EditorLooks.h"
#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include "Core/CLocalData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

using namespace hosttest;

namespace {

// Where the host places its window (the editor fills it), and idle calls a
// step may wait for the editor to answer (ten seconds at the run's
// interval): generous, so that a loaded machine only waits longer.
constexpr int32_t kHostX = 40, kHostY = 30;
constexpr int32_t kPatience = 1000;

// The items of the look move to the all-users folder, which the module reads
// and never writes, and a file takes the place of the maker's folder in the
// user's: every store of the module fails to create its folder.
void refuseWrites()
{
    namespace fs = std::filesystem;
    const fs::path user = std::getenv("XDG_CONFIG_HOME"), common = std::getenv("XDG_CONFIG_DIRS");
    const std::string folder = tmb::localData.getFolder().toUtf8();
    const std::string maker = folder.substr(0, folder.find('/'));
    fs::create_directories(user / maker);
    fs::remove_all(common / maker);
    fs::rename(user / maker, common / maker);
    std::ofstream(user / maker) << "not a folder";
    ASSERT_TRUE(fs::is_regular_file(user / maker));
}

// A user's session with the editor as a list of steps, one looked at per
// idle call: a step returns true once it is done (the next one is looked at
// from the next idle call) and false while it waits. A step that waits
// longer than kPatience ends the session; `stuck` then names it.
class Session {
public:
    using Step = std::function<bool()>;
    void then(const char* what, Step step) { steps.emplace_back(what, std::move(step)); }
    // False once the session is over.
    bool next()
    {
        if (at >= steps.size())
            return false;
        if (steps[at].second()) {
            waited = 0;
            return ++at < steps.size();
        }
        if (++waited < kPatience)
            return true;
        stuck = steps[at].first;
        return false;
    }
    bool finished() const { return at >= steps.size(); }
    std::string stuck;

private:
    std::vector<std::pair<std::string, Step>> steps;
    size_t at = 0;
    int32_t waited = 0;
};

// What the user sees of a box of a window, once it has kept its pixels for a
// few looks in a row (and is not black): a window just shown or changed
// repaints over a few frames of its timer.
class SteadyBox {
public:
    SteadyBox(Display* display, const Shown& window, int32_t x, int32_t y, int32_t width, int32_t height)
        : display(display), window(window), x(x), y(y), width(width), height(height)
    {
    }
    // True once the box has settled; `pixels` holds it.
    bool settled(std::vector<uint32_t>& pixels)
    {
        std::vector<uint32_t> now = boxPixels(display, window.window, x, y, width, height);
        bool black = true;
        for (uint32_t p : now)
            black = black && p == 0;
        same = !black && now == last ? same + 1 : 0;
        last = std::move(now);
        if (same < 3)
            return false;
        pixels = last;
        return true;
    }

private:
    Display* display;
    Shown window;
    int32_t x, y, width, height;
    std::vector<uint32_t> last;
    int32_t same = 0;
};

// The editor's pixels outside the given windows (an FNV-1a hash), with the
// editor at kHostX, kHostY on the screen.
uint64_t editorLookOutside(const EditorImage& image, const std::vector<Shown>& covering)
{
    uint64_t h = 1469598103934665603ull;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            bool covered = false;
            for (const Shown& w : covering)
                covered = covered || (w.width > 0 && kHostX + x >= w.x && kHostX + x < w.x + w.width &&
                                      kHostY + y >= w.y && kHostY + y < w.y + w.height);
            if (!covered)
                h = (h ^ image.pixel(x, y)) * 1099511628211ull;
        }
    return h;
}

// The error windows the session has seen so far, looked for after every idle
// call: viewable windows named "Error".
class ErrorWindows {
public:
    explicit ErrorWindows(Display* display) : display(display) {}
    void look()
    {
        std::vector<Shown> all;
        viewableWindows(display, DefaultRootWindow(display), all);
        for (const Shown& s : all) {
            char* name = nullptr;
            if (XFetchName(display, s.window, &name) && name && std::string(name) == "Error" &&
                seen.insert(s.window).second)
                latest = s;
            if (name)
                XFree(name);
        }
    }
    std::set<Window> seen;
    Shown latest;

private:
    Display* display;
};

// The steps shared by the tests: the editor painted, a window opened by a
// button of the main window, the error window told and closed, a click.
struct User {
    Display* display;
    double scale;
    Session session;
    ErrorWindows errors;
    EditorImage editor; // as after the last idle call
    int32_t idles = 0;

    User(Display* display, double scale) : display(display), scale(scale), errors(display) {}

    int32_t at(double v) const { return (int32_t)std::lround(v * scale); }
    void click(int32_t x, int32_t y)
    {
        for (Pointer what : {Pointer::Move, Pointer::Press, Pointer::Release})
            pointerAt(display, x, y, what);
    }
    // The pointer rests away from every window, so that no hover shows.
    void pointerAway() { pointerAt(display, 2, 2, Pointer::Move); }

    void editorPainted()
    {
        session.then("the editor paints", [this] { return idles >= 10 && editor.pixel(at(300), at(200)) != 0; });
    }
    // The window a button of the main window (its centre at scale 1) opens,
    // once it has shown, kept its place and painted.
    void openWindow(const char* what, int32_t buttonX, int32_t buttonY, Shown& window)
    {
        auto known = std::make_shared<std::set<Window>>();
        auto steady = std::make_shared<std::unique_ptr<SteadyBox>>();
        session.then(what, [=, this, &window] {
            *known = viewableSet(display);
            click(kHostX + at(buttonX), kHostY + at(buttonY));
            pointerAway();
            return true;
        });
        session.then(what, [=, this, &window] {
            window = newWindow(display, *known);
            return window.width != 0;
        });
        session.then(what, [=, this, &window] {
            if (stillMoving(display, window))
                return false;
            if (!*steady)
                *steady = std::make_unique<SteadyBox>(display, window, 0, 0, window.width, window.height);
            std::vector<uint32_t> ignored;
            return (*steady)->settled(ignored);
        });
    }
    void closeWindow(const char* what, Shown& window)
    {
        session.then(what, [this, &window] {
            click(window.x + window.width - at(23), window.y + at(19));
            pointerAway();
            return true;
        });
        session.then(what, [this, &window] { return placeOf(display, window.window).width == 0; });
    }
    // The error window, the count-th the session has seen, once it keeps
    // its place.
    void errorShows(size_t count, Shown& error)
    {
        session.then("the error window shows", [this, count, &error] {
            if (errors.seen.size() < count)
                return false;
            error = errors.latest;
            return true;
        });
        session.then("the error window settles", [this, &error] { return !stillMoving(display, error); });
    }
    // The editor's look outside `window`, once it keeps it for a few idle
    // calls in a row.
    void steadyLook(const Shown& window, uint64_t& look)
    {
        auto same = std::make_shared<int32_t>(0);
        auto last = std::make_shared<uint64_t>(0);
        session.then("the main window settles", [this, same, last, &window, &look] {
            const uint64_t now = editorLookOutside(editor, {window});
            *same = now == *last ? *same + 1 : 0;
            *last = now;
            look = now;
            return *same >= 3;
        });
    }
    void closeError(Shown& error)
    {
        session.then("OK", [this, &error] {
            click(error.x + error.width - at(51), error.y + error.height - at(21));
            pointerAway();
            return true;
        });
        session.then("the error window closes", [this, &error] {
            return placeOf(display, error.window).width == 0;
        });
    }
    // Idle calls during which no error window may show: a generous multiple
    // of what the first one took to show.
    void noFurtherError(int32_t calls)
    {
        auto seen = std::make_shared<size_t>(0);
        auto count = std::make_shared<int32_t>(0);
        session.then("a quiet while", [this, seen, count, calls] {
            if (*count == 0)
                *seen = errors.seen.size();
            return ++*count >= calls || errors.seen.size() != *seen;
        });
    }

    bool run(VstPlugin& plugin)
    {
        EditorRun run;
        run.idles = 40000;
        run.intervalMs = 10;
        run.x = kHostX;
        run.y = kHostY;
        run.afterIdle = [this](int32_t calls, const EditorWindowAccess& window) {
            idles = calls;
            editor = window.capture();
            errors.look();
            return session.next();
        };
        std::string failure;
        const bool ran = runEditorQuietly(plugin, run, failure);
        EXPECT_TRUE(ran) << failure;
        EXPECT_TRUE(session.finished()) << "stuck at: " << session.stuck;
        return ran && session.finished();
    }
};

// The error window lies over the window whose control failed: its middle
// inside that window, and stacked above it.
void expectOver(Display* display, const Shown& error, const Shown& window)
{
    const int32_t cx = error.x + error.width / 2, cy = error.y + error.height / 2;
    EXPECT_TRUE(cx >= window.x && cx < window.x + window.width && cy >= window.y && cy < window.y + window.height)
        << "the error window at " << error.x << "," << error.y << " " << error.width << "x" << error.height
        << " is not over the window at " << window.x << "," << window.y << " " << window.width << "x"
        << window.height;
    EXPECT_TRUE(stackedOver(display, error.window, window.window)) << "the error window is below the window";
}

// Each test: the display, the look of its parameter read from the all-users
// folder, writes refused, an instance, and a user at the look's scale.
class PelmoraEditorRefusedSettings : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        HOSTTEST_OPEN_DISPLAY(connection)
        std::string look;
        if (const std::string notTaken = lookNotTaken(GetParam(), look); !notTaken.empty())
            GTEST_SKIP() << notTaken;
        if (std::string error; !settings.apply(GetParam().scale, GetParam().scheme, error))
            FAIL() << error;
        ASSERT_NO_FATAL_FAILURE(refuseWrites());
        plugin = makePelmora(48000.0, 512);
        ASSERT_TRUE(plugin);
        user = std::make_unique<User>(connection.get(), std::stod(GetParam().scale));
    }
    int32_t at(double v) const { return user->at(v); }

    DisplayConnection connection{nullptr, closeTestDisplay};
    pelmorahost::EditorLook settings;
    std::unique_ptr<VstPlugin> plugin;
    std::unique_ptr<User> user;
};

// The global settings window (by the main window's button at 654, 10, 22 x
// 22): the Mouse Wheel Precision slider (250 x 25 at 52, 66 of the window,
// its thumb in the middle at the default 0.5) dragged to the right, then
// the Shadows box (16 x 16 at 224, 348) clicked.
TEST_P(PelmoraEditorRefusedSettings, TheGlobalSettingsHoldTheirChangesAndSaySoOnce)
{
    Display* display = connection.get();
    User& user = *this->user;
    Session& s = user.session;

    Shown window, reopened, error;
    std::vector<uint32_t> sliderBefore, boxBefore, sliderMoved, boxUnticked, sliderChanged, sliderReopened,
        boxReopened;
    uint64_t lookBefore = 0, lookAfter = 0;
    ClipboardRequest copied(display);
    std::string message;
    int32_t firstErrorAfter = 0;
    std::unique_ptr<SteadyBox> slider, box;
    auto readSlider = [&](const Shown& w) {
        slider = std::make_unique<SteadyBox>(display, w, at(52), at(66), at(250), at(25));
    };
    auto readBox = [&](const Shown& w) {
        box = std::make_unique<SteadyBox>(display, w, at(224), at(348), at(16), at(16));
    };
    auto drag = [&](const char* what, double fromX, double toX) {
        const double y = 66 + 12.5;
        s.then(what, [&, fromX, y] {
            pointerAt(display, window.x + at(52 + fromX), window.y + at(y), Pointer::Move);
            pointerAt(display, window.x + at(52 + fromX), window.y + at(y), Pointer::Press);
            return true;
        });
        for (int32_t i = 1; i <= 4; ++i)
            s.then(what, [&, fromX, toX, y, i] {
                pointerAt(display, window.x + at(52 + fromX + (toX - fromX) * i / 4), window.y + at(y), Pointer::Move);
                return true;
            });
        s.then(what, [&, toX, y] {
            pointerAt(display, window.x + at(52 + toX), window.y + at(y), Pointer::Release);
            user.pointerAway();
            return true;
        });
    };

    user.editorPainted();
    user.openWindow("the global settings window opens", 665, 21, window);
    s.then("the window as it opened", [&] {
        if (!slider)
            readSlider(window), readBox(window);
        return slider->settled(sliderBefore) && box->settled(boxBefore);
    });
    // The thumb dragged from the middle to the right.
    s.then("", [&] {
        firstErrorAfter = user.idles;
        return true;
    });
    drag("the slider dragged", 125, 215);
    user.errorShows(1, error);
    s.then("", [&] {
        firstErrorAfter = user.idles - firstErrorAfter;
        expectOver(display, error, window);
        // Copy puts the message on the clipboard, where another program
        // reads it.
        user.click(error.x + error.width - at(127), error.y + error.height - at(21));
        copied.ask(XInternAtom(display, "UTF8_STRING", False));
        return true;
    });
    s.then("the message is copied", [&] {
        if (!copied.received(XInternAtom(display, "UTF8_STRING", False)))
            return false;
        message = copied.bytes;
        return true;
    });
    user.closeError(error);
    s.then("the slider after the drag", [&] {
        readSlider(window);
        return true;
    });
    s.then("the slider after the drag", [&] { return slider->settled(sliderMoved) && sliderMoved != sliderBefore; });
    user.steadyLook(window, lookBefore);
    s.then("Shadows clicked", [&] {
        user.click(window.x + at(232), window.y + at(356));
        user.pointerAway();
        readBox(window);
        return true;
    });
    s.then("the Shadows box unticks", [&] { return box->settled(boxUnticked) && boxUnticked != boxBefore; });
    s.then("the look follows Shadows", [&] {
        lookAfter = editorLookOutside(user.editor, {window});
        return lookAfter != lookBefore;
    });
    // The slider as it shows now, without its shadow.
    s.then("the slider without shadows", [&] {
        readSlider(window);
        return true;
    });
    s.then("the slider without shadows", [&] { return slider->settled(sliderChanged); });
    user.noFurtherError(std::max(100, 3 * firstErrorAfter));
    user.closeWindow("the window closes", window);
    user.openWindow("the window opens again", 665, 21, reopened);
    s.then("the window as it opens again", [&] {
        readSlider(reopened);
        readBox(reopened);
        return true;
    });
    s.then("the window as it opens again",
           [&] { return slider->settled(sliderReopened) && box->settled(boxReopened); });
    user.closeWindow("the window closes again", reopened);

    ASSERT_TRUE(user.run(*plugin));
    EXPECT_EQ(user.errors.seen.size(), 1u) << "one message for the window, not one per change";
    EXPECT_NE(message.find("could not be saved"), std::string::npos) << message;
    EXPECT_NE(message.find("kept only until the host is closed"), std::string::npos) << message;
    EXPECT_NE(message.find("mouse-wheel-precision"), std::string::npos) << message;
    // The changes hold for the session: the window opens with them again.
    EXPECT_EQ(sliderReopened, sliderChanged) << "the slider did not keep its value";
    EXPECT_EQ(boxReopened, boxUnticked) << "the Shadows box did not stay unticked";
    EXPECT_NE(lookAfter, lookBefore);
}

// The Information and Settings window (by the main window's button at 630,
// 10, 22 x 22): the colour-scheme buttons (22 x 20 each from 16, 66 of the
// window: "Military", "Default", "Red", "Blue", "Green") chosen twice.
TEST_P(PelmoraEditorRefusedSettings, AChosenColourSchemeRecoloursTheWindowsAndIsToldOnce)
{
    Display* display = connection.get();
    User& user = *this->user;
    Session& s = user.session;
    constexpr int32_t kRed = 2, kGreen = 4;

    Shown window, error;
    // What follows the scheme: the main window outside the window, and the
    // window below its colour-scheme row (nothing there changes but colours).
    uint64_t lookBefore = 0, lookRed = 0, lookGreen = 0;
    std::vector<uint32_t> belowBefore, belowRed, belowGreen;
    std::unique_ptr<SteadyBox> below;
    auto readBelow = [&] { below = std::make_unique<SteadyBox>(display, window, 0, at(98), window.width, at(260)); };
    int32_t firstErrorAfter = 0;
    auto choose = [&](int32_t scheme) {
        s.then("a scheme chosen", [&, scheme] {
            user.click(window.x + at(16 + 22 * scheme + 11), window.y + at(76));
            user.pointerAway();
            readBelow();
            return true;
        });
    };

    user.editorPainted();
    user.openWindow("the information and settings window opens", 641, 21, window);
    s.then("the window as it opened", [&] {
        if (!below)
            readBelow();
        return below->settled(belowBefore);
    });
    user.steadyLook(window, lookBefore);
    s.then("", [&] {
        firstErrorAfter = user.idles;
        return true;
    });
    choose(kRed);
    user.errorShows(1, error);
    s.then("", [&] {
        firstErrorAfter = user.idles - firstErrorAfter;
        expectOver(display, error, window);
        return true;
    });
    user.closeError(error);
    s.then("the window recolours", [&] { return below->settled(belowRed) && belowRed != belowBefore; });
    s.then("the main window recolours", [&] {
        lookRed = editorLookOutside(user.editor, {window});
        return lookRed != lookBefore;
    });
    user.steadyLook(window, lookRed);
    choose(kGreen);
    s.then("the window recolours again", [&] { return below->settled(belowGreen) && belowGreen != belowRed; });
    s.then("the main window recolours again", [&] {
        lookGreen = editorLookOutside(user.editor, {window});
        return lookGreen != lookRed;
    });
    user.noFurtherError(std::max(100, 3 * firstErrorAfter));
    user.closeWindow("the window closes", window);

    ASSERT_TRUE(user.run(*plugin));
    EXPECT_EQ(user.errors.seen.size(), 1u) << "one message for the window, not one per change";
}

INSTANTIATE_TEST_SUITE_P(Looks, PelmoraEditorRefusedSettings,
                         ::testing::Values(Look{"1.0", "Military"}, Look{"1.25", "Blue"}), lookTestName);

} // namespace
