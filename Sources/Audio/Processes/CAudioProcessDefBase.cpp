/*
 * Reads process definitions from the document tree and builds configured processes from them. init
 * takes flags and names from the attributes; initChilds then sorts the children and ties
 * allocations, scopes and parameter definitions together by name, and the composite version adds
 * child processes, links and bypass states. createProcess picks a multiband, stacked or plain
 * process, fills in its fields, enters aliases, parameters and filters, puts it into the caller's
 * slot and initialises it. That order matters: parameter creation asks which names are aliases,
 * and a filter needs the process's name, environment and start time.
 */
#include "Audio/Processes/CAudioProcessDefBase.h"

#include "Core/CObjectFactory.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamFilterDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessBypassStateDef.h"
#include "Audio/Processes/CAudioProcessLinkDef.h"
#include "Audio/Processes/CAudioProcessMB.h"
#include "Audio/Processes/CAudioProcessStack.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioProcessDefBase";
constexpr CErrorLocation kLocInit{kFile, 11};
constexpr CErrorLocation kLocStackShift{kFile, 34};
constexpr CErrorLocation kLocInitChilds{kFile, 46};
constexpr CErrorLocation kLocNoClass{kFile, 262};
constexpr CErrorLocation kLocFilter{kFile, 301};
constexpr CErrorLocation kLocProcessInit{kFile, 309};
constexpr CErrorLocation kLocDefChilds{"/libtmb/Sources/Audio/CAudioProcessDef", 11};
constexpr CErrorLocation kLocFilterInit{"/libtmb/Sources/Audio/CAudioProcessBase", 186};
} // namespace

CAudioProcessDefBase::~CAudioProcessDefBase() = default;

CError* CAudioProcessDefBase::init()
{
    if (CError* err = CObject::init())
        return makeError(err, kLocInit, getFullName(), emptyString);
    multibandFreqParam = getAttrString(CString("multiband-freq-param"));
    multibandCountParam = getAttrString(CString("multiband-count-param"));
    stackParam = getAttrString(CString("stack-param"));
    isStacked = getAttrBool(CString("is-stacked"));
    isSmoothUpdate = getAttrBool(CString("is-smooth-update"));
    stackIndexShift = getAttrInt(CString("stack-index-shift"));
    isMultiband = getAttrBool(CString("is-multiband"));
    isTerminalWhole = getAttrBool(CString("is-terminal-whole"));
    isChannelStack = getAttrBool(CString("is-channel-stack"));
    isPrototype = getAttrBool(CString("is-prototype"));
    isOutOfOrder = getAttrBool(CString("is-outoforder"));
    isGroup0 = getAttrBool(CString("is-group0"));
    isElement0 = getAttrBool(CString("is-element0"));
    bypassStateId = getAttrInt(CString("bypass-state-id"));
    useAllParamGroups = getAttrBool(CString("use-all-param-groups"));
    useAllParamElements = getAttrBool(CString("use-all-param-elements"));
    useTimeShift = getAttrBool(CString("use-time-shift"));
    isWeightedInput = getAttrBool(CString("is-weighted-input"));
    // createProcess adds this shift to the element index, so a negative value would place the
    // process below the element its caller asked for.
    if (stackIndexShift < 0)
        return makeError(nullptr, kLocStackShift, getFullName(),
                         CString("@tmbstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index "
                                 "shift value '%1' specified."),
                         CString::fromInt(stackIndexShift));
    return nullptr;
}

// Sorts the children by kind in one pass and joins them by name only afterwards, so an allocation,
// its scope and its parameter definition may stand in any order in the document. The lists hold
// plain pointers to the children.
CError* CAudioProcessDefBase::initChilds()
{
    if (CError* err = CObject::initChilds())
        return makeError(err, kLocInitChilds, getFullName(), emptyString);
    CNameMap<CAudioParamAllocDef*> byName;
    CSmallArray<CAudioParamScopeDef*, 4> scopes;
    const CString nameAttr("name");
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        if (auto* alloc = dynamic_cast<CAudioParamAllocDef*>(child)) {
            // With a repeated index or name the later allocation replaces the earlier one. An
            // allocation whose name is not a valid key is still found by index, but takes no part
            // in the joins by name below.
            allocsByIndex.findOrInsert(alloc->index)->value = alloc;
            if (CNameMap<CAudioParamAllocDef*>::isValidKey(alloc->paramName))
                byName.findOrInsert(alloc->paramName)->value = alloc;
        } else if (auto* scope = dynamic_cast<CAudioParamScopeDef*>(child)) {
            scopes.append(scope);
        } else if (auto* remap = dynamic_cast<CAudioParamRemapDef*>(child)) {
            remaps.append(remap);
        } else if (auto* filter = dynamic_cast<CAudioParamFilterDef*>(child)) {
            filters.append(filter);
        } else {
            // Parameters may sit one level down in a plain object, whose name then becomes part of
            // the suffix: "gain" inside an object "eq" gets ".eq.gain", while the same definition
            // placed directly under the process gets ".gain".
            if (child->tag == CString("core:object")) {
                CString prefix(".");
                prefix.append(child->getAttrString(nameAttr));
                prefix.append(CString("."));
                for (int32_t j = 0; j < child->getChildCount(); ++j)
                    if (auto* pd = dynamic_cast<CAudioParamDef*>(child->getChild(j))) {
                        ProcessParamEntry* e = params.appendNew();
                        e->def = pd;
                        e->suffix = prefix;
                        e->suffix.append(pd->getAttrString(nameAttr));
                    }
            }
            // Tested apart from the tag above, because a direct parameter definition is not in the
            // list of special kinds and would otherwise fall through unnoticed.
            if (auto* pd = dynamic_cast<CAudioParamDef*>(child)) {
                ProcessParamEntry* e = params.appendNew();
                e->def = pd;
                e->suffix = CString(".");
                e->suffix.append(pd->getAttrString(nameAttr));
            }
        }
    }
    CStringArray smooth;
    splitList(getAttrString(CString("smooth-update-params")), ',', smooth);
    // The names are turned into allocation indexes, which is what isSmoothIndex compares. A name
    // without an allocation is skipped without an error.
    for (int32_t i = 0; i < smooth.getCount(); ++i)
        if (CNameMap<CAudioParamAllocDef*>::isValidKey(smooth.get(i)))
            if (auto* node = byName.find(smooth.get(i)))
                smoothIndexes.append(node->value->index);
    for (CAudioParamScopeDef* scope : scopes)
        if (auto* node = byName.find(scope->paramName))
            node->value->scope = scope;
    // The join uses the bare name and not the suffix, so ".gain" and ".eq.gain" both match the
    // allocation "gain"; the entry that comes last in params wins.
    for (ProcessParamEntry* e : params) {
        const CString& n = e->def->getAttrString(nameAttr);
        if (CNameMap<CAudioParamAllocDef*>::isValidKey(n))
            if (auto* node = byName.find(n))
                node->value->paramDef = e->def;
    }
    return nullptr;
}

void CAudioProcessDefBase::splitList(const CString& text, char separator, CStringArray& out)
{
    text.split(out, separator, false);
    const int32_t n = out.getCount();
    // Drops one empty item at the end and no more: "a,b," gives "a" and "b", while "a,," gives "a"
    // and an empty item.
    if (n > 0 && out.get(n - 1).isEmpty()) {
        delete out[n - 1];
        out.removeLast();
    }
}

bool CAudioProcessDefBase::isNodeType() const { return tag == CString("audio:modNode"); }

bool CAudioProcessDefBase::isSmoothIndex(int32_t index) const
{
    for (int32_t i : smoothIndexes)
        if (i == index)
            return true;
    return false;
}

CString CAudioProcessDefBase::resolveName(const CString& relative, const CString& base)
{
    // The two functions take their arguments in opposite order; swapping them here would resolve
    // the base against the relative name.
    return CAudioParamRemapDef::resolveName(base, relative);
}

// Applies the definitions marked global to parameters named process name plus suffix, so "main"
// and ".gain" give "main.gain". Without a collector there is nowhere to create them and the call
// does nothing.
void CAudioProcessDefBase::createParams(const CString& processName, CAudioParamCollector* collector,
                                        double startTime)
{
    if (!collector)
        return;
    for (ProcessParamEntry* e : params) {
        if (!e->def->getInfo().isGlobal)
            continue;
        CString full(processName);
        full.append(e->suffix);
        // An aliased name stands for another parameter, so the definition is not applied through
        // it. This works only if the remaps were entered before this call.
        if (collector->isAlias(full))
            continue;
        CAudioParam* param = collector->getParam(full);
        param->applyDef(e->def->getInfo(), nullptr, CAudioParamSetContext{nullptr, nullptr, true, startTime});
    }
}

// Builds the process completely before touching the slot, then swaps it in and runs its init. The
// slot must hold null or a process that may be deleted, since its old content is disconnected and
// freed.
CError* CAudioProcessDefBase::createProcess(CAudioProcessBase** slot, const CString& name, ProcessEnv* env,
                                            double startTime, int32_t group, int32_t elementBase, bool noStack,
                                            bool grouped, bool noMultiband)
{
    CAudioProcessBase* p = nullptr;
    // Multiband takes precedence over stacked when both flags are set. The two "no" arguments let
    // a container ask for the plain process of the same definition; without them a multiband
    // container would create another container for each band, without end.
    if (isMultiband && !noMultiband)
        p = createMultibandProcess();
    else if (isStacked && !noStack)
        p = createStackProcess();
    else
        p = createProcess();
    if (!p)
        return makeError(nullptr, kLocNoClass, getFullName(),
                         CString("@tmbstr_CAudioProcessDefBase_createProcess_NoClass Audio process of type '%1' "
                                 "is not available."),
                         tag);
    // Only the address is kept, so the caller's string must outlive the process.
    p->name = &name;
    p->def = this;
    p->env = env;
    p->streamTime = startTime;
    p->group = group;
    p->isGroupBound = grouped;
    // For an element base of 2 and a shift of 1 the process works on element 3.
    p->element = elementBase + stackIndexShift;
    p->useAllParamGroups = useAllParamGroups;
    p->useAllParamElements = useAllParamElements;
    p->useTimeShift = useTimeShift;
    p->audioEnv = env ? env->audioEnv : nullptr;
    p->dspContext = env ? env->dspContext : nullptr;
    p->sampleRate = 44100.0;
    p->samplePeriod = 1.0 / 44100.0;
    p->mainPort = p->findOrMakePort(0);
    p->fastPath = false;

    // Skipped when either argument is set. CAudioProcessMB sets both for its filters and bands, so
    // aliases, parameters and filters are entered once for the container and not again for each
    // band.
    if (!noStack && !noMultiband) {
        CAudioParamCollector* collector = env ? env->paramCollector : nullptr;
        if (collector)
            for (CAudioParamRemapDef* remap : remaps)
                for (int32_t i = 0; i < remap->getRemapCount(); ++i) {
                    const CAudioParamRemapPair& pair = remap->getRemap(i);
                    const CString orig = resolveName(pair.orig, name);
                    const CString target = resolveName(pair.newName, name);
                    // A pair that would make the alias chain loop is not entered.
                    if (collector->addAlias(orig, target))
                        p->addAliasName(orig);
                }
        createParams(name, collector, startTime);
        for (CAudioParamFilterDef* f : filters)
            if (CError* err = p->addParamFilter(f)) {
                // The new process has not reached the slot yet, so it must be freed here; the slot
                // keeps its former content.
                delete p;
                return makeError(err, kLocFilter, getFullName(), emptyString);
            }
    }
    p->regParams();
    // The former process stays in place until its successor is configured. It is disconnected
    // before it is deleted so that its neighbours hold no links to it.
    if (*slot) {
        (*slot)->disconnectAll();
        delete *slot;
    }
    *slot = p;
    // The slot already holds the new process at this point. After a failed init it stays there,
    // and the slot's owner remains responsible for it.
    if (CError* err = p->init())
        return makeError(err, kLocProcessInit, getFullName(), emptyString);
    return nullptr;
}

// A process's parameter filter: its names resolved against the process's name.
CError* CAudioProcessBase::addParamFilter(CAudioParamFilterDef* filterDef)
{
    // Relies on name, env and streamTime, which createProcess sets before it adds filters.
    CAudioParamFilter* filter = filterDef->createFilter();
    if (!filter)
        return makeError(nullptr, kLocFilterInit, emptyString, emptyString);
    CStringArray src;
    CStringArray dst;
    for (int32_t i = 0; i < filterDef->srcNames.getCount(); ++i)
        src.append(CAudioProcessDefBase::resolveName(filterDef->srcNames.get(i), *name));
    for (int32_t i = 0; i < filterDef->dstNames.getCount(); ++i)
        dst.append(CAudioProcessDefBase::resolveName(filterDef->dstNames.get(i), *name));
    // A process without an environment passes a null collector. The filter is attached only after
    // its init succeeded, and from the process's own stream time.
    CError* err = filter->init(filterDef, env ? env->paramCollector : nullptr, src, dst);
    if (!err)
        err = filter->attach(streamTime);
    // The filter joins the process's list only on success, so a failed one has to be destroyed
    // here.
    if (err) {
        filter->destroyAndDelete();
        return makeError(err, kLocFilterInit, emptyString, emptyString);
    }
    filters.append(filter);
    return nullptr;
}

// ---- the composite definition ----------------------------------------------------

CAudioProcessDef::~CAudioProcessDef()
{
    // The map's values are arrays allocated in initChilds, so they are freed one by one. The link
    // definitions they point to are children of this object and are not deleted here.
    for (auto it = linksByState.begin(); it != linksByState.end(); ++it)
        it->value->destroyAndDelete();
    linksByState.clear();
}

// Runs the base version first, then makes a second pass over the same children for the kinds that
// only a composite uses.
CError* CAudioProcessDef::initChilds()
{
    if (CError* err = CAudioProcessDefBase::initChilds())
        return makeError(err, kLocDefChilds, getFullName(), emptyString);
    isAutoLinks = getAttrBool(CString("is-auto-links"));
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        if (auto* d = dynamic_cast<CAudioProcessDefBase*>(child)) {
            childDefs.append(d);
        } else if (auto* link = dynamic_cast<CAudioProcessLinkDef*>(child)) {
            // Links are grouped by state so that those of one state can be fetched together; a
            // link that names no state lands under -1. The array for a state is created when its
            // first link turns up.
            auto* node = linksByState.findOrInsert(link->stateId);
            if (!node->value)
                node->value = new CSmallArray<CAudioProcessLinkDef*, 4>();
            node->value->append(link);
        } else if (auto* state = dynamic_cast<CAudioProcessBypassStateDef*>(child)) {
            bypassStates.append(state);
        }
    }
    return nullptr;
}

CAudioProcessBase* CAudioProcessDef::createProcess() { return new CAudioProcess(); }

CObject* CAudioProcessDef::create(CClassInfo* info) { return createObjectOf<CAudioProcessDef>(info); }

} // namespace tmb

namespace tmb {

// These containers come back unconfigured; createProcess fills in their fields as it does for a
// plain process.
CAudioProcessBase* CAudioProcessDefBase::createMultibandProcess() { return new CAudioProcessMB(); }
CAudioProcessBase* CAudioProcessDefBase::createStackProcess() { return new CAudioProcessStack(); }

} // namespace tmb
