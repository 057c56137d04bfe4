/*
 * Exercises the real-DFT workspace and its kernels through a test context. Plans are taken from
 * the workspace per order, passed to the transform kernels as a spec handle and a work buffer, and
 * returned for reuse. The spectrum products and the block acquisition run on plain buffers filled
 * with known values. Their results are read back and compared, exactly wherever no inverse
 * transform is involved. A plan has to be taken before its handles can be used, and the context
 * has to outlive that use.
 */
#include "Audio/TMBDKRealDFT.h"

#include "Audio/CTMBDKRealDFTWorkspace.h"
#include "Audio/TMBDKTestSupport.h"
#include "Platform/RealFFT.h"

#include <cmath>
#include <cstring>

using namespace tmb;

namespace {

class RealDFT : public TMBDKFixture {
protected:
    CTMBDKRealDFTWorkspace* ws() { return ctx->getRealDFTWorkspace(); }

    // A refusal is recorded as a failed expectation and its error destroyed here, so the test
    // carries on. Callers that dereference the result check it for null first.
    TMBDKRealDFTPlan* take(int32_t order)
    {
        TMBDKRealDFTPlan* plan = nullptr;
        CError* err = ws()->takePlan(order, plan);
        EXPECT_EQ(err, nullptr);
        if (err)
            err->destroyAndDelete();
        return plan;
    }

    // Runs a spectrum product of bins [first, first + count) of order B on
    // spectra filled with markers, and returns the output.
    std::vector<double> product(const TMBDKKernelDesc& desc, int32_t order, double first, int32_t count,
                                const std::vector<double>& a, const std::vector<double>& b,
                                const std::vector<double>& out)
    {
        // The initial output is uploaded as well: the accumulating kernel adds to it, and values
        // outside the requested bins can be recognised as unchanged. The first bin travels as the
        // job's constant, while count and order share the frames argument.
        TMBDKBufferHandle ha = buffer(a), hb = buffer(b), ho = buffer(out);
        ctx->runJob(desc, tmbdkConvFrames(count, order), first, ho, ha, hb);
        std::vector<double> result = read(ho, int32_t(out.size()));
        ctx->releaseBuffer(ha);
        ctx->releaseBuffer(hb);
        ctx->releaseBuffer(ho);
        return result;
    }
};

} // namespace

TEST_F(RealDFT, TransformKernelsRunThePlanOfTheWorkspace)
{
    const int32_t order = 7, n = 1 << order;
    TMBDKRealDFTPlan* plan = take(order);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->size, n);
    // The inverse does not normalise: forward then inverse multiplies the signal by n, here 128,
    // and the caller applies this factor, as the loop at the end does.
    EXPECT_EQ(plan->scale, 1.0 / n);
    EXPECT_EQ(plan->context, ctx.get());

    const std::vector<double> x = randomSignal(n, 1);
    TMBDKBufferHandle data = buffer(x);
    ctx->runJob(kTMBDK_rdftf, n, 0.0, data, plan->specHandle, plan->workBuffer);
    // Against the platform transform directly.
    std::vector<double> expected = x;
    // The reference transform works in place on a copy of x, with scratch memory sized for the
    // order.
    std::vector<unsigned char> work(RealFFT::workBytes(order));
    RealFFT::forward(RealFFT::getPlan(order), expected.data(), work.data());
    EXPECT_EQ(read(data, n), expected);
    // The inverse overwrites the spectrum in the same buffer, so the forward result had to be read
    // before this job.
    ctx->runJob(kTMBDK_rdfti, n, 0.0, data, plan->specHandle, plan->workBuffer);
    const std::vector<double> back = read(data, n);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR(back[i] * plan->scale, x[i], 1e-14);
    ws()->returnPlan(plan);
}

TEST_F(RealDFT, FreePlansOfAnOrderFormAStack)
{
    const int32_t slotsBefore = ctx->slotsInUse();
    TMBDKRealDFTPlan* a = take(5);
    TMBDKRealDFTPlan* b = take(5);
    TMBDKRealDFTPlan* other = take(6);
    EXPECT_NE(a, b);
    // Three plans at two slots each make 6.
    EXPECT_EQ(ctx->slotsInUse(), slotsBefore + 6);   // spec and work buffer each
    ws()->returnPlan(a);
    ws()->returnPlan(b);
    ws()->returnPlan(other);
    EXPECT_EQ(ws()->freePlanCount(5), 2);
    EXPECT_EQ(take(5), b);   // returned last, handed out first
    EXPECT_EQ(take(5), a);
    EXPECT_EQ(ws()->freePlanCount(5), 0);
    // Sampled while a free plan of order 6 is waiting, so taking that plan must leave the count
    // unchanged.
    const int64_t allocations = ctx->allocationCount();
    EXPECT_EQ(take(6), other);
    EXPECT_EQ(ctx->allocationCount(), allocations);
    ws()->returnPlan(a);
    ws()->returnPlan(b);
    ws()->returnPlan(other);

    // Orders without a transform are refused with a message.
    TMBDKRealDFTPlan* none = reinterpret_cast<TMBDKRealDFTPlan*>(1);
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the refused
    // call wrote it.
    CError* err = ws()->takePlan(0, none);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(none, nullptr);
    // Fatal on mismatch, because the lines below index the message and its two location entries.
    ASSERT_EQ(err->getLineCount(), 3);
    EXPECT_EQ(err->getLine(0).toUtf8(), "No real FFT of order 0 is available.");
    EXPECT_EQ(err->getLine(1).toUtf8(), "/libtmb/Sources/Audio/CTMBDKRealDFTWorkspace( 31 )");
    EXPECT_EQ(err->getLine(2).toUtf8(), "/libtmb/Sources/Audio/CTMBDKRealDFTWorkspace( 93 )");
    err->destroyAndDelete();
}

TEST_F(RealDFT, DestroyingTheContextReleasesHeldPlans)
{
    // Plans held by the workspace go with it.
    const int64_t before = TMBDKRealDFTPlan::liveCount();
    TMBDKRealDFTPlan* p = take(9);
    TMBDKRealDFTPlan* q = take(9);
    EXPECT_EQ(TMBDKRealDFTPlan::liveCount(), before + 2);
    ws()->returnPlan(p);
    ws()->returnPlan(q);
    EXPECT_EQ(ws()->freePlanCount(9), 2);
    // Returning a plan keeps it alive on the free list; only the list's owner destroys it.
    EXPECT_EQ(TMBDKRealDFTPlan::liveCount(), before + 2);
    // From here p and q dangle, and ws() has no context to ask.
    ctx.reset();
    EXPECT_EQ(TMBDKRealDFTPlan::liveCount(), before);
}

TEST_F(RealDFT, SpectrumProductsTouchExactlyTheirBins)
{
    // For the products, order 3 means N = 8 and 2N = 16 values, whereas a transform plan of order
    // 3 would cover 8 values.
    const int32_t order = 3, N = 8;   // bins 0..8 in 16 values
    std::vector<double> a(2 * N), b(2 * N);
    for (int32_t i = 0; i < 2 * N; ++i) {
        // Multiples of 0.25 this small multiply and add without rounding, so exact comparison is
        // fair. Bin 1 has a = (3, 4) and b = (0, -0.25), giving re = 1 and im = -0.75.
        a[i] = 1.0 + i;
        b[i] = 0.5 - 0.25 * i;
    }
    const std::vector<double> marker(2 * N, 1000.0);
    // Valid for k from 1 to N - 1 only: values 0 and 1 are two separate real terms, DC and
    // Nyquist, not the parts of one complex number.
    auto complexBin = [&](int32_t k, bool accumulate, int part) {
        const double re = a[2 * k] * b[2 * k] - a[2 * k + 1] * b[2 * k + 1];
        const double im = a[2 * k] * b[2 * k + 1] + a[2 * k + 1] * b[2 * k];
        return (accumulate ? 1000.0 : 0.0) + (part == 0 ? re : im);
    };
    for (bool accumulate : {false, true}) {
        const TMBDKKernelDesc& desc = accumulate ? kTMBDK_convmultadd : kTMBDK_convmult;
        const double base = accumulate ? 1000.0 : 0.0;
        // Full spectrum: DC, Nyquist and the 7 complex bins once each.
        std::vector<double> out = product(desc, order, 0.0, N + 1, a, b, marker);
        EXPECT_EQ(out[0], base + a[0] * b[0]);
        EXPECT_EQ(out[1], base + a[1] * b[1]);
        for (int32_t k = 1; k < N; ++k) {
            EXPECT_EQ(out[2 * k], complexBin(k, accumulate, 0)) << k;
            EXPECT_EQ(out[2 * k + 1], complexBin(k, accumulate, 1)) << k;
        }
        // Bins 2..5 (the constant rounds half up: 1.5 -> 2) touch only those.
        out = product(desc, order, 1.5, 4, a, b, marker);
        // Bins 2 to 5 occupy values 4 to 11. Index k = 0 covers both DC and Nyquist, which must
        // keep the marker.
        for (int32_t i = 0; i < 2 * N; ++i) {
            const int32_t k = i / 2;
            if (k >= 2 && k <= 5)
                EXPECT_EQ(out[i], complexBin(k, accumulate, i % 2)) << i;
            else
                EXPECT_EQ(out[i], 1000.0) << i;
        }
        // The tail 6..8 reaches the Nyquist term but not DC.
        out = product(desc, order, 6.0, 3, a, b, marker);
        EXPECT_EQ(out[0], 1000.0);
        EXPECT_EQ(out[1], base + a[1] * b[1]);
        EXPECT_EQ(out[12], complexBin(6, accumulate, 0));
        EXPECT_EQ(out[15], complexBin(7, accumulate, 1));
        for (int32_t i = 2; i < 12; ++i)
            EXPECT_EQ(out[i], 1000.0) << i;
        // Ranges beyond bin N are cut; a start beyond it or a count of 0 does nothing.
        out = product(desc, order, 7.0, 50, a, b, marker);
        // Start 7 with count 50 is cut to bins 7 and 8, that is values 14, 15 and 1.
        EXPECT_EQ(out[1], base + a[1] * b[1]);
        EXPECT_EQ(out[14], complexBin(7, accumulate, 0));
        EXPECT_EQ(product(desc, order, 9.0, 3, a, b, marker), marker);
        // Bins -3 to -1 lie wholly below the spectrum, so nothing is written.
        EXPECT_EQ(product(desc, order, -3.0, 3, a, b, marker), marker);
        EXPECT_EQ(product(desc, order, 0.0, 0, a, b, marker), marker);
    }
}

// Spectra whose products round: every complex bin has the bits of
// re = ar br - ai bi, im = ar bi + ai br (added to what the output held),
// with the real DC and Nyquist terms.
TEST_F(RealDFT, SpectrumProductsRoundAsTheirFormula)
{
    const int32_t order = 5, N = 1 << order;
    // Random factors make the products inexact, so a different order of operations could show in
    // the last bits.
    const std::vector<double> a = randomSignal(2 * N, 60, 3.0), b = randomSignal(2 * N, 61, 1e-3),
                              held = randomSignal(2 * N, 62, 7.0);
    for (bool accumulate : {false, true}) {
        const std::vector<double> out =
            product(accumulate ? kTMBDK_convmultadd : kTMBDK_convmult, order, 0.0, N + 1, a, b, held);
        for (int32_t i = 0; i < 2 * N; ++i) {
            const int32_t k = i / 2;
            double want;
            if (k == 0)   // DC at 0, Nyquist at 1
                want = a[size_t(i)] * b[size_t(i)];
            else if (i % 2 == 0)
                want = a[2 * k] * b[2 * k] - a[2 * k + 1] * b[2 * k + 1];
            else
                want = a[2 * k] * b[2 * k + 1] + a[2 * k + 1] * b[2 * k];
            // The finished product is added in one step; adding its two terms to the held value
            // one after the other could round differently.
            if (accumulate)
                want = held[size_t(i)] + want;
            // Comparing bytes also tells -0.0 from 0.0, which == would not.
            ASSERT_EQ(std::memcmp(&out[size_t(i)], &want, sizeof want), 0) << accumulate << ", value " << i;
        }
    }
}

TEST_F(RealDFT, AcquiringInPiecesEqualsOneAcquisition)
{
    const int32_t order = 4, M = 16;
    const std::vector<double> input = randomSignal(M, 4);
    const std::vector<double> previous = randomSignal(M, 5);
    const double gain = 0.75;

    // The -1.0 fill exposes any frame value that the kernel fails to write.
    TMBDKBufferHandle frame1 = buffer(std::vector<double>(2 * M, -1.0));
    TMBDKBufferHandle store1 = buffer(previous);
    TMBDKBufferHandle frame2 = buffer(std::vector<double>(2 * M, -1.0));
    TMBDKBufferHandle store2 = buffer(previous);
    TMBDKBufferHandle in = buffer(input);

    ctx->runJob(kTMBDK_convacquire, tmbdkConvFrames(M, order), gain, frame1, store1, in);
    // The second half's offset follows from the order, not from the count: these 5 samples land at
    // 0 to 4 and 16 to 20 of the frame.
    ctx->runJob(kTMBDK_convacquire, tmbdkConvFrames(5, order), gain, frame2, store2, in);
    // An empty piece in mid-block must leave frame and store as they are.
    ctx->runJob(kTMBDK_convacquire, tmbdkConvFrames(0, order), gain, tmbdkAdvance(frame2, 5),
                tmbdkAdvance(store2, 5), tmbdkAdvance(in, 5));
    // The remaining 11 samples fill 5 to 15 and 21 to 31, with all three buffers advanced by the
    // same 5.
    ctx->runJob(kTMBDK_convacquire, tmbdkConvFrames(M - 5, order), gain, tmbdkAdvance(frame2, 5),
                tmbdkAdvance(store2, 5), tmbdkAdvance(in, 5));

    const std::vector<double> f = read(frame1, 2 * M);
    EXPECT_EQ(f, read(frame2, 2 * M));
    EXPECT_EQ(read(store1, M), read(store2, M));
    for (int32_t i = 0; i < M; ++i) {
        EXPECT_EQ(f[i], input[i] * gain);       // the new block
        EXPECT_EQ(f[M + i], previous[i]);       // the previous block
        // The store now holds the block with its gain already applied, whereas the old contents
        // went into the frame unscaled; applying gain there too would count it twice.
        EXPECT_EQ(read(store1, M)[i], input[i] * gain);
    }
}
