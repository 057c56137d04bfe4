/*
 * Sets up real FFT plans, each holding two context buffers, and recycles them through one free
 * list per order. takePlan pops a listed plan or builds a new one, and returnPlan pushes it back
 * with its buffers still held, so reuse acquires nothing. The workspace destructor releases the
 * buffers of listed plans through the context, whose slots must therefore still exist at that
 * point.
 */
#include "Audio/CTMBDKRealDFTWorkspace.h"

#include "Platform/RealFFT.h"

#include <atomic>

namespace tmb {

namespace {

constexpr CErrorLocation kLocSetupNoFFT = {"/libtmb/Sources/Audio/CTMBDKRealDFTWorkspace", 31};
constexpr CErrorLocation kLocSetupSpec = {"/libtmb/Sources/Audio/CTMBDKRealDFTWorkspace", 37};
constexpr CErrorLocation kLocSetupWork = {"/libtmb/Sources/Audio/CTMBDKRealDFTWorkspace", 42};
constexpr CErrorLocation kLocTakePlan = {"/libtmb/Sources/Audio/CTMBDKRealDFTWorkspace", 93};

} // namespace

CError* TMBDKRealDFTPlan::setupOrder(CTMBDKContext* ctx, int32_t fftOrder)
{
    context = ctx;
    order = fftOrder;
    // Every field gets its empty value before the first step that can fail, so a failed plan can
    // be passed to releaseBuffers or deleted.
    size = 0;
    scale = 0.0;
    specBuffer = kTMBDKNoBuffer;
    workBuffer = kTMBDKNoBuffer;
    specHandle = kTMBDKNoBuffer;
    const RealFFTPlan* fft =
        fftOrder >= 1 && fftOrder <= CTMBDKRealDFTWorkspace::kMaxOrder ? RealFFT::getPlan(fftOrder) : nullptr;
    if (!fft)
        return makeError(nullptr, kLocSetupNoFFT, emptyString,
                         "@tmbstr_TMBDKRealDFTPlan_setupOrder_NoFFT No real FFT of order %1 is available.",
                         CString::fromInt(fftOrder));
    size = 1 << fftOrder;
    scale = 1.0 / size;
    if (CError* err = ctx->acquireBuffer(int32_t(sizeof(TMBDKRealDFTSpec)), specBuffer))
        return passError(err, kLocSetupSpec);
    // The set-up buffer is already held here, so this failure path has to give it back.
    if (CError* err = ctx->acquireBuffer(int32_t(RealFFT::workBytes(fftOrder)), workBuffer)) {
        releaseBuffers();
        return passError(err, kLocSetupWork);
    }
    ctx->bufferAs<TMBDKRealDFTSpec>(specBuffer)->fft = fft;
    // The set-up record starts at the buffer's start.
    specHandle = specBuffer;
    return nullptr;
}

void TMBDKRealDFTPlan::releaseBuffers()
{
    if (specBuffer != kTMBDKNoBuffer)
        context->releaseBuffer(specBuffer);
    if (workBuffer != kTMBDKNoBuffer)
        context->releaseBuffer(workBuffer);
    // Clearing the handles makes a repeated call harmless. specHandle names the same slot as
    // specBuffer and has no reference of its own, so it is cleared but not released.
    specBuffer = kTMBDKNoBuffer;
    workBuffer = kTMBDKNoBuffer;
    specHandle = kTMBDKNoBuffer;
}

CTMBDKRealDFTWorkspace* CTMBDKContext::getRealDFTWorkspace()
{
    // getWorkspace creates the workspace with new and casts from its base class, which needs the
    // complete class.
    return getWorkspace<CTMBDKRealDFTWorkspace>(kTMBDKRealDFTWorkspaceKey);
}

namespace {

// One tally for all contexts, hence atomic; relaxed order is enough because no other data depends
// on it. Plans waiting on a free list count as live.
std::atomic<int64_t> livePlans{0};

} // namespace

TMBDKRealDFTPlan::TMBDKRealDFTPlan()
{
    livePlans.fetch_add(1, std::memory_order_relaxed);
}

TMBDKRealDFTPlan::~TMBDKRealDFTPlan()
{
    livePlans.fetch_sub(1, std::memory_order_relaxed);
}

int64_t TMBDKRealDFTPlan::liveCount()
{
    return livePlans.load(std::memory_order_relaxed);
}

} // namespace tmb

using tmb::CError;
using tmb::TMBDKRealDFTPlan;

CTMBDKRealDFTWorkspace::CTMBDKRealDFTWorkspace(tmb::CTMBDKContext* context) : m_context(context)
{
    for (auto& top : m_freePlans)
        top = nullptr;
}

CTMBDKRealDFTWorkspace::~CTMBDKRealDFTWorkspace()
{
    for (auto& top : m_freePlans) {
        while (top) {
            TMBDKRealDFTPlan* plan = top;
            // The link is read before the plan that holds it is deleted.
            top = plan->next;
            plan->releaseBuffers();
            tmb::deletePooled(plan);
        }
    }
}

CError* CTMBDKRealDFTWorkspace::takePlan(int32_t order, TMBDKRealDFTPlan*& out)
{
    out = nullptr;
    // The plan returned last is taken first. List 0 gains nothing from takePlan's own plans, since
    // setupOrder refuses order 0.
    if (order >= 0 && order <= kMaxOrder && m_freePlans[order]) {
        out = m_freePlans[order];
        m_freePlans[order] = out->next;
        out->next = nullptr;
        return nullptr;
    }
    TMBDKRealDFTPlan* plan = tmb::newPooled<TMBDKRealDFTPlan>();
    if (CError* err = plan->setupOrder(m_context, order)) {
        // setupOrder has already released whatever it acquired, so only the record is left to
        // delete.
        tmb::deletePooled(plan);
        return tmb::passError(err, tmb::kLocTakePlan);
    }
    out = plan;
    return nullptr;
}

void CTMBDKRealDFTWorkspace::returnPlan(TMBDKRealDFTPlan* plan)
{
    if (!plan)
        return;
    // A plan of another context must not enter these lists; its buffers go back to the context it
    // was set up with.
    if (plan->order < 0 || plan->order > kMaxOrder || plan->context != m_context) {
        plan->releaseBuffers();
        tmb::deletePooled(plan);
        return;
    }
    // A plan may be returned only once per take: pushing one already at the head would link it to
    // itself, and walking the list would never end.
    plan->next = m_freePlans[plan->order];
    m_freePlans[plan->order] = plan;
}

int32_t CTMBDKRealDFTWorkspace::freePlanCount(int32_t order) const
{
    if (order < 0 || order > kMaxOrder)
        return 0;
    int32_t n = 0;
    for (const TMBDKRealDFTPlan* p = m_freePlans[order]; p; p = p->next)
        ++n;
    return n;
}
