#include "Platform/RealFFT.h"

#include "Platform/ModuleUse.h"

#include <fftw3.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>

namespace tmb {

// One size: out-of-place r2c and c2r plans made on an FFTW-allocated buffer
// holding size real values, then (from the next aligned block) the half-complex array of
// size/2 + 1 bins. Transforms run them with the new-array interface, which
// needs the same SIMD alignment as the planning buffers: the real values are
// read or written in the caller's data where it is aligned like them (no copy
// in or out), else through the aligned work memory.
struct RealFFTPlan {
    int order;
    int size;
    fftw_plan forwardPlan;
    fftw_plan inversePlan;
    double* planBuffer;
};

namespace {

struct PlanCache {
    // FFTW's planner (and plan destruction) is not thread-safe: everything
    // that touches it goes through this lock. Executing a plan does not.
    std::mutex plannerLock;
    std::atomic<RealFFTPlan*> plans[RealFFT::kMaxOrder + 1] = {};
    std::atomic<int64_t> made{0};

    // The plans stay while an instance lives: the process exits then with
    // the host's audio thread still running them (ModuleUse.h).
    ~PlanCache()
    {
        if (isPlatformModuleInUse())
            return;
        std::lock_guard<std::mutex> guard(plannerLock);
        for (auto& slot : plans) {
            RealFFTPlan* plan = slot.exchange(nullptr);
            if (!plan)
                continue;
            fftw_destroy_plan(plan->forwardPlan);
            fftw_destroy_plan(plan->inversePlan);
            fftw_free(plan->planBuffer);
            delete plan;
        }
    }
};

PlanCache& planCache()
{
    static PlanCache cache;
    return cache;
}

// Values from the start of an aligned block to the next block boundary after
// `count` values: both parts of a planning buffer or of the work memory start
// at kWorkAlignment.
inline size_t alignedCount(size_t count)
{
    constexpr size_t step = RealFFT::kWorkAlignment / sizeof(double);
    return (count + step - 1) & ~(step - 1);
}

inline double* alignedWork(void* work)
{
    uintptr_t p = reinterpret_cast<uintptr_t>(work);
    p = (p + RealFFT::kWorkAlignment - 1) & ~static_cast<uintptr_t>(RealFFT::kWorkAlignment - 1);
    return reinterpret_cast<double*>(p);
}

RealFFTPlan* makePlan(int order)
{
    const int n = 1 << order;
    double* buffer = static_cast<double*>(fftw_malloc(sizeof(double) * (alignedCount(n) + n + 2)));
    if (!buffer)
        return nullptr;
    fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(buffer + alignedCount(n));
    fftw_plan fwd = fftw_plan_dft_r2c_1d(n, buffer, spectrum, FFTW_ESTIMATE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(n, spectrum, buffer, FFTW_ESTIMATE);
    if (!fwd || !inv) {
        if (fwd)
            fftw_destroy_plan(fwd);
        if (inv)
            fftw_destroy_plan(inv);
        fftw_free(buffer);
        return nullptr;
    }
    RealFFTPlan* plan = new (std::nothrow) RealFFTPlan{order, n, fwd, inv, buffer};
    if (!plan) {
        fftw_destroy_plan(fwd);
        fftw_destroy_plan(inv);
        fftw_free(buffer);
    }
    return plan;
}

} // namespace

const RealFFTPlan* RealFFT::getPlan(int order)
{
    if (order < kMinOrder || order > kMaxOrder)
        return nullptr;
    PlanCache& cache = planCache();
    if (RealFFTPlan* plan = cache.plans[order].load(std::memory_order_acquire))
        return plan;
    std::lock_guard<std::mutex> guard(cache.plannerLock);
    RealFFTPlan* plan = cache.plans[order].load(std::memory_order_acquire);
    if (!plan) {
        plan = makePlan(order);
        if (plan) {
            cache.made.fetch_add(1, std::memory_order_relaxed);
            cache.plans[order].store(plan, std::memory_order_release);
        }
    }
    return plan;
}

bool RealFFT::prepare(int minOrder, int maxOrder)
{
    bool ok = true;
    for (int order = minOrder; order <= maxOrder; ++order)
        ok = getPlan(order) != nullptr && ok;
    return ok;
}

int RealFFT::orderOf(const RealFFTPlan* plan) { return plan->order; }

int RealFFT::sizeOf(const RealFFTPlan* plan) { return plan->size; }

size_t RealFFT::workBytes(int order)
{
    // The spectrum, and room for the real values when the caller's data is
    // not aligned like the planning buffer.
    const size_t n = size_t(1) << order;
    return sizeof(double) * (alignedCount(n + 2) + n) + kWorkAlignment;
}

void RealFFT::forward(const RealFFTPlan* plan, double* data, void* work)
{
    const int n = plan->size;
    double* spectrum = alignedWork(work);
    assert(fftw_alignment_of(spectrum) == fftw_alignment_of(plan->planBuffer + alignedCount(n)));
    double* in = data;
    if (fftw_alignment_of(data) != fftw_alignment_of(plan->planBuffer)) {
        in = spectrum + alignedCount(n + 2);
        assert(fftw_alignment_of(in) == fftw_alignment_of(plan->planBuffer));
        std::memcpy(in, data, sizeof(double) * n);
    }
    fftw_execute_dft_r2c(plan->forwardPlan, in, reinterpret_cast<fftw_complex*>(spectrum));
    // Half-complex [Re 0, 0, Re 1, Im 1, ..., Re N/2, 0] to packed
    // [Re 0, Re N/2, Re 1, Im 1, ...].
    data[0] = spectrum[0];
    data[1] = spectrum[n];
    if (n > 2)
        std::memcpy(data + 2, spectrum + 2, sizeof(double) * (n - 2));
}

void RealFFT::inverse(const RealFFTPlan* plan, double* data, void* work)
{
    const int n = plan->size;
    double* spectrum = alignedWork(work);
    assert(fftw_alignment_of(spectrum) == fftw_alignment_of(plan->planBuffer + alignedCount(n)));
    spectrum[0] = data[0];
    spectrum[1] = 0.0;
    if (n > 2)
        std::memcpy(spectrum + 2, data + 2, sizeof(double) * (n - 2));
    spectrum[n] = data[1];
    spectrum[n + 1] = 0.0;
    // The spectrum is consumed (c2r may overwrite its input).
    if (fftw_alignment_of(data) == fftw_alignment_of(plan->planBuffer)) {
        fftw_execute_dft_c2r(plan->inversePlan, reinterpret_cast<fftw_complex*>(spectrum), data);
        return;
    }
    double* out = spectrum + alignedCount(n + 2);
    assert(fftw_alignment_of(out) == fftw_alignment_of(plan->planBuffer));
    fftw_execute_dft_c2r(plan->inversePlan, reinterpret_cast<fftw_complex*>(spectrum), out);
    std::memcpy(data, out, sizeof(double) * n);
}

int64_t RealFFT::plansMade() { return planCache().made.load(std::memory_order_relaxed); }

} // namespace tmb
