/*
 * Tests CTMBDKConvolver, which splits an impulse into partitions of growing block length and
 * returns the convolution delayed by the first block length M. The fixture's runSteps feeds a
 * signal through two reused buffers in uneven steps, and the result is compared with direct(), a
 * plain sum that serves as the reference. Other tests cover the partition plan, chunked impulses,
 * running without allocation, a context that is out of slots, and bit equality between the form
 * levels of the spectrum products. The impulse is read during construction, so its buffer has to
 * be held until then but not while running.
 */
#include "Audio/CTMBDKConvolver.h"

#include "Audio/CTMBDKRealDFTWorkspace.h"
#include "Audio/TMBDKTestSupport.h"
#include "AllocationCounter.h"
#include "Core/Memory.h"
#include "Platform/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace tmb;

namespace {

using Plan = std::vector<std::pair<int32_t, int32_t>>;   // (block length, count)

// Runs the search and turns its levels into block lengths. Level 0 is 32 samples, so level 4 gives
// 1 << 9 = 512, and blocks shorter than 32 have negative levels: -5 gives 1. A search that finds
// no plan returns 0 entries and so an empty Plan.
Plan planOf(int32_t M, int32_t taps)
{
    CTMBDKConvolver::PlanEntry entries[CTMBDKConvolver::kMaxPartitions];
    const int32_t n = CTMBDKConvolver::searchPlan(M, taps, entries);
    Plan plan;
    for (int32_t i = 0; i < n; ++i)
        plan.push_back({1 << (entries[i].level + 5), entries[i].blocks});
    return plan;
}

class Convolver : public TMBDKFixture {
protected:
    // The upper limit for a step size in the tests: in and out hold this many samples, and
    // runSteps copies a step without checking it against them.
    static constexpr int32_t kMaxStep = 4096;

    TMBDKBufferHandle in = kTMBDKNoBuffer;
    TMBDKBufferHandle out = kTMBDKNoBuffer;

    void SetUp() override
    {
        in = acquire(kMaxStep * 8);
        out = acquire(kMaxStep * 8);
    }

    // The impulse in one buffer of this context (the caller releases it).
    TMBDKBufferHandle taps(const std::vector<double>& h) { return buffer(h); }
    // An impulse of one chunk.
    static TMBDKConvImpulse impulseOf(const TMBDKConvImpulseChunk& chunk)
    {
        // The impulse keeps the address of the chunk, not a copy, so the chunk must outlive the
        // use of the impulse; passing a temporary would leave a dangling pointer.
        TMBDKConvImpulse impulse;
        impulse.totalLength = chunk.count;
        impulse.chunks = &chunk;
        impulse.chunkCount = 1;
        return impulse;
    }

    // Runs the convolver over x in steps cycling through `steps`.
    // Runs x through in steps of the given sizes (cycled), handing each
    // step's output to take(output, n).
    template <class Take>
    void runSteps(CTMBDKConvolver& conv, const std::vector<double>& x, const std::vector<int32_t>& steps, Take take)
    {
        size_t pos = 0;
        for (size_t s = 0; pos < x.size(); ++s) {
            // The last step is cut to what remains. With 6000 samples and steps 512, 100, 7, 1000,
            // 33, three rounds take 4956; then 512, 100 and 7 leave 425, so the 1000 becomes 425.
            const int32_t n = int32_t(std::min<size_t>(steps[s % steps.size()], x.size() - pos));
            std::memcpy(ctx->bufferData(in), x.data() + pos, n * sizeof(double));
            // Filled with a value the signals do not come near, so that a run which leaves samples
            // unwritten, or adds to the old output, shows up in the comparison.
            std::fill_n(ctx->bufferData(out), n, 12345.0);
            conv.run(in, out, n);
            // The pointer is good for this call only as far as its contents go: the next step
            // overwrites the same buffer, so take has to copy what it wants to keep.
            take(ctx->bufferData(out), n);
            pos += n;
        }
    }
    // Collects the output of the steps in one vector. The vector grows on the way, so the
    // allocation test calls runSteps directly instead.
    std::vector<double> run(CTMBDKConvolver& conv, const std::vector<double>& x, const std::vector<int32_t>& steps)
    {
        std::vector<double> y;
        runSteps(conv, x, steps, [&](const double* o, int32_t n) { y.insert(y.end(), o, o + n); });
        return y;
    }
};

// Direct convolution with the input held at its first value before it
// started, delayed by M.
double direct(const std::vector<double>& h, const std::vector<double>& x, int32_t M, int64_t t)
{
    double sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i) {
        // With M = 256 and the first tap, outputs 0 to 256 use x[0] and output 257 uses x[1]. The
        // cost is one pass over the taps per output sample, which is why long cases check only
        // some samples.
        const int64_t j = t - M - int64_t(i);
        sum += h[i] * (j < 0 ? x[0] : x[size_t(j)]);
    }
    return sum;
}

// The same bits, or NaN on both sides (which NaN a sum of NaNs gives
// depends on the operand order a form uses).
bool sameValue(double a, double b)
{
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The total over indexes 0 to 254, taken before and after a run to see whether the pool grew.
uint64_t poolChunks()
{
    uint64_t n = 0;
    for (int c = 0; c < 255; ++c)
        n += memPoolChunkCount(c);
    return n;
}

} // namespace

TEST(ConvolverPlan, CostSearchFindsTheDocumentedPlans)
{
    struct Case {
        int32_t M, taps;
        Plan plan;
    };
    // For M = 512 and 10000 taps: three blocks of 512 cover 1536 taps, three of 2048 bring that to
    // 7680, and one of 8192 reaches 15872. A plan may cover more taps than there are, never fewer;
    // input it cannot serve gives an empty plan.
    const Case cases[] = {
        {512, 2024, {{512, 4}}},
        {512, 10000, {{512, 3}, {2048, 3}, {8192, 1}}},
        {4096, 50000, {{4096, 1}, {8192, 6}}},
        {4096, 2024, {{4096, 1}}},
        {16384, 40000, {{16384, 3}}},   // the top level alone
        {512, 1, {{512, 1}}},
        {512, 0, {}},                   // no taps
        {32768, 100, {}},               // beyond the cost table
        {500, 100, {}},                 // not a power of two
        {0, 100, {}},
        {-64, 100, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planOf(c.M, c.taps), c.plan) << c.M << " " << c.taps;

    // Below 32 samples the short blocks are priced like 32-sample blocks;
    // each later partition's block equals the taps before it plus M.
    for (int32_t M : {1, 4, 16}) {
        const Plan plan = planOf(M, 3000);
        ASSERT_FALSE(plan.empty());
        EXPECT_EQ(plan[0].first, M);
        int32_t before = 0;
        for (const auto& [block, count] : plan) {
            // A block of B samples delivers its result B samples late. Taps that start at offset
            // before are due M + before samples late, so only a block of that length fits without
            // extra delay.
            EXPECT_EQ(block, before + M);
            before += block * count;
        }
        EXPECT_GE(before, 3000);
    }
}

TEST_F(Convolver, EqualsDirectConvolutionDelayedByTheBlockLength)
{
    struct Case {
        int32_t M, taps;
        std::vector<int32_t> steps;
        int32_t length;
        int32_t stride;   // reference samples checked
    };
    // The stride keeps the reference affordable: 75000 samples at stride 97 are 774 checks of
    // 50000 products each. Many step sizes are no divisor of M, so block boundaries fall inside
    // steps.
    const Case cases[] = {
        {512, 2024, {512, 100, 7, 1000, 33}, 6000, 1},
        {512, 10000, {3000, 1, 511, 2049}, 30000, 5},   // steps across several boundaries
        {4096, 50000, {4096, 512, 333}, 75000, 97},
        {32, 300, {31, 1, 64, 5}, 2000, 1},
        {1, 40, {1, 3, 17}, 400, 1},
        {16, 700, {16, 9, 100}, 3000, 1},
    };
    for (const Case& c : cases) {
        const std::vector<double> h = randomSignal(c.taps, 100 + c.taps, 0.5);
        const std::vector<double> x = randomSignal(c.length, 200 + c.M, 1.0);
        TMBDKBufferHandle t = taps(h);
        const TMBDKConvImpulseChunk chunk = {ctx.get(), t, c.taps};
        const TMBDKConvImpulse impulse = impulseOf(chunk);
        CTMBDKConvolver conv(ctx.get(), c.M, impulse);
        ctx->releaseBuffer(t);   // read during construction only
        ASSERT_GT(conv.getPartitionCount(), 0);
        const std::vector<double> y = run(conv, x, c.steps);

        // The sum of the absolute taps bounds the output for input within 1 in magnitude, so the
        // tolerance grows with the size the rounding errors can have.
        double scale = 0.0;
        for (double v : h)
            scale += std::fabs(v);
        for (int64_t i = 0; i < c.length; i += c.stride)
            ASSERT_NEAR(y[i], direct(h, x, c.M, i), 1e-12 * scale) << c.M << " " << c.taps << " sample " << i;
    }
}

TEST_F(Convolver, SingleTapDelaysTheInput)
{
    TMBDKBufferHandle t = taps({1.0});
    const TMBDKConvImpulseChunk chunk = {ctx.get(), t, 1};
    TMBDKConvImpulse impulse;
    impulse.totalLength = 1;
    impulse.chunks = &chunk;
    impulse.chunkCount = 1;
    CTMBDKConvolver conv(ctx.get(), 256, impulse);
    const std::vector<double> x = randomSignal(3000, 8);
    const std::vector<double> y = run(conv, x, {200});
    // A single tap of 1.0 leaves just the delay: samples 0 to 255 repeat the first input value,
    // and sample 256 is the true x[0].
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], x[i < 256 ? 0 : i - 256], 1e-15) << i;
    ctx->releaseBuffer(t);
}

TEST_F(Convolver, ConstantInputPassesWithoutTransient)
{
    const std::vector<double> h = randomSignal(5000, 3, 0.1);
    double dc = 0.0;
    for (double v : h)
        dc += v;
    TMBDKBufferHandle t = taps(h);
    const TMBDKConvImpulseChunk chunk = {ctx.get(), t, 5000};
    TMBDKConvImpulse impulse;
    impulse.totalLength = 5000;
    impulse.chunks = &chunk;
    impulse.chunkCount = 1;
    CTMBDKConvolver conv(ctx.get(), 128, impulse);
    // More than one partition is needed here, so that the later, longer blocks are also shown to
    // start from the held input value.
    ASSERT_GT(conv.getPartitionCount(), 1);
    const std::vector<double> y = run(conv, std::vector<double>(20000, -0.7), {128, 77});
    // Input before the start counts as equal to the first sample, so the output has its final
    // value, -0.7 times the sum of the taps, from sample 0 on. A history of zeros would give a
    // ramp as long as the impulse.
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], -0.7 * dc, 1e-12) << i;
    ctx->releaseBuffer(t);
}

TEST_F(Convolver, ImpulseInChunksAndFromAnotherContextGivesTheSameOutput)
{
    const std::vector<double> h = randomSignal(1500, 6);
    const std::vector<double> x = randomSignal(5000, 7);
    TMBDKBufferHandle whole = taps(h);
    const TMBDKConvImpulseChunk one = {ctx.get(), whole, 1500};
    TMBDKConvImpulse single;
    single.totalLength = 1500;
    single.chunks = &one;
    single.chunkCount = 1;
    CTMBDKConvolver reference(ctx.get(), 64, single);
    const std::vector<double> expected = run(reference, x, {64, 100});

    // 1000 taps here, 500 in another context, and a total of 1400: the rest
    // of the chunks is not used.
    CTMBDKContext other;
    TMBDKBufferHandle first = taps(std::vector<double>(h.begin(), h.begin() + 1000));
    TMBDKBufferHandle second = kTMBDKNoBuffer;
    CError* err = other.acquireBuffer(500 * 8, second);
    ASSERT_EQ(err, nullptr);
    std::memcpy(other.bufferData(second), h.data() + 1000, 500 * 8);
    const TMBDKConvImpulseChunk chunks[] = {{ctx.get(), first, 1000}, {&other, second, 500}};
    TMBDKConvImpulse split;
    split.totalLength = 1400;
    split.chunks = chunks;
    split.chunkCount = 2;
    CTMBDKConvolver conv(ctx.get(), 64, split);
    // The total of 1400 takes all 1000 taps of the first chunk and 400 of the 500 in the second.
    const std::vector<double> cut(h.begin(), h.begin() + 1400);
    const std::vector<double> y = run(conv, x, {64, 100});
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], direct(cut, x, 64, int64_t(i)), 1e-12 * 1400) << i;

    // With all 1500 taps the outputs are the same bits.
    TMBDKConvImpulse full = split;
    // The copy points to the same two chunks; only the total changes, to 1000 + 500.
    full.totalLength = 1500;
    CTMBDKConvolver conv2(ctx.get(), 64, full);
    EXPECT_EQ(run(conv2, x, {64, 100}), expected);

    // Taps missing from the chunks are zeros.
    TMBDKConvImpulse longer = single;
    // The chunk still supplies 1500 taps. The longer total may lead to another plan with other
    // rounding, so this result is compared with a tolerance and not bit for bit.
    longer.totalLength = 3000;
    CTMBDKConvolver conv3(ctx.get(), 64, longer);
    const std::vector<double> y3 = run(conv3, x, {64, 100});
    for (size_t i = 0; i < y3.size(); ++i)
        ASSERT_NEAR(y3[i], expected[i], 1e-12 * 1500) << i;
    ctx->releaseBuffer(whole);
    ctx->releaseBuffer(first);
    other.releaseBuffer(second);
}

TEST_F(Convolver, StagesDrivenOneByOneEqualARun)
{
    const std::vector<double> h = randomSignal(3000, 12);
    const std::vector<double> x = randomSignal(4000, 13);
    TMBDKBufferHandle t = taps(h);
    const TMBDKConvImpulseChunk chunk = {ctx.get(), t, 3000};
    TMBDKConvImpulse impulse;
    impulse.totalLength = 3000;
    impulse.chunks = &chunk;
    impulse.chunkCount = 1;
    CTMBDKConvolver a(ctx.get(), 64, impulse);
    CTMBDKConvolver b(ctx.get(), 64, impulse);
    ASSERT_GT(a.getPartitionCount(), 1);
    const std::vector<double> expected = run(a, x, {300});
    std::vector<double> y;
    for (size_t pos = 0; pos < x.size(); pos += 300) {
        const int32_t n = int32_t(std::min<size_t>(300, x.size() - pos));
        std::memcpy(ctx->bufferData(in), x.data() + pos, n * 8);
        // The direct stage runs for all partitions before the first submitPartitions call, and the
        // two loops must stay apart in this order to match what run() is expected to give.
        for (int32_t i = 0; i < b.getPartitionCount(); ++i)
            b.submitDirect(i, in);
        EXPECT_FALSE(b.getPartition(0)->isNew());
        // The output buffer is not refilled in this test and still holds the previous step, so the
        // exact match below also shows that the stages replace old output.
        for (int32_t i = 0; i < b.getPartitionCount(); ++i)
            b.submitPartitions(i, in, out, n);
        y.insert(y.end(), ctx->bufferData(out), ctx->bufferData(out) + n);
    }
    // Exact equality, since both convolvers have the same plan and get the same steps.
    EXPECT_EQ(y, expected);
    ctx->releaseBuffer(t);
}

TEST_F(Convolver, WithoutPartitionsTheOutputIsSilent)
{
    TMBDKConvImpulse empty;
    CTMBDKConvolver none(ctx.get(), 512, empty);
    EXPECT_EQ(none.getPartitionCount(), 0);
    // An impulse without taps is a valid case, not an error.
    EXPECT_EQ(none.takeError(), nullptr);
    // runSteps fills the output with 12345.0 beforehand, so the zeros must have been written by
    // the convolver.
    for (double v : run(none, randomSignal(700, 1), {512}))
        ASSERT_EQ(v, 0.0);
}

TEST_F(Convolver, RunningAllocatesNothingAndTeardownReturnsEverything)
{
    const std::vector<double> h = randomSignal(10000, 21);
    TMBDKBufferHandle t = taps(h);
    const TMBDKConvImpulseChunk chunk = {ctx.get(), t, 10000};
    TMBDKConvImpulse impulse;
    impulse.totalLength = 10000;
    impulse.chunks = &chunk;
    impulse.chunkCount = 1;
    // Taken with in, out and the taps already held, so the later difference is due to the
    // convolver and its plans.
    const int32_t slotsBefore = ctx->slotsInUse();
    const std::vector<double> x = randomSignal(40000, 22);
    {
        CTMBDKConvolver conv(ctx.get(), 512, impulse);
        // The plan for 512 and 10000 taps, with blocks of 512, 2048 and 8192; the plan orders
        // checked further down depend on it.
        ASSERT_EQ(conv.getPartitionCount(), 3);
        std::vector<int32_t> made;
        for (int32_t i = 0; i < conv.getPartitionCount(); ++i)
            made.push_back(conv.getPartition(i)->getNodesMade());
        // The counters are read after construction, which may allocate; from here on they must
        // stand still.
        const int64_t allocations = ctx->allocationCount();
        const uint64_t chunks = poolChunks();
        const int64_t plans = RealFFT::plansMade();
        const int32_t slots = ctx->slotsInUse();
        // Built before the counter starts, because the vector allocates.
        const std::vector<int32_t> steps = {512, 1000, 37};

        {
            tmbtest::AllocationCounter counter;
            // The empty callback keeps the test's own storage out of the count.
            runSteps(conv, x, steps, [](const double*, int32_t) {});
            EXPECT_EQ(counter.allocations(), 0);
            EXPECT_EQ(counter.frees(), 0);
        }

        EXPECT_EQ(ctx->allocationCount(), allocations);
        EXPECT_EQ(poolChunks(), chunks);
        EXPECT_EQ(RealFFT::plansMade(), plans);
        EXPECT_EQ(ctx->slotsInUse(), slots);
        for (int32_t i = 0; i < conv.getPartitionCount(); ++i)
            EXPECT_EQ(conv.getPartition(i)->getNodesMade(), made[i]) << i;
    }
    // The plans stay with the workspace (two buffers each); everything else
    // is back.
    CTMBDKRealDFTWorkspace* ws = ctx->getRealDFTWorkspace();
    // Each transform is twice its block: 2 * 512 = 2^10, 2 * 2048 = 2^12 and 2 * 8192 = 2^14.
    // Another block plan needs other orders here.
    const int32_t plansHeld = ws->freePlanCount(10) + ws->freePlanCount(12) + ws->freePlanCount(14);
    EXPECT_EQ(plansHeld, 3);
    // Three plans with two buffers each leave six more slots in use than before the convolver
    // existed.
    EXPECT_EQ(ctx->slotsInUse(), slotsBefore + 2 * plansHeld);

    // A new convolver of the same shape takes those plans.
    const int64_t plans = RealFFT::plansMade();
    CTMBDKConvolver again(ctx.get(), 512, impulse);
    // All three plans were taken from the workspace, so none is free and none had to be made.
    EXPECT_EQ(ws->freePlanCount(10) + ws->freePlanCount(12) + ws->freePlanCount(14), 0);
    EXPECT_EQ(RealFFT::plansMade(), plans);
    ctx->releaseBuffer(t);
}

TEST_F(Convolver, ExhaustedContextGivesAnErrorAndNoPartitions)
{
    const std::vector<double> h = randomSignal(5000, 2);
    TMBDKBufferHandle t = taps(h);
    const TMBDKConvImpulseChunk chunk = {ctx.get(), t, 5000};
    TMBDKConvImpulse impulse;
    impulse.totalLength = 5000;
    impulse.chunks = &chunk;
    impulse.chunkCount = 1;
    // Leave 10 slots free.
    std::vector<TMBDKBufferHandle> held;
    // Small buffers fill the context until 10 slots are left, too few for the partitions, so
    // construction fails partway.
    while (ctx->slotsInUse() < kTMBDKSlotCount - 10)
        held.push_back(acquire(8));
    const int32_t slots = ctx->slotsInUse();
    {
        CTMBDKConvolver conv(ctx.get(), 32, impulse);
        // The partitions made before the failure are dropped as well; a partly built convolver
        // would give a wrong sum.
        EXPECT_EQ(conv.getPartitionCount(), 0);
        // The caller owns the error it takes and has to destroy it.
        CError* err = conv.takeError();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->getLine(0).toUtf8(), "All 4000 buffer slots of the DSP context are in use.");
        EXPECT_EQ(err->getLine(err->getLineCount() - 1).toUtf8(), "/libtmb/Sources/Audio/CTMBDKConvolver( 118 )");
        err->destroyAndDelete();
        for (double v : run(conv, randomSignal(100, 1), {100}))
            ASSERT_EQ(v, 0.0);
    }
    // Plans finished before the failure stay in the workspace, and how many there are depends on
    // where it happened. Orders 1 to 15 cover blocks from 1 to 16384 samples.
    const int32_t plansHeld = [&] {
        int32_t n = 0;
        for (int32_t o = 1; o <= 15; ++o)
            n += ctx->getRealDFTWorkspace()->freePlanCount(o);
        return n;
    }();
    EXPECT_EQ(ctx->slotsInUse(), slots + 2 * plansHeld);
    for (TMBDKBufferHandle h2 : held)
        ctx->releaseBuffer(h2);
    ctx->releaseBuffer(t);
}

// The products of a block boundary at every form level: the written complex
// product of each bin (DC and Nyquist real), written into a fresh
// accumulator and added to the others, bit for bit; 1-sample to 4096-sample
// blocks, one accumulator to more than a batch, awkward values among them.
TEST(ConvolverSpectrumProducts, EveryFormGivesTheWrittenProductsBits)
{
    // Negative zero, the smallest subnormal, a value whose products can overflow, a tiny one,
    // infinity and NaN: inputs where a shortcut in a form would change the result.
    const double awkward[] = {-0.0, 4.9406564584124654e-324, 1e308, -1e-300, INFINITY, NAN};
    for (int32_t order : {0, 1, 2, 7, 12}) {
        // A block of 2^order samples has 2 * 2^order values: DC, Nyquist, then pairs of real and
        // imaginary parts. Order 0 has just the first two, so its loop over pairs is empty.
        const int32_t values = 2 << order;
        for (int32_t count : {1, 5, 17}) {
            std::vector<double> x = randomSignal(size_t(values), 300 + uint32_t(order), 2.0);
            std::vector<std::vector<double>> h, start;
            std::vector<uint8_t> fresh;
            for (int32_t c = 0; c < count; ++c) {
                h.push_back(randomSignal(size_t(values), 400 + uint32_t(c), 3.0));
                start.push_back(randomSignal(size_t(values), 500 + uint32_t(c), 1.0));
                // Accumulators 0, 3, 6 and so on are fresh. Their start values are random too, so
                // a form that adds where it should overwrite is caught.
                fresh.push_back(uint8_t(c % 3 == 0));
            }
            // The bound k + 3 < values skips order 0, where values - 2 would be a division by
            // zero, and lets just one value in at order 1. The remainders keep the indexes below
            // values and off the DC and Nyquist entries.
            for (size_t k = 0; k < sizeof awkward / sizeof awkward[0] && k + 3 < size_t(values); ++k) {
                x[3 + 5 * k % (size_t(values) - 3)] = awkward[k];
                h[size_t(count) - 1][2 + 3 * k % (size_t(values) - 2)] = awkward[k];
            }
            // The written product.
            std::vector<std::vector<double>> want = start;
            for (int32_t c = 0; c < count; ++c) {
                std::vector<double>& o = want[size_t(c)];
                const std::vector<double>& b = h[size_t(c)];
                const bool add = !fresh[size_t(c)];
                o[0] = add ? o[0] + x[0] * b[0] : x[0] * b[0];
                o[1] = add ? o[1] + x[1] * b[1] : x[1] * b[1];
                for (int32_t i = 2; i < values; i += 2) {
                    // Two rounded products and one rounded sum. A fused multiply-add rounds once
                    // less and could change the last bit, so this code and the forms must round
                    // alike.
                    const double re = x[size_t(i)] * b[size_t(i)] - x[size_t(i) + 1] * b[size_t(i) + 1];
                    const double im = x[size_t(i)] * b[size_t(i) + 1] + x[size_t(i) + 1] * b[size_t(i)];
                    o[size_t(i)] = add ? o[size_t(i)] + re : re;
                    o[size_t(i) + 1] = add ? o[size_t(i) + 1] + im : im;
                }
            }
            for (const TMBDKForms* forms : everyFormLevel()) {
                // The products are accumulated in place, so each form starts from its own copy.
                std::vector<std::vector<double>> got = start;
                std::vector<double*> outs;
                std::vector<const double*> taps;
                for (int32_t c = 0; c < count; ++c) {
                    outs.push_back(got[size_t(c)].data());
                    taps.push_back(h[size_t(c)].data());
                }
                forms->spectrumProducts(outs.data(), fresh.data(), x.data(), taps.data(), count, order);
                for (int32_t c = 0; c < count; ++c)
                    for (int32_t i = 0; i < values; ++i)
                        ASSERT_TRUE(sameValue(got[size_t(c)][size_t(i)], want[size_t(c)][size_t(i)]))
                            << forms->name << ", order " << order << ", spectrum " << c << ", value " << i << ": "
                            << got[size_t(c)][size_t(i)] << " against " << want[size_t(c)][size_t(i)];
            }
        }
    }
}

// A whole convolver gives the same bits whichever form its spectrum
// products take.
TEST_F(Convolver, EveryFormGivesTheSameOutput)
{
    const TMBDKForms* scalar = tmbdkFormsAt(TMBDKLevel::Scalar);
    ASSERT_NE(scalar, nullptr);
    struct Case {
        int32_t M, taps;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {{128, 518, {1024, 1, 333}}, {512, 10000, {3000, 511}}, {1, 40, {3, 17}}};
    for (const Case& c : cases) {
        const std::vector<double> h = randomSignal(size_t(c.taps), 600 + uint32_t(c.taps), 0.5);
        const std::vector<double> x = randomSignal(12000, 601, 1.0);
        TMBDKBufferHandle t = taps(h);
        const TMBDKConvImpulseChunk chunk = {ctx.get(), t, c.taps};
        const TMBDKConvImpulse impulse = impulseOf(chunk);
        std::vector<double> reference;
        for (const TMBDKForms* forms : everyFormLevel()) {
            // A run leaves input history in the convolver, so each form gets a new one, and the
            // form is set before the first sample goes in.
            CTMBDKConvolver conv(ctx.get(), c.M, impulse);
            ASSERT_GT(conv.getPartitionCount(), 0);
            for (int32_t i = 0; i < conv.getPartitionCount(); ++i)
                conv.getPartition(i)->setForms(*forms);
            const std::vector<double> y = run(conv, x, c.steps);
            // The scalar form must come first in everyFormLevel(), because the others are compared
            // with the output stored here.
            if (forms == scalar)
                reference = y;
            else
                ASSERT_EQ(std::memcmp(y.data(), reference.data(), y.size() * sizeof(double)), 0)
                    << forms->name << ", " << c.taps << " taps";
        }
        ctx->releaseBuffer(t);
    }
}
