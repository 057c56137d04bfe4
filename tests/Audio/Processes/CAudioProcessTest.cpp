// The composite process: planned links, bypass states, run order, data flow
// by reference, sample-accurate events and the buffer slot audit.

#include "Audio/Processes/GraphTestSupport.h"

#include <random>

namespace tmb::graphtest {
namespace {

// Drives small composite graphs through a shared fixture and checks what comes out against what
// the composite planned. A test describes a document as nested Specs, defines its parameters,
// opens the graph and pushes blocks through it. The first block builds the wiring, so a dump means
// something after a run and not before. Output samples, the dump's links and run lines, the step
// log and the slot audit then serve as evidence. Event times given to setParam are seconds from
// the start of the next block.
class CompositeTest : public GraphTest {};

// The "links:" and "run:" lines of the dump's first composite.
std::pair<std::string, std::string> linesOfDump(const std::string& text)
{
    // The dump is walked line by line with indentation stripped, and a prefix is accepted while
    // its result is still empty, so a nested composite further down does not overwrite what was
    // already found.
    std::string links, run;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline gives npos here: substr clamps the oversized length to the
        // rest of the text, and the position is set to the text size, which ends the loop.
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t p = line.find_first_not_of(' ');
        if (p == std::string::npos)
            continue;
        // Cutting six characters for "links:" and four for "run:" keeps the space that follows,
        // which is why the expected strings start with a blank, as in " a b c".
        line = line.substr(p);
        if (line.rfind("links:", 0) == 0 && links.empty())
            links = line.substr(6);
        else if (line.rfind("run:", 0) == 0 && run.empty())
            run = line.substr(4);
    }
    return {links, run};
}

// One document with its expected plan. Both strings are compared literally, so spacing and order
// count; an empty string means that nothing was linked or run.
struct DocCase {
    const char* what;
    Spec doc;
    std::vector<std::pair<std::string, double>> params; // defined before the graph opens
    std::string links;
    std::string run;
    bool seqError;
};

// With automatic links the children form a chain in document order from the input to the output.
// With false, just the explicit link children connect anything; there "*" is the composite's input
// when it is the source and its output when it is the target.
Spec composite(std::vector<Spec> children, bool autoLinks = true)
{
    return Spec{"audio:process-def", "modMain", {{"is-auto-links", autoLinks ? "1" : "0"}}, std::move(children)};
}
Spec node(const std::string& name) { return Spec{"audio:modNode", name, {}, {}}; }

TEST_F(CompositeTest, FixtureDocumentsGiveTheirLinkSetsAndRunOrders)
{
    // Expected links stand in alphabetical order, not signal order, so "in/0>a/0" follows
    // "a/0>b/0" although it comes first in the signal. In the second case the node n disappears
    // from the plan: its links to b/1 and m start at a, the child before it, giving a/0>b/1 and
    // a/0>m/0. In the unfed case b has no input, so b goes, then c, and with c its link into a/1.
    const std::vector<DocCase> cases = {
        {"automatic chain", composite({scale("a"), scale("b"), scale("c")}), {},
         " a/0>b/0 b/0>c/0 c/0>out in/0>a/0", " a b c", false},
        {"node in the chain, links from the node reach its source",
         composite({scale("a"), node("n"), scale("b"), scale("m", {{"is-outoforder", "1"}}), link("n", "b/1"),
                    link("n", "m")}),
         {}, " a/0>b/0 a/0>b/1 a/0>m/0 b/0>out in/0>a/0", " a b m", false},
        {"chain starting with two nodes",
         composite({node("n1"), node("n2"), scale("a")}), {}, " a/0>out in/0>a/0", " a", false},
        {"chain ending with a node fed by the input only", composite({node("n")}), {}, "", "", false},
        {"out-of-order children are left out of the chain, in document order",
         composite({scale("m", {{"is-outoforder", "1"}}), scale("a"), scale("b")}), {},
         " a/0>b/0 b/0>out in/0>a/0", " a b", false},
        {"a bypassed child is skipped by the chain",
         composite({scale("a"), scale("b", {{"bypass-state-id", "5"}}), scale("c"), state(5, "/plugin.byp")}),
         {{"plugin.byp", 1.0}}, " a/0>c/0 c/0>out in/0>a/0", " a c", false},
        {"the same child is linked while its state does not hold",
         composite({scale("a"), scale("b", {{"bypass-state-id", "5"}}), scale("c"), state(5, "/plugin.byp")}),
         {{"plugin.byp", 0.0}}, " a/0>b/0 b/0>c/0 c/0>out in/0>a/0", " a b c", false},
        {"explicit links run source first whatever the document order",
         composite({scale("y"), scale("x"), link("*", "x"), link("x", "y"), link("y", "*")}, false), {},
         " in/0>x/0 x/0>y/0 y/0>out", " x y", false},
        {"explicit link bypassed by a state", composite({scale("a"), scale("m", {{"is-outoforder", "1"}}),
                                                         link("a", "m", "1 9"), state(9, "/plugin.byp")}),
         {{"plugin.byp", 1.0}}, " a/0>out in/0>a/0", " a", false},
        {"a chain link and an explicit link of the same pair are one link",
         composite({scale("a"), scale("b"), link("a", "b")}), {}, " a/0>b/0 b/0>out in/0>a/0", " a b", false},
        {"an unfed child and the child it feeds get no links",
         composite({scale("a"), scale("b"), scale("c"), link("*", "a"), link("b", "c"), link("a", "*"),
                    link("c", "a/1")},
                   false),
         {}, " a/0>out in/0>a/0", " a", false},
        {"a cycle of links is refused",
         composite({scale("a"), scale("b"), link("*", "a"), link("a", "b"), link("b", "a/1"), link("b", "*")},
                   false),
         {}, "", "", true},
        {"a child whose process cannot be made is left out",
         composite({scale("a"), Spec{"test:fail", "f", {}, {}}, scale("b")}), {}, " a/0>b/0 b/0>out in/0>a/0",
         " a b", false},
        {"links naming prototypes or unknown children are skipped",
         composite({scale("a"), scale("p", {{"is-prototype", "1"}}), link("a", "p"), link("zz", "a/1")}), {},
         " a/0>out in/0>a/0", " a", false},
    };
    for (const DocCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : c.params)
            defineParam(p.first, p.second);
        openGraph(c.doc);
        // Drops whatever opening the document logged. The links are planned in the first block, so
        // a sequence error must appear among the lines taken after the run.
        log.take();
        std::vector<double> out = runMono(ramp(64));
        const auto [links, run] = linesOfDump(dump());
        EXPECT_EQ(links, c.links);
        EXPECT_EQ(run, c.run);
        const std::vector<std::string> logged = log.take();
        // The whole log is searched, because other messages may stand beside the sequence error.
        bool seq = false;
        for (const std::string& l : logged)
            seq = seq || l == "process seq err";
        EXPECT_EQ(seq, c.seqError);
        EXPECT_TRUE(auditProblems().empty());
        // A refused cycle must still deliver a full block, even though nothing runs.
        EXPECT_EQ(out.size(), 64u);
        // Closing inside the loop gives the next document a fresh graph and lets the slot count be
        // checked per case.
        closeGraph();
        EXPECT_EQ(context->slotsInUse(), 0);
    }
}

TEST_F(CompositeTest, AudioPassesByReferenceAndEveryBufferReturns)
{
    // Two links out of one child: both targets get the same buffer; the node
    // in between forwards without copying.
    openGraph(composite({scale("a", {{"gain", "2"}}), scale("b"), scale("c", {{"is-outoforder", "1"}}),
                         link("a", "c")}));
    // c has no link to the output, so the result is the gain 2 of a times the unit gain of b, and
    // doubling is exact in floating point.
    const std::vector<double> in = ramp(100);
    // The first pass covers the block that builds the graph, the next two cover the finished
    // wiring; the slots must be back after each.
    for (int block = 0; block < 3; ++block) {
        std::vector<double> out = runMono(in);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], 2 * in[i]);
        EXPECT_TRUE(auditProblems().empty());
        EXPECT_EQ(context->slotsInUse(), 0);
    }
    EXPECT_EQ(linesOfDump(dump()).first, " a/0>b/0 a/0>c/0 b/0>out in/0>a/0");
}

TEST_F(CompositeTest, AllChildrenBypassedPassesTheInputThrough)
{
    defineParam("plugin.byp", 1.0);
    // The sole child would triple the signal, so unchanged samples on both channels show that it
    // was skipped and the input reached the output directly.
    openGraph(composite({scale("a", {{"gain", "3"}, {"bypass-state-id", "1"}}), state(1, "/plugin.byp")}), 2);
    std::vector<std::vector<double>> out = runBlock({ramp(32), ramp(32, 100.0)});
    EXPECT_EQ(out[0], ramp(32));
    EXPECT_EQ(out[1], ramp(32, 100.0));
    EXPECT_EQ(linesOfDump(dump()).second, "");
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(CompositeTest, SeveralLinksIntoOneChannelAreSummedOrAveraged)
{
    // The gains 2 and 3 meet at c: unweighted they add to 5, weighted they average to (2 + 3) / 2
    // = 2.5. For i = 3 the input is 4, giving 20 or 10.
    for (const char* weighted : {"0", "1"}) {
        Spec doc = composite({scale("a", {{"gain", "2"}}), scale("b", {{"gain", "3"}}),
                              scale("c", {{"is-weighted-input", weighted}}), link("*", "a"), link("*", "b"),
                              link("b", "c"), link("a", "c"), link("c", "*")},
                             false);
        openGraph(doc);
        std::vector<double> out = runMono(ramp(16));
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(out[(size_t)i], (weighted[0] == '1' ? 2.5 : 5.0) * (i + 1)) << weighted;
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
    }
}

TEST_F(CompositeTest, AnEventCutsTheStepAtItsSample)
{
    // At 48000 Hz an event at 100.4 samples cuts the child's step to 100
    // frames; the new gain applies from frame 100.
    defineParam("plugin.gain", 1.0);
    Spec a = scale("a");
    // The children must be set before a goes into the composite's list, since the list takes a
    // copy.
    a.children = remappedParam(0, "gain", "/plugin.gain");
    openGraph(composite({a}), 1, 48000.0);
    runMono(ramp(512)); // first block builds the graph
    stepLog.clear();
    setParam("plugin.gain", 2.0, 100.4 / 48000.0);
    const std::vector<double> in = ramp(512);
    std::vector<double> out = runMono(in);
    // The two steps add up to the block: 100 + 412 = 512.
    EXPECT_EQ(stepLog, (std::vector<std::string>{"a:100", "a:412"}));
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], (i < 100 ? 1.0 : 2.0) * in[i]) << i;

    // An event exactly one sample after a step start is not due in that
    // step: the step before it is one frame long.
    stepLog.clear();
    setParam("plugin.gain", 3.0, 1.0 / 48000.0);
    out = runMono(in);
    EXPECT_EQ(stepLog, (std::vector<std::string>{"a:1", "a:511"}));
    // The gain 2 left by the previous block still holds for this one frame.
    EXPECT_EQ(out[0], 2.0 * in[0]);
    EXPECT_EQ(out[1], 3.0 * in[1]);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(CompositeTest, ABypassToggledAtFrame100RewiresExactlyThere)
{
    defineParam("plugin.byp", 0.0);
    // a and c have unit gain, so the sign of the output tells whether b was in the path for a
    // given sample.
    openGraph(composite({scale("a"), scale("b", {{"gain", "-1"}, {"bypass-state-id", "4"}}), scale("c"),
                         state(4, "/plugin.byp")}),
              1, 48000.0);
    const std::vector<double> in = ramp(256);
    std::vector<double> out = runMono(in);
    EXPECT_EQ(out[0], -in[0]);
    setParam("plugin.byp", 1.0, 100.0 / 48000.0);
    out = runMono(in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], (i < 100 ? -1.0 : 1.0) * in[i]) << i;
    // The dump shows the wiring in force at the end of the block, here the one without b.
    EXPECT_EQ(linesOfDump(dump()).first, " a/0>c/0 c/0>out in/0>a/0");
    EXPECT_TRUE(auditProblems().empty());
    // Switched in again: b is made anew.
    setParam("plugin.byp", 0.0, 10.0 / 48000.0);
    out = runMono(in);
    // The bypass carries over from the last block, so frames 0 to 9 are still positive and b is
    // heard from frame 10.
    EXPECT_EQ(out[9], in[9]);
    EXPECT_EQ(out[10], -in[10]);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(CompositeTest, TimeShiftDelaysEventsByTheInputLatency)
{
    // b sits behind 64 samples of reported latency and shifts its events by
    // it: an event at t takes effect at t + 64 samples.
    defineParam("plugin.gain", 1.0);
    Spec b = scale("b", {{"use-time-shift", "1"}});
    b.children = remappedParam(0, "gain", "/plugin.gain");
    openGraph(composite({scale("a", {{"latency", "64"}}), b}), 1, 48000.0);
    runMono(ramp(256));
    stepLog.clear();
    setParam("plugin.gain", 2.0, 10.0 / 48000.0);
    const std::vector<double> in = ramp(256);
    std::vector<double> out = runMono(in);
    // Steps are cut per child: a has no event and runs its 256 frames whole, while b is cut at 10
    // + 64 = 74, leaving 182. The audio itself is not delayed, as the comparisons at 73 and 74
    // show.
    EXPECT_EQ(stepLog, (std::vector<std::string>{"a:256", "b:74", "b:182"}));
    EXPECT_EQ(out[73], in[73]);
    EXPECT_EQ(out[74], 2.0 * in[74]);
}

TEST_F(CompositeTest, SteadyStateTakesNoNewSlotMemoryOrJobRecords)
{
    // Fixed parameters, fixed wiring: after the first blocks every buffer
    // slot and job record comes from the context's pools.
    Spec a = scale("a", {{"gain", "0.5"}});
    openGraph(composite({a, scale("b", {{"latency", "300"}, {"is-outoforder", "1"}}), scale("c"),
                         link("*", "b"), link("b", "c/1")}),
              2);
    // The warm-up runs 8 x 512 = 4096 samples, well past the 300 samples of latency, before the
    // counters are read.
    for (int i = 0; i < 8; ++i)
        runBlock({ramp(512), ramp(512)});
    const int64_t before = context->allocationCount();
    // The later count is compared with this one and not with zero, because delay lines may keep
    // slots between blocks.
    const int32_t slots = context->slotsInUse();
    for (int i = 0; i < 200; ++i)
        runBlock({ramp(512, i), ramp(512, -i)});
    EXPECT_EQ(context->allocationCount(), before);
    EXPECT_EQ(context->slotsInUse(), slots);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(CompositeTest, SoakWithRandomAutomationLeaksNoSlot)
{
    defineParam("plugin.gain", 1.0);
    defineParam("plugin.byp", 0.0);
    defineParam("plugin.meter", 0.0);
    defineParam("plugin.lat", 0.0);
    Spec a = scale("a");
    a.children = remappedParam(0, "gain", "/plugin.gain");
    Spec l = scale("l");
    l.children = remappedParam(1, "latency", "/plugin.lat");
    openGraph(composite({a, scale("b", {{"bypass-state-id", "1"}}), l, node("n"), scale("c"),
                         scale("m", {{"is-outoforder", "1"}}), link("n", "m", "2"), link("*", "c/1"),
                         state(1, "/plugin.byp"), state(2, "/plugin.meter", true)}),
              2);
    // The fixed seed makes a failing block repeatable with the same standard library.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> frames(1, 512);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int32_t peak = 0;
    for (int block = 0; block < 3000; ++block) {
        const int32_t n = frames(rng);
        for (int e = 0; e < 3; ++e) {
            // The factor is below 1, so the event falls inside the coming block. It is drawn
            // before the switch and each case draws one value, which keeps the order of draws
            // defined.
            const double at = unit(rng) * n / hostRate;
            switch (rng() % 4) {
            case 0: setParam("plugin.gain", unit(rng) * 2.0, at); break;
            case 1: setParam("plugin.byp", (double)(rng() % 2), at); break;
            case 2: setParam("plugin.meter", (double)(rng() % 2), at); break;
            // Latencies of 0, 700 or 1400 samples; the larger two exceed the longest block of 512,
            // so delays span several blocks.
            default: setParam("plugin.lat", (double)(rng() % 3) * 700.0, at); break;
            }
        }
        std::vector<std::vector<double>> out = runBlock({ramp(n, (double)block), ramp(n, -(double)block)});
        ASSERT_EQ(out[0].size(), (size_t)n);
        const std::vector<std::string> problems = auditProblems();
        // The message reads problems[0] just when the assertion fails, when the list is not empty.
        ASSERT_TRUE(problems.empty()) << "block " << block << ": " << problems[0];
        peak = std::max(peak, context->slotsInUse());
    }
    // Only delay lines hold slots between blocks.
    EXPECT_LT(peak, 64);
    closeGraph();
    EXPECT_EQ(context->slotsInUse(), 0);
}

} // namespace
} // namespace tmb::graphtest
