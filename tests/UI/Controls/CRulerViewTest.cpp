// The ruler beside a ruled view: the span from the ruled view's size, label
// views made from the label template, placed on their lines and hidden (not
// destroyed) when fewer are needed, and the channel names in the hint.

#include "../MeterTestSupport.h"

#include "UI/CMinMax.h"
#include "UI/Controls/CRuler.h"

#include <gtest/gtest.h>

namespace tmbtest {
namespace {

class RulerViewTest : public MeterTreeTest {
protected:
    void loadRuler(std::vector<std::pair<std::string, std::string>> extra = {})
    {
        Node label{"ui:view", "test:ruler-label", {{"placement", "overlay"}}, {}};
        label.isTemplate = true;
        Node ruler{"ui:ruler",
                   "ruler",
                   {{"ruled-view", "^ruled"},
                    {"min-max", "ui.mm"},
                    {"placement", "left"},
                    {"height", "full"},
                    {"ruler-size", "20"},
                    {"is-show-labels", "true"},
                    {"label-tag", "test:ruler-label"},
                    {"label-size", "13"},
                    {"label-format", "%.0f"},
                    {"ruler-stepping", "1/3 3/6 6/12"}},
                   {}};
        overrideAttrs(ruler, extra);
        Node ruled{"ui:view", "ruled", {{"placement", "full"}, {"width", "full"}, {"height", "full"}}, {}};
        Node panel{"ui:view",
                   "panel",
                   {{"placement", "overlay"}, {"outer-border", "L10 T10"}, {"width", "60"}, {"height", "300"}},
                   {ruler, ruled}};
        Node range{"ui:min-max", "mm", {{"min", "-36"}, {"max", "36"}, {"scale-power", "1"}}, {}};
        Node names{"ui:value-list-manual", "names", {}, {}};
        load({window("win", 100, 320, {panel})}, {label, range, names});
        update("ui.win");
        update("ui.win"); // places the label views made by the first pass
    }
    CRuler* ruler() { return dynamic_cast<CRuler*>(object("ui.win.panel.ruler")); }
};

TEST_F(RulerViewTest, SpanFollowsTheRuledViewAndLabelsSitOnTheirLines)
{
    loadRuler();
    CRuler* r = ruler();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->isVertical);
    EXPECT_EQ(r->scale.start, 0.0);
    EXPECT_EQ(r->scale.end, 299.0);
    // -36 .. 36 over 300 px with 13 px labels: the 6/12 pair, a label every 6 dB.
    ASSERT_EQ(r->scale.labels.size(), 13u);
    ASSERT_EQ(r->labelViews.getCount(), 13);
    CView* ruled = dynamic_cast<CView*>(object("ui.win.panel.ruled"));
    for (int32_t i = 0; i < 13; ++i) {
        CView* label = r->labelViews[i];
        EXPECT_EQ(label->getAttrString(CString("title")), r->scale.labels[(size_t)i].text);
        // Its top: the line's pixel minus half the label size plus one.
        double line = std::round(r->scale.labels[(size_t)i].coordinate + ruled->notifiedTotalRect.y);
        EXPECT_NEAR(label->viewArea->totalRect.y, line - 7 + 1, 0.5) << i;
        EXPECT_EQ(label->viewArea->totalRect.height, 13);
        EXPECT_EQ(label->viewArea->totalRect.width, 20);
    }
    // Wider steps need fewer labels: the others are hidden, not destroyed.
    ASSERT_TRUE(take(r->setAttr(CString("ruler-stepping"), CString("12/24"), true)).empty());
    update("ui.win");
    update("ui.win");
    size_t shown = r->scale.labels.size();
    EXPECT_EQ(shown, 7u); // 36, -36, 0, 24, 12, -12, -24
    ASSERT_EQ(r->labelViews.getCount(), 13);
    for (int32_t i = (int32_t)shown; i < 13; ++i)
        EXPECT_EQ(r->labelViews[i]->opacity, 0.0) << i;
}

TEST_F(RulerViewTest, ChannelNamesGoIntoTheHint)
{
    loadRuler({{"is-export-channels-to-hint", "true"},
               {"audio-routing-labels", "ui.names"},
               {"hint", "Channels in the selected channel group: %s (%s)"}});
    struct Case {
        std::vector<std::string> names;
        const char* hint;
    };
    const Case cases[] = {
        {{"Left", "Right"}, "Channels in the selected channel group: Left, Right (Left, Right)"},
        {{}, "Channels in the selected channel group: N/A (N/A)"},
        {{"%s"}, "Channels in the selected channel group: %s (%s)"},
    };
    for (const Case& c : cases) {
        setListValues(object("ui.names"), c.names);
        EXPECT_EQ(ruler()->getAttrString(CString("hint")).toUtf8(), c.hint);
    }
}

} // namespace
} // namespace tmbtest
