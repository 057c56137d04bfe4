/*
 * Keeps a set of process chains in step with the channel groups on the main input port and feeds
 * them by passing buffer references instead of copying samples. update() does the structural work
 * when the depth value changes or the inputs were realigned: it drops and adds copies, matches
 * their port entries to the ports, sets the chain length, then rebuilds the run list and the
 * distribution table. process() works from these two lists without looking at the structure again,
 * so both must be rebuilt after a change to copies, levels or items.
 */
#include "Audio/Processes/CAudioProcessStack.h"

#include "Audio/CAudioGraphAudit.h"
#include "Audio/CAudioParamEvent.h"
#include "Audio/Converters/ConverterNumbers.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

#include <algorithm>

namespace tmb {

namespace {
// A depth value beyond this (a damaged preset, a value out of range) builds
// no more levels: every level is a chain of processes made on the audio
// thread.
constexpr int32_t kMaxStackDepth = 128;

// The clamp bounds the level count at both ends: 500 gives 128 and -4 gives 0. A depth of 0 leaves
// a copy without levels, so nothing of its group is passed on.
int32_t roundedDepth(double v) { return std::clamp(roundToInt32(v), 0, kMaxStackDepth); }

// The links are ended while the process still exists, since the item's destructor deletes it
// without disconnecting it.
void disconnectAndDelete(StackItem* item)
{
    if (item->process)
        item->process->disconnectAll();
    delete item;
}
} // namespace

StackItem::~StackItem()
{
    delete process;
    process = nullptr;
    feeds.releaseStorage();
}

// Levels and items delete what they hold but end no links, so callers disconnect the processes
// first.
StackLevel::~StackLevel()
{
    for (int32_t i = items.getCount() - 1; i >= 0; --i)
        delete items[i];
    items.releaseStorage();
}

StackCopy::~StackCopy()
{
    for (int32_t i = levels.getCount() - 1; i >= 0; --i)
        delete levels[i];
    levels.releaseStorage();
    portEntries.releaseStorage();
    entryOfPort.releaseStorage();
}

// Gives the position in portEntries, which is also the position in each level 0 item's feeds, or
// -1 when the copy has no entry for that port.
int32_t StackCopy::findEntry(int32_t portIndex) const
{
    for (int32_t i = 0; i < portEntries.getCount(); ++i)
        if (portEntries[i].portIndex == portIndex)
            return i;
    return -1;
}

CAudioProcessStack::CAudioProcessStack()
{
    isLeaf = false;
    // -1 marks a group without a copy; buildDistribution() skips channels of such groups.
    for (int32_t& c : groupToCopy)
        c = -1;
}

CAudioProcessStack::~CAudioProcessStack()
{
    // Both lists hold bare pointers into the copies, so they go before the copies do.
    distribution.releaseStorage();
    runList.releaseStorage();
    for (int32_t i = copies.getCount() - 1; i >= 0; --i)
        delete copies[i];
    copies.releaseStorage();
}

CError* CAudioProcessStack::init()
{
    // Without a depth parameter the key stays null, which wantedDepth() reads as a fixed depth of
    // 1 and update() as no event to look for.
    if (!def->stackParam.isEmpty())
        listenParam(CAudioProcessDefBase::resolveName(def->stackParam, *name), depthValues, false, false);
    else
        depthValues.key = nullptr;
    runList.resize(0);
    distribution.resize(0);
    return nullptr;
}

void CAudioProcessStack::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : runList)
        p->reset();
}

void CAudioProcessStack::disconnectAll()
{
    // The inner processes drop their links first, then the stack drops its own.
    for (StackCopy* c : copies)
        for (StackLevel* l : c->levels)
            for (StackItem* i : l->items)
                if (i->process)
                    i->process->disconnectAll();
    CAudioProcessBase::disconnectAll();
}

void CAudioProcessStack::auditOwned(CSlotAudit& audit) const
{
    for (const StackCopy* c : copies)
        for (const StackLevel* l : c->levels)
            for (const StackItem* i : l->items)
                audit.addProcess(i->process);
}

int32_t CAudioProcessStack::wantedDepth(const StackCopy* copy) const
{
    if (!depthValues.key)
        return 1;
    // A definition marked isGroup0 gives all copies the depth held for group 0; otherwise each
    // copy reads the value of its own group, so copies can differ in length. Until a value has
    // arrived the depth is 1.
    const int32_t g = def->isGroup0 ? 0 : copy->group;
    return roundedDepth(depthValues.values.hasValues ? depthValues.valueAt(g, 0, 1.0) : 1.0);
}

// ---- feeds and items ---------------------------------------------------------------

// Copies are made on the audio thread, inside the step, and only when the
// channel groups on the input or the depth change. Making a process
// registers its parameter listeners, which takes the collector's and the
// parameters' locks for the moment of each registration; nothing else here
// locks.
void CAudioProcessStack::makeItemProcess(StackItem* item, const StackCopy* copy, int32_t level)
{
    // The level is handed to the new process next to the copy's group, so the processes of one
    // chain are told apart by it. An error ends here: it is logged and destroyed, and the rest of
    // the copy is still built.
    if (CError* err =
            def->createProcess(&item->process, *name, env, streamTime, copy->group, level, true, true, false)) {
        logError(err);
        err->destroyAndDelete();
    }
}

// Pads the feed list with nulls up to the entry before using it, and leaves a feed that is already
// open alone, so a repeated call does no harm.
void CAudioProcessStack::openFeed(StackCopy* copy, StackItem* item, int32_t entry)
{
    while (item->feeds.getCount() <= entry)
        item->feeds.append(nullptr);
    // An item whose process could not be made is neither fed nor run.
    if (!item->process || item->feeds[entry])
        return;
    item->feeds[entry] = item->process->openInput(copy->portEntries[entry].portIndex, 0, streamTime);
}

void CAudioProcessStack::endFeed(StackItem* item, int32_t entry)
{
    if (entry >= item->feeds.getCount() || !item->feeds[entry])
        return;
    // The feed is marked as ended and forgotten, not deleted here. The null lets openFeed() open a
    // new one when channels come back.
    item->feeds[entry]->live = false;
    item->feeds[entry] = nullptr;
}

// Takes one chain out of the copy at all levels and closes the gap in the index tables. With
// itemToTag {0, 3, 5}, removing index 1 gives {0, 5}, and tag 5 moves from item 2 to item 1. The
// tables and the item lists must shift together, because buildDistribution() uses tagToItem to
// index the level's items.
void CAudioProcessStack::removeItem(StackCopy* copy, int32_t index)
{
    if (index < 0 || index >= copy->itemCount)
        return;
    for (int32_t& t : copy->tagToItem)
        if (t > index)
            --t;
    for (int32_t i = index; i + 1 < copy->itemCount; ++i)
        copy->itemToTag[i] = copy->itemToTag[i + 1];
    --copy->itemCount;
    const int32_t last = copy->levels.getCount() - 1;
    for (int32_t l = 0; l <= last; ++l) {
        StackLevel* level = copy->levels[l];
        if (index >= level->items.getCount())
            continue;
        StackItem* item = level->items[index];
        // Only processes of the last level are linked to the stack's output; the others feed the
        // level after them.
        if (l == last && item->process)
            unlinkChildFromOutput(item->process);
        disconnectAndDelete(item);
        level->items.remove(index);
    }
}

void CAudioProcessStack::deleteCopy(StackCopy* copy)
{
    // All processes of the copy are disconnected before the delete, so no process is destroyed
    // while another level still links to it.
    const int32_t last = copy->levels.getCount() - 1;
    for (int32_t l = 0; l <= last; ++l)
        for (StackItem* item : copy->levels[l]->items) {
            if (!item->process)
                continue;
            if (l == last)
                unlinkChildFromOutput(item->process);
            item->process->disconnectAll();
        }
    delete copy;
}

// Counts one more channel for the copy and builds a chain when that channel needs a new one. On a
// copy that has no levels yet it only reserves the item index, and setCopyDepth() makes the
// processes.
void CAudioProcessStack::addCopyChannel(StackCopy* copy, int32_t tag)
{
    ++copy->channelCount;
    ++copy->tagUseCount[tag];
    // A channel stack needs one chain per tag, so the same tag on a second port joins the existing
    // chain. Other stacks share one chain among all channels: only the first channel builds it,
    // and tagToItem stays 0 for every tag.
    if (copy->tagUseCount[tag] > 1 || (!def->isChannelStack && copy->channelCount > 1))
        return;
    const int32_t index = copy->itemCount;
    if (index >= kMaxChannelTags)
        return;
    if (def->isChannelStack)
        copy->tagToItem[tag] = index;
    copy->itemToTag[index] = tag;
    ++copy->itemCount;
    const int32_t last = copy->levels.getCount() - 1;
    for (int32_t l = 0; l <= last; ++l) {
        StackItem* item = new StackItem();
        copy->levels[l]->items.append(item);
        makeItemProcess(item, copy, l);
        if (l == 0) {
            // The feed list gets a slot for each port entry, also for those without channels, to
            // keep both lists at the same indices.
            while (item->feeds.getCount() < copy->portEntries.getCount())
                item->feeds.append(nullptr);
            for (int32_t e = 0; e < copy->portEntries.getCount(); ++e)
                if (copy->portEntries[e].tagCount > 0)
                    openFeed(copy, item, e);
        } else {
            // Levels are built from the first upwards, so the process to connect from is already
            // there. If either of the two could not be made, the chain stays open at this point.
            StackItem* below = copy->levels[l - 1]->items[index];
            if (below->process && item->process)
                below->process->connectTo(item->process, 0, 0);
        }
        if (l == last && item->process)
            linkChildToOutput(item->process);
    }
}

// Compares the tags the port carries for this copy's group with those noted at the last call, and
// applies the difference: vanished tags first, then new ones. Feeds are opened or ended last, when
// the entry's final tag count is known.
void CAudioProcessStack::syncCopyPort(StackCopy* copy, InputPort* port)
{
    int32_t e = copy->findEntry(port->index);
    if (e < 0) {
        StackPortEntry entry{};
        entry.portIndex = port->index;
        copy->portEntries.append(entry);
        e = copy->portEntries.getCount() - 1;
        if (copy->levels.getCount() > 0)
            for (StackItem* item : copy->levels[0]->items)
                while (item->feeds.getCount() <= e)
                    item->feeds.append(nullptr);
    }
    copy->portEntries[e].present = 1;
    uint32_t wanted = 0;
    for (int32_t k = 0; k < port->channelCount; ++k) {
        const PortChannel& pc = port->channels[k];
        // A bit per tag; a tag that occurs twice on the port counts once.
        if (pc.tag >= 0 && pc.group == copy->group)
            wanted |= 1u << (pc.tag & 31);
    }
    StackPortEntry* entry = copy->portEntries.at(e);
    // Kept tags move to the front of the array while the others are dropped. With tags {0, 1}
    // noted and {1, 2} wanted, tag 1 moves to place 0, tag 0 is uncounted, and the loop below
    // appends tag 2.
    int32_t kept = 0;
    for (int32_t i = 0; i < entry->tagCount; ++i) {
        const int32_t tag = entry->tags[i];
        if (wanted & (1u << tag)) {
            wanted &= ~(1u << tag);
            entry->tags[kept++] = tag;
            continue;
        }
        --copy->channelCount;
        --copy->tagUseCount[tag];
        // In a plain stack the single chain goes only when the last channel of the whole copy has
        // gone. As removals come before additions, a copy whose one channel changes its tag gets a
        // new chain.
        if (copy->tagUseCount[tag] == 0 && (def->isChannelStack || copy->channelCount == 0))
            removeItem(copy, copy->tagToItem[tag]);
        entry = copy->portEntries.at(e);
    }
    entry->tagCount = kept;
    for (int32_t tag = 0; tag < kMaxChannelTags; ++tag) {
        if (!(wanted & (1u << tag)))
            continue;
        entry = copy->portEntries.at(e);
        entry->tags[entry->tagCount++] = tag;
        addCopyChannel(copy, tag);
    }
    // Without levels there is nothing to feed; setCopyDepth() opens the feeds when it builds level
    // 0.
    if (copy->levels.getCount() == 0)
        return;
    const bool hasTags = copy->portEntries[e].tagCount > 0;
    for (StackItem* item : copy->levels[0]->items) {
        const bool fed = e < item->feeds.getCount() && item->feeds[e];
        if (!hasTags && fed)
            endFeed(item, e);
        else if (hasTags && !fed)
            openFeed(copy, item, e);
    }
}

// Lengthens or shortens all chains of the copy at their output end, so the levels that stay keep
// their processes and state. It relies on itemCount and portEntries being current, which is why
// update() syncs the ports first.
void CAudioProcessStack::setCopyDepth(StackCopy* copy)
{
    const int32_t d = wantedDepth(copy);
    const int32_t had = copy->levels.getCount();
    if (d == had)
        return;
    // The old last level gives up the output in either case; the new last level is linked at the
    // end. Going from depth 2 to 4, level 1 is unlinked and level 3 is linked.
    if (had > 0)
        for (StackItem* item : copy->levels[had - 1]->items)
            if (item->process)
                unlinkChildFromOutput(item->process);
    if (d < had) {
        // The link across the cut is ended from the side that stays. At depth 0 there is no such
        // level.
        if (d >= 1) {
            StackLevel* keep = copy->levels[d - 1];
            StackLevel* cut = copy->levels[d];
            for (int32_t i = 0; i < keep->items.getCount() && i < cut->items.getCount(); ++i)
                if (keep->items[i]->process && cut->items[i]->process)
                    keep->items[i]->process->disconnectFrom(cut->items[i]->process, 0, 0);
        }
        // Every level that goes is disconnected before any is deleted: a
        // level's links end the sources of the level above it.
        for (int32_t l = d; l < had; ++l)
            for (StackItem* item : copy->levels[l]->items)
                if (item->process)
                    item->process->disconnectAll();
        for (int32_t l = had - 1; l >= d; --l) {
            delete copy->levels[l];
            copy->levels.removeLast();
        }
    } else {
        for (int32_t l = had; l < d; ++l) {
            StackLevel* level = new StackLevel();
            copy->levels.append(level);
            for (int32_t i = 0; i < copy->itemCount; ++i) {
                StackItem* item = new StackItem();
                level->items.append(item);
                makeItemProcess(item, copy, l);
                if (l == 0) {
                    // Only the slots are made here; the feeds are opened after the loop, for
                    // entries that carry channels.
                    for (int32_t e = 0; e < copy->portEntries.getCount(); ++e)
                        item->feeds.append(nullptr);
                } else {
                    StackItem* below = copy->levels[l - 1]->items[i];
                    if (below->process && item->process)
                        below->process->connectTo(item->process, 0, 0);
                }
            }
        }
    }
    if (d < 1)
        return;
    if (had == 0)
        for (StackItem* item : copy->levels[0]->items)
            for (int32_t e = 0; e < copy->portEntries.getCount(); ++e)
                if (copy->portEntries[e].tagCount > 0)
                    openFeed(copy, item, e);
    for (StackItem* item : copy->levels[d - 1]->items)
        if (item->process)
            linkChildToOutput(item->process);
}

// ---- update and step -------------------------------------------------------------------

void CAudioProcessStack::update()
{
    bool changed = false;
    if (!pendingEvents.isEmpty())
        takeDueEvents([this, &changed](CAudioParamEvent* e) {
            if (depthValues.key && e->param == depthValues.key) {
                depthValues.values.setValues(e->change);
                changed = true;
            }
        });
    // With neither a new depth nor new inputs the lists of the last run still hold, so the rebuild
    // below is skipped.
    if (!changed && !realigned)
        return;
    // Channel groups outside the copy table get no copy: their channels are
    // not passed on.
    uint32_t wanted = 0;
    // Port 0 alone decides which groups get a copy; groups found only on other ports are not
    // passed on.
    for (int32_t k = 0; k < mainPort->channelCount; ++k) {
        const PortChannel& pc = mainPort->channels[k];
        if (pc.tag >= 0 && pc.group >= 0 && pc.group < kMaxStackGroups)
            wanted |= 1u << pc.group;
    }
    // Bits are cleared for groups that already have a copy, so what is left in the mask are the
    // groups to add. A surviving copy keeps its processes and their state.
    for (int32_t i = 0; i < copies.getCount();) {
        StackCopy* c = copies[i];
        if (wanted & (1u << c->group)) {
            wanted &= ~(1u << c->group);
            ++i;
            continue;
        }
        deleteCopy(c);
        copies.remove(i);
    }
    for (int32_t g = 0; g < kMaxStackGroups; ++g)
        if (wanted & (1u << g)) {
            StackCopy* c = new StackCopy();
            c->group = g;
            copies.append(c);
        }
    for (int32_t& c : groupToCopy)
        c = -1;
    // Removing a copy shifts the positions of those after it, so the table is filled anew.
    for (int32_t i = 0; i < copies.getCount(); ++i)
        groupToCopy[copies[i]->group] = i;
    runList.resize(0);
    for (StackCopy* c : copies) {
        // Entries are unmarked, syncCopyPort() marks those whose port still exists, and the
        // unmarked ones are removed below.
        for (int32_t e = 0; e < c->portEntries.getCount(); ++e)
            c->portEntries[e].present = 0;
        for (InputPort* port : ports)
            syncCopyPort(c, port);
        for (int32_t e = 0; e < c->portEntries.getCount();) {
            if (c->portEntries[e].present) {
                ++e;
                continue;
            }
            if (c->levels.getCount() > 0)
                for (StackItem* item : c->levels[0]->items) {
                    endFeed(item, e);
                    // The feed slot goes together with the entry, so that index e keeps meaning
                    // the same port in both lists.
                    if (e < item->feeds.getCount())
                        item->feeds.remove(e);
                }
            c->portEntries.remove(e);
        }
        setCopyDepth(c);
        // Cleared so that buildDistribution() starts a new chunk on each feed it uses.
        if (c->levels.getCount() > 0)
            for (StackItem* item : c->levels[0]->items)
                item->distributed = 0;
        // Processes are listed level by level from the input end, so each runs after the one that
        // feeds it within the same step.
        for (StackLevel* l : c->levels)
            for (StackItem* item : l->items)
                if (item->process)
                    runList.append(item->process);
        c->entryOfPort.resize(ports.getCount());
        for (int32_t j = 0; j < ports.getCount(); ++j)
            c->entryOfPort[j] = c->findEntry(ports[j]->index);
    }
    buildDistribution();
}

// Resolves each input channel to the chunk it has to be written to, so that process() does no
// lookups. Channels without a copy, a level, an item or an open feed are left out.
void CAudioProcessStack::buildDistribution()
{
    distribution.resize(0);
    for (int32_t j = 0; j < ports.getCount(); ++j) {
        InputPort* port = ports[j];
        for (int32_t k = 0; k < port->channelCount; ++k) {
            const PortChannel& pc = port->channels[k];
            if (pc.tag < 0 || pc.tag >= kMaxChannelTags || pc.group < 0 || pc.group >= kMaxStackGroups)
                continue;
            const int32_t ci = groupToCopy[pc.group];
            if (ci < 0)
                continue;
            StackCopy* c = copies[ci];
            if (c->levels.getCount() == 0)
                continue;
            const int32_t e = c->entryOfPort[j];
            const int32_t itemIndex = c->tagToItem[pc.tag];
            StackLevel* level0 = c->levels[0];
            if (e < 0 || e >= kMaxChannelTags || itemIndex < 0 || itemIndex >= level0->items.getCount())
                continue;
            StackItem* item = level0->items[itemIndex];
            InputSource* feed = e < item->feeds.getCount() ? item->feeds[e] : nullptr;
            if (!feed)
                continue;
            // One bit per port entry: the chunk is begun by the first channel that reaches this
            // feed, and later channels add their rings to the same chunk.
            if (!(item->distributed & (1 << e))) {
                item->distributed |= 1 << e;
                feed->beginChunk(sampleRate);
            }
            AudioChunk* chunk = feed->writeChunk;
            if (!chunk->addRing(pc.tag, pc.group, latency))
                continue;
            // The address of the port's input slot is kept, not the segment in it, because the
            // segment changes from step to step while the slot is read again each time.
            distribution.append(DistributionEntry{chunk, &port->inputs[k], pc.tag});
        }
    }
}

void CAudioProcessStack::process()
{
    if (!gatherInputs())
        return;
    for (;;) {
        for (const DistributionEntry& d : distribution) {
            const ChunkSegment* seg = *d.source;
            ChunkChannel* ring = seg && seg->handle >= 0 ? d.chunk->ringOf(d.tag) : nullptr;
            // The chunk gets its own reference to the buffer, taken only if the push succeeded. A
            // channel without a segment or handle pushes nothing.
            if (ring && ring->push(seg->handle, stepFrames))
                dspContext->retainBuffer(seg->handle);
        }
        for (CAudioProcessBase* p : runList)
            p->process();
        // Time moves on after the processes have run, and before the next part of the input is
        // gathered.
        streamTime += stepFrames / sampleRate;
        const bool allUsed = consumeInputs();
        if (allUsed || !gatherInputs())
            return;
    }
}

} // namespace tmb
