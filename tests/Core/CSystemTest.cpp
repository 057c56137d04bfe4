/*
 * Tests the clipboard text helpers, the posting of events to platform windows and the computed
 * module path. The clipboard tests write through one side, either setClipboardText or the backend,
 * and read through the other, so each conversion is checked separately. The event tests post with
 * CSystem::sendEvent and then pump; a window procedure records what arrives and on which thread.
 * Both fixtures reset process-wide state around each test, because the clipboard backend and the
 * recorder pointer outlive a single fixture.
 */
#include "Core/CSystem.h"

#include "Platform/Clipboard.h"
#include "Platform/MessageQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace tmb;
using namespace tmbtest;

namespace {

class CSystemClipboard : public ::testing::Test {
protected:
    void SetUp() override { clipboardBackend().clear(); }
    void TearDown() override { clipboardBackend().clear(); }
};

} // namespace

TEST_F(CSystemClipboard, NoTextGivesAnEmptyString)
{
    // Starts non-empty, so the check fails if the call leaves its output untouched.
    CString text = "left over";
    getClipboardText(text);
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(CSystemClipboard, EightBitTextIsWidenedByteByByte)
{
    // Bytes above 0x7F must widen unsigned: 0xE9 becomes 0x00E9, whereas sign extension would give
    // 0xFFE9.
    setClipboardText("caf\xE9 \xFF!");
    std::u16string raw;
    ASSERT_TRUE(clipboardBackend().getText(raw));
    EXPECT_EQ(raw, (std::u16string{u'c', u'a', u'f', 0x00E9, u' ', 0x00FF, u'!'}));

    CString text;
    getClipboardText(text);
    EXPECT_TRUE(text.isWide());
    EXPECT_EQ(unitsOf(text), (std::vector<uint32_t>{'c', 'a', 'f', 0xE9, ' ', 0xFF, '!'}));

    // Wide text beyond Latin-1 travels unchanged.
    CString wide = CString::fromUtf8("\xE2\x82\xAC 5");
    setClipboardText(wide);
    getClipboardText(text);
    EXPECT_EQ(unitsOf(text), (std::vector<uint32_t>{0x20AC, ' ', '5'}));
}

TEST_F(CSystemClipboard, EmptyTextLeavesAnEmptyText)
{
    setClipboardText(emptyString);
    std::u16string raw = u"x";
    ASSERT_TRUE(clipboardBackend().getText(raw)); // a text is there, empty
    EXPECT_TRUE(raw.empty());
    CString text = "x";
    getClipboardText(text);
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(CSystemClipboard, TextEndsAtItsFirstZeroUnit)
{
    // The explicit length 5 keeps the embedded zero and "cd"; built from the pointer alone, the
    // string would already stop at "ab" and the test would prove nothing.
    clipboardBackend().setText(std::u16string(u"ab\0cd", 5));
    CString text;
    getClipboardText(text);
    EXPECT_EQ(unitsOf(text), (std::vector<uint32_t>{'a', 'b'}));
}

namespace {

struct Delivery {
    std::thread::id thread;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// The window procedure is a plain function and reaches the running fixture's vector only through
// this pointer, which must be set whenever the procedure can run.
std::vector<Delivery>* deliveries = nullptr;

intptr_t recordingProc(PlatformWindow, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    deliveries->push_back({std::this_thread::get_id(), message, wParam, lParam});
    return 0;
}

class CSystemSendEvent : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the window exists, because recordingProc dereferences the pointer without a
        // check.
        deliveries = &received;
        window = createPlatformWindow(&recordingProc, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // Destroyed before the pointer is cleared, so a call made during destruction would still
        // find the vector.
        destroyPlatformWindow(window);
        deliveries = nullptr;
    }

    std::vector<Delivery> received;
    PlatformWindow window = nullptr;
};

} // namespace

TEST_F(CSystemSendEvent, DeliveredByThePumpOfTheOwningThread)
{
    ASSERT_EQ(CSystem::sendEvent(window, 0x1400, -5), nullptr);
    ASSERT_EQ(CSystem::sendEvent(window, 0x1403, 7), nullptr);
    EXPECT_TRUE(received.empty()); // posting never runs the procedure

    // The pump returns the number of messages delivered, here both posts, in posting order.
    EXPECT_EQ(pumpPlatformMessages(), 2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].thread, std::this_thread::get_id());
    EXPECT_EQ(received[0].message, 0x1400u);
    EXPECT_EQ(received[0].wParam, 0u);
    EXPECT_EQ(received[0].lParam, (intptr_t)-5); // sign-extended
    EXPECT_EQ(received[1].message, 0x1403u);
    EXPECT_EQ(received[1].lParam, 7);
}

TEST_F(CSystemSendEvent, PostFromAnotherThreadRunsOnTheOwningThread)
{
    // A non-null marker that is never dereferenced; finding nullptr later proves the poster thread
    // stored a successful result.
    CError* error = reinterpret_cast<CError*>(1);
    std::thread poster([&] {
        error = CSystem::sendEvent(window, 0x1400, 42);
        // The poster's own pump has nothing to deliver.
        EXPECT_EQ(pumpPlatformMessages(), 0);
    });
    // Joining first makes it safe to read error and received here.
    poster.join();
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(received.empty());

    EXPECT_EQ(pumpPlatformMessages(), 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].thread, std::this_thread::get_id());
    EXPECT_EQ(received[0].lParam, 42);
}

TEST_F(CSystemSendEvent, PostToADestroyedWindowFails)
{
    ASSERT_EQ(CSystem::sendEvent(window, 0x1400, 1), nullptr);
    ASSERT_TRUE(destroyPlatformWindow(window));
    // The message number appears in hexadecimal: 0x1400 prints as 1400, not 5120.
    EXPECT_EQ(take(CSystem::sendEvent(window, 0x1400, 2)),
              (std::vector<std::string>{"Post message error 1400.", "/libtmb/Sources/Core/CSystem( 1171 )"}));
    EXPECT_EQ(pumpPlatformMessages(), 0); // the pending message went with the window
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(take(CSystem::sendEvent(nullptr, 0x1400, 0)),
              (std::vector<std::string>{"Post message error 1400.", "/libtmb/Sources/Core/CSystem( 1171 )"}));
}

TEST(CSystemModulePath, AbsolutePathWithSlashesAndItsFolder)
{
    initModulePath();
    std::string path = modulePath.toUtf8();
    std::string folder = moduleFolder.toUtf8();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(path.find('\\'), std::string::npos);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Searching backwards from position 0 can match only there, so this tests that folder is a
    // prefix of path.
    EXPECT_EQ(path.rfind(folder, 0), 0u);
    // For "/a/b/m.so" the folder is "/a/b/", and no slash may follow from index 5 on.
    EXPECT_EQ(path.find('/', folder.size()), std::string::npos); // up to the last slash
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0); // the module file itself
    EXPECT_TRUE(S_ISREG(info.st_mode));

    // A second run keeps the same values.
    initModulePath();
    EXPECT_EQ(modulePath.toUtf8(), path);
    EXPECT_EQ(moduleFolder.toUtf8(), folder);
}
