#include "UI/Controls/CFrame.h"

#include "Core/CSystem.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Resources/CPaletteObject.h"
#include "ImageViewTestSupport.h"

using namespace tmb;
using namespace tmbtest;

namespace {

// A frame set: corner images 4..7 and edge images 0..3 of the given sizes.
struct FrameSizes {
    int bottomLeft[2], bottomRight[2], topLeft[2], topRight[2];
};

std::vector<SolidImage> frameImages(const FrameSizes& s)
{
    return {{0, 1, s.bottomLeft[1], 100},         {1, s.topLeft[0], 1, 100},
            {2, s.topRight[0], 1, 100},           {3, 1, s.topLeft[1], 100},
            {4, s.bottomLeft[0], s.bottomLeft[1], 230}, {5, s.bottomRight[0], s.bottomRight[1], 200},
            {6, s.topLeft[0], s.topLeft[1], 230}, {7, s.topRight[0], s.topRight[1], 230}};
}

Node frame(const std::string& name, int x, int y, int w, int h, std::vector<std::pair<std::string, std::string>> more,
           const std::string& type = "ui:frame")
{
    Node n{type, name,
           {{"placement", "overlay"}, {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)},
            {"width", std::to_string(w)}, {"height", std::to_string(h)}},
           {}};
    for (auto& m : more)
        n.attrs.push_back(m);
    return n;
}

class FrameTest : public ViewTreeTest {
protected:
    // Registers an image set under a new resource name and returns the node.
    Node imageSet(const std::string& name, const std::vector<SolidImage>& images)
    {
        sets.push_back(solidImageSet(images));
        std::string resource = "FrameTestSet" + std::to_string(sets.size());
        registerBytes(resource.c_str(), sets.back().data(), (int32_t)sets.back().size());
        return imageSetNode(name, resource);
    }
    // The slice rectangles relative to the view (x, y, width, height).
    std::vector<double> slice(CFrame* f, int c, int r)
    {
        const ViewRect& q = f->clipRegions[f->sliceRegions[c][r]]->requested;
        const ViewRect& t = f->viewArea->totalRect;
        return q.isEmpty() ? std::vector<double>{0, 0, 0, 0} : std::vector<double>{q.x - t.x, q.y - t.y, q.width, q.height};
    }
    const CColor* color(const char* name) { return palette.findColor(CString(name)); }
    // Whether a pixel is the colour's ramp entry of a level blended at alpha
    // over black.
    static bool isColor(const CLinearBitmap& b, int x, int y, const CColor* c, int level, int alpha = 255)
    {
        const uint8_t* p = b.pixelAt(x, y);
        auto mix = [alpha](int v) { return alpha == 255 ? v : (alpha * v) >> 8; };
        return p[2] == mix(c->red(level)) && p[1] == mix(c->green(level)) && p[0] == mix(c->blue(level));
    }
    std::vector<Bytes> sets;
};

} // namespace

TEST_F(FrameTest, SlicesShareTheViewAndCornersMeetInTheMiddle)
{
    struct Case {
        int width;
        FrameSizes sizes;
        std::vector<double> left, middle, right, centre; // top row slices and the centre
    };
    const Case cases[] = {
        // Corners 10 wide on both sides in a view 16 wide: 8 each, no middle.
        {16, {{10, 5}, {10, 5}, {10, 5}, {10, 5}}, {0, 0, 8, 5}, {0, 0, 0, 0}, {8, 0, 8, 5}, {0, 0, 0, 0}},
        // Left corners 6 and 8, right corners 10 and 4 in 30: L 8, R 10.
        {30, {{6, 5}, {4, 5}, {8, 5}, {10, 5}}, {0, 0, 8, 5}, {8, 0, 12, 5}, {20, 0, 10, 5}, {8, 5, 12, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        if (CObject* ui = root->findChild(CString("ui")))
            CObject::release(ui);
        load({window("w", 100, 60, {frame("f", 10, 10, c.width, 20, {{"has-borders", "true"}, {"image-set", "ui.fs"}})})},
             {imageSet("fs", frameImages(c.sizes))});
        auto* f = view<CFrame>("ui.w.f");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->isDrawable());
        EXPECT_TRUE(f->isLayoutValid);
        EXPECT_EQ(slice(f, 0, 0), c.left);
        EXPECT_EQ(slice(f, 1, 0), c.middle);
        EXPECT_EQ(slice(f, 2, 0), c.right);
        EXPECT_EQ(slice(f, 1, 1), c.centre);
        // The right column aligns its images right, the bottom row bottom.
        EXPECT_EQ(f->slicePositions[2][2].x, 10 + c.width - c.sizes.bottomRight[0]);
        EXPECT_EQ(f->slicePositions[2][2].y, 10 + 20 - c.sizes.bottomRight[1]);
    }
}

TEST_F(FrameTest, PaintsCornersEdgesAndCentre)
{
    load({window("w", 60, 40,
                 {frame("f", 10, 10, 40, 20, {{"has-borders", "true"}, {"image-set", "ui.fs"}, {"color", "Button"}}),
                  frame("g", 0, 34, 60, 6,
                        {{"has-borders", "true"}, {"image-set", "ui.fs"}, {"color", "Button"},
                         {"is-ignore-color-opacity", "true"}})})},
         {imageSet("fs", frameImages({{4, 3}, {4, 3}, {4, 3}, {4, 3}}))});
    CLinearBitmap image;
    renderViews(view("ui.w"), image, 1);
    const CColor* button = color("Button");
    EXPECT_TRUE(isColor(image, 10, 10, button, 230)); // top-left corner
    EXPECT_TRUE(isColor(image, 49, 29, button, 200)); // bottom-right corner
    EXPECT_TRUE(isColor(image, 25, 10, button, 100)); // top edge, tiled
    EXPECT_TRUE(isColor(image, 10, 20, button, 100)); // left edge, tiled
    EXPECT_TRUE(isColor(image, 49, 20, button, 100)); // right edge
    EXPECT_TRUE(isColor(image, 25, 20, button, 200)); // centre: image 5's level
    EXPECT_TRUE(isColor(image, 9, 9, color("Default"), 0)); // outside: black

    // A colour at half opacity: the plain frame draws everything at half
    // strength; with is-ignore-color-opacity the slices are at full strength
    // and only the centre fill keeps the colour's opacity.
    auto* paletteObject = dynamic_cast<CPaletteObject*>(object("ui.palette"));
    ASSERT_NE(paletteObject, nullptr);
    const_cast<CColor*>(paletteObject->getDataSet()->findColor(CString("Button")))->opacity = 0.5;
    renderViews(view("ui.w"), image, 2);
    EXPECT_TRUE(isColor(image, 10, 10, button, 230, 128));
    EXPECT_TRUE(isColor(image, 25, 20, button, 200, 128));
    EXPECT_TRUE(isColor(image, 0, 34, button, 230));        // corner of g at full strength
    EXPECT_TRUE(isColor(image, 30, 34, button, 100));       // edge of g at full strength
}

TEST_F(FrameTest, FlatFillsAndEmptyFrames)
{
    load({window("w", 60, 40,
                 {frame("flat", 0, 0, 20, 20, {{"image-set", "ui.fs"}, {"color", "Button"}}),
                  frame("bare", 20, 0, 20, 20, {{"color", "Button"}}),
                  frame("thin", 40, 0, 20, 20, {{"has-borders", "true"}, {"image-set", "ui.fs"}, {"spread", "R-19.95"}}),
                  frame("disabled", 0, 20, 20, 20, {{"image-set", "ui.fs"}, {"is-disabled", "true"}})})},
         {imageSet("fs", {{5, 2, 2, 77}})});
    EXPECT_TRUE(view("ui.w.flat")->isDrawable());
    EXPECT_FALSE(view("ui.w.bare")->isDrawable());  // no image, no colour
    EXPECT_FALSE(view("ui.w.thin")->isDrawable());  // narrower than 0.1 pixel
    CLinearBitmap image;
    renderViews(view("ui.w"), image, 1);
    EXPECT_TRUE(isColor(image, 10, 10, color("Button"), 77));
    EXPECT_TRUE(isColor(image, 30, 10, color("Default"), 0));
    EXPECT_TRUE(isColor(image, 10, 30, color("Disabled"), 77));
}

// ---- window drag ---------------------------------------------------------------------

class WinDragTest : public ViewTreeTest {
protected:
    void loadDrag(bool draggable)
    {
        Node drag = frame("drag", 0, 0, 100, 20, {{"is-intercepting", "true"}}, "ui:window-drag");
        drag.kids.push_back(Node{"ui:view-command", "on-move",
                                 {{"on-event", "mouse-move"}, {"run-event", "ping0"}, {"run-event-target", "ui.t"}},
                                 {}});
        drag.kids.push_back(Node{"ui:view-command", "on-press",
                                 {{"on-event", "mouse-press"}, {"run-event", "ping0"}, {"run-event-target", "ui.t"}},
                                 {}});
        load({window("w", 200, 100, {drag}, {{"is-window-draggable", draggable ? "true" : "false"}})},
             {Node{"test:target", "t", {}, {}}, Node{"ui:global-settings", "global-settings", {}, {}}});
        windowObject = object("ui.w.window");
        ASSERT_TRUE(take(windowObject->setAttr(CString("actual-x"), CString("300"), true)).empty());
        ASSERT_TRUE(take(windowObject->setAttr(CString("actual-y"), CString("200"), true)).empty());
        shared = dynamic_cast<CWindowSharedData*>(object("ui.window-shared-data"));
        drag_ = view<CWinDrag>("ui.w.drag");
        ASSERT_NE(drag_, nullptr);
    }
    // A mouse event at a screen point; a move is made with the left button
    // held unless told otherwise.
    CError* send(const char* event, double cx, double cy, bool buttonHeld = true)
    {
        shared->hid.x = shared->hid.frameX = cx;
        shared->hid.y = shared->hid.frameY = cy;
        CEventParams p;
        p.at("x").setDouble(cx - 300);
        p.at("y").setDouble(cy - 200);
        if (std::string(event) == "mouse-move")
            p.at("is-button-l").setInt(buttonHeld ? 1 : 0);
        return drag_->runEvent(event, p);
    }
    CObject* windowObject = nullptr;
    CWindowSharedData* shared = nullptr;
    CWinDrag* drag_ = nullptr;
};

TEST_F(WinDragTest, PressMoveAndReleaseMoveTheWindow)
{
    loadDrag(true);
    // A move without a press runs no "mouse-move" commands.
    EXPECT_TRUE(take(send("mouse-move", 310, 205)).empty());
    EXPECT_TRUE(received.empty());

    EXPECT_TRUE(take(send("mouse-press", 310, 205)).empty());
    EXPECT_TRUE(drag_->isDragging);
    EXPECT_EQ(shared->hid.handlers.getCount(), 1);
    EXPECT_TRUE(take(send("mouse-move", 325, 198)).empty());
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("x"), 315);
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("y"), 193);
    EXPECT_TRUE(take(send("mouse-move", 330, 210)).empty());
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("x"), 320);
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("y"), 205);
    EXPECT_TRUE(take(send("mouse-release", 330, 210)).empty());
    EXPECT_FALSE(drag_->isDragging);
    EXPECT_EQ(shared->hid.handlers.getCount(), 0);
    EXPECT_EQ(received, (std::vector<std::string>{"ui.t ping0", "ui.t ping0", "ui.t ping0",
                                                  "ui.w.window constrain-window"}));
}

// The window stays until the pointer, its button held, has gone 8 pixels
// from the press; from then on it follows the whole way from the press. A
// click whose pointer wobbles less, or a move reported after the release,
// moves nothing and asks nothing of the window.
TEST_F(WinDragTest, TheWindowFollowsOnlyAPointerThatGoesPastTheThresholdWithTheButtonHeld)
{
    loadDrag(true);
    EXPECT_TRUE(take(send("mouse-press", 310, 205)).empty());
    EXPECT_TRUE(take(send("mouse-move", 315, 210)).empty()); // 7.1 pixels away
    EXPECT_TRUE(take(send("mouse-move", 310, 212.5)).empty());
    EXPECT_TRUE(take(send("mouse-move", 330, 205, false)).empty()); // the button is up
    EXPECT_FALSE(windowObject->hasAttr(CString("x")));
    EXPECT_FALSE(windowObject->hasAttr(CString("y")));
    EXPECT_TRUE(take(send("mouse-release", 312, 206)).empty());
    EXPECT_FALSE(drag_->isDragging);
    EXPECT_EQ(shared->hid.handlers.getCount(), 0);
    EXPECT_FALSE(windowObject->hasAttr(CString("x")));
    EXPECT_EQ(received, (std::vector<std::string>{"ui.t ping0", "ui.t ping0", "ui.t ping0", "ui.t ping0"}))
        << "a click asked the window to stay on the monitor";

    received.clear();
    EXPECT_TRUE(take(send("mouse-press", 310, 205)).empty());
    EXPECT_TRUE(take(send("mouse-move", 314, 210)).empty());
    EXPECT_FALSE(windowObject->hasAttr(CString("x")));
    EXPECT_TRUE(take(send("mouse-move", 304, 213)).empty()); // 10 pixels away
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("x"), 294);
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("y"), 208);
    // Once it follows, every move counts, back near the press too.
    EXPECT_TRUE(take(send("mouse-move", 311, 206)).empty());
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("x"), 301);
    EXPECT_DOUBLE_EQ(windowObject->getAttrDouble("y"), 201);
    EXPECT_TRUE(take(send("mouse-release", 311, 206)).empty());
    EXPECT_EQ(received.back(), "ui.w.window constrain-window");
}

TEST_F(WinDragTest, AWindowThatIsNotDraggableStaysWhereItIs)
{
    loadDrag(false);
    EXPECT_TRUE(take(send("mouse-press", 310, 205)).empty());
    EXPECT_FALSE(drag_->isDragging);
    EXPECT_TRUE(take(send("mouse-move", 325, 198)).empty());
    EXPECT_TRUE(take(send("mouse-release", 325, 198)).empty());
    EXPECT_FALSE(windowObject->hasAttr(CString("x")));
    // The press still ran its commands; nothing asked the window to move.
    EXPECT_EQ(received, (std::vector<std::string>{"ui.t ping0"}));
}

TEST_F(WinDragTest, ReleasingTheViewMidDragLeavesNoListedDrag)
{
    loadDrag(true);
    EXPECT_TRUE(take(send("mouse-press", 310, 205)).empty());
    EXPECT_EQ(shared->hid.handlers.getCount(), 1);
    CObject::release(drag_);
    EXPECT_EQ(shared->hid.handlers.getCount(), 0);
    // A programmatic cursor move now reaches no released drag.
    view("ui.w")->setCursorPos(10, 10, false);
}

TEST_F(WinDragTest, ErrorWindowCopiesItsMessage)
{
    Node win = frame("err", 0, 0, 100, 50, {{"title-message", "Line one\nLine two"}}, "ui:win-error-message");
    Node bare = frame("bare", 0, 50, 100, 50, {}, "ui:win-error-message");
    load({window("w", 200, 100, {win, bare})});
    setClipboardText(CString("before"));
    EXPECT_TRUE(take(object("ui.w.err")->runEvent("copy-to-clipboard")).empty());
    CString text;
    getClipboardText(text);
    EXPECT_EQ(text.toUtf8(), "Line one\nLine two");
    EXPECT_TRUE(take(object("ui.w.bare")->runEvent("copy-to-clipboard")).empty());
    getClipboardText(text);
    EXPECT_EQ(text.toUtf8(), "");
}
