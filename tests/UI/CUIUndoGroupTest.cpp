// One undo step over several parameters: titles from what really changed,
// no step for a gesture that changed nothing, restart, and merging.

#include "UI/BindingTestSupport.h"

#include "UI/CUIUndoGroup.h"

using namespace tmb;
using namespace tmb::bindtest;

namespace {

// Fixture for one undo group that stays begun for the whole test. A test moves parameters through
// change(), closes the step with submit() and, after deliver(), reads the titles that reached the
// undo list.
class UIUndoGroupTest : public BindingTest {
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        loadEditor({{"test:handler", "surface", {},
                     {paramNode("gain", "valve-pregain-bridge"), paramNode("dry", "drymix-bridge"),
                      paramNode("pairs", "ms-pairs-bridge"), paramNode("grouping", "grouping-bridge"),
                      paramNode("none", "")}}});
        group.begin(editorClient);
    }
    void TearDown() override
    {
        // The group was begun with the editor's client, so it ends before the base class tears
        // down.
        group.end();
        BindingTest::TearDown();
    }
    // Plays one edit: select the parameter's group, add the parameter to the undo group, then set
    // a normalized value. A failed ASSERT here leaves only this helper, not the calling test.
    void change(const char* name, int32_t groupIndex, double x)
    {
        CUIParam* p = uiParam(std::string("ui.surface.") + name);
        CEventParams params;
        params.at(CString("index")).setInt(groupIndex);
        ASSERT_EQ(p->runEvent(CString("group-change"), params), nullptr);
        group.addParam(p);
        UIParamValues v;
        v[0] = x;
        p->setNormalizedValues(0, v);
    }
    CUIUndoGroup group;
};

TEST_F(UIUndoGroupTest, TitlesNameWhatChangedAndWhere)
{
    struct Case {
        std::vector<std::pair<const char*, int32_t>> changes; // param, group
        const char* defaultTitle;
        // With one parameter changed, its name wins even over a given default title. With two, the
        // default title is used, or the first parameter's name if there is none.
        const char* title;
    } cases[] = {
        {{{"gain", 0}}, "", "Valve gain change (1)"},
        {{{"gain", 0}, {"gain", 1}}, "", "Valve gain change (2)"}, // one param, last group wins
        {{{"gain", 1}, {"dry", 1}}, "", "Valve gain change (2)"},
        {{{"gain", 1}, {"dry", 1}}, "Move points", "Move points (2)"},
        {{{"gain", 0}}, "Move points", "Valve gain change (1)"},
        {{{"pairs", 0}, {"grouping", 2}}, "", "M/S pairs change"},
    };
    size_t count = 0;
    // Rises by 0.05 with each change over all cases, from 0.15 to 0.6, so no change repeats the
    // value before it.
    double x = 0.1;
    for (const Case& c : cases) {
        for (auto& [name, g] : c.changes)
            change(name, g, x += 0.05);
        group.submit(CString(c.defaultTitle));
        deliver();
        std::vector<std::string> titles = undoTitles();
        // Titles pile up over the cases, so each case must add exactly one.
        ASSERT_EQ(titles.size(), ++count);
        EXPECT_EQ(titles.back(), c.title);
        EXPECT_EQ(group.getParamCount(), 0);
        // A step is open again right after submit(), which lets the next case go on without
        // another begin().
        EXPECT_NE(group.getOpenStepId(), -1);
    }
}

TEST_F(UIUndoGroupTest, LabelsAreInTextOrderEachInItsOwnParentheses)
{
    // Group 0 named "Zulu" and group 1 "Alpha": "Alpha" comes first.
    bridge("group-names-bridge")->setText(0, 0, 0, CString("Zulu"));
    bridge("group-names-bridge")->setText(0, 1, 0, CString("Alpha"));
    deliver();
    change("gain", 0, 0.3);
    change("dry", 1, 0.4);
    group.submit(CString("Edit"));
    deliver();
    // One name under the first label: its name, not the default title.
    EXPECT_EQ(undoTitles(), (std::vector<std::string>{"Dry Mix change (Alpha) (Zulu)"}));
}

TEST_F(UIUndoGroupTest, NothingChangedOrRestartLeavesNoStep)
{
    group.addParam(uiParam("ui.surface.gain"));
    group.addParam(uiParam("ui.surface.gain"));
    group.addParam(uiParam("ui.surface.none")); // no bridge: never added
    // Adding the same parameter twice counts once.
    EXPECT_EQ(group.getParamCount(), 1);
    group.submit(CString("Nothing"));
    change("gain", 0, 0.7);
    group.restart();
    deliver();
    EXPECT_TRUE(undoTitles().empty());
    EXPECT_NE(group.getOpenStepId(), -1);
    // After restart() the bridge holds no step id, although its value had been moved.
    EXPECT_EQ(uiParam("ui.surface.gain")->getBridge()->undoId, -1);
}

TEST_F(UIUndoGroupTest, MergeableSingleShotsOnOneParameterMergeIntoOneStep)
{
    for (double x : {0.2, 0.3, 0.4}) {
        // Reopens the step before each of the three changes; plain submits, as in the title cases
        // above, give one step each.
        group.submitAndReopen();
        change("gain", 0, x);
        group.submit(emptyString);
    }
    deliver();
    EXPECT_EQ(undoTitles(), (std::vector<std::string>{"Valve gain change (1)"}));
}

} // namespace
