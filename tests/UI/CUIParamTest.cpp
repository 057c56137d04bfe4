// The binding of a control to a parameter: reports to the control by group
// and element, deferred reports, gestures as undo steps, copy to a group,
// the attribute modes, and the update handler's two modes.

#include "UI/BindingTestSupport.h"

using namespace tmb;
using namespace tmb::bindtest;

namespace {

class UIParamTest : public BindingTest {
protected:
    // A probe with one param on the given bridge.
    void loadProbe(const std::string& bridgeName, std::vector<std::pair<std::string, std::string>> extra = {})
    {
        loadEditor({{"test:handler", "probe", {}, {paramNode("ui-param", bridgeName, extra)}}});
        p = uiParam("ui.probe.ui-param");
        ASSERT_NE(p, nullptr);
        calls.clear();
    }
    CError* paramChange(int32_t group, int32_t offset, int32_t count, bool replacing)
    {
        CEventParams params;
        params.at(CString("group")).setInt(group);
        params.at(CString("element-offset")).setInt(offset);
        params.at(CString("element-count")).setInt(count);
        params.at(CString("is-replacing")).setInt(replacing ? 1 : 0);
        return p->runEvent(CString("param-change"), params);
    }
    void groupChange(const char* index)
    {
        CEventParams params;
        params.at(CString("index")).setString(CString(index));
        ASSERT_EQ(p->runEvent(CString("group-change"), params), nullptr);
    }
    CUIParam* p = nullptr;
};

TEST_F(UIParamTest, BindsRegistersAndReportsTheFirstValues)
{
    loadEditor({{"test:handler", "probe", {}, {paramNode("ui-param", "valve-pregain-bridge")}}});
    // Registration, the first activity notice, the first report of all elements.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "register ui-param");
    EXPECT_EQ(calls.back(), "changed 0 0 ui-param");
    CUIParam* gain = uiParam("ui.probe.ui-param");
    EXPECT_TRUE(gain->isActive());
    EXPECT_EQ(gain->getRowCount(), 2);
    EXPECT_EQ(gain->getValueCount(), 1);
    EXPECT_DOUBLE_EQ(gain->getMinValue(0), gain->getBridge()->getMinValue(0));
    EXPECT_DOUBLE_EQ(gain->getMaxValue(0), gain->getBridge()->getMaxValue(0));
    EXPECT_LT(gain->getMinValue(0), gain->getMaxValue(0));
    EXPECT_DOUBLE_EQ(gain->getNormalized(0), gain->getBridge()->toNormalizedValue(gain->getPlain(0), 0));
}

TEST_F(UIParamTest, ParentWithoutHandlerAndUnknownBridgeAreRefused)
{
    struct Case {
        Node node;
        const char* message;
    } cases[] = {
        {{"core:object", "plain", {}, {paramNode("ui-param", "valve-pregain-bridge")}},
         "Parent object does not support ui-param."},
        {{"test:handler", "probe", {}, {paramNode("ui-param", "no-such-bridge")}},
         "Name attribute 'bridge' refers to a non-existent object 'ui.no-such-bridge'"},
        {{"test:handler", "probe", {}, {paramNode("ui-param", "interface-client")}},
         "Name attribute 'bridge' refers to object 'ui.interface-client'"},
    };
    for (const Case& c : cases) {
        CError* e = loadEditorObjects({c.node});
        ASSERT_NE(e, nullptr);
        std::vector<std::string> l = takeLines(e);
        EXPECT_NE(l[0].find(c.message), std::string::npos) << l[0];
    }
}

// "param-change" as the bridge sends it, with the reports the control gets.
TEST_F(UIParamTest, ChangesAreReportedForTheCurrentGroupByParameterElement)
{
    loadProbe("valve-pregain-bridge", {{"element", "1"}});
    groupChange("1");
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 0 0 ui-param"}));
    struct Case {
        int32_t group, offset, count;
        bool replacing;
        const char* report; // nullptr: none
    } cases[] = {
        {3, 0, 1, false, nullptr},
        {1, 4, 2, false, "changed 4 2 ui-param"},
        {1, 4, 2, true, "changed 4 0 ui-param"},
        {9999, 0, 2, false, "changed 0 2 ui-param"},
    };
    for (const Case& c : cases) {
        calls.clear();
        ASSERT_EQ(paramChange(c.group, c.offset, c.count, c.replacing), nullptr);
        if (c.report)
            EXPECT_EQ(calls, (std::vector<std::string>{c.report})) << c.group;
        else
            EXPECT_TRUE(calls.empty()) << c.group;
    }
}

TEST_F(UIParamTest, GlobalParametersAndUpdateOnAnyGroupReportEveryGroup)
{
    loadProbe("ms-pairs-bridge");
    EXPECT_TRUE(p->isUpdateOnAnyGroup); // forced on by the single-group parameter
    ASSERT_EQ(paramChange(5, 0, 1, false), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 0 1 ui-param"}));
}

TEST_F(UIParamTest, GroupNumbersAreReadAsIntegersAndUnreadableOnesRefused)
{
    loadProbe("valve-pregain-bridge");
    struct Case {
        const char* index;
        int32_t group;
        bool reported;
    } cases[] = {{"2", 2, true}, {"0x1", 1, true}, {"1", 1, false}, {"", 1, false}, {"two", 1, false},
                 {"-0", 0, true}};
    for (const Case& c : cases) {
        calls.clear();
        groupChange(c.index);
        EXPECT_EQ(p->getGroup(), c.group) << c.index;
        EXPECT_EQ(!calls.empty(), c.reported) << c.index;
    }
}

TEST_F(UIParamTest, DeferredReportsComeAsRunsOfElements)
{
    loadProbe("valve-pregain-bridge");
    // Elements 7, 2, 3, 4: two runs, lowest first.
    p->deferNotifications();
    for (int32_t e : {7, 2, 3, 4})
        ASSERT_EQ(paramChange(0, e, 1, false), nullptr);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(p->flushNotifications(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 2 3 ui-param", "changed 7 1 ui-param"}));
    // A group change, or a replacing change, while deferring: all elements.
    for (int kind = 0; kind < 2; ++kind) {
        calls.clear();
        p->deferNotifications();
        ASSERT_EQ(paramChange(0, 5, 1, false), nullptr);
        if (kind == 0)
            groupChange(p->getGroup() == 0 ? "1" : "0");
        else
            ASSERT_EQ(paramChange(p->getGroup(), 0, 1, true), nullptr);
        ASSERT_EQ(p->flushNotifications(), nullptr);
        EXPECT_EQ(calls, (std::vector<std::string>{"changed 0 0 ui-param"})) << kind;
    }
    // Nothing deferred, or no deferral: nothing reported.
    calls.clear();
    p->deferNotifications();
    ASSERT_EQ(p->flushNotifications(), nullptr);
    ASSERT_EQ(p->flushNotifications(), nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(UIParamTest, AGestureIsOneUndoStepTitledWithItsGroups)
{
    loadProbe("valve-pregain-bridge");
    UIParamValues v;
    // Nested gestures: only the outermost end submits.
    p->beginChange();
    p->beginChange();
    v[0] = 0.5;
    p->setNormalizedValues(0, v);
    v[0] = 0.6;
    p->setNormalizedValues(0, v);
    p->endChange();
    deliver();
    EXPECT_TRUE(undoTitles().empty());
    p->endChange();
    deliver();
    EXPECT_EQ(undoTitles(), (std::vector<std::string>{"Valve gain change (1)"}));
    EXPECT_DOUBLE_EQ(audioValue("plugin.modMain.modPelmora.valve-pregain", 0, 0),
                     p->getBridge()->toPlainValue(0.6, 0));
    // Affected groups 0 and 2 name the title.
    CUIParam::GroupList groups;
    groups.append(0);
    groups.append(2);
    p->beginChange(false, -1, &groups);
    v[0] = 0.7;
    p->setNormalizedValues(0, v, 2);
    p->endChange();
    deliver();
    EXPECT_EQ(undoTitles().back(), "Valve gain change (1, 3)");
}

// A gesture that wrote nothing leaves no step and nothing armed: a later
// write outside any gesture opens no step that no end would submit.
TEST_F(UIParamTest, AGestureWithoutWritesLeavesNothingBehind)
{
    loadProbe("valve-pregain-bridge");
    p->beginChange(true, 3);
    p->endChange();
    p->endChange(); // one end too many is ignored
    UIParamValues v;
    v[0] = 0.25;
    p->setNormalizedValues(0, v);
    deliver();
    EXPECT_TRUE(undoTitles().empty());
    EXPECT_EQ(p->getBridge()->undoId, -1);
    EXPECT_FALSE(p->isChangePending);
}

// Two controls on one bridge: a gesture of the second while the first is
// open keeps the first one's changes as its own step.
TEST_F(UIParamTest, AGestureStartedWhileAnotherIsOpenKeepsBothSteps)
{
    loadEditor({{"test:handler", "knob", {}, {paramNode("ui-param", "valve-pregain-bridge")}},
                {"test:handler", "readout", {}, {paramNode("ui-param", "valve-pregain-bridge")}}});
    CUIParam* knob = uiParam("ui.knob.ui-param");
    CUIParam* readout = uiParam("ui.readout.ui-param");
    UIParamValues v;
    knob->beginChange();
    v[0] = 0.3;
    knob->setNormalizedValues(0, v);
    readout->beginChange();
    v[0] = 0.4;
    readout->setNormalizedValues(0, v);
    knob->endChange(); // the bridge's step is the readout's now: not the knob's to submit
    readout->endChange();
    deliver();
    EXPECT_EQ(undoTitles(), (std::vector<std::string>{"Valve gain change (1)", "Valve gain change (1)"}));
}

TEST_F(UIParamTest, CopyToGroupIsOneStepOfAllElements)
{
    loadProbe("valve-pregain-bridge", {{"element", "1"}});
    UIParamValues v;
    v[0] = 0.9;
    p->setNormalizedValues(-1, v); // element 1 of group 0
    deliver();
    lines.clear();
    p->copyToGroup(0); // the current group: nothing
    p->copyToGroup(2);
    deliver();
    EXPECT_EQ(undoTitles(), (std::vector<std::string>{"Valve gain change (3)"}));
    const char* name = "plugin.modMain.modPelmora.valve-pregain";
    EXPECT_DOUBLE_EQ(audioValue(name, 2, 1), audioValue(name, 0, 1));
    EXPECT_DOUBLE_EQ(audioValue(name, 2, 0), audioValue(name, 0, 0));
}

TEST_F(UIParamTest, ANegativeOffsetOrNoBridgeMakesTheBindingInactive)
{
    loadEditor({{"test:handler", "probe", {},
                 {paramNode("offset", "valve-pregain-bridge", {{"element", "-1"}}), paramNode("none", "")}}});
    for (const char* path : {"ui.probe.offset", "ui.probe.none"}) {
        CUIParam* q = uiParam(path);
        EXPECT_FALSE(q->isActive()) << path;
        EXPECT_EQ(q->getValue(0)[0], 0.0);
        EXPECT_EQ(q->getRowCount(), 0);
        CString text("x");
        EXPECT_TRUE(q->getText(0, text).isEmpty());
    }
    EXPECT_EQ(uiParam("ui.probe.none")->getNormalized(0), 0.0);
}

TEST_F(UIParamTest, SimpleAttributeModeKeepsTheValueAsText)
{
    loadEditor({{"test:handler", "probe", {},
                 {{"ui:ui-param", "simple", {{"is-simple-attr", "true"}, {"simple-min-value", "0"},
                   {"simple-max-value", "1"}, {"simple-def-value", "0"}}, {}}}}});
    CUIParam* s = uiParam("ui.probe.simple");
    EXPECT_TRUE(s->isActive());
    EXPECT_EQ(s->getMinValue(), 0.0);
    EXPECT_EQ(s->getMaxValue(), 1.0);
    EXPECT_EQ(s->getRowCount(), 1);
    EXPECT_EQ(s->getValueCount(), 1);
    calls.clear();
    UIParamValues v;
    v[0] = 0.123456;
    s->setValue(0, v);
    EXPECT_EQ(s->sharedAttributeValue, CString("0.1235"));
    EXPECT_TRUE(calls.empty());
    EXPECT_DOUBLE_EQ(s->getValue(0)[0], 0.1235);
    s->resetToDefault(0, false, false);
    EXPECT_EQ(s->sharedAttributeValue, CString("0"));
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 0 0 simple"}));
    // Texts read as numbers: "," as decimal point, anything else 0.
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"0,25", 0.25}, {"-3,5", -3.5}, {"700 Hz", 0.0}, {"", 0.0}, {"12", 12.0}};
    for (const Case& c : cases) {
        s->setText(0, CString(c.text));
        EXPECT_DOUBLE_EQ(s->getValue(0)[0], c.value) << c.text;
    }
}

// The handler's name table: the control learns of its params by id and is
// active only while every required one is registered and active.
TEST_F(UIParamTest, NameTableHandlerReportsByIdWhileEveryParamIsActive)
{
    loadEditor({{"test:handler", "probe", {{"declare", ".a .b"}},
                 {paramNode("a", "valve-pregain-bridge"), paramNode("stray", "valve-pregain-bridge")}}});
    auto* probe = at<CHandlerProbe>("ui.probe");
    EXPECT_TRUE(probe->isNameTableMode());
    EXPECT_FALSE(probe->isUIParamsActive()); // ".b" is missing
    EXPECT_EQ(probe->getUIParamById(0), uiParam("ui.probe.a"));
    EXPECT_EQ(probe->getUIParamById(1), nullptr);
    calls.clear();
    UIParamValues v;
    v[0] = 0.5;
    uiParam("ui.probe.a")->setNormalizedValues(0, v);
    deliver();
    EXPECT_TRUE(calls.empty()); // not active: nothing reported

    loadEditor({{"test:handler", "probe", {{"declare", ".a .b"}, {"tolerate-missing", "true"}},
                 {paramNode("a", "valve-pregain-bridge"), paramNode("b", "drymix-bridge")}}});
    probe = at<CHandlerProbe>("ui.probe");
    EXPECT_TRUE(probe->isUIParamsActive());
    calls.clear();
    uiParam("ui.probe.b")->setNormalizedValues(0, v);
    deliver();
    EXPECT_EQ(calls, (std::vector<std::string>{"id 1 0 1"}));
}

} // namespace
