// The multiband process: band counts from the listened values, the crossover
// cascade and its sum, latency alignment of the bands at the reader, per-band
// bypass states, rebuilding when the count changes, init errors.
//
// The crossovers are test scalers: the low-pass of band k multiplies by
// "freq" element k, the high-pass by "hpg" element k, so a band's signal is a
// known product and complementary gains (hpg = 1 - freq) sum to the input.

#include "Audio/Processes/GraphTestSupport.h"

#include "AllocationCounter.h"
#include "Audio/Processes/CAudioProcessMB.h"

#include <cmath>

namespace tmb::graphtest {
namespace {

// Each test describes a small graph as a Spec tree, opens it, pushes ramps through it and compares
// output samples with gains worked out by hand. defineBands sets the values under
// "plugin.modMain.mb", and mbSpec and mainWith build the definition that listens to them. The
// tests define parameters before openGraph, so the first block already sees them. mb() then
// reaches into the running graph for band counts, run order and object identity, while bandGainOf
// gives the share each band should contribute.
class MultibandTest : public GraphTest {
protected:
    // "mb": a multiband definition whose band process holds the children
    // given (default one scaler "s" with per-band gain "bg").
    Spec mbSpec(bool withHighPass = true, std::vector<Spec> bandChildren = {},
                std::vector<std::pair<std::string, std::string>> extra = {})
    {
        // The band process's bypass-state-id is "-1" here. The init error test finds these
        // attributes by key and rewrites their values in place.
        std::vector<std::pair<std::string, std::string>> attrs = {{"is-multiband", "1"},
                                                                  {"is-auto-links", "1"},
                                                                  {"multiband-freq-param", "freq"},
                                                                  {"multiband-count-param", "band-count"},
                                                                  {"multiband-lp", ".protLP"},
                                                                  {"bypass-state-id", "-1"}};
        if (withHighPass)
            attrs.push_back({"multiband-hp", ".protHP"});
        for (auto& a : extra)
            attrs.push_back(a);
        // The low-pass must stay the first child: the latency test adds its attribute through
        // children[0].
        Spec lp = scale("protLP", {{"is-prototype", "1"}});
        lp.children.push_back(Spec{"audio:param-alloc", "alloc", {{"param-name", "gain"}, {"index", "0"}}, {}});
        Spec hp = scale("protHP", {{"is-prototype", "1"}});
        hp.children.push_back(Spec{"audio:param-alloc", "alloc", {{"param-name", "gain"}, {"index", "0"}}, {}});
        Spec remap{"audio:param-remap", "remap", {}, {}};
        // Three gains are wired in one string: low-pass to "freq", high-pass to "hpg", band scaler
        // "s" to "bg". Each allocation above uses index 0, yet band k ends up with element k,
        // which is what makes the bands tell apart in the output.
        remap.children.push_back(
            Spec{"content", "content", {{"value", "lp.gain=freq hp.gain=hpg mod.s.gain=bg"}}, {}});
        Spec s{"audio:process-def", "mb", attrs, {lp, hp, remap}};
        // The default scaler is added only when the caller gives no children. A caller with its
        // own list must allocate a "gain" on its own "s" if it wants "bg" to act.
        if (bandChildren.empty()) {
            Spec child = scale("s");
            child.children.push_back(
                Spec{"audio:param-alloc", "alloc", {{"param-name", "gain"}, {"index", "0"}}, {}});
            bandChildren.push_back(child);
        }
        // Band children go in after the two prototypes and the remap, so the positions of those
        // three do not depend on the caller's list.
        for (Spec& c : bandChildren)
            s.children.push_back(c);
        return s;
    }
    Spec mainWith(const Spec& mb) { return Spec{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, {mb}}; }

    void defineBands(double count, const std::vector<double>& freq, const std::vector<double>& bandGain = {})
    {
        defineParam("plugin.modMain.mb.band-count", count);
        // An empty list leaves both "freq" and "hpg" undefined rather than defining them with no
        // elements.
        if (!freq.empty()) {
            defineParam("plugin.modMain.mb.freq", freq);
            // With hpg = 1 - freq the bands telescope back to the input. For {0.25, 0.5} and three
            // bands the shares are 0.25, 0.75 * 0.5 = 0.375 and 0.75 * 0.5 = 0.375, which add up
            // to 1.
            std::vector<double> hpg;
            for (double f : freq)
                hpg.push_back(1.0 - f);
            defineParam("plugin.modMain.mb.hpg", hpg);
        }
        // Without explicit band gains, eight elements of 1.0 make the band process neutral for up
        // to eight bands.
        std::vector<double> bg = bandGain;
        if (bg.empty())
            bg.assign(8, 1.0);
        defineParam("plugin.modMain.mb.bg", bg);
    }
    CAudioProcessMB* mb()
    {
        // mainWith gives the main composite a single child, so children[0] is the multiband
        // process. The result is null if either cast fails. Fetch it again after a graph is
        // reopened, since the old pointer belongs to the closed one.
        auto* main = dynamic_cast<CAudioProcess*>(mainProcess);
        return main ? dynamic_cast<CAudioProcessMB*>(main->children[0]->process) : nullptr;
    }
    // Band k's signal for an input sample with the gains of defineBands.
    static double bandGainOf(const std::vector<double>& f, int32_t bands, int32_t k)
    {
        // The signal reaching band k has passed the high-pass of each band below it; the low-pass
        // of band k then applies, except in the top band, which takes what is left. For {0.25,
        // 0.5, 0.75} and four bands: 0.25, 0.375, 0.28125 and 0.09375. The list needs at least
        // bands - 1 elements.
        double g = 1.0;
        for (int32_t j = 0; j < k; ++j)
            g *= 1.0 - f[(size_t)j];
        return k < bands - 1 ? g * f[(size_t)k] : g;
    }
};

TEST_F(MultibandTest, BandCountFollowsCountAndAcceptedFrequencies)
{
    // The count is rounded (2.4 gives 2, 2.5 gives 3), is at least 1, and cannot exceed the
    // accepted frequencies plus one. Acceptance stops at the first bad frequency: one below zero,
    // one lower than its predecessor, or one at or above half the rate. So {0.5, 0.25} keeps one
    // frequency and gives 2 bands, while {0.25, 0.25} and a leading 0.0 are accepted and give 3.
    struct Case {
        double count;
        std::vector<double> freq;
        int32_t bands;
    } cases[] = {
        {1, {0.25, 0.5}, 1},       {2, {0.25, 0.5}, 2},     {3, {0.25, 0.25}, 3},   {3, {0.5, 0.25}, 2},
        {3, {30000.0, 0.5}, 1},    {3, {-0.5, 0.5}, 1},     {3, {0.0, 0.5}, 3},     {2.5, {0.25, 0.5}, 3},
        {2.4, {0.25, 0.5}, 2},     {10, {0.25, 0.5}, 3},    {-3, {0.25}, 1},        {3, {22050.0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        defineBands(c.count, c.freq);
        // The rate is fixed at 44100 because the rows with 30000 and 22050 depend on half of it,
        // 22050, being already too high.
        openGraph(mainWith(mbSpec()), 1, 44100.0);
        const std::vector<double> in = ramp(40);
        const std::vector<double> out = runMono(in);
        ASSERT_NE(mb(), nullptr);
        EXPECT_EQ(mb()->bands.getCount(), c.bands);
        // The sum is 1 in every row because the gains are complementary, so the output must equal
        // the input whatever the band count; the tolerance only covers rounding.
        double sum = 0.0;
        for (int32_t k = 0; k < c.bands; ++k)
            sum += bandGainOf(c.freq, c.bands, k);
        EXPECT_NEAR(out[7], sum * in[7], 1e-9);
        EXPECT_TRUE(auditProblems().empty());
        // Each row needs a graph of its own, so this one is closed before the next row redefines
        // the parameters.
        closeGraph();
    }
}

TEST_F(MultibandTest, WithoutACountValueThereIsOneBandAndNoFilter)
{
    // No count and no frequencies are defined, only band gains. The single band uses element 0, so
    // the output is twice the input and the 3.0 is never heard.
    defineParam("plugin.modMain.mb.bg", std::vector<double>{2.0, 3.0});
    openGraph(mainWith(mbSpec()));
    const std::vector<double> in = ramp(16);
    const std::vector<double> out = runMono(in);
    ASSERT_EQ(mb()->bands.getCount(), 1);
    // One entry means just the band process runs: a lone band is also the top band and has no
    // low-pass or high-pass.
    EXPECT_EQ(mb()->runList.getCount(), 1);
    EXPECT_EQ(out[3], 2.0 * in[3]);
}

TEST_F(MultibandTest, TheCascadeSplitsAndTheReaderSumsTheBands)
{
    // Band k scaled by its own element of "bg": each band's share is visible.
    const std::vector<double> f = {0.25, 0.5, 0.75};
    // Gains a power of ten apart keep the bands distinguishable in one output sample: 0.25 + 3.75
    // + 28.125 + 93.75 = 125.875 times the input. Swapped or missing bands would give another
    // number.
    const std::vector<double> bg = {1.0, 10.0, 100.0, 1000.0};
    defineBands(4, f, bg);
    openGraph(mainWith(mbSpec()));
    const std::vector<double> in = ramp(33, 0.5, 0.25);
    const std::vector<double> out = runMono(in);
    ASSERT_EQ(mb()->bands.getCount(), 4);
    double expected = 0.0;
    for (int32_t k = 0; k < 4; ++k)
        expected += bg[(size_t)k] * bandGainOf(f, 4, k);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], expected * in[i], 1e-9) << i;
    // Run order: band by band, low-passes, high-passes, band process.
    std::vector<std::string> order;
    // The order matters because band k + 1 takes its input from the high-pass of band k, which
    // must therefore have run already. The number appended is the process's element, that is its
    // band index; "mod3" stands alone because the top band has no filters.
    for (CAudioProcessBase* p : mb()->runList)
        order.push_back(shortOf(p->name) + std::to_string(p->element));
    EXPECT_EQ(order, (std::vector<std::string>{"lp0", "hp0", "mod0", "lp1", "hp1", "mod1", "lp2", "hp2", "mod2",
                                               "mod3"}));
    EXPECT_EQ(dump(), "composite plugin.modMain\n"
                      "  links: in/0>mb/0 mb/0>out\n"
                      "  run: mb\n"
                      "  multiband plugin.modMain.mb bands 4\n"
                      "    band 0: lp/0 hp/0\n"
                      "      composite plugin.modMain.mb.mod\n"
                      "        links: in/0>s/0 s/0>out\n"
                      "        run: s\n"
                      "    band 1: lp/0 hp/0\n"
                      "      composite plugin.modMain.mb.mod\n"
                      "        links: in/0>s/0 s/0>out\n"
                      "        run: s\n"
                      "    band 2: lp/0 hp/0\n"
                      "      composite plugin.modMain.mb.mod\n"
                      "        links: in/0>s/0 s/0>out\n"
                      "        run: s\n"
                      "    band 3:\n"
                      "      composite plugin.modMain.mb.mod\n"
                      "        links: in/0>s/0 s/0>out\n"
                      "        run: s\n");
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(MultibandTest, WithoutAHighPassPrototypeBandsAreLowPassesSideBySide)
{
    // All three frequencies are used here. Without high-passes there is no remainder for the top
    // band, so it gets a low-pass too.
    const std::vector<double> f = {0.25, 0.5, 0.75};
    defineBands(3, f, {1.0, 10.0, 100.0});
    openGraph(mainWith(mbSpec(false)));
    const std::vector<double> in = ramp(20);
    const std::vector<double> out = runMono(in);
    ASSERT_EQ(mb()->bands.getCount(), 3);
    // Three low-passes and three band processes. The bands all read the same input, so the factor
    // is 0.25 + 5 + 75 = 80.25 and does not sum to one even with equal band gains.
    EXPECT_EQ(mb()->runList.getCount(), 6);
    EXPECT_NEAR(out[4], (0.25 + 10.0 * 0.5 + 100.0 * 0.75) * in[4], 1e-9);
}

TEST_F(MultibandTest, ACountChangeRebuildsOnlyTheBandsThatChangeAtItsSample)
{
    const std::vector<double> f = {0.25, 0.5};
    defineBands(3, f, {1.0, 10.0, 100.0});
    openGraph(mainWith(mbSpec()), 1, 48000.0);
    const std::vector<double> in = ramp(64);
    runMono(in);
    ASSERT_EQ(mb()->bands.getCount(), 3);
    // These pointers are kept to show later that the lowest band survives the count change as the
    // same objects, not as equal copies.
    CAudioProcessBase* band0 = mb()->bands[0]->bandProcess;
    CAudioProcessBase* hp0 = mb()->bands[0]->highPass[0];
    // Change times are in seconds from the block start, so 20 / 48000 at this rate lands on frame
    // 20; frames 0 to 19 still use three bands.
    setParam("plugin.modMain.mb.band-count", 2.0, 20.0 / 48000.0);
    std::vector<double> out = runMono(in);
    // With three bands the factor is 0.25 + 3.75 + 37.5 = 41.5. With two, band 1 becomes the top
    // and takes the whole remainder: 0.25 + 7.5 = 7.75.
    const double three = 0.25 + 10.0 * 0.75 * 0.5 + 100.0 * 0.75 * 0.5;
    const double two = 0.25 + 10.0 * 0.75;
    EXPECT_NEAR(out[19], three * in[19], 1e-9);
    EXPECT_NEAR(out[20], two * in[20], 1e-9);
    ASSERT_EQ(mb()->bands.getCount(), 2);
    EXPECT_EQ(mb()->bands[0]->bandProcess, band0);
    EXPECT_EQ(mb()->bands[0]->highPass[0], hp0);
    // Band 1 was a middle band with its own low-pass. As the new top band it must have none,
    // otherwise part of the signal above it would be lost.
    EXPECT_EQ(mb()->bands[1]->lowPass.getCount(), 0);
    // What remains is the low-pass, high-pass and band process of band 0, then the band process of
    // band 1.
    EXPECT_EQ(mb()->runList.getCount(), 4);
    EXPECT_TRUE(auditProblems().empty());
    // Back to three: band 1 is made again as a middle band, band 2 on top.
    setParam("plugin.modMain.mb.band-count", 3.0, 0.0);
    out = runMono(in);
    EXPECT_NEAR(out[30], three * in[30], 1e-9);
    EXPECT_EQ(mb()->bands.getCount(), 3);
    EXPECT_TRUE(auditProblems().empty());
    // A reset must leave bands, links and gains usable: the next block still gives 41.5 times the
    // input without the parameters being set again.
    mb()->reset();
    out = runMono(in);
    EXPECT_NEAR(out[5], three * in[5], 1e-9);
}

TEST_F(MultibandTest, BandLatenciesAreAlignedAtTheReader)
{
    // The low-pass claims 10 samples of latency without delaying: the reader
    // delays the high band by 10 to match, holding its first sample before.
    defineBands(2, {0.25}, {1.0, 1.0});
    Spec spec = mbSpec();
    // Only this local copy of the low-pass prototype gets the latency; the high-pass claims none,
    // so the two bands differ by 10.
    spec.children[0].attrs.push_back({"latency", "10"});
    openGraph(mainWith(spec));
    // The ramp starts at 3 rather than 0, so a held first sample can be told from silence in the
    // first ten frames.
    const std::vector<double> in = ramp(64, 3.0, 1.0);
    const std::vector<double> out = runMono(in);
    for (size_t i = 0; i < in.size(); ++i) {
        // At i = 4 the input is 7 and the delayed band still holds 3, giving 1.75 + 2.25 = 4. At i
        // = 12 they are 15 and 5, giving 3.75 + 3.75 = 7.5.
        const double delayed = i >= 10 ? in[i - 10] : in[0];
        ASSERT_NEAR(out[i], 0.25 * in[i] + 0.75 * delayed, 1e-9) << i;
    }
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(MultibandTest, APerBandBypassStateSwitchesOneBandAtItsSample)
{
    // In each band: "s" (gain bg[k]) then "t" (gain 2), "t" bypassed while
    // element k of "byp" is 1.
    Spec s = scale("s", {{"bypass-state-id", "-1"}});
    s.children.push_back(Spec{"audio:param-alloc", "alloc", {{"param-name", "gain"}, {"index", "0"}}, {}});
    Spec t = scale("t", {{"gain", "2"}, {"bypass-state-id", "0"}});
    // The state's id "0" matches the bypass-state-id of "t", while "s" with "-1" does not take
    // part. With "is-multiband" set, each band looks at its own element of "byp" instead of all
    // bands sharing one.
    Spec st{"audio:process-bypass-state", "process-bypass-state",
            {{"id", "0"}, {"param", "^byp"}, {"value", "1"}, {"is-multiband", "1"}}, {}};
    defineBands(2, {0.25}, {1.0, 10.0});
    defineParam("plugin.modMain.mb.byp", std::vector<double>{0.0, 0.0});
    openGraph(mainWith(mbSpec(true, {s, t, st})), 1, 48000.0);
    const std::vector<double> in = ramp(64);
    std::vector<double> out = runMono(in);
    // Both bands run "t", so the factor is 0.5 + 15 = 15.5. Once band 1 skips it, the factor drops
    // to 0.5 + 7.5 = 8.
    EXPECT_NEAR(out[9], (2.0 * 0.25 + 20.0 * 0.75) * in[9], 1e-9);
    CAudioParam* p = param("plugin.modMain.mb.byp");
    double one = 1.0;
    // The change covers one element starting at element 1, so band 0 keeps its value of 0 and its
    // doubled gain.
    CAudioParamChange c = makeChange(p, 0, 1, 1, &one);
    p->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, false, 40.0 / 48000.0});
    out = runMono(in);
    EXPECT_NEAR(out[39], (2.0 * 0.25 + 20.0 * 0.75) * in[39], 1e-9);
    EXPECT_NEAR(out[40], (2.0 * 0.25 + 10.0 * 0.75) * in[40], 1e-9);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(MultibandTest, InitErrorsNameTheMissingAttribute)
{
    // Each row overrides one attribute of a valid definition. An empty value counts as missing for
    // the two parameter names, while the low-pass name has separate messages for empty, not found
    // and found but unsuitable.
    struct Case {
        std::vector<std::pair<std::string, std::string>> attrs;
        std::string message;
        std::string location; // the look-up's location line, up to its context
    } cases[] = {
        {{{"multiband-freq-param", ""}}, "No 'multiband-freq-param' attribute defined.", ""},
        {{{"multiband-count-param", ""}}, "No 'multiband-count-param' attribute defined.", ""},
        {{{"multiband-lp", ""}},
         "Object name attribute 'multiband-lp' cannot be empty.",
         "/libtmb/Sources/Audio/../Core/CObject( 754 ) // "},
        {{{"multiband-lp", ".nothing"}},
         "Name attribute 'multiband-lp' refers to a non-existent object '.nothing'",
         "/libtmb/Sources/Audio/../Core/CObject( 765 ) // "},
        {{{"multiband-lp", ".plain"}},
         "Name attribute 'multiband-lp' refers to object '.plain'",
         "/libtmb/Sources/Audio/../Core/CObject( 774 ) // "},
    };
    for (const Case& c : cases) {
        Spec spec = mbSpec();
        // Values are replaced in place, so the definition never holds the same attribute twice.
        for (auto& a : spec.attrs)
            for (auto& o : c.attrs)
                if (a.first == o.first)
                    a.second = o.second;
        // This row needs an object that exists but is no process definition, so the look-up
        // succeeds and the type check is what fails.
        if (c.attrs[0].second == ".plain")
            spec.children.push_back(Spec{"core:object", "plain", {}, {}});
        // The row's index, taken from its address in the array, gives the names mb0 to mb4, so the
        // definitions do not clash.
        auto* d = buildAs<CAudioProcessDefBase>(Spec{spec.type, "mb" + std::to_string(&c - cases), spec.attrs,
                                                     spec.children});
        ASSERT_NE(d, nullptr);
        CString n("plugin.modMain.mb");
        CAudioProcessBase* p = nullptr;
        // The process is created directly instead of through openGraph, so the returned error can
        // be read and the test has to dispose of the result itself.
        CError* err = d->createProcess(&p, n, &penv, 0.0, 0, 0, false, false, false);
        std::vector<std::string> lines = takeLines(err);
        ASSERT_FALSE(lines.empty()) << c.message;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        // The location is empty for the two parameter rows, whose message does not come from the
        // object look-up.
        if (!c.location.empty()) {
            ASSERT_GE(lines.size(), 3u) << c.message;
            // rfind from position 0 is a prefix test: the text after the marker is context that
            // the row does not pin down.
            EXPECT_EQ(lines[1].rfind(c.location, 0), 0u) << lines[1];
            EXPECT_EQ(lines[2], "/libtmb/Sources/Audio/CAudioProcessMB( 36 )");
        }
        // The process stays in the slot; without its low-pass it runs as
        // one band.
        ASSERT_NE(dynamic_cast<CAudioProcessMB*>(p), nullptr);
        EXPECT_EQ(dynamic_cast<CAudioProcessMB*>(p)->wantedBandCount(), 1);
        // The connections are taken down before the delete, as no graph owns this process.
        p->disconnectAll();
        delete p;
    }
}

TEST_F(MultibandTest, SteadyBlocksAndFrequencyChangesAllocateNothing)
{
    defineBands(3, {0.25, 0.5}, {1.0, 1.0, 1.0});
    openGraph(mainWith(mbSpec()), 2);
    const std::vector<std::vector<double>> in = {ramp(64), ramp(64, -1.0, -0.5)};
    // The output vectors get their full size here, so the counted blocks have no need to grow
    // them.
    std::vector<std::vector<double>> out(2, std::vector<double>(64));
    // Warm-up, with the first changes (the event pools grow once).
    for (int i = 0; i < 4; ++i) {
        double v = 0.3;
        CAudioParam* p = param("plugin.modMain.mb.freq");
        CAudioParamChange c = makeChange(p, 0, 0, 1, &v);
        p->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, false, 5.0 / 44100.0});
        runBlockInto(in, out);
    }
    // Step logging is switched off before counting starts, so that only the processing itself is
    // measured.
    logSteps = false;
    tmbtest::AllocationCounter counter;
    for (int i = 0; i < 8; ++i) {
        // A frequency change keeps the band count: nothing is rebuilt.
        double v = 0.2 + 0.01 * i;
        CAudioParam* p = param("plugin.modMain.mb.freq");
        CAudioParamChange c = makeChange(p, 0, 0, 1, &v);
        p->setValues(c, nullptr, CAudioParamSetContext{nullptr, nullptr, false, 5.0 / 44100.0});
        // The reset comes after setValues, so allocations made while queuing the change are not
        // counted, only those of the block.
        counter.reset();
        runBlockInto(in, out);
        EXPECT_EQ(counter.allocations(), 0) << i;
        EXPECT_EQ(mb()->bands.getCount(), 3);
    }
    EXPECT_TRUE(auditProblems().empty());
}

} // namespace
} // namespace tmb::graphtest
