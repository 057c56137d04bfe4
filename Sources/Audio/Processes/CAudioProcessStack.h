#pragma once

// The stack process: runs copies of its own definition side by side, one per
// channel group present on its input port 0 (or, for a channel stack, one
// chain per channel of the group), each fed only the channels of its group
// by reference. A copy is a chain of "stack-param" processes in series.
// Copies are built, rebuilt and deleted inside the processing step when the
// groups on the input or the depth change.

#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CSmallArray.h"

#include <cstdint>

namespace tmb {

constexpr int32_t kMaxStackGroups = 8;

struct StackPortEntry {
    int32_t portIndex;
    uint8_t present;
    int32_t tags[kMaxChannelTags];
    int32_t tagCount;
};

struct StackItem : CCheckedObject {
    // Level 0 only: per port entry, the feed written on the item's input
    // port of that index (none where the entry carries no channel).
    CSmallArray<InputSource*, 4> feeds;
    int32_t distributed = 0;
    CAudioProcessBase* process = nullptr; // owned

    ~StackItem();
};

struct StackLevel : CCheckedObject {
    CSmallArray<StackItem*, 2> items; // owned; item i belongs to chain i

    ~StackLevel();
};

struct StackCopy : CCheckedObject {
    int32_t group = 0;
    CSmallArray<StackPortEntry, 2> portEntries;
    CSmallArray<int32_t, 4> entryOfPort;
    int32_t tagToItem[kMaxChannelTags] = {};
    int32_t channelCount = 0;
    int32_t tagUseCount[kMaxChannelTags] = {};
    int32_t itemToTag[kMaxChannelTags] = {};
    int32_t itemCount = 0;
    CSmallArray<StackLevel*, 2> levels; // owned; the copy's depth

    ~StackCopy();
    int32_t findEntry(int32_t portIndex) const;
};

struct DistributionEntry {
    AudioChunk* chunk;      // written on a copy's feed
    ChunkSegment** source;  // the stack port's input entry of the channel
    int32_t tag;            // the channel's tag in the chunk
};

class CAudioProcessStack : public CAudioProcessBase {
public:
    ParamBinding depthValues;
    CSmallArray<StackCopy*, 2> copies; // owned
    int32_t groupToCopy[kMaxStackGroups];
    CSmallArray<CAudioProcessBase*, 8> runList;
    CSmallArray<DistributionEntry, 8> distribution;

    CAudioProcessStack();
    ~CAudioProcessStack() override;
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnectAll() override;
    void auditOwned(CSlotAudit& audit) const override;

    void setCopyDepth(StackCopy* copy);
    void syncCopyPort(StackCopy* copy, InputPort* port);
    void addCopyChannel(StackCopy* copy, int32_t tag);
    void buildDistribution();

    // The depth the listened value asks for in a copy's group.
    int32_t wantedDepth(const StackCopy* copy) const;

private:
    void makeItemProcess(StackItem* item, const StackCopy* copy, int32_t level);
    void openFeed(StackCopy* copy, StackItem* item, int32_t entry);
    void endFeed(StackItem* item, int32_t entry);
    void removeItem(StackCopy* copy, int32_t item);
    void deleteCopy(StackCopy* copy);
};

} // namespace tmb
