// The process switch and the router.

#include "Audio/Processes/GraphTestSupport.h"

namespace tmb::graphtest {
namespace {

class SwitchTest : public GraphTest {
protected:
    Spec switchSpec(const std::string& list, std::vector<std::pair<std::string, std::string>> attrs = {})
    {
        attrs.push_back({"process-list", list});
        attrs.push_back({"def-child-name", "mod"});
        Spec s{"audio:modProcessSwitch", "sw", attrs,
               {scale("a", {{"gain", "2"}, {"is-prototype", "1"}}), scale("b", {{"gain", "3"}, {"is-prototype", "1"}})}};
        for (const Spec& p : remappedParam(0, "index", "/plugin.idx"))
            s.children.push_back(p);
        for (const Spec& p : remappedParam(1, "count", "/plugin.cnt"))
            s.children.push_back(p);
        return s;
    }
};

TEST_F(SwitchTest, ProcessListsParseIntoEntries)
{
    struct Case {
        const char* list;
        std::string error;
        std::vector<std::pair<int32_t, std::string>> entries; // index, child name
    } cases[] = {
        {"0:.a;1:.b;", "", {{0, "mod"}, {1, "mod"}}},
        {"0x2:.a;007:.b=other", "", {{2, "mod"}, {7, "other"}}},
        {"", "", {}},
        {"0:.a;;1:.b", "No index delimiter ':' found in item #1.", {}},
        {":.a", "Invalid index value '' in item #0.", {}},
        {"1x:.a", "Invalid index value '1x' in item #0.", {}},
        {"-1:.a", "Invalid index value '-1' in item #0.", {}},
        {"1:.a;01:.b", "Duplicate index value '01' used in item #1.", {}},
        {"1:.zz", "Unable to find object '.zz'", {}},
    };
    for (const Case& c : cases) {
        std::string failure;
        auto* d = dynamic_cast<CModProcessSwitchDef*>(build(defs, switchSpec(c.list), &failure));
        EXPECT_EQ(failure.substr(0, c.error.size()), c.error) << c.list;
        EXPECT_EQ(failure.empty(), c.error.empty()) << c.list;
        if (!c.error.empty()) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        std::vector<std::pair<int32_t, std::string>> got;
        for (auto it = d->entries.begin(); it != d->entries.end(); ++it)
            got.push_back({it->key, it->value.childName.toUtf8()});
        EXPECT_EQ(got, c.entries) << c.list;
        CObject::release(d);
    }
}

TEST_F(SwitchTest, TheIndexChoosesTheChainAtItsSample)
{
    defineParam("plugin.idx", 0.0);
    defineParam("plugin.cnt", 0.0);
    openGraph(Spec{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, {switchSpec("0:.a;1:.b", {{"def-index", "0"}})}},
              1, 48000.0);
    const std::vector<double> in = ramp(64);
    std::vector<double> out = runMono(in);
    EXPECT_EQ(out[5], 2.0 * in[5]);
    struct Step {
        double index;
        double gain;
    } steps[] = {{1.4, 3.0}, {1.5, 2.0}, {-0.5, 2.0}, {1.0, 3.0}, {7.0, 2.0}};
    for (const Step& s : steps) {
        setParam("plugin.idx", s.index, 10.0 / 48000.0);
        out = runMono(in);
        EXPECT_EQ(out[10], s.gain * in[10]) << s.index;
        EXPECT_TRUE(auditProblems().empty());
    }
    auto* sw = dynamic_cast<CModProcessSwitch*>(dynamic_cast<CAudioProcess*>(mainProcess)->children[0]->process);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->childName.toUtf8(), "plugin.modMain.sw.mod");
}

TEST_F(SwitchTest, WithoutAnEntryTheInputPassesThrough)
{
    defineParam("plugin.idx", 5.0);
    defineParam("plugin.cnt", 0.0);
    openGraph(Spec{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, {switchSpec("0:.a;1:.b", {{"def-index", "9"}})}});
    const std::vector<double> in = ramp(32);
    EXPECT_EQ(runMono(in), in);
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(SwitchTest, AnAllPassBankChainsCopiesAboveItsElement)
{
    defineParam("plugin.idx", 0.0);
    defineParam("plugin.cnt", 4.0);
    auto* d = buildAs<CAudioProcessDefBase>(switchSpec("0:.a", {{"is-allpass-bank", "1"}}));
    ASSERT_NE(d, nullptr);
    for (auto [element, copies] : std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 0}}) {
        CString n("sw");
        CAudioProcessBase* p = nullptr;
        ASSERT_EQ(d->createProcess(&p, n, &penv, 0.0, 0, element, false, false, false), nullptr);
        collector->flushEvents(0.0);
        InputSource* f = p->openInput(0, 0, 0.0);
        f->beginChunk(44100.0)->addRing(0, 0, 0);
        TMBDKBufferHandle h = kTMBDKNoBuffer;
        ASSERT_EQ(context->acquireBuffer(8 * 8, h), nullptr);
        ASSERT_TRUE(f->write(0, h, 8));
        p->process();
        auto* sw = dynamic_cast<CModProcessSwitch*>(p);
        ASSERT_EQ(sw->children.getCount(), copies);
        for (int32_t k = 0; k < copies; ++k)
            EXPECT_EQ(sw->children[k]->element, element + 1 + k);
        p->disconnectAll();
        delete p;
    }
}

class RouterTest : public GraphTest {
protected:
    // A main composite holding one router whose routing and grouping listen
    // to "plugin.routing" and "plugin.grouping".
    CModRouter* openRouter(const std::vector<double>& routing, const std::vector<double>& grouping, bool isOutput,
                           int32_t channels)
    {
        defineParam("plugin.routing", routing);
        defineParam("plugin.grouping", grouping);
        Spec r{"audio:modRouter", "r", {{"is-output", isOutput ? "1" : "0"}}, remappedParam(0, "routing", "/plugin.routing")};
        for (const Spec& p : remappedParam(1, "grouping", "/plugin.grouping"))
            r.children.push_back(p);
        openGraph(Spec{"audio:process-def", "modMain", {{"is-auto-links", "1"}}, {r}}, channels);
        std::vector<std::vector<double>> in;
        for (int32_t c = 0; c < channels; ++c)
            in.push_back(ramp(16, 100.0 * (c + 1)));
        lastOut = runBlock(in);
        EXPECT_TRUE(auditProblems().empty());
        return dynamic_cast<CModRouter*>(dynamic_cast<CAudioProcess*>(mainProcess)->children[0]->process);
    }
    std::vector<std::pair<int32_t, int32_t>> channelsOf(const CModRouter* r) const
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t i = 0; i < r->outputChannelCount; ++i)
            out.push_back({r->outputChannels[i].tag, r->outputChannels[i].group});
        return out;
    }
    std::vector<std::vector<double>> lastOut;
};

TEST_F(RouterTest, RoutesAndGroupsFollowTheParameters)
{
    struct Case {
        const char* what;
        std::vector<double> routing;
        std::vector<double> grouping;
        bool isOutput;
        int32_t channels;
        std::vector<std::pair<int32_t, int32_t>> outputs; // tag, group
        std::vector<double> first;                         // first sample of each host output
    } cases[] = {
        {"defaults", {1, 2, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, false, 3, {{0, 0}, {1, 0}}, {100, 200, 0}},
        {"two into one", {1, 1}, {0, 0}, false, 2, {{0, 0}}, {150, 0}},
        {"five into one", {1, 1, 1, 1, 1}, {4}, false, 5, {{0, 4}}, {300, 0, 0, 0, 0}},
        {"nothing routed", {0, 0}, {0}, false, 2, {{0, 0}}, {0, 0}},
        {"creation order", {2, 1}, {0, 5}, false, 2, {{1, 5}, {0, 0}}, {200, 100}},
        {"rounding", {0.5, 0.49, -0.5}, {0}, false, 3, {{0, 0}}, {100, 0, 0}},
        {"out of range values are clamped", {1e9, 1}, {99, -3}, false, 2, {{0, 7}}, {200, 0}},
        {"output side", {2, 1, 5}, {0}, true, 2, {{0, 0}, {1, 0}}, {200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CModRouter* r = openRouter(c.routing, c.grouping, c.isOutput, c.channels);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(channelsOf(r), c.outputs);
        for (size_t k = 0; k < c.first.size(); ++k)
            EXPECT_DOUBLE_EQ(lastOut[k][0], c.first[k]) << k;
        closeGraph();
        EXPECT_EQ(context->slotsInUse(), 0);
    }
}

} // namespace
} // namespace tmb::graphtest
