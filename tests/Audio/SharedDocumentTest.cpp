// The shipped shared document checked against the code that reads it: an
// instance made from it finds every object and parameter the sources name by
// a literal path, every host parameter is bound to a defined parameter, every
// registry holds exactly the members the product data is written for, and the
// embedded factory bank and routing presets fit those registries. A missing
// object is a failure here, not a log line at run time.

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/VST/CAudioWrapperVST.h"
#include "Audio/StartedModuleSupport.h"
#include "Core/CApplicationData.h"
#include "Core/CGlobalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tmb;

namespace {

// Minimal VST 2 host callback: it reports version 2400, meaning VST 2.4, and answers every other
// request with 0.
intptr_t documentHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The using declarations make these wrapper members public, so the tests can inspect them
// directly. The class adds no state or behaviour.
class DocumentPlugin : public CAudioWrapperVST {
public:
    DocumentPlugin() : CAudioWrapperVST(&documentHost) {}
    using CAudioWrapper::extParamList;
    using CAudioWrapper::instanceRoot;
    using CAudioWrapper::paramCollector;
    using CAudioWrapper::registry;
};

std::string errorText(CError* error)
{
    CString text;
    errorToText(error, text, false);
    return text.toUtf8();
}

// Every literal object path or parameter name in the sources that code
// outside the editor looks up: "plugin.…", "shared::…" and "audio.…".
std::set<std::string> pathsNamedBySources()
{
    // Without the variable the set stays empty, and EveryPathTheCodeNamesExists turns that into a
    // failure through its minimum count instead of passing with nothing checked.
    const char* data = std::getenv("TMB_TEST_DATA");
    std::set<std::string> paths;
    if (!data)
        return paths;
    // The sources are found relative to the data folder, two levels up: /w/tests/data leads to
    // /w/Sources.
    const std::filesystem::path sources = std::filesystem::path(data) / ".." / ".." / "Sources";
    // Both quotes belong to the match, so the literal must start with one of the prefixes and hold
    // nothing outside the character set. "plugin.a" matches, while "/plugin.a", "plugin.a b" and a
    // bare "plugin." do not.
    const std::regex literal(R"re("((plugin\.|shared::|audio\.)[A-Za-z0-9_.#-]+)")re");
    for (const char* folder : {"Audio", "Core", "Other", "Platform"}) {
        const std::filesystem::path root = sources / folder;
        // The directory iterator throws on a folder that does not exist, hence the check first.
        if (!std::filesystem::exists(root))
            continue;
        for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
            const std::string extension = file.path().extension().string();
            if (extension != ".cpp" && extension != ".h")
                continue;
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            // The raw file text is searched, so a quoted path inside a comment counts too. Group 1
            // is the path without its quotes, and the set merges repeated mentions.
            for (std::sregex_iterator it(s.begin(), s.end(), literal), end; it != end; ++it)
                paths.insert((*it)[1].str());
        }
    }
    return paths;
}

std::set<std::string> keysOf(const CAudioPreset& preset)
{
    std::set<std::string> keys;
    for (auto* node = preset.entries.firstNode(); node; node = preset.entries.next(node))
        keys.insert(node->key.toUtf8());
    return keys;
}

// Names relative to "plugin.modMain.", the form in which the main registry and its presets key
// their entries.
const std::set<std::string> kMasterKeys = {
    "io-params.group-names",   "io-params.grouping",      "io-params.in-channel-names", "io-params.in-routing",
    "io-params.ms-pairs",      "io-params.out-routing",   "modPelmora.dgtl-bypass",     "modPelmora.dgtl-fx",
    "modPelmora.dgtl-mode",    "modPelmora.dgtl-pregain", "modPelmora.drymix",          "modPelmora.outgain",
    "modPelmora.outmute",      "modPelmora.valve-bypass", "modPelmora.valve-fx",        "modPelmora.valve-pregain",
    "modPelmora.xover-freq",   "modPelmora.xover-gain",   "modPelmora.xover-type",      "oversampling"};
// The same six routing parameters as in kMasterKeys, but without "io-params.", because the routing
// registry keys them by the shorter name.
const std::set<std::string> kRoutingKeys = {"group-names", "grouping",  "in-channel-names",
                                            "in-routing",  "ms-pairs", "out-routing"};

// The module is started once for the whole suite, while each test gets its own plugin instance, so
// parameter values changed in one test do not reach the next through the instance.
class SharedDocument : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tmbtest::StartedModule::start(); }
    static void TearDownTestSuite() { tmbtest::StartedModule::stop(); }

    void SetUp() override
    {
        plugin = new DocumentPlugin();
        if (CError* e = plugin->init()) {
            // An instance that failed to start is deleted here and the pointer cleared, so that
            // TearDown does not send effClose to it.
            delete plugin;
            plugin = nullptr;
            FAIL() << "an instance of the shipped document does not start: " << errorText(e);
        }
    }
    void TearDown() override
    {
        // Closes the instance through the dispatcher, as a host does, so there is no delete here.
        if (plugin)
            plugin->dispatcher(effClose, 0, 0, nullptr, 0.0f);
    }

    CAudioParam* param(const std::string& name) { return plugin->paramCollector->getParam(CString(name.c_str())); }
    CAudioParamRegistry* registryAt(const char* path)
    {
        // The cast gives null both for a path without an object and for an object of another type,
        // so one null check in a test covers both.
        return dynamic_cast<CAudioParamRegistry*>(plugin->instanceRoot->findObject(CString(path)));
    }

    DocumentPlugin* plugin = nullptr;
};

} // namespace

TEST_F(SharedDocument, EveryPathTheCodeNamesExists)
{
    ASSERT_TRUE(plugin);
    const std::set<std::string> paths = pathsNamedBySources();
    // Guards against a vacuous pass: with few or no paths collected, the loop below would prove
    // nothing.
    ASSERT_GT(paths.size(), 20u) << "the sources were not found (TMB_TEST_DATA)";
    for (const std::string& path : paths) {
        if (path == "plugin.modMain" || path == "plugin.modOutput")
            continue; // process names, made from "shared::audio.modMain" and ".modOutput"
        // This prefix has to be tested before the plain "plugin." below, which it also satisfies.
        // In the other order parameters would be looked up as objects in the instance tree.
        if (path.rfind("plugin.modMain.", 0) == 0) {
            CAudioParam* p = param(path);
            EXPECT_TRUE(p && p->isDefined()) << "parameter without a definition: " << path;
        } else if (path.rfind("plugin.", 0) == 0) {
            EXPECT_NE(plugin->instanceRoot->findObject(CString(path.c_str())), nullptr) << "missing object: " << path;
        } else {
            // Drops the 8 characters of "shared::", so "shared::audio.modMain" is looked up as
            // "audio.modMain". Literals starting with "audio." are used as they are. Both kinds
            // are searched from the shared root, not from the instance.
            const std::string shared = path.rfind("shared::", 0) == 0 ? path.substr(8) : path;
            EXPECT_NE(sharedRootObject->findObject(CString(shared.c_str())), nullptr) << "missing object: " << path;
        }
    }
}

TEST_F(SharedDocument, HostParametersAreBoundToDefinedElements)
{
    ASSERT_TRUE(plugin);
    CAudioExtParamList* list = plugin->extParamList;
    // The exact count is part of the check: adding or removing a host parameter in the document
    // means changing this number too.
    ASSERT_EQ(list->getCount(), 21);
    std::set<std::string> names;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        CAudioExtParam* e = list->getParam(i);
        ASSERT_NE(e, nullptr) << i;
        CAudioParam* p = e->getParam();
        ASSERT_TRUE(p && p->isDefined()) << "host parameter " << i << " is bound to nothing";
        EXPECT_EQ(e->getGroup(), 0) << i;
        const auto* defaults = p->info.getDefaultGroup(0);
        // Defaults are stored as elementSize values per element, so the division gives the element
        // count. Six values of size 2 make three elements, with 0 to 2 as valid indexes.
        EXPECT_TRUE(defaults && e->getElementIndex() < defaults->getCount() / p->info.elementSize)
            << "host parameter " << i << " names element " << e->getElementIndex() << " of "
            << p->getFullName().toUtf8() << ", which its definition lacks";
        // Cuts the common prefix, leaving "oversampling" from "plugin.modMain.oversampling". Host
        // parameters bound to different elements of one parameter merge into a single name.
        names.insert(p->getFullName().toUtf8().substr(std::string("plugin.modMain.").size()));
    }
    // Every host parameter but the bypass is part of the factory programs.
    names.erase("bypass-enable");
    // Checks one direction only: a master key may lack a host parameter, but a host parameter must
    // have a master key.
    for (const std::string& name : names)
        EXPECT_TRUE(kMasterKeys.count(name)) << name;
}

TEST_F(SharedDocument, RegistriesHoldTheirMembers)
{
    ASSERT_TRUE(plugin);
    struct Case {
        const char* path;
        const char* id;
        std::set<std::string> keys;
    };
    std::set<std::string> master = kMasterKeys;
    master.insert("instance-name"); // persistent: in every captured program, never in a factory one
    const Case cases[] = {
        {"plugin.param-registry", "TMBV", master},
        {"plugin.param-registry-io", "TBIO", kRoutingKeys},
        {"plugin.param-registry-uistyle", "TBUS", {}},
    };
    for (const Case& c : cases) {
        CAudioParamRegistry* r = registryAt(c.path);
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_EQ(r->getId().toUtf8(), c.id);
        CAudioPreset captured;
        r->capturePreset(captured, false, -1);
        // Whole sets are compared, so an unexpected extra member fails just as a missing one does.
        // For the uistyle registry this means that the capture must be empty.
        EXPECT_EQ(keysOf(captured), c.keys) << c.path;
        for (const std::string& key : c.keys) {
            CAudioParam* p = r->findParam(CString(key.c_str()));
            EXPECT_TRUE(p && p->isDefined()) << c.path << " " << key;
        }
    }
    // Compares pointers: the registry found by path must be the very object the wrapper uses, not
    // merely one with the same members.
    EXPECT_EQ(registryAt("plugin.param-registry"), plugin->registry);
    EXPECT_NE(plugin->registry->getPresetNameParam(), nullptr);
}

// The values of a preset entry as texts per group: numbers for float data,
// the texts themselves for text data; the parameter's definition's defaults
// in the same form.
using GroupTexts = std::vector<std::vector<std::string>>;

std::string exact(double v)
{
    // Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
    // numbers; 0.1 prints as 0.10000000000000001. The longest finite result has 24 characters,
    // which fits the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Decodes one stored entry into texts. On a read error ok is false and the result is empty, so
// callers must test ok before comparing.
GroupTexts entryValues(const CByteBlock& block, const CAudioParamFormat& format, bool& ok)
{
    GroupTexts out;
    CMemoryReader reader(block.getData(), block.getSize());
    CString name;
    CAudioParamStorage storage;
    storage.reset(format);
    // The entry begins with a name string, which has to be read first to bring the reader to the
    // values. The name itself is not used.
    ok = reader.readString(name) == nullptr && storage.load(reader) == nullptr;
    if (!ok)
        return out;
    for (int32_t g = 0; g < storage.getGroupCount(); ++g) {
        out.emplace_back();
        const double* v = storage.getGroupValues(g);
        // The element count is multiplied by elementSize because each element may hold several
        // values: three elements of size 2 give six texts.
        const int32_t n = storage.getElementCount(g) * format.elementSize;
        for (int32_t i = 0; i < n; ++i)
            out.back().push_back(format.dataType == CAudioParamData::kTypeString
                                     ? storage.data.getString(CAudioParamData::idFromValue(v[i])).toUtf8()
                                     : exact(v[i]));
    }
    return out;
}

// Builds the same shape as entryValues(), so the two results compare directly. For text data the
// values are ids into the definition's own string table, and resolving them to strings keeps the
// comparison independent of how each table numbers its texts.
GroupTexts definitionDefaults(const CAudioParamInfo& info)
{
    GroupTexts out;
    for (int32_t g = 0; g < info.getGroupCount(); ++g) {
        out.emplace_back();
        const auto& values = *info.getDefaultGroup(g);
        // Here getCount() already counts single values, so elementSize does not enter.
        for (int32_t i = 0; i < values.getCount(); ++i)
            out.back().push_back(info.dataType == CAudioParamInfo::kTypeString
                                     ? info.defaultData.getString(CAudioParamData::idFromValue(values[i])).toUtf8()
                                     : exact(values[i]));
    }
    return out;
}

// The factory bank holds the 15 programs, each with exactly the master
// registry's stored entries that read as its parameters; its first program
// holds the definitions' defaults, so it cannot drift from them.
TEST_F(SharedDocument, FactoryBankFitsTheDefinitions)
{
    ASSERT_TRUE(plugin);
    CAudioParamRegistry* r = plugin->registry;
    CAudioPresetBank* rom = r->getFactoryRom();
    ASSERT_NE(rom, nullptr);
    // Fatal on purpose, since the loop and the access to program 0 below rely on this count.
    ASSERT_EQ(rom->getPresetCount(), 15);
    for (int32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(keysOf(*rom->getPreset(i)), kMasterKeys) << rom->getPreset(i)->name.toUtf8();
        EXPECT_EQ(r->validatePreset(*rom->getPreset(i)), nullptr) << rom->getPreset(i)->name.toUtf8();
    }
    const CAudioPreset& defaults = *rom->getPreset(0);
    EXPECT_EQ(defaults.name.toUtf8(), "TMBV:Default");
    // Walks only the entries the program has. That none is missing is covered by the key
    // comparison in the loop above.
    for (auto* node = defaults.entries.firstNode(); node; node = defaults.entries.next(node)) {
        const std::string key = node->key.toUtf8();
        CAudioParam* p = r->findParam(node->key);
        ASSERT_TRUE(p && p->isDefined()) << key;
        bool ok = false;
        const GroupTexts stored = entryValues(node->value.block, p->getFormat(), ok);
        ASSERT_TRUE(ok) << key;
        // The nested lists must agree in group count, values per group and each value, so a
        // definition default edited without updating the bank fails here.
        EXPECT_EQ(stored, definitionDefaults(p->info)) << "\"TMBV:Default\" differs from the definition at " << key;
    }
}

// The routing library embedded as the default of "routing-presets": one bank
// without a name, nine presets of the routing registry that it activates.
TEST_F(SharedDocument, RoutingPresetsFitTheRoutingRegistry)
{
    ASSERT_TRUE(plugin);
    CByteBlock item;
    globalData.getData(CString("routing-presets"), item, kAppDataList, false);
    // The data starts with a four-byte bank count, so anything useful must be longer than that.
    ASSERT_GT(item.getSize(), 4);
    CMemoryReader reader(item.getData(), item.getSize());
    int32_t count = 0;
    ASSERT_EQ(reader.readInt32(count), nullptr);
    ASSERT_EQ(count, 1);
    CAudioPresetBank bank;
    // Continues with the same reader just behind the count, which is why the count has to be read
    // first.
    ASSERT_EQ(bank.load(reader), nullptr);
    EXPECT_EQ(bank.name.toUtf8(), "");
    ASSERT_EQ(bank.getPresetCount(), 9);

    CAudioParamRegistry* io = registryAt("plugin.param-registry-io");
    ASSERT_NE(io, nullptr);
    CAudioParam* routing = param("plugin.modMain.io-params.in-routing");
    std::set<std::string> names;
    for (int32_t i = 0; i < bank.getPresetCount(); ++i) {
        const CAudioPreset& preset = *bank.getPreset(i);
        const std::string name = preset.name.toUtf8();
        EXPECT_EQ(name.rfind("TBIO:", 0), 0u) << name;
        // insert() reports false for a name already in the set, which exposes duplicate preset
        // names.
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        EXPECT_EQ(keysOf(preset), kRoutingKeys) << name;
        CMemoryWriteBuffer buffer;
        // activatePreset() takes a reader rather than a preset object, so each preset is first
        // written back to bytes. The block must stay alive as long as presetReader reads from it.
        ASSERT_EQ(preset.save(buffer), nullptr);
        CByteBlock bytes;
        buffer.takeData(bytes, false);
        CMemoryReader presetReader(bytes.getData(), bytes.getSize());
        CError* e = io->activatePreset(presetReader, false, -1);
        EXPECT_EQ(e, nullptr) << name << ": " << (e ? errorText(e) : "");
        // Every preset routes host input 1 somewhere.
        const double* first = routing->getElementValues(0, 0);
        // Fetched again in every pass, after the activation, so that the value checked belongs to
        // the preset just applied.
        ASSERT_NE(first, nullptr) << name;
        EXPECT_GE(*first, 1.0) << name;
    }
}
