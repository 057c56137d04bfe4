#include "Core/CBridge.h"
#include "Core/CBridgeBase.h"
#include "Core/CBridgeRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace tmb;

namespace {

// Records every call it receives.
class RecordingBridge : public CBridge {
public:
    std::vector<const CBridgeNotify*> records;
    std::vector<RecordingBridge*>* order = nullptr; // shared log of the call order

    void onNotify(const CBridgeNotify* record) override
    {
        records.push_back(record);
        if (order)
            order->push_back(this);
    }
};

// Counts calls; safe to notify from several threads.
class CountingBridge : public CBridge {
public:
    std::atomic<int32_t> calls{0};
    void onNotify(const CBridgeNotify*) override { calls.fetch_add(1, std::memory_order_relaxed); }
};

// A base that registers bridges under ten times the asked key.
class ScalingBase : public CBridgeBase {
public:
    ~ScalingBase() override { detachBridges(); }
    int64_t translateKey(int64_t key) override { return key * 10; }
};

CBridgeNotify recordFor(int64_t key, const void* source = nullptr)
{
    CBridgeNotify record;
    record.source = source;
    record.key = key;
    return record;
}

TEST(BridgeTest, NotifiesTheBridgesOfTheKeyInAddressOrder)
{
    CBridgeBase base;
    // Bridges at arbitrary addresses, two of them under key 5.
    std::vector<std::unique_ptr<RecordingBridge>> bridges;
    for (int i = 0; i < 4; ++i)
        bridges.push_back(std::make_unique<RecordingBridge>());
    std::vector<RecordingBridge*> order;
    for (auto& b : bridges)
        b->order = &order;
    bridges[0]->connect(&base, 5);
    bridges[1]->connect(&base, 7);
    bridges[2]->connect(&base, 5);
    bridges[3]->connect(&base, 0);
    EXPECT_EQ(base.getKeyCount(), 3);
    EXPECT_EQ(base.getBridgeCount(5), 2);

    int writer = 0;
    CBridgeNotify five = recordFor(5, &writer);
    base.notify(&five);
    ASSERT_EQ(order.size(), 2u);
    RecordingBridge* low = bridges[0].get() < bridges[2].get() ? bridges[0].get() : bridges[2].get();
    RecordingBridge* high = low == bridges[0].get() ? bridges[2].get() : bridges[0].get();
    EXPECT_EQ(order[0], low);
    EXPECT_EQ(order[1], high);
    EXPECT_EQ(bridges[0]->records[0], &five);
    EXPECT_EQ(bridges[0]->records[0]->source, &writer);

    // A key without bridges reaches nobody; no record means key 0.
    CBridgeNotify nine = recordFor(9);
    base.notify(&nine);
    base.notify(nullptr);
    EXPECT_EQ(order.size(), 3u);
    ASSERT_EQ(bridges[3]->records.size(), 1u);
    EXPECT_EQ(bridges[3]->records[0], nullptr);
    EXPECT_TRUE(bridges[1]->records.empty());
}

TEST(BridgeTest, EitherEndMayGoFirst)
{
    // The base first: its bridges become unconnected and keep their key.
    auto bridge = std::make_unique<RecordingBridge>();
    {
        auto base = std::make_unique<CBridgeBase>();
        bridge->connect(base.get(), 3);
        EXPECT_TRUE(bridge->isRegistered());
    }
    EXPECT_EQ(bridge->getBase(), nullptr);
    EXPECT_EQ(bridge->getKey(), 3);
    EXPECT_FALSE(bridge->isRegistered());
    bridge.reset(); // touches nothing

    // The bridge first: the key's set loses it, an empty key disappears.
    CBridgeBase base;
    auto a = std::make_unique<RecordingBridge>();
    auto b = std::make_unique<RecordingBridge>();
    a->connect(&base, 1);
    b->connect(&base, 1);
    a.reset();
    EXPECT_EQ(base.getBridgeCount(1), 1);
    b.reset();
    EXPECT_EQ(base.getKeyCount(), 0);
    base.notify(nullptr);
}

TEST(BridgeTest, DeadBaseIsNeverTouched)
{
    RecordingBridge bridge;
    bridge.connect(nullptr, 0);
    CBridgeBase* gone = new CBridgeBase;
    EXPECT_TRUE(CBridgeRegistry::instance()->isLive(gone));
    delete gone;
    EXPECT_FALSE(CBridgeRegistry::instance()->isLive(gone));
    // Connecting to it keeps the pointer but registers nothing; the key the
    // bridge had stays.
    bridge.connect(gone, 4);
    EXPECT_EQ(bridge.getBase(), gone);
    EXPECT_FALSE(bridge.isRegistered());
    EXPECT_EQ(bridge.getKey(), 0);
    bridge.connect(nullptr, 0);
    EXPECT_EQ(bridge.getBase(), nullptr);
}

TEST(BridgeTest, ConnectMovesTheBridge)
{
    ScalingBase first;
    CBridgeBase second;
    RecordingBridge bridge;
    bridge.connect(&first, 2);
    EXPECT_EQ(bridge.getKey(), 20);
    EXPECT_EQ(first.getBridgeCount(20), 1);

    bridge.connect(&second, 2);
    EXPECT_EQ(first.getKeyCount(), 0);
    EXPECT_EQ(bridge.getKey(), 2);
    CBridgeNotify twenty = recordFor(20);
    first.notify(&twenty);
    EXPECT_TRUE(bridge.records.empty());
    CBridgeNotify two = recordFor(2);
    second.notify(&two);
    EXPECT_EQ(bridge.records.size(), 1u);

    // Reconnecting to the same base and key keeps one registration.
    bridge.connect(&second, 2);
    EXPECT_EQ(second.getBridgeCount(2), 1);
}

// A callback may notify the same base again: the nested run reaches every
// bridge of its key, and the outer run then goes on where it was.
TEST(BridgeTest, CallbackMayNotifyTheSameBaseAgain)
{
    struct Renotifier : CBridge {
        CBridgeBase* base = nullptr;
        int32_t calls = 0;
        void onNotify(const CBridgeNotify* record) override
        {
            if (++calls == 1)
                base->notify(record);
        }
    };
    CBridgeBase base;
    std::vector<std::unique_ptr<RecordingBridge>> bridges;
    for (int i = 0; i < 4; ++i) {
        bridges.push_back(std::make_unique<RecordingBridge>());
        bridges.back()->connect(&base, 1);
    }
    Renotifier renotifier;
    renotifier.base = &base;
    renotifier.connect(&base, 1);
    CBridgeNotify one = recordFor(1);
    base.notify(&one);
    EXPECT_EQ(renotifier.calls, 2);
    for (auto& b : bridges)
        EXPECT_EQ(b->records.size(), 2u);
    renotifier.connect(nullptr, 0);
}

TEST(BridgeTest, NotifiesAcrossThreadsWhileBridgesComeAndGo)
{
    CBridgeBase base;
    constexpr int kSteady = 8;
    CountingBridge steady[kSteady];
    for (int i = 0; i < kSteady; ++i)
        steady[i].connect(&base, i % 2);

    std::atomic<bool> stop{false};
    std::vector<std::thread> notifiers;
    std::atomic<int64_t> rounds{0};
    for (int t = 0; t < 3; ++t)
        notifiers.emplace_back([&, t] {
            for (int n = 0; n < 2000; ++n) {
                CBridgeNotify record = recordFor((n + t) % 2);
                base.notify(&record);
                rounds.fetch_add(1);
            }
        });
    std::thread churn([&] {
        while (!stop.load()) {
            CountingBridge passing;
            passing.connect(&base, 1);
            passing.connect(&base, 0);
            passing.connect(nullptr, 0);
        }
    });
    for (auto& t : notifiers)
        t.join();
    stop = true;
    churn.join();

    int64_t total = 0;
    for (auto& b : steady)
        total += b.calls.load();
    // Each round reaches the four steady bridges of its key.
    EXPECT_EQ(total, rounds.load() * (kSteady / 2));
    EXPECT_EQ(base.getBridgeCount(0) + base.getBridgeCount(1), kSteady);
}

// A base and its bridges destroyed at the same time on two threads: the
// bridges that the dying base still holds wait for it, so neither side
// touches freed memory (which ASan and TSan see). Every destructor returns,
// and the bridges left alive end up unconnected, none still registered at
// the base that is gone.
TEST(BridgeTest, BaseAndBridgesDestroyedTogether)
{
    struct DyingBridge : CountingBridge {
        std::atomic<int32_t>* destroyed;
        explicit DyingBridge(std::atomic<int32_t>* d) : destroyed(d) {}
        ~DyingBridge() override { destroyed->fetch_add(1); }
    };
    for (int round = 0; round < 200; ++round) {
        CBridgeBase* base = new CBridgeBase;
        std::atomic<int32_t> destroyed{0};
        std::vector<DyingBridge*> doomed, survivors;
        for (int i = 0; i < 24; ++i) {
            auto* b = new DyingBridge(&destroyed);
            b->connect(base, i % 3);
            ASSERT_TRUE(b->isRegistered());
            (i % 3 == 2 ? survivors : doomed).push_back(b);
        }
        std::atomic<bool> go{false};
        std::thread killBase([&] {
            while (!go.load()) {
            }
            delete base;
        });
        std::thread killBridges([&] {
            while (!go.load()) {
            }
            for (DyingBridge* b : doomed)
                delete b;
        });
        go = true;
        killBase.join();
        killBridges.join();
        EXPECT_EQ(destroyed.load(), (int32_t)doomed.size());
        for (DyingBridge* b : survivors) {
            EXPECT_FALSE(b->isRegistered());
            delete b;
        }
    }
}

TEST(BridgeTest, RegistryBucketsFollowTheAddress)
{
    // ((a >> 4) ^ (a >> 12) ^ (a >> 20) ^ (a >> 28)) & 63
    EXPECT_EQ(CBridgeRegistry::bucketOf(reinterpret_cast<void*>(0x10)), 1);
    EXPECT_EQ(CBridgeRegistry::bucketOf(reinterpret_cast<void*>(0x1010)), 0);
    EXPECT_EQ(CBridgeRegistry::bucketOf(reinterpret_cast<void*>(0x12345670)), (0x1234567 ^ 0x12345 ^ 0x123 ^ 0x1) & 63);
    EXPECT_EQ(CBridgeRegistry::bucketOf(reinterpret_cast<void*>(0x3F0)), 63);
}

} // namespace
