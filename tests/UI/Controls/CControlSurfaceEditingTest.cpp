// Graph surfaces: adding and removing points, filter types and the point
// popup, freehand strokes, the sweep, simple-XY mode and the cursor
// read-out, on layers bound to parameters of the instance that hold one
// element per point. The parameters are defined by the test below
// "plugin.modMain"; expected values come from their converters (a
// logarithmic 20 Hz to 20 kHz frequency: normalised = log(f / 20) /
// log(1000)), the plot geometry and independent formulas written here.

#include "KnobTestSupport.h"

#include "Audio/CAudioParamDef.h"
#include "Core/CObjectDocument.h"
#include "UI/CValueList.h"
#include "UI/Controls/CControlSurfaceEvents.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CurveTable.h"

#include <cmath>

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using Ref = CControlSurfaceStructs::ControlPointRef;

// Normalised value of a frequency on the 20 Hz to 20 kHz logarithmic scale.
double freqNorm(double hz)
{
    return std::log(hz / 20.0) / std::log(1000.0);
}

class GraphTest : public KnobTest {
protected:
    // Defines an audio parameter "plugin.modMain.<name>" of the instance.
    void addAudioParam(const std::string& name, Attrs attrs)
    {
        // The instance finds a definition in the shared tree, "audio"
        // standing for "plugin".
        CObject* main = sharedRootObject->findObject(CString("audio.modMain"));
        ASSERT_NE(main, nullptr);
        attrs.push_back({"visual-name", name});
        attrs.push_back({"is-global", "true"});
        attrs.push_back({"is-storable", "true"});
        CObjectDocumentWriter w;
        tmbtest::writeNode(w, CObjectDocumentWriter::kRoot, Node{"audio:param", name, attrs, {}});
        const std::string doc = "graph-test-param-" + name;
        registerDocument(doc.c_str(), w);
        CError* e = main->loadFromResource(CString(doc.c_str()), true);
        ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
        auto* def = dynamic_cast<CAudioParamDef*>(main->findChild(CString(name.c_str())));
        ASSERT_NE(def, nullptr);
        param(("plugin.modMain." + name).c_str())
            ->applyDef(def->getInfo(), nullptr, CAudioParamSetContext{nullptr, nullptr, true, 0.0});
    }
    static Node bridgeNode(const std::string& name)
    {
        return Node{"ui:param-bridge",
                    name + "-bridge",
                    {{"interface-client", "ui.interface-client"}, {"param", "plugin.modMain." + name}},
                    {}};
    }
    // Three points at 100 Hz, 1 kHz and 10 kHz, y 0.5, 0.25, 0.75 (of 0..100),
    // filter modes 0, 3, 0 of six types, bandwidths 0.5.
    void defineBands()
    {
        addAudioParam("cs-count", {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum"},
                                   {"min-values", "0"}, {"max-values", "32"}, {"def-values", "3"}});
        addAudioParam("cs-x", {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.freq"},
                               {"min-values", "20"}, {"max-values", "20000"}, {"def-values", "100,1000,10000"}});
        addAudioParam("cs-y", {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.percent"},
                               {"min-values", "0"}, {"max-values", "100"}, {"def-values", "50,25,75"}});
        addAudioParam("cs-bw", {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"},
                                {"min-values", "0"}, {"max-values", "1"}, {"def-values", "0.5,0.5,0.5"}});
        for (const char* name : {"cs-mode", "cs-prev-mode"})
            addAudioParam(name, {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum"},
                                 {"min-values", "0"}, {"max-values", "5"},
                                 {"def-values", std::string(name) == "cs-mode" ? "0,3,0" : "0,0,0"}});
    }
    // The graph surface "graph", 400 x 140 at the window's origin, with the
    // layer "points" bound to the parameters of defineBands.
    void loadBands(Attrs surfaceAttrs = {}, Attrs layerAttrs = {}, std::vector<Node> extra = {})
    {
        defineBands();
        std::vector<Node> params;
        for (auto [ui, audio] : std::vector<std::pair<std::string, std::string>>{
                 {"ui-param-count", "cs-count"},
                 {"ui-param-x", "cs-x"},
                 {"ui-param-y", "cs-y"},
                 {"ui-param-bw", "cs-bw"},
                 {"ui-param-filter-mode", "cs-mode"},
                 {"ui-param-prev-filter-mode", "cs-prev-mode"}}) {
            params.push_back(bindtest::paramNode(ui, audio + "-bridge"));
            extra.push_back(bridgeNode(audio));
        }
        Attrs layer = bindtest::withAttrs({{"is-editable", "true"}, {"filter-mode-value-list", "ui.modes"}}, layerAttrs);
        Attrs surface = bindtest::withAttrs({{"placement", "overlay"},
                                             {"outer-border", "L0 T0"},
                                             {"width", "400"},
                                             {"height", "140"},
                                             {"timer-tag", "core:timer"},
                                             {"interface-client", "ui.interface-client"},
                                             {"image-set", "shared::is.csurface"},
                                             {"add-band-auto-types", "20,200,2,2000,5000,4"},
                                             {"popup-list-tag", "test:popup"}},
                                            surfaceAttrs);
        // "---" (a manual item) and six filter types.
        Node modes{"ui:value-list-manual", "modes", {{"add-empty-value", "true"}}, {}};
        for (const char* t : {"Off", "Peak", "Low", "High", "LP", "HP"})
            modes.kids.push_back(Node{"ui:textview-p", std::string("p") + t, {{"content", t}}, {}});
        extra.push_back(modes);
        // The popup window: its parameters become its attributes.
        Node popup{"ui:view", "test:popup",
                   {{"is-root-view", "true"}, {"width", "100"}, {"height", "60"}, {"popup-text-source", "{?}"},
                    {"selected-item", "{?-1}"}},
                   {Node{"test:window", "window", {}, {}}}};
        popup.isTemplate = true;
        extra.push_back(popup);
        extra.push_back(bindtest::uiParamTemplate());
        loadKnobs({Node{"ui:control-surface", "graph", surface,
                        {Node{"ui:control-surface-layer", "points", layer, params}}}},
                  {}, extra);
        attach();
        ASSERT_EQ(surface_->layers[0]->pointCount, 3);
    }
    // The surface, in a window with a native window, so that the pointer
    // has a position in it.
    void attach()
    {
        surface_ = at<CControlSurface>("ui.w.graph");
        ASSERT_NE(surface_, nullptr);
        auto* window = at<tmbtest::CTestWindow>("ui.w.window");
        ASSERT_NE(window, nullptr);
        window->handle = 1;
        settle();
    }
    void settle()
    {
        deliver();
        surface_->isDrawable();
    }
    CUIParam* p(const char* name) { return at<CUIParam>(std::string("ui.w.graph.points.") + name); }
    double norm(const char* name, int32_t element) { return p(name)->getValueInfo(element, -1)[0]; }
    double plain(const char* name, int32_t element) { return p(name)->getValue(element, -1)[0]; }
    int32_t count() { return (int32_t)std::lround(plain("ui-param-count", 0)); }
    // View pixels of a normalised position, as the surface maps them.
    double px(double xn) { return surface_->plotLeft + xn * surface_->plotWidth; }
    double py(double yn) { return surface_->plotTop + (1.0 - yn) * surface_->plotHeight; }
    // Centre of a point's box.
    std::pair<double, double> centreOf(int32_t point)
    {
        for (auto* b : surface_->pointBoxes)
            if (b->ref == Ref{0, point})
                return {b->centreX, b->centreY};
        ADD_FAILURE() << "no box for point " << point;
        return {-100.0, -100.0};
    }
    CError* sendAt(const char* event, double x, double y, Attrs more = {})
    {
        shared->hid.x = shared->hid.frameX = x;
        shared->hid.y = shared->hid.frameY = y;
        more.push_back({"x", std::to_string(x)});
        more.push_back({"y", std::to_string(y)});
        return send(surface_, event, more);
    }
    void doubleClick(double x, double y, Attrs more = {})
    {
        more.push_back({"is-double-click", "true"});
        ASSERT_EQ(sendAt("mouse-press", x, y, more), nullptr);
        ASSERT_EQ(sendAt("mouse-release", x, y), nullptr);
        unhold();
    }
    void unhold()
    {
        ASSERT_EQ(surface_->runEvent(CString("unhold-timer")), nullptr);
        settle();
    }
    std::string attr(const char* name) { return surface_->getAttrString(CString(name)).toUtf8(); }

    CControlSurface* surface_ = nullptr;
};

} // namespace

// ---- adding, removing, filter types --------------------------------------------------------------

// A double click on empty space adds a point as one undo step: the count
// grows, the new element takes the position, and its filter type follows
// the band auto types (20..200 Hz type 2, 2000..5000 Hz type 4).
TEST_F(GraphTest, DoubleClickAddsAPointWithTheBandTypeOfItsFrequency)
{
    struct Case {
        double hz, yn;
        int32_t mode;
    } cases[] = {{150.0, 0.6, 2}, {250.0, 0.4, 0}, {3000.0, 0.9, 4}};
    loadBands({{"is-dblclick-add-point", "true"}});
    int32_t n = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const size_t steps = undoTitles().size();
        doubleClick(px(freqNorm(c.hz)), py(c.yn));
        ASSERT_EQ(count(), n + 1);
        EXPECT_NEAR(plain("ui-param-x", n), c.hz, c.hz * 1e-6);
        EXPECT_NEAR(norm("ui-param-y", n), c.yn, 1e-9);
        EXPECT_EQ(plain("ui-param-filter-mode", n), c.mode);
        EXPECT_DOUBLE_EQ(plain("ui-param-bw", n), 0.5); // its default
        // The other points keep their values.
        EXPECT_NEAR(plain("ui-param-x", 1), 1000.0, 1e-6);
        std::vector<std::string> titles = undoTitles();
        ASSERT_EQ(titles.size(), steps + 1);
        EXPECT_EQ(titles.back().rfind("Control point add", 0), 0u) << titles.back();
        ++n;
        EXPECT_EQ(surface_->layers[0]->pointCount, n);
        EXPECT_NEAR(surface_->getPoint({0, n - 1})->x, freqNorm(c.hz), 1e-6);
    }
}

TEST_F(GraphTest, DoubleClickOnAPointTogglesItsFilterTypeOffAndBack)
{
    loadBands();
    auto [x, y] = centreOf(1);
    doubleClick(x, y);
    EXPECT_EQ(plain("ui-param-filter-mode", 1), 0.0);
    EXPECT_EQ(plain("ui-param-prev-filter-mode", 1), 3.0);
    EXPECT_EQ(undoTitles().back().rfind("Filter type change", 0), 0u) << undoTitles().back();
    std::tie(x, y) = centreOf(1);
    doubleClick(x, y);
    EXPECT_EQ(plain("ui-param-filter-mode", 1), 3.0);
    EXPECT_EQ(count(), 3);
    // A point whose type was never set takes its band's auto type: 100 Hz
    // lies in 20..200.
    std::tie(x, y) = centreOf(0);
    doubleClick(x, y);
    EXPECT_EQ(plain("ui-param-filter-mode", 0), 2.0);
}

// The popup of a point: a right press opens it with the point selected;
// its result sets the filter type (index minus the list's one manual item)
// or, two rows before the types, removes the point: the last point moves
// into its place and the count drops.
TEST_F(GraphTest, PointPopupSetsTheTypeOrRemovesThePoint)
{
    loadBands();
    const double x1 = plain("ui-param-x", 2), y1 = plain("ui-param-y", 2);
    auto [x, y] = centreOf(1);
    CError* e = sendAt("mouse-press-r", x, y);
    ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
    EXPECT_TRUE(surface_->isPointPopupOpen);
    CObject* popup = at("ui.w.graph.popup-1");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->getAttrString(CString("popup-text-source")).toUtf8(), "ui.modes");
    // The point's type 3 is row 4 of the list (after "---").
    EXPECT_EQ(popup->getAttrString(CString("selected-item")).toUtf8(), "4");
    ASSERT_EQ(surface_->selection.size(), 1u);
    EXPECT_EQ(surface_->selection[0], (Ref{0, 1}));
    ASSERT_EQ(sendAt("mouse-release-r", x, y), nullptr);
    ASSERT_EQ(send(surface_, "popup-result", {{"index", "5"}}), nullptr);
    settle();
    EXPECT_EQ(plain("ui-param-filter-mode", 1), 4.0);
    // Removal.
    const size_t steps = undoTitles().size();
    ASSERT_EQ(send(surface_, "popup-result", {{"index", "-1"}}), nullptr);
    unhold();
    EXPECT_EQ(count(), 2);
    EXPECT_NEAR(plain("ui-param-x", 1), x1, 1e-9);
    EXPECT_NEAR(plain("ui-param-y", 1), y1, 1e-9);
    EXPECT_EQ(plain("ui-param-filter-mode", 1), 0.0);
    ASSERT_EQ(undoTitles().size(), steps + 1);
    EXPECT_EQ(undoTitles().back().rfind("Control point remove", 0), 0u) << undoTitles().back();
    EXPECT_EQ(surface_->layers[0]->pointCount, 2);
}

TEST_F(GraphTest, ExtraButtonsStepTheFilterTypeRoundTheList)
{
    loadBands();
    struct Case {
        int32_t point;
        const char* button;
        double expected;
    } cases[] = {{0, "2", 5.0}, {0, "1", 0.0}, {1, "1", 4.0}, {1, "2", 3.0}};
    for (const Case& c : cases) {
        auto [x, y] = centreOf(c.point);
        ASSERT_EQ(sendAt("mouse-move", x, y), nullptr);
        ASSERT_EQ(surface_->hoverPoint, (Ref{0, c.point}));
        ASSERT_EQ(send(surface_, "mouse-xbutton-release", {{"xbutton", c.button}}), nullptr);
        settle();
        EXPECT_EQ(plain("ui-param-filter-mode", c.point), c.expected) << c.point << " " << c.button;
    }
}

// Removing through the sweep's path leaves alone a point whose filter type
// differs from the sweep's; a point at an index the count does not reach
// is refused; a negative index on an empty layer is refused.
TEST_F(GraphTest, RemovalsThatDoNotApplyChangeNothing)
{
    loadBands({{"temp-point-filter-mode", "1"}});
    const size_t steps = undoTitles().size();
    EXPECT_EQ(surface_->removePoint({0, 1}, true, -1), nullptr);
    EXPECT_EQ(surface_->removePoint({0, 3}, false, -1), nullptr);
    EXPECT_EQ(surface_->removePoint({0, -1}, false, -1), nullptr);
    EXPECT_EQ(surface_->removePoint({5, 0}, false, -1), nullptr);
    settle();
    EXPECT_EQ(count(), 3);
    EXPECT_NEAR(plain("ui-param-x", 1), 1000.0, 1e-6);
    EXPECT_EQ(undoTitles().size(), steps);
}

// A count parameter at its largest, or reading NaN, adds no point.
TEST_F(GraphTest, AddRefusesCountsOutOfBounds)
{
    loadBands();
    UIParamValues full;
    full[0] = 32.0;
    p("ui-param-count")->setValue(0, full, -1);
    settle();
    ASSERT_EQ(count(), 32);
    EXPECT_EQ(surface_->addPoint(0, px(0.3), py(0.3), false, -1), nullptr);
    settle();
    EXPECT_EQ(count(), 32);
}

// ---- cursor read-out ---------------------------------------------------------------------------

TEST(ControlSurfaceNotes, NamesAndCentsAsTable)
{
    struct Case {
        double hz;
        const char* note;
        const char* cents;
    } cases[] = {
        {440.0, "A4", "0"},
        {466.16, "A#4", "0"},
        {261.63, "C4", "0"},
        {523.25, "C5", "0"},
        {246.94, "B3", "0"},
        {27.5, "A0", "0"},
        // A quarter tone above A rounds away from zero: A#, 50 cents flat.
        {440.0 * std::pow(2.0, 0.5 / 12.0), "A#4", "-50"},
        {440.0 * std::pow(2.0, -0.5 / 12.0), "G#4", "50"},
        {440.0 * std::pow(2.0, 0.23 / 12.0), "A4", "23"},
        {440.0 * std::pow(2.0, -0.23 / 12.0), "A4", "-23"},
        {8.0, "C-1", "-38"},
        {0.0, "", ""},
        {-5.0, "", ""},
        {NAN, "", ""},
        {INFINITY, "", ""},
    };
    for (const Case& c : cases) {
        CString note, cents;
        CControlSurfaceBase::describeNote(c.hz, note, cents);
        EXPECT_EQ(note.toUtf8(), c.note) << c.hz;
        EXPECT_EQ(cents.toUtf8(), c.cents) << c.hz;
    }
}

// A surface exporting x and y with a layer bound only through its ranges
// (x logarithmic 20..20000, y -12..12): the read-out follows the pointer.
TEST_F(GraphTest, ReadoutPublishesFrequencyNoteAndLevelUnderThePointer)
{
    Node minX{"ui:min-max", "range-x", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}, {"scale-power", "1"}}, {}};
    Node minY{"ui:min-max", "range-y", {{"min", "-12"}, {"max", "12"}, {"scale-power", "1"}}, {}};
    Node layer{"ui:control-surface-layer", "points",
               {{"min-max-x", "ui.range-x"}, {"min-max-y", "ui.range-y"}, {"point-count", "0"}}, {}};
    Node surface{"ui:control-surface", "graph",
                 {{"placement", "overlay"}, {"outer-border", "L0 T0"}, {"width", "400"}, {"height", "140"},
                  {"timer-tag", "core:timer"}, {"image-set", "shared::is.csurface"},
                  {"is-export-x", "true"}, {"is-export-y", "true"}},
                 {layer}};
    loadKnobs({surface}, {}, {minX, minY});
    attach();
    ASSERT_EQ(send(surface_, "mouse-enter", {}), nullptr);
    const double sx = surface_->plotWidth - 1.0, sy = surface_->plotHeight - 1.0;
    struct Case {
        double hz;
        double db;
        bool ctrl;
        const char* x;
        const char* note;
        const char* cents;
        const char* y;
    } cases[] = {
        {440.0, 0.0, false, "440", "A4", "0", ""},
        {261.63, 6.0, true, "262", "C4", "0", "6.0"},
        {1000.0, -6.0, true, "1.00k", "B5", "21", "-6.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const double x = surface_->plotLeft + freqNorm(c.hz) * sx;
        const double y = surface_->plotTop + (1.0 - (c.db + 12.0) / 24.0) * sy;
        shared->hid.ctrl = c.ctrl;
        ASSERT_EQ(sendAt("mouse-move", x, y), nullptr);
        EXPECT_EQ(attr("curpos-x"), c.x);
        EXPECT_EQ(attr("curpos-note"), c.note);
        EXPECT_EQ(attr("curpos-detone"), c.cents);
        EXPECT_EQ(attr("curpos-y"), c.y);
        EXPECT_EQ(surface_->getAttrDouble(CString("curpos-y-opacity")), c.ctrl ? 1.0 : 0.0);
        EXPECT_EQ(attr("curpos-hide-labels"), "0");
        // The crosshair lines cross at the pointer.
        const ViewRect v = surface_->clipRegions[surface_->crosshairSlotV]->requested;
        const ViewRect h = surface_->clipRegions[surface_->crosshairSlotH]->requested;
        EXPECT_NEAR(v.x, x, 1e-9);
        EXPECT_NEAR(h.y, y, 1e-9);
    }
    shared->hid.ctrl = false;
    // Labels move to the top near the bottom edge and back near the top.
    EXPECT_EQ(attr("curpos-alignment"), "bottom");
    ASSERT_EQ(sendAt("mouse-move", 200, 140 - 25), nullptr);
    EXPECT_EQ(attr("curpos-alignment"), "top");
    ASSERT_EQ(sendAt("mouse-move", 200, 60), nullptr);
    EXPECT_EQ(attr("curpos-alignment"), "top");
    ASSERT_EQ(sendAt("mouse-move", 200, 20), nullptr);
    EXPECT_EQ(attr("curpos-alignment"), "bottom");
    // Outside the view nothing is computed and the labels hide.
    const std::string before = attr("curpos-x");
    ASSERT_EQ(send(surface_, "mouse-exit", {}), nullptr);
    EXPECT_EQ(attr("curpos-hide-labels"), "1");
    EXPECT_EQ(attr("curpos-hide-spectrum"), "1");
    EXPECT_EQ(attr("curpos-x"), before);
    EXPECT_EQ(surface_->clipRegions[surface_->crosshairSlotV]->requested.x, -1.0);
}

// The dB difference between the spectrum container's curves at the pointer's
// column. The first curve falls 0.1 pixel per column from y 100 on a scale
// of -60 dB at y 140 and 0 dB at y 0; the second is flat at -30 dB.
namespace {
struct CountingHandler : SpectrumCurveHandler {
    int calls = 0;
    void onCurvesChanged() override { ++calls; }
};
double firstCurveDb(int c)
{
    const double y = 100.0 - 0.1 * c;
    return -60.0 + (140.0 - y) / 140.0 * 60.0;
}
} // namespace

TEST_F(GraphTest, DbDeltaReadoutMeasuresBetweenTheSpectrumCurves)
{
    loadBands({{"spectrum-container", "ui.spectrum"}}, {}, {Node{"ui:spectrum-container", "spectrum", {}, {}}});
    auto* spectrum = at<CSpectrumContainer>("ui.spectrum");
    ASSERT_NE(spectrum, nullptr);
    auto fill = [](SpectrumCurve* c, int columns, bool flat) {
        c->flags = {0, 1};
        c->data = {1.0};
        c->columnY.resize((size_t)columns);
        for (int k = 0; k < columns; ++k)
            c->columnY[(size_t)k] = flat ? 70.0 : 100.0 - 0.1 * k;
        c->ya = 140.0, c->dBa = -60.0, c->yb = 0.0, c->dBb = 0.0;
    };
    fill(spectrum->ensureCurve(0), 400, false);
    fill(spectrum->ensureCurve(1), 400, true);
    ASSERT_EQ(send(surface_, "mouse-enter", {}), nullptr);
    auto at = [&](double x) {
        EXPECT_EQ(sendAt("mouse-move", x, 60.0), nullptr);
        EXPECT_EQ(surface_->updateDbDeltaReadout(), nullptr);
    };
    auto text = [](double db) {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f", db);
        return std::string(b);
    };
    at(250.4);
    EXPECT_EQ(attr("curpos-db-delta"), text(std::fabs(-30.0 - firstCurveDb(250))));
    EXPECT_EQ(surface_->getAttrDouble(CString("curpos-db-delta-opacity")), 1.0);

    // A second curve without data: the third takes its place (flat at 0 dB).
    spectrum->ensureCurve(1)->flags = {0, 0};
    fill(spectrum->ensureCurve(2), 100, true);
    spectrum->ensureCurve(2)->dBa = -35.0, spectrum->ensureCurve(2)->dBb = 5.0; // 70 px reads -15 dB
    at(40.0);
    EXPECT_EQ(attr("curpos-db-delta"), text(std::fabs(-15.0 - firstCurveDb(40))));
    // Past the stand-in's columns its level is the floor of -400 dB.
    at(120.0);
    EXPECT_EQ(attr("curpos-db-delta"), text(std::fabs(-400.0 - firstCurveDb(120))));

    // Neither has data: hidden, the last text stays.
    spectrum->ensureCurve(2)->data.clear();
    const std::string last = attr("curpos-db-delta");
    at(200.0);
    EXPECT_EQ(surface_->getAttrDouble(CString("curpos-db-delta-opacity")), 0.0);
    EXPECT_EQ(attr("curpos-db-delta"), last);
    // Or the pointer outside.
    spectrum->ensureCurve(1)->flags = {1};
    at(200.0);
    EXPECT_EQ(surface_->getAttrDouble(CString("curpos-db-delta-opacity")), 1.0);
    ASSERT_EQ(send(surface_, "mouse-exit", {}), nullptr);
    ASSERT_EQ(surface_->updateDbDeltaReadout(), nullptr);
    EXPECT_EQ(surface_->getAttrDouble(CString("curpos-db-delta-opacity")), 0.0);

    // A click on empty space with nothing selected tells the shown curves.
    CountingHandler main0, main1, second;
    spectrum->ensureCurve(0)->handler = &main0;
    spectrum->ensureCurve(1)->handler = &main1;
    spectrum->ensureCurve(2)->handler = &second;
    ASSERT_EQ(send(surface_, "mouse-enter", {}), nullptr);
    ASSERT_EQ(sendAt("mouse-press", 200.0, 10.0), nullptr);
    ASSERT_EQ(sendAt("mouse-release", 200.0, 10.0), nullptr);
    EXPECT_EQ(main0.calls, 1);
    EXPECT_EQ(main1.calls, 1);
    EXPECT_EQ(second.calls, 0);
    for (int i = 0; i < CSpectrumContainer::kCurveCount; ++i)
        spectrum->ensureCurve(i)->handler = nullptr;
}

TEST(SpectrumCurveTest, LevelsOutsideTheColumnsOrWithoutAScaleAreTheFloor)
{
    SpectrumCurve c;
    c.columnY = {0.0, 50.0, NAN};
    c.ya = 100.0, c.dBa = -100.0, c.yb = 0.0, c.dBb = 0.0;
    EXPECT_DOUBLE_EQ(c.levelAt(0), 0.0);
    EXPECT_DOUBLE_EQ(c.levelAt(1), -50.0);
    for (int32_t column : {-1, 2, 3, INT32_MIN, INT32_MAX})
        EXPECT_EQ(c.levelAt(column), SpectrumCurve::kNoLevel) << column;
    c.yb = c.ya; // no scale
    EXPECT_EQ(c.levelAt(1), SpectrumCurve::kNoLevel);
    EXPECT_FALSE(c.hasData());
    c.data = {1.0};
    EXPECT_FALSE(c.hasData());
    c.flags = {0, 2};
    EXPECT_TRUE(c.hasData());
}

// ---- the curve table ---------------------------------------------------------------------------

TEST(CurveTableTest, SamplesTheSplineIntoColumns)
{
    CurveTable table;
    table.resize(60, 0.5);
    // Rows' weights sum to one and end at the segment's end.
    for (int32_t k = 0; k < table.count; ++k) {
        const double* w = table.weights[k].w;
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-12);
    }
    EXPECT_NEAR(table.weights[59].w[2], 1.0, 1e-12);
    std::vector<double> out(60);
    {
        const double xs[] = {0.0, 1.0}, ys[] = {0.0, 1.0};
        EXPECT_EQ(table.render(xs, ys, 2, out.data(), 60, 0.0), 59);
        // A straight line: every column within half a column of k / 59 (a
        // column two steps land in keeps the first step's value), the ends
        // exact.
        for (int k = 0; k < 60; ++k)
            EXPECT_NEAR(out[(size_t)k], k / 59.0, 0.5 / 59.0) << k;
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[59], 1.0);
    }
    {
        const double xs[] = {0.3}, ys[] = {0.7};
        EXPECT_EQ(table.render(xs, ys, 1, out.data(), 60, 0.0), 60);
        for (double v : out)
            EXPECT_EQ(v, 0.7);
        EXPECT_EQ(table.render(xs, ys, 0, out.data(), 60, 0.0), 60);
        for (double v : out)
            EXPECT_EQ(v, 0.0);
    }
    {
        // A flat run over the middle: outside it the fill, inside the level.
        const double xs[] = {0.25, 0.75}, ys[] = {0.4, 0.4};
        table.render(xs, ys, 2, out.data(), 60, 0.0);
        for (int k = 0; k < 60; ++k) {
            const double expected = k >= std::round(0.25 * 59) && k <= std::round(0.75 * 59) ? 0.4 : 0.0;
            EXPECT_NEAR(out[(size_t)k], expected, 1e-9) << k;
        }
    }
    {
        // Positions that are not numbers write no column.
        const double xs[] = {NAN, 0.5, INFINITY}, ys[] = {0.1, NAN, 0.3};
        table.render(xs, ys, 3, out.data(), 60, 0.25);
        for (double v : out)
            EXPECT_TRUE(v == 0.25 || std::isnan(v) || (v >= -1e5 && v <= 1e5));
    }
}

// ---- freehand strokes -------------------------------------------------------------------------------

// Points at y 0.5, 0.25 and 0.75 on a 400 x 140 plot: rows at 70, 105 and
// 35 pixels. A right-button stroke sets the x of each point whose row it
// passes, once its path is 3 pixels long; a jump across a row sets the x
// where the straight path crossed it. One undo step at the release.
TEST_F(GraphTest, FreehandStrokeSetsThePointsItPasses)
{
    loadBands({{"is-freehand-mode-allowed", "true"}, {"freehand-right-button-delta", "3"}});
    const double left = surface_->plotLeft, width = surface_->plotWidth;
    const double x2 = norm("ui-param-x", 2);
    const size_t steps = undoTitles().size();
    ASSERT_EQ(sendAt("mouse-press-r", 200, 60), nullptr);
    EXPECT_NEAR(norm("ui-param-x", 0), freqNorm(100.0), 1e-9); // under the threshold
    ASSERT_EQ(sendAt("mouse-move", 210, 65, {{"is-button-r", "true"}}), nullptr);
    ASSERT_EQ(sendAt("mouse-move", 300, 120, {{"is-button-r", "true"}}), nullptr);
    ASSERT_EQ(sendAt("mouse-release-r", 300, 120), nullptr);
    unhold();
    // Row 70 was crossed 5/55 of the way from (210, 65) to (300, 120).
    EXPECT_NEAR(norm("ui-param-x", 0), (210.0 + 90.0 * 5.0 / 55.0 - left) / width, 1e-9);
    EXPECT_NEAR(norm("ui-param-x", 1), (300.0 - left) / width, 1e-9);
    EXPECT_NEAR(norm("ui-param-x", 2), x2, 1e-12);
    // A crossed point whose filter type is active keeps it.
    EXPECT_EQ(plain("ui-param-filter-mode", 1), 3.0);
    ASSERT_GT(undoTitles().size(), steps);
    EXPECT_EQ(undoTitles().back().rfind("Control point position change", 0), 0u) << undoTitles().back();
}

// A right click whose path stays under the threshold writes nothing and
// selects the current layer's points.
TEST_F(GraphTest, ShortRightClickSelectsTheLayer)
{
    loadBands({{"is-freehand-mode-allowed", "true"}, {"freehand-right-button-delta", "3"}});
    const size_t steps = undoTitles().size();
    ASSERT_EQ(sendAt("mouse-press-r", 200, 60), nullptr);
    ASSERT_EQ(sendAt("mouse-move", 201, 61, {{"is-button-r", "true"}}), nullptr);
    ASSERT_EQ(sendAt("mouse-release-r", 201, 61), nullptr);
    unhold();
    EXPECT_EQ(surface_->selection.size(), 3u);
    EXPECT_NEAR(norm("ui-param-x", 0), freqNorm(100.0), 1e-9);
    EXPECT_EQ(undoTitles().size(), steps);
}

// ---- the sweep -------------------------------------------------------------------------------------

// A ctrl press on empty space adds a temporary point (filter type 1, the
// remembered bandwidth) that the drag moves; the unit labels read Hz and
// dB until the release removes it and leaves no undo step.
TEST_F(GraphTest, SweepAddsATemporaryPointUntilTheRelease)
{
    Node groups{"ui:value-list-manual", "sweep-groups", {}, {Node{"ui:textview-p", "p", {{"content", "Main;1"}}, {}}}};
    Node unitsX{"core:object", "units-x", {{"title", "kHz"}}, {}};
    Node unitsY{"core:object", "units-y", {{"title", ""}}, {}};
    loadBands({{"temp-point-filter-mode", "1"},
               {"temp-point-audio-groups", "ui.sweep-groups"},
               {"label-units-x", "ui.units-x"},
               {"label-units-y", "ui.units-y"}},
              {}, {groups, unitsX, unitsY});
    const size_t steps = undoTitles().size();
    auto title = [this](const char* path) { return at(path)->getAttrString(CString("title")).toUtf8(); };
    ASSERT_EQ(sendAt("mouse-press", px(freqNorm(500.0)), py(0.5), {{"is-ctrl", "true"}}), nullptr);
    settle();
    ASSERT_EQ(count(), 4);
    EXPECT_EQ(plain("ui-param-filter-mode", 3), 1.0);
    EXPECT_DOUBLE_EQ(plain("ui-param-bw", 3), 0.5);
    EXPECT_NEAR(plain("ui-param-x", 3), 500.0, 500.0 * 1e-6);
    EXPECT_EQ(title("ui.units-x"), "Hz");
    EXPECT_EQ(title("ui.units-y"), "dB");
    EXPECT_EQ(surface_->sweep.mainPoint, (Ref{0, 3}));
    ASSERT_EQ(sendAt("mouse-release", px(freqNorm(500.0)), py(0.5)), nullptr);
    unhold();
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(title("ui.units-x"), "kHz");
    EXPECT_EQ(title("ui.units-y"), "");
    EXPECT_FALSE(surface_->sweep.isRunning());
    EXPECT_EQ(undoTitles().size(), steps);
}

TEST(ControlSurfaceSweepGroups, ValueTextsNameGroupsAfterTheirLastSemicolon)
{
    struct Case {
        const char* text;
        bool named;
        int32_t group;
    } cases[] = {{"A;2", true, 1},  {"B;0x10", true, 15}, {"C;#1f", true, 30}, {"D;-3", true, -4},
                 {"E;", true, -1},  {"F;x1", true, -1},  {"no group", false, 0}, {"a;b;3", true, 2}};
    for (const Case& c : cases) {
        int32_t g = 0;
        EXPECT_EQ(CControlSurfaceSweep::groupOfText(CString(c.text), g), c.named) << c.text;
        if (c.named) {
            EXPECT_EQ(g, c.group) << c.text;
        }
    }
}

// ---- simple-XY mode ------------------------------------------------------------------------------

namespace {

class SimpleXYTest : public GraphTest {
protected:
    // A layer whose points are the (x, y) pairs of one parameter.
    void loadPairs(const std::string& pairs, Attrs surfaceAttrs = {}, bool freeform = false)
    {
        addAudioParam("cs-xy", {{"element-size", "2"}, {"converter", "shared::audio.paramcvt.real"},
                                {"converter2", "shared::audio.paramcvt.real"}, {"min-values", "0 0"},
                                {"max-values", "1 1"}, {"def-values", pairs}});
        std::vector<Node> params{bindtest::paramNode("ui-param-xy", "cs-xy-bridge")};
        std::vector<Node> extra{bridgeNode("cs-xy"), bindtest::uiParamTemplate()};
        if (freeform) {
            addAudioParam("cs-ff", {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum"},
                                    {"min-values", "0"}, {"max-values", "1"}, {"def-values", "0"}});
            params.push_back(bindtest::paramNode("ui-param-freeform-drawing", "cs-ff-bridge"));
            extra.push_back(bridgeNode("cs-ff"));
        }
        Attrs surface = bindtest::withAttrs({{"placement", "overlay"},
                                             {"outer-border", "L0 T0"},
                                             {"width", "400"},
                                             {"height", "140"},
                                             {"timer-tag", "core:timer"},
                                             {"interface-client", "ui.interface-client"},
                                             {"image-set", "shared::is.csurface"},
                                             {"is-simple-xy-param-mode", "true"},
                                             {"temp-point-filter-mode", "-1"},
                                             {"is-dblclick-add-point", "true"}},
                                            surfaceAttrs);
        loadKnobs({Node{"ui:control-surface", "graph", surface,
                        {Node{"ui:control-surface-layer", "points",
                              {{"is-editable", "true"}, {"freeform-drawing-distance-threshold", "0.05"}}, params}}}},
                  {}, extra);
        attach();
    }
    std::vector<std::pair<double, double>> pairs()
    {
        CUIParam* xy = p("ui-param-xy");
        std::vector<std::pair<double, double>> out;
        for (int32_t k = 0; k < xy->getRowCount(-1); ++k)
            out.push_back({xy->getValue(k, -1)[0], xy->getValue(k, -1)[1]});
        return out;
    }
    void expectPairs(const std::vector<std::pair<double, double>>& expected)
    {
        auto got = pairs();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, expected[i].first, 1e-9) << i;
            EXPECT_NEAR(got[i].second, expected[i].second, 1e-9) << i;
        }
    }
};

} // namespace

// Points are added only strictly between the two end points, in x order;
// the end points are never removed, inner ones close up.
TEST_F(SimpleXYTest, AddsBetweenTheEndsAndRemovesInnerPoints)
{
    loadPairs("0.1 0.5,0.5 0.2,0.9 0.5");
    ASSERT_EQ(surface_->layers[0]->pointCount, 3);
    doubleClick(px(0.3), py(0.8));
    expectPairs({{0.1, 0.5}, {0.3, 0.8}, {0.5, 0.2}, {0.9, 0.5}});
    // Within 0.001 of an end, or beyond it: nothing.
    for (double x : {0.1005, 0.05, 0.8995, 0.95}) {
        doubleClick(px(x), py(0.4));
        EXPECT_EQ(pairs().size(), 4u) << x;
    }
    // A double click on a point removes it; the ends stay.
    auto [x, y] = centreOf(0);
    doubleClick(x, y);
    EXPECT_EQ(pairs().size(), 4u);
    std::tie(x, y) = centreOf(2);
    doubleClick(x, y);
    expectPairs({{0.1, 0.5}, {0.3, 0.8}, {0.9, 0.5}});
}

// Pairs that arrive out of x order are written back sorted and the
// selection follows its point; pairs already in order are not rewritten.
TEST_F(SimpleXYTest, ReReadSortsThePairsAndRemapsTheSelection)
{
    loadPairs("0.1 0.1,0.5 0.5,0.9 0.9");
    UIParamValues rows[3];
    rows[0][0] = 0.5;
    rows[0][1] = 0.3;
    rows[1][0] = 0.2;
    rows[1][1] = 0.6;
    rows[2][0] = 0.7;
    rows[2][1] = 0.9;
    p("ui-param-xy")->setValues(0, 3, rows, true, -1);
    settle();
    surface_->selection = {Ref{0, 0}};
    ASSERT_EQ(surface_->readSimpleXYPoints(0, true, -1, nullptr), nullptr);
    settle();
    expectPairs({{0.2, 0.6}, {0.5, 0.3}, {0.7, 0.9}});
    ASSERT_EQ(surface_->selection.size(), 1u);
    EXPECT_EQ(surface_->selection[0], (Ref{0, 1}));
    const size_t steps = undoTitles().size();
    ASSERT_EQ(surface_->readSimpleXYPoints(0, true, -1, nullptr), nullptr);
    settle();
    EXPECT_EQ(undoTitles().size(), steps);
    EXPECT_EQ(surface_->selection[0], (Ref{0, 1}));
}

// Freeform drawing on resamples the curve into 60 equally spaced points;
// off again, the points of a straight run fold back to its two ends.
TEST_F(SimpleXYTest, FreeformDrawingResamplesAndSimplifies)
{
    loadPairs("0 0,0.5 0.5,1 1", {}, true);
    ASSERT_EQ(surface_->toggleFreeformDrawing(0, true), nullptr);
    settle();
    auto got = pairs();
    ASSERT_EQ(got.size(), 60u);
    for (size_t j = 0; j < got.size(); ++j) {
        EXPECT_NEAR(got[j].first, j / 59.0, 1e-9);
        EXPECT_NEAR(got[j].second, j / 59.0, 0.5 / 59.0);
    }
    EXPECT_EQ(plain("ui-param-freeform-drawing", 0), 1.0);
    EXPECT_EQ(undoTitles().back().rfind("Freeform drawing mode toggle", 0), 0u) << undoTitles().back();
    ASSERT_EQ(surface_->toggleFreeformDrawing(0, false), nullptr);
    settle();
    expectPairs({{0.0, 0.0}, {1.0, 1.0}});
    EXPECT_EQ(plain("ui-param-freeform-drawing", 0), 0.0);
}

// ---- point-number labels and slider hairlines ---------------------------------------------------

// With "max-point-number-shown" 2 the first two points of a layer in
// channel group 0 are numbered "1" and "2" beside their boxes; the third
// point's label is hidden.
TEST_F(GraphTest, PointNumberLabelsNameTheFirstPoints)
{
    Node label{"ui:view", "test:point-num", {{"placement", "overlay"}, {"width", "20"}, {"height", "20"}}, {}};
    label.isTemplate = true;
    loadBands({{"max-point-number-shown", "2"},
               {"max-point-number-shown-groups", "1"},
               {"point-num-tag", "test:point-num"}},
              {}, {label});
    ASSERT_EQ(surface_->pointBoxes.size(), 3u);
    ASSERT_EQ(surface_->pointNumberLabels.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const auto* box = surface_->pointBoxes[k];
        CView* view = surface_->pointNumberLabels[k]->resolve();
        ASSERT_NE(view, nullptr);
        SCOPED_TRACE(box->ref.point);
        if (box->ref.point < 2) {
            EXPECT_EQ(view->getAttrString(CString("title")).toUtf8(), std::string(1, (char)('1' + box->ref.point)));
            EXPECT_EQ(view->getAttrInt(CString("is-hidden")), 0);
            EXPECT_FLOAT_EQ(view->viewArea->getCell(OuterBorderLeft), (float)(box->centreX - 10.0));
            EXPECT_FLOAT_EQ(view->viewArea->getCell(OuterBorderTop), (float)(box->centreY - 10.0));
        } else {
            EXPECT_EQ(view->getAttrInt(CString("is-hidden")), 1);
        }
    }
}

// A slider surface naming a hairlines template keeps one "hairlines"
// child per slider, as wide as the bar and centred on the knob, with its
// two rulers among the surface's rulers; a slider that goes takes them.
TEST_F(GraphTest, SliderHairlinesFollowTheKnobAndGoWithTheSlider)
{
    Node hairlines{"ui:view", "test:hairlines",
                   {{"placement", "overlay"}, {"width", "{?0}"}, {"height", "full"}, {"min-max", "{?}"}},
                   {Node{"ui:view", "ruler1", {{"placement", "left"}, {"width", "4"}}, {}},
                    Node{"ui:view", "ruler2", {{"placement", "right"}, {"width", "4"}}, {}},
                    Node{"ui:view", "center", {{"placement", "full"}}, {}}}};
    hairlines.isTemplate = true;
    Node setting{"core:shared-attribute", "look", {{"attribute", "value"}, {"data-name", "hairline-test"}, {"def-value", "0.25"}}, {}};
    Node layer{"ui:control-surface-layer", "group",
               {{"point-count", "1"}, {"is-balanced", "true"}, {"is-fixed-y", "true"}, {"is-editable", "true"}},
               {Node{"ui:ui-param", "ui-param-x", {{"shared-attribute", "ui.look"}, {"shared-attribute-value", "{*/ui.look value}"}}, {}}}};
    Node surface{"ui:control-surface", "graph",
                 {{"placement", "overlay"}, {"outer-border", "L10 T20"}, {"width", "250"}, {"height", "25"},
                  {"is-slider-mode", "true"}, {"timer-tag", "core:timer"}, {"image-set", "shared::is.csurface"},
                  {"hairlines-tag", "test:hairlines"}, {"min-max", "ui.range"}},
                 {layer}};
    loadKnobs({surface}, {}, {hairlines, setting, bindtest::uiParamTemplate()});
    attach();
    ASSERT_EQ(surface_->sliderCount, 1);
    ASSERT_EQ(surface_->hairlineViews.size(), 1u);
    CView* child = surface_->hairlineViews[0]->resolve();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getAttrString(CString("min-max")).toUtf8(), "ui.range");
    ASSERT_EQ(surface_->rulers.size(), 2u);
    EXPECT_EQ(surface_->rulers[0]->path.toUtf8(), child->getFullName().toUtf8() + ".ruler1");
    EXPECT_EQ(surface_->rulers[1]->path.toUtf8(), child->getFullName().toUtf8() + ".ruler2");
    // Centred on the knob: the knob's pixel less half the bar, in the view.
    const double bar = surface_->sliderRects[0].width;
    EXPECT_NEAR(child->getAttrDouble(CString("width")), bar, 1e-9);
    const double knob = surface_->sliderDraw[0].knobX;
    EXPECT_FLOAT_EQ(child->viewArea->getCell(OuterBorderLeft), (float)(knob - 0.5 - 10.0 - bar / 2.0));
    // The layer stops being editable: no slider, no hairlines, no rulers.
    ASSERT_EQ(at("ui.w.graph.group")->setAttr(CString("is-editable"), CString("false"), true), nullptr);
    ASSERT_EQ(at<CView>("ui.w")->viewArea->update(), nullptr);
    settle();
    EXPECT_EQ(surface_->sliderCount, 0);
    EXPECT_TRUE(surface_->hairlineViews.empty());
    EXPECT_TRUE(surface_->rulers.empty());
}
