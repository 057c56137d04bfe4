#pragma once

// The preset manager in an editor of its own, as the preset manager's tests
// use it: its configuration, commands, lists and messages, and the library
// item in the tests' notation. Included by one test file per suite.

#include "UI/CPresetManager.h"

#include "AppDataTestSupport.h"
#include "BindingTestSupport.h"
#include "LibraryNotation.h"
#include "ScratchDisk.h"
#include "SecondProcess.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "UI/CDynListPresets.h"
#include "UI/CFileDialog.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"

#include <zlib.h>

#include <chrono>
#include <memory>
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tmb;
using namespace tmb::bindtest;
using tmbtest::sectionOf;
using Lines = std::vector<std::string>;

namespace {

// What the failure events reached: one line per event, and the messages
// that came with them (the cause of a failed save).
Lines events;
Lines eventMessages;

class CEventSink : public CObject {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CEventSink>(info); }
    CError* onEvent(CEventParams& p)
    {
        CAttrValue* which = p.findValue(CString("which"));
        events.push_back(which ? which->getString().toUtf8() : "?");
        if (CAttrValue* message = p.findValue(CString("message")))
            eventMessages.push_back(message->getString().toUtf8());
        return nullptr;
    }
    static void registerAttrs(CClassInfo& info)
    {
        static constexpr CErrorLocation loc{"/test/CEventSink", 1};
        CObject::registerAttrs(info);
        TMB_COMMAND(info, CEventSink, "failed", onEvent, loc);
    }
};

const ObjectFactoryEntry* table()
{
    static std::vector<ObjectFactoryEntry> rows = [] {
        std::vector<ObjectFactoryEntry> v;
        for (const ObjectFactoryEntry* row = iftest::harnessTable(); row->creator; ++row)
            v.push_back(*row);
        v.push_back({"test:sink", &CEventSink::create, &CEventSink::registerAttrs});
        v.push_back({"test:window", &tmbtest::CTestWindow::create, &tmbtest::CTestWindow::registerAttrs});
        v.push_back({nullptr, nullptr, nullptr});
        return v;
    }();
    return rows.data();
}

// A backend that never shows a dialog and records the requests.
class RecordingBackend : public CFileDialogBackend {
public:
    std::vector<CFileDialogRequest> seen;
    // What the dialog program prints when the user accepts (nothing: cancelled).
    std::string answer;
    bool start(int32_t, const CFileDialogEntry& entry, CStringArray& results) override
    {
        seen.push_back(entry.request);
        CProcessFileDialogBackend::parseAnswer(answer, results);
        return true;
    }
    bool poll(int32_t, CStringArray&) override { return true; }
    void cancel(int32_t) override {}
};

Node list(const std::string& name, int maxLength, const char* canRename)
{
    return Node{"ui:frame",
                "frame",
                {},
                {Node{"ui:value-list-manual", "value-list", {}, {}},
                 Node{"ui:textview",
                      name,
                      {{"text-source", "^value-list"},
                       {"text-source-single-value", "-1"},
                       {"is-paragraph-selectable", "true"},
                       {"no-items-title", "<no items>"},
                       {"allow-no-paragraphs", "true"},
                       {"max-paragraph-length", std::to_string(maxLength)},
                       {"editbox-can-rename-event", canRename},
                       {"editbox-can-rename-target", "ui.pm"}},
                      {}}}};
}

Node buttons(std::vector<std::string> names)
{
    Node row{"ui:frame", "buttons", {}, {}};
    for (const std::string& n : names)
        row.kids.push_back(Node{"ui:view", n, {}, {}});
    return row;
}

// The failure events, each passing its name (and the message the manager
// gives it, as the editor's document does) to the sink.
std::vector<Node> failureCommands()
{
    std::vector<Node> out;
    for (const char* e : {"error-bank-load", "error-bank-save", "error-preset-load", "error-preset-type",
                          "error-preset-save"})
        out.push_back(Node{"ui:view-command",
                           std::string("on-") + e,
                           {{"on-event", e}, {"run-event", "failed"}, {"run-event-target", "ui.sink"},
                            {"run-event-params", ".p"}, {"run-event-forward-params", "message"}},
                           {Node{"core:object", "p", {}, {Node{"ui:param-data", "w", {{"attr", "which"}, {"value", e}}, {}}}}}});
    return out;
}

// The little-endian bytes of an int32 and of a stream string.
void put32(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}
void putString(std::vector<uint8_t>& out, const std::string& s)
{
    put32(out, (int32_t)s.size());
    out.insert(out.end(), s.begin(), s.end());
}

// Checks the framing of a one-section container and returns its payload:
// type code, size, Adler-32 of the four size bytes, then zlib data.
std::vector<uint8_t> sectionPayload(const std::vector<uint8_t>& file, const char* type)
{
    EXPECT_GE(file.size(), 12u);
    if (file.size() < 12)
        return {};
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), type);
    uint32_t size = file[4] | file[5] << 8 | file[6] << 16 | (uint32_t)file[7] << 24;
    uint32_t adler = file[8] | file[9] << 8 | file[10] << 16 | (uint32_t)file[11] << 24;
    EXPECT_EQ(adler, (uint32_t)::adler32(1, file.data() + 4, 4));
    std::vector<uint8_t> out(size);
    uLongf outSize = size;
    EXPECT_EQ(::uncompress(out.data(), &outSize, file.data() + 12, (uLong)(file.size() - 12)), Z_OK);
    EXPECT_EQ(outSize, size);
    return out;
}


std::vector<uint8_t> presetRecord(const CAudioPreset& preset)
{
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(preset.save(buffer), nullptr);
    CByteBlock bytes;
    buffer.takeData(bytes, true);
    return std::vector<uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize());
}


// A preset menu over a library item (the editor's Programs menu: banks,
// the master registry), which follows it through its bridge.
Node menuNode(const std::string& name, const std::string& registry, const std::string& store, bool global,
              bool banks, bool check, bool midSide)
{
    return Node{"ui:dynlist-presets",
                name,
                {{"interface-client", "ui.interface-client"},
                 {"param-registry", registry},
                 {"store-name", store},
                 {"is-global-data", global ? "true" : "false"},
                 {"is-show-banks", banks ? "true" : "false"},
                 {"is-check-routing-compatibility", check ? "true" : "false"},
                 {"is-mid-side", midSide ? "true" : "false"},
                 {"is-sidechain", "false"}},
                {}};
}

// The texts of a list of a menu, "[n/a]" after one not available.
Lines listTexts(CDynList* list, int32_t id)
{
    CStringArray texts;
    list->collectItems(id, texts, 0);
    Lines out;
    for (int32_t i = 0; i < texts.getCount(); ++i)
        out.push_back(texts.get(i).toUtf8() + (list->lookupItem(id, i) ? " [n/a]" : ""));
    return out;
}

class PresetManagerTest : public iftest::InterfaceHarness {
protected:
    PresetManagerTest() : InterfaceHarness(table()) {}

    void SetUp() override
    {
        InterfaceHarness::SetUp();
        closeEditor();
        events.clear();
        eventMessages.clear();
        fileDialog.setBackend(&dialogs);
        // The palette the views look their colours up in.
        for (const char* name : {"Default", "Panel", "PanelText", "Disabled", "DisabledText"}) {
            CColor color;
            tmbtest::setRampTo(color, 40, 80, 120);
            palette.setColor(CString(name), color);
        }
        palette.updateFallback();
        paletteBytes = tmbtest::writeBytes(palette);
        registerBytes("PresetManagerTestPalette", paletteBytes.data(), (int32_t)paletteBytes.size());
        ownsTimerClass = !timerClass.isRegistered() && timerClass.init(CString("Test ")) == nullptr;
        files = appData.folder + "/files/";
        std::filesystem::create_directories(files);
    }
    void TearDown() override
    {
        fileDialog.setBackend(nullptr);
        InterfaceHarness::TearDown();
        if (ownsTimerClass)
            timerClass.done();
    }

    void deliver()
    {
        for (int i = 0; i < 4; ++i)
            pumpPlatformMessages();
    }

    // The editor with one manager: the main window's configuration, or the
    // routing window's (no bank list, only four preset buttons).
    // The library item of a test: the stores keep items in memory for the
    // rest of the process, so every test has one of its own.
    static std::string uniqueStore()
    {
        return std::string("shared-banks-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void loadManager(bool routing = false, std::string storeName = uniqueStore())
    {
        Node pm{"ui:preset-manager",
                "pm",
                {{"param-registry", routing ? "plugin.param-registry-io" : "plugin.param-registry"},
                 {"store-name", storeName},
                 {"is-global-data", routing ? "true" : "false"},
                 {"is-check-routing-compatibility", routing ? "true" : "false"},
                 {"is-mid-side", "true"},
                 {"is-sidechain", "false"},
                 {"bank-list-path", "c.banks.frame.list"},
                 {"preset-list-path", "c.presets.frame.list"},
                 {"bank-buttons-path", "c.banks.buttons"},
                 {"preset-buttons-path", "c.presets.buttons"},
                 {"interface-client", "ui.interface-client"},
                 {"defbankname", "Bank"},
                 {"defpresetname", "Preset"},
                 {"filename-prefix", routing ? "" : "Pelmora_"},
                 {"is-root-view", "true"},
                 {"width", "400"},
                 {"height", "300"}},
                failureCommands()};
        if (withErrorWindow)
            pm.attrs.push_back({"win-error-message-tag", "test:error-window"});
        pm.kids.push_back(Node{"test:window", "window", {}, {}});
        Node banks{"ui:frame", "banks", {}, {list("list", 15, "bank-can-rename"), buttons({"add", "delete", "load", "save"})}};
        Node presets{"ui:frame",
                     "presets",
                     {},
                     {list("list", 28, "preset-can-rename"),
                      buttons(routing ? std::vector<std::string>{"add", "delete", "replace", "activate"}
                                      : std::vector<std::string>{"add", "delete", "replace", "load", "save",
                                                                 "activate", "set-default"})}};
        Node c{"ui:frame", "c", {}, {}};
        if (!routing)
            c.kids.push_back(banks);
        c.kids.push_back(presets);
        pm.kids.push_back(c);

        if (CObject* previous = editorRoot->findChild(CString("ui")))
            CObject::release(previous);
        deliver();
        ASSERT_EQ(editorRoot->setAttrPtr(CString("BaseConnectorRootPtr"), &audioRoot, true), nullptr);
        Node ui{"ui:ui-event-bridge", "ui", {}, {}};
        ui.kids.push_back({"other:param-interface-client-connector-uni",
                           "interface-client-connector",
                           {{"base-connector", "plugin.interface-base-connector"}},
                           {}});
        ui.kids.push_back({"audio:interface-client", "interface-client",
                           {{"client-connector", "^interface-client-connector"}}, {}});
        ui.kids.push_back({"test:sink", "sink", {}, {}});
        ui.kids.push_back({"palette", "palette", {{"file", "PresetManagerTestPalette"}}, {}});
        // The window services come first: the manager may show a message
        // while it starts.
        for (const Node& n : extraNodes)
            ui.kids.push_back(n);
        ui.kids.push_back(pm);
        CObjectDocumentWriter w;
        tmbtest::writeNode(w, CObjectDocumentWriter::kRoot, ui);
        static int counter = 0;
        std::string name = "preset-manager-fixture-" + std::to_string(++counter);
        registerDocument(name.c_str(), w);
        CError* e = editorRoot->loadFromResource(CString(name.c_str()), true);
        ASSERT_EQ(e, nullptr) << takeLines(e)[0];
        deliver();
        manager = dynamic_cast<CPresetManager*>(editorRoot->findObject(CString("ui.pm")));
        ASSERT_NE(manager, nullptr);
        events.clear();
    }

    CError* run(const char* command)
    {
        CError* e = manager->runEvent(CString(command));
        deliver();
        return e;
    }
    CError* run(const char* command, std::vector<std::pair<const char*, std::string>> params)
    {
        CEventParams p;
        for (auto& [k, v] : params)
            p.at(CString(k)).setText(CString::fromUtf8(v));
        CError* e = manager->runEvent(CString(command), p);
        deliver();
        return e;
    }
    // A dialog's result: "path" and "filename" of a file of the test folder.
    CError* perform(const char* command, const std::string& name)
    {
        return run(command, {{"path", files}, {"filename", name}, {"extension", "x"}});
    }

    void selectBank(int32_t row)
    {
        manager->bankList->wrapper->selectParagraph(row);
        ASSERT_EQ(manager->presetUpdate(), nullptr);
    }
    void selectPreset(int32_t row)
    {
        manager->presetList->wrapper->selectParagraph(row);
        ASSERT_EQ(manager->presetUpdate(), nullptr);
    }
    // A new bank holding one preset of the live state, both selected: the
    // preset's record.
    std::vector<uint8_t> selectANewPreset()
    {
        EXPECT_EQ(run("bank-add", {}), nullptr);
        selectBank(2);
        EXPECT_EQ(run("preset-add", {}), nullptr);
        selectPreset(0);
        return presetRecord(*manager->sharedBanks[0]->getPreset(0));
    }
    static Lines rows(CTextView* view)
    {
        Lines out;
        for (int32_t i = 0; i < view->wrapper->getParagraphCount(); ++i)
            out.push_back(view->wrapper->getParagraph(i).text.toUtf8());
        return out;
    }
    Lines bankRows() { return rows(manager->bankList); }
    Lines presetRows() { return rows(manager->presetList); }
    std::vector<uint8_t> libraryItem()
    {
        return tmbtest::readFileBytes(appData.itemPath(localData, uniqueStore()));
    }
    // The banks' part of the library item's payload, all an earlier version
    // reads; the ids after it read whole.
    std::vector<uint8_t> libraryItemBanks()
    {
        const std::vector<uint8_t> payload = sectionPayload(libraryItem(), "alst");
        const tmbtest::StoredLibrary stored = tmbtest::readStoredLibrary(payload);
        EXPECT_TRUE(stored.banksWhole);
        EXPECT_TRUE(stored.idsWhole);
        return std::vector<uint8_t>(payload.begin(), payload.begin() + (long)stored.banksSize);
    }
    std::string regId() { return manager->registryId.toUtf8(); }
    // The name of the preset in the product's default preset item, whose
    // file holds the same record.
    std::string storedDefaultPreset()
    {
        CByteBlock stored;
        localData.getData(CString("default-preset"), stored, kAppDataPreset, false);
        CAudioPreset preset;
        CMemoryReader reader(stored.getData(), stored.getSize());
        EXPECT_EQ(preset.load(reader), nullptr);
        EXPECT_EQ(sectionPayload(tmbtest::readFileBytes(appData.itemPath(localData, "default-preset")), "aprs"),
                  presetRecord(preset));
        return preset.name.toUtf8();
    }
    // The texts of the error-message windows the manager opened.
    Lines messages()
    {
        Lines out;
        for (int32_t i = 0; i < manager->getChildCount(); ++i) {
            CObject* child = manager->getChild(i);
            if (child->hasAttr(CString("title-message")))
                out.push_back(child->getAttrString(CString("title-message")).toUtf8());
        }
        return out;
    }

    // The same, and the windows closed.
    Lines takeMessages()
    {
        Lines out = messages();
        for (int32_t i = manager->getChildCount() - 1; i >= 0; --i)
            if (manager->getChild(i)->hasAttr(CString("title-message")))
                CObject::release(manager->getChild(i));
        deliver();
        return out;
    }

    // The disabled flags of the preset buttons add, delete, replace, load,
    // save, activate, set-default as a string of 0 and 1.
    std::string presetButtons()
    {
        std::string s;
        for (CView* b : {manager->presetAddButton, manager->presetDeleteButton, manager->presetReplaceButton,
                         manager->presetLoadButton, manager->presetSaveButton, manager->presetActivateButton,
                         manager->presetSetDefaultButton})
            s += b ? (b->isDisabled ? "1" : "0") : "-";
        return s;
    }

    // The editor's window services and a stand-in for the error-message
    // window's template, which keeps the attributes it is opened with; call
    // before loadManager.
    void addErrorWindowServices()
    {
        withErrorWindow = true;
        Node errorWindow{"ui:view", "test:error-window", {{"placement", "overlay"}}, {}};
        errorWindow.isTemplate = true;
        extraNodes.push_back(errorWindow);
        extraNodes.push_back(Node{"ui:window-shared-data",
                                  "window-shared-data",
                                  {},
                                  {Node{"ui:window-closer", "window-closer", {}, {}},
                                   Node{"ui:window-opener", "window-opener", {{"timer-tag", "core:timer"}}, {}}}});
    }
    // Writes to the user's application-data folder fail from here on: a file
    // stands where the maker's folder should be (root may write anywhere, so
    // permissions would not do).
    void refuseWrites()
    {
        std::filesystem::remove_all(appData.folder + "/user");
        tmbtest::writeFileBytes(appData.folder + "/user/" + localData.getFolder().toUtf8().substr(0, localData.getFolder().toUtf8().find('/')), {1});
    }

    // Libraries written as another host stores them, in a short notation:
    // one line per bank, "Name: p1 p2", each preset a record that holds its
    // name and nothing else.
    std::vector<uint8_t> namedRecord(const std::string& display)
    {
        CAudioPreset preset;
        preset.name = CString::fromUtf8(regId() + ":" + display);
        return presetRecord(preset);
    }
    // As this version stores it, with ids (a word "V~X" is V known by X's
    // id) and the tombstones of the deletions given (see
    // tmbtest::tombstoneOf: another host's).
    std::vector<uint8_t> libraryFile(const Lines& banks, const Lines& deleted = {})
    {
        return sectionOf("alst", tmbtest::libraryPayloadWithIds(banks, deleted, regId()));
    }
    // As an earlier version stored it: no ids, no tombstones.
    std::vector<uint8_t> earlierLibraryFile(const Lines& banks) { return sectionOf("alst", libraryPayload(banks)); }
    // The payload alone; count, when given, is the count it declares.
    std::vector<uint8_t> libraryPayload(const Lines& banks, int32_t count = -1)
    {
        std::vector<uint8_t> payload;
        put32(payload, count >= 0 ? count : (int32_t)banks.size());
        for (const std::string& line : banks) {
            std::string name;
            std::vector<std::string> presets;
            tmbtest::readBankLine(line, name, presets);
            putString(payload, name);
            put32(payload, (int32_t)presets.size());
            for (const std::string& preset : presets) {
                const std::vector<uint8_t> record = namedRecord(preset);
                payload.insert(payload.end(), record.begin(), record.end());
            }
        }
        return payload;
    }
    // The banks in an item's file.
    std::vector<std::unique_ptr<CAudioPresetBank>> storedBanks(const std::string& item,
                                                               CApplicationData& store = localData)
    {
        const std::vector<uint8_t> payload =
            sectionPayload(tmbtest::readFileBytes(appData.itemPath(store, item)), "alst");
        CMemoryReader reader(payload.data(), (int32_t)payload.size());
        int32_t count = 0;
        EXPECT_EQ(reader.readInt32(count), nullptr);
        std::vector<std::unique_ptr<CAudioPresetBank>> out;
        for (int32_t b = 0; b < count; ++b) {
            out.push_back(std::make_unique<CAudioPresetBank>());
            EXPECT_EQ(out.back()->load(reader), nullptr);
        }
        return out;
    }
    // The library in an item's file in the same notation; a preset that
    // holds more than its name (the live state) is marked "*".
    Lines libraryOf(const std::string& item, CApplicationData& store = localData)
    {
        Lines out;
        for (const auto& stored : storedBanks(item, store)) {
            const CAudioPresetBank& bank = *stored;
            std::string line = bank.name.toUtf8() + ":";
            for (int32_t i = 0; i < bank.getPresetCount(); ++i) {
                CString prefix, display;
                splitPresetName(bank.getPreset(i)->name, prefix, display);
                const bool bare = presetRecord(*bank.getPreset(i)) == namedRecord(display.toUtf8());
                line += " " + display.toUtf8() + (bare ? "" : "*");
            }
            out.push_back(line);
        }
        return out;
    }
    // The bank list's rows for a library in that notation.
    static Lines bankRowsOf(const Lines& banks)
    {
        Lines out{"Session Bank", "Factory ROM"};
        for (const std::string& line : banks)
            out.push_back(line.substr(0, line.find(':')));
        return out;
    }

    std::vector<Node> extraNodes; // further objects of "ui"
    bool withErrorWindow = false;
    tmbtest::ScopedAppDataFolder appData;
    CPalette palette;
    tmbtest::Bytes paletteBytes;
    bool ownsTimerClass = false;
    RecordingBackend dialogs;
    std::string files;
    CPresetManager* manager = nullptr;
};

} // namespace
