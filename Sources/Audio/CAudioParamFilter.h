#pragma once

#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringArray.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamFilterDef;
class CAudioParamLockHolder;
struct CAudioParamChange;
struct CAudioParamSetContext;

// A parameter filter: derives the values of its destination parameters from
// the values of its source parameters and recomputes them whenever a source
// changes. The processing graph makes one from each filter definition of a
// process (createFilter), binds it to the parameters (init), attaches it to
// its sources (attach) and deletes it with the process, which detaches it.
//
// A run (onSourceChange) happens inside the changed source's setValues, on
// whichever thread made the change, under that source's lock. Locks are taken
// in this order: the changed source (held by the caller), the other sources
// in list order, then the destinations in list order; they are left in the
// reverse order. Destinations are set through setValues with the run's own
// holders, so their locks are not entered twice and the deferred calls of
// those setters run when the run releases its holders.
//
// Filters read and write values element by element; they serve float
// parameters of element size 1.
class CAudioParamFilter {
public:
    // Sources and destinations a filter may have.
    static constexpr int32_t kMaxParams = 9;

    // Fields, in order.
    bool isAttached = false;                          // set when attach has completed
    CAudioParamFilterDef* definition = nullptr;       // not owned
    CAudioParamCollector* collector = nullptr;        // not owned
    CSmallArray<CAudioParam*, 4> sources;             // 1 .. 9, not owned
    CSmallArray<CAudioParam*, 4> destinations;        // 1 .. 9, not owned

    CAudioParamFilter() = default;
    CAudioParamFilter(const CAudioParamFilter&) = delete;
    CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }

    // ---- virtual operations, in slot order --------------------------------
    // Detaches the filter from its sources when it is attached.
    virtual ~CAudioParamFilter();
    // Stores the definition and the collector, checks the counts and looks
    // the parameters up by their full names (aliases followed; parameters
    // that do not exist yet are created). Refuses a set-up in which a
    // destination feeds, directly or through attached filters, back into one
    // of the sources.
    virtual CError* init(CAudioParamFilterDef* def, CAudioParamCollector* paramCollector,
                         const CStringArray& srcNames, const CStringArray& dstNames);
    virtual int32_t requiredSrcCount() const = 0;
    virtual int32_t requiredDstCount() const = 0;
    // Computes the destinations for a change of a source and sets them.
    // srcHolders and dstHolders hold one holder per source / destination.
    virtual void apply(CAudioParamLockHolder* const* srcHolders, CAudioParamLockHolder* const* dstHolders,
                       const CAudioParamChange& change, const CAudioParamSetContext& context);
    // Writes the destination values of element e of group g to out (room for
    // kMaxParams values) and returns how many it produced (destinations 0 ..
    // result-1); the base produces none.
    virtual int32_t computeValue(CAudioParamLockHolder* const* srcHolders, int32_t group, int32_t element,
                                 double* out);

    // ---- operations --------------------------------------------------------
    // Deletes the filter (its destructor detaches it).
    void destroyAndDelete() { delete this; }

    // Registers the filter with every source (CAudioParam::addFilter), which
    // computes the destinations once. Takes the locks of all sources, then of
    // all destinations. Refuses (and attaches nothing) when the filter would
    // close a cycle of filters; a filter attached already stays as it is.
    CError* attach(double timeShift);

    // Runs the filter for a change of one of its sources; called by that
    // source's setValues / addFilter, which hold its lock. A run in which a
    // source or a destination holds no values changes nothing.
    void onSourceChange(CAudioParam* changed, const CAudioParamChange& change, const CAudioParamSetContext& context);

    // The processing graph's set-up of one filter definition of a process:
    // createFilter, init with the names joined to the process's full name,
    // attach with the process's time shift. On an error the filter is deleted
    // and *filter is none; on success the caller owns the filter.
    static CError* createFromDef(CAudioParamFilterDef* def, CAudioParamCollector* paramCollector,
                                 const CString& processFullName, double timeShift, CAudioParamFilter** filter);

    // Whether a change of one of from's parameters would, through the filters
    // attached to the parameters it reaches, come back to to. Takes each
    // parameter's lock briefly while reading its filter list.
    static bool reaches(CAudioParam* from, CAudioParam* to);

protected:
    // True when a destination (*from) leads back to a source (*to).
    bool findCycle(CAudioParam** from, CAudioParam** to) const;
};

} // namespace tmb
