#pragma once

// The per-instance DSP job context: 4000 buffer slots addressed by 32-bit
// handles, a pool of job records and the per-context workspaces. Every piece
// of sample work is a job (a kernel descriptor, a frame count, one float64
// constant and up to five buffer arguments) that runs at once on the calling
// thread. The context takes no lock: one thread uses it at a time.

#include "Core/CError.h"
#include "Core/CTreeMap.h"
#include "Core/Memory.h"

#include <cassert>
#include <cstdint>

namespace tmb {
class CTMBDKContext;
}

// Base of the per-context workspaces; the context owns them and deletes them
// through this destructor. Workspaces are allocated with the framework
// allocator (CCheckedObject) and live outside the framework's namespace.
class CTMBDKContextWorkspace : public tmb::CCheckedObject {
public:
    virtual ~CTMBDKContextWorkspace() {}
};

class CTMBDKFilterWorkspace;   // key 0xFFFF, CTMBDKFilterWorkspace.h
class CTMBDKRealDFTWorkspace;  // key 0xDFDF, CTMBDKRealDFTWorkspace.h

namespace tmb {

// A buffer handle: slot index in bits 0..11, byte offset (arithmetic shift by
// 12) above. Handles of valid buffers are never negative.
typedef int32_t TMBDKBufferHandle;

constexpr TMBDKBufferHandle kTMBDKNoBuffer = -1;
constexpr int32_t kTMBDKSlotCount = 4000;
constexpr int32_t kTMBDKSlotMask = 0xFFF;
constexpr int32_t kTMBDKOffsetShift = 12;
constexpr int32_t kTMBDKSampleStep = 0x8000;             // one float64 sample
constexpr int32_t kTMBDKMaxOffset = (1 << 19) - 1;       // bytes
constexpr int32_t kTMBDKMaxArgs = 5;
constexpr int32_t kTMBDKNoticeFlag = 0x40000000;
constexpr int32_t kTMBDKInUseFlag = 0x1;                 // slot is held (not on the free list)

constexpr int32_t kTMBDKFilterWorkspaceKey = 0xFFFF;
constexpr int32_t kTMBDKRealDFTWorkspaceKey = 0xDFDF;

inline int32_t tmbdkSlotOf(TMBDKBufferHandle h) { return h & kTMBDKSlotMask; }
inline int32_t tmbdkOffsetOf(TMBDKBufferHandle h) { return h >> kTMBDKOffsetShift; }
// The handle n float64 samples further on in the same slot.
inline TMBDKBufferHandle tmbdkAdvance(TMBDKBufferHandle h, int32_t samples)
{
    return h + samples * kTMBDKSampleStep;
}

struct TMBDKJob;
typedef void (*TMBDKKernelFn)(const TMBDKJob* job);

// Static description of one kernel use.
struct TMBDKKernelDesc {
    TMBDKKernelFn kernel;
    int32_t argCount;   // 1..5
    int32_t writeMask;  // bit i: argument i is written
    const char* name;   // "TMBDK_" + operation
};

// One kernel call. Pooled by the context.
struct TMBDKJob {
    const TMBDKKernelDesc* desc;
    int32_t frames;
    double constant;
    int32_t slots[kTMBDKMaxArgs];
    double* data[kTMBDKMaxArgs];
    TMBDKJob* poolNext;

    // Argument i seen as another record type (state records, byte states).
    template <typename T>
    T* arg(int i) const { return reinterpret_cast<T*>(data[i]); }
};

struct TMBDKBufferSlot {
    uint8_t* data;         // general heap, none until first use
    int32_t capacity;      // bytes, only grows
    int32_t references;    // holders while in use; next free slot while free
    int32_t flags;         // kTMBDKNoticeFlag, kTMBDKInUseFlag
    uint8_t* notice[2];    // set to 1 when an armed notice fires
};

class CTMBDKContext {
public:
    CTMBDKContext();
    ~CTMBDKContext();
    CTMBDKContext(const CTMBDKContext&) = delete;
    CTMBDKContext& operator=(const CTMBDKContext&) = delete;

    // Framework allocator for the context itself (it is large: the slot array).
    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    // Takes the slot at the head of the free list with one reference and at
    // least `bytes` bytes of memory (old contents kept when the capacity
    // already sufficed, not cleared otherwise). On failure (no free slot,
    // negative size, memory unavailable) `out` is kTMBDKNoBuffer, the context
    // is unchanged and the error says why.
    CError* acquireBuffer(int32_t bytes, TMBDKBufferHandle& out);

    // Adds `count` references to the handle's slot.
    void retainBuffer(TMBDKBufferHandle h, int32_t count = 1)
    {
        TMBDKBufferSlot& s = slotOf(h);
        s.references += count;
    }

    // Drops one reference; the last one returns the slot to the head of the
    // free list (memory kept, an armed notice dropped without firing).
    // Releasing a free slot is ignored (asserted).
    void releaseBuffer(TMBDKBufferHandle h)
    {
        int32_t index = tmbdkSlotOf(h);
        assert(h >= 0 && index < kTMBDKSlotCount);
        if (h < 0 || index >= kTMBDKSlotCount)
            return;
        TMBDKBufferSlot& s = m_slots[index];
        assert((s.flags & kTMBDKInUseFlag) && "release of a free slot");
        if (!(s.flags & kTMBDKInUseFlag))
            return;
        if (s.references > 1) {
            --s.references;
            return;
        }
        // A free slot carries no notice: its targets may not outlive the holder.
        s.flags &= ~(kTMBDKInUseFlag | kTMBDKNoticeFlag);
        s.references = m_freeHead;
        m_freeHead = index;
        --m_slotsInUse;
    }

    // References of the handle's slot (1: the caller is the only holder).
    int32_t bufferReferences(TMBDKBufferHandle h) const { return slotOf(h).references; }
    // Bytes of memory behind the handle's slot.
    int32_t bufferCapacity(TMBDKBufferHandle h) const { return slotOf(h).capacity; }

    // The data a handle names: slot memory plus the handle's byte offset.
    double* bufferData(TMBDKBufferHandle h) const
    {
        const TMBDKBufferSlot& s = slotOf(h);
        assert(tmbdkOffsetOf(h) <= s.capacity && "handle offset beyond the slot's capacity");
        return reinterpret_cast<double*>(s.data + tmbdkOffsetOf(h));
    }
    template <typename T>
    T* bufferAs(TMBDKBufferHandle h) const { return reinterpret_cast<T*>(bufferData(h)); }

    // Runs one job at once: the kernel sees the data pointers of its arguments;
    // every argument holds a reference for the duration of the job, armed
    // notices of the argument slots fire when it completes. Pass exactly
    // desc.argCount handles. A handle that names no held buffer (none, a
    // free slot, out of range) is a caller fault: asserted in debug builds;
    // otherwise the job does not run and the result is false.
    bool runJob(const TMBDKKernelDesc& desc, int32_t frames, double constant, TMBDKBufferHandle h0,
                TMBDKBufferHandle h1 = kTMBDKNoBuffer, TMBDKBufferHandle h2 = kTMBDKNoBuffer,
                TMBDKBufferHandle h3 = kTMBDKNoBuffer, TMBDKBufferHandle h4 = kTMBDKNoBuffer)
    {
        const TMBDKBufferHandle args[kTMBDKMaxArgs] = {h0, h1, h2, h3, h4};
        return runJob(desc, frames, constant, args);
    }
    inline bool runJob(const TMBDKKernelDesc& desc, int32_t frames, double constant,
                       const TMBDKBufferHandle* args);

    // Every job has completed when runJob returns: nothing to wait for.
    void runJobs() {}

    // The next job that has the handle's slot among its arguments sets both
    // bytes to 1 when it completes and clears the notice.
    void armNotice(TMBDKBufferHandle h, uint8_t* first, uint8_t* second)
    {
        TMBDKBufferSlot& s = slotOf(h);
        s.notice[0] = first;
        s.notice[1] = second;
        s.flags |= kTMBDKNoticeFlag;
    }
    void disarmNotice(TMBDKBufferHandle h) { slotOf(h).flags &= ~kTMBDKNoticeFlag; }

    // The workspaces, created empty on first use and owned by the context.
    CTMBDKFilterWorkspace* getFilterWorkspace();
    // Defined with its workspace class (CTMBDKRealDFTWorkspace.cpp) as
    // getWorkspace<CTMBDKRealDFTWorkspace>(kTMBDKRealDFTWorkspaceKey).
    CTMBDKRealDFTWorkspace* getRealDFTWorkspace();

    // The workspace under `key`; created as `new T(this)` when absent.
    template <typename T>
    T* getWorkspace(int32_t key)
    {
        if (auto* node = m_workspaces.find(key))
            return static_cast<T*>(node->value);
        T* ws = new T(this);
        m_workspaces.findOrInsert(key)->value = ws;
        return ws;
    }

    // The workspace under `key` when it exists (audits), else none.
    const CTMBDKContextWorkspace* findWorkspace(int32_t key) const
    {
        auto* node = m_workspaces.find(key);
        return node ? node->value : nullptr;
    }

    // Introspection for tests and benchmarks.
    int32_t slotsInUse() const { return m_slotsInUse; }
    int32_t freeSlotHead() const { return m_freeHead; }
    // Allocations made so far (slot memory and job records); steady-state
    // processing leaves it unchanged.
    int64_t allocationCount() const { return m_allocations; }
    const TMBDKBufferSlot& slot(int32_t index) const { return m_slots[index]; }

private:
    TMBDKBufferSlot& slotOf(TMBDKBufferHandle h)
    {
        int32_t index = tmbdkSlotOf(h);
        assert(h >= 0 && index < kTMBDKSlotCount && "invalid buffer handle");
        assert((m_slots[index].flags & kTMBDKInUseFlag) && "handle of a free slot");
        return m_slots[index];
    }
    const TMBDKBufferSlot& slotOf(TMBDKBufferHandle h) const
    {
        return const_cast<CTMBDKContext*>(this)->slotOf(h);
    }
    TMBDKJob* takeJobRecord();

    TMBDKBufferSlot m_slots[kTMBDKSlotCount];
    int32_t m_freeHead;
    TMBDKJob* m_jobPool;
    CTreeMap<int32_t, CTMBDKContextWorkspace*> m_workspaces;
    TMBDKJob m_firstJob;          // always in the pool: the first job never allocates
    int32_t m_slotsInUse;
    int64_t m_allocations;
};

inline bool CTMBDKContext::runJob(const TMBDKKernelDesc& desc, int32_t frames, double constant,
                                  const TMBDKBufferHandle* args)
{
    const int32_t n = desc.argCount;
    assert(n >= 1 && n <= kTMBDKMaxArgs);
    // A handle that names no held slot never reaches the slot array.
    for (int32_t i = 0; i < n; ++i) {
        const TMBDKBufferHandle h = args[i];
        const bool valid = h >= 0 && tmbdkSlotOf(h) < kTMBDKSlotCount &&
                           (m_slots[tmbdkSlotOf(h)].flags & kTMBDKInUseFlag);
        assert(valid && "job argument is not a held buffer");
        if (!valid)
            return false;
    }
    TMBDKJob* job = takeJobRecord();
    if (!job)
        return false;
    job->desc = &desc;
    job->frames = frames;
    job->constant = constant;
    for (int32_t i = 0; i < n; ++i) {
        const TMBDKBufferHandle h = args[i];
        job->slots[i] = tmbdkSlotOf(h);
        retainBuffer(h);
        job->data[i] = bufferData(h);
    }
    desc.kernel(job);
    for (int32_t i = n - 1; i >= 0; --i) {
        TMBDKBufferSlot& s = m_slots[job->slots[i]];
        if (s.flags & kTMBDKNoticeFlag) {
            s.flags &= ~kTMBDKNoticeFlag;
            if (s.notice[0])
                *s.notice[0] = 1;
            if (s.notice[1])
                *s.notice[1] = 1;
        }
        releaseBuffer(job->slots[i]);
    }
    job->poolNext = m_jobPool;
    m_jobPool = job;
    return true;
}

inline TMBDKJob* CTMBDKContext::takeJobRecord()
{
    TMBDKJob* job = m_jobPool;
    if (job) {
        m_jobPool = job->poolNext;
        return job;
    }
    ++m_allocations;
    return static_cast<TMBDKJob*>(allocMemory(sizeof(TMBDKJob)));
}

} // namespace tmb
