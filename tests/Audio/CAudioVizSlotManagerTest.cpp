/*
 * Exercises the slot manager without any audio running: a slot is claimed with a key, records are
 * posted to it with a time and an expected reader count, and readers collect them by id. Listener
 * changes gather on the slot as deltas, which are taken from it and merged into its counts
 * separately. Slot names live beside this, with a version and an owning key. Apart from the join
 * test, which uses the shared manager, the tests build their own manager, so slots and names start
 * empty.
 */
#include "Audio/CAudioVizSlotManager.h"

#include "Audio/CAudioVizData.h"
#include "Core/CMemoryWriteBuffer.h"

#include "TestSupport.h"

using namespace tmb;

namespace {

CAudioVizData* meter(double v)
{
    auto* m = new CAudioVizDataMeter();
    m->value1 = v;
    return m;
}

// The values a reader collects, newest first.
std::vector<double> collect(CAudioVizSlot* slot, const char* source, int32_t reader)
{
    std::vector<double> out;
    // Returning nullptr from the callback reports no error, so the walk goes on to the next
    // record. Collecting also marks the records as taken by this reader, so a second call with the
    // same id differs from the first.
    EXPECT_EQ(CAudioVizSlotManager::collectRecords(slot, CString(source), reader,
                                                   [&](const CAudioVizData& r) -> CError* {
                                                       // The cast holds because meter() makes every record
                                                       // posted in these tests; a record of another type
                                                       // would need a check first.
                                                       out.push_back(static_cast<const CAudioVizDataMeter&>(r).value1);
                                                       return nullptr;
                                                   }),
              nullptr);
    return out;
}

} // namespace

TEST(CAudioVizSlotManagerTest, InstancesJoinOneManagerWithRisingKeys)
{
    int32_t a = 0, b = 0;
    CAudioVizSlotManager* first = CAudioVizSlotManager::join(a);
    CAudioVizSlotManager* second = CAudioVizSlotManager::join(b);
    EXPECT_EQ(first, second);
    // Compared with a rather than with a fixed number, since the shared manager may have handed
    // out keys earlier in the process.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(CAudioVizSlotManager::get(), first);
}

TEST(CAudioVizSlotManagerTest, ASlotIsClaimedByOneKeyAtATime)
{
    CAudioVizSlotManager m;
    CAudioVizSlot* slot = m.claimSlot(5, 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(m.claimSlot(5, 2), nullptr);
    CAudioVizSlotManager::releaseSlot(slot);
    EXPECT_EQ(m.claimSlot(5, 2), slot);
    EXPECT_EQ(slot->claimKey, 2);
    // Indexes outside the 48 slots name none.
    EXPECT_EQ(m.claimSlot(48, 1), nullptr);
    EXPECT_EQ(m.claimSlot(-1, 1), nullptr);
    // Returns nothing to check; it only has to leave the out-of-range index alone.
    m.listenSlot(99, CString("x"));
    EXPECT_FALSE(m.setSlotName(-3, CString("x"), 1));
}

TEST(CAudioVizSlotManagerTest, ListenerDeltasCancelAndMerge)
{
    CAudioVizSlotManager m;
    CAudioVizSlot* slot = m.getSlot(3);
    m.listenSlot(3, CString("a"));
    m.listenSlot(3, CString("a"));
    m.unlistenSlot(3, CString("a"));
    m.unlistenSlot(3, CString("b"));
    m.listenSlot(3, CString("b"));
    // Here "a" nets 1 + 1 - 1 = 1, while "b" nets -1 + 1 = 0 and loses its entry. The map now
    // belongs to the caller, who deletes it, and the next take gives null until something changes
    // again.
    CAudioVizSlot::CountMap* deltas = CAudioVizSlotManager::takeListenerDeltas(slot);
    ASSERT_NE(deltas, nullptr);
    ASSERT_NE(deltas->find(CString("a")), nullptr);
    EXPECT_EQ(deltas->find(CString("a"))->value, 1);
    EXPECT_EQ(deltas->find(CString("b")), nullptr);
    delete deltas;
    EXPECT_EQ(CAudioVizSlotManager::takeListenerDeltas(slot), nullptr);

    CAudioVizSlot::CountMap counts;
    counts.findOrInsert(CString("a"))->value = 1;
    counts.findOrInsert(CString("c"))->value = 1;
    CAudioVizSlotManager::mergeListenerDeltas(slot, counts);
    CAudioVizSlot::CountMap minus;
    minus.findOrInsert(CString("a"))->value = -1;
    minus.findOrInsert(CString("d"))->value = 2;
    // Merging adds per name: "a" 1 - 1 = 0 is removed, "c" stays 1, and "d" starts at 2.
    CAudioVizSlotManager::mergeListenerDeltas(slot, minus);
    CAudioVizSlot::CountMap* merged = CAudioVizSlotManager::getListenerCounts(slot);
    EXPECT_EQ(merged->find(CString("a")), nullptr);
    EXPECT_EQ(merged->find(CString("c"))->value, 1);
    EXPECT_EQ(merged->find(CString("d"))->value, 2);
    // Releasing the slot keeps its counts for its next owner.
    CAudioVizSlotManager::releaseSlot(m.claimSlot(3, 1));
    EXPECT_EQ(CAudioVizSlotManager::getListenerCounts(slot)->find(CString("c"))->value, 1);
}

TEST(CAudioVizSlotManagerTest, PurgeDropsWhatIsOlderThanTheWindow)
{
    CAudioVizSlotManager m;
    CAudioVizSlot* slot = m.claimSlot(0, 1);
    for (double t : {1.0, 1.5, 1.75, 2.0})
        CAudioVizSlotManager::postRecord(slot, CString("s"), meter(t), t, 0);
    // At 2.5 the ages are 1.5, 1.0, 0.75 and 0.5, and the record aged exactly 1.0 goes too. These
    // times are exact in binary, so rounding cannot move that edge.
    CAudioVizSlotManager::purgeSlot(slot, 2.5);
    EXPECT_EQ(collect(slot, "s", 7), (std::vector<double>{2.0, 1.75}));
}

TEST(CAudioVizSlotManagerTest, ReadersTakeEachRecordOnce)
{
    CAudioVizSlotManager m;
    CAudioVizSlot* slot = m.claimSlot(1, 1);
    CAudioVizSlotManager::postRecord(slot, CString("s"), meter(1.0), 1.0, 2);
    EXPECT_EQ(collect(slot, "s", 7), std::vector<double>{1.0});
    EXPECT_TRUE(collect(slot, "s", 7).empty());
    EXPECT_EQ(collect(slot, "s", 9), std::vector<double>{1.0});
    // Both readers took it: it is gone.
    EXPECT_TRUE(collect(slot, "s", 11).empty());

    CAudioVizSlotManager::postRecord(slot, CString("s"), meter(2.0), 2.0, 3);
    CAudioVizSlotManager::postRecord(slot, CString("s"), meter(3.0), 3.0, 3);
    EXPECT_EQ(collect(slot, "s", 7), (std::vector<double>{3.0, 2.0}));
    CAudioVizSlotManager::postRecord(slot, CString("s"), meter(4.0), 4.0, 3);
    EXPECT_EQ(collect(slot, "s", 7), std::vector<double>{4.0});
    // Reader 7 has taken all three, but three readers are expected, so they remain for reader 5,
    // which starts from the oldest record still held.
    EXPECT_EQ(collect(slot, "s", 5), (std::vector<double>{4.0, 3.0, 2.0}));
    // Expected readers 0: never removed by readers, only by the purge.
    CAudioVizSlotManager::postRecord(slot, CString("z"), meter(5.0), 5.0, 0);
    EXPECT_EQ(collect(slot, "z", 1), std::vector<double>{5.0});
    CAudioVizSlotManager::purgeSlot(slot, 10.0);
    // Reader 2 has not read "z" before, so the empty result comes from the purge and not from its
    // own earlier reading.
    EXPECT_TRUE(collect(slot, "z", 2).empty());
}

TEST(CAudioVizSlotManagerTest, NamesCarryAVersionAndAnOwner)
{
    CAudioVizSlotManager m;
    CTreeMap<int32_t, CString> names;
    names.findOrInsert(2)->value = CString("two");
    names.findOrInsert(3)->value = CString("three");
    EXPECT_TRUE(m.setSlotNames(names, 1));
    EXPECT_EQ(m.getNamesVersion(), 1);
    EXPECT_FALSE(m.setSlotNames(names, 1));
    EXPECT_EQ(m.getNamesVersion(), 1);
    CTreeMap<int32_t, CString> onlyThree;
    onlyThree.findOrInsert(3)->value = CString("three");
    // The set replaces what key 1 named before: slot 2 is absent from it and loses its name, as
    // the bytes below show.
    EXPECT_TRUE(m.setSlotNames(onlyThree, 1));
    // Slot 3 already holds this text under key 1, so nothing changes.
    EXPECT_FALSE(m.setSlotName(3, CString("three"), 4));
    EXPECT_TRUE(m.setSlotName(40, CString("forty"), 4));

    CMemoryWriteBuffer buffer;
    ASSERT_EQ(m.writeSlotNames(buffer), nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    // Little-endian 32-bit count, then index, length and characters for each named slot in rising
    // order: 4 + 2 * (4 + 4 + 5) = 30 bytes.
    tmbtest::Bytes expected{2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 't', 'h', 'r', 'e', 'e',
                            40, 0, 0, 0, 5, 0, 0, 0, 'f', 'o', 'r', 't', 'y'};
    EXPECT_EQ(tmbtest::bytesOf(block), expected);

    CAudioVizSlotManager empty;
    CMemoryWriteBuffer none;
    ASSERT_EQ(empty.writeSlotNames(none), nullptr);
    uint64_t size = 0;
    none.getSize(size);
    // With no names, the count alone is still written.
    EXPECT_EQ(size, 4u);
}
