/*
 * Runs a graph of child processes as if it were one process. init makes a record for each child
 * and the bypass states; adding either, or a parameter change seen by update, merely sets
 * relinkPending, and beginStep rebuilds the graph before the next step. The rebuild plans links by
 * counting them, drops what is not fed or lies on a cycle, applies the differences to the live
 * processes and sorts these so that sources run first. usage counts the applied link ends per
 * child, and a child's process lives just as long as its entry there.
 */
#include "Audio/Processes/CAudioProcess.h"

#include "Audio/CAudioParamChange.h"
#include "Audio/Processes/CAudioProcessBypassStateDef.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessLinkDef.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace tmb {

namespace {
constexpr const char* kFile = "/libtmb/Sources/Audio/CAudioProcess";
constexpr CErrorLocation kLocDefClass{kFile, 16};
constexpr CErrorLocation kLocAddProcess{kFile, 29};
constexpr CErrorLocation kLocDupeName{kFile, 175};

// A null record stands for the composite's own output; other keys are indices into children.
inline int32_t keyOf(const ChildRecord* record) { return record ? record->order : kOutputKey; }
} // namespace

ChildRecord::~ChildRecord()
{
    // The record owns its process, so deleting the records in the composite's destructor also ends
    // the children that still run.
    delete process;
    process = nullptr;
}

CAudioProcess::CAudioProcess() { isLeaf = false; }

CAudioProcess::~CAudioProcess()
{
    // Records are owned through childrenByName and states through bypassStates. runOrder, children
    // and statesById refer to the same objects and are emptied without deleting anything.
    runOrder.releaseStorage();
    usage.clear();
    statesById.clear();
    for (BypassState* s : bypassStates)
        delete s;
    bypassStates.releaseStorage();
    children.releaseStorage();
    for (auto it = childrenByName.begin(); it != childrenByName.end(); ++it)
        delete it->value;
    childrenByName.clear();
}

CAudioProcessDef* CAudioProcess::compositeDef() const { return dynamic_cast<CAudioProcessDef*>(def); }

CError* CAudioProcess::init()
{
    CAudioProcessDef* d = compositeDef();
    if (!d)
        return makeError(nullptr, kLocDefClass, emptyString,
                         CString("@tmbstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid "
                                 "class supplied."));
    for (CAudioProcessDefBase* childDef : d->childDefs) {
        // Prototype definitions get no record, so links cannot name them.
        if (childDef->isPrototype)
            continue;
        if (CError* err = addProcess(childDef))
            return makeError(err, kLocAddProcess, emptyString, emptyString);
    }
    for (CAudioProcessBypassStateDef* stateDef : d->bypassStates)
        addBypassState(stateDef);
    return nullptr;
}

CError* CAudioProcess::addProcess(CAudioProcessDefBase* childDef)
{
    const CString& childName = childDef->getAttrString(CString("name"));
    // A name that cannot serve as a map key is refused with the same error as a duplicate.
    if (!CNameMap<ChildRecord*>::isValidKey(childName) || childrenByName.find(childName))
        return makeError(nullptr, kLocDupeName, emptyString,
                         CString("@tmbstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'."),
                         childName);
    // No process is created here. acquireKey does that when the first link needs the child, so an
    // unlinked child costs only its record.
    ChildRecord* r = new ChildRecord();
    r->fullName = *name;
    r->fullName.append(CString("."));
    r->fullName.append(childName);
    r->isNode = childDef->isNodeType();
    r->def = childDef;
    // The index in children, which must be taken before the append. It serves as the key in usage
    // and as the index into the fed and placed arrays of the planner.
    r->order = children.getCount();
    childrenByName.findOrInsert(childName)->value = r;
    children.append(r);
    relinkPending = true;
    return nullptr;
}

void CAudioProcess::addBypassState(CAudioProcessBypassStateDef* stateDef)
{
    BypassState* s = new BypassState();
    s->group = group;
    s->def = stateDef;
    listenParam(CAudioProcessDefBase::resolveName(stateDef->param, *name), s->binding, !stateDef->isMultiband,
                stateDef->isGroup0);
    // A null key in andBinding marks a state without a second condition; update tests for it
    // before comparing.
    if (!stateDef->andParam.isEmpty())
        listenParam(CAudioProcessDefBase::resolveName(stateDef->andParam, *name), s->andBinding,
                    !stateDef->isMultiband, stateDef->isAndGroup0);
    else
        s->andBinding.key = nullptr;
    // Of two states with the same id the later one is found by id, while both stay in bypassStates
    // to be updated and deleted.
    statesById.findOrInsert(stateDef->id)->value = s;
    bypassStates.append(s);
    relinkPending = true;
}

bool CAudioProcess::isChildBypassed(const CAudioProcessDefBase* childDef) const
{
    // A child whose id matches no state counts as not bypassed.
    auto* node = statesById.find(childDef->bypassStateId);
    return node && node->value->holds(element);
}

bool CAudioProcess::isLinkBypassed(const CAudioProcessLinkDef* linkDef) const
{
    // One holding state is enough to drop the link; ids without a state are ignored.
    for (int32_t id : linkDef->bypassStateIds)
        if (auto* node = statesById.find(id))
            if (node->value->holds(element))
                return true;
    return false;
}

void CAudioProcess::update()
{
    if (pendingEvents.isEmpty())
        return;
    takeDueEvents([this](CAudioParamEvent* e) {
        // Both conditions are tested against the event, since one parameter may drive both.
        // Several changes taken together still lead to a single rebuild, as they just set the
        // flag.
        for (BypassState* s : bypassStates) {
            if (e->param == s->binding.key && s->applyChange(e->change, false))
                relinkPending = true;
            if (s->andBinding.key && e->param == s->andBinding.key && s->applyChange(e->change, true))
                relinkPending = true;
        }
    });
}

bool CAudioProcess::beginStep()
{
    // Rebuilding comes before the clock moves on, so a child created now receives the stream time
    // as it stood before this step was added.
    if (relinkPending) {
        relinkPending = false;
        buildRunOrder();
    }
    streamTime += stepFrames / sampleRate;
    return consumeInputs();
}

CAudioProcessTerminalBase* CAudioProcess::followingTerminal() const
{
    // The first process of the composite that runs next, when it is a terminal; null when there is
    // no follower or it has nothing to run. processChain receives it along with the pair.
    return follower && follower->runOrder.getCount() > 0 ? follower->runOrder[0]->asTerminal() : nullptr;
}

void CAudioProcess::runChildren()
{
    const int32_t n = runOrder.getCount();
    for (int32_t i = 0; i < n; ++i) {
        CAudioProcessBase* child = runOrder[i];
        // Two neighbours that can be chained run in one call. The increment of i below skips the
        // second of them, which would otherwise run twice.
        if (i + 1 < n && child->chainsInto(runOrder[i + 1])) {
            CAudioProcessTerminalBase* first = child->asTerminal();
            CAudioProcessTerminalBase* second = runOrder[++i]->asTerminal();
            CAudioProcessTerminalBase* follow = followingTerminal();
            CAudioProcessTerminalBase::processChain(&first, &second, 1, &follow);
            continue;
        }
        child->process();
    }
}

void CAudioProcess::process()
{
    // Returning before the depth is raised keeps the count balanced when there is no input.
    if (!gatherInputs())
        return;
    // The outermost process runs the work its modules held back at the end
    // of each of its steps, and lets go of the sums its ports shared.
    HeldWork* held = env ? &env->held : nullptr;
    // Nested composites share env, so the depth tells them from the outermost one: it is 1 there
    // and higher inside.
    if (held)
        ++held->depth;
    for (;;) {
        const bool allUsed = beginStep();
        runChildren();
        if (held && held->depth == 1) {
            env->runHeld();
            env->releaseMixes();
        }
        // Input left over from this step is worked off first; only when the step used everything,
        // or nothing more can be gathered, does the loop end.
        if (allUsed || !gatherInputs())
            break;
    }
    if (held && --held->depth == 0)
        env->releaseMixes();
}

void CAudioProcess::processBeside(CAudioProcessBase* twin)
{
    // Lockstep needs two composites of one definition; other pairs take the base class's way. The
    // shared definition is also what the cast below rests on.
    if (!lockstep || twin->def != def || !def) {
        CAudioProcessBase::processBeside(twin);
        return;
    }
    // Same definition: the twin is a composite as well. Each keeps its own
    // sequence of steps; a step that only one of them has runs alone.
    auto* b = static_cast<CAudioProcess*>(twin);
    bool moreA = gatherInputs(), moreB = b->gatherInputs();
    while (moreA || moreB) {
        // A side without input makes no step and reports its input as used.
        const bool usedA = moreA ? beginStep() : true;
        const bool usedB = moreB ? b->beginStep() : true;
        const int32_t n = runOrder.getCount();
        // The same definition does not ensure the same run order, since bypass states and failed
        // creations may differ. The orders are compared definition by definition: {A, B} against
        // {A} runs separately.
        bool alike = moreA && moreB && b->runOrder.getCount() == n;
        for (int32_t i = 0; alike && i < n; ++i)
            alike = runOrder[i]->def == b->runOrder[i]->def;
        if (alike) {
            for (int32_t i = 0; i < n; ++i) {
                // The pair is chained only if both sides can chain at this position; otherwise the
                // children are run side by side one at a time.
                if (i + 1 < n && runOrder[i]->chainsInto(runOrder[i + 1]) &&
                    b->runOrder[i]->chainsInto(b->runOrder[i + 1])) {
                    CAudioProcessTerminalBase* first[2] = {runOrder[i]->asTerminal(), b->runOrder[i]->asTerminal()};
                    CAudioProcessTerminalBase* second[2] = {runOrder[i + 1]->asTerminal(),
                                                            b->runOrder[i + 1]->asTerminal()};
                    CAudioProcessTerminalBase* follow[2] = {followingTerminal(), b->followingTerminal()};
                    CAudioProcessTerminalBase::processChain(first, second, 2, follow);
                    ++i;
                    continue;
                }
                runOrder[i]->processBeside(b->runOrder[i]);
            }
        } else {
            if (moreA)
                runChildren();
            if (moreB)
                b->runChildren();
        }
        // The order of the tests matters: gatherInputs is called again only for a side that
        // stepped and has input left, so a finished side stays finished.
        moreA = moreA && !usedA && gatherInputs();
        moreB = moreB && !usedB && b->gatherInputs();
    }
}

void CAudioProcess::reset()
{
    CAudioProcessBase::reset();
    // Reaches the children in the current run order; those outside it are not reset here.
    for (CAudioProcessBase* child : runOrder)
        child->reset();
}

void CAudioProcess::disconnectAll()
{
    // Goes by usage rather than runOrder, so a linked child that could not be ordered is
    // disconnected too. The output's key has no record and is skipped.
    for (auto it = usage.begin(); it != usage.end(); ++it) {
        if (it->key == kOutputKey)
            continue;
        ChildRecord* r = children[it->key];
        if (r->process)
            r->process->disconnectAll();
    }
    CAudioProcessBase::disconnectAll();
}

// ---- applying the plan ---------------------------------------------------------

bool CAudioProcess::acquireKey(ChildRecord* record)
{
    const int32_t key = keyOf(record);
    // One count per applied link end: a child with two inputs and one output linked stands at 3.
    if (auto* node = usage.find(key)) {
        ++node->value;
        return true;
    }
    if (record) {
        // Nodes exist in planning only and never get a process; a child that failed once is not
        // tried again.
        if (record->creationFailed || record->isNode)
            return false;
        CError* err = record->def->createProcess(&record->process, record->fullName, env, streamTime, group,
                                                 element, false, isGroupBound, false);
        if (err) {
            logError(err);
            err->destroyAndDelete();
        }
        // The process pointer decides, not the error: a creation that reports an error yet
        // delivers a process is logged and used.
        if (!record->process) {
            // Links to a process that could not be made are refused.
            record->creationFailed = true;
            return false;
        }
    }
    // Entered only after the process exists, so a refused key leaves no entry to release.
    usage.findOrInsert(key)->value = 1;
    return true;
}

void CAudioProcess::releaseKey(ChildRecord* record)
{
    // Releasing a key that is not in use does nothing, and the entry goes with its last link.
    auto* node = usage.find(keyOf(record));
    if (!node)
        return;
    if (--node->value > 0)
        return;
    usage.erase(node);
    if (record && record->process) {
        // Connections are taken down while the process still exists; the cleared pointer lets
        // acquireKey create a new one later.
        record->process->disconnectAll();
        delete record->process;
        record->process = nullptr;
    }
}

bool CAudioProcess::applyLink(ChildRecord* target, PlannedLink& link)
{
    // The composite's input cannot be linked straight to its output.
    if (!target && !link.source)
        return false;
    if (!acquireKey(target))
        return false;
    if (link.source) {
        if (!acquireKey(link.source)) {
            // Gives back the target's count, which may delete the process just made for it, so a
            // refused link leaves nothing behind.
            releaseKey(target);
            return false;
        }
        if (target)
            link.source->process->connectTo(target->process, link.targetPort, link.sourcePort);
        else
            linkChildToOutput(link.source->process);
    } else {
        linkInputToChild(link.sourcePort, target->process, link.targetPort);
    }
    // Set only once the connection stands; unapply and the run order go by this flag.
    link.applied = true;
    return true;
}

void CAudioProcess::unapply(ChildRecord* target, const PlannedLink& link)
{
    // Disconnecting must precede the releases, since releasing the last count deletes the process.
    if (link.source) {
        if (target)
            link.source->process->disconnectFrom(target->process, link.targetPort, link.sourcePort);
        else
            unlinkChildFromOutput(link.source->process);
        releaseKey(link.source);
    } else if (target) {
        unlinkInputFromChild(link.sourcePort, target->process, link.targetPort);
    }
    releaseKey(target);
}

void CAudioProcess::applyLinkChanges(ChildRecord* target, CSmallArray<PlannedLink, 4>& list)
{
    // Additions come before removals, so that a child that stays linked
    // through a new link keeps its process and its state.
    for (PlannedLink& l : list)
        if (l.count > 0 && !l.applied)
            applyLink(target, l);
    // Compacts the list in place: wanted links move down in their order, while the others are
    // taken down if they were live and then cut off by the resize. A wanted link that was refused
    // stays with applied false.
    int32_t kept = 0;
    for (int32_t i = 0; i < list.getCount(); ++i) {
        PlannedLink l = list[i];
        if (l.count > 0) {
            list[kept++] = l;
            continue;
        }
        if (l.applied)
            unapply(target, l);
    }
    list.resize(kept);
}

void CAudioProcess::buildRunOrder()
{
    // A failed creation excludes the child: the plan is made again without it.
    for (int32_t attempt = 0; attempt <= children.getCount(); ++attempt) {
        // A further round follows only if this one added a failed child, so one round more than
        // there are children is enough.
        int32_t failedBefore = 0;
        for (ChildRecord* r : children) {
            failedBefore += r->creationFailed ? 1 : 0;
            // Counts go to 0 but the entries and their applied flags stay, so that the new plan
            // can be compared with what is connected.
            for (PlannedLink& l : r->inputLinks) {
                l.previousCount = l.count;
                l.count = 0;
            }
        }
        for (PlannedLink& l : outputLinks) {
            l.previousCount = l.count;
            l.count = 0;
        }
        // The order is fixed: the later two only strike links from the plan the first one made,
        // and refuseCycles expects unfed children to be gone.
        computeLinks();
        dropUnfedChildren();
        refuseCycles();
        // Additions of every list first, then removals (see applyLinkChanges).
        for (auto it = childrenByName.begin(); it != childrenByName.end(); ++it) {
            // When B drops out of A to B to C, A to C is connected first: A's count goes from 2 to
            // 3 and back to 2, so its process is not recreated. Links into nodes are not applied.
            ChildRecord* r = it->value;
            if (!r->isNode)
                for (PlannedLink& l : r->inputLinks)
                    if (l.count > 0 && !l.applied)
                        applyLink(r, l);
        }
        for (PlannedLink& l : outputLinks)
            if (l.count > 0 && !l.applied)
                applyLink(nullptr, l);
        for (auto it = childrenByName.begin(); it != childrenByName.end(); ++it)
            if (!it->value->isNode)
                applyLinkChanges(it->value, it->value->inputLinks);
        applyLinkChanges(nullptr, outputLinks);
        int32_t failedAfter = 0;
        for (ChildRecord* r : children)
            failedAfter += r->creationFailed ? 1 : 0;
        // No new failure means the plan was applied as far as it can be.
        if (failedAfter == failedBefore)
            break;
    }
    computeRunOrder();
}

void CAudioProcess::computeRunOrder()
{
    runOrder.resize(0);
    // A snapshot of the keys in use; runIndex is a position in this array and is valid only within
    // this pass.
    CSmallArray<int32_t, 16> keys;
    for (auto it = usage.begin(); it != usage.end(); ++it)
        keys.append(it->key);
    CSmallArray<uint8_t, 16> placed;
    placed.resize(keys.getCount());
    for (int32_t i = 0; i < keys.getCount(); ++i) {
        placed[i] = 0;
        if (keys[i] != kOutputKey)
            children[keys[i]]->runIndex = i;
    }
    // Repeated passes place a key once the sources of its applied links are placed. With keys C,
    // A, B and links A to B to C, the first pass places A and B and the second C, so map order
    // does not matter.
    int32_t placedCount = 0;
    for (bool progress = true; progress;) {
        progress = false;
        for (int32_t i = 0; i < keys.getCount(); ++i) {
            if (placed[i])
                continue;
            ChildRecord* r = keys[i] == kOutputKey ? nullptr : children[keys[i]];
            bool ready = true;
            for (const PlannedLink& l : listOf(r)) {
                if (!l.applied || !l.source)
                    continue;
                const int32_t at = l.source->runIndex;
                if (at < 0 || at >= keys.getCount() || !placed[at]) {
                    ready = false;
                    break;
                }
            }
            if (!ready)
                continue;
            placed[i] = 1;
            ++placedCount;
            progress = true;
            // The output takes part in the ordering but has no process to append.
            if (r && r->process)
                runOrder.append(r->process);
        }
    }
    // Keys left over wait on each other; they are logged and do not run.
    if (placedCount != keys.getCount())
        writeLogLine(CString("process seq err"));
    // The composites among the children learn which composite runs after
    // them (a chain at the end of one may run the other's first step).
    for (ChildRecord* r : children)
        if (auto* c = dynamic_cast<CAudioProcess*>(r->process))
            c->follower = nullptr;
    // Only a direct neighbour counts: a process of another kind between two composites leaves the
    // earlier one without a follower.
    for (int32_t i = 0; i + 1 < runOrder.getCount(); ++i)
        if (auto* c = dynamic_cast<CAudioProcess*>(runOrder[i]))
            c->follower = dynamic_cast<CAudioProcess*>(runOrder[i + 1]);
}

// ---- planning ------------------------------------------------------------------------

void CAudioProcess::addLink(ChildRecord* source, int32_t sourcePort, ChildRecord* target, int32_t targetPort)
{
    CSmallArray<PlannedLink, 4>& list = listOf(target);
    // A link planned twice stays one connection with a higher count. An entry kept from the
    // previous plan is found here too and keeps its applied flag, so it is not connected again.
    for (PlannedLink& l : list)
        if (l.source == source && l.sourcePort == sourcePort && l.targetPort == targetPort) {
            ++l.count;
            return;
        }
    list.append(PlannedLink{source, sourcePort, targetPort, 1, 0, false});
}

void CAudioProcess::addLinksThroughNode(ChildRecord* node, ChildRecord* target, int32_t targetPort, int32_t depth)
{
    // Links into nodes only come from earlier children, so chains of nodes
    // are short; the bound keeps a malformed document from looping.
    if (depth > children.getCount())
        return;
    // Replaces the node by whatever feeds it, through further nodes if need be: A to N1 to N2 to B
    // becomes a single link from A to B. The links into the nodes must have been planned before.
    const int32_t n = node->inputLinks.getCount();
    for (int32_t i = 0; i < n; ++i) {
        const PlannedLink l = node->inputLinks[i];
        if (l.count == 0)
            continue;
        if (!l.source) {
            // A node fed by the composite's input and leading to its output yields no link,
            // matching the refusal in applyLink.
            if (target)
                addLink(nullptr, 0, target, targetPort);
        } else if (l.source->isNode) {
            addLinksThroughNode(l.source, target, targetPort, depth + 1);
        } else {
            addLink(l.source, 0, target, targetPort);
        }
    }
}

ChildRecord* CAudioProcess::findActiveChild(const CString& childName) const
{
    if (!CNameMap<ChildRecord*>::isValidKey(childName))
        return nullptr;
    auto* node = childrenByName.find(childName);
    if (!node)
        return nullptr;
    ChildRecord* r = node->value;
    // Failed and bypassed children look the same as unknown names, so links that mention them drop
    // out of the plan.
    if (r->creationFailed || isChildBypassed(r->def))
        return nullptr;
    return r;
}

void CAudioProcess::computeLinks()
{
    CAudioProcessDef* d = compositeDef();
    if (!d)
        return;
    if (d->isAutoLinks) {
        // Active children in document order; a bypassed one is left out, which closes the gap: A,
        // B, C without B links A to C.
        CSmallArray<ChildRecord*, 16> a;
        for (ChildRecord* r : children)
            if (!r->def->isOutOfOrder && !r->creationFailed && !isChildBypassed(r->def))
                a.append(r);
        const int32_t n = a.getCount();
        if (n > 0) {
            // Links into nodes are planned first, because the steps below look through the nodes.
            // For A, N, B this plans A to N, then input to A, then A to B through N, and last B to
            // output.
            if (a[0]->isNode)
                addLink(nullptr, 0, a[0], 0);
            for (int32_t i = 1; i < n; ++i)
                if (a[i]->isNode)
                    addLink(a[i - 1], 0, a[i], 0);
            if (!a[0]->isNode)
                addLink(nullptr, 0, a[0], 0);
            for (int32_t i = 1; i < n; ++i) {
                if (a[i]->isNode)
                    continue;
                if (!a[i - 1]->isNode) {
                    addLink(a[i - 1], 0, a[i], 0);
                    continue;
                }
                addLinksThroughNode(a[i - 1], a[i], 0);
            }
            ChildRecord* last = a[n - 1];
            // The last active child feeds the output; if it is a node, its sources do so in its
            // place.
            if (!last->isNode) {
                addLink(last, 0, nullptr, 0);
            } else {
                addLinksThroughNode(last, nullptr, 0);
            }
        }
    }
    // Explicit links add to the automatic ones; a link that both produce is merely counted twice
    // by addLink.
    auto* node = d->linksByState.find(-1);
    if (!node || !node->value)
        return;
    const CString star("*");
    // The first pass plans links into nodes and the second the rest, so the document may list a
    // node's inputs after its outputs.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (CAudioProcessLinkDef* ld : *node->value) {
            if (isLinkBypassed(ld))
                continue;
            ChildRecord* source = nullptr;
            const bool fromInput = ld->srcName == star;
            if (!fromInput) {
                source = findActiveChild(ld->srcName);
                if (!source)
                    continue;
            }
            ChildRecord* target = nullptr;
            if (ld->dstName == star) {
                // Links to the output wait for the second pass, and a link from input to output is
                // skipped in both. Hence target is not null where fromInput is handled below.
                if (pass == 0 || fromInput)
                    continue;
            } else {
                target = findActiveChild(ld->dstName);
                if (!target)
                    continue;
            }
            if (pass == 0) {
                if (target && target->isNode)
                    addLink(source, ld->srcPort, target, ld->dstPort);
                continue;
            }
            if (target && target->isNode)
                continue;
            if (fromInput) {
                addLink(nullptr, ld->srcPort, target, ld->dstPort);
            } else if (!source->isNode) {
                addLink(source, ld->srcPort, target, ld->dstPort);
            } else {
                addLinksThroughNode(source, target, ld->dstPort);
            }
        }
    }
}

bool CAudioProcess::isFedFromInput(ChildRecord* record) const
{
    // The walk stops at a record met before: a cycle is not fed.
    for (int32_t steps = 0; record && steps <= children.getCount(); ++steps) {
        // Only the first planned link into port 0 is followed: a child whose sole links go to
        // other ports is not fed.
        const PlannedLink* main = nullptr;
        for (const PlannedLink& l : record->inputLinks)
            if (l.targetPort == 0 && l.count > 0) {
                main = &l;
                break;
            }
        if (!main)
            return false;
        // A link without a source comes from the composite's input, which ends the walk with
        // success.
        if (!main->source)
            return true;
        record = main->source;
    }
    return false;
}

void CAudioProcess::dropUnfedChildren()
{
    // Decided for all children before any side link is struck, so the result does not depend on
    // their order.
    CSmallArray<uint8_t, 16> fed;
    fed.resize(children.getCount());
    for (ChildRecord* r : children) {
        fed[r->order] = 0;
        if (r->inputLinks.getCount() == 0)
            continue;
        if (isFedFromInput(r)) {
            fed[r->order] = 1;
            continue;
        }
        // Cannot spoil a later walk: a child whose main chain passes through this one is unfed as
        // well.
        for (PlannedLink& l : r->inputLinks)
            l.count = 0;
    }
    // A fed child's side inputs from children that are not fed would never
    // deliver: they are dropped as well.
    for (ChildRecord* r : children)
        if (fed[r->order])
            for (PlannedLink& l : r->inputLinks)
                if (l.source && !fed[l.source->order])
                    l.count = 0;
    // For example, with the input feeding A, and S without input feeding port 1 of A, the link
    // from S goes and A stays.
    for (PlannedLink& l : outputLinks)
        if (l.source && !fed[l.source->order])
            l.count = 0;
}

void CAudioProcess::refuseCycles()
{
    const int32_t n = children.getCount();
    CSmallArray<uint8_t, 16> placed;
    placed.resize(n);
    int32_t pending = 0;
    for (ChildRecord* r : children) {
        bool linked = false;
        for (const PlannedLink& l : r->inputLinks)
            linked = linked || l.count > 0;
        // Nodes and children without planned links hold nobody up, so they count as placed from
        // the start.
        placed[r->order] = (r->isNode || !linked) ? 1 : 0;
        pending += placed[r->order] ? 0 : 1;
    }
    for (bool progress = true; progress && pending > 0;) {
        progress = false;
        for (ChildRecord* r : children) {
            if (placed[r->order])
                continue;
            // Links into every port count here, unlike in isFedFromInput. If the input feeds A, A
            // feeds B and B feeds port 1 of A, both are fed, yet neither can be placed.
            bool ready = true;
            for (const PlannedLink& l : r->inputLinks)
                if (l.count > 0 && l.source && !placed[l.source->order]) {
                    ready = false;
                    break;
                }
            if (ready) {
                placed[r->order] = 1;
                --pending;
                progress = true;
            }
        }
    }
    if (pending == 0)
        return;
    // Children on a cycle of links get no links at all: the cycle is never
    // followed, the rest of the graph runs.
    writeLogLine(CString("process seq err"));
    // Children that merely depend on a cycle could not be placed either and lose their links too.
    for (ChildRecord* r : children)
        if (!placed[r->order])
            for (PlannedLink& l : r->inputLinks)
                l.count = 0;
    // Run again because the output and other children may still have links from those just
    // cleared.
    dropUnfedChildren();
}

} // namespace tmb
