/*
 * Chooses how to cut an impulse into partitions of growing block length, builds them and drives
 * them step by step. searchPlan runs a recursive search that keeps the cheapest list of entries,
 * and the constructor builds one partition per entry, in impulse order. A failed build leaves no
 * partitions and an error that stays owned here until takeError hands it over. In run, every
 * partition is primed before the first one is processed.
 */
#include "Audio/CTMBDKConvolver.h"

#include "Audio/TMBDKArith.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocBuildPartition = {"/libtmb/Sources/Audio/CTMBDKConvolver", 118};

// Cost model of the plan search: the cost of one partition by level (the
// transforms) and of one block (the spectrum products).
constexpr double kBlockCost = 0.000994214904606;
constexpr double kPartitionCost[10] = {
    0.002119005,        0.00217909125,      0.00232524140625,   0.00255607734375,   0.00267597421875,
    0.002956078125,     0.00316796484375,   0.004176580078125,  0.0059840771484375, 0.00685213439941406,
};
constexpr int32_t kLowestLevel = -5;   // blocks of one sample

// The path array holds the branch being explored, bestPath the cheapest complete plan so far.
// Levels rise strictly along a path, from -5 at the lowest to top - 1, so a path has at most 14
// entries and fits both arrays.
struct PlanSearch {
    using Entry = CTMBDKConvolver::PlanEntry;

    // Exclusive bound on the level: 9 stops at blocks of 2^13 = 8192 samples, 10 at 16384.
    int32_t top = 9;
    double best = 1e10;
    Entry bestPath[CTMBDKConvolver::kMaxPartitions];
    int32_t bestLength = 0;
    Entry path[CTMBDKConvolver::kMaxPartitions];
    int32_t length = 0;

    static double partitionCost(int32_t level) { return kPartitionCost[level < 0 ? 0 : level]; }

    void candidate(double total, int32_t level, int64_t blocks)
    {
        // On equal cost the plan found first stays, so the order of the search is part of the
        // result.
        if (!(total < best))
            return;
        best = total;
        for (int32_t i = 0; i < length; ++i)
            bestPath[i] = path[i];
        bestPath[length] = Entry{level, int32_t(blocks)};
        bestLength = length + 1;
    }

    void search(double cost, int64_t remaining, int32_t level)
    {
        const int64_t block = int64_t(1) << (level + 5);
        // The length cannot grow past this level, so its blocks take all the taps that remain,
        // rounded up to whole blocks.
        if (level == top - 1) {
            const int64_t blocks = (remaining + block - 1) / block;
            candidate(cost + partitionCost(level) + double(blocks) * kBlockCost, level, blocks);
            return;
        }
        // Reached only from a start level that is already too high: a block length of 32768 starts
        // at level 10 with top 10, no candidate is recorded and the plan stays empty.
        if (level > top - 1)
            return;
        const double base = cost + partitionCost(level);
        // Running 2^t - 1 blocks of length B before going to 2^t * B keeps each partition's start
        // at B - M taps, M being the first block length. With M = 64 and t = 1, then 2, partitions
        // start at 0, 64 and 448 with blocks of 64, 128 and 512.
        for (int32_t t = 1; level + t <= top - 1; ++t) {
            const int64_t m = (int64_t(1) << t) - 1;
            if (m * block >= remaining) {
                // Later t give the same partition at the same cost: the first wins.
                const int64_t blocks = (remaining + block - 1) / block;
                // Only the blocks needed are priced, not all m. For M = 64 and 100 taps, t = 2
                // allows 3 blocks but takes 2, costing about 0.00417; splitting into 64 + 128
                // costs about 0.00649 and loses.
                candidate(base + double(blocks) * kBlockCost, level, blocks);
                break;
            }
            path[length++] = Entry{level, int32_t(m)};
            search(base + double(m) * kBlockCost, remaining - m * block, level + t);
            --length;
        }
    }
};

// log2 of a power of two from 1 to 2^30, else -1.
int32_t exactLog2(int32_t v)
{
    if (v <= 0 || (v & (v - 1)) != 0)
        return -1;
    int32_t n = 0;
    while ((1 << n) != v)
        ++n;
    return n;
}

} // namespace

int32_t CTMBDKConvolver::searchPlan(int32_t maxBlockLength, int32_t taps, PlanEntry* plan)
{
    const int32_t log2M = exactLog2(maxBlockLength);
    if (taps <= 0 || log2M < 0)
        return 0;
    const int32_t startLevel = log2M - 5;
    if (startLevel < kLowestLevel)
        return 0;
    PlanSearch s;
    // Block lengths of 8192 and up need the extra level; 16384 itself starts at level 9.
    s.top = maxBlockLength > 8191 ? 10 : 9;
    s.search(0.0, taps, startLevel);
    for (int32_t i = 0; i < s.bestLength; ++i)
        plan[i] = s.bestPath[i];
    return s.bestLength;
}

CTMBDKConvolver::CTMBDKConvolver(CTMBDKContext* context, int32_t maxBlockLength, const TMBDKConvImpulse& impulse)
    : m_context(context), m_maxBlockLength(maxBlockLength), m_partitionCount(0), m_partitions{}, m_error(nullptr)
{
    PlanEntry plan[kMaxPartitions];
    const int32_t count = searchPlan(maxBlockLength, impulse.totalLength, plan);
    TMBDKConvImpulseCursor cursor(impulse);
    for (int32_t i = 0; i < count; ++i) {
        TMBDKConvPartition* part = new TMBDKConvPartition(context);
        // Stored before it is built, so that destroyPartitions also deletes the partition whose
        // build failed.
        m_partitions[m_partitionCount++] = part;
        if (CError* err = part->build(plan[i].level + 5, plan[i].blocks, i == 0, cursor)) {
            m_error = passError(err, kLocBuildPartition);
            destroyPartitions();
            return;
        }
    }
}

CTMBDKConvolver::~CTMBDKConvolver()
{
    destroyPartitions();
    if (m_error)
        m_error->destroyAndDelete();
}

void CTMBDKConvolver::destroyPartitions()
{
    // The count drops with each deletion, so a second call, from the destructor after a failed
    // build, finds nothing to delete.
    while (m_partitionCount > 0) {
        --m_partitionCount;
        delete m_partitions[m_partitionCount];
        m_partitions[m_partitionCount] = nullptr;
    }
}

CError* CTMBDKConvolver::takeError()
{
    CError* err = m_error;
    m_error = nullptr;
    return err;
}

void CTMBDKConvolver::submitDirect(int32_t partition, TMBDKBufferHandle input)
{
    if (partition >= 0 && partition < m_partitionCount)
        m_partitions[partition]->prime(input);
}

void CTMBDKConvolver::submitPartitions(int32_t partition, TMBDKBufferHandle input, TMBDKBufferHandle output,
                                       int32_t frames)
{
    if (partition >= 0 && partition < m_partitionCount)
        m_partitions[partition]->process(input, output, frames);
}

void CTMBDKConvolver::run(TMBDKBufferHandle input, TMBDKBufferHandle output, int32_t frames)
{
    if (frames <= 0)
        return;
    // With no partition to write the output, it is zeroed here so that old buffer contents are not
    // heard.
    if (m_partitionCount == 0) {
        m_context->runJob(kTMBDK_fill0, frames, 0.0, output);
        return;
    }
    for (int32_t i = 0; i < m_partitionCount; ++i)
        m_partitions[i]->prime(input);
    for (int32_t i = 0; i < m_partitionCount; ++i)
        m_partitions[i]->process(input, output, frames);
}

} // namespace tmb
