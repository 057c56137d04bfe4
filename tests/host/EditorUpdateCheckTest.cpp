// "Check for Pelmora update" in the window "Information and Settings" as a
// user meets it: Pelmora.so's editor in a window of the host library on the
// test run's X display, the real pointer (XTest) on the main window's
// information button and then on the check button. The page is opened by
// the desktop's opener program, found on the PATH: here a stand-in that
// records its arguments, or none at all. Only a page that was handed to the
// opener counts as a check (its date is stored); without an opener a message
// window says so and no date is stored.

#include "EditorScreen.h"
#include "EditorTestSupport.h"
#include "EditorWindow.h"
#include "HostTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace hosttest;

namespace {

// The main window's information button (22 x 22 at 630, 10), the window it
// opens (360 x 370) and the check button's centre in it (200 x 22 at 12, 88
// of the credits frame at 16, 208); the message window (360 x 164).
constexpr int32_t kInfoX = 641, kInfoY = 21;
constexpr int32_t kSettingsWidth = 360, kSettingsHeight = 370;
constexpr int32_t kCheckX = 128, kCheckY = 307;
constexpr int32_t kMessageWidth = 360, kMessageHeight = 164;
// The message window's Copy button (70 x 22 at 198, 132).
constexpr int32_t kMessageCopyX = 233, kMessageCopyY = 143;
constexpr int32_t kPatience = 1000;
const std::string kUpdatePage = "https://www.tembric.com/pelmora/update";

// The PATH of the process for the scope of the object.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path)
    {
        const char* old = std::getenv("PATH");
        hadPath = old != nullptr;
        before = old ? old : "";
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath()
    {
        if (hadPath)
            ::setenv("PATH", before.c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    bool hadPath = false;
    std::string before;
};

std::vector<std::string> linesOf(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Outcome {
    bool settingsShown = false;
    bool messageShown = false;
    std::string copiedMessage; // what another program got after Copy in the message window
    std::vector<std::string> opened;
    bool dateStored = false;
};

// Opens the editor, the window "Information and Settings" and clicks the
// check button; then waits for the opener's record (when there is an
// opener) or for a message window.
Outcome checkForUpdate(Display* display, const std::filesystem::path& record, bool withOpener)
{
    Outcome outcome;
    auto plugin = makePelmora(48000.0, 512);
    if (!plugin)
        return outcome;
    enum class Step { Settle, Check, Result, Copy, Copied, Done };
    Step step = Step::Settle;
    std::set<Window> known;
    std::unique_ptr<ClickInNewWindow> check, copy;
    ClipboardRequest request(display);
    int32_t waited = 0;
    EditorRun run;
    run.idles = 4000;
    run.intervalMs = 10;
    run.x = 40;
    run.y = 120;
    run.afterIdle = [&](int32_t idles, const EditorWindowAccess& window) {
        switch (step) {
        case Step::Settle:
            if (idles < 10)
                return true;
            known = viewableSet(display);
            check = std::make_unique<ClickInNewWindow>(display, known, kSettingsWidth, kSettingsHeight, kCheckX,
                                                       kCheckY, kPatience);
            window.click(kInfoX, kInfoY);
            step = Step::Check;
            return true;
        case Step::Check:
            switch (check->step()) {
            case ClickInNewWindow::Result::Waiting:
                return true;
            case ClickInNewWindow::Result::Missed:
                return false;
            case ClickInNewWindow::Result::Clicked:
                outcome.settingsShown = true;
                known.insert(check->window.window);
                step = Step::Result;
                return true;
            }
            return false;
        case Step::Result: {
            if (withOpener) {
                if (!std::filesystem::exists(record))
                    return ++waited < kPatience;
                outcome.opened = linesOf(record);
                step = Step::Done;
                return false;
            }
            copy = std::make_unique<ClickInNewWindow>(display, known, kMessageWidth, kMessageHeight, kMessageCopyX,
                                                      kMessageCopyY, kPatience);
            step = Step::Copy;
            return true;
        }
        case Step::Copy:
            switch (copy->step()) {
            case ClickInNewWindow::Result::Waiting:
                return true;
            case ClickInNewWindow::Result::Missed:
                return false;
            case ClickInNewWindow::Result::Clicked:
                outcome.messageShown = true;
                request.ask(XInternAtom(display, "UTF8_STRING", False));
                waited = 0;
                step = Step::Copied;
                return true;
            }
            return false;
        case Step::Copied:
            if (!request.received(XInternAtom(display, "UTF8_STRING", False)))
                return ++waited < kPatience;
            outcome.copiedMessage = request.bytes;
            step = Step::Done;
            return false;
        case Step::Done:
            break;
        }
        return false;
    };
    std::string error;
    EXPECT_TRUE(runEditorQuietly(*plugin, run, error)) << error;
    const std::filesystem::path user = std::getenv("XDG_CONFIG_HOME");
    outcome.dateStored = std::filesystem::exists(user / "Tembric/Audio Plug-Ins/Pelmora/last-check-date");
    return outcome;
}

// First without an opener on the PATH, then with the stand-in (the settings
// of one folder throughout).
TEST(PelmoraEditorUpdateCheck, OnlyAPageHandedToTheOpenerStoresTheDateElseAMessageSaysWhy)
{
    HOSTTEST_REQUIRE_DISPLAY(hostConnection);
    const std::filesystem::path folder = std::filesystem::absolute(workDir("update-check"));
    const std::filesystem::path bin = folder / "bin", record = folder / "opened";
    std::filesystem::create_directories(bin);
    ScopedPath path(bin.string());
    Outcome outcome = checkForUpdate(hostConnection.get(), record, false);
    ASSERT_TRUE(outcome.settingsShown);
    EXPECT_TRUE(outcome.messageShown) << "no message window after a check without an opener";
    // Its Copy puts the message on the desktop's clipboard.
    EXPECT_NE(outcome.copiedMessage.find("no program that opens web pages (xdg-open)"), std::string::npos)
        << outcome.copiedMessage;
    EXPECT_FALSE(outcome.dateStored);

    {
        // The stand-in opener: one argument a line, written in one step (the
        // PATH holds nothing else).
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
               << ".part' && /bin/mv '" << record.string() << ".part' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    outcome = checkForUpdate(hostConnection.get(), record, true);
    ASSERT_TRUE(outcome.settingsShown);
    EXPECT_EQ(outcome.opened, std::vector<std::string>{kUpdatePage});
    EXPECT_TRUE(outcome.dateStored);
}

} // namespace
