// Channel-group selection, the group controller's copy and reset, the
// value-to-attribute converter and the min/max range.

#include "UI/BindingTestSupport.h"

#include "UI/CMinMax.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamConverter.h"
#include "UI/CValueList.h"
#include "UI/Controls/CParamGroupController.h"

#include <regex>

using namespace tmb;
using namespace tmb::bindtest;

namespace {

// Nodes are written as class, name, attributes, children. The text sits one level down, as the
// "value" of the paragraph's "content" child.
Node paragraph(const std::string& text)
{
    return {"ui:textview-p", "p", {}, {{"content", "content", {{"value", text}}, {}}}};
}

// The helpers only describe nodes. An object exists once a test hands its node to loadEditor(),
// after which at() finds it by its "ui." path.
class ParamGroupTest : public BindingTest {
protected:
    // The leading dot makes the list path relative to the selector: a child named
    // "active-groups-list" is found at "ui.groupsel.active-groups-list". With selector({}) nothing
    // stands at that path, and the selector runs without a list. The kids are taken by value
    // because the group parameter is appended to them.
    Node selector(std::vector<Node> kids, const std::string& listPath = ".active-groups-list")
    {
        // The group parameter: element 0 of a single-group enumeration.
        kids.push_back({"ui:ui-param", "ui-param-group", {{"bridge", "ui.grouping-bridge"}}, {}});
        return {"ui:param-group-selector",
                "groupsel",
                {{"interface-client", "ui.interface-client"}, {"group-index", "0"}, {"active-groups-list", listPath}},
                kids};
    }
    Node manualList(const std::vector<std::string>& texts)
    {
        // The name has to match the selector's default list path, or the selector would run as if
        // it had no list.
        Node n{"ui:value-list-manual", "active-groups-list", {}, {}};
        for (const auto& t : texts)
            n.kids.push_back(paragraph(t));
        return n;
    }
};

TEST_F(ParamGroupTest, SelectionIsValidatedAgainstTheActiveGroups)
{
    // The number after ';' counts from one while groups count from zero, so "Low;1" lists group 0
    // and "High;3" lists group 2. The last two items carry no number.
    loadEditor({selector({manualList({"Low;1", "High;3", "none;", "x;y"})})});
    auto* s = at<CParamGroupSelector>("ui.groupsel");
    ASSERT_NE(s, nullptr);
    // A group outside the eight the plug-in has (-1 comes from a list item
    // without a number) gives way to the first listed one and is not kept
    // as the request.
    struct Case {
        // The rows run in order on one selector, and a refused row shows the request of the row
        // before it. Request 5 is within the eight but not listed: group 0 is selected and 5 is
        // remembered. The next row sets the request to 2, so -3 then selects 0 and leaves the
        // request at 2.
        int32_t request, selected, requested;
    } cases[] = {{2, 2, 2}, {1, 0, 1}, {0, 0, 0}, {5, 0, 5}, {2, 2, 2}, {-3, 0, 2}, {2, 2, 2}, {-1, 0, 2}, {8, 0, 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(s->selectGroup(c.request), nullptr);
        EXPECT_EQ(s->selectedGroup, c.selected) << c.request;
        EXPECT_EQ(s->requestedGroup, c.requested) << c.request;
    }
    // Without a separator the result is group 0. Otherwise the number after the last ';' counts,
    // hexadecimal too, less one: "0x4" gives 4 - 1 = 3. An empty suffix gives -1, which is no
    // group.
    EXPECT_EQ(CParamGroupSelector::parseItemValueSuffix(CString("no separator")), 0);
    EXPECT_EQ(CParamGroupSelector::parseItemValueSuffix(CString("a;b;0x4")), 3);
    EXPECT_EQ(CParamGroupSelector::parseItemValueSuffix(CString("a;")), -1);
}

TEST_F(ParamGroupTest, AnEmptyListSelectsGroupZeroAndARequestComesBack)
{
    loadEditor({selector({manualList({})})});
    auto* s = at<CParamGroupSelector>("ui.groupsel");
    ASSERT_EQ(s->selectGroup(3), nullptr);
    // Only the selection falls back to 0; the request for 3 is remembered, and the list filled
    // below relies on that.
    EXPECT_EQ(s->selectedGroup, 0);
    // The list later holds group 3 (count 4): the request is honoured.
    auto* list = at<CValueList>("ui.groupsel.active-groups-list");
    CStringArray texts;
    texts.append(CString("a;1"));
    texts.append(CString("b;4"));
    // "b;4" is group 3. Setting the values is enough to have the selection checked again, as no
    // second selectGroup() follows.
    ASSERT_EQ(list->setValues(texts), nullptr);
    EXPECT_EQ(s->selectedGroup, 3);
}

// The selection is written to the group parameter, whose echo selects
// nothing anew; the parameter's value selects the group when it changes.
TEST_F(ParamGroupTest, SelectionIsMirroredInTheGroupParameter)
{
    loadEditor({selector({})}); // no list: no validation
    auto* s = at<CParamGroupSelector>("ui.groupsel");
    CUIParam* groupParam = uiParam("ui.groupsel.ui-param-group");
    // The mirror needs a bound parameter, so the test stops here if the bridge gave it none.
    ASSERT_TRUE(groupParam->isActive());
    ASSERT_EQ(s->selectGroup(2), nullptr);
    deliver();
    EXPECT_DOUBLE_EQ(audioValue("plugin.modMain.io-params.grouping", 0, 0), 2.0);
    EXPECT_EQ(s->selectedGroup, 2);
    // The audio side's value (for instance kept from an earlier editor).
    double row[4] = {5, 0, 0, 0};
    // Now the other direction: the value changes at the parameter, and the selector has to follow
    // without a selectGroup() call.
    bridge("grouping-bridge")->changeRow(0, 0, row);
    deliver();
    EXPECT_EQ(s->selectedGroup, 5);
    // Params that follow the selector follow the selection.
    loadEditor({selector({}), {"test:handler", "probe", {},
                               {paramNode("ui-param", "valve-pregain-bridge", {{"group-selector", "ui.groupsel"}})}}});
    EXPECT_EQ(uiParam("ui.probe.ui-param")->getGroup(), 5); // the value kept by the audio side
    // Drops what loading reported, so that the comparison below sees the calls of this one
    // selection and no others.
    calls.clear();
    ASSERT_EQ(at<CParamGroupSelector>("ui.groupsel")->selectGroup(1), nullptr);
    EXPECT_EQ(uiParam("ui.probe.ui-param")->getGroup(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 0 0 ui-param"}));
    calls.clear();
    ASSERT_EQ(at<CParamGroupSelector>("ui.groupsel")->selectGroup(1), nullptr); // the same: nothing
    EXPECT_TRUE(calls.empty());
    // Without a list a group outside the plug-in's eight is refused: neither
    // the selection nor the parameters nor the mirror change, also when the
    // audio side sends one.
    for (int32_t refused : {-1, -3, 8}) {
        // -1 and 8 are the nearest values on either side of the valid range 0 to 7.
        ASSERT_EQ(at<CParamGroupSelector>("ui.groupsel")->selectGroup(refused), nullptr);
        deliver();
        EXPECT_EQ(at<CParamGroupSelector>("ui.groupsel")->selectedGroup, 1) << refused;
        EXPECT_EQ(uiParam("ui.probe.ui-param")->getGroup(), 1) << refused;
        EXPECT_DOUBLE_EQ(audioValue("plugin.modMain.io-params.grouping", 0, 0), 1.0) << refused;
    }
    double negative[4] = {-1, 0, 0, 0};
    bridge("grouping-bridge")->changeRow(0, 0, negative);
    deliver();
    EXPECT_EQ(at<CParamGroupSelector>("ui.groupsel")->selectedGroup, 1);
    EXPECT_EQ(uiParam("ui.probe.ui-param")->getGroup(), 1);
    // Nothing was cleared since the repeated selection, so this covers the refused requests and
    // the refused audio value together.
    EXPECT_TRUE(calls.empty());
}

TEST_F(ParamGroupTest, ControllerCopiesAndResetsItsParametersAsOneStep)
{
    // Each item names a bridge whose parameter the controller handles. The empty title is what
    // leaves its undo titles without a suffix.
    Node controller{"ui:param-group-controller", "ctl",
                    {{"group-selector", "ui.groupsel"}, {"interface-client", "ui.interface-client"}, {"title", ""}},
                    {{"core:object", "item", {{"bridge", "ui.valve-pregain-bridge"}}, {}},
                     {"core:object", "item", {{"bridge", "ui.drymix-bridge"}}, {}},
                     {"core:object", "item", {{"bridge", "ui.ms-pairs-bridge"}}, {}}}};
    // An item can also name another controller, whose bridges are then taken over.
    Node styled{"ui:param-group-controller", "styled",
                {{"group-selector", "ui.groupsel"}, {"interface-client", "ui.interface-client"}, {"title", "UI style"}},
                {{"core:object", "item", {{"object", "ui.ctl"}, {"bridge", "ui.outgain-bridge"}}, {}},
                 {"core:object", "item", {{"object", "ui.ctl"}}, {}}}};
    loadEditor({selector({}), controller, styled});
    // The three bridges of "ui.ctl", counted once although both items name it, and the outgain
    // bridge make 4.
    EXPECT_EQ(at<CParamGroupController>("ui.styled")->bridges.getCount(), 4);
    const char* gain = "plugin.modMain.modPelmora.valve-pregain";
    const char* dry = "plugin.modMain.modPelmora.drymix";
    double row[4] = {2, 0, 0, 0};
    // The row is written from element 1 of group 0 on, so the checks on the gain below read
    // element 1, while the drymix checks read element 0.
    bridge("valve-pregain-bridge")->changeRow(0, 1, row);
    row[0] = 0.5;
    bridge("drymix-bridge")->changeRow(0, 0, row);
    deliver();
    // Setting up may have left undo steps already, so the loop compares against a running count
    // and not against zero.
    size_t before = undoTitles().size();
    struct Case {
        const char* text;
        // The target is counted from one and the source is the current group 0, shown as "Group
        // 1". "1" would copy the group onto itself, and "Low;x" and "0" name no group, so none of
        // the three adds an undo step.
        const char* title; // nullptr: nothing sent
    } cases[] = {{"Group 3;3", "Group 1 to 3 copy"}, {"2", "Group 1 to 2 copy"}, {"1", nullptr},
                 {"Low;x", nullptr}, {"0", nullptr}};
    for (const Case& c : cases) {
        CEventParams params;
        params.at(CString("text")).setString(CString(c.text));
        ASSERT_EQ(at("ui.ctl")->runEvent(CString("copy-group"), params), nullptr);
        deliver();
        std::vector<std::string> titles = undoTitles();
        if (c.title) {
            // The count grows by exactly one per copy although three parameters are written: the
            // whole copy is undone in one step.
            ASSERT_EQ(titles.size(), ++before);
            EXPECT_EQ(titles.back(), c.title);
        } else {
            EXPECT_EQ(titles.size(), before) << c.text;
        }
    }
    EXPECT_DOUBLE_EQ(audioValue(gain, 2, 1), 2.0);
    EXPECT_DOUBLE_EQ(audioValue(gain, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(audioValue(dry, 2, 0), 0.5);
    CEventParams two;
    two.at(CString("text")).setString(CString("2"));
    ASSERT_EQ(at("ui.styled")->runEvent(CString("copy-group"), two), nullptr);
    deliver();
    EXPECT_EQ(undoTitles().back(), "Group 1 to 2 copy (UI style)");

    // Reset of group 2 (selected through "group-change").
    CEventParams group;
    // "index" counts from zero, unlike the text of "copy-group": 2 here is the group that the
    // titles call 3.
    group.at(CString("index")).setString(CString("2"));
    ASSERT_EQ(at("ui.ctl")->runEvent(CString("group-change"), group), nullptr);
    ASSERT_EQ(at("ui.ctl")->runEvent(CString("reset-group")), nullptr);
    ASSERT_EQ(at("ui.styled")->runEvent(CString("group-change"), group), nullptr);
    ASSERT_EQ(at("ui.styled")->runEvent(CString("reset-group")), nullptr);
    deliver();
    std::vector<std::string> titles = undoTitles();
    // The resets ran in this order, so the untitled controller's step is the last but one. A title
    // takes the place of the word "Group" and puts the number in brackets.
    EXPECT_EQ(titles[titles.size() - 2], "Group 3 reset");
    EXPECT_EQ(titles.back(), "UI style (3) reset");
    EXPECT_DOUBLE_EQ(audioValue(gain, 2, 1), bridge("valve-pregain-bridge")->getDefaultValue(1, 0));
    // Group 1 keeps the 2.0 copied into it, so the reset touched the selected group alone.
    EXPECT_DOUBLE_EQ(audioValue(gain, 1, 1), 2.0);
    // "group-change" without an index selects group 0.
    CEventParams none;
    ASSERT_EQ(at("ui.ctl")->runEvent(CString("group-change"), none), nullptr);
    EXPECT_EQ(at<CParamGroupController>("ui.ctl")->currentGroup, 0);
}

TEST_F(ParamGroupTest, ConverterWritesTheValueIntoTheTargetsAttribute)
{
    // Each converter has a param of its own on the same bridge, so one changed row drives all of
    // them.
    auto converter = [](const std::string& name, std::vector<std::pair<std::string, std::string>> attrs) {
        Node n{"ui:ui-param-converter", name, attrs, {paramNode("ui-param", "valve-pregain-bridge")}};
        return n;
    };
    loadEditor({{"core:object", "target", {}, {}},
                converter("int", {{"target", "ui.target"}, {"attr", "int"}, {"is-integer", "true"}, {"incr", "0"}}),
                converter("pos", {{"target", "ui.target"}, {"attr", "pos"}, {"is-integer", "true"}, {"incr", "-2"},
                                  {"is-ignore-negative", "true"}}),
                converter("real", {{"target", "ui.target"}, {"attr", "real"}, {"incr", "-3"},
                                   {"is-ignore-negative", "true"}})});
    CObject* target = at("ui.target");
    // The gain's values are linear gains from 0.25 to 251; the increments
    // take the results below zero.
    struct Case {
        // Integers round to the nearest, halves upwards, and "incr" is added. 2.5 gives 3, then 3
        // - 2 = 1, and 2.5 - 3 = -0.5 as a real. 2.49 gives 2 and 2 - 2 = 0, which is written
        // since zero is not negative. 0.5 gives 1, and 1 - 2 = -1 is skipped.
        double value;
        const char* asInt;
        const char* asPositive; // "" : not written
        double asReal;          // the ignore flag does not apply to reals
    } cases[] = {{2.5, "3", "1", -0.5}, {2.49, "2", "0", -0.51}, {0.5, "1", "", -2.5}, {1.0, "1", "", -2.0}};
    for (const Case& c : cases) {
        // Without this the "0" written for 2.49 would still stand in the rows after it and hide
        // that nothing was written.
        target->attrs.clear();
        double row[4] = {c.value, 0, 0, 0};
        bridge("valve-pregain-bridge")->changeRow(0, 0, row);
        deliver();
        EXPECT_EQ(target->getAttrString(CString("int")).toUtf8(), c.asInt) << c.value;
        EXPECT_EQ(target->getAttrString(CString("pos")).toUtf8(), c.asPositive) << c.value;
        EXPECT_DOUBLE_EQ(target->getAttrDouble(CString("real")), c.asReal) << c.value;
    }
    // No target: the first report of the param fails, and so does the load.
    std::vector<std::string> l = takeLines(loadEditorObjects({converter("lost", {{"attr", "x"}, {"is-integer", "true"}})}));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "Object name attribute 'target' cannot be empty.");
}

TEST_F(ParamGroupTest, MinMaxFollowsFixedValuesOrItsParameters)
{
    loadEditor({{"ui:min-max", "fixed", {{"is-log", "false"}, {"scale-power", "1"}, {"min", "-48"}, {"max", "6"}}, {}},
                {"ui:min-max", "bound", {{"scale-power", "2"}},
                 {paramNode("ui-param-min", "valve-pregain-bridge"), paramNode("ui-param-max", "outgain-bridge")}}});
    auto* fixed = at<CMinMax>("ui.fixed");
    EXPECT_DOUBLE_EQ(fixed->minValue, -48.0);
    EXPECT_DOUBLE_EQ(fixed->maxValue, 6.0);
    // With power 1 the mapping is linear: -48 + 0.5 * 54 = -21.
    EXPECT_DOUBLE_EQ(fixed->mapNormalized(0.5), -21.0);
    auto* bound = at<CMinMax>("ui.bound");
    double row[4] = {12, 0, 0, 0};
    bridge("valve-pregain-bridge")->changeRow(0, 0, row);
    deliver();
    // The range holds the numbers as displayed.
    CString shown;
    // The expected number is read back from the bridge's own text. A decimal comma or point is
    // accepted and a "k" multiplies by 1000, so "1,5k" would count as 1500.
    bridge("valve-pregain-bridge")->formatPlain(shown, 12.0, 0, 0);
    std::smatch m;
    std::string text = shown.toUtf8();
    ASSERT_TRUE(std::regex_match(text, m, std::regex("(-?[0-9]+)([.,]([0-9]+))?(k?)"))) << text;
    double expected = std::stod(m[1].str() + (m[3].matched ? "." + m[3].str() : std::string()));
    if (!m[4].str().empty())
        expected *= 1000.0;
    EXPECT_DOUBLE_EQ(bound->minValue, expected);
    // With power 2 the position goes through a square root first: 0.25 becomes 0.5, the middle of
    // the range.
    EXPECT_DOUBLE_EQ(bound->mapNormalized(0.25), bound->minValue + (bound->maxValue - bound->minValue) * 0.5);
    // One parameter gone: the range falls back to 0 .. 0.
    ASSERT_EQ(bridge("outgain-bridge")->setAttr(CString("param"), CString("plugin.nothing"), true), nullptr);
    deliver();
    uiParam("ui.bound.ui-param-max")->isActive();
    // Both ends go to zero, also the minimum, whose own parameter is still bound.
    EXPECT_EQ(bound->minValue, 0.0);
    EXPECT_EQ(bound->maxValue, 0.0);
}

} // namespace
