#pragma once

// The real-DFT workspace of a context (key 0xDFDF): free real-FFT plans by
// FFT order, each order a stack (the plan returned last is handed out first).
// A plan keeps its FFT set-up record and work memory in buffers of the context,
// so the transform kernels run as ordinary jobs.

#include "Audio/CTMBDKContext.h"

#include <cstdint>

namespace tmb {

struct RealFFTPlan;

// What the set-up buffer (spec buffer) of a plan holds: the process-wide FFT plan
// of the order (made once, under the planner lock, when the first plan of
// the order is set up; never on a running transform).
struct TMBDKRealDFTSpec {
    const RealFFTPlan* fft;
};

// One real FFT of 2^order points in the buffers of one context.
struct TMBDKRealDFTPlan {
    CTMBDKContext* context = nullptr;
    int32_t order = 0;
    int32_t size = 0;
    double scale = 0.0;                            // 1 / size
    TMBDKBufferHandle specBuffer = kTMBDKNoBuffer;
    TMBDKBufferHandle workBuffer = kTMBDKNoBuffer;
    TMBDKBufferHandle specHandle = kTMBDKNoBuffer; // the set-up record inside specBuffer
    TMBDKRealDFTPlan* next = nullptr;              // next free plan of the order

    TMBDKRealDFTPlan();
    ~TMBDKRealDFTPlan();
    TMBDKRealDFTPlan(const TMBDKRealDFTPlan&) = delete;
    TMBDKRealDFTPlan& operator=(const TMBDKRealDFTPlan&) = delete;
    // The plans alive in the process (made and not deleted yet).
    static int64_t liveCount();

    // Sets the plan up for 2^order points (1 <= order <= 24). On failure the
    // plan holds no buffers.
    CError* setupOrder(CTMBDKContext* ctx, int32_t order);
    // Releases the buffers (the destruction of a plan).
    void releaseBuffers();
};

} // namespace tmb

class CTMBDKRealDFTWorkspace : public CTMBDKContextWorkspace {
public:
    static constexpr int32_t kMaxOrder = 24;

    explicit CTMBDKRealDFTWorkspace(tmb::CTMBDKContext* context);
    ~CTMBDKRealDFTWorkspace() override;

    tmb::CTMBDKContext* getContext() const { return m_context; }

    // The plan on top of the order's stack, or a new one set up when the
    // stack is empty. The caller holds it until it returns it.
    tmb::CError* takePlan(int32_t order, tmb::TMBDKRealDFTPlan*& out);
    // Pushes a plan back onto the stack of its order.
    void returnPlan(tmb::TMBDKRealDFTPlan* plan);

    // Free plans held for an order (for tests).
    int32_t freePlanCount(int32_t order) const;
    // Calls f(handle) for every buffer the free plans hold (slot audits).
    template <class F>
    void forEachFreeBuffer(F f) const
    {
        for (const tmb::TMBDKRealDFTPlan* list : m_freePlans)
            for (const tmb::TMBDKRealDFTPlan* p = list; p; p = p->next) {
                f(p->specBuffer);
                f(p->workBuffer);
            }
    }

private:
    tmb::CTMBDKContext* m_context;
    tmb::TMBDKRealDFTPlan* m_freePlans[kMaxOrder + 1];
};
