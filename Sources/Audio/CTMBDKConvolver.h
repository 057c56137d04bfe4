#pragma once

// Partitioned FFT convolution of a long impulse. The impulse is cut into
// partitions of equal blocks whose length grows from one partition to the
// next, chosen by a cost search; the output is the input convolved with the
// whole impulse, delayed by the maximum block length M. Everything runs as
// jobs of the context on the thread that processes the instance's audio.
//
// M is a power of two from 1 to 16384 (below 32 the search prices the short
// blocks like 32-sample blocks); any other M, or an impulse without taps,
// gives a convolver without partitions.
//
// Driving it: every step, prime every partition with the input, then
// process every partition in order with the same input and output (the first
// writes the output, the others add to it); run() does both.

#include "Audio/TMBDKConvPartition.h"

#include <cstdint>

namespace tmb {

class CTMBDKConvolver : public CCheckedObject {
public:
    static constexpr int32_t kMaxPartitions = 16;

    struct PlanEntry {
        int32_t level;    // blocks of 2^(level + 5) samples
        int32_t blocks;
    };

    CTMBDKConvolver(CTMBDKContext* context, int32_t maxBlockLength, const TMBDKConvImpulse& impulse);
    ~CTMBDKConvolver();
    CTMBDKConvolver(const CTMBDKConvolver&) = delete;
    CTMBDKConvolver& operator=(const CTMBDKConvolver&) = delete;

    // The plan the search chose, in impulse order (also when its build failed).
    static int32_t searchPlan(int32_t maxBlockLength, int32_t taps, PlanEntry* plan);

    int32_t getMaxBlockLength() const { return m_maxBlockLength; }
    int32_t getPartitionCount() const { return m_partitionCount; }
    TMBDKConvPartition* getPartition(int32_t index) const { return m_partitions[index]; }

    // The error of a failed build (buffers or plans not available); the
    // convolver then has no partitions. The caller owns the returned error.
    CError* takeError();

    // One partition's part of a step (prime every partition first).
    void submitDirect(int32_t partition, TMBDKBufferHandle input);
    void submitPartitions(int32_t partition, TMBDKBufferHandle input, TMBDKBufferHandle output, int32_t frames);

    // Every partition starts again at the next step from that step's first
    // input sample (a stream restart); the impulse stays.
    void restart()
    {
        for (int32_t i = 0; i < m_partitionCount; ++i)
            m_partitions[i]->restart();
    }

    // A whole step: prime and process every partition. Without partitions
    // the output is written with zeros.
    void run(TMBDKBufferHandle input, TMBDKBufferHandle output, int32_t frames);

private:
    void destroyPartitions();

    CTMBDKContext* m_context;
    int32_t m_maxBlockLength;
    int32_t m_partitionCount;
    TMBDKConvPartition* m_partitions[kMaxPartitions];
    CError* m_error;
};

} // namespace tmb
