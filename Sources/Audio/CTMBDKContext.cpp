/*
 * Hands out memory buffers from a fixed table of slots, and owns the filter workspaces and job
 * records that go with them. Free slots form a list threaded through the table; acquiring takes
 * its head and allocates only when that slot's memory is too small. The destructor runs the jobs
 * before it frees anything.
 */
#include "Audio/CTMBDKContext.h"

#include "Audio/CTMBDKFilterWorkspace.h"

#include <cstdlib>

namespace tmb {

namespace {

constexpr CErrorLocation kLocAcquireNoSlot = {"/libtmb/Sources/Audio/CTMBDKContext", 41};
constexpr CErrorLocation kLocAcquireBadSize = {"/libtmb/Sources/Audio/CTMBDKContext", 47};
constexpr CErrorLocation kLocAcquireNoMemory = {"/libtmb/Sources/Audio/CTMBDKContext", 58};

} // namespace

CTMBDKContext::CTMBDKContext()
    : m_freeHead(0), m_jobPool(nullptr), m_slotsInUse(0), m_allocations(0)
{
    for (int32_t i = 0; i < kTMBDKSlotCount; ++i) {
        TMBDKBufferSlot& s = m_slots[i];
        s.data = nullptr;
        s.capacity = 0;
        // In a free slot, references holds the index of the next free slot, and -1 ends the list.
        s.references = i + 1 < kTMBDKSlotCount ? i + 1 : -1;
        s.flags = 0;
        s.notice[0] = nullptr;
        s.notice[1] = nullptr;
    }
    m_firstJob = TMBDKJob{};
    m_firstJob.poolNext = nullptr;
    m_jobPool = &m_firstJob;
}

CTMBDKContext::~CTMBDKContext()
{
    runJobs();
    for (auto* node = m_workspaces.firstNode(); node; node = m_workspaces.next(node)) {
        delete node->value;
        node->value = nullptr;
    }
    m_workspaces.clear();
    for (TMBDKBufferSlot& s : m_slots) {
        std::free(s.data);
        s.data = nullptr;
        s.capacity = 0;
    }
    while (m_jobPool) {
        TMBDKJob* job = m_jobPool;
        m_jobPool = job->poolNext;
        // The first record is a member of the context, not a heap block, so it must not be freed.
        if (job != &m_firstJob)
            freeMemory(job);
    }
}

CError* CTMBDKContext::acquireBuffer(int32_t bytes, TMBDKBufferHandle& out)
{
    // Set first, so every failure below leaves the caller with no buffer.
    out = kTMBDKNoBuffer;
    if (m_freeHead < 0)
        return makeError(nullptr, kLocAcquireNoSlot, emptyString,
                         "@tmbstr_CTMBDKContext_acquireBuffer_NoSlot All %1 buffer slots of the DSP context are in use.",
                         CString::fromInt(kTMBDKSlotCount));
    if (bytes < 0)
        return makeError(nullptr, kLocAcquireBadSize, emptyString,
                         "@tmbstr_CTMBDKContext_acquireBuffer_BadSize Invalid buffer size %1.",
                         CString::fromInt(bytes));
    const int32_t index = m_freeHead;
    TMBDKBufferSlot& s = m_slots[index];
    // A slot holding 4096 bytes serves a request for 1024 as it is, with old contents; 8192
    // replaces its memory. Zero bytes on an empty slot succeeds with null data.
    if (s.capacity < bytes) {
        // The old memory goes first, as its contents are not kept; a failure
        // leaves the slot free and empty.
        std::free(s.data);
        s.data = nullptr;
        s.capacity = 0;
        s.data = static_cast<uint8_t*>(std::malloc(bytes));
        if (!s.data)
            return makeError(nullptr, kLocAcquireNoMemory, emptyString,
                             "@tmbstr_CTMBDKContext_acquireBuffer_NoMemory Cannot allocate %1 bytes for a DSP buffer.",
                             CString::fromInt(bytes));
        s.capacity = bytes;
        ++m_allocations;
    }
    // Read the next index before the count of 1 overwrites it.
    m_freeHead = s.references;
    s.references = 1;
    s.flags = kTMBDKInUseFlag;
    ++m_slotsInUse;
    out = index;
    return nullptr;
}

CTMBDKFilterWorkspace* CTMBDKContext::getFilterWorkspace()
{
    return getWorkspace<CTMBDKFilterWorkspace>(kTMBDKFilterWorkspaceKey);
}

} // namespace tmb
