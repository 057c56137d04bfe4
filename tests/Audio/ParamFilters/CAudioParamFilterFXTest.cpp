// The FX filter: the valve biases derived from the valve effect amount, the
// range clamping of "min" and "max", runs that find no values, and its
// set-up errors.

#include "ParamFilterTestSupport.h"

#include "Core/CResourceMap.h"

namespace tmb::filtertest {
namespace {

// Checks the filter that derives the valve biases from the valve effect amount, as min + (max -
// min) * amount for each element. The tests define parameters and filters under the fixture's
// holder, apply the definitions, then make filters. That order matters, because attaching a filter
// computes its destination at once and later changes of the source run it again. Two tests work
// with hand-made definitions for the limits and the set-up errors, and the last one repeats the
// valve checks on the shipped shared document. The fixture keeps each filter it made until
// tear-down, so that filters let go of their parameters before the collector goes.
const char* const kFXFile = "/libtmb/Sources/Audio/ParamFilters/CAudioParamFilterFX";

// Builds a location entry as it appears in an error's trace. Expected and actual entries are
// compared as whole strings, so the spacing inside the brackets counts.
std::string fxLoc(int line)
{
    return std::string(kFXFile) + "( " + std::to_string(line) + " )";
}

class CAudioParamFilterFXTest : public ParamFilterTest {
protected:
    // The shipped valve parameters and their two filters.
    void defineValve()
    {
        definePercent("valve-fx", "40,40");
        defineReal("valve-bias1", "12,12");
        defineReal("valve-bias2", "12,12");
        // "min" is the result at amount 0 and "max" the result at amount 1. With "min" above "max"
        // the bias falls as the effect rises.
        fx1 = defineFX("fx1", {{"src", "valve-fx"}, {"dst", "valve-bias1"}, {"min", "35.0"}, {"max", "3.0"}});
        fx2 = defineFX("fx2", {{"src", "valve-fx"}, {"dst", "valve-bias2"}, {"min", "25.0"}, {"max", "2.0"}});
    }

    CAudioParamFilterFXDef* fx1 = nullptr;
    CAudioParamFilterFXDef* fx2 = nullptr;
};

TEST_F(CAudioParamFilterFXTest, ValveBiasesFollowTheValveEffectAmount)
{
    defineValve();
    applyDefinitions();
    CAudioParam* fx = param("valve-fx");
    CAudioParam* bias1 = param("valve-bias1");
    CAudioParam* bias2 = param("valve-bias2");
    // The percent converter stores the text "40" as 0.4, and this stored fraction is what the
    // filter multiplies with.
    expectValues(group(fx, 0), {0.4, 0.4});
    expectValues(group(bias1, 0), {12, 12}); // the definition's default, until a filter runs

    // Making the filter also attaches and runs it, so the check for the default 12 has to come
    // before this.
    auto* f1 = dynamic_cast<CAudioParamFilterFX*>(filterOf(fx1));
    auto* f2 = dynamic_cast<CAudioParamFilterFX*>(filterOf(fx2));
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    EXPECT_TRUE(f1->isAttached);
    // "min" 35 and "max" 3 (and 2) are clamped into the range 4 .. 30.
    EXPECT_EQ(f1->minimum, 30.0);
    EXPECT_EQ(f1->maximum, 4.0);
    EXPECT_EQ(f2->minimum, 25.0);
    EXPECT_EQ(f2->maximum, 4.0);
    // Both filters hang on the same source in the order they were attached, so one change of the
    // amount updates both biases.
    ASSERT_EQ(fx->filters.getCount(), 2);
    EXPECT_EQ(fx->filters[0], f1);

    // Attaching computed the destinations: 30 + (4 - 30) * 0.4 and 25 + (4 - 25) * 0.4.
    expectValues(group(bias1, 0), {19.6, 19.6});
    expectValues(group(bias2, 0), {16.6, 16.6});

    // Every change of the source through the central setter, element by element.
    set(fx, 0, 0, {0.0});
    // Only element 0 was written: amount 0 gives the minimum 30, while element 1 keeps 19.6 from
    // amount 0.4.
    expectValues(group(bias1, 0), {30, 19.6});
    expectValues(group(bias2, 0), {25, 16.6});
    set(fx, 0, 1, {1.0});
    expectValues(group(bias1, 0), {30, 4});
    expectValues(group(bias2, 0), {25, 4});

    // Another channel group gets its own derived values; group 0 stays.
    set(fx, 1, 0, {0.5});
    // Group 1 received a single element, so its biases have one element too: 30 - 26 * 0.5 = 17
    // and, for the second filter, 25 - 21 * 0.5 = 14.5.
    expectValues(group(bias1, 1), {17});
    expectValues(group(bias2, 1), {14.5});
    expectValues(group(bias1, 0), {30, 4});
}

// Calls init directly instead of going through filterOf, which binds the filter without attaching
// it and leaves the two limits open to inspection. "src" has no definition here, and init still
// succeeds.
TEST_F(CAudioParamFilterFXTest, MinimumAndMaximumAreClampedByTheDestinationConverter)
{
    defineReal("dst", "12");
    applyDefinitions();
    // Each row pairs the attribute texts with the limits expected after clamping to the range 4 ..
    // 30 of "dst": "-5" is raised to 4 and "100" lowered to 30. A comma works as a decimal
    // separator, so "12,5" reads 12.5. A minimum above the maximum is kept as given, not swapped.
    const struct {
        const char* min;
        const char* max;
        double minimum;
        double maximum;
    } cases[] = {
        {"35.0", "3.0", 30, 4}, {"25.0", "2.0", 25, 4}, {"-5", "100", 4, 30}, {"12,5", "4", 12.5, 4},
        {"4", "30", 4, 30}, {"", "-", 4, 4}, // the empty text and a lone minus read 0
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "f" + std::to_string(++n);
        auto* def = defineFX(name.c_str(), {{"src", "src"}, {"dst", "dst"}, {"min", c.min}, {"max", c.max}});
        CAudioParamFilter* f = def->createFilter();
        CStringArray src;
        CStringArray dst;
        src.append(CString(fullName("src").c_str()));
        dst.append(CString(fullName("dst").c_str()));
        EXPECT_EQ(take(f->init(def, collector, src, dst)), Lines{}) << c.min;
        auto* fx = dynamic_cast<CAudioParamFilterFX*>(f);
        EXPECT_EQ(fx->minimum, c.minimum) << c.min;
        EXPECT_EQ(fx->maximum, c.maximum) << c.max;
        f->destroyAndDelete(); // never attached: the sources are not touched
    }
    EXPECT_EQ(param("src")->filters.getCount(), 0);
}

// Every case must fail with its complete trace, the message first and then the locations. It must
// also leave no filter behind.
TEST_F(CAudioParamFilterFXTest, SetUpErrors)
{
    defineReal("dst", "12");
    applyDefinitions();
    // Ten source names, "s0" to "s9", which is more than a filter accepts. The table below keeps a
    // pointer into this string, so it must outlive the loop and stay unchanged.
    std::string tooMany;
    for (int i = 0; i < 10; ++i)
        tooMany += (i ? "," : "") + std::string("s") + std::to_string(i);
    const struct {
        const char* name;
        Attrs attrs;
        Lines lines;
    } cases[] = {
        {"fx1", {{"src", "src"}, {"dst", "undefined"}, {"min", "5"}, {"max", "6"}},
         {"Destination parameter 'plugin.modMain.modPelmora.undefined' is not defined.", fxLoc(20)}},
        {"fx2", {{"src", "src"}, {"dst", "dst"}, {"min", "abc"}, {"max", "6"}},
         {"Invalid minimum value specified in 'audio.modMain.modPelmora.fx2'.", fxLoc(25)}},
        {"fx3", {{"src", "src"}, {"dst", "dst"}, {"min", "5"}, {"max", "6 dB"}},
         {"Invalid maximum value specified in 'audio.modMain.modPelmora.fx3'.", fxLoc(29)}},
        {"fx4", {{"src", tooMany.c_str()}, {"dst", "dst"}, {"min", "5"}, {"max", "6"}},
         {"Too many source parameters 10 defined in the param filter.", "/libtmb/Sources/Audio/CAudioParamFilter( 39 )",
          fxLoc(14)}},
    };
    for (const auto& c : cases) {
        auto* def = defineFX(c.name, c.attrs);
        // Starts as a non-null marker that is never dereferenced, so the null check below proves
        // that makeFilter stored its result.
        CAudioParamFilter* f = reinterpret_cast<CAudioParamFilter*>(1);
        EXPECT_EQ(makeFilter(def, &f), c.lines) << c.name;
        EXPECT_EQ(f, nullptr);
    }
    EXPECT_TRUE(filters.empty());
    EXPECT_EQ(param("src")->filters.getCount(), 0);
}

TEST_F(CAudioParamFilterFXTest, ARunWithoutValuesChangesNothing)
{
    defineValve();
    // Frees "valve-bias2" from its shipped filter, so that only "from-later" can write to it
    // below. The fixture's pointer must not be used after this.
    CObject::release(fx2);
    applyDefinitions();
    CAudioParam* fx = param("valve-fx");
    CAudioParam* bias1 = param("valve-bias1");
    CAudioParam* bias2 = param("valve-bias2");

    // A second destination that holds no values yet: the first keeps its
    // default, now and after a change of the source.
    auto* both = defineFX("both", {{"src", "valve-fx"}, {"dst", "valve-bias1,nothing"}, {"min", "35"}, {"max", "3"}});
    // Set-up succeeds although "nothing" has no definition. An undefined first destination is an
    // error, as the "undefined" case in SetUpErrors shows.
    filterOf(both);
    EXPECT_FALSE(param("nothing")->values.hasValues);
    expectValues(group(bias1, 0), {12, 12});
    set(fx, 0, 0, {1.0});
    expectValues(group(bias1, 0), {12, 12});

    // A source that holds no values: nothing until it is defined, which runs
    // the filter through its setter.
    CAudioParamDef* later = defineReal("later", "0.5", "0", "1");
    // The definition of "later" exists but has not been applied, so attaching finds no source
    // values and the bias stays at 12.
    auto* fromLater = defineFX("from-later", {{"src", "later"}, {"dst", "valve-bias2"}, {"min", "25"}, {"max", "2"}});
    filterOf(fromLater);
    EXPECT_FALSE(param("later")->values.hasValues);
    expectValues(group(bias2, 0), {12, 12});
    applyDefinition(later);
    // The maximum "2" is clamped to 4, hence the span of 21 and a result of 14.5.
    expectValues(group(bias2, 0), {25 - 21 * 0.5});
}

TEST_F(CAudioParamFilterFXTest, OnlyTheFirstDestinationIsComputed)
{
    defineValve();
    // With both shipped filters gone, "two" is the only one that could change either bias.
    CObject::release(fx1);
    CObject::release(fx2);
    applyDefinitions();
    set(param("valve-bias2"), 0, 0, {7, 8});
    auto* two = defineFX("two", {{"src", "valve-fx"}, {"dst", "valve-bias1,valve-bias2"}, {"min", "35"}, {"max", "3"}});
    filterOf(two);
    set(param("valve-fx"), 0, 1, {1.0});
    // Element 0 still follows amount 0.4 and element 1 now follows amount 1. The second bias keeps
    // 7 and 8, values chosen to differ from the default and from anything the filter would
    // compute.
    expectValues(group(param("valve-bias1"), 0), {19.6, 4});
    expectValues(group(param("valve-bias2"), 0), {7, 8});
}

// The valve parameters and filters of the shipped shared document, set up
// the way the processing graph sets up the per-channel-group stack.
class ShippedValveFilterTest : public ParamFilterTest {
protected:
    ShippedValveFilterTest() : ParamFilterTest(moduleFactoryTable()) {}

    void TearDown() override
    {
        // Filters go first, while their parameters still exist. The list is then cleared because
        // the base class walks it again and would destroy them twice.
        for (CAudioParamFilter* f : filters)
            f->destroyAndDelete();
        filters.clear();
        if (document) {
            // The global root goes back to the fixture's own tree before the document is released,
            // so it does not point at a released object.
            sharedRootObject = shared;
            CObject::release(document);
        }
        ParamFilterTest::TearDown();
    }

    CObject* document = nullptr;
};

TEST_F(ShippedValveFilterTest, TheShippedDocumentDerivesTheValveBiases)
{
    resourceMap.registerDirectory();
    document = newRoot();
    // Makes the loaded document the shared root in place of the small tree from SetUp. TearDown
    // reverses this.
    sharedRootObject = document;
    ASSERT_EQ(take(document->loadFromResource(CString("SharedData.xml"), true)), Lines{});
    // Redirects the inherited holder, so that applyDefinitions and the loop below work on the
    // shipped definitions.
    holder = document->findObject(CString("audio.modMain.modPelmora"));
    ASSERT_NE(holder, nullptr);

    applyDefinitions();
    int made = 0;
    for (int32_t i = 0; i < holder->getChildCount(); ++i)
        if (auto* def = dynamic_cast<CAudioParamFilterDef*>(holder->getChild(i))) {
            EXPECT_NE(filterOf(def), nullptr);
            ++made;
        }
    EXPECT_EQ(made, 2);

    CAudioParam* fx = param("valve-fx");
    CAudioParam* bias1 = param("valve-bias1");
    CAudioParam* bias2 = param("valve-bias2");
    EXPECT_TRUE(fx->info.isStorable);
    for (CAudioParam* bias : {bias1, bias2}) {
        EXPECT_TRUE(bias->info.isGlobal);
        // The biases are derived from the amount, so the amount is marked storable and they are
        // not.
        EXPECT_FALSE(bias->info.isStorable);
        EXPECT_FALSE(bias->info.isPersistent);
    }
    expectValues(group(fx, 0), {0.4, 0.4});
    expectValues(group(bias1, 0), {19.6, 19.6});
    expectValues(group(bias2, 0), {16.6, 16.6});
    set(fx, 0, 0, {0.0});
    set(fx, 0, 1, {1.0});
    expectValues(group(bias1, 0), {30, 4});
    expectValues(group(bias2, 0), {25, 4});
}

} // namespace
} // namespace tmb::filtertest
