// The parameter registries: set-up, joining, programs, presets and banks,
// A/B comparison, enumerated selection, and the lock order between the
// preset-name parameter's setter and program switches.

#include "Audio/CAudioParamTestSupport.h"

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoStep.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceMap.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <map>
#include <thread>

namespace tmb::regtest {
namespace {

using namespace paramtest;
using Lines = std::vector<std::string>;

// Type names for the registry tests. The undo object is created directly under the name
// "test:undo"; the null entry ends the table.
const ObjectFactoryEntry kRegistryTestTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:audio-env", &CAudioEnv::create, &CObject::registerAttrs},
    {"audio:param", &CAudioParamDef::create, &CObject::registerAttrs},
    {"audio:param-collector", &CAudioParamCollector::create, &CObject::registerAttrs},
    {"audio:param-registry", &CAudioParamRegistry::create, &CAudioParamRegistry::registerAttrs},
    {"test:undo", &CAudioParamUndo::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// Resource names used by a test are pointed at this (unreadable) blob when
// the test ends, so that no registration outlives the bytes it names.
const unsigned char kDeadBlob[] = {1, 0, 0, 0, 0xEE};

using Attrs = std::vector<std::pair<std::string, std::string>>;

// A defined parameter below "plugin.modMain." and its definition below
// "audio.modMain." of the shared root.
struct Def {
    // Path below both prefixes, for example "io-params.in-routing". The order of the members
    // matters, because standardDefs() fills them by position: the third is storable, the fourth
    // persistent.
    const char* rel;
    InfoSpec spec;
    bool storable = true;
    bool persistent = false;
};

// Values (and item ids) keep whatever the tests write: loads clamp to the
// description's range.
void widenRange(CAudioParamInfo& info)
{
    // Values are appended, not replaced, so call this once for a description and after fillInfo.
    info.minValues.append(-1.0e9);
    info.maxValues.append(1.0e9);
}

std::vector<Def> standardDefs()
{
    std::vector<Def> defs;
    // Makes a storable number with one group that holds one default value.
    auto num = [](const char* rel, double def) {
        Def d{rel, {}};
        d.spec.groups = {{def}};
        return d;
    };
    defs.push_back(num("gain", 0.0));
    defs.push_back(num("drive", 1.0));
    defs.push_back(num("io-params.in-routing", 0.0));
    // Not storable, so a saved preset has no entry for it; the program's name is kept in the
    // preset's own name field instead.
    Def name{"preset-name", {}, false};
    name.spec.dataType = CAudioParamData::kTypeString;
    name.spec.texts = {{"Default"}};
    defs.push_back(name);
    // Not storable but persistent: it is written into each program when the bank of a session is
    // acquired.
    Def instance{"instance-name", {}, false, true};
    instance.spec.dataType = CAudioParamData::kTypeString;
    instance.spec.texts = {{"none"}};
    defs.push_back(instance);
    Def groups{"io-params.group-names", {}, false};
    groups.spec.dataType = CAudioParamData::kTypeString;
    // One group of two elements, the names of the groups 0 and 1. An undo title for group 1
    // therefore ends in "(Side)".
    groups.spec.texts = {{"Main", "Side"}};
    defs.push_back(groups);
    return defs;
}

class ParamRegistryTest : public objtest::ObjectTreeTest {
protected:
    ParamRegistryTest() : ObjectTreeTest(kRegistryTestTable) {}

    // The stores read no folder of the machine: a stored "default-preset"
    // there would change program 0.
    static void SetUpTestSuite()
    {
        // The old values must be read before they are replaced below.
        savedHome = saveEnv("XDG_CONFIG_HOME");
        savedDirs = saveEnv("XDG_CONFIG_DIRS");
        ::setenv("XDG_CONFIG_HOME", "/nonexistent/pelmora-registry-test/user", 1);
        ::setenv("XDG_CONFIG_DIRS", "/nonexistent/pelmora-registry-test/common", 1);
        // Paths worked out earlier would still point at the real folders, so they are dropped
        // after the variables have changed. The same order is kept when they are restored.
        localData.forgetPaths();
    }
    static void TearDownTestSuite()
    {
        restoreEnv("XDG_CONFIG_HOME", savedHome);
        restoreEnv("XDG_CONFIG_DIRS", savedDirs);
        localData.forgetPaths();
    }
    // Keeps "not set" (nullopt) apart from "set but empty", so that restoreEnv can unset a
    // variable that was not there. The text is copied because a later setenv may invalidate
    // getenv's pointer.
    static std::optional<std::string> saveEnv(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restoreEnv(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Static, as the suite's set-up and tear-down run without a fixture object.
    static inline std::optional<std::string> savedHome;
    static inline std::optional<std::string> savedDirs;

    void SetUp() override
    {
        // Creates the shared root and the plugin's root that the objects below hang from.
        ObjectTreeTest::SetUp();
        // The definitions go below "audio" of the shared root while the parameters live below
        // "plugin"; the remap "plugin=audio" connects the two.
        CObject* audio = add(shared, "core:object", "audio");
        CObject* modMain = add(audio, "core:object", "modMain");
        CObject* ioParams = add(modMain, "core:object", "io-params");
        for (Def& d : standardDefs()) {
            std::string rel = d.rel;
            CObject* parent = modMain;
            std::string leaf = rel;
            // "io-params." has 10 characters: "io-params.in-routing" goes below ioParams as
            // "in-routing". Other names are leaves of modMain.
            if (rel.rfind("io-params.", 0) == 0) {
                parent = ioParams;
                leaf = rel.substr(10);
            }
            auto* def = dynamic_cast<CAudioParamDef*>(add(parent, "audio:param", leaf.c_str()));
            ASSERT_NE(def, nullptr);
            d.spec.name = "audio.modMain." + rel;
            // fillInfo runs first; the flags and the range are then put on top of what it filled
            // in.
            fillInfo(def->info, d.spec);
            def->info.isStorable = d.storable;
            def->info.isPersistent = d.persistent;
            def->info.defined = true;
            widenRange(def->info);
            // The key is the full relative path, not the leaf, since param() looks definitions up
            // by it.
            defs[rel] = def;
        }
        plugin = add(root, "core:object", "plugin");
        // Environment, collector and undo are set up in the order in which they refer to each
        // other: the collector names the environment, and the undo object gets the collector.
        env = dynamic_cast<CAudioEnv*>(add(plugin, "audio:audio-env", "audio-env"));
        ASSERT_EQ(env->init(), nullptr);
        collector = dynamic_cast<CAudioParamCollector*>(add(plugin, "audio:param-collector", "param-collector"));
        ASSERT_EQ(collector->setAttr(CString("env"), CString("^audio-env"), false), nullptr);
        ASSERT_EQ(collector->init(), nullptr);
        // The name matters: the attribute "param-undo" in common() points at "interface-base".
        undo = dynamic_cast<CAudioParamUndo*>(add(plugin, "test:undo", "interface-base"));
        ASSERT_EQ(undo->setAttr(CString("undo-count-max"), CString("32"), false), nullptr);
        ASSERT_EQ(undo->init(), nullptr);
        undo->setCollector(collector);
    }

    void TearDown() override
    {
        // Runs before the base class takes the tree down. A test that registers bytes itself has
        // to add the name to this list.
        for (const std::string& name : resources)
            resourceMap.registerResource(CString(name.c_str()), kDeadBlob);
        ObjectTreeTest::TearDown();
    }

    // A registry made from attributes; init's error, if any, is returned and
    // the registry is none.
    CAudioParamRegistry* makeRegistry(const char* name, const Attrs& attrs, Lines* error = nullptr)
    {
        // Adds the object, sets its attributes and runs init() and, if that succeeds,
        // initChilds(). The object stays in the tree after a failure, so repeated calls in a test
        // use different names or release the old registry.
        auto* registry = dynamic_cast<CAudioParamRegistry*>(add(plugin, "audio:param-registry", name));
        EXPECT_NE(registry, nullptr);
        for (auto& [k, v] : attrs)
            EXPECT_EQ(registry->setAttr(CString(k.c_str()), CString(v.c_str()), false), nullptr);
        CError* err = registry->init();
        if (!err)
            err = registry->initChilds();
        if (err) {
            // A caller that passes error expects the failure and gets its lines; without it the
            // failure is reported as a test error.
            Lines lines = takeLines(err);
            if (error)
                *error = lines;
            else
                ADD_FAILURE() << lines[0];
            return nullptr;
        }
        return registry;
    }

    // With the remap, "plugin.modMain.gain" finds its definition as "audio.modMain.gain".
    static Attrs common()
    {
        return {{"def-name-remap", "plugin=audio"},
                {"param-undo", "^interface-base"},
                {"param-collector", "^param-collector"},
                {"group-names-param", "plugin.modMain.io-params.group-names"}};
    }
    // The extra attributes come after the base ones and are set in that order.
    static Attrs with(Attrs base, const Attrs& more)
    {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    }
    // Callers must register the resource named by file beforehand, because the programs exist as
    // soon as the set-up is done. A missing resource does not fail the set-up.
    CAudioParamRegistry* makeMaster(const std::string& file)
    {
        return makeRegistry("param-registry", with(common(), {{"hierarchy", "plugin.modMain"},
                                                              {"id", "TMBV"},
                                                              {"is-master", "true"},
                                                              {"preset-naming", "Master preset"},
                                                              {"preset-name-param", "plugin.modMain.preset-name"},
                                                              {"file", file}}));
    }
    // No "is-master" and no file: this registry joins and activates parameters but holds no
    // programs.
    CAudioParamRegistry* makeRouting()
    {
        return makeRegistry("param-registry-io", with(common(), {{"hierarchy", "plugin.modMain.io-params"},
                                                                 {"id", "TBIO"},
                                                                 {"preset-naming", "Routing preset"}}));
    }

    // The parameter below "plugin.modMain.", given its definition.
    CAudioParam* param(const std::string& rel)
    {
        CAudioParam* p = collector->getParam(CString(("plugin.modMain." + rel).c_str()));
        // The definition is applied on the first request alone; the isDefined() check keeps later
        // calls from touching a value that was set meanwhile. A path without a definition gives an
        // undefined parameter.
        auto it = defs.find(rel);
        if (it != defs.end() && !p->isDefined())
            p->applyDef(it->second->info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        return p;
    }
    // Writes one value into element 0. Without a step the change leaves no trace in the undo
    // history, which tests use to arrange values.
    void set(const std::string& rel, double v, CAudioParamUndoStep* step = nullptr, int32_t group = 0)
    {
        CAudioParam* p = param(rel);
        CAudioParamChange c = makeChange(p, group, 0, 1, &v);
        p->setValues(c, nullptr, CAudioParamSetContext{step, nullptr, false, 0.0});
    }
    double get(const std::string& rel, int32_t group = 0)
    {
        const double* v = param(rel)->getElementValues(group, 0);
        // A group without values gives null; the odd number makes such a case fail visibly in a
        // comparison.
        return v ? v[0] : -12345.0;
    }
    std::string text(const std::string& rel, int32_t group = 0, int32_t element = 0)
    {
        return param(rel)->getElementText(group, element).toUtf8();
    }
    // A user edit made as one undo step.
    void edit(const std::string& rel, double v, const char* title = "edit")
    {
        // The step has to exist before the change, which records itself in it, and is submitted
        // when it is complete.
        auto* step = newPooled<CAudioParamUndoStep>(CString(title), false, -1);
        set(rel, v, step);
        undo->submitStep(step, false);
    }
    int32_t historyCount()
    {
        // -1 means that there is no history at all, as for a program not edited yet, and differs
        // from an empty history of 0 steps.
        return undo->getHistory() ? undo->getHistory()->getCount() : -1;
    }

    // A preset of the given values, written with the parameters' own entry
    // writer.
    void fillPreset(CAudioPreset& preset, const std::string& name, const std::map<std::string, double>& values)
    {
        // Entries are written by the live parameters, so this also changes their current values.
        // Tests that need the old value set it again afterwards.
        preset.name = CString(name.c_str());
        for (auto& [rel, v] : values) {
            set(rel, v);
            // Keys are paths below the master's hierarchy, such as "gain", without
            // "plugin.modMain.".
            param(rel)->save(preset.findOrAddEntry(CString(rel.c_str())), nullptr, -1, 0);
        }
    }
    static std::vector<uint8_t> sectionBytes(const CByteBlock& record, int32_t id)
    {
        // Wraps a record as a compressed section with the given id, the form in which the
        // registries find banks and lists among the resources.
        CMemoryWriteBuffer out;
        CError* err = out.writeCompressedData(record, id);
        EXPECT_EQ(err, nullptr);
        CByteBlock block;
        out.takeData(block, false);
        return std::vector<uint8_t>(block.getData(), block.getData() + block.getSize());
    }
    // Works for presets and banks alike, as both offer save().
    template <class T>
    static void recordOf(const T& presetOrBank, CByteBlock& block)
    {
        CMemoryWriteBuffer out;
        EXPECT_EQ(presetOrBank.save(out), nullptr);
        out.takeData(block, false);
    }
    // Registers a bank of presets of the given names and gain values as a
    // factory bank resource.
    void registerBank(const std::string& resource, const std::vector<std::pair<std::string, double>>& programs)
    {
        CAudioPresetBank bank;
        bank.name = CString("Factory");
        // drive is gain + 1, so a test can tell from either value which program is active: program
        // 2 has gain 2 and drive 3.
        for (auto& [name, gain] : programs)
            fillPreset(*bank.addPreset(), name, {{"gain", gain}, {"drive", gain + 1.0}});
        CByteBlock record;
        recordOf(bank, record);
        std::vector<uint8_t> bytes = sectionBytes(record, kSectionBank);
        registerBytes(resource.c_str(), bytes.data(), (int32_t)bytes.size());
        resources.push_back(resource);
    }

    // The master registry over a factory bank of four programs, bound.
    CAudioParamRegistry* boundMaster(const char* resource = "RegistryTest-4.cbf")
    {
        // Filling the bank leaves gain at 3 in the live parameter. That tests then read 0 shows
        // that program 0 was really loaded.
        registerBank(resource, {{"TMBV:Zero", 0.0}, {"TMBV:One", 1.0}, {"TMBV:Two", 2.0}, {"TMBV:Three", 3.0}});
        // Applies the definitions before the registry exists, so that binding finds defined
        // parameters.
        for (auto& [rel, def] : defs)
            param(rel);
        CAudioParamRegistry* master = makeMaster(resource);
        // Until this call the parameters have not been offered to the new registry.
        collector->bindRegistries();
        return master;
    }

    std::map<std::string, CAudioParamDef*> defs;
    std::vector<std::string> resources;
    CObject* plugin = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParamUndo* undo = nullptr;
};

// ---- set-up ------------------------------------------------------------------------------

TEST_F(ParamRegistryTest, RemapTextsGivePairsOrTheSetUpError)
{
    struct Case {
        const char* prefix;
        const char* remap;
        std::vector<std::pair<std::string, std::string>> pairs; // none when the set-up fails
        bool fails;
    };
    // Pairs are divided by blanks and need exactly one '=' with text behind it, so "a=b=c" and
    // "a=" fail. A prefix becomes a pair of its own in front, from the empty name to "abc".
    const Case cases[] = {
        {"", "plugin=audio", {{"plugin", "audio"}}, false},
        {"", "a=b  c=d", {{"a", "b"}, {"c", "d"}}, false},
        {"", "", {}, false},
        {"abc", "x=y", {{"", "abc"}, {"x", "y"}}, false},
        {"", "a=b=c", {}, true},
        {"", "a=", {}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh name for each case, because the registries of earlier cases are still below
        // plugin. It also shows up in the expected error path.
        std::string name = "r" + std::to_string(n++);
        Lines error;
        CAudioParamRegistry* r = makeRegistry(name.c_str(),
                                              {{"hierarchy", "plugin.x"},
                                               {"def-name-prefix", c.prefix},
                                               {"def-name-remap", c.remap},
                                               {"param-collector", "^param-collector"}},
                                              &error);
        if (c.fails) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(error, (Lines{"Invalid remapping string '" + std::string(c.remap) + "' defined.",
                                    "/libtmb/Sources/Audio/CAudioParamRegistry( 75 ) // plugin." + name}));
            continue;
        }
        ASSERT_NE(r, nullptr) << c.remap;
        std::vector<std::pair<std::string, std::string>> got;
        for (int32_t i = 0; i < r->remapPairs.getCount(); ++i)
            got.emplace_back(r->remapPairs[i]->orig.toUtf8(), r->remapPairs[i]->newName.toUtf8());
        EXPECT_EQ(got, c.pairs) << c.remap;
        // The registry adds the dot itself: "abc" is kept as "abc.", and an empty prefix stays
        // empty.
        EXPECT_EQ(r->defNamePrefix.toUtf8(), *c.prefix ? std::string(c.prefix) + "." : "");
        EXPECT_EQ(r->hierarchyPrefix.toUtf8(), "plugin.x.");
    }
}

TEST_F(ParamRegistryTest, AMissingCollectorFailsTheSetUp)
{
    Lines error;
    // The attributes lack "param-collector". The error names it and then gives two locations, the
    // lookup in the object class and the registry's set-up.
    EXPECT_EQ(makeRegistry("r", {{"hierarchy", "plugin.x"}}, &error), nullptr);
    EXPECT_EQ(error, (Lines{"Object name attribute 'param-collector' cannot be empty.",
                            "/libtmb/Sources/Audio/../Core/CObject( 754 ) // plugin.r",
                            "/libtmb/Sources/Audio/CAudioParamRegistry( 86 ) // plugin.r"}));
}

// ---- joining -----------------------------------------------------------------------------

TEST_F(ParamRegistryTest, ParametersJoinByPrefixWithTheirEntryKeys)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    // Bears the name of the hierarchy itself. The prefix is "plugin.modMain." with its dot, so
    // this parameter must not join.
    CAudioParam* exact = collector->getParam(CString("plugin.modMain"));
    // Created after binding, and still expected in the registry: parameters may appear later and
    // join then.
    CAudioParam* over = collector->getParam(CString("plugin.modMain.oversampling"));
    EXPECT_EQ(master->findParam(CString("oversampling")), over);
    EXPECT_EQ(master->findParam(CString("io-params.in-routing")), param("io-params.in-routing"));
    // Walks the values, as there is no obvious key under which a wrongly joined parameter would be
    // filed.
    for (auto* node = master->paramMap.firstNode(); node; node = master->paramMap.next(node))
        EXPECT_NE(node->value, exact);
    // Offered twice: one entry.
    const int32_t before = master->paramMap.getCount();
    // Offering a parameter that is already in succeeds and changes neither the entry nor the
    // count.
    EXPECT_TRUE(master->addParam(*over->fullName, over));
    EXPECT_EQ(master->findParam(CString("oversampling")), over);
    EXPECT_EQ(master->paramMap.getCount(), before);
}

TEST_F(ParamRegistryTest, AnEnumeratedRegistryKeepsItsParametersFromTheOthers)
{
    for (auto& [rel, def] : defs)
        param(rel);
    CAudioParamRegistry* master = makeMaster("RegistryTest-missing.cbf");
    CAudioParamRegistry* routing = makeRouting();
    CAudioParamRegistry* style =
        makeRegistry("param-registry-uistyle", with(common(), {{"hierarchy", "plugin.modMain.uistyle-params"},
                                                               {"id", "TBUS"},
                                                               {"is-enumerated", "true"}}));
    ASSERT_TRUE(master && routing && style);
    // Bound when the three registries exist. The master comes first and its prefix fits the style
    // parameters too, so the order of creation does not decide who gets them.
    collector->bindRegistries();
    CAudioParam* colors = collector->getParam(CString("plugin.modMain.uistyle-params.colors"));
    EXPECT_EQ(style->findParam(CString("colors")), colors);
    EXPECT_EQ(master->findParam(CString("uistyle-params.colors")), nullptr);
    // Routing parameters belong to both the master and the routing registry.
    EXPECT_EQ(routing->findParam(CString("in-routing")), param("io-params.in-routing"));
    // The same parameter has two keys, each counted from the registry's own hierarchy:
    // "in-routing" and "io-params.in-routing".
    EXPECT_EQ(master->findParam(CString("io-params.in-routing")), param("io-params.in-routing"));
}

// ---- programs ----------------------------------------------------------------------------

TEST_F(ParamRegistryTest, AMissingOrDamagedFactoryBankGivesOneDefaultProgram)
{
    // A section whose record is cut short.
    CAudioPresetBank bank;
    fillPreset(*bank.addPreset(), "TMBV:Kept", {{"gain", 5.0}});
    CByteBlock record;
    recordOf(bank, record);
    CByteBlock cut;
    // The record is cut before it is packed, so the section unpacks normally and the damage shows
    // when the bank is read.
    cut.assign(record.getData(), record.getSize() - 3);
    std::vector<uint8_t> bytes = sectionBytes(cut, kSectionBank);
    registerBytes("RegistryTest-cut.cbf", bytes.data(), (int32_t)bytes.size());
    resources.push_back("RegistryTest-cut.cbf");

    for (const char* file : {"RegistryTest-missing.cbf", "RegistryTest-cut.cbf"}) {
        CAudioParamRegistry* master = makeMaster(file);
        ASSERT_NE(master, nullptr);
        // A master needs at least one program, so a default one takes the place of the bank. The
        // factory ROM stays empty.
        EXPECT_EQ(master->getProgramCount(), 1) << file;
        EXPECT_EQ(master->getFactoryRom()->getPresetCount(), 0) << file;
        CString name;
        master->getProgramName(name, 0);
        EXPECT_EQ(name.toUtf8(), "TMBV:Default") << file;
        // done() and then release() remove the registry, since the next pass creates another of
        // the same name.
        master->done();
        CObject::release(master);
    }
    CAudioParamRegistry* routing = makeRouting();
    // Not a master, so there is not even the default program.
    EXPECT_EQ(routing->getProgramCount(), 0);
}

TEST_F(ParamRegistryTest, SwitchingProgramsKeepsEachProgramsValuesAndHistory)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->getProgramCount(), 4);
    EXPECT_EQ(get("gain"), 0.0); // program 0 at start-up
    EXPECT_EQ(text("preset-name"), "Default");

    // Expect gain 2 and drive 3 from the bank. The name parameter shows "Two", the stored name
    // without "TMBV:".
    master->setCurrentProgram(2, nullptr);
    EXPECT_EQ(get("gain"), 2.0);
    EXPECT_EQ(text("preset-name"), "Two");
    edit("gain", 20.0);
    EXPECT_EQ(historyCount(), 1);

    master->setCurrentProgram(3, nullptr);
    EXPECT_EQ(get("gain"), 3.0);
    EXPECT_EQ(historyCount(), -1); // program 3 has no history yet
    edit("drive", 30.0);
    edit("drive", 31.0);

    master->setCurrentProgram(2, nullptr);
    EXPECT_EQ(get("gain"), 20.0);
    // 3.0 is program 2's own drive; 31.0 here would mean that the edit of program 3 had leaked in.
    EXPECT_EQ(get("drive"), 3.0);
    EXPECT_EQ(historyCount(), 1);
    // Undoes the single step of program 2, which takes gain from 20 back to 2. It works after
    // switching away and back because the history is kept with its program.
    undo->setHistoryPos(0, true);
    EXPECT_EQ(get("gain"), 2.0);

    master->setCurrentProgram(3, nullptr);
    EXPECT_EQ(get("drive"), 31.0);
    EXPECT_EQ(historyCount(), 2);

    // Out-of-range and current indexes change nothing.
    for (int32_t index : {-1, 3, 4})
        master->setCurrentProgram(index, nullptr);
    // -1 and 4 lie just outside the four programs, and 3 is the current one.
    EXPECT_EQ(master->getCurrentProgram(), 3);
    EXPECT_EQ(get("drive"), 31.0);
}

TEST_F(ParamRegistryTest, AProgramThatDoesNotReadIsNotSwitchedTo)
{
    // A factory bank whose program 1 has a damaged entry.
    CAudioPresetBank bank;
    fillPreset(*bank.addPreset(), "TMBV:Good", {{"gain", 1.0}});
    fillPreset(*bank.addPreset(), "TMBV:Bad", {{"gain", 2.0}});
    // The entry starts with a length of 16 but one byte follows. The bank as a whole still loads,
    // as entries are mere byte blocks to it; the parameter's reader is what fails.
    const uint8_t cutName[] = {16, 0, 0, 0, 'a'};
    bank.getPreset(1)->findOrAddEntry(CString("gain")).assign(cutName, 5);
    CByteBlock record;
    recordOf(bank, record);
    std::vector<uint8_t> bytes = sectionBytes(record, kSectionBank);
    registerBytes("RegistryTest-bad.cbf", bytes.data(), (int32_t)bytes.size());
    resources.push_back("RegistryTest-bad.cbf");
    for (auto& [rel, def] : defs)
        param(rel);
    CAudioParamRegistry* master = makeMaster("RegistryTest-bad.cbf");
    ASSERT_NE(master, nullptr);
    collector->bindRegistries();
    edit("gain", 5.0);
    // Empties the log, so that the lines taken below come from the switch alone.
    log.take();

    master->setCurrentProgram(1, nullptr);
    // The switch returns no error; a caller sees from the unchanged index and the log that it did
    // not happen. Value and history of program 0 have to be intact as well.
    EXPECT_EQ(master->getCurrentProgram(), 0);
    EXPECT_EQ(get("gain"), 5.0);
    EXPECT_EQ(historyCount(), 1);
    Lines lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioParamRegistry( 1079 ) // plugin.param-registry");
}

TEST_F(ParamRegistryTest, RenamingFollowsTheFlagsOfEachPath)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    master->setCurrentProgram(1, nullptr);
    EXPECT_EQ(historyCount(), -1);

    // Another program: only the stored name, no step.
    master->renamePreset(3, CString("Tres"), nullptr);
    CString name;
    master->getProgramName(name, 3);
    // The caller gives the display name "Tres"; the registry puts its id and a colon in front.
    EXPECT_EQ(name.toUtf8(), "TMBV:Tres");
    EXPECT_EQ(historyCount(), -1);
    EXPECT_EQ(text("preset-name"), "One");

    // The current program: a step and the preset-name parameter.
    master->renamePreset(1, CString("Uno"), nullptr);
    master->getCurrentProgramName(name);
    EXPECT_EQ(name.toUtf8(), "TMBV:Uno");
    // The parameter shows the name without the id, while the program's stored name has it.
    EXPECT_EQ(text("preset-name"), "Uno");
    ASSERT_EQ(historyCount(), 1);
    // The caller passed no step, so the registry made and submitted one of its own.
    EXPECT_EQ(undo->getHistory()->getStep(0)->title.toUtf8(), "Program name change");

    // A user's edit of the name field renames the current program.
    CAudioParam* nameParam = param("preset-name");
    // The opposite direction: here the parameter changes first and the registry follows.
    nameParam->setText(0, 0, CString("Typed"), nullptr, nullptr, nullptr);
    master->getCurrentProgramName(name);
    EXPECT_EQ(name.toUtf8(), "TMBV:Typed");
    // Edits of other groups do not.
    nameParam->setText(1, 0, CString("Elsewhere"), nullptr, nullptr, nullptr);
    master->getCurrentProgramName(name);
    EXPECT_EQ(name.toUtf8(), "TMBV:Typed");

    CString prefix, display;
    // The first colon divides, so later ones stay in the display name. Without a colon the whole
    // text is the display name, and the prefix is empty, as it is for ":rest".
    const std::pair<const char*, std::pair<const char*, const char*>> splits[] = {
        {"a:b:c", {"a", "b:c"}}, {"plain", {"", "plain"}}, {":rest", {"", "rest"}}, {"id:", {"id", ""}}};
    for (auto& [full, parts] : splits) {
        splitPresetName(CString(full), prefix, display);
        EXPECT_EQ(prefix.toUtf8(), parts.first) << full;
        EXPECT_EQ(display.toUtf8(), parts.second) << full;
    }
}

TEST_F(ParamRegistryTest, AFactoryPresetIsOneStepOverValuesAndName)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    // The ROM has the presets 0 to 3, so this is one too many and is ignored without a step.
    master->activateFactoryPreset(4); // beyond the ROM
    EXPECT_EQ(historyCount(), -1);
    master->activateFactoryPreset(2);
    EXPECT_EQ(get("gain"), 2.0);
    // The preset is loaded into the current program, whose name changes with the values.
    CString name;
    master->getCurrentProgramName(name);
    EXPECT_EQ(name.toUtf8(), "TMBV:Two");
    ASSERT_EQ(historyCount(), 1);
    EXPECT_EQ(undo->getHistory()->getStep(0)->title.toUtf8(), "ROM preset activate");
    // One undo has to bring back the values and the name together, which fails if they were
    // recorded in separate steps.
    undo->setHistoryPos(0, true);
    EXPECT_EQ(get("gain"), 0.0);
    EXPECT_EQ(text("preset-name"), "Default");
}

// ---- presets and banks ---------------------------------------------------------------------

TEST_F(ParamRegistryTest, PresetActivationChecksTheIdAndEveryEntryFirst)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    edit("gain", 7.0);

    CAudioPreset preset;
    // Leaves gain at 9 in the live parameter; the next statement sets it to 7 again, so that an
    // activation by mistake could be noticed.
    fillPreset(preset, "TMBV:Fine", {{"gain", 9.0}});
    set("gain", 7.0);

    // Foreign id, and no colon at all.
    for (const char* foreign : {"TBIO:Routing", "NoColon"}) {
        preset.name = CString(foreign);
        CByteBlock record;
        recordOf(preset, record);
        CMemoryReader reader(record.getData(), record.getSize());
        // The id before the colon has to be the registry's own "TMBV". A name without a colon has
        // an empty id and is refused in the same way.
        EXPECT_EQ(takeLines(master->activatePreset(reader, false, -1)),
                  (Lines{"Incompatible preset.", "/libtmb/Sources/Audio/CAudioParamRegistry( 528 ) // plugin.param-registry"}));
    }
    // A damaged entry: nothing changes and the caller hears of it.
    preset.name = CString("TMBV:Damaged");
    // A name of 16 bytes of which one is there.
    const uint8_t cutName[] = {16, 0, 0, 0, 'a'};
    // The gain entry of the same preset is sound and holds 9. That gain is still 7 afterwards
    // shows that the entries are checked before the first one is applied.
    preset.findOrAddEntry(CString("drive")).assign(cutName, 5);
    CByteBlock record;
    recordOf(preset, record);
    CMemoryReader reader(record.getData(), record.getSize());
    Lines lines = takeLines(master->activatePreset(reader, true, -1));
    // The last three lines are compared below, from the parameter that failed up to the
    // activation.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "/libtmb/Sources/Audio/CAudioParam( 530 )");
    EXPECT_EQ(lines[lines.size() - 2], "/libtmb/Sources/Audio/CAudioParamRegistry( 1079 ) // plugin.param-registry");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioParamRegistry( 524 ) // plugin.param-registry");
    EXPECT_EQ(get("gain"), 7.0);
    EXPECT_EQ(historyCount(), 1);
    CString name;
    master->getCurrentProgramName(name);
    EXPECT_EQ(name.toUtf8(), "TMBV:Zero");

    // The good preset: one step titled by the group's name.
    preset.entries.clear();
    fillPreset(preset, "TMBV:Fine", {{"gain", 9.0}});
    set("gain", 7.0);
    CByteBlock goodRecord;
    recordOf(preset, goodRecord);
    CMemoryReader good(goodRecord.getData(), goodRecord.getSize());
    EXPECT_EQ(master->activatePreset(good, false, 1), nullptr);
    // The target group is given by the call: the preset's values end up in group 1.
    EXPECT_EQ(get("gain", 1), 9.0);
    // One step from the edit and one from this activation; the refused presets left none.
    ASSERT_EQ(historyCount(), 2);
    EXPECT_EQ(undo->getHistory()->getStep(1)->title.toUtf8(), "Master preset activate (Side)");
}

TEST_F(ParamRegistryTest, BankActivationIsAllOrNothing)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    master->setCurrentProgram(1, nullptr);
    edit("gain", 11.0);

    // Builds a bank whose presets have gain 100, 101, 102 and so on, so the value tells which
    // preset reached a program. gain is set back to 11 because filling the presets changes the
    // live parameter.
    auto bankRecord = [&](const std::vector<std::string>& names, bool damageLast, CByteBlock& record) {
        CAudioPresetBank bank;
        double v = 100.0;
        for (const std::string& n : names)
            fillPreset(*bank.addPreset(), n, {{"gain", v++}});
        if (damageLast)
            bank.getPreset(bank.getPresetCount() - 1)->findOrAddEntry(CString("gain")).assign("\xFF", 1);
        set("gain", 11.0);
        recordOf(bank, record);
    };

    CByteBlock foreign, damaged, good;
    bankRecord({"TMBV:A", "TBIO:B"}, false, foreign);
    CMemoryReader r1(foreign.getData(), foreign.getSize());
    // The first preset would fit, but one foreign id among the presets to be loaded refuses the
    // whole bank.
    EXPECT_EQ(takeLines(master->activateBank(r1, true)),
              (Lines{"Incompatible bank.", "/libtmb/Sources/Audio/CAudioParamRegistry( 597 ) // plugin.param-registry"}));

    bankRecord({"TMBV:A", "TMBV:B", "TMBV:C"}, true, damaged);
    CMemoryReader r2(damaged.getData(), damaged.getSize());
    // The damage is in the third preset. If the first two had been taken over before it was found,
    // the name of program 0 checked below would have changed to "TMBV:A".
    Lines lines = takeLines(master->activateBank(r2, true));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioParamRegistry( 582 ) // plugin.param-registry");
    CString name;
    master->getProgramName(name, 0);
    EXPECT_EQ(name.toUtf8(), "TMBV:Zero");
    EXPECT_EQ(get("gain"), 11.0);
    EXPECT_EQ(historyCount(), 1);

    // Five presets into four programs, the fifth foreign: accepted.
    bankRecord({"TMBV:A", "TMBV:B", "TMBV:C", "TMBV:D", "XX:E"}, false, good);
    CMemoryReader r3(good.getData(), good.getSize());
    EXPECT_EQ(master->activateBank(r3, true), nullptr);
    // Program 1 stays current and now holds the second preset: 100 + 1 = 101.
    EXPECT_EQ(get("gain"), 101.0);
    master->getCurrentProgramName(name);
    EXPECT_EQ(name.toUtf8(), "TMBV:B");
    EXPECT_EQ(text("preset-name"), "B");
    // The old steps belong to values that are gone, so the histories are dropped with them.
    EXPECT_EQ(historyCount(), -1);
}

TEST_F(ParamRegistryTest, AcquisitionWritesRecordsAndReportsBadRequests)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    CMemoryWriteBuffer out;
    // The first argument selects the factory ROM, which has presets 0 to 3; with false, as in the
    // next call, the index is one of a program.
    EXPECT_EQ(takeLines(master->acquirePreset(true, 4, -1, out)),
              (Lines{"Invalid preset index 4 specified.", "/libtmb/Sources/Audio/CAudioParamRegistry( 651 ) // plugin.param-registry"}));
    EXPECT_EQ(takeLines(master->acquirePreset(false, 9, -1, out)),
              (Lines{"Invalid preset index 9 specified.", "/libtmb/Sources/Audio/CAudioParamRegistry( 669 ) // plugin.param-registry"}));

    // The current program, freshly captured, reads back as a preset.
    set("gain", 42.0);
    // Index -1 stands for the current program. gain was changed without a step or a program
    // switch, so the values must be captured at this moment. The refused requests above left
    // nothing in out, or the preset would not read back.
    ASSERT_EQ(master->acquirePreset(false, -1, -1, out), nullptr);
    CByteBlock block;
    out.takeData(block, true);
    CMemoryReader reader(block.getData(), block.getSize());
    CAudioPreset back;
    ASSERT_EQ(back.load(reader), nullptr);
    EXPECT_EQ(back.name.toUtf8(), "TMBV:Zero");
    EXPECT_NE(back.findEntry(CString("gain")), nullptr);
    EXPECT_EQ(back.findEntry(CString("preset-name")), nullptr); // not storable

    // The Session Bank: persistent values go into every program, and the
    // bank reads back into the registry.
    CAudioParam* instance = param("instance-name");
    // Changed in the current program alone, yet each of the four programs is expected to carry it
    // in the acquired bank.
    instance->setText(0, 0, CString("Studio A"), nullptr, nullptr, nullptr);
    ASSERT_EQ(master->acquireBank(false, out), nullptr);
    out.takeData(block, true);
    CMemoryReader bankReader(block.getData(), block.getSize());
    CAudioPresetBank bank;
    ASSERT_EQ(bank.load(bankReader), nullptr);
    ASSERT_EQ(bank.getPresetCount(), 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NE(bank.getPreset(i)->findEntry(CString("instance-name")), nullptr) << i;

    instance->setText(0, 0, CString("Other"), nullptr, nullptr, nullptr);
    set("gain", 1.5);
    // bankReader has been read to the end by the check above, so the same block needs a new
    // reader.
    CMemoryReader again(block.getData(), block.getSize());
    ASSERT_EQ(master->activateBank(again, true), nullptr);
    // 42 was never stored by a program switch; it comes from the capture made when the bank was
    // acquired.
    EXPECT_EQ(get("gain"), 42.0);
    EXPECT_EQ(text("instance-name"), "Studio A");

    CAudioParamRegistry* routing = makeRouting();
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(takeLines(routing->acquireBank(false, out)),
              (Lines{"Acquiring bank in a non-master registry is an error.",
                     "/libtmb/Sources/Audio/CAudioParamRegistry( 692 ) // plugin.param-registry-io"}));
}

TEST_F(ParamRegistryTest, MasterResetReturnsToTheUserDefault)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    CAudioPreset defaults;
    // This name has no id, and still the preset is taken: a default preset is not matched by name,
    // and the program is called "TMBV:Default" after the reset.
    fillPreset(defaults, "ignored", {{"gain", 0.25}});
    CByteBlock record;
    recordOf(defaults, record);
    CMemoryReader reader(record.getData(), record.getSize());
    master->setDefaultPreset(reader);

    master->setCurrentProgram(2, nullptr);
    set("gain", 5.0);
    set("drive", 6.0);
    // Combines two sources: the default preset has an entry for gain alone, so drive falls back to
    // its start-up value. Neither 5 and 6 nor the values of program 2 remain.
    master->masterReset();
    EXPECT_EQ(get("gain"), 0.25); // from the default preset
    EXPECT_EQ(get("drive"), 1.0); // start-up default of program 0 (drive = gain + 1)
    CString name;
    master->getCurrentProgramName(name);
    EXPECT_EQ(name.toUtf8(), "TMBV:Default");
    // The two changes before were made without steps, so the reset is the one step in the history.
    ASSERT_EQ(historyCount(), 1);
    EXPECT_EQ(undo->getHistory()->getStep(0)->title.toUtf8(), "Master reset");
}

TEST_F(ParamRegistryTest, RoutingCompatibilityReadsGroupZeroOfTheRoutingEntries)
{
    CAudioParam* routing = param("io-params.in-routing");
    // Lets one four-value parameter write entries under different keys. The layout of an entry
    // does not depend on its key, so no further parameters are needed.
    auto entry = [&](CAudioPreset& preset, const char* key, std::vector<double> values) {
        CAudioParamChange c = makeChange(routing, 0, 0, (int32_t)values.size(), values.data(), true);
        routing->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
        routing->save(preset.findOrAddEntry(CString(key)), nullptr, -1, 0);
    };
    struct Case {
        const char* key;
        std::vector<double> values;
        bool midSideOff; // isRoutingCompatible(false, true)
        bool sideChainOff; // isRoutingCompatible(true, false)
    };
    // Each key affects one of the two columns. For "ms-pairs" a value of 0.6 counts as switched
    // on. For "sidechain" the neutral state is each element holding its own index, 0 1 2 3, so a 0
    // in element 1 is a use of the side chain. For "sidechain-mute" a value other than 0 counts,
    // here -1.
    const Case cases[] = {
        {"ms-pairs", {0, 0, 0, 0}, true, true},
        {"ms-pairs", {0, 0.6, 0, 0}, false, true},
        {"sidechain", {0, 1, 2, 3}, true, true},
        {"sidechain", {0, 0, 2, 3}, true, false},
        {"sidechain-mute", {0, 0, 0, 0}, true, true},
        {"sidechain-mute", {0, -1, 0, 0}, true, false},
    };
    for (const Case& c : cases) {
        CAudioPreset preset;
        entry(preset, c.key, c.values);
        EXPECT_EQ(preset.isRoutingCompatible(false, true), c.midSideOff) << c.key << " " << c.values[1];
        EXPECT_EQ(preset.isRoutingCompatible(true, false), c.sideChainOff) << c.key << " " << c.values[1];
    }
    CAudioPreset damaged;
    damaged.findOrAddEntry(CString("ms-pairs")).assign("\x01", 1);
    // An entry that cannot be read does not speak against the preset, even with both features off.
    EXPECT_TRUE(damaged.isRoutingCompatible(false, false));
}

// ---- A/B ---------------------------------------------------------------------------------

TEST_F(ParamRegistryTest, ExchangeSwapsStatesWithTheirOwnHistories)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    edit("gain", 5.0);
    // Both states start equal, with gain 5 and one step, so the values look unchanged after this
    // exchange.
    master->exchangeShadowPreset(); // first exchange: B was made from A
    EXPECT_EQ(get("gain"), 5.0);
    EXPECT_EQ(historyCount(), 1);

    edit("gain", 6.0);
    edit("gain", 7.0);
    // The two new steps leave with the state they belong to.
    master->exchangeShadowPreset(); // back to B (gain 5, one step)
    EXPECT_EQ(get("gain"), 5.0);
    EXPECT_EQ(historyCount(), 1);
    master->exchangeShadowPreset(); // A again, with its three steps
    EXPECT_EQ(get("gain"), 7.0);
    EXPECT_EQ(historyCount(), 3);
    // Position 1 keeps the first of the three steps, the edit to 5, and undoes 6 and 7.
    undo->setHistoryPos(1, true);
    EXPECT_EQ(get("gain"), 5.0);

    // The shadow history is a copy: undoing A leaves B's history alone.
    master->updateShadowPreset();
    // Takes the active state back to gain 0, after the shadow was copied with gain 5 at position
    // 1. If both shared one history object, the position checked below would be 0.
    undo->setHistoryPos(0, true);
    master->exchangeShadowPreset();
    EXPECT_EQ(get("gain"), 5.0);
    EXPECT_EQ(undo->getHistory()->position, 1);
}

// ---- enumerated registries -------------------------------------------------------------------

TEST_F(ParamRegistryTest, AnEnumeratedParameterSelectsListPresets)
{
    // A list of four presets of "style.level" values 10, 11, 12, 13.
    Def level{"style.level", {}};
    // The default lies outside the list's values 10 to 13, so reading -1 means that no preset is
    // selected.
    level.spec.groups = {{-1.0}};
    CObject* modMain = shared->findObject(CString("audio.modMain"));
    CObject* style = add(modMain, "core:object", "style");
    auto* def = dynamic_cast<CAudioParamDef*>(add(style, "audio:param", "level"));
    level.spec.name = "audio.modMain.style.level";
    fillInfo(def->info, level.spec);
    def->info.isStorable = true;
    def->info.defined = true;
    widenRange(def->info);
    // Entered here so that param() can apply the definition, as it does for the standard ones.
    defs["style.level"] = def;

    CAudioPresetBank list;
    for (int i = 0; i < 4; ++i) {
        CAudioPreset* p = list.addPreset();
        set("style.level", 10.0 + i);
        // The key is counted from the registry's hierarchy "plugin.modMain.style", hence "level"
        // and not "style.level".
        param("style.level")->save(p->findOrAddEntry(CString("level")), nullptr, -1, 0);
    }
    // The item comes as the store's embedded default: one "alst" section
    // holding a bank count and the bank.
    CMemoryWriteBuffer item;
    ASSERT_EQ(item.writeInt32(1), nullptr);
    ASSERT_EQ(list.save(item), nullptr);
    CByteBlock itemBytes;
    item.takeData(itemBytes, false);
    std::vector<uint8_t> section = sectionBytes(itemBytes, kAppDataList);
    // The resource is named "AppDataLocal_" plus the store name given to the registry below; the
    // two have to match.
    registerBytes("AppDataLocal_RegistryTest-styles", section.data(), (int32_t)section.size());
    resources.push_back("AppDataLocal_RegistryTest-styles");

    CAudioParamRegistry* styles =
        makeRegistry("styles", with(common(), {{"hierarchy", "plugin.modMain.style"},
                                              {"id", "TBUS"},
                                              {"is-enumerated", "true"},
                                              {"store-name", "RegistryTest-styles"}}));
    ASSERT_NE(styles, nullptr);
    ASSERT_NE(styles->enumList, nullptr);
    collector->bindRegistries();

    // The selecting parameter names the registry; its default selects
    // nothing, so the list's defaults stay the definition's.
    CAudioParamInfo selInfo;
    InfoSpec selSpec;
    selSpec.name = "audio.modMain.selector";
    selSpec.groups = {{-1.0}};
    fillInfo(selInfo, selSpec);
    selInfo.registryName = CString("plugin.styles");
    widenRange(selInfo);
    CAudioParam* selector = collector->getParam(CString("plugin.modMain.selector"));
    selector->applyDef(selInfo, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    // Applying the definition has linked the parameter to the registry by its path, so the
    // registry must exist by then.
    ASSERT_EQ(selector->enumRegistry, styles);

    // The value is rounded to an index: 2.5 gives 3 and so 13, -0.4 gives 0 and so 10. -0.6 rounds
    // to -1 and 4 is one past the end; both select nothing, and the parameter returns to its
    // default of -1.
    const std::pair<double, double> cases[] = {{2.5, 13.0}, {-0.4, 10.0}, {1.0, 11.0}, {-0.6, -1.0}, {4.0, -1.0}};
    for (auto& [select, expected] : cases) {
        CAudioParamChange c = makeChange(selector, 0, 0, 1, &select);
        selector->setValues(c, nullptr, CAudioParamSetContext{});
        EXPECT_EQ(get("style.level"), expected) << select;
    }
    // Only element 0 selects.
    set("style.level", 5.0);
    double one = 1.0;
    // Writes 1 into element 1. As a selection it would give 11, so the value 5 set above shows
    // that it was not one.
    CAudioParamChange c = makeChange(selector, 0, 1, 1, &one);
    selector->setValues(c, nullptr, CAudioParamSetContext{});
    EXPECT_EQ(get("style.level"), 5.0);
}

// ---- lock order ------------------------------------------------------------------------------

// One thread switches programs (program lock, then the parameters' locks)
// while another types into the preset-name field (that parameter's lock,
// then the rename under the program lock): neither may wait for the other.
TEST_F(ParamRegistryTest, RenamingWhileSwitchingProgramsDoesNotDeadlock)
{
    CAudioParamRegistry* master = boundMaster();
    ASSERT_NE(master, nullptr);
    CAudioParam* nameParam = param("preset-name");
    // Set by the renaming thread and read by the switching one, hence atomic.
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        for (int i = 0; i < 300; ++i)
            nameParam->setText(0, 0, CString(("Typed " + std::to_string(i)).c_str()), nullptr, nullptr, nullptr);
        stop = true;
    });
    int32_t switches = 0;
    // Switching goes on as long as names are typed, and for at least 50 rounds if the other thread
    // finishes early. A deadlock shows as a test that does not end.
    while (!stop || switches < 50)
        master->setCurrentProgram(switches++ % 4, nullptr);
    // The names are read after the other thread has ended, so they no longer change.
    renamer.join();

    // Every program still has a registry name.
    CStringArray names;
    int32_t current = -1;
    master->getPresetNames(false, names, current);
    ASSERT_EQ(names.getCount(), 4);
    for (int32_t i = 0; i < names.getCount(); ++i)
        EXPECT_EQ(names.get(i).toUtf8().rfind("TMBV:", 0), 0u);
    // The index reported with the names must agree with the registry's own after the mixed
    // switches and renames.
    EXPECT_EQ(current, master->getCurrentProgram());
}

} // namespace
} // namespace tmb::regtest
