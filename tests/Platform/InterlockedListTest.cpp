#include "Platform/InterlockedList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tmb;

namespace {

struct Node {
    SListEntry link; // first: the list link is the entry's first 8 bytes
    std::atomic<int> taken{0};
    int id = 0;
};

Node* nodeOf(SListEntry* e)
{
    return reinterpret_cast<Node*>(e);
}

} // namespace

TEST(InterlockedList, LastPushedFirstPopped)
{
    SListHeader list;
    initSList(&list);
    EXPECT_EQ(popSList(&list), nullptr);
    Node nodes[4];
    for (Node& n : nodes)
        pushSList(&list, &n.link);
    for (int i = 3; i >= 0; --i)
        EXPECT_EQ(popSList(&list), &nodes[i].link);
    EXPECT_EQ(popSList(&list), nullptr);

    // A chain goes on in one piece, its first entry at the head, above what was there.
    pushSList(&list, &nodes[0].link);
    nodes[3].link.next = &nodes[2].link;
    nodes[2].link.next = &nodes[1].link;
    pushSListChain(&list, &nodes[3].link, &nodes[1].link);
    for (int i : {3, 2, 1, 0})
        EXPECT_EQ(popSList(&list), &nodes[i].link);
    EXPECT_EQ(popSList(&list), nullptr);
}

// Threads pop and push the same few entries as fast as they can, which is where
// an unprotected list loses or duplicates entries (ABA): each popped entry must
// not be held by anyone else, and at the end every entry is on the list once.
TEST(InterlockedList, ConcurrentPopPushKeepsEveryEntryOnce)
{
    constexpr int kNodes = 6;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    SListHeader list;
    initSList(&list);
    std::vector<Node> nodes(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        nodes[i].id = i;
        pushSList(&list, &nodes[i].link);
    }
    std::atomic<int> doubleTaken{0};
    std::atomic<int> emptyPops{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            SListEntry* mine[2];
            for (int r = 0; r < kRounds; ++r) {
                int held = 0;
                for (int k = 0; k < 2; ++k) {
                    SListEntry* e = popSList(&list);
                    if (!e) {
                        emptyPops.fetch_add(1, std::memory_order_relaxed);
                        continue;
                    }
                    if (nodeOf(e)->taken.exchange(1) != 0)
                        doubleTaken.fetch_add(1);
                    mine[held++] = e;
                }
                for (int k = 0; k < held; ++k) {
                    nodeOf(mine[k])->taken.store(0);
                    pushSList(&list, mine[k]);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(doubleTaken.load(), 0);
    std::vector<int> seen(kNodes, 0);
    int count = 0;
    while (SListEntry* e = popSList(&list)) {
        ASSERT_LT(++count, kNodes + 1) << "the list has a cycle or duplicates";
        ++seen[nodeOf(e)->id];
    }
    EXPECT_EQ(count, kNodes);
    for (int i = 0; i < kNodes; ++i)
        EXPECT_EQ(seen[i], 1) << "entry " << i;
}
