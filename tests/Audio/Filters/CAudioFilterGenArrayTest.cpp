// Generator arrays: the index table built from the items, the items'
// look-up of their generator, and the arrays of the shared document.

#include "FilterGenTreeSupport.h"

#include "Core/CObjectFactory.h"
#include "Core/CResourceMap.h"
#include "Core/EmbeddedResource.h"

using namespace tmb;
using namespace tmb::gentest;

namespace {

Node item(const char* name, const char* fltgen, const char* index)
{
    return {"audio:fltgen-array-item", name, {{"fltgen", fltgen}, {"index", index}}, {}};
}

const Node kGenerators{"core:object",
                       "flt",
                       {},
                       {{"audio:fltgen-bypass", "g0", {}, {}},
                        {"audio:fltgen-hbf", "g1", {{"a", "0.1"}, {"b", "0.5"}}, {}},
                        {"audio:fltgen-firlp", "g2", {}, {}},
                        {"core:object", "plain", {}, {}}}};

class GenArrayTest : public GenTreeTest {};

TEST_F(GenArrayTest, TableHoldsItemsByIndexAndTheLaterItemWins)
{
    ASSERT_EQ(load({kGenerators,
                    {"audio:fltgen-array",
                     "arr",
                     {},
                     {item("a", "^^flt.g1", "3"),
                      item("b", "^^flt.g0", "0"),
                      {"core:object", "other", {{"index", "1"}}, {}}, // not an item: ignored
                      item("c", "^^flt.g2", "-1"),                   // negative: ignored
                      item("d", "^^flt.g2", "3"),                    // replaces "a"
                      item("e", "^^flt.g1", nullptr)}}}),            // index absent: 0, replaces "b"
              Lines{});
    auto* arr = find<CAudioFilterGenArray>("arr");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->getTableSize(), 4);
    auto* g1 = find<CAudioFilterGen>("flt.g1");
    auto* g2 = find<CAudioFilterGen>("flt.g2");
    EXPECT_EQ(arr->getItemGen(0), g1);
    EXPECT_EQ(arr->getItemGen(1), nullptr);
    EXPECT_EQ(arr->getItemGen(2), nullptr);
    EXPECT_EQ(arr->getItemGen(3), g2);
    EXPECT_EQ(arr->getItemGen(4), nullptr);
    EXPECT_EQ(arr->getItemGen(-1), nullptr);
    auto* c = find<CAudioFilterGenArrayItem>("arr.c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getIndex(), -1);
    EXPECT_EQ(c->getGen(), g2);
}

TEST_F(GenArrayTest, EmptyArrayAndFullPathItems)
{
    ASSERT_EQ(load({kGenerators,
                    {"audio:fltgen-array", "none", {}, {}},
                    {"audio:fltgen-array", "full", {}, {item("i0", "/flt.g0", "2")}}}),
              Lines{});
    auto* none = find<CAudioFilterGenArray>("none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getTableSize(), 0);
    EXPECT_EQ(none->getItemGen(0), nullptr);
    auto* full = find<CAudioFilterGenArray>("full");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getTableSize(), 3);
    EXPECT_EQ(full->getItemGen(2), find<CAudioFilterGen>("flt.g0"));
}

TEST_F(GenArrayTest, ItemOutsideAnArrayFailsToLoad)
{
    Lines lines = load({kGenerators, {"core:object", "holder", {}, {item("i0", "^^flt.g0", "0")}}});
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CAudioFilterGenArray class parent expected.");
    EXPECT_EQ(lines[1], "/libtmb/Sources/Audio/Filters/CAudioFilterGenArray( 70 ) // holder.i0");
}

TEST_F(GenArrayTest, ItemWhoseGeneratorCannotBeResolvedFailsToLoad)
{
    struct Case {
        const char* fltgen;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "Object name attribute 'fltgen' cannot be empty."},
        {"", "Object name attribute 'fltgen' cannot be empty."},
        {"^^flt.missing", "Name attribute 'fltgen' refers to a non-existent object '^^flt.missing' ('flt.missing')"},
        {"^^flt.plain", "Name attribute 'fltgen' refers to object '^^flt.plain' ('flt.plain') of incompatible type."},
        {"^^arr", "Name attribute 'fltgen' refers to object '^^arr' ('arr') of incompatible type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fltgen ? c.fltgen : "(absent)");
        CObject::release(root);
        root = newRoot();
        Lines lines = load({kGenerators, {"audio:fltgen-array", "arr", {}, {item("i0", c.fltgen, "0")}}});
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_NE(lines[1].find("Core/CObject( "), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "/libtmb/Sources/Audio/Filters/CAudioFilterGenArray( 74 ) // arr.i0");
    }
}

// The embedded shared document through the module's own factory table.
class SharedGenArraysTest : public objtest::SharedDocumentTest {
protected:
    CAudioFilterGenArray* array(const char* name)
    {
        std::string path = std::string("shared::audio.fltarray.") + name;
        return dynamic_cast<CAudioFilterGenArray*>(shared->findObject(CString(path.c_str())));
    }
};

TEST_F(SharedGenArraysTest, ArraysPickTheirGeneratorsByIndex)
{
    const std::pair<const char*, std::vector<const char*>> arrays[] = {
        {"firlp", {"firlp"}},
        {"hbf-steep5", {"hbf212t20", "hbf186t20", "hbf159t20", "hbf133t20", "hbf106t20", "hbf80t20", "hbf53t20"}},
        {"hbf-soft", {"hbf225t4", "hbf171t4", "hbf116t4", "hbf62t4"}},
    };
    for (const auto& [name, gens] : arrays) {
        SCOPED_TRACE(name);
        CAudioFilterGenArray* arr = array(name);
        ASSERT_NE(arr, nullptr);
        EXPECT_EQ(arr->getTableSize(), (int32_t)gens.size());
        for (size_t i = 0; i < gens.size(); ++i) {
            CAudioFilterGen* gen = arr->getItemGen((int32_t)i);
            ASSERT_NE(gen, nullptr) << i;
            EXPECT_EQ(gen->getFullName().toUtf8(), std::string("audio.flt.") + gens[i]);
        }
        EXPECT_EQ(arr->getItemGen((int32_t)gens.size()), nullptr);
    }
    auto* bypass = dynamic_cast<CAudioFilterBypassGen*>(shared->findObject(CString("shared::audio.flt.bypass")));
    ASSERT_NE(bypass, nullptr);
    FilterStageList list;
    Values().generate(*bypass, list, 44100, nullptr);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.latency, 0);
}

TEST_F(SharedGenArraysTest, SharedFIRDesignsAtTheModulesDefaults)
{
    CAudioFilterGen* fir = array("firlp")->getItemGen(0);
    ASSERT_NE(fir, nullptr);
    const struct {
        double length, freq;
        int32_t taps, latency;
    } cases[] = {{0.00573696145124716553, 10788, 518, 258}, {0.00068027210884353741, 12000, 54, 26}};
    for (const auto& c : cases) {
        FilterStageList list;
        Values({{"length", c.length}, {"freq", c.freq}, {"power", 1}}).generate(*fir, list, 44100, nullptr);
        ASSERT_EQ(list.getCount(), 1);
        EXPECT_EQ(list.getStage(0)->coeffs1.getCount(), c.taps);
        EXPECT_EQ(list.latency, c.latency);
    }
}

} // namespace
