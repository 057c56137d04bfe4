// The VST editor on a real X display: inside a parent window made as a host
// makes it, it renders, paints again when exposed, survives its parent and
// opens and closes many times. A screenshot of it is saved in the build
// folder ("editor-screenshot.png").

#include "Audio/VSTEditorTestSupport.h"
#include "Platform/X11TestSupport.h"

#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"

#include <cstring>
#include <functional>
#include <vector>

using namespace tmb;
using namespace tmbtest;
using tmb::testing::X11Host;

namespace {

class VSTEditorX11Test : public VSTEditorFixture {
protected:
    void SetUp() override
    {
        if (!host)
            GTEST_SKIP() << "no X display";
        setPlatformHeadless(false);
        VSTEditorFixture::SetUp();
        parent = host.createParent(50, 40, 768, 338);
    }
    void TearDown() override
    {
        if (!host)
            return;
        VSTEditorFixture::TearDown();
        EXPECT_FALSE(isPlatformDisplayOpen());
        if (parent) {
            XDestroyWindow(host.display, parent);
            XSync(host.display, False);
        }
        takePlatformDisplayError();
    }

    bool openInParent()
    {
        return dispatch(effEditOpen, 0, 0, (void*)(uintptr_t)parent) == 1 && idleUntilOpen();
    }
    // Idle calls until the condition holds (a host calls idle ~30 times a second).
    bool idleUntil(const std::function<bool()>& condition, int calls = 150)
    {
        for (int i = 0; i < calls; ++i) {
            dispatch(effEditIdle);
            if (condition())
                return true;
            waitPlatformMessage(20);
        }
        return false;
    }
    std::vector<uint32_t> screen(PlatformWindow w)
    {
        std::vector<uint32_t> pixels(768 * 338, 0xdeadbeefu);
        EXPECT_TRUE(readPlatformWindowPixels(w, 0, 0, 768, 338, pixels.data(), 768 * 4));
        return pixels;
    }

    X11Host host;
    Window parent = 0;
};

TEST_F(VSTEditorX11Test, RendersInsideTheHostWindowAndPaintsAgainWhenExposed)
{
    ASSERT_TRUE(openInParent());
    PlatformWindow w = editorWindow();
    EXPECT_TRUE(isPlatformDisplayOpen());
    PlatformRect rect;
    ASSERT_TRUE(getPlatformWindowRect(w, &rect));
    EXPECT_EQ(rect.left, 50);
    EXPECT_EQ(rect.top, 40);

    // The host's grey (0x404040) is covered by the editor's own pixels.
    const uint32_t hostGrey = 0x00404040u;
    ASSERT_TRUE(idleUntil([&] {
        uint32_t p = 0;
        return readPlatformWindowPixels(w, 700, 300, 1, 1, &p, 4) && p != hostGrey && p != 0;
    }));
    std::vector<uint32_t> shown = screen(w);

    CLinearBitmap shot;
    ASSERT_EQ(shot.resize(768, 338), nullptr);
    for (int32_t row = 0; row < 338; ++row)
        std::memcpy(shot.pixelAt(0, row), &shown[(size_t)row * 768], 768 * 4);
    EXPECT_EQ(writeBitmapPngFile(shot, CString("editor-screenshot.png")), nullptr);

    // The host hides and shows its window: the server forgets the pixels and
    // the editor paints them again.
    XUnmapWindow(host.display, parent);
    XSync(host.display, False);
    XMapRaised(host.display, parent);
    XSync(host.display, False);
    ASSERT_TRUE(idleUntil([&] { return screen(w) == shown; }));
}

TEST_F(VSTEditorX11Test, ParentDestroyedByTheHostFirst)
{
    ASSERT_TRUE(openInParent());
    PlatformWindow w = editorWindow();
    XDestroyWindow(host.display, parent);
    XSync(host.display, False);
    parent = 0;
    ASSERT_TRUE(idleUntil([&] { return !isPlatformWindow(w); }));
    dispatch(effEditIdle);
    dispatch(effEditClose);
    EXPECT_EQ(editor->editorRoot, nullptr);
}

TEST_F(VSTEditorX11Test, OpensAndClosesAHundredTimes)
{
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(openInParent()) << i;
        dispatch(effEditIdle);
        dispatch(effEditClose);
        ASSERT_FALSE(isPlatformDisplayOpen()) << i;
    }
}

} // namespace
