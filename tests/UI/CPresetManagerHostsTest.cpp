// Several hosts on one bank library, each a process of its own with its
// Presets window, driven through the window's commands; a disk that fills in
// one of them, and another program that removes, cuts or replaces the file.
// What a user made is never lost, what a user deleted comes back only with a
// message naming it, and every window shows what is on disk.

#include "PresetManagerFixture.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <functional>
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
    Lines contents; // "name=hash" per preset: the hash of its settings (its record without its name)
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
    // The parts may be empty: split drops none but a last empty one.
    Lines parts;
    size_t from = 0;
    for (size_t at = answer.find(kPartSep); ; at = answer.find(kPartSep, from)) {
        parts.push_back(answer.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    Shown shown;
    shown.banks = split(parts[0], kBankSep);
    shown.messages = split(parts.size() > 1 ? parts[1] : std::string(), kMessageSep);
    shown.contents = split(parts.size() > 2 ? parts[2] : std::string(), kBankSep);
    return shown;
}

// A name as one word of the notation: a space (in a name a merge gave,
// "p (2)") as '_' (the test's own names hold none); a step's words are read
// back so.
std::string wordOf(std::string name)
{
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// The name a word of the notation stands for.
std::string nameOf(std::string word)
{
    std::replace(word.begin(), word.end(), '_', ' ');
    return word;
}

// The hash of a preset's settings: its record without its name.
std::string contentOf(const CAudioPreset& preset)
{
    CAudioPreset unnamed;
    unnamed.assign(preset);
    unnamed.name = CString();
    const std::vector<uint8_t> record = presetRecord(unnamed);
    return std::to_string(tmbtest::fnv1a64(record.data(), record.size()));
}

class PresetHostsTest : public PresetManagerTest {
protected:
    // In a host's process: runs one step on its window and gives what the
    // window shows after it. A step is "full STEP" (with a full disk),
    // "add-bank NAME", "delete-bank NAME", "delete-bank-row ROW",
    // "delete-banks COUNT" (the first COUNT banks of the library, one by
    // one), "rename-bank NAME NEW", "add-preset BANK NAME", "add-preset-row
    // ROW NAME", "delete-preset BANK NAME", "rename-preset BANK NAME NEW",
    // "replace-preset BANK NAME N" (with the settings of the session's
    // program N), "open" (the window closed and opened again),
    // "open-item NAME" (opened on another item) or "show".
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
        for (std::string* name : {&a, &b, &c})
            *name = nameOf(*name);
        // Selects the preset of that name in the bank of that row; false
        // when the bank holds none.
        auto selectPresetNamed = [&](int32_t row, const std::string& name) {
            if (row < kFixedBankRows)
                return false;
            selectBank(row);
            deliver(); // the preset list shows the bank's presets
            const Lines presets = presetRows();
            const auto found = std::find(presets.begin(), presets.end(), name);
            if (found == presets.end())
                return false;
            selectPreset((int32_t)(found - presets.begin()));
            return true;
        };
        // The text typed in a selected row before a rename.
        auto type = [](CTextView* list, int32_t row, const std::string& text) {
            const_cast<CString&>(list->wrapper->getParagraph(row).text) = CString::fromUtf8(text);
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
        } else if (verb == "delete-banks") {
            for (int n = std::atoi(a.c_str()); n > 0 && bankRows().size() > (size_t)kFixedBankRows; --n) {
                selectBank(kFixedBankRows);
                logAndDropError(run("bank-delete"));
            }
        } else if (verb == "rename-bank") {
            const int32_t row = rowOf(a);
            if (row >= kFixedBankRows) {
                selectBank(row);
                type(manager->bankList, row, b);
                logAndDropError(run("bank-rename"));
            }
        } else if (verb == "delete-preset") {
            if (selectPresetNamed(rowOf(a), b))
                logAndDropError(run("preset-delete"));
        } else if (verb == "rename-preset") {
            if (selectPresetNamed(rowOf(a), b)) {
                type(manager->presetList, manager->presetList->wrapper->selectedParagraph, c);
                logAndDropError(run("preset-rename"));
            }
        } else if (verb == "replace-preset") {
            // The live settings first: the session's program of that number.
            auto* registry = find<CAudioParamRegistry>("param-registry");
            registry->setCurrentProgram(std::atoi(c.c_str()) % registry->getProgramCount(), nullptr);
            deliver();
            if (selectPresetNamed(rowOf(a), b))
                logAndDropError(run("preset-replace", {}));
        } else if (verb == "open") {
            loadManager(false, item);
        } else if (verb == "open-item") {
            item = a;
            path = appData.itemPath(localData, item);
            loadManager(false, item);
        } else if (verb == "open-menu") {
            // The editor's Programs menu opened, as its button opens it: the
            // banks and presets it lists then, and what it told.
            auto* menu = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString("ui.menu")));
            if (!menu)
                return "(no menu)";
            logAndDropError(menu->runEvent(CString("read-library")));
            deliver();
            const Lines rows = listTexts(menu, 0);
            std::string answer;
            for (size_t k = kFixedBankRows; k < rows.size(); ++k) {
                answer += (k > kFixedBankRows ? std::string(1, kBankSep) : std::string()) + wordOf(rows[k]) + ":";
                for (const std::string& preset : listTexts(menu, menu->getSubListId(0, (int32_t)k)))
                    answer += " " + wordOf(preset);
            }
            answer += kPartSep;
            const Lines shown = takeMessages();
            for (size_t i = 0; i < shown.size(); ++i)
                answer += (i ? std::string(1, kMessageSep) : std::string()) + shown[i];
            return answer + kPartSep;
        }
        full.reset();
        std::string answer;
        for (int32_t i = 0; i < manager->sharedBanks.getCount(); ++i) {
            const CAudioPresetBank& bank = *manager->sharedBanks[i];
            answer += (i ? std::string(1, kBankSep) : std::string()) + wordOf(bank.name.toUtf8()) + ":";
            for (int32_t k = 0; k < bank.getPresetCount(); ++k) {
                CString prefix, display;
                splitPresetName(bank.getPreset(k)->name, prefix, display);
                answer += " " + wordOf(display.toUtf8());
            }
        }
        // The rows the bank list shows are the library's.
        if (bankRows() != bankRowsOf(split(answer, kBankSep)))
            answer += "(the bank list shows other rows)";
        answer += kPartSep;
        const Lines shown = takeMessages();
        for (size_t i = 0; i < shown.size(); ++i)
            answer += (i ? std::string(1, kMessageSep) : std::string()) + shown[i];
        answer += kPartSep;
        bool first = true;
        for (int32_t i = 0; i < manager->sharedBanks.getCount(); ++i)
            for (int32_t k = 0; k < manager->sharedBanks[i]->getPresetCount(); ++k) {
                const CAudioPreset& preset = *manager->sharedBanks[i]->getPreset(k);
                CString prefix, display;
                splitPresetName(preset.name, prefix, display);
                answer += (first ? std::string() : std::string(1, kBankSep)) + wordOf(display.toUtf8()) + "=" +
                          contentOf(preset);
                first = false;
            }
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

    // Starts n hosts on a library item of that name that this process
    // makes through its window's commands (each bank and preset added, as a
    // user adds them), each with the window loaded then.
    void startHostsMaking(std::vector<std::unique_ptr<HostProcess>>& hosts, int n, const std::string& name,
                          const Lines& library)
    {
        item = name;
        path = appData.itemPath(localData, item);
        std::filesystem::remove(path);
        loadManager(false, item);
        make(library);
        for (int i = 0; i < n; ++i) {
            hosts.push_back(std::make_unique<HostProcess>());
            ASSERT_TRUE(hosts.back()->start([this](const std::string& step) { return serve(step); }));
        }
    }
    // Adds the banks and presets of the lines through this process's window.
    void make(const Lines& library)
    {
        for (const std::string& line : library) {
            std::string bank;
            std::vector<std::string> presets;
            tmbtest::readBankLine(line, bank, presets);
            serve("add-bank " + bank);
            for (const std::string& preset : presets)
                serve("add-preset " + bank + " " + preset);
        }
        ASSERT_EQ(onDisk(), library);
    }

    // The payload of the library's file, and its stamps read apart.
    std::vector<uint8_t> payloadOnDisk() { return sectionPayload(tmbtest::readFileBytes(path), "alst"); }
    tmbtest::StoredLibrary stampsOnDisk() { return tmbtest::readStoredLibrary(payloadOnDisk()); }
    // The library's file written again by another program or an earlier
    // version of the plug-in, which keeps the banks' records (edit: what
    // that program changed of them) and nothing after them.
    using Banks = std::vector<std::unique_ptr<CAudioPresetBank>>;
    void rewriteWithoutIds(const std::function<void(Banks&)>& edit = nullptr)
    {
        Banks banks = storedBanks(item);
        if (edit)
            edit(banks);
        CMemoryWriteBuffer buffer;
        ASSERT_EQ(buffer.writeInt32((int32_t)banks.size()), nullptr);
        for (const auto& bank : banks)
            ASSERT_EQ(bank->save(buffer), nullptr);
        CByteBlock payload;
        buffer.takeData(payload, false);
        tmbtest::writeFileBytes(path, sectionOf("alst", std::vector<uint8_t>(payload.getData(),
                                                                             payload.getData() + payload.getSize())));
    }

    // Two hosts of "X: x1", "B:", "C:": P0's edit is not stored (a folder
    // stands at the library's name); the folder goes, P1 renames B to R and
    // stores, and the file is written again without ids.
    void renameWhileP0CannotStore(std::vector<std::unique_ptr<HostProcess>>& hosts, const std::string& p0Edit)
    {
        startHostsMaking(hosts, 2, uniqueStore(), {"X: x1", "B:", "C:"});
        std::filesystem::rename(path, path + ".aside");
        std::filesystem::create_directory(path);
        ASSERT_EQ(shownOf(hosts[0]->ask(p0Edit)).messages.size(), 1u); // not stored
        std::filesystem::remove(path);
        ASSERT_EQ(shownOf(hosts[1]->ask("rename-bank B R")).messages, Lines{});
        rewriteWithoutIds();
    }

    // The library's file as the previous release of the plug-in stores it:
    // the banks, then the one block of stamps it reads (each bank's and
    // preset's id, revision and the hash of its whole record; the
    // tombstones' id, revision, hash of the whole record deleted and
    // deleter) and nothing after it. ids: per bank its id and each of its
    // presets'; a piece whose record is not the one stored under its id
    // takes one revision more, as that release counts them.
    void writeAsThePreviousRelease(const Banks& banks, const std::vector<std::vector<uint64_t>>& ids,
                                   const std::vector<tmbtest::NotationTombstone>& tombstones)
    {
        const tmbtest::StoredLibrary before = stampsOnDisk();
        std::map<uint64_t, std::pair<uint64_t, uint64_t>> known; // id: revision, whole record's hash
        for (size_t b = 0; b < before.banks.size(); ++b) {
            known[before.banks[b].id] = {before.banks[b].revision, before.bankRecords[b]};
            for (const tmbtest::NotationStamp& preset : before.presets[b])
                known[preset.id] = {preset.revision, preset.hash};
        }
        std::vector<uint8_t> block{'L', 'I', 'D', 'S'};
        auto put = [&](uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                block.push_back((uint8_t)(v >> (8 * i)));
        };
        auto hashOf = [](const auto& record) {
            CMemoryWriteBuffer buffer;
            EXPECT_EQ(record.save(buffer), nullptr);
            CByteBlock bytes;
            buffer.takeData(bytes, false);
            return tmbtest::recordHash(bytes.getData(), (size_t)bytes.getSize());
        };
        auto stamp = [&](uint64_t id, uint64_t hash) {
            const auto found = known.find(id);
            put(id, 8);
            put(found == known.end() ? 1 : found->second.first + (found->second.second != hash), 8);
            put(hash, 8);
        };
        put(1, 4);
        put(banks.size(), 4);
        CMemoryWriteBuffer records;
        ASSERT_EQ(records.writeInt32((int32_t)banks.size()), nullptr);
        for (size_t b = 0; b < banks.size(); ++b) {
            ASSERT_EQ(banks[b]->save(records), nullptr);
            stamp(ids[b][0], hashOf(*banks[b]));
            put((uint64_t)banks[b]->getPresetCount(), 4);
            for (int32_t p = 0; p < banks[b]->getPresetCount(); ++p)
                stamp(ids[b][(size_t)p + 1], hashOf(*banks[b]->getPreset(p)));
        }
        put(tombstones.size(), 4);
        for (const tmbtest::NotationTombstone& t : tombstones) {
            put(t.stamp.id, 8);
            put(t.stamp.revision, 8);
            put(t.record ? t.record : t.stamp.hash, 8);
            put(t.deleter, 8);
        }
        put(tmbtest::recordHash(block.data(), block.size()), 8);
        CByteBlock payload;
        records.takeData(payload, false);
        std::vector<uint8_t> bytes(payload.getData(), payload.getData() + payload.getSize());
        bytes.insert(bytes.end(), block.begin(), block.end());
        tmbtest::writeFileBytes(path, sectionOf("alst", bytes));
    }

    // The library's file with its stamps as the test changed them (as
    // another host of this version stores them).
    void writeStamps(const tmbtest::StoredLibrary& stored)
    {
        std::vector<uint8_t> payload = payloadOnDisk();
        payload.resize(stored.banksSize);
        const std::vector<uint8_t> block = tmbtest::idBlockOf(stored);
        payload.insert(payload.end(), block.begin(), block.end());
        tmbtest::writeFileBytes(path, sectionOf("alst", payload));
    }

    // Each host's window opened again shows the library on disk and tells
    // nothing; then each host ends.
    void expectEveryWindowShowsTheDisk(std::vector<std::unique_ptr<HostProcess>>& hosts)
    {
        const Lines disk = onDisk();
        for (auto& host : hosts) {
            const Shown opened = shownOf(host->ask("open"));
            EXPECT_EQ(opened.banks, disk);
            EXPECT_EQ(opened.messages, Lines{});
        }
        for (auto& host : hosts)
            EXPECT_EQ(host->stop(), 0);
    }

    // The settings of every preset on disk (see contentOf).
    std::set<std::string> contentsOnDisk()
    {
        std::set<std::string> out;
        for (const auto& bank : storedBanks(item))
            for (int32_t k = 0; k < bank->getPresetCount(); ++k)
                out.insert(contentOf(*bank->getPreset(k)));
        return out;
    }

    // The library on disk in the notation's lines (bank and preset names).
    Lines onDisk()
    {
        Lines out;
        for (const auto& bank : storedBanks(item)) {
            std::string line = wordOf(bank->name.toUtf8()) + ":";
            for (int32_t k = 0; k < bank->getPresetCount(); ++k) {
                CString prefix, display;
                splitPresetName(bank->getPreset(k)->name, prefix, display);
                line += " " + wordOf(display.toUtf8());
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
const std::string kLacks = "The library on disk lacks ";
// The notice of an edit called off: the preset the list showed is not so in
// the library any more.
std::string presetGone(const std::string& preset)
{
    return "The preset '" + preset + "' was changed or deleted in the library since the list showed it (by another "
           "window or host), so nothing was changed. The lists now show the library as it is.";
}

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
                              ", held here, and holds no record of a deletion: whoever wrote it last had not seen "
                              "them (the library's file was removed or replaced meanwhile, or an earlier version of "
                              "the plug-in stored it). What it lacks is kept."};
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
        expectEveryWindowShowsTheDisk(hosts);
    }
}

// P0 adds a preset to bank X and renames y1 on a full disk (held, told); P1
// deletes X. With room again, P0's next edit keeps X with its preset and
// tells its user that another host had deleted it; P1's user is told, at
// the next read or edit, that X is back, and only once: also where that
// edit is of y1, which P0 renamed, and is called off (P1 then takes the
// library as the file holds it, and no later read merges it again).
TEST_F(PresetHostsTest, ABankDeletedInOneHostAndChangedInAHeldOneIsKeptAndBothAreTold)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const std::string back = "The bank 'X', deleted here, had been changed by another host that had not seen the "
                             "deletion (that host could not save the library at the time, or the library's file was "
                             "removed or replaced meanwhile). That host kept it: it is back as 'X'.";
    const std::string gone = presetGone("y1");
    const std::pair<const char*, Lines> cases[] = {
        {"open", {back}},
        {"add-bank W", {back}},
        {"rename-preset Y y1 n", {back, gone}},
    };
    int run = 0;
    for (const auto& [p1Next, told] : cases) {
        SCOPED_TRACE(p1Next);
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHosts(hosts, 2, uniqueStore() + "-" + std::to_string(run++), {"X: x1", "Y: y1"});
        HostProcess& p0 = *hosts[0];
        HostProcess& p1 = *hosts[1];
        const Shown failed = shownOf(p0.ask("full add-preset X mine"));
        ASSERT_EQ(failed.messages.size(), 1u);
        EXPECT_NE(failed.messages[0].find(kStoreFailed), std::string::npos);
        ASSERT_EQ(shownOf(p0.ask("full rename-preset Y y1 m")).messages.size(), 1u);
        EXPECT_EQ(shownOf(p1.ask("delete-bank X")).messages, Lines{});
        ASSERT_EQ(onDisk(), (Lines{"Y: y1"}));

        const Shown merged = shownOf(p0.ask("add-bank Z"));
        EXPECT_EQ(onDisk(), (Lines{"X: x1 mine", "Y: m", "Z:"}));
        EXPECT_EQ(merged.banks, onDisk());
        EXPECT_EQ(merged.messages,
                  Lines{"The bank 'X', changed here while this host could not save the library, was deleted by "
                        "another host meanwhile. It is kept as 'X', as changed here."});
        const Shown next = shownOf(p1.ask(p1Next));
        EXPECT_EQ(next.messages, told);
        EXPECT_EQ(next.banks, onDisk());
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

// ---- a library written without ids, and versions made apart ------------------------------

// P0 and P1 hold a library with ids (X: x1, Y: y1). Another program, or an
// earlier version of the plug-in, writes the same two banks back without
// ids, byte for byte the same records. Then P1 deletes Y while P0, which
// read the library before the rewrite, adds a preset to X; or both add a
// bank. No bank is doubled, nothing deleted comes back, nothing is told,
// and the ids every host knew stay in the file.
TEST_F(PresetHostsTest, ALibraryRewrittenWithoutIdsKeepsTheIdsAndDoublesNothing)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    struct Case {
        const char* what;
        const char* p1;
        const char* p0;
        Lines after;
    };
    const Case cases[] = {
        {"a deletion there, a preset added here", "delete-bank Y", "add-preset X p0", {"X: x1 p0"}},
        {"a bank added on each side", "add-bank A", "add-bank B", {"X: x1", "Y: y1", "A:", "B:"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHostsMaking(hosts, 2, uniqueStore() + "-" + std::to_string(++n), {"X: x1", "Y: y1"});
        const std::vector<uint64_t> ids = stampsOnDisk().bankIds();
        ASSERT_EQ(ids.size(), 2u);
        rewriteWithoutIds();
        EXPECT_EQ(shownOf(hosts[1]->ask(c.p1)).messages, Lines{});
        EXPECT_EQ(shownOf(hosts[0]->ask(c.p0)).messages, Lines{});
        EXPECT_EQ(onDisk(), c.after);
        // The file holds the ids the hosts knew.
        const tmbtest::StoredLibrary stored = stampsOnDisk();
        ASSERT_TRUE(stored.idsWhole);
        EXPECT_EQ(stored.banks[0].id, ids[0]);
        expectEveryWindowShowsTheDisk(hosts);
    }
}

// Two hosts of this version hold a library with ids; an earlier version
// stores its edit of it (no ids: a bank added, a preset added to X, the
// preset of Y renamed); a third host, started after that and knowing no
// ids, stores its own edit, ids made up. Then the first two edit: every
// bank and preset stays once, nothing is told, and every window shows the
// file.
TEST_F(PresetHostsTest, TheEarlierVersionsStoreBetweenHostsOfThisVersionDoublesNothing)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    // The third host is forked before the library is made: it knows none.
    hosts.push_back(std::make_unique<HostProcess>());
    ASSERT_TRUE(hosts.back()->start([this](const std::string& step) { return serve(step); }));
    startHostsMaking(hosts, 2, uniqueStore(), {"X: x1", "Y: y1"});
    HostProcess& late = *hosts[0];
    HostProcess& p0 = *hosts[1];
    HostProcess& p1 = *hosts[2];
    // The earlier version's edit: a preset added to X, Y's preset renamed,
    // a bank added.
    rewriteWithoutIds([&](Banks& banks) {
        banks[0]->addPreset()->name = CString::fromUtf8(regId() + ":e1");
        banks[1]->getPreset(0)->name = CString::fromUtf8(regId() + ":renamed");
        banks.push_back(std::make_unique<CAudioPresetBank>());
        banks.back()->name = CString("E");
        banks.back()->addPreset()->name = CString::fromUtf8(regId() + ":e2");
    });
    // Its window opened on the library the earlier version stored.
    const std::string opened = late.ask("open-item " + item);
    EXPECT_EQ(shownOf(opened).banks, (Lines{"X: x1 e1", "Y: renamed", "E: e2"}));
    EXPECT_EQ(shownOf(late.ask("add-bank L")).messages, Lines{});
    EXPECT_EQ(shownOf(p0.ask("add-preset X p0")).messages, Lines{});
    EXPECT_EQ(shownOf(p1.ask("add-bank P")).messages, Lines{});
    const Lines all{"X: x1 e1 p0", "Y: renamed", "E: e2", "L:", "P:"};
    EXPECT_EQ(onDisk(), all);
    expectEveryWindowShowsTheDisk(hosts);
}

// Two hosts of this version hold a library with ids; a host of the
// previous release stores its edit of it (a preset added to X, Y's preset
// renamed, bank Z deleted), keeping the ids it read but not what the
// versions were made from. Then both hosts edit: every bank and preset
// stays once under the ids it had, Z stays deleted, nothing is told, every
// window shows the file, and the file holds the versions' descents again.
TEST_F(PresetHostsTest, ThePreviousReleasesStoreBetweenHostsOfThisVersionKeepsTheIds)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHostsMaking(hosts, 2, uniqueStore(), {"X: x1", "Y: y1", "Z: z1"});
    HostProcess& p0 = *hosts[0];
    HostProcess& p1 = *hosts[1];
    const tmbtest::StoredLibrary before = stampsOnDisk();
    ASSERT_TRUE(before.idsWhole);
    Banks banks = storedBanks(item);
    banks[0]->addPreset()->name = CString::fromUtf8(regId() + ":e1");
    banks[1]->getPreset(0)->name = CString::fromUtf8(regId() + ":renamed");
    tmbtest::NotationTombstone goneZ{before.banks[2], 0x77, 0, before.bankRecords[2]};
    banks.pop_back();
    const uint64_t e1 = 0x5eed5eed5eedull;
    writeAsThePreviousRelease(banks,
                              {{before.banks[0].id, before.presets[0][0].id, e1},
                               {before.banks[1].id, before.presets[1][0].id}},
                              {goneZ});
    ASSERT_FALSE(stampsOnDisk().idsWhole);
    ASSERT_TRUE(stampsOnDisk().firstWhole);

    EXPECT_EQ(shownOf(p0.ask("add-preset X p0")).messages, Lines{});
    EXPECT_EQ(shownOf(p1.ask("add-bank P")).messages, Lines{});
    EXPECT_EQ(onDisk(), (Lines{"X: x1 e1 p0", "Y: renamed", "P:"}));
    const tmbtest::StoredLibrary after = stampsOnDisk();
    ASSERT_TRUE(after.idsWhole);
    ASSERT_EQ(after.banks.size(), 3u);
    EXPECT_EQ(after.banks[0].id, before.banks[0].id);
    EXPECT_EQ(after.banks[1].id, before.banks[1].id);
    ASSERT_EQ(after.presets[0].size(), 3u);
    EXPECT_EQ(after.presets[0][0].id, before.presets[0][0].id);
    EXPECT_EQ(after.presets[0][1].id, e1);
    EXPECT_EQ(after.presets[1][0].id, before.presets[1][0].id);
    // The renamed preset's version was made from the one the hosts knew.
    ASSERT_FALSE(after.presets[1][0].ancestors.empty());
    EXPECT_EQ(after.presets[1][0].ancestors[0].second, before.presets[1][0].hash);
    expectEveryWindowShowsTheDisk(hosts);
}

// Host A changes preset p three times, each stored; the library's file is
// removed; host B, whose view is from before those changes, changes p once
// and stores into the empty place. Both versions are kept (each the version
// changed from the one before A's changes), and each user is told once,
// naming both. The same with a bank renamed: one name is kept, the later
// host's, in every host, and both users are told; a bank whose presets
// only A changed takes B's name without a word. The settings A gave stay in
// every case; B giving p the settings it held already changes nothing.
TEST_F(PresetHostsTest, AChangeByAHostWithAnOlderViewAfterARemovalIsKeptAndTold)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const std::string apart = " was changed by another host that had not seen the version of it held here (that "
                              "host could not save the library at the time, or the library's file was removed "
                              "or replaced meanwhile). Both are kept: the version held here as '";
    const std::string renamed = " that had not seen the name it has here ('";
    struct Case {
        const char* what;
        std::vector<std::string> a; // A's steps, each stored
        std::string b;              // B's, after the removal
        Lines after;
        Lines toldA, toldB;
    };
    const Case cases[] = {
        {"a preset renamed", {"rename-preset X p p1", "rename-preset X p1 p2", "rename-preset X p2 p3"},
         "rename-preset X p q", {"X: p3 q", "A:", "B:"},
         {"The preset 'p3' of the bank 'X'" + apart + "p3', the other host's as 'q'."},
         {"The preset 'q' of the bank 'X'" + apart + "q', the other host's as 'p3'."}},
        {"a preset's settings replaced", {"replace-preset X p 1", "replace-preset X p 2", "replace-preset X p 3"},
         "replace-preset X p 4", {"X: p p_(2)", "A:", "B:"},
         {"The preset 'p' of the bank 'X'" + apart + "p', the other host's as 'p (2)'."},
         {"The preset 'p' of the bank 'X'" + apart + "p (2)', the other host's as 'p'."}},
        // B gives p the settings it held before A's replacement (those of
        // program 0, with which it was made): no change, A's settings stay.
        {"a preset's settings replaced, given the ones it had there", {"replace-preset X p 1"},
         "replace-preset X p 0", {"X: p", "A:", "B:"}, {}, {}},
        {"a bank renamed", {"rename-bank X X1", "rename-bank X1 X2", "rename-bank X2 X3"}, "rename-bank X R",
         {"X3: p", "A:", "B:"},
         {"The bank 'X3' was renamed by another host ('R')" + renamed +
          "X3') (that host could not save the library at the time, or the library's file was removed or replaced "
          "meanwhile). It keeps the name 'X3', in every host."},
         {"The bank 'R' was renamed by another host ('X3')" + renamed +
          "R') (that host could not save the library at the time, or the library's file was removed or replaced "
          "meanwhile). It keeps the name 'X3', in every host."}},
        {"a bank renamed, its presets changed there", {"add-preset X a1", "add-preset X a2"}, "rename-bank X R",
         {"R: p a1 a2", "A:", "B:"},
         {kLacks + "the preset 'a1' of the bank 'R' and the preset 'a2' of the bank 'R', held here, and holds no "
                   "record of a deletion: whoever wrote it last had not seen them (the library's file was removed "
                   "or replaced meanwhile, or an earlier version of the plug-in stored it). What it lacks is kept."},
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHostsMaking(hosts, 2, uniqueStore() + "-" + std::to_string(++n), {"X: p"});
        HostProcess& a = *hosts[0];
        HostProcess& b = *hosts[1];
        Shown lastA;
        for (const std::string& step : c.a) {
            lastA = shownOf(a.ask(step));
            EXPECT_EQ(lastA.messages, Lines{}) << step;
        }
        std::filesystem::remove(path);
        EXPECT_EQ(shownOf(b.ask(c.b)).messages, Lines{});
        const Shown firstA = shownOf(a.ask("add-bank A"));
        const Shown firstB = shownOf(b.ask("add-bank B"));
        EXPECT_EQ(onDisk(), c.after);
        EXPECT_EQ(firstA.messages, c.toldA);
        EXPECT_EQ(firstB.messages, c.toldB);
        // The settings A's edits gave stay, under one name or another.
        const std::set<std::string> contents = contentsOnDisk();
        for (const std::string& shown : lastA.contents)
            EXPECT_TRUE(contents.count(shown.substr(shown.rfind('=') + 1))) << shown;
        expectEveryWindowShowsTheDisk(hosts);
    }
}

// P0 fails to store (a folder stands at the library's name); the folder goes
// and P1 renames B to R and stores; the file is written again without ids.
// P0's next edit cannot pair R with the B it knew (other names, alike
// contents): it keeps B and says so, naming it, rather than take B for a
// bank added here and hold both untold. Once P1 stores again, one bank is
// left of the two.
TEST_F(PresetHostsTest, ABankTheFileLacksAfterAFailedStoreIsToldAsKept)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    ASSERT_NO_FATAL_FAILURE(renameWhileP0CannotStore(hosts, "add-bank F"));
    const Shown after = shownOf(hosts[0]->ask("add-bank A"));
    EXPECT_EQ(after.messages,
              (Lines{kLacks + "the bank 'B', held here, and holds no record of a deletion: whoever wrote it last had "
                              "not seen them (the library's file was removed or replaced meanwhile, or an earlier "
                              "version of the plug-in stored it). What it lacks is kept."}));
    EXPECT_EQ(after.banks, onDisk());
    // P1's edit takes the B P0 kept for the version before its rename: one
    // bank, R, in every host.
    EXPECT_EQ(shownOf(hosts[1]->ask("add-bank D")).messages, Lines{});
    EXPECT_EQ(shownOf(hosts[0]->ask("add-bank E")).messages, Lines{});
    EXPECT_EQ(onDisk(), (Lines{"X: x1", "R:", "C:", "F:", "A:", "D:", "E:"}));
    expectEveryWindowShowsTheDisk(hosts);
}

// P0's edits are not stored, once or twice (a folder stands at the
// library's name); the folder goes, P1 gives x1 other settings and stores,
// and the file is written again without ids. P0's next edit still merges
// against the library its held edits were made to: it takes the x1 of the
// file for P1's version of the x1 it knew, one preset with P1's settings,
// and nothing is told.
TEST_F(PresetHostsTest, APresetChangedInAFileWrittenWithoutIdsAfterFailedStoresIsTakenOnce)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    for (const int failures : {1, 2}) {
        SCOPED_TRACE(std::to_string(failures) + " edits not stored");
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHostsMaking(hosts, 2, uniqueStore() + "-" + std::to_string(failures), {"X: x1", "B:"});
        std::filesystem::rename(path, path + ".aside");
        std::filesystem::create_directory(path);
        Lines after{"X: x1", "B:"};
        for (int i = 0; i < failures; ++i) {
            const std::string bank = "F" + std::to_string(i);
            // Not stored (the second also tells that the file does not read).
            const Lines told = shownOf(hosts[0]->ask("add-bank " + bank)).messages;
            ASSERT_FALSE(told.empty());
            ASSERT_NE(told.back().find(kStoreFailed), std::string::npos) << told.back();
            after.push_back(bank + ":");
        }
        std::filesystem::remove(path);
        const Shown changed = shownOf(hosts[1]->ask("replace-preset X x1 5"));
        ASSERT_EQ(changed.messages, Lines{});
        ASSERT_EQ(changed.contents.size(), 1u);
        rewriteWithoutIds();
        const Shown merged = shownOf(hosts[0]->ask("add-bank A"));
        EXPECT_EQ(merged.messages, Lines{});
        after.push_back("A:");
        EXPECT_EQ(merged.banks, after);
        EXPECT_EQ(onDisk(), after);
        EXPECT_EQ(shownOf(hosts[1]->ask("add-bank D")).messages, Lines{});
        after.push_back("D:");
        EXPECT_EQ(onDisk(), after);
        EXPECT_EQ(contentsOnDisk(),
                  std::set<std::string>{changed.contents[0].substr(changed.contents[0].rfind('=') + 1)});
        expectEveryWindowShowsTheDisk(hosts);
    }
}

// P0's edit is not stored (a full disk); another program writes the file
// again without ids, with x1 renamed y1 and a bank E added. P0's deletion
// of x1 is called off (the list showed x1): nothing is written, and its
// lists show the file's E and y1 taken into the library it holds. The file
// is then removed, or the copy from before the rewrite is written back:
// P0's next edit keeps what its lists showed, E too, which no other host
// ever held.
TEST_F(PresetHostsTest, WhatAHeldLibraryTookInOnAnEditCalledOffOutlivesTheFile)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "file removed" : "older copy written back");
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHostsMaking(hosts, 1, uniqueStore() + (removed ? "" : "-older"), {"X: x1", "B:"});
        const Lines failed = shownOf(hosts[0]->ask("full add-bank F")).messages;
        ASSERT_EQ(failed.size(), 1u);
        ASSERT_NE(failed[0].find(kStoreFailed), std::string::npos) << failed[0];
        const std::vector<uint8_t> older = tmbtest::readFileBytes(path);
        rewriteWithoutIds([&](Banks& banks) {
            banks[0]->getPreset(0)->name = CString::fromUtf8(regId() + ":y1");
            banks.push_back(std::make_unique<CAudioPresetBank>());
            banks.back()->name = CString("E");
        });
        const std::vector<uint8_t> rewritten = tmbtest::readFileBytes(path);
        const Shown calledOff = shownOf(hosts[0]->ask("delete-preset X x1"));
        // y1 is taken for x1 renamed, by its settings alone: told.
        EXPECT_EQ(calledOff.messages,
                  (Lines{"The preset 'x1' of the bank 'X', held here, is now 'y1': the library was stored without ids "
                         "(by another program or an earlier version of the plug-in), lacking 'x1' and holding 'y1' "
                         "with the same settings, which is taken for it renamed.",
                         presetGone("x1")}));
        EXPECT_EQ(calledOff.banks, (Lines{"X: y1", "B:", "E:", "F:"}));
        EXPECT_EQ(tmbtest::readFileBytes(path), rewritten);
        if (removed)
            std::filesystem::remove(path);
        else
            tmbtest::writeFileBytes(path, older);
        const Shown after = shownOf(hosts[0]->ask("add-bank A"));
        if (removed) {
            EXPECT_EQ(after.messages, Lines{});
        }
        EXPECT_EQ(after.banks, (Lines{"X: y1", "B:", "E:", "F:", "A:"}));
        EXPECT_EQ(onDisk(), after.banks);
        expectEveryWindowShowsTheDisk(hosts);
    }
}

// P0 deletes B while a folder stands at the library's name (not stored);
// the folder goes and P1 renames B to R and stores; the file is written
// again without ids. P0 cannot pair R (empty, another name) with the B it
// deleted and stores R under an id made up; P1, which knows R for the B
// it renamed, meets P0's deletion of B: R is kept, and P1 is told that
// another host deleted it, P0 that it is back.
TEST_F(PresetHostsTest, ADeletionOfABankRenamedInAFileWrittenWithoutIdsIsTold)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    ASSERT_NO_FATAL_FAILURE(renameWhileP0CannotStore(hosts, "delete-bank B"));
    // P0 cannot tell R from a bank another program added.
    EXPECT_EQ(shownOf(hosts[0]->ask("add-bank A")).messages, Lines{});
    EXPECT_EQ(shownOf(hosts[1]->ask("add-bank D")).messages,
              (Lines{"The bank 'R' was deleted by another host that had not seen it as it is held here (that host "
                     "could not save the library at the time, or the library's file was removed or replaced "
                     "meanwhile). It is kept as 'R', as held here."}));
    EXPECT_EQ(shownOf(hosts[0]->ask("add-bank E")).messages,
              (Lines{"The bank 'R', deleted here, had been changed by another host that had not seen the deletion "
                     "(that host could not save the library at the time, or the library's file was removed or "
                     "replaced meanwhile). That host kept it: it is back as 'R'."}));
    EXPECT_EQ(shownOf(hosts[1]->ask("add-bank G")).messages, Lines{});
    EXPECT_EQ(onDisk(), (Lines{"X: x1", "R:", "C:", "A:", "D:", "E:", "G:"}));
    expectEveryWindowShowsTheDisk(hosts);
}

// One host deletes 16 banks while another holds a view from before; then
// 1024 more deletions are stored (another host's, of banks the holder never
// saw), and the deleter stores again. Every deletion is kept, so none of
// the 16 comes back, and neither user is told anything.
TEST_F(PresetHostsTest, DeletionsPastTheNewest1024StayDeleted)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    Lines banks;
    for (int i = 0; i < 16; ++i)
        banks.push_back("B" + std::to_string(i) + ": p" + std::to_string(i));
    banks.push_back("Kept:");
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHosts(hosts, 2, uniqueStore(), banks);
    HostProcess& holder = *hosts[0];
    HostProcess& deleter = *hosts[1];
    EXPECT_EQ(shownOf(deleter.ask("delete-banks 16")).banks, Lines{"Kept:"});
    tmbtest::StoredLibrary stored = stampsOnDisk();
    ASSERT_TRUE(stored.idsWhole);
    for (int i = 0; i < 1024; ++i)
        for (const tmbtest::NotationTombstone& t : tmbtest::tombstonesOf("Z" + std::to_string(i) + ":", regId()))
            stored.tombstones.push_back(t);
    writeStamps(stored);
    EXPECT_EQ(shownOf(deleter.ask("add-bank Late")).messages, Lines{});
    EXPECT_EQ(stampsOnDisk().tombstones.size(), 16u * 2 + 1024);
    const Shown held = shownOf(holder.ask("add-bank H"));
    EXPECT_EQ(held.messages, Lines{});
    EXPECT_EQ(onDisk(), (Lines{"Kept:", "Late:", "H:"}));
    const Shown back = shownOf(deleter.ask("open"));
    EXPECT_EQ(back.banks, onDisk());
    EXPECT_EQ(back.messages, Lines{});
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

// A host changed bank X (stored); another program wrote back an older copy
// of the library, in which a second host deleted X, its deletion's
// tombstone in the file. The first host keeps X as it holds it and is told
// that another host deleted it without having seen it so, never that the
// file holds no record of a deletion; the second is told, once, that X is
// back.
TEST_F(PresetHostsTest, ADeletionOfAnOlderVersionIsToldAsADeletion)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHostsMaking(hosts, 2, uniqueStore(), {"X: x1", "Y: y1"});
    HostProcess& changer = *hosts[0];
    HostProcess& deleter = *hosts[1];
    const std::vector<uint8_t> older = tmbtest::readFileBytes(path);
    EXPECT_EQ(shownOf(changer.ask("rename-preset X x1 m")).messages, Lines{});
    tmbtest::writeFileBytes(path, older);
    EXPECT_EQ(shownOf(deleter.ask("delete-bank X")).messages, Lines{});
    ASSERT_EQ(onDisk(), (Lines{"Y: y1"}));
    const Shown kept = shownOf(changer.ask("open"));
    EXPECT_EQ(kept.messages,
              Lines{"The bank 'X' was deleted by another host that had not seen it as it is held here (that host "
                    "could not save the library at the time, or the library's file was removed or replaced "
                    "meanwhile). It is kept as 'X', as held here."});
    EXPECT_EQ(onDisk(), (Lines{"X: m", "Y: y1"}));
    EXPECT_EQ(kept.banks, onDisk());
    const Shown back = shownOf(deleter.ask("open"));
    EXPECT_EQ(back.messages,
              Lines{"The bank 'X', deleted here, had been changed by another host that had not seen the deletion "
                    "(that host could not save the library at the time, or the library's file was removed or "
                    "replaced meanwhile). That host kept it: it is back as 'X'."});
    EXPECT_EQ(back.banks, onDisk());
    for (auto& host : hosts) {
        const Shown again = shownOf(host->ask("add-bank Z"));
        EXPECT_EQ(again.messages, Lines{});
    }
    for (auto& host : hosts)
        EXPECT_EQ(host->stop(), 0);
}

// Of the two versions of x1 a host shows, the name of the one the other
// host shows as x1, by its settings; empty when it shows neither.
std::string otherVersionOfX1(const Shown& both, const Shown& there)
{
    for (const std::string& c : both.contents)
        if (std::find(there.contents.begin(), there.contents.end(), "x1=" + c.substr(c.rfind('=') + 1)) !=
            there.contents.end())
            return c.substr(0, c.rfind('='));
    return std::string();
}

// This host, on a full disk, and another host give x1 other settings; this
// host's next edit (the disk full still) keeps both versions and says so.
// A third host stores meanwhile. The edit after that deletes the other
// host's version, which the list shows: the merge before it copies nothing
// again (the file still holds the other version under x1's id), so the edit
// deletes what the user chose and nothing more is told. (Which version
// keeps x1's id is the same in every host; each order of the two settings
// is run, so that this host's keeps it once.)
TEST_F(PresetHostsTest, AVersionKeptAsACopyIsNotCopiedAgain)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    for (const auto& [mine, other] : {std::pair{"3", "5"}, std::pair{"5", "3"}}) {
        SCOPED_TRACE(std::string("this host's settings: program ") + mine);
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHosts(hosts, 2, uniqueStore() + "-" + mine, {"X: x1 x2"});
        ASSERT_EQ(shownOf(serve(std::string("full replace-preset X x1 ") + mine)).messages.size(), 1u); // not saved
        const Shown there = shownOf(hosts[0]->ask(std::string("replace-preset X x1 ") + other));
        ASSERT_EQ(there.messages, Lines{});
        const Shown both = shownOf(serve("full add-preset X Mine"));
        ASSERT_EQ(both.banks, (Lines{"X: x1 x1_(2) x2 Mine"}));
        ASSERT_EQ(both.messages.size(), 2u); // both kept, not saved
        ASSERT_EQ(shownOf(hosts[1]->ask("add-bank Z")).messages, Lines{});
        const std::string theirs = otherVersionOfX1(both, there);
        ASSERT_FALSE(theirs.empty());
        const Shown after = shownOf(serve("delete-preset X " + theirs));
        EXPECT_EQ(after.messages, Lines{});
        EXPECT_EQ(after.banks, onDisk());
        EXPECT_EQ(onDisk().size(), 2u);
        for (auto& host : hosts)
            EXPECT_EQ(host->stop(), 0);
    }
}

// This host changes x1 on a full disk and the other host changes it too and
// deletes x2. This host's next edit, of x2, is called off: it stores the
// merge, the two versions of x1 shown, and tells once that both are kept;
// the edit after it deletes the other host's version, which the list
// shows, and tells nothing more.
TEST_F(PresetHostsTest, AVersionKeptTwiceAndDeletedByTheEditIsNotToldAsKept)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHosts(hosts, 1, uniqueStore(), {"X: x1 x2"});
    ASSERT_EQ(shownOf(serve("full replace-preset X x1 3")).messages.size(), 1u); // not saved
    const Shown there = shownOf(hosts[0]->ask("replace-preset X x1 5"));
    ASSERT_EQ(there.messages, Lines{});
    ASSERT_EQ(shownOf(hosts[0]->ask("delete-preset X x2")).messages, Lines{});
    const Shown calledOff = shownOf(serve("delete-preset X x2"));
    ASSERT_EQ(calledOff.messages.size(), 2u);
    EXPECT_NE(calledOff.messages[0].find("Both are kept"), std::string::npos) << calledOff.messages[0];
    ASSERT_EQ(calledOff.messages[1], presetGone("x2"));
    ASSERT_EQ(calledOff.banks, (Lines{"X: x1 x1_(2)"}));
    const std::string theirs = otherVersionOfX1(calledOff, there);
    ASSERT_FALSE(theirs.empty());
    const Shown after = shownOf(serve("delete-preset X " + theirs));
    EXPECT_EQ(after.messages, Lines{});
    EXPECT_EQ(after.banks, onDisk());
    ASSERT_EQ(after.contents.size(), 1u); // this host's version
    EXPECT_NE(after.contents[0].substr(0, after.contents[0].rfind('=')), theirs);
    EXPECT_EQ(hosts[0]->stop(), 0);
}

// This host renames x1 to y1 (on a full disk, or stored before the file is
// removed) and the other host, which had not seen the rename, gives x1
// other settings. This host then deletes y1, the one version its list
// shows: the merge keeps both versions and the edit deletes this host's, so
// the other host's x1 stays, and the user is told so once, naming it. The
// other host's user, whose version stands as it was, hears nothing.
TEST_F(PresetHostsTest, AVersionKeptTwiceWhoseOwnVersionTheEditDeletesTellsTheOtherKept)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    struct Case {
        const char* what;
        bool isHeld;   // the rename held on a full disk (else stored, then the file removed)
        bool isFull;   // the deletion on a full disk too
        std::string told;
    };
    const std::string onBoth = "The preset 'x1' of the bank 'X' was changed both here and by another host while "
                               "this host could not save the library. This host's version is deleted as asked; "
                               "the other host's is kept as 'x1'.";
    const std::string apart = "The preset 'y1' of the bank 'X' was changed by another host that had not seen the "
                              "version of it held here (that host could not save the library at the time, or the "
                              "library's file was removed or replaced meanwhile). The version held here is deleted "
                              "as asked; the other host's is kept as 'x1'.";
    const Case cases[] = {
        {"held, deleted with room", true, false, onBoth},
        {"held, deleted on a full disk", true, true, onBoth},
        {"stored, then the file removed", false, false, apart},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<HostProcess>> hosts;
        startHosts(hosts, 1, uniqueStore() + "-" + std::to_string(++n), {"X: x1 x2"});
        const Shown renamed = shownOf(serve(std::string(c.isHeld ? "full " : "") + "rename-preset X x1 y1"));
        ASSERT_EQ(renamed.messages.size(), c.isHeld ? 1u : 0u); // not saved
        if (!c.isHeld)
            std::filesystem::remove(path);
        const Shown there = shownOf(hosts[0]->ask("replace-preset X x1 5"));
        ASSERT_EQ(there.messages, Lines{});
        const Shown after = shownOf(serve(std::string(c.isFull ? "full " : "") + "delete-preset X y1"));
        EXPECT_EQ(after.banks, (Lines{"X: x1 x2"}));
        EXPECT_EQ(after.contents, there.contents); // the other host's x1
        EXPECT_EQ(after.messages.size(), c.isFull ? 2u : 1u); // and not saved
        EXPECT_EQ(after.messages.empty() ? std::string() : after.messages[0], c.told);
        EXPECT_EQ(shownOf(serve("add-bank Z")).messages, Lines{});
        const Shown other = shownOf(hosts[0]->ask("add-bank W"));
        EXPECT_EQ(other.messages, Lines{});
        EXPECT_EQ(other.banks, onDisk());
        EXPECT_EQ(onDisk(), (Lines{"X: x1 x2", "Z:", "W:"}));
        EXPECT_EQ(hosts[0]->stop(), 0);
    }
}

// x1 renamed apart by two hosts is kept twice: under its id and as a copy
// holding the same settings under the other name. Host A gives the one
// under the id other settings; host B, whose list still shows that one as
// it was, deletes it: the edit is refused as one of a preset changed since
// the list showed it, and the copy, another preset the user sees under its
// own name, stays.
TEST_F(PresetHostsTest, ADeletionOfAPresetChangedSinceSparesACopyOfItsLineWithItsSettings)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHosts(hosts, 2, uniqueStore(), {"X: x1 x2"});
    ASSERT_EQ(shownOf(serve("full rename-preset X x1 y1")).messages.size(), 1u); // not saved
    ASSERT_EQ(shownOf(hosts[0]->ask("rename-preset X x1 z1")).messages, Lines{});
    ASSERT_EQ(shownOf(serve("add-bank Z")).messages.size(), 1u); // both kept, told
    const Shown shown = shownOf(hosts[1]->ask("add-bank W"));
    ASSERT_EQ(shown.banks, onDisk());
    // Which of the two holds x1's id, and which is the copy.
    const tmbtest::StoredLibrary stored = stampsOnDisk();
    std::string name;
    std::vector<std::string> presets;
    tmbtest::readBankLine(onDisk()[0], name, presets);
    ASSERT_EQ(presets.size(), 3u);
    std::string original, copy;
    for (size_t k = 0; k < presets.size(); ++k)
        if (presets[k] != "x2")
            (stored.presets[0][k].lineage == 0 ? original : copy) = presets[k];
    ASSERT_FALSE(original.empty());
    ASSERT_FALSE(copy.empty());
    // A hears of the two versions as it takes the library in.
    const Shown changed = shownOf(hosts[0]->ask("replace-preset X " + original + " 7"));
    ASSERT_LE(changed.messages.size(), 1u);
    ASSERT_EQ(changed.banks, onDisk());
    const Lines before = onDisk();
    const Shown deleted = shownOf(hosts[1]->ask("delete-preset X " + original));
    ASSERT_EQ(deleted.messages.size(), 1u);
    EXPECT_NE(deleted.messages[0].find("was changed or deleted in the library since the list showed it"),
              std::string::npos)
        << deleted.messages[0];
    EXPECT_EQ(onDisk(), before);
    EXPECT_EQ(deleted.banks, onDisk());
    for (auto& host : hosts)
        EXPECT_EQ(host->stop(), 0);
}

// Three versions of x1 changed apart: this host gives it other settings on
// a full disk; host A renames it twice on a full disk, host B gives it
// other settings and stores. A's next edit keeps A's version under x1's id
// (the later revision) and B's beside it as a copy named x1, and deletes
// A's, telling A that B's stays. This host's next edit keeps its own version against that deletion:
// beside B's x1 it takes a name of its own, and the message names that.
TEST_F(PresetHostsTest, AVersionKeptAgainstADeletionBesideACopyOfItsNameIsNamedApart)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHosts(hosts, 2, uniqueStore(), {"X: x1 x2"});
    HostProcess& renamer = *hosts[0];
    HostProcess& changer = *hosts[1];
    ASSERT_EQ(shownOf(serve("full replace-preset X x1 3")).messages.size(), 1u); // not saved
    ASSERT_EQ(shownOf(renamer.ask("full rename-preset X x1 y")).messages.size(), 1u);
    ASSERT_EQ(shownOf(renamer.ask("full rename-preset X y z")).messages.size(), 1u);
    const Shown there = shownOf(changer.ask("replace-preset X x1 5"));
    ASSERT_EQ(there.messages, Lines{});
    const Shown deleted = shownOf(renamer.ask("delete-preset X z"));
    // Both kept, and the edit deleted A's: B's, which A's list never showed,
    // stays.
    ASSERT_EQ(deleted.messages,
              Lines{"The preset 'x1' of the bank 'X' was changed both here and by another host while this host "
                    "could not save the library. This host's version is deleted as asked; the other host's is kept "
                    "as 'x1'."});
    ASSERT_EQ(onDisk(), (Lines{"X: x1 x2"}));
    const Shown kept = shownOf(serve("add-bank Z"));
    EXPECT_EQ(kept.messages,
              Lines{"The preset 'x1' of the bank 'X', changed here while this host could not save the library, was "
                    "deleted by another host meanwhile. It is kept as 'x1 (2)', as changed here."});
    EXPECT_EQ(onDisk(), (Lines{"X: x1 x1_(2) x2", "Z:"}));
    EXPECT_EQ(kept.banks, onDisk());
    EXPECT_EQ(otherVersionOfX1(kept, there), "x1"); // B's settings keep the name
    for (auto& host : hosts)
        EXPECT_EQ(host->stop(), 0);
}

TEST_F(PresetHostsTest, AStampBlockWithRepeatedAndZeroIdsIsMergedAsOneWithoutIds)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    std::vector<std::unique_ptr<HostProcess>> hosts;
    startHostsMaking(hosts, 2, uniqueStore(), {"X: x1", "Y: y1"});
    const tmbtest::StoredLibrary stored = stampsOnDisk();
    ASSERT_TRUE(stored.idsWhole);
    // The block as stored, its ids crafted: Y under X's id, y1 under 0.
    tmbtest::StoredLibrary crafted = stored;
    crafted.banks[1].id = stored.banks[0].id;
    crafted.presets[1][0].id = 0;
    writeStamps(crafted);
    EXPECT_EQ(shownOf(hosts[0]->ask("add-preset Y p0")).messages, Lines{});
    EXPECT_EQ(shownOf(hosts[1]->ask("add-bank A")).messages, Lines{});
    EXPECT_EQ(onDisk(), (Lines{"X: x1", "Y: y1 p0", "A:"}));
    EXPECT_EQ(stampsOnDisk().bankIds(), (std::vector<uint64_t>{stored.banks[0].id, stored.banks[1].id,
                                                                stampsOnDisk().bankIds().back()}));
    expectEveryWindowShowsTheDisk(hosts);
}

// ---- random edits ----------------------------------------------------------------------------

// What the test knows of a random run: who made each bank and preset and
// each change of them (every name is made once), who deleted each through a
// command, which names a rename gave up, and the settings each replacement
// made.
struct RunModel {
    static constexpr int kEarlierVersion = -2;
    std::map<std::string, int> madeBanks;                  // name -> host
    std::map<std::string, std::string> madePresets;        // name -> the bank it stands in, as named now
    std::map<std::string, std::set<int>> deletedBanks;     // name -> hosts
    std::map<std::string, std::set<int>> deletedPresets;   // name -> hosts
    std::map<std::string, std::string> renamedTo;          // a preset's or bank's name -> the one a rename gave
    struct Content {
        std::string preset; // its name then
        std::string hash;   // the settings it was given
    };
    std::vector<Content> contents; // in the order of the run
    std::vector<std::pair<int, std::string>> messages; // host, text
    std::set<std::string> seen; // the banks any host showed
    // The presets' names any host showed with each settings hash; and
    // whether a host may have read a library without ids (written so, or
    // cut short, or an older copy of either written back).
    std::map<std::string, std::set<std::string>> shownWith;
    bool withoutIds = false;
    bool wroteWithoutIds = false; // the library was written again without ids

    // The names one preset or bank had (renames join them; of two renamed
    // apart, both; and a name a merge gave a preset it kept, as its message
    // says).
    std::map<std::string, std::string> sameAs;
    void rename(const std::string& from, const std::string& to)
    {
        renamedTo[from] = to;
        sameAs[identity(to)] = identity(from);
    }
    std::string identity(std::string name) const
    {
        for (auto found = sameAs.find(name); found != sameAs.end(); found = sameAs.find(name))
            name = found->second;
        return name;
    }
    // A preset a merge kept against a deletion under a name of the merge's
    // own, "<name> (n)" (beside another version of it of that name; no
    // command gives a name with a space): a message "The preset 'A' ... It
    // is kept as 'C', ..." makes C a name of A.
    void learnKeptName(const std::string& message, const std::vector<std::string>& quoted)
    {
        if (message.rfind("The preset '", 0) != 0 || message.find("It is kept as '") == std::string::npos ||
            quoted.size() < 2)
            return;
        const std::string& kept = quoted.back();
        const std::string named = identity(quoted.front());
        if (kept.find(" (") != std::string::npos && named != kept && !sameAs.count(kept))
            sameAs[kept] = named;
    }
    // The name a preset or bank has after the renames since it had that one.
    std::string current(std::string name) const
    {
        for (auto found = renamedTo.find(name); found != renamedTo.end(); found = renamedTo.find(name))
            name = found->second;
        return name;
    }
    // Whether a command deleted it, under any name it had.
    bool isDeleted(const std::map<std::string, std::set<int>>& deleted, const std::string& name) const
    {
        for (const auto& [d, hosts] : deleted)
            if (identity(d) == identity(name))
                return true;
        return false;
    }
    // Whether a command deleted the preset, or a bank it stood in.
    bool isPresetGone(const std::string& name) const
    {
        auto bank = madePresets.find(current(name));
        return isDeleted(deletedPresets, name) || (bank != madePresets.end() && isDeleted(deletedBanks, bank->second));
    }
    // Whether a message named it (under any name it had).
    bool isNamed(const std::string& name) const
    {
        std::set<std::string> names{name};
        for (const auto* made : {&madeBanks})
            for (const auto& [n, h] : *made)
                if (identity(n) == identity(name))
                    names.insert(n);
        for (const auto& [n, bank] : madePresets)
            if (identity(n) == identity(name))
                names.insert(n);
        for (const auto& [from, to] : renamedTo)
            if (identity(from) == identity(name))
                names.insert(from);
        for (const auto& [h, m] : messages)
            for (const std::string& n : names)
                if (m.find("'" + n + "'") != std::string::npos)
                    return true;
        return false;
    }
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

// The names a message quotes (an apostrophe within a word, "host's", is none).
std::vector<std::string> quotedIn(const std::string& message)
{
    std::vector<std::string> quoted;
    auto isQuote = [&](size_t at) {
        return message[at] == '\'' && !(at > 0 && std::isalpha((unsigned char)message[at - 1]) &&
                                         at + 1 < message.size() && message[at + 1] == 's');
    };
    for (size_t open = 0; open < message.size(); ++open) {
        if (!isQuote(open))
            continue;
        size_t close = open + 1;
        while (close < message.size() && !isQuote(close))
            ++close;
        if (close >= message.size())
            break;
        quoted.push_back(message.substr(open + 1, close - open - 1));
        open = close;
    }
    return quoted;
}

// Whether a message is one the user may be shown in a run, and true: a
// store refused, a file found damaged, an edit of what another host changed
// refused, or what a merge kept, naming what the host holds then (kept,
// kept twice or once of two, a bank's name) or what it or another host
// deleted (back, kept against a deletion, or taken for one deleted here),
// or a preset it held taken for one with its settings under another name
// (before: what it showed last).
std::string falseMessage(const std::string& message, int host, const Shown& before, const Shown& after,
                         const RunModel& model)
{
    const std::vector<std::string> quoted = quotedIn(message);
    std::set<std::string> banks, presets;
    namesOf(after.banks, banks, presets);
    // The presets' names as the messages quote them (see wordOf).
    std::set<std::string> presetNames;
    for (const std::string& c : after.contents)
        presetNames.insert(nameOf(c.substr(0, c.rfind('='))));
    for (const char* allowed :
         {"could not be saved", "could not be read whole", "was changed or deleted in the library since"})
        if (message.find(allowed) != std::string::npos)
            return std::string();
    if (message.rfind(kLacks, 0) == 0) {
        // Every bank and preset it names is held.
        const std::string list = message.substr(0, message.find(", held here"));
        for (size_t at = list.find("the bank '"); at != std::string::npos; at = list.find("the bank '", at + 1))
            if (!banks.count(list.substr(at + 10, list.find('\'', at + 10) - at - 10)))
                return "names a bank not held";
        for (size_t at = list.find("the preset '"); at != std::string::npos; at = list.find("the preset '", at + 1))
            if (!presetNames.count(list.substr(at + 12, list.find('\'', at + 12) - at - 12)))
                return "names a preset not held";
        return std::string();
    }
    if (quoted.empty())
        return "names nothing";
    const bool isBank = message.rfind("The bank '", 0) == 0;
    const auto& deleted = isBank ? model.deletedBanks : model.deletedPresets;
    // Deleted (here, or by another host) under that name or one it had
    // before a rename.
    auto deletedBy = [&](bool here) {
        for (const auto* list : {&deleted, &model.deletedBanks}) // a preset's deletion, or its bank's
            for (const auto& [name, hosts] : *list)
                for (const std::string& q : quoted)
                    if (model.identity(q) == model.identity(name) &&
                        (here ? hosts.count(host) > 0 : (hosts.size() > 1 || !hosts.count(host))))
                        return true;
        return false;
    };
    // Taken by its settings from a library without ids for a preset this
    // host deleted (itself, or one that showed settings it showed).
    if (message.find("again: another host took it, by its settings") != std::string::npos) {
        if (!model.withoutIds)
            return "taken from a library without ids, but none was read";
        if (!presetNames.count(quoted.front()))
            return "in the library again, but not held";
        auto deletedHere = [&](const std::string& name) {
            for (const auto& [d, hosts] : model.deletedPresets)
                if (hosts.count(host) && model.identity(d) == model.identity(name))
                    return true;
            const auto in = model.madePresets.find(model.current(name));
            if (in == model.madePresets.end())
                return false;
            for (const auto& [d, hosts] : model.deletedBanks)
                if (hosts.count(host) && model.identity(d) == model.identity(in->second))
                    return true;
            return false;
        };
        for (const auto& [hash, names] : model.shownWith) {
            const bool isNamedOne = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                return model.identity(n) == model.identity(quoted.front());
            });
            if (isNamedOne && std::any_of(names.begin(), names.end(), deletedHere))
                return std::string();
        }
        return "taken for a preset deleted here, but none deleted here had its settings";
    }
    if (message.find(", deleted here") != std::string::npos)
        return deletedBy(true) ? std::string() : "not deleted here";
    if (message.find("was deleted by another host") != std::string::npos)
        return deletedBy(false) && (isBank ? banks : presetNames).count(quoted.back()) ? std::string()
                                                                                         : "not deleted there";
    if (message.find("Both are kept") != std::string::npos)
        return presetNames.count(quoted[quoted.size() - 1]) && presetNames.count(quoted[quoted.size() - 2])
                   ? std::string()
                   : "both kept, but not both held";
    // One of two versions kept, the one held here deleted by this edit: the
    // other is held.
    if (message.find("deleted as asked; the other host's is kept as") != std::string::npos)
        return presetNames.count(quoted.back()) ? std::string() : "the other version kept, but not held";
    if (message.find("It keeps the name") != std::string::npos)
        return banks.count(quoted.back()) ? std::string() : "a name kept that is not held";
    // Held before, taken for one with its settings that a library without
    // ids held under another name: only that one is held now.
    if (message.find("which is taken for it renamed") != std::string::npos && quoted.size() >= 3) {
        const std::string& held = quoted.front();
        const std::string& now = quoted[2];
        auto settingsOf = [](const Shown& shown, const std::string& preset) {
            std::set<std::string> settings;
            for (const std::string& c : shown.contents)
                if (nameOf(c.substr(0, c.rfind('='))) == preset)
                    settings.insert(c.substr(c.rfind('=') + 1));
            return settings;
        };
        // A bank may hold two presets of one name (kept twice, or an older
        // copy written back): one of them is no longer held under it.
        auto heldAs = [](const Shown& shown, const std::string& preset) {
            size_t count = 0;
            for (const std::string& line : shown.banks) {
                std::string bank;
                std::vector<std::string> words;
                tmbtest::readBankLine(line, bank, words);
                for (const std::string& word : words)
                    count += nameOf(word) == preset;
            }
            return count;
        };
        if (!model.wroteWithoutIds)
            return "no library was written without ids";
        if (heldAs(before, held) == 0 || heldAs(after, held) >= heldAs(before, held) || !presetNames.count(now))
            return "not held before, or held as often still, or the other not held";
        // (The lists a host starts with show no settings.) One of the
        // presets of that name had the settings the other holds now.
        const std::set<std::string> had = settingsOf(before, held);
        const std::set<std::string> has = settingsOf(after, now);
        return had.empty() || std::any_of(had.begin(), had.end(), [&](const std::string& h) { return has.count(h); })
                   ? std::string()
                   : "not the same settings";
    }
    return "a message of no kind a run gives";
}

// A library's payload read from a file that holds one whole "alst"
// section; empty when it does not.
std::vector<uint8_t> quietPayload(const std::vector<uint8_t>& file)
{
    if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "alst")
        return {};
    uLongf size = file[4] | file[5] << 8 | file[6] << 16 | (uLongf)file[7] << 24;
    std::vector<uint8_t> out(size);
    if (::uncompress(out.data(), &size, file.data() + 12, (uLong)(file.size() - 12)) != Z_OK || size != out.size())
        return {};
    return out;
}

// Three hosts make random edits on one library: banks and presets added,
// deleted and renamed, presets given other settings, some on a full disk;
// another program now and then removes the file, cuts it short, puts a pipe
// or a folder in its place, writes back an older copy of it, or writes it
// again without ids, as an earlier version of the plug-in does (which now
// and then adds a bank). Then the file is left alone, the disks have room
// and every host edits twice more and opens its window: nothing a user made
// or changed is lost without a message naming it, no bank or preset is
// doubled, what a user deleted or renamed comes back only where a message
// named it, no message is false, and every window shows what is on disk.
// (The windows are opened again to compare, and each editor's Programs menu
// by the banks and presets it lists as it opens.)
// TMB_LIBRARY_SEEDS (a count of seeds, from TMB_LIBRARY_FIRST_SEED or 1)
// and TMB_LIBRARY_ROUNDS set the run's size.
TEST_F(PresetHostsTest, RandomEditsOfThreeHostsLoseNothing)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const char* seedsText = std::getenv("TMB_LIBRARY_SEEDS");
    const char* roundsText = std::getenv("TMB_LIBRARY_ROUNDS");
    const char* firstText = std::getenv("TMB_LIBRARY_FIRST_SEED");
    const int seeds = seedsText ? std::atoi(seedsText) : 3;
    const int rounds = roundsText ? std::atoi(roundsText) : 80;
    const int first = firstText ? std::atoi(firstText) : 1;
    for (int seed = first; seed < first + seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random((uint32_t)seed);
        auto pick = [&](size_t n) { return (size_t)std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        std::vector<std::unique_ptr<HostProcess>> hosts;
        // Each host's editor has its Programs menu on the library.
        const std::string store = uniqueStore() + "-" + std::to_string(seed);
        extraNodes.erase(std::remove_if(extraNodes.begin(), extraNodes.end(),
                                        [](const Node& n) { return n.name == "menu"; }),
                         extraNodes.end());
        extraNodes.push_back(menuNode("menu", "plugin.param-registry", store, false, true, false, true));
        startHosts(hosts, 3, store, {"K: k1"});
        RunModel model;
        model.madeBanks["K"] = -1;
        model.madePresets["k1"] = "K";
        std::vector<Shown> last(3, Shown{{"K: k1"}, {}, {}});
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
                model.learnKeptName(m, quotedIn(m));
                const std::string why = falseMessage(m, h, last[(size_t)h], shown, model);
                EXPECT_EQ(why, "") << m << "\n" << log;
            }
        };
        // learn: what the step did, taken into the model before its
        // messages are judged (they may name a bank or preset as the step
        // renamed it).
        auto ask = [&](int h, const std::string& step, const std::function<void(const Shown&)>& learn = {}) {
            const std::string answer = hosts[(size_t)h]->ask(step);
            EXPECT_EQ(answer.find("(the bank list shows other rows)"), std::string::npos) << answer;
            const Shown shown = shownOf(answer);
            std::set<std::string> banks, presets;
            namesOf(shown.banks, banks, presets);
            model.seen.insert(banks.begin(), banks.end());
            for (const std::string& c : shown.contents)
                model.shownWith[c.substr(c.rfind('=') + 1)].insert(nameOf(c.substr(0, c.rfind('='))));
            if (learn)
                learn(shown);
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
        // The bank a preset stands in in a host's answer, and the settings
        // it holds there (empty where it holds none of that name).
        auto bankOf = [](const Shown& shown, const std::string& preset) {
            for (const std::string& line : shown.banks) {
                std::string name;
                std::vector<std::string> words;
                tmbtest::readBankLine(line, name, words);
                if (std::find(words.begin(), words.end(), preset) != words.end())
                    return name;
            }
            return std::string();
        };
        auto contentIn = [](const Shown& shown, const std::string& preset) {
            for (const std::string& c : shown.contents)
                if (c.substr(0, c.rfind('=')) == preset)
                    return c.substr(c.rfind('=') + 1);
            return std::string();
        };
        enum class Stands { file, pipe, folder } stands = Stands::file;
        for (int round = 0; round < rounds; ++round) {
            const std::string made = std::to_string(round);
            if (pick(6) == 0) {
                // Another program, or an earlier version of the plug-in.
                std::error_code ec;
                const size_t what = pick(6);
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
                    model.withoutIds = true;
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
                } else if (what == 4 && !olderCopies.empty()) {
                    tmbtest::writeFileBytes(path, olderCopies[pick(olderCopies.size())]);
                    log += "outside: an older copy written back\n";
                } else if (what == 5 && isFile) {
                    // Written again without ids, the records byte for byte;
                    // now and then with a bank of the earlier version's own.
                    std::vector<uint8_t> payload = quietPayload(tmbtest::readFileBytes(path));
                    const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(payload);
                    if (stored.banksWhole) {
                        payload.resize(stored.banksSize);
                        std::string added;
                        if (pick(2) == 0) {
                            added = "e" + made;
                            const uint32_t count = payload[0] | payload[1] << 8 | payload[2] << 16 |
                                                   (uint32_t)payload[3] << 24;
                            payload[0] = (uint8_t)(count + 1);
                            payload[1] = (uint8_t)((count + 1) >> 8);
                            payload[2] = (uint8_t)((count + 1) >> 16);
                            payload[3] = (uint8_t)((count + 1) >> 24);
                            putString(payload, added);
                            put32(payload, 0);
                            model.madeBanks[added] = RunModel::kEarlierVersion;
                        }
                        tmbtest::writeFileBytes(path, sectionOf("alst", payload));
                        model.withoutIds = true;
                        model.wroteWithoutIds = true;
                        log += "outside: written again without ids" + (added.empty() ? "" : ", adding " + added) +
                               "\n";
                    }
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
            std::vector<std::pair<std::string, std::string>> presetChoices;
            for (const std::string& line : last[(size_t)h].banks) {
                std::string name;
                std::vector<std::string> words;
                tmbtest::readBankLine(line, name, words);
                for (const std::string& w : words)
                    presetChoices.push_back({name, w});
            }
            switch (pick(8)) {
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
                if (!refused(shown) && !bankOf(shown, name).empty())
                    model.madePresets[name] = bankOf(shown, name);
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
                if (presetChoices.empty())
                    break;
                const auto& [bank, preset] = presetChoices[pick(presetChoices.size())];
                const Shown shown = ask(h, full + "delete-preset " + bank + " " + preset);
                if (!refused(shown))
                    model.deletedPresets[nameOf(preset)].insert(h);
                break;
            }
            case 5: {
                if (bankList.empty())
                    break;
                const std::string bank = bankList[pick(bankList.size())];
                const std::string name = "r" + made;
                ask(h, full + "rename-bank " + bank + " " + name, [&](const Shown& shown) {
                    std::set<std::string> shownBanks, shownPresets;
                    namesOf(shown.banks, shownBanks, shownPresets);
                    if (!refused(shown) && shownBanks.count(name)) {
                        model.madeBanks[name] = h;
                        model.rename(bank, name);
                        for (auto& [preset, in] : model.madePresets)
                            if (in == bank)
                                in = name;
                    }
                });
                break;
            }
            case 6:
            case 7: {
                if (presetChoices.empty())
                    break;
                const auto& [bank, preset] = presetChoices[pick(presetChoices.size())];
                if (pick(2) == 0) {
                    const std::string name = "q" + made;
                    ask(h, full + "rename-preset " + bank + " " + preset + " " + name, [&](const Shown& shown) {
                        if (!refused(shown) && !bankOf(shown, name).empty()) {
                            model.madePresets[name] = bankOf(shown, name);
                            model.rename(nameOf(preset), name);
                        }
                    });
                } else {
                    // Settings alike to those the preset held as the host
                    // showed it change nothing: no other host's replacement
                    // gives way to them.
                    const std::string had = contentIn(last[(size_t)h], preset);
                    const Shown shown = ask(h, full + "replace-preset " + bank + " " + preset + " " + made);
                    const std::string content = contentIn(shown, preset);
                    if (!refused(shown) && !content.empty() && content != had)
                        model.contents.push_back({nameOf(preset), content});
                }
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
        for (int h = 0; h < 3; ++h) {
            EXPECT_EQ(ask(h, "open").banks, disk) << "P" << h << "\n" << log;
            EXPECT_EQ(ask(h, "open-menu").banks, disk) << "P" << h << "'s Programs menu\n" << log;
        }
        std::set<std::string> banks, presets;
        namesOf(disk, banks, presets);
        // Every bank and preset once (a preset kept twice has a name of its
        // own beside the other).
        std::multiset<std::string> presetNames;
        for (const auto& bank : storedBanks(item))
            for (int32_t k = 0; k < bank->getPresetCount(); ++k) {
                CString prefix, display;
                splitPresetName(bank->getPreset(k)->name, prefix, display);
                presetNames.insert(display.toUtf8());
            }
        EXPECT_EQ(banks.size(), disk.size()) << "a bank is doubled\n" << log;
        EXPECT_EQ(std::set<std::string>(presetNames.begin(), presetNames.end()).size(), presetNames.size())
            << "a preset is doubled\n" << log;
        for (const auto& [name, maker] : model.madeBanks) {
            // A bank the earlier version added to a file that another
            // program then cut short, before any host read it, is in the
            // copy the damage message names.
            if (maker == RunModel::kEarlierVersion && !model.seen.count(name))
                continue;
            const bool gone = model.isDeleted(model.deletedBanks, name) || model.renamedTo.count(name);
            EXPECT_TRUE(gone || banks.count(name) || model.isNamed(name))
                << "the bank " << name << " of P" << maker << " is lost\n" << log;
            EXPECT_TRUE(!gone || !banks.count(name) || model.isNamed(name))
                << "the bank " << name << " is back untold\n" << log;
        }
        for (const auto& [name, bank] : model.madePresets) {
            const bool gone = model.isPresetGone(name) || model.renamedTo.count(name);
            EXPECT_TRUE(gone || presets.count(name) || model.isNamed(name)) << "the preset " << name << " is lost\n"
                                                                             << log;
            EXPECT_TRUE(!(model.deletedPresets.count(name) || model.renamedTo.count(name)) || !presets.count(name) ||
                        model.isNamed(name))
                << "the preset " << name << " is back untold\n" << log;
        }
        // The settings a replacement gave stay, unless a later replacement
        // of that preset or its deletion took them over.
        const std::set<std::string> contents = contentsOnDisk();
        for (size_t i = 0; i < model.contents.size(); ++i) {
            const RunModel::Content& c = model.contents[i];
            bool later = false;
            for (size_t j = i + 1; j < model.contents.size(); ++j)
                later |= model.current(model.contents[j].preset) == model.current(c.preset);
            EXPECT_TRUE(later || model.isPresetGone(c.preset) || contents.count(c.hash) ||
                        model.isNamed(model.current(c.preset)) || model.isNamed(c.preset))
                << "the settings given to " << c.preset << " are lost\n" << log;
        }
        for (auto& host : hosts)
            EXPECT_EQ(host->stop(), 0);
        if (HasFailure())
            break;
    }
}

} // namespace
