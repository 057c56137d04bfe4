// The stack process: one copy per channel group on its input, chains per
// channel for a channel stack, depth from "stack-param", copies following
// group changes, the pass-through while no copy is linked.

#include "Audio/Processes/GraphTestSupport.h"

#include "AllocationCounter.h"
#include "Audio/Processes/CAudioProcessStack.h"

namespace tmb::graphtest {
namespace {

// A main composite with a single stacked definition is opened, the host channels are assigned to
// groups, and blocks are run to see which copies exist and which channels each one scales. The
// gain of "s" comes from "plugin.g", so the factor found on a channel tells which group's copy,
// and how many levels of it, the channel went through. defineGains comes before openGraph, and
// setHostGroups after it, ahead of the block it should affect. Process pointers saved between
// blocks show which copies were kept and which were made anew.
class StackTest : public GraphTest {
protected:
    // "stk": a stacked definition with one scaler "s" whose gain is the
    // group's (and level's) element of "plugin.g".
    Spec stackSpec(std::vector<std::pair<std::string, std::string>> extra = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs = {{"is-stacked", "1"}, {"is-auto-links", "1"}};
        for (auto& a : extra)
            attrs.push_back(a);
        Spec s = scale("s");
        s.children.push_back(Spec{"audio:param-alloc", "alloc", {{"param-name", "gain"}, {"index", "0"}}, {}});
        // The leading slash makes the gain come from the shared "plugin.g" and not from a
        // parameter below the stack's own name, so all copies read one parameter and differ only
        // by group and element.
        Spec remap{"audio:param-remap", "remap", {{"orig", "s.gain"}, {"new", "/plugin.g"}}, {}};
        return Spec{"audio:process-def", "stk", attrs, {s, remap}};
    }
    Spec mainWith(const Spec& stk) { return Spec{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, {stk}}; }
    // "plugin.g" with per group a list of per element gains.
    void defineGains(const std::vector<std::vector<double>>& groups)
    {
        // The outer list is indexed by group, the inner by element. {{2, 3, 5}, {7}} gives group 0
        // three gains, one per level, and group 1 a single one.
        CAudioParamInfo info;
        fillInfo(info, InfoSpec{"plugin.g", 1, 0, false, false, false, groups, {}});
        param("plugin.g")->applyDef(info, nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    }
    CAudioProcessStack* stack()
    {
        // As in any graph from mainWith, the stack is the only child of the main composite; the
        // result is null if either cast fails.
        auto* main = dynamic_cast<CAudioProcess*>(mainProcess);
        return main ? dynamic_cast<CAudioProcessStack*>(main->children[0]->process) : nullptr;
    }
    std::vector<int32_t> copyGroups()
    {
        // The groups are listed in the order the copies are held, so a comparison checks order as
        // well as membership.
        std::vector<int32_t> g;
        for (StackCopy* c : stack()->copies)
            g.push_back(c->group);
        return g;
    }
};

TEST_F(StackTest, EachGroupGetsACopyThatSeesOnlyItsChannels)
{
    defineGains({{2.0}, {3.0}});
    openGraph(mainWith(stackSpec()), 4);
    setHostGroups({0, 0, 1, 1});
    // The ramps start a decade apart, so a copy fed with another channel's data would give a
    // visibly wrong value, not just a wrong gain.
    const std::vector<std::vector<double>> in = {ramp(32, 1.0), ramp(32, 10.0), ramp(32, 100.0), ramp(32, 1000.0)};
    const std::vector<std::vector<double>> out = runBlock(in);
    ASSERT_NE(stack(), nullptr);
    EXPECT_EQ(copyGroups(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(dump(), "composite plugin.modMain\n"
                      "  links: in/0>stk/0 stk/0>out\n"
                      "  run: stk\n"
                      "  stack plugin.modMain.stk copies 2\n"
                      "    copy group 0 chains 1 depth 1\n"
                      "      composite plugin.modMain.stk\n"
                      "        links: in/0>s/0 s/0>out\n"
                      "        run: s\n"
                      "    copy group 1 chains 1 depth 1\n"
                      "      composite plugin.modMain.stk\n"
                      "        links: in/0>s/0 s/0>out\n"
                      "        run: s\n");
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t i = 0; i < 32; ++i)
            ASSERT_EQ(out[(size_t)c][(size_t)i], (c < 2 ? 2.0 : 3.0) * in[(size_t)c][(size_t)i]) << c << " " << i;
    // Each copy is one item fed both channels of its group.
    for (StackCopy* c : stack()->copies) {
        EXPECT_EQ(c->itemCount, 1);
        // Both channels go through one process with a two-channel port. A channel stack would make
        // two items with one channel each.
        EXPECT_EQ(c->channelCount, 2);
        EXPECT_EQ(c->levels[0]->items[0]->process->mainPort->channelCount, 2);
        EXPECT_EQ(c->levels[0]->items[0]->process->group, c->group);
    }
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(StackTest, AGroupThatGoesTakesOnlyItsCopy)
{
    // Group 2 has a gain from the start though no channel uses it yet; the test moves a channel
    // there at the end.
    defineGains({{2.0}, {3.0}, {5.0}});
    openGraph(mainWith(stackSpec()), 4);
    setHostGroups({0, 0, 1, 1});
    const std::vector<std::vector<double>> in = {ramp(16), ramp(16), ramp(16), ramp(16)};
    runBlock(in);
    // The pointer is kept to show that losing group 1 does not rebuild the copy of group 0, even
    // though that copy grows from two channels to four.
    CAudioProcessBase* copy0 = stack()->copies[0]->levels[0]->items[0]->process;
    setHostGroups({0, 0, 0, 0});
    std::vector<std::vector<double>> out = runBlock(in);
    EXPECT_EQ(copyGroups(), (std::vector<int32_t>{0}));
    EXPECT_EQ(stack()->copies[0]->levels[0]->items[0]->process, copy0);
    // Channel 3 was in group 1 with gain 3 and now goes through the copy of group 0 with gain 2.
    EXPECT_EQ(out[3][5], 2.0 * in[3][5]);
    EXPECT_TRUE(auditProblems().empty());
    // A new group is appended after the copies that exist: older ones run
    // first.
    setHostGroups({2, 0, 0, 0});
    out = runBlock(in);
    EXPECT_EQ(copyGroups(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(stack()->runList[0], copy0);
    EXPECT_EQ(out[0][5], 5.0 * in[0][5]);
    EXPECT_EQ(out[1][5], 2.0 * in[1][5]);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(StackTest, GroupsOutsideTheCopyTableGetNoCopy)
{
    defineGains({{2.0}});
    openGraph(mainWith(stackSpec()), 2);
    // Group 9 is beyond the groups a stack can hold copies for. The channel is not folded into
    // another group's copy; it just gets no signal.
    setHostGroups({0, 9});
    const std::vector<std::vector<double>> out = runBlock({ramp(8), ramp(8)});
    EXPECT_EQ(copyGroups(), (std::vector<int32_t>{0}));
    EXPECT_EQ(out[0][3], 2.0 * ramp(8)[3]);
    EXPECT_EQ(out[1][3], 0.0); // the output end's silent channel
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(StackTest, AChannelStackMakesOneChainPerChannel)
{
    defineGains({{2.0}});
    // The flag changes how a group is split, not how many copies there are: still one copy for
    // group 0, but with three items.
    openGraph(mainWith(stackSpec({{"is-channel-stack", "1"}})), 3);
    setHostGroups({0, 0, 0});
    const std::vector<std::vector<double>> in = {ramp(8, 1.0), ramp(8, 2.0), ramp(8, 3.0)};
    std::vector<std::vector<double>> out = runBlock(in);
    ASSERT_EQ(stack()->copies.getCount(), 1);
    StackCopy* c = stack()->copies[0];
    ASSERT_EQ(c->itemCount, 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(c->levels[0]->items[i]->process->mainPort->channelCount, 1);
    EXPECT_EQ(out[2][4], 2.0 * in[2][4]);
    // The outer chains are remembered because the channel between them is about to leave.
    CAudioProcessBase* first = c->levels[0]->items[0]->process;
    CAudioProcessBase* last = c->levels[0]->items[2]->process;
    // Channel 1 moves to group 1: its chain goes, the others stay.
    setHostGroups({0, 1, 0});
    out = runBlock(in);
    // The copy is fetched again, since the group change may have altered the list.
    c = stack()->copies[0];
    ASSERT_EQ(c->itemCount, 2);
    EXPECT_EQ(c->levels[0]->items[0]->process, first);
    EXPECT_EQ(c->levels[0]->items[1]->process, last);
    // The items close up after the middle chain goes, so item 1 now serves channel tag 2. The two
    // tables must stay inverse to each other: itemToTag[1] is 2 and tagToItem[2] is 1.
    EXPECT_EQ(c->itemToTag[1], 2);
    EXPECT_EQ(c->tagToItem[2], 1);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(StackTest, TheDepthParameterChainsLevelsAtTheirElements)
{
    // Group 0 gains per level 2, 3, 5; group 1 depth 0 passes nothing on.
    defineGains({{2.0, 3.0, 5.0}, {7.0}});
    // The depth is rounded, so 2.5 gives three levels.
    defineParam("plugin.depth", 2.5);
    openGraph(mainWith(stackSpec({{"stack-param", "/plugin.depth"}})), 1);
    const std::vector<double> in = ramp(16);
    std::vector<double> out = runMono(in);
    ASSERT_EQ(stack()->copies.getCount(), 1);
    StackCopy* c = stack()->copies[0];
    ASSERT_EQ(c->levels.getCount(), 3);
    for (int32_t l = 0; l < 3; ++l)
        EXPECT_EQ(c->levels[l]->items[0]->process->element, l);
    // The levels run in series, so their gains multiply: 2 * 3 * 5 = 30.
    EXPECT_EQ(out[4], 30.0 * in[4]);
    // Depth 1, then 0: the input passes straight through.
    setParam("plugin.depth", 1.0, 0.0);
    out = runMono(in);
    EXPECT_EQ(stack()->copies[0]->levels.getCount(), 1);
    EXPECT_EQ(out[4], 2.0 * in[4]);
    // The change falls on frame 4: frame 3 still has the one level with gain 2, and frame 4 is the
    // bare input.
    setParam("plugin.depth", 0.0, 4.0 / 44100.0);
    out = runMono(in);
    EXPECT_EQ(out[3], 2.0 * in[3]);
    EXPECT_EQ(out[4], in[4]);
    // With no levels left nothing is scheduled; the stack hands on its input without running a
    // process.
    EXPECT_TRUE(stack()->runList.getCount() == 0);
    EXPECT_TRUE(auditProblems().empty());
    // A huge depth builds a bounded chain.
    setParam("plugin.depth", 1e9, 0.0);
    runMono(in);
    // The depth is cut to 128 levels, so a wild parameter value cannot build an endless chain. The
    // output is not compared, as only elements 0 to 2 have gains defined.
    EXPECT_EQ(stack()->copies[0]->levels.getCount(), 128);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(StackTest, WithoutADepthParameterEveryCopyHasOneProcess)
{
    defineGains({{2.0}, {3.0}});
    openGraph(mainWith(stackSpec()), 2);
    // The host names group 1 before group 0, yet the copies come out as 0, 1: copies made together
    // are ordered by group number, not by channel.
    setHostGroups({1, 0});
    const std::vector<std::vector<double>> out = runBlock({ramp(8), ramp(8)});
    EXPECT_EQ(copyGroups(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(stack()->runList.getCount(), 2);
    EXPECT_EQ(out[0][2], 3.0 * ramp(8)[2]);
    EXPECT_EQ(out[1][2], 2.0 * ramp(8)[2]);
}

TEST_F(StackTest, SteadyBlocksAllocateNothingAndKeepTheSlotsAtBaseline)
{
    defineGains({{2.0}, {3.0}});
    openGraph(mainWith(stackSpec()), 4);
    // Interleaved groups make each copy collect channels that are not next to each other.
    setHostGroups({0, 1, 0, 1});
    const std::vector<std::vector<double>> in = {ramp(48), ramp(48), ramp(48), ramp(48)};
    std::vector<std::vector<double>> out(4, std::vector<double>(48));
    // The first blocks build the copies and fill the pools, so the baseline is taken only after
    // them.
    for (int i = 0; i < 3; ++i)
        runBlockInto(in, out);
    const int32_t baseline = context->slotsInUse();
    logSteps = false;
    tmbtest::AllocationCounter counter;
    for (int i = 0; i < 16; ++i) {
        runBlockInto(in, out);
        // The slot count must return to the same value after each block; a buffer held once per
        // block would show up as a steady climb.
        ASSERT_EQ(context->slotsInUse(), baseline) << i;
    }
    // The counter is not reset inside the loop, so this covers all sixteen blocks.
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(out[1][7], 3.0 * in[1][7]);
    EXPECT_TRUE(auditProblems().empty());
}

} // namespace
} // namespace tmb::graphtest
