/*
 * Convolves a stream with a stretch of an impulse response, split into blocks of N taps, by
 * multiplying spectra of 2N-value frames. build transforms the tap blocks once and must succeed
 * before process is called; the first process call then primes the state from its first input
 * sample. process gathers input into a frame while playing out a finished block, so input is first
 * heard one block later. At each block end the frame's spectrum goes into a queue of accumulators,
 * one per tap block, and the oldest is transformed back as the next output.
 */
#include "Audio/TMBDKConvPartition.h"

#include "Audio/CTMBDKRealDFTWorkspace.h"
#include "Audio/TMBDKArith.h"
#include "Audio/TMBDKForms.h"
#include "Audio/TMBDKRealDFT.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocBuildPlan = {"/libtmb/Sources/Audio/TMBDKConvPartition", 64};
constexpr CErrorLocation kLocBuildStore = {"/libtmb/Sources/Audio/TMBDKConvPartition", 68};
constexpr CErrorLocation kLocBuildScalars = {"/libtmb/Sources/Audio/TMBDKConvPartition", 71};
constexpr CErrorLocation kLocBuildNode = {"/libtmb/Sources/Audio/TMBDKConvPartition", 77};
constexpr CErrorLocation kLocBuildOrder = {"/libtmb/Sources/Audio/TMBDKConvPartition", 58};

// Highest block order: an FFT frame of 2N values must stay addressable by a
// handle offset.
constexpr int32_t kMaxBlockOrder = 15;

} // namespace

// Handles start at kTMBDKNoBuffer and pointers at null so that the destructor can run after a
// build that stopped at any step.
TMBDKConvPartition::TMBDKConvPartition(CTMBDKContext* context)
    : m_new(false), m_context(context), m_outputKernel(&kTMBDK_copy), m_blockOrder(0), m_blockLength(0),
      m_blockCount(0), m_bins(0), m_plan(nullptr), m_scalars(kTMBDKNoBuffer), m_blockStore(kTMBDKNoBuffer),
      m_frameNode(nullptr), m_outputNode(nullptr), m_samplesLeft(0), m_firstPass(false),
      m_impulseSpectra(nullptr), m_ringHead(nullptr), m_ringTail(nullptr), m_freeNodes(nullptr),
      m_nodesMade(0), m_forms(&tmbdkForms())
{
}

TMBDKConvPartition::~TMBDKConvPartition()
{
    releaseList(m_impulseSpectra);
    releaseList(m_ringHead);
    m_ringTail = nullptr;
    releaseList(m_freeNodes);
    releaseList(m_frameNode);
    releaseList(m_outputNode);
    if (m_blockStore != kTMBDKNoBuffer)
        m_context->releaseBuffer(m_blockStore);
    if (m_scalars != kTMBDKNoBuffer)
        m_context->releaseBuffer(m_scalars);
    if (m_plan)
        m_context->getRealDFTWorkspace()->returnPlan(m_plan);
}

void TMBDKConvPartition::releaseList(TMBDKConvNode*& list)
{
    while (list) {
        TMBDKConvNode* node = list;
        list = node->next;
        m_context->releaseBuffer(node->buffer);
        deletePooled(node);
    }
}

// Reuses a free node if there is one, else makes one with room for 2N doubles. A reused node keeps
// its old samples and mark, so whoever takes it as an accumulator must reset the mark. With a null
// error pointer a failure is destroyed here and shows only as a null result.
TMBDKConvNode* TMBDKConvPartition::takeNode(CError** error)
{
    if (TMBDKConvNode* node = m_freeNodes) {
        m_freeNodes = node->next;
        node->next = nullptr;
        return node;
    }
    TMBDKBufferHandle h = kTMBDKNoBuffer;
    if (CError* err = m_context->acquireBuffer(int32_t(2 * m_blockLength * sizeof(double)), h)) {
        if (error)
            *error = err;
        else
            err->destroyAndDelete();
        return nullptr;
    }
    TMBDKConvNode* node = newPooled<TMBDKConvNode>();
    node->buffer = h;
    node->mark = 0;
    node->next = nullptr;
    ++m_nodesMade;
    return node;
}

void TMBDKConvPartition::pushFree(TMBDKConvNode* node)
{
    node->next = m_freeNodes;
    m_freeNodes = node;
}

// Copies up to N taps from the cursor into the first half of a node, scaled
// by the plan's scale, and zero-fills the rest of the node.
void TMBDKConvPartition::copyTaps(TMBDKBufferHandle node, TMBDKConvImpulseCursor& cursor)
{
    // The cursor lives on between calls, so a block may end inside a chunk. With N = 4 and chunks
    // of 3 and 6 taps, the first call takes 3 + 1, the second 4, and the third the last 1 followed
    // by zeros.
    const TMBDKConvImpulse& imp = *cursor.impulse;
    // Scaling the taps once here spares the block loop: blockBoundary applies no scale after its
    // inverse transform.
    const double scale = m_plan->scale;
    int32_t filled = 0;
    while (filled < m_blockLength && cursor.left > 0 && cursor.chunk < imp.chunkCount) {
        const TMBDKConvImpulseChunk& chunk = imp.chunks[cursor.chunk];
        const int32_t available = chunk.count - cursor.offset;
        if (available <= 0 || chunk.taps == kTMBDKNoBuffer || !chunk.context) {
            ++cursor.chunk;
            cursor.offset = 0;
            continue;
        }
        int32_t n = m_blockLength - filled;
        if (n > available)
            n = available;
        if (n > cursor.left)
            n = cursor.left;
        const TMBDKBufferHandle dst = tmbdkAdvance(node, filled);
        const bool addressable =
            int64_t(cursor.offset) * int64_t(sizeof(double)) + tmbdkOffsetOf(chunk.taps) <= kTMBDKMaxOffset;
        if (chunk.context == m_context && addressable) {
            m_context->runJob(kTMBDK_mulc, n, scale, dst, tmbdkAdvance(chunk.taps, cursor.offset));
        } else {
            // Taps of another context, or beyond the reach of a handle: the
            // same product, read through the pointer.
            const double* src = chunk.context->bufferData(chunk.taps) + cursor.offset;
            double* out = m_context->bufferData(dst);
            for (int32_t i = 0; i < n; ++i)
                out[i] = src[i] * scale;
        }
        filled += n;
        cursor.offset += n;
        cursor.left -= n;
        if (cursor.offset >= chunk.count) {
            ++cursor.chunk;
            cursor.offset = 0;
        }
    }
    if (filled < m_blockLength)
        m_context->runJob(kTMBDK_fill0, m_blockLength - filled, 0.0, tmbdkAdvance(node, filled));
    // The zero upper half pads N taps to a 2N-value frame, which leaves N output samples per frame
    // free of circular wrap-around.
    m_context->runJob(kTMBDK_fill0, m_blockLength, 0.0, tmbdkAdvance(node, m_blockLength));
}

CError* TMBDKConvPartition::build(int32_t blockOrder, int32_t blockCount, bool first,
                                  TMBDKConvImpulseCursor& cursor)
{
    if (blockOrder < 0 || blockOrder > kMaxBlockOrder || blockCount < 1)
        return makeError(nullptr, kLocBuildOrder, emptyString,
                         "@tmbstr_TMBDKConvPartition_build_BadBlocks Invalid convolution partition of %1 blocks of order %2.",
                         CString::fromInt(blockCount), CString::fromInt(blockOrder));
    m_blockOrder = blockOrder;
    m_blockLength = 1 << blockOrder;
    m_blockCount = blockCount;
    // The first partition overwrites the output and the others add to it, so for a given stretch
    // of output the first has to run before them.
    m_outputKernel = first ? &kTMBDK_copy : &kTMBDK_add2i;
    m_bins = m_blockLength + 1;

    if (CError* err = m_context->getRealDFTWorkspace()->takePlan(blockOrder + 1, m_plan))
        return passError(err, kLocBuildPlan);
    if (CError* err = m_context->acquireBuffer(int32_t(m_blockLength * sizeof(double)), m_blockStore))
        return passError(err, kLocBuildStore);
    if (CError* err = m_context->acquireBuffer(int32_t(3 * sizeof(double)), m_scalars))
        return passError(err, kLocBuildScalars);
    CError* err = nullptr;
    if (!(m_frameNode = takeNode(&err)) || !(m_outputNode = takeNode(&err)))
        return passError(err, kLocBuildNode);
    m_context->runJob(kTMBDK_fill0, 1, 0.0, m_scalars);

    TMBDKConvNode* impulseTail = nullptr;
    for (int32_t q = 0; q < blockCount; ++q) {
        TMBDKConvNode* h = takeNode(&err);
        if (!h)
            return passError(err, kLocBuildNode);
        if (impulseTail)
            impulseTail->next = h;
        else
            m_impulseSpectra = h;
        impulseTail = h;
        copyTaps(h->buffer, cursor);
        m_context->runJob(kTMBDK_rdftf, 2 * m_blockLength, 0.0, h->buffer, m_plan->specHandle, m_plan->workBuffer);
        // Element 0 of a spectrum is its DC term, here the sum of the block's scaled taps. Adding
        // these up gives scale times the sum of the taps taken, which prime needs.
        m_context->runJob(kTMBDK_add2i, 1, 0.0, m_scalars, h->buffer);

        TMBDKConvNode* a = takeNode(&err);
        if (!a)
            return passError(err, kLocBuildNode);
        if (m_ringTail)
            m_ringTail->next = a;
        else
            m_ringHead = a;
        m_ringTail = a;
    }
    // One spare node: the first block boundary takes a fresh frame node
    // before any node is free, and must not allocate.
    TMBDKConvNode* spare = takeNode(&err);
    if (!spare)
        return passError(err, kLocBuildNode);
    pushFree(spare);
    m_new = true;
    return nullptr;
}

// Sets the state as if the input had always held its first sample, so the output starts settled.
// For taps summing to 6 and a first sample of 0.5, inputDC is 0.5 / scale, dcSum is 6 * scale, and
// steady is their product, 3.
void TMBDKConvPartition::prime(TMBDKBufferHandle input)
{
    if (!m_new)
        return;
    const TMBDKBufferHandle dcSum = m_scalars;
    const TMBDKBufferHandle inputDC = tmbdkAdvance(m_scalars, 1);
    const TMBDKBufferHandle steady = tmbdkAdvance(m_scalars, 2);
    m_context->runJob(kTMBDK_mulc, 1, 1.0 / m_plan->scale, inputDC, input);
    m_context->runJob(kTMBDK_mul2, 1, 0.0, steady, inputDC, dcSum);
    m_samplesLeft = m_blockLength;
    m_context->runJob(kTMBDK_filld, m_blockLength, 0.0, m_blockStore, input);
    m_context->runJob(kTMBDK_filld, m_blockLength, 0.0, m_outputNode->buffer, steady);
    for (TMBDKConvNode* a = m_ringHead; a; a = a->next)
        a->mark = 0;
    m_firstPass = true;
    m_new = false;
}

void TMBDKConvPartition::process(TMBDKBufferHandle input, TMBDKBufferHandle output, int32_t frames)
{
    if (!m_plan || frames <= 0)
        return;   // not built
    if (m_new)
        prime(input);
    while (frames > 0) {
        // A slice never crosses a block end. With N = 64, 24 samples left and 100 frames, the
        // slices are 24, 64 and 12: two boundaries run and 52 samples are left.
        const int32_t k = frames < m_samplesLeft ? frames : m_samplesLeft;
        const int32_t p = m_blockLength - m_samplesLeft;
        m_context->runJob(kTMBDK_convacquire, tmbdkConvFrames(k, m_blockOrder), 1.0,
                          tmbdkAdvance(m_frameNode->buffer, p), tmbdkAdvance(m_blockStore, p), input);
        m_context->runJob(*m_outputKernel, k, 0.0, output, tmbdkAdvance(m_outputNode->buffer, p));
        if (m_samplesLeft == k)
            blockBoundary();
        else
            m_samplesLeft -= k;
        input = tmbdkAdvance(input, k);
        output = tmbdkAdvance(output, k);
        frames -= k;
    }
}

// Runs once per N samples: one forward transform, one product per tap block and one inverse
// transform. It takes two nodes from the free list and puts two back, so the spare from build is
// there again for the next block.
void TMBDKConvPartition::blockBoundary()
{
    const int32_t fftSize = 2 * m_blockLength;
    TMBDKConvNode* x = m_frameNode;
    m_frameNode = takeNode(nullptr);
    if (!m_frameNode) {
        // Cannot happen with the spare node of build; keep the frame rather
        // than lose the partition.
        m_frameNode = x;
        m_samplesLeft = m_blockLength;
        return;
    }
    m_context->runJob(kTMBDK_rdftf, fftSize, 0.0, x->buffer, m_plan->specHandle, m_plan->workBuffer);

    // The frame's spectrum times every impulse block into its accumulator
    // (written when fresh, else added), a batch of accumulators a call.
    constexpr int32_t kBatch = 16;
    double* outs[kBatch];
    const double* taps[kBatch];
    uint8_t written[kBatch];
    const double* spectrum = m_context->bufferData(x->buffer);
    int32_t batched = 0;
    TMBDKConvNode* h = m_impulseSpectra;
    for (TMBDKConvNode* a = m_ringHead; a && h; a = a->next, h = h->next) {
        outs[batched] = m_context->bufferData(a->buffer);
        taps[batched] = m_context->bufferData(h->buffer);
        // The flag has to be read before the mark is raised. A set flag means the accumulator
        // holds stale data and is overwritten.
        written[batched] = a->mark < m_bins ? 1 : 0;
        a->mark = m_bins;
        if (++batched == kBatch || !a->next || !h->next) {
            m_forms->spectrumProducts(outs, written, spectrum, taps, batched, m_blockOrder);
            batched = 0;
        }
    }
    if (m_firstPass) {
        // The primed past: blocks of constant input have only a DC term.
        m_firstPass = false;
        // Accumulator j is played j blocks after the head, so it still lacks the past input that
        // meets tap blocks after j. With three tap blocks, the first accumulator gets the DC terms
        // of blocks 1 and 2, the second that of block 2, the third nothing. This has to follow the
        // products, which overwrite fresh accumulators.
        const TMBDKBufferHandle inputDC = tmbdkAdvance(m_scalars, 1);
        TMBDKConvNode* hj = m_impulseSpectra;
        for (TMBDKConvNode* a = m_ringHead; a && hj; a = a->next, hj = hj->next)
            for (TMBDKConvNode* hi = hj->next; hi; hi = hi->next)
                m_context->runJob(kTMBDK_mul2addi, 1, 0.0, a->buffer, inputDC, hi->buffer);
    }
    // spectrum points into this node's buffer, so the node is freed only after the last product.
    pushFree(x);

    pushFree(m_outputNode);
    m_outputNode = m_ringHead;
    m_ringHead = m_ringHead->next;
    // With one tap block the ring is empty here, and the fresh node becomes both head and tail.
    if (!m_ringHead)
        m_ringTail = nullptr;
    // Cut from the ring, since releaseList follows next and would otherwise reach the ring's nodes
    // through the output node too.
    m_outputNode->next = nullptr;
    TMBDKConvNode* fresh = takeNode(nullptr);   // the node just freed: never null here
    fresh->mark = 0;
    if (m_ringTail)
        m_ringTail->next = fresh;
    else
        m_ringHead = fresh;
    m_ringTail = fresh;
    // The old head has now received its last product, so it can be turned back into samples in
    // place.
    m_context->runJob(kTMBDK_rdfti, fftSize, 0.0, m_outputNode->buffer, m_plan->specHandle, m_plan->workBuffer);
    m_samplesLeft = m_blockLength;
}

} // namespace tmb
