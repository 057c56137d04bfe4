// Parameter definitions ("audio:param"): the record each node builds from its
// attributes, its errors, and definitions loaded with their converters from a
// small document.

#include "Audio/CAudioParamDef.h"

#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Core/CObjectFactory.h"
#include "Core/EmbeddedResource.h"
#include "Core/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tmb {
namespace {

using objtest::ObjectTreeTest;
using tmbtest::Lines;
using tmbtest::take;

using Attrs = std::vector<std::pair<const char*, const char*>>;
using Groups = std::vector<std::vector<double>>;

const ObjectFactoryEntry kDefTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"audio:cvt-gain", &CAudioParamConverterGain::create, &CObject::registerAttrs},
    {"audio:cvt-real", &CAudioParamConverterReal::create, &CObject::registerAttrs},
    {"audio:cvt-text", &CAudioParamConverterText::create, &CObject::registerAttrs},
    {"audio:param", &CAudioParamDef::create, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

std::string defLoc(int line, const char* context)
{
    return "/libtmb/Sources/Audio/CAudioParamDef( " + std::to_string(line) + " ) // " + context;
}

Groups groupsOf(const CAudioParamInfo& info)
{
    Groups out;
    for (int32_t g = 0; g < info.getGroupCount(); ++g)
        out.emplace_back(info.getDefaultGroup(g)->begin(), info.getDefaultGroup(g)->end());
    return out;
}

class CAudioParamDefTest : public ObjectTreeTest {
protected:
    CAudioParamDefTest() : ObjectTreeTest(kDefTable) {}

    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        CObject* audio = add(shared, "core:object", "audio");
        CObject* cvt = add(audio, "core:object", "paramcvt");
        real = build(cvt, "audio:cvt-real", "real", {{"decimals", "2"}});
        build(cvt, "audio:cvt-text", "text", {});
        build(cvt, "audio:cvt-gain", "gain", {{"decimals", "1"}});
        ASSERT_NE(real, nullptr);
    }

    // A node made through the factory and taken through its set-up by hand,
    // so that a failing node stays for inspection.
    CObject* build(CObject* parent, const char* type, const char* name, const Attrs& attrs, Lines* errors = nullptr)
    {
        CObject* node = add(parent, type, name);
        for (auto& [k, v] : attrs)
            node->setAttr(CString(k), CString(v), false);
        CError* err = node->init();
        if (!err)
            err = node->initLate();
        if (!err)
            err = node->initChilds();
        Lines lines = take(err);
        if (errors)
            *errors = lines;
        else
            EXPECT_EQ(lines, Lines{}) << name;
        return node;
    }

    // A definition under root.proc with the attributes.
    CAudioParamDef* define(const Attrs& attrs, Lines* errors = nullptr)
    {
        if (!proc)
            proc = add(root, "core:object", "proc");
        std::string name = "p" + std::to_string(++counter);
        return dynamic_cast<CAudioParamDef*>(build(proc, "audio:param", name.c_str(), attrs, errors));
    }

    // A float definition with sensible values plus the given attributes
    // (later ones win, as in a document).
    static Attrs floatDef(Attrs extra)
    {
        Attrs a = {{"element-size", "1"},
                   {"converter", "shared::audio.paramcvt.real"},
                   {"min-values", "0"},
                   {"max-values", "10"},
                   {"def-values", "1"}};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    CObject* real = nullptr;
    CObject* proc = nullptr;
    int counter = 0;
};

TEST_F(CAudioParamDefTest, BuildsTheRecordFromItsAttributes)
{
    CAudioParamDef* def = define(floatDef({{"visual-name", "Drive"},
                                           {"param-registry", "reg"},
                                           {"is-single-group", "true"},
                                           {"is-single-element", "1"},
                                           {"is-discrete", "true"},
                                           {"is-undo-disabled", "1"},
                                           {"min-values", "-1.5"},
                                           {"def-values", "2;3"}}));
    const CAudioParamInfo& info = def->getInfo();
    EXPECT_FALSE(info.defined);
    EXPECT_EQ(info.defVersion, 0);
    EXPECT_EQ(info.elementSize, 1);
    EXPECT_EQ(info.dataType, CAudioParamInfo::kTypeFloat);
    EXPECT_TRUE(info.isSingleGroup && info.isSingleElement && info.isDiscrete && info.isUndoDisabled);
    EXPECT_FALSE(info.isGlobal || info.isStorable || info.isPersistent);
    EXPECT_EQ(info.visualName.toUtf8(), "Drive");
    EXPECT_EQ(info.fullName.toUtf8(), "proc.p1");
    EXPECT_EQ(info.registryName.toUtf8(), "reg");
    EXPECT_EQ(info.getConverter(0), real);
    EXPECT_EQ(info.getMinimum(0), -1.5);
    EXPECT_EQ(info.getMaximum(0), 10.0);
    EXPECT_EQ(groupsOf(info), (Groups{{2}, {3}}));
}

TEST_F(CAudioParamDefTest, ElementSizeAndDataType)
{
    struct Case {
        Attrs attrs;
        int32_t dataType; // -1: fails
        Lines errors;
    };
    const Attrs pair = {{"converter", "/audio.paramcvt.real"}, {"converter2", "/audio.paramcvt.real"},
                        {"min-values", "0 0"}, {"max-values", "1 1"}, {"def-values", "0 1"}};
    auto with = [&](Attrs a) {
        a.insert(a.begin(), pair.begin(), pair.end());
        return a;
    };
    const std::vector<Case> cases = {
        {{}, -1, {"Invalid element size  specified.", defLoc(17, "proc.p1")}},
        {{{"element-size", "x"}}, -1, {"Invalid element size x specified.", defLoc(17, "proc.p2")}},
        {{{"element-size", "0"}}, -1, {"Invalid element size 0 specified.", defLoc(17, "proc.p3")}},
        {{{"element-size", "-2"}}, -1, {"Invalid element size -2 specified.", defLoc(17, "proc.p4")}},
        {with({{"element-size", "2"}, {"data-type", "str"}}), -1,
         {"Invalid element size 2 for non-float data specified.", defLoc(26, "proc.p5")}},
        {with({{"element-size", "2"}, {"data-type", "raw"}}), -1,
         {"Invalid element size 2 for non-float data specified.", defLoc(26, "proc.p6")}},
        {with({{"element-size", "2"}, {"data-type", "float"}}), 0, {}},
        {with({{"element-size", "2"}, {"data-type", "STRING"}}), 0, {}},
        {with({{"element-size", "2"}, {"data-type", "2"}}), 0, {}},
        {with({{"element-size", "1"}, {"data-type", "string"}}), 1, {}},
        {with({{"element-size", "1"}, {"data-type", "1"}}), 1, {}},
        {with({{"element-size", "1"}, {"data-type", "raw"}}), 2, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(counter + 1);
        Lines errors;
        CAudioParamDef* def = define(k.attrs, &errors);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(errors, k.errors);
        if (k.dataType >= 0) {
            EXPECT_EQ(def->getInfo().dataType, k.dataType);
        }
    }
}

TEST_F(CAudioParamDefTest, PersistentAndStorableForceTheGlobalFlag)
{
    struct Case {
        Attrs attrs;
        bool persistent, storable, global;
    };
    const std::vector<Case> cases = {
        {{{"is-persistent", "true"}, {"is-storable", "true"}}, true, false, true},
        {{{"is-storable", "true"}, {"is-global", "false"}}, false, true, true},
        {{{"is-global", "1"}}, false, false, true},
        {{{"is-global", "yes"}}, false, false, false},
    };
    for (const Case& k : cases) {
        const CAudioParamInfo& info = define(floatDef(k.attrs))->getInfo();
        EXPECT_EQ(info.isPersistent, k.persistent);
        EXPECT_EQ(info.isStorable, k.storable);
        EXPECT_EQ(info.isGlobal, k.global);
    }
}

TEST_F(CAudioParamDefTest, OneConverterAttributePerValueOfAnElement)
{
    const char* r = "shared::audio.paramcvt.real";
    CAudioParamDef* def = define({{"element-size", "3"},
                                  {"converter", r},
                                  {"converter2", "shared::audio.paramcvt.gain"},
                                  {"converter3", r},
                                  {"converter4", "no.such"},
                                  {"min-values", "0 -6 0"},
                                  {"max-values", "1 6 1"},
                                  {"def-values", "0 0 1"}});
    const CAudioParamInfo& info = def->getInfo();
    ASSERT_EQ(info.converterNames.getCount(), 3);
    EXPECT_EQ(info.converterNames.get(1).toUtf8(), "shared::audio.paramcvt.gain");
    EXPECT_EQ(info.getConverter(2), real);
    EXPECT_NEAR(info.getMaximum(1), 1.9952623149688795, 1e-12); // 6 dB
    EXPECT_EQ(groupsOf(info), (Groups{{0, 1.0, 1}}));

    Lines errors;
    define({{"element-size", "3"}, {"converter", r}, {"converter2", r}, {"min-values", "0 0 0"}}, &errors);
    EXPECT_EQ(errors, (Lines{"Audio parameter converter '' not found.", "/libtmb/Sources/Audio/CAudioParamInfo( 52 )",
                             defLoc(52, "proc.p2")}));
}

TEST_F(CAudioParamDefTest, RecordErrorsArePassedUpWithTheDefinitionsLine)
{
    struct Case {
        Attrs attrs;
        Lines errors;
    };
    const std::vector<Case> cases = {
        {floatDef({{"converter", "shared::audio.paramcvt"}}),
         {"Audio parameter converter 'shared::audio.paramcvt' not found.",
          "/libtmb/Sources/Audio/CAudioParamInfo( 52 )", defLoc(52, "proc.p1")}},
        {floatDef({{"max-values", "0"}}),
         {"Zero default min-max values difference detected in element 0.",
          "/libtmb/Sources/Audio/CAudioParamInfo( 106 )", defLoc(55, "proc.p2")}},
        {floatDef({{"def-values", ""}}),
         {"Default values parsing error.", "/libtmb/Sources/Audio/CAudioParamInfo( 141 )", defLoc(58, "proc.p3")}},
        {{{"element-size", "1"}, {"converter", "/audio.paramcvt.real"}, {"min-values", "0"}, {"max-values", "1"}},
         {"Default values parsing error.", "/libtmb/Sources/Audio/CAudioParamInfo( 141 )", defLoc(58, "proc.p4")}},
    };
    for (const Case& k : cases) {
        Lines errors;
        define(k.attrs, &errors);
        EXPECT_EQ(errors, k.errors);
    }
}

TEST_F(CAudioParamDefTest, TextParameterWithoutRanges)
{
    CAudioParamDef* def = define({{"element-size", "1"},
                                  {"data-type", "string"},
                                  {"converter", "shared::audio.paramcvt.text"},
                                  {"def-values", "L,R,IN3"}});
    const CAudioParamInfo& info = def->getInfo();
    EXPECT_EQ(groupsOf(info), (Groups{{1, 2, 3}}));
    EXPECT_EQ(info.defaultData.getString(3).toUtf8(), "IN3");
    EXPECT_EQ(info.getMinimum(0), 0.0);
    EXPECT_EQ(info.getMaximum(0), 8388608.0);
}

TEST_F(CAudioParamDefTest, DefinitionsLoadFromADocument)
{
    CObjectDocumentWriter w;
    int32_t plugin = w.addObject(CObjectDocumentWriter::kRoot, CString("core:object"), CString("plugin"));
    int32_t drive = w.addObject(plugin, CString("audio:param"), CString("drive"));
    for (auto& [k, v] : Attrs{{"element-size", "1"},
                              {"converter", "shared::audio.paramcvt.gain"},
                              {"min-values", "-12"},
                              {"max-values", "48"},
                              {"def-values", "0"},
                              {"is-storable", "true"},
                              {"visual-name", "Drive"}})
        w.addAttr(drive, CString(k), CString(v));
    int32_t names = w.addObject(plugin, CString("audio:param"), CString("names"));
    for (auto& [k, v] : Attrs{{"element-size", "1"},
                              {"data-type", "str"},
                              {"converter", "/audio.paramcvt.text"},
                              {"def-values", "Main;Side"}})
        w.addAttr(names, CString(k), CString(v));
    registerDocument("paramdef-test.xml", w);
    ASSERT_EQ(take(root->loadFromResource(CString("paramdef-test.xml"), true)), Lines{});

    auto* d = dynamic_cast<CAudioParamDef*>(root->findObject(CString("plugin.drive")));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->getInfo().isGlobal && d->getInfo().isStorable);
    EXPECT_EQ(d->getInfo().fullName.toUtf8(), "plugin.drive");
    EXPECT_NEAR(d->getInfo().getMinimum(0), 0.25118864315095796, 1e-12);
    EXPECT_EQ(groupsOf(d->getInfo()), (Groups{{1.0}}));

    auto* n = dynamic_cast<CAudioParamDef*>(root->findObject(CString("plugin.names")));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(groupsOf(n->getInfo()), (Groups{{1}, {2}}));
    EXPECT_EQ(n->getInfo().defaultData.getString(2).toUtf8(), "Side");

    // A parameter's copy of the record keeps working after the node is gone.
    CAudioParamInfo copy;
    copy.assign(n->getInfo());
    CObject::release(root);
    root = nullptr;
    EXPECT_EQ(copy.defaultData.getString(1).toUtf8(), "Main");
}

// The shared document's own definition of the meter-enable parameters.
TEST(CAudioParamDefShared, MeterEnableDefinition)
{
    objtest::LogLines log;
    setLogSink(&log);
    if (isApplicationTablesRegistered())
        releaseApplicationTables();
    ASSERT_EQ(take(registerApplicationTables(embeddedResources)), Lines{});
    CObject* saved = sharedRootObject;
    CObject* shared = new CObject();
    sharedRootObject = shared;
    shared->resetLinks();
    ASSERT_EQ(take(shared->loadFromResource(CString("SharedData.xml"), true)), Lines{});

    auto* def = dynamic_cast<CAudioParamDef*>(shared->findObject(CString("audio.param-enable-viz")));
    ASSERT_NE(def, nullptr);
    const CAudioParamInfo& info = def->getInfo();
    EXPECT_TRUE(info.isGlobal);
    EXPECT_FALSE(info.isStorable || info.isPersistent);
    EXPECT_EQ(info.elementSize, 1);
    EXPECT_EQ(info.getConverter(0), shared->findObject(CString("audio.paramcvt.enum-enable")));
    EXPECT_EQ(info.getMinimum(0), 0.0);
    EXPECT_EQ(info.getMaximum(0), 1.0);
    EXPECT_EQ(groupsOf(info), (Groups{{0.0}}));

    sharedRootObject = saved;
    CObject::release(shared);
    releaseApplicationTables();
    setLogSink(nullptr);
}

} // namespace
} // namespace tmb
