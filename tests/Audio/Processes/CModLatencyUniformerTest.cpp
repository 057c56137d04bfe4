// The latency uniformer: its table, the delay it adds and the latency it
// reports, with an impulse through the rate stages at every host rate and
// oversampling depth.

#include "Audio/Processes/SoundTestSupport.h"

namespace tmb::graphtest {
namespace {

// Checks the latency table on its own and then the uniformer in running graphs, where an impulse
// shows the delay really applied and audioEnv->latency the delay reported. This table gives 502
// samples for each listed rate and serves both the lookup test and the graphs. A graph is opened
// afresh for each combination, so no delay carries over.
constexpr const char* kShipped =
    "44100=502;48000=502;88200=502;96000=502;176400=502;192000=502;352800=502;384000=502";

TEST(LatencyTable, ReadsTheWellFormedPiecesInTextOrder)
{
    CLatencyDef t;
    t.parseLatencies(CString("44100=502;"));
    ASSERT_EQ(t.latencies.getCount(), 1);
    t.parseLatencies(CString(""));
    EXPECT_EQ(t.latencies.getCount(), 0);
    // Two of the seven pieces survive: 48000 with 0x1F6, which is 256 + 240 + 6 = 502, and the
    // last piece, read as 2 after its first equals sign. Zero rates, negative latencies and
    // non-numeric text are dropped.
    t.parseLatencies(CString("0=10;44100=-1;abc=5; 48000=7;48000=0x1F6;x;1=2=3"));
    ASSERT_EQ(t.latencies.getCount(), 2);
    EXPECT_EQ(t.latencies[0].rate, 48000);
    EXPECT_EQ(t.latencies[0].latency, 502);
    EXPECT_EQ(t.latencies[1].latency, 2);
    t.parseLatencies(CString("96000=100;44100=502"));
    // The lookup takes the first entry in text order whose rate is not below the one asked for, so
    // 96000 wins over the exact match behind it. A table has to list its rates in ascending order.
    EXPECT_EQ(t.find(44100)->latency, 100);
    t.parseLatencies(CString(kShipped));
    EXPECT_EQ(t.find(32000)->rate, 44100);
    // The rate is rounded to a whole number first: 44100.4 still finds 44100, while 44100.5
    // becomes 44101 and moves on to 48000.
    EXPECT_EQ(t.find(44100.4)->rate, 44100);
    EXPECT_EQ(t.find(44100.5)->rate, 48000);
    EXPECT_EQ(t.find(400000), nullptr);
    EXPECT_EQ(t.find(1e300), nullptr);
}

class UniformerTest : public SoundGraphTest {};

Spec uniformer() { return Spec{"audio:modLatencyUniformer", "uni", {{"latencies", kShipped}}, {}}; }

TEST_F(UniformerTest, AnImpulseComesOutAtTheReportedLatencyAtEveryRateAndDepth)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (int depth = 0; depth <= 3; ++depth) {
            std::vector<Spec> children;
            for (int i = 0; i < depth; ++i)
                children.push_back(Spec{"audio:modInterpolator", "up" + std::to_string(i), {}, {}});
            for (int i = 0; i < depth; ++i)
                children.push_back(Spec{"audio:modDecimator", "down" + std::to_string(i), {}, {}});
            children.push_back(uniformer());
            openGraph(chain(children), 2, rate);
            std::vector<std::vector<double>> acc;
            std::vector<double> impulse(700, 0.0);
            impulse[0] = 1.0;
            // Seven blocks of 100 samples put the impulse in block 0 and its output at index 2 of
            // block 5, so the delay has to survive block boundaries.
            for (int b = 0; b < 7; ++b)
                runInto({std::vector<double>(impulse.begin() + b * 100, impulse.begin() + b * 100 + 100),
                         std::vector<double>(100, 0.0)},
                        acc);
            ASSERT_EQ(acc[0].size(), 700u);
            const double gain = std::pow(2.0, depth); // the interpolators' 2x per step
            // The comparison is exact on both sides of sample 502: at depth 3 the value there is 8
            // and elsewhere 0.
            for (size_t i = 0; i < 700; ++i)
                ASSERT_EQ(acc[0][i], i == 502 ? gain : 0.0) << rate << " x" << (1 << depth) << " at " << i;
            EXPECT_EQ(audioEnv->latency, 502);
            EXPECT_TRUE(auditProblems().empty());
            closeGraph();
        }
    }
}

TEST_F(UniformerTest, ReportsTheRealLatencyWhereItExceedsTheTable)
{
    struct Case {
        double rate;
        const char* in;
        int32_t reported;
        int32_t firstSample; // where the input's first sample appears
    };
    // The child before the uniformer reports latency without moving its audio, so the impulse
    // shows the added delay alone: 502 - 200 = 302. At 502 or 600 nothing is added, and 400000
    // lies above the table, so the incoming 7 is passed on.
    for (const Case& c : {Case{96000, "200", 502, 302}, Case{48000, "502", 502, 0}, Case{48000, "600", 600, 0},
                          Case{400000, "7", 7, 0}}) {
        openGraph(chain({scale("lat", {{"latency", c.in}}), uniformer()}), 1, c.rate);
        std::vector<double> x(400, 0.0);
        x[0] = 1.0;
        const std::vector<double> out = runMono(x);
        EXPECT_EQ(audioEnv->latency, c.reported) << c.rate << " " << c.in;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], (int32_t)i == c.firstSample ? 1.0 : 0.0) << i;
        // A reset starts the silence over.
        mainProcess->reset();
        EXPECT_EQ(runMono(x), out);
        EXPECT_TRUE(auditProblems().empty());
        closeGraph();
    }
}

} // namespace
} // namespace tmb::graphtest
