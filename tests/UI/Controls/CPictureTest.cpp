/*
 * Checks where picture views put their image and what they draw, for plain pictures, a light
 * placed relative to the window, and a generated gradient. Each test describes a window as Nodes,
 * loads it so that the layout runs, and then reads the view's computed fields, the rendered pixels
 * or both. All but the gradient test draw from image sets built in memory by the fixture.
 */
#include "UI/Controls/CPicture.h"

#include "ImageViewTestSupport.h"

using namespace tmb;
using namespace tmbtest;

namespace {

Node picture(const std::string& name, int x, int y, std::string w, std::string h,
             std::vector<std::pair<std::string, std::string>> more, const std::string& type = "ui:picture")
{
    Node n{type, name,
           {{"placement", "overlay"}, {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)},
            {"width", w}, {"height", h}},
           {}};
    for (auto& m : more)
        n.attrs.push_back(m);
    return n;
}

class PictureTest : public ViewTreeTest {
protected:
    // Numbers the resource by the count of sets, so repeated calls within one test get different
    // names. registerBytes receives a pointer into the stored entry, which is why the bytes are
    // kept in sets and not in a local.
    Node imageSet(const std::string& name, const std::vector<SolidImage>& images)
    {
        sets.push_back(solidImageSet(images));
        std::string resource = "PictureTestSet" + std::to_string(sets.size());
        registerBytes(resource.c_str(), sets.back().data(), (int32_t)sets.back().size());
        return imageSetNode(name, resource);
    }
    std::vector<double> region(CPicture* p)
    {
        const ViewRect& q = p->clipRegions[p->clipRegion]->requested;
        const ViewRect& t = p->viewArea->totalRect;
        return {q.x - t.x, q.y - t.y, q.width, q.height};
    }
    std::vector<Bytes> sets;
};

} // namespace

TEST_F(PictureTest, AlignmentAndCrop)
{
    // Centring gives 10 + (50 - 10) / 2 = 30 and 20 + (40 - 8) / 2 = 36; unknown alignment words
    // act as left and top. A crop also moves the edge that the image aligns to: B4 lifts the
    // bottom image from 52 to 48. In "LR3 *L1" the second part adds to the first, so left is 4,
    // right is 3 and the width is 50 - 7 = 43.
    struct Case {
        const char* alignH;
        const char* alignV;
        const char* crop;
        int x, y;                    // image origin in the window
        std::vector<double> region;  // relative to the view
    };
    // View at (10, 20), 50 x 40; image 10 x 8.
    const Case cases[] = {
        {"left", "top", "0", 10, 20, {0, 0, 50, 40}},
        {"center", "center", "0", 30, 36, {0, 0, 50, 40}},
        {"right", "bottom", "0", 50, 52, {0, 0, 50, 40}},
        {"middle", "whatever", "0", 10, 20, {0, 0, 50, 40}},
        {"left", "top", "2", 12, 22, {2, 2, 46, 36}},
        {"right", "bottom", "B4", 50, 48, {0, 0, 50, 36}},
        {"left", "top", "", 10, 20, {0, 0, 50, 40}},
        {"left", "top", "LR3 *L1", 14, 20, {4, 0, 43, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alignH) + " " + c.alignV + " crop '" + c.crop + "'");
        if (CObject* ui = root->findChild(CString("ui")))
            CObject::release(ui);
        load({window("w", 100, 100,
                     {picture("p", 10, 20, "50", "40",
                              {{"image-set", "ui.ps"}, {"pic-alignment-h", c.alignH},
                               {"pic-alignment-v", c.alignV}, {"crop", c.crop}})})},
             {imageSet("ps", {{0, 10, 8}})});
        auto* p = view<CPicture>("ui.w.p");
        ASSERT_NE(p, nullptr);
        // An empty crop string still counts as a crop and gets its own clip region, although that
        // region covers the whole view; "0" shares the content region.
        EXPECT_EQ(p->isCrop, std::string(c.crop) != "0");
        EXPECT_EQ(p->isCrop, p->clipRegion != p->contentClipRegion);
        EXPECT_EQ(p->imageX, c.x);
        EXPECT_EQ(p->imageY, c.y);
        EXPECT_EQ(region(p), c.region);
    }
}

TEST_F(PictureTest, CompactSizeAndCropAtAScale)
{
    UIScale = 1.25;
    load({window("w", 100, 100,
                 {picture("p", 0, 0, "compact", "compact", {{"image-set", "ui.ps"}, {"crop", "2"}}),
                  picture("none", 0, 0, "compact", "compact", {{"crop", "0"}})})},
         {imageSet("ps", {{0, 10, 20}})});
    auto* p = view<CPicture>("ui.w.p");
    // Compact sizes are in unscaled units: the 10 x 20 pixel image divided by 1.25 is 8 x 16.
    EXPECT_DOUBLE_EQ(p->getAttrDouble("compact-width"), 8);
    EXPECT_DOUBLE_EQ(p->getAttrDouble("compact-height"), 16);
    // The layout sized the view to the image (8 x 1.25 = 10 pixels).
    EXPECT_NEAR(p->viewArea->totalRect.width, 10, 1e-4);
    EXPECT_NEAR(p->viewArea->totalRect.height, 20, 1e-4);
    // The crop is scaled too, 2 x 1.25, and keeps its fraction.
    EXPECT_DOUBLE_EQ(p->cropLeft, 2.5);
    EXPECT_DOUBLE_EQ(p->cropBottom, 2.5);
    // Without an image set the size is 0 and nothing is drawn.
    auto* none = view<CPicture>("ui.w.none");
    EXPECT_DOUBLE_EQ(none->getAttrDouble("compact-width"), 0);
    CLinearBitmap image;
    renderViews(view("ui.w"), image, 1);
}

TEST_F(PictureTest, TilingCoversTheViewAndTheCropCuts)
{
    // The crop leaves 60 x 30 pixels, exactly twelve tiles of 5 by ten of 3. Without the cut, a
    // further partial tile would show at the right and bottom.
    load({window("w", 64, 32,
                 {picture("p", 0, 0, "64", "32",
                          {{"image-set", "ui.ps"}, {"color", "Button"}, {"is-tiling-x", "true"},
                           {"is-tiling-y", "true"}, {"crop", "R4 B2"}})})},
         {imageSet("ps", {{0, 5, 3, 200}})});
    CLinearBitmap image;
    renderViews(view("ui.w"), image, 1);
    const CColor* button = palette.findColor(CString("Button"));
    auto lit = [&](int x, int y) { return image.pixelAt(x, y)[2] == button->red(200); };
    EXPECT_TRUE(lit(0, 0));
    EXPECT_TRUE(lit(59, 29));
    EXPECT_FALSE(lit(60, 10)); // cropped right
    EXPECT_FALSE(lit(10, 30)); // cropped bottom
}

TEST_F(PictureTest, GlobalLightFollowsTheWindowWithParallax)
{
    // pos-x and pos-y are shares of the window, not of the view: 0.5 of 600 and 0.25 of 400 put
    // the light's centre at (300, 100) before the parallax is added.
    load({window("w", 600, 400,
                 {picture("light", 40, 30, "200", "100", {{"image-set", "ui.ls"}, {"pos-x", "0.5"}, {"pos-y", "0.25"}},
                          "ui:overlay-global-light")})},
         {imageSet("ls", {{0, 100, 60}})});
    auto* light = view<CGlobalTexture>("ui.w.light");
    ASSERT_NE(light, nullptr);
    // 40 - 40 + round(300 - 50 + 10) and 30 - 30 + round(100 - 30 + 7.5).
    EXPECT_EQ(light->imageX, 260);
    // 77.5 rounds up. The added 10 and 7.5 equal a quarter of the view's offsets 40 and 30.
    EXPECT_EQ(light->imageY, 78);
}

TEST_F(PictureTest, GradientRowsAndRegeneration)
{
    // Alpha climbs from 0 to 255 at row (n + 1) / 2 and then falls by the same step, ending before
    // 0 because the next tile starts there. Five rows peak at row 3 with a step of 255 / 3 = 85; a
    // single row never gets past 0.
    const std::vector<std::pair<int, std::vector<int>>> rows = {
        {0, {}}, {1, {0}}, {2, {0, 255}}, {4, {0, 127, 255, 127}}, {5, {0, 85, 170, 255, 170}}};
    for (const auto& [n, expected] : rows) {
        std::vector<uint8_t> out((size_t)n);
        CGradient::rowAlphas(n, out.data());
        EXPECT_EQ(std::vector<int>(out.begin(), out.end()), expected) << n;
    }

    load({window("w", 100, 1200,
                 {picture("g", 0, 0, "70", "300",
                          {{"color", "Button"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"}, {"crop", "0"}},
                          "ui:overlay-gradient")})});
    auto* g = view<CGradient>("ui.w.g");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->generatedHeight, 300);
    ASSERT_EQ(g->gradientLayer->storedHeight, 300);
    ASSERT_EQ(g->gradientLayer->width, 32);
    std::vector<uint8_t> pixels(32 * 300 * 4);
    ASSERT_TRUE(g->gradientLayer->decode(pixels.data()));
    EXPECT_EQ(pixels[(150 * 32 + 7) * 4 + 3], 255); // row 150 opaque
    EXPECT_EQ(pixels[3], 0);                        // row 0 clear
    EXPECT_EQ(pixels[(150 * 32) * 4], 255);         // the value byte

    auto resize = [&](const char* height) {
        ASSERT_TRUE(take(g->setAttr(CString("height"), CString(height), true)).empty());
        update("ui.w");
    };
    resize("301");
    EXPECT_EQ(g->generatedHeight, 300); // one pixel: the image stays
    // One pixel more than the last view height but two more than the generated 300, so the
    // comparison is with the image, and it is made again.
    resize("302");
    EXPECT_EQ(g->generatedHeight, 302);
    // The generated height stops at 512; tiling fills the remaining 488 rows.
    resize("1000");
    EXPECT_EQ(g->generatedHeight, 512);
    EXPECT_EQ(g->gradientLayer->storedHeight, 512);

    // The 32-pixel strip repeats along x and the band along y.
    CLinearBitmap image;
    renderViews(view("ui.w"), image, 1);
    // Column 37 is column 5 one strip further on.
    for (int y : {3, 256, 600})
        EXPECT_EQ(std::memcmp(image.pixelAt(5, y), image.pixelAt(37, y), 3), 0) << y;
    EXPECT_EQ(std::memcmp(image.pixelAt(5, 100), image.pixelAt(5, 612), 3), 0);
    const CColor* button = palette.findColor(CString("Button"));
    EXPECT_EQ(image.pixelAt(40, 256)[2], button->red(255)); // opaque middle row
    EXPECT_EQ(image.pixelAt(40, 0)[2], 0);                   // clear top row
}
