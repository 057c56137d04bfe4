/*
 * Checks an in-place real FFT of power-of-two sizes against a direct sum, by round trips, with
 * hand-made spectra and from several threads. A test asks for the plan of an order (n = 1 <<
 * order), allocates workBytes(order) bytes and passes both to the transforms, which overwrite the
 * data. Neither direction scales its result, so a forward and an inverse together return the input
 * times n. Random inputs come from fixed seeds, so a failing run can be repeated.
 */
#include "Platform/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using tmb::RealFFT;

namespace {

std::vector<double> randomValues(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

// The packed spectrum by the definition: X[k] = sum x[j] e^(-2 pi i jk / n).
std::vector<double> naivePacked(const std::vector<double>& x)
{
    const int n = int(x.size());
    std::vector<std::complex<double>> bins(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        for (int j = 0; j < n; ++j)
            bins[k] += x[j] * std::polar(1.0, -2.0 * M_PI * double(j) * double(k) / n);
    std::vector<double> packed(n);
    // For real input the bins 0 and n/2 have no imaginary part, so the real part of bin n/2 takes
    // the slot where that of bin 0 would go. With n = 8 the order is re0, re4, re1, im1, re2, im2,
    // re3, im3; with n = 2 the loop below does not run.
    packed[0] = bins[0].real();
    packed[1] = bins[n / 2].real();
    for (int k = 1; k < n / 2; ++k) {
        packed[2 * k] = bins[k].real();
        packed[2 * k + 1] = bins[k].imag();
    }
    return packed;
}

} // namespace

TEST(RealFFT, ForwardMatchesTheDefinitionInPackedLayout)
{
    // Order 1 has only the two real bins. The direct sum grows with n squared, which keeps the
    // largest size here at 512.
    for (int order : {1, 2, 3, 6, 9}) {
        const int n = 1 << order;
        const std::vector<double> x = randomValues(n, 100 + order);
        std::vector<double> data = x;
        std::vector<unsigned char> work(RealFFT::workBytes(order));
        const tmb::RealFFTPlan* plan = RealFFT::getPlan(order);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(RealFFT::sizeOf(plan), n);
        RealFFT::forward(plan, data.data(), work.data());
        const std::vector<double> expected = naivePacked(x);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(data[i], expected[i], 1e-12 * n) << "order " << order << " value " << i;
    }
}

TEST(RealFFT, RoundTripMultipliesBySizeAtAnyAlignment)
{
    for (int order = 1; order <= 14; ++order) {
        const int n = 1 << order;
        const std::vector<double> x = randomValues(n, order);
        // Data and work deliberately off the 16-byte grid.
        std::vector<double> storage(n + 1);
        double* data = storage.data() + 1;
        std::memcpy(data, x.data(), sizeof(double) * n);
        // The 8 extra bytes make room for the shifted start, so the transform still has
        // workBytes(order) bytes behind the pointer it gets.
        std::vector<unsigned char> work(RealFFT::workBytes(order) + 8);
        const tmb::RealFFTPlan* plan = RealFFT::getPlan(order);
        RealFFT::forward(plan, data, work.data() + 8);
        RealFFT::inverse(plan, data, work.data() + 8);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(data[i], x[i] * n, 1e-12 * n) << "order " << order << " value " << i;
    }
}

TEST(RealFFT, DataAlignedOrNotGivesTheSameBits)
{
    // Aligned data is transformed where it lies, other data through the work
    // memory: both run one plan and must agree to the bit, both ways.
    for (int order : {1, 2, 3, 8, 12}) {
        const int n = 1 << order;
        const std::vector<double> x = randomValues(n, 300 + order);
        // The nine spare doubles bound the search for an aligned start: a 64-byte alignment, for
        // example, needs at most seven steps of 8 bytes.
        std::vector<double> storage(n + 8 + 1);
        double* aligned = storage.data();
        while (reinterpret_cast<uintptr_t>(aligned) % RealFFT::kWorkAlignment)
            ++aligned;
        std::vector<double> shifted(n + 1);
        std::memcpy(aligned, x.data(), sizeof(double) * n);
        std::memcpy(shifted.data() + 1, x.data(), sizeof(double) * n);
        std::vector<unsigned char> work(RealFFT::workBytes(order));
        const tmb::RealFFTPlan* plan = RealFFT::getPlan(order);
        ASSERT_NE(plan, nullptr);
        RealFFT::forward(plan, aligned, work.data());
        RealFFT::forward(plan, shifted.data() + 1, work.data());
        // This must stop the test on a difference: the inverse below compares the two paths only
        // if both start from identical bits.
        ASSERT_EQ(std::memcmp(aligned, shifted.data() + 1, sizeof(double) * n), 0) << "forward, order " << order;
        RealFFT::inverse(plan, aligned, work.data());
        RealFFT::inverse(plan, shifted.data() + 1, work.data());
        ASSERT_EQ(std::memcmp(aligned, shifted.data() + 1, sizeof(double) * n), 0) << "inverse, order " << order;
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(aligned[i], x[i] * n, 1e-12 * n) << "order " << order << " value " << i;
    }
}

TEST(RealFFT, InverseOfSingleBinsGivesTheirWaves)
{
    // DC, Nyquist and one complex bin of a size-8 spectrum.
    const int order = 3, n = 8;
    std::vector<unsigned char> work(RealFFT::workBytes(order));
    const tmb::RealFFTPlan* plan = RealFFT::getPlan(order);
    std::vector<double> data = {2.0, 0.0, 0, 0, 0, 0, 0, 0};
    RealFFT::inverse(plan, data.data(), work.data());
    for (double v : data)
        EXPECT_NEAR(v, 2.0, 1e-14);
    data = {0.0, 1.0, 0, 0, 0, 0, 0, 0};
    RealFFT::inverse(plan, data.data(), work.data());
    for (int j = 0; j < n; ++j)
        EXPECT_NEAR(data[j], j % 2 ? -1.0 : 1.0, 1e-14);
    // Bin k sits at 2k and 2k + 1, so slots 4 and 5 hold 0.5 - 0.25i. Its mirror bin 6 is implied,
    // which doubles the real part of the wave: sample 0 is 1.0 and sample 1, a quarter turn on, is
    // 0.5. Bins 0 and n/2 have no mirror and are not doubled.
    data = {0.0, 0.0, 0, 0, 0.5, -0.25, 0, 0};   // bin 2
    RealFFT::inverse(plan, data.data(), work.data());
    for (int j = 0; j < n; ++j) {
        const double a = 2.0 * M_PI * 2 * j / n;
        EXPECT_NEAR(data[j], 2.0 * (0.5 * std::cos(a) + 0.25 * std::sin(a)), 1e-14) << j;
    }
}

TEST(RealFFT, PlansAreMadeOncePerSizeAndSharedAcrossThreads)
{
    EXPECT_EQ(RealFFT::getPlan(0), nullptr);
    EXPECT_EQ(RealFFT::getPlan(RealFFT::kMaxOrder + 1), nullptr);
    EXPECT_EQ(RealFFT::getPlan(-3), nullptr);

    // No other test here asks for this order, so the threads can meet while its plan is still to
    // be made. Each writes only its own slot, read after the joins.
    const int order = 17;
    const tmb::RealFFTPlan* results[8] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&results, t] { results[t] = RealFFT::getPlan(order); });
    for (auto& th : threads)
        th.join();
    // Eight null results would also equal each other, so null is ruled out first.
    ASSERT_NE(results[0], nullptr);
    for (const auto* p : results)
        EXPECT_EQ(p, results[0]);

    // One plan runs on several threads at once, each with its own work memory.
    const int n = 1 << 10;
    const std::vector<double> x = randomValues(n, 7);
    bool ok[4] = {};
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&x, &ok, t] {
            const tmb::RealFFTPlan* plan = RealFFT::getPlan(10);
            std::vector<unsigned char> work(RealFFT::workBytes(10));
            bool good = true;
            for (int round = 0; round < 50; ++round) {
                // The transforms overwrite their data, so each round starts from a fresh copy; x
                // is only read and can be shared.
                std::vector<double> data = x;
                RealFFT::forward(plan, data.data(), work.data());
                RealFFT::inverse(plan, data.data(), work.data());
                for (int i = 0; i < n; ++i)
                    good = good && std::fabs(data[i] - x[i] * n) < 1e-9;
            }
            ok[t] = good;
        });
    for (auto& th : threads)
        th.join();
    for (bool b : ok)
        EXPECT_TRUE(b);
    const int64_t made = RealFFT::plansMade();
    EXPECT_EQ(RealFFT::getPlan(order), results[0]);
    EXPECT_EQ(RealFFT::plansMade(), made);

    // Prepared orders are never planned again.
    EXPECT_TRUE(RealFFT::prepare(1, 15));
    EXPECT_FALSE(RealFFT::prepare(0, 2));
    // Counted after prepare, so plans it had to make itself do not matter, only ones made by the
    // lookups that follow.
    const int64_t prepared = RealFFT::plansMade();
    for (int o = 1; o <= 15; ++o)
        EXPECT_NE(RealFFT::getPlan(o), nullptr);
    EXPECT_EQ(RealFFT::plansMade(), prepared);
    EXPECT_EQ(RealFFT::orderOf(results[0]), order);
}
