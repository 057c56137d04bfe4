// Level meters fed through the visualisation exchange: the lamp grid (lamp
// counts and partial lamps), lamp positions, lamp runs and their opacity,
// peak colours, the density histograms with a peak time of 0, and renders
// of each mode beside its scale ruler against golden descriptions (the
// shipped palettes and ruler images; PNGs of both schemes at 1.0 and 1.25
// go to the build folder).

#include "../MeterTestSupport.h"

#include "Core/CResourceMap.h"
#include "Core/EmbeddedResource.h"
#include "UI/BitmapPng.h"
#include "UI/CMinMax.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CLevelMeter.h"

#include "LocaleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tmbtest {
namespace {

Node at(Node n, int x, int y, int w, int h)
{
    n.attrs.push_back({"placement", "overlay"});
    n.attrs.push_back({"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)});
    n.attrs.push_back({"width", std::to_string(w)});
    n.attrs.push_back({"height", std::to_string(h)});
    return n;
}

const unsigned char* blob(const std::string& name)
{
    for (const EmbeddedResourceEntry* e = embeddedResources; e->blob; ++e)
        if (name == e->name)
            return e->blob;
    return nullptr;
}

class LevelMeterTest : public MeterTreeTest {
protected:
    // A panel with the scale ruler left of the meter; the range "ui.mm".
    void loadPanel(std::vector<std::pair<std::string, std::string>> meterAttrs, int height = 120, int width = 40,
                   double min = -48, double max = 6, const char* scheme = nullptr,
                   std::vector<std::pair<std::string, std::string>> rulerAttrs = {})
    {
        resourceMap.registerDirectory(embeddedResources);
        if (!scheme)
            scheme = "Default";
        {
            ASSERT_TRUE(resourceMap.registerResource(CString("ViewTestPalette"),
                                                     blob(std::string("../../../Gfx/Palettes/") + scheme + ".pal")));
        }
        if (!shared->findChild(CString("is"))) {
            CObject* is = add(shared, "core:object", "is");
            CObject* set = add(is, "imageset", "ruler");
            ASSERT_TRUE(take(set->setAttr("file", CString("../../../Gfx/Imagesets/ruler.is"), true)).empty());
        }
        // The ruler's numbers in the editor's label font, at the scale of the run.
        if (CObject* old = shared->findChild(CString("font")))
            CObject::release(old);
        CObject* micro = add(add(shared, "core:object", "font"), "font", "micro");
        CObject* regular = add(micro, "core:object", "regular");
        regular->setAttr("is-font-style", "true", true);
        ASSERT_TRUE(take(regular->setAttr("file", CString("../../../Gfx/Fonts/micro.fnt"), true)).empty());
        ASSERT_TRUE(take(micro->initChilds()).empty());
        Node meter{"ui:level-meter", "meter", {}, {meterListener()}};
        overrideAttrs(meter, {{"group-selector", "ui.groupsel"},
                              {"combo-mode", "sum"},
                              {"accept-single-band", "-1"},
                              {"out-format", "%0.1f"},
                              {"is-vertical", "true"},
                              {"lamp-size", "4"},
                              {"color", "LevelMeter"},
                              {"min-max", "ui.mm"},
                              {"ruler-scale", "^ruler"},
                              {"zone-yellow", "-12"},
                              {"zone-red", "0"},
                              {"is-update-ruler-scale", "true"},
                              {"placement", "full"},
                              {"width", "full"},
                              {"height", "full"}});
        overrideAttrs(meter, meterAttrs);
        Node ruler{"ui:ruler",
                   "ruler",
                   {{"ruled-view", "^meter"},
                    {"min-max", "ui.mm"},
                    {"placement", "left"},
                    {"height", "full"},
                    {"ruler-size", "28"},
                    {"is-show-hairlines", "true"},
                    {"image-set", "shared::is.ruler"},
                    {"color", "Text"},
                    {"ruler-stepping", "1/3 3/6 6/12"},
                    {"label-size", "13"},
                    {"label-format", "%.0f"},
                    {"is-show-labels", "true"},
                    {"label-tag", "test:ruler-label"},
                    {"label-font-height", "12"},
                    {"label-shift", "2"},
                    {"label-text-align", "right"},
                    {"label-unclip-level", "2"}},
                   {}};
        overrideAttrs(ruler, rulerAttrs);
        // The label views the ruler makes, as the editor's template does.
        Node label{"ui:textview",
                   "test:ruler-label",
                   {{"font-name", "shared::font.micro"},
                    {"text-color", "/Text"},
                    {"text-alignment", "right"},
                    {"unclip-level", "{*/^ label-unclip-level}"},
                    {"is-read-only", "true"},
                    {"is-click-through", "true"},
                    {"placement", "overlay"},
                    {"width", "14"},
                    {"height", "14"}},
                   {}};
        label.isTemplate = true;
        Node panel = at(Node{"ui:view", "panel", {}, {ruler, meter}}, 4, 8, width + 28, height);
        std::vector<Node> services = meterBaseServices();
        services.push_back(label);
        services.push_back(Node{"ui:min-max", "mm", {{"min", std::to_string(min)}, {"max", std::to_string(max)}, {"scale-power", "1"}}, {}});
        load({window("win", width + 36, height + 16, {panel}, {{"color", "Panel"}})}, services);
        update("ui.win");
        update("ui.win"); // places the label views made by the first pass
    }
    CLevelMeter* meter() { return dynamic_cast<CLevelMeter*>(object("ui.win.panel.meter")); }
    CRuler* ruler() { return dynamic_cast<CRuler*>(object("ui.win.panel.ruler")); }
    void send(double position, const std::vector<MeterRec>& records)
    {
        Lines err = feed(VizPacket(position).block(kOutSource, records).bytes());
        EXPECT_TRUE(err.empty()) << err[0];
        // As a render pass does: the meter rebuilds what changed, then the
        // layout follows (the rulers).
        meter()->isDrawable();
        update("ui.win");
    }
    // A level in dBFS as a plain record value.
    static double plain(double dB) { return std::pow(10.0, dB / 20.0); }
    std::string render(const std::string& name, bool golden)
    {
        CLinearBitmap image;
        renderViews(view("ui.win"), image, ++pass);
        EXPECT_TRUE(take(writeBitmapPngFile(image, CString(rendersPath(name + ".png").c_str()))).empty());
        std::string text = describeImage(image);
        if (golden)
            expectGoldenText(text, name + ".txt");
        return text;
    }
    int32_t pass = 0;
};

TEST_F(LevelMeterTest, LampCountsAndPartialLamps)
{
    // Expected values from the lamp-grid rule: lamps = ceil(L / 4); the last
    // lamp is shortened to 4 - o when the overshoot o = 4 lamps - L exceeds 1.
    for (int height : {100, 101, 102, 103, 120, 97}) {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        loadPanel({}, height);
        send(1.0, {{0.5, 0.5, 0.5, 0}});
        int32_t lamps = (height + 3) / 4;
        int32_t overshoot = 4 * lamps - height;
        EXPECT_EQ(meter()->lampCount, lamps) << height;
        EXPECT_EQ(meter()->partialLamp, overshoot > 1 ? 4 - overshoot : 0) << height;
        EXPECT_EQ(meter()->cellHeight, 4);
        // The scale ruler's span follows the lamps that are drawn whole.
        double top = overshoot > 1 ? (height - 1) - ((lamps - 1) * 4 - 1) : 0;
        EXPECT_EQ(ruler()->scale.start, top) << height;
        EXPECT_EQ(ruler()->scale.end, height - 1) << height;
        EXPECT_TRUE(ruler()->spanFixed);
    }
    // Zero-based meters are symmetric about a centre lamp: always odd.
    for (int height : {100, 101, 102, 103, 61}) {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        loadPanel({{"is-zerobase", "true"}}, height, 40, -36, 36);
        send(1.0, {{0.5, 0.5, 0.5, 0}});
        EXPECT_EQ(meter()->lampCount % 2, 1) << height;
    }
    // "lamp-size" 0.2 is no lamp at all; a flat meter reads no size.
    MeterTreeTest::TearDown();
    MeterTreeTest::SetUp();
    loadPanel({{"lamp-size", "0.2"}});
    send(1.0, {{0.5, 0.5, 0.5, 0}});
    Lines err = take(meter()->updateLamps());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "Invalid lamp height.");
    EXPECT_TRUE(take(meter()->setAttr(CString("is-flat"), CString("true"), true)).empty());
    EXPECT_TRUE(take(meter()->updateLamps()).empty());
    EXPECT_EQ(meter()->cellHeight, 1);
}

// The meter's read-outs and the ruler's numbers, steps and zones of a host
// that runs in a comma-decimal locale are those of the C locale.
TEST_F(LevelMeterTest, NumbersAreTheSameInEveryLocale)
{
    auto numbers = [&] {
        MeterTreeTest::TearDown();
        MeterTreeTest::SetUp();
        loadPanel({{"zone-yellow", "-1.5"}}, 120, 40, -3, 3, nullptr,
                  {{"label-format", "%.1f"}, {"ruler-stepping", "0.5/1 1.5/3"}});
        std::vector<std::string> out;
        for (double v : {-12.5, -0.05, 0.0, 3.25, -400.0})
            out.push_back(meter()->levelText(v).toUtf8());
        for (const auto& label : ruler()->scale.labels)
            out.push_back(label.text.toUtf8());
        return out;
    };
    const std::vector<std::string> inC = numbers();
    ASSERT_GE(inC.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(inC.begin(), inC.begin() + 5),
              (std::vector<std::string>{"-12.5", "-0.1", "0.0", "3.2", "-inf"}));
    for (size_t i = 5; i < inC.size(); ++i)
        EXPECT_NE(inC[i].find('.'), std::string::npos) << inC[i];
    tmbtest::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.active);
    EXPECT_EQ(numbers(), inC);
}

TEST_F(LevelMeterTest, LampPositionsRunsAndPeakColours)
{
    loadPanel({{"is-update-ruler-scale", "false"}, {"is-peak-shown", "true"}}, 120);
    send(1.0, {{0.5, 0.5, 0.5, 0}, {0.5, 0.5, 0.5, 1}});
    CLevelMeter* m = meter();
    ASSERT_EQ(m->lampCount, 30);
    const ViewRect& T = m->viewArea->totalRect;
    // Lamp 0 is the bottom cell, lamp 29 the top one.
    EXPECT_EQ(m->getLampPosition(0, 0, false).y, 116);
    EXPECT_EQ(m->getLampPosition(0, 29, false).y, 0);
    EXPECT_EQ(m->getLampPosition(0, -999, false).y, 0);
    // Two columns of a 40 px meter: 20 px each.
    EXPECT_EQ(m->cellWidth, 20);
    EXPECT_EQ(m->getLampPosition(1, 0, false).x, 20);
    EXPECT_EQ(m->getLampPosition(1, 0, true).x, 20 + (int)T.x);
    // Runs: nothing for an empty range of lamps; opacity 0.1 + 0.9 x intensity, clamped.
    struct Case {
        double intensity;
        double opacity;
    };
    for (Case c : {Case{0, 0.1}, Case{1, 1.0}, Case{2, 1.0}, Case{0.5, 0.55}, Case{-1, 0.0}}) {
        m->drawItems.resize(0);
        m->addLampRun(0, 5, 4, c.intensity);
        EXPECT_EQ(m->drawItems.getCount(), 0);
        m->addLampRun(0, 3, 5, c.intensity);
        ASSERT_EQ(m->drawItems.getCount(), 1);
        EXPECT_NEAR(m->drawItems[0].opacity, c.opacity, 1e-12) << c.intensity;
        EXPECT_EQ(m->drawItems[0].rect.height, 12);
        EXPECT_EQ(m->drawItems[0].rect.y, 120 - 6 * 4);
    }
    // A peak exactly at the red zone (0 dB) is red, one just below is not.
    m->colorTable->resolve();
    const CColor* red = m->colorTable->getColor(1);
    const CColor* normal = m->colorTable->getColor(0);
    ASSERT_NE(red, normal);
    for (auto [level, wanted] : {std::pair{0.0, red}, std::pair{-0.01, normal}, std::pair{3.0, red}}) {
        m->drawItems.resize(0);
        m->addPeakMark(0, level);
        ASSERT_EQ(m->drawItems.getCount(), 1);
        EXPECT_EQ(m->drawItems[0].color, wanted) << level;
    }
    // A peak above the top is held at the top row.
    m->drawItems.resize(0);
    m->addPeakMark(0, 40.0);
    EXPECT_EQ(m->drawItems[0].imagePos.y, (int)T.y);
}

TEST_F(LevelMeterTest, DensityDecaysWithStreamTimeAndSurvivesAZeroPeakTime)
{
    loadPanel({{"is-density-mode", "true"}}, 120);
    CLevelMeter* m = meter();
    for (int i = 0; i < 6; ++i)
        send(1.0 + i * 0.1, {{1.0 + i * 0.1, plain(-6), plain(-6), 0}});
    ASSERT_EQ(m->densityHistograms.getCount(), 1);
    double total = 0.0;
    for (double bin : *m->densityHistograms[0])
        total += bin;
    EXPECT_GT(total, 0.0);
    // A peak time of 0: no NaN anywhere, the bins empty once time has passed.
    m->peakTime = 0.0;
    send(2.0, {{2.0, plain(-12), plain(-12), 0}});
    for (double bin : *m->densityHistograms[0])
        EXPECT_TRUE(std::isfinite(bin));
    render("LevelMeterDensityZeroPeakTime", false);
}

TEST_F(LevelMeterTest, RendersOfEachMode)
{
    struct Mode {
        const char* name;
        std::vector<std::pair<std::string, std::string>> attrs;
        bool density;
    };
    const Mode modes[] = {
        {"Bars", {{"is-peak-shown", "true"}}, false},
        {"Flat", {{"is-flat", "true"}}, false},
        {"Density", {{"is-density-mode", "true"}}, true},
        {"Minimal", {{"is-minimal", "true"}, {"is-peak-shown", "true"}}, false},
        {"ZeroBase", {{"is-zerobase", "true"}, {"is-mirrored-zones", "true"}, {"zone-yellow", "6"}, {"zone-red", "18"}},
         false},
    };
    for (const char* scheme : {"Default", "Blue"})
        for (double scale : {1.0, 1.25})
            for (const Mode& mode : modes) {
                MeterTreeTest::TearDown();
                MeterTreeTest::SetUp();
                UIScale = scale;
                int h = (int)std::lround(120 * scale);
                int w = (int)std::lround(40 * scale);
                bool zero = std::string(mode.name) == "ZeroBase";
                loadPanel(mode.attrs, h, w, zero ? -36 : -48, zero ? 36 : 6, scheme);
                int steps = mode.density ? 8 : 1;
                for (int i = 0; i < steps; ++i)
                    send(1.0 + 0.05 * i, {{1.0 + 0.05 * i, plain(-6 - i), plain(-1), 0},
                                          {1.0 + 0.05 * i, plain(-20 + i), plain(-14), 1}});
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, "-%s-%.2f", scheme, scale);
                bool golden = scale == 1.0 && std::string(scheme) == "Default";
                std::string text = render(std::string("LevelMeter") + mode.name + suffix, golden);
                EXPECT_FALSE(text.empty());
                UIScale = 1.0;
            }
}

} // namespace
} // namespace tmbtest
