// Terminal processes: modules per channel, parameter changes in place or by
// a cross-faded replacement, spare modules.

#include "Audio/Processes/GraphTestSupport.h"

namespace tmb::graphtest {
namespace {

// One gain terminal runs inside a composite, and its module slots, replacements and spare modules
// are checked along with the samples. openTerminal defines the two parameters, opens the graph and
// runs a first block, so a test starts with modules already in place and its changes hit a running
// process. Without smooth update a change goes to the existing module; with it, a second module is
// made, faded in and then takes over the slot. Constant input of 1.0 lets a test read the gain
// straight from the output.
class TerminalTest : public GraphTest {
protected:
    // A composite running one gain terminal whose gain (and extra latency)
    // listen to "plugin.gain" and "plugin.extra".
    CTestGainTerminal* openTerminal(std::vector<std::pair<std::string, std::string>> attrs, int32_t channels = 1,
                                    double rate = 48000.0)
    {
        // Gain 1 and extra latency 0 are neutral, so the first block passes the input unchanged
        // until a test sets something else.
        defineParam("plugin.gain", 1.0);
        defineParam("plugin.extra", 0.0);
        Spec t{"test:gain", "t", std::move(attrs), remappedParam(0, "gain", "/plugin.gain")};
        for (const Spec& s : remappedParam(1, "extra", "/plugin.extra"))
            t.children.push_back(s);
        openGraph(Spec{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, {t}}, channels, rate);
        std::vector<std::vector<double>> in((size_t)channels, ramp(64));
        // This block brings the modules into being; the tests read moduleSlots right after the
        // return.
        runBlock(in);
        auto* c = dynamic_cast<CAudioProcess*>(mainProcess);
        return dynamic_cast<CTestGainTerminal*>(c->children[0]->process);
    }
};

TEST_F(TerminalTest, ChangesWithoutSmoothUpdateApplyInPlaceAtTheirSample)
{
    CTestGainTerminal* t = openTerminal({}, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->moduleSlots.getCount(), 2);
    // The first block may already have set parameters, so the counter starts from zero just before
    // the change under test.
    setParamsCalls = 0;
    setParam("plugin.gain", 3.0, 20.0 / 48000.0);
    std::vector<std::vector<double>> out = runBlock({ramp(64), ramp(64, 10.0)});
    // One call per channel's module, and no replacement modules.
    EXPECT_EQ(setParamsCalls, 2);
    EXPECT_EQ(out[0][19], 20.0);
    // ramp(64) starts at 1, so frame 20 holds 21 and gives 63, while frame 19 still passes 20 with
    // the old gain.
    EXPECT_EQ(out[0][20], 63.0);
    EXPECT_EQ(out[1][20], 3.0 * 30.0);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(TerminalTest, SmoothChangesCrossFadeAFreshModule)
{
    // 0.001 s at 48000 Hz: 48 frames.
    CTestGainTerminal* t = openTerminal({{"is-smooth-update", "1"}, {"xfade-length", "0.001"}});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->xfadeFrames, 48);
    // Kept to prove that the module faded out is the very one put among the spares.
    CAudioModule* first = t->moduleSlots[0]->module;
    setParam("plugin.gain", 2.0, 100.0 / 48000.0);
    const std::vector<double> in(256, 1.0);
    std::vector<double> out = runMono(in);
    EXPECT_EQ(out[99], 1.0);
    EXPECT_NEAR(out[100], 1.0, 1e-12); // the fade starts fully on the old module
    // The fade covers frames 100 to 147 and may only rise, as the gain goes from 1 to 2. From
    // frame 148 on the new module is heard alone.
    for (int i = 101; i < 148; ++i)
        EXPECT_GE(out[(size_t)i], out[(size_t)i - 1]) << i;
    EXPECT_NEAR(out[147], 2.0, 0.01);
    EXPECT_EQ(out[148], 2.0);
    EXPECT_EQ(out[255], 2.0);
    // The fade has ended: the old module became a spare.
    runMono(in);
    EXPECT_EQ(t->replacements.getCount(), 0);
    ASSERT_EQ(t->spareModules.getCount(), 1);
    EXPECT_EQ(t->spareModules[0], first);
    EXPECT_TRUE(auditProblems().empty());

    // A change during a fade starts the next fade right after it.
    setParam("plugin.gain", 4.0, 10.0 / 48000.0);
    // The first fade runs from frame 10 to 57, so a change at frame 30 cannot start at once and
    // waits until frame 58.
    setParam("plugin.gain", 8.0, 30.0 / 48000.0);
    out = runMono(in);
    EXPECT_EQ(out[9], 2.0);
    EXPECT_GT(out[57], 4.0 - 0.01);
    EXPECT_LT(out[57], 4.0 + 0.01);
    // The second fade also takes 48 frames, so frame 106 is the first with the full gain of 8.
    EXPECT_EQ(out[58 + 48], 8.0);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(TerminalTest, TheShortestCrossFadeIsFourFramesAt44100)
{
    CTestGainTerminal* t = openTerminal({{"is-smooth-update", "1"}}, 1, 44100.0);
    ASSERT_NE(t, nullptr);
    // No "xfade-length" is given, so this is the length used by default at this rate.
    EXPECT_EQ(t->xfadeFrames, 4);
}

TEST_F(TerminalTest, AReplacementWithMoreLatencyHoldsTheOldOutputFirst)
{
    CTestGainTerminal* t = openTerminal({{"is-smooth-update", "1"}, {"xfade-length", "0.001"}});
    ASSERT_NE(t, nullptr);
    setParam("plugin.extra", 10.0, 0.0);
    setParam("plugin.gain", 2.0, 0.0);
    // The new module needs 10 frames before its output is valid, so all 8 frames of this block
    // still come from the old one.
    std::vector<double> out = runMono(std::vector<double>(8, 1.0));
    EXPECT_EQ(out, std::vector<double>(8, 1.0));
    // Two parameters changed at the same time share one replacement.
    ASSERT_EQ(t->replacements.getCount(), 1);
    // 10 frames of latency less the 8 already run leave 2 to hold.
    EXPECT_EQ(t->replacements[0]->holdFrames, 2);
    EXPECT_EQ(t->outputChannels[0].latency, 10);
    out = runMono(std::vector<double>(64, 1.0));
    // Frames 0 and 1 are the rest of the hold, the fade takes frames 2 to 49, and frame 50 has the
    // new gain alone.
    EXPECT_EQ(out[1], 1.0);
    EXPECT_NEAR(out[2], 1.0, 1e-12);
    EXPECT_GT(out[30], 1.1);
    EXPECT_EQ(out[50], 2.0);
    EXPECT_EQ(audioEnv->latency, 10);
    runMono(std::vector<double>(8, 1.0));
    EXPECT_EQ(t->replacements.getCount(), 0); // flagged after 10 + 48 frames
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(TerminalTest, AVanishedChannelsModuleServesTheNextNewChannel)
{
    CTestGainTerminal* t = openTerminal({}, 2);
    ASSERT_NE(t, nullptr);
    CAudioModule* ofTag0 = t->moduleSlots[0]->module;
    // The host now feeds channel 1 only, then channels 1 and 2.
    AudioChunk* c = feed->beginChunk(48000.0);
    // Only tag 1 is put into the chunk, so the terminal loses channel 0 and its module.
    c->addRing(1, 0, 0);
    hostChannels = 2;
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    // Sixteen samples of eight bytes each.
    ASSERT_EQ(context->acquireBuffer(16 * 8, h), nullptr);
    for (int i = 0; i < 16; ++i)
        context->bufferData(h)[i] = 1.0;
    ASSERT_TRUE(feed->write(1, h, 16));
    mainProcess->process();
    std::vector<double> a(16), b(16);
    double* ptrs[2] = {a.data(), b.data()};
    output->pull(ptrs, 16);
    EXPECT_EQ(t->moduleSlots.getCount(), 1);
    ASSERT_EQ(t->spareModules.getCount(), 1);
    EXPECT_EQ(t->spareModules[0], ofTag0);
    // Channel 0 got no data and stays silent, while channel 1 passes its 1.0 through the module it
    // already had.
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(b[0], 1.0);
    c = feed->beginChunk(48000.0);
    c->addRing(1, 0, 0);
    c->addRing(2, 0, 0);
    // Each channel is filled with its own tag number.
    for (int32_t tag : {1, 2}) {
        ASSERT_EQ(context->acquireBuffer(16 * 8, h), nullptr);
        for (int i = 0; i < 16; ++i)
            context->bufferData(h)[i] = tag;
        ASSERT_TRUE(feed->write(tag, h, 16));
    }
    mainProcess->process();
    output->pull(ptrs, 16);
    EXPECT_EQ(t->moduleSlots.getCount(), 2);
    EXPECT_EQ(t->spareModules.getCount(), 0);
    // The spare goes to the slot of the new channel, and its tag changes from 0 to 2; no third
    // module is made.
    EXPECT_EQ(t->moduleSlots[1]->module, ofTag0);
    EXPECT_EQ(t->moduleSlots[1]->module->tag, 2);
    EXPECT_TRUE(auditProblems().empty());
}

} // namespace
} // namespace tmb::graphtest
