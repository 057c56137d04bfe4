#pragma once

// One partition of the partitioned FFT convolver: Q blocks of N impulse taps,
// run as a uniformly partitioned overlap-save convolution with FFTs of 2N
// points and a ring of Q spectrum accumulators. Its output is the input
// convolved with its taps, delayed by N. The work is done by jobs of the
// context, but for the spectrum products of a block boundary, which run as
// one call of the kernel forms over every accumulator; a running partition
// acquires no memory.

#include "Audio/CTMBDKContext.h"
#include "Audio/CTMBDKRealDFTWorkspace.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

struct TMBDKRealDFTPlan;

// A piece of an impulse: taps in a buffer of a context.
struct TMBDKConvImpulseChunk {
    CTMBDKContext* context;
    TMBDKBufferHandle taps;
    int32_t count;
};

// An impulse: the total number of taps and the chunks that hold them, in
// order. Taps beyond the chunks are 0; taps of the chunks beyond the total
// are not used.
struct TMBDKConvImpulse {
    int32_t totalLength = 0;
    const TMBDKConvImpulseChunk* chunks = nullptr;
    int32_t chunkCount = 0;
};

// Reads the taps of an impulse in order, across its chunks.
struct TMBDKConvImpulseCursor {
    const TMBDKConvImpulse* impulse;
    int32_t chunk = 0;
    int32_t offset = 0;   // within the chunk
    int32_t left = 0;     // taps of the total not yet read

    explicit TMBDKConvImpulseCursor(const TMBDKConvImpulse& imp) : impulse(&imp), left(imp.totalLength) {}
};

// An FFT frame or packed spectrum of 2N values, and how many bins of the
// current accumulation it holds (0: not yet written).
struct TMBDKConvNode {
    TMBDKBufferHandle buffer;
    int32_t mark;
    TMBDKConvNode* next;
};

struct TMBDKForms;

class TMBDKConvPartition : public CCheckedObject {
public:
    explicit TMBDKConvPartition(CTMBDKContext* context);
    // The kernel forms its spectrum products run with (tests compare
    // levels); the processor's best by default.
    void setForms(const TMBDKForms& forms) { m_forms = &forms; }
    ~TMBDKConvPartition();
    TMBDKConvPartition(const TMBDKConvPartition&) = delete;
    TMBDKConvPartition& operator=(const TMBDKConvPartition&) = delete;

    // Builds Q = blockCount blocks of 2^blockOrder taps read from the cursor
    // (the first partition writes the output, the others add to it). On
    // failure the partition is left to be destroyed.
    CError* build(int32_t blockOrder, int32_t blockCount, bool first, TMBDKConvImpulseCursor& cursor);

    // On the first step after build: start as if the input had always been
    // its present first sample. Otherwise nothing.
    void prime(TMBDKBufferHandle input);

    // Marks a built partition to start again at its next step, as after
    // build: its past becomes the next step's first input sample.
    void restart()
    {
        if (m_plan)
            m_new = true;
    }

    // Convolves `frames` samples from input into output (written or added);
    // a partition that was not primed yet is primed with this input first.
    void process(TMBDKBufferHandle input, TMBDKBufferHandle output, int32_t frames);

    // Calls f(handle) for every buffer the partition holds (slot audits).
    template <class F>
    void forEachBuffer(F f) const
    {
        f(m_scalars);
        f(m_blockStore);
        if (m_plan) {
            f(m_plan->specBuffer);
            f(m_plan->workBuffer);
        }
        for (const TMBDKConvNode* n : {m_frameNode, m_outputNode})
            if (n)
                f(n->buffer);
        for (const TMBDKConvNode* list : {m_impulseSpectra, m_ringHead, m_freeNodes})
            for (const TMBDKConvNode* n = list; n; n = n->next)
                f(n->buffer);
    }

    int32_t getBlockOrder() const { return m_blockOrder; }
    int32_t getBlockLength() const { return m_blockLength; }
    int32_t getBlockCount() const { return m_blockCount; }
    bool isNew() const { return m_new; }
    // Spectrum nodes made so far (a running partition makes none).
    int32_t getNodesMade() const { return m_nodesMade; }

private:
    TMBDKConvNode* takeNode(CError** error);
    void pushFree(TMBDKConvNode* node);
    void releaseList(TMBDKConvNode*& list);
    void copyTaps(TMBDKBufferHandle node, TMBDKConvImpulseCursor& cursor);
    void blockBoundary();

    bool m_new;
    CTMBDKContext* m_context;
    const TMBDKKernelDesc* m_outputKernel;
    int32_t m_blockOrder;
    int32_t m_blockLength;
    int32_t m_blockCount;
    int32_t m_bins;
    TMBDKRealDFTPlan* m_plan;
    TMBDKBufferHandle m_scalars;      // DC sum, input DC, steady output
    TMBDKBufferHandle m_blockStore;
    TMBDKConvNode* m_frameNode;
    TMBDKConvNode* m_outputNode;
    int32_t m_samplesLeft;
    bool m_firstPass;
    TMBDKConvNode* m_impulseSpectra;  // Q nodes in impulse order
    TMBDKConvNode* m_ringHead;        // Q accumulators; the head is the next output block
    TMBDKConvNode* m_ringTail;
    TMBDKConvNode* m_freeNodes;
    int32_t m_nodesMade;
    const TMBDKForms* m_forms;
};

} // namespace tmb
