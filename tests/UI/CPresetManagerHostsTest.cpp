// Several hosts on one bank library, each a process of its own with its
// Presets window, driven through the window's commands; a disk that fills in
// one of them, and another program that removes, cuts or replaces the file.
// What a user made is never lost, what a user deleted comes back only with a
// message naming it, and every window shows what is on disk.

#include "PresetManagerFixture.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace {

using tmbtest::FullDiskScope;

// The parts of a host's answer: the banks its window shows and the messages
// it showed since the last step.
constexpr char kBankSep = '\x1e';
constexpr char kMessageSep = '\x1f';
constexpr char kPartSep = '\x1d';

bool writeLine(int fd, std::string line)
{
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// A line, waiting at most the bound for each byte.
bool readLine(int fd, std::string& line, int boundMs = -1)
{
    line.clear();
    for (;;) {
        if (boundMs >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, boundMs) != 1)
                return false;
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

// A host in a process of its own: forked from the test with the window it
// has loaded, it runs the steps the test sends, one at a time, and answers
// each with what its window shows then.
class HostProcess {
public:
    HostProcess() = default;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() { stop(); }

    template <class Serve>
    bool start(Serve serve)
    {
        int down[2], up[2];
        if (::pipe(down) != 0)
            return false;
        if (::pipe(up) != 0) {
            ::close(down[0]);
            ::close(down[1]);
            return false;
        }
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            std::string step;
            while (readLine(down[0], step) && step != "stop")
                if (!writeLine(up[1], serve(step)))
                    break;
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        toHost = down[1];
        fromHost = up[0];
        return pid > 0;
    }

    // The host's answer to the step: "?" when it gave none in a minute.
    std::string ask(const std::string& step)
    {
        std::string answer;
        if (!writeLine(toHost, step) || !readLine(fromHost, answer, 60000))
            return "?";
        return answer;
    }

    int stop()
    {
        if (pid <= 0)
            return -1;
        writeLine(toHost, "stop");
        ::close(toHost);
        ::close(fromHost);
        int status = -1;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int toHost = -1;
    int fromHost = -1;
};

// What a host answered.
struct Shown {
    Lines banks;    // "Name: p1 p2", as its window's library holds them
    Lines messages; // the messages it showed at the step
};

Lines split(const std::string& text, char sep)
{
    Lines out;
    if (text.empty())
        return out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        out.push_back(part);
    return out;
}

Shown shownOf(const std::string& answer)
{
    const size_t at = answer.find(kPartSep);
    Shown shown;
    shown.banks = split(answer.substr(0, at), kBankSep);
    if (at != std::string::npos)
        shown.messages = split(answer.substr(at + 1), kMessageSep);
    return shown;
}

class PresetHostsTest : public PresetManagerTest {
protected:
    // In a host's process: runs one step on its window and gives what the
    // window shows after it. A step is "full STEP" (with a full disk),
    // "add-bank NAME", "delete-bank NAME", "delete-bank-row ROW",
    // "add-preset BANK NAME", "add-preset-row ROW NAME", "delete-preset BANK
    // NAME", "rename-preset BANK NAME NEW", "open" (the window closed and
    // opened again) or "show".
    std::string serve(const std::string& step)
    {
        std::istringstream words(step);
        std::string verb;
        words >> verb;
        std::optional<FullDiskScope> full;
        if (verb == "full") {
            full.emplace();
            words >> verb;
        }
        auto rowOf = [&](const std::string& name) {
            const Lines rows = bankRows();
            const auto found = std::find(rows.begin(), rows.end(), name);
            return found == rows.end() ? -1 : (int32_t)(found - rows.begin());
        };
        std::string a, b, c;
        words >> a >> b >> c;
        // The preset of that name in the bank of that name chosen in the
        // lists; false when there is none.
        auto choosePreset = [&](const std::string& bank, const std::string& preset) {
            const int32_t row = rowOf(bank);
            if (row < kFixedBankRows)
                return false;
            selectBank(row);
            deliver(); // the preset list shows the bank's presets
            const Lines presets = presetRows();
            const auto found = std::find(presets.begin(), presets.end(), preset);
            if (found == presets.end())
                return false;
            selectPreset((int32_t)(found - presets.begin()));
            return true;
        };
        if (verb == "add-bank") {
            manager->setAttr(CString("defbankname"), CString::fromUtf8(a), true);
            logAndDropError(run("bank-add", {}));
        } else if (verb == "delete-bank" || verb == "delete-bank-row") {
            const int32_t row = verb == "delete-bank" ? rowOf(a) : std::atoi(a.c_str());
            if (row >= kFixedBankRows) {
                selectBank(row);
                logAndDropError(run("bank-delete"));
            }
        } else if (verb == "add-preset" || verb == "add-preset-row") {
            const int32_t row = verb == "add-preset" ? rowOf(a) : std::atoi(a.c_str());
            if (row >= kFixedBankRows) {
                selectBank(row);
                manager->setAttr(CString("defpresetname"), CString::fromUtf8(b), true);
                logAndDropError(run("preset-add", {}));
            }
        } else if (verb == "delete-preset") {
            if (choosePreset(a, b))
                logAndDropError(run("preset-delete"));
        } else if (verb == "rename-preset") {
            // The name typed in the chosen row.
            if (choosePreset(a, b)) {
                const int32_t row = manager->presetList->wrapper->selectedParagraph;
                const_cast<CString&>(manager->presetList->wrapper->getParagraph(row).text) = CString::fromUtf8(c);
                logAndDropError(run("preset-rename"));
            }
        } else if (verb == "open") {
            loadManager(false, item);
        }
        full.reset();
        std::string answer;
        for (int32_t i = 0; i < manager->sharedBanks.getCount(); ++i) {
            const CAudioPresetBank& bank = *manager->sharedBanks[i];
            answer += (i ? std::string(1, kBankSep) : std::string()) + bank.name.toUtf8() + ":";
            for (int32_t k = 0; k < bank.getPresetCount(); ++k) {
                CString prefix, display;
                splitPresetName(bank.getPreset(k)->name, prefix, display);
                answer += " " + display.toUtf8();
            }
        }
        // The rows the bank list shows are the library's.
        if (bankRows() != bankRowsOf(split(answer, kBankSep)))
            answer += "(the bank list shows other rows)";
        answer += kPartSep;
        const Lines shown = takeMessages();
        for (size_t i = 0; i < shown.size(); ++i)
            answer += (i ? std::string(1, kMessageSep) : std::string()) + shown[i];
        return answer;
    }

    // Starts n hosts on a library item of that name holding the lines, each
    // with the window loaded now.
    void startHosts(std::vector<std::unique_ptr<HostProcess>>& hosts, int n, const std::string& name,
                    const Lines& library)
    {
        item = name;
        path = appData.itemPath(localData, item);
        tmbtest::writeFileBytes(path, libraryFile(library));
        loadManager(false, item);
        for (int i = 0; i < n; ++i) {
            hosts.push_back(std::make_unique<HostProcess>());
            ASSERT_TRUE(hosts.back()->start([this](const std::string& step) { return serve(step); }));
        }
    }

    // The library on disk in the notation's lines (bank and preset names).
    Lines onDisk()
    {
        Lines out;
        for (const auto& bank : storedBanks(item)) {
            std::string line = bank->name.toUtf8() + ":";
            for (int32_t k = 0; k < bank->getPresetCount(); ++k) {
                CString prefix, display;
                splitPresetName(bank->getPreset(k)->name, prefix, display);
                line += " " + display.toUtf8();
            }
            out.push_back(line);
        }
        return out;
    }

    std::string item;
    std::string path;
};

Lines sorted(Lines lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

const std::string kStoreFailed = "could not be saved";
const std::string kLacks = "The library another host stored lacks ";

// Hosts P0 and P1 each add a bank, stored. Another program removes the
// library's file; P2, which read the library before either bank existed,
// adds a bank: the file holds the banks P2 knew and its own. P0 and P1 edit
// again: both banks are kept and stored, each host tells its user once of
// what the file lacked. With P0 and P1 holding edits a full disk refused,
// the same.
TEST_F(PresetHostsTest, BanksOfTwoHostsOutliveARemovedFileAndAStoreFromAnOlderView)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "stored");
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHosts(hosts, 3, uniqueStore() + (held ? "-held" : "-stored"), {"K: k1"});
        HostProcess& p0 = *hosts[0];
        HostProcess& p1 = *hosts[1];
        HostProcess& p2 = *hosts[2];
        EXPECT_EQ(shownOf(p0.ask("add-bank A")).messages, Lines{});
        EXPECT_EQ(shownOf(p1.ask("add-bank B")).messages, Lines{});
        ASSERT_EQ(onDisk(), (Lines{"K: k1", "A:", "B:"}));
        if (held) {
            for (HostProcess* p : {&p0, &p1}) {
                const Shown shown = shownOf(p->ask(p == &p0 ? "full add-bank A1" : "full add-bank B1"));
                ASSERT_EQ(shown.messages.size(), 1u);
                EXPECT_NE(shown.messages[0].find(kStoreFailed), std::string::npos) << shown.messages[0];
            }
        }
        std::filesystem::remove(path);
        EXPECT_EQ(shownOf(p2.ask("add-bank C")).messages, Lines{});
        ASSERT_EQ(onDisk(), (Lines{"K: k1", "C:"}));

        const Shown first = shownOf(p0.ask("add-bank A2"));
        const Shown second = shownOf(p1.ask("add-bank B2"));
        const Shown third = shownOf(p2.ask("open"));
        const Lines all = held ? Lines{"K: k1", "A:", "B:", "C:", "A1:", "A2:", "B1:", "B2:"}
                               : Lines{"K: k1", "A:", "B:", "C:", "A2:", "B2:"};
        EXPECT_EQ(sorted(onDisk()), sorted(all));
        EXPECT_EQ(third.banks, onDisk());
        // Each is told once, naming what the file lacked.
        const Lines toldFirst{kLacks + (held ? "the bank 'A' and the bank 'B'" : "the bank 'A'") +
                              ", held here, and holds no record of a deletion: that host had not seen them (the "
                              "library's file was removed or replaced meanwhile, or an earlier version of the "
                              "plug-in stored it). What it lacks is kept."};
        EXPECT_EQ(first.messages, toldFirst);
        if (held) {
            EXPECT_EQ(second.messages, Lines{}); // the first stored what it lacked
        } else {
            ASSERT_EQ(second.messages.size(), 1u);
            EXPECT_EQ(second.messages[0].find(kLacks + "the bank 'B', held here"), 0u) << second.messages[0];
        }
        EXPECT_EQ(third.messages, Lines{});
        for (auto& host : hosts)
            EXPECT_EQ(shownOf(host->ask("add-bank Z")).messages, Lines{});
        for (auto& host : hosts) {
            const Shown opened = shownOf(host->ask("open"));
            EXPECT_EQ(opened.banks, onDisk());
            EXPECT_EQ(opened.messages, Lines{});
        }
        for (auto& host : hosts)
            EXPECT_EQ(host->stop(), 0);
    }
}

// P0 adds a preset to bank X on a full disk (held, told); P1 deletes X. With
// room again, P0's next edit keeps X with its preset and tells its user
// that another host had deleted it; P1's user is told, at the next read or
// edit, that X is back, and only once.
TEST_F(PresetHostsTest, ABankDeletedInOneHostAndChangedInAHeldOneIsKeptAndBothAreTold)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    for (const char* p1Next : {"open", "add-bank W"}) {
        SCOPED_TRACE(p1Next);
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHosts(hosts, 2, uniqueStore() + "-" + std::to_string(p1Next[0] == 'o'), {"X: x1", "Y: y1"});
        HostProcess& p0 = *hosts[0];
        HostProcess& p1 = *hosts[1];
        const Shown failed = shownOf(p0.ask("full add-preset X mine"));
        ASSERT_EQ(failed.messages.size(), 1u);
        EXPECT_NE(failed.messages[0].find(kStoreFailed), std::string::npos);
        EXPECT_EQ(shownOf(p1.ask("delete-bank X")).messages, Lines{});
        ASSERT_EQ(onDisk(), (Lines{"Y: y1"}));

        const Shown merged = shownOf(p0.ask("add-bank Z"));
        EXPECT_EQ(onDisk(), (Lines{"X: x1 mine", "Y: y1", "Z:"}));
        EXPECT_EQ(merged.banks, onDisk());
        EXPECT_EQ(merged.messages,
                  Lines{"The bank 'X', changed here while this host could not save the library, was deleted by "
                        "another host meanwhile. It is kept as 'X', as changed here."});
        const Shown back = shownOf(p1.ask(p1Next));
        EXPECT_EQ(back.messages,
                  Lines{"The bank 'X', deleted here, had been changed by another host that could not save the "
                        "library at the time. That host kept it: it is back as 'X'."});
        EXPECT_EQ(back.banks, onDisk());
        for (auto& host : hosts)
            EXPECT_EQ(shownOf(host->ask("add-bank V")).messages, Lines{});
        for (auto& host : hosts)
            EXPECT_EQ(host->stop(), 0);
    }
}

// The library holds two banks named "Bank" (a1 and b1). Here, on a full
// disk, the user deletes the first and adds x to the second; another host
// adds y to the first. The next edit here keeps both banks, "Bank" (a1 y)
// and "Bank" (b1 x), and tells that the bank deleted here was changed there.
TEST_F(PresetHostsTest, TwoBanksOfOneNameAreToldApart)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHosts(hosts, 2, uniqueStore(), {"Bank~a: a1", "Bank~b: b1"});
    HostProcess& here = *hosts[0];
    HostProcess& there = *hosts[1];
    EXPECT_EQ(shownOf(here.ask("full delete-bank-row 2")).messages.size(), 1u);
    EXPECT_EQ(shownOf(here.ask("full add-preset-row 2 x")).banks, (Lines{"Bank: b1 x"}));
    EXPECT_EQ(shownOf(there.ask("add-preset-row 2 y")).messages, Lines{});
    ASSERT_EQ(onDisk(), (Lines{"Bank: a1 y", "Bank: b1"}));

    const Shown merged = shownOf(here.ask("add-bank Later"));
    EXPECT_EQ(onDisk(), (Lines{"Bank: a1 y", "Bank: b1 x", "Later:"}));
    EXPECT_EQ(merged.banks, onDisk());
    EXPECT_EQ(merged.messages,
              Lines{"The bank 'Bank', deleted here while this host could not save the library, was changed by "
                    "another host meanwhile. It is kept as 'Bank', as that host changed it."});
    const Shown other = shownOf(there.ask("open"));
    EXPECT_EQ(other.banks, onDisk());
    EXPECT_EQ(other.messages, Lines{});
    for (auto& host : hosts)
        EXPECT_EQ(host->stop(), 0);
}

// The editor's Programs menu, open over the library while other hosts edit
// it through their Presets windows. As it opens it shows the library on
// disk: the bank another host stored, and not the one another deleted, also
// after this host's Presets window read the library again (the menu once
// kept showing what it read as the editor opened). A preset chosen is the
// one the user saw, found by its id in the library as it is then: renamed
// by another host, it is applied as renamed there; deleted with its bank,
// nothing is applied and the user is told, naming it (the menu once applied
// the copy it had read, without a word).
TEST_F(PresetHostsTest, TheProgramsMenuShowsTheLibraryAsItOpensAndAppliesOnlyWhatIsThere)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    extraNodes.push_back(menuNode("menu", "plugin.param-registry", uniqueStore(), false, true, false, true));
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHosts(hosts, 2, uniqueStore(), {"X: x1", "Y: y1", "Z: z1"});
    auto* menu = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString("ui.menu")));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(listTexts(menu, 0), bankRowsOf({"X: x1", "Y: y1", "Z: z1"}));
    // The menu opened, as its button opens it.
    const auto open = [&] {
        EXPECT_EQ(menu->runEvent(CString("read-library")), nullptr);
        deliver();
    };
    // Preset p of the bank in row k of the menu chosen: the name of the
    // program then (the preset applied gives it its name).
    const auto choose = [&](int32_t k, int32_t p) {
        CEventParams chosen;
        chosen.at(CString("list-id")).setInt(menu->getSubListId(0, k));
        chosen.at(CString("index")).setInt(p);
        EXPECT_EQ(menu->runEvent(CString("activate-preset"), chosen), nullptr);
        deliver();
        CString prefix, display;
        splitPresetName(manager->sessionPresetNames.get(manager->currentProgram), prefix, display);
        return display.toUtf8();
    };

    EXPECT_EQ(shownOf(hosts[0]->ask("add-bank N")).messages, Lines{});
    EXPECT_EQ(shownOf(hosts[1]->ask("delete-bank Y")).messages, Lines{});
    ASSERT_EQ(onDisk(), (Lines{"X: x1", "Z: z1", "N:"}));
    ASSERT_EQ(manager->loadBankLibrary(true), nullptr);
    deliver();
    EXPECT_EQ(bankRows(), bankRowsOf(onDisk()));
    open();
    EXPECT_EQ(listTexts(menu, 0), bankRowsOf(onDisk()));

    // z1, renamed there while the menu shows it.
    EXPECT_EQ(listTexts(menu, menu->getSubListId(0, 3)), Lines{"z1"});
    EXPECT_EQ(shownOf(hosts[0]->ask("rename-preset Z z1 zed")).messages, Lines{});
    EXPECT_EQ(choose(3, 0), "zed");
    EXPECT_EQ(menu->pendingGone, nullptr);

    // x1, its bank deleted there while the menu shows it; the host's second
    // program current.
    const std::string program = choose(0, 1);
    ASSERT_NE(program, "zed");
    EXPECT_EQ(listTexts(menu, menu->getSubListId(0, 2)), Lines{"x1"});
    EXPECT_EQ(shownOf(hosts[1]->ask("delete-bank X")).messages, Lines{});
    ASSERT_EQ(onDisk(), (Lines{"Z: zed", "N:"}));
    EXPECT_EQ(choose(2, 0), program);
    CString told;
    ASSERT_TRUE(errorToText(menu->pendingGone, told, false));
    menu->pendingGone = nullptr;
    EXPECT_EQ(told.trim().toUtf8(),
              "The preset 'x1' of the bank 'X' was deleted from the library since the menu showed it (by another "
              "window or host), so nothing was loaded. The menu now shows the library as it is.");
    EXPECT_EQ(listTexts(menu, 0), bankRowsOf(onDisk()));
    for (auto& host : hosts)
        EXPECT_EQ(host->stop(), 0);
}

// ---- random edits ----------------------------------------------------------------------------

// What the test knows of a random run: who made each bank and preset (every
// name is made once) and who deleted it through a command.
struct RunModel {
    std::map<std::string, int> madeBanks;                  // name -> host
    std::map<std::string, std::string> madePresets;        // name -> the bank it was added to
    std::map<std::string, std::set<int>> deletedBanks;     // name -> hosts
    std::map<std::string, std::set<int>> deletedPresets;   // name -> hosts
    std::vector<std::pair<int, std::string>> messages;     // host, text
};

// The bank and preset names a line of the notation holds.
void namesOf(const Lines& banks, std::set<std::string>& bankNames, std::set<std::string>& presetNames)
{
    for (const std::string& line : banks) {
        std::string name;
        std::vector<std::string> presets;
        tmbtest::readBankLine(line, name, presets);
        bankNames.insert(name);
        presetNames.insert(presets.begin(), presets.end());
    }
}

// Whether a message is one the user may be shown in a run, and true: a
// store refused, a file found damaged, an edit of what another host changed
// refused, or what a merge kept, naming what the host holds then (kept) or
// what it or another host deleted (back, kept against a deletion).
std::string falseMessage(const std::string& message, int host, const Shown& after, const RunModel& model)
{
    auto quoted = [&](size_t from) {
        const size_t open = message.find('\'', from);
        const size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
        return close == std::string::npos ? std::string() : message.substr(open + 1, close - open - 1);
    };
    std::set<std::string> banks, presets;
    namesOf(after.banks, banks, presets);
    for (const char* allowed : {"could not be saved", "could not be read whole", "was changed or deleted in the library since"})
        if (message.find(allowed) != std::string::npos)
            return std::string();
    if (message.rfind(kLacks, 0) == 0) {
        // Every bank and preset it names is held.
        for (size_t at = message.find("the bank '"); at != std::string::npos && at < message.find(", held here");
             at = message.find("the bank '", at + 1))
            if (!banks.count(quoted(at)))
                return "names a bank not held";
        for (size_t at = message.find("the preset '"); at != std::string::npos && at < message.find(", held here");
             at = message.find("the preset '", at + 1))
            if (!presets.count(quoted(at)))
                return "names a preset not held";
        return std::string();
    }
    const std::string name = quoted(0);
    const bool isBank = message.rfind("The bank '", 0) == 0;
    const auto& deleted = isBank ? model.deletedBanks : model.deletedPresets;
    const auto by = deleted.find(name);
    if (message.find(", deleted here") != std::string::npos)
        return by != deleted.end() && by->second.count(host) ? std::string() : "not deleted here";
    if (message.find("was deleted by another host") != std::string::npos)
        return by != deleted.end() && (by->second.size() > 1 || !by->second.count(host)) ? std::string()
                                                                                          : "not deleted there";
    return "a message of no kind a run gives";
}

// Three hosts make random edits on one library: banks and presets added and
// deleted, some on a full disk; another program now and then removes the
// file, cuts it short, puts a pipe or a folder in its place or writes back
// an older copy of it. Then the file is left alone, the disks have room and
// every host edits twice more and opens its window: nothing a user made and
// no user deleted is lost, what a user deleted is kept only where a message
// named it, no message is false, and every window shows what is on disk.
// TMB_LIBRARY_SEEDS (a count of seeds from 1) and TMB_LIBRARY_ROUNDS set
// the run's size.
TEST_F(PresetHostsTest, RandomEditsOfThreeHostsLoseNothing)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const char* seedsText = std::getenv("TMB_LIBRARY_SEEDS");
    const char* roundsText = std::getenv("TMB_LIBRARY_ROUNDS");
    const int seeds = seedsText ? std::atoi(seedsText) : 3;
    const int rounds = roundsText ? std::atoi(roundsText) : 80;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random((uint32_t)seed);
        auto pick = [&](size_t n) { return (size_t)std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHosts(hosts, 3, uniqueStore() + "-" + std::to_string(seed), {"K: k1"});
        RunModel model;
        model.madeBanks["K"] = -1;
        model.madePresets["k1"] = "K";
        std::vector<Shown> last(3, Shown{{"K: k1"}, {}});
        std::vector<std::vector<uint8_t>> olderCopies;
        std::string log;
        auto tell = [&](int h, const std::string& step, const Shown& shown) {
            log += "P" + std::to_string(h) + " " + step + " ->";
            for (const std::string& b : shown.banks)
                log += " [" + b + "]";
            log += "\n";
            for (const std::string& m : shown.messages) {
                log += "   told: " + m + "\n";
                model.messages.push_back({h, m});
                const std::string why = falseMessage(m, h, shown, model);
                EXPECT_EQ(why, "") << m << "\n" << log;
            }
        };
        auto ask = [&](int h, const std::string& step) {
            const std::string answer = hosts[(size_t)h]->ask(step);
            EXPECT_EQ(answer.find("(the bank list shows other rows)"), std::string::npos) << answer;
            const Shown shown = shownOf(answer);
            tell(h, step, shown);
            last[(size_t)h] = shown;
            return shown;
        };
        auto refused = [](const Shown& shown) {
            for (const std::string& m : shown.messages)
                if (m.find("was changed or deleted in the library since") != std::string::npos)
                    return true;
            return false;
        };
        enum class Stands { file, pipe, folder } stands = Stands::file;
        for (int round = 0; round < rounds; ++round) {
            const std::string made = std::to_string(round);
            if (pick(6) == 0) {
                // Another program.
                std::error_code ec;
                const size_t what = pick(5);
                const bool isFile = stands == Stands::file && std::filesystem::is_regular_file(path, ec);
                if (stands != Stands::file) {
                    std::filesystem::remove_all(path, ec);
                    stands = Stands::file;
                    log += "outside: the pipe or folder removed\n";
                } else if (what == 0) {
                    std::filesystem::remove(path, ec);
                    log += "outside: removed\n";
                } else if (what == 1 && isFile) {
                    std::vector<uint8_t> bytes = tmbtest::readFileBytes(path);
                    bytes.resize(bytes.size() / 2);
                    tmbtest::writeFileBytes(path, bytes);
                    log += "outside: cut in half\n";
                } else if (what == 2) {
                    std::filesystem::remove(path, ec);
                    ::mkfifo(path.c_str(), 0644);
                    stands = Stands::pipe;
                    log += "outside: a pipe\n";
                } else if (what == 3) {
                    std::filesystem::remove(path, ec);
                    std::filesystem::create_directory(path, ec);
                    stands = Stands::folder;
                    log += "outside: a folder\n";
                } else if (!olderCopies.empty()) {
                    tmbtest::writeFileBytes(path, olderCopies[pick(olderCopies.size())]);
                    log += "outside: an older copy written back\n";
                }
                continue;
            }
            if (stands == Stands::file && std::filesystem::is_regular_file(path) && pick(4) == 0)
                olderCopies.push_back(tmbtest::readFileBytes(path));
            const int h = (int)pick(3);
            const std::string full = pick(4) == 0 ? "full " : "";
            std::set<std::string> banks, presets;
            namesOf(last[(size_t)h].banks, banks, presets);
            const std::vector<std::string> bankList(banks.begin(), banks.end());
            switch (pick(5)) {
            case 0:
            case 1: {
                const std::string name = "b" + made;
                ask(h, full + "add-bank " + name);
                model.madeBanks[name] = h;
                break;
            }
            case 2: {
                if (bankList.empty())
                    break;
                const std::string bank = bankList[pick(bankList.size())];
                const std::string name = "p" + made;
                const Shown shown = ask(h, full + "add-preset " + bank + " " + name);
                if (!refused(shown))
                    model.madePresets[name] = bank;
                break;
            }
            case 3: {
                if (bankList.empty())
                    break;
                const std::string bank = bankList[pick(bankList.size())];
                const Shown shown = ask(h, full + "delete-bank " + bank);
                if (!refused(shown))
                    model.deletedBanks[bank].insert(h);
                break;
            }
            case 4: {
                std::vector<std::pair<std::string, std::string>> choices;
                for (const std::string& line : last[(size_t)h].banks) {
                    std::string name;
                    std::vector<std::string> words;
                    tmbtest::readBankLine(line, name, words);
                    for (const std::string& w : words)
                        choices.push_back({name, w});
                }
                if (choices.empty())
                    break;
                const auto& [bank, preset] = choices[pick(choices.size())];
                const Shown shown = ask(h, full + "delete-preset " + bank + " " + preset);
                if (!refused(shown))
                    model.deletedPresets[preset].insert(h);
                break;
            }
            }
        }
        // The file alone, room on every disk: two edits of each host, and
        // each window opened again.
        std::error_code ec;
        if (stands != Stands::file)
            std::filesystem::remove_all(path, ec);
        for (int pass = 0; pass < 2; ++pass)
            for (int h = 0; h < 3; ++h) {
                const std::string name = "last" + std::to_string(pass) + std::to_string(h);
                ask(h, "add-bank " + name);
                model.madeBanks[name] = h;
            }
        const Lines disk = onDisk();
        for (int h = 0; h < 3; ++h)
            EXPECT_EQ(ask(h, "open").banks, disk) << "P" << h << "\n" << log;
        std::set<std::string> banks, presets;
        namesOf(disk, banks, presets);
        auto named = [&](const std::string& name) {
            for (const auto& [h, m] : model.messages)
                if (m.find("'" + name + "'") != std::string::npos)
                    return true;
            return false;
        };
        for (const auto& [name, maker] : model.madeBanks) {
            const bool deleted = model.deletedBanks.count(name) > 0;
            EXPECT_TRUE(deleted || banks.count(name)) << "the bank " << name << " of P" << maker << " is lost\n" << log;
            EXPECT_TRUE(!deleted || !banks.count(name) || named(name))
                << "the bank " << name << " is back untold\n" << log;
        }
        for (const auto& [name, bank] : model.madePresets) {
            const bool deleted = model.deletedPresets.count(name) > 0;
            EXPECT_TRUE(deleted || model.deletedBanks.count(bank) || presets.count(name))
                << "the preset " << name << " is lost\n" << log;
            EXPECT_TRUE(!deleted || !presets.count(name) || named(name))
                << "the preset " << name << " is back untold\n" << log;
        }
        for (auto& host : hosts)
            EXPECT_EQ(host->stop(), 0);
        if (HasFailure())
            break;
    }
}

} // namespace
