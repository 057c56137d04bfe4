// The FIR low-pass generator: its real DFT, the windowed-sinc design, the
// self-convolution, the latency it reports, and the bounds that keep every
// design finite and within one context buffer.

#include "Audio/Filters/CAudioFilterFIRLPGen.h"

#include "Audio/SignalTestSupport.h"
#include "Audio/TMBDKTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace tmb;

namespace {

// The design values of a FIR module, by name.
struct Values {
    CNameMap<int32_t> names;
    std::vector<double> values;
    Values(std::initializer_list<std::pair<const char*, double>> list)
    {
        for (const auto& [name, value] : list) {
            names.findOrInsert(CString(name))->value = (int32_t)values.size();
            values.push_back(value);
        }
    }
};

struct Design {
    int32_t stages = 0;
    int32_t latency = 0;
    std::vector<double> taps;
    const FilterStage* stage = nullptr;
};

class FIRLPGenTest : public ::testing::Test {
protected:
    Design design(const Values& v, double fs = 44100.0, CTMBDKContext* context = nullptr, int32_t startLatency = 0)
    {
        list.clear();
        list.latency = startLatency;
        gen.generate(list, fs, v.values.data(), (int32_t)v.values.size(), v.names, context, nullptr);
        Design d;
        d.stages = list.getCount();
        d.latency = list.latency;
        if (d.stages > 0) {
            d.stage = list.getStage(0);
            d.taps.assign(d.stage->coeffs1.begin(), d.stage->coeffs1.end());
        }
        return d;
    }

    std::unique_ptr<CAudioFilterFIRLPGen> owner{new CAudioFilterFIRLPGen()};
    CAudioFilterFIRLPGen& gen = *owner;
    FilterStageList list;
};

// |H(f)| of an impulse response at sample rate fs.
double gainAt(const std::vector<double>& h, double f, double fs)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
        sum += h[i] * std::polar(1.0, -2.0 * M_PI * f * (double)i / fs);
    return std::abs(sum);
}

using tmbtest::allFinite;

// Runs the transform of size n on data with fresh tables.
void runTransform(int32_t n, int32_t direction, std::vector<double>& data, RealDFTTables& tables)
{
    RealDFT::transform(n, direction, data.data(), tables.bitrev.begin(), tables.twiddle.begin());
}

// ---- real DFT --------------------------------------------------------------------------

TEST(FIRRealDFTTest, ForwardMatchesTheDefinitionAndInverseReturnsTheInput)
{
    for (int32_t order = 1; order <= 10; ++order) {
        SCOPED_TRACE(order);
        RealDFTTables tables;
        tables.setup(order);
        const int32_t n = tables.size;
        ASSERT_EQ(n, 1 << order);
        EXPECT_DOUBLE_EQ(tables.scale, 2.0 / n);
        EXPECT_EQ(tables.bitrev.getCount(), (int32_t)std::ceil(2.0 + std::sqrt((double)(n / 2))));
        EXPECT_EQ(tables.twiddle.getCount(), n / 2);

        const std::vector<double> x = randomSignal((size_t)n, 17u + (uint32_t)order);
        // Twice with the same tables: the first call builds them, the second reuses them.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<double> a = x;
            runTransform(n, 1, a, tables);
            const double tol = 1e-12 * n;
            double dc = 0, nyq = 0;
            for (int32_t j = 0; j < n; ++j) {
                dc += x[(size_t)j];
                nyq += (j % 2 ? -1.0 : 1.0) * x[(size_t)j];
            }
            EXPECT_NEAR(a[0], dc, tol);
            EXPECT_NEAR(a[1], nyq, tol);
            for (int32_t k = 1; k < n / 2; ++k) {
                double re = 0, im = 0;
                for (int32_t j = 0; j < n; ++j) {
                    const double angle = 2.0 * M_PI * (double)j * (double)k / (double)n;
                    re += x[(size_t)j] * std::cos(angle);
                    im += x[(size_t)j] * std::sin(angle);
                }
                ASSERT_NEAR(a[(size_t)(2 * k)], re, tol) << "bin " << k;
                ASSERT_NEAR(a[(size_t)(2 * k + 1)], im, tol) << "bin " << k;
            }
            runTransform(n, -1, a, tables);
            for (int32_t j = 0; j < n; ++j)
                ASSERT_NEAR(a[(size_t)j] * tables.scale, x[(size_t)j], 1e-13 * n) << j;
        }
    }
}

// ---- the design ------------------------------------------------------------------------

TEST_F(FIRLPGenTest, WorkedDesignsOfTheSteepAndSoftFilters)
{
    struct Case {
        double length, freq, power;
        size_t taps;
        int32_t latency;
    };
    const Case cases[] = {
        {0.00573696145124716553, 10788, 1, 518, 258}, // steep: 259 taps, self-convolved
        {0.00068027210884353741, 12000, 1, 54, 26},   // soft: 27 taps, self-convolved
        {0.00573696145124716553, 10788, 0, 259, 129},
        {0.00068027210884353741, 12000, 0, 27, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taps);
        Design d = design({{"length", c.length}, {"freq", c.freq}, {"power", c.power}});
        ASSERT_EQ(d.stages, 1);
        EXPECT_EQ(d.taps.size(), c.taps);
        EXPECT_EQ(d.latency, c.latency);
        EXPECT_EQ(d.stage->kernelSet, nullptr);
        EXPECT_EQ(d.stage->coeffs2.getCount(), 0);
        EXPECT_EQ(d.stage->context, nullptr);
        EXPECT_EQ(d.stage->coeffBuffer, kTMBDKNoBuffer);
        EXPECT_EQ(d.stage->coeffCount, 0);
        // Linear phase about the latency; the self-convolved design ends in a zero.
        const size_t last = (size_t)(2 * c.latency);
        for (size_t i = 0; i <= last; ++i)
            ASSERT_NEAR(d.taps[i], d.taps[last - i], 1e-12) << i;
        if (c.power > 0) {
            EXPECT_NEAR(d.taps.back(), 0.0, 1e-12);
        }
    }
}

TEST_F(FIRLPGenTest, TapsAreTheWindowedSincAndSelfConvolutionSquaresTheResponse)
{
    const double fs = 44100, length = 0.00068027210884353741, freq = 12000;
    Design plain = design({{"length", length}, {"freq", freq}});
    const double wc = freq * 2 * M_PI / fs;
    const double x = fs * fs * length / freq * 0.125;
    ASSERT_EQ(plain.taps.size(), 27u);
    for (int32_t i = 0; i < 27; ++i) {
        const int32_t k = i - 13;
        const double w = (0.5 * std::cos(M_PI * k / x) + 0.42) + 0.08 * std::cos(2 * M_PI * k / x);
        const double h = k ? std::sin(wc * k) / (M_PI * k) * w : wc * w / M_PI;
        EXPECT_NEAR(plain.taps[(size_t)i], h, 1e-14) << i;
    }
    // The self-convolution is linear, not circular: it equals the direct convolution.
    Design squared = design({{"length", length}, {"freq", freq}, {"power", 1}});
    ASSERT_EQ(squared.taps.size(), 54u);
    for (size_t n = 0; n < 54; ++n) {
        double sum = 0;
        for (size_t i = 0; i < 27; ++i)
            if (n >= i && n - i < 27)
                sum += plain.taps[i] * plain.taps[n - i];
        ASSERT_NEAR(squared.taps[n], sum, 1e-14) << n;
    }
    // Two steps give four copies combined: |H|^4.
    Design fourth = design({{"length", length}, {"freq", freq}, {"power", 2}});
    ASSERT_EQ(fourth.taps.size(), 108u);
    EXPECT_EQ(fourth.latency, 52);
    for (double f : {0.0, 3000.0, 9000.0, 15000.0}) {
        const double g = gainAt(plain.taps, f, fs);
        EXPECT_NEAR(gainAt(squared.taps, f, fs), g * g, 1e-10) << f;
        EXPECT_NEAR(gainAt(fourth.taps, f, fs), g * g * g * g, 1e-10) << f;
    }
}

TEST_F(FIRLPGenTest, SteepDesignIsALowPassAtItsCutOff)
{
    Design d = design({{"length", 0.00573696145124716553}, {"freq", 10788}, {"power", 1}});
    ASSERT_EQ(d.taps.size(), 518u);
    // Not normalised to a DC gain of 1, but close to it; the cut-off lies
    // near the design frequency and the stop band is deep.
    EXPECT_NEAR(gainAt(d.taps, 0, 44100), 1.0, 0.01);
    EXPECT_NEAR(gainAt(d.taps, 5000, 44100), 1.0, 0.01);
    EXPECT_LT(gainAt(d.taps, 13000, 44100), 1e-4);
    EXPECT_LT(gainAt(d.taps, 20000, 44100), 1e-6);
}

TEST_F(FIRLPGenTest, PowerRoundsHalfAwayFromZero)
{
    // Soft design: 27 taps, latency 13 before self-convolution.
    const std::pair<double, size_t> cases[] = {
        {0.0, 27}, {0.49, 27}, {0.5, 54}, {1.0, 54}, {1.49, 54}, {1.5, 108}, {-0.5, 27}, {-3.0, 27},
    };
    for (const auto& [power, taps] : cases) {
        SCOPED_TRACE(power);
        Design d = design({{"length", 0.00068027210884353741}, {"freq", 12000}, {"power", power}});
        EXPECT_EQ(d.taps.size(), taps);
        EXPECT_EQ((size_t)d.latency * 2 + taps / 27, taps) << "latency is the centre tap";
    }
}

TEST_F(FIRLPGenTest, MissingOrOutOfRangeValuesGiveNoStage)
{
    CNameMap<int32_t> names;
    names.findOrInsert(CString("length"))->value = 0;
    names.findOrInsert(CString("freq"))->value = 5; // beyond the values
    const double values[] = {0.005, 10000};
    list.clear();
    list.latency = 7;
    gen.generate(list, 44100, values, 2, names, nullptr, nullptr);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.latency, 7);

    names.findOrInsert(CString("freq"))->value = -1;
    gen.generate(list, 44100, values, 2, names, nullptr, nullptr);
    EXPECT_EQ(list.getCount(), 0);

    Design d = design({{"freq", 10000}, {"power", 1}}, 44100, nullptr, 3);
    EXPECT_EQ(d.stages, 0);
    EXPECT_EQ(d.latency, 3);
}

// Frequency 0 would make the half-length infinite; no value that is not a
// positive finite number may reach the taps.
TEST_F(FIRLPGenTest, ZeroNegativeOrNonFiniteInputsGiveNoStage)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double length, freq, fs;
    } cases[] = {
        {0.005, 0.0, 44100}, {0.005, -100, 44100}, {0.0, 10000, 44100}, {-0.005, 10000, 44100},
        {0.005, nan, 44100}, {nan, 10000, 44100},  {0.005, inf, 44100}, {inf, 10000, 44100},
        {0.005, 10000, 0.0}, {0.005, 10000, nan},  {0.005, 10000, inf}, {1e300, 1e-300, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.freq << " " << c.fs);
        Design d = design({{"length", c.length}, {"freq", c.freq}, {"power", 1}}, c.fs, nullptr, 5);
        EXPECT_EQ(d.stages, 0);
        EXPECT_EQ(d.latency, 5);
    }
    // A NaN power is no power.
    Design d = design({{"length", 0.00068027210884353741}, {"freq", 12000}, {"power", nan}});
    EXPECT_EQ(d.taps.size(), 27u);
}

TEST_F(FIRLPGenTest, ShortDesignHasOneTap)
{
    // x = 44100^2 * 1e-5 / (8 * 20000) = 0.1215...: v = 0.
    Design one = design({{"length", 1e-5}, {"freq", 20000}});
    ASSERT_EQ(one.taps.size(), 1u);
    EXPECT_EQ(one.latency, 0);
    const double wc = 20000 * 2 * M_PI / 44100;
    EXPECT_NEAR(one.taps[0], wc / M_PI, 1e-15);
    Design squared = design({{"length", 1e-5}, {"freq", 20000}, {"power", 1}});
    ASSERT_EQ(squared.taps.size(), 2u);
    EXPECT_NEAR(squared.taps[0], one.taps[0] * one.taps[0], 1e-15);
    EXPECT_NEAR(squared.taps[1], 0.0, 1e-15);
    EXPECT_EQ(squared.latency, 0);
    // So short that the window step is infinite: still one finite tap.
    Design tiny = design({{"length", 1e-300}, {"freq", 20000}});
    ASSERT_EQ(tiny.taps.size(), 1u);
    EXPECT_TRUE(std::isfinite(tiny.taps[0]));
}

// The longest designs the FIR module allows (500 ms, 20 Hz, high rates and
// powers) would need up to hundreds of millions of taps; the design is bounded
// so that its taps fit one context buffer.
TEST_F(FIRLPGenTest, DesignSizeIsBounded)
{
    const double powers[] = {0, 1, 4, 30, 31, 1e9};
    for (double fs : {44100.0, 192000.0, 1e7}) {
        for (double power : powers) {
            SCOPED_TRACE(testing::Message() << fs << " " << power);
            Design d = design({{"length", 0.5}, {"freq", 20}, {"power", power}}, fs);
            ASSERT_EQ(d.stages, 1);
            const int32_t p = power > CAudioFilterFIRLPGen::kMaxPower ? CAudioFilterFIRLPGen::kMaxPower
                                                                      : (int32_t)power;
            const size_t copies = (size_t)1 << p;
            EXPECT_LE(d.taps.size(), (size_t)CAudioFilterFIRLPGen::kMaxTaps);
            EXPECT_GT(d.taps.size(), (size_t)CAudioFilterFIRLPGen::kMaxTaps / 2) << "the longest window that fits";
            EXPECT_EQ(d.taps.size() % copies, 0u);
            const size_t single = d.taps.size() / copies; // 2v + 1 before self-convolution
            EXPECT_EQ(single % 2, 1u);
            EXPECT_EQ((size_t)d.latency, (single - 1) / 2 * copies);
            // The last tap's byte offset stays within a handle's offset range.
            EXPECT_LE((d.taps.size() - 1) * sizeof(double), (size_t)kTMBDKMaxOffset);
            EXPECT_TRUE(allFinite(d.taps));
            // Where the shortened window still resolves the cut-off, the
            // design is still a low-pass with a DC gain of about 1.
            if (p <= 1 && fs <= 192000.0) {
                EXPECT_NEAR(gainAt(d.taps, 0.0, fs), 1.0, 0.02);
            }
        }
    }
}

TEST_F(FIRLPGenTest, DesignIgnoresTheContextAndAppendsAfterEarlierStages)
{
    CTMBDKContext* ctx = new CTMBDKContext();
    FilterStageList two;
    Values v{{"length", 0.00068027210884353741}, {"freq", 12000}, {"power", 1}};
    gen.generate(two, 44100, v.values.data(), 3, v.names, ctx, nullptr);
    gen.generate(two, 44100, v.values.data(), 3, v.names, ctx, nullptr);
    ASSERT_EQ(two.getCount(), 2);
    EXPECT_EQ(two.latency, 52);
    EXPECT_EQ(two.getStage(1)->kernelSet, nullptr);
    EXPECT_EQ(ctx->slotsInUse(), 0);
    two.clear();
    EXPECT_EQ(two.getCount(), 0);
    EXPECT_EQ(two.latency, 0);
    delete ctx;
}

} // namespace
