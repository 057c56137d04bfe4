#include "PresetManagerFixture.h"

namespace {

// A library's bank list holding one empty bank, "Whole".
std::vector<uint8_t> oneEmptyBankList()
{
    std::vector<uint8_t> list;
    put32(list, 1);
    putString(list, "Whole");
    put32(list, 0);
    return list;
}

TEST_F(PresetManagerTest, ListsFollowTheRegistryAndTheButtonsTheSelection)
{
    loadManager();
    ASSERT_NE(manager->registryListenerId, -1);
    EXPECT_FALSE(regId().empty());
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM"}));
    // Session Bank: the programs, the current one marked.
    selectBank(0);
    ASSERT_GT(manager->sessionPresetNames.getCount(), 0);
    Lines programs = presetRows();
    ASSERT_EQ(programs.size(), (size_t)manager->sessionPresetNames.getCount());
    CString prefix, display;
    splitPresetName(manager->sessionPresetNames.get(0), prefix, display);
    EXPECT_EQ(programs[0], display.toUtf8());
    EXPECT_EQ(prefix.toUtf8(), regId());
    EXPECT_EQ(manager->presetList->wrapper->activeParagraph, manager->currentProgram);
    // Factory ROM: the display names, nothing marked.
    selectBank(1);
    ASSERT_GT(manager->factoryPresetNames.getCount(), 0);
    splitPresetName(manager->factoryPresetNames.get(0), prefix, display);
    EXPECT_EQ(presetRows()[0], display.toUtf8());
    EXPECT_EQ(manager->presetList->wrapper->activeParagraph, -1);

    struct Case {
        int32_t bank;
        int32_t preset;
        const char* disabled; // add delete replace load save activate set-default
    };
    // A list with rows keeps one selected; an empty shared bank shows the
    // no-items title.
    ASSERT_EQ(run("bank-add", {}), nullptr);
    const Case cases[] = {
        {1, 0, "1111000"}, {0, 1, "1110000"}, {2, 0, "0110111"},
    };
    for (const Case& c : cases) {
        selectBank(c.bank);
        selectPreset(c.preset);
        EXPECT_EQ(presetButtons(), c.disabled) << c.bank << " " << c.preset;
        EXPECT_EQ(manager->bankDeleteButton->isDisabled, c.bank < 2);
    }
    EXPECT_TRUE(manager->presetList->isShowingNoItems);
}

// A window just opened selects the Session Bank's current program, the row
// its mark stands on (the first, a middle one, the last, below the list's
// view), so that one click on that row opens its name. A later change of
// program moves the mark and leaves the selection to the user.
TEST_F(PresetManagerTest, AWindowJustOpenedSelectsTheCurrentProgram)
{
    auto* registry = find<CAudioParamRegistry>("param-registry");
    ASSERT_NE(registry, nullptr);
    const int32_t last = registry->getProgramCount() - 1;
    ASSERT_GT(last, 2);
    for (int32_t program : {0, 2, last}) {
        SCOPED_TRACE(program);
        registry->setCurrentProgram(program, nullptr);
        ASSERT_EQ(registry->getCurrentProgram(), program);
        loadManager();
        EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 0);
        EXPECT_EQ(manager->presetList->wrapper->activeParagraph, program);
        EXPECT_EQ(manager->selectedPresetRow(), program);
    }
    registry->setCurrentProgram(1, nullptr);
    deliver();
    EXPECT_EQ(manager->presetList->wrapper->activeParagraph, 1);
    EXPECT_EQ(manager->selectedPresetRow(), last);
}

TEST_F(PresetManagerTest, BankCommandsKeepTheLibraryItemByteExact)
{
    loadManager();
    selectBank(1);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 2);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Bank", "Bank"}));
    // The in-place rename is offered for the new row (asked through
    // "bank-can-rename", which grants it for shared banks).
    EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 3);
    EXPECT_TRUE(manager->bankList->isEditBoxRequested);

    // The user's text replaces the name of the bank at the selected row.
    selectBank(3);
    const_cast<CString&>(manager->bankList->wrapper->getParagraph(3).text) = CString("Mine");
    ASSERT_EQ(run("bank-rename"), nullptr);
    // Insert at the selected row: the new bank takes row 3.
    ASSERT_EQ(run("bank-add", {{"is-insert", "true"}}), nullptr);
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Bank", "Bank", "Mine"}));
    selectBank(2);
    ASSERT_EQ(run("bank-delete"), nullptr);
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Bank", "Mine"}));
    // Row 0 and 1 are never renamed or deleted.
    selectBank(1);
    ASSERT_EQ(run("bank-delete"), nullptr);
    ASSERT_EQ(run("bank-rename"), nullptr);
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Bank", "Mine"}));

    std::vector<uint8_t> expected;
    put32(expected, 2);
    for (const char* name : {"Bank", "Mine"}) {
        putString(expected, name);
        put32(expected, 0);
    }
    EXPECT_EQ(libraryItemBanks(), expected);
}

TEST_F(PresetManagerTest, PresetsAddedFromTheLiveStateGoWhereTheSelectionSays)
{
    loadManager();
    ASSERT_EQ(run("bank-add", {}), nullptr);
    selectBank(2);
    EXPECT_TRUE(manager->presetList->isShowingNoItems);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run("preset-add", {}), nullptr);
    EXPECT_EQ(presetRows(), (Lines{"Preset", "Preset", "Preset"}));
    EXPECT_EQ(manager->presetList->wrapper->selectedParagraph, 2);
    EXPECT_TRUE(manager->presetList->isEditBoxRequested);
    // Rename the middle one, then insert at it: it moves down.
    selectPreset(1);
    const_cast<CString&>(manager->presetList->wrapper->getParagraph(1).text) = CString("Warm");
    ASSERT_EQ(run("preset-rename"), nullptr);
    ASSERT_EQ(run("preset-add", {{"is-insert", "true"}}), nullptr);
    EXPECT_EQ(presetRows(), (Lines{"Preset", "Preset", "Warm", "Preset"}));
    EXPECT_EQ(manager->presetList->wrapper->selectedParagraph, 1);
    EXPECT_EQ(manager->sharedBanks[0]->getPreset(2)->name.toUtf8(), regId() + ":Warm");
    // A replacement keeps the name and starts no rename.
    selectPreset(2);
    manager->presetList->isEditBoxRequested = false;
    ASSERT_EQ(run("preset-replace"), nullptr);
    EXPECT_EQ(presetRows(), (Lines{"Preset", "Preset", "Warm", "Preset"}));
    EXPECT_FALSE(manager->presetList->isEditBoxRequested);
    // Delete keeps the row number, now naming the next preset.
    ASSERT_EQ(run("preset-delete"), nullptr);
    EXPECT_EQ(presetRows(), (Lines{"Preset", "Preset", "Preset"}));
    EXPECT_EQ(manager->presetList->wrapper->selectedParagraph, 2);
    EXPECT_EQ(manager->lastRequestId, 4);
    EXPECT_TRUE(manager->pendingRequests.isEmpty());
    // Nothing is added to the registry's banks.
    selectBank(1);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    ASSERT_EQ(run("preset-delete"), nullptr);
    EXPECT_EQ(manager->lastRequestId, 4);
}

TEST_F(PresetManagerTest, PresetFilesRoundTripAndDamagedFilesChangeNothing)
{
    loadManager();
    ASSERT_EQ(run("bank-add", {}), nullptr);
    selectBank(2);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    selectPreset(0);
    ASSERT_EQ(run("preset-save"), nullptr);
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].fileName.toUtf8(), "Pelmora_Preset");
    EXPECT_EQ(dialogs.seen[0].mode, 1);
    EXPECT_EQ(dialogs.seen[0].folderKey.toUtf8(), "defpath-preset");
    ASSERT_EQ(perform("perform-preset-save", "a.cpf"), nullptr);
    std::vector<uint8_t> file = tmbtest::readFileBytes(files + "a.cpf");
    EXPECT_EQ(sectionPayload(file, "aprs"), presetRecord(*manager->sharedBanks[0]->getPreset(0)));

    // Loaded below the selected preset, under the name stored in the file.
    CAudioPreset renamed;
    renamed.assign(*manager->sharedBanks[0]->getPreset(0));
    renamed.name = CString::fromUtf8(regId() + ":From file");
    tmbtest::writeFileBytes(files + "b.any", sectionOf("aprs", presetRecord(renamed)));
    ASSERT_EQ(perform("perform-preset-load", "b.any"), nullptr);
    EXPECT_EQ(presetRows(), (Lines{"Preset", "From file"}));
    EXPECT_EQ(manager->presetList->wrapper->selectedParagraph, 1);
    EXPECT_TRUE(events.empty());

    // Damaged or foreign files: an event each, the bank unchanged.
    CAudioPreset foreign;
    foreign.assign(renamed);
    foreign.name = CString("XXXX:Other");
    std::vector<uint8_t> badSum = sectionOf("aprs", presetRecord(renamed));
    badSum[8] ^= 1;
    std::vector<uint8_t> shortZip = sectionOf("aprs", presetRecord(renamed));
    shortZip.resize(shortZip.size() - 6);
    tmbtest::writeFileBytes(files + "foreign.cpf", sectionOf("aprs", presetRecord(foreign)));
    tmbtest::writeFileBytes(files + "bank.cpf", sectionOf("abnk", presetRecord(renamed)));
    tmbtest::writeFileBytes(files + "sum.cpf", badSum);
    tmbtest::writeFileBytes(files + "short.cpf", shortZip);
    for (const char* name : {"foreign.cpf", "bank.cpf", "sum.cpf", "short.cpf", "missing.cpf"})
        ASSERT_EQ(perform("perform-preset-load", name), nullptr) << name;
    EXPECT_EQ(events, Lines(5, "error-preset-load"));
    EXPECT_EQ(presetRows(), (Lines{"Preset", "From file"}));
    // A cancelled dialog (no file name) does nothing.
    ASSERT_EQ(run("perform-preset-load", {{"path", files}, {"filename", ""}}), nullptr);
    EXPECT_EQ(events.size(), 5u);
}

// Dialogs hand back file names as the system holds them, which need not be
// UTF-8 (a Latin-1 folder) and may hold backslashes, ordinary characters of
// a name ("AC\DC.cpf" is one file, never "DC.cpf" in a folder "AC"): the
// preset is written exactly where the dialog said, under the name with its
// extension, or the failure is told; a file is loaded from exactly there.
TEST_F(PresetManagerTest, APresetIsSavedExactlyWhereTheDialogSaidWhateverTheBytes)
{
    loadManager();
    const std::vector<uint8_t> record = selectANewPreset();
    std::filesystem::create_directories(files + "caf\xE9");
    std::filesystem::create_directories(files + "x\\y");
    struct Case {
        const char* answer; // below the test folder
        const char* file;   // where the preset lands
    };
    const Case cases[] = {
        {"caf\xE9/saved.cpf", "caf\xE9/saved.cpf"},
        {"caf\xE9.cpf", "caf\xE9.cpf"},
        {"caf\xE9/\xC3\xA9t\xE9", "caf\xE9/\xC3\xA9t\xE9.cpf"},
        {"x\\y/AC\\DC", "x\\y/AC\\DC.cpf"},
        {"AC\\DC.cpf", "AC\\DC.cpf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dialogs.answer = files + c.answer + "\n";
        ASSERT_EQ(run("preset-save"), nullptr);
        deliver();
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(sectionPayload(tmbtest::readFileBytes(files + c.file), "aprs"), record);
    }
    // The next dialog opens in the folder of the last one, byte for byte.
    ASSERT_EQ(dialogs.seen.size(), 5u);
    EXPECT_EQ(dialogs.seen[1].folder.toUtf8(), files + "caf\xE9/");
    EXPECT_EQ(dialogs.seen[2].folder.toUtf8(), files);
    EXPECT_EQ(dialogs.seen[4].folder.toUtf8(), files + "x\\y/");
    // Nothing anywhere else.
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(files))
        made.push_back(entry.path().string().substr(files.size()));
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"AC\\DC.cpf", "caf\xE9", "caf\xE9.cpf", "caf\xE9/saved.cpf",
                                              "caf\xE9/\xC3\xA9t\xE9.cpf", "x\\y", "x\\y/AC\\DC.cpf"}));

    // A folder that is not there: told, and nothing made.
    dialogs.answer = files + "gon\xE9/saved.cpf\n";
    ASSERT_EQ(run("preset-save"), nullptr);
    deliver();
    EXPECT_EQ(events, (Lines{"error-preset-save"}));
    EXPECT_FALSE(std::filesystem::exists(files + "gon\xE9"));

    // Loaded from exactly the file the dialog named.
    events.clear();
    CAudioPreset renamed;
    renamed.assign(*manager->sharedBanks[0]->getPreset(0));
    renamed.name = CString::fromUtf8(regId() + ":Back\\slash");
    tmbtest::writeFileBytes(files + "AC\\DC.cpf", sectionOf("aprs", presetRecord(renamed)));
    dialogs.answer = files + "AC\\DC.cpf\n";
    ASSERT_EQ(run("preset-load"), nullptr);
    deliver();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(presetRows(), (Lines{"Preset", "Back\\slash"}));
}

TEST_F(PresetManagerTest, RegistryBanksAreSavedWhenTheAnswerArrives)
{
    loadManager();
    selectBank(1);
    ASSERT_EQ(run("bank-save"), nullptr);
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].fileName.toUtf8(), "Pelmora_Factory ROM");
    ASSERT_EQ(perform("perform-bank-save", "rom.cbf"), nullptr);
    EXPECT_TRUE(manager->pendingRequests.isEmpty());
    std::vector<uint8_t> payload = sectionPayload(tmbtest::readFileBytes(files + "rom.cbf"), "abnk");
    // The factory bank's record: its name, its count and one record per
    // preset, each named after a Factory ROM row.
    CAudioPresetBank rom;
    CMemoryReader reader(payload.data(), (int32_t)payload.size());
    ASSERT_EQ(rom.load(reader), nullptr);
    ASSERT_EQ(rom.getPresetCount(), manager->factoryPresetNames.getCount());
    for (int32_t i = 0; i < rom.getPresetCount(); ++i)
        EXPECT_EQ(rom.getPreset(i)->name, manager->factoryPresetNames.get(i));

    // Loaded back as the first shared bank, under the name in the file.
    ASSERT_EQ(perform("perform-bank-load", "rom.cbf"), nullptr);
    EXPECT_EQ(bankRows()[2], rom.name.toUtf8());
    EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 2);
    EXPECT_EQ(manager->sharedBanks[0]->getPresetCount(), rom.getPresetCount());

    // The Session Bank: program by program, with the current settings.
    selectBank(0);
    ASSERT_EQ(perform("perform-bank-save", "session.cbf"), nullptr);
    CAudioPresetBank session;
    std::vector<uint8_t> sessionPayload = sectionPayload(tmbtest::readFileBytes(files + "session.cbf"), "abnk");
    CMemoryReader sessionReader(sessionPayload.data(), (int32_t)sessionPayload.size());
    ASSERT_EQ(session.load(sessionReader), nullptr);
    EXPECT_EQ(session.getPresetCount(), manager->sessionPresetNames.getCount());

    // A bank holding one preset of another registry is refused whole.
    rom.getPreset(rom.getPresetCount() - 1)->name = CString("XXXX:Stray");
    CMemoryWriteBuffer buffer;
    ASSERT_EQ(rom.save(buffer), nullptr);
    CByteBlock bytes;
    buffer.takeData(bytes, true);
    tmbtest::writeFileBytes(files + "mixed.cbf",
                            sectionOf("abnk", std::vector<uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize())));
    tmbtest::writeFileBytes(files + "preset.cbf", tmbtest::readFileBytes(files + "session.cbf"));
    tmbtest::readFileBytes(files + "preset.cbf");
    ASSERT_EQ(perform("perform-bank-load", "mixed.cbf"), nullptr);
    EXPECT_EQ(events, (Lines{"error-bank-load"}));
    EXPECT_EQ(manager->sharedBanks.getCount(), 1);
}

TEST_F(PresetManagerTest, AFailedSaveLeavesTheOldFileWhole)
{
    loadManager();
    selectBank(1);
    ASSERT_EQ(perform("perform-bank-save", "keep.cbf"), nullptr);
    std::vector<uint8_t> before = tmbtest::readFileBytes(files + "keep.cbf");
    ASSERT_GT(before.size(), 64u);
    // Writes stop after 64 bytes: the new file cannot be written whole.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    selectBank(0);
    CError* e = perform("perform-bank-save", "keep.cbf");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(events, (Lines{"error-bank-save"}));
    EXPECT_EQ(tmbtest::readFileBytes(files + "keep.cbf"), before);
    // No temporary file is left beside it.
    int32_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator(files))
        count += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(count, 1);
    // A folder that does not exist is reported the same way.
    ASSERT_EQ(run("perform-bank-save", {{"path", files + "none/"}, {"filename", "x.cbf"}}), nullptr);
    EXPECT_EQ(events, (Lines{"error-bank-save", "error-bank-save"}));
}

// A library item cut short keeps the banks read whole; the next store keeps
// the original file beside the item (once) and tells the user where.
TEST_F(PresetManagerTest, ALibraryItemThatDoesNotReadWholeKeepsItsWholeBanks)
{
    CAudioPreset kept;
    kept.name = CString("reg:Kept");
    std::vector<uint8_t> payload;
    put32(payload, 3);
    putString(payload, "Keep1");
    put32(payload, 0);
    putString(payload, "Keep2");
    put32(payload, 1);
    const std::vector<uint8_t> record = presetRecord(kept);
    payload.insert(payload.end(), record.begin(), record.end());
    putString(payload, "Half");
    put32(payload, 2);
    const std::vector<uint8_t> damaged = sectionOf("alst", payload);
    const std::string item = uniqueStore();
    tmbtest::writeFileBytes(appData.itemPath(localData, item), damaged);
    addErrorWindowServices();
    loadManager();
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Keep1", "Keep2"}));
    ASSERT_EQ(manager->sharedBanks.getCount(), 2);
    EXPECT_EQ(manager->sharedBanks[1]->getPreset(0)->name.toUtf8(), "reg:Kept");
    EXPECT_EQ(tmbtest::readFileBytes(appData.itemPath(localData, item)), damaged); // nothing stored yet

    // The damage is told when it is found: the copy is kept at once and the
    // message names the item's file and the copy by their whole paths.
    const std::string copy = appData.itemPath(localData, item + ".bak");
    EXPECT_EQ(tmbtest::readFileBytes(copy), damaged);
    Lines shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("'" + appData.itemPath(localData, item) + "' could not be read whole"),
              std::string::npos)
        << shown[0];
    EXPECT_NE(shown[0].find("'" + copy + "'"), std::string::npos) << shown[0];

    // The next edit stores the whole banks and the new one; the damaged
    // file stays kept as it was.
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_EQ(tmbtest::readFileBytes(copy), damaged);
    std::vector<uint8_t> expected;
    put32(expected, 3);
    putString(expected, "Keep1");
    put32(expected, 0);
    putString(expected, "Keep2");
    put32(expected, 1);
    expected.insert(expected.end(), record.begin(), record.end());
    putString(expected, "Bank");
    put32(expected, 0);
    EXPECT_EQ(libraryItemBanks(), expected);
    EXPECT_EQ(messages().size(), 1u);

    // Later stores keep no further copy and raise no further message.
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(copy + "2"));
    EXPECT_EQ(messages().size(), 1u);

    // A whole item with a count of 0 is an empty library; a bank without a
    // name loads like any other.
    std::vector<uint8_t> good;
    put32(good, 1);
    putString(good, "");
    put32(good, 0);
    tmbtest::writeFileBytes(appData.itemPath(localData, "shared-banks-good"), sectionOf("alst", good));
    loadManager(false, "shared-banks-good");
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", ""}));
}

// A library whose file does not read whole is told when the manager opens,
// the same whether the file breaks off at the container (nothing of it reads,
// yet it is no missing library) or in its banks: the copy kept at once and
// the message naming the file and the copy by their whole paths. One damaged
// content has one copy and is told once per process, however many managers
// and menus read it; another process that finds the copy beside the file
// keeps none of its own and tells once.
TEST_F(PresetManagerTest, ADamagedLibraryIsToldAtOnceWithOneCopyAndOnceAProcess)
{
    const std::vector<uint8_t> whole = oneEmptyBankList();
    const std::vector<uint8_t> section = sectionOf("alst", whole);
    std::vector<uint8_t> brokenBanks = whole;
    brokenBanks[0] = 2; // a count that promises a bank more than the item holds
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        Lines banks;
    };
    const Case cases[] = {
        {"cut at the container", std::vector<uint8_t>(section.begin(), section.begin() + (long)section.size() / 2),
         {"Session Bank", "Factory ROM"}},
        {"banks that break off", sectionOf("alst", brokenBanks), {"Session Bank", "Factory ROM", "Whole"}},
    };
    addErrorWindowServices();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string item = uniqueStore() + "-" + std::to_string(++index);
        const std::string path = appData.itemPath(localData, item);
        const std::string copy = path + ".bak";
        tmbtest::writeFileBytes(path, c.file);
        // The second process is started before this one reads the item, and
        // goes on once this one has kept the copy and told.
        tmbtest::SecondProcess second;
        ASSERT_TRUE(second.start());
        if (second.isChild()) {
            int status = 0;
            loadManager(false, item);
            const Lines shown = messages();
            if (shown.size() != 1 || shown[0].find("'" + copy + "'") == std::string::npos)
                status = 11;
            if (std::filesystem::exists(copy + "2"))
                status = 12;
            loadManager(false, item);
            if (!messages().empty())
                status = 13;
            ::_exit(status);
        }

        // A preset menu of the editor reads the item before the manager.
        extraNodes.push_back(menuNode("menu", "plugin.param-registry", item, false, true, false, true));
        loadManager(false, item);
        EXPECT_EQ(bankRows(), c.banks);
        EXPECT_EQ(tmbtest::readFileBytes(path), c.file); // nothing stored
        EXPECT_EQ(tmbtest::readFileBytes(copy), c.file);
        Lines shown = takeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("'" + path + "' could not be read whole"), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find("The original file was saved as '" + copy + "'"), std::string::npos) << shown[0];
        // Opened twice more, with the menu and without: no copy, no message.
        loadManager(false, item);
        extraNodes.pop_back();
        loadManager(false, item);
        EXPECT_TRUE(messages().empty());
        EXPECT_FALSE(std::filesystem::exists(copy + "2"));

        EXPECT_EQ(second.finish(), 0) << "11: not told once with the copy, 12: a second copy, 13: told again";
        EXPECT_FALSE(std::filesystem::exists(copy + "2"));

        // The next edit replaces the file; its one copy stays as it was.
        ASSERT_EQ(run("bank-add", {}), nullptr);
        EXPECT_EQ(tmbtest::readFileBytes(copy), c.file);
        EXPECT_FALSE(std::filesystem::exists(copy + "2"));
        EXPECT_TRUE(messages().empty());
    }

    // A missing library is no damage: nothing is told or copied.
    loadManager(false, uniqueStore() + "-missing");
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM"}));
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(std::filesystem::exists(appData.itemPath(localData, uniqueStore() + "-missing.bak")));
}

// A store that the file system refuses is told to the user, naming the
// item and the reason; the change is held in memory and the lists show it.
// Two processes open one damaged library on a disk with room for one copy:
// the one that loses the race cannot write its own copy, and tells the
// whole copy the other finished as the kept one, never a failure.
TEST_F(PresetManagerTest, ADamagedLibraryCopiedByAnotherProcessIsToldAsKept)
{
    const std::vector<uint8_t> section = sectionOf("alst", oneEmptyBankList());
    const std::vector<uint8_t> cut(section.begin(), section.begin() + (long)section.size() / 2);
    addErrorWindowServices();
    const std::string item = uniqueStore();
    const std::string path = appData.itemPath(localData, item);
    const std::string copy = path + ".bak";
    tmbtest::writeFileBytes(path, cut);
    {
        tmbtest::CopyRaceScope race(std::string(cut.begin(), cut.end()));
        loadManager(false, item);
    }
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM"}));
    Lines shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("The original file was saved as '" + copy + "'"), std::string::npos) << shown[0];
    EXPECT_EQ(tmbtest::readFileBytes(copy), cut);
    EXPECT_FALSE(std::filesystem::exists(copy + "2"));
    // The next edit stores, and has nothing to tell.
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(tmbtest::readFileBytes(copy), cut);
    EXPECT_EQ(bankRows().size(), 3u);
}

TEST_F(PresetManagerTest, AFailedStoreIsToldAndTheListsShowTheChange)
{
    addErrorWindowServices();
    loadManager();
    ASSERT_EQ(run("bank-add", {}), nullptr);
    const std::vector<uint8_t> stored = libraryItem();
    ASSERT_FALSE(stored.empty());
    refuseWrites();
    const std::string held = "is kept only until the host is closed";
    struct Case {
        const char* command;
        int32_t bank;
        Lines banks;
        const char* item;
    };
    const Case cases[] = {
        {"bank-add", 2, {"Session Bank", "Factory ROM", "Bank", "Bank"}, nullptr},
        {"bank-delete", 2, {"Session Bank", "Factory ROM", "Bank"}, nullptr},
        {"preset-add", 2, {"Session Bank", "Factory ROM", "Bank"}, nullptr},
        {"preset-set-default", 1, {"Session Bank", "Factory ROM", "Bank"}, "default-preset"},
    };
    for (const Case& c : cases) {
        selectBank(c.bank);
        selectPreset(0);
        ASSERT_EQ(run(c.command, {}), nullptr) << c.command;
        EXPECT_EQ(bankRows(), c.banks) << c.command;
        Lines shown = takeMessages();
        ASSERT_EQ(shown.size(), 1u) << c.command;
        const std::string item = c.item ? c.item : uniqueStore();
        EXPECT_NE(shown.back().find("'" + item + "' could not be saved"), std::string::npos) << shown.back();
        EXPECT_NE(shown.back().find("Unable to create folder"), std::string::npos) << shown.back();
        EXPECT_NE(shown.back().find(held), std::string::npos) << shown.back();
    }
    selectBank(2);
    EXPECT_EQ(presetRows(), (Lines{"Preset"}));
}

using tmbtest::FullDiskScope;

// A bank and a preset added while the settings folder is full are the
// library of the process until a store succeeds: the lists show the new bank
// selected with its own (no) presets, the Programs menus of this editor and
// of another instance list it, the Presets window closed and opened again
// shows it, the file keeps the old library meanwhile, and the first edit
// once there is room stores the whole library.
TEST_F(PresetManagerTest, ALibraryThatCouldNotBeStoredStaysTheLibraryOfTheProcess)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const std::string item = uniqueStore() + "-full";
    const std::vector<uint8_t> onDisk = libraryFile({"X: x1 x2"});
    tmbtest::writeFileBytes(appData.itemPath(localData, item), onDisk);
    // The editor's Programs menu and another instance's, over the library.
    const std::vector<Node> menus = {menuNode("menu", "plugin.param-registry", item, false, true, false, true),
                                     menuNode("other", "plugin.param-registry", item, false, true, false, true)};
    extraNodes.insert(extraNodes.end(), menus.begin(), menus.end());
    loadManager(false, item);
    auto menuTexts = [&](const char* name, int32_t list) {
        auto* menu = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString(name)));
        return menu ? listTexts(menu, list) : Lines{"no menu"};
    };
    selectBank(2);
    selectPreset(1);
    const std::string told = "'" + item + "' could not be saved";
    {
        FullDiskScope full;
        run("bank-add", {});
    }
    Lines shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(told), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("It is kept only until the host is closed."), std::string::npos) << shown[0];
    const Lines banks{"Session Bank", "Factory ROM", "X", "Bank"};
    EXPECT_EQ(bankRows(), banks);
    EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 3);
    // The new bank's presets: none, so no preset can be deleted or updated.
    EXPECT_EQ(presetRows(), Lines{"<no items>"});
    EXPECT_EQ(manager->selectedPresetRow(), -1);
    EXPECT_EQ(presetButtons(), "0110111");
    for (const char* menu : {"ui.menu", "ui.other"})
        EXPECT_EQ(menuTexts(menu, 0), banks) << menu;

    // A preset added to the new bank, the disk still full.
    {
        FullDiskScope full;
        run("preset-add", {});
    }
    shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(told), std::string::npos) << shown[0];
    EXPECT_EQ(presetRows(), Lines{"Preset"});
    EXPECT_EQ(menuTexts("ui.other", 4), Lines{"Preset"});

    // The Presets window closed and opened again, with the menus.
    loadManager(false, item);
    EXPECT_EQ(bankRows(), banks);
    selectBank(3);
    EXPECT_EQ(presetRows(), Lines{"Preset"});
    for (const char* menu : {"ui.menu", "ui.other"}) {
        EXPECT_EQ(menuTexts(menu, 0), banks) << menu;
        EXPECT_EQ(menuTexts(menu, 4), Lines{"Preset"}) << menu;
    }
    EXPECT_EQ(tmbtest::readFileBytes(appData.itemPath(localData, item)), onDisk);
    EXPECT_EQ(messages(), Lines{});

    // Room again: the next edit stores the whole library.
    ASSERT_EQ(manager->setAttr(CString("defbankname"), CString("Later"), true), nullptr);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_EQ(messages(), Lines{});
    EXPECT_EQ(libraryOf(item), (Lines{"X: x1 x2", "Bank: Preset*", "Later:"}));
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "X", "Bank", "Later"}));
    EXPECT_EQ(menuTexts("ui.other", 0), (Lines{"Session Bank", "Factory ROM", "X", "Bank", "Later"}));
}

// While this process holds a library it could not store (its edit made on
// a full disk), another host stores its own edit: the next edit here, with
// room again, keeps both sides' edits and stores them whole. A bank both
// sides changed stays one bank whose presets are merged; what was changed on
// both sides, or deleted here and changed there, is kept and told.
TEST_F(PresetManagerTest, AHeldLibraryTakesInWhatAnotherHostStoredMeanwhile)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    struct Case {
        const char* what;
        Lines base;          // the library both sides began with
        const char* command; // this side's edit on the full disk, on bank row 2 and its preset row 0
        const char* typed;   // the text typed in the selected row (renames)
        Lines theirs;        // the other host's library, stored meanwhile
        Lines deleted;       // the other host's tombstones
        bool isEarlier;      // stored by an earlier version: no ids, no tombstones
        Lines after;         // stored and shown after the next edit here (a bank "Later" added)
        const char* told;    // what the user is told then, or nothing
    };
    const Case cases[] = {
        {"a bank added here, one deleted and one added there", {"X: x1", "Y: y1"}, "bank-add", nullptr,
         {"Y: y1", "W: w1"}, {"X: x1"}, false, {"Y: y1", "W: w1", "Bank:", "Later:"}, nullptr},
        {"a bank added on both sides under one name: two banks", {"X: x1"}, "bank-add", nullptr,
         {"X: x1", "Bank: b1"}, {}, false, {"X: x1", "Bank: b1", "Bank:", "Later:"}, nullptr},
        {"presets added to one bank on both sides", {"X: x1", "Y: y1"}, "preset-add", nullptr,
         {"X: x1 x2", "Y: y1"}, {}, false, {"X: x1 x2 Preset*", "Y: y1", "Later:"}, nullptr},
        {"a preset renamed on both sides", {"X: x1 x2"}, "preset-rename", "Mine", {"X: Yours~x1^2 x2"}, {}, false,
         {"X: Mine Yours x2", "Later:"},
         "The preset 'x1' of the bank 'X' was changed both here and by another host while this host could not "
         "save the library. Both are kept: this host's as 'Mine', the other host's as 'Yours'."},
        {"a preset deleted here and renamed there", {"X: x1 x2"}, "preset-delete", nullptr, {"X: z1~x1^2 x2"}, {},
         false, {"X: z1 x2", "Later:"},
         "The preset 'x1' of the bank 'X', deleted here while this host could not save the library, was changed "
         "by another host meanwhile. It is kept as 'z1', as that host changed it."},
        // Renamed twice there: that name is the later, and every host keeps it.
        {"a bank renamed on both sides", {"X: x1"}, "bank-rename", "Mine", {"Theirs~X^3<T: x1"}, {}, false,
         {"Theirs: x1", "Later:"},
         "The bank 'X' was renamed both here ('Mine') and by another host ('Theirs') while this host could not "
         "save the library. It keeps the name 'Theirs', in every host."},
        {"a bank deleted here and changed there", {"X: x1", "Y: y1"}, "bank-delete", nullptr,
         {"X: x1 x2", "Y: y1"}, {}, false, {"X: x1 x2", "Y: y1", "Later:"},
         "The bank 'X', deleted here while this host could not save the library, was changed by another host "
         "meanwhile. It is kept as 'X', as that host changed it."},
        {"a bank changed here and deleted there", {"X: x1", "Y: y1"}, "preset-add", nullptr, {"Y: y1"},
         {"X: x1"}, false, {"X: x1 Preset*", "Y: y1", "Later:"},
         "The bank 'X', changed here while this host could not save the library, was deleted by another host "
         "meanwhile. It is kept as 'X', as changed here."},
        {"a bank an earlier version's library lacks", {"X: x1", "Y: y1"}, "bank-add", nullptr, {"Y: y1", "W: w1"},
         {}, true, {"X: x1", "Y: y1", "W: w1", "Bank:", "Later:"},
         "The library on disk lacks the bank 'X', held here, and holds no record of a deletion: whoever wrote it "
         "last had not seen them (the library's file was removed or replaced meanwhile, or an earlier version of "
         "the plug-in stored it). What it lacks is kept."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string item = uniqueStore() + "-" + std::to_string(++n);
        const std::string path = appData.itemPath(localData, item);
        tmbtest::writeFileBytes(path, libraryFile(c.base));
        loadManager(false, item);
        selectBank(2);
        selectPreset(0);
        if (c.typed) {
            const bool isBank = c.command[0] == 'b';
            CTextView* list = isBank ? manager->bankList : manager->presetList;
            const_cast<CString&>(list->wrapper->getParagraph(isBank ? 2 : 0).text) = CString(c.typed);
        }
        {
            FullDiskScope full;
            ASSERT_EQ(run(c.command, {}), nullptr);
        }
        ASSERT_EQ(takeMessages().size(), 1u);
        tmbtest::writeFileBytes(path, c.isEarlier ? earlierLibraryFile(c.theirs) : libraryFile(c.theirs, c.deleted));
        ASSERT_EQ(manager->setAttr(CString("defbankname"), CString("Later"), true), nullptr);
        ASSERT_EQ(run("bank-add", {}), nullptr);
        EXPECT_EQ(takeMessages(), c.told ? Lines{c.told} : Lines{});
        EXPECT_EQ(libraryOf(item), c.after);
        EXPECT_EQ(bankRows(), bankRowsOf(c.after));
    }
}

// While this process holds a library it could not store, something else
// cuts its file short (nothing of it reads), stores banks that break off,
// or removes it: the next edit keeps every bank the process holds. A file
// that does not read whole is told as damage, with the one copy kept beside
// it, and of its banks those read whole are taken in; it deletes nothing. A
// removed file deletes nothing and is not told.
TEST_F(PresetManagerTest, AHeldLibraryKeepsEveryBankWhenItsFileIsCutOrRemoved)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const std::vector<uint8_t> section = libraryFile({"X: x1", "Y: y1"});
    struct Case {
        const char* what;
        std::vector<uint8_t> file; // empty: removed
        Lines after;
    };
    const Case cases[] = {
        {"cut in half", std::vector<uint8_t>(section.begin(), section.begin() + (long)section.size() / 2),
         {"X: x1", "Y: y1", "Bank:", "Later:"}},
        {"banks that break off", sectionOf("alst", libraryPayload({"Y: y1", "W: w1"}, 3)),
         {"X: x1", "Y: y1", "W: w1", "Bank:", "Later:"}},
        {"removed", {}, {"X: x1", "Y: y1", "Bank:", "Later:"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string item = uniqueStore() + "-" + std::to_string(++n);
        const std::string path = appData.itemPath(localData, item);
        tmbtest::writeFileBytes(path, section);
        loadManager(false, item);
        {
            FullDiskScope full;
            ASSERT_EQ(run("bank-add", {}), nullptr);
        }
        ASSERT_EQ(takeMessages().size(), 1u);
        if (c.file.empty())
            std::filesystem::remove(path);
        else
            tmbtest::writeFileBytes(path, c.file);
        ASSERT_EQ(manager->setAttr(CString("defbankname"), CString("Later"), true), nullptr);
        ASSERT_EQ(run("bank-add", {}), nullptr);
        EXPECT_EQ(libraryOf(item), c.after);
        EXPECT_EQ(bankRows(), bankRowsOf(c.after));
        const Lines shown = takeMessages();
        if (c.file.empty()) {
            EXPECT_EQ(shown, Lines{});
            EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("The stored item '" + path + "' could not be read whole ("), std::string::npos)
            << shown[0];
        EXPECT_NE(shown[0].find("the changes this host could not save are kept, with what could be read of it, and "
                                "replace it when saved. The original file was saved as '" + path + ".bak'."),
                  std::string::npos)
            << shown[0];
        EXPECT_EQ(tmbtest::readFileBytes(path + ".bak"), c.file);
        EXPECT_FALSE(std::filesystem::exists(path + ".bak2"));
        // Stored whole now: the next edit has nothing to tell.
        ASSERT_EQ(run("bank-add", {}), nullptr);
        EXPECT_EQ(messages(), Lines{});
    }

    // Cut while the disk is still full: the damage is told, and the copy
    // that cannot be made once, as the failure of the store that follows;
    // the edit is held with every bank, and the file stays as it is.
    const std::string item = uniqueStore() + "-full";
    const std::string path = appData.itemPath(localData, item);
    const std::vector<uint8_t> cut = cases[0].file;
    ASSERT_GT(cut.size(), 16u); // more than a full disk takes
    tmbtest::writeFileBytes(path, section);
    loadManager(false, item);
    for (int edit = 0; edit < 2; ++edit) {
        if (edit == 1)
            tmbtest::writeFileBytes(path, cut);
        FullDiskScope full;
        ASSERT_EQ(manager->setAttr(CString("defbankname"), CString(edit ? "Later" : "Bank"), true), nullptr);
        ASSERT_EQ(run("bank-add", {}), nullptr);
    }
    const Lines shown = takeMessages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[1].find("could not be read whole ("), std::string::npos) << shown[1];
    EXPECT_NE(shown[2].find("could not be saved: Unable to keep a copy of the damaged item file '" + path + "'"),
              std::string::npos)
        << shown[2];
    EXPECT_EQ(bankRows(), bankRowsOf(cases[0].after));
    EXPECT_EQ(tmbtest::readFileBytes(path), cut);

    // Another host stores a whole library there before the disk has room
    // again: the damage it replaced is its business, and the next edit here
    // stores every bank with nothing told and no copy of a whole file.
    tmbtest::writeFileBytes(path, libraryFile({"X: x1", "Y: y1", "Z: z1"}));
    ASSERT_EQ(manager->setAttr(CString("defbankname"), CString("Last"), true), nullptr);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_EQ(messages(), Lines{});
    EXPECT_EQ(libraryOf(item), (Lines{"X: x1", "Y: y1", "Z: z1", "Bank:", "Later:", "Last:"}));
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
}

// Two hosts edit one bank while this one could not store: this host
// replaces preset x1 with its settings, the other replaces x1 with other
// settings and adds a preset. The next edit here keeps one bank X with every
// preset: both versions of x1 (one as "x1 (2)": the same one whichever host
// merges), and both added presets, and tells the user; the file holds the
// same.
TEST_F(PresetManagerTest, ABankChangedInTwoProcessesStaysOneBankWithEveryPreset)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const std::string item = uniqueStore();
    tmbtest::writeFileBytes(appData.itemPath(localData, item), libraryFile({"X: x1 x2", "Y: y1"}));
    loadManager(false, item);
    tmbtest::SecondProcess second;
    ASSERT_TRUE(second.start());
    if (second.isChild()) {
        // The other host: a factory preset's settings over x1, and a new
        // preset of them in X.
        int status = 0;
        selectBank(1);
        selectPreset(1);
        if (CError* e = run("preset-activate"))
            e->destroyAndDelete(), status = 11;
        selectBank(2);
        selectPreset(0);
        manager->setAttr(CString("defpresetname"), CString("Theirs"), true);
        for (const char* command : {"preset-replace", "preset-add"})
            if (CError* e = run(command, {}))
                e->destroyAndDelete(), status = 12;
        if (presetRows() != Lines{"x1", "x2", "Theirs"} || !messages().empty())
            status = 13;
        ::_exit(status);
    }
    selectBank(2);
    selectPreset(0);
    {
        FullDiskScope full;
        ASSERT_EQ(run("preset-replace", {}), nullptr);
    }
    ASSERT_EQ(takeMessages().size(), 1u);
    CAudioPreset ours;
    ours.assign(*manager->sharedBanks[0]->getPreset(0));
    ASSERT_EQ(second.finish(), 0) << "11: not activated, 12: not edited, 13: not shown";
    CAudioPreset theirs;
    theirs.assign(*storedBanks(item)[0]->getPreset(0));
    ASSERT_NE(presetRecord(theirs), presetRecord(ours)); // the two hosts' settings differ

    ASSERT_EQ(manager->setAttr(CString("defpresetname"), CString("Mine"), true), nullptr);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    const Lines after{"X: x1* x1 (2)* x2 Theirs* Mine*", "Y: y1"};
    EXPECT_EQ(libraryOf(item), after);
    EXPECT_EQ(bankRows(), bankRowsOf(after));
    EXPECT_EQ(presetRows(), (Lines{"x1", "x1 (2)", "x2", "Theirs", "Mine"}));
    // One host's x1 as it is, the other's as "x1 (2)", and the message says which.
    const auto stored = storedBanks(item);
    const bool oursFirst = presetRecord(*stored[0]->getPreset(0)) == presetRecord(ours);
    CAudioPreset& copy = oursFirst ? theirs : ours;
    copy.name = CString::fromUtf8(regId() + ":x1 (2)");
    EXPECT_EQ(presetRecord(*stored[0]->getPreset(0)), presetRecord(oursFirst ? ours : theirs));
    EXPECT_EQ(presetRecord(*stored[0]->getPreset(1)), presetRecord(copy));
    EXPECT_EQ(takeMessages(),
              Lines{std::string("The preset 'x1' of the bank 'X' was changed both here and by another host while "
                                "this host could not save the library. Both are kept: this host's as ") +
                    (oursFirst ? "'x1', the other host's as 'x1 (2)'." : "'x1 (2)', the other host's as 'x1'.")});
}

// The routing presets window works on the first bank of its library, as
// does the routing menu. This process adds a routing preset on a full disk;
// another host adds one to the same library meanwhile; the next add here
// keeps every preset in that one bank, shows them all in the window and the
// menu and stores them, and tells nothing.
TEST_F(PresetManagerTest, AHeldRoutingPresetMergesWithAnotherHostsInTheOneBank)
{
    addErrorWindowServices();
    const std::string item = uniqueStore();
    extraNodes.push_back(menuNode("routing", "plugin.param-registry-io", item, true, false, true, true));
    loadManager(true, item); // the routing registry's id, for the presets' names
    tmbtest::writeFileBytes(appData.itemPath(globalData, item), libraryFile({": Stereo Quad"}));
    loadManager(true, item);
    auto* menu = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString("ui.routing")));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(presetRows(), (Lines{"Stereo", "Quad"}));
    tmbtest::SecondProcess second;
    ASSERT_TRUE(second.start());
    if (second.isChild()) {
        int status = 0;
        manager->setAttr(CString("defpresetname"), CString("Theirs"), true);
        if (CError* e = run("preset-add", {}))
            e->destroyAndDelete(), status = 11;
        if (presetRows() != Lines{"Stereo", "Quad", "Theirs"} || !messages().empty())
            status = 12;
        ::_exit(status);
    }
    {
        FullDiskScope full;
        ASSERT_EQ(run("preset-add", {}), nullptr);
    }
    ASSERT_EQ(takeMessages().size(), 1u);
    ASSERT_EQ(presetRows(), (Lines{"Stereo", "Quad", "Preset"}));
    ASSERT_EQ(second.finish(), 0) << "11: not added, 12: not shown";
    // The new preset is selected: the next add finds it, wherever it stands.
    ASSERT_EQ(manager->selectedPresetRow(), 2);
    ASSERT_EQ(manager->setAttr(CString("defpresetname"), CString("Later"), true), nullptr);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    EXPECT_EQ(takeMessages(), Lines{});
    const Lines presets{"Stereo", "Quad", "Theirs", "Preset", "Later"};
    EXPECT_EQ(presetRows(), presets);
    EXPECT_EQ(listTexts(menu, 0), presets);
    EXPECT_EQ(libraryOf(item, globalData), Lines{": Stereo Quad Theirs* Preset* Later*"});
}

// The routing presets' file, which this host alone stored, is removed: the
// window opened again and the next edit keep the presets held here (the
// defaults below the user's file are no store of another host) and tell
// nothing; the edit stores them all again.
TEST_F(PresetManagerTest, TheRoutingPresetsFileRemovedWithOneHostKeepsThemUntold)
{
    addErrorWindowServices();
    const std::string item = "routing-presets"; // the one with defaults below the user's file
    const std::string path = appData.itemPath(globalData, item);
    loadManager(true, item);
    const Lines defaults = presetRows();
    // The suite's later tests find the defaults again.
    struct DefaultsAfter {
        CByteBlock bytes;
        std::string path;
        ~DefaultsAfter()
        {
            logAndDropError(globalData.storeData(CString("routing-presets"), bytes, nullptr, kAppDataList));
            std::filesystem::remove(path);
        }
    } defaultsAfter;
    globalData.getData(CString::fromUtf8(item), defaultsAfter.bytes, kAppDataList, false);
    defaultsAfter.path = path;
    ASSERT_FALSE(defaults.empty());
    ASSERT_EQ(manager->setAttr(CString("defpresetname"), CString("Mine"), true), nullptr);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    Lines held = defaults;
    held.push_back("Mine");
    ASSERT_EQ(presetRows(), held);
    ASSERT_TRUE(std::filesystem::remove(path));
    loadManager(true, item);
    EXPECT_EQ(takeMessages(), Lines{});
    EXPECT_EQ(presetRows(), held);
    ASSERT_EQ(manager->setAttr(CString("defpresetname"), CString("Later"), true), nullptr);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    EXPECT_EQ(takeMessages(), Lines{});
    held.push_back("Later");
    EXPECT_EQ(presetRows(), held);
    ASSERT_EQ(storedBanks(item, globalData).size(), 1u);
    EXPECT_EQ(storedBanks(item, globalData)[0]->getPresetCount(), (int32_t)held.size());
}

// What stands where the library's file should be is no file (a pipe, a loop
// of symbolic links): the editor opens at once and tells it once, naming the
// file and the cause, and an edit is refused and told rather than replacing
// it; the edited library is held as on a full disk.
TEST_F(PresetManagerTest, ALibraryThatIsNoFileIsToldOnceAndNeverReplaced)
{
    addErrorWindowServices();
    struct Case {
        const char* what;
        const char* cause;
    };
    const Case cases[] = {
        {"pipe", "is not a file (not a regular file, error 222)"},
        {"link loop",
         "is a symbolic link that leads round in a loop (too many levels of symbolic links, error 1921)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string item = uniqueStore() + "-" + std::to_string(++n);
        const std::string path = appData.itemPath(localData, item);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (std::string(c.what) == "pipe") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink(item + ".other", path);
            std::filesystem::create_symlink(item, path + ".other");
        }
        const auto standing = std::filesystem::symlink_status(path).type();
        // The Programs menu reads the library first, as the editor opens.
        extraNodes.push_back(menuNode("menu", "plugin.param-registry", item, false, true, false, true));
        loadManager(false, item);
        EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM"}));
        Lines shown = takeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("'" + path + "' " + c.cause), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find("'" + item + "'"), std::string::npos) << shown[0];
        // Opened again: not told again.
        loadManager(false, item);
        EXPECT_EQ(messages(), Lines{});

        ASSERT_EQ(run("bank-add", {}), nullptr);
        shown = takeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("'" + item + "' could not be saved: '" + path + "' " + c.cause), std::string::npos)
            << shown[0];
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), standing);
        EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
        EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Bank"}));

        // Another host puts a whole library there: the next edit takes it in
        // and stores, with nothing told and no copy of a file that reads
        // whole.
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".other");
        tmbtest::writeFileBytes(path, libraryFile({"Z: z1"}));
        ASSERT_EQ(run("bank-add", {}), nullptr);
        EXPECT_EQ(messages(), Lines{});
        EXPECT_EQ(libraryOf(item), (Lines{"Z: z1", "Bank:", "Bank:"}));
        EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
        extraNodes.pop_back();
    }
}

// A store or a file save that the file system refuses tells its cause in
// words: a folder where the file should be, a full disk, a read-only one.
TEST_F(PresetManagerTest, ARefusedWriteTellsItsCauseInWords)
{
    addErrorWindowServices();
    loadManager();
    selectANewPreset();
    const std::string item = uniqueStore();
    const std::string path = appData.itemPath(localData, item);
    const std::string storeFolder = path.substr(0, path.find_last_of('/'));
    const std::string refused = files + "refused/";
    std::filesystem::create_directories(refused);
    struct Case {
        const char* refusal;
        const char* cause;
    };
    const Case cases[] = {
        {"folder", "is a folder, error 336"},
        {"full", "no space left on the device, error 112"},
        {"read-only", "read-only file system, error 19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        const bool isFolder = std::string(c.refusal) == "folder";
        std::optional<tmbtest::ScratchDisk> store, saves;
        if (isFolder) {
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
            std::filesystem::create_directory(refused + "p.cpf");
        } else {
            const auto kind =
                std::string(c.refusal) == "full" ? tmbtest::ScratchDisk::kFull : tmbtest::ScratchDisk::kReadOnly;
            store.emplace(storeFolder, kind);
            saves.emplace(refused, kind);
            if (!store->why().empty() || !saves->why().empty())
                GTEST_SKIP() << store->why() << saves->why();
        }
        // The library's store, told in the editor.
        ASSERT_EQ(run("preset-add", {}), nullptr);
        const Lines shown = takeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("The change of '" + item + "' could not be saved: "), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(path), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(std::string("(") + c.cause), std::string::npos) << shown[0];
        // A preset file: the save's popup, which has room for a short text.
        events.clear();
        eventMessages.clear();
        ASSERT_EQ(run("perform-preset-save", {{"path", refused}, {"filename", "p.cpf"}}), nullptr);
        EXPECT_EQ(events, (Lines{"error-preset-save"}));
        EXPECT_EQ(eventMessages, (Lines{std::string("File write error: ") + c.cause + "."}));
        if (isFolder) {
            std::filesystem::remove(path);
            std::filesystem::remove(refused + "p.cpf");
        }
    }
}

// A folder below the given one whose path, with its closing slash, is
// length bytes, in names of at most 200 bytes.
std::string folderOfLength(const std::string& below, size_t length)
{
    std::string folder = below;
    while (folder.size() + 201 < length)
        folder += std::string(200, 'f') + "/";
    EXPECT_GE(length - folder.size(), 2u);
    folder += std::string(length - folder.size() - 1, 'g') + "/";
    return folder;
}

// A file name of length bytes with the extension (of three letters).
std::string nameOfLength(size_t length, const char* extension = "cpf")
{
    return std::string(length - 4, 'n') + "." + extension;
}

// Any name the system allows is saved, and loaded back: a name of up to
// 255 bytes, a path of up to 4095 (4096 with its closing zero). Nothing is
// left beside the file.
TEST_F(PresetManagerTest, AnyNameTheSystemAllowsIsSavedAndLoadedBack)
{
    loadManager();
    const std::vector<uint8_t> record = selectANewPreset();
    struct Case {
        const char* what;
        size_t pathBytes; // 0: the name alone counts
        size_t nameBytes;
    };
    const Case cases[] = {
        {"a name of 250 bytes", 0, 250},
        {"a name of 255 bytes", 0, 255},
        {"a path of 4095 bytes, a short name", 4095, 5},
        {"a path of 4095 bytes, a name of 255", 4095, 255},
    };
    int32_t rows = (int32_t)presetRows().size();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string below = files + "case" + std::to_string(i) + "/";
        const std::string name = nameOfLength(c.nameBytes);
        const std::string folder = c.pathBytes ? folderOfLength(below, c.pathBytes - name.size()) : below;
        ASSERT_EQ(folder.size() + name.size(), c.pathBytes ? c.pathBytes : below.size() + name.size());
        std::filesystem::create_directories(folder);
        ASSERT_EQ(run("perform-preset-save", {{"path", folder}, {"filename", name}}), nullptr);
        EXPECT_TRUE(events.empty()) << (eventMessages.empty() ? "" : eventMessages.back());
        EXPECT_EQ(sectionPayload(tmbtest::readFileBytes(folder + name), "aprs"), record);
        std::vector<std::string> beside;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, (std::vector<std::string>{name}));
        ASSERT_EQ(run("perform-preset-load", {{"path", folder}, {"filename", name}}), nullptr);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ((int32_t)presetRows().size(), ++rows);
    }
}

// A path of 4096 bytes or more has no room for its closing zero: the
// system's path calls (the product's own load, "rm") cannot open it, though
// a call relative to its folder could write it. Such a save is refused and
// told in the save's popup, whatever the name's length and whether a preset
// or a bank is saved, and nothing is left in the folder.
TEST_F(PresetManagerTest, APathTheSystemCannotOpenIsRefusedAndTold)
{
    loadManager();
    selectANewPreset();
    struct Case {
        const char* what;
        const char* command;
        const char* event;
        size_t pathBytes;
        size_t nameBytes;
    };
    const Case cases[] = {
        {"a preset at 4096 bytes, a short name", "perform-preset-save", "error-preset-save", 4096, 5},
        {"a preset at 4096 bytes, a name of 255", "perform-preset-save", "error-preset-save", 4096, 255},
        {"a preset at 4100 bytes", "perform-preset-save", "error-preset-save", 4100, 5},
        {"a bank at 4096 bytes", "perform-bank-save", "error-bank-save", 4096, 5},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        events.clear();
        eventMessages.clear();
        const std::string name = nameOfLength(c.nameBytes);
        const std::string folder = folderOfLength(files + "long" + std::to_string(i) + "/", c.pathBytes - name.size());
        ASSERT_EQ(folder.size() + name.size(), c.pathBytes);
        std::filesystem::create_directories(folder);
        ASSERT_EQ(run(c.command, {{"path", folder}, {"filename", name}}), nullptr);
        EXPECT_EQ(events, (Lines{c.event}));
        EXPECT_EQ(eventMessages, (Lines{"File write error: file name too long, error 206."}));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

// Two hosts with the manager open edit one library: each edit is made to
// the item as it is on disk, so neither loses the other's banks.
TEST_F(PresetManagerTest, TwoProcessesKeepEachOthersBanks)
{
    loadManager();
    tmbtest::SecondProcess second;
    ASSERT_TRUE(second.start());
    if (second.isChild()) {
        // The second host: its manager was opened before the first edited.
        int status = 0;
        manager->setAttr(CString("defbankname"), CString("B"), true);
        if (CError* e = run("bank-add", {}))
            e->destroyAndDelete(), status = 11;
        if (bankRows() != Lines{"Session Bank", "Factory ROM", "A", "B"})
            status = 12;
        ::_exit(status);
    }
    ASSERT_EQ(manager->setAttr(CString("defbankname"), CString("A"), true), nullptr);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    selectBank(2);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    EXPECT_EQ(second.finish(), 0);
    // The first host's next edit keeps the second's bank and shows it.
    ASSERT_EQ(manager->setAttr(CString("defbankname"), CString("A2"), true), nullptr);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "A", "B", "A2"}));
    const std::vector<uint8_t> payload = libraryItemBanks();
    std::vector<uint8_t> head;
    put32(head, 3);
    putString(head, "A");
    put32(head, 1);
    ASSERT_GT(payload.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + (long)head.size()), head);
    std::vector<uint8_t> tail;
    putString(tail, "B");
    put32(tail, 0);
    putString(tail, "A2");
    put32(tail, 0);
    EXPECT_EQ(std::vector<uint8_t>(payload.end() - (long)tail.size(), payload.end()), tail);
    ASSERT_EQ(manager->sharedBanks[0]->getPresetCount(), 1);
    EXPECT_EQ(manager->sharedBanks[0]->getPreset(0)->name.toUtf8(), regId() + ":Preset");
}

// Another host edits the library while this manager's lists still show it
// as they read it: each edit acts on the bank and preset the user chose,
// wherever they stand now, or changes nothing, rebuilds the lists and tells
// the user.
TEST_F(PresetManagerTest, AnEditActsOnWhatTheUserChoseNotOnItsRow)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const Lines shown{"X: x1", "Y: y1 y2", "Z: z1"};
    tmbtest::writeFileBytes(files + "f.cpf", sectionOf("aprs", namedRecord("F")));
    const std::string gone = "' was changed or deleted in the library since the list showed it (by another window "
                             "or host), so nothing was changed. The lists now show the library as it is.";
    // Bank row 3 ("Y") and its preset row 1 ("y2") are selected.
    struct Case {
        const char* command;
        const char* typed;  // the text typed in the selected row (renames)
        bool isInsert;      // "is-insert" of an add
        Lines onDisk;       // the other host's edit
        Lines deleted;      // its tombstones
        Lines after;        // empty: nothing is changed
        const char* told;   // the name in the message when nothing is changed
    };
    const Case cases[] = {
        // A bank above the chosen one was deleted or inserted.
        {"bank-delete", nullptr, false, {"Y: y1 y2", "Z: z1"}, {"X: x1"}, {"Z: z1"}, nullptr},
        {"bank-delete", nullptr, false, {"W:", "X: x1", "Y: y1 y2", "Z: z1"}, {}, {"W:", "X: x1", "Z: z1"}, nullptr},
        {"bank-rename", "R", false, {"W:", "X: x1", "Y: y1 y2", "Z: z1"}, {}, {"W:", "X: x1", "R: y1 y2", "Z: z1"},
         nullptr},
        {"bank-add", nullptr, true, {"Y: y1 y2", "Z: z1"}, {"X: x1"}, {"Bank:", "Y: y1 y2", "Z: z1"}, nullptr},
        {"preset-delete", nullptr, false, {"Y: y1 y2", "Z: z1"}, {"X: x1"}, {"Y: y1", "Z: z1"}, nullptr},
        {"preset-rename", "Q", false, {"W:", "X: x1", "Y: y1 y2", "Z: z1"}, {}, {"W:", "X: x1", "Y: y1 Q", "Z: z1"},
         nullptr},
        {"preset-add", nullptr, false, {"Y: y1 y2", "Z: z1"}, {"X: x1"}, {"Y: y1 y2 Preset*", "Z: z1"}, nullptr},
        {"preset-add", nullptr, true, {"W:", "X: x1", "Y: y1 y2", "Z: z1"}, {},
         {"W:", "X: x1", "Y: y1 Preset* y2", "Z: z1"}, nullptr},
        {"perform-preset-load", nullptr, false, {"Y: y1 y2", "Z: z1"}, {"X: x1"}, {"Y: y1 y2 F", "Z: z1"}, nullptr},
        {"preset-replace", nullptr, false, {"W:", "X: x1", "Y: y1 y2", "Z: z1"}, {},
         {"W:", "X: x1", "Y: y1 y2*", "Z: z1"}, nullptr},
        // The chosen bank holds another preset now: its presets are still
        // edited, but it is not deleted as it was shown.
        {"preset-delete", nullptr, false, {"X: x1", "Y: y1 y2 y3", "Z: z1"}, {}, {"X: x1", "Y: y1 y3", "Z: z1"},
         nullptr},
        {"preset-replace", nullptr, false, {"Y: y0 y1 y2", "Z: z1"}, {"X: x1"}, {"Y: y0 y1 y2*", "Z: z1"}, nullptr},
        {"bank-delete", nullptr, false, {"X: x1", "Y: y1 y2 y3", "Z: z1"}, {}, {}, "The bank 'Y"},
        // The chosen bank was renamed there, or another alike inserted: it
        // is still the one chosen.
        {"preset-rename", "Q", false, {"X: x1", "V~Y^2: y1 y2", "Z: z1"}, {}, {"X: x1", "V: y1 Q", "Z: z1"}, nullptr},
        {"bank-delete", nullptr, false, {"X: x1", "Y: y1 y2", "Y: y1 y2", "Z: z1"}, {}, {"X: x1", "Y: y1 y2", "Z: z1"},
         nullptr},
        {"preset-add", nullptr, true, {"X: x1", "Y: y1 y2 y2", "Z: z1"}, {}, {"X: x1", "Y: y1 Preset* y2 y2", "Z: z1"},
         nullptr},
        // The chosen bank or preset is gone.
        {"bank-rename", "R", false, {"X: x1", "Z: z1"}, {"Y: y1 y2"}, {}, "The bank 'Y"},
        {"preset-delete", nullptr, false, {"X: x1", "Y: y1 y3", "Z: z1"}, {"Y/y2"}, {}, "The preset 'y2"},
        {"preset-rename", "Q", false, {"X: x1", "V: y1 y2", "Z: z1"}, {"Y: y1 y2"}, {}, "The bank 'Y"},
        {"preset-add", nullptr, false, {"X: x1", "Z: z1"}, {"Y: y1 y2"}, {}, "The bank 'Y"},
        {"perform-preset-load", nullptr, false, {"X: x1", "Y: y1", "Z: z1"}, {"Y/y2"}, {}, "The preset 'y2"},
        {"preset-replace", nullptr, false, {"X: x1", "Y: y1 y9", "Z: z1"}, {"Y/y2"}, {}, "The preset 'y2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string item = uniqueStore() + "-" + std::to_string(++n);
        const std::string where = std::to_string(n) + " " + c.command;
        tmbtest::writeFileBytes(appData.itemPath(localData, item), libraryFile(shown));
        loadManager(false, item);
        ASSERT_EQ(bankRows(), bankRowsOf(shown)) << where;
        selectBank(3);
        selectPreset(1);
        if (c.typed) {
            const bool isBank = c.command[0] == 'b';
            CTextView* list = isBank ? manager->bankList : manager->presetList;
            const_cast<CString&>(list->wrapper->getParagraph(isBank ? 3 : 1).text) = CString(c.typed);
        }
        const std::vector<uint8_t> onDisk = libraryFile(c.onDisk, c.deleted);
        tmbtest::writeFileBytes(appData.itemPath(localData, item), onDisk);
        if (std::string(c.command) == "perform-preset-load")
            ASSERT_EQ(perform(c.command, "f.cpf"), nullptr) << where;
        else if (c.isInsert)
            ASSERT_EQ(run(c.command, {{"is-insert", "true"}}), nullptr) << where;
        else
            ASSERT_EQ(run(c.command, {}), nullptr) << where;
        const Lines shownNow = takeMessages();
        // An edit of a preset shows its bank, wherever that stands now.
        if (std::string(c.command).find("preset") != std::string::npos &&
            std::string(c.told ? c.told : "The preset").find("The preset") == 0) {
            std::string chosen = "Y"; // under its name there
            for (const std::string& line : c.onDisk) {
                std::string name, shownName, identity;
                std::vector<std::string> words;
                tmbtest::readBankLine(line, name, words);
                tmbtest::splitIdentity(name, shownName, identity);
                if (identity == "Y")
                    chosen = shownName;
            }
            const int32_t row = manager->bankList->wrapper->selectedParagraph;
            const Lines rows = bankRows();
            EXPECT_TRUE(row >= 0 && (size_t)row < rows.size() && rows[(size_t)row] == chosen)
                << where << ": the bank list selects row " << row << ", not " << chosen;
        }
        if (c.after.empty()) {
            EXPECT_EQ(tmbtest::readFileBytes(appData.itemPath(localData, item)), onDisk) << where;
            EXPECT_EQ(bankRows(), bankRowsOf(tmbtest::shownLines(c.onDisk))) << where;
            ASSERT_EQ(shownNow.size(), 1u) << where;
            EXPECT_NE(shownNow[0].find(c.told + gone), std::string::npos) << where << ": " << shownNow[0];
        } else {
            EXPECT_EQ(libraryOf(item), c.after) << where;
            EXPECT_EQ(bankRows(), bankRowsOf(c.after)) << where;
            EXPECT_EQ(shownNow, Lines{}) << where;
        }
    }
}

// The issue's two hosts, both with the lists showing banks X, Y and Z: the
// second deletes X through its manager, then the first deletes Y, the bank
// it chose, from lists that still show X.
TEST_F(PresetManagerTest, TwoHostsEachDeleteTheBankTheyChose)
{
    addErrorWindowServices();
    loadManager(); // the registry's id, for the presets' names
    const std::string item = uniqueStore() + "-two";
    tmbtest::writeFileBytes(appData.itemPath(localData, item), libraryFile({"X: x1", "Y: y1", "Z: z1"}));
    loadManager(false, item);
    tmbtest::SecondProcess other;
    ASSERT_TRUE(other.start());
    if (other.isChild()) {
        int status = 0;
        selectBank(2);
        if (CError* e = run("bank-delete"))
            e->destroyAndDelete(), status = 11;
        if (bankRows() != Lines{"Session Bank", "Factory ROM", "Y", "Z"})
            status = 12;
        ::_exit(status);
    }
    EXPECT_EQ(other.finish(), 0);
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "X", "Y", "Z"}));
    selectBank(3);
    ASSERT_EQ(run("bank-delete"), nullptr);
    EXPECT_EQ(libraryOf(item), (Lines{"Z: z1"}));
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Z"}));
    EXPECT_EQ(messages(), Lines{});
}

// Another window of this process stores the library while the lists select
// bank Y (row 3) and its preset y2 (row 1): the lists, rebuilt at once,
// select the same bank and preset where they stand now, or nothing where
// they are gone; nothing stays selected through later rebuilds, and the
// commands then act on nothing.
TEST_F(PresetManagerTest, ARebuiltListKeepsSelectingWhatItSelected)
{
    loadManager(); // the registry's id, for the presets' names
    const Lines shown{"X: x1", "Y: y1 y2", "Z: z1"};
    struct Case {
        Lines stored;       // the other window's library
        int32_t bankRow;    // -1: none
        int32_t presetRow;  // -1: none
    };
    const Case cases[] = {
        {{"W:", "X: x1", "Y: y1 y2", "Z: z1"}, 4, 1},
        {{"Y: y0 y1 y2", "Z: z1"}, 2, 2},
        {{"X: x1", "Y: y1 y2 y3", "Z: z1"}, 3, 1}, // a preset added to the bank
        {{"X: x1", "Y: y2", "Z: z1"}, 3, 0},
        {{"X: x1", "Y: q1~y1^2 y2", "Z: z1"}, 3, 1}, // another preset renamed
        {{"X: x1", "Y: y1 q2~y2", "Z: z1"}, 3, -1}, // the preset renamed
        {{"X: x1", "Y: y1", "Z: z1"}, 3, -1},
        {{"X: x1", "Y: y1 y2 y2", "Z: z1"}, 3, 1}, // another alike added: the first is the one
        {{"X: x1", "Z: z1"}, -1, -1},
        {{"X: x1", "R: y1 y2", "Z: z1"}, -1, -1},   // deleted, and another added
        {{"X: x1", "R~Y^2: y1 y2", "Z: z1"}, 3, 1},  // renamed
        {{"Y: y1 y2", "Y: y1 y2", "Z: z1"}, 2, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string item = uniqueStore() + "-" + std::to_string(++n);
        const std::string where = std::to_string(n);
        tmbtest::writeFileBytes(appData.itemPath(localData, item), libraryFile(shown));
        loadManager(false, item);
        selectBank(3);
        selectPreset(1);
        const std::vector<uint8_t> stored = libraryFile(c.stored);
        CByteBlock bytes;
        const std::vector<uint8_t> payload = sectionPayload(stored, "alst");
        ASSERT_TRUE(bytes.assign(payload.data(), (int32_t)payload.size()));
        ASSERT_EQ(localData.storeData(CString::fromUtf8(item), bytes, nullptr, kAppDataList), nullptr) << where;
        deliver();
        ASSERT_EQ(bankRows(), bankRowsOf(tmbtest::shownLines(c.stored))) << where;
        EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, c.bankRow) << where;
        EXPECT_EQ(manager->selectedPresetRow(), c.presetRow) << where;
        if (c.bankRow < 0) {
            // No bank: no presets, and no command of a bank or preset.
            EXPECT_EQ(presetRows(), Lines{"<no items>"}) << where;
            EXPECT_EQ(presetButtons(), "1111111") << where;
            EXPECT_TRUE(manager->bankDeleteButton->isDisabled) << where;
            EXPECT_TRUE(manager->bankSaveButton->isDisabled) << where;
        }
        // A registry update and the commands leave a selection of nothing as
        // it is.
        manager->onRegistryUpdate(false, manager->registryId, manager->sessionPresetNames, 1);
        ASSERT_EQ(run(c.bankRow < 0 ? "bank-delete" : "preset-delete"), nullptr) << where;
        EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, c.bankRow) << where;
        if (c.presetRow < 0) {
            EXPECT_EQ(manager->selectedPresetRow(), -1) << where;
            EXPECT_EQ(libraryOf(item), tmbtest::shownLines(c.stored)) << where;
        }
    }
}

// A host that holds the library's lock edits it from what it read before
// this manager's edit began: the edit waits for it, then deletes the bank
// the user chose, wherever that stands after the other host's edit.
TEST_F(PresetManagerTest, AnEditWaitsForAHostThatHoldsTheLock)
{
    loadManager(); // the registry's id, for the presets' names
    const std::string item = uniqueStore() + "-locked";
    const std::string path = appData.itemPath(localData, item);
    const std::vector<uint8_t> shown = libraryFile({"X: x1", "Y: y1", "Z: z1"});
    const std::vector<uint8_t> theirs = libraryFile({"Y: y1", "Z: z1"}, {"X: x1"});
    tmbtest::writeFileBytes(path, shown);
    loadManager(false, item);
    selectBank(3);
    int locked[2];
    ASSERT_EQ(::pipe(locked), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other host: it holds the lock, has read the library and stores
        // its edit (X deleted) once this host's edit has begun: once this
        // host waits for the lock, or has stored without it.
        CAppDataItemLock lock;
        int status = 0;
        if (CError* e = lock.lock(localData, CString::fromUtf8(item)))
            e->destroyAndDelete(), status = 10;
        if (::write(locked[1], "l", 1) != 1)
            status = 11;
        const std::filesystem::path lockFile = path + ".lock";
        const std::string fds = "/proc/" + std::to_string(parent) + "/fd";
        auto waitsForTheLock = [&] {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
                if (std::filesystem::equivalent(fd.path(), lockFile, ec))
                    return true;
            return false;
        };
        bool begun = false;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!begun && std::chrono::steady_clock::now() < bound) {
            begun = waitsForTheLock() || tmbtest::readFileBytes(path) != shown;
            if (!begun)
                ::sched_yield();
        }
        if (!begun)
            status = 12;
        tmbtest::writeFileBytes(path + ".theirs", theirs);
        std::filesystem::rename(path + ".theirs", path);
        lock.unlock();
        ::_exit(status);
    }
    char c = 0;
    ASSERT_EQ(::read(locked[0], &c, 1), 1);
    ASSERT_EQ(run("bank-delete"), nullptr);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(libraryOf(item), (Lines{"Z: z1"}));
    EXPECT_EQ(bankRows(), (Lines{"Session Bank", "Factory ROM", "Z"}));
    for (int fd : locked)
        ::close(fd);
}

TEST_F(PresetManagerTest, StaleAnswersAreDropped)
{
    loadManager();
    ASSERT_EQ(run("bank-add", {}), nullptr);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    selectBank(3);
    // The answer for the second of two banks alike arrives after the first
    // was deleted: it goes to the bank chosen, told apart by its id.
    int32_t id;
    CPresetManagerRequest* request = manager->newRequest(id);
    request->addToBank = true;
    manager->choose(1, -1, request->choice);
    const uint64_t chosen = manager->sharedBanks[1]->libraryStamp.id;
    selectBank(2);
    ASSERT_EQ(run("bank-delete"), nullptr);
    CAudioPreset live;
    live.name = CString::fromUtf8(regId() + ":Live");
    manager->onPresetData(id, live);
    ASSERT_EQ(manager->sharedBanks.getCount(), 1);
    EXPECT_EQ(manager->sharedBanks[0]->libraryStamp.id, chosen);
    EXPECT_EQ(manager->sharedBanks[0]->getPresetCount(), 1);
    EXPECT_TRUE(manager->pendingRequests.isEmpty());
    // The answer for a bank deleted meanwhile changes nothing.
    CPresetManagerRequest* late = manager->newRequest(id);
    late->addToBank = true;
    ASSERT_EQ(run("bank-add", {}), nullptr);
    manager->choose(1, -1, late->choice);
    selectBank(3);
    ASSERT_EQ(run("bank-delete"), nullptr);
    manager->onPresetData(id, live);
    ASSERT_EQ(manager->sharedBanks.getCount(), 1);
    EXPECT_EQ(manager->sharedBanks[0]->getPresetCount(), 1);
    // A replacement whose row is gone leaves the bank as it is.
    CPresetManagerRequest* replace = manager->newRequest(id);
    replace->addToBank = true;
    replace->isReplace = true;
    manager->choose(0, -1, replace->choice);
    manager->onPresetData(id, live);
    EXPECT_EQ(manager->sharedBanks[0]->getPresetCount(), 1);
    // An id that is not pending changes nothing.
    manager->onPresetData(12345, live);
    EXPECT_EQ(manager->sharedBanks[0]->getPresetCount(), 1);
}

TEST_F(PresetManagerTest, TheDefaultPresetItemComesFromTheSelection)
{
    loadManager();
    selectBank(1);
    selectPreset(0);
    ASSERT_EQ(run("preset-set-default"), nullptr);
    EXPECT_EQ(storedDefaultPreset(), manager->factoryPresetNames.get(0).toUtf8());
}

TEST_F(PresetManagerTest, TheRoutingWindowWorksOnItsFirstBank)
{
    loadManager(true, "routing-presets-test");
    EXPECT_EQ(manager->bankList, nullptr);
    EXPECT_EQ(manager->presetLoadButton, nullptr);
    EXPECT_EQ(presetButtons(), "011--1-");
    ASSERT_EQ(run("preset-add", {}), nullptr);
    EXPECT_EQ(presetRows(), (Lines{"Preset"}));
    EXPECT_EQ(manager->sharedBanks.getCount(), 1);
    EXPECT_EQ(manager->sharedBanks[0]->name.toUtf8(), "");
    EXPECT_EQ(manager->sharedBanks[0]->getPreset(0)->name.toUtf8(), regId() + ":Preset");
    selectPreset(0);
    EXPECT_EQ(presetButtons(), "000--0-");
    EXPECT_FALSE(tmbtest::readFileBytes(appData.itemPath(globalData, "routing-presets-test")).empty());
}

// The default preset is the product's own item, which the plug-in control
// reads, also when set from a manager whose library is shared by the
// maker's plug-ins.
TEST_F(PresetManagerTest, SetAsDefaultWritesTheProductsItemWhateverTheLibrarysStore)
{
    loadManager(true, "routing-presets-default-test");
    ASSERT_EQ(run("preset-add", {}), nullptr);
    selectPreset(0);
    CByteBlock globalBefore;
    globalData.getData(CString("default-preset"), globalBefore, kAppDataPreset, false);
    ASSERT_EQ(run("preset-set-default"), nullptr);
    EXPECT_EQ(storedDefaultPreset(), regId() + ":Preset");
    CByteBlock globalAfter;
    globalData.getData(CString("default-preset"), globalAfter, kAppDataPreset, false);
    EXPECT_EQ(globalAfter.getSize(), globalBefore.getSize());
    EXPECT_FALSE(std::filesystem::exists(appData.itemPath(globalData, "default-preset")));
}

TEST_F(PresetManagerTest, WithoutAPresetListTheWindowIsRefused)
{
    Node pm{"ui:preset-manager",
            "pm",
            {{"preset-list-path", "nothing"}, {"is-root-view", "true"}, {"width", "10"}, {"height", "10"}},
            {Node{"test:window", "window", {}, {}}}};
    closeEditor();
    Node ui{"ui:ui-event-bridge", "ui", {}, {Node{"palette", "palette", {{"file", "PresetManagerTestPalette"}}, {}}, pm}};
    CObjectDocumentWriter w;
    tmbtest::writeNode(w, CObjectDocumentWriter::kRoot, ui);
    registerDocument("preset-manager-no-list", w);
    CError* e = editorRoot->loadFromResource(CString("preset-manager-no-list"), true);
    Lines lines = takeLines(e);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "No preset list view found.");
}

TEST_F(PresetManagerTest, PresetMenusFollowTheLibraryAndTheRegistry)
{
    extraNodes = {menuNode("menu", "plugin.param-registry", uniqueStore(), false, true, false, true)};
    loadManager();
    auto* menu = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString("ui.menu")));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->registryListenerId, -1);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    ASSERT_EQ(run("bank-add", {}), nullptr);
    selectBank(3);
    ASSERT_EQ(run("preset-add", {}), nullptr);
    EXPECT_EQ(listTexts(menu, 0), (Lines{"Session Bank", "Factory ROM", "Bank", "Bank"}));
    EXPECT_EQ(listTexts(menu, 3), Lines{});
    EXPECT_EQ(listTexts(menu, 4), (Lines{"Preset"}));
    EXPECT_EQ(listTexts(menu, 5), (Lines{"Invalid list identifier 5 [n/a]"}));
    EXPECT_EQ(menu->getSubListId(-1, 7), 0);
    EXPECT_EQ(menu->getSubListId(0, 3), 4);
    EXPECT_EQ(menu->getSubListId(4, 0), -1);
    Lines session = listTexts(menu, 1);
    ASSERT_EQ((int32_t)session.size(), manager->sessionPresetNames.getCount());
    CString prefix, display;
    splitPresetName(manager->sessionPresetNames.get(0), prefix, display);
    EXPECT_EQ(session[0], display.toUtf8());
    EXPECT_EQ(listTexts(menu, 2).size(), (size_t)manager->factoryPresetNames.getCount());
    EXPECT_EQ(menu->getSelectedIndex(1), manager->currentProgram);
    EXPECT_EQ(menu->getSelectedIndex(2), -1);

    // Choosing program 1 switches the registry; both follow its update.
    ASSERT_NE(manager->currentProgram, 1);
    CEventParams choice;
    choice.at(CString("list-id")).setInt(1);
    choice.at(CString("index")).setInt(1);
    ASSERT_EQ(menu->runEvent(CString("activate-preset"), choice), nullptr);
    deliver();
    EXPECT_EQ(menu->currentProgram, 1);
    EXPECT_EQ(manager->currentProgram, 1);
    // A choice that names nothing sends nothing.
    choice.at(CString("list-id")).setInt(9);
    ASSERT_EQ(menu->runEvent(CString("activate-preset"), choice), nullptr);
}

// What the process knew of the library that a file another program wrote
// lacks, with no tombstone of it, is kept by the first reader: the preset
// menu reading the library as the editor opens stores it again and keeps
// the message for when it can be shown; the window reading after it finds
// the library whole.
TEST_F(PresetManagerTest, AMenuKeepsWhatTheFileLacksAndStoresIt)
{
    loadManager(); // the registry's id, for the presets' names
    const std::string item = uniqueStore();
    const std::string path = appData.itemPath(localData, item);
    tmbtest::writeFileBytes(path, libraryFile({"X: x1", "Y: y1"}));
    loadManager(false, item);
    ASSERT_EQ(bankRows(), bankRowsOf({"X: x1", "Y: y1"}));
    tmbtest::writeFileBytes(path, libraryFile({"X: x1"}));
    extraNodes.push_back(menuNode("menu", "plugin.param-registry", item, false, true, false, true));
    loadManager(false, item);
    auto* menu = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString("ui.menu")));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(libraryOf(item), (Lines{"X: x1", "Y: y1"}));
    EXPECT_EQ(listTexts(menu, 0), (Lines{"Session Bank", "Factory ROM", "X", "Y"}));
    EXPECT_EQ(bankRows(), bankRowsOf({"X: x1", "Y: y1"}));
    EXPECT_EQ(messages(), Lines{});
    ASSERT_EQ(menu->pendingNotes.size(), 1u);
    EXPECT_EQ(menu->pendingNotes[0].kind, CLibraryMergeNote::kBankLackedThere);
    EXPECT_EQ(menu->pendingNotes[0].here.toUtf8(), "Y");
}

TEST_F(PresetManagerTest, TheRoutingMenuMarksPresetsItsRoutingCannotServe)
{
    // The shipped routing library, embedded in the module, with mid/side
    // pairs not available.
    extraNodes = {menuNode("routing", "plugin.param-registry-io", "routing-presets", true, false, true, false),
                  menuNode("plain", "plugin.param-registry-io", "routing-presets", true, false, false, false)};
    loadManager(true, "routing-presets-manager");
    auto* routing = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString("ui.routing")));
    auto* plain = dynamic_cast<CDynListPresets*>(editorRoot->findObject(CString("ui.plain")));
    ASSERT_NE(routing, nullptr);
    Lines marked = listTexts(routing, 0);
    EXPECT_EQ(marked, (Lines{"Stereo", "(n/a) Stereo Mid/Side [n/a]", "(n/a) Mid/Side Split [n/a]", "Dual Mono",
                             "Mono", "Quad", "(n/a) Quad Mid/Side [n/a]", "5.1 Surround", "7.1 Surround"}));
    EXPECT_EQ(listTexts(plain, 0)[1], "Stereo Mid/Side");
    EXPECT_EQ(listTexts(routing, 1), Lines{});
}

} // namespace
