// Latency alignment: delay lines with held pre-history, cross-faded delay
// changes, padding of late sources.

#include "Audio/Processes/CModUtilDelay.h"
#include "Audio/Processes/GraphTestSupport.h"

namespace tmb::graphtest {
namespace {

class AlignTest : public GraphTest {
protected:
    // in -> a (no latency) and in -> b (muted, reporting `lat` samples, or
    // the parameter "plugin.lat"), both into the output: the output is a's
    // signal delayed into alignment with b.
    void openAligned(int32_t lat, bool fromParam = false)
    {
        Spec b = scale("b", {{"gain", "0"}, {"latency", std::to_string(lat)}});
        if (fromParam) {
            defineParam("plugin.lat", lat);
            b.children = remappedParam(1, "latency", "/plugin.lat");
        }
        openGraph(Spec{"audio:process-def",
                       "modMain",
                       {},
                       {scale("a"), b, link("*", "a"), link("*", "b"), link("a", "*"), link("b", "*")}});
    }
    // The delay line in front of the output end's first source, if any.
    PortDelayLine* outputDelay()
    {
        for (InputSource* s : outProcess->mainPort->sources)
            if (s->delays[0])
                return &s->delays[0]->line->line;
        return nullptr;
    }
};

TEST_F(AlignTest, InputsOfDifferentLatencyComeOutAlignedWithHeldPreHistory)
{
    for (int32_t lat : {300, 800}) {
        openAligned(lat);
        const std::vector<double> in = ramp(1200, 5.0);
        std::vector<double> out = runMono(in);
        for (int32_t i = 0; i < 1200; ++i)
            ASSERT_EQ(out[(size_t)i], i < lat ? 5.0 : in[(size_t)(i - lat)]) << lat << " " << i;
        PortDelayLine* line = outputDelay();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->ring.length(), lat == 300 ? 1 : 2);
        EXPECT_EQ(outProcess->latency, lat);
        EXPECT_EQ(audioEnv->latency, lat);
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
        EXPECT_EQ(context->slotsInUse(), 0);
    }
}

TEST_F(AlignTest, ALatencyChangeCrossFadesOver512Samples)
{
    openAligned(300, true);
    std::vector<double> x;
    auto feed = [&](int32_t n) {
        std::vector<double> in = ramp(n, (double)x.size());
        x.insert(x.end(), in.begin(), in.end());
        return runMono(in);
    };
    feed(1024);
    std::vector<double> out = feed(256);
    EXPECT_EQ(out[0], x[1024 - 300]);
    // 300 -> 500 at the start of the next block.
    setParam("plugin.lat", 500.0, 0.0);
    std::vector<double> all;
    for (int i = 0; i < 4; ++i) {
        out = feed(256);
        all.insert(all.end(), out.begin(), out.end());
    }
    const size_t start = 1280;
    // out = x[n-500] + 200 w, w falling from 1 to 0 over 512 samples.
    double previous = 2.0;
    for (size_t i = 0; i < all.size(); ++i) {
        const size_t n = start + i;
        const double w = (all[i] - x[n - 500]) / 200.0;
        if (i < 512) {
            EXPECT_LE(w, previous + 1e-12) << i;
            EXPECT_GT(w, -1e-9) << i;
            previous = w;
        } else {
            ASSERT_NEAR(all[i], x[n - 500], 1e-9) << i;
        }
    }
    EXPECT_NEAR((all[0] - x[start - 500]) / 200.0, 1.0, 1e-4);
    EXPECT_NEAR((all[256] - x[start + 256 - 500]) / 200.0, 0.5, 0.01);
    EXPECT_TRUE(auditProblems().empty());

    // A change during a fade follows it: 500 -> 700 queued behind 300 -> 500.
    setParam("plugin.lat", 900.0, 0.0);
    feed(100);
    setParam("plugin.lat", 700.0, 0.0);
    all.clear();
    for (int i = 0; i < 8; ++i) {
        out = feed(256);
        all.insert(all.end(), out.begin(), out.end());
    }
    const size_t at = x.size() - all.size();
    const size_t end = 1024 - 100; // both fades over after 1024 samples
    for (size_t i = end; i < all.size(); ++i)
        ASSERT_NEAR(all[i], x[at + i - 700], 1e-9) << i;
    EXPECT_TRUE(auditProblems().empty());
}

TEST_F(AlignTest, ALateSourceIsPaddedWithZerosThenItsFirstSample)
{
    auto* d = buildAs<CAudioProcessDefBase>(scale("t"));
    ASSERT_NE(d, nullptr);
    CString n("t");
    CAudioProcessBase* t = nullptr;
    ASSERT_EQ(d->createProcess(&t, n, &penv, 0.0, 0, 0, false, false, false), nullptr);
    InputSource* early = t->openInput(0, 0, 0.0);
    InputSource* late = t->openInput(0, 0, 100.0 / 44100.0);
    auto put = [&](InputSource* s, int32_t frames, double first) {
        s->beginChunk(44100.0)->addRing(0, 0, 0);
        TMBDKBufferHandle h = kTMBDKNoBuffer;
        ASSERT_EQ(context->acquireBuffer(frames * 8, h), nullptr);
        for (int32_t i = 0; i < frames; ++i)
            context->bufferData(h)[i] = first + i;
        ASSERT_TRUE(s->write(0, h, frames));
    };
    put(early, 40, 1.0);
    put(late, 60, 7.0);
    early->live = false; // the writers are done: the sources drain
    late->live = false;
    ASSERT_TRUE(t->gatherInputs());
    EXPECT_EQ(t->stepFrames, 40);
    const ChunkSegment* pad = late->current[0];
    ASSERT_EQ(pad->frames, 100);
    const double* v = context->bufferData(pad->handle);
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(v[i], i < 40 ? 0.0 : 7.0) << i;
    EXPECT_EQ(late->timeOffset, 0.0);
    // The summed channel: early's samples plus the zeros of the pad.
    EXPECT_EQ(context->bufferData(t->mainPort->inputs[0]->handle)[39], 40.0);
    t->streamTime += t->stepFrames / t->sampleRate;
    t->consumeInputs();
    // Then the pad's copies of the first sample, then the late samples.
    std::vector<double> rest;
    while (t->gatherInputs()) {
        const double* s = context->bufferData(t->mainPort->inputs[0]->handle);
        rest.insert(rest.end(), s, s + t->stepFrames);
        t->streamTime += t->stepFrames / t->sampleRate;
        if (t->consumeInputs())
            break;
    }
    ASSERT_EQ(rest.size(), 120u);
    EXPECT_EQ(rest[0], 7.0);
    EXPECT_EQ(rest[59], 7.0);
    EXPECT_EQ(rest[60], 7.0);
    EXPECT_EQ(rest[119], 66.0);
    t->disconnectAll();
    delete t;
    EXPECT_EQ(context->slotsInUse(), 0);
}

} // namespace
} // namespace tmb::graphtest
