/*
 * Recomputes destination parameters whenever a source parameter changes, and sets up and takes
 * down the link between them. createFromDef makes a filter, init binds it to its parameters and
 * attach registers it with the sources; from then on onSourceChange opens lock holders for both
 * sides and passes them to apply. apply asks computeValue for the values one element at a time,
 * buffers them, and then sends one derived change to each destination of a suitable format. The
 * sources and destinations lists are shared by all these steps and are filled by init, so init has
 * to come before attach. Both init and attach search the attached filters for a way back and
 * refuse a filter that would feed itself.
 */
#include "Audio/CAudioParamFilter.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamFilterDef.h"
#include "Audio/CAudioParamStorage.h"

#include <new>

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioParamFilter";
constexpr CErrorLocation kLocNotEnoughSrc{kFile, 36};
constexpr CErrorLocation kLocTooManySrc{kFile, 39};
constexpr CErrorLocation kLocNotEnoughDst{kFile, 42};
constexpr CErrorLocation kLocTooManyDst{kFile, 45};
constexpr CErrorLocation kLocInitCycle{kFile, 58};
constexpr CErrorLocation kLocAttachCycle{kFile, 74};

const char* const kMsgNotEnoughSrc = "@tmbstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source "
                                     "parameters %1 defined in the param filter (required %2).";
const char* const kMsgTooManySrc =
    "@tmbstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined in the param filter.";
const char* const kMsgNotEnoughDst = "@tmbstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination "
                                     "parameters %1 defined in the param filter (required %2).";
const char* const kMsgTooManyDst = "@tmbstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters "
                                   "%1 defined in the param filter.";
const char* const kMsgCycle = "@tmbstr_CAudioParamFilter_init_FilterCycle The param filter '%1' would feed its "
                              "destination parameter '%2' back into its source parameter '%3'.";

// Value of element e of group g: the stored one, else the default row's
// element e (element 0 of a shorter row); 0 when the storage holds none.
double readValue(const CAudioParamStorage& storage, int32_t group, int32_t element)
{
    if (!storage.hasValues)
        return 0.0;
    const double* v = storage.getElement(group, element);
    return v ? v[0] : 0.0;
}

// Lets the cycle message be built even for a filter whose definition is null.
CString definitionName(const CAudioParamFilterDef* def)
{
    return def ? def->getFullName() : emptyString;
}

// Holders of one side of a run, built in place and released newest first.
class HolderSet {
public:
    HolderSet() = default;
    HolderSet(const HolderSet&) = delete;
    HolderSet& operator=(const HolderSet&) = delete;
    ~HolderSet() { releaseAll(); }

    // Opens a scope on param: with its lock, or without when the caller
    // holds it already.
    CAudioParamLockHolder* open(CAudioParam* param, bool takeLock)
    {
        // The holder is constructed in the next free slot of storage. At most kMaxParams holders
        // may be opened; onSourceChange checks both list lengths before it opens the first one.
        CAudioParamLockHolder* h = ::new ((void*)storage[count]) CAudioParamLockHolder(param, nullptr, takeLock);
        holders[count++] = h;
        return h;
    }
    void releaseAll()
    {
        // count drops before each holder is released, so the set is empty afterwards and a second
        // call, such as the one from the destructor, does nothing. Three holders are released in
        // the order 2, 1, 0.
        while (count > 0) {
            --count;
            holders[count]->release();
            holders[count]->~CAudioParamLockHolder();
        }
    }
    CAudioParamLockHolder* const* get() const { return holders; }

private:
    // Raw bytes, so that a slot holds no object until open constructs one there. A row is as large
    // as a holder, and a type's size is a multiple of its alignment, so aligning the array aligns
    // every row.
    alignas(CAudioParamLockHolder) unsigned char storage[CAudioParamFilter::kMaxParams][sizeof(CAudioParamLockHolder)];
    CAudioParamLockHolder* holders[CAudioParamFilter::kMaxParams] = {};
    int32_t count = 0;
};

} // namespace

CAudioParamFilter::~CAudioParamFilter()
{
    // All source locks are taken before the first removeFilter, so no source's filter list changes
    // until every source is locked. After a failed init or attach isAttached is still false and
    // the sources are left alone.
    if (isAttached) {
        const int32_t n = sources.getCount();
        for (int32_t i = 0; i < n; ++i)
            sources[i]->lock.enter();
        for (int32_t i = 0; i < n; ++i)
            sources[i]->removeFilter(this);
        for (int32_t i = n - 1; i >= 0; --i)
            sources[i]->lock.leave();
        isAttached = false;
    }
}

CError* CAudioParamFilter::init(CAudioParamFilterDef* def, CAudioParamCollector* paramCollector,
                                const CStringArray& srcNames, const CStringArray& dstNames)
{
    // Stored ahead of the checks, so both stay set when init fails, and the cycle message can name
    // the definition.
    definition = def;
    collector = paramCollector;

    const int32_t srcCount = srcNames.getCount();
    const int32_t dstCount = dstNames.getCount();
    // The counts are checked before the lists are touched, so a refused count leaves an earlier
    // binding in place. The upper limit matches the arrays of kMaxParams slots used by HolderSet
    // and apply.
    if (srcCount < requiredSrcCount())
        return makeError(nullptr, kLocNotEnoughSrc, emptyString, CString(kMsgNotEnoughSrc), CString::fromInt(srcCount),
                         CString::fromInt(requiredSrcCount()));
    if (srcCount > kMaxParams)
        return makeError(nullptr, kLocTooManySrc, emptyString, CString(kMsgTooManySrc), CString::fromInt(srcCount));
    if (dstCount < requiredDstCount())
        return makeError(nullptr, kLocNotEnoughDst, emptyString, CString(kMsgNotEnoughDst), CString::fromInt(dstCount),
                         CString::fromInt(requiredDstCount()));
    if (dstCount > kMaxParams)
        return makeError(nullptr, kLocTooManyDst, emptyString, CString(kMsgTooManyDst), CString::fromInt(dstCount));

    // The lists start empty so that index i matches name i. Call init only while the filter is
    // detached: the destructor removes it from the sources listed at that time, not from earlier
    // ones.
    sources.releaseStorage();
    destinations.releaseStorage();
    for (int32_t i = 0; i < srcCount; ++i)
        sources.append(collector->getParamByAlias(srcNames.get(i)));
    for (int32_t i = 0; i < dstCount; ++i)
        destinations.append(collector->getParamByAlias(dstNames.get(i)));

    // A filter whose destination comes back to one of its sources would
    // recompute without end; refuse it here, before anything is attached.
    CAudioParam* from = nullptr;
    CAudioParam* to = nullptr;
    // findCycle returns the destination in from and the source in to, which is the order of %2 and
    // %3 in the message. The lists stay filled on refusal, but nothing has been registered with a
    // source yet.
    if (findCycle(&from, &to))
        return makeError(nullptr, kLocInitCycle, emptyString, CString(kMsgCycle), definitionName(definition),
                         from->getFullName(), to->getFullName());
    return nullptr;
}

void CAudioParamFilter::apply(CAudioParamLockHolder* const* srcHolders, CAudioParamLockHolder* const* dstHolders,
                              const CAudioParamChange& change, const CAudioParamSetContext& context)
{
    const int32_t srcCount = sources.getCount();
    const int32_t dstCount = destinations.getCount();
    // A change of all groups is computed from group 0 alone. The derived change below still
    // carries change.group, so kGroupAll is passed on to the destinations.
    const int32_t group = change.group == CAudioParam::kGroupAll ? 0 : change.group;
    const int32_t first = change.firstElement;
    int32_t count = change.count;
    if (group < 0 || first < 0 || count < 0)
        return; // no such change reaches a storage

    // A replacing change may be shorter than what another source holds, so the range is extended
    // to the longest source group. With first 0, count 2 and sources of 2 and 5 elements, most is
    // 5 and count becomes 5. The range is never shortened here.
    if (change.isReplacing) {
        int32_t most = 0;
        for (int32_t i = 0; i < srcCount; ++i) {
            const CAudioParamStorage& values = srcHolders[i]->param->values;
            if (values.hasValues && group < values.getGroupCount() && values.getElementCount(group) > most)
                most = values.getElementCount(group);
        }
        if (most > first + count)
            count = most - first;
    }
    // This also bounds the buffer below to kMaxGroupValues values per destination.
    if ((int64_t)first + count > CAudioParamFormat::kMaxGroupValues)
        return; // beyond what any storage holds

    // Destination j's values are at j * count.
    CSmallArray<double, 16> buffer;
    // Everything is computed into the buffer before the first setValues, so no destination set by
    // this loop's results can influence a later element. With count 4, destination 1 occupies
    // slots 4 to 7 and its value for element first + 2 is in slot 6.
    buffer.resize(count * dstCount);
    double computed[kMaxParams];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t element = first + i;
        int32_t produced = computeValue(srcHolders, group, element, computed);
        // An override may return any number; clamping it to 0 .. dstCount keeps the choice below
        // within the destinations that exist.
        if (produced < 0)
            produced = 0;
        if (produced > dstCount)
            produced = dstCount;
        // A destination that computeValue did not produce is given its own current value. With
        // three destinations and produced 1, the first takes computed[0] and the other two repeat
        // what they hold.
        for (int32_t j = 0; j < dstCount; ++j)
            buffer[j * count + i] =
                j < produced ? computed[j] : readValue(dstHolders[j]->param->values, group, element);
    }

    for (int32_t j = 0; j < dstCount; ++j) {
        CAudioParam* destination = dstHolders[j]->param;
        CAudioParamChange derived;
        derived.group = change.group;
        derived.firstElement = first;
        derived.count = count;
        derived.isReplacing = change.isReplacing;
        derived.originator = change.originator;
        derived.data = change.data;
        derived.format = destination->getFormat();
        // An empty range has no buffer element to point at, so values is null then. A replacing
        // change with count 0 still goes out to the destinations.
        derived.values = count > 0 ? buffer.at(j * count) : nullptr;
        // One value per element is computed: a destination laid out otherwise
        // would read past the values, so it keeps what it has.
        if (derived.format.elementSize != 1 || derived.format.dataType != 0)
            continue;
        destination->setValues(derived, dstHolders[j], context);
    }
}

// With a result of 0, apply falls back to readValue for every destination, so a filter that
// overrides neither this nor apply sets its destinations to the values they already hold.
int32_t CAudioParamFilter::computeValue(CAudioParamLockHolder* const*, int32_t, int32_t, double*)
{
    return 0;
}

CError* CAudioParamFilter::attach(double timeShift)
{
    if (isAttached)
        return nullptr;
    CAudioParam* from = nullptr;
    CAudioParam* to = nullptr;
    // Tested again although init did so, because other filters may have been attached since, and
    // reaches follows attached filters only. If A to B and B to A are both initialised before
    // either is attached, the first attach succeeds and the second is refused.
    if (findCycle(&from, &to))
        return makeError(nullptr, kLocAttachCycle, emptyString, CString(kMsgCycle), definitionName(definition),
                         from->getFullName(), to->getFullName());

    const int32_t srcCount = sources.getCount();
    const int32_t dstCount = destinations.getCount();
    // The destinations are locked too because addFilter already runs the filter, which sets them.
    // Sources come before destinations, as in a run.
    for (int32_t i = 0; i < srcCount; ++i)
        sources[i]->lock.enter();
    for (int32_t i = 0; i < dstCount; ++i)
        destinations[i]->lock.enter();
    for (int32_t i = 0; i < srcCount; ++i)
        sources[i]->addFilter(this, timeShift);
    // From here on the destructor takes the filter out of its sources again. The flag is set while
    // all the locks are still held.
    isAttached = true;
    for (int32_t i = dstCount - 1; i >= 0; --i)
        destinations[i]->lock.leave();
    for (int32_t i = srcCount - 1; i >= 0; --i)
        sources[i]->lock.leave();
    return nullptr;
}

void CAudioParamFilter::onSourceChange(CAudioParam* changed, const CAudioParamChange& change,
                                       const CAudioParamSetContext& context)
{
    const int32_t srcCount = sources.getCount();
    const int32_t dstCount = destinations.getCount();
    if (srcCount < 1 || dstCount < 1 || srcCount > kMaxParams || dstCount > kMaxParams)
        return;

    // The sources' holders are declared first, so that on every way out the
    // destinations are released (last to first) before the sources.
    HolderSet srcHolders;
    HolderSet dstHolders;
    for (int32_t i = 0; i < srcCount; ++i) {
        CAudioParam* source = sources[i];
        srcHolders.open(source, source != changed);
        // Ends the run before any destination is opened. The holders opened so far, including this
        // one, are released by the HolderSet destructors.
        if (!source->values.hasValues)
            return;
    }
    for (int32_t i = 0; i < dstCount; ++i) {
        CAudioParam* destination = destinations[i];
        dstHolders.open(destination, destination != changed);
        if (!destination->values.hasValues) {
            dstHolders.releaseAll();
            return;
        }
    }

    // Derived values never enter an undo step.
    CAudioParamSetContext derived = context;
    // Cleared in a copy, so the context of the caller's own change keeps its undo step.
    derived.undo = nullptr;
    apply(srcHolders.get(), dstHolders.get(), change, derived);

    // The destinations are let go while the source holders are still open, so work deferred to
    // their release runs before the other sources are unlocked.
    dstHolders.releaseAll();
    srcHolders.releaseAll();
}

CError* CAudioParamFilter::createFromDef(CAudioParamFilterDef* def, CAudioParamCollector* paramCollector,
                                         const CString& processFullName, double timeShift, CAudioParamFilter** filter)
{
    *filter = nullptr;
    CAudioParamFilter* created = def->createFilter();
    // Builds full names: process "mix" and name "gain" give "mix.gain". An empty process name adds
    // no dot and leaves "gain".
    auto join = [&](const CStringArray& names, CStringArray& out) {
        for (int32_t i = 0; i < names.getCount(); ++i) {
            CString full(processFullName);
            if (!full.isEmpty())
                full.append(CString("."));
            full.append(names.get(i));
            out.append(full);
        }
    };
    CStringArray srcFull;
    CStringArray dstFull;
    join(def->srcNames, srcFull);
    join(def->dstNames, dstFull);
    CError* err = created->init(def, paramCollector, srcFull, dstFull);
    if (!err)
        err = created->attach(timeShift);
    if (err) {
        // isAttached is false after a failure in either step, so deleting the filter here does not
        // touch any source.
        created->destroyAndDelete();
        return err;
    }
    *filter = created;
    return nullptr;
}

// Walks depth first from the start parameter along the destinations of attached filters. pending
// is the stack of parameters still to expand; seen holds every parameter ever pushed, so each is
// expanded once and the walk ends even if the graph has a loop. With filters A to B and B to C,
// reaches(A, C) pops A, pushes B, pops B and finds C.
bool CAudioParamFilter::reaches(CAudioParam* from, CAudioParam* to)
{
    // A parameter reaches itself without any filter, so a filter that names one parameter as both
    // source and destination counts as a cycle.
    if (from == to)
        return true;
    CSmallArray<CAudioParam*, 16> seen;
    CSmallArray<CAudioParam*, 16> pending;
    seen.append(from);
    pending.append(from);
    CSmallArray<CAudioParamFilter*, 8> filters;
    while (pending.getCount() > 0) {
        CAudioParam* param = pending[pending.getCount() - 1];
        pending.removeLast();
        // The filter list is copied so that the lock can be left before the destinations are
        // walked. The walk therefore takes one lock at a time.
        filters.releaseStorage();
        param->lock.enter();
        for (CAudioParamFilter* f : param->filters)
            filters.append(f);
        param->lock.leave();
        for (CAudioParamFilter* f : filters) {
            for (CAudioParam* next : f->destinations) {
                if (next == to)
                    return true;
                bool known = false;
                for (CAudioParam* s : seen)
                    known = known || s == next;
                if (!known) {
                    seen.append(next);
                    pending.append(next);
                }
            }
        }
    }
    return false;
}

bool CAudioParamFilter::findCycle(CAudioParam** from, CAudioParam** to) const
{
    // Searches from destination to source because the filter itself supplies the link from source
    // to destination; any way back closes the loop. That link is not registered yet, so reaches
    // cannot find it by itself. from and to are left untouched when there is no cycle.
    for (CAudioParam* destination : destinations)
        for (CAudioParam* source : sources)
            if (reaches(destination, source)) {
                *from = destination;
                *to = source;
                return true;
            }
    return false;
}

} // namespace tmb
