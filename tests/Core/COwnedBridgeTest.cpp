#include "Core/CApplicationDataBridge.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

using namespace tmb;
using namespace tmb::objtest;

namespace {

// The bridge of a probe object on one application-data item: its callback
// hands the owner's command "on-plain" to the owner's event bridge, as the
// shared attributes do with "update".
class ProbeItemBridge : public CApplicationDataBridge<CProbe> {
public:
    using CApplicationDataBridge<CProbe>::CApplicationDataBridge;
    std::atomic<int32_t> notifications{0};

    void onNotify(const CBridgeNotify*) override
    {
        notifications.fetch_add(1);
        postToOwner(CString("on-plain"));
    }
};

class OwnedBridgeTest : public EventTreeTest {
protected:
    std::string folder;
    std::optional<std::string> previousHome;

    void SetUp() override
    {
        EventTreeTest::SetUp();
        char pattern[] = "/tmp/tmb-ownedbridge-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previousHome = old;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        pumpPlatformMessages();
    }
    void TearDown() override
    {
        if (previousHome)
            ::setenv("XDG_CONFIG_HOME", previousHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        EventTreeTest::TearDown();
    }

    static void store(CApplicationData& data, const char* item, const char* text, const void* source)
    {
        CMemoryWriteBuffer buffer;
        ASSERT_EQ(buffer.writeString(CString(text)), nullptr);
        CByteBlock block;
        buffer.takeData(block, false);
        data.setData(CString(item), block, source, kAppDataString);
    }
};

// The whole route of a setting written on the audio thread: the store's write
// waits for the pump, its notification posts the owner's command, and the
// command runs on the user-interface thread at the following pump.
TEST_F(OwnedBridgeTest, AudioThreadStoreReachesTheOwnerOnTheUIThread)
{
    CStdEventBridge* ui = makeUI();
    CProbe* owner = probe(ui, "ui-color-scheme");
    CLocalData localStore;
    ProbeItemBridge bridge(owner);
    CString item("ui-color-scheme");
    bridge.connectItem(&localStore, item);
    EXPECT_EQ(bridge.owner, owner);

    int audioWriter = 0;
    std::thread([&] { store(localStore, "ui-color-scheme", "Red", &audioWriter); }).join();
    EXPECT_EQ(bridge.notifications.load(), 0);
    EXPECT_EQ(pumpPlatformMessages(), 1); // the store's write and notification
    EXPECT_EQ(bridge.notifications.load(), 1);
    EXPECT_TRUE(calls.empty()); // the command is posted, never run inside the callback
    EXPECT_EQ(pumpPlatformMessages(), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].object, "ui.ui-color-scheme");
    EXPECT_EQ(calls[0].command, "on-plain");
    EXPECT_EQ(calls[0].thread, getCurrentThreadId());

    // An owner released before its command runs drops it.
    store(localStore, "ui-color-scheme", "Blue", &audioWriter);
    EXPECT_EQ(bridge.notifications.load(), 2);
    bridge.connect(nullptr, 0);
    CObject::release(owner);
    EXPECT_EQ(pumpPlatformMessages(), 1);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(OwnedBridgeTest, OwnerWithoutEventBridgePostsNothing)
{
    CObject* audioRoot = newRoot();
    CProbe* owner = probe(audioRoot, "mirror");
    CLocalData localStore;
    ProbeItemBridge bridge(owner);
    CString item("integration-time");
    bridge.connectItem(&localStore, item);
    store(localStore, "integration-time", "300", nullptr);
    EXPECT_EQ(bridge.notifications.load(), 1);
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
    bridge.connect(nullptr, 0);
    CObject::release(audioRoot);

    // No owner at all: nothing happens.
    ProbeItemBridge orphan;
    orphan.connectItem(&localStore, item);
    store(localStore, "integration-time", "400", nullptr);
    EXPECT_EQ(orphan.notifications.load(), 1);
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
}

} // namespace
