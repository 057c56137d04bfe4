#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKSampleConvert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace tmb;

namespace {

// Values where a conversion can go wrong: signed zeros, the float range's
// ends and denormals, values a float cannot hold (rounded, flushed to a
// float denormal or to infinity), ties of the rounding, infinities, NaN.
const double kValues[] = {0.0,
                          -0.0,
                          1.0,
                          -0.7,
                          1.0 + DBL_EPSILON,
                          1.0 + 0x1p-24,           // halfway between two floats: ties to even
                          1.0 + 3 * 0x1p-24,
                          double(FLT_MAX),
                          double(FLT_MAX) * 1.0000001,
                          -1e39,
                          double(FLT_MIN),
                          double(FLT_TRUE_MIN),
                          double(FLT_TRUE_MIN) * 0.75,
                          1e-300,
                          DBL_MAX,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
constexpr int32_t kCount = int32_t(sizeof(kValues) / sizeof(kValues[0]));

template <class T>
bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Samples [start, start + n) of `to` have the bits of the casts of those of
// `from` (with finiteOnly, a NaN or an infinity gives +0 instead), and the
// one after them is still 99.
template <class From, class To>
void expectCasts(const std::vector<From>& from, const std::vector<To>& to, int32_t start, int32_t n, const char* what,
                 bool finiteOnly = false)
{
    for (int32_t i = 0; i < n; ++i) {
        const From x = from[size_t(start + i)];
        const To expected = finiteOnly && !std::isfinite(x) ? To(0) : static_cast<To>(x);
        ASSERT_TRUE(sameBits(to[size_t(start + i)], expected)) << what << ", length " << n << ", sample " << i;
    }
    EXPECT_EQ(to[size_t(start + n)], To(99)) << what << ", length " << n;
}

} // namespace

// Every length up to past two chunks of the widest form, from an unaligned
// start, at every level the processor runs and through the chosen form:
// each sample narrowed has the bits of its cast; each host sample taken in
// (32-bit widened, 64-bit copied) keeps its value's bits when it is finite
// and becomes +0 when it is a NaN or an infinity; nothing beyond the length
// is written.
TEST(SampleConvert, NarrowAndTakeGiveTheCastsBitsAndZerosForNonFinite)
{
    for (int32_t level = -1; level < kTMBDKLevelCount; ++level) {
        const TMBDKForms* forms = level < 0 ? nullptr : tmbdkFormsAt(TMBDKLevel(level));
        if (level >= 0 && !forms)
            continue;
        SCOPED_TRACE(forms ? forms->name : "chosen");
        const auto narrowOf = forms ? forms->narrowSamples : &tmbdkNarrowSamples;
        const auto widenOf = forms ? forms->takeHostSamples
                                   : static_cast<void (*)(const float*, double*, int32_t)>(&tmbdkTakeHostSamples);
        const auto copyOf = forms ? forms->takeHostDoubles
                                  : static_cast<void (*)(const double*, double*, int32_t)>(&tmbdkTakeHostSamples);
        for (int32_t n = 0; n <= 2 * kCount; ++n) {
            for (int32_t start : {0, 1, 3}) {
                std::vector<double> wide(size_t(start + n + 1));
                for (int32_t i = 0; i < n; ++i)
                    wide[size_t(start + i)] = kValues[(i + start) % kCount];
                std::vector<float> narrow(size_t(start + n + 1), 99.0f);
                narrowOf(wide.data() + start, narrow.data() + start, n);
                expectCasts(wide, narrow, start, n, "narrow");
                std::vector<double> back(size_t(start + n + 1), 99.0);
                widenOf(narrow.data() + start, back.data() + start, n);
                expectCasts(narrow, back, start, n, "take 32-bit", true);
                std::vector<double> copied(size_t(start + n + 1), 99.0);
                copyOf(wide.data() + start, copied.data() + start, n);
                expectCasts(wide, copied, start, n, "take 64-bit", true);
            }
        }
    }
    // A few of the casts' values written out.
    const double in[5] = {1.0 + 0x1p-24, double(FLT_MAX) * 1.0000001, double(FLT_TRUE_MIN) * 0.75, -0.0, 0.5};
    float out[5];
    tmbdkNarrowSamples(in, out, 5);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[2], FLT_TRUE_MIN);
    EXPECT_TRUE(std::signbit(out[3]) && out[3] == 0.0f);
    EXPECT_EQ(out[4], 0.5f);
}
