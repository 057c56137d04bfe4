/*
 * Checks the path of an event from a post to its listener. A test fills in the listener's address
 * and a number n, the post queues a copy with the bridge and a message for the bridge's window,
 * and nothing runs until the platform messages are pumped. Probes record what arrived in calls, so
 * the tests compare that record with the bridge's queue and the platform's queue. The later tests
 * take away the window, the owner or the whole tree and expect each further post to be refused
 * with the same lines.
 */
#include "UI/CUIEventBridge.h"

#include "Core/ObjectTestSupport.h"
#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tmb;
using namespace tmb::objtest;

namespace {

// The message comes first, then the trace from the innermost place outwards, so longer traces are
// built by appending to a copy.
const std::vector<std::string> kRefusedPost = {"Post message error 1400.", "/libtmb/Sources/Core/CSystem( 1171 )",
                                               "/libtmb/Sources/UI/CUIEventBridge( 153 )"};

class CUIEventBridgeTest : public UITreeTest {
protected:
    void buildTree() override
    {
        listener = probe(ui, "listener");
        bridge = ui->getUIEventBridge();
        ASSERT_NE(bridge, nullptr);
    }

    // The parameters that address the listener's "on-event".
    void address(CEventParams& params, int n)
    {
        // Name and object id both go in; n only tells the recorded calls apart.
        params.at(CString("listener")).setString(listener->fullName);
        params.at(CString("listener-id")).setInt(listener->objectId);
        params.at(CString("listener-proc")).setString(CString("on-event"));
        params.at(CString("n")).setInt(n);
    }

    CProbe* listener = nullptr;
    CUIEventBridge* bridge = nullptr;
};

} // namespace

TEST_F(CUIEventBridgeTest, OwnerRecordsItsThreadAndBridge)
{
    EXPECT_FALSE(ui->inheritsEventBridge);
    EXPECT_EQ(ui->eventBridge, bridge);
    EXPECT_EQ(ui->eventBridgeThreadId, getCurrentThreadId());
    EXPECT_EQ(bridge->getOwner(), ui);
    EXPECT_TRUE(isPlatformWindow(bridge->getWindow()));
    uint32_t thread = 0;
    CObjectEventBridge* found = nullptr;
    EXPECT_EQ(CObject::findEventBridgeOwner(listener, &thread, &found), ui);
    EXPECT_EQ(found, bridge);
    // The search from root finds no owner, because the bridge belongs to ui, further down the
    // tree.
    EXPECT_EQ(CObject::findEventBridgeOwner(root, &thread, &found), nullptr);
}

TEST_F(CUIEventBridgeTest, PostsCopyTheParametersAndRunInOrderAfterThePump)
{
    CEventParams params;
    address(params, 1);
    ASSERT_EQ(bridge->postEvent(params), nullptr);
    params.at(CString("n")).setInt(99); // the queued copy is independent
    CEventParams second;
    address(second, 2);
    ASSERT_EQ(bridge->postEvent(second), nullptr);
    EXPECT_EQ(bridge->getQueuedCount(), 2);
    EXPECT_TRUE(calls.empty());

    // A post made while an event runs is delivered by a later pump.
    listener->action = [&](CProbe*, CEventParams* p) {
        // Only event 2 posts again, so the chain ends with event 3.
        if (p->at(CString("n")).getInt(0) == 2) {
            CEventParams third;
            address(third, 3);
            EXPECT_EQ(bridge->postEvent(third), nullptr);
        }
    };
    // The first pump returns 2 although event 3 was queued while it ran; the second finds just
    // that one.
    EXPECT_EQ(pumpPlatformMessages(), 2);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    // The recorded numbers must be 1, 2, 3. Had the queue shared params instead of copying, the
    // first would read 99.
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(calls[(size_t)i].params.at("n"), std::to_string(i + 1));
    EXPECT_EQ(bridge->getQueuedCount(), 0);

    // A message whose id is not queued, and any other message: nothing.
    EXPECT_EQ(bridge->deliverEvent(12345), nullptr);
    EXPECT_EQ(postPlatformMessage(bridge->getWindow(), 0x0010, 0, 0), 0);
    EXPECT_EQ(postPlatformMessage(bridge->getWindow(), MsgBridgeEvent, 0, 0), 0);
    // Both messages count as pumped, yet calls stays at 3.
    EXPECT_EQ(pumpPlatformMessages(), 2);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(CUIEventBridgeTest, FailedPostLeavesNothingQueued)
{
    listener->listenObject(CString("ui.sender"), CString("tick"), CString("on-event"));
    // The window is gone (as when its thread ended): every post is refused.
    ASSERT_TRUE(destroyPlatformWindow(bridge->getWindow()));
    CEventParams params;
    address(params, 1);
    EXPECT_EQ(takeLines(bridge->postEvent(params)), kRefusedPost);
    EXPECT_EQ(bridge->getQueuedCount(), 0);

    // Through a send on another thread: the notify server's and the
    // sender's lines follow.
    CProbe* sender = probe(ui, "sender");
    std::vector<std::string> lines;
    // The worker writes lines and is joined before they are read, so no lock is needed.
    std::thread worker([&] { lines = takeLines(sender->sendEvent(CString("tick"), false)); });
    worker.join();
    std::vector<std::string> expected = kRefusedPost;
    expected.push_back("/libtmb/Sources/Core/CNotifyServer( 205 )");
    expected.push_back("/libtmb/Sources/Core/CObject( 894 ) // ui.sender");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(bridge->getQueuedCount(), 0);

    // The deferred release writes its refused post to the log.
    listener->sendReleaseChildBridged();
    EXPECT_EQ(log.take(), kRefusedPost);
    EXPECT_TRUE(calls.empty());
}

TEST_F(CUIEventBridgeTest, ReleasingTheOwnerDropsQueuedEvents)
{
    for (int i = 0; i < 3; ++i) {
        CEventParams params;
        address(params, i);
        ASSERT_EQ(bridge->postEvent(params), nullptr);
    }
    EXPECT_EQ(pendingPlatformMessageCount(), 3);
    // Keeps the old address for the last post, since the fixture's pointers are cleared once they
    // dangle.
    CUIEventBridge* gone = bridge;
    CObject::release(ui);
    ui = nullptr;
    bridge = nullptr;
    // The three messages disappear with the owner, before any pump.
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
    EXPECT_EQ(pumpPlatformMessages(), 0);
    EXPECT_TRUE(calls.empty());
    // A post through the gone bridge is refused without touching it.
    CEventParams params;
    EXPECT_EQ(takeLines(postToEventBridge(gone, params)), kRefusedPost);
}

TEST_F(CUIEventBridgeTest, PostsRacingTheOwnersDestructionAreRefusedSafely)
{
    constexpr int kWorkers = 4;
    std::atomic<int> posted{0};
    std::atomic<int> delivered{0};
    std::atomic<int> started{0};
    std::atomic<bool> released{false};
    listener->action = [&](CProbe*, CEventParams*) { delivered.fetch_add(1, std::memory_order_relaxed); };
    CObjectEventBridge* target = bridge;
    CEventParams prototype;
    address(prototype, 0);

    std::vector<std::vector<std::string>> refusals(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            CEventParams params;
            params.assign(prototype);
            bool first = true;
            // Each worker tests the gap between posted and delivered before it posts, so four that
            // all see 500 can bring it to 504.
            for (;;) {
                // Keep the user-interface queue well below its limit.
                while (!released.load() && posted.load() - delivered.load() > 500)
                    std::this_thread::yield();
                // A refusal is the only way out of the loop, and each worker stores it in its own
                // presized slot.
                if (CError* err = postToEventBridge(target, params)) {
                    refusals[(size_t)w] = takeLines(err);
                    return;
                }
                posted.fetch_add(1);
                if (first) {
                    first = false;
                    // Counted once per worker, after its first accepted post, so the release
                    // cannot begin until all four have reached the live bridge.
                    started.fetch_add(1);
                }
            }
        });
    }
    // Deliver for a while, then release the tree under the posting threads.
    while (started.load() < kWorkers || delivered.load() < 200)
        pumpPlatformMessages();
    CObject::release(root);
    root = nullptr;
    // Set only after the release: nothing is delivered any more, so a worker waiting on the gap
    // would spin forever without it. Set earlier, it would lift the limit while the bridge still
    // took posts.
    released.store(true);
    for (std::thread& t : workers)
        t.join();

    EXPECT_FALSE(isLiveEventBridge(target));
    for (const auto& lines : refusals)
        EXPECT_EQ(lines, kRefusedPost);
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
    EXPECT_EQ(pumpPlatformMessages(), 0);
    // Workers posted these events, but each one must have run on the pumping thread.
    for (const ProbeCall& c : calls)
        EXPECT_EQ(c.thread, getCurrentThreadId());
}
