/*
 * Lets a test drive filter modules in two ways: through the processing graph, or straight through
 * the stage kernels. The fixture's SetUp builds a converter, the generators and then the arrays
 * that refer to them under shared. The iir and fir helpers return definition specs that name those
 * arrays, and the graph runs what is built from them. DirectIIR needs no graph: load prepares one
 * state buffer per stage, and run sends samples through the stages in order.
 */
#pragma once

// The graph fixture with the filter generators, generator arrays and filter
// terminals: arrays under the shared root ("shared::flt.std" of bypass,
// low-pass and high-pass biquads, "shared::flt.hbf-arr" of one half-band
// filter, "shared::flt.fir-arr" of the windowed-sinc low-pass), definitions
// of the IIR and FIR modules, a slot audit that knows the convolvers, and a
// count of the memory the graph takes in steady blocks.

#include "Audio/Processes/SoundTestSupport.h"

#include "Audio/Filters/CAudioFilterBypassGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModResampler.h"
#include "AllocationCounter.h"

#include <cmath>
#include <cstdio>

namespace tmb::graphtest {

inline std::vector<ObjectFactoryEntry> filterTable()
{
    // Works on a copy of kSoundTable whose last row is taken to be the null end row. It comes off
    // first and a null row goes back on last, because a lookup that stops at a null row would miss
    // rows placed after it.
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
    rows.push_back({"audio:modResampler", &CModResamplerDef::create, &CObject::registerAttrs});
    rows.push_back({nullptr, nullptr, nullptr});
    return rows;
}
// FilterTest keeps a bare pointer into this vector, so its rows must stay put for as long as
// fixtures exist.
inline const std::vector<ObjectFactoryEntry> kFilterTable = filterTable();

inline std::vector<double> noise(int32_t n, uint32_t seed)
{
    std::vector<double> v((size_t)n);
    for (double& x : v) {
        // The unsigned product wraps modulo 2^32, so a seed repeats the same sequence on each run.
        // Read as signed and divided by 2^31, the state falls in [-1, 1): seed 0 gives 1013904223
        // first, about 0.4721.
        seed = seed * 1664525u + 1013904223u;
        x = ((int32_t)seed) / 2147483648.0;
    }
    return v;
}

inline std::vector<double> joined3(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c)
{
    std::vector<double> v = a;
    v.insert(v.end(), b.begin(), b.end());
    v.insert(v.end(), c.begin(), c.end());
    return v;
}

inline Spec item(int index, const std::string& gen)
{
    // item(1, "lp") becomes an object named "i1" with index 1 that points to "shared::flt.lp".
    return Spec{"audio:fltgen-array-item", "i" + std::to_string(index),
                {{"fltgen", "shared::flt." + gen}, {"index", std::to_string(index)}}, {}};
}

// A module parameter defined by the terminal's definition itself.
inline std::vector<Spec> ownParam(int index, const std::string& name, const std::string& value)
{
    return {Spec{"audio:param", name,
                 {{"name", name}, {"element-size", "1"}, {"converter", "shared::cvt"}, {"min-values", "-100000"},
                  {"max-values", "100000"}, {"def-values", value}},
                 {}},
            Spec{"audio:param-alloc", "alloc", {{"param-name", name}, {"index", std::to_string(index)}}, {}}};
}

// The design of the shipped steep and soft filters at 44100 Hz.
struct FirCase {
    // In seconds, as the "length" parameter takes it: at 44100 Hz kSteep comes to 253 samples and
    // kSoft to 30.
    double length;
    double freq;
    int32_t reported;
};
inline const FirCase kSteep{5.73696145124716553e-3, 10788.0, 386};
inline const FirCase kSoft{0.68027210884353741e-3, 12000.0, 154};

class FilterTest : public SoundGraphTest {
protected:
    // The table is swapped in the constructor, so it is in place before SetUp builds the first
    // object.
    FilterTest() { factoryTable = kFilterTable.data(); }

    void SetUp() override
    {
        SoundGraphTest::SetUp();
        ASSERT_NE(build(shared, Spec{"audio:cvt-real", "cvt", {{"decimals", "2"}}, {}}), nullptr);
        // build makes children in the order listed, so the generators exist by the time the array
        // items that name them are built.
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
        // The audit reads the live graph, so it has to come before the base TearDown. A test that
        // opened no graph, or closed its own, has nothing to audit.
        if (mainProcess) {
            EXPECT_TRUE(auditProblems().empty()) << (auditProblems().empty() ? "" : auditProblems()[0]);
        }
        SoundGraphTest::TearDown();
    }

    Spec iir(const std::string& array, std::vector<std::pair<std::string, std::string>> attrs,
             std::vector<Spec> params)
    {
        Spec s{"audio:modFilterIIR", "iir", std::move(attrs), std::move(params)};
        // Goes on after the caller's attributes, and build sets them in order, so this array is
        // the last one set.
        s.attrs.push_back({"gen-array", array});
        return s;
    }
    // The FIR module as the resampler's switches hold it, with the given
    // design values (length in seconds).
    Spec fir(double length, double freq, std::vector<std::pair<std::string, std::string>> attrs = {},
             const std::string& count = "", const std::string& latency = "7", const std::string& freqTarget = "")
    {
        Spec s{"audio:modFilterFIR", "fir", std::move(attrs), {}};
        s.attrs.push_back({"gen-array", "shared::flt.fir-arr"});
        auto add = [&](std::vector<Spec> v) { s.children.insert(s.children.end(), v.begin(), v.end()); };
        // With an empty count no parameter is allocated to slot 0, which leaves the module without
        // that binding. Slot 1 is not allocated in either case.
        if (!count.empty())
            add(ownParam(0, "count", count));
        add(ownParam(2, "latency", latency));
        add(ownParam(3, "fixsr", "1"));
        char text[2][40];
        // Seventeen significant digits bring a double back exactly. With the six decimals of
        // std::to_string the soft length would become 0.000680 s, or 29.988 samples instead of 30.
        std::snprintf(text[0], sizeof text[0], "%.17g", length);
        std::snprintf(text[1], sizeof text[1], "%.17g", freq);
        add(ownParam(4, "length", text[0]));
        // A freqTarget makes slot 5 follow a parameter elsewhere, and the freq argument then goes
        // unused.
        add(freqTarget.empty() ? ownParam(5, "freq", text[1]) : remappedParam(5, "freq", freqTarget));
        add(ownParam(6, "power", "1"));
        return s;
    }
    CAudioModule* module()
    {
        // Expects an open graph whose main process is a composite with the terminal as its first
        // child. The result is null if that child is another kind of process or has no module
        // slots.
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
        // Both passes do the same work, but taken is overwritten, so only the second pass counts.
        // Only feed channel 0 is written and one output pointer passed, so the graph must be mono.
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
            // Cuts are block lengths, not positions, and once they run out the rest goes as one
            // block: 10 samples with cuts {3, 4} run as 3, 4 and 3.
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
    // Runs parallel to states: entry l is the kernel set that initialised state l and later
    // processes with it.
    std::vector<const FilterKernelSet*> kinds;

    int32_t coeffs(const FilterStage* s)
    {
        TMBDKBufferHandle h = kTMBDKNoBuffer;
        // Asks for at least one double, so a stage without coefficients still gets a buffer. The
        // caller releases it.
        EXPECT_EQ(ctx->acquireBuffer(std::max(1, s->getCoeffTotal()) * 8, h), nullptr);
        s->copyCoeffs(ctx->bufferData(h));
        return h;
    }
    // Without update, each stage adds a new state to the cascade. With update, stage l is applied
    // to the existing state l, so the design must have no more stages than were loaded, in the
    // same order.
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
            // The process kernel is handed only the state and the sample buffers, so the
            // coefficients are not needed once init or update has run.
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
            // The output of one stage becomes the input of the next, so the result ends up in a.
            // With no stages loaded the input comes back unchanged. States outlast the call, so a
            // second run continues the signal.
            std::swap(a, b);
        }
        std::vector<double> out(ctx->bufferData(a), ctx->bufferData(a) + n);
        ctx->releaseBuffer(a);
        ctx->releaseBuffer(b);
        return out;
    }
    ~DirectIIR()
    {
        // The states go back to ctx here, so this object must be destroyed before the fixture
        // deletes the context.
        for (int32_t s : states)
            ctx->releaseBuffer(s);
    }
};

} // namespace tmb::graphtest
