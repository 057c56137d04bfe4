// The IIR and FIR filter terminals in a graph: their output against the
// generator's design run directly through the kernels or a plain
// convolution, pass-through by buffer reference, in-place coefficient
// updates, reset, and the latency the FIR filter reports against the delay
// an impulse really has.

#include "Audio/Processes/SoundTestSupport.h"

#include "Audio/Filters/CAudioFilterBypassGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "AllocationCounter.h"

#include <cmath>
#include <cstdio>

namespace tmb::graphtest {
namespace {

inline std::vector<ObjectFactoryEntry> filterTable()
{
    std::vector<ObjectFactoryEntry> rows = kSoundTable;
    rows.pop_back();
    rows.push_back({"audio:fltgen-array", &CAudioFilterGenArray::create, &CObject::registerAttrs});
    rows.push_back({"audio:fltgen-array-item", &CAudioFilterGenArrayItem::create, &CObject::registerAttrs});
    rows.push_back({"audio:fltgen-bypass", &CAudioFilterBypassGen::create, &CObject::registerAttrs});
    rows.push_back({"audio:fltgen-firlp", &CAudioFilterFIRLPGen::create, &CObject::registerAttrs});
    rows.push_back({"audio:fltgen-hbf", &CAudioFilterHBFGen::create, &CObject::registerAttrs});
    rows.push_back({"audio:fltgen-rbj", &CAudioFilterRBJGen::create, &CObject::registerAttrs});
    rows.push_back({"audio:modFilterFIR", &CModFilterFIRDef::create, &CObject::registerAttrs});
    rows.push_back({"audio:modFilterIIR", &CModFilterIIRDef::create, &CObject::registerAttrs});
    rows.push_back({nullptr, nullptr, nullptr});
    return rows;
}
inline const std::vector<ObjectFactoryEntry> kFilterTable = filterTable();

std::vector<double> noise(int32_t n, uint32_t seed)
{
    std::vector<double> v((size_t)n);
    for (double& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = ((int32_t)seed) / 2147483648.0;
    }
    return v;
}

std::vector<double> joined3(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c)
{
    std::vector<double> v = a;
    v.insert(v.end(), b.begin(), b.end());
    v.insert(v.end(), c.begin(), c.end());
    return v;
}

Spec item(int index, const std::string& gen)
{
    return Spec{"audio:fltgen-array-item", "i" + std::to_string(index),
                {{"fltgen", "shared::flt." + gen}, {"index", std::to_string(index)}}, {}};
}

// A module parameter defined by the terminal's definition itself.
std::vector<Spec> ownParam(int index, const std::string& name, const std::string& value)
{
    return {Spec{"audio:param", name,
                 {{"name", name}, {"element-size", "1"}, {"converter", "shared::cvt"}, {"min-values", "-100000"},
                  {"max-values", "100000"}, {"def-values", value}},
                 {}},
            Spec{"audio:param-alloc", "alloc", {{"param-name", name}, {"index", std::to_string(index)}}, {}}};
}

class FilterTest : public SoundGraphTest {
protected:
    FilterTest() { factoryTable = kFilterTable.data(); }

    void SetUp() override
    {
        SoundGraphTest::SetUp();
        ASSERT_NE(build(shared, Spec{"audio:cvt-real", "cvt", {{"decimals", "2"}}, {}}), nullptr);
        const Spec flt{"core:object",
                       "flt",
                       {},
                       {Spec{"audio:fltgen-bypass", "bypass", {}, {}},
                        Spec{"audio:fltgen-hbf", "hbf", {{"a", "0.042454709865267684,0.393319893190328010"},
                                                         {"b", "0.170739850497499070,0.745713588720222980"}}, {}},
                        Spec{"audio:fltgen-rbj", "lp", {{"type", "0"}, {"is-q", "true"}}, {}},
                        Spec{"audio:fltgen-rbj", "hp", {{"type", "1"}, {"is-q", "true"}}, {}},
                        Spec{"audio:fltgen-firlp", "firlp", {}, {}},
                        Spec{"audio:fltgen-array", "std", {}, {item(0, "bypass"), item(1, "lp"), item(2, "hp")}},
                        Spec{"audio:fltgen-array", "hbf-arr", {}, {item(0, "hbf")}},
                        Spec{"audio:fltgen-array", "fir-arr", {}, {item(0, "firlp")}}}};
        ASSERT_NE(build(shared, flt), nullptr);
        log.take();
    }
    void TearDown() override
    {
        if (mainProcess) {
            EXPECT_TRUE(auditProblems().empty()) << (auditProblems().empty() ? "" : auditProblems()[0]);
        }
        SoundGraphTest::TearDown();
    }
    std::vector<std::string> auditProblems()
    {
        CSlotAudit audit(context);
        audit.addProcess(mainProcess);
        audit.addProcess(outProcess);
        std::vector<int32_t> outside;
        context->getRealDFTWorkspace()->forEachFreeBuffer([&](int32_t h) { outside.push_back(h); });
        CStringArray lines;
        audit.mismatches(lines, outside.data(), (int32_t)outside.size());
        std::vector<std::string> out;
        for (int32_t i = 0; i < lines.getCount(); ++i)
            out.push_back(lines.get(i).toUtf8());
        return out;
    }

    Spec iir(const std::string& array, std::vector<std::pair<std::string, std::string>> attrs,
             std::vector<Spec> params)
    {
        Spec s{"audio:modFilterIIR", "iir", std::move(attrs), std::move(params)};
        s.attrs.push_back({"gen-array", array});
        return s;
    }
    // The FIR module as the resampler's switches hold it, with the given
    // design values (length in seconds).
    Spec fir(double length, double freq, std::vector<std::pair<std::string, std::string>> attrs = {},
             const std::string& count = "", const std::string& latency = "7")
    {
        Spec s{"audio:modFilterFIR", "fir", std::move(attrs), {}};
        s.attrs.push_back({"gen-array", "shared::flt.fir-arr"});
        auto add = [&](std::vector<Spec> v) { s.children.insert(s.children.end(), v.begin(), v.end()); };
        if (!count.empty())
            add(ownParam(0, "count", count));
        add(ownParam(2, "latency", latency));
        add(ownParam(3, "fixsr", "1"));
        char text[2][40];
        std::snprintf(text[0], sizeof text[0], "%.17g", length);
        std::snprintf(text[1], sizeof text[1], "%.17g", freq);
        add(ownParam(4, "length", text[0]));
        add(ownParam(5, "freq", text[1]));
        add(ownParam(6, "power", "1"));
        return s;
    }
    CAudioModule* module()
    {
        auto* c = dynamic_cast<CAudioProcess*>(mainProcess);
        auto* t = dynamic_cast<CAudioProcessTerminalBase*>(c->children[0]->process);
        return t && t->moduleSlots.getCount() > 0 ? t->moduleSlots[0]->module : nullptr;
    }
    CAudioFilterGen* gen(const std::string& name)
    {
        return dynamic_cast<CAudioFilterGen*>(shared->findObject(CString(("flt." + name).c_str())));
    }
    // Memory taken while the graph runs `blocks` blocks of x (after as many
    // blocks of warm-up); the host side's buffers are made beforehand.
    int64_t allocationsOver(const std::vector<double>& x, int blocks)
    {
        const int32_t n = (int32_t)x.size();
        std::vector<double> out((size_t)n);
        double* ptr = out.data();
        int64_t taken = 0;
        for (int pass = 0; pass < 2; ++pass) {
            tmbtest::AllocationCounter counter;
            for (int b = 0; b < blocks; ++b) {
                collector->flushEvents(position);
                TMBDKBufferHandle h = kTMBDKNoBuffer;
                EXPECT_EQ(context->acquireBuffer(n * 8, h), nullptr);
                std::copy(x.begin(), x.end(), context->bufferData(h));
                EXPECT_TRUE(feed->write(0, h, n));
                mainProcess->process();
                output->pull(&ptr, n);
                position += n / hostRate;
            }
            taken = counter.allocations();
        }
        return taken;
    }
    std::vector<double> runCut(const std::vector<double>& x, const std::vector<size_t>& cuts)
    {
        std::vector<double> out;
        size_t at = 0;
        for (size_t i = 0; at < x.size(); ++i) {
            const size_t end = std::min(x.size(), at + (i < cuts.size() ? cuts[i] : x.size()));
            const std::vector<double> o = runMono(std::vector<double>(x.begin() + (long)at, x.begin() + (long)end));
            out.insert(out.end(), o.begin(), o.end());
            at = end;
        }
        return out;
    }
};

// The kernels of a design run directly: init on fresh states, then the
// pieces, with an update of the coefficients before each later piece.
struct DirectIIR {
    CTMBDKContext* ctx;
    std::vector<int32_t> states;
    std::vector<const FilterKernelSet*> kinds;

    int32_t coeffs(const FilterStage* s)
    {
        TMBDKBufferHandle h = kTMBDKNoBuffer;
        EXPECT_EQ(ctx->acquireBuffer(std::max(1, s->getCoeffTotal()) * 8, h), nullptr);
        s->copyCoeffs(ctx->bufferData(h));
        return h;
    }
    void load(const FilterStageList& design, double rate, bool update)
    {
        for (int32_t l = 0; l < design.getCount(); ++l) {
            const FilterStage* s = design.getStage(l);
            const int32_t c = coeffs(s);
            if (!update) {
                TMBDKBufferHandle st = kTMBDKNoBuffer;
                EXPECT_EQ(ctx->acquireBuffer(s->kernelSet->stateSize, st), nullptr);
                states.push_back(st);
                kinds.push_back(s->kernelSet);
                ctx->runJob(*s->kernelSet->init, s->getCoeffTotal(), rate, st, c);
            } else {
                ctx->runJob(*s->kernelSet->update, s->getCoeffTotal(), rate, states[(size_t)l], c);
            }
            ctx->releaseBuffer(c);
        }
    }
    std::vector<double> run(const std::vector<double>& x)
    {
        const int32_t n = (int32_t)x.size();
        TMBDKBufferHandle a = kTMBDKNoBuffer, b = kTMBDKNoBuffer;
        EXPECT_EQ(ctx->acquireBuffer(n * 8, a), nullptr);
        EXPECT_EQ(ctx->acquireBuffer(n * 8, b), nullptr);
        std::copy(x.begin(), x.end(), ctx->bufferData(a));
        for (size_t l = 0; l < states.size(); ++l) {
            ctx->runJob(*kinds[l]->process, n, 0.0, b, states[l], a);
            std::swap(a, b);
        }
        std::vector<double> out(ctx->bufferData(a), ctx->bufferData(a) + n);
        ctx->releaseBuffer(a);
        ctx->releaseBuffer(b);
        return out;
    }
    ~DirectIIR()
    {
        for (int32_t s : states)
            ctx->releaseBuffer(s);
    }
};

TEST_F(FilterTest, IIRBypassAndMissingFiltersHandTheInputOnByReference)
{
    // Index 0 is the bypass generator, 7 lies beyond the array.
    for (const char* index : {"0", "7"}) {
        std::vector<Spec> params = ownParam(0, "index", index);
        for (const Spec& p : ownParam(1, "freq", "1000"))
            params.push_back(p);
        openGraph(chain({iir("shared::flt.std", {}, params)}));
        const std::vector<double> x = noise(300, 3);
        EXPECT_EQ(runCut(x, {17, 200}), x) << index;
        EXPECT_EQ(dynamic_cast<CModFilterIIRModule*>(module())->stages.getCount(), 0);
        closeGraph();
    }
    // An array that cannot be found: one log line, and the input passes.
    openGraph(chain({iir("shared::flt.nothing", {}, ownParam(0, "index", "1"))}));
    const std::vector<double> x = noise(64, 5);
    EXPECT_EQ(runMono(x), x);
    const auto lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "The 'gen-array' 'shared::flt.nothing' not found in 'plugin.modMain.iir'.");
}

TEST_F(FilterTest, IIRHalfBandRunsItsKernelsAcrossOddStepsAndRestartsOnReset)
{
    openGraph(chain({iir("shared::flt.hbf-arr", {}, ownParam(0, "index", "0"))}));
    const std::vector<double> x = noise(777, 11);
    FilterStageList design;
    gen("hbf")->generate(design, 44100.0, nullptr, 0, CNameMap<int32_t>(), context, nullptr);
    std::vector<double> ref;
    {
        DirectIIR d{context, {}, {}};
        d.load(design, 44100.0, false);
        ref = d.run(x);
    }
    EXPECT_EQ(runCut(x, {1, 2, 3, 255, 256}), ref);
    EXPECT_EQ(audioEnv->latency, 0);
    mainProcess->reset();
    const std::vector<double> again = runMono(std::vector<double>(x.begin(), x.begin() + 100));
    EXPECT_EQ(again, std::vector<double>(ref.begin(), ref.begin() + 100));
}

TEST_F(FilterTest, IIRValueChangesUpdateTheStagesAndAnIndexChangeStartsAFreshFilter)
{
    defineParam("plugin.freq", 1000.0);
    defineParam("plugin.index", 1.0);
    std::vector<Spec> params = remappedParam(0, "index", "/plugin.index");
    for (const auto& v : {remappedParam(1, "freq", "/plugin.freq"), ownParam(2, "gain", "1"), ownParam(3, "bw", "0.7")})
        params.insert(params.end(), v.begin(), v.end());
    openGraph(chain({iir("shared::flt.std", {{"smooth-update-params", "index"}}, params)}));
    const std::vector<double> a = noise(400, 1), b = noise(3000, 2), c = noise(300, 4);
    runMono(a);
    const int32_t state = dynamic_cast<CModFilterIIRModule*>(module())->stages[0].state;
    setParam("plugin.freq", 3000.0, 0.0);
    const std::vector<double> gotB = runCut(b, {500, 1000});
    EXPECT_EQ(dynamic_cast<CModFilterIIRModule*>(module())->stages[0].state, state);

    CNameMap<int32_t> names;
    names.findOrInsert(CString("freq"))->value = 0;
    names.findOrInsert(CString("gain"))->value = 1;
    names.findOrInsert(CString("bw"))->value = 2;
    const double v1[3] = {1000.0, 1.0, 0.7}, v2[3] = {3000.0, 1.0, 0.7};
    FilterStageList d1, d2;
    gen("lp")->generate(d1, 44100.0, v1, 3, names, context, nullptr);
    gen("lp")->generate(d2, 44100.0, v2, 3, names, context, nullptr);
    {
        DirectIIR d{context, {}, {}};
        d.load(d1, 44100.0, false);
        d.run(a);
        d.load(d2, 44100.0, true);
        EXPECT_EQ(gotB, d.run(b));
    }
    // The index is a smooth parameter: a new module fades in over 662
    // samples; after that only the high-pass, from a cleared state, is heard.
    setParam("plugin.index", 2.0, 0.0);
    const std::vector<double> gotC = runCut(joined3(c, c, c), {256, 256});
    FilterStageList d3;
    gen("hp")->generate(d3, 44100.0, v2, 3, names, context, nullptr);
    DirectIIR d{context, {}, {}};
    d.load(d3, 44100.0, false);
    const std::vector<double> fresh = d.run(joined3(c, c, c));
    for (size_t i = 662; i < fresh.size(); ++i)
        ASSERT_EQ(gotC[i], fresh[i]) << i;
}

// The design of the shipped steep and soft filters at 44100 Hz.
struct FirCase {
    double length;
    double freq;
    int32_t reported;
};
const FirCase kSteep{5.73696145124716553e-3, 10788.0, 386};
const FirCase kSoft{0.68027210884353741e-3, 12000.0, 154};

TEST_F(FilterTest, FIRImpulseComesOutAtTheReportedLatencyWithTheDesignedTaps)
{
    for (const FirCase& fc : {kSteep, kSoft})
        for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
            position = 0.0;
            openGraph(chain({fir(fc.length, fc.freq)}), 1, rate);
            std::vector<double> x(2048, 0.0);
            x[10] = 1.0;
            const std::vector<double> y = runCut(x, {100, 333, 512});
            EXPECT_EQ(audioEnv->latency, fc.reported) << rate;
            size_t peak = 0;
            for (size_t i = 0; i < y.size(); ++i)
                if (std::fabs(y[i]) > std::fabs(y[peak]))
                    peak = i;
            EXPECT_EQ((int32_t)peak - 10, fc.reported) << rate;
            // The taps of the design at 44100 Hz, delayed by the block.
            CNameMap<int32_t> names;
            names.findOrInsert(CString("length"))->value = 0;
            names.findOrInsert(CString("freq"))->value = 1;
            names.findOrInsert(CString("power"))->value = 2;
            const double v[3] = {fc.length, fc.freq, 1.0};
            FilterStageList design;
            gen("firlp")->generate(design, 44100.0, v, 3, names, context, nullptr);
            ASSERT_EQ(design.getCount(), 1);
            const FilterStage* taps = design.getStage(0);
            for (int32_t t = 0; t < 10 + 128; ++t)
                ASSERT_NEAR(y[(size_t)t], 0.0, 1e-11) << t;
            for (int32_t t = 0; t < taps->coeffs1.getCount(); ++t)
                ASSERT_NEAR(y[(size_t)(10 + 128 + t)], taps->coeffs1[t], 1e-11) << t;
            closeGraph();
        }
}

TEST_F(FilterTest, FIRCountRoundingAndBlockLengthDecideFilterAndLatency)
{
    struct Case {
        std::string count;
        std::string latency;
        int32_t reported; // -1: no filter, the input is handed on
    };
    const std::vector<Case> cases = {{"", "7", 154},    {"0", "7", -1},   {"0.49", "7", -1}, {"-1", "7", -1},
                                     {"0.5", "7", 154}, {"1", "8", 282}, {"1", "0", 58},   {"1", "30", 16410}};
    for (const Case& c : cases) {
        position = 0.0;
        openGraph(chain({fir(kSoft.length, kSoft.freq, {}, c.count, c.latency)}));
        const std::vector<double> x = noise(300, 9);
        const std::vector<double> y = runMono(x);
        if (c.reported < 0) {
            EXPECT_EQ(y, x) << c.count;
            EXPECT_EQ(audioEnv->latency, 0);
        } else {
            EXPECT_EQ(audioEnv->latency, c.reported) << c.count << " " << c.latency;
        }
        closeGraph();
    }
}

TEST_F(FilterTest, FIRResetStartsFromTheNextInputAndSteadyBlocksAllocateNothing)
{
    const std::vector<double> x = noise(1500, 21), y = noise(1500, 22);
    openGraph(chain({fir(kSteep.length, kSteep.freq)}));
    const std::vector<double> fresh = runCut(y, {512, 512});
    closeGraph();
    position = 0.0;
    openGraph(chain({fir(kSteep.length, kSteep.freq)}));
    runCut(x, {512, 512});
    mainProcess->reset();
    const std::vector<double> again = runCut(y, {512, 512});
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(again[i], fresh[i], 1e-12) << i;
    // Pre-warmed: blocks of the same sizes take no memory.
    EXPECT_EQ(allocationsOver(noise(512, 23), 8), 0);
    EXPECT_EQ(allocationsOver(noise(37, 23), 8), 0);
}

TEST_F(FilterTest, IIRSteadyBlocksAllocateNothing)
{
    openGraph(chain({iir("shared::flt.hbf-arr", {}, ownParam(0, "index", "0"))}));
    EXPECT_EQ(allocationsOver(noise(333, 23), 8), 0);
}

} // namespace
} // namespace tmb::graphtest
