#include "Audio/TMBDKDirectFIR.h"

#include "Audio/TMBDKTestSupport.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace tmb;

namespace {

// Convolution written out, with the input held at its first value before it
// started, delayed by D.
double reference(const std::vector<double>& h, const std::vector<double>& x, int32_t D, int64_t t)
{
    long double sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i) {
        const int64_t j = t - D - int64_t(i);
        sum += (long double)h[i] * (j < 0 ? x[0] : x[size_t(j)]);
    }
    return double(sum);
}

// Runs x through the filter in steps of the given sizes (cycled).
std::vector<double> run(TMBDKDirectFIR& fir, const std::vector<double>& x, const std::vector<int32_t>& steps)
{
    std::vector<double> y(x.size(), 12345.0);
    size_t pos = 0;
    for (size_t s = 0; pos < x.size(); ++s) {
        const int32_t n = int32_t(std::min<size_t>(size_t(steps[s % steps.size()]), x.size() - pos));
        fir.run(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    return y;
}

} // namespace

TEST(DirectFIR, EqualsTheConvolutionDelayedWhateverTheSteps)
{
    struct Case {
        int32_t taps, delay;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {
        {54, 128, {512}},          // the short resampler stage
        {1, 0, {1}},               // a plain copy
        {1, 7, {3, 2}},            // a plain delay
        {31, 0, {127, 1, 4096}},   // no delay
        {128, 256, {700, 33}},     // the longest direct impulse, steps beyond one pass
    };
    for (const Case& c : cases) {
        const std::vector<double> h = randomSignal(size_t(c.taps), 10 + uint32_t(c.taps), 0.5);
        const std::vector<double> x = randomSignal(6000, 20 + uint32_t(c.delay));
        TMBDKDirectFIR fir(h.data(), c.taps, c.delay);
        EXPECT_EQ(fir.getTapCount(), c.taps);
        EXPECT_EQ(fir.getDelay(), c.delay);
        const std::vector<double> y = run(fir, x, c.steps);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], reference(h, x, c.delay, int64_t(i)), 1e-13) << c.taps << " taps, sample " << i;
    }
}

TEST(DirectFIR, RestartHoldsTheNextFirstSampleAsThePast)
{
    const std::vector<double> h = randomSignal(20, 3, 0.3);
    double sum = 0.0;
    for (double v : h)
        sum += v;
    TMBDKDirectFIR fir(h.data(), 20, 16);
    run(fir, randomSignal(300, 4), {64});
    fir.restart();
    // A constant after the restart: no transient from the earlier input.
    const std::vector<double> y = run(fir, std::vector<double>(100, 0.25), {10, 90});
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], 0.25 * sum, 1e-14) << i;
}

TEST(DirectFIR, InPlaceAndWithoutAllocation)
{
    const std::vector<double> h = randomSignal(54, 5, 0.5);
    const std::vector<double> x = randomSignal(5000, 6);
    TMBDKDirectFIR a(h.data(), 54, 128), b(h.data(), 54, 128);
    const std::vector<double> expected = run(a, x, {512});
    std::vector<double> buffer = x;
    {
        tmbtest::AllocationCounter counter;
        for (size_t pos = 0; pos < buffer.size(); pos += 512)
            b.run(buffer.data() + pos, buffer.data() + pos, int32_t(std::min<size_t>(512, buffer.size() - pos)));
        EXPECT_EQ(counter.allocations(), 0);
    }
    EXPECT_EQ(buffer, expected);
}

// Every form the processor runs sums each output in the scalar order: the
// same bits, for any number of outputs (the vector main loop and its tail).
TEST(DirectFIR, EveryFormGivesTheScalarBits)
{
    const TMBDKForms* scalar = tmbdkFormsAt(TMBDKLevel::Scalar);
    ASSERT_NE(scalar, nullptr);
    ASSERT_NE(tmbdkFormsAt(TMBDKLevel::SSE2), nullptr);
    EXPECT_GE(int32_t(tmbdkForms().level), int32_t(TMBDKLevel::SSE2));
    const std::vector<double> h = randomSignal(54, 7, 0.5);
    for (const TMBDKForms* forms : everyFormLevel()) {
        for (int32_t frames : {1, 2, 3, 127, 4096}) {
            std::vector<double> x = randomSignal(size_t(frames) + 53, 8 + uint32_t(frames), 1e3);
            x[size_t(frames) / 2] = 1e-300;   // tiny and huge values next to each other
            std::vector<double> want(static_cast<size_t>(frames)), got(static_cast<size_t>(frames), 1.0);
            scalar->firDot(want.data(), x.data(), h.data(), 54, frames);
            forms->firDot(got.data(), x.data(), h.data(), 54, frames);
            for (int32_t j = 0; j < frames; ++j)
                ASSERT_EQ(std::memcmp(&want[size_t(j)], &got[size_t(j)], sizeof(double)), 0)
                    << forms->name << ", " << frames << " outputs, output " << j;
        }
    }
}

// What an interpolator hands on: every second sample zero. The filter takes
// the polyphase path and still gives the bits of the full sum, whatever the
// steps and the phase the zeros start at.
TEST(DirectFIR, ZeroStuffedInputRunsPolyphaseWithTheFullSumsBits)
{
    const TMBDKForms* scalar = tmbdkFormsAt(TMBDKLevel::Scalar);
    struct Case {
        int32_t taps, delay, zeroPhase;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {
        {54, 128, 1, {1024}},            // the interpolator's output: odd samples zero
        {54, 128, 0, {127, 3, 1}},       // zeros first, steps of odd lengths
        {53, 7, 1, {2, 4096}},           // an odd tap count
        {2, 0, 0, {5}},
    };
    for (const Case& c : cases) {
        const std::vector<double> h = randomSignal(size_t(c.taps), 30 + uint32_t(c.taps), 0.5);
        std::vector<double> x = randomSignal(9000, 31);
        for (size_t i = size_t(c.zeroPhase); i < x.size(); i += 2)
            x[i] = 0.0;
        const int32_t keep = c.taps - 1 + c.delay;
        std::vector<double> padded(size_t(keep), x[0]);
        padded.insert(padded.end(), x.begin(), x.end());
        std::vector<double> reversed(h.rbegin(), h.rend()), expected(x.size());
        scalar->firDot(expected.data(), padded.data(), reversed.data(), c.taps, int32_t(x.size()));

        for (const TMBDKForms* forms : everyFormLevel()) {
            TMBDKDirectFIR fir(h.data(), c.taps, c.delay, *forms);
            const std::vector<double> y = run(fir, x, c.steps);
            EXPECT_GT(fir.getPolyphasePasses(), 0) << forms->name;
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_EQ(std::memcmp(&y[i], &expected[i], sizeof(double)), 0)
                    << forms->name << ", " << c.taps << " taps, sample " << i;
        }
    }
}

// A zero-stuffed input with one sample of the zero phase set: the passes
// that hold it take the full sum, however small the sample (the smallest
// denormal, met by taps of 1, shows in the output); negative zeros still
// count as zeros and give the full sum's bits.
TEST(DirectFIR, ASetSampleInTheZeroPhaseIsSeenWhateverItsSize)
{
    const TMBDKForms* scalar = tmbdkFormsAt(TMBDKLevel::Scalar);
    constexpr int32_t kTaps = 54, kDelay = 128;
    struct Case {
        const char* what;
        int32_t at;          // the set sample
        double set;          // its value
        bool noise;          // the even samples carry noise, else zeros
        double oddZero;      // what the other odd samples hold
    };
    // A lone sample in silence, at either parity: whichever phase the
    // filter takes for zeros, it must see the sample.
    const Case cases[] = {
        {"a full-scale sample", 2001, 0.75, true, 0.0},
        {"the smallest denormal, odd", 2001, 4.9406564584124654e-324, false, 0.0},
        {"the smallest denormal, even", 2000, 4.9406564584124654e-324, false, 0.0},
        {"negative zeros around a sample", 2001, -0.25, true, -0.0},
    };
    const std::vector<double> ones(kTaps, 1.0), noisyTaps = randomSignal(kTaps, 41, 0.5);
    for (const Case& c : cases) {
        std::vector<double> x = c.noise ? randomSignal(6000, 42) : std::vector<double>(6000, 0.0);
        for (size_t i = 1; i < x.size(); i += 2)
            x[i] = c.oddZero;
        x[size_t(c.at)] = c.set;
        const std::vector<double>& h = c.noise ? noisyTaps : ones;
        const int32_t keep = kTaps - 1 + kDelay;
        std::vector<double> padded(size_t(keep), x[0]);
        padded.insert(padded.end(), x.begin(), x.end());
        std::vector<double> reversed(h.rbegin(), h.rend()), expected(x.size());
        scalar->firDot(expected.data(), padded.data(), reversed.data(), kTaps, int32_t(x.size()));
        if (!c.noise) {
            // The set sample, delayed, under every tap.
            for (int32_t t = 0; t < int32_t(x.size()); ++t)
                ASSERT_EQ(expected[size_t(t)], t >= c.at + kDelay && t < c.at + kDelay + kTaps ? c.set : 0.0);
        }
        for (const TMBDKForms* forms : everyFormLevel()) {
            TMBDKDirectFIR fir(h.data(), kTaps, kDelay, *forms);
            const std::vector<double> y = run(fir, x, {127, 3, 512});
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_EQ(std::memcmp(&y[i], &expected[i], sizeof(double)), 0)
                    << c.what << ", " << forms->name << ", sample " << i;
        }
    }
}

// The split form (the window as its even and odd samples) gives, at every
// form level, the scalar full sum's bits at every second position: odd and
// even tap counts, and output counts through the vector loop and its tails.
TEST(DirectFIR, SplitFormGivesTheFullSumsBitsAtEverySecondPosition)
{
    const TMBDKForms* scalar = tmbdkFormsAt(TMBDKLevel::Scalar);
    for (int32_t taps : {1, 2, 53, 54}) {
        const std::vector<double> h = randomSignal(size_t(taps), 50 + uint32_t(taps), 0.5);
        for (const TMBDKForms* forms : everyFormLevel()) {
            for (int32_t frames : {1, 2, 3, 127, 4096}) {
                std::vector<double> x = randomSignal(size_t(2 * frames + taps), 51 + uint32_t(frames), 1e3);
                x[size_t(frames)] = 1e-300;
                std::vector<double> full(size_t(2 * frames));
                scalar->firDot(full.data(), x.data(), h.data(), taps, 2 * frames - 1);
                std::vector<double> even, odd;
                for (size_t i = 0; i < x.size(); ++i)
                    (i % 2 ? odd : even).push_back(x[i]);
                std::vector<double> got(size_t(frames), 1.0);
                forms->firDotSplit(got.data(), even.data(), odd.data(), h.data(), taps, frames);
                for (int32_t m = 0; m < frames; ++m)
                    ASSERT_EQ(std::memcmp(&got[size_t(m)], &full[size_t(2 * m)], sizeof(double)), 0)
                        << forms->name << ", " << taps << " taps, " << frames << " outputs, output " << m;
            }
        }
    }
}

// Told that its reader keeps every second output (a decimator), the filter
// computes those alone, with the full filter's bits, and writes 0 between
// them, whatever the steps, the phase it is told and when; a restart or a
// phase below 0 brings every output back.
TEST(DirectFIR, KeptOutputsAloneHaveTheFullFiltersBits)
{
    struct Case {
        int32_t taps, delay;
        std::vector<int32_t> steps;
        int64_t toldAt;    // the sample before which the phase is told
        int32_t phase;
    };
    const Case cases[] = {
        {54, 128, {512}, 1024, 0},          // the resampler's short stage, block-aligned
        {54, 128, {301, 1, 37}, 339, 1},    // odd steps, odd start, odd phase
        {53, 7, {2, 4096}, 2, 0},           // odd tap count
        {1, 0, {3}, 9, 1},                  // a plain copy
        {128, 256, {700, 33}, 733, 0},      // beyond one pass
    };
    for (const Case& c : cases) {
        const std::vector<double> h = randomSignal(size_t(c.taps), 60 + uint32_t(c.taps), 0.5);
        const std::vector<double> x = randomSignal(9000, 61 + uint32_t(c.delay));
        for (const TMBDKForms* forms : everyFormLevel()) {
            TMBDKDirectFIR full(h.data(), c.taps, c.delay, *forms), half(h.data(), c.taps, c.delay, *forms);
            std::vector<double> want(x.size()), got(x.size(), 12345.0);
            full.run(x.data(), want.data(), int32_t(x.size()));
            size_t pos = 0;
            for (size_t s = 0; pos < x.size(); ++s) {
                if (int64_t(pos) == c.toldAt) {
                    half.keepEverySecond(c.phase);
                    EXPECT_EQ(half.getKeptPhase(), c.phase);
                }
                const int32_t n = int32_t(std::min<size_t>(size_t(c.steps[s % c.steps.size()]), x.size() - pos));
                half.run(x.data() + pos, got.data() + pos, n);
                pos += size_t(n);
            }
            ASSERT_GT(half.getHalfPasses(), 0) << forms->name << " never told at " << c.toldAt;
            for (size_t i = 0; i < x.size(); ++i) {
                const bool kept = int64_t(i) < c.toldAt || ((int64_t(i) - c.toldAt) & 1) == c.phase;
                if (kept) {
                    ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0)
                        << forms->name << ", " << c.taps << " taps, sample " << i;
                } else {
                    ASSERT_EQ(got[i], 0.0) << forms->name << ", " << c.taps << " taps, sample " << i;
                }
            }
        }
    }
    // Told otherwise, restarted: every output again.
    const std::vector<double> h = randomSignal(54, 70, 0.5);
    const std::vector<double> x = randomSignal(2000, 71);
    for (bool restart : {false, true}) {
        TMBDKDirectFIR full(h.data(), 54, 128), half(h.data(), 54, 128);
        std::vector<double> want(x.size()), got(x.size());
        half.keepEverySecond(1);
        half.run(x.data(), got.data(), 1000);
        if (restart) {
            half.restart();
            full.run(x.data(), want.data(), 1000);
            full.restart();
        } else {
            half.keepEverySecond(-1);
            full.run(x.data(), want.data(), 1000);
        }
        EXPECT_EQ(half.getKeptPhase(), -1);
        full.run(x.data() + 1000, want.data() + 1000, 1000);
        half.run(x.data() + 1000, got.data() + 1000, 1000);
        EXPECT_TRUE(std::equal(got.begin() + 1000, got.end(), want.begin() + 1000)) << restart;
    }
}

// The input switches between what an interpolator hands on (either phase
// zero), plain noise and a decimating reader, in steps that cross the
// passes and the points where the kept past moves back in the filter's
// arrays at every offset; a restart comes in the middle. Every output read
// has the full sum's bits at every form level; one not read is 0, or the
// full sum where a zero-stuffed input ran polyphase.
TEST(DirectFIR, SwitchingBetweenPolyphaseSplitAndFullSumsKeepsTheBits)
{
    const TMBDKForms* scalar = tmbdkFormsAt(TMBDKLevel::Scalar);
    struct Segment {
        int32_t length;
        int32_t zeroPhase;   // stream parity of the zeros, -1: noise
        int32_t kept;        // phase told to the filter at its start (-1: all)
    };
    const Segment segments[] = {
        {3000, 1, -1}, {1777, -1, -1}, {2500, 0, -1}, {999, -1, 0}, {3001, 1, 1}, {1500, -1, 1}, {2222, 0, -1},
    };
    const int64_t restartAt = 3000 + 1777 + 2500;
    for (int32_t taps : {54, 53, 2}) {
        const int32_t delay = taps == 2 ? 0 : 128;
        const std::vector<double> h = randomSignal(size_t(taps), 80 + uint32_t(taps), 0.5);
        std::vector<double> x;
        for (const Segment& g : segments) {
            std::vector<double> part = randomSignal(size_t(g.length), 81 + uint32_t(x.size()));
            for (size_t i = 0; g.zeroPhase >= 0 && i < part.size(); ++i)
                if (int32_t((x.size() + i) & 1) == g.zeroPhase)
                    part[i] = 0.0;
            x.insert(x.end(), part.begin(), part.end());
        }
        // The full sums, the past held at the first sample of each run.
        std::vector<double> reversed(h.rbegin(), h.rend()), expected(x.size());
        const int32_t keep = taps - 1 + delay;
        for (int64_t start : {int64_t(0), restartAt}) {
            const int64_t end = start == 0 ? restartAt : int64_t(x.size());
            std::vector<double> padded(size_t(keep), x[size_t(start)]);
            padded.insert(padded.end(), x.begin() + start, x.begin() + end);
            scalar->firDot(expected.data() + start, padded.data(), reversed.data(), taps, int32_t(end - start));
        }
        const std::vector<int32_t> steps = {1, 333, 2, 4096, 77, 511, 3};
        for (const TMBDKForms* forms : everyFormLevel()) {
            TMBDKDirectFIR fir(h.data(), taps, delay, *forms);
            std::vector<double> y(x.size(), 12345.0);
            std::vector<int32_t> keptFrom(x.size(), -1);   // stream parity read from each sample, -1: all
            int64_t pos = 0, segmentEnd = 0;
            size_t step = 0, segment = 0;
            int32_t parity = -1;
            while (pos < int64_t(x.size())) {
                if (pos == segmentEnd) {
                    const Segment& g = segments[segment++];
                    fir.keepEverySecond(g.kept);
                    parity = g.kept < 0 ? -1 : int32_t((pos + g.kept) & 1);
                    segmentEnd += g.length;
                }
                if (pos == restartAt) {
                    fir.restart();
                    parity = -1;
                }
                int64_t n = std::min<int64_t>(steps[step++ % steps.size()], segmentEnd - pos);
                if (pos < restartAt)
                    n = std::min(n, restartAt - pos);
                fir.run(x.data() + pos, y.data() + pos, int32_t(n));
                std::fill(keptFrom.begin() + pos, keptFrom.begin() + pos + n, parity);
                pos += n;
            }
            EXPECT_GT(fir.getPolyphasePasses(), 0) << forms->name;
            EXPECT_GT(fir.getHalfPasses(), 0) << forms->name;
            for (size_t i = 0; i < x.size(); ++i) {
                if (keptFrom[i] >= 0 && int32_t(i & 1) != keptFrom[i] && y[i] == 0.0)
                    continue;
                ASSERT_EQ(std::memcmp(&y[i], &expected[i], sizeof(double)), 0)
                    << forms->name << ", " << taps << " taps, sample " << i;
            }
        }
    }
}

// Splitting a stream into its even and odd samples and joining them back,
// at every form level, through the vector chunks and the pairs left over:
// each value where it belongs, and the or of each parity's bits, so that a
// parity of zeros and negative zeros only is told from one holding the
// smallest denormal.
TEST(DirectFIR, SplitAndJoinedPairsAtEveryFormLevel)
{
    for (const TMBDKForms* forms : everyFormLevel()) {
        for (int32_t pairs : {0, 1, 2, 3, 127, 4096}) {
            std::vector<double> x = randomSignal(size_t(2 * pairs), 90 + uint32_t(pairs));
            std::vector<double> even(size_t(pairs) + 1, 7.0), odd(size_t(pairs) + 1, 7.0);
            uint64_t bits[2] = {0, 0};
            forms->splitPairs(x.data(), even.data(), odd.data(), pairs, bits);
            uint64_t want[2] = {0, 0};
            for (int32_t i = 0; i < 2 * pairs; ++i) {
                uint64_t b;
                std::memcpy(&b, &x[size_t(i)], sizeof b);
                want[i & 1] |= b;
                ASSERT_EQ((i & 1 ? odd : even)[size_t(i / 2)], x[size_t(i)]) << forms->name << ", " << pairs;
            }
            EXPECT_EQ(even.back(), 7.0);
            EXPECT_EQ(odd.back(), 7.0);
            EXPECT_EQ(bits[0], want[0]) << forms->name << ", " << pairs;
            EXPECT_EQ(bits[1], want[1]) << forms->name << ", " << pairs;
            std::vector<double> joined(size_t(2 * pairs) + 1, 7.0);
            forms->joinPairs(joined.data(), even.data(), odd.data(), pairs);
            EXPECT_TRUE(std::equal(x.begin(), x.end(), joined.begin())) << forms->name << ", " << pairs;
            EXPECT_EQ(joined.back(), 7.0);
        }
        // Zeros of either sign on the even side, the smallest denormal at
        // the last odd sample: only the odd side has bits beyond the sign.
        for (int32_t pairs : {1, 3, 127}) {
            std::vector<double> x(size_t(2 * pairs), 0.0);
            for (size_t i = 0; i < x.size(); i += 4)
                x[i] = -0.0;
            x.back() = 4.9406564584124654e-324;
            std::vector<double> even(static_cast<size_t>(pairs)), odd(static_cast<size_t>(pairs));
            uint64_t bits[2] = {0, 0};
            forms->splitPairs(x.data(), even.data(), odd.data(), pairs, bits);
            EXPECT_EQ(bits[0] << 1, 0u) << forms->name << ", " << pairs;
            EXPECT_EQ(bits[1], 1u) << forms->name << ", " << pairs;
        }
    }
}
