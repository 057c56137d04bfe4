// Link definitions, bypass-state definitions and ranges, process definitions.

#include "Audio/Processes/GraphTestSupport.h"

namespace tmb::graphtest {
namespace {

// Checks how link, bypass-state and process definitions turn attribute text into typed fields, and
// what processes made from them look like. Most tests run a table of cases through build, which
// yields either the finished node or null and the first line of its error. Others call init or
// createProcess themselves to see the complete error trace, or set up a bypass state by hand and
// feed it parameter changes. Processes created here belong to the test, which deletes them, even
// after a failed creation.
class ProcessDefTest : public GraphTest {};

// One link definition and its expected outcome. When an error is expected the remaining fields are
// not compared, so those rows hold fillers.
struct LinkCase {
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string error; // first line, or empty
    std::string srcName;
    int32_t srcPort;
    std::string dstName;
    int32_t dstPort;
    int32_t stateId;
    std::vector<int32_t> bypass;
};

// A port follows the slash and defaults to 0, and it may be written as "0x3" or "#4". The port is
// checked before the process name, so "/x" is reported as a bad port and "/1" as a bad process. A
// state identifier that is not a number, such as "abc", reads as -1 without an error, but "-2" is
// refused. In a bypass list unusable entries are dropped, so "1  3 -2 x" leaves 1 and 3.
TEST_F(ProcessDefTest, LinkDefinitionsParseEndpointsStatesAndBypassLists)
{
    const LinkCase cases[] = {
        {{{"src", "modMainPre"}, {"dst", "modMeterIODiff/1"}}, "", "modMainPre", 0, "modMeterIODiff", 1, -1, {}},
        {{{"src", "*"}, {"dst", "*"}}, "", "*", 0, "*", 0, -1, {}},
        {{{"src", "*/2"}, {"dst", "a/0x3"}}, "", "*", 2, "a", 3, -1, {}},
        {{{"src", "a/#4"}, {"dst", "b"}, {"state-id", "abc"}}, "", "a", 4, "b", 0, -1, {}},
        {{{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "30"}}, "", "a", 0, "b", 0, -1, {30}},
        {{{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "1  3 -2 x"}}, "", "a", 0, "b", 0, -1, {1, 3}},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", "2"}}, "", "a", 0, "b", 0, 2, {}},
        {{{"src", ""}, {"dst", ""}}, "No 'src' attribute defined.", "", 0, "", 0, -1, {}},
        {{{"src", "a"}}, "No 'dst' attribute defined.", "", 0, "", 0, -1, {}},
        {{{"src", "a/-1"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'a/-1' specified.", "", 0, "",
         0, -1, {}},
        {{{"src", "a/"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'a/' specified.", "", 0, "", 0,
         -1, {}},
        {{{"src", "a/1/2"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'a/1/2' specified.", "", 0,
         "", 0, -1, {}},
        {{{"src", "/x"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value '/x' specified.", "", 0, "", 0,
         -1, {}},
        {{{"src", "/1"}, {"dst", "b"}}, "Invalid process in the 'src' attribute value '/1' specified.", "", 0, "",
         0, -1, {}},
        {{{"src", "a"}, {"dst", "b/z"}}, "Invalid port in the 'dst' attribute value 'b/z' specified.", "", 0, "", 0,
         -1, {}},
        {{{"src", "a"}, {"dst", "/0"}}, "Invalid process in the 'dst' attribute value '/0' specified.", "", 0, "",
         0, -1, {}},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", "-2"}}, "Invalid state identifier '-2' specified.", "", 0, "", 0,
         -1, {}},
    };
    for (const LinkCase& c : cases) {
        std::string failure;
        auto* ld = dynamic_cast<CAudioProcessLinkDef*>(
            build(defs, Spec{"audio:process-link", "link", c.attrs, {}}, &failure));
        // A refused definition must give no node at all, together with the exact message. There
        // are no fields to compare, so the loop moves on.
        if (!c.error.empty()) {
            EXPECT_EQ(ld, nullptr);
            EXPECT_EQ(failure, c.error);
            continue;
        }
        ASSERT_NE(ld, nullptr) << failure;
        EXPECT_EQ(ld->srcName.toUtf8(), c.srcName);
        EXPECT_EQ(ld->srcPort, c.srcPort);
        EXPECT_EQ(ld->dstName.toUtf8(), c.dstName);
        EXPECT_EQ(ld->dstPort, c.dstPort);
        EXPECT_EQ(ld->stateId, c.stateId);
        EXPECT_EQ(std::vector<int32_t>(ld->bypassStateIds.begin(), ld->bypassStateIds.end()), c.bypass);
    }
}

// Adds the node and calls init by hand, because build hands back only the first line of an error
// and this test needs the second.
TEST_F(ProcessDefTest, LinkDefinitionErrorCarriesLocationAndFullName)
{
    CObject* o = add(defs, "audio:process-link", "bad");
    ASSERT_EQ(o->setAttr(CString("src"), CString("a/q"), false), nullptr);
    ASSERT_EQ(o->setAttr(CString("dst"), CString("b"), false), nullptr);
    std::vector<std::string> lines = takeLines(o->init());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "/libtmb/Sources/Audio/CAudioProcessLinkDef( 36 ) // defs.bad");
}

// The limits lo and hi are counted in steps, not in parameter units: with the default step of
// 0.01, "[0;1]" gives 0 and 100. A third number in the text replaces the step.
struct RangeCase {
    const char* text;
    bool valid;
    int32_t lo, hi;
    std::vector<std::pair<double, bool>> values; // value, contained
};

// Tested values are rounded to whole steps before they are compared. For "[0;1]", 1.006 becomes
// 101 and falls outside, while -0.004 becomes 0 and is inside. Halves round away from zero: in
// "[-0.75;0.75;0.5]" the lower limit -1.5 becomes -2, and -1.25 becomes -3, which is outside. A
// round bracket excludes the limit itself, so "(0;*]" refuses 0 but takes 0.006, which is step 1.
TEST_F(ProcessDefTest, BypassRangesParseAndQuantise)
{
    const RangeCase cases[] = {
        {"[0;1]", true, 0, 100, {{0.0, true}, {1.0, true}, {1.006, false}, {-0.004, true}}},
        {"(0;*]", true, 0, 0, {{0.0, false}, {0.006, true}, {1e6, true}}},
        {"[1;3;1]", true, 1, 3, {{0.6, true}, {3.4, true}, {3.5, false}}},
        {"[ 0 ; 1 ]", true, 0, 100, {{0.5, true}}},
        {"[0;1;]", true, 0, 100, {}},
        {"[*;*]", true, 0, 0, {{-1e9, true}, {1e9, true}}},
        {"[1;*;0.5]", true, 2, 0, {{0.7, false}, {0.75, true}}},
        {"[-0.75;0.75;0.5]", true, -2, 2, {{-1.0, true}, {-1.25, false}}},
        {"[0,5;1]", true, 50, 100, {}},
        {"[0;]", false, 0, 0, {}},
        {" [0;1]", false, 0, 0, {}},
        {"[2;1]", false, 0, 0, {}},
        {"[0;1e2]", false, 0, 0, {}},
        {"[+1;2]", false, 0, 0, {}},
        {"{0;1]", false, 0, 0, {}},
        {"[0;1;2;3]", false, 0, 0, {}},
        {"[0;1;0]", false, 0, 0, {}},  // a zero step would divide by zero: refused
        {"[0;1;-1]", false, 0, 0, {}},
    };
    for (const RangeCase& c : cases) {
        BypassRange r;
        EXPECT_EQ(r.parse(CString(c.text)), c.valid) << c.text;
        if (!c.valid)
            continue;
        // A limit written as "*" has no step count to compare. The table's 0 is then only a
        // filler.
        if (!r.loUnbounded) {
            EXPECT_EQ(r.lo, c.lo) << c.text;
        }
        if (!r.hiUnbounded) {
            EXPECT_EQ(r.hi, c.hi) << c.text;
        }
        for (const auto& v : c.values)
            EXPECT_EQ(r.contains(v.first), v.second) << c.text << " " << v.first;
    }
}

// A missing parameter name and a malformed or reversed range are refused. The last row shows that
// a well-formed definition still passes.
TEST_F(ProcessDefTest, BypassStateDefinitionsReportBadInput)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> attrs;
        std::string error;
    } cases[] = {
        {{{"id", "3"}}, "Invalid parameter name specified."},
        {{{"param", "p"}, {"range", "[1;0]"}}, "Invalid 'range' attribute value '[1;0]' specified."},
        {{{"param", "p"}, {"and-range", "x"}}, "Invalid 'and-range' attribute value 'x' specified."},
        {{{"param", "p"}, {"range", "[0;1]"}, {"id", "7"}}, ""},
    };
    for (const Case& c : cases) {
        std::string failure;
        CObject* o = build(defs, Spec{"audio:process-bypass-state", "s", c.attrs, {}}, &failure);
        EXPECT_EQ(failure, c.error);
        EXPECT_EQ(o != nullptr, c.error.empty());
    }
}

// Builds the state by hand, without a process, so that value, inversion and group can each be
// changed alone.
TEST_F(ProcessDefTest, BypassStatesHoldByValueInversionAndGroup)
{
    auto* d = dynamic_cast<CAudioProcessBypassStateDef*>(
        build(defs, Spec{"audio:process-bypass-state", "s", {{"param", "p"}, {"value", "1"}}, {}}));
    ASSERT_NE(d, nullptr);
    CAudioParam* p = param("plugin.p");
    defineParam("plugin.p", 0.0);
    BypassState s;
    s.def = d;
    s.group = 3;
    s.binding.key = p;
    // A null key leaves the state without a second condition, so the first one decides.
    s.andBinding.key = nullptr;
    EXPECT_FALSE(s.holds(0)); // no values: reads 0
    d->isInverted = true;
    EXPECT_TRUE(s.holds(0));
    d->isInverted = false;
    // The comparison with the wanted value 1 has some tolerance: 0.95 and 1.05 still count as
    // equal, 0.85 does not.
    for (auto [v, holds] : std::vector<std::pair<double, bool>>{{0.95, true}, {1.05, true}, {0.85, false}}) {
        CAudioParamChange c = makeChange(p, 9999, 0, 1, &v, true);
        // The result tells whether the change concerned this state. A change for group 9999
        // reaches the state of group 3, unlike the one for group 0 below.
        ASSERT_TRUE(s.applyChange(c, false));
        EXPECT_EQ(s.holds(0), holds) << v;
    }
    // One group's change reaches a state of group 3 only through the group-0 flag.
    double one = 1.0;
    CAudioParamChange g0 = makeChange(p, 0, 0, 1, &one);
    EXPECT_FALSE(s.applyChange(g0, false));
    d->isGroup0 = true;
    EXPECT_TRUE(s.applyChange(g0, false));
}

// Covers the way from attributes and child nodes to a definition, and from there to a live process
// with its alias and parameter binding.
TEST_F(ProcessDefTest, ProcessDefinitionsReadAttributesAndSortChildren)
{
    std::string failure;
    EXPECT_EQ(build(defs, scale("neg", {{"stack-index-shift", "-1"}}), &failure), nullptr);
    EXPECT_EQ(failure, "Invalid stack index shift value '-1' specified.");

    // The smoothing list keeps its written order and drops what it cannot resolve: "index" gives
    // 1, "x" and the empty entry give nothing, and "gain" gives 0.
    Spec s = scale("s", {{"stack-index-shift", "2"}, {"smooth-update-params", "index,x,,gain"}, {"is-group0", "1"}});
    s.children = remappedParam(0, "gain", "/plugin.gain");
    // Two allocations claim index 1 on purpose, to show that the later one replaces the earlier.
    s.children.push_back(Spec{"audio:param-alloc", "alloc", {{"param-name", "index"}, {"index", "1"}}, {}});
    s.children.push_back(Spec{"audio:param-alloc", "alloc", {{"param-name", "other"}, {"index", "1"}}, {}});
    // Turns the group-0 flag off for "gain" alone, against the "1" set on the process.
    s.children.push_back(Spec{"audio:param-scope", "scope", {{"param-name", "gain"}, {"is-group0", "0"}}, {}});
    auto* d = buildAs<CAudioProcessDefBase>(s);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bypassStateId, 0); // absent reads 0, not -1
    EXPECT_EQ(d->stackIndexShift, 2);
    ASSERT_NE(d->allocsByIndex.find(1), nullptr);
    EXPECT_EQ(d->allocsByIndex.find(1)->value->paramName.toUtf8(), "other"); // the later one
    EXPECT_EQ(std::vector<int32_t>(d->smoothIndexes.begin(), d->smoothIndexes.end()), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(d->remaps.getCount(), 1);
    // The scope is matched by parameter name and ends up on the allocation at index 0, the one for
    // "gain".
    ASSERT_NE(d->allocsByIndex.find(0)->value->scope, nullptr);

    // A process made from it: element shifted, alias registered, the slot
    // bound by listening (through the alias) with the scope's group flag.
    defineParam("plugin.gain", 0.5);
    CString n("plugin.s");
    CAudioProcessBase* p = nullptr;
    CError* err = d->createProcess(&p, n, &penv, 0.0, 0, 3, false, false, false);
    ASSERT_EQ(err, nullptr) << takeLines(err)[0];
    ASSERT_NE(p, nullptr);
    // The element 3 passed to createProcess plus the stack index shift 2.
    EXPECT_EQ(p->element, 5);
    EXPECT_TRUE(collector->isAlias(CString("plugin.s.gain")));
    auto* t = dynamic_cast<CTestScale*>(p);
    ASSERT_NE(t->gainBinding, nullptr);
    // The slot's own name "plugin.s.gain" is an alias, so the binding must lead to the parameter
    // "plugin.gain" itself.
    EXPECT_EQ(t->gainBinding->key, param("plugin.gain"));
    // The scope's setting wins over the flag of the process.
    EXPECT_FALSE(t->gainBinding->isGroup0);
    // Deleted before the last check because the alias lives only as long as the process that
    // registered it.
    delete p;
    EXPECT_FALSE(collector->isAlias(CString("plugin.s.gain"))); // released with the process
}

// The definition itself builds without complaint. The clash between the two children named "a"
// shows up when a process is created from it.
TEST_F(ProcessDefTest, CompositeRefusesDuplicateChildNames)
{
    Spec m{"audio:process-def", "m", {{"is-auto-links", "1"}}, {scale("a"), scale("a")}};
    auto* d = buildAs<CAudioProcessDefBase>(m);
    ASSERT_NE(d, nullptr);
    CAudioProcessBase* p = nullptr;
    std::vector<std::string> lines =
        takeLines(d->createProcess(&p, mainName, &penv, 0.0, 0, 0, false, false, false));
    // Only the first three entries are fixed, so callers further out may add their own locations
    // to the trace.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Duplicate audio process name 'a'.");
    EXPECT_EQ(lines[1], "/libtmb/Sources/Audio/CAudioProcess( 175 )");
    EXPECT_EQ(lines[2], "/libtmb/Sources/Audio/CAudioProcess( 29 )");
    EXPECT_NE(p, nullptr); // a process whose init failed stays in the slot
    delete p;
}

} // namespace
} // namespace tmb::graphtest
