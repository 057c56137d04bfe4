// The VST editor object off-screen: opening the editor tree inside the
// host's window, idle, wheel, closing, and the hosts that close it from
// inside an event or destroy its parent window first.

#include "Audio/VSTEditorTestSupport.h"

#include "Platform/NativeWindowTestSupport.h"

#include <thread>

using namespace tmb;
using namespace tmbtest;

namespace {

constexpr NativeWindowHandle kHostWindow = 0x5500001;

class VSTEditorTest : public VSTEditorFixture {
protected:
    void SetUp() override
    {
        setPlatformHeadless(true);
        resetPlatformInputState();
        VSTEditorFixture::SetUp();
    }
    void TearDown() override
    {
        VSTEditorFixture::TearDown();
        EXPECT_FALSE(isPlatformNativeWindow(nullptr));
        setPlatformHeadless(false);
    }
};

TEST_F(VSTEditorTest, RectangleIsTheProjectSizeUntilTheWrapperResizes)
{
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 338);
    EXPECT_EQ(rect->right, 768);
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, nullptr), 0); // no place for the answer
    // Idle on a closed editor builds nothing and leaves it closed.
    EXPECT_EQ(dispatch(effEditIdle), 0);
    EXPECT_EQ(editor->editorRoot, nullptr);
    EXPECT_EQ(renderer(), nullptr);
    EXPECT_EQ(editor->onWheel(-1.5f), false);
}

TEST_F(VSTEditorTest, OpensItsMainWindowInsideTheHostWindowAndClosesIt)
{
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1);
    ASSERT_NE(renderer(), nullptr);
    EXPECT_EQ(editor->editorRoot->findAttr(CString("plugin-tech"))->getString(),
              CString("VST PlugIn Technology by Steinberg"));
    ASSERT_TRUE(idleUntilOpen());
    PlatformWindow w = editorWindow();
    EXPECT_TRUE(isPlatformWindowVisible(w));
    PlatformRect rect;
    ASSERT_TRUE(getPlatformWindowRect(w, &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.width(), 768);
    EXPECT_EQ(rect.height(), 338);
    EXPECT_TRUE(renderer()->isEmbedded);

    // A second open while open answers false and keeps the first tree.
    CObject* first = editor->editorRoot;
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 0);
    EXPECT_EQ(editor->editorRoot, first);

    // The host's wheel reaches the window renderer.
    EXPECT_TRUE(editor->onWheel(-1.5f));
    EXPECT_TRUE(editor->onWheel(0.0f));

    dispatch(effEditClose);
    EXPECT_EQ(editor->editorRoot, nullptr);
    EXPECT_EQ(editor->getHostedWindow(), nullptr);
    EXPECT_FALSE(isPlatformWindow(w));
    EXPECT_FALSE(editor->onWheel(1.0f));

    // Opening again builds a fresh tree.
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1);
    ASSERT_TRUE(idleUntilOpen());
    dispatch(effEditClose);
}

TEST_F(VSTEditorTest, OpensAndClosesAHundredTimes)
{
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1) << i;
        dispatch(effEditIdle);
        dispatch(effEditClose);
    }
    EXPECT_EQ(editor->getDeferredCount(), 0);
}

// The host closes the editor from inside an event of the editor's window:
// here the focus the press takes leaves a window of the host, whose handler
// closes the editor while the editor's procedure is still running.
TEST_F(VSTEditorTest, HostClosingTheEditorInsideItsEventDoesNotPullTheTreeAway)
{
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1);
    ASSERT_TRUE(idleUntilOpen());
    PlatformWindow w = editorWindow();

    tmb::testing::NativeLog hostLog;
    registerPlatformWindowClassEx(tmb::testing::kLogClass, &tmb::testing::nativeLogProc, 0);
    PlatformNativeWindowCreate c;
    c.className = tmb::testing::kLogClass;
    c.style = kWsPopup | kWsVisible;
    c.width = 10;
    c.height = 10;
    c.userData = &hostLog;
    PlatformWindow hostWidget = createPlatformNativeWindow(c);
    ASSERT_TRUE(hostWidget);
    setPlatformFocus(hostWidget);
    bool closedInside = false;
    hostLog.handler = [&](PlatformWindow, uint32_t message, uintptr_t, intptr_t) {
        if (message == kWmKillFocus && editor->editorRoot) {
            dispatch(effEditClose);
            closedInside = true;
            EXPECT_FALSE(isPlatformWindowVisible(w)); // out of sight at once
        }
        return false;
    };

    PlatformInputEvent press;
    press.kind = PlatformInputKind::ButtonDown;
    press.window = w;
    press.x = 20;
    press.y = 20;
    press.button = 1;
    ASSERT_TRUE(injectPlatformInput(press));
    press.kind = PlatformInputKind::ButtonUp;
    ASSERT_TRUE(injectPlatformInput(press));
    pumpPlatformMessages();
    ASSERT_TRUE(closedInside);
    EXPECT_EQ(editor->editorRoot, nullptr);
    // The tree goes once nothing of it runs any more.
    pumpPlatformMessages();
    EXPECT_EQ(editor->getDeferredCount(), 0);
    EXPECT_FALSE(isPlatformWindow(w));

    setPlatformWindowUserData(hostWidget, nullptr);
    destroyPlatformWindow(hostWidget);
}

TEST_F(VSTEditorTest, ParentWindowDestroyedFirstLeavesAClosableEditor)
{
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1);
    ASSERT_TRUE(idleUntilOpen());
    PlatformWindow w = editorWindow();
    PlatformInputEvent gone;
    gone.kind = PlatformInputKind::Destroyed;
    gone.window = w;
    ASSERT_TRUE(injectPlatformInput(gone));
    dispatch(effEditIdle);
    EXPECT_FALSE(isPlatformWindow(w));
    dispatch(effEditIdle);
    dispatch(effEditClose);
    EXPECT_EQ(editor->editorRoot, nullptr);
}

// A host that closes the instance, its editor still open, on another thread
// than the editor's: every window the editor made on its thread (the main
// window, its event bridges', its timers') is gone once that thread pumps.
TEST_F(VSTEditorTest, InstanceClosedOnAnotherThreadWithItsEditorOpenLeavesNoWindowBehind)
{
    const int32_t before = platformWindowCount();
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, (void*)kHostWindow), 1);
    ASSERT_TRUE(idleUntilOpen());
    PlatformWindow w = editorWindow();
    ASSERT_GT(platformWindowCount(), before + 1);
    CAudioWrapperVST* closing = instance;
    instance = nullptr;
    std::thread([closing] { closing->dispatcher(effClose, 0, 0, nullptr, 0); }).join();
    EXPECT_FALSE(isPlatformWindow(w));
    pumpPlatformMessages();
    EXPECT_EQ(platformWindowCount(), before);
    EXPECT_FALSE(isPlatformNativeWindow(w));
}

} // namespace

// A host that never calls editor idle: its other calls on the thread that
// created the instance drain the user-interface queue; calls from another
// thread and the event call never do.
TEST_F(VSTEditorTest, HostCallsOnTheCreatingThreadDrainTheQueue)
{
    static int delivered = 0;
    delivered = 0;
    PlatformWindow target = createPlatformWindow(
        [](PlatformWindow w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
            if (m == 0x1499)
                ++delivered;
            return defaultPlatformWindowProc(w, m, wp, lp);
        },
        nullptr);
    ASSERT_NE(target, nullptr);

    ASSERT_EQ(postPlatformMessage(target, 0x1499, 0, 0), 0);
    std::thread other([&] { dispatch(effGetVendorVersion); });
    other.join();
    VstEvents events{};
    dispatch(effProcessEvents, 0, 0, &events);
    EXPECT_EQ(delivered, 0);

    dispatch(effGetVendorVersion);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(pendingPlatformMessageCount(), 0);
    destroyPlatformWindow(target);
}
