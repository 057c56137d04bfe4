/*
 * Exercises the buffer slots of a CTMBDKContext and the jobs that run on them: slot reuse, handle
 * offsets, capacity, reference counts, notices, error paths and allocation-free running. Probe
 * kernels look at the context from inside a job and leave what they saw in globals, which the test
 * reads after runJob. The kernels reach the context through gProbeContext, so SetUp has to point
 * it at the fixture's context before a job uses them. Some handle checks depend on the build:
 * NDEBUG builds expect refusal, the others a failed assertion.
 */
#include "Audio/CTMBDKContext.h"

#include "Audio/CTMBDKFilterWorkspace.h"
#include "Audio/TMBDKArith.h"
#include "Audio/TMBDKFilter.h"
#include "Audio/TMBDKMeter.h"
#include "AllocationCounter.h"
#include "Core/CError.h"
#include "TMBDKTestSupport.h"

#include <string>
#include <vector>

using namespace tmb;

namespace {

std::vector<std::string> linesOf(const CError* e)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < e->getLineCount(); ++i)
        out.push_back(e->getLine(i).toUtf8());
    return out;
}

// A kernel that records what the context looked like while it ran.
CTMBDKContext* gProbeContext = nullptr;
// Both vectors hold the latest probe job only, one entry per argument, because probeKernel clears
// them first.
std::vector<int32_t> gProbeRefs;
std::vector<double*> gProbeData;
void probeKernel(const TMBDKJob* job)
{
    gProbeRefs.clear();
    gProbeData.clear();
    for (int32_t i = 0; i < job->desc->argCount; ++i) {
        gProbeRefs.push_back(gProbeContext->slot(job->slots[i]).references);
        gProbeData.push_back(job->data[i]);
    }
}
const TMBDKKernelDesc kProbe1 = {probeKernel, 1, 0x1, "TMBDK_probe"};
const TMBDKKernelDesc kProbe2 = {probeKernel, 2, 0x1, "TMBDK_probe"};

// A kernel that runs a job of its own on the same context.
void nestingKernel(const TMBDKJob* job)
{
    // The outer job is still running here, so its record cannot be reused for this one. The first
    // nested call may therefore allocate, which is why SteadyStateAllocatesNothing does a warm-up
    // step.
    gProbeContext->runJob(kTMBDK_fillc, job->frames, job->constant, job->slots[0]);
}
const TMBDKKernelDesc kNesting = {nestingKernel, 1, 0x1, "TMBDK_nesting"};

// Sums the pool's chunk counts over indexes 0 to 254. Equal sums before and after a stretch of
// work show that the pool did not grow in between.
uint64_t poolChunks()
{
    uint64_t sum = 0;
    for (int c = 0; c < 255; ++c)
        sum += memPoolChunkCount(c);
    return sum;
}

class CTMBDKContextTest : public TMBDKFixture {
protected:
    void SetUp() override { gProbeContext = ctx.get(); }
};

TEST_F(CTMBDKContextTest, SlotsComeFromAStackFreeList)
{
    EXPECT_EQ(acquire(8), 0);
    EXPECT_EQ(acquire(8), 1);
    EXPECT_EQ(acquire(8), 2);
    EXPECT_EQ(ctx->slotsInUse(), 3);
    ctx->retainBuffer(1);
    ctx->releaseBuffer(1); // still held once
    // Slot 1 went from two references to one and so is not on the free list; the next acquire has
    // to take the untouched slot 3.
    EXPECT_EQ(acquire(8), 3);
    ctx->releaseBuffer(1);
    ctx->releaseBuffer(2);
    // Last released is first reused: releasing 1 and then 2 leaves 2 at the head with 1 behind it,
    // and after those two the list goes on with the untouched slot 4.
    EXPECT_EQ(ctx->freeSlotHead(), 2);
    EXPECT_EQ(acquire(8), 2);
    EXPECT_EQ(acquire(8), 1);
    EXPECT_EQ(acquire(8), 4);
}

TEST_F(CTMBDKContextTest, HandleArithmetic)
{
    TMBDKBufferHandle h = buffer({0, 1, 2, 3, 4, 5, 6, 7});
    TMBDKBufferHandle h5 = tmbdkAdvance(h, 5);
    // The slot sits in the low 15 bits and the sample offset above them: slot 0 advanced by 5 is 5
    // * 32768 = 163840. Slot numbers stay below 4000, so they never reach the offset bits.
    EXPECT_EQ(h5, h + 5 * 0x8000);
    EXPECT_EQ(tmbdkSlotOf(h5), h);
    // The offset comes back in bytes: 5 doubles of 8 bytes.
    EXPECT_EQ(tmbdkOffsetOf(h5), 40);
    EXPECT_EQ(ctx->bufferData(h5), ctx->bufferData(h) + 5);
    EXPECT_EQ(*ctx->bufferData(h5), 5.0);

    // A job sees the advanced data and references the bare slot.
    ctx->runJob(kProbe1, 1, 0.0, h5);
    ASSERT_EQ(gProbeData.size(), 1u);
    EXPECT_EQ(gProbeData[0], ctx->bufferData(h) + 5);
}

TEST_F(CTMBDKContextTest, CapacityOnlyGrowsAndKeepsContents)
{
    TMBDKBufferHandle h = buffer({1.5, 2.5, 3.5, 4.5});
    const double* mem = ctx->bufferData(h);
    const int64_t allocs = ctx->allocationCount();
    ctx->releaseBuffer(h);

    TMBDKBufferHandle again = acquire(16); // smaller: same memory, old contents
    EXPECT_EQ(again, h);
    EXPECT_EQ(ctx->bufferData(again), mem);
    // Four doubles took 32 bytes, and the request for 16 does not shrink that.
    EXPECT_EQ(ctx->bufferCapacity(again), 32);
    EXPECT_EQ(read(again, 4), (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
    EXPECT_EQ(ctx->allocationCount(), allocs);
    ctx->releaseBuffer(again);

    TMBDKBufferHandle bigger = acquire(4096);
    EXPECT_EQ(bigger, h);
    EXPECT_EQ(ctx->bufferCapacity(bigger), 4096);
    // 4096 exceeds the 32 bytes the slot has, so this acquire costs exactly one allocation.
    EXPECT_EQ(ctx->allocationCount(), allocs + 1);
}

TEST_F(CTMBDKContextTest, JobHoldsAReferencePerArgument)
{
    TMBDKBufferHandle h = buffer({1, 2, 3, 4});
    ctx->runJob(kProbe2, 4, 0.0, h, tmbdkAdvance(h, 2));
    // One reference is the caller's and each argument adds one. Both arguments name the same slot,
    // the second through an offset, so the kernel sees 1 + 2 = 3 twice; afterwards the count is
    // back to 1.
    EXPECT_EQ(gProbeRefs, (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(ctx->bufferReferences(h), 1);

    // The caller may release its handle right after issuing the job.
    TMBDKBufferHandle out = acquire(32);
    ctx->runJob(kTMBDK_copy, 4, 0.0, out, h);
    ctx->releaseBuffer(h);
    EXPECT_EQ(read(out, 4), (std::vector<double>{1, 2, 3, 4}));
    // The job's own reference is gone too, so the slot of h is free and only out is left.
    EXPECT_EQ(ctx->slotsInUse(), 1);
}

TEST_F(CTMBDKContextTest, NoticeFiresOnceOnTheNextJob)
{
    TMBDKBufferHandle a = buffer({0, 0});
    TMBDKBufferHandle b = buffer({0, 0});
    uint8_t first = 0, second = 0;
    ctx->armNotice(b, &first, &second);

    ctx->runJob(kTMBDK_fill0, 2, 0.0, a); // another slot: nothing
    EXPECT_EQ(first + second, 0);
    ctx->runJob(kTMBDK_copy, 2, 0.0, a, b); // b as a read argument fires it
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // Cleared by hand, so that a second firing in the next job would show.
    first = second = 0;
    ctx->runJob(kTMBDK_copy, 2, 0.0, b, a);
    EXPECT_EQ(first + second, 0);

    ctx->armNotice(b, &first, &second);
    ctx->disarmNotice(b);
    ctx->runJob(kTMBDK_fill0, 2, 0.0, b);
    EXPECT_EQ(first + second, 0);

    // Releasing does not fire it, and the freed slot forgets it.
    ctx->armNotice(b, &first, &second);
    ctx->releaseBuffer(b);
    EXPECT_EQ(first + second, 0);
    TMBDKBufferHandle reused = acquire(16);
    // The slot must be the same one, or the job below would prove nothing about a leftover notice.
    EXPECT_EQ(reused, b);
    ctx->runJob(kTMBDK_fill0, 2, 0.0, reused);
    EXPECT_EQ(first + second, 0);
}

TEST_F(CTMBDKContextTest, ExhaustionIsAnErrorAndRecovers)
{
    for (int32_t i = 0; i < kTMBDKSlotCount; ++i)
        ASSERT_EQ(acquire(8), i);
    EXPECT_EQ(ctx->freeSlotHead(), -1);

    // A value acquireBuffer could not leave by chance: on failure it must overwrite the handle
    // with kTMBDKNoBuffer.
    TMBDKBufferHandle h = 12345;
    CError* err = ctx->acquireBuffer(8, h);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(h, kTMBDKNoBuffer);
    // The second line is the place the error was raised, compared as text, so moving that code
    // means updating the number here.
    EXPECT_EQ(linesOf(err), (std::vector<std::string>{"All 4000 buffer slots of the DSP context are in use.",
                                                      "/libtmb/Sources/Audio/CTMBDKContext( 41 )"}));
    err->destroyAndDelete();
    EXPECT_EQ(ctx->slotsInUse(), kTMBDKSlotCount);

    ctx->releaseBuffer(3999);
    EXPECT_EQ(acquire(8), 3999);
}

TEST_F(CTMBDKContextTest, NegativeSizeIsAnError)
{
    TMBDKBufferHandle h = 7;
    CError* err = ctx->acquireBuffer(-8, h);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(h, kTMBDKNoBuffer);
    EXPECT_EQ(linesOf(err), (std::vector<std::string>{"Invalid buffer size -8.",
                                                      "/libtmb/Sources/Audio/CTMBDKContext( 47 )"}));
    err->destroyAndDelete();
    EXPECT_EQ(ctx->slotsInUse(), 0);
    // The size is rejected before a slot is taken: slot 0 is still at the head of the free list.
    EXPECT_EQ(ctx->freeSlotHead(), 0);
}

#ifdef NDEBUG
// Release builds: a job naming no held buffer does not run, and a second
// release of a free slot leaves the free list intact.
TEST_F(CTMBDKContextTest, InvalidHandlesNeverReachTheSlots)
{
    TMBDKBufferHandle a = buffer({1, 2});
    EXPECT_FALSE(ctx->runJob(kTMBDK_copy, 2, 0.0, a, kTMBDKNoBuffer));
    EXPECT_FALSE(ctx->runJob(kTMBDK_copy, 2, 0.0, a, 17)); // free slot
    EXPECT_FALSE(ctx->runJob(kTMBDK_copy, 2, 0.0, a, 4000));
    // A refused job leaves no reference behind on its valid argument.
    EXPECT_EQ(ctx->bufferReferences(a), 1);
    ctx->releaseBuffer(a);
    ctx->releaseBuffer(a);
    // Had the second release linked slot 0 in again, both of these calls would return 0.
    EXPECT_EQ(acquire(8), 0);
    EXPECT_EQ(acquire(8), 1);
}
#else
TEST_F(CTMBDKContextTest, OffsetBeyondCapacityIsCaught)
{
    TMBDKBufferHandle a = buffer({1, 2});
    // Two samples take 16 bytes, while an advance by 3 points to byte 24.
    EXPECT_DEATH(ctx->bufferData(tmbdkAdvance(a, 3)), "beyond the slot's capacity");
}
#endif

TEST_F(CTMBDKContextTest, SteadyStateAllocatesNothing)
{
    const int32_t n = 256;
    TMBDKBufferHandle in = buffer(randomSignal(n, 1));
    TMBDKBufferHandle noise = acquire(4);
    *ctx->bufferAs<uint32_t>(noise) = 1;
    TMBDKBufferHandle biq = acquire(200);
    TMBDKBufferHandle coeffs = buffer({0.2, 0.4, 0.2, -0.5, 0.25});
    ctx->runJob(kTMBDK_fltbiqi, 0, 48000.0, biq, coeffs);
    auto step = [&](int i) {
        TMBDKBufferHandle out = acquire(n * 8);
        TMBDKBufferHandle tmp = acquire(n * 8);
        ctx->runJob(kTMBDK_denorm, n, 0.0, tmp, noise, in);
        ctx->runJob(kTMBDK_fltbiqcommon, n, 0.0, out, biq, tmp);
        if (i % 100 == 0)
            ctx->runJob(kTMBDK_fltbiqu, 0, 0.0, biq, coeffs);
        ctx->runJob(kTMBDK_mix, n, 0.3, out, out, in);
        ctx->runJob(kNesting, n, 0.5, tmp);
        // Releasing tmp before out puts the slot of out at the head, so the next step gets the
        // same slots back in the same order, with memory that is already large enough.
        ctx->releaseBuffer(tmp);
        ctx->releaseBuffer(out);
        ctx->runJobs();
    };
    step(0); // warm: the slots take their memory, the nested job its record
    const int64_t allocs = ctx->allocationCount();
    const uint64_t chunks = poolChunks();
    // Counting starts after the warm-up and after the vectors above were built, so it covers the
    // steps alone.
    tmbtest::AllocationCounter counter;
    for (int i = 1; i < 2000; ++i)
        step(i);
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.frees(), 0);
    EXPECT_EQ(ctx->allocationCount(), allocs);
    EXPECT_EQ(poolChunks(), chunks);
}

TEST_F(CTMBDKContextTest, WorkspacesAreCreatedOnceAndOwned)
{
    CTMBDKFilterWorkspace* ws = ctx->getFilterWorkspace();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->getContext(), ctx.get());
    EXPECT_EQ(ctx->getFilterWorkspace(), ws);
    EXPECT_EQ(ws->findKernelSet(11), nullptr);
    ws->getKernelSets().findOrInsert(11)->value =
        FilterKernelSet{&kTMBDK_fltbiqi, &kTMBDK_fltbiqu, &kTMBDK_fltbiqcommon, 200};
    ASSERT_NE(ws->findKernelSet(11), nullptr);
    EXPECT_EQ(ws->findKernelSet(11)->process, &kTMBDK_fltbiqcommon);
    // Held slots and workspaces are released with the context (leak checks).
    acquire(1024);
    ctx.reset();
}

} // namespace
