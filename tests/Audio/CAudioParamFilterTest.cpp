// Parameter filters: the definition's name lists, the count checks, the run
// over groups and elements, detaching, refused cycles and the lock order under
// concurrent changes.

#include "ParamFilters/ParamFilterTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace tmb::filtertest {
namespace {

// Builds the location line that follows a message in the captured log. The tests compare it as
// exact text, so the number has to match the one the filter code reports.
std::string filterLoc(int line)
{
    return "/libtmb/Sources/Audio/CAudioParamFilter( " + std::to_string(line) + " )";
}

// Like filterLoc, but for messages about a definition, whose full name is appended after the
// location.
std::string defLoc(int line, const char* name)
{
    return "/libtmb/Sources/Audio/CAudioParamFilterDef( " + std::to_string(line) + " ) // audio.modMain.modPelmora." +
           name;
}

// Copies the list into plain strings so that one comparison covers the count, the order and the
// exact text, spaces included.
std::vector<std::string> namesOf(const CStringArray& list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.getCount(); ++i)
        out.push_back(list.get(i).toUtf8());
    return out;
}

using CAudioParamFilterTest = ParamFilterTest;

TEST_F(CAudioParamFilterTest, DefinitionReadsItsNameLists)
{
    // Lists are split at commas and empty pieces are dropped, but spaces are kept: "b, c" gives
    // "b" and " c". In d5 both lists come out empty, yet just the missing sources are reported.
    const struct {
        const char* name;
        const char* src;
        const char* dst;
        std::vector<std::string> srcNames;
        std::vector<std::string> dstNames;
        Lines lines;
    } cases[] = {
        {"d1", "a,,b", "c", {"a", "b"}, {"c"}, {}},
        {"d2", ",a,", "b, c", {"a"}, {"b", " c"}, {}},
        {"d3", ",", "c", {}, {}, {"No source parameters defined.", defLoc(17, "d3")}},
        {"d4", "a", "", {"a"}, {}, {"No destination parameters defined.", defLoc(22, "d4")}},
        {"d5", nullptr, ",,", {}, {}, {"No source parameters defined.", defLoc(17, "d5")}},
    };
    for (const auto& c : cases) {
        Attrs attrs = {{"dst", c.dst}};
        // A null leaves the attribute out altogether, which must end in the same message as a list
        // of nothing but commas.
        if (c.src)
            attrs.push_back({"src", c.src});
        Lines lines;
        auto* def = defineFX(c.name, attrs, &lines);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(namesOf(def->srcNames), c.srcNames) << c.name;
        EXPECT_EQ(namesOf(def->dstNames), c.dstNames) << c.name;
    }
}

TEST_F(CAudioParamFilterTest, InitChecksTheCountsBeforeLookingUpNames)
{
    defineReal("dst", "12");
    applyDefinitions();
    auto* def = defineFX("fx", {{"src", "a"}, {"dst", "dst"}, {"min", "5"}, {"max", "6"}});
    // Yields full names such as the one for "s" followed by 0, 1 and so on. None of them is
    // defined, so a lookup made before the count check would show up as different messages or
    // extra parameters.
    auto names = [&](int n, const char* base) {
        std::vector<CString> out;
        for (int i = 0; i < n; ++i)
            out.push_back(CString((fullName(base) + std::to_string(i)).c_str()));
        return out;
    };
    const struct {
        int src;
        int dst;
        Lines lines;
    } cases[] = {
        {0, 1, {"Not enough source parameters 0 defined in the param filter (required 1).", filterLoc(36)}},
        {10, 1, {"Too many source parameters 10 defined in the param filter.", filterLoc(39)}},
        {1, 0, {"Not enough destination parameters 0 defined in the param filter (required 1).", filterLoc(42)}},
        {1, 10, {"Too many destination parameters 10 defined in the param filter.", filterLoc(45)}},
    };
    for (const auto& c : cases) {
        CStringArray src;
        CStringArray dst;
        for (const CString& s : names(c.src, "s"))
            src.append(s);
        for (const CString& s : names(c.dst, "d"))
            dst.append(s);
        // The filter is built by hand, without attaching it, so the test has to destroy it itself
        // at the end of each round.
        CAudioParamFilter* f = def->createFilter();
        Lines expected = c.lines;
        // The derived filter adds its own location line after the base class has reported the
        // failure.
        expected.push_back("/libtmb/Sources/Audio/ParamFilters/CAudioParamFilterFX( 14 )");
        EXPECT_EQ(take(f->init(def, collector, src, dst)), expected);
        // The definition is already set when the counts are refused, while the sources stay empty.
        EXPECT_EQ(f->definition, def);
        EXPECT_EQ(f->sources.getCount(), 0);
        f->destroyAndDelete();
    }
    // No parameter was created for the refused names.
    EXPECT_EQ(collector->params.getCount(), 1);
}

TEST_F(CAudioParamFilterTest, NamesFollowAliases)
{
    defineReal("a", "0.5", "0", "1");
    defineReal("b", "1", "0", "100");
    applyDefinitions();
    // The alias has to exist before the filter is built, because the names are resolved at that
    // point.
    ASSERT_TRUE(collector->addAlias(CString(fullName("alias").c_str()), CString(fullName("b").c_str())));
    CAudioParamFilter* f =
        filterOf(defineFX("fx", {{"src", "a"}, {"dst", "alias"}, {"min", "10"}, {"max", "20"}}));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->destinations[0], param("b"));
    // Building the filter also runs it once: 10 + (20 - 10) * 0.5 = 15 replaces b's default of 1.
    expectValues(group(param("b"), 0), {15});
}

TEST_F(CAudioParamFilterTest, ARunCoversTheChangedGroupsAndElements)
{
    defineReal("a", "0.5,0.5", "0", "1");
    // Stays at 1 for the whole test and serves to widen the run to three elements; the expected
    // numbers move with "a" alone.
    defineReal("wide", "1,1,1", "0", "1");
    defineReal("b", "1", "0", "100");
    applyDefinitions();
    CAudioParam* a = param("a");
    CAudioParam* b = param("b");
    filterOf(defineFX("fx", {{"src", "a,wide"}, {"dst", "b"}, {"min", "10"}, {"max", "20"}}));
    // Elements follow the widest source: the third reads a's default row.
    expectValues(group(b, 0), {15, 15, 15});

    // A replacing change of element 0 alone, while "wide" holds 3 elements
    // in the group, recomputes elements 0 to 2.
    set(a, 0, 0, {1.0}, true);
    expectValues(group(a, 0), {1.0});
    // Element 0 gives 10 + 10 * 1.0 = 20. Elements 1 and 2 are gone from a's group, so they fall
    // back to its default row: 10 + 10 * 0.5 = 15.
    expectValues(group(b, 0), {20, 15, 15});

    // A change for all groups computes from group 0 and sets every group.
    set(b, 1, 0, {99});
    // The second group must really exist here, or the group count of 1 checked below would prove
    // nothing.
    ASSERT_EQ(b->values.getGroupCount(), 2);
    // The third element reads a's new default row, which is shorter: its
    // element 0.
    set(a, CAudioParam::kGroupAll, 0, {0.0, 0.2}, true);
    EXPECT_EQ(b->values.getGroupCount(), 1);
    // 10 + 10 * 0.0 = 10 and 10 + 10 * 0.2 = 12; the third element uses 0.0 again and gives 10.
    expectValues(group(b, 0), {10, 12, 10});
    // The default row must be rewritten along with group 0.
    Values row(b->values.defaultRow.begin(), b->values.defaultRow.end());
    expectValues(row, {10, 12, 10});
}

TEST_F(CAudioParamFilterTest, DeletingAFilterDetachesItFromItsSources)
{
    defineReal("a", "0.5", "0", "1");
    defineReal("b", "1", "0", "100");
    defineReal("c", "1", "0", "100");
    applyDefinitions();
    CAudioParam* a = param("a");
    // Both filters hang on the same source, so dropping one must take out its own entry and leave
    // the other's.
    CAudioParamFilter* first = filterOf(defineFX("f1", {{"src", "a"}, {"dst", "b"}, {"min", "10"}, {"max", "20"}}));
    CAudioParamFilter* second = filterOf(defineFX("f2", {{"src", "a"}, {"dst", "c"}, {"min", "0"}, {"max", "100"}}));
    ASSERT_EQ(a->filters.getCount(), 2);

    dropFilter(first);
    ASSERT_EQ(a->filters.getCount(), 1);
    EXPECT_EQ(a->filters[0], second);
    set(a, 0, 0, {1.0});
    expectValues(group(param("b"), 0), {15}); // no longer follows
    // The remaining filter still runs: 0 + 100 * 1.0 = 100.
    expectValues(group(param("c"), 0), {100});

    // A filter that was never attached leaves the sources alone.
    CAudioParamFilter* loose =
        dynamic_cast<CAudioParamFilterDef*>(holder->findChild(CString("f1")))->createFilter();
    loose->destroyAndDelete();
    // The loose filter shares its definition with the dropped one but was never initialized, so
    // destroying it must not remove the entry of "f2".
    EXPECT_EQ(a->filters.getCount(), 1);
}

TEST_F(CAudioParamFilterTest, FilterChainsRunThroughAndCyclesAreRefused)
{
    for (const char* name : {"a", "b", "c", "d"})
        defineReal(name, "0.5", "0", "1000");
    applyDefinitions();
    auto fx = [&](const char* name, const char* src, const char* dst) {
        return defineFX(name, {{"src", src}, {"dst", dst}, {"min", "10"}, {"max", "20"}});
    };
    auto cycle = [&](const char* filter, const char* dst, const char* src, int line) {
        Lines lines = {"The param filter 'audio.modMain.modPelmora." + std::string(filter) +
                           "' would feed its destination parameter '" + fullName(dst) +
                           "' back into its source parameter '" + fullName(src) + "'.",
                       filterLoc(line)};
        if (line == 58)
            lines.push_back("/libtmb/Sources/Audio/ParamFilters/CAudioParamFilterFX( 14 )");
        return lines;
    };

    filterOf(fx("ab", "a", "b"));
    filterOf(fx("bc", "b", "c"));
    // The source value enters as it is: b is 10 + 10 * 0.5 = 15, and c is 10 + 10 * 15 = 160.
    expectValues(group(param("c"), 0), {10 + 10 * 15.0});

    // A filter onto its own source, and one that closes a -> b -> c -> a.
    EXPECT_EQ(makeFilter(fx("aa", "a", "a")), cycle("aa", "a", "a", 58));
    // "d" is not fed by "a" at this point, so the check has to go on to the second source to find
    // the cycle, and the message names that one.
    EXPECT_EQ(makeFilter(fx("ca", "d,c", "a")), cycle("ca", "a", "c", 58));
    // A refused filter must not stay registered with a source.
    EXPECT_EQ(param("c")->filters.getCount(), 0);
    EXPECT_EQ(param("a")->filters.getCount(), 1);

    // Two filters bound before either is attached: the second attach is the
    // one that would close the cycle, and it attaches nothing.
    CAudioParamFilterDef* cdDef = fx("cd", "c", "d");
    CAudioParamFilterDef* dcDef = fx("dc", "d", "c");
    // Created directly so that init and attach can be called as separate steps.
    CAudioParamFilter* cd = cdDef->createFilter();
    CAudioParamFilter* dc = dcDef->createFilter();
    // Binds a filter to the first source and destination of its definition. The definition stores
    // short names, while init is given full ones.
    auto bind = [&](CAudioParamFilter* f, CAudioParamFilterDef* def) {
        CStringArray s;
        CStringArray d;
        s.append(CString(fullName(def->srcNames.get(0).toUtf8().c_str()).c_str()));
        d.append(CString(fullName(def->dstNames.get(0).toUtf8().c_str()).c_str()));
        return take(f->init(def, collector, s, d));
    };
    EXPECT_EQ(bind(cd, cdDef), Lines{});
    // Init finds no cycle because "cd" is bound but not yet attached, which is why attach has to
    // check again.
    EXPECT_EQ(bind(dc, dcDef), Lines{});
    EXPECT_EQ(take(cd->attach(0.0)), Lines{});
    EXPECT_EQ(take(dc->attach(0.0)), cycle("dc", "c", "d", 74));
    EXPECT_FALSE(dc->isAttached);
    // The refused attach must leave no entry in its source's list, since the filter is destroyed
    // right after.
    EXPECT_EQ(param("d")->filters.getCount(), 0);
    dc->destroyAndDelete();

    // The chain a -> b -> c -> d runs through on a change of a.
    set(param("a"), 0, 0, {1.0});
    expectValues(group(param("b"), 0), {20});
    expectValues(group(param("c"), 0), {210});
    // Each step feeds the next: 10 + 10 * 1 = 20, 10 + 10 * 20 = 210, 10 + 10 * 210 = 2110.
    expectValues(group(param("d"), 0), {2110});
    cd->destroyAndDelete();
}

// Two threads change the source while a third reads the destination. Every
// read under the destination's lock sees a value the filter can produce, and
// every read under the source's lock and then the destination's (the order of
// a run) sees the destination derived from the source. A fourth thread plays
// the audio thread and flushes the queued events.
TEST_F(CAudioParamFilterTest, ConcurrentSourceChangesKeepTheDestinationDerived)
{
    definePercent("valve-fx", "40,40");
    defineReal("valve-bias1", "12,12");
    defineReal("valve-bias2", "12,12");
    applyDefinitions();
    filterOf(defineFX("fx1", {{"src", "valve-fx"}, {"dst", "valve-bias1"}, {"min", "35.0"}, {"max", "3.0"}}));
    filterOf(defineFX("fx2", {{"src", "valve-fx"}, {"dst", "valve-bias2"}, {"min", "25.0"}, {"max", "2.0"}}));
    CAudioParam* fx = param("valve-fx");
    CAudioParam* bias1 = param("valve-bias1");
    CAudioParam* bias2 = param("valve-bias2");

    // 0.4 is the starting value of 40 percent, so a read made before the first write also counts
    // as producible.
    const double amounts[] = {0.0, 0.25, 0.4, 0.5, 1.0};
    // The end points differ from the filter attributes: 35.0 is taken as 30, and both 3.0 and 2.0
    // as 4. At 0.4 the first filter therefore gives 30 - 26 * 0.4 = 19.6 and the second 25 - 21 *
    // 0.4 = 16.6.
    auto derived1 = [](double v) { return 30 + (4 - 30) * v; };
    auto derived2 = [](double v) { return 25 + (4 - 25) * v; };
    auto isProducible = [&](double x) {
        for (double v : amounts)
            if (std::fabs(x - derived1(v)) < 1e-9)
                return true;
        return false;
    };

    constexpr int kRounds = 3000;
    std::atomic<bool> go{false};
    std::atomic<int> writersDone{0};
    // The reader thread only counts failures; the main thread checks the total after joining.
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    auto writer = [&](int offset) {
        while (!go.load())
            std::this_thread::yield();
        // In the same round the two writers aim at different elements and then swap. Stepping by 3
        // modulo 5 visits all five amounts: writer 0 takes indexes 0, 3, 1, 4, 2.
        for (int i = 0; i < kRounds; ++i)
            set(fx, 0, (i + offset) % 2, {amounts[(i * 3 + offset) % 5]});
        ++writersDone;
    };
    std::thread w1(writer, 0);
    std::thread w2(writer, 1);
    std::thread reader([&] {
        while (!go.load())
            std::this_thread::yield();
        // The body runs at least once even if the writers have already finished, so the check that
        // reads is above 0 does not depend on timing.
        do {
            {
                // Held in a scope of its own so that it is released before the source's lock is
                // taken below. Keeping a destination locked while waiting for the source would
                // reverse the order of a run and could deadlock.
                CCriticalSectionLock hold(bias1->lock);
                for (int32_t e = 0; e < 2; ++e) {
                    const double* v = bias1->values.getElement(0, e);
                    if (!v || !isProducible(v[0]))
                        ++badReads;
                }
            }
            {
                // Source first, then destination. With both held no run can be halfway through, so
                // the two rows must agree exactly up to rounding.
                CCriticalSectionLock holdSource(fx->lock);
                CCriticalSectionLock holdDestination(bias2->lock);
                for (int32_t e = 0; e < 2; ++e) {
                    const double* s = fx->values.getElement(0, e);
                    const double* d = bias2->values.getElement(0, e);
                    if (!s || !d || std::fabs(d[0] - derived2(s[0])) > 1e-9)
                        ++badReads;
                }
            }
            ++reads;
        } while (writersDone.load() < 2);
    });
    std::thread audio([&] {
        double position = 0.0;
        // Ends with the writers and does no last flush; the final checks read the parameters'
        // values, not the queue.
        while (writersDone.load() < 2) {
            collector->flushEvents(position);
            position += 0.01;
        }
    });
    // Released once all threads exist, so that the two writers and the reader overlap from the
    // start.
    go = true;
    // The writers are joined first because the loops of the other two threads end when both
    // writers are done.
    w1.join();
    w2.join();
    reader.join();
    audio.join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // Which writer stored last is open, so the expected rows are worked out from the source as it
    // ended up.
    const Values source = group(fx, 0);
    ASSERT_EQ(source.size(), 2u);
    expectValues(group(bias1, 0), {derived1(source[0]), derived1(source[1])});
    expectValues(group(bias2, 0), {derived2(source[0]), derived2(source[1])});
}

} // namespace
} // namespace tmb::filtertest
