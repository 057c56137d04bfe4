// The half-band generator: coefficient parsing, load errors, the stage and
// kernel set it emits, and the shared designs run through their kernels on
// the 2x path.

#include "FilterGenTreeSupport.h"

#include "Audio/TMBDKFilter.h"
#include "Core/CObjectFactory.h"
#include "Core/EmbeddedResource.h"

#include <cmath>
#include <complex>
#include <memory>

using namespace tmb;
using namespace tmb::gentest;

namespace {

Node hbf(const char* name, const char* a, const char* b)
{
    return {"audio:fltgen-hbf", name, {{"a", a}, {"b", b}}, {}};
}

class HBFGenTest : public GenTreeTest {
protected:
    std::unique_ptr<CTMBDKContext> ctx{new CTMBDKContext()};
};

TEST(HBFGenParseTest, CoefficientPieces)
{
    const std::pair<const char*, double> cases[] = {
        {"0.1", 0.1},
        {"-0.25", -0.25},
        {"3.", 3.0},
        {"12", 12.0},
        {".5", 0.5},
        {"0,5", 0.5},
        {"0.009671236272564429", 0.009671236272564429},
        {"0.123456789012345678901234", 0.123456789012345678}, // digits past 18 dropped
        {" 0.1", 0.0},                                         // blank
        {"0.1 ", 0.0},
        {"1e-3", 0.0},
        {"0.-1", 0.0},
        {"1-", 0.0},
        {"--1", 0.0},
        {"1..2", 0.0},
        {"abc", 0.0},
        {"1234567890123456789012", 0.0}, // integer part beyond 64 bits
        {"-", 0.0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_DOUBLE_EQ(CAudioFilterHBFGen::parseCoeff(CString(text)), value) << text;
    // UTF-16 texts parse alike.
    CString wide("-0.75");
    wide.makeWide();
    EXPECT_DOUBLE_EQ(CAudioFilterHBFGen::parseCoeff(wide), -0.75);
}

TEST_F(HBFGenTest, OneCoefficientPerListMakesAKeyOneStage)
{
    ASSERT_EQ(load({hbf("h", "0.1", "0.5")}), Lines{});
    auto* gen = find<CAudioFilterHBFGen>("h");
    ASSERT_NE(gen, nullptr);
    FilterStageList list;
    // Ignores the rate and every design value.
    Values({{"freq", 1000}, {"length", 1}}).generate(*gen, list, 12345, ctx.get());
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_EQ(list.latency, 0);
    const FilterStage& stage = *list.getStage(0);
    ASSERT_NE(stage.kernelSet, nullptr);
    EXPECT_EQ(stage.kernelSet, ctx->getFilterWorkspace()->findKernelSet(1));
    EXPECT_STREQ(stage.kernelSet->process->name, "TMBDK_flthbf2");
    EXPECT_STREQ(stage.kernelSet->init->name, "TMBDK_flthbf2i");
    EXPECT_EQ(stage.kernelSet->update, stage.kernelSet->init);
    EXPECT_EQ(stage.kernelSet->stateSize, 160);
    EXPECT_EQ(coeffsOf(stage), (std::vector<double>{0.1, 0.5}));
    EXPECT_EQ(stage.context, nullptr);
    EXPECT_EQ(stage.coeffBuffer, kTMBDKNoBuffer);
    EXPECT_EQ(stage.coeffCount, 0);

    // Without a context: the same lists, no kernel set.
    FilterStageList bare;
    Values().generate(*gen, bare, 44100, nullptr);
    ASSERT_EQ(bare.getCount(), 1);
    EXPECT_EQ(bare.getStage(0)->kernelSet, nullptr);
    EXPECT_EQ(coeffsOf(*bare.getStage(0)), (std::vector<double>{0.1, 0.5}));
}

TEST_F(HBFGenTest, ListLengthChoosesTheKernelSetAndEmptyPiecesAreDropped)
{
    ASSERT_EQ(load({hbf("two", "0.1,0.2,", ",0.3,,0.4"),
                    hbf("eight", "1,2,3,4,5,6,7,8", "-1,-2,-3,-4,-5,-6,-7,-8"),
                    hbf("also-two", "0.5,0.6", "0.7,0.8")}),
              Lines{});
    FilterStageList list;
    find<CAudioFilterHBFGen>("two")->generate(list, 44100, nullptr, 0, CNameMap<int32_t>(), ctx.get(), nullptr);
    find<CAudioFilterHBFGen>("eight")->generate(list, 44100, nullptr, 0, CNameMap<int32_t>(), ctx.get(), nullptr);
    find<CAudioFilterHBFGen>("also-two")->generate(list, 44100, nullptr, 0, CNameMap<int32_t>(), ctx.get(),
                                                   nullptr);
    ASSERT_EQ(list.getCount(), 3);
    EXPECT_EQ(coeffsOf(*list.getStage(0)), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_STREQ(list.getStage(0)->kernelSet->process->name, "TMBDK_flthbf4");
    EXPECT_EQ(list.getStage(0)->kernelSet->stateSize, 240);
    EXPECT_STREQ(list.getStage(1)->kernelSet->process->name, "TMBDK_flthbf16");
    EXPECT_STREQ(list.getStage(1)->kernelSet->init->name, "TMBDK_flthbf16i");
    EXPECT_EQ(list.getStage(1)->kernelSet->stateSize, 720);
    EXPECT_EQ(coeffsOf(*list.getStage(1))[8], -1.0);
    // Two generators of one length share the set of their key.
    EXPECT_EQ(list.getStage(2)->kernelSet, list.getStage(0)->kernelSet);
    EXPECT_EQ(ctx->getFilterWorkspace()->getKernelSets().getCount(), 2);
}

TEST_F(HBFGenTest, BadListsFailToLoad)
{
    const std::string file = "/libtmb/Sources/Audio/Filters/CAudioFilterHBFGen";
    struct Case {
        const char* a;
        const char* b;
        const char* message;
        int line;
    };
    const Case cases[] = {
        {nullptr, "0.5", "Not enough 'a' coefficients defined.", 18},
        {"", "0.5", "Not enough 'a' coefficients defined.", 18},
        {",,", "0.5", "Not enough 'a' coefficients defined.", 18},
        {"0.1", nullptr, "Not enough 'b' coefficients defined.", 35},
        {"0.1", ",", "Not enough 'b' coefficients defined.", 35},
        {"0.1,0.2", "0.5", "Coefficient count should match in 'a' and 'b' coefficient lists.", 48},
        {"1,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,9", "Too many coefficients defined (9 per list, at most 8).", 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(absent)") << " / " << (c.b ? c.b : "(absent)"));
        CObject::release(root);
        root = newRoot();
        Lines lines = load({hbf("bad", c.a, c.b)});
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_EQ(lines[1], file + "( " + std::to_string(c.line) + " ) // bad");
    }
    // Pieces that are no numbers are zeros, not errors.
    CObject::release(root);
    root = newRoot();
    ASSERT_EQ(load({hbf("odd", "1e-3, 0.2", "x,-0.5")}), Lines{});
    auto* odd = find<CAudioFilterHBFGen>("odd");
    EXPECT_EQ(std::vector<double>(odd->getListA().begin(), odd->getListA().end()), (std::vector<double>{0, 0}));
    EXPECT_EQ(std::vector<double>(odd->getListB().begin(), odd->getListB().end()), (std::vector<double>{0, -0.5}));
}

// ---- the shared designs on the 2x path -------------------------------------------------

// H(z) = 0.5 (A(z^2) + z^-1 B(z^2)) at frequency f of rate fs.
double designGain(const CAudioFilterHBFGen& gen, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> a = 1.0, b = 1.0;
    for (double c : gen.getListA())
        a *= (c + z2) / (1.0 + c * z2);
    for (double c : gen.getListB())
        b *= (c + z2) / (1.0 + c * z2);
    return std::abs(0.5 * (a + z1 * b));
}

// Runs the stage through its own kernels (init, then the process kernel in
// blocks) and returns the output.
std::vector<double> runStage(CTMBDKContext& ctx, const FilterStage& stage, double fs, const std::vector<double>& in)
{
    const FilterKernelSet* set = stage.kernelSet;
    std::vector<double> out(in.size());
    TMBDKBufferHandle state = kTMBDKNoBuffer, coeffs = kTMBDKNoBuffer, buf = kTMBDKNoBuffer;
    const int32_t block = 512;
    EXPECT_EQ(ctx.acquireBuffer(set->stateSize, state), nullptr);
    EXPECT_EQ(ctx.acquireBuffer(stage.getCoeffTotal() * 8, coeffs), nullptr);
    EXPECT_EQ(ctx.acquireBuffer(block * 8, buf), nullptr);
    stage.copyCoeffs(ctx.bufferData(coeffs));
    EXPECT_TRUE(ctx.runJob(*set->init, 0, fs, state, coeffs));
    for (size_t pos = 0; pos < in.size(); pos += block) {
        const int32_t n = (int32_t)std::min<size_t>(block, in.size() - pos);
        double* d = ctx.bufferData(buf);
        std::copy(in.begin() + (long)pos, in.begin() + (long)pos + n, d);
        EXPECT_TRUE(ctx.runJob(*set->process, n, 0.0, buf, state, buf));
        std::copy(d, d + n, out.begin() + (long)pos);
    }
    ctx.releaseBuffer(buf);
    ctx.releaseBuffer(coeffs);
    ctx.releaseBuffer(state);
    return out;
}

// Amplitude of the sinusoid of frequency f in y[from..] (least squares).
double amplitudeAt(const std::vector<double>& y, double f, double fs, size_t from)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double s = std::sin(2.0 * M_PI * f * (double)i / fs);
        const double c = std::cos(2.0 * M_PI * f * (double)i / fs);
        ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

class SharedHBFTest : public objtest::SharedDocumentTest {
protected:
    std::unique_ptr<CTMBDKContext> ctx{new CTMBDKContext()};
};

// Every design passes DC unchanged and stops the top of the 2x band by at
// least the attenuation its state name gives.
TEST_F(SharedHBFTest, DesignsPassDCAndStopNearNyquistOfThe2xPath)
{
    const struct {
        const char* array;
        int32_t index;
        const char* name;
        int32_t perList;
        double stopDb;
    } designs[] = {
        {"hbf-steep5", 0, "hbf212t20", 8, 212}, {"hbf-steep5", 1, "hbf186t20", 7, 186},
        {"hbf-steep5", 2, "hbf159t20", 6, 159}, {"hbf-steep5", 3, "hbf133t20", 5, 133},
        {"hbf-steep5", 4, "hbf106t20", 4, 106}, {"hbf-steep5", 5, "hbf80t20", 3, 80},
        {"hbf-steep5", 6, "hbf53t20", 2, 53},   {"hbf-soft", 0, "hbf225t4", 4, 225},
        {"hbf-soft", 1, "hbf171t4", 3, 171},    {"hbf-soft", 2, "hbf116t4", 2, 116},
        {"hbf-soft", 3, "hbf62t4", 1, 62},
    };
    const double fs = 88200; // the 2x rate of 44100 Hz
    const size_t n = 16384;
    std::vector<double> dc(n, 1.0);
    for (const auto& d : designs) {
        SCOPED_TRACE(d.name);
        std::string path = std::string("shared::audio.fltarray.") + d.array;
        auto* arr = dynamic_cast<CAudioFilterGenArray*>(shared->findObject(CString(path.c_str())));
        ASSERT_NE(arr, nullptr);
        auto* gen = dynamic_cast<CAudioFilterHBFGen*>(arr->getItemGen(d.index));
        ASSERT_NE(gen, nullptr);
        EXPECT_EQ(gen->getFullName().toUtf8(), std::string("audio.flt.") + d.name);
        FilterStageList list;
        gen->generate(list, fs, nullptr, 0, CNameMap<int32_t>(), ctx.get(), nullptr);
        ASSERT_EQ(list.getCount(), 1);
        const FilterStage& stage = *list.getStage(0);
        ASSERT_EQ(stage.coeffs1.getCount(), d.perList);
        ASSERT_EQ(stage.coeffs2.getCount(), d.perList);
        ASSERT_EQ(stage.kernelSet, CAudioFilterGen::getKernelSet(ctx.get(), d.perList));

        std::vector<double> y = runStage(*ctx, stage, fs, dc);
        EXPECT_NEAR(y.back(), 1.0, 1e-12);
        // Near Nyquist of the 2x path (0.45 fs): the kernels' output agrees
        // with the design's response and reaches the named stop band.
        const double f = 0.45 * fs;
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = std::sin(2.0 * M_PI * f * (double)i / fs);
        const double measured = amplitudeAt(runStage(*ctx, stage, fs, x), f, fs, n / 2);
        const double expected = designGain(*gen, f, fs);
        EXPECT_LT(20 * std::log10(expected), -d.stopDb + 0.5);
        EXPECT_LT(measured, std::pow(10.0, (-d.stopDb + 1.0) / 20.0)) << 20 * std::log10(measured) << " dB";
        // In the pass band the output follows the design's response.
        const double fp = 0.2 * fs;
        for (size_t i = 0; i < n; ++i)
            x[i] = std::sin(2.0 * M_PI * fp * (double)i / fs);
        EXPECT_NEAR(amplitudeAt(runStage(*ctx, stage, fs, x), fp, fs, n / 2), designGain(*gen, fp, fs), 1e-9);
        EXPECT_NEAR(designGain(*gen, 0.1 * fs, fs), 1.0, 1e-3);
    }
}

} // namespace
