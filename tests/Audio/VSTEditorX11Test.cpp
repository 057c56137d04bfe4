// The VST editor on a real X display: inside a parent window made as a host
// makes it, it shows what the same editor renders off-screen, paints again
// when exposed, survives its parent and opens and closes many times. A
// screenshot of it is saved in the build folder ("editor-screenshot.png").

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
        TMB_REQUIRE_X_DISPLAY(host);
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
        if (dispatch(effEditOpen, 0, 0, (void*)(uintptr_t)parent) != 1)
            return false;
        idleUntil([&] { return editorWindow() != nullptr; });
        return true;
    }
    // Idle calls, as a host makes them, until the condition holds. A
    // condition that never comes hangs the test, and the test runner's
    // timeout fails it.
    void idleUntil(const std::function<bool()>& condition)
    {
        for (;;) {
            dispatch(effEditIdle);
            if (condition())
                return;
            waitPlatformMessage(20);
        }
    }
    // The window's pixels, colour only (the display has no alpha).
    static std::vector<uint32_t> screen(PlatformWindow w)
    {
        std::vector<uint32_t> pixels(768 * 338, 0xdeadbeefu);
        EXPECT_TRUE(readPlatformWindowPixels(w, 0, 0, 768, 338, pixels.data(), 768 * 4));
        for (uint32_t& p : pixels)
            p &= 0x00ffffffu;
        return pixels;
    }
    // The same editor opened and painted off-screen, then closed again.
    std::vector<uint32_t> offScreenRender()
    {
        setPlatformHeadless(true);
        std::vector<uint32_t> pixels;
        if (dispatch(effEditOpen, 0, 0, (void*)(uintptr_t)0x5500001) == 1) {
            idleUntil([&] { return editorWindow() != nullptr; });
            pumpPlatformMessages();
            pixels = screen(editorWindow());
        }
        dispatch(effEditClose);
        pumpPlatformMessages();
        setPlatformHeadless(false);
        return pixels;
    }
    // Pixels that differ between two pictures of the window, leaving out the
    // four 8 x 8 corners: outside its rounded edge the panel paints nothing,
    // so there the window shows whatever lay beneath (black off-screen).
    static size_t differingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
    {
        if (a.size() != 768u * 338u || b.size() != a.size())
            return a.size() + b.size();
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const size_t x = i % 768, y = i / 768;
            const bool corner = (x < 8 || x >= 760) && (y < 8 || y >= 330);
            n += !corner && a[i] != b[i];
        }
        return n;
    }

    X11Host host;
    Window parent = 0;
};

TEST_F(VSTEditorX11Test, ShowsItsOffScreenRenderInsideTheHostWindowAndPaintsAgainWhenExposed)
{
    const std::vector<uint32_t> rendered = offScreenRender();
    ASSERT_EQ(rendered.size(), 768u * 338u);
    ASSERT_TRUE(openInParent());
    PlatformWindow w = editorWindow();
    EXPECT_TRUE(isPlatformDisplayOpen());
    PlatformRect rect;
    ASSERT_TRUE(getPlatformWindowRect(w, &rect));
    EXPECT_EQ(rect.left, 50);
    EXPECT_EQ(rect.top, 40);

    // The host's grey is covered by exactly the picture the editor renders
    // off-screen.
    idleUntil([&] { return differingPixels(screen(w), rendered) == 0; });
    std::vector<uint32_t> shown = screen(w);
    EXPECT_EQ(differingPixels(shown, rendered), 0u);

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
    idleUntil([&] { return screen(w) == shown; });
}

TEST_F(VSTEditorX11Test, ParentDestroyedByTheHostFirst)
{
    ASSERT_TRUE(openInParent());
    PlatformWindow w = editorWindow();
    XDestroyWindow(host.display, parent);
    XSync(host.display, False);
    parent = 0;
    idleUntil([&] { return !isPlatformWindow(w); });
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
