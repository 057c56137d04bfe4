// The resampler chain: which stages it builds for each oversampling mode
// and in which order, their names, and the latency an impulse really has
// through up- and down-sampling against what the graph reports, with the
// half-band and the linear-phase filters.

#include "Audio/Processes/FilterTestSupport.h"

namespace tmb::graphtest {
namespace {

// Maps each sample rate to the total latency the uniformer should reach there. Each rate has the
// same 502, so the tests can compare against one number whatever the rate.
const char* const kLatencies = "44100=502;48000=502;88200=502;96000=502;176400=502;192000=502;352800=502;384000=502";

// SetUp builds the templates into the shared definitions, then a test defines its parameters,
// opens a graph of resamplers and runs blocks. That order matters: a resampler finds its stages by
// template name while it is being created.
class ResamplerTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        // Mode 1 means no oversampling, so a graph opened on these defaults starts with empty
        // chains.
        defineParam("plugin.os", 1.0);
        defineParam("plugin.hostos", 0.0);
        defineParam("plugin.lp", 0.0);
        ASSERT_NE(build(shared, audioSpec(true)), nullptr);
        log.take();
    }
    // The templates the resampler looks up, as the product ships them
    // (the half-band filter of both switches is one test filter).
    Spec filterSwitch(const std::string& switchName, const FirCase& fc)
    {
        // The list ties index 0 to the child mod1 and index 1 to mod2. The two definitions below
        // are renamed to exactly these names, otherwise the switch would not find them.
        Spec s{"audio:modProcessSwitch",
               switchName,
               {{"process-list", "0:.mod1;1:.mod2"}, {"def-child-name", "mod"}, {"def-index", "0"}},
               {}};
        Spec iirDef = iir("shared::flt.hbf-arr", {{"xfade-length", "0.015"}, {"smooth-update-params", "index"}},
                          ownParam(0, "index", "0"));
        iirDef.name = "mod1";
        Spec firDef = fir(fc.length, fc.freq, {{"xfade-length", "0.015"}, {"is-smooth-update", "1"}});
        firDef.name = "mod2";
        s.children = {iirDef, firDef};
        // The index follows plugin.lp: 0 runs the half-band filter, 1 the linear-phase one. One
        // parameter therefore turns the filters of both resamplers together.
        for (const Spec& p : remappedParam(0, "index", "/plugin.lp"))
            s.children.push_back(p);
        return s;
    }
    Spec audioSpec(bool withSoft)
    {
        // Without withSoft the soft filter template is absent, which is how the failing lookup is
        // provoked.
        Spec a{"core:object",
               "audio",
               {},
               {Spec{"audio:modInterpolator", "modUpsamplerInterpolator", {}, {}},
                Spec{"audio:modDecimator", "modDownsamplerDecimator", {}, {}},
                filterSwitch("modResamplerFilterSteep", kSteep)}};
        if (withSoft)
            a.children.push_back(filterSwitch("modResamplerFilterSoft", kSoft));
        return a;
    }
    Spec resampler(const std::string& name, bool up)
    {
        Spec s{"audio:modResampler", name, {{"is-upsampler", up ? "true" : "false"}}, {}};
        // The order of the parameter indices counts: 0 is the plugin's own mode, 1 the host mode
        // that is consulted when the own mode is 0.
        for (const auto& v : {remappedParam(0, "mode", "/plugin.os"), remappedParam(1, "host-mode", "/plugin.hostos")})
            s.children.insert(s.children.end(), v.begin(), v.end());
        return s;
    }
    Spec uniformer()
    {
        return Spec{"audio:modLatencyUniformer", "lu", {{"latencies", kLatencies}, {"xfade-length", "0.015"}}, {}};
    }
    // Needs an open graph. i is the position in the chain, so 0 is the upsampler and 1 the
    // downsampler in the mirrored-chain test.
    CModResampler* child(int i)
    {
        auto* c = dynamic_cast<CAudioProcess*>(mainProcess);
        return dynamic_cast<CModResampler*>(c->children[i]->process);
    }
    // The chain as "<type letter><number>": I/D for the rate stages, S/F
    // for steep and soft filter switches.
    std::string chainOf(CModResampler* r)
    {
        std::string out;
        for (const ResamplerStage* s : r->stages) {
            const std::string n = s->name.toUtf8();
            const std::string defName = s->process->def->getFullName().toUtf8();
            const char kind = defName.find("Steep") != std::string::npos  ? 'S'
                              : defName.find("Soft") != std::string::npos ? 'F'
                              : r->isUpsampler                           ? 'I'
                                                                         : 'D';
            out += kind + n.substr(n.find_last_not_of("0123456789") + 1) + " ";
        }
        return out;
    }
};

TEST_F(ResamplerTest, ModesBuildMirroredChainsAndStagesAreNeverRenumbered)
{
    openGraph(chain({resampler("modUp", true), resampler("modDown", false)}));
    runMono(std::vector<double>(64, 0.0));
    EXPECT_EQ(chainOf(child(0)), "");
    struct Step {
        double mode;
        double hostMode;
        std::string up;
        std::string down;
        int32_t frames; // what a block of 64 comes back as at the output end
    };
    // The rows run on one graph, so each depends on those before it. Going from mode 4 to 2 drops
    // stages 2 to 5, and the return to 4 numbers the new ones from 6, as used numbers are not
    // given out again. Stages 0 and 1 survive until mode 1 empties the chain, hence 10 in the last
    // row. Modes are rounded (2.5 acts as 3, 1.5 as 2), 9 acts as 4, and host mode 2 under mode 0
    // gives two doublings.
    const std::vector<Step> steps = {
        {4.0, 0.0, "I0 S1 I2 F3 I4 F5 ", "F5 D4 F3 D2 S1 D0 ", 64},
        {2.0, 0.0, "I0 S1 ", "S1 D0 ", 64},
        {4.0, 0.0, "I0 S1 I6 F7 I8 F9 ", "F9 D8 F7 D6 S1 D0 ", 64},
        {0.0, 2.0, "I0 S1 I6 F7 ", "F7 D6 S1 D0 ", 64},
        {2.5, 0.0, "I0 S1 I6 F7 ", "F7 D6 S1 D0 ", 64},
        {1.5, 0.0, "I0 S1 ", "S1 D0 ", 64},
        {1.0, 3.0, "", "", 64},
        {9.0, 0.0, "I10 S11 I12 F13 I14 F15 ", "F15 D14 F13 D12 S11 D10 ", 64},
    };
    for (const Step& s : steps) {
        setParam("plugin.os", s.mode, 0.0);
        setParam("plugin.hostos", s.hostMode, 0.0);
        std::vector<std::vector<double>> acc;
        // The chain is read only after a block has run, because the parameter change takes effect
        // while processing.
        runInto({std::vector<double>(64, 0.25)}, acc);
        EXPECT_EQ(chainOf(child(0)), s.up) << s.mode;
        EXPECT_EQ(chainOf(child(1)), s.down) << s.mode;
    }
    EXPECT_EQ(child(0)->stages[0]->name.toUtf8(), "plugin.modMain.modUp.modInterpDecim10");
}

TEST_F(ResamplerTest, AMissingTemplateFailsTheInitWithItsLine)
{
    // The fixture's complete audio object has to go first, or the soft template would still be
    // found and the creation would succeed.
    CObject* audio = shared->findObject(CString("audio"));
    CObject::release(audio);
    ASSERT_NE(build(shared, audioSpec(false)), nullptr);
    mainDef = buildAs<CAudioProcessDefBase>(chain({resampler("modUp", true)}));
    ASSERT_NE(mainDef, nullptr);
    auto* resamplerDef = dynamic_cast<CAudioProcessDefBase*>(mainDef->findObject(CString(".modUp")));
    ASSERT_NE(resamplerDef, nullptr);
    CAudioProcessBase* p = nullptr;
    const CString n("plugin.modUp");
    // The process is created directly from its definition so that the error itself can be
    // examined. plugin.os is 1 here and no filter stage is needed, yet creation must fail: the
    // templates are looked up at init, not when a mode first uses them.
    CError* err = resamplerDef->createProcess(&p, n, &penv, 0.0, 0, 0, false, false, false);
    ASSERT_NE(err, nullptr);
    const std::vector<std::string> lines = takeLines(err);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Unable to find object 'shared::audio.modResamplerFilterSoft'"), std::string::npos)
        << lines[0];
    ASSERT_GE(lines.size(), 3u);
    // The third line names the place that raised the error and is compared as text, number
    // included, so moving that code in the resampler means updating this string.
    EXPECT_EQ(lines[2], "/libtmb/Sources/Audio/Processes/CModResampler( 31 )");
    // p starts as null, so this holds whether or not the failed call had already set it.
    delete p;
}

// An impulse up and down again: with linear-phase filters it comes out at
// exactly the reported latency, which the uniformer makes 502 everywhere;
// with the half-band filters the chain reports none.
TEST_F(ResamplerTest, ImpulseDelayIsTheReportedLatencyInEveryModeAndRate)
{
    for (double lp : {1.0, 0.0})
        for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
            for (double mode : {1.0, 2.0, 3.0, 4.0}) {
                // Mode and filter type are set before the graph opens, so the chain is built for
                // them from the start and no change or fade disturbs the impulse.
                defineParam("plugin.os", mode);
                defineParam("plugin.lp", lp);
                position = 0.0;
                std::vector<Spec> children = {resampler("modUp", true), resampler("modDown", false)};
                if (lp >= 0.5)
                    children.push_back(uniformer());
                openGraph(chain(children), 1, rate);
                std::vector<std::vector<double>> acc;
                const int32_t impulseAt = 37;
                // Six blocks of 200 give 1200 samples. With 502 of latency the impulse from 37
                // comes out at 539, in the third block, which leaves room for the filters' tail.
                for (int b = 0; b < 6; ++b) {
                    std::vector<double> x(200, 0.0);
                    if (b == 0)
                        x[(size_t)impulseAt] = 1.0;
                    runInto({x}, acc);
                }
                const std::vector<double>& y = acc[0];
                // Equal numbers of doublings and halvings must return as many samples as went in.
                ASSERT_EQ(y.size(), 1200u) << rate << " " << mode;
                size_t peak = 0;
                for (size_t i = 0; i < y.size(); ++i) {
                    ASSERT_TRUE(std::isfinite(y[i]));
                    if (std::fabs(y[i]) > std::fabs(y[peak]))
                        peak = i;
                }
                if (lp >= 0.5) {
                    EXPECT_EQ(audioEnv->latency, 502) << rate << " " << mode;
                    EXPECT_EQ((int32_t)peak - impulseAt, 502) << rate << " " << mode;
                    // The interpolator writes each sample at twice its value followed by a zero,
                    // which makes up for the level the filter would lose, so the peak returns
                    // close to 1.
                    EXPECT_NEAR(y[peak], 1.0, 0.05) << rate << " " << mode;
                } else {
                    EXPECT_EQ(audioEnv->latency, 0) << rate << " " << mode;
                    // The half-band filters smear the impulse over several samples, so only a
                    // clear peak is asked for and its position is left open.
                    EXPECT_GT(std::fabs(y[peak]), 0.5) << rate << " " << mode;
                }
                closeGraph();
            }
}

} // namespace
} // namespace tmb::graphtest

namespace tmb::graphtest {
namespace {

// The templates as the product ships them: resamplers in front of and
// behind nothing, at every rate and mode. The linear-phase chain's latency
// is 386 samples at 2x, 463 at 4x and 502 at 8x, and an impulse comes out
// exactly there; the latency uniformer makes it 502 in every mode.
class ShippedResamplerTest : public SoundGraphTest {
protected:
    // The constructor runs before SetUp, so the base class already has the full table when it sets
    // up the graph environment.
    ShippedResamplerTest() { factoryTable = moduleFactoryTable(); }
    void SetUp() override
    {
        SoundGraphTest::SetUp();
        // The directory has to be registered before SharedData.xml is loaded from it.
        resourceMap.registerDirectory();
        CError* err = shared->loadFromResource(CString("SharedData.xml"), true);
        ASSERT_EQ(err, nullptr) << takeLines(err)[0];
        defineParam("plugin.os", 1.0);
        defineParam("plugin.lp", 1.0);
        log.take();
    }
    Spec resampler(const std::string& name, bool up)
    {
        Spec s{"audio:modResampler", name, {{"is-upsampler", up ? "true" : "false"}}, {}};
        for (const Spec& p : remappedParam(0, "mode", "/plugin.os"))
            s.children.push_back(p);
        return s;
    }
};

TEST_F(ShippedResamplerTest, LinearPhaseLatencyPerModeIsTheImpulseDelay)
{
    struct Case {
        double mode;
        bool uniform;
        int32_t latency;
    };
    // The uniformer has to add what the chain lacks: 502 samples at mode 1, 502 - 386 = 116 at
    // mode 2, 39 at mode 3 and none at mode 4.
    const std::vector<Case> cases = {{1, false, 0},   {2, false, 386}, {3, false, 463}, {4, false, 502},
                                     {1, true, 502},  {2, true, 502},  {3, true, 502},  {4, true, 502}};
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const Case& c : cases) {
            defineParam("plugin.os", c.mode);
            // The switches follow the main composite's parameter.
            defineParam("plugin.modMain.lp-oversampling-enable", 1.0);
            position = 0.0;
            std::vector<Spec> children = {resampler("modUp", true), resampler("modDown", false)};
            if (c.uniform)
                children.push_back(Spec{"audio:modLatencyUniformer",
                                        "lu",
                                        {{"latencies", "44100=502;48000=502;88200=502;96000=502;176400=502;"
                                                       "192000=502;352800=502;384000=502"}},
                                        {}});
            openGraph(chain(children), 1, rate);
            std::vector<std::vector<double>> acc;
            // 5 x 256 = 1280 samples are enough, as the latest peak expected is at 20 + 502 = 522.
            for (int b = 0; b < 5; ++b) {
                std::vector<double> x(256, 0.0);
                if (b == 0)
                    x[20] = 1.0;
                runInto({x}, acc);
            }
            size_t peak = 0;
            for (size_t i = 0; i < acc[0].size(); ++i)
                if (std::fabs(acc[0][i]) > std::fabs(acc[0][peak]))
                    peak = i;
            EXPECT_EQ(audioEnv->latency, c.latency) << rate << " " << c.mode;
            // Were the output silent, peak would stay 0 and the difference would be -20, which
            // matches no case.
            EXPECT_EQ((int32_t)peak - 20, c.latency) << rate << " " << c.mode;
            EXPECT_NEAR(acc[0][peak], 1.0, 0.05) << rate << " " << c.mode;
            closeGraph();
        }
}

} // namespace
} // namespace tmb::graphtest
