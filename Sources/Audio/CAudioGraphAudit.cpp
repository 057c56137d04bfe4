/*
 * Checks and describes a process graph in two independent ways. CSlotAudit walks the processes,
 * their input ports and what they own, counts the buffer handles it meets per slot, and compares
 * the counts with the context's references. Its order of use is construction, which already adds
 * the free plans, then addProcess for the root, then mismatches. dumpGraph writes the structure as
 * indented text, picking a writer by dynamic type and recursing into nested processes. Both walk
 * live structures without a lock of their own, so the graph must not change meanwhile.
 */
#include "Audio/CAudioGraphAudit.h"

#include "Audio/CTMBDKRealDFTWorkspace.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessMB.h"
#include "Audio/Processes/CAudioProcessStack.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModUtilDelay.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tmb {

CSlotAudit::CSlotAudit(const CTMBDKContext* ctx) : context(ctx)
{
    counts = (int32_t*)allocMemory(sizeof(int32_t) * kTMBDKSlotCount);
    owners = (CString*)allocMemory(sizeof(CString) * kTMBDKSlotCount);
    // The memory is raw, so each string is constructed in place before use and the destructor has
    // to destroy each one by hand before freeing it.
    for (int32_t i = 0; i < kTMBDKSlotCount; ++i) {
        counts[i] = 0;
        ::new (owners + i) CString();
    }
    // Transform plans the context keeps for the next convolver that needs
    // one hold their buffers themselves.
    if (auto* ws = static_cast<const CTMBDKRealDFTWorkspace*>(ctx->findWorkspace(kTMBDKRealDFTWorkspaceKey))) {
        const CString owner("context");
        ws->forEachFreeBuffer([&](int32_t h) { add(h, owner, "free-plan"); });
    }
}

CSlotAudit::~CSlotAudit()
{
    for (int32_t i = 0; i < kTMBDKSlotCount; ++i)
        owners[i].~CString();
    freeMemory(owners);
    freeMemory(counts);
}

void CSlotAudit::add(int32_t handle, const CString& owner, const char* what)
{
    // A negative handle stands for no buffer, so callers can pass unset fields without testing
    // them.
    if (handle < 0)
        return;
    const int32_t slot = tmbdkSlotOf(handle);
    if (slot >= kTMBDKSlotCount)
        return;
    // Each holder counts once, so a buffer shared by two holders is expected to carry two
    // references.
    ++counts[slot];
    ++found;
    // Entries build up separated by spaces, for example "main:segment main:mixed", so a mismatch
    // line can name every holder.
    if (!owners[slot].isEmpty())
        owners[slot].append(CString(" "));
    owners[slot].append(owner);
    owners[slot].append(CString(":"));
    owners[slot].append(CString(what));
}

int32_t CSlotAudit::slotsInUse() const { return context->slotsInUse(); }

void CSlotAudit::addProcess(const CAudioProcessBase* p)
{
    if (!p)
        return;
    const CString& owner = p->name ? *p->name : emptyString;
    for (const InputPort* port : p->ports) {
        for (const InputSource* s : port->sources) {
            for (const AudioChunk* c : s->chunks)
                for (int32_t i = 0; i < c->channelCount; ++i) {
                    const ChunkChannel* ring = c->channels[i];
                    // The walk stops at the write segment without counting its handle; when read
                    // and write are equal the ring adds nothing.
                    for (const ChunkSegment* seg = ring->read; seg != ring->write; seg = seg->next)
                        add(seg->handle, owner, "segment");
                }
            for (const PortLatencyDelay* d : s->delays) {
                if (!d || !d->line)
                    continue;
                const PortDelayLine& line = d->line->line;
                for (int32_t h : line.ring.handles)
                    add(h, owner, "delay");
                add(line.holdBuffer, owner, "delay-hold");
                add(line.tapA.fadeState, owner, "delay-fade");
                add(line.tapB.fadeState, owner, "delay-fade");
            }
        }
        // The mixed buffer is counted only for a channel with two or more sources; with one or
        // none its handle is ignored.
        for (int32_t k = 0; k < port->channelCount; ++k)
            if (port->channels[k].sourceCount > 1)
                add(port->channels[k].mixedHandle, owner, "mixed");
    }
    // For a composite this call leads back to addProcess for its children, so one call on the root
    // reaches the nested processes too.
    p->auditOwned(*this);
}

void CSlotAudit::mismatches(CStringArray& out, const int32_t* outside, int32_t outsideCount) const
{
    // Handles held outside the graph are added to the expected count; otherwise each would be
    // reported as an unexplained reference.
    std::vector<int32_t> extra(kTMBDKSlotCount, 0);
    for (int32_t i = 0; i < outsideCount; ++i)
        if (outside[i] >= 0)
            ++extra[(size_t)tmbdkSlotOf(outside[i])];
    for (int32_t i = 0; i < kTMBDKSlotCount; ++i) {
        const TMBDKBufferSlot& s = context->slot(i);
        const bool inUse = (s.flags & kTMBDKInUseFlag) != 0;
        // A slot not in use counts as zero references whatever its field holds. A handle still
        // pointing at such a slot then shows up, for example as "slot 12: refs 0, found 1
        // (main:segment)".
        const int32_t refs = inUse ? s.references : 0;
        const int32_t expected = counts[i] + extra[(size_t)i];
        if (refs == expected)
            continue;
        CString line("slot ");
        line.append(CString::fromInt(i));
        line.append(CString(": refs "));
        line.append(CString::fromInt(refs));
        line.append(CString(", found "));
        line.append(CString::fromInt(expected));
        line.append(CString(" ("));
        line.append(owners[i]);
        line.append(CString(")"));
        out.append(line);
    }
}

void CAudioProcess::auditOwned(CSlotAudit& audit) const
{
    for (const ChildRecord* r : children)
        if (r->process)
            audit.addProcess(r->process);
}

namespace {

std::string shortName(const CAudioProcess* composite, const ChildRecord* r)
{
    (void)composite;
    const std::string full = r->fullName.toUtf8();
    // Only the part after the last dot is kept: "main.eq.low" gives "low", and a name without a
    // dot stays whole.
    const size_t dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

std::string nameOf(const CAudioProcessBase* p) { return p && p->name ? p->name->toUtf8() : std::string(); }

// Declared ahead because the writers below and dumpProcess call each other.
void dumpProcess(const CAudioProcessBase* p, std::string& out, int depth);

void dumpComposite(const CAudioProcess* c, std::string& out, int depth)
{
    const std::string indent((size_t)depth * 2, ' ');
    out += indent + "composite " + nameOf(c) + "\n";
    std::vector<std::string> links;
    // Writes a link as source/port>target/port, for example "eq/0>gain/1". A null source means the
    // composite's own input, "in/0>eq/0"; a null target means its output, "gain/0>out", without a
    // port. Links not applied are left out.
    auto describe = [&](const ChildRecord* target, const PlannedLink& l) {
        if (!l.applied)
            return;
        std::string s = l.source ? shortName(c, l.source) + "/" + std::to_string(l.sourcePort)
                                 : "in/" + std::to_string(l.sourcePort);
        s += ">";
        s += target ? shortName(c, target) + "/" + std::to_string(l.targetPort) : std::string("out");
        links.push_back(s);
    };
    for (const ChildRecord* r : c->children)
        for (const PlannedLink& l : r->inputLinks)
            describe(r, l);
    for (const PlannedLink& l : c->outputLinks)
        describe(nullptr, l);
    // Sorted as text so that the line does not depend on the order in which links were planned;
    // port 10 therefore comes before port 2.
    std::sort(links.begin(), links.end());
    out += indent + "  links:";
    for (const std::string& l : links)
        out += " " + l;
    out += "\n" + indent + "  run:";
    // The run order holds bare processes while the names sit in the child records, so each is
    // searched for by address. One without a record is missing from this line but is still dumped
    // below.
    for (const CAudioProcessBase* p : c->runOrder)
        for (const ChildRecord* r : c->children)
            if (r->process == p)
                out += " " + shortName(c, r);
    out += "\n";
    for (const CAudioProcessBase* p : c->runOrder)
        dumpProcess(p, out, depth + 1);
}

// Multiband: per band its crossover processes (by port) and its band
// process, which follows as a block of its own.
void dumpMultiband(const CAudioProcessMB* m, std::string& out, int depth)
{
    const std::string indent((size_t)depth * 2, ' ');
    out += indent + "multiband " + nameOf(m) + " bands " + std::to_string(m->bands.getCount()) + "\n";
    for (const MBBand* b : m->bands) {
        out += indent + "  band " + std::to_string(b->index) + ":";
        const struct {
            const CSmallArray<CAudioProcessBase*, 2>* list;
            const char* label;
        } kinds[] = {{&b->lowPass, "lp"}, {&b->pre, "pre"}, {&b->highPass, "hp"}};
        // Empty entries are skipped but keep their number, so a list with a gap at 1 prints "lp/0
        // lp/2".
        for (const auto& k : kinds)
            for (int32_t g = 0; g < k.list->getCount(); ++g)
                if ((*k.list)[g])
                    out += std::string(" ") + k.label + "/" + std::to_string(g);
        out += "\n";
        // Crossover leaves are already named on the band line; only those with inner structure get
        // a block.
        for (const auto& k : kinds)
            for (const CAudioProcessBase* f : *k.list)
                if (f && !f->isLeaf)
                    dumpProcess(f, out, depth + 2);
        if (b->bandProcess)
            dumpProcess(b->bandProcess, out, depth + 2);
    }
}

// Stack: per copy its group, chains and depth, then its processes.
void dumpStack(const CAudioProcessStack* s, std::string& out, int depth)
{
    const std::string indent((size_t)depth * 2, ' ');
    out += indent + "stack " + nameOf(s) + " copies " + std::to_string(s->copies.getCount()) + "\n";
    for (const StackCopy* c : s->copies) {
        out += indent + "  copy group " + std::to_string(c->group) + " chains " + std::to_string(c->itemCount) +
               " depth " + std::to_string(c->levels.getCount()) + "\n";
        for (const StackLevel* l : c->levels)
            for (const StackItem* i : l->items)
                if (i->process)
                    dumpProcess(i->process, out, depth + 2);
    }
}

void dumpProcess(const CAudioProcessBase* p, std::string& out, int depth)
{
    if (!p)
        return;
    // A process that matches none of these types writes nothing, which is how plain leaves inside
    // a stack or a run order drop out.
    if (auto* c = dynamic_cast<const CAudioProcess*>(p)) {
        dumpComposite(c, out, depth);
    } else if (auto* m = dynamic_cast<const CAudioProcessMB*>(p)) {
        dumpMultiband(m, out, depth);
    } else if (auto* s = dynamic_cast<const CAudioProcessStack*>(p)) {
        dumpStack(s, out, depth);
    } else if (auto* w = dynamic_cast<const CModProcessSwitch*>(p)) {
        out += std::string((size_t)depth * 2, ' ') + "switch " + nameOf(w) + " chain " +
               std::to_string(w->children.getCount()) + "\n";
        for (const CAudioProcessBase* child : w->children)
            if (!child->isLeaf)
                dumpProcess(child, out, depth + 1);
    }
}

} // namespace

CString dumpGraph(const CAudioProcessBase* root)
{
    std::string out;
    // A leaf root gets a line of its own because dumpProcess may write nothing for it. A null root
    // takes the other branch and gives an empty text.
    if (root && root->isLeaf)
        out = "process " + nameOf(root) + "\n";
    else
        dumpProcess(root, out, 0);
    return CString::fromUtf8(out);
}

} // namespace tmb
