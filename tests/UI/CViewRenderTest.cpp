/*
 * Renders small view trees off screen into a CLinearBitmap and checks what was drawn, either as
 * text against a golden file or by probing single pixels. Each test loads its tree first, calls
 * renderWindow on the root view and then reads the image. The fixture puts its own factory table
 * in place, which adds a view type that just fills its area, so many results depend on layout,
 * colour, opacity and clipping alone. The last test uses real image controls instead. The golden
 * tests also write a PNG, which no assertion reads.
 */
#include "UI/CView.h"

#include "UI/BitmapPng.h"
#include "UI/CLinearBitmap.h"
#include "UI/CViewColorTable.h"
#include "Controls/ImageViewTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace tmb;
using namespace tmbtest;

namespace {

// A view that fills its whole rectangle with the colour of its class slot 0.
class CTestFillView : public CView {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CTestFillView>(info); }
    // A view without a colour table passes on a null colour here instead of dereferencing the null
    // table.
    void paint() override { fillClipRegion(contentClipRegion, colorTable ? colorTable->getColor(0) : nullptr, 255); }
};

const ObjectFactoryEntry* renderTable()
{
    // Static, because the caller keeps a bare pointer into the vector: a plain local would leave
    // factoryTable dangling. It is filled once, on the first call.
    static std::vector<ObjectFactoryEntry> table = [] {
        std::vector<ObjectFactoryEntry> t;
        // The source table ends at a row with a null type name. The loop stops there without
        // copying it, so the new row can follow the old ones.
        for (const ObjectFactoryEntry* row = viewTestTable(); row->typeName; ++row)
            t.push_back(*row);
        // Registering CView's own attributes lets test nodes use placement, color, opacity and the
        // like just as on a plain view.
        t.push_back({"test:fill-view", &CTestFillView::create, &CView::registerAttrs});
        // The terminator must stay the last row, since a loop like the one above finds the end of
        // the table only by it.
        t.push_back({nullptr, nullptr, nullptr});
        return t;
    }();
    return table.data();
}

// Builds an overlay node at a fixed place: x and y become the left and top outer border. For
// example, x 10, y 30, w 20, h 20 gives outer-border "L10 T30" with width and height "20".
Node fill(const std::string& name, int x, int y, int w, int h, std::vector<std::pair<std::string, std::string>> more,
          std::vector<Node> kids = {})
{
    Node n{"test:fill-view", name,
           {{"placement", "overlay"}, {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)},
            {"width", std::to_string(w)}, {"height", std::to_string(h)}},
           std::move(kids)};
    // Extra attributes go after the four basic ones, so a name repeated in "more" stands in the
    // list twice, the later value last.
    for (auto& m : more)
        n.attrs.push_back(m);
    return n;
}

} // namespace

class ViewRenderTest : public ViewTreeTest {
protected:
    // Set in the constructor, which runs before SetUp and the test body, so the added type is
    // known by the first load.
    ViewRenderTest() { factoryTable = renderTable(); }

    void renderWindow(const std::string& rootName, CLinearBitmap& image) { renderViews(view(rootName), image, 1); }
};

TEST_F(ViewRenderTest, OffScreenRenderMatchesTheGoldenImage)
{
    // The rectangles overlap on purpose: a spans 10 to 90 by 10 to 50 and b starts at 50, 30, so
    // b's half opacity is blended over a in 50 to 90 by 30 to 50, and over the window elsewhere.
    load({window("w", 200, 100,
                 {fill("a", 10, 10, 80, 40, {{"color", "Button"}}),
                  fill("b", 50, 30, 100, 50, {{"color", "Panel"}, {"opacity", "0.5"}}),
                  fill("c", 160, 5, 30, 30, {{"color", "Button"}, {"is-disabled", "true"}}),
                  fill("d", 100, 70, 60, 20, {{"color", "Button"}},
                       {Node{"ui:view-state", "hover",
                             {{"state-name", "hover"}, {"state-attrs", "color-state"}, {"color-state", "Hover"},
                              {"morph-duration", "1"}},
                             {}}}),
                  fill("e", 170, 60, 20, 20, {{"color", "Other"}, {"debug-area", "true"}})})});
    // d in the middle of its cross-fade to "Hover".
    CView* d = view("ui.w.d");
    ASSERT_TRUE(take(d->runEvent("mouse-enter")).empty());
    renderPass("ui.w.window", 0.5);
    renderPass("ui.w.window", 0.6);
    // The image depends on how far the fade has come, so its progress is pinned before drawing. A
    // change in timing then fails here and not as a puzzling difference in the golden text.
    ASSERT_TRUE(d->isMorphing);
    ASSERT_NEAR(d->morphProgress, 0.5, 1e-9);
    CLinearBitmap image;
    renderWindow("ui.w", image);
    // What was drawn, for looking at, goes to the build folder.
    writeBitmapPngFile(image, CString("ViewRender.png"));
    expectGoldenText(describeImage(image), "ViewRender.txt");
    // Probes: the disabled view is drawn in "Disabled", the translucent one
    // half over what lies below it.
    const CColor* disabled = palette.findColor(CString("Disabled"));
    // The point lies inside c, which spans 160 to 190 by 5 to 35. Bytes are stored blue, green,
    // red, hence index 2 for red.
    const uint8_t* pc = image.pixelAt(170, 15);
    EXPECT_EQ(pc[2], disabled->red(255));
    EXPECT_EQ(pc[1], disabled->green(255));
    EXPECT_EQ(pc[0], disabled->blue(255));
}

TEST_F(ViewRenderTest, ClippedAndInvisibleViewsDrawNothing)
{
    // Each view sits at a limit: thin loses 0.46 on both sides of its width of 1, which leaves
    // 0.08; cut would reach 130 in a window of 100, so only 90 to 100 remains.
    load({window("w", 100, 100,
                 {fill("thin", 10, 10, 1, 10, {{"color", "Button"}, {"spread", "L-0.46 R-0.46"}}),
                  fill("ghost", 10, 30, 20, 20, {{"color", "Button"}, {"opacity", "0.0009"}}),
                  fill("cut", 90, 90, 40, 40, {{"color", "Button"}})})});
    CLinearBitmap image;
    renderWindow("ui.w", image);
    // Looks at the three colour bytes only, so black counts as not drawn. The check needs a black
    // background and a "Button" colour that is not black.
    auto lit = [&](int x, int y) {
        const uint8_t* p = image.pixelAt(x, y);
        return p[0] || p[1] || p[2];
    };
    EXPECT_FALSE(lit(10, 15)); // 0.08 pixel wide: not rendered
    EXPECT_FALSE(lit(15, 35)); // effective opacity below 0.001
    EXPECT_TRUE(lit(95, 95));  // cut at the window's edge, drawn inside it
}

TEST_F(ViewRenderTest, WithoutSharedWindowStateViewsStillLayOutAndPaint)
{
    // A document without "ui.window-shared-data": the views log the missing
    // object, lay out, paint straight into the tile (no translucency layer)
    // and answer cursor and popup requests with nothing.
    Node ui{"ui:ui-event-bridge", "ui", {}, {Node{"palette", "palette", {{"file", "ViewTestPalette"}}, {}}}};
    ui.kids.push_back(window("w", 100, 60,
                             {fill("a", 10, 10, 40, 20, {{"color", "Button"}, {"opacity", "0.5"}}),
                              fill("b", 60, 10, 20, 20, {{"color", "Button"}, {"is-scrollable", "true"}})}));
    CObjectDocumentWriter w;
    writeNode(w, CObjectDocumentWriter::kRoot, ui);
    registerDocument("view-fixture-no-shared", w);
    ASSERT_TRUE(take(root->loadFromResource(CString("view-fixture-no-shared"), true)).empty());
    CView* a = view("ui.w.a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->opacityLayer, nullptr);
    CLinearBitmap image;
    renderWindow("ui.w", image);
    // The point is inside a, which spans 10 to 50 by 10 to 30.
    EXPECT_NE(image.pixelAt(20, 20)[2], 0); // drawn, at full strength
    EXPECT_TRUE(take(a->updateLayoutAndHover()).empty());
    // Nothing is asserted about these two calls; they only have to return without the shared
    // object.
    a->setCursorPos(5, 5, false);
    a->showCursor(false);
    EXPECT_DOUBLE_EQ(a->getCursorPos().x, 0);
    double x = 0, y = 0;
    EXPECT_FALSE(a->getCursorPosInView(x, y, true));
    CEventParams p;
    p.at("popup-tag").setString("ui:anything");
    EXPECT_TRUE(take(a->runEvent("popup-toggle", p)).empty());
    EXPECT_TRUE(take(a->runEvent("mouse-enter")).empty());
}

TEST_F(ViewRenderTest, ImageViewsRenderMatchesTheGoldenImage)
{
    // A nine-slice frame, a cropped tiled picture, a gradient band and a
    // global light over a panel, rendered tile by tile.
    Bytes set = solidImageSet({{0, 1, 3, 90},
                               {1, 3, 1, 90},
                               {2, 3, 1, 90},
                               {3, 1, 3, 90},
                               {4, 3, 3, 220},
                               {5, 3, 3, 160},
                               {6, 3, 3, 220},
                               {7, 3, 3, 220},
                               {8, 4, 4, 255, 128},
                               {9, 40, 30, 255, 100}},
                              {{"dots", CImageRange{8, 8}}, {"light", CImageRange{9, 9}}});
    // Registered before the load, because the image set node refers to the bytes by this name.
    // Each range starts and ends at the same number, so "dots" is image 8 alone and "light" image
    // 9 alone.
    registerBytes("ImageViewsRenderSet", set.data(), (int32_t)set.size());
    // The picture and the light take their images from ranges of the set.
    auto picture = [](const std::string& type, const std::string& name, int x, int y, int w, int h,
                      std::vector<std::pair<std::string, std::string>> more) {
        Node n = fill(name, x, y, w, h, std::move(more));
        // fill supplies the position and size attributes; replacing the tag afterwards makes the
        // loader create the real control instead of the fill view.
        n.tag = type;
        return n;
    };
    // The z-indexes fix the order of blending: texture and band lie above the panel, the light
    // above both. Light and band overlap in 80 to 120 by 70 to 110, so a swapped order would
    // change the golden text.
    load({window("w", 160, 140,
                 {picture("ui:frame", "panel", 4, 4, 150, 130,
                          {{"has-borders", "true"}, {"image-set", "ui.is"}, {"color", "Button"}}),
                  picture("ui:picture", "texture", 10, 10, 60, 50,
                          {{"image-set", "ui.is"}, {"image-set-range", "dots"}, {"color", "Other"},
                           {"is-tiling-x", "true"}, {"is-tiling-y", "true"}, {"crop", "L3 T2 R5"}, {"z-index", "1"}}),
                  picture("ui:overlay-gradient", "band", 80, 10, 40, 100,
                          {{"color", "Panel"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"}, {"crop", "0"},
                           {"opacity", "0.5"}, {"z-index", "1"}}),
                  picture("ui:overlay-global-light", "light", 20, 70, 120, 60,
                          {{"image-set", "ui.is"}, {"image-set-range", "light"}, {"color", "Button"},
                           {"pos-x", "0.5"}, {"pos-y", "0.7"}, {"z-index", "2"}})})},
         {imageSetNode("is", "ImageViewsRenderSet")});
    CLinearBitmap image;
    renderWindow("ui.w", image);
    writeBitmapPngFile(image, CString("ImageViewsRender.png"));
    expectGoldenText(describeImage(image), "ImageViewsRender.txt");
}
