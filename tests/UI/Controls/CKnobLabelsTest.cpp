// The scale labels around a knob: one label per value of the "scale" list,
// on a ring that opens downwards, rebuilt when the list changes, scaled with
// the interface scale and centred on the view whatever its size.

#include "KnobTestSupport.h"

#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CKnobLabels.h"

#include <cmath>
#include <numbers>

using namespace tmb;
using namespace tmb::knobtest;
using tmbtest::Node;

namespace {

// The labels view over the whole knob, with a scale of "count" steps from 0
// to 60 (no bridge: the list formats its own range).
Node labelsNode(int count)
{
    Node scale{"ui:value-list",
               "scale",
               {{"mode", "audio-min-max"},
                {"value-count", std::to_string(count)},
                {"min-value", "0"},
                {"max-value", "60"},
                {"format", "%1.0f"}},
               {}};
    return Node{"ui:knob-labels",
                "knob-labels",
                {{"placement", "full"},
                 {"width", "full"},
                 {"height", "full"},
                 {"knob-labels-label-tag", "ui:knob-labels-label"},
                 {"is-click-through", "true"}},
                {scale}};
}

Node labelTemplate()
{
    Node t{"ui:textview", "ui:knob-labels-label", {{"is-read-only", "true"}, {"is-click-through", "true"}}, {}};
    t.isTemplate = true;
    return t;
}

class KnobLabelsTest : public KnobTest {
protected:
    void load(int count, double scale = 1.0)
    {
        UIScale = scale;
        loadKnobs({knobContainer("dry", "drymix-bridge", 0, 10, {}, {labelsNode(count)})}, {}, {labelTemplate()});
        labels = at<CKnobLabels>("ui.w.dry.knob-base.knob-labels");
        ASSERT_NE(labels, nullptr);
    }
    void layout()
    {
        deliver();
        CError* e = at<CView>("ui.w")->viewArea->update();
        ASSERT_EQ(e, nullptr) << objtest::takeLines(e)[0];
    }
    // Centre of label i relative to the labels view's centre.
    void labelCentre(int32_t i, double& dx, double& dy)
    {
        const ViewRect& own = labels->viewArea->totalRect;
        const ViewRect& r = labels->labels[i]->viewArea->totalRect;
        dx = r.x + r.width / 2.0 - (own.x + own.width / 2.0);
        dy = r.y + r.height / 2.0 - (own.y + own.height / 2.0);
    }
    // The ring written as a compass: a fraction a of the arc is the angle
    // -126 + 252 a degrees clockwise from straight up (the arc of 0.7 turn
    // leaves 108 degrees open at the bottom).
    static void expectedCentre(double a, double radius, double& dx, double& dy)
    {
        double degrees = -126.0 + 252.0 * a;
        double rad = degrees * std::numbers::pi / 180.0;
        dx = radius * std::sin(rad);
        dy = -radius * std::cos(rad);
    }
    void expectRing(std::vector<double> fractions, double radius)
    {
        ASSERT_EQ(labels->labels.getCount(), (int32_t)fractions.size());
        for (int32_t i = 0; i < (int32_t)fractions.size(); ++i) {
            double dx, dy, ex, ey;
            labelCentre(i, dx, dy);
            expectedCentre(fractions[i], radius, ex, ey);
            EXPECT_NEAR(dx, ex, 1e-4) << "label " << i;
            EXPECT_NEAR(dy, ey, 1e-4) << "label " << i;
        }
    }
    std::vector<std::string> titles()
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < labels->labels.getCount(); ++i)
            out.push_back(labels->labels[i]->getAttrString(CString("title")).toUtf8());
        return out;
    }

    CKnobLabels* labels = nullptr;
};

} // namespace

TEST_F(KnobLabelsTest, SevenValuesSpreadOverTheRingFromLowerLeftOverTheTop)
{
    load(7);
    layout();
    EXPECT_EQ(titles(), (std::vector<std::string>{"0", "10", "20", "30", "40", "50", "60"}));
    expectRing({0.0, 1.0 / 6, 2.0 / 6, 0.5, 4.0 / 6, 5.0 / 6, 1.0}, 38.0);
    // The first at the lower left, the fourth straight up, the last at the
    // lower right; every label 32 x 16.
    double dx, dy;
    labelCentre(0, dx, dy);
    EXPECT_LT(dx, 0.0);
    EXPECT_GT(dy, 0.0);
    labelCentre(3, dx, dy);
    EXPECT_NEAR(dx, 0.0, 1e-9);
    EXPECT_NEAR(dy, -38.0, 1e-9);
    labelCentre(6, dx, dy);
    EXPECT_GT(dx, 0.0);
    EXPECT_GT(dy, 0.0);
    EXPECT_DOUBLE_EQ(labels->labels[0]->viewArea->totalRect.width, 32.0);
    EXPECT_DOUBLE_EQ(labels->labels[0]->viewArea->totalRect.height, 16.0);
}

TEST_F(KnobLabelsTest, CountsAndScalesAsATable)
{
    struct Case {
        int count;
        double scale;
        std::vector<double> fractions;
        double radius, width, height;
    } cases[] = {
        {1, 1.0, {0.5}, 38.0, 32.0, 16.0},           // one value: straight up
        {0, 1.0, {}, 38.0, 32.0, 16.0},              // no values, no labels
        {3, 1.25, {0.0, 0.5, 1.0}, 47.5, 40.0, 20.0}, // the ring and labels scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        load(c.count, c.scale);
        layout();
        EXPECT_DOUBLE_EQ(labels->radius, c.radius);
        expectRing(c.fractions, c.radius);
        if (!c.fractions.empty()) {
            EXPECT_DOUBLE_EQ(labels->labels[0]->viewArea->totalRect.width, c.width);
            EXPECT_DOUBLE_EQ(labels->labels[0]->viewArea->totalRect.height, c.height);
        }
    }
}

TEST_F(KnobLabelsTest, ListChangeRebuildsAndResizeKeepsTheRingCentred)
{
    load(7);
    layout();
    std::vector<CTextView*> old;
    for (int32_t i = 0; i < labels->labels.getCount(); ++i)
        old.push_back(labels->labels[i]);
    auto* scale = at<CValueList>("ui.w.dry.knob-base.knob-labels.scale");
    ASSERT_NE(scale, nullptr);
    ASSERT_EQ(scale->setAttr(CString("value-count"), CString("5"), true), nullptr);
    layout();
    EXPECT_EQ(titles(), (std::vector<std::string>{"0", "15", "30", "45", "60"}));
    expectRing({0.0, 0.25, 0.5, 0.75, 1.0}, 38.0);
    // The old labels are gone from the tree; five remain.
    int32_t labelChildren = 0;
    for (int32_t i = 0; i < labels->childs.getCount(); ++i)
        if (dynamic_cast<CTextView*>(labels->childs[i]))
            ++labelChildren;
    EXPECT_EQ(labelChildren, 5);

    // A larger knob: the ring follows the centre.
    CView* knobView = at<CView>("ui.w.dry.knob-base");
    ASSERT_EQ(knobView->setAttr(CString("width"), CString("110"), true), nullptr);
    ASSERT_EQ(knobView->setAttr(CString("height"), CString("90"), true), nullptr);
    layout();
    EXPECT_DOUBLE_EQ(labels->viewArea->totalRect.width, 110.0);
    expectRing({0.0, 0.25, 0.5, 0.75, 1.0}, 38.0);
}

TEST_F(KnobLabelsTest, ALabelTemplateThatIsNoTextViewIsRefused)
{
    Node notText{"ui:view", "ui:knob-labels-label", {}, {}};
    notText.isTemplate = true;
    CError* e = loadEditorObjects({
        Node{"ui:window-shared-data", "window-shared-data", {}, {}},
        Node{"palette", "palette", {{"file", "../../../Gfx/Palettes/Default.pal"}}, {}},
        Node{"ui:global-settings", "global-settings", {}, {}},
        notText,
        tmbtest::window("w", 200, 140, {knobContainer("dry", "drymix-bridge", 0, 10, {}, {labelsNode(3)})}),
    });
    ASSERT_NE(e, nullptr);
    auto lines = objtest::takeLines(e);
    EXPECT_EQ(lines[0], "Unable to create scale labels.");
    bool located = false;
    for (const std::string& l : lines)
        located = located || l.find("/libtmb/Sources/UI/Controls/CKnobLabels( 57 )") != std::string::npos;
    EXPECT_TRUE(located) << ::testing::PrintToString(lines);
}
